/*
 * Converts between 8-bit text and UTF-16 through a pair of lookup tables for each code page. Both
 * converters and the character query go through TableFor, which rejects unsupported numbers, has
 * BuildTable fill the tables on first use and hands out a shared reference. The byte-to-character
 * direction comes from ICU and the reverse is derived from it. Conversion then needs no ICU call
 * and treats each position on its own, apart from surrogate pairs.
 */
#include "platform/text/code_page.h"

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <unicode/ucnv.h>

#include "platform/base/exception.h"

namespace platform::text {
namespace {

constexpr int kFirstCodePage = 1250;
constexpr int kLastCodePage = 1258;
constexpr char16_t kUndefined = 0xFFFF;  // not a character: marks an undefined byte

// Takes about 128 KB, so BuildTable allocates it on the heap instead of the stack.
struct CodePageTable {
    std::array<char16_t, 256> toUnicode{};
    // Reverse map: 0 means "no byte" except for U+0000, which always maps to byte 0.
    std::array<uint8_t, 65536> fromUnicode{};
    // Tells a real mapping to byte 0 from an entry that was never filled, since fromUnicode holds
    // 0 in both cases.
    std::array<bool, 65536> hasByte{};
};

std::unique_ptr<CodePageTable> BuildTable(int codePage) {
    auto table = std::make_unique<CodePageTable>();
    UErrorCode status = U_ZERO_ERROR;
    const std::string name = "windows-" + std::to_string(codePage);
    UConverter* converter = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status) || converter == nullptr) {
        throw EConvertError("Code page " + std::to_string(codePage) + " is not available");
    }
    // With the stop callback, an undefined byte makes the conversion fail instead of yielding a
    // substitute character; the loop below relies on that failure.
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    for (int byte = 0; byte < 256; ++byte) {
        const char in = static_cast<char>(byte);
        UChar out[4];
        // ICU functions do nothing when the status already holds a failure, so one undefined byte
        // would otherwise spoil those after it.
        status = U_ZERO_ERROR;
        ucnv_reset(converter);
        const int32_t length = ucnv_toUChars(converter, out, 4, &in, 1, &status);
        table->toUnicode[byte] = (U_SUCCESS(status) && length == 1) ? out[0] : kUndefined;
    }
    ucnv_close(converter);
    // Must run before the reverse map is built, so that these characters get a byte too: 0x81
    // becomes U+0081, and U+0081 leads back to 0x81.
    if (codePage == kCodePageWestern) {
        for (int byte : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
            table->toUnicode[byte] = static_cast<char16_t>(byte);
        }
    }
    for (int byte = 0; byte < 256; ++byte) {
        const char16_t ch = table->toUnicode[byte];
        // If two bytes gave the same character, the lower byte would win.
        if (ch != kUndefined && !table->hasByte[ch]) {
            table->fromUnicode[ch] = static_cast<uint8_t>(byte);
            table->hasByte[ch] = true;
        }
    }
    return table;
}

const CodePageTable& TableFor(int codePage) {
    static std::array<std::unique_ptr<CodePageTable>, kLastCodePage - kFirstCodePage + 1> tables;
    static std::array<std::once_flag, kLastCodePage - kFirstCodePage + 1> once;
    if (!IsSupportedCodePage(codePage)) {
        throw EConvertError("Code page " + std::to_string(codePage) +
                            " is not a supported single-byte code page");
    }
    // Page 1252 uses slot 2. The range check above keeps the index inside both arrays.
    const int index = codePage - kFirstCodePage;
    // When BuildTable throws, call_once leaves the flag unset, so the next call tries again.
    std::call_once(once[index], [&] { tables[index] = BuildTable(codePage); });
    return *tables[index];
}

}  // namespace

bool IsSupportedCodePage(int codePage) noexcept {
    return codePage >= kFirstCodePage && codePage <= kLastCodePage;
}

std::u16string CodePageToUtf16(std::string_view bytes, int codePage, ConversionMode mode) {
    const CodePageTable& table = TableFor(codePage);
    std::u16string out;
    out.resize(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        char16_t ch = table.toUnicode[static_cast<unsigned char>(bytes[i])];
        if (ch == kUndefined) {
            if (mode == ConversionMode::Strict) {
                throw EConvertError("Byte " + std::to_string(static_cast<unsigned char>(bytes[i])) +
                                    " at offset " + std::to_string(i) +
                                    " is undefined in code page " + std::to_string(codePage));
            }
            ch = u'\uFFFD';
        }
        out[i] = ch;
    }
    return out;
}

std::string Utf16ToCodePage(std::u16string_view text, int codePage, ConversionMode mode) {
    const CodePageTable& table = TableFor(codePage);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i];
        if (table.hasByte[ch]) {
            out.push_back(static_cast<char>(table.fromUnicode[ch]));
            continue;
        }
        if (mode == ConversionMode::Strict) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(ch));
            throw EConvertError(std::string("Character U+") + hex + " at offset " + std::to_string(i) + " has no byte in code page " +
                                std::to_string(codePage));
        }
        // A surrogate pair is one character: one "?".
        if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Skips the low half, so the output is shorter than the input here; a lone surrogate
            // falls through and also gives one "?".
            ++i;
        }
        out.push_back('?');
    }
    return out;
}

bool CodePageHasCharacter(int codePage, char16_t ch) noexcept {
    if (!IsSupportedCodePage(codePage)) {
        return false;
    }
    // TableFor can still throw while building a supported page, and an exception leaving a
    // noexcept function would end the program.
    try {
        return TableFor(codePage).hasByte[ch];
    } catch (const Exception&) {
        return false;
    }
}

}  // namespace platform::text
