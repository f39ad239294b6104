/*
 * Compares and case-maps 8-bit texts, either through the platform's collators or by byte value.
 * Locale 0, or a locale for which no collator is found, is compared by bytes, with case folded
 * through a 256-entry table when asked. The comparisons with the user's locale look up a collator
 * of their own, without the option that ignores accents, and fall back to the same byte
 * comparison. Case mapping uses the table for locale 0 and calls the platform for other locales.
 */
#include "engines/tarn/core/support_locale.h"

#include <algorithm>
#include <array>

#include "platform/locale/case_mapping.h"
#include "platform/locale/collator.h"
#include "platform/locale/locale_table.h"

namespace tarn {

namespace {

using platform::locale::TCollator;
using platform::locale::TCollatorOptions;

// A zero-terminated string ends at its first zero byte.
std::string_view UpToZero(std::string_view s) {
    size_t z = s.find('\0');
    return z == std::string_view::npos ? s : s.substr(0, z);
}

struct TAnsiCaseTables {
    std::array<char, 256> Upper;
    std::array<char, 256> Lower;
};

// The default ANSI case mapping (locale 0), one table look-up per character.
const TAnsiCaseTables& AnsiCase() {
    // Built on the first call and only read afterwards; C++ makes the initialization of a local
    // static thread-safe, so no lock is needed.
    static const TAnsiCaseTables tables = [] {
        TAnsiCaseTables t{};
        std::string all(256, '\0');
        for (int b = 0; b < 256; ++b)
            all[b] = static_cast<char>(b);
        std::string upper = platform::locale::LocaleUpperCaseAnsi(0, all);
        std::string lower = platform::locale::LocaleLowerCaseAnsi(0, all);
        // The tables are indexed by character code, so this needs the mapping to return exactly
        // one byte for each of the 256 input bytes, in the same order.
        std::copy(upper.begin(), upper.end(), t.Upper.begin());
        std::copy(lower.begin(), lower.end(), t.Lower.begin());
        return t;
    }();
    return tables;
}

// The locale's string sort ignoring non-spacing marks (and case when asked); nullptr for a
// locale the table lacks, which then compares as locale 0.
const TCollator* MarkInsensitiveCollator(uint32_t locale, bool ignoreCase) {
    TCollatorOptions options;
    options.AccentInsensitive = true;
    options.CaseInsensitive = ignoreCase;
    return TCollator::Find(locale, options);
}

// A position past the end of a text reads as 0, so "ab" against "abc" compares 0 with 'c' at index
// 2 and gives -1. With a length of 2 the loop ends before that and gives 0.
int ByteCompare(std::string_view a, std::string_view b, bool ignoreCase, size_t length) {
    // Bytes including the terminator: a text that is a prefix of the other sorts first.
    size_t n = length != 0 ? length : std::max(a.size(), b.size()) + 1;
    const TAnsiCaseTables& t = AnsiCase();
    for (size_t i = 0; i < n; ++i) {
        uint8_t x = i < a.size() ? static_cast<uint8_t>(a[i]) : 0;
        uint8_t y = i < b.size() ? static_cast<uint8_t>(b[i]) : 0;
        if (ignoreCase) {
            x = static_cast<uint8_t>(t.Upper[x]);
            y = static_cast<uint8_t>(t.Upper[y]);
        }
        if (x != y)
            return x < y ? -1 : 1;
        // Both texts have reached a zero byte together, so nothing after it counts, and a length
        // beyond both ends stops here.
        if (x == 0)
            break;
    }
    return 0;
}

}  // namespace

uint32_t UserLocaleID() {
    return platform::locale::UserDefaultLocaleId();
}

int CompareBytes(const uint8_t* a, const uint8_t* b, size_t n, bool descending) {
    // This result is returned before the direction is applied, so an absent `a` gives 1 in
    // descending order too, even when n is 0.
    if (a == nullptr)
        return 1;
    int r = 0;
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            r = a[i] < b[i] ? -1 : 1;
            break;
        }
    }
    return descending ? -r : r;
}

int LocaleCompareChar(uint32_t locale, char a, char b) {
    if (locale != 0) {
        if (const TCollator* c = MarkInsensitiveCollator(locale, false)) {
            return c->CompareAnsi(std::string_view(&a, 1), std::string_view(&b, 1));
        }
    }
    // Plain char may be signed; without the casts a byte such as 0xE9 could be negative and sort
    // before 'A'.
    uint8_t ua = static_cast<uint8_t>(a), ub = static_cast<uint8_t>(b);
    return ua < ub ? -1 : (ua == ub ? 0 : 1);
}

int CompareChars(uint32_t locale, char a, char b) {
    return LocaleCompareChar(locale, a, b);
}

int LocaleCompareStr(uint32_t locale, std::string_view a, std::string_view b, bool ignoreCase,
                     size_t length) {
    // The cut comes before `length` is applied, so characters behind a zero byte cannot enter
    // either kind of comparison.
    a = UpToZero(a);
    b = UpToZero(b);
    if (locale != 0) {
        if (const TCollator* c = MarkInsensitiveCollator(locale, ignoreCase)) {
            if (length != 0) {
                // One byte is one character in code page 1252, so cutting bytes cannot split a
                // character; substr leaves a shorter text as it is.
                a = a.substr(0, length);
                b = b.substr(0, length);
            }
            return c->CompareAnsi(a, b);
        }
    }
    return ByteCompare(a, b, ignoreCase, length);
}

int CompareTextWithUserLocale(std::string_view a, std::string_view b) {
    TCollatorOptions options;
    options.CaseInsensitive = true;
    if (const TCollator* c = TCollator::Find(UserLocaleID(), options)) {
        return c->CompareAnsi(a, b);
    }
    return ByteCompare(a, b, true, 0);
}

void LocaleUpperCase(uint32_t locale, std::string& s) {
    if (locale == 0) {
        // The table maps one byte to one byte, so the text keeps its length and can be changed in
        // place.
        for (char& c : s)
            c = AnsiUpperChar(c);
    } else {
        s = platform::locale::LocaleUpperCaseAnsi(locale, s);
    }
}

void LocaleLowerCase(uint32_t locale, std::string& s) {
    if (locale == 0) {
        for (char& c : s)
            c = AnsiLowerChar(c);
    } else {
        s = platform::locale::LocaleLowerCaseAnsi(locale, s);
    }
}

char AnsiUpperChar(char c) {
    return AnsiCase().Upper[static_cast<uint8_t>(c)];
}

char AnsiLowerChar(char c) {
    return AnsiCase().Lower[static_cast<uint8_t>(c)];
}

std::string LocaleUpper(uint32_t locale, std::string_view s) {
    std::string r(s);
    LocaleUpperCase(locale, r);
    return r;
}

std::string LocaleLower(uint32_t locale, std::string_view s) {
    std::string r(s);
    LocaleLowerCase(locale, r);
    return r;
}

int CompareStrWithUserLocale(std::string_view a, std::string_view b) {
    if (const TCollator* c = TCollator::Find(UserLocaleID())) {
        return c->CompareAnsi(a, b);
    }
    // The fallback keeps case significant as well: 'A' (65) sorts before 'a' (97).
    return ByteCompare(a, b, false, 0);
}

bool IsLocaleInstalled(uint32_t lcid) {
    return platform::locale::IsValidLocale(lcid);
}

}  // namespace tarn
