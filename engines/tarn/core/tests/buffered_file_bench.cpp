// The page cache (TBufferedFile) against plain pread / pwrite of the same file, in the same run:
// sequential and random reads and writes of 256-byte units of a 16 MB file whose cache holds
// 4,096 units (1 MB). Each iteration handles one unit; the cache side pins, reads or changes
// and releases it, writing modified units in runs when it must evict and at the end.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engines/tarn/core/buffered_file.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/tarn_engine_error.h"

namespace tarn {
namespace {

constexpr int32_t kUnit = 256;
constexpr int32_t kUnits = 65536;  // 16 MB
// Units are numbered from 1, so unit n starts at kFirst + (n - 1) * kUnit: unit 1 at byte 512,
// unit 2 at byte 768.
constexpr int64_t kFirst = 512;
constexpr int32_t kCacheUnits = 4096;

// The header hooks do nothing and the unit count lives in Units, which must match what TFixture
// writes: kUnits units behind a 512-byte header area.
class TBenchFile : public TBufferedFile {
public:
    using TBufferedFile::TBufferedFile;
    std::unique_ptr<TBuffer> NewBuffer() override { return std::make_unique<TBuffer>(*this); }
    [[noreturn]] void RaiseCorrupt() override { RaiseError(TARN_FILECORRUPT); }
    void CheckGrow() override {}
    void AddUnit() override { ++Units; }
    int32_t MaxBufferCount() override { return kCacheUnits; }
    int32_t ReadAheadLimit() override { return 64; }
    int32_t UnitSize() override { return kUnit; }
    int32_t BufferSize() override { return kUnit; }
    int64_t FirstUnitOffset() override { return kFirst; }
    int32_t UnitCount() override { return Units; }
    int32_t ChangeCounter() override { return 0; }
    int32_t QuickScanDepth() override { return 4; }
    int32_t GrowthStep() override { return 64; }
    int32_t ReadAheadCount(TDataCursorServices*, int) override { return 64; }
    void ReadHeader() override {}
    bool WriteHeader(bool) override { return false; }
    void MarkHeaderChanged() override {}
    void VerifyHeader() override {}
    bool VerifyRepairHeader(TDataCursorServices*, bool) override { return true; }
    bool HeaderChanged() override { return false; }
    int32_t Units = kUnits;
};

// A 16 MB file in a private temporary folder, made once per benchmark.
class TFixture {
public:
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // is copied into FDir only afterwards.
    TFixture() {
        char templ[] = "/tmp/tarn_bench_XXXXXX";
        if (mkdtemp(templ) == nullptr) {
            std::abort();
        }
        FDir = templ;
        FPath = FDir + "/bench.dat";
        // 512 + 65,536 * 256 = 16,777,728 bytes, each set to 7. A file that came out shorter would
        // leave the last units unreadable, hence the abort on a short write.
        std::vector<uint8_t> data(static_cast<size_t>(kFirst + int64_t{kUnits} * kUnit), 7);
        int fd = ::open(FPath.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
        if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
            std::abort();
        }
        ::close(fd);
    }
    ~TFixture() { std::filesystem::remove_all(FDir); }
    const std::string& Path() const { return FPath; }

private:
    std::string FDir;
    std::string FPath;
};

// The fixed seed gives the cache and plain runs the same order. Numbers are drawn independently
// from 1 to kUnits, so some units repeat and others may not occur.
std::vector<int32_t> RandomUnits() {
    std::mt19937 rng(7);
    std::vector<int32_t> v(1 << 16);
    for (auto& n : v) {
        n = static_cast<int32_t>(rng() % kUnits) + 1;
    }
    return v;
}

// The fixture is declared first and so destroyed last, which keeps the folder in place until the
// file object is gone.
template <bool Random, bool Write>
void BM_Cache(benchmark::State& state) {
    TFixture fixture;
    TDataTable table("bench");
    TBenchFile file(&table);
    file.SetFileName(fixture.Path());
    file.Open();
    file.ResetCache();
    const std::vector<int32_t> order = RandomUnits();
    uint8_t value[kUnit];
    std::memset(value, 3, kUnit);
    size_t i = 0;
    for (auto _ : state) {
        // Both orders wrap after 65,536 steps: sequentially, i = 65,535 gives unit 65,536 and i =
        // 65,536 gives unit 1 again.
        const int32_t n = Random ? order[i % order.size()] : static_cast<int32_t>(i % kUnits) + 1;
        TBuffer* b = nullptr;
        // Only the sequential runs allow read-ahead, up to 64 units or 16 KB at a time; a random
        // access gains nothing from the units that follow.
        file.GetBuffer(nullptr, 0, b, kReadForward, !Random, n);
        if (Write) {
            b->SetData(value, kUnit);
        } else {
            benchmark::DoNotOptimize(b->Data()[0]);
        }
        // A buffer left pinned could not be evicted, so the cache would grow past kCacheUnits.
        file.ReleaseBuffer(b);
        ++i;
    }
    // Timing ends with the loop, so the reported time covers writes made by evictions but not this
    // last flush. WriteDirty(false) throws on a modified buffer that is still pinned, so each one
    // must have been released by now.
    if (Write) {
        file.WriteDirty(false);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUnit);
}

// The baseline makes one system call per unit, with the same unit order and offsets as BM_Cache.
template <bool Random, bool Write>
void BM_Plain(benchmark::State& state) {
    TFixture fixture;
    int fd = ::open(fixture.Path().c_str(), O_RDWR);
    const std::vector<int32_t> order = RandomUnits();
    uint8_t value[kUnit];
    std::memset(value, 3, kUnit);
    size_t i = 0;
    for (auto _ : state) {
        const int32_t n = Random ? order[i % order.size()] : static_cast<int32_t>(i % kUnits) + 1;
        // Unit 65,536 starts at 512 + 65,535 * 256 = 16,777,472 and ends exactly at the end of the
        // file.
        const off_t at = static_cast<off_t>(kFirst + int64_t{n - 1} * kUnit);
        if (Write) {
            benchmark::DoNotOptimize(::pwrite(fd, value, kUnit, at));
        } else {
            benchmark::DoNotOptimize(::pread(fd, value, kUnit, at));
        }
        ++i;
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUnit);
}

// The template arguments are Random, then Write; each cache run is followed by its plain
// counterpart with the same pair.
BENCHMARK_TEMPLATE(BM_Cache, false, false)->Name("SequentialRead/Cache");
BENCHMARK_TEMPLATE(BM_Plain, false, false)->Name("SequentialRead/pread");
BENCHMARK_TEMPLATE(BM_Cache, true, false)->Name("RandomRead/Cache");
BENCHMARK_TEMPLATE(BM_Plain, true, false)->Name("RandomRead/pread");
BENCHMARK_TEMPLATE(BM_Cache, false, true)->Name("SequentialWrite/Cache");
BENCHMARK_TEMPLATE(BM_Plain, false, true)->Name("SequentialWrite/pwrite");
BENCHMARK_TEMPLATE(BM_Cache, true, true)->Name("RandomWrite/Cache");
BENCHMARK_TEMPLATE(BM_Plain, true, true)->Name("RandomWrite/pwrite");

}  // namespace
}  // namespace tarn
