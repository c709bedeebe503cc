#include "platform/multitasker.h"

#include "platform/devices.h"
#include "platform/machine.h"

namespace pc {
namespace {

// What each environment reports to the probes.
constexpr std::uint16_t kDesqviewVersion = 0x021A; // 2.26, in BH.BL
constexpr std::uint8_t kWindowsMajor = 3, kWindowsMinor = 10;
constexpr std::uint8_t kOs2Major = 20, kOs220Minor = 0, kOs221Minor = 10;

void answer_desqview(Machine& m) {
    // DESQview takes the impossible date 'DESQ' as its installation check.
    m.hook_interrupt(0x21, [](REGS& r, SREGS&) {
        if (r.x.ax != 0x2B01 || r.x.cx != 0x4445 || r.x.dx != 0x5351) return false;
        r.h.al = 0;
        r.x.bx = kDesqviewVersion;
        return true;
    });
    m.hook_interrupt(0x15, [](REGS& r, SREGS&) {
        switch (r.x.ax) {
        case 0x1000: // give up the rest of the time slice
            idle();
            return true;
        case 0x101A: // switch to DESQview's stack and back: nothing to switch here
        case 0x1025:
            return true;
        default:
            return false;
        }
    });
}

void answer_windows(Machine& m) {
    m.hook_interrupt(0x2F, [](REGS& r, SREGS&) {
        if (r.x.ax != 0x1600) return false;
        r.h.al = kWindowsMajor;
        r.h.ah = kWindowsMinor;
        return true;
    });
}

void answer_release(Machine& m) {
    m.hook_interrupt(0x2F, [](REGS& r, SREGS&) {
        if (r.x.ax != 0x1680) return false;
        idle();
        r.h.al = 0; // released
        return true;
    });
}

void answer_dos_version(Machine& m, std::uint8_t major, std::uint8_t minor) {
    m.hook_interrupt(0x21, [major, minor](REGS& r, SREGS&) {
        if (r.h.ah != 0x30) return false;
        r.h.al = major;
        r.h.ah = minor;
        return true;
    });
}

} // namespace

void hlt_idle() {
    // HLT returns at the next interrupt: the timer's at the latest, or the console's or the
    // line's when input comes first.
    idle();
}

void install_multitasker(Machine& m) {
    switch (m.wiring().multitasker) {
    case Multitasker::none:
        break;
    case Multitasker::desqview:
        answer_desqview(m);
        break;
    case Multitasker::windows:
    case Multitasker::idle_host:
        answer_windows(m);
        answer_release(m);
        break;
    case Multitasker::os2_20:
        answer_dos_version(m, kOs2Major, kOs220Minor);
        answer_release(m);
        break;
    case Multitasker::os2_21:
        answer_dos_version(m, kOs2Major, kOs221Minor);
        answer_release(m);
        break;
    }
}

} // namespace pc
