#pragma once
// `TWDBBitmap`: a plain bit array of a fixed size over 1-based bit numbers. It marks used
// handle numbers in the handle registries, the characters of the engine character sets
// (wdb_char_set.h) and the children of each sparse-bitmap node (wdb_sparse_bitmap.h).
//
// Invariant: the bits above Size in the last word are always 0. GetBit, SetBit and ClearBit do
// not check 1 <= N <= Size; the caller must. One owner; not thread-safe.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace wrendb {

class TWDBBitmap {
private:
    // The words: up to kInlineWords in place (every sparse-bitmap node holds 256 bits, and a
    // separate block per node cost a fresh page per few dozen nodes), more on the heap.
    class TWords {
    public:
        static constexpr size_t kInlineWords = 8;
        uint32_t* data() noexcept { return FCount <= kInlineWords ? FInline : FHeap.data(); }
        const uint32_t* data() const noexcept {
            return FCount <= kInlineWords ? FInline : FHeap.data();
        }
        size_t size() const noexcept { return FCount; }
        uint32_t& operator[](size_t i) noexcept { return data()[i]; }
        uint32_t operator[](size_t i) const noexcept { return data()[i]; }
        uint32_t* begin() noexcept { return data(); }
        const uint32_t* begin() const noexcept { return data(); }
        // Keeps the first min(old, n) words; new words take value.
        void resize(size_t n, uint32_t value);

    private:
        uint32_t FInline[kInlineWords] = {};
        std::vector<uint32_t> FHeap;
        size_t FCount = 0;
    };

public:
    TWDBBitmap() = default;

    // Resizes; bits above the new size are lost, new bits are 0.
    void SetSize(int32_t bits);
    int32_t Size() const noexcept { return FSize; }
    int32_t WordCount() const noexcept { return FWordCount; }
    // Allocated words: WordCount rounded up to a multiple of 8.
    int32_t Capacity() const noexcept { return static_cast<int32_t>(FWords.size()); }

    bool GetBit(int32_t n) const noexcept {
        return (FWords[static_cast<uint32_t>(n - 1) >> 5] >> ((n - 1) & 31)) & 1u;
    }
    void SetBit(int32_t n) noexcept {
        FWords[static_cast<uint32_t>(n - 1) >> 5] |= 1u << ((n - 1) & 31);
    }
    void ClearBit(int32_t n) noexcept {
        FWords[static_cast<uint32_t>(n - 1) >> 5] &= ~(1u << ((n - 1) & 31));
    }

    int32_t Count() const noexcept;
    // The next set (clear) bit after N (N = 0 starts before bit 1), up to Size.
    bool FindNextSet(int32_t& n) const noexcept;
    bool FindNextClear(int32_t& n) const noexcept;
    // The last set bit before N.
    bool FindPriorSet(int32_t& n) const noexcept;
    // Walks the bits after N while set, adding 1 to Count and moving N onto each, until a
    // clear bit, the end or Count = Max; true when at least one bit was counted.
    bool CountRun(int32_t& n, int32_t& count, int32_t max) const noexcept;

    // Bitwise with a bitmap of at least the same size; only bits 1..Size change.
    void AndWith(const TWDBBitmap& other) noexcept;
    void OrWith(const TWDBBitmap& other) noexcept;
    void Invert() noexcept;
    void ClearAll() noexcept;
    void SetAll() noexcept;
    void Assign(const TWDBBitmap& other);
    // True when no bit is set. The test of every sparse-bitmap node whose children change:
    // the words ORed together from one pointer, no branch per word.
    bool IsEmpty() const noexcept {
        const uint32_t* words = FWords.data();
        if (FWordCount == 8) {
            // A sparse-bitmap node's 256 bits, asked at every number a fill puts into the leaf
            // it reached last: four 64-bit words.
            uint64_t w[4];
            std::memcpy(w, words, sizeof(w));
            return (w[0] | w[1] | w[2] | w[3]) == 0;
        }
        uint32_t any = 0;
        for (int32_t i = 0; i < FWordCount; ++i) {
            any |= words[i];
        }
        return any == 0;
    }

    const uint32_t* Words() const noexcept { return FWords.data(); }

private:
    bool FindNext(int32_t& n, bool set) const noexcept;
    uint32_t TailMask() const noexcept {
        return FTailBits == 0 ? 0xFFFFFFFFu : ((1u << FTailBits) - 1u);
    }

    TWords FWords;
    int32_t FWordCount = 0;
    int32_t FSize = 0;
    int32_t FRoundedSize = 0;
    int32_t FTailBits = 0;
};

}  // namespace wrendb
