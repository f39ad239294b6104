#include "engines/wrendb/execution/wdb_dml_managers.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_constraint.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_trigger.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_evaluator_values.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_virtual_table_manager.h"
#include "engines/wrendb/foundation/wdb_contained_value.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"
#include "engines/wrendb/storage/wdb_cursor_value.h"
#include "engines/wrendb/storage/wdb_expr_filter.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"
#include "engines/wrendb/storage/wdb_row_values.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"

namespace wrendb {

namespace {

// The column node of a target entry (a select column wraps it in some trees).
TWDBExprToken* TargetColumn(TWDBExprToken* entry) {
    while (entry != nullptr && entry->Kind() != tk::ColumnReference &&
           entry->Kind() != tk::OuterColumnReference && entry->ItemCount() > 0) {
        entry = entry->Item(0);
    }
    return entry;
}

// Gives the table's read lock back on every way out, as the cursor's own operations do.
struct TReadLockRelease {
    TWDBTableManager& Manager;
    ~TReadLockRelease() { Manager.ReleaseReadLock(); }
};

// The row privilege of a statement's writes to a base table: the check the first row's write
// makes answers for the later rows while the session's privilege stamp stays where it stood
// before that write (every GRANT, REVOKE, user or role change moves it). The user is the
// statement's at every row: a routine or trigger that switches user switches back before the
// next row. Only a row handed straight to the table manager is passed, so that nothing can
// run between the pass and the check it answers; a write that ends without taking its pass
// leaves none behind.
class TRowPrivilege {
public:
    TRowPrivilege(TWDBBaseTableManager* table, int32_t number)
        : FTable(table),
          FSession(table != nullptr ? table->RowPrivilegeSession() : nullptr),
          FNumber(number) {}

    template <typename TWrite>
    bool Write(TWrite&& write) {
        return FSession == nullptr ? write() : Write(*FTable, *FSession, FNumber, FPassed, write);
    }
    // Whether the next write would take the pass of the previous write's check (the session's
    // rights unchanged since it passed): the table's check would not ask again.
    bool Passes() const {
        return FSession != nullptr && FPassed != 0 && FSession->PrivilegeStamp() == FPassed;
    }
    // The session asked (null: none, every write is checked) and the stamp the last write's
    // check passed under, which an earlier execution's pass may set for the first write.
    TWDBExecutionSession* Session() const noexcept { return FSession; }
    uint64_t& Passed() noexcept { return FPassed; }
    // write under the pass of an earlier write's check: passed holds the stamp that check
    // passed under (0 for none) and is set to this write's.
    template <typename TWrite>
    static bool Write(TWDBBaseTableManager& table, TWDBExecutionSession& session, int32_t number,
                      uint64_t& passed, TWrite&& write) {
        const uint64_t stamp = session.PrivilegeStamp();
        if (stamp != 0 && stamp == passed) {
            table.PassNextRowPrivilege(number);
        }
        struct TTakeBack {
            TWDBBaseTableManager& Table;
            ~TTakeBack() { Table.PassNextRowPrivilege(0); }
        } takeBack{table};
        passed = 0;
        const bool written = write();
        // The write returned: its check passed under stamp.
        passed = stamp;
        return written;
    }

private:
    TWDBBaseTableManager* FTable;
    TWDBExecutionSession* FSession;
    int32_t FNumber;
    uint64_t FPassed = 0;
};

// A bulk write of one row through the target cursor's table manager, as the cursor's own
// write sends it there (the read-only check first, an error logged as the cursor's under
// requestCode, the manager's read lock given back), without the cursor following the row.
// write's answer: whether the row was written.
template <typename TWrite>
bool WriteWithoutFollowing(TWDBLocalCursor& cursor, int32_t requestCode, TWrite&& write) {
    TWDBTableManager& manager = cursor.Manager();
    const TReadLockRelease release{manager};
    try {
        cursor.CheckNotReadOnly();
        return write(manager);
    } catch (const std::exception& e) {
        manager.LogEvent(kLogCategoryError, requestCode, ExceptionErrorText(e),
                         ExceptionErrorCode(e));
        throw;
    }
}

// A routine parameter of mode OUT or IN OUT, or a dynamic parameter the client made an output.
bool IsOutputParameter(const TWDBExprToken* value) {
    if (value == nullptr) {
        return false;
    }
    if (value->Kind() == tk::DynamicParameter) {
        // The holder of a dynamic parameter node is this class unless something replaced it.
        const TWDBBoundObject* holder = value->Value();
        const auto* reference =
            holder != nullptr && typeid(*holder) == typeid(TWDBDynamicParamReferenceValue)
                ? static_cast<const TWDBDynamicParamReferenceValue*>(holder)
                : dynamic_cast<const TWDBDynamicParamReferenceValue*>(holder);
        if (reference == nullptr) {
            return false;
        }
        const TWDBParamKind kind = reference->GetParamKind();
        return kind == TWDBParamKind::Output || kind == TWDBParamKind::InputOutput;
    }
    if (value->Kind() != tk::ParameterReference) {
        return false;
    }
    const TWDBExprToken* declaration = value->Reference();
    return declaration != nullptr &&
           (declaration->SubKind() == pm::Out || declaration->SubKind() == pm::InOut);
}

// Whether a non-NULL or NULL value given for column (the target's holder) at stored (the
// catalog's column) is stored bit for bit as given: the base table's insert rewrites a given
// value only in an identity or generated column, through a default (a NULL one) or in a trigger
// (the caller asks only for a table without triggers). A value of a fixed-size type is stored
// whole when it has the column's own type; variable Unicode text in a variable Unicode column
// when it is no longer than the column (a longer one is cut or refused).
bool StoredAsGiven(const TWDBValue& given, const TWDBValue& column, const TWDBValue& rowValue,
                   const TWDBColumn& stored) {
    if (stored.Identity() || stored.Generated() || stored.HasDefault() ||
        given.DataType() != column.DataType() || given.SubType() != column.SubType() ||
        given.Scale() != column.Scale()) {
        return false;
    }
    if (CopiesBitForBit(column.DataType())) {
        return true;
    }
    if (column.DataType() != TWDBDataType::Char || column.SubType() != kSubTypeVariable ||
        rowValue.DataType() != TWDBDataType::Char || rowValue.SubType() != kSubTypeVariable ||
        rowValue.CharSet() != kCharSetUnicode) {
        return false;
    }
    const TWDBValue& source = given.NativeSource();
    return source.CharSet() == kCharSetUnicode &&
           (source.IsNull() || source.GetLength() <= stored.Length());
}

// The cursor's LockRowForTransaction of a row read straight from table just now (nothing ran
// since): its error logged as the cursor's, the read lock given back, but without the cursor's
// look at its own view of the table, which that read did not go through. The table turns away
// a row any cursor holds (the cursor's own locks and edit lock among them), as the cursor's
// checks would.
bool LockReadRowForTransaction(TWDBLocalCursor& cursor, TWDBBaseTableManager& table,
                               TWDBCursorRow& row) {
    if (cursor.RowLocks().IsLocked(row.RowNumber)) {
        return false;
    }
    TWDBTableManager& manager = cursor.Manager();
    const TReadLockRelease release{manager};
    try {
        return table.LockRowForTransaction(row.RowNumber, row.UpdateCounter, row.Version);
    } catch (const std::exception& e) {
        manager.LogEvent(kLogCategoryError, kRequestGetCurrentRow, ExceptionErrorText(e),
                         ExceptionErrorCode(e));
        throw;
    }
}

// The cursor's insert of row as a write without the cursor following it.
bool InsertWithoutFollowing(TWDBLocalCursor& cursor, TWDBCursorRow& row) {
    return WriteWithoutFollowing(cursor, kRequestInsertRow, [&row](TWDBTableManager& manager) {
        int32_t number = 0;
        int32_t version = 0;
        int32_t identity = 0;
        return manager.InsertRow(row.Values(), number, false, version, identity);
    });
}

// Appends to rows the members of set that a walk of FindNext from the start gives up to highest
// (the walk stops at the set's Size, past which it finds at most one member): those up to
// Size in one walk of the tree, the rest as FindNext goes. With highest within Size the walk
// took every member up to highest, and FindNext could only find one above it.
void AppendSetRows(const TWDBSparseBitmap& set, int64_t highest, std::vector<int32_t>& rows) {
    const size_t first = rows.size();
    set.AppendMembers(rows, std::min<int64_t>(highest, set.Size()));
    if (highest <= set.Size()) {
        return;
    }
    int64_t row = rows.size() > first ? rows.back() : 0;
    while (set.FindNext(row) && row <= highest) {
        rows.push_back(static_cast<int32_t>(row));
    }
}

// A non-NULL integer datum written into into's slot as the assignment writes it: the flag, then
// the datum's bytes, each write marking the value (and the columns depending on it, and the
// row) as the assignment's do, by the slot's own writes without the general mark's call.
template <typename T>
void StoreIntegerSlot(TWDBStaticRowValue& into, T datum) {
    into.SetNullFlag(false);
    if constexpr (sizeof(T) == sizeof(int64_t)) {
        into.SetNativeLargeInt(datum);
    } else {
        into.SetNativeSmallInt(datum);
    }
}

// The stored column (not NULL) op (code) the constant, written into into as StoreStraight
// writes the evaluation's result: an Integer, or a BigInt when wide. False, nothing written, for
// a result out of the type's range.
bool StoreColumnArithmetic(uint16_t code, bool wide, const TWDBStaticRowValue& column,
                           int64_t constant, TWDBStaticRowValue& into) {
    if (!wide) {
        int32_t value = 0;
        if (!TWDBExprEvaluator::IntegerArithmetic(code, column.GetNativeInteger(), constant,
                                                  value)) {
            return false;
        }
        into.StoreInteger(value);
        return true;
    }
    const int64_t a = column.DataType() == TWDBDataType::BigInt ? column.GetNativeLargeInt()
                                                                : column.GetNativeInteger();
    int64_t value;
    const bool overflow = code == op::Add        ? __builtin_add_overflow(a, constant, &value)
                          : code == op::Subtract ? __builtin_sub_overflow(a, constant, &value)
                                                 : __builtin_mul_overflow(a, constant, &value);
    if (overflow) {
        return false;
    }
    StoreIntegerSlot(into, value);
    return true;
}

// Stores value, of into's own fixed-size type, into the target row's value as the column node's
// assignment and mark would (flag, datum and both marks): an integer that is not NULL without
// the assignment's type dispatch.
void StoreStraight(TWDBStaticRowValue& into, const TWDBValue& value) {
    const TWDBValue& source = value.NativeSource();
    if (source.IsNull() || value.DataType() != into.DataType()) {
        into.Assign(value);
        return;
    }
    switch (into.DataType()) {
        case TWDBDataType::Integer:
            into.StoreInteger(source.GetNativeInteger());
            return;
        case TWDBDataType::BigInt:
            StoreIntegerSlot(into, source.GetNativeLargeInt());
            return;
        case TWDBDataType::SmallInt:
            StoreIntegerSlot(into, source.GetNativeSmallInt());
            return;
        default:
            into.Assign(value);
            return;
    }
}

// Whether an integer of type from becomes a value of type to that never fails: a larger integer
// or a float.
bool WidensExactly(TWDBDataType from, TWDBDataType to) {
    const auto rank = [](TWDBDataType type) {
        switch (type) {
            case TWDBDataType::SmallInt:
                return 1;
            case TWDBDataType::Integer:
                return 2;
            case TWDBDataType::BigInt:
                return 3;
            case TWDBDataType::Float:
                return 4;
            default:
                return 0;
        }
    };
    return rank(from) != 0 && rank(from) < 4 && rank(from) < rank(to);
}

// Whether an INSERT ... SELECT walking its source in place, with a write that cannot reach the
// source (SourceCannotSeeWrites), reads nothing of a source row but its bytes: every value it
// takes is a stored column (no computed value, whose expression may call a routine, and no
// BLOB, read from its own file), and the target has no foreign key, whose check may read the
// table it names.
bool ReadsOnlySourceBytes(const TWDBColumns& sourceColumns, const std::vector<int32_t>& positions,
                          const TWDBBaseTableManager& target) {
    for (const int32_t position : positions) {
        if (position < 0 || position >= sourceColumns.Count()) {
            return false;
        }
        const TWDBColumn& column = sourceColumns.Items(position);
        if (column.Computed() || column.Type() == TWDBDataType::Blob) {
            return false;
        }
    }
    const TWDBConstraints& constraints = target.BaseTable()->Constraints();
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        if (constraints.Items(i).ConstraintType() == kConstraintForeignKey) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- TWDBTableStatementManager ------------------------------------------------------------------

TWDBTableStatementManager::TWDBTableStatementManager(TWDBLocalExprEvaluator& evaluator,
                                                     TWDBExprToken& statement)
    : TWDBLocalExecutionManager(evaluator, statement), FQuery(SlotOf(&statement, 0)) {
    if (FQuery == nullptr) {
        RaiseWDBError(kErrorMetadata, u"There is an error in the metadata for the %s %s (%s)",
                      {u"statement", statement.Text(), u"No target table"});
    }
}

TWDBTableStatementManager::~TWDBTableStatementManager() {
    // The target cursor goes before the table use it reads through.
    if (TWDBExprToken* table = Slot(qs::From);
        table != nullptr && dynamic_cast<TWDBCursorValue*>(table->Value()) != nullptr) {
        table->ExtractValue().reset();
    }
    CloseOpenedViews();
    CloseOpenedTables();
}

void TWDBTableStatementManager::RaiseTargetNotOpen() const {
    RaiseWDBError(kErrorMetadata, u"There is an error in the metadata for the %s %s (%s)",
                  {u"statement", Statement().Text(), u"The target table is not open"});
}

const std::vector<int32_t>& TWDBTableStatementManager::TargetPositions(TWDBExprToken* targets) {
    // A table's positions are the column nodes' numbers, fixed with the tree: worked out once,
    // and kept while the target reference holds a table's holder (its exact type, read without
    // the holder's cast).
    if (FPositionsFixedFor == targets && targets != nullptr && FTargetTable != nullptr) {
        const TWDBBoundObject* holder = FTargetTable->Value();
        if (holder != nullptr && typeid(*holder) == typeid(TWDBCursorValue)) {
            return FTargetPositions;
        }
    }
    TWDBCursorValue* value = GetTargetValue();
    const bool plain = value != nullptr && typeid(*value) == typeid(TWDBCursorValue);
    const auto* mapped =
        value != nullptr && !plain ? dynamic_cast<const TWDBMappedTableValue*>(value) : nullptr;
    FPositionsFixedFor = plain ? targets : nullptr;
    FTargetPositions.clear();
    for (int32_t i = 0; i < ItemCountOf(targets); ++i) {
        const TWDBExprToken* column = TargetColumn(targets->Item(i));
        int32_t position = -1;
        if (column != nullptr && mapped == nullptr) {
            position = column->Number();
        } else if (column != nullptr) {
            const auto number = static_cast<size_t>(column->Number());
            position = number < mapped->ColumnMap.size() ? mapped->ColumnMap[number] : -1;
        }
        FTargetPositions.push_back(position);
    }
    return FTargetPositions;
}

void TWDBTableStatementManager::MarkModifiedAt(TWDBCursorRow& row, int32_t position,
                                               const TWDBExprToken& column) {
    if (position < 0 || position >= row.Values().Count()) {
        RaiseWDBError(kErrorMetadata, u"There is an error in the metadata for the %s %s (%s)",
                      {u"column", column.Name(), u"The column cannot be written through the view"});
    }
    row.Values().RowValue(position).SetModified(true);
}

bool TWDBTableStatementManager::FindDirectValues(const std::vector<int32_t>& positions,
                                                 TWDBExprToken* targets, int32_t count,
                                                 TWDBCursorRow& row, bool evaluated,
                                                 std::vector<TWDBStaticRowValue*>& direct) {
    const auto pairs = static_cast<size_t>(count);
    direct.assign(pairs, nullptr);
    TWDBCursorValue* targetValue = GetTargetValue();
    if (targetValue == nullptr || typeid(*targetValue) != typeid(TWDBCursorValue)) {
        return evaluated;
    }
    for (size_t i = 0; i < pairs; ++i) {
        const int32_t at = positions[i];
        const TWDBValue* node =
            TWDBExprEvaluator::TokenValue(TargetColumn(targets->Item(static_cast<int32_t>(i))));
        if (at >= 0 && at < row.Values().Count() && node != nullptr &&
            CopiesBitForBit(node->DataType()) &&
            row.Values().RowValue(at).DataType() == node->DataType()) {
            direct[i] = FStaticValues.Cast(&row.Values().RowValue(at));
        }
        // Before the row, only a full answer settles it: a node not yet evaluated, or one
        // not taken straight, is looked at again once the row's assignments ran.
        if (!evaluated && direct[i] == nullptr) {
            direct.clear();
            return false;
        }
    }
    return true;
}

TWDBBaseTableManager* TWDBTableStatementManager::TargetBaseTable(TWDBLocalCursor& cursor) {
    return FBaseManagers.Cast(&cursor.Manager());
}

void TWDBTableStatementManager::Prepare() {
    if (FPrepared) {
        return;
    }
    FPrepared = true;
    TWDBExprToken* table = Slot(qs::From);
    if (table == nullptr) {
        RaiseWDBError(kErrorMetadata, u"There is an error in the metadata for the %s %s (%s)",
                      {u"statement", Statement().Text(), u"No target table"});
    }
    if (table->Value() == nullptr) {
        if (TWDBView* view = FindView(*table)) {
            // Rows written through a view reach the table behind it.
            auto value = std::make_unique<TWDBMappedTableValue>(*table, Evaluator().CharacterSet());
            TWDBMappedTableValue* mapped = value.get();
            value->OnOpenCursor = [this, view, mapped](TWDBExprToken& token) {
                return OpenViewCursor(token, *view, *mapped, false);
            };
            table->SetValue(std::move(value));
        } else {
            auto value = std::make_unique<TWDBCursorValue>(*table, Evaluator().CharacterSet());
            value->OnOpenCursor = [this](TWDBExprToken& token) {
                return OpenTableCursor(token, false);
            };
            table->SetValue(std::move(value));
        }
    }
    Evaluator().Prepare(SlotOf(table, 1));
    Evaluator().Evaluate(table);
    FTargetTable = table;
}

void TWDBTableStatementManager::RefreshParams() {
    // The list holds the statement's `?` declarations, nothing else. Evaluating a declaration
    // binds its holder when it has none and does nothing more (a declaration is no operator,
    // predicate, function, query, row or table): a bound one is passed over.
    TWDBExprToken* params = SlotOf(FQuery, qs::Parameters);
    for (int32_t i = 0; i < ItemCountOf(params); ++i) {
        TWDBExprToken* param = params->Item(i);
        if (param != nullptr &&
            (param->Value() == nullptr || param->Kind() != tk::DynamicParameterDeclaration)) {
            Evaluator().Evaluate(param);
        }
    }
}

int32_t TWDBTableStatementManager::FlushInterval() const {
    TWDBRowsetManager* rows = TargetCursor().Manager().GetRowsetManager();
    return rows != nullptr ? std::max(rows->GetCacheCapacity(), 1) : 1024;
}

bool TWDBTableStatementManager::ProgressUnseen() const {
    // A report reaches no one but the session's DoProgress, which without a handler shows
    // nothing and answers go on (no session class of the engine replaces it); the percent it
    // leaves in the session's progress is read by nothing but a later report.
    return Database() == nullptr || !Database()->Session().Events.OnProgress;
}

bool TWDBTableStatementManager::Progress(int64_t count, int64_t total) {
    // An unseen report is left out: nothing can assign the client's handler while the
    // statement runs, so every row would find none.
    if (ProgressUnseen()) {
        return true;
    }
    TWDBSessionManager& session = Database()->Session();
    if (!FProgressGate.Passes(session)) {
        return true;
    }
    const int64_t percent =
        total > 0 ? std::min<int64_t>((count * 100 + total / 2) / total, 100) : 100;
    return session.UpdateProgressPercent(static_cast<int32_t>(percent));
}

bool TWDBTableStatementManager::ExecuteStatement(TWDBCursor*& resultCursor) {
    TWDBLocalExecutionManager::ExecuteStatement(resultCursor);
    Prepare();
    ClearPlan();
    TWDBSessionManager* session = Database() != nullptr ? &Database()->Session() : nullptr;
    if (session != nullptr) {
        session->StartProgress();
    }
    bool completed = false;
    try {
        if (RequestPlan) {
            Plan().AddStatementHeader(StatementWord(), &Statement());
        }
        // Prepare kept the target reference (a Prepare that failed part way did not).
        TWDBExprToken* table = FTargetTable != nullptr ? FTargetTable : Slot(qs::From);
        OpenTarget(*table);
        if (RequestPlan) {
            Plan().AddTargetTable(*table, TargetCursor().GetRowCount());
        }
        completed = Run();
    } catch (...) {
        if (session != nullptr) {
            try {
                session->FinishProgress();
                FExecutionTime = session->GetElapsedTime();
            } catch (...) {
            }
        }
        throw;
    }
    if (session != nullptr) {
        session->FinishProgress();
        FExecutionTime = session->GetElapsedTime();
    }
    if (RequestPlan) {
        Plan().AddFooter(FRowsAffected, FExecutionTime, !completed, RowsVerb());
    }
    return completed;
}

void TWDBTableStatementManager::OpenTarget(TWDBExprToken& table) {
    TWDBCursorValue* value = GetTargetValue();
    // A view's value maps its rows at every open: only a table's cursor is kept as it stands.
    if (value != nullptr && typeid(*value) == typeid(TWDBCursorValue) &&
        value->Cursor() != nullptr) {
        TWDBLocalCursor& cursor = *value->Cursor();
        FRefreshPending = false;
        // While nobody else can change the table's files (FilesCurrent: a transaction, a write
        // or an exclusive lock), the refresh would bring only the cursor's own view up to date:
        // an execution that reads nothing through the cursor does without it. An UPDATE or
        // DELETE without a plan reads the cursor first when it collects its rows: the refresh
        // waits for that, and a target whose rows come from its index alone (which takes in
        // the cursor's changes itself and reads and writes rows through the table manager or
        // after positioning the cursor on each) never makes it.
        if (const TWDBBaseTableManager* manager = TargetBaseTable(cursor);
            manager != nullptr && manager->FilesCurrent()) {
            if (!ReadsTargetCursor(cursor)) {
                return;
            }
            if (CollectsTargetRows() && !RequestPlan) {
                FRefreshPending = true;
                return;
            }
        }
        cursor.Refresh();
        return;
    }
    Evaluator().Evaluate(&table);
}

TWDBQueryFilter* TWDBTableStatementManager::KeptFilter(TWDBLocalCursor& cursor,
                                                       const TWDBExprToken* condition,
                                                       int8_t** indexedEquality) {
    if (&cursor != FFilterCursor) {
        FKeptFilters.clear();
        FFilterCursor = &cursor;
        return nullptr;
    }
    const auto kept = std::find_if(FKeptFilters.begin(), FKeptFilters.end(),
                                   [&](const TKeptFilter& k) { return k.Condition == condition; });
    if (kept == FKeptFilters.end()) {
        return nullptr;
    }
    // Looked up, not trusted: only a filter the cursor still holds over this condition.
    TWDBLocalFilters& filters = cursor.QueryFilters();
    for (int32_t i = 0; i < filters.Count(); ++i) {
        auto* filter = FQueryFilters.Cast(&filters.Item(i));
        if (filter != nullptr && filter->Handle() == kept->Handle &&
            filter->Expr().Token() == condition) {
            if (indexedEquality != nullptr) {
                *indexedEquality = &kept->IndexedEquality;
            }
            return filter;
        }
    }
    FKeptFilters.erase(kept);
    return nullptr;
}

bool TWDBTableStatementManager::CollectIndexedRows(std::vector<int32_t>& rows) {
    if (RequestPlan || ItemCountOf(Slot(qs::Where)) != 0) {
        return false;
    }
    TWDBExprToken* conditions = SlotOf(Slot(qs::From), 1);
    TWDBExprToken* condition = nullptr;
    for (int32_t c = 0; c < ItemCountOf(conditions); ++c) {
        if (conditions->Item(c) != nullptr) {
            if (condition != nullptr) {
                return false;
            }
            condition = conditions->Item(c);
        }
    }
    TWDBCursorValue* value = GetTargetValue();
    if (condition == nullptr || typeid(*value) != typeid(TWDBCursorValue)) {
        return false;
    }
    TWDBLocalCursor& cursor = TargetCursor();
    if (cursor.Filtered()) {
        return false;
    }
    int8_t* indexedEquality = nullptr;
    TWDBQueryFilter* filter = KeptFilter(cursor, condition, &indexedEquality);
    if (filter == nullptr || filter->Active()) {
        return false;
    }
    if (*indexedEquality < 0) {
        *indexedEquality = filter->IsIndexedEquality() ? 1 : 0;
    }
    if (*indexedEquality == 0) {
        return false;
    }
    // The value first, as optimising would: its failure is the statement's, not the filter's.
    // (A bound parameter or constant has nothing to evaluate, nor any way to fail.)
    if (!TWDBExprEvaluator::EvaluationIsIdle(condition->Right())) {
        filter->EvaluateOperand(condition->Right());
    }
    // Then what activating the filter does around its evaluation: the cursor takes in other
    // sessions' changes first, a failure is logged as the filter's, and the table's read lock
    // goes on every way out.
    TWDBTableManager& manager = cursor.Manager();
    const TReadLockRelease release{manager};
    try {
        cursor.CheckForChanges(false);
        const int32_t size = manager.GetRowsetManager()->GetBufferCount();
        // A unique key's one row is handed over without a set built and read for it.
        if (const int32_t row = filter->FindIndexedEqualityRow(size); row >= 0) {
            if (row > 0) {
                rows.push_back(row);
            }
            return true;
        }
        FIndexedRows.Clear();
        FIndexedRows.SetSize(size);
        filter->EvaluateToken(FIndexedRows, filter->Expr().Token(), kFilterModeAll);
        AppendSetRows(FIndexedRows, FIndexedRows.Size(), rows);
    } catch (const std::exception& e) {
        manager.LogEvent(kLogCategoryError, kRequestActivateFilter, ExceptionErrorText(e),
                         ExceptionErrorCode(e));
        throw;
    }
    return true;
}

std::vector<int32_t> TWDBTableStatementManager::CollectRows(bool& completed) {
    // The list of the last execution, handed back by WriteRows, keeps its capacity.
    std::vector<int32_t> indexed = std::move(FSpareRows);
    indexed.clear();
    const bool refresh = FRefreshPending;
    FRefreshPending = false;
    if (CollectIndexedRows(indexed)) {
        completed = true;
        return indexed;
    }
    TWDBExprToken* table = Slot(qs::From);
    TWDBCursorValue& value = *GetTargetValue();
    TWDBLocalCursor& cursor = TargetCursor();
    // The refresh OpenTarget left for the general way (CollectIndexedRows, refused, changed
    // nothing the refresh reads).
    if (refresh) {
        cursor.Refresh();
    }
    // The target's own conditions filter its cursor; a condition with a correlated sub-query
    // and the rest of WHERE are tested on each row.
    struct TApplied {
        int32_t Handle;
        bool Kept;
    };
    std::vector<TApplied> applied;
    std::vector<TWDBExprToken*> tests;
    // Every way out leaves no filter active: the rows are written through the unfiltered
    // cursor, and a filter kept for the next execution only waits there.
    struct TSetAside {
        TWDBLocalCursor& Cursor;
        std::vector<TApplied>& Applied;
        ~TSetAside() {
            for (const TApplied& filter : Applied) {
                try {
                    if (filter.Kept) {
                        Cursor.DeactivateQueryFilter(filter.Handle);
                    } else {
                        Cursor.RemoveFilter(filter.Handle);
                    }
                } catch (...) {
                }
            }
        }
    } setAside{cursor, applied};
    TWDBExprToken* conditions = SlotOf(table, 1);
    bool headed = false;
    for (int32_t c = 0; c < ItemCountOf(conditions); ++c) {
        TWDBExprToken* condition = conditions->Item(c);
        if (condition == nullptr) {
            continue;
        }
        // A view's conditions read its columns, laid out otherwise than the rows the cursor
        // shows: they are tested on each row as the view sees it.
        if (ContainsCorrelatedSubquery(condition) ||
            dynamic_cast<TWDBMappedTableValue*>(&value) != nullptr) {
            tests.push_back(condition);
            continue;
        }
        TWDBQueryFilter* filter = KeptFilter(cursor, condition);
        bool kept = true;
        if (filter != nullptr) {
            // The optimiser's choices hang on the values (a LIKE pattern's prefix, a condition
            // without columns): they are made again as for a new filter.
            filter->Unprepare();
            filter->Optimize();
        } else {
            filter = &cursor.CreateQueryFilter(condition, table, false, false, false, false);
            kept = !ContainsSubquery(condition);
            if (kept) {
                FKeptFilters.push_back({condition, filter->Handle()});
            }
        }
        applied.push_back({filter->Handle(), kept});
        if (RequestPlan) {
            if (!headed) {
                Plan().AddFilteringHeading();
                headed = true;
            }
            Plan().AddTableFilter(cursor.Name(), filter->Expr().BuildPlanText());
        }
        cursor.ApplyFilter(filter->Handle());
    }
    TWDBExprToken* where = Slot(qs::Where);
    for (int32_t i = 0; i < ItemCountOf(where); ++i) {
        if (where->Item(i) != nullptr) {
            tests.push_back(where->Item(i));
        }
    }
    if (RequestPlan) {
        for (TWDBExprToken* test : tests) {
            if (!headed) {
                Plan().AddFilteringHeading();
                headed = true;
            }
            Plan().AddRowFilter(test);
        }
    }
    std::vector<int32_t> rows = std::move(indexed);
    rows.clear();
    // Every condition answered by the cursor's row set (no row tests, a table's own rows in
    // their physical order, no row check): the rows are the set's members, taken without
    // reading them; each is read once, when it is written. The set is brought up to date
    // first, as the walk's first move would.
    if (tests.empty() && cursor.Filtered() && typeid(value) == typeid(TWDBCursorValue) &&
        cursor.CanReadInPlace()) {
        TWDBTableManager& manager = cursor.Manager();
        const TReadLockRelease release{manager};
        cursor.CheckForChanges(false);
        AppendSetRows(cursor.RowSet(), manager.GetRowsetManager()->GetBufferCount(), rows);
        completed = true;
        return rows;
    }
    bool proceed = true;
    bool has = JoinFirstRow(value, false, proceed);
    while (has && proceed) {
        bool pass = true;
        for (TWDBExprToken* test : tests) {
            Evaluator().Evaluate(test);
            if (!IsTrueValue(TWDBExprEvaluator::TokenValue(test))) {
                pass = false;
                break;
            }
        }
        if (pass) {
            rows.push_back(value.Row()->RowNumber);
        }
        has = JoinNextRow(value, false, proceed);
    }
    completed = proceed;
    return rows;
}

void TWDBTableStatementManager::InTableTransaction(const std::function<void()>& body) {
    TWDBLocalCursor& cursor = TargetCursor();
    // The table's own transaction, not the files' bare one: a table that joined a database
    // transaction starts and commits nothing here, so its rows end with that transaction.
    auto* manager = FVirtualManagers.Cast(&cursor.Manager());
    // A manager of no schema object (a stand-in) has only the files' transaction.
    const auto start = [&] {
        if (manager == nullptr) {
            cursor.StartTableTransaction();
            return;
        }
        cursor.CheckNotReadOnly();
        manager->StartTableTransaction();
        cursor.CheckForChanges(false);
    };
    start();
    try {
        body();
        if (manager == nullptr) {
            cursor.CommitTableTransaction();
        } else {
            manager->CommitTableTransaction();
        }
    } catch (...) {
        try {
            if (manager == nullptr) {
                cursor.RollbackTableTransaction();
            } else {
                manager->RollbackTableTransaction();
                cursor.CheckForChanges(false);
            }
        } catch (...) {
        }
        throw;
    }
}

bool TWDBTableStatementManager::RowWritten(int64_t& written, int32_t interval) {
    ++written;
    if (written % interval != 0) {
        return false;
    }
    if (auto* manager = dynamic_cast<TWDBVirtualTableManager*>(&TargetCursor().Manager())) {
        if (FAppendedRows == nullptr) {
            manager->FlushTableTransaction();
        } else {
            // The flush writes the row file's header: the rows gathered so far go first.
            FAppendedRows->EndAppend();
            manager->FlushTableTransaction();
            if (!FAppendedRows->BeginAppend()) {
                FAppendedRows = nullptr;
            }
        }
    }
    FRowsAffected = static_cast<int32_t>(written);
    return true;
}

bool TWDBTableStatementManager::FollowsEachRow(TWDBLocalCursor& cursor) const {
    TWDBCursorValue* target = GetTargetValue();
    return target == nullptr || typeid(*target) != typeid(TWDBCursorValue) || cursor.Filtered() ||
           cursor.Constrained();
}

template <typename TWrite>
bool TWDBTableStatementManager::WriteRows(TWrite&& write) {
    bool completed = true;
    std::vector<int32_t> rows = CollectRows(completed);
    TWDBLocalCursor& cursor = TargetCursor();
    TWDBCursorRow& row = TargetRow();
    const int32_t interval = FlushInterval();
    int64_t written = 0;
    // Runs of consecutive rows have their row locks reserved at once (one lock system call per
    // run instead of one per row); a run that cannot be had at once is locked row by row.
    auto* table = FBaseManagers.Cast(&cursor.Manager());
    constexpr size_t kReservedRun = 4096;
    // The filter's walk read the rows already, but a table larger than its row cache has lost
    // most of them again by the time they are written: each run of collected rows is read
    // ahead (neighbours together) just before it is written, in runs that stay cached.
    std::vector<int32_t> ahead = std::move(FSpareAhead);
    // A table's own cursor, which need not follow the rows, has each row read straight from
    // the table (whose row navigator then stays on it for the write's checks); otherwise, or
    // when that read turns the row away, the cursor moves onto it and reads it.
    TWDBBaseTableManager* straight =
        table != nullptr && !FollowsEachRow(cursor) && !cursor.HasRowFilter() ? table : nullptr;
    // The walk's captures go by one pointer, so the std::function holds them without an
    // allocation (once per statement execution).
    struct TWalk {
        const std::vector<int32_t>& Rows;
        bool& Completed;
        TWDBLocalCursor& Cursor;
        TWDBCursorRow& Row;
        const int32_t Interval;
        int64_t& Written;
        TWDBBaseTableManager* Table;
        std::vector<int32_t>& Ahead;
        TWrite& Write;
        TWDBBaseTableManager* Straight;
        const bool WithValues;
    } walk{rows,  completed, cursor, row,      interval,          written,
           table, ahead,     write,  straight, WritesWithValues()};
    InTableTransaction([this, &walk] {
        const std::vector<int32_t>& rows = walk.Rows;
        bool& completed = walk.Completed;
        TWDBLocalCursor& cursor = walk.Cursor;
        TWDBCursorRow& row = walk.Row;
        const int32_t interval = walk.Interval;
        int64_t& written = walk.Written;
        TWDBBaseTableManager* table = walk.Table;
        std::vector<int32_t>& ahead = walk.Ahead;
        TWrite& write = walk.Write;
        // The row checks' catalog look-ups are made once for the statement (nothing kept for
        // a write nested in another one keeping them).
        struct TRelease {
            TWDBBaseTableManager* Table;
            bool Shaped;
            ~TRelease() {
                if (Table != nullptr) {
                    Table->ReleaseReservedRowLocks();
                    if (Shaped) {
                        Table->EndBulkWrite();
                    }
                }
            }
        } release{table, table != nullptr && table->BeginBulkWrite()};
        size_t reservedTo = 0;
        bool runReserved = false;
        size_t aheadTo = 0;
        for (size_t r = 0; r < rows.size() && completed; ++r) {
            // Asked each time: a trigger may have replaced the table's files.
            if (TWDBRowsetManager* rowset = cursor.Manager().GetRowsetManager();
                rowset != nullptr && r >= aheadTo) {
                const auto run = std::max<size_t>(64, static_cast<size_t>(rowset->GetReadAheadCount()));
                aheadTo = std::min(rows.size(), r + run);
                ahead.assign(rows.begin() + static_cast<std::ptrdiff_t>(r),
                             rows.begin() + static_cast<std::ptrdiff_t>(aheadTo));
                // Rows collected in physical order come sorted already.
                if (!std::is_sorted(ahead.begin(), ahead.end())) {
                    std::sort(ahead.begin(), ahead.end());
                }
                rowset->ReadBuffersAhead(ahead);
            }
            if (table != nullptr && r >= reservedTo) {
                size_t end = r + 1;
                while (end < rows.size() && end - r < kReservedRun &&
                       rows[end] == rows[end - 1] + 1) {
                    ++end;
                }
                // A lone row reserves nothing (ReserveRowLocks would only give back what an
                // earlier run left unused).
                if (end - r > 1) {
                    runReserved = table->ReserveRowLocks(rows[r], static_cast<int32_t>(end - r));
                } else {
                    table->ReleaseReservedRowLocks();
                    runReserved = false;
                }
                reservedTo = end;
            } else if (runReserved && !table->IsRowReserved(rows[r])) {
                // A flush part way gave the rest of the run back with the transaction's locks:
                // it is reserved again in one call, as other processes saw it before the flush.
                // Where that fails, the run's rows lock one by one.
                runReserved = reservedTo - r > 1 &&
                              table->ReserveRowLocks(rows[r], static_cast<int32_t>(reservedTo - r));
            }
            const bool readStraight = walk.Straight != nullptr &&
                                      walk.Straight->ReadLiveRow(rows[r], row, walk.WithValues);
            if (!readStraight) {
                // The cursor may find the row through an index: no entry of a deleted row
                // may wait there.
                if (table != nullptr) {
                    table->RemovePendingKeys();
                }
                if (!cursor.SetToRowNumber(rows[r])) {
                    continue;
                }
                cursor.GetCurrentRow(row, false);
                // A row gone since it was collected (a trigger's delete) leaves the cursor on
                // another row, which was not asked for: only the collected row is written.
                if (row.Status == kRowStatusFree || row.RowNumber != rows[r]) {
                    continue;
                }
            }
            if (write(row, readStraight) && RowWritten(written, interval) &&
                !FollowsEachRow(cursor)) {
                cursor.CheckForChanges(false);
            }
            completed = Progress(static_cast<int64_t>(r) + 1, static_cast<int64_t>(rows.size()));
        }
    });
    FRowsAffected = static_cast<int32_t>(written);
    FSpareRows = std::move(rows);
    FSpareAhead = std::move(ahead);
    return completed;
}

// ---- TWDBInsertManager --------------------------------------------------------------------------

TWDBInsertManager::TWDBInsertManager(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& statement)
    : TWDBTableStatementManager(evaluator, statement) {
    if (TWDBExprToken* source = Slot(qs::Source);
        source != nullptr && source->Kind() == tk::Query) {
        FSourceQuery = std::make_unique<TWDBQueryManager>(evaluator, *source);
        FSourceQuery->RequestSensitive = true;
        FSourceQuery->IndexOnlyForOrder = true;
    }
}

TWDBInsertManager::~TWDBInsertManager() {
    // The source query's cursors and tables go before the target's.
    FSourceQuery.reset();
}

void TWDBInsertManager::Prepare() {
    if (Prepared()) {
        return;
    }
    Evaluator().Prepare(Slot(qs::SelectList));
    Evaluator().Prepare(Slot(qs::Values));
    TWDBTableStatementManager::Prepare();
    if (FSourceQuery) {
        FSourceQuery->Prepare();
        // A query reading the target itself is generated first, so that the rows inserted
        // are not read again (INSERT INTO t SELECT * FROM t doubles t once).
        for (TWDBBaseTableManager* source : FSourceQuery->Sources()) {
            if (&static_cast<TWDBTableManager&>(*source) == &TargetCursor().Manager()) {
                FSourceQuery->RequestSensitive = false;
            }
        }
    }
}

bool TWDBInsertManager::ReadsTargetCursor(TWDBLocalCursor& cursor) const {
    // A table's own cursor (OpenTarget asks for no other): FollowsEachRow without the holder's
    // type, known here.
    return FSourceQuery != nullptr || RequestPlan || cursor.Filtered() || cursor.Constrained();
}

bool TWDBInsertManager::Run() {
    TWDBExprToken* targets = Slot(qs::SelectList);
    for (int32_t i = 0; i < ItemCountOf(targets); ++i) {
        Evaluator().EvalValue(TargetColumn(targets->Item(i)));
    }
    if (FSourceQuery) {
        return InsertFromQuery();
    }
    InsertValues();
    return true;
}

void TWDBInsertManager::InsertValues() {
    TWDBExprToken* targets = Slot(qs::SelectList);
    TWDBExprToken* values = Slot(qs::Values);
    TWDBCursorValue& target = OpenTargetValue();
    TWDBLocalCursor& cursor = *target.Cursor();
    TWDBCursorRow& row = *target.Row();
    const std::vector<int32_t>& positions = TargetPositions(targets);
    // VALUES holds row values; a single row may stand as the list itself.
    bool listed = false;
    for (int32_t r = 0; r < ItemCountOf(values); ++r) {
        TWDBExprToken* item = values->Item(r);
        if (item != nullptr && (item->Kind() == tk::RowValue || item->Kind() == tk::List)) {
            listed = true;
            InsertRowValues(item, targets, positions, cursor, row);
        }
    }
    if (!listed && values != nullptr) {
        InsertRowValues(values, targets, positions, cursor, row);
    }
}

void TWDBInsertManager::InsertRowValues(TWDBExprToken* values, TWDBExprToken* targets,
                                        const std::vector<int32_t>& positions,
                                        TWDBLocalCursor& cursor, TWDBCursorRow& row) {
    row.ClearValues();
    const int32_t count = std::min(ItemCountOf(values), ItemCountOf(targets));
    TWDBBaseTableManager* manager = TargetBaseTable(cursor);
    TWDBBaseTable* table = manager != nullptr ? manager->BaseTable() : nullptr;
    const TWDBColumns* columns =
        table != nullptr && table->Triggers().Count() == 0 ? &table->Columns() : nullptr;
    const auto entries = static_cast<size_t>(std::max(count, 0));
    if (FStoredAsGiven.size() != entries) {
        FStoredAsGiven.resize(entries);
        FConstants.resize(entries);
    }
    std::fill(FStoredAsGiven.begin(), FStoredAsGiven.end(), 0);
    // Run evaluated the column nodes: their types tell which values go in straight.
    if (FDirectRow != &row || FDirectTargets != targets) {
        FindDirectValues(positions, targets, count, row, true, FDirect);
        FDirectRow = &row;
        FDirectTargets = targets;
    }
    for (int32_t i = 0; i < count; ++i) {
        TWDBExprToken* targetColumn = TargetColumn(targets->Item(i));
        TWDBExprToken* item = values->Item(i);
        const TWDBValue& given = Evaluator().EvalValue(item);
        TWDBValue& column = *TWDBExprEvaluator::TokenValue(targetColumn);
        const int32_t position = positions[static_cast<size_t>(i)];
        TConvertedConstant& constant = FConstants[static_cast<size_t>(i)];
        TWDBStaticRowValue* into =
            static_cast<size_t>(i) < FDirect.size() ? FDirect[static_cast<size_t>(i)] : nullptr;
        if (into != nullptr && given.DataType() == into->DataType()) {
            // The column's own type: no constant converted for it either.
            StoreStraight(*into, given);
        } else if (constant.Value && constant.Node == item && constant.Given == &given &&
                   constant.Value->DataType() == column.DataType()) {
            if (into != nullptr) {
                StoreStraight(*into, *constant.Value);
            } else {
                column.Assign(*constant.Value);
                MarkModifiedAt(row, position, *targetColumn);
            }
        } else {
            column.Assign(given);
            // An integer constant widened to a larger number type (no format settings take
            // part, nothing can fail) converts to the same value every time: it is kept
            // converted and copied, as a value of the column's own type, at the next executions.
            if (item != nullptr && item->Kind() == tk::Constant &&
                WidensExactly(given.DataType(), column.DataType())) {
                if (!constant.Value) {
                    constant.Value = std::make_unique<TWDBContainedValue>(column.CharSet());
                }
                constant.Value->SetDataType(column.DataType());
                constant.Value->Assign(given);
                constant.Node = item;
                constant.Given = &given;
            }
            MarkModifiedAt(row, position, *targetColumn);
        }
        if (columns != nullptr && position > 0 && position < columns->Count()) {
            FStoredAsGiven[static_cast<size_t>(i)] = StoredAsGiven(
                given, column, *row.Values().Item(position), columns->Items(position));
        }
    }
    // A table's own cursor need not follow the row: nothing reads the cursor's place, and the
    // next execution brings the cursor up to date with the table (OpenTarget).
    if (FollowsEachRow(cursor) ? cursor.InsertRow(row) : InsertPassing(manager, cursor, row)) {
        ++FRowsAffected;
    }
    // Values the insert stored otherwise than given (identities, defaults, padding, a type
    // conversion, a BEFORE trigger's change) reach OUT parameters; one that already holds the
    // stored value is left as it is.
    for (int32_t i = 0; i < count; ++i) {
        if (!FStoredAsGiven[static_cast<size_t>(i)] && IsOutputParameter(values->Item(i))) {
            TWDBValue& parameter = *TWDBExprEvaluator::TokenValue(values->Item(i));
            const TWDBValue& stored = *TWDBExprEvaluator::TokenValue(TargetColumn(targets->Item(i)));
            if (!HoldsSameValue(parameter, stored)) {
                parameter.Assign(stored);
            }
        }
    }
}

bool TWDBInsertManager::InsertPassing(TWDBBaseTableManager* manager, TWDBLocalCursor& cursor,
                                      TWDBCursorRow& row) {
    if (manager == nullptr) {
        return InsertWithoutFollowing(cursor, row);
    }
    if (manager != FPassedManager || manager->BaseTable() != FPassedTable) {
        FPassedInsert = 0;
        FPassedManager = manager;
        FPassedTable = manager->BaseTable();
        FPassedSession = manager->RowPrivilegeSession();
    }
    if (FPassedSession == nullptr) {
        return InsertWithoutFollowing(cursor, row);
    }
    // A check is kept between executions for the user it was made for (a trigger's or
    // routine's executions may run as another user than the last one).
    const TWDBExecutionSession::TUserMark user = FPassedSession->CurrentUserMark();
    if (user != FPassedUser) {
        FPassedInsert = 0;
        FPassedUser = user;
    }
    return TRowPrivilege::Write(*manager, *FPassedSession, kPrivilegeInsert, FPassedInsert,
                                [&] { return InsertWithoutFollowing(cursor, row); });
}

bool TWDBInsertManager::SourceCannotSeeWrites() {
    // A base table as the target (no view, whose cursor is the view manager's), not asked for
    // a plan, that runs nothing of its own beside the row's write which could reach another
    // table (a trigger, a CHECK condition, a default, generated or computed value, any of which
    // may call a routine), and a source query that reads one table, not the target: nothing the
    // inserts do can change what the source shows.
    TWDBCursorValue* targetValue = GetTargetValue();
    if (RequestPlan || targetValue == nullptr ||
        typeid(*targetValue) != typeid(TWDBCursorValue)) {
        return false;
    }
    TWDBLocalCursor& cursor = TargetCursor();
    TWDBBaseTableManager* target = TargetBaseTable(cursor);
    const TWDBBaseTable* table = target != nullptr ? target->BaseTable() : nullptr;
    if (table == nullptr || table->Triggers().Count() != 0) {
        return false;
    }
    for (int32_t i = 0; i < table->Constraints().Count(); ++i) {
        if (table->Constraints().Items(i).ConstraintType() == kConstraintCheck) {
            return false;
        }
    }
    for (int32_t i = 0; i < table->Columns().Count(); ++i) {
        const TWDBColumn& column = table->Columns().Items(i);
        if (column.HasDefault() || column.Generated() || column.Computed() ||
            column.CallsFunctions()) {
            return false;
        }
    }
    return FSourceQuery->Sources().size() == 1 && !SourceReadsTarget(cursor, target);
}

bool TWDBInsertManager::SourceReadsTarget(TWDBLocalCursor& cursor,
                                          const TWDBBaseTableManager* target) const {
    const std::vector<TWDBBaseTableManager*>& sources = FSourceQuery->Sources();
    return std::any_of(sources.begin(), sources.end(), [&](const TWDBBaseTableManager* source) {
        return source == target ||
               &static_cast<const TWDBTableManager&>(*source) == &cursor.Manager();
    });
}

bool TWDBInsertManager::InsertFromQuery() {
    TWDBExprToken* targets = Slot(qs::SelectList);
    bool generated = false;
    std::unique_ptr<TWDBLocalCursor> source;
    // Where the source cannot see the statement's writes, its condition may be tested on each
    // row the walk reads (one pass over the source) instead of selecting the rows first. Its
    // progress then could only count the source's rows walked, not the rows to insert: so only
    // where no one sees the progress.
    TWDBQueryFilter* rowTest = nullptr;
    bool completed = FSourceQuery->Run(
        true, u"Query", false, generated, source, true, true,
        SourceCannotSeeWrites() && ProgressUnseen() ? &rowTest : nullptr);
    if (!completed || !source) {
        return completed;
    }
    TWDBLocalCursor& cursor = TargetCursor();
    TWDBCursorRow& row = TargetRow();
    std::unique_ptr<TWDBCursorRow> read = source->CreateRow(true);
    const int32_t interval = FlushInterval();
    // The rows present now: a live source over another table meets no row twice.
    std::vector<int32_t> positions;
    for (int32_t i = 0; i < ItemCountOf(targets); ++i) {
        positions.push_back(FSourceQuery->ResultPosition(i));
    }
    const std::vector<int32_t>& targetPositions = TargetPositions(targets);
    const bool following = FollowsEachRow(cursor);
    // A table's column node stands for the target row's stored value at its position: a
    // fixed-size number of the column's own type goes straight into that value, which is what
    // the node's assignment reaches (the same copy without conversion, the same NULL flag,
    // marked modified).
    TWDBCursorValue* targetValue = GetTargetValue();
    const bool plainTarget =
        targetValue != nullptr && typeid(*targetValue) == typeid(TWDBCursorValue);
    std::vector<TWDBStaticRowValue*> direct(positions.size(), nullptr);
    for (size_t i = 0; plainTarget && i < positions.size(); ++i) {
        const int32_t at = targetPositions[i];
        const TWDBValue* node = TWDBExprEvaluator::TokenValue(TargetColumn(targets->Item(
            static_cast<int32_t>(i))));
        if (at >= 0 && at < row.Values().Count() && node != nullptr &&
            CopiesBitForBit(node->DataType()) &&
            row.Values().RowValue(at).DataType() == node->DataType()) {
            direct[i] = dynamic_cast<TWDBStaticRowValue*>(&row.Values().RowValue(at));
        }
    }
    // The rows of the statement's own table transaction are its alone until that transaction
    // writes them: they take no row lock.
    struct TUnlockedInserts {
        TWDBBaseTableManager* Manager;
        bool Saved;
        ~TUnlockedInserts() {
            if (Manager != nullptr) {
                Manager->SetInsertedRowsUnlocked(Saved);
            }
        }
    } unlocked{TargetBaseTable(cursor), false};
    if (unlocked.Manager != nullptr) {
        unlocked.Saved = unlocked.Manager->InsertedRowsUnlocked();
        unlocked.Manager->SetInsertedRowsUnlocked(true);
    }
    // A source showing its rows in physical order is walked in place (no copy of each source
    // row), visiting the rows FirstRow and NextVisibleRow would, with the same progress. Not
    // when the target has triggers: one may write the source's table, which the walk must not
    // see written.
    TWDBBaseTableManager* targetTable = TargetBaseTable(cursor);
    const bool inPlace = targetTable != nullptr && targetTable->BaseTable() != nullptr &&
                         targetTable->BaseTable()->Triggers().Count() == 0 &&
                         &read->Values().Columns() == &source->Manager().Columns() &&
                         source->CanReadInPlace();
    // The kinds of column each insert fills or checks are looked up once for the statement.
    struct TBulkInsert {
        TWDBBaseTableManager* Table;
        bool Shaped;
        ~TBulkInsert() {
            if (Shaped) {
                Table->EndBulkInsert();
            }
        }
    } bulkInsert{targetTable, targetTable != nullptr && targetTable->BeginBulkInsert()};
    // The row test serves the walk in place only (its rows are the table's); otherwise the
    // condition selects the rows as the query would have.
    if (rowTest != nullptr && !inPlace) {
        source->ApplyFilter(rowTest->Handle());
        rowTest = nullptr;
    }
    // Progress: the share of the rows to insert done (not reported where the source is tested
    // on the walk: no one sees it).
    const int64_t total = source->GetRowCount();
    // Per target, for a source walked in place: where an integer of a stored source column
    // goes straight into a direct value of the same type, the two slots (flag and datum) and
    // the datum's size, so that the bytes are copied as they lie, as the value's assignment would
    // write them over the cleared row, and the value marked modified as it would mark it
    // (Bytes 0: assigned). Found at the first row of the walk's values.
    struct TSlotCopy {
        int32_t From = 0;
        int32_t To = 0;
        int32_t Bytes = 0;
    };
    std::vector<TSlotCopy> slotCopies;
    const TWDBRowValues* slotsFoundFor = nullptr;
    // Every target copied slot to slot; and the datum size they all share (0: sizes differ).
    bool allSlotsCopied = false;
    int32_t sharedBytes = 0;
    // A copied slot is marked modified only where the insert reads the marks: the table
    // manager's insert of a row without triggers or a published record does not.
    const bool slotMarks = following || targetTable == nullptr || targetTable->InsertReadsMarks();
    const auto findSlotCopies = [&](const TWDBRowValues& values) {
        slotsFoundFor = &values;
        slotCopies.assign(positions.size(), TSlotCopy{});
        allSlotsCopied = false;
        if (values.RowStream() == nullptr || row.Values().RowStream() == nullptr) {
            return;
        }
        for (size_t i = 0; i < positions.size(); ++i) {
            const TWDBStaticRowValue* into = direct[i];
            const int32_t position = positions[i];
            if (into == nullptr || position < 0 || position >= values.Count()) {
                continue;
            }
            const auto* from = dynamic_cast<const TWDBStaticRowValue*>(values.Item(position));
            const TWDBDataType type = into->DataType();
            const int32_t size = type == TWDBDataType::SmallInt  ? 2
                                 : type == TWDBDataType::Integer ? 4
                                 : type == TWDBDataType::BigInt  ? 8
                                                                 : 0;
            if (from != nullptr && size != 0 && from->DataType() == type) {
                slotCopies[i] = {from->Column().RowOffset(), into->Column().RowOffset(), size};
            }
        }
        allSlotsCopied = std::all_of(slotCopies.begin(), slotCopies.end(),
                                     [](const TSlotCopy& copy) { return copy.Bytes != 0; });
        sharedBytes = allSlotsCopied && !slotCopies.empty() &&
                              std::all_of(slotCopies.begin(), slotCopies.end(),
                                          [&](const TSlotCopy& copy) {
                                              return copy.Bytes == slotCopies.front().Bytes;
                                          })
                          ? slotCopies.front().Bytes
                          : 0;
    };
    // A NULL keeps the cleared slot: flag and datum zero. The datum's size is a constant of
    // each copy (bytes, an integral constant), which the compiler then does in place.
    const auto copySlotOf = [](auto bytes, const TSlotCopy& copy, const uint8_t* fromBytes,
                               uint8_t* toBytes) {
        if (fromBytes[copy.From] == 0) {
            return;
        }
        uint8_t* slot = toBytes + copy.To;
        slot[0] = 1;
        std::memcpy(slot + 1, fromBytes + copy.From + 1, decltype(bytes)::value);
    };
    using TTwo = std::integral_constant<size_t, 2>;
    using TFour = std::integral_constant<size_t, 4>;
    using TEight = std::integral_constant<size_t, 8>;
    const auto copySlot = [&](const TSlotCopy& copy, const uint8_t* fromBytes, uint8_t* toBytes) {
        switch (copy.Bytes) {
            case 2:
                copySlotOf(TTwo{}, copy, fromBytes, toBytes);
                break;
            case 4:
                copySlotOf(TFour{}, copy, fromBytes, toBytes);
                break;
            default:
                copySlotOf(TEight{}, copy, fromBytes, toBytes);
                break;
        }
    };
    // Every copy of the row: where they share one size, without the switch per slot.
    const auto copySlots = [&](const uint8_t* fromBytes, uint8_t* toBytes) {
        const auto each = [&](auto bytes) {
            for (const TSlotCopy& copy : slotCopies) {
                copySlotOf(bytes, copy, fromBytes, toBytes);
            }
        };
        switch (sharedBytes) {
            case 2:
                each(TTwo{});
                break;
            case 4:
                each(TFour{});
                break;
            case 8:
                each(TEight{});
                break;
            default:
                for (const TSlotCopy& copy : slotCopies) {
                    copySlot(copy, fromBytes, toBytes);
                }
                break;
        }
    };
    int64_t count = 0;
    TRowPrivilege privilege(targetTable, kPrivilegeInsert);
    // The table manager's own insert (no subclass's); the table's triggers are counted at
    // each row, as that insert counts them.
    const TWDBBaseTable* straightTable =
        targetTable != nullptr && typeid(*targetTable) == typeid(TWDBBaseTableManager)
            ? targetTable->BaseTable()
            : nullptr;
    // Inside the statement's own table transaction the target's new rows go to the end of its
    // row file in runs, past its cache (the rowset manager's append mode): the file gets the
    // bytes the cache's flush would give it, no cache buffer is made for a row, and every row is
    // in the file before a header counts it (a read of an appended row writes the runs first).
    // Not inside a database transaction, which keeps the rows of a statement that fails (the
    // append could not give its gathered rows up then), nor where the target cursor follows
    // each row, nor for a target with triggers or one the source reads.
    TWDBRowsetManager* appendTo = nullptr;
    if (!following && targetTable != nullptr && targetTable->BaseTable() != nullptr &&
        targetTable->BaseTable()->Triggers().Count() == 0 &&
        (targetTable->BaseTable()->StateFlags() & TWDBBaseTableManager::kInTransactionBit) == 0 &&
        !SourceReadsTarget(cursor, targetTable)) {
        appendTo = targetTable->GetRowsetManager();
    }
    // Given up (an error), the gathered rows are dropped before the rollback, and the runs
    // already written are cut off the file again while the transaction still holds the table:
    // no header counted them, and the file keeps the length its last written header gives it.
    // Only the guard that began the append ends it (an execution nested in this one finds it
    // begun and leaves it alone).
    struct TAppendedRows {
        TWDBRowsetManager*& Rows;
        bool Owns = false;
        // The rows the file's written header counts: the append begins with nothing to flush,
        // and each flush of the statement writes the header anew (Flushed).
        int32_t Counted = 0;
        TAppendedRows(TWDBRowsetManager*& rows, TWDBRowsetManager* to) : Rows(rows) {
            if (Rows == nullptr && to != nullptr && !to->NeedsFlush() && to->BeginAppend()) {
                Rows = to;
                Owns = true;
                Counted = to->GetBufferCount();
            }
        }
        ~TAppendedRows() {
            if (!Owns || Rows == nullptr) {
                return;
            }
            TWDBRowsetManager& rows = *Rows;
            Rows = nullptr;
            rows.DropAppend();
            try {
                const int64_t size =
                    rows.GetHeaderAreaSize() + int64_t{Counted} * rows.GetBufferSize();
                TWDBFileStream& stream = *rows.FileStream();
                TWDBFileStreamLock lock(stream);
                if (stream.GetSize() > size) {
                    stream.SetSize(size);
                }
            } catch (...) {
                // Left past the counted rows, as a killed statement leaves them: every reader
                // and the next insert go by the header.
            }
        }
        TAppendedRows(const TAppendedRows&) = delete;
        TAppendedRows& operator=(const TAppendedRows&) = delete;
        // After a flush of the statement: its header counts every row so far.
        void Flushed() {
            if (Owns && Rows != nullptr) {
                Counted = Rows->GetBufferCount();
            }
        }
        // Writes the rest before the commit writes the header.
        void End() {
            if (Owns && Rows != nullptr) {
                Rows->EndAppend();
                Rows = nullptr;
            }
        }
    };
    InTableTransaction([&] {
        TAppendedRows appended(FAppendedRows, appendTo);
        const auto insertFrom = [&](const TWDBRowValues& values, bool inPlaceRow) {
            row.ClearValues();
            if (inPlaceRow && slotsFoundFor != &values) {
                findSlotCopies(values);
            }
            const uint8_t* fromBytes = inPlaceRow && values.RowStream() != nullptr
                                           ? values.RowStream()->Memory()
                                           : nullptr;
            // The mark of a copied slot is the one the assignment leaves (the insert clears it
            // again).
            if (fromBytes != nullptr && allSlotsCopied) {
                copySlots(fromBytes, row.Values().RowStream()->Memory());
                if (slotMarks) {
                    for (TWDBStaticRowValue* into : direct) {
                        into->SetModified(true);
                    }
                }
            } else {
                for (int32_t i = 0; i < ItemCountOf(targets); ++i) {
                    TWDBExprToken* target = TargetColumn(targets->Item(i));
                    const int32_t position = positions[static_cast<size_t>(i)];
                    TWDBStaticRowValue* into = direct[static_cast<size_t>(i)];
                    if (fromBytes != nullptr) {
                        if (const TSlotCopy& copy = slotCopies[static_cast<size_t>(i)];
                            copy.Bytes != 0) {
                            copySlot(copy, fromBytes, row.Values().RowStream()->Memory());
                            if (slotMarks) {
                                into->SetModified(true);
                            }
                            continue;
                        }
                    }
                    if (position >= 0 && position < values.Count()) {
                        const TWDBValue& value = *values.Item(position);
                        if (into != nullptr && value.DataType() == into->DataType()) {
                            StoreStraight(*into, value);
                            continue;
                        }
                        TWDBExprEvaluator::TokenValue(target)->Assign(value);
                    }
                    MarkModifiedAt(row, targetPositions[static_cast<size_t>(i)], *target);
                }
            }
            // Once a row went in under the session's rights, a row of a base table that fires
            // nothing goes straight to its write while those rights stand: the table's insert
            // would only take the pass of the check, find no trigger and nest a level no
            // trigger reads (the first row met the nesting limit, which cannot move meanwhile).
            const bool inserted =
                following ? cursor.InsertRow(row)
                : straightTable != nullptr && straightTable->Triggers().Count() == 0 &&
                        privilege.Passes()
                    ? WriteWithoutFollowing(cursor, kRequestInsertRow,
                                            [&](TWDBTableManager&) {
                                                int32_t number = 0;
                                                int32_t version = 0;
                                                int32_t identity = 0;
                                                targetTable->InsertRowData(row.Values(), number,
                                                                           false, version, identity);
                                                return true;
                                            })
                    : privilege.Write([&] { return InsertWithoutFollowing(cursor, row); });
            if (inserted && RowWritten(count, interval)) {
                appended.Flushed();
                if (!following) {
                    cursor.CheckForChanges(false);
                }
            }
        };
        int64_t visited = 0;
        const auto walk = [&] {
            if (inPlace && rowTest != nullptr) {
                // The tested column's slot in the walk's row bytes, found at its first row.
                const TWDBRowValues* testFoundFor = nullptr;
                int32_t testSlot = -1;
                source->ReadVisibleRows([&](TWDBRowValues& values) {
                    if (testFoundFor != &values) {
                        testFoundFor = &values;
                        testSlot = rowTest->RowTestSlot(values);
                    }
                    if (testSlot >= 0
                            ? rowTest->RowPassesAt(values, values.RowStream()->Memory() + testSlot)
                            : rowTest->RowPasses(values)) {
                        insertFrom(values, true);
                    }
                    return true;
                }, ReadsOnlySourceBytes(source->Manager().Columns(), positions, *targetTable));
                return;
            }
            if (inPlace) {
                source->ReadVisibleRows([&](TWDBRowValues& values) {
                    insertFrom(values, true);
                    completed = Progress(++visited, total);
                    return completed;
                });
                return;
            }
            source->FirstRow();
            while (completed && !source->IsEOF()) {
                source->GetCurrentRow(*read, false);
                if (read->Status != kRowStatusFree) {
                    insertFrom(read->Values(), false);
                }
                source->NextVisibleRow();
                completed = Progress(++visited, total);
            }
        };
        walk();
        appended.End();
    });
    FRowsAffected = static_cast<int32_t>(count);
    return completed;
}

// ---- TWDBUpdateManager --------------------------------------------------------------------------

TWDBUpdateManager::TWDBUpdateManager(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& statement)
    : TWDBTableStatementManager(evaluator, statement) {}

TWDBUpdateManager::~TWDBUpdateManager() = default;

void TWDBUpdateManager::Prepare() {
    if (Prepared()) {
        return;
    }
    Evaluator().Prepare(Slot(qs::SelectList));
    Evaluator().Prepare(Slot(qs::Values));
    Evaluator().Prepare(Slot(qs::Where));
    TWDBTableStatementManager::Prepare();
    FValuesOnlyRead =
        OnlyReads(Slot(qs::SelectList), false) && OnlyReads(Slot(qs::Values), false);
}

bool TWDBUpdateManager::Run() {
    TWDBExprToken* targets = Slot(qs::SelectList);
    TWDBExprToken* values = Slot(qs::Values);
    TWDBLocalCursor& cursor = TargetCursor();
    const bool pessimistic = Database() != nullptr && Database()->Session().RecordLockProtocol == 0;
    const int32_t count = std::min(ItemCountOf(targets), ItemCountOf(values));
    // Every SET value is computed from the row as it was before any is assigned.
    const std::vector<int32_t>& positions = TargetPositions(targets);
    std::vector<std::unique_ptr<TWDBContainedValue>>& computed = FComputed;
    computed.resize(static_cast<size_t>(count));
    for (auto& holder : computed) {
        if (!holder || holder->CharSet() != Evaluator().CharacterSet()) {
            holder = std::make_unique<TWDBContainedValue>(Evaluator().CharacterSet());
        }
    }
    TWDBBaseTableManager* const base = TargetBaseTable(cursor);
    // The row write's captures go by one pointer, as WriteRows' own.
    struct TSet {
        TWDBLocalCursor& Cursor;
        TWDBBaseTableManager* const Base;
        const bool Pessimistic;
        const int32_t Count;
        TWDBExprToken* Targets;
        TWDBExprToken* Values;
        const std::vector<int32_t>& Positions;
        std::vector<std::unique_ptr<TWDBContainedValue>>& Computed;
        // FollowsEachRow, asked at the first row (the rows' filters are set aside by then).
        int8_t Following = -1;
        // Per SET pair, for a table's own cursor: the row's stored value at the target column
        // when it holds a fixed-size number of the column node's own type, found for the
        // first row (Row) once the nodes were evaluated (by an earlier execution, or by that
        // row's assignments). A computed value of that type goes straight into it: the same
        // copy the node's assignment reaches, without conversion, with the same NULL flag,
        // marked modified.
        const TWDBCursorRow* Row = nullptr;
        std::vector<TWDBStaticRowValue*> Direct{};
        TRowPrivilege Privilege;
        // The base table a row locked for the transaction is handed to with its check
        // passed: null when the SET values may run something between the lock and the write.
        TWDBBaseTableManager* const CheckedBy;
        // The single SET value computed straight from the stored column where it is one
        // (found after the first row's evaluation; Looked once it was looked for).
        TColumnArithmetic Arithmetic{};
        bool ArithmeticLooked = false;
    } set{cursor,
          base,
          pessimistic,
          count,
          targets,
          values,
          positions,
          computed,
          -1,
          nullptr,
          std::move(FSpareDirect),
          TRowPrivilege(base, kPrivilegeUpdate),
          FValuesOnlyRead ? base : nullptr};
    // The last execution's pass answers for this one's first row while the target and the
    // user stand (the write compares the stamp); an execution that fails keeps none.
    TWDBExecutionSession::TUserMark user;
    if (const TWDBExecutionSession* session = set.Privilege.Session()) {
        user = session->CurrentUserMark();
        if (base == FPassedManager && base->BaseTable() == FPassedTable && user == FPassedUser) {
            set.Privilege.Passed() = FPassedUpdate;
        }
    }
    FPassedUpdate = 0;
    const bool completed = WriteRows([this, &set](TWDBCursorRow& row, bool readStraight) {
        TWDBLocalCursor& cursor = set.Cursor;
        const bool pessimistic = set.Pessimistic;
        const int32_t count = set.Count;
        TWDBExprToken* targets = set.Targets;
        TWDBExprToken* values = set.Values;
        const std::vector<int32_t>& positions = set.Positions;
        std::vector<std::unique_ptr<TWDBContainedValue>>& computed = set.Computed;
        bool kept = false;
        // Protocol 0 is the pessimistic one: the statement locks the row first. The row just
        // read is locked for the transaction and checked unchanged where the cursor can;
        // otherwise it is read again under an edit lock that becomes a kept one.
        const bool general =
            pessimistic && !(readStraight && set.Base != nullptr
                                 ? LockReadRowForTransaction(cursor, *set.Base, row)
                                 : cursor.LockRowForTransaction(row));
        // Locked for the transaction with the row checked current just now.
        const bool locked = pessimistic && !general;
        if (general) {
            // The row may have been read without the cursor moving onto it.
            cursor.SetToRowNumber(row.RowNumber);
            cursor.GetCurrentRow(row, true);
        }
        try {
            if (general) {
                // The lock is kept: the row stays locked until the table transaction ends,
                // which releases a run of consecutive rows at once (one lock and one unlock
                // system call per row otherwise).
                cursor.LockRow(row, 0, 0);
                kept = true;
            }
            // A single value is assigned as computed: no other assignment comes before it.
            for (int32_t i = 0; i < count && count > 1; ++i) {
                Evaluator().Evaluate(values->Item(i));
                const TWDBValue& value = *TWDBExprEvaluator::TokenValue(values->Item(i));
                TWDBContainedValue& copy = *computed[static_cast<size_t>(i)];
                copy.SetDataType(value.DataType());
                copy.SetSubType(value.SubType());
                copy.SetScale(value.Scale());
                copy.SetCollation(value.Collation());
                copy.Assign(value);
            }
            if (set.Row != &row) {
                set.Direct.clear();
                if (FindDirectValues(positions, targets, count, row, false, set.Direct)) {
                    set.Row = &row;
                    // The last execution's arithmetic stands from this one's first row while
                    // its value node and row values are this one's and its column node reads
                    // the same stored value (as it did after that execution's evaluation).
                    if (!set.ArithmeticLooked && count == 1 &&
                        FArithmetic.Value == values->Item(0) &&
                        FArithmetic.Values == &row.Values() && set.Direct[0] != nullptr) {
                        const TWDBValue* reader =
                            TWDBExprEvaluator::TokenValue(FArithmetic.ColumnNode);
                        if (reader != nullptr && &reader->NativeSource() == FArithmetic.Column) {
                            set.Arithmetic = FArithmetic;
                            set.ArithmeticLooked = true;
                        }
                    }
                }
            }
            // The stored integer and the constant give the value the evaluation would, stored
            // as below; a NULL or a result out of range is left to the evaluation (its NULL,
            // its range error).
            const bool straight =
                set.Arithmetic.Column != nullptr && !set.Arithmetic.Column->IsNull() &&
                StoreColumnArithmetic(set.Arithmetic.Code, set.Arithmetic.Wide,
                                      *set.Arithmetic.Column, set.Arithmetic.Constant,
                                      *set.Direct[0]);
            for (int32_t i = 0; i < count && !straight; ++i) {
                TWDBExprToken* target = TargetColumn(targets->Item(i));
                const TWDBValue* value = computed[static_cast<size_t>(i)].get();
                if (count == 1) {
                    Evaluator().Evaluate(values->Item(i));
                    value = TWDBExprEvaluator::TokenValue(values->Item(i));
                }
                if (TWDBStaticRowValue* into = static_cast<size_t>(i) < set.Direct.size()
                                                   ? set.Direct[static_cast<size_t>(i)]
                                                   : nullptr;
                    into != nullptr && value->DataType() == into->DataType()) {
                    StoreStraight(*into, *value);
                    continue;
                }
                Evaluator().Evaluate(target);
                TWDBExprEvaluator::TokenValue(target)->Assign(*value);
                MarkModifiedAt(row, positions[static_cast<size_t>(i)], *target);
            }
            // The column nodes hold their values once evaluated: a first execution looks at
            // them after its first row.
            if (set.Row != &row) {
                FindDirectValues(positions, targets, count, row, true, set.Direct);
                set.Row = &row;
            }
            if (!set.ArithmeticLooked) {
                set.ArithmeticLooked = true;
                if (count == 1 && !set.Direct.empty() && set.Direct[0] != nullptr) {
                    set.Arithmetic =
                        FindColumnArithmetic(values->Item(0), row, set.Direct[0]->DataType());
                }
            }
            if (set.Following < 0) {
                set.Following = FollowsEachRow(cursor) ? 1 : 0;
            }
            // The general way's lock is the cursor's own: the cursor writes the row.
            const bool updated =
                general || set.Following == 1
                    ? cursor.UpdateRow(row)
                    : set.Privilege.Write([&row, &cursor,
                                           checkedBy = locked ? set.CheckedBy : nullptr] {
                          return WriteWithoutFollowing(
                              cursor, kRequestUpdateRow,
                              [&row, &cursor, checkedBy](TWDBTableManager& manager) {
                                  int32_t version = row.UpdateCounter;
                                  // The lock's check stands for the write's: only reads ran
                                  // since it (the pass goes with the call, which takes it).
                                  if (checkedBy != nullptr) {
                                      checkedBy->PassNextRowCurrent(row.RowNumber);
                                  }
                                  if (!manager.UpdateRow(&cursor, row.Values(), version,
                                                         row.Version, row.RowNumber)) {
                                      return false;
                                  }
                                  row.UpdateCounter = version;
                                  return true;
                              });
                      });
            if (kept) {
                cursor.UnlockRow(row);
            }
            return updated;
        } catch (...) {
            if (general) {
                try {
                    if (kept) {
                        cursor.UnlockRow(row);
                    } else {
                        cursor.CancelRow(row);
                    }
                } catch (...) {
                }
            }
            throw;
        }
    });
    FSpareDirect = std::move(set.Direct);
    if (set.ArithmeticLooked) {
        FArithmetic = set.Arithmetic;
    }
    if (set.Privilege.Session() != nullptr) {
        FPassedUpdate = set.Privilege.Passed();
        FPassedManager = base;
        FPassedTable = base->BaseTable();
        FPassedUser = user;
    }
    return completed;
}

TWDBUpdateManager::TColumnArithmetic TWDBUpdateManager::FindColumnArithmetic(
    TWDBExprToken* value, TWDBCursorRow& row, TWDBDataType target) {
    // The native paths of the evaluation: Integer operands into an Integer result, or Integer
    // and BigInt operands, one at least a BigInt, into a BigInt result (by node and by holder
    // alike, the result of the target's own type); an overflow left to the exact path.
    const auto held = [](const TWDBExprToken* token) {
        const TWDBValue* holder = TWDBExprEvaluator::TokenValue(token);
        const auto type = static_cast<TWDBDataType>(token->DataType());
        return holder != nullptr && holder->DataType() == type &&
                       (type == TWDBDataType::Integer || type == TWDBDataType::BigInt)
                   ? type
                   : TWDBDataType::Unknown;
    };
    if (value == nullptr || value->Kind() != tk::BinaryOperator ||
        (value->SubKind() != op::Add && value->SubKind() != op::Subtract &&
         value->SubKind() != op::Multiply) ||
        held(value) != target || target == TWDBDataType::Unknown) {
        return {};
    }
    const TWDBDataType leftType = held(value->Left());
    const TWDBDataType rightType = held(value->Right());
    const bool wide = target == TWDBDataType::BigInt;
    if (leftType == TWDBDataType::Unknown || rightType == TWDBDataType::Unknown ||
        wide != (leftType == TWDBDataType::BigInt || rightType == TWDBDataType::BigInt)) {
        return {};
    }
    TWDBExprToken* column = value->Left();
    TWDBExprToken* constant = value->Right();
    if (value->SubKind() != op::Subtract && column->Kind() == tk::Constant) {
        std::swap(column, constant);
    }
    if (column->Kind() != tk::ColumnReference || constant->Kind() != tk::Constant) {
        return {};
    }
    const TWDBValue& stored = TWDBExprEvaluator::TokenValue(column)->NativeSource();
    const TWDBValue& fixed = TWDBExprEvaluator::TokenValue(constant)->NativeSource();
    if (fixed.IsNull()) {
        return {};
    }
    const auto columnType = static_cast<TWDBDataType>(column->DataType());
    const int64_t number = static_cast<TWDBDataType>(constant->DataType()) == TWDBDataType::BigInt
                               ? fixed.GetNativeLargeInt()
                               : fixed.GetNativeInteger();
    // The column node must read this row's own stored value: the one its evaluation reached.
    TWDBRowValues& values = row.Values();
    for (int32_t i = 0; i < values.Count(); ++i) {
        if (&values.RowValue(i) == &stored) {
            const TWDBStaticRowValue* slot = FStaticValues.Cast(&values.RowValue(i));
            if (slot == nullptr || slot->DataType() != columnType) {
                return {};
            }
            return {slot, number, value->SubKind(), wide, value, column, &values};
        }
    }
    return {};
}

// ---- TWDBDeleteManager --------------------------------------------------------------------------

void TWDBDeleteManager::Prepare() {
    if (Prepared()) {
        return;
    }
    Evaluator().Prepare(Slot(qs::Where));
    TWDBTableStatementManager::Prepare();
}

bool TWDBDeleteManager::Run() {
    TWDBLocalCursor& cursor = TargetCursor();
    // FollowsEachRow, asked at the first row (the rows' filters are set aside by then).
    int8_t following = -1;
    TWDBBaseTableManager* table = TargetBaseTable(cursor);
    // A progress handler may read the table between two rows: the rows' entries then go one
    // by one, as the rows do.
    TWDBBaseTableManager* deferring =
        Database() != nullptr && Database()->Session().Events.OnProgress ? nullptr : table;
    TRowPrivilege privilege(table, kPrivilegeDelete);
    return WriteRows([&](TWDBCursorRow& row, bool) {
        if (following < 0) {
            following = FollowsEachRow(cursor) ? 1 : 0;
        }
        // A row the cursor holds itself is given back by the cursor's delete, which hands the
        // row's values to the cursor's filters: a row read without them is read again whole.
        if (following == 1) {
            return cursor.DeleteRow(row);
        }
        if (cursor.RowLocks().IsLocked(row.RowNumber)) {
            const int32_t number = row.RowNumber;
            // The cursor's own ways may read the table's indexes.
            if (table != nullptr) {
                table->RemovePendingKeys();
            }
            if (table == nullptr || !table->ReadLiveRow(number, row)) {
                if (!cursor.SetToRowNumber(number)) {
                    return false;
                }
                cursor.GetCurrentRow(row, false);
                if (row.Status == kRowStatusFree || row.RowNumber != number) {
                    return false;
                }
            }
            return cursor.DeleteRow(row);
        }
        // Nothing here reads the table's indexes until the next row: the row's primary key
        // entry may go with the others' (a run per leaf) when the table can leave it waiting.
        struct TDeferred {
            TWDBBaseTableManager* Table;
            explicit TDeferred(TWDBBaseTableManager* table) : Table(table) {
                if (Table != nullptr) {
                    Table->SetKeyRemovalsDeferred(true);
                }
            }
            ~TDeferred() {
                if (Table != nullptr) {
                    Table->SetKeyRemovalsDeferred(false);
                }
            }
        } deferred(deferring);
        return privilege.Write([&row, &cursor] {
            return WriteWithoutFollowing(
                cursor, kRequestDeleteRow, [&row, &cursor](TWDBTableManager& manager) {
                    int32_t version = row.UpdateCounter;
                    if (!manager.DeleteRow(&cursor, version, row.Version, row.RowNumber)) {
                        return false;
                    }
                    row.Status = kRowStatusFree;
                    row.UpdateCounter = version;
                    return true;
                });
        });
    });
}

// ---- factory
// -------------------------------------------------------------------------------------

std::unique_ptr<TWDBExecutionManager> CreateLocalExecutionManager(uint16_t statementId,
                                                                  TWDBLocalExprEvaluator& evaluator,
                                                                  TWDBExprToken& root) {
    switch (statementId) {
        case st::Select:
            return std::make_unique<TWDBQueryManager>(evaluator, root);
        case st::Insert:
            return std::make_unique<TWDBInsertManager>(evaluator, root);
        case st::Update:
            return std::make_unique<TWDBUpdateManager>(evaluator, root);
        case st::Delete:
            return std::make_unique<TWDBDeleteManager>(evaluator, root);
        default:
            return nullptr;
    }
}

}  // namespace wrendb
