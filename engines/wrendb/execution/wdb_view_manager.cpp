/*
 * Forwards everything asked of a view to the manager of the table its rows come from. OpenObject
 * prepares the view and creates its query, Prepare runs the query and finds that table, and the
 * row, lock and transaction calls then go to it through RequireBaseTable. FBaseManager is the
 * state they share: Prepare sets it and Unprepare clears it, so these calls raise an error outside
 * that span. Closing takes the query away before the view is unprepared.
 */
#include "engines/wrendb/execution/wdb_view_manager.h"

#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_view.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_view_query_manager.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"

namespace wrendb {

TWDBViewManager::TWDBViewManager(TWDBExecutionDatabase* database, TWDBView& view)
    : TWDBVirtualTableManager(database, view), FView(&view) {}

// Closing happens here because virtual calls still reach this class's overrides; in a base
// destructor they no longer would. An exception leaving a destructor ends the program, so errors
// stop here.
TWDBViewManager::~TWDBViewManager() {
    try {
        ForceClose();
    } catch (...) {
    }
}

TWDBLocalExprEvaluator& TWDBViewManager::Evaluator() const {
    return SessionManager()->Evaluator();
}

// The view must be prepared first, since the query is built from its compiled definition. A
// failure in FView->Prepare itself leaves nothing to undo, which is why it stands before the try.
void TWDBViewManager::OpenObject() {
    TWDBExecutionDatabase* database = OwnerDatabase();
    if (database == nullptr) {
        RaiseWDBError(kErrorMetadata, u"There is an error in the metadata for the %s %s (%s)",
                      {FView->GetObjectType(), FView->GetName(), u"No query manager"});
    }
    FView->Prepare();
    try {
        RunWithContext(Evaluator(), [&] {
            FQuery = database->CreateViewQuery(*this);
            // Both settings are only stored here; they reach the underlying query when the view
            // query's Prepare copies them.
            FQuery->RequestSensitive = true;
            FQuery->Constrained = FView->WithCheck();
        });
    } catch (...) {
        // Undone in reverse order: the query built over the definition goes before the view is
        // unprepared, and the first error is passed on.
        FQuery.reset();
        FView->Unprepare();
        throw;
    }
}

void TWDBViewManager::Prepare() {
    RunWithContext(Evaluator(), [&] {
        FQuery->Prepare();
        FQuery->OpenResult(true);
    });
    // Must follow the query's Prepare and OpenResult, because ResultManager depends on whether the
    // query turned out sensitive. The answer is ignored: a view without a base table can still be
    // read, and only the calls that need the table raise an error.
    ResolveBaseManager();
}

void TWDBViewManager::Unprepare() {
    // A derived table's tree belongs to the statement that compiled it.
    if (!FView->Transient()) {
        if (TWDBExprToken* tree = FView->Definition().Token()) {
            Evaluator().Unprepare(tree);
        }
    }
    // Cleared before the result is closed, so no row call can reach a manager through a closed
    // result. FQuery itself stays until CloseObject, which lets Prepare run again.
    FBaseManager = nullptr;
    if (FQuery) {
        FQuery->CloseResult();
    }
}

void TWDBViewManager::CloseObject() {
    FQuery.reset();
    FView->Unprepare();
}

TWDBCursor* TWDBViewManager::OpenCursor(std::u16string_view name, bool readOnly, bool indexed,
                                        bool /*exclusive*/) {
    if (!FQuery) {
        RaiseWDBError(kErrorMetadata, u"There is an error in the metadata for the %s %s (%s)",
                      {FView->GetObjectType(), FView->GetName(), u"The view is not open"});
    }
    TWDBCursor* cursor = nullptr;
    // Execute hands over a released pointer, so the cursor is no longer owned by the query
    // manager. A null or non-local cursor skips the filter level and is returned as it is.
    RunWithContext(Evaluator(), [&] { cursor = FQuery->Execute(name, readOnly, indexed); });
    if (auto* local = dynamic_cast<TWDBLocalCursor*>(cursor)) {
        local->AddFilterLevel();
    }
    return cursor;
}

// Walks down to the first manager that is not a view's. For view A over live view B over table T,
// it starts at B's manager, steps through B's query and stops at T's. It reads each view's FQuery
// rather than its FBaseManager, so only the queries need to be ready. A view without a query
// yields null, which ends the walk with false.
bool TWDBViewManager::ResolveBaseManager() {
    FBaseManager = FQuery ? FQuery->ResultManager() : nullptr;
    // Each view's manager gives the next one down; a cycle cannot arise (views cannot read
    // themselves), and the catalog limits how deep views nest.
    while (auto* view = dynamic_cast<TWDBViewManager*>(FBaseManager)) {
        FBaseManager = view->FQuery ? view->FQuery->ResultManager() : nullptr;
    }
    return BaseTableManager() != nullptr;
}

TWDBBaseTableManager* TWDBViewManager::BaseTableManager() const {
    return dynamic_cast<TWDBBaseTableManager*>(FBaseManager);
}

// Looks the table up on each call instead of keeping a reference, so a change made by Prepare or
// Unprepare takes effect at once.
TWDBBaseTableManager& TWDBViewManager::RequireBaseTable() {
    TWDBBaseTableManager* table = BaseTableManager();
    if (table == nullptr) {
        RaiseWDBError(kErrorMetadata, u"There is an error in the metadata for the %s %s (%s)",
                      {FView->GetObjectType(), FView->GetName(), u"No base table"});
    }
    return *table;
}

TWDBRowsetManager* TWDBViewManager::GetRowsetManager() {
    return RequireBaseTable().GetRowsetManager();
}

// The count is that of the rowset behind the view, taken without running the view's query; no
// rowset counts as 0.
int32_t TWDBViewManager::GetRowCount() {
    TWDBRowsetManager* rows = RequireBaseTable().GetRowsetManager();
    return rows != nullptr ? rows->RowCount() : 0;
}

// These are the columns of the table behind the view, not a list built from the view's own query.
TWDBColumns& TWDBViewManager::GetColumns() { return RequireBaseTable().BaseTable()->Columns(); }

TWDBIndexes& TWDBViewManager::GetIndexes() { return RequireBaseTable().BaseTable()->Indexes(); }

// Calls the table's InsertRowData, not its InsertRow: the read-only and privilege checks in the
// inherited InsertRow have already been made against the view. The row number, version and
// identity are references, so what the table's manager writes there reaches the caller.
void TWDBViewManager::InsertRowData(TWDBRowValues& values, int32_t& rowNumber, bool keepRowID,
                                    int32_t& rowVersion, int32_t& rowIdentity) {
    RequireBaseTable().InsertRowData(values, rowNumber, keepRowID, rowVersion, rowIdentity);
}

void TWDBViewManager::UpdateRowData(TWDBRowValues& values, int32_t rowNumber,
                                    int32_t& rowVersion) {
    RequireBaseTable().UpdateRowData(values, rowNumber, rowVersion);
}

void TWDBViewManager::DeleteRowData(int32_t rowNumber, int32_t& rowVersion) {
    RequireBaseTable().DeleteRowData(rowNumber, rowVersion);
}

// Row numbers here are the base table's own. The answer tells the inherited UpdateRow and
// DeleteRow whether they must call UnlockRow afterwards.
bool TWDBViewManager::LockRow(TWDBHandleObject* owner, int32_t rowNumber, bool keep,
                              bool checkVersion, bool skipVersion, int32_t expectedVersion,
                              int32_t expectedIdentity) {
    return RequireBaseTable().LockRow(owner, rowNumber, keep, checkVersion, skipVersion,
                                      expectedVersion, expectedIdentity);
}

void TWDBViewManager::CheckRowCurrent(int32_t rowNumber, int32_t expectedIdentity,
                                      bool checkVersion, bool skipVersion,
                                      int32_t expectedVersion) {
    RequireBaseTable().CheckRowCurrent(rowNumber, expectedIdentity, checkVersion, skipVersion,
                                       expectedVersion);
}

// Has to reach the manager that took the lock, so the view must not be unprepared between LockRow
// and this call.
bool TWDBViewManager::UnlockRow(int32_t rowNumber) {
    return RequireBaseTable().UnlockRow(rowNumber);
}

// The four transaction calls each resolve the table anew, so the view has to stay prepared from
// the start until the commit or rollback.
void TWDBViewManager::StartTableTransaction() { RequireBaseTable().StartTableTransaction(); }
void TWDBViewManager::FlushTableTransaction() { RequireBaseTable().FlushTableTransaction(); }
void TWDBViewManager::CommitTableTransaction() { RequireBaseTable().CommitTableTransaction(); }
void TWDBViewManager::RollbackTableTransaction() {
    RequireBaseTable().RollbackTableTransaction();
}

bool TWDBViewManager::EmptyTable(bool skipCheck) {
    return RequireBaseTable().EmptyTable(skipCheck);
}

}  // namespace wrendb

namespace wrendb {

// Throws when the definition holds no query; OpenObject catches that and unprepares the view.
std::unique_ptr<TWDBViewQuery> TWDBExecutionDatabase::CreateViewQuery(TWDBViewManager& view) {
    return std::make_unique<TWDBViewQueryManager>(view);
}

}  // namespace wrendb
