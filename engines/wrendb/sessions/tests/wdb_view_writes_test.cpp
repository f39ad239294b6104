// INSERT, UPDATE and DELETE with a view as their target, run as SQL through a real local
// session: the rows reach the table behind the view (also through a view over a view), the
// view's columns are mapped to the table's by name whatever their order or output names, the
// view's own conditions choose the rows, and a view that is no live one refuses the write.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/sessions/tests/sql_session_fixture.h"
#include "engines/wrendb/storage/wdb_cursor.h"

namespace wrendb {
namespace {

using testing::ErrorOf;

class ViewWritesTest : public testing::SqlSessionFixture {
protected:
    void SetUp() override {
        Database().OpenDatabase(1);
        Run(u"CREATE TABLE t (K INTEGER PRIMARY KEY, A VARCHAR(10), N INTEGER)");
        Run(u"INSERT INTO t (K, A, N) VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30), "
            u"(4, 'd', 400)");
        // v lists the table's columns in another order and leaves A out; w renames v's columns
        // and narrows its rows again; d is generated.
        Run(u"CREATE VIEW v AS SELECT N, K FROM t WHERE K > 1");
        Run(u"CREATE VIEW w AS SELECT K AS ID, N AS AMOUNT FROM v WHERE N < 100");
        Run(u"CREATE VIEW d AS SELECT DISTINCT N FROM t");
    }
    void TearDown() override { Database().CloseDatabase(true); }
    std::vector<std::string> Table() { return Rows(u"SELECT K, A, N FROM t ORDER BY K"); }
    int32_t Affected(std::u16string_view sql) {
        auto statement = Prepare(sql);
        std::unique_ptr<TWDBCursor> cursor(statement->Execute());
        return statement->RowsAffected();
    }
};

struct TViewWriteCase {
    const char16_t* Sql;
    int32_t RowsAffected;
    std::vector<std::string> Table;
};

TEST_F(ViewWritesTest, WritesThroughViewsAndViewsOverViewsReachTheTable) {
    const std::vector<std::string> initial{"1|a|10", "2|b|20", "3|c|30", "4|d|400"};
    const TViewWriteCase cases[] = {
        // Each column lands in the table's column of its name.
        {u"INSERT INTO v (K, N) VALUES (5, 50)",
         1,
         {"1|a|10", "2|b|20", "3|c|30", "4|d|400", "5|-|50"}},
        {u"INSERT INTO v (N, K) VALUES (60, 6)",
         1,
         {"1|a|10", "2|b|20", "3|c|30", "4|d|400", "6|-|60"}},
        {u"INSERT INTO w (AMOUNT, ID) VALUES (70, 7)",
         1,
         {"1|a|10", "2|b|20", "3|c|30", "4|d|400", "7|-|70"}},
        {u"INSERT INTO w (ID, AMOUNT) SELECT K + 10, N + 1 FROM t WHERE K < 3",
         2,
         {"1|a|10", "2|b|20", "3|c|30", "4|d|400", "11|-|11", "12|-|21"}},
        // Only the rows the view shows change: K = 1 is outside v, N = 400 outside w.
        {u"UPDATE v SET N = N + 1", 3, {"1|a|10", "2|b|21", "3|c|31", "4|d|401"}},
        {u"UPDATE v SET N = 0 WHERE K = 1", 0, initial},
        {u"UPDATE w SET AMOUNT = ID * 100", 2, {"1|a|10", "2|b|200", "3|c|300", "4|d|400"}},
        {u"UPDATE w SET AMOUNT = 5 WHERE ID = 3", 1, {"1|a|10", "2|b|20", "3|c|5", "4|d|400"}},
        {u"DELETE FROM v WHERE N >= 30", 2, {"1|a|10", "2|b|20"}},
        {u"DELETE FROM w", 2, {"1|a|10", "4|d|400"}},
        {u"DELETE FROM w WHERE AMOUNT = 20", 1, {"1|a|10", "3|c|30", "4|d|400"}},
    };
    for (const TViewWriteCase& c : cases) {
        SCOPED_TRACE(platform::text::U8(c.Sql));
        Run(u"DELETE FROM t");
        Run(u"INSERT INTO t (K, A, N) VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30), "
            u"(4, 'd', 400)");
        ASSERT_EQ(Table(), initial);
        int32_t affected = -1;
        const auto error = ErrorOf([&] { affected = Affected(c.Sql); });
        ASSERT_EQ(error.Code, -1) << error.Text;  // -1: nothing raised
        EXPECT_EQ(affected, c.RowsAffected);
        EXPECT_EQ(Table(), c.Table);
        // The views show the table as it now is.
        std::vector<std::string> shown;
        for (const std::string& row : c.Table) {
            const std::string key = row.substr(0, row.find('|'));
            const std::string amount = row.substr(row.rfind('|') + 1);
            if (std::stoi(key) > 1 && amount != "-" && std::stoi(amount) < 100) {
                shown.push_back(key + "|" + amount);
            }
        }
        EXPECT_EQ(Rows(u"SELECT ID, AMOUNT FROM w ORDER BY ID"), shown);
    }
}

TEST_F(ViewWritesTest, AViewThatIsNoLiveOneRefusesWrites) {
    const std::vector<std::string> initial = Table();
    for (const char16_t* sql :
         {u"INSERT INTO d (N) VALUES (5)", u"UPDATE d SET N = 1", u"DELETE FROM d WHERE N = 10"}) {
        SCOPED_TRACE(platform::text::U8(sql));
        const auto error = ErrorOf([&] { Run(sql); });
        EXPECT_EQ(error.Code, 1000);
        EXPECT_EQ(error.Text,
                  "An error occurred with the cursor d (An attempt was made to "
                  "update a read-only cursor)");
        EXPECT_EQ(Table(), initial);
    }
}

TEST_F(ViewWritesTest, ACheckedViewRefusesRowsItWouldNotShow) {
    Run(u"CREATE VIEW c AS SELECT K, N FROM t WHERE N < 100 WITH CHECK OPTION");
    // Checked below, and also over a view whose own condition is checked.
    Run(u"CREATE VIEW cc AS SELECT K, N FROM c WHERE K < 4 WITH CHECK OPTION");
    const std::vector<std::string> initial = Table();
    for (const char16_t* sql :
         {u"INSERT INTO c (K, N) VALUES (9, 500)", u"UPDATE c SET N = 1000 WHERE K = 2",
          u"INSERT INTO cc (K, N) VALUES (9, 50)", u"INSERT INTO cc (K, N) VALUES (0, 500)",
          u"UPDATE cc SET N = 500"}) {
        SCOPED_TRACE(platform::text::U8(sql));
        const auto error = ErrorOf([&] { Run(sql); });
        EXPECT_EQ(error.Code, 1009);
        EXPECT_EQ(error.Text,
                  "The cursor is constrained and this row violates the current "
                  "cursor constraint condition(s)");
        EXPECT_EQ(Table(), initial);
    }
    EXPECT_EQ(Affected(u"INSERT INTO cc (K, N) VALUES (0, 5)"), 1);
    EXPECT_EQ(Affected(u"UPDATE c SET N = 99 WHERE K = 3"), 1);
    EXPECT_EQ(Table(),
              (std::vector<std::string>{"0|-|5", "1|a|10", "2|b|20", "3|c|99", "4|d|400"}));
}

}  // namespace
}  // namespace wrendb
