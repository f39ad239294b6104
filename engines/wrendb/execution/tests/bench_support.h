#pragma once
// What the side-by-side benchmark programs share: elapsed and CPU milliseconds, keys in a fixed
// random order, the row counts they run at (from an environment variable) and the registration
// of the reference and our side at each count.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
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

// Whether the comma-separated step names of the environment variable ("order,join") include
// step: every step when the variable is unset or empty. For timing or profiling one step alone.
inline bool BenchStepWanted(const char* variable, std::string_view step) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') {
        return true;
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        if (rest.substr(0, comma) == step) {
            return true;
        }
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return false;
}

// Enables or disables a `perf record` waiting on the control FIFO the environment variable
// names (`perf record --control fifo:PATH -D -1`), so that a profile holds only the timed
// statement. Does nothing when the variable is unset.
inline void PerfControl(const char* variable, bool on) {
    if (const char* path = std::getenv(variable)) {
        std::ofstream(path) << (on ? "enable\n" : "disable\n") << std::flush;
    }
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
