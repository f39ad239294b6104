// Number texts. Every formatter works on one decimal form, `Decimal`: the digits of the
// magnitude without leading or trailing zeros and the exponent E such that the value is
// 0.d1d2d3... x 10^E (zero: no digits). Floats enter it rounded to 15 significant digits (the
// double's guaranteed precision, so binary noise such as 0.30000000000000004 never shows);
// currency enters it exactly. Rounding to a number of decimals is then done on the digits,
// half away from zero, so 2.675 formats as 2.68 with two decimals.

#include "platform/rtl/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "platform/base/exception.h"
#include "platform/text/unicode.h"

namespace platform {
namespace {

// Also the largest exponent GeneralText still writes in fixed notation: 1E14 has exponent 15 and
// comes out in full, while 1E15 has exponent 16 and keeps the E form.
constexpr int kGeneralPrecision = 15;
constexpr size_t kMaxDigits = 800;  // more cannot change a double or a currency value

// Holds the magnitude only; the sign travels beside it as a separate flag. 12.5 is digits "125"
// with exponent 2, and 0.05 is "5" with exponent -1.
struct Decimal {
    std::string digits;  // no leading or trailing zeros; empty for zero
    int exponent = 0;    // value = 0.digits x 10^exponent
    bool IsZero() const { return digits.empty(); }
};

// Restores the form the other helpers rely on. Dropping a trailing zero leaves the value alone
// because the digits stand behind the point, and zero gets the single form of no digits and
// exponent 0.
void StripTrailingZeros(Decimal& d) {
    while (!d.digits.empty() && d.digits.back() == '0') {
        d.digits.pop_back();
    }
    if (d.digits.empty()) {
        d.exponent = 0;
    }
}

// |value| rounded to `precision` significant digits.
Decimal DecimalOfDouble(double value, int precision = kGeneralPrecision) {
    // Expects a finite value, as the parsing below reads digits; FloatToStr and FormatFloat sort
    // out NaN and the infinities beforehand.
    Decimal d;
    value = std::fabs(value);
    if (value == 0) {
        return d;
    }
    char buffer[64];
    // The %e form puts one digit before the point, hence precision - 1 after it.
    std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, value);
    // "d.ddddde+XX"
    const char* p = buffer;
    d.digits.push_back(*p++);
    if (*p == '.') {
        ++p;
    }
    while (*p >= '0' && *p <= '9') {
        d.digits.push_back(*p++);
    }
    if (*p == 'e') {
        // Moving the point in front of the first digit raises the exponent by one: 2.675 prints as
        // 2.67500000000000e+00 and becomes "2675" with exponent 1.
        d.exponent = std::atoi(p + 1) + 1;
    }
    StripTrailingZeros(d);
    return d;
}

// The integer counts ten-thousandths, so the point lies four digits from its right end: 125000
// (12.5) has six digits and gets exponent 2, and 5 (0.0005) gets exponent -3.
Decimal DecimalOfCurrency(int64_t value) {
    // Negating in unsigned arithmetic keeps the lowest int64_t value defined, whose magnitude does
    // not fit the signed type.
    uint64_t magnitude =
        value < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    Decimal d;
    if (magnitude == 0) {
        return d;
    }
    d.digits = std::to_string(magnitude);
    d.exponent = static_cast<int>(d.digits.size()) - 4;
    StripTrailingZeros(d);
    return d;
}

// Keeps `count` leading digits, rounding half away from zero.
void RoundToDigits(Decimal& d, int count) {
    if (d.IsZero() || count >= static_cast<int>(d.digits.size())) {
        return;
    }
    // A negative count means the value is below a tenth of the last place kept, so it can only
    // round to zero.
    if (count < 0) {
        d = Decimal{};
        return;
    }
    // With count 0 the first digit alone decides: 0.6 to no decimals keeps no digit, rounds up,
    // and the carry below turns it into 1.
    const bool up = d.digits[static_cast<size_t>(count)] >= '5';
    d.digits.resize(static_cast<size_t>(count));
    if (up) {
        int i = count - 1;
        // The carry runs left through nines. 9.99 to one decimal keeps "99", which becomes "00";
        // the inserted 1 and the raised exponent give 10.
        while (i >= 0 && d.digits[static_cast<size_t>(i)] == '9') {
            d.digits[static_cast<size_t>(i)] = '0';
            --i;
        }
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            d.exponent += 1;
        } else {
            ++d.digits[static_cast<size_t>(i)];
        }
    }
    // Rounding can leave zeros at the end or no digits at all, so the form is normalised again
    // before anyone tests IsZero.
    StripTrailingZeros(d);
}

// Rounds to `decimals` digits after the decimal point.
void RoundToDecimals(Decimal& d, int decimals) { RoundToDigits(d, d.exponent + decimals); }

// Widens byte by byte, which is right only for plain ASCII such as digits and signs.
std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Shortest plain text of a value, shared by floats and currency. Zero returns before the sign is
// looked at, so negative zero reads "0".
std::u16string GeneralText(bool negative, Decimal d, char16_t decimalSeparator) {
    if (d.IsZero()) {
        return u"0";
    }
    std::u16string out = negative ? u"-" : u"";
    const int length = static_cast<int>(d.digits.size());
    // The lower bound keeps 0.0001 (exponent -3) in fixed notation, while 0.00001 (exponent -4)
    // becomes 1E-5.
    if (d.exponent > kGeneralPrecision || d.exponent < -3) {
        out += static_cast<char16_t>(d.digits[0]);
        if (length > 1) {
            out += decimalSeparator;
            out += Ascii(std::string_view(d.digits).substr(1));
        }
        out += u'E';
        // One digit stands before the separator here but none in Decimal, hence the minus one. A
        // positive exponent gets no plus sign and no padding.
        out += Ascii(std::to_string(d.exponent - 1));
        return out;
    }
    if (d.exponent <= 0) {
        out += u'0';
        out += decimalSeparator;
        // Zeros between the separator and the first digit: 0.05 has exponent -1 and needs one.
        out += std::u16string(static_cast<size_t>(-d.exponent), u'0');
        out += Ascii(d.digits);
        return out;
    }
    if (length <= d.exponent) {
        out += Ascii(d.digits);
        // Refills the zeros Decimal dropped: 1200 is "12" with exponent 4 and gets two back.
        out += std::u16string(static_cast<size_t>(d.exponent - length), u'0');
        return out;
    }
    out += Ascii(std::string_view(d.digits).substr(0, static_cast<size_t>(d.exponent)));
    out += decimalSeparator;
    out += Ascii(std::string_view(d.digits).substr(static_cast<size_t>(d.exponent)));
    return out;
}

// Quotes the text as the caller gave it, blanks included. It never returns, which the StrTo
// functions rely on to leave their result variable unset on failure.
[[noreturn]] void RaiseInvalid(std::u16string_view text, const char* what) {
    throw EConvertError(u"'" + std::u16string(text) + u"' is not a valid " + text::U16(what));
}

// Only the space counts; a tab makes a number text invalid.
bool IsBlank(char16_t ch) { return ch == u' '; }

// The result is a view into the caller's text and lives no longer than that.
std::u16string_view TrimBlanks(std::u16string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A number text parsed into sign, digits and a power-of-ten exponent (value = digits x 10^exp).
struct ParsedNumber {
    bool negative = false;
    std::string digits;  // significant digits, leading zeros removed
    // Unlike in Decimal, the digits form a whole number here and trailing zeros stay: "12.50"
    // gives "1250" and -2. Empty digits after a successful parse mean zero.
    int64_t exponent = 0;
};

// Needs a freshly made `out`, since digits and exponent are added to what is there, and may leave
// it half filled on failure. Thousands separators are not accepted.
bool ParseNumber(std::u16string_view text, char16_t decimalSeparator, ParsedNumber& out) {
    text = TrimBlanks(text);
    size_t i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        out.negative = text[i] == u'-';
        ++i;
    }
    bool anyDigit = false;
    bool seenSeparator = false;
    int64_t fractionDigits = 0;
    for (; i < text.size(); ++i) {
        const char16_t ch = text[i];
        if (ch >= u'0' && ch <= u'9') {
            anyDigit = true;
            if (out.digits.empty() && ch == u'0') {
                // A zero before the first significant digit is not stored, but behind the
                // separator it still shifts the scale: "0.05" gives digits "5" and two fraction
                // digits, so exponent -2.
                fractionDigits += seenSeparator ? 1 : 0;  // a leading zero
            } else if (out.digits.size() < kMaxDigits) {
                out.digits.push_back(static_cast<char>(ch));
                fractionDigits += seenSeparator ? 1 : 0;
            } else if (!seenSeparator) {
                // Fraction digits past the limit need no such step, because dropping them does not
                // move the point.
                ++out.exponent;  // an integer digit beyond what we keep: scale instead
            }
        } else if (ch == decimalSeparator && !seenSeparator) {
            seenSeparator = true;
        } else {
            // A second separator also ends the loop and is then refused below, as it is no
            // exponent letter.
            break;
        }
    }
    // Refuses an empty text, a lone sign or separator, and "E5"; "5." and ".5" both pass.
    if (!anyDigit) {
        return false;
    }
    out.exponent -= fractionDigits;
    if (i < text.size()) {
        if (text[i] != u'E' && text[i] != u'e') {
            return false;
        }
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
            negativeExponent = text[i] == u'-';
            ++i;
        }
        // An exponent letter must be followed by at least one digit, so "1E" and "1E+" fail.
        if (i >= text.size()) {
            return false;
        }
        int64_t exponent = 0;
        for (; i < text.size(); ++i) {
            if (text[i] < u'0' || text[i] > u'9') {
                return false;
            }
            // Stops the exponent from growing past six digits, so it cannot overflow, while the
            // rest of the text is still checked for non-digits. Such values are far out of range
            // anyway.
            if (exponent < 100000) {
                exponent = exponent * 10 + (text[i] - u'0');
            }
        }
        out.exponent += negativeExponent ? -exponent : exponent;
    }
    return true;
}

// One section of a FormatFloat mask, analysed.
struct Section {
    // A view into the caller's mask, which must outlive the section.
    std::u16string_view text;
    int integerPlaceholders = 0;
    int decimalZeros = 0;         // "0" after the decimal point
    int decimalPlaceholders = 0;  // "0" and "#" after the decimal point
    bool thousands = false;
    bool scientific = false;
    bool anyPlaceholder = false;
};

// Counts what FormatDecimal needs for rounding before Emit writes anything. Quotes, the exponent
// and the point have to be recognised the same way in both, or the digits would not match the
// placeholders.
Section Analyse(std::u16string_view text) {
    Section s;
    s.text = text;
    bool afterPoint = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i];
        if (ch == u'\'' || ch == u'"') {
            const size_t close = text.find(ch, i + 1);
            // An unclosed quote makes the rest of the section literal.
            i = close == std::u16string_view::npos ? text.size() : close;
            continue;
        }
        // An E without a sign after it is an ordinary character, and zeros following it count as
        // placeholders.
        if ((ch == u'E' || ch == u'e') && i + 1 < text.size() &&
            (text[i + 1] == u'+' || text[i + 1] == u'-')) {
            s.scientific = true;
            i += 1;
            // The exponent's zeros set its minimum width and must not be counted as digit
            // placeholders.
            while (i + 1 < text.size() && text[i + 1] == u'0') {
                ++i;
            }
            continue;
        }
        if (s.scientific) {
            continue;  // after the exponent only literals count
        }
        if (ch == u'0' || ch == u'#') {
            s.anyPlaceholder = true;
            if (afterPoint) {
                ++s.decimalPlaceholders;
                if (ch == u'0') {
                    // Takes the position of the last "0", not the number of zeros: "0.#0" gives 2.
                    s.decimalZeros = s.decimalPlaceholders;
                }
            } else {
                ++s.integerPlaceholders;
            }
        } else if (ch == u'.' && !afterPoint) {
            afterPoint = true;
        } else if (ch == u',') {
            // A comma in either part of the number turns grouping on for the whole integer part;
            // its place does not matter.
            s.thousands = true;
        }
    }
    return s;
}

// Returns one to three views into the mask. Semicolons within quotes do not split, and once two
// sections are cut off, further semicolons stay in the third as text.
std::vector<std::u16string_view> SplitSections(std::u16string_view format) {
    std::vector<std::u16string_view> sections;
    size_t start = 0;
    char16_t quote = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        const char16_t ch = format[i];
        if (quote != 0) {
            if (ch == quote) {
                quote = 0;
            }
        } else if (ch == u'\'' || ch == u'"') {
            quote = ch;
        } else if (ch == u';' && sections.size() < 2) {
            sections.push_back(format.substr(start, i - start));
            start = i + 1;
        }
    }
    sections.push_back(format.substr(start));
    return sections;
}

// Writes `d` (already rounded for the section) through the section's mask.
std::u16string Emit(const Section& s, const Decimal& d, bool minus,
                    const TFormatSettings& settings) {
    // The value is first split into the digits left and right of the point; the mask is then
    // walked once and draws from both.
    std::string integerDigits;
    std::string fractionDigits;
    int exponentValue = 0;
    if (s.scientific) {
        const int integerCount = std::max(s.integerPlaceholders, 1);
        // 123.45 under "0.00E+00" arrives rounded to "123" with exponent 3; one integer digit is
        // taken, leaving "23" as the fraction and 2 as the exponent, so it prints 1.23E+02.
        std::string all = d.digits;
        if (all.size() < static_cast<size_t>(integerCount)) {
            all.append(static_cast<size_t>(integerCount) - all.size(), '0');
        }
        integerDigits = all.substr(0, static_cast<size_t>(integerCount));
        fractionDigits = all.substr(static_cast<size_t>(integerCount));
        while (!fractionDigits.empty() && fractionDigits.back() == '0') {
            fractionDigits.pop_back();
        }
        exponentValue = d.IsZero() ? 0 : d.exponent - integerCount;
        // Leading zeros of the integer part are no digits ("#.##E+00" of 0).
        if (d.IsZero()) {
            integerDigits.clear();
        }
    } else if (!d.IsZero()) {
        if (d.exponent > 0) {
            // Digits "1234" with exponent 2 split into "12" and "34"; "12" with exponent 4 is
            // filled up to "1200".
            integerDigits = d.digits.substr(0, std::min(d.digits.size(), static_cast<size_t>(d.exponent)));
            integerDigits.append(static_cast<size_t>(d.exponent) - integerDigits.size(), '0');
            if (d.digits.size() > static_cast<size_t>(d.exponent)) {
                fractionDigits = d.digits.substr(static_cast<size_t>(d.exponent));
            }
        } else {
            // Below one the integer part has no digits, so "#" writes nothing there and "0" writes
            // a zero. 0.05 has the fraction "05".
            fractionDigits = std::string(static_cast<size_t>(-d.exponent), '0') + d.digits;
        }
    }

    std::u16string out;
    if (minus) {
        out += u'-';
    }
    const int placeholders = s.integerPlaceholders;
    const int integerLength = static_cast<int>(integerDigits.size());
    bool integerDone = false;
    int integerIndex = 0;   // integer placeholders met so far
    int fractionIndex = 0;  // decimal placeholders met so far
    bool afterPoint = false;

    // The position is the digit's power of ten, so a separator follows at 3, 6 and so on: in
    // 1234567 the 1 is at position 6 and the 4 at position 3.
    auto emitIntegerDigit = [&](char digit, int position) {
        out += static_cast<char16_t>(digit);
        if (s.thousands && position > 0 && position % 3 == 0) {
            out += settings.ThousandSeparator;
        }
    };
    // `keep` is the number of digits left for the placeholders. 1234 under "0" writes 1, 2 and 3
    // here and leaves the 4 to the mask, so integer digits are not cut off by a short mask.
    auto emitExcess = [&](int keep) {
        // Digits beyond the placeholders (all of them when there are none) go first.
        for (int i = 0; i < integerLength - keep; ++i) {
            emitIntegerDigit(integerDigits[static_cast<size_t>(i)], integerLength - 1 - i);
        }
        integerDone = true;
    };

    const std::u16string_view text = s.text;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i];
        if (ch == u'\'' || ch == u'"') {
            const size_t close = text.find(ch, i + 1);
            const size_t end = close == std::u16string_view::npos ? text.size() : close;
            out.append(text.substr(i + 1, end - i - 1));
            i = end;
            continue;
        }
        if ((ch == u'E' || ch == u'e') && s.scientific && i + 1 < text.size() &&
            (text[i + 1] == u'+' || text[i + 1] == u'-')) {
            // Without an integer placeholder or point before the exponent, the digits must be
            // written now or they would follow the E.
            if (!integerDone) {
                emitExcess(0);
            }
            out += ch;
            // "E+" shows a plus for zero and positive exponents; "E-" shows a sign for negative
            // ones only.
            const bool alwaysSign = text[i + 1] == u'+';
            i += 1;
            int minDigits = 0;
            while (i + 1 < text.size() && text[i + 1] == u'0') {
                ++minDigits;
                ++i;
            }
            if (exponentValue < 0) {
                out += u'-';
            } else if (alwaysSign) {
                out += u'+';
            }
            std::string digits = std::to_string(std::abs(exponentValue));
            // The zeros give a minimum width: exponent 5 under "E+00" is written as 05, and longer
            // exponents are written in full.
            if (static_cast<int>(digits.size()) < minDigits) {
                digits.insert(0, static_cast<size_t>(minDigits) - digits.size(), '0');
            }
            out += Ascii(digits);
            continue;
        }
        if ((ch == u'0' || ch == u'#') && !afterPoint) {
            // The first placeholder is where digits in excess of the mask go, so literals between
            // placeholders keep their distance from the right end.
            if (integerIndex == 0) {
                emitExcess(std::min(placeholders, integerLength));
            }
            // Counted from the right: 7 under "000" meets positions 2 and 1 without a digit and
            // writes zeros, then writes the 7 at position 0.
            const int position = placeholders - 1 - integerIndex;
            ++integerIndex;
            if (position < integerLength) {
                emitIntegerDigit(integerDigits[static_cast<size_t>(integerLength - 1 - position)],
                                 position);
            } else if (ch == u'0') {
                // Padding zeros take the same path as real digits so that they are grouped too: 7
                // under "0,000" gives 0,007 where the separator is a comma.
                emitIntegerDigit('0', position);
            }
            continue;
        }
        if ((ch == u'0' || ch == u'#') && afterPoint) {
            // The fraction is no longer than the placeholders, because FormatDecimal rounded it to
            // their number.
            if (fractionIndex < static_cast<int>(fractionDigits.size())) {
                out += static_cast<char16_t>(fractionDigits[static_cast<size_t>(fractionIndex)]);
            } else if (ch == u'0') {
                out += u'0';
            }
            ++fractionIndex;
            continue;
        }
        if (ch == u'.' && !afterPoint) {
            // Under ".00" there is no integer placeholder, so 12.5 writes its 12 here before the
            // separator.
            if (!integerDone) {
                emitExcess(0);
            }
            afterPoint = true;
            // With only "#" after the point and no fraction the separator is dropped: 3 under
            // "0.##" gives 3.
            if (s.decimalZeros > 0 || !fractionDigits.empty()) {
                out += settings.DecimalSeparator;
            }
            continue;
        }
        if (ch == u',') {
            continue;  // the thousands marker itself is not written
        }
        out += ch;
    }
    return out;
}

// Picks the section by sign, rounds for it, and only then tests for zero. -0.001 under
// "0.00;(0.00);'nil'" starts in the second section, rounds to zero and prints nil; without a third
// section it returns to the first.
std::u16string FormatDecimal(std::u16string_view format, bool negative, const Decimal& value,
                             const TFormatSettings& settings) {
    const std::vector<std::u16string_view> sections = SplitSections(format);
    size_t index = 0;
    bool minus = negative;
    // A negative section shows the sign in its own way, so no minus is added. If it is missing or
    // empty, the first section is used with a minus.
    if (negative && sections.size() >= 2 && !sections[1].empty()) {
        index = 1;
        minus = false;
    }
    if (sections[index].empty()) {
        index = 0;
    }
    Section section = Analyse(sections[index]);
    Decimal d = value;
    if (section.scientific) {
        // A scientific mask fixes the significant digits, not the decimals, so the integer
        // placeholders count as well.
        RoundToDigits(d, std::max(section.integerPlaceholders, 1) + section.decimalPlaceholders);
    } else {
        RoundToDecimals(d, section.decimalPlaceholders);
    }
    // A value rounded to zero loses its minus, so "-0.00" does not appear. The zero needs no
    // second rounding when the section changes.
    if (d.IsZero()) {
        minus = false;
        if (sections.size() >= 3 && !sections[2].empty()) {
            section = Analyse(sections[2]);
        } else if (index == 1) {
            section = Analyse(sections[0]);
        }
    }
    return Emit(section, d, minus, settings);
}

}  // namespace

std::u16string FloatToStr(double value, const TFormatSettings& settings) {
    if (std::isnan(value)) {
        return u"NAN";
    }
    if (std::isinf(value)) {
        return value > 0 ? u"INF" : u"-INF";
    }
    return GeneralText(std::signbit(value), DecimalOfDouble(value), settings.DecimalSeparator);
}

std::u16string FloatToStr(double value) {
    return FloatToStr(value, *CurrentFormatSettingsSnapshot());
}

// Writes `value` only on success.
bool TryStrToFloat(std::u16string_view text, double& value, const TFormatSettings& settings) {
    ParsedNumber parsed;
    if (!ParseNumber(text, settings.DecimalSeparator, parsed)) {
        return false;
    }
    // Handled apart so that "-0" keeps its sign as negative zero.
    if (parsed.digits.empty()) {
        value = parsed.negative ? -0.0 : 0.0;
        return true;
    }
    // from_chars takes a point, not the settings' separator, and no leading plus, so the number is
    // rebuilt from whole digits: "12,5" with a comma separator becomes "125e-1".
    const std::string ascii = parsed.digits + "e" + std::to_string(parsed.exponent);
    double result = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), result);
    // The error is the same for both directions; exponent plus digit count tells them apart. 1E400
    // gives 401 and fails, 1E-400 gives -399 and reads as zero.
    if (error == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is no valid double.
        if (parsed.exponent + static_cast<int64_t>(parsed.digits.size()) > 0) {
            return false;
        }
        result = 0;
    } else if (error != std::errc() || end != ascii.data() + ascii.size() || std::isinf(result)) {
        return false;
    }
    value = parsed.negative ? -result : result;
    return true;
}

bool TryStrToFloat(std::u16string_view text, double& value) {
    return TryStrToFloat(text, value, *CurrentFormatSettingsSnapshot());
}

double StrToFloat(std::u16string_view text, const TFormatSettings& settings) {
    double value;
    if (!TryStrToFloat(text, value, settings)) {
        RaiseInvalid(text, "floating point value");
    }
    return value;
}

double StrToFloat(std::u16string_view text) {
    return StrToFloat(text, *CurrentFormatSettingsSnapshot());
}

// Never reaches the E notation: one to 19 digits give exponents from -3 to 15, just within
// GeneralText's fixed range.
std::u16string CurrToStr(int64_t value, const TFormatSettings& settings) {
    return GeneralText(value < 0, DecimalOfCurrency(value), settings.DecimalSeparator);
}

std::u16string CurrToStr(int64_t value) { return CurrToStr(value, *CurrentFormatSettingsSnapshot()); }

bool TryStrToCurr(std::u16string_view text, int64_t& value, const TFormatSettings& settings) {
    ParsedNumber parsed;
    if (!ParseNumber(text, settings.DecimalSeparator, parsed)) {
        return false;
    }
    // Scale to ten-thousandths: digits x 10^(exponent + 4).
    const int64_t shift = parsed.exponent + 4;
    // For "12.34567" the exponent is -5 and the shift -1: "123456" is kept, the dropped 7 rounds
    // up, and the result is 123457, that is 12.3457.
    std::string digits = parsed.digits;
    if (digits.empty()) {
        value = 0;
        return true;
    }
    if (shift > 0) {
        // Tested before the zeros are appended, so a huge exponent cannot build a huge string. An
        // int64_t has at most 19 digits.
        if (static_cast<int64_t>(digits.size()) + shift > 19) {
            return false;
        }
        digits.append(static_cast<size_t>(shift), '0');
    }
    char firstDropped = '0';
    bool restNonZero = false;
    if (shift < 0) {
        const int64_t keep = static_cast<int64_t>(digits.size()) + shift;
        // More places are dropped than there are digits, so the value is below a tenth of a unit
        // and becomes zero. With keep equal to 0 the first digit still decides the rounding.
        if (keep < 0) {
            digits.clear();
        } else {
            firstDropped = digits[static_cast<size_t>(keep)];
            for (size_t i = static_cast<size_t>(keep) + 1; i < digits.size(); ++i) {
                restNonZero = restNonZero || digits[i] != '0';
            }
            digits.resize(static_cast<size_t>(keep));
        }
    }
    if (digits.size() > 19) {
        return false;
    }
    // Nineteen digits can exceed int64_t; the wider type holds them, and the rounding step, until
    // the limit is checked.
    unsigned __int128 magnitude = 0;
    for (char digit : digits) {
        magnitude = magnitude * 10 + static_cast<unsigned>(digit - '0');
    }
    // Halves go to the even neighbour.
    if (firstDropped > '5' || (firstDropped == '5' && (restNonZero || (magnitude & 1) != 0))) {
        ++magnitude;
    }
    // The negative range reaches one unit further, so -922337203685477.5808 is accepted.
    const unsigned __int128 limit =
        parsed.negative ? static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + 1
                        : static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
    if (magnitude > limit) {
        return false;
    }
    value = parsed.negative ? static_cast<int64_t>(-static_cast<__int128>(magnitude))
                            : static_cast<int64_t>(magnitude);
    return true;
}

bool TryStrToCurr(std::u16string_view text, int64_t& value) {
    return TryStrToCurr(text, value, *CurrentFormatSettingsSnapshot());
}

int64_t StrToCurr(std::u16string_view text, const TFormatSettings& settings) {
    int64_t value;
    if (!TryStrToCurr(text, value, settings)) {
        RaiseInvalid(text, "floating point value");
    }
    return value;
}

int64_t StrToCurr(std::u16string_view text) {
    return StrToCurr(text, *CurrentFormatSettingsSnapshot());
}

std::u16string FormatFloat(std::u16string_view format, double value,
                           const TFormatSettings& settings) {
    // Infinities and NaN have no digits for a mask, so they get FloatToStr's fixed words.
    if (format.empty() || !std::isfinite(value)) {
        return FloatToStr(value, settings);
    }
    const Decimal d = DecimalOfDouble(value);
    if (d.exponent > 18) {
        // Too large for fixed digits: only a scientific mask can show it.
        bool scientific = false;
        // One scientific section anywhere in the mask is enough, even if the sign later selects
        // another.
        for (std::u16string_view section : SplitSections(format)) {
            scientific = scientific || Analyse(section).scientific;
        }
        if (!scientific) {
            return FloatToStr(value, settings);
        }
    }
    // The comparison is false for negative zero, which therefore formats as zero without a sign.
    return FormatDecimal(format, value < 0, d, settings);
}

std::u16string FormatFloat(std::u16string_view format, double value) {
    return FormatFloat(format, value, *CurrentFormatSettingsSnapshot());
}

std::u16string FormatCurr(std::u16string_view format, int64_t value,
                          const TFormatSettings& settings) {
    if (format.empty()) {
        return CurrToStr(value, settings);
    }
    // Needs no size check like FormatFloat's, as a currency exponent is at most 15.
    return FormatDecimal(format, value < 0, DecimalOfCurrency(value), settings);
}

std::u16string FormatCurr(std::u16string_view format, int64_t value) {
    return FormatCurr(format, value, *CurrentFormatSettingsSnapshot());
}

std::u16string IntToStr(int64_t value) { return Ascii(std::to_string(value)); }

// Leading blanks are skipped, but a trailing one fails like any other non-digit. The sign comes
// before the hexadecimal prefix: "-$10" is -16.
bool TryStrToInt64(std::u16string_view text, int64_t& value) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Refuses a text that ends after the sign or prefix, such as "-", "$" or "0x".
    if (i >= text.size()) {
        return false;
    }
    unsigned __int128 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t ch = text[i];
        int digit;
        if (ch >= u'0' && ch <= u'9') {
            digit = ch - u'0';
        } else if (base == 16 && ch >= u'a' && ch <= u'f') {
            digit = ch - u'a' + 10;
        } else if (base == 16 && ch >= u'A' && ch <= u'F') {
            digit = ch - u'A' + 10;
        } else {
            return false;
        }
        magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        // Checking after each digit keeps the magnitude at 2^64 or less before the next
        // multiplication, so 128 bits suffice for a text of any length.
        if (magnitude > (static_cast<unsigned __int128>(1) << 64)) {
            return false;
        }
    }
    // Hexadecimal texts may give the full 64-bit pattern ($FFFFFFFFFFFFFFFF = -1).
    const unsigned __int128 limit =
        base == 16 ? (static_cast<unsigned __int128>(1) << 64) - 1
                   : static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) +
                         (negative ? 1 : 0);
    if (magnitude > limit) {
        return false;
    }
    const int64_t result = static_cast<int64_t>(static_cast<uint64_t>(magnitude));
    // Negating in unsigned arithmetic lets -9223372036854775808 through, whose magnitude has no
    // positive int64_t.
    value = negative ? static_cast<int64_t>(0ULL - static_cast<uint64_t>(result)) : result;
    return true;
}

int64_t StrToInt64(std::u16string_view text) {
    int64_t value;
    if (!TryStrToInt64(text, value)) {
        RaiseInvalid(text, "integer value");
    }
    return value;
}

bool TryStrToInt(std::u16string_view text, int32_t& value) {
    int64_t wide;
    if (!TryStrToInt64(text, wide)) {
        return false;
    }
    // TryStrToInt64 has already accepted the text, so one of these characters can only belong to
    // the prefix.
    const bool hex = text.find(u'$') != std::u16string_view::npos ||
                     text.find(u'x') != std::u16string_view::npos ||
                     text.find(u'X') != std::u16string_view::npos;
    // Hexadecimal may give the full 32-bit pattern: $FFFFFFFF is -1, while decimal 4294967295
    // fails the range test below.
    if (hex && wide >= 0 && wide <= 0xFFFFFFFFLL) {
        value = static_cast<int32_t>(static_cast<uint32_t>(wide));
        return true;
    }
    if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    value = static_cast<int32_t>(wide);
    return true;
}

int32_t StrToInt(std::u16string_view text) {
    int32_t value;
    if (!TryStrToInt(text, value)) {
        RaiseInvalid(text, "integer value");
    }
    return value;
}

}  // namespace platform
