// The PC as a DOS program sees it: interrupts, ports, vectors, memory, time.
// Kit and program code include this instead of any host header.
#pragma once

#include "platform/bus.h"

#include <bit>
#include <cstdint>

namespace pc {

static_assert(std::endian::native == std::endian::little,
              "the register union overlays byte and word registers as an x86 does");

struct WORDREGS {
    std::uint16_t ax, bx, cx, dx, si, di, cflag, flags;
};
struct BYTEREGS {
    std::uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
    WORDREGS x;
    BYTEREGS h;
};
struct SREGS {
    std::uint16_t es, cs, ss, ds;
};

namespace bus {
// A software interrupt is a service point, then the routine on the vector.
[[gnu::always_inline]] inline int call(int n, REGS& r, SREGS& s) {
    Bus* b = g_bus;
    if (++b->points >= b->point_limit) [[unlikely]]
        b = call_point_due();
    const Bus::Vector& v = b->vectors[n & 0xFF];
    const std::uint8_t* a = b->memory + (n & 0xFF) * 4;
    if (std::uint32_t(a[0] | a[1] << 8 | a[2] << 16 | a[3] << 24) != v.address) [[unlikely]]
        return call_uncached(n, r, s);
    // A door sends each character of its output through the serial driver's function 01h.
    if (r.h.ah == 0x01 && v.senders && r.x.dx < 4) {
        Bus::ByteSender& sender = v.senders[r.x.dx];
        SendWindow* w = sender.window;
        if (w && w->put < w->end) [[likely]] {
            std::uint8_t* at = w->put;
            *at = r.h.al; // the byte first, then the position (see Line::send)
            w->put = at + 1;
            sender.unchanged_polls = 0;
            r.x.ax = sender.ax;
            return r.x.ax;
        }
    }
    v.fn(v.object, r, s);
    return r.x.ax;
}
} // namespace bus

// Software interrupt: the routine on vector `n` runs with the registers of `in`; the result
// registers land in `out` (which may be `in`). Returns AX.
[[gnu::always_inline]] inline int int86x(int n, REGS* in, REGS* out, SREGS* segs) {
    // The routine works on the result registers themselves: no copy in and out per call.
    if (out != in) *out = *in;
    return bus::call(n, *out, *segs);
}
[[gnu::always_inline]] inline int int86(int n, REGS* in, REGS* out) {
    SREGS s{};
    return int86x(n, in, out, &s);
}

// Port I/O, routed to the emulated devices. Unclaimed ports read as FFh. A read is a service
// point first; a write is one after the device has taken the value.
[[gnu::always_inline]] inline std::uint8_t inportb(int port) {
    Bus* b = g_bus;
    if (unsigned(port) >= Bus::kDecodedPorts) [[unlikely]]
        return bus::in_slow(port, false);
    if (++b->points >= b->point_limit) [[unlikely]]
        return bus::in_slow(port, true);
    const Bus::Slot& s = b->slots[port];
    if (s.value >= 0 && b->repeat_port != port) [[likely]] {
        b->repeat_port = port;
        return std::uint8_t(s.value);
    }
    return s.read(s.device, port);
}
[[gnu::always_inline]] inline void outportb(int port, std::uint8_t value) {
    Bus* b = g_bus;
    if (unsigned(port) >= Bus::kDecodedPorts) [[unlikely]]
        return bus::out_slow(port, value);
    const Bus::Slot& s = b->slots[port];
    b->repeat_port = -1;
    if (SendWindow* w = s.window; w && w->end - w->put > 1) {
        std::uint8_t* at = w->put;
        *at = value;
        w->put = at + 1;
    } else if (value != s.same_write) {
        s.write(s.device, port, value);
    }
    if (++b->points >= b->point_limit) [[unlikely]]
        bus::point_due();
}

// Interrupt vectors hold far addresses. A native routine is given a far address of its own
// the first time it is put on a vector.
using interrupt_handler = void (*)();
struct far_proc {
    std::uint16_t seg = 0;
    std::uint16_t off = 0;
    bool operator==(const far_proc&) const = default;
    explicit operator bool() const { return seg != 0 || off != 0; }
};
far_proc getvect(int n);
void setvect(int n, far_proc routine);
void setvect(int n, interrupt_handler routine);
inline std::uint16_t FP_SEG(far_proc p) {
    return p.seg;
}
inline std::uint16_t FP_OFF(far_proc p) {
    return p.off;
}

// The interrupt flag. enable() is a point where pending device interrupts are delivered.
// The machine is up once the bus has memory.
inline void disable() {
    Bus* b = g_bus;
    if (!b->memory) [[unlikely]]
        return bus::set_interrupts_slow(false);
    b->if_flag = false;
}
inline void enable() {
    Bus* b = g_bus;
    if (!b->memory) [[unlikely]]
        return bus::set_interrupts_slow(true);
    b->if_flag = true;
    if (b->requesting) [[unlikely]]
        bus::deliver_interrupts();
}

// Conventional memory, 1 MiB, addressed by segment:offset.
// Every seg:off lies within the memory's 64 KiB tail past 1 MiB.
inline void* MK_FP(std::uint16_t seg, std::uint16_t off) {
    std::uint8_t* memory = g_bus->memory;
    if (!memory) [[unlikely]]
        memory = bus::memory_slow();
    return memory + ((std::uint32_t(seg) << 4) + off);
}
std::uint16_t FP_SEG(const void* p);
std::uint16_t FP_OFF(const void* p);
int peek(std::uint16_t seg, std::uint16_t off);
char peekb(std::uint16_t seg, std::uint16_t off);
void poke(std::uint16_t seg, std::uint16_t off, int value);
void pokeb(std::uint16_t seg, std::uint16_t off, char value);

// Time, as the DOS runtime offers it.
struct time {
    unsigned char ti_min;
    unsigned char ti_hour;
    unsigned char ti_hund;
    unsigned char ti_sec;
};
struct date {
    int da_year;
    char da_day;
    char da_mon;
};
void gettime(time* t);
void getdate(date* d);
using clock_t = long;
inline constexpr double CLK_TCK = 18.2;
clock_t clock(); // counts at 18.2 per second since the program started
void delay(unsigned milliseconds);
void sleep(unsigned seconds);

// The machine halts until an interrupt or input arrives, or one timer tick passes: what a
// multitasker's idle call amounts to.
void idle();

// Runs `fn` when the machine is shut down (a reboot, or a test booting its next machine),
// before its files and devices go: a kit closes there what its own objects hold. A function
// given twice runs once; the registrations outlive the machine.
void at_shutdown(void (*fn)());

} // namespace pc
