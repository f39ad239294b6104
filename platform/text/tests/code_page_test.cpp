/*
 * Checks the code page conversions in both directions, in strict and replacing form, and the range
 * of accepted page numbers. The tests use only the public functions, so a table is built when a
 * test first needs it.
 */
#include "platform/text/code_page.h"

#include <gtest/gtest.h>

#include "platform/base/exception.h"

namespace platform::text {
namespace {

TEST(CodePageTest, EveryByteOf1252RoundTrips) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        all.push_back(static_cast<char>(byte));
    }
    const std::u16string text = CodePageToUtf16(all, 1252);
    ASSERT_EQ(text.size(), 256u);
    EXPECT_EQ(text[0x80], u'\u20AC');
    EXPECT_EQ(text[0x9F], u'\u0178');
    for (int byte : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
        EXPECT_EQ(text[byte], static_cast<char16_t>(byte));
    }
    // This also shows that no two bytes share a character, because the reverse map keeps one byte
    // for each.
    EXPECT_EQ(Utf16ToCodePage(text, 1252), all);
    // And through UTF-8.
    EXPECT_EQ(Utf16ToCodePage(Utf8ToUtf16(Utf16ToUtf8(text)), 1252), all);
}

TEST(CodePageTest, EveryWindowsCodePageLoads) {
    for (int codePage = 1250; codePage <= 1258; ++codePage) {
        SCOPED_TRACE(codePage);
        EXPECT_TRUE(IsSupportedCodePage(codePage));
        EXPECT_EQ(CodePageToUtf16("abc", codePage), u"abc");
        EXPECT_TRUE(CodePageHasCharacter(codePage, u'\u20AC'));
    }
    EXPECT_EQ(CodePageToUtf16("\xC0", 1251), u"\u0410");
    EXPECT_EQ(CodePageToUtf16("\xE1", 1253), u"\u03B1");
}

TEST(CodePageTest, MissingCharactersRaiseOrBecomeQuestionMarks) {
    const std::u16string text = u"a\u0410\U0001F600b";
    EXPECT_THROW(Utf16ToCodePage(text, 1252), EConvertError);
    EXPECT_EQ(Utf16ToCodePage(text, 1252, ConversionMode::Replacing), "a??b");
    // 1253 leaves byte D2 undefined.
    EXPECT_THROW(CodePageToUtf16("\xD2", 1253), EConvertError);
    EXPECT_EQ(CodePageToUtf16("\xD2", 1253, ConversionMode::Replacing), u"\uFFFD");
}

TEST(CodePageTest, MultiByteAndUnknownCodePagesAreRefused) {
    // 1249 and 1259 lie just outside the accepted range; 932 and 936 are multi-byte pages and
    // 65001 is UTF-8.
    for (int codePage : {0, 932, 936, 65001, 1249, 1259}) {
        EXPECT_FALSE(IsSupportedCodePage(codePage));
        EXPECT_THROW(CodePageToUtf16("a", codePage), EConvertError);
        EXPECT_THROW(Utf16ToCodePage(u"a", codePage), EConvertError);
    }
}

}  // namespace
}  // namespace platform::text
