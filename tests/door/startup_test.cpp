// Door start-up on the sample board (tests/fixtures/make_board.py) and on configuration files
// spelt out here. Each start-up runs in a child process, which reports the kit's state back
// as "key=value" lines after a marker.
#include "kit/door/startup.h"

#include "kit/door/door_state.h"
#include "kit/door/serial.h"
#include "kit/door/ui/lowlevel.h"
#include "kit/door/ui/video.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "tests/support/files.h"
#include "tests/support/board_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_line.h"
#include "tests/support/test_machine.h"
#include "tests/support/screen_cells.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kel::test::ChildResult;
using kel::test::SampleBoard;
using kel::test::screen_cell;
using kel::test::screen_row;

// The leading newline belongs to the marker, so start_door cuts it off with the marker. It never
// shows up in `before`, which can then be compared with "" when the door printed nothing.
constexpr const char* kMarker = "\n@@state\n";
// Set only by StartupPort::start, inside the child. Everywhere else it stays null, and
// report_state leaves out the "rates" line.
kel::test::FakeLine* g_line = nullptr; // the caller's line in the child, when it has one

// Whether rows 1 to 23 are blank in light grey on black.
bool text_area_clear() {
    // The scan stops at row 23 because the status line is drawn on row 24. One differing character
    // or attribute is enough to fail.
    for (int r = 1; r <= 23; ++r)
        for (int c = 1; c <= 80; ++c)
            if (screen_cell(r, c)[0] != ' ' || screen_cell(r, c)[1] != 7) return false;
    return true;
}

// Runs in the child once TDInitialize has returned. start_door splits these lines at the first
// '=', so a key here must match the string the tests look up, and each value has to stay on one
// line.
void report_state() {
    pc::printf("%s", kMarker);
    pc::printf("name=%s\nfirst=%s\nalias=%s\nbbs=%s\nsysop=%s\npath=%s\n", TDUserName,
               TDUserFirstName, TDAlias, TDBBSName, TDSysopName, doorfilepath);
    // The casts make the two rates fit %ld whatever integer type the globals have.
    pc::printf("locked=%ld\nbaud=%ld\nport=%d\nirq=%d\nport_open=%d\nsecurity=%d\n",
               long(TDLockedBaudRate), long(TDBaudRate), TDSerialPort, TDNonStandardIRQ, port_open,
               TDSecurityLevel);
    pc::printf("minutes=%d\nansi=%d\nnode=%d\ntimeon=%02d:%02d:%02d\ncursor=%d,%d\n", TDMinutesLeft,
               TDAnsiColor, TDNode, timeonh, timeonm, timeons, UICursorRow(), UICursorColumn());
    pc::printf("clear=%d\nrow24=%s\n", text_area_clear() ? 1 : 0, screen_row(24).c_str());
    pc::printf("attr24=%02X\n", screen_cell(24, 1)[1]);
    // Lists the rate of each format the line was given, in order, for example "[28800][19200]".
    // The brackets let a test match a whole rate and not part of a longer number.
    if (g_line) {
        pc::printf("rates=");
        for (const pc::LineFormat& f : g_line->formats)
            pc::printf("[%ld]", f.bps);
        pc::printf("\n");
    }
}

// Looking up a key that was never reported yields an empty string through the map's operator[], so
// a missing report shows as a failed comparison and not as a crash.
struct DoorRun {
    ChildResult child;
    std::string before;                     // what the door printed before the report
    std::map<std::string, std::string> got; // the reported state
};

// Runs TDInitialize in a child with `args` (argument 0 is added), then reports.
DoorRun start_door(
    std::vector<std::string> args, const std::string& input = "",
    const std::function<void()>& before_start = [] {}) {
    DoorRun run;
    // The closure works on start_door's own copy of `args`, so the list a test passed in is not
    // changed. `before_start` runs first, which lets a test dirty the screen, boot another machine
    // or set a global before the kit starts.
    run.child = kel::test::run_with_input(input, [&] {
        before_start();
        // Argument 0 has to go in before any pointer is taken: inserting moves the strings and
        // would leave earlier pointers dangling.
        args.insert(args.begin(), "DOOR");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        // The closing null follows the convention for main's argv. The count passed on comes from
        // `args`, so it does not include it.
        argv.push_back(nullptr);
        // The pointers lead into the strings of `args` themselves, so whatever the kit rewrites in
        // an argument can be read back as "arg1 after". When start-up fails the process ends in
        // here, and neither report nor marker is printed.
        TDInitialize(int(args.size()), argv.data());
        report_state();
        pc::printf("arg1 after=%s\n", args.size() > 1 ? args[1].c_str() : "");
        return 0;
    });
    std::size_t at = run.child.out.find(kMarker);
    // Without a marker `at` is npos and this takes the whole output, so `before` then holds
    // everything a failed start-up printed, while `got` stays empty.
    run.before = run.child.out.substr(0, at);
    if (at == std::string::npos) return run;
    std::istringstream in(run.child.out.substr(at + std::strlen(kMarker)));
    for (std::string line; std::getline(in, line);) {
        // Only the first '=' separates key from value, so a value may contain more of them. Lines
        // without one are skipped.
        std::size_t eq = line.find('=');
        if (eq != std::string::npos) run.got[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return run;
}

class Startup : public ::testing::Test {
  protected:
    // Hour, minute and second all differ, so a start time with two fields swapped could not pass
    // as 21:30:15.
    void SetUp() override {
        pc::LocalTime start;
        start.hour = 21;
        start.minute = 30;
        start.second = 15;
        board.clock().set_local_time(start);
    }
    // The bytes are written exactly as given, line ends included, since some tests depend on a
    // bare "\n" or a missing last line. A second call with the same name replaces the file.
    void config(const std::string& name, const std::string& bytes) {
        board.write("KELVANE/" + name, kel::test::ByteString(bytes.begin(), bytes.end()));
    }
    SampleBoard board;
};

// The same caller is read through seven kinds of drop file. Some give the name in capitals and
// some carry no alias; an empty `alias` in a case means that the name is expected to stand in for
// it.
TEST_F(Startup, EachBBSTypeReadsItsDropFile) {
    struct Case {
        const char* config;
        const char* name;
        const char* alias;
    };
    for (Case c : {Case{"GAP.CFG", "John Smith", "Johnny"}, Case{"PCB.CFG", "JOHN SMITH", ""},
                   Case{"SF.CFG", "John Smith", ""}, Case{"RBBS.CFG", "JOHN SMITH", ""},
                   Case{"WC.CFG", "John Smith", ""}, Case{"TRIBBS.CFG", "John Smith", "Johnny"},
                   Case{"WWIV.CFG", "John Smith", "Johnny"}}) {
        // The directory is passed in small letters on purpose: the last check of the loop expects
        // the argument itself to have been turned into capitals in place.
        DoorRun r = start_door({std::string("c:\\kelvane\\") + c.config});
        ASSERT_EQ(r.child.exit_code, 0) << c.config << r.child.out;
        EXPECT_EQ(r.before, "") << "nothing printed";
        EXPECT_EQ(r.got["name"], c.name) << c.config;
        EXPECT_EQ(r.got["alias"], *c.alias ? c.alias : c.name) << c.config;
        // Four characters are enough because every name in the table starts with "John" or "JOHN".
        EXPECT_EQ(r.got["first"], std::string(c.name).substr(0, 4)) << c.config;
        EXPECT_EQ(r.got["bbs"], "Kelvane Test BBS");
        EXPECT_EQ(r.got["sysop"], "Joe Sysop");
        EXPECT_EQ(r.got["path"], "C:\\TRIBBS\\");
        EXPECT_EQ(r.got["arg1 after"], std::string("C:\\KELVANE\\") + c.config);
    }
}

TEST_F(Startup, ConfigurationLinesAreTakenAsWritten) {
    struct Case {
        std::string bytes;
        const char* path;
        const char* bbs;
        const char* locked;
    };
    for (const Case& c : {
             // The first case has a type and path in small letters and no closing backslash, and
             // expects capitals and a backslash but an untouched BBS name, spaces included. The
             // second uses bare "\n" line ends and a rate that is no number, which becomes 0. The
             // third has an overlong BBS name and an empty rate line, also 0.
             Case{"gap\r\nc:\\tribbs\r\n  Spaced BBS  \r\nJoe\r\n19200\r\n", "C:\\TRIBBS\\",
                  "  Spaced BBS  ", "19200"},
             Case{"Gap\nC:\\TRIBBS\\\nBBS\nJoe\nabc\n", "C:\\TRIBBS\\", "BBS", "0"},
             Case{"GAP\r\nC:\\TRIBBS\\\r\n" + std::string(100, 'B') + "\r\nJoe\r\n\r\n",
                  "C:\\TRIBBS\\", nullptr, "0"},
         }) {
        config("X.CFG", c.bytes);
        DoorRun r = start_door({"C:\\KELVANE\\X.CFG"});
        ASSERT_EQ(r.child.exit_code, 0) << r.child.out;
        EXPECT_EQ(r.got["path"], c.path);
        // A null `bbs` marks the case with 100 letters, of which the global keeps the first 80.
        EXPECT_EQ(r.got["bbs"], c.bbs ? c.bbs : std::string(80, 'B'));
        EXPECT_EQ(r.got["locked"], c.locked);
        EXPECT_EQ(r.got["name"], "John Smith");
    }
}

TEST_F(Startup, TheScreenIsClearedTheClockStartedAndTheStatusLineDrawn) {
    // All 25 rows are filled with 'x' in another colour before start-up, so a blank text area can
    // only be the work of TDInitialize.
    DoorRun r =
        start_door({"C:\\KELVANE\\TRIBBS.CFG"}, "", [] { UIFill(1, 1, 25, 80, 'x', 0x1F); });
    ASSERT_EQ(r.child.exit_code, 0) << r.child.out;
    EXPECT_EQ(r.got["clear"], "1");
    EXPECT_EQ(r.got["cursor"], "1,1");
    EXPECT_EQ(r.got["timeon"], "21:30:15");
    // Twelve characters are a space, the ten of "John Smith" and a space.
    EXPECT_EQ(r.got["row24"].substr(0, 12), " John Smith ");
    // 70 is the attribute in hexadecimal: black on light grey, the reverse of the text area's 07.
    EXPECT_EQ(r.got["attr24"], "70");
}

TEST_F(Startup, LocalLogonAsksUntilANameIsTyped) {
    config("LOCAL.CFG", "TRIBBS\r\nc:\\tribbs\r\nBBS\r\nJoe\r\n0\r\n");
    // The word is accepted in capitals and in small letters alike.
    for (const char* arg : {"LOCAL", "local"}) {
        // Two empty lines come before the name, so the prompt must appear three times in the
        // output below.
        DoorRun r = start_door({"C:\\KELVANE\\LOCAL.CFG", arg}, "\n\nJane Doe\n");
        ASSERT_EQ(r.child.exit_code, 0) << r.child.out;
        EXPECT_EQ(r.before, "\xFE Local Logon\n\xFE Please enter your name: "
                            "\xFE Please enter your name: \xFE Please enter your name: ");
        EXPECT_EQ(r.got["name"], "Jane Doe");
        EXPECT_EQ(r.got["alias"], "Jane Doe");
        EXPECT_EQ(r.got["first"], "Jane");
        EXPECT_EQ(r.got["baud"], "0") << "no drop file was read";
        EXPECT_EQ(r.got["port"], "0");
        EXPECT_EQ(r.got["port_open"], "0");
        EXPECT_EQ(r.got["security"], "0");
        // Minutes, colour and node have no drop file to come from here, so these are the values
        // the kit gives a local caller by itself.
        EXPECT_EQ(r.got["minutes"], "60");
        EXPECT_EQ(r.got["ansi"], "1");
        EXPECT_EQ(r.got["node"], "1");
        EXPECT_EQ(r.got["path"], "c:\\tribbs") << "the path is not completed for a local log-on";
        EXPECT_EQ(r.got["irq"], "0");
        EXPECT_NE(r.got["row24"].find("Jane Doe"), std::string::npos);
    }
    // A name longer than its global is cut.
    DoorRun r = start_door({"C:\\KELVANE\\TRIBBS.CFG", "LOCAL"}, std::string(100, 'N') + "\n");
    // 100 letters are typed and 80 are kept, the same limit as for the BBS name.
    EXPECT_EQ(r.got["name"], std::string(80, 'N'));
    // Typed control characters are left out, as a drop file's are: no escape sequence or tab
    // reaches the screens or the ledger, and a name of nothing else is asked for again.
    r = start_door({"C:\\KELVANE\\TRIBBS.CFG", "LOCAL"}, "\x1b\t\nEv\x1b[2Jil\tX\x7f\n");
    ASSERT_EQ(r.child.exit_code, 0) << r.child.out;
    // The first line, an escape and a tab, leaves nothing and brings the second prompt. In the
    // next line only the escape, tab and delete characters go; the printable "[2J" stays, which
    // gives "Ev[2JilX".
    EXPECT_EQ(r.got["name"], "Ev[2JilX");
    EXPECT_EQ(r.got["alias"], "Ev[2JilX");
    EXPECT_EQ(r.before, "\xFE Local Logon\n\xFE Please enter your name: "
                        "\xFE Please enter your name: ");
    // No name can come once the console has ended.
    r = start_door({"C:\\KELVANE\\TRIBBS.CFG", "LOCAL"}, "\n");
    // One empty line is typed and then the input ends. The second prompt gets no answer, and
    // start-up gives up with an error where it could otherwise ask for ever.
    EXPECT_EQ(r.child.exit_code, 1);
    EXPECT_EQ(r.child.out, "\xFE Local Logon\n\xFE Please enter your name: "
                           "\xFE Please enter your name: \n\xFE ERROR: No name entered!\a\a\n");
}

// The caller's port, on a fake line behind COM1.
class StartupPort : public Startup {
  protected:
    // TRIBBS.SYS of node 1 names port 1 at 28800 bit/s.
    DoorRun start(std::vector<std::string> args, bool fossil, const std::string& locked = "0",
                  const std::string& port = "1") {
        // The locked rate is the fifth line of the configuration file. The 38400 in the drop file
        // below is not what TDLockedBaudRate is expected to hold.
        config("PORT.CFG", "TRIBBS\r\nC:\\TRIBBS\\\r\nBBS\r\nJoe\r\n" + locked + "\r\n");
        std::string tribbs_sys = "2\r\nJohn Smith\r\nPW\r\n20\r\nN\r\nY\r\n45\r\n555\r\nTown\r\n"
                                 "01/01/70\r\n1\r\n" +
                                 port + "\r\n28800\r\n38400\r\nY\r\nY\r\nBBS\r\nJoe\r\nJohnny\r\n";
        board.write("TRIBBS/TRIBBS.SYS",
                    kel::test::ByteString(tribbs_sys.begin(), tribbs_sys.end()));
        // With the configuration file put in front, and "DOOR" before that, the first entry a test
        // passes becomes argument 2.
        args.insert(args.begin(), "C:\\KELVANE\\PORT.CFG");
        // Runs in the child ahead of TDInitialize, so the kit starts on a machine that already has
        // the chosen wiring and the caller's line. The board still serves as drive C, index 2 in
        // `drives`, because the configuration and drop files are read from it.
        return start_door(args, "", [this, fossil] {
            pc::Wiring w = pc::Wiring::detached();
            w.drives['C' - 'A'] = board.host("").string();
            w.fossil = fossil;
            kel::test::boot_test_machine(w);
            // The line is attached after the boot, to the machine the door will use, and kept so
            // that report_state can list its rates.
            g_line = &kel::test::attach_fake_line(1);
        });
    }
};

TEST_F(StartupPort, OpensThePortAtTheCallersOrTheLockedRate) {
    struct Case {
        bool fossil;
        const char* locked;
        const char* rates; // the rate the line was last set to
    };
    // 28800 bit/s has no FOSSIL rate code: the driver keeps the rate it has.
    for (Case c : {Case{false, "0", "[28800]"}, Case{false, "19200", "[19200]"},
                   Case{true, "0", ""}, Case{true, "19200", "[19200]"}}) {
        DoorRun r = start({}, c.fossil, c.locked);
        ASSERT_EQ(r.child.exit_code, 0) << r.child.out;
        EXPECT_EQ(r.got["port_open"], "1");
        EXPECT_EQ(r.got["baud"], "28800");
        EXPECT_EQ(r.got["locked"], c.locked);
        std::string rates = r.got["rates"];
        // An empty `rates` matches any ending, so the FOSSIL case without a locked rate is decided
        // by the other checks.
        EXPECT_TRUE(rates.ends_with(c.rates)) << rates << " fossil " << c.fossil;
        // With a locked rate the caller's own 28800 must not be set at all, not even for a moment
        // before the locked one.
        if (std::strcmp(c.locked, "0") != 0) {
            EXPECT_EQ(rates.find("[28800]"), std::string::npos) << rates;
        }
    }
}

TEST_F(StartupPort, ThePortOpensForPortsOneToFourOnly) {
    struct Case {
        const char* port;
        const char* open;
    };
    // A port outside 1 to 4 is no error: start-up succeeds, TDSerialPort keeps the number from the
    // drop file, and the port is simply left closed.
    for (Case c : {Case{"0", "0"}, Case{"5", "0"}, Case{"-1", "0"}, Case{"4", "1"}}) {
        DoorRun r = start({}, false, "0", c.port);
        ASSERT_EQ(r.child.exit_code, 0) << r.child.out;
        EXPECT_EQ(r.got["port"], c.port);
        EXPECT_EQ(r.got["port_open"], c.open) << c.port;
    }
}

TEST_F(StartupPort, ArgumentTwoIsTheInterruptLineWithoutAFossilDriver) {
    DoorRun r = start({"5"}, false);
    ASSERT_EQ(r.child.exit_code, 0) << r.child.out;
    EXPECT_EQ(r.got["irq"], "5");
    // 15 is the highest line accepted; 16 is refused below.
    r = start({"15"}, false);
    EXPECT_EQ(r.got["irq"], "15");
    r = start({"16"}, true);
    ASSERT_EQ(r.child.exit_code, 0) << "ignored with a FOSSIL driver";
    EXPECT_EQ(r.got["irq"], "0");
    for (const char* bad : {"16", "-1", "65541"}) {
        r = start({bad}, false);
        EXPECT_EQ(r.child.exit_code, 1) << bad;
        EXPECT_EQ(r.child.out, "\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n") << bad;
    }
}

TEST_F(StartupPort, TheExitHandlerRestoresColoursClosesThePortAndClearsTheScreen) {
    // start_door does not fit here, since the state has to be seen after the kit's exit handler
    // has run and not after start-up.
    ChildResult r = kel::test::run_with_input("", [this]() -> int {
        pc::Wiring w = pc::Wiring::detached();
        w.drives['C' - 'A'] = board.host("").string();
        w.fossil = false;
        kel::test::boot_test_machine(w);
        kel::test::FakeLine& line = kel::test::attach_fake_line(1);
        // A function handed to atexit cannot capture anything, so the line is reached through a
        // static.
        static kel::test::FakeLine* seen = &line;
        // Runs after the kit's handler, which was installed later.
        std::atexit([] {
            std::string sent(seen->sent.begin(), seen->sent.end());
            pc::printf("sent=%s|open=%d|dtr=%d|rts=%d|clear=%d|cursor=%d,%d", sent.c_str(),
                       port_open, seen->dtr, seen->rts, text_area_clear() ? 1 : 0, UICursorRow(),
                       UICursorColumn());
            pc::fflush(pc::std_out());
        });
        // argv needs writable characters, hence arrays and not pointers to literals.
        char a0[] = "DOOR", a1[] = "C:\\KELVANE\\TRIBBS.CFG";
        char* argv[] = {a0, a1, nullptr};
        TDInitialize(2, argv);
        // Screen and cursor are disturbed after start-up, so that clear=1 and cursor=1,1 can come
        // only from the exit handler.
        UIFill(1, 1, 25, 80, 'x', 0x1F);
        UICursorMove(10, 10);
        std::exit(0);
    });
    EXPECT_EQ(r.exit_code, 0);
    std::size_t at = r.out.find("sent=");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string report = r.out.substr(at);
    EXPECT_NE(report.find("\x1b["), std::string::npos) << "a colour sequence to the caller";
    // On closing, RTS is expected to drop while DTR stays raised.
    EXPECT_NE(report.find("|open=0|dtr=1|rts=0|clear=1|cursor=1,1"), std::string::npos) << report;
}

// The code is 1 unless the door program has set another before starting the kit.
TEST_F(Startup, FailuresPrintTheirMessageAndEndWithTheStartupCode) {
    // Each file breaks one rule: FOUR.CFG lacks the fifth line, SPACE.CFG has a blank after the
    // type, and NOWHERE.CFG names a directory without a drop file. NONAME.CFG is sound and fails
    // only because no name is typed.
    config("FOUR.CFG", "GAP\r\nC:\\TRIBBS\\\r\nBBS\r\nJoe\r\n");
    config("SPACE.CFG", "GAP \r\nC:\\TRIBBS\\\r\nBBS\r\nJoe\r\n0\r\n");
    config("NOWHERE.CFG", "tribbs\r\nc:\\nowhere\r\nBBS\r\nJoe\r\n0\r\n");
    config("NONAME.CFG", "tribbs\r\nc:\\tribbs\r\nBBS\r\nJoe\r\n0\r\n");
    // Another node's path cut to fit would serve this node's door with node 1's caller.
    const std::string node12 = "C:\\" + std::string(70, 'B') + "\\NODE12"; // 80 characters
    // The path fills all 80 characters without a closing backslash, so completing it would take
    // 81.
    config("LONG.CFG", "TRIBBS\r\n" + node12 + "\r\nBBS\r\nJoe\r\n0\r\n");
    // This path is 82 characters long. Cut at 80 it would read "...\NODE12", the directory of a
    // different node.
    config("LONGER.CFG", "TRIBBS\r\n" + node12 + "3\\\r\nBBS\r\nJoe\r\n0\r\n");
    struct Case {
        std::vector<std::string> args;
        const char* out;
        std::string input = "";
    };
    // Code 1 is tested by leaving TDStartupExitCode alone, which checks the default; 99 is set
    // before start-up.
    for (int code : {1, 99}) {
        for (const Case& c : {
                 Case{{}, "\xFE ERROR: Config file name not specified on command line!\a\a\n"},
                 Case{{"c:\\kelvane\\none.cfg"},
                      "\xFE ERROR: Unable to open file: C:\\KELVANE\\NONE.CFG!\a\a\n"},
                 Case{{"c:\\kelvane\\four.cfg"},
                      "\xFE Error reading file: C:\\KELVANE\\FOUR.CFG!\n\a\a"},
                 Case{{"C:\\KELVANE\\SPACE.CFG"}, "\xFE Invalid BBS type GAP !\a\a\n"},
                 Case{{"C:\\KELVANE\\NOWHERE.CFG"},
                      "\xFE ERROR: C:\\NOWHERE\\TRIBBS.SYS not found!\a\a\n"},
                 Case{{"C:\\KELVANE\\LONG.CFG"},
                      "\xFE ERROR: Drop file path on line 2 of C:\\KELVANE\\LONG.CFG is too "
                      "long!\a\a\n"},
                 Case{{"C:\\KELVANE\\LONGER.CFG"},
                      "\xFE ERROR: Drop file path on line 2 of C:\\KELVANE\\LONGER.CFG is too "
                      "long!\a\a\n"},
                 Case{{"C:\\KELVANE\\NONAME.CFG", "LOCAL"},
                      "\xFE Local Logon\n\xFE Please enter your name: \n\xFE ERROR: No name "
                      "entered!\a\a\n"},
                 Case{{std::string(300, 'A')},
                      nullptr}, // a name too long for the kit's buffer opens nothing
             }) {
            DoorRun r = start_door(c.args, c.input, [code] {
                if (code != 1) TDStartupExitCode = code;
            });
            EXPECT_EQ(r.child.exit_code, code) << r.child.out;
            // Only the overlong file name has no fixed text. Its message is compared up to the
            // name, which is 30 characters.
            if (c.out)
                EXPECT_EQ(r.child.out, kel::test::with_host_file(c.out, board.host("")));
            else
                EXPECT_EQ(r.child.out.substr(0, 30), "\xFE ERROR: Unable to open file: ");
        }
    }
}

// A path of exactly 80 characters is whole when it already ends in its backslash, and one of
// 79 takes the backslash: neither is cut.
TEST_F(Startup, ADropFilePathUpToTheGlobalsLengthIsTakenWhole) {
    // The lengths are 3 + 76 + 1 = 80 and 3 + 76 = 79.
    for (const std::string& path :
         {"C:\\" + std::string(76, 'B') + "\\", "C:\\" + std::string(76, 'B')}) {
        config("EDGE.CFG", "TRIBBS\r\n" + path + "\r\nBBS\r\nJoe\r\n0\r\n");
        DoorRun r = start_door({"C:\\KELVANE\\EDGE.CFG"});
        // The directory does not exist, so start-up must fail; the error message is what shows the
        // path the kit ended up with.
        EXPECT_EQ(r.child.exit_code, 1);
        std::string whole = path.back() == '\\' ? path : path + "\\";
        ASSERT_EQ(whole.size(), 80u);
        EXPECT_EQ(r.child.out,
                  kel::test::with_host_file("\xFE ERROR: " + whole + "TRIBBS.SYS not found!\a\a\n",
                                            board.host("")));
    }
}

} // namespace
