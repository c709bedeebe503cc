// Door start-up: the configuration file named on the command line, the caller (from the
// board's drop file, or asked for at the local console with LOCAL as argument 2), the serial
// port, the door clock and the local screen with its status line. Start-up failures print
// their message on standard output and end the process with exit code 1.
#pragma once

// Called once, before any other kit operation, with the process's own arguments. Argument 1
// (the configuration file) and argument 2 (LOCAL) are upper-cased in place.
void TDInitialize(int argc, char** argv);
// Configuration lines 1 to 5, then the drop file that line 1 names, or the local log-on.
void TDReadConfig();
// Installed by TDInitialize: at every exit afterwards, puts the colours, the port and the
// local screen back in order. DTR stays up, so the caller keeps the line.
void TDExitHandler();
