// What the key-wait benchmarks share: a pseudo-terminal pair whose master side a thread reads
// away, so the door never waits on a full terminal while the bench types at it, and the
// process's processor time.
#pragma once

#include <atomic>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace bench_support {

inline double process_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The door opens the slave by `path`; the bench types at the master.
struct DrainedPty {
    int master = -1, slave = -1;
    char path[256] = "";
    std::atomic<bool> stop{false};
    std::thread drain;

    DrainedPty() {
        if (::openpty(&master, &slave, path, nullptr, nullptr) != 0) std::perror("openpty");
        drain = std::thread([this] {
            char buf[4096];
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 200) > 0 && ::read(master, buf, sizeof buf) <= 0) break;
            }
        });
    }
    ~DrainedPty() {
        stop = true;
        drain.join();
        ::close(master);
        ::close(slave);
    }
    DrainedPty(const DrainedPty&) = delete;
    DrainedPty& operator=(const DrainedPty&) = delete;

    void type(const char* bytes) { [[maybe_unused]] auto n = ::write(master, bytes, 1); }
    void paste(const std::string& text) {
        [[maybe_unused]] auto n = ::write(master, text.data(), text.size());
    }
};

} // namespace bench_support
