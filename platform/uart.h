// An 8250/16550A UART at one COM port's eight registers, wired to a host line. Received bytes
// enter the 16-byte FIFO (one holding register with the FIFO off) no faster than a wire at the
// programmed rate and format delivers them, and only as fast as the program empties it; the
// rest waits in the host's buffers, where the sender's flow control holds it. The interrupt
// output reaches the 8259 only while OUT2 is set. All of the UART's state lives here: its
// registers, FIFOs and transmit state, its count of unchanged status polls, and the host line
// behind the port. The line is the wire: a byte written to the transmit register goes
// straight into the line's buffer with Line::send, and waits in the transmit FIFO (the
// holding register with the FIFO off) only while the line takes no more. So a driver that
// fills the FIFO once the holding register shows empty, as 16550 drivers do, loses nothing.
#pragma once

#include "platform/line.h"
#include "platform/machine.h"
#include "platform/uart_registers.h"

#include <array>
#include <cstdint>

namespace pc {

class Uart : public PortHandler, public HostAttachment {
  public:
    static constexpr int kFifoSize = 16;

    // `open` opens the host line behind the port, at its first use.
    Uart(Machine& m, int base, int irq_line, ComLine::Opener open);
    void attach();

    int base() const { return base_; }
    // The card's connector: the host line behind the port. The FOSSIL driver, which drives
    // the same card in a real PC, acts on it too.
    ComLine& line_behind() { return com_; }
    int irq_line() const { return irq_line_; }
    // The interrupt line the card is jumpered to.
    void set_irq_line(int line);

    std::uint8_t read_port(int port) override;
    void write_port(int port, std::uint8_t value) override;

    int wait_fd() const override;
    void gather() override;
    void flush() override;
    std::int64_t wake_at_us() const override;

    // State a test may inspect.
    std::uint16_t divisor() const { return std::uint16_t(dll_ | (dlm_ << 8)); }
    std::uint8_t fifo_control() const { return fcr_; }
    std::uint8_t line_control() const { return lcr_; }
    std::uint8_t modem_control() const { return mcr_; }
    std::uint8_t interrupt_enable() const { return ier_; }
    bool fifo_enabled() const { return fcr_ & uart::fcr_bits::enable; }
    int trigger_level() const;
    int fifo_count() const { return count_; }
    int transmit_count() const { return tx_count_; }
    bool irq_asserted() const { return irq_out_; }

  private:
    Line* line();
    bool owned() const { return com_.user() == ComLine::User::uart; }
    // The program has set the port up: from now on the UART takes the line's data, and its
    // modem status shows the line from the first read.
    [[gnu::noinline]] void take_line();
    int capacity() const { return fifo_enabled() ? kFifoSize : 1; }
    // One character's time on the wire (start bit, data, parity, stop) at the programmed rate.
    std::int64_t char_ns() const;
    // How many of `room` characters the wire can have delivered by now.
    int arrived(int room);
    std::uint8_t pop();
    void push(std::uint8_t b);
    std::uint8_t iir_value() const;
    // The interrupt sources in priority order, for the identification register.
    struct Source {
        std::uint8_t enable; // its bit in the interrupt enable register
        std::uint8_t id;     // its identification
        bool (*pending)(const Uart&);
    };
    static const Source kSources[5];
    std::uint8_t lsr_value();
    // The line status while the line has room for more and no overrun waits.
    std::uint8_t lsr_with_room() const {
        using namespace uart::lsr_bits;
        return std::uint8_t(thr_empty | transmitter_empty | (count_ > 0 ? data_ready : 0));
    }
    // What a program polls once or more per character sent (line and modem status, the
    // modem control register it rewrites unchanged, the transmit register) stays short; each
    // keeps to its common case and leaves everything else to the out-of-line version.
    std::uint8_t read_lsr() {
        Line* l = com_.opened();
        if (!l || !l->has_room() || tx_count_ || overrun_ || spin_reg_ == uart::lsr) [[unlikely]]
            return read_lsr_slow();
        spin_reg_ = uart::lsr;
        spin_value_ = lsr_with_room();
        spin_count_ = 0;
        return spin_value_;
    }
    std::uint8_t read_msr() {
        if (!owned() || (msr_ & uart::msr_bits::deltas) || spin_reg_ == uart::msr) [[unlikely]]
            return read_msr_slow();
        spin_reg_ = uart::msr;
        spin_value_ = msr_;
        spin_count_ = 0;
        return msr_;
    }
    void write_mcr(std::uint8_t value) {
        spin_reg_ = -1;
        if (!owned() || (value & uart::mcr_bits::writable) != mcr_) [[unlikely]]
            write_slow(uart::mcr, value);
    }
    void write_thr(std::uint8_t value) {
        spin_reg_ = -1;
        Line* l = com_.opened();
        if (!l || !owned() || (lcr_ & uart::lcr_bits::dlab) || !thre_pending_ || tx_count_)
            [[unlikely]]
            return write_slow(uart::thr, value);
        if (!l->send(value)) [[unlikely]]
            hold(value);
    }
    // The bus's entries for all eight registers: one function each way, so that a program's
    // accesses to the registers in turn all reach the same place.
    static std::uint8_t read_entry(void* u, int port) {
        return static_cast<Uart*>(u)->Uart::read_port(port);
    }
    static void write_entry(void* u, int port, std::uint8_t v) {
        Uart& self = *static_cast<Uart*>(u);
        const int reg = port - self.base_;
        if (reg == uart::thr) return self.write_thr(v);
        if (reg == uart::mcr) return self.write_mcr(v);
        self.Uart::write_port(port, v);
    }
    [[gnu::noinline]] std::uint8_t read_lsr_slow();
    [[gnu::noinline]] std::uint8_t read_msr_slow();
    std::uint8_t read_register(int reg);
    [[gnu::noinline]] void write_slow(int reg, std::uint8_t value);
    [[gnu::noinline]] void write_other(int reg, std::uint8_t value);
    [[gnu::noinline]] void transmit_slow(std::uint8_t value);
    // A written byte the line did not take waits in the transmit FIFO; one written to a full
    // FIFO is lost, as on the chip.
    [[gnu::noinline]] void hold(std::uint8_t value);
    // Hands what waits in the transmit FIFO to the line, as far as it takes it.
    void drain_transmit();
    // The transmit side has nothing left: the holding register shows empty again.
    void transmit_empty();
    [[gnu::noinline]] void refresh_modem_status();
    void apply_format();
    [[gnu::noinline]] void update_irq();
    void pace(int reg, std::uint8_t value) {
        if (reg == spin_reg_ && value == spin_value_) [[unlikely]] {
            spun();
            return;
        }
        spin_reg_ = reg;
        spin_value_ = value;
        spin_count_ = 0;
    }
    [[gnu::noinline]] void spun();

    Machine& m_;
    int base_;
    int irq_line_;
    ComLine com_;

    std::array<std::uint8_t, kFifoSize> fifo_{};
    int head_ = 0;
    int count_ = 0;
    bool timeout_ = false; // character time-out: bytes below the trigger level and no more coming
    bool overrun_ = false;
    bool thre_pending_ = true;
    // The transmit FIFO: bytes written that the line has not taken yet, oldest first.
    std::array<std::uint8_t, kFifoSize> tx_{};
    int tx_count_ = 0;
    // Whether the host may hold bytes the wire has not delivered yet, and the clock time (ns)
    // by which it delivered the last one taken. A quiet wire has had time for anything the
    // host holds when it next looks: a lone key comes at once.
    static constexpr std::int64_t kQuietWire = INT64_MIN / 2;
    bool paced_ = false;
    std::int64_t wire_ns_ = kQuietWire;

    std::uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, fcr_ = 0, scr_ = 0;
    std::uint8_t dll_ = 0x0C, dlm_ = 0; // 9600 bit/s until programmed
    std::uint8_t msr_ = 0;              // status bits 4-7 and delta bits 0-3
    bool format_dirty_ = true;
    LineFormat applied_{};
    bool dtr_ = false, rts_ = false;
    bool irq_out_ = false;

    // Polling the same status register without anything changing costs emulated time, so that
    // polled waits neither spin the host nor stand still on a simulated clock.
    int spin_reg_ = -1;
    std::uint8_t spin_value_ = 0;
    int spin_count_ = 0;
};

} // namespace pc
