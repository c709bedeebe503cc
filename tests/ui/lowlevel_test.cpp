/*
 * Exercises the door kit's low-level screen routines: teletype output, boxes, windows, cursor
 * control and colour detection. Each test drives the kit on a freshly booted test machine, then
 * looks past it at the result, reading video memory cells or the BIOS data area. Rows and columns
 * count from 1, as the kit's own calls do. The kit's cursor shape lives in globals that outlast a
 * boot, so the fixture resets them before anything is drawn.
 */
#include "kit/door/ui/lowlevel.h"

#include "kit/door/ui/video.h"
#include "platform/dos.h"
#include "tests/support/test_machine.h"
#include "tests/support/screen_cells.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kel::test::boot_test_machine;
using kel::test::screen_cell;
using kel::test::screen_row;

// Copies the whole text page: 80 columns by 25 rows at two bytes a cell, character then attribute,
// makes 4000. Comparing two copies therefore catches a change of colour as well as of text, but
// not a cursor move.
std::vector<std::uint8_t> snapshot() {
    auto* p = screen_cell(1, 1);
    return std::vector<std::uint8_t>(p, p + 4000);
}

// Cursor shape as the BIOS keeps it.
int bios_cursor_start() {
    // The cursor shape word sits at 0040:0060 with the end line in its low byte and the start line
    // in the next one. The mask keeps the result within 0 to 255 even if the byte is read as
    // signed.
    return pc::peekb(0x40, 0x61) & 0xFF;
}
int bios_cursor_end() {
    return pc::peekb(0x40, 0x60) & 0xFF;
}

// The boot must come first, since the calls after it draw on that machine. Nothing in this setup
// may capture the cursor shape: one test expects both globals still at -1 when its body starts.
class LowLevel : public ::testing::Test {
  protected:
    void SetUp() override {
        boot_test_machine();
        UICursorStart = UICursorEnd = -1; // not captured yet, as at program start
        UIInitialize();
        UIFill(1, 1, 25, 80, ' ', 7);
        for (int r = 1; r <= 25; ++r) // each row names itself, to see where rows went
            UIOutStr(std::int16_t(r), 1, ("row" + std::to_string(r)).c_str());
    }
};

// One character sent from a known cursor position. The name becomes part of the test's name, so it
// must be unique and hold only letters, digits or underscores.
struct PutcCase {
    const char* name;
    int row, column; // cursor before
    int ch;
    int row_after, column_after;
};

class Putc : public LowLevel, public ::testing::WithParamInterface<PutcCase> {};

TEST_P(Putc, MovesTheCursorAsATeletype) {
    const PutcCase& p = GetParam();
    UICursorMove(std::int16_t(p.row), std::int16_t(p.column));
    // Taken after the cursor move and before the output, so that any difference comes from the
    // character alone. A line feed on row 23 is left out of the comparison below because it
    // scrolls.
    std::vector<std::uint8_t> before = snapshot();
    EXPECT_EQ(UIPutc(p.ch), p.ch);
    EXPECT_EQ(UICursorRow(), p.row_after);
    EXPECT_EQ(UICursorColumn(), p.column_after);
    if (p.ch == 8 || p.ch == 13 || (p.ch == 10 && p.row != 23)) {
        EXPECT_EQ(snapshot(), before) << "nothing is erased or written";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Putc,
                         ::testing::Values(PutcCase{"BackspaceMovesLeft", 5, 10, 8, 5, 9},
                                           PutcCase{"BackspaceAtColumnOneGoesUp", 5, 1, 8, 4, 80},
                                           PutcCase{"BackspaceAtHomeDoesNothing", 1, 1, 8, 1, 1},
                                           PutcCase{"LineFeedKeepsColumn", 5, 10, 10, 6, 10},
                                           PutcCase{"LineFeedOnRow23Stays", 23, 10, 10, 23, 10},
                                           // The status rows are outside the scrolling area:
                                           // a line feed there moves down like anywhere else.
                                           PutcCase{"LineFeedOnRow24", 24, 10, 10, 25, 10},
                                           PutcCase{"LineFeedOnRow25", 25, 10, 10, 26, 10},
                                           PutcCase{"CarriageReturn", 7, 44, 13, 7, 1},
                                           PutcCase{"Character", 7, 44, 'A', 7, 45},
                                           PutcCase{"BellIsAGlyph", 7, 44, 7, 7, 45},
                                           PutcCase{"ColumnEightyWraps", 7, 80, 'A', 8, 1},
                                           PutcCase{"ColumnEightyOnRow23WrapsAndScrolls", 23, 80,
                                                    'A', 23, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LowLevel, PutcWritesInTheCurrentColours) {
    UIFore = 14;
    UIBack = 9; // blinking blue background
    UICursorMove(3, 3);
    UIPutc(7);
    EXPECT_EQ(screen_cell(3, 3)[0], 7);
    // The background fills the high four bits and the foreground the low four: 9 and 14 give 0x9E.
    // Bit 7, set by any background from 8 up, is the blink bit.
    EXPECT_EQ(screen_cell(3, 3)[1], 0x9E);
}

TEST_F(LowLevel, LineFeedOnRow23ScrollsRowsOneTo23Only) {
    std::string status24 = screen_row(24), status25 = screen_row(25);
    // A distinct fill and colour on the bottom text row shows that a scroll carries attributes
    // along with characters. The row it frees comes back as blanks in attribute 7.
    UIFill(23, 1, 23, 80, 'z', 0x1F);
    UICursorMove(23, 5);
    UIPutc(10);
    EXPECT_EQ(screen_row(1, 1, 4), "row2");
    EXPECT_EQ(screen_row(22), std::string(80, 'z'));
    EXPECT_EQ(screen_cell(22, 1)[1], 0x1F);
    EXPECT_EQ(screen_row(23), std::string(80, ' '));
    EXPECT_EQ(screen_cell(23, 80)[1], 7);
    EXPECT_EQ(screen_row(24), status24);
    EXPECT_EQ(screen_row(25), status25);
}

TEST_F(LowLevel, CharacterInColumnEightyOfRow23ScrollsTheTextArea) {
    UICursorMove(23, 80);
    UIPutc('Q');
    EXPECT_EQ(screen_cell(22, 80)[0], 'Q'); // written, then scrolled up with its row
    EXPECT_EQ(screen_row(1, 1, 4), "row2");
    EXPECT_EQ(screen_row(24, 1, 5), "row24");
}

// Line-drawing characters of the PC character set, held as unsigned bytes to match video memory.
// The top and bottom edges share h, and both sides share v.
struct BoxCase {
    int single;
    std::uint8_t tl, h, tr, v, bl, br;
};

TEST_F(LowLevel, BoxesUseSingleOrDoubleLineCharacters) {
    const BoxCase cases[] = {{1, 218, 196, 191, 179, 192, 217}, {0, 201, 205, 187, 186, 200, 188}};
    for (const BoxCase& b : cases) {
        // Dots rather than blanks, so that a cell the box leaves alone can be told from one it
        // clears.
        UIFill(1, 1, 25, 80, '.', 7);
        UIDrawBox(2, 3, 6, 10, std::int16_t(b.single), 0x1B);
        EXPECT_EQ(screen_cell(2, 3)[0], b.tl);
        EXPECT_EQ(screen_cell(2, 10)[0], b.tr);
        EXPECT_EQ(screen_cell(6, 3)[0], b.bl);
        EXPECT_EQ(screen_cell(6, 10)[0], b.br);
        for (int c = 4; c <= 9; ++c) {
            EXPECT_EQ(screen_cell(2, c)[0], b.h);
            EXPECT_EQ(screen_cell(6, c)[0], b.h);
        }
        for (int r = 3; r <= 5; ++r) {
            EXPECT_EQ(screen_cell(r, 3)[0], b.v);
            EXPECT_EQ(screen_cell(r, 10)[0], b.v);
            EXPECT_EQ(screen_row(r, 4, 9), "......") << "the inside is left alone";
            EXPECT_EQ(screen_cell(r, 3)[1], 0x1B);
        }
        EXPECT_EQ(screen_cell(1, 3)[0], '.');
        EXPECT_EQ(screen_cell(7, 10)[0], '.');
        EXPECT_EQ(screen_cell(4, 11)[0], '.');
    }
}

TEST_F(LowLevel, WinDrawFillsThenFramesByStyle) {
    struct Case {
        int style;
        std::uint8_t corner; // top-left cell afterwards
    };
    // These cases fit a reading by bits: bit 0 gives a single line; without it, bit 1 gives no
    // frame; with neither, the line is double. So 3 is single like 1, 4 is double like 0, and 6 is
    // bare like 2.
    const Case cases[] = {{0, 201}, {1, 218}, {2, ' '}, {3, 218}, {4, 201}, {6, ' '}};
    for (const Case& c : cases) {
        UIFill(1, 1, 25, 80, '.', 7);
        UIWinDraw(5, 5, 9, 20, 0x30, std::int16_t(c.style));
        EXPECT_EQ(screen_cell(5, 5)[0], c.corner) << "style " << c.style;
        EXPECT_EQ(screen_cell(7, 10)[0], ' ') << "style " << c.style;
        EXPECT_EQ(screen_cell(5, 5)[1], 0x30);
        EXPECT_EQ(screen_cell(9, 20)[1], 0x30);
        EXPECT_EQ(screen_cell(10, 20)[0], '.');
    }
}

TEST_F(LowLevel, WindowWithoutPaintSavesMovesTheCursorAndCloseRestores) {
    UICursorMove(12, 40);
    UICursorOn();
    std::vector<std::uint8_t> before = snapshot();
    UIWINDOW* w = UIWinOpen(3, 5, 8, 30, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(snapshot(), before) << "attribute 0 paints nothing";
    EXPECT_EQ(w->Attribute, 0);
    EXPECT_EQ(UICursorRow(), 3);
    EXPECT_EQ(UICursorColumn(), 5);
    EXPECT_EQ(UIIsCursorOn(), 0);
    // Eleven characters from column 5 end at column 15, inside the window, so closing it has
    // something to undo.
    UIOutStr(3, 5, "window text");
    EXPECT_EQ(UIWinClose(w), nullptr);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(UICursorRow(), 12);
    EXPECT_EQ(UICursorColumn(), 40);
    EXPECT_EQ(UIIsCursorOn(), 1);
}

TEST_F(LowLevel, PaintedWindowsNestAndCloseInReverseOrder) {
    UICursorMove(2, 2);
    UICursorOff();
    std::vector<std::uint8_t> before = snapshot();
    UIWINDOW* outer = UIWinOpen(2, 2, 12, 50, 0x1F, 1);
    EXPECT_EQ(screen_cell(2, 2)[0], 218);
    EXPECT_EQ(screen_cell(5, 5)[1], 0x1F);
    EXPECT_EQ(outer->Style, 1);
    std::vector<std::uint8_t> with_outer = snapshot();
    // Overlaps the outer window on rows 6 to 12, columns 20 to 50, and reaches beyond it. What it
    // saves includes part of the outer window, so it has to close first; in the other order its
    // restore would put those pieces back on the screen.
    UIWINDOW* inner = UIWinOpen(6, 20, 15, 70, 0x4E, 0);
    EXPECT_EQ(screen_cell(6, 20)[0], 201);
    EXPECT_EQ(screen_cell(15, 70)[0], 188);
    inner = UIWinClose(inner);
    EXPECT_EQ(inner, nullptr);
    EXPECT_EQ(snapshot(), with_outer);
    UIWinClose(outer);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(UIIsCursorOn(), 0) << "a cursor hidden before stays hidden";
    EXPECT_EQ(UIWinClose(nullptr), nullptr);
}

TEST_F(LowLevel, CursorShapeIsCapturedOnceFromTheBios) {
    EXPECT_EQ(UICursorStart, -1);
    EXPECT_EQ(UICursorEnd, -1);
    pc::REGS r{};
    r.h.ah = 0x01;
    // CH holds the start line and CL the end line, so this asks for 11 to 12.
    r.x.cx = 0x0B0C; // the shape the BIOS has when the kit first looks
    pc::int86(0x10, &r, &r);
    UICursorOff();
    EXPECT_EQ(UICursorStart, 0x0B);
    EXPECT_EQ(UICursorEnd, 0x0C);
    // Bit 5 of the start line hides the cursor, which is how the off state shows in the BIOS data.
    EXPECT_EQ(bios_cursor_start(), 0x20);
    EXPECT_EQ(bios_cursor_end(), 0);
    EXPECT_EQ(UIIsCursorOn(), 0);
    UICursorOn();
    EXPECT_EQ(bios_cursor_start(), 0x0B);
    EXPECT_EQ(bios_cursor_end(), 0x0C);
    EXPECT_EQ(UIIsCursorOn(), 1);
    r.h.ah = 0x01;
    r.x.cx = 0x0607; // changed behind the kit's back: not captured again
    pc::int86(0x10, &r, &r);
    UICursorOff();
    UICursorOn();
    EXPECT_EQ(bios_cursor_start(), 0x0B);
    // Setting a shape takes effect at once and also replaces the captured one, so the next off and
    // on brings back 2 to 9 instead of 11 to 12.
    UICursorSet(2, 9);
    EXPECT_EQ(UICursorStart, 2);
    EXPECT_EQ(bios_cursor_start(), 2);
    UICursorOff();
    UICursorOn();
    EXPECT_EQ(bios_cursor_start(), 2);
    EXPECT_EQ(bios_cursor_end(), 9);
}

TEST_F(LowLevel, CursorPositionIsThatOfPageZero) {
    UICursorMove(25, 80);
    EXPECT_EQ(UICursorRow(), 25);
    EXPECT_EQ(UICursorColumn(), 80);
    // The BIOS keeps the row in the high byte and the column in the low byte, both from 0: 24 is
    // 0x18 and 79 is 0x4F.
    EXPECT_EQ(pc::peek(0x40, 0x50), 0x184F); // row 24, column 79 from 0
}

// With an odd length the middle character lands on the given column, here the c on 40. With an
// even length it is the first character of the second half, here the y on 10.
TEST_F(LowLevel, CenterShiftsByHalfTheLengthTruncated) {
    UIFill(1, 1, 1, 80, ' ', 7);
    UICenter(1, 40, "abcde"); // 40 - 2
    EXPECT_EQ(screen_row(1, 38, 42), "abcde");
    UICenter(1, 10, "wxyz"); // 10 - 2
    EXPECT_EQ(screen_row(1, 8, 11), "wxyz");
}

TEST_F(LowLevel, IsColorDependsOnTheVideoMode) {
    struct Case {
        int mode, color;
    };
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 0}, Case{3, 1}, Case{7, 0}}) {
        pc::REGS r{};
        // Function 0 of int 10h sets the video mode from AL. The small mode numbers leave AH at 0,
        // which selects that function.
        r.x.ax = std::uint16_t(c.mode);
        pc::int86(0x10, &r, &r);
        EXPECT_EQ(UIIsColor(), c.color) << "mode " << c.mode;
    }
}

} // namespace
