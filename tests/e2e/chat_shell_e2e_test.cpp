// Chat mode and the sysop's shell from both ends: the test door (tests/e2e/test_door.cpp) with
// its caller at the master side of a pseudo-terminal, played through pyte, and the sysop's
// console inside tmux.
#include "tests/support/door_in_tmux.h"
#include "tests/support/shell.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using kel::test::DoorInTmux;
using kel::test::expect_test_door_text;
using kel::test::RemoteCaller;
using kel::test::vt_screen;
using kel::test::VtScreen;

const std::string kDoubleLine = "═";

std::string repeated(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

const std::string kDivider =
    repeated(kDoubleLine, 32) + "[ Chat Mode ]" + repeated(kDoubleLine, 35);

class ChatAndShell : public DoorInTmux {
  protected:
    // The test door, reporting keys until "q", with the caller on the line.
    void start(const std::string& mode = "KEYS", int width = 80, int height = 25) {
        ASSERT_FALSE(caller_->path().empty());
        start_door(TEST_DOOR, drive_.environment(caller_->path()) + " SHELL=/bin/sh PS1='sysop> '",
                   "'C:\\NODE1.CFG' 1 " + mode, width, height);
        ASSERT_TRUE(shows("READY")) << screen();
        ASSERT_TRUE(caller_->saw("READY")) << caller_->received();
    }
    VtScreen caller_screen() { return vt_screen("cp437", caller_->received(), drive_.root()); }
    std::vector<std::pair<std::string, VtScreen>> both_screens() {
        return {{"local", local_screen()}, {"caller", caller_screen()}};
    }
    // Both screens once `text` is on each of them.
    bool both_show(const std::string& local_text, const std::string& caller_text,
                   std::size_t from = 0) {
        return shows(local_text) && caller_->saw(caller_text, from);
    }
    // The door's own text is back on both screens, as it was before, and it waits again.
    void expect_door_repainted(std::size_t resent_from) {
        ASSERT_TRUE(caller_->saw("READY", resent_from)) << caller_->received().substr(resent_from);
        ASSERT_TRUE(wait_for([&] { return local_screen().row(5).starts_with("READY"); }))
            << screen();
        expect_test_door_text(local_screen(), "local");
        expect_test_door_text(caller_screen(), "caller");
        if (::testing::Test::HasFailure()) {
            std::string shown;
            for (const auto& [side, s] : both_screens())
                for (int r = 1; r <= 25; ++r)
                    shown += side + " " + std::to_string(r) + ": " + s.row(r) + "\n";
            ADD_FAILURE() << "the screens:\n" << shown;
        }
        EXPECT_EQ(local_screen().row(24).substr(0, 15), " Jane Q Caller ")
            << "the status line again";
    }
    void expect_door_ends_cleanly() {
        ASSERT_TRUE(shows("DOOR-EXIT 0")) << screen();
        EXPECT_TRUE(shows("TTY-RESTORED", 1)) << screen();
        EXPECT_EQ(screen().find("READY"), std::string::npos) << "the door's screen is gone";
    }

    std::optional<RemoteCaller> caller_{std::in_place};
};

TEST_F(ChatAndShell, F10ShowsBothSidesTypingInTheirHalvesOnBothScreens) {
    start();
    keys("F10");
    ASSERT_TRUE(both_show("[ Chat Mode ]", " Chat Mode ")) << screen();
    keys("-l 'Hello caller'");
    ASSERT_TRUE(both_show("Hello caller", "Hello caller")) << screen();
    caller_->type("Hi sysop");
    ASSERT_TRUE(shows("Hi sysop")) << screen();
    keys("-l ' again'");
    keys("Enter");
    keys("-l 'Row two'");
    ASSERT_TRUE(both_show("Row two", "Row two")) << screen();
    caller_->type("\rNext");
    ASSERT_TRUE(both_show("Next", "Next")) << screen();

    for (const auto& [side, s] : both_screens()) {
        SCOPED_TRACE(side);
        EXPECT_EQ(s.row(1).substr(0, 18), "Hello caller again");
        EXPECT_EQ(s.row(2).substr(0, 7), "Row two");
        EXPECT_EQ(s.row(11), kDivider);
        EXPECT_EQ(s.row(12).substr(0, 8), "Hi sysop");
        EXPECT_EQ(s.row(13).substr(0, 4), "Next");
        EXPECT_EQ(s.attribute(1, 1), 0x0F) << "the sysop's text white";
        EXPECT_EQ(s.attribute(12, 1), 0x0B) << "the caller's light cyan";
        EXPECT_EQ(s.attribute(11, 1), 0x0E);
        EXPECT_EQ(s.attribute(11, 35), 0x0A) << "the title light green";
    }

    std::size_t before_end = caller_->received().size();
    keys("Escape");
    expect_door_repainted(before_end);
    for (const auto& [side, s] : both_screens())
        for (int r = 6; r <= 23; ++r)
            EXPECT_EQ(s.row(r), std::string(80, ' ')) << side << " row " << r;
    caller_->type("q");
    ASSERT_TRUE(caller_->saw("GOT 113")) << "the door waits for keys again";
    expect_door_ends_cleanly();
}

TEST_F(ChatAndShell, AltDRunsTheHostShellOnTheSysopsTerminalAlone) {
    start();
    keys("M-d");
    ASSERT_TRUE(shows("Type EXIT to return to the door.....")) << screen();
    ASSERT_TRUE(caller_->saw("Your sysop has dropped to DOS.....")) << caller_->received();
    ASSERT_TRUE(shows("sysop>")) << screen();
    std::size_t in_shell = caller_->received().size();
    // The caller's key waits for the door; it is nothing the shell sees.
    caller_->type("z");
    keys("-l 'echo SHELL-$((6*7))'");
    keys("Enter");
    ASSERT_TRUE(shows("SHELL-42")) << screen();
    EXPECT_EQ(screen().find("z"), std::string::npos) << screen();
    EXPECT_EQ(caller_->received().size(), in_shell) << "nothing goes to the caller meanwhile";

    keys("-l exit");
    keys("Enter");
    expect_door_repainted(in_shell);
    std::string after = caller_->received().substr(in_shell);
    EXPECT_EQ(after.find("SHELL-42"), std::string::npos);
    EXPECT_EQ(after.find("echo"), std::string::npos);
    ASSERT_TRUE(both_show("GOT 122", "GOT 122", in_shell)) << "the caller's key, kept for the door";
    caller_->type("q");
    expect_door_ends_cleanly();
}

// The ends of a door run from inside chat mode or the shell: all with exit code 0 and the
// sysop's terminal as it was.
TEST_F(ChatAndShell, CarrierLossAndF9EndTheDoorFromChatAndShell) {
    enum class End { f9_in_chat, hang_up_in_chat, hang_up_in_shell };
    for (End end : {End::f9_in_chat, End::hang_up_in_chat, End::hang_up_in_shell}) {
        SCOPED_TRACE(int(end));
        caller_.emplace();
        start();
        if (end == End::hang_up_in_shell) {
            keys("M-d");
            ASSERT_TRUE(shows("sysop>")) << screen();
            caller_->hang_up();
            keys("-l exit");
            keys("Enter");
        } else {
            keys("F10");
            ASSERT_TRUE(shows("[ Chat Mode ]")) << screen();
            if (end == End::f9_in_chat) {
                keys("F9");
            } else {
                caller_->hang_up();
                // The split screen finds the line gone at the next key it reads.
                keys("x");
            }
        }
        expect_door_ends_cleanly();
        stop_console();
    }
}

} // namespace
