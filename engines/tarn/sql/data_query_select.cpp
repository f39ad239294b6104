// SELECT over one source table into a canned result table: the select list (star expansion,
// types, names), ORDER BY items, the result table with its key, and the plain row generation
// with the stop rules of TOP and the maximum row count.
//
// Design notes:
//   1. The result table's primary index realises the ORDER BY (or, without one, the source
//      table's primary-key order where its key columns are selected) and always ends with
//      RecordID, so equal keys keep the order in which the rows were generated.
//   2. TOP over an ORDER BY keeps the table at no more than TOP rows at any time: a row whose
//      key would fall behind the first TOP rows is never appended, and appending a row that
//      falls within them deletes the last row of the index order.
//   3. Every result value goes through the same store routine as INSERT and UPDATE values
//      (StoreFieldValue), so conversions and their errors are the same everywhere.
//
// DISTINCT keeps the first row of each set of equal rows (an in-memory set of the rows' field
// bytes). Joined tables are walked as nested loops in FROM order (data_query_sources.cpp).
// UNION, INTERSECT and EXCEPT merge the operands' canned results in memory by the rows' field
// bytes. RUNSUM, aggregates inside expressions, sub-queries, INTO
// and live results are refused with TARN_SQLEXEC "statement not supported yet" at preparation.

#include <algorithm>
#include <cstring>
#include <set>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/data_query.h"
#include "engines/tarn/sql/data_query_support.h"
#include "engines/tarn/sql/expression_rewriter.h"
#include "engines/tarn/sql/expression_verifier.h"
#include "engines/tarn/sql/field_data_source.h"
#include "engines/tarn/sql/query_statement.h"

namespace tarn {

namespace {

constexpr size_t kMaxNameLength = 60;
constexpr size_t kMaxOrderByColumns = 1024;
constexpr int32_t kMaxStringSize = 513;  // 512 characters and the terminating zero
constexpr uint16_t kRecordIDNumber = 65535;
constexpr size_t kRecordHeaderSize = 25;  // status, link, RecordID, RecordHash
// Byte of a field descriptor's in-memory part that marks a result-only field.
constexpr size_t kResultOnlyAt = 5;

// Keeps the last `length` characters of a name.
std::string LastCharacters(const std::string& name, size_t length) {
    return name.size() <= length ? name : name.substr(name.size() - length);
}

}  // namespace

// --- Select list ---------------------------------------------------------------------------------

std::string TDataQuery::MakeResultColumnName(const TResultField& item, size_t position) const {
    // Both arrays are indexed by the aggregate kind, with 0 for no aggregate. Names come from the
    // alias if there is one, else from the column: a sum over Amount becomes "Sum Of Amount",
    // while a sum over a calculation becomes "Sum Of Expr".
    static const char* const kPrefixes[] = {
        "",           "Sum Of ", "Running Sum Of ", "Min Of ", "Max Of ", "Average Of ",
        "StdDev Of ", "",        "Count Of ",       "List Of "};
    static const char* const kExpressionNames[] = {
        "Expression",    "Sum Of Expr",     "Running Sum Of Expr", "Min Of Expr",
        "Max Of Expr",   "Average Of Expr", "StdDev Of Expr",      "Expression",
        "Count Of Expr", "List of Expr"};
    // Keeps the kind inside the ten entries of both arrays; a larger one is named like a plain
    // item.
    const uint8_t kind = item.FAggregateKind < 10 ? item.FAggregateKind : 0;
    std::string base;
    if (!item.FNameGenerated) {
        base = LastCharacters(item.FResultName, kMaxNameLength);
    } else if (!item.FCalculated && !item.FColumnName.empty() &&
               (item.FColumnName != "*" || kind != 0)) {
        base = LastCharacters(kPrefixes[kind] + item.FColumnName, kMaxNameLength);
    } else {
        base = kExpressionNames[kind];
    }
    // Compares with the items in front of this one, so names have to be made in ascending order of
    // position. RecordID and RecordHash count as taken, which turns an alias RecordID into
    // RecordID_1.
    auto taken = [&](const std::string& name) {
        if (SameShortText(name, "RecordID") || SameShortText(name, "RecordHash")) {
            return true;
        }
        for (size_t i = 0; i < position; ++i) {
            if (SameShortText(FResultFields[i]->FResultName, name)) {
                return true;
            }
        }
        return false;
    };
    // A second "Sum Of Amount" becomes "Sum Of Amount_1". The suffix must fit into 60 characters:
    // a base of 60 with "_1" would need 62, so its last 58 characters are kept and the result is
    // 60 long again. An alias is given a suffix in the same way.
    std::string name = base;
    for (int32_t counter = 1; taken(name); ++counter) {
        const std::string suffix = "_" + std::to_string(counter);
        name = (base.size() + suffix.size() > kMaxNameLength
                    ? LastCharacters(base, kMaxNameLength - suffix.size())
                    : base) +
               suffix;
    }
    return name;
}

void TDataQuery::PrepareSelectList() {
    // Works in passes that depend on each other: hidden aggregate fields are appended, stars are
    // expanded, the count is checked, then the items are verified, typed, bound to source fields
    // and named in order. The aggregate calls inside larger expressions are replaced last, because
    // that needs the names, types and numbers of the hidden fields.
    TExpressionVerifier& v = Verifier();
    TSourceTable* table = FirstSourceTable();
    // The aggregate calls inside larger expressions become hidden result fields after the
    // visible ones.
    for (auto& hidden : FAggregateFields) {
        FResultFields.push_back(std::move(hidden));
    }
    FAggregateFields.clear();
    // Star expansion: one item per field of the table, in place of the star.
    for (size_t i = 0; i < FResultFields.size(); ++i) {
        TResultField& item = *FResultFields[i];
        // A star under an aggregate, as in COUNT(*), is no column list and stays as it is.
        if (item.FColumnName != "*" || item.FAggregateKind != 0) {
            continue;
        }
        if (item.FAlias != nullptr) {
            v.RaiseErrorAt(item.FAlias.get(),
                           "Invalid use of column correlation name " + item.FAlias->ColumnName);
        }
        // T.* gives the fields of T, * those of every table in FROM order.
        std::vector<TSourceTable*> sources;
        if (item.FTableName.empty()) {
            for (auto& t : FSourceTables) {
                sources.push_back(t.get());
            }
        } else {
            int32_t fieldNo = 0;
            TSourceTable* source = FindSourceColumn(item.FTableName, "*", fieldNo, true);
            if (source == nullptr) {
                v.ExpectedKindError(item.FExpression.get(), kkColumnName);
            }
            sources.push_back(source);
        }
        // Read now because the erase below destroys the item. The expanded columns all take the
        // star's place in the statement, so an error in one of them points there.
        const int32_t line = item.FExpression->Line;
        const int32_t column = item.FExpression->Column;
        std::vector<std::unique_ptr<TResultField>> fields;
        for (TSourceTable* source : sources) {
            for (int32_t n = 1; n <= source->FCursor->GetFieldCount(); ++n) {
                const TFieldDescriptor* field = source->FCursor->GetTableFieldDesc(n);
                auto added = std::make_unique<TResultField>(this);
                added->FTableName = source->FCorrelationName;
                added->SetColumnName(field->Name);
                added->FItemText = field->Name;
                // The added token is an unbound column, as if it had been written out in the
                // statement. The verification below binds it to its table and field.
                added->FExpression.reset(new TExpToken());
                TExpToken& c = *added->FExpression;
                c.Kind = tkColumn;
                c.Query = this;
                c.ColumnName = field->Name;
                c.Text = field->Name;
                c.TableName = source->FCorrelationName;
                c.Line = line;
                c.Column = column;
                fields.push_back(std::move(added));
            }
        }
        FResultFields.erase(FResultFields.begin() + static_cast<std::ptrdiff_t>(i));
        const size_t count = fields.size();
        FResultFields.insert(FResultFields.begin() + static_cast<std::ptrdiff_t>(i),
                             std::make_move_iterator(fields.begin()),
                             std::make_move_iterator(fields.end()));
        // Moves on to the last inserted item, so that the loop goes on behind the expansion: a
        // star at 1 with three fields fills 1 to 3, and i becomes 3. If a star at 0 yields
        // nothing, i wraps around and the loop's increment brings it back to 0.
        i += count;
        --i;
    }
    // Checked after the expansion, when the real number of columns is known. The item at
    // kMaxQueryFields exists here and is the first one too many.
    if (FResultFields.size() > kMaxQueryFields) {
        v.RaiseErrorAt(FResultFields[kMaxQueryFields]->FExpression.get(),
                       "Maximum number of columns (1024) exceeded");
    }
    // Has to be set before the first Verify, which reaches the source tables through this
    // callback; the SourceTable and FieldNo read further down come from it.
    v.SetColumnCallback(this, &TDataQuery::BindSourceColumn);
    for (size_t i = 0; i < FResultFields.size(); ++i) {
        TResultField& item = *FResultFields[i];
        TExpToken* e = item.FExpression.get();
        v.Verify(e, false, false);
        // Capped at 514, one above the string limit, so that the size still fits the 16-bit fields
        // below: a BLOB expression with a DataSize of 70000 would otherwise wrap to 4464.
        int32_t size = std::min(e->DataSize, kMaxStringSize + 1);
        if (e->DataType == vtString) {
            if (e->DataSize > kMaxStringSize) {
                v.RaiseErrorAt(
                    e, "Maximum field size (512) exceeded for column expression " + item.FItemText);
            }
            // String sizes include the terminating zero, so a 20-character column has 21. A size
            // of 0 or 1 tells nothing about the length, and the column gets the largest one.
            if (size <= 1) {
                size = kMaxStringSize;
            }
        } else if (e->DataType == kFieldBytes || e->DataType == kFieldVarBytes) {
            // Byte types have no terminating zero, so their limit is 512 where strings have 513.
            if (e->DataSize > kMaxStringSize - 1) {
                v.RaiseErrorAt(
                    e, "Maximum field size (512) exceeded for column expression " + item.FItemText);
            }
            if (size == 0) {
                size = kMaxStringSize - 1;
            }
        } else if (e->DataType == kFieldBlob) {
            // A constant NULL that has none of the types above gives the result column no usable
            // type.
            FHasBlobColumns = true;
        } else if (e->Kind == tkConstant && e->IsNull) {
            v.RaiseErrorAt(e, "Invalid column expression");
        }
        item.FSourceType = item.FResultType = e->DataType;
        item.FSourceSubType = item.FResultSubType = e->SubType;
        item.FSourceSize = item.FResultSize = static_cast<uint16_t>(size);
        item.FSourceScale = item.FResultScale = e->Scale;
        item.FFieldNo = static_cast<uint16_t>(i + 1);
        // The result type stays that of the whole aggregate call, while the source type becomes
        // that of its argument. For a plain argument e moves on to the column itself, so that the
        // binding below finds its table and field.
        if (item.FAggregateKind != 0 && e->GetArgument(0) != nullptr) {
            const TExpToken* argument = e->GetArgument(0);
            item.FSourceType = argument->DataType;
            item.FSourceSubType = argument->SubType;
            item.FSourceScale = argument->Scale;
            if (!item.FCalculated) {
                e = e->GetArgument(0);
            }
        }
        if (!item.FCalculated) {
            auto* source = dynamic_cast<TSourceTable*>(e->SourceTable);
            item.FSourceTable = source;
            item.FSourceFieldNo = static_cast<uint16_t>(e->FieldNo);
            if (item.FCountStar) {
                // COUNT(*) stands on the first field of the first table.
                int32_t fieldNo = 0;
                source = FindSourceColumn(item.FTableName, "*", fieldNo, true);
                if (source == nullptr) {
                    v.ExpectedKindError(e, kkColumnName);
                }
                item.FSourceTable = source;
                item.FSourceFieldNo = 1;
            }
            // The correlation name replaces what the statement wrote, and CheckOrderBy compares
            // qualified ORDER BY columns with it.
            item.FTableName = source != nullptr ? source->FCorrelationName : item.FTableName;
        } else {
            item.FSourceTable = table;
        }
        // Named last within the pass, since the earlier items already have their final names and
        // this one has to differ from them.
        item.FResultName = MakeResultColumnName(item, i);
    }
    if (FHasAggregateExpr) {
        // One counter runs through all items, so the calls found from left to right take the
        // hidden fields in their order: SUM(A) / COUNT(B) followed by MAX(C) uses the first,
        // second and third hidden field.
        size_t next = 0;
        for (const auto& item : FResultFields) {
            if (item->FHasAggregate && item->FAggregateKind == 0) {
                // Ownership is taken out of the item for the call, because the root itself may be
                // an aggregate call that is freed and replaced.
                TExpToken* root = item->FExpression.release();
                ReplaceAggregateCalls(root, next);
                item->FExpression.reset(root);
            }
        }
    }
}

void TDataQuery::ReplaceAggregateCalls(TExpToken*& node, size_t& next) {
    // Walks the tree from the node to its left side, right side and arguments, which must be the
    // order in which the hidden fields were collected, since calls and fields are matched by
    // sequence alone. A replaced call is not searched further.
    if (node == nullptr) {
        return;
    }
    if (node->Kind == tkFunction && IsAggregateCode(node->Code)) {
        while (next < FResultFields.size() && !FResultFields[next]->FHidden) {
            ++next;
        }
        if (next == FResultFields.size()) {
            RaiseExecError("Internal error: aggregate column not found");
        }
        const TResultField& hidden = *FResultFields[next++];
        // A column of the finished group row in the result table.
        auto* column = new TExpToken();
        column->Kind = tkColumn;
        column->Query = this;
        // Name and number are those of the result table, not of a source: the finished expression
        // is computed from values the grouped row already holds.
        column->ColumnName = column->Text = hidden.FResultName;
        column->FieldNo = static_cast<int16_t>(hidden.FFieldNo);
        column->DataType = hidden.FResultType;
        column->SubType = hidden.FResultSubType;
        column->SetDataSize(std::max<int32_t>(hidden.FResultSize, 8));
        column->Scale = hidden.FResultScale;
        // The position is copied before the call is freed, so that a later error can still point
        // to where it stood.
        column->Line = node->Line;
        column->Column = node->Column;
        FreeExpTokenTree(node);
        node = column;
        return;
    }
    ReplaceAggregateCalls(node->Left, next);
    ReplaceAggregateCalls(node->Right, next);
    for (TExpToken*& argument : node->Arguments) {
        ReplaceAggregateCalls(argument, next);
    }
}

// --- ORDER BY ------------------------------------------------------------------------------------

void TDataQuery::CheckOrderBy() {
    // Gives each ORDER BY item the number of a result column, which MatchOrderByIndex and
    // CreateResultTable then use. A column that is not in the select list is an error here, and
    // BLOB columns are refused because they cannot form a key.
    TExpressionVerifier& v = Verifier();
    if (FOrderByFields.size() > kMaxOrderByColumns) {
        v.RaiseErrorAt(FOrderByFields[kMaxOrderByColumns]->FItem.get(),
                       "Maximum number of ORDER BY columns (1024) exceeded");
    }
    for (auto& order : FOrderByFields) {
        TExpToken* node = order->FItem.get();
        if (node->Kind != tkColumn) {
            // A column number: 1 to the number of select items.
            const int32_t n = node->Get<int32_t>();
            if (n < 1 || static_cast<size_t>(n) > FResultFields.size()) {
                v.ExpectedError(node, "column number");
            }
            order->FColumnNumber = static_cast<uint16_t>(n);
            if (FResultFields[static_cast<size_t>(n - 1)]->FResultType == kFieldBlob) {
                v.RaiseErrorAt(node, "Invalid ORDER BY BLOB column number");
            }
            continue;
        }
        // Source column names are tried before result names. In SELECT Price AS Cost, Cost AS
        // Price, ORDER BY Price finds the first item through its source name, although the second
        // one carries that name in the result.
        const TResultField* found = nullptr;
        for (const auto& item : FResultFields) {
            if (item->FAggregateKind == 0 && !item->FCalculated &&
                SameShortText(item->FColumnName, order->FColumnName) &&
                (order->FTableName.empty() || SameShortText(item->FTableName, order->FTableName))) {
                found = item.get();
                break;
            }
        }
        // A qualified name such as T.Total cannot mean an alias, so result names are tried for
        // unqualified ones alone.
        if (found == nullptr && order->FTableName.empty()) {
            for (const auto& item : FResultFields) {
                if (SameShortText(item->FResultName, order->FColumnName)) {
                    found = item.get();
                    break;
                }
            }
        }
        if (found == nullptr) {
            v.ExpectedError(node, "column name");
        }
        if (found->FResultType == kFieldBlob) {
            v.RaiseErrorAt(node, "Invalid ORDER BY BLOB column name");
        }
        order->FColumnNumber = found->FFieldNo;
    }
}

// --- Preparation ---------------------------------------------------------------------------------

void TDataQuery::PrepareSelect() {
    // Decides between a live result and a canned one and prepares what that needs. The order
    // matters: the sources must be open before the select list is bound, the list must be complete
    // before ORDER BY and the operands of set operations are checked, and the live test needs the
    // ORDER BY column numbers.
    if (FHasHaving && !FHasGroupBy) {
        Verifier().RaiseErrorAt(FHavingCondition.get(),
                                "A GROUP BY clause must exist in order to use the HAVING clause");
    }
    if (FHasGroupBy) {
        FDistinct = false;
    }
    if (FSelectIdentity) {
        // One INTEGER column, filled at execution with the session's last identity value.
        auto item = std::make_unique<TResultField>(this);
        item->FCalculated = true;
        item->FResultName = "Identity";
        item->FNameGenerated = false;
        item->FResultType = item->FSourceType = kFieldInteger;
        item->FResultSize = item->FSourceSize = 4;
        item->FFieldNo = 1;
        item->FItemText = "@@IDENTITY";
        FResultFields.clear();
        FResultFields.push_back(std::move(item));
        FRequestLive = false;
        OpenTargetTable();
        CreateResultTable();
        return;
    }
    // A live result is the source table's own cursor, opened writable; a canned one only reads
    // the sources.
    const bool liveWanted = FRequestLive && FTargetTableName.empty() && !FDistinct &&
                            FSourceTables.size() == 1 && FJoinExpressions.empty() && !FHasGroupBy &&
                            !FHasHaving && FTopCount < 0 && FSetQueries.empty() &&
                            FSubQueries.empty() && FSubQueryKind == sqNone &&
                            FSetOperation == soNone;
    // Set before OpenSourceTables, since the mode of opening the sources depends on it.
    FRequestLive = liveWanted;
    OpenSourceTables();
    PrepareSelectList();
    // An item such as SUM(A) + 1 is neither: it counts as no plain column, and its sum is found as
    // a hidden aggregate field. SELECT SUM(A), B has both and needs a GROUP BY, and so does a
    // constant beside an aggregate.
    const TResultField* firstAggregate = nullptr;
    bool plainColumns = false;
    for (const auto& item : FResultFields) {
        if (item->FAggregateKind != 0) {
            firstAggregate = firstAggregate != nullptr ? firstAggregate : item.get();
        } else if (!item->FHasAggregate) {
            plainColumns = true;
        }
    }
    if (firstAggregate != nullptr && plainColumns && !FHasGroupBy) {
        Verifier().RaiseErrorAt(
            firstAggregate->FExpression.get(),
            "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
    }
    // Aggregates without GROUP BY still count as grouping, with the whole source as one group. The
    // index shortcut is considered in that case alone.
    FGrouped = FHasGroupBy || firstAggregate != nullptr;
    FIndexAggregate = !FHasGroupBy && FGrouped && CanAggregateByIndex();
    for (const auto& operand : FSetQueries) {
        if (operand->FResultFields.size() != FResultFields.size()) {
            // Picks the operand's column to report: with 3 columns here and 5 there it is the
            // operand's fourth, the first surplus one; with 3 here and 2 there it is the operand's
            // last.
            const size_t at = std::min(operand->FResultFields.size(), FResultFields.size());
            const auto& item =
                operand->FResultFields[std::min(at, operand->FResultFields.size() - 1)];
            Verifier().RaiseErrorAt(item->FExpression.get(),
                                    "The number of columns in queries involved in a UNION, "
                                    "INTERSECT, or EXCEPT operation must match");
        }
    }
    if (FHasOrderBy) {
        CheckOrderBy();
    }
    if (FHasWhere) {
        VerifyWhere(true);
    }
    uint8_t liveIndex = 0;
    if (liveWanted && CanBeLive(liveIndex)) {
        FLiveResult = true;
        // The source table keeps ownership of this cursor; the flag tells later steps that
        // FResultCursor is borrowed and needs no result table, plan or transaction of its own.
        FResultIsSourceCursor = true;
        AllocRecordBuffers();
        PrepareJoins();
        SetLiveResultFields();
        FResultCursor = FirstSourceTable()->FCursor.get();
        FResultCursor->SetQueryResult(true);
        // Without ORDER BY liveIndex is 0, so a live result runs in primary-key order.
        FResultCursor->SetIndexNumber(liveIndex);
        return;
    }
    // From here on the result is canned, even if the statement asked for a live one.
    FRequestLive = false;
    if (FHasGroupBy) {
        CheckGroupBy();
        if (FHasHaving) {
            PrepareHaving();
        }
    } else if (FDistinct) {
        CheckDistinct();
    }
    FLiveResult = false;
    FResultIsSourceCursor = false;
    AllocRecordBuffers();
    PrepareJoins();
    // OpenTargetTable creates FResultCursor, which CreateResultTable needs in place to build the
    // table.
    OpenTargetTable();
    CreateResultTable();
}

// --- Live results --------------------------------------------------------------------------------

namespace {

// The select item of a source field position of the single source table, or nullptr.
const TResultField* ItemOfSourceField(const TDataQuery& query, int32_t position) {
    // If a column is selected twice, the first item stands for it.
    for (const auto& item : query.FResultFields) {
        if (item->FSourceFieldNo == position) {
            return item.get();
        }
    }
    return nullptr;
}

// True if each bound source column of the tree is among the select items, which an empty tree
// fulfils. One unselected column is enough to fail: WHERE City = 'Rome' AND Age > 30 needs both
// City and Age in the select list.
bool ColumnsSelected(const TDataQuery& query, const TExpToken* tree) {
    if (tree == nullptr) {
        return true;
    }
    if (tree->Kind == tkColumn && tree->SourceTable != nullptr && tree->FieldNo > 0 &&
        ItemOfSourceField(query, tree->FieldNo) == nullptr) {
        return false;
    }
    if (!ColumnsSelected(query, tree->Left) || !ColumnsSelected(query, tree->Right)) {
        return false;
    }
    return std::all_of(tree->Arguments.begin(), tree->Arguments.end(),
                       [&](const TExpToken* a) { return ColumnsSelected(query, a); });
}

}  // namespace

// Tries the primary index in slot 0 first and then the secondary ones, and takes the first whose
// leading columns are the ORDER BY columns in the same order. ORDER BY City, Name fits a key
// (City, Name, Zip) but not (Name, City). On failure index is left as it was.
bool TDataQuery::MatchOrderByIndex(uint8_t& index) const {
    TSourceTable* first = FirstSourceTable();
    TDataCursor& cursor = *first->FCursor;
    for (int32_t slot = 0; slot <= cursor.GetIndexCount(); ++slot) {
        const TIndexDescriptor& key = cursor.GetIndexDesc(slot);
        if (key.FieldCount < FOrderByFields.size()) {
            continue;
        }
        bool fits = true;
        bool anyString = false;
        for (size_t i = 0; i < FOrderByFields.size() && fits; ++i) {
            const TOrderByField& order = *FOrderByFields[i];
            const TResultField& item = *FResultFields[order.FColumnNumber - 1];
            const TFieldDescriptor* field = item.FSourceTable == first
                                                ? cursor.GetTableFieldDesc(item.FSourceFieldNo)
                                                : nullptr;
            // Gives up at once instead of trying the next slot: no index of the table can order by
            // a calculated value, an aggregate or another table's column.
            if (item.FCalculated || item.FAggregateKind != 0 || field == nullptr) {
                return false;
            }
            const bool descending = key.FieldDescending[i] != 0 || key.Descending != 0;
            fits = key.FieldNumbers[i] == field->FieldNumber &&
                   (FImpliedOrderBy || descending == order.FDescending);
            anyString = anyString || field->DataType == kFieldString;
        }
        // Case matters if at least one ordering column is a string; for numbers alone, an index of
        // either kind will do.
        if (fits && anyString && (key.CaseInsensitive != 0) != FOrderByNoCase) {
            fits = false;
        }
        if (fits) {
            index = static_cast<uint8_t>(slot);
            return true;
        }
    }
    return false;
}

// PrepareSelect has already excluded joins, DISTINCT and the like; this tests what is known after
// binding. Each item must be a plain visible field of the table, since the user writes through the
// result, and an ORDER BY needs an existing index because a live result is not sorted.
bool TDataQuery::CanBeLive(uint8_t& index) const {
    index = 0;
    if (FGrouped) {
        return false;
    }
    const int32_t fieldCount = FirstSourceTable()->FCursor->GetFieldCount();
    for (const auto& item : FResultFields) {
        if (item->FCalculated || item->FAggregateKind != 0 || item->FHidden ||
            item->FSourceFieldNo < 1 || item->FSourceFieldNo > fieldCount) {
            return false;
        }
    }
    if (FHasOrderBy && !MatchOrderByIndex(index)) {
        return false;
    }
    // The WHERE filters read the result cursor's fields: each column must be one of them.
    return ColumnsSelected(*this, FWhereCondition.get());
}

// Replaces the cursor's field list with the selected columns in select order. The descriptors are
// copies of the table's, so type, rules and FieldNumber remain, unlike in CreateResultTable, which
// numbers the fields anew. Just the name and the origin change.
void TDataQuery::SetLiveResultFields() {
    TSourceTable& source = *FirstSourceTable();
    TDataCursor& cursor = *source.FCursor;
    // A remote client gets the name of the database, a local one its path, so that no server
    // folder shows up in the field origins.
    const std::string database = Session()->ServesRemoteClient()
                                     ? source.FDirectory->GetDatabaseName()
                                     : source.FDirectory->Path();
    std::vector<TFieldDescriptor> fields;
    for (const auto& item : FResultFields) {
        TFieldDescriptor f = *cursor.GetTableFieldDesc(item->FSourceFieldNo);
        f.Name = item->FResultName.substr(0, kMaxNameLength);
        TDataCursor::SetFieldOrigin(f, source.FTableName + "." + item->FColumnName,
                                    item->FSourceFieldNo, database);
        fields.push_back(f);
    }
    cursor.SetFieldDescs(std::move(fields));
}

// Turns table field positions into positions in the live result, for filters that read the
// narrowed field list. It must run once per tree: if field 3 is the first select item it becomes
// 1, and a second pass would take that 1 for the table's first field.
void TDataQuery::RemapLiveColumns(TExpToken* tree) const {
    if (tree == nullptr) {
        return;
    }
    if (tree->Kind == tkColumn && tree->SourceTable != nullptr && tree->FieldNo > 0) {
        if (const TResultField* item = ItemOfSourceField(*this, tree->FieldNo)) {
            tree->FieldNo = static_cast<int16_t>(item->FFieldNo);
        }
    }
    RemapLiveColumns(tree->Left);
    RemapLiveColumns(tree->Right);
    for (TExpToken* argument : tree->Arguments) {
        RemapLiveColumns(argument);
    }
}

void TDataQuery::WriteLiveResultPlan() {
    if (!PlanWanted()) {
        return;
    }
    const TSourceTable& source = *FirstSourceTable();
    TDataCursor& cursor = *source.FCursor;
    AddPlanLine("Result Set Generation");
    AddPlanLine("---------------------");
    AddPlanLine("");
    AddPlanLine("Result set will be live");
    AddPlanLine("");
    AddPlanLine("Result set will consist of one or more rows");
    AddPlanLine("");
    // Index 255 stands for no index, the physical order of the records; MergeSetQueries uses the
    // same number.
    const uint8_t index = cursor.IndexNumber();
    if (index == 255) {
        AddPlanLine("Result set will be in physical record order for the table " +
                    source.FTableName);
    } else if (index == 0) {
        AddPlanLine("Result set will be ordered by the primary index for the table " +
                    source.FTableName);
    } else {
        // The fixed text has 50 characters, so the cut at 110 leaves 60 for the index name. The 15
        // characters of " for the table " then bring it to 125, so the second cut removes nothing.
        const std::string text =
            ("Result set will be ordered by the secondary index " + cursor.GetIndexDesc(index).Name)
                .substr(0, 110);
        AddPlanLine((text + " for the table ").substr(0, 125) + source.FTableName);
    }
    AddPlanLine("");
}

void TDataQuery::CreateResultTable() {
    // Null for a query without a source table, as with the identity column, so each use of it
    // below depends on a test.
    TSourceTable* first = FirstSourceTable();
    TCreateTableDef def;
    def.LocaleID = FLocaleID;
    def.UserMajor = FUserMajorVersion;
    def.UserMinor = FUserMinorVersion;
    def.Description = FDescription;
    def.BlobBlockSize = FBlobBlockSize;
    const std::string database = first == nullptr ? std::string()
                                 : Session()->ServesRemoteClient()
                                     ? first->FDirectory->GetDatabaseName()
                                     : first->FDirectory->Path();
    for (const auto& item : FResultFields) {
        TFieldDescriptor f;
        // A plain column takes over the source's descriptor with type and size; calculated and
        // aggregate columns are described from what PrepareSelectList worked out.
        if (!item->FCalculated && item->FAggregateKind == 0 && item->FSourceTable != nullptr) {
            auto* source = static_cast<TSourceTable*>(item->FSourceTable);
            f = *source->FCursor->GetTableFieldDesc(item->FSourceFieldNo);
            // The result takes the largest BLOB block size among the source tables whose columns
            // it copies.
            def.BlobBlockSize = std::max(def.BlobBlockSize, source->FCursor->GetBlobBlockSize());
        } else {
            f.DataType = item->FResultType;
            f.SubType = item->FResultSubType;
            if (f.DataType == kFieldString) {
                // The result size includes the terminating zero and the declared size does not: 21
                // becomes 20.
                f.DeclaredSize = static_cast<uint16_t>(item->FResultSize - 1);
            } else if (f.DataType == kFieldBytes || f.DataType == kFieldVarBytes) {
                f.DeclaredSize = item->FResultSize;
            } else if (f.DataType == kFieldBCD) {
                f.Decimals = item->FResultScale;
            }
        }
        f.FieldNumber = item->FFieldNo;
        f.Name = item->FResultName.substr(0, kMaxNameLength);
        // The rules of the source column are taken off, since the result must accept whatever the
        // query yields. Left in place, a required column could refuse a NULL, and a default could
        // put a value where the query gave none.
        f.CharCase = 0;
        f.Required = 0;
        f.DefaultValue.clear();
        f.MinValue.clear();
        f.MaxValue.clear();
        f.CompressionLevel = 0;
        f.MemoryOnly.fill(0);
        f.MemoryOnly[kResultOnlyAt] = item->FHidden ? 1 : 0;
        if (!item->FCalculated) {
            auto* source = static_cast<TSourceTable*>(item->FSourceTable);
            TDataCursor::SetFieldOrigin(f, source->FTableName + "." + item->FColumnName,
                                        item->FSourceFieldNo, database);
        }
        def.Fields.push_back(f);
    }
    // Primary index: the ORDER BY, or the source's primary-key order, then RecordID.
    TIndexDescriptor& primary = def.Indexes[0];
    primary.Unique = 1;
    primary.Compression = 3;
    uint8_t count = 0;
    if (FHasOrderBy) {
        primary.CaseInsensitive = FOrderByNoCase ? 1 : 0;
        bool allDescending = true;
        for (const auto& order : FOrderByFields) {
            // One key place stays free for the RecordID. ORDER BY columns beyond the others are
            // left out of the key and do not affect the order.
            if (count == kMaxIndexFields - 1) {
                break;
            }
            primary.FieldNumbers[count] = order->FColumnNumber;
            primary.FieldDescending[count] = order->FDescending ? 1 : 0;
            allDescending = allDescending && order->FDescending;
            ++count;
        }
        primary.Descending = allDescending ? 1 : 0;
    } else if (FHasGroupBy) {
        for (const auto& group : FGroupByFields) {
            primary.FieldNumbers[count++] = group->FColumnNumber;
        }
    } else if (first != nullptr) {
        // The key columns are taken in the order of the source key, not of the select list: with a
        // key (CustNo, OrderNo) and SELECT OrderNo, CustNo the result key is 2, 1, RecordID. A key
        // column that is not selected is passed over, and with none selected the RecordID alone
        // remains.
        const TIndexDescriptor& key = first->FCursor->GetIndexDesc(0);
        for (uint8_t k = 0; k < key.FieldCount; ++k) {
            for (const auto& item : FResultFields) {
                if (count < kMaxIndexFields - 1 && !item->FCalculated &&
                    item->FSourceTable == first && item->FSourceFieldNo != 0 &&
                    first->FCursor->GetTableFieldDesc(item->FSourceFieldNo)->FieldNumber ==
                        key.FieldNumbers[k]) {
                    primary.FieldNumbers[count] = item->FFieldNo;
                    primary.FieldDescending[count] = key.FieldDescending[k];
                    ++count;
                }
            }
        }
    }
    // Makes every key distinct, which the unique flag set above relies on: rows with equal ORDER
    // BY values would otherwise collide.
    primary.FieldNumbers[count] = kRecordIDNumber;
    primary.FieldCount = static_cast<uint8_t>(count + 1);
    def.Indexes[kIndexSlots - 1] = TIndexDescriptor::TextIndex();
    // Computed once fields and indexes are complete, since the smallest usable page depends on the
    // key lengths.
    def.IndexPageSize = TDataCursor::MinIndexPageSize(def);
    def.LastAutoInc = 0;
    FResultCursor->SetQueryResult(true);
    FResultCursor->SetNoTriggers(true);
    def.Overwrite = true;
    FResultCursor->CreateTable(def);
}

// --- Generation ----------------------------------------------------------------------------------

bool TDataQuery::RowLimitReached(int32_t count) const {
    // The caller asks before it stores a row, with the number of rows taken so far: a limit of 10
    // stops at the eleventh matching row, and a limit of 0 at the first. A negative value means no
    // limit. TOP may end the reading early just where no later step reorders, drops or merges
    // rows; otherwise InsertTopRow or TrimToTop applies it.
    if (FMaxRowCount >= 0 && count >= FMaxRowCount) {
        return true;
    }
    return FTopCount >= 0 && count >= FTopCount && !FHasOrderBy && !FDistinct &&
           FSetQueries.empty();
}

// With TOP 3 and the keys 10, 20, 30 in the table, a row with 25 removes 30 and leaves 10, 20, 25,
// while another 30 is dropped. The result must be positioned by its primary index, so that its
// last row is the one with the highest key. The spare buffer receives that row.
void TDataQuery::InsertTopRow(std::vector<uint8_t>& row, std::vector<uint8_t>& spare) {
    TDataCursor& result = *FResultCursor;
    if (result.GetRecordCount() < FTopCount) {
        result.AppendRecord(row.data());
        ResultWritten();
        return;
    }
    result.SetToEnd();
    // Also covers TOP 0: the table is empty, no last row is found and nothing is stored.
    if (result.GetPriorRecord(spare.data()) != TARN_NONE) {
        return;
    }
    // Only a row whose ORDER BY key lies below the last row's enters; the last row goes first,
    // so the table never holds more than TOP rows. The keys end with the 4-byte RecordID, which
    // takes no part: a row equal to the last one comes after it.
    const uint16_t length = result.KeyLength();
    std::vector<uint8_t> rowKey(length), lastKey(length);
    result.BuildKeyFromRecord(row.data(), rowKey.data());
    result.BuildKeyFromRecord(spare.data(), lastKey.data());
    if (result.CompareIndexKeys(rowKey.data(), lastKey.data(), static_cast<uint16_t>(length - 4)) >=
        0) {
        return;
    }
    // Deletes the row that GetPriorRecord stopped on, so nothing may move the cursor between that
    // read and this call.
    result.DeleteRecord();
    result.AppendRecord(row.data());
    ResultWritten();
}

bool TDataQuery::GenerateRows() {
    TSourceTable& source = *FirstSourceTable();
    TDataCursor& result = *FResultCursor;
    const size_t size = static_cast<size_t>(result.GetRecordSize());
    std::vector<uint8_t> row(size), spare(size);
    // If the result is keyed by RecordID alone and has one source, its rows take over the source's
    // RecordIDs. In a join one source row can appear several times, and its ID would no longer be
    // unique.
    const bool keepIDs = result.HasDefaultPrimaryIndex() && FSourceTables.size() == 1;
    result.SetKeepRecordIDs(keepIDs);
    // Switches the keeping of RecordIDs off again on every way out, an exception from an
    // expression or a store included.
    struct TKeepIDsReset {
        TDataCursor& Cursor;
        ~TKeepIDsReset() { Cursor.SetKeepRecordIDs(false); }
    } reset{result};
    const bool top = FTopCount >= 0 && FHasOrderBy && !FDistinct && FSetQueries.empty();
    std::set<std::string> seen;
    // At least 1, so that the percentage is not divided by zero for an empty table. It counts the
    // first table alone; a join can yield more combinations than that, hence the cap at 100 below.
    // With 200 records and a step of 5, the first report comes at the tenth row.
    const int64_t total = std::max<int64_t>(source.FCursor->GetRecordCount(), 1);
    const int32_t step = FStatement->GetProgressStep();
    int32_t lastPercent = 0;
    int64_t done = 1;
    int32_t count = 0;
    bool abort = false;
    bool more = FirstRow();
    while (more && !abort) {
        const auto percent = static_cast<int32_t>(std::min<int64_t>(done * 100 / total, 100));
        ++done;
        if (percent >= lastPercent + step) {
            lastPercent = percent;
            // The callback can set abort. The row at hand is still finished, then the loop ends.
            FStatement->DoQueryProgress(static_cast<uint16_t>(percent), abort);
        }
        // Rows that fail the condition count for the progress but not for the limits.
        if (EvaluateRowCondition()) {
            if (RowLimitReached(count)) {
                break;
            }
            // The same buffer serves all rows, so it is initialised again before the next one is
            // built; bytes left from an earlier row would also spoil the comparison for DISTINCT.
            result.InitRecord(row.data());
            BuildResultRow(row.data());
            if (keepIDs) {
                TDataCursor::SetBufferRecordID(
                    row.data(), TDataCursor::GetBufferRecordID(source.FRecordBuffer.data()));
            }
            // DISTINCT drops a row whose values an earlier row had (header bytes aside); the
            // dropped row still counts for the stop rule.
            const bool duplicate =
                FDistinct &&
                !seen.emplace(reinterpret_cast<const char*>(row.data()) + kRecordHeaderSize,
                              size - kRecordHeaderSize)
                     .second;
            if (duplicate) {
            } else if (top) {
                InsertTopRow(row, spare);
            } else {
                result.AppendRecord(row.data());
                ResultWritten();
            }
            ++count;
        }
        more = NextRow();
    }
    // During the loop TOP was not applied to a DISTINCT query, since the limit is meant for rows
    // without duplicates.
    if (FDistinct) {
        TrimToTop();
    }
    if (!abort && lastPercent != 100) {
        bool ignored = false;
        FStatement->DoQueryProgress(100, ignored);
    }
    // False means the progress callback stopped the query. Reaching a row limit is a normal end.
    return !abort;
}

// Deletes from the end of the active order until TOP rows remain: TOP 2 over five rows deletes
// three. The position is set anew for each row because the deletion changes it. The index of the
// wanted order has to be active.
void TDataQuery::TrimToTop() {
    if (FTopCount < 0) {
        return;
    }
    TDataCursor& result = *FResultCursor;
    std::vector<uint8_t> last(static_cast<size_t>(result.GetRecordSize()));
    while (result.GetRecordCount() > FTopCount) {
        result.SetToEnd();
        if (result.GetPriorRecord(last.data()) != TARN_NONE) {
            break;
        }
        result.DeleteRecord();
        ResultWritten();
    }
}

void TDataQuery::MergeSetQueries() {
    TDataCursor& result = *FResultCursor;
    const size_t size = static_cast<size_t>(result.GetRecordSize());
    // The header is left out because RecordIDs differ even between equal rows. With a record of 65
    // bytes, 40 are compared.
    auto fieldBytes = [&](const std::vector<uint8_t>& row) {
        return std::string(reinterpret_cast<const char*>(row.data()) + kRecordHeaderSize,
                           size - kRecordHeaderSize);
    };
    // The rows so far, in the order they were generated.
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> row(size);
    result.SetIndexNumber(255);
    result.SetToBegin();
    while (result.GetNextRecord(row.data()) == TARN_NONE) {
        rows.push_back(row);
    }
    auto distinct = [&](std::vector<std::vector<uint8_t>>& list) {
        std::set<std::string> seen;
        std::vector<std::vector<uint8_t>> kept;
        for (auto& r : list) {
            if (seen.insert(fieldBytes(r)).second) {
                kept.push_back(std::move(r));
            }
        }
        list = std::move(kept);
    };
    // The operands are merged from left to right, each into the outcome of those before it: A
    // UNION ALL B EXCEPT C takes C away from A and B together. They are not executed here, so
    // their result cursors must already hold their rows.
    for (const auto& operand : FSetQueries) {
        // The operand's rows in this result's layout.
        TDataCursor& source = *operand->FResultCursor;
        std::vector<uint8_t> in(static_cast<size_t>(source.GetRecordSize()));
        std::vector<std::vector<uint8_t>> others;
        TExpToken value;
        source.SetToBegin();
        while (source.GetNextRecord(in.data()) == TARN_NONE) {
            // The operand's values are stored into a record of this result, which converts them to
            // its column types. Equal values then have equal bytes, even where the two queries use
            // different types or sizes.
            result.InitRecord(row.data());
            for (size_t i = 0; i < FResultFields.size(); ++i) {
                const TResultField& item = *operand->FResultFields[i];
                value.DataType = item.FResultType;
                value.SubType = item.FResultSubType;
                value.Scale = item.FResultScale;
                value.SetDataSize(std::max<int32_t>(item.FResultSize, 8));
                value.FieldNo = static_cast<int16_t>(item.FFieldNo);
                ReadFieldColumn(static_cast<TFieldDataSource*>(&source), in.data(), value);
                value.DataSize = item.FResultSize;
                if (!StoreFieldValue(result, static_cast<int32_t>(i + 1), row.data(), value)) {
                    RaiseExecError(
                        "Internal error: type mismatch between columns in UNION, INTERSECT, or "
                        "EXCEPT operation");
                }
            }
            others.push_back(row);
        }
        // Counts equal rows separately, which the ALL forms need: there one row of the operand
        // pairs with one row of the result.
        std::multiset<std::string> present;
        for (const auto& r : others) {
            present.insert(fieldBytes(r));
        }
        switch (operand->FSetOperation) {
            case soUnionAll:
                rows.insert(rows.end(), others.begin(), others.end());
                break;
            case soUnion:
                rows.insert(rows.end(), others.begin(), others.end());
                distinct(rows);
                break;
            case soIntersect:
            case soIntersectAll: {
                if (operand->FSetOperation == soIntersect) {
                    distinct(rows);
                }
                std::vector<std::vector<uint8_t>> kept;
                for (auto& r : rows) {
                    auto it = present.find(fieldBytes(r));
                    if (it != present.end()) {
                        if (operand->FSetOperation == soIntersectAll) {
                            // Erasing by iterator removes one copy; erasing by value would remove
                            // all equal ones. With three equal rows here and two in the operand,
                            // INTERSECT ALL keeps two, while INTERSECT first reduces the three to
                            // one.
                            present.erase(it);
                        }
                        kept.push_back(std::move(r));
                    }
                }
                rows = std::move(kept);
                break;
            }
            default: {  // EXCEPT, EXCEPT ALL
                if (operand->FSetOperation == soExcept) {
                    distinct(rows);
                }
                std::vector<std::vector<uint8_t>> kept;
                for (auto& r : rows) {
                    auto it = present.find(fieldBytes(r));
                    if (it == present.end()) {
                        kept.push_back(std::move(r));
                    } else if (operand->FSetOperation == soExceptAll) {
                        // A match uses up one copy of the operand: three equal rows EXCEPT ALL one
                        // leave two, because the first finds the copy and the others find none.
                        present.erase(it);
                    }
                }
                rows = std::move(kept);
                break;
            }
        }
    }
    // The merged rows exist in memory at this point, so the table can be emptied and written anew.
    result.EmptyTable();
    result.SetKeepRecordIDs(false);
    for (auto& r : rows) {
        // The old RecordIDs belong to different tables and may repeat, so they are cleared and the
        // rows get new ones in merged order.
        TDataCursor::SetBufferRecordID(r.data(), 0);
        result.AppendRecord(r.data());
    }
    // TrimToTop deletes from the end of the active index, so the result's own order has to replace
    // the physical order set at the start.
    result.SetIndexNumber(0);
    TrimToTop();
}

void TDataQuery::CheckDistinct() {
    TExpressionVerifier& v = Verifier();
    if (FResultFields.size() > kMaxQueryFields) {
        v.RaiseErrorAt(FResultFields[kMaxQueryFields]->FExpression.get(),
                       "Maximum number of DISTINCT columns (1024) exceeded");
    }
    // DISTINCT compares the field bytes of the record, and the content of a BLOB is not part of
    // them.
    for (const auto& item : FResultFields) {
        if (item->FResultType == kFieldBlob) {
            v.RaiseErrorAt(item->FExpression.get(), "Invalid DISTINCT BLOB column");
        }
    }
}

// The source buffers must stand on the current combination of rows. Each expression leaves its
// value in its own token, and the store converts it to the type of the result column.
void TDataQuery::BuildResultRow(uint8_t* row) {
    TDataCursor& result = *FResultCursor;
    for (const auto& item : FResultFields) {
        if (item->FAggregateKind != 0 || item->FHasAggregate) {
            continue;  // filled by the grouped generation
        }
        TExpToken* e = item->FExpression.get();
        EvaluateOnSources(e);
        if (!StoreFieldValue(result, item->FFieldNo, row, *e)) {
            RaiseExecError("Internal error: type mismatch between column " + item->FResultName +
                           " and constant value " + item->FItemText + " in SELECT statement");
        }
    }
}

void TDataQuery::WriteResultSetPlan() {
    if (!PlanWanted()) {
        return;
    }
    // Column numbers start at 1; 0 or a number beyond the list gives an empty name instead of
    // reading outside it.
    auto columnName = [&](uint16_t number) {
        return number >= 1 && number <= FResultFields.size()
                   ? FResultFields[number - 1]->FResultName
                   : std::string();
    };
    AddPlanLine("Result Set Generation");
    AddPlanLine("---------------------");
    AddPlanLine("");
    AddPlanLine("Result set will be canned");
    AddPlanLine("");
    // Aggregates without GROUP BY yield a single row, so the plan mentions neither grouping
    // columns nor a grouping order.
    const bool oneGroupedRow = FGrouped && !FHasGroupBy;
    if (oneGroupedRow) {
        AddPlanLine("Result set will consist of one grouped row");
        AddPlanLine("");
    } else if (FGrouped) {
        AddPlanLine("Result set will consist of one or more grouped rows");
        AddPlanLine("");
        AddPlanLine(
            "Result set will be grouped by the following column(s) using a temporary index:");
        AddPlanLine("");
        for (const auto& group : FGroupByFields) {
            AddPlanLine(columnName(group->FColumnNumber));
        }
        AddPlanLine("");
        if (FHasHaving && FHavingCondition != nullptr) {
            AddPlanLine("The expression:");
            AddPlanLine("");
            AddPlanLine(ExpTokenToText(FHavingCondition.get()));
            AddPlanLine("");
            AddPlanLine(
                "will be applied to each grouped row in the result set after the result set is "
                "generated");
            AddPlanLine("");
        }
    } else if (FDistinct) {
        AddPlanLine("Result set will consist of one or more distinct rows");
        AddPlanLine("");
        AddPlanLine(
            "Duplicate result set rows will be removed using a temporary index on all of the "
            "result set columns");
        AddPlanLine("");
    } else {
        AddPlanLine("Result set will consist of one or more rows");
        AddPlanLine("");
    }
    if (FHasOrderBy) {
        AddPlanLine(std::string("Result set will be ordered by the following column(s) using a ") +
                    (FOrderByNoCase ? "case-insensitive" : "case-sensitive") + " temporary index:");
        AddPlanLine("");
        for (const auto& order : FOrderByFields) {
            AddPlanLine(columnName(order->FColumnNumber) + (order->FDescending ? " DESC" : " ASC"));
        }
        AddPlanLine("");
    } else if (FGrouped && !oneGroupedRow) {
        AddPlanLine("Result set will be ordered by the temporary index created for the grouping");
        AddPlanLine("");
    }
    if (!FSetQueries.empty()) {
        AddPlanLine(
            "Result set will be merged with another result set by the UNION, INTERSECT, or "
            "EXCEPT operations, and any distinct merging will use a temporary index");
        AddPlanLine("");
    }
}

namespace {

// Holds the read lock of every source table of a query (each table once) for its lifetime.
class TSourceReadHold {
public:
    // Either takes the hold for all usable sources or, on an early return, for none: FQuery stays
    // null, FHeld stays empty and the destructor has nothing to undo. Both tests finish before the
    // first lock is taken for that reason.
    explicit TSourceReadHold(TDataQuery& query) {
        // A table's read lock is one per process: a second cursor on the same table (a self
        // join, a sub-query, the INTO target) would end it with its own read, so such a query
        // reads record by record as before.
        if (!query.FSubQueries.empty()) {
            return;
        }
        for (const auto& table : query.FSourceTables) {
            for (const auto& other : query.FSourceTables) {
                if (other != table && other->FDirectory == table->FDirectory &&
                    CompareShortText(other->FTableName, table->FTableName) == 0) {
                    return;
                }
            }
            if (!query.FTargetTableName.empty() &&
                CompareShortText(query.FTargetTableName, table->FTableName) == 0) {
                return;
            }
        }
        for (const auto& table : query.FSourceTables) {
            TDataCursor* cursor = table->FCursor.get();
            // A cursor that is also the query's result is passed over, since the generation writes
            // to it.
            if (cursor == nullptr || !cursor->Active() || cursor == query.FResultCursor) {
                continue;
            }
            cursor->BeginReadHold();
            FHeld.push_back(cursor);
        }
        FQuery = &query;
        // Forgotten here and again when the hold ends, so that join candidates found under the
        // locks are not used without them, nor older ones under them.
        query.ForgetJoinCandidates();
        query.FSourcesHeld = true;
    }
    ~TSourceReadHold() {
        if (FQuery != nullptr) {
            FQuery->FSourcesHeld = false;
            FQuery->ForgetJoinCandidates();
        }
        for (TDataCursor* cursor : FHeld) {
            // The try stands inside the loop, so a failure on one table does not keep the locks of
            // the remaining ones.
            try {
                cursor->EndReadHold();
            } catch (...) {
                // Destructors never throw; the generation's own error, if any, goes on.
            }
        }
    }
    // A copy would end the same read holds a second time.
    TSourceReadHold(const TSourceReadHold&) = delete;
    TSourceReadHold& operator=(const TSourceReadHold&) = delete;

private:
    std::vector<TDataCursor*> FHeld;
    TDataQuery* FQuery = nullptr;
};

}  // namespace

// Puts the writes to a temporary result into a transaction, so that they are committed in batches.
// It is left out for a named target, for a live result, for a directory shared with the query
// itself and for one already in a transaction, where a commit would reach beyond this result. The
// flag is cleared first, which turns ResultWritten and EndResultTransaction into no-ops in those
// cases.
void TDataQuery::StartResultTransaction() {
    FResultInTransaction = false;
    FResultWrites = 0;
    if (!FTargetTableName.empty() || FResultDirectory == nullptr || FResultCursor == nullptr ||
        FResultIsSourceCursor || FResultDirectory == Directory() ||
        FResultDirectory->InTransaction()) {
        return;
    }
    const auto& settings = Engine().Settings();
    const int32_t size = std::max(1, FResultCursor->GetRecordSize());
    // A batch is the number of records that fill twice the data buffer, limited by the buffer
    // count. With a buffer of 100,000 bytes and records of 500 it is 400 rows, or 100 if the count
    // limit is 100. The lower bound of 1 protects the remainder in ResultWritten from a zero
    // divisor.
    FResultCommitInterval = std::max(
        1, std::min(settings.MaxTableDataBufferSize * 2 / size, settings.MaxTableDataBufferCount));
    FResultDirectory->StartTrans(false, TStringList{FResultCursor->TableName()});
    FResultInTransaction = true;
}

void TDataQuery::ResultWritten() {
    // Counts writes while a transaction is open. With an interval of 400, a result of 1000 rows
    // commits after 400 and 800; EndResultTransaction commits the last 200. The flag stays set,
    // since the writing goes on.
    if (FResultInTransaction && ++FResultWrites % FResultCommitInterval == 0) {
        FResultDirectory->CommitTrans(false, false, false);
        FResultCursor->StoreChangeCounters();
    }
}

void TDataQuery::EndResultTransaction(bool commit) {
    if (!FResultInTransaction) {
        return;
    }
    // Cleared before the commit or rollback, so that a second call does nothing even if this one
    // raises.
    FResultInTransaction = false;
    if (commit) {
        FResultDirectory->CommitTrans(false, true, false);
        FResultCursor->StoreChangeCounters();
        return;
    }
    try {
        FResultDirectory->RollbackTrans(false);
    } catch (...) {
        // The generation's own error is the one that goes on.
    }
}

bool TDataQuery::ExecuteSelect(TDataCursor*& resultCursor) {
    WriteTablesInvolved();
    // A live result generates nothing: the WHERE filter is set on the source cursor, which is then
    // handed out itself.
    if (FResultIsSourceCursor) {
        WriteLiveResultPlan();
        ApplyWhereOptimizer();
        FResultCursor->SetToBegin();
        FRowsAffected = static_cast<int32_t>(FResultCursor->GetRecordCount());
        resultCursor = FResultCursor;
        return true;
    }
    if (FSelectIdentity) {
        return ExecuteIdentity(resultCursor);
    }
    WriteResultSetPlan();
    ApplyWhereOptimizer();
    TDataCursor& result = *FResultCursor;
    if (!result.Active()) {
        result.OpenCursor(true);
    }
    // A filter left from an earlier run as a sub-query has to go before the table is refilled,
    // because its constant belongs to an outer row of that run.
    ResetSubQueryFilter();
    result.EmptyTable();
    FRowsAffected = 0;
    bool complete = false;
    StartResultTransaction();
    try {
        // The sources are only read while the rows are generated: one read lock per source
        // table for the whole generation instead of one per record read, and a consistent
        // state of each table.
        TSourceReadHold hold(*this);
        // The hold ends with this block, before the final commit and before the operands are
        // merged.
        complete = FIndexAggregate ? GenerateIndexAggregateRow()
                   : FGrouped      ? GenerateGroupedRows()
                                   : GenerateRows();
    } catch (...) {
        EndResultTransaction(false);
        throw;
    }
    EndResultTransaction(true);
    // Merging follows the commit, so the ResultWritten calls from its trimming have no transaction
    // to count for.
    if (!FSetQueries.empty()) {
        MergeSetQueries();
    }
    result.SetIndexNumber(0);
    result.SetToBegin();
    FRowsAffected = static_cast<int32_t>(result.GetRecordCount());
    resultCursor = &result;
    // The cursor is handed out even if the generation was stopped; false then tells the caller
    // that the rows are incomplete.
    return complete;
}

void TDataQuery::SaveResult(const std::string& databaseName, const std::string& tableName,
                            uint8_t option) {
    // A live result is the source table's own cursor: FResultCursor either way.
    if (FResultCursor == nullptr || !FResultCursor->Active()) {
        RaiseError(TARN_NOCURRREC);
    }
    InstallCallbacks(true, false, false, false);
    FResultCursor->CopyTable(databaseName, tableName, option != 0, true);
}

bool TDataQuery::ExecuteIdentity(TDataCursor*& resultCursor) {
    TDataCursor& result = *FResultCursor;
    if (!result.Active()) {
        result.OpenCursor(true);
    }
    result.EmptyTable();
    std::vector<uint8_t> row(static_cast<size_t>(result.GetRecordSize()));
    result.InitRecord(row.data());
    // Narrowed to 32 bits to match the 4-byte INTEGER column that PrepareSelect defined, since
    // SetFieldData is given the address of the value.
    const auto value = static_cast<int32_t>(Session()->LastAutoInc());
    result.SetFieldData(1, row.data(), &value);
    result.AppendRecord(row.data());
    result.SetIndexNumber(0);
    result.SetToBegin();
    FRowsAffected = 1;
    resultCursor = &result;
    return true;
}

// --- IN (SELECT ...)
// ------------------------------------------------------------------------------

void TDataQuery::ResetSubQueryFilter() {
    // The filter can be dropped from an open cursor alone, but both pointers are cleared in any
    // case. The constant is part of the filter's tree and must not be used after it.
    if (FSubQueryFilter != nullptr && FResultCursor != nullptr && FResultCursor->Active()) {
        FResultCursor->DropFilter(FSubQueryFilter);
    }
    FSubQueryFilter = nullptr;
    FSubQueryConstant = nullptr;
}

void TDataQuery::ApplySubQueryFilter(TExpToken& predicate, const void* record, void* userData,
                                     TColumnValueCallback callback, uint32_t locale) {
    // Restricts the sub-query's stored result to the rows whose first column equals the tested
    // value. The first call builds the filter; later calls just exchange its constant. For CustNo
    // IN (SELECT No ...) an outer row with 7 gives the filter No = 7, and the next one with 9
    // turns the constant into 9.
    TDataCursor& result = *FResultCursor;
    TExpToken* tested = predicate.GetArgument(0);
    if (FSubQueryFilter != nullptr) {
        // The new value is copied into the constant inside the filter's tree and the filter is
        // told to take it up, which saves building and optimizing it again for the next outer row.
        TExpTokenTree fresh(
            EvaluateToConstant(FSubQueryConstant, tested, record, userData, callback, locale));
        FSubQueryConstant->AssignValue(*fresh);
        result.SetFilterParams(FSubQueryFilter);
        return;
    }
    // Hidden aggregate fields are passed over, because IN compares with the column the sub-query
    // selects.
    const TResultField* first = nullptr;
    for (const auto& item : FResultFields) {
        if (!item->FHidden) {
            first = item.get();
            break;
        }
    }
    TExpTokenTree equal(new TExpToken());
    equal->Kind = tkBinary;
    equal->Code = ec::Equal;
    equal->Text = "=";
    equal->DataType = vtBoolean;
    equal->SetDataSize(2);
    auto* column = new TExpToken();
    equal->Left = column;
    column->Kind = tkColumn;
    column->ColumnName = column->Text = first->FResultName;
    column->FieldNo = static_cast<int16_t>(first->FFieldNo);
    column->DataType = first->FResultType;
    column->SubType = first->FResultSubType;
    column->SetDataSize(first->FResultSize);
    // The column token serves as the model for the constant, so the tested value is brought to the
    // type of the sub-query's column.
    column->Scale = first->FResultScale;
    // The constant is re-bound here for each outer row, never from an origin of its own.
    equal->Right = EvaluateToConstant(column, tested, record, userData, callback, locale);
    equal->Right->Origin = nullptr;
    TExpToken* constant = equal->Right;
    TExpToken* tree = equal.get();
    // Kept for the plan, which compares it with the tree after AddFilter to tell whether the
    // expression was rewritten.
    TExpTokenTree before(CopyExpTokenTree(tree));
    FSubQueryFilter = result.AddFilter(this, "", tree, true, nullptr, false, true, false, true);
    // The tree is given up after AddFilter has returned; from then on it lives with the filter,
    // and FSubQueryConstant points into it.
    equal.release();
    FSubQueryConstant = constant;
    // Reached when the filter is built and not for later outer rows, so the plan describes the
    // sub-query once.
    if (PlanWanted()) {
        AddPlanLine("Sub-Query Execution");
        AddPlanLine("-------------------");
        AddPlanLine("");
        AddPlanLine("The expression:");
        AddPlanLine("");
        AddPlanLine(ExpTokenToText(&predicate));
        AddPlanLine("");
        AddPlanLine(
            std::string(SameExpTokenTree(before.get(), tree) ? "is "
                                                             : "has been rewritten and is ") +
            OptimizationLevelText(FSubQueryFilter->OptimizeLevel()) + " and is estimated to cost " +
            std::to_string(tree->EstimatedCost) + " bytes per candidate row");
        AddPlanLine("");
    }
    result.ActivateFilter(FSubQueryFilter);
}

int64_t TDataQuery::SubQueryRecordCount() {
    return FResultCursor != nullptr ? FResultCursor->GetRecordCount() : 0;
}

}  // namespace tarn
