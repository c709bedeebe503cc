#include "platform/host/telnet.h"

namespace pc::host {

std::vector<std::uint8_t> Telnet::greeting() {
    ours_[BINARY] = ours_[ECHO] = ours_[SGA] = true;
    theirs_[BINARY] = theirs_[SGA] = true;
    return {IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, BINARY, IAC, DO, BINARY};
}

void Telnet::negotiate(std::uint8_t cmd, std::uint8_t opt, std::vector<std::uint8_t>& reply) {
    auto send = [&](std::uint8_t c) { reply.insert(reply.end(), {IAC, c, opt}); };
    const bool we_can = opt == BINARY || opt == ECHO || opt == SGA;
    const bool they_may = opt == BINARY || opt == SGA;
    // Only a change of state is answered, so two sides never loop on an option.
    switch (cmd) {
    case DO:
        if (!we_can)
            send(WONT);
        else if (!ours_[opt]) {
            ours_[opt] = true;
            send(WILL);
        }
        break;
    case DONT:
        if (ours_[opt]) {
            ours_[opt] = false;
            send(WONT);
        }
        break;
    case WILL:
        if (!they_may)
            send(DONT);
        else if (!theirs_[opt]) {
            theirs_[opt] = true;
            send(DO);
        }
        break;
    case WONT:
        if (theirs_[opt]) {
            theirs_[opt] = false;
            send(DONT);
        }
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
            // Enter arrives as CR NUL or CR LF from most clients; a door expects a lone CR.
            if (after_cr_ && (b == 0 || b == '\n')) {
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
