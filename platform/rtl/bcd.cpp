/*
 * Converts packed decimal records to and from currency counts, doubles and text, and rescales and
 * compares them. A source is first turned into DecimalDigits by Decode, FromInteger, ParseText or
 * the digit handling in DoubleToBcd, then trimmed or rounded as strings, and last packed by
 * Encode, which Tight calls with the smallest fitting size. Functions that return bool report bad
 * input as false, while BcdToDouble, BcdToStr and BcdCompare go through DecodeOrRaise and throw.
 * No state is kept between calls, so the order of calls does not matter.
 */
#include "platform/rtl/bcd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/exception.h"
#include "platform/text/unicode.h"

// Every conversion goes through one decimal form: a sign, the integer digits and the fraction
// digits as ASCII strings. Decoding validates the record; encoding rounds the fraction to the
// wanted places (half away from zero) and checks that the integer digits fit.

namespace platform {
namespace {

// Digits are kept as ASCII text so that 64 of them can be held exactly, which no built-in integer
// type could do.
struct DecimalDigits {
    bool negative = false;
    std::string integer;   // no leading zeros ("" for 0)
    std::string fraction;  // as many digits as the source has
};

void StripLeadingZeros(std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == '0') {
        ++i;
    }
    s.erase(0, i);
}

void StripTrailingZeros(std::string& s) {
    while (!s.empty() && s.back() == '0') {
        s.pop_back();
    }
}

bool IsZero(const DecimalDigits& d) {
    return d.integer.find_first_not_of('0') == std::string::npos &&
           d.fraction.find_first_not_of('0') == std::string::npos;
}

// Unpacks a record into digit strings. On false, out may already hold some of the digits, so
// callers must drop it. A Precision of 0 skips the loop and gives zero.
bool Decode(const TBcd& bcd, DecimalDigits& out) {
    const int precision = bcd.Precision;
    const int places = bcd.Places();
    if (precision > TBcd::kMaxPrecision || places > precision) {
        return false;
    }
    out = DecimalDigits{};
    out.negative = bcd.IsNegative();
    // The first precision - places digits are the integer part: with precision 6 and places 2,
    // digits 0 to 3 go to integer and 4 and 5 to fraction.
    for (int i = 0; i < precision; ++i) {
        const int digit = bcd.Digit(i);
        if (digit > 9) {
            return false;
        }
        (i < precision - places ? out.integer : out.fraction).push_back(char('0' + digit));
    }
    StripLeadingZeros(out.integer);
    // Zero never carries a sign past this point, which lets BcdCompare decide on signs alone and
    // keeps BcdToStr from writing "-0".
    if (IsZero(out)) {
        out.negative = false;
    }
    return true;
}

// Rounds d's fraction to `places` digits, half away from zero.
void RoundFraction(DecimalDigits& d, int places) {
    // Too few digits is not a rounding case: the fraction is padded with zeros to exactly `places`
    // digits, which the packing in Encode counts on.
    if (int(d.fraction.size()) <= places) {
        d.fraction.append(places - d.fraction.size(), '0');
        return;
    }
    // The first dropped digit alone decides. 2.345 at two places sees '5' and becomes 2.35; 2.3449
    // sees '4' and stays 2.34.
    const bool up = d.fraction[places] >= '5';
    d.fraction.resize(places);
    if (!up) {
        return;
    }
    // Both parts are joined so that a carry can run from the fraction into the integer. 9.99 at
    // one place becomes "99", then "00", then "100", which is split again as 10.0.
    std::string all = d.integer + d.fraction;
    int i = int(all.size()) - 1;
    while (i >= 0 && all[i] == '9') {
        all[i] = '0';
        --i;
    }
    if (i >= 0) {
        ++all[i];
    } else {
        all.insert(all.begin(), '1');
    }
    // The split counts from the right, because the carry may have made the string one digit longer
    // on the left.
    d.integer = all.substr(0, all.size() - places);
    d.fraction = all.substr(all.size() - places);
}

// Packs digits into a record of the given shape. It takes d by value because rounding changes it,
// and it assigns out only on success.
bool Encode(DecimalDigits d, int precision, int places, TBcd& out) {
    if (precision < 1 || precision > TBcd::kMaxPrecision || places < 0 || places > precision ||
        places > 63) {
        return false;
    }
    // Rounding must come before the size check, since a carry can add an integer digit: 99.5 with
    // precision 2 and no places becomes 100 and is refused.
    RoundFraction(d, places);
    StripLeadingZeros(d.integer);
    if (int(d.integer.size()) > precision - places) {
        return false;
    }
    // Zeros on the left bring the string to exactly `precision` digits: 12.5 with precision 6 and
    // places 2 gives "001250".
    const std::string digits =
        std::string(precision - places - d.integer.size(), '0') + d.integer + d.fraction;
    TBcd result;
    result.Precision = uint8_t(precision);
    result.SignSpecialPlaces = uint8_t(places);
    // The sign is tested after rounding, so -0.004 at two places is stored as plain zero.
    if (d.negative && !IsZero(d)) {
        result.SignSpecialPlaces |= 0x80;
    }
    // Even positions fill the high nibble and odd ones the low: digits 1, 2, 3 give bytes 0x12 and
    // 0x30. The |= relies on Fraction starting as all zeros.
    for (int i = 0; i < precision; ++i) {
        const uint8_t digit = uint8_t(digits[i] - '0');
        result.Fraction[i / 2] |= (i % 2 == 0) ? uint8_t(digit << 4) : digit;
    }
    out = result;
    return true;
}

// Reads value as a count of 10^-scaleDigits units.
DecimalDigits FromInteger(int64_t value, int scaleDigits) {
    DecimalDigits d;
    d.negative = value < 0;
    // Magnitude through unsigned arithmetic so that INT64_MIN is exact.
    uint64_t magnitude = d.negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    std::string all = std::to_string(magnitude);
    // Small values need zeros so that at least one digit is left before the point: 5 with scale 4
    // becomes "00005", thus an empty integer part and the fraction "0005".
    if (int(all.size()) <= scaleDigits) {
        all.insert(0, scaleDigits - all.size() + 1, '0');
    }
    d.integer = all.substr(0, all.size() - scaleDigits);
    d.fraction = all.substr(all.size() - scaleDigits);
    StripLeadingZeros(d.integer);
    return d;
}

// Reads plain decimal text without exponents or digit grouping. Digits may be absent on one side
// of the separator, so "5." and ".5" pass, but a lone sign or separator fails. out is set only on
// success.
bool ParseText(std::u16string_view text, char16_t separator, DecimalDigits& out) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) {
        ++begin;
    }
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) {
        --end;
    }
    DecimalDigits d;
    std::size_t i = begin;
    if (i < end && (text[i] == u'-' || text[i] == u'+')) {
        d.negative = text[i] == u'-';
        ++i;
    }
    bool seenSeparator = false;
    bool seenDigit = false;
    for (; i < end; ++i) {
        const char16_t c = text[i];
        if (c >= u'0' && c <= u'9') {
            (seenSeparator ? d.fraction : d.integer).push_back(char(c));
            seenDigit = true;
        } else if (c == separator && !seenSeparator) {
            seenSeparator = true;
        } else {
            return false;
        }
    }
    if (!seenDigit) {
        return false;
    }
    // Zeros that do not change the value are removed before the length check, so long runs of
    // padding do not count against the 64-digit limit.
    StripLeadingZeros(d.integer);
    StripTrailingZeros(d.fraction);
    if (d.integer.size() + d.fraction.size() > std::size_t(TBcd::kMaxPrecision)) {
        return false;
    }
    if (IsZero(d)) {
        d.negative = false;
    }
    out = d;
    return true;
}

// The smallest record that holds d exactly.
TBcd Tight(const DecimalDigits& d) {
    const int places = int(d.fraction.size());
    // Zero has no digits in either string, so the precision is raised to 1, the least that Encode
    // accepts.
    const int precision = std::max(1, int(d.integer.size()) + places);
    TBcd bcd;
    Encode(d, precision, places, bcd);
    return bcd;
}

[[noreturn]] void RaiseInvalidRecord() {
    throw EConvertError(std::u16string(u"Invalid BCD value"));
}

DecimalDigits DecodeOrRaise(const TBcd& bcd) {
    DecimalDigits d;
    if (!Decode(bcd, d)) {
        RaiseInvalidRecord();
    }
    return d;
}

}  // namespace

// i must lie within 0 to 63, as the nibble is read without a range check; it is not compared with
// Precision.
int TBcd::Digit(int i) const {
    const uint8_t byte = Fraction[std::size_t(i / 2)];
    return (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
}

void TBcd::WriteTo(std::span<std::byte, kEncodedSize> out) const {
    out[0] = std::byte(Precision);
    out[1] = std::byte(SignSpecialPlaces);
    for (std::size_t i = 0; i < Fraction.size(); ++i) {
        out[2 + i] = std::byte(Fraction[i]);
    }
}

// Copies the bytes without judging them. A bad precision, scale or digit is found later, when
// Decode reads the record.
TBcd TBcd::ReadFrom(std::span<const std::byte, kEncodedSize> in) {
    TBcd bcd;
    bcd.Precision = uint8_t(in[0]);
    bcd.SignSpecialPlaces = uint8_t(in[1]);
    for (std::size_t i = 0; i < bcd.Fraction.size(); ++i) {
        bcd.Fraction[i] = uint8_t(in[2 + i]);
    }
    return bcd;
}

// The scale of 4 matches currency units: 12345 is 1.2345.
bool CurrToBCD(int64_t currency, TBcd& bcd, int precision, int decimals) {
    return Encode(FromInteger(currency, 4), precision, decimals, bcd);
}

bool BCDToCurr(const TBcd& bcd, int64_t& currency) {
    DecimalDigits d;
    if (!Decode(bcd, d)) {
        return false;
    }
    // With exactly four fraction digits, the joined string is the currency count itself: 1.5
    // becomes "1" and "5000", thus 15000.
    RoundFraction(d, 4);
    std::string all = d.integer + d.fraction;
    StripLeadingZeros(all);
    // A number of 19 digits is below 10^19 and fits uint64_t, so strtoull cannot overflow and the
    // exact limit can be checked afterwards.
    if (all.size() > 19) {
        return false;
    }
    const uint64_t magnitude = all.empty() ? 0 : std::strtoull(all.c_str(), nullptr, 10);
    // The negative range reaches one further than the positive one, so INT64_MIN is accepted;
    // negating through unsigned arithmetic below keeps that case defined.
    const uint64_t limit = d.negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    if (magnitude > limit) {
        return false;
    }
    currency = d.negative ? int64_t(uint64_t(0) - magnitude) : int64_t(magnitude);
    return true;
}

TBcd DoubleToBcd(double value) {
    if (!std::isfinite(value)) {
        throw EConvertError(std::u16string(u"Cannot convert a non-finite number to BCD"));
    }
    // 15 significant digits in positional form; %.15g may answer in exponent form, so the
    // exponent is applied to the digit string here.
    char buffer[64];
    // One digit before the point and 14 after give the 15 digits: 123.456 prints as
    // 1.23456000000000e+02. Only the digits are picked out below, so the character used for the
    // point has no effect.
    std::snprintf(buffer, sizeof buffer, "%.14e", value);
    const std::string text(buffer);
    const std::size_t e = text.find('e');
    const int exponent = std::atoi(text.c_str() + e + 1);
    DecimalDigits d;
    d.negative = text[0] == '-';
    std::string mantissa;
    for (std::size_t i = 0; i < e; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            mantissa.push_back(text[i]);
        }
    }
    // mantissa = d0 d1 ... d14 meaning d0.d1...d14 x 10^exponent
    const int pointAt = exponent + 1;
    // pointAt is the number of digits before the decimal point. For 0.0012 the exponent is -3 and
    // pointAt is -2, so two zeros go in front of the mantissa in the fraction.
    if (pointAt <= 0) {
        d.fraction = std::string(-pointAt, '0') + mantissa;
    } else if (pointAt >= int(mantissa.size())) {
        // The point lies at or beyond the last digit: 1e20 has pointAt 21, so six zeros follow the
        // 15 digits.
        d.integer = mantissa + std::string(pointAt - mantissa.size(), '0');
    } else {
        d.integer = mantissa.substr(0, pointAt);
        d.fraction = mantissa.substr(pointAt);
    }
    StripLeadingZeros(d.integer);
    StripTrailingZeros(d.fraction);
    // The scale field has six bits, so 63 places is its maximum. Smaller digits are rounded off,
    // and a value such as 1e-70 ends as zero.
    if (d.fraction.size() > 63) {
        RoundFraction(d, 63);
        StripTrailingZeros(d.fraction);
    }
    if (d.integer.size() + d.fraction.size() > std::size_t(TBcd::kMaxPrecision)) {
        throw EConvertError(std::u16string(u"Number too large for a BCD value"));
    }
    if (IsZero(d)) {
        d.negative = false;
    }
    return Tight(d);
}

// Hands the whole number to strtod as text, which avoids the error that building a double digit by
// digit would add up.
double BcdToDouble(const TBcd& bcd) {
    const DecimalDigits d = DecodeOrRaise(bcd);
    std::string text = (d.negative ? "-" : "") + (d.integer.empty() ? "0" : d.integer);
    if (!d.fraction.empty()) {
        text += "." + d.fraction;
    }
    return std::strtod(text.c_str(), nullptr);
}

bool TryStrToBcd(std::u16string_view text, TBcd& bcd, char16_t decimalSeparator) {
    DecimalDigits d;
    if (!ParseText(text, decimalSeparator, d)) {
        return false;
    }
    bcd = Tight(d);
    return true;
}

TBcd StrToBcd(std::u16string_view text, char16_t decimalSeparator) {
    TBcd bcd;
    if (!TryStrToBcd(text, bcd, decimalSeparator)) {
        throw EConvertError(u"'" + std::u16string(text) + u"' is not a valid BCD value");
    }
    return bcd;
}

std::u16string BcdToStr(const TBcd& bcd, char16_t decimalSeparator) {
    DecimalDigits d = DecodeOrRaise(bcd);
    StripTrailingZeros(d.fraction);
    std::u16string out;
    if (d.negative) {
        out.push_back(u'-');
    }
    out += text::U16(d.integer.empty() ? "0" : d.integer);
    if (!d.fraction.empty()) {
        out.push_back(decimalSeparator);
        out += text::U16(d.fraction);
    }
    return out;
}

// The input is fully decoded before out is assigned, so in and out may be the same record.
bool NormalizeBcd(const TBcd& in, TBcd& out, int precision, int places) {
    DecimalDigits d;
    if (!Decode(in, d)) {
        return false;
    }
    return Encode(d, precision, places, out);
}

// Compares by value, so 1.5 and 1.50 are equal here although operator== on the records tells them
// apart by their fields.
int BcdCompare(const TBcd& a, const TBcd& b) {
    DecimalDigits x = DecodeOrRaise(a);
    DecimalDigits y = DecodeOrRaise(b);
    if (x.negative != y.negative) {
        return x.negative ? -1 : 1;
    }
    int magnitude = 0;
    // Decode strips leading zeros, so more integer digits means a larger magnitude.
    if (x.integer.size() != y.integer.size()) {
        magnitude = x.integer.size() < y.integer.size() ? -1 : 1;
    } else {
        // Equal fraction lengths make text order the same as number order: 1.5 against 1.25
        // compares "150" with "125".
        const std::size_t places = std::max(x.fraction.size(), y.fraction.size());
        x.fraction.resize(places, '0');
        y.fraction.resize(places, '0');
        const int c = (x.integer + x.fraction).compare(y.integer + y.fraction);
        magnitude = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return x.negative ? -magnitude : magnitude;
}

}  // namespace platform
