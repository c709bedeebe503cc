// Running shell commands from end-to-end tests (tmux, kill, ...).
#pragma once

#include <string>

namespace kel::test {

// What the command prints on standard output; empty when it cannot run.
std::string command_output(const std::string& command);
// The text quoted for the shell, whatever it holds.
std::string shell_quoted(const std::string& text);

} // namespace kel::test
