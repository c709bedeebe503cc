// Running another program, as the DOS runtime's spawn functions do. The one program a door
// runs is the command interpreter, which is the host's shell on the local console's
// terminal.
#pragma once

namespace pc {

inline constexpr int P_WAIT = 0; // the caller waits until the program ends

// Runs `path` with the arguments from `arg0` on (a null pointer ends them) and waits for it.
// The command interpreter ("COMMAND.COM", or "COMMAND") runs as the host's shell on the
// local console's terminal, which it has to itself until it ends; every other program, and
// the interpreter on a PC without a console, cannot be started. Returns the program's exit
// code, or -1 with errno ENOENT when it cannot be started (EINVAL for a mode other than
// P_WAIT).
int spawnlp(int mode, const char* path, const char* arg0, ...);

} // namespace pc
