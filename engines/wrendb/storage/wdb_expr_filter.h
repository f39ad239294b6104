#pragma once
// Expression filters of a local cursor: `TWDBExprFilter` (a filter text compiled for the
// cursor's table) and `TWDBQueryFilter` (a condition of a query, whose tree the query owns), with
// their compiled expressions `TWDBFilterExpr` and `TWDBQueryFilterExpr`.
//
// A filter text is compiled once (parsed as one expression with the filter option, validated
// as a Boolean filter over the cursor's columns), then optimised: every condition that compares
// a column with something that references no column is given the index that answers it
// (AnalysisState), the plan text (ScanText) and, with cost estimation, the estimated rows
// (RowCount) and the bytes to read (EstimatedCost). The filter's optimisation level is the
// root's ScanKind: 2 when indexes answer the whole condition, 1 partly, 0 not at all.
// Evaluation answers optimised conditions from the index keys (wdb_filter_navigators.h) and
// evaluates the rest row by row through the table manager's evaluator hook.
//
// Names other than the cursor's columns (sub-queries, functions) bind through the catalog with
// the session's current user, so a filter reaches nothing that user could not select.
//
// Ownership: a filter owns its expression and navigators; the table manager and host are not
// owned. One session thread at a time.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engines/wrendb/catalog/wdb_catalog_expr.h"
#include "engines/wrendb/storage/wdb_filter_navigators.h"
#include "engines/wrendb/storage/wdb_local_filters.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {

class TWDBColumns;
class TWDBExprFilter;
class TWDBTableManager;

// A condition "column op constant" (=, <>, <, <=, >, >=) on a stored integral column of the
// filtered table with a non-NULL integral constant, answered from a row's value without the
// evaluator, whose binding and result handling cost several times the compare. A NULL column
// value is left to the evaluator: its answer depends on the NULL behaviour.
//
// The column is the filtered table's when its reference names no table (a filter text) or the
// statement's reference to that table (ownTable): the evaluator reads such a column reference
// from the row under test, by its number, as Test does. A column of any other table (an outer
// reference, or a column reference left unmarked) does not take this form.
class TWDBIntegerCompare {
public:
    // False when the condition has another form (Test must not be used then).
    bool Prepare(const TWDBExprToken* token, const TWDBColumns& columns,
                 const TWDBExprToken* ownTable);

    // 1 the row passes, 0 it does not, -1 its value is NULL (the evaluator answers).
    int Test(const TWDBRowValues& values) const {
        const TWDBRowValue& value = values.RowValue(FColumn);
        if (value.IsNull()) {
            return -1;
        }
        return Compare(FType == TWDBDataType::BigInt    ? value.GetNativeLargeInt()
                       : FType == TWDBDataType::Integer ? value.GetNativeInteger()
                                                        : value.GetNativeSmallInt());
    }
    // Where the column's value in values is a stored value over the row's bytes (its NULL
    // flag, then its datum), the offset of that flag in the row stream, else -1.
    int32_t SlotOffset(const TWDBRowValues& values) const;
    // Test of a row whose bytes hold the column's flag at `slot` (SlotOffset into the row
    // stream): the flag and the datum read as the value reads them.
    int TestSlot(const uint8_t* slot) const {
        if (slot[0] == 0) {
            return -1;
        }
        switch (FType) {
            case TWDBDataType::BigInt: {
                int64_t n = 0;
                std::memcpy(&n, slot + 1, sizeof n);
                return Compare(n);
            }
            case TWDBDataType::Integer: {
                int32_t n = 0;
                std::memcpy(&n, slot + 1, sizeof n);
                return Compare(n);
            }
            default: {
                int16_t n = 0;
                std::memcpy(&n, slot + 1, sizeof n);
                return Compare(n);
            }
        }
    }

private:
    int Compare(int64_t n) const {
        switch (FCode) {
            case kEqual:
                return n == FConstant;
            case kNotEqual:
                return n != FConstant;
            case kLess:
                return n < FConstant;
            case kLessOrEqual:
                return n <= FConstant;
            case kGreater:
                return n > FConstant;
            default:
                return n >= FConstant;
        }
    }

    enum TCode : uint8_t { kEqual, kNotEqual, kLess, kLessOrEqual, kGreater, kGreaterOrEqual };

    TCode FCode = kEqual;
    int32_t FColumn = -1;
    TWDBDataType FType = TWDBDataType::Unknown;
    int64_t FConstant = 0;
};

class TWDBFilterExpr : public TWDBCatalogExpr {
public:
    explicit TWDBFilterExpr(TWDBExprFilter& filter);
    ~TWDBFilterExpr() override;

    TWDBExprFilter& Filter() const noexcept { return *FFilter; }

    std::u16string GetExprType() const override { return u"filter expression"; }
    uint32_t ParseOptions() const override;
    void PrepareValidater(TWDBExprValidater& validater) override;
    TWDBBaseTable* GetDefaultTable() const override;
    std::u16string GetQueryTableName(const TWDBExprToken* token) const override;
    // A column name of the cursor takes that column's number and type; every other name binds
    // through the catalog with the session's user.
    void BindName(TWDBExprToken* node, uint8_t expectedKind) override;
    int64_t GetRowSize() const override;
    int64_t GetRowCount() const override;
    std::u16string GetTableName() const override;
    // Chooses the index, the plan text and the estimates of one condition.
    void AnalyzeCondition(TWDBExprToken* token) override;
    // Uncompiles; the cursor's table is not modified.
    void Invalidate() override { TWDBCompiledExpr::Invalidate(); }
    // Optimize, then the filter's optimisation level from the root.
    void OptimizeFilter();
    // The statement's reference to the filtered table, whose columns the tree's column
    // references (tk::ColumnReference) name once the other tables' columns are marked as outer
    // references; null when no such marking was done (a filter text, a query filter made
    // without its table reference).
    const TWDBExprToken* OwnTable() const noexcept { return FOwnTable; }
    void SetOwnTable(const TWDBExprToken* tableReference) noexcept { FOwnTable = tableReference; }

private:
    // CONTAINS forms: the text index, the word-seek flag and the estimates.
    void AnalyzeTextSearch(TWDBExprToken* token, TWDBExprToken* column);

    TWDBExprFilter* FFilter;
    const TWDBExprToken* FOwnTable = nullptr;
};

// The condition of a query: the tree belongs to the query unless OwnsToken is set.
class TWDBQueryFilterExpr : public TWDBFilterExpr {
public:
    using TWDBFilterExpr::TWDBFilterExpr;
    ~TWDBQueryFilterExpr() override;
    bool OwnsToken() const override { return FOwnsToken; }
    void SetOwnsToken(bool value) noexcept { FOwnsToken = value; }

private:
    bool FOwnsToken = false;
};

class TWDBExprFilter : public TWDBLocalFilter {
public:
    TWDBExprFilter(TWDBFilterHost& host, TWDBTableManager& manager);
    ~TWDBExprFilter() override;

    TWDBTableManager& Manager() const noexcept { return *FManager; }
    TWDBFilterExpr& Expr();
    bool NullsSelectNothing() const noexcept { return FNullsSelectNothing; }
    // Whether the optimiser made the LIKE condition a prefix search (a text search: one that
    // seeks its words in key order).
    bool IsPrefixSearch(const TWDBExprToken* token) const { return FPrefix.contains(token); }
    void SetPrefixSearch(const TWDBExprToken* token, bool value);

    // The filter text compiled: parse and validate (700 "filter expression" on a bad text),
    // the cost switch, the filter options, Prepare for indexPosition, Optimize.
    void CompileText(const std::u16string& text, bool caseInsensitive, bool estimateCosts,
                     bool noPartialCompare, int32_t indexPosition);

    void Prepare(int32_t indexPosition) override;
    void Unprepare() override;
    void Optimize() override;
    void Evaluate(int32_t mode, int32_t indexPosition) override;
    // The root evaluated over the row; NULL counts as false.
    bool RowMatches(const TWDBRowValues& row) override;
    // Whether the filter's rows can be found by RowPasses on each row instead of evaluating
    // the filter: the whole condition is one TWDBIntegerCompare form that no index answers
    // (the filter would test it row by row over the whole table, as RowPasses does), so the
    // test reads nothing but the row and raises nothing. Prepares RowPasses when it answers
    // true; call again after the filter is optimised again.
    bool PrepareRowTest();
    // After PrepareRowTest answered true: RowMatches of the row, through the compare where the
    // row's value is not NULL.
    bool RowPasses(const TWDBRowValues& row) {
        const int answer = FRowTest.Test(row);
        return answer >= 0 ? answer == 1 : RowMatches(row);
    }
    // After PrepareRowTest answered true: where the tested column's value in values is stored
    // over the row's bytes, the offset of its slot in the row stream (RowPassesAt tests the
    // bytes there), else -1.
    int32_t RowTestSlot(const TWDBRowValues& values) const { return FRowTest.SlotOffset(values); }
    // RowPasses of a row whose bytes hold the tested column's slot at `slot`.
    bool RowPassesAt(const TWDBRowValues& row, const uint8_t* slot) {
        const int answer = FRowTest.TestSlot(slot);
        return answer >= 0 ? answer == 1 : RowMatches(row);
    }
    void AddRow(int32_t rowNumber, const TWDBRowValues& row) override;

    // The cursor's index that answers a condition on the column, or -1.
    int32_t FindIndexForColumn(const TWDBExprToken& column) const;
    TWDBFilterIndexNavigator* GetIndexNavigator(int32_t indexPosition);
    // The first primary-key index's navigator, else the first index's, else none.
    TWDBFilterIndexNavigator* GetScanIndexNavigator();
    TWDBFilterRowsetNavigator& GetRowsetNavigator();
    // Evaluates a token that references no column (operands of conditions, constants).
    const TWDBValue& EvaluateOperand(TWDBExprToken* token);
    // Bitmap := the rows of the condition (Mode 2: of those already in bitmap).
    void EvaluateToken(TWDBSparseBitmap& bitmap, TWDBExprToken* token, int32_t mode);
    // Whether the optimised condition is one equality of a column with a value answered from
    // an index that is still the one the analysis picks for the column: optimising it again
    // for other values would change only its estimates, never the rows it selects.
    bool IsIndexedEquality() const;
    // After IsIndexedEquality answered true and the equality's value was evaluated: the one row
    // of 1..size EvaluateToken would select for it when the index is a unique whole key, found
    // without a bitmap (0: none); -1 when EvaluateToken's bitmap is the way.
    int32_t FindIndexedEqualityRow(int32_t size);
    // For an indexed equality of a column that is not text with a value of the column's type
    // (no conversion, collation or partial length in between), the index and the value; a
    // NULL value answers -1.
    int32_t UniqueKey(TWDBValues& key) override;

protected:
    TWDBExprFilter(TWDBFilterHost& host, TWDBTableManager& manager,
                   std::unique_ptr<TWDBFilterExpr> (*create)(TWDBExprFilter&));

private:
    void EvaluateOperands(TWDBExprToken* token);

    TWDBTableManager* FManager;
    std::unique_ptr<TWDBFilterExpr> FExpr;
    bool FNullsSelectNothing;
    std::unordered_set<const TWDBExprToken*> FPrefix;
    std::unique_ptr<TWDBFilterRowsetNavigator> FRowsetNavigator;
    std::vector<std::unique_ptr<TWDBFilterIndexNavigator>> FIndexNavigators;
    TWDBRowsetRowValues FNoRow;
    TWDBIntegerCompare FRowTest;
};

// A query's condition as a filter: the expression takes the query's tree without copying it.
class TWDBQueryFilter : public TWDBExprFilter {
public:
    TWDBQueryFilter(TWDBFilterHost& host, TWDBTableManager& manager);
    TWDBQueryFilterExpr& QueryExpr() { return static_cast<TWDBQueryFilterExpr&>(Expr()); }
};

}  // namespace wrendb
