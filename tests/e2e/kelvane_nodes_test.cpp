// Eight nodes run Kelvane at the same time against one ledger, each for its own caller, run
// after run, as a busy board runs a door under the points system. Every run is a separate
// process with the caller on its standard I/O (a socket pair); the caller pays at each
// offer. Afterwards every ledger line must be whole and every caller's points what the runs
// one after another would have left. KEL_NODES_RUNS sets the runs per node (default 50).
#include "tests/support/shell.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kel::test::shell_quoted;
using kel::test::slurp;
using Clock = std::chrono::steady_clock;

// The door's points settings line: a new caller starts with enough points for thousands of
// runs, the awards are the sample board's, exempt from security 100, and a new caller's
// history counts in full.
constexpr int kInitPts = 20000, kMessFactor = 2, kULFactor = 3, kDLFactor = 1;
const char kSettings[] = "20000 2 3 1 100 y";
constexpr int kPrice = 3;

struct Caller {
    std::string name;
    long messages, up, down;                     // the board's counters in USERS.DAT
    bool known;                                  // has a ledger line before the first run
    long last_posts, points, last_up, last_down; // that line
};

// Four callers the ledger knows, two of them with activity on the board since their last
// settlement, and four new ones.
const std::vector<Caller> kCallers = {
    {"Ann Archer", 60, 2000, 500, true, 40, 20100, 1000, 300},
    {"Ben Baker", 75, 1450, 2300, true, 75, 20000, 1450, 2300},
    {"Cy Cole", 30, 950, 120, true, 10, 19999, 0, 0},
    {"Dora Dunn", 12, 99, 0, true, 12, 25000, 99, 0},
    {"Eli Evans", 62, 2200, 300, false, 0, 0, 0, 0},
    {"Fay Fisher", 90, 0, 0, false, 0, 0, 0, 0},
    {"Gus Grant", 45, 3000, 1000, false, 0, 0, 0, 0},
    {"Hal Hunt", 50, 450, 40, false, 0, 0, 0, 0},
};

std::string ledger_line(const std::string& name, long posts, long points, long up, long down) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-40s%6ld%6ld%8ld%8ld\r\n", name.c_str(), posts, points, up,
                  down);
    return buf;
}

// The points a caller has after `runs` paid runs in sequence: the first settles the
// caller's activity on the board (a new caller starts from it), the rest find nothing new.
long points_after(const Caller& c, int runs) {
    long settled;
    if (c.known)
        settled = c.points + kMessFactor * (c.messages - c.last_posts) +
                  kULFactor * ((c.up - c.last_up) / 100) -
                  kDLFactor * ((c.down - c.last_down) / 100);
    else
        settled = kInitPts + kMessFactor * c.messages + kULFactor * (c.up / 100) -
                  kDLFactor * (c.down / 100);
    return settled - long(kPrice) * runs;
}

// At most 6000, which every caller's points pay for.
int runs_per_node() {
    const char* knob = std::getenv("KEL_NODES_RUNS");
    int n = knob ? std::atoi(knob) : 0;
    return n > 0 ? std::min(n, 6000) : 50;
}

struct NodeResult {
    int paid = 0;
    std::vector<std::string> faults; // one line per run that went wrong
    double longest_run = 0;          // seconds
};

constexpr auto kRunGuard = std::chrono::seconds(120);

// Reads from the caller's end until `text` has come (true), or the door hangs up or the
// guard passes (false).
bool read_until(int fd, std::string& got, const std::string& text, Clock::time_point until) {
    while (got.find(text) == std::string::npos) {
        if (Clock::now() > until) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        got.append(buf, std::size_t(n));
    }
    return true;
}

class KelvaneNodes : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelvane-nodes.XXXXXX";
        root_ = ::mkdtemp(tmpl);
        std::string command = "/usr/bin/python3 " KEL_SOURCE_DIR "/tests/fixtures/make_nodes.py " +
                              shell_quoted(root_.string());
        for (const Caller& c : kCallers)
            command += " " + shell_quoted(c.name + ":10:" + std::to_string(c.messages) + ":" +
                                          std::to_string(c.up) + ":" + std::to_string(c.down));
        ASSERT_EQ(std::system(command.c_str()), 0);
        for (std::size_t k = 1; k <= kCallers.size(); ++k)
            std::ofstream(root_ / "KELVANE" / ("NODE" + std::to_string(k) + ".CFG"),
                          std::ios::binary)
                << "TRIBBS\r\nC:\\TRIBBS\\" << (k == 1 ? "" : "NODE" + std::to_string(k) + "\\")
                << "\r\nKelvane Test BBS\r\nJoe Sysop\r\n0\r\n"
                << kSettings << "\r\n";
        std::string ledger = slurp(root_ / "KELVANE" / "callers.pts");
        for (const Caller& c : kCallers)
            if (c.known)
                ledger += ledger_line(c.name, c.last_posts, c.points, c.last_up, c.last_down);
        std::ofstream(root_ / "KELVANE" / "callers.pts", std::ios::binary) << ledger;
        sample_lines_ = slurp(root_ / "KELVANE" / "callers.pts").substr(0, 3 * 70);
    }
    void TearDown() override {
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }

    // One run of the door on `node` for its caller, who answers the offer with Enter.
    // Empty when the run went as the batch file needs; else what went wrong.
    std::string run_once(int node, double& seconds) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return "socketpair";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
        posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const std::string dir = (root_ / "KELVANE").string();
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        std::vector<std::string> env = kel::test::door_environment(root_.string(), "stdio");
        std::vector<char*> envp = kel::test::c_strings(env);
        std::string program = KEL_BIN_DIR "/kelvane";
        std::string cfg = "C:\\KELVANE\\NODE" + std::to_string(node) + ".CFG";
        std::string irq = "4", price = std::to_string(kPrice);
        char* argv[] = {program.data(), cfg.data(), irq.data(), price.data(), nullptr};
        const Clock::time_point start = Clock::now();
        pid_t pid = -1;
        int spawned = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(sv[1]);
        if (spawned != 0) {
            ::close(sv[0]);
            return "cannot start kelvane";
        }
        std::string got, fault;
        const Clock::time_point until = start + kRunGuard;
        if (!read_until(sv[0], got, "Do you wish to continue (Y/n)?", until))
            fault = "no offer";
        else if (::write(sv[0], "\r", 1) != 1)
            fault = "the key was not taken";
        else if (!read_until(sv[0], got, "Loading Door program...", until))
            fault = "no payment";
        // Drain until the door hangs up, so it never waits on a full socket.
        std::string rest;
        read_until(sv[0], rest, std::string(1, '\0') + "never", until);
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (reaped != pid) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            if (fault.empty()) fault = "the door did not end";
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            if (fault.empty()) fault = "exit status " + std::to_string(status);
        }
        ::close(sv[0]);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!fault.empty()) fault += ": " + got.substr(got.size() > 400 ? got.size() - 400 : 0);
        return fault;
    }

    std::filesystem::path root_;
    std::string sample_lines_;
};

TEST_F(KelvaneNodes, EightNodesAtOnceLeaveEachCallerThePointsOfTheRunsInSequence) {
    const int runs = runs_per_node();
    std::vector<NodeResult> results(kCallers.size());
    std::vector<std::thread> nodes;
    for (std::size_t i = 0; i < kCallers.size(); ++i)
        nodes.emplace_back([&, i] {
            for (int r = 0; r < runs; ++r) {
                double seconds = 0;
                std::string fault = run_once(int(i + 1), seconds);
                if (seconds > results[i].longest_run) results[i].longest_run = seconds;
                if (fault.empty())
                    ++results[i].paid;
                else
                    results[i].faults.push_back("run " + std::to_string(r + 1) + ": " + fault);
            }
        });
    for (std::thread& t : nodes)
        t.join();

    for (std::size_t i = 0; i < kCallers.size(); ++i) {
        SCOPED_TRACE(kCallers[i].name);
        EXPECT_EQ(results[i].paid, runs);
        for (const std::string& f : results[i].faults)
            ADD_FAILURE() << f;
        std::printf("node %zu: %d of %d runs paid, longest run %.2f s\n", i + 1, results[i].paid,
                    runs, results[i].longest_run);
    }

    // Every line whole: 70 bytes ending in CR LF, no line end inside.
    const std::string ledger = slurp(root_ / "KELVANE" / "callers.pts");
    ASSERT_EQ(ledger.size() % 70, 0u) << ledger;
    std::map<std::string, std::string> lines;
    for (std::size_t at = 0; at < ledger.size(); at += 70) {
        std::string line = ledger.substr(at, 70);
        EXPECT_EQ(line.substr(68), "\r\n") << line;
        EXPECT_EQ(line.find_first_of("\r\n\x1a"), 68u) << line;
        std::string name = line.substr(0, 40);
        name.erase(name.find_last_not_of(' ') + 1);
        EXPECT_TRUE(lines.emplace(name, line).second) << "a second line for " << name;
    }
    // The sample board's own callers untouched, one line per caller of the nodes.
    EXPECT_EQ(ledger.substr(0, 3 * 70), sample_lines_);
    EXPECT_EQ(lines.size(), 3 + kCallers.size());
    for (const Caller& c : kCallers)
        EXPECT_EQ(lines[c.name],
                  ledger_line(c.name, c.messages, points_after(c, runs), c.up, c.down))
            << c.name;
}

} // namespace
