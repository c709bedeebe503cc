/*
 * Turns ledger lines into records and back, walks a binary stream line by line, and overwrites
 * bytes in place with a way back. Bytes from disk pass LedgerLineWhole, which checks the length
 * and line end, swaps CR LF for one "\n" and hands the text to LedgerLineParse, so both forms meet
 * the same number rules. A reader must go through LedgerReaderStart before LedgerReadLine; from
 * then on it keeps its block, file offset and verdict between calls. Moving the stream between
 * those calls would put its offsets wrong.
 */
#include "ledger/line/ledger_line.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// One decimal number as "%ld" reads it: blanks, an optional sign, at least one digit.
bool scan_number(const char*& p, std::int32_t* out) {
    while (is_blank(*p))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') return false;
    std::int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // The limit here is 2147483648, one past INT32_MAX, so that -2147483648 still reads; the
        // same digits without a minus fail the test after the sign is applied. Stopping at once
        // also keeps v far from overflow, however many digits follow.
        if (v > std::int64_t(INT32_MAX) + 1) return false;
    }
    v = negative ? -v : v;
    if (v > INT32_MAX) return false;
    *out = std::int32_t(v);
    return true;
}

} // namespace

bool LedgerLineParse(const char* text, points* rec) {
    if (std::strlen(text) != std::size_t(LEDGER_LINE_CHARS) || text[LEDGER_LINE_CHARS - 1] != '\n')
        return false;
    // Filled apart from *rec, so a line refused halfway leaves the caller's record as it was.
    points line{};
    const char* p = text + LEDGER_NAME_WIDTH;
    // Each call goes on where the one before stopped, so the order here is the order on the line,
    // which differs from the order of the fields in the struct.
    if (!scan_number(p, &line.LastPostNumber) || !scan_number(p, &line.PtsAvailable) ||
        !scan_number(p, &line.LastUploadNumber) || !scan_number(p, &line.LastDownloadNumber))
        return false;
    while (is_blank(*p))
        ++p;
    if (*p != '\n') return false;
    std::memcpy(line.Name, text, LEDGER_NAME_WIDTH);
    line.Name[LEDGER_NAME_WIDTH] = 0;
    *rec = line;
    return true;
}

namespace {

// A value inside the column stays as it is, negatives included; others become a remainder from 0
// up to span - 1. With the post column, 1234567 gives 234567 and -100000 gives 900000.
std::int32_t column_of(std::int32_t v, std::int32_t lo, std::int32_t hi, std::int32_t span) {
    if (v >= lo && v <= hi) return v;
    std::int64_t r = std::int64_t(v) % span;
    return std::int32_t(r < 0 ? r + span : r);
}

// The plain difference is taken unsigned, so that two far-apart values wrap instead of overflowing
// a signed type.
std::int32_t since(std::int32_t now, std::int32_t last, std::int32_t lo, std::int32_t hi,
                   std::int32_t span) {
    // A remembered value the column cannot hold came from no ledger line: plain arithmetic.
    if ((now >= lo && now <= hi) || last < lo || last > hi)
        return std::int32_t(std::uint32_t(now) - std::uint32_t(last));
    // With kilobytes, a counter at 19999990 was kept as 9999990; at 20000005 the difference is
    // 10000015, and its remainder 15 is the true growth.
    std::int64_t r = (std::int64_t(now) - std::int64_t(last)) % span;
    return std::int32_t(r < 0 ? r + span : r);
}

} // namespace

std::int32_t LedgerPostColumn(std::int32_t posts) {
    return column_of(posts, LEDGER_POST_MIN, LEDGER_POST_MAX, LEDGER_POST_SPAN);
}

std::int32_t LedgerKbytesColumn(std::int32_t kbytes) {
    return column_of(kbytes, LEDGER_KBYTES_MIN, LEDGER_KBYTES_MAX, LEDGER_KBYTES_SPAN);
}

std::int32_t LedgerPostsSince(std::int32_t now, std::int32_t last) {
    return since(now, last, LEDGER_POST_MIN, LEDGER_POST_MAX, LEDGER_POST_SPAN);
}

std::int32_t LedgerKbytesSince(std::int32_t now, std::int32_t last) {
    return since(now, last, LEDGER_KBYTES_MIN, LEDGER_KBYTES_MAX, LEDGER_KBYTES_SPAN);
}

bool LedgerLineWhole(const char* bytes, std::size_t n, points* rec) {
    if (n != std::size_t(LEDGER_LINE_BYTES) || bytes[LEDGER_LINE_BYTES - 2] != '\r' ||
        bytes[LEDGER_LINE_BYTES - 1] != '\n')
        return false;
    char text[LEDGER_LINE_CHARS + 1];
    for (int i = 0; i < LEDGER_LINE_CHARS - 1; ++i) {
        char c = bytes[i];
        // A NUL would end the text early for the parser, and the other three would end the line or
        // the file for a text reader.
        if (c == 0 || c == '\r' || c == '\n' || c == 26) return false;
        text[i] = c;
    }
    text[LEDGER_LINE_CHARS - 1] = '\n';
    text[LEDGER_LINE_CHARS] = 0;
    return LedgerLineParse(text, rec);
}

bool LedgerLineFormat(char (&text)[LEDGER_LINE_CHARS + 1], const points& rec) {
    // "%-40s" pads a short name but does not cut a long one, which would push the numbers out of
    // their columns.
    if (std::strlen(rec.Name) > std::size_t(LEDGER_NAME_WIDTH)) return false;
    char buf[LEDGER_LINE_CHARS + 48];
    int n = std::snprintf(buf, sizeof buf, "%-40s%6ld%6ld%8ld%8ld\n", rec.Name,
                          long(rec.LastPostNumber), long(rec.PtsAvailable),
                          long(rec.LastUploadNumber), long(rec.LastDownloadNumber));
    // A width in the format is only a minimum, so a number too wide makes the line longer. 40 + 6
    // + 6 + 8 + 8 + 1 is 69, and any other length means something overflowed.
    if (n != LEDGER_LINE_CHARS) return false;
    std::memcpy(text, buf, std::size_t(n) + 1);
    return true;
}

bool LedgerNumbersFormat(char (&text)[LEDGER_NUMBER_BYTES], const points& rec) {
    char buf[LEDGER_NUMBER_BYTES + 48];
    int n = std::snprintf(buf, sizeof buf, "%6ld%6ld%8ld%8ld\n", long(rec.LastPostNumber),
                          long(rec.PtsAvailable), long(rec.LastUploadNumber),
                          long(rec.LastDownloadNumber));
    // The 28 column characters and "\n" make 29; the closing NUL takes the thirtieth byte of the
    // array.
    if (n != LEDGER_NUMBER_BYTES - 1) return false;
    std::memcpy(text, buf, std::size_t(n) + 1);
    return true;
}

bool LedgerEndsLinesInLfAlone(pc::FILE* f) {
    long here = pc::ftell(f);
    if (here < 0 || pc::fseek(f, 0, SEEK_SET) != 0) return false;
    // Starting from EOF makes a file whose first byte is LF count as LF alone. An empty file, or
    // one with no LF before its end or a Ctrl-Z, does not.
    int before = EOF, c;
    while ((c = pc::fgetc(f)) != EOF && c != '\n' && c != 26)
        before = c;
    pc::fseek(f, here, SEEK_SET);
    return c == '\n' && before != '\r';
}

namespace {

constexpr char kCtrlZ = 26;

// True when bytes other than Ctrl-Z marks follow: the n at p, then the rest of the stream.
bool more_than_marks(pc::FILE* f, const char* p, std::size_t n) {
    // A buffer of its own, because the line about to be returned still points into the reader's
    // block.
    std::vector<char> spare;
    for (;;) {
        for (std::size_t i = 0; i < n; ++i)
            if (p[i] != kCtrlZ) return true;
        if (spare.empty()) spare.resize(LEDGER_READ_BLOCK);
        n = pc::fread(spare.data(), 1, spare.size(), f);
        if (n == 0) return false;
        p = spare.data();
    }
}

// The flush belongs to the test: a full disk may show only when the buffered bytes go out.
bool put(pc::FILE* f, long at, const char* text, std::size_t n) {
    return pc::fseek(f, at, SEEK_SET) == 0 && pc::fwrite(text, 1, n, f) == n && pc::fflush(f) == 0;
}

} // namespace

bool LedgerReaderStart(LedgerLineReader* r, pc::FILE* f, long from) {
    r->f = f;
    r->base = from;
    r->buf.resize(LEDGER_READ_BLOCK);
    r->pos = r->have = 0;
    r->eof = r->skipping = false;
    r->verdict = LEDGER_READ_LINE;
    return from >= 0 && f && pc::fseek(f, from, SEEK_SET) == 0;
}

int LedgerReadLine(LedgerLineReader* r, LedgerLineRead* line) {
    // Once the end is known the stream is not read again, which matters after a Ctrl-Z, where the
    // look ahead has already moved it.
    if (r->verdict != LEDGER_READ_LINE) return r->verdict;
    for (;;) {
        char* p = r->buf.data() + r->pos;
        const std::size_t avail = r->have - r->pos;
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', avail));
        const std::size_t n = lf ? std::size_t(lf - p) + 1 : avail;
        // A Ctrl-Z ends the text for every text reader: what stands before it on its line
        // comes as a line cut short, then the end.
        if (const void* z = std::memchr(p, kCtrlZ, n)) {
            const std::size_t before = std::size_t(static_cast<const char*>(z) - p);
            // The verdict is stored before the cut line is returned, so "abc" and a closing Ctrl-Z
            // give "abc" now and LEDGER_READ_END on the next call.
            r->verdict = more_than_marks(r->f, p + before + 1, avail - before - 1)
                             ? LEDGER_READ_HIDDEN
                             : LEDGER_READ_END;
            if (before == 0 || r->skipping) return r->verdict;
            *line = {r->base + long(r->pos), p, before, false, true};
            return LEDGER_READ_LINE;
        }
        if (r->skipping) { // the rest of a line longer than a block
            if (lf) {
                r->pos += n;
                r->skipping = false;
                continue;
            }
            r->base += long(r->have);
            r->pos = r->have = 0;
        } else if (lf || (r->eof && avail > 0)) {
            *line = {r->base + long(r->pos), p, n, lf != nullptr, false};
            r->pos += n;
            return LEDGER_READ_LINE;
        } else {
            // The unfinished line moves to the front to make room for its rest, and base grows by
            // as much, so offsets stay true. From offset 0, a full block of 32768 bytes holds 468
            // lines of 70; the 8 bytes left over move down and base becomes 32760.
            if (r->pos > 0) {
                std::memmove(r->buf.data(), p, avail);
                r->base += long(r->pos);
                r->have = avail;
                r->pos = 0;
            }
            if (r->have == r->buf.size()) { // no line end in a whole block: its start is given
                *line = {r->base, r->buf.data(), r->have, false, false};
                r->pos = r->have;
                r->skipping = true;
                return LEDGER_READ_LINE;
            }
        }
        if (r->eof) return r->verdict = LEDGER_READ_END;
        const std::size_t got =
            pc::fread(r->buf.data() + r->have, 1, r->buf.size() - r->have, r->f);
        if (got == 0) {
            if (pc::ferror(r->f)) return r->verdict = LEDGER_READ_FAILED;
            // The loop runs once more after this, so last bytes without an LF are still given
            // before the end is reported.
            r->eof = true;
        }
        r->have += got;
    }
}

bool LedgerLineValid(const LedgerLineRead& line, points* rec) {
    return line.ended && !line.cut && LedgerLineWhole(line.bytes, line.n, rec);
}

bool LedgerLineAt(pc::FILE* f, long start, char (&bytes)[LEDGER_LINE_BYTES], points* rec) {
    if (start < 0) return false;
    // One byte more than a line, for the LF that must stand just before it; without that test, an
    // offset inside a longer line could pass for a line's start. At offset 0 there is no such
    // byte.
    char text[1 + LEDGER_LINE_BYTES];
    if (start > 0) {
        if (pc::fseek(f, start - 1, SEEK_SET) != 0 ||
            pc::fread(text, 1, sizeof text, f) != sizeof text || text[0] != '\n')
            return false;
    } else if (pc::fseek(f, 0, SEEK_SET) != 0 ||
               pc::fread(text + 1, 1, LEDGER_LINE_BYTES, f) != std::size_t(LEDGER_LINE_BYTES)) {
        return false;
    }
    points line{};
    if (!LedgerLineWhole(text + 1, LEDGER_LINE_BYTES, &line)) return false;
    std::memcpy(bytes, text + 1, LEDGER_LINE_BYTES);
    *rec = line;
    return true;
}

bool LedgerWriteInPlace(pc::FILE* f, pc::FILE* check, long at, const char* now, const char* old,
                        std::size_t n) {
    if (put(f, at, now, n)) return true;
    pc::clearerr(f);
    char back[LEDGER_LINE_BYTES];
    // A write can report failure though its bytes arrived, so the file itself decides. Without a
    // check stream, or with more than 70 bytes, the old bytes are put back straight away.
    if (check && n <= sizeof back && pc::fseek(check, at, SEEK_SET) == 0 &&
        pc::fread(back, 1, n, check) == n && std::memcmp(back, now, n) == 0)
        return true; // all landed
    // The bytes short of the limit go back; those past it never changed.
    pc::clearerr(f);
    put(f, at, old, n);
    pc::clearerr(f);
    return false;
}
