#include "engines/wrendb/storage/wdb_cache_memory.h"

// Design notes: the kept chunks.
//
// Invariants (under FLock):
// 1. FTakenBytes is the sum of the sizes of the chunks taken and not given back; FPeakTakenBytes
//    the most it has been.
// 2. FKeptBytes is the sum of Bytes * Kept.size() over FClasses, and never exceeds the allowed
//    amount, min(FKeptLimit, FPeakTakenBytes), after a GiveBack or SetKeptLimit returns: the
//    pool never holds more than the process's caches once held at the same time.
// 3. A kept chunk is owned by the pool alone: its pages stay mapped (it was written, or mapped
//    ahead, while it was taken) and nothing else points into it.
// Transitions: Take pops the top of its size's list, else allocates and maps a new chunk;
// GiveBack pushes the chunk on its size's list when it fits the allowed amount, freeing kept
// chunks of other sizes first to make room (a cache of another slot size took their place),
// and frees the chunk itself when it still does not fit.

#include <algorithm>
#include <new>

#include "engines/wrendb/foundation/wdb_fresh_memory.h"

#if defined(__SANITIZE_ADDRESS__)
#define WDB_CACHE_MEMORY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WDB_CACHE_MEMORY_ASAN 1
#endif
#endif

#ifdef WDB_CACHE_MEMORY_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace wrendb {

namespace {

// A kept chunk is unreachable for its former user: the address sanitizer reports any touch.
void Poison([[maybe_unused]] std::byte* chunk, [[maybe_unused]] size_t bytes) noexcept {
#ifdef WDB_CACHE_MEMORY_ASAN
    ASAN_POISON_MEMORY_REGION(chunk, bytes);
#endif
}

void Unpoison([[maybe_unused]] std::byte* chunk, [[maybe_unused]] size_t bytes) noexcept {
#ifdef WDB_CACHE_MEMORY_ASAN
    ASAN_UNPOISON_MEMORY_REGION(chunk, bytes);
#endif
}

void FreeChunk(std::byte* chunk, size_t bytes) noexcept {
    Unpoison(chunk, bytes);
    ::operator delete(chunk);
}

}  // namespace

TWDBCacheMemory::~TWDBCacheMemory() {
    Release();
}

TWDBCacheMemory& TWDBCacheMemory::Shared() noexcept {
    // Never destroyed: table caches closed by static destructors still give their chunks back.
    static TWDBCacheMemory* const shared = new TWDBCacheMemory();
    return *shared;
}

std::byte* TWDBCacheMemory::Take(size_t bytes) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FTakenBytes += bytes;
        FPeakTakenBytes = std::max(FPeakTakenBytes, FTakenBytes);
        for (TSizeClass& sizeClass : FClasses) {
            if (sizeClass.Bytes == bytes && !sizeClass.Kept.empty()) {
                std::byte* chunk = sizeClass.Kept.back();
                sizeClass.Kept.pop_back();
                FKeptBytes -= bytes;
                Unpoison(chunk, bytes);
                return chunk;
            }
        }
    }
    // A new chunk, allocated and mapped outside the lock.
    std::byte* chunk = nullptr;
    try {
        chunk = static_cast<std::byte*>(::operator new(bytes));
    } catch (...) {
        std::lock_guard<std::mutex> guard(FLock);
        FTakenBytes -= bytes;
        throw;
    }
    PrepareFreshMemory(chunk, bytes);
    return chunk;
}

void TWDBCacheMemory::GiveBack(std::byte* chunk, size_t bytes) noexcept {
    if (chunk == nullptr) {
        return;
    }
    std::unique_lock<std::mutex> guard(FLock);
    FTakenBytes -= bytes;
    const size_t allowed = std::min(FKeptLimit, FPeakTakenBytes);
    if (FKeptBytes + bytes > allowed && bytes <= allowed) {
        // Room made from the other sizes first.
        for (TSizeClass& sizeClass : FClasses) {
            while (sizeClass.Bytes != bytes && !sizeClass.Kept.empty() &&
                   FKeptBytes + bytes > allowed) {
                FreeChunk(sizeClass.Kept.back(), sizeClass.Bytes);
                sizeClass.Kept.pop_back();
                FKeptBytes -= sizeClass.Bytes;
            }
        }
    }
    if (FKeptBytes + bytes > allowed) {
        guard.unlock();
        ::operator delete(chunk);
        return;
    }
    auto found = std::find_if(FClasses.begin(), FClasses.end(),
                              [bytes](const TSizeClass& c) { return c.Bytes == bytes; });
    try {
        if (found == FClasses.end()) {
            FClasses.push_back(TSizeClass{bytes, {}});
            found = FClasses.end() - 1;
        }
        found->Kept.push_back(chunk);
    } catch (...) {
        // No room for the entry: the chunk is freed instead of kept.
        guard.unlock();
        ::operator delete(chunk);
        return;
    }
    FKeptBytes += bytes;
    Poison(chunk, bytes);
}

void TWDBCacheMemory::Release() noexcept {
    std::lock_guard<std::mutex> guard(FLock);
    TrimTo(0);
}

size_t TWDBCacheMemory::KeptLimit() const noexcept {
    std::lock_guard<std::mutex> guard(FLock);
    return FKeptLimit;
}

void TWDBCacheMemory::SetKeptLimit(size_t bytes) noexcept {
    std::lock_guard<std::mutex> guard(FLock);
    FKeptLimit = bytes;
    TrimTo(bytes);
}

size_t TWDBCacheMemory::KeptBytes() const noexcept {
    std::lock_guard<std::mutex> guard(FLock);
    return FKeptBytes;
}

size_t TWDBCacheMemory::TakenBytes() const noexcept {
    std::lock_guard<std::mutex> guard(FLock);
    return FTakenBytes;
}

size_t TWDBCacheMemory::PeakTakenBytes() const noexcept {
    std::lock_guard<std::mutex> guard(FLock);
    return FPeakTakenBytes;
}

void TWDBCacheMemory::TrimTo(size_t target) noexcept {
    // Largest sizes first: fewer frees for the same room.
    std::sort(FClasses.begin(), FClasses.end(),
              [](const TSizeClass& a, const TSizeClass& b) { return a.Bytes > b.Bytes; });
    for (TSizeClass& sizeClass : FClasses) {
        while (FKeptBytes > target && !sizeClass.Kept.empty()) {
            FreeChunk(sizeClass.Kept.back(), sizeClass.Bytes);
            sizeClass.Kept.pop_back();
            FKeptBytes -= sizeClass.Bytes;
        }
    }
    std::erase_if(FClasses, [](const TSizeClass& c) { return c.Kept.empty(); });
}

}  // namespace wrendb
