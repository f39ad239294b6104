// The Information schema's tables reached from SQL in a database just opened: the tables are
// defined on the first lookup of the schema, so the statement's own name resolution must find
// them, in joins and beside the database's own tables.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/sessions/tests/sql_session_fixture.h"

namespace wrendb {
namespace {

using testing::ErrorOf;

class InformationSqlTest : public testing::SqlSessionFixture {
protected:
    void TearDown() override { Database().CloseDatabase(true); }
};

TEST_F(InformationSqlTest, AFreshDatabaseAnswersQueriesOnItsInformationTables) {
    Database().OpenDatabase(1);
    Run(u"CREATE TABLE t (K INTEGER PRIMARY KEY, A VARCHAR(10))");
    Database().CloseDatabase(true);
    // Opened again by a new session: nothing has looked at the schema yet.
    Session.reset();
    Session = LoggedIn();
    Database().OpenDatabase(1);
    EXPECT_EQ(Rows(u"SELECT Name FROM Information.Tables"), (std::vector<std::string>{"t"}));
    EXPECT_EQ(Rows(u"SELECT c.Name FROM Information.Tables t INNER JOIN Information.TableColumns "
                   u"c ON c.TableName = t.Name ORDER BY c.Name"),
              (std::vector<std::string>{"A", "K"}));
    EXPECT_EQ(ErrorOf([&] { Rows(u"SELECT * FROM Information.Nothing"); }).Code, kErrorSQL);
}

}  // namespace
}  // namespace wrendb
