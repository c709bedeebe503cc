#include "modifier/kelmod.h"

#include "platform/charges_log.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/files.h"

#include <cstring>

namespace kelmod {

struct ::points Caller;
char caller[31];
std::int16_t points;
char answer;
char loop;
char null;
std::int16_t Found;
pc::FILE* pts;

namespace {

constexpr long kLineBytes = LEDGER_LINE_BYTES; // name, numbers, CR LF
// The points column is 6 wide, but the number before it may fill its own column: the value
// keeps a blank in front of it only up to 5 characters.
constexpr long kMostPoints = LEDGER_POINTS_MAX;
constexpr int kFewestEntry = -32768, kMostEntry = 32767;
// The doors' retry budget, for the ledger held by another program.
constexpr int kAttempts = 60;
constexpr unsigned kRetryMs = 1000;
constexpr int kSharingViolation = 32, kLockViolation = 33;
constexpr char kWaitingForLedger[] =
    "CALLERS.PTS is in use by another program; waiting for it...\n";
constexpr char kWaitingForLock[] = "CALLERS.PTS is locked by another node; waiting for it...\n";

enum class Step { go_on, input_ended };
enum class Outcome { done, redo, quit, input_ended };

char capital(int c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c);
}

void capitals(char* s) {
    for (; *s; ++s)
        *s = capital(static_cast<unsigned char>(*s));
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Where the line read last begins in the file, and its bytes as the search found them.
long g_line_start = -1;
char g_line_bytes[kLineBytes];

// The first line whose name holds the typed text, from the start of the ledger. Lines are read
// and judged as the doors read and judge them: a line that is not a whole ledger line is
// reported and passed over, and the text ends at a Ctrl-Z as it does for every reader.
void search() {
    LedgerLineReader reader;
    if (!LedgerReaderStart(&reader, pts, 0)) return;
    LedgerLineRead read;
    long line = 0;
    while (!Found && LedgerReadLine(&reader, &read) == LEDGER_READ_LINE && !read.cut) {
        ++line;
        if (!LedgerLineValid(read, &Caller)) {
            pc::printf("Line %ld of CALLERS.PTS is damaged and was skipped\n", line);
            continue;
        }
        g_line_start = read.at;
        std::memcpy(g_line_bytes, read.bytes, kLineBytes);
        capitals(Caller.Name);
        if (std::strstr(Caller.Name, caller)) Found = 1;
    }
}

// Drops what is left of the entry's line; true when it was only blanks.
bool rest_of_line_blank() {
    bool blank = true;
    for (int c = pc::getchar(); c != EOF && c != '\n'; c = pc::getchar())
        if (!is_blank(char(c))) blank = false;
    return blank;
}

// The number of points, asked again until the entry is a whole number in range.
Step read_points() {
    pc::printf(answer == 'A' ? "\nAdd " : "\nSubtract ");
    for (;;) {
        pc::printf("how many points?: ");
        int value = 0;
        null = 0;
        int got = pc::scanf("%d%c", &value, &null);
        if (got == EOF) return Step::input_ended;
        bool clean = got >= 1;
        if (got == 0) {
            rest_of_line_blank();
        } else if (got == 2 && null != '\n') {
            bool blank_rest = rest_of_line_blank();
            clean = is_blank(null) && blank_rest;
        }
        if (clean && value >= kFewestEntry && value <= kMostEntry) {
            points = std::int16_t(value);
            return Step::go_on;
        }
        pc::printf("Please enter a whole number from %d to %d\n", kFewestEntry, kMostEntry);
        pc::printf(answer == 'A' ? "Add " : "Subtract ");
    }
}

// The new points from the line's points as they stand: what a door wrote since the search
// is kept.
std::int32_t changed_points(std::int32_t now) {
    long result = long(now) + (answer == 'A' ? points : -long(points));
    if (result < 0) result = 0;
    if (result > kMostPoints) {
        result = kMostPoints;
        pc::printf("\nA ledger line holds at most %ld points: set to %ld", kMostPoints,
                   kMostPoints);
    }
    return std::int32_t(result);
}

// The whole ledger locked as the doors lock it, within the retry budget; false when another
// node held it throughout. Without SHARE there is nothing to lock.
bool lock_ledger(long length) {
    bool told = false;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (length <= 0 || pc::lock(pc::fileno(pts), 0, length) == 0) return true;
        if (pc::_doserrno != kLockViolation) return true;
        if (!told) pc::printf("\n%s", kWaitingForLock);
        told = true;
        pc::delay(kRetryMs);
    }
    return false;
}

// Writes the new points into the line just read; the name and every other line stay as
// they are. The line is read again under the lock, so a door's write since is not lost.
void change() {
    long length = pc::filelength(pc::fileno(pts));
    if (!lock_ledger(length)) {
        pc::printf("\nCALLERS.PTS stayed locked by another program; it is not changed");
        pc::charges().outcome = "error";
        return;
    }
    struct ::points line {};
    char now[kLineBytes];
    bool same = LedgerLineAt(pts, g_line_start, now, &line) &&
                std::memcmp(now, g_line_bytes, LEDGER_NAME_WIDTH) == 0;
    char numbers[LEDGER_NUMBER_BYTES];
    const std::int32_t before = line.PtsAvailable;
    if (same) line.PtsAvailable = changed_points(line.PtsAvailable);
    pc::charges().caller = Caller.Name;
    pc::charges().outcome = "error";
    if (!same) {
        pc::printf("\nThe caller's line in CALLERS.PTS is no longer whole; it is not changed");
    } else if (!LedgerNumbersFormat(numbers, line)) {
        pc::printf("\nThe numbers of this line do not fit their columns; CALLERS.PTS is "
                   "not changed");
    } else {
        // Only the numbers, not the line end; a write cut short puts the old bytes back.
        const long at = g_line_start + LEDGER_NAME_WIDTH;
        const std::size_t n = LEDGER_NUMBER_BYTES - 2;
        if (LedgerWriteInPlace(pts, pts, at, numbers, now + LEDGER_NAME_WIDTH, n)) {
            Caller.PtsAvailable = line.PtsAvailable;
            pc::charges().charged(before - line.PtsAvailable, before, line.PtsAvailable, "changed");
        } else {
            pc::printf("\nCould not write CALLERS.PTS");
        }
    }
    if (length > 0) pc::unlock(pc::fileno(pts), 0, length);
}

// One caller: find, ask, change.
Outcome one_caller() {
    pc::clrscr();
    pc::rewind(pts);
    answer = 0;
    Found = 0;
    pc::printf("Points Modifier for Kelvane\n\nModify which caller?: ");
    if (!pc::gets_s(caller, sizeof caller)) return Outcome::input_ended;
    capitals(caller);
    search();
    if (!Found) {
        pc::printf("Could not find Caller's Name in CALLERS.PTS");
        return Outcome::done;
    }
    pc::printf("%s currently has %ld points available\n\n", caller, long(Caller.PtsAvailable));
    pc::printf("<A>dd or <S>ubtract points?: \xB1\b");
    while (answer != 'A' && answer != 'S') {
        int key = pc::getche();
        if (key == EOF) return Outcome::input_ended;
        answer = capital(key);
    }
    if (read_points() == Step::input_ended) return Outcome::input_ended;
    pc::printf("Continue? <Y>es/<N>o/<R>edo: ");
    int key = pc::getch();
    if (key == EOF) return Outcome::input_ended;
    loop = capital(key);
    if (loop == 'N') {
        pc::printf("Quitting KELMOD\n");
        return Outcome::quit;
    }
    if (loop == 'R') return Outcome::redo;
    change();
    return Outcome::done;
}

// The ledger, shared with the doors as they share it, for reading and writing its bytes as
// they stand. A program holding it without sharing is waited for within the budget.
pc::FILE* open_ledger() {
    bool told = false;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (pc::FILE* f = pc::_fsopen("callers.pts", "r+b", pc::SH_DENYNO)) return f;
        if (pc::_doserrno != kSharingViolation && pc::_doserrno != kLockViolation) return nullptr;
        if (!told) pc::printf("%s", kWaitingForLedger);
        told = true;
        pc::delay(kRetryMs);
    }
    return nullptr;
}

} // namespace

} // namespace kelmod

int kelmod_main(int, char**) {
    using namespace kelmod;
    pc::charges_log_begin("kelmod");
    pts = open_ledger();
    if (!pts) {
        pc::printf("Could not open CALLERS.PTS file\n");
        return 0;
    }
    // Saved with line ends of LF alone, no line can be read or rewritten in place: one message
    // for the whole file, and nothing written.
    if (LedgerEndsLinesInLfAlone(pts)) {
        pc::printf(LEDGER_LF_ALONE_MESSAGE, "CALLERS.PTS");
        pc::fclose(pts);
        return 0;
    }
    for (;;) {
        Outcome outcome = one_caller();
        if (outcome == Outcome::redo) continue;
        if (outcome == Outcome::input_ended) break;
        if (outcome == Outcome::quit) {
            pc::fclose(pts);
            return 0;
        }
        pc::printf("\n\nModify another caller's points? ");
        int key = pc::getche();
        if (key != 'y' && key != 'Y') break;
    }
    pc::fclose(pts);
    pc::clrscr();
    return 0;
}
