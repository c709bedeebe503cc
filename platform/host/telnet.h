// The telnet side of a caller's line on a socket: commands from the caller's client are
// consumed and answered, never handed on as data; data bytes 0xFF are doubled on the way out.
// We offer binary transmission both ways, suppress go-ahead, and echo. Each option is on for
// a direction only once the other side has agreed; until the client transmits in binary, its
// end of line (CR NUL, CR LF) reaches the door as a lone CR.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc::host {

class Telnet {
  public:
    enum : std::uint8_t {
        SE = 240,
        SB = 250,
        WILL = 251,
        WONT = 252,
        DO = 253,
        DONT = 254,
        IAC = 255,
        BINARY = 0,
        ECHO = 1,
        SGA = 3,
    };

    // The negotiation we open the connection with.
    std::vector<std::uint8_t> greeting();
    // Filters `n` received bytes in place; returns how many data bytes remain. Answers to the
    // client's requests are appended to `reply`.
    std::size_t receive(std::uint8_t* buf, std::size_t n, std::vector<std::uint8_t>& reply);

  private:
    enum class State { data, iac, option, sub, sub_iac };
    void negotiate(std::uint8_t cmd, std::uint8_t opt, std::vector<std::uint8_t>& reply);

    State state_ = State::data;
    std::uint8_t cmd_ = 0;
    bool after_cr_ = false;
    // One direction of an option: agreed, or asked for by us and not yet answered.
    struct Side {
        bool on = false;
        bool asked = false;
    };
    std::array<Side, 256> ours_{};   // options on our side (WILL/WONT from us)
    std::array<Side, 256> theirs_{}; // options on the client's side
};

} // namespace pc::host
