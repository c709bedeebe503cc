// The DOS runtime's machine-level calls, on the process-wide machine.
#include "platform/dos.h"

#include "platform/machine.h"

namespace pc {

namespace bus {

// `counted` says the inlined port read has already advanced the point counter to its limit, so
// in_at_due_point takes over from there. Ports outside the decoded range arrive uncounted and go
// through in(). With no machine yet, the read boots one and the flag is not consulted.
std::uint8_t in_slow(int port, bool counted) {
    if (!g_machine) return boot_from_environment().in(port);
    return counted ? g_machine->in_at_due_point(port) : g_machine->in(port);
}
void out_slow(int port, std::uint8_t value) {
    machine().out(port, value);
}
void point_due() {
    g_machine->service_point_due();
}
void set_interrupts_slow(bool on) {
    machine().set_interrupts_enabled(on);
}
void deliver_interrupts() {
    g_machine->deliver_interrupts();
}
std::uint8_t* memory_slow() {
    return machine().linear(0);
}
// The caller continues with the returned pointer, because g_bus is read again after the boot or
// service point.
Bus* call_point_due() {
    if (!g_machine)
        boot_from_environment().service_point();
    else
        g_machine->service_point_due();
    return g_bus;
}
// Reached when the four vector bytes in memory differ from the address cached on the bus, as after
// a program writes to the vector table directly.
int call_uncached(int n, REGS& r, SREGS& s) {
    return g_machine->run_vector(n, r, s);
}

} // namespace bus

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
