/*
 * Models the two cascaded interrupt controllers: devices raise and lower lines, requests latch,
 * and the machine asks for the next vector to run. PicPair sends each port access or line change
 * to the master or the slave, and each Pic8259 keeps its own request, in-service and mask bits. A
 * request moves to in service when its vector is handed out and stays there until an
 * end-of-interrupt command or a new initialisation. A slave interrupt is in service at both
 * controllers, so both need an end of interrupt.
 */
#include "platform/pic.h"

namespace pc {

std::uint8_t Pic8259::read(int a0) {
    if (a0) return imr_;
    return read_isr_ ? isr_ : irr_;
}

// Data-port writes are told apart only by init_step_. After 11h on the command port, the data
// bytes 08h, 04h, 01h set the vector base to 08h and are then taken and ignored; the next one is
// the mask.
void Pic8259::write(int a0, std::uint8_t value) {
    if (!a0) {
        if (value & pic::icw1_bits::init) { // ICW1 starts initialisation
            init_step_ = 1;
            need_icw4_ = value & pic::icw1_bits::need_icw4;
            imr_ = 0;
            isr_ = 0;
            read_isr_ = false;
            return;
        }
        if ((value & pic::ocw3_bits::select_mask) == pic::ocw3_bits::select) {
            if (value & pic::ocw3_bits::read_register) read_isr_ = value & pic::ocw3_bits::read_isr;
            return;
        }
        // OCW2: only the end-of-interrupt commands matter here (no rotation).
        switch (value & pic::ocw2_bits::command_mask) {
        case pic::ocw2_bits::eoi:
            end_of_interrupt(-1);
            break;
        case pic::ocw2_bits::specific_eoi:
            end_of_interrupt(value & pic::ocw2_bits::line_mask);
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
        for (int l = 0; l < pic::lines_per_controller; ++l)
            if (isr_ & (1u << l)) {
                isr_ &= std::uint8_t(~(1u << l));
                return;
            }
        return;
    }
    isr_ &= std::uint8_t(~(1u << line));
}

void Pic8259::set_line(int line, bool high) {
    const std::uint8_t bit = std::uint8_t(1u << line);
    if (high && !(levels_ & bit)) irr_ |= bit;
    if (!high) irr_ &= std::uint8_t(~bit);
    levels_ = high ? std::uint8_t(levels_ | bit) : std::uint8_t(levels_ & ~bit);
}

int Pic8259::pending(bool slave_request, int cascade_line) const {
    std::uint8_t req = irr_;
    if (slave_request) req |= std::uint8_t(1u << cascade_line);
    for (int l = 0; l < pic::lines_per_controller; ++l) {
        if (isr_ & (1u << l)) return -1; // fixed priority: line 0 highest
        if ((req & (1u << l)) && !(imr_ & (1u << l))) return l;
    }
    return -1;
}

void PicPair::attach(Machine& m) {
    m.map_ports(pic::master_command, 2, this);
    m.map_ports(pic::slave_command, 2, this);
    m.set_interrupt_controller(this);
}

std::uint8_t PicPair::read_port(int port) {
    return controller_of(port).read(port & 1);
}

void PicPair::write_port(int port, std::uint8_t value) {
    controller_of(port).write(port & 1, value);
}

void PicPair::raise(int line) {
    if (line < 0 || line > 15) return;
    (line < 8 ? master_ : slave_).set_line(line & 7, true);
}

void PicPair::lower(int line) {
    if (line < 0 || line > 15) return;
    (line < 8 ? master_ : slave_).set_line(line & 7, false);
}

int PicPair::acknowledge() {
    // Asked at every service point while a request is latched: most find it masked or blocked.
    std::uint8_t slave_req = slave_.requests() & std::uint8_t(~slave_.mask());
    std::uint8_t master_req = master_.requests() | (slave_req ? 1u << pic::cascade_line : 0u);
    if (!(master_req & std::uint8_t(~master_.mask()))) return -1;
    int s = slave_.pending(false, 0);
    int m = master_.pending(s >= 0, pic::cascade_line);
    if (m < 0) return -1;
    master_.acknowledge(m);
    if (m == pic::cascade_line && s >= 0) {
        slave_.acknowledge(s);
        return slave_.vector_base() + s;
    }
    return master_.vector_base() + m;
}

} // namespace pc
