// The start-up both points doors share, from their configuration file to the caller's ledger
// line: the settings line's reading, the node's work file, the caller's records in the board's
// files and the caller found or added in the ledger, each failure with the one text both
// doors show for it.
#pragma once

#include "kit/bbsdata/records.h"
#include "ledger/line/ledger_line.h"
#include "platform/files.h"

#include <cstddef>
#include <cstdint>

// Results of the steps below; DoorStartMessage gives each failure's text.
enum : int {
    DOOR_START_OK,
    DOOR_START_LONG_DIRECTORY, // no room for the path of DOORS.TMP
    DOOR_START_NO_DOORS_TMP,   // the node's DOORS.TMP does not exist
    DOOR_START_NO_DOORS_RECORD,
    DOOR_START_NO_USER_RECORD,
    DOOR_START_LEDGER_UNOPENED,
    DOOR_START_LEDGER_DAMAGED,
    DOOR_START_BAD_NAME,
    DOOR_START_LEDGER_UNREADABLE,
    DOOR_START_NOT_ADDED,   // a new caller's line could not be appended
    DOOR_START_NOT_WRITTEN, // the caller's settled line could not be written
};

// Results of the doors' settings readers (Kelvane's ReadPointsSettings, Kelsub's
// ReadSubscriptionSettings), which read line 2's directory and line 6's settings.
inline constexpr int POINTS_SETTINGS_READ = 1;
inline constexpr int POINTS_SETTINGS_UNOPENED = 0;   // the file cannot be opened
inline constexpr int POINTS_SETTINGS_LONG_PATH = -1; // line 2 does not fit TBNodesMainDirectory
inline constexpr int POINTS_SETTINGS_MISSING = -2;   // no settings line

// Reads one line of a configuration file into `buffer` (at most n - 1 characters, without its
// line end) and consumes the rest of it. Returns the length kept, or -1 at the end of the
// file; *whole is false when the line was longer than the buffer. Both doors read their
// settings with it, so an over-long line never shifts the settings line.
int ReadConfigLine(pc::FILE* f, char* buffer, int n, bool* whole);

// The failure's text, without line ends around it. The first two are for the console before
// the door kit is up and take a %s: the configuration file's name, the path of DOORS.TMP.
const char* DoorStartMessage(int result);

// The node's DOORS.TMP in `dtmp`: TBNodesMainDirectory followed by NWORK\DOORS.TMP, with a
// backslash between them when the directory does not end in one. A path that does not fit
// is not cut (it would name another file); one that fits must exist.
int DoorsTmpPath(char* dtmp, std::size_t size);

// The caller's USERS.DAT record into TBUsers_Dat. The data kit's record reads wait out a
// record that is not there; here it is a caller who cannot be identified. With keep_open the
// file stays open, so that the record can be written back.
int ReadUserRecord(std::uint16_t record, bool keep_open);
// DOORS.TMP's record into TBDoors_Tmp, then the USERS.DAT record it names (the number taken
// as unsigned 16 bits). With keep_open both files stay open.
int ReadCallerRecords(bool keep_open);

// The ledger search for the caller's name from the stream's position: DOOR_START_OK with
// *found 1 (the line in *caller, the stream just after it) or 0 (a new caller: the name as
// its key, the numbers 0, the stream at the end), else the failure. Nothing is written.
int FindCallerLine(pc::FILE* pts, const char* name, points* caller, std::int16_t* found);

// A door's caller found in the ledger or added to it. Found (*found 1), the line is settled
// against the caller's USERS.DAT counters and nothing is written. Not found (*found 0), `start`
// gives the new line the door's start values (the name is the caller's key, the numbers 0)
// and the line is appended at once; the record then holds it as written, the stream just after
// it. DOOR_START_OK, or the search's failure, or DOOR_START_NOT_ADDED (nothing added).
int FindOrAddCaller(pc::FILE* pts, const char* name, const USERSDATA& user, points* caller,
                    std::int16_t* found, void (*start)(points& caller, const USERSDATA& user));
