// Chat mode and the sysop's shell from both ends: the test door (tests/e2e/test_door.cpp) with
// its caller at the master side of a pseudo-terminal, played through pyte, and the sysop's
// console inside tmux.
#include "tests/support/door_in_tmux.h"
#include "tests/support/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kel::test::DoorInTmux;
using kel::test::expect_test_door_text;
using kel::test::RemoteCaller;
using kel::test::vt_screen;
using kel::test::VtScreen;

// Plays the caller and the sysop against one running door: the caller's bytes go in through a
// pseudo-terminal, the sysop's keys through tmux. A test starts the door, sends input from one
// side, waits until the effect has arrived, and then compares snapshots of the two screens. The
// caller's side is an ever-growing byte stream, so a test notes its length before an action and
// searches from there, or text sent earlier would match. Tests that loop over several cases stop
// the console and make a new caller for each round.
const std::string kDoubleLine = "═";

// Takes a string because the glyph is three bytes in UTF-8, which std::string(n, c) cannot repeat.
// Zero or negative times gives an empty string.
std::string repeated(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

// Fills the row exactly: 32 + 13 + 35 = 80 columns, with the title's "[" in column 33 and its "C"
// in column 35. It must stay below kDoubleLine, since constants of one source file are initialised
// in order of definition.
const std::string kDivider =
    repeated(kDoubleLine, 32) + "[ Chat Mode ]" + repeated(kDoubleLine, 35);

class ChatAndShell : public DoorInTmux {
  protected:
    // The test door, reporting keys until "q", with the caller on the line.
    // Once `ready` is on both screens.
    void start(const std::string& mode = "KEYS", int width = 80, int height = 25,
               const std::string& ready = "READY", const std::string& shell = "/bin/sh") {
        ASSERT_FALSE(caller_->path().empty());
        // The environment is pasted together as shell text, so `shell` may carry further
        // assignments after the path. PS1 gives the shell a known prompt, which the tests wait for
        // as "sysop>".
        start_door(TEST_DOOR,
                   drive_.environment(caller_->path()) + " SHELL=" + shell + " PS1='sysop> '",
                   "'C:\\NODE1.CFG' 4 " + mode, width, height);
        // `ready` differs by mode: a door that displays a file stops at its "for more?" prompt,
        // and that is what the test must wait for before it sends a key.
        ASSERT_TRUE(shows(ready)) << screen();
        ASSERT_TRUE(caller_->saw(ready)) << caller_->received();
    }
    // Replays everything received since the line opened, not just the latest bytes: cursor
    // position, colours and older text all depend on what came before.
    VtScreen caller_screen() { return vt_screen("cp437", caller_->received(), drive_.root()); }
    // Snapshots of this moment, each with a label for failure messages. Wait for the expected text
    // on both sides first, or a screen may be caught half painted.
    std::vector<std::pair<std::string, VtScreen>> both_screens() {
        return {{"local", local_screen()}, {"caller", caller_screen()}};
    }
    // Both screens once `text` is on each of them.
    bool both_show(const std::string& local_text, const std::string& caller_text,
                   std::size_t from = 0) {
        // `from` limits the caller's side alone. The local screen is read as it stands now and has
        // no earlier bytes to skip.
        return shows(local_text) && caller_->saw(caller_text, from);
    }
    // The door's own text is back on both screens, as it was before, and it waits again.
    void expect_door_repainted(std::size_t resent_from) {
        // `resent_from` has to be taken before the key that leaves chat or the shell. The door's
        // first READY lies below that offset, so a match here proves that the text was sent again.
        ASSERT_TRUE(caller_->saw("READY", resent_from)) << caller_->received().substr(resent_from);
        // Waits for READY in its own row, because the checks below read the local screen once and
        // do not wait.
        ASSERT_TRUE(wait_for([&] { return local_screen().row(5).starts_with("READY"); }))
            << screen();
        expect_test_door_text(local_screen(), "local");
        expect_test_door_text(caller_screen(), "caller");
        // HasFailure() also counts failures from earlier in the same test, so the dump of both
        // 25-row screens can follow a mismatch that happened before the repaint.
        if (::testing::Test::HasFailure()) {
            std::string shown;
            for (const auto& [side, s] : both_screens())
                for (int r = 1; r <= 25; ++r)
                    shown += side + " " + std::to_string(r) + ": " + s.row(r) + "\n";
            ADD_FAILURE() << "the screens:\n" << shown;
        }
        // Checked on the local side alone: the status line belongs to the sysop and is not sent to
        // the caller.
        EXPECT_EQ(local_screen().row(24).substr(0, 15), " Jane Q Caller ")
            << "the status line again";
    }
    void expect_door_ends_cleanly() {
        // The marker carries the exit code, so a door that ends with another code fails here when
        // the wait runs out.
        ASSERT_TRUE(shows("DOOR-EXIT 0")) << screen();
        EXPECT_TRUE(shows("TTY-RESTORED", 1)) << screen();
        EXPECT_EQ(screen().find("READY"), std::string::npos) << "the door's screen is gone";
    }

    // Optional so that a looping test can call emplace() for a fresh pseudo-terminal each round;
    // the old one has served a finished door or has been hung up.
    std::optional<RemoteCaller> caller_{std::in_place};
};

TEST_F(ChatAndShell, F10ShowsBothSidesTypingInTheirHalvesOnBothScreens) {
    start();
    keys("F10");
    // The caller's side is searched as raw bytes, where a colour change can stand between the
    // bracket and the title, so the brackets are left out there.
    ASSERT_TRUE(both_show("[ Chat Mode ]", " Chat Mode ")) << screen();
    // With -l tmux types the text literally; without it, send-keys looks for key names such as
    // Enter or F10.
    keys("-l 'Hello caller'");
    ASSERT_TRUE(both_show("Hello caller", "Hello caller")) << screen();
    caller_->type("Hi sysop");
    ASSERT_TRUE(shows("Hi sysop")) << screen();
    // The caller's typing has moved the cursor to the lower half in between. " again" must still
    // land behind "Hello caller" in row 1, which shows that each side keeps its own position.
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
        // Row 5 held READY before chat began, so a blank row proves that the door's text was
        // removed.
        EXPECT_EQ(s.row(5), std::string(80, ' ')) << "the door's text cleared away";
        EXPECT_EQ(s.row(11), kDivider);
        EXPECT_EQ(s.row(12).substr(0, 8), "Hi sysop");
        EXPECT_EQ(s.row(13).substr(0, 4), "Next");
        // Attributes are VGA text bytes, background in the high four bits and foreground in the
        // low four: 0x0F is white on black, 0x0B light cyan on black.
        EXPECT_EQ(s.attribute(1, 1), 0x0F) << "the sysop's text white";
        EXPECT_EQ(s.attribute(12, 1), 0x0B) << "the caller's light cyan";
        EXPECT_EQ(s.attribute(11, 1), 0x0E);
        // Column 35 is the "C" of the title, while column 1 above it in the checks is part of the
        // yellow line.
        EXPECT_EQ(s.attribute(11, 35), 0x0A) << "the title light green";
    }

    std::size_t before_end = caller_->received().size();
    keys("Escape");
    expect_door_repainted(before_end);
    // Row 11 held the divider a moment ago, so this catches leftovers of the chat. Rows 24 and 25
    // are left out because the sysop's status line is there.
    for (const auto& [side, s] : both_screens())
        for (int r = 6; r <= 23; ++r)
            EXPECT_EQ(s.row(r), std::string(80, ' ')) << side << " row " << r;
    caller_->type("q");
    // 113 is the ASCII code of "q", the key that ends the KEYS mode.
    ASSERT_TRUE(caller_->saw("GOT 113")) << "the door waits for keys again";
    expect_door_ends_cleanly();
}

TEST_F(ChatAndShell, AltDRunsTheHostShellOnTheSysopsTerminalAlone) {
    start();
    keys("M-d");
    ASSERT_TRUE(shows("Type EXIT to return to the door.....")) << screen();
    ASSERT_TRUE(caller_->saw("Your sysop has dropped to DOS.....")) << caller_->received();
    ASSERT_TRUE(shows("sysop>")) << screen();
    // Taken after the caller's note has arrived, so the length stays the same for as long as the
    // shell keeps its output local.
    std::size_t in_shell = caller_->received().size();
    // The caller's key waits for the door; it is nothing the shell sees.
    caller_->type("z");
    // The command as typed holds "$((6*7))", not "42", so SHELL-42 can come from the shell's
    // output but not from the echo of the keys.
    keys("-l 'echo SHELL-$((6*7))'");
    keys("Enter");
    ASSERT_TRUE(shows("SHELL-42")) << screen();
    // Works because the note, the prompt and the command contain no "z" of their own; keep it so
    // when changing them.
    EXPECT_EQ(screen().find("z"), std::string::npos) << screen();
    EXPECT_EQ(caller_->received().size(), in_shell) << "nothing goes to the caller meanwhile";

    keys("-l exit");
    keys("Enter");
    expect_door_repainted(in_shell);
    // Covers the return to the door as well: neither the shell's output nor the command typed into
    // it may be part of what is repainted for the caller.
    std::string after = caller_->received().substr(in_shell);
    EXPECT_EQ(after.find("SHELL-42"), std::string::npos);
    EXPECT_EQ(after.find("echo"), std::string::npos);
    // 122 is "z", typed while the shell was running. Searching from in_shell shows that the door
    // reported it after the shell had started.
    ASSERT_TRUE(both_show("GOT 122", "GOT 122", in_shell)) << "the caller's key, kept for the door";
    caller_->type("q");
    expect_door_ends_cleanly();
}

// The note says "Type EXIT", and with bash, the usual $SHELL, EXIT is what ends the shell.
TEST_F(ChatAndShell, TypingExitAsTheNoteSaysReturnsToTheDoorFromBash) {
    if (!std::filesystem::exists("/bin/bash")) GTEST_SKIP() << "no /bin/bash";
    // No start-up file of the sysop's own.
    start("KEYS", 80, 25, "READY", "/bin/bash HOME=" + drive_.root().string());
    std::size_t before = caller_->received().size();
    keys("M-d");
    ASSERT_TRUE(shows("Type EXIT to return to the door.....")) << screen();
    keys("-l EXIT");
    keys("Enter");
    expect_door_repainted(before);
    EXPECT_EQ(screen().find("command not found"), std::string::npos) << screen();
    caller_->type("q");
    expect_door_ends_cleanly();
}

// A caller without ANSI chats line by line; a hang-up there ends the door with no key.
TEST_F(ChatAndShell, LineModeChatForACallerWithoutAnsi) {
    for (bool hang_up : {false, true}) {
        SCOPED_TRACE(hang_up ? "the caller hangs up" : "the sysop ends it");
        caller_.emplace();
        // Has to come before start(), since the door reads the drop file while starting up. False
        // gives a caller without ANSI.
        drive_.write_drop_file(false);
        start();
        keys("F10");
        ASSERT_TRUE(both_show("Chat mode entered..........", "Chat mode entered..........\n\r"))
            << screen();
        keys("-l 'Hi there'");
        keys("Enter");
        // The second "\n\r" is the blank line that follows the sysop's finished line. On this line
        // the LF comes before the CR.
        ASSERT_TRUE(caller_->saw("Hi there\n\r\n\r")) << caller_->received();
        caller_->type("Hello sysop\r");
        ASSERT_TRUE(shows("Hello sysop")) << screen();
        if (hang_up) {
            // No key follows the hang-up: line mode must notice the lost caller by itself, unlike
            // the split screen, which notices at its next key.
            caller_->hang_up();
            expect_door_ends_cleanly();
            stop_console();
            continue;
        }
        std::size_t before_end = caller_->received().size();
        keys("Escape");
        ASSERT_TRUE(caller_->saw("Chat mode ended..........", before_end));
        // The text before the cursor again, without colours.
        ASSERT_TRUE(caller_->saw("Yellow on blue \xFE", before_end)) << caller_->received();
        ASSERT_TRUE(wait_for([&] { return line(5).starts_with("READY"); })) << screen();
        // Counts bytes: 15 for "Yellow on blue " and 3 for the square make 18.
        EXPECT_EQ(line(1).substr(0, 18), "Yellow on blue ■");
        EXPECT_EQ(screen().find("Chat mode"), std::string::npos) << screen();
        caller_->type("q");
        ASSERT_TRUE(caller_->saw("GOT 113", before_end));
        expect_door_ends_cleanly();
        stop_console();
    }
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
            // The line drops while the shell still has the terminal. The shell is then left in the
            // normal way, so the door meets the lost carrier when it takes over again.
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

// ---- the kit from outside, as callers and sysops use it -------------------------------------

std::string numbered_lines(int count) {
    // Numbers from 1, so the last line carries `count`, and finding it shows that a display
    // reached the end of the file. Zero gives an empty text.
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "File line " + std::to_string(i) + "\r\n";
    return text;
}

TEST_F(ChatAndShell, CtrlSAtTheMorePromptHoldsTheRestUntilCtrlQ) {
    for (bool fossil : {true, false}) {
        SCOPED_TRACE(fossil ? "FOSSIL driver" : "UART");
        caller_.emplace();
        drive_.write("LONG.TXT", numbered_lines(30));
        ASSERT_FALSE(caller_->path().empty());
        // Calls start_door() directly because start() has no parameter for choosing between the
        // FOSSIL driver and the UART.
        start_door(TEST_DOOR, drive_.environment(caller_->path(), fossil),
                   "'C:\\NODE1.CFG' 4 SHOW 'C:\\LONG.TXT'");
        ASSERT_TRUE(caller_->saw("<N>onstop or <ENTER> for more? ")) << caller_->received();
        // Ctrl+S and the Enter that answers the prompt go out in one write, so the hold is already
        // ahead of the Enter when the door goes on with the file.
        caller_->type("\x13\r");
        // The sysop's side reaches the end of the display while the caller's side is held; the
        // same text is looked for at the caller only after Ctrl+Q.
        ASSERT_TRUE(shows("SHOWN 0")) << screen();
        caller_->type("\x11");
        ASSERT_TRUE(caller_->saw("SHOWN 0")) << caller_->received();
        // The last line has arrived, so what was held back was delivered and not dropped.
        EXPECT_NE(caller_->received().find("File line 30"), std::string::npos);
        caller_->type("x");
        expect_door_ends_cleanly();
        stop_console();
    }
}

TEST_F(ChatAndShell, APasteIntoALineKeepsItsLimitAndTheLinesAfterIt) {
    start("LINE");
    // 36 characters go into a field of 20: "a" to "t" are kept and the other 16 are dropped. They
    // must not spill into "second line", and the final "q" ends the mode.
    caller_->type("abcdefghijklmnopqrstuvwxyz0123456789\rsecond line\rq\r");
    ASSERT_TRUE(caller_->saw("LINE [q]")) << caller_->received();
    std::string got = caller_->received();
    EXPECT_NE(got.find("Line: abcdefghijklmnopqrst\n\rLINE [abcdefghijklmnopqrst]"),
              std::string::npos)
        << got;
    EXPECT_NE(got.find("LINE [second line]"), std::string::npos) << got;
    expect_door_ends_cleanly();
}

TEST_F(ChatAndShell, HangingUpAtAPromptEndsTheDoor) {
    enum class At { more_prompt, line_input };
    for (At at : {At::more_prompt, At::line_input}) {
        SCOPED_TRACE(int(at));
        caller_.emplace();
        drive_.write("LONG.TXT", numbered_lines(30));
        if (at == At::more_prompt) {
            start("BREAK 'C:\\LONG.TXT'", 80, 25, "for more?");
        } else {
            start("LINE");
            // Left without an Enter, and its echo is awaited, so the line is known to be under
            // edit when the caller hangs up.
            caller_->type("half a li");
            ASSERT_TRUE(caller_->saw("half a li"));
        }
        caller_->hang_up();
        expect_door_ends_cleanly();
        stop_console();
    }
}

TEST_F(ChatAndShell, ACallersFloodDuringChatLeavesBothScreensAlikeAndTheSysopInCharge) {
    for (bool fossil : {true, false}) {
        SCOPED_TRACE(fossil ? "FOSSIL driver" : "UART");
        caller_.emplace();
        start_door(TEST_DOOR, drive_.environment(caller_->path(), fossil),
                   "'C:\\NODE1.CFG' 4 KEYS");
        ASSERT_TRUE(caller_->saw("READY")) << caller_->received();
        keys("F10");
        ASSERT_TRUE(caller_->saw(" Chat Mode ")) << caller_->received();
        std::string flood;
        // Pieces with a two-digit number are 48 characters long, and a CR follows each seventh, so
        // about 336 characters run on between CRs and wrap over more than four rows. The whole
        // flood is 14632 bytes.
        for (int i = 0; i < 300; ++i)
            flood += "flood " + std::to_string(i) + " the quick brown fox jumps over the dog " +
                     (i % 7 == 6 ? "\r" : "");
        caller_->type(flood);
        // The sysop's keys are served in the middle of it, and end it.
        keys("-l 'sysop here'");
        // Each line's wrap sends more than the caller typed, at his own line's rate, so the
        // ring may be full when the flood ends and lose what comes next, as a real line's
        // would: the caller's last word waits until the door has caught up.
        for (std::size_t got = 0, rounds = 0; rounds < 150; ++rounds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::size_t now = caller_->received().size();
            // Settled means two readings 200 ms apart that are equal and not zero. The loop gives
            // up after 150 rounds, about 30 seconds.
            if (now == got && now > 0) break;
            got = now;
        }
        caller_->type("END");
        ASSERT_TRUE(caller_->saw("END")) << "what the ring could keep is shown";
        // Both last words must be on the local screen before the snapshots are taken, or the
        // comparison would catch one side still scrolling.
        ASSERT_TRUE(shows("END")) << screen();
        ASSERT_TRUE(shows("sysop here")) << screen();
        VtScreen local = local_screen(), remote = caller_screen();
        // Stops at row 23, as rows 24 and 25 differ by design: the status line is the sysop's.
        for (int r = 1; r <= 23; ++r)
            EXPECT_EQ(local.row(r), remote.row(r)) << "row " << r;
        std::size_t before_end = caller_->received().size();
        keys("Escape");
        expect_door_repainted(before_end);
        caller_->type("q");
        expect_door_ends_cleanly();
        stop_console();
    }
}

TEST_F(ChatAndShell, ASmallSysopWindowStillChatsAndShells) {
    start("KEYS", 60, 20);
    keys("F10");
    ASSERT_TRUE(caller_->saw(" Chat Mode ")) << caller_->received();
    keys("-l 'Hello'");
    ASSERT_TRUE(caller_->saw("Hello")) << caller_->received();
    caller_->type("Hi");
    ASSERT_TRUE(shows("Hi")) << screen();
    std::size_t before_end = caller_->received().size();
    keys("Escape");
    // expect_door_repainted() does not fit here: it reads the status line in row 24, and this
    // window has 20 rows.
    ASSERT_TRUE(caller_->saw("READY", before_end)) << caller_->received();
    keys("M-d");
    ASSERT_TRUE(shows("sysop>")) << screen();
    keys("-l exit");
    keys("Enter");
    ASSERT_TRUE(shows("READY")) << screen();
    caller_->type("q");
    ASSERT_TRUE(shows("DOOR-EXIT 0")) << screen();
    EXPECT_TRUE(shows("TTY-RESTORED", 1)) << screen();
}

TEST_F(ChatAndShell, ACallersPauseDuringChatHoldsTheirScreenOnlyUntilCtrlQ) {
    start();
    keys("F10");
    ASSERT_TRUE(caller_->saw(" Chat Mode ")) << caller_->received();
    caller_->type("\x13");
    keys("-l 'held back'");
    // The hold applies to the caller's output, not to the door: the sysop's typing must appear
    // locally before Ctrl+Q has been sent.
    ASSERT_TRUE(shows("held back")) << "the sysop goes on typing\n" << screen();
    caller_->type("\x11");
    ASSERT_TRUE(caller_->saw("held back")) << caller_->received();
    caller_->type("after");
    ASSERT_TRUE(shows("after")) << screen();
    std::size_t before_end = caller_->received().size();
    keys("Escape");
    expect_door_repainted(before_end);
    caller_->type("q");
    ASSERT_TRUE(caller_->saw("GOT 113", before_end)) << caller_->received().substr(before_end);
    expect_door_ends_cleanly();
}

TEST_F(ChatAndShell, TheSysopsWindowResizedDuringChatShowsTheWholeScreenAgain) {
    start();
    keys("F10");
    ASSERT_TRUE(shows("[ Chat Mode ]")) << screen();
    resize(50, 15);
    keys("-l 'small'");
    caller_->type("tiny");
    ASSERT_TRUE(caller_->saw("small")) << caller_->received();
    ASSERT_TRUE(shows("small")) << screen();
    resize(80, 25);
    // Row 24 did not exist in the 15-row window, so its text shows that the larger screen has been
    // painted.
    ASSERT_TRUE(wait_for([&] { return local_screen().row(24).starts_with(" Jane Q Caller "); }))
        << "the status line again\n"
        << screen();
    VtScreen local = local_screen();
    EXPECT_EQ(local.row(1).substr(0, 5), "small");
    // Compares all 80 columns, including columns 51 to 80, which the narrow window could not show.
    EXPECT_EQ(local.row(11), kDivider);
    EXPECT_EQ(local.row(24).substr(0, 15), " Jane Q Caller ");
    std::size_t before_end = caller_->received().size();
    keys("Escape");
    expect_door_repainted(before_end);
    caller_->type("q");
    expect_door_ends_cleanly();
}

// Alt+D also works from inside chat mode: the chat screen comes back, and the chat goes on.
TEST_F(ChatAndShell, TheShellFromInsideChatGivesTheChatBack) {
    start();
    keys("F10");
    ASSERT_TRUE(shows("[ Chat Mode ]")) << screen();
    keys("-l 'before'");
    caller_->type("yes");
    ASSERT_TRUE(caller_->saw("before")) << caller_->received();
    ASSERT_TRUE(shows("yes")) << screen();
    keys("M-d");
    ASSERT_TRUE(shows("sysop>")) << screen();
    std::size_t in_shell = caller_->received().size();
    keys("-l exit");
    keys("Enter");
    // Any "[" will do, from an escape sequence or from the title: it shows that something was sent
    // again after the shell.
    ASSERT_TRUE(caller_->saw("[", in_shell)) << caller_->received().substr(in_shell);
    ASSERT_TRUE(shows("[ Chat Mode ]")) << screen();
    keys("-l ' after'");
    caller_->type(" too");
    // The local screen has the joined text, but the caller's bytes are searched from in_shell on,
    // where the typed " too" need not directly follow "yes".
    ASSERT_TRUE(both_show("before after", " too", in_shell)) << screen();
    ASSERT_TRUE(shows("yes too")) << screen();
    for (const auto& [side, s] : both_screens()) {
        SCOPED_TRACE(side);
        EXPECT_EQ(s.row(1).substr(0, 12), "before after");
        EXPECT_EQ(s.row(11), kDivider);
        EXPECT_EQ(s.row(12).substr(0, 7), "yes too");
        // Column 10 is the "t" of "after" and, below, column 5 is the first "t" of "too". Both
        // were typed after the shell, so the colours of the two sides have survived it.
        EXPECT_EQ(s.attribute(1, 10), 0x0F);
        EXPECT_EQ(s.attribute(12, 5), 0x0B);
    }
    std::size_t before_end = caller_->received().size();
    keys("Escape");
    expect_door_repainted(before_end);
    caller_->type("q");
    expect_door_ends_cleanly();
}

} // namespace

// The caller's terminal program reads the pseudo-terminal as fast as the door writes, as sshd
// or telnetd would: the door keeps to the drop file's 38400 bit/s, so the space bar stops a
// nonstop display within about a screenful instead of after the whole file.
TEST_F(ChatAndShell, TheSpaceBarStopsANonstopDisplayOnAPseudoTerminalWithinAScreenful) {
    // 3000 lines make 46893 bytes. At 38400 bit/s and ten bits a byte that is about 12 seconds,
    // long enough for the space bar to arrive in the middle.
    drive_.write("LONG.TXT", numbered_lines(3000));
    start("BREAK 'C:\\LONG.TXT'", 80, 25, "for more?");
    caller_->type("N");
    const std::size_t nonstop = caller_->received().size();
    ASSERT_TRUE(caller_->saw("File line 100\n", nonstop)) << caller_->received().size();
    const std::size_t at_space = caller_->received().size();
    caller_->type(" ");
    ASSERT_TRUE(caller_->saw("SHOWN", at_space)) << caller_->received().size();
    const std::string got = caller_->received();
    // Counts what was still sent between the space bar and the end of the display. 8192 bytes are
    // about two seconds of the line at 3840 bytes a second.
    EXPECT_LT(got.find("SHOWN", at_space) - at_space, 8192u) << "sent after the space bar";
    EXPECT_EQ(got.find("File line 3000"), std::string::npos);
    caller_->type("x");
    expect_door_ends_cleanly();
}
