#pragma once
// Copies and byte-order comparisons of index keys, inline for the short keys a walk steps over at
// every record (an integer key is 5 bytes, a presence byte and 4 key bytes): a library call
// costs more than the key's bytes. Keys longer than 16 bytes go to memcpy and memcmp. Also the
// big-endian reading of a loaded word that the page search compares keys of up to 8 bytes by.
//
// Used by the cursor's position, step and page-search code (data_cursor_keys.cpp,
// data_cursor_btree.cpp) and its tests of which bytes a write changed (data_cursor.cpp,
// data_cursor_filters.cpp).
// No state; any thread.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarn {

// A word loaded from memory, read as the big-endian number its bytes spell.
inline uint64_t BigEndianWord(uint64_t loaded) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap64(loaded);
    }
    return loaded;
}

namespace key_bytes_detail {

template <class T>
inline T LoadBigEndian(const uint8_t* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (sizeof(T) == 8) {
            v = __builtin_bswap64(v);
        } else if constexpr (sizeof(T) == 4) {
            v = __builtin_bswap32(v);
        } else {
            v = __builtin_bswap16(v);
        }
    }
    return v;
}

// Two windows of `sizeof(T)` bytes, the first and the last, cover n bytes for
// sizeof(T) <= n <= 2 * sizeof(T); the second decides only where the first is equal, and then
// the bytes they share are equal too, so the order is memcmp's.
template <class T>
inline int CompareWindows(const uint8_t* a, const uint8_t* b, size_t n) noexcept {
    T x = LoadBigEndian<T>(a);
    T y = LoadBigEndian<T>(b);
    if (x == y) {
        x = LoadBigEndian<T>(a + n - sizeof(T));
        y = LoadBigEndian<T>(b + n - sizeof(T));
    }
    return (x > y) - (x < y);
}

// Both windows are read before either is written: the result is memcpy's for buffers that do
// not overlap.
template <class T>
inline void CopyWindows(uint8_t* to, const uint8_t* from, size_t n) noexcept {
    T first;
    T last;
    std::memcpy(&first, from, sizeof(T));
    std::memcpy(&last, from + n - sizeof(T), sizeof(T));
    std::memcpy(to, &first, sizeof(T));
    std::memcpy(to + n - sizeof(T), &last, sizeof(T));
}

}  // namespace key_bytes_detail

// -1, 0 or 1 as memcmp(a, b, n) is below, equal to or above 0.
inline int CompareKeyBytes(const uint8_t* a, const uint8_t* b, size_t n) noexcept {
    if (n > 16) {
        const int c = std::memcmp(a, b, n);
        return (c > 0) - (c < 0);
    }
    if (n >= 8) {
        return key_bytes_detail::CompareWindows<uint64_t>(a, b, n);
    }
    if (n >= 4) {
        return key_bytes_detail::CompareWindows<uint32_t>(a, b, n);
    }
    if (n >= 2) {
        return key_bytes_detail::CompareWindows<uint16_t>(a, b, n);
    }
    return n == 1 ? (a[0] > b[0]) - (a[0] < b[0]) : 0;
}

// memcpy(to, from, n) for buffers that do not overlap.
inline void CopyKeyBytes(uint8_t* to, const uint8_t* from, size_t n) noexcept {
    if (n > 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        key_bytes_detail::CopyWindows<uint64_t>(to, from, n);
    } else if (n >= 4) {
        key_bytes_detail::CopyWindows<uint32_t>(to, from, n);
    } else if (n >= 2) {
        key_bytes_detail::CopyWindows<uint16_t>(to, from, n);
    } else if (n == 1) {
        to[0] = from[0];
    }
}

// Whether n bytes differ: the short runs of most fields compared as two loads each (overlapping
// ones) instead of a library call.
inline bool BytesDiffer(const uint8_t* a, const uint8_t* b, size_t n) noexcept {
    if (n > 16) {
        return std::memcmp(a, b, n) != 0;
    }
    const auto twoLoads = [&](auto word) {
        const size_t size = sizeof(word);
        decltype(word) x0{}, y0{}, x1{}, y1{};
        std::memcpy(&x0, a, size);
        std::memcpy(&y0, b, size);
        std::memcpy(&x1, a + n - size, size);
        std::memcpy(&y1, b + n - size, size);
        return ((x0 ^ y0) | (x1 ^ y1)) != 0;
    };
    if (n >= 8) {
        return twoLoads(uint64_t{});
    }
    if (n >= 4) {
        return twoLoads(uint32_t{});
    }
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return true;
        }
    }
    return false;
}

}  // namespace tarn
