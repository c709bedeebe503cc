#include "ledger/line/ledger_line.h"

#include <cstdio>
#include <cstring>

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
    points line{};
    const char* p = text + LEDGER_NAME_WIDTH;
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

std::int32_t column_of(std::int32_t v, std::int32_t lo, std::int32_t hi, std::int32_t span) {
    if (v >= lo && v <= hi) return v;
    std::int64_t r = std::int64_t(v) % span;
    return std::int32_t(r < 0 ? r + span : r);
}

std::int32_t since(std::int32_t now, std::int32_t last, std::int32_t lo, std::int32_t hi,
                   std::int32_t span) {
    // A remembered value the column cannot hold came from no ledger line: plain arithmetic.
    if ((now >= lo && now <= hi) || last < lo || last > hi)
        return std::int32_t(std::uint32_t(now) - std::uint32_t(last));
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
        if (c == 0 || c == '\r' || c == '\n' || c == 26) return false;
        text[i] = c;
    }
    text[LEDGER_LINE_CHARS - 1] = '\n';
    text[LEDGER_LINE_CHARS] = 0;
    return LedgerLineParse(text, rec);
}

bool LedgerLineFormat(char (&text)[LEDGER_LINE_CHARS + 1], const points& rec) {
    if (std::strlen(rec.Name) > std::size_t(LEDGER_NAME_WIDTH)) return false;
    char buf[LEDGER_LINE_CHARS + 48];
    int n = std::snprintf(buf, sizeof buf, "%-40s%6ld%6ld%8ld%8ld\n", rec.Name,
                          long(rec.LastPostNumber), long(rec.PtsAvailable),
                          long(rec.LastUploadNumber), long(rec.LastDownloadNumber));
    if (n != LEDGER_LINE_CHARS) return false;
    std::memcpy(text, buf, std::size_t(n) + 1);
    return true;
}

bool LedgerNumbersFormat(char (&text)[LEDGER_NUMBER_BYTES], const points& rec) {
    char buf[LEDGER_NUMBER_BYTES + 48];
    int n = std::snprintf(buf, sizeof buf, "%6ld%6ld%8ld%8ld\n", long(rec.LastPostNumber),
                          long(rec.PtsAvailable), long(rec.LastUploadNumber),
                          long(rec.LastDownloadNumber));
    if (n != LEDGER_NUMBER_BYTES - 1) return false;
    std::memcpy(text, buf, std::size_t(n) + 1);
    return true;
}

bool LedgerEndsLinesInLfAlone(pc::FILE* f) {
    long here = pc::ftell(f);
    if (here < 0 || pc::fseek(f, 0, SEEK_SET) != 0) return false;
    int before = EOF, c;
    while ((c = pc::fgetc(f)) != EOF && c != '\n' && c != 26)
        before = c;
    pc::fseek(f, here, SEEK_SET);
    return c == '\n' && before != '\r';
}
