/*
 * Evaluates one node of a parse tree at a time. Evaluate makes sure the node has a holder, picks a
 * handler by node kind, and for operators, predicates and function calls a second switch picks the
 * routine by SubKind. That routine gets only the token, fetches its operands through EvalValue,
 * which comes back to Evaluate for computed kinds, and leaves the result in the token's holder.
 * Apart from the two settings fixed at construction, all state is in the nodes, so a holder lives
 * from row to row until Unprepare drops it.
 */
#include "engines/wrendb/sql/wdb_expr_evaluator.h"

#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"

// Dispatch: the handler tables of the operator codes, predicate codes and function ids are
// switches here; every entry that is a virtual operation calls it, so a descendant's override
// is what the dispatch reaches.

namespace wrendb {

TWDBExprEvaluator::TWDBExprEvaluator(int32_t charSet, bool standardNullBehavior)
    : FCharacterSet(charSet), FStandardNullBehavior(standardNullBehavior) {}

TWDBExprEvaluator::~TWDBExprEvaluator() = default;

std::unique_ptr<TWDBBoundObject> TWDBExprEvaluator::CreateValue(const TWDBExprToken& token) {
    std::unique_ptr<TWDBExprContainedValue> value;
    // A CAST node of Length 10 gets the cutting holder; one of Length 0 has no length to cut to
    // and gets the plain one.
    if (token.Kind() == tk::FunctionCall && token.SubKind() == fn::Cast && token.Length() > 0) {
        value = std::make_unique<TWDBCastContainedValue>(FCharacterSet);
    } else {
        value = std::make_unique<TWDBExprContainedValue>(FCharacterSet);
    }
    value->SetTruncationCheck(false);
    return value;
}

// Runs its body once per holder: a constant's text is converted at the first binding and then
// reused for every row. Changes made to the node's type, length or collation after that are not
// seen until UnprepareToken has dropped the holder.
void TWDBExprEvaluator::BindTokenValue(TWDBExprToken* token) {
    if (token->Value() != nullptr) {
        return;
    }
    token->SetValue(CreateValue(*token));
    TWDBValue* value = TokenValue(token);
    // CreateValue is virtual and may return a bound object that is not a value; the node keeps
    // that object, but there is nothing to describe.
    if (value == nullptr) {
        return;
    }
    // The description must be in place before the text is stored below, because the conversion
    // goes by the type the holder has at that moment.
    value->SetDataType(static_cast<TWDBDataType>(token->DataType()));
    value->SetSubType(token->SubType());
    value->SetLength(token->Length());
    value->SetScale(token->Scale());
    value->SetCollation(token->Collation());
    // Only constants get content here. Other kinds are filled by their handler or by whoever
    // supplies the value, and a NULL constant has no text to convert.
    if (token->Kind() == tk::Constant && !token->IsNullConstant()) {
        value->SetAsString(token->Text());
    }
}

// The kinds listed here must match the kComputedKinds mask in EvalValue (bits 6, 24, 26, 39, 42,
// 51 and 54). A kind added here but not there would be evaluated through EvalValue only while
// unbound, and later rows would read the first row's result.
TWDBExprEvaluator::Handler TWDBExprEvaluator::HandlerOf(uint8_t kind) noexcept {
    switch (kind) {
        case tk::BinaryOperator:
        case tk::UnaryOperator:
            return &TWDBExprEvaluator::EvaluateOperator;
        case tk::Predicate:
            return &TWDBExprEvaluator::EvaluatePredicate;
        case tk::FunctionCall:
            return &TWDBExprEvaluator::EvaluateFunction;
        case tk::Query:
            return &TWDBExprEvaluator::EvaluateSubQuery;
        case tk::RowValue:
            return &TWDBExprEvaluator::EvaluateList;
        case tk::TableReference:
            return &TWDBExprEvaluator::EvaluateKind51;
        default:
            return nullptr;
    }
}

// Recomputes on every call, with no caching for computed kinds. The token must not be null;
// EvaluateExpr is the form that accepts null.
void TWDBExprEvaluator::Evaluate(TWDBExprToken* token) {
    if (token->Value() == nullptr) {
        BindTokenValue(token);
    }
    // Calling through a pointer to a virtual member still dispatches on the object, so the entries
    // for queries, row values and table references reach a descendant's override.
    if (const Handler handler = HandlerOf(token->Kind()); handler != nullptr) {
        (this->*handler)(token);
    }
}

// Both conditions are needed: a constant has no handler, yet while unbound it still needs Evaluate
// to receive its holder and text.
bool TWDBExprEvaluator::EvaluationIsIdle(const TWDBExprToken* token) noexcept {
    return token->Value() != nullptr && HandlerOf(token->Kind()) == nullptr;
}

void TWDBExprEvaluator::Prepare(TWDBExprToken* token) {
    if (token != nullptr) {
        PrepareTokens(token);
    }
}

void TWDBExprEvaluator::Unprepare(TWDBExprToken* token) {
    if (token != nullptr) {
        UnprepareTokens(token);
    }
}

void TWDBExprEvaluator::PrepareTokens(TWDBExprToken* token) {
    if (token->Left() != nullptr) {
        PrepareTokens(token->Left());
    }
    if (token->Right() != nullptr) {
        PrepareTokens(token->Right());
    }
    for (int32_t i = 0; i < token->ItemCount(); ++i) {
        // ItemCount can include empty slots, so each item is tested before the descent.
        if (token->Item(i) != nullptr) {
            PrepareTokens(token->Item(i));
        }
    }
    // Running last lets an override of PrepareToken rely on the operands being prepared already.
    PrepareToken(token);
}

// Visits the tree in the same order as PrepareTokens, so a node still has its own holder while its
// operands lose theirs.
void TWDBExprEvaluator::UnprepareTokens(TWDBExprToken* token) {
    if (token->Left() != nullptr) {
        UnprepareTokens(token->Left());
    }
    if (token->Right() != nullptr) {
        UnprepareTokens(token->Right());
    }
    for (int32_t i = 0; i < token->ItemCount(); ++i) {
        if (token->Item(i) != nullptr) {
            UnprepareTokens(token->Item(i));
        }
    }
    UnprepareToken(token);
}

// Any reference obtained from EvalValue, and any in-place view from TextOf, is dead after this.
// The next Evaluate creates a new holder from the node's current description.
void TWDBExprEvaluator::UnprepareToken(TWDBExprToken* token) {
    token->SetValue(nullptr);
}

void TWDBExprEvaluator::EvaluateList(TWDBExprToken* token) {
    bool anyNull = false;
    for (int32_t i = 0; i < token->ItemCount(); ++i) {
        TWDBExprToken* item = token->Item(i);
        // The loop does not stop at the first NULL, because the items' own holders carry the row's
        // values and each must be current for the present row.
        if (item != nullptr && EvalValue(item).IsNull()) {
            anyNull = true;
        }
    }
    TWDBValue& result = Val(token);
    // For the row (1, NULL) the holder becomes NULL with standard behavior on; with it off the row
    // counts as not NULL and the NULL shows only in the item.
    if (FStandardNullBehavior && anyNull) {
        result.SetNull(true);
    } else {
        // The holder is reused between rows, so a NULL left by an earlier row has to be cleared.
        result.SetNullFlag(false);
    }
}

void TWDBExprEvaluator::EvaluateAborted(TWDBExprToken* token) {
    StoreBoolean(Val(token), false);
}

std::u16string_view TWDBExprEvaluator::TextOf(const TWDBValue& value, std::u16string& buffer) {
    if (value.DataType() == TWDBDataType::Char && value.CharSet() == kCharSetUnicode) {
        const char16_t* data = nullptr;
        int32_t count = 0;
        value.GetWideCharData(data, count);
        // A negative count converted to size_t would become a huge length, so it is taken as 0.
        return {data, static_cast<size_t>(count > 0 ? count : 0)};
    }
    // The view now points into the caller's buffer. Two texts needed at the same time must be
    // given two buffers, or the second call overwrites the first.
    buffer = value.GetAsString();
    return buffer;
}

int TWDBExprEvaluator::CompareValues(const TWDBValue& left, const TWDBValue& right,
                                     const TWDBExprToken& comparing,
                                     const TWDBExprToken& leftToken) {
    // Only the left node's collation is passed, so swapping the operands can change which
    // collation decides.
    return left.Compare(right, comparing.PartialLength(), false, leftToken.Collation());
}

// The noreturn promise rests on RaiseRangeError throwing; if it ever returned, the builtin below
// would make the behavior undefined.
void TWDBExprEvaluator::RaiseResultRange(const TWDBValue& result, std::u16string_view text) {
    result.RaiseRangeError(text, false);
    __builtin_unreachable();  // the raiser never returns
}

// One switch serves binary and unary nodes, which works because their codes do not overlap: Negate
// is 12 and Not is 13. Codes that share a routine can be told apart there only by reading SubKind
// again.
void TWDBExprEvaluator::EvaluateOperator(TWDBExprToken* token) {
    switch (token->SubKind()) {
        case op::Add:
        case op::Subtract:
        case op::Multiply:
            EvaluateAddSubtractMultiply(token);
            break;
        case op::And:
            EvaluateAnd(token);
            break;
        case op::Divide:
            EvaluateDivide(token);
            break;
        case op::Equal:
        case op::GreaterOrEqual:
        case op::Greater:
        case op::LessOrEqual:
        case op::Less:
        case op::NotEqual:
            EvaluateComparison(token);
            break;
        case op::Mod:
            EvaluateMod(token);
            break;
        case op::Negate:
            EvaluateNegate(token);
            break;
        case op::Not:
            EvaluateNot(token);
            break;
        case op::Or:
            EvaluateOr(token);
            break;
        case op::IntervalSubtract:
            EvaluateIntervalDifference(token);
            break;
        // An unlisted code computes nothing and leaves the holder with what it held before.
        default:
            break;
    }
}

// A predicate and its negated form go to the same routine, which has to read SubKind to know which
// of the two was asked.
void TWDBExprEvaluator::EvaluatePredicate(TWDBExprToken* token) {
    switch (token->SubKind()) {
        case pr::Between:
        case pr::NotBetween:
            EvaluateBetween(token);
            break;
        case pr::Contains:
        case pr::ContainsAny:
        case pr::DoesNotContain:
        case pr::DoesNotContainAny:
            EvaluateTextSearch(token);
            break;
        case pr::In:
        case pr::NotIn:
            EvaluateIn(token);
            break;
        case pr::IsNull:
        case pr::IsNotNull:
            EvaluateIsNull(token);
            break;
        case pr::Like:
        case pr::NotLike:
            EvaluateLike(token);
            break;
        default:
            break;
    }
}

void TWDBExprEvaluator::EvaluateFunction(TWDBExprToken* token) {
    switch (token->SubKind()) {
        case fn::Aborted:
            EvaluateAborted(token);
            break;
        case fn::Abs:
            EvaluateAbs(token);
            break;
        case fn::Acos:
        case fn::Asin:
        case fn::Atan:
        case fn::Atan2:
        case fn::Cos:
        case fn::Cot:
        case fn::Degrees:
        case fn::Exp:
        case fn::Log:
        case fn::Log10:
        case fn::Pi:
        case fn::Power:
        case fn::Radians:
        case fn::Sign:
        case fn::Sin:
        case fn::Sqrt:
        case fn::Tan:
            EvaluateNumericFunction(token);
            break;
        // AVG, RUNSUM and STDDEV use non-virtual handlers of this class, whereas COUNT, LIST, MAX,
        // MIN, SUM and SUMSQUARE are virtual operations that do nothing until a descendant
        // overrides them.
        case fn::Avg:
            EvaluateAvg(token);
            break;
        case fn::Bof:
        case fn::ColumnCount:
        case fn::ColumnName:
        case fn::Eof:
        case fn::RowCount:
        case fn::Sensitive:
            EvaluateCursorFunction(token);
            break;
        case fn::Cardinality:
            EvaluateCardinality(token);
            break;
        case fn::Cast:
            EvaluateCast(token);
            break;
        case fn::Ceiling:
        case fn::Floor:
            EvaluateCeilingFloor(token);
            break;
        case fn::Coalesce:
            EvaluateCoalesce(token);
            break;
        case fn::Concat:
        case fn::Left:
        case fn::Length:
        case fn::Lower:
        case fn::Occurs:
        case fn::Position:
        case fn::QuotedStr:
        case fn::Repeat:
        case fn::Replace:
        case fn::Right:
        case fn::Substring:
        case fn::Upper:
            EvaluateTextFunction(token);
            break;
        case fn::Count:
            EvaluateCount(token);
            break;
        case fn::CurrentComputer:
            EvaluateCurrentComputer(token);
            break;
        case fn::CurrentDatabase:
            EvaluateCurrentDatabase(token);
            break;
        case fn::CurrentDate:
        // CurrentGuid shares the date and time handler, so changes to that handler affect it too.
        case fn::CurrentGuid:
        case fn::CurrentTime:
        case fn::CurrentTimestamp:
            EvaluateDateTimeFunction(token);
            break;
        case fn::CurrentUser:
            EvaluateCurrentUser(token);
            break;
        case fn::CurrentVersion:
            EvaluateCurrentVersion(token);
            break;
        case fn::ErrorCode:
        case fn::ErrorMsg:
            EvaluateErrorFunction(token);
            break;
        case fn::Exists:
            EvaluateExistsFunction(token);
            break;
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
            EvaluateExtract(token);
            break;
        case fn::Case:
            EvaluateCase(token);
            break;
        case fn::IfNull:
            EvaluateIfNull(token);
            break;
        case fn::If:
            EvaluateIf(token);
            break;
        case fn::InTransaction:
            EvaluateInTransaction(token);
            break;
        case fn::LastIdentity:
            EvaluateLastIdentity(token);
            break;
        case fn::List:
            EvaluateListAggregate(token);
            break;
        case fn::LoadingUpdates:
            EvaluateLoadingUpdates(token);
            break;
        case fn::Max:
            EvaluateMax(token);
            break;
        case fn::Min:
            EvaluateMin(token);
            break;
        case fn::NullIf:
            EvaluateNullIf(token);
            break;
        case fn::Operation:
            EvaluateOperation(token);
            break;
        case fn::Rand:
            EvaluateRand(token);
            break;
        case fn::Round:
        case fn::Truncate:
            EvaluateRoundTruncate(token);
            break;
        // EvaluateStmtResult forwards to this same operation by default, so an override of
        // EvaluateStatementFunction can receive both ids and must check SubKind.
        case fn::RowsAffected:
            EvaluateStatementFunction(token);
            break;
        case fn::RunSum:
            EvaluateRunSum(token);
            break;
        case fn::StdDev:
            EvaluateStdDev(token);
            break;
        case fn::StmtResult:
            EvaluateStmtResult(token);
            break;
        case fn::Sum:
            EvaluateSum(token);
            break;
        case fn::SumSquare:
            EvaluateSumSquare(token);
            break;
        case fn::TrimBoth:
        case fn::TrimLeading:
        case fn::TrimTrailing:
            EvaluateTrim(token);
            break;
        case fn::UserFunction:
            EvaluateRoutine(token);
            break;
        default:
            // 26 and 27 are the lists inside CASE, evaluated by its handler; 51 and 103 are
            // never left in a tree by the parser.
            break;
    }
}

// The query is evaluated before EvaluateExists is asked about it. Without items the query is null:
// EvaluateExpr skips it, but EvaluateExists is still called, so an override has to accept a null
// query.
void TWDBExprEvaluator::EvaluateExistsFunction(TWDBExprToken* token) {
    TWDBExprToken* query = token->ItemCount() > 0 ? token->Item(0) : nullptr;
    EvaluateExpr(query);
    EvaluateExists(query, token);
}

}  // namespace wrendb
