// A small door-style program for the local console test: boxes, code page 437 glyphs and the
// status line on the screen, then the code of every key typed, until "q".
#include "kit/door/door_state.h"
#include "kit/door/ui/lowlevel.h"
#include "kit/door/ui/slice.h"
#include "kit/door/ui/video.h"
#include "platform/dos.h"

#include <cstdio>
#include <cstring>

namespace {

// Builds the rows in code page 437, so UIOutStr has to turn raw byte values into glyphs. Code 0 is
// left out because it would end the string. The first row has 31 + 1 characters and the second
// 0xDF - 0xB0 + 1 = 48, so both fit in 81 bytes with their terminator.
void show_glyphs() {
    char text[81];
    int n = 0;
    for (int c = 1; c < 32; ++c)
        text[n++] = char(c);
    text[n++] = char(0x7F);
    text[n] = '\0';
    UIOutStr(8, 2, text);
    n = 0;
    for (int c = 0xB0; c <= 0xDF; ++c)
        text[n++] = char(c);
    text[n] = '\0';
    UIOutStr(9, 2, text);
    UIOutStr(10, 2, "\x82t\x82 \x9C\xE1\xE3\xF1\xFB\xFE");
}

} // namespace

int main() {
    detect_multitasker();
    UIInitialize();
    UIFill(1, 1, 25, 80, ' ', 7);
    UIDrawBox(2, 2, 6, 30, 1, 0x1F);
    UIDrawBox(2, 40, 6, 70, 0, 0x1E);
    UIOutStr(4, 4, "single");
    UIOutStr(4, 42, "double");
    show_glyphs();
    // The logon time is set to the present moment before the status line is drawn, so the time on
    // starts from zero.
    pc::time t{};
    pc::gettime(&t);
    timeonh = t.ti_hour;
    timeonm = t.ti_min;
    timeons = t.ti_sec;
    std::strcpy(TDUserName, "SYSOP TEST");
    std::strcpy(TDDoorName, "CONSOLE DEMO");
    TDSecurityLevel = 100;
    TDStatusLine();
    UIOutStr(12, 2, "READY");
    UICursorMove(14, 1);

    char codes[400] = "";
    for (;;) {
        while (!UIKeyPressed())
            timeslice();
        int key = UIGetKey();
        if (key == 'q') break;
        std::size_t n = std::strlen(codes);
        // The write is bounded by what is left of the buffer. Once codes is full, further keys are
        // cut off, and the loop still reacts to "q".
        std::snprintf(codes + n, sizeof codes - n, "%d ", key);
        UIFill(20, 1, 22, 80, ' ', 7);
        for (int row = 0; row < 3; ++row) {
            char line[81] = "";
            std::size_t at = std::size_t(row) * 80;
            // The length test keeps the pointer inside the text: with 100 characters stored, row 0
            // shows the first 80, row 1 the other 20, and row 2 stays empty.
            if (at < std::strlen(codes)) std::snprintf(line, sizeof line, "%s", codes + at);
            UIOutStr(std::int16_t(20 + row), 1, line);
        }
    }
    UIFill(1, 1, 25, 80, ' ', 7);
    UICursorMove(1, 1);
    return 0;
}
