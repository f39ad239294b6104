#pragma once
// What the side-by-side benchmark programs share: the row counts they run at, taken from an
// environment variable, and the registration of the reference and our side at each count.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace wrendb::testing {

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
