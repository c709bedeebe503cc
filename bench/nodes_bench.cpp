// Nodes paying at once on one large ledger: 1, 4 and 16 real Kelvane processes started
// together, each on its own node with its own drop file and its own caller on a
// pseudo-terminal, every caller's line at the end of a ledger of 10,000, 100,000 and 1,000,000
// lines. Each case prints when the last node finished against one node alone on the same
// ledger, the calls per second and the processor time per call; then the goals, MET or MISSED.
// A last case measures what a node costs while it waits for a ledger that another program
// holds locked, against the same run with the ledger free.
//
//   nodes_bench            all three ledgers (a few minutes)
//   nodes_bench --quick    the 10,000 and 100,000-line ledgers only (KEL_BENCH_QUICK=1 too)
//   nodes_bench LINES...   ledgers of these sizes only
#include "bench/support/whole_run.h"

#include <array>
#include <map>

namespace {

using bench_support::MadeBoard;
using bench_support::slurp;
using Clock = std::chrono::steady_clock;

constexpr int kMostNodes = 16;
constexpr int kPrice = 25;
constexpr long kStartPoints = 20000; // make_stress_board.py's START_POINTS
const char* const kOffer = "Do you wish to continue (Y/n)?";

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The stress board of 16 nodes with its ledger grown to `lines`, and the ledger kept aside so
// that every case starts from the same file.
class NodesBoard : public MadeBoard {
  public:
    explicit NodesBoard(long lines)
        : MadeBoard("kel-nodes", "tests/stress/make_stress_board.py",
                    std::to_string(kMostNodes) + " " + std::to_string(lines)) {}
    // Node k's caller's points as the ledger's last lines hold them, -1 when not found.
    long points_of_node_caller(int k) const {
        std::string all = slurp(ledger());
        std::string tail = all.substr(all.size() > 70 * 40 ? all.size() - 70 * 40 : 0);
        char name[48];
        std::snprintf(name, sizeof name, "%-40s", ("Node" + std::to_string(k) + " Caller").c_str());
        std::size_t at = tail.find(name);
        if (at == std::string::npos || at + 70 > tail.size()) return -1;
        long posts = 0, points = 0;
        if (std::sscanf(tail.c_str() + at + 40, "%6ld%6ld", &posts, &points) != 2) return -1;
        return points;
    }

  private:
    std::filesystem::path root_;
    bool ok_ = false;
};

// One node's run as the launcher measured it.
struct NodeRun {
    bool finished = false;
    int exit = -1;
    double wall_s = 0; // from the common start to its end
    double cpu_s = 0;  // its own processor time, user and system
    bool paid = false; // exit 0 and its caller's points less the price
};

struct Case {
    std::vector<NodeRun> nodes;
    double last_s = 0;
    int refused = 0;
    std::string first_refusal; // the exit and the end of the caller's screen, for the first
    double cpu_per_call() const {
        double sum = 0;
        for (const NodeRun& n : nodes)
            sum += n.cpu_s;
        return nodes.empty() ? 0 : sum / double(nodes.size());
    }
    double calls_per_s() const { return last_s > 0 ? double(nodes.size()) / last_s : 0; }
};

// Starts Kelvane on nodes 1 to `count` at once, each through the measured_run launcher with
// its caller on a pseudo-terminal as COM1 who pays at the offer. With `held_fd`, the ledger
// is locked through it until `hold_s` after the start.
Case run_nodes(const NodesBoard& board, int count, int held_fd = -1, double hold_s = 0) {
    struct Node {
        std::unique_ptr<kel::test::ScriptedPty> caller;
        std::filesystem::path result;
        std::vector<std::string> args, env;
        pid_t pid = -1;
        bool reaped = false;
    };
    std::vector<Node> nodes;
    nodes.resize(std::size_t(count));
    const std::string cwd = (board.root() / "KELVANE").string();
    for (int k = 1; k <= count; ++k) {
        Node& n = nodes[std::size_t(k - 1)];
        n.caller = std::make_unique<kel::test::ScriptedPty>(
            std::vector<kel::test::ScriptStep>{{kOffer, "\r"}});
        n.result = bench_support::scratch_file("result");
        n.args = {KEL_MEASURED_RUN,
                  n.result.string(),
                  bench_support::program("kelvane"),
                  "C:\\KELVANE\\NODE" + std::to_string(k) + ".CFG",
                  "4",
                  std::to_string(kPrice)};
        n.env = {"PC_DRIVE_C=" + board.root().string(),
                 std::string("PC_COM1=") + n.caller->path,
                 "PC_COM2=",
                 "PC_COM3=",
                 "PC_COM4=",
                 "PC_CONSOLE=none",
                 "PC_SHARE=1",
                 "PC_FOSSIL=1",
                 "PATH=/usr/bin:/bin",
                 "LANG=C"};
    }
    Clock::time_point start = Clock::now();
    for (Node& n : nodes) {
        std::vector<char*> argv, envp;
        for (std::string& a : n.args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : n.env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        n.pid = ::fork();
        if (n.pid == 0) {
            ::setpgid(0, 0);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (held_fd >= 0) ::close(held_fd);
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (n.pid > 0) ::setpgid(n.pid, n.pid);
    }
    Case c;
    c.nodes.resize(nodes.size());
    std::size_t left = nodes.size();
    bool held = held_fd >= 0;
    while (left > 0) {
        std::vector<pollfd> fds;
        for (Node& n : nodes)
            fds.push_back({n.reaped ? -1 : n.caller->master, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 10) > 0)
            for (std::size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents & POLLIN) {
                    char buf[8192];
                    ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
                    if (got > 0) nodes[i].caller->take(buf, std::size_t(got));
                }
        if (held && seconds_since(start) >= hold_s) {
            struct flock whole {};
            whole.l_type = F_UNLCK;
            whole.l_whence = SEEK_SET;
            ::fcntl(held_fd, F_OFD_SETLK, &whole);
            held = false;
        }
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            Node& n = nodes[i];
            int status = 0;
            if (n.reaped || ::waitpid(n.pid, &status, WNOHANG) != n.pid) continue;
            n.reaped = true;
            --left;
            c.nodes[i].wall_s = seconds_since(start);
            c.nodes[i].finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (seconds_since(start) > 240)
            for (Node& n : nodes)
                if (!n.reaped) ::kill(-n.pid, SIGKILL);
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        NodeRun& r = c.nodes[i];
        double user = 0, sys = 0, wall = 0;
        long rss = 0;
        if (std::FILE* f = std::fopen(nodes[i].result.c_str(), "r")) {
            if (std::fscanf(f, "%d %lf %lf %lf %ld", &r.exit, &user, &sys, &wall, &rss) != 5)
                r.finished = false;
            std::fclose(f);
        } else {
            r.finished = false;
        }
        std::filesystem::remove(nodes[i].result);
        r.cpu_s = user + sys;
        r.paid = r.finished && r.exit == 0 &&
                 board.points_of_node_caller(int(i) + 1) == kStartPoints - kPrice;
        c.last_s = std::max(c.last_s, r.wall_s);
        c.refused += !r.paid;
        if (!r.paid && c.first_refusal.empty()) {
            std::string screen = nodes[i].caller->seen;
            screen = screen.substr(screen.size() > 300 ? screen.size() - 300 : 0);
            for (char& ch : screen)
                if (std::uint8_t(ch) < 32 || std::uint8_t(ch) > 126) ch = ' ';
            c.first_refusal = "node " + std::to_string(i + 1) + ": exit " + std::to_string(r.exit) +
                              " after " + std::to_string(r.wall_s) + " s, its caller saw: ..." +
                              screen;
        }
    }
    return c;
}

const char* verdict(bool met) {
    return met ? "MET" : "MISSED";
}

} // namespace

int main(int argc, char** argv) {
    const char* quick_env = std::getenv("KEL_BENCH_QUICK");
    bool quick = quick_env && *quick_env && std::strcmp(quick_env, "0") != 0;
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (long n = std::strtol(argv[i], nullptr, 10); n > 0)
            sizes.push_back(n);
    }
    if (sizes.empty())
        sizes =
            quick ? std::vector<long>{10000, 100000} : std::vector<long>{10000, 100000, 1000000};
    const std::array<int, 3> counts = {1, 4, 16};

    std::printf("nodes_bench: Kelvane on 1, 4 and 16 nodes at once, every caller paying %d "
                "points, callers at the ledger's end (%s)\n",
                kPrice, bench_support::machine_load().c_str());
    std::printf("%10s %6s %10s %10s %9s %10s %12s %8s\n", "ledger", "nodes", "last (s)",
                "alone (s)", "ratio", "calls/s", "cpu/call (s)", "refused");
    std::map<long, std::map<int, Case>> results;
    for (long size : sizes) {
        NodesBoard board(size);
        if (!board.ok()) {
            std::fprintf(stderr, "nodes_bench: the board could not be written\n");
            return 1;
        }
        for (int count : counts) {
            board.restore_ledger();
            Case c = run_nodes(board, count);
            double alone = results[size].count(1) ? results[size][1].last_s : c.last_s;
            std::printf("%10ld %6d %10.2f %10.2f %9.2f %10.2f %12.3f %5d/%d\n", size, count,
                        c.last_s, alone, alone > 0 ? c.last_s / alone : 0, c.calls_per_s(),
                        c.cpu_per_call(), c.refused, count);
            if (!c.first_refusal.empty()) std::printf("           %s\n", c.first_refusal.c_str());
            std::fflush(stdout);
            results[size][count] = std::move(c);
        }
    }

    // A node waiting for a ledger that another program holds locked, from byte 0 to its end,
    // against the same run with the ledger free: the difference is what the wait cost.
    const double hold_s = quick ? 5 : 10;
    double wait_share = 0;
    bool wait_paid = false;
    {
        NodesBoard board(10000);
        board.restore_ledger();
        Case free_run = run_nodes(board, 1);
        board.restore_ledger();
        int fd = ::open(board.ledger().c_str(), O_RDWR | O_CLOEXEC);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        whole.l_len = off_t(std::filesystem::file_size(board.ledger()));
        bool locked = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
        Case held_run = run_nodes(board, 1, locked ? fd : -1, hold_s);
        if (fd >= 0) ::close(fd);
        wait_paid = locked && held_run.refused == 0 && held_run.last_s >= hold_s;
        wait_share = (held_run.cpu_per_call() - free_run.cpu_per_call()) / hold_s;
        std::printf("\nwaiting %.0f s for a locked ledger: %.3f s of processor time against "
                    "%.3f s with the ledger free, %.3f %% of a core; finished %.2f s after the "
                    "start, %s\n",
                    hold_s, held_run.cpu_per_call(), free_run.cpu_per_call(), 100 * wait_share,
                    held_run.last_s, wait_paid ? "paid" : "NOT PAID");
    }

    std::printf("\nGoals:\n");
    bool all = true;
    auto goal = [&](bool met, const std::string& text) {
        all = all && met;
        std::printf("  %-6s %s\n", verdict(met), text.c_str());
    };
    char buf[256];
    if (results.count(100000)) {
        const Case& one = results[100000][1];
        const Case& many = results[100000][16];
        double ratio = one.last_s > 0 ? many.last_s / one.last_s : 0;
        std::snprintf(buf, sizeof buf,
                      "16 nodes on 100,000 lines: the last within 2 x one node alone (%.2f s "
                      "against %.2f s, %.2f x; %d refused)",
                      many.last_s, one.last_s, ratio, many.refused);
        goal(ratio <= 2 && many.refused == 0, buf);
    }
    if (results.count(1000000)) {
        const Case& one = results[1000000][1];
        const Case& many = results[1000000][16];
        double ratio = one.last_s > 0 ? many.last_s / one.last_s : 0;
        std::snprintf(buf, sizeof buf,
                      "16 nodes on 1,000,000 lines: no caller refused (%d of 16) and the last "
                      "within 3 x one node alone (%.2f s against %.2f s, %.2f x)",
                      many.refused, many.last_s, one.last_s, ratio);
        goal(many.refused == 0 && ratio <= 3, buf);
    } else {
        std::printf("  (quick: the 1,000,000-line goals were not measured)\n");
    }
    for (long size : sizes) {
        double one = results[size][1].cpu_per_call(), many = results[size][16].cpu_per_call();
        double ratio = one > 0 ? many / one : 0;
        std::snprintf(buf, sizeof buf,
                      "processor time per call at 16 nodes within 1.3 x one node's, %ld lines "
                      "(%.3f s against %.3f s, %.2f x)",
                      size, many, one, ratio);
        goal(ratio <= 1.3, buf);
    }
    std::snprintf(buf, sizeof buf,
                  "a node waiting for a locked ledger: below 0.1 %% of a core (%.3f %%), and it "
                  "pays once the ledger is free",
                  100 * wait_share);
    goal(wait_paid && wait_share < 0.001, buf);
    std::printf("\nnodes_bench: %s\n", all ? "all goals MET" : "some goals MISSED");
    return 0;
}
