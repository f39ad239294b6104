#pragma once
// The platform's BCD record (`TBcd`): a packed decimal of up to 64 digits, the form in which the
// data-set layer keeps ftBCD field values and the Tarn engine passes BCD parameters (precision
// 32, 4 decimals). The record is a value type; the functions are pure and thread-safe.
//
// Layout (34 bytes, written and read byte by byte, never cast):
//
//   OFFSET  SIZE  FIELD              MEANING
//   0       1     Precision          number of digits held, 1..64 (0 reads as the value 0)
//   1       1     SignSpecialPlaces  bit 7: negative; bit 6: special (blank) value;
//                                    bits 0-5: decimal places (<= Precision)
//   2       32    Fraction           Precision digits, two per byte, high nibble first, most
//                                    significant digit first; unused nibbles are 0
//
// The value is the digit string read as an integer, divided by 10^places. Digits above 9, places
// above the precision or a precision above 64 make a record invalid: conversions from it fail
// (`BCDToCurr` answers false, the others raise `EConvertError`).
//
// Currency values are `int64_t` counts of ten-thousandths (the platform's decimal).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct TBcd {
    static constexpr std::size_t kEncodedSize = 34;
    static constexpr int kMaxPrecision = 64;

    uint8_t Precision = 0;
    uint8_t SignSpecialPlaces = 0;
    std::array<uint8_t, 32> Fraction{};

    bool IsNegative() const { return (SignSpecialPlaces & 0x80) != 0; }
    bool IsSpecial() const { return (SignSpecialPlaces & 0x40) != 0; }
    int Places() const { return SignSpecialPlaces & 0x3F; }
    // Digit i (0 = most significant) of the Precision digits.
    int Digit(int i) const;

    // The 34-byte form of the table above.
    void WriteTo(std::span<std::byte, kEncodedSize> out) const;
    static TBcd ReadFrom(std::span<const std::byte, kEncodedSize> in);

    friend bool operator==(const TBcd&, const TBcd&) = default;
};

// Currency (ten-thousandths) to BCD with the given precision (1..64) and decimals (0..63,
// <= precision). Decimals below 4 round half away from zero. False when the value does not fit.
bool CurrToBCD(int64_t currency, TBcd& bcd, int precision = 32, int decimals = 4);
// BCD to currency, rounding half away from zero beyond 4 decimals. False for an invalid record
// or a value outside the currency range.
bool BCDToCurr(const TBcd& bcd, int64_t& currency);

// Double to BCD through its 15 significant digits; raises EConvertError for NaN and infinities.
TBcd DoubleToBcd(double value);
// Raises EConvertError for an invalid record.
double BcdToDouble(const TBcd& bcd);

// Text: an optional sign, digits with at most one decimal separator, optional surrounding
// blanks; at most 64 significant digits. Raises EConvertError "'%s' is not a valid BCD value".
TBcd StrToBcd(std::u16string_view text, char16_t decimalSeparator = u'.');
bool TryStrToBcd(std::u16string_view text, TBcd& bcd, char16_t decimalSeparator = u'.');
// Shortest text: no leading zeros, no trailing fraction zeros, "0" for zero. Raises
// EConvertError for an invalid record.
std::u16string BcdToStr(const TBcd& bcd, char16_t decimalSeparator = u'.');

// Rewrites `in` with the given precision and places (rounding half away from zero when places
// shrink). False when the integer digits do not fit.
bool NormalizeBcd(const TBcd& in, TBcd& out, int precision, int places);

// -1, 0 or 1 by value (invalid records raise EConvertError).
int BcdCompare(const TBcd& a, const TBcd& b);

}  // namespace platform
