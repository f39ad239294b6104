// CAST (function id 28): items 0 operand, 1 target type, 2 DATE FORMAT, 3 TIME FORMAT (its own
// items 0 and 1 are the AM and PM literals), 4 DECIMAL CHAR, 5 BOOLEAN literals (items 0 TRUE,
// 1 FALSE). Without options the operand is assigned with the value model's fixed conversions;
// with any option the conversion between text and the formatted types uses the format
// functions of the foundation. Both masks are compiled on every formatted evaluation, so a bad
// mask raises 1400 whatever the types. A formatted text that does not parse gives NULL, never
// the previous evaluation's result.

#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_evaluator.h"

namespace wrendb {

namespace {

// An option can be absent because the item list is shorter or because its slot holds a null
// pointer; both come back as nullptr, so callers need one test. The token itself is dereferenced
// and must not be null.
TWDBExprToken* ItemOrNull(const TWDBExprToken* token, int32_t index) {
    return index < token->ItemCount() ? token->Item(index) : nullptr;
}

}  // namespace

// Works in three stages: settle NULL and option-free casts, turn the options into masks and
// literals, then convert either towards text, by the operand's type, or from text, by the target
// type.
void TWDBExprEvaluator::EvaluateCast(TWDBExprToken* token) {
    using T = TWDBDataType;
    TWDBExprToken* operandToken = token->Item(0);
    TWDBValue& operand = EvalValue(operandToken);
    TWDBValue& result = Val(token);
    // This return comes before the masks are compiled, so with standard NULL behavior on, a NULL
    // operand gives NULL even beside a malformed mask.
    if (FStandardNullBehavior && operand.IsNull()) {
        result.SetNull(true);
        return;
    }
    TWDBExprToken* dateItem = ItemOrNull(token, 2);
    TWDBExprToken* timeItem = ItemOrNull(token, 3);
    TWDBExprToken* decimalItem = ItemOrNull(token, 4);
    TWDBExprToken* booleanItem = ItemOrNull(token, 5);
    // With no option present, Assign does the whole conversion, including what happens to a NULL
    // operand when standard NULL behavior is off.
    if (dateItem == nullptr && timeItem == nullptr && decimalItem == nullptr &&
        booleanItem == nullptr) {
        result.Assign(operand);
        return;
    }
    // Option texts are evaluated through EvalValue on each call and copied into strings; the
    // fallback stands in when the option was not written.
    auto textOf = [this](TWDBExprToken* item, std::u16string_view fallback) {
        return item != nullptr ? EvalValue(item).GetAsString() : std::u16string(fallback);
    };
    const std::u16string dateMask = textOf(dateItem, u"yyyy-mm-dd");
    const std::u16string timeMask = textOf(timeItem, u"hh:mm:ss.zzz");
    // The AM and PM literals hang below the time format item, so that item must be tested before
    // ItemOrNull looks inside it.
    const std::u16string amLiteral =
        textOf(timeItem != nullptr ? ItemOrNull(timeItem, 0) : nullptr, u"AM");
    const std::u16string pmLiteral =
        textOf(timeItem != nullptr ? ItemOrNull(timeItem, 1) : nullptr, u"PM");
    const std::u16string decimalText = textOf(decimalItem, u".");
    // One character is used: a text of ",x" gives a comma, and an empty text falls back to the
    // point instead of indexing an empty string.
    const char16_t decimalChar = decimalText.empty() ? u'.' : decimalText[0];
    // The value of the BOOLEAN item itself is not read here, just its two child items. Giving one
    // of them leaves the other at its default.
    const std::u16string trueLiteral =
        textOf(booleanItem != nullptr ? ItemOrNull(booleanItem, 0) : nullptr, u"TRUE");
    const std::u16string falseLiteral =
        textOf(booleanItem != nullptr ? ItemOrNull(booleanItem, 1) : nullptr, u"FALSE");
    const TWDBDateFormat dateFormat = ParseDateFormat(dateMask);
    const TWDBTimeFormat timeFormat = ParseTimeFormat(timeMask, amLiteral, pmLiteral);

    const T target = static_cast<T>(token->DataType());
    // A blob counts as text only with the character subtype; a blob of another subtype goes on to
    // the switch over target types and its default case.
    const bool textTarget =
        target == T::Char || (target == T::Blob && token->SubType() == kSubTypeCharBlob);
    // Reached with a NULL operand only when standard NULL behavior is off. The masks have been
    // compiled by now, so a bad mask is reported before the NULL is stored.
    if (operand.IsNull()) {
        result.SetNull(true);
        return;
    }
    if (textTarget) {
        // The choice follows the declared type of the operand's node, and each formatted type
        // takes just the options that concern it; a timestamp needs both masks.
        switch (static_cast<T>(operandToken->DataType())) {
            case T::Boolean:
                result.SetAsString(
                    BooleanToStrWithLiterals(operand.GetAsBoolean(), trueLiteral, falseLiteral));
                break;
            case T::Float:
                result.SetAsString(FloatToStrWithDecimalChar(operand.GetAsFloat(), decimalChar));
                break;
            case T::Decimal:
                result.SetAsString(
                    DecimalToStrWithDecimalChar(operand.GetAsDecimal(), decimalChar));
                break;
            case T::Date:
                result.SetAsString(DateToStrWithFormat(operand.GetAsDate(), dateFormat));
                break;
            case T::Time:
                result.SetAsString(TimeToStrWithFormat(operand.GetAsTime(), timeFormat));
                break;
            case T::Timestamp:
                result.SetAsString(
                    TimestampToStrWithFormat(operand.GetAsTimestamp(), dateFormat, timeFormat));
                break;
            // Operand types without a format option, such as integers or text, use the plain text
            // conversion, and the options have no effect on them.
            default:
                result.SetAsString(operand.GetAsString());
                break;
        }
        return;
    }
    // Whatever the operand's type, it is first read as text, and the target type then picks the
    // parser.
    const std::u16string text = operand.GetAsString();
    bool parsed = false;
    switch (target) {
        case T::Boolean: {
            bool value = false;
            // The parser fills a local, and the result holder is written only on success. The
            // other parsing cases below follow the same pattern.
            parsed = StrToBooleanWithLiterals(text, trueLiteral, falseLiteral, value);
            if (parsed) {
                result.SetAsBoolean(value);
            }
            break;
        }
        case T::Float: {
            double value = 0;
            parsed = StrToFloatWithDecimalChar(text, decimalChar, value);
            if (parsed) {
                result.SetAsFloat(value);
            }
            break;
        }
        case T::Decimal: {
            int64_t value = 0;
            parsed = StrToDecimalWithDecimalChar(text, decimalChar, value);
            if (parsed) {
                result.SetAsDecimal(value);
            }
            break;
        }
        case T::Date: {
            int32_t value = 0;
            parsed = StrToDateWithFormat(text, dateFormat, value);
            if (parsed) {
                result.SetAsDate(value);
            }
            break;
        }
        case T::Time: {
            int32_t value = 0;
            parsed = StrToTimeWithFormat(text, timeFormat, value);
            if (parsed) {
                result.SetAsTime(value);
            }
            break;
        }
        case T::Timestamp: {
            int64_t value = 0;
            parsed = StrToTimestampWithFormat(text, dateFormat, timeFormat, value);
            if (parsed) {
                result.SetAsTimestamp(value);
            }
            break;
        }
        // Targets without a format option, for example the integer types, take the fixed
        // conversion. Setting parsed keeps the check after the switch from replacing the assigned
        // value with NULL.
        default:
            result.Assign(operand);
            parsed = true;
            break;
    }
    if (!parsed) {
        result.SetNull(true);
    }
}

}  // namespace wrendb
