// 1 MiB of coloured ANSI text through TDPuts to a caller on a pseudo-terminal, once with the
// local console on a terminal (a pseudo-terminal drained as fast as it fills) and once
// headless, and the ratio of the door's processor times: mirroring on the sysop's screen
// should cost the caller little.
#include "kit/door/comm.h"
#include "kit/door/door_state.h"
#include "kit/door/output.h"
#include "kit/door/serial.h"
#include "kit/door/ui/video.h"
#include "platform/host/host_time.h"
#include "platform/machine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::size_t kPayload = 1 << 20;

// A pseudo-terminal whose master side a thread drains; the door opens the slave by name.
struct Pty {
    int master = -1, slave = -1;
    std::string name;
    std::atomic<std::size_t> received{0};
    std::atomic<bool> stop{false};
    std::thread reader;

    Pty() {
        char buf[256];
        termios raw{};
        cfmakeraw(&raw);
        winsize size{25, 80, 0, 0};
        if (::openpty(&master, &slave, buf, &raw, &size) != 0) std::abort();
        name = buf;
        reader = std::thread([this] {
            static thread_local char sink[65536];
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                ssize_t n = ::read(master, sink, sizeof sink);
                if (n > 0) received += std::size_t(n);
            }
        });
    }
    ~Pty() {
        stop = true;
        reader.join();
        ::close(slave);
        ::close(master);
    }
};

Pty& caller() {
    static Pty p;
    return p;
}
Pty& console() {
    static Pty p;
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

std::size_t line_feeds() {
    return std::size_t(std::count(payload().begin(), payload().end(), '\n'));
}

std::map<std::string, double> cpu_ms; // best run's processor time per kind

void door_puts(benchmark::State& state, bool local_console) {
    Pty& p = caller();
    pc::Wiring w = pc::Wiring::detached();
    w.com[0] = p.name;
    w.console = local_console ? console().name : "none";
    pc::boot(w, pc::host::make_host_time());
    port_open = 0;
    TDBaudRate = 115200;
    TDAnsiColor = 1;
    TDDetectFOSSIL();
    UIInitialize(); // brings the local console up
    TDCommOpen(1);
    TDCommSetBaudRate(115200);
    const std::string& data = payload();
    std::size_t expected = data.size() + line_feeds();
    for (auto _ : state) {
        std::size_t start = p.received;
        TDPuts(data.c_str());
        pc::machine().sync();
        while (p.received < start + expected)
            pc::machine().wait(1);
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
BENCHMARK(BM_PutsHeadless)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_PutsWithLocalConsole)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Keeps each run's processor time (the door's own thread) so the ratio can be printed.
class CpuReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            std::string kind =
                r.benchmark_name().find("Headless") != std::string::npos ? "headless" : "console";
            double ms = r.GetAdjustedCPUTime();
            if (cpu_ms.count(kind) == 0 || ms < cpu_ms[kind]) cpu_ms[kind] = ms;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CpuReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (cpu_ms.count("headless") && cpu_ms.count("console") && cpu_ms["headless"] > 0) {
        std::printf("\nTDPuts of 1 MiB of coloured text, best runs' processor time: headless "
                    "%.1f ms, local console %.1f ms; ratio %.3f (goal at most 1.5)\n",
                    cpu_ms["headless"], cpu_ms["console"], cpu_ms["console"] / cpu_ms["headless"]);
        std::printf("The local console's terminal was sent %.1f MB in all.\n",
                    double(console().received) / 1e6);
    }
    benchmark::Shutdown();
    return 0;
}
