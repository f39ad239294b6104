/*
 * Composes engine exceptions from a code and a frame, throws them, and turns a caught exception
 * back into a code and text for reporting. The raise functions fill the frame first; the
 * constructor then adds the prefix to the message and keeps the bare text for ErrorText.
 */
#include "engines/wrendb/foundation/wdb_exception.h"

#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "platform/text/unicode.h"

namespace wrendb {

std::u16string EWDBException::BuildMessage(int32_t code, std::u16string_view text) {
    if (code < 1 || code > 9999) {
        return std::u16string(text);
    }
    std::u16string message = FormatText(texts::kMessagePrefix, {IntegerToStr(code)});
    message.append(text);
    return message;
}

EWDBException::EWDBException(int32_t code, std::u16string text)
    : EWDBException(code, std::move(text), 0, 0) {}

// The base is initialised before the members, so BuildMessage reads text before it is moved into
// FErrorText.
EWDBException::EWDBException(int32_t code, std::u16string text, int32_t line, int32_t column)
    : platform::Exception(BuildMessage(code, text)),
      FErrorCode(code),
      FErrorText(std::move(text)),
      FErrorLine(line),
      FErrorColumn(column) {}

void RaiseWDBError(int32_t code, std::u16string_view format,
                   std::initializer_list<std::u16string_view> args) {
    throw EWDBException(code, FormatText(format, args));
}

void RaiseWDBErrorAt(int32_t code, int32_t line, int32_t column, std::u16string_view format,
                     std::initializer_list<std::u16string_view> args) {
    throw EWDBException(code, FormatText(format, args), line, column);
}

void RaiseAbort(std::u16string_view message) {
    throw EWDBAbortException(std::u16string(message));
}

int32_t ExceptionErrorCode(const std::exception& e) noexcept {
    if (const auto* wdb = dynamic_cast<const EWDBException*>(&e)) {
        return wdb->ErrorCode();
    }
    return kErrorOther;
}

std::u16string ExceptionErrorText(const std::exception& e) {
    // Tested before platform::Exception, its base class, whose Message would bring the prefix
    // along: an engine error with code 401 gives its bare text here, without "WrenDB Error #401 ".
    if (const auto* wdb = dynamic_cast<const EWDBException*>(&e)) {
        return wdb->ErrorText();
    }
    if (const auto* platformError = dynamic_cast<const platform::Exception*>(&e)) {
        return platformError->Message();
    }
    return platform::text::U16(e.what());
}

}  // namespace wrendb
