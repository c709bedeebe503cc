// The sysop's shell, started by Alt+D while the caller waits.
#pragma once

#include <cstdint>

extern std::uint8_t videobuffer[4000]; // the local screen when the shell began

// Runs the door program's own TDDropToDOS when it has set one, else the command
// interpreter on the sysop's console; then puts both screens back as they were.
void TDShellToDOS();
