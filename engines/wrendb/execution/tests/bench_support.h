#pragma once
// What the side-by-side benchmark programs share: elapsed and CPU milliseconds, keys in a fixed
// random order, the row counts they run at (from an environment variable) and the registration
// of the reference and our side at each count.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <time.h>

#include <benchmark/benchmark.h>

namespace wrendb::testing {

using BenchClock = std::chrono::steady_clock;

inline double Millis(BenchClock::time_point since) {
    return std::chrono::duration<double, std::milli>(BenchClock::now() - since).count();
}

// The process's CPU time in milliseconds: on a loaded machine the wall time of a step says
// little, its CPU time more.
inline double CpuMillis() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Keys 1..rows in random order, the same order in every run.
inline std::vector<int32_t> Keys(int64_t rows) {
    std::vector<int32_t> keys(static_cast<size_t>(rows));
    std::iota(keys.begin(), keys.end(), 1);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    return keys;
}

// The comma-separated row counts of the environment variable, else those of fallback.
inline std::vector<int64_t> BenchRowCounts(const char* variable, const char* fallback) {
    const char* text = std::getenv(variable);
    const std::string list = text != nullptr ? text : fallback;
    std::vector<int64_t> counts;
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find(',', start);
        end = end == std::string::npos ? list.size() : end;
        counts.push_back(std::stoll(list.substr(start, end - start)));
        start = end + 1;
    }
    return counts;
}

// At each row count the reference first, then ours: one iteration, three repetitions, in
// milliseconds.
inline void RegisterSideBySide(const std::vector<int64_t>& counts, const char* referenceName,
                               void (*reference)(benchmark::State&), const char* oursName,
                               void (*ours)(benchmark::State&)) {
    for (const int64_t rows : counts) {
        for (const auto& [name, function] :
             {std::pair{referenceName, reference}, std::pair{oursName, ours}}) {
            benchmark::RegisterBenchmark(name, function)
                ->Arg(rows)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->Repetitions(3);
        }
    }
}

}  // namespace wrendb::testing
