#pragma once
// Cache memory: the blocks the table caches lay their buffer slots out in, kept by the process
// between the caches that use them. A table file manager takes a chunk when its slots run out
// and gives it back when a chunk empties or the manager closes; the next cache (another table,
// the same table opened again by the next session) takes the same memory, already mapped and
// still in the process, instead of asking the heap for pages it may have handed back to the
// system in between and must now fault in again, one page at a time.
//
// The pool keeps a bounded amount: never more than the most the process had taken at once
// (what its caches once needed, they may need again), nor more than the kept limit; a chunk
// given back beyond either is freed. Chunks are kept per size (the size follows from a cache's
// slot size, so a process sees few sizes); a fresh chunk's pages are mapped once, when it is
// first allocated.
//
// Uses the foundation's fresh memory; used by TWDBTableFileManager. Thread-safe: one mutex,
// taken once per chunk (a chunk holds tens to hundreds of buffers). TWDBCacheMemory::Shared
// lives as long as the process (never destroyed, so a cache closed during the program's exit
// can still give its chunks back).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace wrendb {

class TWDBCacheMemory {
public:
    // What the process-wide pool keeps at most by default.
    static constexpr size_t kDefaultKeptLimit = size_t{256} << 20;

    explicit TWDBCacheMemory(size_t keptLimit = kDefaultKeptLimit) noexcept
        : FKeptLimit(keptLimit) {}
    // Frees every kept chunk. Chunks still taken must not be given back to this pool after.
    ~TWDBCacheMemory();
    TWDBCacheMemory(const TWDBCacheMemory&) = delete;
    TWDBCacheMemory& operator=(const TWDBCacheMemory&) = delete;

    // The process's pool.
    static TWDBCacheMemory& Shared() noexcept;

    // A chunk of bytes bytes (bytes > 0), aligned for any object, its content unspecified: a
    // kept one of that size, or a new one with its pages mapped. Raises std::bad_alloc. The
    // caller owns it until it gives it back (GiveBack, with the same size).
    std::byte* Take(size_t bytes);
    // A chunk from Take of this pool, with the size it was taken with; kept or freed.
    void GiveBack(std::byte* chunk, size_t bytes) noexcept;
    // Frees every kept chunk (taken ones are not touched).
    void Release() noexcept;

    size_t KeptLimit() const noexcept;
    // Lowers or raises the limit; kept chunks beyond a lowered one are freed at once.
    void SetKeptLimit(size_t bytes) noexcept;
    // Bytes kept for reuse, bytes taken and not yet given back, the most taken at once.
    size_t KeptBytes() const noexcept;
    size_t TakenBytes() const noexcept;
    size_t PeakTakenBytes() const noexcept;

private:
    struct TSizeClass {
        size_t Bytes = 0;
        std::vector<std::byte*> Kept;  // the last given back on top
    };
    // Frees kept chunks (largest sizes first) until at most target bytes are kept. Lock held.
    void TrimTo(size_t target) noexcept;

    mutable std::mutex FLock;
    std::vector<TSizeClass> FClasses;
    size_t FKeptLimit;
    size_t FKeptBytes = 0;
    size_t FTakenBytes = 0;
    size_t FPeakTakenBytes = 0;
};

// A chunk taken from a pool, given back when destroyed or reset. Move-only.
class TWDBCacheChunk {
public:
    TWDBCacheChunk() noexcept = default;
    // Takes bytes bytes from pool (Take's contract).
    TWDBCacheChunk(TWDBCacheMemory& pool, size_t bytes)
        : FPool(&pool), FData(pool.Take(bytes)), FBytes(bytes) {}
    ~TWDBCacheChunk() { reset(); }
    TWDBCacheChunk(TWDBCacheChunk&& other) noexcept
        : FPool(other.FPool), FData(other.FData), FBytes(other.FBytes) {
        other.FData = nullptr;
    }
    TWDBCacheChunk& operator=(TWDBCacheChunk&& other) noexcept {
        if (this != &other) {
            reset();
            FPool = other.FPool;
            FData = other.FData;
            FBytes = other.FBytes;
            other.FData = nullptr;
        }
        return *this;
    }

    std::byte* get() const noexcept { return FData; }
    size_t size() const noexcept { return FData != nullptr ? FBytes : 0; }
    void reset() noexcept {
        if (FData != nullptr) {
            FPool->GiveBack(FData, FBytes);
            FData = nullptr;
        }
    }

private:
    TWDBCacheMemory* FPool = nullptr;
    std::byte* FData = nullptr;
    size_t FBytes = 0;
};

}  // namespace wrendb
