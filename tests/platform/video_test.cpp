/*
 * These tests drive the PC's video BIOS through interrupt 10h, its ports and its text memory, and
 * check the result in that memory, in the BIOS data area at segment 40h and in the returned
 * registers. The later ones connect a fake display and a fake key source to the local console,
 * then let a wait, a key read or a port access carry frames out and keys in. The machine is shared
 * state behind the pc:: calls, so each test boots it before anything else.
 */
#include "platform/video.h"

#include "platform/dos.h"
#include "platform/host/host_time.h"
#include "platform/local_console.h"
#include "platform/local_screen.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

namespace {

using kel::test::boot_test_machine;

// AH, the high byte of ax, selects the function. Registers left out are zero, so a call without bx
// means page 0. One register block serves as input and output, so a register the BIOS leaves alone
// comes back as it was sent.
pc::REGS int10(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0) {
    pc::REGS r{};
    r.x.ax = ax;
    r.x.bx = bx;
    r.x.cx = cx;
    r.x.dx = dx;
    pc::int86(0x10, &r, &r);
    return r;
}

std::uint16_t word_at(std::uint16_t seg, std::uint16_t off) {
    return std::uint16_t(pc::peek(seg, off));
}

TEST(VideoBios, SettingAModeClearsMemoryUnlessAskedNotTo) {
    boot_test_machine();
    // A cell is a word with the character in the low byte and the attribute in the high byte:
    // 0x1F41 is 'A' in attribute 1Fh. Offset 3998 is the last of the 80 * 25 cells.
    pc::poke(0xB800, 0, 0x1F41);
    pc::poke(0xB800, 3998, 0x4E42);
    int10(0x0083); // mode 3, keep memory
    EXPECT_EQ(word_at(0xB800, 0), 0x1F41);
    int10(0x0003);
    EXPECT_EQ(word_at(0xB800, 0), 0x0720);
    EXPECT_EQ(word_at(0xB800, 3998), 0x0720);
    EXPECT_EQ(int10(0x0F00).h.al, 3);
    EXPECT_EQ(int10(0x0F00).h.ah, 80);
    EXPECT_EQ(pc::peekb(0x40, 0x49), 3);
    EXPECT_EQ(pc::peekb(0x40, 0x65), 0x29); // 80 columns, video on, blink
}

TEST(VideoBios, CursorShapeAndPositionPerPage) {
    boot_test_machine();
    pc::REGS r = int10(0x0300);
    EXPECT_EQ(r.x.cx, 0x0607);
    EXPECT_EQ(r.x.dx, 0);
    int10(0x0200, 0x0000, 0, 0x1704); // page 0: row 23, column 4
    int10(0x0200, 0x0100, 0, 0x0102); // page 1
    // Bit 5 of the start line in CH hides the cursor, and the shape reads back unchanged below.
    int10(0x0100, 0, 0x2000);         // hidden
    r = int10(0x0300, 0x0000);
    EXPECT_EQ(r.x.dx, 0x1704);
    EXPECT_EQ(r.x.cx, 0x2000);
    EXPECT_EQ(int10(0x0300, 0x0100).x.dx, 0x0102);
    int10(0x0501); // page 1 becomes visible
    EXPECT_EQ(pc::peekb(0x40, 0x62), 1);
    // Page 1 starts at 4096, not at 4000, because a page's 80 * 25 * 2 bytes are rounded up.
    EXPECT_EQ(word_at(0x40, 0x4E), 4096);
    EXPECT_EQ(int10(0x0F00).h.bh, 1);
}

TEST(VideoBios, EgaInformationAnswersOnlyOnAnEgaOrVga) {
    struct Case {
        pc::Adapter adapter;
        bool answers;
        std::uint16_t segment;
        std::uint8_t mode;
    };
    for (Case c :
         {Case{pc::Adapter::vga, true, 0xB800, 3}, Case{pc::Adapter::cga, false, 0xB800, 3},
          Case{pc::Adapter::mono, false, 0xB000, 7}}) {
        pc::Wiring w = pc::Wiring::detached();
        w.adapter = c.adapter;
        boot_test_machine(w);
        pc::REGS r = int10(0x1200, 0x0010);
        // The call goes out with BL = 10h, and an adapter without this function leaves it so. A
        // changed BL is therefore the sign of an answer.
        EXPECT_EQ(r.h.bl != 0x10, c.answers);
        EXPECT_EQ(pc::video_device().segment(), c.segment);
        EXPECT_EQ(int10(0x0F00).h.al, c.mode);
        EXPECT_EQ(word_at(c.segment, 0), 0x0720);
    }
}

TEST(VideoBios, TeletypeWritesAdvancesAndScrollsTheWholeScreen) {
    boot_test_machine();
    int10(0x0200, 0, 0, 0x1800); // row 24 (the last), column 0
    pc::poke(0xB800, 0, 0x0741); // top-left 'A' scrolls away
    pc::poke(0xB800, 160, 0x0742);
    // "hi" lands on row 24, CR returns to column 0, and LF on the last row scrolls everything up
    // by one. The text is then on row 23, and the 'B' from row 1 is on row 0.
    for (char c : std::string("hi\r\n"))
        int10(std::uint16_t(0x0E00 | std::uint8_t(c)));
    EXPECT_EQ(word_at(0xB800, 0), 0x0742);
    EXPECT_EQ(word_at(0xB800, 23 * 160) & 0xFF, 'h');
    EXPECT_EQ(word_at(0xB800, 23 * 160 + 2) & 0xFF, 'i');
    EXPECT_EQ(int10(0x0300).x.dx, 0x1800);
    int10(0x0E07); // the bell is heard, not written
    EXPECT_EQ(word_at(0xB800, 24 * 160), 0x0720);
    int10(0x0E08);
    EXPECT_EQ(int10(0x0300).x.dx, 0x1800) << "backspace stops at column 0";
}

TEST(VideoBios, ScrollWindowUpAndDown) {
    boot_test_machine();
    // Column 1 of rows 0 to 4 holds the digits '0' to '4', so each row can be told apart after it
    // moves.
    for (int row = 0; row < 5; ++row)
        pc::poke(0xB800, std::uint16_t(row * 160 + 2), 0x0730 + row);
    int10(0x0601, 0x1E00, 0x0001, 0x0401); // rows 0-4, columns 1-1, up one, attribute 1Eh
    EXPECT_EQ(word_at(0xB800, 2), 0x0731);
    EXPECT_EQ(word_at(0xB800, 3 * 160 + 2), 0x0734);
    EXPECT_EQ(word_at(0xB800, 4 * 160 + 2), 0x1E20);
    // Rows 0 to 4 now hold '1', '2', '3', '4' and a blank. Moving down two puts '1' on row 2 and
    // blanks rows 0 and 1 in the new attribute 07h.
    int10(0x0702, 0x0700, 0x0001, 0x0401); // down two
    EXPECT_EQ(word_at(0xB800, 2), 0x0720);
    EXPECT_EQ(word_at(0xB800, 2 * 160 + 2), 0x0731);
    EXPECT_EQ(word_at(0xB800, 0), 0x0720) << "outside the window";
}

TEST(VideoPorts, StatusPortRetraceAdvancesWithEveryRead) {
    pc::Wiring w = pc::Wiring::detached();
    w.adapter = pc::Adapter::cga;
    boot_test_machine(w);
    int horizontal_edges = 0, vertical = 0;
    std::uint8_t last = pc::inportb(0x3DA);
    for (int i = 0; i < 100; ++i) {
        std::uint8_t s = pc::inportb(0x3DA);
        // Only a change of bit 0 from clear to set counts, so a retrace spanning several reads is
        // one edge. The read before the loop gives the first comparison its previous value.
        if ((s & 1) && !(last & 1)) ++horizontal_edges;
        if (s & 8) {
            ++vertical;
            EXPECT_TRUE(s & 1) << "no display during a vertical retrace";
        }
        last = s;
    }
    EXPECT_GE(horizontal_edges, 10);
    EXPECT_GE(vertical, 5);
    // Bit 3 of the mode register enables the picture: it is clear in 0x25 and set in 0x29.
    pc::outportb(0x3D8, 0x25);
    EXPECT_FALSE(pc::video_device().display_enabled());
    EXPECT_EQ(pc::inportb(0x3D8), 0x25);
    pc::outportb(0x3D8, 0x29);
    EXPECT_TRUE(pc::video_device().display_enabled());
}

TEST(VideoPorts, MonochromeAdapterUsesItsOwnPorts) {
    pc::Wiring w = pc::Wiring::detached();
    w.adapter = pc::Adapter::mono;
    boot_test_machine(w);
    EXPECT_EQ(pc::inportb(0x3DA), 0xFF) << "no colour adapter there";
    pc::inportb(0x3BA);
    // The count is one after both reads, so the read of the colour adapter's port was not logged
    // as a status read.
    EXPECT_EQ(pc::video_device().port_log().status_reads, 1);
}

TEST(LocalScreen, HeadlessVideoWorksAndTheScreenCountsAsSetUpAfterTheFirstCall) {
    boot_test_machine(); // PC_CONSOLE=none
    EXPECT_FALSE(pc::local_screen_active());
    pc::poke(0xB800, 0, 0x0741);
    EXPECT_FALSE(pc::local_screen_active()) << "memory alone is not the BIOS";
    int10(0x0F00);
    EXPECT_TRUE(pc::local_screen_active());
    EXPECT_EQ(word_at(0xB800, 0), 0x0741);
}

// The local console between fakes: a display that keeps the frames it is shown and a key
// source the test types into.
struct FakeDisplay : pc::Display {
    void show(const pc::TextScreen& screen) override { frames.push_back(screen); }
    std::int64_t frame_interval_us() const override { return interval_us; }
    std::int64_t interval_us = 0;
    void bell() override { ++bells; }
    void restore() override { restored = true; }
    std::vector<pc::TextScreen> frames;
    int bells = 0;
    bool restored = false;
};

struct FakeKeys : pc::KeySource {
    int wait_fd() const override { return -1; }
    // Hands over all typed keys at once and empties the queue, so no key is delivered twice.
    // Returning false tells the console that the source is gone.
    bool take(std::vector<std::uint16_t>& keys, std::int64_t now_us) override {
        ++asked;
        last_now_us = now_us;
        keys.insert(keys.end(), typed.begin(), typed.end());
        typed.clear();
        return !hung_up;
    }
    std::int64_t deadline_us() const override { return deadline; }
    std::deque<std::uint16_t> typed;
    // A deadline of -1 means there is none.
    std::int64_t deadline = -1, last_now_us = -1;
    int asked = 0;
    bool hung_up = false;
};

class LocalConsoleFakes : public ::testing::Test {
  protected:
    // The console takes ownership of both fakes, and the raw pointers kept here are good only as
    // long as it holds them. The fakes are connected before the first BIOS call, which is what
    // brings the local screen up.
    void SetUp() override {
        boot_test_machine();
        auto d = std::make_unique<FakeDisplay>();
        auto k = std::make_unique<FakeKeys>();
        display = d.get();
        keys = k.get();
        pc::local_console().connect(std::move(d), std::move(k));
        int10(0x0F00); // the program sets up the local screen
    }
    static int key() { return kel::test::bios_key(); }
    FakeDisplay* display = nullptr;
    FakeKeys* keys = nullptr;
};

TEST_F(LocalConsoleFakes, TheDisplayIsShownVideoMemoryTheCursorAndTheBell) {
    // Offset 160 * 3 + 8 is row 3, column 4, the same cell as (3 * 80 + 4) * 2 = 488 in the frame.
    pc::poke(0xB800, 160 * 3 + 8, 0x1E41);
    int10(0x0200, 0, 0, 0x0305);
    int10(0x0E07); // the teletype's bell
    pc::delay(1);
    ASSERT_FALSE(display->frames.empty());
    const pc::TextScreen& f = display->frames.back();
    EXPECT_EQ(f.cells[(3 * 80 + 4) * 2], 'A');
    EXPECT_EQ(f.cells[(3 * 80 + 4) * 2 + 1], 0x1E);
    EXPECT_EQ(f.cursor_row, 3);
    EXPECT_EQ(f.cursor_column, 5);
    EXPECT_TRUE(f.cursor_visible);
    EXPECT_EQ(display->bells, 1);
    int10(0x0100, 0, 0x2000); // cursor hidden
    pc::delay(1);
    EXPECT_FALSE(display->frames.back().cursor_visible);
    pc::machine().at_exit();
    EXPECT_TRUE(display->restored);
}

TEST_F(LocalConsoleFakes, KeysTypedAheadFollowEachOtherAsFastAsTheProgramTakesThem) {
    for (int i = 0; i < 100; ++i)
        keys->typed.push_back(std::uint16_t(0x1E00 | ('a' + i % 26)));
    pc::delay(0); // taken in: 15 fit in the BIOS buffer, the rest wait
    std::int64_t start = pc::machine().clock().now_us();
    std::vector<int> got;
    // A key of 0 means none is waiting and ends the loop. Getting all 100 therefore requires the
    // buffer to be refilled while it is being drained.
    while (int k = key())
        got.push_back(k & 0xFF);
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(pc::machine().clock().now_us(), start) << "no key waited for time to pass";
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(got[std::size_t(i)], 'a' + i % 26);
}

TEST_F(LocalConsoleFakes, AKeyTakenInByAnotherWaitEndsTheNextReleaseAtOnce) {
    keys->typed.push_back(0x1E61);
    pc::machine().wait(1); // a status poll's wait, which takes the key in
    const std::int64_t start = pc::machine().clock().now_us();
    pc::idle();
    EXPECT_EQ(pc::machine().clock().now_us() - start, 0)
        << "the key is in the BIOS buffer: the release does not wait for more";
    EXPECT_EQ(key() & 0xFF, 'a');
    pc::idle();
    // The start time is still the one from before the first idle, which took no time, so the whole
    // 55000 microseconds belong to this second one.
    EXPECT_EQ(pc::machine().clock().now_us() - start, 55000) << "nothing new: a whole tick";
}

TEST_F(LocalConsoleFakes, AKeySourcesDeadlineEndsAnIdleThenAndAHangUpLeavesItHeadless) {
    std::int64_t start = pc::machine().clock().now_us();
    keys->deadline = start + 12000;
    pc::idle(); // would be a whole tick without the deadline
    EXPECT_EQ(pc::machine().clock().now_us() - start, 12000);
    // The source must be asked again at the deadline itself, not merely after it.
    EXPECT_EQ(keys->last_now_us, start + 12000);
    keys->deadline = -1;
    // The next wait asks the source, gets false and drops the terminal. From then on the test
    // touches neither fake.
    keys->hung_up = true;
    pc::delay(1);
    EXPECT_FALSE(pc::local_console().has_terminal());
    pc::poke(0xB800, 0, 0x0741);
    pc::delay(1); // runs on, shows nothing, takes no key
    EXPECT_EQ(key(), 0);
}

// A door writing without pause: its screen changes at every service point, and a terminal
// is drawn only at the pace it can show, yet a wait shows the latest screen at once.
TEST(LocalConsolePace, WhileTheProgramRunsOnFramesKeepToTheDisplaysPaceAndAWaitDrawsAtOnce) {
    pc::Wiring w = pc::Wiring::detached();
    // Boots on the host's clock, since the pace is measured against real elapsed time.
    pc::boot(w, pc::host::make_host_time());
    auto d = std::make_unique<FakeDisplay>();
    FakeDisplay* display = d.get();
    display->interval_us = 20000;
    pc::local_console().connect(std::move(d), nullptr);
    int10(0x0F00);
    ASSERT_EQ(display->frames.size(), 1u) << "the local screen is drawn as it comes up";
    auto start = std::chrono::steady_clock::now();
    std::uint16_t n = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100)) {
        // The changing low byte gives every pass a new screen, so the pace alone holds frames
        // back.
        pc::poke(0xB800, 0, std::uint16_t(0x0700 | (++n & 0xFF)));
        pc::inportb(0x3DA); // a port access: a service point
    }
    auto ran_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
    std::size_t drawn = display->frames.size() - 1;
    EXPECT_GT(drawn, 0u) << "a running program's screen is still drawn";
    // A run of 100 ms at 20 ms a frame allows 100 / 20 + 1 = 6 frames. The frame drawn at start-up
    // was already subtracted.
    EXPECT_LE(drawn, std::size_t(ran_ms / 20 + 1)) << "at most one frame per interval";
    pc::poke(0xB800, 0, 0x0721);
    pc::delay(0);
    EXPECT_EQ(display->frames.back().cells[0], '!') << "a wait draws the screen as it is now";
    pc::shutdown();
}

} // namespace
