// The routine call handle, the evaluator's routine calls and the cursor and statement
// functions.
//
// Invariants:
//  1. A call's parameter holders are set aside and put back on every way out (the caller's
//     activation finds its own values), and so are the pushed context and the caller's user.
//  2. The routine manager opened for a call is closed after it, also when the call fails.

#include "engines/wrendb/execution/wdb_routine_values.h"

#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_evaluator_context.h"
#include "engines/wrendb/execution/wdb_evaluator_values.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_local_procedure_manager.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/execution/wdb_manager_lists.h"
#include "engines/wrendb/execution/wdb_psm_execution.h"
#include "engines/wrendb/execution/wdb_routine_manager.h"
#include "engines/wrendb/execution/wdb_schema_object_manager.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"
#include "engines/wrendb/storage/wdb_cursor.h"

namespace wrendb {

namespace {

// Routine calls running on this thread (one session thread runs a call chain).
thread_local int32_t gCallDepth = 0;

}  // namespace

// Keeps references to the evaluator and the call node, so both must outlive the handle. The value
// takes the node's declared type at once and stays NULL until a run assigns a result.
TWDBRoutineValue::TWDBRoutineValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& token)
    : TWDBExprContainedValue(evaluator.CharacterSet()), FEvaluator(evaluator), FToken(token) {
    ApplyDeclaredDescription(*this, token, false);
    SetNull(true);
}

TWDBRoutineValue::~TWDBRoutineValue() { Unprepare(); }

// Drops whatever manager the handle still holds, then looks the routine up in the database that is
// current at this moment. Both catch blocks turn a failure into an error at the call's position:
// an engine error keeps its code, any other exception gets the general routine code.
void TWDBRoutineValue::Prepare(std::u16string_view routineName) {
    Unprepare();
    TWDBExecutionDatabase& database = CurrentExecutionDatabase(FEvaluator);
    try {
        // The third argument is true for every node kind except a procedure call, which is how an
        // expression's function call and a CALL statement are told apart here.
        FProcedure.reset(
            PrepareLocalProcedure(database, routineName, FToken.Kind() != tk::ProcedureCall, true));
    } catch (const EWDBException& e) {
        RaiseRoutineError(e.ErrorCode(), e.ErrorText());
    } catch (const std::exception& e) {
        RaiseRoutineError(kErrorRoutine, ExceptionErrorText(e));
    }
    // Has to be set before the manager runs. It stays set on a manager that is kept, so a reused
    // call needs no second setup.
    FProcedure->DiscardResultCursor = true;
}

void TWDBRoutineValue::Unprepare() noexcept {
    CloseCursor();
    FProcedure.reset();
    SetNull(true);
}

// The position is passed twice: as the error's own line and column, and as text arguments for the
// message. The inner error text comes last, so a failure several calls deep collects one frame per
// call on its way out.
void TWDBRoutineValue::RaiseRoutineError(int32_t code, std::u16string_view text) const {
    RaiseWDBErrorAt(code, FToken.Line(), FToken.Column(), texts::kRoutine,
                    {FToken.Name(), IntegerToStr(FToken.Line()), IntegerToStr(FToken.Column()),
                     text});
}

void TWDBRoutineValue::CheckPrepared() const {
    if (!Prepared()) {
        std::u16string text = u"An attempt was made to execute the unprepared procedure ";
        text += FToken.Name();
        RaiseRoutineError(kErrorRoutine, text);
    }
}

// Runs the manager that Prepare left in the handle and consumes it: FProcedure is null afterwards,
// and the manager ends up either in the context's kept calls or freed. A second Execute therefore
// needs a new Prepare.
void TWDBRoutineValue::Execute(TWDBExprToken* arguments) {
    CloseCursor();
    CheckPrepared();
    // A nested call of the same node prepares the handle again: this call keeps its own.
    std::unique_ptr<TWDBLocalProcedureManager> procedure = std::move(FProcedure);
    // Offers the manager from a destructor so that a normal return and an exception take the same
    // path. The guard is declared after the local owner and so is destroyed before it, while the
    // manager still exists.
    struct TOffer {
        TWDBLocalExprEvaluator& Evaluator;
        const TWDBExprToken* Node;
        std::unique_ptr<TWDBLocalProcedureManager>& Procedure;
        uint64_t Stamp;
        std::u16string User;
        // Failed or not, the manager is as a prepared one (context popped, holders back).
        ~TOffer() {
            TWDBEvaluatorContext* context = Evaluator.Context();
            if (context == nullptr || Stamp == 0) {
                return;
            }
            try {
                // Keep returns true only when it has stored the pointer, and only then does the
                // local owner let go. On false or an exception the owner still frees the manager,
                // so there is exactly one owner either way.
                if (context->KeptCalls.Keep(Evaluator, Node, Procedure.get(), context->Database,
                                            User, Stamp)) {
                    Procedure.release();
                }
            } catch (...) {
                // Not kept: it is freed below, as it always was.
            }
        }
    };
    TWDBExecutionSession& session = CurrentExecutionDatabase(FEvaluator).Session();
    // Stamp and user are read before the body runs. If the body itself changes the catalog, say
    // from stamp 7 to 8, the entry is kept under 7, the next Acquire asks with 8, and the call is
    // prepared afresh.
    TOffer offer{FEvaluator, &FToken, procedure, session.PrivilegeStamp(), session.CurrentUser()};
    RunFramed(*procedure, arguments);
}

// Shared by the fresh and the kept path; only the kept path knows the current user and passes it.
// The value is set to NULL before the error is raised, so a failed call never leaves the result of
// an earlier run behind.
void TWDBRoutineValue::RunFramed(TWDBLocalProcedureManager& procedure, TWDBExprToken* arguments,
                                 const std::u16string* currentUser) {
    try {
        Run(procedure, arguments, currentUser);
    } catch (const EWDBException& e) {
        SetNull(true);
        RaiseRoutineError(e.ErrorCode(), e.ErrorText());
    } catch (const std::exception& e) {
        SetNull(true);
        RaiseRoutineError(kErrorRoutine, ExceptionErrorText(e));
    }
}

// Tries the context's kept calls first and falls back to Prepare and Execute. Either way the
// arguments are evaluated after a manager has been found and before the body starts.
void TWDBRoutineValue::Call(TWDBExprToken* call) {
    TWDBEvaluatorContext* context = FEvaluator.Context();
    TWDBKeptRoutineCalls::TEntry* kept = nullptr;
    // With an empty list there is nothing to match, so the session, its user and its stamp are not
    // looked up at all.
    if (context != nullptr && !context->KeptCalls.Empty()) {
        TWDBExecutionSession& session = CurrentExecutionDatabase(FEvaluator).Session();
        kept = context->KeptCalls.Acquire(&FToken, context->Database, session.CurrentUser(),
                                          session.PrivilegeStamp());
    }
    if (kept == nullptr) {
        // Prepared in the database current now: a database kept from an earlier run of the
        // tree could be closed since.
        Prepare(call->Name());
        FEvaluator.EvaluateArguments(call);
        Execute(call);
        return;
    }
    // Acquire has already marked the entry as running. The guard stands before the argument
    // evaluation so that a failing argument clears the mark too; otherwise the node could never
    // reuse its entry.
    struct TRelease {
        TWDBKeptRoutineCalls& Calls;
        TWDBKeptRoutineCalls::TEntry& Entry;
        ~TRelease() { Calls.Release(Entry); }
    } release{context->KeptCalls, *kept};
    FEvaluator.EvaluateArguments(call);
    // Acquire found the session's current user to be the entry's; the arguments' own calls
    // leave the user stack as they found it.
    RunFramed(*kept->Procedure, call, &kept->User);
}

void TWDBRoutineValue::Run(TWDBLocalProcedureManager& procedure, TWDBExprToken* arguments,
                           const std::u16string* currentUser) {
    // Checked before the count goes up and before the guard exists, so a refused call leaves the
    // count unchanged. Counting starts at 0, so exactly kMaxTriggerDepth calls can be active on
    // the thread and the next one fails.
    if (gCallDepth >= kMaxTriggerDepth) {
        RaiseWDBError(kErrorRoutine, u"The calls of the routine %s are nested too deeply",
                      {FToken.Name()});
    }
    ++gCallDepth;
    struct TDepth {
        ~TDepth() { --gCallDepth; }
    } depth;
    // This activation's parameters: the caller's holders wait until it ends.
    procedure.SaveArguments(arguments);
    try {
        procedure.KnownCurrentUser = currentUser;
        // Owns a cursor that comes back in spite of the discard setting, and frees it when the
        // block ends, after the result has been copied.
        std::unique_ptr<TWDBCursor> discarded(procedure.Execute());
        // The result is copied into this handle before RestoreArguments runs, because that puts
        // the caller's holders back. A routine without a result value, such as a procedure, gives
        // NULL.
        if (TWDBParamValue* result = procedure.GetResultValue()) {
            Assign(*result);
        } else {
            SetNull(true);
        }
    } catch (...) {
        // The flag tells RestoreArguments whether the body completed: false here, true on the
        // normal way out. The original exception goes on to RunFramed, which adds the position.
        procedure.RestoreArguments(arguments, false);
        throw;
    }
    procedure.RestoreArguments(arguments, true);
}

// ---- routine calls kept by a context ---------------------------------------------------------

TWDBKeptRoutineCalls::TEntry* TWDBKeptRoutineCalls::Acquire(const TWDBExprToken* node,
                                                            TWDBDatabaseManager* database,
                                                            std::u16string_view user,
                                                            uint64_t stamp) noexcept {
    // Keep refuses a second entry for a node, so the first match decides and the search ends
    // there: the entry is in use, fits, or is stale.
    for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
        TEntry& entry = **it;
        if (entry.Node != node) {
            continue;
        }
        // A recursive call reaches its own node while the entry runs. The entry is left alone, and
        // the null result makes Call prepare a separate manager for the inner activation.
        if (entry.Running) {
            return nullptr;
        }
        // A stamp of 0 never matches. Keep never stores a null database, so the database
        // comparison also stops a null argument before it is dereferenced further on.
        if (stamp != 0 && entry.Stamp == stamp && entry.Database == database &&
            SameCodeUnits(entry.User, user) && entry.Procedure != nullptr &&
            database->Procedures().Find(entry.Procedure->Handle()) == entry.Procedure) {
            entry.Running = true;
            return &entry;
        }
        // The stale entry leaves the list before its manager is freed, since freeing closes the
        // routine and can lead back here. The erase invalidates the iterator, so the method
        // returns without continuing the loop.
        std::unique_ptr<TEntry> stale = std::move(*it);
        FEntries.erase(it);
        Unregister();
        Free(*stale);
        return nullptr;
    }
    return nullptr;
}

// Ends a use begun by Acquire. If Clear came by during the run it could only mark the entry as
// dropped; the delayed removal happens here, and the entry reference is dead afterwards.
void TWDBKeptRoutineCalls::Release(TEntry& entry) noexcept {
    entry.Running = false;
    if (!entry.Dropped) {
        return;
    }
    for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
        if (it->get() == &entry) {
            std::unique_ptr<TEntry> dropped = std::move(*it);
            FEntries.erase(it);
            Unregister();
            Free(*dropped);
            return;
        }
    }
}

// Takes ownership of the procedure only when it returns true; on false or an exception it still
// belongs to the caller.
bool TWDBKeptRoutineCalls::Keep(TWDBLocalExprEvaluator& evaluator, const TWDBExprToken* node,
                                TWDBLocalProcedureManager* procedure, TWDBDatabaseManager* database,
                                std::u16string user, uint64_t stamp) {
    if (stamp == 0 || database == nullptr || procedure == nullptr) {
        return false;
    }
    // With recursion through one node in one context, the innermost call finishes first and is
    // kept. The outer calls then find the node taken, get false and free their own managers.
    for (const std::unique_ptr<TEntry>& entry : FEntries) {
        if (entry->Node == node) {
            return false;
        }
    }
    // The list registers with the evaluator when it gets its first entry, so ReleaseKeptCalls can
    // reach it. FEvaluator is set only after the registration has succeeded.
    if (FEvaluator == nullptr) {
        evaluator.RegisterKeptCalls(*this);
        FEvaluator = &evaluator;
    }
    auto entry = std::make_unique<TEntry>();
    entry->Node = node;
    entry->Database = database;
    entry->User = std::move(user);
    entry->Stamp = stamp;
    FEntries.push_back(std::move(entry));
    // Owned only once nothing can fail any more.
    FEntries.back()->Procedure = procedure;
    return true;
}

void TWDBKeptRoutineCalls::Clear() noexcept {
    if (FEntries.empty()) {
        return;
    }
    // Taken out first: freeing a manager closes its routine, which must not find the list
    // half-changed.
    std::vector<std::unique_ptr<TEntry>> entries = std::move(FEntries);
    FEntries.clear();
    // Running entries go back into the list, marked for Release to free, because their managers
    // are still executing. Moving them leaves null slots in the local vector, which the last loop
    // skips.
    for (std::unique_ptr<TEntry>& entry : entries) {
        if (entry->Running) {
            entry->Dropped = true;
            FEntries.push_back(std::move(entry));
        }
    }
    // Has no effect while running entries remain, so the list stays registered until the last of
    // them is released.
    Unregister();
    for (std::unique_ptr<TEntry>& entry : entries) {
        if (entry != nullptr) {
            Free(*entry);
        }
    }
}

// Moves the entries with their ownership and leaves the other list empty, which lets it unregister
// from its evaluator.
void TWDBKeptRoutineCalls::TakeFrom(TWDBKeptRoutineCalls& other) noexcept {
    // Not registered here: the taker frees them right away.
    for (std::unique_ptr<TEntry>& entry : other.FEntries) {
        FEntries.push_back(std::move(entry));
    }
    other.FEntries.clear();
    other.Unregister();
}

// Can be called after any removal: it acts only when the list is empty and still registered, so
// repeated calls do no harm.
void TWDBKeptRoutineCalls::Unregister() noexcept {
    if (FEntries.empty() && FEvaluator != nullptr) {
        FEvaluator->UnregisterKeptCalls(*this);
        FEvaluator = nullptr;
    }
}

void TWDBKeptRoutineCalls::Free(TEntry& entry) noexcept {
    // The pointer leaves the entry before the delete, so code reached from the manager's
    // destructor finds no procedure in it.
    TWDBLocalProcedureManager* procedure = std::exchange(entry.Procedure, nullptr);
    // A database closed meanwhile has freed the managers registered in it.
    if (procedure != nullptr && entry.Database != nullptr &&
        entry.Database->Procedures().Find(procedure->Handle()) == procedure) {
        delete procedure;
    }
}

// Stores the address only, so a list must unregister before it is destroyed or moved.
void TWDBLocalExprEvaluator::RegisterKeptCalls(TWDBKeptRoutineCalls& calls) {
    FKeptCallLists.push_back(&calls);
}

void TWDBLocalExprEvaluator::UnregisterKeptCalls(TWDBKeptRoutineCalls& calls) noexcept {
    std::erase(FKeptCallLists, &calls);
}

void TWDBLocalExprEvaluator::ReleaseKeptCalls() noexcept {
    // Freeing a call unregisters its list: work on a copy.
    const std::vector<TWDBKeptRoutineCalls*> lists = FKeptCallLists;
    // Calls in progress survive this: Clear only marks them, and their routines stay in use until
    // they return.
    for (TWDBKeptRoutineCalls* calls : lists) {
        calls->Clear();
    }
}

// ---- the evaluator's routine calls --------------------------------------------------------------

void TWDBLocalExprEvaluator::CallRoutine(TWDBExprToken* call) {
    if (call == nullptr) {
        RaiseStatementNotExecutable();
    }
    BindTokenValue(call);
    // The call node holds its own handle (no class derives from it): checked by type identity,
    // as a dynamic_cast at every call of a function over many rows is noticeable.
    TWDBValue* bound = call->BoundValue();
    // The exact type test allows a static_cast without a search. Anything else falls back to the
    // node's own value and a checked cast, and a null result there means the node is not a routine
    // call.
    auto* handle = bound != nullptr && typeid(*bound) == typeid(TWDBRoutineValue)
                       ? static_cast<TWDBRoutineValue*>(bound)
                       : dynamic_cast<TWDBRoutineValue*>(call->Value());
    if (handle == nullptr) {
        RaiseStatementNotExecutable();
    }
    handle->Call(call);
}

void TWDBLocalExprEvaluator::EvaluateRoutine(TWDBExprToken* token) { CallRoutine(token); }

// ---- cursor and statement functions -------------------------------------------------------------

void TWDBLocalExprEvaluator::EvaluateCursorFunction(TWDBExprToken* token) {
    TWDBExprToken* name = token->ItemCount() > 0 ? token->Item(0) : nullptr;
    TWDBStatementValue* handle = StatementValueOf(name);
    if (handle == nullptr) {
        RaiseStatementNotExecutable();
    }
    // Must come before the dereference below, as a statement handle without an open cursor has
    // none to read.
    handle->CheckCursorOpen(token->Line(), token->Column());
    TWDBCursor& cursor = *handle->Cursor();
    TWDBValue& result = *TokenValue(token);
    switch (token->SubKind()) {
        case fn::Bof:
            result.SetAsBoolean(cursor.IsBOF());
            break;
        case fn::Eof:
            result.SetAsBoolean(cursor.IsEOF());
            break;
        case fn::ColumnCount:
            result.SetAsInteger(handle->VisibleColumnCount());
            break;
        case fn::ColumnName: {
            TWDBExprToken* number = token->ItemCount() > 1 ? token->Item(1) : nullptr;
            EvaluateExpr(number);
            const TWDBValue* value = number != nullptr ? TokenValue(number) : nullptr;
            // Column numbers start at 1 while the cursor counts from 0, so 3 reads index 2. A
            // missing or NULL number becomes 0, and anything below 1 gives an empty string instead
            // of an error.
            const int32_t n = value != nullptr && !value->IsNull() ? value->GetAsInteger() : 0;
            result.SetAsString(n >= 1 ? cursor.ShownColumnName(n - 1) : std::u16string());
            break;
        }
        case fn::RowCount:
            result.SetAsInteger(cursor.GetRowCount());
            break;
        case fn::Sensitive:
            // A cursor without a statement manager counts as not sensitive.
            result.SetAsBoolean(handle->Statement() != nullptr &&
                                handle->Statement()->IsSensitive());
            break;
        default:
            break;
    }
}

void TWDBLocalExprEvaluator::EvaluateStatementFunction(TWDBExprToken* token) {
    TWDBExprToken* name = token->ItemCount() > 0 ? token->Item(0) : nullptr;
    TWDBStatementValue* handle = StatementValueOf(name);
    if (handle == nullptr) {
        RaiseStatementNotExecutable();
    }
    // Checked first because both branches below use the statement without a null test.
    handle->CheckPrepared(token->Line(), token->Column());
    TWDBValue& result = *TokenValue(token);
    if (token->SubKind() == fn::RowsAffected) {
        result.SetAsInteger(handle->Statement()->RowsAffected());
    } else {
        // Every function code other than RowsAffected ends here and reports the execution flag.
        result.SetAsBoolean(handle->Statement()->ExecutionFlag());
    }
}

}  // namespace wrendb
