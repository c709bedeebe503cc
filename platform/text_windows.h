// Framed text windows on the local screen: windows with titles, pick lists, window output
// with word wrap, and key and line input in a window. Windows stack; each saves the cells it
// covers and gives them back when it closes. Coordinates count from 0 (row 0 is the top
// line); a window's frame lies on its outer rows and columns.
//
// Where the state lives: the cells and the cursor are video memory and the BIOS's; the stack
// of open windows (each with the cells it covers and the cursor inside it) is this module's.
#pragma once

#include <cstddef>

namespace pc {

inline constexpr int kTitleCentre = 2; // wtitle position that centres the title

// Opens a framed window (frame type 0: single lines) and makes it active, its cursor at the
// inside's top left. Returns a handle (from 1), or 0 when the window does not fit the screen.
int wopen(int srow, int scol, int erow, int ecol, int btype, int battr, int wattr);
// Writes `title` into the active window's top frame line: position 0 left, 1 right,
// kTitleCentre centred. A title wider than the frame is cut. 0, or -1 with no window.
int wtitle(const char* title, int tpos, int tattr);
// A pick list of the null-ended `items`: an end column of -1 makes the window as wide as the
// longest item. `open`, when given, runs once the window is up. Up, Down, Home, End, PgUp and
// PgDn move the bar, a typed character moves it to the next item whose first non-blank
// character it is; Enter returns the item's index, Esc returns -1 (as does a list with no
// item, or a keyboard that has gone). The window is closed either way.
int wpickstr(int srow, int scol, int erow, int ecol, int btype, int bordattr, int winattr,
             int barattr, char* const items[], int initelem, void (*open)());
// Output into the active window: "\n" starts a new line, "\r" goes to its start, "\b" one
// column back, a tab to the next multiple of eight; text wraps at the right edge and the
// inside scrolls up at its bottom. wputsw wraps between words.
int wprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int wputs(const char* text);
int wputsw(const char* text);
// Waits for a key; a character from 32 to 126 is echoed. Returns the character code, 0 for
// a key without one (and when the keyboard has gone).
int wgetc();
// Reads a line with echo and backspace until Enter, into `buf` of `size` bytes: a key that
// would not fit is refused with a bell, so the text never runs past the buffer. The array
// form takes the size from the array. Returns 0, or -1 with no window or no keyboard left.
int wgets(char* buf, std::size_t size);
template <std::size_t N> int wgets(char (&buf)[N]) {
    return wgets(buf, N);
}
// Closes the active window and restores what it covered. 0, or -1 with no window open.
int wclose();
// True once the local keyboard has gone for good (its terminal hung up), or when there is
// none: no key will come.
bool keyboard_gone();
// How many windows are open.
int wcount();

} // namespace pc
