// Sharing modes and record locks between real processes: a forked peer holds files open
// while this process tries its own opens and locks.
#include "platform/files.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using kel::test::ScratchDir;

bool read_all(int fd, void* buf, std::size_t n) {
    char* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t got = ::read(fd, p, n);
        if (got <= 0) return false;
        p += got;
        n -= std::size_t(got);
    }
    return true;
}

bool write_all(int fd, const void* buf, std::size_t n) {
    return ::write(fd, buf, n) == ssize_t(n);
}

// Another program on the same machine: it runs the calls it is sent, one at a time.
class Peer {
  public:
    enum Op { open_file, close_file, lock_range, unlock_range, quit };
    struct Command {
        Op op;
        char path[64];
        char mode[8];
        int share;
        long offset, length;
    };
    struct Reply {
        int result; // 1/0 for opens, 0/-1 for the rest
        int doserrno;
    };

    Peer() {
        if (::pipe(to_) != 0 || ::pipe(from_) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(to_[1]);
            ::close(from_[0]);
            serve();
            _exit(0);
        }
        ::close(to_[0]);
        ::close(from_[1]);
    }
    ~Peer() {
        Command c{};
        c.op = quit;
        write_all(to_[1], &c, sizeof c);
        ::close(to_[1]);
        ::close(from_[0]);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    Reply open(const char* path, const char* mode, int share) {
        Command c{};
        c.op = open_file;
        std::snprintf(c.path, sizeof c.path, "%s", path);
        std::snprintf(c.mode, sizeof c.mode, "%s", mode);
        c.share = share;
        return call(c);
    }
    Reply close() {
        Command c{};
        c.op = close_file;
        return call(c);
    }
    Reply lock(long offset, long length, bool unlock = false) {
        Command c{};
        c.op = unlock ? unlock_range : lock_range;
        c.offset = offset;
        c.length = length;
        return call(c);
    }

  private:
    Reply call(const Command& c) {
        Reply r{-2, -2};
        if (!write_all(to_[1], &c, sizeof c) || !read_all(from_[0], &r, sizeof r))
            ADD_FAILURE() << "the peer is gone";
        return r;
    }
    void serve() {
        pc::FILE* f = nullptr;
        Command c;
        while (read_all(to_[0], &c, sizeof c) && c.op != quit) {
            Reply r{0, 0};
            pc::_doserrno = 0;
            switch (c.op) {
            case open_file:
                f = pc::_fsopen(c.path, c.mode, c.share);
                r.result = f != nullptr;
                break;
            case close_file:
                r.result = pc::fclose(f);
                f = nullptr;
                break;
            case lock_range:
                r.result = pc::lock(pc::fileno(f), c.offset, c.length);
                break;
            case unlock_range:
                r.result = pc::unlock(pc::fileno(f), c.offset, c.length);
                break;
            case quit:
                break;
            }
            r.doserrno = pc::_doserrno;
            write_all(from_[1], &r, sizeof r);
        }
    }

    int to_[2] = {-1, -1}, from_[2] = {-1, -1};
    pid_t pid_ = -1;
};

const char* share_name(int sh) {
    switch (sh) {
    case pc::SH_COMPAT:
        return "compat";
    case pc::SH_DENYNO:
        return "deny-none";
    case pc::SH_DENYRD:
        return "deny-read";
    case pc::SH_DENYWR:
        return "deny-write";
    default:
        return "deny-read-write";
    }
}

TEST(Sharing, DosRulesHoldBetweenProcesses) {
    using namespace pc;
    struct Case {
        const char* peer_mode;
        int peer_share;
        const char* mode;
        int share;
        bool granted;
    };
    const Case cases[] = {
        // A sysop's tool with plain fopen and the doors' shared opens exclude each other.
        {"r+", SH_COMPAT, "r+", SH_DENYNO, false},
        {"r+", SH_DENYNO, "r+", SH_COMPAT, false},
        {"r", SH_DENYNO, "r", SH_COMPAT, false},
        {"r+", SH_COMPAT, "r", SH_COMPAT, true},
        {"r+", SH_DENYNO, "r+", SH_DENYNO, true},
        // The existing open denies the new one's access.
        {"r", SH_DENYWR, "r", SH_DENYNO, true},
        {"r", SH_DENYWR, "r+", SH_DENYNO, false},
        {"r", SH_DENYRD, "r", SH_DENYNO, false},
        {"r", SH_DENYRD, "a", SH_DENYNO, true},
        {"r", SH_DENYRW, "r", SH_DENYNO, false},
        // The new open's deny mode excludes the existing open's access.
        {"r+", SH_DENYNO, "r", SH_DENYWR, false},
        {"r", SH_DENYNO, "r", SH_DENYWR, true},
        {"r", SH_DENYNO, "r", SH_DENYRD, false},
        {"a", SH_DENYNO, "r", SH_DENYRD, true},
        {"r", SH_DENYNO, "r", SH_DENYRW, false},
    };
    ScratchDir dir;
    dir.write("SHARED.DAT", "data");
    dir.boot();
    Peer peer;
    for (const Case& c : cases) {
        std::string what = std::string(c.peer_mode) + " " + share_name(c.peer_share) +
                           " held, then " + c.mode + " " + share_name(c.share);
        ASSERT_EQ(peer.open("SHARED.DAT", c.peer_mode, c.peer_share).result, 1) << what;
        pc::_doserrno = 0;
        pc::FILE* f = _fsopen("C:\\shared.dat", c.mode, c.share);
        EXPECT_EQ(f != nullptr, c.granted) << what;
        if (f)
            pc::fclose(f);
        else
            EXPECT_EQ(_doserrno, 32) << what;
        peer.close();
        // Once the peer is gone, the same open is granted.
        f = _fsopen("C:\\shared.dat", c.mode, c.share);
        EXPECT_NE(f, nullptr) << what;
        if (f) pc::fclose(f);
    }
    EXPECT_EQ(dir.read("SHARED.DAT"), "data");
}

TEST(Sharing, ARefusedCreateLeavesTheFileAlone) {
    ScratchDir dir;
    dir.write("callers.pts", "a line\r\n");
    dir.boot();
    Peer peer;
    ASSERT_EQ(peer.open("CALLERS.PTS", "r+", pc::SH_COMPAT).result, 1);
    EXPECT_EQ(pc::_fsopen("callers.pts", "w+", pc::SH_DENYNO), nullptr);
    EXPECT_EQ(pc::_doserrno, 32);
    EXPECT_EQ(dir.read("callers.pts"), "a line\r\n") << "w+ truncates only a granted open";
}

TEST(Sharing, OneProgramMayHoldAFileBothWaysAndClosingOneKeepsTheOther) {
    ScratchDir dir;
    dir.write("L.TXT", "x");
    dir.boot();
    Peer peer;
    pc::FILE* compat = pc::fopen("L.TXT", "r+");
    pc::FILE* shared = pc::_fsopen("L.TXT", "r+", pc::SH_DENYNO);
    ASSERT_NE(compat, nullptr);
    ASSERT_NE(shared, nullptr) << "DOS lets one program mix them";
    pc::fclose(shared);
    // Closing a descriptor drops a process's own host locks on the file: the compatibility
    // open must still keep other programs' shared opens out.
    EXPECT_EQ(peer.open("L.TXT", "r", pc::SH_DENYNO).result, 0);
    EXPECT_EQ(peer.open("L.TXT", "r", pc::SH_DENYNO).doserrno, 32);
    pc::fclose(compat);
    EXPECT_EQ(peer.open("L.TXT", "r", pc::SH_DENYNO).result, 1);
}

TEST(Sharing, WithoutShareNothingIsEnforced) {
    ScratchDir dir;
    dir.write("F.DAT", "f");
    dir.boot(false);
    Peer peer;
    ASSERT_EQ(peer.open("F.DAT", "r+", pc::SH_DENYRW).result, 1);
    pc::FILE* f = pc::_fsopen("F.DAT", "r+", pc::SH_DENYNO);
    EXPECT_NE(f, nullptr);
    pc::FILE* g = pc::fopen("F.DAT", "r");
    EXPECT_NE(g, nullptr);
    pc::fcloseall();
}

// Eight programs open one file deny-read-write at the same moment; their answers, sorted
// ('y' granted, 'n' sharing violation).
std::string simultaneous_exclusive_opens(const char* path, const char* mode) {
    constexpr int kChildren = 8;
    int start[2], results[2], release[2];
    if (::pipe(start) != 0 || ::pipe(results) != 0 || ::pipe(release) != 0) return "pipes";
    std::vector<pid_t> kids;
    for (int i = 0; i < kChildren; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            ::close(release[1]);
            char go;
            (void)!::read(start[0], &go, 1); // all start together when the pipe closes
            pc::FILE* f = pc::_fsopen(path, mode, pc::SH_DENYRW);
            char got = f ? 'y' : pc::_doserrno == 32 ? 'n' : '?';
            write_all(results[1], &got, 1);
            (void)!::read(release[0], &go, 1); // hold it until every child has answered
            _exit(0);
        }
        kids.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    ::close(results[1]);
    std::string answers;
    for (int i = 0; i < kChildren; ++i) {
        char c = 0;
        if (!read_all(results[0], &c, 1)) break;
        answers += c;
    }
    ::close(results[0]);
    ::close(release[0]);
    ::close(release[1]);
    for (pid_t k : kids)
        ::waitpid(k, nullptr, 0);
    std::sort(answers.begin(), answers.end());
    return answers;
}

TEST(Sharing, OnlyOneOfManySimultaneousExclusiveOpensIsGranted) {
    ScratchDir dir;
    dir.write("X.DAT", "x");
    dir.boot();
    EXPECT_EQ(simultaneous_exclusive_opens("X.DAT", "r+"), "nnnnnnny");
}

// A file that the host lets this user only read, and a directory that others may enter.
void make_read_only(const ScratchDir& dir, const char* name) {
    namespace fs = std::filesystem;
    fs::permissions(dir.host(name), fs::perms::owner_read | fs::perms::others_read);
    fs::permissions(dir.root(),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
}

// Runs `test` in a child as a user the host refuses writing to read-only files (root may
// write any), and expects it to end with 0.
template <class Test> void as_plain_user(Test test) {
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(99);
            _exit(test());
        },
        ::testing::ExitedWithCode(0), "");
}

// Descriptors that can only read hold no write locks: record locks and the sharing guard
// taken through them must exclude each other all the same, as DOS's do whatever the mode.
TEST(RecordLocks, ReadOnlyHostFilesStillLockExclusively) {
    ScratchDir dir;
    dir.write("RO.DAT", std::string(100, 'r'));
    make_read_only(dir, "RO.DAT");
    as_plain_user([&] {
        dir.boot();
        Peer peer;
        if (peer.open("RO.DAT", "rb", pc::SH_DENYNO).result != 1) return 1;
        if (peer.lock(10, 20).result != 0) return 2;
        pc::FILE* f = pc::_fsopen("RO.DAT", "rb", pc::SH_DENYNO);
        if (!f) return 3;
        int h = pc::fileno(f);
        if (pc::lock(h, 15, 1) == 0 || pc::_doserrno != 33) return 4; // inside the peer's
        if (pc::lock(h, 0, 10) != 0) return 5;                        // beside it
        if (peer.lock(5, 1).doserrno != 33) return 6;                 // inside this one's
        if (peer.lock(10, 20, true).result != 0) return 7;
        if (pc::lock(h, 15, 1) != 0) return 8; // free once the peer let go
        pc::fclose(f);
        peer.close();
        return 0;
    });
    as_plain_user([&] {
        dir.boot();
        for (int round = 0; round < 20; ++round)
            if (simultaneous_exclusive_opens("RO.DAT", "rb") != "nnnnnnny") return 10 + round;
        return 0;
    });
}

// A door holds the ledger deny-none while it appends line after line through a second handle
// (each append opens and closes one); a sysop's tool opening the ledger in compatibility mode
// meanwhile is refused every time, never let in while a handle closes.
TEST(Sharing, ClosingOneHandleNeverLetsACompatibilityOpenIn) {
    ScratchDir dir;
    dir.write("CALLERS.PTS", "");
    dir.boot();
    int go[2], stop[2], report[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::pipe(report), 0);
    pid_t prober = ::fork();
    ASSERT_GE(prober, 0);
    if (prober == 0) {
        ::close(stop[1]);
        char c;
        (void)!::read(go[0], &c, 1);
        long counts[2] = {0, 0}; // probes, granted
        for (; counts[0] < 200000; ++counts[0]) {
            if (pc::FILE* f = pc::fopen("CALLERS.PTS", "r")) {
                ++counts[1];
                pc::fclose(f);
            }
            if (counts[0] == 0) write_all(report[1], &c, 1); // probing has begun
            pollfd p{stop[0], POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) break;
        }
        write_all(report[1], counts, sizeof counts);
        _exit(0);
    }
    ::close(stop[0]);
    pc::FILE* held = pc::_fsopen("CALLERS.PTS", "r+", pc::SH_DENYNO);
    ASSERT_NE(held, nullptr);
    write_all(go[1], "g", 1);
    char c;
    ASSERT_TRUE(read_all(report[0], &c, 1));
    for (int i = 0; i < 5000; ++i) {
        pc::FILE* tail = pc::_fsopen("CALLERS.PTS", "a", pc::SH_DENYNO);
        ASSERT_NE(tail, nullptr);
        pc::fprintf(tail, "%-40s%6d%6d%8d%8d\n", "Some Caller", i, 0, 0, 0);
        pc::fclose(tail);
    }
    write_all(stop[1], "s", 1);
    long counts[2] = {-1, -1};
    ASSERT_TRUE(read_all(report[0], counts, sizeof counts));
    ::waitpid(prober, nullptr, 0);
    pc::fclose(held);
    EXPECT_GT(counts[0], 0);
    EXPECT_EQ(counts[1], 0) << "of " << counts[0] << " compatibility opens";
}

// A forked program holds the handles its parent had open, but the parent's sharing state is
// the parent's: closing such a handle in the child leaves the child's own opens in force.
TEST(Sharing, AForkedChildClosingItsParentsHandleKeepsItsOwnOpens) {
    ScratchDir dir;
    dir.write("L.TXT", "x");
    dir.boot();
    pc::FILE* parents = pc::_fsopen("L.TXT", "r", pc::SH_DENYNO);
    ASSERT_NE(parents, nullptr);
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pc::FILE* own = pc::_fsopen("L.TXT", "r", pc::SH_DENYNO);
        pc::fclose(parents);
        char c = own ? 'y' : 'n';
        write_all(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        _exit(0);
    }
    pc::fclose(parents);
    char c = 0;
    ASSERT_TRUE(read_all(ready[0], &c, 1));
    EXPECT_EQ(c, 'y');
    pc::_doserrno = 0;
    pc::FILE* compat = pc::fopen("L.TXT", "r");
    EXPECT_EQ(compat, nullptr) << "the child still holds the file deny-none";
    EXPECT_EQ(pc::_doserrno, 32);
    if (compat) pc::fclose(compat);
    write_all(done[1], "d", 1);
    ::waitpid(child, nullptr, 0);
}

TEST(RecordLocks, HeldRangesExcludeOtherProcessesUntilUnlocked) {
    ScratchDir dir;
    dir.write("USERS.DAT", std::string(4096, 'u'));
    dir.boot();
    Peer peer;
    ASSERT_EQ(peer.open("USERS.DAT", "r+b", pc::SH_DENYNO).result, 1);
    ASSERT_EQ(peer.lock(1024, 1024).result, 0);
    pc::FILE* f = pc::_fsopen("USERS.DAT", "r+b", pc::SH_DENYNO);
    ASSERT_NE(f, nullptr);
    int h = pc::fileno(f);
    struct Probe {
        long offset, length;
        bool free;
    };
    const Probe probes[] = {
        {1024, 1024, false}, {2047, 1, false},   {0, 1025, false},
        {0, 1024, true},     {2048, 1024, true},
    };
    for (const Probe& p : probes) {
        pc::_doserrno = 0;
        int r = pc::lock(h, p.offset, p.length);
        EXPECT_EQ(r == 0, p.free) << p.offset << "+" << p.length;
        if (r == 0)
            pc::unlock(h, p.offset, p.length);
        else
            EXPECT_EQ(pc::_doserrno, 33);
    }
    // The peer cannot take what this process holds.
    ASSERT_EQ(pc::lock(h, 0, 10), 0);
    EXPECT_EQ(peer.lock(5, 1).doserrno, 33);
    // Unlocking frees the range for the other side.
    ASSERT_EQ(peer.lock(1024, 1024, true).result, 0);
    EXPECT_EQ(pc::lock(h, 1024, 1024), 0);
    pc::fclose(f);
    EXPECT_EQ(peer.lock(0, 10).result, 0) << "closing the file freed this process's locks";
}

// Another program's lock of the whole file with length 0 reaches every offset, the file's
// sharing state among them. It never holds a DOS call for good: an open is refused at once as
// a sharing violation and a record lock as a lock violation (the kits retry both within their
// budget), and an append-mode write gives up after the same 60 s (fake clock) with a lock
// violation, writing nothing.
TEST(Sharing, AForeignLockOfTheWholeFileNeverHoldsACallForGood) {
    ScratchDir dir;
    dir.write("CALLERS.PTS", "line\r\n");
    pc::FakeTime& clock = dir.boot();
    auto foreign_lock = [&](short type) {
        int fd = ::open(dir.host("CALLERS.PTS").c_str(), O_RDWR | O_CLOEXEC);
        struct flock whole {};
        whole.l_type = type;
        whole.l_whence = SEEK_SET;
        EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &whole), 0) << "the foreign lock";
        return fd;
    };
    int writer = foreign_lock(F_WRLCK); // taken while no node holds the file
    std::int64_t before = clock.monotonic_us();
    pc::_doserrno = 0;
    EXPECT_EQ(pc::_fsopen("CALLERS.PTS", "r+b", pc::SH_DENYNO), nullptr);
    EXPECT_EQ(pc::_doserrno, 32);
    EXPECT_EQ(clock.monotonic_us(), before);
    ::close(writer);

    pc::FILE* f = pc::_fsopen("CALLERS.PTS", "r+b", pc::SH_DENYNO);
    pc::FILE* tail = pc::_fsopen("CALLERS.PTS", "ab", pc::SH_DENYNO);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(tail, nullptr);
    int reader = foreign_lock(F_RDLCK); // a reader's, beside the nodes' sharing state
    pc::_doserrno = 0;
    EXPECT_EQ(pc::lock(pc::fileno(f), 0, 6), -1);
    EXPECT_EQ(pc::_doserrno, 33);
    EXPECT_EQ(pc::_fsopen("CALLERS.PTS", "r+b", pc::SH_DENYNO), nullptr);
    EXPECT_EQ(pc::_doserrno, 32);
    before = clock.monotonic_us();
    pc::fputs("more\r\n", tail);
    EXPECT_NE(pc::fflush(tail), 0);
    EXPECT_EQ(pc::_doserrno, 33);
    EXPECT_EQ(clock.monotonic_us() - before, std::int64_t(60) * 1000 * 1000);
    ::close(reader);
    pc::fclose(f);
    pc::fclose(tail);
    EXPECT_EQ(dir.read("CALLERS.PTS").substr(0, 6), "line\r\n");
}

TEST(Append, ConcurrentAppendersLoseNoLineAndTellWhereEachLanded) {
    ScratchDir dir;
    dir.boot();
    constexpr int kChildren = 4, kLines = 200;
    int start[2], report[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(report), 0);
    std::vector<pid_t> kids;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            ::close(report[0]);
            char go;
            (void)!::read(start[0], &go, 1);
            pc::FILE* f = pc::fopen("LOG.TXT", "a");
            if (!f) _exit(1);
            for (int i = 0; i < kLines; ++i) {
                pc::fprintf(f, "child %d line %03d %s\n", c, i, std::string(40 + c, '=').c_str());
                if (pc::fflush(f) != 0) _exit(2);
                long where[3] = {c, i, pc::ftell(f)};
                write_all(report[1], where, sizeof where);
            }
            _exit(pc::fclose(f) == 0 ? 0 : 3);
        }
        kids.push_back(pid);
    }
    ::close(start[0]);
    ::close(report[1]);
    ::close(start[1]);
    std::vector<std::array<long, 3>> ends;
    std::array<long, 3> e;
    while (read_all(report[0], e.data(), sizeof e))
        ends.push_back(e);
    ::close(report[0]);
    for (pid_t k : kids) {
        int status = 0;
        ::waitpid(k, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::string log = dir.read("LOG.TXT");
    auto line_of = [](long c, long i) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "child %ld line %03ld %s\r\n", c, i,
                      std::string(std::size_t(40 + c), '=').c_str());
        return std::string(buf);
    };
    std::set<std::string> seen;
    std::size_t at = 0, lines = 0;
    while (at < log.size()) {
        std::size_t end = log.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        seen.insert(log.substr(at, end + 2 - at));
        at = end + 2;
        ++lines;
    }
    EXPECT_EQ(lines, std::size_t(kChildren * kLines));
    ASSERT_EQ(ends.size(), std::size_t(kChildren * kLines));
    for (const auto& w : ends) {
        std::string line = line_of(w[0], w[1]);
        EXPECT_TRUE(seen.count(line)) << line;
        ASSERT_GE(w[2], long(line.size()));
        EXPECT_EQ(log.substr(std::size_t(w[2]) - line.size(), line.size()), line)
            << "ftell after the flush names the end of the data just written";
    }
}

} // namespace
