/*
 * Checks how engine errors get their names and texts and how they travel as exceptions. An error
 * block holds a code, its context and an operating system code; FormatErrorText turns it into a
 * text, and ETarnEngineError adds a numbered prefix and offers the result as UTF-16 and UTF-8. A
 * TDataEngine also holds pending system and socket codes, which must be set before RaiseError
 * because the next raise takes and clears them. The last test raises from several threads on one
 * engine to check that each exception carries its own context.
 */
#include "engines/tarn/core/tarn_engine_error.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/support_os.h"
#include "platform/text/unicode.h"

namespace tarn {
namespace {

// Runs `f`, expects ETarnEngineError with `code` and returns it.
template <typename F>
ETarnEngineError ExpectEngineError(F&& f, TErrorCode code) {
    // The caught error is returned by value, so callers can go on examining it after the handler
    // has ended. An exception of another type is not caught here and fails the test in the
    // framework.
    try {
        f();
    } catch (const ETarnEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), code);
        return e;
    }
    // Reached only when f returns normally. The failure is recorded without stopping, because a
    // fatal assertion cannot be used in a function that returns a value; the empty error merely
    // lets the caller continue.
    ADD_FAILURE() << "no ETarnEngineError raised";
    return ETarnEngineError(TErrorBlock{});
}

TEST(ETarnEngineErrorTest, NamesAndDefaultTexts) {
    EXPECT_EQ(ErrorName(TARN_NONE), "TARN_NONE");
    EXPECT_EQ(ErrorName(TARN_REMOTECALLBACK), "TARN_REMOTECALLBACK");
    EXPECT_EQ(ErrorName(TARN_KEYVIOL), "TARN_KEYVIOL");
    EXPECT_EQ(ErrorName(15878), "TARN_CANNOTLOADLDDRV");
    // A code with no entry gives an empty name rather than an exception.
    EXPECT_EQ(ErrorName(4711), "");
    // The fallback text covers more than unknown numbers: TARN_NONE and TARN_REMOTECALLBACK have
    // names but no text of their own.
    for (TErrorCode code : {TARN_NONE, TARN_REMOTECALLBACK, TErrorCode{4711}}) {
        SCOPED_TRACE(code);
        TErrorBlock b;
        b.Code = code;
        EXPECT_EQ(FormatErrorText(b), "An unknown error occurred");
    }
    // These nine codes are the reverse case: they have a text and count as known, yet have no
    // name. An empty ErrorName therefore does not prove that a code is unknown.
    for (TErrorCode code = 11299; code <= 11307; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ErrorName(code), "");
        EXPECT_TRUE(IsKnownErrorCode(code));
        TErrorBlock b;
        b.Code = code;
        EXPECT_NE(FormatErrorText(b), "An unknown error occurred");
    }
}

TEST(ETarnEngineErrorTest, FillsPlaceholdersInTableOrder) {
    struct Case {
        TErrorCode Code;
        TErrorContext Context;
        int32_t OSError;
        const char* Expected;
    };
    // Each text takes its context fields in its own order. TARN_INVALIDIDXDESC shows field, index,
    // table, although the context declares the table first. Fields that a text does not use, such
    // as the table given with TARN_OSENOMEM, are left out silently.
    const Case cases[] = {
        {TARN_KEYVIOL,
         {.Table = "cust", .Index = "ByName"},
         0,
         "Duplicate key found in the index 'ByName' of the table 'cust'"},
        {TARN_INVALIDIDXDESC,
         {.Table = "t", .Field = "f", .Index = "i"},
         0,
         "Invalid field number 'f' specified in the index 'i' for the table 't'"},
        {TARN_INVALIDFILTER,
         {.Table = "t", .Message = "bad", .Line = 3, .Column = 14},
         0,
         "Filter error for the table 't' - bad at line 3, column 14"},
        {TARN_OSUNKNOWN,
         {.Table = "x.dat"},
         TARN_OSUNKNOWN,
         "An unknown operating system error 11047 occurred with the table or backup file 'x.dat'"},
        {TARN_REMOTENOTAUTH,
         {.Server = "srv", .User = "u", .Database = "db"},
         0,
         "The user 'u' is not authorized to perform this operation with the database 'db' on the "
         "database server at 'srv'"},
        // 11309 carries a line and column that its text does not show.
        {TARN_IMPORTERROR,
         {.Table = "t", .Message = "m", .Line = 7, .Column = 9},
         0,
         "An error occurred during the import into the table 't' - m"},
        // A '%' inside a context text is not a placeholder.
        {TARN_SQLEXEC, {.Message = "100%s done %u"}, 0, "SQL execution error - 100%s done %u"},
        {TARN_OSENOMEM,
         {.Table = "ignored"},
         0,
         "There is insufficient operating system memory available for the current operation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Code);
        TErrorBlock b;
        b.Code = c.Code;
        b.Context = c.Context;
        b.OSErrorCode = c.OSError;
        EXPECT_EQ(FormatErrorText(b), c.Expected);
    }
}

TEST(ETarnEngineErrorTest, CutsTextsTo254AndContextTo255) {
    TErrorBlock b;
    b.Code = TARN_INDEXLIMIT;
    // At 300 characters the name exceeds both limits, so the context cut and the text cut are
    // exercised by the same block.
    b.Context.Table = std::string(300, 'T');
    ETarnEngineError e(b);
    EXPECT_EQ(e.ErrorTable().size(), 255u);
    std::string text = FormatErrorText(b);
    EXPECT_EQ(text.size(), 254u);
    // rfind with position 0 is a test for a prefix: the start of the text must survive, so the cut
    // falls at its end.
    EXPECT_EQ(text.rfind("Maximum or minimum limits", 0), 0u);
    // The limit of 254 applies before the prefix is added. The 25 characters of "Tarn Engine Error
    // # 9487 " come on top, so the whole message is 279 bytes long.
    EXPECT_EQ(e.Text8(), "Tarn Engine Error # 9487 " + text);
}

TEST(ETarnEngineErrorTest, MessageIsUtf16OfCodePageText) {
    TErrorBlock b;
    b.Code = TARN_TABLEEXISTS;
    // The hex escape stops at the l, which is not a hex digit, so this is one byte. It becomes the
    // single unit U+00F6 in Message and the two bytes C3 B6 in what.
    b.Context.Table = "K\xF6ln";  // 1252 o-umlaut
    ETarnEngineError e(b);
    EXPECT_EQ(e.Message(), u"Tarn Engine Error # 13060 The table 'K\u00F6ln' already exists");
    EXPECT_STREQ(e.what(), "Tarn Engine Error # 13060 The table 'K\xC3\xB6ln' already exists");
    // The code must be found through a base reference, as a general handler would hold it.
    // Exceptions that are not engine errors report TARN_OSUNKNOWN.
    const platform::EDatabaseError& base = e;
    EXPECT_EQ(ExceptionErrorCode(base), TARN_TABLEEXISTS);
    EXPECT_EQ(ExceptionErrorCode(std::runtime_error("x")), TARN_OSUNKNOWN);
}

TEST(ETarnEngineErrorTest, RaiseTakesPendingCodesAndClearsThem) {
    TDataEngine engine;
    EXPECT_EQ(engine.SaveOSError(EIO), TARN_OSUNKNOWN);  // no mapping: 11047
    // Both codes are now pending on the engine; neither is passed to the raise below, yet the
    // exception must carry both.
    engine.SetPendingSocketError(10054);
    ETarnEngineError first = ExpectEngineError(
        [&] { engine.RaiseError(TARN_OSUNKNOWN, {.Table = "a.dat"}); }, TARN_OSUNKNOWN);
    EXPECT_EQ(first.OSErrorCode(), TARN_OSUNKNOWN);
    EXPECT_EQ(first.SocketErrorCode(), 10054);
    EXPECT_EQ(first.Text8(),
              "Tarn Engine Error # 11047 An unknown operating system error 11047 occurred with "
              "the table or backup file 'a.dat'");
    // Without this clearing, the later read error would report a system and socket failure that
    // belonged to the first one.
    EXPECT_EQ(engine.PendingOSError(), 0);
    EXPECT_EQ(engine.PendingSocketError(), 0);
    ETarnEngineError second =
        ExpectEngineError([&] { engine.RaiseError(TARN_READERR, {.Table = "b"}); }, TARN_READERR);
    EXPECT_EQ(second.OSErrorCode(), 0);
    EXPECT_EQ(second.SocketErrorCode(), 0);
    // The block keeps the last raise's context; ErrorText fills it into another code's text.
    EXPECT_EQ(engine.ErrorText(TARN_TABLEOPEN), "The table 'b' is already in use");
}

TEST(ETarnEngineErrorTest, FullFormAndFreeHelperRaise) {
    TDataEngine engine;
    ETarnEngineError e = ExpectEngineError(
        [&] {
            // In this positional form the message is the eighth argument, counting the code, and
            // the last two are line and column. Moving an empty string would put the message in
            // another context field.
            engine.RaiseError(TARN_SQLPARSE, "", "", "", "", "", "", "Expected FROM", "", "", 2, 5);
        },
        TARN_SQLPARSE);
    EXPECT_EQ(e.Text8(),
              "Tarn Engine Error # 11949 SQL parsing error - Expected FROM at line 2, column 5");
    // The free function raises the same exception type without needing an engine.
    ExpectEngineError([] { RaiseError(TARN_COMPRESS); }, TARN_COMPRESS);
}

TEST(ETarnEngineErrorTest, MapsOSErrors) {
    struct Case {
        int OSError;
        TErrorCode Code;
    };
    // Several system errors share one engine code: ENOENT and ENOTDIR both give 11010, EACCES and
    // EEXIST both give 11013. EIO stands for errors without a mapping.
    const Case cases[] = {{ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {EACCES, 11013},
                          {EEXIST, 11013}, {EBADF, 11014},   {ENOMEM, 11016}, {ENODEV, 11023},
                          {EXDEV, 11025},  {EIO, 11047}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.OSError);
        EXPECT_EQ(OSErrorToEngineError(c.OSError), c.Code);
    }
}

TEST(ETarnEngineErrorTest, ConcurrentRaisesKeepTheirOwnContext) {
    TDataEngine engine;
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counters need no lock. They are checked on
    // the main thread after the joins.
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while threads run. The engine and the
        // counters are captured by reference and must outlive the joins.
        threads.emplace_back([&, t] {
            std::string table = "table" + std::to_string(t);
            for (int i = 0; i < 200; ++i) {
                try {
                    engine.RaiseError(TARN_LOCKED, {.Table = table});
                } catch (const ETarnEngineError& e) {
                    if (e.ErrorTable() != table) {
                        ++bad[t];
                    }
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    for (int b : bad) {
        EXPECT_EQ(b, 0);
    }
}

}  // namespace
}  // namespace tarn
