#include "modifier/kelmod.h"
#include "platform/files.h"
#include "tests/support/child_process.h"
#include "tests/support/lock_pause.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstdio>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using kel::test::ChildResult;
using kel::test::ScratchDir;

struct Line {
    std::string name;
    long post, pts, up, down;
};

// A ledger line as the board's programs lay it out, written here independently.
std::string text_of(const Line& l) {
    char buf[128];
    // The widths 40, 6, 6, 8 and 8 plus CR LF make 70 bytes. Counted from 0, the points fill bytes
    // 46 to 51 and CR stands at 68; the damage tests below edit lines at these offsets, so they
    // must change along with this format.
    std::snprintf(buf, sizeof buf, "%-40s%6ld%6ld%8ld%8ld\r\n", l.name.c_str(), l.post, l.pts, l.up,
                  l.down);
    return buf;
}

std::string ledger_of(const std::vector<Line>& lines) {
    std::string s;
    for (const Line& l : lines)
        s += text_of(l);
    return s;
}

const std::vector<Line> kLedger = {
    {"John Smith", 12, 100, 300, 400},
    {"Mary Smithers", 5, 7, 0, 0},
    {"Bob Jones", 1, 2, 3, 4},
    {"JOHN SMITH", 9, 50, 1, 1},
};

// The ledger with one caller's points changed.
std::string ledger_with(std::size_t index, long pts) {
    std::vector<Line> lines = kLedger;
    lines[index].pts = pts;
    return ledger_of(lines);
}

// The ledger is read after the child has ended. It is empty when callers.pts is missing or is not
// a regular file, so those cases can be run without a failing read.
struct Session {
    std::string screen;
    int exit_code;
    std::string ledger;
};

// KELMOD in its own process, in `dir`, with the sysop's keys on standard input.
Session kelmod(const ScratchDir& dir, const std::string& keys) {
    ChildResult r = kel::test::run_with_input(keys, [&dir] {
        // The change of directory happens in the child, so the test process keeps its own. Code 99
        // tells a failed setup from the 0 that the tests expect of KELMOD.
        if (::chdir(dir.root().c_str()) != 0) return 99;
        dir.boot();
        char name[] = "kelmod";
        char* argv[] = {name, nullptr};
        return kelmod_main(1, argv);
    });
    return {r.out, r.exit_code,
            std::filesystem::is_regular_file(dir.host("callers.pts")) ? dir.read("callers.pts")
                                                                      : ""};
}

// The prompts carry their own line breaks because names and numbers typed on standard input do not
// appear in the captured screen.
const std::string kAsk = "Points Modifier for Kelvane\n\nModify which caller?: ";
const std::string kAdd = "\nAdd how many points?: ";
const std::string kSubtract = "\nSubtract how many points?: ";
const std::string kContinue = "Continue? <Y>es/<N>o/<R>edo: ";
const std::string kAnother = "\n\nModify another caller's points? ";
const std::string kNotFound = "Could not find Caller's Name in CALLERS.PTS";
const std::string kNotANumber = "Please enter a whole number from -32768 to 32767\n";

// The name must be passed in capitals, as KELMOD prints it back. The backspace after the block
// character puts the cursor on it, so the echoed key lands in its place.
std::string found(const std::string& typed, long pts) {
    return typed + " currently has " + std::to_string(pts) +
           " points available\n\n<A>dd or <S>ubtract points?: \xB1\b";
}

// Each number shows a rule: 2 less 5 stops at 0, and 2 plus 32767 gives 32769, so the limit of
// 32767 holds for the entry and not for the result. The key that answers the Continue question is
// not echoed, while the answer about another caller is.
TEST(Kelmod, ChangesThePointsOfTheFirstMatchingLineOnly) {
    struct Case {
        const char* what;
        std::string keys;
        std::string screen;
        std::size_t line;
        long pts;
    } cases[] = {
        {"part of the name in lower case; the first of two matches", "smith\nA25\nYn",
         kAsk + found("SMITH", 100) + "A" + kAdd + kContinue + kAnother + "n", 0, 125},
        {"a longer part finds the later caller; y confirms", "smithers\nS3\nyN",
         kAsk + found("SMITHERS", 7) + "S" + kSubtract + kContinue + kAnother + "N", 1, 4},
        {"an empty entry matches the first line; any key confirms", "\na1\nxn",
         kAsk + found("", 100) + "a" + kAdd + kContinue + kAnother + "n", 0, 101},
        {"subtracting more than there is leaves 0", "jones\nS5\nYn",
         kAsk + found("JONES", 2) + "S" + kSubtract + kContinue + kAnother + "n", 2, 0},
        {"adding a negative number subtracts", "JONES\nA-1\nYn",
         kAsk + found("JONES", 2) + "A" + kAdd + kContinue + kAnother + "n", 2, 1},
        {"subtracting a negative number adds", "mary\nS-10\nYn",
         kAsk + found("MARY", 7) + "S" + kSubtract + kContinue + kAnother + "n", 1, 17},
        {"keys other than A and S are echoed and passed over", "bob\nqxs1\nYn",
         kAsk + found("BOB", 2) + "qxs" + kSubtract + kContinue + kAnother + "n", 2, 1},
        {"the largest entry", "BoB\nA32767\nYn",
         kAsk + found("BOB", 2) + "A" + kAdd + kContinue + kAnother + "n", 2, 32769},
        {"the smallest entry", "Bob\nA-32768\nYn",
         kAsk + found("BOB", 2) + "A" + kAdd + kContinue + kAnother + "n", 2, 0},
        {"blanks around the number", "bob\nA  3  \nYn",
         kAsk + found("BOB", 2) + "A" + kAdd + kContinue + kAnother + "n", 2, 5},
    };
    for (const Case& c : cases) {
        // A new directory for each case keeps one case's change out of the next one's starting
        // points.
        ScratchDir dir;
        dir.write("callers.pts", ledger_of(kLedger));
        Session r = kelmod(dir, c.keys);
        EXPECT_EQ(r.exit_code, 0) << c.what;
        EXPECT_EQ(r.screen, c.screen) << c.what;
        EXPECT_EQ(r.ledger, ledger_with(c.line, c.pts)) << c.what;
    }
}

TEST(Kelmod, NoQuitsAndRedoAsksAgainWithoutChanging) {
    ScratchDir dir;
    dir.write("callers.pts", ledger_of(kLedger));
    Session quit = kelmod(dir, "smith\nA25\nN");
    EXPECT_EQ(quit.screen,
              kAsk + found("SMITH", 100) + "A" + kAdd + kContinue + "Quitting KELMOD\n");
    EXPECT_EQ(quit.exit_code, 0);
    EXPECT_EQ(quit.ledger, ledger_of(kLedger));

    // This session uses the same ledger again, which works only because the N above changed
    // nothing. Smith's 25 points are dropped at r, and only Mary goes from 7 to 8.
    Session redo = kelmod(dir, "smith\nA25\nrmary\nA1\nYn");
    EXPECT_EQ(redo.screen, kAsk + found("SMITH", 100) + "A" + kAdd + kContinue + kAsk +
                               found("MARY", 7) + "A" + kAdd + kContinue + kAnother + "n");
    EXPECT_EQ(redo.ledger, ledger_with(1, 8));
}

TEST(Kelmod, ModifiesFurtherCallersAndReportsOnesNotFound) {
    ScratchDir dir;
    dir.write("callers.pts", ledger_of(kLedger));
    // In "Yy" the first key confirms the change and the second asks for another caller. After a
    // name that is not found there is no Continue question, so "nobody" is followed by a single Y.
    Session r = kelmod(dir, "smith\nA1\nYynobody\nYbob\nS1\nYn");
    EXPECT_EQ(r.screen, kAsk + found("SMITH", 100) + "A" + kAdd + kContinue + kAnother + "y" +
                            kAsk + kNotFound + kAnother + "Y" + kAsk + found("BOB", 2) + "S" +
                            kSubtract + kContinue + kAnother + "n");
    std::vector<Line> want = kLedger;
    want[0].pts = 101;
    want[2].pts = 1;
    EXPECT_EQ(r.ledger, ledger_of(want));
    EXPECT_EQ(r.exit_code, 0);
}

TEST(Kelmod, AMissingOrUnopenableLedgerIsReportedAndNeverCreated) {
    ScratchDir missing;
    Session r = kelmod(missing, "smith\n");
    // No name prompt comes before the message: the file is tried before anything is asked. The
    // exit code is 0 even so.
    EXPECT_EQ(r.screen, "Could not open CALLERS.PTS file\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(missing.exists("callers.pts"));

    ScratchDir odd; // a directory where the file should be
    odd.mkdirs("callers.pts");
    r = kelmod(odd, "smith\n");
    EXPECT_EQ(r.screen, "Could not open CALLERS.PTS file\n");
    EXPECT_EQ(r.exit_code, 0);
}

TEST(Kelmod, ALongNameIsCutTo30AndTheRestOfTheLineDropped) {
    ScratchDir dir;
    dir.write("callers.pts", ledger_of(kLedger));
    // 38 characters: the first 30 are the name and the padding of its field.
    std::string typed = "mary smithers" + std::string(17, ' ') + "TRAILING";
    // If the rest of the line were left in the input, the T and R of "TRAILING" would be echoed as
    // unknown keys and its A taken as the choice to add.
    Session r = kelmod(dir, typed + "\nA1\nYn");
    EXPECT_EQ(r.screen, kAsk + found("MARY SMITHERS" + std::string(17, ' '), 7) + "A" + kAdd +
                            kContinue + kAnother + "n");
    EXPECT_EQ(r.ledger, ledger_with(1, 8));
}

TEST(Kelmod, APointsEntryThatIsNotANumberInRangeIsAskedAgain) {
    ScratchDir dir;
    dir.write("callers.pts", ledger_of(kLedger));
    // Six entries are refused, for letters, trailing text, either end of the range, a huge value
    // and a lone sign. Then 4 is accepted and 2 becomes 6.
    Session r = kelmod(dir, "bob\nAabc\n5x\n40000\n-32769\n99999999999\n-\n4\nYn");
    std::string again = kNotANumber + "Add how many points?: ";
    EXPECT_EQ(r.screen, kAsk + found("BOB", 2) + "A" + kAdd + again + again + again + again +
                            again + again + kContinue + kAnother + "n");
    EXPECT_EQ(r.ledger, ledger_with(2, 6));
}

TEST(Kelmod, APointsResultBeyondTheColumnIsHeldAt99999) {
    ScratchDir dir;
    // The last line of the file: its rewrite leaves the length as it was.
    std::vector<Line> lines = {{"Rich Saver", 0, 5, 0, 0}, {"Ann Able", 1, 99990, 2, 3}};
    dir.write("callers.pts", ledger_of(lines));
    // 99990 plus 20 would be 100010, which is past the limit, so 99999 is stored and the screen
    // says so.
    Session r = kelmod(dir, "able\nA20\nYn");
    EXPECT_EQ(r.screen, kAsk + found("ABLE", 99990) + "A" + kAdd + kContinue +
                            "\nA ledger line holds at most 99999 points: set to 99999" + kAnother +
                            "n");
    lines[1].pts = 99999;
    EXPECT_EQ(r.ledger, ledger_of(lines));
}

TEST(Kelmod, DamagedLinesAreSkippedAndNeverWritten) {
    std::string good_first = text_of({"Ann Able", 1, 10, 2, 3});
    std::string bad_number = text_of({"Zed Smith", 1, 10, 2, 3});
    bad_number.replace(50, 2, "x0"); // 70 bytes, but not four numbers
    std::string lf_only = text_of({"Zed Smith", 1, 10, 2, 3});
    lf_only.erase(68, 1); // 69 bytes: 30 back from its end is not column 41
    std::string wide = text_of({"Zed Smith", 1, 10, 2, 3});
    wide.replace(40, 28, "1234567   10       2       3"); // numbers that overrun a column
    std::string target = text_of({"Zed Smithson", 4, 20, 5, 6});
    std::string unended = text_of({"Zed Smithy", 1, 1, 1, 1}).substr(0, 68);
    std::string ledger = good_first + "Zed Smith 1 2 3 4\r\n" + bad_number + lf_only + "\r\n" +
                         wide + target + unended;
    auto skipped = [](int n) {
        return "Line " + std::to_string(n) + " of CALLERS.PTS is damaged and was skipped\n";
    };

    ScratchDir dir;
    dir.write("callers.pts", ledger);
    Session r = kelmod(dir, "zed smiths\nA5\nYyzed smith\nA5\nYn");
    EXPECT_EQ(r.screen,
              kAsk + skipped(2) + skipped(3) + skipped(4) + skipped(5) + found("ZED SMITHS", 20) +
                  "A" + kAdd + kContinue + kAnother + "y" + kAsk + skipped(2) + skipped(3) +
                  skipped(4) + skipped(5) + found("ZED SMITH", 10) + "A" + kAdd + kContinue +
                  "\nThe numbers of this line do not fit their columns; CALLERS.PTS is not "
                  "changed" +
                  kAnother + "n");
    std::string want = ledger;
    std::size_t at = want.find(target);
    want.replace(at, 70, text_of({"Zed Smithson", 4, 25, 5, 6}));
    EXPECT_EQ(r.ledger, want);

    // A name found only on the unfinished last line is not taken.
    r = kelmod(dir, "smithy\nn");
    EXPECT_EQ(r.screen, kAsk + skipped(2) + skipped(3) + skipped(4) + skipped(5) + skipped(8) +
                            kNotFound + kAnother + "n");
    EXPECT_EQ(r.ledger, want);
}

TEST(Kelmod, TheEndOfInputEndsTheRunWithoutAChange) {
    // The inputs stop at different prompts. "smith\nA5\n" is the closest to a write: although
    // other keys confirm there, the end of input must not count as one.
    const char* inputs[] = {"",         "smith",       "smith\n",  "smith\nq",
                            "smith\nA", "smith\nA5\n", "nobody\n", "smith\nA5\nR"};
    for (const char* keys : inputs) {
        ScratchDir dir;
        dir.write("callers.pts", ledger_of(kLedger));
        Session r = kelmod(dir, keys);
        EXPECT_EQ(r.exit_code, 0) << keys;
        EXPECT_EQ(r.ledger, ledger_of(kLedger)) << keys;
    }
}

// KELMOD reads a line's numbers by the one rule the doors read them by: a sign before a number
// and numbers that fill their columns right up to the next are a caller's line, not damage.
TEST(Kelmod, ReadsTheNumbersOfALineAsTheDoorsDo) {
    std::string plus = text_of({"Plus Sign", 5, 10, 2, 3});
    plus.replace(40, 6, "    +5");
    std::string full = text_of({"Full Column", 123456, -1234, 2, 3}); // "123456 -1234"
    full.replace(40, 12, "123456-1234 ");
    ScratchDir dir;
    dir.write("callers.pts", plus + full);
    Session r = kelmod(dir, "plus\nA1\nYyfull column\nS1\nYn");
    EXPECT_EQ(r.screen, kAsk + found("PLUS", 10) + "A" + kAdd + kContinue + kAnother + "y" + kAsk +
                            found("FULL COLUMN", -1234) + "S" + kSubtract + kContinue + kAnother +
                            "n");
    // Only the numbers of the chosen lines are written again, in their columns.
    EXPECT_EQ(r.ledger,
              text_of({"Plus Sign", 5, 11, 2, 3}) + text_of({"Full Column", 123456, 0, 2, 3}));
}

// A ledger saved with line ends of LF alone has no line KELMOD could rewrite in place: one
// message naming the file, instead of one for each line, and the ledger stays as it is.
TEST(Kelmod, ALedgerWithLfLineEndsIsReportedOnceAndLeftAlone) {
    std::string lf;
    // Every line loses its CR, unlike the damage test above, where a single LF line among CR LF
    // ones is just skipped by number.
    for (const Line& l : kLedger)
        lf += text_of(l).substr(0, 68) + "\n";
    ScratchDir dir;
    dir.write("callers.pts", lf);
    Session r = kelmod(dir, "smith\nA5\nYn");
    // The message stands alone, without the name prompt, so the line ends are checked before any
    // key is used.
    EXPECT_EQ(r.screen, "CALLERS.PTS has line ends of LF alone instead of CR LF; it is not "
                        "changed until it is saved with CR LF line ends\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.ledger, lf);
}

// ---- KELMOD on a busy board ------------------------------------------------------------------

const std::string kWaitingForLedger =
    "CALLERS.PTS is in use by another program; waiting for it...\n";
const std::string kWaitingForLock = "CALLERS.PTS is locked by another node; waiting for it...\n";

// KELMOD on a pseudo-terminal in `dir`, the sysop typing as the screen asks. With
// `pace_locks`, a lock attempt that misses waits a real moment, as a node's lock holder needs.
kel::test::PtyChild* start_kelmod(const ScratchDir& dir, bool pace_locks) {
    return new kel::test::PtyChild([&dir, pace_locks] {
        if (::chdir(dir.root().c_str()) != 0) return 99;
        dir.boot();
        if (pace_locks) kel::test::pause_between_lock_attempts();
        char name[] = "kelmod";
        char* argv[] = {name, nullptr};
        return kelmod_main(1, argv);
    });
}

// A whole-file lock held by another program on the host, as a door's lock of the ledger is.
int hold_lock(const ScratchDir& dir) {
    int fd = ::open(dir.host("callers.pts").c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1 << 30;
    if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// A door settles the caller's line while the sysop is still typing: KELMOD reads the line
// again as it writes, so the door's points are kept and the sysop's change is made to them.
TEST(Kelmod, ADoorsWriteWhileTheSysopTypesIsKept) {
    ScratchDir dir;
    dir.write("callers.pts", ledger_of(kLedger));
    std::unique_ptr<kel::test::PtyChild> child(start_kelmod(dir, true));
    child->type("bob\n");
    ASSERT_TRUE(child->expect("BOB currently has 2 points available")) << child->output();
    dir.write("callers.pts", ledger_with(2, 40)); // the door's payment lands in place
    child->type("A5\n");
    ASSERT_TRUE(child->expect(kContinue)) << child->output();
    child->type("Y");
    ASSERT_TRUE(child->expect("another caller's points?")) << child->output();
    child->type("n");
    kel::test::ChildResult r = child->finish();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.read("callers.pts"), ledger_with(2, 45));
}

// The ledger locked by a node as the sysop confirms: KELMOD says that it waits, takes the lock
// once it is free, and writes; a lock held through the whole retry budget changes nothing.
TEST(Kelmod, ALockedLedgerIsWaitedForWithinTheBudget) {
    {
        SCOPED_TRACE("the lock is freed while KELMOD waits");
        ScratchDir dir;
        dir.write("callers.pts", ledger_of(kLedger));
        std::unique_ptr<kel::test::PtyChild> child(start_kelmod(dir, true));
        child->type("bob\nA5\n");
        ASSERT_TRUE(child->expect(kContinue)) << child->output();
        int held = hold_lock(dir);
        ASSERT_GE(held, 0);
        child->type("Y");
        ASSERT_TRUE(child->expect("locked by another node; waiting")) << child->output();
        ::close(held);
        ASSERT_TRUE(child->expect("another caller's points?")) << child->output();
        child->type("n");
        kel::test::ChildResult r = child->finish();
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(dir.read("callers.pts"), ledger_with(2, 7));
    }
    {
        SCOPED_TRACE("the lock is held through the budget");
        ScratchDir dir;
        dir.write("callers.pts", ledger_of(kLedger));
        int held = hold_lock(dir);
        ASSERT_GE(held, 0);
        Session r = kelmod(dir, "bob\nA5\nYn");
        ::close(held);
        EXPECT_EQ(r.screen, kAsk + found("BOB", 2) + "A" + kAdd + kContinue + "\n" +
                                kWaitingForLock +
                                "\nCALLERS.PTS stayed locked by another program; it is not "
                                "changed" +
                                kAnother + "n");
        EXPECT_EQ(r.ledger, ledger_of(kLedger));
    }
}

// Held by a program that shares it with no one, the ledger is waited for within the budget,
// and KELMOD says so; it is never created or changed.
TEST(Kelmod, ALedgerHeldWithoutSharingIsWaitedForWithinTheBudget) {
    ScratchDir dir;
    dir.write("callers.pts", ledger_of(kLedger));
    ChildResult r = kel::test::run_with_input("bob\n", [&dir] {
        if (::chdir(dir.root().c_str()) != 0) return 99;
        dir.boot();
        pc::FILE* holder = pc::_fsopen("C:\\callers.pts", "r+b", pc::SH_DENYRW);
        if (!holder) return 98;
        char name[] = "kelmod";
        char* argv[] = {name, nullptr};
        return kelmod_main(1, argv);
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kWaitingForLedger + "Could not open CALLERS.PTS file\n");
    EXPECT_EQ(dir.read("callers.pts"), ledger_of(kLedger));
}

} // namespace
