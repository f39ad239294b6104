/*
 * Pins down the message's two encodings, the replacement of invalid UTF-16, and the catching of
 * derived classes through the base.
 */
#include "platform/base/exception.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ExceptionTest, HoldsUtf16AndGivesUtf8) {
    const Exception error(std::u16string(u"Gr\u00FC\u00DFe \U0001F600"));
    EXPECT_EQ(error.Message(), u"Gr\u00FC\u00DFe \U0001F600");
    // The literal is split after \x9F because the following "e" would otherwise be read as a
    // further hex digit.
    EXPECT_STREQ(error.what(), "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80");
}

TEST(ExceptionTest, LoneSurrogateInMessageNeverFails) {
    Exception error(std::u16string(u"a"));
    error.SetMessage(std::u16string(1, char16_t(0xD800)));
    // These three bytes are U+FFFD in UTF-8, standing in for the unpaired surrogate.
    EXPECT_STREQ(error.what(), "\xEF\xBF\xBD");
}

TEST(ExceptionTest, FamilyCatchesByBase) {
    try {
        // A narrow literal selects the UTF-8 constructor, so this also covers the conversion to
        // UTF-16.
        throw EDatabaseError("Field 'X' not found");
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), u"Field 'X' not found");
    }
    try {
        throw EAbort();
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), u"Operation aborted");
    }
}

}  // namespace
}  // namespace platform
