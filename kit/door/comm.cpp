#include "kit/door/comm.h"

#include "kit/door/door_state.h"
#include "kit/door/serial.h"
#include "platform/dos.h"
#include "platform/pic_registers.h"
#include "platform/uart_registers.h"

#include <algorithm>
#include <cstring>

namespace {

struct PortTable {
    std::uint16_t base;
    int line;
};
constexpr PortTable kPorts[4] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

using namespace pc::uart;

int open_port = 0; // the port number the driver was opened for

// The FOSSIL driver's block write (function 19h), when the driver has one, takes text from
// a buffer of the door's in conventional memory: each run is copied there and handed over
// in one call. The buffer is the machine's; its shutdown lets go of it.
constexpr std::uint8_t kWriteBlock = 0x19;
constexpr unsigned kTransferParagraphs = 256; // 4 KiB
bool block_writes = false;
unsigned transfer_segment = 0;
void forget_transfer_buffer() {
    transfer_segment = 0;
}

// A FOSSIL call on the open port; the driver's answer in AX (AH status, AL data).
std::uint16_t fossil(std::uint8_t function, std::uint8_t al = 0) {
    pc::REGS r{};
    r.x.ax = std::uint16_t(function << 8 | al);
    r.x.dx = std::uint16_t(open_port - 1);
    return std::uint16_t(pc::int86(0x14, &r, &r));
}

bool remote() {
    return TDBaudRate != 0 && port_open;
}

} // namespace

int TDDetectFOSSIL() {
    pc::far_proc v = pc::getvect(0x14);
    TDFOSSIL = std::uint16_t(pc::peek(v.seg, std::uint16_t(v.off + 6))) == 0x1954 ? 1 : 0;
    return TDFOSSIL;
}

void TDCommOpen(int port) {
    if (port_open || port < 1 || port > 4) return;
    open_port = port;
    if (TDFOSSIL) {
        pc::REGS r{};
        r.h.ah = 0x04;
        r.x.bx = 0;
        r.x.dx = std::uint16_t(port - 1);
        pc::int86(0x14, &r, &r);
        block_writes = r.x.ax == 0x1954 && r.h.bl >= kWriteBlock;
        fossil(0x0F, 3);
        port_open = 1;
        return;
    }
    ATIRQ = TDNonStandardIRQ > 7 ? 1 : 0;
    pic_address = ATIRQ ? pc::pic::slave_command : pc::pic::master_command;
    base = kPorts[port - 1].base;
    int line = TDNonStandardIRQ != 0 ? TDNonStandardIRQ : kPorts[port - 1].line;
    irq = std::uint16_t(line < 8 ? line + 8 : line + 0x68);
    pic_mask = pc::pic::mask_bit(line);

    pc::inportb(base + rbr);
    pc::inportb(base + iir);

    pc::disable();
    oldvect = pc::getvect(irq);
    pc::setvect(irq, handler);
    eibuff = 0;
    sibuff = 0;
    using namespace mcr_bits;
    pc::outportb(base + mcr, std::uint8_t(pc::inportb(base + mcr) | dtr | rts | out2));
    pc::outportb(base + ier, ier_bits::received);
    pc::outportb(pic_address + 1, std::uint8_t(pc::inportb(pic_address + 1) & ~pic_mask));
    pc::enable();

    TDCommSetFIFO(14);
    port_open = 1;
}

void TDCommClose() {
    if (!port_open) return;
    if (TDFOSSIL) {
        port_open = 0;
        fossil(0x05);
        if (transfer_segment) pc::freemem(transfer_segment);
        transfer_segment = 0;
        return;
    }
    port_open = 0;
    TDCommSetFIFO(0);
    pc::disable();
    pc::outportb(pic_address + 1, std::uint8_t(pc::inportb(pic_address + 1) | pic_mask));
    pc::outportb(base + ier, 0);
    pc::outportb(base + mcr, std::uint8_t(pc::inportb(base + mcr) & ~mcr_bits::out2));
    pc::setvect(irq, oldvect);
    pc::enable();
    // DTR stays up: the modem keeps the call after the door.
    pc::outportb(base + mcr, std::uint8_t(pc::inportb(base + mcr) & ~mcr_bits::rts));
}

void TDCommSetBaudRate(std::int32_t rate) {
    if (rate == 0 || !port_open) return;
    if (TDFOSSIL) {
        static constexpr struct {
            std::int32_t rate;
            std::uint8_t code;
        } codes[] = {{300, 0x43},  {1200, 0x83},  {2400, 0xA3}, {4800, 0xC3},
                     {9600, 0xE3}, {19200, 0x03}, {38400, 0x23}};
        for (const auto& c : codes)
            if (c.rate == rate) {
                fossil(0x00, c.code);
                return;
            }
        return; // the driver keeps the rate it has
    }
    std::uint16_t divisor = std::uint16_t(115200L / rate);
    pc::disable();
    std::uint8_t format = pc::inportb(base + lcr);
    pc::outportb(base + lcr, std::uint8_t(format | lcr_bits::dlab));
    pc::outportb(base + dll, std::uint8_t(divisor & 0xFF));
    pc::outportb(base + dlm, std::uint8_t(divisor >> 8));
    pc::outportb(base + lcr, format);
    pc::enable();
}

void TDCommSetDataFormat(int bits, int parity, int stop) {
    if (bits < 5 || bits > 8 || parity < 0 || parity > 2 || stop < 1 || stop > 2) return;
    if (TDFOSSIL || !port_open) return;
    using namespace lcr_bits;
    int value = (bits - 5) + (stop == 2 ? two_stop : 0) +
                (parity == 1   ? lcr_bits::parity | even
                 : parity == 2 ? lcr_bits::parity
                               : 0);
    pc::disable();
    pc::outportb(base + lcr, std::uint8_t(value));
    pc::enable();
}

void TDCommSetPort(std::int32_t rate, int bits, int parity, int stop) {
    if (!port_open) return;
    TDCommSetBaudRate(rate);
    TDCommSetDataFormat(bits, parity, stop);
}

void TDCommSetFIFO(int trigger) {
    // Runs while the port is being opened and closed, so it needs only the UART's address.
    if (TDFOSSIL || base == 0) return;
    using namespace fcr_bits;
    std::uint8_t value = trigger == 1    ? enable | trigger_1
                         : trigger == 4  ? enable | trigger_4
                         : trigger == 8  ? enable | trigger_8
                         : trigger == 14 ? enable | trigger_14
                                         : 0x00;
    pc::outportb(base + fcr, value);
    // A 16550 whose FIFOs came on says so in the identification register; an 8250 or
    // 16450 has no FIFO and takes one byte at a time.
    tx_fifo = 1;
    if (value & enable)
        if ((pc::inportb(base + iir) & iir_bits::fifo_on) == iir_bits::fifo_on) tx_fifo = 16;
}

int TDCommGetch() {
    if (!remote()) return 0;
    if (TDFOSSIL) {
        std::uint16_t ax = fossil(0x02);
        return (ax & 0x8000) ? 0 : ax & 0xFF;
    }
    return TDCommGetch8250();
}

void TDCommPutch(int c) {
    if (!remote()) return;
    if (TDFOSSIL)
        fossil(0x01, std::uint8_t(c));
    else
        TDCommPutch8250(c);
}

namespace {

void fossil_bytes(const char* s) {
    while (*s)
        fossil(0x01, static_cast<unsigned char>(*s++));
}

// Sends `s` through the driver's block write: as much as the line takes at once, and when it
// takes less, the next byte through function 01h, which waits for room (or the end of the
// caller's pause, or of the call) as each byte of the byte-wise path does.
void fossil_write(const char* s) {
    if (!transfer_segment) {
        unsigned seg = 0;
        if (pc::allocmem(kTransferParagraphs, &seg) != -1) { // no room: byte by byte
            block_writes = false;
            return fossil_bytes(s);
        }
        transfer_segment = seg;
        pc::at_shutdown(forget_transfer_buffer);
    }
    constexpr std::size_t kTransferBytes = kTransferParagraphs * 16;
    std::size_t left = std::strlen(s);
    while (left) {
        const std::size_t n = std::min(left, kTransferBytes);
        std::memcpy(pc::MK_FP(std::uint16_t(transfer_segment), 0), s, n);
        pc::REGS r{};
        pc::SREGS sr{};
        r.h.ah = kWriteBlock;
        r.x.cx = std::uint16_t(n);
        r.x.dx = std::uint16_t(open_port - 1);
        sr.es = std::uint16_t(transfer_segment);
        r.x.di = 0;
        const std::size_t taken = std::min<std::size_t>(pc::int86x(0x14, &r, &r, &sr), n);
        s += taken;
        left -= taken;
        if (taken < n) {
            fossil(0x01, static_cast<unsigned char>(*s++));
            --left;
        }
    }
}

} // namespace

void TDCommPuts(const char* s) {
    // Whether the port is remote and has a FOSSIL driver cannot change while the text goes
    // out. Through the driver it goes in blocks where the driver has them; on the UART in
    // runs that fill its transmit FIFO.
    if (!remote()) return;
    if (TDFOSSIL) return block_writes ? fossil_write(s) : fossil_bytes(s);
    TDCommPuts8250(s);
}

int TDCommKeyPressed() {
    if (!remote()) return 0;
    if (TDFOSSIL) return (fossil(0x03) & 0x0100) ? 1 : 0;
    return sibuff != eibuff ? 1 : 0;
}

int TDCommIsCarrier() {
    // A port that could not be opened counts as a line that is still up, so a misconfigured
    // door is ended by its own time limits rather than by a carrier loss that never happened.
    if (!remote()) return 1;
    if (TDFOSSIL) return (fossil(0x03) & 0x0080) ? 1 : 0;
    return (pc::inportb(base + msr) & msr_bits::dcd) ? 1 : 0;
}

void TDCommSetDTR(int flag) {
    if (!remote()) return;
    if (TDFOSSIL) {
        fossil(0x06, flag ? 1 : 0);
        return;
    }
    std::uint8_t control = pc::inportb(base + mcr);
    pc::outportb(base + mcr,
                 std::uint8_t(flag ? (control | mcr_bits::dtr) : (control & ~mcr_bits::dtr)));
}
