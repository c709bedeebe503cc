// The local screen's video memory cell by cell (a character and its attribute), as the door
// kit's tests read what it shows.
#pragma once

#include "kit/door/ui/video.h"
#include "platform/dos.h"

#include <cstdint>
#include <string>

namespace kel::test {

// The cell at row and column, from 1: its character byte, then its attribute.
inline std::uint8_t* screen_cell(int row, int column) {
    return static_cast<std::uint8_t*>(
        pc::MK_FP(UIDisplaySeg, std::uint16_t((row - 1) * 160 + (column - 1) * 2)));
}

// The characters of a row from column `left` to column `right`.
inline std::string screen_row(int row, int left = 1, int right = 80) {
    std::string s;
    for (int c = left; c <= right; ++c)
        s += char(screen_cell(row, c)[0]);
    return s;
}

inline int screen_attribute(int row, int column) {
    return screen_cell(row, column)[1];
}

} // namespace kel::test
