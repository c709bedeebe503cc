#include "platform/fossil.h"

#include <algorithm>
#include <span>

namespace pc {
namespace {

constexpr unsigned kReceiveWaitMs = 55;
constexpr long kReceiveGiveUpMs = 60000;
// A send that finds no room waits this long at most between looks at the line; room, an XON
// or a hang-up ends the wait at once, so a caller's long pause wakes the host once a tick.
constexpr int kSendWaitMs = 55;

} // namespace

Fossil::Fossil(Machine& m, std::array<ComLine*, 4> lines) : m_(m) {
    for (int i = 0; i < 4; ++i) {
        ports_[i].com = lines[i];
        ports_[i].rx = rx_[i].data();
    }
}

void Fossil::install() {
    // A short jump over the signature, the signature word, the highest function number.
    static constexpr std::uint8_t code[] = {
        0xEB, 0x07, 0x90, 0x90, 0x90, 0x90, 0x54, 0x19, kHighestFunction};
    far_proc p = m_.add_routine(
        [](void* self, REGS& r, SREGS& s) { static_cast<Fossil*>(self)->call(r, s); }, this, code);
    m_.set_vector(0x14, p);
    m_.attach(this);
}

void Fossil::take_in(Port& p) {
    if (!active(p)) return;
    Line* l = p.com->get();
    if (!l) return;
    const std::size_t before = p.count;
    while (p.count < kReceiveBuffer) {
        std::size_t tail = (p.head + p.count) % kReceiveBuffer;
        std::size_t run = std::min(kReceiveBuffer - p.count, kReceiveBuffer - tail);
        std::size_t n = l->receive(&p.rx[tail], run);
        p.count += n;
        if (n < run) break;
    }
    if (p.count > before) m_.note_input_taken();
    p.carrier = l->modem_status().dcd;
}

void Fossil::drop_flow_bytes(Port& p) {
    // An XON or XOFF taken in before flow control was on is the caller's Ctrl-Q or Ctrl-S,
    // never a key.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < p.count; ++i) {
        std::uint8_t b = p.rx[(p.head + i) % kReceiveBuffer];
        if (b != 0x11 && b != 0x13) p.rx[(p.head + kept++) % kReceiveBuffer] = b;
    }
    p.count = kept;
}

int Fossil::pop(Port& p) {
    if (p.count == 0) return -1;
    int b = p.rx[p.head];
    p.head = (p.head + 1) % kReceiveBuffer;
    --p.count;
    return b;
}

std::uint16_t Fossil::status(Port& p) {
    Line* l = p.com->get();
    std::uint8_t ah = 0, al = 0x08; // AL bit 3 is always set
    if (p.count) ah |= 0x01;
    if (p.overrun) ah |= 0x02;
    if (!l || l->can_transmit()) ah |= 0x60;
    p.carrier = l && l->modem_status().dcd;
    if (p.carrier) al |= 0x80;
    p.overrun = false;
    return std::uint16_t(ah << 8 | al);
}

void Fossil::set_rate(Port& p, std::uint8_t code) {
    static constexpr long rates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
    LineFormat f;
    f.bps = rates[code >> 5];
    switch ((code >> 3) & 3) {
    case 1:
        f.parity = 'O';
        break;
    case 3:
        f.parity = 'E';
        break;
    default:
        f.parity = 'N';
    }
    f.stop_bits = (code & 0x04) ? 2 : 1;
    f.data_bits = 5 + (code & 0x03);
    if (Line* l = p.com->get()) l->configure(f);
}

void Fossil::send_slow(Port& p, std::uint8_t byte) {
    claim(p);
    Line* l = p.com->get();
    if (l && !l->send(byte)) send_when_room(p, *l, byte);
}

void Fossil::write_block(Port& p, REGS& r, SREGS& s) {
    // As many bytes from ES:DI as the line takes now, never past the end of the segment; the
    // count taken comes back in AX. A line that is not there takes them all, as a dead wire.
    const std::size_t n = std::min<std::size_t>(r.x.cx, 0x10000 - r.x.di);
    const std::uint8_t* from = m_.at(s.es, r.x.di);
    Line* l = p.com->get();
    r.x.ax = std::uint16_t(l ? l->write(std::span(from, n)) : n);
}

void Fossil::send_when_room(Port& p, Line& l, std::uint8_t byte) {
    // The wire is full, or the caller has paused it with XOFF. What the caller sends meanwhile
    // is taken in, so the XON (or the hang-up) that ends the pause is seen; a carrier that is
    // gone drops the byte, as it would vanish on a dead wire.
    do {
        l.wait_writable(kSendWaitMs);
        take_in(p);
        if (!l.modem_status().dcd) return;
    } while (!l.send(byte));
}

void Fossil::call_other(REGS& r, SREGS& s) {
    if (r.x.dx > 3) return; // no such port: registers come back unchanged
    run_other(ports_[r.x.dx], r, s);
}

void Fossil::run_other(Port& p, REGS& r, SREGS& s) {
    claim(p);
    Line* l = p.com->get();
    const std::uint8_t fn = r.h.ah;
    if (fn != 0x03) p.unchanged_polls = 0;
    switch (fn) {
    case 0x00:
        set_rate(p, r.h.al);
        take_in(p);
        r.x.ax = status(p);
        break;
    case 0x02: {
        // Waits for a byte; a line that has lost its carrier (or stays silent a full minute)
        // answers with the time-out bit, so a door can never hang here.
        long waited = 0;
        take_in(p);
        while (p.count == 0 && l && l->modem_status().dcd && waited < kReceiveGiveUpMs) {
            m_.wait(kReceiveWaitMs);
            waited += kReceiveWaitMs;
            take_in(p);
        }
        int b = pop(p);
        r.x.ax = b < 0 ? 0x8000 : std::uint16_t(b);
        break;
    }
    case 0x03: {
        // What the host line has is taken in at the machine's service points (this call is
        // one), not here: a door asks for the carrier before every byte it sends.
        r.x.ax = status(p);
        // A status poll that sees nothing new costs emulated time (see the UART's status
        // registers).
        if (r.x.ax == p.last_status) {
            if (++p.unchanged_polls >= kFreeStatusPolls) {
                m_.wait((r.h.ah & 0x20) ? status_poll_wait_ms(m_) : kTransmitPollWaitMs);
                p.unchanged_polls = 0;
            }
        } else {
            p.last_status = r.x.ax;
            p.unchanged_polls = 0;
        }
        break;
    }
    case 0x04:
        p.com->set_user(ComLine::User::fossil);
        if (l) l->set_dtr(true);
        take_in(p);
        r.x.ax = 0x1954;
        r.h.bl = kHighestFunction;
        r.h.bh = 5; // revision of the FOSSIL interface
        break;
    case 0x05:
        p.com->set_user(ComLine::User::none);
        break;
    case 0x06:
        if (l) l->set_dtr(r.h.al & 1);
        break;
    case 0x08:
        if (l) l->flush();
        break;
    case 0x09: // purge output: what is queued host-side has already gone to the wire
        break;
    case 0x0A:
        p.head = p.count = 0;
        break;
    case 0x0B:
        if (l && l->can_transmit()) {
            l->transmit(r.h.al);
            r.x.ax = 1;
        } else {
            r.x.ax = l ? 0 : 1;
        }
        break;
    case 0x0C:
        take_in(p);
        r.x.ax = p.count ? p.rx[p.head] : 0xFFFF;
        break;
    case 0x0F:
        if (l) l->set_flow_control(r.h.al & 0x02, r.h.al & 0x01);
        if (r.h.al & 0x01) drop_flow_bytes(p);
        break;
    case 0x19:
        write_block(p, r, s);
        break;
    default:
        break;
    }
}

int Fossil::wait_fd() const {
    // One descriptor is enough: a door drives one port.
    for (const Port& p : ports_)
        if (active(p) && p.count < kReceiveBuffer)
            if (Line* l = p.com->opened()) return l->wait_fd();
    return -1;
}

void Fossil::gather() {
    for (Port& p : ports_)
        take_in(p);
}

} // namespace pc
