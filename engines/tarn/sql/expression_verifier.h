#pragma once
// `TExpressionVerifier`: checks the types of a parsed `TExpToken` tree and completes it. It
// resolves every column through its user's callback, converts date and time literals to the
// type they are compared with, computes DataType, SubType, DataSize and Scale of every operator
// and function node, adds Parent links, and, for conditions, turns bare boolean or integer
// operands into comparisons with TRUE.
//
// A filter verifies its tree with the cursor's verifier; an SQL statement owns one verifier for
// all its expressions and also calls the single checks and error routines directly.
//
// Errors are ETarnEngineError with ErrorCode (TARN_SQLPARSE for SQL, TARN_INVALIDFILTER for
// filters), DatabaseName and TableName as context, "... in " + Context, and the line and column
// of the node concerned. The tree stays as far as it was changed; the caller frees it.
// One thread at a time; the verifier holds no tree.

#include <cstdint>
#include <string>
#include <string_view>

#include "engines/tarn/core/tarn_codes.h"
#include "engines/tarn/sql/exp_token.h"

namespace tarn {

// Sets of value types and of subtypes: bit n stands for code n.
using TTypeSet = uint32_t;
using TSubTypeSet = uint64_t;

constexpr TTypeSet TypeBit(uint8_t type) {
    return TTypeSet{1} << type;
}
constexpr TSubTypeSet SubTypeBit(uint8_t subType) {
    return TSubTypeSet{1} << subType;
}

// The verifier's column callback: resolves a column node (and an IN sub-query holder), setting
// FieldNo, DataType, SubType, DataSize and Scale; false when the name is unknown.
using TVerifyColumnCallback = bool (*)(void* userData, TExpToken& node);

// Kinds for ExpectedKindError.
constexpr uint8_t kkUnaryOperator = 1;
constexpr uint8_t kkBinaryOperator = 2;
constexpr uint8_t kkCompareOperator = 4;
constexpr uint8_t kkExtendedBinaryOperator = 8;
constexpr uint8_t kkColumnName = 16;
constexpr uint8_t kkConstantValue = 32;
constexpr uint8_t kkFunctionName = 64;

class TExpressionVerifier {
public:
    explicit TExpressionVerifier(void* owner = nullptr);

    void* Owner;
    TErrorCode ErrorCode = TARN_SQLPARSE;
    std::string DatabaseName;
    std::string TableName;
    std::string Context = "SQL statement";

    void SetColumnCallback(void* userData, TVerifyColumnCallback routine);

    // Verifies the tree from its root (which gets no parent). condition: the tree is used as a
    // condition. allowUnknown: a node whose DataType is still 0 passes every type check.
    void Verify(TExpToken* tree, bool condition, bool allowUnknown);

    void CheckType(TExpToken* node, TTypeSet types, bool allowUnknown, TSubTypeSet subTypes);
    void CheckString(TExpToken* node, bool allowUnknown);
    void CheckBlob(TExpToken* node, bool allowUnknown);
    void CheckOrderable(TExpToken* node, bool allowUnknown);
    void CheckCondition(TExpToken* node, bool allowUnknown);
    void CheckNumeric(TExpToken* node, bool allowUnknown);
    void CheckAverageable(TExpToken* node, bool allowUnknown);
    void CheckInteger(TExpToken* node, bool allowUnknown);
    void CheckDateTime(TExpToken* node, bool allowUnknown);
    void CheckAnyValue(TExpToken* node, bool allowUnknown);
    // Whether source's value may be stored in or compared with target's type.
    void CheckAssignable(TExpToken* target, TExpToken* source, bool allowUnknown);
    void CheckCastSource(TExpToken* source, TExpToken* target);
    void CheckColumn(TExpToken* node);
    void CheckConstant(TExpToken* node);
    void CheckColumnOrConstant(TExpToken* node);
    // Completes size and scale of a node that carries a parsed data type.
    void SetCastSize(TExpToken* node);
    // A string constant compared with a date, time or timestamp is converted to that type.
    void CoerceDateTimeLiteral(TExpToken* target, TExpToken* source);

    [[noreturn]] void ExpectedTypeError(TExpToken* node, TTypeSet types, TSubTypeSet subTypes);
    [[noreturn]] void ExpectedKindError(TExpToken* node, uint8_t kinds);
    [[noreturn]] void ExpectedError(TExpToken* node, std::string_view what);
    [[noreturn]] void RaiseError(int32_t line, int32_t column, const std::string& message);
    [[noreturn]] void RaiseErrorAt(TExpToken* node, const std::string& message);

private:
    void VerifyNode(TExpToken* node, TExpToken* parent);
    void VerifyBinary(TExpToken* node);
    void VerifyListPredicate(TExpToken* node);
    void VerifyFunction(TExpToken* node);
    void CheckEqualOperands(TExpToken* left, TExpToken* right);
    void CheckBinaryOperands(TExpToken* node);
    void VerifyCommonType(const std::string& name, size_t first, size_t end, TExpToken* node);
    void WrapCondition(TExpToken* node);
    void VerifyArg(TExpToken* node, size_t n);
    TExpToken* Arg(TExpToken* node, size_t n);

    void* FCallbackData = nullptr;
    TVerifyColumnCallback FCallback = nullptr;
    bool FCondition = false;
    bool FAllowUnknown = false;
};

// Result type and subtype of a binary arithmetic operator (0 when the pair has no result).
uint8_t BinaryResultType(uint8_t code, uint8_t left, uint8_t right);
uint8_t BinaryResultSubType(uint8_t code, uint8_t left, uint8_t right, uint8_t leftSub,
                            uint8_t rightSub);

}  // namespace tarn
