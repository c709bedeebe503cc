// TBAdjustAllWaitingMessages over a board of 10,000 users, against the same USERS.SPM records
// read and rewritten in user order with plain stream calls. Prints the kit's time as a ratio to
// that baseline, once with SHARE loaded (each transfer locked) and once without; the two are
// timed in turn within each iteration, so that a busy machine weighs on both alike.
#include "kit/bbsdata/kit_startup.h"
#include "kit/bbsdata/messages.h"
#include "platform/files.h"
#include "platform/host/host_time.h"
#include "platform/machine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kUsers = 10000;
constexpr int kConferences = 4;
constexpr int kConference = 2;
constexpr long kSpmRecord = 13;
constexpr long kCounterAt = 8;

void write_zeros(const char* path, long bytes) {
    pc::FILE* f = pc::fopen(path, "wb");
    std::vector<char> zeros(std::size_t(bytes), 0);
    pc::fwrite(zeros.data(), 1, zeros.size(), f);
    pc::fclose(f);
}

void make_board() {
    write_zeros("C:\\BBS\\SYSDAT1.DAT", 4096);
    write_zeros("C:\\BBS\\MWORK\\MCONF.DAT", 1024L * kConferences);
    write_zeros("C:\\BBS\\MWORK\\USERS.DAT", 1024L * kUsers);
    write_zeros("C:\\BBS\\MWORK\\USERS.SPM", kSpmRecord * kConferences * kUsers);
    std::strcpy(TBNodesMainDirectory, "C:\\BBS");
    std::strcpy(TBNode1sMainDirectory, "C:\\BBS");
}

// The same work with nothing in between: seek, read, change the counter, seek back, write.
void plain_adjust(int change) {
    pc::FILE* f = pc::fopen("C:\\BBS\\MWORK\\USERS.SPM", "r+b");
    unsigned char r[kSpmRecord];
    for (long u = 0; u < kUsers; ++u) {
        long at = (u * kConferences + (kConference - 1)) * kSpmRecord;
        pc::fseek(f, at, SEEK_SET);
        pc::fread(r, 1, sizeof r, f);
        int counter = std::int16_t(r[kCounterAt] | (r[kCounterAt + 1] << 8)) + change;
        if (counter < 0) counter = 0;
        r[kCounterAt] = std::uint8_t(counter);
        r[kCounterAt + 1] = std::uint8_t(counter >> 8);
        r[12] &= 0x03;
        pc::fseek(f, at, SEEK_SET);
        pc::fwrite(r, 1, sizeof r, f);
    }
    pc::fclose(f);
}

double seconds_of(auto&& work) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each iteration times the plain pass and the kit's pass back to back, so that both meet the
// same load on a busy machine; the counters are the total times and their ratio.
void BM_AdjustAll(benchmark::State& state) {
    bool share = state.range(0) != 0;
    std::int16_t change = 1;
    double plain = 0, kit = 0;
    for (auto _ : state) {
        plain += seconds_of([&] { plain_adjust(change); });
        IsShare = share;
        kit += seconds_of([&] { TBAdjustAllWaitingMessages(kConference, change); });
        change = std::int16_t(-change);
    }
    state.counters["plain_ms"] = plain * 1000 / double(state.iterations());
    state.counters["kit_ms"] = kit * 1000 / double(state.iterations());
    state.counters["ratio"] = plain > 0 ? kit / plain : 0;
    state.SetLabel(share ? "SHARE loaded" : "no SHARE");
}

// Keeps each run's ratio as the console reporter prints it.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> ratio;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.counters.count("ratio"))
                ratio[r.benchmark_name()] = r.counters.at("ratio");
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelbench.XXXXXX").string();
    std::vector<char> dir(tmpl.begin(), tmpl.end());
    dir.push_back(0);
    if (!::mkdtemp(dir.data())) return 1;
    std::filesystem::path root(dir.data());
    std::filesystem::create_directories(root / "BBS" / "MWORK");

    pc::Wiring w = pc::Wiring::detached();
    w.drives['C' - 'A'] = root.string();
    pc::boot(w, pc::host::make_host_time());
    make_board();
    TBInitialize();

    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("adjust_all", BM_AdjustAll)
        ->Arg(1)
        ->Arg(0)
        ->Unit(benchmark::kMillisecond);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (const char* name : {"adjust_all/1", "adjust_all/0"})
        if (reporter.ratio.count(name))
            std::printf("%s (%s): %.2f x reading and rewriting the records with plain streams "
                        "(goal: at most 2.5)\n",
                        name, std::strcmp(name, "adjust_all/1") == 0 ? "SHARE loaded" : "no SHARE",
                        reporter.ratio[name]);

    std::error_code ec;
    pc::shutdown();
    std::filesystem::remove_all(root, ec);
    return 0;
}
