#include "platform/host/fd_line.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc::host {

FdLine::FdLine(int in_fd, int out_fd, Options options)
    : in_(in_fd), out_(out_fd), options_(options) {
    out_buf_.reserve(kTransmitBuffer + 2);
    struct stat st {};
    socket_ = fstat(out_, &st) == 0 && S_ISSOCK(st.st_mode);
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
    if (options_.telnet) out_buf_ = telnet_.greeting();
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

void FdLine::configure(const LineFormat&) {}

void FdLine::set_flow_control(bool, bool xon_xoff) {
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
    if (out_buf_.size() >= kTransmitBuffer) flush();
    return out_buf_.size() < kTransmitBuffer;
}

void FdLine::transmit(std::uint8_t byte) {
    if (hung_) return;
    out_buf_.push_back(byte);
    if (byte == Telnet::IAC && options_.telnet) out_buf_.push_back(byte);
    if (out_buf_.size() >= kTransmitBuffer) flush();
}

bool FdLine::send(std::uint8_t byte) {
    // The common case, a plain byte with room behind it, costs one store.
    if (out_buf_.size() < kTransmitBuffer - 1 && byte != Telnet::IAC && !hung_) {
        out_buf_.push_back(byte);
        return true;
    }
    return Line::send(byte);
}

std::size_t FdLine::receive(std::uint8_t* buf, std::size_t max) {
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
            out_buf_.insert(out_buf_.end(), reply_.begin(), reply_.end());
            reply_.clear();
        }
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

void FdLine::flush() {
    std::size_t done = 0;
    while (!hung_ && !paused_ && done < out_buf_.size()) {
        pollfd p{out_, POLLOUT, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT)) {
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lost();
            break;
        }
        const std::uint8_t* from = out_buf_.data() + done;
        std::size_t len = out_buf_.size() - done;
        ssize_t n = socket_ ? ::send(out_, from, len, MSG_NOSIGNAL | MSG_DONTWAIT)
                            : ::write(out_, from, len);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) break;
            lost();
            break;
        }
        done += std::size_t(n);
    }
    if (hung_)
        out_buf_.clear();
    else if (done)
        out_buf_.erase(out_buf_.begin(), out_buf_.begin() + long(done));
}

void FdLine::wait_writable(int ms) {
    if (hung_) return;
    pollfd p{out_, POLLOUT, 0};
    ::poll(&p, 1, ms);
    flush();
}

void FdLine::drain(int ms) {
    for (int waited = 0; !hung_ && !paused_ && !out_buf_.empty() && waited < ms; waited += 10)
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
    out_buf_.clear();
    restore_tty();
}

void FdLine::hang_up() {
    drain(500);
    restore_tty();
    hung_ = true;
    out_buf_.clear();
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

std::unique_ptr<Line> open_fd_line(int fd, bool telnet) {
    if (fcntl(fd, F_GETFD) < 0) return nullptr;
    FdLine::Options o;
    o.telnet = telnet;
    return std::make_unique<FdLine>(fd, fd, o);
}

} // namespace pc::host
