// The host's processes: a program run in the foreground of the local console's terminal
// while the PC waits, and the count of forks this process has come from.
#pragma once

#include <string>

namespace pc::host {

class Terminal;

// The host's command interpreter: $SHELL, else /bin/sh.
std::string command_interpreter();

// Runs `program` (a path, or a name looked up along PATH) on `terminal` and waits for it to
// end. The terminal is given back in its normal mode and made the program's standard input,
// output and error and, when it is this process's controlling terminal, its foreground; the
// program inherits no other descriptor of this process (so never the caller's line). The
// terminal is taken again afterwards. Returns the program's exit status (128 + the signal
// that ended it), or -1 with errno when it could not be started.
int run_on_terminal(Terminal& terminal, const std::string& program);

// Counts the forks this process has come from: a child holds its parent's descriptors, but
// not what the parent's locks say about the parent.
int fork_generation();

} // namespace pc::host
