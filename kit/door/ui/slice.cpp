// SLICE group: which multitasker the door runs under, and giving its time slice back.
#include "kit/door/ui/slice.h"

#include "platform/dos.h"
#include "platform/multitasker.h"

#include <initializer_list>

std::int16_t multitasker_type = 0;

namespace {

bool desqview_present() {
    pc::REGS r{};
    r.x.ax = 0x2B01; // set date to the impossible 'DESQ'
    r.x.cx = 0x4445;
    r.x.dx = 0x5351;
    pc::int86(0x21, &r, &r);
    return r.h.al != 0xFF;
}

bool windows_present() {
    pc::REGS r{};
    r.x.ax = 0x1600;
    pc::int86(0x2F, &r, &r);
    switch (r.h.al) {
    case 0x00: // no enhanced-mode Windows
    case 0x80:
    case 0x01: // Windows/386 2.x
    case 0xFF:
    case 0x02:
        return false;
    default:
        return true;
    }
}

pc::REGS dos_version() {
    pc::REGS r{};
    r.h.ah = 0x30;
    pc::int86(0x21, &r, &r);
    return r;
}

bool os2_20_present() {
    pc::REGS r = dos_version();
    return r.h.al >= 20 && r.h.ah < 10;
}

bool os2_21_present() {
    pc::REGS r = dos_version();
    return r.h.al >= 20 && r.h.ah >= 10;
}

void release_nothing() {}

void release_desqview() {
    pc::REGS r{};
    for (std::uint16_t ax : {0x101A, 0x1000, 0x1025}) {
        r.x.ax = ax;
        pc::int86(0x15, &r, &r);
    }
}

void release_vm() {
    pc::REGS r{};
    r.x.ax = 0x1680;
    pc::int86(0x2F, &r, &r);
}

void release_os2_idle() {
    // DX = 0, AX = 1, interrupts on, then HLT with the idle signature; nothing here
    // depends on the registers, which the platform's halt leaves alone.
    pc::enable();
    pc::hlt_idle();
}

using Detect = bool (*)();
using Release = void (*)();

constexpr Detect kDetect[5] = {nullptr, desqview_present, windows_present, os2_20_present,
                               os2_21_present};
constexpr Release kRelease[5] = {release_nothing, release_desqview, release_vm, release_vm,
                                 release_os2_idle};

} // namespace

int detect_multitasker() {
    for (int n = 1; n <= 4; ++n) {
        if (kDetect[n]()) {
            multitasker_type = std::int16_t(n);
            return n;
        }
    }
    return 0;
}

void timeslice() {
    if (multitasker_type >= 0 && multitasker_type <= 4) kRelease[multitasker_type]();
}
