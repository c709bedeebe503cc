// The DOS console: the CON device behind handles 0 to 2 and the conio calls, on one of two back
// ends (platform/console_back_end.h): standard input and output (host::StdioConsole), or,
// once the program has set up the local screen on the sysop's terminal, the text video memory
// and the BIOS keyboard (ScreenConsole). PlainConsole::choose() below is the one place that
// picks them.
//
// Where the state lives: conio's text window and attribute, the line being edited and the 0
// of a key without a character that getch has handed out are PlainConsole's; each cursor is
// its back end's.
#include "platform/console.h"

#include "platform/console_device.h"
#include "platform/devices.h"
#include "platform/files.h"
#include "platform/console_screen.h"
#include "platform/format_text.h"
#include "platform/host/host_console.h"
#include "platform/host/stdio_console.h"
#include "platform/local_console.h"
#include "platform/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace pc {
namespace {

constexpr int kColumns = kConsoleColumns;
constexpr int kRows = kConsoleRows;
constexpr std::size_t kLineLimit = 255; // characters of one edited line, as a DOS line buffer
constexpr unsigned char kCtrlD = 4;
constexpr unsigned char kBackspace = 8;
constexpr unsigned char kEscape = 27;
constexpr unsigned char kDelete = 127;

} // namespace

// Outside this file only its name is known, for its slot in the machine.
class PlainConsole : public HostAttachment {
  public:
    PlainConsole(Machine& m, bool caller_on_stdin, int caller_on_stdout)
        : m_(m), caller_on_stdin_(caller_on_stdin), stdio_(caller_on_stdin, caller_on_stdout) {
        choose();
    }

    void at_exit() override { stdio_.at_exit(); }

    // The one choice of back end. Once the local screen is up on the sysop's terminal, that
    // screen is the console, as on a PC: conio writes into video memory and reads the BIOS
    // keyboard, and so do standard output and input unless redirected to a file. Before
    // that, and after the terminal has hung up, the console is standard input and output.
    // Run when the console is made and whenever the local console starts or loses its
    // terminal.
    void choose() {
        const LocalConsole* local = m_.devices().local_console;
        bool screen = local && local->started() && local->has_terminal();
        conio_ = screen ? static_cast<ConsoleBackEnd*>(&screen_) : &stdio_;
        con_out_ = screen && (stdio_.output_is_terminal() || caller_on_stdin_) ? conio_ : &stdio_;
        con_in_ = screen && (stdio_.input_is_terminal() || caller_on_stdin_) ? conio_ : &stdio_;
    }

    // The CON device -----------------------------------------------------------------------

    void write(const char* buf, std::size_t n) { con_out_->write(buf, n); }
    void write_error(const char* buf, std::size_t n) { stdio_.write_error(buf, n); }

    int read_line(char* buf, int n) {
        if (n <= 0) return 0;
        flush_stdout();
        ConsoleBackEnd& in = *con_in_;
        if (!in.reads_keys()) { // a file's bytes, up to a line end
            int count = 0;
            while (count < n) {
                int b = in.next_byte();
                if (b < 0) break;
                buf[count++] = char(b);
                if (b == '\n') break;
            }
            return count;
        }
        if (line_pos_ >= line_.size()) {
            if (!edit_line(in, kLineLimit, *con_out_, false)) return 0;
        }
        std::size_t count = std::min(line_.size() - line_pos_, std::size_t(n));
        std::memcpy(buf, line_.data() + line_pos_, count);
        line_pos_ += count;
        return int(count);
    }

    // Conio ----------------------------------------------------------------------------------

    // Text written by conio itself, after what the stdout stream still holds.
    void put_text(const char* buf, std::size_t n) {
        flush_stdout();
        conio_->put_text(window_, attr_, buf, n);
    }

    // Conio's keys: once the local screen is up they are the local keyboard's, whatever
    // standard input is, as a full-screen program reads them.
    int key(bool echo) {
        flush_stdout();
        ConsoleBackEnd& in = *conio_;
        int b = in.next_byte();
        // A key without a character (0, then its scan code) has nothing to echo.
        bool scan_code = after_zero_;
        after_zero_ = in.reads_keys() && b == 0 && !scan_code;
        if (b > 0 && echo && !scan_code) {
            char c = char(b);
            put_text(&c, 1);
        }
        return b;
    }

    // One line typed at the console keyboard into `buf` (at most n - 1 characters and the
    // NUL): a key that would not fit is refused with a bell. False at the end of input.
    bool key_line(char* buf, int n) {
        if (n <= 0) return false;
        flush_stdout();
        if (!conio_->reads_keys()) return gets_s(buf, n) != nullptr;
        if (!edit_line(*conio_, std::size_t(n - 1), *conio_, true)) return false;
        std::size_t len = line_.size();
        if (len > 0 && line_[len - 1] == '\n') --len; // without its line end
        std::memcpy(buf, line_.data(), len);
        buf[len] = '\0';
        line_.clear();
        line_pos_ = 0;
        return true;
    }

    bool key_ready() {
        flush_stdout();
        return conio_->input_waiting();
    }

    void clrscr() {
        flush_stdout();
        conio_->clear(window_, attr_);
    }

    void clreol() {
        flush_stdout();
        conio_->clear_to_line_end(window_, attr_);
    }

    void gotoxy(int x, int y) {
        int col = window_.left + x - 1, row = window_.top + y - 1;
        if (x < 1 || y < 1 || col > window_.right || row > window_.bottom)
            return; // as conio: ignored
        flush_stdout();
        conio_->move_cursor(col, row);
    }

    int wherex() const { return conio_->cursor(window_).first - window_.left + 1; }
    int wherey() const { return conio_->cursor(window_).second - window_.top + 1; }

    void window(int left, int top, int right, int bottom) {
        if (left < 1 || top < 1 || right > kColumns || bottom > kRows || left > right ||
            top > bottom)
            return;
        window_ = {left, top, right, bottom};
        flush_stdout();
        conio_->move_cursor(left, top);
    }

    void set_attribute(int attr) {
        attr_ = attr & 0xFF;
        flush_stdout();
        conio_->set_attribute(attr_);
    }
    int attribute() const { return attr_; }

    // Sets the video mode, which brings the local screen up; the text window is the whole
    // screen again.
    void text_mode(int mode) {
        flush_stdout();
        REGS r{};
        r.h.al = std::uint8_t(mode);
        int86(0x10, &r, &r);
        window_ = {};
        stdio_.mode_set();
        screen_.mode_set();
    }

  private:
    static void flush_stdout() { pc::fflush(pc::std_out()); }

    // One line typed at the keyboard of `in`, echoed on `echo` (as conio's text when
    // `as_conio`, else as the CON device's output) and edited as DOS does, of at most `limit`
    // characters; false at end of input.
    bool edit_line(ConsoleBackEnd& in, std::size_t limit, ConsoleBackEnd& echo, bool as_conio) {
        auto show = [&](const char* s, std::size_t n) {
            if (as_conio)
                echo.put_text(window_, attr_, s, n);
            else
                echo.write(s, n);
        };
        line_.clear();
        line_pos_ = 0;
        for (;;) {
            int b = in.next_byte();
            if (b < 0 || (b == kCtrlD && line_.empty())) return !line_.empty();
            if (b == '\r' || b == '\n') {
                // A text window's "\n" keeps the column, so the echo of Enter says both.
                if (as_conio)
                    echo.new_line(window_, attr_);
                else
                    echo.write("\n", 1);
                line_ += '\n';
                return true;
            }
            if (b == kBackspace || b == kDelete) {
                if (!line_.empty()) {
                    line_.pop_back();
                    show("\b \b", 3);
                }
            } else if (b == 0) {
                in.next_byte(); // a key without a character: nothing to edit with
            } else if (b == kEscape) {
                while (!line_.empty()) { // Esc drops the line typed so far
                    line_.pop_back();
                    show("\b \b", 3);
                }
            } else if (b < 0x20 && b != '\t') {
                // other control keys are not part of a line
            } else if (line_.size() < limit) {
                line_ += char(b);
                char c = char(b);
                show(&c, 1);
            } else {
                show("\a", 1);
            }
        }
    }

    Machine& m_;
    const bool caller_on_stdin_;
    host::StdioConsole stdio_;
    ScreenConsole screen_;
    ConsoleBackEnd* conio_ = &stdio_;   // conio's text and keys
    ConsoleBackEnd* con_out_ = &stdio_; // standard output
    ConsoleBackEnd* con_in_ = &stdio_;  // standard input

    bool after_zero_ = false; // getch gave the 0 of a key without a character
    std::string line_;        // the edited line being handed out
    std::size_t line_pos_ = 0;

    TextWindow window_; // conio's text window and attribute: the runtime's own
    int attr_ = 0x07;
};

namespace {

bool caller_on_stdin(const Wiring& w) {
    for (const ComWiring& line : w.com)
        if (line.on_standard_input()) return true;
    return false;
}

// The descriptor of the caller's line when it is standard output, else -1.
int caller_on_stdout(const Wiring& w) {
    for (const ComWiring& line : w.com) {
        if (line.kind == ComWiring::Kind::stdio) return 1;
        if ((line.kind == ComWiring::Kind::fd || line.kind == ComWiring::Kind::telnet) &&
            line.fd >= 0 && host::same_file(1, line.fd))
            return line.fd;
    }
    return -1;
}

struct ConsoleSlot {
    explicit ConsoleSlot(Machine& m)
        : m(m), console(m, caller_on_stdin(m.wiring()), caller_on_stdout(m.wiring())) {
        m.devices().console = &console;
        m.attach(&console);
    }
    ~ConsoleSlot() { m.devices().console = nullptr; }
    Machine& m;
    PlainConsole console;
};

// The console of the current machine, which conio and the CON device serve.
PlainConsole& screen() {
    return *machine().devices().console;
}

} // namespace

void install_console(Machine& m) {
    m.own<ConsoleSlot>(m);
}

void local_screen_changed(Machine& m) {
    if (PlainConsole* console = m.devices().console) console->choose();
}

// The CON device ---------------------------------------------------------------------------

int console_read(char* buf, int n) {
    return screen().read_line(buf, n);
}

void console_write(const char* buf, std::size_t n) {
    screen().write(buf, n);
}

void console_write_error(const char* buf, std::size_t n) {
    screen().write_error(buf, n);
}

// Standard output and input ----------------------------------------------------------------

int printf(const char* format, ...) {
    std::va_list ap;
    va_start(ap, format);
    int r = pc::vfprintf(pc::std_out(), format, ap);
    va_end(ap);
    return r;
}

int vprintf(const char* format, std::va_list ap) {
    return pc::vfprintf(pc::std_out(), format, ap);
}

int puts(const char* s) {
    if (pc::fputs(s, pc::std_out()) == EOF) return EOF;
    return pc::fputc('\n', pc::std_out()) == EOF ? EOF : 0;
}

int putchar(int c) {
    return pc::fputc(c, pc::std_out());
}

int scanf(const char* format, ...) {
    std::va_list ap;
    va_start(ap, format);
    int r = pc::vfscanf(pc::std_in(), format, ap);
    va_end(ap);
    return r;
}

char* gets_s(char* buf, int n) {
    if (n <= 0) return nullptr;
    if (!pc::fgets(buf, n, pc::std_in())) return nullptr;
    std::size_t len = std::strlen(buf);
    if (len > 0 && buf[len - 1] == '\n') {
        buf[len - 1] = '\0';
        return buf;
    }
    // The line is longer than the buffer: the rest of it is dropped.
    for (int c = pc::fgetc(pc::std_in()); c != EOF && c != '\n'; c = pc::fgetc(pc::std_in())) {
    }
    return buf;
}

int getchar() {
    return pc::fgetc(pc::std_in());
}

// Console I/O ------------------------------------------------------------------------------

void clrscr() {
    screen().clrscr();
}

void clreol() {
    screen().clreol();
}

void gotoxy(int x, int y) {
    screen().gotoxy(x, y);
}

int wherex() {
    return screen().wherex();
}

int wherey() {
    return screen().wherey();
}

void window(int left, int top, int right, int bottom) {
    screen().window(left, top, right, bottom);
}

void textattr(int attr) {
    screen().set_attribute(attr);
}

void textcolor(int color) {
    PlainConsole& c = screen();
    c.set_attribute((c.attribute() & 0x70) | (color & 0x8F));
}

void textbackground(int color) {
    PlainConsole& c = screen();
    c.set_attribute((c.attribute() & 0x8F) | ((color & 0x07) << 4));
}

int cprintf(const char* format, ...) {
    auto put = [](const std::string& text) {
        screen().put_text(text.data(), text.size());
        return true;
    };
    std::va_list ap;
    va_start(ap, format);
    int n = print_formatted(put, format, ap);
    va_end(ap);
    return n < 0 ? EOF : n;
}

int cputs(const char* s) {
    std::size_t len = std::strlen(s);
    screen().put_text(s, len);
    return len > 0 ? static_cast<unsigned char>(s[len - 1]) : 0;
}

int putch(int c) {
    char b = char(c);
    screen().put_text(&b, 1);
    return c & 0xFF;
}

int getch() {
    return screen().key(false);
}

char* cgets_s(char* buf, int n) {
    return screen().key_line(buf, n) ? buf : nullptr;
}

void textmode(int mode) {
    screen().text_mode(mode);
}

int getche() {
    return screen().key(true);
}

int kbhit() {
    return screen().key_ready() ? 1 : 0;
}

} // namespace pc
