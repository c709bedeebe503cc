#include "platform/host/terminal.h"

#include "platform/host/host_console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace pc::host {
namespace {

constexpr char kEnter[] = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
constexpr char kLeave[] = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";

// What a signal handler needs to put the terminal back: plain data only.
int g_restore_fd = -1;
termios g_saved;
volatile std::sig_atomic_t g_resized = 0;

constexpr int kFatalSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGSEGV,
                                 SIGBUS, SIGFPE, SIGILL,  SIGABRT};
struct sigaction g_previous[NSIG];

void restore_now() {
    int fd = g_restore_fd;
    if (fd < 0) return;
    g_restore_fd = -1;
    [[maybe_unused]] ssize_t n = ::write(fd, kLeave, sizeof kLeave - 1);
    ::tcsetattr(fd, TCSADRAIN, &g_saved);
}

void on_fatal_signal(int sig) {
    int saved_errno = errno;
    restore_now();
    errno = saved_errno;
    // Then whoever had the signal before deals with it (by default: the process ends).
    ::sigaction(sig, &g_previous[sig], nullptr);
    ::raise(sig);
}

void on_resize(int) {
    g_resized = 1;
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
    struct sigaction sa {};
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &sa, nullptr);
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

Terminal::Terminal(int fd) : fd_(fd), utf8_(locale_is_utf8()) {}

Terminal::~Terminal() {
    restore();
    ::close(fd_);
}

bool Terminal::start() {
    if (started_) return true;
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return false;
    g_saved = t;
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE | PARENB)) | CS8;
    // With VMIN 1 an empty non-blocking read says EAGAIN, so 0 or an error means hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    install_handlers();
    if (::tcsetattr(fd_, TCSADRAIN, &t) != 0) return false;
    g_restore_fd = fd_;
    started_ = true;
    write(kEnter);
    return true;
}

void Terminal::restore() {
    if (!started_) return;
    started_ = false;
    restore_now();
}

bool Terminal::read_available(std::string& out) {
    char buf[512];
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

void Terminal::write(const std::string& data) {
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
        return; // the terminal cannot take it: drop the frame rather than hang the door
    }
}

bool Terminal::take_resized() {
    if (!g_resized) return false;
    g_resized = 0;
    return true;
}

} // namespace pc::host
