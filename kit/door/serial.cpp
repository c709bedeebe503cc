#include "kit/door/serial.h"

#include "platform/bios_data_area.h"
#include "platform/pic_registers.h"
#include "platform/uart_registers.h"

std::uint16_t port_open = 0;
std::uint16_t base = 0;
std::uint16_t irq = 0;
std::uint16_t ATIRQ = 0;
std::uint16_t pic_address = 0;
std::uint16_t pic_mask = 0;
pc::far_proc oldvect{};

volatile unsigned char inbuff[1024];
volatile std::uint16_t eibuff = 0;
volatile std::uint16_t sibuff = 0;
std::uint16_t tx_rts = 1;
std::uint16_t tx_xon = 1;
volatile std::uint16_t tx_xonoff = 0;
std::uint16_t tx_fifo = 1;

namespace {

constexpr std::uint16_t kRingMask = 1023;
constexpr int kTickBudget = 2160; // about 119 seconds of BIOS ticks per character

using namespace pc::uart;

// The BIOS tick count, kept current by the timer as the program runs.
std::uint16_t ticks() {
    return *static_cast<volatile std::uint16_t*>(pc::MK_FP(pc::bda::segment, pc::bda::timer_ticks));
}

} // namespace

int TDCommGetch8250() {
    std::uint16_t s = sibuff;
    if (s == eibuff) return -1;
    int c = inbuff[s];
    sibuff = std::uint16_t((s + 1) & kRingMask);
    return c;
}

void handler() {
    if ((pc::inportb(base + iir) & iir_bits::low_bits) == iir_bits::received) {
        do {
            unsigned char c = pc::inportb(base + rbr);
            if (tx_xon == 1 && c == 0x13) {
                tx_xonoff = 1;
                break;
            }
            if (tx_xon == 1 && c == 0x11) {
                tx_xonoff = 0;
                break;
            }
            tx_xonoff = 0;
            std::uint16_t e = eibuff;
            std::uint16_t next = std::uint16_t((e + 1) & kRingMask);
            // A full ring keeps what waits and loses the newest byte, so the indices never
            // pass each other.
            if (next != sibuff) {
                inbuff[e] = c;
                eibuff = next;
            }
        } while (pc::inportb(base + lsr) & lsr_bits::data_ready);
    }
    if (ATIRQ == 1) pc::outportb(pc::pic::slave_command, pc::pic::ocw2_bits::eoi);
    pc::outportb(pc::pic::master_command, pc::pic::ocw2_bits::eoi);
}

namespace {

// Raises DTR, RTS and OUT2 again and waits until the UART may take a byte: clear to send,
// no pause from the caller, the holding register empty. False when the line never became
// ready within the character's budget.
bool ready_to_send() {
    // The tick count is first read when a wait begins: a port that is ready at once costs
    // no clock read.
    std::uint16_t last = 0;
    bool noted = false;
    int budget = kTickBudget;       // for clear to send and the transmitter
    int pause_budget = kTickBudget; // for the caller's XOFF
    auto spend = [&](int& left) {
        std::uint16_t now = ticks();
        if (!noted) {
            noted = true;
            last = now;
        }
        if (now == last) return true;
        last = now;
        return --left > 0;
    };

    using namespace mcr_bits;
    pc::outportb(base + mcr, std::uint8_t(pc::inportb(base + mcr) | dtr | rts | out2));
    if (tx_rts == 1)
        while (!(pc::inportb(base + msr) & msr_bits::cts))
            if (!spend(budget)) return false;
    // A caller who pauses the output and then goes quiet must not hold the node for ever:
    // once the budget is spent the pause is dropped and sending goes on.
    if (tx_xon == 1)
        while (tx_xonoff == 1 && (pc::inportb(base + msr) & msr_bits::dcd))
            if (!spend(pause_budget)) tx_xonoff = 0;
    while (!(pc::inportb(base + lsr) & lsr_bits::thr_empty))
        if (!spend(budget)) return false;
    return true;
}

} // namespace

int TDCommPutch8250(int c) {
    if (!ready_to_send()) return 0;
    pc::disable();
    pc::outportb(base + thr, std::uint8_t(c));
    pc::enable();
    return c;
}

void TDCommPuts8250(const char* s) {
    while (*s) {
        // A byte the line never took is given up, and the next one has a budget of its own.
        if (!ready_to_send()) {
            ++s;
            continue;
        }
        // An XOFF that comes meanwhile is seen at the next run: the FIFO holds the run.
        pc::disable();
        int room = tx_fifo;
        do
            pc::outportb(base + thr, std::uint8_t(*s++));
        while (--room > 0 && *s);
        pc::enable();
    }
}
