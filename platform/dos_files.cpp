// DOS files on host files: the handle table, sharing modes and record locks on open-file-
// description locks, drives and directories.
#include "platform/dos_files.h"

#include "platform/devices.h"
#include "platform/dos.h"
#include "platform/dos_paths.h"
#include "platform/files.h"
#include "platform/host/host_files.h"
#include "platform/host/spawn.h"
#include "platform/host/wait.h"
#include "platform/machine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace pc {

int _doserrno = 0;

namespace {

using dos::Access;
using dos::kFirstFileHandle;
using dos::kHandleCount;
using dos::OpenRequest;

constexpr int kErrInvalidFunction = 1;
constexpr int kErrFileNotFound = 2;
constexpr int kErrPathNotFound = 3;
constexpr int kErrTooManyOpen = 4;
constexpr int kErrAccessDenied = 5;
constexpr int kErrInvalidHandle = 6;
constexpr int kErrInvalidAccess = 12;
constexpr int kErrSharing = 32;
constexpr int kErrLock = 33;

// The sharing state of an open lives in open-file-description locks far beyond any data a
// DOS file can hold. Each open's own description says what it may do and what it denies.
// Which processes hold the file in compatibility mode and which in a sharing mode (DOS lets
// the two kinds of open coexist within one process) is said by one more description per
// process and file, the process's markers: it stays open while the process has the file
// open, so closing one of its handles never takes another handle's markers away, and checks
// made through it see only other processes' markers.
constexpr std::int64_t kShareBase = std::int64_t(1) << 62;
constexpr std::int64_t kGuard = kShareBase;
constexpr std::int64_t kHasRead = kShareBase + 1;
constexpr std::int64_t kHasWrite = kShareBase + 2;
constexpr std::int64_t kDeniesRead = kShareBase + 3;
constexpr std::int64_t kDeniesWrite = kShareBase + 4;
// Serialises the record locks taken through read-only descriptors (see lock_region).
constexpr std::int64_t kLockGuard = kShareBase + 5;
constexpr std::int64_t kProcessCompat = kShareBase + 8;
constexpr std::int64_t kProcessShared = kShareBase + 9;
// Held exclusively across each append-mode write, and shared while an append-mode handle asks
// for the file's length: the host file grows a page at a time, so without it another process
// could see the first part of a line that an append is still writing.
constexpr std::int64_t kAppendGuard = kShareBase + 16;

// A guard above is held by another of this system's processes for a few calls at most, so it
// is waited for in host time: a fake clock, whose waits pass at once, must not give up on a
// real process that holds it for a moment. Any other lock over a guard is a program's lock of
// the whole file with length 0 (to any offset), held as long as that program likes: a wait for
// it runs on the PC's clock within the caller's budget, the kits' own for an append, none for a
// sharing or record-lock guard, whose open or lock the kits retry within that budget.
constexpr unsigned kOwnGuardWaitMs = 1000;
constexpr unsigned kAppendGuardWaitMs = 60000;
constexpr long kGuardPauseMaxUs = long(kLockPauseMaxMs) * 1000;

int (*g_lock_wait_check)() = nullptr;

// Tries `take` on the guard byte at `guard` of `fd` until it succeeds, a budget ends or the
// program gives the wait up.
template <class Take>
bool take_guard(int fd, std::int64_t guard, unsigned foreign_budget_ms, Take take) {
    using host_clock = std::chrono::steady_clock;
    auto deadline = host_clock::now() + std::chrono::milliseconds(kOwnGuardWaitMs);
    LockWait foreign(foreign_budget_ms);
    for (long pause_us = 20; !take(); pause_us = std::min(pause_us * 2, kGuardPauseMaxUs)) {
        std::int64_t at = 0, span = 0;
        if (host::conflicting_lock(fd, guard, 1, at, span) && (at != guard || span != 1)) {
            if (!foreign.pause()) return false;
            continue;
        }
        if (host_clock::now() >= deadline || (g_lock_wait_check && !g_lock_wait_check()))
            return false;
        host::sleep_us(pause_us);
    }
    return true;
}

// This process's markers on one file.
struct Markers {
    host::FileId id;
    int fd = -1;
    int compat = 0; // handles open in compatibility mode
    int shared = 0; // handles open in a sharing mode
};

struct Handle {
    bool open = false;
    int fd = -1;
    bool host_writable = false;
    Access access = Access::read;
    int share = SH_COMPAT;
    bool shared = false; // sharing state taken (SHARE resident)
    int generation = 0;  // the fork generation that opened it
    host::FileId id;
    // Record locks held through this handle, [first, end): DOS refuses a lock that overlaps
    // one already held and an unlock that does not name a held region exactly.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> locks;
    // Where the handle stands. A `positioned` handle reads and writes at it with positioned
    // calls, so a move costs no system call (a ledger scan moves before every line). An
    // append-mode handle, or one on a file that cannot seek, uses the descriptor's own
    // position instead, unknown after an append-mode write, which lands wherever the end of
    // the file is by then.
    bool append = false;
    bool positioned = false;
    std::int64_t position = 0;
    bool position_known = true;
};

bool readable(Access a) {
    return a != Access::write;
}
bool writable(Access a) {
    return a != Access::read;
}

int dos_error_of(host::FsError e) {
    switch (e) {
    case host::FsError::not_found:
        return kErrFileNotFound;
    case host::FsError::not_dir:
        return kErrPathNotFound;
    case host::FsError::too_many:
        return kErrTooManyOpen;
    default:
        return kErrAccessDenied;
    }
}

} // namespace

// Outside this file only its name is known, for its slot in the machine.
class DosFiles : public HostAttachment {
  public:
    explicit DosFiles(Machine& m)
        : machine_(m), share_(m.wiring().share),
          paths_(m.wiring().drives, host::current_directory()),
          generation_(host::fork_generation()) {
        machine_.attach(this);
    }
    ~DosFiles() override {
        dos::release_streams();
        for (int h = kFirstFileHandle; h < kHandleCount; ++h)
            if (handles_[h].open) host::close_file(handles_[h].fd);
        for (const Markers& m : markers_)
            host::close_file(m.fd);
        machine_.detach(this);
    }
    void at_exit() override { dos::flush_all_streams(); }

    DosPaths& paths() { return paths_; }
    bool share() const { return share_; }
    Handle* get(int h) {
        if (h < kFirstFileHandle || h >= kHandleCount || !handles_[h].open) return nullptr;
        return &handles_[h];
    }

    // Where a missing file's error says "path not found" rather than "file not found".
    int missing_error(const DosPath& p) {
        return host::is_directory(paths_.host_parent(p)) ? kErrFileNotFound : kErrPathNotFound;
    }

    int open(const char* path, const OpenRequest& rq);
    int close(int h);
    int lock_region(int h, std::uint32_t offset, std::uint32_t length, bool unlock);

  private:
    int take_sharing(Handle& nh, const std::string& host_path);
    Markers* markers_of(const host::FileId& id);
    bool take_record_lock(const Handle& h, std::int64_t at, std::int64_t length);
    void drop_marker(const Handle& h);

    Machine& machine_;
    bool share_;
    DosPaths paths_;
    std::array<Handle, kHandleCount> handles_{};
    std::vector<Markers> markers_;
    int generation_; // the fork generation the markers belong to
};

namespace {

DosFiles& files() {
    return *machine().devices().files;
}

int fail(int error) {
    _doserrno = error;
    return -1;
}

// After a host call on `p` failed: the DOS error for what the host reported, a missing name
// told apart as DOS does (file or path not found).
int fail_on_host(DosFiles& fs, const DosPath& p) {
    host::FsError e = host::last_error();
    return fail(e == host::FsError::not_found ? fs.missing_error(p) : dos_error_of(e));
}

bool take_append_guard(const Handle& h, host::LockType type) {
    return take_guard(h.fd, kAppendGuard, kAppendGuardWaitMs,
                      [&] { return host::set_lock(h.fd, true, kAppendGuard, 1, type); });
}

} // namespace

LockWait::LockWait(unsigned budget_ms)
    : deadline_us_(machine().clock().now_us() + std::int64_t(budget_ms) * 1000) {}

bool LockWait::pause() {
    if (g_lock_wait_check && !g_lock_wait_check()) return false;
    std::int64_t left_us = deadline_us_ - machine().clock().now_us();
    if (left_us <= 0) return false;
    delay(unsigned(std::min<std::int64_t>(next_ms_, (left_us + 999) / 1000)));
    next_ms_ = std::min(next_ms_ * 2, kLockPauseMaxMs);
    return true;
}

bool LockWait::pause_for_lock(int handle, long offset, long length) {
    constexpr int kSliceMs = 250; // how often a blocked wait looks at its budget and check
    Machine& m = machine();
    Handle* h = files().get(handle);
    // A fake clock's waits pass at once; and a lock that keeps failing although the range is
    // found free at once (this handle's own overlapping lock, say) is not waited for this way.
    if (!h || !files().share() || m.clock().source().simulated() || freed_in_row_ >= 2)
        return pause();
    if (g_lock_wait_check && !g_lock_wait_check()) return false;
    std::int64_t left_us = deadline_us_ - m.clock().now_us();
    if (left_us <= 0) return false;
    m.sync(); // output goes out before the wait
    std::int64_t began_us = m.clock().now_us();
    host::LockWaitEnd end =
        host::wait_until_unlocked(h->fd, h->host_writable, offset, length,
                                  int(std::min<std::int64_t>(kSliceMs, (left_us + 999) / 1000)));
    m.sync();
    if (end == host::LockWaitEnd::cannot_block) return pause();
    // Found free at once, and yet the lock failed before: more of that is not a wait.
    bool at_once = end == host::LockWaitEnd::freed && m.clock().now_us() - began_us < 1000;
    freed_in_row_ = at_once ? freed_in_row_ + 1 : 0;
    return true;
}

void set_lock_wait_check(int (*wanted)()) {
    g_lock_wait_check = wanted;
}

int DosFiles::open(const char* path, const OpenRequest& rq) {
    int share = rq.share & 0x70;
    if (share != SH_COMPAT && share != SH_DENYRW && share != SH_DENYWR && share != SH_DENYRD &&
        share != SH_DENYNO)
        return fail(kErrInvalidAccess);
    DosPath p;
    if (!paths_.parse(path, p) || p.names.empty()) return fail(kErrPathNotFound);
    int slot = -1;
    for (int h = kFirstFileHandle; h < kHandleCount && slot < 0; ++h)
        if (!handles_[h].open) slot = h;
    if (slot < 0) return fail(kErrTooManyOpen);

    std::string hp = paths_.host_path(p);
    host::OpenedFile of = host::open_file(hp, rq.create, rq.append, writable(rq.access));
    if (of.fd < 0) return fail_on_host(*this, p);
    Handle nh;
    nh.open = true;
    nh.fd = of.fd;
    nh.host_writable = of.writable;
    nh.access = rq.access;
    nh.append = rq.append;
    nh.positioned = !rq.append && host::seek_file(of.fd, 0, SEEK_CUR) == 0;
    nh.share = share;
    nh.id = host::file_id(of.fd);
    nh.generation = host::fork_generation();
    if (share_) {
        if (int err = take_sharing(nh, hp)) {
            host::close_file(nh.fd);
            return fail(err);
        }
    }
    // Emptied only once the open is granted, so a refused open harms nobody's data.
    if (rq.truncate && !host::truncate_file(nh.fd, 0)) {
        int err = dos_error_of(host::last_error());
        handles_[slot] = nh;
        close(slot);
        return fail(err);
    }
    handles_[slot] = nh;
    return slot;
}

Markers* DosFiles::markers_of(const host::FileId& id) {
    // A forked child holds its parent's marker descriptions, which speak for the parent.
    if (generation_ != host::fork_generation()) {
        for (const Markers& m : markers_)
            host::close_file(m.fd);
        markers_.clear();
        generation_ = host::fork_generation();
    }
    for (Markers& m : markers_)
        if (m.id == id) return &m;
    return nullptr;
}

int DosFiles::take_sharing(Handle& nh, const std::string& host_path) {
    int fd = nh.fd;
    auto lk = [&](std::int64_t at, host::LockType t) { return host::set_lock(fd, true, at, 1, t); };
    // The guard keeps another open from checking between our check and our claim.
    if (!take_guard(fd, kGuard, 0,
                    [&] { return host::take_exclusive(fd, nh.host_writable, kGuard, 1, false); }))
        return kErrSharing;
    Markers* m = markers_of(nh.id);
    if (!m) {
        int mfd = host::reopen_read_only(fd, host_path);
        if (mfd < 0) {
            lk(kGuard, host::LockType::unlock);
            return dos_error_of(host::last_error());
        }
        markers_.push_back({nh.id, mfd, 0, 0});
        m = &markers_.back();
    }
    int err = 0;
    if (nh.share == SH_COMPAT) {
        if (host::range_locked(m->fd, true, kProcessShared, 1)) err = kErrSharing;
    } else {
        bool denies_read = nh.share == SH_DENYRW || nh.share == SH_DENYRD;
        bool denies_write = nh.share == SH_DENYRW || nh.share == SH_DENYWR;
        if (host::range_locked(m->fd, true, kProcessCompat, 1) ||
            (readable(nh.access) && host::range_locked(fd, true, kDeniesRead, 1)) ||
            (writable(nh.access) && host::range_locked(fd, true, kDeniesWrite, 1)) ||
            (denies_read && host::range_locked(fd, true, kHasRead, 1)) ||
            (denies_write && host::range_locked(fd, true, kHasWrite, 1)))
            err = kErrSharing;
        if (!err) {
            bool ok = (!readable(nh.access) || lk(kHasRead, host::LockType::read)) &&
                      (!writable(nh.access) || lk(kHasWrite, host::LockType::read)) &&
                      (!denies_read || lk(kDeniesRead, host::LockType::read)) &&
                      (!denies_write || lk(kDeniesWrite, host::LockType::read));
            if (!ok) err = kErrSharing;
        }
    }
    if (!err) {
        int& count = nh.share == SH_COMPAT ? m->compat : m->shared;
        std::int64_t marker = nh.share == SH_COMPAT ? kProcessCompat : kProcessShared;
        if (count > 0 || host::set_lock(m->fd, true, marker, 1, host::LockType::read)) {
            ++count;
            nh.shared = true;
        } else {
            err = kErrSharing;
        }
    }
    if (m->compat == 0 && m->shared == 0) {
        host::close_file(m->fd);
        markers_.erase(markers_.begin() + (m - markers_.data()));
    }
    lk(kGuard, host::LockType::unlock);
    return err;
}

// A closed handle's own description took its locks with it; the process's markers go only
// with the last handle of their kind.
void DosFiles::drop_marker(const Handle& h) {
    Markers* m = markers_of(h.id);
    if (!m || h.generation != generation_) return; // a parent's handle, counted by the parent
    bool compat = h.share == SH_COMPAT;
    int& count = compat ? m->compat : m->shared;
    if (count > 0 && --count == 0)
        host::set_lock(m->fd, true, compat ? kProcessCompat : kProcessShared, 1,
                       host::LockType::unlock);
    if (m->compat == 0 && m->shared == 0) {
        host::close_file(m->fd);
        markers_.erase(markers_.begin() + (m - markers_.data()));
    }
}

int DosFiles::close(int h) {
    Handle* hd = get(h);
    if (!hd) return fail(kErrInvalidHandle);
    Handle old = *hd;
    *hd = Handle{};
    host::close_file(old.fd);
    if (old.shared) drop_marker(old);
    return 0;
}

// An exclusive record lock on a range that this handle holds no part of yet. A descriptor
// that may write takes a write lock; a read-only one (the host let the file be opened only
// for reading) can hold only read locks, which exclude no other reader: it checks that no
// other description holds any lock on the range and then takes its read lock, with every
// other read-only taker kept out meanwhile, while a write lock taken elsewhere in between
// makes the read lock fail.
bool DosFiles::take_record_lock(const Handle& h, std::int64_t at, std::int64_t length) {
    if (h.host_writable) return host::set_lock(h.fd, true, at, length, host::LockType::write);
    if (!take_guard(h.fd, kLockGuard, 0,
                    [&] { return host::take_exclusive(h.fd, false, kLockGuard, 1, false); }))
        return false;
    bool ok = !host::range_locked(h.fd, true, at, length) &&
              host::set_lock(h.fd, true, at, length, host::LockType::read);
    host::set_lock(h.fd, true, kLockGuard, 1, host::LockType::unlock);
    return ok;
}

int DosFiles::lock_region(int h, std::uint32_t offset, std::uint32_t length, bool unlock) {
    if (!share_) return kErrInvalidFunction;
    Handle* hd = get(h);
    if (!hd) return kErrInvalidHandle;
    if (length == 0) return 0;
    std::uint64_t first = offset, end = first + length;
    auto& held = hd->locks;
    if (unlock) {
        auto it = std::find(held.begin(), held.end(), std::make_pair(first, end));
        if (it == held.end()) return kErrLock;
        held.erase(it);
        host::set_lock(hd->fd, true, std::int64_t(first), length, host::LockType::unlock);
        return 0;
    }
    for (const auto& r : held)
        if (first < r.second && r.first < end) return kErrLock;
    if (!take_record_lock(*hd, std::int64_t(first), length)) return kErrLock;
    held.emplace_back(first, end);
    return 0;
}

void install_files(Machine& m) {
    DosFiles* fs = m.devices().files = &m.own<DosFiles>(m);
    m.hook_interrupt(0x21, [fs](REGS& r, SREGS&) {
        if (r.h.ah != 0x5C) return false;
        int err = kErrInvalidFunction;
        if (r.h.al <= 1)
            err = fs->lock_region(r.x.bx, std::uint32_t(r.x.cx) << 16 | r.x.dx,
                                  std::uint32_t(r.x.si) << 16 | r.x.di, r.h.al == 1);
        if (err) {
            r.x.ax = std::uint16_t(err);
            r.x.cflag = 1;
            r.x.flags |= 1;
        } else {
            r.x.cflag = 0;
            r.x.flags &= ~1u;
        }
        return true;
    });
}

namespace dos {

int open(const char* path, const OpenRequest& rq) {
    return files().open(path, rq);
}

int close(int handle) {
    return files().close(handle);
}

bool valid(int handle) {
    return files().get(handle) != nullptr;
}

long read(int handle, void* buf, std::size_t n) {
    Handle* h = files().get(handle);
    if (!h) return fail(kErrInvalidHandle);
    if (!readable(h->access)) return fail(kErrAccessDenied);
    if (h->positioned) {
        long got = host::read_file_at(h->fd, buf, n, h->position);
        if (got < 0) return fail(dos_error_of(host::last_error()));
        h->position += got;
        return got;
    }
    long got = host::read_file(h->fd, buf, n);
    if (got < 0) {
        h->position_known = false;
        return fail(dos_error_of(host::last_error()));
    }
    h->position += got;
    return got;
}

long write(int handle, const void* buf, std::size_t n) {
    Handle* h = files().get(handle);
    if (!h) return fail(kErrInvalidHandle);
    if (!writable(h->access)) return fail(kErrAccessDenied);
    if (h->positioned) {
        std::size_t put = 0;
        bool written = host::write_all_at(h->fd, buf, n, h->position, put);
        h->position += std::int64_t(put);
        if (!written) return fail(dos_error_of(host::last_error()));
        return long(n);
    }
    if (h->append && !take_append_guard(*h, host::LockType::write)) return fail(kErrLock);
    bool written = host::write_all(h->fd, buf, n);
    host::FsError error = written ? host::FsError{} : host::last_error();
    if (h->append) host::set_lock(h->fd, true, kAppendGuard, 1, host::LockType::unlock);
    if (!written) {
        h->position_known = false;
        return fail(dos_error_of(error));
    }
    if (h->append)
        h->position_known = false;
    else
        h->position += std::int64_t(n);
    return long(n);
}

std::int64_t seek(int handle, std::int64_t offset, int whence) {
    Handle* h = files().get(handle);
    if (!h) return fail(kErrInvalidHandle);
    if (whence == SEEK_CUR && offset == 0 && h->position_known) return h->position;
    if (whence == SEEK_SET && h->position_known && offset == h->position) return offset;
    if (h->positioned && whence != SEEK_END) {
        std::int64_t to = whence == SEEK_CUR ? h->position + offset : offset;
        if (to < 0) return fail(kErrInvalidFunction);
        h->position = to;
        return to;
    }
    std::int64_t r = host::seek_file(h->fd, offset, whence);
    if (r < 0) {
        h->position_known = false;
        return fail(kErrInvalidFunction);
    }
    h->position = r;
    h->position_known = true;
    return r;
}

int lock_region(int handle, std::uint32_t offset, std::uint32_t length, bool unlock) {
    return files().lock_region(handle, offset, length, unlock);
}

} // namespace dos

long filelength(int handle) {
    Handle* h = files().get(handle);
    if (!h) return fail(kErrInvalidHandle);
    bool guard = h->append && readable(h->access);
    if (guard && !take_append_guard(*h, host::LockType::read)) return fail(kErrLock);
    std::int64_t n = host::file_size(h->fd);
    if (guard) host::set_lock(h->fd, true, kAppendGuard, 1, host::LockType::unlock);
    if (n < 0) return fail(kErrAccessDenied);
    return long(n);
}

int chsize(int handle, long size) {
    Handle* h = files().get(handle);
    if (!h) return fail(kErrInvalidHandle);
    if (!writable(h->access) || size < 0) return fail(kErrAccessDenied);
    if (!host::truncate_file(h->fd, size)) return fail(dos_error_of(host::last_error()));
    return 0;
}

namespace {

// lock and unlock are the runtime's wrappers of int 21h, function 5Ch, as DOS's are: whatever
// answers that call (SHARE, or a program's own hook on the vector) answers them too.
int lock_call(int handle, long offset, long length, bool unlock) {
    REGS r{};
    r.h.ah = 0x5C;
    r.h.al = unlock ? 1 : 0;
    r.x.bx = std::uint16_t(handle);
    r.x.cx = std::uint16_t(std::uint32_t(offset) >> 16);
    r.x.dx = std::uint16_t(offset);
    r.x.si = std::uint16_t(std::uint32_t(length) >> 16);
    r.x.di = std::uint16_t(length);
    int86(0x21, &r, &r);
    return r.x.cflag ? fail(r.x.ax) : 0;
}

} // namespace

int lock(int handle, long offset, long length) {
    return lock_call(handle, offset, length, false);
}

int unlock(int handle, long offset, long length) {
    return lock_call(handle, offset, length, true);
}

int getftime(int handle, ftime* t) {
    Handle* h = files().get(handle);
    if (!h) return fail(kErrInvalidHandle);
    host::FileTime ft;
    if (!host::file_mtime(h->fd, ft)) return fail(kErrAccessDenied);
    // DOS dates start in 1980 and end in 2107.
    if (ft.year < 1980) ft = {1980, 1, 1, 0, 0, 0};
    if (ft.year > 2107) ft = {2107, 12, 31, 23, 59, 58};
    t->ft_tsec = unsigned(ft.second / 2);
    t->ft_min = unsigned(ft.minute);
    t->ft_hour = unsigned(ft.hour);
    t->ft_day = unsigned(ft.day);
    t->ft_month = unsigned(ft.month);
    t->ft_year = unsigned(ft.year - 1980);
    return 0;
}

int setftime(int handle, ftime* t) {
    Handle* h = files().get(handle);
    if (!h) return fail(kErrInvalidHandle);
    host::FileTime ft{int(t->ft_year) + 1980, int(t->ft_month), int(t->ft_day),
                      int(t->ft_hour),        int(t->ft_min),   int(t->ft_tsec) * 2};
    if (ft.month < 1 || ft.month > 12 || ft.day < 1 || ft.day > 31 || ft.hour > 23 ||
        ft.minute > 59 || ft.second > 59)
        return fail(kErrInvalidFunction);
    if (!host::set_file_mtime(h->fd, ft)) return fail(kErrAccessDenied);
    return 0;
}

int getdisk() {
    return files().paths().current_drive();
}

int setdisk(int drive) {
    if (drive >= 0 && drive < 26) files().paths().set_current_drive(drive);
    return 26;
}

char* getcwd(char* buf, int n) {
    DosPaths& paths = files().paths();
    int d = paths.current_drive();
    std::string s = std::string(1, char('A' + d)) + ":" + paths.current_directory(d);
    if (n <= 0 || s.size() + 1 > std::size_t(n)) {
        errno = ERANGE;
        return nullptr;
    }
    // As the DOS runtime does, a null buffer is allocated for the caller to free.
    if (!buf) buf = static_cast<char*>(std::malloc(std::size_t(n)));
    if (!buf) return nullptr;
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return buf;
}

bool current_directory_mapped() {
    DosPaths& paths = files().paths();
    return paths.current_directory_known(paths.current_drive());
}

int chdir(const char* path) {
    DosFiles& fs = files();
    DosPath p;
    if (!fs.paths().parse(path, p)) return fail(kErrPathNotFound);
    std::vector<std::string> names; // as the host spells them, as DOS reports real names
    if (!host::is_directory(fs.paths().host_path(p, &names))) return fail(kErrPathNotFound);
    fs.paths().set_current_directory(p.drive, names);
    return 0;
}

int mkdir(const char* path) {
    DosFiles& fs = files();
    DosPath p;
    if (!fs.paths().parse(path, p) || p.names.empty()) return fail(kErrPathNotFound);
    if (!host::make_directory(fs.paths().host_path(p))) {
        host::FsError e = host::last_error();
        return fail(e == host::FsError::not_found ? kErrPathNotFound : dos_error_of(e));
    }
    return 0;
}

int access(const char* path, int amode) {
    DosFiles& fs = files();
    DosPath p;
    if (!fs.paths().parse(path, p)) return fail(kErrPathNotFound);
    std::string hp = fs.paths().host_path(p);
    if (!host::path_access(hp, (amode & 4) != 0, (amode & 2) != 0)) return fail_on_host(fs, p);
    return 0;
}

int unlink(const char* path) {
    DosFiles& fs = files();
    DosPath p;
    if (!fs.paths().parse(path, p) || p.names.empty()) return fail(kErrPathNotFound);
    if (!host::remove_file(fs.paths().host_path(p))) return fail_on_host(fs, p);
    return 0;
}

namespace {

// Moves a file within its drive; with `replace`, over a file of the new name in one step.
int move_file(const char* from, const char* to, bool replace) {
    DosFiles& fs = files();
    DosPath a, b;
    if (!fs.paths().parse(from, a) || !fs.paths().parse(to, b) || a.names.empty() ||
        b.names.empty())
        return fail(kErrPathNotFound);
    // DOS renames within a drive only.
    if (a.drive != b.drive) return fail(0x11);
    std::string host_from = fs.paths().host_path(a), host_to = fs.paths().host_path(b);
    bool moved = replace ? host::rename_replace(host_from, host_to)
                         : host::rename_no_replace(host_from, host_to);
    if (!moved) return fail_on_host(fs, a);
    return 0;
}

} // namespace

int rename(const char* from, const char* to) {
    return move_file(from, to, false);
}

int replace_file(const char* from, const char* to) {
    return move_file(from, to, true);
}

bool same_file(const char* a, const char* b) {
    DosPaths& paths = files().paths();
    DosPath pa, pb;
    host::FileId ia, ib;
    return paths.parse(a, pa) && paths.parse(b, pb) && !pa.names.empty() && !pb.names.empty() &&
           host::path_id(paths.host_path(pa), ia) && host::path_id(paths.host_path(pb), ib) &&
           ia == ib;
}

std::string host_path(const char* dos_path) {
    DosPath p;
    if (!dos_path || !files().paths().parse(dos_path, p)) return {};
    return files().paths().host_path(p);
}

bool host_path(const char* dos_path, char* out, std::size_t n) {
    std::string hp = host_path(dos_path);
    if (hp.empty()) return false;
    if (hp.size() + 1 > n) return false;
    std::memcpy(out, hp.c_str(), hp.size() + 1);
    return true;
}

} // namespace pc
