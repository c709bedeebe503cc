// Share-aware stream calls: each call takes its byte-range lock (when SHARE is loaded), does
// the one standard operation, pushes written data to the file and releases the lock. No lock
// outlives the call that took it.
#include "kit/bbsdata/share_io.h"

#include "platform/console.h"
#include "platform/dos.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

std::int16_t IsShare = 0;
TBErrorHandler TBErrorRoutine = TBDefaultErrorRoutine;
int TBErrorExitCode = 1;

void TBDefaultErrorRoutine(const char* format, ...) {
    constexpr std::size_t kSize = 1024;
    char* message = new (std::nothrow) char[kSize];
    if (message) {
        std::va_list ap;
        va_start(ap, format);
        std::vsnprintf(message, kSize, format, ap);
        va_end(ap);
        pc::printf("%s", message);
        delete[] message;
    }
    std::exit(TBErrorExitCode);
}

std::int16_t TBCheckForShareExe() {
    pc::REGS r{};
    r.x.ax = 0x1000;
    pc::int86(0x2F, &r, &r);
    IsShare = r.h.al == 0xFF ? 1 : 0;
    return IsShare;
}

pc::FILE* fsopen(const char* name, const char* mode, int shflag) {
    pc::LockWait wait(TB_RETRY_BUDGET_MS);
    for (;;) {
        pc::FILE* f = pc::_fsopen(name, mode, shflag);
        if (f) return f;
        int error = pc::_doserrno;
        if (error == 2) return nullptr;
        bool again = wait.pause();
        pc::_doserrno = error; // the caller asks why the last attempt failed
        if (!again) return nullptr;
    }
}

namespace {

// DOS record locking, int 21h function 5Ch: AL 0 locks, 1 unlocks; BX the handle, CX:DX the
// offset, SI:DI the length.
bool record_lock(int subfunction, int handle, std::uint32_t offset, std::uint32_t length) {
    pc::REGS r{};
    r.h.ah = 0x5C;
    r.h.al = std::uint8_t(subfunction);
    r.x.bx = std::uint16_t(handle);
    r.x.cx = std::uint16_t(offset >> 16);
    r.x.dx = std::uint16_t(offset);
    r.x.si = std::uint16_t(length >> 16);
    r.x.di = std::uint16_t(length);
    pc::int86(0x21, &r, &r);
    return r.x.cflag == 0;
}

enum class Moves { reads, writes };

// A byte range of one stream, locked for the duration of one call when SHARE is loaded.
class CallLock {
  public:
    CallLock(pc::FILE* f, std::uint32_t offset, std::uint32_t length, Moves moves)
        : file_(f), offset_(offset), length_(length), moves_(moves) {
        if (!IsShare || length_ == 0) return;
        handle_ = pc::fileno(f);
        pc::LockWait wait(TB_RETRY_BUDGET_MS);
        while (!record_lock(0, handle_, offset_, length_))
            if (!wait.pause_for_lock(handle_, long(offset_), long(length_))) {
                refused_ = true;
                return;
            }
        locked_ = true;
        // What the call reads comes from the file under the lock, not from read-ahead taken
        // before it (a repositioned stream has none, and this costs nothing).
        if (moves_ == Moves::reads) pc::fflush(file_);
    }
    ~CallLock() {
        if (!locked_) return;
        // What was written under the lock is in the file before it goes.
        if (moves_ == Moves::writes) pc::fflush(file_);
        record_lock(1, handle_, offset_, length_);
    }
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;

    // True when SHARE is loaded and the lock was not obtained within the retry budget.
    bool refused() const { return refused_; }

  private:
    pc::FILE* file_;
    std::uint32_t offset_;
    std::uint32_t length_;
    Moves moves_;
    int handle_ = -1;
    bool locked_ = false;
    bool refused_ = false;
};

// The whole file, as long as it is when the call starts.
class WholeFileLock : public CallLock {
  public:
    WholeFileLock(pc::FILE* f, Moves moves) : CallLock(f, 0, whole_length(f), moves) {}

  private:
    static std::uint32_t whole_length(pc::FILE* f) {
        // Measured with or without SHARE: the move to the end and back also drops what the
        // stream had read ahead, so each call sees what other nodes have written.
        std::int32_t length = TBFileLength(f);
        return length > 0 ? std::uint32_t(length) : 0;
    }
};

// fsread and fswrite lock the bytes they move: size x count from the current position.
template <class Transfer>
std::size_t record_transfer(pc::FILE* f, std::size_t size, std::size_t count, Moves moves,
                            Transfer op) {
    std::uint32_t length = std::uint32_t(size) * std::uint32_t(count);
    long position = pc::ftell(f);
    if (position < 0) return 0;
    CallLock lock(f, std::uint32_t(position), length, moves);
    if (lock.refused()) return 0;
    return op();
}

} // namespace

std::size_t fsread(void* buffer, std::size_t size, std::size_t count, pc::FILE* f) {
    return record_transfer(f, size, count, Moves::reads,
                           [&] { return pc::fread(buffer, size, count, f); });
}

std::size_t fswrite(const void* buffer, std::size_t size, std::size_t count, pc::FILE* f) {
    return record_transfer(f, size, count, Moves::writes,
                           [&] { return pc::fwrite(buffer, size, count, f); });
}

char* fsgets(char* buffer, int n, pc::FILE* f) {
    WholeFileLock lock(f, Moves::reads);
    if (lock.refused()) return nullptr;
    return pc::fgets(buffer, n, f);
}

int fsgetc(pc::FILE* f) {
    WholeFileLock lock(f, Moves::reads);
    if (lock.refused()) return -1;
    return pc::fgetc(f);
}

int fsputc(int c, pc::FILE* f) {
    WholeFileLock lock(f, Moves::writes);
    if (lock.refused()) return -1;
    return pc::fputc(c, f);
}

int fsputs(const char* text, pc::FILE* f) {
    WholeFileLock lock(f, Moves::writes);
    if (lock.refused()) return -1;
    return pc::fputs(text, f);
}

int fsprintf(pc::FILE* f, const char* format, ...) {
    WholeFileLock lock(f, Moves::writes);
    if (lock.refused()) return -1;
    std::va_list ap;
    va_start(ap, format);
    int result = pc::vfprintf(f, format, ap);
    va_end(ap);
    return result;
}

char* fsgetstring(char* buffer, int n, pc::FILE* f) {
    if (n <= 0) return buffer;
    buffer[0] = 0;
    WholeFileLock lock(f, Moves::reads);
    if (lock.refused()) return buffer;
    // Up to n bytes, the NUL among them: a NUL arriving as the n-th byte still ends this
    // text. When n bytes arrive without one, the text is cut before the n-th, which the
    // terminator needs the room of, and that byte is left for the next call. The end of the
    // file ends the text too.
    for (int stored = 0; stored < n;) {
        int c = pc::fgetc(f);
        if (c == EOF) break;
        if (c != 0 && stored == n - 1) {
            pc::ungetc(c, f);
            break;
        }
        buffer[stored++] = char(c);
        if (c == 0) break;
        buffer[stored] = 0;
    }
    return buffer;
}

int fslocked(pc::FILE* f, int (*body)(pc::FILE* f, void* context), void* context) {
    WholeFileLock lock(f, Moves::writes);
    if (lock.refused()) return -1;
    pc::fflush(f); // body reads what the file holds under the lock
    return body(f, context);
}
