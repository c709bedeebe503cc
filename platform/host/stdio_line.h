// The caller on standard input and output, as BBS packages on Linux start native doors.
#pragma once

#include "platform/line.h"

#include <memory>

namespace pc::host {

std::unique_ptr<Line> open_stdio_line(bool paced = true);

} // namespace pc::host
