// Local screen: video set-up, cell and rectangle operations on text video memory, and the
// local keyboard. Rows and columns count from 1; a rectangle is top, left, bottom, right,
// inclusive. Cells are two bytes, character then attribute, 160 bytes to a row.
#pragma once

#include <cstdint>

extern std::int16_t UIDirect;       // 0: plain colour adapter, writes wait for the retrace
extern std::uint16_t UIDisplaySeg;  // B800h, or B000h on a monochrome adapter
extern std::uint16_t UIDisplayOff;  // offset of the visible page
extern std::int16_t UIFore, UIBack; // colours of UIPutc

void UIInitialize();
void UIFill(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
            std::int16_t ch, std::int16_t attr);
void UIFillOne(std::int16_t row, std::int16_t column, std::int16_t ch, std::int16_t attr);
void UISave(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
            void* buffer);
void UIRestore(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
               const void* buffer);
void UIMove(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
            std::int16_t row, std::int16_t column);
void UIOutStr(std::int16_t row, std::int16_t column, const char* text);
// n cells from the given one get the text's characters (any byte, NUL included) in the
// attribute, each as UIFillOne stores it; no wrapping and no cursor movement.
void UIPutCells(std::int16_t row, std::int16_t column, const char* text, int n, std::int16_t attr);
int UIKeyPressed();
int UIGetKey(); // the character, or 256 + scan code for a key without one
