#include "platform/host/terminal.h"

#include "platform/host/ansi.h"
#include "platform/host/host_console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace pc::host {
namespace {

constexpr auto kEnter = ansi::join(ansi::kOwnScreen, ansi::kNoWrap, ansi::kPlainColours,
                                   ansi::kHome, ansi::kClearScreen);
constexpr auto kLend = ansi::join(ansi::kPlainColours, ansi::kShowCursor, ansi::kWrap);
constexpr auto kLeave =
    ansi::join(ansi::kPlainColours, ansi::kShowCursor, ansi::kWrap, ansi::kShellScreen);

// How long the rest of a key sequence may take after its ESC before the ESC counts alone.
constexpr std::int64_t kEscapeWaitUs = 30000;

// What the signal handlers need to give the terminal back and take it again: plain data only.
int g_fd = -1; // the started terminal
termios g_saved, g_raw;
volatile std::sig_atomic_t g_taken = 0;  // raw, on its own screen
volatile std::sig_atomic_t g_redraw = 0; // resized, or taken back after a stop
volatile std::sig_atomic_t g_hung = 0;   // SIGHUP: the console is gone, the PC goes on headless
int g_wake[2] = {-1, -1};                // a byte here ends the machine's wait

constexpr int kFatalSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGSEGV,
                                 SIGBUS, SIGFPE,  SIGILL,  SIGABRT};
struct sigaction g_previous[NSIG];

void write_all_now(const char* data, std::size_t n) {
    [[maybe_unused]] ssize_t w = ::write(g_fd, data, n);
}

void wake() {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(g_wake[1], &b, 1);
}

// The terminal as it was found, until take_back().
void give_back() {
    if (g_fd < 0 || !g_taken) return;
    g_taken = 0;
    write_all_now(kLeave.data(), kLeave.size());
    ::tcsetattr(g_fd, TCSADRAIN, &g_saved);
}

// After a stop: the shell had the terminal meanwhile, so its screen must be drawn again.
void take_back() {
    if (g_fd < 0 || g_hung) return;
    ::tcsetattr(g_fd, TCSANOW, &g_raw);
    if (!g_taken) write_all_now(kEnter.data(), kEnter.size());
    g_taken = 1;
    g_redraw = 1;
    wake();
}

void on_fatal_signal(int sig) {
    int saved_errno = errno;
    give_back();
    errno = saved_errno;
    // Then whoever had the signal before deals with it (by default: the process ends).
    ::sigaction(sig, &g_previous[sig], nullptr);
    ::raise(sig);
}

// Losing the console must not lose the caller: the door goes on without a local screen.
void on_hang_up(int) {
    int saved_errno = errno;
    give_back();
    g_hung = 1;
    wake();
    errno = saved_errno;
}

void on_resize(int) {
    int saved_errno = errno;
    g_redraw = 1;
    wake();
    errno = saved_errno;
}

void make_wake_pipe() {
    if (g_wake[0] >= 0) return;
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
}

void install_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : kFatalSignals) {
        ::sigaction(sig, nullptr, &g_previous[sig]);
        if (g_previous[sig].sa_handler == SIG_IGN) continue; // ignored stays ignored
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
    struct sigaction hup {};
    ::sigaction(SIGHUP, nullptr, &hup);
    if (hup.sa_handler != SIG_IGN) {
        hup = {};
        hup.sa_handler = on_hang_up;
        sigemptyset(&hup.sa_mask);
        ::sigaction(SIGHUP, &hup, nullptr);
    }
    struct sigaction sa {};
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &sa, nullptr);
    on_stop_and_continue(give_back, take_back);
}

// The character device behind a line of the wiring, if it is one.
bool line_device(const ComWiring& line, dev_t& rdev) {
    using Kind = ComWiring::Kind;
    struct stat st {};
    int r;
    if (line.kind == Kind::none) return false;
    if (line.kind == Kind::stdio) {
        r = ::fstat(0, &st);
        if (r == 0 && S_ISCHR(st.st_mode)) {
            rdev = st.st_rdev;
            return true;
        }
        r = ::fstat(1, &st);
    } else if (line.kind == Kind::device) {
        r = ::stat(line.path.c_str(), &st);
    } else {
        r = ::fstat(line.fd, &st);
    }
    if (r != 0 || !S_ISCHR(st.st_mode)) return false;
    rdev = st.st_rdev;
    return true;
}

// The device number of the controlling terminal. /dev/tty itself is only an alias, so it
// comes from the kernel's process status.
bool controlling_terminal(dev_t& rdev) {
    std::FILE* f = std::fopen("/proc/self/stat", "r");
    if (!f) return false;
    char buf[1024];
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* p = std::strrchr(buf, ')'); // the command name may hold anything
    char state;
    long ppid, pgrp, session, tty_nr;
    if (!p ||
        std::sscanf(p + 1, " %c %ld %ld %ld %ld", &state, &ppid, &pgrp, &session, &tty_nr) != 5 ||
        tty_nr == 0)
        return false;
    unsigned major = unsigned(tty_nr >> 8) & 0xFFF;
    unsigned minor = unsigned(tty_nr & 0xFF) | (unsigned(tty_nr >> 12) & 0xFFF00);
    rdev = makedev(major, minor);
    return true;
}

bool is_callers_line(const std::array<ComWiring, 4>& lines) {
    dev_t console;
    if (!controlling_terminal(console)) return false;
    for (const auto& line : lines) {
        dev_t rdev;
        if (line_device(line, rdev) && rdev == console) return true;
        if (line.kind == ComWiring::Kind::stdio) { // both standard handles may be the line
            struct stat out {};
            if (::fstat(1, &out) == 0 && S_ISCHR(out.st_mode) && out.st_rdev == console)
                return true;
        }
    }
    return false;
}

} // namespace

std::unique_ptr<Terminal> Terminal::open(const std::string& console,
                                         const std::array<ComWiring, 4>& lines) {
    if (console == "none") return nullptr;
    bool named = !console.empty();
    const char* path = named ? console.c_str() : "/dev/tty";
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (named)
            std::fprintf(stderr, "PC_CONSOLE=%s: %s; no local console\n", path,
                         std::strerror(errno));
        return nullptr;
    }
    if (!::isatty(fd)) {
        std::fprintf(stderr, "%s is not a terminal; no local console\n", path);
        ::close(fd);
        return nullptr;
    }
    if (!named && is_callers_line(lines)) { // the caller must never see the sysop's screen
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<Terminal>(new Terminal(fd));
}

Terminal::Terminal(int fd) : fd_(fd), utf8_(locale_is_utf8()) {
    // One descriptor to wait on for keys and for the wake-ups of the signal handlers.
    make_wake_pipe();
    wait_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (int watched : {fd_, g_wake[0]}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = watched;
        if (wait_fd_ >= 0 && watched >= 0) ::epoll_ctl(wait_fd_, EPOLL_CTL_ADD, watched, &ev);
    }
    if (wait_fd_ < 0) wait_fd_ = fd_;
}

Terminal::~Terminal() {
    restore();
    if (wait_fd_ != fd_) ::close(wait_fd_);
    ::close(fd_);
}

bool Terminal::start() {
    if (started_) return true;
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return false;
    termios saved = t;
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE | PARENB)) | CS8;
    // With VMIN 1 an empty non-blocking read says EAGAIN, so 0 or an error means hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (g_fd >= 0) return false; // one local console terminal at a time
    g_saved = saved;
    g_raw = t;
    install_handlers();
    if (::tcsetattr(fd_, TCSADRAIN, &t) != 0) return false;
    g_fd = fd_;
    g_taken = 1;
    g_redraw = 0;
    started_ = true;
    write(std::string(kEnter.data(), kEnter.size()));
    return true;
}

void Terminal::restore() {
    if (!started_) return;
    started_ = false;
    give_back();
    g_fd = -1;
}

void Terminal::lend() {
    if (!started_ || !g_taken) return;
    g_taken = 0;
    write_all_now(kLend.data(), kLend.size());
    ::tcsetattr(g_fd, TCSADRAIN, &g_saved);
}

void Terminal::take_again() {
    if (started_) take_back();
}

bool Terminal::read_available(std::string& out) {
    char buf[512];
    while (g_wake[0] >= 0 && ::read(g_wake[0], buf, sizeof buf) > 0) {
    }
    if (g_hung) return false;
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, std::size_t(n));
            if (std::size_t(n) < sizeof buf) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false; // end of file or an error: the terminal is gone
    }
}

bool Terminal::write(const std::string& data) {
    std::string_view rest = data;
    while (!rest.empty()) {
        ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n > 0) {
            rest.remove_prefix(std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 1000) > 0) continue;
        }
        return false; // the terminal cannot take it: drop the rest rather than hang the door
    }
    return true;
}

bool Terminal::writable() const {
    pollfd p{fd_, POLLOUT, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT);
}

void Terminal::size(int& rows, int& columns) const {
    winsize ws{};
    rows = columns = 0;
    if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0) return;
    rows = ws.ws_row;
    columns = ws.ws_col;
}

bool Terminal::hung_up() const {
    return g_hung != 0;
}

bool Terminal::take_redraw() {
    if (!g_redraw) return false;
    g_redraw = 0;
    return true;
}

TerminalDisplay::TerminalDisplay(std::shared_ptr<Terminal> terminal)
    : term_(std::move(terminal)), renderer_(term_->utf8()) {
    int rows, columns;
    term_->size(rows, columns);
    renderer_.set_size(rows, columns);
}

void TerminalDisplay::show(const TextScreen& screen) {
    if (!term_->started() || term_->hung_up()) return;
    if (term_->take_redraw()) {
        int rows, columns;
        term_->size(rows, columns);
        renderer_.set_size(rows, columns);
        renderer_.invalidate();
    }
    if (behind_) {
        // Part of a frame was lost: once the terminal takes output again, all of it anew.
        if (!term_->writable()) return;
        behind_ = false;
        renderer_.invalidate();
    }
    std::string out = renderer_.render(screen);
    if (!out.empty() && !term_->write(out)) behind_ = true;
}

void TerminalDisplay::bell() {
    if (term_->started() && !term_->hung_up() && !behind_) term_->write("\a");
}

bool TerminalKeys::take(std::vector<std::uint16_t>& keys, std::int64_t now_us) {
    std::string bytes;
    if (!term_->read_available(bytes)) return false;
    if (!bytes.empty()) decoder_.feed(bytes.data(), bytes.size(), keys);
    if (decoder_.pending()) {
        if (held_since_us_ < 0 || !bytes.empty())
            held_since_us_ = now_us;
        else if (now_us - held_since_us_ >= kEscapeWaitUs)
            decoder_.timeout(keys);
    }
    if (!decoder_.pending()) held_since_us_ = -1;
    return true;
}

std::int64_t TerminalKeys::deadline_us() const {
    return held_since_us_ < 0 ? -1 : held_since_us_ + kEscapeWaitUs;
}

} // namespace pc::host
