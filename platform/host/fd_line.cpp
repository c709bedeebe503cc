#include "platform/host/fd_line.h"

#include "platform/host/host_time.h"
#include "platform/host/wait.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace pc::host {

namespace {
constexpr int kRoomWaitMaxMs = 8;
// At a pace, the wait for room lasts until the rate has carried this much, so a slow rate
// wakes the host a few times a second, not every millisecond.
constexpr std::size_t kPacedPiece = 512;
constexpr int kPacedWaitMaxMs = 100;

// One write of up to `n` bytes, as write(2) returns it. A socket is sent to without waiting and
// without SIGPIPE, whatever its blocking mode.
long write_to_line(int fd, bool socket, const std::uint8_t* from, std::size_t n) {
    return socket ? ::send(fd, from, n, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd, from, n);
}
} // namespace

FdLine::FdLine(int in_fd, int out_fd, Options options)
    : in_(in_fd), out_(out_fd), options_(options),
      tx_(std::make_unique<std::uint8_t[]>(kTransmitBuffer + kSlack)) {
    empty_buffer();
    struct stat st {};
    socket_ = fstat(out_, &st) == 0 && S_ISSOCK(st.st_mode);
    // A socket is sent to without waiting; a descriptor we opened ourselves non-blocking
    // stays so, as no other process shares its open file.
    const int flags = ::fcntl(out_, F_GETFL);
    writes_never_block_ = socket_ || (options_.owns && flags >= 0 && (flags & O_NONBLOCK));
    // The pseudo-terminals' slaves (majors 136 to 143) report no output queue.
    pty_ = S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
    host_counts_ = socket_ || (isatty(out_) && !pty_);
    if (!socket_ && !isatty(out_)) {
        // A pipe whose reader went away must end the connection, not the process.
        std::signal(SIGPIPE, SIG_IGN);
    }
    if (options_.raw_tty && isatty(in_) && tcgetattr(in_, &saved_) == 0) {
        tty_saved_ = true;
        termios t = saved_;
        cfmakeraw(&t);
        t.c_cflag |= CREAD | CLOCAL;
        t.c_cflag &= ~HUPCL; // closing must not hang the caller up
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        tcsetattr(in_, TCSANOW, &t);
    }
    if (options_.telnet) {
        std::vector<std::uint8_t> hello = telnet_.greeting();
        queue(hello.data(), hello.size());
    }
    reopen_window();
}

FdLine::~FdLine() {
    if (!hung_) {
        drain(200);
        restore_tty();
    }
    if (options_.owns && !closed_) {
        ::close(in_);
        if (out_ != in_) ::close(out_);
    }
}

void FdLine::configure(const LineFormat& format) {
    if (!pty_ || !options_.paced || format.bps <= 0) return;
    // A start bit, the data bits, the parity bit and the stop bits carry each byte.
    const int bits = 1 + format.data_bits + (format.parity != 'N') + format.stop_bits;
    pace_bytes_per_us_ = double(format.bps) / bits / 1e6;
    look_at_host_queue();
    reopen_window();
}

void FdLine::took(std::size_t n) {
    if (pace_bytes_per_us_ > 0) paced_on_way_ += double(n);
}

void FdLine::set_flow_control(bool, bool xon_xoff) {
    if (xon_xoff) hold_without_flow_bytes();
    if (tty_saved_) {
        termios t{};
        if (tcgetattr(in_, &t) == 0) {
            if (xon_xoff)
                t.c_iflag |= IXON;
            else
                t.c_iflag &= ~IXON;
            tcsetattr(in_, TCSANOW, &t);
        }
        return;
    }
    soft_xon_ = xon_xoff;
    if (!xon_xoff) paused_ = false;
}

void FdLine::set_dtr(bool on) {
    if (!on && !hung_) hang_up();
}

ModemStatus FdLine::modem_status() {
    // Clear to send stays up after a hang-up, as a modem's does, so a sender never stalls.
    return ModemStatus{true, !hung_, false, !hung_};
}

bool FdLine::can_transmit() {
    if (hung_) return true; // bytes to a dead line vanish, as on a wire
    if (queued() >= limit_) flush();
    return queued() < limit_;
}

void FdLine::transmit(std::uint8_t byte) {
    if (hung_ || queued() >= kTransmitBuffer + kSlack - 2) return;
    *window_.put++ = byte;
    if (byte == Telnet::IAC && options_.telnet) *window_.put++ = byte;
    if (queued() >= flush_at_) flush();
}

void FdLine::queue(const std::uint8_t* bytes, std::size_t n) {
    if (hung_) return;
    if (queued() + n > kTransmitBuffer + kSlack) flush();
    if (queued() + n > kTransmitBuffer + kSlack) return;
    std::memcpy(window_.put, bytes, n);
    window_.put += n;
    reopen_window();
}

void FdLine::reopen_window() {
    // A telnet line escapes 0xFF, so each of its bytes takes the checked path.
    const std::size_t on_way = pending() + in_host_;
    const std::size_t room = on_way < kInFlight ? kInFlight - on_way : 0;
    limit_ = bounded() ? std::min(queued() + room, kTransmitBuffer) : kTransmitBuffer;
    flush_at_ = std::min(queued() + kFlushPiece, limit_);
    window_.end =
        hung_ || options_.telnet || queued() >= flush_at_ ? window_.put : tx_.get() + flush_at_;
}

std::size_t FdLine::receive(std::uint8_t* buf, std::size_t max) {
    if (held_from_ < held_.size()) [[unlikely]] {
        std::size_t n = std::min(max, held_.size() - held_from_);
        std::memcpy(buf, held_.data() + held_from_, n);
        held_from_ += n;
        if (held_from_ == held_.size()) {
            held_.clear();
            held_from_ = 0;
        }
        return n;
    }
    return take(buf, max);
}

std::size_t FdLine::take(std::uint8_t* buf, std::size_t max) {
    if (hung_ || max == 0) return 0;
    pollfd p{in_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return 0;
    if (!(p.revents & POLLIN)) {
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lost();
        return 0;
    }
    ssize_t n = ::read(in_, buf, max);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        lost();
        return 0;
    }
    if (n < 0) return 0;
    std::size_t got = std::size_t(n);
    if (options_.telnet) {
        got = telnet_.receive(buf, got, reply_);
        if (!reply_.empty()) {
            queue(reply_.data(), reply_.size());
            reply_.clear();
        }
    }
    if (options_.fold_enter) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < got; ++i) {
            const std::uint8_t b = buf[i];
            if (after_cr_ && (b == '\n' || b == 0)) {
                after_cr_ = false;
                continue;
            }
            after_cr_ = b == '\r';
            buf[kept++] = b;
        }
        got = kept;
    }
    if (soft_xon_) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < got; ++i) {
            if (buf[i] == 0x13)
                paused_ = true;
            else if (buf[i] == 0x11)
                paused_ = false;
            else
                buf[kept++] = buf[i];
        }
        got = kept;
    }
    return got;
}

void FdLine::hold_without_flow_bytes() {
    std::uint8_t buf[4096];
    while (held_.size() < kHeldMax) {
        std::size_t n = take(buf, std::min(sizeof buf, kHeldMax - held_.size()));
        if (n == 0) break;
        held_.insert(held_.end(), buf, buf + n);
    }
    auto flow = [](std::uint8_t b) { return b == 0x11 || b == 0x13; };
    held_.erase(std::remove_if(held_.begin() + std::ptrdiff_t(held_from_), held_.end(), flow),
                held_.end());
}

void FdLine::look_at_host_queue() {
    // A socket counts what it has not sent (or the caller not read); a terminal what it has
    // not put on the wire; a pseudo-terminal, counting nothing, is counted at its pace. A host
    // that counts nothing otherwise (a pipe, a pseudo-terminal paced off) leaves only our own
    // buffer bounded.
    int n = 0;
    if (pace_bytes_per_us_ > 0 && !hung_) {
        const long long now = host::monotonic_us();
        paced_on_way_ =
            std::max(0.0, paced_on_way_ - double(now - paced_at_us_) * pace_bytes_per_us_);
        paced_at_us_ = now;
        n = int(paced_on_way_);
    } else if (!host_counts_ || hung_ || ::ioctl(out_, socket_ ? SIOCOUTQ : TIOCOUTQ, &n) != 0 ||
               n < 0) {
        n = 0;
    }
    in_host_ = std::size_t(n);
    if (pending() + in_host_ < kInFlight) room_wait_ms_ = 0;
}

void FdLine::flush() {
    while (!hung_ && !paused_ && pending()) {
        // A descriptor that may block is asked first whether it has room.
        if (!writes_never_block_) {
            pollfd p{out_, POLLOUT, 0};
            if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT)) {
                if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lost();
                break;
            }
        }
        const std::uint8_t* from = tx_.get() + sent_;
        const std::size_t asked = pending();
        const long n = write_to_line(out_, socket_, from, asked);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) break;
            lost();
            break;
        }
        sent_ += std::size_t(n);
        took(std::size_t(n));
        if (std::size_t(n) < asked) break; // the host has no more room just now
    }
    if (hung_ || !pending())
        empty_buffer();
    else
        move_unsent_to_front();
    look_at_host_queue();
    reopen_window();
}

void FdLine::move_unsent_to_front() {
    // What the host has taken leaves room at the front only: the rest moves there once the
    // window past it is shorter than a piece, not after every partial write.
    if (!sent_ || queued() + kFlushPiece <= kTransmitBuffer) return;
    std::memmove(tx_.get(), tx_.get() + sent_, pending());
    window_.put -= sent_;
    sent_ = 0;
}

void FdLine::wait_writable(int ms) {
    if (hung_) return;
    if (paused_) return wait_for_resume(ms);
    if (in_host_ && pending() + in_host_ >= kInFlight) {
        // No word comes when the caller reads: look again shortly, later while he takes
        // nothing; at a pace, once the rate has carried a piece. The wait still ends when the
        // peer goes.
        int wait_ms;
        if (pace_bytes_per_us_ > 0) {
            const double over = double(pending() + in_host_ + kPacedPiece - kInFlight);
            wait_ms = std::clamp(int(over / pace_bytes_per_us_ / 1000) + 1, 1, kPacedWaitMaxMs);
        } else {
            wait_ms = room_wait_ms_ = std::clamp(room_wait_ms_ * 2, 1, kRoomWaitMaxMs);
        }
        pollfd p{out_, 0, 0};
        if (::poll(&p, 1, std::min(ms, wait_ms)) > 0 && (p.revents & (POLLHUP | POLLERR)))
            return lost();
    } else {
        pollfd p{out_, POLLOUT, 0};
        ::poll(&p, 1, ms);
    }
    flush();
}

void FdLine::wait_for_resume(int ms) {
    if (held_.size() >= kHeldMax) { // the program reads nothing: the caller must wait too
        sleep_us(long(ms) * 1000);
        return;
    }
    pollfd p{in_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return;
    std::uint8_t buf[4096];
    std::size_t n = take(buf, std::min(sizeof buf, kHeldMax - held_.size()));
    held_.insert(held_.end(), buf, buf + n);
    flush();
}

void FdLine::drain(int ms) {
    for (int waited = 0; !hung_ && !paused_ && pending() && waited < ms; waited += 10)
        wait_writable(10);
    flush();
}

void FdLine::at_exit() {
    drain(2000);
    restore_tty();
}

void FdLine::restore_tty() {
    if (!tty_saved_) return;
    saved_.c_cflag &= ~HUPCL;
    tcsetattr(in_, TCSADRAIN, &saved_);
    tty_saved_ = false;
}

void FdLine::lost() {
    if (hung_) return;
    hung_ = true;
    empty_buffer();
    reopen_window();
    restore_tty();
}

void FdLine::hang_up() {
    drain(500);
    restore_tty();
    hung_ = true;
    empty_buffer();
    reopen_window();
    if (socket_) ::shutdown(out_, SHUT_RDWR);
    if (options_.owns) {
        ::close(in_);
        if (out_ != in_) ::close(out_);
        closed_ = true;
    } else {
        // Descriptors we were handed keep their numbers, but no longer hold the peer's line.
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, in_);
            ::dup2(null, out_);
            ::close(null);
        }
    }
}

std::unique_ptr<Line> open_fd_line(int fd, bool telnet, bool paced) {
    if (fcntl(fd, F_GETFD) < 0) return nullptr;
    FdLine::Options o;
    o.telnet = telnet;
    o.paced = paced;
    o.fold_enter = !telnet; // telnet's own end of line is undone by the protocol
    return std::make_unique<FdLine>(fd, fd, o);
}

} // namespace pc::host
