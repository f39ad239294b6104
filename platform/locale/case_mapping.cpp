/*
 * Changes the case of text one character at a time without changing its length. The UTF-16
 * functions choose a mapping for the locale and hand it to MapEach, which rewrites a copy of the
 * string unit by unit. The 8-bit functions go through MapAnsi, which decodes to UTF-16, calls the
 * UTF-16 functions and writes back just the bytes whose character changed and can be encoded.
 */
#include "platform/locale/case_mapping.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "platform/locale/locale_table.h"
#include "platform/text/code_page.h"

namespace platform::locale {
namespace {

constexpr uint32_t kLanguageTurkish = 0x1F;
constexpr uint32_t kLanguageAzerbaijani = 0x2C;

bool UsesTurkicCasing(uint32_t localeId) {
    localeId = ResolveLocaleId(localeId);
    // Azerbaijani Latin is sublanguage 1 (1068); the Cyrillic script (2092) has plain rules.
    return PrimaryLanguageOf(localeId) == kLanguageTurkish || (localeId & 0xFFFF) == 1068;
}

template <typename MapFn>
std::u16string MapEach(std::u16string_view text, MapFn map) {
    std::u16string out(text);
    size_t i = 0;
    while (i < out.size()) {
        const char16_t unit = out[i];
        if (U16_IS_LEAD(unit) && i + 1 < out.size() && U16_IS_TRAIL(out[i + 1])) {
            const UChar32 mapped = map(U16_GET_SUPPLEMENTARY(unit, out[i + 1]));
            // A pair is replaced only by another pair; a result that fits one unit would shorten
            // the string, so the pair stays.
            if (U_IS_SUPPLEMENTARY(mapped)) {
                out[i] = U16_LEAD(mapped);
                out[i + 1] = U16_TRAIL(mapped);
            }
            i += 2;
            continue;
        }
        // An unpaired surrogate is no character and is left as it is.
        if (!U16_IS_SURROGATE(unit)) {
            const UChar32 mapped = map(unit);
            if (!U_IS_SUPPLEMENTARY(mapped)) {
                out[i] = static_cast<char16_t>(mapped);
            }
        }
        ++i;
    }
    return out;
}

std::string MapAnsi(uint32_t localeId, std::string_view text, bool upper) {
    int codePage = localeId == 0 ? 0 : LocaleAnsiCodePage(localeId);
    if (!text::IsSupportedCodePage(codePage)) {
        codePage = text::kCodePageWestern;
    }
    const std::u16string wide =
        text::CodePageToUtf16(text, codePage, text::ConversionMode::Replacing);
    const std::u16string mapped =
        upper ? LocaleUpperCase(localeId, wide) : LocaleLowerCase(localeId, wide);
    // Keep each byte whose mapped character the code page lacks (or that was undefined).
    std::string out(text);
    // The mapping keeps the length, so an index valid for mapped is valid for wide. In 1252, ÿ
    // (0xFF) in upper case is Ÿ, which is 0x9F there, while µ (0xB5) maps to U+039C, which 1252
    // lacks, so its byte stays.
    for (size_t i = 0; i < out.size() && i < mapped.size(); ++i) {
        if (mapped[i] != wide[i] && text::CodePageHasCharacter(codePage, mapped[i])) {
            out[i] = text::Utf16ToCodePage(std::u16string_view(&mapped[i], 1), codePage)[0];
        }
    }
    return out;
}

}  // namespace

std::u16string LocaleUpperCase(uint32_t localeId, std::u16string_view text) {
    (void)localeId;  // upper case follows the plain rules in every locale
    return MapEach(text, [](UChar32 ch) { return u_toupper(ch); });
}

std::u16string LocaleLowerCase(uint32_t localeId, std::u16string_view text) {
    if (localeId != 0 && UsesTurkicCasing(localeId)) {
        return MapEach(text, [](UChar32 ch) -> UChar32 {
            // Must come before u_tolower, which takes no locale and would give the dotted i.
            if (ch == u'I') {
                return 0x0131;
            }
            if (ch == 0x0130) {
                return u'i';
            }
            return u_tolower(ch);
        });
    }
    return MapEach(text, [](UChar32 ch) { return u_tolower(ch); });
}

std::string LocaleUpperCaseAnsi(uint32_t localeId, std::string_view text) {
    return MapAnsi(localeId, text, true);
}

std::string LocaleLowerCaseAnsi(uint32_t localeId, std::string_view text) {
    return MapAnsi(localeId, text, false);
}

}  // namespace platform::locale
