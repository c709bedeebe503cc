/*
 * Exercises the sysop's local screen at three depths: the bytes the renderer sends for a text
 * screen, the raw mode and signal handling of a terminal, and a booted machine whose video memory
 * and keyboard run through a pseudo-terminal. The renderer tests feed it hand-made screens and
 * compare the escape sequences and text. The other tests mostly share the Pty fixture, where the
 * test plays the terminal at the master end and the code under test opens the slave by its path.
 * The machine takes that terminal over at its first video call, so the tests make one before they
 * expect any drawing. Cases that end or signal the process run in a child, and the parent then
 * inspects the terminal left behind.
 */
#include "platform/host/terminal.h"

#include "kit/door/ui/lowlevel.h"
#include "platform/dos.h"
#include "platform/host/host_time.h"
#include "platform/host/screen_renderer.h"
#include "platform/local_console.h"
#include "platform/video.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using pc::TextScreen;
using pc::host::ScreenRenderer;

// All 80 x 25 cells hold a space in attribute 7. Characters sit at even indexes and their
// attributes at the odd ones, as in text video memory.
TextScreen blank_screen() {
    TextScreen s;
    for (std::size_t i = 0; i < s.cells.size(); i += 2) {
        s.cells[i] = ' ';
        s.cells[i + 1] = 7;
    }
    return s;
}

// Row and column count from 0, while cursor sequences count from 1: a cell put at (4, 9) lands at
// index 658 and is addressed on the terminal as 5;10. There is no range check.
void put(TextScreen& s, int row, int column, std::uint8_t ch, std::uint8_t attr = 7) {
    s.cells[std::size_t((row * 80 + column) * 2)] = ch;
    s.cells[std::size_t((row * 80 + column) * 2 + 1)] = attr;
}

// The output with every escape sequence taken out: what the terminal shows as text.
std::string text_of(const std::string& out) {
    std::string text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\x1b') {
            text += out[i];
            continue;
        }
        EXPECT_EQ(out[i + 1], '[') << "only CSI sequences are sent";
        // Steps over ESC and '[', then over the parameters up to the final byte (40h to 7Eh). The
        // loop's own increment skips that final byte.
        i += 2;
        while (i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E))
            ++i;
    }
    return text;
}

TEST(Renderer, SendsOnlyWhatChangedAndNothingWhenNothingDid) {
    ScreenRenderer r;
    TextScreen s = blank_screen();
    std::string first = r.render(s);
    EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
    // Exactly 2000 spaces: the first frame draws each cell once, since nothing is known yet of
    // what the terminal shows.
    EXPECT_EQ(text_of(first), std::string(2000, ' '));
    EXPECT_EQ(r.render(s), "");
    put(s, 4, 9, 'Q', 0x1E);
    std::string one = r.render(s);
    EXPECT_EQ(text_of(one), "Q");
    EXPECT_NE(one.find("\x1b[5;10H"), std::string::npos);
    EXPECT_NE(one.find("\x1b[0;93;44m"), std::string::npos);
    // A bound on the whole output, so that resending a row or the screen would fail even where the
    // text looked right.
    EXPECT_LT(one.size(), 60u);
    s.cursor_row = 10;
    s.cursor_column = 20;
    // The full string is compared: a cursor move alone sends no cell and no colour. Row 10, column
    // 20 from 0 becomes 11;21.
    EXPECT_EQ(r.render(s), "\x1b[11;21H");
    s.cursor_visible = false;
    EXPECT_EQ(r.render(s), "\x1b[?25l");
    // The screen has not changed since the last call, so the 2000 characters can only come from
    // the renderer dropping its record of what was sent.
    r.invalidate();
    EXPECT_EQ(text_of(r.render(s)).size(), 2000u);
}

TEST(Renderer, EveryCodePage437ByteIsOneGlyphAndNoneIsPassedThrough) {
    ScreenRenderer r;
    TextScreen s = blank_screen();
    for (int b = 0; b < 256; ++b)
        put(s, b / 80, b % 80, std::uint8_t(b));
    std::string text = text_of(r.render(s));
    // Read as unsigned, the bytes of multi-byte UTF-8 glyphs are 80h and above and pass. As signed
    // char they would be negative and fail the test against 20h.
    for (unsigned char c : text)
        EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "raw control byte " << int(c);
    // The 32 control positions and 7Fh in order, then ASCII, then the box and block area.
    EXPECT_EQ(text.rfind(" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼ !\"#", 0), 0u);
    EXPECT_NE(text.find("xyz{|}~⌂ÇüéâäàåçêëèïîìÄÅ"), std::string::npos);
    EXPECT_NE(text.find("░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"), std::string::npos);
    EXPECT_NE(text.find("αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■"), std::string::npos);
}

// The low four bits of an attribute choose the foreground and the next three the background. Bit 7
// blinks or brightens the background: 8Fh gives 5;97;40 with blinking enabled and 97;100 without.
// The PC's colour order differs from ANSI's, so 1Eh, yellow on blue, becomes 93;44.
TEST(Renderer, AttributesBecomeColoursBlinkAndBrightness) {
    struct Case {
        std::uint8_t attr;
        bool blink_enabled;
        const char* sgr;
    };
    for (Case c : {Case{0x07, true, "\x1b[0;37;40m"}, Case{0x1E, true, "\x1b[0;93;44m"},
                   Case{0x70, true, "\x1b[0;30;47m"}, Case{0x8F, true, "\x1b[0;5;97;40m"},
                   Case{0x8F, false, "\x1b[0;97;100m"}, Case{0x4C, true, "\x1b[0;91;41m"}}) {
        ScreenRenderer r;
        TextScreen s = blank_screen();
        // The terminal is left in attribute 1, which is in none of the cases, so the 'x' drawn
        // next has to bring its own colour sequence. On the plain blank screen the 07h case would
        // change no attribute.
        for (std::size_t i = 1; i < s.cells.size(); i += 2)
            s.cells[i] = 0x01; // drawn in another attribute first
        s.blink_enabled = c.blink_enabled;
        r.render(s);
        put(s, 0, 0, 'x', c.attr);
        EXPECT_NE(r.render(s).find(c.sgr), std::string::npos) << std::hex << int(c.attr);
    }
}

TEST(Renderer, WithoutUtf8BoxesFallBackToAscii) {
    ScreenRenderer r(false);
    TextScreen s = blank_screen();
    // Corners become '+', single and double lines alike become '-' or '|', and byte 1, a face with
    // no ASCII likeness, becomes '?'.
    const std::uint8_t box[] = {218, 196, 191, 179, 201, 205, 186, 1};
    for (int i = 0; i < 8; ++i)
        put(s, 0, i, box[i]);
    EXPECT_EQ(text_of(r.render(s)).substr(0, 8), "+-+|+-|?");
}

// A pseudo-terminal standing in for the sysop's terminal.
class Pty : public ::testing::Test {
  protected:
    // The master is made non-blocking so that reading the output can stop when nothing more is
    // there, instead of hanging the test.
    void SetUp() override {
        char name[256];
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
        ::fcntl(master, F_SETFL, O_NONBLOCK);
    }
    void TearDown() override {
        ::close(master);
        ::close(slave);
    }
    std::string drain() { return kel::test::read_until_quiet(master, 50, 50); }
    // Waits up to a second until the slave is readable, so that the next read by the code under
    // test finds the bytes. Without a newline that needs raw mode: a terminal in canonical mode
    // holds back an unfinished line.
    void type(const std::string& bytes) {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        pollfd p{slave, POLLIN, 0};
        ::poll(&p, 1, 1000);
    }
    // Needs line editing and echo both on. A false result shows only that one of them is off, so
    // echo is checked separately by looking for output after typing.
    bool canonical() {
        termios t{};
        ::tcgetattr(slave, &t);
        return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
    }
    void resize(unsigned short rows, unsigned short columns) {
        winsize ws{rows, columns, 0, 0};
        ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &ws), 0);
    }
    // A machine whose local console is this terminal, brought up by the first video call,
    // on the host's clock or on a fake one. Returns what it drew first.
    std::string boot_with_console(bool host_clock) {
        pc::Wiring w = pc::Wiring::detached();
        w.console = path;
        if (host_clock)
            pc::boot(w, pc::host::make_host_time());
        else
            kel::test::boot_test_machine(w);
        pc::REGS r{};
        // Function 0Fh of interrupt 10h asks for the current video mode. It changes nothing on the
        // screen, yet counts as the first video call.
        r.h.ah = 0x0F;
        pc::int86(0x10, &r, &r);
        return drain();
    }
    int master = -1, slave = -1;
    std::string path;
};

TEST_F(Pty, StartTakesTheTerminalRawAndRestoreGivesItBack) {
    auto term = pc::host::Terminal::open(path, {});
    ASSERT_NE(term, nullptr);
    EXPECT_TRUE(canonical());
    ASSERT_TRUE(term->start());
    EXPECT_FALSE(canonical());
    EXPECT_NE(drain().find("\x1b[?1049h"), std::string::npos);
    // No newline is sent: the two bytes can be read at once only because the terminal is raw.
    type("ab");
    std::string in;
    EXPECT_TRUE(term->read_available(in));
    EXPECT_EQ(in, "ab");
    EXPECT_EQ(drain(), "") << "no echo";
    term->restore();
    EXPECT_TRUE(canonical());
    EXPECT_NE(drain().find("\x1b[?1049l"), std::string::npos);
}

TEST_F(Pty, NoneOrANonTerminalMeansNoConsole) {
    EXPECT_EQ(pc::host::Terminal::open("none", {}), nullptr);
    EXPECT_EQ(pc::host::Terminal::open("/dev/null", {}), nullptr);
}

// A hang-up gives the terminal back too, but the process goes on without it.
TEST_F(Pty, AHangUpRestoresTheTerminalAndTheProcessGoesOn) {
    // The child shares the pseudo-terminal, so the parent can check afterwards what it left
    // behind. Exit code 4 means it outlived the signal and stopped reading, 3 that the set-up
    // failed, and 5 that it did not notice the hang-up.
    pid_t child = ::fork();
    if (child == 0) {
        auto term = pc::host::Terminal::open(path, {});
        if (!term || !term->start()) ::_exit(3);
        ::raise(SIGHUP);
        std::string in;
        if (term->read_available(in) || !term->hung_up()) ::_exit(5); // no longer read
        ::_exit(4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_TRUE(canonical());
    EXPECT_NE(drain().find("\x1b[?1049l"), std::string::npos);
}

TEST_F(Pty, FatalSignalsRestoreTheTerminal) {
    for (int sig : {SIGTERM, SIGSEGV}) {
        // A child for each signal, since the signal must kill it. Exit code 4 here would mean the
        // process survived, which the WIFSIGNALED check rejects.
        pid_t child = ::fork();
        if (child == 0) {
            auto term = pc::host::Terminal::open(path, {});
            if (!term || !term->start()) ::_exit(3);
            ::raise(sig);
            ::_exit(4);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << sig;
        EXPECT_EQ(WTERMSIG(status), sig) << "the signal still ends the process";
        EXPECT_TRUE(canonical()) << sig;
        std::string out = drain();
        EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos) << sig;
    }
}

TEST_F(Pty, TheCallersLineIsNeverTheLocalConsole) {
    // Only a session leader without a controlling terminal can acquire one, hence a child that
    // calls setsid. Each check has its own exit code, so 4, 5 or 6 in the parent's failure names
    // the one that went wrong.
    pid_t child = ::fork();
    if (child == 0) {
        // A new session whose controlling terminal is the pseudo-terminal.
        ::setsid();
        int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(3);
        if (pc::host::Terminal::open("", {path, "", "", ""})) ::_exit(4);
        ::dup2(fd, 0);
        // The pseudo-terminal is now descriptor 0, so a caller on standard input and output is on
        // this same terminal, though no device path says so.
        if (pc::host::Terminal::open("", {"", "stdio", "", ""})) ::_exit(5);
        // The counterpart: with the caller on another device the terminal is free, which shows
        // that the two refusals above were not just failures to open it.
        if (!pc::host::Terminal::open("", {"/dev/null", "", "", ""})) ::_exit(6);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Pty, LocalConsoleComesUpWithTheFirstVideoCallAndMirrorsScreenAndKeys) {
    pc::Wiring w = pc::Wiring::detached();
    w.console = path;
    kel::test::boot_test_machine(w);
    // Time passes without any video call, and the terminal must stay untouched.
    pc::delay(10);
    EXPECT_TRUE(canonical()) << "a program that never sets up the screen keeps a teletype";
    EXPECT_EQ(drain(), "");

    pc::REGS r{};
    r.h.ah = 0x0F;
    pc::int86(0x10, &r, &r);
    EXPECT_FALSE(canonical());
    EXPECT_NE(drain().find("\x1b[?1049h"), std::string::npos);

    // The offset is 2 rows of 160 bytes plus 5 cells of 2. The word is stored low byte first:
    // character 01h, then attribute 1Eh.
    pc::poke(0xB800, 160 * 2 + 10, 0x1E01); // a smiling face at row 3, column 6
    pc::delay(1);
    std::string out = drain();
    EXPECT_NE(out.find("\x1b[3;6H"), std::string::npos);
    EXPECT_NE(out.find("☺"), std::string::npos);

    // Keys come as scan code in the high byte and ASCII in the low: F10 is 4400h with no ASCII,
    // Esc 011Bh and 'k' 256Bh. Zero means no key is waiting.
    auto key = kel::test::bios_key;
    type("\x1b[21~");
    EXPECT_EQ(key(), 0x4400);
    type("\x1b");
    EXPECT_EQ(key(), 0) << "the rest of a sequence may still come";
    // Once the fake clock has moved past the decoder's deadline, the ESC can no longer begin a
    // sequence and counts as the Esc key.
    pc::delay(50);
    EXPECT_EQ(key(), 0x011B);

    type(std::string(40, 'k')); // more than the 15 keys the BIOS buffer holds
    int arrived = 0;
    while (key() == 0x256B)
        ++arrived;
    EXPECT_EQ(arrived, 40) << "a burst of typing waits for room instead of being lost";

    pc::shutdown();
    EXPECT_TRUE(canonical());
    EXPECT_NE(drain().find("\x1b[?1049l"), std::string::npos);
}

using kel::test::bios_key;

// Writes the even offsets only, so the 2000 cells keep their attributes.
void fill_screen(char ch) {
    for (int i = 0; i < 2000; ++i)
        pc::pokeb(0xB800, std::uint16_t(i * 2), std::uint8_t(ch));
}

TEST_F(Pty, APasteBeyondTheBiosBufferReachesTheProgramWithoutIdling) {
    boot_with_console(true);
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += char('a' + i % 26);
    ASSERT_EQ(::write(master, text.data(), text.size()), ssize_t(text.size()));
    for (int i = 0; i < 200; ++i) { // until the terminal holds the whole paste
        int ready = 0;
        if (::ioctl(slave, FIONREAD, &ready) == 0 && ready >= int(text.size())) break;
        ::usleep(10000);
    }
    // A door's wait for a key: take keys while there are any, else give the time away.
    std::string taken;
    int idles = 0;
    // The cap on idles ends the loop if keys are lost, so the comparison below fails instead of
    // the test hanging.
    while (taken.size() < text.size() && idles <= 20) {
        if (int key = bios_key())
            taken += char(key & 0xFF);
        else {
            pc::idle();
            ++idles;
        }
    }
    EXPECT_EQ(taken, text);
    EXPECT_LE(idles, 2) << "keys that have arrived never wait for an idle to end";
}

TEST_F(Pty, ALoneEscArrivesAtTheKeyDecodersDeadline) {
    boot_with_console(false);
    type("\x1b");
    pc::delay(0); // the console has the ESC now
    // The fake clock makes an exact figure possible: the idles together must advance it by 30000
    // microseconds, neither stopping early nor running past the deadline.
    std::int64_t arrived = pc::machine().clock().now_us();
    int key = 0;
    for (int i = 0; i < 10 && !key; ++i) {
        pc::idle();
        key = bios_key();
    }
    EXPECT_EQ(key, 0x011B);
    EXPECT_EQ(pc::machine().clock().now_us() - arrived, 30000)
        << "the idle ends when the rest of a key sequence can no longer come";
}

// What an 80 x 25 ANSI terminal shows of ASCII output: the glyphs where the cursor moves
// put them. A sequence cut short ends at the next ESC, as terminals take it.
class TerminalModel {
  public:
    TerminalModel() { clear(); }
    // The state outlives the call, so a sequence split between two reads is still put together. An
    // ESC is honoured in any state, which drops whatever sequence was unfinished.
    void feed(const std::string& bytes) {
        for (char ch : bytes) {
            if (ch == '\x1b') {
                state_ = State::escape;
                continue;
            }
            switch (state_) {
            case State::text:
                // Only printable ASCII is stored, and nothing wraps: after column 80 further
                // glyphs are dropped until a cursor move.
                if (ch >= 0x20 && ch < 0x7F && row_ < 25 && column_ < 80)
                    rows_[std::size_t(row_)][std::size_t(column_++)] = ch;
                break;
            case State::escape:
                state_ = ch == '[' ? State::sequence : State::text;
                params_.clear();
                break;
            case State::sequence:
                if (ch >= 0x40 && ch <= 0x7E) {
                    apply(ch);
                    state_ = State::text;
                } else {
                    params_ += ch;
                }
                break;
            }
        }
    }
    std::string text() const {
        std::string all;
        for (const std::string& r : rows_)
            all += r;
        return all;
    }

  private:
    enum class State { text, escape, sequence };
    void clear() {
        for (std::string& r : rows_)
            r.assign(80, ' ');
    }
    // Clearing leaves the cursor where it is. Missing numbers keep their default of 1, so a bare H
    // goes home, and 5;10 sets row 4, column 9. Other sequences, colours among them, have no
    // effect.
    void apply(char final) {
        if (final == 'J' && params_ == "2") clear();
        if (final == 'H') {
            int row = 1, column = 1;
            std::sscanf(params_.c_str(), "%d;%d", &row, &column);
            row_ = row - 1;
            column_ = column - 1;
        }
    }
    std::string rows_[25];
    int row_ = 0, column_ = 0;
    State state_ = State::text;
    std::string params_;
};

TEST_F(Pty, AFrameCutShortIsDrawnWholeOnceTheTerminalTakesOutputAgain) {
    TerminalModel screen;
    screen.feed(boot_with_console(false));
    // The terminal stops reading (a stalled link): frames pile up until the console gives up
    // waiting for the terminal (about a second) and the rest of a frame is lost.
    int slow = 0;
    for (int i = 0; i < 30 && slow < 3; ++i) {
        // Consecutive frames use different letters, so each one changes all 2000 cells and fills
        // the terminal's buffer quickly.
        fill_screen(char('A' + i % 26));
        // Measured on the host's real clock: the machine runs on a fake one, which would not show
        // that the call was blocked.
        auto before = std::chrono::steady_clock::now();
        pc::delay(1);
        if (std::chrono::steady_clock::now() - before > std::chrono::milliseconds(500)) ++slow;
    }
    // Shows that the console really was held up. Without this the test could pass with no frame
    // ever cut short.
    ASSERT_GT(slow, 0);
    // The model takes the truncated output first, and may be left in the middle of a sequence,
    // just as a real terminal would be.
    screen.feed(drain()); // the terminal reads again
    fill_screen('z');
    pc::pokeb(0xB800, 0, '!');
    pc::delay(1);
    screen.feed(drain());
    EXPECT_EQ(screen.text(), "!" + std::string(1999, 'z'));
}

TEST_F(Pty, ASmallTerminalShowsTheTopLeftAndTheSizeNeededAndAResizeRedrawsAtOnce) {
    resize(20, 60);
    std::string first = boot_with_console(true);
    // Nineteen rows of 60 show the screen and the twentieth holds the notice: 41 characters, then
    // 19 spaces to fill the row.
    EXPECT_EQ(text_of(first), std::string(19 * 60, ' ') +
                                  "Local screen needs 80x25 (terminal 60x20)" +
                                  std::string(60 - 41, ' '));
    EXPECT_NE(first.find("\x1b[20;1H"), std::string::npos) << "on the terminal's last row";
    fill_screen('x');
    pc::pokeb(0xB800, 18 * 160 + 59 * 2, '<'); // the last cell that fits
    pc::pokeb(0xB800, 18 * 160 + 60 * 2, '>'); // the first that does not
    pc::delay(1);
    std::string out = drain();
    EXPECT_EQ(text_of(out), std::string(19 * 60 - 1, 'x') + "<")
        << "the rows and columns that fit, and nothing beyond the terminal's edges";

    // The window grows while the program idles: it is drawn again without waiting.
    std::thread sysop([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The new size must be set before the signal, or the redraw could still find the old one.
        // The signal is sent by hand because openpty does not make this the process's controlling
        // terminal, so the kernel's own notice cannot be relied on.
        resize(25, 80);
        ::kill(::getpid(), SIGWINCH);
    });
    bool woken = pc::machine().wait(20000);
    sysop.join();
    EXPECT_TRUE(woken);
    out = drain();
    ASSERT_NE(out.find("\x1b[2J"), std::string::npos);
    // Looks only at what follows the last clear, in case the output holds more than one redraw.
    std::string text = text_of(out.substr(out.rfind("\x1b[2J")));
    EXPECT_EQ(text.size(), 2000u);
    // The two marks lie in columns 60 and 61, so seeing them side by side proves that the part cut
    // off before is now drawn.
    EXPECT_NE(text.find("<>"), std::string::npos);
    EXPECT_EQ(text.find("Local screen needs"), std::string::npos);
}

TEST_F(Pty, ALineFeedOnTheLastRowTakesTheCursorOffTheScreen) {
    boot_with_console(false);
    UICursorMove(25, 10);
    pc::delay(1);
    EXPECT_NE(drain().find("\x1b[25;10H"), std::string::npos);
    UIPutc(10);
    pc::delay(1);
    // Compared whole: the line feed must neither scroll nor redraw anything, only hide the cursor.
    EXPECT_EQ(drain(), "\x1b[?25l") << "the terminal shows no cursor below the screen";
}

// Polls the terminal's settings; the guard only keeps a broken run from hanging.
bool settles_to(const kel::test::PtyChild& child, bool canonical) {
    // At most 400 looks 50 ms apart, about 20 seconds. Polling is needed because the settings are
    // changed by another process, at a moment the test cannot know.
    for (int i = 0; i < 400; ++i) {
        if (((child.settings().c_lflag & ICANON) != 0) == canonical) return true;
        ::usleep(50000);
    }
    return false;
}

TEST(JobControl, AStoppedDoorGivesTheTerminalBackAndTakesItAgainWhenContinued) {
    // A door in a process group of its own, as a shell starts a job, with its local console
    // on the terminal it was started from.
    kel::test::PtyChild door(
        [] {
            pc::Wiring w = pc::Wiring::detached();
            w.console = ::ttyname(0);
            pc::boot(w, pc::host::make_host_time());
            pc::REGS r{};
            r.h.ah = 0x0F;
            pc::int86(0x10, &r, &r);
            const char ready[] = "READY";
            for (int i = 0; ready[i]; ++i)
                pc::pokeb(0xB800, std::uint16_t(i * 2), std::uint8_t(ready[i]));
            int key = 0;
            while (!(key = bios_key()))
                pc::idle();
            // Offsets 160, 162 and 164 are the first three cells of the second row, so a 'k' shows
            // there as "<k>".
            pc::pokeb(0xB800, 160, '<');
            pc::pokeb(0xB800, 162, std::uint8_t(key));
            pc::pokeb(0xB800, 164, '>');
            // Gives the console a chance to draw the marks before the program ends.
            pc::delay(1);
            return 0;
        },
        false);
    ASSERT_TRUE(door.expect("READY"));
    door.signal(SIGTSTP);
    // The settings are examined only once the door has stopped, since until then it may still be
    // handing the terminal back.
    ASSERT_TRUE(door.wait_stopped());
    EXPECT_TRUE(settles_to(door, true)) << "the shell's terminal while stopped";
    EXPECT_TRUE(door.expect("\x1b[?1049l")) << "the shell's own screen";
    door.signal(SIGCONT);
    EXPECT_TRUE(settles_to(door, false));
    EXPECT_TRUE(door.expect("\x1b[?1049h"));
    EXPECT_TRUE(door.expect("READY")) << "the screen is drawn again";
    door.type("k"); // reaches the program alone, without an Enter
    EXPECT_TRUE(door.expect("<k>")) << door.output();
    kel::test::ChildResult r = door.finish();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(settles_to(door, true));
}

TEST_F(Pty, HangUpOfTheConsoleLeavesTheMachineHeadless) {
    pc::Wiring w = pc::Wiring::detached();
    w.console = path;
    kel::test::boot_test_machine(w);
    pc::REGS r{};
    r.h.ah = 0x0F;
    pc::int86(0x10, &r, &r);
    ASSERT_TRUE(pc::local_console().has_terminal());
    ::close(master);
    // Gives TearDown a valid descriptor to close, as the real master is already gone.
    master = ::open("/dev/null", O_RDONLY); // for TearDown
    // The console notices the hang-up while the machine passes time, so a delay has to come before
    // the check.
    pc::delay(1);
    EXPECT_FALSE(pc::local_console().has_terminal());
    pc::poke(0xB800, 0, 0x0741);
    pc::delay(1); // still runs, draws nowhere
}

} // namespace
