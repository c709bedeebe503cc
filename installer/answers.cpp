/*
 * Collects the sysop's answers key by key, from the plain console or the active window, and shows
 * messages and fatal errors. Both line readers build the text in a local string and copy it into
 * the caller's field only on Enter, so leaving early keeps the old value. ask_number puts
 * read_answer and is_number in a loop. Where a read reports no key, end_if_keyboard_gone decides
 * whether the program stops there.
 */
#include "installer/answers.h"

#include "platform/console.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/text_windows.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kelinst {
namespace {

constexpr int kEnter = '\r', kEsc = 0x1B, kBackspace = '\b', kDelete = 0x7F;

[[noreturn]] void end_now() {
    pc::fcloseall();
    std::exit(0);
}

} // namespace

void end_if_keyboard_gone() {
    if (pc::keyboard_gone()) end_now();
}

// `size` counts the NUL, so a field of 4 takes three characters; the fourth is dropped without an
// echo. Enter and backspace are tested before the width, so a full line can still be ended or
// corrected.
bool read_answer(char* field, int size) {
    if (size <= 0) return false;
    std::string typed;
    for (;;) {
        int c = pc::getch();
        if (c < 0) { // the end of input: nothing more will be typed
            end_if_keyboard_gone();
            return false;
        }
        if (c == kEnter || c == '\n') break;
        if (c == kEsc) return false;
        if (c == 0) { // a key without a character: its scan code follows
            // Unread, the scan code would pass for a typed character: the up arrow's is 72, an
            // 'H'.
            pc::getch();
            continue;
        }
        if (c == kBackspace || c == kDelete) {
            if (!typed.empty()) {
                typed.pop_back();
                pc::cputs("\b \b");
            }
            continue;
        }
        if (c < 0x20 && c != '\t') continue; // other control keys are not part of a line
        if (int(typed.size()) + 1 >= size) continue;
        typed += char(c);
        pc::putch(c);
    }
    pc::cputs("\r\n");
    std::memcpy(field, typed.c_str(), typed.size() + 1);
    return true;
}

// An empty text and a lone "-" both fail. Only the form is tested, not the range.
bool is_number(const char* text, bool negative_ok) {
    if (negative_ok && *text == '-') ++text;
    if (!*text) return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

bool ask_number(const char* prompt, char* field, int size, bool negative_ok) {
    for (;;) {
        pc::cputs(prompt);
        char typed[16];
        // The smaller of the two sizes bounds the line, so the copy below fits both buffers. A
        // minus uses up one of the n - 1 places.
        int n = size < int(sizeof typed) ? size : int(sizeof typed);
        if (!read_answer(typed, n)) return false;
        if (is_number(typed, negative_ok)) {
            std::memcpy(field, typed, std::strlen(typed) + 1);
            return true;
        }
        pc::cprintf("     Please type a number of at most %d digits.\r\n", n - 1);
    }
}

bool window_answer(char* field, std::size_t size) {
    if (size == 0) return false;
    // The limit of size - 1 keeps room for the NUL, even if the field has none.
    std::string typed(field, ::strnlen(field, size - 1));
    pc::wputs(typed.c_str());
    for (;;) {
        int c = pc::wgetc();
        if (c == kEnter) break;
        if (c == kEsc) return false;
        if (c == 0) {
            end_if_keyboard_gone();
            continue;
        }
        // These keys are taken as already shown by wgetc: a refused one must be wiped, and other
        // accepted ones are written here.
        bool echoed = c >= 32 && c <= 126;
        if (c == kBackspace || c == kDelete) {
            if (!typed.empty()) {
                typed.pop_back();
                pc::wputs("\b \b");
            }
        } else if (c < 0x20) {
            // other control keys are not part of a line
        } else if (typed.size() + 1 >= size) {
            if (echoed) pc::wputs("\b \b"); // no room: the key is taken back
        } else {
            typed += char(c);
            if (!echoed) {
                char echo[2] = {char(c), 0};
                pc::wputs(echo);
            }
        }
    }
    std::memcpy(field, typed.c_str(), typed.size() + 1);
    return true;
}

void end_with_error(int code, const char* format, ...) {
    char text[400];
    std::va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // clrscr clears the active window, so that is first widened to the full screen.
    pc::window(1, 1, 80, 25);
    pc::textattr(7);
    pc::clrscr();
    pc::fcloseall();
    pc::shutdown(); // the terminal is the sysop's again
    pc::fputs("Kelinst: ", pc::std_err());
    pc::fputs(text, pc::std_err());
    pc::fputs("\n", pc::std_err());
    pc::fflush(pc::std_err());
    std::exit(code);
}

void report(const char* format, ...) {
    char text[400];
    std::va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    bool opened = pc::wopen(16, 6, 22, 73, 0, 0x4f, 0x4f) != 0;
    if (opened) {
        pc::wputsw(text);
        pc::wputs("\n\n Press a key to go on.");
    } else {
        pc::cprintf("\r\n %s\r\n", text);
    }
    if (pc::wgetc() == 0) end_if_keyboard_gone();
    // Without a window of its own, closing here could take away someone else's.
    if (opened) pc::wclose();
}

} // namespace kelinst
