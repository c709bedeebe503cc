#include "controller/ledger.h"

#include "kit/bbsdata/share_io.h"
#include "platform/console.h"

#include <cstring>

namespace {

constexpr int kCtrlZ = 26;

// The ledger's name, kept from LedgerOpen for the append stream, and whether its lines end
// in LF alone.
char g_ledger_name[260] = "callers.pts";
bool g_lf_alone = false;
// The ledger's length when the last search reached its end, -1 when none has since the
// ledger was opened or appended to. An append may mend the file's end (below) only while it
// is unchanged: once another node has appended, that node has mended it, and what this one
// sees there may be a write still in progress.
long g_length_seen = -1;

std::int32_t clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

void clamp_numbers(points* rec) {
    rec->LastPostNumber = clamp(rec->LastPostNumber, LEDGER_POST_MIN, LEDGER_POST_MAX);
    rec->PtsAvailable = clamp(rec->PtsAvailable, LEDGER_POINTS_MIN, LEDGER_POINTS_MAX);
    rec->LastUploadNumber = clamp(rec->LastUploadNumber, LEDGER_KBYTES_MIN, LEDGER_KBYTES_MAX);
    rec->LastDownloadNumber = clamp(rec->LastDownloadNumber, LEDGER_KBYTES_MIN, LEDGER_KBYTES_MAX);
}

// Reads a piece of a line as fgets does, into a buffer cleared first; true when the piece
// took the line end. A NUL byte on the line (a block of zeros left by a crash) hides the rest
// of the piece from the string functions, never its line end.
bool read_piece(char* buffer, int n, pc::FILE* pts, bool* ended) {
    std::memset(buffer, 0, std::size_t(n));
    if (!pc::fgets(buffer, n, pts)) return false;
    *ended = std::memchr(buffer, '\n', std::size_t(n)) != nullptr;
    return true;
}

// Reads what follows a 40-character name field up to and including the line end. True when
// the line that began at `start` is a whole ledger line: 70 bytes, four numbers.
bool read_rest_of_line(pc::FILE* pts, long start, const char* field, bool field_ended,
                       points* rec) {
    if (field_ended) return false; // the line ended already
    bool field_whole = std::strlen(field) == LEDGER_NAME_WIDTH;
    char text[LEDGER_NAME_WIDTH + LEDGER_LINE_BYTES];
    char* rest = text + LEDGER_NAME_WIDTH;
    bool rest_whole = false;
    if (!read_piece(rest, LEDGER_LINE_BYTES, pts, &rest_whole)) return false;
    if (!rest_whole) { // an overlong line: skip to its end
        char skip[LEDGER_LINE_BYTES];
        bool ended = false;
        while (!ended && read_piece(skip, sizeof skip, pts, &ended)) {
        }
    }
    if (!field_whole || !rest_whole) return false;
    if (pc::ftell(pts) - start != LEDGER_LINE_BYTES) return false;
    std::memcpy(text, field, LEDGER_NAME_WIDTH);
    if (!LedgerLineParse(text, rec)) return false;
    TBStripSpaces(rec->Name);
    return true;
}

// The line that ends where the stream stands, when it is a whole ledger line of the caller
// with this key (kept in `found` when asked). The stream is back where it stood afterwards.
bool caller_line_before(pc::FILE* pts, const char* key, points* found = nullptr) {
    long end = pc::ftell(pts);
    long start = end - LEDGER_LINE_BYTES;
    bool whole = false;
    points line{};
    if (start >= 0) {
        bool at_line_start = start == 0;
        if (!at_line_start && pc::fseek(pts, start - 1, SEEK_SET) == 0)
            at_line_start = pc::fgetc(pts) == '\n';
        char field[LEDGER_NAME_WIDTH + 1];
        bool ended = false;
        whole = at_line_start && pc::fseek(pts, start, SEEK_SET) == 0 &&
                read_piece(field, sizeof field, pts, &ended) &&
                read_rest_of_line(pts, start, field, ended, &line) && pc::ftell(pts) == end &&
                std::strcmp(line.Name, key) == 0;
    }
    pc::fseek(pts, end, SEEK_SET);
    if (whole && found) *found = line;
    return whole;
}

// The byte at `at` of a binary stream, or EOF.
int byte_at(pc::FILE* f, long at) {
    return pc::fseek(f, at, SEEK_SET) == 0 ? pc::fgetc(f) : EOF;
}

// Appends `line` (a whole line, "\n" for its end) to the ledger through `tail`, a binary
// stream in append mode, so that the file holds only whole lines afterwards. True when
// written; otherwise the file is as it was.
bool append_whole_line(pc::FILE* tail, const char* line) {
    int handle = pc::fileno(tail);
    long end = pc::filelength(handle);
    if (end < 0) return false;
    bool mend = end == g_length_seen;
    long marks = 0;
    while (mend && end - marks > 0 && byte_at(tail, end - marks - 1) == kCtrlZ)
        ++marks;
    long start = end - marks;
    if (marks > 0 && pc::chsize(handle, start) != 0) return false;
    char text[2 + LEDGER_LINE_BYTES + 1];
    std::size_t n = 0;
    int last = mend && start > 0 ? byte_at(tail, start - 1) : '\n';
    if (last == EOF) return false;
    if (last == '\r') {
        text[n++] = '\n';
    } else if (last != '\n') {
        text[n++] = '\r';
        text[n++] = '\n';
    }
    std::size_t chars = std::strlen(line) - 1;
    std::memcpy(text + n, line, chars);
    n += chars;
    text[n++] = '\r';
    text[n++] = '\n';
    bool written = pc::fseek(tail, 0, SEEK_END) == 0 && pc::fwrite(text, 1, n, tail) == n &&
                   pc::fflush(tail) == 0;
    if (written) return true;
    // Cut short: take the piece back, unless another node has appended behind it since.
    long now = pc::filelength(handle);
    if (now > start && now < start + long(n)) pc::chsize(handle, start);
    if (marks > 0 && pc::filelength(handle) == start) {
        pc::clearerr(tail);
        for (long i = 0; i < marks; ++i)
            pc::fputc(kCtrlZ, tail);
        pc::fflush(tail);
    }
    return false;
}

// True when the text stream's end at `end` is a Ctrl-Z that bytes other than Ctrl-Z marks
// follow. A line another node appended after the search reached the end is no such byte.
bool text_ends_early(long end, long length) {
    if (end < 0 || end >= length) return false;
    pc::FILE* raw = fsopen(g_ledger_name, "rb", pc::SH_DENYNO);
    if (!raw) return false;
    bool hidden = false;
    if (pc::fseek(raw, end, SEEK_SET) == 0 && pc::fgetc(raw) == kCtrlZ)
        for (int c = pc::fgetc(raw); c != EOF && !hidden; c = pc::fgetc(raw))
            hidden = c != kCtrlZ;
    pc::fclose(raw);
    return hidden;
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
    g_lf_alone = LedgerEndsLinesInLfAlone(pts);
    g_length_seen = -1;
    if (g_lf_alone) pc::printf(LEDGER_LF_ALONE_MESSAGE, name);
    pc::fseek(pts, 0, SEEK_SET);
    return pts;
}

int LedgerSearch(pc::FILE* pts, const char* wanted, points* rec) {
    char key[LEDGER_NAME_WIDTH + 1];
    if (!LedgerKey(key, wanted)) return LEDGER_BAD_NAME;
    if (g_lf_alone) return LEDGER_LF_ALONE;
    for (;;) {
        long start = pc::ftell(pts);
        char field[LEDGER_NAME_WIDTH + 1];
        std::memset(field, 0, sizeof field); // as read_piece does, for the line end's sake
        if (!fsgets(field, sizeof field, pts)) {
            if (!pc::feof(pts)) return LEDGER_UNREADABLE;
            break;
        }
        bool ended = std::memchr(field, '\n', sizeof field) != nullptr;
        points line{};
        if (read_rest_of_line(pts, start, field, ended, &line)) {
            if (std::strcmp(line.Name, key) != 0) continue;
            *rec = line;
            return LEDGER_FOUND;
        }
        // A damaged line under the caller's name: taking the caller for new would start the
        // points afresh on a second line.
        // A CR that ends the file is half a line end: the name before it is the line's.
        field[std::strcspn(field, "\n")] = 0;
        if (std::size_t n = std::strlen(field); n > 0 && field[n - 1] == '\r') field[n - 1] = 0;
        if (std::strcmp(TBStripSpaces(field), key) == 0) return LEDGER_DAMAGED;
    }
    long length = pc::filelength(pc::fileno(pts));
    if (text_ends_early(pc::ftell(pts), length)) {
        pc::printf(LEDGER_HIDDEN_MESSAGE, g_ledger_name);
        return LEDGER_HIDDEN;
    }
    g_length_seen = length;
    *rec = points{};
    std::strcpy(rec->Name, key);
    return LEDGER_NOT_FOUND;
}

int LedgerAppend(pc::FILE* pts, points* rec) {
    char key[LEDGER_NAME_WIDTH + 1];
    if (g_lf_alone || !LedgerKey(key, rec->Name)) return 0;
    std::strcpy(rec->Name, key);
    clamp_numbers(rec);
    char line[LEDGER_LINE_CHARS + 1];
    if (!LedgerLineFormat(line, *rec)) return 0;
    // Append mode puts each flushed write at the true end of the file, whatever other nodes
    // have appended since this stream read it.
    pc::FILE* tail = fsopen(g_ledger_name, "a+b", pc::SH_DENYNO);
    if (!tail) return 0;
    bool ok = append_whole_line(tail, line);
    g_length_seen = -1;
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
    char numbers[LEDGER_NUMBER_BYTES];
    if (!LedgerNumbersFormat(numbers, *rec)) return 0;
    if (pc::fseek(pts, -LEDGER_NUMBER_BYTES, SEEK_CUR) != 0) return 0;
    if (fsputs(numbers, pts) < 0) {
        pc::fseek(pts, LEDGER_NUMBER_BYTES, SEEK_CUR);
        return 0;
    }
    return pc::fflush(pts) == 0 ? 1 : 0;
}

namespace {

struct NumbersUpdate {
    const char* key;
    points* rec;
    void (*update)(points* line, void* context);
    void* context;
};

int update_numbers_under_lock(pc::FILE* pts, void* job_pointer) {
    NumbersUpdate& job = *static_cast<NumbersUpdate*>(job_pointer);
    points line{};
    if (!caller_line_before(pts, job.key, &line)) return 0;
    job.update(&line, job.context);
    clamp_numbers(&line);
    char numbers[LEDGER_NUMBER_BYTES];
    if (!LedgerNumbersFormat(numbers, line)) return 0;
    if (pc::fseek(pts, -LEDGER_NUMBER_BYTES, SEEK_CUR) != 0) return 0;
    if (pc::fputs(numbers, pts) < 0 || pc::fflush(pts) != 0) return 0;
    *job.rec = line;
    return 1;
}

} // namespace

int LedgerUpdateNumbers(pc::FILE* pts, points* rec, void (*update)(points* line, void* context),
                        void* context) {
    char key[LEDGER_NAME_WIDTH + 1];
    if (!LedgerKey(key, rec->Name)) return 0;
    NumbersUpdate job{key, rec, update, context};
    return fslocked(pts, update_numbers_under_lock, &job) == 1 ? 1 : 0;
}

int LedgerRewriteLine(pc::FILE* pts, points* rec) {
    char key[LEDGER_NAME_WIDTH + 1];
    if (!LedgerKey(key, rec->Name) || !caller_line_before(pts, key)) return 0;
    std::strcpy(rec->Name, key);
    clamp_numbers(rec);
    char line[LEDGER_LINE_CHARS + 1];
    if (!LedgerLineFormat(line, *rec)) return 0;
    if (pc::fseek(pts, -LEDGER_LINE_BYTES, SEEK_CUR) != 0) return 0;
    return pc::fputs(line, pts) >= 0 && pc::fflush(pts) == 0 ? 1 : 0;
}
