/*
 * Binary search over a keyword table that must already be sorted under CompareTextNoCase; in a
 * table sorted otherwise, words that are present can be missed. An empty table gives -1 without
 * any comparison.
 */
#include "engines/wrendb/foundation/wdb_keywords.h"

#include "engines/wrendb/foundation/wdb_collation.h"

namespace wrendb {

int32_t FindKeyword(std::span<const std::u16string_view> table, std::u16string_view word) noexcept {
    int32_t low = 0;
    int32_t high = static_cast<int32_t>(table.size()) - 1;
    while (high >= low) {
        const int32_t mid = (low + high) / 2;
        const int c = CompareTextNoCase(table[mid], word);
        if (c < 0) {
            low = mid + 1;
        } else if (c > 0) {
            high = mid - 1;
        } else {
            return mid;
        }
    }
    return -1;
}

}  // namespace wrendb
