// Text conversions between 8-bit code pages and UTF-16, and the system error texts.

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "engines/wrendb/foundation/wdb_environment.h"
#include "platform/base/exception.h"
#include "platform/text/code_page.h"
#include "platform/text/unicode.h"

namespace wrendb {

namespace {

// Code page 0 stands for the engine default; other numbers pass through unchanged.
int32_t ResolveCodePage(int32_t codePage) noexcept {
    return codePage == 0 ? kDefaultAnsiCodePage : codePage;
}

}  // namespace

std::u16string AnsiToUnicodeStr(std::string_view text, int32_t codePage) {
    // The text ends at its first NUL even when the view is longer, so the bytes "ab", NUL, "cd"
    // convert as "ab".
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }
    if (text.empty()) {
        return {};
    }
    try {
        return platform::text::CodePageToUtf16(text, ResolveCodePage(codePage),
                                               platform::text::ConversionMode::Replacing);
    } catch (const platform::Exception&) {
        // A conversion that throws yields the same empty string as empty input, so callers cannot
        // tell the two apart.
        return {};
    }
}

std::string UnicodeToAnsiStr(std::u16string_view text, int32_t codePage) {
    const size_t nul = text.find(u'\0');
    if (nul != std::u16string_view::npos) {
        text = text.substr(0, nul);
    }
    if (text.empty()) {
        return {};
    }
    try {
        return platform::text::Utf16ToCodePage(text, ResolveCodePage(codePage),
                                               platform::text::ConversionMode::Replacing);
    } catch (const platform::Exception&) {
        return {};
    }
}

std::u16string GetSystemErrorMessage(int32_t code) {
    if (code <= 0) {
        return {};
    }
    char buffer[256];
    // The GNU form returns the text (possibly a static one) and never fails.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    // Read the returned pointer and not buffer: the GNU function may leave buffer untouched when
    // it returns a static text.
    std::string_view message(text);
    // A code the C library does not know gives an empty result, as zero and negative codes do.
    if (message.starts_with("Unknown error")) {
        return {};
    }
    return platform::text::U16(message);
}

void SleepFor(int32_t milliseconds) {
    // Negative durations count as zero.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds));
}

}  // namespace wrendb
