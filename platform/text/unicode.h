#pragma once
// Conversions between UTF-8 and UTF-16, the two Unicode forms of the system: UTF-16 is the text
// type of the engines and the data-set layer, UTF-8 is used only at the operating-system edge
// (paths, console, arguments, logs).
//
// Each conversion has a strict form, which raises `platform::EConvertError` on invalid input
// (a malformed or overlong UTF-8 sequence, an encoded surrogate, a lone UTF-16 surrogate), and a
// replacing form, which puts U+FFFD in place of each invalid sequence. Pure functions:
// thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::text {

enum class ConversionMode {
    Strict,     // invalid input raises EConvertError
    Replacing,  // invalid input is replaced ("?" for code pages, U+FFFD for Unicode forms)
};

// Raises EConvertError (strict form) naming the byte or code-unit offset of the fault.
std::u16string Utf8ToUtf16(std::string_view utf8, ConversionMode mode = ConversionMode::Strict);
std::string Utf16ToUtf8(std::u16string_view utf16, ConversionMode mode = ConversionMode::Strict);

bool IsValidUtf8(std::string_view utf8) noexcept;
bool IsValidUtf16(std::u16string_view utf16) noexcept;

// Appends the UTF-16 form of one Unicode scalar value (U+0000..U+10FFFF, not a surrogate).
void AppendCodePoint(std::u16string& out, char32_t codePoint);

// Shorthand for literals and OS-edge texts known to be valid: replacing conversions.
inline std::u16string U16(std::string_view utf8) {
    return Utf8ToUtf16(utf8, ConversionMode::Replacing);
}
inline std::string U8(std::u16string_view utf16) {
    return Utf16ToUtf8(utf16, ConversionMode::Replacing);
}

}  // namespace platform::text
