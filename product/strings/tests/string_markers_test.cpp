/*
 * Checks that substitution replaces every listed marker with its value, copies all other text
 * through unchanged, and gives results that don't depend on repeated passes over the output.
 */
#include "product/strings/string_markers.h"

#include <gtest/gtest.h>

namespace qvn {
namespace {

TEST(StringMarkersTest, SubstitutesAsPlainText) {
    struct Case {
        std::u16string_view Text;
        std::u16string_view Expected;
    };
    const Case cases[] = {
        // every occurrence
        {u"You have entered a duplicate %S.  Please enter a different %S.",
         u"You have entered a duplicate Unit 7.  Please enter a different Unit 7."},
        // markers touching each other and unknown markers kept
        {u"Maintenance - %S: %H;%J%D;%T%K;%M%N; %F",
         u"Maintenance - Unit 7: %H;%J2026-12-14;%T%K;%M%N; %F"},
        // literal percent signs
        {u"Searching for \"ABC%\" would find \"ABCD\";",
         u"Searching for \"ABC%\" would find \"ABCD\";"},
        {u"100% %S%", u"100% Unit 7%"},
        {u"%%S%%D", u"%Unit 7%2026-12-14"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SubstituteMarkers(c.Text, {{u"%S", u"Unit 7"}, {u"%D", u"2026-12-14"}}),
                  c.Expected);
    }
}

TEST(StringMarkersTest, LongerMarkersWinAndValuesAreNotRescanned) {
    // %A is a prefix of %APP_NAME% and is listed first, so taking markers in list order would
    // yield "[A]PP_NAME%".
    EXPECT_EQ(SubstituteMarkers(u"%APP_NAME% Notifications - %A",
                                {{u"%A", u"[A]"}, {u"%APP_NAME%", u"QVNTray"}}),
              u"QVNTray Notifications - [A]");
    // Replacing one marker after another would turn the inserted %D into x, giving "x and x".
    EXPECT_EQ(SubstituteMarkers(u"%S and %D", {{u"%S", u"%D"}, {u"%D", u"x"}}), u"%D and x");
    EXPECT_EQ(SubstituteMarker(u"Error: %S", u"%S", u""), u"Error: ");
    EXPECT_EQ(SubstituteMarkers(u"Error: %S", {}), u"Error: %S");
    EXPECT_EQ(SubstituteMarker(u"%EXE_NAME%%EXE_NAME%", u"%EXE_NAME%", u"qvntray"),
              u"qvntrayqvntray");
}

}  // namespace
}  // namespace qvn
