// Kelvane's points settings and the arithmetic that turns a caller's activity on the board
// into points. All sums are signed 32-bit and wrap on overflow, as the original's did. The
// settings both doors share and the settlement of a known caller are the ledger's
// (ledger/settlement.h).
#pragma once

#include "kit/bbsdata/records.h"
#include "ledger/door_start.h"
#include "ledger/settlement.h"

#include <cstdint>

// The last value of Kelvane's settings line, 0 until read.
extern char setpts; // how a new caller's history counts: P, Y, N (any case)

// Reads the door configuration file: line 2 into TBNodesMainDirectory, without its line end,
// and line 6 into the settings. Lines 1 and 3 to 5 are skipped whole whatever their length,
// so an over-long board or sysop name cannot shift the settings line. Values the line does
// not supply stay 0; a file with not one value on line 6 is refused (POINTS_SETTINGS_MISSING).
int ReadPointsSettings(const char* path);

// Start values of a caller who has no ledger line: the name, InitPts and, as setpts says, the
// caller's history. The result is what the new line carries, before ClampPoints.
void StartNewCaller(points& Caller, const char* name, const USERSDATA& user);
// A negative balance is used and shown as 0.
void ClampPoints(points& Caller);

// The awards shown on the statistics screen, from the remembered totals; found is 1 for a
// caller who had a ledger line.
std::int32_t ShownMessageAward(const points& Caller, int found);
std::int32_t ShownTransferAward(const points& Caller, int found);

// The caller uses the door without paying.
bool IsExempt(const USERSDATA& user);
// The caller cannot pay the door's price; exactly the price is enough.
bool IsRefused(const points& Caller, std::int16_t deductpts);
// Takes the price; a negative price adds points. No clamp follows.
void DeductPrice(points& Caller, std::int16_t deductpts);
