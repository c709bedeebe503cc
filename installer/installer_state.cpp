/*
 * Defines the installer's shared state, all zero or null at start, and formats the reason a failed
 * step leaves for its caller.
 */
#include "installer/installer_state.h"

#include <cstdarg>
#include <cstdio>

namespace kelinst {

char doortype;
char doorname[41];
char batchfile[13];
char security[6];
char batchback[13];
char points[5];

char dname[kListSlots][41];
// A null follows the last name, at index 99 at the latest.
char* pickstr[kListSlots + 1];
int doorcount;

char nodecount[3];
char irq[3];
char baudrate[7];
char initpts[6];
char mult[6];
char mult2[6];
char mult3[6];
char exempt[5];

char bbsname[41];
char sysop[31];
char maindir[41];
std::int16_t drive;
char oldpath[51];
char currpath[51];
std::int16_t olddrive;
char configfile[13];

std::int16_t mainchoice;

pc::FILE* doormenu;
pc::FILE* temp;
pc::FILE* display;

char problem[240];

// Each call overwrites the previous reason and cuts text past 239 characters; never pass `problem`
// itself as an argument, because vsnprintf's source and destination may not overlap.
void note_problem(const char* format, ...) {
    std::va_list ap;
    va_start(ap, format);
    std::vsnprintf(problem, sizeof problem, format, ap);
    va_end(ap);
}

} // namespace kelinst
