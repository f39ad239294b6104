#pragma once
// Single-byte Windows code pages (1250-1258): the 8-bit text of the Tarn engine, of WrenDB's
// "ANSI" configurations and of module interfaces. Each code page is read once from ICU's
// converter into a 256-entry table and its reverse; conversions afterwards are table look-ups.
//
// In 1252 the five bytes 81, 8D, 8F, 90 and 9D, which the code page leaves undefined, map to
// the C1 controls U+0081, U+008D, U+008F, U+0090 and U+009D and back, so every byte value
// round-trips. Other undefined bytes (in 1253, 1255, ...) raise in the strict form and give
// U+FFFD in the replacing form. Characters a code page lacks raise in the strict form and give
// "?" in the replacing form. Multi-byte code pages are refused with `EConvertError`.
//
// Thread-safe: the tables are built once under std::call_once and then only read.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/unicode.h"

namespace platform::text {

constexpr int kCodePageWestern = 1252;

// True for the single-byte Windows code pages 1250-1258.
bool IsSupportedCodePage(int codePage) noexcept;

// Raise EConvertError for an unsupported code page, and in the strict form for a byte the code
// page leaves undefined or a character it lacks (and for a lone surrogate).
std::u16string CodePageToUtf16(std::string_view bytes, int codePage,
                               ConversionMode mode = ConversionMode::Strict);
std::string Utf16ToCodePage(std::u16string_view text, int codePage,
                            ConversionMode mode = ConversionMode::Strict);

// True when `ch` has a byte in `codePage` (false for unsupported code pages).
bool CodePageHasCharacter(int codePage, char16_t ch) noexcept;

}  // namespace platform::text
