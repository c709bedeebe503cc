/*
 * Boots the machine under each multitasker wiring and checks what a program probing for its host
 * gets back: the register answers of int 21h and 2Fh, and how far the fake clock moves when the
 * program gives up its time slice. An Answers row pairs one wiring with its expected results, and
 * call() issues the interrupts from zeroed registers.
 */
#include "platform/multitasker.h"

#include "platform/dos.h"
#include "platform/machine.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

namespace {

using kel::test::boot_test_machine;

pc::REGS call(int n, std::uint16_t ax, std::uint16_t cx = 0, std::uint16_t dx = 0) {
    pc::REGS r{};
    r.x.ax = ax;
    r.x.cx = cx;
    r.x.dx = dx;
    pc::int86(n, &r, &r);
    return r;
}

struct Answers {
    const char* name;
    pc::Multitasker wiring;
    std::uint8_t set_date_al;  // int 21h 2B01h 'DESQ'
    std::uint8_t windows_al;   // int 2Fh 1600h
    std::uint16_t dos_version; // int 21h 30h: AH minor, AL major
    bool releases_1680;        // int 2Fh 1680h idles and answers AL = 0
    bool releases_desqview;    // int 15h 1000h idles
};

class Probes : public ::testing::TestWithParam<Answers> {};

TEST_P(Probes, AnswerAsTheWiringSays) {
    const Answers& a = GetParam();
    pc::Wiring w = pc::Wiring::detached();
    w.multitasker = a.wiring;
    boot_test_machine(w);
    pc::Clock& clock = pc::machine().clock();
    // CX and DX spell 'DE' and 'SQ' in ASCII, which is no valid date. Plain DOS therefore refuses
    // with AL=0xFF, and any other answer reveals DESQview.
    EXPECT_EQ(call(0x21, 0x2B01, 0x4445, 0x5351).h.al, a.set_date_al);
    EXPECT_EQ(call(0x2F, 0x1600).h.al, a.windows_al);
    // The major version is the low byte: 0x1606 is 6.22, 0x0014 is 20.0 and 0x0A14 is 20.10.
    EXPECT_EQ(call(0x21, 0x3000).x.ax, a.dos_version);

    std::int64_t t = clock.now_us();
    pc::REGS r = call(0x2F, 0x1680);
    // AL goes in as 0x80, so a wiring that leaves the call unanswered cannot be mistaken for one
    // that answers 0.
    EXPECT_EQ(r.h.al == 0, a.releases_1680);
    EXPECT_EQ(clock.now_us() - t, a.releases_1680 ? 55000 : 0);

    t = clock.now_us();
    call(0x15, 0x1000);
    EXPECT_EQ(clock.now_us() - t, a.releases_desqview ? 55000 : 0);
    t = clock.now_us();
    call(0x15, 0x101A);
    call(0x15, 0x1025);
    EXPECT_EQ(clock.now_us(), t) << "stack switches cost nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Wirings, Probes,
    ::testing::Values(
        Answers{"PlainDos", pc::Multitasker::none, 0xFF, 0x00, 0x1606, false, false},
        Answers{"Desqview", pc::Multitasker::desqview, 0x00, 0x00, 0x1606, false, true},
        Answers{"Windows", pc::Multitasker::windows, 0xFF, 0x03, 0x1606, true, false},
        Answers{"Os2Version20", pc::Multitasker::os2_20, 0xFF, 0x00, 0x0014, true, false},
        Answers{"Os2Version21", pc::Multitasker::os2_21, 0xFF, 0x00, 0x0A14, true, false},
        Answers{"DefaultAnswersAsAHostIdlingWindows", pc::Multitasker::idle_host, 0xFF, 0x03,
                0x1606, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Probes, OtherMultiplexCallsPassThrough) {
    boot_test_machine(); // default wiring answers 1600h and 1680h only
    EXPECT_EQ(call(0x2F, 0x1000).h.al, 0xFF) << "SHARE is still found";
    // AX coming back exactly as sent is the sign that nothing claimed the call.
    EXPECT_EQ(call(0x2F, 0x1605).x.ax, 0x1605);
}

TEST(Halt, IdlesUntilTheNextTick) {
    boot_test_machine();
    std::int64_t t = pc::machine().clock().now_us();
    pc::hlt_idle();
    EXPECT_EQ(pc::machine().clock().now_us() - t, 55000);
}

} // namespace
