// Type rules of the built-in functions, of CAST and its data types, and of stored function
// calls; the common type of COALESCE, IFNULL, IF, NULLIF and CASE; the Boolean rewrite of
// filter conditions.
//
// Every handler validates its arguments itself (each argument is validated, then refused when
// it is a row value or a whole array) before it types the call, so argument types are known
// when the result is set. Functions without a rule keep the type the parser gave them.

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/sql/wdb_compiled_expr.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"
#include "engines/wrendb/sql/wdb_expr_validater.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"

namespace wrendb {

namespace {

// WidenType compares these codes by size, so their order counts: the numeric types run from
// SmallInt 5 to Decimal 9. Codes 10, 11, 13 and 14 have no name here and are written as numbers in
// CastClass.
constexpr int32_t kChar = 1, kByte = 2, kLob = 3, kBoolean = 4, kSmallInt = 5, kInteger = 6,
                  kBigInt = 7, kFloat = 8, kDecimal = 9, kTimestamp = 12;

// Looks at the node kind alone, so the answer stays true after SetParameterType has given the
// parameter a type.
bool IsUntypedParameter(const TWDBExprToken* node) {
    return node != nullptr && node->Kind() == tk::DynamicParameter;
}

// The value of an Integer constant, or -1 when the node is none.
int32_t ConstantInteger(const TWDBExprToken* node) {
    if (node == nullptr || node->Kind() != tk::Constant || !ts::Int.Contains(*node)) {
        return -1;
    }
    int64_t value = 0;
    // Negative values and values above INT32_MAX also give -1, so 3000000000 looks the same to a
    // caller as an expression that is not constant. Zero is a valid result.
    if (!TryStrToLargeInt(node->Text(), value) || value < 0 || value > INT32_MAX) {
        return -1;
    }
    return static_cast<int32_t>(value);
}

// The values an EXTRACT field reads.
TWDBTypeSet ExtractClass(uint16_t id) {
    // Builds a set of day-time intervals (type 14) from their qualifiers. The qualifiers are bit
    // sums: each one listed for HOUR contains 64, for MINUTE 32, for SECOND 16 and for MSECOND 8.
    // So 112 = 64 + 32 + 16 appears under HOUR, MINUTE and SECOND but not under MSECOND.
    const auto dt = [](std::initializer_list<int32_t> qualifiers) {
        TWDBTypeSet set;
        for (int32_t q : qualifiers) {
            set = set | TWDBTypeSet::Of(14, q);
        }
        return set;
    };
    switch (id) {
        case fn::ExtractYear:
            return ts::Date | ts::Timestamp | ts::IntervalYear | ts::IntervalYearToMonth;
        case fn::ExtractMonth:
            return ts::Date | ts::Timestamp | ts::IntervalMonth | ts::IntervalYearToMonth;
        case fn::ExtractDay:
            return ts::Date | ts::Timestamp | ts::DayQ;
        case fn::ExtractHour:
            return ts::Time | ts::Timestamp | dt({64, 96, 112, 120, 192, 224, 240, 248});
        case fn::ExtractMinute:
            return ts::Time | ts::Timestamp | dt({32, 48, 56, 96, 112, 120, 224, 240, 248});
        case fn::ExtractSecond:
            return ts::Time | ts::Timestamp | dt({16, 24, 48, 56, 112, 120, 240, 248});
        case fn::ExtractMSecond:
            return ts::Time | ts::Timestamp | dt({8, 24, 56, 120, 248});
        default:  // WEEK, DAYOFWEEK, DAYOFYEAR
            return ts::Date | ts::Timestamp;
    }
}

// The values a CAST to the target type accepts (NULL and `?` are accepted before this).
TWDBTypeSet CastClass(const TWDBExprToken& target) {
    // GUID text and GUID bytes are left out of this class, so they can be cast only where the full
    // ts::Typed set is returned, as for character, byte and LOB targets.
    const TWDBTypeSet plainText = (ts::Char - ts::CharGUID) | (ts::Byte - ts::ByteGUID);
    switch (target.DataType()) {
        case kChar:
        case kByte:
        case kLob:
            return ts::Typed;
        case kBoolean:
        case kFloat:
        case kDecimal:
            return plainText | ts::Boolean | ts::Num;
        case kSmallInt:
        case kInteger:
        case kBigInt:
            return plainText | ts::Boolean | ts::Num | ts::YM1 | ts::DT1;
        case 10:
            return plainText | ts::Date | ts::Timestamp;
        case 11:
            return plainText | ts::Time | ts::Timestamp;
        case kTimestamp:
            return plainText | ts::Temporal;
        case 13:
            return target.SubType() == 6 ? plainText | ts::YM : plainText | ts::Int | ts::YM;
        case 14:
            // An integer can become a day-time interval only when the target has a single field: 5
            // casts to a DAY interval but not to DAY TO HOUR. Among the year-month targets above,
            // sub-type 6 is the one that refuses integers.
            return ts::DT1.Contains(target) ? plainText | ts::Int | ts::DT : plainText | ts::DT;
        default:
            return ts::Typed;
    }
}

}  // namespace

// The common-type widening: node grows to hold arg.
void WidenType(TWDBExprToken* node, const TWDBExprToken& arg) {
    // Both types are read before the node is changed, and each call takes in one argument. Text
    // and bytes go to the variable qualifier and the greater length: CHAR(10) widened by
    // VARCHAR(40) becomes VARCHAR(40), and a following CHAR(50) makes it VARCHAR(50).
    const int32_t type = node->DataType();
    const int32_t argType = arg.DataType();
    if ((type == kChar && argType == kChar) || (type == kByte && argType == kByte)) {
        if ((node->SubType() == kSubTypeFixed || node->SubType() == kSubTypeGUID) &&
            arg.SubType() == kSubTypeVariable) {
            node->SetTypeQualifier(kSubTypeVariable);
        }
        node->SetLength(std::max(node->Length(), arg.Length()));
    } else if ((type == kChar && ts::Clob.Contains(arg)) || (type == kByte && argType == kLob)) {
        // A LOB argument replaces the whole type. The reverse needs no branch: a node that is
        // already a LOB stays one.
        node->AssignDataType(arg);
    } else if ((type == kSmallInt && argType >= kInteger && argType <= kDecimal) ||
               (type == kInteger && argType >= kBigInt && argType <= kDecimal) ||
               (type == kBigInt && (argType == kFloat || argType == kDecimal)) ||
               (type == kDecimal && argType == kFloat)) {
        // Numbers only climb: SmallInt, Integer, BigInt, then Decimal, then Float, although the
        // code of Float (8) is below that of Decimal (9), which is why Decimal has a test of its
        // own. SmallInt widened by Decimal and then by Float ends as Float; Float is never
        // replaced.
        node->AssignDataType(arg);
    } else if (type == kDecimal) {
        node->SetScale(std::max(node->Scale(), arg.Scale()));
    }
}

// --- argument preparation ------------------------------------------------------------------------

void TWDBExprValidater::PrepareArgument(TWDBExprToken* node, int32_t index, int32_t parameterType) {
    // An argument left out is null and passes, so callers must test optional ones themselves
    // before a requirement. A parameterType of 0 leaves a `?` without a type, for callers that
    // infer it later from the other arguments; otherwise the `?` is typed here, ahead of the
    // caller's type check.
    TWDBExprToken* arg = SlotOf(node, index);
    if (arg == nullptr) {
        return;
    }
    ValidateExpression(arg);
    RequireNoRowValue(arg);
    RequireNoArray(arg);
    if (parameterType != 0 && IsUntypedParameter(arg)) {
        SetParameterType(arg, parameterType, 0, 0);
    }
}

void TWDBExprValidater::PrepareArguments(TWDBExprToken* node, int32_t first) {
    for (int32_t i = first; i < node->ItemCount(); ++i) {
        PrepareArgument(node, i);
    }
}

void TWDBExprValidater::CheckArgumentCount(TWDBExprToken* node, int32_t minimum, int32_t maximum) {
    if (node->ItemCount() < minimum || node->ItemCount() > maximum) {
        InvalidExpression(node, u"invalid number of parameters specified");
    }
}

// --- the function table --------------------------------------------------------------------------

void TWDBExprValidater::ValidateFunction(TWDBExprToken* node) {
    const uint16_t id = node->SubKind();
    const auto arg = [node](int32_t i) { return SlotOf(node, i); };
    switch (id) {
        case fn::Aborted:
        case fn::LoadingUpdates:
            ApplyBooleanRewrite(node);
            return;
        case fn::Abs:
            PrepareArgument(node, 0, kFloat);
            RequireNumericOrInterval(arg(0));
            node->AssignDataType(*arg(0));
            return;
        case fn::Acos:
        case fn::Asin:
        case fn::Atan:
        case fn::Cos:
        case fn::Cot:
        case fn::Degrees:
        case fn::Exp:
        case fn::Log:
        case fn::Log10:
        case fn::Radians:
        case fn::Sin:
        case fn::Sqrt:
        case fn::Tan:
        case fn::Atan2:
        case fn::Power:
        case fn::Ceiling:
        case fn::Floor:
        case fn::Sign:
            for (int32_t i = 0; i < node->ItemCount(); ++i) {
                PrepareArgument(node, i, kFloat);
                RequireNumeric(arg(i));
            }
            // The result type ignores the argument type: CEILING of a Decimal is an Integer, SIN
            // of an Integer is a Float.
            node->SetDataType(id == fn::Ceiling || id == fn::Floor || id == fn::Sign ? kInteger
                                                                                     : kFloat);
            return;
        case fn::Pi:
            node->SetDataType(kFloat);
            return;
        case fn::Rand:
            if (node->ItemCount() == 1) {
                PrepareArgument(node, 0, kInteger);
                RequireInteger(arg(0));
                node->AssignDataType(*arg(0));
            } else {
                node->SetDataType(kFloat);
            }
            return;
        case fn::Round:
        case fn::Truncate:
            PrepareArgument(node, 0, kFloat);
            PrepareArgument(node, 1, kInteger);
            RequireNumeric(arg(0));
            if (arg(1) != nullptr) {
                RequireInteger(arg(1));
            }
            node->AssignDataType(*arg(0));
            return;
        case fn::Avg:
        case fn::Sum:
        case fn::RunSum:
        case fn::SumSquare:
        case fn::StdDev:
        case fn::Count:
        case fn::Max:
        case fn::Min:
            PrepareArgument(node, 0);
            switch (id) {
                case fn::Avg:
                    RequireNumericTemporal(arg(0));
                    node->AssignDataType(*arg(0));
                    break;
                case fn::Sum:
                case fn::RunSum:
                    RequireNumericOrInterval(arg(0));
                    node->AssignDataType(*arg(0));
                    // The sum gets the next larger integer type. The tests read the argument and
                    // not node, so a SmallInt sum stops at Integer and does not go on to BigInt.
                    // BigInt, Float, Decimal and interval sums keep the argument's type.
                    if (arg(0)->DataType() == kSmallInt) {
                        node->SetDataType(kInteger);
                    } else if (arg(0)->DataType() == kInteger) {
                        node->SetDataType(kBigInt);
                    }
                    break;
                case fn::SumSquare:
                    node->SetDataType(kFloat);
                    break;
                case fn::StdDev:
                    RequireNumeric(arg(0));
                    node->SetDataType(kFloat);
                    break;
                case fn::Count:
                    node->SetDataType(kInteger);
                    break;
                default:  // MAX, MIN
                    RequireNotLob(arg(0));
                    node->AssignDataType(*arg(0));
                    break;
            }
            return;
        case fn::List:
            PrepareArguments(node);
            for (int32_t i = 0; i < node->ItemCount(); ++i) {
                RequireText(arg(i));
            }
            node->SetDataType(kLob);
            node->SetTypeQualifier(kSubTypeCharBlob);
            node->SetCollation(arg(0)->Collation());
            return;
        case fn::Upper:
        case fn::Lower:
            PrepareArgument(node, 0, kChar);
            RequireText(arg(0));
            node->AssignDataType(*arg(0));
            return;
        case fn::Concat: {
            PrepareArgument(node, 0, kChar);
            PrepareArgument(node, 1, kChar);
            RequireText(arg(0));
            RequireText(arg(1));
            const TWDBExprToken* a = arg(0);
            const TWDBExprToken* b = arg(1);
            // One LOB operand is enough to make the result a character LOB. Otherwise the
            // qualifiers are combined bit by bit, so two equal ones are kept. The lengths add up,
            // 10 and 20 giving 30, and the collation comes from the first operand.
            if (a->DataType() == kLob || b->DataType() == kLob) {
                node->SetDataType(kLob);
                node->SetTypeQualifier(kSubTypeCharBlob);
            } else {
                node->SetDataType(kChar);
                node->SetTypeQualifier(a->SubType() & b->SubType());
            }
            node->SetLength(a->Length() + b->Length());
            node->SetCollation(a->Collation());
            return;
        }
        case fn::LastIdentity:
        case fn::Position:
        case fn::Occurs:
            PrepareArgument(node, 0, kChar);
            PrepareArgument(node, 1, kChar);
            RequireText(arg(0));
            RequireText(arg(1));
            node->SetDataType(kInteger);
            return;
        case fn::Length:
            PrepareArgument(node, 0, kChar);
            RequireCharOrLob(arg(0));
            node->SetDataType(kInteger);
            return;
        case fn::Substring:
        case fn::Left:
        case fn::Right:
        case fn::Repeat: {
            PrepareArgument(node, 0, kChar);
            for (int32_t i = 1; i < node->ItemCount(); ++i) {
                PrepareArgument(node, i, kInteger);
            }
            RequireText(arg(0));
            for (int32_t i = 1; i < node->ItemCount(); ++i) {
                if (arg(i) != nullptr) {
                    RequireInteger(arg(i));
                }
            }
            node->AssignDataType(*arg(0));
            // The result may be shorter than its source, so it is made variable in length. If the
            // count is an integer constant it sets the declared length: SUBSTRING(s, 3, 5) has
            // length 5, and REPEAT(s, 3) on a length of 10 has 30. Otherwise the source's length
            // stays.
            node->MakeVariableLength();
            const int32_t lengthArg = id == fn::Substring ? 2 : 1;
            const int32_t count = ConstantInteger(arg(lengthArg));
            if (count >= 0) {
                node->SetLength(id == fn::Repeat ? count * arg(0)->Length() : count);
            }
            return;
        }
        case fn::Replace:
            for (int32_t i = 0; i < node->ItemCount(); ++i) {
                PrepareArgument(node, i, kChar);
                RequireText(arg(i));
            }
            // The type comes from the last argument, not from the first; for the TRIM functions
            // below it is likewise the second.
            node->AssignDataType(*arg(node->ItemCount() - 1));
            node->MakeVariableLength();
            return;
        case fn::Trim:
        case fn::TrimBoth:
        case fn::TrimLeading:
        case fn::TrimTrailing:
            PrepareArgument(node, 0, kChar);
            PrepareArgument(node, 1, kChar);
            RequireText(arg(0));
            RequireText(arg(1));
            node->AssignDataType(*arg(1));
            node->MakeVariableLength();
            return;
        case fn::QuotedStr:
            PrepareArgument(node, 0, kChar);
            PrepareArgument(node, 1, kChar);
            RequireText(arg(0));
            // The quote character must be known now, as a text literal of exactly one character. A
            // `?` is let through because it has no value during validation.
            if (arg(1) != nullptr && !IsUntypedParameter(arg(1))) {
                RequireKind(arg(1), {tk::Constant});
                RequireText(arg(1));
                if (arg(1)->Text().size() != 1) {
                    InvalidExpression(arg(1), u"only a single character allowed");
                }
            }
            node->AssignDataType(*arg(0));
            node->MakeVariableLength();
            return;
        case fn::Cast:
            ValidateCast(node);
            return;
        case fn::Coalesce:
            if (node->ItemCount() < 2) {
                InvalidExpression(node,
                                  u"the COALESCE function must contain more than one argument");
            }
            PrepareArguments(node);
            ValidateCommonType(node, node, 0);
            // The rewrite comes last in each case that uses it: it needs the result type, and
            // afterwards node may be the `=` operator and no longer the function call.
            ApplyBooleanRewrite(node);
            return;
        case fn::IfNull:
            PrepareArguments(node);
            // The common type starts at argument 1: argument 0 is validated but takes no part in
            // the result type, so it need not match the others. IF below treats its condition the
            // same way.
            ValidateCommonType(node, node, 1);
            ApplyBooleanRewrite(node);
            return;
        case fn::If:
            PrepareArgument(node, 0, kBoolean);
            RequireBooleanOrInteger(arg(0));
            PrepareArguments(node, 1);
            ValidateCommonType(node, node, 1);
            ApplyBooleanRewrite(node);
            return;
        case fn::NullIf:
            ValidateExpression(arg(0));
            RequireNoRowValue(arg(0));
            ValidateExpression(arg(1));
            ValidateCommonType(node, node, 0);
            return;
        case fn::Case:
            ValidateCase(node);
            ApplyBooleanRewrite(node);
            return;
        case fn::CaseConditions:
            for (int32_t i = 0; i < node->ItemCount(); ++i) {
                PrepareArgument(node, i, kBoolean);
                if (arg(i) != nullptr) {
                    RequireBooleanOrInteger(arg(i));
                }
            }
            return;
        case fn::CaseResults:
            PrepareArguments(node);
            ValidateCommonType(node, node, 0);
            return;
        case fn::Cardinality:
            // PrepareArgument cannot be used, because it refuses a whole array, which is the one
            // thing CARDINALITY takes.
            ValidateExpression(arg(0));
            RequireKind(arg(0), {tk::ArrayReference});
            node->SetDataType(kInteger);
            return;
        case fn::Bof:
        case fn::Eof:
        case fn::RowCount:
        case fn::Sensitive:
        case fn::ColumnCount:
            // The name is validated first and must come out as a cursor name. The result type is
            // the one the parser set; these cases do not assign one.
            ValidateExpression(arg(0));
            RequireKind(arg(0), {tk::CursorName});
            return;
        case fn::ColumnName:
            ValidateExpression(arg(0));
            RequireKind(arg(0), {tk::CursorName});
            PrepareArgument(node, 1);
            RequireInteger(arg(1));
            return;
        case fn::RowsAffected:
        case fn::StmtResult:
            ValidateExpression(arg(0));
            RequireKind(arg(0), {tk::StatementName});
            return;
        case fn::Exists:
            // PrepareArgument would refuse a query with more than one visible column as a row
            // value. EXISTS asks only whether there are rows, so the query is validated directly
            // and its column count does not matter.
            ValidateExpression(arg(0));
            RequireKind(arg(0), {tk::Query});
            node->SetDataType(kBoolean);
            ApplyBooleanRewrite(node);
            return;
        case fn::InTransaction:
            if (arg(0) != nullptr) {
                PrepareArgument(node, 0);
                RequireText(arg(0));
            }
            return;
        case fn::ExtractDay:
        case fn::ExtractDayOfWeek:
        case fn::ExtractDayOfYear:
        case fn::ExtractHour:
        case fn::ExtractMinute:
        case fn::ExtractMonth:
        case fn::ExtractMSecond:
        case fn::ExtractSecond:
        case fn::ExtractWeek:
        case fn::ExtractYear:
            // Timestamp is the default for a `?` because it is in the set of every EXTRACT field,
            // so the type check that follows accepts it.
            PrepareArgument(node, 0, kTimestamp);
            RequireType(arg(0), ExtractClass(id));
            node->SetDataType(kInteger);
            return;
        case fn::UserFunction:
            ValidateUserFunction(node);
            return;
        default:  // functions whose type the parser gave
            return;
    }
}

// --- common type ---------------------------------------------------------------------------------

void TWDBExprValidater::ValidateCommonType(TWDBExprToken* node, TWDBExprToken* holder,
                                           int32_t first) {
    // The reference is the first argument that is neither a `?` nor NULL. It gives the parameters
    // their type, the others are checked against it, and the result starts from it and is widened.
    // For COALESCE(NULL, ?, a, b) with a SmallInt and b Integer, a is the reference, the `?`
    // becomes SmallInt and the result is Integer.
    TWDBExprToken* reference = nullptr;
    TWDBExprToken* firstParameter = nullptr;
    for (int32_t i = first; i < holder->ItemCount(); ++i) {
        TWDBExprToken* arg = holder->Item(i);
        if (arg == nullptr) {
            continue;
        }
        if (arg->Kind() == tk::DynamicParameter) {
            firstParameter = firstParameter != nullptr ? firstParameter : arg;
        } else if (!arg->IsNullConstant() && reference == nullptr) {
            reference = arg;
        }
    }
    if (reference == nullptr) {
        // Only parameters, or parameters and NULLs, were given, so nothing tells their type. This
        // is reported ahead of the error for arguments that are all NULL.
        if (firstParameter != nullptr) {
            InvalidExpression(firstParameter, u"dynamic parameter type cannot be inferred");
        }
        InvalidExpression(SlotOf(holder, first) != nullptr ? holder->Item(first) : holder,
                          u"at least one of the result expressions must be non-NULL");
    }
    for (int32_t i = first; i < holder->ItemCount(); ++i) {
        TWDBExprToken* arg = holder->Item(i);
        if (arg != nullptr && arg->Kind() == tk::DynamicParameter) {
            InferParameter(arg, *reference);
        }
    }
    for (int32_t i = first; i < holder->ItemCount(); ++i) {
        if (TWDBExprToken* arg = holder->Item(i)) {
            CheckAssignable(arg, reference);
        }
    }
    // Widening starts from the reference and not from the first argument. The reference passes
    // through the loop again, which changes nothing.
    node->AssignDataType(*reference);
    for (int32_t i = first; i < holder->ItemCount(); ++i) {
        if (const TWDBExprToken* arg = holder->Item(i)) {
            WidenType(node, *arg);
        }
    }
}

void TWDBExprValidater::ValidateCase(TWDBExprToken* node) {
    TWDBExprToken* conditions = SlotOf(node, 0);
    TWDBExprToken* results = SlotOf(node, 1);
    // The two lists are validated as nodes of their own, through the CaseConditions and
    // CaseResults cases of ValidateFunction. The latter leaves the common type on the list node,
    // so the results must be validated before CASE copies the type from there.
    ValidateExpression(conditions);
    ValidateExpression(results);
    if (results != nullptr) {
        node->AssignDataType(*results);
    }
}

// --- CAST and data types -------------------------------------------------------------------------

void TWDBExprValidater::ValidateCast(TWDBExprToken* node) {
    TWDBExprToken* value = SlotOf(node, 0);
    TWDBExprToken* target = SlotOf(node, 1);
    ValidateExpression(value);
    RequireNoRowValue(value);
    RequireNoArray(value);
    ValidateDataType(target);
    // ValidateDataType must run first: it puts the evaluated length, scale and collation into the
    // target, and the cast copies them from there. Both nodes are used without a null test, so the
    // parser has to supply them.
    node->AssignDataType(*target);
    if (!value->IsNullConstant() && value->Kind() != tk::DynamicParameter) {
        RequireType(value, ts::Typed);
        RequireType(value, CastClass(*target));
    }
    const auto constantText = [this](TWDBExprToken* option) {
        if (option != nullptr) {
            RequireConstant(option, ts::Char | ts::Clob);
        }
    };
    constantText(SlotOf(node, 2));
    if (TWDBExprToken* time = SlotOf(node, 3)) {
        constantText(time);
        constantText(SlotOf(time, 0));
        constantText(SlotOf(time, 1));
    }
    if (TWDBExprToken* decimalChar = SlotOf(node, 4)) {
        constantText(decimalChar);
        if (decimalChar->Text().empty()) {
            InvalidExpression(decimalChar, u"the decimal character cannot be empty");
        }
    }
    if (TWDBExprToken* literals = SlotOf(node, 5)) {
        constantText(SlotOf(literals, 0));
        constantText(SlotOf(literals, 1));
    }
}

void TWDBExprValidater::ValidateDataType(TWDBExprToken* typeNode) {
    const int32_t type = typeNode->DataType();
    // Codes outside 1 to 14 are refused before the switch, whose default case then accepts the
    // types without length, scale or collation as they are.
    if (type <= 0 || type > 14) {
        InvalidExpression(typeNode, u"an invalid or unknown data type was specified");
    }
    const auto checkLength = [this, typeNode](TWDBExprToken* length) {
        if (length == nullptr) {
            return;
        }
        RequireKind(length, {tk::Constant});
        RequireInteger(length);
        // ConstantInteger gives -1 for a value that does not fit 32 bits, so one test refuses both
        // VARCHAR(0) and VARCHAR(3000000000).
        const int32_t value = ConstantInteger(length);
        if (value <= 0) {
            InvalidExpression(length, u"an invalid length was specified");
        }
        typeNode->SetLength(value);
    };
    const auto bindCollation = [this, typeNode](TWDBExprToken* collation) {
        if (collation != nullptr) {
            FExpr->BindName(collation, tk::CollationName);
            typeNode->SetCollation(collation->Collation());
        }
    };
    switch (type) {
        case kChar:
            if (typeNode->SubType() == kSubTypeGUID) {
                typeNode->SetLength(kGUIDLength);
            } else {
                checkLength(SlotOf(typeNode, 0));
            }
            bindCollation(SlotOf(typeNode, 1));
            break;
        case kByte:
            if (typeNode->SubType() == kSubTypeGUID) {
                typeNode->SetLength(kGUIDByteLength);
            } else {
                checkLength(SlotOf(typeNode, 0));
            }
            break;
        case kLob:
            if (typeNode->SubType() == kSubTypeCharBlob) {
                bindCollation(SlotOf(typeNode, 1));
            }
            break;
        case kDecimal:
            if (TWDBExprToken* scale = SlotOf(typeNode, 1)) {
                RequireKind(scale, {tk::Constant});
                RequireInteger(scale);
                typeNode->SetScale(ConstantInteger(scale));
            }
            break;
        default:
            break;
    }
}

// --- stored function calls -----------------------------------------------------------------------

void TWDBExprValidater::ValidateUserFunction(TWDBExprToken* node) {
    // A call of the function being defined is recursive: its own declaration types it.
    TWDBExprToken* routine = GetEnclosingRoutine(node);
    const bool recursive = routine != nullptr && EqualTextNoCase(routine->Name(), node->Name());
    const TWDBExprToken* ownParameters = recursive ? SlotOf(routine, 0) : nullptr;
    if (recursive) {
        // The declared result of the routine types the call; in this branch no database reference
        // is taken and no name is bound.
        if (const TWDBExprToken* result = SlotOf(SlotOf(routine, 2), 0)) {
            node->AssignDataType(*result);
        }
    } else {
        FExpr->BeginDatabaseReference(node);
        FExpr->BindName(node, tk::FunctionCall);
    }
    PrepareArguments(node);
    for (int32_t i = 0; i < node->ItemCount(); ++i) {
        TWDBExprToken* argument = node->Item(i);
        if (argument == nullptr) {
            continue;
        }
        // Owns the parameter fetched from the expression until the end of the turn, since
        // parameter is only a bare pointer. In a recursive call the parameter belongs to the
        // routine's tree and nothing is held.
        TWDBExprTokenPtr fetched;
        const TWDBExprToken* parameter = nullptr;
        if (recursive) {
            parameter = SlotOf(ownParameters, i);
        } else {
            fetched = FExpr->GetFunctionParam(node->Name(), i);
            parameter = fetched.get();
        }
        // An argument beyond the last declared parameter has no counterpart: a third argument to a
        // function of two ends here.
        if (parameter == nullptr) {
            InvalidExpression(argument, u"invalid number of parameters specified");
        }
        CheckAssignable(argument, parameter);
    }
    ApplyBooleanRewrite(node);
}

// --- Boolean rewrite -----------------------------------------------------------------------------

void TWDBExprValidater::ApplyBooleanRewrite(TWDBExprToken* node) {
    if (!FFilterMode) {
        return;
    }
    TWDBExprToken* parent = node->Parent();
    if (node->Kind() == tk::Query) {
        // A query used as a value can be rewritten, but not where its rows or its shape are
        // needed: as a member of a set operation, under EXISTS, IN or NOT IN, as a table source,
        // or two levels below a CREATE or INSERT statement. A query without a parent stays as it
        // is too.
        const TWDBExprToken* tag = SlotOf(node, qs::SetTag);
        if ((tag != nullptr && tag->SubKind() != 0) || parent == nullptr) {
            return;
        }
        if ((parent->Kind() == tk::FunctionCall && parent->SubKind() == fn::Exists) ||
            (parent->Kind() == tk::Predicate &&
             (parent->SubKind() == pr::In || parent->SubKind() == pr::NotIn)) ||
            parent->Kind() == tk::TableReference) {
            return;
        }
        const TWDBExprToken* grand = parent->Parent();
        if (grand == nullptr ||
            (grand->Kind() == tk::Statement &&
             (grand->SubKind() == st::Create || grand->SubKind() == st::Insert))) {
            return;
        }
    }
    if (!(ts::Boolean | ts::Int).Contains(*node)) {
        return;
    }
    if (parent != nullptr) {
        // Only a node that stands as a condition of its own is rewritten: at the root, under AND,
        // OR or NOT, or under a parent of sub-kind 0. In f(x) = 3 the parent is the `=` operator,
        // so f(x) is left alone; in f(x) AND b = 1 a Boolean f(x) becomes f(x) = TRUE.
        const uint16_t sub = parent->SubKind();
        if (parent->Kind() == tk::RowValue ||
            (sub != 0 && sub != op::And && sub != op::Not && sub != op::Or)) {
            return;
        }
    }
    // The node object keeps its place in the tree and turns into the `=` operator, so the parent's
    // pointer to it stays valid; the old content moves to a copy. The copy has to be made before
    // anything is cleared below. The result is Boolean itself, so a second call on the same node
    // would wrap it again.
    auto copy = std::make_unique<TWDBExprToken>();
    copy->Assign(*node, true);
    copy->SetParenthesized(false);
    if (node->Kind() == tk::FunctionCall && node->SubKind() == fn::UserFunction) {
        // The call moves to the copy, and its database reference with it.
        FExpr->EndDatabaseReference(node);
        FExpr->BeginDatabaseReference(copy.get());
    }
    auto constant = std::make_unique<TWDBExprToken>(tk::Constant, 0);
    constant->SetLiteralType(kBoolean, 0, 0);
    constant->SetText(u"TRUE");
    constant->AssignPosition(*node);
    // Everything the old node held is wiped, since the copy has it now: items, names, text and
    // reference would otherwise remain on the operator.
    node->SetItemCount(0);
    node->SetValue(nullptr);
    node->SetKind(tk::BinaryOperator);
    node->SetSubKind(op::Equal);
    node->SetOptions(0);
    node->SetName(std::u16string());
    node->SetQualifierName(std::u16string());
    node->SetDatabaseName(std::u16string());
    node->SetAlias(std::u16string());
    node->SetText(std::u16string());
    node->SetReference(nullptr);
    node->SetLiteralType(kBoolean, 0, 0);
    node->SetScale(0);
    node->SetCollation(0);
    // release() hands both nodes over to the tree, which owns them from here on.
    node->SetLeft(copy.release());
    node->SetRight(constant.release());
}

}  // namespace wrendb
