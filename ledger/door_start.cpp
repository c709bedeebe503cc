/*
 * Takes a points door from its configuration lines to a caller's ledger line, one step per
 * function, with each failure returned as a DOOR_START code that becomes text in one place. The
 * records read stay in the global TBDoors_Tmp and TBUsers_Dat. DOORS.TMP comes first because it
 * names the USERS.DAT record, and the ledger steps then work on a stream the door has opened.
 */
#include "ledger/door_start.h"

#include "kit/bbsdata/board_files.h"
#include "kit/bbsdata/kit_startup.h"
#include "kit/bbsdata/share_io.h"
#include "ledger/ledger.h"
#include "ledger/settlement.h"

#include <cstdio>
#include <cstring>

namespace {

// Record n of a board file, when the file holds it.
template <class File> bool read_existing(File& file, std::int32_t n, bool keep_open) {
    file.Open();
    bool there = n >= 1 && n <= file.Length();
    // Length is checked first, so record 0 or one past the end fails at once and never reaches
    // Read.
    int ok = there ? static_cast<DATAFILE<decltype(file.Data)>&>(file).Read(n) : 0;
    if (!keep_open || !ok) file.Close();
    return ok != 0;
}

} // namespace

int ReadConfigLine(pc::FILE* f, char* buffer, int n, bool* whole) {
    *whole = true;
    // Cleared first, so that a line end read after a NUL byte is still seen as read.
    std::memset(buffer, 0, std::size_t(n));
    if (!pc::fgets(buffer, n, f)) {
        buffer[0] = 0;
        return -1;
    }
    if (char* end = static_cast<char*>(std::memchr(buffer, '\n', std::size_t(n)))) {
        *end = 0;
        return int(std::strlen(buffer));
    }
    // The buffer filled before a line end came. With n = 5, "abcd" finds its line end as the next
    // character and is whole; "abcdefg" keeps "abcd", and the loop below drops the rest.
    int len = int(std::strlen(buffer));
    int c = pc::fgetc(f);
    if (c == EOF || c == '\n') return len; // no line end on the last line, or just room
    *whole = false;
    while (c != '\n' && c != EOF)
        c = pc::fgetc(f);
    return len;
}

const char* DoorStartMessage(int result) {
    switch (result) {
    case DOOR_START_LONG_DIRECTORY:
        return "*** ERROR: The node's directory on line 2 of %s is too long! ***";
    case DOOR_START_NO_DOORS_TMP:
        return "*** WARNING: %s DOES NOT EXIST! ***";
    case DOOR_START_NO_DOORS_RECORD:
        return "This node's DOORS.TMP holds no caller record.";
    case DOOR_START_NO_USER_RECORD:
        return "The caller's record is not in the board's USERS.DAT.";
    case DOOR_START_LEDGER_UNOPENED:
        return "The points ledger callers.pts cannot be opened just now.";
    case DOOR_START_LEDGER_DAMAGED:
        return "Your line in the points ledger callers.pts is damaged; the sysop can mend it.";
    case DOOR_START_BAD_NAME:
        return "Your name cannot be kept in the points ledger.";
    case DOOR_START_LEDGER_UNREADABLE:
        return "The points ledger callers.pts cannot be read just now.";
    case DOOR_START_NOT_ADDED:
        return "A new line could not be added to the points ledger.";
    case DOOR_START_NOT_WRITTEN:
        return "Your points could not be written to the points ledger.";
    default:
        return "";
    }
}

int DoorsTmpPath(char* dtmp, std::size_t size) {
    const std::size_t length = std::strlen(TBNodesMainDirectory);
    const bool ends_in_backslash = length > 0 && TBNodesMainDirectory[length - 1] == '\\';
    const int n = std::snprintf(dtmp, size, "%s%s", TBNodesMainDirectory,
                                ends_in_backslash ? "NWORK\\DOORS.TMP" : "\\NWORK\\DOORS.TMP");
    // snprintf returns the length the full path needs without its NUL, so n equal to size is
    // already cut: C:\BBS gives 22 characters and needs a size of 23.
    if (n < 0 || std::size_t(n) >= size) return DOOR_START_LONG_DIRECTORY;
    return TBFileExist(dtmp) ? DOOR_START_OK : DOOR_START_NO_DOORS_TMP;
}

int ReadUserRecord(std::uint16_t record, bool keep_open) {
    return read_existing(TBUsers_Dat, record, keep_open) ? DOOR_START_OK
                                                         : DOOR_START_NO_USER_RECORD;
}

int ReadCallerRecords(bool keep_open) {
    if (!read_existing(TBDoors_Tmp, 1, keep_open)) return DOOR_START_NO_DOORS_RECORD;
    int result = ReadUserRecord(std::uint16_t(TBDoors_Tmp.UserRecordNumber()), keep_open);
    // A failed read has already closed USERS.DAT; with keep_open DOORS.TMP would still be open, so
    // a failure leaves neither open.
    if (result != DOOR_START_OK) TBDoors_Tmp.Close();
    return result;
}

int FindCallerLine(pc::FILE* pts, const char* name, points* caller, std::int16_t* found) {
    // LedgerSearch fills the record only for a found or new caller; after a failure it stays
    // zeroed and *found keeps its old value.
    std::memset(caller, 0, sizeof *caller);
    switch (LedgerSearch(pts, name, caller)) {
    case LEDGER_FOUND:
        *found = 1;
        return DOOR_START_OK;
    case LEDGER_NOT_FOUND:
        *found = 0;
        return DOOR_START_OK;
    case LEDGER_DAMAGED:
        return DOOR_START_LEDGER_DAMAGED;
    case LEDGER_BAD_NAME:
        return DOOR_START_BAD_NAME;
    // LEDGER_HIDDEN, lines behind a Ctrl-Z, ends here too.
    default: // lines of LF alone, or a line that could not be read in time
        return DOOR_START_LEDGER_UNREADABLE;
    }
}

int FindOrAddCaller(pc::FILE* pts, const char* name, const USERSDATA& user, points* caller,
                    std::int16_t* found, void (*start)(points& caller, const USERSDATA& user)) {
    if (int result = FindCallerLine(pts, name, caller, found); result != DOOR_START_OK)
        return result;
    // Leave the stream where the search put it: the ledger's rewrites take the line that ends at
    // its position.
    if (*found) {
        SettleKnownCaller(*caller, user);
        return DOOR_START_OK;
    }
    // The start values must be set before the append, which also fits the numbers to their columns
    // in *caller.
    start(*caller, user);
    return LedgerAppend(pts, caller) == 1 ? DOOR_START_OK : DOOR_START_NOT_ADDED;
}
