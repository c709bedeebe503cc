// Kelvane's points settings line and points rules, from tables of cases, and one settlement of
// the sample board's known caller from the board's own files.
#include "controller/points_rules.h"

#include "kit/bbsdata/kit_startup.h"
#include "ledger/ledger.h"
#include "tests/support/board_fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

using kel::test::ByteString;
using kel::test::SampleBoard;

namespace {

// The fields follow the order of the settings line. They are plain ints so that a table can write
// 70000 - 65536 as it stands.
struct Settings {
    int init, mess, ul, dl, exempt;
    char letter;
};

// The rule functions read these settings from globals, which keep their values from test to test.
// A test whose result depends on them therefore calls this, or reads a file, first.
void use(const Settings& s) {
    InitPts = std::int16_t(s.init);
    MessFactor = std::int16_t(s.mess);
    ULFactor = std::int16_t(s.ul);
    DLFactor = std::int16_t(s.dl);
    Exempt = std::int16_t(s.exempt);
    setpts = s.letter;
}

USERSDATA activity(std::int32_t messages, std::int32_t up, std::int32_t down, int security = 10) {
    USERSDATA u;
    // Clears the whole record first, so fields that a test does not set are zero rather than
    // leftovers from the stack.
    std::memset(&u, 0, sizeof u);
    u.NumberOfMessagesPosted = messages;
    u.NumberOfKBytesUploaded = up;
    u.NumberOfKBytesDownloaded = down;
    u.SecurityLevel = std::int16_t(security);
    return u;
}

// A ledger entry in memory, with a fixed name so that tests can see whether a rule changed it. The
// arguments are the points, then the last seen message, upload and download totals.
points line(std::int32_t pts, std::int32_t post, std::int32_t up, std::int32_t down) {
    points p;
    std::memset(&p, 0, sizeof p);
    std::strcpy(p.Name, "Test Caller");
    p.PtsAvailable = pts;
    p.LastPostNumber = post;
    p.LastUploadNumber = up;
    p.LastDownloadNumber = down;
    return p;
}

// The last line gets its CR LF as well. Lines are inserted by length, so zero bytes inside a
// string reach the file.
ByteString dos_lines(std::initializer_list<std::string> lines) {
    ByteString b;
    for (const std::string& l : lines) {
        b.insert(b.end(), l.begin(), l.end());
        b.push_back('\r');
        b.push_back('\n');
    }
    return b;
}

TEST(PointsSettings, TheSampleBoardsConfigurationFile) {
    SampleBoard board;
    ASSERT_EQ(ReadPointsSettings("C:\\KELVANE\\NODE2.CFG"), POINTS_SETTINGS_READ);
    // The directory comes from the second line of the file, and its final backslash is kept.
    EXPECT_STREQ(TBNodesMainDirectory, "C:\\TRIBBS\\NODE2\\");
    EXPECT_EQ(InitPts, 50);
    EXPECT_EQ(MessFactor, 2);
    EXPECT_EQ(ULFactor, 3);
    EXPECT_EQ(DLFactor, 1);
    EXPECT_EQ(Exempt, 100);
    // The letter keeps its case; the rules accept both.
    EXPECT_EQ(setpts, 'y');
}

TEST(PointsSettings, SettingsLinesAndWhatTheyGive) {
    // Far longer than a real name, to show that the skipped lines may have any such length without
    // disturbing the settings behind them.
    const std::string name(200, 'N');
    struct Case {
        const char* what;
        ByteString file;
        int result;
        // A null pointer stands for the case of exactly 80 characters, where the loop checks the
        // length alone. An empty string is expected when the path has 81.
        const char* directory;
        // Numbers after the first one that cannot be read are 0, so "7 x 3 3 3 Y" gives 7 and then
        // zeros, with no letter. A path that is too long does not stop the settings from being
        // read.
        Settings want;
    } cases[] = {
        {"all six",
         dos_lines({"TRIBBS", "C:\\BBS", "B", "S", "0", "10 5 10 2 50 P"}),
         POINTS_SETTINGS_READ,
         "C:\\BBS",
         {10, 5, 10, 2, 50, 'P'}},
        {"no letter",
         dos_lines({"TRIBBS", "C:\\BBS\\", "B", "S", "0", "10 5 10 2 50"}),
         POINTS_SETTINGS_READ,
         "C:\\BBS\\",
         {10, 5, 10, 2, 50, 0}},
        {"letter after line ends",
         dos_lines({"TRIBBS", "C:\\BBS\\", "B", "S", "0", "10 5 10 2 50", "", "  n"}),
         POINTS_SETTINGS_READ,
         "C:\\BBS\\",
         {10, 5, 10, 2, 50, 'n'}},
        {"stops at a non-number",
         dos_lines({"T", "D", "B", "S", "0", "7 x 3 3 3 Y"}),
         POINTS_SETTINGS_READ,
         "D",
         {7, 0, 0, 0, 0, 0}},
        {"negative and wide values",
         dos_lines({"T", "D", "B", "S", "0", "-5 70000 -1 0 -32768 N"}),
         POINTS_SETTINGS_READ,
         "D",
         {-5, 70000 - 65536, -1, 0, -32768, 'N'}},
        // Every caller would be exempt: refused.
        {"no settings line",
         dos_lines({"T", "D", "B", "S", "0"}),
         POINTS_SETTINGS_MISSING,
         "D",
         {0, 0, 0, 0, 0, 0}},
        {"a settings line without a number",
         dos_lines({"T", "D", "B", "S", "0", "", "Y"}),
         POINTS_SETTINGS_MISSING,
         "D",
         {0, 0, 0, 0, 0, 0}},
        {"long board and sysop names",
         dos_lines({"TRIBBS", "C:\\BBS\\", name, name, "0", "1 2 3 4 5 Y"}),
         POINTS_SETTINGS_READ,
         "C:\\BBS\\",
         {1, 2, 3, 4, 5, 'Y'}},
        {"zero bytes in the skipped lines",
         dos_lines({std::string("TRI\0BBS", 7), "C:\\BBS", std::string("My\0Board", 8),
                    std::string(3, '\0'), "0", "1 2 3 4 5 Y"}),
         POINTS_SETTINGS_READ,
         "C:\\BBS",
         {1, 2, 3, 4, 5, 'Y'}},
        {"directory of 80 characters",
         dos_lines({"T", "C:\\" + std::string(77, 'D'), "B", "S", "0", "1 1 1 1 1 p"}),
         POINTS_SETTINGS_READ,
         nullptr,
         {1, 1, 1, 1, 1, 'p'}},
        {"directory too long",
         dos_lines({"T", "C:\\" + std::string(78, 'D'), "B", "S", "0", "1 1 1 1 1 p"}),
         POINTS_SETTINGS_LONG_PATH,
         "",
         {1, 1, 1, 1, 1, 'p'}},
    };
    SampleBoard board;
    for (const Case& c : cases) {
        board.write("KELVANE/TEST.CFG", c.file);
        // The stale directory here and the nines below must be gone after the call. A value that
        // the function forgot to set would show up as one of them.
        std::strcpy(TBNodesMainDirectory, "stale");
        use({9, 9, 9, 9, 9, 'Q'});
        EXPECT_EQ(ReadPointsSettings("C:\\KELVANE\\TEST.CFG"), c.result) << c.what;
        if (c.directory)
            EXPECT_STREQ(TBNodesMainDirectory, c.directory) << c.what;
        else
            EXPECT_EQ(std::strlen(TBNodesMainDirectory), 80u) << c.what;
        EXPECT_EQ(InitPts, c.want.init) << c.what;
        EXPECT_EQ(MessFactor, c.want.mess) << c.what;
        EXPECT_EQ(ULFactor, c.want.ul) << c.what;
        EXPECT_EQ(DLFactor, c.want.dl) << c.what;
        EXPECT_EQ(Exempt, c.want.exempt) << c.what;
        EXPECT_EQ(setpts, c.want.letter) << c.what;
    }
    // A file that cannot be opened must clear the old settings too, not just report the failure.
    use({9, 9, 9, 9, 9, 'Q'});
    EXPECT_EQ(ReadPointsSettings("C:\\KELVANE\\NOSUCH.CFG"), POINTS_SETTINGS_UNOPENED);
    EXPECT_EQ(InitPts, 0);
    EXPECT_EQ(setpts, 0);
}

TEST(Settlement, AwardsWhatHappenedSinceAndRemembersTheTotals) {
    struct Case {
        const char* what;
        Settings s;
        points before;
        // The board's current totals. The award is the difference from the remembered ones, with
        // transfers counted in whole steps of 100 KB: 199 KB up is 1 step, 250 KB down is 2.
        USERSDATA now;
        // A total that went down takes points away. In the reset case 4 - 10 messages at 2 give
        // -12, and -150 KB is one step towards zero, -10 at 10 points, so 100 becomes 78. Sums,
        // products and differences wrap at 32 bits: INT32_MAX - INT32_MIN counts as -1.
        std::int32_t points_after;
    } cases[] = {
        {"3 messages at 5", {0, 5, 0, 0, 0, 'Y'}, line(20, 10, 0, 0), activity(13, 0, 0), 35},
        {"199 KB up at 10: one step",
         {0, 0, 10, 0, 0, 'Y'},
         line(0, 0, 1000, 0),
         activity(0, 1199, 0),
         10},
        {"250 KB down at 2: two steps",
         {0, 0, 0, 2, 0, 'Y'},
         line(10, 0, 0, 500),
         activity(0, 0, 750),
         6},
        {"all three", {0, 2, 3, 1, 0, 'N'}, line(40, 17, 1051, 650), activity(20, 1250, 900), 47},
        {"counter reset by the sysop",
         {0, 2, 10, 0, 0, 'Y'},
         line(100, 10, 500, 0),
         activity(4, 350, 0),
         100 - 12 - 10},
        {"no activity", {50, 9, 9, 9, 0, 'Y'}, line(-7, 5, 5, 5), activity(5, 5, 5), -7},
        {"sum wraps", {0, 1, 0, 0, 0, 'Y'}, line(INT32_MAX, 0, 0, 0), activity(1, 0, 0), INT32_MIN},
        {"product wraps",
         {0, 32767, 0, 0, 0, 'Y'},
         line(0, 0, 0, 0),
         activity(100000, 0, 0),
         std::int32_t(std::uint32_t(32767) * 100000u)},
        {"difference wraps",
         {0, 1, 0, 0, 0, 'Y'},
         line(0, INT32_MIN, 0, 0),
         activity(INT32_MAX, 0, 0),
         -1},
    };
    for (const Case& c : cases) {
        use(c.s);
        // A copy, because settlement changes the entry in place and the table is const.
        points p = c.before;
        SettleKnownCaller(p, c.now);
        EXPECT_EQ(p.PtsAvailable, c.points_after) << c.what;
        EXPECT_EQ(p.LastPostNumber, c.now.NumberOfMessagesPosted) << c.what;
        // The exact total is remembered, not one rounded to a step.
        EXPECT_EQ(p.LastUploadNumber, c.now.NumberOfKBytesUploaded) << c.what;
        EXPECT_EQ(p.LastDownloadNumber, c.now.NumberOfKBytesDownloaded) << c.what;
        EXPECT_STREQ(p.Name, "Test Caller") << c.what;
    }
}

// After a paid run the remembered upload total is the current one, so the 99 KB left over are
// not counted again by the next settlement.
TEST(Settlement, TheRestOfAnIncompleteStepIsDropped) {
    use({0, 0, 10, 0, 0, 'Y'});
    points p = line(0, 0, 0, 0);
    // 199 KB is one step, worth 10 points, with 99 KB over.
    SettleKnownCaller(p, activity(0, 199, 0));
    EXPECT_EQ(p.PtsAvailable, 10);
    EXPECT_EQ(p.LastUploadNumber, 199);
    // 50 KB since the remembered 199 is no step. Had the 99 KB been carried, 149 KB would have
    // earned another 10 points here.
    SettleKnownCaller(p, activity(0, 199 + 50, 0));
    EXPECT_EQ(p.PtsAvailable, 10);
    // The remembered total is now 249, so these 100 KB make exactly one step.
    SettleKnownCaller(p, activity(0, 199 + 50 + 100, 0));
    EXPECT_EQ(p.PtsAvailable, 20);
}

TEST(NewCaller, StartValuesAndShownAwardsByLetter) {
    // 12 messages, 350 KB up, 420 KB down; InitPts 50, factors 2, 3 and 1.
    struct Case {
        // Y credits messages and net transfers, 50 + 24 + 5 = 79. P leaves out the download
        // charge, 50 + 24 + 9 = 83. N credits nothing and shows zeros. With any other letter tried
        // here, or none, the start is 50 while the awards are shown as for Y.
        char letter;
        std::int32_t start, message_award, transfer_award;
    } cases[] = {
        {'y', 79, 24, 5}, {'Y', 79, 24, 5}, {'p', 83, 24, 9}, {'P', 83, 24, 9},
        {'n', 50, 0, 0},  {'N', 50, 0, 0},  {'x', 50, 24, 5}, {0, 50, 24, 5},
    };
    USERSDATA mary = activity(12, 350, 420);
    for (const Case& c : cases) {
        use({50, 2, 3, 1, 100, c.letter});
        // The 999s show that a new caller's entry is filled completely and takes nothing from what
        // was in the structure.
        points p = line(999, 999, 999, 999);
        StartNewCaller(p, "Mary Jones", mary);
        EXPECT_STREQ(p.Name, "Mary Jones");
        EXPECT_EQ(p.PtsAvailable, c.start) << int(c.letter);
        EXPECT_EQ(p.LastPostNumber, 12);
        EXPECT_EQ(p.LastUploadNumber, 350);
        EXPECT_EQ(p.LastDownloadNumber, 420);
        // These starts are positive, so the clamp must leave them alone, and the awards are read
        // in the order a run uses them.
        ClampPoints(p);
        EXPECT_EQ(p.PtsAvailable, c.start);
        // The second argument says whether the caller was already in the ledger: 0 for a new
        // caller, whose letter counts, and 1 for a known one.
        EXPECT_EQ(ShownMessageAward(p, 0), c.message_award) << int(c.letter);
        EXPECT_EQ(ShownTransferAward(p, 0), c.transfer_award) << int(c.letter);
        // A known caller is shown the lifetime figures whatever the letter.
        EXPECT_EQ(ShownMessageAward(p, 1), 24);
        EXPECT_EQ(ShownTransferAward(p, 1), 5);
    }
}

TEST(NewCaller, ANegativeStartIsKeptForTheLineAndShownAsZero) {
    use({50, 2, 3, 1, 100, 'Y'});
    points p = line(0, 0, 0, 0);
    StartNewCaller(p, "Sam Leech", activity(0, 0, 9000));
    EXPECT_EQ(p.PtsAvailable, -40); // what the appended line carries
    // The clamp works in place, so a copy is clamped here and the entry meant for the ledger keeps
    // its -40.
    points shown = p;
    ClampPoints(shown);
    EXPECT_EQ(shown.PtsAvailable, 0);
    // The award is worked out from the counters, so clamping the balance does not change it: 9000
    // KB is 90 steps at 1 point.
    EXPECT_EQ(ShownTransferAward(shown, 0), -90);
}

TEST(NewCaller, ANameLongerThanTheLedgerHoldsIsCut) {
    use({1, 0, 0, 0, 0, 'N'});
    points p = line(0, 0, 0, 0);
    std::string name(60, 'A');
    StartNewCaller(p, name.c_str(), activity(0, 0, 0));
    // Building a string from p.Name reads up to the terminator, so this also checks that the cut
    // name is still terminated. 40 is the width of the name column in a ledger line.
    EXPECT_EQ(std::string(p.Name), std::string(40, 'A'));
}

TEST(Clamp, OnlyNegativeBalancesChange) {
    // Zero itself and both ends of the 32-bit range are included, as the points at which a wrong
    // comparison or a negation would show.
    std::int32_t cases[][2] = {{-1, 0}, {INT32_MIN, 0}, {0, 0}, {1, 1}, {INT32_MAX, INT32_MAX}};
    for (auto& c : cases) {
        points p = line(c[0], 0, 0, 0);
        ClampPoints(p);
        EXPECT_EQ(p.PtsAvailable, c[1]) << c[0];
    }
}

TEST(Exemption, SecurityLevelAtOrAboveTheSetting) {
    struct Case {
        int exempt, security;
        // The comparison is signed and includes equality. With a setting of 0 a level of 0 is
        // already free, which is why a file without settings is refused instead of being read as
        // zeros.
        bool free;
    } cases[] = {{100, 100, true}, {100, 99, false}, {100, 255, true}, {0, 0, true},
                 {0, -1, false},   {-1, -5, false},  {-1, -1, true},   {-32768, -32768, true}};
    for (const Case& c : cases) {
        use({0, 0, 0, 0, c.exempt, 0});
        EXPECT_EQ(IsExempt(activity(0, 0, 0, c.security)), c.free) << c.exempt << " " << c.security;
    }
}

TEST(GateAndDeduction, PriceAgainstPoints) {
    struct Case {
        std::int32_t points;
        int price;
        // Refused when the points are below the price; equal is enough. A negative price is
        // compared the same way, so INT32_MIN points still fail against -32768.
        bool refused;
        // Not used for refused rows. A price of -3 turns 5 points into 8, and -1 on top of
        // INT32_MAX wraps to INT32_MIN.
        std::int32_t after;
    } cases[] = {
        {10, 10, false, 0},
        {9, 10, true, 0},
        {0, 0, false, 0},
        {5, -3, false, 8},
        {0, -1, false, 1},
        {100, 25, false, 75},
        {-5, -5, false, 0},
        {0, 32767, true, 0},
        {INT32_MIN, -32768, true, 0},
        {INT32_MAX, -1, false, INT32_MIN},
    };
    for (const Case& c : cases) {
        points p = line(c.points, 0, 0, 0);
        EXPECT_EQ(IsRefused(p, std::int16_t(c.price)), c.refused) << c.points << " " << c.price;
        // The price is deducted from callers who passed the gate, as in a real run, so refused
        // rows stop here.
        if (c.refused) continue;
        DeductPrice(p, std::int16_t(c.price));
        EXPECT_EQ(p.PtsAvailable, c.after) << c.points << " " << c.price;
    }
}

// A settlement below zero is used as 0, and a free door is then still offered.
TEST(GateAndDeduction, AClampedBalanceMeetsAFreeDoor) {
    use({0, 0, 0, 5, 0, 'Y'});
    points p = line(3, 0, 0, 0);
    // 200 KB down is 2 steps at 5 points, and 3 - 10 gives -7.
    SettleKnownCaller(p, activity(0, 0, 200));
    EXPECT_EQ(p.PtsAvailable, -7);
    ClampPoints(p);
    EXPECT_EQ(p.PtsAvailable, 0);
    EXPECT_FALSE(IsRefused(p, 0));
    // The clamp gives no credit: at 0 points the smallest positive price is refused.
    EXPECT_TRUE(IsRefused(p, 1));
}

// The board's own files through the kit and the ledger: John Smith on node 1.
TEST(SampleBoardRun, TheKnownCallerIsSettledFromTheBoardsCounters) {
    SampleBoard board;
    ASSERT_EQ(ReadPointsSettings("C:\\KELVANE\\NODE1.CFG"), POINTS_SETTINGS_READ);
    ASSERT_EQ(TBSysDat2_Dat.OpenReadClose(), 1);
    // The node's directory goes into its global before TBInitialize, which takes no arguments, and
    // before the board files after it are opened.
    std::strcpy(TBNode1sMainDirectory, TBSysDat2_Dat.Node1sMainDirectory());
    TBInitialize();
    ASSERT_EQ(TBDoors_Tmp.OpenReadClose(), 1);
    // The record number comes from the drop file read just above, cut to 16 unsigned bits.
    ASSERT_EQ(TBUsers_Dat.OpenRead(std::uint16_t(TBDoors_Tmp.UserRecordNumber())), 1);
    EXPECT_FALSE(IsExempt(TBUsers_Dat.Data));

    pc::FILE* pts = LedgerOpen("C:\\KELVANE\\callers.pts");
    ASSERT_NE(pts, nullptr);
    points caller;
    // The name from the user record is the search key, so the user has to be read first. The entry
    // is copied to caller, and the settlement below does not touch the file.
    ASSERT_EQ(LedgerSearch(pts, TBUsers_Dat.Name(), &caller), LEDGER_FOUND);
    SettleKnownCaller(caller, TBUsers_Dat.Data);
    ClampPoints(caller);
    EXPECT_EQ(caller.PtsAvailable, 47); // 40 + 3 x 1 + 2 x 3 - 1 x 2
    EXPECT_EQ(caller.LastUploadNumber, 1250);
    EXPECT_EQ(ShownMessageAward(caller, 1), 40);
    // Lifetime figures, 1250 KB up and 900 KB down, unlike the settlement, which counted just the
    // 199 and 250 KB since the last visit.
    EXPECT_EQ(ShownTransferAward(caller, 1), 3 * 12 - 9);
    pc::fclose(pts);

    // The sysop, record 1, is exempt.
    ASSERT_EQ(TBUsers_Dat.OpenRead(1), 1);
    EXPECT_TRUE(IsExempt(TBUsers_Dat.Data));
}

} // namespace
