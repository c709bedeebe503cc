// The ANSI terminal's control sequences: the one place that spells them. The local screen's
// renderer, the terminal it draws on and the plain console on standard output all take their
// cursor moves, clears and colours from here.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pc::host::ansi {

inline constexpr char kClearScreen[] = "\x1b[2J";
inline constexpr char kClearToLineEnd[] = "\x1b[K";
inline constexpr char kHome[] = "\x1b[H";
inline constexpr char kPlainColours[] = "\x1b[0m";
inline constexpr char kHideCursor[] = "\x1b[?25l";
inline constexpr char kShowCursor[] = "\x1b[?25h";
inline constexpr char kNoWrap[] = "\x1b[?7l";
inline constexpr char kWrap[] = "\x1b[?7h";
inline constexpr char kOwnScreen[] = "\x1b[?1049h";
inline constexpr char kShellScreen[] = "\x1b[?1049l";
// The notice on a terminal too small for the screen: plain reverse video.
inline constexpr char kReverse[] = "\x1b[0;7m";

// Sequences joined at compile time, for output that signal handlers write (no allocation).
template <std::size_t... N>
constexpr std::array<char, (N + ...) - sizeof...(N)> join(const char (&... parts)[N]) {
    std::array<char, (N + ...) - sizeof...(N)> out{};
    std::size_t at = 0;
    ((std::copy(parts, parts + N - 1, out.begin() + at), at += N - 1), ...);
    return out;
}

// Moves the cursor to `row` and `column`, counted from 1 as terminals count them.
void cursor_to(std::string& out, int row, int column);

// The SGR sequence that draws in PC text attribute `attr` (background high, foreground
// low).
struct ColourStyle {
    bool blink_enabled = true;   // bit 7 blinks; else it makes the background bright
    bool bright_as_bold = false; // a bright foreground as bold (the plain console's way)
    bool monochrome = false;     // as a monochrome adapter shows attributes
};
std::string colour_sequence(std::uint8_t attr, ColourStyle style);

} // namespace pc::host::ansi
