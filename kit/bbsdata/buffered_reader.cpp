/*
 * Reads a text file from front to back through a block buffer owned by each reader. bgets builds
 * its line from bgetc, which looks at bytes through peek_byte, and that calls refill once the
 * buffer is used up. A table of open readers limits their number and lets bcloseall find them. The
 * length is taken once at opening, so bytes appended later are not read.
 */
#include "kit/bbsdata/buffered_reader.h"

#include "kit/bbsdata/share_io.h"

#include <new>

namespace {

constexpr int kBufferSize = 32000;
// Must not exceed kBufferSize, since refill does not compare the two. A 70000-byte file arrives as
// 30720, 30720 and 8560 bytes.
constexpr std::int32_t kBlock = 30720;
constexpr int kCtrlZ = 26;

} // namespace

struct BFILE {
    pc::FILE* File = nullptr;
    std::int32_t Length = 0;   // bytes in the file when it was opened
    std::int32_t Consumed = 0; // bytes taken from the file into the buffer so far
    char* Buffer = nullptr;
    int Next = 0;  // next byte in the buffer
    int Count = 0; // bytes in the buffer
    bool Ended = false;
};

namespace {

BFILE* g_readers[TB_MAX_READERS] = {};

bool refill(BFILE* b) {
    if (b->Ended || b->Consumed >= b->Length) return false;
    std::int32_t want = b->Length - b->Consumed;
    if (want > kBlock) want = kBlock;
    std::size_t got = fsread(b->Buffer, 1, std::size_t(want), b->File);
    if (got == 0) return false;
    b->Consumed += std::int32_t(got);
    b->Next = 0;
    b->Count = int(got);
    return true;
}

// The next raw byte without taking it, or -1 at the end.
int peek_byte(BFILE* b) {
    if (b->Next == b->Count && !refill(b)) return -1;
    // Unsigned, so a byte of 255 cannot be mistaken for the -1 of the end.
    return static_cast<unsigned char>(b->Buffer[b->Next]);
}

} // namespace

BFILE* bopen(const char* name) {
    int slot = 0;
    while (slot < TB_MAX_READERS && g_readers[slot])
        ++slot;
    if (slot == TB_MAX_READERS) return nullptr;
    BFILE* b = new (std::nothrow) BFILE;
    if (!b) return nullptr;
    b->Buffer = new (std::nothrow) char[kBufferSize];
    if (b->Buffer) b->File = fsopen(name, "rb", pc::SH_DENYNO);
    // File is still null when the buffer could not be allocated, so this check covers both
    // failures.
    if (!b->File) {
        delete[] b->Buffer;
        delete b;
        return nullptr;
    }
    b->Length = TBFileLength(b->File);
    g_readers[slot] = b;
    return b;
}

int bgetc(BFILE* b) {
    int c = peek_byte(b);
    if (c < 0) return -1;
    ++b->Next;
    if (c == kCtrlZ) {
        b->Ended = true;
        // Dropping the buffered rest sends later calls to refill, which Ended stops.
        b->Next = b->Count;
        return -1;
    }
    // When CR was the last byte of a block, this peek refills the buffer, but c already holds the
    // CR. A lone CR is returned unchanged.
    if (c == '\r' && peek_byte(b) == '\n') {
        ++b->Next;
        return '\n';
    }
    return c;
}

char* bgets(char* buffer, int n, BFILE* b) {
    int stored = 0;
    while (stored < n - 1) {
        int c = bgetc(b);
        if (c < 0) break;
        buffer[stored++] = char(c);
        if (c == '\n') break;
    }
    if (n > 0) buffer[stored] = 0;
    return stored == 0 ? nullptr : buffer;
}

void bclose(BFILE* b) {
    if (!b) return;
    for (BFILE*& entry : g_readers)
        if (entry == b) entry = nullptr;
    pc::fclose(b->File);
    delete[] b->Buffer;
    delete b;
}

void bcloseall() {
    for (BFILE* b : g_readers)
        if (b) bclose(b);
}
