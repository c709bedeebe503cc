// The DOS console on the process's standard input and output.
//
// Everything a plain console program sees (CON behind handles 0 to 2, conio's cursor, window
// and colour state, keys with and without echo) lives in PlainConsole. A program that sets up
// the local screen will have its conio calls served by the text video memory instead; that
// choice is made in one place, screen() below.
#include "platform/console.h"

#include "platform/console_device.h"
#include "platform/devices.h"
#include "platform/files.h"
#include "platform/format_text.h"
#include "platform/host/host_console.h"
#include "platform/host/key_decoder.h"
#include "platform/local_console.h"
#include "platform/machine.h"
#include "platform/video.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace pc {
namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr std::size_t kLineLimit = 255; // characters of one edited line, as a DOS line buffer
constexpr unsigned char kCtrlD = 4;
constexpr unsigned char kBackspace = 8;
constexpr unsigned char kEscape = 27;
constexpr unsigned char kDelete = 127;
// How long a lone Esc waits for the rest of a key sequence.
constexpr int kEscapeWaitMs = 25;

} // namespace

// Outside this file only its name is known, for its slot in the machine.
class PlainConsole : public HostAttachment {
  public:
    // `caller_on_stdin`: a COM port is wired to standard input, so its terminal settings
    // belong to that line and the console leaves them alone.
    // `caller_on_stdout`: the caller's line is standard output (its descriptor), so what the
    // program writes there is the sysop's and goes to standard error instead, unless that is
    // the caller's line too.
    PlainConsole(bool caller_on_stdin, int caller_on_stdout)
        : caller_on_stdin_(caller_on_stdin), caller_on_stdout_(caller_on_stdout >= 0),
          in_tty_(!caller_on_stdin && host::stdin_is_terminal()),
          out_tty_(!caller_on_stdout_ && host::stdout_is_terminal()),
          err_tty_(host::stderr_is_terminal()),
          err_to_caller_(caller_on_stdout_ && host::same_file(2, caller_on_stdout)),
          utf8_(host::locale_is_utf8()) {}

    void at_exit() override {
        if (colours_sent_) emit("\x1b[0m");
        colours_sent_ = false;
        host::leave_key_mode();
    }

    // Output ----------------------------------------------------------------------------

    void write(const char* buf, std::size_t n) {
        if (screen_out()) {
            teletype(buf, n);
            local_console().keep_output(buf, n);
            return;
        }
        // A prompt must never be on screen before the terminal is in key mode, or keys
        // typed at it would be echoed and edited by the terminal itself.
        if (in_tty_) host::enter_key_mode();
        if (caller_on_stdout_) return write_error(buf, n);
        track(buf, n);
        // Bytes from files or the caller are in the text: a terminal gets each as a glyph.
        if (out_tty_) {
            std::string text = host::terminal_text(buf, n, utf8_);
            host::write_stdout(text.data(), text.size());
        } else {
            host::write_stdout(buf, n);
        }
    }

    void write_error(const char* buf, std::size_t n) {
        if (err_to_caller_) return;
        if (err_tty_) {
            std::string text = host::terminal_text(buf, n, utf8_);
            host::write_stderr(text.data(), text.size());
        } else {
            host::write_stderr(buf, n);
        }
    }

    // Text written by conio itself, after what the stdout stream still holds. On the local
    // screen it goes into the text window in the text attribute.
    void put_text(const char* buf, std::size_t n) {
        flush_stdout();
        if (on_local_screen())
            screen_text(buf, n);
        else
            write(buf, n);
    }

    // Input -----------------------------------------------------------------------------

    int read_line(char* buf, int n) {
        if (n <= 0) return 0;
        if (in_tty_ && !keyboard_in()) host::enter_key_mode();
        flush_stdout();
        if (in_tty_ || keyboard_in()) {
            if (line_pos_ >= line_.size()) {
                if (!edit_line(keyboard_in(), kLineLimit, &PlainConsole::write)) return 0;
            }
            std::size_t count = std::min(line_.size() - line_pos_, std::size_t(n));
            std::memcpy(buf, line_.data() + line_pos_, count);
            line_pos_ += count;
            return int(count);
        }
        int count = 0;
        while (count < n) {
            int b = next_byte(false);
            if (b < 0) break;
            buf[count++] = char(b);
            if (b == '\n') break;
        }
        return count;
    }

    // Conio's keys: once the local screen is up they are the local keyboard's, whatever
    // standard input is, as a full-screen program reads them.
    int key(bool echo) {
        bool bios = on_local_screen();
        if (in_tty_ && !bios) host::enter_key_mode();
        flush_stdout();
        int b = next_byte(bios);
        // A key without a character (0, then its scan code) has nothing to echo.
        bool scan_code = after_zero_;
        after_zero_ = (in_tty_ || bios) && b == 0 && !scan_code;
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
        bool bios = on_local_screen();
        if (in_tty_ && !bios) host::enter_key_mode();
        flush_stdout();
        if (!bios && !in_tty_) return gets_s(buf, n) != nullptr;
        EchoTo echo = bios ? &PlainConsole::screen_text : &PlainConsole::write;
        if (!edit_line(bios, std::size_t(n - 1), echo)) return false;
        std::size_t len = line_.size();
        if (len > 0 && line_[len - 1] == '\n') --len; // without its line end
        std::memcpy(buf, line_.data(), len);
        buf[len] = '\0';
        line_.clear();
        line_pos_ = 0;
        return true;
    }

    bool key_ready() {
        if (on_local_screen()) {
            flush_stdout();
            return pos_ < pending_.size() || bios_key(nullptr);
        }
        if (in_tty_) host::enter_key_mode();
        flush_stdout();
        while (pos_ >= pending_.size() && !ended_ && host::stdin_ready())
            fill(false);
        return pos_ < pending_.size();
    }

    // Conio state -----------------------------------------------------------------------

    void clrscr() {
        flush_stdout();
        if (on_local_screen()) {
            bios_scroll(0, top_, left_, bottom_, right_);
            set_bios_cursor(left_, top_);
            return;
        }
        if (out_tty_) {
            if (full_window()) {
                emit("\x1b[2J");
            } else {
                std::string blanks(std::size_t(right_ - left_ + 1), ' ');
                for (int row = top_; row <= bottom_; ++row) {
                    emit_position(left_, row);
                    emit(blanks);
                }
            }
        }
        place(left_, top_);
    }

    void clreol() {
        flush_stdout();
        if (on_local_screen()) {
            auto [col, row] = screen_cursor();
            bios_scroll(0, row, col, row, right_);
            return;
        }
        if (out_tty_) emit("\x1b[K");
    }

    void gotoxy(int x, int y) {
        int col = left_ + x - 1, row = top_ + y - 1;
        if (x < 1 || y < 1 || col > right_ || row > bottom_) return; // as conio: ignored
        flush_stdout();
        if (on_local_screen())
            set_bios_cursor(col, row);
        else
            place(col, row);
    }

    int wherex() const { return (on_local_screen() ? screen_cursor().first : col_) - left_ + 1; }
    int wherey() const { return (on_local_screen() ? screen_cursor().second : row_) - top_ + 1; }

    void window(int left, int top, int right, int bottom) {
        if (left < 1 || top < 1 || right > kColumns || bottom > kRows || left > right ||
            top > bottom)
            return;
        left_ = left, top_ = top, right_ = right, bottom_ = bottom;
        flush_stdout();
        if (on_local_screen())
            set_bios_cursor(left_, top_);
        else
            place(left_, top_);
    }

    void set_attribute(int attr) {
        attr_ = attr & 0xFF;
        flush_stdout();
        if (!out_tty_ || on_local_screen()) return;
        // A teletype terminal's own colours: bright as bold, bit 7 as blink.
        emit(host::colour_sequence(std::uint8_t(attr_), {true, true, false}));
        colours_sent_ = true;
    }
    int attribute() const { return attr_; }

    // Sets the video mode, which brings the local screen up; the text window is the whole
    // screen again.
    void text_mode(int mode) {
        flush_stdout();
        REGS r{};
        r.h.al = std::uint8_t(mode);
        int86(0x10, &r, &r);
        left_ = 1, top_ = 1, right_ = kColumns, bottom_ = kRows;
        col_ = 1, row_ = 1;
    }

  private:
    using EchoTo = void (PlainConsole::*)(const char*, std::size_t);

    // Conio on the local screen, as the runtime does it through the BIOS: characters with
    // the text attribute at the cursor, kept inside the text window, which wraps at its right
    // edge and scrolls up at its bottom. "\n" moves one line down, "\r" to the window's left.
    void screen_text(const char* buf, std::size_t n) {
        auto [col, row] = screen_cursor();
        for (std::size_t i = 0; i < n; ++i) {
            auto c = static_cast<unsigned char>(buf[i]);
            switch (c) {
            case '\a':
                bios_putc('\a');
                continue;
            case '\b':
                if (col > left_) --col;
                continue;
            case '\r':
                col = left_;
                continue;
            case '\n':
                ++row;
                break;
            case '\t':
                for (int spaces = 8 - (col - 1) % 8; spaces > 0 && col <= right_; --spaces)
                    put_cell(col++, row, ' ');
                break;
            default:
                put_cell(col++, row, c);
            }
            if (col > right_) {
                col = left_;
                ++row;
            }
            if (row > bottom_) {
                bios_scroll(1, top_, left_, bottom_, right_);
                row = bottom_;
            }
        }
        set_bios_cursor(col, row);
    }

    void put_cell(int col, int row, unsigned char c) const {
        set_bios_cursor(col, row);
        REGS r{};
        r.h.ah = 0x09; // character and attribute at the cursor
        r.h.al = c;
        r.h.bl = std::uint8_t(attr_);
        r.x.cx = 1;
        int86(0x10, &r, &r);
    }

    // Scrolls the rectangle (screen columns and rows from 1) up by `lines`, blanking in the
    // text attribute; 0 lines clears it.
    void bios_scroll(int lines, int top, int left, int bottom, int right) const {
        REGS r{};
        r.h.ah = 0x06;
        r.h.al = std::uint8_t(lines);
        r.h.bh = std::uint8_t(attr_);
        r.h.ch = std::uint8_t(top - 1);
        r.h.cl = std::uint8_t(left - 1);
        r.h.dh = std::uint8_t(bottom - 1);
        r.h.dl = std::uint8_t(right - 1);
        int86(0x10, &r, &r);
    }

    // The BIOS cursor as a screen column and row from 1, brought inside the text window (a
    // text window's writes never land outside it).
    std::pair<int, int> screen_cursor() const {
        REGS r{};
        r.h.ah = 0x03;
        int86(0x10, &r, &r);
        return {std::clamp(r.h.dl + 1, left_, right_), std::clamp(r.h.dh + 1, top_, bottom_)};
    }

    static void set_bios_cursor(int col, int row) {
        REGS r{};
        r.h.ah = 0x02;
        r.h.dh = std::uint8_t(row - 1);
        r.h.dl = std::uint8_t(col - 1);
        int86(0x10, &r, &r);
    }

    static void flush_stdout() { pc::fflush(pc::std_out()); }

    // Once the local screen is up on the sysop's terminal, that screen is the console, as on
    // a PC: output goes through the BIOS teletype into video memory and keys come from the
    // BIOS keyboard. Standard input or output redirected to a file keeps its file.
    static bool on_local_screen() {
        return local_screen_active() && local_console().has_terminal();
    }
    bool screen_out() const { return on_local_screen() && (out_tty_ || caller_on_stdin_); }
    bool keyboard_in() const { return on_local_screen() && (in_tty_ || caller_on_stdin_); }

    // DOS console output: "\n" is a line end, a tab moves to the next multiple of eight.
    static void teletype(const char* buf, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                bios_putc('\r');
                bios_putc('\n');
            } else if (buf[i] == '\t') {
                REGS r{};
                r.h.ah = 0x03; // cursor position of page 0
                int86(0x10, &r, &r);
                for (int spaces = 8 - r.h.dl % 8; spaces > 0; --spaces)
                    bios_putc(' ');
            } else {
                bios_putc(static_cast<unsigned char>(buf[i]));
            }
        }
    }

    static void bios_putc(unsigned char c) {
        REGS r{};
        r.h.ah = 0x0E;
        r.h.al = c;
        int86(0x10, &r, &r);
    }

    // With `key`, waits for the next BIOS key and takes it; without, only asks whether one
    // is waiting. False when there is none (for good, once the terminal has gone).
    static bool bios_key(std::uint16_t* key) {
        for (;;) {
            REGS r{};
            r.h.ah = 0x01;
            int86(0x16, &r, &r);
            bool waiting = (r.x.flags & 0x40) == 0; // zero flag clear: a key is there
            if (waiting && key) {
                r.h.ah = 0x00;
                int86(0x16, &r, &r);
                *key = r.x.ax;
            }
            if (waiting || !key) return waiting;
            if (!local_console().has_terminal()) return false;
            machine().wait(55);
        }
    }

    void emit(const std::string& s) { host::write_stdout(s.data(), s.size()); }

    void emit_position(int col, int row) {
        emit("\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H");
    }

    void place(int col, int row) {
        col_ = col, row_ = row;
        if (out_tty_) emit_position(col, row);
    }

    bool full_window() const {
        return left_ == 1 && top_ == 1 && right_ == kColumns && bottom_ == kRows;
    }

    // Follows the cursor through text as a terminal (and the BIOS teletype) moves it.
    void track(const char* buf, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            switch (buf[i]) {
            case '\n':
                col_ = 1;
                row_ = std::min(row_ + 1, kRows);
                break;
            case '\r':
                col_ = 1;
                break;
            case '\b':
                if (col_ > 1) --col_;
                break;
            case '\a':
                break;
            case '\t':
                col_ = std::min((col_ - 1) / 8 * 8 + 9, kColumns);
                break;
            default:
                if (++col_ > kColumns) {
                    col_ = 1;
                    row_ = std::min(row_ + 1, kRows);
                }
            }
        }
    }

    // Takes in what standard input has (waiting for at least one byte) as code page 437
    // bytes. A terminal's keys are decoded as the BIOS does (UTF-8 characters to their code
    // page 437 byte, a key without a character to 0 and its scan code, as getch gives them);
    // redirected input keeps its bytes, with CR LF or a lone CR arriving as "\n".
    void fill(bool bios) {
        if (pos_ > 0 && pos_ >= pending_.size()) {
            pending_.clear();
            pos_ = 0;
        }
        if (bios) {
            std::uint16_t k = 0;
            if (!bios_key(&k)) {
                ended_ = true;
                return;
            }
            pending_ += char(k & 0xFF);
            if ((k & 0xFF) == 0) pending_ += char(k >> 8);
            return;
        }
        char raw[512];
        long r = host::read_stdin(raw, sizeof raw);
        if (r <= 0) {
            ended_ = true;
            return;
        }
        if (!in_tty_) {
            for (long i = 0; i < r; ++i)
                take_redirected(static_cast<unsigned char>(raw[i]));
        } else if (utf8_) {
            std::vector<std::uint16_t> keys;
            decoder_.feed(raw, std::size_t(r), keys);
            if (decoder_.pending() && !host::stdin_ready(kEscapeWaitMs)) decoder_.timeout(keys);
            for (std::uint16_t k : keys) {
                pending_ += char(k & 0xFF);
                if ((k & 0xFF) == 0) pending_ += char(k >> 8);
            }
        } else {
            pending_.append(raw, std::size_t(r));
        }
    }

    void take_redirected(unsigned char b) {
        bool after_cr = last_cr_;
        last_cr_ = b == '\r';
        if (b == '\n' && after_cr) return;
        pending_ += b == '\r' ? '\n' : char(b);
    }

    // The next input byte, waiting for it; -1 at the end of input.
    int next_byte(bool bios) {
        while (pos_ >= pending_.size()) {
            if (ended_) return -1;
            fill(bios);
        }
        return static_cast<unsigned char>(pending_[pos_++]);
    }

    // One line typed at the keyboard (the BIOS's, or the terminal's), echoed through `echo`
    // and edited as DOS does, of at most `limit` characters; false at end of input.
    bool edit_line(bool bios, std::size_t limit, EchoTo echo) {
        line_.clear();
        line_pos_ = 0;
        for (;;) {
            int b = next_byte(bios);
            if (b < 0 || (b == kCtrlD && line_.empty())) return !line_.empty();
            if (b == '\r' || b == '\n') {
                // A text window's "\n" keeps the column, so the echo of Enter says both.
                if (echo == &PlainConsole::screen_text)
                    screen_text("\r\n", 2);
                else
                    write("\n", 1);
                line_ += '\n';
                return true;
            }
            if (b == kBackspace || b == kDelete) {
                if (!line_.empty()) {
                    line_.pop_back();
                    (this->*echo)("\b \b", 3);
                }
            } else if (b == 0) {
                next_byte(bios); // a key without a character: nothing to edit with
            } else if (b == kEscape) {
                while (!line_.empty()) { // Esc drops the line typed so far
                    line_.pop_back();
                    (this->*echo)("\b \b", 3);
                }
            } else if (b < 0x20 && b != '\t') {
                // other control keys are not part of a line
            } else if (line_.size() < limit) {
                line_ += char(b);
                char c = char(b);
                (this->*echo)(&c, 1);
            } else {
                (this->*echo)("\a", 1);
            }
        }
    }

    const bool caller_on_stdin_, caller_on_stdout_, in_tty_, out_tty_, err_tty_, err_to_caller_,
        utf8_;

    std::string pending_; // input taken from the host, not yet read
    std::size_t pos_ = 0;
    bool ended_ = false;
    bool last_cr_ = false;
    host::KeyDecoder decoder_;
    bool after_zero_ = false; // getch gave the 0 of a key without a character
    std::string line_;        // the edited line being handed out
    std::size_t line_pos_ = 0;

    int left_ = 1, top_ = 1, right_ = kColumns, bottom_ = kRows;
    int col_ = 1, row_ = 1; // cursor, on the whole screen
    int attr_ = 0x07;
    bool colours_sent_ = false;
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
        : m(m), console(caller_on_stdin(m.wiring()), caller_on_stdout(m.wiring())) {
        m.devices().console = &console;
        m.attach(&console);
    }
    ~ConsoleSlot() { m.devices().console = nullptr; }
    Machine& m;
    PlainConsole console;
};

// The console that conio serves: the plain console until the local screen is set up.
PlainConsole& screen() {
    return *machine().devices().console;
}

} // namespace

void install_console(Machine& m) {
    m.own<ConsoleSlot>(m);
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
    std::va_list ap;
    va_start(ap, format);
    std::string text;
    bool ok = format_text(text, format, ap);
    va_end(ap);
    if (!ok) return EOF;
    screen().put_text(text.data(), text.size());
    return int(text.size());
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
