// Draws an 80 x 25 text screen (character and attribute bytes, as in video memory) on an
// ANSI terminal: only the cells that changed since the last frame, with cursor moves and
// colour changes, every glyph as its Unicode character. It never passes bytes through: a
// cell always becomes one printable glyph.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pc::host {

struct TextScreen {
    static constexpr int kRows = 25, kColumns = 80;
    std::array<std::uint8_t, kRows * kColumns * 2> cells{};
    int cursor_row = 0, cursor_column = 0; // from 0
    bool cursor_visible = true;
    bool blink_enabled = true; // attribute bit 7 blinks (else it is a bright background)
    bool monochrome = false;   // attributes as a monochrome adapter shows them
};

class ScreenRenderer {
  public:
    explicit ScreenRenderer(bool utf8 = true) : utf8_(utf8) {}
    // The terminal output that turns the last frame into `screen`; everything when the
    // terminal's contents are unknown (the first frame, or after invalidate()).
    std::string render(const TextScreen& screen);
    void invalidate() { known_ = false; }

  private:
    void attribute(std::string& out, std::uint8_t attr, const TextScreen& screen);
    void glyph(std::string& out, std::uint8_t ch);
    bool utf8_;
    bool known_ = false;
    TextScreen last_;
    int sgr_ = -1; // attribute the terminal draws in now, -1 unknown
    int row_ = -1, column_ = -1;
    bool cursor_shown_ = true;
};

} // namespace pc::host
