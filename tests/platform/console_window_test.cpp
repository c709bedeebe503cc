// Conio on the local screen: text windows, the text attribute, the cursor, clearing and
// formatted output land in video memory inside the window; keys and lines come from the
// local keyboard with their echo there.
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/local_console.h"
#include "platform/local_screen.h"
#include "tests/support/silent_console.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

using kel::test::NoDisplay;
using kel::test::NoKeys;

constexpr std::uint16_t kEnter = 0x1C0D, kBackspace = 0x0E08, kF1 = 0x3B00;

std::uint8_t ch_at(int row, int col) { // screen row and column from 1
    return std::uint8_t(pc::peekb(0xB800, std::uint16_t(((row - 1) * 80 + col - 1) * 2)));
}
std::uint8_t attr_at(int row, int col) {
    return std::uint8_t(pc::peekb(0xB800, std::uint16_t(((row - 1) * 80 + col - 1) * 2 + 1)));
}
std::string text_at(int row, int col, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += char(ch_at(row, col + i));
    return s;
}

class ConsoleWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        kel::test::boot_test_machine();
        pc::local_console().connect(std::make_unique<NoDisplay>(), std::make_unique<NoKeys>());
        pc::textmode(pc::C80);
        for (int i = 0; i < 2000; ++i) // a patterned screen shows what the window leaves alone
            pc::poke(0xB800, std::uint16_t(i * 2), 0x0700 | ('a' + i % 26));
    }
    static void type(std::initializer_list<std::uint16_t> keys) {
        for (std::uint16_t k : keys)
            ASSERT_TRUE(pc::type_key(k));
    }
};

TEST_F(ConsoleWindow, ClearAndOutputStayInsideTheWindowInTheAttribute) {
    std::string outside = text_at(4, 1, 80);
    pc::window(5, 5, 14, 7); // 10 columns, 3 rows
    pc::textattr(0x1e);
    pc::clrscr();
    EXPECT_EQ(pc::wherex(), 1);
    EXPECT_EQ(pc::wherey(), 1);
    for (int row = 5; row <= 7; ++row) {
        EXPECT_EQ(text_at(row, 5, 10), std::string(10, ' '));
        EXPECT_EQ(attr_at(row, 5), 0x1e);
        EXPECT_EQ(attr_at(row, 14), 0x1e);
        EXPECT_EQ(attr_at(row, 4), 0x07);
        EXPECT_EQ(attr_at(row, 15), 0x07);
    }
    EXPECT_EQ(text_at(4, 1, 80), outside);

    pc::gotoxy(3, 2);
    pc::textattr(0x1c);
    pc::cprintf("ab\ncd\rX");
    // "\n" goes one line down in the same column, "\r" back to the window's left edge.
    EXPECT_EQ(text_at(6, 5, 10), "  ab      ");
    EXPECT_EQ(text_at(7, 5, 10), "X   cd    ");
    EXPECT_EQ(attr_at(6, 7), 0x1c);
    EXPECT_EQ(attr_at(6, 9), 0x1e) << "cells not written keep their attribute";
    EXPECT_EQ(pc::wherex(), 2);
    EXPECT_EQ(pc::wherey(), 3);

    // Past the right edge the text wraps; past the bottom the window scrolls, alone.
    pc::cputs("123456789abc");
    EXPECT_EQ(text_at(5, 5, 10), "  ab      ");
    EXPECT_EQ(text_at(6, 5, 10), "X123456789");
    EXPECT_EQ(text_at(7, 5, 10), "abc       ");
    EXPECT_EQ(attr_at(7, 9), 0x1c) << "the new line is blanked in the text attribute";
    EXPECT_EQ(text_at(4, 1, 80), outside);
    EXPECT_EQ(ch_at(8, 5), std::uint8_t('a' + (7 * 80 + 4) % 26));

    pc::gotoxy(2, 3);
    pc::clreol();
    EXPECT_EQ(text_at(7, 5, 10), "a         ");
    pc::gotoxy(11, 1); // outside the window: ignored
    EXPECT_EQ(pc::wherex(), 2);
}

TEST_F(ConsoleWindow, KeysAndLinesComeFromTheLocalKeyboard) {
    pc::window(5, 5, 75, 22);
    pc::textattr(0x1e);
    pc::clrscr();
    type({'y', kF1});
    EXPECT_EQ(pc::getche(), 'y');
    EXPECT_EQ(pc::getch(), 0);
    EXPECT_EQ(pc::getch(), 0x3B);
    EXPECT_EQ(text_at(5, 5, 2), "y ");
    EXPECT_EQ(pc::kbhit(), 0);

    pc::cputs(" Name: ");
    char name[6];
    type({'D', 'o', 'o', 'x', kBackspace, 'm', ' ', 'I', 'I', kEnter});
    ASSERT_NE(pc::cgets_s(name, sizeof name), nullptr);
    EXPECT_STREQ(name, "Doom ") << "keys past the buffer are refused";
    EXPECT_EQ(text_at(5, 5, 15), "y Name: Doom   ");
    EXPECT_EQ(attr_at(5, 12), 0x1e);
    EXPECT_EQ(pc::wherex(), 1) << "Enter ends the line at the start of the next";
    EXPECT_EQ(pc::wherey(), 2);
}

} // namespace
