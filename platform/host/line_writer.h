// Writes a line's output to its descriptor on a thread of its own, so that the program goes on
// filling the line's buffer while the host copies the last piece out. Only for a descriptor
// whose writes never block: the thread then waits in poll() for room or for a word from the
// program's thread (hold, cancel), and sleeps for as long as the wire takes nothing, as it does
// while a terminal's XOFF has stopped it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace pc::host {

// One write of up to `n` bytes to a line's descriptor, as write(2) returns it. A socket is sent
// to without waiting and without SIGPIPE, whatever its blocking mode.
long write_to_line(int fd, bool socket, const std::uint8_t* from, std::size_t n);

class LineWriter {
  public:
    // Null when the host cannot start a thread; the line then writes on the program's thread.
    static std::unique_ptr<LineWriter> start(int fd, bool socket);
    // Lets go of the piece in progress and ends the thread.
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Starts writing `n` bytes from `from`. They must stay as they are until busy() is false.
    void write(const std::uint8_t* from, std::size_t n);
    // Adds the `n` bytes that follow the piece under way to it; false when the piece is
    // already done, and the bytes are then to start a piece of their own.
    bool extend(std::size_t n);
    bool busy() const { return busy_.load(std::memory_order_acquire); }
    // The last piece's outcome, once busy() is false: how much of it went, and whether the
    // descriptor failed (the peer has gone).
    std::size_t written() const { return written_; }
    bool failed() const { return failed_; }
    // Waits up to `ms` for the piece to be done.
    void wait(int ms);
    // While held (the caller sent XOFF) the piece ends after the write under way; the rest is
    // reported as not written.
    void hold(bool on);
    // Ends the piece early and waits until the thread no longer touches it or the descriptor.
    void cancel();

    // A forked child has the parent's object but not its thread: the object is set aside,
    // still reachable, and never touched again.
    static void abandon(std::unique_ptr<LineWriter> writer);

  private:
    LineWriter(int fd, bool socket);
    void run();
    // Ends the thread's wait for room, so that it looks at what it was told.
    void nudge();
    // Waits until the descriptor has room or the thread is nudged; false when the descriptor
    // failed.
    bool wait_for_room();
    // Writes the piece, and what is added to it meanwhile, until it is done, held, cancelled
    // or the descriptor fails; the outcome is then set.
    void write_piece(std::unique_lock<std::mutex>& lock);

    const int fd_;
    const bool socket_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::uint8_t* from_ = nullptr;
    std::size_t size_ = 0;
    bool queued_ = false; // a piece waits for the thread
    bool stop_ = false;
    std::size_t written_ = 0;
    bool failed_ = false;
    std::atomic<bool> busy_{false};
    std::atomic<bool> hold_{false};
    std::atomic<bool> cancel_{false};
    int nudge_fd_ = -1; // an eventfd; -1 when the host gave none (the wait then looks again
                        // every few milliseconds)
    std::thread thread_;
};

} // namespace pc::host
