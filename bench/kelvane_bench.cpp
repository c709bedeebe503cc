// What Kelvane's whole run costs for the last caller of a 100,000-line ledger: the processor
// time (user and system) of the process, from start to exit code, with SHARE resident and the
// caller on a pseudo-terminal who pays at the offer, as a ratio to a plain loop that reads the
// same file line by line and takes and releases one whole-file lock per line (the locking a
// ledger search must do: from byte 0 to the file's length as each call starts). Each Kelvane
// run is paired with loops measured just before it, so both meet the machine under the same
// load. The ratio to the loop with the cheapest lock POSIX has (no length asked, none named)
// is printed beside it, and the ratio to a loop that does what the search now does: one
// whole-file lock for the scan, the file read in blocks under it. Also the run's peak resident
// memory.
//
// The board is tests/fixtures/make_scale_board.py's: the ledger's last line is the caller on
// node 1, USERS.DAT has 65,535 records. Goals: ratio at most 2, memory under 8 MiB.
#include "bench/support/whole_run.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench_support;

constexpr double kRatioGoal = 2.0;
constexpr double kMemoryGoalMiB = 8.0;
constexpr int kBlockPasses = 20;

ScaleBoard* g_board = nullptr;
std::vector<double> g_ratio, g_bare_ratio, g_block_ratio, g_kelvane_cpu, g_loop_cpu, g_bare_cpu,
    g_block_cpu, g_rss_mib;
std::string g_failure; // why the runs stopped early, when they did

// The ledger read in 32 KB blocks under one whole-file lock, its lines counted.
LoopCost block_locked_loop(const std::filesystem::path& file) {
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    LoopCost cost;
    rusage before{}, after{};
    ::getrusage(RUSAGE_THREAD, &before);
    int fd = ::open(file.c_str(), O_RDWR);
    if (fd < 0) return cost;
    struct stat st {};
    struct flock whole {};
    whole.l_whence = SEEK_SET;
    whole.l_type = F_WRLCK;
    if (::fstat(fd, &st) == 0 &&
        (whole.l_len = st.st_size, ::fcntl(fd, F_OFD_SETLK, &whole)) == 0) {
        std::vector<char> block(32768);
        for (long got; (got = ::read(fd, block.data(), block.size())) > 0;)
            for (const char* p = block.data(); (p = static_cast<const char*>(std::memchr(
                                                    p, '\n', std::size_t(block.data() + got - p))));
                 ++p)
                ++cost.lines;
        whole.l_type = F_UNLCK;
        ::fcntl(fd, F_OFD_SETLK, &whole);
    }
    ::close(fd);
    ::getrusage(RUSAGE_THREAD, &after);
    cost.user_s = seconds(after.ru_utime) - seconds(before.ru_utime);
    cost.sys_s = seconds(after.ru_stime) - seconds(before.ru_stime);
    return cost;
}

double best(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

void BM_KelvaneLastCaller(benchmark::State& state) {
    for (auto _ : state) {
        g_board->restore_ledger();
        LoopCost loop = plain_locked_line_loop(g_board->ledger());
        LoopCost bare = plain_locked_line_loop(g_board->ledger(), true);
        // One pass of the block loop costs about a millisecond, little more than the processor
        // clock resolves: its figure is the mean of many passes.
        LoopCost block = block_locked_loop(g_board->ledger());
        double block_cpu = block.cpu_s();
        for (int pass = 1; pass < kBlockPasses; ++pass)
            block_cpu += block_locked_loop(g_board->ledger()).cpu_s();
        block_cpu /= kBlockPasses;
        Cost run = run_measured(kelvane_for_last_caller(*g_board));
        if (!run.finished || run.exit != 0 || g_board->ledger_tail() != kLastCallerPaid) {
            g_failure = "Kelvane's run: " +
                        run_failure(run, 0, "the ledger's last line is not the caller's as paid");
            std::fprintf(stderr, "%s\n", g_failure.c_str());
            state.SkipWithError("Kelvane's run failed");
            break;
        }
        if (loop.lines != 100000 || bare.lines != 100000 || block.lines != 100000 ||
            loop.cpu_s() <= 0 || bare.cpu_s() <= 0 || block_cpu <= 0) {
            g_failure = "the plain loop did not read the ledger's 100,000 lines\n";
            state.SkipWithError("the plain loop did not read the ledger");
            break;
        }
        state.SetIterationTime(run.cpu_s());
        double ratio = run.cpu_s() / loop.cpu_s();
        g_ratio.push_back(ratio);
        g_bare_ratio.push_back(run.cpu_s() / bare.cpu_s());
        g_block_ratio.push_back(run.cpu_s() / block_cpu);
        g_block_cpu.push_back(block_cpu);
        g_kelvane_cpu.push_back(run.cpu_s());
        g_loop_cpu.push_back(loop.cpu_s());
        g_bare_cpu.push_back(bare.cpu_s());
        g_rss_mib.push_back(run.maxrss_mib());
        state.counters["kelvane_user_s"] = run.user_s;
        state.counters["kelvane_sys_s"] = run.sys_s;
        state.counters["loop_user_s"] = loop.user_s;
        state.counters["loop_sys_s"] = loop.sys_s;
        state.counters["ratio"] = ratio;
        state.counters["peak_rss_mib"] = run.maxrss_mib();
    }
}
BENCHMARK(BM_KelvaneLastCaller)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (!run_on_scale_board(argc, argv, g_board)) return 1;
    if (!g_ratio.empty()) {
        double worst_rss = *std::max_element(g_rss_mib.begin(), g_rss_mib.end());
        double ratio = median(g_ratio);
        std::printf("\nKelvane, last caller of a 100,000-line ledger, SHARE resident, caller on a "
                    "pseudo-terminal (%zu runs; %s):\n",
                    g_ratio.size(), machine_load().c_str());
        std::printf("  processor time, median (best): Kelvane %.3f s (%.3f s); plain loop with "
                    "whole-file locks %.3f s (%.3f s); with bare locks %.3f s (%.3f s)\n",
                    median(g_kelvane_cpu), best(g_kelvane_cpu), median(g_loop_cpu),
                    best(g_loop_cpu), median(g_bare_cpu), best(g_bare_cpu));
        std::printf("  ratio to the loop with whole-file locks: median %.2f, best %.2f (goal at "
                    "most %.0f): %s\n",
                    ratio, best(g_ratio), kRatioGoal, ratio <= kRatioGoal ? "met" : "MISSED");
        std::printf("  ratio to the loop with bare locks: median %.2f, best %.2f\n",
                    median(g_bare_ratio), best(g_bare_ratio));
        std::printf("  a loop reading the ledger in 32 KB blocks under one whole-file lock: "
                    "%.4f s (%.4f s), the mean of %d passes; Kelvane's whole run against it: "
                    "median %.1f, best %.1f\n",
                    median(g_block_cpu), best(g_block_cpu), kBlockPasses, median(g_block_ratio),
                    best(g_block_ratio));
        std::printf("  peak resident memory: %.2f MiB at most (goal under %.0f MiB): %s\n",
                    worst_rss, kMemoryGoalMiB, worst_rss < kMemoryGoalMiB ? "met" : "MISSED");
    }
    if (!g_failure.empty())
        std::printf("\nFAILED, and the runs stopped there: %s",
                    g_failure.substr(0, g_failure.find('\n') + 1).c_str());
    benchmark::Shutdown();
    return g_failure.empty() && !g_ratio.empty() ? 0 : 1;
}
