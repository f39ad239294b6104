// Row operations with triggers.
//
// Order of one operation (insert, update, delete):
//  1. read-only check (403) before anything, triggers included;
//  2. update and delete: the row lock (or, with the pessimistic protocol, the stale-row check
//     of the lock the cursor or the transaction already holds) and the old row the triggers
//     see; while the triggers run, the row is marked theirs and every other owner's lock
//     call refuses it (1005), also where the transaction holds its lock;
//  3. the retry loop: BEFORE triggers (ABORT stops the write, no error), the write, AFTER
//     triggers; an engine error of this step goes to the ERROR triggers, and RETRY from one of
//     them runs step 3 again from the BEFORE triggers;
//  4. the trigger state and the lock taken in 2 are given back, also on failure.
// Trigger bodies run as the owner of the table (a table's triggers act with its owner's
// rights, never with the System user's). A trigger that writes its own table nests the whole
// operation; kMaxTriggerDepth bounds it.

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_trigger.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_cast_cache.h"
#include "engines/wrendb/execution/wdb_dynamic_statements.h"
#include "engines/wrendb/execution/wdb_evaluator_values.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_local_procedure_manager.h"
#include "engines/wrendb/execution/wdb_psm_execution.h"
#include "engines/wrendb/execution/wdb_schema_object_manager.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {

namespace {

constexpr int32_t kRequestTriggerError = 153;

TWDBTriggers::TList ListOf(int32_t time, int32_t kind) {
    return static_cast<TWDBTriggers::TList>(kind * 3 + (time - kTriggerBefore));
}

// Binds the trigger's OldRow and NewRow to the rows of one firing: the holders the row
// declarations had are set aside and holders of the firing's own given the rows (either may be
// null), so a trigger fired again from its own body sees its own rows; the destructor puts the
// set-aside holders back. The declarations the condition and body read are worked out once per
// compiled tree (RowDeclarations). A firing's holder waits on its declaration for the next
// firing (a row holder keeps nothing but the row it is given and its evaluator).
class TTriggerRows {
public:
    TTriggerRows(TWDBLocalExprEvaluator& evaluator, TWDBTrigger& trigger, TWDBValues* oldRow,
                 TWDBValues* newRow)
        : FEvaluator(evaluator) {
        for (TWDBCompiledExpr* expr : {static_cast<TWDBCompiledExpr*>(&trigger.Condition()),
                                       static_cast<TWDBCompiledExpr*>(&trigger.Body())}) {
            for (TWDBExprToken* declaration : expr->RowDeclarations()) {
                if (!Holds(declaration)) {
                    Bind(declaration, oldRow, newRow);
                }
            }
        }
    }
    ~TTriggerRows() {
        for (auto it = FMore.rbegin(); it != FMore.rend(); ++it) {
            Unbind(*it);
        }
        for (size_t i = FCount; i > 0; --i) {
            Unbind(FFirst[i - 1]);
        }
    }
    TTriggerRows(const TTriggerRows&) = delete;
    TTriggerRows& operator=(const TTriggerRows&) = delete;

private:
    bool Holds(const TWDBExprToken* declaration) const {
        return std::find(FFirst.begin(), FFirst.begin() + static_cast<std::ptrdiff_t>(FCount),
                         declaration) != FFirst.begin() + static_cast<std::ptrdiff_t>(FCount) ||
               std::find(FMore.begin(), FMore.end(), declaration) != FMore.end();
    }
    void Bind(TWDBExprToken* declaration, TWDBValues* oldRow, TWDBValues* newRow) {
        FEvaluator.PushTokenValue(declaration);
        // Noted at once: the destructor gives back every holder set aside.
        if (FCount < FFirst.size()) {
            FFirst[FCount++] = declaration;
        } else {
            FMore.push_back(declaration);
        }
        std::unique_ptr<TWDBBoundObject> spare = declaration->TakeSpareValue();
        if (auto* kept = FRowCasts.Cast(spare.get());
            kept != nullptr && &kept->Evaluator() == &FEvaluator &&
            kept->CharSet() == FEvaluator.CharacterSet()) {
            declaration->SetValue(std::move(spare));
        } else {
            FEvaluator.BindTokenValue(declaration);
        }
        if (auto* row = FRowCasts.Cast(declaration->Value())) {
            row->SetRow(NamesOldRow(declaration->Name()) ? oldRow : newRow);
        }
    }

    void Unbind(TWDBExprToken* declaration) noexcept {
        std::unique_ptr<TWDBBoundObject> own = declaration->ExtractValue();
        FEvaluator.PopTokenValue(declaration);
        if (auto* row = FRowCasts.Cast(own.get())) {
            row->SetRow(nullptr);
            declaration->SetSpareValue(std::move(own));
        }
    }

    TWDBLocalExprEvaluator& FEvaluator;
    // The declarations bound, in order: the first few without an allocation.
    std::array<TWDBExprToken*, 4> FFirst{};
    size_t FCount = 0;
    std::vector<TWDBExprToken*> FMore;
    // Kept per thread across firings: one made per firing would start empty and cast through
    // dynamic_cast every time.
    static thread_local TWDBCastCache<TWDBRowVariableValue> FRowCasts;
};

thread_local TWDBCastCache<TWDBRowVariableValue> TTriggerRows::FRowCasts;

// The session as the execution layer's, asked at every row written (a cast by the session's
// type, remembered per thread).
TWDBExecutionSession* ExecutionSessionOf(TWDBSessionManager* session) {
    thread_local TWDBCastCache<TWDBExecutionSession> casts;
    return casts.Cast(session);
}

// Runs body as user on the session's user stack unless user is already current; without a
// session (a manager made outside a database) straight away. (A template: a firing calls its
// body in place, with no std::function around it.)
template <typename TBody>
void RunAsOwner(TWDBExecutionSession* session, std::u16string_view user, TBody&& body) {
    if (session != nullptr) {
        RunAsUserUnlessCurrent(*session, user, body);
    } else {
        body();
    }
}

// Whether a trigger of the table reads the row as it was: a condition or body reading an old
// row column, or an UPDATE OF list (compared with the stored values).
bool TriggersReadOldRow(TWDBTriggers& triggers) {
    for (int32_t t = 0; t < triggers.Count(); ++t) {
        const TWDBTrigger& trigger = triggers.Items(t);
        if (trigger.OldRowColumns().Count() > 0 || trigger.Columns().Count() > 0) {
            return true;
        }
    }
    return false;
}

// Counts one more level of trigger nesting for the life of the object; raises when the bound
// is reached (a trigger, or a cascade within the table, writing the table again and again).
class TNestingLevel {
public:
    TNestingLevel(int32_t& depth, const TWDBTableManager& manager, const TWDBBaseTable& table)
        : FDepth(depth) {
        if (FDepth >= kMaxTriggerDepth) {
            RaiseWDBError(kErrorRoutine, u"The triggers of the %s %s are nested too deeply",
                          {manager.Table().ObjectType, table.GetName()});
        }
        ++FDepth;
    }
    ~TNestingLevel() { --FDepth; }
    TNestingLevel(const TNestingLevel&) = delete;
    TNestingLevel& operator=(const TNestingLevel&) = delete;

private:
    int32_t& FDepth;
};

}  // namespace

bool TWDBBaseTableManager::WhenHolds(TWDBTrigger& trigger) {
    TWDBTriggerExpr& condition = trigger.Condition();
    if (condition.TextLength() == 0) {
        return true;
    }
    if (!condition.Compiled()) {
        condition.Compile();
    }
    TWDBExprToken* token = condition.Token();
    if (token == nullptr) {
        return true;
    }
    LocalEvaluator().Evaluate(token);
    const TWDBValue* result = TWDBExprEvaluator::TokenValue(token);
    return result != nullptr && !result->IsNull() && result->GetAsBoolean();
}

std::unique_ptr<TWDBRowsetRowValues> TWDBBaseTableManager::LoadTriggerRow(
    int32_t rowNumber, std::unique_ptr<TWDBRowsetRow>& buffer) {
    buffer = GetRowsetManager()->CreateRowBuffer();
    auto old = std::make_unique<TWDBRowsetRowValues>(*this, true);
    old->SetRow(buffer.get());
    old->SetAllNull();
    old->SetStrictLength(false);
    bool restart = false;
    RowNavigator().SetToRow(rowNumber, 1, restart);
    const TWDBRowValues& stored = RowNavigator().CurrentValues();
    TWDBTriggers& triggers = Table().Triggers();
    for (int32_t t = 0; t < triggers.Count(); ++t) {
        TWDBSelectedColumns& columns = triggers.Items(t).OldRowColumns();
        for (int32_t c = 0; c < columns.Count(); ++c) {
            const int32_t index = columns.Items(c).Index();
            old->Item(index)->Assign(*stored.Item(index));
        }
        // UPDATE OF compares each listed column's new value with its stored one.
        TWDBTriggerColumns& listed = triggers.Items(t).Columns();
        for (int32_t c = 0; c < listed.Count(); ++c) {
            const int32_t index = listed.Items(c).GetColumn().Index();
            old->Item(index)->Assign(*stored.Item(index));
        }
    }
    old->SetModified(false);
    return old;
}

TWDBDynamicStatements* TWDBBaseTableManager::TriggerStatements() {
    TWDBExecutionDatabase* database = OwnerDatabase();
    if (database == nullptr || !database->InTransaction()) {
        return nullptr;
    }
    if (!FDynamicStatements) {
        FDynamicStatements = std::make_unique<TWDBDynamicStatements>();
    }
    return FDynamicStatements.get();
}

void TWDBBaseTableManager::ReleaseTriggerStatements() noexcept {
    if (FDynamicStatements) {
        FDynamicStatements->Clear();
    }
    // The direct procedure calls of the database keep theirs no longer either (their tables are
    // among the database's, so a transaction's end reaches them here).
    TWDBExecutionDatabase* database = OwnerDatabase();
    if (database == nullptr) {
        return;
    }
    int32_t position = 0;
    TWDBHandleObject* object = nullptr;
    while (database->Procedures().FindNext(position, object)) {
        if (auto* procedure = dynamic_cast<TWDBLocalProcedureManager*>(object)) {
            procedure->ReleaseKeptStatements();
        }
    }
}

bool TWDBBaseTableManager::FireTrigger(TWDBTrigger& trigger, int32_t kind, TWDBRowValues* oldRow,
                                       TWDBRowValues* newRow, const EWDBException* exception,
                                       bool& abort, bool& retry, int32_t time) {
    abort = false;
    retry = false;
    if (!trigger.Enabled()) {
        return false;
    }
    try {
        if (kind == 1 && trigger.Columns().Count() > 0) {
            if (time == kTriggerError) {
                return false;
            }
            // UPDATE OF (columns): only when one of them got a value other than its old one.
            bool changed = false;
            for (int32_t c = 0; c < trigger.Columns().Count() && !changed; ++c) {
                const int32_t index = trigger.Columns().Items(c).GetColumn().Index();
                const TWDBRowValue& value = static_cast<TWDBRowValues*>(newRow)->RowValue(index);
                const bool modified =
                    time == kTriggerBefore ? value.Modified() : value.PreviousModified();
                changed = modified && oldRow != nullptr &&
                          newRow->Item(index)->Compare(
                              *oldRow->Item(index), 0, false,
                              trigger.Columns().Items(c).GetColumn().Collation()) != 0;
            }
            if (!changed) {
                return false;
            }
        }
        TWDBLocalExprEvaluator& evaluator = LocalEvaluator();
        const std::u16string& owner = !FTableOwner.empty() ? FTableOwner : FTable->OwnerName();
        auto* session = ExecutionSessionOf(Session());
        TWDBExprToken* root = trigger.Body().Token();
        // A body that only hands its row's columns to a kept statement, without a WHEN
        // condition, reads the columns straight from the rows when it can, before the firing's
        // context is made: the statement runs under its own, and the database and kept
        // statements are those the firing's context would hold (the caller's database, else
        // the table's own; a statement hook or another database takes the usual run).
        const TWDBEvaluatorContext* caller = evaluator.Context();
        TWDBDatabaseManager* database =
            caller != nullptr && caller->Database != nullptr ? caller->Database : OwnerDatabase();
        const bool ownDatabase = caller == nullptr || caller->Database == nullptr ||
                                 caller->Database == caller->DefaultDatabase;
        if (!OnExecuteTriggerBody && root != nullptr && trigger.Condition().TextLength() == 0 &&
            ownDatabase && (caller == nullptr || !caller->OnStep) && database != nullptr &&
            database == OwnerDatabase()) {
            TWDBDynamicStatements* statements = TriggerStatements();
            const TWDBImmediateBody* direct =
                statements != nullptr ? statements->ImmediateBody(root, trigger.Body().TreeStamp())
                                      : nullptr;
            bool ran = false;
            if (direct != nullptr) {
                RunAsOwner(session, owner, [&] {
                    ran = evaluator.RunImmediateBody(*direct, oldRow, newRow, *database,
                                                     *statements);
                });
            }
            if (ran) {
                return true;
            }
        }
        // The firing's context is a copy of the caller's, changed in place once pushed.
        // (A statement's own evaluator has no context of its own between executions: the
        // firing starts from an empty one, read-only and shared, so nothing is built per row.)
        static const TWDBEvaluatorContext kNoContext;
        auto previous = evaluator.PushContext(
            evaluator.Context() != nullptr ? *evaluator.Context() : kNoContext);
        struct TPop {
            TWDBLocalExprEvaluator& Evaluator;
            std::unique_ptr<TWDBEvaluatorContext>& Previous;
            ~TPop() { Evaluator.PopContext(std::move(Previous)); }
        } pop{evaluator, previous};
        TWDBEvaluatorContext& source = *evaluator.Context();
        if (source.Database == nullptr) {
            // A body's dynamic statements and cursors run in the table's own database.
            source.SetDatabase(OwnerDatabase());
        }
        source.CurrentRow = nullptr;
        source.CurrentTable = FTable;
        source.DynamicStatements =
            source.Database == OwnerDatabase() ? TriggerStatements() : nullptr;
        source.RowOperation = static_cast<uint8_t>(kind);
        source.CurrentException = exception;
        source.Aborted = false;
        source.RetryRequested = false;
        TTriggerRows rows(evaluator, trigger, oldRow, newRow);
        if (!WhenHolds(trigger)) {
            return false;
        }
        TWDBTriggerRun run;
        run.Trigger = &trigger;
        run.Operation = kind;
        run.OldRow = oldRow;
        run.NewRow = newRow;
        run.Exception = exception;
        RunAsOwner(session, owner, [&] {
            if (OnExecuteTriggerBody) {
                // The user the body runs as, for the hook (a body asks the session itself).
                run.User = session != nullptr ? session->CurrentUser() : owner;
                OnExecuteTriggerBody(run);
            } else if (root != nullptr) {
                evaluator.ExecuteRoutineBody(root);
            }
        });
        // A body sets the flags on its run or, through ABORT and RETRY, on the context.
        abort = run.Aborted || evaluator.Context()->Aborted;
        retry = run.RetryRequested || evaluator.Context()->RetryRequested;
        return true;
    } catch (const EWDBException& e) {
        LogEvent(0, kRequestTriggerError, e.ErrorText(), e.ErrorCode());
        throw;
    }
}

bool TWDBBaseTableManager::FireTriggers(int32_t time, int32_t kind, TWDBRowValues* oldRow,
                                        TWDBRowValues* newRow, const EWDBException* exception,
                                        bool& abort, bool& retry) {
    TWDBReferencedTriggers& list = Table().Triggers().GetList(ListOf(time, kind));
    bool ran = false;
    abort = false;
    retry = false;
    for (int32_t i = 0; i < list.Count(); ++i) {
        ran =
            FireTrigger(list.Items(i), kind, oldRow, newRow, exception, abort, retry, time) || ran;
        if (abort || (time == kTriggerError && retry)) {
            break;
        }
    }
    return ran;
}

template <typename TWrite>
bool TWDBBaseTableManager::RunWithTriggers(int32_t kind, TWDBRowValues* oldRow,
                                           TWDBRowValues* newRow, TWrite&& write) {
    const TNestingLevel level(FTriggerDepth, *this, Table());
    // A list without triggers (a table's BEFORE list, usually) fires nothing: not walked.
    TWDBTriggers& triggers = Table().Triggers();
    const auto any = [&triggers, kind](int32_t time) {
        return triggers.GetList(ListOf(time, kind)).Count() > 0;
    };
    bool result = false;
    for (bool retry = true; retry;) {
        retry = false;
        bool abort = false;
        try {
            if (any(kTriggerBefore)) {
                FireTriggers(kTriggerBefore, kind, oldRow, newRow, nullptr, abort, retry);
                if (abort) {
                    return false;
                }
            }
            write();
            result = true;
            if (any(kTriggerAfter)) {
                FireTriggers(kTriggerAfter, kind, oldRow, newRow, nullptr, abort, retry);
            }
            retry = false;
            if (abort) {
                return result;
            }
        } catch (const EWDBException& e) {
            if (!any(kTriggerError)) {
                throw;
            }
            const EWDBException error = e;
            if (!FireTriggers(kTriggerError, kind, oldRow, newRow, &error, abort, retry)) {
                throw;
            }
            if (abort) {
                return result;
            }
            if (!retry) {
                // Taken by an ERROR trigger that neither retries nor aborts: logged, dropped.
                LogEvent(1, kRequestTriggerError, error.ErrorText(), error.ErrorCode());
            }
        }
    }
    return result;
}

bool TWDBBaseTableManager::RowInTrigger(int32_t rowNumber) const {
    return std::find(FRowsInTrigger.begin(), FRowsInTrigger.end(), rowNumber) !=
           FRowsInTrigger.end();
}

template <typename TOperation>
bool TWDBBaseTableManager::WithOldRow(bool locked, int32_t rowNumber, TOperation&& operation) {
    return Unlocking(locked, rowNumber, [&] {
        // Only triggers read the old row: it is loaded when one of them reads a column of it
        // (or compares one, UPDATE OF); a body hook is handed the row whatever it reads.
        std::unique_ptr<TWDBRowsetRow> buffer;
        std::unique_ptr<TWDBRowsetRowValues> old;
        TWDBTriggers& triggers = Table().Triggers();
        if (triggers.Count() == 0) {
            return operation(nullptr);
        }
        if (OnExecuteTriggerBody || TriggersReadOldRow(triggers)) {
            old = LoadTriggerRow(rowNumber, buffer);
        }
        // The row is its writer's while the triggers run, whether the writer holds its lock or
        // the transaction does: the lock calls refuse it to every other owner.
        FRowsInTrigger.push_back(rowNumber);
        struct TMark {
            std::vector<int32_t>& Rows;
            ~TMark() { Rows.pop_back(); }
        } mark{FRowsInTrigger};
        return operation(old.get());
    });
}

bool TWDBBaseTableManager::InsertRow(TWDBRowValues& values, int32_t& rowNumber, bool keepRowID,
                                     int32_t& rowVersion, int32_t& rowIdentity) {
    if (Table().ReadOnly() && !Table().System()) {
        RaiseReadOnly(u"INSERT");
    }
    CheckRowPrivilege(kPrivilegeInsert, kInsertOperation);
    if (Table().Triggers().Count() == 0) {
        // Nothing can fire: the write alone, nested as RunWithTriggers nests it.
        const TNestingLevel level(FTriggerDepth, *this, Table());
        InsertRowData(values, rowNumber, keepRowID, rowVersion, rowIdentity);
        return true;
    }
    return RunWithTriggers(0, nullptr, &values, [&] {
        InsertRowData(values, rowNumber, keepRowID, rowVersion, rowIdentity);
    });
}

bool TWDBBaseTableManager::UpdateRow(TWDBHandleObject* cursor, TWDBRowValues& values,
                                     int32_t& rowVersion, int32_t rowIdentity, int32_t rowNumber) {
    // A pass answers for this call only, whichever way it ends.
    const bool checked = FPassedRowCurrent == rowNumber && rowNumber != 0;
    FPassedRowCurrent = 0;
    if (Table().ReadOnly() && !Table().System()) {
        RaiseReadOnly(u"UPDATE");
    }
    CheckRowPrivilege(kPrivilegeUpdate, kUpdateOperation);
    if (!values.RowModified()) {
        return false;
    }
    bool locked = false;
    if (Session() == nullptr || Session()->RecordLockProtocol == kLockProtocolOptimistic) {
        locked = LockRow(cursor, rowNumber, true, true, false, rowVersion, rowIdentity);
    } else if (!checked) {
        CheckRowCurrent(rowNumber, rowIdentity, false, false, rowVersion);
    }
    if (Table().Triggers().Count() == 0) {
        // Nothing can fire: the write alone, nested and unlocked as the triggered way does.
        return Unlocking(locked, rowNumber, [&] {
            const TNestingLevel level(FTriggerDepth, *this, Table());
            UpdateRowData(values, rowNumber, rowVersion);
            return true;
        });
    }
    return WithOldRow(locked, rowNumber, [&](TWDBRowValues* old) {
        return RunWithTriggers(1, old, &values,
                               [&] { UpdateRowData(values, rowNumber, rowVersion); });
    });
}

bool TWDBBaseTableManager::DeleteRow(TWDBHandleObject* cursor, int32_t& rowVersion,
                                     int32_t rowIdentity, int32_t rowNumber) {
    if (Table().ReadOnly() && !Table().System()) {
        RaiseReadOnly(u"DELETE");
    }
    CheckRowPrivilege(kPrivilegeDelete, kDeleteOperation);
    // Inside a transaction the kept lock goes straight into the transaction's set, where
    // LockRow's release would move it: the delete has nothing to give back.
    const bool locked =
        !LockRowIntoTransaction(rowNumber, false, true, rowVersion, rowIdentity) &&
        LockRow(cursor, rowNumber, true, false, false, rowVersion, rowIdentity);
    if (Table().Triggers().Count() == 0) {
        return Unlocking(locked, rowNumber, [&] {
            const TNestingLevel level(FTriggerDepth, *this, Table());
            DeleteRowData(rowNumber, rowVersion);
            return true;
        });
    }
    return WithOldRow(locked, rowNumber, [&](TWDBRowValues* old) {
        return RunWithTriggers(2, old, nullptr, [&] { DeleteRowData(rowNumber, rowVersion); });
    });
}

void TWDBBaseTableManager::CheckSessionRowPrivilege(int32_t number,
                                                    std::u16string_view operation) {
    FPassedRowPrivilege = 0;
    if (auto* session = ExecutionSessionOf(Session())) {
        session->CheckPrivilege(*FTable, number, operation);
    }
}

void TWDBBaseTableManager::RunAsUser(const std::u16string& user,
                                     const std::function<void()>& body) {
    RunAsOwner(ExecutionSessionOf(Session()), user, body);
}

// ---- The schema-object life cycle
// -----------------------------------------------------------------

void TWDBBaseTableManager::Prepare() {
    if (FTable->IsWorkingCopy()) {
        return;
    }
    TWDBTriggers& triggers = Table().Triggers();
    for (int32_t t = 0; t < triggers.Count(); ++t) {
        for (TWDBCompiledExpr* expr :
             {static_cast<TWDBCompiledExpr*>(&triggers.Items(t).Condition()),
              static_cast<TWDBCompiledExpr*>(&triggers.Items(t).Body())}) {
            if (expr->TextLength() > 0 && !expr->Compiled()) {
                expr->Compile();
            }
        }
    }
}

bool TWDBBaseTableManager::KeepOpen() {
    return Session() != nullptr && Session()->KeepTablesOpen &&
           !TWDBTableManager::Table().Transient &&
           (FTable->LockState() & LockStateBit(kLockTypeExclusive)) == 0;
}

void TWDBBaseTableManager::OpenRelated() {
    TWDBExecutionDatabase* owner = OwnerDatabase();
    if (owner == nullptr || FTable->IsWorkingCopy() || FTable->HasWorkingCopy() ||
        !FTable->HasRelatedTables()) {
        return;
    }
    TWDBTableManagers& list = owner->TableManagers();
    TWDBUser* system = owner->Session().Config().SystemUser();
    RunAsUser(system != nullptr ? system->GetName() : std::u16string(), [&] {
        TWDBReferencedTables& related = FTable->GetRelatedTables();
        try {
            for (int32_t i = 0; i < related.Count(); ++i) {
                auto& table = static_cast<TWDBBaseTable&>(related.Items(i));
                if (table.IsWorkingCopy()) {
                    continue;
                }
                list.OpenTable(table, kLockTypeShared);
                FOpenedRelated.push_back(&table);
            }
        } catch (...) {
            CloseRelated();
            throw;
        }
    });
}

void TWDBBaseTableManager::CloseRelated() {
    TWDBExecutionDatabase* owner = OwnerDatabase();
    while (!FOpenedRelated.empty()) {
        TWDBBaseTable* table = FOpenedRelated.back();
        FOpenedRelated.pop_back();
        if (owner == nullptr) {
            continue;
        }
        if (TWDBSchemaObjectManager* manager = owner->TableManagers().FindManager(*table)) {
            // The shared lock OpenRelated took goes when the related table really closes.
            manager->Close(false, true, true);
        }
    }
}

}  // namespace wrendb
