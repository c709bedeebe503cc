#include "platform/host/stdio_console.h"

#include "platform/host/ansi.h"
#include "platform/host/host_console.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pc::host {
namespace {

constexpr int kColumns = kConsoleColumns;
constexpr int kRows = kConsoleRows;
// How long a lone Esc waits for the rest of a key sequence.
constexpr int kEscapeWaitMs = 25;

// Bytes from files or the caller are in the text: a terminal gets each as a glyph, a file
// or pipe the bytes themselves.
void write_text(bool (*to)(const char*, std::size_t), bool tty, bool utf8, const char* buf,
                std::size_t n) {
    if (!tty) {
        to(buf, n);
        return;
    }
    std::string text = terminal_text(buf, n, utf8);
    to(text.data(), text.size());
}

} // namespace

StdioConsole::StdioConsole(bool caller_on_stdin, int caller_on_stdout)
    : caller_on_stdout_(caller_on_stdout >= 0), in_tty_(!caller_on_stdin && stdin_is_terminal()),
      out_tty_(!caller_on_stdout_ && stdout_is_terminal()), err_tty_(stderr_is_terminal()),
      err_to_caller_(caller_on_stdout_ && same_file(2, caller_on_stdout)), utf8_(locale_is_utf8()) {
}

void StdioConsole::at_exit() {
    if (colours_sent_) emit(ansi::kPlainColours);
    colours_sent_ = false;
    leave_key_mode();
}

void StdioConsole::emit(const std::string& s) {
    write_stdout(s.data(), s.size());
}

void StdioConsole::write(const char* buf, std::size_t n) {
    // A prompt must never be on screen before the terminal is in key mode, or keys typed at
    // it would be echoed and edited by the terminal itself.
    if (in_tty_) enter_key_mode();
    if (caller_on_stdout_) return write_error(buf, n);
    track(buf, n);
    write_text(write_stdout, out_tty_, utf8_, buf, n);
}

void StdioConsole::write_error(const char* buf, std::size_t n) {
    if (!err_to_caller_) write_text(write_stderr, err_tty_, utf8_, buf, n);
}

void StdioConsole::clear(const TextWindow& w, int) {
    if (out_tty_) {
        std::string out;
        if (w.whole_screen()) {
            out = ansi::kClearScreen;
        } else {
            std::string blanks(std::size_t(w.right - w.left + 1), ' ');
            for (int row = w.top; row <= w.bottom; ++row) {
                ansi::cursor_to(out, row, w.left);
                out += blanks;
            }
        }
        emit(out);
    }
    move_cursor(w.left, w.top);
}

void StdioConsole::clear_to_line_end(const TextWindow&, int) {
    if (out_tty_) emit(ansi::kClearToLineEnd);
}

void StdioConsole::move_cursor(int column, int row) {
    col_ = column, row_ = row;
    if (!out_tty_) return;
    std::string out;
    ansi::cursor_to(out, row, column);
    emit(out);
}

void StdioConsole::set_attribute(int attr) {
    if (!out_tty_) return;
    // A teletype terminal's own colours: bright as bold, bit 7 as blink.
    emit(ansi::colour_sequence(std::uint8_t(attr), {true, true, false}));
    colours_sent_ = true;
}

// Follows the cursor through text as a terminal (and the BIOS teletype) moves it.
void StdioConsole::track(const char* buf, std::size_t n) {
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

// Takes in what standard input has (waiting for at least one byte) as code page 437 bytes. A
// terminal's keys are decoded as the BIOS does (UTF-8 characters to their code page 437 byte,
// a key without a character to 0 and its scan code, as getch gives them); redirected input
// keeps its bytes, with CR LF or a lone CR arriving as "\n".
void StdioConsole::fill() {
    if (pos_ > 0 && pos_ >= pending_.size()) {
        pending_.clear();
        pos_ = 0;
    }
    char raw[512];
    long r = read_stdin(raw, sizeof raw);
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
        if (decoder_.pending() && !stdin_ready(kEscapeWaitMs)) decoder_.timeout(keys);
        for (std::uint16_t k : keys) {
            pending_ += char(k & 0xFF);
            if ((k & 0xFF) == 0) pending_ += char(k >> 8);
        }
    } else {
        pending_.append(raw, std::size_t(r));
    }
}

void StdioConsole::take_redirected(unsigned char b) {
    bool after_cr = last_cr_;
    last_cr_ = b == '\r';
    if (b == '\n' && after_cr) return;
    pending_ += b == '\r' ? '\n' : char(b);
}

int StdioConsole::next_byte() {
    if (in_tty_) enter_key_mode();
    while (pos_ >= pending_.size()) {
        if (ended_) return -1;
        fill();
    }
    return static_cast<unsigned char>(pending_[pos_++]);
}

bool StdioConsole::input_waiting() {
    if (in_tty_) enter_key_mode();
    while (pos_ >= pending_.size() && !ended_ && stdin_ready())
        fill();
    return pos_ < pending_.size();
}

} // namespace pc::host
