// The DOS console device (CON) behind the standard handles 0, 1 and 2: what the runtime's
// stdin, stdout and stderr streams read from and write to.
#pragma once

#include <cstddef>

namespace pc {

class Machine;

// Cooked input: up to `n` bytes of the next line (line end included, as "\n"); 0 at the end
// of input.
int console_read(char* buf, int n);
// Standard output and standard error, CP437 bytes; "\n" ends a line.
void console_write(const char* buf, std::size_t n);
void console_write_error(const char* buf, std::size_t n);

// The local console of `m` has started, or gained or lost its terminal: the console chooses
// between the local screen and standard input and output again.
void local_screen_changed(Machine& m);

} // namespace pc
