/*
 * Joins standard input and output into one line with FdLine's default options.
 */
#include "platform/host/stdio_line.h"

#include "platform/host/fd_line.h"

#include <unistd.h>

namespace pc::host {

std::unique_ptr<Line> open_stdio_line() {
    return std::make_unique<FdLine>(STDIN_FILENO, STDOUT_FILENO, FdLine::Options{});
}

} // namespace pc::host
