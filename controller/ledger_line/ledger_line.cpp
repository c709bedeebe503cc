/*
 * Converts between a points record and its fixed-column text line. Parsing takes the name by
 * position, then scan_number moves one shared pointer through the four numbers; the formatters
 * print into a roomier local buffer and accept only the exact length. Either way the caller's
 * output is filled only on success.
 */
#include "controller/ledger_line/ledger_line.h"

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
        // Checked after each digit, so the 64-bit sum cannot overflow however many follow. The
        // limit is one above INT32_MAX because the sign comes later: -2147483648 passes,
        // 2147483648 fails below.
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

bool LedgerLineFormat(char (&text)[LEDGER_LINE_CHARS + 1], const points& rec) {
    if (std::strlen(rec.Name) > std::size_t(LEDGER_NAME_WIDTH)) return false;
    char buf[LEDGER_LINE_CHARS + 48];
    int n = std::snprintf(buf, sizeof buf, "%-40s%6ld%6ld%8ld%8ld\n", rec.Name,
                          long(rec.LastPostNumber), long(rec.PtsAvailable),
                          long(rec.LastUploadNumber), long(rec.LastDownloadNumber));
    // The widths are minimums, so a number too wide lengthens the line: 1234567 in a six-wide
    // column makes 70 characters, and the line is refused.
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
    // A text stream turns CR LF into "\n" and counts both bytes in its position: after a lone
    // LF the position equals the characters read.
    long chars = 0;
    int c;
    while ((c = pc::fgetc(f)) != EOF && c != '\n')
        ++chars;
    // After "AB" and a lone LF the position is 3, two characters plus one; after CR LF it is 4. A
    // file with no line end leaves c at EOF and gives false.
    bool lf_alone = c == '\n' && pc::ftell(f) == chars + 1;
    pc::fseek(f, here, SEEK_SET);
    return lf_alone;
}
