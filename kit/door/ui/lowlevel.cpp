// LOWLEVEL group: cursor, teletype output in the text area, boxes, saved windows.
#include "kit/door/ui/lowlevel.h"

#include "kit/door/ui/video.h"
#include "platform/console.h"
#include "platform/dos.h"

#include <cstdlib>
#include <cstring>

// The pair holds -1, -1 until a shape is known; UICursorSet fills it too, after which
// capture_cursor_shape leaves it alone.
std::int16_t UICursorStart = -1;
std::int16_t UICursorEnd = -1;

namespace {

constexpr int kTextBottom = 23; // rows 24 and 25 belong to the status line
// Bit 5 of the start scan line hides the cursor, so UIIsCursorOn takes a start below this value as
// visible.
constexpr std::uint8_t kHiddenStart = 0x20;

struct BoxChars {
    std::uint8_t top_left, horizontal, top_right, vertical, bottom_left, bottom_right;
};
// Code page 437 line-drawing characters, in the field order of BoxChars.
constexpr BoxChars kSingle{218, 196, 191, 179, 192, 217};
constexpr BoxChars kDouble{201, 205, 187, 186, 200, 188};

// One BIOS call yields both the position (DH row, DL column, counted from 0) and the shape (CH
// start, CL end).
pc::REGS cursor_state() {
    pc::REGS r{};
    r.h.ah = 0x03;
    r.h.bh = 0;
    pc::int86(0x10, &r, &r);
    return r;
}

void set_cursor_type(std::uint8_t start, std::uint8_t end) {
    pc::REGS r{};
    r.h.ah = 0x01;
    r.h.ch = start;
    r.h.cl = end;
    pc::int86(0x10, &r, &r);
}

// Has to run before the cursor is first hidden: afterwards the BIOS would report the hidden shape,
// and UICursorOn would have nothing visible to put back.
void capture_cursor_shape() {
    if (UICursorStart != -1 || UICursorEnd != -1) return;
    pc::REGS r = cursor_state();
    UICursorStart = r.h.ch;
    UICursorEnd = r.h.cl;
}

// Cells lie in one segment, as the rows' turning needs.
bool in_segment() {
    return UIDisplayOff <= 0xFFFF - 25 * 160;
}

bool can_turn() {
    return UIDirect && in_segment();
}

// Where row `row` of the text area lies while the rows are turned.
int text_row(const UICURSOR& at, int row) {
    return at.turned ? (row - 1 + at.turned) % kTextBottom + 1 : row;
}

void line_feed(UICURSOR& at, int row, int column) {
    // Only the text area scrolls; below it (the status rows) the cursor simply goes down,
    // off the screen from row 25, where the BIOS keeps it as it is told.
    if (row == kTextBottom && at.held && can_turn()) {
        // The top row leaves, its place is the new bottom row.
        at.turned = std::uint8_t((at.turned + 1) % kTextBottom);
        auto bottom = std::int16_t(text_row(at, kTextBottom));
        UIFill(bottom, 1, bottom, 80, ' ', 7);
    } else if (row == kTextBottom) {
        UIMove(2, 1, kTextBottom, 80, 1, 1);
        UIFill(kTextBottom, 1, kTextBottom, 80, ' ', 7);
    } else {
        ++row;
    }
    at.place(row, column);
}

[[noreturn]] void out_of_memory() {
    pc::printf("Not enough memory to open window\n");
    std::exit(1);
}

} // namespace

void UICursorOff() {
    capture_cursor_shape();
    set_cursor_type(kHiddenStart, 0);
}

void UICursorOn() {
    capture_cursor_shape();
    set_cursor_type(std::uint8_t(UICursorStart), std::uint8_t(UICursorEnd));
}

void UICursorSet(std::int16_t start, std::int16_t end) {
    UICursorStart = start;
    UICursorEnd = end;
    set_cursor_type(std::uint8_t(start), std::uint8_t(end));
}

void UICursorMove(std::int16_t row, std::int16_t column) {
    pc::REGS r{};
    r.h.ah = 0x02;
    r.h.bh = 0;
    r.h.dh = std::uint8_t(row - 1);
    r.h.dl = std::uint8_t(column - 1);
    pc::int86(0x10, &r, &r);
}

int UICursorRow() {
    return cursor_state().h.dh + 1;
}

int UICursorColumn() {
    return cursor_state().h.dl + 1;
}

int UIIsCursorOn() {
    return cursor_state().h.ch < kHiddenStart ? 1 : 0;
}

// The column is the middle of the text: five characters centred on 40 start at 38 and end at 42.
void UICenter(std::int16_t row, std::int16_t column, const char* text) {
    UIOutStr(row, std::int16_t(column - int(std::strlen(text)) / 2), text);
}

int UIPutc(int ch) {
    UICURSOR at = UICursorGet();
    UIPutcAt(at, ch);
    UISettle(at);
    UICursorPut(at);
    return ch;
}

void UISettle(UICURSOR& at) {
    if (at.turned == 0) return;
    // Rows 1 to turned hold the area's last rows: the rows below them go up, they go down.
    const int low = at.turned, high = kTextBottom - low;
    std::uint8_t rows[kTextBottom * 160];
    UISave(1, 1, std::int16_t(low), 80, rows);
    UIMove(std::int16_t(low + 1), 1, kTextBottom, 80, 1, 1);
    UIRestore(std::int16_t(high + 1), 1, kTextBottom, 80, rows);
    at.turned = 0;
}

void UIFillAt(UICURSOR& at, std::int16_t row, std::int16_t left, std::int16_t right,
              std::int16_t ch, std::int16_t attr) {
    if (row < 1 || row > kTextBottom) UISettle(at);
    auto r = std::int16_t(text_row(at, row));
    UIFill(r, left, r, right, ch, attr);
}

UICURSOR UICursorGet() {
    pc::REGS r = cursor_state();
    return UICURSOR{r.h.dh, r.h.dl};
}

void UICursorPut(UICURSOR at) {
    UICursorMove(std::int16_t(at.row + 1), std::int16_t(at.column + 1));
}

void UIPutcAt(UICURSOR& at, int ch) {
    int row = at.row + 1, column = at.column + 1;
    switch (ch) {
    case 8:
        if (column > 1)
            at.place(row, column - 1);
        else if (row > 1)
            at.place(row - 1, 80);
        break;
    case 10:
        line_feed(at, row, column);
        break;
    case 13:
        at.place(row, 1);
        break;
    default:
        // A cell past column 80 is a cell of the next row (or rows), wherever that lies.
        if (row > kTextBottom || column > 80) UISettle(at);
        UIFillOne(std::int16_t(text_row(at, row)), std::int16_t(column), std::int16_t(ch),
                  std::int16_t((UIBack * 16 + UIFore) & 0xFF));
        if (column == 80)
            line_feed(at, row, 1);
        else
            at.place(row, column + 1);
    }
}

void UIPutsAt(UICURSOR& at, const char* s, std::size_t n) {
    const auto attr = std::int16_t((UIBack * 16 + UIFore) & 0xFF);
    // The cells' offsets must not pass the end of the segment, where UIFillOne's would wrap.
    const bool whole = in_segment();
    while (n > 0) {
        // A run of cells on one row of the text area, ending at the row's end at most.
        std::size_t k = 0;
        if (whole && at.row < kTextBottom && at.column < 80) {
            std::size_t room = std::size_t(80 - at.column);
            k = n < room ? n : room;
        }
        if (k == 0) {
            UIPutcAt(at, static_cast<unsigned char>(*s));
            ++s;
            --n;
            continue;
        }
        int row = at.row + 1, column = at.column + 1;
        UIPutCells(std::int16_t(text_row(at, row)), std::int16_t(column), s, int(k), attr);
        s += k;
        n -= k;
        if (column + int(k) > 80)
            line_feed(at, row, 1);
        else
            at.place(row, column + int(k));
    }
}

void UIDrawBox(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
               std::int16_t single, std::int16_t attr) {
    const BoxChars& b = single ? kSingle : kDouble;
    UIFillOne(top, left, b.top_left, attr);
    for (int c = left + 1; c < right; ++c)
        UIFillOne(top, std::int16_t(c), b.horizontal, attr);
    UIFillOne(top, right, b.top_right, attr);
    for (int row = top + 1; row < bottom; ++row)
        UIFillOne(std::int16_t(row), left, b.vertical, attr);
    for (int row = top + 1; row < bottom; ++row)
        UIFillOne(std::int16_t(row), right, b.vertical, attr);
    UIFillOne(bottom, left, b.bottom_left, attr);
    for (int c = left + 1; c < right; ++c)
        UIFillOne(bottom, std::int16_t(c), b.horizontal, attr);
    UIFillOne(bottom, right, b.bottom_right, attr);
}

// Modes 0 and 2 are the text modes without colour burst and 7 is monochrome; any other mode counts
// as colour.
int UIIsColor() {
    pc::REGS r{};
    r.h.ah = 0x0F;
    pc::int86(0x10, &r, &r);
    return (r.h.al == 0 || r.h.al == 2 || r.h.al == 7) ? 0 : 1;
}

void UIWinDraw(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
               std::int16_t attr, std::int16_t style) {
    UIFill(top, left, bottom, right, ' ', attr);
    // The low two bits choose the frame: 0 double, 1 or 3 single, 2 none.
    if ((style & 3) != 2) UIDrawBox(top, left, bottom, right, std::int16_t(style & 3), attr);
}

// Never returns null, since a failed allocation ends the process. With attribute 0 the area is
// saved but left as it looks.
UIWINDOW* UIWinOpen(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                    std::int16_t attr, std::int16_t style) {
    auto* w = static_cast<UIWINDOW*>(std::malloc(sizeof(UIWINDOW)));
    if (!w) out_of_memory();
    w->Top = top;
    w->Left = left;
    w->Bottom = bottom;
    w->Right = right;
    w->Attribute = attr;
    w->Style = attr ? style : 0;
    // Two bytes a cell: rows 5 to 14 by columns 21 to 60 take 10 * 40 * 2 = 800 bytes.
    std::size_t size = std::size_t(bottom - top + 1) * std::size_t(right - left + 1) * 2;
    w->Buffer = static_cast<std::uint8_t*>(std::malloc(size));
    if (!w->Buffer) out_of_memory();
    // The covered cells must be saved before UIWinDraw overwrites them.
    UISave(top, left, bottom, right, w->Buffer);
    if (attr) UIWinDraw(top, left, bottom, right, attr, w->Style);
    w->CursorRow = std::int16_t(UICursorRow());
    w->CursorColumn = std::int16_t(UICursorColumn());
    w->CursorOn = std::int16_t(UIIsCursorOn());
    if (w->CursorOn) UICursorOff();
    UICursorMove(top, left);
    return w;
}

// Overlapping windows have to be closed in reverse order of opening, because each restores the
// cells as they were when it opened. The null result lets the caller clear its pointer in the same
// statement.
UIWINDOW* UIWinClose(UIWINDOW* w) {
    if (!w) return nullptr;
    UIRestore(w->Top, w->Left, w->Bottom, w->Right, w->Buffer);
    UICursorMove(w->CursorRow, w->CursorColumn);
    if (w->CursorOn) UICursorOn();
    std::free(w->Buffer);
    std::free(w);
    return nullptr;
}
