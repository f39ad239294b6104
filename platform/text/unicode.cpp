/*
 * Converts text between UTF-8 and UTF-16 and checks either form for validity. The UTF-8 converter
 * and the UTF-8 check share one decoder, which moves a position held by the caller, so the check
 * refuses just the sequences that the converter raises on or replaces. In the other direction
 * surrogate pairs are joined in the conversion loop and a second helper writes the bytes. The mode
 * only decides what becomes of a bad sequence; no state is kept between calls.
 */
#include "platform/text/unicode.h"

#include <string>

#include "platform/base/exception.h"

namespace platform::text {
namespace {

constexpr char16_t kReplacementCharacter = u'\uFFFD';

[[noreturn]] void RaiseInvalid(const char* form, size_t offset) {
    throw EConvertError(std::string("Invalid ") + form + " sequence at offset " +
                        std::to_string(offset));
}

// Decodes one UTF-8 sequence at `pos`. Returns the scalar value and advances `pos`, or returns
// -1 and advances `pos` past the maximal invalid subpart (one byte at least), as Unicode's
// "substitution of maximal subparts" recommends.
int32_t DecodeUtf8(std::string_view in, size_t& pos) {
    // Needs `pos` to be inside `in`: the lead byte is read without a check, and the callers' loop
    // conditions guarantee it.
    const auto lead = static_cast<unsigned char>(in[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int length;
    char32_t value;
    // These bounds apply to the second byte only, since overlong forms, surrogates and values
    // above U+10FFFF already show there. In E0 80 80 the second byte 80 is below A0, so the
    // invalid part is E0 alone.
    unsigned char lowerBound = 0x80;
    unsigned char upperBound = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) {
            lowerBound = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            upperBound = 0x9F;  // no encoded surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) {
            lowerBound = 0x90;
        } else if (lead == 0xF4) {
            upperBound = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        // Stray continuation bytes (80..BF), C0, C1 and F5..FF end here. Stepping over the byte
        // keeps the callers' loops moving.
        ++pos;
        return -1;
    }
    size_t next = pos + 1;
    for (int i = 1; i < length; ++i, ++next) {
        if (next >= in.size()) {
            // A sequence cut off by the end of the input is one fault: E2 82 at the end gives a
            // single U+FFFD.
            pos = next;
            return -1;
        }
        const auto byte = static_cast<unsigned char>(in[next]);
        const unsigned char low = i == 1 ? lowerBound : 0x80;
        const unsigned char high = i == 1 ? upperBound : 0xBF;
        if (byte < low || byte > high) {
            // The byte that does not fit is left unread because it may start a sequence of its
            // own: E2 41 gives U+FFFD and then "A".
            pos = next;
            return -1;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (byte & 0x3F);
    }
    pos = next;
    return static_cast<int32_t>(value);
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

void AppendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        // The 20 bits left are split in halves: U+1F600 leaves 0xF600, which gives D83D and DE00.
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

std::u16string Utf8ToUtf16(std::string_view utf8, ConversionMode mode) {
    std::u16string out;
    // Enough for any input: one to three bytes give one unit, four give two, and a replacement
    // uses up at least one byte.
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        // Fast path for ASCII runs.
        if (static_cast<unsigned char>(utf8[pos]) < 0x80) {
            out.push_back(static_cast<char16_t>(utf8[pos++]));
            continue;
        }
        // The decoder moves `pos` even when it fails, so the start is kept for the error's offset.
        const size_t start = pos;
        const int32_t cp = DecodeUtf8(utf8, pos);
        if (cp < 0) {
            if (mode == ConversionMode::Strict) {
                RaiseInvalid("UTF-8", start);
            }
            out.push_back(kReplacementCharacter);
        } else {
            AppendCodePoint(out, static_cast<char32_t>(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16, ConversionMode mode) {
    std::string out;
    // Exact for ASCII only; a unit can need three bytes, and the string then grows.
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            const bool paired = unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
                                utf16[i + 1] <= 0xDFFF;
            if (!paired) {
                if (mode == ConversionMode::Strict) {
                    RaiseInvalid("UTF-16", i);
                }
                AppendUtf8(out, kReplacementCharacter);
                // Only the lone surrogate is used up; the unit after it is examined on its own in
                // the next round.
                continue;
            }
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The low half is then skipped, or
            // it would be taken for a lone surrogate.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

bool IsValidUtf8(std::string_view utf8) noexcept {
    size_t pos = 0;
    while (pos < utf8.size()) {
        if (DecodeUtf8(utf8, pos) < 0) {
            return false;
        }
    }
    return true;
}

bool IsValidUtf16(std::u16string_view utf16) noexcept {
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) {
                return false;
            }
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace platform::text
