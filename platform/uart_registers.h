// The 8250/16550 UART's registers, as offsets from a COM port's base address, and the bits
// in them. Shared by the UART model, the door kit's serial driver and their tests.
#pragma once

#include <cstdint>

namespace pc::uart {

enum Register : int {
    rbr = 0, // receive buffer (read), transmit holding (write), divisor low byte (DLAB)
    thr = 0,
    dll = 0,
    ier = 1, // interrupt enable, divisor high byte (DLAB)
    dlm = 1,
    iir = 2, // interrupt identification (read)
    fcr = 2, // FIFO control (write)
    lcr = 3,
    mcr = 4,
    lsr = 5,
    msr = 6,
    scr = 7,
};

namespace ier_bits {
inline constexpr std::uint8_t received = 0x01;     // received data available (and time-out)
inline constexpr std::uint8_t transmitter = 0x02;  // transmit holding register empty
inline constexpr std::uint8_t line_status = 0x04;  // overrun, parity, framing, break
inline constexpr std::uint8_t modem_status = 0x08; // a modem status delta
inline constexpr std::uint8_t all = 0x0F;
} // namespace ier_bits

namespace iir_bits {
inline constexpr std::uint8_t none_pending = 0x01;
inline constexpr std::uint8_t low_bits = 0x07; // the 8250's identification, without time-out
inline constexpr std::uint8_t id_mask = 0x0F;
// Identifications, highest priority first.
inline constexpr std::uint8_t line_status = 0x06;
inline constexpr std::uint8_t received = 0x04;
inline constexpr std::uint8_t char_timeout = 0x0C; // a 16550's; its low bits read as received
inline constexpr std::uint8_t transmitter = 0x02;
inline constexpr std::uint8_t modem_status = 0x00;
inline constexpr std::uint8_t fifo_on = 0xC0;
} // namespace iir_bits

namespace fcr_bits {
inline constexpr std::uint8_t enable = 0x01;
inline constexpr std::uint8_t clear_receive = 0x02;
inline constexpr std::uint8_t clear_transmit = 0x04;
inline constexpr std::uint8_t dma_mode = 0x08;
inline constexpr std::uint8_t trigger_mask = 0xC0; // receive trigger level: 1, 4, 8, 14 bytes
inline constexpr std::uint8_t trigger_1 = 0x00;
inline constexpr std::uint8_t trigger_4 = 0x40;
inline constexpr std::uint8_t trigger_8 = 0x80;
inline constexpr std::uint8_t trigger_14 = 0xC0;
} // namespace fcr_bits

namespace lcr_bits {
inline constexpr std::uint8_t word_length = 0x03; // data bits minus 5
inline constexpr std::uint8_t two_stop = 0x04;
inline constexpr std::uint8_t parity = 0x08;
inline constexpr std::uint8_t even = 0x10;
inline constexpr std::uint8_t stick = 0x20;
inline constexpr std::uint8_t brk = 0x40;
inline constexpr std::uint8_t dlab = 0x80; // divisor latch access
} // namespace lcr_bits

namespace mcr_bits {
inline constexpr std::uint8_t dtr = 0x01;
inline constexpr std::uint8_t rts = 0x02;
inline constexpr std::uint8_t out1 = 0x04;
inline constexpr std::uint8_t out2 = 0x08; // gates the interrupt output onto the bus
inline constexpr std::uint8_t loop = 0x10;
inline constexpr std::uint8_t writable = 0x1F;
} // namespace mcr_bits

namespace lsr_bits {
inline constexpr std::uint8_t data_ready = 0x01;
inline constexpr std::uint8_t overrun = 0x02;
inline constexpr std::uint8_t parity_error = 0x04;
inline constexpr std::uint8_t framing_error = 0x08;
inline constexpr std::uint8_t break_seen = 0x10;
inline constexpr std::uint8_t thr_empty = 0x20;
inline constexpr std::uint8_t transmitter_empty = 0x40;
} // namespace lsr_bits

namespace msr_bits {
inline constexpr std::uint8_t delta_cts = 0x01;
inline constexpr std::uint8_t delta_dsr = 0x02;
inline constexpr std::uint8_t ring_ended = 0x04;
inline constexpr std::uint8_t delta_dcd = 0x08;
inline constexpr std::uint8_t deltas = 0x0F;
inline constexpr std::uint8_t cts = 0x10;
inline constexpr std::uint8_t dsr = 0x20;
inline constexpr std::uint8_t ring = 0x40;
inline constexpr std::uint8_t dcd = 0x80; // carrier detect
inline constexpr std::uint8_t lines = 0xF0;
} // namespace msr_bits

} // namespace pc::uart
