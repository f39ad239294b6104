#pragma once
// `TWDBStandaloneExpr`: a compiled expression that parses with a parser and builds text with a
// builder it is given, in one of three modes (expression, query, statement).
//
// The catalog's expression classes (catalog expressions, statements, views, routines) are the
// real homes of these hooks; until the catalog is built, this class stands in for them behind
// the same virtual operations of `TWDBCompiledExpr`, for the tests, the benchmark and callers
// that hold SQL text without a catalog. It validates nothing (Validate does nothing).
//
// The parser and builder are not owned and must outlive the expression. Not thread-safe.

#include <cstdint>
#include <string>

#include "engines/wrendb/sql/wdb_compiled_expr.h"
#include "engines/wrendb/sql/wdb_expr_builder.h"
#include "engines/wrendb/sql/wdb_expr_parser.h"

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

    // "expression", "query" or "statement".
    std::u16string GetExprType() const override;
    TWDBExprTokenPtr Parse() override;
    bool AllowsTableQualifier() const override { return FAllowsTableQualifier; }
    // One line, no indentation: the builder's text of token (the root when null).
    std::u16string BuildText(const TWDBExprToken* token, bool planMode, bool showParamValues,
                             bool withStatistics) const override;

    void SetAllowsTableQualifier(bool flag) { FAllowsTableQualifier = flag; }
    uint32_t Flags() const { return FFlags; }

private:
    TWDBExprParser& FParser;
    TWDBExprBuilder& FBuilder;
    TMode FMode;
    uint32_t FFlags;
    bool FAllowsTableQualifier = false;
};

}  // namespace wrendb
