/*
 * Checks the text windows by what they leave in emulated video memory at segment 0xB800. Each test
 * boots a fresh machine with a patterned screen, opens windows, and compares characters,
 * attributes or whole-screen snapshots. Keys come in two ways: queued in the BIOS buffer before a
 * call that reads them, or fed singly by a scripted key source that photographs the screen before
 * each key. The queued way shows results; the scripted way also shows what a list looked like
 * while it was still open.
 */
#include "platform/text_windows.h"

#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/local_console.h"
#include "platform/local_screen.h"
#include "tests/support/silent_console.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using kel::test::boot_test_machine;
using kel::test::NoDisplay;

// BIOS key words: scan code in the high byte, ASCII in the low one. The cursor keys, paging keys
// and F1 have a zero low byte, so they carry no character.
constexpr std::uint16_t kEnter = 0x1C0D, kEsc = 0x011B, kUp = 0x4800, kDown = 0x5000,
                        kHome = 0x4700, kEnd = 0x4F00, kPgUp = 0x4900, kPgDn = 0x5100,
                        kBackspace = 0x0E08, kF1 = 0x3B00;

// A cell is two bytes, character first and attribute second: row 10, column 10 has its character
// at (10 * 80 + 10) * 2 = 1620 and its attribute at 1621.
std::uint8_t ch_at(int row, int col) {
    return std::uint8_t(pc::peekb(0xB800, std::uint16_t((row * 80 + col) * 2)));
}
std::uint8_t attr_at(int row, int col) {
    return std::uint8_t(pc::peekb(0xB800, std::uint16_t((row * 80 + col) * 2 + 1)));
}
std::string text_at(int row, int col, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += char(ch_at(row, col + i));
    return s;
}
// 80 columns by 25 rows by 2 bytes is 4000, so comparing two snapshots catches a change of colour
// as well as of text.
std::string screen_bytes() {
    std::string s;
    for (int i = 0; i < 4000; ++i)
        s += pc::peekb(0xB800, std::uint16_t(i));
    return s;
}
// A failed ASSERT returns from this helper only: the remaining keys are not queued, but the
// calling test goes on.
void type(std::initializer_list<std::uint16_t> keys) {
    for (std::uint16_t k : keys)
        ASSERT_TRUE(pc::type_key(k));
}
// Only the low byte is filled, so these keys have scan code 0. The cast keeps a char above 127
// from being sign-extended into the scan code.
void type_text(const std::string& s) {
    for (char c : s)
        ASSERT_TRUE(pc::type_key(std::uint8_t(c)));
}

class TextWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A row of 80 cells is three alphabets and two letters, so row 0 starts with 'a' and row 1
        // with 'c'. Cells put back one row off would therefore show.
        boot_test_machine();
        for (int i = 0; i < 2000; ++i) // a patterned screen shows what a window covers
            pc::poke(0xB800, std::uint16_t(i * 2), 0x0700 | ('a' + i % 26));
    }
    // Some tests end with a window still open; closing until the count is zero keeps it out of the
    // next test.
    void TearDown() override {
        while (pc::wcount() > 0)
            pc::wclose();
    }
};

TEST_F(TextWindowsTest, WindowHasFrameTitleAndGivesBackWhatItCovered) {
    std::string before = screen_bytes();
    ASSERT_EQ(pc::wopen(10, 10, 20, 65, 0, 0x1b, 0x1a), 1);
    pc::wtitle(" Current DOORS.MNU Entry ", pc::kTitleCentre, 0x7e);
    EXPECT_EQ(ch_at(10, 10), 0xDA);
    EXPECT_EQ(ch_at(10, 65), 0xBF);
    EXPECT_EQ(ch_at(20, 10), 0xC0);
    EXPECT_EQ(ch_at(20, 65), 0xD9);
    EXPECT_EQ(ch_at(15, 10), 0xB3);
    EXPECT_EQ(ch_at(15, 65), 0xB3);
    EXPECT_EQ(ch_at(20, 30), 0xC4);
    EXPECT_EQ(attr_at(10, 10), 0x1b);
    EXPECT_EQ(attr_at(15, 65), 0x1b);
    EXPECT_EQ(ch_at(15, 30), ' ');
    EXPECT_EQ(attr_at(15, 30), 0x1a);
    // 54 columns inside, a title of 25: 14 frame characters on its left.
    EXPECT_EQ(text_at(10, 11 + 14, 25), " Current DOORS.MNU Entry ");
    EXPECT_EQ(attr_at(10, 25), 0x7e);
    EXPECT_EQ(ch_at(10, 24), 0xC4);
    EXPECT_EQ(attr_at(10, 24), 0x1b);

    // Taken with the first window up, so closing the second must bring back exactly this picture,
    // and closing the first the bare pattern.
    std::string framed = screen_bytes();
    ASSERT_EQ(pc::wopen(4, 5, 9, 73, 0, 0x4f, 0x4f), 2); // a second window over the first
    pc::wputs("over");
    pc::wclose();
    EXPECT_EQ(screen_bytes(), framed);
    pc::wclose();
    EXPECT_EQ(screen_bytes(), before);
    EXPECT_EQ(pc::wclose(), -1);
}

TEST_F(TextWindowsTest, OutputWrapsScrollsAndWrapsWords) {
    pc::wopen(0, 0, 4, 11, 0, 0x07, 0x1e); // 10 columns, 3 rows inside
    // Tab stops count from the window's inner left edge, every 8 columns: after "42" the tab moves
    // from column 2 to column 8, where the x lands.
    pc::wprintf("%s\n%d\tx", "ab", 42);
    EXPECT_EQ(text_at(1, 1, 10), "ab        ");
    EXPECT_EQ(text_at(2, 1, 10), "42      x ");
    EXPECT_EQ(attr_at(1, 1), 0x1e);
    // The newline leads to the third and last row, which the ten digits fill. The 'A' then needs a
    // fourth, so everything moves up one and "ab" is lost.
    pc::wputs("\n0123456789ABC"); // wraps at the right edge, then scrolls
    EXPECT_EQ(text_at(1, 1, 10), "42      x ");
    EXPECT_EQ(text_at(2, 1, 10), "0123456789");
    EXPECT_EQ(text_at(3, 1, 10), "ABC       ");
    pc::wclose();

    pc::wopen(0, 0, 5, 11, 0, 0x07, 0x1e);
    // A word that would pass column 10 moves down whole: "Enter a" takes 7, and " new" would make
    // 11.
    pc::wputsw("Enter a new batchfile name now");
    EXPECT_EQ(text_at(1, 1, 10), "Enter a   ");
    EXPECT_EQ(text_at(2, 1, 10), "new       ");
    EXPECT_EQ(text_at(3, 1, 10), "batchfile ");
    EXPECT_EQ(text_at(4, 1, 10), "name now  ");
}

TEST_F(TextWindowsTest, PickListKeys) {
    static char a[] = "Alpha", b[] = "    Bravo    ", c[] = "Charlie", d[] = "Delta", e[] = "Echo",
                f[] = "Foxtrot", g[] = "Golf";
    // The null pointer ends the list; no count is passed.
    static char* items[] = {a, b, c, d, e, f, g, nullptr};
    struct Case {
        const char* what;
        std::vector<std::uint16_t> keys;
        int want;
    } cases[] = {
        {"Enter on the first item", {kEnter}, 0},
        {"Down twice", {kDown, kDown, kEnter}, 2},
        {"Up at the top stays", {kUp, kEnter}, 0},
        {"End then Up", {kEnd, kUp, kEnter}, 5},
        {"Down past the end stays", {kEnd, kDown, kEnter}, 6},
        {"Home", {kDown, kDown, kHome, kEnter}, 0},
        {"PgDn by a page of four", {kPgDn, kEnter}, 4},
        {"PgDn at the end", {kPgDn, kPgDn, kPgDn, kEnter}, 6},
        {"PgUp", {kEnd, kPgUp, kEnter}, 2},
        {"first letter, blanks before it skipped", {'b', kEnter}, 1},
        {"letter in either case", {'E', kEnter}, 4},
        {"a letter no item begins with", {kDown, 'z', kEnter}, 1},
        {"Esc", {kDown, kEsc}, -1},
        {"a function key does nothing", {kF1, kEnter}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string before = screen_bytes();
        // The keys are queued first because the list does not return until Enter or Esc. Each case
        // ends with one of those, so no key is left over for the next case.
        for (std::uint16_t key : k.keys)
            ASSERT_TRUE(pc::type_key(key));
        EXPECT_EQ(pc::wpickstr(10, 30, 15, -1, 0, 0x3e, 0x31, 0x74, items, 0, nullptr), k.want);
        EXPECT_EQ(screen_bytes(), before) << "the list's window is closed";
        EXPECT_EQ(pc::wcount(), 0);
    }
}

// Keys handed to the BIOS one at a time, each as the program waits for it, with a picture of
// video memory taken just before: what the list showed when the key was pressed.
struct ScriptedKeys : pc::KeySource {
    int wait_fd() const override { return -1; }
    // A key is handed over only once the program has waited (the clock moved on) with the
    // BIOS buffer empty.
    bool take(std::vector<std::uint16_t>& keys, std::int64_t now_us) override {
        // The first call only notes the time. After that a key needs a later clock reading and
        // equal head and tail pointers at 40:1A and 40:1C, which mean an empty buffer.
        if (last_us < 0) last_us = now_us;
        if (script.empty() || now_us == last_us || pc::peek(0x40, 0x1A) != pc::peek(0x40, 0x1C))
            return true;
        // Makes the next key wait for the clock to move again, so that the list can draw its
        // answer to this one before the next picture.
        last_us = now_us;
        shots.push_back(screen_bytes());
        keys.push_back(script.front());
        script.pop_front();
        return true;
    }
    std::int64_t deadline_us() const override { return -1; }
    std::deque<std::uint16_t> script;
    // One picture per key handed over, in script order: shots[1] shows the effect of the first
    // key, just before the second.
    std::vector<std::string> shots;
    std::int64_t last_us = -1;
};

std::uint8_t shot_ch(const std::string& shot, int row, int col) {
    return std::uint8_t(shot[std::size_t((row * 80 + col) * 2)]);
}
std::uint8_t shot_attr(const std::string& shot, int row, int col) {
    return std::uint8_t(shot[std::size_t((row * 80 + col) * 2 + 1)]);
}
std::string shot_text(const std::string& shot, int row, int col, int n) {
    std::string t;
    for (int i = 0; i < n; ++i)
        t += char(shot_ch(shot, row, col + i));
    return t;
}

// Passed to the list as a callback, so the title goes on the window the list has just opened.
void titled() {
    pc::wtitle(" Choose an Option ", pc::kTitleCentre, 0x39);
}

TEST_F(TextWindowsTest, PickListShowsItemsBarTitleAndScrolls) {
    auto k = std::make_unique<ScriptedKeys>();
    // The console takes ownership of the source, so this plain pointer is kept to set the script
    // and read the pictures afterwards.
    ScriptedKeys* keys = k.get();
    pc::local_console().connect(std::make_unique<NoDisplay>(), std::move(k));
    static char a[] = "Alpha", b[] = "Bravo Two", c[] = "Charlie", d[] = "Delta", e[] = "Echo",
                f[] = "Foxtrot", g[] = "Golf";
    static char* items[] = {a, b, c, d, e, f, g, nullptr};
    keys->script = {kDown, kEnd, kEnter};
    std::string before = screen_bytes();
    EXPECT_EQ(pc::wpickstr(10, 25, 15, -1, 0, 0x3e, 0x31, 0x74, items, 0, titled), 6);
    EXPECT_EQ(screen_bytes(), before);
    ASSERT_EQ(keys->shots.size(), 3u);

    // As wide as the longest item (9) plus the frame: columns 25 to 35; 4 rows inside.
    const std::string& first = keys->shots[0];
    EXPECT_EQ(shot_ch(first, 10, 25), 0xDA);
    EXPECT_EQ(shot_ch(first, 10, 35), 0xBF);
    EXPECT_EQ(shot_ch(first, 15, 35), 0xD9);
    EXPECT_EQ(shot_attr(first, 15, 25), 0x3e);
    // The column just right of the frame must still hold the background pattern.
    EXPECT_EQ(shot_ch(first, 10, 36), before[std::size_t((10 * 80 + 36) * 2)]);
    EXPECT_EQ(shot_text(first, 10, 26, 9), " Choose a") << "a title wider than the frame is cut";
    EXPECT_EQ(shot_attr(first, 10, 26), 0x39);
    for (int row = 0; row < 4; ++row) {
        // Short items are padded to the inner width of 9, so "Alpha" gets 4 blanks and the bar
        // reaches the frame on both sides.
        std::string want = std::string(items[row]) + std::string(9 - std::strlen(items[row]), ' ');
        EXPECT_EQ(shot_text(first, 11 + row, 26, 9), want);
        for (int col = 26; col <= 34; ++col)
            EXPECT_EQ(shot_attr(first, 11 + row, col), row == 0 ? 0x74 : 0x31);
    }
    EXPECT_EQ(shot_attr(keys->shots[1], 11, 26), 0x31);
    EXPECT_EQ(shot_attr(keys->shots[1], 12, 34), 0x74);
    // End: the last item at the bottom row, the rows above it the three before.
    const std::string& last = keys->shots[2];
    EXPECT_EQ(shot_text(last, 11, 26, 5), "Delta");
    EXPECT_EQ(shot_text(last, 14, 26, 5), "Golf ");
    EXPECT_EQ(shot_attr(last, 14, 26), 0x74);
}

TEST_F(TextWindowsTest, KeyAndLineInput) {
    pc::wopen(17, 20, 19, 60, 0, 0x34, 0x34);
    type({'d', kF1, '\x1b'});
    EXPECT_EQ(pc::wgetc(), 'd');
    // F1 has no character, so it reads as a single 0; the next call already returns Esc, with no
    // scan code in between.
    EXPECT_EQ(pc::wgetc(), 0);
    EXPECT_EQ(pc::wgetc(), 27);
    EXPECT_EQ(text_at(18, 21, 3), "d  ") << "only printable keys are echoed";

    pc::wclose();
    pc::wopen(17, 20, 19, 60, 0, 0x34, 0x34);
    pc::wputs("Door Name: ");
    // Room for 7 characters and the terminator. Backspace removes the x, F1 adds nothing, " II"
    // brings the count to 7, and " xyz" is dropped until Enter ends the line.
    char name[8];
    type_text("Doomx");
    type({kBackspace, kF1});
    type_text(" II xyz");
    type({kEnter});
    ASSERT_EQ(pc::wgets(name), 0);
    EXPECT_STREQ(name, "Doom II") << "keys past the buffer are refused";
    // The echo must match the buffer: the erased x and the refused keys leave nothing on the
    // screen.
    EXPECT_EQ(text_at(18, 21, 20), "Door Name: Doom II  ");
}

} // namespace
