/*
 * Implements the bit array on 32-bit words, with bit n kept in word (n - 1) / 32. SetSize must
 * come first, since it sets the word count and tail length that the other methods work from.
 * Searches skip a whole word at a time, and operations that could set bits above the size mask the
 * last word afterwards, because Count and the searches rely on those bits being 0.
 */
#include "engines/wrendb/foundation/wdb_bitmap.h"

#include "platform/base/bits.h"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace wrendb {

void TWDBBitmap::TWords::resize(size_t n, uint32_t value) {
    if (n <= kInlineWords) {
        // Going from heap to inline copies the kept words back; the swap really frees the block,
        // which clear() would not. FCount changes last because these branches need the old count.
        if (FCount > kInlineWords) {
            std::copy(FHeap.begin(), FHeap.begin() + static_cast<std::ptrdiff_t>(n), FInline);
            std::vector<uint32_t>().swap(FHeap);
        } else {
            std::fill(FInline + std::min(FCount, n), FInline + n, value);
        }
    } else {
        if (FCount <= kInlineWords) {
            FHeap.assign(FInline, FInline + FCount);
        }
        FHeap.resize(n, value);
    }
    FCount = n;
}

void TWDBBitmap::SetSize(int32_t bits) {
    if (bits < 0) {
        bits = 0;
    }
    if (bits == FSize) {
        return;
    }
    FSize = bits;
    // For 70 bits: tail 6, rounded size 96, three words, capacity 8. From 257 bits on, nine words
    // need capacity 16 and move to the heap.
    FTailBits = bits % 32;
    FRoundedSize = (bits + 31) / 32 * 32;
    const int32_t oldWords = FWordCount;
    FWordCount = FRoundedSize / 32;
    const size_t capacity = static_cast<size_t>((FWordCount + 7) / 8 * 8);
    if (capacity != FWords.size()) {
        FWords.resize(capacity, 0);
    }
    // Words given up and then regained must come back clear.
    for (int32_t i = FWordCount; i < std::min<int32_t>(oldWords, Capacity()); ++i) {
        FWords[i] = 0;
    }
    if (FWordCount > 0 && FTailBits != 0) {
        FWords[FWordCount - 1] &= TailMask();
    }
}

int32_t TWDBBitmap::Count() const noexcept {
    const uint32_t* words = FWords.data();
    int32_t count = 0;
    int32_t i = 0;
    // Counts two words at a time as one 64-bit value; an odd last word is counted alone.
    for (; i + 1 < FWordCount; i += 2) {
        count += platform::CountBits(words[i] | (static_cast<uint64_t>(words[i + 1]) << 32));
    }
    if (i < FWordCount) {
        count += platform::CountBits(words[i]);
    }
    return count;
}

// The next bit after n whose value is `set`: the rest of n's word first, then whole words,
// skipping words that hold no such bit 32 bits at a time.
bool TWDBBitmap::FindNext(int32_t& n, bool set) const noexcept {
    const int32_t c = n + 1;
    if (c < 1 || c > FSize) {
        return false;
    }
    // Flipping the words turns a search for clear bits into one for set bits. With n = 33, c is
    // 34, so the search starts in word 1 with a mask that drops bit 33.
    const uint32_t flip = set ? 0u : 0xFFFFFFFFu;
    int32_t w = (c - 1) >> 5;
    uint32_t word = (FWords[w] ^ flip) & (0xFFFFFFFFu << ((c - 1) & 31));
    while (true) {
        if (word != 0) {
            const int32_t found = w * 32 + std::countr_zero(word) + 1;
            // Flipped padding looks like a hit: with 40 bits all set, the search for a clear bit
            // finds 41, which must be refused. n stays unchanged on failure.
            if (found > FSize) {
                return false;
            }
            n = found;
            return true;
        }
        if (++w >= FWordCount) {
            return false;
        }
        word = FWords[w] ^ flip;
    }
}

bool TWDBBitmap::FindNextSet(int32_t& n) const noexcept {
    return FindNext(n, true);
}

bool TWDBBitmap::FindNextClear(int32_t& n) const noexcept {
    return FindNext(n, false);
}

bool TWDBBitmap::FindPriorSet(int32_t& n) const noexcept {
    // An n beyond the size starts at the last bit. For n = 6, c is 5 and the mask 31, which keeps
    // bits 1 to 5.
    int32_t c = std::min(n - 1, FSize);
    if (c < 1) {
        return false;
    }
    int32_t w = (c - 1) >> 5;
    const int32_t bit = (c - 1) & 31;
    uint32_t word = FWords[w] & (bit == 31 ? 0xFFFFFFFFu : ((2u << bit) - 1u));
    while (true) {
        if (word != 0) {
            n = w * 32 + (31 - std::countl_zero(word)) + 1;
            return true;
        }
        if (--w < 0) {
            return false;
        }
        word = FWords[w];
    }
}

bool TWDBBitmap::CountRun(int32_t& n, int32_t& count, int32_t max) const noexcept {
    bool counted = false;
    // The range is tested before GetBit, which does not check it. Count is not reset, so a caller
    // can carry a run on over several calls.
    while (count < max && n + 1 <= FSize && n + 1 >= 1 && GetBit(n + 1)) {
        ++n;
        ++count;
        counted = true;
    }
    return counted;
}

// Needs no tail mask, since AND cannot set a bit that was 0.
void TWDBBitmap::AndWith(const TWDBBitmap& other) noexcept {
    for (int32_t i = 0; i < FWordCount; ++i) {
        FWords[i] &= other.FWords[i];
    }
}

void TWDBBitmap::OrWith(const TWDBBitmap& other) noexcept {
    for (int32_t i = 0; i < FWordCount; ++i) {
        FWords[i] |= other.FWords[i];
    }
    if (FWordCount > 0) {
        // A larger other may have bits set above this size, for example 41 to 64 when this one
        // holds 40.
        FWords[FWordCount - 1] &= TailMask();
    }
}

void TWDBBitmap::Invert() noexcept {
    for (int32_t i = 0; i < FWordCount; ++i) {
        FWords[i] = ~FWords[i];
    }
    if (FWordCount > 0) {
        FWords[FWordCount - 1] &= TailMask();
    }
}

void TWDBBitmap::ClearAll() noexcept {
    // Words between the word count and the capacity are already 0, so they need no clearing.
    std::fill(FWords.begin(), FWords.begin() + FWordCount, 0u);
}

void TWDBBitmap::SetAll() noexcept {
    std::fill(FWords.begin(), FWords.begin() + FWordCount, 0xFFFFFFFFu);
    if (FWordCount > 0) {
        FWords[FWordCount - 1] &= TailMask();
    }
}

void TWDBBitmap::Assign(const TWDBBitmap& other) {
    // Sizing first makes room and gives both the same word count; the copied last word already has
    // a clear tail.
    SetSize(other.FSize);
    std::copy(other.FWords.begin(), other.FWords.begin() + other.FWordCount, FWords.begin());
}

}  // namespace wrendb
