/*
 * Gives a session's expression evaluator what depends on a running execution: a current context,
 * statement handlers, argument passing, and value holders for tree nodes. An execution pushes a
 * context, works under it and then hands the previous one back to PopContext; the functions here
 * that read the context also accept that there is none. A statement's id leads first to this
 * evaluator's own override and otherwise to a table shared by the process, and ids such as CREATE
 * take a second step by object kind. Arguments are evaluated into their nodes' holders, copied
 * into parameters, and copied back after the run. BindTokenValue gives a node its holder once and
 * leaves the nodes it has no holder for to the base class.
 */
#include "engines/wrendb/execution/wdb_definition_handlers.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"

#include <typeinfo>

#include "engines/wrendb/execution/wdb_admin_handlers.h"
#include "engines/wrendb/execution/wdb_aggregate_accumulators.h"
#include "engines/wrendb/execution/wdb_aggregate_values.h"
#include "engines/wrendb/execution/wdb_evaluator_values.h"
#include "engines/wrendb/execution/wdb_psm_execution.h"
#include "engines/wrendb/execution/wdb_routine_values.h"
#include "engines/wrendb/execution/wdb_psm_handlers.h"
#include "engines/wrendb/execution/wdb_query_manager.h"
#include "engines/wrendb/execution/wdb_table_definition_handlers.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"
#include "engines/wrendb/storage/wdb_cursor_value.h"

namespace wrendb {

namespace {

// The aggregate calls whose holder is the select value that accumulates them (RUNSUM is not
// one: it keeps its running result in its own holder).
bool IsAccumulatedAggregate(uint16_t id) {
    return id != fn::RunSum && IsAggregateFunctionId(id);
}

}  // namespace

TWDBLocalExprEvaluator::TWDBLocalExprEvaluator(int32_t charSet, bool standardNullBehavior)
    : TWDBExprEvaluator(charSet, standardNullBehavior) {
    // PopContext is noexcept and appends to this vector, so room for all the spares has to exist
    // beforehand: an allocation failing there would end the process.
    FSpareContexts.reserve(kSpareContexts);
}

// Defined here and not in the header, where TWDBPSMHandlerState is only declared: the unique_ptr
// that owns it needs the complete type to delete it.
TWDBLocalExprEvaluator::~TWDBLocalExprEvaluator() = default;

// ---- context ------------------------------------------------------------------------------------

std::unique_ptr<TWDBEvaluatorContext> TWDBLocalExprEvaluator::PushContext(
    const TWDBEvaluatorContext& source) {
    std::unique_ptr<TWDBEvaluatorContext> context;
    if (!FSpareContexts.empty()) {
        context = std::move(FSpareContexts.back());
        FSpareContexts.pop_back();
    } else {
        context = std::make_unique<TWDBEvaluatorContext>();
    }
    // Assign copies every field, so nothing of the context's earlier use remains (its kept
    // routine calls went when it was popped).
    context->Assign(source);
    // The current context is replaced only after Assign has succeeded, so an error there leaves it
    // in place. It also stays alive inside previous, which lets a caller pass the current context
    // itself as source.
    std::unique_ptr<TWDBEvaluatorContext> previous = std::move(FContext);
    FContext = std::move(context);
    return previous;
}

void TWDBLocalExprEvaluator::PopContext(std::unique_ptr<TWDBEvaluatorContext> previous) noexcept {
    if (FContext != nullptr && !FContext->KeptCalls.Empty()) {
        // The calls the ended context kept go once the caller's context is current again
        // (freeing a call closes its routine, which uses this evaluator): taken out here, the
        // context pops as one without calls and they are freed after.
        TWDBKeptRoutineCalls ended;
        // The nested call finds the list empty and takes the plain path below. The local list is
        // destroyed when this call returns, which is after previous has become current.
        ended.TakeFrom(FContext->KeptCalls);
        PopContext(std::move(previous));
        return;
    }
    if (FContext != nullptr) {
        FContext->KeptCalls.StatementDepth = 0;
        // The capacity was reserved, so keeping the ended context allocates nothing.
        if (FSpareContexts.size() < kSpareContexts) {
            // At most eight ended contexts are kept. When ten nested executions end one after the
            // other with no push between them, the first eight contexts go into the list and the
            // last two are freed.
            FSpareContexts.push_back(std::move(FContext));
        }
    }
    // A context that found no room among the spares is still held by FContext and is freed by this
    // assignment. A null previous is valid and means that no execution is running any more.
    FContext = std::move(previous);
}

void TWDBLocalExprEvaluator::DoStep(TWDBExprToken* node, const std::exception* exception) {
    if (FContext != nullptr && FContext->OnStep) {
        FContext->OnStep(node, exception);
    }
}

// ---- statement handlers -------------------------------------------------------------------------

namespace {

// The dispatcher of a statement that names an object kind: the entry of base + the kind.
template <uint16_t Base>
TWDBExprToken* Dispatch(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node) {
    // The sum is formed in 32 bits and checked against the table's range before it is narrowed to
    // an id, so a large kind cannot wrap round to another statement's entry. CREATE with kind 1
    // gives 256 + 1 = 257.
    const int32_t entry = Base + node->Options();
    if (entry < TWDBStatementHandlerTable::kFirstId || entry > TWDBStatementHandlerTable::kLastId) {
        return nullptr;
    }
    // Going through CallStatementHandler and not straight to the table lets an override set for
    // one object entry take effect for the general statement too.
    return evaluator.CallStatementHandler(static_cast<uint16_t>(entry), node);
}

TWDBStatementHandlerTable BuildStatementHandlers() {
    // The dispatchers; the handlers of the other ids (SQL/PSM 182-214 but DECLARE and RETURN,
    // administrative statements, the object entries 257-375) come from the statement layers.
    TWDBStatementHandlerTable table;
    // The seven bases lie 17 apart, from 256 to 358, so kinds 1 to 17 give each statement a block
    // of its own: CREATE has 257 to 273, ALTER 274 to 290, and RESET ends at 375, the table's last
    // id. A kind above 17 would land in the next statement's block.
    table.Set(st::Alter, &Dispatch<273>);
    table.Set(st::Create, &Dispatch<256>);
    table.Set(st::Disable, &Dispatch<341>);
    table.Set(st::Drop, &Dispatch<290>);
    table.Set(st::Enable, &Dispatch<324>);
    table.Set(st::Rename, &Dispatch<307>);
    table.Set(st::Reset, &Dispatch<358>);
    // Set overwrites, so if two of these functions fill the same id, the later one wins; they
    // could also replace a dispatcher set above.
    InstallDefinitionHandlers(table);
    InstallAdminHandlers(table);
    InstallTableDefinitionHandlers(table);
    InstallPSMHandlers(table);
    return table;
}

}  // namespace

void RaiseStatementNotExecutable() {
    RaiseWDBError(kErrorStatement, texts::kStatement,
                  {u"1", u"1", u"This statement cannot be executed by this session"});
}

const TWDBStatementHandlerTable& TWDBLocalExprEvaluator::StatementHandlers() {
    // Built on the first call, and the language makes other threads wait until that is done. Being
    // const afterwards, the table can be read without a lock.
    static const TWDBStatementHandlerTable table = BuildStatementHandlers();
    return table;
}

bool TWDBLocalExprEvaluator::HasStatementHandler(uint16_t id) const {
    for (const auto& [overridden, handler] : FStatementOverrides) {
        if (overridden == id) {
            // An override that holds an empty function counts as no entry, even if the shared
            // table has one. This is how a single evaluator can switch a statement off.
            return static_cast<bool>(handler);
        }
    }
    return StatementHandlers().Handler(id) != nullptr;
}

void TWDBLocalExprEvaluator::SetStatementHandler(uint16_t id, TStatementOverride handler) {
    // An id outside 182 to 375 is dropped without an error, as the shared table's Set does.
    if (id < kFirstHandlerId || id > kLastHandlerId) {
        return;
    }
    for (auto& [overridden, existing] : FStatementOverrides) {
        if (overridden == id) {
            // Replacing in place keeps one entry per id, which the searches rely on because they
            // stop at the first match. Passing an empty function does not bring the shared handler
            // back; it hides it.
            existing = std::move(handler);
            return;
        }
    }
    FStatementOverrides.emplace_back(id, std::move(handler));
}

TWDBExprToken* TWDBLocalExprEvaluator::CallStatementHandler(uint16_t id, TWDBExprToken* node) {
    for (const auto& [overridden, handler] : FStatementOverrides) {
        if (overridden == id) {
            if (!handler) {
                RaiseStatementNotExecutable();
            }
            // The handler runs from where it is stored in the vector, so it must not call
            // SetStatementHandler on this evaluator while it is running.
            return handler(node);
        }
    }
    const TStatementHandler handler = StatementHandlers().Handler(id);
    if (handler == nullptr) {
        RaiseStatementNotExecutable();
    }
    return handler(*this, node);
}

bool TWDBLocalExprEvaluator::RunStatementHandler(TWDBExprToken* node, TWDBExprToken*& flow) {
    // Cleared first, so the caller never reads an old flow node when there is no handler or when
    // the handler raises.
    flow = nullptr;
    const uint16_t id = node->SubKind();
    if (!FStatementOverrides.empty()) {
        // Asked beforehand because a missing entry has to come back as false here, whereas
        // CallStatementHandler raises for it.
        if (!HasStatementHandler(id)) {
            return false;
        }
        flow = CallStatementHandler(id, node);
        return true;
    }
    // No override: one look into the table (every SQL/PSM statement of a body comes here).
    const TStatementHandler handler = StatementHandlers().Handler(id);
    if (handler == nullptr) {
        return false;
    }
    flow = handler(*this, node);
    return true;
}

TWDBPSMHandlerState& TWDBLocalExprEvaluator::PSMHandlerState() {
    if (FPSMHandlerState == nullptr) {
        // Made once and kept for the evaluator's life. PushContext and PopContext do not touch it,
        // so nested executions on the same evaluator share it.
        FPSMHandlerState = std::make_unique<TWDBPSMHandlerState>();
    }
    return *FPSMHandlerState;
}

// ---- routine arguments --------------------------------------------------------------------------

void TWDBLocalExprEvaluator::EvaluateArguments(TWDBExprToken* node) {
    // The results stay in the argument nodes' holders, which is where AssignArguments looks for
    // them, so this has to run first. Unlike the two copying methods, it needs a node that is not
    // null.
    for (int32_t i = 0; i < node->ItemCount(); ++i) {
        EvaluateExpr(node->Item(i));
    }
}

void TWDBLocalExprEvaluator::AssignArguments(TWDBExprToken* arguments,
                                             TWDBParamValues& parameters, bool statementParams) {
    const int32_t argumentCount = arguments != nullptr ? arguments->ItemCount() : 0;
    // The parameters set the count: with three parameters and two arguments the third parameter
    // becomes NULL, and arguments beyond the last parameter are ignored.
    for (int32_t i = 0; i < parameters.Count(); ++i) {
        TWDBParamValue& parameter = parameters.Param(i);
        TWDBExprToken* argument = i < argumentCount ? arguments->Item(i) : nullptr;
        const TWDBValue* value = argument != nullptr ? TokenValue(argument) : nullptr;
        if (value == nullptr) {
            // This comes before the test of the kind, so an OUT parameter with no argument value
            // is set to NULL as well, while one that has an argument keeps what it held.
            parameter.SetNull(true);
            continue;
        }
        const TWDBParamKind kind = parameter.ParamKind();
        if (kind != TWDBParamKind::Input && kind != TWDBParamKind::InputOutput) {
            continue;
        }
        if (parameter.DataType() == TWDBDataType::Unknown) {
            // The description has to be in place before Assign below, so that the value goes into
            // a parameter that already has its type, length, scale and collation.
            parameter.SetDataType(value->DataType());
            parameter.SetSubType(value->SubType());
            parameter.SetLength(value->GetLength());
            parameter.SetScale(value->Scale());
            parameter.SetCollation(value->Collation());
        }
        parameter.Assign(*value);
        // Unwritten from here: what the statement leaves so need not come back (below).
        if (statementParams && typeid(parameter) == typeid(TWDBDynamicParamValue)) {
            // The typeid test matches the exact class only. A parameter of a derived class keeps
            // its flag, and CopyBackArguments, which uses the same test, then always compares its
            // value.
            static_cast<TWDBDynamicParamValue&>(parameter).SetWritten(false);
        }
    }
}

void TWDBLocalExprEvaluator::CopyBackArguments(TWDBExprToken* arguments,
                                               TWDBParamValues& parameters) {
    const int32_t argumentCount = arguments != nullptr ? arguments->ItemCount() : 0;
    // Stops at the shorter of the two lists, so surplus arguments keep their values.
    for (int32_t i = 0; i < argumentCount && i < parameters.Count(); ++i) {
        const TWDBParamValue& parameter = parameters.Param(i);
        if (!CopiesBackToArgument(parameter.ParamKind())) {
            continue;
        }
        TWDBExprToken* argument = arguments->Item(i);
        if (argument == nullptr) {
            continue;
        }
        // Evaluated before the statement ran, so usually bound already.
        TWDBValue* value = TokenValue(argument);
        if (value == nullptr) {
            // Binding may still leave the node without a holder, hence the second test; such an
            // argument is passed over.
            BindTokenValue(argument);
            value = TokenValue(argument);
        }
        if (value == nullptr) {
            continue;
        }
        if (value->DataType() == TWDBDataType::Unknown) {
            // An argument that has no type yet takes the parameter's, so that the value copied
            // below arrives in a typed holder. The length is read with GetDeclaredLength, where
            // AssignArguments uses GetLength.
            value->SetDataType(parameter.DataType());
            value->SetSubType(parameter.SubType());
            value->SetLength(parameter.GetDeclaredLength());
            value->SetScale(parameter.Scale());
            value->SetCollation(parameter.Collation());
        }
        // A parameter the statement did not write holds what AssignArguments copied into it,
        // which is the argument's own value when the copy was bit for bit.
        if (typeid(parameter) == typeid(TWDBDynamicParamValue) &&
            !static_cast<const TWDBDynamicParamValue&>(parameter).Written() &&
            value->DataType() == parameter.DataType() && value->SubType() == parameter.SubType() &&
            value->Scale() == parameter.Scale() && CopiesBitForBit(value->DataType())) {
            // Every condition is needed: with scale 2 in the argument and 4 in the parameter, for
            // example, the two need not hold the same bits, so the values are compared below
            // instead.
            continue;
        }
        // Most arguments already hold what comes back (an INSERT's "?"s given variables).
        if (!HoldsSameValue(*value, parameter)) {
            value->Assign(parameter);
        }
    }
}

// ---- table references, sub-queries, aggregates ----------------------------------------------

void TWDBLocalExprEvaluator::EvaluateKind51(TWDBExprToken* token) {
    // A FROM table: its cursor value (bound by the query that owns it) is opened or refreshed
    // and stands on its first row.
    if (auto* value = dynamic_cast<TWDBCursorValue*>(token->Value())) {
        // A node with no holder, or with one of another class, is left alone.
        value->Open();
    }
}

void TWDBLocalExprEvaluator::EvaluateSubQuery(TWDBExprToken* token) {
    if (auto* value = dynamic_cast<TWDBQueryValue*>(token->Value())) {
        // Only queries to which BindTokenValue gave a TWDBQueryValue are run here; for any other
        // node the cast gives null and nothing happens.
        value->Refresh();
    }
}

void TWDBLocalExprEvaluator::EvaluateCount(TWDBExprToken* token) { AccumulateCount(*this, token); }

void TWDBLocalExprEvaluator::EvaluateListAggregate(TWDBExprToken* token) {
    AccumulateList(*this, token);
}

void TWDBLocalExprEvaluator::EvaluateMax(TWDBExprToken* token) { AccumulateMax(*this, token); }

void TWDBLocalExprEvaluator::EvaluateMin(TWDBExprToken* token) { AccumulateMin(*this, token); }

void TWDBLocalExprEvaluator::EvaluateSum(TWDBExprToken* token) { AccumulateSum(*this, token); }

void TWDBLocalExprEvaluator::EvaluateSumSquare(TWDBExprToken* token) {
    AccumulateSumOfSquares(*this, token);
}

// ---- binding ------------------------------------------------------------------------------------

void TWDBLocalExprEvaluator::BindTokenValue(TWDBExprToken* token) {
    // Keeps an existing holder, so callers may bind again at no cost. After PushTokenValue has
    // taken the holder away, the same call makes a fresh one, which is what lets nested
    // declarations of a name have separate values.
    if (token->Value() != nullptr) {
        return;
    }
    const int32_t charSet = CharacterSet();
    std::unique_ptr<TWDBBoundObject> holder;
    switch (token->Kind()) {
        case tk::ArrayDeclaration:
            holder = std::make_unique<TWDBArrayValuesValue>(charSet, *token);
            break;
        case tk::ArrayReference:
            holder = std::make_unique<TWDBArrayValuesReferenceValue>(*this, *token);
            break;
        case tk::ArrayElement:
            holder = std::make_unique<TWDBArrayElementReferenceValue>(*this, *token);
            break;
        case tk::ColumnReference:
        case tk::OuterColumnReference:
        case tk::RowColumnReference:
            holder = std::make_unique<TWDBColumnReferenceValue>(*this, *token);
            break;
        case tk::CursorName:
            holder = std::make_unique<TWDBCursorReferenceValue>(*this, *token);
            break;
        case tk::DynamicParameterDeclaration:
            holder = std::make_unique<TWDBDynamicParamValue>(charSet, *token);
            break;
        case tk::DynamicParameter:
            holder = std::make_unique<TWDBDynamicParamReferenceValue>(*this, *token);
            break;
        case tk::FunctionCall:
            // Three outcomes: an accumulated aggregate, a stored function, or no holder from here.
            // RUNSUM and the ordinary built-in functions take the last one and are bound by the
            // base class below.
            if (IsAccumulatedAggregate(token->SubKind())) {
                holder = std::make_unique<TWDBAggregateFunctionReferenceValue>(*this, *token);
            } else if (token->SubKind() == fn::UserFunction) {
                holder = std::make_unique<TWDBRoutineValue>(*this, *token);
            }
            break;
        case tk::ProcedureCall:
            holder = std::make_unique<TWDBRoutineValue>(*this, *token);
            break;
        case tk::RoutineParameter:
            holder = std::make_unique<TWDBRoutineParamValue>(charSet, *token);
            break;
        case tk::ParameterReference:
            holder = std::make_unique<TWDBRoutineParamReferenceValue>(*this, *token);
            break;
        case tk::RowValue:
            holder = std::make_unique<TWDBRowValueValue>(charSet, *token);
            break;
        case tk::RowIdentifier:
            holder = std::make_unique<TWDBRowVariableValue>(*this, *token);
            break;
        case tk::SelectColumnReference:
            holder = std::make_unique<TWDBSelectColumnReferenceValue>(*this, *token);
            break;
        case tk::CursorStatementName:
            holder = std::make_unique<TWDBStatementValue>(*this, *token);
            break;
        case tk::StatementName:
            holder = std::make_unique<TWDBStatementReferenceValue>(*this, *token);
            break;
        case tk::VariableName:
            holder = std::make_unique<TWDBVariableValue>(charSet, *token);
            break;
        case tk::VariableReference:
            holder = std::make_unique<TWDBVariableReferenceValue>(*this, *token);
            break;
        case tk::Query:
            // A sub-query of an expression runs through a query manager of the context's
            // database; a derived table and a set operand belong to their query's manager.
            if (FContext != nullptr &&
                dynamic_cast<TWDBExecutionDatabase*>(FContext->Database) != nullptr &&
                (token->Parent() == nullptr || (token->Parent()->Kind() != tk::Query &&
                                                token->Parent()->Kind() != tk::TableReference))) {
                // A query without a parent passes the test too. The context must be current before
                // a sub-query is bound: with no context, or one whose database is of another
                // class, the node goes to the base class as a derived table does.
                holder = std::make_unique<TWDBQueryValue>(*this, *token);
            }
            break;
        default:
            break;
    }
    if (holder == nullptr) {
        // Constants, operators, other functions, and the nodes whose holders the query,
        // routine and statement layers provide.
        TWDBExprEvaluator::BindTokenValue(token);
        return;
    }
    token->SetValue(std::move(holder));
}

void TWDBLocalExprEvaluator::PrepareToken(TWDBExprToken* token) {
    switch (token->Kind()) {
        case tk::PSMStatement:
            if (token->SubKind() == psm::Use) {
                // USE runs now, so that the rest of the body is prepared against that database.
                TWDBExprToken* flow = nullptr;
                // Only USE runs during preparation; the other statements of the body wait for
                // execution. Using RunStatementHandler means an override of USE applies here as
                // well.
                RunStatementHandler(token, flow);
            }
            break;
        case tk::DynamicParameter:
        case tk::ProcedureCall:
            BindTokenValue(token);
            break;
        case tk::FunctionCall:
            if (token->SubKind() == fn::UserFunction) {
                BindTokenValue(token);
            }
            break;
        case tk::Query:
            if (token->Parent() == nullptr || token->Parent()->Kind() != tk::TableReference) {
                // This test is looser than the one in BindTokenValue: a set operand, whose parent
                // is a query, gets through here, but BindTokenValue then leaves it to the base
                // class.
                BindTokenValue(token);
            }
            break;
        default:
            break;
    }
}

// ---- functions of the execution's state --------------------------------------------------------

void TWDBLocalExprEvaluator::EvaluateErrorFunction(TWDBExprToken* token) {
    const EWDBException* exception = FContext != nullptr ? FContext->CurrentException : nullptr;
    // The token must already have its holder, since the result is written into it without a null
    // test; the same holds for the functions below.
    TWDBValue& result = *TokenValue(token);
    if (token->SubKind() == fn::ErrorCode) {
        // With no exception being handled, the code is 0 and the text is empty; neither is NULL.
        result.SetAsInteger(exception != nullptr ? exception->ErrorCode() : 0);
    } else {
        result.SetAsString(exception != nullptr ? exception->ErrorText() : std::u16string());
    }
}

void TWDBLocalExprEvaluator::EvaluateAborted(TWDBExprToken* token) {
    TokenValue(token)->SetAsBoolean(FContext != nullptr && FContext->Aborted);
}

void TWDBLocalExprEvaluator::EvaluateCardinality(TWDBExprToken* token) {
    TWDBValue& result = *TokenValue(token);
    int32_t cardinality = 0;
    if (token->ItemCount() > 0 && token->Item(0) != nullptr) {
        TWDBExprToken* array = token->Item(0);
        // Evaluated before the holder is read, so that the count is taken from the array as it
        // stands now.
        Evaluate(array);
        TWDBValue* value = TokenValue(array);
        // A reference and an array's own holder are separate classes with a GetCardinality each.
        // With anything else, or no argument at all, the result stays 0.
        if (const auto* reference = dynamic_cast<const TWDBArrayValuesReferenceValue*>(value)) {
            cardinality = reference->GetCardinality();
        } else if (const auto* own = dynamic_cast<const TWDBArrayValuesValue*>(value)) {
            cardinality = own->GetCardinality();
        }
    }
    result.SetAsInteger(cardinality);
}

void TWDBLocalExprEvaluator::EvaluateCurrentVersion(TWDBExprToken* token) {
    // The number carries four decimal places: 21700 / 10000 = 2.17.
    TokenValue(token)->SetAsDecimal(21700);  // 2.17
}

void TWDBLocalExprEvaluator::EvaluateLoadingUpdates(TWDBExprToken* token) {
    TokenValue(token)->SetAsBoolean(FContext != nullptr && FContext->LoadingUpdates);
}

void TWDBLocalExprEvaluator::EvaluateOperation(TWDBExprToken* token) {
    TWDBValue& result = *TokenValue(token);
    // Without a context, 255 stands in; it matches no case and so gives NULL.
    const uint8_t operation = FContext != nullptr ? FContext->RowOperation : 255;
    switch (operation) {
        case 0:
            result.SetAsString(u"Insert");
            break;
        case 1:
            result.SetAsString(u"Update");
            break;
        case 2:
            result.SetAsString(u"Delete");
            break;
        default:
            // A value other than 0, 1 or 2 means no row operation can be named, and NULL keeps
            // that apart from an insert, whose value is 0.
            result.SetNull(true);
            break;
    }
}

}  // namespace wrendb
