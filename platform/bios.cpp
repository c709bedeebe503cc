// The basic ROM and DOS answers every machine has: the DOS version, the SHARE installation
// check. Device modules hook further functions onto the same interrupts.
#include "platform/bios_data_area.h"
#include "platform/devices.h"
#include "platform/machine.h"

namespace pc {

void install_bios(Machine& m) {
    // Equipment and BIOS data area defaults that programs read.
    m.write16(bda::segment, bda::memory_kib, 640);

    m.hook_interrupt(0x21, [](REGS& r, SREGS&) {
        switch (r.h.ah) {
        case 0x30: // DOS version 6.22
            r.h.al = 6;
            r.h.ah = 22;
            return true;
        case 0x2B: // set date: no date is ever changed on the host
            r.h.al = 0xFF;
            return true;
        default:
            r.x.cflag = 1;
            r.x.ax = 1; // invalid function
            return true;
        }
    });

    const bool share = m.wiring().share;
    m.hook_interrupt(0x2F, [share](REGS& r, SREGS&) {
        if (r.x.ax == 0x1000) { // SHARE installation check
            r.h.al = share ? 0xFF : 0x00;
            return true;
        }
        return false; // other multiplex functions return unchanged
    });
}

} // namespace pc
