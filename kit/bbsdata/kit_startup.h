// The data kit's process-wide state and its start-up: where the board's files lie, how many
// conferences and file areas the board has, and the opening of the shared user files.
#pragma once

#include "kit/bbsdata/board_files.h"

#include <cstdint>

// This node's main directory (holds SYSDAT2.DAT, NODE.DAT, NWORK); set by the program.
extern char TBNodesMainDirectory[81];
// Node 1's main directory, the board's shared directory (holds SYSDAT1.DAT, MWORK); set by
// the program from SYSDAT2.DAT.
extern char TBNode1sMainDirectory[81];
// Record counts of MWORK\MCONF.DAT and MWORK\FAREA.DAT, low 16 bits; set by TBInitialize.
extern std::int16_t TBNumberOfMessageAreas;
extern std::int16_t TBNumberOfFileAreas;

// Checks for SHARE, reads the board's settings, counts conferences and file areas, and leaves
// USERS.DAT, USERS.SPM, USERS.SPF, USERS.IDX and ALIAS.IDX open. Every open stream is closed
// when the process ends.
void TBInitialize();

// Closes every open stream and leaves every record object closed. TBInitialize installs it to
// run when the process ends.
void TBCloseAllFiles();
