#include "platform/pic.h"

namespace pc {
namespace {

constexpr int kMaxUnbroken = 64;

} // namespace

std::uint8_t Pic8259::read(int a0) {
    if (a0) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic8259::write(int a0, std::uint8_t value) {
    if (!a0) {
        if (value & 0x10) { // ICW1 starts initialisation
            init_step_ = 1;
            need_icw4_ = value & 0x01;
            imr_ = 0;
            isr_ = 0;
            read_isr_ = false;
            return;
        }
        if ((value & 0x18) == 0x08) { // OCW3: choose the register a read of A0=0 returns
            if (value & 0x02) read_isr_ = value & 0x01;
            return;
        }
        // OCW2: only the end-of-interrupt commands matter here (no rotation).
        switch (value & 0xE0) {
        case 0x20: // non-specific
            end_of_interrupt(-1);
            break;
        case 0x60: // specific
            end_of_interrupt(value & 7);
            break;
        default:
            break;
        }
        return;
    }
    switch (init_step_) {
    case 1:
        vector_base_ = value & 0xF8;
        init_step_ = 2;
        return;
    case 2: // cascade wiring is fixed on an AT
        init_step_ = need_icw4_ ? 3 : 0;
        return;
    case 3:
        init_step_ = 0;
        return;
    default:
        imr_ = value; // OCW1
    }
}

void Pic8259::end_of_interrupt(int line) {
    ++eoi_count_;
    if (line < 0) {
        for (int l = 0; l < 8; ++l)
            if (isr_ & (1u << l)) {
                isr_ &= std::uint8_t(~(1u << l));
                return;
            }
        return;
    }
    isr_ &= std::uint8_t(~(1u << line));
}

void Pic8259::set_level(int line, bool high) {
    if (high)
        irr_ |= std::uint8_t(1u << line);
    else
        irr_ &= std::uint8_t(~(1u << line));
}

int Pic8259::pending(bool slave_request, int cascade_line) const {
    std::uint8_t req = irr_;
    if (slave_request) req |= std::uint8_t(1u << cascade_line);
    for (int l = 0; l < 8; ++l) {
        if (isr_ & (1u << l)) return -1; // fixed priority: line 0 highest
        if ((req & (1u << l)) && !(imr_ & (1u << l))) return l;
    }
    return -1;
}

void PicPair::attach(Machine& m) {
    m.map_ports(0x20, 2, this);
    m.map_ports(0xA0, 2, this);
    m.set_interrupt_controller(this);
}

std::uint8_t PicPair::read_port(int port) {
    return (port & 0xF0) == 0xA0 ? slave_.read(port & 1) : master_.read(port & 1);
}

void PicPair::write_port(int port, std::uint8_t value) {
    if ((port & 0xF0) == 0xA0)
        slave_.write(port & 1, value);
    else
        master_.write(port & 1, value);
}

void PicPair::raise(int line) {
    if (line < 0 || line > 15) return;
    levels_ |= std::uint16_t(1u << line);
    (line < 8 ? master_ : slave_).set_level(line & 7, true);
}

void PicPair::lower(int line) {
    if (line < 0 || line > 15) return;
    levels_ &= std::uint16_t(~(1u << line));
    unbroken_[line] = 0;
    (line < 8 ? master_ : slave_).set_level(line & 7, false);
}

int PicPair::acknowledge() {
    // Asked at every service point: nothing requested and unmasked is the common answer.
    std::uint8_t slave_req = slave_.requests() & std::uint8_t(~slave_.mask());
    std::uint8_t master_req = master_.requests() | (slave_req ? 1u << kCascadeLine : 0u);
    if (!(master_req & std::uint8_t(~master_.mask()))) return -1;
    int s = slave_.pending(false, 0);
    int m = master_.pending(s >= 0, kCascadeLine);
    if (m < 0) return -1;
    master_.start_service(m);
    bool from_slave = m == kCascadeLine && s >= 0;
    int line = from_slave ? 8 + s : m;
    if (++unbroken_[line] >= kMaxUnbroken)
        (from_slave ? slave_ : master_).set_level(line & 7, false);
    if (from_slave) {
        slave_.start_service(s);
        return slave_.vector_base() + s;
    }
    return master_.vector_base() + m;
}

} // namespace pc
