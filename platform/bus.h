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

// The free room [put, end) in a line's transmit buffer. The line owns it and keeps it empty
// whenever a byte needs more than a store; a byte sent with room is stored at `put`.
struct SendWindow {
    std::uint8_t* put = nullptr;
    std::uint8_t* end = nullptr;
};

struct Bus {
    using Reader = std::uint8_t (*)(void* device, int port);
    using Writer = void (*)(void* device, int port, std::uint8_t value);
    struct Slot {
        Reader read;
        Writer write;
        void* device;
        // A register whose read has no effect and whose value the device keeps current here
        // (a status it has nothing to add to), or -1: the read is a call.
        std::int16_t value = -1;
        // A value whose write would change nothing (the register as it stands), or -1.
        std::int16_t same_write = -1;
        // A transmit register: while the device has this set, a written byte goes into the
        // window when there is room for more than it; the byte that fills it is a call, so
        // the device sees the line full.
        SendWindow* window = nullptr;
    };
    // A serial driver's function 01h (send the byte in AL on port DX, status back in AX),
    // kept here per port by the driver behind the vector: while `window` is set, the byte
    // goes into it when it has room, with no call.
    struct ByteSender {
        SendWindow* window = nullptr;
        std::uint16_t ax = 0;
        // The driver's count of status polls that saw nothing new; a byte sent is news.
        int unchanged_polls = 0;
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
        ByteSender* senders = nullptr; // the routine's ports 0 to 3, when it is such a driver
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
// An int86's service point that was counted and is due (the first one boots the machine);
// the call then goes on, on the bus as it is now.
[[gnu::cold]] Bus* call_point_due();
// An int86 whose vector's routine is not cached.
[[gnu::cold]] int call_uncached(int n, REGS& r, SREGS& s);
} // namespace bus

} // namespace pc
