// Host files for the DOS file services: descriptors, byte-range locks, directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc::host {

enum class FsError { none, not_found, not_dir, access, exists, too_many, is_dir, busy, other };

// What the last failed call of this module found.
FsError last_error();

struct OpenedFile {
    int fd = -1;
    bool writable = false; // false: the host allowed only reading
};

// Opens `path` read-write when the host allows it, else read-only (unless `need_write`).
// Never truncates; `create` makes a missing file (mode 0666 less the umask).
OpenedFile open_file(const std::string& path, bool create, bool append, bool need_write);
void close_file(int fd);
// A second, read-only open file description of the file that `fd` is open on (found again by
// `path` where the host cannot reopen a descriptor, and then only if it is still that file).
int reopen_read_only(int fd, const std::string& path);
long read_file(int fd, void* buf, std::size_t n); // -1 on error
bool write_all(int fd, const void* buf, std::size_t n);
// At `offset`, leaving the descriptor's own position alone. `written` counts what reached the
// file, also when the write then failed.
long read_file_at(int fd, void* buf, std::size_t n, std::int64_t offset); // -1 on error
bool write_all_at(int fd, const void* buf, std::size_t n, std::int64_t offset,
                  std::size_t& written);
std::int64_t seek_file(int fd, std::int64_t offset, int whence); // -1 on error
bool truncate_file(int fd, std::int64_t length);
std::int64_t file_size(int fd); // -1 on error

struct FileId {
    std::uint64_t dev = 0, ino = 0;
    bool operator==(const FileId&) const = default;
};
FileId file_id(int fd);
// The identity of the file a path names, links followed; false when there is none.
bool path_id(const std::string& path, FileId& id);

// Modification time as local broken-down time.
struct FileTime {
    int year, month, day, hour, minute, second;
};
bool file_mtime(int fd, FileTime& t);
bool set_file_mtime(int fd, const FileTime& t);

// Byte-range locks. `ofd`: owned by the open file description (Linux OFD locks); else by the
// process (classic POSIX locks, dropped when the process closes any descriptor of the file).
enum class LockType { read, write, unlock };
// Takes or releases a range; false when another owner holds a conflicting lock.
bool set_lock(int fd, bool ofd, std::int64_t start, std::int64_t length, LockType type,
              bool wait = false);
// Whether another owner holds a lock that would conflict with a write lock on the range.
bool range_locked(int fd, bool ofd, std::int64_t start, std::int64_t length);
// The lock that another owner holds over the range, one that a write lock would conflict with:
// where it starts and how long it is (0: to any offset). False when there is none.
bool conflicting_lock(int fd, std::int64_t start, std::int64_t length, std::int64_t& at,
                      std::int64_t& span);
// Blocks until another owner's lock over the range goes, or `timeout_ms` pass: the kernel
// wakes the waiter as the holder lets go, so waiting costs nothing and ends at once. The range
// is not kept locked: the caller takes it the usual way. `cannot_block` when the host cannot
// wait for it this way (a read-only descriptor against a read lock held elsewhere, which a
// wait for a read lock does not see).
enum class LockWaitEnd { freed, timed_out, cannot_block };
LockWaitEnd wait_until_unlocked(int fd, bool writable, std::int64_t start, std::int64_t length,
                                int timeout_ms);
// An open-file-description lock on the range that no other description shares, whatever the
// descriptor's access: a write lock where it may write, else a read lock that no other
// description holds as well (taken first and checked after, so that two such takers never
// both keep it). `wait`: until granted, else false at once when held elsewhere.
bool take_exclusive(int fd, bool writable, std::int64_t start, std::int64_t length, bool wait);

// Paths.
bool path_exists(const std::string& path);
bool is_directory(const std::string& path);
std::vector<std::string> directory_entries(const std::string& dir); // without . and ..
std::string current_directory();
bool make_directory(const std::string& path);
bool remove_file(const std::string& path);
bool rename_no_replace(const std::string& from, const std::string& to);
// Renames over an existing `to` in one step: a reader finds the old file or the new one. The
// new file is synced first and keeps the old one's mode, owner and group (as far as permitted).
bool rename_replace(const std::string& from, const std::string& to);
bool path_access(const std::string& path, bool read, bool write);

} // namespace pc::host
