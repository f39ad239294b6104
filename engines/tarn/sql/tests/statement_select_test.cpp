// SELECT over one table into a canned result: rows and their order against a model, result
// column names, TOP, the maximum row count, and the errors of the select list and ORDER BY.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engines/tarn/core/field_types.h"
#include "engines/tarn/sql/tests/statement_test_support.h"

namespace tarn::testing {
namespace {

// Runs SELECT statements end to end and compares the rows they give, as text, with rows written
// out or computed in the test. SetUp builds a five-row table whose rows go in out of key order,
// with one NULL and one repeated string, and the tests add further tables as they need them.
// Select prepares and executes a statement, ResultRows walks the result cursor from its beginning,
// and FieldText turns each visible field into text. The rows become strings while the statement is
// still alive, so the comparisons need no open cursor. Wrong statements are tested through the
// error that Prepare or the execution raises.
class StatementSelectTest : public StatementTest {
protected:
    void SetUp() override {
        StatementTest::SetUp();
        Run("CREATE TABLE t (k INTEGER, s VARCHAR(20), n SMALLINT, PRIMARY KEY (k))");
        // Key 20 has the only NULL in n, and the string 'b' stands in both 20 and 50. Many
        // expected rows below rest on these two facts, for example COUNT(n) being 4 beside
        // COUNT(*) being 5, so a changed row here means recomputing them.
        for (const char* row :
             {"(30, 'c', 3)", "(10, 'a', 1)", "(20, 'b', NULL)", "(40, 'd', 9)", "(50, 'b', 7)"}) {
            Run(std::string("INSERT INTO t VALUES ") + row);
        }
    }
    // A field of a result row as text ("-" for NULL).
    static std::string FieldText(TDataCursor& c, int32_t position, const uint8_t* record) {
        const TFieldDescriptor& f = c.FieldDescAt(position);
        // The buffer is zeroed, so a short string is followed by NUL bytes when it is read back as
        // a C string below. String columns read through this helper must fit in 600 bytes with
        // their terminator.
        uint8_t value[600] = {};
        // A false return is taken as NULL, which keeps a NULL apart from 0 and from an empty
        // string in the expected rows.
        if (!c.GetFieldData(position, record, value)) {
            return "-";
        }
        switch (f.DataType) {
            case kFieldString:
                return reinterpret_cast<const char*>(value);
            case kFieldSmallInt: {
                int16_t v;
                // The value is copied out of the byte buffer because reading it through a cast
                // pointer would break the aliasing and alignment rules of C++. The number of bytes
                // copied must match the field type, here 2 for a SMALLINT.
                std::memcpy(&v, value, 2);
                return std::to_string(v);
            }
            case kFieldInteger: {
                int32_t v;
                std::memcpy(&v, value, 4);
                return std::to_string(v);
            }
            case kFieldLargeInt: {
                int64_t v;
                std::memcpy(&v, value, 8);
                return std::to_string(v);
            }
            case kFieldFloat: {
                double v;
                std::memcpy(&v, value, 8);
                char text[40];
                // Six fixed decimals make floating results comparable as text: the square root of
                // 0.5 is always written 0.707107, and a whole quotient such as 20 / 4 is written
                // 5.000000, which also shows that it is not an integer column.
                std::snprintf(text, sizeof text, "%.6f", v);
                return text;
            }
            case kFieldBlob: {
                // The record passed in is const while the blob calls take a writable buffer, so
                // they work on a copy. The same copy has to go through opening, reading and
                // freeing.
                std::vector<uint8_t> r(record, record + c.GetRecordSize());
                const int32_t size = c.OpenBlob(position, r.data(), 1);
                std::string text(static_cast<size_t>(size), '\0');
                c.GetBlob(position, r.data(), 0, text.data(), size);
                c.FreeBlob(position, r.data());
                return text;
            }
            // A type without a case gives the same mark for any non-NULL value, so a test that
            // depends on such a column has to compare something else.
            default:
                return "?";
        }
    }
    // The result rows in result order, fields joined by ":".
    static std::vector<std::string> ResultRows(TDataCursor& c) {
        std::vector<uint8_t> record(static_cast<size_t>(c.GetRecordSize()));
        std::vector<std::string> rows;
        // Reading starts from the beginning wherever the cursor stands, so the same result can be
        // listed again.
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == TARN_NONE) {
            std::string row;
            // Field positions are 1-based, and the field count includes the result-only fields,
            // which is why they have to be skipped by hand.
            for (int32_t i = 1; i <= c.GetFieldCount(); ++i) {
                // Result-only fields (descriptor memory byte 5) are no visible columns.
                if (c.FieldDescAt(i).MemoryOnly[5] != 0) {
                    continue;
                }
                row += (row.empty() ? "" : ":") + FieldText(c, i, record.data());
            }
            rows.push_back(row);
        }
        return rows;
    }
    std::vector<std::string> Select(const std::string& text) {
        TQueryStatement s(FDb);
        s.Prepare(text);
        TDataCursor* result = s.Execute();
        EXPECT_NE(result, nullptr);
        std::vector<std::string> rows = ResultRows(*result);
        // The affected count is checked for every statement that goes through this helper, so a
        // case with the right rows but a wrong count fails too.
        EXPECT_EQ(static_cast<size_t>(s.RowsAffected()), rows.size());
        return rows;
    }
};

TEST_F(StatementSelectTest, GivesTheRowsOfAModelInOrder) {
    struct Case {
        const char* text;
        std::vector<std::string> rows;
    };
    // NULL fails a comparison and sorts below every value. With n > 1 the row of key 20 drops out,
    // leaving c, d and b, which s DESC turns into d:40, c:30, b:50. In the DISTINCT over s and n,
    // b:- comes before b:7. Cases without ORDER BY expect key order although the rows were
    // inserted in another order.
    const Case cases[] = {
        {"SELECT * FROM t", {"10:a:1", "20:b:-", "30:c:3", "40:d:9", "50:b:7"}},
        {"SELECT s, k FROM t WHERE n > 1 ORDER BY s DESC, k", {"d:40", "c:30", "b:50"}},
        {"SELECT k * 2 AS d, s FROM t WHERE k < 40 ORDER BY 2 DESC", {"60:c", "40:b", "20:a"}},
        // Two-valued logic: NOT (n > 5) holds for the row whose n is NULL.
        {"SELECT k FROM t WHERE NOT (n > 5)", {"10", "20", "30"}},
        {"SELECT k, n FROM t ORDER BY n DESC TOP 2", {"40:9", "50:7"}},
        {"SELECT k FROM t TOP 2", {"10", "20"}},
        {"SELECT t.s || '!' FROM t WHERE k IN (10, 50) ORDER BY 1", {"a!", "b!"}},
        {"SELECT k FROM t WHERE s = 'zz'", {}},
        // A lower and an upper bound on one column (one index range).
        {"SELECT k FROM t WHERE k >= 20 AND k <= 40", {"20", "30", "40"}},
        {"SELECT k FROM t WHERE k > 20 AND s = 'b' AND k < 60", {"50"}},
        {"SELECT k FROM t WHERE k < 30 AND k > 10", {"20"}},
        {"SELECT k FROM t WHERE n >= 1 AND n < 9 ORDER BY k", {"10", "30", "50"}},
        {"SELECT DISTINCT s FROM t ORDER BY s", {"a", "b", "c", "d"}},
        {"SELECT DISTINCT s FROM t ORDER BY s DESC TOP 2", {"d", "c"}},
        {"SELECT DISTINCT s, n FROM t ORDER BY s", {"a:1", "b:-", "b:7", "c:3", "d:9"}},
        // DISTINCT with GROUP BY is the grouping alone.
        {"SELECT DISTINCT s FROM t GROUP BY s", {"a", "b", "c", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Select(c.text), c.rows);
    }
}

TEST_F(StatementSelectTest, AggregatesGiveTheRowsOfAModel) {
    Run("CREATE TABLE u (i INTEGER, m SMALLINT, x VARCHAR(5), b LARGEINT)");
    // Each of the two LARGEINT values fits, but their total of 18,000,000,000,000,000,000 is above
    // the 64-bit maximum of 9,223,372,036,854,775,807. The last row leaves b out, so it adds
    // nothing to that total.
    Run("INSERT INTO u VALUES (1, 32767, 'a', 9000000000000000000)");
    Run("INSERT INTO u VALUES (2, 32767, NULL, 9000000000000000000)");
    Run("INSERT INTO u (i, m, x) VALUES (NULL, 2, 'b')");
    struct Case {
        const char* text;
        std::vector<std::string> rows;
    };
    // Aggregates pass over NULL: SUM(n) is 3 + 1 + 9 + 7 = 20 from four rows, while AVG(k) is 150
    // / 5 = 30. STDDEV divides by the count less one, so 1 and 2 give the square root of 0.5, and
    // a single value gives 0 rather than an error. LIST leaves out the row whose x is NULL without
    // leaving a separator behind.
    const Case cases[] = {
        {"SELECT COUNT(*), COUNT(n), SUM(n), MIN(s), MAX(n), AVG(k) FROM t", {"5:4:20:a:9:30"}},
        {"SELECT s, COUNT(n), SUM(k) FROM t GROUP BY s", {"a:1:10", "b:1:70", "c:1:30", "d:1:40"}},
        {"SELECT s, SUM(n) AS total FROM t GROUP BY s ORDER BY total DESC",
         {"d:9", "b:7", "c:3", "a:1"}},
        {"SELECT s, MAX(k) FROM t WHERE k > 10 GROUP BY 1 ORDER BY 1 DESC TOP 2", {"d:40", "c:30"}},
        // Over no rows: one row, COUNT 0 and SUM NULL.
        {"SELECT COUNT(n), SUM(n) FROM t WHERE k > 100", {"0:-"}},
        {"SELECT s, COUNT(n) FROM t WHERE k > 100 GROUP BY s", {}},
        // AVG of INTEGERs 1 and 2 divides the LARGEINT total truncating.
        {"SELECT AVG(i) FROM u", {"1"}},
        // SUM of SMALLINT is INTEGER: 32767 + 32767 + 2 does not wrap.
        {"SELECT SUM(m) FROM u", {"65536"}},
        {"SELECT STDDEV(i) FROM u", {"0.707107"}},
        {"SELECT STDDEV(i) FROM u WHERE i = 1", {"0.000000"}},
        {"SELECT LIST(x) FROM u", {"a,b"}},
        {"SELECT LIST(x, '; ') FROM u WHERE i IS NULL OR i = 2", {"b"}},
        {"SELECT s, SUM(n) AS total FROM t GROUP BY s HAVING SUM(n) > 2", {"b:7", "c:3", "d:9"}},
        {"SELECT s, COUNT(*) FROM t GROUP BY s HAVING s > 'b' AND COUNT(*) = 1", {"c:1", "d:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Select(c.text), c.rows);
    }
    // STDDEV of (1, 3) is the square root of 2.
    Run("UPDATE u SET i = 3 WHERE i = 2");
    EXPECT_EQ(Select("SELECT STDDEV(i) FROM u"), (std::vector<std::string>{"1.414214"}));
    TQueryStatement s(FDb);
    s.Prepare("SELECT SUM(m), COUNT(i), AVG(i) FROM u");
    TDataCursor* result = s.Execute();
    // The widened type is what lets the SMALLINT total of 65536 fit. A column without an alias is
    // named after its function and argument, and the overflow message below uses the same name.
    EXPECT_EQ(result->FieldDescAt(1).DataType, kFieldInteger);
    EXPECT_EQ(result->FieldDescAt(1).Name, "Sum Of m");
    EXPECT_EQ(result->FieldDescAt(2).Name, "Count Of i");
    EXPECT_EQ(result->FieldDescAt(3).DataType, kFieldLargeInt);
    // A total that leaves its result type is an error, not a wrapped figure.
    ExpectError([&] { Select("SELECT SUM(b) FROM u"); }, TARN_SQLEXEC,
                "Integer overflow in aggregate column Sum Of b");
}

// A canned result is written in batches of rows (committed every so many writes): results larger
// than a batch come out whole and in order, and a generation that fails half-way leaves nothing
// open, so the next statement runs.
TEST_F(StatementSelectTest, CannedResultsSpanSeveralWriteBatches) {
    // The settings belong to the engine and not to this test, so a changed value would reach the
    // tests that run after it in the same process.
    auto& settings = Engine().MutableSettings();
    const int32_t kept = settings.MaxTableDataBufferSize;
    settings.MaxTableDataBufferSize = 8192;  // rows of about 40 bytes: a batch of about 400
    // Restoring in a destructor also covers an exception thrown half-way through the test, which a
    // plain assignment at the end would miss.
    struct TRestore {
        int32_t Size;
        ~TRestore() { Engine().MutableSettings().MaxTableDataBufferSize = Size; }
    } restore{kept};
    Run("CREATE TABLE big (k INTEGER, g INTEGER, b LARGEINT, s VARCHAR(10))");
    {
        // The rows are appended through a cursor instead of 1,500 INSERT statements. The block
        // ends the cursor's life before the first SELECT reads the table.
        TDataCursor c(FDb, "big");
        c.OpenCursor(true);
        std::vector<uint8_t> record(static_cast<size_t>(c.GetRecordSize()));
        // At about 400 rows to a batch, 1,500 rows need four batches, so several batch borders
        // fall inside the result.
        for (int32_t k = 1; k <= 1500; ++k) {
            c.InitRecord(record.data());
            const int32_t g = k % 7;
            // Two of these values total 8 * 10^18 and still fit a LARGEINT, a third passes the
            // limit. Each of the seven groups has at least 214 rows, so the SUM by g overflows in
            // all of them.
            const int64_t b = 4000000000000000000LL;
            c.SetFieldData(1, record.data(), &k);
            c.SetFieldData(2, record.data(), &g);
            c.SetFieldData(3, record.data(), &b);
            c.AppendRecord(record.data());
        }
    }
    std::vector<std::string> descending;
    // The expected order is the reverse of the order in which the rows were appended, so a row
    // lost, doubled or swapped at a batch border shows up in the comparison.
    for (int32_t k = 1500; k >= 1; --k) {
        descending.push_back(std::to_string(k));
    }
    EXPECT_EQ(Select("SELECT k FROM big ORDER BY k DESC"), descending);
    EXPECT_EQ(Select("SELECT DISTINCT g FROM big").size(), 7u);
    EXPECT_EQ(Select("SELECT k FROM big ORDER BY k DESC TOP 3"),
              (std::vector<std::string>{"1500", "1499", "1498"}));
    // The totals overflow once every row is read, while the result is in its transaction.
    ExpectError([&] { Select("SELECT g, SUM(b) FROM big GROUP BY g"); }, TARN_SQLEXEC,
                "Integer overflow in aggregate column Sum Of b");
    // This runs after the failed grouping, so it fails if that statement left its transaction or a
    // lock behind. Keys 1001 to 1500 pass the condition, which makes 500.
    EXPECT_EQ(Select("SELECT COUNT(k) FROM big WHERE k > 1000"),
              (std::vector<std::string>{"500"}));
}

// A canned SELECT reads its sources under one read lock per table for the generation: a table
// read through two cursors still gives its rows, and the locks are gone afterwards, so another
// process writes at once.
TEST_F(StatementSelectTest, CannedSelectLeavesNoReadLockBehind) {
    // The table is joined to itself, so two cursors read it in one generation. Key 10 has no
    // partner 10 lower and gives no row as a.
    EXPECT_EQ(Select("SELECT a.k, b.k FROM t a JOIN t b ON a.k = b.k + 10 ORDER BY 1"),
              (std::vector<std::string>{"20:10", "30:20", "40:30", "50:40"}));
    Run("CREATE TABLE g (s VARCHAR(20), label VARCHAR(20))");
    Run("INSERT INTO g VALUES ('b', 'bee')");
    // Only the string 'b' has a label, and it stands in the rows 20 and 50, so the one group
    // totals 70.
    EXPECT_EQ(Select("SELECT g.label, SUM(t.k) FROM t JOIN g ON t.s = g.s GROUP BY g.label"),
              (std::vector<std::string>{"bee:70"}));
    // The update has to come from another process, since it is meant to meet any lock that this
    // one still holds. The lambda turns its outcome into a status, where 0 means that exactly one
    // row was changed.
    EXPECT_EQ(RunInChild(FFolder,
                         [](TDataDirectory& database) {
                             TQueryStatement s(&database);
                             s.Prepare("UPDATE t SET n = 2 WHERE k = 10");
                             s.Execute();
                             return s.RowsAffected() == 1 ? 0 : 1;
                         }),
              0);
    // The parent must see the value the child wrote, so pages it read before the update may not be
    // served again as they were. The value was 1 and is now 2.
    EXPECT_EQ(Select("SELECT n FROM t WHERE k = 10"), (std::vector<std::string>{"2"}));
}

// COUNT(*), and MIN or MAX of a column that leads an index, come from the record count or one
// end of the index, with the whole WHERE clause as filters: the same answers as a scan.
TEST_F(StatementSelectTest, AggregatesFromAnIndexGiveTheAnswersOfAScan) {
    // The index on n gives MIN(n) and MAX(n) an end to start from, while k has its primary index.
    Run("CREATE INDEX tn ON t (n)");
    Run("CREATE TABLE e (k INTEGER, v INTEGER)");
    Run("CREATE INDEX ev ON e (v DESC)");
    // Both rows of this table have a NULL v, so a walk along the index finds no value at all and
    // must end in NULL, while COUNT(*) still gives 2.
    Run("INSERT INTO e VALUES (1, NULL)");
    Run("INSERT INTO e VALUES (2, NULL)");
    struct Case {
        const char* text;
        std::vector<std::string> rows;
    };
    // A filter can rule out the entry at the end of the index, so the walk goes on to the first
    // row that passes. MIN(k) with s = 'b' passes over 10 and gives 20. The count with NOT (n > 5)
    // takes the rows with 1, 3 and NULL, which makes 3.
    const Case cases[] = {
        {"SELECT COUNT(*) FROM t", {"5"}},
        {"SELECT COUNT(*) FROM t WHERE k >= 20 AND k < 50", {"3"}},
        // Un-optimizable conditions and NULLs are filtered like indexed ones.
        {"SELECT COUNT(*) FROM t WHERE n + 0 > 2", {"3"}},
        {"SELECT COUNT(*) FROM t WHERE NOT (n > 5)", {"3"}},
        {"SELECT COUNT(*) FROM t WHERE k > 100", {"0"}},
        {"SELECT MIN(k) FROM t", {"10"}},
        {"SELECT MAX(k) FROM t WHERE s = 'b'", {"50"}},
        {"SELECT MIN(k) FROM t WHERE s = 'b'", {"20"}},
        // The NULL n sorts first in its index and is passed over.
        {"SELECT MIN(n) FROM t", {"1"}},
        {"SELECT MAX(n) FROM t WHERE k < 40", {"3"}},
        {"SELECT MIN(n) FROM t WHERE k = 20", {"-"}},
        {"SELECT MAX(k) FROM t WHERE k > 100", {"-"}},
        // A descending index is read from the other end; only NULLs give NULL.
        {"SELECT MIN(v) FROM e", {"-"}},
        {"SELECT COUNT(*) FROM e", {"2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Select(c.text), c.rows);
    }
    Run("INSERT INTO e VALUES (3, 7)");
    Run("INSERT INTO e VALUES (4, -2)");
    // The index now holds 7, -2 and two NULLs in descending order. MIN has to pass over the NULLs
    // to reach -2, while MAX finds 7 at the other end.
    EXPECT_EQ(Select("SELECT MIN(v) FROM e"), (std::vector<std::string>{"-2"}));
    EXPECT_EQ(Select("SELECT MAX(v) FROM e"), (std::vector<std::string>{"7"}));
    // The source cursor walks in record order again afterwards.
    EXPECT_EQ(Select("SELECT k FROM e"), (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST_F(StatementSelectTest, AggregatesInsideExpressionsAndRunningSums) {
    struct Case {
        const char* text;
        std::vector<std::string> rows;
    };
    // RUNSUM adds in the order of the result and not of the table: with k DESC the sums of n are
    // 7, then 7 + 9 = 16, then 16 + 3 = 19. Key 20 has a NULL n and repeats 19, and key 10 ends at
    // 20.
    const Case cases[] = {
        {"SELECT 2 * SUM(n) FROM t", {"40"}},
        {"SELECT MAX(k) - MIN(k), COUNT(*) FROM t", {"40:5"}},
        {"SELECT SUM(n) / COUNT(n) FROM t", {"5.000000"}},
        {"SELECT s, COUNT(*) + 1 FROM t GROUP BY s", {"a:2", "b:3", "c:2", "d:2"}},
        {"SELECT s, SUM(k) FROM t GROUP BY s HAVING SUM(k) + 0 > 30", {"b:70", "d:40"}},
        // Running sums follow the result order, a NULL group value takes the total.
        {"SELECT s, RUNSUM(k) FROM t GROUP BY s", {"a:10", "b:80", "c:110", "d:150"}},
        {"SELECT k, RUNSUM(n) FROM t GROUP BY k ORDER BY k DESC",
         {"50:7", "40:16", "30:19", "20:19", "10:20"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Select(c.text), c.rows);
    }
    // A column outside an aggregate has no single value for the group, so mixing it with SUM in
    // one expression is refused at Prepare, before any row is read.
    ExpectError([&] { FStatement->Prepare("SELECT k + SUM(n) FROM t"); }, TARN_SQLPARSE,
                "Invalid use of non-aggregated column in expression in SELECT SQL statement");
}

TEST_F(StatementSelectTest, AbortedGroupingStillFinishesTheGroupsItKept) {
    Run("CREATE TABLE g (k INTEGER, v INTEGER)");
    for (int i = 0; i < 40; ++i) {
        // The rows alternate between the two groups, so stopping at any point leaves them with
        // counts that differ by at most one.
        Run("INSERT INTO g VALUES (" + std::to_string(i % 2) + ", " + std::to_string(i) + ")");
    }
    // The expected rows need a progress report at the moment when 20 of the 40 rows have been
    // read. With reports further apart the stop could come later and change the counts and
    // averages.
    FSession->SetProgressSteps(100);
    TQueryStatement s(FDb);
    s.Prepare("SELECT k, AVG(v), COUNT(v) FROM g GROUP BY k");
    struct Abort {
        // Setting the flag ends the reading but is not an error: Execute still returns a cursor.
        // The averages must therefore be worked out for the partial groups, 90 / 10 = 9 and 100 /
        // 10 = 10.
        static void At(void*, uint16_t percent, bool& abort) { abort = percent >= 50; }
    };
    s.SetQueryProgressCallback(nullptr, &Abort::At);
    // Rows 0..19 were read: k = 0 has 0, 2, .. 18 and k = 1 has 1, 3, .. 19 (AVG 9 and 10).
    EXPECT_EQ(ResultRows(*s.Execute()), (std::vector<std::string>{"0:9:10", "1:10:10"}));
}

TEST_F(StatementSelectTest, RefusesWrongGroupings) {
    std::string wide = "SELECT k FROM t GROUP BY k";
    // One column is there already, so 127 more make 128, the first count over the limit.
    for (int i = 0; i < 127; ++i) {
        wide += ", k";
    }
    struct Case {
        std::string text;
        const char* message;
    };
    // Column numbers run from 1 to the length of the select list, so both 0 and 2 are refused for
    // a list of one. A grouping column and an aggregate in HAVING must also appear in the select
    // list, even though n is a column of the table.
    const Case cases[] = {
        {wide, "Maximum number of GROUP BY columns (127) exceeded in SELECT SQL statement"},
        {"SELECT k FROM t GROUP BY 0",
         "Expected column number but instead found 0 in SELECT SQL statement"},
        {"SELECT k FROM t GROUP BY 2",
         "Expected column number but instead found 2 in SELECT SQL statement"},
        {"SELECT k, COUNT(*) FROM t",
         "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing in "
         "SELECT SQL statement"},
        {"SELECT k FROM t GROUP BY n",
         "Expected column name but instead found n in SELECT SQL statement"},
        {"SELECT s FROM t GROUP BY s HAVING SUM(n) > 1",
         "Expression in HAVING clause not found in source columns in SELECT SQL statement"},
    };
    for (const Case& c : cases) {
        // Only the start of the text goes into the trace, since one of the statements has 128
        // columns.
        SCOPED_TRACE(c.text.substr(0, 60));
        ExpectError([&] { FStatement->Prepare(c.text); }, TARN_SQLPARSE, c.message);
    }
}

TEST_F(StatementSelectTest, JoinsGiveTheRowsOfAModel) {
    Run("CREATE TABLE a (k INTEGER, x VARCHAR(5))");
    Run("CREATE TABLE b (k INTEGER, y VARCHAR(5))");
    Run("CREATE TABLE c (k INTEGER, z VARCHAR(5))");
    // Key 1 is doubled in b, key 2 is only in a and key 4 is missing from a. This gives the joins
    // a repeated match and unmatched rows on either side, and gives the ALL forms of the set
    // operations something to count.
    for (const char* row : {"a VALUES (1, 'a1')", "a VALUES (2, 'a2')", "a VALUES (3, 'a3')",
                            "b VALUES (1, 'b1')", "b VALUES (1, 'b1x')", "b VALUES (3, 'b3')",
                            "b VALUES (4, 'b4')", "c VALUES (1, 'c1')", "c VALUES (4, 'c4')"}) {
        Run(std::string("INSERT INTO ") + row);
    }
    struct Case {
        const char* text;
        std::vector<std::string> rows;
    };
    // A condition in ON only decides what matches: with b.y = 'b1x' the keys 2 and 3 of a stay,
    // with NULL for y. The ALL forms count repeats: b has 1 twice and a once, so EXCEPT ALL leaves
    // one 1 beside the 4, while plain EXCEPT leaves only the 4. UNION ALL gives the rows of the
    // first query and then those of the second.
    const Case cases[] = {
        {"SELECT a.k, y FROM a JOIN b ON a.k = b.k ORDER BY y", {"1:b1", "1:b1x", "3:b3"}},
        {"SELECT a.k, y FROM a, b WHERE a.k = b.k ORDER BY y", {"1:b1", "1:b1x", "3:b3"}},
        {"SELECT a.k, y FROM a LEFT OUTER JOIN b ON a.k = b.k ORDER BY a.k, y",
         {"1:b1", "1:b1x", "2:-", "3:b3"}},
        {"SELECT a.k, y FROM a LEFT OUTER JOIN b ON a.k = b.k AND b.y = 'b1x' ORDER BY a.k",
         {"1:b1x", "2:-", "3:-"}},
        {"SELECT b.k, x FROM a RIGHT OUTER JOIN b ON a.k = b.k ORDER BY b.k, x",
         {"1:a1", "1:a1", "3:a3", "4:-"}},
        {"SELECT a.k, y, z FROM a JOIN b ON a.k = b.k LEFT OUTER JOIN c ON b.k = c.k ORDER BY y",
         {"1:b1:c1", "1:b1x:c1", "3:b3:-"}},
        {"SELECT a.x, COUNT(*) FROM a JOIN b ON a.k = b.k GROUP BY a.x", {"a1:2", "a3:1"}},
        {"SELECT a.x, COUNT(*) FROM a JOIN b ON a.k = b.k GROUP BY a.x HAVING COUNT(*) > 1",
         {"a1:2"}},
        {"SELECT * FROM a JOIN c ON a.k = c.k", {"1:a1:1:c1"}},
        {"SELECT COUNT(*) FROM a, c", {"6"}},
        {"SELECT DISTINCT a.k FROM a, b WHERE a.k <= b.k ORDER BY 1", {"1", "2", "3"}},
        {"SELECT k FROM a UNION SELECT k FROM b", {"1", "2", "3", "4"}},
        {"SELECT k FROM a UNION ALL SELECT k FROM b", {"1", "2", "3", "1", "1", "3", "4"}},
        {"SELECT k FROM a INTERSECT SELECT k FROM b", {"1", "3"}},
        {"SELECT k FROM b INTERSECT ALL SELECT k FROM b WHERE y <> 'b1x'", {"1", "3", "4"}},
        {"SELECT k FROM b EXCEPT SELECT k FROM a", {"4"}},
        {"SELECT k FROM b EXCEPT ALL SELECT k FROM a", {"1", "4"}},
        // A second INTERSECT starts from the rows the first one kept.
        {"SELECT k FROM b INTERSECT SELECT k FROM a INTERSECT SELECT k FROM c", {"1"}},
        {"SELECT x FROM a WHERE k = 1 UNION SELECT 'zz' FROM c WHERE k = 4", {"a1", "zz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Select(c.text), c.rows);
    }
    ExpectError([&] { Select("SELECT k, x FROM a UNION SELECT k FROM b"); }, TARN_SQLPARSE,
                "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT "
                "operation must match in SELECT SQL statement");
    TQueryStatement s(FDb);
    s.Prepare("SELECT * FROM a JOIN c ON a.k = c.k");
    TDataCursor* result = s.Execute();
    std::vector<std::string> names;
    for (int32_t i = 1; i <= result->GetFieldCount(); ++i) {
        names.push_back(result->FieldDescAt(i).Name);
    }
    // Both tables have a column k, and SELECT * has to give each result field its own name, so the
    // second takes a suffix.
    EXPECT_EQ(names, (std::vector<std::string>{"k", "x", "k_1", "z"}));
}

TEST_F(StatementSelectTest, NamesResultColumnsUniquely) {
    TQueryStatement s(FDb);
    s.Prepare("SELECT k AS Total, n AS Total, k AS RecordID, k + 1, s || s FROM t");
    TDataCursor* result = s.Execute();
    std::vector<std::string> names;
    for (int32_t i = 1; i <= result->GetFieldCount(); ++i) {
        names.push_back(result->FieldDescAt(i).Name);
    }
    // RecordID takes a suffix although no other selected column is called so, which means the name
    // counts as taken from the start. Calculated items without an alias share one base name and
    // are told apart in the same way.
    EXPECT_EQ(names, (std::vector<std::string>{"Total", "Total_1", "RecordID_1", "Expression",
                                               "Expression_1"}));
}

TEST_F(StatementSelectTest, ConditionsSeeTheParameterValuesOfEachExecution) {
    Run("CREATE TABLE u (k INTEGER, m INTEGER)");
    Run("INSERT INTO u VALUES (10, 1)");
    Run("INSERT INTO u VALUES (30, 2)");
    struct Case {
        const char* text;
        // Each pair is a parameter value and the rows it must give. The values differ in their
        // result, so a condition that kept the value of the first execution would fail in the
        // second.
        std::vector<std::pair<int32_t, std::vector<std::string>>> runs;  // value, rows
    };
    const Case cases[] = {
        {"SELECT k FROM t WHERE n > ? ORDER BY k", {{2, {"30", "40", "50"}}, {7, {"40"}}}},
        // An outer join's ON condition.
        {"SELECT t.k, m FROM t LEFT OUTER JOIN u ON t.k = u.k AND u.m = ? WHERE t.k <= 30 "
         "ORDER BY t.k",
         {{1, {"10:1", "20:-", "30:-"}}, {2, {"10:-", "20:-", "30:2"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TQueryStatement s(FDb);
        s.Prepare(c.text);
        // The statement is prepared once and executed for each value. In the outer join, value 1
        // matches only key 10 and value 2 only key 30, and the keys without a match stay with
        // NULL.
        for (const auto& [value, rows] : c.runs) {
            SCOPED_TRACE(value);
            TDataCursor* result = ExecuteWith(s, {value});
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(ResultRows(*result), rows);
        }
    }
}

TEST_F(StatementSelectTest, OrdersAndGroupsByAColumnNamedDate) {
    // The column has the name of a type, so the parser must read the word as a column in the
    // select list, in WHERE, in ORDER BY and in GROUP BY, bare, quoted or behind a table name.
    Run("CREATE TABLE f (id INTEGER, date DATE, v INTEGER)");
    for (const char* row : {"(1, '2024-03-01', 5)", "(2, '2024-01-01', 5)",
                            "(3, '2024-02-01', 6)", "(4, '2024-01-01', 7)"}) {
        Run(std::string("INSERT INTO f VALUES ") + row);
    }
    struct Case {
        const char* text;
        std::vector<std::string> ids;  // the first field of each result row
    };
    // Rows 2 and 4 share the earliest date, so id decides between them in either direction. In the
    // grouped cases the first field is the count, and 2, 1, 1 shows the groups in date order.
    const Case cases[] = {
        {"SELECT id, date FROM f ORDER BY date, id", {"2", "4", "3", "1"}},
        {"SELECT id, date FROM f ORDER BY date DESC, id", {"1", "3", "2", "4"}},
        {"SELECT id, \"date\" FROM f ORDER BY \"date\" DESC, id", {"1", "3", "2", "4"}},
        {"SELECT id, f.date FROM f WHERE date <= '2024-02-01' ORDER BY f.date DESC, id",
         {"3", "2", "4"}},
        {"SELECT COUNT(*), date FROM f GROUP BY date", {"2", "1", "1"}},
        {"SELECT COUNT(*), \"date\" FROM f GROUP BY \"date\"", {"2", "1", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> ids;
        for (const std::string& row : Select(c.text)) {
            // Only the text before the first colon is compared, so the expected values do not
            // depend on how FieldText writes a date.
            ids.push_back(row.substr(0, row.find(':')));
        }
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_F(StatementSelectTest, TopOverAnUnindexedOrderNeverHoldsMoreRows) {
    Run("CREATE TABLE w (k INTEGER, n INTEGER)");
    for (int i = 0; i < 60; ++i) {
        // Since 37 and 60 have no common factor, n takes each value from 0 to 59 once, in
        // scattered order: 0, 37, 14, 51, 28 and so on. With 0, 14 and 37 held, 51 is not needed,
        // while 28 must push out 37.
        Run("INSERT INTO w VALUES (" + std::to_string(i) + ", " + std::to_string((i * 37) % 60) +
            ")");
    }
    FSession->SetProgressSteps(100);
    TQueryStatement s(FDb);
    s.Prepare("SELECT n FROM w ORDER BY n TOP 3");
    struct Watch {
        // The callback receives the statement as its context and looks at the result while it is
        // still being filled. Counting at the end would not show rows that were stored first and
        // cut off later.
        static void Check(void* statement, uint16_t, bool&) {
            TDataCursor* result = static_cast<TQueryStatement*>(statement)->GetResultCursor();
            EXPECT_LE(result->GetRecordCount(), 3);
        }
    };
    s.SetQueryProgressCallback(&s, &Watch::Check);
    EXPECT_EQ(ResultRows(*s.Execute()), (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(StatementSelectTest, MaximumRowCountStopsTheGeneration) {
    TQueryStatement s(FDb);
    s.Prepare("SELECT k, n FROM t ORDER BY n");
    // A maximum of 0 means no rows, not an unlimited result.
    s.SetMaxRowCount(0);
    EXPECT_TRUE(ResultRows(*s.Execute()).empty());
    // The new limit applies to a statement that is already prepared. Only the number of rows is
    // compared, so the test does not say which two rows are kept.
    s.SetMaxRowCount(2);
    EXPECT_EQ(ResultRows(*s.Execute()).size(), 2u);
}

TEST_F(StatementSelectTest, RefusesWrongSelectListsAndOrderings) {
    std::string wide = "SELECT ";
    // The loop writes 1,025 columns, one more than the limit.
    for (int i = 0; i < 1025; ++i) {
        wide += (i > 0 ? ", k" : "k");
    }
    wide += " FROM t";
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"SELECT k FROM t\nHAVING k > 1",
         "A GROUP BY clause must exist in order to use the HAVING clause in SELECT SQL statement"},
        {wide, "Maximum number of columns (1024) exceeded in SELECT SQL statement"},
        {"SELECT k, s FROM t ORDER BY 3",
         "Expected column number but instead found 3 in SELECT SQL statement"},
        {"SELECT k, s FROM t ORDER BY 0",
         "Expected column number but instead found 0 in SELECT SQL statement"},
        {"SELECT k FROM t ORDER BY z",
         "Expected column name but instead found z in SELECT SQL statement"},
        {"SELECT z FROM t", "Expected column name but instead found z in SELECT SQL statement"},
        {"SELECT * AS x FROM t",
         "Invalid use of column correlation name x in SELECT SQL statement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        ExpectError([&] { FStatement->Prepare(c.text); }, TARN_SQLPARSE, c.message);
    }
    // The HAVING error names the condition's position.
    try {
        FStatement->Prepare("SELECT k FROM t\nHAVING k > 1");
    } catch (const ETarnEngineError& e) {
        EXPECT_EQ(e.ErrorLine(), 2u);
    }
    try {
        FStatement->Prepare(wide);
    } catch (const ETarnEngineError& e) {
        // The error points at the first column too many. SELECT and its blank take 7 characters,
        // so the first k is in column 8, and each further one stands 3 characters on: the 1,025th
        // is in column 8 + 1024 * 3 = 3080.
        EXPECT_EQ(e.ErrorColumn(), 8u + 1024u * 3u);
    }
}

TEST_F(StatementSelectTest, LiveRequestOverOneTableGivesTheEditableSourceCursor) {
    struct Case {
        const char* text;
        bool live;
        std::vector<std::string> rows;
    };
    // A live result needs an order that an existing index gives and plain columns in the list,
    // though they may be fewer or in another order than in the table. Asking for a live result is
    // only a request: a statement that cannot have one still runs and gives its rows from a canned
    // result.
    const Case cases[] = {
        {"SELECT * FROM t ORDER BY k", true,
         {"10:a:1", "20:b:-", "30:c:3", "40:d:9", "50:b:7"}},
        {"SELECT s, k FROM t WHERE k > 20 ORDER BY k", true, {"c:30", "d:40", "b:50"}},
        {"SELECT * FROM t WHERE n IS NULL", true, {"20:b:-"}},
        // Orders no index gives, columns WHERE reads but the list does not, calculated items.
        {"SELECT * FROM t ORDER BY k DESC", false,
         {"50:b:7", "40:d:9", "30:c:3", "20:b:-", "10:a:1"}},
        {"SELECT k FROM t WHERE s = 'b'", false, {"20", "50"}},
        {"SELECT k + 1 FROM t WHERE k < 20", false, {"11"}},
        {"SELECT * FROM t ORDER BY k TOP 1", false, {"10:a:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TQueryStatement s(FDb);
        s.SetRequestLive(true);
        s.Prepare(c.text);
        // Whether the result is live is already settled by Prepare, before anything is executed.
        EXPECT_EQ(s.LiveResult(), c.live);
        EXPECT_EQ(s.ResultIsSourceCursor(), c.live);
        TDataCursor* result = s.Execute();
        EXPECT_EQ(ResultRows(*result), c.rows);
        EXPECT_EQ(static_cast<size_t>(s.RowsAffected()), c.rows.size());
    }
    // An edit through the live result changes the table.
    {
        TQueryStatement s(FDb);
        s.SetRequestLive(true);
        s.Prepare("SELECT * FROM t WHERE k = 30");
        std::string plan;
        TDataCursor* result = s.Execute({}, {}, true, plan);
        EXPECT_NE(plan.find("Result set will be live\r\n\r\nResult set will consist of one or "
                            "more rows\r\n\r\nResult set will be ordered by the primary index "
                            "for the table t"),
                  std::string::npos)
            << plan;
        // The record buffer is sized by the live cursor. In the steps below the record is fetched,
        // read again as the current one, changed in field 2, which is s, and written back through
        // the same cursor.
        std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
        ASSERT_EQ(result->GetNextRecord(record.data()), TARN_NONE);
        result->GetCurRecord(record.data(), true);
        result->SetFieldData(2, record.data(), "z");
        result->ModifyRecord(record.data());
    }
    // The statement with the live cursor is gone by now, so a new one reads the value from the
    // table itself.
    EXPECT_EQ(Select("SELECT s FROM t WHERE k = 30"), (std::vector<std::string>{"z"}));
}

// A key range marks the records of the index entries between its bounds, page after page of
// the index: ranges over a table of many pages (a unique key with gaps, a key with repeats)
// give the rows of a model wherever their ends fall.
TEST_F(StatementSelectTest, KeyRangesOverManyIndexPagesGiveTheRowsOfAModel) {
    Run("CREATE TABLE big (k INTEGER, g INTEGER, PRIMARY KEY (k))");
    Run("CREATE INDEX byG ON big (g)");
    constexpr int32_t kRows = 3000;
    {
        TDataCursor c(FDb, "big");
        c.OpenCursor(true);
        std::vector<uint8_t> record(static_cast<size_t>(c.GetRecordSize()));
        // The factor 1237 shares no divisor with 3000, so each even key from 0 to 5998 appears
        // exactly once: i = 1 gives 2474 and i = 3 gives 1422. The largest product is about 3.7
        // million and stays well inside 32 bits.
        for (int32_t i = 0; i < kRows; ++i) {
            // Keys 0, 2, 4, ... appended out of order; g repeats every 97 keys.
            const int32_t k = (i * 1237) % kRows * 2;
            const int32_t g = k % 97;
            c.InitRecord(record.data());
            c.SetFieldData(1, record.data(), &k);
            c.SetFieldData(2, record.data(), &g);
            c.AppendRecord(record.data());
        }
    }
    // The lower bound starts below the smallest key and moves on by 89, so it falls on present and
    // on missing keys, and at changing places within the index pages.
    for (int32_t low = -5; low < 2 * kRows + 10; low += 89) {
        // The width goes from 0 to 6 * 173 = 1038. Adding 7 before the second remainder keeps it
        // from being negative for a negative bound: -5 gives 2 and so the range -5 to 341. A bound
        // of 84 gives the single key 84, while 707 gives an empty range, since odd keys do not
        // exist.
        const int32_t high = low + (low % 7 + 7) % 7 * 173;
        SCOPED_TRACE(std::to_string(low) + " .. " + std::to_string(high));
        std::vector<std::string> keys;
        // The model starts at the first even number not below the bound: 173 becomes 174, and -5
        // becomes -4, which is then raised to 0. The loop also ends at the highest key, because
        // the upper bound may lie beyond it.
        for (int32_t k = std::max(low + (low & 1), 0); k <= high && k < 2 * kRows; k += 2) {
            keys.push_back(std::to_string(k));
        }
        TQueryStatement s(FDb);
        s.SetRequestLive(true);
        s.Prepare("SELECT k FROM big WHERE k BETWEEN " + std::to_string(low) + " AND " +
                  std::to_string(high) + " ORDER BY k");
        EXPECT_EQ(ResultRows(*s.Execute()), keys);
        // The remainder keeps its sign in C++, so the first round has gLow = -5 and gHigh = -45, a
        // reversed range that must count 0. In later rounds the range is 0, 20 or 40 wide and may
        // reach past 96, the highest g.
        const int32_t gLow = low % 97;
        const int32_t gHigh = gLow + (low % 3) * 20;
        int32_t count = 0;
        // The count is worked out key by key with the same formula that filled g, without using
        // any index.
        for (int32_t k = 0; k < 2 * kRows; k += 2) {
            count += k % 97 >= gLow && k % 97 <= gHigh ? 1 : 0;
        }
        EXPECT_EQ(Select("SELECT COUNT(*) FROM big WHERE g BETWEEN " + std::to_string(gLow) +
                         " AND " + std::to_string(gHigh)),
                  (std::vector<std::string>{std::to_string(count)}));
    }
}

TEST_F(StatementSelectTest, IntoKeepsTheResultAsATable) {
    EXPECT_EQ(Run("SELECT k, s INTO kept FROM t WHERE k > 20 ORDER BY s"), 3);
    // The SELECT has no ORDER BY, so it shows that the rows were stored in the order the INTO
    // statement asked for.
    EXPECT_EQ(Select("SELECT * FROM kept"), (std::vector<std::string>{"50:b", "30:c", "40:d"}));
    // A second INTO replaces the table.
    Run("SELECT n INTO kept FROM t WHERE k = 40");
    EXPECT_EQ(Select("SELECT * FROM kept"), (std::vector<std::string>{"9"}));
}

// SaveResult copies what the result holds, canned or live, into a table of its own, without
// the fields only the result has (AVG's hidden count).
TEST_F(StatementSelectTest, SaveResultCopiesTheResultIntoATable) {
    struct Progress {
        // Each report overwrites the one before, so the variable ends with the last percentage.
        static void At(void* seen, uint16_t percent) { *static_cast<uint16_t*>(seen) = percent; }
    };
    struct Case {
        const char* text;
        bool live;
        // The number of fields the saved table must have, which would be 3 instead of 2 for the
        // AVG case if its hidden count were copied.
        int32_t fields;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"SELECT s, k FROM t WHERE k > 20 ORDER BY s", false, 2, {"b:50", "c:30", "d:40"}},
        {"SELECT s, AVG(k) AS a FROM t GROUP BY s", false, 2, {"a:10", "b:35", "c:30", "d:40"}},
        {"SELECT * FROM t WHERE k BETWEEN 20 AND 40 ORDER BY k", true, 3,
         {"20:b:-", "30:c:3", "40:d:9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TQueryStatement s(FDb);
        s.SetRequestLive(c.live);
        s.Prepare(c.text);
        s.Execute();
        EXPECT_EQ(s.LiveResult(), c.live);
        uint16_t seen = 0;
        s.SetProgressCallback(&seen, &Progress::At);
        // The cases save under one name, so from the second on the saved table must replace the
        // former one, fields included.
        s.SaveResult("", "saved");
        EXPECT_EQ(seen, 100);
        TQueryStatement check(FDb);
        check.Prepare("SELECT * FROM saved ORDER BY 1");
        TDataCursor& saved = *check.Execute();
        EXPECT_EQ(ResultRows(saved), c.rows);
        // ResultRows passes over result-only fields and would not notice an extra one, so the
        // field count is compared as well.
        EXPECT_EQ(saved.GetFieldCount(), c.fields);
    }
    TQueryStatement update(FDb);
    update.Prepare("UPDATE t SET n = 1 WHERE k = 10");
    update.Execute();
    // An UPDATE gives no result rows, so there is nothing to save even though the statement was
    // executed.
    ExpectError([&] { update.SaveResult("", "saved"); }, TARN_NOCURRREC, "");
}

TEST_F(StatementSelectTest, IdentityIsTheLastAutoIncrementValueOfTheSession) {
    // No table has an auto-increment column yet, so the value is 0 and not NULL. The query also
    // shows that a SELECT without FROM gives one row.
    EXPECT_EQ(Select("SELECT @@IDENTITY"), (std::vector<std::string>{"0"}));
    Run("CREATE TABLE a (id AUTOINC, s VARCHAR(5))");
    Run("INSERT INTO a (s) VALUES ('x')");
    Run("INSERT INTO a (s) VALUES ('y')");
    EXPECT_EQ(Select("SELECT @@IDENTITY"), (std::vector<std::string>{"2"}));
    Run("UPDATE a SET s = 'z'");
    // An UPDATE assigns no auto-increment value, so the 2 of the last INSERT stays, although each
    // query here runs in a statement of its own.
    EXPECT_EQ(Select("SELECT @@IDENTITY"), (std::vector<std::string>{"2"}));
}

TEST_F(StatementSelectTest, PlanShowsTheTablesAndTheRowCount) {
    std::string plan;
    TQueryStatement s(FDb);
    s.Prepare("SELECT k FROM t WHERE k > 20");
    s.Execute({}, {}, true, plan);
    // The table entry gives all 5 rows of the source, while the footer counts only the 3 that pass
    // the condition.
    EXPECT_NE(plan.find("t (t) table opened shared, has 5 rows"), std::string::npos) << plan;
    EXPECT_NE(plan.find(">>>>> 3 rows affected"), std::string::npos) << plan;
}

}  // namespace
}  // namespace tarn::testing
