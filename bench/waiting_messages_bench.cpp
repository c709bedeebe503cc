// TBAdjustAllWaitingMessages over a board of 10,000 users, against the host's stdio reading and
// rewriting the same USERS.SPM records in user order with the same locks (SHARE loaded: each
// read and each write under its own open-file-description lock of the bytes it moves, the
// write flushed before the lock goes; no SHARE: no locks, each write flushed). Prints the
// kit's time as a ratio to that baseline, and the verdict; the two are timed in turn within
// each iteration, so that a busy machine weighs on both alike.
#include "bench/support/verdict.h"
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
#include <fcntl.h>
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
constexpr double kRatioGoal = 2.5;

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

std::filesystem::path g_spm; // USERS.SPM on the host

// One byte range of the host file locked (F_WRLCK) or unlocked, as the DOS record lock is.
bool host_lock(std::FILE* f, short type, long at, long length) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = length;
    return ::fcntl(fileno(f), F_OFD_SETLK, &l) == 0;
}

// The same work with the host's stdio: seek, lock, read, unlock; change the counter; seek back,
// lock, write, flush, unlock. Without SHARE the locks are left out.
void host_adjust(int change, bool share) {
    std::FILE* f = std::fopen(g_spm.c_str(), "r+b");
    unsigned char r[kSpmRecord];
    for (long u = 0; u < kUsers; ++u) {
        long at = (u * kConferences + (kConference - 1)) * kSpmRecord;
        std::fseek(f, at, SEEK_SET);
        if (share) {
            host_lock(f, F_WRLCK, std::ftell(f), kSpmRecord);
            std::fflush(f);
        }
        if (std::fread(r, 1, sizeof r, f) != sizeof r) std::abort();
        if (share) host_lock(f, F_UNLCK, at, kSpmRecord);
        int counter = std::int16_t(r[kCounterAt] | (r[kCounterAt + 1] << 8)) + change;
        if (counter < 0) counter = 0;
        r[kCounterAt] = std::uint8_t(counter);
        r[kCounterAt + 1] = std::uint8_t(counter >> 8);
        r[12] &= 0x03;
        std::fseek(f, at, SEEK_SET);
        if (share) host_lock(f, F_WRLCK, std::ftell(f), kSpmRecord);
        std::fwrite(r, 1, sizeof r, f);
        std::fflush(f);
        if (share) host_lock(f, F_UNLCK, at, kSpmRecord);
    }
    std::fclose(f);
}

double seconds_of(auto&& work) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each iteration times the host's pass and the kit's pass back to back, so that both meet the
// same load on a busy machine; the counters are the total times and their ratio.
void BM_AdjustAll(benchmark::State& state) {
    bool share = state.range(0) != 0;
    std::int16_t change = 1;
    double host = 0, kit = 0;
    for (auto _ : state) {
        host += seconds_of([&] { host_adjust(change, share); });
        IsShare = share;
        kit += seconds_of([&] { TBAdjustAllWaitingMessages(kConference, change); });
        change = std::int16_t(-change);
    }
    state.counters["host_ms"] = host * 1000 / double(state.iterations());
    state.counters["kit_ms"] = kit * 1000 / double(state.iterations());
    state.counters["ratio"] = host > 0 ? kit / host : 0;
    state.SetLabel(share ? "SHARE loaded" : "no SHARE");
}

} // namespace

int main(int argc, char** argv) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelbench.XXXXXX").string();
    std::vector<char> dir(tmpl.begin(), tmpl.end());
    dir.push_back(0);
    if (!::mkdtemp(dir.data())) return 1;
    std::filesystem::path root(dir.data());
    g_spm = root / "BBS" / "MWORK" / "USERS.SPM";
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
    bench_support::CounterReporter reporter({"ratio"});
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nTBAdjustAllWaitingMessages over %d users, time over the host's stdio doing the "
                "same locked reads and writes:\n",
                kUsers);
    bool all_met = true;
    for (const char* name : {"adjust_all/1", "adjust_all/0"})
        if (reporter.value.count(name))
            all_met &= bench_support::verdict(
                std::strcmp(name, "adjust_all/1") == 0 ? "SHARE loaded, ratio" : "no SHARE, ratio",
                reporter.value[name]["ratio"], kRatioGoal, " x");
    std::printf("waiting messages: %s\n", all_met ? "MET" : "MISSED");

    std::error_code ec;
    pc::shutdown();
    std::filesystem::remove_all(root, ec);
    return 0;
}
