/*
 * Checks the text-screen and keyboard routines against an emulated PC by reading display memory
 * back directly. Each test boots a machine, runs UIInitialize, calls the UI functions and then
 * compares cells through cell() and rect(), which address memory through the global UIDisplaySeg.
 * The Video tests run on the default machine, while the adapter tests pick their own wiring. The
 * PlainColour tests use an adapter where UIDirect is 0, and read the emulated port log to check
 * how writes are timed against the retrace.
 */
#include "kit/door/ui/video.h"

#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kel::test::boot_test_machine;

// Rows and columns count from 1, and a row takes 160 bytes: 80 cells of a character byte and an
// attribute byte. Cell (25, 80) is therefore at offset 24 * 160 + 79 * 2 = 3998. No bounds are
// checked.
std::uint8_t* cell(int row, int column) {
    return static_cast<std::uint8_t*>(
        pc::MK_FP(UIDisplaySeg, std::uint16_t((row - 1) * 160 + (column - 1) * 2)));
}

// Every cell different, so a copy that lands one cell off shows.
void paint_pattern() {
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) {
            // The character byte wraps at 256, so (1, 1) and (4, 17) both hold 81. Their
            // attributes, 4 and 55, tell them apart, so compare both bytes.
            cell(r, c)[0] = std::uint8_t(r * 80 + c);
            cell(r, c)[1] = std::uint8_t(r + c * 3);
        }
}

// Both corners are inclusive. The bytes come out row by row, character before attribute, which is
// the layout the save test demands of UISave.
std::vector<std::uint8_t> rect(int top, int left, int bottom, int right) {
    std::vector<std::uint8_t> out;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            out.push_back(cell(r, c)[0]);
            out.push_back(cell(r, c)[1]);
        }
    return out;
}

class Video : public ::testing::Test {
  protected:
    void SetUp() override {
        boot_test_machine();
        UIInitialize();
    }
};

TEST_F(Video, FillCoversExactlyTheRectangle) {
    UIFill(1, 1, 25, 80, ' ', 7);
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) {
            ASSERT_EQ(cell(r, c)[0], ' ');
            ASSERT_EQ(cell(r, c)[1], 7);
        }
    // The loop below also reads a border one cell wide around this rectangle, so a fill that
    // spills over any edge fails.
    UIFill(3, 10, 5, 12, 'x', 0x1E);
    for (int r = 2; r <= 6; ++r)
        for (int c = 9; c <= 13; ++c) {
            bool inside = r >= 3 && r <= 5 && c >= 10 && c <= 12;
            EXPECT_EQ(cell(r, c)[0], inside ? 'x' : ' ') << r << "," << c;
            EXPECT_EQ(cell(r, c)[1], inside ? 0x1E : 7) << r << "," << c;
        }
    UIFillOne(25, 80, 0xDB, 0x4F);
    EXPECT_EQ(cell(25, 80)[0], 0xDB);
    EXPECT_EQ(cell(25, 80)[1], 0x4F);
    EXPECT_EQ(cell(25, 79)[0], ' ');
}

TEST_F(Video, SaveLaysCellsOutRowByRowAndRestorePutsThemBack) {
    paint_pattern();
    std::vector<std::uint8_t> expected = rect(4, 70, 6, 80);
    // Three rows of 11 cells take 66 bytes. The two extra 0xAA bytes are a guard against writing
    // too far.
    std::vector<std::uint8_t> buffer(3 * 11 * 2 + 2, 0xAA);
    UISave(4, 70, 6, 80, buffer.data());
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.end() - 2), expected);
    EXPECT_EQ(buffer[66], 0xAA); // nothing written past the rectangle's size
    // Wiping the rectangle first means the comparison can pass only if UIRestore really writes the
    // cells back.
    UIFill(4, 70, 6, 80, '.', 0);
    UIRestore(4, 70, 6, 80, buffer.data());
    EXPECT_EQ(rect(4, 70, 6, 80), expected);
    EXPECT_EQ(cell(4, 69)[0], std::uint8_t(4 * 80 + 69)); // the neighbour is untouched
}

struct MoveCase {
    const char* name;
    int top, left, bottom, right, row, column;
};

class VideoMove : public Video, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(VideoMove, CopiesTheSourceExactlyWhateverTheOverlap) {
    const MoveCase& m = GetParam();
    paint_pattern();
    // The snapshot must be taken before the move, because an overlapping destination overwrites
    // part of the source.
    std::vector<std::uint8_t> source = rect(m.top, m.left, m.bottom, m.right);
    UIMove(m.top, m.left, m.bottom, m.right, m.row, m.column);
    EXPECT_EQ(rect(m.row, m.column, m.row + m.bottom - m.top, m.column + m.right - m.left), source);
}

// The directions need different copy orders. In DownOneRow, rows 1 to 22 go to rows 2 to 23, so
// copying from the top would overwrite row 2 before it was read; UpOneRow has the opposite hazard.
INSTANTIATE_TEST_SUITE_P(Overlaps, VideoMove,
                         ::testing::Values(MoveCase{"UpOneRow", 2, 1, 23, 80, 1, 1},
                                           MoveCase{"DownOneRow", 1, 1, 22, 80, 2, 1},
                                           MoveCase{"LeftWithinRows", 5, 10, 8, 40, 5, 7},
                                           MoveCase{"RightWithinRows", 5, 10, 8, 40, 5, 13},
                                           MoveCase{"UpAndRight", 6, 10, 12, 30, 4, 14},
                                           MoveCase{"DownAndLeft", 6, 10, 12, 30, 9, 5},
                                           MoveCase{"Apart", 1, 1, 3, 5, 20, 70}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Video, OutStrWritesCharactersAndKeepsEveryAttribute) {
    UIFill(10, 1, 10, 80, ' ', 0x1F);
    // Column 6 lies under the first 'l' of "Hello", so its different attribute shows whether the
    // string output leaves attributes alone cell by cell.
    UIFillOne(10, 6, ' ', 0x4E);
    UIOutStr(10, 4, "Hello");
    EXPECT_EQ(rect(10, 3, 10, 9),
              (std::vector<std::uint8_t>{' ', 0x1F, 'H', 0x1F, 'e', 0x1F, 'l', 0x4E, 'l', 0x1F, 'o',
                                         0x1F, ' ', 0x1F}));
    EXPECT_EQ(UIKeyPressed(), 0); // no cursor or key side effects either
}

struct KeyCase {
    std::uint16_t bios;
    int code;
};

TEST_F(Video, GetKeyReturnsTheCharacterOrTwoHundredFiftySixPlusTheScanCode) {
    // A nonzero low byte is returned as it is: 0x1E61 gives 0x61, or 97. With a zero low byte the
    // result is 256 plus the high byte: 0x4400 gives 256 + 68 = 324.
    const KeyCase cases[] = {{0x1E61, 97},  {0x4400, 324}, {0x3B00, 315}, {0x4000, 320},
                             {0x4100, 321}, {0x4300, 323}, {0x4700, 327}, {0x2000, 288},
                             {0x011B, 27},  {0x1C0D, 13},  {0x0E08, 8},   {0x4800, 328},
                             {0x00E1, 225}};
    for (const KeyCase& k : cases) {
        // From the second key on, this also proves that UIGetKey removed the previous one.
        ASSERT_EQ(UIKeyPressed(), 0);
        ASSERT_TRUE(pc::type_key(k.bios));
        EXPECT_EQ(UIKeyPressed(), 1);
        EXPECT_EQ(UIKeyPressed(), 1) << "checking must leave the key waiting";
        EXPECT_EQ(UIGetKey(), k.code) << std::hex << k.bios;
    }
    EXPECT_EQ(UIKeyPressed(), 0);
}

struct AdapterCase {
    const char* name;
    pc::Adapter adapter;
    int mode_before; // -1: as the adapter starts
    std::uint16_t segment;
    int direct;
    int mode_after;
};

// Does not derive from Video, since each case must boot with its own adapter and may change the
// mode before UIInitialize runs.
class VideoAdapter : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(VideoAdapter, InitializeChoosesSegmentAndDirectWrites) {
    const AdapterCase& a = GetParam();
    pc::Wiring w = pc::Wiring::detached();
    w.adapter = a.adapter;
    boot_test_machine(w);
    UIDirect = 1; // the kit's start values, whatever an earlier test left
    UIDisplaySeg = 0xB800;
    if (a.mode_before >= 0) {
        pc::REGS r{};
        // Setting the whole of AX leaves AH zero, which selects the BIOS set-mode call, with the
        // mode number in AL.
        r.x.ax = std::uint16_t(a.mode_before);
        pc::int86(0x10, &r, &r);
    }
    UIInitialize();
    EXPECT_EQ(UIDisplaySeg, a.segment);
    EXPECT_EQ(UIDirect, a.direct);
    EXPECT_EQ(pc::peekb(0x40, 0x49), a.mode_after);
    EXPECT_EQ(pc::peekb(0x40, 0x62), 0); // page 0
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, VideoAdapter,
    ::testing::Values(AdapterCase{"Vga", pc::Adapter::vga, -1, 0xB800, 1, 3},
                      AdapterCase{"VgaInMonoModeStaysColour", pc::Adapter::vga, 7, 0xB800, 1, 7},
                      AdapterCase{"VgaInFortyColumnsGetsMode3", pc::Adapter::vga, 1, 0xB800, 1, 3},
                      AdapterCase{"Monochrome", pc::Adapter::mono, -1, 0xB000, 1, 7},
                      AdapterCase{"PlainColour", pc::Adapter::cga, -1, 0xB800, 0, 3},
                      AdapterCase{"PlainColourInMode2", pc::Adapter::cga, 2, 0xB800, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

class PlainColour : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::Wiring w = pc::Wiring::detached();
        w.adapter = pc::Adapter::cga;
        boot_test_machine(w);
        UIInitialize();
        // A fatal failure here skips the test body, which makes sense only when direct writes are
        // off.
        ASSERT_EQ(UIDirect, 0);
    }
    pc::VideoDevice::PortLog& log() { return pc::video_device().port_log(); }
};

TEST_F(PlainColour, RectangleCopiesBlankTheDisplayFromAVerticalRetrace) {
    std::vector<std::uint8_t> buffer(2 * 3 * 2);
    const std::uint8_t bios_mode_byte = std::uint8_t(pc::peekb(0x40, 0x65));
    struct Op {
        const char* name;
        void (*run)(std::uint8_t*);
    };
    // The order matters: all four share one screen and one buffer, so save must fill the buffer
    // before restore writes it back. Restoring first would put zeros over the 'a' cells.
    const Op ops[] = {
        {"fill", [](std::uint8_t*) { UIFill(1, 1, 2, 3, 'a', 7); }},
        {"save", [](std::uint8_t* b) { UISave(1, 1, 2, 3, b); }},
        {"restore", [](std::uint8_t* b) { UIRestore(1, 1, 2, 3, b); }},
        {"move", [](std::uint8_t*) { UIMove(1, 1, 2, 3, 2, 2); }},
    };
    for (const Op& op : ops) {
        // The write list is emptied so that the exact comparison below covers one operation. The
        // retrace counter keeps running, so it is compared with its earlier value.
        log().mode_control_writes.clear();
        long retraces = log().vertical_retraces_seen;
        op.run(buffer.data());
        EXPECT_GT(log().vertical_retraces_seen, retraces) << op.name;
        // Exactly two writes are allowed per operation, with the BIOS's saved mode byte last, so
        // the display ends up enabled again.
        EXPECT_EQ(log().mode_control_writes, (std::vector<std::uint8_t>{0x25, bios_mode_byte}))
            << op.name;
        EXPECT_TRUE(pc::video_device().display_enabled()) << op.name;
    }
    EXPECT_EQ(cell(2, 2)[0], 'a');
}

TEST_F(PlainColour, SingleCellsWaitForAHorizontalRetraceWithInterruptsOff) {
    struct Op {
        const char* name;
        void (*run)();
        int cells;
    };
    const Op ops[] = {{"fill one", [] { UIFillOne(3, 3, 'z', 0x1F); }, 1},
                      {"out str", [] { UIOutStr(4, 1, "abcd"); }, 4}};
    for (const Op& op : ops) {
        long reads = log().status_reads;
        op.run();
        // At least one read to leave a retrace and one to see the next begin, per cell.
        EXPECT_GE(log().status_reads - reads, 2 * op.cells) << op.name;
        // The list is not cleared in this test, so it must also be empty after SetUp.
        EXPECT_TRUE(log().mode_control_writes.empty()) << op.name;
        EXPECT_TRUE(pc::machine().interrupts_enabled()) << op.name;
    }
    EXPECT_EQ(cell(3, 3)[0], 'z');
    EXPECT_EQ(cell(3, 3)[1], 0x1F);
    EXPECT_EQ(cell(4, 4)[0], 'd');
}

TEST_F(Video, DirectWritesNeverTouchTheAdapterPorts) {
    UIFill(1, 1, 25, 80, ' ', 7);
    UIMove(2, 1, 23, 80, 1, 1);
    UIOutStr(1, 1, "abc");
    UIFillOne(1, 1, 'x', 7);
    // The count is absolute, so booting and UIInitialize must not have read the status port
    // either.
    EXPECT_EQ(pc::video_device().port_log().status_reads, 0);
    EXPECT_TRUE(pc::video_device().port_log().mode_control_writes.empty());
}

} // namespace
