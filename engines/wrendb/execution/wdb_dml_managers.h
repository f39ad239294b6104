#pragma once
// The execution managers of INSERT, UPDATE and DELETE: `TWDBInsertManager`,
// `TWDBUpdateManager` and `TWDBDeleteManager`, over `TWDBTableStatementManager`, which opens a
// cursor on the statement's target table and runs the common frame of an execution (counters,
// progress, plan header and footer).
//
// Every row is written through the target cursor, whose row operations reach the base table
// manager's InsertRow, UpdateRow and DeleteRow with their privilege checks, row locks,
// constraints and triggers. INSERT ... SELECT, UPDATE and DELETE run inside a table transaction
// of the target, flushed whenever as many rows as the row cache holds were written, and rolled
// back when a row fails (what a flush wrote stays; RowsAffected says how much). UPDATE and
// DELETE first collect the rows that qualify and then write them, so a row the statement
// changed is never met again (SET a = a + 1 changes each row once).
//
// Statement layout: the statement node's item 0 is a query node whose slot 0 holds the
// parameters, slot 2 the target columns, slot 3 the values (VALUES rows, or the SET values),
// slot 4 the source query, slot 6 the target table reference, slot 7 the rest of WHERE.
//
// Ownership: the managers own their target cursor (bound to the target table reference) and
// the source query; the tree is not owned. One session thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engines/wrendb/execution/wdb_cast_cache.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_progress_scope.h"
#include "engines/wrendb/execution/wdb_query_manager.h"
#include "engines/wrendb/foundation/wdb_sparse_bitmap.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"
#include "engines/wrendb/storage/wdb_cursor_value.h"

namespace wrendb {

class TWDBContainedValue;
class TWDBLocalCursor;
class TWDBQueryFilter;
class TWDBRowsetManager;
class TWDBStaticRowValue;

class TWDBTableStatementManager : public TWDBLocalExecutionManager {
public:
    // statement is the INSERT, UPDATE or DELETE node (kind 23).
    TWDBTableStatementManager(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& statement);
    ~TWDBTableStatementManager() override;

    // The query node of the statement.
    TWDBExprToken& QueryNode() const noexcept { return *FQuery; }
    // The bound cursor value of the target table reference (null before Prepare). Inline with
    // the accessors below: each row of a bulk write reaches the target through them.
    TWDBCursorValue* GetTargetValue() const {
        TWDBExprToken* table = FTargetTable != nullptr ? FTargetTable : Slot(qs::From);
        return table != nullptr ? FTargetValues.Cast(table->Value()) : nullptr;
    }
    // Binds and opens the target cursor; the derived managers prepare their clauses.
    void Prepare() override;

protected:
    bool ExecuteStatement(TWDBCursor*& resultCursor) override;
    void RefreshParams() override;
    // The statement's own part; answers false when a progress callback stopped it.
    virtual bool Run() = 0;
    // "Insert", "Update" or "Delete" and "inserted", "updated" or "deleted".
    virtual std::u16string_view StatementWord() const = 0;
    virtual std::u16string_view RowsVerb() const = 0;
    // Whether this execution reads anything through the target cursor, a table's own (its rows,
    // its place or its row count); when it does not, OpenTarget may leave the cursor's view as
    // it stands.
    virtual bool ReadsTargetCursor(TWDBLocalCursor& /*cursor*/) const { return true; }
    // Whether Run collects the target's rows (CollectRows) before it reads the cursor in any
    // other way: UPDATE and DELETE.
    virtual bool CollectsTargetRows() const { return false; }
    // Whether WriteRows hands write each row's values; without them (a delete through the
    // table manager) a row read straight from the table gets its row fields only, and write
    // reads the values itself where it needs them.
    virtual bool WritesWithValues() const { return true; }

    // Whether Prepare ran (the derived managers prepare their clauses once, too).
    bool Prepared() const noexcept { return FPrepared; }
    TWDBExprToken* Slot(int32_t slot) const {
        TWDBExprToken* node = SlotOf(FQuery, slot);
        // The target stands as the only item of the FROM list.
        if (slot == qs::From && node != nullptr && node->Kind() == tk::List) {
            return SlotOf(node, 0);
        }
        return node;
    }
    // The target's holder with an open cursor (raises 100 "The target table is not open").
    TWDBCursorValue& OpenTargetValue() const {
        TWDBCursorValue* value = GetTargetValue();
        if (value == nullptr || value->Cursor() == nullptr) [[unlikely]] {
            RaiseTargetNotOpen();
        }
        return *value;
    }
    TWDBLocalCursor& TargetCursor() const { return *OpenTargetValue().Cursor(); }
    TWDBCursorRow& TargetRow() const { return *OpenTargetValue().Row(); }
    // The position in the target cursor's rows of the column node of each target entry (a
    // view's columns are mapped to the table behind it; -1 when the view shows no such column),
    // found once per execution and held by the manager until the next call.
    const std::vector<int32_t>& TargetPositions(TWDBExprToken* targets);
    // Marks the target column at position (one TargetPositions gave) modified in row (a column
    // a view cannot write raises 100).
    static void MarkModifiedAt(TWDBCursorRow& row, int32_t position, const TWDBExprToken& column);
    // The target cursor's manager as a base table's; nullptr for any other table.
    TWDBBaseTableManager* TargetBaseTable(TWDBLocalCursor& cursor);
    // The row numbers of the target that pass its row conditions and the rest of WHERE. The
    // conditions filter the target's cursor; each filter is set aside (not removed) before the
    // rows are written and applied again, optimised anew for the new values, at the next
    // execution. A condition holding a sub-query gets a filter for one execution only.
    std::vector<int32_t> CollectRows(bool& completed);
    // Whether no one sees this statement's progress: no session, or a session without a
    // progress handler, whose reports neither show anything nor stop the statement.
    bool ProgressUnseen() const;
    // Progress of count rows out of total; false when the callback asks to stop. Rows within
    // one tick of the coarse clock ask the session once (TWDBProgressGate); nothing is asked
    // while the progress is unseen.
    bool Progress(int64_t count, int64_t total);
    // Rows written between two flushes of the table transaction.
    int32_t FlushInterval() const;
    // Runs body inside the target's table transaction: committed after it, rolled back (and
    // the error passed on) when it fails.
    void InTableTransaction(const std::function<void()>& body);
    // One more row written: every interval rows the table transaction is flushed and
    // RowsAffected shows the rows written so far. Whether it flushed.
    bool RowWritten(int64_t& written, int32_t interval);
    // Whether a bulk write moves the target cursor onto each row it writes (the cursor's
    // InsertRow, UpdateRow, DeleteRow): a view's cursor does, and a filtered or constrained
    // one. A table's own cursor does not: its rows go through the table manager as the
    // cursor's own writes send them, and the cursor takes in the change at its next move, as
    // it does another cursor's writes (after a flush, CheckForChanges brings it up to date).
    bool FollowsEachRow(TWDBLocalCursor& cursor) const;
    // The common loop of UPDATE and DELETE: the qualifying rows are collected, then each still
    // live one is read into the target row and handed to write (true: written and counted)
    // inside the target's table transaction, flushed every FlushInterval rows written and
    // rolled back when a write fails. False when a progress callback stopped it. write is
    // called as bool(TWDBCursorRow& row, bool readStraight), readStraight telling a row read
    // straight from the table just before (ReadLiveRow) from one the cursor read; the two
    // instances (UPDATE's, DELETE's) live in the .cpp.
    template <typename TWrite>
    bool WriteRows(TWrite&& write);
    // Fills direct with, per target entry, the value of row that a value of the target column
    // node's own fixed-size type is stored into straight (StoreStraight; null where the node's
    // assignment is needed): only a table's target, whose column node stands for that value.
    // Before the row's assignments (evaluated false) it answers whether every entry was found
    // so; after them it always settles (true).
    bool FindDirectValues(const std::vector<int32_t>& positions, TWDBExprToken* targets,
                          int32_t count, TWDBCursorRow& row, bool evaluated,
                          std::vector<TWDBStaticRowValue*>& direct);
    // The target row's values, cast to the stored kind where they are looked at.
    TWDBCastCache<TWDBStaticRowValue> FStaticValues;
    // While a bulk insert appends the target's new rows to its row file past the cache
    // (TWDBRowsetManager::BeginAppend), that row file: RowWritten's flush writes the rows
    // gathered so far before the header that counts them, and appends again after it.
    TWDBRowsetManager* FAppendedRows = nullptr;

private:
    // Raises 100 "The target table is not open" (kept out of line, off the accessors' path).
    [[noreturn, gnu::cold, gnu::noinline]] void RaiseTargetNotOpen() const;
    // Opens the target's cursor at the first execution; at a later one a table's cursor is only
    // brought up to date with the table (each statement positions it itself).
    void OpenTarget(TWDBExprToken& table);

    // The filter of condition kept on cursor by an earlier execution, null when there is none
    // (the filters of another cursor are forgotten); indexedEquality, when given, points to the
    // kept answer of its IsIndexedEquality (-1 until asked; the answer hangs on the condition's
    // shape and the table's indexes only, which cannot change while the statement holds the
    // table).
    TWDBQueryFilter* KeptFilter(TWDBLocalCursor& cursor, const TWDBExprToken* condition,
                                int8_t** indexedEquality = nullptr);
    // The rows of a target whose only condition is a kept filter's indexed equality, read from
    // the index alone (in row order, as an index keeps equal keys); false when the target
    // needs the general way (other conditions, a filtered cursor, a plan asked for).
    bool CollectIndexedRows(std::vector<int32_t>& rows);

    TWDBExprToken* FQuery;
    bool FPrepared = false;
    // OpenTarget left the target cursor's refresh to CollectRows (this execution only).
    bool FRefreshPending = false;
    // The target table reference, kept once Prepare found it (the tree outlives the manager).
    TWDBExprToken* FTargetTable = nullptr;
    std::vector<int32_t> FTargetPositions;
    // The target list FTargetPositions was worked out for while the target is a table.
    const TWDBExprToken* FPositionsFixedFor = nullptr;
    // The target reference's holder is looked at several times per row of every execution:
    // the same holder object each time, so its cast is kept for the object itself.
    mutable TWDBObjectCastCache<TWDBCursorValue> FTargetValues;
    // The target's table manager and kept filters, cast at every execution.
    TWDBObjectCastCache<TWDBVirtualTableManager> FVirtualManagers;
    TWDBObjectCastCache<TWDBBaseTableManager> FBaseManagers;
    TWDBCastCache<TWDBQueryFilter> FQueryFilters;
    // The target's condition filters kept between executions, with the cursor holding them.
    struct TKeptFilter {
        const TWDBExprToken* Condition;
        int32_t Handle;
        int8_t IndexedEquality = -1;
    };
    std::vector<TKeptFilter> FKeptFilters;
    const TWDBLocalCursor* FFilterCursor = nullptr;
    // CollectIndexedRows' rows, kept so that its nodes serve every execution.
    TWDBSparseBitmap FIndexedRows{false, false};
    // The row list and read-ahead list of the last WriteRows, whose capacity the next
    // execution reuses (a nested execution finds them taken and makes its own).
    std::vector<int32_t> FSpareRows;
    std::vector<int32_t> FSpareAhead;
    TWDBProgressGate FProgressGate;
};

class TWDBInsertManager : public TWDBTableStatementManager {
public:
    TWDBInsertManager(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& statement);
    ~TWDBInsertManager() override;
    void Prepare() override;
    TWDBQueryManager* SourceQuery() const noexcept { return FSourceQuery.get(); }

protected:
    bool Run() override;
    std::u16string_view StatementWord() const override { return u"Insert"; }
    std::u16string_view RowsVerb() const override { return u"inserted"; }
    // INSERT ... VALUES writing without the cursor following its rows reads nothing through
    // it (no plan asked for either).
    bool ReadsTargetCursor(TWDBLocalCursor& cursor) const override;

private:
    bool InsertFromQuery();
    // Whether no write of this statement can change the rows its source query shows: a base
    // table as the target without triggers, CHECK conditions or default, generated or computed
    // values, no plan asked for, and a source reading one table, another than the target.
    bool SourceCannotSeeWrites();
    // Whether a table the source query reads is the target (its manager or cursor's).
    bool SourceReadsTarget(TWDBLocalCursor& cursor, const TWDBBaseTableManager* target) const;
    void InsertValues();
    // Inserts the row values (one VALUES entry) through the target cursor.
    void InsertRowValues(TWDBExprToken* values, TWDBExprToken* targets,
                         const std::vector<int32_t>& positions, TWDBLocalCursor& cursor,
                         TWDBCursorRow& row);
    // The insert of row without the cursor following it, the target's privilege check passed
    // while the check of an earlier row (of this or an earlier execution) answers for it.
    bool InsertPassing(TWDBBaseTableManager* manager, TWDBLocalCursor& cursor,
                       TWDBCursorRow& row);

    std::unique_ptr<TWDBQueryManager> FSourceQuery;
    // The privilege stamp the last insert's check passed under (0: none), the target manager
    // and table it was made for, the manager's session and the current user's mark then.
    uint64_t FPassedInsert = 0;
    const TWDBBaseTableManager* FPassedManager = nullptr;
    const TWDBBaseTable* FPassedTable = nullptr;
    TWDBExecutionSession* FPassedSession = nullptr;
    TWDBExecutionSession::TUserMark FPassedUser;
    // Per value of the row being inserted: stored exactly as given, so an OUT parameter that
    // gave it holds the stored value already (kept between executions).
    std::vector<uint8_t> FStoredAsGiven;
    // Per value of the row being inserted: a constant (node and holder) as its column's type
    // stored it at an earlier execution.
    struct TConvertedConstant {
        const TWDBExprToken* Node = nullptr;
        const TWDBValue* Given = nullptr;
        std::unique_ptr<TWDBContainedValue> Value;
    };
    std::vector<TConvertedConstant> FConstants;
    // The target row's values each VALUES entry goes into straight (FindDirectValues), found
    // for the row and target list named once the column nodes were evaluated.
    std::vector<TWDBStaticRowValue*> FDirect;
    const TWDBCursorRow* FDirectRow = nullptr;
    const TWDBExprToken* FDirectTargets = nullptr;
};

class TWDBUpdateManager : public TWDBTableStatementManager {
public:
    TWDBUpdateManager(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& statement);
    ~TWDBUpdateManager() override;
    void Prepare() override;

protected:
    bool Run() override;
    std::u16string_view StatementWord() const override { return u"Update"; }
    std::u16string_view RowsVerb() const override { return u"updated"; }
    bool CollectsTargetRows() const override { return true; }

private:
    // The SET values of the row being written, computed before any is assigned; kept between
    // executions. A row's values are assigned before its write, so a trigger running this
    // statement again from the write finds them consumed.
    std::vector<std::unique_ptr<TWDBContainedValue>> FComputed;
    // A single SET value "integer column op integer constant" (op + - or *; the column either
    // side of + and *, left of -; Integer or BigInt operands into a result of the target's
    // type, Integer or BigInt) whose column node reads row's own stored value, as the
    // evaluation of value found it: that stored value, the constant, the operator and whether
    // the result is a BigInt; the value node, its column node and the row's values it was
    // found for. Column null otherwise. Looked for once the value was evaluated for a row.
    struct TColumnArithmetic {
        const TWDBStaticRowValue* Column = nullptr;
        int64_t Constant = 0;
        uint16_t Code = 0;
        bool Wide = false;
        const TWDBExprToken* Value = nullptr;
        const TWDBExprToken* ColumnNode = nullptr;
        const TWDBRowValues* Values = nullptr;
    };
    TColumnArithmetic FindColumnArithmetic(TWDBExprToken* value, TWDBCursorRow& row,
                                           TWDBDataType target);
    // The last execution's arithmetic (Column null: none), which the next one takes from its
    // first row while the value node and the row's values are the same and the column node
    // still reads that stored value.
    TColumnArithmetic FArithmetic;
    // The last execution's list of those values, whose capacity the next one reuses (a
    // nested execution finds it taken and makes its own).
    std::vector<TWDBStaticRowValue*> FSpareDirect;
    // Whether computing the SET values can only read (no routine, sub-query or text filter):
    // then nothing runs between a row's lock for the transaction and its write.
    bool FValuesOnlyRead = false;
    // The privilege stamp the last execution's row checks passed under (0: none), with the
    // target manager and table and the current user's mark it was made for.
    uint64_t FPassedUpdate = 0;
    const TWDBBaseTableManager* FPassedManager = nullptr;
    const TWDBBaseTable* FPassedTable = nullptr;
    TWDBExecutionSession::TUserMark FPassedUser;
};

class TWDBDeleteManager : public TWDBTableStatementManager {
public:
    using TWDBTableStatementManager::TWDBTableStatementManager;
    void Prepare() override;

protected:
    bool Run() override;
    std::u16string_view StatementWord() const override { return u"Delete"; }
    std::u16string_view RowsVerb() const override { return u"deleted"; }
    bool CollectsTargetRows() const override { return true; }
    bool WritesWithValues() const override { return false; }
};

}  // namespace wrendb
