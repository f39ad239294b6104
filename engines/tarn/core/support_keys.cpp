/*
 * Each routine maps its value to an unsigned integer that sorts in the same order, then one shared
 * helper writes that integer with its highest byte first.
 */
#include "engines/tarn/core/support_keys.h"

#include <bit>
#include <cstring>

namespace tarn {

namespace {

void PutBigEndian(uint64_t v, int bytes, uint8_t* key) {
    for (int i = bytes - 1; i >= 0; --i) {
        key[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

}  // namespace

[[gnu::hot]]
void IntToKeyBytes(int32_t n, uint8_t* key) {
    PutBigEndian(static_cast<uint32_t>(n) ^ 0x80000000u, 4, key);
}

void SmallIntToKeyBytes(int16_t n, uint8_t* key) {
    PutBigEndian(static_cast<uint16_t>(n) ^ 0x8000u, 2, key);
}

void WordToKeyBytes(uint16_t n, uint8_t* key) {
    PutBigEndian(n, 2, key);
}

void Int64ToKeyBytes(int64_t n, uint8_t* key) {
    PutBigEndian(static_cast<uint64_t>(n) ^ 0x8000000000000000ull, 8, key);
}

void CurrencyToKeyBytes(int64_t n, uint8_t* key) {
    Int64ToKeyBytes(n, key);
}

void FloatToKeyBytes(double x, uint8_t* key) {
    uint64_t bits = std::bit_cast<uint64_t>(x);
    bool negative = (bits >> 63) != 0 && x != 0.0;  // -0 sorts with +0
    // Inverting a negative value gives larger magnitudes smaller keys and clears the top bit: -2.0
    // becomes 3F FF FF .., below 40 0F FF .. for -1.0.
    bits = negative ? ~bits : (bits | 0x8000000000000000ull);
    PutBigEndian(bits, 8, key);
}

}  // namespace tarn
