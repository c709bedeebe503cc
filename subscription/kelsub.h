// Kelsub, the subscription door: one point of the ledger is one minute on the board. The
// access run (a door, at log-on) settles the caller's points and caps the caller's time for
// this call and for today at them, leaving the node's .who file; the deduction run (at
// log-off, no door kit) takes the minutes used since from the points and deletes the file.
// The settings letter of configuration line 6 chooses the run: "B" or "b" the deduction.
#pragma once

#include "ledger/door_start.h"
#include "ledger/line/ledger_line.h"
#include "platform/files.h"

#include <cstdint>

namespace kelsub {

// Line 6 of the configuration file: the run letter, then InitPts, MessFactor, ULFactor,
// DLFactor and Exempt, which are the points settings' own globals (ledger/settlement.h).
extern char status;

extern ::points Caller;               // the caller's ledger line being worked on
extern std::int16_t Found;            // 1 when the access run found the caller's line
extern std::int32_t UserRecordNumber; // from the .who file, in the deduction run
extern std::int16_t TimeAtLogon;      // likewise: the time for today after the cap
extern char node[3];                  // the deduction run's node number
extern char whofile[8];               // "<node>.who"
extern pc::FILE *ctl, *pts, *who;

inline constexpr int KELSUB_ACCESS_DONE = 1;
inline constexpr int KELSUB_NO_DOORS_TMP = 99;
inline constexpr int KELSUB_DEDUCTION_DONE = 30;
// A deduction run that deducted nothing: no .who file, or one that cannot be used.
inline constexpr int KELSUB_NOTHING_DEDUCTED = 1;
// Configuration file that cannot be read: the door kit's own code for it.
inline constexpr int KELSUB_START_FAILED = 1;

// Reads the configuration file: the first word of line 2 into TBNodesMainDirectory, line 6
// into the settings. Every line is read whole, so text after the directory or an overlong
// line never shifts the settings line. Values the line does not supply stay 0; a file with no
// line 6 (or an empty one) has no run letter and is refused. Results: POINTS_SETTINGS_*
// (ledger/door_start.h), as Kelvane's reader gives them.
int ReadSubscriptionSettings(const char* path);

// True for a node number the deduction run may name its .who file after: one or two digits.
bool IsNodeNumber(const char* text);

} // namespace kelsub

// The whole run, with the process's arguments: configuration file, then for the access run
// LOCAL or an IRQ (the door kit's), for the deduction run the node number.
int kelsub_main(int argc, char** argv);
