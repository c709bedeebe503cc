// The points settings both doors read from line 6 of their configuration file, and the award
// that settles a caller's ledger line against the board's counters. Sums are signed 32-bit
// and wrap on overflow, as the original's did.
#pragma once

#include "kit/bbsdata/records.h"
#include "ledger/line/ledger_line.h"

#include <cstdint>

// 0 until a door reads its settings line.
extern std::int16_t InitPts;    // points for a caller who has no ledger line yet
extern std::int16_t MessFactor; // points per message posted
extern std::int16_t ULFactor;   // points per whole 100 KB uploaded
extern std::int16_t DLFactor;   // points taken per whole 100 KB downloaded
extern std::int16_t Exempt;     // security level from which the door is free

// Two's-complement wrapping without undefined behaviour: the sums are taken unsigned.
std::int32_t PointsAdd(std::int32_t a, std::int32_t b);
std::int32_t PointsSub(std::int32_t a, std::int32_t b);
std::int32_t PointsMul(std::int32_t a, std::int32_t b);
// Whole 100 KB steps, truncated toward zero.
std::int32_t PointsHundreds(std::int32_t kbytes);

// Awards what happened since the last settlement and remembers the current totals.
void SettleKnownCaller(points& Caller, const USERSDATA& user);
