// Module TTASM: PC text attributes to and from ANSI graphic-rendition codes.
#include "kit/door/ttasm.h"

namespace {

// ANSI colour digit for each PC colour 0..7 (the two orders differ in red and blue).
constexpr char kAnsiDigit[] = "04261537";
// PC foreground colour for ANSI codes 30..37, and background bits for codes 40..47.
constexpr int kForeground[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kBackground[8] = {0x00, 0x40, 0x20, 0x60, 0x10, 0x50, 0x30, 0x70};

} // namespace

char* ibmtoansi(int attr, char* buffer) {
    char* p = buffer;
    *p++ = '\x1b';
    *p++ = '[';
    *p++ = '0';
    if (attr & 0x80) {
        *p++ = ';';
        *p++ = '5';
    }
    if (attr & 0x08) {
        *p++ = ';';
        *p++ = '1';
    }
    *p++ = ';';
    *p++ = '3';
    *p++ = kAnsiDigit[attr & 7];
    *p++ = ';';
    *p++ = '4';
    *p++ = kAnsiDigit[(attr >> 4) & 7];
    *p++ = 'm';
    *p = '\0';
    return buffer;
}

int SetTextAttribute(int attr, int code) {
    if (code == 0) return 7;
    if (code == 1) return attr | 0x08;
    if (code == 5) return attr | 0x80;
    if (code >= 30 && code <= 37) return (attr & ~0x07) | kForeground[code - 30];
    if (code >= 40 && code <= 47) return (attr & ~0x70) | kBackground[code - 40];
    return attr;
}

int bindigit(int ch) {
    return ch >= '0' && ch <= '9' ? 1 : 0;
}
