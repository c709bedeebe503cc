/*
 * Waits in poll() for input on the descriptors given, or sleeps out the timeout when none is
 * valid.
 */
#include "platform/host/wait.h"

#include "platform/stack_buffer.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <vector>

namespace pc::host {

bool wait_readable(std::span<const int> fds, int timeout_ms) {
    StackBuffer<pollfd, 16> p(fds.size());
    nfds_t count = 0;
    for (int fd : fds)
        if (fd >= 0) p[count++] = {fd, POLLIN, 0};
    if (count == 0) {
        sleep_us(long(timeout_ms) * 1000);
        return false;
    }
    int n;
    do {
        n = ::poll(p.data(), count, timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

void sleep_us(long us) {
    if (us <= 0) return;
    // 1500000 us becomes 1 s and 500000000 ns.
    timespec ts{us / 1000000, (us % 1000000) * 1000};
    // A signal leaves the unslept time in ts, so the next round sleeps only the rest.
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

} // namespace pc::host
