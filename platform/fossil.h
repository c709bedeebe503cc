// A FOSSIL serial driver resident on int 14h: its routine carries the 1954h signature word
// at offset 6, as programs test. It buffers received bytes itself and acts on the host line
// of each COM port directly, without the UART model. Its state lives here (receive buffers,
// carrier as last seen, the count of unchanged status calls); a byte sent (01h) or a block
// written (19h) goes into the line's own buffer with Line::send or Line::write.
#pragma once

#include "platform/line.h"
#include "platform/machine.h"

#include <array>
#include <cstdint>

namespace pc {

class Fossil : public HostAttachment {
  public:
    static constexpr std::size_t kReceiveBuffer = 4096;
    static constexpr std::uint8_t kHighestFunction = 0x19;

    Fossil(Machine& m, std::array<ComLine*, 4> lines);
    // Puts the driver on vector 14h.
    void install();

    int wait_fd() const override;
    void gather() override;

    std::size_t waiting(int port) const { return ports_[port].count; }

    // One call of the driver. Function 01h, sending one byte, comes once per character of a
    // door's output that goes byte by byte, so it stays short; function 19h writes a block.
    void call(REGS& r, SREGS& s) {
        if (r.h.ah == 0x01 && r.x.dx <= 3) [[likely]]
            send_byte(r);
        else
            call_other(r, s);
    }

  private:
    [[gnu::noinline]] void call_other(REGS& r, SREGS& s);

    struct Port {
        ComLine* com = nullptr;
        std::size_t head = 0, count = 0;
        bool overrun = false;
        bool carrier = false; // as the last status call saw it
        std::uint16_t last_status = 0;
        int unchanged_polls = 0;    // status calls in a row that saw nothing new
        std::uint8_t* rx = nullptr; // kReceiveBuffer bytes, kept apart so ports stay small
    };
    void send_byte(REGS& r) {
        Port& p = ports_[r.x.dx];
        const std::uint8_t byte = r.h.al;
        // The status that comes back with every byte sent uses the carrier as last seen, so
        // sending never costs a status-line query of the host device.
        r.x.ax = send_status(p);
        p.unchanged_polls = 0; // a byte sent is news to the next status call
        Line* l = p.com->opened();
        if (!l || !active(p)) [[unlikely]]
            return send_slow(p, byte);
        if (!l->send(byte)) [[unlikely]]
            send_when_room(p, *l, byte);
    }
    [[gnu::noinline]] void send_slow(Port& p, std::uint8_t byte);
    void write_block(Port& p, REGS& r, SREGS& s);
    void run_other(Port& p, REGS& r, SREGS& s);
    void drop_flow_bytes(Port& p);
    bool active(const Port& p) const { return p.com->user() == ComLine::User::fossil; }
    void take_in(Port& p);
    int pop(Port& p);
    std::uint16_t status(Port& p);
    static std::uint16_t send_status(const Port& p) {
        return std::uint16_t((p.count ? 0x0100 : 0) | 0x6000 | 0x08 | (p.carrier ? 0x80 : 0));
    }
    // Takes the port for the driver when nothing else has it.
    void claim(Port& p) {
        if (p.com->user() == ComLine::User::none) p.com->set_user(ComLine::User::fossil);
    }
    // The line has just refused `byte`: waits for room and sends it.
    [[gnu::noinline]] void send_when_room(Port& p, Line& l, std::uint8_t byte);
    void set_rate(Port& p, std::uint8_t code);

    Machine& m_;
    std::array<Port, 4> ports_;
    std::array<std::array<std::uint8_t, kReceiveBuffer>, 4> rx_{};
};

} // namespace pc
