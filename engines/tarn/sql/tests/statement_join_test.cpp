// The join tree and the WHERE optimizer: rows of joins written in every form against
// hand-written expected rows, the errors of the join analysis with their positions, and the
// plan sections of the WHERE conditions and the join order.

#include <cstring>
#include <string>
#include <vector>

#include "engines/tarn/sql/tests/statement_test_support.h"

namespace tarn::testing {
namespace {

class StatementJoinTest : public StatementTest {
protected:
    void SetUp() override {
        StatementTest::SetUp();
        Run("CREATE TABLE a (k INTEGER, x VARCHAR(5), PRIMARY KEY (k))");
        Run("CREATE TABLE b (k INTEGER, y VARCHAR(5))");
        Run("CREATE TABLE c (k INTEGER, z VARCHAR(5))");
        for (const char* row : {"a VALUES (1, 'a1')", "a VALUES (2, 'a2')", "a VALUES (3, 'a3')",
                                "b VALUES (1, 'b1')", "b VALUES (1, 'b1x')", "b VALUES (3, 'b3')",
                                "b VALUES (4, 'b4')", "c VALUES (1, 'c1')", "c VALUES (4, 'c4')",
                                "c VALUES (5, 'c5')"}) {
            Run(std::string("INSERT INTO ") + row);
        }
    }
    // The result rows in result order, fields as text joined by ":" ("-" for NULL).
    std::vector<std::string> Select(const std::string& text, std::string* plan = nullptr) {
        TQueryStatement s(FDb);
        s.Prepare(text);
        std::string p;
        TDataCursor* c = s.Execute({}, {}, plan != nullptr, p);
        if (plan != nullptr) {
            *plan = p;
        }
        std::vector<std::string> rows;
        std::vector<uint8_t> record(static_cast<size_t>(c->GetRecordSize()));
        c->SetToBegin();
        while (c->GetNextRecord(record.data()) == TARN_NONE) {
            std::string row;
            for (int32_t i = 1; i <= c->GetFieldCount(); ++i) {
                std::string value = "-";
                TFieldDescriptor f = c->FieldDescAt(i);
                uint8_t data[300] = {};
                if (c->GetFieldData(i, record.data(), data)) {
                    int32_t n = 0;
                    std::memcpy(&n, data, 4);
                    value = f.DataType == kFieldString ? reinterpret_cast<const char*>(data)
                                                       : std::to_string(n);
                }
                row += (i > 1 ? ":" : "") + value;
            }
            rows.push_back(row);
        }
        return rows;
    }
    static bool Holds(const std::string& plan, const std::string& text) {
        return plan.find(text) != std::string::npos;
    }
};

TEST_F(StatementJoinTest, JoinsInEveryFormGiveTheExpectedRows) {
    struct Case {
        const char* text;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        // Join comparisons in WHERE, either way round, over three tables.
        {"SELECT a.k, y FROM a, b WHERE b.k = a.k ORDER BY y", {"1:b1", "1:b1x", "3:b3"}},
        {"SELECT a.k, y, z FROM a, b, c WHERE a.k = b.k AND c.k = b.k ORDER BY y",
         {"1:b1:c1", "1:b1x:c1"}},
        {"SELECT x, z FROM a, c WHERE c.k = a.k + 3", {"a1:c4", "a2:c5"}},
        // A condition per table besides the join.
        {"SELECT x, y FROM a, b WHERE a.k = b.k AND a.x = 'a1' AND b.y = 'b1x'", {"a1:b1x"}},
        {"SELECT x, y FROM a JOIN b ON a.k = b.k AND b.y <> 'b1' ORDER BY y", {"a1:b1x", "a3:b3"}},
        // An OR of two tables is tested on each combined row.
        {"SELECT a.k, c.k FROM a, c WHERE a.k = 2 OR c.k = 1 ORDER BY a.k, c.k",
         {"1:1", "2:1", "2:4", "2:5", "3:1"}},
        // RIGHT OUTER joins of the third table and of a joined pair.
        {"SELECT a.k, y, c.k FROM a JOIN b ON a.k = b.k RIGHT OUTER JOIN c ON b.k = c.k "
         "ORDER BY c.k, y",
         {"1:b1:1", "1:b1x:1", "-:-:4", "-:-:5"}},
        {"SELECT c.k, a.x FROM c LEFT OUTER JOIN b ON c.k = b.k LEFT OUTER JOIN a ON b.k = a.k "
         "ORDER BY c.k, a.x",
         {"1:a1", "1:a1", "4:-", "5:-"}},
        // A WHERE condition on the inner table of an outer join sees its NULL rows.
        {"SELECT a.k FROM a LEFT OUTER JOIN b ON a.k = b.k WHERE b.y IS NULL", {"2"}},
        {"SELECT a.k, b.y FROM a LEFT OUTER JOIN b ON a.k = b.k WHERE b.y = 'b3'", {"3:b3"}},
        // WHERE without columns, and a WHERE that holds nothing.
        {"SELECT COUNT(*) FROM a, b WHERE 1 = 1", {"12"}},
        {"SELECT COUNT(*) FROM a, b WHERE 1 = 0", {"0"}},
        // A join served by an index of a table that WHERE also filters.
        {"SELECT y FROM b JOIN a ON b.k = a.k WHERE a.k > 1 ORDER BY y", {"b3"}},
        {"SELECT y FROM b JOIN a ON b.k = a.k WHERE a.x <> 'a3' ORDER BY y", {"b1", "b1x"}},
        // The smaller table becomes the driver; the rows stay the same.
        {"SELECT a.x, c.z FROM a JOIN c ON a.k = c.k", {"a1:c1"}},
        {"SELECT a.x, c.z FROM a JOIN c ON a.k = c.k NOJOINOPTIMIZE", {"a1:c1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Select(c.text), c.rows);
    }
}

// The outer rows repeat their join values: a canned generation reads the records a value's
// filter answered again for each repeat, and the row test still runs on each of them.
TEST_F(StatementJoinTest, RepeatedJoinValuesGiveTheRowsOfAModel) {
    struct TInner {
        int32_t k;
        std::string s;
        int32_t v;
    };
    std::vector<TInner> inner = {{1, "v1", 10}, {1, "v2", 11}, {2, "v0", 20},
                                 {3, "v1", 30}, {3, "v1", 31}, {9, "v9", 90}};
    Run("CREATE TABLE o (n INTEGER, k INTEGER, s VARCHAR(5))");
    Run("CREATE TABLE i (k INTEGER, s VARCHAR(5), v INTEGER)");
    Run("CREATE INDEX ik ON i (k)");
    Run("CREATE INDEX iss ON i (s)");
    for (int32_t n = 1; n <= 12; ++n) {
        Run("INSERT INTO o VALUES (" + std::to_string(n) + ", " + std::to_string(n % 4) + ", 'v" +
            std::to_string(n % 3) + "')");
    }
    for (const TInner& r : inner) {
        Run("INSERT INTO i VALUES (" + std::to_string(r.k) + ", '" + r.s + "', " +
            std::to_string(r.v) + ")");
    }
    // A deleted record among the matches of a value.
    Run("INSERT INTO i VALUES (2, 'v2', 21)");
    Run("DELETE FROM i WHERE v = 21");

    enum class TOn { Key, KeyAndText, Text };
    const auto model = [&](TOn on, bool outer) {
        std::vector<std::string> rows;
        for (int32_t n = 1; n <= 12; ++n) {
            const std::string s = "v" + std::to_string(n % 3);
            bool any = false;
            for (const TInner& r : inner) {
                const bool match = on == TOn::Key          ? r.k == n % 4
                                   : on == TOn::KeyAndText ? r.k == n % 4 && r.s != s
                                                           : r.s == s;
                if (match) {
                    rows.push_back(std::to_string(n) + ":" + std::to_string(r.v));
                    any = true;
                }
            }
            if (outer && !any) {
                rows.push_back(std::to_string(n) + ":-");
            }
        }
        return rows;
    };
    struct Case {
        const char* text;
        TOn on;
        bool outer;
    };
    const Case cases[] = {
        {"SELECT o.n, i.v FROM o JOIN i ON i.k = o.k ORDER BY o.n, i.v NOJOINOPTIMIZE", TOn::Key,
         false},
        {"SELECT o.n, i.v FROM o JOIN i ON i.k = o.k AND i.s <> o.s ORDER BY o.n, i.v "
         "NOJOINOPTIMIZE",
         TOn::KeyAndText, false},
        {"SELECT o.n, i.v FROM o JOIN i ON i.s = o.s ORDER BY o.n, i.v NOJOINOPTIMIZE", TOn::Text,
         false},
        {"SELECT o.n, i.v FROM o LEFT OUTER JOIN i ON i.k = o.k ORDER BY o.n, i.v", TOn::Key,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string plan;
        EXPECT_EQ(Select(c.text, &plan), model(c.on, c.outer));
        EXPECT_TRUE(Holds(plan, "is OPTIMIZED")) << plan;
    }
    EXPECT_EQ(Select("SELECT o.k, SUM(i.v) FROM o JOIN i ON i.k = o.k GROUP BY o.k "
                     "NOJOINOPTIMIZE"),
              (std::vector<std::string>{"1:63", "2:60", "3:183"}));

    // A prepared statement run again finds the records written in between.
    TQueryStatement s(FDb);
    s.Prepare(std::string(cases[0].text));
    std::string plan;
    s.Execute({}, {}, false, plan);
    EXPECT_EQ(s.RowsAffected(), static_cast<int32_t>(model(TOn::Key, false).size()));
    Run("INSERT INTO i VALUES (0, 'v0', 5)");
    Run("DELETE FROM i WHERE v = 30");
    inner.push_back({0, "v0", 5});
    inner.erase(inner.begin() + 3);
    s.Execute({}, {}, false, plan);
    EXPECT_EQ(s.RowsAffected(), static_cast<int32_t>(model(TOn::Key, false).size()));
    EXPECT_EQ(Select(cases[0].text), model(TOn::Key, false));
}

TEST_F(StatementJoinTest, InSubQueryTestsEachRowAgainstTheSubQueryResult) {
    struct Case {
        const char* text;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"SELECT k FROM a WHERE k IN (SELECT k FROM b)", {"1", "3"}},
        {"SELECT k FROM a WHERE k NOT IN (SELECT k FROM b)", {"2"}},
        {"SELECT k FROM a WHERE k + 3 IN (SELECT k FROM c WHERE z <> 'c5')", {"1"}},
        {"SELECT y FROM b WHERE k IN (SELECT k FROM a WHERE x = 'a1') AND y <> 'b1'", {"b1x"}},
        {"SELECT a.k, c.k FROM a, c WHERE a.k = c.k AND c.k IN (SELECT k FROM b)", {"1:1"}},
        {"SELECT COUNT(*) FROM b WHERE k IN (SELECT k FROM c WHERE k > 100)", {"0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Select(c.text), c.rows);
    }
    // The filter on the sub-query's result is built once, then re-bound for each row.
    std::string plan;
    Select("SELECT k FROM a WHERE k IN (SELECT k FROM b)", &plan);
    const size_t first = plan.find("Sub-Query Execution");
    ASSERT_NE(first, std::string::npos) << plan;
    EXPECT_EQ(plan.find("Sub-Query Execution", first + 1), std::string::npos) << plan;
    EXPECT_TRUE(Holds(plan,
                      "k IN SELECT k FROM b\r\n\r\nis OPTIMIZED and is estimated to "
                      "cost "))
        << plan;
}

TEST_F(StatementJoinTest, RefusesJoinsTheTreeCannotHold) {
    struct Case {
        const char* text;
        const char* message;
        uint32_t line, column;
    };
    const Case cases[] = {
        {"SELECT * FROM a, c LEFT OUTER JOIN b ON c.k = b.k\nWHERE a.k = b.k",
         "Table correlation name b is the target of multiple join conditions in the WHERE or "
         "JOIN clause in SELECT SQL statement",
         2, 13},
        {"SELECT * FROM a JOIN b ON b.k = 5",
         "JOIN clause expression for table b is invalid in SELECT SQL statement", 1, 33},
        {"SELECT * FROM a JOIN b ON a.k = c.k, c",
         "Table correlation name a in JOIN clause expression is invalid in SELECT SQL statement", 1,
         33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            FStatement->Prepare(c.text);
            ADD_FAILURE() << "no error";
        } catch (const ETarnEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), TARN_SQLPARSE);
            EXPECT_EQ(e.ErrorMessage(), c.message);
            EXPECT_EQ(e.ErrorLine(), c.line);
            EXPECT_EQ(e.ErrorColumn(), c.column);
        }
    }
}

TEST_F(StatementJoinTest, PlanShowsHowEachConditionIsApplied) {
    std::string plan;
    Select("SELECT x FROM a WHERE k > 1", &plan);
    EXPECT_TRUE(Holds(plan,
                      "WHERE Clause Execution\r\n----------------------\r\n\r\n"
                      "The expression:\r\n\r\nk > 1\r\n\r\nis OPTIMIZED, covers "))
        << plan;
    // Lines are wrapped at 80 columns within their entry.
    EXPECT_TRUE(Holds(plan, "and will be applied\r\nto the a table (a) before any joins")) << plan;

    Select("SELECT y FROM b WHERE y = 'b1'", &plan);
    EXPECT_TRUE(Holds(plan,
                      "is UN-OPTIMIZED and will be applied to each candidate row in the "
                      "b table (b) as\r\nthe result set is generated"))
        << plan;

    Select("SELECT a.k FROM a LEFT OUTER JOIN b ON a.k = b.k WHERE b.y = 'b1'", &plan);
    EXPECT_TRUE(Holds(plan, "due to the b table (b) being the target of an OUTER join")) << plan;

    // A LEFT OUTER join's test of the joined table alone is that table's own condition.
    EXPECT_EQ(Select("SELECT a.k, y FROM a LEFT OUTER JOIN b ON a.k = b.k AND b.y = 'b1x' "
                     "ORDER BY a.k",
                     &plan),
              (std::vector<std::string>{"1:b1x", "2:-", "3:-"}));
    EXPECT_TRUE(Holds(plan,
                      "with the LEFT OUTER JOIN\r\nexpression:\r\n\r\na.k = b.k AND b.y = "
                      "'b1x'"))
        << plan;
    EXPECT_TRUE(Holds(plan, "The expression:\r\n\r\nb.y = 'b1x'\r\n\r\nis UN-OPTIMIZED\r\n"))
        << plan;

    Select("SELECT a.k FROM a, c", &plan);
    EXPECT_TRUE(Holds(plan,
                      "Join Ordering\r\n-------------\r\n\r\nThe driver table is the a "
                      "table (a)\r\n\r\nThe a table (a) is joined to the c table (c) with "
                      "a CARTESIAN JOIN"))
        << plan;

    // b (4 rows) joined to c (3 rows) on a column neither indexes: c becomes the driver.
    Select("SELECT b.y FROM b JOIN c ON b.k = c.k", &plan);
    EXPECT_TRUE(Holds(plan,
                      "Optimized Join Ordering\r\n-----------------------\r\n\r\nThe "
                      "driver table is the c table (c)\r\n\r\nThe c table (c) is joined "
                      "to the b table (b) with the INNER JOIN expression:\r\n\r\n"
                      "c.k = b.k"))
        << plan;
    Select("SELECT b.y FROM b JOIN c ON b.k = c.k NOJOINOPTIMIZE", &plan);
    EXPECT_TRUE(Holds(plan,
                      "The joins have not been attempted to be optimized due to the "
                      "inclusion of the\r\nNOJOINOPTIMIZE clause"))
        << plan;
    // A join into an indexed table is not given up for a smaller driver.
    Select("SELECT a.x FROM c JOIN a ON c.k = a.k", &plan);
    EXPECT_TRUE(Holds(plan, "The joins are already in optimal order")) << plan;
}

}  // namespace
}  // namespace tarn::testing
