// The runtime's streams over DOS handles, with the DOS C runtime's text mode: "\n" is CR LF in
// the file, a Ctrl-Z ends a text file, and positions always count file bytes.
#include "platform/dos_files.h"
#include "platform/dos_stream.h"
#include "platform/files.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace pc {
namespace {

// Also the size from which binary reads and untranslated writes go straight to the device instead
// of through the buffer.
constexpr std::size_t kBufferSize = 4096;
// What a text stream reads first after it has moved or dropped its read-ahead: a line or a
// few. A share-aware line read drops the read-ahead before every line, so a whole buffer
// there would be copied in only to be thrown away.
constexpr std::size_t kFirstTextRead = 512;
constexpr int kCtrlZ = 26;

// Open file streams, oldest first. Never destroyed: kit objects close their files from their
// own destructors at exit, in an order no one controls.
std::vector<FILE*>& open_streams() {
    static auto* streams = new std::vector<FILE*>;
    return *streams;
}

// Console output counts as successful whatever happens; on a DOS handle a short write is a
// failure.
bool device_write(FILE* f, const char* p, std::size_t n) {
    if (f->console_out) {
        f->console_out(p, n);
        return true;
    }
    return dos::write(f->handle, p, n) == long(n);
}

long device_read(FILE* f, char* p, std::size_t n) {
    if (f->console_in) return f->console_in(p, int(std::min<std::size_t>(n, INT_MAX)));
    return dos::read(f->handle, p, n);
}

// wlen is cleared before the write, so bytes that fail to go out are dropped and not sent again by
// a later flush. The stream stays in writing mode.
bool flush_writes(FILE* f) {
    if (f->mode != FILE::Mode::writing || f->wlen == 0) return true;
    std::size_t n = f->wlen;
    f->wlen = 0;
    if (!device_write(f, f->buf.data(), n)) {
        f->error = true;
        return false;
    }
    return true;
}

// Where the host descriptor stands (-1 for the console).
std::int64_t handle_position(FILE* f) {
    if (f->console_in || f->console_out) return -1;
    return dos::seek(f->handle, 0, SEEK_CUR);
}

// The descriptor runs ahead of the program while reading and behind it while writing. With the
// descriptor at 512, 412 bytes unread and one byte pushed back, the program stands at 512 - 413 =
// 99. More pushed-back bytes than the file has before this point would go negative, hence the
// floor of 0.
std::int64_t logical_position(FILE* f) {
    std::int64_t at = handle_position(f);
    if (at < 0) return -1;
    if (f->mode == FILE::Mode::reading)
        at -= std::int64_t(f->rend - f->rpos + f->pushed_bytes);
    else if (f->mode == FILE::Mode::writing)
        at += std::int64_t(f->wlen);
    return at < 0 ? 0 : at;
}

// Drops read-ahead, leaving the descriptor where the program stands.
bool drop_read_ahead(FILE* f) {
    if (f->mode != FILE::Mode::reading) return true;
    // Pushed-back bytes count as unread too, so the seek below also returns over them.
    std::size_t ahead = f->rend - f->rpos + f->pushed_bytes;
    f->rpos = f->rend = 0;
    f->npushed = 0;
    f->pushed_bytes = 0;
    f->last_width = 0;
    f->mode = FILE::Mode::idle;
    // The console cannot seek, so its read-ahead is simply lost.
    if (ahead == 0 || f->console_in) return true;
    return dos::seek(f->handle, -std::int64_t(ahead), SEEK_CUR) >= 0;
}

// Entering reading mode from any other mode empties the buffer window and sets first_read, which
// makes the first fill of a text stream a short one. Buffered writes go out first because both
// directions share one buffer and one descriptor position.
bool begin_read(FILE* f) {
    if (f->mode == FILE::Mode::reading) return true;
    if (!f->can_read) {
        f->error = true;
        return false;
    }
    if (f->mode == FILE::Mode::writing) {
        if (!flush_writes(f)) return false;
    }
    f->mode = FILE::Mode::reading;
    f->rpos = f->rend = 0;
    f->first_read = true;
    return true;
}

// Writing may follow reading directly (the runtime is lenient there): the read-ahead is
// given back first, so the write lands where the program stands.
bool begin_write(FILE* f) {
    if (f->mode == FILE::Mode::writing) return true;
    if (!f->can_write) {
        f->error = true;
        return false;
    }
    if (!drop_read_ahead(f)) {
        f->error = true;
        return false;
    }
    f->mode = FILE::Mode::writing;
    f->wlen = 0;
    return true;
}

// Makes at least `need` unread bytes available if the file has them; false at the end.
bool fill(FILE* f, std::size_t need) {
    while (f->rend - f->rpos < need) {
        // Unread bytes move to the front to make room behind them. This invalidates what lies
        // before rpos, which is why unget_char checks rpos before it steps back.
        if (f->rpos > 0) {
            std::memmove(f->buf.data(), f->buf.data() + f->rpos, f->rend - f->rpos);
            f->rend -= f->rpos;
            f->rpos = 0;
        }
        std::size_t room = f->buf.size() - f->rend;
        if (f->first_read && f->text) room = std::min(room, std::max(need, kFirstTextRead));
        f->first_read = false;
        long got = device_read(f, f->buf.data() + f->rend, room);
        if (got < 0) f->error = true;
        if (got <= 0) return false;
        f->rend += std::size_t(got);
    }
    return true;
}

// Records what unget_char needs to undo this read: the character as the program saw it and how
// many file bytes it took, 2 for a CR LF pair.
int remember(FILE* f, int c, std::size_t width) {
    f->last_char = c;
    f->last_width = width;
    return c;
}

// The character given back last, read again.
int take_pushed(FILE* f) {
    int i = --f->npushed;
    f->pushed_bytes -= f->pushed_width[i];
    // The character came from the side store and not from the buffer, so no later character may
    // match it and step rpos back; giving it back again stores it aside with the same width.
    f->last_char = -1;
    f->last_width = f->pushed_width[i];
    return f->pushed[i];
}

// One character as the program sees it, or EOF (which sets the end-of-file indicator only
// when the file had nothing more).
int get_char(FILE* f) {
    f->last_width = 0;
    if (f->npushed > 0) return take_pushed(f);
    if (!begin_read(f)) return EOF;
    if (f->at_ctrl_z || !fill(f, 1)) {
        // A failed read sets only the error indicator, so the program can tell it from the end of
        // the file.
        if (!f->error) f->eof = true;
        return EOF;
    }
    int c = static_cast<unsigned char>(f->buf[f->rpos]);
    if (f->text && !f->console_in) {
        // The Ctrl-Z is not consumed: rpos stays on it, so the reported position is that of the
        // Ctrl-Z. at_ctrl_z holds further reads at the end until a successful fseek.
        if (c == kCtrlZ) {
            f->at_ctrl_z = true;
            f->eof = true;
            return EOF;
        }
        if (c == '\r') {
            // The CR may be the last byte in the buffer, so another fill may be needed to see what
            // follows. That fill resets rpos to 0; after the LF it is 1, less than the width of 2,
            // and giving this "\n" back has to go through the side store. A CR with no LF after it
            // is returned as it is.
            ++f->rpos;
            if (fill(f, 1) && f->buf[f->rpos] == '\n') {
                ++f->rpos;
                return remember(f, '\n', 2);
            }
            return remember(f, '\r', 1);
        }
    }
    ++f->rpos;
    return remember(f, c, 1);
}

// A character given back stands where the character it undoes began: the same character
// steps back over its bytes in the buffer, any other (or one whose line end was split across
// two buffer fills) is kept aside with the width of the bytes it undoes. Only the last
// character read has a known width; a character given back beyond it counts one byte, as
// every character does in binary mode.
void unget_char(FILE* f, int c) {
    if (c == EOF) return;
    std::size_t width = f->last_width;
    // The width belongs to one character only; cleared here, it cannot be used for a second one
    // given back in a row.
    f->last_width = 0;
    f->eof = false;
    if (f->npushed == 0 && f->mode == FILE::Mode::reading && width > 0 && c == f->last_char &&
        f->rpos >= width) {
        f->rpos -= width;
        return;
    }
    if (f->npushed == int(sizeof f->pushed)) return;
    if (width == 0) width = 1;
    f->pushed[f->npushed] = static_cast<unsigned char>(c);
    f->pushed_width[f->npushed] = static_cast<unsigned char>(width);
    ++f->npushed;
    f->pushed_bytes += width;
}

// Flushes as soon as the buffer is full, so there is room for one more byte whenever this is
// entered.
bool put_raw(FILE* f, char c) {
    f->buf[f->wlen++] = c;
    return f->wlen < f->buf.size() || flush_writes(f);
}

// Writes `n` bytes as the program gives them; text streams turn "\n" into CR LF.
bool put_bytes(FILE* f, const char* p, std::size_t n) {
    if (!begin_write(f)) return false;
    if (!f->text || f->console_out) {
        // A block of at least a buffer's size goes out directly, after the buffered bytes that
        // precede it in the file.
        if (n >= f->buf.size()) {
            if (!flush_writes(f)) return false;
            if (!device_write(f, p, n)) {
                f->error = true;
                return false;
            }
            return true;
        }
        while (n > 0) {
            std::size_t k = std::min(n, f->buf.size() - f->wlen);
            std::memcpy(f->buf.data() + f->wlen, p, k);
            f->wlen += k;
            p += k;
            n -= k;
            if (f->wlen == f->buf.size() && !flush_writes(f)) return false;
        }
        return true;
    }
    // Each LF gets a CR of its own, whatever stands before it: "a\n" becomes three bytes, and a
    // "\r\n" from the program becomes CR CR LF.
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] == '\n' && !put_raw(f, '\r')) return false;
        if (!put_raw(f, p[i])) return false;
    }
    return true;
}

// The console streams pass each call's output on at once.
bool end_call(FILE* f, bool ok) {
    // The flush comes first in the condition so that it runs even when the write before it has
    // failed.
    if (f->console_out) return flush_writes(f) && ok;
    return ok;
}

bool parse_mode(const char* mode, dos::OpenRequest& rq, bool& text) {
    if (!mode) return false;
    bool plus = false;
    text = true;
    // The letters after the first may come in any order, so "r+b" and "rb+" are the same. Text is
    // the default, and the last of several b and t decides. An unknown letter rejects the whole
    // mode.
    for (const char* p = mode + 1; *p; ++p) {
        if (*p == '+')
            plus = true;
        else if (*p == 'b')
            text = false;
        else if (*p == 't')
            text = true;
        else
            return false;
    }
    switch (mode[0]) {
    case 'r':
        rq.access = plus ? dos::Access::read_write : dos::Access::read;
        break;
    case 'w':
        rq.access = plus ? dos::Access::read_write : dos::Access::write;
        rq.create = rq.truncate = true;
        break;
    case 'a':
        rq.access = plus ? dos::Access::read_write : dos::Access::write;
        rq.create = rq.append = true;
        break;
    default:
        return false;
    }
    return true;
}

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Larger than every base in use, so the digit loop's single comparison with the base also
    // rejects characters that are no digits.
    return 99;
}

} // namespace

namespace dos {

std::vector<FILE*>& console_streams() {
    static auto* streams = new std::vector<FILE*>;
    return *streams;
}

// Only pending output is written; read-ahead and open handles stay as they are, unlike with
// fflush(nullptr), which also drops read-ahead. Failures show only in each stream's error
// indicator.
void flush_all_streams() {
    for (FILE* f : open_streams())
        flush_writes(f);
}

// Deletes every open file stream, so FILE pointers still held by callers are dangling afterwards.
// The list is cleared last, as the loop walks it.
void release_streams() {
    for (FILE* f : open_streams()) {
        flush_writes(f);
        dos::close(f->handle);
        delete f;
    }
    open_streams().clear();
}

} // namespace dos

FILE* _fsopen(const char* path, const char* mode, int shflag) {
    dos::OpenRequest rq;
    bool text = true;
    if (!parse_mode(mode, rq, text)) {
        _doserrno = 12; // invalid access code
        return nullptr;
    }
    rq.share = shflag;
    int h = dos::open(path, rq);
    if (h < 0) return nullptr;
    FILE* f = new FILE;
    f->handle = h;
    f->can_read = rq.access != dos::Access::write;
    f->can_write = rq.access != dos::Access::read;
    f->append = rq.append;
    f->text = text;
    f->buf.resize(kBufferSize);
    open_streams().push_back(f);
    return f;
}

FILE* fopen(const char* path, const char* mode) {
    return _fsopen(path, mode, SH_COMPAT);
}

int fclose(FILE* f) {
    if (!f) return EOF;
    // The pointer is looked up before anything is read through it, so a stream already closed is
    // answered with EOF and its freed memory is not touched.
    auto it = std::find(open_streams().begin(), open_streams().end(), f);
    if (it == open_streams().end()) {
        // The console streams stay open; anything else is no open stream (closed twice).
        auto& con = dos::console_streams();
        if (std::find(con.begin(), con.end(), f) != con.end()) return flush_writes(f) ? 0 : EOF;
        return EOF;
    }
    open_streams().erase(it);
    bool ok = flush_writes(f);
    // The close stands on the left so that the handle is released even when the flush failed;
    // either failure makes the result EOF.
    ok = dos::close(f->handle) == 0 && ok;
    delete f;
    return ok ? 0 : EOF;
}

int fcloseall() {
    int n = 0;
    // Each fclose removes its stream from the list even when it reports a failure, so the loop
    // ends. The count includes such failures, and the console streams are not in this list.
    while (!open_streams().empty()) {
        fclose(open_streams().back());
        ++n;
    }
    return n;
}

// Null means every open file stream, and one failure does not keep the others from being flushed.
// Console streams are not among them; they have to be flushed by name.
int fflush(FILE* f) {
    if (!f) {
        bool ok = true;
        for (FILE* s : open_streams())
            ok = fflush(s) == 0 && ok;
        return ok ? 0 : EOF;
    }
    if (f->mode == FILE::Mode::writing) return flush_writes(f) ? 0 : EOF;
    // Flushing a read stream forgets what was read ahead, so the next read sees the file as
    // other programs have left it.
    if (f->mode == FILE::Mode::reading && !f->console_in) return drop_read_ahead(f) ? 0 : EOF;
    return 0;
}

int fgetc(FILE* f) {
    if (!f) return EOF;
    return get_char(f);
}

// Fails with EOF when the side store is full, even if the character could have gone back into the
// buffer. On a stream not yet reading it first enters reading mode, which writes out pending
// output. A success clears the end-of-file indicator.
int ungetc(int c, FILE* f) {
    if (!f || c == EOF || f->npushed == int(sizeof f->pushed)) return EOF;
    if (f->mode != FILE::Mode::reading && !begin_read(f)) return EOF;
    unget_char(f, c);
    return static_cast<unsigned char>(c);
}

namespace {

// How many of the next unread bytes (at most `room`) fgets may copy as they stand: none
// pushed back, and up to the first line end, or CR or Ctrl-Z of a text stream, which take
// get_char's care.
std::size_t plain_run(const FILE* f, std::size_t room) {
    // Zero is no end of file: it sends fgets to get_char, which starts reading, refills the buffer
    // or handles the special byte. Copying then goes on in runs.
    if (f->mode != FILE::Mode::reading || f->npushed > 0 || f->console_in || f->at_ctrl_z) return 0;
    const char* from = f->buf.data() + f->rpos;
    room = std::min(room, f->rend - f->rpos);
    std::size_t k = 0;
    if (f->text)
        while (k < room && from[k] != '\n' && from[k] != '\r' && from[k] != kCtrlZ)
            ++k;
    else
        while (k < room && from[k] != '\n')
            ++k;
    return k;
}

} // namespace

// Alternates between copying whole runs and taking single characters, until a line end, the end of
// input or n - 1 characters. The line end is stored. With n = 1 nothing is read and the result is
// an empty string.
char* fgets(char* buf, int n, FILE* f) {
    if (!f || !buf || n <= 0) return nullptr;
    int len = 0;
    while (len < n - 1) {
        if (std::size_t k = plain_run(f, std::size_t(n - 1 - len))) {
            std::memcpy(buf + len, f->buf.data() + f->rpos, k);
            f->rpos += k;
            len += int(k);
            // The run bypassed get_char, so its last byte is recorded here; an ungetc after fgets
            // can then step back in the buffer.
            remember(f, static_cast<unsigned char>(buf[len - 1]), 1);
            continue;
        }
        int c = get_char(f);
        if (c == EOF) break;
        buf[len++] = char(c);
        if (c == '\n') break;
    }
    buf[len] = '\0';
    // The end of the file counts as failure only when nothing was stored, so a last line without a
    // line end is still returned. An error indicator that is set gives null even with characters
    // in the buffer.
    if (f->error || (len == 0 && n > 1)) return nullptr;
    return buf;
}

std::size_t fread(void* buf, std::size_t size, std::size_t count, FILE* f) {
    if (!f || size == 0 || count == 0) return 0;
    // Keeps size * count from wrapping, which would make the request look small.
    if (count > SIZE_MAX / size) count = SIZE_MAX / size;
    char* out = static_cast<char*>(buf);
    std::size_t want = size * count, got = 0;
    if (f->text || f->console_in) {
        while (got < want) {
            int c = get_char(f);
            if (c == EOF) break;
            out[got++] = char(c);
        }
        // Only whole items count: 10 bytes read with a size of 4 give 2, though all 10 bytes are
        // stored and consumed.
        return got / size;
    }
    // Pushed-back characters come before the buffered bytes, newest first.
    while (got < want && f->npushed > 0)
        out[got++] = char(take_pushed(f));
    // The bytes before rpos may not be the ones last delivered, as a direct read leaves the buffer
    // untouched. Without a known width, a following ungetc keeps its character aside.
    f->last_width = 0;
    if (got < want && !begin_read(f)) return got / size;
    while (got < want) {
        if (f->rpos < f->rend) {
            std::size_t k = std::min(want - got, f->rend - f->rpos);
            std::memcpy(out + got, f->buf.data() + f->rpos, k);
            f->rpos += k;
            got += k;
            continue;
        }
        long r;
        // Reached only with the buffer used up, so a direct read cannot overtake buffered bytes.
        // With 10000 bytes wanted and 100 buffered, the 100 are copied first and the other 9900
        // are asked for directly.
        if (want - got >= f->buf.size()) {
            r = device_read(f, out + got, want - got); // large reads bypass the buffer
            if (r > 0) got += std::size_t(r);
        } else {
            // The 1 only means that the buffer has bytes again; the copy and its count happen on
            // the next pass.
            r = fill(f, 1) ? 1 : (f->error ? -1 : 0);
        }
        if (r < 0) f->error = true;
        if (r == 0) f->eof = true;
        if (r <= 0) break;
    }
    return got / size;
}

int fputc(int c, FILE* f) {
    if (!f) return EOF;
    char ch = char(c);
    if (!end_call(f, put_bytes(f, &ch, 1))) return EOF;
    return static_cast<unsigned char>(ch);
}

int fputs(const char* s, FILE* f) {
    if (!f || !s) return EOF;
    std::size_t n = std::strlen(s);
    if (!end_call(f, put_bytes(f, s, n))) return EOF;
    // The last character written is the result, or 0 for an empty string, so success is never EOF.
    return n ? static_cast<unsigned char>(s[n - 1]) : 0;
}

std::size_t fwrite(const void* buf, std::size_t size, std::size_t count, FILE* f) {
    if (!f || size == 0 || count == 0) return 0;
    if (count > SIZE_MAX / size) return 0;
    // All or nothing for the caller: a failure returns 0 even if part of the data has already gone
    // out.
    if (!end_call(f, put_bytes(f, static_cast<const char*>(buf), size * count))) return 0;
    return count;
}

int fprintf(FILE* f, const char* format, ...) {
    std::va_list ap;
    va_start(ap, format);
    int n = vfprintf(f, format, ap);
    va_end(ap);
    return n;
}

int vfprintf(FILE* f, const char* format, std::va_list ap) {
    if (!f || !format) return EOF;
    char small[512];
    std::va_list again;
    // Formatting uses up `ap`, so a second pass for long output needs a copy taken beforehand.
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, format, ap);
    if (n < 0) {
        va_end(again);
        return EOF;
    }
    bool ok;
    // vsnprintf returns the full length without the terminator: 511 characters still fit, 512 need
    // the second pass.
    if (std::size_t(n) < sizeof small) {
        ok = put_bytes(f, small, std::size_t(n));
    } else {
        std::vector<char> big(std::size_t(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        ok = put_bytes(f, big.data(), std::size_t(n));
    }
    va_end(again);
    // The result is the formatted length; the CRs a text stream adds are not in it.
    return end_call(f, ok) ? n : EOF;
}

int fseek(FILE* f, long offset, int whence) {
    if (!f || f->console_in || f->console_out) return -1;
    // Pending output has to land at the old position before the descriptor moves.
    if (!flush_writes(f)) return -1;
    std::int64_t target;
    if (whence == SEEK_SET) {
        target = offset;
    } else if (whence == SEEK_CUR) {
        // Relative to where the program stands, not the descriptor: with the descriptor at 512 and
        // 412 bytes unread, an offset of -50 leads to 100 - 50 = 50. Offsets are file bytes, so a
        // text line end counts 2.
        std::int64_t at = logical_position(f);
        if (at < 0) return -1;
        target = at + offset;
    } else if (whence == SEEK_END) {
        std::int64_t end = dos::seek(f->handle, 0, SEEK_END);
        if (end < 0) return -1;
        target = end + offset;
    } else {
        return -1;
    }
    if (target < 0) return -1;
    if (dos::seek(f->handle, target, SEEK_SET) < 0) return -1;
    // After the move, nothing buffered or pushed back matches the position any more. The next read
    // or write chooses its mode anew, and clearing at_ctrl_z lets a text stream read again after
    // it had met a Ctrl-Z.
    f->mode = FILE::Mode::idle;
    f->rpos = f->rend = f->wlen = 0;
    f->npushed = 0;
    f->pushed_bytes = 0;
    f->last_width = 0;
    f->eof = false;
    f->at_ctrl_z = false;
    return 0;
}

long ftell(FILE* f) {
    if (!f) return -1;
    // After appending, the host knows where the data really went.
    if (f->append && f->mode == FILE::Mode::writing && !flush_writes(f)) return -1;
    return long(logical_position(f));
}

void rewind(FILE* f) {
    if (!f) return;
    fseek(f, 0, SEEK_SET);
    // fseek leaves the error indicator alone, so it is cleared here, whether or not the seek
    // succeeded.
    f->error = false;
}

int feof(FILE* f) {
    return f && f->eof ? 1 : 0;
}

int ferror(FILE* f) {
    return f && f->error ? 1 : 0;
}

void clearerr(FILE* f) {
    if (!f) return;
    // at_ctrl_z stays set, so a text stream stopped at a Ctrl-Z reports the end of the file again
    // on its next read.
    f->eof = false;
    f->error = false;
}

int fileno(FILE* f) {
    return f ? f->handle : -1;
}

int fscanf(FILE* f, const char* format, ...) {
    std::va_list ap;
    va_start(ap, format);
    int n = vfscanf(f, format, ap);
    va_end(ap);
    return n;
}

// Walks the format once, reading through get_char and returning at most one unused character at
// each step. It therefore shares the text translation and position keeping of the other reads, and
// what stopped a conversion is still there for the next call.
int vfscanf(FILE* f, const char* format, std::va_list ap) {
    if (!f || !format) return EOF;
    int assigned = 0;
    bool converted = false; // a conversion has completed
    // Counts characters as the program sees them, for %n: a CR LF in a text stream adds 1, not 2.
    long consumed = 0;
    auto next = [&] {
        int c = get_char(f);
        if (c != EOF) ++consumed;
        return c;
    };
    auto back = [&](int c) {
        if (c == EOF) return;
        unget_char(f, c);
        --consumed;
    };
    // EOF is the answer only while no conversion has completed. A suppressed one counts as
    // completed, so "%*d %d" on "5" returns 0.
    auto input_failure = [&] { return converted ? assigned : EOF; };

    for (const char* p = format; *p; ++p) {
        unsigned char fc = static_cast<unsigned char>(*p);
        // White space in the format matches any amount in the input, including none, so the end of
        // input is no failure here.
        if (is_space(fc)) {
            int c;
            while (is_space(c = next())) {
            }
            back(c);
            continue;
        }
        if (fc != '%' || p[1] == '%') {
            if (fc == '%') ++p;
            int c = next();
            if (c == EOF) return input_failure();
            if (c != fc) {
                back(c);
                return assigned;
            }
            continue;
        }
        ++p;
        bool suppress = false;
        if (*p == '*') {
            suppress = true;
            ++p;
        }
        long width = 0;
        while (*p >= '0' && *p <= '9')
            width = width * 10 + (*p++ - '0');
        int size = 0; // -2 hh, -1 h, 0 int, 1 l, 2 ll
        if (*p == 'h') {
            size = -1;
            if (*++p == 'h') {
                size = -2;
                ++p;
            }
        } else if (*p == 'l') {
            size = 1;
            if (*++p == 'l') {
                size = 2;
                ++p;
            }
        } else if (*p == 'L' || *p == 'j' || *p == 'z' || *p == 't') {
            size = 2;
            ++p;
        }
        char conv = *p;
        // A format that ends inside a conversion stops the scan with what has been assigned so
        // far.
        if (!conv) break;

        // Reads no input and does not count as an assignment.
        if (conv == 'n') {
            if (!suppress) {
                if (size == 1)
                    *va_arg(ap, long*) = consumed;
                else
                    *va_arg(ap, int*) = int(consumed);
            }
            continue;
        }
        // %c and %[ take white space as data; every other conversion skips it first.
        if (conv != 'c' && conv != '[') {
            int c;
            while (is_space(c = next())) {
            }
            if (c == EOF) return input_failure();
            back(c);
        }
        // Stores exactly `width` characters, one by default, and adds no terminator.
        if (conv == 'c') {
            if (width == 0) width = 1;
            char* out = suppress ? nullptr : va_arg(ap, char*);
            long k = 0;
            for (; k < width; ++k) {
                int c = next();
                if (c == EOF) break;
                if (out) out[k] = char(c);
            }
            if (k == 0) return input_failure();
            if (k < width) return input_failure() == EOF ? EOF : assigned;
            converted = true;
            if (!suppress) ++assigned;
            continue;
        }
        if (conv == 's' || conv == '[') {
            bool set[256] = {};
            if (conv == '[') {
                ++p;
                bool negate = false;
                if (*p == '^') {
                    negate = true;
                    ++p;
                }
                // A ']' right after the bracket or the '^' is a member of the set and does not end
                // it. A '-' is a range only between two characters: "a-f" adds six, while the '-'
                // in "a-]" stands for itself.
                const char* first = p;
                for (; *p && (*p != ']' || p == first); ++p) {
                    unsigned char lo = static_cast<unsigned char>(*p);
                    if (p[1] == '-' && p[2] && p[2] != ']') {
                        unsigned char hi = static_cast<unsigned char>(p[2]);
                        for (int ch = lo; ch <= hi; ++ch)
                            set[ch] = true;
                        p += 2;
                    } else {
                        set[lo] = true;
                    }
                }
                if (!*p) return assigned; // an unterminated set
                if (negate)
                    for (bool& b : set)
                        b = !b;
            } else {
                for (int ch = 0; ch < 256; ++ch)
                    set[ch] = !is_space(ch);
            }
            char* out = suppress ? nullptr : va_arg(ap, char*);
            long k = 0;
            int c = EOF;
            while (width == 0 || k < width) {
                c = next();
                if (c == EOF || !set[c]) break;
                if (out) out[k] = char(c);
                ++k;
            }
            // Only a character that stopped the loop goes back. With "%3s" on "abcd" the width
            // ends the loop, `c` is the stored 'c', and 'd' has not been read.
            if (c != EOF && (width == 0 || k < width)) back(c);
            if (k == 0) return c == EOF ? input_failure() : assigned;
            if (out) out[k] = '\0';
            converted = true;
            if (!suppress) ++assigned;
            continue;
        }
        int base;
        bool is_signed = true;
        switch (conv) {
        case 'd':
            base = 10;
            break;
        case 'i':
            base = 0;
            break;
        case 'u':
            base = 10;
            is_signed = false;
            break;
        case 'o':
            base = 8;
            is_signed = false;
            break;
        case 'x':
        case 'X':
            base = 16;
            is_signed = false;
            break;
        default:
            return assigned; // a conversion this runtime does not offer
        }
        // `left` is the number of characters the field may still take, sign and prefix included.
        // Once it reaches 0, no further character is read and `c` becomes EOF: "%2d" on "1234"
        // takes 12 and leaves "34" for the next conversion.
        long left = width == 0 ? LONG_MAX : width;
        int c = next();
        bool negative = false;
        if ((c == '-' || c == '+') && left > 0) {
            negative = c == '-';
            --left;
            c = left > 0 ? next() : EOF;
        }
        if (base == 0) {
            base = 10;
            // Provisional: a leading 0 means octal until the branch below sees an 'x'. With %i,
            // "017" gives 15 and "0x1F" gives 31.
            if (c == '0' && left > 0) {
                base = 8;
            }
        }
        unsigned long long value = 0;
        bool any = false, overflow = false;
        if (base == 16 && c == '0' && left > 1) {
            any = true; // "0" alone is a number; "0x" leads hexadecimal digits
            --left;
            c = next();
            if ((c == 'x' || c == 'X') && left > 0) {
                --left;
                c = left > 0 ? next() : EOF;
            }
        } else if (base == 8 && conv == 'i') {
            // The 0 just read is a complete number by itself, so the conversion succeeds even if
            // no digit follows.
            any = true;
            --left;
            c = left > 0 ? next() : EOF;
            if ((c == 'x' || c == 'X') && left > 0) {
                base = 16;
                --left;
                c = left > 0 ? next() : EOF;
            }
        }
        while (left > 0 && c != EOF && digit_value(c) < base) {
            unsigned long long d = unsigned(digit_value(c));
            // Tests before multiplying, as the product would wrap unnoticed. Digits after an
            // overflow are still consumed, so the rest of a long number is not taken for the next
            // field.
            if (value > (ULLONG_MAX - d) / unsigned(base))
                overflow = true;
            else
                value = value * unsigned(base) + d;
            any = true;
            --left;
            c = left > 0 ? next() : EOF;
        }
        if (left > 0 || c != EOF) back(c);
        // Without a digit this is a matching failure, unless the input ended before any conversion
        // had completed.
        if (!any) return c == EOF && !converted ? EOF : assigned;
        converted = true;
        if (overflow) value = ULLONG_MAX;
        long long sv;
        if (is_signed) {
            // Out-of-range input saturates, as strtol does.
            if (negative)
                sv = value > (unsigned long long)LLONG_MAX + 1 ? LLONG_MIN : -(long long)value;
            else
                sv = value > (unsigned long long)LLONG_MAX ? LLONG_MAX : (long long)value;
            long long lo = size == 2 ? LLONG_MIN : size == 1 ? LONG_MIN : INT_MIN;
            long long hi = size == 2 ? LLONG_MAX : size == 1 ? LONG_MAX : INT_MAX;
            if (size < 0) {
                lo = INT_MIN;
                hi = INT_MAX;
            }
            // Limits the value to the destination's range before it is narrowed: with %d,
            // 3000000000 stores 2147483647 where int has 32 bits.
            sv = std::clamp(sv, lo, hi);
        } else {
            // A minus sign on an unsigned conversion wraps as in C arithmetic: "-1" with %u stores
            // all bits set.
            sv = (long long)(negative ? 0 - value : value);
        }
        // A suppressed conversion has consumed its input but takes no argument, so the list stays
        // in step with the format.
        if (suppress) continue;
        ++assigned;
        // The pointer type taken must match the length modifier, as it decides how many bytes are
        // written. Unsigned conversions use the signed type of the same width, which stores the
        // same bits.
        switch (size) {
        case -2:
            *va_arg(ap, signed char*) = static_cast<signed char>(sv);
            break;
        case -1:
            *va_arg(ap, short*) = static_cast<short>(sv);
            break;
        case 0:
            *va_arg(ap, int*) = static_cast<int>(sv);
            break;
        case 1:
            *va_arg(ap, long*) = static_cast<long>(sv);
            break;
        default:
            *va_arg(ap, long long*) = sv;
            break;
        }
    }
    return assigned;
}

} // namespace pc
