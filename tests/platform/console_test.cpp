/*
 * Exercises the DOS console calls with redirected input and output, on a pseudo-terminal, and on a
 * local screen held in video memory. Most cases wrap their calls with program(), which sets the
 * locale and boots a fresh test machine before running them in a child. The test then compares the
 * child's output, exit code and terminal settings with what a DOS program would expect. On a
 * terminal it waits for each prompt before typing, since keys sent early could be taken by the
 * wrong call.
 */
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host/host_console.h"
#include "platform/local_console.h"
#include "platform/local_screen.h"
#include "platform/dos.h"
#include "tests/support/child_process.h"
#include "tests/support/silent_console.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using kel::test::ChildResult;
using kel::test::NoDisplay;
using kel::test::PtyChild;
using kel::test::run_with_input;

// The locale variables in their order of rank. Null means the variable is absent and "" that it is
// set but empty, two cases the locale test keeps apart.
struct Locale {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
};

// Changes the environment of the calling process. Absent variables are removed as well as given
// ones set, so nothing is left over from the previous case or from the shell that started the
// tests.
void set_locale(const Locale& l) {
    auto put = [](const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    put("LC_ALL", l.lc_all);
    put("LC_CTYPE", l.lc_ctype);
    put("LANG", l.lang);
}

// A console program for a child: the locale it starts in, a fresh machine, then `run`.
std::function<int()> program(Locale locale, std::function<void()> run) {
    // Both arguments are captured by copy because the returned function runs after this call has
    // ended. The locale is set before the boot, so the machine starts up in it.
    return [locale, run] {
        set_locale(locale);
        kel::test::boot_test_machine();
        run();
        return 0;
    };
}

const Locale kUtf8{"C.UTF-8", nullptr, nullptr};
// LC_ALL must be absent here, or it would outrank LANG; kUtf8 uses that same rank to win over
// whatever else is set.
const Locale kPlain{nullptr, nullptr, "C"};

// Once the deciding variable is found, only its code set counts, the part after the dot: utf8 is
// as good as UTF-8, and a modifier such as @euro behind it changes nothing.
TEST(ConsoleHost, LocaleDecidesUtf8AsSetlocaleWould) {
    struct Case {
        Locale locale;
        bool utf8;
    } cases[] = {
        {{"C.UTF-8", nullptr, nullptr}, true},
        {{nullptr, nullptr, "en_US.utf8"}, true},
        {{nullptr, nullptr, "de_DE.UTF-8@euro"}, true},
        {{nullptr, "en_GB.UTF-8", "C"}, true},
        {{"", "", "en_US.UTF-8"}, true},            // empty variables do not count
        {{"POSIX", nullptr, "en_US.UTF-8"}, false}, // LC_ALL wins
        {{nullptr, "C", "en_US.UTF-8"}, false},     // LC_CTYPE before LANG
        {{nullptr, nullptr, "en_US.ISO-8859-1"}, false},
        {{nullptr, nullptr, "UTF-8"}, false}, // no code set part
        {{nullptr, nullptr, nullptr}, false},
    };
    for (const Case& c : cases) {
        // The cases share the test's own process, so locale_is_utf8 has to follow the environment
        // as it changes and may not keep its first answer.
        set_locale(c.locale);
        EXPECT_EQ(pc::host::locale_is_utf8(), c.utf8)
            << (c.locale.lc_all ? c.locale.lc_all : "-") << " "
            << (c.locale.lc_ctype ? c.locale.lc_ctype : "-") << " "
            << (c.locale.lang ? c.locale.lang : "-");
    }
}

TEST(ConsoleHost, Cp437GlyphsAndTheirWayBack) {
    // Bytes below 20h have glyphs as well: 0Dh is a music note when shown, not a carriage return.
    struct Case {
        unsigned char byte;
        char32_t unicode;
    } known[] = {{0x01, 0x263A}, {0x0D, 0x266A}, {0x7F, 0x2302}, {0x80, 0x00C7}, {0x82, 0x00E9},
                 {0x9E, 0x20A7}, {0xB1, 0x2592}, {0xC9, 0x2554}, {0xDB, 0x2588}, {0xE1, 0x00DF},
                 {0xE6, 0x00B5}, {0xF9, 0x2219}, {0xFA, 0x00B7}, {0xFE, 0x25A0}, {0xFF, 0x00A0}};
    for (const Case& c : known)
        EXPECT_EQ(pc::host::cp437_to_unicode(c.byte), c.unicode) << int(c.byte);
    // Every glyph above ASCII is its own, so typed UTF-8 comes back to the same byte.
    for (int b = 0x80; b < 256; ++b)
        EXPECT_EQ(pc::host::unicode_to_cp437(pc::host::cp437_to_unicode((unsigned char)b)), b);
    EXPECT_EQ(pc::host::unicode_to_cp437(U'A'), 'A');
    // The way back is not a plain mirror of the table: a typed carriage return stays 0Dh, although
    // 0Dh as a glyph is 266Ah.
    EXPECT_EQ(pc::host::unicode_to_cp437(U'\r'), '\r');
    EXPECT_EQ(pc::host::unicode_to_cp437(0x20AC), -1); // the euro sign is not in the page
}

TEST(ConsoleRedirected, OutputStaysCp437AndConioWritesNoSequences) {
    // Even under a UTF-8 locale: redirected output is a file or a pipe, not a screen.
    ChildResult r = run_with_input("", program(kUtf8, [] {
                                       pc::printf("a\xB1\xFE\n");
                                       pc::clrscr();
                                       pc::gotoxy(5, 3);
                                       pc::textattr(0x1E);
                                       pc::textcolor(12);
                                       pc::clreol();
                                       // Conio and stdio calls alternate from here on, and their
                                       // text must come out in the order of the calls, so neither
                                       // side may hold back bytes that the other overtakes.
                                       pc::cprintf("x%c%d", 0xDB, 7);
                                       pc::putch('\n');
                                       pc::puts("end");
                                       pc::putchar('!');
                                       pc::cputs("\xC9");
                                   }));
    EXPECT_EQ(r.exit_code, 0);
    // The cursor, colour and clearing calls add nothing between the first line and the x. The
    // literal is split because a hex escape would take the 7 as a further digit.
    EXPECT_EQ(r.out, "a\xB1\xFE\nx\xDB"
                     "7\nend\n!\xC9");
}

TEST(ConsoleRedirected, ConioKeepsCursorAndWindowState) {
    ChildResult r = run_with_input("", program(kPlain, [] {
                                       std::string seen;
                                       // Positions are gathered in a string and printed last,
                                       // since the calls under test write to the same output; the
                                       // bar marks where the list starts.
                                       auto note = [&] {
                                           seen += std::to_string(pc::wherex()) + "," +
                                                   std::to_string(pc::wherey()) + " ";
                                       };
                                       pc::gotoxy(5, 3);
                                       note(); // 5,3
                                       pc::cputs("abc");
                                       note(); // 8,3
                                       // The tab stops at column 9 of row 4, and the x moves the
                                       // cursor on to 10.
                                       pc::cputs("\n\tx");
                                       note(); // 10,4
                                       // A new window puts the cursor in its own top left corner,
                                       // and positions count from there, so screen column 10, row
                                       // 5 reads as 1,1.
                                       pc::window(10, 5, 40, 20);
                                       note();            // 1,1 of the window
                                       // Columns 10 to 40 make the window 31 wide, so 32 is the
                                       // first column outside.
                                       pc::gotoxy(32, 1); // beyond the window: ignored
                                       note();
                                       pc::gotoxy(3, 2);
                                       note();                   // 3,2
                                       // Columns count from 1, so a left edge of 0 is refused. The
                                       // old window and the cursor at 3,2 stay, and the clrscr
                                       // below still works on the old window.
                                       pc::window(0, 1, 80, 25); // not a window: ignored
                                       note();
                                       pc::clrscr();
                                       note(); // home of the window
                                       pc::printf("|%s", seen.c_str());
                                   }));
    std::string out = r.out.substr(r.out.find('|') + 1);
    EXPECT_EQ(out, "5,3 8,3 10,4 1,1 1,1 3,2 3,2 1,1 ");
}

// All the input is there from the start, so each call must take exactly its share and leave the
// rest to the next, whichever family of calls it belongs to.
TEST(ConsoleRedirected, KeysLinesAndScanfTakeTheInputInOrder) {
    ChildResult r =
        run_with_input("first line\nAB 42x\r\nthird\rfourth\n", program(kPlain, [] {
                           char buf[64];
                           pc::printf("[%s]", pc::gets_s(buf, sizeof buf));
                           pc::printf("<%d>", pc::getch());
                           pc::printf("<%d>", pc::getche());
                           int n = 0;
                           char c = 0;
                           // %d skips the blank and reads 42, and %c takes the x. The CR LF stays
                           // behind, which is why the next gets_s returns an empty line.
                           int got = pc::scanf("%d%c", &n, &c);
                           pc::printf("(%d %d %c)", got, n, c);
                           for (int i = 0; i < 3; ++i)
                               pc::printf("[%s]", pc::gets_s(buf, sizeof buf));
                           // With the input used up getch gives -1 and gets_s gives null; neither
                           // waits for more.
                           pc::printf("<%d>", pc::getch());
                           pc::printf("%s", pc::gets_s(buf, sizeof buf) ? "more" : "end of input");
                       }));
    // getche echoes its key; a CR LF or a lone CR arrives as one "\n".
    EXPECT_EQ(r.out, "[first line]<65>B<66>(2 42 x)[][third][fourth]<-1>end of input");
}

TEST(ConsoleRedirected, LongLinesAreCutAndTheirRestDropped) {
    ChildResult r = run_with_input("abcdefghij\nnext\nabcde\n", program(kPlain, [] {
                                       // Six bytes hold five characters and the closing zero. From
                                       // the first line fghij is thrown away, so the second read
                                       // starts at next and not in the middle of a line.
                                       char buf[6];
                                       for (int i = 0; i < 3; ++i)
                                           pc::printf("[%s]", pc::gets_s(buf, sizeof buf));
                                       // The last line fills the buffer exactly, yet its newline
                                       // is taken too; otherwise getchar would return 10 here and
                                       // not -1.
                                       pc::printf("<%d>", pc::getchar());
                                   }));
    EXPECT_EQ(r.out, "[abcde][next][abcde]<-1>");
}

TEST(ConsoleRedirected, KbhitSeesPendingInputAndItsEnd) {
    ChildResult r = run_with_input("x", program(kPlain, [] {
                                       int before = pc::kbhit();
                                       int key = pc::getch();
                                       int after = pc::kbhit();
                                       // At the end of input kbhit answers 0 and getche -1. This
                                       // getche runs before printf writes, so a wrongly echoed
                                       // byte would show up in front of the 1.
                                       pc::printf("%d %c %d %d", before, key, after, pc::getche());
                                   }));
    EXPECT_EQ(r.out, "1 x 0 -1");
}

// A local console whose terminal hangs up once told to.
bool g_hang_up = false;
// Delivers no keys at all; take() answering false once g_hang_up is set stands for the terminal
// going away.
struct HangingUpKeys : pc::KeySource {
    int wait_fd() const override { return -1; }
    bool take(std::vector<std::uint16_t>&, std::int64_t) override { return !g_hang_up; }
    std::int64_t deadline_us() const override { return -1; }
};

TEST(ConsoleChoice, ConioIsTheLocalScreenWhileItHasATerminalThenStandardOutputAgain) {
    ChildResult r =
        run_with_input("", program(kPlain, [] {
                           pc::cputs("1");
                           pc::local_console().connect(std::make_unique<NoDisplay>(),
                                                       std::make_unique<HangingUpKeys>());
                           pc::cputs("2"); // no local screen yet
                           // This brings the local screen up, so the 3 goes to video memory and is
                           // missing from standard output.
                           pc::textmode(pc::C80);
                           pc::gotoxy(5, 1);
                           pc::cputs("3");
                           int x = pc::wherex();
                           g_hang_up = true;
                           pc::delay(1); // the terminal hangs up
                           pc::cputs("4");
                           // A screen cell is two bytes, character first, so column 5 of the top
                           // row lies at offset 8 and column 6 at 10. The 3 is found in the one, a
                           // blank in the other, and x is 6, which gives |36 |.
                           pc::printf("|%c%d%c|", pc::peekb(0xB800, 8), x, pc::peekb(0xB800, 10));
                       }));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "124|36 |") << "3 went into video memory at the cursor, 4 to standard output";
}

TEST(ConsoleTerminal, LinesAreEchoedAndEditedAndKeysComeRaw) {
    PtyChild child(program(kUtf8, [] {
        char buf[32];
        pc::printf("name? ");
        pc::gets_s(buf, sizeof buf);
        pc::printf("[%s]\n", buf);
        pc::printf("key? ");
        int k = pc::getch();
        pc::printf("<%d>\n", k);
        pc::printf("arrow? ");
        k = pc::getch();
        // The first code was read in a statement of its own because the order in which arguments
        // are evaluated is not fixed; reading both here could swap the 0 and the scan code.
        pc::printf("<%d %d>\n", k, pc::getch());
        pc::printf("esc? ");
        k = pc::getch();
        pc::printf("<%d>\n", k);
        pc::printf("echo? ");
        k = pc::getche();
        pc::printf("<%d>\n", k);
        pc::printf("quiet? ");
        k = pc::getche();
        pc::printf("<%d %d>\n", k, pc::getche());
    }));
    ASSERT_TRUE(child.expect("name? ")) << child.output();
    // Read while the program is in its line input: the terminal's own editing and echo are off
    // even then, so the rubbing out checked below is the console's work.
    termios keys = child.settings();
    EXPECT_EQ(keys.c_lflag & (ICANON | ECHO), 0u);
    // Delete and backspace both rub out; an arrow key does nothing to the line; typed
    // UTF-8 arrives as its code page 437 byte (é is 82h) and shows as UTF-8 again.
    child.type("abx\x7f"
               "c\x1b[Dd\b\xC3\xA9\r");
    ASSERT_TRUE(child.expect("[abc\xC3\xA9]\r\n")) << child.output();
    // Each rub-out is echoed as a step back, a blank and a step back. The x goes, then the d, and
    // the arrow between c and d echoes nothing, which leaves abc and the é.
    EXPECT_NE(child.output().find("name? abx\b \bcd\b \b\xC3\xA9\r\n[abc\xC3\xA9]"),
              std::string::npos)
        << child.output();
    ASSERT_TRUE(child.expect("key? "));
    child.type("\r"); // Enter is 13, as DOS gives it
    ASSERT_TRUE(child.expect("<13>")) << child.output();
    ASSERT_TRUE(child.expect("arrow? "));
    child.type("\x1b[A"); // cursor up: 0, then its scan code
    ASSERT_TRUE(child.expect("<0 72>")) << child.output();
    ASSERT_TRUE(child.expect("esc? "));
    // The same byte opens the arrow sequences, so the console can only tell a lone Esc by nothing
    // following it.
    child.type("\x1b"); // Esc alone is itself
    ASSERT_TRUE(child.expect("<27>")) << child.output();
    ASSERT_TRUE(child.expect("echo? "));
    child.type("z");
    ASSERT_TRUE(child.expect("z<122>")) << child.output();
    ASSERT_TRUE(child.expect("quiet? "));
    child.type("\x1b[B"); // cursor down: nothing echoed
    ASSERT_TRUE(child.expect("<0 80>")) << child.output();
    // The prompt and the answer must touch: neither the 0 nor the scan code of the key may be
    // echoed between them.
    EXPECT_NE(child.output().find("quiet? <0 80>"), std::string::npos) << child.output();
    ChildResult r = child.finish();
    EXPECT_EQ(r.exit_code, 0);
}

TEST(ConsoleTerminal, Cp437ShowsAsUnicodeOnlyUnderUtf8) {
    struct Case {
        Locale locale;
        std::string shown;
    } cases[] = {
        {kUtf8, "\xE2\x96\x92\xC3\xA9\xE2\x96\xA0\r\n"},
        {kPlain, "#??\r\n"}, // ASCII stand-ins: a raw byte above 127 may be a control
    };
    for (const Case& c : cases) {
        PtyChild child(program(c.locale, [] { pc::printf("\xB1\x82\xFE\n"); }));
        ChildResult r = child.finish();
        EXPECT_EQ(r.out, c.shown);
    }
}

// A name from a board file with escape sequences in it: on the sysop's terminal every byte is
// one glyph, on standard output and standard error alike, so nothing retitles or clears the
// terminal or makes it answer as if typed.
TEST(ConsoleTerminal, BytesFromFilesReachTheTerminalOnlyAsGlyphs) {
    struct Case {
        Locale locale;
        std::string escape; // how ESC shows
    } cases[] = {{kUtf8, "\xE2\x86\x90"}, {kPlain, "?"}};
    for (const Case& c : cases) {
        auto print = program(c.locale, [] {
            // The sequences set a title, clear the screen and ask for the cursor position. 9Bh is
            // the one-byte form of ESC [, so holding back ESC alone would let the last query
            // through.
            const char* name = "\x1b]0;OWNED\x1b\\\x1b[2J\x1b[6n\x9b"
                               "5n";
            pc::printf("out %s.\n", name);
            // Both streams end on one terminal, so the first is flushed before the second is
            // written to keep their texts apart.
            pc::fflush(pc::std_out());
            pc::fputs("err ", pc::std_err());
            pc::fputs(name, pc::std_err());
            pc::fputs(".\n", pc::std_err());
        });
        PtyChild child([print] {
            ::dup2(STDOUT_FILENO, STDERR_FILENO); // standard error on the terminal too
            return print();
        });
        ChildResult r = child.finish();
        EXPECT_EQ(r.exit_code, 0);
        // A plain byte search is enough, as the glyphs shown in their place hold neither value:
        // the arrow for ESC is E2 86 90, and the cent sign for 9Bh is C2 A2.
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\x9b'), std::string::npos) << r.out;
        for (const char* stream : {"out ", "err "})
            EXPECT_NE(r.out.find(stream + c.escape + "]0;OWNED" + c.escape), std::string::npos)
                << stream << r.out;
    }
}

TEST(ConsoleTerminal, ConioEmitsCursorAndColourSequences) {
    PtyChild child(program(kPlain, [] {
        pc::clrscr();
        pc::gotoxy(5, 3);
        // DOS and ANSI number blue and red the other way round: background 1 becomes 44, and
        // foreground 14, a bright 6, becomes 1;33.
        pc::textattr(0x1E);       // yellow on blue
        // Bit 7 of the colour asks for blinking and becomes 5. The sequence starts with 0, which
        // clears the earlier brightness, so the kept blue background has to be sent again.
        pc::textcolor(4 | 128);   // blinking red, background kept
        pc::window(10, 5, 12, 6); // homes the cursor in the window
        // The window is three columns by two rows. It is cleared by writing three blanks on each
        // row, since the sequence for a whole screen would wipe what lies around it.
        pc::clrscr();             // clears only the window
        // Column 2, row 2 of a window that starts at 10,5 is screen column 11, row 6, and the
        // sequence names the row first.
        pc::gotoxy(2, 2);
        pc::clreol();
    }));
    ChildResult r = child.finish();
    EXPECT_EQ(r.out, "\x1b[2J\x1b[1;1H"
                     "\x1b[3;5H"
                     "\x1b[0;1;33;44m"
                     "\x1b[0;5;31;44m"
                     "\x1b[5;10H"
                     "\x1b[5;10H   \x1b[6;10H   \x1b[5;10H"
                     "\x1b[6;11H"
                     "\x1b[K"
                     "\x1b[0m"); // colours back to the terminal's own at exit
}

TEST(ConsoleTerminal, TerminalIsRestoredAtEveryExit) {
    struct Case {
        const char* how;
        int signal; // 0: a key, then a normal exit
    } cases[] = {
        {"normal exit", 0}, {"terminated", SIGTERM}, {"hang-up", SIGHUP}, {"interrupt", SIGINT}};
    for (const Case& c : cases) {
        PtyChild child(program(kPlain, [] {
            pc::printf("ready");
            pc::getch();
        }));
        ASSERT_TRUE(child.expect("ready")) << c.how;
        EXPECT_EQ(child.settings().c_lflag & (ICANON | ECHO), 0u) << c.how;
        if (c.signal)
            child.signal(c.signal);
        else
            child.type("k");
        ChildResult r = child.finish();
        // Putting the terminal back must not swallow the signal: the child still has to end by it,
        // as its parent would expect, and not by an ordinary exit.
        EXPECT_EQ(r.signal, c.signal) << c.how;
        // The child is gone by now, so these are the settings it left behind. ISIG and IEXTEN are
        // looked at too, and ICRNL, without which Enter would no longer end a line in the shell.
        termios t = child.settings();
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), ICANON | ECHO | ISIG | IEXTEN)
            << c.how;
        EXPECT_EQ(t.c_iflag & ICRNL, tcflag_t(ICRNL)) << c.how;
    }
}

// Polls the terminal's settings; the guard only keeps a broken run from hanging.
bool settles_to(const PtyChild& child, bool canonical) {
    // The change is made by another process at a moment the test cannot know, so it looks again
    // every 50 ms and gives up after 400 tries, about 20 seconds.
    for (int i = 0; i < 400; ++i) {
        if (((child.settings().c_lflag & ICANON) != 0) == canonical) return true;
        ::usleep(50000);
    }
    return false;
}

TEST(ConsoleTerminal, CtrlZGivesTheTerminalBackUntilTheProgramGoesOn) {
    PtyChild child(program(kPlain,
                           [] {
                               pc::printf("ready");
                               int k = pc::getch();
                               pc::printf("<%c>", k);
                           }),
                   false);
    ASSERT_TRUE(child.expect("ready"));
    child.signal(SIGTSTP);
    // The signal must really stop the program as well as give the terminal back, so both are
    // checked.
    ASSERT_TRUE(child.wait_stopped());
    EXPECT_TRUE(settles_to(child, true)) << "the shell's terminal while stopped";
    child.signal(SIGCONT);
    // Key mode has to be back before the k is typed, because a terminal in line mode would hold
    // the key until Enter. The getch that was waiting at the stop then receives it.
    EXPECT_TRUE(settles_to(child, false)) << "key mode once going on";
    child.type("k"); // reaches getch alone, without an Enter
    EXPECT_TRUE(child.expect("<k>")) << child.output();
    ChildResult r = child.finish();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(child.settings().c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
}

TEST(ConsoleTerminal, ACallerOnStandardInputKeepsItsLineSettings) {
    // Boots by hand because program() takes no wiring of its own.
    PtyChild child([] {
        set_locale(kPlain);
        pc::Wiring w = pc::Wiring::detached();
        // Standard input and output now belong to the caller on this port and not to the console,
        // so the boot must leave line mode and echo on, unlike in the cases above.
        w.com[0] = "stdio";
        kel::test::boot_test_machine(w);
        // Standard output is the caller's, so the program's text never goes there: the
        // test's own sign goes round the console.
        [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, "ready", 5);
        pc::getch(); // never reached
        return 0;
    });
    ASSERT_TRUE(child.expect("ready"));
    EXPECT_EQ(child.settings().c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
}

} // namespace
