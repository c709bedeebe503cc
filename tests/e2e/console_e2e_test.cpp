// The local console in a real terminal: a door-style program runs inside tmux, the screen is
// read back with capture-pane and keys are typed with send-keys.
#include "tests/support/door_in_tmux.h"
#include "tests/support/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Runs a console program inside a tmux window and judges it by the text on the screen, the colours
// and the terminal settings it leaves behind. The fixture wraps the command in a script that saves
// the `stty -g` settings before and after it and then prints the exit status, so a test first
// waits for that marker and then compares the two files. Keys and window sizes go in through tmux,
// signals through `kill` with a process number that the started shell wrote to a file.
std::string run(const std::string& command) {
    return kel::test::command_output(command);
}

std::string quoted(const std::string& s) {
    return kel::test::shell_quoted(s);
}

// A file that cannot be opened gives an empty string, which is how the signal tests notice a
// missing process number.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// One tmux server of our own, with an 80 x 25 UTF-8 window.
class Tmux : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp() leaves out the test body, but TearDown() still runs, with `dir` empty.
        if (!kel::test::TmuxWindow::installed()) GTEST_SKIP() << "tmux is not installed";
        // mkdtemp() writes the final name over the X's, so it needs a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/kelcon.XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override {
        if (dir.empty()) return;
        // The window goes first, because its script writes into the directory that is removed
        // next.
        window.stop();
        std::filesystem::remove_all(dir);
    }
    // The shell line runs in the window; the window stays after it ends so it can be read.
    void start(const std::string& shell_line, int columns = 80, int rows = 25) {
        // The order of the script matters: `status=$?` has to follow the command directly, since
        // the second stty would replace $? with its own result. Saving "after" ahead of the
        // DEMO-EXIT line means that the file is complete once a test has seen the marker.
        std::ostringstream script;
        script << "export LANG=C.UTF-8 PC_COM1= PC_COM2= PC_COM3= PC_COM4=\n"
               << "stty -g > " << (dir / "before").string() << "\n"
               << shell_line << "\n"
               << "status=$?\n"
               << "stty -g > " << (dir / "after").string() << "\n"
               << "echo DEMO-EXIT $status\n"
               << "sleep 60\n";
        window.start(dir, script.str(), columns, rows);
    }
    std::string screen() const { return window.screen(); }
    // With -e, capture-pane keeps the colour sequences that a plain capture leaves out.
    std::string coloured_screen() const { return window.capture("-e"); }
    void keys(const std::string& names) const { window.keys(names); }
    // Reads the screen afresh for each try, so the predicate must judge the text it is given and
    // not an older copy.
    bool wait_for(const std::function<bool(const std::string&)>& ok) const {
        return window.wait_for([&] { return ok(screen()); }, 10);
    }
    bool wait_for(const std::string& text) const { return window.shows(text, 10); }
    std::string line(int row) const { return window.line(row); }
    std::filesystem::path dir;
    kel::test::TmuxWindow window{"kel-console"};
};

TEST_F(Tmux, ScreenShowsBoxesGlyphsAndTheStatusLineAndKeysArriveAsBiosCodes) {
    start(CONSOLE_DEMO);
    ASSERT_TRUE(wait_for("READY")) << screen();
    std::string s = screen();
    EXPECT_NE(s.find("┌────"), std::string::npos) << s;
    EXPECT_NE(s.find("│ single"), std::string::npos) << s;
    EXPECT_NE(s.find("└────"), std::string::npos) << s;
    EXPECT_NE(s.find("╔════"), std::string::npos) << s;
    EXPECT_NE(s.find("║ double"), std::string::npos) << s;
    EXPECT_NE(s.find("═══╝"), std::string::npos) << s;
    EXPECT_NE(line(8).find("☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂"), std::string::npos) << s;
    EXPECT_NE(line(9).find("░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"), std::string::npos)
        << s;
    EXPECT_NE(line(10).find("été £ßπ±√■"), std::string::npos) << s;
    std::string status24 = line(24), status25 = line(25);
    // find() counts from 0, so offset 1 is column 2. It counts bytes, which equal columns as long
    // as the text to the left is ASCII.
    EXPECT_EQ(status24.find("SYSOP TEST"), 1u) << status24;
    EXPECT_EQ(status24.find("CONSOLE DEMO"), 33u) << status24; // column 34 = 40 - 12 / 2
    EXPECT_EQ(status24.find("Time On  :   0"), 65u) << status24;
    EXPECT_EQ(status25.find("Security Level: 100"), 1u) << status25;
    EXPECT_EQ(status25.find("[HOME] For Help"), 32u) << status25;
    EXPECT_EQ(status25.find("(LOCAL)"), 51u) << status25;
    EXPECT_EQ(status25.find("Time Left:  60"), 65u) << status25;
    // Black on light grey: the status rows carry those colours in the terminal.
    EXPECT_NE(coloured_screen().find("\x1b[30m\x1b[47m SYSOP TEST"), std::string::npos)
        << coloured_screen();

    keys("F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 Home End Up Down Left Right M-d Escape Enter BSpace");
    // Extended keys are reported as 256 plus the BIOS scan code: F1 is 256 + 59 = 315, Home 256 +
    // 71 = 327, Alt+D 256 + 32 = 288. Escape, Enter and Backspace keep their ASCII codes 27, 13
    // and 8.
    const std::string expected = "315 316 317 318 319 320 321 322 323 324 327 335 328 336 331 "
                                 "333 288 27 13 8";
    // Joins two rows because the list outgrows one: 75 characters for the first keys and 6 for "
    // 97 90" make 81, one more than the row holds.
    auto codes_show = [&](const std::string& codes) {
        return wait_for([&](const std::string&) {
            return (line(20) + line(21)).find(codes) != std::string::npos;
        });
    };
    EXPECT_TRUE(codes_show(expected)) << screen();
    keys("a Z");
    EXPECT_TRUE(codes_show(expected + " 97 90")) << screen();

    keys("q");
    ASSERT_TRUE(wait_for("DEMO-EXIT 0")) << screen();
    EXPECT_EQ(screen().find("READY"), std::string::npos) << "the program's screen is gone";
    EXPECT_EQ(read_file(dir / "before"), read_file(dir / "after"))
        << "terminal settings as they were";
}

TEST_F(Tmux, ASmallWindowShowsTheTopLeftInPlaceAndTheWholeScreenOnceItGrows) {
    start(CONSOLE_DEMO, 60, 20);
    ASSERT_TRUE(wait_for("READY")) << screen();
    // Columns 1 to 60 of rows 1 to 19, each cell where it belongs; the last row tells the
    // sysop what the local screen needs.
    auto repeat = [](const std::string& glyph, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += glyph;
        return out;
    };
    // 1 + 1 + 27 + 1 + 9 + 1 + 20 = 60 columns: the second box is cut at the window's edge,
    // neither wrapped nor squeezed, and its right corner is missing.
    EXPECT_EQ(line(2), " ┌" + repeat("─", 27) + "┐" + std::string(9, ' ') + "╔" + repeat("═", 20))
        << screen();
    // rfind(text, 0) == 0 means "starts with": position 0 is the one place it may match.
    EXPECT_EQ(line(4).rfind(
                  " │ single" + std::string(20, ' ') + "│" + std::string(9, ' ') + "║ double", 0),
              0u)
        << screen();
    EXPECT_EQ(line(12), " READY");
    EXPECT_EQ(line(20).rfind("Local screen needs 80x25 (terminal 60x20)", 0), 0u) << screen();
    EXPECT_EQ(screen().find("SYSOP TEST"), std::string::npos) << "row 24 is beyond the window";

    window.resize(80, 25);
    // Both signs are needed: row 24 was below the old window and the "╗" to the right of it, so
    // together they show growth in both directions.
    EXPECT_TRUE(wait_for([&](const std::string&) {
        return line(24).find("SYSOP TEST") == 1 && line(2).find("╗") != std::string::npos;
    })) << screen();
    EXPECT_EQ(screen().find("Local screen needs"), std::string::npos) << screen();

    // Wide enough but three rows short, so the message must return on the new last row while the
    // right corner in row 2 stays visible.
    window.resize(80, 22);
    EXPECT_TRUE(wait_for([&](const std::string&) {
        return line(22).rfind("Local screen needs 80x25 (terminal 80x22)", 0) == 0;
    })) << screen();
    EXPECT_NE(line(2).find("╗"), std::string::npos) << screen();

    keys("q");
    ASSERT_TRUE(wait_for("DEMO-EXIT 0")) << screen();
}

// `name` goes to `kill` and into the test's name, `number` into the expected exit status.
struct SignalCase {
    const char* name;
    int number;
};

class TmuxSignals : public Tmux, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(TmuxSignals, AFatalSignalStillRestoresTheTerminal) {
    std::string pidfile = (dir / "pid").string();
    // `exec` keeps the process number, so the one the shell writes is that of the program itself.
    // The quoting leaves $$ to the inner sh; the outer shell would put in its own number.
    start("sh -c " + quoted("echo $$ > " + pidfile + "; exec " CONSOLE_DEMO));
    ASSERT_TRUE(wait_for("READY")) << screen();
    // Read after READY, when the file is certain to be written: the echo runs before the program
    // starts.
    std::string pid = read_file(pidfile);
    ASSERT_FALSE(pid.empty());
    run(std::string("kill -") + GetParam().name + " " + pid);
    // The shell reports a death by signal N as 128 + N: the signal kept its effect.
    ASSERT_TRUE(wait_for("DEMO-EXIT " + std::to_string(128 + GetParam().number))) << screen();
    EXPECT_EQ(screen().find("READY"), std::string::npos);
    EXPECT_EQ(read_file(dir / "before"), read_file(dir / "after"));
}

INSTANTIATE_TEST_SUITE_P(Signals, TmuxSignals,
                         ::testing::Values(SignalCase{"TERM", SIGTERM},
                                           SignalCase{"SEGV", SIGSEGV}),
                         [](const auto& info) { return std::string(info.param.name); });

// A hang-up of the console is no reason to drop a caller: the terminal is given back as it
// was and the program goes on without it, until something else ends it.
TEST_F(Tmux, AHangUpGivesTheTerminalBackAndTheProgramGoesOnHeadless) {
    std::string pidfile = (dir / "pid").string();
    start("sh -c " + quoted("echo $$ > " + pidfile + "; exec " CONSOLE_DEMO));
    ASSERT_TRUE(wait_for("READY")) << screen();
    std::string pid = read_file(pidfile);
    ASSERT_FALSE(pid.empty());
    run("kill -HUP " + pid);
    // Waits for the text to disappear, since giving the screen back takes a moment after the
    // signal.
    ASSERT_TRUE(wait_for([](const std::string& s) { return s.find("READY") == std::string::npos; }))
        << "the door's screen is given back: " << screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(run("kill -0 " + pid + " 2>&1; echo $?"), "0\n") << "the program still runs";
    keys("q"); // no longer its keys: the terminal is the shell's again
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run("kill -TERM " + pid);
    // 143 is 128 + 15, the death by TERM. Had the hang-up killed the program, the marker would
    // read 129, and had the "q" still reached it, 0.
    ASSERT_TRUE(wait_for("DEMO-EXIT 143")) << screen();
    EXPECT_EQ(read_file(dir / "before"), read_file(dir / "after"));
}

} // namespace
