// What a door costs while it waits for a key: a loop of UIKeyPressed and timeslice, as the
// kit's input wait runs it, under the default wiring (whose release idles the host), beside
// the same loop with plain DOS's release (none: the loop spins) in the same run. Also how
// soon a key typed at the local console, or a byte sent by the caller, reaches the idling loop,
// and how soon a paste of 2000 characters at the console has reached it whole. And what a door
// costs that a caller has paused with XOFF while it has output to send, through the FOSSIL
// driver and through the kit's UART driver, in processor time and in wake-ups of the process.
//
// The local console and the caller's line (COM1, FOSSIL) are pseudo-terminals here, so keys
// and bytes can be typed into them.
#include "bench/support/drained_pty.h"
#include "bench/support/verdict.h"
#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/serial.h"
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
using bench_support::process_wakeups;
using Console = bench_support::DrainedPty;

Console* g_console = nullptr;
Console* g_caller = nullptr;      // the caller's line on COM1, through the FOSSIL driver
double g_fraction[3] = {0, 0, 0}; // default wiring, plain DOS, the host's own floor
double g_floor_wakeups = 0;       // the floor's wake-ups per second
long g_default_wakeups = 0;       // the door's wake-ups per second on the default wiring
struct Paused {
    double fraction = -1; // of one core
    double wakeups = 0;   // per second
    bool resumed = false; // all the output reached the caller after the XON
};
Paused g_paused[2]; // through the FOSSIL driver, through the kit's UART driver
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

long g_wakeups = 0;

double waiting_loop_cpu_fraction(double seconds) {
    auto start = Clock::now();
    double cpu0 = process_cpu_seconds();
    long wakeups0 = process_wakeups();
    auto end = start + std::chrono::duration<double>(seconds);
    g_passes = 0;
    while (Clock::now() < end && !UIKeyPressed()) {
        timeslice();
        ++g_passes;
    }
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    g_wakeups = long(double(process_wakeups() - wakeups0) / wall);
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
    if (!plain_dos) g_default_wakeups = g_wakeups;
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

// The floor this host sets: the process blocked in one wait on the same descriptors, the
// console's and the caller's line's, for as long as the door waits. What the emulated PC adds
// is the difference.
void BM_BlockingWaitFloor(benchmark::State& state) {
    double fraction = 0, wakeups = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        double cpu0 = process_cpu_seconds();
        long wakeups0 = process_wakeups();
        auto end = start + std::chrono::duration<double>(kWaitSeconds / 2);
        for (auto now = start; now < end; now = Clock::now()) {
            pollfd p[2] = {{g_console->slave, POLLIN, 0}, {g_caller->slave, POLLIN, 0}};
            ::poll(p, 2,
                   int(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) +
                       1);
        }
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        fraction = (process_cpu_seconds() - cpu0) / wall;
        wakeups = double(process_wakeups() - wakeups0) / wall;
    }
    g_fraction[2] = fraction;
    g_floor_wakeups = wakeups;
    state.counters["cpu_pct_of_core"] = fraction * 100;
    state.counters["wakeups_per_s"] = wakeups;
}

// A door with a screenful to send whose caller has sent XOFF: it sits in its output call until
// the XON. While it is held, the processor time and the wake-ups of the whole process (every
// thread; the bench's own threads sleep meanwhile) are counted; after the XON, all of the output
// must reach the caller.
constexpr double kPausedSeconds = 10.0;
constexpr std::size_t kPausedOutput = 256 * 1024; // more than the host line and the pty hold

Paused paused_door(bool fossil) {
    pc::Wiring w;
    w.com = {g_caller->path, "", "", ""};
    w.console = g_console->path;
    w.fossil = fossil;
    pc::boot(w, pc::host::make_host_time());
    detect_multitasker();
    UIInitialize();
    port_open = 0;
    TDDetectFOSSIL();
    TDBaudRate = 38400;
    TDCommOpen(1);
    TDCommSetBaudRate(38400);
    std::string text(kPausedOutput, 'x');
    for (std::size_t i = 79; i < text.size(); i += 80)
        text[i] = '\n';
    Paused result;
    std::size_t start = g_caller->received;
    std::thread caller([&] {
        g_caller->type("\x13"); // XOFF
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto t0 = Clock::now();
        double cpu0 = process_cpu_seconds();
        long wakeups0 = process_wakeups();
        std::this_thread::sleep_for(std::chrono::duration<double>(kPausedSeconds));
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        result.fraction = (process_cpu_seconds() - cpu0) / wall;
        // This thread's own sleep and wake-up are not the door's.
        result.wakeups = double(process_wakeups() - wakeups0 - 2) / wall;
        g_caller->type("\x11"); // XON
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TDCommPuts(text.c_str());
    caller.join();
    pc::machine().sync();
    auto give_up = Clock::now() + std::chrono::seconds(20);
    while (g_caller->received < start + text.size() && Clock::now() < give_up)
        pc::machine().wait(10);
    result.resumed = g_caller->received >= start + text.size();
    TDCommClose();
    pc::shutdown();
    return result;
}

void BM_PausedByXoff(benchmark::State& state, bool fossil) {
    Paused p;
    for (auto _ : state)
        p = paused_door(fossil);
    g_paused[fossil ? 0 : 1] = p;
    state.counters["cpu_pct_of_core"] = p.fraction * 100;
    state.counters["wakeups_per_s"] = p.wakeups;
    state.counters["resumed"] = p.resumed;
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
    benchmark::RegisterBenchmark("BlockingWaitFloor/host_only", BM_BlockingWaitFloor)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("PausedByXoff/fossil", BM_PausedByXoff, true)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("PausedByXoff/uart", BM_PausedByXoff, false)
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

    using bench_support::verdict;
    bool met = true;
    std::printf("\nprocessor time while waiting 10 s for a key, fraction of one core:\n");
    met &= verdict("default wiring (release idles the host)", g_fraction[0] * 100, 0.1, " %");
    std::printf("  plain DOS release (the loop spins):      %.2f %%\n", g_fraction[1] * 100);
    if (g_fraction[1] > 0)
        std::printf("  ratio default / plain DOS:               %.5f\n",
                    g_fraction[0] / g_fraction[1]);
    std::printf("  the host's floor (one blocking wait on the same descriptors): %.4f %%, "
                "%.1f wake-ups/s\n",
                g_fraction[2] * 100, g_floor_wakeups);
    std::printf("  the door on the default wiring: %ld wake-ups/s, %.4f %% above the floor\n",
                g_default_wakeups, (g_fraction[0] - g_fraction[2]) * 100);
    for (auto [what, ms] : {std::pair{"key typed at the console", &g_latency_ms},
                            std::pair{"byte sent by the caller", &g_caller_latency_ms}})
        if (!ms->empty()) {
            std::printf("%s to the waiting loop seeing it: median %.2f ms over %zu\n", what,
                        (*ms)[ms->size() / 2], ms->size());
            met &= verdict("slowest", ms->back(), 10, " ms");
        }
    if (!g_paste_ms.empty()) {
        std::printf("paste of %d characters at the console to the waiting loop's last key: "
                    "median %.2f ms over %zu\n",
                    kPasteLength, g_paste_ms[g_paste_ms.size() / 2], g_paste_ms.size());
        met &= verdict("slowest", g_paste_ms.back(), 100, " ms");
    }
    for (int i = 0; i < 2; ++i) {
        const Paused& p = g_paused[i];
        if (p.fraction < 0) continue;
        std::printf("a door paused by the caller's XOFF with output pending, %s:\n",
                    i == 0 ? "through the FOSSIL driver" : "through the kit's UART driver");
        met &= verdict("processor time", p.fraction * 100, 0.1, " % of a core");
        met &= verdict("wake-ups", p.wakeups, 20, " /s");
        std::printf("  all output reached the caller after the XON: %s\n",
                    p.resumed ? "yes" : "NO");
        met &= p.resumed;
    }
    std::printf("idle: %s\n", met ? "MET" : "MISSED");
    return 0;
}
