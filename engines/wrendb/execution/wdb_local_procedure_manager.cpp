// The prepared procedure call of the local engine.
//
// Invariants:
//  1. Execute pushes the manager's context and the owner as the current user, and both come
//     back on every way out (the context first, then the user), so a failing body leaves the
//     caller as it was.
//  2. The parameter list owns nothing of an SQL routine: each entry is the holder a parameter
//     node holds now. SaveArguments and RestoreArguments rebuild it whenever they swap the
//     holders, so it never refers to a holder that was set aside or freed.
//  3. The statement handle of a WITH RETURN cursor leaves the definition after every run of
//     the body, also a failed one: the next activation finds the statement node with the holder
//     its caller had (ExtractResultCursor puts it back), and a failed run frees the cursor.

#include "engines/wrendb/execution/wdb_local_procedure_manager.h"

#include <utility>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/wdb_dynamic_statements.h"
#include "engines/wrendb/execution/wdb_evaluator_context.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_manager_lists.h"
#include "engines/wrendb/execution/wdb_psm_execution.h"
#include "engines/wrendb/execution/wdb_routine_manager.h"
#include "engines/wrendb/execution/wdb_schema_object_manager.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"
#include "engines/wrendb/storage/wdb_cursor.h"

namespace wrendb {

namespace {

// The item holding the result-cursor reference and the body block of a routine root.
constexpr int32_t kResultParamSlot = 2;
constexpr int32_t kResultCursorSlot = 3;

// The holder a parameter node has now (bound when it has none).
TWDBParamValue& ParamHolder(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node) {
    evaluator.BindTokenValue(node);
    TWDBBoundObject* bound = node->Value();
    auto* holder = bound != nullptr ? dynamic_cast<TWDBParamValue*>(bound->AsValue()) : nullptr;
    if (holder == nullptr) {
        RaiseStatementNotExecutable();
    }
    return *holder;
}

// Kind, name, description and value.
void CopyParam(const TWDBParamValue& source, TWDBParamValue& target) {
    TWDBMemoryStream stream(kStreamCharSetRaw);
    source.SaveParamToStream(stream, true);
    stream.SetPosition(0);
    target.LoadParamFromStream(stream, true);
}

// An owned copy of each entry of params, in order.
void CopyParams(const TWDBParamValues& params, TWDBParamValues& copies) {
    for (int32_t i = 0; i < params.Count(); ++i) {
        auto copy = std::make_unique<TWDBParamValue>(copies.CharSet());
        CopyParam(params.Param(i), *copy);
        copies.Add(std::move(copy));
    }
}

}  // namespace

TWDBLocalProcedureManager::TWDBLocalProcedureManager(TWDBExecutionDatabase& database)
    : FDatabase(&database) {
    Params();
    Session().Procedures().Add(*this, false);
    FDatabase->Procedures().AddExisting(*this);
    FContext = std::make_unique<TWDBEvaluatorContext>();
    FContext->SetDatabase(FDatabase);
    FContext->OnProgress = [this](int32_t percent) {
        bool cont = true;
        DoProgress(percent, cont);
        return cont;
    };
    FContext->OnStatusMessage = [this](const std::u16string& text) { DoStatusMessage(text); };
    FContext->OnLogMessage = [this](const std::u16string& text) { DoLogMessage(text); };
}

TWDBLocalProcedureManager::~TWDBLocalProcedureManager() {
    try {
        FDatabase->Procedures().RemoveExisting(*this);
        Session().Procedures().Remove(*this, false);
        Close();
    } catch (const std::exception& e) {
        // Destructors never throw: the failure is recorded and the rest is freed below.
        Session().LogException(e, kRequestFreeProcedure);
    }
}

std::unique_ptr<TWDBParamValues> TWDBLocalProcedureManager::CreateParams() {
    return std::make_unique<TWDBReferencedParamValues>(Session().GetCharacterSet());
}

TWDBExecutionSession& TWDBLocalProcedureManager::Session() const { return FDatabase->Session(); }

TWDBLocalExprEvaluator& TWDBLocalProcedureManager::Evaluator() const {
    return Session().Evaluator();
}

void TWDBLocalProcedureManager::DoProgress(int32_t percent, bool& cont) {
    cont = Session().ForceProgressPercent(percent);
}

void TWDBLocalProcedureManager::DoStatusMessage(std::u16string_view text) {
    Session().StatusMessage(text, true);
}

void TWDBLocalProcedureManager::DoLogMessage(std::u16string_view text) {
    Session().LogMessage(text);
}

TWDBExprToken* TWDBLocalProcedureManager::Definition() const {
    return FRoutine != nullptr ? FRoutine->Body().Token() : nullptr;
}

// ---- Prepare and Close --------------------------------------------------------------------------

void TWDBLocalProcedureManager::Prepare(std::u16string_view routineName, bool function) {
    TWDBExecutionSession& session = Session();
    TWDBRoutineManagers* managers = FDatabase->RoutineManagers();
    if (managers == nullptr) {
        RaiseStatementNotExecutable();
    }
    TWDBConfigObjectManager& catalog = FDatabase->CatalogManager();
    catalog.BeginRead();
    struct TReadBracket {
        TWDBConfigObjectManager& Catalog;
        ~TReadBracket() { Catalog.EndRead(); }
    } bracket{catalog};
    TWDBSchema& schema = FDatabase->Catalog().DefaultSchema();
    TWDBPrivilegedConfigObjects& routines =
        function ? static_cast<TWDBPrivilegedConfigObjects&>(schema.Functions())
                 : static_cast<TWDBPrivilegedConfigObjects&>(schema.Procedures());
    // A routine the current user may not use is reported exactly as a missing one.
    auto& routine = static_cast<TWDBRoutine&>(
        *routines.FindByNameForUser(routineName, session.LookupUser(), true));
    FRoutineManager = &managers->OpenRoutine(routine, kLockTypeShared);
    FRoutine = &routine;
    if (!Nested) {
        ++FRoutineManager->DirectCalls;
        FCountedDirect = true;
    }
    BindParams();
}

std::vector<TWDBExprToken*> TWDBLocalProcedureManager::ParameterNodes() const {
    std::vector<TWDBExprToken*> nodes;
    TWDBExprToken* root = Definition();
    if (TWDBExprToken* parameters = SlotOf(root, 0)) {
        for (int32_t i = 0; i < parameters->ItemCount(); ++i) {
            if (parameters->Item(i) != nullptr) {
                nodes.push_back(parameters->Item(i));
            }
        }
    }
    if (TWDBExprToken* result = SlotOf(SlotOf(root, kResultParamSlot), 0)) {
        nodes.push_back(result);
    }
    return nodes;
}

void TWDBLocalProcedureManager::BindParams() {
    Params().ClearReferences();
    if (FRoutine != nullptr && FRoutine->Implementation() == kRoutineExternal) {
        BindExternalParams();
        return;
    }
    TWDBContextGuard context(Evaluator(), *FContext);
    FInputsOnly = true;
    for (TWDBExprToken* node : ParameterNodes()) {
        Evaluator().Evaluate(node);
        TWDBParamValue& holder = ParamHolder(Evaluator(), node);
        Params().Add(&holder);
        FInputsOnly = FInputsOnly && (holder.ParamKind() == TWDBParamKind::Input ||
                                      holder.ParamKind() == TWDBParamKind::Result);
    }
}

void TWDBLocalProcedureManager::BindExternalParams() {
    FExternalParams.clear();
    const int32_t charSet = Session().GetCharacterSet();
    auto add = [&](const TWDBRoutineParam& param) {
        auto holder = std::make_unique<TWDBParamValue>(charSet);
        holder->SetParamKind(static_cast<TWDBParamKind>(param.Mode()));
        holder->SetParamName(param.GetName());
        holder->SetDataType(static_cast<TWDBDataType>(param.DataType()));
        holder->SetSubType(param.TypeQualifier());
        holder->SetLength(param.Length());
        holder->SetScale(param.Scale());
        holder->SetCollation(param.Collation());
        holder->SetNull(true);
        Params().Add(holder.get());
        FExternalParams.push_back(std::move(holder));
    };
    TWDBRoutineParams& params = FRoutine->Params();
    for (int32_t i = 0; i < params.Count(); ++i) {
        add(static_cast<TWDBRoutineParam&>(params.GetItem(i)));
    }
    if (FRoutine->ResultParam().Mode() == kParamResult) {
        add(FRoutine->ResultParam());
    }
}

void TWDBLocalProcedureManager::RebuildParams() {
    if (FRoutine != nullptr && FRoutine->Implementation() == kRoutineExternal) {
        return;
    }
    Params().ClearReferences();
    for (TWDBExprToken* node : ParameterNodes()) {
        Params().Add(&ParamHolder(Evaluator(), node));
    }
}

void TWDBLocalProcedureManager::ReleaseKeptStatements() noexcept {
    if (FStatements) {
        FStatements->Clear();
    }
}

void TWDBLocalProcedureManager::Close() {
    FResult.reset();
    if (FContext) {
        FContext->DynamicStatements = nullptr;
    }
    FStatements.reset();
    Params().ClearReferences();
    FExternalParams.clear();
    if (FRoutineManager != nullptr) {
        TWDBRoutineManager* manager = FRoutineManager;
        FRoutineManager = nullptr;
        FRoutine = nullptr;
        if (FCountedDirect) {
            --manager->DirectCalls;
            FCountedDirect = false;
        }
        manager->Close(false, true, true);
    }
}

// ---- Execute ------------------------------------------------------------------------------------

const std::u16string& TWDBLocalProcedureManager::OwnerName() {
    // The owner's rights, not the caller's: a routine whose owner is gone runs for nobody. The
    // stamp moves with every change of the users and of the routine's definition.
    const uint64_t stamp = TWDBConfigObjectManager::TreeStamp();
    if (stamp == 0 || stamp != FOwnerStamp) {
        FOwnerStamp = 0;
        TWDBConfig& config = Session().Config();
        FOwnerName = config.Users().FindByName(FRoutine->OwnerName(), true)->GetName();
        FOwnerStamp = stamp;
    }
    return FOwnerName;
}

void TWDBLocalProcedureManager::RunBody() {
    if (FRoutine->Implementation() == kRoutineExternal) {
        FRoutine->ExecuteExternal(Params());
        return;
    }
    TWDBExprToken* root = Definition();
    if (root == nullptr) {
        RaiseStatementNotExecutable();
    }
    TWDBLocalExprEvaluator& evaluator = Evaluator();
    TWDBContextGuard context(evaluator, *FContext);
    TWDBExprToken* reference = SlotOf(root, kResultCursorSlot);
    struct TActivation {
        TWDBRoutineManager& Manager;
        explicit TActivation(TWDBRoutineManager& manager) : Manager(manager) {
            ++Manager.Activations;
        }
        ~TActivation() { --Manager.Activations; }
    } activation(*FRoutineManager);
    try {
        evaluator.ExecuteRoutineBody(root);
    } catch (...) {
        ExtractResultCursor(reference, false);
        throw;
    }
    FResult = ExtractResultCursor(reference, !DiscardResultCursor);
}

TWDBCursor* TWDBLocalProcedureManager::Execute() {
    const std::u16string* knownCurrentUser = std::exchange(KnownCurrentUser, nullptr);
    FExecutionTime = 0;
    FResult.reset();
    TWDBExecutionSession& session = Session();
    if (FRoutine == nullptr) {
        RaiseStatementNotExecutable();
    }
    // The status lines name the routine (named again once the trees changed); a nested call
    // reports none.
    if (!Nested) {
        const uint64_t stamp = TWDBConfigObjectManager::TreeStamp();
        if (stamp == 0 || stamp != FWhatStamp) {
            FWhatStamp = 0;
            FWhat = FRoutine->Body().GetExprType();
            FWhatStamp = stamp;
        }
    }
    const std::u16string& what = FWhat;
    if (!Nested && FRoutine->Implementation() != kRoutineExternal) {
        // The body's row writes stay prepared only while a transaction holds their tables.
        if (FDatabase->InTransaction()) {
            if (!FStatements) {
                FStatements = std::make_unique<TWDBDynamicStatements>();
            }
            FContext->DynamicStatements = FStatements.get();
        } else {
            FContext->DynamicStatements = nullptr;
            ReleaseKeptStatements();
        }
    }
    if (!Nested) {
        session.StatusExecuting(kExecutingStarted, what, 0, false, 0, false);
        session.StartProgress();
    }
    try {
        RunAsUserUnlessCurrent(session, OwnerName(), knownCurrentUser, [&] { RunBody(); });
        if (!Nested) {
            session.FinishProgress();
            FExecutionTime = session.GetElapsedTime();
            session.StatusExecuting(kExecutingCompleted, what, 0, false, FExecutionTime, true);
        }
    } catch (const std::exception& e) {
        FResult.reset();
        if (!Nested) {
            session.FinishProgress();
            FExecutionTime = session.GetElapsedTime();
            session.StatusExecuting(kExecutingIncomplete, what, 0, false, FExecutionTime, true);
        }
        session.LogException(e, kRequestExecuteProcedure);
        throw;
    }
    // The caller owns the cursor; the handle keeps the statement behind it.
    return FResult != nullptr ? FResult->TakeCursor().release() : nullptr;
}

// ---- Nested calls -------------------------------------------------------------------------------

namespace {

int32_t ArgumentCount(const TWDBExprToken* arguments) {
    return arguments != nullptr ? arguments->ItemCount() : 0;
}

}  // namespace

void TWDBLocalProcedureManager::SaveArguments(TWDBExprToken* arguments) {
    const bool external = FRoutine != nullptr && FRoutine->Implementation() == kRoutineExternal;
    if (!external && FInputsOnly && FRoutineManager != nullptr &&
        FRoutineManager->Activations == 0 && FRoutineManager->DirectCalls == 0) {
        // No activation of the body runs and no direct call reads the holders: the arguments
        // go straight into them. Every parameter takes its argument (or NULL), so nothing of
        // an earlier call remains, and there is nothing to hand back.
        TWDBParamValues& params = Params();
        Evaluator().AssignArguments(arguments, params, false);
        // A result standing past the arguments was set to NULL with the parameters that have
        // none (the usual call); one an argument stands at is not assigned, so it is reset here.
        if (ArgumentCount(arguments) >= params.Count()) {
            if (TWDBParamValue* result = GetResultValue()) {
                result->SetNull(true);
            }
        }
        // Pending only once the arguments are in: a failed assignment leaves nothing to undo.
        FSaved.push_back({{}, true});
        return;
    }
    // The arguments are read while the caller's holders are still in place.
    TWDBParamValues incoming(Params().CharSet());
    CopyParams(Params(), incoming);
    Evaluator().AssignArguments(arguments, incoming, false);
    if (external) {
        FSaved.emplace_back();
        for (int32_t i = 0; i < incoming.Count(); ++i) {
            CopyParam(incoming.Param(i), Params().Param(i));
        }
        return;
    }
    std::vector<TWDBExprToken*>& pushed = FSaved.emplace_back().Nodes;
    try {
        const std::vector<TWDBExprToken*> nodes = ParameterNodes();
        TWDBContextGuard context(Evaluator(), *FContext);
        for (size_t i = 0; i < nodes.size(); ++i) {
            Evaluator().PushTokenValue(nodes[i]);
            pushed.push_back(nodes[i]);
            TWDBParamValue& holder = ParamHolder(Evaluator(), nodes[i]);
            CopyParam(incoming.Param(static_cast<int32_t>(i)), holder);
            if (holder.ParamKind() == TWDBParamKind::Result) {
                holder.SetNull(true);
            }
        }
        RebuildParams();
    } catch (...) {
        RestoreArguments(arguments, false);
        throw;
    }
}

void TWDBLocalProcedureManager::RestoreArguments(TWDBExprToken* arguments, bool copyBack) {
    if (FSaved.empty()) {
        return;
    }
    // Only a parameter standing at an argument's place and handing its value back needs the
    // copy (a function's IN parameters with its result after the arguments need none).
    TWDBParamValues& params = Params();
    const int32_t count = ArgumentCount(arguments);
    if (copyBack && FSaved.back().InPlace && count < params.Count()) {
        // In place only for IN parameters and a result, which stands last: past the arguments.
        copyBack = false;
    }
    if (copyBack) {
        bool handsBack = false;
        for (int32_t i = 0; i < count && i < params.Count() && !handsBack; ++i) {
            handsBack = CopiesBackToArgument(params.Param(i).ParamKind());
        }
        copyBack = handsBack;
    }
    if (FSaved.back().InPlace) {
        FSaved.pop_back();
        if (copyBack) {
            Evaluator().CopyBackArguments(arguments, Params());
        }
        return;
    }
    TWDBParamValues outgoing(Params().CharSet());
    if (copyBack) {
        CopyParams(Params(), outgoing);
    }
    const std::vector<TWDBExprToken*> pushed = std::move(FSaved.back().Nodes);
    FSaved.pop_back();
    for (auto it = pushed.rbegin(); it != pushed.rend(); ++it) {
        Evaluator().PopTokenValue(*it);
    }
    RebuildParams();
    if (copyBack) {
        Evaluator().CopyBackArguments(arguments, outgoing);
    }
}

TWDBParamValue* TWDBLocalProcedureManager::GetResultValue() {
    TWDBParamValues& params = Params();
    if (params.Count() == 0) {
        return nullptr;
    }
    TWDBParamValue& last = params.Param(params.Count() - 1);
    return last.ParamKind() == TWDBParamKind::Result ? &last : nullptr;
}

// ---- Preparing ----------------------------------------------------------------------------------

TWDBLocalProcedureManager* PrepareLocalProcedure(TWDBExecutionDatabase& database,
                                                 std::u16string_view routineName, bool function,
                                                 bool nested) {
    auto manager = std::make_unique<TWDBLocalProcedureManager>(database);
    manager->Nested = nested;
    try {
        manager->Prepare(routineName, function);
    } catch (const std::exception& e) {
        manager.reset();
        database.Session().LogException(e, kRequestPrepareProcedure);
        throw;
    }
    return manager.release();
}

}  // namespace wrendb
