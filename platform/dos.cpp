// The DOS runtime's machine-level calls, on the process-wide machine: a port access goes to
// the handler of the device that claims the port, an int86 to the routine on the vector,
// through the machine's dispatch tables (bus.h); the state they act on is the devices'.
#include "platform/dos.h"

#include "platform/machine.h"

namespace pc {

namespace {

// The machine's way for everything but the common case of the calls below.
[[gnu::cold, gnu::noinline]] std::uint8_t in_slow(int port, bool counted) {
    if (!g_machine) return boot_from_environment().in(port);
    return counted ? g_machine->in_at_due_point(port) : g_machine->in(port);
}
[[gnu::cold, gnu::noinline]] void out_slow(int port, std::uint8_t value) {
    machine().out(port, value);
}
// A service point that was counted and is due (the first one boots the machine); the call
// then goes on, on the bus as it is now.
[[gnu::cold, gnu::noinline]] Bus* point_due() {
    if (!g_machine)
        boot_from_environment().service_point();
    else
        g_machine->service_point_due();
    return g_bus;
}

} // namespace

// A software interrupt is a service point, then the routine on the vector.
int int86x(int n, REGS* in, REGS* out, SREGS* segs) {
    // The routine works on the result registers themselves: no copy in and out per call.
    if (out != in) *out = *in;
    Bus* b = g_bus;
    if (++b->points >= b->point_limit) [[unlikely]]
        b = point_due();
    const Bus::Vector& v = b->vectors[n & 0xFF];
    const std::uint8_t* a = b->memory + (n & 0xFF) * 4;
    if (std::uint32_t(a[0] | a[1] << 8 | a[2] << 16 | a[3] << 24) != v.address) [[unlikely]]
        return g_machine->run_vector(n, *out, *segs);
    v.fn(v.object, *out, *segs);
    return out->x.ax;
}
int int86(int n, REGS* in, REGS* out) {
    SREGS s{};
    return int86x(n, in, out, &s);
}

std::uint8_t inportb(int port) {
    Bus* b = g_bus;
    if (unsigned(port) >= Bus::kDecodedPorts) [[unlikely]]
        return in_slow(port, false);
    if (++b->points >= b->point_limit) [[unlikely]]
        return in_slow(port, true);
    const Bus::Slot& s = b->slots[port];
    return s.read(s.device, port);
}
void outportb(int port, std::uint8_t value) {
    Bus* b = g_bus;
    if (unsigned(port) >= Bus::kDecodedPorts) [[unlikely]]
        return out_slow(port, value);
    const Bus::Slot& s = b->slots[port];
    s.write(s.device, port, value);
    // A write that booted the machine counts on the bus before it, whose every point is due.
    if (++b->points >= b->point_limit) [[unlikely]]
        point_due();
}

void disable() {
    Bus* b = g_bus;
    if (!b->memory) [[unlikely]]
        return machine().set_interrupts_enabled(false);
    b->if_flag = false;
}
void enable() {
    Bus* b = g_bus;
    if (!b->memory) [[unlikely]]
        return machine().set_interrupts_enabled(true);
    b->if_flag = true;
    if (b->requesting) [[unlikely]]
        g_machine->deliver_interrupts();
}

void* MK_FP(std::uint16_t seg, std::uint16_t off) {
    std::uint8_t* memory = g_bus->memory;
    if (!memory) [[unlikely]]
        memory = machine().linear(0);
    return memory + ((std::uint32_t(seg) << 4) + off);
}

far_proc getvect(int n) {
    return machine().vector(n);
}
void setvect(int n, far_proc routine) {
    machine().set_vector(n, routine);
}
void setvect(int n, interrupt_handler routine) {
    Machine& m = machine();
    m.set_vector(n, m.routine_for(routine));
}

// The pair comes back normalised, with an offset of 0 to 15: MK_FP(0x1234, 0x0056) is linear
// 0x12396, which gives segment 0x1239 and offset 6.
std::uint16_t FP_SEG(const void* p) {
    return std::uint16_t(machine().linear_of(p) >> 4);
}
std::uint16_t FP_OFF(const void* p) {
    return std::uint16_t(machine().linear_of(p) & 0xF);
}

int peek(std::uint16_t seg, std::uint16_t off) {
    Machine& m = machine();
    m.update_bios_ticks();
    // Sign-extended, so a stored FFFFh comes back as -1.
    return std::int16_t(m.read16(seg, off));
}
char peekb(std::uint16_t seg, std::uint16_t off) {
    Machine& m = machine();
    m.update_bios_ticks();
    return char(*m.at(seg, off));
}
void poke(std::uint16_t seg, std::uint16_t off, int value) {
    machine().write16(seg, off, std::uint16_t(value));
}
void pokeb(std::uint16_t seg, std::uint16_t off, char value) {
    *machine().at(seg, off) = std::uint8_t(value);
}

int allocmem(unsigned size, unsigned* segp) {
    REGS r{};
    r.h.ah = 0x48;
    r.x.bx = std::uint16_t(size);
    int86(0x21, &r, &r);
    if (r.x.cflag) return r.x.bx;
    *segp = r.x.ax;
    return -1;
}

int freemem(unsigned segx) {
    REGS r{};
    SREGS s{};
    r.h.ah = 0x49;
    s.es = std::uint16_t(segx);
    int86x(0x21, &r, &r, &s);
    return r.x.cflag ? -1 : 0;
}

void gettime(time* t) {
    LocalTime lt = machine().clock().local_time();
    t->ti_hour = std::uint8_t(lt.hour);
    t->ti_min = std::uint8_t(lt.minute);
    t->ti_sec = std::uint8_t(lt.second);
    t->ti_hund = std::uint8_t(lt.microsecond / 10000);
}

void getdate(date* d) {
    LocalTime lt = machine().clock().local_time();
    d->da_year = lt.year;
    d->da_mon = char(lt.month);
    d->da_day = char(lt.day);
}

clock_t clock() {
    return machine().clock().runtime_ticks();
}

void delay(unsigned milliseconds) {
    Machine& m = machine();
    std::int64_t end = m.clock().now_us() + std::int64_t(milliseconds) * 1000;
    // Input that arrives meanwhile is taken in (and its interrupts run) as it comes.
    for (;;) {
        // Recomputed on each pass, since a wait may end before the full time is up.
        std::int64_t left = end - m.clock().now_us();
        if (left <= 0) break;
        // Rounded up to whole milliseconds: 1 µs left waits 1 ms, where rounding down would ask
        // for 0 and spin.
        m.wait(unsigned((left + 999) / 1000));
    }
    m.sync();
}

void sleep(unsigned seconds) {
    delay(seconds * 1000);
}

void idle() {
    machine().idle();
}

} // namespace pc
