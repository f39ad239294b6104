// Collation through TCollator (the shared-collator look-up plus the compare) against ICU's
// collator used directly, on short mixed-case German words.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include "platform/locale/collator.h"

namespace {

// The three benchmarks pair word i with word i + 7, modulo the size. With 16 words that gives 16
// different pairs and never a word against itself; a list of seven words would give nothing else.
// Each pair already differs in its first letter: i = 0 compares "Apfel" with "strasse", i = 9
// "zebra-streifen" with "Apfel".
const std::vector<std::u16string>& Words() {
    static const std::vector<std::u16string> words = {
        u"Apfel", u"äpfel", u"Birne", u"BIRNE", u"Müller", u"Mueller", u"Straße", u"strasse",
        u"Zebra", u"zebra-streifen", u"Öl", u"Ol", u"Käse", u"Kase", u"Übung", u"uebung"};
    return words;
}

void BM_TCollatorFindAndCompare(benchmark::State& state) {
    const auto& words = Words();
    size_t i = 0;
    for (auto _ : state) {
        const auto* collator = platform::locale::TCollator::Find(1031, {.CaseInsensitive = true});
        // The look-up is repeated in each iteration, while BM_TCollatorCompare does it once before
        // its loop, so the gap between the two results is the cost of Find.
        const int result = collator->Compare(words[i % words.size()], words[(i + 7) % words.size()]);
        benchmark::DoNotOptimize(result);
        ++i;
    }
}
BENCHMARK(BM_TCollatorFindAndCompare);

void BM_TCollatorCompare(benchmark::State& state) {
    const auto* collator = platform::locale::TCollator::Find(1031, {.CaseInsensitive = true});
    const auto& words = Words();
    size_t i = 0;
    for (auto _ : state) {
        const int result = collator->Compare(words[i % words.size()], words[(i + 7) % words.size()]);
        benchmark::DoNotOptimize(result);
        ++i;
    }
}
BENCHMARK(BM_TCollatorCompare);

void BM_IcuCollatorCompare(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("de_DE"), status));
    // Secondary strength ignores case but still counts accents, which makes the work comparable to
    // the CaseInsensitive option above.
    collator->setStrength(icu::Collator::SECONDARY);
    const auto& words = Words();
    size_t i = 0;
    for (auto _ : state) {
        const auto& a = words[i % words.size()];
        const auto& b = words[(i + 7) % words.size()];
        // A fresh status for each call, because ICU functions return at once when they are handed
        // a failing one.
        UErrorCode s = U_ZERO_ERROR;
        const auto result = collator->compare(reinterpret_cast<const UChar*>(a.data()),
                                              static_cast<int32_t>(a.size()),
                                              reinterpret_cast<const UChar*>(b.data()),
                                              static_cast<int32_t>(b.size()), s);
        benchmark::DoNotOptimize(result);
        ++i;
    }
}
BENCHMARK(BM_IcuCollatorCompare);

}  // namespace

BENCHMARK_MAIN();
