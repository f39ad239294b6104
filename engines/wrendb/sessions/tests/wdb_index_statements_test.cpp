// CREATE, ALTER, DROP and RENAME INDEX and CREATE TEXT INDEX run as SQL through a real local
// session: the indexes the catalog then holds, the queries that use them, and what a failing
// statement leaves of the table's files and the catalog.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/sessions/tests/sql_session_fixture.h"

namespace wrendb {
namespace {

using platform::text::U16;
using platform::text::U8;
using testing::ErrorOf;

class IndexStatementsTest : public testing::SqlSessionFixture {
protected:
    void SetUp() override {
        Database().OpenDatabase(1);
        Run(u"CREATE TABLE t (a INTEGER, b VARCHAR(40))");
        const char16_t* rows[] = {u"(3, 'three')", u"(1, 'one')", u"(2, 'two')", u"(2, 'deux')"};
        for (const char16_t* row : rows) {
            Run(std::u16string(u"INSERT INTO t (a, b) VALUES ") + row);
        }
    }
    void TearDown() override { Database().CloseDatabase(true); }

    TWDBBaseTable& Table() {
        return *static_cast<TWDBBaseTable*>(
            Database().Catalog().DefaultSchema().BaseTables().FindByName(u"t", true));
    }
    std::string Indexes() {
        std::string names;
        TWDBIndexes& list = Table().Indexes();
        for (int32_t i = 0; i < list.Count(); ++i) {
            names += (i > 0 ? "," : "") + U8(list.GetItem(i).GetName());
        }
        return names;
    }
};

TEST_F(IndexStatementsTest, CreatedIndexServesQueriesAndCanBeAlteredRenamedAndDropped) {
    Run(u"CREATE INDEX ia ON t (b) DESCRIPTION 'by b'");
    EXPECT_EQ(Indexes(), "__PrimaryKey,ia");
    EXPECT_EQ(U8(Table().Indexes().FindByName(u"ia", true)->Description()), "by b");
    // ALTER INDEX gives it other columns; the index is rebuilt over them and found by them
    // (an index still keyed by b would find other rows).
    Run(u"ALTER INDEX ia ON t (a)");
    EXPECT_EQ(U8(Table().Indexes().FindByName(u"ia", true)->Description()), "by b");
    std::string plan;
    EXPECT_EQ(Rows(u"SELECT b FROM t WHERE a = 2 ORDER BY b", &plan),
              (std::vector<std::string>{"deux", "two"}));
    EXPECT_NE(plan.find("Index scan (t.ia)"), std::string::npos) << plan;
    // Rows added later go into the index as well.
    Run(u"INSERT INTO t (a, b) VALUES (2, 'zwei')");
    EXPECT_EQ(Rows(u"SELECT b FROM t WHERE a = 2 ORDER BY b"),
              (std::vector<std::string>{"deux", "two", "zwei"}));

    Run(u"RENAME INDEX ia ON t TO ib");
    EXPECT_EQ(Indexes(), "__PrimaryKey,ib");
    EXPECT_EQ(Rows(u"SELECT b FROM t WHERE a = 1 ORDER BY b", &plan), std::vector<std::string>{"one"});
    EXPECT_NE(plan.find("Index scan (t.ib)"), std::string::npos) << plan;

    Run(u"DROP INDEX ib FROM t");
    EXPECT_EQ(Indexes(), "__PrimaryKey");
    EXPECT_EQ(Rows(u"SELECT b FROM t WHERE a = 1 ORDER BY b", &plan), std::vector<std::string>{"one"});
    EXPECT_EQ(plan.find("Index scan (t.ib)"), std::string::npos) << plan;

    // The files and the catalog agree after a reopen.
    Database().CloseDatabase(true);
    Database().OpenDatabase(1);
    Run(u"CREATE INDEX ic ON t (a, b)");
    Database().CloseDatabase(true);
    Database().OpenDatabase(1);
    EXPECT_EQ(Indexes(), "__PrimaryKey,ic");
    EXPECT_EQ(Rows(u"SELECT b FROM t WHERE a = 3"), std::vector<std::string>{"three"});
}

TEST_F(IndexStatementsTest, AnIndexOnAnEmptyTableTakesTheRowsAddedLater) {
    Run(u"CREATE TABLE e (x INTEGER, y INTEGER, z INTEGER)");
    Run(u"CREATE INDEX ex ON e (x)");
    Run(u"CREATE INDEX ey ON e (y)");
    for (int i = 1; i <= 3; ++i) {
        Run(u"INSERT INTO e (x, y) VALUES (" + U16(std::to_string(i)) + u", " +
            U16(std::to_string(10 - i)) + u")");
    }
    std::string plan;
    EXPECT_EQ(Rows(u"SELECT x, z FROM e WHERE y = 8 ORDER BY z", &plan),
              std::vector<std::string>{"2|-"});
    EXPECT_NE(plan.find("Index scan (e.ey)"), std::string::npos) << plan;
    Run(u"DROP INDEX ex FROM e");
    EXPECT_EQ(Rows(u"SELECT y FROM e WHERE x = 3 ORDER BY y"), std::vector<std::string>{"7"});
}

TEST_F(IndexStatementsTest, AFailingIndexStatementLeavesFilesAndCatalogAsTheyWere) {
    Run(u"CREATE INDEX ia ON t (a)");
    // The catalog file and the table's files, byte for byte.
    const std::map<std::string, std::string> before = Files();
    int32_t compared = 0;
    for (const auto& [name, bytes] : before) {
        compared += name.ends_with(".WDBCat") || name.starts_with("t.") ? 1 : 0;
    }
    EXPECT_GE(compared, 3);
    const struct {
        const char16_t* Sql;
        int32_t Code;
        int32_t RequestCode;
    } cases[] = {
        {u"CREATE INDEX ix ON t (missing)", 401, 140},
        {u"CREATE INDEX ia ON t (b)", 0, 140},           // the name is taken
        {u"CREATE INDEX ix ON nosuch (a)", 401, 140},
        {u"ALTER INDEX nosuch ON t (b)", 401, 141},
        {u"DROP INDEX nosuch FROM t", 401, 142},
        {u"DROP INDEX __PrimaryKey FROM t", 0, 142},     // a constraint's index
        {u"RENAME INDEX ia ON t TO __PrimaryKey", 0, 143},
        {u"RENAME INDEX __PrimaryKey ON t TO other", 0, 143},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.Sql));
        const int32_t logged = Logged(c.RequestCode);
        const auto error = ErrorOf([&] { Run(c.Sql); });
        EXPECT_NE(error.Code, 0);
        EXPECT_NE(error.Code, 900) << error.Text;
        if (c.Code != 0) {
            EXPECT_EQ(error.Code, c.Code) << error.Text;
        }
        EXPECT_EQ(Logged(c.RequestCode), logged + 1);
        EXPECT_EQ(Indexes(), "__PrimaryKey,ia");
        EXPECT_TRUE(Files() == before);
    }

    // A build stopped through the progress answer completes nothing.
    Session->SetProgressTimeInterval(0);
    Session->Events.OnProgress = [](TWDBSessionManager&, int32_t, bool& goOn) { goOn = false; };
    ErrorOf([&] { Run(u"CREATE INDEX ib ON t (b)"); });
    ErrorOf([&] { Run(u"DROP INDEX ia FROM t"); });
    Session->Events.OnProgress = nullptr;
    EXPECT_EQ(Indexes(), "__PrimaryKey,ia");
    EXPECT_TRUE(Files() == before);
    Database().CloseDatabase(true);
    Database().OpenDatabase(1);
    EXPECT_EQ(Indexes(), "__PrimaryKey,ia");
    EXPECT_EQ(Rows(u"SELECT b FROM t WHERE a = 1"), std::vector<std::string>{"one"});
}

TEST_F(IndexStatementsTest, CreateIndexBuildsOnlyTheNewIndex) {
    // Keys added row by row into two indexes at once interleave their pages; a build of every
    // index anew would lay them out otherwise.
    Run(u"CREATE INDEX ia ON t (b)");
    for (int i = 10; i < 400; ++i) {
        Run(u"INSERT INTO t (a, b) VALUES (" + U16(std::to_string(i % 50)) + u", 'row " +
            U16(std::to_string(i)) + u" of the table')");
    }
    Run(u"DELETE FROM t WHERE a = 7");
    // Past the header area of the index file lie the indexes' pages.
    constexpr size_t kHeaderArea = 8192;
    auto pages = [&] { return Files().at("t.WDBIdx"); };
    const std::string before = pages();
    ASSERT_GT(before.size(), kHeaderArea * 2);

    Run(u"CREATE INDEX ib ON t (a)");
    const std::string after = pages();
    ASSERT_GT(after.size(), before.size());
    EXPECT_TRUE(after.compare(kHeaderArea, before.size() - kHeaderArea, before, kHeaderArea,
                              before.size() - kHeaderArea) == 0);
    EXPECT_EQ(Indexes(), "__PrimaryKey,ia,ib");
    std::string plan;
    const std::vector<std::string> eights =
        Rows(u"SELECT b FROM t WHERE a = 8 ORDER BY b DESC", &plan);
    EXPECT_NE(plan.find("Index scan (t.ib)"), std::string::npos) << plan;
    ASSERT_EQ(eights.size(), 7u);
    EXPECT_EQ(eights.back(), "row 108 of the table");
    EXPECT_TRUE(Rows(u"SELECT b FROM t WHERE a = 7 ORDER BY b").empty());

    // A unique index over duplicate keys fails and leaves every file as it was.
    const std::map<std::string, std::string> files = Files();
    EXPECT_NE(ErrorOf([&] { Run(u"CREATE UNIQUE INDEX ua ON t (a)"); }).Code, 0);
    EXPECT_EQ(Indexes(), "__PrimaryKey,ia,ib");
    EXPECT_TRUE(Files() == files);

    Database().CloseDatabase(true);
    Database().OpenDatabase(1);
    EXPECT_EQ(Rows(u"SELECT a FROM t WHERE b = 'row 399 of the table'"),
              std::vector<std::string>{"49"});
    EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t WHERE a = 1"), std::vector<std::string>{"8"});
}

TEST_F(IndexStatementsTest, TextIndexAnswersContains) {
    Run(u"CREATE TEXT INDEX words ON t (b) INDEXED WORD LENGTH 10");
    auto words = [&] {
        return static_cast<TWDBIndex*>(Table().Indexes().FindByName(u"words", true));
    };
    EXPECT_EQ(words()->Type(), kIndexText);
    EXPECT_EQ(words()->IndexedWordLength(), 10);
    EXPECT_EQ(Rows(u"SELECT a FROM t WHERE b CONTAINS 'tw*'"), std::vector<std::string>{"2"});
    Run(u"ALTER TEXT INDEX words ON t (b) INDEXED WORD LENGTH 20");
    EXPECT_EQ(words()->IndexedWordLength(), 20);
    EXPECT_EQ(Rows(u"SELECT a FROM t WHERE b CONTAINS 'deux'"), std::vector<std::string>{"2"});
    Run(u"INSERT INTO t (a, b) VALUES (5, 'two more')");
    EXPECT_EQ(Rows(u"SELECT a FROM t WHERE b CONTAINS 'two' ORDER BY a"),
              (std::vector<std::string>{"2", "5"}));
    // DROP INDEX removes a text index too; CONTAINS then has no index to search.
    Run(u"DROP INDEX words FROM t");
    EXPECT_EQ(Indexes(), "__PrimaryKey");
    EXPECT_EQ(ErrorOf([&] { Run(u"SELECT a FROM t WHERE b CONTAINS 'two'"); }).Code, 700);
}

}  // namespace
}  // namespace wrendb
