/*
 * Draws framed windows directly into text-mode video memory and keeps them on a stack whose last
 * entry is the active one. Opening a window saves the cells and BIOS cursor beneath it, and
 * closing copies them back, so windows come off in reverse order of opening. Text moves a cursor
 * kept in the window itself, and the BIOS cursor follows once a whole string is written. The pick
 * list and line input are loops over BIOS keys built on these same pieces.
 */
#include "platform/text_windows.h"

#include "platform/console_screen.h"
#include "platform/dos.h"
#include "platform/format_text.h"
#include "platform/local_console.h"
#include "platform/machine.h"
#include "platform/video.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace pc {
namespace {

constexpr int kRows = 25, kColumns = 80;
constexpr std::uint16_t kEnter = 0x0D, kEsc = 0x1B, kBackspace = 0x08;
constexpr std::uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kEnd = 0x4F, kDown = 0x50,
                       kPgDn = 0x51;

// Single-line frame: top left, top right, bottom left, bottom right, across, down.
constexpr std::uint8_t kFrame[6] = {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};

// The corners are inclusive and lie on the frame: rows 5 to 10 leave 10 - 5 - 1 = 4 rows inside.
// `saved` holds character and attribute pairs, row by row, frame included.
struct Window {
    int srow, scol, erow, ecol;
    std::uint8_t battr, wattr;
    int row = 0, col = 0; // cursor inside, from 0
    std::vector<std::uint8_t> saved;
    std::uint16_t saved_cursor = 0;
    int inside_rows() const { return erow - srow - 1; }
    int inside_cols() const { return ecol - scol - 1; }
};

// The windows of the current process, bottom first. They belong to one machine's screen.
std::vector<Window>& stack() {
    static std::vector<Window> windows;
    static bool registered = false;
    if (!registered) {
        registered = true;
        at_shutdown([] { stack().clear(); }); // a new machine starts with a bare screen
    }
    return windows;
}

// Two bytes a cell, character then attribute: row 1, column 2 is at offset (80 + 2) * 2 = 164.
std::uint8_t* cell(int row, int col) {
    return static_cast<std::uint8_t*>(
        MK_FP(video_device().segment(), std::uint16_t((row * kColumns + col) * 2)));
}

void put(int row, int col, std::uint8_t ch, std::uint8_t attr) {
    std::uint8_t* c = cell(row, col);
    c[0] = ch;
    c[1] = attr;
}

// Row in the high byte, column in the low one, the same packing set_cursor takes.
std::uint16_t cursor() {
    REGS r{};
    r.h.ah = 0x03;
    int86(0x10, &r, &r);
    return r.x.dx;
}

void set_cursor(std::uint16_t rowcol) {
    REGS r{};
    r.h.ah = 0x02;
    r.x.dx = rowcol;
    int86(0x10, &r, &r);
}

void show_cursor(const Window& w) {
    set_cursor(std::uint16_t((w.srow + 1 + w.row) << 8 | (w.scol + 1 + w.col)));
}

void bell() {
    REGS r{};
    r.h.ah = 0x0E;
    r.h.al = 7;
    int86(0x10, &r, &r);
}

// Rows are copied from the top down, so each is read before it is overwritten. With a single row
// inside, nothing is copied and that row is just blanked.
void scroll_inside(Window& w) {
    for (int row = 0; row + 1 < w.inside_rows(); ++row)
        std::memmove(cell(w.srow + 1 + row, w.scol + 1), cell(w.srow + 2 + row, w.scol + 1),
                     std::size_t(w.inside_cols()) * 2);
    for (int c = 0; c < w.inside_cols(); ++c)
        put(w.erow - 1, w.scol + 1 + c, ' ', w.wattr);
}

void new_line(Window& w) {
    w.col = 0;
    if (++w.row >= w.inside_rows()) {
        w.row = w.inside_rows() - 1;
        scroll_inside(w);
    }
}

void out_char(Window& w, unsigned char c) {
    switch (c) {
    case '\n':
        new_line(w);
        return;
    case '\r':
        w.col = 0;
        return;
    // Moves without erasing, and stops at the row's start instead of climbing to the row above.
    case '\b':
        if (w.col > 0) --w.col;
        return;
    case '\a':
        bell();
        return;
    case '\t': {
        // From column 5 this goes to 8, from 8 to 16. The cap at the right edge keeps a tab from
        // wrapping.
        int next = std::min((w.col / 8 + 1) * 8, w.inside_cols());
        while (w.col < next)
            out_char(w, ' ');
        return;
    }
    default:
        // The wrap waits for the next character, so `col` may rest at inside_cols() and text that
        // exactly fills the last row does not scroll the window.
        if (w.col >= w.inside_cols()) new_line(w);
        put(w.srow + 1 + w.row, w.scol + 1 + w.col, c, w.wattr);
        ++w.col;
    }
}

int write_text(const char* text, bool word_wrap) {
    if (stack().empty()) return -1;
    Window& w = stack().back();
    for (const char* p = text; *p; ++p) {
        // At the start of a word its length decides whether it moves down: with 20 columns, a word
        // of 7 at column 15 would reach 22 and starts a new row. A word wider than the window
        // stays put and breaks at the edge.
        if (word_wrap && *p != ' ' && (p == text || p[-1] == ' ')) {
            int len = int(std::strcspn(p, " \n\r\t"));
            if (w.col > 0 && w.col + len > w.inside_cols() && len <= w.inside_cols()) new_line(w);
        }
        if (word_wrap && *p == ' ' && w.col == 0 && p != text) continue; // no blank starts a line
        // A blank that meets a full row becomes the line break itself; blanks after it are then
        // dropped at column 0.
        if (word_wrap && *p == ' ' && w.col >= w.inside_cols()) {
            new_line(w);
            continue;
        }
        out_char(w, static_cast<unsigned char>(*p));
    }
    show_cursor(w);
    return 0;
}

// Repaints the whole inside each time, so rows past the last item come out blank and the old bar
// vanishes. Items are cut at the right edge, and the bar spans the full width.
void draw_pick(const Window& w, char* const items[], int count, int top, int current,
               std::uint8_t barattr) {
    for (int row = 0; row < w.inside_rows(); ++row) {
        int index = top + row;
        std::uint8_t attr = index == current ? barattr : w.wattr;
        const char* text = index < count ? items[index] : "";
        int len = int(std::strlen(text));
        for (int c = 0; c < w.inside_cols(); ++c)
            put(w.srow + 1 + row, w.scol + 1 + c, c < len ? std::uint8_t(text[c]) : ' ', attr);
    }
}

char capital(int c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c);
}

// An empty or all-blank item gives 0, which no typed character matches.
char first_letter(const char* s) {
    while (*s == ' ')
        ++s;
    return capital(static_cast<unsigned char>(*s));
}

} // namespace

int wopen(int srow, int scol, int erow, int ecol, int, int battr, int wattr) {
    // The smallest window is three by three, which guarantees at least one cell inside for the
    // output and scrolling code.
    if (srow < 0 || scol < 0 || erow >= kRows || ecol >= kColumns || erow - srow < 2 ||
        ecol - scol < 2)
        return 0;
    Window w{srow, scol, erow, ecol, std::uint8_t(battr), std::uint8_t(wattr), 0, 0, {}, 0};
    // Cursor and cells have to be saved before the frame is drawn over them.
    w.saved_cursor = cursor();
    for (int row = srow; row <= erow; ++row)
        w.saved.insert(w.saved.end(), cell(row, scol), cell(row, scol) + (ecol - scol + 1) * 2);
    for (int row = srow; row <= erow; ++row) {
        for (int col = scol; col <= ecol; ++col) {
            bool top = row == srow, bottom = row == erow, left = col == scol, right = col == ecol;
            std::uint8_t ch = ' ', attr = w.battr;
            if (top && left)
                ch = kFrame[0];
            else if (top && right)
                ch = kFrame[1];
            else if (bottom && left)
                ch = kFrame[2];
            else if (bottom && right)
                ch = kFrame[3];
            else if (top || bottom)
                ch = kFrame[4];
            else if (left || right)
                ch = kFrame[5];
            else
                attr = w.wattr;
            put(row, col, ch, attr);
        }
    }
    stack().push_back(std::move(w));
    show_cursor(stack().back());
    // The handle is the stack depth, so a number comes round again after a window closes.
    return int(stack().size());
}

int wtitle(const char* title, int tpos, int tattr) {
    if (stack().empty()) return -1;
    const Window& w = stack().back();
    int room = w.inside_cols();
    int len = std::min(int(std::strlen(title)), room);
    // With 20 columns and a title of 6, position 1 starts at 14; values other than 0 and 1 centre
    // it at 7.
    int start = tpos == 0 ? 0 : tpos == 1 ? room - len : (room - len) / 2;
    for (int i = 0; i < len; ++i)
        put(w.srow, w.scol + 1 + start + i, std::uint8_t(title[i]), std::uint8_t(tattr));
    return 0;
}

int wpickstr(int srow, int scol, int erow, int ecol, int btype, int bordattr, int winattr,
             int barattr, char* const items[], int initelem, void (*open)()) {
    int count = 0, widest = 0;
    while (items[count]) {
        widest = std::max(widest, int(std::strlen(items[count])));
        ++count;
    }
    // The extra 1 makes room for the frame: from column 5 with a widest item of 10, the end column
    // is 16 and 10 columns lie inside.
    if (ecol == -1) ecol = scol + widest + 1;
    if (ecol >= kColumns) ecol = kColumns - 1;
    if (!wopen(srow, scol, erow, ecol, btype, bordattr, winattr)) return -1;
    if (open) open();
    // Taken after `open` has run, because a window pushed there may move the vector's elements.
    // `open` must leave the list's own window on top.
    Window& w = stack().back();
    int page = std::max(1, w.inside_rows());
    // An empty list skips the clamp, whose upper bound would be -1, below the lower one.
    int current = count > 0 ? std::clamp(initelem, 0, count - 1) : 0, top = 0;
    int result = -1;
    for (bool done = count == 0; !done;) {
        // Scrolls just far enough to show the bar: with a page of 5 and `top` 0, moving to item 7
        // makes `top` 3, showing items 3 to 7.
        if (current < top) top = current;
        if (current >= top + page) top = current - page + 1;
        draw_pick(w, items, count, top, current, std::uint8_t(barattr));
        set_cursor(std::uint16_t((w.srow + 1 + current - top) << 8 | (w.scol + 1)));
        std::uint16_t key = 0;
        // Leaves the loop with `result` still -1, so the window is closed below as it is after
        // Esc.
        if (!bios_key(&key)) break;
        std::uint8_t ch = key & 0xFF, scan = key >> 8;
        if (ch == kEnter) {
            result = current;
            done = true;
        } else if (ch == kEsc) {
            done = true;
        } else if (ch == 0 || ch == 0xE0) {
            if (scan == kUp && current > 0) --current;
            if (scan == kDown && current < count - 1) ++current;
            if (scan == kHome) current = 0;
            if (scan == kEnd) current = count - 1;
            if (scan == kPgUp) current = std::max(0, current - page);
            if (scan == kPgDn) current = std::min(count - 1, current + page);
        } else {
            // The search starts after the bar and wraps round, so repeating a letter steps through
            // its matches: from item 3 of 5 it tries 4, 0, 1, 2, then 3 itself.
            for (int step = 1; step <= count; ++step) {
                int i = (current + step) % count;
                if (first_letter(items[i]) == capital(ch)) {
                    current = i;
                    break;
                }
            }
        }
    }
    wclose();
    return result;
}

int wprintf(const char* format, ...) {
    auto put = [](const std::string& text) { return write_text(text.c_str(), false) == 0; };
    std::va_list ap;
    va_start(ap, format);
    int n = print_formatted(put, format, ap);
    va_end(ap);
    return n;
}

int wputs(const char* text) {
    return write_text(text, false);
}

int wputsw(const char* text) {
    return write_text(text, true);
}

int wgetc() {
    std::uint16_t key = 0;
    if (!bios_key(&key)) return 0;
    int ch = key & 0xFF;
    if (ch == 0xE0 && (key >> 8) != 0) ch = 0; // an extended key's prefix, no character
    if (ch >= 32 && ch <= 126 && !stack().empty()) {
        char echo[2] = {char(ch), 0};
        write_text(echo, false);
    }
    return ch;
}

int wgets(char* buf, std::size_t size) {
    // Nothing is written to `buf` on this path, not even the terminator.
    if (stack().empty() || size == 0) return -1;
    std::size_t len = 0;
    buf[0] = '\0';
    for (;;) {
        std::uint16_t key = 0;
        if (!bios_key(&key)) return -1;
        int ch = key & 0xFF;
        if (ch == kEnter) break;
        if (ch == kBackspace) {
            if (len > 0) {
                buf[--len] = '\0';
                // Step back, blank the cell, step back again: from column 5 the cursor ends at 4
                // with that cell empty.
                write_text("\b \b", false);
            }
            continue;
        }
        // Esc falls here too, so it does not cancel the input.
        if (ch < 32 || (ch == 0xE0 && (key >> 8) != 0)) continue; // keys without a character
        // One byte is kept for the terminator: a size of 10 takes 9 characters. The text is
        // terminated after each key, so it is a valid string even if the keyboard goes midway.
        if (len + 1 >= size) {
            bell();
            continue;
        }
        buf[len++] = char(ch);
        buf[len] = '\0';
        char echo[2] = {char(ch), 0};
        write_text(echo, false);
    }
    return 0;
}

int wclose() {
    if (stack().empty()) return -1;
    Window& w = stack().back();
    const std::uint8_t* from = w.saved.data();
    int width = (w.ecol - w.scol + 1) * 2;
    for (int row = w.srow; row <= w.erow; ++row, from += width)
        std::memcpy(cell(row, w.scol), from, std::size_t(width));
    // Counts when the last window closes; otherwise the window below puts the cursor at its own
    // position right after. The pop comes after the copy because `w` and `from` point into the top
    // entry.
    set_cursor(w.saved_cursor);
    stack().pop_back();
    if (!stack().empty()) show_cursor(stack().back());
    return 0;
}

bool keyboard_gone() {
    return !local_console().has_terminal();
}

int wcount() {
    return int(stack().size());
}

} // namespace pc
