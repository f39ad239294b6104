#pragma once
// The fixture of the validator tests: the standard test catalog, a parser, builder and
// validator (StandardNullBehavior chosen per fixture), and helpers that validate a text in
// statement, query or expression mode and return the expression or the error.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/sql/tests/sql_test_support.h"
#include "engines/wrendb/sql/tests/wdb_test_catalog.h"
#include "engines/wrendb/sql/wdb_expr_validater.h"

namespace wrendb::test {

struct TValidaterFixture {
    explicit TValidaterFixture(bool standardNullBehavior = true) : Validater(standardNullBehavior) {
        Catalog.AddStandardSchema();
    }

    TTestCatalog Catalog;
    TWDBExprParser Parser;
    TWDBExprBuilder Builder;
    TWDBExprValidater Validater;

    std::unique_ptr<TTestCatalogExpr> New(TMode mode, std::string_view text, uint32_t flags = 0) {
        if (flags == 0) {
            flags = mode == TMode::Statement ? kStatementFlags
                                             : (kRichExpressionFlags | pf::AllowDatabaseQualifier);
        }
        auto expr =
            std::make_unique<TTestCatalogExpr>(Catalog, Parser, Builder, Validater, mode, flags);
        expr->SetText(U16(text));
        return expr;
    }
    // A statement validated (raises on error).
    std::unique_ptr<TTestCatalogExpr> Statement(std::string_view text) {
        auto expr = New(TMode::Statement, text);
        expr->Compile();
        return expr;
    }
    // An expression over the own table t, validated as a filter when filter is set.
    std::unique_ptr<TTestCatalogExpr> Expression(std::string_view text, bool filter = false,
                                                 int32_t expectedType = 0) {
        auto expr = New(TMode::Expression, text);
        expr->SetOwnTable(u"t");
        expr->SetFilterMode(filter);
        expr->SetExpectedType(expectedType, 0);
        expr->Compile();
        return expr;
    }
    std::string Build(const TWDBExprToken* node, const TWDBStandaloneExpr& expr) {
        return U8(expr.BuildText(node, false, false, false));
    }
};

// The message inside the 700 frame ("... (message)").
inline std::string InnerMessage(const std::string& text) {
    const size_t open = text.find(" (", text.find(" and column "));
    if (open == std::string::npos || text.empty() || text.back() != ')') {
        return text;
    }
    return text.substr(open + 2, text.size() - open - 3);
}

}  // namespace wrendb::test
