#include "platform/host/open_line.h"

#include "platform/host/fd_line.h"
#include "platform/host/serial_line.h"
#include "platform/host/stdio_line.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pc::host {
namespace {

bool parse_fd(const std::string& s, int& fd) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), fd);
    return ec == std::errc() && p == s.data() + s.size() && fd >= 0;
}

} // namespace

std::unique_ptr<Line> open_line(const std::string& item, std::string& error) {
    if (item.empty()) {
        error = "no line";
        return nullptr;
    }
    if (item == "stdio") return open_stdio_line();
    for (const char* prefix : {"fd:", "telnet:"}) {
        std::size_t len = std::strlen(prefix);
        if (item.compare(0, len, prefix) != 0) continue;
        int fd = -1;
        if (!parse_fd(item.substr(len), fd)) {
            error = "expected a descriptor number";
            return nullptr;
        }
        auto line = open_fd_line(fd, prefix[0] == 't');
        if (!line) error = "descriptor not open";
        return line;
    }
    // A device path: a serial device has modem-control lines, a pseudo-terminal has not.
    int fd = ::open(item.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    // Kept open from here on: closing a serial device could drop DTR under the caller.
    if (has_modem_lines(fd)) return std::make_unique<SerialLine>(fd);
    FdLine::Options o;
    o.owns = true;
    return std::make_unique<FdLine>(fd, fd, o);
}

void report_line_error(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
}

} // namespace pc::host
