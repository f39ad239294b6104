#pragma once
// Little-endian reading and writing of the fields of the Tarn table files (headers, field and
// index descriptors, records, pages, blocks). Every file layout of the storage goes through
// these, never through casts of structs. The caller guarantees the bytes exist.
//
// Short strings are a length byte and up to `capacity` characters. A length byte read from a
// file is trusted only as far as the caller's bytes reach (`available`), so a corrupt length
// never reads outside the record that holds it.
// Pure functions: thread-safe.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tarn {

inline uint16_t GetU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t GetI32(const uint8_t* p) {
    return static_cast<int32_t>(GetU32(p));
}
inline int16_t GetI16(const uint8_t* p) {
    return static_cast<int16_t>(GetU16(p));
}
inline uint64_t GetU64(const uint8_t* p) {
    return static_cast<uint64_t>(GetU32(p)) | (static_cast<uint64_t>(GetU32(p + 4)) << 32);
}
inline int64_t GetI64(const uint8_t* p) {
    return static_cast<int64_t>(GetU64(p));
}
inline double GetF64(const uint8_t* p) {
    uint64_t u = GetU64(p);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

inline void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
inline void PutI32(uint8_t* p, int32_t v) {
    PutU32(p, static_cast<uint32_t>(v));
}
inline void PutU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
inline void PutF64(uint8_t* p, double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    PutU64(p, u);
}

// The short string at p: its length byte, cut to the `available` bytes after it.
inline std::string GetShortString(const uint8_t* p, size_t available) {
    size_t n = std::min<size_t>(p[0], available);
    return std::string(reinterpret_cast<const char*>(p + 1), n);
}
// Writes a length byte and at most `capacity` characters; the rest of the field is zeroed.
inline void PutShortString(uint8_t* p, std::string_view s, size_t capacity) {
    size_t n = std::min(s.size(), capacity);
    std::memset(p, 0, capacity + 1);
    p[0] = static_cast<uint8_t>(n);
    std::memcpy(p + 1, s.data(), n);
}

}  // namespace tarn
