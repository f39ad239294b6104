/*
 * Checks the SQL text scanners with tables of statements and expected results, then the provider
 * methods of a data set as TMemoryDataSet answers them. The scanner cases cover quoting, comments,
 * nesting and statements that break off, since the functions get raw text and must give an answer
 * for all of these. The data set tests check the empty defaults, the error texts, and how an
 * update error is built from a caught exception and an earlier error.
 */
#include "platform/data/sql_scan.h"

#include <gtest/gtest.h>

#include "platform/data/db_error.h"
#include "platform/data/index_def.h"
#include "platform/data/tests/memory_data_set.h"
#include "platform/text/unicode.h"

namespace platform {
namespace {

TEST(SqlScanTest, TableNameOfSingleTableSelects) {
    struct Case {
        const char16_t* Sql;
        const char16_t* Table;
        // Tells apart two reasons for an empty table name: true for joins, unions, derived tables
        // and a FROM with nothing after it, false where there is no SELECT or no FROM to read.
        bool MultiTable;
    };
    const Case cases[] = {
        {u"SELECT * FROM Customer", u"Customer", false},
        {u"select a, b from \"Order Lines\" where a = 1", u"Order Lines", false},
        {u"SELECT c.Name FROM Customer c ORDER BY 1", u"Customer", false},
        {u"SELECT Name FROM Customer AS c;", u"Customer", false},
        {u"SELECT Name FROM Sales.Customer GROUP BY Name", u"Sales.Customer", false},
        // FROM inside a sub-select, a string or a comment does not count.
        {u"SELECT (SELECT MAX(x) FROM T2), 'from X' FROM T1 -- FROM T3\nWHERE y IN "
         u"(SELECT y FROM T4)",
         u"T1", false},
        {u"SELECT * FROM A, B", u"", true},
        {u"SELECT * FROM A JOIN B ON A.id = B.id", u"", true},
        {u"SELECT * FROM A a LEFT OUTER JOIN B b ON a.id = b.id", u"", true},
        {u"SELECT * FROM A UNION SELECT * FROM B", u"", true},
        {u"SELECT * FROM (SELECT * FROM A) s", u"", true},
        {u"UPDATE A SET x = 1", u"", false},
        {u"SELECT 1", u"", false},
        {u"", u"", false},
        {u"SELECT * FROM", u"", true},
        {u"SELECT 'unterminated FROM A", u"", false},
    };
    for (const Case& c : cases) {
        // The cases share the same EXPECT lines, so the statement is added to the failure output
        // to show which one failed.
        SCOPED_TRACE(text::U8(c.Sql));
        EXPECT_EQ(GetTableNameFromSQL(c.Sql), c.Table);
        EXPECT_EQ(IsMultiTableQuery(c.Sql), c.MultiTable);
    }
}

TEST(SqlScanTest, OrderByGivesFieldsAndDescendingFields) {
    struct Case {
        const char16_t* Sql;
        bool HasIndex;
        const char16_t* Fields;
        // A subset of Fields in the same semicolon form: "t.City DESC, \"Last Name\" ASC, Id desc"
        // gives "City;Last Name;Id" here above and "City;Id" for this one.
        const char16_t* DescFields;
    };
    const Case cases[] = {
        {u"SELECT * FROM T ORDER BY Name", true, u"Name", u""},
        {u"SELECT * FROM T t ORDER BY t.City DESC, \"Last Name\" ASC, Id desc", true,
         u"City;Last Name;Id", u"City;Id"},
        {u"SELECT * FROM T ORDER BY Name COLLATE X NULLS LAST, Id LIMIT 5", true, u"Name;Id", u""},
        // Only the outermost ORDER BY counts.
        {u"SELECT * FROM (SELECT a FROM T ORDER BY a) s ORDER BY b;", true, u"b", u""},
        {u"SELECT * FROM (SELECT a FROM T ORDER BY a) s", false, u"", u""},
        {u"SELECT * FROM T", false, u"", u""},
        {u"SELECT * FROM T ORDER BY 2", false, u"", u""},
        {u"SELECT * FROM T ORDER BY a + b", false, u"", u""},
        {u"SELECT * FROM T ORDER BY UPPER(a)", false, u"", u""},
        {u"SELECT * FROM T ORDER BY", false, u"", u""},
        {u"SELECT 'ORDER BY x' FROM T -- ORDER BY y", false, u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text::U8(c.Sql));
        const std::unique_ptr<TIndexDef> index = GetIndexForOrderBy(c.Sql);
        // Column numbers, expressions and function calls name no plain field, so no index is
        // expected for them. A mismatch here ends the whole test, while a failed EXPECT lets the
        // next case run.
        ASSERT_EQ(index != nullptr, c.HasIndex);
        if (index != nullptr) {
            EXPECT_EQ(index->Fields(), c.Fields);
            EXPECT_EQ(index->DescFields(), c.DescFields);
        }
    }
}

TEST(DataSetProviderTest, BaseSupportsNothingAndRaises) {
    testing::TMemoryDataSet dataSet({});
    // The name becomes the "Mem: " prefix of both error messages below.
    dataSet.SetName(u"Mem");
    EXPECT_EQ(dataSet.PSGetTableName(), u"");
    EXPECT_EQ(dataSet.PSGetParams(), nullptr);
    EXPECT_EQ(dataSet.PSGetDefaultOrder(), nullptr);
    EXPECT_FALSE(dataSet.PSIsSQLSupported());
    EXPECT_FALSE(dataSet.PSInTransaction());
    try {
        dataSet.PSExecute();
        // Without this line a call that raises nothing would let the test pass.
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Mem: This dataset cannot execute commands");
    }
    try {
        dataSet.PSExecuteStatement(u"DELETE FROM T", nullptr);
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"Mem: This dataset cannot execute SQL statements");
    }
}

TEST(DataSetProviderTest, UpdateErrorKeepsPreviousContextAndTheException) {
    testing::TMemoryDataSet dataSet({});
    // Code 77 must come back as PreviousError of the new error, and "Row 1" as its context.
    const EUpdateError previous(u"first", u"Row 1", 77, 0);
    try {
        throw EDatabaseError(u"Key violation");
    } catch (const std::exception& e) {
        const EUpdateError error = dataSet.PSGetUpdateException(e, &previous);
        EXPECT_EQ(error.Message(), u"Key violation");
        EXPECT_EQ(error.Context(), u"Row 1");
        // The caught exception is built from a message alone, so there is no code to take over and
        // 0 is expected.
        EXPECT_EQ(error.ErrorCode(), 0);
        EXPECT_EQ(error.PreviousError(), 77);
        EXPECT_NE(error.OriginalException(), nullptr);
    }
}

}  // namespace
}  // namespace platform
