#include "engines/tarn/core/records_bitmap.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace tarn {

void TRecordsBitmap::SetCount(int32_t n) {
    if (n < 0)
        n = 0;
    if (n == FCount)
        return;
    int32_t old = FCount;
    FCount = n;
    FRemainder = n % 32;
    FWordCount = (n + 31) / 32;
    if (static_cast<size_t>(FWordCount) > FWords.size()) {
        FWords.resize(static_cast<size_t>(FWordCount), 0);
    }
    if (n < old) {
        // Clear the bits of records n+1 .. old, so that the invariant holds.
        int32_t oldWords = (old + 31) / 32;
        for (int32_t w = FWordCount; w < oldWords; ++w)
            FWords[static_cast<size_t>(w)] = 0;
        if (FRemainder != 0)
            FWords[static_cast<size_t>(FWordCount - 1)] &= LastWordMask();
    }
}

bool TRecordsBitmap::GetBit(int32_t n) const noexcept {
    if (n < 1 || n > FCount)
        return false;
    uint32_t i = static_cast<uint32_t>(n - 1);
    return (FWords[i / 32] >> (i % 32)) & 1u;
}

void TRecordsBitmap::SetBit(int32_t n) noexcept {
    if (n < 1 || n > FCount)
        return;
    uint32_t i = static_cast<uint32_t>(n - 1);
    FWords[i / 32] |= 1u << (i % 32);
}

void TRecordsBitmap::ClearBit(int32_t n) noexcept {
    if (n < 1 || n > FCount)
        return;
    uint32_t i = static_cast<uint32_t>(n - 1);
    FWords[i / 32] &= ~(1u << (i % 32));
}

int32_t TRecordsBitmap::CountSet() const noexcept {
    int32_t total = 0;
    for (int32_t w = 0; w < FWordCount; ++w) {
        total += std::popcount(FWords[static_cast<size_t>(w)]);
    }
    return total;
}

bool TRecordsBitmap::AnySet() const noexcept {
    for (int32_t w = 0; w < FWordCount; ++w) {
        if (FWords[static_cast<size_t>(w)] != 0) {
            return true;
        }
    }
    return false;
}

bool TRecordsBitmap::FindNextSet(int32_t& n, int32_t k) const noexcept {
    if (k < 1)
        return false;
    int64_t start = int64_t{n} + 1;  // the first record looked at
    if (start > FCount)
        return false;
    if (start < 1)
        start = 1;
    uint32_t i = static_cast<uint32_t>(start - 1);
    size_t w = i / 32;
    uint32_t word = FWords[w] & (0xFFFFFFFFu << (i % 32));
    int32_t remaining = k;
    while (true) {
        int32_t bits = std::popcount(word);
        if (bits >= remaining) {
            // The remaining-th set bit of this word.
            for (int32_t skip = 1; skip < remaining; ++skip)
                word &= word - 1;
            n = static_cast<int32_t>(w * 32 + static_cast<size_t>(std::countr_zero(word)) + 1);
            return true;
        }
        remaining -= bits;
        if (++w >= static_cast<size_t>(FWordCount))
            return false;
        word = FWords[w];
    }
}

bool TRecordsBitmap::FindPriorSet(int32_t& n, int32_t k) const noexcept {
    if (k < 1)
        return false;
    int64_t start = int64_t{n} - 1;  // the first record looked at
    if (start < 1)
        return false;
    if (start > FCount)
        start = FCount;
    if (start < 1)
        return false;
    uint32_t i = static_cast<uint32_t>(start - 1);
    size_t w = i / 32;
    uint32_t shift = 31 - (i % 32);
    uint32_t word = FWords[w] & (0xFFFFFFFFu >> shift);
    int32_t remaining = k;
    while (true) {
        int32_t bits = std::popcount(word);
        if (bits >= remaining) {
            for (int32_t skip = 1; skip < remaining; ++skip) {
                word &= ~(0x80000000u >> std::countl_zero(word));
            }
            n = static_cast<int32_t>(w * 32 + (31 - static_cast<size_t>(std::countl_zero(word))) +
                                     1);
            return true;
        }
        remaining -= bits;
        if (w == 0)
            return false;
        word = FWords[--w];
    }
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) noexcept {
    assert(other.FCount == FCount);
    int32_t words = std::min(FWordCount, other.FWordCount);
    for (int32_t w = 0; w < words; ++w)
        FWords[static_cast<size_t>(w)] &= other.FWords[static_cast<size_t>(w)];
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) noexcept {
    assert(other.FCount == FCount);
    int32_t words = std::min(FWordCount, other.FWordCount);
    for (int32_t w = 0; w < words; ++w)
        FWords[static_cast<size_t>(w)] |= other.FWords[static_cast<size_t>(w)];
    if (FRemainder != 0 && words == FWordCount) {
        FWords[static_cast<size_t>(FWordCount - 1)] &= LastWordMask();
    }
}

void TRecordsBitmap::Invert() noexcept {
    for (int32_t w = 0; w < FWordCount; ++w)
        FWords[static_cast<size_t>(w)] = ~FWords[static_cast<size_t>(w)];
    if (FRemainder != 0)
        FWords[static_cast<size_t>(FWordCount - 1)] &= LastWordMask();
}

void TRecordsBitmap::ClearAll() noexcept {
    std::fill(FWords.begin(), FWords.end(), 0u);
}

void TRecordsBitmap::SetAll() noexcept {
    std::fill(FWords.begin(), FWords.begin() + FWordCount, 0xFFFFFFFFu);
    if (FRemainder != 0)
        FWords[static_cast<size_t>(FWordCount - 1)] = LastWordMask();
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
    SetCount(other.FCount);
    std::copy(other.FWords.begin(), other.FWords.begin() + other.FWordCount, FWords.begin());
    std::fill(FWords.begin() + FWordCount, FWords.end(), 0u);
}

}  // namespace tarn
