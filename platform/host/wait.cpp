/*
 * Blocks the host process until a descriptor has input or a time has passed, and takes up either
 * wait again after a signal.
 */
#include "platform/host/wait.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <vector>

namespace pc::host {

bool wait_readable(std::span<const int> fds, int timeout_ms) {
    std::vector<pollfd> p;
    for (int fd : fds)
        if (fd >= 0) p.push_back({fd, POLLIN, 0});
    if (p.empty()) {
        sleep_us(long(timeout_ms) * 1000);
        return false;
    }
    int n;
    do {
        n = ::poll(p.data(), p.size(), timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

void sleep_us(long us) {
    if (us <= 0) return;
    timespec ts{us / 1000000, (us % 1000000) * 1000};
    // A signal leaves the time not yet slept in ts, so the next round sleeps only that.
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

} // namespace pc::host
