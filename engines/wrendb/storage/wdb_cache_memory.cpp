#include "engines/wrendb/storage/wdb_cache_memory.h"

// Design notes: the kept chunks.
//
// Invariants (under FLock):
// 1. FTakenBytes is the sum of the sizes of the chunks taken and not given back; FPeakTakenBytes
//    the most it has been.
// 2. FKeptBytes is the sum of Bytes * Kept.size() over FClasses, and never exceeds the allowed
//    amount, min(FKeptLimit, FPeakTakenBytes), after a GiveBack or SetKeptLimit returns: the
//    pool never keeps more than the process's caches once held at the same time. The spare
//    chunks of the groups (FSpareBytes) come on top, less than a group per size.
// 3. Every chunk of a size lies in exactly one place: taken, Kept (pages mapped, written or
//    mapped ahead while taken), Spare (mapped by its group, never taken) or Unmapped (pages
//    handed back with MADV_DONTNEED, mapped again when taken). Nothing but its taker points
//    into a chunk. The lists' room for every chunk of the size is reserved when a group is
//    mapped, so GiveBack never allocates.
// 4. Groups are never unmapped while the pool lives; their chunks keep their size class.
// Transitions: Take answers the top of Kept, else of Spare, else of Unmapped (mapped again),
// else maps a new group; GiveBack pushes the chunk on Kept when it fits the allowed amount,
// handing back kept chunks of other sizes first to make room (a cache of another slot size took
// their place), and otherwise hands the chunk's own pages back (Unmapped).

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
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

// A group maps about this much at most (one chunk when a chunk is larger).
constexpr size_t kGroupBytes = size_t{1} << 20;

size_t PageBytes() noexcept {
    static const size_t size = [] {
        const long value = sysconf(_SC_PAGESIZE);
        return value > 0 ? static_cast<size_t>(value) : size_t{4096};
    }();
    return size;
}

// A chunk the pool holds is unreachable for its former user: the address sanitizer reports any
// touch.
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

}  // namespace

TWDBCacheMemory::~TWDBCacheMemory() {
    for (const TGroup& group : FGroups) {
        Unpoison(static_cast<std::byte*>(group.Base), group.Bytes);
        (void)munmap(group.Base, group.Bytes);
    }
}

TWDBCacheMemory& TWDBCacheMemory::Shared() noexcept {
    // Never destroyed: table caches closed by static destructors still give their chunks back.
    static TWDBCacheMemory* const shared = new TWDBCacheMemory();
    return *shared;
}

TWDBCacheMemory::TSizeClass& TWDBCacheMemory::ClassOf(size_t bytes) {
    for (TSizeClass& sizeClass : FClasses) {
        if (sizeClass.Bytes == bytes) {
            return sizeClass;
        }
    }
    TSizeClass& sizeClass = FClasses.emplace_back();
    sizeClass.Bytes = bytes;
    sizeClass.Stride = (bytes + PageBytes() - 1) / PageBytes() * PageBytes();
    return sizeClass;
}

std::byte* TWDBCacheMemory::MapGroup(TSizeClass& sizeClass) {
    const size_t count = sizeClass.NextGroup;
    const size_t groupBytes = count * sizeClass.Stride;
    sizeClass.Kept.reserve(sizeClass.Count + count);
    sizeClass.Unmapped.reserve(sizeClass.Count + count);
    sizeClass.Spare.reserve(count);
    FGroups.reserve(FGroups.size() + 1);
    void* base = mmap(nullptr, groupBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0);
    if (base == MAP_FAILED) {
        throw std::bad_alloc();
    }
    FGroups.push_back(TGroup{base, groupBytes});
    PrepareFreshMemory(base, groupBytes);
    sizeClass.Count += count;
    sizeClass.NextGroup = std::min(2 * count, std::max<size_t>(1, kGroupBytes / sizeClass.Stride));
    auto* first = static_cast<std::byte*>(base);
    // Taken in address order.
    for (size_t i = count; i-- > 1;) {
        std::byte* chunk = first + i * sizeClass.Stride;
        Poison(chunk, sizeClass.Stride);
        sizeClass.Spare.push_back(chunk);
        FSpareBytes += sizeClass.Bytes;
    }
    return first;
}

std::byte* TWDBCacheMemory::Take(size_t bytes) {
    std::lock_guard<std::mutex> guard(FLock);
    TSizeClass& sizeClass = ClassOf(bytes);
    std::byte* chunk = nullptr;
    if (!sizeClass.Kept.empty()) {
        chunk = sizeClass.Kept.back();
        sizeClass.Kept.pop_back();
        FKeptBytes -= bytes;
    } else if (!sizeClass.Spare.empty()) {
        chunk = sizeClass.Spare.back();
        sizeClass.Spare.pop_back();
        FSpareBytes -= bytes;
    } else if (!sizeClass.Unmapped.empty()) {
        chunk = sizeClass.Unmapped.back();
        sizeClass.Unmapped.pop_back();
        PrepareFreshMemory(chunk, sizeClass.Stride);
    } else {
        chunk = MapGroup(sizeClass);
    }
    Unpoison(chunk, sizeClass.Stride);
    FTakenBytes += bytes;
    FPeakTakenBytes = std::max(FPeakTakenBytes, FTakenBytes);
    return chunk;
}

void TWDBCacheMemory::UnmapTop(TSizeClass& sizeClass) noexcept {
    std::byte* chunk = sizeClass.Kept.back();
    sizeClass.Kept.pop_back();
    FKeptBytes -= sizeClass.Bytes;
    (void)madvise(chunk, sizeClass.Stride, MADV_DONTNEED);
    sizeClass.Unmapped.push_back(chunk);
}

void TWDBCacheMemory::GiveBack(std::byte* chunk, size_t bytes) noexcept {
    if (chunk == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(FLock);
    FTakenBytes -= bytes;
    TSizeClass* own = nullptr;
    for (TSizeClass& sizeClass : FClasses) {
        if (sizeClass.Bytes == bytes) {
            own = &sizeClass;
        }
    }
    assert(own != nullptr && "a chunk goes back to the pool it came from, with its size");
    Poison(chunk, own->Stride);
    own->Kept.push_back(chunk);
    FKeptBytes += bytes;
    const size_t allowed = std::min(FKeptLimit, FPeakTakenBytes);
    if (FKeptBytes > allowed && bytes <= allowed) {
        // Room made from the other sizes first.
        for (TSizeClass& sizeClass : FClasses) {
            while (&sizeClass != own && !sizeClass.Kept.empty() && FKeptBytes > allowed) {
                UnmapTop(sizeClass);
            }
        }
    }
    if (FKeptBytes > allowed) {
        UnmapTop(*own);
    }
}

void TWDBCacheMemory::Release() noexcept {
    std::lock_guard<std::mutex> guard(FLock);
    TrimTo(0);
    for (TSizeClass& sizeClass : FClasses) {
        for (std::byte* chunk : sizeClass.Spare) {
            (void)madvise(chunk, sizeClass.Stride, MADV_DONTNEED);
            sizeClass.Unmapped.push_back(chunk);
        }
        sizeClass.Spare.clear();
    }
    FSpareBytes = 0;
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

size_t TWDBCacheMemory::SpareBytes() const noexcept {
    std::lock_guard<std::mutex> guard(FLock);
    return FSpareBytes;
}

void TWDBCacheMemory::TrimTo(size_t target) noexcept {
    for (TSizeClass& sizeClass : FClasses) {
        while (FKeptBytes > target && !sizeClass.Kept.empty()) {
            UnmapTop(sizeClass);
        }
    }
}

}  // namespace wrendb
