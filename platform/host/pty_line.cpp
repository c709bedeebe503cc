/*
 * Opens the device path and puts its one descriptor in an FdLine for both directions; O_NOCTTY
 * keeps it from becoming the process's controlling terminal.
 */
#include "platform/host/pty_line.h"

#include "platform/host/fd_line.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pc::host {

std::unique_ptr<Line> open_pty_line(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    FdLine::Options o;
    o.owns = true;
    return std::make_unique<FdLine>(fd, fd, o);
}

} // namespace pc::host
