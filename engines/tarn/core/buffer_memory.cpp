#include "engines/tarn/core/buffer_memory.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <new>

// Design notes
//
// Invariants:
// 1. A block of at most kLargestPooled bytes belongs to the size class of its size rounded up
//    to kGrain; it is carved once from a chunk (FNext .. FEnd) and from then on is either in
//    use or on its class's free list (linked through its first bytes). Blocks never move
//    between classes and chunks are never given back, so a freed block is always whole.
// 2. Chunks are kChunk bytes, mapped aligned to kChunk and advised for huge pages before
//    anything in them is touched; the tail of a chunk too short for a request is left unused
//    (at most kLargestPooled bytes of each chunk).
// 3. Larger blocks are mapped on their own when they span at least a chunk (advised the same
//    way), and come from the system allocator otherwise.
// 4. Blocks of kStaggeredFrom bytes and more take 64 bytes more of their chunk than they
//    hold: blocks of 4 KiB laid end to end would put every page's entry n on the same
//    cache sets.
// 5. FLock guards every free list and the carving position.
// 6. Under the address sanitizer every block comes from the system allocator, so that the
//    sanitizer still sees each buffer's bounds.
// 7. fork() runs with FLock held by the forking thread (a fork handler takes it first and gives
//    it back on both sides), so a child never inherits the lock held by a thread that does not
//    exist in it, nor a free list halfway through a change.
// 8. A freed block larger than kLargestPooled is kept whole for the next request of its
//    rounded size (a page multiple, or a chunk multiple for mapped ones); at most kKeptLarge
//    such blocks of kKeptLargeBytes in all are kept, the oldest going back to the system to
//    make room for the newest (a block larger than the bound goes back at once). A statement's unit tables and write blocks then find the pages the previous
//    statement's touched, instead of mapping fresh ones that fault in again.

namespace tarn {

namespace {

constexpr size_t kGrain = 16;
constexpr size_t kChunk = size_t{2} << 20;
constexpr size_t kLargestPooled = size_t{64} << 10;
constexpr size_t kClasses = kLargestPooled / kGrain;
constexpr size_t kStaggeredFrom = 1024;

constexpr size_t kPage = 4096;
constexpr size_t kKeptLarge = 16;
constexpr size_t kKeptLargeBytes = size_t{64} << 20;

size_t ClassOf(size_t bytes) {
    return (std::max<size_t>(bytes, 1) + kGrain - 1) / kGrain - 1;
}

size_t RoundedToChunks(size_t bytes) {
    return (bytes + kChunk - 1) & ~(kChunk - 1);
}

// The size a block of more than kLargestPooled bytes really takes (invariant 8): whole pages,
// or whole chunks once the pages reach a chunk. The size alone tells how the block was made
// (mapped from kChunk on), so a kept block is only ever handed out and given back as its kind.
size_t LargeSize(size_t bytes) {
    const size_t pages = (bytes + kPage - 1) & ~(kPage - 1);
    return pages >= kChunk ? RoundedToChunks(pages) : pages;
}

// `size` bytes (a multiple of kChunk) aligned to kChunk, advised for huge pages; nullptr when
// the system refuses.
void* MapChunks(size_t size) {
    void* p =
        mmap(nullptr, size + kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (start + kChunk - 1) & ~(kChunk - 1);
    if (aligned > start) {
        munmap(p, aligned - start);
    }
    const uintptr_t end = start + size + kChunk;
    if (end > aligned + size) {
        munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    }
    // Only advice: where the system has no huge page to give, small pages serve the same.
    (void)madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

struct TLargeBlock {
    void* Block;
    size_t Size;
};

// Gives a block larger than kLargestPooled, of LargeSize `size`, back to the system.
void ReleaseLarge(void* block, size_t size) noexcept {
    if (size >= kChunk) {
        munmap(block, size);
    } else {
        ::operator delete(block, size, std::align_val_t(kGrain));
    }
}

class TBufferPool {
public:
    void* Allocate(size_t bytes) {
        const size_t c = ClassOf(bytes);
        std::lock_guard<std::mutex> guard(FLock);
        if (void* free = FFree[c]; free != nullptr) {
            FFree[c] = *static_cast<void**>(free);
            return free;
        }
        // Blocks of a page or more are carved a cache line apart from the next, so that the
        // same offset in neighbouring pages does not fall on the same cache sets.
        const size_t size = (c + 1) * kGrain + ((c + 1) * kGrain >= kStaggeredFrom ? 64 : 0);
        if (static_cast<size_t>(FEnd - FNext) < size) {
            void* chunk = MapChunks(kChunk);
            if (chunk == nullptr) {
                throw std::bad_alloc();
            }
            FNext = static_cast<uint8_t*>(chunk);
            FEnd = FNext + kChunk;
        }
        void* block = FNext;
        FNext += size;
        return block;
    }

    void Free(void* block, size_t bytes) noexcept {
        const size_t c = ClassOf(bytes);
        std::lock_guard<std::mutex> guard(FLock);
        *static_cast<void**>(block) = FFree[c];
        FFree[c] = block;
    }

    // The most recently kept block of `size` bytes (a LargeSize), whose pages are the likeliest
    // still to be warm, or nullptr (invariant 8). The others keep their order, oldest first.
    void* TakeLarge(size_t size) noexcept {
        std::lock_guard<std::mutex> guard(FLock);
        for (size_t i = FLargeCount; i-- > 0;) {
            if (FLarge[i].Size == size) {
                void* block = FLarge[i].Block;
                std::move(FLarge.begin() + static_cast<ptrdiff_t>(i + 1),
                          FLarge.begin() + static_cast<ptrdiff_t>(FLargeCount),
                          FLarge.begin() + static_cast<ptrdiff_t>(i));
                --FLargeCount;
                FLargeBytes -= size;
                return block;
            }
        }
        return nullptr;
    }

    // Keeps `block` of `size` bytes, the oldest kept blocks making room (invariant 8); false
    // when it is too large to keep. `gone` receives the blocks given up, `goneCount` their count.
    bool KeepLarge(void* block, size_t size, std::array<TLargeBlock, kKeptLarge>& gone,
                   size_t& goneCount) noexcept {
        goneCount = 0;
        if (size > kKeptLargeBytes) {
            return false;
        }
        std::lock_guard<std::mutex> guard(FLock);
        size_t drop = 0;
        while (FLargeCount - drop == kKeptLarge || FLargeBytes + size > kKeptLargeBytes) {
            FLargeBytes -= FLarge[drop].Size;
            gone[goneCount++] = FLarge[drop++];
        }
        std::move(FLarge.begin() + static_cast<ptrdiff_t>(drop),
                  FLarge.begin() + static_cast<ptrdiff_t>(FLargeCount), FLarge.begin());
        FLargeCount -= drop;
        FLarge[FLargeCount++] = {block, size};
        FLargeBytes += size;
        return true;
    }

    // The fork handler's halves (invariant 7).
    void LockForFork() { FLock.lock(); }
    void UnlockAfterFork() { FLock.unlock(); }

private:
    std::mutex FLock;
    std::array<void*, kClasses> FFree{};
    uint8_t* FNext = nullptr;
    uint8_t* FEnd = nullptr;
    std::array<TLargeBlock, kKeptLarge> FLarge{};
    size_t FLargeCount = 0;
    size_t FLargeBytes = 0;
};

// Never destroyed: buffers may be freed by static objects' destructors at exit.
TBufferPool* gForkPool = nullptr;

[[gnu::hot]]
TBufferPool& Pool() {
    static TBufferPool* const pool = [] {
        gForkPool = new TBufferPool();
        pthread_atfork([] { gForkPool->LockForFork(); }, [] { gForkPool->UnlockAfterFork(); },
                       [] { gForkPool->UnlockAfterFork(); });
        return gForkPool;
    }();
    return *pool;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

[[gnu::hot]]
void* AllocateBufferMemory(size_t bytes) {
    if (!kPooled) {
        return ::operator new(std::max<size_t>(bytes, 1), std::align_val_t(kGrain));
    }
    if (bytes <= kLargestPooled) {
        return Pool().Allocate(bytes);
    }
    const size_t size = LargeSize(bytes);
    if (void* kept = Pool().TakeLarge(size); kept != nullptr) {
        return kept;
    }
    if (size >= kChunk) {
        if (void* p = MapChunks(size); p != nullptr) {
            return p;
        }
        throw std::bad_alloc();
    }
    return ::operator new(size, std::align_val_t(kGrain));
}

[[gnu::hot]]
void FreeBufferMemory(void* block, size_t bytes) noexcept {
    if (block == nullptr) {
        return;
    }
    if (!kPooled) {
        ::operator delete(block, std::align_val_t(kGrain));
    } else if (bytes <= kLargestPooled) {
        Pool().Free(block, bytes);
    } else {
        const size_t size = LargeSize(bytes);
        std::array<TLargeBlock, kKeptLarge> gone;
        size_t goneCount = 0;
        if (!Pool().KeepLarge(block, size, gone, goneCount)) {
            ReleaseLarge(block, size);
        }
        for (size_t i = 0; i < goneCount; ++i) {
            ReleaseLarge(gone[i].Block, gone[i].Size);
        }
    }
}

}  // namespace tarn
