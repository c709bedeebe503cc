/*
 * Turns the difference between two frames into one string of terminal sequences. set_size()
 * settles which part of the screen is shown, and render() compares that part with last_, adding a
 * move or a colour only where row_, column_ and sgr_ say the terminal is not there already. These
 * fields stand for the terminal's real state, so each returned string must reach it whole and in
 * order, or invalidate() must follow.
 */
#include "platform/host/screen_renderer.h"

#include "platform/host/ansi.h"
#include "platform/host/host_console.h"

#include <algorithm>

namespace pc::host {
namespace {

// Rows and columns count from 0 here and from 1 in the terminal's sequences.
void move(std::string& out, int row, int column) {
    ansi::cursor_to(out, row + 1, column + 1);
}

} // namespace

void ScreenRenderer::set_size(int rows, int columns) {
    if (rows <= 0 || columns <= 0) {
        rows = TextScreen::kRows;
        columns = TextScreen::kColumns;
    }
    // An unchanged size keeps the last frame, so repeating the call costs no redraw.
    if (rows == rows_ && columns == columns_) return;
    rows_ = rows;
    columns_ = columns;
    // With 24 rows by 80 columns, 23 screen rows are shown and the notice takes row 23, counted
    // from 0.
    bool small = rows < TextScreen::kRows || columns < TextScreen::kColumns;
    // A small terminal keeps its last row for the notice.
    shown_rows_ = small ? std::min(rows, TextScreen::kRows) - 1 : TextScreen::kRows;
    shown_columns_ = std::min(columns, TextScreen::kColumns);
    invalidate();
}

void ScreenRenderer::glyph(std::string& out, std::uint8_t ch) {
    if (utf8_) {
        char bytes[4];
        out.append(bytes, encode_utf8(cp437_to_unicode(ch), bytes));
    } else
        out += ascii_stand_in(ch);
}

void ScreenRenderer::notice(std::string& out) {
    std::string text = "Local screen needs " + std::to_string(TextScreen::kColumns) + "x" +
                       std::to_string(TextScreen::kRows) + " (terminal " +
                       std::to_string(columns_) + "x" + std::to_string(rows_) + ")";
    text.resize(std::size_t(shown_columns_), ' ');
    move(out, shown_rows_, 0);
    out += ansi::kReverse + text;
    // The notice bypasses the tracking, so the next cell drawn must send its own colour and
    // position.
    sgr_ = -1;
    row_ = column_ = -1;
}

std::string ScreenRenderer::render(const TextScreen& screen) {
    std::string out;
    // Blink and monochrome change what the same attribute byte looks like, so comparing cells
    // would miss the difference.
    bool full = !known_ || screen.blink_enabled != last_.blink_enabled ||
                screen.monochrome != last_.monochrome;
    // The common case at every service point: nothing moved.
    if (!full && screen.cells == last_.cells && screen.cursor_row == last_.cursor_row &&
        screen.cursor_column == last_.cursor_column &&
        screen.cursor_visible == last_.cursor_visible)
        return out;
    if (full) {
        out += ansi::kPlainColours;
        out += ansi::kClearScreen;
        sgr_ = -1;
        row_ = column_ = -1;
    }
    ansi::ColourStyle style{screen.blink_enabled, false, screen.monochrome};
    bool any_cell = false;
    for (int r = 0; r < shown_rows_; ++r) {
        for (int c = 0; c < shown_columns_; ++c) {
            // Each cell is a character byte and an attribute byte, and the stride is the full
            // screen width even when fewer columns are shown: row 2, column 5 is at (2 * 80 + 5) *
            // 2 = 330.
            int i = (r * TextScreen::kColumns + c) * 2;
            std::uint8_t ch = screen.cells[i], attr = screen.cells[i + 1];
            // A skipped cell leaves the tracked cursor behind: changes in columns 10 and 11 share
            // one move, those in 10 and 12 need two.
            if (!full && ch == last_.cells[i] && attr == last_.cells[i + 1]) continue;
            if (!any_cell && cursor_shown_)
                out += ansi::kHideCursor; // no cursor flicker while drawing
            any_cell = true;
            // The terminal's cursor stays one cell ahead after a glyph, except after its last
            // column, where terminals differ: always move there.
            if (row_ != r || column_ != c) move(out, r, c);
            if (sgr_ != attr) {
                out += ansi::colour_sequence(attr, style);
                sgr_ = attr;
            }
            glyph(out, ch);
            row_ = r;
            column_ = c + 1;
            if (column_ >= shown_columns_ || column_ >= columns_) row_ = column_ = -1;
        }
    }
    if (full && shown_rows_ < TextScreen::kRows) notice(out);
    // A cursor outside what the terminal shows (below the screen, or cut off) is not shown.
    bool visible = screen.cursor_visible && screen.cursor_row >= 0 &&
                   screen.cursor_row < shown_rows_ && screen.cursor_column >= 0 &&
                   screen.cursor_column < shown_columns_;
    if (visible && (row_ != screen.cursor_row || column_ != screen.cursor_column)) {
        move(out, screen.cursor_row, screen.cursor_column);
        row_ = screen.cursor_row;
        column_ = screen.cursor_column;
    }
    // cursor_shown_ still holds the state from before drawing, so a cursor hidden for the drawing
    // is shown again even if its visibility did not change.
    bool hidden_now = any_cell && cursor_shown_;
    if (full || hidden_now || visible != cursor_shown_) {
        out += visible ? ansi::kShowCursor : ansi::kHideCursor;
        cursor_shown_ = visible;
    }
    last_ = screen;
    known_ = true;
    return out;
}

} // namespace pc::host
