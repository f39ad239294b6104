#pragma once
// The execution managers of the local engine: `TWDBLocalExecutionManager` (what every query and
// DML manager shares: the evaluator, an evaluator context of its own, the statement node, the
// plan text, the rows affected and the execution time) and `TWDBQueryManager`, which runs one
// SELECT: a top-level query, a sub-query in an expression, the right operand of a set
// operation.
//
// A query's result is either sensitive (a live cursor on the one base table of the query, its
// row condition applied as a filter) or insensitive (generated into a temporary result table
// of the database, a `TWDBQueryResultTableManager`, with the work indexes "__Distinct",
// "__GroupBy" and "__OrderBy" that DISTINCT, GROUP BY, ORDER BY and the set operations are
// realised through; wdb_query_generation.cpp). An insensitive result is kept between
// executions and generated again only when a source table changed, when the query's input
// parameters may have changed (its regeneration class), or when the last generation did not
// complete.
//
// Life cycle: construction (the regeneration class is fixed) -> Prepare (the FROM tables'
// cursors are bound and opened, the sources collected) -> Execute any number of times ->
// destruction (the result table is freed, the FROM tables closed).
//
// Ownership: the manager owns its context, plan, result table definition and manager, the
// query manager of the following set operand, and the table uses it opened; the query tree and
// the database are not owned. A cursor handed out by Execute belongs to the caller. One session
// thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_evaluator_context.h"
#include "engines/wrendb/execution/wdb_execution_plan.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/foundation/wdb_reference_value.h"
#include "engines/wrendb/sql/wdb_bound_object.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/storage/wdb_cursor_value.h"
#include "engines/wrendb/storage/wdb_local_filters.h"

namespace wrendb {

class TWDBBaseTable;
class TWDBCatalog;
class TWDBCursorRow;
class TWDBExprToken;
class TWDBLocalCursor;
class TWDBLocalExprEvaluator;
class TWDBQueryFilter;
class TWDBQueryManager;
class TWDBResultDuplicates;
class TWDBView;
class TWDBViewManager;
class TWDBMappedTableValue;

// ---- Tree helpers of the execution managers ----
inline int32_t ItemCountOf(const TWDBExprToken* node) {
    return node != nullptr ? node->ItemCount() : 0;
}
// A condition's value: NULL counts as false.
inline bool IsTrueValue(const TWDBValue* value) {
    if (value == nullptr || value->IsNull()) {
        return false;
    }
    return value->DataType() == TWDBDataType::Boolean ? value->GetNativeBoolean()
                                                      : value->GetAsBoolean();
}
// Adds reference and, through its joins (item 2), the tables joined to it, each once.
void CollectTableReferences(TWDBExprToken* reference, std::vector<TWDBExprToken*>& out);
// Every table reference of the query's FROM list, the joined ones included.
std::vector<TWDBExprToken*> TableReferences(const TWDBExprToken& query);

class TWDBLocalExecutionManager : public TWDBExecutionManager {
public:
    // The context takes the database of the evaluator's current context.
    TWDBLocalExecutionManager(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& statement);
    ~TWDBLocalExecutionManager() override;

    TWDBLocalExprEvaluator& Evaluator() const noexcept { return *FEvaluator; }
    TWDBEvaluatorContext& Context() noexcept { return FContext; }
    TWDBExprToken& Statement() const noexcept { return *FStatement; }
    // The database of the context (null when it is not a database of this engine).
    TWDBExecutionDatabase* Database() const noexcept { return FDatabase; }
    TWDBCatalog& GetCatalog() const;

    void AddPlanLine(std::u16string_view text, bool wrap);
    void ClearPlan();
    void SetPlan(std::u16string_view text);
    TWDBExecutionPlan& Plan();
    std::u16string GetPlan() const override;
    int32_t RowsAffected() const override { return FRowsAffected; }
    int64_t ExecutionTime() const override { return FExecutionTime; }

    // Statement-manager entry; RowsAffected and ExecutionTime start at 0 on each execution.
    void Prepare() override {}
    bool Execute(TWDBCursor*& resultCursor) override;

    // A cursor over the base table a table reference names, through a use of its manager that
    // this manager keeps until it is destroyed. Views are not opened here.
    std::unique_ptr<TWDBLocalCursor> OpenTableCursor(const TWDBExprToken& reference,
                                                     bool readOnly);
    // The view a table reference names (null for a table or a derived table).
    TWDBView* FindView(const TWDBExprToken& reference) const;
    // A cursor over a view's rows, through a use of its view manager that this manager keeps
    // until it is destroyed, and the column map of value: each column of this statement that
    // reads the view is mapped by its name to its position in the rows the cursor shows (a
    // live view shows its base table's rows, followed through the views below it; a generated
    // one its result, laid out as the view's columns).
    std::unique_ptr<TWDBLocalCursor> OpenViewCursor(TWDBExprToken& token, TWDBView& view,
                                                    TWDBMappedTableValue& value, bool readOnly);

protected:
    // Resets the counters and re-reads the parameters; answers false (the derived managers run
    // the statement).
    virtual bool ExecuteStatement(TWDBCursor*& resultCursor);
    virtual void RefreshParams() {}

    // Closes the table uses OpenTableCursor took, the last first (the cursors over them must
    // be gone).
    void CloseOpenedTables() noexcept;
    // Closes the view uses OpenViewCursor took, the last first (the cursors over them must be
    // gone).
    void CloseOpenedViews() noexcept;
    // The position in its base table's rows of a live view's select item (-1 for an
    // expression).
    int32_t BaseColumnPosition(TWDBView& view, int32_t item) const;
    // The select item of the view's query whose output name is name (case ignored); -1 when
    // none.
    static int32_t ViewItem(TWDBView& view, std::u16string_view name);

    int32_t FRowsAffected = 0;
    int64_t FExecutionTime = 0;
    // The table managers this manager opened (closed at destruction).
    std::vector<TWDBBaseTableManager*> FOpenedTables;
    // The view managers this manager opened (closed at destruction).
    std::vector<TWDBSchemaObjectManager*> FOpenedViews;

private:
    TWDBLocalExprEvaluator* FEvaluator;
    TWDBExprToken* FStatement;
    TWDBExecutionDatabase* FDatabase = nullptr;
    TWDBEvaluatorContext FContext;
    std::unique_ptr<TWDBExecutionPlan> FPlan;
};

// A result table filled by its owner query; a cursor on it sees a change whenever a source of
// the query changed.
class TWDBQueryResultTableManager : public TWDBBaseTableManager {
public:
    using TWDBBaseTableManager::TWDBBaseTableManager;
    // While the owner generates: the table's own change number; otherwise the sum over the
    // owner's sources.
    int32_t GetChangeNumber() const override;

    TWDBQueryManager* Owner = nullptr;
    // The table computes and checks nothing on insert (SkipInsertChecks): the values' modified
    // marks are read by no step of a row insert.
    bool PlainInserts = false;

    // Stores values as a new row, as InsertRowData stores it (the next __RowID into values, the
    // next version, the same bytes), for a caller that writes every index key itself (keys
    // deferred, or no index): the table computes and checks nothing on insert (PlainInserts),
    // is held exclusively (no row lock, no header written per row) and is not published, so
    // no key probe, referenced key, lock or log record is made or dropped. The values' modified
    // marks are left as they stand (the caller resets them). Answers false, nothing done, when
    // any of that is not so: the caller then inserts through InsertRowData. Raises what
    // InsertRowData raises for a full row ID range.
    bool AppendPlainRow(TWDBRowValues& values, int32_t& rowNumber, bool keysDeferred);
};

class TWDBQueryManager : public TWDBLocalExecutionManager {
public:
    // query is a query node (kind 39) of a validated tree.
    TWDBQueryManager(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& query);
    ~TWDBQueryManager() override;

    // ---- Regeneration class ----
    bool RegenerateAlways = false;
    bool RegenerateOnce = false;
    bool RegenerateOnReopen = false;
    int32_t ExecutionCount = 0;

    // Bytes of group rows a GROUP BY over integer keys holds in memory while grouping; the
    // groups beyond are read and written in the result table at every source row.
    int64_t HeldGroupBytes = int64_t{64} << 20;
    // Bytes of rows and keys an ORDER BY over integer columns sorts in memory at a time; each
    // such batch goes into the result in order.
    int64_t SortedRowBytes = int64_t{64} << 20;
    // Bytes of a joined table's rows an INNER join by an integer key holds in memory, found by
    // key for each driver row; a larger table is searched for each driver row. 0: never.
    int64_t JoinedRowBytes = int64_t{64} << 20;
    // Rows appended straight to the result's row file between two flushes of its transaction
    // (each flush ends the append and begins another).
    int64_t AppendedBatchRows = 65536;
    // Bytes of the result table's files (rows, indexes, BLOBs together) held in memory; a
    // larger result moves its growing file to disk. A result on an in-memory database stays
    // in that database's manager.
    int64_t ResultMemoryBytes = int64_t{256} << 20;

    // Set by a caller that reads a generated result once in whatever order it has (INSERT ...
    // SELECT): its result cursor is an indexed one only when the result's order is an index's,
    // and a live result's only when the table's rows do not lie in that index's order already.
    bool IndexOnlyForOrder = false;

    // ---- Query shape (fixed at the first execution) ----
    bool Sensitive = false;
    bool SensitiveOrdered = false;
    int32_t SensitiveIndex = -1;
    bool NoFrom = false;
    bool HasInto = false;
    bool HasGroupBy = false;
    bool HasOrderBy = false;
    bool IsDistinct = false;
    bool HasSetOperation = false;
    bool IsSetOperand = false;
    bool IsSingleRowAggregate = false;
    bool IsShortcutAggregate = false;
    bool HasRange = false;
    bool EncryptResult = false;
    int32_t RangeStart = 1;
    int32_t RangeEnd = -1;
    int32_t GeneratedRangeEnd = -1;
    bool Complete = false;
    bool Executing = false;
    // The last execution generated a new result (or re-applied a live result's filter).
    bool Generated = false;
    // A live result may run over a live view of FROM (a view's own query: its rows are read
    // through the view's column map, never by the select items' column numbers).
    bool SensitiveOverViews = false;
    // The result is read only through the cursors Run hands out, their RANGE applied (a
    // top-level query, a sub-query in an expression; not a derived table, a view or a set
    // operand, whose rows are read whole): an ordered RANGE then keeps the rows up to its end
    // only.
    bool ReadThroughCursor = false;
    // The result is read only through the indexed cursors Run hands out (a top-level
    // statement's): their active index, the order index, gives the rows' order, not the places
    // the rows take in the result.
    bool ReadByOrderIndex = false;

    // Binds and opens the FROM tables, prepares the clauses and collects the sources.
    void Prepare() override;
    bool IsSensitive() const override { return Sensitive; }
    // The cursor the last execution handed out while the database still registers it (a
    // cursor its holder freed is never touched).
    TWDBCursor* LinkedCursor() const override;

    // Runs the query. With open, a result cursor named cursorName is made (indexed in the
    // result's order when asked); otherwise only the result is brought up to date. generated
    // tells whether a new result was made. Answers false when a progress callback stopped it.
    // With rowTest, the caller (an INSERT ... SELECT whose writes cannot reach the source)
    // may take the live result's condition over: where the cursor is a base table's own,
    // walked in physical order, with nothing but the condition selecting its rows, no plan,
    // RANGE or INTO, and the condition one whose filter finds its rows by a one-row test
    // (TWDBExprFilter::PrepareRowTest), the filter is made on the cursor but not applied and
    // *rowTest is set to it: the cursor shows every row, and the caller keeps those that
    // RowPasses. Otherwise *rowTest is null and the result is what it would be without it.
    bool Run(bool open, std::u16string_view cursorName, bool timing, bool& generated,
             std::unique_ptr<TWDBLocalCursor>& cursor, bool indexed, bool readOnly,
             TWDBQueryFilter** rowTest = nullptr);
    // A cursor over the result; null when there is none.
    std::unique_ptr<TWDBLocalCursor> OpenResultCursor(std::u16string_view name, bool readOnly,
                                                      bool indexed);

    // The table managers the result depends on (the sub-queries' and the set operands' too).
    const std::vector<TWDBBaseTableManager*>& Sources() const noexcept { return FSources; }
    void RegisterSource(TWDBBaseTableManager& manager);
    int32_t SourceChangeSum() const;
    TWDBQueryResultTableManager* ResultManager() const noexcept { return FResult.get(); }
    TWDBQueryManager* SetOperand() const noexcept { return FSetOperand.get(); }
    // The query node.
    TWDBExprToken& Query() const noexcept { return Statement(); }
    // The bound cursor value of FROM item index (null outside the list).
    TWDBCursorValue* GetSourceValue(int32_t index) const;
    // The enclosing query this one reports its sources to (set for sub-queries).
    TWDBQueryManager* Enclosing = nullptr;
    // The query manager of a derived table of FROM (null for a table).
    TWDBQueryManager* DerivedQuery(const TWDBExprToken* reference) const;
    // The position in a result row of the index-th visible select item: a column of the
    // source table for a live result, else after the row id.
    int32_t ResultPosition(int32_t index) const;

protected:
    bool ExecuteStatement(TWDBCursor*& resultCursor) override;
    void RefreshParams() override;

private:
    friend class TWDBQueryGeneration;

    // Whether a result must be generated now (false: the kept result is used).
    bool OpenResult(bool reopen);
    bool SourcesChanged();
    void EvaluateRange();
    void DecideShape();
    void CreateResultTable();
    void FreeResult();
    void EmptyResult();
    void CollectSources(TWDBExprToken* node);
    // Applies the live result's condition to the cursor, or hands its filter over through
    // rowTest (see Run).
    bool ApplySensitiveFilter(TWDBLocalCursor& cursor, TWDBQueryFilter** rowTest);
    // A live cursor shows the visible select items, in their order and under their output
    // names, when they are not the table's own columns.
    void ShowSelectedColumns(TWDBLocalCursor& cursor) const;
    // For the source of an INSERT ... SELECT: whether the INSERT's target table has triggers
    // (true as well when that is not known: a view as the target); false for another query.
    bool InsertTargetHasTriggers() const;
    void CheckScalarResult(TWDBLocalCursor& cursor);
    void AssignInto(TWDBLocalCursor& cursor);
    // wdb_query_generation.cpp
    bool GenerateResult(bool reportProgress);

    TWDBExprToken* Item(int32_t slot) const;
    // The cursor of a derived table (its query's result), with its column map.
    std::unique_ptr<TWDBLocalCursor> OpenDerivedCursor(TWDBExprToken& token,
                                                       TWDBMappedTableValue& value);
    // The value of the FROM view a live result runs over (null for a table).
    TWDBMappedTableValue* LiveViewSource() const;

    // The files of the result table: in memory up to ResultMemoryBytes, spilled to disk
    // beyond (TWDBSpillFileManager). Made with the first result, and outlives it.
    std::unique_ptr<TWDBFileManager> FResultFiles;
    std::unique_ptr<TWDBBaseTable> FResultTable;
    std::unique_ptr<TWDBQueryResultTableManager> FResult;
    TWDBBaseTableManager* FSensitiveSource = nullptr;
    std::unique_ptr<TWDBQueryManager> FSetOperand;
    std::vector<TWDBBaseTableManager*> FSources;
    int32_t FSourceChangeCount = 0;
    bool FContinueGeneration = false;
    bool FPrepared = false;
    bool FPlanActive = false;
    // The cached-plan banner stands in front of the plan already.
    bool FPlanIsCached = false;
    TWDBCursor* FLinkedCursor = nullptr;
    // The same cursor as a registry entry, taken while it was alive, and its handle.
    const TWDBHandleObject* FLinkedObject = nullptr;
    int32_t FLinkedHandle = 0;
    // The row reached when the last generation stopped at its RANGE end.
    bool FStoppedOnRow = false;
    // The ordered result holds only the rows up to GeneratedRangeEnd.
    bool FRangeCut = false;
    int32_t FOrderIndex = -1;
    // The query managers of the derived tables of FROM (table reference, manager).
    std::vector<std::pair<TWDBExprToken*, std::unique_ptr<TWDBQueryManager>>> FDerived;
    // The query filters the last generation made (cursor, handle).
    std::vector<std::pair<TWDBLocalCursor*, int32_t>> FFilters;
};

// The cursor value of a derived table or a view of FROM: its cursor runs over rows laid out
// otherwise than the reference's columns are numbered (a generated result starts with the row
// id; a live view's rows are its base table's). ColumnMap gives, for each column of the
// reference, its position in the cursor's rows; MappedRow answers the current row as those
// columns see it.
class TWDBMappedTableValue : public TWDBCursorValue {
public:
    using TWDBCursorValue::TWDBCursorValue;
    ~TWDBMappedTableValue() override;
    // The current row mapped (null before the cursor is open); while a row under test is set,
    // that row mapped instead.
    TWDBValues* MappedRow();
    // A raw row of RowSource to test (null: none).
    void SetTestRow(TWDBValues* row);
    TWDBValues* ColumnValues() override { return MappedRow(); }

    std::vector<int32_t> ColumnMap;
    // The table whose rows the cursor shows (a result table or a live view's base table).
    TWDBBaseTableManager* RowSource = nullptr;
    // The view manager the cursor was opened through (null for a derived table).
    TWDBViewManager* View = nullptr;
    // Brings the rows up to date before they are read again (the derived query or the view's
    // query run by its own regeneration rules); false when a progress callback stopped it.
    std::function<bool()> BringUpToDate;

private:
    static void Map(TWDBValues& from, const std::vector<int32_t>& map, TWDBValues& to);

    std::unique_ptr<TWDBValues> FMapped;
    std::unique_ptr<TWDBValues> FTestMapped;
    bool FTesting = false;
};

// A condition on a derived table or a view, as a filter of the cursor over its rows: each row
// of RowSource is seen as the reference's columns (the mapped value's test row) and tested
// against the current rows of the other tables. Also a live view's own condition, so that rows
// written through it are tested by RowMatches.
class TWDBMappedRowFilter : public TWDBLocalFilter {
public:
    TWDBMappedRowFilter(TWDBFilterHost& host, TWDBLocalExprEvaluator& evaluator,
                        TWDBExprToken* condition, TWDBBaseTableManager& rows,
                        TWDBMappedTableValue& table);
    void Evaluate(int32_t mode, int32_t indexPosition) override;
    bool RowMatches(const TWDBRowValues& row) override;

private:
    class TTestScope;
    // The condition over row (a raw row of the row source), inside a test scope.
    bool Test(TWDBValues& row);

    TWDBLocalExprEvaluator& FEvaluator;
    TWDBExprToken* FCondition;
    TWDBBaseTableManager& FRows;
    TWDBMappedTableValue& FTable;
};

// The value bound to a sub-query in an expression: runs its query (a sensitive result when
// possible) and reads the first column of the result's first row; NULL without rows.
class TWDBQueryValue : public TWDBBoundObject, public TWDBReferenceValue {
public:
    TWDBQueryValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node);
    ~TWDBQueryValue() override;

    bool IsValue() const override { return true; }
    TWDBValue* AsValue() noexcept override { return this; }
    std::u16string GetAsString() const override { return TWDBReferenceValue::GetAsString(); }
    TWDBValue* GetReferencedValue() const override;

    TWDBQueryManager& Query() noexcept { return *FQuery; }
    // The result cursor of the last Refresh (null before the first, or when the query made
    // none).
    TWDBLocalCursor* Cursor() const noexcept { return FCursor.get(); }
    // Prepares the query once, then runs it and reads the first row.
    void Refresh();

private:
    TWDBExprToken* FNode;
    std::unique_ptr<TWDBQueryManager> FQuery;
    std::unique_ptr<TWDBLocalCursor> FCursor;
    std::unique_ptr<TWDBCursorRow> FRow;
    std::unique_ptr<TWDBValue> FNull;
    bool FPrepared = false;
};

// The execution manager of statement id (250 Select, 235 Insert, 254 Update, 221 Delete; null
// for any other) over root, for a database's CreateExecutionManager (wdb_dml_managers.cpp).
std::unique_ptr<TWDBExecutionManager> CreateLocalExecutionManager(uint16_t statementId,
                                                                  TWDBLocalExprEvaluator& evaluator,
                                                                  TWDBExprToken& root);

}  // namespace wrendb
