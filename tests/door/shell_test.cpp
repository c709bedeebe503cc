/*
 * Sends the door through TDShellToDOS and checks what the caller, the sysop and the current
 * directory are left with. One group runs on an emulated machine without a console: a replacement
 * routine, or a failed start of the interpreter, takes the shell's place, and the bytes sent and
 * screen cells are compared with a pattern painted beforehand. The replacement reports through
 * globals, which the test resets before each case. The other group forks a child that runs the
 * door on a pseudo-terminal, while the parent collects the terminal's output and afterwards reads
 * a marker written by a script.
 */
#include "kit/door/shell.h"

#include "kit/door/door_state.h"
#include "kit/door/output.h"
#include "kit/door/ui/lowlevel.h"
#include "kit/door/ui/video.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/door_rig.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using kel::test::DoorRig;
using kel::test::DoorRigOptions;
using kel::test::ScratchDir;
using kel::test::screen_attribute;
using kel::test::screen_row;
using kel::test::without_ansi;

const std::string kYellow = "\x1b[0;1;33;40m";
const std::string kDropped = "\n\rYour sysop has dropped to DOS.....\n\r";

// The letter depends on row and column, so a row put back in the wrong place shows: row 1 column 1
// gives 'A' + 4 = 'E', and row 2 column 1 gives 'H'. Columns from 40 on get another colour, so
// lost attributes show as well. Rows 24 and 25 are left alone.
void paint_known_screen() {
    for (int r = 1; r <= 23; ++r)
        for (int c = 1; c <= 80; ++c)
            UIFillOne(std::int16_t(r), std::int16_t(c), std::int16_t('A' + (r * 3 + c) % 26),
                      std::int16_t(c < 40 ? 0x07 : 0x1E));
}

// What the door program's own replacement for the shell found when it ran.
struct Seen {
    bool ran = false;
    std::string row1, row2;
    // Starts true and can only be cleared, by the first cell that breaks the rule.
    bool rest_blank = true;
    int cursor_row = 0, cursor_column = 0;
    std::string sent;
};
// TDDropToDOS is called without arguments, so the replacement reaches the rig and hands back its
// findings through these two globals.
Seen g_seen;
DoorRig* g_rig = nullptr;

// Runs in the middle of TDShellToDOS, the one moment when the cleared local screen can be seen.
// Row 1 is exempt from the blank check because it holds the note, but its colours are still
// checked.
void own_shell() {
    g_seen.ran = true;
    g_seen.row1 = screen_row(1);
    g_seen.row2 = screen_row(2);
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c)
            if (screen_attribute(r, c) != 7 || (r > 1 && screen_row(r)[c - 1] != ' '))
                g_seen.rest_blank = false;
    g_seen.cursor_row = UICursorRow();
    g_seen.cursor_column = UICursorColumn();
    // Taking the bytes here splits the stream: the notice lands in g_seen, and what the test takes
    // later begins with the redraw.
    g_seen.sent = g_rig->take_sent();
    pc::chdir("C:\\SUB"); // what the sysop did in there must not stay
    pc::setdisk(0);
}

struct ShellCase {
    const char* name;
    bool own_routine; // else the interpreter, which a PC without a console cannot start
    bool ansi;
};

class Shell : public ::testing::TestWithParam<ShellCase> {};

TEST_P(Shell, PutsBothScreensAndTheDirectoryBack) {
    const ShellCase& c = GetParam();
    ScratchDir dir;
    // Gives own_shell a directory to change into, so that there is a change to undo.
    std::filesystem::create_directory(dir.root() / "sub");
    DoorRigOptions o;
    o.drive_c = dir.root().string();
    DoorRig rig(o);
    g_rig = &rig;
    g_seen = {};
    TDAnsiColor = std::int16_t(c.ansi);
    // DOS counts drives from 0 for A, so 2 selects C. The replacement later selects 0, which means
    // both the drive and the directory must come back for the final getcwd to give C:\.
    pc::setdisk(2);
    ASSERT_EQ(pc::chdir("C:\\"), 0);
    paint_known_screen();
    // Indexed by screen row number from 1 to 23; element 0 stays unused.
    std::string before[24];
    for (int r = 1; r <= 23; ++r)
        before[r] = screen_row(r);
    UIFore = 3;
    UICursorMove(5, 10);
    // Drops whatever the setup sent, so that the next take holds only what TDShellToDOS sends.
    rig.take_sent();
    TDDropToDOS = c.own_routine ? own_shell : nullptr;

    ::testing::internal::CaptureStdout();
    TDShellToDOS();
    // Anything still buffered must come out before the capture ends, or the check for empty output
    // could miss it.
    pc::fflush(pc::std_out());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "nothing for the host's output";

    std::string told = (c.ansi ? kYellow : "") + kDropped;
    std::string sent = rig.take_sent();
    if (c.own_routine) {
        EXPECT_TRUE(g_seen.ran);
        EXPECT_EQ(g_seen.sent, told) << "the caller is told, then waits";
        std::string note = "Type EXIT to return to the door.....";
        EXPECT_EQ(g_seen.row1, note + std::string(80 - note.size(), ' '))
            << "the sysop's note on the local screen";
        EXPECT_EQ(g_seen.cursor_row, 2);
        EXPECT_EQ(g_seen.cursor_column, 1);
        EXPECT_TRUE(g_seen.rest_blank) << "the whole local screen blank, light grey on black";
    } else {
        ASSERT_TRUE(sent.starts_with(told)) << ::testing::PrintToString(sent);
        // No replacement took the notice in this case, so it is cut off here and both cases go on
        // with the redraw alone.
        sent = sent.substr(told.size());
    }
    char cwd[81];
    ASSERT_NE(pc::getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(cwd, "C:\\");
    // The caller's screen is cleared and gets rows 1 to 23 again, row 23 up to column 78.
    std::string clear = c.ansi ? "\x1b[2J" : "\x0c";
    ASSERT_TRUE(sent.starts_with(clear)) << ::testing::PrintToString(sent.substr(0, 40));
    std::string resent = sent.substr(clear.size());
    // Rows follow one another without line ends, since 80 characters fill a row: 22 * 80 + 78 =
    // 1838 characters, then a blank and a backspace.
    std::string expected;
    for (int r = 1; r <= 22; ++r)
        expected += before[r];
    expected += before[23].substr(0, 78);
    EXPECT_EQ(without_ansi(resent), expected + " \b");
    if (c.ansi) {
        // Attribute 0x1E is background 1 (blue) and foreground 14 (bright yellow), which in ANSI
        // is 44 and 1;33.
        EXPECT_NE(resent.find("\x1b[0;1;33;44m"), std::string::npos) << "with its colours";
        // Foreground 3, set before the call, is cyan and so 36 in ANSI; the last sequence returns
        // the cursor to row 5, column 10.
        EXPECT_TRUE(resent.ends_with("\x1b[0;36;40m \b\x1b[5;10H"));
    } else {
        EXPECT_EQ(resent.find('\x1b'), std::string::npos) << "no colours without ANSI";
    }
    // Row 23 is left out because only its first 78 columns are sent again.
    for (int r = 1; r <= 22; ++r)
        EXPECT_EQ(screen_row(r), before[r]) << "row " << r;
    EXPECT_EQ(UIFore, 3);
    if (c.ansi) { // without ANSI there is no way to place the cursor or colour a cell
        EXPECT_EQ(screen_attribute(3, 45), 0x1E);
        EXPECT_EQ(UICursorRow(), 5);
        EXPECT_EQ(UICursorColumn(), 10);
    }
    // The hook is global and would otherwise still call own_shell in a later test, after this rig
    // is gone.
    TDDropToDOS = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Cases, Shell,
                         ::testing::Values(ShellCase{"OwnRoutine", true, true},
                                           ShellCase{"OwnRoutineWithoutAnsi", true, false},
                                           ShellCase{"NoConsoleToRunTheInterpreterOn", false,
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Spawn, OnlyTheCommandInterpreterInWaitMode) {
    kel::test::boot_test_machine();
    errno = 0;
    EXPECT_EQ(pc::spawnlp(pc::P_WAIT, "COMMAND.COM", "COMMAND.COM", nullptr), -1)
        << "a PC without a console has no terminal for it";
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(pc::spawnlp(pc::P_WAIT, "PKZIP.EXE", "PKZIP.EXE", "-x", nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
    // The same command with a mode other than P_WAIT gives EINVAL instead of ENOENT, so the mode
    // is refused before the lack of a console matters.
    EXPECT_EQ(pc::spawnlp(1, "COMMAND.COM", "COMMAND.COM", nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// The real thing: the interpreter (a script standing in for the sysop's shell) on a
// pseudo-terminal console, as a door in a child process runs it.
struct TerminalCase {
    const char* name;
    bool controlling; // the console is the door's controlling terminal, else a named device
};

class ShellOnTerminal : public ::testing::TestWithParam<TerminalCase> {};

// Compares whole words because stty writes a switched-off setting with a leading dash: a plain
// search for "icanon" would also match "-icanon". A semicolon directly after the word is accepted.
bool has_word(const std::string& text, const std::string& word) {
    std::istringstream in(text);
    std::string w;
    while (in >> w)
        if (w == word || w == word + ";") return true;
    return false;
}

TEST_P(ShellOnTerminal, GetsTheTerminalInItsNormalModeAndGivesItBack) {
    const TerminalCase& c = GetParam();
    ScratchDir dir;
    std::string script = (dir.root() / "shell.sh").string();
    std::string marker = (dir.root() / "marker").string();
    std::string stand_in = (dir.root() / "line").string();
    {
        std::ofstream s(script);
        // The terminal's name, its modes and the open descriptors go to the marker file, while
        // SHELL-RAN goes to the terminal itself, where its place among the door's output can be
        // checked. The door must still finish normally although the script exits with 7.
        s << "#!/bin/sh\n"
             "{ tty; stty -a; ls -l /proc/$$/fd/; } > \"$MARKER\" 2>&1\n"
             "echo SHELL-RAN\n"
             "exit 7\n";
    }
    ::chmod(script.c_str(), 0755);
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    std::string slave = ::ptsname(master);
    winsize ws{25, 80, 0, 0};
    // Held open here so that the master never reads as hung up before the door opens it.
    int held = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    // Empties the stdio buffers before the fork, as the child would otherwise hold a second copy
    // of any pending text.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("SHELL", script.c_str(), 1);
        ::setenv("MARKER", marker.c_str(), 1);
        pc::Wiring w = pc::Wiring::detached();
        // A process gains a controlling terminal by opening one only if it leads a session that
        // has none, hence setsid before the open. The other case opens with O_NOCTTY so that the
        // terminal is reached by name alone.
        if (c.controlling) {
            ::setsid();
            int fd = ::open(slave.c_str(), O_RDWR); // becomes the controlling terminal
            ::ioctl(fd, TIOCSWINSZ, &ws);
            w.console = "";
        } else {
            int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
            ::ioctl(fd, TIOCSWINSZ, &ws);
            w.console = slave;
        }
        // A descriptor that a child could inherit, as an inherited caller's line would be.
        int line = ::open(stand_in.c_str(), O_RDWR | O_CREAT, 0600);
        (void)line;
        kel::test::boot_test_machine(w);
        UIInitialize();
        UIFill(1, 1, 25, 80, ' ', 7);
        UIOutStr(3, 1, "DOOR-SCREEN-TEXT");
        TDBaudRate = 0;
        TDShellToDOS();
        pc::delay(0); // the frame drawn anew goes out
        // Terminal modes belong to the device and not to a descriptor, so a fresh open shows what
        // the door left. Exit code 3 tells the parent that line mode (ICANON) is still on. _exit
        // keeps the child from running on into the rest of the test program.
        int slave_fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        ::tcgetattr(slave_fd, &t);
        ::_exit((t.c_lflag & ICANON) ? 3 : 0);
    }
    std::string seen;
    int status = 0;
    bool ended = false;
    // Only rounds that read nothing count towards the limit, about 100 ms each, so 600 quiet
    // rounds end the wait. Reading also keeps the child from blocking on a full terminal buffer.
    for (int waited = 0; waited < 60000;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[4096];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                seen.append(buf, std::size_t(n));
                continue;
            }
            ::poll(nullptr, 0, 100);
        }
        waited += 100;
        // Tested before waitpid, so at least one more round follows the child's end, and the loop
        // stops at the first one that reads nothing.
        if (ended) break; // drained after the end
        if (::waitpid(pid, &status, WNOHANG) == pid) ended = true;
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(held);
    ::close(master);
    ASSERT_TRUE(ended) << ::testing::PrintToString(seen);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the door has its terminal raw again afterwards";

    std::ifstream m(marker);
    std::stringstream text;
    text << m.rdbuf();
    std::string found = text.str();
    EXPECT_NE(found.find(c.controlling ? "/dev/tty" : slave), std::string::npos)
        << "on the console's terminal: " << found;
    EXPECT_TRUE(has_word(found, "icanon") && has_word(found, "echo")) << found;
    EXPECT_EQ(found.find(stand_in), std::string::npos) << "no descriptor of the door: " << found;

    // In order: the sysop's note drawn, the terminal given back, the interpreter's own
    // output, the terminal taken again, and the door's screen drawn anew.
    std::size_t note = seen.find("door....."); // the blanks between its words stay unsent
    std::size_t lent = seen.find("\x1b[0m\x1b[?25h\x1b[?7h");
    EXPECT_LT(note, lent);
    std::size_t ran = seen.find("SHELL-RAN");
    // The search starts at the script's output, because the door may have switched to the
    // alternate screen when it first started. A failed find gives npos, the largest value, which
    // would satisfy a less-than check as its right side; hence the separate checks against npos.
    std::size_t taken = seen.find("\x1b[?1049h", ran == std::string::npos ? 0 : ran);
    std::size_t repainted = seen.find("DOOR-SCREEN-TEXT", taken == std::string::npos ? 0 : taken);
    EXPECT_NE(lent, std::string::npos);
    EXPECT_NE(ran, std::string::npos);
    EXPECT_LT(lent, ran);
    EXPECT_NE(taken, std::string::npos);
    EXPECT_NE(repainted, std::string::npos) << ::testing::PrintToString(seen);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellOnTerminal,
                         ::testing::Values(TerminalCase{"NamedConsole", false},
                                           TerminalCase{"ControllingTerminal", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
