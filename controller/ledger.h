// The points ledger callers.pts: one 70-byte text line per caller, found by name, appended at
// the end and rewritten in place. Kelvane and Kelsub share these operations.
//
// Line: name in columns 1-40 (left-aligned), then LastPostNumber (6), PtsAvailable (6),
// LastUploadNumber (8), LastDownloadNumber (8), CR LF.
#pragma once

#include "platform/files.h"

#include <cstdint>

struct points {
    char Name[41];
    std::int32_t LastUploadNumber;
    std::int32_t LastDownloadNumber;
    std::int32_t LastPostNumber;
    std::int32_t PtsAvailable;
};

inline constexpr const char* LEDGER_FILE_NAME = "callers.pts";
inline constexpr int LEDGER_LINE_BYTES = 70;
inline constexpr int LEDGER_NUMBER_BYTES = 30; // columns 41 to 70
inline constexpr int LEDGER_NAME_WIDTH = 40;

// Column ranges: each value leaves a blank before it, so the four numbers read back apart.
inline constexpr std::int32_t LEDGER_POST_MIN = -99999, LEDGER_POST_MAX = 999999;
inline constexpr std::int32_t LEDGER_POINTS_MIN = -9999, LEDGER_POINTS_MAX = 99999;
inline constexpr std::int32_t LEDGER_KBYTES_MIN = -999999, LEDGER_KBYTES_MAX = 9999999;

// Results of LedgerSearch.
inline constexpr int LEDGER_FOUND = 1;
inline constexpr int LEDGER_NOT_FOUND = 0;
inline constexpr int LEDGER_BAD_NAME = -1;   // empty after stripping, or holding a line end
inline constexpr int LEDGER_UNREADABLE = -2; // a line could not be read (lock not obtained)

// The key a caller's name is kept under: blanks off both ends, cut to 40 characters (and any
// blank the cut exposes stripped too). Searches and appends both use it, so a long name is
// found again. Returns false when no line may carry the name: empty, or holding CR, LF or
// Ctrl-Z, which would break the line or end the file for every reader.
bool LedgerKey(char key[LEDGER_NAME_WIDTH + 1], const char* name);

// Opens the ledger for shared update in text mode, creating it empty only when it does not
// exist, positioned at the start. Null when an existing ledger cannot be opened within the
// retry budget (it is never replaced); the caller tells the user and ends.
pc::FILE* LedgerOpen(const char* name = LEDGER_FILE_NAME);

// From the stream's position, finds the first well-formed line with the caller's key.
// LEDGER_FOUND: the record holds the line and the stream stands just after its line end.
// LEDGER_NOT_FOUND: the record holds the key with every number 0 and the stream stands at the
// end of the file. LEDGER_BAD_NAME: nothing read; LEDGER_UNREADABLE: the search could not go
// on (the caller must not take the caller for new). The record is untouched in both.
// Lines that are not 70 bytes with four numbers (damaged by hand) are never matched, so a
// rewrite can only land on a whole line.
int LedgerSearch(pc::FILE* pts, const char* wanted, points* rec);

// Appends the record as a new line at the true end of the file, whatever other nodes append
// meanwhile, and leaves the stream just after it. The name is brought to its key and every
// number clamped to its column in the record as on the line. 1 when written; 0 when the name
// is refused or the write failed (nothing is written then).
int LedgerAppend(pc::FILE* pts, points* rec);

// With the stream just after the caller's line end: replaces columns 41 to 70 (share-aware,
// locked while SHARE is loaded). Numbers are clamped in the record as on the line. 1 when
// written; 0 when the lock was not obtained or the 70 bytes before the stream are not one
// whole ledger line (nothing is written then).
int LedgerRewriteNumbers(pc::FILE* pts, points* rec);

// Likewise, replaces the whole line (name brought to its key) without a lock.
int LedgerRewriteLine(pc::FILE* pts, points* rec);
