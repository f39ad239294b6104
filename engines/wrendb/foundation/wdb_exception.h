#pragma once
// The exceptions of the WrenDB engine.
//
// `EWDBException` is the one exception through which the engine reports a failure to its
// caller: a code from wdb_error_codes.h, the text composed at the raise site and, for errors
// found in SQL text, the line and column. Its message is "WrenDB Error #<code> <text>" for codes
// 1..9999 and the text alone for any other code (0, negative, 10000 and above); an empty text
// with a prefixed code gives the prefix alone, ending in its blank. The position never appears
// in the message: raise sites put it in their own text.
//
// `EWDBAbortException` abandons a restore or an update-file load; `EWDBSocketException` is the
// client and server layer's failure. Neither carries a code.
//
// Raise sites use RaiseWDBError / RaiseWDBErrorAt, which fill a frame of wdb_error_codes.h with
// FormatText. Exceptions are values: copyable, thread-compatible.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/base/exception.h"

namespace wrendb {

class EWDBException : public platform::Exception {
public:
    // Create: line and column stay 0.
    EWDBException(int32_t code, std::u16string text);
    // CreateWithPosition: the same message rule; line and column are stored.
    EWDBException(int32_t code, std::u16string text, int32_t line, int32_t column);

    int32_t ErrorCode() const noexcept { return FErrorCode; }
    const std::u16string& ErrorText() const noexcept { return FErrorText; }
    int32_t ErrorLine() const noexcept { return FErrorLine; }
    int32_t ErrorColumn() const noexcept { return FErrorColumn; }

    // The message of a code and text: "WrenDB Error #<code> " + text for 1 <= code <= 9999,
    // else the text alone.
    static std::u16string BuildMessage(int32_t code, std::u16string_view text);

private:
    int32_t FErrorCode;
    std::u16string FErrorText;
    int32_t FErrorLine;
    int32_t FErrorColumn;
};

class EWDBAbortException : public platform::Exception {
public:
    using platform::Exception::Exception;
};

class EWDBSocketException : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// Raises EWDBException(code, FormatText(format, args)).
[[noreturn]] void RaiseWDBError(int32_t code, std::u16string_view format,
                                std::initializer_list<std::u16string_view> args = {});
// Raises EWDBException(code, FormatText(format, args), line, column).
[[noreturn]] void RaiseWDBErrorAt(int32_t code, int32_t line, int32_t column,
                                  std::u16string_view format,
                                  std::initializer_list<std::u16string_view> args = {});
// Raises EWDBAbortException with the message ("Invalid backup file", "Invalid update file").
[[noreturn]] void RaiseAbort(std::u16string_view message);

// The code and text under which any exception is reported where a code must be given: the
// engine exception's own, else kErrorOther (9999) and the exception's message.
int32_t ExceptionErrorCode(const std::exception& e) noexcept;
std::u16string ExceptionErrorText(const std::exception& e);

}  // namespace wrendb
