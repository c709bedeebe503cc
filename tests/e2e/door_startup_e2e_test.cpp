// The test door (tests/e2e/test_door.cpp) as a separate process: start-up failures with
// their exact messages, and a door run with the caller at the master side of a
// pseudo-terminal wired as COM1 and the local console inside tmux. The caller's screen is
// played through pyte, a headless VT; the local screen is read back with capture-pane.
#include "tests/support/files.h"
#include "tests/support/door_in_tmux.h"
#include "tests/support/shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using kel::test::command_output;
using kel::test::DoorDrive;
using kel::test::DoorInTmux;
using kel::test::expect_test_door_text;
using kel::test::RemoteCaller;
using kel::test::shell_quoted;
using kel::test::vt_screen;
using kel::test::VtScreen;

// ---- start-up failures -------------------------------------------------------------------

struct FailureCase {
    // Also becomes the last part of the test's name, so it must be unique in the list and made of
    // letters and digits.
    const char* name;
    std::string arguments; // as typed on the shell line
    // Compared byte for byte, including the bells and their place before or after the line feed.
    // The leading \xFE is the raw code page 437 byte and not UTF-8.
    std::string output;
    // Cases that test the interrupt line must set this to false, because with a FOSSIL driver the
    // second argument is ignored and no error would come.
    bool fossil = true;
};

// GoogleTest finds this function by its name and uses it in failure messages, so a failing case
// shows its name and not a dump of the structure.
void PrintTo(const FailureCase& c, std::ostream* o) {
    *o << c.name;
}

class StartupFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailures, PrintTheirMessageAndExitWithCodeOne) {
    DoorDrive drive;
    drive.write("FOUR.CFG", "GAP\r\nC:\\NODE1\r\nBBS\r\nSysop\r\n");
    drive.write("SPACE.CFG", "GAP \r\nC:\\NODE1\r\nBBS\r\nSysop\r\n0\r\n");
    drive.write("OTHER.CFG", "maximus\r\nC:\\NODE1\r\nBBS\r\nSysop\r\n0\r\n");
    drive.write("NOWHERE.CFG", "tribbs\r\nc:\\no\\where\r\nBBS\r\nSysop\r\n0\r\n");
    drive.write("SHORT.CFG", "wwiv\r\nC:\\NODE1\\\r\nBBS\r\nSysop\r\n0\r\n");
    drive.write("NODE1/CHAIN.TXT", "1\r\nALIAS\r\nNAME\r\n");
    drive.write("DIR.CFG", "gap\r\nC:\\NODE1\\\r\nBBS\r\nSysop\r\n0\r\n");
    std::filesystem::create_directories(drive.root() / "NODE1" / "DOOR.SYS");
    // Headless, with no input: nothing here may touch a terminal or wait for a key.
    std::string out =
        command_output("cd " + shell_quoted(drive.root().string()) + " && " +
                       drive.environment("", GetParam().fossil) + " PC_CONSOLE=none " + TEST_DOOR +
                       " " + GetParam().arguments + " </dev/null; echo \"#$?\"");
    std::size_t mark = out.rfind('#');
    ASSERT_NE(mark, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, mark), kel::test::with_host_file(GetParam().output, drive.root()));
    EXPECT_EQ(out.substr(mark), "#1\n");
}

// The files named here are those the test body writes, spelt in mixed case on purpose:
// 'c:\\none.cfg' must come back as C:\\NONE.CFG. The single quotes keep the shell from eating the
// backslashes.
INSTANTIATE_TEST_SUITE_P(
    Door, StartupFailures,
    ::testing::Values(
        FailureCase{"NoArguments", "",
                    "\xFE ERROR: Config file name not specified on command line!\a\a\n"},
        FailureCase{"ConfigurationMissing", "'c:\\none.cfg'",
                    "\xFE ERROR: Unable to open file: C:\\NONE.CFG!\a\a\n"},
        FailureCase{"FourLines", "'C:\\four.cfg'", "\xFE Error reading file: C:\\FOUR.CFG!\n\a\a"},
        FailureCase{"TypeWithATrailingSpace", "'C:\\SPACE.CFG'",
                    "\xFE Invalid BBS type GAP !\a\a\n"},
        FailureCase{"UnknownType", "'C:\\OTHER.CFG'", "\xFE Invalid BBS type MAXIMUS!\a\a\n"},
        FailureCase{"DropFileMissing", "'C:\\NOWHERE.CFG'",
                    "\xFE ERROR: C:\\NO\\WHERE\\TRIBBS.SYS not found!\a\a\n"},
        FailureCase{"DropFileShort", "'C:\\SHORT.CFG'",
                    "\xFE Error reading file: C:\\NODE1\\CHAIN.TXT!\n\a\a"},
        FailureCase{"DropFileCannotBeOpened", "'C:\\DIR.CFG'",
                    "\xFE ERROR opening file: C:\\NODE1\\DOOR.SYS!\a\a\n"},
        FailureCase{"InterruptLineAbove15", "'C:\\NODE1.CFG' 16",
                    "\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n", false},
        FailureCase{"NegativeInterruptLine", "'C:\\NODE1.CFG' -3",
                    "\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n", false},
        FailureCase{"LocalLogonWithoutAConsole", "'C:\\NODE1.CFG' local",
                    "\xFE Local Logon\n\xFE Please enter your name: \n"
                    "\xFE ERROR: No name entered!\a\a\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Behind socat the caller is on standard input and output: a start-up failure is the sysop's
// to read, on standard error with the host file it names, and the caller gets none of it.
TEST(StartupFailuresBehindARelay, GoToStandardErrorWithTheHostFileAndNeverToTheCaller) {
    if (command_output("command -v socat").empty()) GTEST_SKIP() << "socat is not installed";
    DoorDrive drive;
    drive.write("NOWHERE.CFG", "tribbs\r\nc:\\no\\where\r\nBBS\r\nSysop\r\n0\r\n");
    drive.write("door.sh", "exec env " + drive.environment("stdio") + " PC_CONSOLE=none " +
                               TEST_DOOR + " 'C:\\NOWHERE.CFG'\n");
    std::string root = shell_quoted(drive.root().string());
    command_output("cd " + root +
                   " && socat EXEC:'sh door.sh' SYSTEM:'cat > caller.txt' 2>sysop.txt </dev/null");
    std::string caller = kel::test::slurp(drive.root() / "caller.txt");
    std::string sysop = kel::test::slurp(drive.root() / "sysop.txt");
    EXPECT_EQ(caller, "") << "nothing of the sysop's message reaches the caller";
    sysop = sysop.substr(0, sysop.find("socat[")); // socat's own report of the exit
    sysop = sysop.substr(0, sysop.rfind('\n', sysop.size() - 1) + 1);
    EXPECT_EQ(sysop, "\xFE ERROR: C:\\NO\\WHERE\\TRIBBS.SYS not found!\a\a\n  (host file: " +
                         (drive.root() / "NO/WHERE/TRIBBS.SYS").string() + ")\n");
}

// The value 16 is the one that fails in InterruptLineAbove15 without the driver. Here the output
// has to be empty, so only the mark with status 0 is left.
TEST(StartupSuccess, AFossilDriverIgnoresArgumentTwoAndTheDoorEndsWithCodeZero) {
    DoorDrive drive;
    std::string out = command_output("cd " + shell_quoted(drive.root().string()) + " && " +
                                     drive.environment("") + " PC_CONSOLE=none " + TEST_DOOR +
                                     " 'C:\\NODE1.CFG' 16 EXIT </dev/null; echo \"#$?\"");
    EXPECT_EQ(out, "#0\n");
}

// ---- a door run on both screens ------------------------------------------------------------

TEST_F(DoorInTmux, CallerAndSysopSeeTheSameTextAndColours) {
    // Each round makes its own caller and stops the console at the end, so no text or key from the
    // first driver can satisfy a check on the second.
    for (bool fossil : {true, false}) {
        SCOPED_TRACE(fossil ? "FOSSIL driver" : "UART");
        RemoteCaller caller;
        ASSERT_FALSE(caller.path().empty());
        start_door(TEST_DOOR, drive_.environment(caller.path(), fossil), "'C:\\NODE1.CFG'");
        ASSERT_TRUE(shows("READY")) << screen();
        // The two sides receive their output separately, so both must have shown the last text
        // before either screen is compared.
        ASSERT_TRUE(caller.saw("READY")) << caller.received();

        // The caller's screen is rebuilt from all bytes received so far, read as code page 437,
        // while the local one is taken from the tmux window.
        VtScreen local = local_screen(),
                 remote = vt_screen("cp437", caller.received(), drive_.root());
        expect_test_door_text(remote, "caller");
        expect_test_door_text(local, "local");
        for (int r = 6; r <= 23; ++r) {
            EXPECT_EQ(local.row(r), std::string(80, ' ')) << "local row " << r;
            EXPECT_EQ(remote.row(r), std::string(80, ' ')) << "caller row " << r;
        }
        // The status line is the sysop's alone.
        std::string rate = fossil ? "(38400F)" : "(38400)";
        EXPECT_EQ(local.row(24).substr(0, 15), " Jane Q Caller ") << local.row(24);
        EXPECT_EQ(local.row(24).find("TEST DOOR"), 35u) << local.row(24); // column 40 - 9 / 2
        EXPECT_EQ(local.row(25).find("Security Level: 30"), 1u) << local.row(25);
        // The rate is centred on column 55: "(38400F)" has 8 characters and starts at position 55
        // - 4 - 1 = 50, "(38400)" has 7 and starts at 51.
        EXPECT_EQ(local.row(25).find(rate), 55 - rate.size() / 2 - 1) << local.row(25);
        EXPECT_EQ(local.row(25).find("Time Left:  45"), 65u) << local.row(25);
        // The step of 79 visits just columns 1 and 80, the two ends of each status row. Attribute
        // 0x70 is black on light grey.
        for (int c = 1; c <= 80; c += 79) {
            EXPECT_EQ(local.attribute(24, c), 0x70);
            EXPECT_EQ(local.attribute(25, c), 0x70);
        }
        EXPECT_EQ(remote.row(24), std::string(80, ' '));
        EXPECT_EQ(remote.row(25), std::string(80, ' '));

        // A key from the caller ends the door; the kit puts the colours back on its way out.
        std::size_t before_exit = caller.received().size();
        caller.type("x");
        ASSERT_TRUE(shows("DOOR-EXIT 0")) << screen();
        EXPECT_NE(caller.received().find("\x1b[", before_exit), std::string::npos)
            << "the colour reset reaches the caller";
        EXPECT_EQ(screen().find("READY"), std::string::npos) << "the door's screen is gone";
        stop_console();
    }
}

// The sysop's F9 and the caller's hang-up end the door's wait with exit code 0; the bytes a
// caller's terminal sends for F9 are an ordinary key.
TEST_F(DoorInTmux, SysopF9AndCallerHangUpEndTheWaitWithCodeZero) {
    enum class End { sysop_f9, caller_hangs_up, caller_sends_f9 };
    for (End end : {End::sysop_f9, End::caller_hangs_up, End::caller_sends_f9}) {
        SCOPED_TRACE(int(end));
        // Held in an optional so that the test can destroy the caller while the door still runs;
        // that is how the hang-up is made.
        std::optional<RemoteCaller> caller(std::in_place);
        ASSERT_FALSE(caller->path().empty());
        start_door(TEST_DOOR, drive_.environment(caller->path()), "'C:\\NODE1.CFG'");
        ASSERT_TRUE(shows("READY")) << screen();
        ASSERT_TRUE(caller->saw("READY")) << caller->received();
        if (end == End::sysop_f9) keys("F9");
        // This is the sequence common terminals send for F9. Its first byte is Escape, code 27,
        // which the door reports as "GOT 27".
        if (end == End::caller_sends_f9) caller->type("\x1b[20~");
        if (end == End::caller_hangs_up) caller.reset();
        ASSERT_TRUE(shows("DOOR-EXIT 0")) << screen();
        // After a hang-up there is no caller left to ask. For the other two ends the door has
        // already finished, and only the caller's own key may have been reported as one.
        if (caller) {
            bool got_key = caller->saw("GOT 27");
            EXPECT_EQ(got_key, end == End::caller_sends_f9) << caller->received();
        }
        stop_console();
    }
}

// The local screen is up before the configuration is read, and goes at exit: what a start-up
// failure printed on it is written again on the terminal's own screen, for the sysop to read.
TEST_F(DoorInTmux, StartupFailuresStayOnTheSysopsTerminalAfterExit) {
    drive_.write("OTHER.CFG", "maximus\r\nC:\\NODE1\r\nBBS\r\nSysop\r\n0\r\n");
    drive_.write("NOWHERE.CFG", "tribbs\r\nc:\\no\\where\r\nBBS\r\nSysop\r\n0\r\n");
    const std::string host = (drive_.root() / "NO/WHERE/TRIBBS.SYS").string();
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {"■ ERROR: Config file name not specified on command line!"}},
        {"'C:\\OTHER.CFG'", {"■ Invalid BBS type MAXIMUS!"}},
        {"'C:\\NOWHERE.CFG'",
         {"■ ERROR: C:\\NO\\WHERE\\TRIBBS.SYS not found!", "  (host file: " + host + ")"}},
    };
    for (const auto& [arguments, lines] : cases) {
        SCOPED_TRACE(arguments);
        start_door(TEST_DOOR, drive_.environment(""), arguments, 120, 25);
        ASSERT_TRUE(shows("DOOR-EXIT 1")) << screen();
        EXPECT_TRUE(shows("TTY-RESTORED", 1)) << screen();
        for (const std::string& l : lines)
            EXPECT_NE(screen().find(l), std::string::npos) << l << "\n" << screen();
        // In the bytes the terminal got: after the local screen has gone.
        ASSERT_TRUE(wait_for([&] { return raw().find("DOOR-EXIT 1") != std::string::npos; }));
        std::string bytes = raw();
        std::size_t left = bytes.rfind("\x1b[?1049l");
        ASSERT_NE(left, std::string::npos) << "the local screen was up";
        EXPECT_NE(bytes.find(lines[0], left), std::string::npos) << bytes.substr(left);
    }
}

TEST_F(DoorInTmux, LosingTheConsoleLeavesTheCallerOnLine) {
    RemoteCaller caller;
    ASSERT_FALSE(caller.path().empty());
    start_door(TEST_DOOR, drive_.environment(caller.path()), "'C:\\NODE1.CFG' 4 KEYS");
    ASSERT_TRUE(shows("READY")) << screen();
    ASSERT_TRUE(caller.saw("READY")) << caller.received();
    stop_console(); // the sysop's terminal goes away: a hang-up
    std::size_t from = caller.received().size();
    caller.type("x");
    EXPECT_TRUE(caller.saw("GOT 120", from)) << "the door serves the caller on, headless";
    caller.type("q");
    EXPECT_TRUE(caller.saw("GOT 113", from)) << caller.received().substr(from);
}

TEST_F(DoorInTmux, LocalLogonAsksForTheNameOnTheLocalScreen) {
    start_door(TEST_DOOR, drive_.environment(""), "'C:\\NODE1.CFG' LOCAL");
    ASSERT_TRUE(shows("■ Please enter your name:")) << screen();
    EXPECT_EQ(line(1), "■ Local Logon") << screen();
    // An empty answer must not be accepted: the question is asked again on the next line.
    keys("Enter");
    // The row is checked and not just the text, because the first question is still on the screen
    // and would match at once.
    ASSERT_TRUE(wait_for([&] { return line(3).starts_with("■ Please enter your name:"); }))
        << screen();
    // The -l option sends the characters as they are, so tmux does not look the words up as key
    // names and the blank is kept.
    keys("-l 'Jane Doe'");
    ASSERT_TRUE(shows("name: Jane Doe")) << "the name is echoed as it is typed\n" << screen();
    keys("Enter");
    ASSERT_TRUE(shows("READY")) << screen();
    EXPECT_EQ(line(4), "Caller Jane Doe, first name Jane") << screen();
    EXPECT_EQ(line(24).substr(0, 10), " Jane Doe ") << screen();
    EXPECT_EQ(line(25).find("(LOCAL)"), 51u) << screen();
    keys("q");
    ASSERT_TRUE(shows("DOOR-EXIT 0")) << screen();
}

} // namespace
