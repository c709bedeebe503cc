// Output to the caller and its local echo.
#include "kit/door/output.h"

#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/local_echo.h"
#include "kit/door/ttasm.h"
#include "kit/door/ui/video.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::size_t kPrintfBlock = 1024;

} // namespace

int TDPutch(int ch) {
    TDLocalPutch(ch);
    if (TDBaudRate != 0 && TDCommIsCarrier()) {
        TDCommPutch(ch);
        if ((ch & 0xFF) == 10) TDCommPutch(13); // the caller's terminal needs its own return
    }
    return ch;
}

void TDPuts(const char* s) {
    while (*s)
        TDPutch(static_cast<unsigned char>(*s++));
}

// A text longer than the block gets a block of its own size, so nothing is cut or overrun.
int TDPrintf(const char* format, ...) {
    std::va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    char* block = static_cast<char*>(std::malloc(kPrintfBlock));
    int n = block ? std::vsnprintf(block, kPrintfBlock, format, ap) : -1;
    if (n >= int(kPrintfBlock)) {
        std::free(block);
        block = static_cast<char*>(std::malloc(std::size_t(n) + 1));
        n = block ? std::vsnprintf(block, std::size_t(n) + 1, format, again) : -1;
    }
    va_end(again);
    va_end(ap);
    for (int i = 0; i < n; ++i)
        TDPutch(static_cast<unsigned char>(block[i]));
    std::free(block);
    return n;
}

void TDSetColor(int foreground, int background) {
    if (!TDAnsiColor) return;
    char sequence[16];
    ibmtoansi(foreground + 16 * background, sequence);
    TDLocalPuts(sequence);
    if (TDBaudRate != 0) TDCommPuts(sequence);
}

int TDGetForeground() {
    return UIFore;
}

int TDGetBackground() {
    return UIBack;
}

void TDClrScr() {
    // ANSI.SYS homes the cursor on a clear, a VT-style terminal does not: home it for both.
    if (TDAnsiColor)
        TDPrintf("\x1b[2J\x1b[H");
    else
        TDPutch(12);
    TDStatusLine();
}

void TDGotoXY(int x, int y) {
    if (TDAnsiColor) TDPrintf("\x1b[%d;%dH", y, x);
}

void TDBeepRemote() {
    if (TDBaudRate != 0) TDCommPutch(7);
}
