#include "engines/wrendb/foundation/wdb_collation_services.h"

#include "engines/wrendb/foundation/wdb_collation.h"

namespace wrendb {

// Placeholder until the locale table of platform/locale is available: every locale is
// treated as unknown, so comparisons fall back to binary order.
bool LocaleCompareWide(int32_t, bool, std::u16string_view, std::u16string_view, int&) {
    return false;
}

bool LocaleCompareAnsi(int32_t, bool, std::string_view, std::string_view, int&) {
    return false;
}

std::u16string LocaleChangeCase(int32_t, std::u16string_view text, bool upper) {
    return upper ? UpperCaseBinary(text) : LowerCaseBinary(text);
}

}  // namespace wrendb
