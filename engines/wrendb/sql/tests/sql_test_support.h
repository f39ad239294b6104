#pragma once
// Helpers shared by the SQL tests: a parser and builder pair, parsing a text in one of the
// three modes, the error a text raises, and the builder's text of a tree.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/sql/wdb_standalone_expr.h"
#include "platform/text/unicode.h"

namespace wrendb::test {

using TMode = TWDBStandaloneExpr::TMode;

// The contexts the tests parse in: a session's statements, and an expression that allows
// everything an expression can hold.
constexpr uint32_t kStatementFlags = pf::kDatabaseStatement;
constexpr uint32_t kRichExpressionFlags = pf::AllowContains | pf::AllowTableQualifier |
                                          pf::AllowSchemaQualifier | pf::AllowQueryExpression |
                                          pf::AllowDynamicParameters | pf::AllowRowValues |
                                          pf::AllowAggregates | pf::AllowExceptionHandling;

inline std::u16string U16(std::string_view text) {
    return platform::text::U16(text);
}
inline std::string U8(std::u16string_view text) {
    return platform::text::U8(text);
}

struct TSqlFixture {
    TWDBExprParser Parser;
    TWDBExprBuilder Builder;

    std::unique_ptr<TWDBStandaloneExpr> NewExpr(TMode mode, uint32_t flags,
                                                std::u16string_view text) {
        auto expr = std::make_unique<TWDBStandaloneExpr>(Parser, Builder, mode, flags);
        expr->SetText(std::u16string(text));
        return expr;
    }
    // Parses and returns the compiled expression (its Token is the tree).
    std::unique_ptr<TWDBStandaloneExpr> Parse(TMode mode, uint32_t flags, std::string_view text) {
        auto expr = NewExpr(mode, flags, U16(text));
        expr->Compile();
        return expr;
    }
    std::unique_ptr<TWDBStandaloneExpr> Statement(std::string_view text) {
        return Parse(TMode::Statement, kStatementFlags, text);
    }
    std::unique_ptr<TWDBStandaloneExpr> Expression(std::string_view text,
                                                   uint32_t flags = kRichExpressionFlags) {
        return Parse(TMode::Expression, flags, text);
    }
    // The builder's one-line text of the expression's tree.
    std::string Build(const TWDBStandaloneExpr& expr) {
        return U8(expr.BuildText(nullptr, false, false, false));
    }
};

// The parse error of a text: code 700 with its text, line and column; code 0 when it parsed.
struct TSqlError {
    int32_t Code = 0;
    std::string Text;
    int32_t Line = 0;
    int32_t Column = 0;
};

// The error a call raises: code 700 with its text, line and column; code 0 when none.
template <class F>
TSqlError ErrorOf(F&& call) {
    TSqlError error;
    try {
        call();
    } catch (const EWDBException& e) {
        error.Code = e.ErrorCode();
        error.Text = U8(e.ErrorText());
        error.Line = e.ErrorLine();
        error.Column = e.ErrorColumn();
    }
    return error;
}

inline TSqlError ParseError(TSqlFixture& fixture, TMode mode, uint32_t flags,
                            std::string_view text) {
    return ErrorOf([&] { fixture.Parse(mode, flags, text); });
}

}  // namespace wrendb::test
