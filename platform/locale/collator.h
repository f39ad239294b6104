#pragma once
// Locale collation: the ICU collator of a locale of the locale table with the insensitivities
// of a collation id. Both engines order and compare text through it (index keys, value
// comparisons, the Tarn collation tables, the sorted locale list).
//
// Options map onto ICU strengths: case-insensitive = secondary strength; accent-insensitive =
// primary strength with the case level on (so case still counts); both = primary strength.
// Kana-insensitive folds katakana onto hiragana and width-insensitive folds full-width ASCII
// onto ASCII before comparing. Punctuation is never ignored (the system's string sort).
//
// Collators are created once per (locale, options) and live for the process; `Find` hands out
// shared const references. Compare and SortKey are const and thread-safe (ICU's const
// collator API is).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace platform::locale {

struct TCollatorOptions {
    bool CaseInsensitive = false;
    bool AccentInsensitive = false;
    bool KanaInsensitive = false;
    bool WidthInsensitive = false;

    // The options of a collation id: bits 20 (case), 21 (accent), 22 (kana), 23 (width).
    static TCollatorOptions FromCollationId(uint32_t collationId) noexcept;
    bool operator==(const TCollatorOptions&) const = default;
};

class TCollator {
public:
    // The collator of a locale (kLocaleUserDefault resolves to the default locale; bits 20..23
    // of the id are ignored: pass the options). nullptr for id 0 and ids the table lacks.
    static const TCollator* Find(uint32_t localeId, TCollatorOptions options = {});

    ~TCollator();
    TCollator(const TCollator&) = delete;
    TCollator& operator=(const TCollator&) = delete;

    uint32_t LocaleId() const noexcept { return FLocaleId; }
    const TCollatorOptions& Options() const noexcept { return FOptions; }
    // The locale's ANSI code page used by CompareAnsi (1252 for Unicode-only locales).
    int CodePage() const noexcept { return FCodePage; }

    // -1, 0 or 1: the order of `a` against `b`.
    int Compare(std::u16string_view a, std::u16string_view b) const;
    // The same for 8-bit texts in the locale's ANSI code page (bytes the code page leaves
    // undefined read as U+FFFD).
    int CompareAnsi(std::string_view a, std::string_view b) const;
    // A byte string whose memcmp order is the collation order (without the final NUL).
    std::string SortKey(std::u16string_view text) const;

private:
    TCollator(uint32_t localeId, TCollatorOptions options, int codePage,
              std::unique_ptr<icu::Collator> collator);
    std::u16string Fold(std::u16string_view text) const;
    static const TCollator* FindShared(uint32_t localeId, TCollatorOptions options);

    uint32_t FLocaleId;
    TCollatorOptions FOptions;
    int FCodePage;
    std::unique_ptr<icu::Collator> FCollator;
};

}  // namespace platform::locale
