// Parameter values going into a prepared statement and coming back out of it through a query
// component: what comes back is always what the statement holds, whether or not the statement
// wrote it.

#include "engines/wrendb/components/wdb_field_types.h"

#include <cmath>

#include <gtest/gtest.h>

#include "engines/wrendb/components/tests/components_test_support.h"
#include "engines/wrendb/foundation/wdb_data_type.h"
#include "platform/data/param.h"
#include "platform/rtl/variant.h"

namespace wrendb::testing {
namespace {

using platform::Variant;

class QueryParamsTest : public SessionFixture {
protected:
    QueryParamsTest() {
        CreateData();
        CreateTable(u"P", {{u"ID", TWDBDataType::Integer, 0, 0, 0, true},
                           {u"C", TWDBDataType::Char, 6, kSubTypeFixed},
                           {u"V", TWDBDataType::Char, 4},
                           {u"N", TWDBDataType::Integer},
                           {u"F", TWDBDataType::Float}});
        Query.SetSessionName(u"Test");
        Query.SetDatabaseName(u"DB");
    }
    ~QueryParamsTest() override { Query.Close(); }

    TWDBQuery Query;
};

// Each case gives one parameter a value, runs the INSERT twice (the second run meets a statement
// value left as the first run stored it) and expects the variant that comes back.
TEST_F(QueryParamsTest, AnInsertGivesBackWhatItStoredInTheTypeItStoredIt) {
    struct TCase {
        const char* Name;
        int Index;
        Variant Given;
        Variant Expected;  // Empty: a drawn identity (a positive integer)
    };
    const TCase cases[] = {
        {"identity drawn over the one given", 0, Variant(7), Variant()},
        {"fixed text padded", 1, Variant(u"ab"), Variant(u"ab    ")},
        {"variable text kept", 2, Variant(u"xy"), Variant(u"xy")},
        {"variable text at its length kept", 2, Variant(u"wxyz"), Variant(u"wxyz")},
        {"trailing blanks past the length dropped", 2, Variant(u"wxyz  "), Variant(u"wxyz")},
        {"integer kept", 3, Variant(5), Variant(5)},
        {"integer given as text", 3, Variant(u"5"), Variant(5)},
        {"integer given as a big integer", 3, Variant(int64_t{5}), Variant(5)},
        {"integer given as a float", 3, Variant(4.0), Variant(4)},
        {"text given as an integer", 2, Variant(12), Variant(u"12")},
        {"float given as an integer", 4, Variant(3), Variant(3.0)},
        {"float kept", 4, Variant(-0.0), Variant(-0.0)},
        {"NULL kept", 3, Variant::Null(), Variant::Null()},
    };
    Query.SetSQLText(u"INSERT INTO \"P\" VALUES (:id, :c, :v, :n, :f)");
    Query.Prepare();
    const Variant defaults[] = {Variant(1), Variant(u"a"), Variant(u"b"), Variant(1), Variant(1.5)};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            for (int i = 0; i < Query.Params().Count(); ++i) {
                Query.Params().Items(i).SetValue(i == c.Index ? c.Given : defaults[i]);
            }
            Query.ExecSQL();
            const Variant& back = Query.Params().Items(c.Index).Value();
            if (c.Expected.IsEmpty()) {
                ASSERT_EQ(back.VarType(), platform::varInteger);
                EXPECT_GT(back.AsInteger(), 0);
            } else {
                EXPECT_EQ(back.VarType(), c.Expected.VarType());
                EXPECT_TRUE(back == c.Expected) << platform::text::U8(back.AsString());
                if (c.Expected.VarType() == platform::varDouble) {
                    EXPECT_EQ(std::signbit(back.AsFloat()), std::signbit(c.Expected.AsFloat()));
                }
            }
            EXPECT_TRUE(Query.Params().Items(c.Index).Bound());
        }
    }
    Query.UnPrepare();
}

// A status handler runs user code during the execution: a TParam it changes is given the
// statement's value back, as every parameter is without such a handler.
TEST_F(QueryParamsTest, AParameterAHandlerChangedIsGivenBackTheStatementsValue) {
    Query.SetSQLText(u"INSERT INTO \"P\" VALUES (:id, :c, :v, :n, :f)");
    Query.Prepare();
    int messages = 0;
    Query.OnStatusMessage = [&](auto&&...) {
        ++messages;
        Query.Params().Items(3).SetValue(Variant(99));
    };
    const Variant given[] = {Variant(1), Variant(u"a"), Variant(u"b"), Variant(5), Variant(1.5)};
    for (int i = 0; i < Query.Params().Count(); ++i) {
        Query.Params().Items(i).SetValue(given[i]);
    }
    Query.ExecSQL();
    ASSERT_GT(messages, 0);
    EXPECT_TRUE(Query.Params().Items(3).Value() == Variant(5));
    Query.OnStatusMessage = nullptr;
    Query.UnPrepare();
}

}  // namespace
}  // namespace wrendb::testing
