#include "kit/bbsdata/share_io.h"

#include "platform/dos.h"
#include "platform/machine.h"
#include "tests/support/scratch_board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using kel::test::Bytes;
using kel::test::ScratchBoard;

Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

std::int64_t elapsed_ms(ScratchBoard& board) {
    return board.clock().monotonic_us() / 1000;
}

// Every int 21h 5Ch call the kit makes, as the DOS sees it.
struct LockCall {
    int subfunction;
    int handle;
    std::uint32_t offset;
    std::uint32_t length;
    bool operator==(const LockCall&) const = default;
};

std::vector<LockCall>& watch_lock_calls() {
    static std::vector<LockCall> calls;
    calls.clear();
    pc::machine().hook_interrupt(0x21, [](pc::REGS& r, pc::SREGS&) {
        if (r.h.ah == 0x5C)
            calls.push_back({r.h.al, r.x.bx, std::uint32_t(r.x.cx) << 16 | r.x.dx,
                             std::uint32_t(r.x.si) << 16 | r.x.di});
        return false; // the DOS still serves the call
    });
    return calls;
}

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

TEST(FsOpen, FileHeldExclusivelyIsRetriedSixtyTimesOneSecondApart) {
    ScratchBoard board;
    board.write("BBS/DATA.DAT", bytes_of("abc"));
    pc::FILE* other = pc::_fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYRW);
    ASSERT_NE(other, nullptr);
    pc::FILE* f = fsopen("C:\\BBS\\DATA.DAT", "r+b", pc::SH_DENYNO);
    EXPECT_EQ(f, nullptr);
    EXPECT_NE(pc::_doserrno, 2);
    EXPECT_EQ(elapsed_ms(board), 60 * 1000);
}

TEST(ShareCheck, AnswersWhatTheMultiplexInterruptSays) {
    for (bool share : {false, true}) {
        pc::Wiring w = pc::Wiring::detached();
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
    fsread(buf, 2, 3, f);
    pc::fseek(f, 4, SEEK_SET);
    fswrite("xy", 1, 2, f);
    pc::fseek(f, 0, SEEK_SET);
    fsgets(buf, sizeof buf, f);
    pc::fseek(f, 0, SEEK_SET);
    fsgetc(f);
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
    EXPECT_EQ(fsgets(buf, sizeof buf, f), nullptr);
    EXPECT_EQ(fsread(buf, 4, 0, f), 0u);
    EXPECT_GE(fsputs("ab", f), 0); // measured empty at the start of the call
    EXPECT_TRUE(calls.empty());
}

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
    EXPECT_EQ(fsgetstring(buf, sizeof buf, f), buf);
    EXPECT_STREQ(buf, "");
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
    ASSERT_EQ(fswrite("BBBB", 4, 1, other), 1u);
    ASSERT_EQ(fsread(rec, 4, 1, f), 1u);
    EXPECT_STREQ(rec, "BBBB");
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
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(fsgetstring(buf, c.n, f), buf);
        EXPECT_EQ(std::string(buf), c.want) << c.file;
        EXPECT_EQ(pc::fgetc(f), c.next) << c.file;
        pc::fclose(f);
    }
}

TEST(ErrorRoutine, DefaultPrintsTheMessageWithoutLineEndAndExitsWithOne) {
    kel::test::boot_test_machine();
    EXPECT_EQ(TBErrorRoutine, &TBDefaultErrorRoutine);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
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
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        printed.append(buf, std::size_t(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(printed, "Unable to open: C:\\BBS\\MWORK\\USERS.DAT");
}

} // namespace
