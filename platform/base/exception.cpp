/*
 * Keeps an exception's message in two forms, converting to UTF-8 whenever the UTF-16 text is set,
 * so that what() can be noexcept and just return a stored pointer.
 */
#include "platform/base/exception.h"

#include <utility>

#include "platform/text/unicode.h"

namespace platform {

Exception::Exception(std::u16string message)
    : FMessage(std::move(message)), FWhat(text::Utf16ToUtf8(FMessage, text::ConversionMode::Replacing)) {}

// FWhat is made from the converted FMessage, so both forms show the same replacements. This needs
// FMessage declared before FWhat.
Exception::Exception(std::string_view utf8Message)
    : FMessage(text::Utf8ToUtf16(utf8Message, text::ConversionMode::Replacing)),
      FWhat(text::Utf16ToUtf8(FMessage, text::ConversionMode::Replacing)) {}

Exception::~Exception() = default;

void Exception::SetMessage(std::u16string message) {
    // Converted before the move, which gives up the contents of message.
    FWhat = text::Utf16ToUtf8(message, text::ConversionMode::Replacing);
    FMessage = std::move(message);
}

EAbort::EAbort() : Exception(std::u16string(u"Operation aborted")) {}

}  // namespace platform
