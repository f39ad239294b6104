// Type rules of operators, predicates, typed literals and assignments.
//
// Each arithmetic operator is a table of rules (left class, right class, result type): the
// right operands a left operand accepts are the union of the right classes of the rules whose
// left class holds it, and the result is that of the first rule holding both. Comparisons and
// assignments have a right (source) class per left (target) type. Results are given to the
// node through the normalising setters, so a qualifier the result type does not allow is
// dropped.

#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/sql/wdb_compiled_expr.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"
#include "engines/wrendb/sql/wdb_expr_validater.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"

namespace wrendb {

namespace {

// Decides which types operators, predicates, literals and assignments accept, and gives operator
// and predicate nodes their result type. Operands are validated first, then dynamic parameters may
// take a type from the other side and a NULL literal may borrow one, so that the class checks read
// settled types. Arithmetic looks its operator up in the rule tables, while comparisons and
// assignments derive an accepted class from one side and test the other against it. Row values are
// taken apart recursively into members. Code after an error call assumes the check passed, so
// those calls must not return.
constexpr int32_t kNoType = 0;
// The three text types have to stay adjacent, because ValidateBinaryOperator recognises text by
// the range kChar to kLob.
constexpr int32_t kChar = 1, kByte = 2, kLob = 3, kBoolean = 4, kSmallInt = 5, kInteger = 6,
                  kBigInt = 7, kFloat = 8, kDecimal = 9, kDate = 10, kTime = 11, kTimestamp = 12,
                  kYM = 13, kDT = 14;

// Order matters within a table: ResultOf stops at the first rule that holds both operands, so a
// narrower rule must precede a wider one that overlaps it. A Result of kNoType still accepts the
// operands but leaves the node untyped.
struct TRule {
    TWDBTypeSet Left;
    TWDBTypeSet Right;
    int32_t Result;
};

// Kept apart from BigInt so that two small operands give kInteger, while one BigInt operand raises
// the result to kBigInt.
constexpr TWDBTypeSet kSmallOrInt = ts::SmallInt | ts::Integer;

// Numeric rows shared by +, - and *.
#define QVN_NUMERIC_RULES                                                       \
    {kSmallOrInt, kSmallOrInt, kInteger}, {kSmallOrInt, ts::BigInt, kBigInt},   \
        {kSmallOrInt, ts::Float, kFloat}, {kSmallOrInt, ts::Decimal, kDecimal}, \
        {ts::BigInt, ts::Int, kBigInt}, {ts::BigInt, ts::Float, kFloat},        \
        {ts::BigInt, ts::Decimal, kDecimal}, {ts::Float, ts::Num, kFloat},      \
        {ts::Decimal, ts::Int | ts::Decimal, kDecimal}, {                       \
        ts::Decimal, ts::Float, kFloat                                          \
    }

// Mixed operands need a rule for each order, as left and right are not swapped during the lookup.
// A date plus IntervalDay stays a date, but a date plus another day-time interval becomes a
// timestamp.
constexpr TRule kAddRules[] = {
    {ts::Char, ts::Char, kChar},
    {ts::Char, ts::Clob, kLob},
    {ts::Byte, ts::Byte, kByte},
    {ts::Byte, ts::Blob, kLob},
    {ts::Clob, ts::Char | ts::Clob, kLob},
    {ts::Blob, ts::Byte | ts::Blob, kLob},
    QVN_NUMERIC_RULES,
    {ts::Int, ts::YM1, kYM},
    {ts::Int, ts::DT1, kDT},
    {ts::Date, ts::YM | ts::IntervalDay, kDate},
    {ts::Date, ts::DT - ts::IntervalDay, kTimestamp},
    {ts::Time, ts::DTx, kTime},
    {ts::Timestamp, ts::YM | ts::DT, kTimestamp},
    {ts::YM1, ts::Int | ts::YM, kYM},
    {ts::IntervalYearToMonth, ts::YM, kYM},
    {ts::YM, ts::Date, kDate},
    {ts::YM, ts::Time | ts::Timestamp, kTimestamp},
    {ts::DT1, ts::Int | ts::DT, kDT},
    {ts::DTn, ts::DT, kDT},
    {ts::IntervalDay, ts::Date, kDate},
    {ts::DT - ts::IntervalDay, ts::Date, kTimestamp},
    {ts::DTx, ts::Time, kTime},
    {ts::DayQ, ts::Time, kNoType},
    {ts::DT, ts::Timestamp, kTimestamp},
};

// Two points in time give a kDT interval, whose qualifier comes from ResultQualifier. There are no
// text rows, so text is refused as a left operand.
constexpr TRule kSubtractRules[] = {
    QVN_NUMERIC_RULES,
    {ts::Date, ts::Date, kDT},
    {ts::Date, ts::YM | ts::IntervalDay, kDate},
    {ts::Time, ts::Time, kDT},
    {ts::Time, ts::DTx, kTime},
    {ts::Timestamp, ts::Date | ts::Timestamp, kDT},
    {ts::Timestamp, ts::YM | ts::DT, kTimestamp},
    {ts::YM1, ts::Int | ts::YM, kYM},
    {ts::IntervalYearToMonth, ts::YM, kYM},
    {ts::DT1, ts::Int | ts::DT, kDT},
    {ts::DTn, ts::DT, kDT},
};

// An interval can be scaled by an integer from either side. Multiplying two YM1 or two DT1
// intervals is accepted but yields no type.
constexpr TRule kMultiplyRules[] = {
    QVN_NUMERIC_RULES,           {ts::Int, ts::YM1, kYM},     {ts::Int, ts::DT1, kDT},
    {ts::YM1, ts::Int, kYM},     {ts::YM1, ts::YM1, kNoType}, {ts::DT1, ts::Int, kDT},
    {ts::DT1, ts::DT1, kNoType},
};

// The shared numeric rows are not used because integer division differs: two integers give kFloat
// here, not an integer type.
constexpr TRule kDivideRules[] = {
    {ts::Int, ts::Int | ts::Float, kFloat},
    {ts::Int, ts::Decimal, kDecimal},
    {ts::Float, ts::Num, kFloat},
    {ts::Decimal, ts::Int | ts::Decimal, kDecimal},
    {ts::Decimal, ts::Float, kFloat},
    {ts::YM1, ts::Int, kYM},
    {ts::YM1, ts::YM1, kNoType},
    {ts::DT1, ts::Int, kDT},
    {ts::DT1, ts::DT1, kNoType},
};

// Float and Decimal appear in no row, so modulo takes integers and the YM1 and DT1 intervals.
constexpr TRule kModRules[] = {
    {kSmallOrInt, kSmallOrInt, kInteger}, {kSmallOrInt, ts::BigInt, kBigInt},
    {ts::BigInt, ts::Int, kBigInt},       {ts::YM1, ts::Int, kYM},
    {ts::YM1, ts::YM1, kNoType},          {ts::DT1, ts::Int, kDT},
    {ts::DT1, ts::DT1, kNoType},
};

#undef QVN_NUMERIC_RULES

// The default is reached for any code not listed, so comparisons, AND, OR and the interval
// difference must be handled before this is called.
std::span<const TRule> RulesOf(uint16_t code) {
    switch (code) {
        case op::Add:
            return kAddRules;
        case op::Subtract:
            return kSubtractRules;
        case op::Multiply:
            return kMultiplyRules;
        case op::Divide:
            return kDivideRules;
        default:
            return kModRules;
    }
}

// Besides deciding whether a left operand is acceptable at all, this union is the expected class
// that a type error reports.
TWDBTypeSet LeftClass(std::span<const TRule> rules) {
    TWDBTypeSet set;
    for (const TRule& rule : rules) {
        set = set | rule.Left;
    }
    return set;
}

// For + with a Char operand on the left, the first two rules match and the result is Char and
// Clob. The set stays empty when no rule holds the left operand, which is why the caller tests
// LeftClass first.
TWDBTypeSet RightClass(std::span<const TRule> rules, const TWDBExprToken& left) {
    TWDBTypeSet set;
    for (const TRule& rule : rules) {
        if (rule.Left.Contains(left)) {
            set = set | rule.Right;
        }
    }
    return set;
}

// kNoType is returned both when nothing matches and when the matching rule carries it. After the
// class checks of ValidateBinaryOperator only the second case remains.
int32_t ResultOf(std::span<const TRule> rules, const TWDBExprToken& left,
                 const TWDBExprToken& right) {
    for (const TRule& rule : rules) {
        if (rule.Left.Contains(left) && rule.Right.Contains(right)) {
            return rule.Result;
        }
    }
    return kNoType;
}

bool IsInterval(const TWDBExprToken& node) {
    return node.DataType() == kYM || node.DataType() == kDT;
}

// The right operands (or assignment sources) a comparison accepts for a left operand.
TWDBTypeSet ComparisonClass(const TWDBExprToken& left, bool ordering) {
    // In the tests below, an intersection asks whether the type belongs to a group, while == asks
    // for exactly one type and qualifier class.
    const TWDBTypeSet l = TWDBTypeSet::Of(left.DataType(), left.SubType());
    if (!(l & ts::Char).Empty()) {
        return ts::Char | ts::Clob;
    }
    if (!(l & ts::Byte).Empty()) {
        return ts::Byte | ts::Blob;
    }
    if (l == ts::Clob) {
        return ts::Clob | ts::Char;
    }
    if (l == ts::Blob) {
        return ts::Blob | ts::Byte;
    }
    if (l == ts::Boolean) {
        return ts::Boolean | ts::Int;
    }
    // Integers are handled ahead of the general numeric test because they accept more: Booleans
    // and the YM1 and DT1 intervals as well as numbers.
    if (!(l & ts::Int).Empty()) {
        return ts::Boolean | ts::Num | ts::YM1 | ts::DT1;
    }
    if (!(l & ts::Num).Empty()) {
        return ts::Num;
    }
    // The operator matters only for dates: date < timestamp is accepted but date = timestamp is
    // not. With the timestamp on the left, both are accepted.
    if (l == ts::Date) {
        return ordering ? ts::Date | ts::Timestamp : ts::Date;
    }
    if (l == ts::Time) {
        return ts::Time;
    }
    if (l == ts::Timestamp) {
        return ts::Date | ts::Timestamp;
    }
    // An interval of a single field can be compared with an integer or with an interval of the
    // same qualifier.
    if (l == ts::IntervalMonth || l == ts::IntervalYear) {
        return ts::Int | l;
    }
    if (l == ts::IntervalYearToMonth) {
        return l;
    }
    if (!(l & ts::DT1).Empty()) {
        return ts::Int | l;
    }
    return l;  // DTn: the same qualifier
}

// The sources an assignment to a target type accepts (NULL always).
TWDBTypeSet AssignmentClass(int32_t dataType, int32_t subType) {
    // The chain parallels ComparisonClass but is not symmetric with it, so a change to one must
    // not be copied blindly to the other.
    const TWDBTypeSet t = TWDBTypeSet::Of(dataType, subType);
    TWDBTypeSet allowed;
    if (!(t & ts::Char).Empty()) {
        allowed = ts::Char | ts::Clob;
    } else if (!(t & ts::Byte).Empty()) {
        allowed = ts::Byte | ts::Blob;
    } else if (t == ts::Clob) {
        allowed = ts::Clob | ts::Char;
    } else if (t == ts::Blob) {
        allowed = ts::Blob | ts::Byte;
    } else if (t == ts::Boolean) {
        allowed = ts::Boolean | ts::Int;
    } else if (!(t & ts::Int).Empty()) {
        // Booleans are missing here although a comparison allows them: a Boolean target takes an
        // integer, but an integer target takes no Boolean.
        allowed = ts::Num | ts::YM1 | ts::DT1;
    } else if (!(t & ts::Num).Empty()) {
        allowed = ts::Num;
    } else if (t == ts::Date || t == ts::Time) {
        // A date target refuses a timestamp, whereas a timestamp target accepts a date.
        allowed = t;
    } else if (t == ts::Timestamp) {
        allowed = ts::Date | ts::Timestamp;
    } else if (t == ts::IntervalMonth || t == ts::IntervalYear) {
        allowed = ts::Int | t;
    } else if (t == ts::IntervalYearToMonth) {
        allowed = ts::YM;
    } else if (!(t & ts::DT1).Empty()) {
        allowed = ts::Int | t;
    } else if (!(t & ts::DayQ).Empty()) {
        allowed = ts::DayQ;
    } else if (subType == 96 || subType == 112 || subType == 120) {
        // These three qualifiers and IntervalHour form one group, so a source qualified 96 fits a
        // target qualified 120 and the reverse.
        allowed = ts::IntervalHour | TWDBTypeSet::Of(kDT, 96) | TWDBTypeSet::Of(kDT, 112) |
                  TWDBTypeSet::Of(kDT, 120);
    } else if (subType == 48 || subType == 56) {
        allowed = ts::IntervalMinute | TWDBTypeSet::Of(kDT, 48) | TWDBTypeSet::Of(kDT, 56);
    } else if (subType == 24) {
        allowed = ts::IntervalSecond | TWDBTypeSet::Of(kDT, 24);
    }
    // If no branch recognised the target, the class stays empty and refuses even NULL.
    return allowed.Empty() ? allowed : (ts::Null | allowed);
}

// Result qualifier of an arithmetic operator.
int32_t ResultQualifier(uint16_t code, const TWDBExprToken& left, const TWDBExprToken& right) {
    // The order of the tests counts: date, time and timestamp differences come first, and the
    // interval rules serve as the fallback for what is left.
    const int32_t l = left.DataType();
    const int32_t r = right.DataType();
    if (code == op::Subtract) {
        if (l == kDate && r == kDate) {
            return 128;
        }
        if (l == kTime && r == kTime) {
            return 120;
        }
        if (l == kTimestamp && (r == kDate || r == kTimestamp)) {
            return 248;
        }
    }
    if (code == op::Add && (l == kChar || l == kByte)) {
        // With a Lob on the right, its subtype decides the result. Otherwise the subtypes are
        // intersected, so a flag survives only if both operands carry it: 1 and 0 give 0.
        return r == kLob ? right.SubType() : (left.SubType() & right.SubType());
    }
    if (code == op::Add && l == kLob) {
        return left.SubType();
    }
    // An integer beside an interval adds no qualifier of its own, so the interval's is taken over;
    // for two numbers the result is 0.
    if ((code == op::Add || code == op::Multiply) && ts::Int.Contains(left)) {
        return IsInterval(right) ? right.SubType() : 0;
    }
    if (IsInterval(left)) {
        // The union covers the fields of both intervals: qualifiers 128 and 120 give 248. With a
        // non-interval on the right, such as an integer factor, the left qualifier is kept.
        return IsInterval(right) ? (left.SubType() | right.SubType()) : left.SubType();
    }
    return 0;
}

// A NULL literal operand stands for the type of the other operand during the checks
// (StandardNullBehavior off) and gets its own type back afterwards.
class TNullStandIn {
public:
    // At most one operand is changed. If both are NULL, the left one takes the type of the right,
    // which is itself NULL, and the right is left alone.
    TNullStandIn(bool active, TWDBExprToken* left, TWDBExprToken* right) {
        if (!active) {
            return;
        }
        if (left->IsNullConstant()) {
            FNode = left;
            left->AssignDataType(*right);
        } else if (right->IsNullConstant()) {
            FNode = right;
            right->AssignDataType(*left);
        }
    }
    // Runs on early returns and errors too, so a NULL literal does not keep the borrowed type. It
    // writes zeros instead of a saved state, which fits because only NULL constants are ever
    // recorded in FNode.
    ~TNullStandIn() {
        if (FNode != nullptr) {
            FNode->SetLiteralType(0, 0, 0);
            FNode->SetCollation(0);
        }
    }
    TNullStandIn(const TNullStandIn&) = delete;
    TNullStandIn& operator=(const TNullStandIn&) = delete;

private:
    TWDBExprToken* FNode = nullptr;
};

// The type is set before the qualifier, so that the qualifier is normalised against the new type
// and not the previous one.
void SetResultType(TWDBExprToken* node, int32_t dataType, int32_t subType) {
    node->SetDataType(dataType);
    node->SetTypeQualifier(subType);
}

}  // namespace

// --- dynamic parameters --------------------------------------------------------------------------

void TWDBExprValidater::InferParameter(TWDBExprToken* parameter, const TWDBExprToken& other) {
    // A parameter linked to a declaration hands the type to it as well, keeping the declaration
    // and this use in agreement.
    if (TWDBExprToken* declaration = parameter->Reference()) {
        declaration->AssignDataType(other);
    }
    parameter->AssignDataType(other);
}

// Both operands must have been validated already, since the type of one is copied to the other.
// Two parameters give nothing to infer from and are an error; with no parameter nothing happens.
void TWDBExprValidater::InferOperandParameters(TWDBExprToken* left, TWDBExprToken* right) {
    const bool leftParameter = left->Kind() == tk::DynamicParameter;
    const bool rightParameter = right->Kind() == tk::DynamicParameter;
    if (leftParameter && rightParameter) {
        InvalidExpression(left, u"dynamic parameter type cannot be inferred");
    }
    if (leftParameter) {
        InferParameter(left, *right);
    } else if (rightParameter) {
        InferParameter(right, *left);
    }
}

void TWDBExprValidater::SetParameterType(TWDBExprToken* parameter, int32_t dataType,
                                         int32_t subType, int32_t length) {
    // A temporary token carries the wanted type, so the declaration is updated by the same path as
    // for a type taken from an operand.
    TWDBExprToken type;
    type.SetLiteralType(dataType, subType, length);
    InferParameter(parameter, type);
}

// --- binary operators ----------------------------------------------------------------------------

void TWDBExprValidater::ValidateBinaryOperator(TWDBExprToken* node) {
    TWDBExprToken* left = node->Left();
    TWDBExprToken* right = node->Right();
    // Both sides are validated before anything else, because the class checks and the inference
    // read their data types.
    ValidateExpression(left);
    ValidateExpression(right);
    RequireNoArray(left);
    RequireNoArray(right);
    const uint16_t code = node->SubKind();
    // Leaves before any SetResultType call, because the node already has its interval type and
    // must keep it.
    if (code == op::IntervalSubtract) {
        CheckIntervalDifference(node);
        return;
    }
    // Comparisons branch off before row values are refused, as two rows may be compared;
    // CheckComparison does its own inference and NULL handling.
    if (IsComparisonOperator(code)) {
        CheckComparison(node, code, left, right);
        SetResultType(node, kBoolean, 0);
        return;
    }
    RequireNoRowValue(left);
    RequireNoRowValue(right);
    if (code != op::Mod) {
        InferOperandParameters(left, right);
    }
    // Must stay alive until the method returns, because the rules, the qualifier, length and scale
    // all read the borrowed type. For NULL + 5 with an integer 5, the left side counts as an
    // integer, the node becomes kInteger, and the literal is then reset.
    TNullStandIn nullStandIn(!FStandardNullBehavior, left, right);
    if (code == op::And || code == op::Or) {
        RequireType(left, ts::Boolean);
        RequireType(right, ts::Boolean);
        SetResultType(node, kBoolean, 0);
        return;
    }
    const std::span<const TRule> rules = RulesOf(code);
    // The left operand has to pass first, since the class accepted on the right is built from it.
    if (!LeftClass(rules).Contains(*left)) {
        TypeError(left, LeftClass(rules), node);
    }
    const TWDBTypeSet rightClass = RightClass(rules, *left);
    if (!rightClass.Contains(*right)) {
        TypeError(right, rightClass, node);
    }
    const int32_t result = ResultOf(rules, *left, *right);
    SetResultType(node, result, result == kNoType ? 0 : ResultQualifier(code, *left, *right));
    // The operands were accepted but the rule names no type, as for YM1 / YM1, so there is no
    // length, scale or collation to derive.
    if (result == kNoType) {
        return;
    }
    const auto isText = [](const TWDBExprToken* n) {
        return n->DataType() >= kChar && n->DataType() <= kLob;
    };
    // Joined text can be as long as both parts together: lengths 10 and 5 give 15. This covers
    // byte and Lob operands too.
    if (code == op::Add && isText(left) && isText(right)) {
        node->SetLength(left->Length() + right->Length());
    } else if (result == kChar) {
        node->SetLength(std::max(left->Length(), right->Length()));
    } else if (result == kDecimal) {
        // The larger scale wins for each operator with a decimal result, so scales 2 and 4 give 4.
        node->SetScale(std::max(left->Scale(), right->Scale()));
    }
    // Concatenated character text follows the left operand's collation; results of another kind
    // have theirs cleared.
    if (code == op::Add && (left->DataType() == kChar || ts::Clob.Contains(*left))) {
        node->SetCollation(left->Collation());
    } else {
        node->SetCollation(0);
    }
}

void TWDBExprValidater::CheckComparison(TWDBExprToken* node, uint16_t code, TWDBExprToken* left,
                                        TWDBExprToken* right) {
    const bool leftRow = IsRowValue(left);
    const bool rightRow = IsRowValue(right);
    // One row value against a single value is an error, reported on the side that is not a row.
    if (leftRow != rightRow) {
        ExpectationError(leftRow ? right : left, u"row value");
    }
    if (leftRow) {
        // A query standing as a row value counts by its visible columns, so hidden ones neither
        // change the count nor shift the pairs below.
        const int32_t count =
            left->Kind() == tk::Query ? VisibleColumnCount(left) : left->ItemCount();
        const int32_t other =
            right->Kind() == tk::Query ? VisibleColumnCount(right) : right->ItemCount();
        if (count != other) {
            InvalidExpression(right, u"invalid number of row value members specified");
        }
        // Members are compared pairwise by recursion, so inference and NULL handling apply to each
        // pair. In (a, b) = (1, ?) the parameter takes the type of b.
        for (int32_t i = 0; i < count; ++i) {
            TWDBExprToken* a = left->Kind() == tk::Query ? VisibleColumn(left, i) : left->Item(i);
            TWDBExprToken* b =
                right->Kind() == tk::Query ? VisibleColumn(right, i) : right->Item(i);
            if (a != nullptr && b != nullptr) {
                CheckComparison(node, code, a, b);
            }
        }
        return;
    }
    InferOperandParameters(left, right);
    TNullStandIn nullStandIn(!FStandardNullBehavior, left, right);
    // Booleans can be tested for equality but have no order, so <, > and the like refuse them on
    // the left.
    const bool ordering = code != op::Equal && code != op::NotEqual;
    const TWDBTypeSet leftClass = ordering ? ts::Typed - ts::Boolean : ts::Typed;
    if (!leftClass.Contains(*left)) {
        TypeError(left, leftClass, node);
    }
    const TWDBTypeSet rightClass = ComparisonClass(*left, ordering);
    if (!rightClass.Contains(*right)) {
        TypeError(right, rightClass, node);
    }
}

// (a - b) <interval qualifier>: the parser gave the node its interval type.
void TWDBExprValidater::CheckIntervalDifference(TWDBExprToken* node) {
    TWDBExprToken* left = node->Left();
    TWDBExprToken* right = node->Right();
    // If the result is a year-month interval or falls in DayQ, time operands are refused, as they
    // have no date part to count from.
    const bool dayOrMonth =
        node->DataType() == kYM || (node->DataType() == kDT && ts::DayQ.Contains(*node));
    const TWDBTypeSet leftClass =
        dayOrMonth ? ts::Date | ts::Timestamp : ts::Date | ts::Time | ts::Timestamp;
    if (!leftClass.Contains(*left)) {
        TypeError(left, leftClass, node);
    }
    // The right class follows the left operand: a date needs a date, a time needs a time, and a
    // timestamp also accepts a date. A time on the left gets this far only when dayOrMonth is
    // false.
    TWDBTypeSet rightClass = ts::Date;
    if (left->DataType() == kTimestamp) {
        rightClass = dayOrMonth ? ts::Date | ts::Timestamp : ts::Date | ts::Time | ts::Timestamp;
    } else if (left->DataType() == kTime) {
        rightClass = ts::Time;
    }
    if (!rightClass.Contains(*right)) {
        TypeError(right, rightClass, node);
    }
}

// --- unary operators -----------------------------------------------------------------------------

void TWDBExprValidater::ValidateUnaryOperator(TWDBExprToken* node) {
    TWDBExprToken* operand = node->Left();
    ValidateExpression(operand);
    RequireNoRowValue(operand);
    RequireNoArray(operand);
    if (node->SubKind() == op::Negate) {
        // Negation has no second operand from which a parameter could take its type.
        if (operand->Kind() == tk::DynamicParameter) {
            InvalidExpression(operand, u"dynamic parameter type cannot be inferred");
        }
        const TWDBTypeSet allowed = ts::Num | ts::YM | ts::DT;
        if (!allowed.Contains(*operand)) {
            TypeError(operand, allowed, node);
        }
        // The operand's subtype is passed on, so a negated interval keeps its qualifier.
        SetResultType(node, operand->DataType(), operand->SubType());
    } else {
        // Operators other than negation are treated as logical, so a parameter here can be typed
        // as Boolean without looking elsewhere.
        if (operand->Kind() == tk::DynamicParameter) {
            SetParameterType(operand, kBoolean, 0, 0);
        }
        if (!ts::Boolean.Contains(*operand)) {
            TypeError(operand, ts::Boolean, node);
        }
        SetResultType(node, kBoolean, 0);
    }
    node->SetLength(operand->Length());
    node->SetScale(operand->Scale());
}

// --- predicates ----------------------------------------------------------------------------------

void TWDBExprValidater::ValidatePredicate(TWDBExprToken* node) {
    const uint16_t code = node->SubKind();
    TWDBExprToken* operand = SlotOf(node, 0);
    switch (code) {
        case pr::IsNull:
        case pr::IsNotNull:
            // Row values are not refused here, unlike in the text predicates, and a parameter is
            // left without an inferred type.
            ValidateExpression(operand);
            RequireNoArray(operand);
            break;
        case pr::Like:
        case pr::NotLike: {
            TWDBExprToken* pattern = SlotOf(node, 1);
            TWDBExprToken* escape = SlotOf(node, 2);
            ValidateExpression(operand);
            ValidateExpression(pattern);
            ValidateExpression(escape);
            for (TWDBExprToken* n : {operand, pattern}) {
                RequireNoRowValue(n);
                RequireNoArray(n);
            }
            RequireNoArray(escape);
            const bool operandParameter = operand->Kind() == tk::DynamicParameter;
            const bool patternParameter = pattern->Kind() == tk::DynamicParameter;
            if (operandParameter && patternParameter) {
                InvalidExpression(operand, u"dynamic parameter type cannot be inferred");
            }
            // A pattern parameter copies the operand's type, but an operand parameter becomes
            // plain kChar instead of copying the pattern. This has to precede the text checks,
            // which would otherwise see an untyped parameter.
            if (patternParameter) {
                InferParameter(pattern, *operand);
            } else if (operandParameter) {
                SetParameterType(operand, kChar, 0, 0);
            }
            RequireText(operand);
            RequireText(pattern);
            if (escape != nullptr) {
                ValidateSingleCharConstant(escape);
            }
            break;
        }
        case pr::Contains:
        case pr::ContainsAny:
        case pr::DoesNotContain:
        case pr::DoesNotContainAny: {
            TWDBExprToken* search = SlotOf(node, 1);
            ValidateExpression(operand);
            ValidateExpression(search);
            for (TWDBExprToken* n : {operand, search}) {
                RequireNoRowValue(n);
                RequireNoArray(n);
            }
            if (search->Kind() == tk::DynamicParameter) {
                SetParameterType(search, kChar, 0, 0);
            }
            // The index lookup below needs a column, so an expression built on a column is refused
            // even if it yields text.
            RequireKind(operand, {tk::ColumnReference});
            RequireText(operand);
            RequireText(search);
            if (!HasTextIndex(operand)) {
                InvalidExpression(operand,
                                  u"CONTAINS or DOES NOT CONTAIN can only be used with a "
                                  u"text-indexed column with a matching collation");
            }
            break;
        }
        default: {  // BETWEEN, NOT BETWEEN, IN, NOT IN
            // The first member that is not a parameter supplies the type, whether it is the
            // operand or a later one. In ? IN (a, 5) that is a, so the operand parameter gets the
            // type of a.
            TWDBExprToken* reference = nullptr;
            for (int32_t i = 0; i < node->ItemCount(); ++i) {
                TWDBExprToken* member = node->Item(i);
                ValidateExpression(member);
                RequireNoArray(member);
                if (reference == nullptr && member != nullptr &&
                    member->Kind() != tk::DynamicParameter) {
                    reference = member;
                }
            }
            if (reference == nullptr) {
                InvalidExpression(operand, u"dynamic parameter type cannot be inferred");
            }
            // A second pass is needed because a parameter may come before the reference.
            // Parameters that already have a type keep it.
            for (int32_t i = 0; i < node->ItemCount(); ++i) {
                TWDBExprToken* member = node->Item(i);
                if (member != nullptr && member->Kind() == tk::DynamicParameter &&
                    member->DataType() == 0) {
                    InferParameter(member, *reference);
                }
            }
            for (int32_t i = 1; i < node->ItemCount(); ++i) {
                if (node->Item(i) != nullptr) {
                    // BETWEEN bounds are checked as equalities as well, so ComparisonClass is
                    // asked with ordering off for all four predicates.
                    CheckComparison(operand, op::Equal, operand, node->Item(i));
                }
            }
            break;
        }
    }
    SetResultType(node, kBoolean, 0);
}

// A constant text of exactly one character (LIKE's ESCAPE, QUOTEDSTR's quote); an empty
// escape is allowed.
void TWDBExprValidater::ValidateSingleCharConstant(TWDBExprToken* node) {
    RequireKind(node, {tk::Constant});
    RequireText(node);
    // The size counts UTF-16 code units, so a character that needs a surrogate pair has size 2 and
    // is refused.
    if (node->Text().size() > 1) {
        InvalidExpression(node, u"only a single character allowed");
    }
}

// --- constants and row values --------------------------------------------------------------------

void TWDBExprValidater::ValidateConstant(TWDBExprToken* node) {
    const std::u16string& text = node->Text();
    bool valid = true;
    switch (node->DataType()) {
        case kDate:
            valid = IsValidDateStr(text);
            break;
        case kTime:
            valid = IsValidTimeStr(text);
            break;
        case kTimestamp:
            valid = IsValidTimestampStr(text);
            break;
        case kYM:
            valid = IsValidYearMonthIntervalStr(text, node->SubType());
            break;
        case kDT:
            valid = IsValidDayTimeIntervalStr(text, node->SubType());
            break;
        default:
            // Constants of other types have no text format to verify here and pass as they are.
            return;
    }
    if (!valid) {
        // The expected class is the constant's own type and qualifier, so the error names the
        // format its text failed to meet.
        TypeError(node, TWDBTypeSet::Of(node->DataType(), node->SubType()));
    }
}

void TWDBExprValidater::ValidateRowValue(TWDBExprToken* node) {
    // Members may be row values themselves, since only arrays are refused. The row node gets no
    // type of its own; comparisons and assignments look at its members.
    for (int32_t i = 0; i < node->ItemCount(); ++i) {
        ValidateExpression(node->Item(i));
        RequireNoArray(node->Item(i));
    }
}

// --- assignment ----------------------------------------------------------------------------------

void TWDBExprValidater::CheckAssignable(TWDBExprToken* source, const TWDBExprToken* target) {
    const bool sourceRow = IsRowValue(source);
    const bool targetRow = IsRowValue(target);
    // Both mismatches are reported on the source, because the target's shape is taken as given.
    if (targetRow && !sourceRow) {
        ExpectationError(source, u"row value");
    }
    if (sourceRow && !targetRow) {
        ExpectationError(source, u"expression");
    }
    if (sourceRow) {
        // Either side may be a query or a row value, so counting and member access go through
        // these two helpers, which ignore a query's hidden columns.
        const auto count = [](const TWDBExprToken* n) {
            return n->Kind() == tk::Query ? VisibleColumnCount(n) : n->ItemCount();
        };
        const auto member = [](const TWDBExprToken* n, int32_t i) {
            return n->Kind() == tk::Query ? VisibleColumn(n, i) : n->Item(i);
        };
        if (count(source) != count(target)) {
            InvalidExpression(source, u"invalid number of row value members specified");
        }
        // Assigning a query with columns x and y to (a, b) checks x against a, then y against b,
        // and a parameter among the members takes its own target's type.
        for (int32_t i = 0; i < count(source); ++i) {
            if (member(source, i) != nullptr && member(target, i) != nullptr) {
                CheckAssignable(member(source, i), member(target, i));
            }
        }
        return;
    }
    // The parameter takes the target's type before the check below, which would otherwise test it
    // untyped.
    if (source->Kind() == tk::DynamicParameter) {
        InferParameter(source, *target);
    }
    CheckAssignableTo(source, target->DataType(), target->SubType());
}

void TWDBExprValidater::CheckAssignableTo(TWDBExprToken* source, int32_t dataType,
                                          int32_t subType) {
    if (dataType == kNoType) {
        return;  // a target whose type nothing gave takes any value
    }
    const TWDBTypeSet allowed = AssignmentClass(dataType, subType);
    if (!allowed.Contains(*source)) {
        TypeError(source, allowed);
    }
}

}  // namespace wrendb
