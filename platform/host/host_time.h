// The host's clocks.
#pragma once

#include "platform/clock.h"

#include <memory>

namespace pc::host {

std::unique_ptr<TimeSource> make_host_time();

} // namespace pc::host
