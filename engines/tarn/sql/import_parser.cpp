/*
 * Cuts a zero-terminated buffer into tokens by moving one position forward, copying text only when
 * it is asked for. SetText must come first, because the pointers start out null. Each NextToken
 * call records the token's start, end and kind, and the text, value, column and error methods read
 * that shared state. Line ends come out as ordinary tokens, so the caller has to call NextLine
 * after one to keep lines and columns right.
 */
#include "engines/tarn/sql/import_parser.h"

#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/core/tarn_engine_error.h"

namespace tarn {

void TImportParser::SetText(const char* buffer) {
    FBuffer = buffer;
    FPosition = buffer;
    FTokenStart = buffer;
    FTokenEnd = buffer;
    FLineStart = buffer;
    FKind = kImportEnd;
    FLine = 1;
}

uint8_t TImportParser::NextToken() {
    // The delimiter is tested before blanks and quotes: a blank or quote delimiter must still
    // separate values instead of being skipped or opening a quoted value.
    while (*FPosition == ' ' && Delimiter != ' ') {
        ++FPosition;
    }
    FTokenStart = FPosition;
    const char c = *FPosition;
    if (IsStop(c)) {
        FKind = static_cast<uint8_t>(c);
        // The position never passes the zero byte, so further calls answer kind 0 again instead of
        // reading beyond the buffer.
        if (c != '\0') {
            ++FPosition;
        }
    } else if (c == '\'' || c == '"') {
        const char* p = FPosition + 1;
        for (;;) {
            const char ch = *p;
            if (ch == '\0' || ch == '\r' || ch == '\n') {
                // The value ends with the line: the position stays on the line end, the token
                // text is what was read of the value.
                FPosition = p;
                // Set before raising, because the error message takes the token text up to this
                // end.
                FTokenEnd = p;
                ExpectedError(c);
            }
            if (ch == c) {
                // In 'it''s' the quote after "it" has another behind it, so both are passed and
                // the scan goes on; the last quote has none and closes the value. Looking one
                // character ahead stays inside the buffer, since at worst it meets the zero byte.
                if (p[1] != c) {
                    ++p;
                    break;
                }
                ++p;
            }
            ++p;
        }
        FPosition = p;
        FKind = c == '\'' ? kImportSingleQuoted : kImportDoubleQuoted;
    } else {
        while (!IsStop(*FPosition)) {
            ++FPosition;
        }
        FKind = kImportValue;
    }
    FTokenEnd = FPosition;
    return FKind;
}

std::string TImportParser::GetTokenText() const {
    return std::string(FTokenStart, FTokenEnd);
}

std::string TImportParser::GetTokenValue() const {
    if (FKind == kImportSingleQuoted || FKind == kImportDoubleQuoted) {
        const char quote = FKind == kImportSingleQuoted ? '\'' : '"';
        // Drops the enclosing quotes: 'ab' is 4 characters long, so 2 are taken from the second
        // one on.
        return DequoteString(quote, std::string_view(FTokenStart + 1, FTokenEnd - FTokenStart - 2));
    }
    return DequoteString('\0', std::string_view(FTokenStart, FTokenEnd - FTokenStart));
}

void TImportParser::NextLine() {
    ++FLine;
    FLineStart = FPosition;
}

int32_t TImportParser::GetColumn() const {
    return static_cast<int32_t>(FTokenStart - FLineStart) + 1;
}

void TImportParser::ExpectedError(char c) const {
    const char at = *FTokenStart;
    if (at == '\0' || at == '\r' || at == '\n') {
        RaiseError("Missing " + std::string(1, c));
    }
    RaiseError("Expected " + std::string(1, c) + " but instead found " + GetTokenText());
}

void TImportParser::InvalidExpressionError() const {
    RaiseError("Invalid expression " + GetTokenText() + " found ");
}

void TImportParser::RaiseError(const std::string& message) const {
    // The qualifier is needed because the plain name would find this method and not the free
    // function.
    tarn::RaiseError(ErrorCode, {.Database = DatabaseName,
                                 .Table = TableName,
                                 .Message = message + " in " + Context,
                                 .Line = static_cast<uint32_t>(FLine),
                                 .Column = static_cast<uint32_t>(GetColumn())});
}

}  // namespace tarn
