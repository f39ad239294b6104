// Grouped SELECT over one table: GROUP BY items, the aggregate arithmetic of SUM, RUNSUM, MIN,
// MAX, AVG, STDDEV, COUNT and LIST, and the generation of one result row per group.
//
// Design notes:
//   1. Groups are gathered in memory, keyed by the stored bytes (null flag and value) of the
//      GROUP BY columns in the built row; each group keeps the first row's record for its other
//      columns and one accumulator per aggregate item. At the end every group is finished and
//      appended to the result table, whose primary index (the ORDER BY, else the GROUP BY
//      columns, then RecordID) gives the result order.
//   2. NULL values never change an accumulator; COUNT of a group without a non-NULL value is 0;
//      a single grouped row over no rows shows 0 for COUNT and NULL for the others.
//   3. Integer and DECIMAL totals are kept exactly in 64 bits: a total that leaves the result
//      type (or 64 bits) raises "Integer overflow in aggregate column c" instead of reporting a
//      wrapped figure. AVG divides the integer total truncating toward zero.
//   4. An aborted generation still finishes and stores the groups it gathered.

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/core/value_conversions.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/data_query.h"
#include "engines/tarn/sql/expression_evaluator.h"
#include "engines/tarn/sql/expression_verifier.h"
#include "engines/tarn/sql/field_data_source.h"
#include "engines/tarn/sql/query_statement.h"

namespace tarn {

namespace {

// The limit doubles as an index: with 128 or more items, element 127 is the first one too many,
// and CheckGroupBy places its error there.
constexpr size_t kMaxGroupByColumns = 127;
// Codes compared with FAggregateKind, where 0 marks an item that is not itself an aggregate.
constexpr uint8_t akSum = 1, akRunSum = 2, akMin = 3, akMax = 4, akAvg = 5, akStdDev = 6,
                  akCount = 8, akList = 9;

// DATE and TIME count as integers here, so their totals take the exact 64-bit path in
// AccumulateValue. DECIMAL is left out because it has its own branch there, and whatever remains
// is added up as floating point.
bool IsIntegerValue(uint8_t type) {
    switch (type) {
        case kFieldSmallInt:
        case kFieldInteger:
        case kFieldWord:
        case kFieldLargeInt:
        case kFieldDate:
        case kFieldTime:
            return true;
        default:
            return false;
    }
}

// The default branch reads 32 bits, which suits INTEGER, DATE and TIME. For other types the result
// has no meaning, so callers must rule out floating point and DECIMAL first. WORD is read
// unsigned: a stored 40000 stays 40000 and does not turn negative.
int64_t IntegerValue(const TExpToken& v) {
    switch (v.DataType) {
        case kFieldSmallInt:
            return v.Get<int16_t>();
        case kFieldWord:
            return v.Get<uint16_t>();
        case kFieldLargeInt:
            return v.Get<int64_t>();
        default:
            return v.Get<int32_t>();
    }
}

// The range of an integer result type.
bool FitsResultType(uint8_t type, int64_t value) {
    // Totals are summed in 64 bits and narrowed only when stored, so this test is what stops a
    // narrow result from wrapping. For a SMALLINT result, 32767 + 1 gives 32768 and fails although
    // the 64-bit addition succeeded. LARGEINT passes unconditionally because the checked addition
    // has already caught its overflow.
    switch (type) {
        case kFieldSmallInt:
            return value >= std::numeric_limits<int16_t>::min() &&
                   value <= std::numeric_limits<int16_t>::max();
        case kFieldWord:
            return value >= 0 && value <= std::numeric_limits<uint16_t>::max();
        case kFieldLargeInt:
            return true;
        default:
            return value >= std::numeric_limits<int32_t>::min() &&
                   value <= std::numeric_limits<int32_t>::max();
    }
}

}  // namespace

// One aggregate item's state within one group.
struct TDataQuery::TAggregateState {
    // Stays true until the first counted value arrives, so it serves both as the "result is NULL"
    // flag and as the test for a first value.
    bool Null = true;
    int64_t Total = 0;                   // integer types, DECIMAL as ten-thousandths
    long double Float = 0;               // FLOAT and TIMESTAMP totals, STDDEV sum
    long double Squares = 0;             // STDDEV
    int64_t Count = 0;                   // COUNT, AVG, STDDEV
    // Allocated on the first non-NULL value, so the other aggregates carry no token. Owning it
    // through a unique_ptr makes the state movable but not copyable, which is why groups are built
    // in place or moved.
    std::unique_ptr<TExpToken> Extreme;  // MIN, MAX
    std::string List;                    // LIST
};

// Record is the result row under construction, begun from the group's first source row. Values
// runs parallel to FResultFields, with unused slots for non-aggregate items, so one index serves
// both.
struct TDataQuery::TGroupState {
    std::vector<uint8_t> Record;
    std::vector<TAggregateState> Values;
};

// Resolves each GROUP BY item, given as a column number or a name, to a field number of the result
// table. GenerateGroupedRows reads its grouping keys from the built result row, so every item has
// to lead to a result column.
void TDataQuery::CheckGroupBy() {
    TExpressionVerifier& v = Verifier();
    if (FGroupByFields.size() > kMaxGroupByColumns) {
        v.RaiseErrorAt(FGroupByFields[kMaxGroupByColumns]->FItem.get(),
                       "Maximum number of GROUP BY columns (127) exceeded");
    }
    for (auto& group : FGroupByFields) {
        TExpToken* node = group->FItem.get();
        const TResultField* found = nullptr;
        if (node->Kind != tkColumn) {
            const int32_t n = node->Get<int32_t>();
            // Column numbers count from 1, so 3 selects FResultFields[2]. Testing for n < 1 first
            // keeps a negative number from becoming a huge unsigned one in the cast.
            if (n < 1 || static_cast<size_t>(n) > FResultFields.size()) {
                v.ExpectedError(node, "column number");
            }
            found = FResultFields[static_cast<size_t>(n - 1)].get();
            if (found->FResultType == kFieldBlob) {
                v.RaiseErrorAt(node, "Invalid GROUP BY BLOB column number");
            }
        } else {
            // Plain source columns are tried first, so a name that is both a source column and
            // another item's result name means the source column. Aggregates and calculated items
            // are passed over in this pass.
            for (const auto& item : FResultFields) {
                if (item->FAggregateKind == 0 && !item->FCalculated &&
                    SameShortText(item->FColumnName, group->FColumnName) &&
                    (group->FTableName.empty() || SameShortText(item->FTableName, group->FTableName))) {
                    found = item.get();
                    break;
                }
            }
            // Result names belong to no table, so this second lookup applies only to an
            // unqualified name. It lets GROUP BY refer to a calculated item by its result name.
            if (found == nullptr && group->FTableName.empty()) {
                for (const auto& item : FResultFields) {
                    if (SameShortText(item->FResultName, group->FColumnName)) {
                        found = item.get();
                        break;
                    }
                }
            }
            // The lines below dereference found, so they depend on ExpectedError leaving by an
            // exception.
            if (found == nullptr) {
                v.ExpectedError(node, "column name");
            }
            if (found->FResultType == kFieldBlob) {
                v.RaiseErrorAt(node, "Invalid GROUP BY BLOB column name");
            }
        }
        group->FColumnNumber = found->FFieldNo;
    }
}

// Adds one source row's argument value to one item's state in one group. RUNSUM is summed exactly
// like SUM here; the carry from group to group happens later in CarryRunningSums, once the result
// order is known.
void TDataQuery::AccumulateValue(const TResultField& item, TAggregateState& state,
                                 const TExpToken& value) {
    const uint8_t kind = item.FAggregateKind;
    // COUNT is handled before the NULL test because COUNT(*) counts rows whatever the argument
    // holds, while COUNT of a column counts only non-NULL values.
    if (kind == akCount) {
        if (item.FCountStar || !value.IsNull) {
            ++state.Count;
        }
        state.Null = false;
        return;
    }
    if (value.IsNull) {
        return;
    }
    // The old flag has to be saved before it is cleared: MIN, MAX and LIST below treat the first
    // value differently.
    const bool first = state.Null;
    state.Null = false;
    ++state.Count;
    switch (kind) {
        case akSum:
        case akRunSum:
        case akAvg:
            if (IsIntegerValue(value.DataType)) {
                int64_t total = 0;
                // The range is tested after every addition, not just at the end. With a SMALLINT
                // result, 30000, 10000 and -20000 raise the error at the second value even though
                // the final sum of 20000 would fit. AVG shares this rule, as its total is kept in
                // the result type's range too.
                if (__builtin_add_overflow(state.Total, IntegerValue(value), &total) ||
                    !FitsResultType(item.FResultType, total)) {
                    RaiseExecError("Integer overflow in aggregate column " + item.FResultName);
                }
                state.Total = total;
            } else if (value.DataType == kFieldBCD) {
                int64_t total = 0;
                // DECIMAL values are added as whole ten-thousandths, so 1.25 contributes 12500 and
                // no binary rounding enters the sum. Only the 64-bit limit is tested at this
                // point.
                if (__builtin_add_overflow(state.Total, BcdValueAsCurrency(value.Data()), &total)) {
                    RaiseExecError("Integer overflow in aggregate column " + item.FResultName);
                }
                state.Total = total;
            } else {
                state.Float += ValueAsFloat(value.DataType, value.Data());
            }
            break;
        case akStdDev: {
            const long double v = ValueAsFloat(value.DataType, value.Data());
            // The sum and the sum of squares are enough for StoreAggregate to work out the
            // deviation, so the values themselves need not be kept.
            state.Float += v;
            state.Squares += v * v;
            break;
        }
        case akMin:
        case akMax:
            // The first value is taken without a comparison, since no extreme exists yet. Later
            // ones replace it only when strictly smaller or greater, so among values that compare
            // equal under the locale the earliest is kept.
            if (first || CompareOperands(kind == akMin ? ec::Less : ec::Greater, &value,
                                         state.Extreme.get(), FLocaleID)) {
                if (state.Extreme == nullptr) {
                    state.Extreme = std::make_unique<TExpToken>();
                }
                TExpToken& e = *state.Extreme;
                e.DataType = value.DataType;
                e.SubType = value.SubType;
                e.Scale = value.Scale;
                // The buffer is sized and copied by the full BufferSize, and DataSize is then set
                // from the source token, because the two sizes may differ. The copy is needed
                // since the argument token is evaluated again for the next row.
                e.SetDataSize(static_cast<int32_t>(value.BufferSize()));
                std::memcpy(e.Data(), value.Data(), value.BufferSize());
                e.DataSize = value.DataSize;
                e.IsNull = false;
            }
            break;
        case akList: {
            const char* text = reinterpret_cast<const char*>(value.Data());
            // The test is on first and not on an empty List, so a leading empty string keeps its
            // place: the values "" and "b" with separator "," give ",b".
            if (!first) {
                state.List += item.FListSeparator;
            }
            // strnlen stops at the end of the buffer, so text that fills it without a terminating
            // zero is not read past.
            state.List.append(text, strnlen(text, value.BufferSize()));
            break;
        }
        default:
            break;
    }
}

// Turns a finished state into a value of the item's result type and writes it into the row. The
// state is only read, and a state that received no value gives NULL, or 0 for COUNT.
void TDataQuery::StoreAggregate(const TResultField& item, const TAggregateState& state,
                                uint8_t* row) {
    TDataCursor& result = *FResultCursor;
    const uint8_t kind = item.FAggregateKind;
    TExpToken value;
    value.DataType = item.FResultType;
    value.SubType = item.FResultSubType;
    value.Scale = item.FResultScale;
    value.IsNull = state.Null;
    if (kind == akCount) {
        value.DataType = kFieldInteger;
        value.Set<int32_t>(static_cast<int32_t>(state.Count));
        value.IsNull = false;
    } else if (state.Null) {
        value.ClearData();
    } else if (kind == akMin || kind == akMax) {
        // The extreme already carries its own type, scale and size, so it is stored directly and
        // skips the size setting at the end of the method.
        StoreFieldValue(result, item.FFieldNo, row, *state.Extreme);
        return;
    } else if (kind == akList) {
        value.DataType = kFieldString;
        // One byte more than the text leaves room for the terminating zero.
        value.SetDataSize(static_cast<int32_t>(state.List.size()) + 1);
        value.ClearData();
        std::memcpy(value.Data(), state.List.data(), state.List.size());
    } else if (kind == akStdDev) {
        const long double n = static_cast<long double>(state.Count);
        long double v = 0;
        if (state.Count > 1) {
            // Sample deviation with divisor n - 1. For 2, 4 and 6 the sum is 12 and the squares
            // total 56, so (56 - 144 / 3) / 2 = 4 and the result is 2. Rounding can push the
            // difference slightly below zero for nearly equal values, hence the floor at 0 before
            // the root. A single value gives 0, not NULL, and avoids dividing by zero.
            v = std::sqrt(std::max<long double>(
                0, (state.Squares - state.Float * state.Float / n) / (n - 1)));
        }
        value.DataType = kFieldFloat;
        value.Set<double>(static_cast<double>(v));
    } else {
        const bool average = kind == akAvg;
        const uint8_t type = item.FResultType;
        if (type == kFieldFloat || type == kFieldTimeStamp) {
            const long double total = average ? state.Float / state.Count : state.Float;
            value.Set<double>(static_cast<double>(total));
        } else if (type == kFieldBCD) {
            int64_t total = state.Total;
            if (average) {
                // Divided and rounded to the nearest ten-thousandth.
                const int64_t q = total / state.Count;
                // A remainder of at least half the divisor moves the quotient away from zero, for
                // either sign. A total of 20001 over 2 values gives 10000 remainder 1, so 10001;
                // -20001 gives -10001. The count is at least 1 here because a state without values
                // has left through the NULL branch.
                const int64_t r = total % state.Count;
                total = q + ((2 * std::llabs(r) >= state.Count) ? (total < 0 ? -1 : 1) : 0);
            }
            value.SetDataSize(8);
            value.ClearData();
            SetBcdValue(value.Data(), item.FResultScale, total);
        } else {
            // C++ integer division drops the fraction toward zero: 7 over 2 values gives 3, and -7
            // gives -3.
            const int64_t total = average ? state.Total / state.Count : state.Total;
            if (type == kFieldLargeInt) {
                value.Set<int64_t>(total);
            } else {
                value.Set<int32_t>(static_cast<int32_t>(total));
            }
        }
    }
    // LIST has set its own length above; the remaining values are 4 bytes for INTEGER and 8 for
    // other types.
    if (value.DataType != kFieldString) {
        value.DataSize = value.DataType == kFieldInteger ? 4 : 8;
    }
    if (!StoreFieldValue(result, item.FFieldNo, row, value)) {
        RaiseExecError("Integer overflow in aggregate column " + item.FResultName);
    }
}

// --- HAVING --------------------------------------------------------------------------------------

TResultField* TDataQuery::FindResultField(bool anyItem, const std::string& columnName,
                                          const std::string& tableName) const {
    for (const auto& item : FResultFields) {
        const bool eligible = anyItem || item->FAggregateKind == 0;
        if (!tableName.empty()) {
            if (eligible && SameShortText(item->FTableName, tableName) &&
                SameShortText(item->FColumnName, columnName)) {
                return item.get();
            }
        } else if ((eligible && SameShortText(item->FColumnName, columnName)) ||
                   SameShortText(item->FResultName, columnName)) {
            return item.get();
        }
    }
    return nullptr;
}

// Column callback for the first HAVING pass. Only a column standing directly under an aggregate
// function is bound to the source table; the rest are reported as accepted but left unbound.
bool TDataQuery::BindAggregateArgument(void* query, TExpToken& node) {
    if (node.Parent != nullptr && node.Parent->Kind == tkFunction &&
        IsAggregateCode(node.Parent->Code)) {
        return BindSourceColumn(query, node);
    }
    return true;  // bound to the result columns in the second pass
}

// Column callback for the second HAVING pass. It gives the node the result column's number, type,
// size and scale and clears SourceTable, because the value will be read from the finished result
// row. Returning false tells the verifier that the name is unknown.
bool TDataQuery::BindResultColumn(void* query, TExpToken& node) {
    auto* self = static_cast<TDataQuery*>(query);
    const TResultField* item = self->FindResultField(true, node.ColumnName, node.TableName);
    if (item == nullptr) {
        return false;
    }
    node.SourceTable = nullptr;
    node.FieldNo = static_cast<int16_t>(item->FFieldNo);
    node.TableName = item->FTableName;
    node.DataType = item->FResultType;
    node.SubType = item->FResultSubType;
    node.SetDataSize(item->FResultSize);
    node.Scale = item->FResultScale;
    return true;
}

// Replaces each aggregate call in the tree by a reference to the SELECT item that computes the
// same thing. The pointer is taken by reference so that the node can be swapped in its parent's
// slot, or at the root. HAVING SUM(Qty) > 10 therefore needs SUM(Qty) as an item of its own in the
// SELECT list.
void TDataQuery::RewriteHaving(TExpToken*& node) {
    if (node == nullptr) {
        return;
    }
    if (node->Kind == tkFunction && IsAggregateCode(node->Code)) {
        const TResultField* found = nullptr;
        for (const auto& item : FResultFields) {
            if (item->FAggregateKind != 0 && SameExpTokenTree(item->FExpression.get(), node)) {
                found = item.get();
                break;
            }
        }
        if (found == nullptr) {
            Verifier().RaiseErrorAt(node,
                                    "Expression in HAVING clause not found in source columns");
        }
        auto* column = new TExpToken();
        column->Kind = tkColumn;
        column->Query = this;
        // The new node is given the item's result name because BindResultColumn looks columns up
        // by name in the second pass.
        column->ColumnName = column->Text = found->FResultName;
        column->Line = node->Line;
        column->Column = node->Column;
        // The old node's position is copied before this call, since the whole call tree, arguments
        // included, is freed here. The search does not go down into the replaced column.
        FreeExpTokenTree(node);
        node = column;
        return;
    }
    RewriteHaving(node->Left);
    RewriteHaving(node->Right);
    for (TExpToken*& argument : node->Arguments) {
        RewriteHaving(argument);
    }
}

// Works in two passes. The first binds aggregate arguments to the source table so that the calls
// can be compared with the SELECT items; then the calls are replaced, and the second pass binds
// what is left to result columns. The type check comes last because types of result columns are
// known only after that.
void TDataQuery::PrepareHaving() {
    TExpressionVerifier& v = Verifier();
    v.SetColumnCallback(this, &TDataQuery::BindAggregateArgument);
    v.Verify(FHavingCondition.get(), true, true);
    // Ownership is given up for the rewrite because RewriteHaving may free and replace the root
    // itself. Both the normal and the exception path hand the current root back, so the tree is
    // neither leaked nor freed twice.
    TExpToken* root = FHavingCondition.release();
    try {
        RewriteHaving(root);
    } catch (...) {
        FHavingCondition.reset(root);
        throw;
    }
    FHavingCondition.reset(root);
    v.SetColumnCallback(this, &TDataQuery::BindResultColumn);
    v.Verify(FHavingCondition.get(), true, true);
    v.CheckType(FHavingCondition.get(), TypeBit(vtBoolean), false, SubTypeBit(stNone));
}

// Needs a row in which aggregates and the expressions over them are already stored, since the
// condition reads only result columns. Without a HAVING clause every row passes.
bool TDataQuery::EvaluateHaving(const uint8_t* row) {
    if (FHavingCondition == nullptr) {
        return true;
    }
    EvaluateExpression(FHavingCondition.get(), row, static_cast<TFieldDataSource*>(FResultCursor),
                       &ReadFieldColumn, FLocaleID);
    return FHavingCondition->Get<int16_t>() != 0;
}

// Makes one pass over the source to fill the groups, then one over the groups to store, filter and
// append them. Returns false if the progress callback asked to stop; the row in hand at that
// moment is still processed.
bool TDataQuery::GenerateGroupedRows() {
    TSourceTable& source = *FirstSourceTable();
    TDataCursor& result = *FResultCursor;
    const size_t size = static_cast<size_t>(result.GetRecordSize());
    std::vector<uint8_t> row(size);
    // The group's position in `groups` by the bytes of its GROUP BY columns; the groups keep
    // the order of their first rows.
    std::unordered_map<std::string, size_t> index;
    std::string key;
    std::vector<TGroupState> groups;
    // At least 1, so that the percentage below does not divide by zero when the cursor reports no
    // records.
    const int64_t total = std::max<int64_t>(source.FCursor->GetRecordCount(), 1);
    const int32_t step = FStatement->GetProgressStep();
    int32_t lastPercent = 0;
    int64_t done = 1;
    bool abort = false;
    bool more = FirstRow();
    while (more && !abort) {
        // Capped at 100 because the loop may visit more rows than the record count taken at the
        // start.
        const auto percent = static_cast<int32_t>(std::min<int64_t>(done * 100 / total, 100));
        ++done;
        if (percent >= lastPercent + step) {
            lastPercent = percent;
            FStatement->DoQueryProgress(static_cast<uint16_t>(percent), abort);
        }
        if (EvaluateRowCondition()) {
            result.InitRecord(row.data());
            BuildResultRow(row.data());
            key.clear();
            for (const auto& group : FGroupByFields) {
                const TFieldDescriptor& f = result.FieldDescAt(group->FColumnNumber);
                const size_t at = key.size();
                // Each column takes a fixed DataSize + 1 bytes, so values of neighbouring columns
                // cannot run together: "a","bc" and "ab","c" give different keys. The leading byte
                // is 1 for a value and 0 for NULL, which keeps NULL apart from a value whose bytes
                // are all zero. Without GROUP BY the key is empty and all rows share one group.
                key.resize(at + f.DataSize + 1u, '\0');
                key[at] =
                    result.GetFieldData(group->FColumnNumber, row.data(), key.data() + at + 1) ? 1
                                                                                               : 0;
            }
            // groups.size() is read before the push below, so it is the position the new group
            // will take. For a known key the stored position is returned unchanged.
            auto [it, added] = index.try_emplace(key, groups.size());
            if (added) {
                groups.push_back({row, std::vector<TAggregateState>(FResultFields.size())});
            }
            // This reference is valid only until the next push_back, which may move the groups, so
            // it is taken anew for each row.
            TGroupState& state = groups[it->second];
            for (size_t i = 0; i < FResultFields.size(); ++i) {
                const TResultField& item = *FResultFields[i];
                if (item.FAggregateKind == 0) {
                    continue;
                }
                TExpToken* argument = item.FExpression->GetArgument(0);
                EvaluateOnSources(argument);
                AccumulateValue(item, state.Values[i], *argument);
            }
        }
        more = NextRow();
    }
    // With GROUP BY columns an empty source gives no rows. Without them the fresh states below
    // produce the single row, which HAVING can still reject.
    if (groups.empty() && FGroupByFields.empty()) {
        // One grouped row also over no rows.
        result.InitRecord(row.data());
        groups.push_back({row, std::vector<TAggregateState>(FResultFields.size())});
    }
    for (TGroupState& group : groups) {
        for (size_t i = 0; i < FResultFields.size(); ++i) {
            if (FResultFields[i]->FAggregateKind != 0) {
                StoreAggregate(*FResultFields[i], group.Values[i], group.Record.data());
            }
        }
        // The order matters: expressions over aggregates read values that the loop above has
        // stored, and HAVING may refer to both. Only then is the row appended, so a rejected group
        // does not reach the result table or the running sums.
        StoreAggregateExpressions(group.Record.data());
        if (EvaluateHaving(group.Record.data())) {
            result.AppendRecord(group.Record.data());
            ResultWritten();
        }
    }
    if (FHasRunSum) {
        CarryRunningSums();
    }
    // Rows beyond TOP go from the end of the result order.
    TrimToTop();
    if (!abort && lastPercent != 100) {
        bool ignored = false;
        FStatement->DoQueryProgress(100, ignored);
    }
    return !abort;
}

// Tells whether the answer can come from the record count or from one end of an index, without
// reading all rows. This needs a single table and a single item: COUNT(*), or MIN or MAX of a
// plain column with a suitable index. On success for MIN or MAX, FIndexAggregateIndex holds the
// index that GenerateIndexAggregateRow will use.
bool TDataQuery::CanAggregateByIndex() {
    if (FSourceTables.size() != 1 || FResultFields.size() != 1 || !FSubQueries.empty() ||
        !FSetQueries.empty() || FSubQueryKind != sqNone) {
        return false;
    }
    const TResultField& item = *FResultFields.front();
    TSourceTable* source = FirstSourceTable();
    if (item.FAggregateKind == akCount) {
        return item.FCountStar;
    }
    if ((item.FAggregateKind != akMin && item.FAggregateKind != akMax) || item.FCalculated ||
        item.FSourceTable != source) {
        return false;
    }
    const TFieldDescriptor* field = source->FCursor->GetTableFieldDesc(item.FSourceFieldNo);
    if (field == nullptr) {
        return false;
    }
    const uint16_t number = field->FieldNumber;
    return source->FCursor->FindIndexForFields(1, &number, false, false, FIndexAggregateIndex);
}

// Depends on CanAggregateByIndex having returned true, because it takes the only SELECT item and
// the index chosen there without testing them again.
bool TDataQuery::GenerateIndexAggregateRow() {
    TSourceTable& source = *FirstSourceTable();
    TDataCursor& cursor = *source.FCursor;
    TDataCursor& result = *FResultCursor;
    const TResultField& item = *FResultFields.front();
    std::vector<uint8_t> row(static_cast<size_t>(result.GetRecordSize()));
    result.InitRecord(row.data());
    TAggregateState state;
    if (item.FAggregateKind == akCount) {
        // The filters hold the whole WHERE clause: their set's size is the answer.
        state.Count = cursor.GetRecordCount();
        state.Null = false;
    } else {
        // Puts the cursor back on index 255 when the block is left, also by an exception. Errors
        // are swallowed because an exception leaving a destructor would end the program.
        struct TRecordOrder {
            TDataCursor& C;
            ~TRecordOrder() {
                try {
                    C.SetIndexNumber(255);
                } catch (...) {
                }
            }
        } restore{cursor};
        cursor.SetIndexNumber(FIndexAggregateIndex);
        const TIndexDescriptor& key = cursor.GetIndexDesc(FIndexAggregateIndex);
        const bool descending = key.Descending != 0 || key.FieldDescending[0] != 0;
        // The smallest value comes first on an ascending key; NULLs sort before every value
        // there and after them on a descending one, and are passed over.
        const bool forward = (item.FAggregateKind == akMin) != descending;
        // The record goes into the source table's own buffer because EvaluateOnSources is passed
        // only the expression, not a row.
        uint8_t* record = source.FRecordBuffer.data();
        TExpToken* argument = item.FExpression->GetArgument(0);
        if (forward) {
            cursor.SetToBegin();
        } else {
            cursor.SetToEnd();
        }
        while ((forward ? cursor.GetNextRecord(record) : cursor.GetPriorRecord(record)) ==
               TARN_NONE) {
            if (TDataCursor::GetRecordStatus(record) != 0) {
                continue;
            }
            EvaluateOnSources(argument);
            if (!argument->IsNull) {
                AccumulateValue(item, state, *argument);
                // The first non-NULL value in this direction is the extreme, so one is enough. If
                // the loop runs out without one, the state stays NULL and so does the result.
                break;
            }
        }
    }
    StoreAggregate(item, state, row.data());
    result.AppendRecord(row.data());
    ResultWritten();
    TrimToTop();
    bool ignored = false;
    FStatement->DoQueryProgress(100, ignored);
    return true;
}

// Fills the items that contain aggregates without being one, such as SUM(A) / COUNT(*). They are
// computed from the result row itself, so StoreAggregate must have run for all aggregate items of
// that row.
void TDataQuery::StoreAggregateExpressions(uint8_t* row) {
    TDataCursor& result = *FResultCursor;
    for (const auto& item : FResultFields) {
        if (!item->FHasAggregate || item->FAggregateKind != 0) {
            continue;
        }
        TExpToken* e = item->FExpression.get();
        EvaluateExpression(e, row, static_cast<TFieldDataSource*>(&result), &ReadFieldColumn,
                           FLocaleID);
        if (!StoreFieldValue(result, item->FFieldNo, row, *e)) {
            RaiseExecError("Internal error: type mismatch between column " + item->FResultName +
                           " and constant value " + item->FItemText + " in SELECT statement");
        }
    }
}

// Runs after all groups are appended, because only the result table's order tells which groups
// come before which. Group values 10, NULL and 5 become 10, 10 and 15.
void TDataQuery::CarryRunningSums() {
    // Each group's RUNSUM value gets the total of the groups before it in result order (a NULL
    // value takes the total as it stands).
    TDataCursor& result = *FResultCursor;
    std::vector<uint8_t> row(static_cast<size_t>(result.GetRecordSize()));
    std::vector<const TResultField*> items;
    for (const auto& item : FResultFields) {
        if (item->FAggregateKind == akRunSum) {
            items.push_back(item.get());
        }
    }
    // One running total per RUNSUM item, at the same position as in items. Exact types use totals
    // and floating point ones use floatTotals; the other slot stays 0.
    std::vector<int64_t> totals(items.size(), 0);
    std::vector<long double> floatTotals(items.size(), 0);
    result.SetIndexNumber(0);
    result.SetToBegin();
    while (result.GetNextRecord(row.data()) == TARN_NONE) {
        result.GetCurRecord(row.data(), true);
        for (size_t i = 0; i < items.size(); ++i) {
            const TResultField& item = *items[i];
            TExpToken value;
            value.DataType = item.FResultType;
            value.SubType = item.FResultSubType;
            value.Scale = item.FResultScale;
            // At least 8 bytes, so that the 64-bit integer or double written back below fits even
            // when the result type is smaller.
            value.SetDataSize(std::max<int32_t>(item.FResultSize, 8));
            value.FieldNo = static_cast<int16_t>(item.FFieldNo);
            ReadFieldColumn(static_cast<TFieldDataSource*>(&result), row.data(), value);
            const bool present = !value.IsNull;
            // The old flag is kept in present, and the value is then marked as not NULL so that a
            // group without a sum is stored with the total so far, or 0 if it comes first.
            value.IsNull = false;
            if (item.FResultType == kFieldFloat || item.FResultType == kFieldTimeStamp) {
                floatTotals[i] += present ? value.Get<double>() : 0.0;
                value.ClearData();
                value.Set<double>(static_cast<double>(floatTotals[i]));
            } else if (item.FResultType == kFieldBCD) {
                const int64_t v = present ? BcdValueAsCurrency(value.Data()) : 0;
                if (__builtin_add_overflow(totals[i], v, &totals[i])) {
                    RaiseExecError("Integer overflow in aggregate column " + item.FResultName);
                }
                value.ClearData();
                SetBcdValue(value.Data(), item.FResultScale, totals[i]);
            } else {
                const int64_t v = present ? IntegerValue(value) : 0;
                // Each group's own sum fitted the result type, but the carried total may not, so
                // both limits are tested again here before the value is narrowed.
                if (__builtin_add_overflow(totals[i], v, &totals[i]) ||
                    !FitsResultType(item.FResultType, totals[i])) {
                    RaiseExecError("Integer overflow in aggregate column " + item.FResultName);
                }
                value.ClearData();
                if (item.FResultType == kFieldLargeInt) {
                    value.Set<int64_t>(totals[i]);
                } else {
                    value.Set<int32_t>(static_cast<int32_t>(totals[i]));
                }
            }
            StoreFieldValue(result, item.FFieldNo, row.data(), value);
        }
        result.ModifyRecord(row.data());
        ResultWritten();
    }
}

}  // namespace tarn
