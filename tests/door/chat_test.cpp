#include "kit/door/chat.h"

#include "kit/door/door_state.h"
#include "kit/door/input.h"
#include "kit/door/output.h"
#include "kit/door/ui/lowlevel.h"
#include "kit/door/ui/video.h"
#include "platform/dos.h"
#include "tests/support/door_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kel::test::DoorEnding;
using kel::test::DoorRig;
using kel::test::DoorRigOptions;
using kel::test::FakeLine;
using kel::test::screen_attribute;
using kel::test::screen_row;
using kel::test::without_ansi;

constexpr int kEsc = 27;

// One key of a chat: from the local keyboard (the sysop) or from the caller's line.
struct Step {
    bool sysop;
    int key;
};
using Script = std::vector<Step>;

Script sysop(const std::string& text) {
    Script s;
    for (unsigned char c : text)
        s.push_back({true, c});
    return s;
}
Script caller(const std::string& text) {
    Script s;
    for (unsigned char c : text)
        s.push_back({false, c});
    return s;
}
Script operator+(Script a, const Script& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Script lines(bool from_sysop, int count) { // "r1\r" ... "r<count>\r"
    Script s;
    for (int i = 1; i <= count; ++i) {
        std::string text = "r" + std::to_string(i) + "\r";
        s = s + (from_sysop ? sysop(text) : caller(text));
    }
    return s;
}

// The local screen while chat mode ran, just before the sysop's Esc.
struct DuringChat {
    std::string rows[26];
    int cursor_row = 0, cursor_column = 0;
    std::string sent; // what the caller received from F10 up to then
};

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Starts chat with F10 inside TDGetch and plays the script one key every half second of
// the fake clock, so each key is taken before the next one comes. Then the sysop's Esc
// ends the chat, and a last key shows that the wait for a key went on.
DuringChat chat_through(DoorRig& rig, const Script& script) {
    DuringChat during;
    rig.type({kKeyF10});
    double t0 = rig.seconds();
    std::size_t next = 0;
    bool done = false;
    rig.line().on_look = [&](FakeLine& l) {
        double t = rig.seconds() - t0;
        if (done || t < 0.5 * double(next + 1)) return;
        if (next < script.size()) {
            const Step& s = script[next++];
            if (s.sysop)
                rig.type({s.key});
            else
                l.give({std::uint8_t(s.key)});
            return;
        }
        done = true;
        for (int r = 1; r <= 25; ++r)
            during.rows[r] = screen_row(r);
        during.cursor_column = pc::peekb(0x40, 0x50) + 1;
        during.cursor_row = pc::peekb(0x40, 0x51) + 1;
        std::string sent(l.sent.begin(), l.sent.end());
        during.sent = sent;
        rig.type({kEsc, 'z'});
    };
    EXPECT_EQ(TDGetch(), 'z');
    rig.line().on_look = nullptr;
    EXPECT_TRUE(done) << "the chat ended before its script";
    EXPECT_EQ(chat, 0);
    return during;
}

// Rows 1 to 23 of a known picture, each cell's attribute from its row and column.
void paint_known_screen() {
    for (int r = 1; r <= 23; ++r)
        for (int c = 1; c <= 80; ++c)
            UIFillOne(std::int16_t(r), std::int16_t(c), std::int16_t('A' + (r + c) % 26),
                      std::int16_t(r == 23 ? 0x1E : (c < 40 ? 0x07 : 0x4F)));
}

struct SplitCase {
    const char* name;
    bool remote;
    Script script;
    std::vector<std::pair<int, std::string>> rows; // row, its text (trailing blanks dropped)
    int cursor_row, cursor_column;
};

class SplitScreen : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitScreen, WrapsCarriesAndScrollsEachHalf) {
    const SplitCase& c = GetParam();
    DoorRigOptions o;
    o.remote = c.remote;
    DoorRig rig(o);
    DuringChat during = chat_through(rig, c.script);
    for (const auto& [row, text] : c.rows)
        EXPECT_EQ(trimmed(during.rows[row]), text) << "row " << row;
    EXPECT_EQ(during.cursor_row, c.cursor_row);
    EXPECT_EQ(during.cursor_column, c.cursor_column);
    // The divider stays whatever the halves do.
    EXPECT_EQ(during.rows[11].substr(32, 13), "[ Chat Mode ]");
    EXPECT_EQ(during.rows[11].substr(0, 32), std::string(32, '\xcd'));
}

const std::string kHello = "hello " + std::string(73, 'w'); // 79 characters, a blank at 6
const std::string k79 = std::string(79, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitScreen,
    ::testing::Values(
        SplitCase{"SysopTypesOnTheTopHalf", true, sysop("hi"), {{1, "hi"}, {12, ""}}, 1, 3},
        SplitCase{"BackspaceRubsOutButNotBeforeColumnOne",
                  true,
                  sysop("ab\bc\r\bd"),
                  {{1, "ac"}, {2, "d"}},
                  2,
                  2},
        // A key after a full row takes the row's last word along to the next row.
        SplitCase{"SysopCarry",
                  true,
                  sysop(kHello + "x"),
                  {{1, "hello"}, {2, std::string(73, 'w') + "x"}},
                  2,
                  75},
        SplitCase{"CallerCarry",
                  true,
                  caller(kHello + "x"),
                  {{12, "hello"}, {13, std::string(73, 'w') + "x"}},
                  13,
                  75},
        SplitCase{"NoBlankStartsTheNextRowWithTheKey",
                  true,
                  sysop(k79 + "b"),
                  {{1, k79}, {2, "b"}},
                  2,
                  2},
        SplitCase{"BlankInColumn79StartsANewRowUnwritten",
                  true,
                  sysop(std::string(78, 'a') + " c"),
                  {{1, std::string(78, 'a')}, {2, "c"}},
                  2,
                  2},
        SplitCase{
            "BlankInColumn80CarriesNothing", true, sysop(k79 + " c"), {{1, k79}, {2, "c"}}, 2, 2},
        // The eleventh row: rows 7 to 10 move up to 1 to 4, typing goes on in row 5.
        SplitCase{"SysopScroll",
                  true,
                  lines(true, 10) + sysop("r11"),
                  {{1, "r7"}, {2, "r8"}, {3, "r9"}, {4, "r10"}, {5, "r11"}, {6, ""}, {10, ""}},
                  5,
                  4},
        SplitCase{"CallerScroll",
                  true,
                  lines(false, 10) + caller("r11"),
                  {{12, "r7"}, {15, "r10"}, {16, "r11"}, {17, ""}, {21, ""}},
                  16,
                  4},
        // A carry out of the caller's last row scrolls first; the word lands on row 16.
        SplitCase{"CallerCarryOutOfTheLastRow",
                  true,
                  lines(false, 9) + caller(kHello + "x"),
                  {{12, "r7"}, {14, "r9"}, {15, "hello"}, {16, std::string(73, 'w') + "x"}},
                  16,
                  75},
        SplitCase{"SidesKeepTheirPlaces",
                  true,
                  sysop("hi") + caller("yo") + sysop("!\r") + caller("u"),
                  {{1, "hi!"}, {2, ""}, {12, "you"}},
                  12,
                  4},
        // Ctrl+L is ignored from both sides; the caller's Esc is a key like any other.
        SplitCase{"CtrlLIgnoredAndTheCallersEscGoesOn",
                  true,
                  caller("\x0c"
                         "a\x1b"
                         "b") +
                      sysop("\x0cx"),
                  {{1, "x"},
                   {12, "a\x1b"
                        "b"}},
                  1,
                  2},
        // The key TDGetch returns after a sysop key it handled goes to the side that gave
        // it.
        SplitCase{"AKeyAfterASysopKeyKeepsItsSide",
                  true,
                  sysop("a") + Script{{true, kKeyF7}} + caller("c") + sysop("b"),
                  {{1, "ab"}, {12, "c"}},
                  1,
                  3},
        // A caller at the local console: the line is not read.
        SplitCase{"LocalCallerOnlyTheSysopSide",
                  false,
                  caller("no") + sysop("ok"),
                  {{1, "ok"}, {12, ""}},
                  1,
                  3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Chat, SplitScreenColoursAndDivider) {
    DoorRig rig;
    DuringChat during = chat_through(rig, sysop("s") + caller("c"));
    EXPECT_EQ(during.sent.substr(0, 5), "\x0c\x1b[2J")
        << "both screens are cleared first, whatever terminal the caller has";
    std::string shown = without_ansi(during.sent);
    EXPECT_NE(shown.find(std::string(80, '\xcd')), std::string::npos);
    EXPECT_NE(during.sent.find("\x1b[11;33H[\x1b[0;1;32;40m Chat Mode \x1b[0;1;33;40m]"),
              std::string::npos)
        << ::testing::PrintToString(during.sent);
    EXPECT_NE(during.sent.find("\x1b[0;1;37;40ms"), std::string::npos) << "the sysop in white";
    EXPECT_NE(during.sent.find("\x1b[0;1;36;40m\x1b[12;1Hc"), std::string::npos)
        << "the caller in light cyan, on its own half";
}

// The end puts back what both screens showed: rows 1 to 23 with their colours, never the
// last two cells of row 23, then the cursor and colours as they were.
TEST(Chat, SplitScreenEndResendsTheScreen) {
    DoorRig rig;
    paint_known_screen();
    std::string before[24];
    for (int r = 1; r <= 23; ++r)
        before[r] = screen_row(r);
    UIFore = 3;
    UIBack = 0;
    UICursorMove(5, 10);
    chat_through(rig, sysop("hello\r") + caller("there"));
    std::string sent = rig.take_sent();
    std::size_t clear = sent.rfind("\x1b[2J");
    ASSERT_NE(clear, std::string::npos);
    std::string resent = sent.substr(clear + 4);
    std::string expected;
    for (int r = 1; r <= 22; ++r)
        expected += before[r];
    expected += before[23].substr(0, 78);
    EXPECT_EQ(without_ansi(resent), expected + " \b");
    EXPECT_NE(resent.find("\x1b[0;1;33;44m"), std::string::npos) << "the colours go too";
    EXPECT_TRUE(resent.ends_with("\x1b[0;36;40m \b\x1b[5;10H"))
        << ::testing::PrintToString(resent.substr(resent.size() - 30));
    for (int r = 1; r <= 22; ++r)
        EXPECT_EQ(screen_row(r), before[r]) << "row " << r;
    EXPECT_EQ(screen_row(23).substr(0, 78), before[23].substr(0, 78));
    EXPECT_EQ(screen_attribute(2, 50), 0x4F);
    EXPECT_EQ(UICursorRow(), 5);
    EXPECT_EQ(UICursorColumn(), 10);
    EXPECT_EQ(UIFore, 3);
}

// The other sysop keys stay in force during chat; F10 itself does nothing then.
TEST(Chat, SysopKeysDuringChat) {
    DoorRig rig;
    DuringChat during =
        chat_through(rig, sysop("a") + Script{{true, kKeyF10}, {true, kKeyF7}} + sysop("b"));
    EXPECT_EQ(trimmed(during.rows[1]), "ab") << "a second F10 neither clears nor restarts";
    EXPECT_EQ(TDMinutesLeft, 65);
    EXPECT_EQ(std::count(during.sent.begin(), during.sent.end(), '\x0c'), 1);
}

// Line mode, for a caller without ANSI.
struct LineCase {
    const char* name;
    Script script;
    std::vector<std::pair<int, std::string>> rows; // from the row where the chat began
};

class LineMode : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineMode, CarriesTheCutWordToTheNextRow) {
    const LineCase& c = GetParam();
    DoorRig rig;
    TDAnsiColor = 0;
    UICursorMove(3, 1);
    DuringChat during = chat_through(rig, c.script);
    EXPECT_EQ(trimmed(during.rows[4]), "Chat mode entered..........");
    for (const auto& [row, text] : c.rows)
        EXPECT_EQ(trimmed(during.rows[5 + row]), text) << "row " << row;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineMode,
    ::testing::Values(LineCase{"SysopCarry",
                               sysop(kHello + "x"),
                               {{0, "hello"}, {1, std::string(73, 'w') + "x"}}},
                      LineCase{"CallerCarry",
                               caller(kHello + "x"),
                               {{0, "hello"}, {1, std::string(73, 'w') + "x"}}},
                      // Without a blank the key goes in column 80 and the text runs on.
                      LineCase{"NoBlankRunsOn", sysop(k79 + "bc"), {{0, k79 + "b"}, {1, "c"}}},
                      LineCase{"BlankInColumnOneDoesNotCount",
                               sysop(" " + std::string(78, 'a') + "x"),
                               {{0, " " + std::string(78, 'a') + "x"}}},
                      LineCase{"EnterAndBackspace",
                               sysop("ab\bc\rd") + caller("\x1b"
                                                          "e"),
                               {{0, "ac"},
                                {1, ""},
                                {2, "d\x1b"
                                    "e"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Chat, LineModeEndSendsTheScreenUpToTheCursor) {
    DoorRig rig;
    TDAnsiColor = 0;
    UIOutStr(1, 1, "first row");
    UIOutStr(2, 1, "second");
    UICursorMove(2, 7);
    chat_through(rig, sysop("hi"));
    std::string sent = rig.take_sent();
    std::string tail = "\n\rChat mode ended..........\n\r\x0c" + std::string("first row") +
                       std::string(71, ' ') + "second" + " " + "\b \b";
    EXPECT_TRUE(sent.ends_with(tail)) << ::testing::PrintToString(sent);
    EXPECT_EQ(trimmed(screen_row(1)), "first row");
    EXPECT_EQ(trimmed(screen_row(2)), "second");
    EXPECT_EQ(UICursorRow(), 2);
    EXPECT_EQ(UICursorColumn(), 7);
}

TEST(Chat, LineModeEndStopsAtTheLastCellsOfRow23) {
    DoorRig rig;
    TDAnsiColor = 0;
    paint_known_screen();
    UICursorMove(23, 80);
    chat_through(rig, sysop("x"));
    std::string sent = rig.take_sent();
    std::size_t ff = sent.rfind('\x0c');
    ASSERT_NE(ff, std::string::npos);
    EXPECT_EQ(sent.size() - ff - 1, std::size_t(22 * 80 + 78)) << "no \\b \\b, nothing past 23/78";
}

TEST(Chat, LineModeEndsOnCarrierLoss) {
    DoorRig rig;
    TDAnsiColor = 0;
    rig.type({kKeyF10});
    double t0 = rig.seconds();
    rig.line().on_look = [&](FakeLine& l) {
        if (rig.seconds() - t0 > 5) l.status.dcd = false;
    };
    DoorEnding e = rig.run_to_end([] { TDGetch(); });
    rig.line().on_look = nullptr;
    EXPECT_EQ(e.exit_code, 0);
    EXPECT_NEAR(e.seconds, 5, 1);
    EXPECT_NE(e.row_of("Chat mode entered"), 0);
}

TEST(Chat, WrapWordCarriesTheLastWord) {
    DoorRig rig;
    char carried[81];
    std::string text = "one two" + std::string(72, 'x');
    EXPECT_STREQ(TDChatWrapWord(text.c_str(), carried, 'y'),
                 ("two" + std::string(72, 'x') + "y").c_str());
    EXPECT_EQ(rig.take_sent(), [] {
        std::string s;
        for (int i = 0; i < 80 - 4; ++i)
            s += "\b \b";
        return s;
    }());
    EXPECT_STREQ(TDChatWrapWord(text.c_str(), carried, ' '), "");
    EXPECT_EQ(rig.take_sent(), "");
}

} // namespace
