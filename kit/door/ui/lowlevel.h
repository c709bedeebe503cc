// Local screen: the cursor, teletype output in the text area (rows 1 to 23), boxes and saved
// windows.
#pragma once

#include <cstddef>
#include <cstdint>

extern std::int16_t UICursorStart, UICursorEnd; // captured shape; -1, -1 until captured

// A window opened over the screen, with what it covers and the cursor before it.
struct UIWINDOW {
    std::int16_t Top, Left, Bottom, Right;
    std::int16_t Attribute; // 0: the window was not painted
    std::int16_t Style;
    std::uint8_t* Buffer;
    std::int16_t CursorRow, CursorColumn;
    std::int16_t CursorOn;
};

void UICursorOff();
void UICursorOn();
void UICursorSet(std::int16_t start, std::int16_t end);
void UICursorMove(std::int16_t row, std::int16_t column);
int UICursorRow();
int UICursorColumn();
int UIIsCursorOn();
void UICenter(std::int16_t row, std::int16_t column, const char* text);
int UIPutc(int ch);

// The cursor of page 0 as the BIOS holds it (from 0), for output that works it out once: one
// BIOS call reads it before a text, one puts it back after, and the text between moves it
// here, exactly as UIPutc would move the BIOS's. While it is held, a scroll of the text area
// only turns the area's rows (row r lies at row (r - 1 + turned) % 23 + 1; not on a plain
// colour adapter, whose copies blank the display); UISettle puts them in place, and must
// come before the screen is touched in any other way.
struct UICURSOR {
    std::uint8_t row, column;
    std::uint8_t turned = 0;
    // Held across a whole text, whose line feeds at the bottom may turn the rows (settled
    // once at the end); a cursor for one character scrolls them at once.
    bool held = false;
    // Row and column from 1, kept as UICursorMove leaves them in the BIOS: the low byte of
    // row - 1 and of column - 1, so a cursor a program put off the screen goes on as it would
    // there.
    void place(int to_row, int to_column) {
        row = std::uint8_t(to_row - 1);
        column = std::uint8_t(to_column - 1);
    }
};
UICURSOR UICursorGet();
void UICursorPut(UICURSOR at);
void UISettle(UICURSOR& at);
// UIPutc at a held cursor.
void UIPutcAt(UICURSOR& at, int ch);
// UIPutcAt for each of n characters, none of them a backspace, line feed or carriage return:
// the cells of a row are written at once.
void UIPutsAt(UICURSOR& at, const char* s, std::size_t n);
// UIFill of part of one row while the cursor is held.
void UIFillAt(UICURSOR& at, std::int16_t row, std::int16_t left, std::int16_t right,
              std::int16_t ch, std::int16_t attr);
void UIDrawBox(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
               std::int16_t single, std::int16_t attr);
int UIIsColor();
void UIWinDraw(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
               std::int16_t attr, std::int16_t style);
// The style is read only when the attribute is not 0.
UIWINDOW* UIWinOpen(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
                    std::int16_t attr, std::int16_t style = 0);
UIWINDOW* UIWinClose(UIWINDOW* window);
