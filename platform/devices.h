// The device modules of the PC. boot() installs each on a new machine, in this order.
#pragma once

namespace pc {

class Machine;

void install_bios(Machine& m);        // ROM routines, BIOS data area, DOS and multiplex basics
void install_files(Machine& m);       // DOS files: handles, sharing, record locks
void install_video(Machine& m);       // text video memory, int 10h, CGA ports, renderer
void install_keyboard(Machine& m);    // BIOS keyboard buffer, int 16h, key source
void install_multitasker(Machine& m); // answers to the multitasker probes, release calls
void install_serial(Machine& m);      // 8259 pair, UARTs, FOSSIL driver, host lines
void install_console(Machine& m);     // the DOS console: standard input and output

inline void install_devices(Machine& m) {
    install_bios(m);
    install_files(m);
    install_video(m);
    install_keyboard(m);
    install_multitasker(m);
    install_serial(m);
    install_console(m);
}

} // namespace pc
