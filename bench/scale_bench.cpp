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

#include <cstdio>
#include <fstream>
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

bool record(benchmark::State& state, const std::string& what, const Cost& cost, int want_exit) {
    if (!cost.finished || cost.exit != want_exit) {
        std::fprintf(stderr, "%s: exit %d (%s), %d replies typed; wanted exit %d:\n%s\n",
                     what.c_str(), cost.exit, cost.finished ? "finished" : "killed",
                     cost.steps_done, want_exit, cost.output.c_str());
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
    for (auto _ : state) {
        g_board->restore_ledger();
        LoopCost loop = plain_locked_line_loop(g_board->ledger());
        Cost cost = run_measured(kelvane_for_last_caller(*g_board));
        if (g_board->ledger_tail() != kLastCallerPaid) cost.exit = -1;
        if (!record(state, "kelvane", cost, 0)) break;
        state.SetIterationTime(cost.wall_s);
        if (loop.cpu_s() > 0) g_kelvane_ratio.push_back(cost.cpu_s() / loop.cpu_s());
    }
}

void BM_Kelsub(benchmark::State& state) {
    for (auto _ : state) {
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
        if (std::filesystem::exists(g_board->installation() / "1.who")) d.exit = -1;
        if (!record(state, "kelsub deduction run", d, 30)) break;
        state.SetIterationTime(a.wall_s + d.wall_s);
    }
}

void BM_Kelmod(benchmark::State& state) {
    for (auto _ : state) {
        g_board->restore_ledger();
        Run run;
        run.argv = {program("kelmod")};
        run.cwd = g_board->installation();
        run.env = board_wiring();
        // The name, A(dd), the points, Y(es) to the change, n(o) to another caller.
        run.stdin_text = "Caller65535\na10\nyn";
        Cost cost = run_measured(run);
        if (g_board->ledger_tail().find(" 90010 ") == std::string::npos) cost.exit = -1;
        if (!record(state, "kelmod", cost, 0)) break;
        state.SetIterationTime(cost.wall_s);
    }
}

// Add New Door on node 1, whose menu has 99 doors, from the main menu to Exit. The keys
// are typed once the main menu is up; the installer reads them in order as it asks.
void BM_Kelinst(benchmark::State& state) {
    const std::filesystem::path menu = g_board->root() / "TRIBBS" / "NWORK" / "DOORS.MNU";
    const std::string before = slurp(menu);
    const std::string added = "D,Tetris,PTS_TET.BAT,10\r\n";
    for (auto _ : state) {
        std::ofstream(menu, std::ios::binary) << before;
        std::filesystem::remove(g_board->root() / "TRIBBS" / "PTS_TET.BAT");
        Run run;
        run.argv = {program("kelinst")};
        run.cwd = g_board->installation();
        run.env = board_wiring();
        run.env.push_back({"TERM", "xterm"});
        // Down and Enter: Add New Door. The node's directory, its IRQ, the drop file type,
        // the door's name, batch file and security level, the new batch file, the price, the
        // node number; no other door; End and Enter: Exit.
        run.console = {{"Add New Door", "\x1b[B\r"
                                        "c:\\tribbs\r4\rdTetris\rTETRIS.BAT\r10\r"
                                        "PTS_TET.BAT\r15\r1\rn"
                                        "\x1b[F\r"}};
        Cost cost = run_measured(run);
        if (slurp(menu) != before + added ||
            !std::filesystem::exists(g_board->root() / "TRIBBS" / "PTS_TET.BAT"))
            cost.exit = -1;
        if (!record(state, "kelinst", cost, 0)) break;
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
        const Figures& f = g_figures[what];
        memory_met = memory_met && worst(f.rss) < kMemoryGoalMiB;
        std::printf("  %-22s %10.3f %12.3f %16.2f\n", what.c_str(), median(f.wall), median(f.cpu),
                    worst(f.rss));
    }
    std::printf("  memory goal, under %.0f MiB each: %s\n", kMemoryGoalMiB,
                memory_met ? "MET" : "MISSED");
    if (!g_kelvane_ratio.empty()) {
        double ratio = median(g_kelvane_ratio);
        std::printf("  Kelvane's processor time, as a ratio to the plain locked line loop: %.2f "
                    "(goal at most %.0f): %s\n",
                    ratio, kRatioGoal, ratio <= kRatioGoal ? "MET" : "MISSED");
    }
    benchmark::Shutdown();
    return 0;
}
