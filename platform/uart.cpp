#include "platform/uart.h"

namespace pc {
namespace {

constexpr int kSpinReads = 32;
constexpr long kClockHz = 115200; // 1.8432 MHz crystal / 16

} // namespace

Uart::Uart(Machine& m, int base, int irq_line, ComLine& line)
    : m_(m), base_(base), irq_line_(irq_line), com_(line) {}

void Uart::attach() {
    m_.map_ports(base_, 8, this);
    m_.attach(this);
}

void Uart::set_irq_line(int line) {
    if (irq_out_) m_.lower_irq(irq_line_);
    irq_line_ = line;
    irq_out_ = false;
    update_irq();
}

Line* Uart::line() {
    return com_.get();
}

int Uart::trigger_level() const {
    static constexpr int levels[4] = {1, 4, 8, 14};
    return fifo_enabled() ? levels[fcr_ >> 6] : 1;
}

std::uint8_t Uart::pop() {
    if (count_ == 0) return fifo_[(head_ + kFifoSize - 1) % kFifoSize]; // reads its last byte again
    std::uint8_t b = fifo_[head_];
    head_ = (head_ + 1) % kFifoSize;
    --count_;
    timeout_ = false;
    return b;
}

void Uart::push(std::uint8_t b) {
    if (count_ >= capacity()) {
        overrun_ = true;
        return;
    }
    fifo_[(head_ + count_) % kFifoSize] = b;
    ++count_;
}

std::uint8_t Uart::iir_value() const {
    std::uint8_t id = 0x01; // nothing pending
    if ((ier_ & 0x04) && overrun_)
        id = 0x06;
    else if ((ier_ & 0x01) && count_ >= trigger_level())
        id = 0x04;
    else if ((ier_ & 0x01) && timeout_ && count_ > 0)
        id = 0x0C;
    else if ((ier_ & 0x02) && thre_pending_)
        id = 0x02;
    else if ((ier_ & 0x08) && (msr_ & 0x0F))
        id = 0x00;
    return std::uint8_t(id | (fifo_enabled() ? 0xC0 : 0x00));
}

std::uint8_t Uart::lsr_value() {
    Line* l = com_.get();
    bool room = !l || l->can_transmit();
    if (!room) {
        l->wait_writable(1);
        room = l->can_transmit();
    }
    std::uint8_t v = 0;
    if (count_ > 0) v |= 0x01;
    if (overrun_) v |= 0x02;
    if (room) v |= 0x60;
    return v;
}

void Uart::refresh_modem_status() {
    Line* l = com_.get();
    ModemStatus s = l ? l->modem_status() : ModemStatus{};
    std::uint8_t now = std::uint8_t((s.cts ? 0x10 : 0) | (s.dsr ? 0x20 : 0) | (s.ring ? 0x40 : 0) |
                                    (s.dcd ? 0x80 : 0));
    std::uint8_t changed = std::uint8_t((now ^ msr_) & 0xF0);
    std::uint8_t delta = msr_ & 0x0F;
    if (changed & 0x10) delta |= 0x01;
    if (changed & 0x20) delta |= 0x02;
    if ((changed & 0x40) && !(now & 0x40)) delta |= 0x04; // trailing edge of ring
    if (changed & 0x80) delta |= 0x08;
    msr_ = std::uint8_t(now | delta);
}

void Uart::apply_format() {
    if (lcr_ & 0x80) return; // the divisor is still being written
    LineFormat f;
    std::uint16_t d = divisor();
    f.bps = kClockHz / (d ? d : 65536);
    f.data_bits = 5 + (lcr_ & 0x03);
    f.stop_bits = (lcr_ & 0x04) ? 2 : 1;
    if (!(lcr_ & 0x08))
        f.parity = 'N';
    else if (lcr_ & 0x20)
        f.parity = (lcr_ & 0x10) ? 'S' : 'M';
    else
        f.parity = (lcr_ & 0x10) ? 'E' : 'O';
    if (!format_dirty_ && f == applied_) return;
    format_dirty_ = false;
    applied_ = f;
    if (Line* l = line()) l->configure(f);
}

void Uart::update_irq() {
    bool out = (mcr_ & 0x08) && !(iir_value() & 0x01);
    if (out == irq_out_) return;
    irq_out_ = out;
    if (out)
        m_.raise_irq(irq_line_);
    else
        m_.lower_irq(irq_line_);
}

void Uart::spun() {
    if (++spin_count_ >= kSpinReads) {
        m_.wait(1);
        spin_count_ = kSpinReads;
    }
}

std::uint8_t Uart::read_lsr_slow() {
    std::uint8_t v = lsr_value();
    pace(LSR, v);
    if (overrun_) [[unlikely]] {
        overrun_ = false;
        update_irq();
    }
    return v;
}

std::uint8_t Uart::read_msr_slow() {
    // The line's status is taken in with its data at each gathering; a port the program has
    // not set up yet is asked directly.
    if (!owned()) [[unlikely]]
        refresh_modem_status();
    std::uint8_t v = msr_;
    pace(MSR, v);
    if (msr_ & 0x0F) [[unlikely]] {
        msr_ &= 0xF0;
        update_irq();
    }
    return v;
}

std::uint8_t Uart::read_port(int port) {
    switch (port - base_) {
    case LSR:
        return read_lsr();
    case MSR:
        return read_msr();
    case MCR:
        return mcr_;
    case LCR:
        return lcr_;
    default:
        return read_other(port - base_);
    }
}

std::uint8_t Uart::read_other(int reg) {
    std::uint8_t v = 0xFF;
    switch (reg) {
    case RBR:
        spin_reg_ = -1;
        if (lcr_ & 0x80) return dll_;
        if (count_ == 0) return pop();
        v = pop();
        update_irq();
        return v;
    case IER:
        spin_reg_ = -1;
        return (lcr_ & 0x80) ? dlm_ : ier_;
    case IIR:
        v = iir_value();
        pace(reg, v);
        if ((v & 0x0F) == 0x02) { // reading the THRE identification clears it
            thre_pending_ = false;
            update_irq();
        }
        return v;
    case SCR:
        return scr_;
    default:
        return 0xFF;
    }
}

void Uart::write_port(int port, std::uint8_t value) {
    int reg = port - base_;
    spin_reg_ = -1;
    com_.user = ComLine::User::uart;
    if (reg == RBR && !(lcr_ & 0x80)) {
        // The byte leaves for the host line at once.
        Line* l = com_.opened();
        if (l && l->window_open() && thre_pending_) [[likely]] {
            l->send(value);
            return;
        }
        return transmit_slow(value);
    }
    // Every character sent rewrites the modem control register unchanged.
    if (reg == MCR && (value & 0x1F) == mcr_) return;
    write_other(reg, value);
}

void Uart::transmit_slow(std::uint8_t value) {
    if (Line* l = line()) l->send(value);
    if (!thre_pending_) {
        thre_pending_ = true;
        update_irq();
    }
}

void Uart::write_other(int reg, std::uint8_t value) {
    switch (reg) {
    case RBR:
        dll_ = value;
        format_dirty_ = true;
        return;
    case IER:
        if (lcr_ & 0x80) {
            dlm_ = value;
            format_dirty_ = true;
            return;
        }
        if ((value & 0x02) && !(ier_ & 0x02)) thre_pending_ = true;
        ier_ = value & 0x0F;
        break;
    case IIR: // FIFO control
        if (value & 0x02 || !(value & 0x01) != !fifo_enabled()) {
            count_ = 0;
            head_ = 0;
            timeout_ = false;
        }
        fcr_ = value & 0xC9;
        if (!(value & 0x01)) fcr_ = 0;
        break;
    case LCR:
        lcr_ = value;
        apply_format();
        break;
    case MCR: {
        mcr_ = value & 0x1F;
        bool dtr = value & 0x01, rts = value & 0x02;
        if (dtr != dtr_ || rts != rts_) {
            if (Line* l = line()) {
                if (dtr != dtr_) l->set_dtr(dtr);
                if (rts != rts_) l->set_rts(rts);
            }
            dtr_ = dtr;
            rts_ = rts;
        }
        break;
    }
    case SCR:
        scr_ = value;
        return;
    default:
        return;
    }
    update_irq();
}

int Uart::wait_fd() const {
    if (!owned() || count_ >= capacity()) return -1;
    Line* l = com_.opened();
    return l ? l->wait_fd() : -1;
}

void Uart::gather() {
    if (!owned()) return;
    Line* l = line();
    if (!l) return;
    refresh_modem_status();
    int room = capacity() - count_;
    if (room > 0) {
        std::uint8_t buf[kFifoSize];
        std::size_t n = l->receive(buf, std::size_t(room));
        for (std::size_t i = 0; i < n; ++i)
            push(buf[i]);
        // The line had no more for now while bytes wait below the trigger level: the FIFO's
        // character time-out, without making a lone key wait for the next gathering.
        timeout_ = count_ > 0 && n < std::size_t(room);
    }
    update_irq();
}

} // namespace pc
