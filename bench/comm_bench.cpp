// 1 MiB through TDCommPuts to a pseudo-terminal, on the FOSSIL path and on the UART path,
// against the fastest plain way of writing the same bytes to the same pseudo-terminal
// (blocking 4 KiB writes, or non-blocking writes of 4 to 64 KiB with poll for room).
#include "bench/support/drained_pty.h"
#include "bench/support/verdict.h"
#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/serial.h"
#include "platform/host/host_time.h"
#include "platform/machine.h"
#include "platform/serial.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kPayload = 1 << 20;

// The caller's side: drains the pseudo-terminal as fast as it can. Each repetition has a
// terminal and a reader of its own, so the host places the reader afresh each time: a reader
// that shares a busy processor slows one repetition, not all of them.
using Pty = bench_support::DrainedPty;

const std::string& payload() {
    static std::string s = [] {
        std::string t(kPayload, ' ');
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = char('!' + i % 90);
        return t;
    }();
    return s;
}

std::map<std::string, double> rates; // bytes per second: baseline, fossil, uart

void record(benchmark::State& state) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kPayload));
}

// The plain host ways of writing the payload: blocking writes of `block` bytes, or
// non-blocking writes of `block` bytes with poll() for room; the fastest is the baseline.
void plain_write(benchmark::State& state, bool nonblocking) {
    Pty p(true);
    const std::string& data = payload();
    const std::size_t block = std::size_t(state.range(0));
    int flags = ::fcntl(p.slave, F_GETFL);
    ::fcntl(p.slave, F_SETFL, nonblocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
    for (auto _ : state) {
        std::size_t start = p.received;
        for (std::size_t off = 0; off < data.size();) {
            std::size_t len = std::min(block, data.size() - off);
            ssize_t n = ::write(p.slave, data.data() + off, len);
            if (n < 0 && errno == EAGAIN) {
                pollfd w{p.slave, POLLOUT, 0};
                ::poll(&w, 1, 100);
                continue;
            }
            if (n < 0) std::abort();
            off += std::size_t(n);
        }
        p.wait_for(start + data.size());
    }
    ::fcntl(p.slave, F_SETFL, flags);
    record(state);
}

void BM_PtyWriteBlocking(benchmark::State& state) {
    plain_write(state, false);
}

void BM_PtyWritePolled(benchmark::State& state) {
    plain_write(state, true);
}

void door_puts(benchmark::State& state, bool fossil) {
    Pty p(true);
    pc::Wiring w = pc::Wiring::detached();
    // The serial driver's and the UART's own cost: the line keeps to no rate.
    w.com[0] = std::string(p.path) + ",pace=off";
    w.fossil = fossil;
    pc::boot(w, pc::host::make_host_time());
    port_open = 0;
    TDBaudRate = 115200;
    TDDetectFOSSIL();
    TDCommOpen(1);
    TDCommSetBaudRate(115200);
    const std::string& data = payload();
    for (auto _ : state) {
        std::size_t start = p.received;
        TDCommPuts(data.c_str());
        // What the line still holds goes out as a door's exit pushes it: as fast as the
        // pseudo-terminal takes it.
        pc::Line* line = pc::serial_devices(pc::machine()).line[0]->opened();
        while (p.received < start + data.size())
            line->wait_writable(1);
    }
    TDCommClose();
    pc::shutdown();
}

void BM_FossilPuts(benchmark::State& state) {
    door_puts(state, true);
    record(state);
}

void BM_UartPuts(benchmark::State& state) {
    door_puts(state, false);
    record(state);
}

// Repeated, and the best run of each kept: the host is shared, and a run slowed by other
// load says nothing about the code. The best of more runs comes out higher on a noisy host,
// so each door path runs as often as the plain ways together, whose best is the baseline.
constexpr int kPlainWays = 4;
constexpr int kRuns = 5;
constexpr int kDoorRuns = kPlainWays * kRuns;
BENCHMARK(BM_PtyWriteBlocking)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRuns);
BENCHMARK(BM_PtyWritePolled)
    ->Arg(4096)
    ->Arg(16384)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRuns);
BENCHMARK(BM_FossilPuts)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kDoorRuns);
BENCHMARK(BM_UartPuts)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kDoorRuns);

// Keeps each run's throughput so the ratios can be printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end() || r.run_type != Run::RT_Iteration) continue;
            std::string name = r.benchmark_name();
            const char* kind = name.find("PtyWrite") != std::string::npos ? "baseline"
                               : name.find("Fossil") != std::string::npos ? "fossil"
                                                                          : "uart";
            rates[kind] = std::max(rates[kind], double(it->second));
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    // The repetitions of all the ways run in random order, so a slow spell of the shared host
    // falls on the baseline and on the door's paths alike rather than on one of them.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double base = rates["baseline"];
    if (base > 0) {
        std::printf("\nTDCommPuts to a pseudo-terminal, best runs, as a ratio to the fastest plain "
                    "host write (%.1f MB/s):\n",
                    base / 1e6);
        std::printf("  FOSSIL path: %.1f MB/s\n", rates["fossil"] / 1e6);
        bool met = bench_support::verdict("FOSSIL path over the host", rates["fossil"] / base, 0.5,
                                          "", true);
        std::printf("  UART path:   %.1f MB/s\n", rates["uart"] / 1e6);
        met &=
            bench_support::verdict("UART path over the host", rates["uart"] / base, 0.25, "", true);
        std::printf("comm: %s\n", met ? "MET" : "MISSED");
    }
    benchmark::Shutdown();
    return 0;
}
