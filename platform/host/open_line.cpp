#include "platform/host/open_line.h"

#include "platform/host/fd_line.h"
#include "platform/host/serial_line.h"
#include "platform/host/stdio_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pc::host {

std::unique_ptr<Line> open_line(const ComWiring& item, std::string& error) {
    using Kind = ComWiring::Kind;
    if (!item.error.empty()) {
        error = item.error;
        return nullptr;
    }
    switch (item.kind) {
    case Kind::none:
        error = "no line";
        return nullptr;
    case Kind::stdio:
        return open_stdio_line();
    case Kind::fd:
    case Kind::telnet: {
        auto line = open_fd_line(item.fd, item.kind == Kind::telnet);
        if (!line) error = "descriptor not open";
        return line;
    }
    case Kind::device:
        break;
    }
    // A device path: a serial device has modem-control lines, a pseudo-terminal has not.
    int fd = ::open(item.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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
