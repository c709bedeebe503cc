// The runtime's text streams against the host's stdio doing the same work on the same disk:
// a byte loop of fputc, and ledger lines written with fprintf and read back with fgets and
// fscanf. Each benchmark reports `ratio`, its time over the host stdio time of the same
// iteration (goal: at most 2).
#include "bench/support/verdict.h"
#include "platform/files.h"
#include "platform/host/host_time.h"
#include "platform/machine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kBytes = 1 << 20;
constexpr int kLines = 10000;
// Set by main before any benchmark runs. The host files sit directly in it and drive C: maps to
// it, so both sides write to the same directory.
std::filesystem::path g_root;

double seconds_of(auto&& work) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_FputcLoop(benchmark::State& state) {
    std::string host = (g_root / "host.bin").string();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        // Opening and closing are inside the timed work, so the cost of flushing buffered bytes at
        // close counts on both sides.
        ours += seconds_of([] {
            pc::FILE* f = pc::fopen("C:\\BYTES.DAT", "w");
            for (int i = 0; i < kBytes; ++i)
                pc::fputc('a' + i % 26, f);
            pc::fclose(f);
        });
        theirs += seconds_of([&] {
            std::FILE* f = std::fopen(host.c_str(), "w");
            for (int i = 0; i < kBytes; ++i)
                std::fputc('a' + i % 26, f);
            std::fclose(f);
        });
    }
    // Total time over total time across the iterations, not a mean of per-iteration ratios.
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

void BM_LedgerLines(benchmark::State& state) {
    std::string host = (g_root / "host.pts").string();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ours += seconds_of([] {
            pc::FILE* f = pc::fopen("C:\\CALLERS.PTS", "w+");
            // The largest values, 9999, 19998, 29997 and 39996, fit their columns, so each record
            // is 40 + 6 + 6 + 8 + 8 = 68 characters before the line end.
            for (long i = 0; i < kLines; ++i)
                pc::fprintf(f, "%-40s%6ld%6ld%8ld%8ld\n", "Some Caller", i, i * 2, i * 3, i * 4);
            pc::rewind(f);
            // fgets stores at most 40 characters plus the terminator: exactly the padded name,
            // leaving the numbers for fscanf.
            char name[41];
            long a, b, c, d;
            while (pc::fgets(name, sizeof name, f) &&
                   pc::fscanf(f, "%ld %ld %ld %ld", &a, &b, &c, &d) == 4)
                pc::fgetc(f);
            pc::fclose(f);
        });
        theirs += seconds_of([&] {
            std::FILE* f = std::fopen(host.c_str(), "w+");
            // The host stream translates nothing, so the carriage return is written out here and
            // the read loop takes two characters after the numbers. Were either left behind, the
            // next fgets would stop at that line end and fscanf would fail on the name.
            for (long i = 0; i < kLines; ++i)
                std::fprintf(f, "%-40s%6ld%6ld%8ld%8ld\r\n", "Some Caller", i, i * 2, i * 3, i * 4);
            std::rewind(f);
            char name[41];
            long a, b, c, d;
            while (std::fgets(name, sizeof name, f) &&
                   std::fscanf(f, "%ld %ld %ld %ld", &a, &b, &c, &d) == 4)
                std::fgetc(f), std::fgetc(f);
            std::fclose(f);
        });
    }
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelstreams.XXXXXX").string();
    std::vector<char> dir(tmpl.begin(), tmpl.end());
    // mkdtemp fills in the X's in place and needs a terminated, writable buffer.
    dir.push_back(0);
    if (!::mkdtemp(dir.data())) return 1;
    g_root = dir.data();
    pc::Wiring w = pc::Wiring::detached();
    w.drives['C' - 'A'] = g_root.string();
    // Must come before the benchmarks run, since they open C: paths.
    pc::boot(w, pc::host::make_host_time());

    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("fputc_loop", BM_FputcLoop)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ledger_lines", BM_LedgerLines)->Unit(benchmark::kMillisecond);
    bench_support::CounterReporter reporter({"ratio"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nthe runtime's streams, time over the host's stdio doing the same work:\n");
    bool met = true;
    // These names must match the registered ones. A benchmark filtered out on the command line has
    // no entry; indexing it unchecked would insert 0, which would pass as met.
    for (const char* name : {"fputc_loop", "ledger_lines"})
        if (reporter.value.count(name))
            met &= bench_support::verdict(name, reporter.value[name]["ratio"], 2.0, " x");
    std::printf("streams: %s\n", met ? "MET" : "MISSED");

    pc::shutdown();
    // With an error code, a failed removal does not throw.
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
    // A missed goal shows only in the printed verdict, not in the exit status.
    return 0;
}
