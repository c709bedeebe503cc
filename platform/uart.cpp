#include "platform/uart.h"

#include <algorithm>
#include <cstdint>

namespace pc {
namespace {

using namespace uart;

constexpr long kClockHz = 115200; // 1.8432 MHz crystal / 16

// A port whose host line does not exist (not wired, or it could not be opened) behaves as a
// wire with nothing at its far end: no carrier, and nothing ever holds a sender back.
constexpr ModemStatus kNoLine{true, false, false, false};

} // namespace

const Uart::Source Uart::kSources[5] = {
    {ier_bits::line_status, iir_bits::line_status, [](const Uart& u) { return u.overrun_; }},
    {ier_bits::received, iir_bits::received,
     [](const Uart& u) { return u.count_ >= u.trigger_level(); }},
    {ier_bits::received, iir_bits::char_timeout,
     [](const Uart& u) { return u.timeout_ && u.count_ > 0; }},
    {ier_bits::transmitter, iir_bits::transmitter, [](const Uart& u) { return u.thre_pending_; }},
    {ier_bits::modem_status, iir_bits::modem_status,
     [](const Uart& u) { return (u.msr_ & msr_bits::deltas) != 0; }},
};

Uart::Uart(Machine& m, int base, int irq_line, ComLine::Opener open)
    : m_(m), base_(base), irq_line_(irq_line), com_(std::move(open)) {}

void Uart::attach() {
    // Before the line: what waits in the transmit FIFO reaches the line before it flushes.
    m_.attach(this);
    m_.attach(&com_);
    m_.map_ports(base_, 8, this);
    for (int reg = 0; reg < 8; ++reg)
        m_.map_port(base_ + reg, read_entry, write_entry, this);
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
    return fifo_enabled() ? levels[(fcr_ & fcr_bits::trigger_mask) >> 6] : 1;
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
    std::uint8_t id = iir_bits::none_pending;
    for (const Source& s : kSources)
        if ((ier_ & s.enable) && s.pending(*this)) {
            id = s.id;
            break;
        }
    return std::uint8_t(id | (fifo_enabled() ? iir_bits::fifo_on : 0x00));
}

std::uint8_t Uart::lsr_value() {
    Line* l = com_.get();
    drain_transmit();
    bool room = tx_count_ == 0 && (!l || l->can_transmit());
    if (!room) {
        l->wait_writable(1);
        drain_transmit();
        room = tx_count_ == 0 && l->can_transmit();
    }
    std::uint8_t v = 0;
    if (count_ > 0) v |= lsr_bits::data_ready;
    if (overrun_) v |= lsr_bits::overrun;
    if (room) v |= lsr_bits::thr_empty | lsr_bits::transmitter_empty;
    return v;
}

void Uart::refresh_modem_status() {
    Line* l = com_.get();
    ModemStatus s = l ? l->modem_status() : kNoLine;
    using namespace msr_bits;
    std::uint8_t now = std::uint8_t((s.cts ? cts : 0) | (s.dsr ? dsr : 0) | (s.ring ? ring : 0) |
                                    (s.dcd ? dcd : 0));
    std::uint8_t changed = std::uint8_t((now ^ msr_) & lines);
    std::uint8_t delta = msr_ & deltas;
    if (changed & cts) delta |= delta_cts;
    if (changed & dsr) delta |= delta_dsr;
    if ((changed & ring) && !(now & ring)) delta |= ring_ended; // trailing edge of ring
    if (changed & dcd) delta |= delta_dcd;
    msr_ = std::uint8_t(now | delta);
}

void Uart::apply_format() {
    using namespace lcr_bits;
    if (lcr_ & dlab) return; // the divisor is still being written
    LineFormat f;
    std::uint16_t d = divisor();
    f.bps = kClockHz / (d ? d : 65536);
    f.data_bits = 5 + (lcr_ & word_length);
    f.stop_bits = (lcr_ & two_stop) ? 2 : 1;
    if (!(lcr_ & parity))
        f.parity = 'N';
    else if (lcr_ & stick)
        f.parity = (lcr_ & even) ? 'S' : 'M';
    else
        f.parity = (lcr_ & even) ? 'E' : 'O';
    if (!format_dirty_ && f == applied_) return;
    format_dirty_ = false;
    applied_ = f;
    if (Line* l = line()) l->configure(f);
}

void Uart::update_irq() {
    bool out = (mcr_ & mcr_bits::out2) && !(iir_value() & iir_bits::none_pending);
    if (out == irq_out_) return;
    irq_out_ = out;
    if (out)
        m_.raise_irq(irq_line_);
    else
        m_.lower_irq(irq_line_);
}

void Uart::spun() {
    if (++spin_count_ >= kFreeStatusPolls) {
        const bool transmit_wait = spin_reg_ == lsr && !(spin_value_ & lsr_bits::thr_empty);
        m_.wait(transmit_wait ? kTransmitPollWaitMs : status_poll_wait_ms(m_));
        spin_count_ = 0;
    }
}

std::uint8_t Uart::read_lsr_slow() {
    std::uint8_t v = lsr_value();
    pace(lsr, v);
    // A read clears what it reports; an overrun that came while it waited shows next time.
    if (v & lsr_bits::overrun) [[unlikely]] {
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
    pace(msr, v);
    // A read clears the changes it reports; one that came while it waited (a hang-up during a
    // polling loop's pause) shows next time.
    if (v & msr_bits::deltas) [[unlikely]] {
        msr_ &= std::uint8_t(~(v & msr_bits::deltas));
        update_irq();
    }
    return v;
}

std::uint8_t Uart::read_port(int port) {
    switch (port - base_) {
    case lsr:
        return read_lsr();
    case msr:
        return read_msr();
    case mcr:
        return mcr_;
    case lcr:
        return lcr_;
    default:
        return read_register(port - base_);
    }
}

std::uint8_t Uart::read_register(int reg) {
    std::uint8_t v = 0xFF;
    switch (reg) {
    case rbr:
        spin_reg_ = -1;
        if (lcr_ & lcr_bits::dlab) return dll_;
        if (count_ == 0) return pop();
        v = pop();
        update_irq();
        return v;
    case ier:
        spin_reg_ = -1;
        return (lcr_ & lcr_bits::dlab) ? dlm_ : ier_;
    case iir:
        v = iir_value();
        pace(reg, v);
        if ((v & iir_bits::id_mask) == iir_bits::transmitter) { // reading it clears it
            thre_pending_ = false;
            update_irq();
        }
        return v;
    case scr:
        return scr_;
    default:
        return 0xFF;
    }
}

void Uart::take_line() {
    com_.set_user(ComLine::User::uart);
    refresh_modem_status();
}

void Uart::write_port(int port, std::uint8_t value) {
    spin_reg_ = -1;
    write_slow(port - base_, value);
}

void Uart::write_slow(int reg, std::uint8_t value) {
    if (!owned()) take_line();
    if (reg == thr && !(lcr_ & lcr_bits::dlab))
        transmit_slow(value);
    else if (reg != mcr || (value & mcr_bits::writable) != mcr_)
        write_other(reg, value);
}

void Uart::transmit_slow(std::uint8_t value) {
    Line* l = line();
    if (l) drain_transmit(); // the bytes before it go first
    if (l && (tx_count_ || !l->send(value))) return hold(value);
    transmit_empty(); // without a line the byte vanishes, as on an unplugged wire
}

void Uart::hold(std::uint8_t value) {
    if (tx_count_ < capacity()) tx_[std::size_t(tx_count_++)] = value;
    if (thre_pending_) {
        thre_pending_ = false;
        update_irq();
    }
}

void Uart::drain_transmit() {
    if (tx_count_ == 0) return;
    Line* l = com_.opened();
    int n = 0;
    while (n < tx_count_ && l && l->send(tx_[std::size_t(n)]))
        ++n;
    if (n == 0) return;
    std::copy(tx_.begin() + n, tx_.begin() + tx_count_, tx_.begin());
    tx_count_ -= n;
    if (tx_count_ == 0) transmit_empty();
}

void Uart::transmit_empty() {
    if (!thre_pending_) {
        thre_pending_ = true;
        update_irq();
    }
}

void Uart::write_other(int reg, std::uint8_t value) {
    switch (reg) {
    case dll:
        dll_ = value;
        format_dirty_ = true;
        return;
    case ier:
        if (lcr_ & lcr_bits::dlab) {
            dlm_ = value;
            format_dirty_ = true;
            return;
        }
        if ((value & ier_bits::transmitter) && !(ier_ & ier_bits::transmitter))
            thre_pending_ = true;
        ier_ = value & ier_bits::all;
        break;
    case fcr: {
        const bool enable = value & fcr_bits::enable;
        if ((value & fcr_bits::clear_receive) || enable != fifo_enabled()) {
            count_ = 0;
            head_ = 0;
            timeout_ = false;
        }
        if ((value & fcr_bits::clear_transmit) || enable != fifo_enabled()) {
            tx_count_ = 0;
            thre_pending_ = true;
        }
        fcr_ =
            enable ? value & (fcr_bits::trigger_mask | fcr_bits::dma_mode | fcr_bits::enable) : 0;
        break;
    }
    case lcr:
        lcr_ = value;
        apply_format();
        break;
    case mcr: {
        mcr_ = value & mcr_bits::writable;
        bool dtr = value & mcr_bits::dtr, rts = value & mcr_bits::rts;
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
    case scr:
        scr_ = value;
        return;
    default:
        return;
    }
    update_irq();
}

std::int64_t Uart::char_ns() const {
    using namespace lcr_bits;
    const std::int64_t d = divisor() ? divisor() : 65536;
    const std::int64_t bits =
        1 + 5 + (lcr_ & word_length) + ((lcr_ & parity) ? 1 : 0) + ((lcr_ & two_stop) ? 2 : 1);
    return bits * d * 1'000'000'000 / kClockHz;
}

int Uart::arrived(int room) {
    const std::int64_t now = m_.clock().now_us() * 1000;
    const std::int64_t c = char_ns();
    // A wire delivers at most what the FIFO can take between two looks.
    wire_ns_ = std::max(wire_ns_, now - room * c);
    return int(std::min<std::int64_t>((now - wire_ns_) / c, room));
}

std::int64_t Uart::wake_at_us() const {
    // Bytes may wait in the host: the next one is due one character time after the last.
    if (!paced_ || !owned() || count_ >= capacity()) return -1;
    return (wire_ns_ + char_ns() + 999) / 1000;
}

int Uart::wait_fd() const {
    // While the wire paces what the host holds, its readiness says nothing new.
    if (!owned() || count_ >= capacity() || paced_) return -1;
    Line* l = com_.opened();
    return l ? l->wait_fd() : -1;
}

void Uart::flush() {
    drain_transmit();
}

void Uart::gather() {
    drain_transmit();
    if (!owned()) return;
    Line* l = line();
    if (!l) return;
    refresh_modem_status();
    const int room = capacity() - count_;
    if (room > 0) {
        const int allowed = arrived(room);
        std::size_t n = 0;
        if (allowed > 0) {
            std::uint8_t buf[kFifoSize];
            n = l->receive(buf, std::size_t(allowed));
            for (std::size_t i = 0; i < n; ++i)
                push(buf[i]);
            if (n) m_.note_input_taken();
            // The line had no more for now while bytes wait below the trigger level: the
            // FIFO's character time-out, without making a lone key wait for the next gathering.
            timeout_ = count_ > 0 && n < std::size_t(allowed);
        }
        paced_ = n == std::size_t(allowed);
        wire_ns_ = paced_ ? wire_ns_ + std::int64_t(n) * char_ns() : kQuietWire;
    }
    update_irq();
}

} // namespace pc
