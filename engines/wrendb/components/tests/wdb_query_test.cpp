/*
 * Checks how a query turns SQL text with named parameters into engine runs, and what state each
 * run leaves behind. Setting the text rebuilds the parameter list, Prepare keeps a statement for
 * several runs, and ExecSQL or Open runs it, after which a select leaves the query open on its
 * rows while an update leaves it closed with a count of affected rows. The tests watch Active,
 * Prepared and the database's data set count together, since a run that fails or is aborted must
 * release all of them. They share two small tables, A and B, linked by the key K; the scanner for
 * parameter names is tested on its own first.
 */
#include "engines/wrendb/components/wdb_query.h"

#include <gtest/gtest.h>

#include "engines/wrendb/components/tests/components_test_support.h"
#include "engines/wrendb/components/wdb_param_scanner.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"

namespace wrendb::testing {
namespace {

using platform::Variant;

TEST(ParamScannerTest, ReplacesReferencesOutsideStringsAndComments) {
    struct Case {
        std::u16string Sql;
        std::u16string Parsed;
        std::vector<std::u16string> Names;
    };
    // In order: a colon inside a string literal is kept; a quoted name is reported without its
    // quotes, while line and block comments are passed over; a doubled quote does not end a
    // literal, so :f stays inside it; a name used twice is reported twice, because each question
    // mark needs a value of its own.
    const Case cases[] = {
        {u"SELECT * FROM t WHERE a = :a AND b = ':b'",
         u"SELECT * FROM t WHERE a = ? AND b = ':b'",
         {u"a"}},
        {u"x = :\"two words\" -- :c\n/* :d */ :e",
         u"x = ? -- :c\n/* :d */ ?",
         {u"two words", u"e"}},
        {u"'it''s :f' || :g", u"'it''s :f' || ?", {u"g"}},
        {u"a = :x AND b = :x", u"a = ? AND b = ?", {u"x", u"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::U8(c.Sql));
        std::vector<std::u16string> names;
        // The scanner hands out views, so the names are copied into strings as they come. Their
        // order must match the order of the question marks.
        EXPECT_EQ(ScanSQLParams(c.Sql, [&](std::u16string_view n) { names.emplace_back(n); }),
                  c.Parsed);
        EXPECT_EQ(names, c.Names);
    }
}

// Table B has two rows for key 1, one for key 2 and none for key 3, so a row count tells which key
// a run used. The query is closed in the destructor, before the base fixture goes.
class QueryTest : public SessionFixture {
protected:
    QueryTest() {
        CreateData();
        CreateTable(u"A", {{u"K", TWDBDataType::Integer}, {u"N", TWDBDataType::Char, 20}});
        CreateTable(u"B", {{u"K", TWDBDataType::Integer}, {u"V", TWDBDataType::Integer}});
        AppendRows(u"A", {{Variant(1), Variant(u"one")}, {Variant(2), Variant(u"two")}});
        AppendRows(
            u"B",
            {{Variant(1), Variant(10)}, {Variant(1), Variant(11)}, {Variant(2), Variant(20)}});
        Query.SetSessionName(u"Test");
        Query.SetDatabaseName(u"DB");
    }
    ~QueryTest() override { Query.Close(); }

    TWDBQuery Query;
};

TEST_F(QueryTest, ParametersComeFromTheTextAndKeepTheirValues) {
    // The quoted ':b' is text and not a reference, so k is the one parameter.
    Query.SetSQLText(u"SELECT * FROM \"A\" WHERE \"K\" = :k AND \"N\" <> ':b'");
    ASSERT_EQ(Query.Params().Count(), 1);
    EXPECT_EQ(Query.Params().Items(0).Name(), u"k");
    Query.Params().Items(0).SetValue(Variant(2));
    // A new text rebuilds the list, but a parameter whose name turns up again keeps its value: k
    // is still 2.
    Query.SetSQLText(u"SELECT * FROM \"A\" WHERE \"K\" = :k");
    EXPECT_EQ(Query.Params().Items(0).Value().AsString(), u"2");
    // ExecSQL on a select opens the query, so its row can be read without a call to Open.
    Query.ExecSQL();
    EXPECT_TRUE(Query.Active());
    EXPECT_EQ(Query.RecordCount(), 1);
    EXPECT_EQ(Query.FieldByName(u"N")->AsString(), u"two");
}

TEST_F(QueryTest, TrailingBlanksKeepTheQueryPrepared) {
    Query.SetSQLText(u"SELECT * FROM \"A\"");
    Query.Prepare();
    EXPECT_TRUE(Query.Prepared());
    // Blanks and line ends around the same statement do not count as a change, so the prepared
    // statement survives.
    Query.SetSQLText(u"  SELECT * FROM \"A\"  \n");
    EXPECT_TRUE(Query.Prepared());
    Query.SetSQLText(u"SELECT * FROM \"B\"");
    EXPECT_FALSE(Query.Prepared());
}

TEST_F(QueryTest, PreparedStatementServesSeveralRuns) {
    Query.SetSQLText(u"SELECT * FROM \"B\" WHERE \"K\" = :k");
    Query.Prepare();
    for (int key : {1, 2, 3}) {
        SCOPED_TRACE(key);
        // Values are assigned between the runs, without preparing again.
        Query.Params().Items(0).SetValue(Variant(key));
        Query.ExecSQL();
        EXPECT_EQ(Query.RecordCount(), key == 1 ? 2 : (key == 2 ? 1 : 0));
        // After an explicit Prepare, Close ends the result but keeps the statement, and UnPrepare
        // is what gives it up. The key 3 shows that an empty result is handled the same way.
        Query.Close();
        EXPECT_TRUE(Query.Prepared());
    }
    Query.UnPrepare();
    EXPECT_FALSE(Query.Prepared());
    EXPECT_EQ(Database->DataSetCount(), 0);
}

// Guards against values carried over from run to run: after the long text, "x" must be stored as
// "x" with no tail of the longer one, and the run with no value must store a null and not the "x"
// before it.
TEST_F(QueryTest, APreparedInsertTakesEachRunsValuesWhole) {
    Query.SetSQLText(u"INSERT INTO \"A\" VALUES (:k, :n)");
    Query.Prepare();
    // A shorter text after a longer one, then no value at all.
    const std::vector<std::pair<int, Variant>> runs = {
        {3, Variant(u"a much longer text")}, {4, Variant(u"x")}, {5, Variant()}};
    for (const auto& [key, name] : runs) {
        Query.Params().Items(0).SetValue(Variant(key));
        Query.Params().Items(1).SetValue(name);
        Query.ExecSQL();
        EXPECT_EQ(Query.RowsAffected(), 1);
    }
    Query.UnPrepare();
    // K >= 3 leaves out the two rows of the fixture, so the rows match the runs one to one.
    Query.SetSQLText(u"SELECT \"K\", \"N\" FROM \"A\" WHERE \"K\" >= 3 ORDER BY \"K\"");
    Query.Open();
    for (const auto& [key, name] : runs) {
        SCOPED_TRACE(key);
        ASSERT_FALSE(Query.Eof());
        EXPECT_EQ(Query.FieldByName(u"K")->AsInteger(), key);
        EXPECT_EQ(Query.FieldByName(u"N")->IsNull(), name.IsClear());
        if (!name.IsClear()) {
            EXPECT_EQ(Query.FieldByName(u"N")->AsString(), name.AsString());
        }
        Query.Next();
    }
    EXPECT_TRUE(Query.Eof());
}

TEST_F(QueryTest, ExecSQLOfASelectOpensOnTheFirstRow) {
    Query.SetSQLText(u"SELECT \"K\", \"N\" FROM \"A\" ORDER BY \"K\"");
    Query.ExecSQL();
    EXPECT_TRUE(Query.Active());
    EXPECT_TRUE(Query.Bof());
    EXPECT_EQ(Query.FieldByName(u"K")->AsInteger(), 1);
    Query.Next();
    EXPECT_EQ(Query.FieldByName(u"K")->AsInteger(), 2);
    Query.Close();
    // ExecSQL prepared this statement by itself, so unlike an explicit Prepare it does not outlast
    // the Close.
    EXPECT_FALSE(Query.Prepared());
}

TEST_F(QueryTest, ExecSQLOfAnUpdateLeavesTheQueryInactiveAndUnprepared) {
    Query.SetSQLText(u"UPDATE \"B\" SET \"V\" = \"V\" + 1 WHERE \"K\" = :k");
    // Key 1 has two rows in B, hence the 2 affected rows below.
    Query.Params().Items(0).SetValue(Variant(1));
    Query.ExecSQL();
    EXPECT_FALSE(Query.Active());
    EXPECT_FALSE(Query.Prepared());
    EXPECT_EQ(Query.RowsAffected(), 2);
    EXPECT_EQ(Database->DataSetCount(), 0);
    // An update yields no cursor, so Open raises and leaves the query closed; ExecSQL is the call
    // for such a statement.
    EXPECT_EQ(RaisedMessage([&] { Query.Open(); }), "Error creating table handle");
    EXPECT_FALSE(Query.Active());
}

TEST_F(QueryTest, StatementErrorsArriveAsEngineErrors) {
    Query.SetSQLText(u"SELECT * FROM \"Missing\"");
    int32_t code = 0;
    const std::string message = RaisedMessage([&] { Query.ExecSQL(); }, &code);
    EXPECT_EQ(code, 700);
    EXPECT_NE(message.find("Missing"), std::string::npos);
    EXPECT_FALSE(Query.Active());
    EXPECT_FALSE(Query.Prepared());
    // The second run repeats the failure to look at the typed exception, which carries the message
    // without the engine's prefix and the position of the error in the text.
    try {
        Query.ExecSQL();
    } catch (const EWDBError& e) {
        // A search with rfind from position 0 matches only at the start, so npos means that the
        // message does not begin with the prefix.
        EXPECT_EQ(platform::text::U8(e.ErrorMessage()).rfind("WrenDB Error #", 0),
                  std::string::npos);
        EXPECT_EQ(e.ErrorLine(), 1);
        EXPECT_GT(e.ErrorColumn(), 0);
    }
    // A text of blanks counts as no statement and is refused with a message of its own.
    Query.SetSQLText(u"   ");
    EXPECT_EQ(RaisedMessage([&] { Query.ExecSQL(); }), "No SQL statement specified");
}

TEST_F(QueryTest, StatusTextsReachAHandlerInstalledBetweenRuns) {
    Query.SetSQLText(u"UPDATE \"B\" SET \"V\" = \"V\" + 1 WHERE \"K\" = :k");
    Query.Prepare();
    Query.Params().Items(0).SetValue(Variant(1));
    // Runs without a handler. The second run has one and delivers two texts, the third again has
    // none, so exactly 2 are collected although the statement was prepared before the handler
    // existed.
    Query.ExecSQL();
    std::vector<std::string> texts;
    Query.OnStatusMessage = [&](platform::TComponent&, std::u16string_view text) {
        texts.push_back(platform::text::U8(text));
    };
    Query.ExecSQL();
    Query.OnStatusMessage = nullptr;
    Query.ExecSQL();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Executing the statement...");
    // The text goes on with the elapsed time, which varies, so just its beginning is compared.
    EXPECT_EQ(
        texts[1].rfind("The statement was executed successfully, 2 rows were affected in ", 0), 0u)
        << texts[1];
}

TEST_F(QueryTest, AnEngineAbortStopsExecSQLSilently) {
    // The engine aborts from inside the statement (the status call-back it reports through).
    Query.OnStatusMessage = [](platform::TComponent&, std::u16string_view) {
        throw EWDBAbortException(u"stopped");
    };
    Query.SetSQLText(u"UPDATE \"B\" SET \"V\" = 0");
    // The engine's abort reaches the caller as the platform's EAbort, and the query must still
    // release the statement and the database.
    EXPECT_THROW(Query.ExecSQL(), platform::EAbort);
    EXPECT_FALSE(Query.Active());
    EXPECT_FALSE(Query.Prepared());
    EXPECT_EQ(Database->DataSetCount(), 0);
    // Removed before the next run, whose status texts would otherwise throw again.
    Query.OnStatusMessage = nullptr;
    // B holds only the values 10, 11 and 20, so a row with 0 could come from nowhere but the
    // aborted update. An empty result shows that it left nothing behind.
    Query.SetSQLText(u"SELECT * FROM \"B\" WHERE \"V\" = 0");
    Query.ExecSQL();
    EXPECT_EQ(Query.RecordCount(), 0);
}

TEST_F(QueryTest, DetailQueryFollowsItsMaster) {
    TWDBQuery master;
    master.SetSessionName(u"Test");
    master.SetDatabaseName(u"DB");
    master.SetSQLText(u"SELECT * FROM \"A\" ORDER BY \"K\"");
    platform::TDataSource source;
    source.SetDataSet(&master);
    // The parameter has the name of a master field, so its value is taken from the master's
    // current row through the data source.
    Query.SetSQLText(u"SELECT * FROM \"B\" WHERE \"K\" = :K");
    Query.SetDataSource(&source);
    master.Open();
    Query.Open();
    EXPECT_EQ(Query.RecordCount(), 2);
    // Moving the master from key 1 to key 2 runs the detail again: its two rows, 10 and 11, give
    // way to the single row with 20.
    master.Next();
    EXPECT_EQ(Query.RecordCount(), 1);
    EXPECT_EQ(Query.FieldByName(u"V")->AsInteger(), 20);
    // A source that shows the query itself would make it its own master, so linking it is refused.
    platform::TDataSource own;
    own.SetDataSet(&Query);
    EXPECT_EQ(RaisedMessage([&] {
                  master.SetFilter(u"");
                  Query.SetDataSource(&own);
              }),
              "Circular datalinks are not allowed");
    // Query belongs to the fixture and outlives the local master and source, so it is closed while
    // both still exist.
    Query.Close();
    master.Close();
}

// A read-only copy of a query without ORDER BY over a table without an index takes the rows in
// the order the table gives them, as a live read does: over gaps left by deleted rows, rows
// written again and more rows than one batch of the result's writes holds; and a row whose
// select item fails part-way leaves the next run of the same statement whole.
TEST_F(QueryTest, AReadOnlyCopyKeepsTheTablesRowsInTheirOrder) {
    CreateTable(u"C", {{u"K", TWDBDataType::Integer}, {u"N", TWDBDataType::Char, 20}});
    TWDBQuery insert;
    insert.SetSessionName(u"Test");
    insert.SetDatabaseName(u"DB");
    insert.SetSQLText(u"INSERT INTO \"C\" VALUES (:k, :n)");
    insert.Prepare();
    constexpr int kRows = 1500;
    for (int i = 0; i < kRows; ++i) {
        // 7919 and 1500 have no common factor, so each key from 0 to 1499 comes up once, in
        // scrambled order: 0, 419, 838 and so on. Rows read in key order would therefore be
        // noticed.
        const int key = (i * 7919) % kRows;
        insert.Params().Items(0).SetValue(Variant(key));
        insert.Params().Items(1).SetValue(
            i % 97 == 0 ? Variant() : Variant(u"n" + platform::text::U16(std::to_string(i))));
        insert.ExecSQL();
    }
    insert.UnPrepare();
    const auto exec = [&](const std::u16string& sql) {
        insert.SetSQLText(sql);
        insert.ExecSQL();
    };
    // Integer division makes this the remainder by 7, so keys such as 3, 10 and 17 go. That is 214
    // of the 1500 rows, and 1286 are left with gaps between them.
    exec(u"DELETE FROM \"C\" WHERE \"K\" - (\"K\" / 7) * 7 = 3");
    exec(u"UPDATE \"C\" SET \"N\" = 'again' WHERE \"K\" - (\"K\" / 11) * 11 = 5");
    // Each pass doubles the table: 1286 rows times 64, plus the last one, make 82,305. Each offset
    // is larger than the highest key so far, which keeps the keys unique, as the deletes by key
    // further down need.
    for (const char16_t* offset :
         {u"10000", u"20000", u"40000", u"80000", u"160000", u"320000"}) {
        exec(u"INSERT INTO \"C\" SELECT \"K\" + " + std::u16string(offset) + u", \"N\" FROM \"C\"");
    }
    exec(u"INSERT INTO \"C\" VALUES (-1, 'last')");

    using TRows = std::vector<std::pair<int64_t, std::string>>;
    // Reads from the first row to the end and closes, so it can be called again on the same query.
    // A null is written as <null> to tell it from an empty text.
    const auto read = [&](TWDBQuery& query) {
        TRows rows;
        for (query.Open(); !query.Eof(); query.Next()) {
            const platform::TField& n = *query.FieldByName(u"N");
            rows.emplace_back(
                query.FieldByName(u"K")->AsInteger(),
                n.IsNull() ? std::string("<null>") : platform::text::U8(n.AsString()));
        }
        query.Close();
        return rows;
    };
    Query.SetSQLText(u"SELECT * FROM \"C\"");
    // The live read comes first and serves as the reference order for the copy.
    Query.SetRequestSensitive(true);
    const TRows live = read(Query);
    // More rows than one batch of appended result rows (65,536).
    ASSERT_GT(live.size(), size_t{65536});
    Query.SetRequestSensitive(false);
    EXPECT_EQ(read(Query), live);

    // The cast fails on the row whose key is k, part-way through the table; without that row
    // the same statement runs whole.
    TRows rows = live;
    // One failure in the middle and one on the last row, so that a partial result is abandoned
    // once half full and once nearly complete.
    for (const int64_t failing : {live[live.size() / 2].first, live.back().first}) {
        SCOPED_TRACE(failing);
        const std::u16string key = platform::text::U16(std::to_string(failing));
        // The CASE gives 'x', which is no integer, for the one failing key and '1' for the other
        // rows.
        Query.SetSQLText(u"SELECT \"K\", \"N\", CAST(CASE WHEN \"K\" = " + key +
                         u" THEN 'x' ELSE '1' END AS INTEGER) AS \"Q\" FROM \"C\"");
        // Prepared explicitly, so that the failed run and the good one use the same statement;
        // otherwise the statement would be built anew and the test would prove nothing about
        // leftovers.
        Query.Prepare();
        EXPECT_FALSE(RaisedMessage([&] { Query.Open(); }).empty());
        EXPECT_FALSE(Query.Active());
        exec(u"DELETE FROM \"C\" WHERE \"K\" = " + key);
        // Takes the same row out of the expected list, which carries over to the second round.
        std::erase_if(rows, [&](const auto& row) { return row.first == failing; });
        EXPECT_EQ(read(Query), rows);
    }
    Query.UnPrepare();
}

}  // namespace
}  // namespace wrendb::testing
