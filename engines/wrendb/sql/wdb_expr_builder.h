#pragma once
// `TWDBExprBuilder`: writes SQL text back from a parse tree.
//
// Used for the normalized text of catalog expressions, the statement at the head of an
// execution plan and the filter conditions inside it (with their scan annotations in plan
// mode). The text it writes parses again to an equivalent tree: identifiers are always
// double-quoted (inner double quotes doubled), literals are written in their typed forms, and
// the normalizations are those of the parser (a simple CASE comes back searched with ELSE NULL,
// LTRIM(s) as TRIM(LEADING ' ', s), type names in their canonical spelling).
//
// Callers set the options, call BuildToken, BuildStatement or BuildSelect, take the text with
// GetText and Clear it. Each session owns one builder; not thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

#include "engines/wrendb/sql/wdb_expr_token.h"

namespace wrendb {

class TWDBExprBuilder {
public:
    TWDBExprBuilder() = default;

    const std::u16string& GetText() const { return FText; }
    void Clear() { FText.clear(); }

    bool ShowParamValues() const { return FShowParamValues; }
    void SetShowParamValues(bool flag) { FShowParamValues = flag; }
    bool PlanMode() const { return FPlanMode; }
    void SetPlanMode(bool flag) { FPlanMode = flag; }
    bool WithStatistics() const { return FWithStatistics; }
    void SetWithStatistics(bool flag) { FWithStatistics = flag; }
    // -1: no indentation; n >= 0: n + 1 units of three blanks after each line break.
    int32_t IndentLevel() const { return FIndentLevel; }
    void SetIndentLevel(int32_t level) { FIndentLevel = level; }
    // Line breaks are CR LF when set, a single blank otherwise.
    bool Formatted() const { return FFormatted; }
    void SetFormatted(bool flag) { FFormatted = flag; }

    // Appends the text of an expression (nothing for null).
    void BuildToken(const TWDBExprToken* token);
    // Appends the text of an INSERT, UPDATE or DELETE statement, or of a query; other
    // statements write nothing; a node that is no statement goes to BuildToken.
    void BuildStatement(const TWDBExprToken* token);
    void BuildSelect(const TWDBExprToken* query, bool isSubQuery);

    // The typed literal of a constant's text.
    void BuildLiteral(std::u16string_view text, int32_t dataType, int32_t subType);
    // The part of a token that is not its operands.
    void BuildTokenText(const TWDBExprToken* token);
    void NewLine();
    // The plan annotation of a condition (scan kind, rows, cost, hint).
    void BuildAnnotation(const TWDBExprToken* token);

    // An identifier in double quotes with inner double quotes doubled.
    static std::u16string QuoteIdentifier(std::u16string_view name);

private:
    void Append(std::u16string_view text) { FText.append(text); }
    void BuildFunction(const TWDBExprToken* token);
    void BuildPredicate(const TWDBExprToken* token);
    void BuildBinary(const TWDBExprToken* token);
    void BuildDataType(const TWDBExprToken* token);
    void BuildOrderList(const TWDBExprToken* list);
    void BuildWhere(const TWDBExprToken* query);
    void BuildFrom(const TWDBExprToken* fromList);
    void BuildHint(const TWDBExprToken* token);

    std::u16string FText;
    bool FShowParamValues = false;
    bool FPlanMode = false;
    bool FWithStatistics = false;
    int32_t FIndentLevel = -1;
    bool FFormatted = false;
};

}  // namespace wrendb
