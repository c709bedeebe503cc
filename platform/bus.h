// What a program's port, interrupt-flag and memory calls (dos.h) reach without a call into the
// machine: the I/O ports a PC's cards decode, the count of service points, the interrupt flag
// and conventional memory. The machine owns it and keeps it current; a door sends a character
// with several port accesses, so each is a table look-up and at most one call to the device's
// register.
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
        // A register whose read has no effect and whose value the device keeps current here
        // (a status it has nothing to add to), or -1: the read is a call.
        std::int16_t value;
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
    // The published port read last, with no other port access since; its next read goes to the
    // device, which tells a program polling it from one reading it once.
    int repeat_port = -1;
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

// The machine's side of the calls below, for everything but their common case.
namespace bus {
[[gnu::cold]] std::uint8_t in_slow(int port, bool counted);
[[gnu::cold]] void out_slow(int port, std::uint8_t value);
[[gnu::cold]] void point_due();
[[gnu::cold]] void set_interrupts_slow(bool on);
[[gnu::cold]] void deliver_interrupts();
[[gnu::cold]] std::uint8_t* memory_slow();
// An int86 whose service point was counted and is due (or whose machine is not up yet), or
// whose vector's routine is not cached.
enum class Call { due, uncached };
[[gnu::cold]] int call_slow(Call how, int n, REGS& r, SREGS& s);
} // namespace bus

} // namespace pc
