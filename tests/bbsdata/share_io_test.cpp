#include "kit/bbsdata/share_io.h"

#include "platform/dos.h"
#include "platform/host/host_time.h"
#include "platform/machine.h"
#include "tests/support/scratch_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kel::test::Bytes;
using kel::test::ScratchBoard;

// Copies the string's whole length, embedded NULs included, which the fsgetstring cases depend on.
Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Whole milliseconds on the machine's clock. No start time is subtracted, so the tests count on
// the clock standing at zero when their board is made.
std::int64_t elapsed_ms(ScratchBoard& board) {
    return board.clock().monotonic_us() / 1000;
}

// Every int 21h 5Ch call the kit makes, as the DOS sees it.
struct LockCall {
    // 0 locks the range and 1 unlocks it.
    int subfunction;
    int handle;
    std::uint32_t offset;
    std::uint32_t length;
    bool operator==(const LockCall&) const = default;
};

// Empties the list, then hooks int 21h so that later lock and unlock calls are added to it. The
// list is static because the hook has no captures and goes on running after this function returns.
// Every caller gets the same list, so a second call also clears what an earlier reference shows.
std::vector<LockCall>& watch_lock_calls() {
    static std::vector<LockCall> calls;
    calls.clear();
    pc::machine().hook_interrupt(0x21, [](pc::REGS& r, pc::SREGS&) {
        // The handle is in BX, the offset in CX:DX and the length in SI:DI, high word first: CX =
        // 1 with DX = 2 is offset 65538. The cast comes before the shift so that the high word is
        // shifted as an unsigned 32-bit value.
        if (r.h.ah == 0x5C)
            calls.push_back({r.h.al, r.x.bx, std::uint32_t(r.x.cx) << 16 | r.x.dx,
                             std::uint32_t(r.x.si) << 16 | r.x.di});
        return false; // the DOS still serves the call
    });
    return calls;
}

// Error 2, file not found, is final: the open gives up without the one-second waits that a sharing
// conflict causes.
TEST(FsOpen, MissingFileFailsAtOnceWithFileNotFound) {
    ScratchBoard board;
    pc::FILE* f = fsopen("C:\\BBS\\NOFILE.DAT", "r+b", pc::SH_DENYNO);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(pc::_doserrno, 2);
    EXPECT_EQ(elapsed_ms(board), 0);
}

TEST(FsOpen, FileHeldDenyNoneOpensWithoutWaiting) {
    ScratchBoard board;
    board.write("BBS/DATA.DAT", bytes_of("abc"));
    pc::FILE* other = pc::_fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO);
    ASSERT_NE(other, nullptr);
    pc::FILE* f = fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO);
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(elapsed_ms(board), 0);
}

// The wait follows every failed attempt, the last one included, so 60 attempts take 60 seconds and
// not 59.
TEST(FsOpen, FileHeldExclusivelyIsRetriedSixtyTimesOneSecondApart) {
    ScratchBoard board;
    board.write("BBS/DATA.DAT", bytes_of("abc"));
    pc::FILE* other = pc::_fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYRW);
    ASSERT_NE(other, nullptr);
    pc::FILE* f = fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO);
    EXPECT_EQ(f, nullptr);
    // Error 2 would mean a missing file, which is not retried; the failure here has to be a
    // different one.
    EXPECT_NE(pc::_doserrno, 2);
    EXPECT_EQ(elapsed_ms(board), 60 * 1000);
}

TEST(ShareCheck, AnswersWhatTheMultiplexInterruptSays) {
    for (bool share : {false, true}) {
        pc::Wiring w = pc::Wiring::detached();
        // The share setting has to be in the wiring before the boot that uses it. The loop ends
        // with true, so this test leaves IsShare at 1 for whatever runs next in the process.
        w.share = share;
        kel::test::boot_test_machine(w);
        EXPECT_EQ(TBCheckForShareExe(), share ? 1 : 0);
        EXPECT_EQ(IsShare, share ? 1 : 0);
    }
}

// Runs every share-aware call once on a 10-byte file, positioned at byte 4.
void run_every_call(pc::FILE* f) {
    char buf[16];
    pc::fseek(f, 4, SEEK_SET);
    // Six bytes from position 4 reach exactly to the end of the 10-byte file.
    fsread(buf, 2, 3, f);
    // The read has moved the position to 10. Going back makes the write replace bytes 4 and 5, and
    // a stream open for update needs a reposition between reading and writing.
    pc::fseek(f, 4, SEEK_SET);
    fswrite("xy", 1, 2, f);
    pc::fseek(f, 0, SEEK_SET);
    fsgets(buf, sizeof buf, f);
    pc::fseek(f, 0, SEEK_SET);
    fsgetc(f);
    // One seek serves the next three calls: each append leaves the position at the new end, so the
    // file grows from 10 to 11, 13 and 14 bytes.
    pc::fseek(f, 0, SEEK_END);
    fsputc('z', f);
    fsputs("zz", f);
    fsprintf(f, "%d", 7);
    pc::fseek(f, 0, SEEK_SET);
    fsgetstring(buf, sizeof buf, f);
}

TEST(ShareLocks, WithoutShareNoLockCallIsMade) {
    ScratchBoard board; // SHARE is resident, but the kit has not been told
    IsShare = 0;        // as at start-up, whatever an earlier test of this process left
    board.write("BBS/DATA.DAT", bytes_of("0123456789"));
    auto& calls = watch_lock_calls();
    pc::FILE* f = fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO);
    ASSERT_NE(f, nullptr);
    // Opening the file must not have turned locking on by itself.
    ASSERT_EQ(IsShare, 0);
    run_every_call(f);
    EXPECT_TRUE(calls.empty());
}

TEST(ShareLocks, EachCallLocksItsRangeAndReleasesTheSameRange) {
    ScratchBoard board;
    board.write("BBS/DATA.DAT", bytes_of("0123456789"));
    ASSERT_EQ(TBCheckForShareExe(), 1);
    auto& calls = watch_lock_calls();
    pc::FILE* f = fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO);
    ASSERT_NE(f, nullptr);
    run_every_call(f);
    int h = pc::fileno(f);
    // The whole-file calls lock from 0 to the length at the start of the call: 10 bytes, then
    // 11 and 13 after fsputc and fsputs grew the file.
    std::vector<LockCall> want = {
        {0, h, 4, 6},  {1, h, 4, 6},  // fsread: size x count from the position
        {0, h, 4, 2},  {1, h, 4, 2},  // fswrite
        {0, h, 0, 10}, {1, h, 0, 10}, // fsgets
        {0, h, 0, 10}, {1, h, 0, 10}, // fsgetc
        {0, h, 0, 10}, {1, h, 0, 10}, // fsputc
        {0, h, 0, 11}, {1, h, 0, 11}, // fsputs
        {0, h, 0, 13}, {1, h, 0, 13}, // fsprintf
        {0, h, 0, 14}, {1, h, 0, 14}, // fsgetstring
    };
    EXPECT_EQ(calls, want);
    // The write put xy over bytes 4 and 5, and the appends added z, zz and 7. That makes 14 bytes,
    // the length of the last lock above.
    EXPECT_EQ(text_of(board.read("BBS/DATA.DAT")), "0123xy6789zzz7");
}

TEST(ShareLocks, EmptyRangesTakeNoLock) {
    ScratchBoard board;
    board.write("BBS/EMPTY.DAT", {});
    ASSERT_EQ(TBCheckForShareExe(), 1);
    auto& calls = watch_lock_calls();
    pc::FILE* f = fsopen("C:\\BBS\\EMPTY.DAT", "r+b", pc::SH_DENYNO);
    ASSERT_NE(f, nullptr);
    char buf[8];
    // The null result means end of file here, not a lock that was refused.
    EXPECT_EQ(fsgets(buf, sizeof buf, f), nullptr);
    EXPECT_EQ(fsread(buf, 4, 0, f), 0u);
    EXPECT_GE(fsputs("ab", f), 0); // measured empty at the start of the call
    EXPECT_TRUE(calls.empty());
}

// The hook runs before the DOS serves the unlock, so each snapshot shows the file while the range
// is still locked. Bytes still waiting in the stream's buffer at that moment would be missing from
// the snapshot, and another node could lock the range and read old data.
TEST(ShareLocks, WrittenDataIsInTheFileBeforeTheUnlock) {
    ScratchBoard board;
    board.write("BBS/DATA.DAT", bytes_of("0123456789"));
    ASSERT_EQ(TBCheckForShareExe(), 1);
    static ScratchBoard* b = &board;
    static std::vector<std::string> seen_at_unlock;
    pc::machine().hook_interrupt(0x21, [](pc::REGS& r, pc::SREGS&) {
        if (r.h.ah == 0x5C && r.h.al == 1)
            seen_at_unlock.push_back(text_of(b->read("BBS/DATA.DAT")));
        return false;
    });
    pc::FILE* f = fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO);
    ASSERT_NE(f, nullptr);
    pc::fseek(f, 2, SEEK_SET);
    fswrite("AB", 1, 2, f);
    pc::fseek(f, 0, SEEK_END);
    fsputc('c', f);
    fsputs("de", f);
    fsprintf(f, "%s", "fg");
    std::vector<std::string> want = {"01AB456789", "01AB456789c", "01AB456789cde",
                                     "01AB456789cdefg"};
    EXPECT_EQ(seen_at_unlock, want);
}

TEST(ShareLocks, LockNotObtainedGivesTheFailureResultsAndTransfersNothing) {
    ScratchBoard board;
    board.write("BBS/DATA.DAT", bytes_of("0123456789"));
    ASSERT_EQ(TBCheckForShareExe(), 1);
    pc::FILE* holder = pc::_fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO);
    ASSERT_NE(holder, nullptr);
    // The lock covers all ten bytes through a separate handle, so every range the calls below ask
    // for overlaps it.
    ASSERT_EQ(pc::lock(pc::fileno(holder), 0, 10), 0);
    pc::FILE* f = fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO);
    ASSERT_NE(f, nullptr);

    char buf[16] = "untouched";
    EXPECT_EQ(fsread(buf, 1, 4, f), 0u);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(fswrite("xx", 1, 2, f), 0u);
    EXPECT_EQ(fsgets(buf, sizeof buf, f), nullptr);
    EXPECT_EQ(fsgetc(f), -1);
    EXPECT_EQ(fsputc('x', f), -1);
    EXPECT_EQ(fsputs("xx", f), -1);
    EXPECT_EQ(fsprintf(f, "xx"), -1);
    // The returned pointer is the same as on success; a refused lock shows only as an empty text.
    EXPECT_EQ(fsgetstring(buf, sizeof buf, f), buf);
    EXPECT_STREQ(buf, "");
    // Pushes out anything a refused write might have left in the buffer, so that it would show in
    // the file check.
    pc::fflush(f);
    EXPECT_EQ(text_of(board.read("BBS/DATA.DAT")), "0123456789");
    // Eight calls, each 60 attempts with a second after each failure.
    EXPECT_EQ(elapsed_ms(board), 8 * 60 * 1000);
}

// Another node holds the record; this process waits, the holder lets go after this process's
// second failed attempt, and the third attempt gets the lock after two short pauses (1 ms,
// then 2 ms), not whole seconds.
TEST(ShareLocks, AHeldRecordMakesAnotherProcessWaitAndThenSucceed) {
    ScratchBoard board;
    board.write("BBS/DATA.DAT", bytes_of("0123456789"));
    int to_holder[2], to_waiter[2];
    ASSERT_EQ(::pipe(to_holder), 0);
    ASSERT_EQ(::pipe(to_waiter), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        pc::FILE* h = pc::_fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO);
        char c = pc::lock(pc::fileno(h), 4, 2) == 0 ? 'L' : 'E';
        ::write(to_waiter[1], &c, 1);
        ::read(to_holder[0], &c, 1); // told to let go
        pc::unlock(pc::fileno(h), 4, 2);
        ::write(to_waiter[1], &c, 1);
        ::read(to_holder[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(to_waiter[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');

    ASSERT_EQ(TBCheckForShareExe(), 1);
    static int attempts = 0;
    static int tell = to_holder[1], hear = to_waiter[0];
    pc::machine().hook_interrupt(0x21, [](pc::REGS& r, pc::SREGS&) {
        if (r.h.ah == 0x5C && r.h.al == 0 && ++attempts == 3) {
            char go = 'U';
            ::write(tell, &go, 1);
            ::read(hear, &go, 1);
        }
        return false;
    });
    pc::FILE* f = fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO);
    ASSERT_NE(f, nullptr);
    pc::fseek(f, 4, SEEK_SET);
    char buf[3] = {};
    EXPECT_EQ(fsread(buf, 1, 2, f), 2u);
    EXPECT_STREQ(buf, "45");
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(elapsed_ms(board), 1 + 2);

    ::write(to_holder[1], &c, 1);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Runs with and without locking, since fresh data is expected in both cases.
TEST(ShareLocks, LineCallsSeeWhatAnotherNodeWroteSinceTheLastCall) {
    for (bool share : {false, true}) {
        ScratchBoard board;
        board.write("BBS/T.TXT", bytes_of("one\r\ntwo\r\n"));
        if (share) {
            ASSERT_EQ(TBCheckForShareExe(), 1);
        }
        pc::FILE* f = fsopen("C:\\BBS\\T.TXT", "r", pc::SH_DENYNO);
        pc::FILE* other = fsopen("C:\\BBS\\T.TXT", "r+", pc::SH_DENYNO);
        ASSERT_NE(f, nullptr);
        ASSERT_NE(other, nullptr);
        char line[16];
        ASSERT_NE(fsgets(line, sizeof line, f), nullptr);
        EXPECT_STREQ(line, "one\n");
        // Byte 5 is the start of the second line, after "one" and its CR and LF. The flush below
        // puts the change into the file before f reads on; a stream still using what it had read
        // ahead would return "two".
        pc::fseek(other, 5, SEEK_SET);
        pc::fputs("TWO", other);
        pc::fflush(other);
        ASSERT_NE(fsgets(line, sizeof line, f), nullptr);
        EXPECT_STREQ(line, "TWO\n") << (share ? "with SHARE" : "without SHARE");
    }
}

// Records read one after another without repositioning: the second comes from the file as
// another node left it, not from what the first read took ahead.
TEST(ShareLocks, RecordReadsUnderTheLockSeeWhatAnotherNodeWrote) {
    ScratchBoard board;
    board.write("BBS/R.DAT", bytes_of("aaaabbbb"));
    ASSERT_EQ(TBCheckForShareExe(), 1);
    pc::FILE* f = fsopen("C:\\BBS\\R.DAT", "rb", pc::SH_DENYNO);
    pc::FILE* other = fsopen("C:\\BBS\\R.DAT", "r+b", pc::SH_DENYNO);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(other, nullptr);
    char rec[5] = {};
    ASSERT_EQ(fsread(rec, 4, 1, f), 1u);
    EXPECT_STREQ(rec, "aaaa");
    pc::fseek(other, 4, SEEK_SET);
    // No flush is needed here: fswrite has its data in the file before it unlocks. The result
    // counts items of four bytes, so it is 1.
    ASSERT_EQ(fswrite("BBBB", 4, 1, other), 1u);
    ASSERT_EQ(fsread(rec, 4, 1, f), 1u);
    EXPECT_STREQ(rec, "BBBB");
}

// Another program that holds what a node waits for, in a forked process: it takes its hold,
// says so, lets go when told to and then reports the host's monotonic time of the release.
class Holder {
  public:
    enum Hold { record_lock, whole_file_lock, exclusive_open, foreign_write, foreign_read };
    Holder(const ScratchBoard& board, Hold hold) {
        if (::pipe(to_) != 0 || ::pipe(from_) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            char c = serve(board, hold) ? 'L' : 'E';
            ::_exit(c == 'L' ? 0 : 1);
        }
        char c = 0;
        held_ = ::read(from_[0], &c, 1) == 1 && c == 'L';
    }
    ~Holder() {
        release();
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool held() const { return held_; }
    // Lets go; the host time (steady clock, ns) just before the hold went.
    std::int64_t release() {
        if (released_) return release_ns_;
        released_ = true;
        char c = 'U';
        (void)!::write(to_[1], &c, 1);
        (void)!::read(from_[0], &release_ns_, sizeof release_ns_);
        return release_ns_;
    }

  private:
    bool serve(const ScratchBoard& board, Hold hold) {
        std::string host = board.host("BBS/DATA.DAT").string();
        pc::FILE* f = nullptr;
        int fd = -1;
        bool ok = true;
        switch (hold) {
        case record_lock:
        case whole_file_lock:
            f = pc::_fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO);
            ok = f && pc::lock(pc::fileno(f), hold == record_lock ? 4 : 0,
                               hold == record_lock ? 2 : 10) == 0;
            break;
        case exclusive_open:
            f = pc::_fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYRW);
            ok = f != nullptr;
            break;
        case foreign_write:
        case foreign_read: {
            // Another program's lock of the whole file: a process lock of length 0, which
            // reaches past the end to any offset.
            fd = ::open(host.c_str(), O_RDWR);
            struct flock whole {};
            whole.l_type = hold == foreign_write ? F_WRLCK : F_RDLCK;
            whole.l_whence = SEEK_SET;
            ok = fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0;
            break;
        }
        }
        char c = ok ? 'L' : 'E';
        (void)!::write(from_[1], &c, 1);
        (void)!::read(to_[0], &c, 1);
        // Taken just before letting go: a waiter that gets in cannot be earlier.
        std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        if (f) pc::fclose(f);
        if (fd >= 0) ::close(fd);
        (void)!::write(from_[1], &now, sizeof now);
        return ok;
    }

    int to_[2] = {-1, -1}, from_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool held_ = false, released_ = false;
    std::int64_t release_ns_ = 0;
};

std::int64_t host_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The machine on the host's own clock, with the board as drive C:.
void boot_on_host_clock(const ScratchBoard& board) {
    pc::Wiring w = pc::Wiring::detached();
    w.drives['C' - 'A'] = board.host("").string();
    w.share = true;
    pc::boot(w, pc::host::make_host_time());
}

// A node that finds what it needs held gets in soon after the holder lets go, on the host's
// real clock: a record lock (fsread), the whole-file lock of a line call (fsgets), an open
// that another program's exclusive sharing refuses (fsopen).
TEST(LockWaits, AWaiterGetsInWithinFiftyMillisecondsOfTheRelease) {
    struct Case {
        Holder::Hold hold;
        const char* what;
    };
    for (Case c : {Case{Holder::record_lock, "record lock"},
                   Case{Holder::whole_file_lock, "whole-file lock"},
                   Case{Holder::exclusive_open, "exclusive open"}}) {
        ScratchBoard board;
        board.write("BBS/DATA.DAT", bytes_of("0123456789\r\n"));
        boot_on_host_clock(board);
        ASSERT_EQ(TBCheckForShareExe(), 1);
        pc::FILE* f = nullptr;
        if (c.hold != Holder::exclusive_open) {
            f = fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO);
            ASSERT_NE(f, nullptr);
        }
        Holder holder(board, c.hold);
        ASSERT_TRUE(holder.held()) << c.what;
        std::thread letting_go([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            holder.release();
        });
        bool got = false;
        switch (c.hold) {
        case Holder::record_lock: {
            char buf[3] = {};
            pc::fseek(f, 4, SEEK_SET);
            got = fsread(buf, 1, 2, f) == 2 && std::string(buf) == "45";
            break;
        }
        case Holder::whole_file_lock: {
            char line[32];
            got = fsgets(line, sizeof line, f) != nullptr;
            break;
        }
        default:
            f = fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO);
            got = f != nullptr;
            break;
        }
        std::int64_t in_ns = host_now_ns();
        letting_go.join();
        std::int64_t released_ns = holder.release();
        EXPECT_TRUE(got) << c.what;
        EXPECT_GE(in_ns, released_ns) << c.what << ": got in while it was held";
        EXPECT_LT(in_ns - released_ns, 50'000'000)
            << c.what << ": " << (in_ns - released_ns) / 1000000 << " ms after the release";
        if (f) pc::fclose(f);
    }
}

// A program that locks the whole file with length 0 covers every offset, the platform's
// sharing state of the file among them; a node's waits for that file still end within the
// budget (60 s on the fake clock) and transfer nothing: opens under a write lock (taken while
// no node had the file open), and opens, line and record calls and append-mode writes under a
// read lock (another reader's, taken while the nodes hold the file open).
TEST(LockWaits, AForeignWholeFileLockOfLengthZeroEndsEveryWaitWithinTheBudget) {
    ScratchBoard board;
    board.write("BBS/DATA.DAT", bytes_of("0123456789\r\n"));
    ASSERT_EQ(TBCheckForShareExe(), 1);
    auto started = std::chrono::steady_clock::now();
    std::int64_t from = 0;
    {
        Holder holder(board, Holder::foreign_write);
        ASSERT_TRUE(holder.held());
        from = elapsed_ms(board);
        EXPECT_EQ(fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO), nullptr);
        EXPECT_EQ(pc::_doserrno, 32);
        EXPECT_EQ(elapsed_ms(board) - from, 60 * 1000);
    }

    pc::FILE* f = fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO);
    pc::FILE* tail = fsopen("C:\\BBS\\DATA.DAT", "ab", pc::SH_DENYNO);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(tail, nullptr);
    Holder holder(board, Holder::foreign_read);
    ASSERT_TRUE(holder.held());
    from = elapsed_ms(board);
    EXPECT_EQ(fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO), nullptr);
    EXPECT_EQ(elapsed_ms(board) - from, 60 * 1000);
    char line[32];
    from = elapsed_ms(board);
    EXPECT_EQ(fsgets(line, sizeof line, f), nullptr);
    EXPECT_EQ(elapsed_ms(board) - from, 60 * 1000);
    from = elapsed_ms(board);
    EXPECT_EQ(fswrite("xx", 1, 2, f), 0u);
    EXPECT_EQ(elapsed_ms(board) - from, 60 * 1000);
    from = elapsed_ms(board);
    pc::fputs("more", tail);
    EXPECT_NE(pc::fflush(tail), 0);
    EXPECT_EQ(elapsed_ms(board) - from, 60 * 1000);
    holder.release();
    pc::fclose(tail);
    pc::fclose(f);

    EXPECT_EQ(text_of(board.read("BBS/DATA.DAT")), "0123456789\r\n");
    // None of it waited for the holder in host time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// The program's wait check (a door asks whether its caller is still on line) ends a wait at
// once when it says no, and the call fails without touching the file.
TEST(LockWaits, TheProgramsWaitCheckEndsAWait) {
    ScratchBoard board;
    board.write("BBS/DATA.DAT", bytes_of("0123456789\r\n"));
    ASSERT_EQ(TBCheckForShareExe(), 1);
    pc::FILE* f = fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO);
    ASSERT_NE(f, nullptr);
    static int checks_left = 0;
    pc::set_lock_wait_check([] { return --checks_left > 0 ? 1 : 0; });
    for (Holder::Hold hold : {Holder::whole_file_lock, Holder::foreign_read}) {
        Holder holder(board, hold);
        ASSERT_TRUE(holder.held());
        checks_left = 3;
        std::int64_t from = elapsed_ms(board);
        if (hold == Holder::whole_file_lock) {
            EXPECT_EQ(fsputs("xx", f), -1);
        } else {
            EXPECT_EQ(fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO), nullptr);
        }
        EXPECT_LE(checks_left, 0);
        EXPECT_LT(elapsed_ms(board) - from, 1000) << "the wait went on";
    }
    pc::set_lock_wait_check(nullptr);
    pc::fflush(f);
    EXPECT_EQ(text_of(board.read("BBS/DATA.DAT")), "0123456789\r\n");
}

TEST(FsGetString, ReadsUpToTheNulOrTheBufferOrTheEnd) {
    struct Case {
        std::string file;
        int n;
        std::string want;
        int next; // the byte read after the call, -1 at the end
    };
    const Case cases[] = {
        {std::string("abc\0def", 7), 10, "abc", 'd'}, // the NUL ends the text
        {"abcdef", 4, "abc", 'd'},                    // n - 1 bytes and the terminator
        {"ab", 10, "ab", -1},                         // the end of the file ends it too
        {std::string("\0x", 2), 10, "", 'x'},
        {std::string("abc\0x", 5), 4, "abc", 'x'}, // a NUL as the n-th byte is this text's
        {std::string("\0y", 2), 1, "", 'y'},
        {"zy", 1, "", 'z'},
    };
    for (const Case& c : cases) {
        ScratchBoard board;
        board.write("BBS/S.DAT", bytes_of(c.file));
        pc::FILE* f = fsopen("C:\\BBS\\S.DAT", "rb", pc::SH_DENYNO);
        ASSERT_NE(f, nullptr);
        char buf[16];
        // The filler leaves no zero byte in the buffer, so the terminator has to come from the
        // call.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(fsgetstring(buf, c.n, f), buf);
        EXPECT_EQ(std::string(buf), c.want) << c.file;
        // The next byte shows how much was consumed. With n = 4, "abcdef" stops before the d,
        // while "abc", NUL, x also uses up the NUL and goes on at the x.
        EXPECT_EQ(pc::fgetc(f), c.next) << c.file;
        pc::fclose(f);
    }
}

TEST(ErrorRoutine, DefaultPrintsTheMessageWithoutLineEndAndExitsWithOne) {
    kel::test::boot_test_machine();
    EXPECT_EQ(TBErrorRoutine, &TBDefaultErrorRoutine);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // The routine ends its process, so it runs in a child whose standard output is the pipe.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        TBErrorRoutine("Unable to open: %s", "C:\\BBS\\MWORK\\USERS.DAT");
    }
    ::close(out[1]);
    std::string printed;
    char buf[256];
    // Reads until end of file, which comes only once no process holds the write end; that is why
    // the parent closed its own copy first.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        printed.append(buf, std::size_t(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(printed, "Unable to open: C:\\BBS\\MWORK\\USERS.DAT");
}

} // namespace
