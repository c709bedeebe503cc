#include "platform/host/host_files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc::host {
namespace {

// Shared by all threads and not cleared on success, so it means something only right after a call
// that reported failure.
FsError g_error = FsError::none;

// A write past the file size limit must fail with EFBIG, as a full disk fails with ENOSPC, and
// leave the program to report it and put things back; the default SIGXFSZ would end the process
// in the middle of a write. Every program links the host's files, so this holds for all of them.
[[maybe_unused]] const bool g_file_size_signal_ignored = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
}();

// Several causes share one answer: ENOENT gives not_found whether the file itself or a directory
// on the way to it is missing.
FsError map_errno(int e) {
    switch (e) {
    case ENOENT:
        return FsError::not_found;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return FsError::not_dir;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
        return FsError::access;
    case EEXIST:
    case ENOTEMPTY:
        return FsError::exists;
    case EMFILE:
    case ENFILE:
        return FsError::too_many;
    case EISDIR:
        return FsError::is_dir;
    case EAGAIN:
        return FsError::busy;
    default:
        return FsError::other;
    }
}

// Must run before anything else can change errno. The constant false lets callers write `call == 0
// || fail()`.
bool fail() {
    g_error = map_errno(errno);
    return false;
}

} // namespace

FsError last_error() {
    return g_error;
}

// Read-write is tried first even when the caller can do without it, and the result tells which was
// obtained. For a file the process may only read, the first open gives EACCES; with `need_write`
// false the second succeeds and yields {fd, false}, otherwise the caller gets access.
OpenedFile open_file(const std::string& path, bool create, bool append, bool need_write) {
    // DOS opens only files: a directory, pipe, socket or device is access denied, and is not
    // even opened when it can be told beforehand (opening a device may act on it).
    struct stat before;
    // A failing stat is no error yet: the file may be about to be created, and open reports other
    // causes itself.
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        g_error = FsError::access;
        return {};
    }
    // Non-blocking, so that a named pipe put there meanwhile cannot hold the open; the flag
    // goes again once the file is known to be a regular one.
    int flags =
        O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (create ? O_CREAT : 0) | (append ? O_APPEND : 0);
    // Checks the descriptor, not the path, because the path may have come to name something else
    // since the stat.
    auto regular_only = [](int fd, bool writable) -> OpenedFile {
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            g_error = FsError::access;
            return {};
        }
        int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
            // Mapped before the close, which may overwrite errno.
            g_error = map_errno(errno);
            ::close(fd);
            return {};
        }
        return {fd, writable};
    };
    int fd = ::open(path.c_str(), flags | O_RDWR, 0666);
    if (fd >= 0) return regular_only(fd, true);
    int e = errno;
    if (!need_write && (e == EACCES || e == EROFS || e == EPERM || e == EISDIR)) {
        // Without O_CREAT the retry opens existing files only. Creating a new file in a directory
        // without write permission thus fails with EACCES, then ENOENT, and ends as not_found.
        fd = ::open(path.c_str(), (flags & ~O_CREAT) | O_RDONLY, 0666);
        if (fd >= 0) return regular_only(fd, false);
        e = errno;
    }
    // A socket cannot be opened at all.
    g_error = e == ENXIO ? FsError::access : map_errno(e);
    return {};
}

void close_file(int fd) {
    if (fd >= 0) ::close(fd);
}

// Opening through /proc gives a new open file with its own position and reaches the same file even
// after a rename. The path serves only when that entry is not there.
int reopen_read_only(int fd, const std::string& path) {
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int again = ::open(self.c_str(), kFlags);
    if (again < 0 && errno == ENOENT) {
        again = ::open(path.c_str(), kFlags);
        // The path may name a different file by now; device and inode must match.
        if (again >= 0 && !(file_id(again) == file_id(fd))) {
            ::close(again);
            g_error = FsError::access;
            return -1;
        }
    }
    if (again < 0) fail();
    return again;
}

// May return fewer bytes than asked; 0 is the end of the file.
long read_file(int fd, void* buf, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(fd, buf, n);
        if (got >= 0) return long(got);
        if (errno != EINTR) {
            fail();
            return -1;
        }
    }
}

// On failure part of the data may already be written and the position moved; write_all_at() tells
// how much.
bool write_all(int fd, const void* buf, std::size_t n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t put = ::write(fd, p, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        p += put;
        n -= std::size_t(put);
    }
    return true;
}

long read_file_at(int fd, void* buf, std::size_t n, std::int64_t offset) {
    for (;;) {
        ssize_t got = ::pread(fd, buf, n, off_t(offset));
        if (got >= 0) return long(got);
        if (errno != EINTR) {
            fail();
            return -1;
        }
    }
}

// `written` holds on failure too: if 600 of 1000 bytes go out and the next write fails, the result
// is false with `written` at 600.
bool write_all_at(int fd, const void* buf, std::size_t n, std::int64_t offset,
                  std::size_t& written) {
    const char* p = static_cast<const char*>(buf);
    written = 0;
    while (written < n) {
        ssize_t put = ::pwrite(fd, p + written, n - written, off_t(offset + std::int64_t(written)));
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        written += std::size_t(put);
    }
    return true;
}

std::int64_t seek_file(int fd, std::int64_t offset, int whence) {
    int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    off_t r = ::lseek(fd, off_t(offset), w);
    if (r < 0) {
        fail();
        return -1;
    }
    return r;
}

bool truncate_file(int fd, std::int64_t length) {
    return ::ftruncate(fd, off_t(length)) == 0 || fail();
}

std::int64_t file_size(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        fail();
        return -1;
    }
    return st.st_size;
}

FileId file_id(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return {};
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

bool path_id(const std::string& path, FileId& id) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fail();
    id = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    return true;
}

// Local time in whole seconds. struct tm counts years from 1900 and months from 0, so March 2024
// is stored as 124 and 2.
bool file_mtime(int fd, FileTime& t) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail();
    struct tm tm;
    time_t secs = st.st_mtim.tv_sec;
    if (!::localtime_r(&secs, &tm)) return fail();
    t = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    return true;
}

bool set_file_mtime(int fd, const FileTime& t) {
    struct tm tm {};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // Lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    time_t secs = ::mktime(&tm);
    if (secs == time_t(-1)) {
        g_error = FsError::other;
        return false;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = secs;
    times[1].tv_nsec = 0;
    return ::futimens(fd, times) == 0 || fail();
}

// With `ofd` the lock belongs to the open file, so two opens within one process exclude each
// other; without it, to the process. A `length` of 0 reaches to the end of the file, however far
// it grows.
bool set_lock(int fd, bool ofd, std::int64_t start, std::int64_t length, LockType type, bool wait) {
    struct flock fl {};
    fl.l_type = type == LockType::read ? F_RDLCK : type == LockType::write ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(start);
    fl.l_len = off_t(length);
    int cmd = ofd ? (wait ? F_OFD_SETLKW : F_OFD_SETLK) : (wait ? F_SETLKW : F_SETLK);
    for (;;) {
        if (::fcntl(fd, cmd, &fl) == 0) return true;
        if (errno == EINTR) continue;
        // A conflicting lock may be reported as either code; both must come out as busy, not
        // access.
        if (errno == EACCES) errno = EAGAIN;
        return fail();
    }
}

bool range_locked(int fd, bool ofd, std::int64_t start, std::int64_t length) {
    struct flock fl {};
    // Asking for a write lock makes others' read locks count as conflicts too. The kernel sets the
    // type to F_UNLCK when nothing stands in the way.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(start);
    fl.l_len = off_t(length);
    if (::fcntl(fd, ofd ? F_OFD_GETLK : F_GETLK, &fl) != 0) {
        fail();
        return false;
    }
    return fl.l_type != F_UNLCK;
}

bool conflicting_lock(int fd, std::int64_t start, std::int64_t length, std::int64_t& at,
                      std::int64_t& span) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(start);
    fl.l_len = off_t(length);
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return fail();
    if (fl.l_type == F_UNLCK) return false;
    at = fl.l_start;
    span = fl.l_len;
    return true;
}

namespace {

// The signal that ends a blocking lock wait at its time limit: a real-time one that nothing
// else uses, caught by a handler that does nothing and without SA_RESTART, so the wait's
// fcntl returns EINTR.
int lock_wait_signal() {
    static const int sig = [] {
        int s = SIGRTMIN + 7;
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        ::sigaction(s, &sa, nullptr);
        return s;
    }();
    return sig;
}

} // namespace

LockWaitEnd wait_until_unlocked(int fd, bool writable, std::int64_t start, std::int64_t length,
                                int timeout_ms) {
    if (timeout_ms <= 0) return LockWaitEnd::timed_out;
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = lock_wait_signal();
    ev._sigev_un._tid = int(::gettid()); // sigev_notify_thread_id, which glibc does not name
    timer_t timer;
    if (::timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) return LockWaitEnd::cannot_block;
    // Repeating, so that a signal that comes before the fcntl has begun is followed by one
    // that ends it.
    itimerspec every{};
    every.it_value.tv_sec = timeout_ms / 1000;
    every.it_value.tv_nsec = long(timeout_ms % 1000) * 1000000;
    every.it_interval = every.it_value;
    ::timer_settime(timer, 0, &every, nullptr);
    timespec began{};
    ::clock_gettime(CLOCK_MONOTONIC, &began);
    struct flock fl {};
    fl.l_type = writable ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(start);
    fl.l_len = off_t(length);
    LockWaitEnd end = LockWaitEnd::timed_out;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLKW, &fl) == 0) {
            struct flock off = fl;
            off.l_type = F_UNLCK;
            ::fcntl(fd, F_OFD_SETLK, &off);
            // A read lock is granted beside another owner's read lock: that holder is still
            // there, and this wait could not see it.
            end = !writable && range_locked(fd, true, start, length) ? LockWaitEnd::cannot_block
                                                                     : LockWaitEnd::freed;
            break;
        }
        if (errno != EINTR) {
            end = LockWaitEnd::cannot_block;
            break;
        }
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        long waited_ms =
            long(now.tv_sec - began.tv_sec) * 1000 + long(now.tv_nsec - began.tv_nsec) / 1000000;
        if (waited_ms >= timeout_ms) break;
    }
    ::timer_delete(timer);
    return end;
}

// A write lock needs a writable descriptor, so a read-only taker holds a read lock and then makes
// sure nobody else has one.
bool take_exclusive(int fd, bool writable, std::int64_t start, std::int64_t length, bool wait) {
    if (writable) return set_lock(fd, true, start, length, LockType::write, wait);
    // Two read-only takers that meet both let go; each waits a while of its own before the
    // next try, so that one of them soon finds the range free.
    static std::uint32_t seed = std::uint32_t(::getpid()) * 2654435761u;
    // The base doubles from 20 to 2560 and stays there. The first wait is 10 to 29 microseconds,
    // the longest 1280 to 3839.
    for (long pause_us = 20;; pause_us = pause_us < 2000 ? pause_us * 2 : pause_us) {
        // Lock first, then look: the other way round, two takers could both see the range free and
        // both go ahead.
        if (!set_lock(fd, true, start, length, LockType::read, wait)) return false;
        if (!range_locked(fd, true, start, length)) return true;
        set_lock(fd, true, start, length, LockType::unlock);
        if (!wait) {
            g_error = FsError::busy;
            return false;
        }
        seed = seed * 1664525u + 1013904223u;
        struct timespec ts {
            0, (pause_us / 2 + long(seed >> 8) % pause_us) * 1000
        };
        // nanosleep puts the remaining time back into `ts`, so a signal does not restart the wait.
        while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
}

bool path_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 || fail();
}

// False for an existing non-directory as well, and then last_error() is left unchanged.
bool is_directory(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fail();
    return S_ISDIR(st.st_mode);
}

// Names come in the order the file system gives them. An empty list can mean an empty directory or
// a failure.
std::vector<std::string> directory_entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        fail();
        return names;
    }
    while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
    }
    ::closedir(d);
    return names;
}

// The buffer doubles while the path does not fit; another failure falls back to the root.
std::string current_directory() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return buf.data();
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
}

bool make_directory(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0 || fail();
}

bool remove_file(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return true;
    // Linux answers EISDIR or EPERM for a directory; DOS calls that access denied.
    if (errno == EISDIR) errno = EACCES;
    return fail();
}

bool rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return fail();
    // A file system without RENAME_NOREPLACE: check, then rename.
    struct stat st;
    // lstat, so that a symbolic link counts as existing even when its target is gone.
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return fail();
    }
    return ::rename(from.c_str(), to.c_str()) == 0 || fail();
}

bool rename_replace(const std::string& from, const std::string& to) {
    // The new file takes over the old one's mode, owner and group, so that a board running as
    // another user still reads it whatever the umask; and its bytes are on the disk before its
    // name is, so that a crash leaves the old file or the whole new one.
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail();
    struct stat old, now;
    if (::stat(to.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fstat(fd, &now) == 0) {
        if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0) {
            [[maybe_unused]] int kept = ::fchown(fd, uid_t(-1), old.st_gid); // a member may
        }
        ::fchmod(fd, old.st_mode & 07777); // after the owner: fchown may clear set-id bits
    }
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return fail();
    }
    ::close(fd);
    return ::rename(from.c_str(), to.c_str()) == 0 || fail();
}

bool path_access(const std::string& path, bool read, bool write) {
    // With neither right asked for, only existence is tested.
    int mode = (read ? R_OK : 0) | (write ? W_OK : 0);
    return ::access(path.c_str(), mode ? mode : F_OK) == 0 || fail();
}

} // namespace pc::host
