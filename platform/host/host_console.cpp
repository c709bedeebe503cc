/*
 * Moves bytes over the standard descriptors, switches the terminal between its own settings and
 * key mode, and translates code page 437 to and from Unicode. Entering key mode saves the settings
 * found, prepares the key settings, installs the signal handlers and then changes the terminal.
 * From there leaving the mode, a normal exit, a fatal signal and a stop all go through one restore
 * step, guarded by the mode flag. The handlers share plain globals with ordinary code, so the
 * order in which these are set matters. The character functions keep no state and read one table
 * indexed by the byte.
 */
#include "platform/host/host_console.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace pc::host {
namespace {

// clang-format off
constexpr char16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

bool write_all(int fd, const char* buf, std::size_t n) {
    // The host may take only part of a write, so the loop goes on with the rest. On false, some
    // bytes may already have gone out.
    while (n > 0) {
        ssize_t w = ::write(fd, buf, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        buf += w;
        n -= std::size_t(w);
    }
    return true;
}

// The terminal's settings as the process found them. Read by signal handlers, so plain
// globals set before any handler is installed.
termios g_saved;
// The settings of key mode itself, kept so that take_back() can apply them again after a stop.
termios g_keys;
volatile std::sig_atomic_t g_in_key_mode = 0;
bool g_handlers_installed = false;

constexpr int kFatalSignals[] = {SIGHUP,  SIGINT, SIGQUIT, SIGTERM, SIGABRT,
                                 SIGSEGV, SIGBUS, SIGFPE,  SIGILL,  SIGPIPE};
// Indexed by signal number; filled by install_handlers() and put back by on_fatal_signal().
struct sigaction g_previous[NSIG];

// Leaves the flag as it is: on_stop() relies on that, since take_back() returns to key mode only
// while the flag is still set.
void restore_terminal() {
    if (g_in_key_mode) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved);
}

// The signal is blocked while its own handler runs, so the raise stays pending and takes effect
// under the previous action once this returns.
void on_fatal_signal(int sig) {
    restore_terminal();
    g_in_key_mode = 0;
    // Hand the signal to whoever had it before (by default: the process ends with it).
    ::sigaction(sig, &g_previous[sig], nullptr);
    ::raise(sig);
}

void (*g_leave_hook)() = nullptr;
void (*g_take_hook)() = nullptr;

void on_stop(int);

void catch_stop() {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTSTP, &sa, nullptr);
}

// Back from a stop: key mode and the taken-over device as they were before it.
void take_back() {
    if (g_in_key_mode) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &g_keys);
    if (g_take_hook) g_take_hook();
}

// Ctrl-Z: the shell gets its terminal back as it was while the process is stopped. The stop
// happens inside the handler, so key mode returns as soon as the process goes on, also when
// the stop is refused (an orphaned process group) and no SIGCONT ever comes.
void on_stop(int) {
    // The handler may interrupt code that has yet to read errno after a failed call.
    int saved_errno = errno;
    restore_terminal();
    if (g_leave_hook) g_leave_hook();
    ::signal(SIGTSTP, SIG_DFL);
    // SIGTSTP is blocked inside its own handler, so the raise only marks it pending; unblocking it
    // delivers it with the default action. It is blocked again afterwards so that another Ctrl-Z
    // waits until this handler has finished.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::raise(SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr); // stops here until continued
    ::sigprocmask(SIG_BLOCK, &stop, nullptr);
    catch_stop();
    // A SIGCONT runs on_continue() as well, so one stop can call the take hook twice; the hook
    // must bear being repeated.
    take_back();
    errno = saved_errno;
}

// A stop that could not be caught (SIGSTOP): the shell may have changed the terminal since.
void on_continue(int) {
    int saved_errno = errno;
    take_back();
    errno = saved_errno;
}

void install_job_control() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction before {};
    ::sigaction(SIGTSTP, nullptr, &before);
    // A process started with SIGTSTP ignored keeps ignoring it.
    if (before.sa_handler != SIG_IGN) catch_stop();
    struct sigaction sa {};
    sa.sa_handler = on_continue;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGCONT, &sa, nullptr);
}

void install_handlers() {
    // A second round would save on_fatal_signal itself as the previous action, and its raise would
    // then come back to it without end.
    if (g_handlers_installed) return;
    g_handlers_installed = true;
    for (int sig : kFatalSignals) {
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, &g_previous[sig]);
        // A signal the process was told to ignore stays ignored.
        if (g_previous[sig].sa_handler == SIG_IGN) ::sigaction(sig, &g_previous[sig], nullptr);
    }
    install_job_control();
    std::atexit([] { leave_key_mode(); });
}

// Looks at the charset between the dot and any "@" modifier: "de_DE.UTF-8@euro" gives the five
// characters "UTF-8" and matches, while "C" has no dot and does not.
bool names_utf8(const char* v) {
    if (!v) return false;
    const char* dot = std::strchr(v, '.');
    if (!dot) return false;
    const char* cs = dot + 1;
    std::size_t len = std::strcspn(cs, "@");
    return (len == 5 && ::strncasecmp(cs, "utf-8", 5) == 0) ||
           (len == 4 && ::strncasecmp(cs, "utf8", 4) == 0);
}

} // namespace

bool stdin_is_terminal() {
    return ::isatty(STDIN_FILENO) == 1;
}
bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}
bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool same_file(int a, int b) {
    struct stat sa {
    }, sb{};
    // An inode number is unique only within its device, so both must agree. A descriptor that
    // cannot be examined counts as different.
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool locale_is_utf8() {
    // The first of these that is set and not empty decides, as for setlocale.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return names_utf8(v);
    }
    return false;
}

bool write_stdout(const char* buf, std::size_t n) {
    return write_all(STDOUT_FILENO, buf, n);
}
bool write_stderr(const char* buf, std::size_t n) {
    return write_all(STDERR_FILENO, buf, n);
}

long read_stdin(char* buf, std::size_t n) {
    for (;;) {
        ssize_t r = ::read(STDIN_FILENO, buf, n);
        if (r >= 0) return long(r);
        if (errno != EINTR) return -1;
    }
}

bool stdin_ready(int timeout_ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int n;
    do {
        // An interrupted wait starts again with the full timeout, so signals can lengthen it.
        n = ::poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

bool enter_key_mode() {
    // Reading the settings again while in key mode would overwrite g_saved with the key settings,
    // and the originals would be lost.
    if (g_in_key_mode) return true;
    termios t{};
    if (::tcgetattr(STDIN_FILENO, &t) != 0) return false;
    g_saved = t;
    // ISIG stays on so that Ctrl-C and Ctrl-Z still raise the signals handled above. ISTRIP goes
    // because it would cut the eighth bit off each byte.
    t.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | IEXTEN);
    t.c_lflag |= ISIG;
    t.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | ISTRIP);
    // A read waits for at least one byte, with no timer.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    g_keys = t;
    // Must follow the filling of g_saved and g_keys, which the handlers use.
    install_handlers();
    if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &t) != 0) return false;
    g_in_key_mode = 1;
    return true;
}

void leave_key_mode() {
    // Restore first: with the flag cleared, restore_terminal() does nothing.
    restore_terminal();
    g_in_key_mode = 0;
}

void on_stop_and_continue(void (*leave)(), void (*take)()) {
    g_leave_hook = leave;
    g_take_hook = take;
    install_job_control();
}

char32_t cp437_to_unicode(unsigned char c) {
    return kCp437[c];
}

int unicode_to_cp437(char32_t u) {
    if (u < 0x80) return int(u); // ASCII, control characters included, is itself
    // The upper half is searched first, then the control positions: U+00B6 is found at 14h, and
    // U+2302 last at 7Fh. Position 0 is skipped, as its blank was already answered as ASCII.
    for (int i = 0x80; i < 256; ++i)
        if (kCp437[i] == u) return i;
    for (int i = 1; i < 0x20; ++i)
        if (kCp437[i] == u) return i;
    if (kCp437[0x7F] == u) return 0x7F;
    return -1;
}

char ascii_stand_in(unsigned char c) {
    if (c >= 0x20 && c < 0x7F) return char(c);
    char32_t u = kCp437[c];
    // Box drawing: C4h (U+2500) gives '-', BAh (U+2551) gives '|', and corners and junctions such
    // as C9h (U+2554) give '+'.
    if (u >= 0x2500 && u <= 0x256C) {
        if (u == 0x2500 || u == 0x2550) return '-';
        if (u == 0x2502 || u == 0x2551) return '|';
        return '+';
    }
    if (u >= 0x2580 && u <= 0x2593) return '#';
    if (c == 0 || c == 0xFF) return ' ';
    return '?';
}

std::string terminal_text(const char* buf, std::size_t n, bool utf8) {
    std::string text;
    text.reserve(n + n / 2);
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(buf[i]);
        // Everything else becomes a glyph, so the text cannot start a control sequence: ESC (1Bh)
        // comes out as U+2190, bytes E2 86 90, or as '?' without UTF-8.
        if (c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\a' ||
            (c >= 0x20 && c < 0x7F)) {
            text += char(c);
        } else if (utf8) {
            char u[4];
            text.append(u, encode_utf8(kCp437[c], u));
        } else {
            text += ascii_stand_in(c);
        }
    }
    return text;
}

// No terminating zero is written, and `u` is not checked, so the caller must pass a valid
// character. U+2588 takes the three-byte branch and gives E2 96 88.
std::size_t encode_utf8(char32_t u, char out[4]) {
    if (u < 0x80) {
        out[0] = char(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = char(0xC0 | (u >> 6));
        out[1] = char(0x80 | (u & 0x3F));
        return 2;
    }
    if (u < 0x10000) {
        out[0] = char(0xE0 | (u >> 12));
        out[1] = char(0x80 | ((u >> 6) & 0x3F));
        out[2] = char(0x80 | (u & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (u >> 18));
    out[1] = char(0x80 | ((u >> 12) & 0x3F));
    out[2] = char(0x80 | ((u >> 6) & 0x3F));
    out[3] = char(0x80 | (u & 0x3F));
    return 4;
}

} // namespace pc::host
