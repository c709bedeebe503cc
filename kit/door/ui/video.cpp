// VIDEO group: video set-up, cells and rectangles straight in video memory, the keyboard.
#include "kit/door/ui/video.h"

#include "platform/dos.h"

#include <cstring>

std::int16_t UIDirect = 1;
std::uint16_t UIDisplaySeg = 0xB800;
std::uint16_t UIDisplayOff = 0;
std::int16_t UIFore = 7;
std::int16_t UIBack = 0;

namespace {

constexpr int kRowBytes = 160;
constexpr int kStatusPort = 0x3DA, kModePort = 0x3D8;
constexpr std::uint8_t kVerticalRetrace = 8, kRetrace = 1;
constexpr std::uint8_t kVideoOff = 0x25; // 80-column text, video signal off

std::uint8_t* cell(int row, int column) {
    auto off = std::uint16_t((row - 1) * kRowBytes + (column - 1) * 2 + UIDisplayOff);
    return static_cast<std::uint8_t*>(pc::MK_FP(UIDisplaySeg, off));
}

// A plain colour adapter snows when memory is written while it reads: rectangle copies
// switch the picture off for their duration, starting in a vertical retrace.
void blank_display() {
    if (UIDirect) return;
    while (!(pc::inportb(kStatusPort) & kVerticalRetrace)) {
    }
    pc::outportb(kModePort, kVideoOff);
}

void unblank_display() {
    if (UIDirect) return;
    pc::outportb(kModePort, std::uint8_t(pc::peekb(0x40, 0x65)));
}

// Single cells are stored at the start of a horizontal retrace, with interrupts off so the
// moment is not missed; the caller stores, then enables.
void await_horizontal_retrace() {
    pc::disable();
    while (pc::inportb(kStatusPort) & kRetrace) {
    }
    while (!(pc::inportb(kStatusPort) & kRetrace)) {
    }
}

// Rows of a rectangle as wide as the screen lie end to end, unless they pass the segment's
// end, where cell addresses wrap: then one copy does them all.
bool end_to_end(int top, int left, int height, std::size_t width) {
    return width == kRowBytes &&
           (top - 1 + height) * kRowBytes + (left - 1) * 2 + UIDisplayOff <= 0x10000;
}

int video_mode() {
    pc::REGS r{};
    r.h.ah = 0x0F;
    pc::int86(0x10, &r, &r);
    return r.h.al;
}

} // namespace

void UIInitialize() {
    pc::REGS r{};
    int mode = video_mode();
    if (mode != 2 && mode != 3 && mode != 7) {
        r.x.ax = 0x0003;
        pc::int86(0x10, &r, &r);
    }
    r.x.ax = 0x0500;
    pc::int86(0x10, &r, &r);
    r = {};
    r.h.ah = 0x12;
    r.h.bl = 0x10;
    pc::int86(0x10, &r, &r);
    if (r.h.bl != 0x10) { // an EGA or VGA answered
        UIDirect = 1;
        UIDisplaySeg = 0xB800;
        return;
    }
    if (video_mode() == 7) {
        UIDisplaySeg = 0xB000;
        UIDirect = 1;
    } else {
        UIDirect = 0;
    }
}

void UIFill(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
            std::int16_t ch, std::int16_t attr) {
    blank_display();
    for (int row = top; row <= bottom; ++row) {
        std::uint8_t* p = cell(row, left);
        for (int c = left; c <= right; ++c, p += 2) {
            p[0] = std::uint8_t(ch);
            p[1] = std::uint8_t(attr);
        }
    }
    unblank_display();
}

void UIFillOne(std::int16_t row, std::int16_t column, std::int16_t ch, std::int16_t attr) {
    std::uint8_t* p = cell(row, column);
    if (!UIDirect) await_horizontal_retrace();
    p[0] = std::uint8_t(ch);
    p[1] = std::uint8_t(attr);
    if (!UIDirect) pc::enable();
}

void UIPutCells(std::int16_t row, std::int16_t column, const char* text, int n, std::int16_t attr) {
    if (!UIDirect) {
        for (int i = 0; i < n; ++i)
            UIFillOne(row, std::int16_t(column + i), std::int16_t(std::uint8_t(text[i])), attr);
        return;
    }
    std::uint8_t* p = cell(row, column);
    const auto a = std::uint8_t(attr);
    // Four characters at a time: their bytes spread to every other byte, the attribute in
    // the bytes between.
    const std::uint64_t attrs = 0x0100010001000100u * a;
    int i = 0;
    for (; i + 4 <= n; i += 4, p += 8) {
        std::uint32_t four;
        std::memcpy(&four, text + i, 4);
        std::uint64_t x = four;
        x = (x | x << 16) & 0x0000FFFF0000FFFFu;
        x = (x | x << 8) & 0x00FF00FF00FF00FFu;
        x |= attrs;
        std::memcpy(p, &x, 8);
    }
    for (; i < n; ++i, p += 2) {
        p[0] = std::uint8_t(text[i]);
        p[1] = a;
    }
}

void UISave(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
            void* buffer) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t width = std::size_t(right - left + 1) * 2;
    blank_display();
    if (end_to_end(top, left, bottom - top + 1, width))
        std::memcpy(out, cell(top, left), width * std::size_t(bottom - top + 1));
    else
        for (int row = top; row <= bottom; ++row, out += width)
            std::memcpy(out, cell(row, left), width);
    unblank_display();
}

void UIRestore(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
               const void* buffer) {
    auto* in = static_cast<const std::uint8_t*>(buffer);
    std::size_t width = std::size_t(right - left + 1) * 2;
    blank_display();
    if (end_to_end(top, left, bottom - top + 1, width))
        std::memcpy(cell(top, left), in, width * std::size_t(bottom - top + 1));
    else
        for (int row = top; row <= bottom; ++row, in += width)
            std::memcpy(cell(row, left), in, width);
    unblank_display();
}

void UIMove(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right,
            std::int16_t row, std::int16_t column) {
    std::size_t width = std::size_t(right - left + 1) * 2;
    int height = bottom - top + 1;
    // Forward when the destination lies at or before the source, else from the last row back,
    // so an overlapping source is read before it is overwritten. memmove keeps each row's
    // own overlap right.
    bool forward = cell(row, column) <= cell(top, left);
    blank_display();
    if (end_to_end(top, left, height, width) && end_to_end(row, column, height, width)) {
        std::memmove(cell(row, column), cell(top, left), width * std::size_t(height));
        unblank_display();
        return;
    }
    for (int i = 0; i < height; ++i) {
        int k = forward ? i : height - 1 - i;
        std::memmove(cell(row + k, column), cell(top + k, left), width);
    }
    unblank_display();
}

void UIOutStr(std::int16_t row, std::int16_t column, const char* text) {
    std::uint8_t* p = cell(row, column);
    for (; *text; ++text, p += 2) {
        if (!UIDirect) await_horizontal_retrace();
        *p = std::uint8_t(*text);
        if (!UIDirect) pc::enable();
    }
}

int UIKeyPressed() {
    pc::REGS r{};
    r.h.ah = 0x01;
    pc::int86(0x16, &r, &r);
    return (r.x.flags & 0x40) ? 0 : 1; // zero flag set: the buffer is empty
}

int UIGetKey() {
    while (!UIKeyPressed()) {
    }
    pc::REGS r{};
    r.h.ah = 0x00;
    pc::int86(0x16, &r, &r);
    if (r.h.al != 0) return r.h.al;
    return 256 + r.h.ah;
}
