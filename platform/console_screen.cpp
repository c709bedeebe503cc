/*
 * Turns console text into int 10h calls and int 16h keys into a byte stream. Teletype output goes
 * through the BIOS one character at a time, and the BIOS moves its own cursor; windowed text reads
 * the cursor once, tracks column and row locally and stores them back at the end. Positions count
 * from 1 here and from 0 in the BIOS, converted in set_bios_cursor, bios_scroll and cursor. Both
 * input methods rest on bios_key and share the pending scan code.
 */
#include "platform/console_screen.h"

#include "platform/dos.h"
#include "platform/local_console.h"
#include "platform/machine.h"

#include <algorithm>

namespace pc {
namespace {

void bios_putc(unsigned char c) {
    REGS r{};
    r.h.ah = 0x0E;
    r.h.al = c;
    int86(0x10, &r, &r);
}

// The BIOS cursor of page 0, column and row from 0.
std::pair<int, int> bios_cursor() {
    REGS r{};
    r.h.ah = 0x03;
    int86(0x10, &r, &r);
    return {r.h.dl, r.h.dh};
}

// Screen column and row from 1.
void set_bios_cursor(int col, int row) {
    REGS r{};
    r.h.ah = 0x02;
    r.h.dh = std::uint8_t(row - 1);
    r.h.dl = std::uint8_t(col - 1);
    int86(0x10, &r, &r);
}

// `count` copies of `c` in `attr` from the cursor on.
void put_cells(int col, int row, unsigned char c, int attr, int count) {
    set_bios_cursor(col, row);
    REGS r{};
    r.h.ah = 0x09;
    r.h.al = c;
    r.h.bl = std::uint8_t(attr);
    r.x.cx = std::uint16_t(count);
    int86(0x10, &r, &r);
}

// Scrolls the rectangle of `w` from row `top` up by `lines`, blanking in `attr`; 0 lines
// clears it.
void bios_scroll(int lines, int top, int left, int bottom, int right, int attr) {
    REGS r{};
    r.h.ah = 0x06;
    r.h.al = std::uint8_t(lines);
    r.h.bh = std::uint8_t(attr);
    r.h.ch = std::uint8_t(top - 1);
    r.h.cl = std::uint8_t(left - 1);
    r.h.dh = std::uint8_t(bottom - 1);
    r.h.dl = std::uint8_t(right - 1);
    int86(0x10, &r, &r);
}

} // namespace

// Function 01h leaves the key in the buffer; 00h takes it only once one is known to be there. The
// terminal is tested after the poll, so keys already buffered are still handed out when it has
// gone.
bool bios_key(std::uint16_t* key) {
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

void ScreenConsole::write(const char* buf, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
            bios_putc('\r');
            bios_putc('\n');
        } else if (buf[i] == '\t') {
            // The BIOS column counts from 0: at column 10 this writes 6 spaces and stops at 16.
            for (int spaces = 8 - bios_cursor().first % 8; spaces > 0; --spaces)
                bios_putc(' ');
        } else {
            bios_putc(static_cast<unsigned char>(buf[i]));
        }
    }
    local_console().keep_output(buf, n);
}

void ScreenConsole::put_text(const TextWindow& w, int attr, const char* buf, std::size_t n) {
    auto [col, row] = cursor(w);
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(buf[i]);
        switch (c) {
        case '\a':
            bios_putc('\a');
            continue;
        case '\b':
            if (col > w.left) --col;
            continue;
        case '\r':
            col = w.left;
            continue;
        case '\n':
            ++row;
            break;
        case '\t': {
            // Cut off at the window's edge: from column 10 the next stop is 7 cells away, but with
            // a right edge of 12 only 3 are filled and the line wraps.
            int spaces = std::min(8 - (col - 1) % 8, w.right - col + 1);
            put_cells(col, row, ' ', attr, spaces);
            col += spaces;
            break;
        }
        default:
            put_cells(col++, row, c, attr, 1);
        }
        if (col > w.right) {
            col = w.left;
            ++row;
        }
        // One character adds at most one row, so scrolling by a single line is enough.
        if (row > w.bottom) {
            bios_scroll(1, w.top, w.left, w.bottom, w.right, attr);
            row = w.bottom;
        }
    }
    set_bios_cursor(col, row);
}

void ScreenConsole::new_line(const TextWindow& w, int attr) {
    // In put_text a line feed alone keeps the column, hence the carriage return.
    put_text(w, attr, "\r\n", 2);
}

void ScreenConsole::clear(const TextWindow& w, int attr) {
    bios_scroll(0, w.top, w.left, w.bottom, w.right, attr);
    set_bios_cursor(w.left, w.top);
}

void ScreenConsole::clear_to_line_end(const TextWindow& w, int attr) {
    auto [col, row] = cursor(w);
    bios_scroll(0, row, col, row, w.right, attr);
}

void ScreenConsole::move_cursor(int column, int row) {
    set_bios_cursor(column, row);
}

std::pair<int, int> ScreenConsole::cursor(const TextWindow& w) const {
    auto [col, row] = bios_cursor();
    return {std::clamp(col + 1, w.left, w.right), std::clamp(row + 1, w.top, w.bottom)};
}

int ScreenConsole::next_byte() {
    if (scan_code_ >= 0) {
        int b = scan_code_;
        scan_code_ = -1;
        return b;
    }
    std::uint16_t k = 0;
    if (!bios_key(&k)) return -1;
    // A key read as 3B00h gives 0 now and 3Bh (59) on the next call.
    if ((k & 0xFF) == 0) scan_code_ = k >> 8;
    return k & 0xFF;
}

bool ScreenConsole::input_waiting() {
    return scan_code_ >= 0 || bios_key(nullptr);
}

} // namespace pc
