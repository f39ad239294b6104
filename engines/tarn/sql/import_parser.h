#pragma once
// `TImportParser`: the tokenizer of delimited text files. It splits one zero-terminated chunk of
// an import file into values, delimiters and line ends, and raises the import's errors with the
// line and column of the token concerned. The table cursor's import (TDataCursor::ImportTable)
// restarts it on every chunk it reads; lines and columns count from the start of the chunk.
//
// Tokens (NextToken answers the kind):
//   0   the end of the chunk (a zero byte); the position stays on it
//   1   a plain value: from its first non-blank character up to, not including, the next
//       delimiter, carriage return, line feed or zero byte (inner and trailing blanks and
//       quotes are part of it)
//   3   a value in single quotes, a doubled single quote standing for one
//   4   a value in double quotes, a doubled double quote standing for one
//   other  a stop character itself, by its code: the delimiter, 13 or 10
// Blanks (character 32 only) before a token are skipped, unless the blank is the delimiter.
// The delimiter is recognised before a quote, so a quote character can serve as delimiter; a
// delimiter whose code is a token kind or a line-end character cannot be told apart from those
// tokens (the importer refuses such delimiters).
//
// Errors are ETarnEngineError with ErrorCode, DatabaseName and TableName as context, the message
// followed by " in " + Context, and the current line and the token's column.
//
// The parser reads the caller's buffer, which must stay alive and zero-terminated while it is
// used; it owns nothing. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engines/tarn/core/tarn_codes.h"

namespace tarn {

class TDataCursor;

// Token kinds of the parser.
constexpr uint8_t kImportEnd = 0;
constexpr uint8_t kImportValue = 1;
constexpr uint8_t kImportSingleQuoted = 3;
constexpr uint8_t kImportDoubleQuoted = 4;
constexpr uint8_t kImportCarriageReturn = 13;
constexpr uint8_t kImportLineFeed = 10;

class TImportParser {
public:
    // The cursor the import runs for (borrowed; the parser never uses it itself).
    explicit TImportParser(TDataCursor* cursor) : Cursor(cursor) {}

    TDataCursor* Cursor;
    // The byte that separates values.
    char Delimiter = ',';
    // The error context; the importer sets TARN_IMPORTERROR, the table name and "import data".
    TErrorCode ErrorCode = TARN_IMPORTERROR;
    std::string DatabaseName;
    std::string TableName;
    std::string Context = "import data";

    // Restarts on a zero-terminated buffer: every position at its start, kind 0, line 1.
    void SetText(const char* buffer);
    // Reads the next token and answers its kind. Raises ExpectedError with the quote for a
    // quoted value that a zero byte, carriage return or line feed cuts off (the position is
    // then left on that character).
    uint8_t NextToken();
    bool TokenIs(uint8_t kind) const { return FKind == kind; }
    uint8_t Kind() const { return FKind; }
    // The raw text of the current token (quotes included; empty for the end).
    std::string GetTokenText() const;
    // The value of the current token: the text between the quotes of a quoted value with its
    // doubled quotes made single; for other tokens the raw text with every doubled single and
    // doubled double quote made single.
    std::string GetTokenValue() const;
    // After a line end: the line number goes up by one and the line starts at the position.
    void NextLine();
    // The current token's 1-based column in its line, and the current line number.
    int32_t GetColumn() const;
    int32_t Line() const { return FLine; }
    // Bytes of the buffer before the position (the token after the current one starts there or
    // after blanks).
    size_t Offset() const { return static_cast<size_t>(FPosition - FBuffer); }

    // At a token that starts at a zero byte, a carriage return or a line feed:
    // "Missing <c> in <Context>"; otherwise "Expected <c> but instead found <token text> in
    // <Context>".
    [[noreturn]] void ExpectedError(char c) const;
    // "Invalid expression <token text> found  in <Context>".
    [[noreturn]] void InvalidExpressionError() const;
    // "<message> in <Context>".
    [[noreturn]] void RaiseError(const std::string& message) const;

private:
    bool IsStop(char c) const { return c == '\0' || c == '\r' || c == '\n' || c == Delimiter; }

    const char* FBuffer = nullptr;
    const char* FPosition = nullptr;
    const char* FTokenStart = nullptr;
    // End of the current token (after the closing quote of a quoted value).
    const char* FTokenEnd = nullptr;
    uint8_t FKind = kImportEnd;
    int32_t FLine = 1;
    const char* FLineStart = nullptr;
};

}  // namespace tarn
