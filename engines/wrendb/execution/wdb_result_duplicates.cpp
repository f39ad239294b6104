#include "engines/wrendb/execution/wdb_result_duplicates.h"

#include <algorithm>

#include "engines/wrendb/storage/wdb_index_navigator.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {

TWDBResultDuplicates::TWDBResultDuplicates(TWDBBaseTableManager& result, int32_t indexPosition)
    : FResult(result),
      FIndexPosition(indexPosition),
      FKeyValues(result.CharacterSet(), false),
      FLookupRow(result.NewRow()) {}

TWDBResultDuplicates::~TWDBResultDuplicates() {
    FKeyValues.ClearReferences();
}

bool TWDBResultDuplicates::SameKey(const TWDBRowValues& row, const TWDBValues& values) const {
    const int32_t last = std::min({values.Count(), row.Count(), kMaxKeyValues + 1});
    for (int32_t i = 1; i < last; ++i) {
        const TWDBValue& value = *row.Item(i);
        const int32_t collation = value.IsText() ? value.Collation() : 0;
        if (value.Compare(*values.Item(i), 0, false, collation) != 0) {
            return false;
        }
    }
    return true;
}

bool TWDBResultDuplicates::IsNewRow(const TWDBValues& values, TWDBRowValues& foundRow,
                                    bool readFoundRow) {
    FFoundRowNumber = 0;
    const int32_t selectCount = values.Count() - 1;
    const int32_t keyCount = std::min(selectCount, kMaxKeyValues);
    FKeyValues.ClearReferences();
    for (int32_t i = 1; i <= keyCount; ++i) {
        FKeyValues.Add(values.Item(i));
    }
    // Nothing is read at the seek: foundRow may be the buffer values lie in, and the first
    // row with the key need not be the equal one.
    const bool found = FResult.FindKeyRow(foundRow, FKeyValues, false, FIndexPosition);
    FKeyValues.ClearReferences();
    if (!found) {
        return true;
    }
    TWDBIndexNavigator& navigator = FResult.IndexNavigator(FIndexPosition);
    FFoundRowNumber = navigator.GetCurrentRow();
    if (selectCount <= kMaxKeyValues) {
        // The key covers the whole row.
        if (readFoundRow) {
            FResult.CurrentIndexRow(foundRow, FIndexPosition);
        }
        return false;
    }
    // The rows with the same key follow in index order; the first equal in full is the one.
    TWDBRowValues& lookup = *FLookupRow.Values;
    FResult.CurrentIndexRow(lookup, FIndexPosition);
    for (;;) {
        if (!SameKey(lookup, values)) {
            break;
        }
        if (lookup.Compare(values, 0, false) == 0) {
            FFoundRowNumber = navigator.GetCurrentRow();
            if (readFoundRow) {
                foundRow.Assign(lookup);
            }
            return false;
        }
        if (!FResult.NextIndexRow(lookup, FIndexPosition)) {
            break;
        }
    }
    FFoundRowNumber = 0;
    return true;
}

}  // namespace wrendb
