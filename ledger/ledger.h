// The points ledger callers.pts, shared by Kelvane, Kelsub and KELMOD: one 70-byte text line
// per caller, found by name, appended at the end and rewritten in place. Its state is the file;
// of an open ledger the doors' operations keep only its name, whether its lines end in LF
// alone, and the length the last search saw (ledger.cpp); each program keeps its caller's
// record in its own run.
//
// What lives in ledger/:
//   line/ledger_line.h  the line format (record `points`, columns, formatting), the one reader
//                       of the file's lines and the one test of a whole line, the in-place
//                       write; platform only, so KELMOD links it without either kit
//   ledger.h            (this file) the doors' operations: open, search (one whole-file lock
//                       over a block scan), append, number and line rewrite
//   door_start.h        the doors' shared start-up up to the caller's line: DOORS.TMP, the
//                       caller's records, find-or-add the caller, and the texts of its failures
//   settlement.h        the points settings both doors read and the award that settles a
//                       known caller's line
#pragma once

#include "ledger/line/ledger_line.h"
#include "platform/files.h"

inline constexpr const char* LEDGER_FILE_NAME = "callers.pts";

// Results of LedgerSearch.
inline constexpr int LEDGER_FOUND = 1;
inline constexpr int LEDGER_NOT_FOUND = 0;
inline constexpr int LEDGER_BAD_NAME = -1;   // empty after stripping, or holding a line end
inline constexpr int LEDGER_UNREADABLE = -2; // a line could not be read (lock not obtained)
inline constexpr int LEDGER_LF_ALONE = -3;   // the ledger's lines end in LF alone (below)
inline constexpr int LEDGER_DAMAGED = -4;    // the caller's first line is not a whole line
inline constexpr int LEDGER_HIDDEN = -5;     // lines stand after a Ctrl-Z in the middle (below)

// The message for a ledger whose text a Ctrl-Z ends before its last line: text readers stop
// there, so a caller's line after it is never found, and a line appended would never be read.
inline constexpr const char* LEDGER_HIDDEN_MESSAGE =
    "%s holds lines after a Ctrl-Z end-of-file mark; it is not changed until the mark is "
    "removed\n";

// The key a caller's name is kept under: blanks off both ends, cut to 40 characters (and any
// blank the cut exposes stripped too). Searches and appends both use it, so a long name is
// found again. Returns false when no line may carry the name: empty, or holding CR, LF or
// Ctrl-Z, which would break the line or end the file for every reader.
bool LedgerKey(char key[LEDGER_NAME_WIDTH + 1], const char* name);

// Opens the ledger for shared update in text mode, creating it empty only when it does not
// exist, positioned at the start. Null when an existing ledger cannot be opened within the
// retry budget (it is never replaced); the caller tells the user and ends. A ledger whose
// lines end in LF alone is recognised here, once, and reported with LEDGER_LF_ALONE_MESSAGE on
// the console; the search then answers LEDGER_LF_ALONE and nothing is written to it.
pc::FILE* LedgerOpen(const char* name = LEDGER_FILE_NAME);

// From the stream's position, finds the first well-formed line with the caller's key. The
// file is read in blocks under one whole-file lock (byte 0 to its length, the lock each
// share-aware line call takes) held for the scan alone, so no line is seen half written by a
// node that writes under the same lock. A line under the caller's name that is not a whole
// ledger line (the name field whole and the numbers not, or the name followed by nothing but
// numbers out of their columns) ends the search with LEDGER_DAMAGED.
// A search that meets the text's end where lines still follow a Ctrl-Z answers LEDGER_HIDDEN
// after LEDGER_HIDDEN_MESSAGE on the console, rather than take the caller for new.
// LEDGER_FOUND: the record holds the line and the stream stands just after its line end.
// LEDGER_NOT_FOUND: the record holds the key with every number 0 and the stream stands at the
// end of the file. LEDGER_BAD_NAME: nothing read; LEDGER_UNREADABLE: the search could not go
// on; LEDGER_LF_ALONE: the ledger cannot be searched (the caller must not be taken for new in
// any of these). The record is untouched in those four.
// Lines that are not 70 bytes with four numbers (damaged by hand) are never matched, so a
// rewrite can only land on a whole line.
int LedgerSearch(pc::FILE* pts, const char* wanted, points* rec);

// Appends the record as a new line at the true end of the file, whatever other nodes append
// meanwhile, under the whole-file lock, and leaves the stream just after it. The name is
// brought to its key and every number fitted to its column in the record as on the line (the
// points held to it, a wider counter kept as its remainder; see ledger_line.h). 1 when written; 0
// when the name is refused, the ledger's lines end in LF alone, or the write failed. Only whole
// lines are left behind: a write cut short (a full disk, a file size limit) is taken back, so the
// file is as it was. A closing Ctrl-Z mark (as DOS editors leave one) is removed first, as the DOS
// runtime's append does, since text readers stop at it; a last line without its CR LF (a hand edit)
// is given one, so the new line starts a line of its own. The end is mended only when the file is
// as the search before left it; once another node has appended since, that node has mended it.
int LedgerAppend(pc::FILE* pts, points* rec);

// With the stream just after the caller's line end: replaces the numbers, columns 41 to 68
// (the line end stays), under the whole-file lock while SHARE is loaded. Numbers are fitted in
// the record as on the line. 1 when written; 0 when the lock was not obtained, the 70 bytes
// before the stream are not one whole ledger line, or the write was cut short (a full disk, a
// file size limit), in which case the old bytes are put back. The stream ends just after the
// line either way.
int LedgerRewriteNumbers(pc::FILE* pts, points* rec);

// Likewise, but the numbers are made from the caller's line as it stands at the moment of the
// write: `update` gets that line, read under the ledger's lock (when SHARE is loaded), and
// changes it, and the lock is held until the numbers are written. So two nodes settling one
// caller at once both count, one after the other. `rec` then holds the line as written.
int LedgerUpdateNumbers(pc::FILE* pts, points* rec, void (*update)(points* line, void* context),
                        void* context);

// Likewise, replaces the name and the numbers (name brought to its key), under the same lock.
int LedgerRewriteLine(pc::FILE* pts, points* rec);
