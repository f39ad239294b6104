#pragma once
// `TWDBExprEvaluator`: computes the value of a validated parse tree, row by row.
//
// Every node of the tree gets one typed value holder (its `Value`) the first time it is
// evaluated; evaluating a node runs the handler of its kind and sub-kind, which evaluates the
// operands first and then stores the result into the node's own holder. This class computes
// everything that needs only the values: operators and predicates
// (wdb_expr_evaluator_operators.cpp), CAST with its format options
// (wdb_expr_evaluator_cast.cpp) and the built-in functions that need no engine state
// (wdb_expr_evaluator_functions.cpp). What needs the engine (sub-queries, cursors, aggregates,
// text indexes, user functions, session facts) is reached through the virtual operations
// below, which do nothing here; the local evaluator of a session (engines/wrendb/execution)
// implements them.
//
// NULL rules. A NULL holder carries the empty value of its type. With StandardNullBehavior on,
// a handler whose checked operands include a NULL stores NULL and computes nothing; with it
// off, a NULL takes part as its empty value and compares below every value and equal to NULL.
//
// Integer arithmetic never wraps: a result of + - *, unary minus, ABS, CEILING, FLOOR or
// RUNSUM that does not fit its width raises EWDBException 1011 with the range text of the
// result type. Numeric division and MOD by zero give NULL; an interval divided by zero raises
// 1011 "Division by zero".
//
// Ownership: holders belong to their nodes (freed with the tree or by Unprepare). An evaluator
// belongs to one session and runs on one thread at a time; a tree must not be evaluated by two
// evaluators at once, because the results live in the nodes.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/foundation/wdb_contained_value.h"
#include "engines/wrendb/sql/wdb_bound_object.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"

namespace wrendb {

// A value class made bindable to a node: the node owns it through TWDBBoundObject and the
// evaluator reaches the value through AsValue.
// (The bound object is the first base, so that AsValue, called for every node evaluated,
// needs no this-adjusting thunk.)
template <typename TBase>
class TWDBBoundValue : public TWDBBoundObject, public TBase {
public:
    using TBase::TBase;

    int64_t GetMemorySize() const override { return TBase::GetMemorySize(); }
    std::u16string GetAsString() const override { return TBase::GetAsString(); }
    bool IsValue() const override { return true; }
    TWDBValue* AsValue() noexcept override { return this; }
};

// The plain holder of a node: keeps a text whole even beyond the node's declared length.
class TWDBExprContainedValue : public TWDBBoundValue<TWDBContainedValue> {
public:
    explicit TWDBExprContainedValue(int32_t charSet) : TWDBBoundValue(charSet) {}

protected:
    TWDBExprContainedValue(int32_t charSet, bool lengthChecked)
        : TWDBBoundValue(charSet, lengthChecked) {}
};

// The holder of a CAST with a declared length: a text or bytes stored into it are cut to the
// length without an error.
class TWDBCastContainedValue : public TWDBExprContainedValue {
public:
    explicit TWDBCastContainedValue(int32_t charSet) : TWDBExprContainedValue(charSet, true) {}
};

class TWDBExprEvaluator {
public:
    // charSet: 0 ANSI, 1 Unicode, given to every holder created.
    TWDBExprEvaluator(int32_t charSet, bool standardNullBehavior);
    virtual ~TWDBExprEvaluator();
    TWDBExprEvaluator(const TWDBExprEvaluator&) = delete;
    TWDBExprEvaluator& operator=(const TWDBExprEvaluator&) = delete;

    int32_t CharacterSet() const noexcept { return FCharacterSet; }
    bool StandardNullBehavior() const noexcept { return FStandardNullBehavior; }

    // Binds the node's holder, then runs the handler of its kind; the result is in the node's
    // holder. Raises what the handlers and value conversions raise (1011, 1400).
    void Evaluate(TWDBExprToken* token);
    // Whether Evaluate would leave the node as it is: its holder is bound and its kind has no
    // handler (a constant, a parameter, a variable or a column reference is read through its
    // holder when read, not when evaluated).
    static bool EvaluationIsIdle(const TWDBExprToken* token) noexcept;
    // Evaluate unless token is null.
    void EvaluateExpr(TWDBExprToken* token) {
        if (token != nullptr) {
            Evaluate(token);
        }
    }
    // PrepareTokens / UnprepareTokens of the tree when present.
    void Prepare(TWDBExprToken* token);
    void Unprepare(TWDBExprToken* token);

    // The value held by a node after BindTokenValue (nullptr when the node holds no value).
    static TWDBValue* TokenValue(const TWDBExprToken* token) noexcept {
        return token->BoundValue();
    }

    // + - * (code) of two Integers into an Integer: false, value untouched, when the result
    // leaves the Integer range (the exact path then raises the range error).
    static bool IntegerArithmetic(uint16_t code, int64_t a, int64_t b, int32_t& value) noexcept {
        const int64_t exact = code == op::Add ? a + b : code == op::Subtract ? a - b : a * b;
        if (exact < std::numeric_limits<int32_t>::min() ||
            exact > std::numeric_limits<int32_t>::max()) {
            return false;
        }
        value = static_cast<int32_t>(exact);
        return true;
    }

    // --- virtual operations ------------------------------------------------------------------
    // A new holder for the node: TWDBCastContainedValue for a CAST with a declared length
    // above 0, else TWDBExprContainedValue; truncation errors off.
    virtual std::unique_ptr<TWDBBoundObject> CreateValue(const TWDBExprToken& token);
    // Nothing when the node has a holder; else creates it, gives it the node's description and,
    // for a constant that is not NULL, its text (raises 1011 when the text does not convert).
    virtual void BindTokenValue(TWDBExprToken* token);
    // Row value: every item evaluated; the row's holder is NULL when StandardNullBehavior is on
    // and an item is NULL.
    virtual void EvaluateList(TWDBExprToken* token);
    virtual void EvaluateSubQuery(TWDBExprToken*) {}
    virtual void EvaluateKind51(TWDBExprToken*) {}
    virtual void EvaluateRoutine(TWDBExprToken*) {}
    virtual void EvaluateCount(TWDBExprToken*) {}
    virtual void EvaluateListAggregate(TWDBExprToken*) {}
    virtual void EvaluateMax(TWDBExprToken*) {}
    virtual void EvaluateMin(TWDBExprToken*) {}
    virtual void EvaluateSum(TWDBExprToken*) {}
    virtual void EvaluateSumSquare(TWDBExprToken*) {}
    virtual void EvaluateInSubQuery(TWDBValue&, int32_t, TWDBExprToken*, TWDBExprToken*) {}
    virtual void EvaluateExists(TWDBExprToken*, TWDBExprToken*) {}
    virtual void EvaluateContains(TWDBExprToken*, TWDBExprToken*, TWDBExprToken*) {}
    virtual void EvaluateContainsAny(TWDBExprToken*, TWDBExprToken*, TWDBExprToken*) {}
    virtual void EvaluateErrorFunction(TWDBExprToken*) {}
    // False here.
    virtual void EvaluateAborted(TWDBExprToken* token);
    virtual void EvaluateCursorFunction(TWDBExprToken*) {}
    virtual void EvaluateStatementFunction(TWDBExprToken*) {}
    virtual void EvaluateCardinality(TWDBExprToken*) {}
    virtual void EvaluateCurrentComputer(TWDBExprToken*) {}
    virtual void EvaluateCurrentDatabase(TWDBExprToken*) {}
    virtual void EvaluateCurrentUser(TWDBExprToken*) {}
    virtual void EvaluateCurrentVersion(TWDBExprToken*) {}
    virtual void EvaluateInTransaction(TWDBExprToken*) {}
    virtual void EvaluateLastIdentity(TWDBExprToken*) {}
    virtual void EvaluateLoadingUpdates(TWDBExprToken*) {}
    virtual void EvaluateOperation(TWDBExprToken*) {}
    // EvaluateStatementFunction.
    virtual void EvaluateStmtResult(TWDBExprToken* token) { EvaluateStatementFunction(token); }
    virtual void PrepareToken(TWDBExprToken*) {}
    // Left, right, the items in order, then PrepareToken on the node.
    virtual void PrepareTokens(TWDBExprToken* token);
    virtual void UnprepareTokens(TWDBExprToken* token);
    // Frees the node's holder.
    virtual void UnprepareToken(TWDBExprToken* token);
    // Evaluates the node and returns its holder. A bound node of a kind that has no handler
    // (a constant, a column or parameter reference) needs no call: its holder is its value.
    TWDBValue& EvalValue(TWDBExprToken* token) {
        constexpr uint64_t kComputedKinds = (1ull << 6) | (1ull << 24) | (1ull << 26) |
                                            (1ull << 39) | (1ull << 42) | (1ull << 51) |
                                            (1ull << 54);
        if (token->BoundValue() == nullptr || token->Kind() >= 64 ||
            ((kComputedKinds >> token->Kind()) & 1) != 0) {
            Evaluate(token);
        }
        return *TokenValue(token);
    }

protected:
    // The holder of a node that has been bound.
    static TWDBValue& Val(const TWDBExprToken* token) noexcept { return *TokenValue(token); }
    // A value read as Boolean: false for NULL.
    static bool ReadBoolean(const TWDBValue& value) {
        if (value.IsNull()) {
            return false;
        }
        return value.DataType() == TWDBDataType::Boolean ? value.GetNativeBoolean()
                                                         : value.GetAsBoolean();
    }
    // Reads and stores that use the natives when the value already has the type (the common
    // case on validated trees) and the converting forms otherwise. A NULL datum is zero.
    static int32_t ReadInteger(const TWDBValue& value) {
        return value.DataType() == TWDBDataType::Integer ? value.GetNativeInteger()
                                                         : value.GetAsInteger();
    }
    static int64_t ReadLargeInt(const TWDBValue& value) {
        switch (value.DataType()) {
            case TWDBDataType::Integer:
                return value.GetNativeInteger();
            case TWDBDataType::BigInt:
                return value.GetNativeLargeInt();
            default:
                return value.GetAsLargeInt();
        }
    }
    static void StoreInteger(TWDBValue& result, int32_t value) {
        if (result.DataType() == TWDBDataType::Integer) {
            result.SetNullFlag(false);
            result.SetNativeInteger(value);
        } else {
            result.SetAsInteger(value);
        }
    }
    static void StoreBoolean(TWDBValue& result, bool value) {
        if (result.DataType() == TWDBDataType::Boolean) {
            result.SetNullFlag(false);
            result.SetNativeBoolean(value);
        } else {
            result.SetAsBoolean(value);
        }
    }
    // The text of a value: its own characters in place for a Unicode text, else a copy kept in
    // buffer. Valid until the value or buffer changes.
    static std::u16string_view TextOf(const TWDBValue& value, std::u16string& buffer);
    // Compare of the left holder with the other (Part of every comparison): partial length of
    // the comparing node, collation of the left node, no case flag.
    static int CompareValues(const TWDBValue& left, const TWDBValue& right,
                             const TWDBExprToken& comparing, const TWDBExprToken& leftToken);
    // Raises 1011 with the range text of the result's type for a value that does not fit it.
    [[noreturn]] static void RaiseResultRange(const TWDBValue& result, std::u16string_view text);

    // Evaluates a function's checked operand: nullptr, with NULL stored in result, when
    // StandardNullBehavior is on and the operand is NULL.
    TWDBValue* CheckedOperand(TWDBExprToken* operand, TWDBValue& result) {
        TWDBValue& value = EvalValue(operand);
        if (FStandardNullBehavior && value.IsNull()) {
            result.SetNull(true);
            return nullptr;
        }
        return &value;
    }
    // Stores NULL and answers true when a NULL operand of an arithmetic operator decides the
    // result (StandardNullBehavior on, or a NULL without a type).
    bool NullDecides(const TWDBValue& left, const TWDBValue& right, TWDBValue& result) const {
        const bool leftNull = left.IsNull();
        const bool rightNull = right.IsNull();
        if (!leftNull && !rightNull) {
            return false;
        }
        if (FStandardNullBehavior || (leftNull && left.DataType() == TWDBDataType::Unknown) ||
            (rightNull && right.DataType() == TWDBDataType::Unknown)) {
            result.SetNull(true);
            return true;
        }
        return false;
    }

    // The handler Evaluate runs for a node of the kind; null for the kinds read through their
    // holder alone.
    using Handler = void (TWDBExprEvaluator::*)(TWDBExprToken*);
    static Handler HandlerOf(uint8_t kind) noexcept;

    // --- handlers (one per operator, predicate and function) --------------------------------
    void EvaluateOperator(TWDBExprToken* token);
    void EvaluatePredicate(TWDBExprToken* token);
    void EvaluateFunction(TWDBExprToken* token);

    // wdb_expr_evaluator_operators.cpp
    void EvaluateAddSubtractMultiply(TWDBExprToken* token);
    // + - * of two integer operands, answered natively ahead of the general type tests when
    // both are non-NULL and held as the width selects (wide: Integer or BigInt into a BigInt
    // result; else Integer into Integer). False, with nothing changed, otherwise and for a
    // result that does not fit, which the exact path then computes and reports.
    static bool NativeIntegerArithmetic(uint16_t code, bool wide, const TWDBValue& left,
                                        const TWDBValue& right, TWDBValue& result);
    // The operator over evaluated operands for every other case, NULLs included.
    void AddSubtractMultiplyValues(TWDBExprToken* token, const TWDBValue& left,
                                   const TWDBValue& right, TWDBValue& result);
    void EvaluateDivide(TWDBExprToken* token);
    void EvaluateMod(TWDBExprToken* token);
    void EvaluateComparison(TWDBExprToken* token);
    void EvaluateNegate(TWDBExprToken* token);
    void EvaluateNot(TWDBExprToken* token);
    void EvaluateAnd(TWDBExprToken* token);
    void EvaluateOr(TWDBExprToken* token);
    void EvaluateIntervalDifference(TWDBExprToken* token);
    void EvaluateBetween(TWDBExprToken* token);
    void EvaluateIn(TWDBExprToken* token);
    void EvaluateIsNull(TWDBExprToken* token);
    void EvaluateLike(TWDBExprToken* token);
    void EvaluateTextSearch(TWDBExprToken* token);

    // wdb_expr_evaluator_cast.cpp
    void EvaluateCast(TWDBExprToken* token);

    // wdb_expr_evaluator_functions.cpp
    void EvaluateNumericFunction(TWDBExprToken* token);
    void EvaluateRoundTruncate(TWDBExprToken* token);
    void EvaluateAbs(TWDBExprToken* token);
    void EvaluateCeilingFloor(TWDBExprToken* token);
    void EvaluateRand(TWDBExprToken* token);
    void EvaluateTextFunction(TWDBExprToken* token);
    void EvaluateTrim(TWDBExprToken* token);
    void EvaluateDateTimeFunction(TWDBExprToken* token);
    void EvaluateExtract(TWDBExprToken* token);
    void EvaluateCase(TWDBExprToken* token);
    void EvaluateIf(TWDBExprToken* token);
    void EvaluateIfNull(TWDBExprToken* token);
    void EvaluateCoalesce(TWDBExprToken* token);
    void EvaluateNullIf(TWDBExprToken* token);
    void EvaluateAvg(TWDBExprToken* token);
    void EvaluateStdDev(TWDBExprToken* token);
    void EvaluateRunSum(TWDBExprToken* token);
    void EvaluateExistsFunction(TWDBExprToken* token);

private:
    int32_t FCharacterSet;
    bool FStandardNullBehavior;
};

}  // namespace wrendb
