#include "engines/tarn/core/support_locale.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "engines/tarn/core/tarn_engine_error.h"
#include "platform/text/code_page.h"

namespace tarn {

namespace {

using platform::text::CodePageHasCharacter;
using platform::text::CodePageToUtf16;
using platform::text::ConversionMode;
using platform::text::Utf16ToCodePage;

// The 1252 character of a byte and back (every byte round-trips in 1252).
char16_t ToUnicode(uint8_t b) {
    char c = static_cast<char>(b);
    return CodePageToUtf16(std::string_view(&c, 1), kTarnCodePage, ConversionMode::Replacing)[0];
}

struct TCaseTables {
    uint8_t Upper[256];
    uint8_t Lower[256];
};

const TCaseTables& CaseTables() {
    static const TCaseTables tables = [] {
        TCaseTables t{};
        for (int b = 0; b < 256; ++b) {
            char16_t ch = ToUnicode(static_cast<uint8_t>(b));
            t.Upper[b] = t.Lower[b] = static_cast<uint8_t>(b);
            for (int k = 0; k < 2; ++k) {
                UChar32 mapped = k == 0 ? u_toupper(ch) : u_tolower(ch);
                if (mapped > 0xFFFF || !CodePageHasCharacter(kTarnCodePage, char16_t(mapped))) {
                    continue;
                }
                std::string back = Utf16ToCodePage(std::u16string(1, char16_t(mapped)),
                                                   kTarnCodePage, ConversionMode::Replacing);
                (k == 0 ? t.Upper : t.Lower)[b] = static_cast<uint8_t>(back[0]);
            }
        }
        return t;
    }();
    return tables;
}

enum class TCollationKind : uint8_t { IgnoreMarks, IgnoreMarksAndCase, IgnoreCase };

// A zero-terminated string ends at its first zero byte.
std::string_view UpToZero(std::string_view s) {
    size_t z = s.find('\0');
    return z == std::string_view::npos ? s : s.substr(0, z);
}

// Collators by (locale, kind), opened on first use and kept. ICU's strcoll on one collator is
// safe from several threads, but the cache itself is guarded.
class TCollatorCache {
public:
    int Compare(uint32_t locale, std::u16string_view a, std::u16string_view b, TCollationKind kind) {
        UCollator* coll;
        {
            std::lock_guard<std::mutex> lock(FLock);
            coll = Get(locale, kind);
        }
        if (coll == nullptr) {
            return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
        }
        UCollationResult r = ucol_strcoll(coll, a.data(), static_cast<int32_t>(a.size()),
                                          b.data(), static_cast<int32_t>(b.size()));
        return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
    }

    ~TCollatorCache() {
        for (auto& [key, coll] : FCollators) {
            if (coll != nullptr) ucol_close(coll);
        }
    }

private:
    UCollator* Get(uint32_t locale, TCollationKind kind) {
        uint64_t key = (uint64_t{locale} << 2) | static_cast<uint64_t>(kind);
        auto it = FCollators.find(key);
        if (it != FCollators.end()) return it->second;
        char name[ULOC_FULLNAME_CAPACITY] = {};
        UErrorCode status = U_ZERO_ERROR;
        uloc_getLocaleForLCID(locale, name, sizeof name, &status);
        UCollator* coll = nullptr;
        if (U_SUCCESS(status)) {
            status = U_ZERO_ERROR;
            coll = ucol_open(name, &status);
            if (U_FAILURE(status)) {
                coll = nullptr;
            } else {
                // Ignoring non-spacing marks: primary strength, with the case level unless case is
                // ignored too. Ignoring case alone: secondary strength.
                UErrorCode s2 = U_ZERO_ERROR;
                switch (kind) {
                    case TCollationKind::IgnoreMarks:
                        ucol_setStrength(coll, UCOL_PRIMARY);
                        ucol_setAttribute(coll, UCOL_CASE_LEVEL, UCOL_ON, &s2);
                        break;
                    case TCollationKind::IgnoreMarksAndCase:
                        ucol_setStrength(coll, UCOL_PRIMARY);
                        break;
                    case TCollationKind::IgnoreCase:
                        ucol_setStrength(coll, UCOL_SECONDARY);
                        break;
                }
            }
        }
        FCollators[key] = coll;
        return coll;
    }

    std::mutex FLock;
    std::map<uint64_t, UCollator*> FCollators;
};

TCollatorCache& Collators() {
    static TCollatorCache cache;
    return cache;
}

std::u16string ToU16(std::string_view s) {
    return CodePageToUtf16(s, kTarnCodePage, ConversionMode::Replacing);
}

}  // namespace

uint32_t UserLocaleID() {
    return 1033;
}

int CompareBytes(const uint8_t* a, const uint8_t* b, size_t n, bool descending) {
    if (a == nullptr) return 1;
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
    if (locale == 0) {
        uint8_t ua = static_cast<uint8_t>(a), ub = static_cast<uint8_t>(b);
        return ua < ub ? -1 : (ua == ub ? 0 : 1);
    }
    return Collators().Compare(locale, ToU16(std::string_view(&a, 1)),
                               ToU16(std::string_view(&b, 1)),
                               TCollationKind::IgnoreMarks);
}

int CompareChars(uint32_t locale, char a, char b) {
    return LocaleCompareChar(locale, a, b);
}

int LocaleCompareStr(uint32_t locale, std::string_view a, std::string_view b, bool ignoreCase,
                     size_t length) {
    a = UpToZero(a);
    b = UpToZero(b);
    if (locale != 0) {
        if (length != 0) {
            a = a.substr(0, length);
            b = b.substr(0, length);
        }
        return Collators().Compare(
            locale, ToU16(a), ToU16(b),
            ignoreCase ? TCollationKind::IgnoreMarksAndCase : TCollationKind::IgnoreMarks);
    }
    // Byte order including the terminator: a text that is a prefix of the other sorts first.
    std::string ca(a), cb(b);
    if (ignoreCase) {
        LocaleUpperCase(0, ca);
        LocaleUpperCase(0, cb);
    }
    size_t n = length != 0 ? length : std::max(ca.size(), cb.size()) + 1;
    for (size_t i = 0; i < n; ++i) {
        uint8_t x = i < ca.size() ? static_cast<uint8_t>(ca[i]) : 0;
        uint8_t y = i < cb.size() ? static_cast<uint8_t>(cb[i]) : 0;
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) break;
    }
    return 0;
}

void LocaleUpperCase(uint32_t /*locale*/, std::string& s) {
    // The 1252 repertoire has no locale-specific case pairs (the Turkish dotless i is not in it),
    // so every locale maps like the default.
    const TCaseTables& t = CaseTables();
    for (char& c : s) c = static_cast<char>(t.Upper[static_cast<uint8_t>(c)]);
}

void LocaleLowerCase(uint32_t /*locale*/, std::string& s) {
    const TCaseTables& t = CaseTables();
    for (char& c : s) c = static_cast<char>(t.Lower[static_cast<uint8_t>(c)]);
}

char AnsiUpperChar(char c) {
    return static_cast<char>(CaseTables().Upper[static_cast<uint8_t>(c)]);
}

char AnsiLowerChar(char c) {
    return static_cast<char>(CaseTables().Lower[static_cast<uint8_t>(c)]);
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

int CompareTextWithUserLocale(std::string_view a, std::string_view b) {
    return Collators().Compare(UserLocaleID(), ToU16(a), ToU16(b), TCollationKind::IgnoreCase);
}

bool IsLocaleInstalled(uint32_t lcid) {
    char name[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = uloc_getLocaleForLCID(lcid, name, sizeof name, &status);
    return U_SUCCESS(status) && len > 0;
}

}  // namespace tarn
