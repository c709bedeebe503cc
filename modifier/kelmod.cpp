#include "modifier/kelmod.h"

#include "platform/charges_log.h"
#include "platform/console.h"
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

constexpr long kLineBytes = LEDGER_LINE_BYTES;     // name, numbers, CR LF
constexpr long kNumberBytes = LEDGER_NUMBER_BYTES; // the numbers and the line end
// The points column is 6 wide, but the number before it may fill its own column: the value
// keeps a blank in front of it only up to 5 characters.
constexpr long kMostPoints = LEDGER_POINTS_MAX;
constexpr int kFewestEntry = -32768, kMostEntry = 32767;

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

// Reads the ledger line at the stream's position into Caller. 1: a whole ledger line (70
// bytes with CR LF, four numbers), the stream just after it; 0: anything else, skipped to
// after its line end; -1: the end of the file.
int read_ledger_line() {
    long start = pc::ftell(pts);
    char text[kLineBytes + 2];
    if (!pc::fgets(text, sizeof text, pts)) return -1;
    std::size_t len = std::strlen(text);
    bool whole = len > 0 && text[len - 1] == '\n';
    if (!whole) {
        for (int c = pc::fgetc(pts); c != EOF && c != '\n'; c = pc::fgetc(pts)) {
        }
    }
    // In text mode CR LF reads as "\n", so 69 characters over 70 file bytes is the one form
    // that a number rewrite, 30 bytes back from the next line, lands on correctly.
    if (!whole || len != std::size_t(kLineBytes - 1) || pc::ftell(pts) - start != kLineBytes)
        return 0;
    return LedgerLineParse(text, &Caller) ? 1 : 0;
}

// The first line whose name holds the typed text, from the start of the ledger.
void search() {
    long line = 0;
    while (!Found) {
        int r = read_ledger_line();
        if (r < 0) break;
        ++line;
        if (r == 0) {
            pc::printf("Line %ld of CALLERS.PTS is damaged and was skipped\n", line);
            continue;
        }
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

// Writes the new points into the line just read; the name and every other line stay as
// they are.
void change() {
    long result = long(Caller.PtsAvailable) + (answer == 'A' ? points : -long(points));
    if (result < 0) result = 0;
    if (result > kMostPoints) {
        result = kMostPoints;
        pc::printf("\nA ledger line holds at most %ld points: set to %ld", kMostPoints,
                   kMostPoints);
    }
    struct ::points changed = Caller;
    changed.PtsAvailable = std::int32_t(result);
    char numbers[LEDGER_NUMBER_BYTES];
    if (!LedgerNumbersFormat(numbers, changed)) {
        pc::printf("\nThe numbers of this line do not fit their columns; CALLERS.PTS is "
                   "not changed");
        return;
    }
    pc::charges().caller = Caller.Name;
    pc::charges().charged(Caller.PtsAvailable - result, Caller.PtsAvailable, result, "changed");
    Caller.PtsAvailable = changed.PtsAvailable;
    if (pc::fseek(pts, -kNumberBytes, SEEK_CUR) != 0 || pc::fputs(numbers, pts) < 0 ||
        pc::fflush(pts) != 0) {
        pc::printf("\nCould not write CALLERS.PTS");
        pc::charges().outcome = "error";
    }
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

} // namespace

} // namespace kelmod

int kelmod_main(int, char**) {
    using namespace kelmod;
    pc::charges_log_begin("kelmod");
    pts = pc::fopen("callers.pts", "r+");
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
