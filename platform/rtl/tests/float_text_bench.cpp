// The general float text against the C library's "%.15g" (the same 15 significant digits,
// without the platform's notation rules and separators), and a float mask against printf's
// fixed notation.

#include <cstdio>

#include <benchmark/benchmark.h>

#include "platform/rtl/float_text.h"

namespace {

constexpr double kValues[] = {0.1 + 0.2, 1234.5678, -1e-7, 123456789012345.0, 2.0 / 3.0, 42};

void BM_FloatToStr(benchmark::State& state) {
    const platform::TFormatSettings settings;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::FloatToStr(kValues[i++ % 6], settings));
    }
}
BENCHMARK(BM_FloatToStr);

void BM_Snprintf15g(benchmark::State& state) {
    char buffer[64];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%.15g", kValues[i++ % 6]));
    }
}
BENCHMARK(BM_Snprintf15g);

void BM_FormatFloatThousands(benchmark::State& state) {
    const platform::TFormatSettings settings;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::FormatFloat(u"#,0.00", kValues[i++ % 6], settings));
    }
}
BENCHMARK(BM_FormatFloatThousands);

void BM_SnprintfQuoteFixed(benchmark::State& state) {
    char buffer[64];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%'.2f", kValues[i++ % 6]));
    }
}
BENCHMARK(BM_SnprintfQuoteFixed);

}  // namespace

BENCHMARK_MAIN();
