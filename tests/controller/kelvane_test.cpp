// Whole Kelvane runs on the sample board (tests/fixtures/make_board.py), each in a child on a
// fresh machine with the caller on a fake line behind COM1 (FOSSIL driver resident). The test
// compares the exit code, the ledger's bytes, the text the caller received (colour sequences
// taken out) and the colours of the local screen.
#include "controller/kelvane.h"

#include "platform/files.h"
#include "tests/support/files.h"
#include "tests/support/board_fixture.h"
#include "tests/support/door_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using kel::test::SampleBoard;

// ---- the texts, spelt out from the screens the door shows ----------------------------------

const std::string kSep = "\n           " + std::string(58, '\xCD');
// The line-drawing characters are spelt as byte escapes because the comparison with the caller's
// text is byte for byte. The adjacent literals join before the + operators run, so the rule under
// the name is 6, 11 and 5 characters long.
const std::string kTitle = "                                 Kelvane v10.0\xE1\n"
                           "                            " +
                           std::string(6, '\xC4') + std::string(11, '\xCD') +
                           std::string(5, '\xC4') +
                           "\n                      The TriBBS Door Points Controller\n";
// Shared by the two ways into the door, the paid one (kPaid) and the free one (exemption).
const std::string kLoading = "\n\n                            Loading Door program...";
// Expected when sorrypts.txt does not exist. An empty sorrypts.txt is a different case and gives
// no text at all.
const std::string kBuiltIn =
    "           You currently do not have enough points to allow you to\n"
    "           access this door. Please post some \"meaningful\" messages\n"
    "           or perhaps upload some really good shareware programs and\n"
    "           try again later.\n";
// What the sample board's own sorrypts.txt looks like on the screen: its lines behind a margin of
// 11 spaces, the same margin that kSep has.
const std::string kSampleSorry = "           You do not have enough points for this door.\n"
                                 "           Post messages and upload files to earn more.\n";

// Shown ahead of the statistics for a caller who has no ledger line yet. The number is the initial
// award alone, so Mary Jones sees 50 here and 79 as her points below.
std::string new_caller(int init) {
    return kSep + "\n              Initializing Point Totals...\n              " +
           std::to_string(init) + " Initial Points Awarded..." +
           "\n              Initializing Message / Upload / Download Counters...";
}
// The two awards are lifetime figures for a known caller and do not add up to the change in his
// balance. John Smith's 20 messages at 2 points show 40 and his transfers 3 x 12 - 1 x 9 = 27,
// while this run moves him from 40 to just 47. The points are the balance before the price is
// taken.
std::string statistics(const std::string& name, long posts, long message_award, long up, long down,
                       long transfer_award, long points) {
    return kSep + "\n                          Statistics for : " + name +
           "\n            Messages Posted/Pts. Awarded : " + std::to_string(posts) + " / " +
           std::to_string(message_award) +
           "\n           KBytes UL/DL/Net Pts. Awarded : " + std::to_string(up) + " / " +
           std::to_string(down) + " / " + std::to_string(transfer_award) +
           "\n                        Points Remaining : " + std::to_string(points);
}
// Ends at the question mark without a line end, since the cursor waits there. The hang-up test
// relies on this: it takes the last 20 characters as the sign that the prompt is out.
std::string offer(int price) {
    return kSep + "\n                        This Door requires " + std::to_string(price) +
           " points.\n                        Do you wish to continue (Y/n)?";
}
// Follows offer() directly, so the expected text has no echo of the key the caller pressed.
const std::string kPaid = kSep + "\n              Calculating new point totals..." +
                          "\n              Updating Message / Upload / Download Counters..." +
                          kLoading;
const std::string kDeclined = "\n\n                        Returning to Kelvane Test BBS .....";
// The body brings its own margins and line ends. kSep starts with a line feed, which substr(1)
// drops, because the body has already ended its last line; keeping it would expect a blank row
// above the separator.
std::string refusal(const std::string& first, int price, const std::string& body) {
    return kSep + "\n                 Sorry " + first + ", This door requires " +
           std::to_string(price) + " points.\n\n" + body + kSep.substr(1) +
           "\n                       Press any key to continue...";
}
// There is no question in this text, so runs that expect it need no keys on the line.
std::string exemption(const std::string& first) {
    return kSep + "\n            " + first + ", no points are required for your security level" +
           kLoading;
}

// A ledger line as the board's programs lay it out, written here independently.
std::string line(const std::string& name, long posts, long points, long up, long down) {
    // The widths give 40 + 6 + 6 + 8 + 8 characters plus CR LF, 70 bytes for values that fit their
    // columns. The ledger lock test below counts on that length.
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-40s%6ld%6ld%8ld%8ld\r\n", name.c_str(), posts, points, up,
                  down);
    return buf;
}
// Mary Jones and Sam Leech are on the board but have no line here, which is what makes them new
// callers in the tests. Tests that append or rewrite a line put this text back before the next
// run.
const std::string kSampleLedger = line("Joe Sysop", 300, 1000, 20000, 1000) +
                                  line("John Smith", 17, 40, 1051, 650) +
                                  line("Bob Brown", 4, 3, 0, 150);

// ---- a run ---------------------------------------------------------------------------------

using kel::test::DoorRun;
using kel::test::slurp;

class Kelvane : public ::testing::Test {
  protected:
    // John Smith is the default because he has a ledger line, is not exempt at level 20, and has
    // enough points (40 before settlement) for the usual price of 25.
    void SetUp() override { caller_on_node1("John Smith", 2, 20); }

    // Bytes go to the file as given, with no line end conversion, so callers of this helper spell
    // out CR LF where the file needs it.
    void put(const std::string& rel, const std::string& bytes) {
        board.write(rel, kel::test::ByteString(bytes.begin(), bytes.end()));
    }
    // The record is a long so that a test can pass numbers that do not fit in 16 bits.
    void caller_on_node1(const std::string& name, long record, int security) {
        kel::test::put_caller_on_node1(board, name, record, security);
    }
    // One configuration file for node 1 with this points settings line.
    void settings(const std::string& line6) {
        // The settings are the sixth line: initial points, points per message, per upload step,
        // per download step, the exempt security level and the award letter. The five lines before
        // it have to be there for the sixth to be found.
        put("KELVANE/NODE1.CFG",
            "TRIBBS\r\nC:\\TRIBBS\\\r\nKelvane Test BBS\r\nJoe Sysop\r\n0\r\n" + line6 + "\r\n");
    }
    std::string ledger() { return slurp(board.host("KELVANE/callers.pts")); }

    // Kelvane in C:\KELVANE with these arguments after the program name; the caller's keys
    // wait on the line from the start.
    DoorRun run(std::vector<std::string> args, const std::string& keys = "") {
        // The ledger is copied after the run has ended. If the file does not exist, r.ledger stays
        // as run_door left it, so a test about a missing ledger asks the board whether the file
        // exists.
        DoorRun r = kel::test::run_door(board, kelvane_main, "\\KELVANE", "KELVANE", args, keys);
        if (board.exists("KELVANE/callers.pts")) r.ledger = ledger();
        return r;
    }
    // The price stays text, because how Kelvane turns odd text into a number is part of what is
    // tested.
    DoorRun run_node1(const std::string& price, const std::string& keys = "") {
        return run({"C:\\KELVANE\\NODE1.CFG", "1", price}, keys);
    }

    // The test framework builds a new fixture for each test, so damage to these files does not
    // reach the next test. It does last through the runs within one test, and loops have to undo
    // it themselves.
    SampleBoard board;
};

// ---- whole runs ----------------------------------------------------------------------------

TEST_F(Kelvane, ANewCallerWhoPaysWithEnterGetsOneLineWithTheDeductedPoints) {
    // Record 3 with level 10 is below the exempt level, and the missing ledger line sends the run
    // through the start values.
    caller_on_node1("Mary Jones", 3, 10);
    DoorRun r = run_node1("25", "\r");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // 50 + 2 x 12 messages + 3 x 3 (350 KB up) - 1 x 4 (420 KB down) = 79, less the price.
    EXPECT_EQ(r.ledger, kSampleLedger + line("Mary Jones", 12, 54, 350, 420));
    // The screen shows 79 and the ledger holds 54, because the price of 25 is taken after the
    // statistics are out. Transfers count in whole steps of 100 KB: 350 gives 3 steps, 420 gives
    // 4, so the net award is 3 x 3 - 1 x 4 = 5.
    EXPECT_EQ(r.caller, kTitle + new_caller(50) +
                            statistics("Mary Jones", 12, 24, 350, 420, 5, 79) + offer(25) + kPaid);
    // Colours of the local screen: title, separator, labels and values, prompt.
    EXPECT_EQ(r.attribute(1, 34), 13);
    // Rows and columns count from 1. The rule starts behind 28 spaces, so column 29 is its first
    // character.
    EXPECT_EQ(r.attribute(2, 29), 9);
    EXPECT_EQ(r.attribute(3, 23), 5);
    int stats = r.row_of("Statistics for :");
    // Stops here if the text was not found, since the checks below use this row and the one above
    // it.
    ASSERT_GT(stats, 0);
    EXPECT_EQ(r.attribute(stats - 1, 12), 9) << "separator";
    EXPECT_EQ(r.attribute(stats, 27), 10) << "label";
    // The label starts in column 27 and is 17 characters long, so the name begins in column 44 and
    // this is its second letter.
    EXPECT_EQ(r.attribute(stats, 45), 12) << "name";
    int init = r.row_of("Initial Points Awarded");
    ASSERT_GT(init, 0);
    EXPECT_EQ(r.attribute(init, 15), 4) << "the initial points";
    // The 50 takes columns 15 and 16, so column 18 is the first letter of the text after it. The
    // colour has to change back after the number.
    EXPECT_EQ(r.attribute(init, 18), 3);
    int ask = r.row_of("Do you wish to continue");
    ASSERT_GT(ask, 0);
    EXPECT_EQ(r.attribute(ask, 25), 13);
    EXPECT_EQ(r.attribute(ask - 1, 25), 10);
    // The price begins behind 24 spaces and the 19 characters of "This Door requires ".
    EXPECT_EQ(r.attribute(ask - 1, 44), 12) << "the price";
    EXPECT_EQ(r.attribute(r.row_of("Loading Door program"), 29), 13);
    // The raw bytes are searched here because the colour sequences are gone from r.caller.
    EXPECT_NE(r.raw.find("\x1b["), std::string::npos) << "colour reaches the caller";
}

TEST_F(Kelvane, ANewExemptCallerGetsTheStartLineAndTheDoorFree) {
    // The fifth number lowers the exempt level to 10, exactly Mary's level, so this also covers
    // the case where the two are equal.
    settings("50 2 3 1 10 y");
    caller_on_node1("Mary Jones", 3, 10);
    DoorRun r = run_node1("25");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The line carries the full 79 points: the price of 25 plays no part for an exempt caller.
    EXPECT_EQ(r.ledger, kSampleLedger + line("Mary Jones", 12, 79, 350, 420));
    EXPECT_EQ(r.caller, kTitle + new_caller(50) +
                            statistics("Mary Jones", 12, 24, 350, 420, 5, 79) + exemption("Mary"));
    int row = r.row_of("no points are required");
    ASSERT_GT(row, 0);
    // The name starts in column 13 and the words after the comma in column 19, each in its own
    // colour.
    EXPECT_EQ(r.attribute(row, 13), 12);
    EXPECT_EQ(r.attribute(row, 19), 11);
}

TEST_F(Kelvane, AKnownExemptCallerLeavesTheLedgerAsItWas) {
    caller_on_node1("Joe Sysop", 1, 100);
    DoorRun r = run_node1("25");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The 1032 points on the screen are worked out and not saved. The line keeps 1000 and the old
    // counters, so the next run computes the same award from the same starting point.
    EXPECT_EQ(r.ledger, kSampleLedger);
    // 1000 + 3 x 4 + 2 x 10 - 0.
    EXPECT_EQ(r.caller, kTitle + statistics("Joe Sysop", 310, 620, 20480, 1024, 602, 1032) +
                            exemption("Joe"));
}

TEST_F(Kelvane, AKnownCallerWhoCannotPayIsRefusedAndTheLedgerIsUnchanged) {
    caller_on_node1("Bob Brown", 4, 10);
    // The x answers "Press any key". Bob has 3 points, no new messages and no new transfers, so he
    // stays at 3, below the price of 25.
    DoorRun r = run_node1("25", "x");
    EXPECT_EQ(r.exit_code, 99) << r.out;
    EXPECT_EQ(r.ledger, kSampleLedger);
    // The net award of -1 comes from his 150 KB down, one whole step at 1 point, with no uploads
    // to set against it.
    EXPECT_EQ(r.caller, kTitle + statistics("Bob Brown", 4, 8, 0, 150, -1, 3) +
                            refusal("Bob", 25, kSampleSorry));
    int sorry = r.row_of("Sorry Bob");
    ASSERT_GT(sorry, 0);
    EXPECT_EQ(r.attribute(sorry, 18), 11);
    // The name moves the price: 17 spaces and the 30 characters of "Sorry Bob, This door requires
    // " put it in column 48. A longer first name would shift it.
    EXPECT_EQ(r.attribute(sorry, 48), 12) << "the price";
    // Two rows down, because an empty row separates the first line from the refusal text.
    EXPECT_EQ(r.attribute(sorry + 2, 12), 3) << "the refusal text";
    EXPECT_EQ(r.attribute(r.row_of("Press any key"), 24), 14);
}

TEST_F(Kelvane, TheRefusalTextComesFromSorryptsInLinesOfAtMostSixtyCharacters) {
    caller_on_node1("Bob Brown", 4, 10);
    const std::string x75(75, 'x');
    struct Case {
        const char* name;
        // False leaves the file out altogether, which must give the built-in text; true with an
        // empty file must give none.
        bool present;
        std::string file;
        std::string shown;
    };
    const std::string pad = "           ";
    for (const Case& c : {
             // At most four pieces of up to 60 characters are shown. The 75 characters make two
             // pieces, 60 and 15, so two more lines fit and "more" is left out. The first piece
             // has no line end of its own, so the margin of the second follows it on the same
             // line. A last line without a line end is not shown.
             Case{"missing", false, "", kBuiltIn},
             Case{"empty", true, "", ""},
             Case{"six lines", true, "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n",
                  pad + "1\n" + pad + "2\n" + pad + "3\n" + pad + "4\n"},
             Case{"no final line end", true, "one\r\ntwo", pad + "one\n"},
             Case{"75 characters", true, x75 + "\r\nnext\r\nlast\r\nmore\r\n",
                  pad + x75.substr(0, 60) + pad + x75.substr(60) + "\n" + pad + "next\n" + pad +
                      "last\n"},
         }) {
        // The file of the previous case would otherwise still be there when the missing file is
        // tried, or if the cases were put in another order.
        std::filesystem::remove(board.host("KELVANE/sorrypts.txt"));
        if (c.present) put("KELVANE/sorrypts.txt", c.file);
        DoorRun r = run_node1("25", "\r");
        EXPECT_EQ(r.exit_code, 99) << c.name;
        EXPECT_EQ(r.caller, kTitle + statistics("Bob Brown", 4, 8, 0, 150, -1, 3) +
                                refusal("Bob", 25, c.shown))
            << c.name;
        EXPECT_EQ(r.ledger, kSampleLedger) << c.name;
    }
}

TEST_F(Kelvane, AKnownCallerWhoAnswersNoGoesBackToTheBoard) {
    for (const char* key : {"n", "N"}) {
        DoorRun r = run_node1("25", key);
        EXPECT_EQ(r.exit_code, 99) << key;
        // The 47 points below are shown only. Declining leaves the 40 points and the old counters
        // in the ledger, and that is why the second pass needs no restored file.
        EXPECT_EQ(r.ledger, kSampleLedger) << key;
        // 40 + 3 x 1 + 2 x 3 - 1 x 2.
        EXPECT_EQ(r.caller, kTitle + statistics("John Smith", 20, 40, 1250, 900, 27, 47) +
                                offer(25) + kDeclined)
            << key;
        EXPECT_EQ(r.attribute(r.row_of("Returning to"), 25), 11);
    }
}

TEST_F(Kelvane, NoKeyWithinTheFirstMinuteCountsAsNo) {
    // No keys are waiting on the line, so the question has to end by itself, with the same text
    // and exit code as an N.
    DoorRun r = run_node1("25");
    EXPECT_EQ(r.exit_code, 99) << r.out;
    EXPECT_EQ(r.ledger, kSampleLedger);
    EXPECT_EQ(r.caller,
              kTitle + statistics("John Smith", 20, 40, 1250, 900, 27, 47) + offer(25) + kDeclined);
}

TEST_F(Kelvane, AKnownCallerWhoPaysHasTheSettlementAndThePriceWrittenTogether) {
    struct Case {
        const char* price;
        const char* key;
        // What the price text comes to after conversion: "abc" gives 0, and "65561" gives 65561 -
        // 65536 = 25.
        int shown_price;
        // The settled 47 points less the converted price. A price of 47 leaves exactly 0 and is
        // still accepted; a price of -5 adds 5 and gives 52.
        long after;
    };
    // Any answer but N accepts; text without digits is a free door; only the low 16 bits count.
    for (Case c : {Case{"25", "y", 25, 22}, Case{"47", "\r", 47, 0}, Case{"abc", "\r", 0, 47},
                   Case{" -5", "Y", -5, 52}, Case{"65561", "q", 25, 22}}) {
        DoorRun r = run_node1(c.price, c.key);
        EXPECT_EQ(r.exit_code, 0) << c.price;
        // The line is replaced in place with new points and new counters together, and the lines
        // before and after it keep their bytes. Points without counters would award the same
        // activity again next time.
        EXPECT_EQ(r.ledger, line("Joe Sysop", 300, 1000, 20000, 1000) +
                                line("John Smith", 20, c.after, 1250, 900) +
                                line("Bob Brown", 4, 3, 0, 150))
            << c.price;
        EXPECT_EQ(r.caller, kTitle + statistics("John Smith", 20, 40, 1250, 900, 27, 47) +
                                offer(c.shown_price) + kPaid)
            << c.price;
        // Without this the second case would start from 22 points with the counters up to date,
        // and the price of 47 would be refused.
        put("KELVANE/callers.pts", kSampleLedger);
    }
}

TEST_F(Kelvane, ASettlementBelowZeroShowsZeroAndANewLineKeepsTheNegativeStart) {
    caller_on_node1("Sam Leech", 5, 10);
    DoorRun r = run_node1("25");
    EXPECT_EQ(r.exit_code, 99) << r.out;
    // 50 - 1 x 90 (9000 KB down) = -40, shown and gated as 0.
    EXPECT_EQ(r.ledger, kSampleLedger + line("Sam Leech", 0, -40, 0, 9000));
    // The balance is clamped for the screen and the gate, while the transfer award keeps its true
    // -90.
    EXPECT_EQ(r.caller, kTitle + new_caller(50) + statistics("Sam Leech", 0, 0, 0, 9000, -90, 0) +
                            refusal("Sam", 25, kSampleSorry));
    // With a price of 0 the door is offered and the payment writes the clamped 0.
    put("KELVANE/callers.pts", kSampleLedger);
    // With the ledger restored he is a new caller again: -40 is clamped to 0, which is enough for
    // a price of 0.
    r = run_node1("0", "\r");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.ledger, kSampleLedger + line("Sam Leech", 0, 0, 0, 9000));
}

TEST_F(Kelvane, FortyThousandPointsAreShownWhole) {
    // Settlement adds 7 points to these 39993 (6 for messages, 3 for uploads, less 2 for
    // downloads). The sum of 40000 is above 32767, so a balance held or printed in 16 signed bits
    // would come out wrong.
    put("KELVANE/callers.pts", line("John Smith", 17, 39993, 1051, 650));
    DoorRun r = run_node1("25", "n");
    EXPECT_EQ(r.exit_code, 99);
    EXPECT_NE(r.caller.find("Points Remaining : 40000\n"), std::string::npos) << r.caller;
}

TEST_F(Kelvane, RecordNumbersAreSixteenBitsUnsigned) {
    // Mary Jones's record again as record 65535 of a sparse USERS.DAT.
    kel::test::ByteString users = board.read("TRIBBS/MWORK/USERS.DAT");
    // Records are 1024 bytes and count from 1, so record 3 begins after two of them.
    kel::test::ByteString mary(users.begin() + 2 * 1024, users.begin() + 3 * 1024);
    // Growing the file to 65534 records makes the record appended next number 65535. The gap reads
    // as zeros.
    std::filesystem::resize_file(board.host("TRIBBS/MWORK/USERS.DAT"), 65534u * 1024u);
    std::ofstream(board.host("TRIBBS/MWORK/USERS.DAT"), std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(mary.data()), 1024);
    // 65535 would be -1 as a signed 16-bit number, and 131071 has the same low 16 bits, so both
    // must reach the appended record.
    for (long record : {65535L, 65535L + 65536L}) {
        caller_on_node1("Mary Jones", record, 10);
        // The first pass appends Mary's line. Left in place, it would make her a known caller in
        // the second.
        put("KELVANE/callers.pts", kSampleLedger);
        DoorRun r = run_node1("25", "\r");
        EXPECT_EQ(r.exit_code, 0) << record << r.caller;
        EXPECT_EQ(r.ledger, kSampleLedger + line("Mary Jones", 12, 54, 350, 420)) << record;
    }
}

TEST_F(Kelvane, BoardTextsThatFillTheirFieldsWithoutANulAreCutToTheirGlobals) {
    // John Smith's record with every text field filled to its end: he is served as ever.
    kel::test::ByteString users = board.read("TRIBBS/MWORK/USERS.DAT");
    // John's record 2 starts at byte 1024. Zero bytes in its first 406 become spaces, so no
    // terminator is left there, while the text itself and the rest of the record stay.
    for (std::size_t i = 1024; i < 1024 + 406; ++i)
        if (users[i] == 0) users[i] = ' ';
    board.write("TRIBBS/MWORK/USERS.DAT", users);
    DoorRun paid = run_node1("25", "\r");
    EXPECT_EQ(paid.exit_code, 0) << paid.out << paid.caller;
    EXPECT_EQ(paid.ledger, line("Joe Sysop", 300, 1000, 20000, 1000) +
                               line("John Smith", 20, 22, 1250, 900) +
                               line("Bob Brown", 4, 3, 0, 150));

    // Node 1's directory takes all 81 bytes of its field, and the reserved bytes behind it
    // are no NULs either: the kit's directory holds the first 80, and the board files below
    // it are looked for there (the path grows too long to open, which the data kit reports).
    std::string dir = "C:\\TRIBBS";
    // Each "\." adds two characters and still names the same directory. 9 + 35 x 2 + 2 gives the
    // 81 characters that the assertion below insists on.
    for (int i = 0; i < 35; ++i)
        dir += "\\.";
    dir += "\\X";
    ASSERT_EQ(dir.size(), 81u);
    put("TRIBBS/SYSDAT2.DAT", dir + std::string(175, 'Y'));
    put("KELVANE/callers.pts", kSampleLedger);
    DoorRun cut = run_node1("25", "\r");
    EXPECT_EQ(cut.exit_code, 99) << "back to the board, nothing charged";
    // The first 80 characters end in the backslash, and the X is the 81st. The message must
    // therefore show the file name straight after the backslash; an X between them would mean the
    // field was not cut.
    EXPECT_NE(cut.out.find("Unable to open: " + dir.substr(0, 80) + "SYSDAT1.DAT"),
              std::string::npos)
        << cut.out;
    EXPECT_EQ(cut.ledger, kSampleLedger);
}

TEST_F(Kelvane, AMissingLedgerIsCreatedWithTheNewCallersLine) {
    // The new caller's line has to create the file, and the payment then finds and rewrites that
    // same line.
    std::filesystem::remove(board.host("KELVANE/callers.pts"));
    caller_on_node1("Mary Jones", 3, 10);
    DoorRun r = run_node1("25", "\r");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.ledger, line("Mary Jones", 12, 54, 350, 420));
}

// ---- faults: nothing charged, the ledger as it was, back to the board -----------------------

TEST_F(Kelvane, FaultsBeforeTheDoorStartsAreReportedOnTheConsole) {
    // Removed so that the check in the loop can tell whether a failed start created a ledger.
    std::filesystem::remove(board.host("KELVANE/callers.pts"));
    // Five lines and no sixth. TYPE.CFG below has valid settings, so there the unknown board type
    // on its first line is the sole reason to fail.
    put("KELVANE/FIVE.CFG", "TRIBBS\r\nC:\\TRIBBS\\\r\nKelvane Test BBS\r\nJoe Sysop\r\n0\r\n");
    put("KELVANE/TYPE.CFG",
        "NOSUCH\r\nC:\\TRIBBS\\\r\nKelvane Test BBS\r\nJoe Sysop\r\n0\r\n50 1 1 1 100 N\r\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // An empty string skips the comparison of the console text; the exit code, ledger and line
        // are still checked.
        std::string out;
    };
    // The order matters: files removed for a case are not put back. DOORS.TMP goes for node 2,
    // which later cases do not use, and TRIBBS.SYS goes in the last case.
    for (const Case& c : {
             Case{"no price",
                  {"C:\\KELVANE\\NODE1.CFG", "1"},
                  "\n*** ERROR: Kelvane needs three arguments: configuration file, IRQ or "
                  "LOCAL, and the door's price in points! ***\n"},
             Case{"no arguments", {}, ""},
             Case{"no configuration file",
                  {"C:\\KELVANE\\NONE.CFG", "1", "25"},
                  "\n*** ERROR: Unable to open configuration file C:\\KELVANE\\NONE.CFG! ***\n"},
             Case{"no DOORS.TMP",
                  {"C:\\KELVANE\\NODE2.CFG", "1", "25"},
                  "\n*** WARNING: C:\\TRIBBS\\NODE2\\NWORK\\DOORS.TMP DOES NOT EXIST! ***\n"},
             // All settings 0 would make every caller exempt.
             Case{"no settings line",
                  {"C:\\KELVANE\\FIVE.CFG", "1", "25"},
                  "\n*** ERROR: C:\\KELVANE\\FIVE.CFG has no points settings on line 6! ***\n"},
             // The door kit's own start-up failures: the batch file would start the door on
             // the kit's code 1.
             Case{"unknown BBS type",
                  {"C:\\KELVANE\\TYPE.CFG", "1", "25"},
                  "\xFE Invalid BBS type NOSUCH!\a\a\n"},
             Case{"no drop file",
                  {"C:\\KELVANE\\NODE1.CFG", "1", "25"},
                  "\xFE ERROR: C:\\TRIBBS\\TRIBBS.SYS not found!\a\a\n"},
         }) {
        if (std::string(c.name) == "no DOORS.TMP")
            std::filesystem::remove(board.host("TRIBBS/NODE2/NWORK/DOORS.TMP"));
        if (std::string(c.name) == "no drop file")
            std::filesystem::remove(board.host("TRIBBS/TRIBBS.SYS"));
        DoorRun r = run(c.args);
        EXPECT_EQ(r.exit_code, 99) << c.name;
        if (!c.out.empty()) {
            // A message about a file names the host file too.
            EXPECT_EQ(r.out, kel::test::with_host_file(c.out, board.host(""))) << c.name;
        }
        EXPECT_FALSE(board.exists("KELVANE/callers.pts")) << c.name << ": the ledger untouched";
        // The raw bytes are compared, so not even a colour sequence may have been sent.
        EXPECT_EQ(r.raw, "") << c.name << ": the caller sees nothing";
    }
}

// A caller who hangs up while Kelvane waits frees the node at once: 99, nothing charged, and
// not a minute later (the next caller would wait that long). A new caller's start line stays.
TEST_F(Kelvane, ACallerWhoHangsUpAtTheOfferOrRefusalEndsTheRunAtOnce) {
    struct Case {
        const char* what;
        std::string name;
        long record;
        // shown is the text that must end what the caller received.
        std::string price, shown;
        std::string ledger_after;
    };
    for (const Case& c : {
             Case{"offer", "John Smith", 2, "25", offer(25), kSampleLedger},
             Case{"refusal", "Bob Brown", 4, "25", refusal("Bob", 25, kSampleSorry), kSampleLedger},
             Case{"a new caller's offer", "Mary Jones", 3, "25", offer(25),
                  kSampleLedger + line("Mary Jones", 12, 79, 350, 420)},
         }) {
        SCOPED_TRACE(c.what);
        // Mary's pass appends a line, and the cases must not depend on their order.
        put("KELVANE/callers.pts", kSampleLedger);
        caller_on_node1(c.name, c.record, 20);
        // Calls run_door itself because the fixture's run() has no way to hang up. No keys are
        // sent, and the last argument is the tail of the prompt at which the line drops. r.ledger
        // is not filled on this path, so the ledger is read directly.
        DoorRun r = kel::test::run_door(board, kelvane_main, "\\KELVANE", "KELVANE",
                                        {"C:\\KELVANE\\NODE1.CFG", "1", c.price}, "", "",
                                        c.shown.substr(c.shown.size() - 20));
        EXPECT_EQ(r.exit_code, 99) << r.out;
        // Mary's line holds the full 79 points: it was written before the offer, and the price was
        // not taken.
        EXPECT_EQ(ledger(), c.ledger_after);
        // Guards the unsigned subtraction in the next check, which would wrap if less text had
        // arrived than expected.
        ASSERT_GE(r.caller.size(), c.shown.size());
        EXPECT_EQ(r.caller.substr(r.caller.size() - c.shown.size()), c.shown)
            << "nothing after the prompt";
        EXPECT_GE(r.seconds, 0) << "Kelvane ended the run itself";
        EXPECT_LT(r.seconds, 5) << "not at the minute";
    }
}

TEST_F(Kelvane, ABoardOrLedgerThatCannotIdentifyOrKeepTheCallerReturnsToTheBoard) {
    struct Case {
        const char* name;
        // Run after the good files are back, so a case has to describe just its own damage.
        std::function<void()> damage;
        std::string why;
    };
    // The same fields as a sound line but ended by LF alone. The ledger as a whole is then
    // refused, unlike the damaged number in the case above, which is reported as the caller's own
    // line.
    const std::string lf_alone = "John Smith                                  17    40    1051"
                                 "     650\n";
    // Kept because some cases empty or rewrite the file; the loop puts it back before each one.
    const kel::test::ByteString doors = board.read("TRIBBS/NWORK/DOORS.TMP");
    int held = -1; // another node's lock on the ledger's first line
    for (const Case& c : {
             Case{"empty DOORS.TMP", [&] { put("TRIBBS/NWORK/DOORS.TMP", ""); },
                  "This node's DOORS.TMP holds no caller record."},
             Case{"record beyond USERS.DAT", [&] { caller_on_node1("John Smith", 6, 20); },
                  "The caller's record is not in the board's USERS.DAT."},
             Case{"record 0", [&] { caller_on_node1("John Smith", 0, 20); },
                  "The caller's record is not in the board's USERS.DAT."},
             Case{"damaged caller's line",
                  [&] {
                      put("KELVANE/callers.pts", "John Smith                                  17   "
                                                 " 4x    1051     650\r\n");
                  },
                  "Your line in the points ledger callers.pts is damaged; the sysop can mend it."},
             Case{"locked ledger",
                  [&] {
                      // A write lock needs a descriptor that is open for writing.
                      held = ::open(board.host("KELVANE/callers.pts").c_str(), O_RDWR);
                      struct flock lock = {};
                      lock.l_type = F_WRLCK;
                      lock.l_whence = SEEK_SET;
                      // 70 bytes is one ledger line, here Joe Sysop's. John Smith's own line is
                      // not locked, yet the search cannot get past the first.
                      lock.l_len = 70;
                      // The lock belongs to this open file, not to the process. An ordinary
                      // process lock would be dropped as soon as ledger() below opened and closed
                      // the same file. This kind also needs l_pid to be 0, which the empty
                      // initialiser gives. ASSERT_EQ returns from the lambda, not from the test.
                      ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &lock), 0);
                  },
                  "The points ledger callers.pts cannot be read just now."},
             Case{"ledger of LF line ends", [&] { put("KELVANE/callers.pts", lf_alone); },
                  "The points ledger callers.pts cannot be read just now."},
         }) {
        put("KELVANE/callers.pts", kSampleLedger);
        board.write("TRIBBS/NWORK/DOORS.TMP", doors);
        c.damage();
        // Taken after the damage, since a damaged ledger too must come out of the run byte for
        // byte as it went in.
        std::string before = ledger();
        DoorRun r = run_node1("25", "\r");
        // Closing the descriptor releases the lock. Resetting held keeps the next pass from
        // closing a number that may by then belong to another file.
        if (held >= 0) ::close(held);
        held = -1;
        EXPECT_EQ(r.exit_code, 99) << c.name << r.out;
        EXPECT_EQ(r.ledger, before) << c.name;
        // The reason comes straight after the title, with no statistics or offer between them.
        EXPECT_EQ(r.caller, kTitle + "\n\n           " + c.why +
                                "\n           No points were charged. Returning to Kelvane "
                                "Test BBS .....\n")
            << c.name;
    }
}

} // namespace
