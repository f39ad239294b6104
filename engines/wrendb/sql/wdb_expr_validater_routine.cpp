// Validation of routine definitions (functions, jobs, procedures, scripts, triggers), of their
// blocks and declarations, and of every SQL/PSM statement. Name resolution of variables,
// parameters, cursors, statements and labels lives with the framework (wdb_expr_validater.cpp).
//
// Invariants:
// 1. Blocks are validated recursively; their depth is bounded by the parser's nesting bound,
//    so a tree built elsewhere cannot run the validator into the end of the stack.
// 2. Declarations are typed (first pass) before any duplicate is looked for (second pass), and
//    before any statement of the block, so statements see typed variables.
// 3. A result cursor registers itself in the routine's item 3; a second one is refused.

#include <memory>
#include <span>
#include <vector>

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_compiled_expr.h"
#include "engines/wrendb/sql/wdb_expr_parser.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"
#include "engines/wrendb/sql/wdb_expr_validater.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"
#include "platform/rtl/float_text.h"

namespace wrendb {

namespace {

// Trigger codes whose OldRow (old) or NewRow (new) columns may be assigned.
constexpr uint16_t kOldRowWritable[] = {151, 162};
constexpr uint16_t kNewRowWritable[] = {148, 150, 152, 151, 159, 161, 163, 162};

bool IsOneOf(uint16_t code, std::span<const uint16_t> codes) {
    for (uint16_t c : codes) {
        if (c == code) {
            return true;
        }
    }
    return false;
}

// The trigger whose body holds node, or null.
const TWDBExprToken* EnclosingTrigger(const TWDBExprToken* node) {
    for (const TWDBExprToken* p = node->Parent(); p != nullptr; p = p->Parent()) {
        if (p->Kind() == tk::TriggerName) {
            return p;
        }
    }
    return nullptr;
}

// The parameter list of the function, procedure or script around node, or null.
const TWDBExprToken* OwnParameters(const TWDBExprToken* node) {
    const TWDBExprToken* routine = GetEnclosingRoutine(node);
    if (routine == nullptr ||
        (routine->Kind() != tk::FunctionName && routine->Kind() != tk::ProcedureName &&
         routine->Kind() != tk::Script)) {
        return nullptr;
    }
    return SlotOf(routine, 0);
}

// The declared size of an array variable: the size literal of its DECLARE statement (names
// list -> DECLARE), or -1 when it is unknown.
int64_t DeclaredArraySize(const TWDBExprToken* reference) {
    const TWDBExprToken* name = reference->Reference();
    const TWDBExprToken* names = name != nullptr ? name->Parent() : nullptr;
    const TWDBExprToken* declare = names != nullptr ? names->Parent() : nullptr;
    const TWDBExprToken* size = SlotOf(declare, 2);
    int64_t value = -1;
    if (size == nullptr || !platform::TryStrToInt64(size->Text(), value)) {
        return -1;
    }
    return value;
}

}  // namespace

// The SQL/PSM statement handlers (FPSMHandlers, by PSM statement id).
void TWDBExprValidater::RegisterRoutineHandlers() {
    FPSMHandlers[psm::Call] = &TWDBExprValidater::ValidateCall;
    FPSMHandlers[psm::Case] = &TWDBExprValidater::ValidateBranches;
    FPSMHandlers[psm::If] = &TWDBExprValidater::ValidateBranches;
    for (uint16_t id : {psm::Close, psm::Delete, psm::Refresh, psm::Return, psm::Unprepare}) {
        FPSMHandlers[id] = &TWDBExprValidater::ValidateFirstItem;
    }
    FPSMHandlers[psm::Execute] = &TWDBExprValidater::ValidateExecute;
    FPSMHandlers[psm::ExecuteImmediate] = &TWDBExprValidater::ValidateExecute;
    FPSMHandlers[psm::Open] = &TWDBExprValidater::ValidateExecute;
    FPSMHandlers[psm::Prepare] = &TWDBExprValidater::ValidatePrepare;
    FPSMHandlers[psm::Fetch] = &TWDBExprValidater::ValidateFetch;
    FPSMHandlers[psm::Insert] = &TWDBExprValidater::ValidateCursorRow;
    FPSMHandlers[psm::Update] = &TWDBExprValidater::ValidateCursorRow;
    for (uint16_t id : {psm::Iterate, psm::Leave, psm::Retry}) {
        FPSMHandlers[id] = &TWDBExprValidater::ValidateLabelStatement;
    }
    for (uint16_t id : {psm::Loop, psm::Repeat, psm::While}) {
        FPSMHandlers[id] = &TWDBExprValidater::ValidateLoopStatement;
    }
    FPSMHandlers[psm::Raise] = &TWDBExprValidater::ValidateRaise;
    FPSMHandlers[psm::Set] = &TWDBExprValidater::ValidateAssignment;
    for (uint16_t id : {psm::SetLogMessage, psm::SetProgress, psm::SetStatusMessage}) {
        FPSMHandlers[id] = &TWDBExprValidater::ValidateMessage;
    }
    FPSMHandlers[psm::StartTransaction] = &TWDBExprValidater::ValidateStartTransaction;
    FPSMHandlers[psm::Use] = &TWDBExprValidater::ValidateUse;
}

// --- routines, blocks, declarations ------------------------------------------------------------

void TWDBExprValidater::ValidateRoutine(TWDBExprToken* root) {
    TWDBExprToken* parameters = SlotOf(root, 0);
    for (int32_t i = 0; parameters != nullptr && i < parameters->ItemCount(); ++i) {
        TWDBExprToken* parameter = parameters->Item(i);
        if (TWDBExprToken* type = SlotOf(parameter, 0)) {
            ValidateDataType(type);
            parameter->AssignDataType(*type);
        }
        for (int32_t j = 0; j < i; ++j) {
            if (EqualTextNoCase(parameters->Item(j)->Name(), parameter->Name())) {
                InvalidExpression(parameter, FormatText(u"duplicate variable declaration %s found",
                                                        {parameter->Name()}));
            }
        }
    }
    TWDBExprToken* result = SlotOf(SlotOf(root, 2), 0);
    if (root->Kind() == tk::FunctionName && result != nullptr) {
        if (TWDBExprToken* type = SlotOf(result, 0)) {
            ValidateDataType(type);
            result->AssignDataType(*type);
        }
    }
    if (SlotOf(root, 4) != nullptr) {
        return;  // an external routine has no body here
    }
    TWDBExprToken* body = SlotOf(root, 5);
    ValidateBlock(body);
    if (root->Kind() == tk::FunctionName && result != nullptr) {
        if (TWDBExprToken* ret = SlotOf(body, 2)) {
            CheckAssignable(SlotOf(ret, 0), result);
        }
    }
}

void TWDBExprValidater::ValidateBlock(TWDBExprToken* block) {
    if (block == nullptr) {
        return;
    }
    if (FBlockDepth >= TWDBExprParser::kMaxNesting) {
        InvalidExpression(block, u"expression too deeply nested");
    }
    TRestore<int32_t> depth(FBlockDepth, FBlockDepth + 1);
    ValidateDeclarations(SlotOf(block, 0));
    auto validateList = [this](TWDBExprToken* list) {
        for (int32_t i = 0; list != nullptr && i < list->ItemCount(); ++i) {
            TWDBExprToken* statement = list->Item(i);
            if (statement != nullptr && statement->Kind() == tk::Block) {
                ValidateBlock(statement);
            } else {
                ValidatePSMStatement(statement);
            }
        }
    };
    validateList(SlotOf(block, 1));
    ValidatePSMStatement(SlotOf(block, 2));
    validateList(SlotOf(block, 3));
}

void TWDBExprValidater::ValidatePSMStatement(TWDBExprToken* statement) {
    if (statement == nullptr) {
        return;
    }
    const uint16_t id = statement->SubKind();
    if (id < FPSMHandlers.size() && FPSMHandlers[id] != nullptr) {
        (this->*FPSMHandlers[id])(statement);
    }
}

void TWDBExprValidater::ValidateDeclarations(TWDBExprToken* list) {
    if (list == nullptr) {
        return;
    }
    auto namesOf = [](TWDBExprToken* declare) { return SlotOf(declare, 0); };
    auto kindOf = [&](TWDBExprToken* declare) -> uint8_t {
        const TWDBExprToken* first = SlotOf(namesOf(declare), 0);
        return first != nullptr ? first->Kind() : 0;
    };
    // First pass: types, array sizes and defaults.
    for (int32_t d = 0; d < list->ItemCount(); ++d) {
        TWDBExprToken* declare = list->Item(d);
        const uint8_t kind = kindOf(declare);
        if (kind != tk::VariableName && kind != tk::ArrayDeclaration) {
            continue;
        }
        TWDBExprToken* type = SlotOf(declare, 1);
        if (type != nullptr) {
            ValidateDataType(type);
        }
        if (kind == tk::ArrayDeclaration) {
            RequireConstantOption(SlotOf(declare, 2), ts::Int);
        }
        ValidateExpression(SlotOf(declare, 3));
        TWDBExprToken* names = namesOf(declare);
        for (int32_t n = 0; type != nullptr && n < names->ItemCount(); ++n) {
            names->Item(n)->AssignDataType(*type);
        }
    }
    // Second pass: duplicates.
    const TWDBExprToken* parameters = OwnParameters(list);
    std::vector<const TWDBExprToken*> variables;
    std::vector<const TWDBExprToken*> cursors;
    std::vector<const TWDBExprToken*> statements;
    auto checkStatementName = [&](TWDBExprToken* name) {
        for (const TWDBExprToken* earlier : statements) {
            if (EqualTextNoCase(earlier->Name(), name->Name())) {
                InvalidExpression(
                    name, FormatText(u"duplicate statement declaration %s found", {name->Name()}));
            }
        }
        statements.push_back(name);
    };
    for (int32_t d = 0; d < list->ItemCount(); ++d) {
        TWDBExprToken* declare = list->Item(d);
        TWDBExprToken* names = namesOf(declare);
        const uint8_t kind = kindOf(declare);
        if (kind == tk::VariableName || kind == tk::ArrayDeclaration) {
            for (int32_t n = 0; n < names->ItemCount(); ++n) {
                TWDBExprToken* name = names->Item(n);
                bool duplicate = false;
                for (const TWDBExprToken* earlier : variables) {
                    duplicate = duplicate || EqualTextNoCase(earlier->Name(), name->Name());
                }
                for (int32_t p = 0; parameters != nullptr && p < parameters->ItemCount(); ++p) {
                    duplicate =
                        duplicate || EqualTextNoCase(parameters->Item(p)->Name(), name->Name());
                }
                if (duplicate) {
                    InvalidExpression(name, FormatText(u"duplicate variable declaration %s found",
                                                       {name->Name()}));
                }
                variables.push_back(name);
            }
        } else if (kind == tk::CursorDeclaration) {
            TWDBExprToken* cursor = names->Item(0);
            const bool result = SlotOf(cursor, 0) != nullptr;
            for (const TWDBExprToken* earlier : cursors) {
                if (EqualTextNoCase(earlier->Name(), cursor->Name())) {
                    InvalidExpression(cursor, FormatText(u"duplicate cursor declaration %s found",
                                                         {cursor->Name()}));
                }
                if (result && SlotOf(earlier, 0) != nullptr) {
                    InvalidExpression(cursor,
                                      FormatText(u"duplicate result cursor declaration %s found",
                                                 {cursor->Name()}));
                }
            }
            if (TWDBExprToken* statement = SlotOf(cursor, 1)) {
                checkStatementName(statement);
            }
            TWDBExprToken* routine = GetEnclosingRoutine(list);
            if (result && routine != nullptr) {
                if (SlotOf(routine, 3) != nullptr) {
                    InvalidExpression(cursor,
                                      FormatText(u"duplicate result cursor declaration %s found",
                                                 {cursor->Name()}));
                }
                while (routine->ItemCount() <= 3) {
                    routine->AddItem(nullptr);
                }
                auto registered = std::make_unique<TWDBExprToken>(tk::StatementName, 0);
                registered->SetName(SlotOf(cursor, 1) != nullptr ? SlotOf(cursor, 1)->Name()
                                                                 : std::u16string());
                registered->SetReference(SlotOf(cursor, 1));
                registered->AssignPosition(*cursor);
                routine->SetItem(3, registered.release());
            }
            cursors.push_back(cursor);
        } else if (kind == tk::CursorStatementName) {
            for (int32_t n = 0; n < names->ItemCount(); ++n) {
                checkStatementName(names->Item(n));
            }
        }
    }
}

// --- statements --------------------------------------------------------------------------------

void TWDBExprValidater::ValidateCall(TWDBExprToken* statement) {
    TWDBExprToken* call = SlotOf(statement, 0);
    if (call == nullptr) {
        return;
    }
    const TWDBExprToken* routine = GetEnclosingRoutine(call);
    const TWDBExprToken* own =
        OwnParameters(call) != nullptr && EqualTextNoCase(routine->Name(), call->Name())
            ? SlotOf(routine, 0)
            : nullptr;
    if (own == nullptr) {
        FExpr->BeginDatabaseReference(call);
        FExpr->BindName(call, tk::ProcedureCall);
    }
    for (int32_t i = 0; i < call->ItemCount(); ++i) {
        ValidateExpression(call->Item(i));
    }
    for (int32_t i = 0; i < call->ItemCount(); ++i) {
        TWDBExprToken* argument = call->Item(i);
        TWDBExprTokenPtr fetched;
        const TWDBExprToken* parameter = nullptr;
        if (own != nullptr) {
            parameter = SlotOf(own, i);
        } else {
            fetched = FExpr->GetProcedureParam(call->Name(), i);
            parameter = fetched.get();
        }
        if (parameter == nullptr) {
            InvalidExpression(argument, u"invalid number of parameters specified");
        }
        CheckAssignable(argument, parameter);
    }
    FExpr->ObjectReferenced(call);
}

void TWDBExprValidater::ValidateBranches(TWDBExprToken* statement) {
    TWDBExprToken* conditions = SlotOf(statement, 0);
    TWDBExprToken* lists = SlotOf(statement, 1);
    for (int32_t i = 0; conditions != nullptr && i < conditions->ItemCount(); ++i) {
        if (TWDBExprToken* condition = conditions->Item(i)) {
            ValidateExpression(condition);
            RequireBooleanOrInteger(condition);
        }
        ValidateBlock(SlotOf(lists, i));
    }
}

void TWDBExprValidater::ValidateFirstItem(TWDBExprToken* statement) {
    ValidateExpression(SlotOf(statement, 0));
}

void TWDBExprValidater::ValidateUsingValues(TWDBExprToken* list) {
    for (int32_t i = 0; list != nullptr && i < list->ItemCount(); ++i) {
        ValidateExpression(list->Item(i));
    }
}

// EXECUTE, EXECUTE IMMEDIATE and OPEN: the statement (text), cursor, then the USING values.
void TWDBExprValidater::ValidateExecute(TWDBExprToken* statement) {
    TWDBExprToken* first = SlotOf(statement, 0);
    ValidateExpression(first);
    if (statement->SubKind() == psm::ExecuteImmediate && first != nullptr) {
        RequireText(first);
    }
    ValidateUsingValues(SlotOf(statement, 1));
}

void TWDBExprValidater::ValidatePrepare(TWDBExprToken* statement) {
    ValidateExpression(SlotOf(statement, 0));
    if (TWDBExprToken* text = SlotOf(statement, 1)) {
        ValidateExpression(text);
        RequireText(text);
    }
}

void TWDBExprValidater::ValidateFetch(TWDBExprToken* statement) {
    TWDBExprToken* orientation = SlotOf(statement, 0);
    if (orientation != nullptr && (orientation->Options() == 5 || orientation->Options() == 6)) {
        if (TWDBExprToken* row = SlotOf(orientation, 0)) {
            ValidateExpression(row);
            RequireInteger(row);
        }
    }
    ValidateExpression(SlotOf(statement, 1));
    TWDBExprToken* pairs = SlotOf(statement, 2);
    for (int32_t i = 0; pairs != nullptr && i < pairs->ItemCount(); ++i) {
        TWDBExprToken* pair = pairs->Item(i);
        TWDBExprToken* column = pair->Left();
        if (column != nullptr) {
            ValidateExpression(column);
            RequireText(column);
        }
        TWDBExprToken* target = pair->Right();
        if (target == nullptr) {
            InvalidExpression(column,
                              u"the number of FETCH target variables does not match the number "
                              u"of columns");
        }
        ValidateExpression(target);
        ValidateAssignmentTarget(target, column);
    }
}

// Cursor INSERT and UPDATE: the cursor, then (column, value) pairs whose columns are names
// given as text. Only INSERT can leave a column without a value (more columns than VALUES).
void TWDBExprValidater::ValidateCursorRow(TWDBExprToken* statement) {
    ValidateExpression(SlotOf(statement, 0));
    TWDBExprToken* pairs = SlotOf(statement, 1);
    for (int32_t i = 0; pairs != nullptr && i < pairs->ItemCount(); ++i) {
        TWDBExprToken* pair = pairs->Item(i);
        if (TWDBExprToken* column = pair->Left()) {
            ValidateExpression(column);
            RequireText(column);
            if (pair->Right() == nullptr) {
                InvalidExpression(
                    column, u"the number of INSERT values does not match the number of columns");
            }
        }
        ValidateExpression(pair->Right());
    }
}

void TWDBExprValidater::ValidateLabelStatement(TWDBExprToken* statement) {
    ResolveLabel(statement, statement->Name());
}

void TWDBExprValidater::ValidateLoopStatement(TWDBExprToken* statement) {
    switch (statement->SubKind()) {
        case psm::Loop:
            ValidateBlock(SlotOf(statement, 0));
            break;
        case psm::Repeat:
            ValidateBlock(SlotOf(statement, 0));
            if (TWDBExprToken* until = SlotOf(statement, 1)) {
                ValidateExpression(until);
                RequireBooleanOrInteger(until);
            }
            break;
        default:  // WHILE
            if (TWDBExprToken* condition = SlotOf(statement, 0)) {
                ValidateExpression(condition);
                RequireBooleanOrInteger(condition);
            }
            ValidateBlock(SlotOf(statement, 1));
            break;
    }
}

void TWDBExprValidater::ValidateRaise(TWDBExprToken* statement) {
    TWDBExprToken* code = SlotOf(statement, 0);
    if (code == nullptr) {
        return;
    }
    TWDBExprToken* message = SlotOf(statement, 1);
    ValidateExpression(code);
    ValidateExpression(message);
    RequireInteger(code);
    RequireText(message);
}

void TWDBExprValidater::ValidateAssignment(TWDBExprToken* statement) {
    for (int32_t i = 0; i < statement->ItemCount(); ++i) {
        TWDBExprToken* pair = statement->Item(i);
        ValidateExpression(pair->Left());
        ValidateExpression(pair->Right());
        CheckAssignable(pair->Right(), pair->Left());
        ValidateAssignmentTarget(pair->Left(), pair->Right());
    }
}

void TWDBExprValidater::ValidateMessage(TWDBExprToken* statement) {
    TWDBExprToken* value = SlotOf(statement, 0);
    if (value == nullptr) {
        return;
    }
    ValidateExpression(value);
    if (statement->SubKind() == psm::SetProgress) {
        RequireNumeric(value);
    } else {
        RequireCharOrLob(value);
    }
}

void TWDBExprValidater::ValidateStartTransaction(TWDBExprToken* statement) {
    TWDBExprToken* tables = SlotOf(statement, 0);
    for (int32_t i = 0; tables != nullptr && i < tables->ItemCount(); ++i) {
        ValidateExpression(tables->Item(i));
        RequireText(tables->Item(i));
    }
}

// The database of USE holds for name resolution until the reference is given back; the
// reference is taken and ended on the USE statement (item 0 names the database).
void TWDBExprValidater::ValidateUse(TWDBExprToken* statement) {
    FExpr->BeginTableReference(statement);
}

void TWDBExprValidater::ValidateAssignmentTarget(TWDBExprToken* target, TWDBExprToken* source) {
    RequireKind(target, {tk::ParameterReference, tk::ArrayReference, tk::ArrayElement,
                         tk::VariableReference, tk::RowColumnReference});
    if (target->Kind() == tk::ParameterReference) {
        const TWDBExprToken* declaration = target->Reference();
        if (declaration != nullptr && declaration->SubKind() != pm::InOut &&
            declaration->SubKind() != pm::Out) {
            InvalidExpression(target, u"a value cannot be assigned to an INPUT parameter");
        }
    }
    if (target->Kind() == tk::RowColumnReference) {
        const TWDBExprToken* trigger = EnclosingTrigger(target);
        const TWDBExprToken* row = target->Reference();
        const uint16_t code = trigger != nullptr ? trigger->SubKind() : 0;
        if (code != 0 && row != nullptr) {
            const bool writable = row->Options() == 0 ? IsOneOf(code, kOldRowWritable)
                                                      : IsOneOf(code, kNewRowWritable);
            if (!writable) {
                InvalidExpression(target, u"a value cannot be assigned to this column reference");
            }
        }
    }
    if (source == nullptr) {
        return;
    }
    const bool wholeTarget = target->Kind() == tk::ArrayReference;
    const bool wholeSource = source->Kind() == tk::ArrayReference;
    if (wholeTarget != wholeSource) {
        InvalidExpression(wholeTarget ? target : source, u"invalid array assignment");
    }
    if (wholeTarget) {
        const int64_t targetSize = DeclaredArraySize(target);
        const int64_t sourceSize = DeclaredArraySize(source);
        if (targetSize >= 0 && sourceSize > targetSize) {
            InvalidExpression(source, u"maximum array cardinality exceeded");
        }
    }
}

}  // namespace wrendb
