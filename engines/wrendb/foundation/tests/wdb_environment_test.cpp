/*
 * Checks collation names built from a locale id with option bits, the bit helpers, tick arithmetic
 * and conversions between ANSI and UTF-16 text. Locale lookups need a TWDBEnvironment instance,
 * while the tick functions are static. The tests share no state.
 */
#include "engines/wrendb/foundation/wdb_environment.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace wrendb {
namespace {

TEST(WDBEnvironmentTest, CollationNames) {
    TWDBEnvironment env;
    EXPECT_EQ(env.GetCollationName(0, 1), u"UNI");
    EXPECT_EQ(env.GetCollationName(0, 0), u"ANSI");
    EXPECT_EQ(env.GetCollationName(1 << 20, 0), u"ANSI_CI");
    EXPECT_EQ(env.GetCollationName(0, 7), u"");
    EXPECT_EQ(env.GetCollationName(1031 | (1 << 20) | (1 << 23), 1), u"DEU_CI_WI");
    // 66567 is 65536 + 1031, so bit 16 belongs to the locale id and must not be cut off with the
    // option bits, or DEP would turn into DEU.
    EXPECT_EQ(env.GetCollationName(66567, 1), u"DEP");
    // An unknown id gives an empty base name, yet the suffix is still added.
    EXPECT_EQ(env.GetCollationName(0xFFFF | (1 << 21), 1), u"_AI");
    const TWDBLocale* phoneBook = env.FindLocale(66567);
    ASSERT_NE(phoneBook, nullptr);
    EXPECT_EQ(phoneBook->LanguageName, u"German (German Phone Book)");
    // The entry follows German (Germany).
    for (int32_t i = 0; i + 1 < env.LocaleCount(); ++i) {
        if (env.Locale(i).LocaleId == 1031) {
            EXPECT_EQ(env.Locale(i + 1).LocaleId, 66567);
        }
    }
    EXPECT_EQ(env.GetCollationBaseName(1068, 1), u"AZEL");
    EXPECT_EQ(env.GetCollationBaseName(2092, 1), u"AZEC");
}

TEST(WDBEnvironmentTest, BitHelpers) {
    int32_t target = 1 << 22;
    CopyCollationOptions((1 << 20) | 1031, target);
    // Option bits are merged: bit 22 stays, bit 20 arrives and 1031 is left behind. Copying 0
    // therefore clears nothing.
    EXPECT_EQ(target, (1 << 20) | (1 << 22));
    CopyCollationOptions(0, target);
    EXPECT_EQ(target, (1 << 20) | (1 << 22));
    int32_t id = 1031 | (1 << 21);
    StripCollationOptions(id);
    EXPECT_EQ(id, 1031);
    // Bit 31 is the sign bit, so id is negative until the bit is taken out again.
    IncludeBit(id, 31);
    EXPECT_TRUE(HasBit(id, 31));
    ExcludeBit(id, 31);
    EXPECT_EQ(id, 1031);
}

TEST(WDBEnvironmentTest, TicksCodePagesAndConversions) {
    // The difference carries over the 32-bit wrap: six ticks up to 0 and five more make 11.
    EXPECT_EQ(TWDBEnvironment::GetElapsedTicks(0xFFFFFFFFu - 5, 5), 11u);
    EXPECT_EQ(GetLocaleAnsiCodePage(0), 0);
    EXPECT_EQ(GetLocaleAnsiCodePage(1031), 1252);
    EXPECT_EQ(AnsiToUnicodeStr("", 1252), u"");
    EXPECT_EQ(AnsiToUnicodeStr("a\xe9", 0), u"a\u00e9");
    EXPECT_EQ(UnicodeToAnsiStr(u"a\u00e9\u4e00", 1252), "a\xe9?");
    EXPECT_EQ(AnsiToUnicodeStr("abc", 932), u"");  // multi-byte code pages are refused
    TWDBEnvironment env;
    EXPECT_FALSE(env.GetTempPath().empty());
    EXPECT_EQ(env.GetTempPath().back(), u'/');
    EXPECT_NE(env.GetProcessID(), 0u);
    EXPECT_FALSE(GetSystemErrorMessage(2).empty());
}

TEST(WDBEnvironmentTest, TickCountFollowsTheMonotonicClockInCoarseSteps) {
    const uint32_t before = TWDBEnvironment::GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const uint32_t elapsed =
        TWDBEnvironment::GetElapsedTicks(before, TWDBEnvironment::GetTickCount());
    // At least the sleep less one coarse step; the upper bound only guards against a unit
    // mistake (seconds or microseconds), not a loaded machine.
    EXPECT_GE(elapsed, 40u);
    EXPECT_LT(elapsed, 60000u);
}

}  // namespace
}  // namespace wrendb
