#include "platform/host/telnet.h"

namespace pc::host {

std::vector<std::uint8_t> Telnet::greeting() {
    ours_[BINARY].asked = ours_[ECHO].asked = ours_[SGA].asked = true;
    theirs_[BINARY].asked = theirs_[SGA].asked = true;
    return {IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, BINARY, IAC, DO, BINARY};
}

void Telnet::negotiate(std::uint8_t cmd, std::uint8_t opt, std::vector<std::uint8_t>& reply) {
    auto send = [&](std::uint8_t c) { reply.insert(reply.end(), {IAC, c, opt}); };
    const bool we_can = opt == BINARY || opt == ECHO || opt == SGA;
    const bool they_may = opt == BINARY || opt == SGA;
    // A request for the state an option is in is not answered, and neither is the answer to
    // our own request, so two sides never loop on an option.
    auto enable = [&](Side& side, bool allowed, std::uint8_t yes, std::uint8_t no) {
        if (!allowed)
            send(no);
        else if (!side.on) {
            if (!side.asked) send(yes);
            side.on = true;
        }
        side.asked = false;
    };
    auto disable = [&](Side& side, std::uint8_t no) {
        if (side.on || side.asked) send(no);
        side = Side{};
    };
    switch (cmd) {
    case DO:
        enable(ours_[opt], we_can, WILL, WONT);
        break;
    case DONT:
        disable(ours_[opt], WONT);
        break;
    case WILL:
        enable(theirs_[opt], they_may, DO, DONT);
        break;
    case WONT:
        disable(theirs_[opt], DONT);
        break;
    default:
        break;
    }
}

std::size_t Telnet::receive(std::uint8_t* buf, std::size_t n, std::vector<std::uint8_t>& reply) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = buf[i];
        switch (state_) {
        case State::data:
            if (b == IAC) {
                state_ = State::iac;
                break;
            }
            // Enter arrives as CR NUL or CR LF from a client sending text; a door expects a
            // lone CR. Binary data is passed whole.
            if (after_cr_ && (b == 0 || b == '\n') && !theirs_[BINARY].on) {
                after_cr_ = false;
                break;
            }
            after_cr_ = b == '\r';
            buf[out++] = b;
            break;
        case State::iac:
            if (b == IAC) { // an escaped data byte 0xFF
                after_cr_ = false;
                buf[out++] = b;
                state_ = State::data;
            } else if (b >= WILL) {
                cmd_ = b;
                state_ = State::option;
            } else if (b == SB) {
                state_ = State::sub;
            } else {
                state_ = State::data; // NOP, go-ahead, are-you-there...: nothing to hand on
            }
            break;
        case State::option:
            negotiate(cmd_, b, reply);
            state_ = State::data;
            break;
        case State::sub:
            if (b == IAC) state_ = State::sub_iac;
            break;
        case State::sub_iac:
            state_ = b == SE ? State::data : State::sub;
            break;
        }
    }
    return out;
}

} // namespace pc::host
