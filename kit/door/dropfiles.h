// The drop file readers: each reads the file that its kind of board writes for a door, from
// doorfilepath (upper-case, ending in a backslash), and fills the kit's caller and connection
// globals that its format carries; the others keep what they held. A file that is missing,
// cannot be opened or ends early ends the process with the kit's start-up failure code
// (TDStartupExitCode, 1 unless the door program sets another).
//
// Text fields are the caller's own text: control characters (0 to 31 and 127) are left out,
// so a name can never carry a line end into the ledger or an escape sequence to the screen,
// and a field is cut at the 80 characters its global holds. Characters above 127 (code page
// 437 letters) are kept as they are.
#pragma once

void TDReadDoorSys();    // DOOR.SYS
void TDReadDorinfo();    // DORINFO1.DEF
void TDReadCallinfo();   // CALLINFO.BBS
void TDReadSFDoors();    // SFDOORS.DAT
void TDReadPCBoardSys(); // PCBOARD.SYS and USERS
void TDReadChainTxt();   // CHAIN.TXT
void TDReadTriBBSSys();  // TRIBBS.SYS

// A text field of the caller's own into an 81-byte global: control characters left out, cut
// at 80 characters. The local log-on's name is taken the same way.
void TDCallerText(char* field, const char* text);

// After a start-up message that names a DOS file: the host file the drive map made of it, on a
// line of its own, so a wrong map can be seen.
void TDReportHostFile(const char* dos_path);

// Appends one character to a NUL-terminated string; a NUL leaves it unchanged.
void StrChar(char* string, char character);
// Removes the blanks at the start and at the end of the text, in place.
void TDStripSpaces(char* text);
