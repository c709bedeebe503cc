// The local ANSI interpreter. One word is both the state and the number of characters held
// for the sequence being read: 0 none, 1 after ESC, 2 after ESC [, 3 and above collecting
// parameters.
#include "kit/door/local_echo.h"

#include "kit/door/door_state.h"
#include "kit/door/ttasm.h"
#include "kit/door/ui/lowlevel.h"
#include "kit/door/ui/video.h"
#include "platform/dos.h"

std::int16_t crow = 1, ccol = 1;

namespace {

constexpr int kTextBottom = 23;
constexpr int kColumns = 80;
constexpr int kSequenceMost = 255; // characters held for one sequence

std::int16_t state = 0;
char buffer[kSequenceMost + 1]; // the sequence so far; one more byte keeps it terminated

int row() {
    return UICursorRow();
}
int column() {
    return UICursorColumn();
}
int clamp(int v, int low, int high) {
    return v < low ? low : v > high ? high : v;
}
void move_to(int r, int c) {
    UICursorMove(std::int16_t(clamp(r, 1, kTextBottom)), std::int16_t(clamp(c, 1, kColumns)));
}

void clear_text_area() {
    UIFill(1, 1, kTextBottom, kColumns, ' ', 7);
    UICursorMove(1, 1);
}

// Something (a program's own cursor move, a line feed below the text area) left the cursor
// on the status rows: scroll the text area and give the status line back its rows.
void keep_off_status_line() {
    if (row() <= kTextBottom) return;
    UIMove(2, 1, kTextBottom, kColumns, 1, 1);
    UIFill(kTextBottom, 1, kTextBottom, kColumns, ' ', 7);
    UIFill(24, 1, 25, kColumns, ' ', 0x70);
    UICursorMove(kTextBottom, 1);
    TDStatusLine();
}

void ring_local_bell() {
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
        UIPutc(8);
        break;
    case 9:
        do
            UIPutc(' ');
        while ((column() - 1) % 8 != 0);
        break;
    case 10:
        UIPutc(10);
        UIPutc(13);
        break;
    case 12:
        clear_text_area();
        break;
    case 13:
        UIPutc(13);
        break;
    default:
        UIPutc(ch);
    }
}

void after_escape(int ch) {
    if (ch == '[') {
        buffer[1] = char(ch);
        state = 2;
    } else if (ch == 27) {
        UIPutc(27); // the first ESC was not a sequence; the second may start one
    } else {
        UIPutc(27);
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
        UICursorMove(1, 1);
        break;
    case 'K':
        UIFill(std::int16_t(r), std::int16_t(c), std::int16_t(r), kColumns, ' ', 7);
        break;
    case 's':
        crow = std::int16_t(r);
        ccol = std::int16_t(c);
        break;
    case 'u':
        UICursorMove(crow, ccol);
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
        if (n == 6) UICursorMove(crow, ccol);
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

} // namespace

void TDLocalPutch(int ch) {
    ch &= 0xFF;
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

void TDLocalPuts(const char* s) {
    while (*s)
        TDLocalPutch(static_cast<unsigned char>(*s++));
}
