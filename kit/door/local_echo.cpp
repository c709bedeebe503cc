// The local ANSI interpreter. One word is both the state and the number of characters held
// for the sequence being read: 0 none, 1 after ESC, 2 after ESC [, 3 and above collecting
// parameters. A text is echoed with the cursor read from the BIOS once before it and put
// back once after it; runs of plain characters go to the screen a row's part at a time.
#include "kit/door/local_echo.h"

#include "kit/door/door_state.h"
#include "kit/door/ttasm.h"
#include "kit/door/ui/lowlevel.h"
#include "kit/door/ui/video.h"
#include "platform/dos.h"

#include <cstring>

std::int16_t crow = 1, ccol = 1;

namespace {

constexpr int kTextBottom = 23;
constexpr int kColumns = 80;
constexpr int kSequenceMost = 255; // characters held for one sequence

std::int16_t state = 0;
char buffer[kSequenceMost + 1]; // the sequence so far; one more byte keeps it terminated
UICURSOR at;                    // the cursor while a text is echoed

int row() {
    return at.row + 1;
}
int column() {
    return at.column + 1;
}
// As UICursorMove leaves the BIOS's cursor.
void place(int r, int c) {
    at.row = std::uint8_t(r - 1);
    at.column = std::uint8_t(c - 1);
}
int clamp(int v, int low, int high) {
    return v < low ? low : v > high ? high : v;
}
void move_to(int r, int c) {
    place(clamp(r, 1, kTextBottom), clamp(c, 1, kColumns));
}

void clear_text_area() {
    UIFill(1, 1, kTextBottom, kColumns, ' ', 7);
    place(1, 1);
}

// Something (a program's own cursor move, a line feed below the text area) left the cursor
// on the status rows: scroll the text area and give the status line back its rows.
void keep_off_status_line() {
    if (row() <= kTextBottom) return;
    UIMove(2, 1, kTextBottom, kColumns, 1, 1);
    UIFill(kTextBottom, 1, kTextBottom, kColumns, ' ', 7);
    UIFill(24, 1, 25, kColumns, ' ', 0x70);
    place(kTextBottom, 1);
    UICursorPut(at);
    TDStatusLine();
    at = UICursorGet();
}

void ring_local_bell() {
    UICursorPut(at); // the console sees the cursor where the bell rings
    pc::REGS r{};
    r.h.ah = 0x0E; // the BIOS teletype sounds BEL without writing a cell
    r.h.al = 7;
    pc::int86(0x10, &r, &r);
}

// Decimal digits from buffer[at] on into a 16-bit value (0 without digits); at moves past them.
unsigned read_number(int& at) {
    std::uint16_t n = 0;
    while (at < state && bindigit(static_cast<unsigned char>(buffer[at])))
        n = std::uint16_t(n * 10 + (buffer[at++] - '0'));
    return n;
}

void plain(int ch) {
    switch (ch) {
    case 27:
        buffer[0] = char(ch);
        state = 1;
        break;
    case 7:
        ring_local_bell();
        break;
    case 8:
    case 127:
        UIPutcAt(at, 8);
        break;
    case 9:
        do
            UIPutcAt(at, ' ');
        while ((column() - 1) % 8 != 0);
        break;
    case 10:
        UIPutcAt(at, 10);
        UIPutcAt(at, 13);
        break;
    case 12:
        clear_text_area();
        break;
    case 13:
        UIPutcAt(at, 13);
        break;
    default:
        UIPutcAt(at, ch);
    }
}

void after_escape(int ch) {
    if (ch == '[') {
        buffer[1] = char(ch);
        state = 2;
    } else if (ch == 27) {
        UIPutcAt(at, 27); // the first ESC was not a sequence; the second may start one
    } else {
        UIPutcAt(at, 27);
        state = 0;
        plain(ch);
    }
}

void without_parameters(int ch) {
    state = 0;
    int r = row(), c = column();
    switch (ch) {
    case 'A':
        move_to(r - 1, c);
        break;
    case 'B':
        move_to(r + 1, c);
        break;
    case 'C':
        move_to(r, c + 1);
        break;
    case 'D':
        move_to(r, c - 1);
        break;
    case 'H':
    case 'F':
        place(1, 1);
        break;
    case 'K':
        UIFill(std::int16_t(r), std::int16_t(c), std::int16_t(r), kColumns, ' ', 7);
        break;
    case 's':
        crow = std::int16_t(r);
        ccol = std::int16_t(c);
        break;
    case 'u':
        place(crow, ccol);
        break;
    default:
        if (bindigit(ch)) {
            buffer[2] = char(ch);
            state = 3;
        }
    }
}

void set_colours(int at) {
    for (;;) {
        int attr = SetTextAttribute(UIBack * 16 + UIFore, int(read_number(at)));
        UIBack = std::int16_t((attr >> 4) & 0x0F);
        UIFore = std::int16_t(attr & 0x0F);
        if (at >= state || buffer[at] != ';') return;
        ++at;
    }
}

void final_character(int ch) {
    int at = 2;
    int n = int(read_number(at));
    int r = row(), c = column();
    switch (ch) {
    case 'A':
        move_to(r - n, c);
        break;
    case 'B':
        move_to(r + n, c);
        break;
    case 'C':
        move_to(r, c + n);
        break;
    case 'D':
        move_to(r, c - n);
        break;
    case 'H':
    case 'F': {
        int k = 1;
        if (at < state && buffer[at] == ';') {
            ++at;
            if (at >= state || !bindigit(static_cast<unsigned char>(buffer[at]))) break;
            k = int(read_number(at));
        }
        move_to(n, k);
        break;
    }
    case 'J':
        if (n == 2) clear_text_area();
        break;
    case 'm':
        set_colours(2);
        break;
    case 'n':
        if (n == 6) place(crow, ccol);
        break;
    default:
        break;
    }
}

void parameter(int ch) {
    if (state >= kSequenceMost) { // no room: the sequence and this character are dropped
        state = 0;
        return;
    }
    buffer[state++] = char(ch);
    if (ch == ';' || bindigit(ch)) return;
    buffer[state] = '\0';
    final_character(ch);
    state = 0;
}

// Characters that state 0 writes as they are: a run of them is one write.
constexpr bool plain_glyph(unsigned char ch) {
    return !(ch == 7 || ch == 8 || ch == 9 || ch == 10 || ch == 12 || ch == 13 || ch == 27 ||
             ch == 127);
}

void step(int ch) {
    keep_off_status_line();
    switch (state) {
    case 0:
        plain(ch);
        break;
    case 1:
        after_escape(ch);
        break;
    case 2:
        without_parameters(ch);
        break;
    default:
        parameter(ch);
    }
}

} // namespace

void TDLocalWrite(const char* s, std::size_t n) {
    if (n == 0) return;
    at = UICursorGet();
    for (std::size_t i = 0; i < n;) {
        if (state == 0 && plain_glyph(static_cast<unsigned char>(s[i]))) {
            std::size_t j = i + 1;
            while (j < n && plain_glyph(static_cast<unsigned char>(s[j])))
                ++j;
            // Each character of the run would find the cursor in the text area once the first
            // has been written, so the status rows are looked after once.
            keep_off_status_line();
            UIPutsAt(at, s + i, j - i);
            i = j;
        } else {
            step(static_cast<unsigned char>(s[i++]));
        }
    }
    UICursorPut(at);
}

void TDLocalPutch(int ch) {
    const char c = char(ch & 0xFF);
    TDLocalWrite(&c, 1);
}

void TDLocalPuts(const char* s) {
    TDLocalWrite(s, std::strlen(s));
}
