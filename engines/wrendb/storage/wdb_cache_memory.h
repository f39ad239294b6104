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
// given back beyond either has its pages handed back to the system (its address stays the
// pool's, for a later chunk of that size). Chunks are kept per size (the size follows from a
// cache's slot size, so a process sees few sizes). New chunks come in groups mapped in one call
// (the first of a size alone, each later group twice the last, up to about a megabyte), so a
// growing cache costs one system call per group instead of one per chunk.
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
    // Unmaps every chunk's memory: every chunk taken must have been given back.
    ~TWDBCacheMemory();
    TWDBCacheMemory(const TWDBCacheMemory&) = delete;
    TWDBCacheMemory& operator=(const TWDBCacheMemory&) = delete;

    // The process's pool.
    static TWDBCacheMemory& Shared() noexcept;

    // A chunk of bytes bytes (bytes > 0), page-aligned, its content unspecified: a kept one of
    // that size, or a new one with its pages mapped. Raises std::bad_alloc. The caller owns it
    // until it gives it back (GiveBack, with the same size).
    std::byte* Take(size_t bytes);
    // A chunk from Take of this pool, with the size it was taken with; kept or freed.
    void GiveBack(std::byte* chunk, size_t bytes) noexcept;
    // Hands the pages of every kept chunk back to the system (taken ones are not touched).
    void Release() noexcept;

    size_t KeptLimit() const noexcept;
    // Lowers or raises the limit; kept chunks beyond a lowered one are handed back at once.
    void SetKeptLimit(size_t bytes) noexcept;
    // Bytes kept for reuse (mapped), bytes taken and not yet given back, the most taken at once;
    // bytes of new groups mapped and not yet taken.
    size_t KeptBytes() const noexcept;
    size_t TakenBytes() const noexcept;
    size_t PeakTakenBytes() const noexcept;
    size_t SpareBytes() const noexcept;

private:
    struct TSizeClass {
        size_t Bytes = 0;       // as asked for
        size_t Stride = 0;      // Bytes rounded up to whole pages
        size_t NextGroup = 1;   // chunks the next new group maps
        size_t Count = 0;       // chunks of this size mapped by all groups
        std::vector<std::byte*> Kept;      // mapped, the last given back on top
        std::vector<std::byte*> Spare;     // mapped by a group, never taken yet
        std::vector<std::byte*> Unmapped;  // pages handed back; mapped again when taken
    };
    struct TGroup {
        void* Base = nullptr;
        size_t Bytes = 0;
    };
    TSizeClass& ClassOf(size_t bytes);  // made when missing; lock held
    // A new group for sizeClass, its first chunk answered, the rest spare. Lock held.
    std::byte* MapGroup(TSizeClass& sizeClass);
    // Hands kept chunks' pages back until at most target bytes are kept. Lock held.
    void TrimTo(size_t target) noexcept;
    // The top kept chunk of sizeClass to its unmapped list. Lock held.
    void UnmapTop(TSizeClass& sizeClass) noexcept;

    mutable std::mutex FLock;
    std::vector<TSizeClass> FClasses;
    std::vector<TGroup> FGroups;
    size_t FKeptLimit;
    size_t FKeptBytes = 0;
    size_t FTakenBytes = 0;
    size_t FPeakTakenBytes = 0;
    size_t FSpareBytes = 0;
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
