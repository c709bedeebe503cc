// Every program on a board at scale: a ledger of 100,000 callers and a USERS.DAT of 65,535
// records with full name indexes (tests/fixtures/make_scale_board.py). Each program runs as a
// separate process for the last caller of the ledger, the one on line at node 1, as the sysop
// or the board would run it; printed are its wall time, processor time and peak resident
// memory. Goal: under 8 MiB each, and Kelvane's processor time within the ratio that
// kelvane_bench sets (at most 2 times a plain loop over the ledger with a whole-file lock per
// line, measured beside it).
//
// Kelvane: the caller on a pseudo-terminal pays at the offer. Kelsub: the access run for that
// caller (a key at the end), then the deduction run on the .who file it left. KELMOD: the
// sysop adds 10 points to the caller, found by the end of the name, at a console on standard
// input and output. Kelinst: one operation at the sysop's console on a pseudo-terminal.
#include "bench/support/whole_run.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace bench_support;

constexpr double kMemoryGoalMiB = 8.0;
constexpr double kRatioGoal = 2.0;

ScaleBoard* g_board = nullptr;

struct Figures {
    std::vector<double> wall, cpu, rss;
};
std::map<std::string, Figures> g_figures; // by program and run, in the order first run
std::vector<std::string> g_order;
std::vector<double> g_kelvane_ratio;
bool g_kelvane_run = false; // BM_Kelvane was asked for
// The runs that did not end as wanted, with why: their programs have no figure, and the
// repetitions after the first failure are not run (a killed run costs the whole timeout).
std::map<std::string, std::string> g_failed;
std::vector<std::string> g_failed_order;

bool failed_before(benchmark::State& state, std::initializer_list<const char*> runs) {
    for (const char* what : runs)
        if (g_failed.count(what)) {
            state.SkipWithError((std::string(what) + " failed in an earlier repetition").c_str());
            return true;
        }
    return false;
}

// `wrong`, when not null, is what the run left wrong although it ended.
bool record(benchmark::State& state, const std::string& what, const Cost& cost, int want_exit,
            const char* wrong = nullptr) {
    if (!cost.finished || cost.exit != want_exit || wrong) {
        std::string why = run_failure(cost, want_exit, wrong);
        std::fprintf(stderr, "%s: %s\n", what.c_str(), why.c_str());
        if (!g_failed.count(what)) g_failed_order.push_back(what);
        g_failed[what] = why.substr(0, why.find('\n'));
        state.SkipWithError((what + " failed").c_str());
        return false;
    }
    if (!g_figures.count(what)) g_order.push_back(what);
    Figures& f = g_figures[what];
    f.wall.push_back(cost.wall_s);
    f.cpu.push_back(cost.cpu_s());
    f.rss.push_back(cost.maxrss_mib());
    state.counters[what + " cpu_s"] = cost.cpu_s();
    state.counters[what + " peak_rss_mib"] = cost.maxrss_mib();
    return true;
}

std::vector<std::pair<std::string, std::string>> board_wiring() {
    return {{"PC_DRIVE_C", g_board->root().string()},
            {"PC_SHARE", "1"},
            {"PC_FOSSIL", "1"},
            {"PC_COM1", ""},
            {"PC_COM2", ""},
            {"PC_COM3", ""},
            {"PC_COM4", ""}};
}

void BM_Kelvane(benchmark::State& state) {
    g_kelvane_run = true;
    for (auto _ : state) {
        if (failed_before(state, {"kelvane"})) break;
        g_board->restore_ledger();
        LoopCost loop = plain_locked_line_loop(g_board->ledger());
        Cost cost = run_measured(kelvane_for_last_caller(*g_board));
        if (!record(state, "kelvane", cost, 0,
                    g_board->ledger_tail() != kLastCallerPaid
                        ? "the ledger's last line is not the caller's as paid"
                        : nullptr))
            break;
        state.SetIterationTime(cost.wall_s);
        if (loop.lines != 100000 || loop.cpu_s() <= 0) {
            state.SkipWithError("the plain loop did not read the ledger's 100,000 lines");
            break;
        }
        g_kelvane_ratio.push_back(cost.cpu_s() / loop.cpu_s());
    }
}

void BM_Kelsub(benchmark::State& state) {
    for (auto _ : state) {
        if (failed_before(state, {"kelsub access run", "kelsub deduction run"})) break;
        g_board->restore_ledger();
        std::filesystem::remove(g_board->installation() / "1.who");
        Run access;
        access.argv = {program("kelsub"), "C:\\KELVANE\\SUBACC.CFG", "4"};
        access.cwd = g_board->installation();
        access.env = board_wiring();
        access.caller = {{"Press any key to continue...", "\r"}};
        Cost a = run_measured(access);
        if (!record(state, "kelsub access run", a, 1)) break;
        Run deduction;
        deduction.argv = {program("kelsub"), "C:\\KELVANE\\SUBDED.CFG", "1"};
        deduction.cwd = g_board->installation();
        deduction.env = board_wiring();
        Cost d = run_measured(deduction);
        if (!record(state, "kelsub deduction run", d, 30,
                    std::filesystem::exists(g_board->installation() / "1.who")
                        ? "the .who file is still there"
                        : nullptr))
            break;
        state.SetIterationTime(a.wall_s + d.wall_s);
    }
}

void BM_Kelmod(benchmark::State& state) {
    for (auto _ : state) {
        if (failed_before(state, {"kelmod"})) break;
        g_board->restore_ledger();
        Run run;
        run.argv = {program("kelmod")};
        run.cwd = g_board->installation();
        run.env = board_wiring();
        // The name, A(dd), the points, Y(es) to the change, n(o) to another caller.
        run.stdin_text = "Caller65535\na10\nyn";
        Cost cost = run_measured(run);
        if (!record(state, "kelmod", cost, 0,
                    g_board->ledger_tail().find(" 90010 ") == std::string::npos
                        ? "the caller's line does not hold 90010 points"
                        : nullptr))
            break;
        state.SetIterationTime(cost.wall_s);
    }
}

// Add New Door on node 1, whose menu has 99 doors, from the main menu to Exit. The keys
// are typed once the main menu is up; the installer reads them in order as it asks. Each
// answer is one it takes: the board holds node 1's configuration files, as New Installation
// left them.
void BM_Kelinst(benchmark::State& state) {
    const std::filesystem::path menu = g_board->root() / "TRIBBS" / "NWORK" / "DOORS.MNU";
    const std::string before = slurp(menu);
    const std::string added = "D,Tetris,PTS_TET.BAT,10\r\n";
    for (auto _ : state) {
        if (failed_before(state, {"kelinst"})) break;
        std::ofstream(menu, std::ios::binary) << before;
        std::filesystem::remove(g_board->root() / "TRIBBS" / "PTS_TET.BAT");
        std::filesystem::remove(g_board->installation() / "ptsbull.bbs"); // each run's is new
        Run run;
        run.argv = {program("kelinst")};
        run.cwd = g_board->installation();
        run.env = board_wiring();
        run.env.push_back({"TERM", "xterm"});
        run.timeout_seconds = 60; // the operation takes about a second, at Exit's pause
        // Down and Enter: Add New Door. The node's directory, its IRQ, the drop file type,
        // the door's name, batch file and security level, the new batch file, the price, the
        // node number; no other door; End and Enter: Exit.
        run.console = {{"Add New Door", "\x1b[B\r"
                                        "c:\\tribbs\r4\rdTetris\rTETRIS.BAT\r10\r"
                                        "PTS_TET.BAT\r15\r1\rn"
                                        "\x1b[F\r"}};
        Cost cost = run_measured(run);
        const char* wrong = nullptr;
        if (slurp(menu) != before + added)
            wrong = "DOORS.MNU is not the 99 doors followed by the new one";
        else if (!std::filesystem::exists(g_board->root() / "TRIBBS" / "PTS_TET.BAT"))
            wrong = "PTS_TET.BAT was not written";
        if (!record(state, "kelinst", cost, 0, wrong)) break;
        state.SetIterationTime(cost.wall_s);
    }
}

#define SCALE_BENCHMARK(fn)                                                                        \
    BENCHMARK(fn)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond)
SCALE_BENCHMARK(BM_Kelvane);
SCALE_BENCHMARK(BM_Kelsub);
SCALE_BENCHMARK(BM_Kelmod);
SCALE_BENCHMARK(BM_Kelinst);

double worst(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char** argv) {
    if (!run_on_scale_board(argc, argv, g_board)) return 1;
    std::printf("\nAt scale: a ledger of 100,000 callers, USERS.DAT of 65,535 records with full "
                "name indexes (%s); medians of the runs:\n",
                machine_load().c_str());
    std::printf("  %-22s %10s %12s %16s\n", "program", "wall s", "processor s", "peak memory MiB");
    bool memory_met = true;
    for (const std::string& what : g_order) {
        if (g_failed.count(what)) continue;
        const Figures& f = g_figures[what];
        memory_met = memory_met && worst(f.rss) < kMemoryGoalMiB;
        std::printf("  %-22s %10.3f %12.3f %16.2f\n", what.c_str(), median(f.wall), median(f.cpu),
                    worst(f.rss));
    }
    // A program whose run failed has no figure: said in its row, and the goal is not met.
    for (const std::string& what : g_failed_order)
        std::printf("  %-22s NO FIGURE: %s\n", what.c_str(), g_failed[what].c_str());
    std::printf("  memory goal, under %.0f MiB each: %s\n", kMemoryGoalMiB,
                !g_failed.empty() ? "MISSED (not every program was measured)"
                : memory_met      ? "MET"
                                  : "MISSED");
    if (!g_kelvane_ratio.empty()) {
        double ratio = median(g_kelvane_ratio);
        std::printf("  Kelvane's processor time, as a ratio to the plain locked line loop: %.2f "
                    "(goal at most %.0f): %s\n",
                    ratio, kRatioGoal, ratio <= kRatioGoal ? "MET" : "MISSED");
    } else if (g_kelvane_run) {
        std::printf("  Kelvane's processor time, as a ratio to the plain locked line loop: not "
                    "measured: MISSED\n");
    }
    if (!g_failed.empty())
        std::printf("FAILED: %zu program run(s) did not end as wanted (above; details on "
                    "standard error)\n",
                    g_failed.size());
    benchmark::Shutdown();
    return g_failed.empty() && (!g_kelvane_run || !g_kelvane_ratio.empty()) ? 0 : 1;
}
