#include "platform/host/stdio_line.h"

#include "platform/host/fd_line.h"

#include <unistd.h>

namespace pc::host {

std::unique_ptr<Line> open_stdio_line(bool paced) {
    FdLine::Options o;
    o.paced = paced;
    o.fold_enter = true; // a relay's telnet client sends Enter as CR LF or CR NUL
    return std::make_unique<FdLine>(STDIN_FILENO, STDOUT_FILENO, o);
}

} // namespace pc::host
