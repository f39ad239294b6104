#pragma once
// `TExpressionParser`: the lexer and the expression grammar of the Tarn engine. It turns text
// into `TExpToken` trees (exp_token.h).
//
// Two users: a table cursor parses a filter expression with it, and an SQL statement owns one
// parser for its whole text, whose lexer primitives (NextToken, Accept, Consume, marks, ...) the
// clause parsers use and whose grammar entry points they call for every expression, condition
// and column-list item.
//
// Errors are raised as ETarnEngineError with the parser's ErrorCode (TARN_SQLPARSE for SQL,
// TARN_INVALIDFILTER for filters), DatabaseName and TableName as context, the message
// "... in " + Context and a 1-based line and column.
//
// Each entry point returns a new tree owned by the caller; on an error the partial tree is
// freed before the error propagates. A parser is used by one thread at a time; it holds no
// tree between calls.

#include <cstdint>
#include <string>
#include <string_view>

#include "engines/tarn/core/tarn_codes.h"
#include "engines/tarn/sql/exp_token.h"

namespace tarn {

class TExpressionHost;

// Token kinds (NextToken's result); any other value is the single character itself.
constexpr uint8_t tokEnd = 0;
constexpr uint8_t tokIdentifier = 1;
constexpr uint8_t tokBracketName = 2;  // [name]
constexpr uint8_t tokString = 3;       // 'text'
constexpr uint8_t tokQuotedName = 4;   // "name"
constexpr uint8_t tokCharConst = 5;    // #65
constexpr uint8_t tokInteger = 6;
constexpr uint8_t tokReal = 7;

// Parse flags.
constexpr uint8_t pfAggregates = 1;
constexpr uint8_t pfStar = 2;
constexpr uint8_t pfPredicates = 4;
constexpr uint8_t pfParameters = 8;
constexpr uint8_t pfSubQueries = 16;
constexpr uint8_t pfQualified = 32;

// Deepest nesting of one parsed expression; deeper texts raise the invalid-expression error
// instead of exhausting the stack of the parser or of the routines that walk the tree.
constexpr int kMaxExpressionDepth = 400;

class TExpressionParser {
public:
    explicit TExpressionParser(TExpressionHost* owner = nullptr);
    ~TExpressionParser();
    TExpressionParser(const TExpressionParser&) = delete;
    TExpressionParser& operator=(const TExpressionParser&) = delete;

    TExpressionHost* Owner;
    // Error context, set by the owner before each parse.
    TErrorCode ErrorCode = TARN_SQLPARSE;
    std::string DatabaseName;
    std::string TableName;
    std::string Context = "SQL statement";
    // The current query (copied into every node's Query).
    TExpressionHost* Query = nullptr;

    // Starts a text at firstLine / firstColumn. The caller then calls NextToken once.
    void SetText(std::string_view text, int32_t firstLine = 1, int32_t firstColumn = 1);
    void Clear();
    const std::string& GetText() const { return FText; }

    // --- Lexer primitives ---------------------------------------------------------------------
    uint8_t NextToken();
    uint8_t Token() const { return FTokenKind; }
    std::string GetTokenText() const;
    std::string GetMarkedTokenText() const;
    std::string GetTokenValue() const;
    bool TokenIs(uint8_t kind) const { return FTokenKind == kind; }
    bool IsNameToken() const;
    bool IsStringToken() const { return FTokenKind == tokString; }
    bool TokenIsKeyword(std::string_view word) const;
    bool Accept(uint8_t kind);
    void Require(uint8_t kind);
    void Consume(uint8_t kind);
    void ExpectKeyword(std::string_view word);
    void MarkToken();
    int32_t GetTokenColumn() const;
    int32_t GetMarkColumn() const { return FMarkColumn; }
    int32_t GetTokenLine() const { return FLine; }
    int32_t GetMarkLine() const { return FMarkLine; }
    void MarkText();
    std::string GetMarkedText() const;
    void MarkExpressionText();
    // Position of the current token in the text, and the text from such a position to the end
    // of the last token consumed (what a clause parser took since it noted the position).
    size_t GetTokenPos() const { return FTokenStart; }
    std::string GetTextFrom(size_t pos) const {
        return FBeforeBlanks > pos ? FText.substr(pos, FBeforeBlanks - pos) : std::string();
    }
    std::string GetExpressionText() const;
    // A new node: Text from the node mark to the end of the current token, the mark's line and
    // column, the parser's Query. Owned by the caller.
    TExpToken* NewToken();

    // --- Grammar ------------------------------------------------------------------------------
    TExpToken* ParseExpression(uint8_t flags);
    TExpToken* ParseAnd(uint8_t flags);
    TExpToken* ParseNot(uint8_t flags);
    TExpToken* ParsePredicate(uint8_t flags);
    TExpToken* ParseAdditive(uint8_t flags);
    TExpToken* ParseMultiplicative(uint8_t flags);
    TExpToken* ParseUnary(uint8_t flags);
    TExpToken* ParsePrimary(uint8_t flags);
    // Reads an SQL data type at the current token into node's DataType and SubType (and its
    // length or precision and scale as arguments 1 and 2). An unknown name gives false when
    // optional, else raises "Expected SQL data type ...".
    bool ParseDataType(TExpToken* node, uint8_t flags, bool optional);

    // --- Errors -------------------------------------------------------------------------------
    [[noreturn]] void ExpectedError(std::string_view character);
    [[noreturn]] void ExpectedNameError(std::string_view name, bool fromMark = false);
    [[noreturn]] void InvalidExpressionError(bool fromMark = false);
    void CheckNotStar(const TExpToken* node);
    [[noreturn]] void RaiseParseError(const std::string& message, int32_t line, int32_t column);

private:
    bool AtEnd(size_t pos) const { return pos >= FText.size(); }
    char At(size_t pos) const { return pos < FText.size() ? FText[pos] : '\0'; }
    void SkipBlanks();
    void NewLine(size_t afterBreak);
    int32_t ColumnOf(size_t pos) const;
    bool TokenStartsAtBreak() const;

    // Operands of the next level joined by OR (or AND), left-associative.
    TExpToken* ParseLogical(uint8_t flags, std::string_view keyword, uint8_t code,
                            TExpToken* (TExpressionParser::*operand)(uint8_t));
    TExpToken* ParseFunction(uint8_t flags, const struct TFunctionSyntax& syntax);
    TExpToken* ParseCase(uint8_t flags);
    TExpToken* ParseConstant();
    TExpToken* ParseColumn(uint8_t flags);
    TExpToken* ParseInOperand(uint8_t flags, TExpToken* node, bool negated);
    void ExpectSeparator(std::string_view keyword, std::string_view errorText);
    void EnterNesting();

    std::string FText;
    size_t FPos = 0;  // current scan position (after the current token)
    size_t FTokenStart = 0;
    size_t FQuotedEnd = 0;  // end of a quoted token, after its closing delimiter
    uint8_t FTokenKind = tokEnd;
    size_t FMarkPos = 0;
    int32_t FMarkLine = 1;
    int32_t FMarkColumn = 1;
    size_t FTextMark = 0;
    size_t FExpressionMark = 0;
    size_t FBeforeBlanks = 0;  // end of the previous token
    int32_t FLine = 1;
    size_t FLineStart = 0;
    int32_t FColumnBase = 1;
    int FNesting = 0;

    friend class TNestingGuard;
};

}  // namespace tarn
