/*
 * Checks how the door kit recognizes the multitasker around it and how it gives up its time slice.
 * A test boots a machine wired as some environment, or hooks an interrupt to fake an answer, and
 * runs detect_multitasker before timeslice, because detection leaves its result in the global
 * multitasker_type. A hook that returns true has answered the call itself, while false passes it
 * on. Idling is measured on the fake clock, so no real time needs to pass.
 */
#include "kit/door/ui/slice.h"

#include "platform/dos.h"
#include "platform/machine.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kel::test::boot_test_machine;

pc::Wiring wired(pc::Multitasker m) {
    pc::Wiring w = pc::Wiring::detached();
    w.multitasker = m;
    return w;
}

// Reads the clock of the machine booted last, so two readings can be compared only within one
// boot.
std::int64_t now_us() {
    return pc::machine().clock().now_us();
}

// The type is what detect_multitasker returns: 0 for plain DOS, 1 for DESQview, 2 for Windows, 3
// and 4 for OS/2 2.0 and 2.1.
struct Environment {
    const char* name;
    pc::Multitasker wiring;
    int type;
};

class Slice : public ::testing::TestWithParam<Environment> {};

TEST_P(Slice, DetectionFindsTheWiredEnvironmentAndItsReleaseIdlesTheHost) {
    const Environment& e = GetParam();
    boot_test_machine(wired(e.wiring));
    multitasker_type = 0; // as at program start, whatever an earlier test detected
    EXPECT_EQ(detect_multitasker(), e.type);
    EXPECT_EQ(multitasker_type, e.type);
    std::int64_t before = now_us();
    timeslice();
    // The emulated idle is one BIOS tick on the fake clock; plain DOS returns at once.
    EXPECT_EQ(now_us() - before, e.type == 0 ? 0 : 55000);
}

// The idle_host wiring has no number of its own: the kit sees it as Windows, type 2.
INSTANTIATE_TEST_SUITE_P(Wirings, Slice,
                         ::testing::Values(Environment{"PlainDos", pc::Multitasker::none, 0},
                                           Environment{"Desqview", pc::Multitasker::desqview, 1},
                                           Environment{"Windows", pc::Multitasker::windows, 2},
                                           Environment{"Os2Version20", pc::Multitasker::os2_20, 3},
                                           Environment{"Os2Version21", pc::Multitasker::os2_21, 4},
                                           Environment{"DefaultIdlesTheHost",
                                                       pc::Multitasker::idle_host, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SliceProbes, DesqviewInsideAWindowsBoxIsReportedAsDesqview) {
    // The machine answers as Windows while the hook below answers as DESQview, so the result shows
    // which one wins.
    boot_test_machine(wired(pc::Multitasker::windows));
    pc::machine().hook_interrupt(0x21, [](pc::REGS& r, pc::SREGS&) {
        if (r.x.ax != 0x2B01 || r.x.cx != 0x4445 || r.x.dx != 0x5351) return false;
        // Any answer but 0xFF will not come from plain DOS, which refuses this date.
        r.h.al = 0;
        return true;
    });
    EXPECT_EQ(detect_multitasker(), 1);
}

TEST(SliceProbes, WindowsAnswersThatDoNotCountLeaveDos) {
    for (int al : {0x00, 0x80, 0x01, 0xFF, 0x02, 0x03, 0x04}) {
        boot_test_machine(wired(pc::Multitasker::none));
        // Captured by value, because the hook stays in the machine after this pass of the loop has
        // ended.
        pc::machine().hook_interrupt(0x2F, [al](pc::REGS& r, pc::SREGS&) {
            if (r.x.ax != 0x1600) return false;
            r.h.al = std::uint8_t(al);
            return true;
        });
        multitasker_type = 0;
        // Of the listed answers just 3 and 4 count as Windows. 0x80 and 0xFF need their own
        // exclusions, being greater than 3 as well.
        EXPECT_EQ(detect_multitasker(), al >= 3 && al != 0x80 && al != 0xFF ? 2 : 0)
            << std::hex << al;
    }
}

TEST(SliceProbes, Os2VersionsSplitAtMinorTen) {
    struct Case {
        int major, minor, type;
    };
    // OS/2 reports its 2.x versions as DOS 20.x, so 20.10 stands for 2.1. Within majors 20 and 30
    // the minor number decides: 9 gives type 3, 10 gives type 4, and 30.0 gives 3 again.
    for (Case c : {Case{20, 0, 3}, Case{20, 9, 3}, Case{20, 10, 4}, Case{20, 30, 4}, Case{30, 0, 3},
                   Case{19, 99, 0}, Case{6, 22, 0}}) {
        boot_test_machine(wired(pc::Multitasker::none));
        pc::machine().hook_interrupt(0x21, [c](pc::REGS& r, pc::SREGS&) {
            if (r.h.ah != 0x30) return false;
            r.h.al = std::uint8_t(c.major);
            r.h.ah = std::uint8_t(c.minor);
            return true;
        });
        multitasker_type = 0;
        EXPECT_EQ(detect_multitasker(), c.type) << c.major << "." << c.minor;
    }
}

TEST(SliceProbes, PlainDosChangesNothingAndTheDateCallFails) {
    boot_test_machine(wired(pc::Multitasker::none));
    pc::REGS r{};
    // A set-date call with month 0x53, which is 83, so DOS must refuse it with 0xFF.
    r.x.ax = 0x2B01;
    r.x.cx = 0x4445;
    r.x.dx = 0x5351;
    pc::int86(0x21, &r, &r);
    EXPECT_EQ(r.h.al, 0xFF);
    EXPECT_EQ(detect_multitasker(), 0);
    std::int64_t before = now_us();
    for (int i = 0; i < 100; ++i)
        timeslice();
    EXPECT_EQ(now_us(), before);
}

TEST(SliceRelease, DesqviewSwitchesStacksAroundTheRelease) {
    boot_test_machine(wired(pc::Multitasker::desqview));
    std::vector<std::uint16_t> calls;
    // Hooked before detection, so the exact comparison below also requires that detection makes no
    // int 15h call.
    pc::machine().hook_interrupt(0x15, [&calls](pc::REGS& r, pc::SREGS&) {
        calls.push_back(r.x.ax);
        return false; // on to DESQview
    });
    ASSERT_EQ(detect_multitasker(), 1);
    timeslice();
    // The release 0x1000 must fall between the switch to the other stack, 0x101A, and the switch
    // back, 0x1025.
    EXPECT_EQ(calls, (std::vector<std::uint16_t>{0x101A, 0x1000, 0x1025}));
}

TEST(SliceRelease, WindowsAndOs2TwoPointZeroReleaseThroughTheMultiplex) {
    for (auto m : {pc::Multitasker::windows, pc::Multitasker::os2_20}) {
        boot_test_machine(wired(m));
        int releases = 0;
        pc::machine().hook_interrupt(0x2F, [&releases](pc::REGS& r, pc::SREGS&) {
            // Detection probes this same interrupt with 0x1600, so the hook counts nothing but the
            // release call.
            if (r.x.ax == 0x1680) ++releases;
            return false;
        });
        detect_multitasker();
        timeslice();
        timeslice();
        EXPECT_EQ(releases, 2);
    }
}

TEST(SliceRelease, Os2TwoPointOneHaltsWithInterruptsEnabled) {
    boot_test_machine(wired(pc::Multitasker::os2_21));
    ASSERT_EQ(detect_multitasker(), 4);
    // A processor halted with interrupts off would not wake on the timer tick, so timeslice has to
    // enable them itself.
    pc::disable();
    std::int64_t before = now_us();
    timeslice();
    EXPECT_TRUE(pc::machine().interrupts_enabled());
    EXPECT_EQ(now_us() - before, 55000);
}

} // namespace
