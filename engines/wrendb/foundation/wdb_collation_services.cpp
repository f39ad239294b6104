/*
 * Compares texts and maps case by the locale of a collation id, leaving the work to the platform's
 * collators and case mapping. Both compare functions get their collator from CollatorFor, which
 * remembers the last lookup per thread, and they set the result only when they return true. A
 * missing collator and a platform exception both come back as false. Case mapping needs no
 * collator and uses the locale part of the id alone.
 */
#include "engines/wrendb/foundation/wdb_collation_services.h"

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_environment.h"
#include "platform/base/exception.h"
#include "platform/locale/case_mapping.h"
#include "platform/locale/collator.h"

namespace wrendb {

namespace {

// The collator of a collation id and case flag. The collators live for the process; the last
// one found is remembered per thread, as a run of comparisons (an index build, a sort) uses one
// collation.
const platform::locale::TCollator* CollatorFor(int32_t collation, bool ignoreCase) {
    struct Last {
        int32_t Collation = -1;
        bool IgnoreCase = false;
        const platform::locale::TCollator* Collator = nullptr;
    };
    thread_local Last last;
    // A null collator is remembered as well, so a run of comparisons under an unknown locale does
    // not repeat the lookup.
    if (last.Collation == collation && last.IgnoreCase == ignoreCase) {
        return last.Collator;
    }
    // The options come from the whole id, while the lookup below takes its locale bits only.
    // ignoreCase can add case insensitivity but never takes away what the id itself asks for.
    auto options = platform::locale::TCollatorOptions::FromCollationId(static_cast<uint32_t>(collation));
    if (ignoreCase) {
        options.CaseInsensitive = true;
    }
    const auto* collator = platform::locale::TCollator::Find(
        static_cast<uint32_t>(collation & kCollationLocaleMask), options);
    last = {collation, ignoreCase, collator};
    return collator;
}

}  // namespace

bool LocaleCompareWide(int32_t collation, bool ignoreCase, std::u16string_view a,
                       std::u16string_view b, int& result) {
    const auto* collator = CollatorFor(collation, ignoreCase);
    if (collator == nullptr) {
        return false;
    }
    try {
        result = collator->Compare(a, b);
        return true;
    } catch (const platform::Exception&) {
        return false;
    }
}

bool LocaleCompareAnsi(int32_t collation, bool ignoreCase, std::string_view a,
                       std::string_view b, int& result) {
    const auto* collator = CollatorFor(collation, ignoreCase);
    if (collator == nullptr) {
        return false;
    }
    try {
        result = collator->CompareAnsi(a, b);
        return true;
    } catch (const platform::Exception&) {
        return false;
    }
}

std::u16string LocaleChangeCase(int32_t collation, std::u16string_view text, bool upper) {
    const uint32_t locale = static_cast<uint32_t>(collation & kCollationLocaleMask);
    return upper ? platform::locale::LocaleUpperCase(locale, text)
                 : platform::locale::LocaleLowerCase(locale, text);
}

}  // namespace wrendb
