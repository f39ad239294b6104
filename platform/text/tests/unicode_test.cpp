/*
 * Checks the UTF-8 and UTF-16 conversions, first over the whole range of valid characters, then on
 * malformed input. Each malformed text must fail validation, raise in strict form and convert in
 * replacing form.
 */
#include "platform/text/unicode.h"

#include <gtest/gtest.h>

#include "platform/base/exception.h"

namespace platform::text {
namespace {

TEST(UnicodeTest, EveryScalarValueRoundTrips) {
    std::u16string all;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates are not characters by themselves and have no valid UTF-8 form, so they would
        // make the strict conversion raise.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        AppendCodePoint(all, cp);
    }
    const std::string utf8 = Utf16ToUtf8(all);
    EXPECT_TRUE(IsValidUtf8(utf8));
    EXPECT_EQ(Utf8ToUtf16(utf8), all);
}

TEST(UnicodeTest, InvalidInputRaisesInStrictFormAndIsReplacedOtherwise) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string replaced;
    };
    // The number of U+FFFD is part of the check. C0 can never start a sequence, so C0 AF gives
    // two, while E2 82 is the valid start of a longer one and gives a single mark.
    const Case cases[] = {
        {"lone continuation", "a\x80z", u"a\uFFFDz"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut sequence", "\xE2\x82", u"\uFFFD"},
        {"cut before ASCII", "\xE2\x82" "A", u"\uFFFDA"},
        {"invalid lead", "\xFF", u"\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(IsValidUtf8(c.utf8));
        EXPECT_THROW(Utf8ToUtf16(c.utf8), EConvertError);
        EXPECT_EQ(Utf8ToUtf16(c.utf8, ConversionMode::Replacing), c.replaced);
    }
}

TEST(UnicodeTest, LoneSurrogatesRaiseInStrictForm) {
    // The third text has both halves in the wrong order; the fourth ends right after a high half.
    const std::u16string cases[] = {
        std::u16string(1, char16_t(0xD800)),
        std::u16string(1, char16_t(0xDC00)),
        std::u16string{char16_t(0xDC00), char16_t(0xD800)},
        std::u16string{u'a', char16_t(0xDBFF)},
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(IsValidUtf16(text));
        EXPECT_THROW(Utf16ToUtf8(text), EConvertError);
        EXPECT_NO_THROW(Utf16ToUtf8(text, ConversionMode::Replacing));
    }
    // EF BF BD is U+FFFD in UTF-8. The literal is split because "b" would otherwise be read as
    // another hex digit.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', char16_t(0xD800), u'b'}, ConversionMode::Replacing),
              "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace platform::text
