// What the door's wait for a key costs: the processor time TDGetch takes while it waits 10 s
// for a key, as a fraction of one core, with the caller on a pseudo-terminal (through the
// FOSSIL driver and through the kit's own UART driver) and with a local log-on; and how soon
// a key typed at the local console, or a byte sent by the caller, comes back from TDGetch.
// Goals: below 0.1 % of a core while waiting, below 10 ms from a key to its return.
//
// The local console and the caller's line (COM1) are pseudo-terminals here, so keys and bytes
// can be typed into them.
#include "bench/support/drained_pty.h"
#include "bench/support/verdict.h"
#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/input.h"
#include "kit/door/ui/slice.h"
#include "kit/door/ui/video.h"
#include "platform/dos.h"
#include "platform/host/host_time.h"
#include "platform/machine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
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
// One side of a pseudo-terminal pair: the door has the slave, the bench types at the master.
using Pty = bench_support::DrainedPty;

Pty* g_console = nullptr;
Pty* g_caller = nullptr;

enum class Logon { fossil, uart, local };
const char* name_of(Logon l) {
    return l == Logon::fossil ? "caller on a pty, FOSSIL"
           : l == Logon::uart ? "caller on a pty, UART  "
                              : "local log-on           ";
}
std::map<Logon, double> g_fraction;
std::map<std::pair<Logon, bool>, std::vector<double>> g_latency_ms; // (log-on, caller's key)

// A door in the middle of its run: the console and COM1 on our pseudo-terminals, the port
// open, the clock started, an hour left.
void start_door(Logon logon) {
    pc::Wiring w;
    w.com = {g_caller->path, "", "", ""};
    w.console = g_console->path;
    w.fossil = logon == Logon::fossil;
    pc::boot(w, pc::host::make_host_time());
    detect_multitasker();
    UIInitialize();
    TDDetectFOSSIL();
    TDBaudRate = logon == Logon::local ? 0 : 38400;
    TDSerialPort = 1;
    TDCommOpen(1);
    pc::time t{};
    pc::gettime(&t);
    timeonh = t.ti_hour;
    timeonm = t.ti_min;
    timeons = t.ti_sec;
    TDMinutesLeft = 60;
}

void end_door() {
    TDCommClose();
    pc::shutdown();
}

// TDGetch waiting for a key that comes after `seconds`, from the caller or the console.
int wait_for_key(double seconds, bool caller) {
    Pty& side = caller ? *g_caller : *g_console;
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        side.type("k");
    });
    int key = TDGetch();
    typist.join();
    return key;
}

void BM_WaitForKey(benchmark::State& state, Logon logon) {
    start_door(logon);
    double fraction = 0;
    int key = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        double cpu0 = process_cpu_seconds();
        key = wait_for_key(kWaitSeconds, logon != Logon::local);
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        fraction = (process_cpu_seconds() - cpu0) / wall;
    }
    end_door();
    g_fraction[logon] = fraction;
    state.counters["cpu_pct_of_core"] = fraction * 100;
    state.counters["key"] = key;
}

// The baseline: the bare loop of UIKeyPressed and timeslice that the wait is built on, on a
// local log-on, so the ratio shows what TDGetch's checks add to the platform's idle.
double g_bare_fraction = 0;
void BM_BareIdleLoop(benchmark::State& state) {
    start_door(Logon::local);
    double fraction = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        double cpu0 = process_cpu_seconds();
        auto end = start + std::chrono::duration<double>(kWaitSeconds);
        while (Clock::now() < end && !UIKeyPressed())
            timeslice();
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        fraction = (process_cpu_seconds() - cpu0) / wall;
    }
    end_door();
    g_bare_fraction = fraction;
    state.counters["cpu_pct_of_core"] = fraction * 100;
}

// Keys typed at different moments of the wait, and how long each takes to come back from
// TDGetch.
void BM_KeyToReturn(benchmark::State& state, Logon logon, bool caller) {
    start_door(logon);
    std::vector<double> ms;
    for (auto _ : state) {
        ms.clear();
        for (int i = 0; i < 40; ++i) {
            Pty& side = caller ? *g_caller : *g_console;
            std::atomic<long long> typed_ns{0};
            std::thread typist([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(7000 + (i * 1300) % 50000));
                typed_ns = Clock::now().time_since_epoch().count();
                side.type("x");
            });
            TDGetch();
            long long back = Clock::now().time_since_epoch().count();
            typist.join();
            ms.push_back(double(back - typed_ns) / 1e6);
        }
    }
    end_door();
    std::sort(ms.begin(), ms.end());
    g_latency_ms[{logon, caller}] = ms;
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
}

} // namespace

int main(int argc, char** argv) {
    Pty console, caller;
    g_console = &console;
    g_caller = &caller;
    for (Logon l : {Logon::fossil, Logon::uart, Logon::local})
        benchmark::RegisterBenchmark((std::string("TDGetchWaits10s/") + name_of(l)).c_str(),
                                     BM_WaitForKey, l)
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BareIdleLoop10s/local", BM_BareIdleLoop)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    struct Latency {
        Logon logon;
        bool caller;
        const char* name;
    };
    for (Latency l : {Latency{Logon::fossil, true, "caller_byte_fossil"},
                      Latency{Logon::uart, true, "caller_byte_uart"},
                      Latency{Logon::fossil, false, "console_key_remote_logon"},
                      Latency{Logon::uart, false, "console_key_remote_logon_uart"},
                      Latency{Logon::local, false, "console_key_local_logon"}})
        benchmark::RegisterBenchmark((std::string("KeyToTDGetchReturn/") + l.name).c_str(),
                                     BM_KeyToReturn, l.logon, l.caller)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    using bench_support::verdict;
    bool met = true;
    std::printf("\nprocessor time of TDGetch waiting 10 s for a key, fraction of one core, "
                "against the bare idle loop (UIKeyPressed, timeslice) at %.4f %%:\n",
                g_bare_fraction * 100);
    for (auto [logon, fraction] : g_fraction) {
        std::printf("  %s: %.2f times the bare idle loop\n", name_of(logon),
                    g_bare_fraction > 0 ? fraction / g_bare_fraction : 0.0);
        met &= verdict(name_of(logon), fraction * 100, 0.1, " %");
    }
    std::printf("from a key to TDGetch's return:\n");
    for (auto& [which, ms] : g_latency_ms) {
        std::printf("  %s from the %s: median %.2f ms over %zu keys\n", name_of(which.first),
                    which.second ? "caller" : "console", ms[ms.size() / 2], ms.size());
        met &= verdict("slowest", ms.back(), 10, " ms");
    }
    std::printf("input: %s\n", met ? "MET" : "MISSED");
    return 0;
}
