// Kelvane, the points controller door: the board runs it in front of a door. It identifies
// the caller, settles the caller's points from the board's counters, shows the statistics and
// either lets the caller in free, turns the caller back, or offers the door at its price.
#pragma once

#include "ledger/line/ledger_line.h"
#include "platform/files.h"

#include <cstdint>

namespace kelvane {

extern ::points Caller;        // the caller's ledger line being worked on
extern std::int16_t Found;     // 1 when the ledger search found the caller
extern std::int16_t deductpts; // the door's price, from argument 3
extern char answer;            // the caller's answer to the offer
extern char dtmp[81];          // the node's DOORS.TMP
extern char sorryfile[81];     // the refusal text's file name
extern char sorrytxt[61];      // one line of it
extern pc::FILE *ctl, *pts, *sorry;

// Exit codes for the door batch file: below 99 starts the door, 99 and above return to the
// board.
inline constexpr int KELVANE_START_DOOR = 0;
inline constexpr int KELVANE_RETURN_TO_BOARD = 99;

// The price as argument 3 gives it: a decimal integer with optional leading blanks and sign,
// taken as 32 bits and cut to its low 16; text without digits is 0.
std::int16_t PriceArgument(const char* text);

} // namespace kelvane

// The whole run, with the process's arguments: configuration file, IRQ or LOCAL, price.
int kelvane_main(int argc, char** argv);
