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
#include "engines/wrendb/execution/wdb_local_procedure_manager.h"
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

}  // namespace

TWDBRoutineValue::TWDBRoutineValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& token)
    : TWDBExprContainedValue(evaluator.CharacterSet()), FEvaluator(evaluator), FToken(token) {
    ApplyDeclaredDescription(*this, token, false);
    SetNull(true);
}

TWDBRoutineValue::~TWDBRoutineValue() { Unprepare(); }

void TWDBRoutineValue::Prepare(std::u16string_view routineName) {
    Unprepare();
    TWDBExecutionDatabase& database = CurrentExecutionDatabase(FEvaluator);
    try {
        FProcedure.reset(PrepareLocalProcedure(database, routineName,
                                               FToken.Kind() != tk::ProcedureCall));
    } catch (const EWDBException& e) {
        RaiseRoutineError(e.ErrorCode(), e.ErrorText());
    } catch (const std::exception& e) {
        RaiseRoutineError(kErrorRoutine, ExceptionErrorText(e));
    }
    FProcedure->Nested = true;
    FProcedure->DiscardResultCursor = true;
}

void TWDBRoutineValue::Unprepare() noexcept {
    CloseCursor();
    FProcedure.reset();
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
    // A nested call of the same node prepares the handle again: this call keeps its own.
    std::unique_ptr<TWDBLocalProcedureManager> procedure = std::move(FProcedure);
    try {
        Run(*procedure, arguments);
    } catch (const EWDBException& e) {
        SetNull(true);
        RaiseRoutineError(e.ErrorCode(), e.ErrorText());
    } catch (const std::exception& e) {
        SetNull(true);
        RaiseRoutineError(kErrorRoutine, ExceptionErrorText(e));
    }
}

void TWDBRoutineValue::Run(TWDBLocalProcedureManager& procedure, TWDBExprToken* arguments) {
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
        std::unique_ptr<TWDBCursor> discarded(procedure.Execute());
        if (TWDBParamValue* result = procedure.GetResultValue()) {
            Assign(*result);
        } else {
            SetNull(true);
        }
    } catch (...) {
        procedure.RestoreArguments(arguments, false);
        throw;
    }
    procedure.RestoreArguments(arguments, true);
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
            result.SetAsString(n >= 1 ? cursor.ShownColumnName(n - 1) : std::u16string());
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
