// The test door (tests/e2e/test_door.cpp) as a separate process: start-up failures with
// their exact messages, and a door run with the caller at the master side of a
// pseudo-terminal wired as COM1 and the local console inside tmux. The caller's screen is
// played through pyte, a headless VT; the local screen is read back with capture-pane.
#include "tests/support/shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kel::test::command_output;
using kel::test::shell_quoted;
using namespace std::chrono_literals;

// Drive C: of the door: a configuration file and node 1's drop file, spelt out here.
class DoorDrive {
  public:
    DoorDrive() {
        char tmpl[] = "/tmp/keldoor.XXXXXX";
        root_ = ::mkdtemp(tmpl);
        std::filesystem::create_directories(root_ / "NODE1");
        write("NODE1.CFG", "TRIBBS\r\nC:\\NODE1\r\nTest BBS\r\nThe Sysop\r\n0\r\n");
        // TRIBBS.SYS: the caller on port 1 at 38400 bit/s with ANSI colour.
        write("NODE1/TRIBBS.SYS", "7\r\nJane Q Caller\r\nSECRET\r\n30\r\nN\r\nY\r\n45\r\n"
                                  "555-0199\r\nTown\r\n01/01/70\r\n1\r\n1\r\n38400\r\n"
                                  "38400\r\nY\r\nY\r\nTest BBS\r\nThe Sysop\r\nJQ\r\n");
    }
    ~DoorDrive() { std::filesystem::remove_all(root_); }
    void write(const std::string& rel, const std::string& bytes) const {
        std::ofstream(root_ / rel, std::ios::binary) << bytes;
    }
    const std::filesystem::path& root() const { return root_; }
    // The environment that wires the PC: drive C: here, COM1 as given, the rest unwired.
    std::string environment(const std::string& com1, bool fossil = true) const {
        return "PC_DRIVE_C=" + shell_quoted(root_.string()) + " PC_COM1=" + shell_quoted(com1) +
               " PC_COM2= PC_COM3= PC_COM4= PC_FOSSIL=" + (fossil ? "1" : "0");
    }

  private:
    std::filesystem::path root_;
};

// ---- start-up failures -------------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::string arguments; // as typed on the shell line
    std::string output;
    bool fossil = true;
};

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
    EXPECT_EQ(out.substr(0, mark), GetParam().output);
    EXPECT_EQ(out.substr(mark), "#1\n");
}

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

TEST(StartupSuccess, AFossilDriverIgnoresArgumentTwoAndTheDoorEndsWithCodeZero) {
    DoorDrive drive;
    std::string out = command_output("cd " + shell_quoted(drive.root().string()) + " && " +
                                     drive.environment("") + " PC_CONSOLE=none " + TEST_DOOR +
                                     " 'C:\\NODE1.CFG' 16 EXIT </dev/null; echo \"#$?\"");
    EXPECT_EQ(out, "#0\n");
}

// ---- a door run on both screens ------------------------------------------------------------

// The caller at the master side of a pseudo-terminal: collects what the door sends.
class Caller {
  public:
    Caller() {
        char name[256];
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
        // Only the door opens the line (by its name): a tmux server started from here must not
        // keep the caller's side open after the caller hangs up.
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        path_ = name;
        thread_ = std::thread([this] { run(); });
    }
    ~Caller() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    const std::string& path() const { return path_; }
    std::string received() {
        std::lock_guard<std::mutex> lock(m_);
        return got_;
    }
    bool saw(const std::string& text) {
        for (int i = 0; i < 1000; ++i) {
            if (received().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    void type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
    }

  private:
    void run() {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                std::this_thread::sleep_for(10ms); // the door has not opened the line yet
                continue;
            }
            std::lock_guard<std::mutex> lock(m_);
            got_.append(buf, std::size_t(n));
        }
    }
    int master_ = -1;
    int slave_ = -1; // kept open so that the master reads nothing but the door's bytes
    std::string path_;
    std::mutex m_;
    std::string got_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A screen as pyte shows it: 25 rows of text and of PC attributes.
struct Screen {
    std::vector<std::string> text, colours;
    // Attribute of the cell at row and column, from 1.
    int attribute(int row, int column) const {
        return std::stoi(colours[std::size_t(row - 1)].substr(std::size_t(column - 1) * 2, 2),
                         nullptr, 16);
    }
    std::string row(int r) const { return text[std::size_t(r - 1)]; }
};

// Plays `bytes` through the headless VT; `kind` is "cp437" or "capture".
Screen vt_screen(const std::string& kind, const std::string& bytes,
                 const std::filesystem::path& dir) {
    std::filesystem::path file = dir / ("vt_" + kind);
    std::ofstream(file, std::ios::binary) << bytes;
    std::string out = command_output("/usr/bin/python3 " + shell_quoted(VT_SCREEN) + " " + kind +
                                     " " + shell_quoted(file.string()));
    Screen s;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::size_t tab = line.rfind('\t');
        if (tab == std::string::npos) continue;
        s.text.push_back(line.substr(0, tab));
        s.colours.push_back(line.substr(tab + 1));
    }
    return s;
}

class DoorInTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        if (command_output("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
        ASSERT_EQ(std::system("/usr/bin/python3 -c 'import pyte' 2>/dev/null"), 0)
            << "python3-pyte is not installed (scripts/setup-host installs it)";
        socket_ = "kel-door-" + std::to_string(::getpid());
    }
    void TearDown() override {
        if (!socket_.empty()) command_output(tmux("kill-server") + " 2>/dev/null");
    }
    std::string tmux(const std::string& args) const {
        return "LANG=C.UTF-8 tmux -u -L " + socket_ + " -f /dev/null " + args;
    }
    // Runs the door in an 80 x 25 window that stays open after it ends.
    void start_door(const std::string& environment, const std::string& arguments) {
        std::filesystem::path script = drive_.root() / "run.sh";
        std::ofstream(script) << "export LANG=C.UTF-8\ncd " << shell_quoted(drive_.root()) << "\n"
                              << environment << " " << TEST_DOOR << " " << arguments << "\n"
                              << "echo DOOR-EXIT $?\nsleep 60\n";
        command_output(
            tmux("new-session -d -x 80 -y 25 -s door " + shell_quoted("sh " + script.string())));
    }
    std::string screen() const { return command_output(tmux("capture-pane -p -t door")); }
    std::string line(int row) const {
        std::istringstream in(screen());
        std::string l;
        for (int i = 0; i < row && std::getline(in, l); ++i) {
        }
        return l;
    }
    bool wait_for(const std::function<bool()>& ok) const {
        for (int i = 0; i < 400; ++i) {
            if (ok()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    bool shows(const std::string& text) const {
        return wait_for([&] { return screen().find(text) != std::string::npos; });
    }
    void keys(const std::string& names) const {
        command_output(tmux("send-keys -t door " + names));
    }
    Screen local_screen() const {
        return vt_screen("capture", command_output(tmux("capture-pane -p -e -N -t door")),
                         drive_.root());
    }

    DoorDrive drive_;
    std::string socket_;
};

// The door's text as both sides must show it: row, text, attribute of its characters.
struct Expected {
    int row;
    std::string text;
    std::vector<std::pair<int, int>> colours; // from column, attribute
};

const std::vector<Expected> kDoorText = {
    {1, "Yellow on blue ■", {{1, 0x1E}}},
    {2, "Light green ╔═╗ red on grey", {{1, 0x0A}, {17, 0x74}}},
    {3, "White on red", {{1, 0x4F}}},
    {4, "Caller Jane Q Caller, first name Jane", {{1, 0x07}}},
    {5, "READY", {{1, 0x0B}}},
};

// The characters of a UTF-8 text, one string per screen column.
std::vector<std::string> columns_of(const std::string& text) {
    std::vector<std::string> columns;
    for (char ch : text) {
        if ((static_cast<unsigned char>(ch) & 0xC0) == 0x80 && !columns.empty())
            columns.back() += ch;
        else
            columns.emplace_back(1, ch);
    }
    return columns;
}

void expect_door_text(const Screen& s, const char* side) {
    ASSERT_EQ(s.text.size(), 25u) << side;
    for (const Expected& e : kDoorText) {
        EXPECT_EQ(s.row(e.row).substr(0, e.text.size()), e.text) << side << " row " << e.row;
        std::vector<std::string> columns = columns_of(e.text);
        for (int c = 1; c <= int(columns.size()); ++c) {
            if (columns[std::size_t(c - 1)] == " ") continue; // blanks show no colour
            int want = 0;
            for (auto [from, attr] : e.colours)
                if (c >= from) want = attr;
            EXPECT_EQ(s.attribute(e.row, c), want) << side << " row " << e.row << " col " << c;
        }
    }
}

TEST_F(DoorInTmux, CallerAndSysopSeeTheSameTextAndColours) {
    for (bool fossil : {true, false}) {
        SCOPED_TRACE(fossil ? "FOSSIL driver" : "UART");
        Caller caller;
        ASSERT_FALSE(caller.path().empty());
        start_door(drive_.environment(caller.path(), fossil), "'C:\\NODE1.CFG'");
        ASSERT_TRUE(shows("READY")) << screen();
        ASSERT_TRUE(caller.saw("READY")) << caller.received();

        Screen local = local_screen(),
               remote = vt_screen("cp437", caller.received(), drive_.root());
        expect_door_text(remote, "caller");
        expect_door_text(local, "local");
        for (int r = 6; r <= 23; ++r) {
            EXPECT_EQ(local.row(r), std::string(80, ' ')) << "local row " << r;
            EXPECT_EQ(remote.row(r), std::string(80, ' ')) << "caller row " << r;
        }
        // The status line is the sysop's alone.
        std::string rate = fossil ? "(38400F)" : "(38400)";
        EXPECT_EQ(local.row(24).substr(0, 15), " Jane Q Caller ") << local.row(24);
        EXPECT_EQ(local.row(24).find("TEST DOOR"), 35u) << local.row(24); // column 40 - 9 / 2
        EXPECT_EQ(local.row(25).find("Security Level: 30"), 1u) << local.row(25);
        EXPECT_EQ(local.row(25).find(rate), 55 - rate.size() / 2 - 1) << local.row(25);
        EXPECT_EQ(local.row(25).find("Time Left:  45"), 65u) << local.row(25);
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
        command_output(tmux("kill-server") + " 2>/dev/null");
    }
}

// The sysop's F9 and the caller's hang-up end the door's wait with exit code 0; the bytes a
// caller's terminal sends for F9 are an ordinary key.
TEST_F(DoorInTmux, SysopF9AndCallerHangUpEndTheWaitWithCodeZero) {
    enum class End { sysop_f9, caller_hangs_up, caller_sends_f9 };
    for (End end : {End::sysop_f9, End::caller_hangs_up, End::caller_sends_f9}) {
        SCOPED_TRACE(int(end));
        std::optional<Caller> caller(std::in_place);
        ASSERT_FALSE(caller->path().empty());
        start_door(drive_.environment(caller->path()), "'C:\\NODE1.CFG'");
        ASSERT_TRUE(shows("READY")) << screen();
        ASSERT_TRUE(caller->saw("READY")) << caller->received();
        if (end == End::sysop_f9) keys("F9");
        if (end == End::caller_sends_f9) caller->type("\x1b[20~");
        if (end == End::caller_hangs_up) caller.reset();
        ASSERT_TRUE(shows("DOOR-EXIT 0")) << screen();
        if (caller) {
            bool got_key = caller->saw("GOT 27");
            EXPECT_EQ(got_key, end == End::caller_sends_f9) << caller->received();
        }
        command_output(tmux("kill-server") + " 2>/dev/null");
    }
}

TEST_F(DoorInTmux, LocalLogonAsksForTheNameOnTheLocalScreen) {
    start_door(drive_.environment(""), "'C:\\NODE1.CFG' LOCAL");
    ASSERT_TRUE(shows("■ Please enter your name:")) << screen();
    EXPECT_EQ(line(1), "■ Local Logon") << screen();
    keys("Enter");
    ASSERT_TRUE(wait_for([&] { return line(3).starts_with("■ Please enter your name:"); }))
        << screen();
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
