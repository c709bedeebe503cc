// An in-memory caller's line: the test plays the caller (bytes to receive, modem status) and
// reads back what the PC sent and how it set the line up.
#pragma once

#include "platform/line.h"

#include <deque>
#include <functional>
#include <vector>

namespace kel::test {

class FakeLine : public pc::Line {
  public:
    // The caller's side.
    std::deque<std::uint8_t> incoming;
    pc::ModemStatus status{true, true, false, true};
    bool room = true; // the wire takes more bytes
    // How many more bytes it takes before it is full (a test may refill it); -1: no end.
    long room_left = -1;
    // Runs whenever the PC looks at the line (status or data), so a test can make things
    // happen at a moment of the fake clock.
    std::function<void(FakeLine&)> on_look;

    // What the PC did.
    std::vector<std::uint8_t> sent;
    std::vector<std::int64_t> sent_at_us; // on the machine's clock
    std::vector<pc::LineFormat> formats;
    std::vector<bool> dtr_changes;
    bool dtr = false, rts = false;
    bool flow_rts_cts = false, flow_xon_xoff = false;

    void give(std::initializer_list<std::uint8_t> bytes) { incoming.insert(incoming.end(), bytes); }
    void give(const std::vector<std::uint8_t>& bytes) {
        incoming.insert(incoming.end(), bytes.begin(), bytes.end());
    }

    void configure(const pc::LineFormat& f) override { formats.push_back(f); }
    void set_flow_control(bool rts_cts, bool xon_xoff) override {
        flow_rts_cts = rts_cts;
        flow_xon_xoff = xon_xoff;
    }
    void set_dtr(bool on) override {
        dtr = on;
        dtr_changes.push_back(on);
        look();
    }
    void set_rts(bool on) override { rts = on; }
    pc::ModemStatus modem_status() override {
        look();
        return status;
    }
    bool can_transmit() override { return room && room_left != 0; }
    void transmit(std::uint8_t b) override;
    std::size_t receive(std::uint8_t* buf, std::size_t max) override;

  private:
    void look() {
        if (on_look) on_look(*this);
    }
};

// Puts a new fake line behind COM `port` (1 to 4) of the booted machine; it lives as long as
// the machine does.
FakeLine& attach_fake_line(int port);

} // namespace kel::test
