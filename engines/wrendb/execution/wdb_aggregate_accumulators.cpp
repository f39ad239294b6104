#include "engines/wrendb/execution/wdb_aggregate_accumulators.h"

#include <string>

#include "engines/wrendb/execution/wdb_aggregate_values.h"
#include "engines/wrendb/execution/wdb_cast_cache.h"
#include "engines/wrendb/foundation/wdb_reference_value.h"
#include "engines/wrendb/sql/wdb_expr_evaluator_numeric.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"

namespace wrendb {

namespace {

using T = TWDBDataType;

constexpr int32_t kDistinct = 1;
constexpr int32_t kOrdered = 2;

// The call's running result: its holder, bound on first use.
TWDBValue& ResultOf(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* token) {
    evaluator.BindTokenValue(token);
    return *TWDBExprEvaluator::TokenValue(token);
}

TWDBValue& Evaluated(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* token) {
    evaluator.Evaluate(token);
    return *TWDBExprEvaluator::TokenValue(token);
}

TWDBAggregateFunctionReferenceValue* AggregateHolder(TWDBExprToken* token) {
    return dynamic_cast<TWDBAggregateFunctionReferenceValue*>(token->Value());
}

// Whether the argument is new in the group's value list (always true without DISTINCT). An
// aggregate outside a select list has no group list: every value counts as new.
bool IsNewDistinct(TWDBExprToken* token, const TWDBValue& argument) {
    if ((token->Options() & kDistinct) == 0) {
        return true;
    }
    TWDBAggregateFunctionReferenceValue* holder = AggregateHolder(token);
    return holder == nullptr || holder->AddDistinctValue(argument, true);
}

// The value holding value's datum: the value a reference of the same type, sub-kind and scale
// forwards to, else value itself. Reads and writes of either are alike; a reference finds its
// value again at every access it forwards (a column's row, a select column of the group).
TWDBValue& DatumOf(TWDBValue& value) {
    thread_local TWDBCastCache<TWDBReferenceValue> references;
    const TWDBReferenceValue* reference = references.Cast(&value);
    if (reference == nullptr) {
        return value;
    }
    TWDBValue* referenced = reference->GetReferencedValue();
    return referenced != nullptr && referenced->DataType() == value.DataType() &&
                   referenced->SubType() == value.SubType() &&
                   referenced->Scale() == value.Scale()
               ? *referenced
               : value;
}

// The argument for the current row (the value holding its datum), or null when it is NULL
// (skipped) or not new under DISTINCT.
TWDBValue* NextArgument(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* token) {
    TWDBValue& argument = DatumOf(Evaluated(evaluator, token->Item(0)));
    if (argument.IsNull() || !IsNewDistinct(token, argument)) {
        return nullptr;
    }
    return &argument;
}

void AccumulateExtreme(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* token, int sign) {
    TWDBValue& result = ResultOf(evaluator, token);
    TWDBExprToken* argumentToken = token->Item(0);
    TWDBValue& argument = Evaluated(evaluator, argumentToken);
    if (argument.IsNull()) {
        return;
    }
    if (result.IsNull() ||
        argument.Compare(result, 0, false, argumentToken->Collation()) * sign > 0) {
        result.Assign(argument);
    }
}

}  // namespace

void AccumulateCount(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* token) {
    TWDBValue& count = ResultOf(evaluator, token);
    TWDBExprToken* argumentToken = token->Item(0);
    if (!IsWildcardColumn(argumentToken)) {
        TWDBValue& argument = Evaluated(evaluator, argumentToken);
        if (argument.IsNull()) {
            if (count.IsNull()) {
                // The group has started: a list kept from an earlier accumulation of the same
                // group number must not make a later value look seen.
                if (TWDBAggregateFunctionReferenceValue* holder = AggregateHolder(token)) {
                    holder->GetGroupValues().Clear();
                }
                count.SetAsInteger(0);
            }
            return;
        }
        if (!IsNewDistinct(token, argument)) {
            return;
        }
    }
    const int64_t previous = count.IsNull() ? 0 : count.GetAsInteger();
    count.SetAsInteger(CheckedInt32(count, previous + 1));
}

void AccumulateList(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* token) {
    TWDBValue& list = ResultOf(evaluator, token);
    TWDBValue& argument = Evaluated(evaluator, token->Item(0));
    if (argument.IsNull()) {
        return;
    }
    std::u16string separator = u",";
    if (token->ItemCount() > 1 && token->Item(1) != nullptr) {
        const TWDBValue& given = Evaluated(evaluator, token->Item(1));
        separator = given.IsNull() ? std::u16string() : given.GetAsString();
    }
    const int32_t quantifier = token->Options();
    if ((quantifier & kOrdered) == 0) {
        if (!IsNewDistinct(token, argument)) {
            return;
        }
        if (list.IsNull()) {
            list.SetAsString(argument.GetAsString());
        } else {
            list.SetAsString(list.GetAsString() + separator + argument.GetAsString());
        }
        return;
    }
    TWDBAggregateFunctionReferenceValue* holder = AggregateHolder(token);
    if (holder == nullptr) {
        return;
    }
    // The text is rebuilt on every value, so a repeated value of ORDERED shows at once instead
    // of only after the next new one.
    holder->AddDistinctValue(argument, (quantifier & kDistinct) != 0);
    list.SetAsString(holder->GetDistinctText(separator));
}

void AccumulateMax(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* token) {
    AccumulateExtreme(evaluator, token, 1);
}

void AccumulateMin(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* token) {
    AccumulateExtreme(evaluator, token, -1);
}

void AccumulateSum(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* token) {
    TWDBValue& sum = ResultOf(evaluator, token);
    const TWDBValue* argument = NextArgument(evaluator, token);
    if (argument == nullptr) {
        return;
    }
    AddToSum(sum, argument);
}

void AddToSum(TWDBValue& sum, const TWDBValue* argument) {
    // The holder forwards to the group's select column; the BigInt sum reads and writes the
    // column itself. An overflow still names the holder's type.
    TWDBValue& datum = DatumOf(sum);
    const bool empty = datum.IsNull();
    switch (sum.DataType()) {
        case T::SmallInt:
        case T::Integer: {
            const int64_t total =
                (empty ? 0 : static_cast<int64_t>(sum.GetAsInteger())) + argument->GetAsInteger();
            sum.SetAsInteger(CheckedInt32(sum, total));
            break;
        }
        case T::BigInt: {
            const __int128 total =
                static_cast<__int128>(empty ? 0 : datum.GetNativeLargeInt()) + LargeIntOf(*argument);
            // SetAsLargeInt of a BigInt: the flag, then the number.
            const int64_t checked = CheckedInt64(sum, total);
            datum.SetNullFlag(false);
            datum.SetNativeLargeInt(checked);
            break;
        }
        case T::Float:
            sum.SetAsFloat((empty ? 0.0 : sum.GetAsFloat()) + argument->GetAsFloat());
            break;
        case T::Decimal: {
            const __int128 total =
                static_cast<__int128>(empty ? 0 : sum.GetAsDecimal()) + argument->GetAsDecimal();
            sum.SetAsDecimal(CheckedDecimal(sum, total));
            break;
        }
        case T::YearMonthInterval: {
            const int64_t total = static_cast<int64_t>(empty ? 0 : sum.GetAsYearMonthInterval()) +
                                  argument->GetAsYearMonthInterval();
            sum.SetAsYearMonthInterval(CheckedInt32(sum, total));
            break;
        }
        case T::DayTimeInterval: {
            const __int128 total = static_cast<__int128>(empty ? 0 : sum.GetAsDayTimeInterval()) +
                                   argument->GetAsDayTimeInterval();
            sum.SetAsDayTimeInterval(CheckedInt64(sum, total));
            break;
        }
        default:
            break;
    }
}

int64_t LargeIntOf(const TWDBValue& value) {
    switch (value.DataType()) {
        case T::SmallInt:
            return value.GetNativeSmallInt();
        case T::Integer:
            return value.GetNativeInteger();
        case T::BigInt:
            return value.GetNativeLargeInt();
        default:
            return value.GetAsLargeInt();
    }
}

void AccumulateSumOfSquares(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* token) {
    TWDBValue& squares = ResultOf(evaluator, token);
    const TWDBValue* argument = NextArgument(evaluator, token);
    if (argument == nullptr) {
        return;
    }
    switch (argument->DataType()) {
        case T::SmallInt:
        case T::Integer:
        case T::BigInt:
        case T::Float:
        case T::Decimal: {
            const double v = argument->GetAsFloat();
            squares.SetAsFloat((squares.IsNull() ? 0.0 : squares.GetAsFloat()) + v * v);
            break;
        }
        default:
            break;
    }
}

}  // namespace wrendb
