/*
 * Runs door code inside the test process on a machine with a simulated serial line. The
 * constructor resets the door's global state, after which a test feeds keys or caller bytes and
 * takes what was sent. Code that may end the process goes through run_to_end, which forks: the
 * child runs it, and an exit handler writes time, output and screen into a pipe for the parent to
 * read. Writer and reader must agree on the order of the fields.
 */
#include "tests/support/door_rig.h"

#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/ui/lowlevel.h"
#include "kit/door/ui/slice.h"
#include "kit/door/ui/video.h"
#include "platform/dos.h"
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kel::test {
namespace {

// Only to keep a broken test from hanging the suite; never a measure of speed.
constexpr int kGuardMs = 60000;

// The child's report, written when it exits however it exits.
int g_report_fd = -1;
DoorRig* g_rig = nullptr;
double g_start_seconds = 0;
bool g_returned = false;
bool g_in_child = false;

// A door that ends in the middle of a test, outside run_to_end, is a failure, not a pass.
void fail_on_early_end() {
    // The child is exempt because ending is what it is there for, and with no test running the
    // process is exiting normally.
    if (g_in_child || !::testing::UnitTest::GetInstance()->current_test_info()) return;
    std::fprintf(stderr, "the door ended the test process during %s\n",
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // _exit flushes no streams, so this must come first.
    std::fflush(nullptr);
    ::_exit(1);
}

// Writes a four-byte length and then the bytes, so a field may hold line breaks or zero bytes:
// "exited" goes as 6 and six letters.
void put(const std::string& s) {
    std::uint32_t n = std::uint32_t(s.size());
    [[maybe_unused]] auto a = ::write(g_report_fd, &n, sizeof n);
    [[maybe_unused]] auto b = ::write(g_report_fd, s.data(), s.size());
}

void write_report() {
    if (g_report_fd < 0) return;
    put(g_returned ? "returned" : "exited");
    put(std::to_string(g_rig->seconds() - g_start_seconds));
    put(std::to_string(TDMinutesLeft));
    put(g_rig->take_sent());
    for (int row = 1; row <= 25; ++row)
        put(screen_row(row));
    ::close(g_report_fd);
    g_report_fd = -1;
}

bool get(int fd, std::string& s) {
    std::uint32_t n = 0;
    if (::read(fd, &n, sizeof n) != sizeof n) return false;
    s.resize(n);
    std::size_t done = 0;
    // A pipe can deliver a long field in pieces, so reading goes on until all n bytes are there;
    // an early end gives false.
    while (done < n) {
        ssize_t r = ::read(fd, s.data() + done, n - done);
        if (r <= 0) return false;
        done += std::size_t(r);
    }
    return true;
}

} // namespace

int DoorEnding::row_of(const std::string& text) const {
    for (int row = 1; row <= 25; ++row)
        if (screen[row].find(text) != std::string::npos) return row;
    return 0;
}

DoorRig::DoorRig(const DoorRigOptions& o) {
    // Exit handlers last as long as the process, so one registration serves all rigs.
    static bool guarded = false;
    if (!guarded) {
        guarded = true;
        std::atexit(fail_on_early_end);
    }
    pc::Wiring w = pc::Wiring::detached();
    if (!o.drive_c.empty()) w.drives['C' - 'A'] = o.drive_c;
    serial_.emplace(o.fossil, w);
    serial_->time->set_local_time(o.start);
    UIInitialize();
    UIFore = 7;
    UIBack = 0;
    UIFill(1, 1, 25, 80, ' ', 7);
    UICursorMove(1, 1);
    detect_multitasker();
    TDCommOpen(1);
    TDBaudRate = o.remote ? 9600 : 0;
    // The door's start time matches the clock set above, so no time has passed yet.
    timeonh = std::int16_t(o.start.hour);
    timeonm = std::int16_t(o.start.minute);
    timeons = std::int16_t(o.start.second);
    TDMinutesLeft = 60;
    TDAnsiColor = 1;
    TDDropToDOS = nullptr;
    statusline = 1;
    help = 0;
    chat = 0;
    // Drops whatever the set-up sent, so a test sees its own output.
    line().sent.clear();
}

DoorRig::~DoorRig() = default;

void DoorRig::type(std::initializer_list<int> codes) {
    // Codes from 256 up put the rest in the high byte with a zero low byte: 315 becomes 59 << 8,
    // or 0x3B00.
    for (int code : codes)
        pc::type_key(code >= 256 ? std::uint16_t((code - 256) << 8) : std::uint16_t(code));
}

void DoorRig::caller_sends(const std::string& bytes) {
    line().give(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    serial_->pump();
}

std::string DoorRig::take_sent() {
    pc::delay(0); // what the machine still holds goes out
    std::string s(line().sent.begin(), line().sent.end());
    line().sent.clear();
    line().sent_at_us.clear();
    return s;
}

DoorEnding DoorRig::run_to_end(const std::function<void()>& body) {
    DoorEnding e;
    int p[2];
    if (::pipe(p) != 0) return e;
    // Old output is taken out so that the child's report starts empty, and the streams are flushed
    // so that buffered text is not printed by both processes.
    take_sent();
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        g_in_child = true;
        g_report_fd = p[1];
        g_rig = this;
        g_start_seconds = seconds();
        // Runs on std::exit from within body as well as on the exit below; g_returned tells the
        // two apart in the report.
        std::atexit(write_report);
        body();
        g_returned = true;
        std::exit(0);
    }
    ::close(p[1]);
    // The parent has closed its write end, so a child that dies without reporting shows up as end
    // of file and the reads below fail instead of blocking.
    pollfd w{p[0], POLLIN, 0};
    if (::poll(&w, 1, kGuardMs) <= 0) ::kill(pid, SIGKILL);
    std::string what, seconds, minutes;
    if (get(p[0], what) && get(p[0], seconds) && get(p[0], minutes) && get(p[0], e.sent)) {
        for (int row = 1; row <= 25; ++row)
            get(p[0], e.screen[row]);
        e.returned = what == "returned";
        e.seconds = std::atof(seconds.c_str());
        e.minutes_left = std::atoi(minutes.c_str());
    }
    ::close(p[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // If body calls exit(3), exit_code becomes 3; after a normal return or a signal it keeps its
    // initial value.
    if (WIFEXITED(status) && !e.returned) e.exit_code = WEXITSTATUS(status);
    return e;
}

std::string without_ansi(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            i += 2;
            // Skips the parameters up to the final letter, which the outer loop then steps over:
            // "\x1b[1;33mHi" leaves "Hi".
            while (i < s.size() && !std::isalpha(static_cast<unsigned char>(s[i])))
                ++i;
            continue;
        }
        out += s[i];
    }
    return out;
}

} // namespace kel::test
