// The prepared script of the local engine and its debugger operations.
//
// Invariants:
//  1. Every operation that touches the tree (Prepare, a run, Close) runs with the script's
//     context pushed on the session's evaluator and pops it on every path.
//  2. While a run is inside its pushed context, FRunningContext names that context (under
//     FRunningMutex), so a stop from the caller's thread writes the flow state of a context
//     that exists; the flow state is atomic, the pointer is guarded.
//  3. A debug thread exists from Debug until Stop, Close, the next Debug or destruction, and is
//     always finished and waited for before it is freed; the debugger is active from Debug
//     until the run ended (set inactive before the script-finished report) or was stopped.
//  4. The parameter list owns nothing: its entries are the holders of the script's parameter
//     declarations, bound once at Prepare; it is emptied before the tree goes.

#include "engines/wrendb/execution/wdb_local_script_manager.h"

#include <functional>
#include <utility>

#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/execution/wdb_evaluator_values.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_psm_execution.h"
#include "engines/wrendb/execution/wdb_script_debugger.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_data_type.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/foundation/wdb_strings_list.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"
#include "engines/wrendb/storage/wdb_cursor.h"

namespace wrendb {

namespace {

// RequestStop writes this value into the running context, and ExecuteScript compares the flow
// state with it after the body returns: a match means the run was stopped and counts as
// incomplete.
constexpr uint8_t kFlowStop = 3;
// Slots of the script's root: parameters, result cursor reference, body block.
constexpr int32_t kParametersSlot = 0;
constexpr int32_t kResultCursorSlot = 3;
constexpr int32_t kBodySlot = 5;
// Modes of the breakpoint search.
constexpr int32_t kSetBreakpoint = 0, kClearBreakpoint = 1, kReadBreakpoint = 2;


std::u16string_view BooleanText(bool value) { return value ? u"TRUE" : u"FALSE"; }

// Names match without regard to case or trailing spaces, so "total  " finds TOTAL. Leading spaces
// still count.
bool SameName(std::u16string_view a, std::u16string_view b) {
    return EqualTextNoCase(TrimTrailingChar(a, u' '), TrimTrailingChar(b, u' '));
}

// The SQL text of a declared statement as the debugger shows it.
std::u16string StatementText(const TWDBStatementValue& handle, bool joinLines) {
    // Passwords are masked before the text leaves for the debugger, whichever form of the text was
    // asked for.
    std::u16string text = HidePasswords(handle.Statement()->Statement().Text());
    // The search is for the CR LF pair, which becomes one space: "SELECT *" and "FROM t" on two
    // lines read "SELECT * FROM t". A lone line feed is not replaced here.
    return joinLines ? ReplaceText(text, u"\r\n", u" ", false) : text;
}

// The statement a cursor is declared FOR, or a declared statement: kind 4.
void FillStatement(const TWDBExprToken& name, bool joinLines, TWDBScriptVariableInfo& info) {
    // The whole record is reset first, because GetVariableInfo passes the same one for each match
    // and an early return below must not leave fields of an earlier match in it.
    info = TWDBScriptVariableInfo{};
    info.Name = name.Name();
    info.Kind = svk::Statement;
    info.Line = name.Line();
    info.Column = name.Column();
    const auto* handle = dynamic_cast<const TWDBStatementValue*>(name.Value());
    // The cast gives null both for a name that holds no value yet and for a value of another type,
    // so both read "Not Prepared" and Count keeps its default.
    if (handle == nullptr || !handle->Prepared()) {
        info.Value = u"Not Prepared";
        return;
    }
    info.Count = handle->Statement()->RowsAffected();
    info.Value = StatementText(*handle, joinLines);
}

// Shows a cursor in one of three states: "Not Prepared", "Not Open", or open with its row count
// and a text such as "Sensitive=FALSE, BOF=TRUE, EOF=FALSE". Name, kind and position are filled in
// before the state is tested, so they are present in all three.
void FillCursor(const TWDBExprToken& cursor, TWDBScriptVariableInfo& info) {
    info = TWDBScriptVariableInfo{};
    info.Name = cursor.Name();
    info.Kind = svk::Cursor;
    info.Line = cursor.Line();
    info.Column = cursor.Column();
    // The cursor token has no open cursor of its own to ask: slot 1 is the statement it is
    // declared FOR, and that statement's handle holds both the prepared state and the cursor.
    const TWDBExprToken* statement = SlotOf(&cursor, 1);
    const auto* handle =
        statement != nullptr ? dynamic_cast<const TWDBStatementValue*>(statement->Value())
                             : nullptr;
    if (handle == nullptr || !handle->Prepared()) {
        info.Value = u"Not Prepared";
        return;
    }
    TWDBCursor* open = handle->Cursor();
    if (open == nullptr) {
        info.Value = u"Not Open";
        return;
    }
    info.Count = open->GetRowCount();
    info.Value = u"Sensitive=";
    info.Value += BooleanText(handle->Statement()->IsSensitive());
    info.Value += u", BOF=";
    info.Value += BooleanText(open->IsBOF());
    info.Value += u", EOF=";
    info.Value += BooleanText(open->IsEOF());
}

std::u16string TypeDeclaration(const TWDBExprToken& name) {
    return GetDataTypeDeclaration(static_cast<TWDBDataType>(name.DataType()), name.SubType(),
                                  name.Length(), name.Scale());
}

// The null test comes first, so a null value is shown as the word NULL and GetAsString is called
// just for values that are not null.
std::u16string ValueText(const TWDBValue& value) {
    return value.IsNull() ? std::u16string(u"NULL") : value.GetAsString();
}

void FillVariable(const TWDBExprToken& name, TWDBScriptVariableInfo& info) {
    // A token of another kind leaves info as the caller passed it. In GetVariableInfo that is an
    // empty record unless an earlier declaration had already matched.
    if (name.Kind() != tk::VariableName && name.Kind() != tk::ArrayDeclaration &&
        name.Kind() != tk::RowIdentifier) {
        return;
    }
    info = TWDBScriptVariableInfo{};
    info.Name = name.Name();
    info.Line = name.Line();
    info.Column = name.Column();
    switch (name.Kind()) {
        case tk::VariableName: {
            info.Kind = svk::Variable;
            info.Type = TypeDeclaration(name);
            // A variable with no value object yet is shown as NULL, the same as one whose value is
            // null.
            const TWDBValue* value = TWDBExprEvaluator::TokenValue(&name);
            info.Value = value != nullptr ? ValueText(*value) : std::u16string(u"NULL");
            break;
        }
        case tk::ArrayDeclaration: {
            info.Kind = svk::Array;
            info.Type = TypeDeclaration(name);
            auto* array = dynamic_cast<TWDBArrayValuesValue*>(name.BoundValue());
            info.Value = u"[";
            if (array != nullptr) {
                info.Count = array->Count();
                // Elements are numbered from 1, and the separator goes before each element but the
                // first: 10, null and 30 give "[10, NULL, 30]" with Count 3. An array that is
                // unbound or has no elements gives "[]".
                for (int32_t i = 1; i <= info.Count; ++i) {
                    info.Value += (i > 1 ? u", " : u"") + ValueText(array->GetElement(i));
                }
            }
            info.Value += u"]";
            break;
        }
        default:
            // A row is reported by name, kind and position alone; Type and Value stay empty.
            info.Kind = svk::Row;
            break;
    }
}

}  // namespace

// ---- TWDBScriptVariableInfo ---------------------------------------------------------------------

void TWDBScriptVariableInfo::WriteTo(TWDBMemoryStream& stream) const {
    // The order of these seven writes is the layout of the data, and nothing written here names a
    // field, so a reader has to take them in the same order. A change here needs the same change
    // in the reader.
    stream.WriteString(Name);
    stream.WriteInteger(Kind);
    stream.WriteInteger(Line);
    stream.WriteInteger(Column);
    stream.WriteString(Type);
    stream.WriteInteger(Count);
    stream.WriteString(Value);
}

// ---- life cycle ---------------------------------------------------------------------------------

TWDBLocalScriptManager::TWDBLocalScriptManager(TWDBExecutionDatabase& database)
    : FDatabase(&database) {
    Params();
    Session().Scripts().Add(*this, false);
    FDatabase->Scripts().AddExisting(*this);
    FScript = std::make_unique<TWDBDatabaseScript>();
    // Catalog and user are set once here, ahead of the compile, since Prepare supplies just the
    // text.
    FScript->SetCatalog(&database.Catalog());
    FScript->SetUser(Session().CurrentUser());
    FContext = std::make_unique<TWDBEvaluatorContext>();
    FContext->SetDatabase(FDatabase);
    // The three handlers capture this manager, and RefreshContext copies them into other contexts,
    // so no such copy may be called once the manager is gone.
    FContext->OnProgress = [this](int32_t percent) {
        return Session().ForceProgressPercent(percent);
    };
    FContext->OnStatusMessage = [this](const std::u16string& text) {
        Session().StatusMessage(text, true);
    };
    FContext->OnLogMessage = [this](const std::u16string& text) { Session().LogMessage(text); };
}

TWDBLocalScriptManager::~TWDBLocalScriptManager() {
    try {
        // The manager leaves both registries before Close takes it apart, so neither lists one
        // that is half closed.
        FDatabase->Scripts().RemoveExisting(*this);
        Session().Scripts().Remove(*this, false);
        Close();
    } catch (const std::exception& e) {
        // Destructors never throw: the failure is recorded and the rest is freed below.
        Session().LogException(e, kRequestFreeScript);
    }
    // After a Close that went through, all three are null already; these resets matter when an
    // exception cut the block above short. The thread goes first because its run uses the script
    // and the result handle.
    FDebugThread.reset();
    FResultHandle.reset();
    FScript.reset();
}

std::unique_ptr<TWDBParamValues> TWDBLocalScriptManager::CreateParams() {
    return std::make_unique<TWDBReferencedParamValues>(Session().GetCharacterSet());
}

TWDBExecutionSession& TWDBLocalScriptManager::Session() const { return FDatabase->Session(); }

TWDBLocalExprEvaluator& TWDBLocalScriptManager::Evaluator() const {
    return Session().Evaluator();
}

// Null once Close has freed the script, so callers have to allow for it.
TWDBExprToken* TWDBLocalScriptManager::Body() const {
    return FScript != nullptr ? SlotOf(FScript->Token(), kBodySlot) : nullptr;
}

void TWDBLocalScriptManager::Prepare(std::u16string_view text) {
    FScript->SetText(std::u16string(text));
    TWDBConfigObjectManager& catalog = FDatabase->CatalogManager();
    // The bracket object is declared after BeginRead, so EndRead runs only if BeginRead succeeded.
    // It then covers both the compile and the preparation and ends on every way out.
    catalog.BeginRead();
    struct TReadBracket {
        TWDBConfigObjectManager& Catalog;
        ~TReadBracket() { Catalog.EndRead(); }
    } bracket{catalog};
    FScript->Compile();
    try {
        TWDBContextGuard context(Evaluator(), *FContext);
        TWDBExprToken* root = FScript->Token();
        // The parameter holders are bound before the rest of the tree is prepared; Params() refers
        // to them from here until Close clears the list.
        BindParamList(Evaluator(), Params(), SlotOf(root, kParametersSlot));
        Evaluator().Prepare(root);
        // Preparing runs a USE of the script; its runs start in the default database.
        Evaluator().Context()->RestoreDatabase();
    } catch (...) {
        FScript->ReleaseReferences();
        throw;
    }
    // Done on the failing path too. On both, the script's context is already popped, while the
    // catalog bracket is still open and ends as the function returns.
    FScript->ReleaseReferences();
}

// Takes things down in the order of their dependence: the debug run, the parameter list, the
// result handle, then the tree. A second call, such as the destructor's after an explicit Close,
// finds null pointers and skips those parts. Prepare cannot follow a Close, because FScript is
// created only in the constructor.
void TWDBLocalScriptManager::Close() {
    if (FDebugThread != nullptr) {
        RequestStop();
        StopDebugThread();
    }
    // The parameter list refers to holders the tree is about to release.
    Params().ClearReferences();
    FResultHandle.reset();
    if (FScript != nullptr && FScript->Token() != nullptr) {
        TWDBContextGuard context(Evaluator(), *FContext);
        Evaluator().Unprepare(FScript->Token());
    }
    FScript.reset();
}

// ---- execution ----------------------------------------------------------------------------------

void TWDBLocalScriptManager::SetRunningContext(TWDBEvaluatorContext* context) {
    // RequestStop holds the same mutex while it writes through the pointer. Once a call with null
    // has returned, no stop can reach the context any more and it may be popped.
    std::lock_guard guard(FRunningMutex);
    FRunningContext = context;
}

// Runs the body for both kinds of call: Execute passes null, a debug run passes its thread.
// Returns true when the body ran to its end and false when it was stopped; a failing body is
// reported as incomplete, logged, and its exception passed on.
bool TWDBLocalScriptManager::ExecuteScript(TWDBScriptDebugThread* debugger) {
    FExecutionTime.store(0);
    // The previous run's result goes before the new run starts, so GetScriptCursor gives null
    // until this run has delivered one.
    FResultHandle.reset();
    const std::u16string what = FScript != nullptr ? FScript->GetExprType() : u"script";
    TWDBExecutionSession& session = Session();
    session.StatusExecuting(kExecutingStarted, what, 0, false, 0, false);
    session.StartProgress();
    bool completed = false;
    try {
        {
            TWDBContextGuard pushed(Evaluator(), *FContext);
            // The context is read back from the evaluator after the push, and the debug hook, the
            // target of a stop and the final flow state all use this one object.
            TWDBEvaluatorContext& context = *Evaluator().Context();
            if (debugger != nullptr) {
                context.OnStep = [debugger](TWDBExprToken* node, const std::exception* e) {
                    debugger->BreakHook(node, e);
                };
                context.Debugging = true;
            }
            SetRunningContext(&context);
            // Declared after the context guard and therefore destroyed before it: the pointer is
            // cleared while the context is still pushed. In the opposite order a stop could write
            // to a context already popped.
            struct TRunning {
                TWDBLocalScriptManager& Manager;
                ~TRunning() { Manager.SetRunningContext(nullptr); }
            } running{*this};
            TWDBExprToken* root = FScript != nullptr ? FScript->Token() : nullptr;
            TWDBExprToken* resultCursor = SlotOf(root, kResultCursorSlot);
            try {
                Evaluator().ExecuteRoutineBody(root);
            } catch (...) {
                // A WITH RETURN cursor left open by a failing body is freed, not handed out.
                ExtractResultCursor(resultCursor, false);
                throw;
            }
            // A stop raises no exception, so it is seen only here. With flow state 3 completed is
            // false, the cursor is extracted as on the failing path, and the status line reports
            // the run as incomplete.
            completed = context.FlowState != kFlowStop;
            FResultHandle = ExtractResultCursor(resultCursor, completed);
        }
        // The inner scope has ended, so the script's context is popped before the reports.
        // Progress is finished before the elapsed time is read, and the stored time is the one the
        // status line shows.
        session.FinishProgress();
        FExecutionTime.store(session.GetElapsedTime());
        session.StatusExecuting(completed ? kExecutingCompleted : kExecutingIncomplete, what, 0,
                                false, FExecutionTime.load(), true);
    } catch (const std::exception& e) {
        session.FinishProgress();
        FExecutionTime.store(session.GetElapsedTime());
        session.StatusExecuting(kExecutingIncomplete, what, 0, false, FExecutionTime.load(), true);
        session.LogException(e, kRequestExecuteScript);
        throw;
    }
    return completed;
}

TWDBCursor* TWDBLocalScriptManager::Execute() {
    ExecuteScript(nullptr);
    return GetScriptCursor();
}

TWDBCursor* TWDBLocalScriptManager::GetScriptCursor() {
    return FResultHandle != nullptr ? FResultHandle->Cursor() : nullptr;
}

// ---- breakpoints --------------------------------------------------------------------------------

bool TWDBLocalScriptManager::SearchBreakpoint(int32_t line, int32_t mode) {
    TWDBExprToken* found = nullptr;
    const auto match = [&](TWDBExprToken* token) {
        if (found == nullptr && token != nullptr && token->Line() == line) {
            found = token;
        }
        return found != nullptr;
    };
    // The two searches call each other, so block is declared as a std::function here and assigned
    // below. The statement lambda holds a reference to it and must not run before that assignment.
    std::function<bool(TWDBExprToken*)> block;
    const auto statement = [&](TWDBExprToken* node) -> bool {
        if (node == nullptr) {
            return false;
        }
        if (node->Kind() == tk::Block) {
            return block(node);
        }
        if (node->Kind() != tk::PSMStatement) {
            return match(node);
        }
        switch (node->SubKind()) {
            case psm::Case:
            case psm::If: {
                TWDBExprToken* conditions = SlotOf(node, 0);
                TWDBExprToken* lists = SlotOf(node, 1);
                const int32_t count = lists != nullptr ? lists->ItemCount() : 0;
                for (int32_t i = 0; i < count; ++i) {
                    if (match(SlotOf(conditions, i)) || block(lists->Item(i))) {
                        return true;
                    }
                }
                return false;
            }
            case psm::Loop:
                // A LOOP has no condition, so its own line matches nothing and only the statements
                // inside can.
                return block(SlotOf(node, 0));
            case psm::Repeat:
                // The parts are searched in source order: REPEAT has its condition after the body,
                // WHILE before it.
                return block(SlotOf(node, 0)) || match(SlotOf(node, 1));
            case psm::While:
                return match(SlotOf(node, 0)) || block(SlotOf(node, 1));
            default:
                return match(node);
        }
    };
    block = [&](TWDBExprToken* node) -> bool {
        if (node == nullptr) {
            return false;
        }
        // Slot 0 holds the declarations (see GetVariableNames) and is left out, so a line with
        // nothing but a DECLARE takes no breakpoint. Slots 1 and 3 are lists of statements, slot 2
        // a single node.
        for (int32_t slot : {1, 2, 3}) {
            TWDBExprToken* part = SlotOf(node, slot);
            if (part == nullptr) {
                continue;
            }
            if (slot == 2) {
                // The RETURN statement itself.
                if (match(part)) {
                    return true;
                }
                continue;
            }
            for (int32_t i = 0; i < part->ItemCount(); ++i) {
                if (statement(part->Item(i))) {
                    return true;
                }
            }
        }
        return false;
    };
    // Every true result comes from match, which has set found by then, so the switch below can use
    // it unchecked.
    if (!block(Body())) {
        return false;
    }
    switch (mode) {
        case kSetBreakpoint:
            found->SetBreakpoint(true);
            return true;
        case kClearBreakpoint:
            found->SetBreakpoint(false);
            return true;
        default:
            // When reading, false means either that the node has no breakpoint or, from the return
            // above, that the line has no node. When setting or clearing, false means only the
            // latter.
            return found->Breakpoint();
    }
}

// The column is ignored here and in the two methods below: a breakpoint is addressed by line
// alone.
bool TWDBLocalScriptManager::SetBreakpoint(int32_t line, int32_t /*column*/) {
    return SearchBreakpoint(line, kSetBreakpoint);
}

bool TWDBLocalScriptManager::ScriptBreakpoint(int32_t line, int32_t /*column*/) {
    return SearchBreakpoint(line, kReadBreakpoint);
}

bool TWDBLocalScriptManager::RemoveBreakpoint(int32_t line, int32_t /*column*/) {
    return SearchBreakpoint(line, kClearBreakpoint);
}

bool TWDBLocalScriptManager::OwnsToken(const TWDBExprToken* token) const {
    // Climbs the parent links to the top and compares that root with the script's. A null token,
    // or any token after Close, belongs to no script here and gives false.
    const TWDBExprToken* root = token;
    while (root != nullptr && root->Parent() != nullptr) {
        root = root->Parent();
    }
    return root != nullptr && FScript != nullptr && root == FScript->Token();
}

// ---- the debugger -------------------------------------------------------------------------------

void TWDBLocalScriptManager::RaiseDebuggerError(std::u16string_view text) {
    RaiseWDBError(kErrorDebugger, texts::kDebugger, {text});
}

void TWDBLocalScriptManager::CheckDebuggerActive() {
    if (!DebuggerActive()) {
        RaiseDebuggerError(u"Debugger not active");
    }
}

void TWDBLocalScriptManager::Debug() {
    if (FDebugThread != nullptr) {
        // An earlier run, paused or not, ends first: nothing else would wake a paused one.
        RequestStop();
        StopDebugThread();
    }
    // Set before the thread starts: a short script could end, and DebugFinished clear the flag,
    // before Start returns. Setting it afterwards would leave the debugger marked active with no
    // run behind it.
    FDebuggerActive.store(true);
    try {
        FDebugThread = TWDBScriptDebugThread::Start(*this);
    } catch (...) {
        FDebuggerActive.store(false);
        throw;
    }
}

// Ends the active state but leaves the thread object in place; the next Debug, Close or the
// destructor frees it.
void TWDBLocalScriptManager::DebugFinished(bool stopped) {
    FDebuggerActive.store(false);
    Session().DoDebugEnd(stopped);
}

// Copies the default database and the message handlers into whatever context the evaluator is
// using now. The step hook, the debugging mark and the flow state are not touched, so a debug run
// keeps its hook and a requested stop stays in force.
void TWDBLocalScriptManager::RefreshContext() {
    TWDBEvaluatorContext* current = Evaluator().Context();
    if (current == nullptr) {
        return;
    }
    current->DefaultDatabase = FContext->DefaultDatabase;
    current->OnProgress = FContext->OnProgress;
    current->OnStatusMessage = FContext->OnStatusMessage;
    current->OnLogMessage = FContext->OnLogMessage;
}

// Only marks the run as stopped and does not wait for it; without a run it does nothing.
// StopDebugThread does the waiting.
void TWDBLocalScriptManager::RequestStop() {
    std::lock_guard guard(FRunningMutex);
    if (FRunningContext != nullptr) {
        FRunningContext->FlowState = kFlowStop;
    }
}

// Must be called from outside the debug thread, which would otherwise wait for itself. The flag is
// cleared even when there is no thread.
void TWDBLocalScriptManager::StopDebugThread() {
    if (FDebugThread != nullptr) {
        FDebugThread->Finish();
        FDebugThread->WaitFor();
        FDebugThread.reset();
    }
    FDebuggerActive.store(false);
}

void TWDBLocalScriptManager::Pause() {
    CheckDebuggerActive();
    FDebugThread->PauseStepping();
}

void TWDBLocalScriptManager::StepOver() {
    CheckDebuggerActive();
    FDebugThread->Step();
}

// Both step commands ask the thread for the same single step, and the check for an active debugger
// is made in StepOver.
void TWDBLocalScriptManager::StepInto() { StepOver(); }

void TWDBLocalScriptManager::Resume() {
    CheckDebuggerActive();
    FDebugThread->ResumeRunning();
}

void TWDBLocalScriptManager::Stop() {
    CheckDebuggerActive();
    // The stop is requested first because StopDebugThread waits for the thread, and the flow state
    // is what makes the run end as stopped.
    RequestStop();
    StopDebugThread();
}

// ---- variables ----------------------------------------------------------------------------------

void TWDBLocalScriptManager::GetVariableNames(TWDBStringsList& names) {
    // An inactive debugger raises an error here, while GetVariableInfo answers it with an empty
    // record.
    CheckDebuggerActive();
    names.Clear();
    // Only the declarations of the outermost body are listed, not those of nested blocks. Each
    // declaration has a list of names in its slot 0, so one that declares a and b together adds
    // both.
    TWDBExprToken* declarations = SlotOf(Body(), 0);
    const int32_t count = declarations != nullptr ? declarations->ItemCount() : 0;
    for (int32_t d = 0; d < count; ++d) {
        TWDBExprToken* list = SlotOf(declarations->Item(d), 0);
        for (int32_t n = 0; list != nullptr && n < list->ItemCount(); ++n) {
            TWDBExprToken* name = list->Item(n);
            if (name == nullptr) {
                continue;
            }
            names.Add(name->Name());
            if (name->Kind() == tk::CursorDeclaration) {
                // A cursor also adds the name of its statement, as GetVariableInfo can be asked
                // for either: a cursor c1 declared FOR s1 adds c1 and then s1.
                if (TWDBExprToken* statement = SlotOf(name, 1)) {
                    names.Add(statement->Name());
                }
            }
        }
    }
}

TWDBScriptVariableInfo TWDBLocalScriptManager::GetVariableInfo(std::u16string_view name) {
    TWDBScriptVariableInfo info;
    if (!DebuggerActive()) {
        return info;
    }
    TWDBExprToken* declarations = SlotOf(Body(), 0);
    const int32_t count = declarations != nullptr ? declarations->ItemCount() : 0;
    for (int32_t d = 0; d < count; ++d) {
        TWDBExprToken* list = SlotOf(declarations->Item(d), 0);
        for (int32_t n = 0; list != nullptr && n < list->ItemCount(); ++n) {
            const TWDBExprToken* declared = list->Item(n);
            if (declared == nullptr) {
                continue;
            }
            // The search does not stop at a match, so if a name occurs twice the later declaration
            // fills the record. For a cursor, its own name and its statement's name are both
            // tested.
            if (declared->Kind() == tk::CursorDeclaration) {
                const TWDBExprToken* statement = SlotOf(declared, 1);
                if (SameName(declared->Name(), name)) {
                    FillCursor(*declared, info);
                }
                if (statement != nullptr && SameName(statement->Name(), name)) {
                    FillStatement(*statement, false, info);
                }
            } else if (SameName(declared->Name(), name)) {
                if (declared->Kind() == tk::CursorStatementName) {
                    // A statement declared by itself is shown with its lines joined; one reached
                    // through its cursor, above, keeps its line breaks.
                    FillStatement(*declared, true, info);
                } else {
                    FillVariable(*declared, info);
                }
            }
        }
    }
    return info;
}

void TWDBLocalScriptManager::GetVariableData(std::u16string_view name, TWDBMemoryStream& data) {
    // An unknown name or an inactive debugger still writes a full record, with default values, so
    // the reader gets the same layout each time.
    GetVariableInfo(name).WriteTo(data);
}

}  // namespace wrendb
