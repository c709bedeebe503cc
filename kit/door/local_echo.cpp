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

#include <array>
#include <bit>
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
void place(int r, int c) {
    at.place(r, c);
}
int clamp(int v, int low, int high) {
    return v < low ? low : v > high ? high : v;
}
void move_to(int r, int c) {
    place(clamp(r, 1, kTextBottom), clamp(c, 1, kColumns));
}

void clear_text_area() {
    UISettle(at);
    UIFill(1, 1, kTextBottom, kColumns, ' ', 7);
    place(1, 1);
}

// Something (a program's own cursor move, a line feed below the text area) left the cursor
// on the status rows: scroll the text area and give the status line back its rows.
void keep_off_status_line() {
    if (row() <= kTextBottom) return;
    UISettle(at);
    UIMove(2, 1, kTextBottom, kColumns, 1, 1);
    UIFill(kTextBottom, 1, kTextBottom, kColumns, ' ', 7);
    UIFill(24, 1, 25, kColumns, ' ', 0x70);
    place(kTextBottom, 1);
    UICursorPut(at);
    TDStatusLine(); // puts the cursor back where it was
}

void ring_local_bell() {
    UISettle(at); // the console sees the screen and the cursor as the bell rings
    UICursorPut(at);
    pc::REGS r{};
    r.h.ah = 0x0E; // the BIOS teletype sounds BEL without writing a cell
    r.h.al = 7;
    pc::int86(0x10, &r, &r);
}

// A whole sequence, ESC to its final character: the buffer, or the text it lies in whole.
struct Sequence {
    const char* text;
    int length;
};

// Decimal digits from q.text[at] on into a 16-bit value (0 without digits); at moves past them.
unsigned read_number(const Sequence& q, int& at) {
    std::uint16_t n = 0;
    while (at < q.length && bindigit(static_cast<unsigned char>(q.text[at])))
        n = std::uint16_t(n * 10 + (q.text[at++] - '0'));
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
        UIFillAt(at, std::int16_t(r), std::int16_t(c), kColumns, ' ', 7);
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

void set_colours(const Sequence& q, int at) {
    for (;;) {
        int attr = SetTextAttribute(UIBack * 16 + UIFore, int(read_number(q, at)));
        UIBack = std::int16_t((attr >> 4) & 0x0F);
        UIFore = std::int16_t(attr & 0x0F);
        if (at >= q.length || q.text[at] != ';') return;
        ++at;
    }
}

void final_character(const Sequence& q, int ch) {
    int at = 2;
    int n = int(read_number(q, at));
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
        if (at < q.length && q.text[at] == ';') {
            ++at;
            if (at >= q.length || !bindigit(static_cast<unsigned char>(q.text[at]))) break;
            k = int(read_number(q, at));
        }
        move_to(n, k);
        break;
    }
    case 'J':
        if (n == 2) clear_text_area();
        break;
    case 'm':
        set_colours(q, 2);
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
    final_character(Sequence{buffer, state}, ch);
    state = 0;
}

// Characters that state 0 writes as they are: a run of them is one write.
constexpr auto kPlainGlyph = [] {
    std::array<bool, 256> t{};
    for (int ch = 0; ch < 256; ++ch)
        t[std::size_t(ch)] = !(ch == 7 || ch == 8 || ch == 9 || ch == 10 || ch == 12 || ch == 13 ||
                               ch == 27 || ch == 127);
    return t;
}();
bool plain_glyph(unsigned char ch) {
    return kPlainGlyph[ch];
}

// How many of the n characters from s on are plain glyphs. Text is mostly bytes from 32 up,
// so eight at a time are passed over while none of them is below 32 or DEL.
std::size_t glyph_run(const char* s, std::size_t n) {
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x;
        std::memcpy(&x, s + i, 8);
        std::uint64_t below_32 = (x - 0x20 * ones) & ~x & highs;
        std::uint64_t del = x ^ (0x7F * ones);
        std::uint64_t is_del = (del - ones) & ~del & highs;
        if (std::uint64_t hit = below_32 | is_del) {
            // The lowest byte marked is below 32 or DEL indeed (the marks above it may not
            // be): the bytes before it are glyphs.
            i += std::size_t(std::countr_zero(hit) / 8);
            break;
        }
    }
    while (i < n && plain_glyph(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}

// How many of the n characters from s on are parameter characters that the sequence being
// collected still has room for.
std::size_t parameter_run(const char* s, std::size_t n) {
    std::size_t room = std::size_t(kSequenceMost - state), i = 0;
    if (n > room) n = room;
    while (i < n && (s[i] == ';' || bindigit(static_cast<unsigned char>(s[i]))))
        ++i;
    return i;
}

// A sequence that lies whole in the text, from its ESC to its final character and short
// enough for the buffer, is carried out at once; the characters it took, or 0 when the text
// holds no such sequence and each character must go through the states.
std::size_t whole_sequence(const char* s, std::size_t n) {
    if (n < 3 || s[1] != '[') return 0;
    keep_off_status_line();
    const auto third = static_cast<unsigned char>(s[2]);
    if (!bindigit(third)) {
        without_parameters(third);
        return 3;
    }
    std::size_t end = 3;
    while (end < n && end < std::size_t(kSequenceMost) &&
           (s[end] == ';' || bindigit(static_cast<unsigned char>(s[end]))))
        ++end;
    if (end == n || end == std::size_t(kSequenceMost)) return 0;
    final_character(Sequence{s, int(end + 1)}, static_cast<unsigned char>(s[end]));
    return end + 1;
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
    at.held = n > 1;
    for (std::size_t i = 0; i < n;) {
        if (state == 0 && s[i] == 27) {
            std::size_t k = whole_sequence(s + i, n - i);
            if (k > 0) {
                i += k;
                continue;
            }
        }
        std::size_t run = state == 0   ? glyph_run(s + i, n - i)
                          : state >= 3 ? parameter_run(s + i, n - i)
                                       : 0;
        if (run > 0) {
            // Each character of the run would find the cursor in the text area once the first
            // has been seen to, so the status rows are looked after once.
            keep_off_status_line();
            if (state == 0) {
                UIPutsAt(at, s + i, run);
            } else {
                std::memcpy(buffer + state, s + i, run);
                state = std::int16_t(state + run);
            }
            i += run;
        } else {
            step(static_cast<unsigned char>(s[i++]));
        }
    }
    UISettle(at);
    UICursorPut(at);
}

void TDLocalPutch(int ch) {
    const char c = char(ch & 0xFF);
    TDLocalWrite(&c, 1);
}

void TDLocalPuts(const char* s) {
    TDLocalWrite(s, std::strlen(s));
}
