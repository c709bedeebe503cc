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
#include <cstring>

namespace {

constexpr std::size_t kPrintfBlock = 1024;
// A text is echoed and sent a piece at a time: the sysop's screen runs at most this far ahead
// of what has been handed to the line, and the carrier is asked once for each piece.
constexpr std::size_t kPiece = 1024;

void hand_over(char* block, std::size_t& used) {
    if (used == 0) return;
    block[used] = '\0';
    TDCommPuts(block);
    used = 0;
}

// A piece for the caller: each line feed followed by a return, in one block to the driver. A
// NUL (only a formatted text holds one) cannot be in a block and goes on its own.
void send_piece(const char* s, std::size_t n) {
    char block[2 * kPiece + 1];
    std::size_t used = 0;
    while (n > 0) {
        std::size_t text = strnlen(s, n);
        for (std::size_t k = text; k > 0;) {
            const void* lf = std::memchr(s, '\n', k);
            std::size_t part = lf ? std::size_t(static_cast<const char*>(lf) - s) + 1 : k;
            std::memcpy(block + used, s, part);
            used += part;
            if (lf) block[used++] = '\r'; // the caller's terminal needs its own return
            s += part;
            k -= part;
        }
        n -= text;
        if (n > 0) { // a NUL
            hand_over(block, used);
            TDCommPutch(0);
            ++s;
            --n;
        }
    }
    hand_over(block, used);
}

// TDPutch for each of n bytes, a piece at a time.
void put_text(const char* s, std::size_t n) {
    while (n > 0) {
        std::size_t k = n < kPiece ? n : kPiece;
        TDLocalWrite(s, k);
        if (TDBaudRate != 0 && TDCommIsCarrier()) send_piece(s, k);
        s += k;
        n -= k;
    }
}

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
    put_text(s, std::strlen(s));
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
    if (n > 0) put_text(block, std::size_t(n));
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
