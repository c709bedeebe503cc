// The host line that a COM port's wiring item names.
#pragma once

#include "platform/line.h"
#include "platform/wiring.h"

#include <memory>
#include <string>

namespace pc::host {

// Null, with the reason in `error`, when the line cannot be opened.
std::unique_ptr<Line> open_line(const ComWiring& item, std::string& error);

// Reports a line that could not be opened, on the host's standard error.
void report_line_error(const std::string& what);

} // namespace pc::host
