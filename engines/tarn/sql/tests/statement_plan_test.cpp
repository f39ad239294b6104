// Whole plans of the main statement shapes over a table of 1,000 rows, against golden texts:
// a live SELECT, a grouped join with JOINOPTIMIZECOSTS, an IN sub-query and an UPDATE with a
// scan condition. Only the execution time of the footer is masked.

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "engines/tarn/sql/tests/statement_test_support.h"

namespace tarn::testing {
namespace {

class StatementPlanTest : public StatementTest {
protected:
    void SetUp() override {
        StatementTest::SetUp();
        Run("CREATE TABLE t (k INTEGER, g INTEGER, v INTEGER, PRIMARY KEY (k))");
        Run("CREATE INDEX tg ON t (g)");
        Run("CREATE TABLE u (k INTEGER, w INTEGER)");
        Append("t", 1000, [](int32_t k) { return std::vector<int32_t>{k, k % 10, k * 2}; });
        Append("u", 20, [](int32_t k) { return std::vector<int32_t>{k * 7, k}; });
    }
    void Append(const std::string& table, int32_t count,
                const std::function<std::vector<int32_t>(int32_t)>& values) {
        TDataCursor c(FDb, table);
        c.OpenCursor(true);
        std::vector<uint8_t> record(static_cast<size_t>(c.GetRecordSize()));
        for (int32_t k = 1; k <= count; ++k) {
            c.InitRecord(record.data());
            const std::vector<int32_t> row = values(k);
            for (size_t i = 0; i < row.size(); ++i) {
                c.SetFieldData(static_cast<int32_t>(i + 1), record.data(), &row[i]);
            }
            c.AppendRecord(record.data());
        }
    }
    std::string Plan(const std::string& text, bool live = false) {
        TQueryStatement s(FDb);
        s.SetRequestLive(live);
        s.Prepare(text);
        std::string plan;
        s.Execute({}, {}, true, plan);
        plan = std::regex_replace(plan, std::regex(" rows affected in [0-9.eE-]+ seconds"),
                                  " rows affected in X seconds");
        // Entries end in CR LF, and so do the breaks of wrapped lines.
        return std::regex_replace(plan, std::regex("\r\n"), "\n");
    }
};

// The range is the live cursor's filter, served from the primary index.
TEST_F(StatementPlanTest, LiveSelectWithAnIndexedRange) {
    EXPECT_EQ(Plan("SELECT * FROM t WHERE k BETWEEN 100 AND 199 ORDER BY k", true),
              R"(================================================================================
SQL statement (Executed with 4.28 Build 6)
================================================================================

SELECT * FROM t WHERE k BETWEEN 100 AND 199 ORDER BY k

Tables Involved
---------------

t (t) table opened shared, has 1000 rows

Result Set Generation
---------------------

Result set will be live

Result set will consist of one or more rows

Result set will be ordered by the primary index for the table t

WHERE Clause Execution
----------------------

The expression:

k BETWEEN 100 AND 199

is OPTIMIZED, covers 199 rows or index keys, costs 1393 bytes, and will be
applied to the t table (t) before any joins

================================================================================
>>>>> 100 rows affected in X seconds
================================================================================)");
}

// A lower and an upper bound on the key are one range of the primary index: the same rows,
// count and cost as BETWEEN, told as a rewrite.
TEST_F(StatementPlanTest, BoundsOnOneColumnAreOneIndexRange) {
    const std::string plan = Plan("SELECT * FROM t WHERE k >= 100 AND k <= 199 ORDER BY k", true);
    EXPECT_NE(plan.find(R"(The expression:

k >= 100 AND k <= 199

has been rewritten and is OPTIMIZED, covers 199 rows or index keys, costs 1393
bytes, and will be applied to the t table (t) before any joins

================================================================================
>>>>> 100 rows affected in X seconds)"),
              std::string::npos)
        << plan;
}

// The smaller table becomes the driver and its WHERE condition a filter; the join into t is a
// filter of t served by its primary index, its constant bound anew for each row of u.
TEST_F(StatementPlanTest, GroupedJoinWithJoinOptimizeCosts) {
    EXPECT_EQ(Plan("SELECT t.g, SUM(u.w) FROM t JOIN u ON t.k = u.k WHERE u.w > 2 GROUP BY t.g "
                   "JOINOPTIMIZECOSTS"),
              R"(================================================================================
SQL statement (Executed with 4.28 Build 6)
================================================================================

SELECT t.g, SUM(u.w) FROM t JOIN u ON t.k = u.k WHERE u.w > 2 GROUP BY t.g
JOINOPTIMIZECOSTS

Tables Involved
---------------

t (t) table opened shared, has 1000 rows
u (u) table opened shared, has 20 rows

Result Set Generation
---------------------

Result set will be canned

Result set will consist of one or more grouped rows

Result set will be grouped by the following column(s) using a temporary index:

g

Result set will be ordered by the temporary index created for the grouping

WHERE Clause Execution
----------------------

Join Ordering
-------------

The driver table is the t table (t)

The t table (t) is joined to the u table (u) with the INNER JOIN expression:

t.k = u.k

Optimizer will attempt to re-order the joins to a more optimal order
Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the
optimizer to leave the joins in their declared order

Optimized Join Ordering
-----------------------

The driver table is the u table (u)

The u table (u) is joined to the t table (t) with the INNER JOIN expression:

u.k = t.k

The expression:

u.w > 2

is UN-OPTIMIZED, covers 20 rows or index keys, costs 800 bytes, and will be
applied to the u table (u) before any joins

Join Execution
--------------

Costs ARE being taken into account when executing this join
Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the
optimizer to stop considering costs when optimizing this join

The expression:

u.k = t.k

is OPTIMIZED and is estimated to cost 7 bytes per candidate row

================================================================================
>>>>> 10 rows affected in X seconds
================================================================================)");
}

// The sub-query's result is ordered by its column, so the filter on it is an index lookup.
TEST_F(StatementPlanTest, InSubQuery) {
    EXPECT_EQ(Plan("SELECT k FROM t WHERE g IN (SELECT w FROM u WHERE w < 3)"),
              R"(================================================================================
SQL statement (Executed with 4.28 Build 6)
================================================================================

SELECT k FROM t WHERE g IN (SELECT w FROM u WHERE w < 3)

--------------------------------------------------------------------------------
Sub-query
--------------------------------------------------------------------------------

SELECT w FROM u WHERE w < 3

Tables Involved
---------------

u (u) table opened shared, has 20 rows

Result Set Generation
---------------------

Result set will be canned

Result set will consist of one or more rows

Result set will be ordered by the following column(s) using a case-sensitive
temporary index:

w ASC

WHERE Clause Execution
----------------------

The expression:

w < 3

is UN-OPTIMIZED and will be applied to each candidate row in the u table (u) as
the result set is generated

--------------------------------------------------------------------------------

Tables Involved
---------------

t (t) table opened shared, has 1000 rows

Result Set Generation
---------------------

Result set will be canned

Result set will consist of one or more rows

Scan Expression Execution
-------------------------

The expression:

g IN SELECT w FROM u WHERE w < 3

is UN-OPTIMIZED and will be applied to each candidate row in the result set as
the result set is generated

Sub-Query Execution
-------------------

The expression:

g IN SELECT w FROM u WHERE w < 3

is OPTIMIZED and is estimated to cost 13 bytes per candidate row

================================================================================
>>>>> 200 rows affected in X seconds
================================================================================)");
}

// A condition over both tables in an OR is tested on each combined row; the record changed by
// an earlier combined row is tested with its new values.
TEST_F(StatementPlanTest, UpdateWithAScanCondition) {
    EXPECT_EQ(Plan("UPDATE t SET v = 0 FROM t, u WHERE t.k = u.k OR t.v = u.w"),
              R"(================================================================================
SQL statement (Executed with 4.28 Build 6)
================================================================================

UPDATE t SET v = 0 FROM t, u WHERE t.k = u.k OR t.v = u.w

Tables Involved
---------------

t (t) table opened shared, has 1000 rows
u (u) table opened shared, has 20 rows

Join Ordering
-------------

The driver table is the t table (t)

The t table (t) is joined to the u table (u) with a CARTESIAN JOIN

Optimizer will attempt to re-order the joins to a more optimal order
Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the
optimizer to leave the joins in their declared order

The joins are already in optimal order and cannot be optimized any further

Scan Expression Execution
-------------------------

The expression:

t.k = u.k OR t.v = u.w

is UN-OPTIMIZED and will be applied to each candidate row in the result set as
the result set is generated

Join Execution
--------------

Costs ARE NOT being taken into account when executing this join
Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the
optimizer to consider costs when optimizing this join

================================================================================
>>>>> 29 rows affected in X seconds
================================================================================)");
}

// The target of UPDATE and DELETE is filtered through its indexes like a SELECT source; an
// un-optimizable condition stays a test of each row.
TEST_F(StatementPlanTest, UpdateAndDeleteTargetsAreFilteredThroughTheirIndexes) {
    const std::string filtered = "bytes, and will be applied\nto the t table (t) before any joins";
    const std::string perRow =
        "is UN-OPTIMIZED and will be applied to each candidate row in the t table (t) as\nthe "
        "result set is generated";
    struct Case {
        const char* text;
        const std::string& line;
        const char* affected;
    };
    const Case cases[] = {
        {"UPDATE t SET v = v + 1 WHERE k BETWEEN 11 AND 20", filtered, ">>>>> 10 rows affected"},
        {"UPDATE t SET v = v + 1 WHERE v + 1 = 5", perRow, ">>>>> 1 rows affected"},
        {"DELETE FROM t WHERE k BETWEEN 21 AND 30", filtered, ">>>>> 10 rows affected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string plan = Plan(c.text);
        EXPECT_NE(plan.find(c.line), std::string::npos) << plan;
        EXPECT_NE(plan.find(c.affected), std::string::npos) << plan;
    }
}

}  // namespace
}  // namespace tarn::testing
