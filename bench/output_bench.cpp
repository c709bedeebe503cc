// The doors' real output path: 1 MiB of coloured ANSI text through TDPuts to a caller on a
// pseudo-terminal, each character mirrored to the local screen, headless and with the local
// console on a terminal (a pseudo-terminal drained as fast as it fills), against the host
// writing the same bytes into the same pseudo-terminal. Processor time is the whole process's,
// every thread (the line's writer thread included), less the threads that play the caller's
// and the sysop's terminals.
#include "bench/support/drained_pty.h"
#include "bench/support/verdict.h"
#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/output.h"
#include "kit/door/serial.h"
#include "kit/door/ui/video.h"
#include "platform/host/host_time.h"
#include "platform/machine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>

namespace {

constexpr std::size_t kPayload = 1 << 20;
// Goals: the door's path at most this many times the host's processor time, headless; the
// local console's mirror at most this many times headless.
constexpr double kHeadlessGoal = 4.0;
constexpr double kConsoleGoal = 1.5;

using bench_support::DrainedPty;

DrainedPty& caller() {
    static DrainedPty p(true);
    return p;
}
DrainedPty& console() {
    static DrainedPty p(true);
    return p;
}

// Lines of text in changing colours, as a door's menus and statistics are.
const std::string& payload() {
    static std::string s = [] {
        const char* colours[] = {"\x1b[0;1;33;40m", "\x1b[0;36;40m", "\x1b[0;1;37;44m",
                                 "\x1b[0;32;40m",   "\x1b[1;31m",    "\x1b[0m"};
        std::string t;
        for (int line = 0; t.size() < kPayload; ++line) {
            for (int w = 0; w < 6; ++w) {
                t += colours[(line + w) % 6];
                t += "Points left ";
            }
            t += "\x1b[K\n";
        }
        t.resize(kPayload);
        return t;
    }();
    return s;
}

// What the caller receives: each line feed goes as CR LF.
const std::string& on_the_wire() {
    static std::string s = [] {
        std::string t;
        for (char c : payload()) {
            if (c == '\n') t += '\r';
            t += c;
        }
        return t;
    }();
    return s;
}

// The process's processor time that is the program's: less the terminals' reading threads.
double program_cpu_seconds() {
    return bench_support::process_cpu_seconds() - caller().drain_cpu_seconds() -
           console().drain_cpu_seconds();
}

std::map<std::string, double> g_best_ms; // best run's processor time per kind

void keep_best(const char* kind, double ms) {
    if (!g_best_ms.count(kind) || ms < g_best_ms[kind]) g_best_ms[kind] = ms;
}

void wait_received(std::size_t until) {
    while (caller().received < until)
        ::usleep(200);
}

void BM_HostWrites(benchmark::State& state) {
    const std::string& data = on_the_wire();
    for (auto _ : state) {
        std::size_t start = caller().received;
        double cpu0 = program_cpu_seconds();
        for (std::size_t at = 0; at < data.size();) {
            ssize_t n = ::write(caller().slave, data.data() + at, data.size() - at);
            if (n > 0) at += std::size_t(n);
        }
        wait_received(start + data.size());
        keep_best("host", (program_cpu_seconds() - cpu0) * 1000);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kPayload));
}

void door_puts(benchmark::State& state, bool local_console) {
    DrainedPty& p = caller();
    pc::Wiring w = pc::Wiring::detached();
    // The door's own cost: the line keeps to no rate.
    w.com[0] = std::string(p.path) + ",pace=off";
    w.console = local_console ? console().path : "none";
    pc::boot(w, pc::host::make_host_time());
    port_open = 0;
    TDBaudRate = 115200;
    TDAnsiColor = 1;
    TDDetectFOSSIL();
    UIInitialize(); // brings the local console up
    TDCommOpen(1);
    TDCommSetBaudRate(115200);
    const std::string& data = payload();
    std::size_t expected = on_the_wire().size();
    for (auto _ : state) {
        std::size_t start = p.received;
        double cpu0 = program_cpu_seconds();
        TDPuts(data.c_str());
        pc::machine().sync();
        while (p.received < start + expected)
            pc::machine().wait(1);
        keep_best(local_console ? "console" : "headless", (program_cpu_seconds() - cpu0) * 1000);
    }
    TDCommClose();
    pc::shutdown();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kPayload));
}

void BM_PutsHeadless(benchmark::State& state) {
    door_puts(state, false);
}

void BM_PutsWithLocalConsole(benchmark::State& state) {
    door_puts(state, true);
}

// Repeated, and the best run of each kept: the host is shared, and a run slowed by other
// load says nothing about the code.
BENCHMARK(BM_HostWrites)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_PutsHeadless)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_PutsWithLocalConsole)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_best_ms.count("host") || !g_best_ms.count("headless") || !g_best_ms.count("console"))
        return 0;
    double host = g_best_ms["host"], headless = g_best_ms["headless"],
           with_console = g_best_ms["console"];
    std::printf("\n1 MiB of coloured text to the caller's pseudo-terminal, best runs' processor "
                "time of the whole process (all threads):\n");
    std::printf("  host writing the same bytes: %.1f ms\n", host);
    std::printf("  TDPuts headless:             %.1f ms\n", headless);
    std::printf("  TDPuts with a local console: %.1f ms (its terminal was sent %.1f MB in all)\n",
                with_console, double(console().received) / 1e6);
    bool met = true;
    if (host > 0)
        met &=
            bench_support::verdict("headless over the host", headless / host, kHeadlessGoal, " x");
    if (headless > 0)
        met &= bench_support::verdict("with the console over headless", with_console / headless,
                                      kConsoleGoal, " x");
    std::printf("output: %s\n", met ? "MET" : "MISSED");
    return 0;
}
