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

    void call(REGS& r);

    int wait_fd() const override;
    void gather() override;

    std::size_t waiting(int port) const { return ports_[port].count; }

  private:
    struct Port {
        ComLine* com = nullptr;
        std::size_t head = 0, count = 0;
        bool overrun = false;
        bool carrier = false; // as the last status call saw it
        std::uint16_t last_status = 0;
        int same_status = 0;
        // Last, so that the fields every call touches share a cache line.
        std::array<std::uint8_t, kReceiveBuffer> rx{};
    };
    bool active(const Port& p) const { return p.com->user == ComLine::User::fossil; }
    void take_in(Port& p);
    int pop(Port& p);
    std::uint16_t status(Port& p);
    static std::uint16_t send_status(const Port& p);
    void set_rate(Port& p, std::uint8_t code);

    Machine& m_;
    std::array<Port, 4> ports_;
};

} // namespace pc
