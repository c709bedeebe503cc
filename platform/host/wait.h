// Waiting on host descriptors.
#pragma once

#include <span>

namespace pc::host {

// Blocks until one of `fds` is readable (or hung up), or `timeout_ms` pass. Negative entries
// are skipped. Returns true when a descriptor became ready.
bool wait_readable(std::span<const int> fds, int timeout_ms);

// Sleeps for `us` microseconds of host time.
void sleep_us(long us);

} // namespace pc::host
