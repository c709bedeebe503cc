/*
 * Passes output one piece at a time from the program's thread to a writing thread. write() posts
 * the piece under mutex_ and wakes run(), and write_piece() stores the outcome before busy_ falls,
 * so the outcome may be read without the lock once busy() is false. Hold and cancel are atomics
 * because the lock is not held while bytes go out. A piece must be done before the next write(),
 * which replaces from_ and size_ outright.
 */
#include "platform/host/line_writer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace pc::host {

namespace {
// Without an eventfd to be nudged through, how long the thread waits for room at a time before
// it looks again at what it was told.
constexpr int kRoomWaitMs = 10;
} // namespace

long write_to_line(int fd, bool socket, const std::uint8_t* from, std::size_t n) {
    return socket ? ::send(fd, from, n, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd, from, n);
}

std::unique_ptr<LineWriter> LineWriter::start(int fd, bool socket) {
    std::unique_ptr<LineWriter> w(new LineWriter(fd, socket));
    // The thread takes no signals: they stay with the program's thread, whose waits they end.
    sigset_t all, previous;
    sigfillset(&all);
    // A new thread inherits its creator's mask, so the signals are blocked before it exists;
    // blocking them inside run() would leave a gap.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        w->thread_ = std::thread([p = w.get()] { p->run(); });
    } catch (const std::system_error&) {
        w.reset();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return w;
}

LineWriter::LineWriter(int fd, bool socket)
    : fd_(fd), socket_(socket), nudge_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

LineWriter::~LineWriter() {
    // run() looks at stop_ only between pieces, so the piece under way has to end first.
    cancel();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join(); // not when the thread could not be started
    if (nudge_fd_ >= 0) ::close(nudge_fd_);
}

void LineWriter::hold(bool on) {
    // Only the change from off to on nudges: a piece that ended on hold is not taken up again when
    // the hold is lifted.
    if (hold_.exchange(on, std::memory_order_relaxed) != on && on) nudge();
}

void LineWriter::nudge() {
    if (nudge_fd_ < 0) return;
    const std::uint64_t one = 1;
    // The eventfd keeps its count, so a nudge sent before the thread reaches poll() still ends
    // that poll() at once.
    [[maybe_unused]] ssize_t n = ::write(nudge_fd_, &one, sizeof one);
}

bool LineWriter::wait_for_room() {
    pollfd p[2] = {{fd_, POLLOUT, 0}, {nudge_fd_, POLLIN, 0}};
    const int n = ::poll(p, nudge_fd_ >= 0 ? 2 : 1, nudge_fd_ >= 0 ? -1 : kRoomWaitMs);
    if (n <= 0) return true;
    if (p[1].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(nudge_fd_, &count, sizeof count);
    }
    // After a nudge alone p[0].revents is 0, which counts as true: the caller then looks at its
    // flags again.
    return (p[0].revents & POLLOUT) || !(p[0].revents & (POLLHUP | POLLERR | POLLNVAL));
}

void LineWriter::write(const std::uint8_t* from, std::size_t n) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        from_ = from;
        size_ = n;
        queued_ = true;
        // hold_ is left as it is, so a piece posted while held ends with nothing written.
        cancel_.store(false, std::memory_order_relaxed);
        busy_.store(true, std::memory_order_relaxed);
    }
    changed_.notify_all();
}

bool LineWriter::extend(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // run() keeps the lock from the last look at size_ until busy_ is false, so added bytes are
    // either seen by write_piece() or refused here.
    if (!busy()) return false;
    size_ += n;
    return true;
}

void LineWriter::wait(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !busy(); });
}

void LineWriter::cancel() {
    cancel_.store(true, std::memory_order_relaxed);
    nudge();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy(); });
}

void LineWriter::abandon(std::unique_ptr<LineWriter> writer) {
    static std::vector<LineWriter*>* set_aside = new std::vector<LineWriter*>;
    // release() keeps the destructor from running, which would join a thread the child does not
    // have.
    set_aside->push_back(writer.release());
}

void LineWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return queued_ || stop_; });
        if (stop_) return;
        queued_ = false;
        write_piece(lock);
        busy_.store(false, std::memory_order_release);
        changed_.notify_all();
    }
}

void LineWriter::write_piece(std::unique_lock<std::mutex>& lock) {
    const std::uint8_t* from = from_;
    std::size_t done = 0;
    bool failed = false;
    // The piece's size is read under the lock, as the program's thread may add to it.
    for (std::size_t n = size_; done < n; n = size_) {
        // Unlocked, so that extend() can get in. If 40 bytes join a piece of 100 meanwhile, the
        // inner loop stops at 100, n becomes 140 and a second pass sends the rest.
        lock.unlock();
        while (done < n && !hold_.load(std::memory_order_relaxed) &&
               !cancel_.load(std::memory_order_relaxed)) {
            const long got = write_to_line(fd_, socket_, from + done, n - done);
            if (got > 0) {
                done += std::size_t(got);
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno != EAGAIN) {
                failed = true;
                break;
            }
            if (!wait_for_room()) {
                failed = true;
                break;
            }
        }
        lock.lock();
        if (done < n) break; // held, cancelled or failed
    }
    written_ = done;
    failed_ = failed;
}

} // namespace pc::host
