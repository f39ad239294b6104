#pragma once
// `TWDBExprValidater`: the semantic checker of the SQL front end.
//
// After the parser has built a tree and before anything runs it, the validator walks the tree
// once: it binds every name (variables, routine parameters, cursors, prepared statements,
// labels, columns, tables, correlation names, collations, routines) to what it names, gives
// every expression node its type attributes bottom-up, refuses what the language does not
// allow (error 700 through the compiled expression, at the offending node) and rewrites parts
// of the tree for the later stages (dynamic parameter declarations, normalised filter
// conditions, conditions distributed to their tables, hidden select columns, split
// aggregates). Names are resolved against the catalog only through the hooks of the bound
// compiled expression (`TWDBCompiledExpr`: BindName, ColumnExists, ExpandAllColumns, ...), so
// the same validator serves catalog expressions, statements, routines and filters.
//
// The work is spread over files by concern: the framework, dispatch, name resolution, errors
// and reference release (wdb_expr_validater.cpp), the type rules of operators, predicates and
// assignments (_types), of built-in functions (_functions), query validation (_query),
// statement validation (_statement) and routine bodies (_routine).
//
// Use: SetExpr, then SetExpectedType / SetExpectedQualifier (and SetFilterMode where the
// owner validates a condition), then Validate. When Validate raises, the owner calls
// ReleaseReferences and lets the error pass on; after a success the references stay taken
// until the owner uncompiles the expression and calls SetExpr and ReleaseReferences.
//
// One validator per session; it keeps no state between two validations other than its handler
// tables and the StandardNullBehavior setting. Not thread-safe. The bound expression is not
// owned; the nodes it creates (parameter declarations, hidden columns) belong to the tree.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"

namespace wrendb {

class TWDBCompiledExpr;

// A set of (data type, qualifier) pairs: one bit per type name of the error messages, in the
// order the messages list them. Types without qualifiers (Boolean .. Timestamp) have one bit
// that any qualifier matches.
class TWDBTypeSet {
public:
    constexpr TWDBTypeSet() = default;
    constexpr explicit TWDBTypeSet(uint64_t bits) : FBits(bits) {}

    constexpr TWDBTypeSet operator|(TWDBTypeSet other) const {
        return TWDBTypeSet(FBits | other.FBits);
    }
    constexpr TWDBTypeSet operator&(TWDBTypeSet other) const {
        return TWDBTypeSet(FBits & other.FBits);
    }
    constexpr TWDBTypeSet operator-(TWDBTypeSet other) const {
        return TWDBTypeSet(FBits & ~other.FBits);
    }
    constexpr bool operator==(const TWDBTypeSet&) const = default;
    constexpr bool Empty() const { return FBits == 0; }
    constexpr uint64_t Bits() const { return FBits; }

    // Whether the node's (DataType, SubType) is in the set.
    bool Contains(const TWDBExprToken& node) const {
        return Contains(node.DataType(), node.SubType());
    }
    bool Contains(int32_t dataType, int32_t subType) const;
    // The set holding exactly the pair (a node of unknown pair gives the empty set).
    static TWDBTypeSet Of(int32_t dataType, int32_t subType);
    // "Date or Timestamp", "SmallInt, Integer, or BigInt": the names of the set in message
    // order, without the trailing " expression".
    std::u16string Names() const;

private:
    uint64_t FBits = 0;
};

// The classes of the type rules.
namespace ts {
constexpr TWDBTypeSet Null{1ull << 0};
constexpr TWDBTypeSet CharFixed{1ull << 1}, CharGUID{1ull << 2}, VarChar{1ull << 3};
constexpr TWDBTypeSet Char = CharFixed | CharGUID | VarChar;
constexpr TWDBTypeSet ByteFixed{1ull << 4}, ByteGUID{1ull << 5}, VarByte{1ull << 6};
constexpr TWDBTypeSet Byte = ByteFixed | ByteGUID | VarByte;
constexpr TWDBTypeSet Clob{1ull << 7}, Blob{1ull << 8};
constexpr TWDBTypeSet Boolean{1ull << 9}, SmallInt{1ull << 10}, Integer{1ull << 11},
    BigInt{1ull << 12}, Float{1ull << 13}, Decimal{1ull << 14}, Date{1ull << 15}, Time{1ull << 16},
    Timestamp{1ull << 17};
constexpr TWDBTypeSet Int = SmallInt | Integer | BigInt;
constexpr TWDBTypeSet Num = Int | Float | Decimal;
constexpr TWDBTypeSet IntervalYear{1ull << 18}, IntervalYearToMonth{1ull << 19},
    IntervalMonth{1ull << 20};
constexpr TWDBTypeSet YM = IntervalYear | IntervalYearToMonth | IntervalMonth;
constexpr TWDBTypeSet YM1 = IntervalYear | IntervalMonth;
constexpr TWDBTypeSet IntervalDay{1ull << 21}, IntervalHour{1ull << 26}, IntervalMinute{1ull << 30},
    IntervalSecond{1ull << 33}, IntervalMSecond{1ull << 35};
constexpr TWDBTypeSet DayQ{0x1Full << 21};  // Day, Day To Hour .. Day To MSecond
constexpr TWDBTypeSet DTx{0x3FFull << 26};  // Hour .. MSecond: no Day field
constexpr TWDBTypeSet DT{0x7FFFull << 21};
constexpr TWDBTypeSet DT1 =
    IntervalDay | IntervalHour | IntervalMinute | IntervalSecond | IntervalMSecond;
constexpr TWDBTypeSet DTn = DT - DT1;
constexpr TWDBTypeSet Temporal = Date | Time | Timestamp;
constexpr TWDBTypeSet Any{(1ull << 36) - 1};  // NULL and types 1 to 14
constexpr TWDBTypeSet Typed = Any - Null;     // types 1 to 14
}  // namespace ts

class TWDBExprValidater {
public:
    // Fills the statement and SQL/PSM handler tables (built-in functions dispatch by id in
    // ValidateFunction).
    explicit TWDBExprValidater(bool standardNullBehavior);
    virtual ~TWDBExprValidater();

    TWDBExprValidater(const TWDBExprValidater&) = delete;
    TWDBExprValidater& operator=(const TWDBExprValidater&) = delete;

    // Forwards to the bound expression's HasTextIndex (CONTAINS).
    virtual bool HasTextIndex(TWDBExprToken* column);

    // Binds the validator to expr (not owned) and resets FilterMode (false), ParamMode (169)
    // and NextParamNumber (1). ExpectedType and ExpectedQualifier are left to the owner.
    void SetExpr(TWDBCompiledExpr* expr);
    TWDBCompiledExpr* Expr() const { return FExpr; }
    // Validates the bound expression's tree: a statement by its statement handler, a routine
    // definition (function, job, procedure, script, trigger) by ValidateRoutine, anything else
    // as an expression checked against ExpectedType. Raises EWDBException 700 (through the
    // expression's RaiseError) on the first error; the tree may then be partly rewritten and
    // the owner releases the references and discards it.
    void Validate();
    // Gives back every database, table and routine reference that validation of the bound
    // tree took (EndDatabaseReference / EndTableReference). Safe after a failed validation:
    // the expression's hooks end only what was begun. Nothing without a tree.
    void ReleaseReferences();

    bool StandardNullBehavior() const { return FStandardNullBehavior; }
    int32_t ExpectedType() const { return FExpectedType; }
    void SetExpectedType(int32_t dataType) { FExpectedType = dataType; }
    uint32_t ExpectedQualifier() const { return FExpectedQualifier; }
    void SetExpectedQualifier(uint32_t qualifier) { FExpectedQualifier = qualifier; }
    bool FilterMode() const { return FFilterMode; }
    void SetFilterMode(bool flag) { FFilterMode = flag; }
    uint16_t ParamMode() const { return FParamMode; }
    void SetParamMode(uint16_t mode) { FParamMode = mode; }
    int32_t NextParamNumber() const { return FNextParamNumber; }

    // --- building blocks of the statement and routine rules -----------------------------------
    // The dispatcher by node kind; operands are validated before the operator that uses them.
    void ValidateExpression(TWDBExprToken* node);
    // A query expression (kind 39) with its clauses; see wdb_expr_validater_query.cpp.
    void ValidateQuery(TWDBExprToken* query);
    // A data-type node (kind 20): length, scale and collation evaluated into the node.
    void ValidateDataType(TWDBExprToken* typeNode);
    // Whether source may be assigned to target (row values member-wise); a dynamic parameter
    // source takes the target's type. Raises the type, expectation or invalid-expression error.
    void CheckAssignable(TWDBExprToken* source, const TWDBExprToken* target);
    // The assignment check of step 3 alone, against a type and qualifier (ExpectedType).
    void CheckAssignableTo(TWDBExprToken* source, int32_t dataType, int32_t subType);
    // A routine definition root (kinds 27, 29, 37, 44, 53).
    void ValidateRoutine(TWDBExprToken* root);
    // A SQL/PSM statement (kind 16) by the handler of its id; one without a handler passes.
    void ValidatePSMStatement(TWDBExprToken* statement);
    // The Boolean rewrite of filter conditions: node becomes node = TRUE where it stands as a
    // condition of its own (FilterMode only).
    void ApplyBooleanRewrite(TWDBExprToken* node);

    // Name resolution inside SQL/PSM blocks and routines. Each returns the declaration found
    // (null when absent and not required); required raises the invalid-expression error.
    TWDBExprToken* ResolveVariable(TWDBExprToken* node, bool required);
    TWDBExprToken* ResolveRoutineParameter(TWDBExprToken* node, bool required);
    TWDBExprToken* ResolveCursor(TWDBExprToken* node);
    TWDBExprToken* ResolveStatement(TWDBExprToken* node);
    // ITERATE (195), LEAVE (196), RETRY (203) statement nodes; label = the written label.
    TWDBExprToken* ResolveLabel(TWDBExprToken* statement, const std::u16string& label);

    // --- requirements (each raises the type error of the node unless it passes) --------------
    void RequireType(TWDBExprToken* node, TWDBTypeSet allowed);
    void RequireText(TWDBExprToken* node) { RequireType(node, ts::Char | ts::Clob); }
    void RequireCharOrLob(TWDBExprToken* node) {
        RequireType(node, ts::Char | ts::Clob | ts::Blob);
    }
    void RequireBooleanOrInteger(TWDBExprToken* node) { RequireType(node, ts::Boolean | ts::Int); }
    void RequireNumeric(TWDBExprToken* node) { RequireType(node, ts::Num); }
    void RequireNumericOrInterval(TWDBExprToken* node) {
        RequireType(node, ts::Num | ts::YM | ts::DT);
    }
    void RequireNumericTemporal(TWDBExprToken* node) {
        RequireType(node, ts::Num | ts::Temporal | ts::YM | ts::DT);
    }
    void RequireInteger(TWDBExprToken* node) { RequireType(node, ts::Int); }
    void RequireDate(TWDBExprToken* node) { RequireType(node, ts::Date); }
    void RequireTime(TWDBExprToken* node) { RequireType(node, ts::Time); }
    void RequireBoolean(TWDBExprToken* node) { RequireType(node, ts::Boolean); }
    void RequireNotLob(TWDBExprToken* node);
    void RequireNoRowValue(TWDBExprToken* node);
    void RequireNoArray(TWDBExprToken* node);
    void RequireKind(TWDBExprToken* node, std::initializer_list<uint8_t> kinds);
    // RequireKind(14) then the type requirement: the "constant text / integer / ..." options.
    void RequireConstant(TWDBExprToken* node, TWDBTypeSet allowed);
    // A row constructor, or a query with more than one visible select column.
    static bool IsRowValue(const TWDBExprToken* node);

    // --- errors (none returns; the position is that of the node's first operand) -------------
    // "Expected <type list> expression but instead found <node text>".
    [[noreturn]] void TypeError(TWDBExprToken* node, TWDBTypeSet allowed,
                                TWDBExprToken* at = nullptr);
    // "Expected <description> but instead found <node text>".
    [[noreturn]] void ExpectationError(TWDBExprToken* node, std::u16string_view description);
    // "Expected <kind list> expression but instead found <node text>".
    [[noreturn]] void KindError(TWDBExprToken* node, std::initializer_list<uint8_t> kinds);
    // "Invalid expression <node text> found, <reason>".
    [[noreturn]] void InvalidExpression(TWDBExprToken* node, std::u16string_view reason,
                                        TWDBExprToken* at = nullptr);
    // The one-line SQL text of a node, as messages show it.
    std::u16string NodeText(const TWDBExprToken* node) const;

private:
    // A statement or SQL/PSM statement rule; an empty entry accepts the statement unchanged.
    using THandler = void (TWDBExprValidater::*)(TWDBExprToken* node);

    // Raises text at the first operand of at.
    [[noreturn]] void RaiseAt(const std::u16string& text, TWDBExprToken* at);

    // Dispatch of the expression kinds (wdb_expr_validater.cpp).
    void ValidateColumnName(TWDBExprToken* node);
    void ValidateDynamicParameter(TWDBExprToken* node);
    void ValidateVariableNode(TWDBExprToken* node);
    void ValidateCollateClause(TWDBExprToken* node, int32_t item);
    void BindUnresolvedColumn(TWDBExprToken* node);
    void ReleaseNode(TWDBExprToken* node);
    void ReleaseQuery(TWDBExprToken* query);
    void ReleaseList(TWDBExprToken* list);

    // Type rules (wdb_expr_validater_types.cpp).
    void ValidateBinaryOperator(TWDBExprToken* node);
    void ValidateUnaryOperator(TWDBExprToken* node);
    void ValidatePredicate(TWDBExprToken* node);
    void ValidateConstant(TWDBExprToken* node);
    void ValidateRowValue(TWDBExprToken* node);
    void CheckComparison(TWDBExprToken* node, uint16_t code, TWDBExprToken* left,
                         TWDBExprToken* right);
    void CheckIntervalDifference(TWDBExprToken* node);
    // A `?` operand takes the type of other (declaration and node).
    void InferParameter(TWDBExprToken* parameter, const TWDBExprToken& other);
    // Of two operands, a `?` takes the other's type; two `?` raise "cannot be inferred".
    void InferOperandParameters(TWDBExprToken* left, TWDBExprToken* right);
    void SetParameterType(TWDBExprToken* parameter, int32_t dataType, int32_t subType,
                          int32_t length);

    // Functions (wdb_expr_validater_functions.cpp).
    void ValidateFunction(TWDBExprToken* node);
    void PrepareArguments(TWDBExprToken* node, int32_t first = 0);
    void PrepareArgument(TWDBExprToken* node, int32_t index, int32_t parameterType = 0);
    void CheckArgumentCount(TWDBExprToken* node, int32_t minimum, int32_t maximum);
    void ValidateCommonType(TWDBExprToken* node, TWDBExprToken* holder, int32_t first);
    void ValidateCast(TWDBExprToken* node);
    void ValidateExtract(TWDBExprToken* node);
    void ValidateUserFunction(TWDBExprToken* node);
    void ValidateCase(TWDBExprToken* node);
    void ValidateSingleCharConstant(TWDBExprToken* node);

    // Queries (wdb_expr_validater_query.cpp).
    void ValidateFromClause(TWDBExprToken* query);
    void ValidateSelectList(TWDBExprToken* query);
    void FinishSelectColumn(TWDBExprToken* query, TWDBExprToken* column);
    void CheckAggregateRule(TWDBExprToken* query);
    void ValidateWhere(TWDBExprToken* query);
    void ValidateGroupBy(TWDBExprToken* query);
    void ValidateHaving(TWDBExprToken* query);
    void ValidateSetOperation(TWDBExprToken* query);
    void ValidateOrderBy(TWDBExprToken* query);
    void ValidateRange(TWDBExprToken* query);
    void MoveToSelectColumn(TWDBExprToken* query, TWDBExprToken* node, bool keep, bool noLobCheck,
                            bool byAlias);
    void MoveAggregates(TWDBExprToken* query, TWDBExprToken* node, bool subqueriesToo,
                        bool columnsToo);
    void BindToSelectColumn(TWDBExprToken* node, TWDBExprToken* column, bool noLobCheck);
    bool ResolveColumnInQueries(TWDBExprToken* node);
    void DistributeWhere(TWDBExprToken* query);
    void DistributeJoins(TWDBExprToken* query);
    bool OfferWhereCondition(TWDBExprToken* query, TWDBExprToken* condition);
    bool OfferJoinCondition(TWDBExprToken* query, TWDBExprToken* join, TWDBExprToken* condition,
                            bool insideOr);
    bool AttachCondition(TWDBExprToken* query, TWDBExprToken* join, TWDBExprToken* condition);

    // The handler tables, each filled by the file of its rules.
    void RegisterStatementHandlers();
    void RegisterRoutineHandlers();

    // Statements (wdb_expr_validater_statement.cpp).
    void ValidateStatement(TWDBExprToken* statement);
    void BindDmlTarget(TWDBExprToken* query);
    void ValidateInsert(TWDBExprToken* statement);
    void ValidateUpdate(TWDBExprToken* statement);
    void ValidateDelete(TWDBExprToken* statement);

    TWDBCompiledExpr* FExpr = nullptr;
    bool FStandardNullBehavior;
    std::array<THandler, st::kLast + 1> FStatementHandlers{};
    std::array<THandler, psm::kLast + 1> FPSMHandlers{};
    int32_t FExpectedType = 0;
    uint32_t FExpectedQualifier = 0;
    bool FFilterMode = false;
    uint16_t FParamMode = pm::In;
    int32_t FNextParamNumber = 1;
};

}  // namespace wrendb
