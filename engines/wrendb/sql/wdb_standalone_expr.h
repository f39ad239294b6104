#pragma once
// `TWDBStandaloneExpr`: a compiled expression that parses with a parser and builds text with a
// builder it is given, in one of three modes (expression, query, statement).
//
// The catalog's expression classes (catalog expressions, statements, views, routines) are the
// real homes of these hooks; until the catalog is built, this class stands in for them behind
// the same virtual operations of `TWDBCompiledExpr`, for the tests, the benchmark and callers
// that hold SQL text without a catalog. With a validator (SetValidater) it validates as a
// catalog expression does: ExpectedType, ExpectedQualifier and FilterMode as set here, the
// references given back at once when validation fails and else when the tree is cleared;
// without one it validates nothing. Name look-ups are left to descendants (the tests' catalog).
//
// The parser, builder and validator are not owned and must outlive the expression. Not
// thread-safe.

#include <cstdint>
#include <string>

#include "engines/wrendb/sql/wdb_compiled_expr.h"
#include "engines/wrendb/sql/wdb_expr_builder.h"
#include "engines/wrendb/sql/wdb_expr_parser.h"
#include "engines/wrendb/sql/wdb_expr_validater.h"

namespace wrendb {

class TWDBStandaloneExpr : public TWDBCompiledExpr {
public:
    enum class TMode : uint8_t {
        Expression,  // ParseExpression (filters, column and CHECK expressions)
        Query,       // ParseQueryExpression (view queries)
        Statement,   // ParseStatement (statements)
    };

    TWDBStandaloneExpr(TWDBExprParser& parser, TWDBExprBuilder& builder, TMode mode,
                       uint32_t flags);
    // Gives back what validation took while this class's overrides are still in place.
    ~TWDBStandaloneExpr() override;

    // "expression", "query" or "statement".
    std::u16string GetExprType() const override;
    TWDBExprTokenPtr Parse() override;
    // With a validator: SetExpr, the expectations set here, Validate; on failure the
    // references are released before the error passes on.
    void Validate() override;
    // Gives back the references of a validated tree before it is freed.
    void Clear() override;
    void ReleaseReferences() override;
    bool AllowsTableQualifier() const override { return FAllowsTableQualifier; }
    // One line, no indentation: the builder's text of token (the root when null).
    std::u16string BuildText(const TWDBExprToken* token, bool planMode, bool showParamValues,
                             bool withStatistics) const override;

    void SetAllowsTableQualifier(bool flag) { FAllowsTableQualifier = flag; }
    // The validator of Validate (null: no validation), and what the owner sets on it.
    void SetValidater(TWDBExprValidater* validater) { FValidater = validater; }
    TWDBExprValidater* Validater() const { return FValidater; }
    void SetExpectedType(int32_t dataType, uint32_t qualifier) {
        FExpectedType = dataType;
        FExpectedQualifier = qualifier;
    }
    void SetFilterMode(bool flag) { FFilterMode = flag; }
    uint32_t Flags() const { return FFlags; }

private:
    TWDBExprParser& FParser;
    TWDBExprBuilder& FBuilder;
    TMode FMode;
    uint32_t FFlags;
    bool FAllowsTableQualifier = false;
    TWDBExprValidater* FValidater = nullptr;
    int32_t FExpectedType = 0;
    uint32_t FExpectedQualifier = 0;
    bool FFilterMode = false;
    bool FReferencesTaken = false;  // a validated tree holds references
};

}  // namespace wrendb
