#include "platform/host/screen_renderer.h"

#include "platform/host/host_console.h"

namespace pc::host {
namespace {

// PC colour number to the ANSI colour digit.
constexpr char kAnsi[] = "04261537";

void move(std::string& out, int row, int column) {
    out += "\x1b[" + std::to_string(row + 1) + ';' + std::to_string(column + 1) + 'H';
}

// An ASCII stand-in for terminals without UTF-8.
char ascii_glyph(std::uint8_t ch) {
    if (ch >= 0x20 && ch < 0x7F) return char(ch);
    char32_t u = cp437_to_unicode(ch);
    if (u >= 0x2500 && u <= 0x256C) {
        if (u == 0x2500 || u == 0x2550) return '-';
        if (u == 0x2502 || u == 0x2551) return '|';
        return '+';
    }
    if (u >= 0x2580 && u <= 0x2593) return '#';
    if (ch == 0 || ch == 0xFF) return ' ';
    return '?';
}

} // namespace

void ScreenRenderer::attribute(std::string& out, std::uint8_t attr, const TextScreen& screen) {
    if (sgr_ == attr) return;
    sgr_ = attr;
    out += "\x1b[0";
    if (screen.monochrome) {
        // Monochrome adapters: underline for foreground 1, reverse for 70h, off for 00h/08h/80h.
        int fg = attr & 7, bg = (attr >> 4) & 7;
        if (attr & 8) out += ";1";
        if ((attr & 0x80) && screen.blink_enabled) out += ";5";
        if (bg == 7 && fg == 0)
            out += ";7";
        else if (fg == 0 && bg == 0)
            out += ";8";
        else if (fg == 1)
            out += ";4";
        out += 'm';
        return;
    }
    int fg = attr & 15, bg = (attr >> 4) & 15;
    if (screen.blink_enabled && (bg & 8)) {
        out += ";5";
        bg &= 7;
    }
    if (fg & 8)
        out += std::string(";9") + kAnsi[fg & 7];
    else
        out += std::string(";3") + kAnsi[fg];
    if (bg & 8)
        out += std::string(";10") + kAnsi[bg & 7];
    else
        out += std::string(";4") + kAnsi[bg];
    out += 'm';
}

void ScreenRenderer::glyph(std::string& out, std::uint8_t ch) {
    if (utf8_) {
        char bytes[4];
        out.append(bytes, encode_utf8(cp437_to_unicode(ch), bytes));
    } else
        out += ascii_glyph(ch);
}

std::string ScreenRenderer::render(const TextScreen& screen) {
    std::string out;
    bool full = !known_ || screen.blink_enabled != last_.blink_enabled ||
                screen.monochrome != last_.monochrome;
    // The common case at every service point: nothing moved.
    if (!full && screen.cells == last_.cells && screen.cursor_row == last_.cursor_row &&
        screen.cursor_column == last_.cursor_column &&
        screen.cursor_visible == last_.cursor_visible)
        return out;
    if (full) {
        out += "\x1b[0m\x1b[2J";
        sgr_ = -1;
        row_ = column_ = -1;
    }
    bool any_cell = false;
    for (int r = 0; r < TextScreen::kRows; ++r) {
        for (int c = 0; c < TextScreen::kColumns; ++c) {
            int i = (r * TextScreen::kColumns + c) * 2;
            std::uint8_t ch = screen.cells[i], attr = screen.cells[i + 1];
            if (!full && ch == last_.cells[i] && attr == last_.cells[i + 1]) continue;
            if (!any_cell && cursor_shown_) out += "\x1b[?25l"; // no cursor flicker while drawing
            any_cell = true;
            // The terminal's cursor stays one cell ahead after a glyph, except after the last
            // column, where terminals differ: always move there.
            if (row_ != r || column_ != c) move(out, r, c);
            attribute(out, attr, screen);
            glyph(out, ch);
            row_ = r;
            column_ = c + 1;
            if (column_ >= TextScreen::kColumns) row_ = column_ = -1;
        }
    }
    if (any_cell || full || screen.cursor_row != last_.cursor_row ||
        screen.cursor_column != last_.cursor_column) {
        if (row_ != screen.cursor_row || column_ != screen.cursor_column)
            move(out, screen.cursor_row, screen.cursor_column);
        row_ = screen.cursor_row;
        column_ = screen.cursor_column;
    }
    bool hidden_now = any_cell && cursor_shown_;
    if (full || hidden_now || screen.cursor_visible != cursor_shown_) {
        out += screen.cursor_visible ? "\x1b[?25h" : "\x1b[?25l";
        cursor_shown_ = screen.cursor_visible;
    }
    last_ = screen;
    known_ = true;
    return out;
}

} // namespace pc::host
