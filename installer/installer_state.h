// Kelinst's process-wide state: the current door entry, the door list of the editing
// operations, the node settings and the files open while a menu is processed.
#pragma once

#include "platform/files.h"

#include <cstdint>

namespace kelinst {

// The current door entry (each array has room for its terminating NUL).
extern char doortype;
extern char doorname[41];
extern char batchfile[13];
extern char security[6];
extern char batchback[13]; // the door's own batch file, before it was replaced
extern char points[5];     // points to deduct, as typed; "0" when not under Kelvane

// The door list of the editing operations: one slot serves as the list end and as scratch,
// so at most 99 entries are listed.
inline constexpr int kListSlots = 100;
inline constexpr int kMostListed = kListSlots - 1;
extern char dname[kListSlots][41];
extern char* pickstr[kListSlots + 1];
extern int doorcount;

// Node settings, as typed.
extern char nodecount[3];
extern char irq[3];
extern char baudrate[7];
extern char initpts[6];
extern char mult[6];
extern char mult2[6];
extern char mult3[6];
extern char exempt[5];

extern char bbsname[41];
extern char sysop[31];
extern char maindir[41];   // the node's main directory, one trailing backslash removed
extern std::int16_t drive; // its drive, 0 is A
extern char oldpath[51];   // the installation directory
extern char currpath[51];  // the same, recorded at the start of an operation
extern std::int16_t olddrive;
extern char configfile[13]; // stem of the door's configuration file name

extern std::int16_t mainchoice; // 2 while Edit/Delete Door works on the menu

inline constexpr std::int16_t kEditDoors = 2;

// Open streams: the door menu being read or appended to, the work file, the bulletin.
extern pc::FILE* doormenu;
extern pc::FILE* temp;
extern pc::FILE* display;

// Why the last file step failed, for the flow to show the sysop.
extern char problem[240];
void note_problem(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace kelinst
