#include "engines/wrendb/foundation/wdb_session_status_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/locale/locale_format_settings.h"
#include "platform/locale/locale_table.h"
#include "platform/rtl/format_settings.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

std::string U8(const std::u16string& text) { return platform::text::U8(text); }

TEST(SessionStatusTextsTest, OneObjectInEachPhase) {
    struct Case {
        TWDBStatusWords Words;
        int32_t Phase;
        const char* Expected;
    };
    const Case cases[] = {
        {status::kBackingUp, 0, "Backing up the database Ledger..."},
        {status::kBackingUp, 1, "The back up of the database Ledger did not complete"},
        {status::kBackingUp, 2, "The database Ledger was backed up successfully"},
        {status::kSavingUpdates, 0, "Saving updates for the database Ledger..."},
        {status::kSavingUpdates, 1, "The updates save of the database Ledger did not complete"},
        {status::kEmptying, 2, "The database Ledger was emptied successfully"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(U8(StatusText(c.Phase, c.Words, u"database", u"Ledger")), c.Expected);
    }
}

TEST(SessionStatusTextsTest, DetailShowsOnlyWhenStarting) {
    EXPECT_EQ(U8(StatusText(0, status::kAltering, u"table", u"t", u"Checking rows")),
              "Altering the table t - Checking rows...");
    EXPECT_EQ(U8(StatusText(1, status::kAltering, u"table", u"t", u"Checking rows")),
              "The alteration of the table t did not complete");
    EXPECT_EQ(U8(StatusText(2, status::kAltering, u"table", u"t", u"Checking rows")),
              "The table t was altered successfully");
}

TEST(SessionStatusTextsTest, TwoObjectFilesGrantsAndResults) {
    EXPECT_EQ(U8(StatusComparingText(2, u"database", u"A", u"database", u"B")),
              "The database A was compared successfully to the database B");
    EXPECT_EQ(U8(StatusComparingText(1, u"database", u"A", u"database", u"B")),
              "The comparison of the database A to the database B did not complete");
    EXPECT_EQ(U8(StatusFileText(0, status::kCopyingFile, u"a.txt", u"store", u"S")),
              "Copying the file a.txt in the store S...");
    EXPECT_EQ(U8(StatusFileText(1, status::kDeletingFile, u"a.txt", u"store", u"S")),
              "The deletion of the file a.txt in the store S did not complete");
    EXPECT_EQ(U8(StatusGrantText(0, status::kGranting, u"role", u"Admins", u"user", u"Clerk")),
              "Granting the role Admins on the user Clerk...");
    EXPECT_EQ(U8(StatusGrantText(2, status::kRevoking, u"privilege", u"Select", u"database",
                                 u"Ledger")),
              "The privilege Select was revoked successfully on the database Ledger");
    EXPECT_EQ(U8(StatusDoneText(u"backups store", u"setting", u"set")),
              "The backups store setting was set successfully");
    EXPECT_EQ(FixedText(true), u"Fixed");
    EXPECT_EQ(FixedText(false), u"Not Fixed");
}

TEST(SessionStatusTextsTest, ExecutionTextsWithRowsAndSeconds) {
    EXPECT_EQ(U8(StatusExecutingText(0, u"statement", 0, true, 0, true)),
              "Executing the statement...");
    EXPECT_EQ(U8(StatusExecutingText(1, u"procedure", 0, false, 2500, true)),
              "The execution of the procedure did not complete and was stopped at 2.5 seconds");
    EXPECT_EQ(U8(StatusExecutingText(2, u"statement", 1234567, true, 1000, true)),
              "The statement was executed successfully, 1234567 rows were affected in 1 seconds");
    EXPECT_EQ(U8(StatusExecutingText(2, u"script", 0, false, 0, false)),
              "The script was executed successfully");
    EXPECT_EQ(U8(StatusExecutingText(1, u"script", 0, false, 0, false)),
              "The execution of the script did not complete");
}

TEST(SessionStatusTextsTest, SecondsTakeTheCurrentDecimalSeparator) {
    platform::SetCurrentFormatSettings(
        platform::locale::GetLocaleFormatSettings(platform::locale::kLocaleGermanGermany));
    const std::u16string german = StatusSecondsText(2500);
    platform::ResetCurrentFormatSettings();
    EXPECT_EQ(U8(german), "2,5");
    EXPECT_EQ(U8(StatusSecondsText(2500)), "2.5");
}

}  // namespace
}  // namespace wrendb
