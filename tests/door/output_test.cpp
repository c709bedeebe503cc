/*
 * Checks that door output has two effects at once: bytes sent to a remote caller, and the matching
 * change on the local PC screen. What TDPuts, TDPutch and TDPrintf are given is looked for in the
 * line's sent list, in video memory, in the cursor position and in the colours UIFore and UIBack.
 * A table of cases drives the escape sequence interpreter, and single tests cover colours,
 * clearing, positioning, bells, scrolling and a lost carrier. The Output fixture paints a known
 * screen first, because the checks rely on its dots, row names and status marks.
 */
#include "kit/door/output.h"

#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/local_echo.h"
#include "kit/door/ui/lowlevel.h"
#include "kit/door/ui/video.h"
#include "platform/dos.h"
#include "tests/support/serial_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kel::test::bytes_of;
using kel::test::SerialRig;

constexpr std::uint8_t kDoorText = 0x17; // what the screen holds before each case
// Differs from kDoorText and from the 0x07 of fresh output, so a stray write to rows 24 and 25
// shows up in a comparison.
constexpr std::uint8_t kStatus = 0x70;

// Rows and columns count from 1, with 160 bytes to a row and two to a cell: row 5, column 10 lies
// at 4 * 160 + 9 * 2 = 658. Byte 0 is the character and byte 1 its attribute.
std::uint8_t* cell(int row, int column) {
    return static_cast<std::uint8_t*>(
        pc::MK_FP(UIDisplaySeg, std::uint16_t((row - 1) * 160 + (column - 1) * 2)));
}

std::string text_at(int row, int column, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += char(cell(row, column + int(i))[0]);
    return s;
}

// Copies whole rows, attributes included, so comparing two copies also reveals a change of colour
// alone.
std::vector<std::uint8_t> rows(int top, int bottom) {
    auto* p = cell(top, 1);
    return std::vector<std::uint8_t>(p, p + (bottom - top + 1) * 160);
}

// What the line should carry for a text: each line feed gains a return after it, so "Hi\n" becomes
// H, i, 10, 13. Other bytes pass unchanged, escape sequences included.
std::vector<std::uint8_t> sent_for(const std::string& written) {
    std::vector<std::uint8_t> v;
    for (char c : written) {
        v.push_back(std::uint8_t(c));
        if (c == '\n') v.push_back(13);
    }
    return v;
}

// A remote caller on COM1 behind the FOSSIL driver; the local screen holds '.' cells on the
// text area, row names at column 1, and a status line marked on rows 24 and 25.
class Output : public ::testing::Test {
  protected:
    SerialRig rig{true};
    int bells = 0;

    void SetUp() override {
        UIInitialize();
        TDCommOpen(1);
        // Ends whatever sequence an earlier test in this process left open.
        TDLocalPutch('Z');
        pc::machine().hook_interrupt(0x10, [this](pc::REGS& r, pc::SREGS&) {
            // AH 0Eh is the BIOS teletype call and AL 7 the bell character; other video calls are
            // not counted.
            if (r.h.ah == 0x0E && r.h.al == 7) ++bells;
            return false;
        });
        TDAnsiColor = 1;
        statusline = 1;
        std::strcpy(TDUserName, "JOHN SMITH");
        UIFill(1, 1, 23, 80, '.', kDoorText);
        for (int r = 1; r <= 23; ++r) {
            std::string name = "r" + std::to_string(r);
            UIOutStr(std::int16_t(r), 1, name.c_str());
        }
        UIFill(24, 1, 25, 80, '#', kStatus);
        UIFore = 7;
        UIBack = 0;
        crow = ccol = 1;
        UICursorMove(5, 10);
    }
    void expect_cursor(int row, int column) {
        EXPECT_EQ(UICursorRow(), row);
        EXPECT_EQ(UICursorColumn(), column);
    }
};

// One input, the cursor before it and the state expected after it. Without cells the whole text
// area must stay as painted; with them only the named strip is compared.
struct EchoCase {
    const char* name;
    int row, column; // cursor before
    std::string input;
    int row_after, column_after;
    const char* cells = nullptr; // expected text at cells_row, cells_column; none: no cell changes
    int cells_row = 0, cells_column = 0;
    // -1 leaves the attribute unchecked. ClearToEndOfLineInGrey needs that, since its strip starts
    // one column before the cleared part and so holds two different attributes.
    int cells_attr = -1; // and the attribute of those cells
    // Colours expected afterwards; 7 and 0 are what SetUp leaves. In BlinkOnRed the background is
    // 12, red 4 plus 8 for blink, and 12 * 16 + 7 gives the attribute 0xC7. Bright does the same
    // to the foreground: 6 + 8 = 14.
    int fore = 7, back = 0;
};

// Fills a sequence up to the interpreter's limit of 255 characters. ESC, '[' and 252 digits make
// 254, so a final 'A' is the 255th and still works, and its huge count has to stop at row 1. With
// 253 digits the final is the 256th and the sequence is dropped.
std::string digits(int n) {
    return std::string(std::size_t(n), '1');
}

// Every state of the interpreter with each character it knows, at the edges of the text area.
const EchoCase kEchoCases[] = {
    // No sequence.
    {"Text", 5, 10, "Hi", 5, 12, "Hi", 5, 10, 0x07},
    {"ControlCharacterIsAGlyph", 5, 10, "\x01\x1a", 5, 12, "\x01\x1a", 5, 10, 0x07},
    {"BellWritesNothing", 5, 10, "\a", 5, 10},
    {"BackspaceErasesNothing", 5, 10, "\b", 5, 9},
    {"DeleteIsABackspace", 5, 10, "\x7f", 5, 9},
    {"TabFromColumnOne", 5, 1, "\t", 5, 9, "        ", 5, 1, 0x07},
    {"TabFromColumnEight", 5, 8, "\t", 5, 9, " ", 5, 8, 0x07},
    {"TabFromColumnNine", 5, 9, "\t", 5, 17, "        ", 5, 9, 0x07},
    {"TabFromColumn73EndsOnTheNextRow", 5, 73, "\t", 6, 1, "        ", 5, 73, 0x07},
    {"LineFeedReturnsToColumnOne", 5, 10, "\n", 6, 1},
    {"LineFeedOnRow23Scrolls", 23, 10, "\n", 23, 1, "r23", 22, 1, kDoorText},
    {"FormFeedClearsTheTextArea", 5, 10, "\f", 1, 1, "   ", 23, 1, 0x07},
    {"CarriageReturn", 5, 10, "\r", 5, 1},
    // After ESC.
    {"EscapeAndOtherCharacterAreShown", 5, 10, "\x1bx", 5, 12, "\x1bx", 5, 10, 0x07},
    {"EscapeTwiceShowsTheFirst", 5, 10, "\x1b\x1b[A", 4, 11, "\x1b", 5, 10, 0x07},
    {"EscapeBeforeLineFeedKeepsItsMeaning", 5, 10, "\x1b\n", 6, 1, "\x1b", 5, 10, 0x07},
    // After ESC [.
    {"UpOne", 5, 10, "\x1b[A", 4, 10},
    {"UpOneStopsAtRowOne", 1, 10, "\x1b[A", 1, 10},
    {"DownOne", 5, 10, "\x1b[B", 6, 10},
    {"DownOneStopsAtRow23", 23, 10, "\x1b[B", 23, 10},
    {"RightOne", 5, 10, "\x1b[C", 5, 11},
    {"RightOneStopsAtColumn80", 5, 80, "\x1b[C", 5, 80},
    {"LeftOne", 5, 10, "\x1b[D", 5, 9},
    {"LeftOneStopsAtColumnOne", 5, 1, "\x1b[D", 5, 1},
    {"Home", 5, 10, "\x1b[H", 1, 1},
    {"HomeF", 5, 10, "\x1b[F", 1, 1},
    {"ClearToEndOfLineInGrey", 5, 10, "\x1b[K", 5, 10, ".        ", 5, 9, -1},
    {"SaveAndRestore", 5, 10, "\x1b[s\x1b[H\x1b[u", 5, 10},
    {"BareColourDoesNothing", 5, 10, "\x1b[mX", 5, 11, "X", 5, 10, 0x07},
    {"BareClearDoesNothing", 5, 10, "\x1b[J", 5, 10},
    {"LowerCaseFIsNotKnown", 5, 10, "\x1b[f", 5, 10},
    {"UnknownIsDroppedWithoutTrace", 5, 10, "\x1b[;5HX", 5, 13, "5HX", 5, 10, 0x07},
    // Parameters and their final characters.
    {"UpN", 5, 10, "\x1b[3A", 2, 10},
    {"UpBeyondRowOne", 5, 10, "\x1b[99A", 1, 10},
    {"DownN", 5, 10, "\x1b[2B", 7, 10},
    {"DownBeyondRow23", 5, 10, "\x1b[99B", 23, 10},
    {"RightN", 5, 10, "\x1b[5C", 5, 15},
    {"RightBeyondColumn80", 5, 10, "\x1b[99C", 5, 80},
    {"LeftN", 5, 10, "\x1b[3D", 5, 7},
    {"LeftBeyondColumnOne", 5, 10, "\x1b[99D", 5, 1},
    {"RowAndColumn", 5, 10, "\x1b[12;40H", 12, 40},
    {"RowAndColumnF", 5, 10, "\x1b[3;4F", 3, 4},
    {"RowAlone", 5, 10, "\x1b[7H", 7, 1},
    {"RowAndEmptyColumnDoesNothing", 5, 10, "\x1b[7;H", 5, 10},
    {"ZeroesAreTheFirstCell", 5, 10, "\x1b[0;0H", 1, 1},
    {"BeyondTheTextArea", 5, 10, "\x1b[30;120H", 23, 80},
    {"ClearScreen", 5, 10, "\x1b[2J", 1, 1, "   ", 1, 1, 0x07},
    {"OtherClearDoesNothing", 5, 10, "\x1b[1J", 5, 10},
    {"ClearToEndOfLineWithZeroDoesNothing", 5, 10, "\x1b[0K", 5, 10},
    {"BlackOnBlue", 5, 10, "\x1b[30;44mX", 5, 11, "X", 5, 10, 0x10, 0, 1},
    {"Reset", 5, 10, "\x1b[30;44m\x1b[0mX", 5, 11, "X", 5, 10, 0x07, 7, 0},
    {"BrightBrownIsYellow", 5, 10, "\x1b[1;33mX", 5, 11, "X", 5, 10, 0x0E, 14, 0},
    {"BlinkOnRed", 5, 10, "\x1b[5;37;41mX", 5, 11, "X", 5, 10, 0xC7, 7, 12},
    {"EmptyParameterAfterSemicolonResets", 5, 10, "\x1b[1;m", 5, 10, nullptr, 0, 0, -1, 7, 0},
    {"UnknownRenditionKeepsColours", 5, 10, "\x1b[1m\x1b[99m", 5, 10, nullptr, 0, 0, -1, 15, 0},
    {"ReportPositionRestoresTheSaved", 5, 10, "\x1b[s\x1b[H\x1b[6n", 5, 10},
    {"OtherReportDoesNothing", 5, 10, "\x1b[5n", 5, 10},
    {"UnknownFinalDoesNothing", 5, 10, "\x1b[5x\x1b[5f", 5, 10},
    {"FinalAsTheLast255thCharacter", 5, 10, "\x1b[" + digits(252) + "A", 1, 10},
    {"TooLongIsDroppedAndTheRestShown", 5, 10, "\x1b[" + digits(253) + "9" + "77", 5, 12, "77", 5,
     10, 0x07},
    {"FinalPastTheBufferIsDropped", 5, 10, "\x1b[" + digits(253) + "A", 5, 10},
};

// Output is already a gtest Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base. SetUp paints the screen anew for each case.
class Echo : public Output, public ::testing::WithParamInterface<EchoCase> {};

// Each case is checked on the line, in the text area, at the cursor, in the colours, on the status
// rows and in the bell count, so a side effect in a place the case does not name fails as well.
TEST_P(Echo, SendsTheTextUnchangedAndShowsItsEffectLocally) {
    const EchoCase& c = GetParam();
    UICursorMove(std::int16_t(c.row), std::int16_t(c.column));
    // Both copies have to be taken before TDPuts, since they stand for the untouched screen.
    std::vector<std::uint8_t> text = rows(1, 23), status = rows(24, 25);
    TDPuts(c.input.c_str());
    EXPECT_EQ(rig.line().sent, sent_for(c.input));
    if (!c.cells) {
        EXPECT_EQ(rows(1, 23), text) << "no cell is written";
    }
    expect_cursor(c.row_after, c.column_after);
    EXPECT_EQ(UIFore, c.fore);
    EXPECT_EQ(UIBack, c.back);
    if (c.cells) {
        std::size_t n = std::strlen(c.cells);
        EXPECT_EQ(text_at(c.cells_row, c.cells_column, n), c.cells);
        // A negative cells_attr ends this loop before its first round.
        for (std::size_t i = 0; c.cells_attr >= 0 && i < n; ++i)
            EXPECT_EQ(cell(c.cells_row, c.cells_column + int(i))[1], c.cells_attr) << i;
    }
    EXPECT_EQ(rows(24, 25), status) << "door output never reaches the status line";
    // Only the case whose whole input is the bell may ring, so control characters shown as glyphs
    // have to stay silent.
    EXPECT_EQ(bells, c.input == "\a" ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Echo, ::testing::ValuesIn(kEchoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Output, ClearToEndOfLineUsesGreyAndKeepsTheStartOfTheRow) {
    // With these colours a clear that used the current ones would leave attribute 0x1E; the cells
    // from column 10 on must show 0x07 instead.
    UIFore = 14;
    UIBack = 1;
    TDPuts("\x1b[K");
    EXPECT_EQ(text_at(5, 1, 9), "r5.......");
    for (int c = 1; c <= 80; ++c)
        EXPECT_EQ(cell(5, c)[1], c < 10 ? kDoorText : 0x07) << c;
    // Columns 10 to 80 are 71 cells, the one under the cursor included.
    EXPECT_EQ(text_at(5, 10, 71), std::string(71, ' '));
}

TEST_F(Output, ClearScreenLeavesTheStatusRows) {
    std::vector<std::uint8_t> status = rows(24, 25);
    TDPuts("\x1b[2J");
    for (int r = 1; r <= 23; ++r)
        EXPECT_EQ(text_at(r, 1, 80), std::string(80, ' ')) << r;
    EXPECT_EQ(rows(24, 25), status);
}

// The interpreter keeps its state between calls, and TDPuts and TDPutch share it. ESC, "[1;3", "3"
// and "m" arrive separately yet act as one sequence giving foreground 14, while the line carries
// the pieces in their order.
TEST_F(Output, ASequenceMaySpanSeveralCalls) {
    TDPuts("\x1b");
    TDPuts("[1;3");
    TDPutch('3');
    TDPuts("mX");
    EXPECT_EQ(UIFore, 14);
    EXPECT_EQ(cell(5, 10)[0], 'X');
    EXPECT_EQ(cell(5, 10)[1], 0x0E);
    EXPECT_EQ(rig.line().sent, bytes_of("\x1b[1;33mX"));
}

TEST_F(Output, HelloAndALineFeedReachTheCallerWithAReturn) {
    TDPuts("Hello\n");
    // Spelled out rather than built with sent_for, so the order of line feed and return is checked
    // without relying on that helper.
    EXPECT_EQ(rig.line().sent, (std::vector<std::uint8_t>{'H', 'e', 'l', 'l', 'o', 10, 13}));
    expect_cursor(6, 1);
    EXPECT_EQ(text_at(5, 10, 5), "Hello");
}

TEST_F(Output, TwentyFourLinesScrollTheTextAreaAndKeepTheStatusLine) {
    std::vector<std::uint8_t> status = rows(24, 25);
    UICursorMove(1, 1);
    for (int i = 1; i <= 24; ++i)
        TDPrintf("line %d\n", i);
    EXPECT_EQ(rows(24, 25), status);
    // The dot in the seventh place is the old fill, which shows that a line feed does not clear
    // the rest of its row.
    EXPECT_EQ(text_at(1, 1, 7), "line 3.");
    EXPECT_EQ(text_at(22, 1, 7), "line 24");
    EXPECT_EQ(text_at(23, 1, 80), std::string(80, ' '));
    expect_cursor(23, 1);
}

TEST_F(Output, ACursorLeftOnTheStatusRowsIsBroughtBackAndTheStatusLineRedrawn) {
    // Row 24 lies outside the text area. The output must scroll rows 1 to 23 by one and put the X
    // at row 23, column 1, not at the old column 5.
    UICursorMove(24, 5);
    TDPuts("X");
    EXPECT_EQ(text_at(22, 1, 3), "r23") << "the text area scrolled";
    EXPECT_EQ(text_at(23, 1, 2), "X ");
    expect_cursor(23, 2);
    // SetUp left only '#' here, so finding the name proves that the line was drawn again.
    EXPECT_EQ(text_at(24, 2, 10), "JOHN SMITH");
    for (int c = 1; c <= 80; ++c) {
        EXPECT_EQ(cell(24, c)[1], kStatus);
        EXPECT_EQ(cell(25, c)[1], kStatus);
    }
}

TEST_F(Output, WithoutCarrierTextIsShownLocallyOnly) {
    rig.line().status.dcd = false;
    TDPuts("Hi\n");
    TDBeepRemote();
    // TDPuts may add nothing without carrier, which leaves room for the single byte of
    // TDBeepRemote.
    EXPECT_TRUE(rig.line().sent.size() <= 1u) << "at most the bell, which asks no carrier";
    EXPECT_EQ(text_at(5, 10, 2), "Hi");
    expect_cursor(6, 1);
}

TEST_F(Output, ALocalCallerGetsTheEchoAndNothingIsSent) {
    // Zero marks a local caller. Each call below could otherwise send something, and all of them
    // must still act on the local screen.
    TDBaudRate = 0;
    TDPuts("\x1b[1;33mHi\n");
    TDSetColor(4, 1);
    TDBeepRemote();
    TDGotoXY(3, 4);
    TDClrScr();
    EXPECT_TRUE(rig.line().sent.empty());
    EXPECT_EQ(UIFore, 4);
    EXPECT_EQ(UIBack, 1);
    EXPECT_EQ(text_at(24, 2, 10), "JOHN SMITH");
}

// The expected sequence starts with 0 to clear old renditions, then has 1 for a foreground of 8 or
// more and 5 for such a background. The colour numbers follow ANSI order, not PC order: foreground
// 9 is 8 + 1 and gives 1;34, background 12 is 8 + 4 and gives 5;41.
struct ColorCase {
    int ansi;
    int fore, back;
    const char* sent;
    int fore_after, back_after;
};

TEST_F(Output, SetColorSendsTheSequenceAndSetsTheLocalColours) {
    const ColorCase cases[] = {
        {1, 14, 0, "\x1b[0;1;33;40m", 14, 0},
        {1, 7, 12, "\x1b[0;5;37;41m", 7, 12},
        {1, 0, 7, "\x1b[0;30;47m", 0, 7},
        {1, 9, 3, "\x1b[0;1;34;46m", 9, 3},
        {0, 14, 0, "", 2, 5},
    };
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(c.sent);
        rig.line().sent.clear();
        TDAnsiColor = std::int16_t(c.ansi);
        // No case asks for 2 or 5, so the case without ANSI can show that neither colour was
        // touched.
        UIFore = 2;
        UIBack = 5;
        TDSetColor(c.fore, c.back);
        EXPECT_EQ(rig.line().sent, bytes_of(c.sent));
        EXPECT_EQ(TDGetForeground(), c.fore_after);
        EXPECT_EQ(TDGetBackground(), c.back_after);
        expect_cursor(5, 10);
    }
}

TEST_F(Output, SetColorAsksNoCarrier) {
    // Unlike text, which stays local without carrier, the colour sequence is still sent.
    rig.line().status.dcd = false;
    TDSetColor(14, 0);
    EXPECT_EQ(rig.line().sent, bytes_of("\x1b[0;1;33;40m"));
}

TEST_F(Output, ClearScreenWithAndWithoutAnsi) {
    for (int ansi : {1, 0}) {
        SCOPED_TRACE(ansi);
        rig.line().sent.clear();
        TDAnsiColor = std::int16_t(ansi);
        // The first round has blanked the screen, so it is painted again; otherwise the second
        // round would pass without clearing anything.
        UIFill(1, 1, 23, 80, '.', kDoorText);
        UIFill(24, 1, 25, 80, '#', kStatus);
        UICursorMove(5, 10);
        TDClrScr();
        EXPECT_EQ(rig.line().sent, bytes_of(ansi ? "\x1b[2J\x1b[H" : "\f"));
        for (int r = 1; r <= 23; ++r)
            EXPECT_EQ(text_at(r, 1, 80), std::string(80, ' ')) << r;
        EXPECT_EQ(cell(23, 80)[1], 0x07);
        expect_cursor(1, 1);
        EXPECT_EQ(text_at(24, 1, 12), " JOHN SMITH ") << "the status line is drawn again";
    }
}

TEST_F(Output, GotoXYSendsRowFirstAndOnlyWithAnsi) {
    // The column is passed first, but the sequence puts the row first: (10, 7) becomes 7;10.
    TDGotoXY(10, 5 + 2);
    EXPECT_EQ(rig.line().sent, bytes_of("\x1b[7;10H"));
    expect_cursor(7, 10);
    rig.line().sent.clear();
    TDAnsiColor = 0;
    // Without ANSI the local cursor stays too, so both screens keep the same position.
    TDGotoXY(30, 2);
    EXPECT_TRUE(rig.line().sent.empty());
    expect_cursor(7, 10);
}

TEST_F(Output, BeepRemoteRingsTheCallerOnly) {
    // The bell goes to the line alone: no local ring, and no glyph in the cell under the cursor.
    TDBeepRemote();
    EXPECT_EQ(rig.line().sent, bytes_of("\a"));
    EXPECT_EQ(bells, 0);
    EXPECT_EQ(cell(5, 10)[0], '.');
    TDPutch(7);
    EXPECT_EQ(bells, 1) << "a bell in the output rings the local console once";
}

TEST_F(Output, PrintfFormatsCountsAndSendsEvenPastItsBlock) {
    // "Ann has 42 points" is 17 characters and the line feed makes 18; the return added on the
    // line is not counted.
    EXPECT_EQ(TDPrintf("%s has %d points\n", "Ann", 42), 18);
    EXPECT_EQ(rig.line().sent, sent_for("Ann has 42 points\n"));
    rig.line().sent.clear();
    std::string long_text(3000, 'y');
    // 3001 characters exceed the 1840 cells of the text area, so the local screen scrolls on the
    // way; only the count and the line are checked.
    UICursorMove(1, 1);
    EXPECT_EQ(TDPrintf("%s!", long_text.c_str()), 3001);
    EXPECT_EQ(rig.line().sent, sent_for(long_text + "!")) << "nothing is cut or overrun";
}

} // namespace

namespace {

// Runs the same steps through the FOSSIL driver and through the UART, with a new rig for each, and
// expects identical bytes from both.
TEST(OutputPaths, TextReachesTheCallerOnBothPortPathsOnlyWhileTheCarrierHolds) {
    for (bool fossil : {true, false}) {
        SCOPED_TRACE(fossil ? "FOSSIL" : "UART");
        SerialRig rig(fossil);
        UIInitialize();
        TDCommOpen(1);
        TDLocalPutch('Z');
        UICursorMove(3, 1);
        TDPuts("Hi\n");
        rig.pump();
        EXPECT_EQ(rig.line().sent, bytes_of("Hi\n\r"));
        rig.line().status.dcd = false;
        rig.pump();
        TDPuts("lost\n");
        // The sent list must still be the earlier one after another pump, so the text was not
        // merely held back for later.
        rig.pump();
        EXPECT_EQ(rig.line().sent, bytes_of("Hi\n\r"));
        // "Hi\n" from row 3 left the cursor at row 4, column 1.
        EXPECT_EQ(text_at(4, 1, 4), "lost") << "the sysop still sees it";
        // Closes the port while the rig it was opened on still exists.
        TDCommClose();
    }
}

} // namespace
