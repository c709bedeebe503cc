// Several nodes adding new callers to one ledger at the same moment: real processes on a real
// file, each doing what a door does for a new caller (search, append, number rewrite).
#include "ledger/ledger.h"

#include "kit/bbsdata/share_io.h"
#include "tests/support/child_process.h"
#include "tests/support/ledger_lines.h"
#include "tests/support/lock_pause.h"
#include "tests/support/scratch_board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kNodes = 8;
constexpr int kCallersPerNode = 100;

// One node: every caller is new, so each gets a line and then its numbers rewritten.
int run_node(int node, bool share) {
    if (share && TBCheckForShareExe() != 1) return 100;
    if (share) kel::test::pause_between_lock_attempts();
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
    std::vector<int> codes =
        kel::test::run_at_once(kNodes, [share](int node) { return run_node(node, share); });
    for (int code : codes)
        EXPECT_EQ(code, 0) << "failures in one node";

    kel::test::Bytes bytes = board.read("callers.pts");
    std::string file(bytes.begin(), bytes.end());
    ASSERT_EQ(file.size(), std::size_t(kNodes * kCallersPerNode * 70));
    std::map<std::string, std::string> lines = kel::test::ledger_lines_by_name(file);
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
