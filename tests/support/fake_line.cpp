/*
 * Moves bytes between the test's queues and the machine, and hands new lines over to it.
 */
#include "tests/support/fake_line.h"

#include "platform/serial.h"

namespace kel::test {

std::size_t FakeLine::receive(std::uint8_t* buf, std::size_t max) {
    look();
    std::size_t n = 0;
    while (n < max && !incoming.empty()) {
        buf[n++] = incoming.front();
        incoming.pop_front();
    }
    return n;
}

void FakeLine::transmit(std::uint8_t b) {
    // A negative count stays as it is, meaning no limit.
    if (room_left > 0) --room_left;
    sent.push_back(b);
    sent_at_us.push_back(pc::machine().clock().now_us());
}

FakeLine& attach_fake_line(int port) {
    auto line = std::make_unique<FakeLine>();
    FakeLine& ref = *line;
    // The machine takes ownership here, so the reference had to be taken first.
    pc::connect_line(pc::machine(), port, std::move(line));
    return ref;
}

} // namespace kel::test
