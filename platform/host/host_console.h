// The host side of the DOS console: the process's standard input, output and error, the
// terminal behind them, and the code page 437 character set against Unicode.
//
// Where the state lives: key mode and the settings to give back are plain globals in
// host_console.cpp, which its signal handlers read. Control sequences are host/ansi.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc::host {

bool stdin_is_terminal();
bool stdout_is_terminal();
bool stderr_is_terminal();
// Descriptors `a` and `b` are the very same file (socket, terminal, pipe).
bool same_file(int a, int b);
// The host locale (LC_ALL, else LC_CTYPE, else LANG) uses UTF-8.
bool locale_is_utf8();

// Writes all `n` bytes to standard output or standard error; false when the host refuses.
bool write_stdout(const char* buf, std::size_t n);
bool write_stderr(const char* buf, std::size_t n);
// Reads up to `n` bytes of standard input, waiting for at least one; 0 at the end of input,
// -1 on an error.
long read_stdin(char* buf, std::size_t n);
// Whether standard input has bytes (or its end) ready within `timeout_ms`.
bool stdin_ready(int timeout_ms = 0);

// Key mode on the terminal of standard input: no line editing, no echo, Enter arrives as CR,
// Ctrl-C still interrupts. The terminal's own settings come back when leaving the mode, at
// exit, on a fatal signal or hang-up, and while the process is stopped (Ctrl-Z).
bool enter_key_mode();
void leave_key_mode();

// Job control for a device the process has taken over: `leave` runs when the process is
// stopped (SIGTSTP), before it stops, and `take` when it goes on (after a stop of any kind).
// Both run in a signal handler: async-signal-safe calls only. One pair at a time.
void on_stop_and_continue(void (*leave)(), void (*take)());

// Code page 437 against Unicode. Every byte has a glyph, the 32 control positions and 7Fh
// included (byte 0 shows as a blank).
char32_t cp437_to_unicode(unsigned char c);
// The code page 437 byte of a Unicode character, or -1 when it has none.
int unicode_to_cp437(char32_t u);
// The ASCII character that stands in for a code page 437 byte on a terminal without UTF-8.
char ascii_stand_in(unsigned char c);
// Code page 437 text as a terminal in line mode must get it: line ends, tabs, backspaces and
// bells act, every other byte (ESC and the other control bytes included) is one printable
// glyph, its Unicode character with `utf8` or else its ASCII stand-in.
std::string terminal_text(const char* buf, std::size_t n, bool utf8);
// UTF-8 bytes of `u` into `out`; returns their count (1 to 4).
std::size_t encode_utf8(char32_t u, char out[4]);

} // namespace pc::host
