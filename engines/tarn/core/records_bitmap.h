#pragma once
// `TRecordsBitmap`: a set of record numbers 1..Count kept as a bit array, the currency of
// filters, ranges and query optimisation: conditions are evaluated into bitmaps, combined with
// AND, OR and NOT, and cursors walk the set bits.
//
// Layout: record N is bit (N - 1) mod 32 of word (N - 1) div 32, bit 0 the least significant.
// Invariant: every bit beyond Count is 0 (SetCount clears what a shrink leaves behind; Invert,
// SetAll, AndWith and OrWith touch only bits 1..Count). The block of words only grows, so a
// bitmap keeps its memory between counts.
//
// Record numbers outside 1..Count are ignored by SetBit / ClearBit and read as clear.
// Not thread-safe: the owner (a filter or a cursor) serialises access.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarn {

class TRecordsBitmap {
public:
    TRecordsBitmap() = default;

    int32_t Count() const noexcept { return FCount; }
    // Resizes to n records (n >= 0); bits above a smaller new count are cleared.
    void SetCount(int32_t n);

    bool GetBit(int32_t n) const noexcept;
    void SetBit(int32_t n) noexcept;
    void ClearBit(int32_t n) noexcept;
    int32_t CountSet() const noexcept;
    // True when any record is set; stops at the first set word.
    bool AnySet() const noexcept;

    // Moves n forward to the k-th set record after n (k >= 1) and answers true; false and n
    // unchanged when fewer than k follow.
    bool FindNextSet(int32_t& n, int32_t k = 1) const noexcept;
    // The same backwards.
    bool FindPriorSet(int32_t& n, int32_t k = 1) const noexcept;

    // Both bitmaps must have the same count (assert).
    void AndWith(const TRecordsBitmap& other) noexcept;
    void OrWith(const TRecordsBitmap& other) noexcept;
    void Invert() noexcept;
    void ClearAll() noexcept;
    void SetAll() noexcept;
    void Assign(const TRecordsBitmap& other);

    // Word i of the block (for tests and the wire form of filters).
    uint32_t Word(int32_t i) const noexcept { return FWords[static_cast<size_t>(i)]; }
    int32_t WordCount() const noexcept { return FWordCount; }

private:
    // The mask of the valid bits of the last, partial word (all ones when none is partial).
    uint32_t LastWordMask() const noexcept {
        return FRemainder == 0 ? 0xFFFFFFFFu : ((1u << FRemainder) - 1);
    }

    std::vector<uint32_t> FWords;  // grows only
    int32_t FCount = 0;
    int32_t FRemainder = 0;
    int32_t FWordCount = 0;
};

}  // namespace tarn
