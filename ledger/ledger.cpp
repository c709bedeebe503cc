#include "ledger/ledger.h"

#include "kit/bbsdata/share_io.h"
#include "platform/console.h"

#include <cstring>

namespace {

constexpr int kCtrlZ = 26;

// The ledger's name, kept from LedgerOpen for the streams that read its bytes as they stand
// and append to it, and whether its lines end in LF alone.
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

// Every number as its column keeps it: the counters as their remainder when they are wider
// (so the next settlement counts only what happened since), the points held to the column.
void fit_numbers(points* rec) {
    rec->LastPostNumber = LedgerPostColumn(rec->LastPostNumber);
    rec->PtsAvailable = clamp(rec->PtsAvailable, LEDGER_POINTS_MIN, LEDGER_POINTS_MAX);
    rec->LastUploadNumber = LedgerKbytesColumn(rec->LastUploadNumber);
    rec->LastDownloadNumber = LedgerKbytesColumn(rec->LastDownloadNumber);
}

bool is_blank(char c) {
    return c == ' ';
}

// The file's bytes as they stand, read through a binary stream of their own: the caller's
// stream may be a text stream, which would fold the line ends the checks below count.
class RawLedger {
  public:
    RawLedger() : f_(fsopen(g_ledger_name, "rb", pc::SH_DENYNO)) {}
    ~RawLedger() {
        if (f_) pc::fclose(f_);
    }
    RawLedger(const RawLedger&) = delete;
    RawLedger& operator=(const RawLedger&) = delete;
    pc::FILE* get() const { return f_; }

  private:
    pc::FILE* f_;
};

enum class Seen { other, found, damaged };

// Whether one line of the ledger is the caller's: a whole line under the key, or a line under
// the key whose number columns are not whole.
Seen classify(const LedgerLineRead& read, const char* key, std::size_t klen, points* rec) {
    const char* bytes = read.bytes;
    const std::size_t n = read.n;
    const bool ended = read.ended;
    std::size_t lead = 0;
    while (lead < n && is_blank(bytes[lead]))
        ++lead;
    if (n - lead < klen || std::memcmp(bytes + lead, key, klen) != 0) return Seen::other;
    points line{};
    if (LedgerLineValid(read, &line)) {
        TBStripSpaces(line.Name);
        if (std::strcmp(line.Name, key) != 0) return Seen::other;
        *rec = line;
        return Seen::found;
    }
    // Not a whole line. What text readers see of it: up to a NUL, without its line end (a CR
    // that ends the file is half a line end).
    std::size_t t = n;
    if (ended) --t;
    if (const void* nul = std::memchr(bytes, 0, t))
        t = std::size_t(static_cast<const char*>(nul) - bytes);
    if (t > 0 && bytes[t - 1] == '\r') --t;
    // The name field stands whole, the numbers after it do not.
    char field[LEDGER_NAME_WIDTH + 1];
    std::size_t w = t < std::size_t(LEDGER_NAME_WIDTH) ? t : std::size_t(LEDGER_NAME_WIDTH);
    std::memcpy(field, bytes, w);
    field[w] = 0;
    if (std::strcmp(TBStripSpaces(field), key) == 0) return Seen::damaged;
    // Or the name and then nothing but numbers out of their columns (a hand edit).
    if (t < lead + klen) return Seen::other;
    const char* rest = bytes + lead + klen;
    std::size_t more = t - lead - klen;
    if (more > 0 && rest[0] != ' ' && rest[0] != '\t') return Seen::other;
    for (std::size_t i = 0; i < more; ++i)
        if (!std::strchr(" \t0123456789+-", rest[i]) || rest[i] == 0) return Seen::other;
    return Seen::damaged;
}

struct Scan {
    const char* key;
    points* rec;
    int result = LEDGER_UNREADABLE;
};

// Reads the ledger from the stream's position and finds the caller's line. Runs under the
// whole-file lock, which it holds for no more than the reads and a look at each line's start.
int scan_under_lock(pc::FILE* pts, void* context) {
    Scan& s = *static_cast<Scan*>(context);
    const std::size_t klen = std::strlen(s.key);
    RawLedger raw;
    LedgerLineReader reader;
    if (!raw.get() || !LedgerReaderStart(&reader, raw.get(), pc::ftell(pts))) return 0;
    LedgerLineRead line;
    int read;
    while ((read = LedgerReadLine(&reader, &line)) == LEDGER_READ_LINE) {
        Seen seen = classify(line, s.key, klen, s.rec);
        if (seen == Seen::found) {
            s.result = pc::fseek(pts, line.at + long(line.n), SEEK_SET) == 0 ? LEDGER_FOUND
                                                                             : LEDGER_UNREADABLE;
            return 0;
        }
        if (seen == Seen::damaged) {
            s.result = LEDGER_DAMAGED;
            return 0;
        }
    }
    // Lines after a Ctrl-Z in the middle are never read by a text reader.
    if (read == LEDGER_READ_HIDDEN) s.result = LEDGER_HIDDEN;
    if (read != LEDGER_READ_END) return 0;
    long length = pc::filelength(pc::fileno(pts));
    if (length < 0 || pc::fseek(pts, 0, SEEK_END) != 0) return 0;
    g_length_seen = length;
    s.result = LEDGER_NOT_FOUND;
    return 0;
}

// The caller's line that ends where the stream stands, as the file holds it.
struct CallerLine {
    long start = -1;
    char bytes[LEDGER_LINE_BYTES];
    points rec{};
};

// True when the line that ends where the stream stands is a whole ledger line of the caller
// with this key, as `raw` reads the file. The stream is not moved.
bool caller_line_before(pc::FILE* pts, const RawLedger& raw, const char* key, CallerLine* found) {
    const long start = pc::ftell(pts) - LEDGER_LINE_BYTES;
    points line{};
    if (!raw.get() || !LedgerLineAt(raw.get(), start, found->bytes, &line)) return false;
    TBStripSpaces(line.Name);
    if (std::strcmp(line.Name, key) != 0) return false;
    found->start = start;
    found->rec = line;
    return true;
}

// Replaces `n` bytes of the caller's line from column `column` (from 0) with `text`, and
// leaves the stream just after the line.
bool rewrite(pc::FILE* pts, const RawLedger& raw, const CallerLine& line, int column,
             const char* text, std::size_t n) {
    bool ok = LedgerWriteInPlace(pts, raw.get(), line.start + column, text, line.bytes + column, n);
    pc::fseek(pts, line.start + LEDGER_LINE_BYTES, SEEK_SET);
    return ok;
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
    pc::clearerr(tail);
    long now = pc::filelength(handle);
    if (now > start && now < start + long(n)) pc::chsize(handle, start);
    if (marks > 0 && pc::filelength(handle) == start) {
        for (long i = 0; i < marks; ++i)
            pc::fputc(kCtrlZ, tail);
        pc::fflush(tail);
    }
    return false;
}

struct Append {
    const char* line;
    long after = -1;
};

// Under the whole-file lock, so that a search never reads a line half appended.
int append_under_lock(pc::FILE*, void* context) {
    Append& job = *static_cast<Append*>(context);
    // Append mode puts each flushed write at the true end of the file, whatever other nodes
    // have appended since this stream read it.
    pc::FILE* tail = fsopen(g_ledger_name, "a+b", pc::SH_DENYNO);
    if (!tail) return 0;
    bool ok = append_whole_line(tail, job.line);
    job.after = ok ? pc::ftell(tail) : -1;
    pc::fclose(tail);
    return ok ? 1 : 0;
}

struct NumbersUpdate {
    const char* key;
    points* rec;
    void (*update)(points* line, void* context);
    void* context;
    bool whole_line;
};

// Reads the caller's line under the lock, changes it and writes it back before the lock goes.
int update_under_lock(pc::FILE* pts, void* job_pointer) {
    NumbersUpdate& job = *static_cast<NumbersUpdate*>(job_pointer);
    CallerLine line;
    RawLedger raw;
    if (!caller_line_before(pts, raw, job.key, &line)) return 0;
    points now = *job.rec;
    if (job.update) {
        now = line.rec;
        job.update(&now, job.context);
    }
    std::strcpy(now.Name, job.key);
    fit_numbers(&now);
    bool ok;
    if (job.whole_line) {
        char text[LEDGER_LINE_CHARS + 1];
        if (!LedgerLineFormat(text, now)) return 0;
        // The line end stays as it is: only the name and the numbers are written.
        ok = rewrite(pts, raw, line, 0, text, LEDGER_LINE_BYTES - 2);
    } else {
        char numbers[LEDGER_NUMBER_BYTES];
        if (!LedgerNumbersFormat(numbers, now)) return 0;
        ok = rewrite(pts, raw, line, LEDGER_NAME_WIDTH, numbers, LEDGER_NUMBER_BYTES - 2);
    }
    if (!ok) return 0;
    if (job.update) {
        *job.rec = now;
    } else {
        char name[LEDGER_NAME_WIDTH + 1];
        std::strcpy(name, job.rec->Name);
        *job.rec = now;
        if (!job.whole_line) std::strcpy(job.rec->Name, name);
    }
    return 1;
}

int update(pc::FILE* pts, points* rec, void (*change)(points*, void*), void* context,
           bool whole_line) {
    char key[LEDGER_NAME_WIDTH + 1];
    if (!LedgerKey(key, rec->Name)) return 0;
    NumbersUpdate job{key, rec, change, context, whole_line};
    return fslocked(pts, update_under_lock, &job) == 1 ? 1 : 0;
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
    {
        RawLedger raw;
        g_lf_alone = raw.get() && LedgerEndsLinesInLfAlone(raw.get());
    }
    g_length_seen = -1;
    if (g_lf_alone) pc::printf(LEDGER_LF_ALONE_MESSAGE, name);
    pc::fseek(pts, 0, SEEK_SET);
    return pts;
}

int LedgerSearch(pc::FILE* pts, const char* wanted, points* rec) {
    char key[LEDGER_NAME_WIDTH + 1];
    if (!LedgerKey(key, wanted)) return LEDGER_BAD_NAME;
    if (g_lf_alone) return LEDGER_LF_ALONE;
    points line{};
    Scan scan{key, &line};
    if (fslocked(pts, scan_under_lock, &scan) != 0) return LEDGER_UNREADABLE;
    if (scan.result == LEDGER_HIDDEN) pc::printf(LEDGER_HIDDEN_MESSAGE, g_ledger_name);
    if (scan.result == LEDGER_FOUND) *rec = line;
    if (scan.result == LEDGER_NOT_FOUND) {
        *rec = points{};
        std::strcpy(rec->Name, key);
    }
    return scan.result;
}

int LedgerAppend(pc::FILE* pts, points* rec) {
    char key[LEDGER_NAME_WIDTH + 1];
    if (g_lf_alone || !LedgerKey(key, rec->Name)) return 0;
    std::strcpy(rec->Name, key);
    fit_numbers(rec);
    char line[LEDGER_LINE_CHARS + 1];
    if (!LedgerLineFormat(line, *rec)) return 0;
    Append job{line};
    int ok = fslocked(pts, append_under_lock, &job);
    g_length_seen = -1;
    if (ok != 1) return 0;
    if (job.after < 0 || pc::fseek(pts, job.after, SEEK_SET) != 0) pc::fseek(pts, 0, SEEK_END);
    return 1;
}

int LedgerRewriteNumbers(pc::FILE* pts, points* rec) {
    return update(pts, rec, nullptr, nullptr, false);
}

int LedgerUpdateNumbers(pc::FILE* pts, points* rec, void (*change)(points* line, void* context),
                        void* context) {
    return update(pts, rec, change, context, false);
}

int LedgerRewriteLine(pc::FILE* pts, points* rec) {
    return update(pts, rec, nullptr, nullptr, true);
}
