#pragma once
// Order-preserving key encodings: each routine writes a value into a key buffer so that the
// unsigned byte order of the keys equals the order of the values (big-endian, sign handled).
// Pure functions: thread-safe. The caller's buffer must hold the number of bytes written.

#include <cstdint>

namespace tarn {

// 4 bytes: signed 32-bit, big-endian, sign bit inverted. -1 -> 7F FF FF FF, 0 -> 80 00 00 00.
void IntToKeyBytes(int32_t n, uint8_t* key);
// 2 bytes: signed 16-bit, big-endian, sign bit inverted.
void SmallIntToKeyBytes(int16_t n, uint8_t* key);
// 2 bytes: unsigned 16-bit, big-endian.
void WordToKeyBytes(uint16_t n, uint8_t* key);
// 8 bytes: signed 64-bit, big-endian, sign bit inverted.
void Int64ToKeyBytes(int64_t n, uint8_t* key);
void CurrencyToKeyBytes(int64_t n, uint8_t* key);
// 8 bytes: a float >= 0 (-0 included) big-endian with the sign bit set; a negative float
// big-endian with all bits inverted. 1.0 -> BF F0 00 .., -1.0 -> 40 0F FF ...
void FloatToKeyBytes(double x, uint8_t* key);

constexpr int64_t NegatePointer(int64_t n) {
    return -n;
}
// n + 1, but 1 after 2,147,483,647 (and for any value not below it).
constexpr int32_t IncrementStamp(int32_t n) {
    return n >= 2147483647 ? 1 : n + 1;
}

}  // namespace tarn
