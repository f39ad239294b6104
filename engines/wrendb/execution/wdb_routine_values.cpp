// The routine call handle, the evaluator's routine calls and the cursor and statement
// functions.
//
// Invariants:
//  1. A call's parameter holders are set aside and put back on every way out (the caller's
//     activation finds its own values), and so are the pushed context and the caller's user.
//  2. The routine manager opened for a call is closed after it, also when the call fails.

#include "engines/wrendb/execution/wdb_routine_values.h"

#include <memory>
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
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/execution/wdb_manager_lists.h"
#include "engines/wrendb/execution/wdb_psm_execution.h"
#include "engines/wrendb/execution/wdb_routine_manager.h"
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

// An owned copy of each holder, in order.
void CopyHolders(TWDBLocalExprEvaluator& evaluator, const std::vector<TWDBExprToken*>& nodes,
                 TWDBParamValues& copies) {
    for (TWDBExprToken* node : nodes) {
        auto copy = std::make_unique<TWDBParamValue>(copies.CharSet());
        CopyParam(ParamHolder(evaluator, node), *copy);
        copies.Add(std::move(copy));
    }
}

}  // namespace

TWDBRoutineValue::TWDBRoutineValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& token)
    : TWDBExprContainedValue(evaluator.CharacterSet()), FEvaluator(evaluator), FToken(token) {
    ApplyDeclaredDescription(*this, token, false);
    SetNull(true);
}

TWDBRoutineValue::~TWDBRoutineValue() { Unprepare(); }

void TWDBRoutineValue::Prepare(std::u16string_view routineName) {
    Unprepare();
    FDatabase = &CurrentExecutionDatabase(FEvaluator);
    FName = std::u16string(routineName);
}

void TWDBRoutineValue::Unprepare() noexcept {
    CloseCursor();
    FDatabase = nullptr;
    FName.clear();
    SetNull(true);
}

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

void TWDBRoutineValue::Execute(TWDBExprToken* arguments) {
    CloseCursor();
    CheckPrepared();
    try {
        Run(arguments);
    } catch (const EWDBException& e) {
        SetNull(true);
        RaiseRoutineError(e.ErrorCode(), e.ErrorText());
    } catch (const std::exception& e) {
        SetNull(true);
        RaiseRoutineError(kErrorRoutine, ExceptionErrorText(e));
    }
}

void TWDBRoutineValue::Run(TWDBExprToken* arguments) {
    // A nested call of the same node prepares the handle again: this call keeps its own.
    TWDBExecutionDatabase* database = FDatabase;
    const std::u16string name = FName;
    if (gCallDepth >= kMaxTriggerDepth) {
        RaiseWDBError(kErrorRoutine, u"The calls of the routine %s are nested too deeply",
                      {name});
    }
    ++gCallDepth;
    struct TDepth {
        ~TDepth() { --gCallDepth; }
    } depth;

    TWDBSchema& schema = database->Catalog().DefaultSchema();
    TWDBConfigObjects& routines = FToken.Kind() == tk::ProcedureCall
                                      ? static_cast<TWDBConfigObjects&>(schema.Procedures())
                                      : static_cast<TWDBConfigObjects&>(schema.Functions());
    auto* routine = dynamic_cast<TWDBRoutine*>(routines.FindByName(name, true));
    TWDBRoutineManagers* managers = database->RoutineManagers();
    if (routine == nullptr || managers == nullptr) {
        RaiseStatementNotExecutable();
    }
    TWDBRoutineManager& manager = managers->OpenRoutine(*routine, kLockTypeShared);
    struct TClose {
        TWDBRoutineManager& Manager;
        ~TClose() {
            try {
                Manager.Close(false, true, true);
            } catch (...) {
                // The call's own outcome is the one reported.
            }
        }
    } close{manager};
    TWDBExprToken* root = routine->Body().Token();
    if (routine->Implementation() == kRoutineExternal || root == nullptr) {
        // External routines are run by the procedure layer's manager, not through a call here.
        RaiseStatementNotExecutable();
    }

    // The body's parameter nodes, the result last.
    std::vector<TWDBExprToken*> nodes;
    if (TWDBExprToken* parameters = SlotOf(root, 0)) {
        for (int32_t i = 0; i < parameters->ItemCount(); ++i) {
            if (parameters->Item(i) != nullptr) {
                nodes.push_back(parameters->Item(i));
            }
        }
    }
    TWDBExprToken* result = SlotOf(SlotOf(root, 2), 0);
    if (result != nullptr) {
        nodes.push_back(result);
    }
    // The arguments are read while the caller's holders are still in place.
    TWDBParamValues incoming(CharSet());
    CopyHolders(FEvaluator, nodes, incoming);
    FEvaluator.AssignArguments(arguments, incoming);

    TWDBParamValues outgoing(CharSet());
    TWDBEvaluatorContext source;
    if (FEvaluator.Context() != nullptr) {
        source.Assign(*FEvaluator.Context());
    }
    source.SetDatabase(database);
    source.CurrentException = nullptr;
    source.CurrentTable = nullptr;
    source.CurrentRow = nullptr;
    source.SelectValues = nullptr;
    {
        auto previous = FEvaluator.PushContext(source);
        struct TPop {
            TWDBLocalExprEvaluator& Evaluator;
            std::unique_ptr<TWDBEvaluatorContext>& Previous;
            ~TPop() { Evaluator.PopContext(std::move(Previous)); }
        } pop{FEvaluator, previous};
        // This activation's parameters: the caller's holders wait until it ends.
        struct TActivation {
            TWDBLocalExprEvaluator& Evaluator;
            std::vector<TWDBExprToken*> Pushed;
            ~TActivation() {
                for (auto it = Pushed.rbegin(); it != Pushed.rend(); ++it) {
                    Evaluator.PopTokenValue(*it);
                }
            }
        } activation{FEvaluator, {}};
        for (size_t i = 0; i < nodes.size(); ++i) {
            FEvaluator.PushTokenValue(nodes[i]);
            activation.Pushed.push_back(nodes[i]);
            CopyParam(incoming.Param(static_cast<int32_t>(i)), ParamHolder(FEvaluator, nodes[i]));
        }
        TWDBExecutionSession* session = manager.SessionManager();
        if (session != nullptr) {
            // The body runs with its owner's rights, whoever calls it.
            const std::u16string owner = routine->OwnerName();
            session->Config().Users().FindByName(owner, true);
            session->RunAsUser(owner, [&] { FEvaluator.ExecuteRoutineBody(root); });
        } else {
            FEvaluator.ExecuteRoutineBody(root);
        }
        CopyHolders(FEvaluator, nodes, outgoing);
        if (result != nullptr) {
            Assign(ParamHolder(FEvaluator, result));
        } else {
            SetNull(true);
        }
    }
    FEvaluator.CopyBackArguments(arguments, outgoing);
}

// ---- the evaluator's routine calls --------------------------------------------------------------

void TWDBLocalExprEvaluator::CallRoutine(TWDBExprToken* call) {
    if (call == nullptr) {
        RaiseStatementNotExecutable();
    }
    BindTokenValue(call);
    auto* handle = dynamic_cast<TWDBRoutineValue*>(call->Value());
    if (handle == nullptr) {
        RaiseStatementNotExecutable();
    }
    // Prepared at each call, in the database current then: a database the handle kept could
    // be closed between two runs of the tree.
    handle->Prepare(call->Name());
    EvaluateArguments(call);
    handle->Execute(call);
}

void TWDBLocalExprEvaluator::EvaluateRoutine(TWDBExprToken* token) { CallRoutine(token); }

// ---- cursor and statement functions -------------------------------------------------------------

void TWDBLocalExprEvaluator::EvaluateCursorFunction(TWDBExprToken* token) {
    TWDBExprToken* name = token->ItemCount() > 0 ? token->Item(0) : nullptr;
    TWDBStatementValue* handle = StatementValueOf(name);
    if (handle == nullptr) {
        RaiseStatementNotExecutable();
    }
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
            const int32_t n = value != nullptr && !value->IsNull() ? value->GetAsInteger() : 0;
            TWDBColumn* column = n >= 1 ? handle->VisibleColumn(n - 1) : nullptr;
            result.SetAsString(column != nullptr ? column->GetName() : std::u16string());
            break;
        }
        case fn::RowCount:
            result.SetAsInteger(cursor.GetRowCount());
            break;
        case fn::Sensitive:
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
    handle->CheckPrepared(token->Line(), token->Column());
    TWDBValue& result = *TokenValue(token);
    if (token->SubKind() == fn::RowsAffected) {
        result.SetAsInteger(handle->Statement()->RowsAffected());
    } else {
        result.SetAsBoolean(handle->Statement()->ExecutionFlag());
    }
}

}  // namespace wrendb
