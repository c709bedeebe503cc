// Draws the 80 x 25 text screen on an ANSI terminal: only the cells that changed since the
// last frame, with cursor moves and colour changes, every glyph as its Unicode character. It
// never passes bytes through: a cell always becomes one printable glyph.
//
// A terminal smaller than the screen shows the screen's top-left part that fits, each cell in
// its place, and its last row tells the sysop the size the local screen needs.
//
// Where the state lives: the last frame it drew, the terminal's size, attribute and cursor
// are what the terminal shows, so they are the renderer's; the screen itself is only ever
// read from the frame it is given. Its sequences come from host/ansi.h.
#pragma once

#include "platform/local_screen.h"

#include <cstdint>
#include <string>

namespace pc::host {

class ScreenRenderer {
  public:
    explicit ScreenRenderer(bool utf8 = true) : utf8_(utf8) {}
    // The terminal output that turns the last frame into `screen`; everything when the
    // terminal's contents are unknown (the first frame, or after invalidate()).
    std::string render(const TextScreen& screen);
    void invalidate() { known_ = false; }
    // The terminal's size in rows and columns; 0 when unknown (taken as 80 x 25).
    void set_size(int rows, int columns);

  private:
    void glyph(std::string& out, std::uint8_t ch);
    void notice(std::string& out);
    bool utf8_;
    int rows_ = TextScreen::kRows, columns_ = TextScreen::kColumns;             // of the terminal
    int shown_rows_ = TextScreen::kRows, shown_columns_ = TextScreen::kColumns; // of the screen
    bool known_ = false;
    TextScreen last_;
    int sgr_ = -1; // attribute the terminal draws in now, -1 unknown
    int row_ = -1, column_ = -1;
    bool cursor_shown_ = true;
};

} // namespace pc::host
