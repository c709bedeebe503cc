// What the terminal benchmarks share: a pseudo-terminal pair whose master side a thread reads
// away (counting what it read), so the door never waits on a full terminal while the bench
// types at it, and the process's processor time and wake-ups. The reading thread sleeps until
// bytes come, so it adds no wake-ups of its own to a process that waits.
#pragma once

#include <atomic>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace bench_support {

inline double process_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Times the threads of the process went to sleep and were woken again (voluntary context
// switches; a thread put aside by the scheduler under load has not woken).
inline long process_wakeups() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

// The door opens the slave by `path`; the bench types at the master. With `raw` the slave
// starts in raw mode with an 80 x 25 size, as a caller's terminal program has it.
struct DrainedPty {
    int master = -1, slave = -1;
    char path[256] = "";
    std::atomic<std::size_t> received{0};
    int stop = ::eventfd(0, EFD_CLOEXEC);
    std::thread drain;

    explicit DrainedPty(bool raw = false) {
        termios t{};
        ::cfmakeraw(&t);
        winsize size{25, 80, 0, 0};
        if (::openpty(&master, &slave, path, raw ? &t : nullptr, raw ? &size : nullptr) != 0)
            std::perror("openpty");
        drain = std::thread([this] {
            static thread_local char buf[65536];
            for (;;) {
                pollfd p[2] = {{master, POLLIN, 0}, {stop, POLLIN, 0}};
                if (::poll(p, 2, -1) < 0) continue;
                if (p[1].revents) break;
                ssize_t n = ::read(master, buf, sizeof buf);
                if (n <= 0) break;
                received += std::size_t(n);
            }
        });
    }
    ~DrainedPty() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stop, &one, sizeof one);
        drain.join();
        ::close(stop);
        ::close(master);
        ::close(slave);
    }
    DrainedPty(const DrainedPty&) = delete;
    DrainedPty& operator=(const DrainedPty&) = delete;

    // The processor time the reading thread has taken: the terminal's, not the program's.
    double drain_cpu_seconds() {
        clockid_t id;
        timespec ts{};
        if (::pthread_getcpuclockid(drain.native_handle(), &id) != 0 ||
            ::clock_gettime(id, &ts) != 0)
            return 0;
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }

    // Waits, spinning, until `total` bytes have been read in all: a bench that times a write
    // stops the clock when the last byte is through the terminal.
    void wait_for(std::size_t total) {
        while (received < total)
            std::this_thread::yield();
    }

    void type(const char* bytes) { [[maybe_unused]] auto n = ::write(master, bytes, 1); }
    void paste(const std::string& text) {
        [[maybe_unused]] auto n = ::write(master, text.data(), text.size());
    }
};

} // namespace bench_support
