#include "platform/host/terminal.h"

#include "platform/dos.h"
#include "platform/host/screen_renderer.h"
#include "platform/local_console.h"
#include "platform/video.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using pc::host::ScreenRenderer;
using pc::TextScreen;

TextScreen blank_screen() {
    TextScreen s;
    for (std::size_t i = 0; i < s.cells.size(); i += 2) {
        s.cells[i] = ' ';
        s.cells[i + 1] = 7;
    }
    return s;
}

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
    EXPECT_EQ(text_of(first), std::string(2000, ' '));
    EXPECT_EQ(r.render(s), "");
    put(s, 4, 9, 'Q', 0x1E);
    std::string one = r.render(s);
    EXPECT_EQ(text_of(one), "Q");
    EXPECT_NE(one.find("\x1b[5;10H"), std::string::npos);
    EXPECT_NE(one.find("\x1b[0;93;44m"), std::string::npos);
    EXPECT_LT(one.size(), 60u);
    s.cursor_row = 10;
    s.cursor_column = 20;
    EXPECT_EQ(r.render(s), "\x1b[11;21H");
    s.cursor_visible = false;
    EXPECT_EQ(r.render(s), "\x1b[?25l");
    r.invalidate();
    EXPECT_EQ(text_of(r.render(s)).size(), 2000u);
}

TEST(Renderer, EveryCodePage437ByteIsOneGlyphAndNoneIsPassedThrough) {
    ScreenRenderer r;
    TextScreen s = blank_screen();
    for (int b = 0; b < 256; ++b)
        put(s, b / 80, b % 80, std::uint8_t(b));
    std::string text = text_of(r.render(s));
    for (unsigned char c : text)
        EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "raw control byte " << int(c);
    // The 32 control positions and 7Fh in order, then ASCII, then the box and block area.
    EXPECT_EQ(text.rfind(" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼ !\"#", 0), 0u);
    EXPECT_NE(text.find("xyz{|}~⌂ÇüéâäàåçêëèïîìÄÅ"), std::string::npos);
    EXPECT_NE(text.find("░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"), std::string::npos);
    EXPECT_NE(text.find("αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■"), std::string::npos);
}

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
    const std::uint8_t box[] = {218, 196, 191, 179, 201, 205, 186, 1};
    for (int i = 0; i < 8; ++i)
        put(s, 0, i, box[i]);
    EXPECT_EQ(text_of(r.render(s)).substr(0, 8), "+-+|+-|?");
}

// A pseudo-terminal standing in for the sysop's terminal.
class Pty : public ::testing::Test {
  protected:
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
    std::string drain() {
        std::string out;
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, 50) > 0) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, std::size_t(n));
        }
        return out;
    }
    void type(const std::string& bytes) {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        pollfd p{slave, POLLIN, 0};
        ::poll(&p, 1, 1000);
    }
    bool canonical() {
        termios t{};
        ::tcgetattr(slave, &t);
        return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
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

TEST_F(Pty, FatalSignalsAndHangUpRestoreTheTerminal) {
    for (int sig : {SIGTERM, SIGHUP, SIGSEGV}) {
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
    pid_t child = ::fork();
    if (child == 0) {
        // A new session whose controlling terminal is the pseudo-terminal.
        ::setsid();
        int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(3);
        if (pc::host::Terminal::open("", {path, "", "", ""})) ::_exit(4);
        ::dup2(fd, 0);
        if (pc::host::Terminal::open("", {"", "stdio", "", ""})) ::_exit(5);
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
    pc::delay(10);
    EXPECT_TRUE(canonical()) << "a program that never sets up the screen keeps a teletype";
    EXPECT_EQ(drain(), "");

    pc::REGS r{};
    r.h.ah = 0x0F;
    pc::int86(0x10, &r, &r);
    EXPECT_FALSE(canonical());
    EXPECT_NE(drain().find("\x1b[?1049h"), std::string::npos);

    pc::poke(0xB800, 160 * 2 + 10, 0x1E01); // a smiling face at row 3, column 6
    pc::delay(1);
    std::string out = drain();
    EXPECT_NE(out.find("\x1b[3;6H"), std::string::npos);
    EXPECT_NE(out.find("☺"), std::string::npos);

    auto key = [] {
        pc::REGS k{};
        k.h.ah = 0x01;
        pc::int86(0x16, &k, &k);
        if (k.x.flags & 0x40) return 0;
        k.h.ah = 0x00;
        pc::int86(0x16, &k, &k);
        return int(k.x.ax);
    };
    type("\x1b[21~");
    EXPECT_EQ(key(), 0x4400);
    type("\x1b");
    EXPECT_EQ(key(), 0) << "the rest of a sequence may still come";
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

TEST_F(Pty, HangUpOfTheConsoleLeavesTheMachineHeadless) {
    pc::Wiring w = pc::Wiring::detached();
    w.console = path;
    kel::test::boot_test_machine(w);
    pc::REGS r{};
    r.h.ah = 0x0F;
    pc::int86(0x10, &r, &r);
    ASSERT_TRUE(pc::local_console().has_terminal());
    ::close(master);
    master = ::open("/dev/null", O_RDONLY); // for TearDown
    pc::delay(1);
    EXPECT_FALSE(pc::local_console().has_terminal());
    pc::poke(0xB800, 0, 0x0741);
    pc::delay(1); // still runs, draws nowhere
}

} // namespace
