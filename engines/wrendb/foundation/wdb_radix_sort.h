#pragma once
// A stable least-significant-digit radix sort of records by an unsigned 64-bit key: a few
// passes over the records in place of a comparison sort's log n, for the long runs the index
// builds order (numbers, packed text units). Thread-safe (no state).

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace wrendb {

// Orders items[0, count) by keyOf(item), ascending; equal keys keep their order. highest is
// the greatest key of any item (it settles how many digits there are); each digit is
// DigitBits wide, and a digit that is the same in every key takes no pass. The passes move
// the records between items and spare (sized to count): the result is in the array the
// returned pointer points at, items or spare.data(), for the caller to take or copy back.
template <int DigitBits, typename T, typename KeyOf>
T* RadixSortByKey(T* items, size_t count, std::vector<T>& spare, uint64_t highest, KeyOf keyOf) {
    static_assert(DigitBits > 0 && DigitBits <= 16);
    constexpr size_t kDigits = size_t{1} << DigitBits;
    constexpr uint64_t kMask = kDigits - 1;
    const int bits = highest == 0 ? 0 : 64 - __builtin_clzll(highest);
    const int passes = (bits + DigitBits - 1) / DigitBits;
    if (count < 2 || passes == 0) {
        return items;
    }
    // Every pass's digit counts in one walk over the keys.
    std::vector<std::array<size_t, kDigits>> counts(static_cast<size_t>(passes));
    for (auto& digits : counts) {
        digits.fill(0);
    }
    for (size_t i = 0; i < count; ++i) {
        const uint64_t key = keyOf(items[i]);
        for (int p = 0; p < passes; ++p) {
            ++counts[static_cast<size_t>(p)][(key >> (p * DigitBits)) & kMask];
        }
    }
    spare.resize(count);
    T* from = items;
    T* to = spare.data();
    for (int p = 0; p < passes; ++p) {
        auto& digits = counts[static_cast<size_t>(p)];
        const int shift = p * DigitBits;
        if (digits[(keyOf(from[0]) >> shift) & kMask] == count) {
            continue;  // one digit for all: the pass would move nothing
        }
        size_t start = 0;
        for (size_t& n : digits) {
            const size_t here = n;
            n = start;
            start += here;
        }
        for (size_t i = 0; i < count; ++i) {
            to[digits[(keyOf(from[i]) >> shift) & kMask]++] = from[i];
        }
        std::swap(from, to);
    }
    return from;
}

}  // namespace wrendb
