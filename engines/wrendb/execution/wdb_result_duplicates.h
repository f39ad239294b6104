#pragma once
// `TWDBResultDuplicates`: the duplicate test of a query result table under its work index
// ("__Distinct" for DISTINCT and the set operations), which answers whether a row equal in
// every select value to the one being generated is already in the result. The work index
// holds at most 128 columns, so for a longer select list the rows whose first 128 select
// values equal the sought ones are walked in index order and compared in full: rows that
// differ only in their 130th value stay two.
//
// Row layout of a result table: value 0 is the hidden __RowID, select item i (0-based) is
// value i + 1; the work index is over the select values in order.
//
// Uses the result table's manager (FindKeyRow, CurrentIndexRow, NextIndexRow, IndexNavigator)
// and the row values' Compare, which skips internal columns. One session thread at a time.

#include <cstdint>

#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/foundation/wdb_values.h"

namespace wrendb {

class TWDBResultDuplicates {
public:
    // The most select values a work index holds.
    static constexpr int32_t kMaxKeyValues = 128;

    // result must be open; indexPosition is the work index's position. Not owned.
    TWDBResultDuplicates(TWDBBaseTableManager& result, int32_t indexPosition);
    ~TWDBResultDuplicates();

    // True when no row equal to values (value 0 ignored, then the select values) is in the
    // result. When false, FoundRowNumber is the equal row's number (for EXCEPT, which deletes
    // it) and, with readFoundRow, foundRow holds that row; foundRow may be the row values lie
    // in. Two NULLs are equal; texts compare under their collations.
    bool IsNewRow(const TWDBValues& values, TWDBRowValues& foundRow, bool readFoundRow);
    int32_t FoundRowNumber() const noexcept { return FFoundRowNumber; }

private:
    // Whether row's first key-count select values equal those of values.
    bool SameKey(const TWDBRowValues& row, const TWDBValues& values) const;

    TWDBBaseTableManager& FResult;
    int32_t FIndexPosition;
    // The select values of the row sought, as the key's leading values (refers, owns nothing).
    TWDBValues FKeyValues;
    TWDBBaseTableManager::TWDBNewRow FLookupRow;
    int32_t FFoundRowNumber = 0;
};

}  // namespace wrendb
