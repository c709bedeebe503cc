#include "kit/door/input.h"

#include "kit/door/door_state.h"
#include "kit/door/serial.h"
#include "kit/door/ui/lowlevel.h"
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

const std::string kYellow = "\x1b[0;1;33;40m";
const char kKeyboardExpired[] = "Keyboard input time has expired!";
const char kTimeExpired[] = "Sorry, your time has expired!";

DoorRigOptions remote_or_local(bool remote, pc::LocalTime start = DoorRigOptions::at(10, 0, 0)) {
    DoorRigOptions o;
    o.remote = remote;
    o.start = start;
    return o;
}

// The door ended on a limit: exit code 0, the message on both screens in yellow.
void expect_limit_message(const DoorEnding& e, bool remote, const std::string& message) {
    EXPECT_EQ(e.exit_code, 0);
    if (remote)
        EXPECT_EQ(e.sent, kYellow + "\n\r" + message + "\n\r");
    else
        EXPECT_EQ(e.sent, "") << "nothing goes to a local caller's line";
    int row = e.row_of(message);
    ASSERT_GT(row, 0) << "the message is on the local screen";
    EXPECT_LE(row, 23);
}

struct LimitCase {
    const char* name;
    pc::LocalTime door_started; // the door clock's start
    pc::LocalTime wait_starts;  // the moment TDGetch is called
    int minutes_left;
    std::vector<int> keys; // typed at the local keyboard before the wait
    const char* message;
    double min_seconds, max_seconds; // until the door ends, the final pause included
    int minutes_left_at_end;
};

class Limits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(Limits, EndTheWaitWithTheirMessageAndExitCodeZero) {
    const LimitCase& c = GetParam();
    for (bool remote : {true, false}) {
        SCOPED_TRACE(remote ? "remote" : "local");
        DoorRig rig(remote_or_local(remote, c.door_started));
        rig.time().set_local_time(c.wait_starts);
        TDMinutesLeft = std::int16_t(c.minutes_left);
        for (int k : c.keys)
            rig.type({k});
        DoorEnding e = rig.run_to_end([] { TDGetch(); });
        expect_limit_message(e, remote, c.message);
        EXPECT_GE(e.seconds, c.min_seconds);
        EXPECT_LE(e.seconds, c.max_seconds);
        EXPECT_EQ(e.minutes_left, c.minutes_left_at_end);
    }
}

using T = DoorRigOptions;
INSTANTIATE_TEST_SUITE_P(
    Cases, Limits,
    ::testing::Values(
        // Three idle periods of more than 60 s each, then the 1 s pause.
        LimitCase{"NoKeyForThreeMinutes",
                  T::at(10, 0, 0),
                  T::at(10, 0, 0),
                  60,
                  {},
                  kKeyboardExpired,
                  184,
                  188,
                  60},
        // The mark taken before midnight still counts the seconds after it.
        LimitCase{"NoKeyAcrossMidnight",
                  T::at(23, 50, 0),
                  T::at(23, 59, 30),
                  60,
                  {},
                  kKeyboardExpired,
                  184,
                  188,
                  60},
        // One minute allowed: the wait ends when the first full minute of the door is up.
        LimitCase{
            "OneMinuteLeft", T::at(10, 0, 0), T::at(10, 0, 20), 1, {}, kTimeExpired, 41, 42, 1},
        LimitCase{"DropFileGaveNoMinutes",
                  T::at(10, 0, 0),
                  T::at(10, 0, 0),
                  0,
                  {},
                  kTimeExpired,
                  1,
                  1.5,
                  0},
        // F6 takes the caller below zero: the wait started afresh ends at once.
        LimitCase{"F6BelowZero",
                  T::at(10, 0, 0),
                  T::at(10, 0, 5),
                  3,
                  {kKeyF6},
                  kTimeExpired,
                  1,
                  1.5,
                  -2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Input, CarrierLossEndsTheDoorSilently) {
    struct Case {
        const char* name;
        bool fossil;
        double drop_at;  // seconds into the wait; 0: already gone at the start
        bool xoff_first; // the caller paused output first
    };
    for (Case c :
         {Case{"GoneAtTheStart", true, 0, false}, Case{"GoneAtTheStartUart", false, 0, false},
          Case{"DroppedWhileWaiting", true, 30, false},
          Case{"DroppedWhileWaitingUart", false, 30, false},
          Case{"DroppedAfterCtrlS", false, 30, true}}) {
        SCOPED_TRACE(c.name);
        DoorRigOptions o;
        o.fossil = c.fossil;
        DoorRig rig(o);
        if (c.drop_at == 0) rig.line().status.dcd = false;
        double t0 = rig.seconds();
        bool paused = false;
        rig.line().on_look = [&](FakeLine& l) {
            double t = rig.seconds() - t0;
            if (c.xoff_first && !paused && t >= 5) {
                paused = true;
                l.give({0x13});
            }
            if (c.drop_at > 0 && t >= c.drop_at) l.status.dcd = false;
        };
        DoorEnding e = rig.run_to_end([] { TDGetch(); });
        rig.line().on_look = nullptr;
        EXPECT_EQ(e.exit_code, 0);
        EXPECT_EQ(e.sent, "");
        EXPECT_NEAR(e.seconds, c.drop_at, 1.0);
    }
}

// A caller who pauses the output with Ctrl-S and then goes quiet is ended by the inactivity
// limit all the same: the pause holds the parting message back only for a while.
TEST(Input, CtrlSFromAQuietCallerDoesNotHoldTheNode) {
    DoorRigOptions o;
    o.fossil = false; // the kit's own driver obeys XON/XOFF
    DoorRig rig(o);
    double t0 = rig.seconds();
    bool paused = false;
    rig.line().on_look = [&](FakeLine& l) {
        if (!paused && rig.seconds() - t0 >= 10) {
            paused = true;
            l.give({0x13});
        }
    };
    DoorEnding e = rig.run_to_end([] { TDGetch(); });
    rig.line().on_look = nullptr;
    expect_limit_message(e, true, kKeyboardExpired);
    EXPECT_LT(e.seconds, 184 + 130) << "at most one transmit budget on top of the limit";
}

TEST(Input, LocalKeyWinsOverAWaitingCallerByte) {
    for (bool fossil : {true, false}) {
        DoorRigOptions o;
        o.fossil = fossil;
        DoorRig rig(o);
        rig.caller_sends("r");
        rig.type({'l'});
        EXPECT_EQ(TDGetch(), 'l');
        EXPECT_EQ(lastkeylocal, 1) << "and is known for the sysop's";
        EXPECT_EQ(TDGetch(), 'r');
        EXPECT_EQ(lastkeylocal, 0);
    }
}

int g_shell_runs = 0;
void count_shell_run() {
    ++g_shell_runs;
}

// Bytes a caller's terminal sends for function keys, Home and Alt+D in the common encodings
// (VT100/xterm, SCO/ANSI-BBS, linux console, meta as ESC or the eighth bit, DOORWAY's NUL
// and scan code): each reaches the program as the plain bytes it is.
TEST(Input, CallerBytesSpellingSysopKeysAreOrdinaryCharacters) {
    const std::vector<std::string> sequences = {
        "\x1b[17~",
        "\x1b[18~",
        "\x1b[20~",
        "\x1b[21~", // F6, F7, F9, F10 (xterm, VT220)
        "\x1bOP",
        "\x1b[H",
        "\x1b[1~",
        "\x1bOH",
        "\x1b[7~", // F1, Home variants
        "\x1b[Q",
        "\x1b[U",
        "\x1b[X", // SCO F2 / F5 / F8 style
        "\x1b"
        "d",
        "\xe4", // Alt+D as ESC d and with the 8th bit
        std::string("\0\x40", 2),
        std::string("\0\x41", 2),
        std::string("\0\x43", 2),
        std::string("\0\x44", 2),
        std::string("\0\x47", 2),
        std::string("\0\x20", 2),
    };
    for (bool fossil : {true, false}) {
        SCOPED_TRACE(fossil ? "FOSSIL" : "UART");
        DoorRigOptions o;
        o.fossil = fossil;
        DoorRig rig(o);
        TDDropToDOS = count_shell_run;
        g_shell_runs = 0;
        for (const std::string& s : sequences) {
            SCOPED_TRACE(::testing::PrintToString(s));
            rig.caller_sends(s);
            for (unsigned char b : s)
                EXPECT_EQ(TDGetch(), b);
        }
        EXPECT_EQ(TDMinutesLeft, 60);
        EXPECT_EQ(help, 0);
        EXPECT_EQ(chat, 0);
        EXPECT_EQ(g_shell_runs, 0);
        EXPECT_EQ(TDKeyPressed(), 0);
    }
}

struct SysopKeyCase {
    const char* name;
    std::vector<int> keys;
    std::int16_t chat_before;
    int minutes_left, help_after, shell_runs;
    const char* row24_has; // the status line after the keys
    bool caller_sees_it;   // chat and the shell clear the caller's screen and send it again
};

class SysopKeys : public ::testing::TestWithParam<SysopKeyCase> {};

// A sysop key does its work and the wait goes on: the next key is the one TDGetch returns.
TEST_P(SysopKeys, ActAndTheWaitGoesOn) {
    const SysopKeyCase& c = GetParam();
    DoorRig rig;
    std::strcpy(TDUserName, "JOHN SMITH");
    TDDropToDOS = count_shell_run;
    g_shell_runs = 0;
    chat = c.chat_before;
    for (int k : c.keys)
        rig.type({k});
    rig.type({'z'});
    EXPECT_EQ(TDGetch(), 'z');
    EXPECT_EQ(TDMinutesLeft, c.minutes_left);
    EXPECT_EQ(help, c.help_after);
    EXPECT_EQ(g_shell_runs, c.shell_runs);
    EXPECT_EQ(chat, c.chat_before);
    EXPECT_NE(screen_row(24).find(c.row24_has), std::string::npos) << screen_row(24);
    if (!c.caller_sees_it) {
        EXPECT_EQ(rig.take_sent(), "") << "nothing of it reaches the caller";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SysopKeys,
    ::testing::Values(
        SysopKeyCase{"F6TakesFive", {kKeyF6}, 0, 55, 0, 0, "JOHN SMITH", false},
        SysopKeyCase{"F7GivesFive", {kKeyF7, kKeyF7}, 0, 70, 0, 0, "JOHN SMITH", false},
        SysopKeyCase{"HomeShowsTheHelp", {kKeyHome}, 0, 60, 1, 0, "[F6] Take 5", false},
        SysopKeyCase{"HomeTwiceGoesBack", {kKeyHome, kKeyHome}, 0, 60, 0, 0, "JOHN SMITH", false},
        SysopKeyCase{"AltDRunsTheShell", {kKeyAltD}, 0, 60, 0, 1, "JOHN SMITH", true},
        SysopKeyCase{"F10StartsChat", {kKeyF10, 27}, 0, 60, 0, 0, "JOHN SMITH", true},
        SysopKeyCase{"F10DuringChat", {kKeyF10}, 1, 60, 0, 0, "JOHN SMITH", false},
        SysopKeyCase{"AltDDuringChat", {kKeyAltD}, 1, 60, 0, 1, "JOHN SMITH", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Input, F9EndsTheDoorAtOnce) {
    for (bool remote : {true, false}) {
        DoorRig rig(remote_or_local(remote));
        rig.type({kKeyF9, 'z'});
        DoorEnding e = rig.run_to_end([] { TDGetch(); });
        EXPECT_EQ(e.exit_code, 0);
        EXPECT_EQ(e.sent, "");
        EXPECT_LT(e.seconds, 0.5);
    }
}

TEST(Input, OtherLocalKeysReachTheProgram) {
    DoorRig rig(remote_or_local(false));
    const int up = 256 + 0x48, f1 = 256 + 0x3B, alt_x = 256 + 0x2D, f8 = 256 + 0x42;
    rig.type({up, f1, alt_x, f8, 'a', 27, 13});
    for (int expected : {up, f1, alt_x, f8, int('a'), 27, 13})
        EXPECT_EQ(TDGetch(), expected);
    EXPECT_EQ(TDMinutesLeft, 60);
}

// F7 while the caller is idle: the status line shows the new time at once, and the three
// idle minutes count again from the key. Before it, each idle minute refreshed the line.
TEST(Input, F7DuringAWaitRedrawsTheStatusLineAndRestartsTheIdleCount) {
    DoorRig rig;
    double t0 = rig.seconds();
    std::string row25_after_f7, row24_before;
    bool typed = false;
    rig.line().on_look = [&](FakeLine& l) {
        double t = rig.seconds() - t0;
        if (row24_before.empty() && t >= 130) row24_before = screen_row(24);
        if (!typed && t >= 150) {
            typed = true;
            rig.type({kKeyF7});
        }
        if (typed && row25_after_f7.empty() && t >= 151) row25_after_f7 = screen_row(25);
        if (t >= 300 && l.incoming.empty()) l.give({'x'});
    };
    EXPECT_EQ(TDGetch(), 'x') << "the wait went on past three minutes from its start";
    rig.line().on_look = nullptr;
    EXPECT_NEAR(rig.seconds() - t0, 300, 1);
    EXPECT_EQ(TDMinutesLeft, 65);
    EXPECT_EQ(row25_after_f7.substr(65, 14), "Time Left:  63") << row25_after_f7;
    EXPECT_EQ(row24_before.substr(65, 14), "Time On  :   2")
        << "each idle minute redraws the status line: " << row24_before;
}

TEST(Input, KeyPressedLooksWithoutTaking) {
    DoorRig rig;
    EXPECT_EQ(TDKeyPressed(), 0);
    rig.type({'a'});
    EXPECT_EQ(TDKeyPressed(), 1);
    EXPECT_EQ(TDKeyPressed(), 1);
    EXPECT_EQ(TDGetch(), 'a');
    rig.caller_sends("b");
    EXPECT_EQ(TDKeyPressed(), 1);
    TDBaudRate = 0;
    EXPECT_EQ(TDKeyPressed(), 0) << "a local caller's line is not read";
    TDBaudRate = 9600;
    EXPECT_EQ(TDGetch(), 'b');
    EXPECT_EQ(TDKeyPressed(), 0);
}

struct GetsCase {
    const char* name;
    int size;
    std::vector<int> keys;
    std::string line;
    std::string echo; // what the caller saw
};

class Gets : public ::testing::TestWithParam<GetsCase> {};

TEST_P(Gets, EditsAndLimitsTheLine) {
    const GetsCase& c = GetParam();
    DoorRig rig;
    UICursorMove(5, 1);
    for (int k : c.keys)
        rig.type({k});
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(TDGets(buffer, c.size), buffer);
    EXPECT_EQ(std::string(buffer), c.line);
    EXPECT_EQ(rig.take_sent(), c.echo);
    EXPECT_EQ(UICursorRow(), 6) << "both screens are on a new line";
    EXPECT_EQ(UICursorColumn(), 1);
    if (c.line.find('\x7f') == std::string::npos) { // DEL rubs out on the local screen
        EXPECT_EQ(screen_row(5).substr(0, c.line.size()), c.line);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Gets,
    ::testing::Values(
        GetsCase{
            "FullLineIgnoresTheFifthKey", 5, {'a', 'b', 'c', 'd', 'e', 13}, "abcd", "abcd\n\r"},
        GetsCase{"BackspaceOnAnEmptyLineSendsNothing", 5, {8, 'o', 'k', 13}, "ok", "ok\n\r"},
        GetsCase{"BackspaceRemovesAndRubsOut",
                 8,
                 {'a', 'b', 'c', 8, 8, 'x', 13},
                 "ax",
                 "abc\b \b\b \bx\n\r"},
        GetsCase{"RoomAgainAfterABackspace", 3, {'a', 'b', 'c', 8, 'd', 13}, "ad", "ab\b \bd\n\r"},
        // DEL and an extended key are stored as characters (the key by its low 8 bits).
        GetsCase{"NoOtherEditingKeys", 8, {'a', 127, 256 + 0x48, 13}, "a\x7fH", "a\x7fH\n\r"},
        GetsCase{"SizeOneHoldsNothing", 1, {'a', 13}, "", "\n\r"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
