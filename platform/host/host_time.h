// The host's clocks.
#pragma once

#include "platform/clock.h"

#include <cstdint>
#include <memory>

namespace pc::host {

std::unique_ptr<TimeSource> make_host_time();
// The host's monotonic clock, in microseconds.
std::int64_t monotonic_us();

} // namespace pc::host
