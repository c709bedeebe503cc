// KELMOD, the points modifier: the sysop finds a caller's ledger line by part of the name and
// adds or subtracts points by hand.
#pragma once

#include "ledger/line/ledger_line.h"
#include "platform/files.h"

#include <cstdint>

namespace kelmod {

// The ledger line read last: the name field with its padding blanks, and the four counters.
extern struct ::points Caller;
extern char caller[31];     // what the sysop typed, at most 30 characters
extern std::int16_t points; // the points to add or subtract
extern char answer;         // 'A' or 'S'
extern char loop;           // the answer to "Continue?"
extern char null;           // the character read after the number
extern std::int16_t Found;  // the caller's line was found
extern pc::FILE* pts;       // the ledger, open for update for the whole run

} // namespace kelmod

// The whole program; always 0.
int kelmod_main(int argc, char** argv);
