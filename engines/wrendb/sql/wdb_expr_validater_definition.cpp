// Validation of the definition and administrative statements. Their options were read by the
// parser as any primary, but the statements run without evaluating expressions, so each option
// must be a literal of the right type; CREATE and ALTER of routines, jobs and triggers validate
// the routine, of views and CREATE TABLE ... AS the query. Password options never show their
// value in an error (errors are logged): the value's place reads <password>.

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_compiled_expr.h"
#include "engines/wrendb/sql/wdb_expr_validater.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"
#include "platform/rtl/float_text.h"

namespace wrendb {

namespace {

// Smallest code that an error clause of a column or constraint may name. ValidateErrorClause uses
// it both for the test and in the message, so a change here moves the two together.
constexpr int64_t kMinimumErrorCode = 10000;

// Sub-kinds of element and alteration nodes, column short forms and value clauses (the table
// grammar's numbering).
constexpr uint16_t kRename = st::Rename, kDrop = st::Drop;
constexpr uint16_t kIdentityByDefault = 157, kIdentityAlways = 166;
constexpr uint16_t kMoveTo = 171, kRestartWith = 175, kDescriptionChange = 178;

// Schedule kinds of jobs whose slot 5 holds the EVERY count.
bool HasEveryCount(int32_t schedule) {
    return schedule == 4 || schedule == 5 || schedule == 7 || schedule == 8;
}

}  // namespace

// CREATE and ALTER share one handler, which branches again on the object kind in Options(). A
// statement id that is not entered keeps an empty entry, unless another registration fills it.
void TWDBExprValidater::RegisterDefinitionHandlers() {
    FStatementHandlers[st::Create] = &TWDBExprValidater::ValidateDefinition;
    FStatementHandlers[st::Alter] = &TWDBExprValidater::ValidateDefinition;
    FStatementHandlers[st::Backup] = &TWDBExprValidater::ValidateBackupOptions;
    FStatementHandlers[st::SaveUpdates] = &TWDBExprValidater::ValidateBackupOptions;
    FStatementHandlers[st::Compare] = &TWDBExprValidater::ValidateCompare;
    FStatementHandlers[st::Disconnect] = &TWDBExprValidater::ValidateSessionNumber;
    FStatementHandlers[st::Remove] = &TWDBExprValidater::ValidateSessionNumber;
    FStatementHandlers[st::Export] = &TWDBExprValidater::ValidateImportExport;
    FStatementHandlers[st::Import] = &TWDBExprValidater::ValidateImportExport;
    FStatementHandlers[st::Migrate] = &TWDBExprValidater::ValidateMigrate;
    FStatementHandlers[st::Reset] = &TWDBExprValidater::ValidateReset;
}

// --- option requirements -----------------------------------------------------------------------

void TWDBExprValidater::RequireConstantOption(TWDBExprToken* node, TWDBTypeSet allowed) {
    // A null node is an option that was not written, so it passes. The callers rely on this and
    // hand over slots unchecked; the price is that a wrong slot number also passes silently
    // instead of failing.
    if (node == nullptr) {
        return;
    }
    // The kind is tested before validation, so a name or a `?` in place of a literal is refused as
    // a non-constant and never reaches name resolution or parameter handling.
    RequireKind(node, {tk::Constant});
    ValidateExpression(node);
    RequireType(node, allowed);
}

// For options that may be left out but not written as an empty string: a missing node passes both
// steps, while '' passes the type check and then fails with the given reason.
void TWDBExprValidater::RequireNonEmptyText(TWDBExprToken* node, std::u16string_view reason) {
    RequireConstantOption(node, ts::Char | ts::Clob);
    if (node != nullptr && node->Text().empty()) {
        InvalidExpression(node, reason);
    }
}

void TWDBExprValidater::RequirePassword(TWDBExprToken* node) {
    if (node == nullptr) {
        return;
    }
    // The literal's type is known from the parser: a literal of another type is refused before
    // its own checks could quote it.
    const TWDBTypeSet text = ts::Char | ts::Clob;
    // Stays empty when the literal is acceptable and otherwise holds the description for the
    // message. A password written as the number 12345 is a constant but not text, so the message
    // names the text types and ends in <password>, not in the digits.
    std::u16string expected;
    if (node->Kind() != tk::Constant) {
        expected = u"constant value expression";
    } else if (!text.Contains(*node)) {
        expected = text.Names() + u" expression";
    }
    if (!expected.empty()) {
        // RaiseAt is called directly because RequireKind and RequireType build their messages from
        // the node's text, which here would be the password itself. The node is passed only for
        // the error position.
        RaiseAt(FormatText(u"Expected %s but instead found %s", {expected, u"<password>"}), node);
    }
    ValidateExpression(node);
}

// --- administrative statements -----------------------------------------------------------------

void TWDBExprValidater::ValidateBackupOptions(TWDBExprToken* statement) {
    RequireConstantOption(SlotOf(statement, 4), ts::Char | ts::Clob);
    RequireConstantOption(SlotOf(statement, 5), ts::Int);
}

void TWDBExprValidater::ValidateCompare(TWDBExprToken* statement) {
    RequireNonEmptyText(SlotOf(statement, 2),
                        u"the statement termination character cannot be empty");
}

void TWDBExprValidater::ValidateSessionNumber(TWDBExprToken* statement) {
    RequireConstantOption(SlotOf(statement, 0), ts::Int);
}

void TWDBExprValidater::ValidateReset(TWDBExprToken* statement) {
    if (statement->Options() == ok::ServerSessionStatistics) {
        RequireConstantOption(SlotOf(statement, 0), ts::Int);
    }
}

void TWDBExprValidater::ValidateMigrate(TWDBExprToken* statement) {
    TWDBExprToken* list = SlotOf(statement, 1);
    // Each list item keeps its written value on the right. An item without one is passed over, and
    // the value may be a literal of whatever type, since no type is required here.
    for (int32_t i = 0; list != nullptr && i < list->ItemCount(); ++i) {
        if (TWDBExprToken* value = list->Item(i)->Right()) {
            RequireKind(value, {tk::Constant});
            ValidateExpression(value);
        }
    }
}

void TWDBExprValidater::ValidateImportExport(TWDBExprToken* statement) {
    const TWDBTypeSet text = ts::Char | ts::Clob;
    RequireNonEmptyText(SlotOf(statement, 5), u"the delimiter character cannot be empty");
    RequireNonEmptyText(SlotOf(statement, 6), u"the quote character cannot be empty");
    RequireConstantOption(SlotOf(statement, 7), text);
    // The node in slot 8 is itself a text literal and can carry two further literals as its own
    // items, so all three are checked. ValidateCast walks the same shape.
    if (TWDBExprToken* time = SlotOf(statement, 8)) {
        RequireConstantOption(time, text);
        RequireConstantOption(SlotOf(time, 0), text);
        RequireConstantOption(SlotOf(time, 1), text);
    }
    RequireNonEmptyText(SlotOf(statement, 9), u"the decimal character cannot be empty");
    if (TWDBExprToken* literals = SlotOf(statement, 10)) {
        RequireConstantOption(SlotOf(literals, 0), text);
        RequireConstantOption(SlotOf(literals, 1), text);
    }
    if (TWDBExprToken* rows = SlotOf(statement, 12)) {
        // A unary operator is admitted beside a constant so that a signed number such as -1 can
        // pass; RequireConstantOption would refuse it as a non-constant. Validation has to run
        // before RequireInteger, because the operator gets its type from its operand.
        RequireKind(rows, {tk::Constant, tk::UnaryOperator});
        ValidateExpression(rows);
        RequireInteger(rows);
    }
}

// --- definitions -------------------------------------------------------------------------------

void TWDBExprValidater::ValidateDefinition(TWDBExprToken* statement) {
    const TWDBTypeSet text = ts::Char | ts::Clob;
    auto textSlots = [&](std::initializer_list<int32_t> slots) {
        for (int32_t slot : slots) {
            RequireConstantOption(SlotOf(statement, slot), text);
        }
    };
    // Slot numbers mean something different for each object kind: slot 2 is a numeric literal for
    // a function and a text literal for a role. An object kind that is not listed is accepted
    // without checks.
    switch (statement->Options()) {
        case ok::Database:
            textSlots({1, 3, 4});
            break;
        case ok::Function:
        case ok::Procedure:
            ValidateRoutine(SlotOf(statement, 0));
            textSlots({1, 3});
            RequireConstantOption(SlotOf(statement, 2), ts::Num);
            break;
        case ok::Index:
            textSlots({3});
            break;
        case ok::Job:
            ValidateJobDefinition(statement);
            break;
        case ok::Store:
            textSlots({1, 2, 3, 5, 9, 15, 16});
            // Passwords go through RequirePassword and must not be moved into the textSlots list,
            // whose errors quote the literal.
            RequirePassword(SlotOf(statement, 7));
            RequirePassword(SlotOf(statement, 11));
            break;
        case ok::Migrator:
        case ok::WordGenerator:
            textSlots({2});
            break;
        case ok::Role:
            textSlots({1, 2});
            break;
        case ok::Table:
            ValidateTableDefinition(statement);
            break;
        case ok::TextFilter:
            textSlots({1, 3});
            break;
        case ok::TextIndex:
            textSlots({3});
            RequireConstantOption(SlotOf(statement, 4), ts::Int);
            break;
        case ok::Trigger:
            // The condition is an ordinary expression, not a literal, so it is validated in full
            // and may yield a Boolean or an integer. A trigger without one leaves a null here and
            // goes straight to its routine.
            if (TWDBExprToken* when = SlotOf(SlotOf(statement, 4), 0)) {
                ValidateExpression(when);
                RequireBooleanOrInteger(when);
            }
            ValidateRoutine(SlotOf(statement, 0));
            textSlots({5});
            break;
        case ok::User:
            RequirePassword(SlotOf(statement, 1));
            textSlots({2, 3});
            break;
        case ok::View:
            if (TWDBExprToken* query = SlotOf(statement, 1)) {
                ValidateQuery(query);
            }
            textSlots({3, 5});
            RequireConstantOption(SlotOf(statement, 4), ts::Num);
            break;
        case ok::Module:
            textSlots({1, 2});
            break;
        default:
            break;
    }
}

void TWDBExprValidater::ValidateJobDefinition(TWDBExprToken* statement) {
    const TWDBTypeSet text = ts::Char | ts::Clob;
    ValidateRoutine(SlotOf(statement, 0));
    RequireConstantOption(SlotOf(statement, 2), ts::Date);
    RequireConstantOption(SlotOf(statement, 3), ts::Date);
    const TWDBExprToken* schedule = SlotOf(statement, 4);
    // A job without a schedule counts as kind 0, which asks for neither slot 7 nor slot 5. Kind 3
    // reads slot 7 and kinds 4, 5, 7 and 8 read slot 5, so no kind needs both.
    const int32_t kind = schedule != nullptr ? schedule->Options() : 0;
    if (kind == 3) {
        RequireConstantOption(SlotOf(statement, 7), ts::Int);
    }
    if (HasEveryCount(kind)) {
        RequireConstantOption(SlotOf(statement, 5), ts::Int);
    }
    RequireConstantOption(SlotOf(statement, 10), ts::Time);
    RequireConstantOption(SlotOf(statement, 11), ts::Time);
    RequireConstantOption(SlotOf(statement, 12), text);
    RequireConstantOption(SlotOf(statement, 13), text);
    RequireConstantOption(SlotOf(statement, 14), ts::Num);
    RequireConstantOption(SlotOf(statement, 15), text);
}

void TWDBExprValidater::ValidateErrorClause(TWDBExprToken* clause) {
    TWDBExprToken* code = SlotOf(clause, 0);
    if (code != nullptr) {
        RequireConstantOption(code, ts::Int);
        int64_t value = 0;
        // The text is converted as 64 bits, and a literal that does not convert is refused
        // together with a low one: 9999 fails, 10000 passes. The conversion is tested first, so
        // value is compared only when it was set.
        if (!platform::TryStrToInt64(code->Text(), value) || value < kMinimumErrorCode) {
            InvalidExpression(code,
                              FormatText(u"an invalid error code was specified, the error code "
                                         u"must be greater than or equal to %s",
                                         {IntegerToStr(static_cast<int32_t>(kMinimumErrorCode))}));
        }
    }
    RequireConstantOption(SlotOf(clause, 1), ts::Char | ts::Clob);
}

void TWDBExprValidater::ValidateColumnDefinition(TWDBExprToken* column) {
    const TWDBTypeSet text = ts::Char | ts::Clob;
    // The short forms of an alteration check the one slot they change and return; sub-kind 0 is a
    // full definition and goes on below.
    switch (column->SubKind()) {
        case kMoveTo:
            RequireConstantOption(SlotOf(column, 6), ts::Int);
            return;
        case kRestartWith:
            RequireConstantOption(SlotOf(column, 7), ts::Int);
            return;
        case kDescriptionChange:
            RequireConstantOption(SlotOf(column, 5), text);
            return;
        case 0:
            break;
        default:  // SET default, DROP DEFAULT: the default is validated as a column expression
            return;
    }
    TWDBExprToken* type = SlotOf(column, 0);
    if (type != nullptr) {
        ValidateDataType(type);
        // The column node takes over the evaluated type, so this must follow ValidateDataType,
        // which fills in the length, scale and collation.
        column->AssignDataType(*type);
    }
    if (TWDBExprToken* compression = SlotOf(column, 1)) {
        RequireConstantOption(SlotOf(compression, 0), ts::Int);
    }
    if (TWDBExprToken* value = SlotOf(column, 2);
        value != nullptr &&
        (value->SubKind() == kIdentityAlways || value->SubKind() == kIdentityByDefault)) {
        // The type node itself is tested, as it carries the data type. For identity columns it
        // must be SmallInt, Integer or BigInt, and the two literals of the clause must be integers
        // as well.
        if (type != nullptr) {
            RequireInteger(type);
        }
        RequireConstantOption(SlotOf(value, 0), ts::Int);
        RequireConstantOption(SlotOf(value, 1), ts::Int);
    }
    if (TWDBExprToken* notNull = SlotOf(column, 3)) {
        ValidateErrorClause(notNull);
    }
    RequireConstantOption(SlotOf(column, 5), text);
    RequireConstantOption(SlotOf(column, 6), ts::Int);
}

void TWDBExprValidater::ValidateTableDefinition(TWDBExprToken* statement) {
    const TWDBTypeSet text = ts::Char | ts::Clob;
    TWDBExprToken* elements = SlotOf(statement, 3);
    // With a query, the table takes its columns from the select list, and a written column list is
    // optional. If there is one its length must match: three names over a query with two visible
    // columns are refused. Hidden select columns do not count.
    if (TWDBExprToken* query = SlotOf(SlotOf(statement, 1), 0)) {
        ValidateQuery(query);
        if (elements != nullptr && elements->ItemCount() > 0 &&
            elements->ItemCount() != VisibleColumnCount(query)) {
            InvalidExpression(SlotOf(query, qs::SelectList),
                              u"the number of query columns does not match the number of "
                              u"defined columns for the table",
                              VisibleColumn(query, 0));
        }
        return;
    }
    for (int32_t i = 0; elements != nullptr && i < elements->ItemCount(); ++i) {
        TWDBExprToken* element = elements->Item(i);
        TWDBExprToken* item = SlotOf(element, 0);
        if (item == nullptr || element->SubKind() == kRename || element->SubKind() == kDrop) {
            continue;
        }
        if (item->Kind() == tk::ColumnName) {
            ValidateColumnDefinition(item);
        } else if (item->Kind() == tk::Constraint) {
            if (TWDBExprToken* error = SlotOf(item, 5)) {
                ValidateErrorClause(error);
            }
            RequireConstantOption(SlotOf(item, 6), text);
        }
    }
    RequireConstantOption(SlotOf(statement, 4), text);
    RequireConstantOption(SlotOf(statement, 5), ts::Num);
    for (int32_t slot = 8; slot <= 15; ++slot) {
        RequireConstantOption(SlotOf(statement, slot), ts::Int);
    }
    RequireConstantOption(SlotOf(statement, 16), text);
}

}  // namespace wrendb
