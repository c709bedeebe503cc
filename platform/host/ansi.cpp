#include "platform/host/ansi.h"

namespace pc::host::ansi {

void cursor_to(std::string& out, int row, int column) {
    out += "\x1b[";
    out += std::to_string(row);
    out += ';';
    out += std::to_string(column);
    out += 'H';
}

std::string colour_sequence(std::uint8_t attr, ColourStyle style) {
    static constexpr char kAnsi[] = "04261537"; // PC colour (blue first) to ANSI (red first)
    std::string out = "\x1b[0";
    int fg = attr & 15, bg = (attr >> 4) & 15;
    bool blink = style.blink_enabled && (bg & 8);
    if (style.monochrome) {
        // Underline for foreground 1, reverse for 70h, nothing shown for 00h, 08h and 80h.
        fg &= 7;
        bg &= 7;
        if (attr & 8) out += ";1";
        if (blink) out += ";5";
        if (bg == 7 && fg == 0)
            out += ";7";
        else if (fg == 0 && bg == 0)
            out += ";8";
        else if (fg == 1)
            out += ";4";
        return out + 'm';
    }
    if (blink || style.bright_as_bold) bg &= 7;
    if (style.bright_as_bold && (fg & 8)) {
        out += ";1";
        fg &= 7;
    }
    if (blink) out += ";5";
    out += fg & 8 ? ";9" : ";3";
    out += kAnsi[fg & 7];
    out += bg & 8 ? ";10" : ";4";
    out += kAnsi[bg & 7];
    return out + 'm';
}

} // namespace pc::host::ansi
