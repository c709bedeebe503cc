// What every benchmark ends with: each figure beside its goal and the verdict, MET or MISSED,
// so that a miss is never silent; and a reporter that keeps a counter of each run for it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_support {

// A figure that must stay at or below `goal` (or at or above it, with `at_least`).
inline bool verdict(const char* figure, double value, double goal, const char* unit = "",
                    bool at_least = false) {
    bool met = at_least ? value >= goal : value <= goal;
    std::printf("  %s: %.4g%s (goal: %s %.4g%s): %s\n", figure, value, unit,
                at_least ? "at least" : "at most", goal, unit, met ? "MET" : "MISSED");
    return met;
}

// Keeps the named counter of every iteration run, by benchmark name, as the console prints it.
class CounterReporter : public benchmark::ConsoleReporter {
  public:
    explicit CounterReporter(std::vector<std::string> counters) : names_(std::move(counters)) {}
    std::map<std::string, std::map<std::string, double>> value; // [benchmark][counter]
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            for (const std::string& n : names_)
                if (r.counters.count(n)) value[r.benchmark_name()][n] = r.counters.at(n);
        }
        ConsoleReporter::ReportRuns(runs);
    }

  private:
    std::vector<std::string> names_;
};

} // namespace bench_support
