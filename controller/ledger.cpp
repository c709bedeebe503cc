#include "controller/ledger.h"

#include "kit/bbsdata/share_io.h"

#include <cstring>

namespace {

constexpr int kCtrlZ = 26;

// The ledger's name, kept from LedgerOpen for the append stream.
char g_ledger_name[260] = "callers.pts";

std::int32_t clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

void clamp_numbers(points* rec) {
    rec->LastPostNumber = clamp(rec->LastPostNumber, LEDGER_POST_MIN, LEDGER_POST_MAX);
    rec->PtsAvailable = clamp(rec->PtsAvailable, LEDGER_POINTS_MIN, LEDGER_POINTS_MAX);
    rec->LastUploadNumber = clamp(rec->LastUploadNumber, LEDGER_KBYTES_MIN, LEDGER_KBYTES_MAX);
    rec->LastDownloadNumber = clamp(rec->LastDownloadNumber, LEDGER_KBYTES_MIN, LEDGER_KBYTES_MAX);
}

// One decimal number as "%ld" reads it: white space, an optional sign, digits.
bool scan_number(const char*& p, std::int32_t* out) {
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') return false;
    std::int64_t v = 0;
    for (int digits = 0; *p >= '0' && *p <= '9'; ++p) {
        if (++digits > 10) return false;
        v = v * 10 + (*p - '0');
    }
    v = negative ? -v : v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *out = std::int32_t(v);
    return true;
}

// The 28 characters after the name, and the line end: the four numbers in line order.
bool scan_numbers(const char* rest, points* rec) {
    const char* p = rest;
    if (!scan_number(p, &rec->LastPostNumber) || !scan_number(p, &rec->PtsAvailable) ||
        !scan_number(p, &rec->LastUploadNumber) || !scan_number(p, &rec->LastDownloadNumber))
        return false;
    while (*p == ' ' || *p == '\t')
        ++p;
    return *p == '\n' && p[1] == 0;
}

// Reads what follows a 40-character name field up to and including the line end. True when
// the line that began at `start` is a whole ledger line: 70 bytes, four numbers.
bool read_rest_of_line(pc::FILE* pts, long start, const char* field, points* rec) {
    bool field_whole = std::strlen(field) == LEDGER_NAME_WIDTH && !std::strchr(field, '\n');
    if (!field_whole && std::strchr(field, '\n')) return false; // the line ended already
    char rest[LEDGER_LINE_BYTES];
    if (!pc::fgets(rest, sizeof rest, pts)) return false;
    bool rest_whole = std::strchr(rest, '\n') != nullptr;
    if (!rest_whole) { // an overlong line: skip to its end
        char skip[LEDGER_LINE_BYTES];
        while (pc::fgets(skip, sizeof skip, pts) && !std::strchr(skip, '\n')) {
        }
    }
    if (!field_whole || !rest_whole) return false;
    if (pc::ftell(pts) - start != LEDGER_LINE_BYTES) return false;
    if (!scan_numbers(rest, rec)) return false;
    std::memcpy(rec->Name, field, LEDGER_NAME_WIDTH + 1);
    TBStripSpaces(rec->Name);
    return true;
}

// The line that ends where the stream stands, when it is a whole ledger line of the caller
// with this key. The stream is back where it stood afterwards.
bool caller_line_before(pc::FILE* pts, const char* key) {
    long end = pc::ftell(pts);
    long start = end - LEDGER_LINE_BYTES;
    bool whole = false;
    if (start >= 0) {
        bool at_line_start = start == 0;
        if (!at_line_start && pc::fseek(pts, start - 1, SEEK_SET) == 0)
            at_line_start = pc::fgetc(pts) == '\n';
        char field[LEDGER_NAME_WIDTH + 1];
        points line{};
        whole = at_line_start && pc::fseek(pts, start, SEEK_SET) == 0 &&
                pc::fgets(field, sizeof field, pts) &&
                read_rest_of_line(pts, start, field, &line) && pc::ftell(pts) == end &&
                std::strcmp(line.Name, key) == 0;
    }
    pc::fseek(pts, end, SEEK_SET);
    return whole;
}

} // namespace

bool LedgerKey(char key[LEDGER_NAME_WIDTH + 1], const char* name) {
    while (*name == ' ')
        ++name;
    std::strncpy(key, name, LEDGER_NAME_WIDTH);
    key[LEDGER_NAME_WIDTH] = 0;
    TBStripSpaces(key);
    if (!key[0]) return false;
    for (const char* p = key; *p; ++p)
        if (*p == '\r' || *p == '\n' || *p == kCtrlZ) return false;
    return true;
}

pc::FILE* LedgerOpen(const char* name) {
    pc::FILE* pts = fsopen(name, "r+", pc::SH_DENYNO);
    if (!pts && pc::_doserrno == 2) {
        // Created without truncating: another node may create it and append its first line
        // in the same moment.
        if (pc::FILE* created = fsopen(name, "a", pc::SH_DENYNO)) {
            pc::fclose(created);
            pts = fsopen(name, "r+", pc::SH_DENYNO);
        }
    }
    if (!pts) return nullptr;
    std::strncpy(g_ledger_name, name, sizeof g_ledger_name - 1);
    pc::fseek(pts, 0, SEEK_SET);
    return pts;
}

int LedgerSearch(pc::FILE* pts, const char* wanted, points* rec) {
    char key[LEDGER_NAME_WIDTH + 1];
    if (!LedgerKey(key, wanted)) return LEDGER_BAD_NAME;
    for (;;) {
        long start = pc::ftell(pts);
        char field[LEDGER_NAME_WIDTH + 1];
        if (!fsgets(field, sizeof field, pts)) {
            if (!pc::feof(pts)) return LEDGER_UNREADABLE;
            break;
        }
        points line{};
        if (read_rest_of_line(pts, start, field, &line) && std::strcmp(line.Name, key) == 0) {
            *rec = line;
            return LEDGER_FOUND;
        }
    }
    *rec = points{};
    std::strcpy(rec->Name, key);
    return LEDGER_NOT_FOUND;
}

int LedgerAppend(pc::FILE* pts, points* rec) {
    char key[LEDGER_NAME_WIDTH + 1];
    if (!LedgerKey(key, rec->Name)) return 0;
    std::strcpy(rec->Name, key);
    clamp_numbers(rec);
    // Append mode puts each flushed write at the true end of the file, whatever other nodes
    // have appended since this stream read it.
    pc::FILE* tail = fsopen(g_ledger_name, "a", pc::SH_DENYNO);
    if (!tail) return 0;
    int written = pc::fprintf(tail, "%-40s%6ld%6ld%8ld%8ld\n", rec->Name, long(rec->LastPostNumber),
                              long(rec->PtsAvailable), long(rec->LastUploadNumber),
                              long(rec->LastDownloadNumber));
    bool ok = written > 0 && pc::fflush(tail) == 0;
    long after = pc::ftell(tail);
    pc::fclose(tail);
    if (!ok) return 0;
    if (after < 0 || pc::fseek(pts, after, SEEK_SET) != 0) pc::fseek(pts, 0, SEEK_END);
    return 1;
}

int LedgerRewriteNumbers(pc::FILE* pts, points* rec) {
    char key[LEDGER_NAME_WIDTH + 1];
    if (!LedgerKey(key, rec->Name) || !caller_line_before(pts, key)) return 0;
    clamp_numbers(rec);
    if (pc::fseek(pts, -LEDGER_NUMBER_BYTES, SEEK_CUR) != 0) return 0;
    int written =
        fsprintf(pts, "%6ld%6ld%8ld%8ld\n", long(rec->LastPostNumber), long(rec->PtsAvailable),
                 long(rec->LastUploadNumber), long(rec->LastDownloadNumber));
    if (written < 0) {
        pc::fseek(pts, LEDGER_NUMBER_BYTES, SEEK_CUR);
        return 0;
    }
    return pc::fflush(pts) == 0 ? 1 : 0;
}

int LedgerRewriteLine(pc::FILE* pts, points* rec) {
    char key[LEDGER_NAME_WIDTH + 1];
    if (!LedgerKey(key, rec->Name) || !caller_line_before(pts, key)) return 0;
    std::strcpy(rec->Name, key);
    clamp_numbers(rec);
    if (pc::fseek(pts, -LEDGER_LINE_BYTES, SEEK_CUR) != 0) return 0;
    int written = pc::fprintf(pts, "%-40s%6ld%6ld%8ld%8ld\n", rec->Name, long(rec->LastPostNumber),
                              long(rec->PtsAvailable), long(rec->LastUploadNumber),
                              long(rec->LastDownloadNumber));
    return written > 0 && pc::fflush(pts) == 0 ? 1 : 0;
}
