/*
 * Exercises an emulated PC through both its DOS-style free functions and the machine object behind
 * them: interrupt chains and vectors, device delivery, segmented memory, DOS memory blocks, clocks
 * and idle waits. The free functions act on one process-wide machine, so each test that uses it
 * calls boot_test_machine first. A raised request line is not delivered at once; the tests follow
 * it with a port access or enable(), where the pending interrupt is taken. Time comes from a fake
 * clock, so delays and waits have exact expected values.
 */
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/video.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

using kel::test::boot_test_machine;

// A hook returns true to end the call and false to pass it on. With ah = 7 the second hook answers
// and bx becomes 2; with ah = 1 it declines, the first hook sets bx to 1, and calls is 1 because
// that hook ran only once.
TEST(Machine, SoftwareInterruptsReachTheHookedChainNewestFirst) {
    boot_test_machine();
    pc::Machine& m = pc::machine();
    int calls = 0;
    m.hook_interrupt(0x60, [&](pc::REGS& r, pc::SREGS&) {
        ++calls;
        r.x.bx = 1;
        return true;
    });
    m.hook_interrupt(0x60, [&](pc::REGS& r, pc::SREGS&) {
        if (r.h.ah != 7) return false;
        r.x.bx = 2;
        return true;
    });
    pc::REGS r{};
    r.h.ah = 7;
    pc::int86(0x60, &r, &r);
    EXPECT_EQ(r.x.bx, 2);
    r.h.ah = 1;
    pc::int86(0x60, &r, &r);
    EXPECT_EQ(r.x.bx, 1);
    EXPECT_EQ(calls, 1);
}

TEST(Machine, RegisterUnionOverlaysBytesOnWords) {
    pc::REGS r{};
    r.x.ax = 0x1234;
    EXPECT_EQ(r.h.al, 0x34);
    EXPECT_EQ(r.h.ah, 0x12);
}

TEST(Machine, VectorsHoldFarAddressesAndNativeRoutinesGetTheirOwn) {
    boot_test_machine();
    // Static because the lambda must stay captureless: only then does the unary plus turn it into
    // the plain function pointer setvect takes.
    static int hits = 0;
    auto isr = [] { ++hits; };
    pc::far_proc before = pc::getvect(0x0C);
    pc::setvect(0x0C, +isr);
    pc::far_proc after = pc::getvect(0x0C);
    EXPECT_NE(before, after);
    // Vector n occupies four bytes at 0000:n*4, offset word first and segment word second, so 0x0C
    // lies at 0x30 and 0x32. peek returns a signed word, hence the casts on either side.
    EXPECT_EQ(pc::peek(0, 0x0C * 4), std::int16_t(after.off));
    EXPECT_EQ(std::uint16_t(pc::peek(0, 0x0C * 4 + 2)), after.seg);
    pc::setvect(0x0D, +isr); // the same routine keeps its address
    EXPECT_EQ(pc::getvect(0x0D), after);
    pc::setvect(0x0C, before);
    EXPECT_EQ(pc::getvect(0x0C), before);
}

TEST(Machine, RoutineCodeBytesLieAtTheVectorAddress) {
    boot_test_machine();
    pc::Machine& m = pc::machine();
    const std::uint8_t code[] = {0xEB, 0x06, 0, 0, 0, 0, 0x54, 0x19};
    pc::far_proc p = m.add_routine([](pc::REGS&, pc::SREGS&) {}, code);
    pc::setvect(0x14, p);
    pc::far_proc v = pc::getvect(0x14);
    // Bytes 6 and 7 of the code are 0x54 and 0x19, which read as a little-endian word give 0x1954.
    EXPECT_EQ(pc::peek(v.seg, v.off + 6), 0x1954);
}

// Each form a routine is added in runs the same way for an int86 and for a device's
// interrupt delivered through its vector.
int g_runs = 0;
void served(pc::REGS&, pc::SREGS&) {
    ++g_runs;
    pc::machine().lower_irq(4); // as a device does once its condition is served
    pc::outportb(0x20, 0x20);
}
void served_native() {
    pc::REGS r{};
    pc::SREGS s{};
    served(r, s);
}

TEST(Machine, EveryFormOfRoutineRunsForCallsAndForDeliveredInterrupts) {
    using Add = pc::far_proc (*)(pc::Machine&);
    const std::pair<const char*, Add> forms[] = {
        {"service", [](pc::Machine& m) { return m.add_routine(pc::Service(served)); }},
        {"function and object",
         [](pc::Machine& m) {
             // This form hands the object pointer back to the function on each run. It adds one to
             // g_runs itself and served adds another, so one run counts 2 here.
             return m.add_routine(
                 [](void* runs, pc::REGS& r, pc::SREGS& s) {
                     ++*static_cast<int*>(runs);
                     served(r, s);
                 },
                 &g_runs);
         }},
        {"native", [](pc::Machine& m) { return m.routine_for(served_native); }},
    };
    for (const auto& [name, add] : forms) {
        SCOPED_TRACE(name);
        boot_test_machine();
        pc::Machine& m = pc::machine();
        pc::setvect(0x0C, add(m));
        pc::outportb(0x21, 0xA8); // line 4 open
        g_runs = 0;
        pc::REGS r{};
        pc::int86(0x0C, &r, &r);
        // The direct call measures what one run adds, so the later checks hold for each form:
        // totals of 2 and 3 for a form that adds 1, 4 and 6 for one that adds 2.
        int per_run = g_runs;
        EXPECT_GE(per_run, 1);
        m.raise_irq(4);
        // The value read is irrelevant; the port access gives the machine the occasion to deliver
        // the pending request.
        pc::inportb(0x300);
        EXPECT_EQ(g_runs, 2 * per_run) << "delivered once";
        m.raise_irq(4);
        pc::inportb(0x300);
        EXPECT_EQ(g_runs, 3 * per_run) << "the end of interrupt let the next one in";
    }
}

TEST(Machine, ASecondMachineNeverSeesTheFirstOnesDevices) {
    boot_test_machine();
    pc::Machine& first = pc::machine();
    {
        // Constructing a second machine does not change what pc::machine() returns, so the free
        // functions below still act on the first.
        pc::Machine second(pc::Wiring::detached(), std::make_unique<pc::FakeTime>());
        pc::install_devices(second);
        const pc::Devices& a = first.devices();
        const pc::Devices& b = second.devices();
        const std::pair<const void*, const void*> slots[] = {
            {a.pic, b.pic},     {a.uart[0], b.uart[0]},   {a.line[3], b.line[3]},
            {a.video, b.video}, {a.keyboard, b.keyboard}, {a.local_console, b.local_console},
            {a.files, b.files}, {a.console, b.console}};
        for (const auto& [mine, theirs] : slots) {
            EXPECT_NE(mine, nullptr);
            EXPECT_NE(theirs, nullptr);
            EXPECT_NE(mine, theirs);
        }
        // A key typed on the process's machine lands in its own BIOS data area.
        ASSERT_TRUE(pc::type_key(0x1E61));
        // Words 0x1A and 0x1C of the BIOS data area are the keyboard buffer's head and tail. They
        // differ while a key waits and are equal when the buffer is empty, as on the second
        // machine.
        EXPECT_NE(pc::peek(0x40, 0x1A), pc::peek(0x40, 0x1C));
        EXPECT_EQ(second.read16(0x40, 0x1A), second.read16(0x40, 0x1C));
    }
    // The second one's end leaves the first one's devices in place.
    EXPECT_EQ(&pc::keyboard_device(), first.devices().keyboard);
    EXPECT_EQ(&pc::video_device(), first.devices().video);
    std::uint16_t key = 0;
    EXPECT_TRUE(pc::keyboard_device().pop(key));
    EXPECT_EQ(key, 0x1E61);
}

TEST(Machine, MemoryIsAddressedBySegmentAndOffset) {
    boot_test_machine();
    pc::poke(0xB800, 0x0010, 0x0741);
    // Segments step by 16 bytes, so B801:0000 and B800:0010 are both linear 0xB8010. The word
    // 0x0741 is stored there low byte first.
    auto* p = static_cast<std::uint8_t*>(pc::MK_FP(0xB801, 0x0000));
    EXPECT_EQ(p[0], 0x41);
    EXPECT_EQ(p[1], 0x07);
    EXPECT_EQ(pc::peekb(0xB800, 0x11), 0x07);
    // The pointer converts back to the segment form with the smallest offset, not to the B800:0010
    // used for the write.
    EXPECT_EQ(pc::FP_SEG(p), 0xB801);
    EXPECT_EQ(pc::FP_OFF(p), 0);
}

// DOS memory blocks lie in conventional memory, apart from each other and from the vectors and
// the BIOS data; a freed block's room is given out again.
TEST(Machine, DosMemoryBlocksAreSeparateAndComeBackWhenFreed) {
    boot_test_machine();
    unsigned a = 0, b = 0, c = 0;
    // allocmem returns -1 on success and otherwise the size of the largest free block. Sizes and
    // segments count 16-byte paragraphs, so 0x100 is 4 KiB and 0xA000 marks 640 KiB.
    ASSERT_EQ(pc::allocmem(0x100, &a), -1);
    ASSERT_EQ(pc::allocmem(0x200, &b), -1);
    EXPECT_GE(std::min(a, b), 0x60u) << "above the BIOS data area";
    EXPECT_LE(std::max(a + 0x100, b + 0x200), 0xA000u) << "within 640 KiB";
    EXPECT_TRUE(a + 0x100 <= b || b + 0x200 <= a) << "apart";
    const int largest = pc::allocmem(0xFFFF, &c);
    EXPECT_GT(largest, 0) << "no room for that much: the largest block there is";
    EXPECT_LT(largest, 0xA000);
    EXPECT_EQ(c, 0u) << "untouched";
    EXPECT_EQ(pc::freemem(a), 0);
    EXPECT_EQ(pc::freemem(a), -1) << "no longer a block";
    EXPECT_EQ(pc::freemem(0x1234), -1);
    ASSERT_EQ(pc::allocmem(0x80, &c), -1);
    EXPECT_EQ(c, a) << "the freed room first";
    // The 0x80 paragraphs just taken came out of the 0x100 freed from a, so the largest block
    // measured earlier is still whole.
    EXPECT_EQ(pc::allocmem(unsigned(largest), &c), -1) << "the largest one fits";
}

TEST(Machine, UnclaimedPortsReadAllOnes) {
    boot_test_machine();
    EXPECT_EQ(pc::inportb(0x300), 0xFF);
}

// A one-line controller: acknowledge hands out the vector once per request, then answers -1 until
// in_service is cleared, which the test's handler does in place of an end-of-interrupt command.
struct FakePic : pc::InterruptController {
    bool pending = false;
    bool in_service = false;
    int vector = 0x0C;
    void raise(int) override { pending = true; }
    void lower(int) override { pending = false; }
    int acknowledge() override {
        if (!pending || in_service) return -1;
        pending = false;
        in_service = true;
        return vector;
    }
    bool requesting() const override { return pending; }
};

TEST(Machine, DeviceInterruptsWaitForTheInterruptFlag) {
    boot_test_machine();
    pc::Machine& m = pc::machine();
    FakePic pic;
    m.set_interrupt_controller(&pic);
    static int hits = 0;
    static FakePic* ppic = nullptr;
    ppic = &pic;
    // The static counter outlives the test body, so it is reset for repeated runs in one process.
    hits = 0;
    pc::setvect(
        0x0C, +[] {
            ++hits;
            EXPECT_FALSE(pc::machine().interrupts_enabled());
            ppic->in_service = false; // end of interrupt
        });
    pc::disable();
    m.raise_irq(4);
    // This access would deliver the request if the interrupt flag were set; with it clear the
    // request stays pending until enable().
    pc::inportb(0x300);
    EXPECT_EQ(hits, 0);
    pc::enable();
    EXPECT_EQ(hits, 1);
    EXPECT_TRUE(m.interrupts_enabled());
    // The machine holds a pointer to the local pic, so it must be detached before pic goes out of
    // scope.
    m.set_interrupt_controller(nullptr);
}

TEST(Clock, BiosTicksFollowTheTimeOfDay) {
    pc::LocalTime noon;
    noon.hour = 12;
    pc::FakeTime& t = boot_test_machine(pc::Wiring::detached(), noon);
    // 12 hours of 1193182/65536 ticks a second
    std::uint32_t expect = std::uint32_t(43200LL * 1193182 / 65536);
    pc::machine().update_bios_ticks();
    // The tick count is 32 bits, low word at 0x6C and high word at 0x6E. Noon gives 786521, or
    // 0x000C0059. Each word goes through uint16_t first so that a set top bit is not sign-extended
    // into the sum.
    std::uint32_t ticks = std::uint16_t(pc::peek(0x40, 0x6C)) |
                          (std::uint32_t(std::uint16_t(pc::peek(0x40, 0x6E))) << 16);
    EXPECT_EQ(ticks, expect);
    // Advancing the fake time refreshes the stored count by itself; 786539 is expected with no
    // further update_bios_ticks call.
    t.advance_us(1000000);
    ticks = std::uint16_t(pc::peek(0x40, 0x6C)) |
            (std::uint32_t(std::uint16_t(pc::peek(0x40, 0x6E))) << 16);
    EXPECT_EQ(ticks, std::uint32_t(43201LL * 1193182 / 65536));
}

TEST(Clock, DelaysAdvanceTheFakeClockAndTheTimeOfDay) {
    pc::LocalTime start;
    start.hour = 23;
    start.minute = 59;
    start.second = 59;
    boot_test_machine(pc::Wiring::detached(), start);
    pc::clock_t c0 = pc::clock();
    // 23:59:59 plus 1.5 s passes midnight to 00:00:00.50, while clock() keeps counting forward
    // across it.
    pc::delay(1500);
    pc::time t{};
    pc::gettime(&t);
    EXPECT_EQ(t.ti_hour, 0);
    EXPECT_EQ(t.ti_min, 0);
    EXPECT_EQ(t.ti_sec, 0);
    EXPECT_EQ(t.ti_hund, 50);
    EXPECT_EQ(pc::clock() - c0, 27); // 1.5 s at 18.2 a second
    pc::sleep(10);
    // 11.5 s in total at about 18.2 ticks a second is 209.
    EXPECT_EQ(pc::clock() - c0, 209);
}

TEST(Share, MultiplexCheckFollowsTheWiring) {
    for (bool share : {true, false}) {
        pc::Wiring w = pc::Wiring::detached();
        w.share = share;
        boot_test_machine(w);
        pc::REGS r{};
        // AX = 0x1000 on interrupt 0x2F is the SHARE installation check; AL comes back 0xFF when
        // it is installed.
        r.x.ax = 0x1000;
        pc::int86(0x2F, &r, &r);
        EXPECT_EQ(r.h.al, share ? 0xFF : 0x00);
    }
}

} // namespace

namespace {

// Each idle call with nothing happening doubles the wait, from one tick of 55000 us through 2 and
// 4 to 8 ticks (440000 us), where it stays.
TEST(Idle, QuietReleasesWaitLongerUpToEightTicks) {
    kel::test::boot_test_machine();
    pc::Clock& clock = pc::machine().clock();
    std::vector<std::int64_t> waits;
    for (int i = 0; i < 6; ++i) {
        std::int64_t t = clock.now_us();
        pc::idle();
        waits.push_back(clock.now_us() - t);
    }
    EXPECT_EQ(waits, (std::vector<std::int64_t>{55000, 110000, 220000, 440000, 440000, 440000}));
}

} // namespace
