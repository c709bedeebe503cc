// The device modules of the PC. boot() installs each on a new machine, in this order, and
// each puts its devices in their slots of that machine.
#pragma once

#include <array>

namespace pc {

class Machine;
class PicPair;
class Uart;
class ComLine;
class Fossil;
class VideoDevice;
class LocalConsole;
class Keyboard;
class DosFiles;
class PlainConsole;

// A machine's devices, found through the machine that holds them (the machine owns them);
// empty until installed. A second machine has slots of its own.
struct Devices {
    PicPair* pic = nullptr;
    std::array<Uart*, 4> uart{};
    std::array<ComLine*, 4> line{}; // the host line behind each COM port (its UART's)
    Fossil* fossil = nullptr;       // null when no driver is resident
    VideoDevice* video = nullptr;
    LocalConsole* local_console = nullptr;
    Keyboard* keyboard = nullptr;
    DosFiles* files = nullptr;
    PlainConsole* console = nullptr;
};

void install_bios(Machine& m);        // ROM routines, BIOS data area, DOS and multiplex basics
void install_dos_memory(Machine& m);  // DOS memory blocks
void install_files(Machine& m);       // DOS files: handles, sharing, record locks
void install_video(Machine& m);       // text video memory, int 10h, CGA ports, renderer
void install_keyboard(Machine& m);    // BIOS keyboard buffer, int 16h, key source
void install_multitasker(Machine& m); // answers to the multitasker probes, release calls
void install_serial(Machine& m);      // 8259 pair, UARTs, FOSSIL driver, host lines
void install_console(Machine& m);     // the DOS console: standard input and output

inline void install_devices(Machine& m) {
    install_bios(m);
    install_dos_memory(m);
    install_files(m);
    install_video(m);
    install_keyboard(m);
    install_multitasker(m);
    install_serial(m);
    install_console(m);
}

} // namespace pc
