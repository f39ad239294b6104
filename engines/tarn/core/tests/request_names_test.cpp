/*
 * Checks the mapping from request codes to their names, including the empty string for codes
 * without one.
 */
#include "engines/tarn/core/request_names.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(RequestNamesTest, NamesEveryCodeAndNothingElse) {
    EXPECT_EQ(RequestName(REQUEST_CONNECTPARAMS), "REQUEST_CONNECTPARAMS");
    EXPECT_EQ(RequestName(1251), "REQUEST_PROCEDURE");
    EXPECT_EQ(RequestName(1250), "REQUEST_GETUTCDATETIME");
    EXPECT_EQ(RequestName(REQUEST_CALLBACKRESPONSE), "REQUEST_CALLBACKRESPONSE");
    EXPECT_EQ(REQUEST_CALLBACKRESPONSE, 780);
    EXPECT_EQ(REQUEST_DELETERECORDBLOCK, 1360);
    for (TRequestCode code : {2, 835, 65535}) {
        EXPECT_EQ(RequestName(code), "") << code;
    }
    int named = 0;
    // The sweep catches surplus names as well as missing ones, so a newly named code must raise
    // the 153. An int counter can pass 65535 and end the loop.
    for (int code = 0; code <= 65535; ++code) {
        if (!RequestName(static_cast<TRequestCode>(code)).empty())
            ++named;
    }
    EXPECT_EQ(named, 153);
}

}  // namespace
}  // namespace tarn
