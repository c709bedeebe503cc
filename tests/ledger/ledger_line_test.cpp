#include "ledger/line/ledger_line.h"

#include "ledger/ledger.h"
#include "modifier/kelmod.h"
#include "platform/console.h"
#include "tests/ledger/ledger_board.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// The text a text stream gives for a line: the name field padded to 40, the number part, "\n".
std::string text_of(const char* name, const std::string& numbers) {
    char field[64];
    std::snprintf(field, sizeof field, "%-40s", name);
    return field + numbers + "\n";
}

// Every program reads the number part by one rule: four numbers as "%ld" reads them, blanks
// around them and nothing else.
TEST(LedgerLine, TheNumberPartIsReadAsFourLongNumbers) {
    struct Case {
        const char* what;
        std::string numbers; // 28 characters
        bool whole;
        long post, pts, up, down;
    } cases[] = {
        {"plain", "    12   -50     300     400", true, 12, -50, 300, 400},
        {"a plus sign", "    +5    10      +2       3", true, 5, 10, 2, 3},
        {"run together", "123456-1234       2        3", true, 123456, -1234, 2, 3},
        {"tabs", "\t    12\t   34\t     56\t    78", true, 12, 34, 56, 78},
        {"leading zeros", "000001 00002 0000003 0000004", true, 1, 2, 3, 4},
        {"the smallest", "   1   2   3     -2147483648", true, 1, 2, 3, -2147483647L - 1},
        {"beyond 32 bits", "   1   2   3      2147483648", false, 0, 0, 0, 0},
        {"a letter", "    12    x0     300     400", false, 0, 0, 0, 0},
        {"a sign alone", "    12     -     300     400", false, 0, 0, 0, 0},
        {"three numbers", "    12    10     300        ", false, 0, 0, 0, 0},
        {"five numbers", "    12    10     300   400 5", false, 0, 0, 0, 0},
        {"blanks only", "                            ", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        points p{};
        std::string text = text_of("Ann Able", c.numbers);
        bool whole = LedgerLineParse(text.c_str(), &p);
        EXPECT_EQ(whole, c.whole) << c.what;
        if (!c.whole) continue;
        EXPECT_STREQ(p.Name, ("Ann Able" + std::string(32, ' ')).c_str()) << c.what;
        EXPECT_EQ(p.LastPostNumber, c.post) << c.what;
        EXPECT_EQ(p.PtsAvailable, c.pts) << c.what;
        EXPECT_EQ(p.LastUploadNumber, c.up) << c.what;
        EXPECT_EQ(p.LastDownloadNumber, c.down) << c.what;
    }
    points p{};
    EXPECT_FALSE(LedgerLineParse(text_of("Short", "  1  2  3  4").c_str(), &p));
    EXPECT_FALSE(LedgerLineParse(
        (text_of("Unended", "    12    10     300     400").substr(0, 68)).c_str(), &p));
}

TEST(LedgerLine, FormatsTheLineAndTheNumberPartAndRefusesWhatDoesNotFit) {
    points p{};
    std::snprintf(p.Name, sizeof p.Name, "%s", "Neg Ative");
    p.LastPostNumber = -99999;
    p.PtsAvailable = -7;
    p.LastUploadNumber = 9999999;
    p.LastDownloadNumber = 0;
    char line[LEDGER_LINE_CHARS + 1];
    ASSERT_TRUE(LedgerLineFormat(line, p));
    EXPECT_EQ(std::string(line), text_of("Neg Ative", "-99999    -7 9999999       0"));
    char numbers[LEDGER_NUMBER_BYTES];
    ASSERT_TRUE(LedgerNumbersFormat(numbers, p));
    EXPECT_EQ(std::string(numbers), "-99999    -7 9999999       0\n");
    points back{};
    ASSERT_TRUE(LedgerLineParse(line, &back));
    EXPECT_EQ(back.PtsAvailable, -7);

    points wide = p;
    wide.LastUploadNumber = 100000000; // nine characters in an eight-wide column
    EXPECT_FALSE(LedgerLineFormat(line, wide));
    EXPECT_FALSE(LedgerNumbersFormat(numbers, wide));
    EXPECT_EQ(std::string(numbers), "-99999    -7 9999999       0\n"); // untouched
}

// ---- the doors and KELMOD take the same lines ----------------------------------------------

using kel::test::line;

std::string changed(std::string line, std::size_t at, const std::string& bytes) {
    return line.replace(at, bytes.size(), bytes);
}

// What a door's ledger search makes of the name in `dir`'s ledger: its result and the points.
struct DoorSaw {
    int result;
    long pts;
};

DoorSaw door_search(const kel::test::ScratchDir& dir, const char* name) {
    kel::test::ChildResult r = kel::test::run_with_input("", [&dir, name] {
        if (::chdir(dir.root().c_str()) != 0) return 99;
        dir.boot();
        pc::FILE* pts = LedgerOpen();
        if (!pts) return 98;
        points p{};
        int found = LedgerSearch(pts, name, &p);
        pc::printf("\n=%d %ld\n", found, long(p.PtsAvailable));
        return 0;
    });
    DoorSaw saw{-99, 0};
    std::size_t at = r.out.rfind("\n=");
    if (r.exit_code != 0 || at == std::string::npos ||
        std::sscanf(r.out.c_str() + at + 2, "%d %ld", &saw.result, &saw.pts) != 2)
        ADD_FAILURE() << "the door's search did not finish: " << r.out;
    return saw;
}

// The points KELMOD shows for the typed name, or -1 when it finds no line.
long kelmod_search(const kel::test::ScratchDir& dir, const std::string& typed,
                   const std::string& shown) {
    kel::test::ChildResult r = kel::test::run_with_input(typed + "\n", [&dir] {
        if (::chdir(dir.root().c_str()) != 0) return 99;
        dir.boot();
        char name[] = "kelmod";
        char* argv[] = {name, nullptr};
        return kelmod_main(1, argv);
    });
    const std::string has = shown + " currently has ";
    std::size_t at = r.out.find(has);
    if (at == std::string::npos) return -1;
    return std::strtol(r.out.c_str() + at + has.size(), nullptr, 10);
}

// Every program that reads the ledger takes a line for a caller's line by one rule: the
// doors' search finds a line exactly when KELMOD can change it, with the same points, and both
// go on to the next line from the same place (or both stop where a Ctrl-Z ends the text).
TEST(LedgerLine, TheDoorsAndKelmodTakeTheSameLinesForCallersLines) {
    const std::string good = line("Zed Case", 12, 30, 350, 420);
    const std::string unended = good.substr(0, 68);
    std::string with_nul_name = good;
    with_nul_name[3] = '\0';
    struct Case {
        const char* what;
        std::string line; // between a whole first and a whole last line
        bool valid;       // a caller's line, with its 30 points
        bool rest_seen;   // the last line is still read
    } cases[] = {
        {"a whole line", good, true, true},
        {"a sign before a number", changed(good, 46, "   +30"), true, true},
        {"numbers that fill their columns", changed(good, 40, "123456    30"), true, true},
        {"a tab between numbers", changed(good, 46, "\t"), true, true},
        {"blanks before the name", line("  Zed Case", 12, 30, 350, 420), true, true},
        {"short and not in columns", "Zed Case  12 30 350 420\r\n", false, true},
        {"a line end of LF alone", unended + "\n", false, true},
        {"a blank too many", unended + " \r\n", false, true},
        {"a letter among the numbers", changed(good, 50, "x0"), false, true},
        {"a number beyond 32 bits", good.substr(0, 40) + "    12    30  350 2147483648\r\n", false,
         true},
        {"a NUL in the name field", with_nul_name, false, true},
        {"a NUL among the numbers", changed(good, 50, std::string(1, '\0')), false, true},
        {"a CR among the numbers", changed(good, 45, "\r"), false, true},
        {"a Ctrl-Z among the numbers", changed(good, 50, "\x1a"), false, false},
        {"a Ctrl-Z past the 71st byte of a long line",
         unended + std::string(10, ' ') + "\x1a" + std::string(20, ' ') + "\r\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kel::test::ScratchDir dir;
        dir.write("callers.pts",
                  line("Ann Able", 1, 10, 2, 3) + c.line + line("Last Line", 4, 77, 5, 6));
        DoorSaw door = door_search(dir, "Zed Case");
        long kelmod = kelmod_search(dir, "zed case", "ZED CASE");
        EXPECT_EQ(door.result == LEDGER_FOUND, c.valid) << "door result " << door.result;
        EXPECT_EQ(kelmod >= 0, c.valid);
        if (c.valid) {
            EXPECT_EQ(door.pts, 30);
            EXPECT_EQ(kelmod, 30);
        }
        DoorSaw last = door_search(dir, "Last Line");
        EXPECT_EQ(last.result == LEDGER_FOUND, c.rest_seen) << "door result " << last.result;
        EXPECT_EQ(kelmod_search(dir, "last line", "LAST LINE"), c.rest_seen ? 77 : -1);
    }
}

} // namespace
