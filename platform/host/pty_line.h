// A pseudo-terminal (or any terminal without modem-status lines) named by its device path:
// the caller sits at its other side.
#pragma once

#include "platform/line.h"

#include <memory>
#include <string>

namespace pc::host {

// Opens `path` in raw mode; null (with `error` set) when it cannot be opened.
std::unique_ptr<Line> open_pty_line(const std::string& path, std::string& error);

} // namespace pc::host
