// The machine's dispatch tables, which dos.cpp's port, interrupt-flag, memory and int86 calls
// go through: for each I/O port a PC's cards decode, the device that claims it and its
// handlers; for each interrupt vector, the routine behind the address it held when last
// called; the count of service points, the interrupt flag and conventional memory. Only the
// machine and dos.cpp see it. It holds no device's state: every port access is a call into
// the device, which keeps its registers (and counts its own polls) itself.
#pragma once

#include <cstdint>

namespace pc {

union REGS;
struct SREGS;

struct Bus {
    using Reader = std::uint8_t (*)(void* device, int port);
    using Writer = void (*)(void* device, int port, std::uint8_t value);
    struct Slot {
        Reader read;
        Writer write;
        void* device;
    };
    // ISA cards decode ten address lines; a port above them takes the machine's own way.
    static constexpr unsigned kDecodedPorts = 0x400;

    // Service points counted since the clock was last read; one is due when it reaches the
    // limit (at once on a simulated clock and while a device interrupt waits).
    unsigned points = 0;
    unsigned point_limit = 0;
    bool if_flag = true;
    bool requesting = false; // the interrupt controller holds a request
    std::uint8_t* memory = nullptr;
    Slot slots[kDecodedPorts];
    // The routine behind each interrupt vector's value as last seen; a program that rewrites
    // a vector simply misses once.
    using Routine = void (*)(void* object, REGS& r, SREGS& s);
    struct Vector {
        std::uint32_t address = 0xFFFFFFFF; // the vector's offset word, then its segment word
        Routine fn = nullptr;
        void* object = nullptr;
    };
    Vector vectors[256];
};

// The booted machine's bus. Before the first boot and after shutdown it is a bus on which
// every access is due and every port reaches the machine's slow way, which boots it; so the
// calls never test for a machine.
extern Bus* g_bus;

} // namespace pc
