/*
 * These tests check how the text describing a serial line, such as "stdio,irq=4", becomes a
 * ComWiring, first item by item and then through the PC_COM variables. The last one runs a child
 * on a pseudo-terminal to see that a caller on standard input keeps that terminal untouched.
 */
#include "platform/console.h"
#include "platform/host/terminal.h"
#include "platform/wiring.h"
#include "tests/support/child_process.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using Kind = pc::ComWiring::Kind;

// In the table -1 stands for a number that was not given, and for telnet items fd holds the
// socket's number. Options may come in either order, and ",irq=5" is valid: it names an interrupt
// line but no device.
TEST(ComWiring, EachFormOfItemIsReadIntoItsKind) {
    struct Case {
        const char* text;
        Kind kind;
        const char* path;
        int fd;
        int irq;
        // Pacing is on by default, so only the rows with pace=off spell it out.
        bool paced = true;
    };
    const Case cases[] = {
        {"", Kind::none, "", -1, -1},
        {"/dev/pts/3,pace=off", Kind::device, "/dev/pts/3", -1, -1, false},
        {"/dev/pts/3,pace=off,irq=4", Kind::device, "/dev/pts/3", -1, 4, false},
        {"stdio,irq=4,pace=off", Kind::stdio, "", -1, 4, false},
        {",irq=5", Kind::none, "", -1, 5},
        {"/dev/ttyS1", Kind::device, "/dev/ttyS1", -1, -1},
        {"/dev/ttyUSB0,irq=10", Kind::device, "/dev/ttyUSB0", -1, 10},
        {"stdio", Kind::stdio, "", -1, -1},
        {"stdio,irq=4", Kind::stdio, "", -1, 4},
        {"fd:0", Kind::fd, "", 0, -1},
        {"fd:7,irq=15", Kind::fd, "", 7, 15},
        {"telnet:3", Kind::telnet, "", 3, -1},
        {"telnet:12,irq=1", Kind::telnet, "", 12, 1},
    };
    for (const Case& c : cases) {
        pc::ComWiring w(c.text);
        EXPECT_EQ(w.kind, c.kind) << c.text;
        EXPECT_EQ(w.path, c.path) << c.text;
        EXPECT_EQ(w.fd, c.fd) << c.text;
        EXPECT_EQ(w.irq, c.irq) << c.text;
        EXPECT_EQ(w.paced, c.paced) << c.text;
        EXPECT_EQ(w.error, "") << c.text;
        EXPECT_EQ(w.text, c.text);
    }
}

// Together with the table above, this fixes the interrupt range at 1 to 15: 0, 16 and 99 are
// refused. One bad option discards the whole item, so "/dev/ttyS0,irq=16" yields no line although
// its device is well formed.
TEST(ComWiring, UnusableItemsSayWhatIsWrongAndGiveNoLine) {
    const char* items[] = {"fd:abc",         "fd:",           "telnet:-1",
                           "fd:3,irq=99",    "stdio,irq=0",   "stdio,irq=",
                           "fd:1,irq=4x",    "telnet:",       "/dev/ttyS0,irq=16",
                           "fd:99999999999", "stdio,pace=on", "/dev/pts/1,pace="};
    for (const char* item : items) {
        pc::ComWiring w(item);
        EXPECT_EQ(w.kind, Kind::none) << item;
        EXPECT_NE(w.error, "") << item;
    }
    EXPECT_NE(pc::ComWiring("stdio,irq=x").error.find("irq"), std::string::npos);
    EXPECT_NE(pc::ComWiring("fd:x").error.find("descriptor"), std::string::npos);
    EXPECT_NE(pc::ComWiring("stdio,pace=slow").error.find("pace"), std::string::npos);
}

// The form of the item decides, not what a path leads to: descriptor 0 counts for fd and telnet
// alike, while "/dev/stdin" is an ordinary device path.
TEST(ComWiring, OnlyTheStandardInputFormsReadTheCallerFromStandardInput) {
    EXPECT_TRUE(pc::ComWiring("stdio").on_standard_input());
    EXPECT_TRUE(pc::ComWiring("stdio,irq=4").on_standard_input());
    EXPECT_TRUE(pc::ComWiring("fd:0").on_standard_input());
    EXPECT_TRUE(pc::ComWiring("telnet:0,irq=3").on_standard_input());
    EXPECT_FALSE(pc::ComWiring("fd:5").on_standard_input());
    EXPECT_FALSE(pc::ComWiring("/dev/stdin").on_standard_input());
    EXPECT_FALSE(pc::ComWiring("").on_standard_input());
}

TEST(ComWiring, TheEnvironmentReportsABadItemOnceNamingIt) {
    ::setenv("PC_COM2", "fd:3,irq=20", 1);
    ::setenv("PC_COM3", "stdio,irq=4", 1);
    testing::internal::CaptureStderr();
    pc::Wiring w = pc::wiring_from_environment();
    std::string err = testing::internal::GetCapturedStderr();
    ::unsetenv("PC_COM2");
    ::unsetenv("PC_COM3");
    // com[] counts from 0, so PC_COM2 fills com[1]. This check relies on PC_COM1 being absent from
    // the environment the tests run in.
    EXPECT_EQ(w.com[0].path, "/dev/ttyS0") << "the default stays";
    EXPECT_EQ(w.com[1].kind, Kind::none);
    EXPECT_EQ(w.com[2].kind, Kind::stdio);
    EXPECT_EQ(w.com[2].irq, 4);
    EXPECT_NE(err.find("PC_COM2=fd:3,irq=20"), std::string::npos) << err;
    EXPECT_NE(err.find("irq"), std::string::npos) << err;
    // The first line end is also the last character, so exactly one line was printed.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one message: " << err;
}

// The caller's line on the controlling terminal with the interrupt line named: neither the
// local screen nor the plain console may take the terminal over.
TEST(ComWiring, ACallerOnStandardInputWithItsInterruptLineIsKnownAsTheCaller) {
    kel::test::PtyChild child([] {
        ::setenv("PC_COM1", "stdio,irq=4", 1);
        pc::Wiring w = pc::wiring_from_environment();
        // Opening the local terminal must fail here because the caller already has it. If it
        // succeeded, the child would leave before writing "ready" and the parent's wait would
        // fail.
        if (pc::host::Terminal::open("", w.com)) return 4;
        w.console = "";
        w.fossil = false;
        kel::test::boot_test_machine(w);
        // The caller's standard output never gets the program's text: the test's own sign.
        [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, "ready", 5);
        pc::getch(); // never reached
        return 0;
    });
    // The child writes "ready" only after booting, so the settings read next are those the machine
    // left behind.
    ASSERT_TRUE(child.expect("ready")) << child.output();
    // Taking the terminal over for single keys would clear line mode and echo, so both still being
    // set shows it was left alone.
    EXPECT_EQ(child.settings().c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
    EXPECT_EQ(child.output().find("\x1b[?1049h"), std::string::npos) << "no local screen";
}

} // namespace
