// Several nodes adding new callers to one ledger at the same moment: real processes on a real
// file, each doing what a door does for a new caller (search, append, number rewrite).
#include "controller/ledger.h"

#include "kit/bbsdata/share_io.h"
#include "platform/machine.h"
#include "tests/support/scratch_board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kNodes = 8;
constexpr int kCallersPerNode = 100;

// The fake clock makes the kit's one-second waits instant; a node that just missed a lock
// lets the holder run a moment before it tries again, as the real wait would. Each further
// miss in a row waits twice as long (2 ms up to 128 ms), so that the kit's sixty attempts
// outlast a holder that a loaded machine leaves unscheduled for seconds.
void pause_between_lock_attempts() {
    static bool lock_outstanding = false;
    static int misses = 0;
    pc::machine().hook_interrupt(0x21, [](pc::REGS& r, pc::SREGS&) {
        if (r.h.ah != 0x5C) return false;
        if (r.h.al == 0) {
            if (lock_outstanding) {
                ::usleep(2000u << (misses < 6 ? misses : 6));
                ++misses;
            }
            lock_outstanding = true;
        } else {
            lock_outstanding = false;
            misses = 0;
        }
        return false;
    });
}

// One node: every caller is new, so each gets a line and then its numbers rewritten.
int run_node(int node, bool share) {
    if (share && TBCheckForShareExe() != 1) return 100;
    if (share) pause_between_lock_attempts();
    pc::FILE* pts = LedgerOpen("C:\\callers.pts");
    if (!pts) return 101;
    int failures = 0;
    for (int i = 0; i < kCallersPerNode; ++i) {
        char name[41];
        std::snprintf(name, sizeof name, "Node %d Caller %d", node, i);
        pc::fseek(pts, 0, SEEK_SET);
        points p{};
        if (LedgerSearch(pts, name, &p) != LEDGER_NOT_FOUND) ++failures;
        p.LastPostNumber = node;
        p.PtsAvailable = 500;
        p.LastUploadNumber = i;
        p.LastDownloadNumber = node * 1000 + i;
        if (LedgerAppend(pts, &p) != 1) ++failures;
        p.PtsAvailable = i; // the door was paid for
        if (LedgerRewriteNumbers(pts, &p) != 1) ++failures;
    }
    pc::fclose(pts);
    return failures > 99 ? 99 : failures;
}

class ConcurrentAppend : public ::testing::TestWithParam<bool> {};

TEST_P(ConcurrentAppend, EightNodesAddingAHundredCallersEachLoseNoLine) {
    const bool share = GetParam();
    kel::test::ScratchBoard board;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> nodes;
    for (int node = 1; node <= kNodes; ++node) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(start[1]);
            char c;
            (void)!::read(start[0], &c, 1); // all nodes start together
            ::_exit(run_node(node, share));
        }
        nodes.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t pid : nodes) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "failures in one node";
    }

    kel::test::Bytes bytes = board.read("callers.pts");
    std::string file(bytes.begin(), bytes.end());
    ASSERT_EQ(file.size(), std::size_t(kNodes * kCallersPerNode * 70));
    std::map<std::string, std::string> lines;
    for (std::size_t at = 0; at < file.size(); at += 70) {
        std::string l = file.substr(at, 70);
        ASSERT_EQ(l.substr(68), "\r\n") << "line at byte " << at;
        std::string name = l.substr(0, 40);
        name.erase(name.find_last_not_of(' ') + 1);
        EXPECT_TRUE(lines.emplace(name, l).second) << "two lines for " << name;
    }
    for (int node = 1; node <= kNodes; ++node)
        for (int i = 0; i < kCallersPerNode; ++i) {
            char name[41], want[80];
            std::snprintf(name, sizeof name, "Node %d Caller %d", node, i);
            std::snprintf(want, sizeof want, "%-40s%6d%6d%8d%8d\r\n", name, node, i, i,
                          node * 1000 + i);
            auto it = lines.find(name);
            ASSERT_NE(it, lines.end()) << name << " was lost";
            EXPECT_EQ(it->second, want);
        }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutShare, ConcurrentAppend, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Share" : "NoShare"; });

} // namespace
