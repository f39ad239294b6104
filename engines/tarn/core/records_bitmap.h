#pragma once
// `TRecordsBitmap`: a set of record numbers 1..Count kept as a bit array, the currency of
// filters, ranges and query optimisation: conditions are evaluated into bitmaps, combined with
// AND, OR and NOT, and cursors walk the set bits.
//
// Layout: record N is bit (N - 1) mod 32 of word (N - 1) div 32, bit 0 the least significant.
// Only a window of words [FLow, FHigh) is stored; every word outside it is the fill word (all
// zeros or all ones). A set that touches a few records of a large table therefore costs what
// those records cost: a keyed statement's filter neither allocates nor counts the whole table.
// Invariant: every bit beyond Count reads as 0 (SetCount clears what a shrink leaves behind and
// materialises a set-all fill before it grows; Invert, SetAll, AndWith and OrWith touch only
// bits 1..Count). The storage only grows, so a bitmap keeps its memory between counts.
//
// Record numbers outside 1..Count are ignored by SetBit / ClearBit and read as clear.
// Not thread-safe: the owner (a filter or a cursor) serialises access.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarn {

class TRecordsBitmap {
public:
    TRecordsBitmap() = default;
    TRecordsBitmap(const TRecordsBitmap& other) { Assign(other); }
    TRecordsBitmap& operator=(const TRecordsBitmap& other) {
        if (this != &other) {
            Assign(other);
        }
        return *this;
    }

    int32_t Count() const noexcept { return FCount; }
    // Resizes to n records (n >= 0); bits above a smaller new count are cleared and the records
    // a larger count adds are clear.
    void SetCount(int32_t n);

    // Inline: the record-lock hand-over of a keyed write tests and moves a bit per row.
    bool GetBit(int32_t n) const noexcept {
        if (n < 1 || n > FCount)
            return false;
        const auto i = static_cast<uint32_t>(n - 1);
        return (WordAt(static_cast<int32_t>(i / 32)) >> (i % 32)) & 1u;
    }
    void SetBit(int32_t n) {
        if (n < 1 || n > FCount)
            return;
        const auto i = static_cast<uint32_t>(n - 1);
        const auto w = static_cast<int32_t>(i / 32);
        if (w < FLow || w >= FHigh) {
            if (FFill != 0)
                return;
            Widen(w);
        }
        FWords[static_cast<size_t>(w)] |= 1u << (i % 32);
    }
    void ClearBit(int32_t n) {
        if (n < 1 || n > FCount)
            return;
        const auto i = static_cast<uint32_t>(n - 1);
        const auto w = static_cast<int32_t>(i / 32);
        if (w < FLow || w >= FHigh) {
            if (FFill == 0)
                return;
            Widen(w);
        }
        FWords[static_cast<size_t>(w)] &= ~(1u << (i % 32));
    }
    int32_t CountSet() const noexcept;
    // True when any record is set; stops at the first set word.
    bool AnySet() const noexcept;

    // Moves n forward to the k-th set record after n (k >= 1) and answers true; false and n
    // unchanged when fewer than k follow.
    bool FindNextSet(int32_t& n, int32_t k = 1) const noexcept;
    // The same backwards.
    bool FindPriorSet(int32_t& n, int32_t k = 1) const noexcept;

    // Both bitmaps must have the same count (assert).
    void AndWith(const TRecordsBitmap& other);
    void OrWith(const TRecordsBitmap& other);
    void Invert() noexcept;
    void ClearAll() noexcept;
    void SetAll() noexcept;
    void Assign(const TRecordsBitmap& other);

    // Word i of the set, 0 <= i < WordCount() (for tests and the wire form of filters).
    uint32_t Word(int32_t i) const noexcept { return WordAt(i); }
    int32_t WordCount() const noexcept { return FWordCount; }

private:
    // The mask of the valid bits of the last, partial word (all ones when none is partial).
    uint32_t LastWordMask() const noexcept {
        return FRemainder == 0 ? 0xFFFFFFFFu : ((1u << FRemainder) - 1);
    }
    // The fill word as word w reads it (the last word masked).
    uint32_t FillAt(int32_t w) const noexcept {
        return w == FWordCount - 1 ? FFill & LastWordMask() : FFill;
    }
    // The next word after w a walk forward looks at (outside the window an empty fill holds
    // no set bit); false past the last one.
    bool NextWordForward(int32_t& w) const noexcept {
        if (++w >= FWordCount)
            return false;
        if (FFill == 0) {
            w = std::max(w, FLow);
            if (w >= FHigh)
                return false;
        }
        return true;
    }
    uint32_t WordAt(int32_t w) const noexcept {
        return w >= FLow && w < FHigh ? FWords[static_cast<size_t>(w)] : FillAt(w);
    }
    // Makes room for words [0, high) of storage, keeping the window's words.
    void Reserve(int32_t high);
    // Widens the window to hold word w, giving the words it takes in their fill value.
    void Widen(int32_t w);
    // Sets the window to [low, high) with the given word values (read before anything is
    // written: `value(w)` may read this bitmap's old window).
    template <typename F>
    void Rebuild(int32_t low, int32_t high, uint32_t fill, F value);

    std::unique_ptr<uint32_t[]> FWords;  // words [FLow, FHigh) hold values; grows only
    int32_t FCapacity = 0;
    int32_t FLow = 0;
    int32_t FHigh = 0;
    uint32_t FFill = 0;  // 0 or 0xFFFFFFFF
    int32_t FCount = 0;
    int32_t FRemainder = 0;
    int32_t FWordCount = 0;
};

}  // namespace tarn
