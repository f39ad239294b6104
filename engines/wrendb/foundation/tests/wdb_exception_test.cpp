/*
 * Checks how an engine exception builds its message from a code and a text, and how the raise
 * helpers fill a frame before throwing. Code, bare text and position stay readable apart from the
 * message.
 */
#include "engines/wrendb/foundation/wdb_exception.h"

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_error_codes.h"

namespace wrendb {
namespace {

TEST(WDBExceptionTest, PrefixOnlyForCodesOneToNineThousandNineHundredNinetyNine) {
    struct Case {
        int32_t Code;
        std::u16string Message;
    };
    // 1 and 9999 are the outermost codes that get the prefix, 0 and 10000 the nearest that do not.
    // The negative codes show that the sign counts: -401 gets no prefix although 401 does.
    const Case cases[] = {
        {1, u"WrenDB Error #1 text"},       {9999, u"WrenDB Error #9999 text"},
        {401, u"WrenDB Error #401 text"},   {0, u"text"},
        {-1, u"text"},                      {-401, u"text"},
        {10000, u"text"},                   {INT32_MIN, u"text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Code);
        EWDBException e(c.Code, u"text");
        EXPECT_EQ(e.Message(), c.Message);
        EXPECT_EQ(e.ErrorCode(), c.Code);
        EXPECT_EQ(e.ErrorText(), u"text");
    }
}

TEST(WDBExceptionTest, EmptyTextGivesThePrefixAloneWithItsBlank) {
    EWDBException e(401, u"");
    EXPECT_EQ(e.Message(), u"WrenDB Error #401 ");
    EXPECT_STREQ(e.what(), "WrenDB Error #401 ");
}

TEST(WDBExceptionTest, PositionIsStoredButNotShown) {
    EWDBException plain(700, u"bad");
    EXPECT_EQ(plain.ErrorLine(), 0);
    EXPECT_EQ(plain.ErrorColumn(), 0);
    EWDBException positioned(700, u"bad", 3, 14);
    EXPECT_EQ(positioned.ErrorLine(), 3);
    EXPECT_EQ(positioned.ErrorColumn(), 14);
    EXPECT_EQ(positioned.Message(), u"WrenDB Error #700 bad");
}

TEST(WDBExceptionTest, RaiseFillsTheFrame) {
    try {
        RaiseWDBError(kErrorObjectNotFound, texts::kObjectNotFoundOwner,
                      {u"column", u"Amount", u"table", u"Orders"});
        // Reached only when nothing was thrown; without it a raise that simply returned would
        // pass.
        FAIL();
    } catch (const EWDBException& e) {
        EXPECT_EQ(e.ErrorCode(), 401);
        EXPECT_EQ(e.Message(),
                  u"WrenDB Error #401 The column Amount does not exist in the table Orders");
    }
    try {
        // The position goes in twice: as numbers kept in the exception and as strings that fill
        // the frame's text.
        RaiseWDBErrorAt(kErrorStatement, 2, 5, texts::kStatement, {u"2", u"5", u"oops"});
        FAIL();
    } catch (const EWDBException& e) {
        EXPECT_EQ(e.ErrorLine(), 2);
        EXPECT_EQ(e.ErrorColumn(), 5);
        EXPECT_EQ(e.ErrorText(),
                  u"An error occurred with the statement at line 2 and column 5 (oops)");
    }
}

TEST(WDBExceptionTest, OtherExceptionsReportAsCode9999) {
    platform::Exception other(std::u16string(u"boom"));
    // A plain platform exception carries no engine code, so it is reported under kErrorOther with
    // its own message as the text.
    EXPECT_EQ(ExceptionErrorCode(other), kErrorOther);
    EXPECT_EQ(ExceptionErrorText(other), u"boom");
    EWDBException own(404, u"x");
    EXPECT_EQ(ExceptionErrorCode(own), 404);
    EXPECT_THROW(RaiseAbort(u"Invalid backup file"), EWDBAbortException);
}

}  // namespace
}  // namespace wrendb
