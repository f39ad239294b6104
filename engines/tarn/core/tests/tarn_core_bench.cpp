// The Tarn core's hot routines beside their references: LIKE matching beside SQLite's
// sqlite3_strlike, buffer compression beside zlib's compress2/uncompress, and record-bitmap
// combination and walking (no reference: the raw word loop is the bound).

#include <zlib.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/records_bitmap.h"
#include "engines/tarn/core/support_match.h"

namespace {

// Both matchers and the payload builder draw on this fixed set, so no random input can skew the
// comparison. For i = 7 the text is "EQUIPMENT-55433 maintenance schedule 7", since 7 * 7919 =
// 55433. The largest product, 999 * 7919 = 7911081, stays well inside an int.
std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (int i = 0; i < 1000; ++i) {
        texts.push_back("EQUIPMENT-" + std::to_string(i * 7919) + " maintenance schedule " +
                        std::to_string(i));
    }
    return texts;
}

// The pattern needs a 9 somewhere before "schedule", and the underscore stands for the u. The
// first text, "EQUIPMENT-0 maintenance schedule 0", therefore fails after a full search, while i =
// 1 with 7919 matches.
void BM_MatchLikePattern(benchmark::State& state) {
    std::vector<std::string> texts = Texts();
    for (auto _ : state) {
        int hits = 0;
        for (const std::string& t : texts)
            hits += tarn::MatchLikePattern(0, t, "EQUIP%9%sched_le%", 0);
        benchmark::DoNotOptimize(hits);
    }
    // Items are single strings, 1000 for each iteration, so the rate reads as matches tried per
    // second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_MatchLikePattern);

void BM_SqliteStrLike(benchmark::State& state) {
    std::vector<std::string> texts = Texts();
    for (auto _ : state) {
        int hits = 0;
        // sqlite3_strlike takes the pattern first and returns zero on a match, hence the
        // comparison with 0 before adding.
        for (const std::string& t : texts)
            hits += sqlite3_strlike("EQUIP%9%sched_le%", t.c_str(), 0) == 0;
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_SqliteStrLike);

std::vector<uint8_t> Payload() {
    std::vector<uint8_t> data;
    for (const std::string& t : Texts())
        data.insert(data.end(), t.begin(), t.end());
    return data;
}

void BM_EngineCompress(benchmark::State& state) {
    std::vector<uint8_t> data = Payload();
    tarn::TDataEngine engine;
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.CompressBuffer(data.data(), data.size(), 6));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_EngineCompress);

void BM_ZlibCompress2(benchmark::State& state) {
    std::vector<uint8_t> data = Payload();
    for (auto _ : state) {
        // compress2 reads len as the room available and overwrites it with the packed size, so it
        // must be set anew in each iteration. The output vector is allocated inside the timed loop
        // too.
        uLongf len = compressBound(data.size());
        std::vector<uint8_t> out(len);
        compress2(out.data(), &len, data.data(), data.size(), 6);
        out.resize(len);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ZlibCompress2);

void BM_EngineDecompress(benchmark::State& state) {
    std::vector<uint8_t> data = Payload();
    tarn::TDataEngine engine;
    // Packing happens once, before the loop, so only decompression is timed.
    std::vector<uint8_t> packed = engine.CompressBuffer(data.data(), data.size(), 6);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.DecompressBuffer(packed.data(), packed.size()));
    // The rate counts unpacked bytes, as in the zlib counterpart, which keeps the two comparable.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_EngineDecompress);

void BM_ZlibUncompress(benchmark::State& state) {
    std::vector<uint8_t> data = Payload();
    uLongf len = compressBound(data.size());
    std::vector<uint8_t> packed(len);
    compress2(packed.data(), &len, data.data(), data.size(), 6);
    packed.resize(len);
    for (auto _ : state) {
        std::vector<uint8_t> out(data.size());
        uLongf outLen = out.size();
        uncompress(out.data(), &outLen, packed.data(), packed.size());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ZlibUncompress);

void BM_RecordsBitmapAndWalk(benchmark::State& state) {
    constexpr int32_t kCount = 1000000;
    tarn::TRecordsBitmap a, b;
    a.SetCount(kCount);
    b.SetCount(kCount);
    // The loops run up to and including kCount, so SetCount must leave room for a bit whose number
    // equals the count: 1000000 is a multiple of 5.
    for (int32_t n = 3; n <= kCount; n += 3)
        a.SetBit(n);
    for (int32_t n = 5; n <= kCount; n += 5)
        b.SetBit(n);
    for (auto _ : state) {
        // AndWith changes its own object, so each iteration starts from a new copy of a.
        tarn::TRecordsBitmap c;
        c.Assign(a);
        c.AndWith(b);
        // n is the cursor that FindNextSet moves forward, starting before the first record. Only
        // multiples of 15 survive the combination, so the walk visits 66666 records.
        int32_t n = 0, visited = 0;
        while (c.FindNextSet(n))
            ++visited;
        benchmark::DoNotOptimize(visited);
    }
}
BENCHMARK(BM_RecordsBitmapAndWalk);

}  // namespace

BENCHMARK_MAIN();
