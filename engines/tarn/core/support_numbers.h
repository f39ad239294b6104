#pragma once
// Number support routines: float and currency rounding, the old table layout's numbers,
// minimum and maximum, sign, multiples and growable buffers. Currency values are int64_t counts
// of ten-thousandths. Pure functions: thread-safe.

#include <cstdint>
#include <vector>

#include "platform/rtl/bcd.h"

namespace tarn {

// The BCD of a currency value with precision 32 and d decimals (rounded half away from zero
// when d < 4; a value that does not fit gives the empty BCD, precision 0).
platform::TBcd CurrToBcdScaled(int d, int64_t currency);
// The currency value of a BCD: 0 when its precision is 0 or the record is invalid or out of
// the currency range.
int64_t BcdToCurrency(const platform::TBcd& bcd);

// x cut to d decimals (d at most 20): truncation of x * 10^d toward zero, divided by 10^d.
double TruncateFloatDecimals(int d, double x);
// x rounded half away from zero to d decimals (d at most 20), in extended precision.
double RoundFloatDecimals(int d, double x);
// x^n; 1 for n = 0.
double PowerOfFloat(uint8_t n, double x);
// A currency value cut / rounded half away from zero to d decimals (d at most 4).
int64_t TruncateCurrencyDecimals(int d, int64_t currency);
int64_t RoundCurrencyDecimals(int d, int64_t currency);
// A number of the old table layout, whose last decimal digit gives its number of decimals, as
// currency: 123452 -> 12.34, -12342 -> -12.34, 5 -> 0.
int64_t LegacyNumberToCurrency(int64_t n);

// Minimum and maximum; on equal values the first argument is returned.
constexpr int32_t IntMax(int32_t a, int32_t b) {
    return a >= b ? a : b;
}
constexpr int32_t IntMin(int32_t a, int32_t b) {
    return a <= b ? a : b;
}
constexpr int64_t Int64Max(int64_t a, int64_t b) {
    return a >= b ? a : b;
}
constexpr int64_t Int64Min(int64_t a, int64_t b) {
    return a <= b ? a : b;
}
constexpr uint16_t WordMax(uint16_t a, uint16_t b) {
    return a >= b ? a : b;
}
constexpr uint16_t WordMin(uint16_t a, uint16_t b) {
    return a <= b ? a : b;
}
constexpr int16_t SmallIntMax(int16_t a, int16_t b) {
    return a >= b ? a : b;
}
constexpr int16_t SmallIntMin(int16_t a, int16_t b) {
    return a <= b ? a : b;
}
// 64-bit integers compared as floats.
constexpr int64_t CompMax(int64_t a, int64_t b) {
    return static_cast<double>(a) >= static_cast<double>(b) ? a : b;
}
constexpr int64_t CompMin(int64_t a, int64_t b) {
    return static_cast<double>(a) <= static_cast<double>(b) ? a : b;
}
constexpr double FloatMax(double a, double b) {
    return a >= b ? a : b;
}
constexpr double FloatMin(double a, double b) {
    return a <= b ? a : b;
}
constexpr uint8_t ByteMax(uint8_t a, uint8_t b) {
    return a >= b ? a : b;
}
constexpr int SignOf(int64_t n) {
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
}
// n when it is a multiple of step, else the next multiple (step > 0).
constexpr int64_t RoundUpToMultiple(int64_t n, int64_t step) {
    return n % step == 0 ? n : (n / step + (n > 0 ? 1 : 0)) * step;
}

// size > 0: grows the buffer to size (new bytes zero), shrinks it only when allowShrink;
// size <= 0: frees it. `currentSize` follows the buffer's size.
void ReallocBuffer(int64_t size, std::vector<uint8_t>& buffer, int64_t& currentSize,
                   bool allowShrink);

}  // namespace tarn
