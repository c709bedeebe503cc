// What a COM port's hardware (the UART model or the FOSSIL driver) sees of the wire behind
// it. Implementations live in host/ (serial devices, pseudo-terminals, sockets, standard I/O)
// and in the tests (an in-memory line). A line keeps its transmit buffer to itself: send()
// and write() store into it, and nothing outside the line and its host code sees it.
#pragma once

#include "platform/machine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>

namespace pc {

// A program that polls a status register (or the driver's status call) and finds nothing new
// is waiting for something. After this many free polls, one waits for host input until the
// clock() count next moves on, as a time-slice release waits, and so on: the host is woken
// some 18 times a second instead of spun, a simulated clock moves on, and a wait the program
// times in clock() counts ends at the count it would have. A status that waits on the wire
// taking more output waits one millisecond instead, so output keeps its pace.
inline constexpr int kFreeStatusPolls = 32;
inline constexpr unsigned kTransmitPollWaitMs = 1;
inline unsigned status_poll_wait_ms(Machine& m) {
    return unsigned((m.clock().us_to_next_runtime_tick() + 999) / 1000);
}

struct LineFormat {
    long bps = 2400;
    int data_bits = 8; // 5..8
    char parity = 'N'; // N, E, O, M (mark), S (space)
    int stop_bits = 1; // 1 or 2
    bool operator==(const LineFormat&) const = default;
};

struct ModemStatus {
    bool cts = false;
    bool dsr = false;
    bool ring = false;
    bool dcd = false; // carrier detect
    bool operator==(const ModemStatus&) const = default;
};

class Line {
  public:
    virtual ~Line() = default;

    virtual void configure(const LineFormat& format) = 0;
    // Flow control done by the line itself (the host driver), below the program.
    virtual void set_flow_control(bool rts_cts, bool xon_xoff) = 0;
    virtual void set_dtr(bool on) = 0;
    virtual void set_rts(bool on) = 0;
    virtual ModemStatus modem_status() = 0;

    // Room for one more byte in the line's transmit buffer.
    virtual bool can_transmit() = 0;
    // Queues one byte; the caller has checked can_transmit(). Sent at the next flush() or
    // when the buffer fills.
    virtual void transmit(std::uint8_t byte) = 0;
    // Queues one byte when there is room; false when the buffer is full. One call per byte
    // on the hot path of a door's output, so a plain byte with room behind it is one store.
    bool send(std::uint8_t byte) {
        std::uint8_t* at = window_.put;
        if (at < window_.end) [[likely]] {
            // The byte is stored before the position moves on: the position is then the last
            // store, which the next byte's load of it takes at once (the other order measured
            // a fifth slower per byte).
            *at = byte;
            window_.put = at + 1;
            return true;
        }
        return send_past_window(byte);
    }
    // Queues as many of `bytes` as the line has room for now, as send() would take them one
    // by one, without waiting; returns how many it took.
    std::size_t write(std::span<const std::uint8_t> bytes) {
        const std::size_t n = bytes.size();
        if (n <= window_room()) [[likely]] {
            if (n) std::memcpy(window_.put, bytes.data(), n);
            window_.put += n;
            return n;
        }
        return write_slow(bytes);
    }
    // Room for a byte that send() stores directly: a status that shows room can say so
    // without asking the line further.
    bool has_room() const { return window_.put < window_.end; }
    // Takes up to `max` received bytes without blocking; returns how many.
    virtual std::size_t receive(std::uint8_t* buf, std::size_t max) = 0;

    // Host side: a descriptor that becomes readable when bytes arrive (-1 for none), pushing
    // queued output out, waiting briefly for the wire to take more, and restoring the host
    // device at process exit.
    virtual int wait_fd() const { return -1; }
    virtual void flush() {}
    virtual void wait_writable(int /*ms*/) {}
    virtual void at_exit() {}

  private:
    // Out of line, so that send() stays a store and a call for the rest.
    [[gnu::noinline]] bool send_past_window(std::uint8_t byte) { return send_slow(byte); }

  protected:
    // Everything send() cannot store directly.
    virtual bool send_slow(std::uint8_t byte) {
        if (!can_transmit()) return false;
        transmit(byte);
        return true;
    }
    // Everything write() cannot store at once: the room there is, then byte by byte as
    // send() goes on, until a byte finds no room.
    [[gnu::noinline]] std::size_t write_slow(std::span<const std::uint8_t> bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const std::size_t n = std::min(bytes.size() - done, window_room());
            if (n) {
                std::memcpy(window_.put, bytes.data() + done, n);
                window_.put += n;
                done += n;
            } else if (send_slow(bytes[done])) {
                ++done;
            } else {
                break;
            }
        }
        return done;
    }
    // The free part of a buffering line's transmit buffer, where send() and write() store
    // without a virtual call. A line keeps it empty whenever a byte needs more than a store
    // (a full buffer, a dead line, a byte to escape). The line's own: no device sees it.
    struct SendWindow {
        std::uint8_t* put = nullptr;
        std::uint8_t* end = nullptr;
    };
    SendWindow window_;
    // A byte queued past the window's end (transmit()) leaves no room in it.
    std::size_t window_room() const {
        return window_.put < window_.end ? std::size_t(window_.end - window_.put) : 0;
    }
};

// The host line behind one COM port, opened on first use so that a door that never touches
// its port never opens the device. The port's UART holds it (the card's connector); the
// FOSSIL driver acts on it too, and whichever the program last set up takes the received
// bytes.
class ComLine : public HostAttachment {
  public:
    using Opener = std::function<std::unique_ptr<Line>()>;
    enum class User { none, uart, fossil };

    explicit ComLine(Opener open) : open_(std::move(open)) {}
    Line* get() {
        if (tried_) [[likely]]
            return line_.get();
        return open_line();
    }
    Line* opened() const { return line_.get(); }
    [[gnu::noinline]] Line* open_line() {
        tried_ = true;
        if (open_) line_ = open_();
        return line_.get();
    }
    void replace(std::unique_ptr<Line> line) {
        tried_ = true;
        line_ = std::move(line);
    }
    User user() const { return user_; }
    void set_user(User u) { user_ = u; }

    void flush() override {
        if (line_) line_->flush();
    }
    void at_exit() override {
        if (line_) line_->at_exit();
    }

  private:
    Opener open_;
    std::unique_ptr<Line> line_;
    bool tried_ = false;
    User user_ = User::none;
};

} // namespace pc
