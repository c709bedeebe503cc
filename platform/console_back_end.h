// One end of the DOS console: the screen its text goes to and the keyboard its keys come
// from. There are two: the text video memory with the BIOS keyboard (ScreenConsole, in
// platform/console_screen.cpp), and standard output and input, a terminal or redirected files
// (host::StdioConsole, in platform/host/stdio_console.cpp). The console (platform/console.cpp)
// chooses between them in one place, when the local screen comes up or its terminal goes.
//
// Where the state lives: conio's text window and text attribute are the runtime's, kept by
// the console and handed to the end with each call. Each end keeps its own cursor: the
// screen's is the BIOS cursor in the BIOS data area, the terminal's is followed through the
// text written to it.
#pragma once

#include <cstddef>
#include <utility>

namespace pc {

// The console's screen, whichever end shows it.
inline constexpr int kConsoleColumns = 80, kConsoleRows = 25;

// A text window, in screen columns and rows counted from 1.
struct TextWindow {
    int left = 1, top = 1, right = kConsoleColumns, bottom = kConsoleRows;
    bool whole_screen() const {
        return left == 1 && top == 1 && right == kConsoleColumns && bottom == kConsoleRows;
    }
};

class ConsoleBackEnd {
  public:
    virtual ~ConsoleBackEnd() = default;

    // Output of the CON device (standard output): a teletype, where "\n" ends a line and a
    // tab moves to the next multiple of eight.
    virtual void write(const char* buf, std::size_t n) = 0;
    // Conio's text: a run in `attr` at the cursor, kept inside `w`, which wraps at its right
    // edge and scrolls up at its bottom.
    virtual void put_text(const TextWindow& w, int attr, const char* buf, std::size_t n) = 0;
    // The echo of Enter in conio's text: the start of the next line.
    virtual void new_line(const TextWindow& w, int attr) = 0;
    // Blanks `w` in `attr` and puts the cursor at its top left.
    virtual void clear(const TextWindow& w, int attr) = 0;
    // Blanks from the cursor to the right edge of `w`.
    virtual void clear_to_line_end(const TextWindow& w, int attr) = 0;
    virtual void move_cursor(int column, int row) = 0;
    // The cursor as a screen column and row; the screen's is brought inside `w` (a text
    // window's writes never land outside it).
    virtual std::pair<int, int> cursor(const TextWindow& w) const = 0;
    virtual void set_attribute(int attr) = 0;
    // The video mode was set: the cursor is at the top left.
    virtual void mode_set() = 0;

    // Input is typed at a keyboard (a key without a character comes as 0 and its scan code),
    // not bytes of a file.
    virtual bool reads_keys() const = 0;
    // The next input byte, waiting for it; -1 at the end of input (for good).
    virtual int next_byte() = 0;
    // Whether next_byte() has a byte without waiting.
    virtual bool input_waiting() = 0;
};

} // namespace pc
