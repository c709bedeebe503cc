// Eight nodes of one board at once, as separate processes on one ledger and one USERS.DAT:
// four run Kelsub's access and deduction runs for their own callers round after round (with
// the board's change of the caller's time between them), four run Kelvane for theirs, paying
// each time. Each run is a whole program in a child process of its node, on a machine of its
// own with the fake clock; the files and their locks are real. Kelsub's access run rewrites
// its caller's line without a lock while the other nodes append and rewrite theirs.
#include "controller/kelvane.h"
#include "ledger/ledger.h"
#include "subscription/kelsub.h"

#include "kit/bbsdata/share_io.h"
#include "platform/dos.h"
#include "tests/support/board_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/door_rig.h"
#include "tests/support/door_run.h"
#include "tests/support/fake_line.h"
#include "tests/support/ledger_lines.h"
#include "tests/support/lock_pause.h"
#include "tests/support/scratch_board.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using kel::test::ByteString;
using kel::test::SampleBoard;

constexpr int kRounds = 50;
constexpr int kNodes = 8;       // 1 to 4 run Kelsub, 5 to 8 Kelvane
constexpr int kFirstRecord = 6; // node n's caller is USERS.DAT record 5 + n
constexpr std::size_t kUserSize = 1024;
constexpr std::size_t kSecurity = 408, kTimeForToday = 412;
constexpr int kDayMinutes = 60;   // the board's time for each call and for the day
constexpr int kInitPts = 200;     // Kelsub's start value
constexpr int kKelvaneStart = 79; // 50 + 2 x 12 messages + 3 x 3 - 1 x 4, from record 3's history

bool kelsub_node(int n) {
    return n <= 4;
}
std::string caller(int n) {
    return "Node " + std::to_string(n) + " Caller";
}
// What the node's caller spends on the board during round r.
int minutes_used(int n, int r) {
    return 1 + (r * 7 + n) % 5;
}
std::string node_dir(int n) {
    return "TRIBBS/N" + std::to_string(n) + "/";
}

// The board's own write of a 16-bit field, as it makes it at log-on and during the call.
void board_writes16(const std::string& path, std::size_t at, int value) {
    int fd = ::open(path.c_str(), O_WRONLY);
    std::uint8_t b[2] = {std::uint8_t(value), std::uint8_t(unsigned(value) >> 8)};
    [[maybe_unused]] ssize_t w = ::pwrite(fd, b, 2, off_t(at));
    ::close(fd);
}

int run_program(const SampleBoard& board, int (*program)(int, char**),
                std::vector<std::string> args) {
    kel::test::ChildResult child = kel::test::run_with_input("", [&]() -> int {
        pc::Wiring w = pc::Wiring::detached();
        w.drives['C' - 'A'] = board.host("").string();
        kel::test::boot_test_machine(w, kel::test::DoorRigOptions::at(21, 30, 0));
        kel::test::pause_between_lock_attempts();
        kel::test::attach_fake_line(1).give({'\r'});
        pc::setdisk(2);
        pc::chdir("\\KELVANE");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        return program(int(args.size()), argv.data());
    });
    return child.exit_code;
}

// One node's rounds; the number of runs that did not end as they should.
int run_node(const SampleBoard& board, int n) {
    const std::string users = board.host("TRIBBS/MWORK/USERS.DAT").string();
    const std::string doors = board.host(node_dir(n) + "NWORK/DOORS.TMP").string();
    const std::size_t record_at = std::size_t(kFirstRecord + n - 2) * kUserSize;
    const std::string number = std::to_string(n);
    int failures = 0;
    for (int r = 0; r < kRounds; ++r) {
        if (!kelsub_node(n)) {
            failures +=
                run_program(board, kelvane_main,
                            {"KELVANE", "C:\\KELVANE\\VANE" + number + ".CFG", "1", "1"}) != 0;
            continue;
        }
        board_writes16(users, record_at + kTimeForToday, kDayMinutes);
        board_writes16(doors, 0, kDayMinutes);
        failures += run_program(board, kelsub_main,
                                {"KELSUB", "C:\\KELVANE\\SUB" + number + ".CFG", "1"}) != 1;
        // The board counts down the capped time while the caller is on line.
        ByteString u = board.read("TRIBBS/MWORK/USERS.DAT");
        int left = kel::test::get16(u, record_at + kTimeForToday);
        board_writes16(users, record_at + kTimeForToday, left - minutes_used(n, r));
        failures += run_program(board, kelsub_main,
                                {"KELSUB", "C:\\KELVANE\\OFF" + number + ".CFG", number}) != 30;
    }
    return failures > 99 ? 99 : failures;
}

struct Expected {
    long points;
    int today, call; // USERS.DAT's time for today and DOORS.TMP's for the call
};

// The same rounds run one after the other.
Expected in_sequence(int n) {
    if (!kelsub_node(n)) return {kKelvaneStart - kRounds, kDayMinutes, kDayMinutes};
    Expected e{kInitPts, 0, 0};
    for (int r = 0; r < kRounds; ++r) {
        int capped = e.points < kDayMinutes ? int(e.points) : kDayMinutes;
        e.call = capped;
        e.today = capped - minutes_used(n, r);
        e.points -= minutes_used(n, r);
        if (e.points <= 0) e.points = 3;
    }
    return e;
}

TEST(KelsubNodes, FourKelsubAndFourKelvaneNodesAtOnceKeepEveryLineWhole) {
    SampleBoard board;
    // Eight nodes, each with its own caller: record 3's history under a new name.
    ByteString users = board.read("TRIBBS/MWORK/USERS.DAT");
    const ByteString mary(users.begin() + 2 * kUserSize, users.begin() + 3 * kUserSize);
    const ByteString sysdat2 = board.read("TRIBBS/NODE2/SYSDAT2.DAT");
    const ByteString doors = board.read("TRIBBS/NODE2/NWORK/DOORS.TMP");
    const std::string lines15 = "Kelvane Test BBS\r\nJoe Sysop\r\n0\r\n";
    for (int n = 1; n <= kNodes; ++n) {
        ByteString u = mary;
        std::fill_n(u.begin(), 61, 0);
        kel::test::put_text(u, 0, caller(n));
        kel::test::put16(u, kSecurity, 10);
        kel::test::put16(u, kTimeForToday, kDayMinutes);
        users.insert(users.end(), u.begin(), u.end());
        board.write(node_dir(n) + "SYSDAT2.DAT", sysdat2);
        board.write(node_dir(n) + "NWORK/DOORS.TMP", doors);
        kel::test::put_caller(board, node_dir(n), n, caller(n), kFirstRecord + n - 1, 10);
        std::string head = "TRIBBS\r\nC:\\TRIBBS\\N" + std::to_string(n) + "\\\r\n" + lines15;
        auto config = [&](const std::string& name, const std::string& line6) {
            std::string text = head + line6 + "\r\n";
            board.write("KELVANE/" + name + std::to_string(n) + ".CFG",
                        ByteString(text.begin(), text.end()));
        };
        config("SUB", "A " + std::to_string(kInitPts) + " 2 3 1 100");
        config("OFF", "B 0 0 0 0 0");
        config("VANE", "50 2 3 1 100 y");
    }
    board.write("TRIBBS/MWORK/USERS.DAT", users);
    const std::string before = kel::test::slurp(board.host("KELVANE/callers.pts"));

    std::vector<int> codes =
        kel::test::run_at_once(kNodes, [&board](int n) { return run_node(board, n); });
    for (int n = 1; n <= kNodes; ++n)
        EXPECT_EQ(codes[std::size_t(n - 1)], 0) << "runs of node " << n << " that ended otherwise";

    const std::string file = kel::test::slurp(board.host("KELVANE/callers.pts"));
    ASSERT_EQ(file.size(), before.size() + kNodes * 70u);
    EXPECT_EQ(file.substr(0, before.size()), before) << "the sample callers' lines untouched";
    std::map<std::string, std::string> lines = kel::test::ledger_lines_by_name(file, before.size());
    users = board.read("TRIBBS/MWORK/USERS.DAT");
    for (int n = 1; n <= kNodes; ++n) {
        SCOPED_TRACE(caller(n));
        Expected e = in_sequence(n);
        char want[80];
        std::snprintf(want, sizeof want, "%-40s%6d%6ld%8d%8d\r\n", caller(n).c_str(), 12, e.points,
                      350, 420);
        auto it = lines.find(caller(n));
        ASSERT_NE(it, lines.end()) << "the line was lost";
        EXPECT_EQ(it->second, want);
        const std::size_t record_at = std::size_t(kFirstRecord + n - 2) * kUserSize;
        ByteString d = board.read(node_dir(n) + "NWORK/DOORS.TMP");
        EXPECT_EQ(kel::test::get16(users, record_at + kTimeForToday), e.today);
        EXPECT_EQ(kel::test::get16(d, 0), e.call);
        EXPECT_FALSE(board.exists("KELVANE/" + std::to_string(n) + ".who"));
    }
}

// The ledger calls alone, many times over: two nodes rewrite their callers' whole lines without
// a lock, as the access run does, while two others add callers at the end and rewrite their
// numbers under the lock. Each rewriting node also finds its line again every time, so a line
// read half written would show as damaged.
constexpr int kRewrites = 400, kAppends = 150;

int ledger_node(int n) {
    if (TBCheckForShareExe() != 1) return 100;
    kel::test::pause_between_lock_attempts();
    pc::FILE* pts = LedgerOpen("C:\\callers.pts");
    if (!pts) return 101;
    int failures = 0;
    const bool rewriter = n <= 2;
    for (int i = 0; i < (rewriter ? kRewrites : kAppends); ++i) {
        char name[41];
        std::snprintf(name, sizeof name, rewriter ? "Rewriter %d" : "Node %d Caller %d", n, i);
        pc::fseek(pts, 0, SEEK_SET);
        points p{};
        int found = LedgerSearch(pts, name, &p);
        if (found != (rewriter ? LEDGER_FOUND : LEDGER_NOT_FOUND)) ++failures;
        p.LastPostNumber = n;
        p.PtsAvailable = i;
        p.LastUploadNumber = 1000 * n + i;
        p.LastDownloadNumber = i;
        if (rewriter) {
            failures += found == LEDGER_FOUND && LedgerRewriteLine(pts, &p) != 1;
            continue;
        }
        failures += LedgerAppend(pts, &p) != 1;
        p.LastDownloadNumber = 7 * i;
        failures += LedgerRewriteNumbers(pts, &p) != 1;
    }
    pc::fclose(pts);
    return failures > 99 ? 99 : failures;
}

TEST(KelsubNodes, UnlockedLineRewritesBesideAppendsAndLockedRewritesLoseNothing) {
    kel::test::ScratchBoard board;
    char first[2][80];
    for (int n = 1; n <= 2; ++n)
        std::snprintf(first[n - 1], sizeof first[0], "%-40s%6d%6d%8d%8d\r\n",
                      ("Rewriter " + std::to_string(n)).c_str(), 0, 0, 0, 0);
    std::string start = std::string(first[0]) + first[1];
    board.write("callers.pts", kel::test::Bytes(start.begin(), start.end()));

    for (int code : kel::test::run_at_once(4, ledger_node))
        EXPECT_EQ(code, 0) << "failures in one node";

    kel::test::Bytes bytes = board.read("callers.pts");
    std::string file(bytes.begin(), bytes.end());
    ASSERT_EQ(file.size(), std::size_t(2 + 2 * kAppends) * 70);
    std::map<std::string, std::string> lines = kel::test::ledger_lines_by_name(file);
    auto expect_line = [&](const std::string& name, int n, int i, int down) {
        char want[128];
        std::snprintf(want, sizeof want, "%-40s%6d%6d%8d%8d\r\n", name.c_str(), n, i, 1000 * n + i,
                      down);
        auto it = lines.find(name);
        ASSERT_NE(it, lines.end()) << name << " was lost";
        EXPECT_EQ(it->second, want);
    };
    for (int n = 1; n <= 2; ++n)
        expect_line("Rewriter " + std::to_string(n), n, kRewrites - 1, kRewrites - 1);
    for (int n = 3; n <= 4; ++n)
        for (int i = 0; i < kAppends; ++i)
            expect_line("Node " + std::to_string(n) + " Caller " + std::to_string(i), n, i, 7 * i);
}

} // namespace
