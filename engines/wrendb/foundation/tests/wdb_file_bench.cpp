// Benchmarks of the file layer and the lock manager, each beside its reference: object
// lock/unlock pairs (uncontended, one process) against bare open-file-description lock pairs,
// and 64 KiB file-stream reads and writes against pread/pwrite on the same kind of file.
// Registered into the folder's benchmark program (wdb_foundation_bench.cpp has the main).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_os_file.h"
#include "platform/text/unicode.h"

namespace {

using namespace wrendb;

constexpr int32_t kBlock = 65536;
// 64 blocks of 64 KiB make a 4 MiB file, which both stream benchmarks walk in a circle.
constexpr int64_t kFileBlocks = 64;

// Makes a new folder for each call. mkdtemp writes the final name over the X characters, so the
// pattern has to be a modifiable string. The caller removes the folder.
std::string BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wdbbench-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

// A lockable object reduced to what the lock manager asks for: one fixed byte range whatever the
// lock type, and a state held in memory.
class BenchObject : public TWDBLockableObject {
public:
    bool IsReadOnly() const override { return false; }
    void SetReadOnly(bool) override {}
    bool IsTransient() const override { return false; }
    bool IsTemporary() const override { return false; }
    // With the length below, this covers bytes 12289 to 16384. The fcntl benchmark locks the same
    // range, so change both together.
    int64_t GetLockOffset(int32_t) const override { return 12289; }
    int64_t GetLockLength(int32_t) const override { return 4096; }
    int32_t GetLockRetries(int32_t) const override { return 256; }
    int32_t GetLockWait(int32_t) const override { return 3; }
    uint8_t LockState() const override { return FState; }
    // Each lock type has its own bit, so setting or clearing one leaves the others as they are.
    void SetLockState(int32_t type) override { FState |= LockStateBit(type); }
    void ClearLockState(int32_t type) override { FState &= ~LockStateBit(type); }
    int32_t TransactionCount() const override { return 0; }
    void IncTransactionCount() override {}
    void DecTransactionCount() override {}
    // Throws, so that a refused lock ends the run instead of being timed as a successful one.
    void RaiseLockError(int32_t) override { RaiseWDBError(kErrorObjectLock, u"lock"); }
    void RaiseUnlockError(int32_t) override { RaiseWDBError(kErrorObjectUnlock, u"unlock"); }
    std::u16string GetObjectType() const override { return u"table"; }
    std::u16string GetName() const override { return u"Bench"; }
    int32_t GetCharacterSet() const override { return 1; }

private:
    uint8_t FState = 0;
};

// Supplies the session slot from a plain member, so that reading it adds next to nothing to the
// measured time.
class BenchLockManager : public TWDBLockManager {
public:
    using TWDBLockManager::TWDBLockManager;
    int32_t GetSessionSlot() const override { return FSlot; }
    void SetSessionSlot(int32_t slot) override { FSlot = slot; }

private:
    int32_t FSlot = 0;
};

void BM_ObjectLockPair_WrenDB(benchmark::State& state) {
    const std::string folder = BenchFolder();
    // Declared before the manager, which works with references to the file manager and the owner,
    // so both outlive it.
    TWDBOSFileManager files(nullptr);
    BenchObject owner;
    BenchObject table;
    {
        // The inner block ends the manager's life before its folder is removed.
        BenchLockManager manager(owner, files);
        manager.SetLockFileName(platform::text::U16(folder + "/bench.WDBLck"));
        manager.Open();
        for (auto _ : state) {
            // Each pass gives back what it took, so every iteration starts with the table
            // unlocked.
            manager.LockObject(table, kLockTypeExclusive, -1);
            manager.UnlockObject(table, kLockTypeExclusive);
        }
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ObjectLockPair_WrenDB);

void BM_ObjectLockPair_Fcntl(benchmark::State& state) {
    const std::string folder = BenchFolder();
    const int fd = ::open((folder + "/bench.lck").c_str(), O_RDWR | O_CREAT, 0644);
    // The braces zero the whole structure, which matters for l_pid: open-file-description lock
    // commands require it to be 0.
    struct flock range {};
    range.l_whence = SEEK_SET;
    range.l_start = 12289;
    range.l_len = 4096;
    for (auto _ : state) {
        // Has to be set on every pass, since the previous one left F_UNLCK in the structure.
        range.l_type = F_WRLCK;
        ::fcntl(fd, F_OFD_SETLK, &range);
        range.l_type = F_UNLCK;
        ::fcntl(fd, F_OFD_SETLK, &range);
    }
    ::close(fd);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ObjectLockPair_Fcntl);

void BM_FileStream64K_WrenDB(benchmark::State& state) {
    // Argument 0 times reads and 1 times writes, as in the pread/pwrite benchmark.
    const bool write = state.range(0) != 0;
    const std::string folder = BenchFolder();
    std::vector<uint8_t> block(kBlock, 0x5A);
    {
        TWDBOSFileManager files(nullptr);
        auto stream =
            files.CreateFile(platform::text::U16(folder + "/bench.dat"), false, false, false);
        // Fills the file outside the timed loop, so that reads find whole blocks and writes
        // replace existing bytes rather than extend the file.
        for (int64_t i = 0; i < kFileBlocks; ++i) {
            stream->Write(block.data(), kBlock);
        }
        int64_t n = 0;
        for (auto _ : state) {
            // Transfers move the stream's position, so it is set on each pass. Pass 63 works at 63
            // * 65536 = 4128768, and pass 64 is back at 0.
            stream->SetPosition((n++ % kFileBlocks) * kBlock);
            benchmark::DoNotOptimize(write ? stream->Write(block.data(), kBlock)
                                           : stream->Read(block.data(), kBlock));
        }
    }
    state.SetBytesProcessed(state.iterations() * kBlock);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FileStream64K_WrenDB)->Arg(0)->Arg(1);

void BM_FileStream64K_PreadPwrite(benchmark::State& state) {
    const bool write = state.range(0) != 0;
    const std::string folder = BenchFolder();
    std::vector<uint8_t> block(kBlock, 0x5A);
    const int fd = ::open((folder + "/bench.dat").c_str(), O_RDWR | O_CREAT, 0644);
    for (int64_t i = 0; i < kFileBlocks; ++i) {
        // The result goes to DoNotOptimize here only to use it; this loop is not timed.
        benchmark::DoNotOptimize(::pwrite(fd, block.data(), kBlock, i * kBlock));
    }
    int64_t n = 0;
    for (auto _ : state) {
        // The same walk as the stream benchmark's, but the offset goes into the call itself, so no
        // separate positioning step is needed.
        const off_t at = (n++ % kFileBlocks) * kBlock;
        benchmark::DoNotOptimize(write ? ::pwrite(fd, block.data(), kBlock, at)
                                       : ::pread(fd, block.data(), kBlock, at));
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * kBlock);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FileStream64K_PreadPwrite)->Arg(0)->Arg(1);

}  // namespace
