// The evaluator's predicates and functions that need a real session and database, run as SQL
// through a logged-in local session: IN, NOT IN and EXISTS over sub-queries (the expected rows
// are what a standard SQL engine gives over the same data), CONTAINS and CONTAINS ANY through a
// text index, CURRENT_USER, CURRENT_DATABASE, CURRENT_COMPUTER, INTRANSACTION and LASTIDENTITY.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/tests/table_definition_support.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/execution/wdb_query_manager.h"
#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/sessions/tests/session_test_support.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using platform::text::U16;
using platform::text::U8;
using testing::SessionFixture;

struct TColumnDef {
    std::u16string Name;
    TWDBDataType Type;
    int32_t Length = 0;
    bool Identity = false;
    int32_t Collation = 0;
};

class EvaluatorFunctionsTest : public SessionFixture {
protected:
    EvaluatorFunctionsTest() {
        TWDBDatabaseContainer& entry = AddDatabase(*Session, u"d", Path + u"/d");
        Database = &Session->GetDatabaseManager(entry);
        Database->OpenDatabase(1);
        AddTable(u"t", {{u"K", TWDBDataType::Integer}, {u"N", TWDBDataType::Integer}});
        AddTable(u"s", {{u"ID", TWDBDataType::Integer}, {u"V", TWDBDataType::Integer}});
        AddTable(u"doc",
                 {{u"ID", TWDBDataType::Integer, 0, true}, {u"BODY", TWDBDataType::Char, 100}},
                 u"BODY");
        AddTable(u"note", {{u"ID", TWDBDataType::Integer}, {u"BODY", TWDBDataType::Char, 100}});
        Run(u"INSERT INTO t (K, N) VALUES (1, 10)");
        Run(u"INSERT INTO t (K, N) VALUES (2, 20)");
        Run(u"INSERT INTO t (K, N) VALUES (3, NULL)");
        Run(u"INSERT INTO t (K, N) VALUES (4, 20)");
        Run(u"INSERT INTO s (ID, V) VALUES (1, 10)");
        Run(u"INSERT INTO s (ID, V) VALUES (2, 30)");
        Run(u"INSERT INTO s (ID, V) VALUES (3, 20)");
        Run(u"INSERT INTO s (ID, V) VALUES (4, 20)");
        for (const char16_t* body :
             {u"the database engine", u"data files and folders", u"nothing here"}) {
            Run(u"INSERT INTO doc (BODY) VALUES ('" + std::u16string(body) + u"')");
            Run(u"INSERT INTO note (ID, BODY) VALUES (1, '" + std::u16string(body) + u"')");
        }
    }
    ~EvaluatorFunctionsTest() override { Database->CloseDatabase(true); }

    // A table of the columns (after the row id), with a text index on textIndex when named.
    void AddTable(std::u16string_view name, const std::vector<TColumnDef>& columns,
                  std::u16string_view textIndex = {}) {
        TWDBCatalog& catalog = Database->Catalog();
        Database->CatalogManager().BeginUpdate();
        std::unique_ptr<TWDBConfigObject> item = catalog.DefaultSchema().BaseTables().NewItem();
        auto& table = static_cast<TWDBBaseTable&>(*item);
        table.SetName(name);
        table.SetTableNumber(catalog.GetFreeTableNumber());
        table.AddRowIDColumn();
        for (const TColumnDef& column : columns) {
            TWDBColumn& added = table.AddColumn(column.Name, column.Type, column.Length);
            if (column.Identity) {
                added.SetIdentity(true);
            }
            if (column.Collation != 0) {
                added.SetCollation(column.Collation);
            }
        }
        auto& added =
            static_cast<TWDBBaseTable&>(catalog.DefaultSchema().BaseTables().Add(std::move(item)));
        if (!textIndex.empty()) {
            testing::AddIndex(added, u"Words", kIndexText, textIndex);
        }
        Database->CatalogManager().EndUpdate();
    }

    TWDBLocalStatementManager& Prepare(std::u16string_view sql) {
        return *static_cast<TWDBLocalStatementManager*>(Database->PrepareStatement(sql));
    }
    void Run(std::u16string_view sql) {
        std::unique_ptr<TWDBCursor> cursor(Prepare(sql).Execute());
    }

    // The visible select values of every row of a query, "|"-joined, NULL as "-", sorted.
    std::vector<std::string> Rows(std::u16string_view sql) {
        TWDBLocalStatementManager& statement = Prepare(sql);
        std::unique_ptr<TWDBCursor> cursor(statement.Execute());
        std::vector<std::string> rows;
        if (!cursor) {
            return rows;
        }
        TWDBExprToken* list = statement.Statement().Token()->Item(2);
        auto& query = *static_cast<TWDBQueryManager*>(statement.ExecutionManager());
        std::unique_ptr<TWDBCursorRow> row = cursor->CreateRow(true);
        cursor->FirstRow();
        while (!cursor->IsEOF()) {
            cursor->GetCurrentRow(*row, false);
            std::string text;
            int32_t visible = 0;
            for (int32_t i = 0; i < list->ItemCount(); ++i) {
                if (list->Item(i)->Hidden()) {
                    continue;
                }
                const TWDBValue& value = *row->Values().Item(query.ResultPosition(visible));
                text += visible++ == 0 ? "" : "|";
                text += value.IsNull() ? "-" : U8(value.GetAsString());
            }
            rows.push_back(text);
            cursor->NextRow();
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // The one value of a query of one row and one column.
    std::string Value(std::u16string_view sql) {
        const std::vector<std::string> rows = Rows(sql);
        return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
    }

    struct TQueryCase {
        const char16_t* Sql;
        std::vector<std::string> Rows;
    };
    void ExpectRows(const std::vector<TQueryCase>& cases) {
        for (const TQueryCase& c : cases) {
            SCOPED_TRACE(U8(c.Sql));
            EXPECT_EQ(Rows(c.Sql), c.Rows);
        }
    }

    std::unique_ptr<testing::TestSession> Session = LoggedIn();
    TWDBLocalDatabaseManager* Database = nullptr;
};

TEST_F(EvaluatorFunctionsTest, InNotInAndExistsOverSubQueriesGiveTheStandardRows) {
    // t (K, N): (1,10) (2,20) (3,NULL) (4,20); s (ID, V): (1,10) (2,30) (3,20) (4,20).
    const std::vector<TQueryCase> cases = {
        {u"SELECT K FROM t WHERE K IN (SELECT ID FROM s WHERE V = 20)", {"3", "4"}},
        {u"SELECT K FROM t WHERE K NOT IN (SELECT ID FROM s WHERE V = 20)", {"1", "2"}},
        // Several rows of the sub-query hold the value: no scalar error here.
        {u"SELECT K FROM t WHERE N IN (SELECT V FROM s)", {"1", "2", "4"}},
        {u"SELECT K FROM t WHERE N IN (SELECT V FROM s WHERE ID > 2)", {"2", "4"}},
        {u"SELECT ID FROM s WHERE V NOT IN (SELECT N FROM t WHERE K <> 3)", {"2"}},
        {u"SELECT K FROM t WHERE N NOT IN (SELECT V FROM s WHERE V > 20)", {"1", "2", "4"}},
        {u"SELECT K FROM t WHERE N IN (SELECT V FROM s WHERE V > 100)", {}},
        // An empty sub-query: IN holds for no row, NOT IN for every row.
        {u"SELECT K FROM t WHERE K IN (SELECT ID FROM s WHERE V > 100)", {}},
        {u"SELECT K FROM t WHERE K NOT IN (SELECT ID FROM s WHERE V > 100)", {"1", "2", "3", "4"}},
        // Generated results: DISTINCT and GROUP BY place the values after the row id.
        {u"SELECT K FROM t WHERE N IN (SELECT DISTINCT V FROM s)", {"1", "2", "4"}},
        {u"SELECT K FROM t WHERE K IN (SELECT COUNT(*) FROM s GROUP BY V)", {"1", "2"}},
        {u"SELECT K FROM t WHERE K IN (SELECT ID FROM s WHERE V = 30 UNION SELECT K FROM t "
         u"WHERE N = 10)",
         {"1", "2"}},
        // Correlated sub-queries are run again for each outer row.
        {u"SELECT ID FROM s WHERE EXISTS (SELECT K FROM t WHERE t.N = s.V)", {"1", "3", "4"}},
        {u"SELECT ID FROM s WHERE NOT EXISTS (SELECT K FROM t WHERE t.N = s.V)", {"2"}},
        {u"SELECT ID FROM s WHERE s.ID IN (SELECT K FROM t WHERE t.N = s.V)", {"1", "4"}},
        {u"SELECT K FROM t WHERE EXISTS (SELECT ID FROM s)", {"1", "2", "3", "4"}},
        {u"SELECT K FROM t WHERE EXISTS (SELECT ID FROM s WHERE V > 100)", {}},
        // In the select list.
        {u"SELECT K, K IN (SELECT ID FROM s WHERE V = 20) FROM t WHERE K < 4",
         {"1|FALSE", "2|FALSE", "3|TRUE"}},
    };
    ExpectRows(cases);
}

TEST_F(EvaluatorFunctionsTest, ACaseInsensitiveLeftOperandIgnoresCase) {
    AddTable(u"ci", {{u"NAME", TWDBDataType::Char, 20, false, kCollationCaseInsensitive}});
    AddTable(u"cs", {{u"NAME", TWDBDataType::Char, 20}});
    AddTable(u"cs2", {{u"NAME", TWDBDataType::Char, 20}});
    for (const char16_t* insert :
         {u"INSERT INTO ci (NAME) VALUES ('Alpha')", u"INSERT INTO ci (NAME) VALUES ('beta')",
          u"INSERT INTO cs (NAME) VALUES ('ALPHA')", u"INSERT INTO cs (NAME) VALUES ('beta')",
          u"INSERT INTO cs2 (NAME) VALUES ('Alpha')", u"INSERT INTO cs2 (NAME) VALUES ('beta')"}) {
        Run(insert);
    }
    EXPECT_EQ(Rows(u"SELECT NAME FROM ci WHERE NAME IN (SELECT NAME FROM cs)"),
              (std::vector<std::string>{"Alpha", "beta"}));
    EXPECT_EQ(Rows(u"SELECT NAME FROM cs WHERE NAME IN (SELECT NAME FROM cs2)"),
              (std::vector<std::string>{"beta"}));
    EXPECT_EQ(Rows(u"SELECT NAME FROM cs WHERE NAME NOT IN (SELECT NAME FROM cs2)"),
              (std::vector<std::string>{"ALPHA"}));
}

TEST_F(EvaluatorFunctionsTest, ARowValueIsLocatedInTheSubQuerysColumns) {
    EXPECT_EQ(Rows(u"SELECT K FROM t WHERE (K, N) IN (SELECT ID, V FROM s)"),
              (std::vector<std::string>{"1", "4"}));
    EXPECT_EQ(Rows(u"SELECT K FROM t WHERE (K, N) NOT IN (SELECT ID, V FROM s) AND K < 3"),
              (std::vector<std::string>{"2"}));
}

TEST_F(EvaluatorFunctionsTest, ContainsSearchesTheWordsOfTheTextIndex) {
    // doc has a text index on BODY; rows: 1 "the database engine", 2 "data files and
    // folders", 3 "nothing here" ("the", "and" and "here" are no index words). Against a
    // constant the cursor's filter may answer through the index; against another table's
    // column the condition is tested row by row.
    AddTable(u"w", {{u"ID", TWDBDataType::Integer}, {u"TEXT", TWDBDataType::Char, 40}});
    const char16_t* searches[] = {
        u"data*",     u"database", u"DATABASE engine", u"database folders", u"d*a",
        u"f*s fold*", u"",         u"missing words",   u"engine nothing"};
    for (int i = 0; i < 9; ++i) {
        Run(u"INSERT INTO w (ID, TEXT) VALUES (" + U16(std::to_string(i + 1)) + u", '" +
            searches[i] + u"')");
    }
    const std::vector<TQueryCase> cases = {
        {u"SELECT ID, BODY FROM doc",
         {"1|the database engine", "2|data files and folders", "3|nothing here"}},
        {u"SELECT ID FROM doc WHERE BODY CONTAINS 'data*'", {"1", "2"}},
        {u"SELECT ID FROM doc WHERE BODY CONTAINS ANY 'database folders'", {"1", "2"}},
        // (search, document): a "*" inside a word makes a pattern over whole words; the empty
        // search has no word and matches nothing.
        {u"SELECT w.ID, doc.ID FROM w, doc WHERE doc.BODY CONTAINS w.TEXT",
         {"1|1", "1|2", "2|1", "3|1", "5|2", "6|2"}},
        {u"SELECT w.ID, doc.ID FROM w, doc WHERE doc.BODY CONTAINS ANY w.TEXT",
         {"1|1", "1|2", "2|1", "3|1", "4|1", "4|2", "5|2", "6|2", "9|1", "9|3"}},
        {u"SELECT w.ID, doc.ID FROM w, doc WHERE doc.BODY DOES NOT CONTAIN w.TEXT AND w.ID = 1",
         {"1|3"}},
        {u"SELECT w.ID, doc.ID FROM w, doc WHERE doc.BODY DOES NOT CONTAIN ANY w.TEXT AND "
         u"w.ID = 9",
         {"9|2"}},
    };
    ExpectRows(cases);

    // Without the text index (dropped after the statement was compiled against it) CONTAINS
    // is false.
    const char16_t* query = u"SELECT w.ID, doc.ID FROM w, doc WHERE doc.BODY CONTAINS ANY w.TEXT";
    TWDBLocalStatementManager& statement = Prepare(query);
    TWDBCatalog& catalog = Database->Catalog();
    TWDBBaseTable& doc = *catalog.FindTable(catalog.DefaultSchema(), u"doc", false, true);
    Database->CatalogManager().BeginUpdate();
    std::unique_ptr<TWDBConfigObject> index =
        doc.Indexes().Extract(*doc.Indexes().FindByName(u"Words", false));
    Database->CatalogManager().EndUpdate();
    std::unique_ptr<TWDBCursor> cursor(statement.Execute());
    ASSERT_NE(cursor, nullptr);
    cursor->FirstRow();
    EXPECT_TRUE(cursor->IsEOF());
}

TEST_F(EvaluatorFunctionsTest, SessionAndDatabaseFunctions) {
    EXPECT_EQ(Value(u"SELECT CURRENT_USER"), "Administrator");
    EXPECT_EQ(Value(u"SELECT CURRENT_DATABASE"), "d");
    EXPECT_EQ(Value(u"SELECT CURRENT_COMPUTER"), U8(Engine->Environment().GetComputerName()));
    EXPECT_EQ(Value(u"SELECT CURRENT_VERSION"), "2.17");
}

TEST_F(EvaluatorFunctionsTest, InTransactionFollowsTheDatabaseAndItsTables) {
    const char16_t* query =
        u"SELECT INTRANSACTION, INTRANSACTION('t'), INTRANSACTION('s'), INTRANSACTION('nosuch')";
    EXPECT_EQ(Value(query), "FALSE|FALSE|FALSE|FALSE");
    const std::vector<std::u16string> some = {u"t"};
    Database->StartTransaction(some, -1);
    EXPECT_EQ(Value(query), "TRUE|TRUE|FALSE|FALSE");
    Database->RollbackTransaction();
    EXPECT_EQ(Value(query), "FALSE|FALSE|FALSE|FALSE");
    Database->StartTransaction({}, -1);
    EXPECT_EQ(Value(query), "TRUE|TRUE|TRUE|FALSE");
    Database->CommitTransaction(true, false);
    EXPECT_EQ(Value(query), "FALSE|FALSE|FALSE|FALSE");
}

TEST_F(EvaluatorFunctionsTest, LastIdentityGivesTheLastValueHandedOut) {
    // Three documents were inserted by the fixture.
    const std::vector<TQueryCase> cases = {
        {u"SELECT LASTIDENTITY('doc', 'ID')", {"3"}},
        {u"SELECT LASTIDENTITY('DOC', 'id')", {"3"}},
        // Not an identity column, no such column, no such table.
        {u"SELECT LASTIDENTITY('doc', 'BODY')", {"0"}},
        {u"SELECT LASTIDENTITY('doc', 'nosuch')", {"0"}},
        {u"SELECT LASTIDENTITY('nosuch', 'ID')", {"0"}},
    };
    ExpectRows(cases);
    Run(u"INSERT INTO doc (BODY) VALUES ('more')");
    EXPECT_EQ(Value(u"SELECT LASTIDENTITY('doc', 'ID')"), "4");
    // The value follows the table's file, not the row that was read last.
    Run(u"DELETE FROM doc WHERE BODY = 'more'");
    EXPECT_EQ(Value(u"SELECT LASTIDENTITY('doc', 'ID')"), "4");

    // Another session's insert is seen: the counter is read from the table's file.
    std::unique_ptr<testing::TestSession> other = LoggedIn();
    TWDBDatabaseContainer& entry = AddDatabase(*other, u"d", Path + u"/d");
    TWDBLocalDatabaseManager& database = other->GetDatabaseManager(entry);
    database.OpenDatabase(1);
    std::unique_ptr<TWDBCursor>(
        database.PrepareStatement(u"INSERT INTO doc (BODY) VALUES ('elsewhere')")->Execute());
    database.CloseDatabase(true);
    EXPECT_EQ(Value(u"SELECT LASTIDENTITY('doc', 'ID')"), "5");
}

}  // namespace
}  // namespace wrendb
