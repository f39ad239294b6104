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
// at most, as with the system allocator. Freed blocks too large for the size classes (a large
// cache's unit table, a bulk write's block) are kept whole for the next request of their size,
// a few and some tens of megabytes at most, so that the next statement does not fault them in.
//
// Thread-safe: one mutex guards the pool. Blocks may be freed by any thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tarn {

// A block of at least `bytes` bytes, aligned to 16; raises std::bad_alloc. `bytes` 0 is
// taken as 1.
void* AllocateBufferMemory(size_t bytes);
// Gives back a block of AllocateBufferMemory with the size it was asked for.
void FreeBufferMemory(void* block, size_t bytes) noexcept;

// A stateless allocator over AllocateBufferMemory, so that containers of it keep the size and the
// copy and move behaviour of the standard ones. For lists of pointers and numbers: the standard
// containers build and copy elements one at a time with an allocator of their own, so bytes
// live in TBufferBytes instead.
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

// A cached unit's bytes: the part of std::vector<uint8_t> the caches use, in pool memory, with
// every fill, copy and shift done as one memset, memcpy or memmove. New bytes are zero unless a
// value is given; growth by resize or insert at least doubles the capacity.
class TBufferBytes {
public:
    TBufferBytes() noexcept = default;
    explicit TBufferBytes(size_t count) { assign(count, 0); }
    TBufferBytes(const TBufferBytes& other) { assign(other.begin(), other.end()); }
    TBufferBytes(TBufferBytes&& other) noexcept { swap(other); }
    TBufferBytes& operator=(const TBufferBytes& other) {
        if (this != &other) {
            assign(other.begin(), other.end());
        }
        return *this;
    }
    TBufferBytes& operator=(TBufferBytes&& other) noexcept {
        TBufferBytes gone(std::move(*this));
        swap(other);
        return *this;
    }
    ~TBufferBytes() { FreeBufferMemory(FData, FCapacity); }

    uint8_t* data() noexcept { return FData; }
    const uint8_t* data() const noexcept { return FData; }
    size_t size() const noexcept { return FSize; }
    size_t capacity() const noexcept { return FCapacity; }
    bool empty() const noexcept { return FSize == 0; }
    uint8_t* begin() noexcept { return FData; }
    uint8_t* end() noexcept { return FData + FSize; }
    const uint8_t* begin() const noexcept { return FData; }
    const uint8_t* end() const noexcept { return FData + FSize; }
    uint8_t& operator[](size_t i) noexcept { return FData[i]; }
    const uint8_t& operator[](size_t i) const noexcept { return FData[i]; }

    void clear() noexcept { FSize = 0; }
    void swap(TBufferBytes& other) noexcept {
        std::swap(FData, other.FData);
        std::swap(FSize, other.FSize);
        std::swap(FCapacity, other.FCapacity);
    }
    // `count` bytes of `value`; a larger block is taken at exactly that size.
    void assign(size_t count, uint8_t value) {
        if (count > FCapacity) {
            Replace(count, 0);
        }
        if (count > 0) {
            std::memset(FData, value, count);
        }
        FSize = count;
    }
    // A copy of [first, last), which may lie inside these bytes.
    void assign(const uint8_t* first, const uint8_t* last) {
        const auto count = static_cast<size_t>(last - first);
        if (count > FCapacity) {
            TBufferBytes copy;
            copy.Replace(count, 0);
            std::memcpy(copy.FData, first, count);
            copy.FSize = count;
            swap(copy);
            return;
        }
        if (count > 0) {
            std::memmove(FData, first, count);
        }
        FSize = count;
    }
    // `count` bytes whose values are left to the caller, who writes every one of them (an
    // image about to be packed whole); the old bytes are not kept.
    void resize_for_overwrite(size_t count) {
        if (count > FCapacity) {
            Replace(count, 0);
        }
        FSize = count;
    }
    void resize(size_t count, uint8_t value = 0) {
        if (count > FSize) {
            Grow(count);
            std::memset(FData + FSize, value, count - FSize);
        }
        FSize = count;
    }
    // Makes room for `count` bytes of `value` at `at`; answers where they start.
    uint8_t* insert(uint8_t* at, size_t count, uint8_t value) {
        if (count == 0) {
            return at;
        }
        const auto offset = static_cast<size_t>(at - FData);
        Grow(FSize + count);
        std::memmove(FData + offset + count, FData + offset, FSize - offset);
        std::memset(FData + offset, value, count);
        FSize += count;
        return FData + offset;
    }
    uint8_t* erase(uint8_t* first, uint8_t* last) {
        if (first == last) {
            return first;  // also an empty container's, whose bytes may be null
        }
        std::memmove(first, last, static_cast<size_t>(end() - last));
        FSize -= static_cast<size_t>(last - first);
        return first;
    }
    friend bool operator==(const TBufferBytes& a, const TBufferBytes& b) noexcept {
        return a.FSize == b.FSize && (a.FSize == 0 || std::memcmp(a.FData, b.FData, a.FSize) == 0);
    }

private:
    void Grow(size_t count) {
        if (count > FCapacity) {
            Replace(std::max(count, 2 * FCapacity), FSize);
        }
    }
    // A block of `capacity` bytes that starts with the first `keep` bytes of the old one.
    void Replace(size_t capacity, size_t keep) {
        auto* block = static_cast<uint8_t*>(AllocateBufferMemory(capacity));
        if (keep > 0) {
            std::memcpy(block, FData, keep);
        }
        FreeBufferMemory(FData, FCapacity);
        FData = block;
        FCapacity = capacity;
    }

    uint8_t* FData = nullptr;
    size_t FSize = 0;
    size_t FCapacity = 0;
};

}  // namespace tarn
