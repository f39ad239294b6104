#pragma once
// The memory of the table caches: the buffer objects of every cached unit (records, index pages,
// BLOB blocks), their byte blocks and the unit tables that find them. A long transaction keeps
// every unit it changes in memory until its commit, so a bulk insert of a million records
// takes some hundreds of megabytes of fresh memory, page by page. On a virtual machine the
// first touch of each fresh 4 KiB page costs a fault of some microseconds (measured here:
// 13-15 us, a fifth of a bulk insert's time), while a 2 MiB huge page costs one. The caches
// therefore take their memory from one process-wide pool of 2 MiB chunks, mapped
// apart and advised for huge pages; small blocks are carved from those chunks by size
// class and reused by the caches of every table once freed.
//
// What the pool keeps it does not give back to the system while the process runs (the blocks
// of a trimmed cache go to the next buffers of any table); the peak is what the caches held
// at most, as with the system allocator.
//
// Thread-safe: one mutex guards the pool. Blocks may be freed by any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarn {

// A block of at least `bytes` bytes, aligned to 16; raises std::bad_alloc. `bytes` 0 is
// taken as 1.
void* AllocateBufferMemory(size_t bytes);
// Gives back a block of AllocateBufferMemory with the size it was asked for.
void FreeBufferMemory(void* block, size_t bytes) noexcept;

// A stateless allocator over AllocateBufferMemory, so that containers of it keep the size and the
// copy and move behaviour of the standard ones.
template <class T>
class TBufferAllocator {
public:
    using value_type = T;
    TBufferAllocator() noexcept = default;
    template <class U>
    TBufferAllocator(const TBufferAllocator<U>& /*other*/) noexcept {}

    T* allocate(size_t n) {
        static_assert(alignof(T) <= 16);
        return static_cast<T*>(AllocateBufferMemory(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { FreeBufferMemory(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const TBufferAllocator<U>& /*other*/) const noexcept {
        return true;
    }
};

// A cached unit's bytes.
using TBufferBytes = std::vector<uint8_t, TBufferAllocator<uint8_t>>;

}  // namespace tarn
