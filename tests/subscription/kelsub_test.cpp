// Whole Kelsub runs on the sample board (tests/fixtures/make_board.py), each in a child on a
// fresh machine with the caller on a fake line behind COM1. The tests compare the exit code,
// the bytes of the ledger, DOORS.TMP, USERS.DAT and the .who file, the text the caller
// received and the colours of the local screen.
#include "subscription/kelsub.h"

#include "tests/support/board_fixture.h"
#include "tests/support/door_run.h"
#include "tests/support/scratch_board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using kel::test::ByteString;
using kel::test::DoorRun;
using kel::test::SampleBoard;

// ---- the texts, spelt out from the screens the door shows ----------------------------------

const std::string kHeader =
    "                             Kelsub Update Screen                           ";
// The prompt starts after three tabs and four spaces, so with tab stops of eight its first letter
// is in column 29, where the colour check reads it.
const std::string kPressKey = "\n\n\n\t\t\t    Press any key to continue...\n\n";
const std::string kObtain = "\t    To obtain more points for continued access to Kelvane Test "
                            "BBS,\n\t    please contact the sysop, Joe Sysop, for directions.";

// Right-aligns the value in six places, as the screens show minutes: 47 becomes four spaces and
// "47". The last digit therefore stays in the same column for one digit or six, and the colour
// checks rely on that.
std::string number(long v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%6ld", v);
    return buf;
}
// Builds the whole text the caller should receive in an access run that applies the points. The
// three figures are passed in already capped, so a test states the result it expects instead of
// repeating the door's arithmetic. The after text goes between the contact text and the key
// prompt, where the door reports a .who file it could not write.
std::string subscription_screen(long points, int today, int call, const std::string& first,
                                const std::string& after = "") {
    std::string s = kHeader + "\n\n\n\n\n\t\t      " + number(points) +
                    " minutes of access remaining.\n\t\t      " + number(today) +
                    " minutes remaining today\n\t\t      " + number(call) +
                    " minutes remaining on this call.\n\n";
    // The limit is inclusive: 30 points bring the warning, 31 do not. The block sits between the
    // three figures and the contact text, so its presence moves the rows below it.
    if (points <= 30)
        s += "\t    " + first +
             ", You have very few points left.  Please consider\n\t    renewing your "
             "subscription to Kelvane Test BBS.\n\n";
    return s + kObtain + after + kPressKey;
}
// An exempt caller is shown no figures at all, only this congratulation and the key prompt.
std::string exempt_screen(const std::string& first) {
    return kHeader + "\n\n\n\n\t\t\t  Congratulations " + first +
           "!!\n\n\t\t      Your security level is high enough to\n\t\t      exempt you from "
           "the points system." +
           kPressKey;
}
// The screen for a run that reached the caller but could not settle the points. It promises that
// the caller's time is unchanged, so tests using it also compare USERS.DAT and DOORS.TMP before
// and after.
std::string fault_screen(const std::string& why) {
    return kHeader + "\n\n\n\n\n\t    " + why +
           "\n\t    Your time on Kelvane Test BBS is not changed." + kPressKey;
}

// A ledger line as the board's programs lay it out, written here independently.
std::string line(const std::string& name, long posts, long points, long up, long down) {
    // A line is 40 + 6 + 6 + 8 + 8 = 68 characters plus CR LF, 70 bytes in all, which fits the
    // buffer. The width of 40 pads a short name but does not cut a long one, so a caller with a
    // longer name must be passed in already shortened.
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-40s%6ld%6ld%8ld%8ld\r\n", name.c_str(), posts, points, up,
                  down);
    return buf;
}
// The columns after the name are messages, points, KB uploaded and KB downloaded. The last two and
// the message count are totals as of the last settlement, and an access run awards points for the
// growth since then.
const std::string kJoe = line("Joe Sysop", 300, 1000, 20000, 1000);
const std::string kJohn = line("John Smith", 17, 40, 1051, 650);
const std::string kBob = line("Bob Brown", 4, 3, 0, 150);
const std::string kSampleLedger = kJoe + kJohn + kBob;

constexpr std::size_t kUserSize = 1024;
// Byte offset inside one user record, not inside the file; user_time() adds the start of the
// record to it.
constexpr std::size_t kTimeLeftForToday = 412;
constexpr std::size_t kDoorsTimeLeft = 0, kDoorsRecord = 16;
const char kUsers[] = "TRIBBS/MWORK/USERS.DAT";
const char kDoors[] = "TRIBBS/NWORK/DOORS.TMP";

class Kelsub : public ::testing::Test {
  protected:
    void SetUp() override {
        settings("SUB1.CFG", "A 50 2 3 1 100");
        settings("OFF1.CFG", "B 0 0 0 0 0");
    }

    // Writes the bytes exactly as given, so the tests decide between CR LF and LF themselves; one
    // ledger case depends on that difference.
    void put(const std::string& rel, const std::string& bytes) {
        board.write(rel, ByteString(bytes.begin(), bytes.end()));
    }
    std::string get(const std::string& rel) { return kel::test::slurp(board.host(rel)); }
    // A configuration file in the installation directory for a node (node 1 unless named).
    void settings(const std::string& file, const std::string& line6,
                  const std::string& node = "C:\\TRIBBS\\") {
        put("KELVANE/" + file,
            "TRIBBS\r\n" + node + "\r\nKelvane Test BBS\r\nJoe Sysop\r\n0\r\n" + line6 + "\r\n");
    }
    void caller_on_node1(const std::string& name, long record, int security) {
        kel::test::put_caller_on_node1(board, name, record, security);
    }
    // The board's own change of a field: the caller's time left for this call or for today.
    void doors_time(int minutes) {
        // Reads the file, changes the one field and writes everything back, so the rest of the
        // drop file stays as the fixture made it.
        ByteString doors = board.read(kDoors);
        kel::test::put16(doors, kDoorsTimeLeft, minutes);
        board.write(kDoors, doors);
    }
    void user_time(int record, int minutes) {
        ByteString users = board.read(kUsers);
        // Record numbers count from 1. Record 3 starts at 2 x 1024 = 2048, and its time for today
        // is at 2048 + 412 = 2460. Record 0 would give an offset before the start of the file.
        kel::test::put16(users, (record - 1) * kUserSize + kTimeLeftForToday, minutes);
        board.write(kUsers, users);
    }
    void user_name(int record, const std::string& name) {
        ByteString users = board.read(kUsers);
        // Clears the whole name field first, so that no tail of a longer old name is left behind a
        // shorter new one.
        std::fill_n(users.begin() + (record - 1) * kUserSize, 61, 0);
        kel::test::put_text(users, (record - 1) * kUserSize, name);
        board.write(kUsers, users);
    }
    // What the file holds, "(none)" when it does not exist.
    std::string who(const std::string& node = "1") {
        // The "(none)" result lets one comparison tell a missing file from an empty one.
        std::string rel = "KELVANE/" + node + ".who";
        return board.exists(rel) ? get(rel) : "(none)";
    }
    std::string ledger() { return get("KELVANE/callers.pts"); }

    // All runs but the hang-up test go through here. The keys are what the caller sends over the
    // line, while the input is typed at the local machine, such as the name at a local logon.
    DoorRun run(std::vector<std::string> args, const std::string& keys = "",
                const std::string& input = "") {
        DoorRun r =
            kel::test::run_door(board, kelsub_main, "\\KELVANE", "KELSUB", args, keys, input);
        // The ledger is copied only if it exists after the run, because one test removes it and
        // then checks that the door did not create a new one.
        if (board.exists("KELVANE/callers.pts")) r.ledger = ledger();
        return r;
    }
    // Carriage return answers the key prompt and lets the run end with its own exit code. With an
    // empty string the run sits at the prompt until the door kit ends it.
    DoorRun access(const std::string& keys = "\r") {
        return run({"C:\\KELVANE\\SUB1.CFG", "1"}, keys);
    }
    // Sends no keys, since the deduction run shows nothing to the caller and waits for nothing.
    DoorRun deduct(const std::string& node = "1") { return run({"C:\\KELVANE\\OFF1.CFG", node}); }

    SampleBoard board;
};

// ---- the access run ------------------------------------------------------------------------

TEST_F(Kelsub, AKnownCallerWithMorePointsThanTimeKeepsBothTimes) {
    // Both files are copied before the run, because with 47 points against 45 minutes no cap is
    // due and they must come back byte for byte.
    const std::string users = get(kUsers), doors = get(kDoors);
    DoorRun r = access();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    // 40 + 2 x 3 messages + 3 x 1 (199 KB up) - 1 x 2 (250 KB down) = 47, rewritten in place.
    EXPECT_EQ(r.ledger, kJoe + line("John Smith", 20, 47, 1250, 900) + kBob);
    EXPECT_EQ(get(kUsers), users);
    EXPECT_EQ(get(kDoors), doors);
    // The .who file holds the caller's record number and the minutes left today as the board will
    // count them from now on. The deduction run later subtracts the time then left from this
    // figure.
    EXPECT_EQ(who(), "2 45");
    EXPECT_EQ(r.caller, subscription_screen(47, 45, 45, "John"));
    // Colours of the local screen: header, values, labels, the contact text, the prompt.
    EXPECT_EQ(r.attribute(1, 1), 0x4F);
    // An attribute holds the background in its high four bits and the foreground in its low four,
    // so 0x4F is bright white on red. Checking column 30 as well as column 1 shows that the bar
    // also covers the blanks before the title.
    EXPECT_EQ(r.attribute(1, 30), 0x4F);
    // The row is looked up instead of fixed, and the test stops if the text is not found, since
    // the checks below would otherwise read the wrong cells.
    int access_row = r.row_of("minutes of access remaining.");
    ASSERT_GT(access_row, 0);
    // Two tabs and six spaces fill 22 columns and the number takes the next six, so its last digit
    // is in column 28. Column 31 is already inside the word "minutes".
    EXPECT_EQ(r.attribute(access_row, 28), 12) << "the points";
    EXPECT_EQ(r.attribute(access_row, 31), 11);
    EXPECT_EQ(r.attribute(access_row + 1, 28), 12) << "today";
    EXPECT_EQ(r.attribute(access_row + 2, 28), 12) << "this call";
    EXPECT_EQ(r.attribute(r.row_of("To obtain more points"), 13), 13);
    EXPECT_EQ(r.attribute(r.row_of("Press any key"), 29), 14);
    EXPECT_NE(r.raw.find("\x1b["), std::string::npos) << "colour reaches the caller";
}

// The new line takes over the caller's present totals of 12 messages, 350 KB up and 420 KB down
// with the starting 50 points. Those totals are the base for the next award, so activity from
// before the first visit is not paid for.
TEST_F(Kelsub, ANewCallerGetsInitPtsAndNoAwardForEarlierActivity) {
    caller_on_node1("Mary Jones", 3, 10);
    const std::string doors = get(kDoors);
    // This copy from before the run is turned into the expected file by changing the one field.
    // Comparing the whole file then also catches a write to another field or another record.
    ByteString users = board.read(kUsers);
    DoorRun r = access();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.ledger, kSampleLedger + line("Mary Jones", 12, 50, 350, 420));
    kel::test::put16(users, 2 * kUserSize + kTimeLeftForToday, 50); // 60 capped at the points
    EXPECT_EQ(board.read(kUsers), users);
    EXPECT_EQ(get(kDoors), doors) << "45 for this call is within the points";
    EXPECT_EQ(who(), "3 50");
    // The points cap each time on its own: 60 minutes for today drop to 50, while 45 for this call
    // stay.
    EXPECT_EQ(r.caller, subscription_screen(50, 50, 45, "Mary"));
}

TEST_F(Kelsub, FortyFivePointsCapBothTimes) {
    settings("SUB1.CFG", "A 45 2 3 1 100");
    caller_on_node1("Mary Jones", 3, 10);
    // The call time must start above 45 or its cap could not be seen. Here 60 for today and 50 for
    // this call both come down to 45.
    doors_time(50);
    ByteString users = board.read(kUsers), doors = board.read(kDoors);
    DoorRun r = access();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    kel::test::put16(users, 2 * kUserSize + kTimeLeftForToday, 45);
    kel::test::put16(doors, kDoorsTimeLeft, 45);
    EXPECT_EQ(board.read(kUsers), users);
    EXPECT_EQ(board.read(kDoors), doors);
    EXPECT_EQ(who(), "3 45");
    EXPECT_EQ(r.caller, subscription_screen(45, 45, 45, "Mary"));
}

// Covers both ways to a negative balance: a starting value below zero and an award that takes more
// than the caller has. In both, 1 goes into the ledger, USERS.DAT, DOORS.TMP and the .who file
// alike, so all four agree.
TEST_F(Kelsub, ANegativeBalanceIsStoredAsOneMinute) {
    const ByteString users0 = board.read(kUsers);
    struct Case {
        const char* what;
        std::string line6, caller, ledger_before, ledger_after;
        long record;
    };
    for (const Case& c : {
             Case{"new caller, negative InitPts", "A -5 2 3 1 100", "Mary Jones", kSampleLedger,
                  kSampleLedger + line("Mary Jones", 12, 1, 350, 420), 3},
             // 3 - 10 x 1 (150 KB down since) = -7.
             Case{"known caller, negative award", "A 50 2 3 10 100", "Bob Brown",
                  kJoe + kJohn + line("Bob Brown", 4, 3, 0, 0),
                  kJoe + kJohn + line("Bob Brown", 4, 1, 0, 150), 4},
         }) {
        SCOPED_TRACE(c.what);
        // The round before has written its cap of 1 into USERS.DAT, so the file is put back before
        // the next case.
        board.write(kUsers, users0);
        settings("SUB1.CFG", c.line6);
        caller_on_node1(c.caller, c.record, 10);
        // Sets the call time above 1 again, because the previous round capped it; without this the
        // second case could not show that the cap is written.
        doors_time(45);
        put("KELVANE/callers.pts", c.ledger_before);
        ByteString users = board.read(kUsers), doors = board.read(kDoors);
        DoorRun r = access();
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_EQ(r.ledger, c.ledger_after);
        kel::test::put16(users, std::size_t(c.record - 1) * kUserSize + kTimeLeftForToday, 1);
        kel::test::put16(doors, kDoorsTimeLeft, 1);
        EXPECT_EQ(board.read(kUsers), users);
        EXPECT_EQ(board.read(kDoors), doors);
        EXPECT_EQ(who(), std::to_string(c.record) + " 1");
        // The screens address the caller by the part of the name before the first space.
        std::string first = c.caller.substr(0, c.caller.find(' '));
        EXPECT_EQ(r.caller, subscription_screen(1, 1, 1, first));
    }
}

// A new caller's starting points are used to place the balance exactly on the limit and one above
// it, with no award mixed in.
TEST_F(Kelsub, TheLowPointsWarningComesAtThirtyPointsOrFewer) {
    caller_on_node1("Mary Jones", 3, 10);
    const ByteString users = board.read(kUsers), doors = board.read(kDoors);
    for (int points : {30, 31}) {
        // The first round leaves both times capped at 30. Unless they are restored, the second
        // round would show 30 minutes instead of 31. The ledger is reset below for the same
        // reason, so that Mary Jones is new again and gets the starting points.
        board.write(kUsers, users);
        board.write(kDoors, doors);
        settings("SUB1.CFG", "A " + std::to_string(points) + " 2 3 1 100");
        put("KELVANE/callers.pts", kSampleLedger);
        DoorRun r = access();
        EXPECT_EQ(r.exit_code, 1) << points;
        EXPECT_EQ(r.caller, subscription_screen(points, points, points, "Mary")) << points;
        bool warned = r.caller.find("very few points left") != std::string::npos;
        EXPECT_EQ(warned, points == 30);
        if (warned) {
            EXPECT_EQ(r.attribute(r.row_of("very few points"), 13), 13);
        }
    }
}

TEST_F(Kelsub, AnExemptCallerHasTheLedgerUpdatedAndNoTimeCapOrWhoFile) {
    settings("SUB1.CFG", "A 50 2 3 1 100"); // Joe Sysop's security level is exactly 100
    caller_on_node1("Joe Sysop", 1, 100);
    // Joe starts with only 5 points so that the settled balance ends below both of his times. A
    // cap applied by mistake would then show up in the two file comparisons.
    put("KELVANE/callers.pts", line("Joe Sysop", 300, 5, 20000, 1000) + kJohn + kBob);
    put("KELVANE/1.who", "2 45"); // an earlier caller's, left alone
    const std::string users = get(kUsers), doors = get(kDoors);
    DoorRun r = access();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    // 5 + 2 x 10 + 3 x 4 (480 KB up) - 1 x 0 (24 KB down) = 37, below both times.
    EXPECT_EQ(r.ledger, line("Joe Sysop", 310, 37, 20480, 1024) + kJohn + kBob);
    EXPECT_EQ(get(kUsers), users);
    EXPECT_EQ(get(kDoors), doors);
    EXPECT_EQ(who(), "2 45");
    EXPECT_EQ(r.caller, exempt_screen("Joe"));
    EXPECT_EQ(r.attribute(r.row_of("Congratulations Joe!!"), 27), 12);
}

// Only B, in either case, selects the deduction run. The other letters tried here, including an
// unknown one, all give the access run.
TEST_F(Kelsub, TheSettingsLetterChoosesTheRun) {
    struct Case {
        const char* letter;
        int exit_code;
    };
    for (Case c : {Case{"B", 30}, Case{"b", 30}, Case{"A", 1}, Case{"x", 1}, Case{"C", 1}}) {
        settings("RUN.CFG", std::string(c.letter) + " 50 2 3 1 100");
        // Each round starts from the same ledger and .who file, so the result depends on the
        // letter alone and not on what an earlier round settled or removed.
        put("KELVANE/callers.pts", kSampleLedger);
        put("KELVANE/1.who", "2 45");
        DoorRun r = run({"C:\\KELVANE\\RUN.CFG", "1"}, "\r");
        EXPECT_EQ(r.exit_code, c.exit_code) << c.letter << r.out;
        if (c.exit_code == 30) {
            EXPECT_EQ(r.raw, "") << c.letter << ": the deduction run shows nothing";
            EXPECT_EQ(who(), "(none)") << c.letter;
        } else {
            EXPECT_EQ(r.caller, subscription_screen(47, 45, 45, "John")) << c.letter;
        }
    }
}

TEST_F(Kelsub, TheWhoFileIsNamedAfterTheDropFilesNodeOrOneForALocalLogon) {
    settings("SUB2.CFG", "A 50 2 3 1 100", "C:\\TRIBBS\\NODE2\\");
    // Both runs end at the key wait through the door kit: node 2's caller is on COM2, which
    // has no line here, and no local key comes.
    DoorRun r = run({"C:\\KELVANE\\SUB2.CFG", "1"}, "\r");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(who("2"), "3 50") << "Mary Jones on node 2";
    EXPECT_EQ(who("1"), "(none)");
    // Removing the first run's file makes the later check for 2.who meaningful, as it would
    // otherwise find the old one.
    std::filesystem::remove(board.host("KELVANE/2.who"));
    // A local logon takes the name from the keyboard. The exit code is still 0, because no key
    // answers the prompt and the door kit ends the run.
    r = run({"C:\\KELVANE\\SUB2.CFG", "LOCAL"}, "", "Mary Jones\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(who("1"), "3 50");
    EXPECT_EQ(who("2"), "(none)");
}

TEST_F(Kelsub, ANameLongerThanTheLedgersFieldIsKeptAsItsFirstFortyCharacters) {
    const std::string name = "Maximilian Bartholomew Fitzgerald Smythe Jones"; // 46 characters
    // The full 46 characters go into both the drop file and USERS.DAT, so the shortening has to
    // come from the door itself.
    caller_on_node1(name, 3, 10);
    user_name(3, name);
    // The first round adds the line and the second must recognise it. If the door compared the
    // full name with the 40 stored characters, the second round would append a duplicate.
    for (int round = 0; round < 2; ++round) {
        DoorRun r = access();
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_EQ(r.ledger, kSampleLedger + line(name.substr(0, 40), 12, 50, 350, 420))
            << "found again, not added twice";
        // Undoes the cap of 50 from this round, so that the next one starts from 60 minutes again.
        user_time(3, 60);
    }
    // The access run recorded 50 minutes, so 40 left means 10 used, and 50 - 10 = 40 points. The
    // deduction must find the line by the shortened name too.
    user_time(3, 40);
    DoorRun r = deduct();
    EXPECT_EQ(r.exit_code, 30) << r.out;
    EXPECT_EQ(r.ledger, kSampleLedger + line(name.substr(0, 40), 12, 40, 350, 420));
}

TEST_F(Kelsub, AWhoFileThatCannotBeWrittenIsReportedAndLeavesNoOldOne) {
    // A directory standing at the file's path makes the write fail without touching anything else
    // in the installation directory.
    std::filesystem::create_directory(board.host("KELVANE/1.who"));
    // The failure does not undo the settlement: the ledger line is updated, the exit code stays 1,
    // and the message is added to the normal screen.
    DoorRun r = access();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.ledger, kJoe + line("John Smith", 20, 47, 1250, 900) + kBob);
    EXPECT_EQ(r.caller,
              subscription_screen(47, 45, 45, "John",
                                  "\n\n\t    The record of this call, 1.who, could not be "
                                  "written; please tell the sysop."));
    // The deduction run then finds no file to apply.
    std::filesystem::remove(board.host("KELVANE/1.who"));
    EXPECT_EQ(deduct().exit_code, 1);
}

TEST_F(Kelsub, ALedgerThatCannotKeepTheCallerLeavesTheBoardsTimesAlone) {
    struct Case {
        const char* what;
        std::string ledger;
        std::string why;
    };
    // The two cases give different messages. A bad number in the caller's own line is reported as
    // that line being damaged, while line ends of LF alone make the whole ledger count as
    // unreadable.
    for (const Case& c : {
             Case{"damaged line",
                  "John Smith                                  17    4x    1051     650\r\n",
                  "Your line in the points ledger callers.pts is damaged; the sysop can mend it."},
             Case{"LF line ends",
                  "John Smith                                  17    40    1051     650\n",
                  "The points ledger callers.pts cannot be read just now."},
         }) {
        SCOPED_TRACE(c.what);
        settings("SUB1.CFG", "A 5 2 3 1 100"); // a cap would apply
        put("KELVANE/callers.pts", c.ledger);
        const std::string users = get(kUsers), doors = get(kDoors);
        DoorRun r = access();
        EXPECT_EQ(r.exit_code, 1) << r.out;
        // The ledger must come back byte for byte: a line the door cannot read is neither repaired
        // nor replaced by a fresh one for the same caller.
        EXPECT_EQ(r.ledger, c.ledger);
        EXPECT_EQ(get(kUsers), users);
        EXPECT_EQ(get(kDoors), doors);
        EXPECT_EQ(who(), "(none)");
        EXPECT_EQ(r.caller, fault_screen(c.why));
    }
}

// A DOORS.TMP that names no caller of USERS.DAT is as good as a missing one: 99, as Kelvane
// ends for it, the caller told, nothing capped or written.
TEST_F(Kelsub, ADoorsTmpThatNamesNoCallerEndsWithNinetyNineAndChangesNothing) {
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::string why;
    };
    // Record 0 is refused like one past the end, because records count from 1.
    for (const Case& c : {
             Case{"record beyond USERS.DAT", [&] { caller_on_node1("John Smith", 6, 20); },
                  "The caller's record is not in the board's USERS.DAT."},
             Case{"record 0", [&] { caller_on_node1("John Smith", 0, 20); },
                  "The caller's record is not in the board's USERS.DAT."},
             Case{"empty DOORS.TMP", [&] { put(kDoors, ""); },
                  "This node's DOORS.TMP holds no caller record."},
         }) {
        SCOPED_TRACE(c.what);
        // The damage is done before the copies are taken, so the comparisons below show that the
        // run left the damaged files as it found them.
        c.damage();
        const std::string users = get(kUsers), doors = get(kDoors);
        DoorRun r = access();
        EXPECT_EQ(r.exit_code, 99) << r.out;
        EXPECT_EQ(r.ledger, kSampleLedger);
        EXPECT_EQ(get(kUsers), users);
        EXPECT_EQ(get(kDoors), doors);
        EXPECT_EQ(who(), "(none)");
        EXPECT_EQ(r.caller, fault_screen(c.why));
    }
}

// The kit's wait for the key notices the lost carrier at once: the run ends with its 0 and
// the cap, the settled line and the .who file stay for the log-off run.
TEST_F(Kelsub, ACallerWhoHangsUpAtThePromptEndsTheRunThroughTheDoorKit) {
    settings("SUB1.CFG", "A 50 2 3 1 100");
    caller_on_node1("Mary Jones", 3, 10);
    // Calls run_door directly because the last argument, the text at which the caller's line
    // drops, is not offered by run(). No key is sent.
    DoorRun r =
        kel::test::run_door(board, kelsub_main, "\\KELVANE", "KELSUB",
                            {"C:\\KELVANE\\SUB1.CFG", "1"}, "", "", "Press any key to continue...");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(who(), "3 50");
    // Reads the ledger from the board, since run(), which fills in r.ledger, was bypassed.
    EXPECT_EQ(ledger(), kSampleLedger + line("Mary Jones", 12, 50, 350, 420));
}

TEST_F(Kelsub, NoKeyEndsTheRunThroughTheDoorKitAfterTheCap) {
    settings("SUB1.CFG", "A 50 2 3 1 100");
    caller_on_node1("Mary Jones", 3, 10);
    // With no key sent, the inactivity limit ends the run. As after a hang-up, the cap, the ledger
    // line and the .who file were already written before the prompt, so the deduction run can
    // still settle the call.
    DoorRun r = access("");
    EXPECT_EQ(r.exit_code, 0) << "keyboard inactivity";
    EXPECT_EQ(who(), "3 50");
    EXPECT_EQ(r.ledger, kSampleLedger + line("Mary Jones", 12, 50, 350, 420));
}

TEST_F(Kelsub, FaultsBeforeTheDoorStartsAreReportedOnTheConsole) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        std::string out;
    };
    // With the ledger gone from the start, any run that got as far as opening or creating it would
    // leave a file behind and fail the check below.
    std::filesystem::remove(board.host("KELVANE/callers.pts"));
    settings("SUB2.CFG", "A 50 2 3 1 100", "C:\\TRIBBS\\NODE2\\");
    std::filesystem::remove(board.host("TRIBBS/NODE2/NWORK/DOORS.TMP"));
    put("KELVANE/FIVE.CFG", "TRIBBS\r\nC:\\TRIBBS\\\r\nKelvane Test BBS\r\nJoe Sysop\r\n0\r\n");
    put("KELVANE/EMPTY6.CFG",
        "TRIBBS\r\nC:\\TRIBBS\\\r\nKelvane Test BBS\r\nJoe Sysop\r\n0\r\n\r\n");
    for (const Case& c : {
             Case{"no arguments",
                  {},
                  1,
                  "\xFE ERROR: Config file name not specified on command line!\a\a\n"},
             Case{"configuration file missing",
                  {"C:\\KELVANE\\NONE.CFG", "1"},
                  1,
                  "\xFE ERROR: Unable to open file: C:\\KELVANE\\NONE.CFG!\a\a\n"},
             Case{"DOORS.TMP missing",
                  {"C:\\KELVANE\\SUB2.CFG", "1"},
                  99,
                  "*** WARNING: C:\\TRIBBS\\NODE2\\NWORK\\DOORS.TMP DOES NOT EXIST! ***\n"},
             // Without its line 6 a log-off file would run as a log-on with every caller
             // exempt (all settings 0).
             Case{"no settings line",
                  {"C:\\KELVANE\\FIVE.CFG", "1"},
                  1,
                  "\n*** ERROR: C:\\KELVANE\\FIVE.CFG has no subscription settings on line 6! "
                  "***\n"},
             Case{"an empty settings line",
                  {"C:\\KELVANE\\EMPTY6.CFG", "1"},
                  1,
                  "\n*** ERROR: C:\\KELVANE\\EMPTY6.CFG has no subscription settings on line "
                  "6! ***\n"},
         }) {
        // The return key is supplied so that a run which wrongly got past its fault would end at
        // the prompt instead of waiting there.
        DoorRun r = run(c.args, "\r");
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
        // Looks for the message inside the output and does not compare the whole, so other console
        // text does not matter here.
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << ": " << r.out;
        EXPECT_FALSE(board.exists("KELVANE/callers.pts")) << c.what << ": the ledger untouched";
        EXPECT_EQ(r.raw, "") << c.what << ": the caller sees nothing";
    }
}

// ---- the deduction run ---------------------------------------------------------------------

TEST_F(Kelsub, TheDeductionRunTakesTheMinutesUsedFromThePoints) {
    struct Case {
        const char* what;
        int time_now; // USERS.DAT's time for today when the run comes
        long points_after;
    };
    // The ledger holds 47 points and the .who file 45 minutes. With 30 left, 15 were used and 47 -
    // 15 = 32 remain. With -2 or -10 left the subtraction would give 0 or -8, and the ledger gets
    // 3 instead. With 50 left the difference is -5, so the points rise to 52.
    for (Case c : {Case{"15 minutes used", 30, 32}, Case{"all 47 used", -2, 3},
                   Case{"overdrawn", -10, 3}, Case{"time gained back", 50, 52}}) {
        SCOPED_TRACE(c.what);
        put("KELVANE/callers.pts", kJoe + line("John Smith", 20, 47, 1250, 900) + kBob);
        put("KELVANE/1.who", "2 45");
        user_time(2, c.time_now);
        // Copied after the time is set, to show that the deduction only reads the board's files
        // and writes nothing but the ledger and the .who file.
        const std::string users = get(kUsers), doors = get(kDoors);
        DoorRun r = deduct();
        EXPECT_EQ(r.exit_code, 30) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.ledger, kJoe + line("John Smith", 20, c.points_after, 1250, 900) + kBob);
        EXPECT_EQ(who(), "(none)");
        EXPECT_EQ(get(kUsers), users);
        EXPECT_EQ(get(kDoors), doors);
    }
}

TEST_F(Kelsub, AnAccessRunThenTheBoardsTimeThenTheDeductionRun) {
    caller_on_node1("Mary Jones", 3, 10);
    // Stops the test if the access run fails, because the deduction below needs the .who file and
    // the ledger line it writes.
    ASSERT_EQ(access().exit_code, 1);
    EXPECT_EQ(who(), "3 50");
    user_time(3, 38); // 12 minutes on the board
    DoorRun r = deduct();
    EXPECT_EQ(r.exit_code, 30) << r.out;
    // The board took the time from 50 down to 38, so 12 minutes come off the 50 points.
    EXPECT_EQ(r.ledger, kSampleLedger + line("Mary Jones", 12, 38, 350, 420));
    EXPECT_EQ(who(), "(none)");
}

// USERS.DAT holds the name in capitals, the drop file in initial capitals: the access run
// settles the line under the drop file's name, and the deduction must take the minutes from
// that very line, not look for a line under USERS.DAT's spelling.
TEST_F(Kelsub, TheDeductionFindsTheLineTheAccessRunSettledWhateverUsersDatsCase) {
    user_name(2, "JOHN SMITH");
    // A decoy with plenty of points under the spelling USERS.DAT uses. A deduction that looked up
    // that spelling would take the minutes from this line.
    const std::string capitals = line("JOHN SMITH", 1, 500, 0, 0);
    put("KELVANE/callers.pts", kSampleLedger + capitals); // another caller's, left alone
    ASSERT_EQ(access().exit_code, 1);
    EXPECT_EQ(ledger(), kJoe + line("John Smith", 20, 47, 1250, 900) + kBob + capitals);
    // Where the two spellings differ, the .who file carries the drop file's name on a line of its
    // own before the numbers. With equal names it holds the numbers alone, as in the tests above.
    EXPECT_EQ(who(), "John Smith\r\n2 45");
    user_time(2, 30); // 15 minutes on the board
    DoorRun r = deduct();
    EXPECT_EQ(r.exit_code, 30) << r.out;
    // 45 - 30 = 15 minutes used, and 47 - 15 = 32 points on the line the access run settled. The
    // decoy keeps its 500.
    EXPECT_EQ(r.ledger, kJoe + line("John Smith", 20, 32, 1250, 900) + kBob + capitals);
    EXPECT_EQ(who(), "(none)");

    // A stopped deduction of the named form is finished, not repeated.
    put("KELVANE/callers.pts", kSampleLedger);
    // Four numbers mean that a deduction was already decided: record, minutes at log-on, points
    // before and points after. The ledger still shows 40, so the step is completed by writing 25.
    put("KELVANE/1.who", "John Smith\r\n2 45 40 25");
    r = deduct();
    EXPECT_EQ(r.exit_code, 30) << r.out;
    EXPECT_EQ(r.ledger, kJoe + line("John Smith", 17, 25, 1051, 650) + kBob);
    EXPECT_EQ(who(), "(none)");
}

TEST_F(Kelsub, AMissingWhoFileChangesNothing) {
    const std::string users = get(kUsers);
    // Nothing was recorded for node 7, so there is nothing to apply: the run ends with 1 instead
    // of 30 and leaves the ledger as it was.
    DoorRun r = deduct("7");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.ledger, kSampleLedger);
    EXPECT_EQ(get(kUsers), users);
}

TEST_F(Kelsub, TheNodeArgumentIsOneOrTwoDigitsOrNothingIsTouched) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // Starts with the quotation mark that closes the argument in the message, so each case below
    // only adds the argument itself.
    const std::string digits = "\" must be one or two digits! ***\n";
    put("KELVANE/1.who", "2 45");
    // This file exists on purpose. If "123" were accepted, the run would find it and use it up, so
    // its survival shows that the argument was refused and the file was not merely missing.
    put("KELVANE/123.who", "2 45");
    for (const Case& c : {
             Case{{"C:\\KELVANE\\OFF1.CFG"},
                  "\n*** ERROR: The deduction run needs the node number after "
                  "C:\\KELVANE\\OFF1.CFG! ***\n"},
             Case{{"C:\\KELVANE\\OFF1.CFG", ""}, "\n*** ERROR: The node number \"" + digits},
             Case{{"C:\\KELVANE\\OFF1.CFG", "123"}, "\n*** ERROR: The node number \"123" + digits},
             Case{{"C:\\KELVANE\\OFF1.CFG", "-1"}, "\n*** ERROR: The node number \"-1" + digits},
             Case{{"C:\\KELVANE\\OFF1.CFG", "+1"}, "\n*** ERROR: The node number \"+1" + digits},
             Case{{"C:\\KELVANE\\OFF1.CFG", "1 "}, "\n*** ERROR: The node number \"1 " + digits},
             Case{{"C:\\KELVANE\\OFF1.CFG", ".\\1"},
                  "\n*** ERROR: The node number \".\\1" + digits},
             Case{{"C:\\KELVANE\\OFF1.CFG", "C:1"}, "\n*** ERROR: The node number \"C:1" + digits},
         }) {
        DoorRun r = run(c.args);
        std::string shown = c.args.size() > 1 ? c.args[1] : "(missing)";
        EXPECT_EQ(r.exit_code, 1) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.ledger, kSampleLedger) << shown;
        EXPECT_EQ(who("1"), "2 45") << shown;
        EXPECT_EQ(who("123"), "2 45") << shown;
    }
    // Two digits pass the check, but "01" is not turned into 1: the file name uses the digits as
    // typed, so 1.who is not applied. A missing file is no error worth a message, hence the empty
    // output.
    DoorRun r = deduct("01");
    EXPECT_EQ(r.exit_code, 1) << "01.who does not exist";
    EXPECT_EQ(r.out, "");
}

TEST_F(Kelsub, ADeductionForACallerWithoutALedgerLineChangesNoOtherLine) {
    struct Case {
        const char* what;
        std::string ledger;
    };
    for (const Case& c :
         {Case{"no line for Mary Jones", kSampleLedger}, Case{"empty ledger", ""}}) {
        put("KELVANE/callers.pts", c.ledger);
        put("KELVANE/1.who", "3 60");
        // 60 minutes at log-on and 30 now would mean a deduction of 30, so the unchanged ledger is
        // not just the result of having nothing to take.
        user_time(3, 30);
        DoorRun r = deduct();
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_EQ(r.out, "\n*** ERROR: Mary Jones has no line in the points ledger callers.pts; "
                         "no minutes were deducted. ***\n")
            << c.what;
        EXPECT_EQ(r.ledger, c.ledger) << c.what;
        EXPECT_EQ(who(), "(none)") << c.what << ": spent, so no later run applies it";
    }
}

// These faults keep the .who file with its contents unchanged, in contrast to a caller without a
// ledger line, where the file is removed.
TEST_F(Kelsub, AWhoFileOrLedgerThatCannotBeUsedIsKeptAndDeductsNothing) {
    struct Case {
        const char* what;
        std::string who, ledger, out;
    };
    // Only John Smith's points field is bad and the lines around it are sound, so the fault
    // reported is that of the caller's line and not of the whole ledger.
    const std::string damaged =
        kJoe + "John Smith                                  20    4x    1250     900\r\n" + kBob;
    // A name of 41 characters cannot match a ledger field of 40, so it is refused as a malformed
    // file before any lookup.
    for (const Case& c : {
             Case{"no numbers", "two 45", kSampleLedger,
                  "\n*** ERROR: 1.who does not hold a record number and a time; no minutes "
                  "were deducted. ***\n"},
             Case{"one number", "2", kSampleLedger,
                  "\n*** ERROR: 1.who does not hold a record number and a time; no minutes "
                  "were deducted. ***\n"},
             Case{"record beyond USERS.DAT", "9 45", kSampleLedger,
                  "\n*** ERROR: 1.who names a record that is not in the board's USERS.DAT; no "
                  "minutes were deducted. ***\n"},
             Case{"name too long for the ledger", std::string(41, 'N') + "\r\n2 45", kSampleLedger,
                  "\n*** ERROR: 1.who does not hold a record number and a time; no minutes "
                  "were deducted. ***\n"},
             Case{"damaged line", "2 45", damaged,
                  "\n*** ERROR: The line of John Smith in the points ledger callers.pts is "
                  "damaged; no minutes were deducted. ***\n"},
         }) {
        put("KELVANE/callers.pts", c.ledger);
        put("KELVANE/1.who", c.who);
        DoorRun r = deduct();
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.ledger, c.ledger) << c.what;
        EXPECT_EQ(who(), c.who) << c.what;
    }
}

// Line 2 names the directory the board's files are opened in, and the kit creates a missing
// one: a line 2 that names no board (empty, or a drop file read as a configuration file) ends
// either run with a message before any board file is opened.
TEST_F(Kelsub, ADirectoryWithoutTheBoardsFilesGetsNoNewOnes) {
    // Both kinds of run are tried with each directory, since each opens the board's files on its
    // own path and ends with its own exit code.
    for (const char* dir : {"", "C:\\NOWHERE\\"}) {
        settings("EMPTY.CFG", "A 50 2 3 1 100", dir);
        settings("EMPTYB.CFG", "B 0 0 0 0 0", dir);
        DoorRun a = run({"C:\\KELVANE\\EMPTY.CFG", "1"});
        EXPECT_EQ(a.exit_code, kelsub::KELSUB_NO_DOORS_TMP) << dir;
        EXPECT_NE(a.out.find("SYSDAT2.DAT DOES NOT EXIST"), std::string::npos) << a.out;
        DoorRun b = run({"C:\\KELVANE\\EMPTYB.CFG", "1"});
        EXPECT_EQ(b.exit_code, kelsub::KELSUB_NOTHING_DEDUCTED) << dir;
        EXPECT_NE(b.out.find("SYSDAT2.DAT DOES NOT EXIST"), std::string::npos) << b.out;
        // Checking for the files matters as much as the exit code: an open that creates a missing
        // file would leave an empty one behind even though the run then failed.
        EXPECT_FALSE(board.exists("SYSDAT2.DAT"));
        EXPECT_FALSE(board.exists("NWORK"));
    }
}

} // namespace

namespace {

// A log-off run stopped after it recorded its deduction in the .who file: the next run
// finishes the step, and never takes the minutes a second time.
TEST_F(Kelsub, ALogOffRunAfterAStoppedOneTakesTheMinutesOnce) {
    struct Case {
        const char* what;
        // The points the next run finds in the ledger tell it how far the stopped one got.
        long points_found, points_after;
        int exit_code;
        std::string out;
    };
    // The .who file says 47 before and 32 after. Finding 47 means the write is still to be done,
    // and finding 32 means it was done and only the file has to go. At 60 neither figure matches,
    // so the ledger is left alone and the run reports it.
    for (const Case& c : {
             Case{"stopped before the ledger was written", 47, 32, 30, ""},
             Case{"stopped after the ledger was written", 32, 32, 30, ""},
             Case{"the points changed since", 60, 60, 1,
                  "\n*** ERROR: The points of John Smith changed after a stopped deduction; no "
                  "minutes were deducted. ***\n"},
         }) {
        SCOPED_TRACE(c.what);
        put("KELVANE/callers.pts", kJoe + line("John Smith", 20, c.points_found, 1250, 900) + kBob);
        put("KELVANE/1.who", "2 45 47 32");
        // Worked out afresh, 10 minutes left would mean 35 used and 47 - 35 = 12 points. The
        // expected 32 therefore shows that the recorded figure was used.
        user_time(2, 10); // the time now no longer matters: the step was decided
        DoorRun r = deduct();
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.ledger, kJoe + line("John Smith", 20, c.points_after, 1250, 900) + kBob);
        // The file is removed in all three cases, also after the error, so no later run comes back
        // to this deduction.
        EXPECT_EQ(who(), "(none)");
    }
}

} // namespace
