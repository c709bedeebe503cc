#include "platform/host/open_line.h"

#include "platform/host/fd_line.h"
#include "platform/host/serial_line.h"
#include "platform/host/stdio_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc::host {
namespace {

constexpr const char* kCannotCarry = "not a terminal, socket or pipe: no caller can be behind it";

// A caller reaches the door through a terminal (a serial device, a pseudo-terminal), a socket
// or a pipe. Anything else (/dev/null, a plain file, a disk) would be a line that is dead
// from the first read or one that never answers.
bool can_carry_a_caller(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode)) return true;
    return S_ISCHR(st.st_mode) && ::isatty(fd);
}

} // namespace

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
        if (!can_carry_a_caller(STDIN_FILENO) || !can_carry_a_caller(STDOUT_FILENO)) {
            error = std::string("standard input or output is ") + kCannotCarry;
            return nullptr;
        }
        return open_stdio_line(item.paced);
    case Kind::fd:
    case Kind::telnet: {
        if (::fcntl(item.fd, F_GETFD) >= 0 && !can_carry_a_caller(item.fd)) {
            error = kCannotCarry;
            return nullptr;
        }
        auto line = open_fd_line(item.fd, item.kind == Kind::telnet, item.paced);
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
    if (!can_carry_a_caller(fd)) {
        ::close(fd);
        error = kCannotCarry;
        return nullptr;
    }
    // Kept open from here on: closing a serial device could drop DTR under the caller.
    if (has_modem_lines(fd)) return std::make_unique<SerialLine>(fd);
    FdLine::Options o;
    o.owns = true;
    o.paced = item.paced;
    return std::make_unique<FdLine>(fd, fd, o);
}

void report_line_error(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
}

} // namespace pc::host
