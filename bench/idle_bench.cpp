// What a door costs while it waits for a key: a loop of UIKeyPressed and timeslice, as the
// kit's input wait runs it, under the default wiring (whose release idles the host), beside
// the same loop with plain DOS's release (none: the loop spins) in the same run. Also how
// soon a key typed at the local console, or a byte sent by the caller, reaches the idling loop,
// and how soon a paste of 2000 characters at the console has reached it whole.
//
// The local console and the caller's line (COM1, FOSSIL) are pseudo-terminals here, so keys
// and bytes can be typed into them.
#include "bench/support/drained_pty.h"
#include "kit/door/ui/slice.h"
#include "kit/door/ui/video.h"
#include "platform/host/host_time.h"
#include "platform/machine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kWaitSeconds = 10.0;

using bench_support::process_cpu_seconds;
using Console = bench_support::DrainedPty;

Console* g_console = nullptr;
Console* g_caller = nullptr;      // the caller's line on COM1, through the FOSSIL driver
double g_fraction[3] = {0, 0, 0}; // default wiring, plain DOS, the host's own floor
std::vector<double> g_latency_ms, g_caller_latency_ms, g_paste_ms;
constexpr int kPasteLength = 2000;

// The default wiring, with the console on our pseudo-terminal and no caller's line.
void boot_machine() {
    pc::Wiring w;
    w.com = {g_caller->path, "", "", ""};
    w.console = g_console->path;
    pc::boot(w, pc::host::make_host_time());
    UIInitialize();
}

long g_passes = 0;

double waiting_loop_cpu_fraction(double seconds) {
    auto start = Clock::now();
    double cpu0 = process_cpu_seconds();
    auto end = start + std::chrono::duration<double>(seconds);
    g_passes = 0;
    while (Clock::now() < end && !UIKeyPressed()) {
        timeslice();
        ++g_passes;
    }
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return (process_cpu_seconds() - cpu0) / wall;
}

void BM_WaitForKey(benchmark::State& state, bool plain_dos) {
    boot_machine();
    int found = detect_multitasker();
    if (plain_dos) multitasker_type = 0;
    double fraction = 0;
    for (auto _ : state)
        fraction = waiting_loop_cpu_fraction(kWaitSeconds);
    g_fraction[plain_dos ? 1 : 0] = fraction;
    state.counters["multitasker"] = multitasker_type;
    state.counters["detected"] = found;
    state.counters["cpu_pct_of_core"] = fraction * 100;
    state.counters["passes_per_s"] = double(g_passes) / kWaitSeconds;
}

bool caller_byte_waiting() {
    pc::REGS r{};
    r.h.ah = 0x03; // FOSSIL status of COM1: receive data ready in AH bit 0
    r.x.dx = 0;
    pc::int86(0x14, &r, &r);
    return r.h.ah & 1;
}

// Keys at the console (caller false) or bytes from the caller, each typed at another moment of
// the idle, and how long until the waiting loop sees them.
std::vector<double> input_latencies(bool caller) {
    std::vector<double> ms;
    Console& side = caller ? *g_caller : *g_console;
    for (int i = 0; i < 40; ++i) {
        std::atomic<long long> typed_ns{0};
        std::thread typist([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(7000 + (i * 1300) % 50000));
            typed_ns = Clock::now().time_since_epoch().count();
            side.type("x");
        });
        while (!UIKeyPressed() && !(caller && caller_byte_waiting()))
            timeslice();
        long long seen = Clock::now().time_since_epoch().count();
        typist.join();
        ms.push_back(double(seen - typed_ns) / 1e6);
        if (caller) {
            pc::REGS r{};
            r.h.ah = 0x02;
            r.x.dx = 0;
            pc::int86(0x14, &r, &r);
        } else {
            UIGetKey();
        }
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

// The floor this host sets: nothing but a 55 ms poll on the console's descriptor, as often
// as the idle wakes. What the emulated PC adds is the difference.
void BM_BarePollFloor(benchmark::State& state) {
    double fraction = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        double cpu0 = process_cpu_seconds();
        auto end = start + std::chrono::duration<double>(kWaitSeconds / 2);
        while (Clock::now() < end) {
            pollfd p{g_console->slave, POLLIN, 0};
            ::poll(&p, 1, 55);
        }
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        fraction = (process_cpu_seconds() - cpu0) / wall;
    }
    g_fraction[2] = fraction;
    state.counters["cpu_pct_of_core"] = fraction * 100;
}

void BM_InputReachesIdlingLoop(benchmark::State& state, bool caller) {
    boot_machine();
    detect_multitasker();
    pc::REGS r{};
    r.h.ah = 0x04; // the door opens its port
    r.x.dx = 0;
    pc::int86(0x14, &r, &r);
    std::vector<double> ms;
    for (auto _ : state)
        ms = input_latencies(caller);
    (caller ? g_caller_latency_ms : g_latency_ms) = ms;
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
}

// A paste into a door waiting for keys: everything arrives at once, far more than the BIOS
// buffer's 15 keys. How long from the paste until the loop has taken its last key.
std::vector<double> paste_times() {
    std::string text;
    for (int i = 0; i < kPasteLength; ++i)
        text += char('a' + i % 26);
    std::vector<double> ms;
    for (int run = 0; run < 5; ++run) {
        std::atomic<long long> pasted_ns{0};
        std::thread typist([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + run * 7));
            pasted_ns = Clock::now().time_since_epoch().count();
            g_console->paste(text);
        });
        int taken = 0;
        while (taken < kPasteLength) {
            while (!UIKeyPressed())
                timeslice();
            UIGetKey();
            ++taken;
        }
        long long done = Clock::now().time_since_epoch().count();
        typist.join();
        ms.push_back(double(done - pasted_ns) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

void BM_PasteReachesWaitingLoop(benchmark::State& state) {
    boot_machine();
    detect_multitasker();
    std::vector<double> ms;
    for (auto _ : state)
        ms = paste_times();
    g_paste_ms = ms;
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
}

} // namespace

int main(int argc, char** argv) {
    Console console, caller;
    g_console = &console;
    g_caller = &caller;
    benchmark::RegisterBenchmark("WaitForKey/default_wiring", BM_WaitForKey, false)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("WaitForKey/plain_dos_release", BM_WaitForKey, true)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BarePollFloor/host_only", BM_BarePollFloor)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("InputReachesIdlingLoop/console_key", BM_InputReachesIdlingLoop,
                                 false)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("InputReachesIdlingLoop/caller_byte", BM_InputReachesIdlingLoop,
                                 true)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PasteReachesWaitingLoop/2000_keys", BM_PasteReachesWaitingLoop)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    pc::shutdown();

    std::printf("\nprocessor time while waiting 10 s for a key, fraction of one core:\n");
    std::printf("  default wiring (release idles the host): %.4f %%\n", g_fraction[0] * 100);
    std::printf("  plain DOS release (the loop spins):      %.2f %%\n", g_fraction[1] * 100);
    if (g_fraction[1] > 0)
        std::printf("  ratio default / plain DOS:               %.5f\n",
                    g_fraction[0] / g_fraction[1]);
    std::printf("  the host's floor (bare 55 ms polls):     %.4f %%\n", g_fraction[2] * 100);
    std::printf("  goal: below 0.1 %% of a core\n");
    for (auto [what, ms] : {std::pair{"key typed at the console", &g_latency_ms},
                            std::pair{"byte sent by the caller", &g_caller_latency_ms}})
        if (!ms->empty())
            std::printf("%s to the waiting loop seeing it: median %.2f ms, max %.2f ms over "
                        "%zu (goal: within 10 ms)\n",
                        what, (*ms)[ms->size() / 2], ms->back(), ms->size());
    if (!g_paste_ms.empty())
        std::printf("paste of %d characters at the console to the waiting loop's last key: "
                    "median %.2f ms, max %.2f ms over %zu (goal: under 100 ms)\n",
                    kPasteLength, g_paste_ms[g_paste_ms.size() / 2], g_paste_ms.back(),
                    g_paste_ms.size());
    return 0;
}
