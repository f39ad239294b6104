/*
 * Checks that each keyword table is sorted without regard to case and that the lookups return a
 * word's index in its table, or -1 for an unknown word.
 */
#include "engines/wrendb/foundation/wdb_keywords.h"

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_collation.h"

namespace wrendb {
namespace {

void ExpectSortedAndComplete(std::span<const std::u16string_view> table) {
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(std::string(table[i].begin(), table[i].end()));
        if (i > 0) {
            // Strictly less also rules out duplicates, including ones that differ only in case.
            EXPECT_LT(CompareTextNoCase(table[i - 1], table[i]), 0);
        }
        EXPECT_EQ(FindKeyword(table, table[i]), static_cast<int32_t>(i));
        std::u16string lower = LowerCaseBinary(table[i]);
        EXPECT_EQ(FindKeyword(table, lower), static_cast<int32_t>(i));
    }
}

TEST(WDBKeywordsTest, EveryKeywordIsFoundInAnyCase) {
    ExpectSortedAndComplete(kStatementKeywords);
    ExpectSortedAndComplete(kPSMStatementKeywords);
    ExpectSortedAndComplete(kFunctionNames);
}

TEST(WDBKeywordsTest, NonKeywordsAreNotFound) {
    // The result is the position in kFunctionNames, so inserting a name ahead of this one changes
    // the expected 15.
    EXPECT_EQ(FindFunctionName(u"char_length"), 15);
    EXPECT_EQ(FindFunctionName(u"CHARLENGTH"), -1);
    EXPECT_EQ(FindStatementKeyword(u"SELECTS"), -1);
    EXPECT_EQ(FindStatementKeyword(u""), -1);
    EXPECT_EQ(FindPSMStatementKeyword(u"GOTO"), -1);
    EXPECT_EQ(FindFunctionName(u"ZZZ"), -1);
    EXPECT_EQ(FindFunctionName(u"AAA"), -1);
}

}  // namespace
}  // namespace wrendb
