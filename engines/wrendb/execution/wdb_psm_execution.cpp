// The block and statement executor of the local evaluator, and the statement handle.
//
// Invariants:
//  1. DeclareVariables and UndeclareVariables pair up on every way out of a block, so each
//     declaration's set-aside holder comes back even when the body fails.
//  2. The context's CurrentException is the exception an EXCEPTION list is handling, only while
//     it runs; the previous one is current again afterwards (no pointer outlives its copy).
//  3. A FINALLY list replaces the block's flow result only with a flow node of its own: a LEAVE,
//     ITERATE or RETRY already on its way out of the block keeps going.

#include "engines/wrendb/execution/wdb_psm_execution.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/execution/wdb_cast_cache.h"
#include "engines/wrendb/execution/wdb_dynamic_statements.h"
#include "engines/wrendb/execution/wdb_evaluator_context.h"
#include "engines/wrendb/execution/wdb_evaluator_values.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/execution/wdb_psm_handlers.h"
#include "engines/wrendb/execution/wdb_query_manager.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"
#include "engines/wrendb/storage/wdb_cursor.h"

namespace wrendb {

// The nodes a block's declarations set aside, in the order they were: a DEFAULT that fails
// puts them back before the error leaves, and the block's end gives them back last first from
// here, without walking the declarations again (a trigger body declares its variables once per
// row). A block's first few names take no allocation; only the entries below Count are read.
struct TWDBLocalExprEvaluator::TDeclaredNames {
    // How a name's own holder goes when the block ends: freed; kept on the node for its next
    // activation (a variable); or, for a WITH RETURN cursor, left open on its marker.
    enum class TKind : uint8_t { Freed, Kept, ReturnedCursor };
    struct TEntry {
        TWDBExprToken* Node;
        TWDBExprToken* Marker;
        TKind Kind;
    };
    std::array<TEntry, 16> First;
    size_t Count = 0;
    std::vector<TEntry> More;

    void Add(TWDBExprToken* node, TKind kind, TWDBExprToken* marker = nullptr) {
        if (Count < First.size()) {
            First[Count] = {node, marker, kind};
        } else {
            More.push_back({node, marker, kind});
        }
        ++Count;
    }
    const TEntry& At(size_t i) const {
        return i < First.size() ? First[i] : More[i - First.size()];
    }
};

namespace {

constexpr uint8_t kFlowStop = 3;
constexpr int32_t kFinallyList = 0;
constexpr int32_t kExceptionList = 1;
constexpr int32_t kInsensitive = 2;

bool Stopped(const TWDBEvaluatorContext* context) {
    return context != nullptr && context->FlowState == kFlowStop;
}

// Runs Undeclare on every way out of the scope.
class TDeclarationScope {
public:
    TDeclarationScope(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* declarations)
        : FEvaluator(evaluator) {
        // A block that declares nothing (a function's RETURN body) makes no calls.
        if (declarations != nullptr && declarations->ItemCount() > 0) {
            FEvaluator.DeclareVariables(declarations, FDeclared);
        }
    }
    ~TDeclarationScope() {
        if (FDeclared.Count > 0) {
            FEvaluator.UndeclareVariables(FDeclared);
        }
    }
    TDeclarationScope(const TDeclarationScope&) = delete;
    TDeclarationScope& operator=(const TDeclarationScope&) = delete;

private:
    TWDBLocalExprEvaluator& FEvaluator;
    TWDBLocalExprEvaluator::TDeclaredNames FDeclared;
};

// Makes exception current for the life of the scope; the previous one comes back after.
class TCurrentExceptionScope {
public:
    TCurrentExceptionScope(TWDBEvaluatorContext& context, const EWDBException& exception)
        : FContext(context), FPrevious(context.CurrentException) {
        FContext.CurrentException = &exception;
    }
    ~TCurrentExceptionScope() { FContext.CurrentException = FPrevious; }
    TCurrentExceptionScope(const TCurrentExceptionScope&) = delete;
    TCurrentExceptionScope& operator=(const TCurrentExceptionScope&) = delete;

private:
    TWDBEvaluatorContext& FContext;
    const EWDBException* FPrevious;
};

// Gives the variable name the holder its last activation ended with, when that holder is what
// binding would make anew: a variable holder of the node's declared type, sub-type, scale and
// collation, fixed in size (a text or byte variable is made anew), in the evaluator's character
// set. A trigger body declares its variables at every firing. True when the node has it back
// (bound then: evaluating the node would do nothing more).
bool ReuseVariableHolder(TWDBExprToken& name, int32_t charSet) {
    std::unique_ptr<TWDBBoundObject> spare = name.TakeSpareValue();
    if (!spare || name.Value() != nullptr || typeid(*spare) != typeid(TWDBVariableValue)) {
        return false;
    }
    const auto& holder = static_cast<const TWDBVariableValue&>(*spare);
    const auto type = static_cast<TWDBDataType>(name.DataType());
    if (type == TWDBDataType::Unknown || type == TWDBDataType::Char || type == TWDBDataType::Blob ||
        type == TWDBDataType::Byte || holder.DataType() != type ||
        holder.SubType() != name.SubType() || holder.Scale() != name.Scale() ||
        holder.Collation() != name.Collation() || holder.CharSet() != charSet) {
        return false;
    }
    name.SetValue(std::move(spare));
    return true;
}

// The column a bound DEFAULT of NEWROW.c or OLDROW.c reads, when a variable of type takes it bit
// for bit: the trigger row's column of that very type, not NULL, as the reference holder itself
// would hand it to the variable's Assign (so assigning it gives the same variable). Null for
// anything else, which goes through the holder: another node, a holder not bound yet, a row the
// operation does not have (the holder raises the row error), NULL, or another type.
const TWDBValue* TriggerRowDefault(const TWDBExprToken& node, const TWDBValue& holder,
                                   TWDBDataType type) {
    const TWDBExprToken* declaration = node.Reference();
    const TWDBBoundObject* bound = declaration != nullptr ? declaration->Value() : nullptr;
    if (node.Kind() != tk::RowColumnReference || bound == nullptr ||
        typeid(*bound) != typeid(TWDBRowVariableValue) || !CopiesBitForBit(type) ||
        holder.DataType() != type) {
        return nullptr;
    }
    const TWDBValues* row = static_cast<const TWDBRowVariableValue*>(bound)->Row();
    const int32_t ordinal = node.Number();
    if (row == nullptr || ordinal < 0 || ordinal >= row->Count()) {
        return nullptr;
    }
    const TWDBValue* column = row->Item(ordinal);
    if (column == nullptr || column->DataType() != type || column->NativeSource().IsNull()) {
        return nullptr;
    }
    return column;
}

// The routine (function, procedure, script) whose body holds token.
TWDBExprToken* OwningRoutine(TWDBExprToken* token) {
    for (TWDBExprToken* owner = token; owner != nullptr; owner = owner->Parent()) {
        if (owner->Kind() == tk::FunctionName || owner->Kind() == tk::ProcedureName ||
            owner->Kind() == tk::Script) {
            return owner;
        }
    }
    return nullptr;
}

}  // namespace

// ---- the evaluator's executor -------------------------------------------------------------------

void TWDBLocalExprEvaluator::ExecuteRoutineBody(TWDBExprToken* root) {
    TWDBEvaluatorContext* context = Context();
    if (context != nullptr) {
        context->FlowState = 0;
        context->RetryRequested = false;
        context->Aborted = false;
    }
    // A database a USE opened is closed however the body ends, so a failing body leaves no
    // database open behind it.
    struct TRestore {
        TWDBLocalExprEvaluator& Evaluator;
        ~TRestore() {
            if (Evaluator.Context() != nullptr) {
                try {
                    Evaluator.Context()->RestoreDatabase();
                } catch (...) {
                    // The body's own error, if any, is the one reported.
                }
            }
        }
    } restore{*this};
    if (TWDBExprToken* body = SlotOf(root, 5)) {
        ExecuteBlock(body);
    }
}

std::unique_ptr<TWDBImmediateBody> TWDBImmediateBody::Of(const TWDBExprToken* root) {
    const TWDBExprToken* block = SlotOf(root, 5);
    if (block == nullptr || block->Kind() != tk::Block || SlotOf(block, 2) != nullptr ||
        SlotOf(block, 3) != nullptr) {
        return nullptr;
    }
    const TWDBExprToken* statements = SlotOf(block, 1);
    TWDBExprToken* statement = ItemCountOf(statements) == 1 ? statements->Item(0) : nullptr;
    if (statement == nullptr || statement->Kind() != tk::PSMStatement ||
        statement->SubKind() != psm::ExecuteImmediate) {
        return nullptr;
    }
    TWDBExprToken* text = SlotOf(statement, 0);
    const TWDBExprToken* arguments = SlotOf(statement, 1);
    if (text == nullptr || text->Kind() != tk::Constant) {
        return nullptr;
    }
    // The variables, each with the DEFAULT of its declaration.
    std::vector<TArgument> declared;
    const TWDBExprToken* declarations = SlotOf(block, 0);
    for (int32_t d = 0; d < ItemCountOf(declarations); ++d) {
        const TWDBExprToken* declaration = declarations->Item(d);
        const TWDBExprToken* names = SlotOf(declaration, 0);
        TWDBExprToken* defaultValue = SlotOf(declaration, 3);
        const TWDBExprToken* row = defaultValue != nullptr ? defaultValue->Reference() : nullptr;
        if (ItemCountOf(names) == 0 || row == nullptr ||
            defaultValue->Kind() != tk::RowColumnReference) {
            return nullptr;
        }
        const bool oldRow = NamesOldRow(row->Name());
        for (int32_t n = 0; n < names->ItemCount(); ++n) {
            TWDBExprToken* name = names->Item(n);
            if (name == nullptr || name->Kind() != tk::VariableName) {
                return nullptr;
            }
            declared.push_back({name, defaultValue, oldRow});
        }
    }
    auto body = std::make_unique<TWDBImmediateBody>();
    body->Statement = statement;
    body->Text = text;
    std::vector<bool> used(declared.size(), false);
    for (int32_t a = 0; a < ItemCountOf(arguments); ++a) {
        const TWDBExprToken* argument = arguments->Item(a);
        const TWDBExprToken* name = argument != nullptr && argument->Kind() == tk::VariableReference
                                        ? argument->Reference()
                                        : nullptr;
        const auto found = std::find_if(declared.begin(), declared.end(),
                                        [name](const TArgument& v) { return v.Name == name; });
        if (name == nullptr || found == declared.end()) {
            return nullptr;
        }
        used[static_cast<size_t>(found - declared.begin())] = true;
        body->Arguments.push_back(*found);
    }
    // A variable no argument reads would still be declared, and its DEFAULT could fail.
    if (std::find(used.begin(), used.end(), false) != used.end()) {
        return nullptr;
    }
    return body;
}

bool NamesOldRow(std::u16string_view name) {
    // The compiler names them exactly so; the case-blind compare is for anything else.
    constexpr std::u16string_view kOldRow = u"OldRow";
    constexpr std::u16string_view kNewRow = u"NewRow";
    return SameCodeUnits(name, kOldRow) ||
           (!SameCodeUnits(name, kNewRow) && EqualTextNoCase(name, kOldRow));
}

bool TWDBLocalExprEvaluator::RunImmediateBody(const TWDBImmediateBody& body,
                                              const TWDBValues* oldRow, const TWDBValues* newRow,
                                              TWDBDatabaseManager& database,
                                              TWDBDynamicStatements& kept) {
    const TWDBValue* text = TokenValue(body.Text);
    if (text == nullptr || text->DataType() != TWDBDataType::Char ||
        text->CharSet() != kCharSetUnicode || text->NativeSource().IsNull()) {
        return false;
    }
    // Each column as its variable's DEFAULT would hand it on: of the variable's own type,
    // copied bit for bit, not NULL (what TriggerRowDefault asks of a bound row).
    constexpr size_t kMostArguments = 8;
    std::array<const TWDBValue*, kMostArguments> columns{};
    const size_t count = body.Arguments.size();
    if (count > kMostArguments) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        const TWDBImmediateBody::TArgument& argument = body.Arguments[i];
        const TWDBValues* row = argument.OldRow ? oldRow : newRow;
        const auto type = static_cast<TWDBDataType>(argument.Name->DataType());
        const int32_t ordinal = argument.Default->Number();
        if (row == nullptr || !CopiesBitForBit(type) || ordinal < 0 || ordinal >= row->Count()) {
            return false;
        }
        columns[i] = row->Item(ordinal);
        if (columns[i] == nullptr || columns[i]->DataType() != type ||
            columns[i]->NativeSource().IsNull()) {
            return false;
        }
    }
    TWDBExecutionDatabase& executing = ExecutionDatabaseOf(&database);
    TWDBLocalStatementManager* statement = kept.Acquire(body.Statement, std::nullopt, executing,
                                                        executing.Session().CurrentUser());
    if (statement == nullptr) {
        return false;
    }
    const TWDBDynamicStatements::TRun run(&kept, body.Statement);
    // Each argument's parameter takes it as an input of its own type, as the parameters of a
    // statement that ran before do (the first run gives an untyped parameter its type).
    TWDBParamValues& parameters = statement->Params();
    for (size_t i = 0; i < count && i < static_cast<size_t>(parameters.Count()); ++i) {
        const TWDBParamValue& parameter = parameters.Param(static_cast<int32_t>(i));
        const TWDBParamKind kind = parameter.ParamKind();
        if ((kind != TWDBParamKind::Input && kind != TWDBParamKind::InputOutput) ||
            parameter.DataType() == TWDBDataType::Unknown) {
            return false;
        }
    }
    try {
        for (int32_t i = 0; i < parameters.Count(); ++i) {
            TWDBParamValue& parameter = parameters.Param(i);
            if (static_cast<size_t>(i) >= count) {
                parameter.SetNull(true);
                continue;
            }
            parameter.Assign(*columns[static_cast<size_t>(i)]);
            if (typeid(parameter) == typeid(TWDBDynamicParamValue)) {
                static_cast<TWDBDynamicParamValue&>(parameter).SetWritten(false);
            }
        }
        std::unique_ptr<TWDBCursor> cursor(statement->Execute());
    } catch (const std::exception& e) {
        RaiseImmediateStatementError(body.Text, e);
    }
    return true;
}

TWDBExprToken* TWDBLocalExprEvaluator::ExecuteBlock(TWDBExprToken* block) {
    TWDBExprToken* declarations = SlotOf(block, 0);
    TWDBExprToken* statements = SlotOf(block, 1);
    TWDBExprToken* returnStatement = SlotOf(block, 2);
    TWDBExprToken* handlers = SlotOf(block, 3);
    const bool hasFinally = handlers != nullptr && handlers->Options() == kFinallyList;
    const bool hasException = handlers != nullptr && handlers->Options() == kExceptionList;

    TDeclarationScope scope(*this, declarations);
    TWDBExprToken* result = nullptr;
    // The FINALLY list's own flow node, kept for after the body.
    const auto runFinally = [&]() -> TWDBExprToken* {
        bool ignored = false;
        return ExecuteStatementList(handlers, ignored);
    };
    try {
        try {
            bool reraise = false;
            if (statements != nullptr) {
                result = ExecuteStatementList(statements, reraise);
            }
            if (reraise) {
                RaiseCurrentException();
            }
            if (result == nullptr && returnStatement != nullptr && !Stopped(Context())) {
                EvaluateReturnValue(returnStatement);
                TWDBExprToken* routine = OwningRoutine(block);
                TWDBExprToken* resultParameter = SlotOf(SlotOf(routine, 2), 0);
                TWDBExprToken* expression = SlotOf(returnStatement, 0);
                if (resultParameter != nullptr && expression != nullptr) {
                    BindTokenValue(resultParameter);
                    TWDBValue* target = TokenValue(resultParameter);
                    const TWDBValue* value = TokenValue(expression);
                    if (target != nullptr && value != nullptr) {
                        target->Assign(*value);
                    }
                }
            }
        } catch (...) {
            if (hasFinally) {
                runFinally();
            }
            throw;
        }
        if (hasFinally) {
            if (TWDBExprToken* own = runFinally()) {
                result = own;
            }
        }
    } catch (const EWDBException& e) {
        if (!hasException) {
            throw;
        }
        const EWDBException caught = e;
        TCurrentExceptionScope current(*Context(), caught);
        bool reraise = false;
        result = ExecuteStatementList(handlers, reraise);
        if (reraise) {
            throw;
        }
    }
    return result;
}

TWDBExprToken* TWDBLocalExprEvaluator::ExecuteStatementList(TWDBExprToken* list, bool& reraise) {
    reraise = false;
    TWDBExprToken* result = nullptr;
    if (list == nullptr) {
        return nullptr;
    }
    TWDBExprToken* owner = list->Parent();
    for (int32_t i = 0; i < list->ItemCount(); ++i) {
        TWDBExprToken* item = list->Item(i);
        if (item == nullptr) {
            continue;
        }
        result = item->Kind() == tk::Block ? ExecuteBlock(item) : ExecuteStatement(item);
        if (Stopped(Context())) {
            return result;
        }
        if (result == nullptr) {
            continue;
        }
        if (result->Reference() != nullptr && result->Reference() == owner) {
            // The flow node reached the block it names.
            if (result->SubKind() == psm::Retry) {
                Context()->RetryRequested = true;
            }
            result = nullptr;
        }
        break;
    }
    if (result != nullptr && result->SubKind() == psm::Raise) {
        TWDBExprToken* code = SlotOf(result, 0);
        if (code != nullptr) {
            TWDBExprToken* message = SlotOf(result, 1);
            Evaluate(code);
            EvaluateExpr(message);
            const TWDBValue* codeValue = TokenValue(code);
            const TWDBValue* messageValue = message != nullptr ? TokenValue(message) : nullptr;
            const int32_t number =
                codeValue != nullptr && !codeValue->IsNull() ? codeValue->GetAsInteger() : 0;
            std::u16string text = messageValue != nullptr && !messageValue->IsNull()
                                      ? messageValue->GetAsString()
                                      : std::u16string();
            throw EWDBException(number, std::move(text));
        }
        if (Context() != nullptr && Context()->CurrentException != nullptr) {
            reraise = true;
        } else {
            RaiseCurrentException();
        }
    }
    return result;
}

TWDBExprToken* TWDBLocalExprEvaluator::ExecuteStatement(TWDBExprToken* statement) {
    const uint16_t id = statement->SubKind();
    const bool conditional = statement->Kind() == tk::PSMStatement &&
                             (id == psm::Case || id == psm::If || id == psm::While);
    if (!conditional) {
        DoStep(statement, nullptr);
        if (Stopped(Context())) {
            return nullptr;
        }
    }
    // The routine calls kept while the outermost statement of this context runs go at its end.
    struct TStatementScope {
        TWDBEvaluatorContext* Context;
        explicit TStatementScope(TWDBEvaluatorContext* context) : Context(context) {
            if (Context != nullptr) {
                ++Context->KeptCalls.StatementDepth;
            }
        }
        ~TStatementScope() {
            if (Context != nullptr && --Context->KeptCalls.StatementDepth <= 0) {
                Context->KeptCalls.StatementDepth = 0;
                Context->KeptCalls.Clear();
            }
        }
    } scope(Context());
    try {
        return ExecuteStatementToken(statement);
    } catch (const std::exception& e) {
        if (!conditional) {
            DoStep(statement, &e);
        }
        throw;
    }
}

void TWDBLocalExprEvaluator::EvaluateCondition(TWDBExprToken* expression) {
    DoStep(expression, nullptr);
    if (Stopped(Context())) {
        return;
    }
    try {
        Evaluate(expression);
    } catch (const std::exception& e) {
        DoStep(expression, &e);
        throw;
    }
}

TWDBExprToken* TWDBLocalExprEvaluator::ExecuteStatementToken(TWDBExprToken* statement) {
    TWDBExprToken* flow = nullptr;
    if (!RunStatementHandler(statement, flow)) {
        RaiseStatementNotExecutable();
    }
    return flow;
}

void TWDBLocalExprEvaluator::RaiseCurrentException() {
    const EWDBException* current = Context() != nullptr ? Context()->CurrentException : nullptr;
    if (current != nullptr) {
        throw EWDBException(current->ErrorCode(), current->ErrorText(), current->ErrorLine(),
                            current->ErrorColumn());
    }
}

void TWDBLocalExprEvaluator::EvaluateReturnValue(TWDBExprToken* returnStatement) {
    EvaluateExpr(SlotOf(returnStatement, 0));
}

void TWDBLocalExprEvaluator::DeclareVariables(TWDBExprToken* declarations,
                                              TDeclaredNames& declared) {
    if (declarations == nullptr) {
        return;
    }
    try {
        DeclareEach(declarations, declared);
    } catch (...) {
        // Every holder set aside comes back; the names' own are freed, none kept.
        for (size_t i = declared.Count; i > 0; --i) {
            PopTokenValue(declared.At(i - 1).Node);
        }
        declared.Count = 0;
        throw;
    }
}

void TWDBLocalExprEvaluator::DeclareEach(TWDBExprToken* declarations, TDeclaredNames& declared) {
    using TKind = TDeclaredNames::TKind;
    // Set aside and noted at once: the caller gives back every holder set aside.
    const auto push = [this, &declared](TWDBExprToken* node, TKind kind,
                                        TWDBExprToken* marker = nullptr) {
        PushTokenValue(node);
        declared.Add(node, kind, marker);
    };
    for (int32_t d = 0; d < declarations->ItemCount(); ++d) {
        TWDBExprToken* declaration = declarations->Item(d);
        TWDBExprToken* names = SlotOf(declaration, 0);
        TWDBExprToken* first = SlotOf(names, 0);
        if (first == nullptr) {
            continue;
        }
        switch (first->Kind()) {
            case tk::VariableName:
            case tk::ArrayDeclaration: {
                TWDBExprToken* defaultValue = SlotOf(declaration, 3);
                // A trigger row's column (bound, so evaluating it would do nothing) is read
                // straight from the row for each variable of its own type.
                const bool rowColumn = defaultValue != nullptr &&
                                       defaultValue->Kind() == tk::RowColumnReference &&
                                       TokenValue(defaultValue) != nullptr;
                if (!rowColumn) {
                    EvaluateExpr(defaultValue);
                }
                const TWDBValue* value =
                    defaultValue != nullptr ? TokenValue(defaultValue) : nullptr;
                if (first->Kind() == tk::ArrayDeclaration) {
                    EvaluateExpr(SlotOf(declaration, 2));
                }
                // A variable's holder waits on its node for the next activation.
                const TKind kind = first->Kind() == tk::VariableName ? TKind::Kept : TKind::Freed;
                for (int32_t n = 0; n < names->ItemCount(); ++n) {
                    TWDBExprToken* name = names->Item(n);
                    push(name, kind);
                    if (first->Kind() != tk::VariableName ||
                        !ReuseVariableHolder(*name, CharacterSet())) {
                        Evaluate(name);
                    }
                    TWDBValue* target = TokenValue(name);
                    if (target == nullptr) {
                        continue;
                    }
                    if (value != nullptr) {
                        const TWDBValue* column =
                            rowColumn && typeid(*target) == typeid(TWDBVariableValue)
                                ? TriggerRowDefault(*defaultValue, *value, target->DataType())
                                : nullptr;
                        if (column != nullptr) {
                            static_cast<TWDBVariableValue*>(target)->Assign(*column);
                        } else {
                            target->Assign(*value);
                        }
                    } else if (first->Kind() == tk::VariableName) {
                        target->SetNull(true);
                    }
                }
                break;
            }
            case tk::CursorStatementName:
                for (int32_t n = 0; n < names->ItemCount(); ++n) {
                    push(names->Item(n), TKind::Freed);
                    BindTokenValue(names->Item(n));
                }
                break;
            case tk::CursorDeclaration: {
                TWDBExprToken* statement = SlotOf(first, 1);
                if (statement == nullptr) {
                    break;
                }
                TWDBExprToken* marker = SlotOf(first, 0);
                push(statement, marker != nullptr ? TKind::ReturnedCursor : TKind::Freed, marker);
                BindTokenValue(statement);
                if (auto* handle = dynamic_cast<TWDBStatementValue*>(statement->Value())) {
                    handle->SensitiveRequest = first->Options() != kInsensitive;
                }
                break;
            }
            default:
                break;
        }
    }
}

void TWDBLocalExprEvaluator::UndeclareVariables(TDeclaredNames& declared) noexcept {
    using TKind = TDeclaredNames::TKind;
    for (size_t i = declared.Count; i > 0; --i) {
        const TDeclaredNames::TEntry& entry = declared.At(i - 1);
        TWDBExprToken* node = entry.Node;
        switch (entry.Kind) {
            case TKind::Freed:
                PopTokenValue(node);
                break;
            case TKind::Kept: {
                std::unique_ptr<TWDBBoundObject> own = node->ExtractValue();
                PopTokenValue(node);
                if (own) {
                    node->SetSpareValue(std::move(own));
                }
                break;
            }
            case TKind::ReturnedCursor: {
                // WITH RETURN: the open cursor outlives the block on the statement node. The
                // holder the caller's activation had set aside (its own handle in a recursive
                // call) waits on the marker until ExtractResultCursor puts it back, so it is
                // never lost.
                std::unique_ptr<TWDBBoundObject> handle = node->ExtractValue();
                PopTokenValue(node);
                entry.Marker->SetValue(node->ExtractValue());
                node->SetValue(std::move(handle));
                break;
            }
        }
    }
    declared.Count = 0;
}

// ---- the statement handle -----------------------------------------------------------------------

TWDBStatementValue::TWDBStatementValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& token)
    : FEvaluator(evaluator), FToken(token) {}

TWDBStatementValue::~TWDBStatementValue() { Unprepare(); }

const std::u16string& TWDBStatementValue::Name() const { return FToken.Name(); }

TWDBExecutionDatabase& ExecutionDatabaseOf(TWDBDatabaseManager* database) {
    // Asked at every routine call: the cast is remembered by the database's type.
    thread_local TWDBCastCache<TWDBExecutionDatabase> casts;
    auto* executing = database != nullptr ? casts.Cast(database) : nullptr;
    if (executing == nullptr) {
        RaiseStatementNotExecutable();
    }
    return *executing;
}

TWDBExecutionDatabase& CurrentExecutionDatabase(TWDBLocalExprEvaluator& evaluator) {
    TWDBEvaluatorContext* context = evaluator.Context();
    return ExecutionDatabaseOf(context != nullptr ? context->Database : nullptr);
}

void TWDBStatementValue::Prepare(std::u16string_view text, int32_t line, int32_t column) {
    Unprepare();
    FStatement = CurrentExecutionDatabase(FEvaluator).PrepareStatementAt(text, line, column);
}

void TWDBStatementValue::CloseCursor() noexcept {
    FRow.reset();
    FCursor.reset();
}

std::unique_ptr<TWDBCursor> TWDBStatementValue::TakeCursor() noexcept {
    FRow.reset();
    return std::move(FCursor);
}

void TWDBStatementValue::Unprepare() noexcept {
    CloseCursor();
    delete FStatement;
    FStatement = nullptr;
}

void TWDBStatementValue::Execute(TWDBExprToken* arguments, int32_t line, int32_t column) {
    CloseCursor();
    CheckPrepared(line, column);
    try {
        FStatement->RequestSensitive = SensitiveRequest;
        if (FToken.Parent() != nullptr && FToken.Parent()->Kind() == tk::CursorDeclaration) {
            FStatement->SetResultName(FToken.Parent()->Name());
        }
        FEvaluator.AssignArguments(arguments, FStatement->Params());
        FCursor.reset(FStatement->Execute());
        FEvaluator.CopyBackArguments(arguments, FStatement->Params());
        if (FCursor != nullptr) {
            FRow = FCursor->CreateRow(false);
            FCursor->GetCurrentRow(*FRow, false);
        }
    } catch (const EWDBException& e) {
        CloseCursor();
        RaiseWDBErrorAt(e.ErrorCode(), line, column, texts::kStatement,
                        {IntegerToStr(line), IntegerToStr(column), e.ErrorText()});
    } catch (const std::exception& e) {
        CloseCursor();
        RaiseWDBErrorAt(kErrorStatement, line, column, texts::kStatement,
                        {IntegerToStr(line), IntegerToStr(column), ExceptionErrorText(e)});
    }
}

int32_t TWDBStatementValue::VisibleColumnCount() const {
    return FCursor != nullptr ? FCursor->ShownColumnCount() : 0;
}

TWDBColumn* TWDBStatementValue::VisibleColumn(int32_t index) const {
    const int32_t position = FCursor != nullptr ? FCursor->ShownColumnPosition(index) : -1;
    return position >= 0 ? &FCursor->Columns().Items(position) : nullptr;
}

void TWDBStatementValue::RaiseCursorError(std::u16string_view text, int32_t line,
                                          int32_t column) const {
    // A cursor's errors name the cursor, not its statement.
    const TWDBExprToken* cursor = FToken.Parent();
    const std::u16string& name =
        cursor != nullptr && cursor->Kind() == tk::CursorDeclaration ? cursor->Name() : Name();
    RaiseWDBError(kErrorCursor, texts::kCursorAt, {name, IntegerToStr(line), IntegerToStr(column), text});
}

void TWDBStatementValue::CheckCursorOpen(int32_t line, int32_t column) const {
    if (FCursor == nullptr) {
        RaiseCursorError(u"An attempt was made to access a closed cursor", line, column);
    }
}

void TWDBStatementValue::CheckActiveRow(int32_t line, int32_t column) const {
    CheckCursorOpen(line, column);
    if (FCursor->GetRowID() == 0) {
        RaiseCursorError(u"The cursor has no active row", line, column);
    }
}

void TWDBStatementValue::CheckPrepared(int32_t line, int32_t column) const {
    if (FStatement == nullptr) {
        std::u16string text = u"An attempt was made to execute the unprepared statement ";
        text += Name();
        RaiseWDBErrorAt(kErrorStatement, line, column, texts::kStatement,
                        {IntegerToStr(line), IntegerToStr(column), text});
    }
}

void TWDBStatementValue::RaiseColumnCountMismatch(std::u16string_view target, int32_t line,
                                                  int32_t column) const {
    std::u16string text =
        u"The number of columns in the cursor does not match the source or target values for "
        u"the ";
    text += target;
    RaiseCursorError(text, line, column);
}

std::unique_ptr<TWDBStatementValue> ExtractResultCursor(TWDBExprToken* reference, bool keep) {
    TWDBExprToken* declaration = reference != nullptr ? reference->Reference() : nullptr;
    // The reference names the cursor declaration or the cursor's statement node.
    if (declaration != nullptr && declaration->Kind() == tk::CursorStatementName) {
        declaration = declaration->Parent();
    }
    if (declaration == nullptr || declaration->Kind() != tk::CursorDeclaration) {
        return nullptr;
    }
    TWDBExprToken* statement = SlotOf(declaration, 1);
    TWDBExprToken* marker = SlotOf(declaration, 0);
    if (statement == nullptr) {
        return nullptr;
    }
    std::unique_ptr<TWDBBoundObject> detached = statement->ExtractValue();
    if (marker != nullptr) {
        // The caller's own holder, parked when the block ended.
        statement->SetValue(marker->ExtractValue());
    }
    auto* handle = dynamic_cast<TWDBStatementValue*>(detached.get());
    if (handle == nullptr || !keep || handle->Cursor() == nullptr) {
        return nullptr;
    }
    detached.release();
    return std::unique_ptr<TWDBStatementValue>(handle);
}

TWDBStatementValue* StatementValueOf(TWDBExprToken* name) {
    TWDBExprToken* target = name != nullptr ? name->Reference() : nullptr;
    if (target != nullptr && target->Kind() == tk::CursorDeclaration) {
        target = SlotOf(target, 1);
    }
    return target != nullptr ? dynamic_cast<TWDBStatementValue*>(target->Value()) : nullptr;
}

}  // namespace wrendb
