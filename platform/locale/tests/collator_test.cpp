/*
 * Pins down the order that TCollator gives to text, for a locale id combined with a set of
 * insensitivity options. The tests get a collator from Find, which hands out shared instances that
 * the caller does not free, and compare short strings whose result must be exactly -1, 0 or 1. The
 * same order is expected from the sort keys, from ANSI text read in the locale's code page, and
 * from several threads using one collator at once.
 */
#include "platform/locale/collator.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/locale/locale_table.h"

namespace platform::locale {
namespace {

TEST(CollatorTest, PhoneBookGermanSortsUmlautsAsTwoLetters) {
    const TCollator* phoneBook = TCollator::Find(kLocaleGermanPhoneBook);
    const TCollator* german = TCollator::Find(1031);
    ASSERT_NE(phoneBook, nullptr);
    ASSERT_NE(german, nullptr);
    // "Ä" is "AE" in the phone book, so "Äb" comes after "Ad"; in the dictionary it is an "A".
    EXPECT_EQ(phoneBook->Compare(u"Äb", u"Ad"), 1);
    EXPECT_EQ(german->Compare(u"Äb", u"Ad"), -1);
    // The options are filled by position here, so this line depends on the order in which
    // TCollatorOptions declares its fields.
    const TCollator* loose = TCollator::Find(kLocaleGermanPhoneBook, {true, true});
    EXPECT_EQ(loose->Compare(u"Ä", u"AE"), 0);
    EXPECT_EQ(loose->Compare(u"Müller", u"mueller"), 0);
}

TEST(CollatorTest, InsensitivitiesFollowTheOptions) {
    struct Case {
        TCollatorOptions options;
        std::u16string_view a, b;
        int expected;
    };
    // Rows that differ in one option belong together: "Apfel" and "APFEL" are unequal by default,
    // equal without case, and unequal again when only accents are ignored. The kana row sets
    // katakana against hiragana, the width row a full-width "A" against the ordinary one.
    const Case cases[] = {
        {{}, u"Apfel", u"APFEL", -1},
        {{.CaseInsensitive = true}, u"Apfel", u"APFEL", 0},
        {{.CaseInsensitive = true}, u"Apfel", u"Äpfel", -1},
        {{.AccentInsensitive = true}, u"Apfel", u"Äpfel", 0},
        {{.AccentInsensitive = true}, u"Apfel", u"APFEL", -1},  // case level stays on
        {{.CaseInsensitive = true, .AccentInsensitive = true}, u"apfel", u"ÄPFEL", 0},
        {{}, u"abc", u"abd", -1},
        {{}, u"b", u"A", 1},  // linguistic, not code-unit order
        {{}, u"a-b", u"ab", -1},  // string sort: the hyphen counts
        {{.KanaInsensitive = true}, u"\u30AB", u"\u304B", 0},
        {{.WidthInsensitive = true}, u"\uFF21", u"A", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a.begin(), c.a.end()));
        const TCollator* collator = TCollator::Find(1031, c.options);
        ASSERT_NE(collator, nullptr);
        EXPECT_EQ(collator->Compare(c.a, c.b), c.expected);
        // Swapping the operands must flip the sign, so each row also checks the opposite
        // direction.
        EXPECT_EQ(collator->Compare(c.b, c.a), -c.expected);
        const std::string ka = collator->SortKey(c.a);
        const std::string kb = collator->SortKey(c.b);
        // Turns the key order into -1, 0 or 1: a smaller ka gives 0 - 1 = -1. std::string compares
        // its chars as unsigned bytes, so key bytes above 0x7F sort after the lower ones.
        EXPECT_EQ((ka > kb) - (ka < kb), c.expected);
    }
}

TEST(CollatorTest, OptionsComeFromCollationIdBits) {
    const TCollatorOptions options = TCollatorOptions::FromCollationId(1031 | (1u << 20) | (1u << 23));
    EXPECT_TRUE(options.CaseInsensitive);
    EXPECT_FALSE(options.AccentInsensitive);
    EXPECT_FALSE(options.KanaInsensitive);
    EXPECT_TRUE(options.WidthInsensitive);
    // Bits 20..23 in the id are ignored by Find; the same collator is shared.
    EXPECT_EQ(TCollator::Find(1031 | (1u << 20), options), TCollator::Find(1031, options));
}

TEST(CollatorTest, UnknownLocalesHaveNoCollator) {
    EXPECT_EQ(TCollator::Find(0), nullptr);
    EXPECT_EQ(TCollator::Find(0x7FFF), nullptr);
    EXPECT_NE(TCollator::Find(kLocaleUserDefault), nullptr);
}

TEST(CollatorTest, AnsiTextReadsTheLocaleCodePage) {
    const TCollator* russian = TCollator::Find(1049, {.CaseInsensitive = true});
    ASSERT_NE(russian, nullptr);
    // Checked separately because bytes E0 and C0 are a small and a capital letter in 1252 too, so
    // the comparison below cannot tell the two code pages apart.
    EXPECT_EQ(russian->CodePage(), 1251);
    EXPECT_EQ(russian->CompareAnsi("\xE0", "\xC0"), 0);  // a / A in Cyrillic
    const TCollator* german = TCollator::Find(1031);
    // The literal is split because a hex escape takes all hex digits that follow: "\xE4b" would be
    // read as one number, E4B.
    EXPECT_EQ(german->CompareAnsi("\xE4" "b", "ad"), -1);  // "äb" < "ad"
}

TEST(CollatorTest, SharedCollatorsCompareFromManyThreads) {
    const TCollator* collator = TCollator::Find(1036, {.CaseInsensitive = true});
    std::vector<std::thread> threads;
    // The threads only count mismatches, at most one per round, and the single expectation runs
    // after the joins. The lambdas capture these locals by reference, so the joins must also come
    // before the function ends.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (collator->Compare(u"côte", u"CÔTE") != 0 ||
                    collator->Compare(u"cote", u"côte") != -1) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace platform::locale
