// Kelvane as a separate process on the sample board (tests/fixtures/make_board.py): the caller
// at the master side of a pseudo-terminal wired as COM1, the sysop's console inside tmux. The
// caller's screen is played through pyte, a headless VT.
#include "tests/support/child_process.h"
#include "tests/support/door_in_tmux.h"
#include "tests/support/files.h"
#include "tests/support/shell.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using kel::test::command_output;
using kel::test::RemoteCaller;
using kel::test::shell_quoted;
using kel::test::slurp;
using kel::test::TmuxWindow;
using kel::test::vt_screen;
using namespace std::chrono_literals;

// Fixture for one run of the door with both of its ends open: the sysop's console in a tmux window
// and the caller on a pseudo-terminal. SetUp builds the board and the line, start launches the
// door on them, and the helpers then read either screen or play the caller.
class KelvaneInTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TmuxWindow::installed()) GTEST_SKIP() << "tmux is not installed";
        // A machine without tmux skips these tests, but one without pyte fails them, because the
        // caller's screen is decoded through it.
        ASSERT_EQ(std::system("/usr/bin/python3 -c 'import pyte' 2>/dev/null"), 0);
        // mkdtemp writes the chosen name over the XXXXXX, so the template has to be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/kelvane-e2e.XXXXXX";
        root_ = ::mkdtemp(tmpl);
        ASSERT_TRUE(kel::test::make_sample_board(root_));
        caller_.emplace();
        ASSERT_FALSE(caller_->path().empty());
    }
    // Ends the window before the line and the directory it uses go away. The test body calls this
    // too, between cases, and it copes with a SetUp that was skipped before root_ was set.
    void TearDown() override {
        window_.stop();
        caller_.reset();
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }
    void start(int width, int height) {
        std::ostringstream script;
        // The commands are separated by newlines, not &&, so the echo runs whatever code the door
        // returns, and it has to follow the door directly to see that code in $?. The sleep keeps
        // the window open long enough for the exit line to be read.
        script << "export LANG=C.UTF-8\ncd " << shell_quoted(root_ / "KELVANE")
               << "\nPC_DRIVE_C=" << shell_quoted(root_.string())
               << " PC_COM1=" << shell_quoted(caller_->path())
               << " PC_COM2= PC_COM3= PC_COM4= " KEL_BIN_DIR
                  "/kelvane 'C:\\KELVANE\\NODE1.CFG' 4 25\n"
               << "echo KELVANE-EXIT $?\nsleep 120\n";
        window_.start(root_, script.str(), width, height);
    }
    std::string screen() const { return window_.screen(); }
    bool shows(const std::string& text, int seconds = 20) const {
        return window_.shows(text, seconds);
    }
    bool caller_saw(const std::string& text) { return caller_->saw(text); }
    std::string received() { return caller_->received(); }
    void caller_types(const std::string& keys) { caller_->type(keys); }
    void caller_hangs_up() { caller_->hang_up(); }
    // The caller's screen as pyte shows it: one line per row, text TAB attributes.
    std::string caller_screen() { return vt_screen("cp437", received(), root_).whole(); }
    std::string ledger() const { return slurp(root_ / "KELVANE" / "callers.pts"); }

    std::filesystem::path root_;
    TmuxWindow window_{"kel-kelvane"};
    // Optional so that each SetUp can open a fresh line after the previous case has hung up on the
    // old one.
    std::optional<RemoteCaller> caller_;
};

// A ledger record is 68 columns plus CR LF, 70 bytes. The board gives John 7 points beyond the 40
// here, hence the 47 on screen; paying 25 leaves the 22 of the paid cases, while a refusal must
// leave this line as it was.
const std::string kJohnBefore =
    "John Smith                                  17    40    1051     650\r\n";

TEST_F(KelvaneInTmux, TheCallerAnswersTheOfferAndTheExitCodeTellsTheBatchFile) {
    struct Case {
        const char* what;
        std::string keys; // empty: the caller hangs up at the offer
        const char* exit;
        std::string john_after;
    };
    // Ctrl-S is the XOFF character on a serial line; that case expects the Enter typed behind it
    // still to be taken as a yes.
    for (const Case& c : {
             Case{"Enter pays", "\r", "KELVANE-EXIT 0",
                  "John Smith                                  20    22    1250     900\r\n"},
             Case{"n declines", "n", "KELVANE-EXIT 99", kJohnBefore},
             Case{"Ctrl-S, then Enter", "\x13\r", "KELVANE-EXIT 0",
                  "John Smith                                  20    22    1250     900\r\n"},
             Case{"hang-up at the offer", "", "KELVANE-EXIT 99", kJohnBefore},
         }) {
        SCOPED_TRACE(c.what);
        // A paid case changes the ledger, so each case gets a new board, line and window. gtest
        // has already run SetUp once, which is why the teardown comes first.
        TearDown();
        SetUp();
        start(80, 25);
        ASSERT_TRUE(shows("Do you wish to continue (Y/n)?")) << screen();
        // Waiting for the prompt on both sides before a key is sent means that the two screens
        // compared below are complete up to the offer.
        ASSERT_TRUE(caller_saw("Do you wish to continue (Y/n)?")) << received();
        std::string local = screen();
        EXPECT_NE(local.find("Statistics for : John Smith"), std::string::npos) << local;
        EXPECT_NE(local.find("Points Remaining : 47"), std::string::npos) << local;
        std::string remote = caller_screen();
        EXPECT_NE(remote.find("Kelvane v10.0ß"), std::string::npos) << remote;
        EXPECT_NE(remote.find("Points Remaining : 47"), std::string::npos) << remote;
        // The offer's prompt in light magenta, the price in light red, on the caller's side.
        EXPECT_NE(remote.find("Do you wish to continue (Y/n)?"), std::string::npos) << remote;
        // Attributes are two hex digits per cell, so this asks for eight neighbouring cells of 0D,
        // and the next check for two of 0C, the width of the price "25".
        EXPECT_NE(remote.find("0D0D0D0D0D0D0D0D"), std::string::npos) << remote;
        EXPECT_NE(remote.find("0C0C"), std::string::npos) << remote;
        if (c.keys.empty())
            caller_hangs_up();
        else
            caller_types(c.keys);
        // A caller gone at the offer frees the node at once (the exit handler's second
        // aside), not when the run has lasted a minute.
        ASSERT_TRUE(shows(c.exit, c.keys.empty() ? 15 : 90)) << screen();
        EXPECT_NE(ledger().find(c.john_after), std::string::npos) << ledger();
        // Still three records of 70 bytes: the update must replace John's line, not append another
        // or change its length.
        EXPECT_EQ(ledger().size(), 3u * 70u);
    }
}

TEST_F(KelvaneInTmux, ASmallSysopWindowStillServesTheCaller) {
    // Smaller than 80x25 both ways. The prompt is awaited on the caller's side, and the console
    // only has to show the start of the statistics.
    start(60, 20);
    ASSERT_TRUE(caller_saw("Do you wish to continue (Y/n)?")) << received();
    ASSERT_TRUE(shows("Statistics for")) << screen();
    caller_types("\r");
    ASSERT_TRUE(shows("KELVANE-EXIT 0", 30)) << screen();
    EXPECT_NE(ledger().find("John Smith                                  20    22"),
              std::string::npos);
}

// ---- start-up failures, as the batch file sees them ------------------------------------------

// The door kit's start-up failures end Kelvane with 99, so the batch file returns the caller to
// the board instead of starting the priced door free; Kelsub keeps the kit's code 1.
TEST(KelvaneStartup, TheKitsStartupFailuresReturnToTheBoardAndKelsubKeepsItsCode) {
    char tmpl[] = "/tmp/kelvane-start.XXXXXX";
    std::filesystem::path root = ::mkdtemp(tmpl);
    ASSERT_TRUE(kel::test::make_sample_board(root));
    // Taking this file away is what makes both programs fail at start-up, before any caller is
    // served.
    std::filesystem::remove(root / "TRIBBS" / "TRIBBS.SYS");
    std::ofstream(root / "KELVANE" / "SUB1.CFG", std::ios::binary)
        << "TRIBBS\r\nC:\\TRIBBS\\\r\nKelvane Test BBS\r\nJoe Sysop\r\n0\r\nA 50 2 3 1 100\r\n";
    const std::string before = slurp(root / "KELVANE" / "callers.pts");
    struct Case {
        const char* program;
        const char* arguments;
        const char* code;
    };
    for (const Case& c : {Case{"kelvane", "'C:\\KELVANE\\NODE1.CFG' 4 25", "#99\n"},
                          Case{"kelsub", "'C:\\KELVANE\\SUB1.CFG' 4", "#1\n"}}) {
        SCOPED_TRACE(c.program);
        std::string out =
            command_output("cd " + shell_quoted((root / "KELVANE").string()) +
                           " && PC_DRIVE_C=" + shell_quoted(root.string()) +
                           " PC_COM1= PC_COM2= PC_COM3= PC_COM4= PC_CONSOLE=none " KEL_BIN_DIR "/" +
                           c.program + " " + c.arguments + " </dev/null; echo \"#$?\"");
        // The shell's own mark comes last, so searching from the end finds it even if the program
        // printed a '#' itself. The comparison below includes the newline, so the code must match
        // in full.
        std::size_t mark = out.rfind('#');
        ASSERT_NE(mark, std::string::npos) << out;
        EXPECT_NE(out.find("C:\\TRIBBS\\TRIBBS.SYS not found!"), std::string::npos) << out;
        EXPECT_EQ(out.substr(mark), c.code);
        EXPECT_EQ(slurp(root / "KELVANE" / "callers.pts"), before);
    }
    std::filesystem::remove_all(root);
}

// ---- a caller on a socket, as socat or a service hands one over ----------------------------

struct SocketLine {
    const char* name;
    const char* com1;
    bool both_ends; // the socket is standard output too (stdio), or standard input alone
};

// gtest finds this overload through the argument's type and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const SocketLine& l, std::ostream* o) {
    *o << l.name;
}

// Runs the door directly on one end of a socket pair while the test plays the caller on the other:
// ends_[0] is the caller's, ends_[1] the door's. Both descriptors and pid_ hold -1 when there is
// nothing to close or kill.
class KelvaneOnASocket : public ::testing::TestWithParam<SocketLine> {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelvane-sock.XXXXXX";
        root_ = ::mkdtemp(tmpl);
        ASSERT_TRUE(kel::test::make_sample_board(root_));
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends_), 0);
    }
    void TearDown() override {
        // The guard matters because kill with -1 would signal every process the user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int& fd : ends_)
            if (fd >= 0) ::close(fd);
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }
    void start(const std::string& price) {
        std::vector<std::string> env = kel::test::door_environment(root_.string(), GetParam().com1);
        std::vector<char*> envp = kel::test::c_strings(env);
        std::vector<std::string> args = {KEL_BIN_DIR "/kelvane", "C:\\KELVANE\\NODE1.CFG", "4",
                                         price};
        std::vector<char*> argv = kel::test::c_strings(args);
        console_ = root_ / "console";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // File actions run in the child in the order they are added, so the socket is in place as
        // standard input before the later ones.
        posix_spawn_file_actions_adddup2(&fa, ends_[1], 0);
        if (GetParam().both_ends)
            posix_spawn_file_actions_adddup2(&fa, ends_[1], 1);
        else
            posix_spawn_file_actions_addopen(&fa, 1, console_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // If the child kept a copy of the caller's end, the connection would stay open after the
        // test closed its own, and the door would never see the hang-up.
        posix_spawn_file_actions_addclose(&fa, ends_[0]);
        posix_spawn_file_actions_addchdir_np(&fa, (root_ / "KELVANE").c_str());
        // posix_spawn returns the error number itself, with 0 for success, rather than setting
        // errno.
        ASSERT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(ends_[1]);
        // The parent gives up the door's end once the child has it; -1 keeps TearDown from closing
        // a number that may since belong to another descriptor.
        ends_[1] = -1;
    }
    bool caller_saw(const std::string& text) {
        // Up to 600 waits of 50 ms, about 30 seconds of silence. After the door closes its end,
        // poll returns at once and read gives 0, so the passes run out quickly.
        for (int i = 0; i < 600; ++i) {
            // The search covers everything received so far, so a text split over two reads is
            // still found.
            if (received_.find(text) != std::string::npos) return true;
            pollfd p{ends_[0], POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(ends_[0], buf, sizeof buf);
            if (n > 0) received_.append(buf, std::size_t(n));
        }
        return false;
    }
    // The exit code, or -1 when the run has not ended within `seconds`.
    int exit_within(double seconds) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The child has been reaped and its number may be reused, so TearDown must not
                // signal it. A run ended by a signal gives -2, distinct from the -1 of a timeout.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            }
        }
        return -1;
    }
    std::string ledger() const { return slurp(root_ / "KELVANE" / "callers.pts"); }

    std::filesystem::path root_, console_;
    int ends_[2] = {-1, -1};
    pid_t pid_ = -1;
    std::string received_;
};

// The caller's client closes the connection at the offer or the refusal: the node is free at
// once (the exit handler's second aside), with 99 and nothing charged.
TEST_P(KelvaneOnASocket, ACallerWhoHangsUpAtTheOfferOrRefusalFreesTheNodeAtOnce) {
    // With 47 points John can afford 25 and gets the offer; 30000 is beyond him and brings the
    // refusal, which waits for a key instead.
    for (const std::string price : {"25", "30000"}) {
        SCOPED_TRACE("price " + price);
        TearDown();
        SetUp();
        const std::string before = ledger();
        start(price);
        ASSERT_TRUE(caller_saw(price == "25" ? "Do you wish to continue (Y/n)?"
                                             : "Press any key to continue..."))
            << received_;
        ::shutdown(ends_[0], SHUT_RDWR);
        ::close(ends_[0]);
        // Marks the caller's end as already closed, so the next TearDown leaves it alone.
        ends_[0] = -1;
        EXPECT_EQ(exit_within(15), 99);
        EXPECT_EQ(ledger(), before);
    }
}

// The names become part of the test names, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Kelvane, KelvaneOnASocket,
                         ::testing::Values(SocketLine{"Stdio", "stdio", true},
                                           SocketLine{"Telnet", "telnet:0", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
