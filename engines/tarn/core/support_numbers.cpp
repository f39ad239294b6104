/*
 * Rounds, cuts and converts floats and currency values, and resizes byte buffers. Currency stays
 * in integer arithmetic, with 128-bit intermediates where rounding could pass the 64-bit range,
 * while floats are scaled in long double. A number of decimals outside a routine's range is
 * clamped rather than refused, and a failed BCD conversion gives an empty or zero result instead
 * of an error.
 */
#include "engines/tarn/core/support_numbers.h"

#include <cmath>
#include <string>

namespace tarn {

namespace {

constexpr int kMaxFloatDecimals = 20;
constexpr int kMaxCurrencyDecimals = 4;

int ClampDecimals(int d, int limit) {
    return d < 0 ? 0 : (d > limit ? limit : d);
}

int64_t Pow10(int n) {
    int64_t r = 1;
    while (n-- > 0)
        r *= 10;
    return r;
}

}  // namespace

double TruncateFloatDecimals(int d, double x) {
    d = ClampDecimals(d, kMaxFloatDecimals);
    if (d == 0)
        return std::trunc(x);
    long double scale = std::pow(10.0L, d);
    return static_cast<double>(std::trunc(static_cast<long double>(x) * scale) / scale);
}

double RoundFloatDecimals(int d, double x) {
    d = ClampDecimals(d, kMaxFloatDecimals);
    long double unit = std::pow(0.1L, d);
    long double scaled = static_cast<long double>(x) / unit;
    // Adding half with the value's own sign before truncating rounds ties away from zero: for d =
    // 0, 2.5 becomes 3.0 and -2.5 becomes -3.0.
    scaled += scaled < 0 ? -0.5L : 0.5L;
    return static_cast<double>(std::trunc(scaled) * unit);
}

double PowerOfFloat(uint8_t n, double x) {
    long double r = 1;
    for (uint8_t i = 0; i < n; ++i)
        r *= x;
    return static_cast<double>(r);
}

int64_t TruncateCurrencyDecimals(int d, int64_t currency) {
    // For d = 2 the factor is 100, so 123456 (12.3456) becomes 123400; integer division truncates
    // toward zero, so -123456 becomes -123400.
    int64_t factor = Pow10(kMaxCurrencyDecimals - ClampDecimals(d, kMaxCurrencyDecimals));
    return currency / factor * factor;
}

int64_t RoundCurrencyDecimals(int d, int64_t currency) {
    int64_t factor = Pow10(kMaxCurrencyDecimals - ClampDecimals(d, kMaxCurrencyDecimals));
    // For d = 4 the factor is 1 and half is 0, which leaves the value unchanged. The sum is made
    // in 128 bits because adding half near the 64-bit limits would overflow.
    __int128 half = factor / 2;
    __int128 v = currency;
    v = (currency < 0 ? v - half : v + half) / factor * factor;
    if (v > INT64_MAX || v < INT64_MIN)
        return currency;  // no room to round: keep the value
    return static_cast<int64_t>(v);
}

int64_t LegacyNumberToCurrency(int64_t n) {
    std::string digits = std::to_string(n);
    bool negative = !digits.empty() && digits[0] == '-';
    if (negative)
        digits.erase(0, 1);
    int decimals = digits.back() - '0';
    digits.pop_back();
    if (static_cast<int>(digits.size()) < decimals) {
        // Leading zeros make the digits cover all the decimals: 53 leaves "5" with 3 decimals,
        // becomes "005" and ends as 50 (0.0050).
        digits.insert(0, decimals - digits.size(), '0');
    }
    std::string intPart = digits.substr(0, digits.size() - decimals);
    std::string fraction = digits.substr(digits.size() - decimals);
    // As currency text: four decimals, the rest rounded half away from zero.
    __int128 value = 0;
    for (char c : intPart)
        value = value * 10 + (c - '0');
    for (int i = 0; i < kMaxCurrencyDecimals; ++i) {
        value = value * 10 + (i < static_cast<int>(fraction.size()) ? fraction[i] - '0' : 0);
    }
    // The digits carry no sign here, so rounding up moves away from zero: 1234565 means 1.23456
    // and gives 12346.
    if (static_cast<int>(fraction.size()) > kMaxCurrencyDecimals &&
        fraction[kMaxCurrencyDecimals] >= '5') {
        ++value;
    }
    return static_cast<int64_t>(negative ? -value : value);
}

platform::TBcd CurrToBcdScaled(int d, int64_t currency) {
    platform::TBcd bcd;
    if (!platform::CurrToBCD(currency, bcd, 32, ClampDecimals(d, 32))) {
        return platform::TBcd{};
    }
    return bcd;
}

int64_t BcdToCurrency(const platform::TBcd& bcd) {
    int64_t value = 0;
    if (bcd.Precision == 0 || !platform::BCDToCurr(bcd, value)) {
        return 0;
    }
    return value;
}

void ReallocBuffer(int64_t size, std::vector<uint8_t>& buffer, int64_t& currentSize,
                   bool allowShrink) {
    if (size <= 0) {
        // Swapping with an empty vector releases the storage, which clear() would keep as
        // capacity.
        std::vector<uint8_t>().swap(buffer);
    } else if (static_cast<size_t>(size) > buffer.size() || allowShrink) {
        buffer.resize(static_cast<size_t>(size), 0);
    }
    // This can exceed the requested size: asking for 10 bytes of a 20-byte buffer without
    // allowShrink reports 20.
    currentSize = static_cast<int64_t>(buffer.size());
}

}  // namespace tarn
