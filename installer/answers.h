// The sysop's typed answers: one line from the keyboard into a fixed field, checked where it is
// typed; and the messages that wait in a window of their own until the sysop has read them.
#pragma once

#include <cstddef>

namespace kelinst {

// Reads one line into `field` (room for `size` - 1 characters and the NUL) without its line
// end. A key past the field's width is refused (redirected input loses the rest of its line).
// False, with the field as it was, when the sysop pressed Esc or the input ended; with the
// keyboard gone for good the installer ends.
bool read_answer(char* field, int size);

// Writes `prompt` and reads a whole number into `field` (digits; a leading minus where
// `negative_ok`), asking again with the reason until one is typed. False on Esc.
bool ask_number(const char* prompt, char* field, int size, bool negative_ok = false);

// Whether `text` is a whole number, as ask_number takes it.
bool is_number(const char* text, bool negative_ok = false);

// Reads a line in the active window, starting from the field's current text so that Enter
// keeps it. False, with the field as it was, on Esc.
bool window_answer(char* field, std::size_t size);

// Shows a message in a window of its own and waits for a key, so that it is read before the
// screen moves on.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends the installer with `code`: the screen is cleared and given back first, and the reason
// then goes to standard error, where the sysop still sees it.
[[noreturn]] void end_with_error(int code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// With the sysop's keyboard gone there is no one to answer: the installer ends, leaving every
// file as the last finished step left it.
void end_if_keyboard_gone();

} // namespace kelinst
