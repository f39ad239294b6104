/*
 * Compares strings and builds sort keys by a locale's rules, using ICU collators set up from four
 * insensitivity flags. Find tries a small per-thread cache, then calls FindShared, which searches
 * a process-wide map under a lock and creates the collator if it is missing. Case and accent flags
 * become ICU strength settings at creation, whereas kana and width flags are applied to the text
 * by Fold before a comparison or key. Callers get a plain pointer to an object the map owns, so
 * entries must not be erased.
 */
#include "platform/locale/collator.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <tuple>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include "platform/locale/locale_table.h"
#include "platform/text/code_page.h"

namespace platform::locale {
namespace {

using CollatorKey = std::tuple<uint32_t, bool, bool, bool, bool>;

// Look-ups far outnumber creations: readers share the lock.
std::shared_mutex gCollatorsMutex;
// The map is built on first use, which the language makes thread-safe; its contents need
// gCollatorsMutex.
std::map<CollatorKey, std::unique_ptr<TCollator>>& Collators() {
    static std::map<CollatorKey, std::unique_ptr<TCollator>> collators;
    return collators;
}

const UChar* AsUChars(std::u16string_view text) {
    return reinterpret_cast<const UChar*>(text.data());
}

int Sign(UCollationResult result) {
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

}  // namespace

TCollatorOptions TCollatorOptions::FromCollationId(uint32_t collationId) noexcept {
    TCollatorOptions options;
    // For example, 0x00D00409 has bits 20, 22 and 23 set: case, kana and width are ignored, while
    // accents still count.
    options.CaseInsensitive = (collationId & (1u << 20)) != 0;
    options.AccentInsensitive = (collationId & (1u << 21)) != 0;
    options.KanaInsensitive = (collationId & (1u << 22)) != 0;
    options.WidthInsensitive = (collationId & (1u << 23)) != 0;
    return options;
}

const TCollator* TCollator::Find(uint32_t localeId, TCollatorOptions options) {
    // Collators live for the process, so each thread may remember the ones it used last.
    struct CacheEntry {
        // Marks an empty slot: real keys use no bit above 35, so none can equal it.
        uint64_t key = ~0ull;
        const TCollator* collator = nullptr;
    };
    thread_local CacheEntry cache[8];
    thread_local unsigned next = 0;
    // The mask removes bits 20 to 23, which FromCollationId reads as flags; the options go into
    // the key from bit 32 up instead.
    const uint32_t resolved = ResolveLocaleId(localeId) & 0xFFFFF;
    const uint64_t cacheKey = resolved | (uint64_t{options.CaseInsensitive} << 32) |
                              (uint64_t{options.AccentInsensitive} << 33) |
                              (uint64_t{options.KanaInsensitive} << 34) |
                              (uint64_t{options.WidthInsensitive} << 35);
    for (const CacheEntry& entry : cache) {
        if (entry.key == cacheKey) {
            return entry.collator;
        }
    }
    const TCollator* found = FindShared(resolved, options);
    if (found != nullptr) {
        // Slots are reused in turn, so a thread's ninth stored key replaces its first. Null is not
        // cached, so a failed look-up is tried again next time.
        cache[next++ % 8] = CacheEntry{cacheKey, found};
    }
    return found;
}

const TCollator* TCollator::FindShared(uint32_t localeId, TCollatorOptions options) {
    const TLocaleInfo* info = FindLocale(localeId);
    if (info == nullptr) {
        return nullptr;
    }
    // Keyed by the table's own id, so ids that lead to the same entry share one collator.
    const CollatorKey key{info->LocaleId, options.CaseInsensitive, options.AccentInsensitive,
                          options.KanaInsensitive, options.WidthInsensitive};
    auto& collators = Collators();
    {
        std::shared_lock<std::shared_mutex> lock(gCollatorsMutex);
        auto it = collators.find(key);
        if (it != collators.end()) {
            return it->second.get();
        }
    }
    // The shared lock is released by now: a shared_mutex can't be upgraded, and waiting for
    // exclusive access while still holding it would deadlock. Another thread may get in between,
    // hence the second search.
    std::lock_guard<std::shared_mutex> lock(gCollatorsMutex);
    auto it = collators.find(key);
    if (it != collators.end()) {
        return it->second.get();  // made by another thread meanwhile
    }
    UErrorCode status = U_ZERO_ERROR;
    const std::string icuName(info->IcuLocale);
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale(icuName.c_str()), status));
    if (U_FAILURE(status) || collator == nullptr) {
        return nullptr;
    }
    // String sort: punctuation and symbols count (ICU's non-ignorable alternate handling).
    collator->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
    // Primary strength ignores accents and case together, so the case level is switched on when
    // case still counts: e then equals é but not E. Secondary strength keeps accents and drops
    // case; tertiary keeps both.
    if (options.AccentInsensitive) {
        collator->setAttribute(UCOL_STRENGTH, UCOL_PRIMARY, status);
        collator->setAttribute(UCOL_CASE_LEVEL, options.CaseInsensitive ? UCOL_OFF : UCOL_ON,
                               status);
    } else if (options.CaseInsensitive) {
        collator->setAttribute(UCOL_STRENGTH, UCOL_SECONDARY, status);
    } else {
        collator->setAttribute(UCOL_STRENGTH, UCOL_TERTIARY, status);
    }
    // One check is enough for the calls above, as ICU does nothing once status holds a failure.
    if (U_FAILURE(status)) {
        return nullptr;
    }
    const int codePage =
        text::IsSupportedCodePage(info->AnsiCodePage) ? info->AnsiCodePage : text::kCodePageWestern;
    std::unique_ptr<TCollator> made(
        new TCollator(info->LocaleId, options, codePage, std::move(collator)));
    // Taken before the move, which leaves made empty.
    const TCollator* result = made.get();
    collators.emplace(key, std::move(made));
    return result;
}

TCollator::TCollator(uint32_t localeId, TCollatorOptions options, int codePage,
                     std::unique_ptr<icu::Collator> collator)
    : FLocaleId(localeId), FOptions(options), FCodePage(codePage), FCollator(std::move(collator)) {}

TCollator::~TCollator() = default;

std::u16string TCollator::Fold(std::u16string_view text) const {
    std::u16string out(text);
    for (char16_t& ch : out) {
        if (FOptions.KanaInsensitive && ch >= 0x30A1 && ch <= 0x30F6) {
            // The two blocks run in the same order 0x60 apart: U+30A2 becomes U+3042.
            ch = static_cast<char16_t>(ch - 0x60);  // katakana -> hiragana
        }
        if (FOptions.WidthInsensitive) {
            if (ch >= 0xFF01 && ch <= 0xFF5E) {
                ch = static_cast<char16_t>(ch - 0xFF01 + 0x21);  // full-width ASCII
            } else if (ch == 0x3000) {
                ch = u' ';
            }
        }
    }
    return out;
}

int TCollator::Compare(std::u16string_view a, std::u16string_view b) const {
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result;
    if (FOptions.KanaInsensitive || FOptions.WidthInsensitive) {
        const std::u16string fa = Fold(a);
        const std::u16string fb = Fold(b);
        result = FCollator->compare(AsUChars(fa), static_cast<int32_t>(fa.size()), AsUChars(fb),
                                    static_cast<int32_t>(fb.size()), status);
    } else {
        result = FCollator->compare(AsUChars(a), static_cast<int32_t>(a.size()), AsUChars(b),
                                    static_cast<int32_t>(b.size()), status);
    }
    return Sign(result);
}

int TCollator::CompareAnsi(std::string_view a, std::string_view b) const {
    return Compare(text::CodePageToUtf16(a, FCodePage, text::ConversionMode::Replacing),
                   text::CodePageToUtf16(b, FCodePage, text::ConversionMode::Replacing));
}

// Keys from the same collator, compared byte by byte, give the order that Compare gives.
std::string TCollator::SortKey(std::u16string_view text) const {
    const std::u16string folded =
        (FOptions.KanaInsensitive || FOptions.WidthInsensitive) ? Fold(text) : std::u16string();
    // This may point into folded, which must stay alive until the key is built.
    const std::u16string_view source =
        (FOptions.KanaInsensitive || FOptions.WidthInsensitive) ? std::u16string_view(folded)
                                                                : text;
    std::string key(64, '\0');
    for (;;) {
        // The return value is the full length needed, NUL included, even if the buffer is too
        // small. A 90-byte result doesn't fit the first 64, so the buffer grows to 90 and the
        // second pass returns 89 bytes. A length of 0 gives an empty key.
        const int32_t length = FCollator->getSortKey(
            AsUChars(source), static_cast<int32_t>(source.size()),
            reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
        if (length <= static_cast<int32_t>(key.size())) {
            key.resize(length > 0 ? static_cast<size_t>(length - 1) : 0);  // drop the NUL
            return key;
        }
        key.resize(static_cast<size_t>(length));
    }
}

}  // namespace platform::locale
