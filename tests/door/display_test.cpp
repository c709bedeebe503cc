#include "kit/door/display.h"

#include "kit/door/door_state.h"
#include "kit/door/input.h"
#include "kit/door/output.h"
#include "tests/support/door_rig.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using kel::test::DoorRig;
using kel::test::DoorRigOptions;
using kel::test::FakeLine;
using kel::test::ScratchDir;

const std::string kPrompt = "<N>onstop or <ENTER> for more? ";
const std::string kEraser = "\r" + std::string(31, ' ') + "\r";
const std::string kBreakPrompt = "<S>top, <N>onstop or <ENTER> for more? ";
const std::string kBreakEraser = "\r" + std::string(39, ' ') + "\r";
const std::string kGrey = "\x1b[0;37;40m";

// Lines "L01" to "Lnn" as the file holds them, or as the caller receives them.
std::string file_lines(int from, int to, const char* end = "\r\n") {
    std::string s;
    char line[8];
    for (int i = from; i <= to; ++i) {
        std::snprintf(line, sizeof line, "L%02d", i);
        s += line;
        s += end;
    }
    return s;
}
std::string shown(int from, int to) {
    return file_lines(from, to, "\n\r");
}
std::string more(bool breakable) {
    return breakable ? kBreakPrompt + kBreakEraser : kPrompt + kEraser;
}

struct DisplayCase {
    const char* name;
    bool breakable;
    std::string file;
    std::vector<std::string> answers; // the caller's keys at each prompt in turn
    // The caller presses `key` once the display has sent `after` (empty: never).
    std::string after;
    char key;
    std::string expected;
    int foreground_after; // the colour was yellow before
};

class Display : public ::testing::TestWithParam<DisplayCase> {
  protected:
    ScratchDir dir;
};

TEST_P(Display, ShowsTheFileAPageAtATime) {
    const DisplayCase& c = GetParam();
    DoorRigOptions o;
    o.drive_c = dir.root().string();
    DoorRig rig(o);
    dir.write("SHOW.TXT", c.file);
    TDSetColor(14, 0);
    rig.take_sent();
    // Output reaches the line a little after the door writes it, so the caller answers once
    // the prompt has begun to arrive, and presses a key once `after` has arrived.
    std::size_t answered = 0;
    bool pressed = false;
    std::string so_far;
    rig.line().on_look = [&](FakeLine& l) {
        so_far.append(l.sent.begin(), l.sent.end());
        l.sent.clear();
        std::size_t prompts = 0;
        for (std::size_t at = so_far.find("for more"); at != std::string::npos;
             at = so_far.find("for more", at + 1))
            ++prompts;
        if (prompts > answered && l.incoming.empty() && answered < c.answers.size())
            l.give(
                std::vector<std::uint8_t>(c.answers[answered].begin(), c.answers[answered].end())),
                ++answered;
        if (!pressed && !c.after.empty() && so_far.find(c.after) != std::string::npos) {
            pressed = true;
            l.give({std::uint8_t(c.key)});
        }
    };
    const char* name = "C:\\SHOW.TXT";
    EXPECT_EQ(c.breakable ? TDDisplayBreakableFile(name) : TDDisplayFile(name), 0);
    so_far += rig.take_sent();
    rig.line().on_look = nullptr;
    const std::string stop = "\n\r" + kGrey;
    if (c.key == ' ' && c.expected.ends_with(stop)) {
        // Stopped by the space bar: what had gone out, at most a line more, then the stop.
        std::string before = c.expected.substr(0, c.expected.size() - stop.size());
        EXPECT_TRUE(so_far.starts_with(before)) << so_far;
        EXPECT_TRUE(so_far.ends_with(stop)) << so_far;
        EXPECT_LE(so_far.size(), c.expected.size() + 5) << so_far;
    } else {
        EXPECT_EQ(so_far, c.expected);
    }
    EXPECT_EQ(answered, c.answers.size()) << "a prompt for every answer";
    EXPECT_EQ(TDKeyPressed(), 0) << "no answer is left over";
    EXPECT_EQ(TDGetForeground(), c.foreground_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Display,
    ::testing::Values(
        DisplayCase{
            "TwentyOneLinesNoPrompt", false, file_lines(1, 21), {}, "", 0, shown(1, 21), 14},
        // The prompt follows the 22nd line even when nothing comes after it.
        DisplayCase{"TwentyTwoLinesPromptAfterTheLast",
                    false,
                    file_lines(1, 22),
                    {"\r"},
                    "",
                    0,
                    shown(1, 22) + more(false),
                    14},
        DisplayCase{"PromptEveryTwentyTwoLines",
                    false,
                    file_lines(1, 45),
                    {"\r", "\r"},
                    "",
                    0,
                    shown(1, 22) + more(false) + shown(23, 44) + more(false) + shown(45, 45),
                    14},
        DisplayCase{"NonstopShowsTheRest",
                    false,
                    file_lines(1, 50),
                    {"n"},
                    "",
                    0,
                    shown(1, 22) + more(false) + shown(23, 50),
                    14},
        // Keys other than Enter and N are ignored at the prompt; S only stops the
        // breakable display.
        DisplayCase{"OtherKeysAreIgnored",
                    false,
                    file_lines(1, 23),
                    {"xS \r"},
                    "",
                    0,
                    shown(1, 22) + kPrompt + kEraser + shown(23, 23),
                    14},
        DisplayCase{"NoFinalLineEnd", false, "first\r\nlast", {}, "", 0, "first\n\rlast", 14},
        DisplayCase{"EmptyFile", false, "", {}, "", 0, "", 14},
        // ANSI sequences pass unchanged; Ctrl-Z ends a text file.
        DisplayCase{"BytesPassUnchanged",
                    false,
                    "\x1b[1;31mred\tx\r\nend\x1a"
                    "after",
                    {},
                    "",
                    0,
                    "\x1b[1;31mred\tx\n\rend",
                    12},
        DisplayCase{"BreakablePromptsToo",
                    true,
                    file_lines(1, 45),
                    {"\r", "\r"},
                    "",
                    0,
                    shown(1, 22) + more(true) + shown(23, 44) + more(true) + shown(45, 45),
                    14},
        // S at the prompt stops without a line end or a colour change.
        DisplayCase{"StopAtThePrompt",
                    true,
                    file_lines(1, 30),
                    {"s"},
                    "",
                    0,
                    shown(1, 22) + more(true),
                    14},
        // The space bar stops at any moment, with a line end and light grey.
        DisplayCase{"SpaceStopsAtOnce",
                    true,
                    file_lines(1, 30),
                    {},
                    "L05\n\r",
                    ' ',
                    shown(1, 5) + "\n\r" + kGrey,
                    7},
        DisplayCase{"SpaceStopsAfterNonstop",
                    true,
                    file_lines(1, 60),
                    {"N"},
                    "L40\n\r",
                    ' ',
                    shown(1, 22) + more(true) + shown(23, 40) + "\n\r" + kGrey,
                    7},
        // Other keys typed during the breakable display are taken and lost.
        DisplayCase{"OtherKeysDuringTheDisplayAreLost",
                    true,
                    file_lines(1, 23),
                    {"\r"},
                    "L03\n\r",
                    'x',
                    shown(1, 22) + more(true) + shown(23, 23),
                    14}),
    [](const auto& info) { return std::string(info.param.name); });

// In the plain display, keys typed while it runs wait and answer the next prompt.
TEST(DisplayFile, KeysTypedDuringThePlainDisplayAnswerThePrompt) {
    ScratchDir dir;
    DoorRigOptions o;
    o.drive_c = dir.root().string();
    DoorRig rig(o);
    dir.write("SHOW.TXT", file_lines(1, 50));
    rig.type({'n'});
    EXPECT_EQ(TDDisplayFile("C:\\SHOW.TXT"), 0);
    EXPECT_EQ(rig.take_sent(), shown(1, 22) + more(false) + shown(23, 50));
}

TEST(DisplayFile, AMissingFileShowsNothing) {
    ScratchDir dir;
    DoorRigOptions o;
    o.drive_c = dir.root().string();
    DoorRig rig(o);
    EXPECT_EQ(TDDisplayFile("C:\\NONE.TXT"), 0);
    EXPECT_EQ(TDDisplayBreakableFile("C:\\NONE.TXT"), 0);
    EXPECT_EQ(rig.take_sent(), "");
}

// A caller who hangs up during a display (nonstop, or breakable before its first prompt) ends
// it at the next line at the latest: the door does not go on through the rest of the file for
// nobody, holding the node.
TEST(DisplayFile, AHangUpEndsTheDisplayAtTheNextLine) {
    for (auto show : {TDDisplayFile, TDDisplayBreakableFile}) {
        SCOPED_TRACE(show == TDDisplayFile ? "plain" : "breakable");
        ScratchDir dir;
        DoorRigOptions o;
        o.drive_c = dir.root().string();
        DoorRig rig(o);
        dir.write("LONG.TXT", file_lines(1, 99) + file_lines(1, 99) + file_lines(1, 99));
        rig.type({'n'});
        rig.line().on_look = [](FakeLine& l) {
            if (l.sent.size() >= 40) l.status.dcd = false;
        };
        kel::test::DoorEnding e = rig.run_to_end([show] { show("C:\\LONG.TXT"); });
        EXPECT_LT(e.seconds, 1.0) << "of the door's clock";
        EXPECT_LT(e.sent.size(), 40u + 20u);
    }
}

// Waiting at the prompt is a wait for a key like any other: the caller's limits hold.
TEST(DisplayFile, APromptNobodyAnswersEndsTheDoor) {
    ScratchDir dir;
    DoorRigOptions o;
    o.drive_c = dir.root().string();
    DoorRig rig(o);
    dir.write("SHOW.TXT", file_lines(1, 30));
    kel::test::DoorEnding e = rig.run_to_end([] { TDDisplayFile("C:\\SHOW.TXT"); });
    EXPECT_EQ(e.exit_code, 0);
    EXPECT_EQ(e.sent,
              shown(1, 22) + kPrompt + "\x1b[0;1;33;40m\n\rKeyboard input time has expired!\n\r");
}

} // namespace
