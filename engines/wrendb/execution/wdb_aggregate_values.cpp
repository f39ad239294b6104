/*
 * Keeps the sorted values of each group for DISTINCT and ORDERED aggregates and finds the select
 * value an aggregate call accumulates into. AddDistinctValue picks the current group's list,
 * empties it when the call's result is still NULL, then bisects for the value and inserts a copy;
 * GetDistinctText joins the same list. The result therefore has to turn non-NULL after a group's
 * first value, or the next value would start the list again.
 */
#include "engines/wrendb/execution/wdb_aggregate_values.h"

#include <algorithm>

#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

TWDBAggregateValues::~TWDBAggregateValues() {
    Clear();
}

void TWDBAggregateValues::Grow(int32_t n) {
    // Works in steps of 256: n = 1 reserves 256 entries and n = 257 reserves 512, so single
    // inserts seldom reallocate. A reallocation moves only the pointers; the values stay where
    // they are.
    if (static_cast<int64_t>(FValues.capacity()) < n) {
        FValues.reserve(static_cast<size_t>(RoundUpToGranularity(n, 256)));
    }
}

// In 10, 20, 30 a search for 25 meets 20 (low becomes 2), then 30 (high becomes 1), and ends with
// position 2, where 25 belongs. An empty list gives position 0.
bool TWDBAggregateValues::Find(const TWDBValue& value, int32_t& position) const {
    int32_t low = 0;
    int32_t high = Count() - 1;
    while (low <= high) {
        const int32_t middle = low + (high - low) / 2;
        const TWDBValue& stored = *FValues[static_cast<size_t>(middle)];
        // The stored value's collation decides, so texts it holds equal are one value and DISTINCT
        // keeps the first to arrive.
        const int c = stored.Compare(value, 0, false, stored.Collation());
        if (c == 0) {
            position = middle;
            return true;
        }
        if (c < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    position = low;
    return false;
}

// The position has to come from Find on the unchanged list, since nothing here checks the order
// that later bisections rely on.
void TWDBAggregateValues::Insert(int32_t position, const TWDBValue& value) {
    auto copy = std::make_unique<TWDBContainedValue>(FCharSet);
    copy->SetDataType(value.DataType());
    copy->SetSubType(value.SubType());
    copy->SetLength(value.GetLength());
    copy->SetScale(value.Scale());
    copy->SetCollation(value.Collation());
    copy->Assign(value);
    Grow(Count() + 1);
    FValues.insert(FValues.begin() + position, std::move(copy));
}

bool TWDBAggregateValues::AddValue(const TWDBValue& value, bool distinct) {
    int32_t position = 0;
    const bool found = Find(value, position);
    // Without distinct a repeated value goes in beside its equal, yet the answer is still false:
    // adding 5 twice leaves two entries and returns true, then false.
    if (!found || !distinct) {
        Insert(position, value);
    }
    return !found;
}

std::u16string TWDBAggregateValues::GetText(std::u16string_view separator) const {
    std::u16string text;
    for (size_t i = 0; i < FValues.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += FValues[i]->GetAsString();
    }
    return text;
}

void TWDBAggregateValues::Clear() noexcept {
    // The capacity survives, so a list that is filled again needs no new reservation up to its
    // former size.
    while (!FValues.empty()) {
        FValues.pop_back();
    }
}

TWDBAggregateFunctionReferenceValue::TWDBAggregateFunctionReferenceValue(
    TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node)
    : TWDBNodeReferenceValue(evaluator, node) {
    ApplyDeclaredDescription(*this, node, false);
}

TWDBAggregateFunctionReferenceValue::~TWDBAggregateFunctionReferenceValue() = default;

TWDBValue* TWDBAggregateFunctionReferenceValue::GetReferencedValue() const {
    const TWDBEvaluatorContext* context = Evaluator().Context();
    const TWDBExprToken* holder = Node().Parent();
    if (context == nullptr || context->SelectValues == nullptr || holder == nullptr) {
        return NoValue();
    }
    // Select values sit one place after the column numbers: a call in column 0 accumulates in item
    // 1.
    const int32_t index = holder->Number() + 1;
    TWDBValues& values = *context->SelectValues;
    if (index < 0 || index >= values.Count() || values.Item(index) == nullptr) {
        return NoValue();
    }
    return values.Item(index);
}

TWDBAggregateValues& TWDBAggregateFunctionReferenceValue::GetGroupValues() {
    // Group numbers start at 1 (the set keeps no number below it).
    int64_t group = 1;
    const TWDBEvaluatorContext* context = Evaluator().Context();
    if (context != nullptr && context->SelectValues != nullptr) {
        const TWDBSelectValues& values = *context->SelectValues;
        group = values.ResultRowNumber();
        if (group <= 0) {
            // With three result rows and no current row number the group is 4; without select
            // values it stays 1.
            group = std::max<int64_t>(static_cast<int64_t>(values.ResultRowCount()) + 1, 1);
        }
    }
    TWDBSparseObject* object = nullptr;
    if (FGroupLists.GetObject(group, object) && object != nullptr) {
        // The cast holds because this method alone fills the private FGroupLists, and with this
        // one type.
        return static_cast<TWDBAggregateValues&>(*object);
    }
    auto list = std::make_unique<TWDBAggregateValues>(Evaluator().CharacterSet());
    TWDBAggregateValues& result = *list;
    FGroupLists.SetObject(group, list.release(), true);
    return result;
}

bool TWDBAggregateFunctionReferenceValue::AddDistinctValue(const TWDBValue& value, bool distinct) {
    TWDBAggregateValues& list = GetGroupValues();
    // This test has to precede AddValue, which would otherwise compare the new value with entries
    // of the earlier accumulation.
    if (GetReferencedValue()->IsNull() && list.Count() > 0) {
        list.Clear();
    }
    return list.AddValue(value, distinct);
}

std::u16string TWDBAggregateFunctionReferenceValue::GetDistinctText(std::u16string_view separator) {
    return GetGroupValues().GetText(separator);
}

}  // namespace wrendb
