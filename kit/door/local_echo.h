// The local echo of everything sent to the caller: a small ANSI interpreter that gives colour
// and cursor sequences the same effect on the local screen, inside the text area (rows 1 to
// 23), never on the status line. A sequence may be split across calls.
#pragma once

#include <cstddef>
#include <cstdint>

extern std::int16_t crow, ccol; // cursor saved by ESC [ s; both start at 1

void TDLocalPutch(int ch);
void TDLocalPuts(const char* s);
// TDLocalPutch for each of n bytes (NUL included), at the cost of one cursor read and one
// cursor move for the whole text.
void TDLocalWrite(const char* s, std::size_t n);
