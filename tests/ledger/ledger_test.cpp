#include "ledger/ledger.h"

#include "controller/points_rules.h"
#include "kit/bbsdata/share_io.h"
#include "platform/dos.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "tests/ledger/ledger_board.h"
#include "tests/support/child_process.h"
#include "tests/support/ledger_lines.h"
#include "tests/support/lock_pause.h"
#include "tests/support/scratch_board.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using kel::test::counters;
using kel::test::kLedger;
using kel::test::LedgerBoard;
using kel::test::line;

points record(const char* name, std::int32_t posts, std::int32_t pts, std::int32_t up,
              std::int32_t down) {
    points p{};
    std::strncpy(p.Name, name, sizeof p.Name - 1);
    p.LastPostNumber = posts;
    p.PtsAvailable = pts;
    p.LastUploadNumber = up;
    p.LastDownloadNumber = down;
    return p;
}

void expect_record(const points& p, const char* name, std::int32_t posts, std::int32_t pts,
                   std::int32_t up, std::int32_t down) {
    EXPECT_STREQ(p.Name, name);
    EXPECT_EQ(p.LastPostNumber, posts);
    EXPECT_EQ(p.PtsAvailable, pts);
    EXPECT_EQ(p.LastUploadNumber, up);
    EXPECT_EQ(p.LastDownloadNumber, down);
}

TEST(Ledger, MissingLedgerIsCreatedAndANewCallerGetsOneLine) {
    LedgerBoard board;
    pc::FILE* pts = LedgerOpen(kLedger);
    ASSERT_NE(pts, nullptr);
    EXPECT_TRUE(board.exists("callers.pts"));
    points p{};
    EXPECT_EQ(LedgerSearch(pts, "John Smith", &p), LEDGER_NOT_FOUND);
    expect_record(p, "John Smith", 0, 0, 0, 0);
    p = record("John Smith", 12, 50, 300, 400);
    ASSERT_EQ(LedgerAppend(pts, &p), 1);
    EXPECT_EQ(pc::ftell(pts), 70);
    // A paid door right after: the numbers follow at once.
    p.PtsAvailable = 40;
    ASSERT_EQ(LedgerRewriteNumbers(pts, &p), 1);
    pc::fclose(pts);
    EXPECT_EQ(board.get(), line("John Smith", 12, 40, 300, 400));
    EXPECT_EQ(board.get().size(), 70u);
}

TEST(Ledger, SearchFindsTheCallerAndStandsAfterTheLine) {
    LedgerBoard board;
    board.put(line("Ann Lee", 1, 2, 3, 4) + line("JOHN SMITH", 5, 6, 7, 8) +
              line("John Smith", 9, 10, 11, 12) + "   Mary Ann" + std::string(29, ' ') +
              "    13    14      15      16\r\n" +
              line(std::string(40, 'W').c_str(), 999999, 99999, 9999999, 9999999) +
              line("Neg Ative", -99999, -7, -999999, -1));
    pc::FILE* pts = LedgerOpen(kLedger);
    ASSERT_NE(pts, nullptr);
    struct Case {
        std::string wanted;
        int result;
        long after;
        points want;
    };
    const Case cases[] = {
        {"John Smith", LEDGER_FOUND, 3 * 70, record("John Smith", 9, 10, 11, 12)},
        {"JOHN SMITH", LEDGER_FOUND, 2 * 70, record("JOHN SMITH", 5, 6, 7, 8)}, // case counts
        {"Mary Ann", LEDGER_FOUND, 4 * 70, record("Mary Ann", 13, 14, 15, 16)}, // hand blanks
        {std::string(40, 'W'), LEDGER_FOUND, 5 * 70,
         record(std::string(40, 'W').c_str(), 999999, 99999, 9999999, 9999999)},
        {"Neg Ative", LEDGER_FOUND, 6 * 70, record("Neg Ative", -99999, -7, -999999, -1)},
        {"  Ann Lee  ", LEDGER_FOUND, 70, record("Ann Lee", 1, 2, 3, 4)}, // wanted is stripped
        {"john smith", LEDGER_NOT_FOUND, 6 * 70, record("john smith", 0, 0, 0, 0)},
        {"Ann", LEDGER_NOT_FOUND, 6 * 70, record("Ann", 0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        pc::fseek(pts, 0, SEEK_SET);
        points p = record("junk", 1, 1, 1, 1);
        EXPECT_EQ(LedgerSearch(pts, c.wanted.c_str(), &p), c.result) << c.wanted;
        EXPECT_EQ(pc::ftell(pts), c.after) << c.wanted;
        expect_record(p, c.want.Name, c.want.LastPostNumber, c.want.PtsAvailable,
                      c.want.LastUploadNumber, c.want.LastDownloadNumber);
    }
}

TEST(Ledger, AFortyCharacterNameFillsColumnsOneToFortyAndIsFoundAgain) {
    LedgerBoard board;
    std::string name(40, 'A');
    name[0] = 'Z';
    pc::FILE* pts = LedgerOpen(kLedger);
    points p = record(name.c_str(), 123456, 5, 6, 7);
    ASSERT_EQ(LedgerAppend(pts, &p), 1);
    pc::fclose(pts);
    EXPECT_EQ(board.get(), name + "123456     5       6       7\r\n");
    pts = LedgerOpen(kLedger);
    points q{};
    EXPECT_EQ(LedgerSearch(pts, name.c_str(), &q), LEDGER_FOUND);
    expect_record(q, name.c_str(), 123456, 5, 6, 7);
}

TEST(Ledger, NegativePointsAreWrittenInTheirColumnAndReadBack) {
    LedgerBoard board;
    pc::FILE* pts = LedgerOpen(kLedger);
    points p = record("Debtor", 1, -7, 2, 3);
    ASSERT_EQ(LedgerAppend(pts, &p), 1);
    pc::fclose(pts);
    EXPECT_EQ(board.get().substr(46, 6), "    -7");
    pts = LedgerOpen(kLedger);
    points q{};
    ASSERT_EQ(LedgerSearch(pts, "Debtor", &q), LEDGER_FOUND);
    EXPECT_EQ(q.PtsAvailable, -7);
}

TEST(Ledger, WithTwoLinesOfOneNameOnlyTheFirstIsReadAndRewritten) {
    LedgerBoard board;
    std::string second = line("Twin", 3, 3, 3, 3);
    board.put(line("Twin", 1, 1, 1, 1) + line("Other", 2, 2, 2, 2) + second);
    pc::FILE* pts = LedgerOpen(kLedger);
    points p{};
    ASSERT_EQ(LedgerSearch(pts, "Twin", &p), LEDGER_FOUND);
    expect_record(p, "Twin", 1, 1, 1, 1);
    p.PtsAvailable = 77;
    ASSERT_EQ(LedgerRewriteNumbers(pts, &p), 1);
    pc::fclose(pts);
    EXPECT_EQ(board.get(), line("Twin", 1, 77, 1, 1) + line("Other", 2, 2, 2, 2) + second);
}

TEST(Ledger, RewritesOfTheLastLineKeepTheFileLength) {
    LedgerBoard board;
    board.put(line("First", 1, 1, 1, 1) + line("Last One", 2, 2, 2, 2));
    pc::FILE* pts = LedgerOpen(kLedger);
    points p{};
    ASSERT_EQ(LedgerSearch(pts, "Last One", &p), LEDGER_FOUND);
    p = record("Last One", 100, -50, 1000, 2000);
    ASSERT_EQ(LedgerRewriteNumbers(pts, &p), 1);
    EXPECT_EQ(pc::ftell(pts), 140);
    EXPECT_EQ(board.get(), line("First", 1, 1, 1, 1) + line("Last One", 100, -50, 1000, 2000));
    p.PtsAvailable = 9;
    ASSERT_EQ(LedgerRewriteLine(pts, &p), 1);
    pc::fclose(pts);
    EXPECT_EQ(board.get(), line("First", 1, 1, 1, 1) + line("Last One", 100, 9, 1000, 2000));
}

TEST(Ledger, LineRewriteReplacesTheWholeLineInPlace) {
    LedgerBoard board;
    board.put(line("Ann", 1, 1, 1, 1) + line("Bob", 2, 2, 2, 2) + line("Cy", 3, 3, 3, 3));
    pc::FILE* pts = LedgerOpen(kLedger);
    points p{};
    ASSERT_EQ(LedgerSearch(pts, "Bob", &p), LEDGER_FOUND);
    p = record("Bob", 20, 30, 40, 50);
    ASSERT_EQ(LedgerRewriteLine(pts, &p), 1);
    pc::fclose(pts);
    EXPECT_EQ(board.get(),
              line("Ann", 1, 1, 1, 1) + line("Bob", 20, 30, 40, 50) + line("Cy", 3, 3, 3, 3));
}

// Points are held to their column; a counter wider than its column keeps its remainder after
// whole spans of the column (so that the next settlement counts only what happened since).
TEST(Ledger, ValuesTooWideForTheirColumnsAreFittedOnEveryWritePath) {
    struct Case {
        points in;
        points want;
    };
    const Case cases[] = {
        {record("Big", 1000000, 100000, 10000000, 2147483647), record("Big", 0, 99999, 0, 7483647)},
        {record("Small", -100000, -10000, -1000000, -2147483647 - 1),
         record("Small", 900000, -9999, 9000000, 2516352)},
        {record("Wide", 1234567, 5, 12000000, 12000001),
         record("Wide", 234567, 5, 2000000, 2000001)},
        {record("Fits", 999999, -9999, -999999, 9999999),
         record("Fits", 999999, -9999, -999999, 9999999)},
    };
    enum Path { append, numbers, whole };
    for (Path path : {append, numbers, whole}) {
        for (const Case& c : cases) {
            LedgerBoard board;
            if (path != append) board.put(line(c.in.Name, 0, 0, 0, 0));
            pc::FILE* pts = LedgerOpen(kLedger);
            points p{};
            LedgerSearch(pts, c.in.Name, &p);
            p = c.in;
            int done = path == append    ? LedgerAppend(pts, &p)
                       : path == numbers ? LedgerRewriteNumbers(pts, &p)
                                         : LedgerRewriteLine(pts, &p);
            ASSERT_EQ(done, 1);
            // The record holds what the line holds.
            expect_record(p, c.want.Name, c.want.LastPostNumber, c.want.PtsAvailable,
                          c.want.LastUploadNumber, c.want.LastDownloadNumber);
            pc::fclose(pts);
            EXPECT_EQ(board.get(), line(c.want.Name, c.want.LastPostNumber, c.want.PtsAvailable,
                                        c.want.LastUploadNumber, c.want.LastDownloadNumber));
            pts = LedgerOpen(kLedger);
            points q{};
            ASSERT_EQ(LedgerSearch(pts, c.in.Name, &q), LEDGER_FOUND);
            expect_record(q, c.want.Name, c.want.LastPostNumber, c.want.PtsAvailable,
                          c.want.LastUploadNumber, c.want.LastDownloadNumber);
            pc::fclose(pts);
        }
    }
}

// One paid door run as Kelvane makes it: the search, the settlement (or a new caller's
// line), the points shown, then the payment made from the line as it then stands.
struct PaidRun {
    std::int32_t shown;
    points after;
};

void pay_ten(points* l, void* user) {
    SettleKnownCaller(*l, *static_cast<const USERSDATA*>(user));
    ClampPoints(*l);
    DeductPrice(*l, 10);
}

PaidRun paid_run(const char* name, USERSDATA user) {
    pc::FILE* pts = LedgerOpen(kLedger);
    points p{};
    PaidRun run{-1, {}};
    int found = LedgerSearch(pts, name, &p);
    if (found == LEDGER_FOUND) {
        SettleKnownCaller(p, user);
    } else if (found == LEDGER_NOT_FOUND) {
        StartNewCaller(p, name, user);
        if (LedgerAppend(pts, &p) != 1) found = -99;
    }
    if (found == LEDGER_FOUND || found == LEDGER_NOT_FOUND) {
        ClampPoints(p);
        run.shown = p.PtsAvailable;
        if (LedgerUpdateNumbers(pts, &p, pay_ten, &user) == 1) run.after = p;
    }
    pc::fclose(pts);
    return run;
}

// A board counter wider than its ledger column is settled once: every later run pays from
// what it shows, and nothing is awarded or charged again.
TEST(Ledger, CountersWiderThanTheirColumnsSettleOnceAndStayPut) {
    InitPts = 50;
    MessFactor = 2;
    ULFactor = 10;
    DLFactor = 1;
    setpts = 'N';
    struct Case {
        const char* what;
        std::string before;    // the ledger before the first run
        USERSDATA runs[3];     // the caller's counters at each run
        std::int32_t shown[3]; // the points shown at each run
    };
    const Case cases[] = {
        {"12,000,000 KB uploaded, a new caller",
         "",
         {counters(0, 12000000, 0), counters(0, 12000000, 0), counters(0, 12000000, 0)},
         {50, 40, 30}},
        {"12,000,000 KB downloaded, a new caller",
         "",
         {counters(0, 0, 12000000), counters(0, 0, 12000000), counters(0, 0, 12000000)},
         {50, 40, 30}},
        {"1,500,000 messages, a new caller",
         "",
         {counters(1500000, 0, 0), counters(1500000, 0, 0), counters(1500001, 0, 0)},
         {50, 40, 32}},
        {"uploads that pass the column's width between runs",
         line("Wide Caller", 0, 100, 9990000, 0),
         {counters(0, 10000500, 0), counters(0, 10000500, 0), counters(0, 10000700, 0)},
         {1150, 1140, 1150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LedgerBoard board;
        board.put(c.before);
        for (int i = 0; i < 3; ++i) {
            PaidRun run = paid_run("Wide Caller", c.runs[i]);
            EXPECT_EQ(run.shown, c.shown[i]) << "run " << i + 1;
            EXPECT_EQ(run.after.PtsAvailable, c.shown[i] - 10) << "run " << i + 1;
        }
        std::string ledger = board.get();
        EXPECT_EQ(ledger.size(), std::size_t(LEDGER_LINE_BYTES));
    }
}

// Kelsub's access run settles the same way and writes the whole line back: its minutes stay
// put on a second and a third run.
TEST(Ledger, WideCountersSettledByWholeLineRewritesStayPut) {
    InitPts = 45;
    MessFactor = 2;
    ULFactor = 3;
    DLFactor = 1;
    LedgerBoard board;
    const USERSDATA user = counters(1500000, 12000000, 12000000);
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        pc::FILE* pts = LedgerOpen(kLedger);
        points p{};
        int found = LedgerSearch(pts, "Kelsub Caller", &p);
        if (found == LEDGER_FOUND) {
            SettleKnownCaller(p, user);
            EXPECT_EQ(LedgerRewriteLine(pts, &p), 1);
        } else {
            ASSERT_EQ(found, LEDGER_NOT_FOUND);
            p.PtsAvailable = InitPts;
            p.LastPostNumber = user.NumberOfMessagesPosted;
            p.LastUploadNumber = user.NumberOfKBytesUploaded;
            p.LastDownloadNumber = user.NumberOfKBytesDownloaded;
            EXPECT_EQ(LedgerAppend(pts, &p), 1);
        }
        EXPECT_EQ(p.PtsAvailable, 45);
        pc::fclose(pts);
    }
    EXPECT_EQ(board.get(), line("Kelsub Caller", 500000, 45, 2000000, 2000000));
}

TEST(Ledger, LongNamesAreKeptUnderTheirFirstFortyCharactersAndFoundAgain) {
    LedgerBoard board;
    std::string longname = "Bartholomew Fitzgerald-Montgomery Worthington III"; // 49
    pc::FILE* pts = LedgerOpen(kLedger);
    points p{};
    ASSERT_EQ(LedgerSearch(pts, longname.c_str(), &p), LEDGER_NOT_FOUND);
    p = record("", 1, 2, 3, 4);
    std::strcpy(p.Name, longname.substr(0, 40).c_str());
    ASSERT_EQ(LedgerAppend(pts, &p), 1);
    // A cut that ends in a blank loses the blank too.
    std::string cut_at_blank = std::string(39, 'x') + " tail";
    points b = record(cut_at_blank.substr(0, 40).c_str(), 5, 6, 7, 8);
    ASSERT_EQ(LedgerAppend(pts, &b), 1);
    EXPECT_STREQ(b.Name, std::string(39, 'x').c_str());
    pc::fclose(pts);
    EXPECT_EQ(board.get(), line(longname.substr(0, 40).c_str(), 1, 2, 3, 4) +
                               line(std::string(39, 'x').c_str(), 5, 6, 7, 8));
    pts = LedgerOpen(kLedger);
    points q{};
    EXPECT_EQ(LedgerSearch(pts, longname.c_str(), &q), LEDGER_FOUND);
    EXPECT_EQ(q.PtsAvailable, 2);
    pc::fseek(pts, 0, SEEK_SET);
    EXPECT_EQ(LedgerSearch(pts, cut_at_blank.c_str(), &q), LEDGER_FOUND);
    EXPECT_EQ(q.PtsAvailable, 6);
}

TEST(Ledger, NamesNoLineCanCarryAreRefusedAndNothingIsWritten) {
    const char* names[] = {"", "     ", "Line\nBreak", "Carriage\rReturn", "End\x1aMark"};
    for (const char* name : names) {
        LedgerBoard board;
        std::string before = line("Keep Me", 1, 2, 3, 4);
        board.put(before);
        pc::FILE* pts = LedgerOpen(kLedger);
        points p = record("untouched", 9, 9, 9, 9);
        EXPECT_EQ(LedgerSearch(pts, name, &p), LEDGER_BAD_NAME);
        EXPECT_STREQ(p.Name, "untouched");
        std::strcpy(p.Name, name);
        EXPECT_EQ(LedgerAppend(pts, &p), 0);
        pc::fclose(pts);
        EXPECT_EQ(board.get(), before);
    }
}

// Damaged lines around a good caller: the search steps over them, a rewrite lands only on the
// caller's own line, and nothing else changes.
TEST(Ledger, DamagedLinesNeitherMatchNorGetOverwritten) {
    struct Case {
        const char* what;
        std::string damaged;
        const char* damaged_name; // the name it appears to carry
        int search;               // what a search for that name answers
    };
    const Case cases[] = {
        // A short line of the name and numbers out of their columns (a hand edit): taking
        // the caller for new would lose the balance.
        {"short", "Shorty     1  2\r\n", "Shorty", LEDGER_DAMAGED},
        {"short, not in columns", "JOHN DOE  12 30 350 420\r\n", "JOHN DOE", LEDGER_DAMAGED},
        {"the name alone", "Just Name\r\n", "Just Name", LEDGER_DAMAGED},
        {"another name that begins with it", "Shorty Two  1  2\r\n", "Shorty", LEDGER_NOT_FOUND},
        {"the name run into a number", "Shorty2  1  2\r\n", "Shorty", LEDGER_NOT_FOUND},
        {"blank", "\r\n", "", LEDGER_NOT_FOUND},
        {"blanks only", std::string(68, ' ') + "\r\n", "", LEDGER_NOT_FOUND},
        {"not numeric",
         std::string("Letters") + std::string(33, ' ') + std::string(28, 'x') + "\r\n", "Letters",
         LEDGER_DAMAGED},
        {"three numbers",
         std::string("Three") + std::string(35, ' ') + "     1     2       3        \r\n", "Three",
         LEDGER_DAMAGED},
        {"line feed only", line("Unix Edit", 1, 2, 3, 4).substr(0, 68) + "\n", "Unix Edit",
         LEDGER_DAMAGED},
        {"overlong", line("Long Line", 1, 2, 3, 4).substr(0, 68) + "   99\r\n", "Long Line",
         LEDGER_DAMAGED},
        // Zero bytes (a crash's unwritten block) hide nothing of the line end from the reader,
        // so the next line is still read as a line of its own.
        {"zero bytes in the name field", "Zed" + std::string(10, '\0') + "\r\n", "Zed",
         LEDGER_DAMAGED},
        {"zero bytes in the numbers",
         "Nils" + std::string(36, ' ') + std::string(28, '\0') + "\r\n", "Nils", LEDGER_DAMAGED},
    };
    for (const Case& c : cases) {
        LedgerBoard board;
        std::string head = line("Ann", 1, 1, 1, 1) + c.damaged;
        std::string tail = line("Cy", 3, 3, 3, 3);
        board.put(head + line("Bob", 2, 2, 2, 2) + tail);
        pc::FILE* pts = LedgerOpen(kLedger);
        points p{};
        ASSERT_EQ(LedgerSearch(pts, "Bob", &p), LEDGER_FOUND) << c.what;
        expect_record(p, "Bob", 2, 2, 2, 2);
        p.PtsAvailable = 55;
        ASSERT_EQ(LedgerRewriteNumbers(pts, &p), 1) << c.what;
        EXPECT_EQ(board.get(), head + line("Bob", 2, 55, 2, 2) + tail) << c.what;

        pc::fseek(pts, 0, SEEK_SET);
        points d{};
        if (c.damaged_name[0]) {
            // A damaged line under the name is never taken for the caller's, nor the caller
            // for new; no rewrite may land on it or on the last line.
            EXPECT_EQ(LedgerSearch(pts, c.damaged_name, &d), c.search) << c.what;
            d = record(c.damaged_name, 7, 7, 7, 7);
            EXPECT_EQ(LedgerRewriteNumbers(pts, &d), 0) << c.what;
            EXPECT_EQ(LedgerRewriteLine(pts, &d), 0) << c.what;
        }
        pc::fclose(pts);
        EXPECT_EQ(board.get(), head + line("Bob", 2, 55, 2, 2) + tail) << c.what;
    }
}

TEST(Ledger, RewriteRefusesWhenTheLineBeforeTheStreamIsNotTheCallers) {
    LedgerBoard board;
    std::string before = line("Ann", 1, 1, 1, 1) + line("Bob", 2, 2, 2, 2);
    board.put(before);
    pc::FILE* pts = LedgerOpen(kLedger);
    points p{};
    // Not found: the stream stands after Bob's line, which must not take Zed's numbers.
    ASSERT_EQ(LedgerSearch(pts, "Zed", &p), LEDGER_NOT_FOUND);
    p.PtsAvailable = 99;
    EXPECT_EQ(LedgerRewriteNumbers(pts, &p), 0);
    EXPECT_EQ(LedgerRewriteLine(pts, &p), 0);
    // Nor at a place that is not a line end.
    pc::fseek(pts, 75, SEEK_SET);
    points a = record("Ann", 5, 5, 5, 5);
    EXPECT_EQ(LedgerRewriteNumbers(pts, &a), 0);
    pc::fclose(pts);
    EXPECT_EQ(board.get(), before);
}

TEST(Ledger, AppendLandsAtTheTrueEndAfterAnotherNodesAppend) {
    LedgerBoard board;
    board.put(line("Ann", 1, 1, 1, 1));
    pc::FILE* pts = LedgerOpen(kLedger);
    points p{};
    ASSERT_EQ(LedgerSearch(pts, "Bob", &p), LEDGER_NOT_FOUND);
    // Meanwhile another node adds its caller.
    board.put(line("Ann", 1, 1, 1, 1) + line("Other Node", 2, 2, 2, 2));
    p = record("Bob", 3, 3, 3, 3);
    ASSERT_EQ(LedgerAppend(pts, &p), 1);
    EXPECT_EQ(pc::ftell(pts), 210);
    p.PtsAvailable = 1;
    ASSERT_EQ(LedgerRewriteNumbers(pts, &p), 1);
    pc::fclose(pts);
    EXPECT_EQ(board.get(),
              line("Ann", 1, 1, 1, 1) + line("Other Node", 2, 2, 2, 2) + line("Bob", 3, 1, 3, 3));
}

TEST(Ledger, AnExistingLedgerThatCannotBeOpenedGivesNullAndIsKept) {
    LedgerBoard board;
    std::string before = line("Ann", 1, 1, 1, 1);
    board.put(before);
    pc::FILE* holder = pc::_fsopen(kLedger, "r+", pc::SH_DENYRW); // another program has it
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(LedgerOpen(kLedger), nullptr);
    EXPECT_EQ(board.clock().monotonic_us() / 1000, 60 * 1000);
    pc::fclose(holder);
    EXPECT_EQ(board.get(), before);
}

TEST(Ledger, WithShareTheNumberRewriteWaitsForTheLockAndGivesUpWritingNothing) {
    LedgerBoard board;
    std::string before = line("Ann", 1, 1, 1, 1);
    board.put(before);
    ASSERT_EQ(TBCheckForShareExe(), 1);
    pc::FILE* pts = LedgerOpen(kLedger);
    points p{};
    ASSERT_EQ(LedgerSearch(pts, "Ann", &p), LEDGER_FOUND);
    pc::FILE* holder = pc::_fsopen(kLedger, "r+", pc::SH_DENYNO);
    ASSERT_EQ(pc::lock(pc::fileno(holder), 0, 70), 0);
    p.PtsAvailable = 99;
    EXPECT_EQ(LedgerRewriteNumbers(pts, &p), 0);
    EXPECT_EQ(pc::ftell(pts), 70);
    // And a search that cannot read a line says so instead of calling the caller new.
    pc::fseek(pts, 0, SEEK_SET);
    EXPECT_EQ(LedgerSearch(pts, "Ann", &p), LEDGER_UNREADABLE);
    pc::unlock(pc::fileno(holder), 0, 70);
    EXPECT_EQ(board.get(), before);
    pc::fseek(pts, 0, SEEK_SET);
    ASSERT_EQ(LedgerSearch(pts, "Ann", &p), LEDGER_FOUND);
    p.PtsAvailable = 99;
    EXPECT_EQ(LedgerRewriteNumbers(pts, &p), 1);
    pc::fclose(pts);
    EXPECT_EQ(board.get(), line("Ann", 1, 99, 1, 1));
}

// Two nodes settle one caller at once: each searched before the other wrote. Each update is
// made from the line as it stands at its write, so neither node's change is lost; and an update
// with the lock held elsewhere past the budget writes nothing.
TEST(Ledger, UpdatesOfOneCallerFromTwoNodesBothCount) {
    LedgerBoard board;
    board.put(line("Ann", 1, 100, 1, 1) + line("Bob", 2, 50, 2, 2));
    ASSERT_EQ(TBCheckForShareExe(), 1);
    pc::FILE* node1 = LedgerOpen(kLedger);
    pc::FILE* node2 = pc::_fsopen(kLedger, "r+", pc::SH_DENYNO);
    points p1{}, p2{};
    ASSERT_EQ(LedgerSearch(node1, "Ann", &p1), LEDGER_FOUND);
    ASSERT_EQ(LedgerSearch(node2, "Ann", &p2), LEDGER_FOUND);
    auto pay = [](points* l, void* price) {
        l->PtsAvailable -= *static_cast<int*>(price);
        l->LastPostNumber += 1;
    };
    int three = 3, ten = 10;
    EXPECT_EQ(LedgerUpdateNumbers(node2, &p2, pay, &ten), 1);
    expect_record(p2, "Ann", 2, 90, 1, 1);
    EXPECT_EQ(LedgerUpdateNumbers(node1, &p1, pay, &three), 1);
    expect_record(p1, "Ann", 3, 87, 1, 1);
    EXPECT_EQ(board.get(), line("Ann", 3, 87, 1, 1) + line("Bob", 2, 50, 2, 2));

    ASSERT_EQ(pc::lock(pc::fileno(node2), 0, 70), 0);
    EXPECT_EQ(LedgerUpdateNumbers(node1, &p1, pay, &three), 0);
    pc::unlock(pc::fileno(node2), 0, 70);
    EXPECT_EQ(board.get(), line("Ann", 3, 87, 1, 1) + line("Bob", 2, 50, 2, 2));
    // A stream that does not stand after the caller's line writes nothing either.
    pc::fseek(node1, 0, SEEK_END);
    EXPECT_EQ(LedgerUpdateNumbers(node1, &p1, pay, &three), 0);
    pc::fclose(node1);
    pc::fclose(node2);
    EXPECT_EQ(board.get(), line("Ann", 3, 87, 1, 1) + line("Bob", 2, 50, 2, 2));
}

// The line of the caller with this name, from the start of the ledger.
int find(pc::FILE* pts, const char* name, points* p) {
    pc::fseek(pts, 0, SEEK_SET);
    return LedgerSearch(pts, name, p);
}

// An append whose write is cut short, here by a file size limit 30 bytes past the ledger's
// end (a full disk does the same), leaves the ledger as it was: no piece of a line that the
// next caller's line would be glued onto.
TEST(Ledger, AnAppendCutShortLeavesTheLedgerAsItWas) {
    const std::string ann = line("Ann", 1, 1, 1, 1), bob = line("Bob", 2, 2, 2, 2);
    struct Case {
        const char* what;
        std::string before;
    } cases[] = {
        {"whole lines", ann + bob},
        {"a closing Ctrl-Z", ann + bob + "\x1a"},
        {"a last line without its line end", ann + bob.substr(0, 68)},
    };
    for (const Case& c : cases) {
        LedgerBoard board;
        board.put(c.before);
        rlim_t limit = rlim_t(c.before.size() + 30);
        kel::test::ChildResult r = kel::test::run_with_input("", [limit] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit fsize{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0) return 10;
            pc::FILE* pts = LedgerOpen(kLedger);
            points p{};
            if (!pts || LedgerSearch(pts, "Cy", &p) != LEDGER_NOT_FOUND) return 11;
            p = record("Cy", 3, 3, 3, 3);
            return LedgerAppend(pts, &p) == 0 ? 0 : 12;
        });
        EXPECT_EQ(r.exit_code, 0) << c.what;
        EXPECT_EQ(board.get(), c.before) << c.what;

        // With room again the caller is added, and everyone is found.
        pc::FILE* pts = LedgerOpen(kLedger);
        points p{};
        ASSERT_EQ(LedgerSearch(pts, "Cy", &p), LEDGER_NOT_FOUND) << c.what;
        p = record("Cy", 3, 3, 3, 3);
        ASSERT_EQ(LedgerAppend(pts, &p), 1) << c.what;
        EXPECT_EQ(find(pts, "Ann", &p), LEDGER_FOUND) << c.what;
        EXPECT_EQ(find(pts, "Cy", &p), LEDGER_FOUND) << c.what;
        pc::fclose(pts);
    }
}

// A file size limit (or a full disk) anywhere inside the caller's line, the ledger's last:
// a rewrite in place lands whole or puts the old bytes back, and says which; nothing is torn.
TEST(Ledger, ARewriteCutShortByAFileSizeLimitLandsWholeOrLeavesTheLineAsItWas) {
    const std::string ann = line("Ann", 1, 1, 1, 1);
    const std::string before = ann + line("Bob", 2, 20000, 2, 2);
    enum Path { update, numbers, whole };
    const std::string after[] = {ann + line("Bob", 2, 19997, 2, 2), ann + line("Bob", 3, 55, 4, 5),
                                 ann + line("Bob", 6, 7, 8, 9)};
    for (Path path : {update, numbers, whole}) {
        for (long short_by : {1L, 2L, 3L, 20L, 29L, 30L, 31L, 69L, 70L, -1L}) {
            SCOPED_TRACE(
                "path " + std::to_string(path) + ", limit " +
                (short_by < 0 ? std::string("0") : "length - " + std::to_string(short_by)));
            LedgerBoard board;
            board.put(before);
            rlim_t limit = short_by < 0 ? 0 : rlim_t(long(before.size()) - short_by);
            kel::test::ChildResult r = kel::test::run_with_input("", [limit, path] {
                std::signal(SIGXFSZ, SIG_IGN);
                rlimit fsize{limit, limit};
                if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0) return 10;
                pc::FILE* pts = LedgerOpen(kLedger);
                points p{};
                if (!pts || LedgerSearch(pts, "Bob", &p) != LEDGER_FOUND) return 11;
                auto pay = [](points* l, void*) { l->PtsAvailable -= 3; };
                int done = 0;
                if (path == update) {
                    done = LedgerUpdateNumbers(pts, &p, pay, nullptr);
                } else if (path == numbers) {
                    p = record("Bob", 3, 55, 4, 5);
                    done = LedgerRewriteNumbers(pts, &p);
                } else {
                    p = record("Bob", 6, 7, 8, 9);
                    done = LedgerRewriteLine(pts, &p);
                }
                // The stream stands after the line either way, for a next write.
                if (pc::ftell(pts) != 140) return 12;
                return done == 1 ? 1 : 0;
            });
            ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code;
            EXPECT_EQ(board.get(), r.exit_code == 1 ? after[path] : before);
            // Short of the line end only, the numbers fit: the write lands. With the limit
            // inside the points, or at 0, it cannot, and the old line stays.
            if (short_by >= 0 && short_by <= 2) {
                EXPECT_EQ(r.exit_code, 1);
            }
            if (short_by == 20 || short_by < 0) {
                EXPECT_EQ(r.exit_code, 0);
            }
        }
    }
}

// What a line append makes of a ledger that does not end in a whole line: a closing Ctrl-Z
// mark (as DOS editors leave it) goes, since text readers stop at it; a last line without its
// CR LF gets one, so the new line starts a line of its own. Every caller is found afterwards.
TEST(Ledger, AnAppendAfterAClosingCtrlZOrAnUnendedLastLineKeepsEveryCallerFindable) {
    const std::string ann = line("Ann", 1, 1, 1, 1), bob = line("Bob", 2, 2, 2, 2);
    const std::string cy = line("Cy", 3, 9, 3, 3);
    const std::string piece = line("Zed", 4, 4, 4, 4).substr(0, 30); // a write cut short once
    struct Case {
        const char* what;
        std::string before, after;
        bool bob_found;
    } cases[] = {
        {"a closing Ctrl-Z", ann + bob + "\x1a", ann + bob + cy, true},
        {"Ctrl-Z marks", ann + bob + "\x1a\x1a", ann + bob + cy, true},
        {"no line end", ann + bob.substr(0, 68), ann + bob + cy, true},
        {"a CR alone", ann + bob.substr(0, 69), ann + bob + cy, true},
        {"no line end and a Ctrl-Z", ann + bob.substr(0, 68) + "\x1a", ann + bob + cy, true},
        {"a piece of a line", ann + bob + piece, ann + bob + piece + "\r\n" + cy, true},
        {"a Ctrl-Z alone", "\x1a", cy, false},
    };
    for (const Case& c : cases) {
        LedgerBoard board;
        board.put(c.before);
        pc::FILE* pts = LedgerOpen(kLedger);
        points p{};
        ASSERT_EQ(LedgerSearch(pts, "Cy", &p), LEDGER_NOT_FOUND) << c.what;
        p = record("Cy", 3, 3, 3, 3);
        ASSERT_EQ(LedgerAppend(pts, &p), 1) << c.what;
        p.PtsAvailable = 9; // the door was paid for
        ASSERT_EQ(LedgerRewriteNumbers(pts, &p), 1) << c.what;
        EXPECT_EQ(board.get(), c.after) << c.what;
        if (c.bob_found) {
            EXPECT_EQ(find(pts, "Ann", &p), LEDGER_FOUND) << c.what;
            EXPECT_EQ(find(pts, "Bob", &p), LEDGER_FOUND) << c.what;
        }
        ASSERT_EQ(find(pts, "Cy", &p), LEDGER_FOUND) << c.what;
        EXPECT_EQ(p.PtsAvailable, 9) << c.what;
        pc::fclose(pts);
    }
}

// A Ctrl-Z in the middle ends the text for every reader: a caller not found before it may
// stand after it, and a line appended would never be read, so the caller is neither taken
// for new nor added, and the ledger stays as it is. A caller before the mark is still found.
TEST(Ledger, LinesHiddenAfterACtrlZAreNeverAddedTo) {
    const std::string ann = line("Ann", 1, 1, 1, 1), bob = line("Bob", 2, 2, 2, 2);
    const std::string ledger = ann + "\x1a" + bob + "\x1a";
    LedgerBoard board;
    board.put(ledger);
    pc::FILE* pts = LedgerOpen(kLedger);
    points p{};
    EXPECT_EQ(LedgerSearch(pts, "Bob", &p), LEDGER_HIDDEN);
    pc::fseek(pts, 0, SEEK_SET);
    EXPECT_EQ(LedgerSearch(pts, "Cy", &p), LEDGER_HIDDEN);
    pc::fseek(pts, 0, SEEK_SET);
    ASSERT_EQ(LedgerSearch(pts, "Ann", &p), LEDGER_FOUND);
    p.PtsAvailable = 7;
    EXPECT_EQ(LedgerRewriteNumbers(pts, &p), 1);
    pc::fclose(pts);
    EXPECT_EQ(board.get(), line("Ann", 1, 7, 1, 1) + "\x1a" + bob + "\x1a");
}

// A last line of the caller's name alone, cut after its CR: the caller's line is damaged, so
// no second line is added that the damaged one would then stand before.
TEST(Ledger, ANameCutAfterItsCrAtTheEndIsADamagedLine) {
    LedgerBoard board;
    const std::string ledger = line("Ann", 1, 1, 1, 1) + "Cy\r";
    board.put(ledger);
    pc::FILE* pts = LedgerOpen(kLedger);
    points p{};
    EXPECT_EQ(LedgerSearch(pts, "Cy", &p), LEDGER_DAMAGED);
    pc::fclose(pts);
    EXPECT_EQ(board.get(), ledger);
}

// A file system of its own, mounted for the test where the test may mount one, and gone after.
class SmallFileSystem {
  public:
    explicit SmallFileSystem(const char* size) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kelfull.XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (!::mkdtemp(buf.data())) return;
        root_ = buf.data();
        mounted_ =
            ::mount("tmpfs", root_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
        if (!root_.empty()) ::rmdir(root_.c_str());
    }
    bool mounted() const { return mounted_; }
    const std::string& root() const { return root_; }

  private:
    std::string root_;
    bool mounted_ = false;
};

// A disk that fills up in the middle of the new line: the append fails and takes its piece
// back.
TEST(Ledger, AnAppendOntoAFullDiskLeavesTheLedgerAsItWas) {
    SmallFileSystem disk("8k"); // two pages
    if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here";
    std::string before;
    for (int i = 0; i < 117; ++i) // 8190 bytes
        before += line(("Caller " + std::to_string(i)).c_str(), i, i, i, i);
    {
        std::ofstream f(disk.root() + "/callers.pts", std::ios::binary);
        f << before;
    }
    pc::Wiring w = pc::Wiring::detached();
    w.drives['C' - 'A'] = disk.root();
    kel::test::boot_test_machine(w);
    pc::FILE* pts = LedgerOpen(kLedger);
    ASSERT_NE(pts, nullptr);
    points p{};
    ASSERT_EQ(LedgerSearch(pts, "New Caller", &p), LEDGER_NOT_FOUND);
    p = record("New Caller", 1, 1, 1, 1);
    EXPECT_EQ(LedgerAppend(pts, &p), 0);
    pc::fclose(pts);
    std::ifstream f(disk.root() + "/callers.pts", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()),
              before);
}

// A ledger saved with line ends of LF alone: recognised when it is opened, reported once with
// the file's name, and never appended to or rewritten (each known caller would otherwise be
// taken for new and added again with fresh points).
TEST(Ledger, ALedgerWithLfLineEndsIsReportedOnceAndNeverWritten) {
    std::string lf;
    for (const char* name : {"Ann", "Bob", "Cy"})
        lf += line(name, 1, 5, 1, 1).substr(0, 68) + "\n";
    LedgerBoard board;
    board.put(lf);
    kel::test::ChildResult r = kel::test::run_with_input("", [] {
        pc::FILE* pts = LedgerOpen(kLedger);
        if (!pts) return 10;
        points p{};
        if (LedgerSearch(pts, "Bob", &p) != LEDGER_LF_ALONE) return 11;
        if (find(pts, "Dee", &p) != LEDGER_LF_ALONE) return 12;
        p = record("Dee", 1, 1, 1, 1);
        if (LedgerAppend(pts, &p) != 0) return 13;
        pc::fseek(pts, 69, SEEK_SET); // after Ann's line
        p = record("Ann", 1, 0, 1, 1);
        if (LedgerRewriteNumbers(pts, &p) != 0 || LedgerRewriteLine(pts, &p) != 0) return 14;
        pc::fclose(pts);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "C:\\callers.pts has line ends of LF alone instead of CR LF; it is not "
                     "changed until it is saved with CR LF line ends\n");
    EXPECT_EQ(board.get(), lf);
}

// ---- many nodes on one ledger ---------------------------------------------------------------

std::string numbered(const char* stem, int i) {
    char name[41];
    std::snprintf(name, sizeof name, "%s %04d", stem, i);
    return name;
}

std::string big_ledger(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += line(numbered("Caller", i).c_str(), 0, 100, 0, 0);
    return text;
}

// The whole-file lock calls (int 21h 5Ch, lock) a search makes, each with its range.
std::vector<std::pair<std::uint32_t, std::uint32_t>>& watch_locks() {
    static std::vector<std::pair<std::uint32_t, std::uint32_t>> locks;
    locks.clear();
    pc::machine().hook_interrupt(0x21, [](pc::REGS& r, pc::SREGS&) {
        if (r.h.ah == 0x5C && r.h.al == 0)
            locks.emplace_back(std::uint32_t(r.x.cx) << 16 | r.x.dx,
                               std::uint32_t(r.x.si) << 16 | r.x.di);
        return false; // the DOS still serves the call
    });
    return locks;
}

// A search reads the ledger under one lock of the whole file, byte 0 to its end, as each line
// read once took it: any other program that locks it so is excluded for the scan.
TEST(Ledger, ASearchTakesOneWholeFileLockForTheScan) {
    LedgerBoard board;
    const std::string text = big_ledger(2000);
    board.put(text);
    ASSERT_EQ(TBCheckForShareExe(), 1);
    pc::FILE* pts = LedgerOpen(kLedger);
    auto& locks = watch_locks();
    points p{};
    ASSERT_EQ(LedgerSearch(pts, "Caller 1999", &p), LEDGER_FOUND);
    expect_record(p, "Caller 1999", 0, 100, 0, 0);
    EXPECT_EQ(pc::ftell(pts), long(text.size()));
    const std::pair<std::uint32_t, std::uint32_t> whole{0, std::uint32_t(text.size())};
    EXPECT_EQ(locks, (std::vector{whole}));
    locks.clear();
    pc::fseek(pts, 0, SEEK_SET);
    EXPECT_EQ(LedgerSearch(pts, "Nobody", &p), LEDGER_NOT_FOUND);
    EXPECT_EQ(locks, (std::vector{whole}));
    pc::fclose(pts);
}

// Separate processes on one ledger of 3,000 lines: one appends new callers, two settle the
// last caller's line (each change made from the line as it stands), one rewrites a line in the
// middle whole, two search meanwhile.
// No search sees a torn line or misses one, and every write counts.
TEST(Ledger, ScansUnderOneLockMeetAnAppenderAndRewritersWithNothingTornMissedOrLost) {
    constexpr int kLines = 3000, kNew = 150, kSettles = 150, kSearches = 200;
    LedgerBoard board;
    board.put(big_ledger(kLines));
    const std::string last = numbered("Caller", kLines - 1);
    const std::string middle = numbered("Caller", kLines / 2);
    auto body = [&](int node) -> int {
        if (TBCheckForShareExe() != 1) return 100;
        kel::test::pause_between_lock_attempts();
        pc::FILE* pts = LedgerOpen(kLedger);
        if (!pts) return 101;
        int faults = 0;
        points p{};
        if (node == 1) { // the appender
            for (int i = 0; i < kNew; ++i) {
                pc::fseek(pts, 0, SEEK_SET);
                std::string name = numbered("New", i);
                if (LedgerSearch(pts, name.c_str(), &p) != LEDGER_NOT_FOUND) ++faults;
                p = record(name.c_str(), i, 7, 0, 0);
                if (LedgerAppend(pts, &p) != 1) ++faults;
            }
        } else if (node <= 3) { // the rewriters: one post and one point more each time
            auto settle = [](points* l, void*) {
                l->LastPostNumber += 1;
                l->PtsAvailable += 1;
            };
            for (int i = 0; i < kSettles; ++i) {
                pc::fseek(pts, 0, SEEK_SET);
                if (LedgerSearch(pts, last.c_str(), &p) != LEDGER_FOUND ||
                    LedgerUpdateNumbers(pts, &p, settle, nullptr) != 1)
                    ++faults;
            }
        } else if (node == 4) { // a whole-line rewriter, as Kelsub's access run writes
            for (int i = 0; i < kSettles; ++i) {
                pc::fseek(pts, 0, SEEK_SET);
                if (LedgerSearch(pts, middle.c_str(), &p) != LEDGER_FOUND) ++faults;
                p = record(middle.c_str(), i % 2 ? 999999 : 0, i, i % 2 ? -999999 : 9999999, i);
                if (LedgerRewriteLine(pts, &p) != 1) ++faults;
            }
        } else { // the searchers: the last line whole every time, and a new caller once seen
            int seen = 0;
            auto find_new = [&](int k) {
                pc::fseek(pts, 0, SEEK_SET);
                return LedgerSearch(pts, numbered("New", k).c_str(), &p);
            };
            for (int i = 0; i < kSearches; ++i) {
                pc::fseek(pts, 0, SEEK_SET);
                if (LedgerSearch(pts, last.c_str(), &p) != LEDGER_FOUND) ++faults;
                pc::fseek(pts, 0, SEEK_SET);
                if (LedgerSearch(pts, middle.c_str(), &p) != LEDGER_FOUND) ++faults;
                if (seen > 0 && find_new(seen - 1) != LEDGER_FOUND) ++faults;
                if (seen < kNew) {
                    int r = find_new(seen);
                    if (r == LEDGER_FOUND)
                        ++seen;
                    else if (r != LEDGER_NOT_FOUND)
                        ++faults;
                }
            }
        }
        pc::fclose(pts);
        return faults > 99 ? 99 : faults;
    };
    std::vector<int> codes = kel::test::run_at_once(6, body);
    for (std::size_t i = 0; i < codes.size(); ++i)
        EXPECT_EQ(codes[i], 0) << "node " << i + 1;
    const std::string file = board.get();
    EXPECT_EQ(file.size(), std::size_t(70 * (kLines + kNew)));
    std::map<std::string, std::string> lines = kel::test::ledger_lines_by_name(file);
    EXPECT_EQ(lines[last], line(last.c_str(), 2 * kSettles, 100 + 2 * kSettles, 0, 0));
    EXPECT_EQ(lines[middle], line(middle.c_str(), 999999, kSettles - 1, -999999, kSettles - 1));
    for (int i = 0; i < kNew; ++i) {
        std::string name = numbered("New", i);
        EXPECT_EQ(lines[name], line(name.c_str(), i, 7, 0, 0));
    }
}

} // namespace
