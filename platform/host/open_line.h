// The host line that a COM port's wiring item names.
#pragma once

#include "platform/line.h"

#include <memory>
#include <string>

namespace pc::host {

// `item`: a device path (serial device or terminal), "stdio", "fd:N" (an inherited
// descriptor) or "telnet:N" (an inherited socket with a telnet client at its other end).
// Null, with the reason in `error`, when it cannot be opened.
std::unique_ptr<Line> open_line(const std::string& item, std::string& error);

// Reports a line that could not be opened, on the host's standard error.
void report_line_error(const std::string& what);

} // namespace pc::host
