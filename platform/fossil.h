// A FOSSIL serial driver resident on int 14h: its routine carries the 1954h signature word
// at offset 6, as programs test. It buffers received bytes itself and acts on the host line
// of each COM port directly, without the UART model.
#pragma once

#include "platform/line.h"
#include "platform/machine.h"

#include <array>
#include <cstdint>

namespace pc {

class Fossil : public HostAttachment {
  public:
    static constexpr std::size_t kReceiveBuffer = 4096;
    static constexpr std::uint8_t kHighestFunction = 0x0F;

    Fossil(Machine& m, std::array<ComLine*, 4> lines);
    // Puts the driver on vector 14h.
    void install();

    int wait_fd() const override;
    void gather() override;

    std::size_t waiting(int port) const { return ports_[port].count; }

    // One call of the driver. Function 01h, sending one byte, comes once per character of a
    // door's output: while the line has room the bus answers it (see Bus::ByteSender), so
    // what reaches the driver is the rest.
    void call(REGS& r) {
        if (r.h.ah == 0x01 && r.x.dx <= 3) [[likely]]
            send_byte(r);
        else
            call_other(r);
    }

  private:
    [[gnu::noinline]] void call_other(REGS& r);
    [[gnu::noinline]] void send_byte(REGS& r);

    struct Port {
        ComLine* com = nullptr;
        std::size_t head = 0, count = 0;
        bool overrun = false;
        bool carrier = false; // as the last status call saw it
        std::uint16_t last_status = 0;
        // On the bus: the status that comes back with a byte sent (send_status() as of the
        // last change of count or carrier), the line's window while the driver has the port,
        // and the count of status polls that found nothing new.
        Bus::ByteSender* out = nullptr;
        std::uint8_t* rx = nullptr; // kReceiveBuffer bytes, kept apart so ports stay small
    };
    void run_other(Port& p, REGS& r);
    void drop_flow_bytes(Port& p);
    bool active(const Port& p) const { return p.com->user() == ComLine::User::fossil; }
    void take_in(Port& p);
    int pop(Port& p);
    std::uint16_t status(Port& p);
    // The status that comes back with every byte sent uses the carrier as last seen, so
    // sending never costs a status-line query of the host device.
    static std::uint16_t send_status(const Port& p) {
        return std::uint16_t((p.count ? 0x0100 : 0) | 0x6000 | 0x08 | (p.carrier ? 0x80 : 0));
    }
    // Every function but sending a byte ends here: it may have changed what a send returns,
    // or whether the bus may store the port's bytes.
    void note_status(Port& p) {
        p.out->ax = send_status(p);
        publish(p);
    }
    void publish(Port& p) {
        Line* l = p.com->opened();
        p.out->window = active(p) && l ? l->send_window() : nullptr;
    }
    static void line_changed(void* f);
    [[gnu::noinline]] void send_when_room(Port& p, Line& l, std::uint8_t byte);
    void set_rate(Port& p, std::uint8_t code);

    Machine& m_;
    std::array<Port, 4> ports_;
    std::array<Bus::ByteSender, 4> out_{}; // the ports' sends, as the bus indexes them
    std::array<std::array<std::uint8_t, kReceiveBuffer>, 4> rx_{};
};

} // namespace pc
