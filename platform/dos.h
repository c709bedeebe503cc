// The PC as a DOS program sees it: interrupts, ports, vectors, memory, time.
// Kit and program code include this instead of any host header. Every call goes into the
// machine (dos.cpp); none of the machine's or a device's state is visible here.
#pragma once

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

// Software interrupt: the routine on vector `n` runs with the registers of `in`; the result
// registers land in `out` (which may be `in`). Returns AX. A service point comes first.
int int86(int n, REGS* in, REGS* out);
int int86x(int n, REGS* in, REGS* out, SREGS* segs);

// Port I/O, routed to the emulated device that claims the port. Unclaimed ports read as FFh.
// A read is a service point first; a write is one after the device has taken the value.
std::uint8_t inportb(int port);
void outportb(int port, std::uint8_t value);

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
void disable();
void enable();

// Conventional memory, 1 MiB, addressed by segment:offset.
// Every seg:off lies within the memory's 64 KiB tail past 1 MiB.
void* MK_FP(std::uint16_t seg, std::uint16_t off);
std::uint16_t FP_SEG(const void* p);
std::uint16_t FP_OFF(const void* p);
int peek(std::uint16_t seg, std::uint16_t off);
char peekb(std::uint16_t seg, std::uint16_t off);
void poke(std::uint16_t seg, std::uint16_t off, int value);
void pokeb(std::uint16_t seg, std::uint16_t off, char value);

// DOS memory blocks (int 21h functions 48h and 49h). allocmem asks for `size` paragraphs and
// returns -1 with the block's segment in `*segp`, or the largest size there is room for.
// freemem gives a block back: 0, or -1 when `segx` is no block.
int allocmem(unsigned size, unsigned* segp);
int freemem(unsigned segx);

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
