/*
 * Starts a door in a tmux window and watches it from both ends: a thread gathers what reaches the
 * caller's pseudo-terminal, while tmux commands type at the local console and capture it. Either
 * side's bytes can go through an external Python script that turns them into rows of text and
 * colour attributes for comparison. The drive directory holds the door's files and also the run
 * script, the start signal and the raw log. The caller's text is shared between two threads under
 * a mutex; the tmux side keeps its state in the server, found by socket name.
 */
#include "tests/support/door_in_tmux.h"

#include "tests/support/files.h"

#include "tests/support/shell.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <unistd.h>

namespace kel::test {

using namespace std::chrono_literals;

DoorDrive::DoorDrive() {
    char tmpl[] = "/tmp/keldoor.XXXXXX";
    root_ = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root_ / "NODE1");
    write("NODE1.CFG", "TRIBBS\r\nC:\\NODE1\r\nTest BBS\r\nThe Sysop\r\n0\r\n");
    write_drop_file(true);
}

DoorDrive::~DoorDrive() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void DoorDrive::write(const std::string& rel, const std::string& bytes) const {
    std::ofstream(root_ / rel, std::ios::binary) << bytes;
}

void DoorDrive::write_drop_file(bool ansi) const {
    // The file is read by line position, so the order and number of lines matter; the colour flag
    // is the sixth line.
    write("NODE1/TRIBBS.SYS", std::string("7\r\nJane Q Caller\r\nSECRET\r\n30\r\nN\r\n") +
                                  (ansi ? "Y" : "N") +
                                  "\r\n45\r\n555-0199\r\nTown\r\n01/01/70\r\n1\r\n1\r\n38400\r\n"
                                  "38400\r\nY\r\nY\r\nTest BBS\r\nThe Sysop\r\nJQ\r\n");
}

std::string DoorDrive::environment(const std::string& com1, bool fossil) const {
    // These are shell assignments meant to stand in front of a command on the same line, which is
    // why the paths are quoted.
    return "PC_DRIVE_C=" + shell_quoted(root_.string()) + " PC_COM1=" + shell_quoted(com1) +
           " PC_COM2= PC_COM3= PC_COM4= PC_FOSSIL=" + (fossil ? "1" : "0");
}

RemoteCaller::RemoteCaller() {
    char name[256];
    // On failure path_ stays empty, both descriptors stay -1 and no reader thread starts, so
    // hang_up() has nothing to undo.
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    // Only the door opens the line (by its name): a tmux server started from here must not
    // keep the caller's side open after the caller hangs up.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    path_ = name;
    // The thread starts last because run() uses master_ at once.
    thread_ = std::thread([this] { run(); });
}

RemoteCaller::~RemoteCaller() {
    hang_up();
}

void RemoteCaller::hang_up() {
    stop_ = true;
    // The reader must be finished before the descriptors close, or it could poll a closed or
    // reused one. A second call, as from the destructor after an explicit hang-up, finds no thread
    // to join and both descriptors at -1.
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
}

std::string RemoteCaller::received() {
    // The text is copied under the lock, so callers can search it while the reader goes on
    // appending.
    std::lock_guard<std::mutex> lock(m_);
    return got_;
}

// Looks about 100 times a second, so 20 seconds means 2000 tries. Pass the size of received()
// before an action as `from` to ignore an earlier copy of the same text.
bool RemoteCaller::saw(const std::string& text, std::size_t from, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        std::string got = received();
        if (got.size() >= from && got.find(text, from) != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

void RemoteCaller::type(const std::string& keys) {
    ASSERT_GE(master_, 0) << "the caller has hung up";
    std::size_t done = 0;
    while (done < keys.size()) {
        // A write may take part of the keys, so `done` advances by what was accepted and the rest
        // is sent again.
        ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        ASSERT_GT(n, 0) << "the caller's line takes no more";
        done += std::size_t(n);
    }
}

void RemoteCaller::run() {
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        // The 20 ms limit lets the loop notice stop_ when nothing arrives; without it hang_up()
        // could wait forever in join.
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

int VtScreen::attribute(int row, int column) const {
    // Each cell takes two hex digits, so column 3 starts at offset 4, and "1E" there gives 0x1E. A
    // row or column beyond the screen throws.
    return std::stoi(colours.at(std::size_t(row - 1)).substr(std::size_t(column - 1) * 2, 2),
                     nullptr, 16);
}

std::string VtScreen::whole() const {
    std::string out;
    for (std::size_t r = 0; r < text.size(); ++r)
        out += text[r] + "\t" + colours.at(r) + "\n";
    return out;
}

VtScreen vt_screen(const std::string& kind, const std::string& bytes,
                   const std::filesystem::path& dir) {
    std::filesystem::path file = dir / ("vt_" + kind);
    std::ofstream(file, std::ios::binary) << bytes;
    std::string out = command_output("/usr/bin/python3 " +
                                     shell_quoted(KEL_SOURCE_DIR "/tests/e2e/vt_screen.py") + " " +
                                     kind + " " + shell_quoted(file.string()));
    VtScreen s;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // The last tab is the separator, so a tab within the text does not split the row early.
        std::size_t tab = line.rfind('\t');
        if (tab == std::string::npos) continue;
        s.text.push_back(line.substr(0, tab));
        s.colours.push_back(line.substr(tab + 1));
    }
    return s;
}

std::vector<std::string> columns_of(const std::string& text) {
    std::vector<std::string> columns;
    for (char ch : text) {
        // UTF-8 continuation bytes have the top bits 10 and join the character before them: the
        // three bytes E2 95 94 of ╔ become one entry. One code point is taken as one column, so
        // wide or combining characters do not fit this count.
        if ((static_cast<unsigned char>(ch) & 0xC0) == 0x80 && !columns.empty())
            columns.back() += ch;
        else
            columns.emplace_back(1, ch);
    }
    return columns;
}

namespace {

// The test door's text as both sides must show it: row, text, attribute of its characters.
struct Expected {
    int row;
    std::string text;
    // Each pair holds until the next one starts, so they must be in ascending column order.
    std::vector<std::pair<int, int>> colours; // from column, attribute
};

const std::vector<Expected> kDoorText = {
    {1, "Yellow on blue ■", {{1, 0x1E}}},
    {2, "Light green ╔═╗ red on grey", {{1, 0x0A}, {17, 0x74}}},
    {3, "White on red", {{1, 0x4F}}},
    {4, "Caller Jane Q Caller, first name Jane", {{1, 0x07}}},
    {5, "READY", {{1, 0x0B}}},
};

} // namespace

void expect_test_door_text(const VtScreen& s, const char* side) {
    // Checked first because row() and attribute() throw on a row that is not there.
    ASSERT_EQ(s.text.size(), 25u) << side;
    for (const Expected& e : kDoorText) {
        // The lengths are in bytes on both sides, so this compares a prefix and ignores what
        // follows on the row.
        EXPECT_EQ(s.row(e.row).substr(0, e.text.size()), e.text) << side << " row " << e.row;
        std::vector<std::string> columns = columns_of(e.text);
        for (int c = 1; c <= int(columns.size()); ++c) {
            if (columns[std::size_t(c - 1)] == " ") continue; // blanks show no colour
            int want = 0;
            // The last pair that starts at or before the column wins: on row 2, column 15 wants
            // 0x0A and column 18 wants 0x74.
            for (auto [from, attr] : e.colours)
                if (c >= from) want = attr;
            EXPECT_EQ(s.attribute(e.row, c), want) << side << " row " << e.row << " col " << c;
        }
    }
}

// socket_ is built from name_, which works because name_ is declared first.
TmuxWindow::TmuxWindow(std::string name)
    : name_(std::move(name)), socket_(name_ + "-" + std::to_string(::getpid())) {}

TmuxWindow::~TmuxWindow() {
    stop();
}

bool TmuxWindow::installed() {
    return !command_output("command -v tmux").empty();
}

std::string TmuxWindow::tmux(const std::string& args) const {
    return "LANG=C.UTF-8 tmux -u -L " + socket_ + " -f /dev/null " + args;
}

bool TmuxWindow::start(const std::filesystem::path& dir, const std::string& script, int width,
                       int height) {
    // A server of its own for each run: one just killed may still be going down on the old
    // socket and take a new session with it.
    stop();
    socket_ = name_ + "-" + std::to_string(::getpid()) + "-" + std::to_string(++runs_);
    std::filesystem::path file = dir / "run.sh";
    std::ofstream(file) << script;
    // The path is quoted twice because two shells read it: the one that std::system starts and the
    // one that tmux runs the window's command with.
    std::string command =
        tmux("new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) +
             " -s door " + shell_quoted("sh " + shell_quoted(file.string())));
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

void TmuxWindow::stop() const {
    command_output(tmux("kill-server") + " 2>/dev/null");
}

void TmuxWindow::keep_raw(const std::filesystem::path& file) const {
    // cat appends, so a log left from an earlier run has to be removed beforehand.
    command_output(
        tmux("pipe-pane -t door " + shell_quoted("cat >> " + shell_quoted(file.string()))));
}

std::string TmuxWindow::capture(const std::string& flags) const {
    return command_output(tmux("capture-pane -p " + flags + " -t door") + " 2>/dev/null");
}

std::string TmuxWindow::line(int row) const {
    std::istringstream in(screen());
    std::string l;
    for (int i = 0; i < row && std::getline(in, l); ++i) {
    }
    return l;
}

bool TmuxWindow::wait_for(const std::function<bool()>& ok, int seconds) const {
    // The condition is tried 20 times a second, each time before the sleep, so one that already
    // holds returns at once.
    for (int i = 0; i < seconds * 20; ++i) {
        if (ok()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

bool TmuxWindow::shows(const std::string& text, int seconds) const {
    return wait_for([&] { return screen().find(text) != std::string::npos; }, seconds);
}

void TmuxWindow::keys(const std::string& names) const {
    command_output(tmux("send-keys -t door " + names));
}

void TmuxWindow::type(const std::string& text) const {
    // With -l tmux sends the characters literally: "Enter" is typed as five letters instead of
    // pressing the key.
    keys("-l " + shell_quoted(text));
}

void TmuxWindow::resize(int width, int height) const {
    command_output(tmux("resize-window -t door -x " + std::to_string(width) + " -y " +
                        std::to_string(height)));
}

VtScreen TmuxWindow::coloured(const std::filesystem::path& dir, const std::string& flags) const {
    return vt_screen("capture", capture(flags), dir);
}

void DoorInTmux::SetUp() {
    if (!TmuxWindow::installed()) GTEST_SKIP() << "tmux is not installed";
    // The same interpreter is tested here that vt_screen() runs.
    ASSERT_EQ(std::system("/usr/bin/python3 -c 'import pyte' 2>/dev/null"), 0)
        << "python3-pyte is not installed (scripts/setup-host installs it)";
}

void DoorInTmux::TearDown() {
    stop_console();
}

void DoorInTmux::start_door(const std::string& program, const std::string& environment,
                            const std::string& arguments, int width, int height) {
    std::filesystem::path go = drive_.root() / "go";
    // A "go" left from an earlier start would release the new script before the log is attached.
    std::filesystem::remove(go);
    std::filesystem::remove(drive_.root() / "raw.bin");
    // The script waits for "go", saves the terminal settings, runs the door and compares the
    // settings afterwards. The exit code is saved before the comparison, which would overwrite $?,
    // and the final sleep keeps the window there to be captured.
    std::ostringstream script;
    script << "export LANG=C.UTF-8\ncd " << shell_quoted(drive_.root()) << "\n"
           << "while [ ! -e go ]; do sleep 0.02; done\n"
           << "before=$(stty -g)\n"
           << environment << " " << program << " " << arguments << "\n"
           << "code=$?\n"
           << "[ \"$before\" = \"$(stty -g)\" ] && echo TTY-RESTORED\n"
           << "echo DOOR-EXIT $code\nsleep 120\n";
    window_.start(drive_.root(), script.str(), width, height);
    // Every byte the window gets is kept, from before the door starts.
    window_.keep_raw(drive_.root() / "raw.bin");
    // The empty file ends the script's wait, now that the log is in place.
    std::ofstream(go) << "";
}

std::string DoorInTmux::raw() const {
    return slurp(drive_.root() / "raw.bin");
}

} // namespace kel::test
