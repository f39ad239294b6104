#pragma once
// The holders of aggregate function calls: `TWDBAggregateFunctionReferenceValue`, bound to an
// AVG, COUNT, LIST, MAX, MIN, STDDEV, SUM or sum-of-squares call, whose result lives in the
// select-list column that holds the call, and `TWDBAggregateValues`, the sorted list of values
// a group has seen (DISTINCT and ORDERED aggregates), one list per group number.
//
// Ownership: the reference value owns its group lists, each list owns its values. One session
// thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/wrendb/execution/wdb_evaluator_values.h"
#include "engines/wrendb/foundation/wdb_contained_value.h"
#include "engines/wrendb/foundation/wdb_sparse_bitmap.h"

namespace wrendb {

// The values of one group, in ascending order (Compare with no partial length, the stored
// value's collation, no case flag).
class TWDBAggregateValues : public TWDBSparseObject {
public:
    explicit TWDBAggregateValues(int32_t charSet) : FCharSet(charSet) {}
    ~TWDBAggregateValues() override;

    int32_t Count() const noexcept { return static_cast<int32_t>(FValues.size()); }
    const TWDBValue& Value(int32_t index) const { return *FValues[static_cast<size_t>(index)]; }
    // Capacity rounded up to a multiple of 256 when below n.
    void Grow(int32_t n);
    // Bisection: found, and the position of the equal entry or the insertion point.
    bool Find(const TWDBValue& value, int32_t& position) const;
    // A copy of the value (its type, sub-kind, length, scale and collation) at position.
    void Insert(int32_t position, const TWDBValue& value);
    // Inserts a copy unless distinct and already present; returns whether it was new.
    bool AddValue(const TWDBValue& value, bool distinct);
    // The entries' texts in order, joined by separator.
    std::u16string GetText(std::u16string_view separator) const;
    // Frees the entries from the last to the first.
    void Clear() noexcept;

private:
    int32_t FCharSet;
    std::vector<std::unique_ptr<TWDBContainedValue>> FValues;
};

class TWDBAggregateFunctionReferenceValue : public TWDBNodeReferenceValue {
public:
    TWDBAggregateFunctionReferenceValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node);
    ~TWDBAggregateFunctionReferenceValue() override;

    // The context's select value of the select column that holds the call (its parent).
    TWDBValue* GetReferencedValue() const override;
    // The list of the group being accumulated: the current row number of the result the select
    // values belong to, or its row count + 1 (the row about to be appended); made on first use.
    TWDBAggregateValues& GetGroupValues();
    // Adds the value to the group's list, which starts afresh when the aggregate's result is
    // still NULL (a new accumulation of the group); returns whether the value was new.
    bool AddDistinctValue(const TWDBValue& value, bool distinct);
    std::u16string GetDistinctText(std::u16string_view separator);

private:
    TWDBSparseBitmap FGroupLists{true, true};
};

}  // namespace wrendb
