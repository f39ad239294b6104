// Prepared INSERT, UPDATE and DELETE executed many times through a real local session: what an
// execution keeps from the one before (the target's cursor and filters) must never hide a change
// made between the two (new parameter values, rows written by another statement, a revoked right,
// a table altered).

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/sessions/tests/sql_session_fixture.h"
#include "engines/wrendb/sessions/wdb_mixed_session_manager.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using platform::text::U16;

class PreparedStatementsTest : public testing::SqlSessionFixture {
protected:
    void SetUp() override {
        Database().OpenDatabase(1);
        Run(u"CREATE TABLE t (ID BIGINT, V BIGINT, PRIMARY KEY (ID))");
        Run(u"INSERT INTO t VALUES (1, 10)");
        Run(u"INSERT INTO t VALUES (2, 20)");
        Run(u"INSERT INTO t VALUES (3, 30)");
    }
    // Executes a prepared statement; its rows affected.
    static int32_t Execute(TWDBLocalStatementManager& statement) {
        std::unique_ptr<TWDBCursor> none(statement.Execute());
        return statement.RowsAffected();
    }
    // The error code of executing statement, 0 when it completes.
    static int32_t CodeOf(TWDBLocalStatementManager& statement) {
        try {
            Execute(statement);
        } catch (const EWDBException& e) {
            return e.ErrorCode();
        }
        return 0;
    }
    // The error code of running sql, 0 when it completes.
    int32_t RunCode(std::u16string_view sql) {
        try {
            Run(sql);
        } catch (const EWDBException& e) {
            return e.ErrorCode();
        }
        return 0;
    }
    std::vector<std::string> All() { return Rows(u"SELECT ID, V FROM t ORDER BY ID"); }
    // A session of engine on the test's configuration, logged in.
    std::unique_ptr<TWDBMixedSessionManager> Login(TWDBEngineManager& engine,
                                                   std::u16string_view user,
                                                   std::u16string_view password) {
        auto session = std::make_unique<TWDBMixedSessionManager>(engine, false);
        session->Settings().SetConfigPath(Path);
        session->Connect(u"host:1", u"Test", u"Prepared statements");
        session->Login(user, password);
        return session;
    }
    std::unique_ptr<TWDBMixedSessionManager> Admin(TWDBEngineManager& engine) {
        return Login(engine, u"Administrator", TWDBConfig::DefaultAdministratorPassword());
    }
    // Run by an administrator: the database "e" (in the folder e) and user with password "pw";
    // "e" opened.
    TWDBDatabaseManager* CreateDatabaseAndUser(TWDBMixedSessionManager& admin,
                                               std::u16string_view user) {
        TWDBDatabaseContainer& database = admin.Statements().BeginCreateDatabase(u"e");
        database.SetPath(Path + u"/e");
        admin.Statements().EndCreate(database);
        TWDBUser& created = admin.Statements().BeginCreateUser(user);
        created.SetPassword(u"pw");
        admin.Statements().EndCreate(created);
        return admin.OpenDatabase(u"e");
    }
};

// One prepared keyed UPDATE run with changing keys: each execution finds the rows of its own
// key, NULL and absent keys none, rows another statement added or removed in between as they
// are now, and a row whose key the previous execution changed under its new key only.
TEST_F(PreparedStatementsTest, AKeyedUpdateFindsTheRowsOfEachExecution) {
    auto update = Prepare(u"UPDATE t SET ID = ID + 100, V = V + 1 WHERE ID = ?");
    auto insert = Prepare(u"INSERT INTO t VALUES (?, ?)");
    auto remove = Prepare(u"DELETE FROM t WHERE ID = ?");
    struct TStep {
        const char* What;
        int64_t Key;  // -1: NULL
        int32_t Affected;
    };
    const TStep steps[] = {
        {"update", 2, 1}, {"update", 2, 0},   {"update", 102, 1}, {"update", -1, 0},
        {"update", 7, 0}, {"insert", 7, 1},   {"update", 7, 1},   {"remove", 1, 1},
        {"update", 1, 0}, {"update", 107, 1}, {"insert", 1, 1},   {"update", 1, 1},
        {"update", 3, 1}, {"remove", 103, 1}, {"update", 103, 0},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(std::string(step.What) + " " + std::to_string(step.Key));
        const std::string what = step.What;
        TWDBLocalStatementManager& statement = what == "update"   ? *update
                                               : what == "insert" ? *insert
                                                                  : *remove;
        if (step.Key < 0) {
            statement.Params().Param(0).SetNull(true);
        } else {
            statement.Params().Param(0).SetAsLargeInt(step.Key);
        }
        if (what == "insert") {
            statement.Params().Param(1).SetAsLargeInt(step.Key * 10);
        }
        EXPECT_EQ(Execute(statement), step.Affected);
    }
    EXPECT_EQ(All(), (std::vector<std::string>{"101|11", "202|22", "207|72"}));
}

// Each execution of a prepared INSERT starts its row afresh: the identity and the defaults of
// the columns it leaves out (or gives NULL) are filled every time, and the values of the row
// before never leak into the next.
TEST_F(PreparedStatementsTest, APreparedInsertStartsEachRowAfresh) {
    Run(u"CREATE TABLE s (id INTEGER GENERATED ALWAYS AS IDENTITY, d INTEGER DEFAULT 5, "
        u"v INTEGER, w VARCHAR(10))");
    auto some = Prepare(u"INSERT INTO s (v) VALUES (?)");
    auto all = Prepare(u"INSERT INTO s (d, v, w) VALUES (?, ?, ?)");
    for (const int32_t v : {1, 2}) {
        some->Params().Param(0).SetAsInteger(v);
        EXPECT_EQ(Execute(*some), 1);
        all->Params().Param(0).SetNull(true);
        all->Params().Param(1).SetAsInteger(v * 10);
        all->Params().Param(2).SetAsString(v == 1 ? u"x" : u"y");
        EXPECT_EQ(Execute(*all), 1);
        all->Params().Param(0).SetAsInteger(v * 100);
        all->Params().Param(1).SetNull(true);
        EXPECT_EQ(Execute(*all), 1);
    }
    EXPECT_EQ(Rows(u"SELECT id, d, v, w FROM s ORDER BY id"),
              (std::vector<std::string>{"1|5|1|-", "2|5|10|x", "3|100|-|x", "4|5|2|-", "5|5|20|y",
                                        "6|200|-|y"}));
}

// A right revoked (by another session) between two executions of a prepared statement is
// refused at the next one (503), and granted again it is taken again.
TEST_F(PreparedStatementsTest, ARevokedRightIsSeenByAPreparedStatement) {
    auto admin = Admin(*Engine);
    TWDBDatabaseManager* admins = CreateDatabaseAndUser(*admin, u"clerk");
    auto run = [&](std::u16string_view sql) {
        std::unique_ptr<TWDBStatementManager> statement(admins->PrepareStatement(sql));
        std::unique_ptr<TWDBCursor> none(statement->Execute());
    };
    run(u"CREATE TABLE t (ID BIGINT, V BIGINT, PRIMARY KEY (ID))");
    run(u"INSERT INTO t VALUES (1, 10)");
    run(u"INSERT INTO t VALUES (2, 20)");
    run(u"GRANT SELECT, INSERT, UPDATE, DELETE ON TABLE t TO clerk");
    auto clerk = Login(*Engine, u"clerk", u"pw");
    TWDBDatabaseManager* clerks = clerk->OpenDatabase(u"e");
    auto prepare = [&](std::u16string_view sql) {
        return std::unique_ptr<TWDBLocalStatementManager>(
            static_cast<TWDBLocalStatementManager*>(clerks->PrepareStatement(sql)));
    };
    auto insert = prepare(u"INSERT INTO t VALUES (?, 1)");
    auto update = prepare(u"UPDATE t SET V = V + 1 WHERE ID = ?");
    auto remove = prepare(u"DELETE FROM t WHERE ID = ?");
    struct TCase {
        TWDBLocalStatementManager* Statement;
        const char16_t* Right;
        int64_t Keys[3];  // before the revoke, after it, granted again
    };
    // Rights are checked on the rows written, so every key is one the statement writes.
    const TCase cases[] = {{insert.get(), u"INSERT", {4, 14, 24}},
                           {update.get(), u"UPDATE", {1, 1, 1}},
                           {remove.get(), u"DELETE", {2, 4, 24}}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(platform::text::U8(c.Right));
        c.Statement->Params().Param(0).SetAsLargeInt(c.Keys[0]);
        EXPECT_EQ(CodeOf(*c.Statement), 0);
        run(std::u16string(u"REVOKE ") + c.Right + u" ON TABLE t FROM clerk");
        // The clerk's session reads the changed catalog at its next compile.
        prepare(u"SELECT COUNT(*) FROM t");
        c.Statement->Params().Param(0).SetAsLargeInt(c.Keys[1]);
        EXPECT_EQ(CodeOf(*c.Statement), 503);
        run(std::u16string(u"GRANT ") + c.Right + u" ON TABLE t TO clerk");
        prepare(u"SELECT COUNT(*) FROM t");
        c.Statement->Params().Param(0).SetAsLargeInt(c.Keys[2]);
        EXPECT_EQ(CodeOf(*c.Statement), 0);
    }
    insert.reset();
    update.reset();
    remove.reset();
    clerks->Close();
    std::unique_ptr<TWDBStatementManager> query(
        admins->PrepareStatement(u"SELECT COUNT(*), SUM(ID), SUM(V) FROM t"));
    std::unique_ptr<TWDBCursor> cursor(query->Execute());
    std::unique_ptr<TWDBCursorRow> row = cursor->CreateRow(true);
    cursor->FirstRow();
    cursor->GetCurrentRow(*row, false);
    // Left: 1 (updated twice) and 4 (the delete refused).
    EXPECT_EQ(row->Values().Item(1)->GetAsLargeInt(), 2);
    EXPECT_EQ(row->Values().Item(2)->GetAsLargeInt(), 5);
    EXPECT_EQ(row->Values().Item(3)->GetAsLargeInt(), 13);
    cursor.reset();
    query.reset();
    admins->Close();
}

// A right revoked by another process between two executions is refused once the clerk's
// session has read the changed catalog, though the execution before passed the same check.
TEST_F(PreparedStatementsTest, ARightRevokedInAnotherProcessIsSeenByAPreparedStatement) {
    const auto run = [](TWDBDatabaseManager& database, std::u16string_view sql) {
        std::unique_ptr<TWDBStatementManager> statement(database.PrepareStatement(sql));
        std::unique_ptr<TWDBCursor> none(statement->Execute());
    };
    {
        auto admin = Admin(*Engine);
        TWDBDatabaseManager* e = CreateDatabaseAndUser(*admin, u"clerk");
        run(*e, u"CREATE TABLE t (ID BIGINT, PRIMARY KEY (ID))");
        run(*e, u"GRANT SELECT, INSERT ON TABLE t TO clerk");
        e->Close();
    }
    auto clerk = Login(*Engine, u"clerk", u"pw");
    TWDBDatabaseManager* clerks = clerk->OpenDatabase(u"e");
    std::unique_ptr<TWDBLocalStatementManager> insert(
        static_cast<TWDBLocalStatementManager*>(clerks->PrepareStatement(u"INSERT INTO t VALUES (?)")));
    insert->Params().Param(0).SetAsLargeInt(1);
    EXPECT_EQ(CodeOf(*insert), 0);
    insert->Params().Param(0).SetAsLargeInt(2);
    EXPECT_EQ(CodeOf(*insert), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        try {
            auto engine = TWDBEngineManager::New<TWDBEngineManager>();
            auto admin = Admin(*engine);
            TWDBDatabaseManager* e = admin->OpenDatabase(u"e");
            run(*e, u"REVOKE INSERT ON TABLE t FROM clerk");
            e->Close();
        } catch (...) {
            code = 1;
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The next compile reads the catalog the other process changed.
    std::unique_ptr<TWDBStatementManager> count(clerks->PrepareStatement(u"SELECT COUNT(*) FROM t"));
    count.reset();
    insert->Params().Param(0).SetAsLargeInt(3);
    EXPECT_EQ(CodeOf(*insert), 503);
    insert.reset();
    clerks->Close();
}

// A check passed for one user is not taken for another logged in on the same session.
TEST_F(PreparedStatementsTest, AnotherUserLoggedInOnTheSameSessionIsCheckedAfresh) {
    auto session = Admin(*Engine);
    TWDBDatabaseManager* e = CreateDatabaseAndUser(*session, u"viewer");
    const auto code = [&](std::u16string_view sql) {
        try {
            std::unique_ptr<TWDBStatementManager> statement(e->PrepareStatement(sql));
            std::unique_ptr<TWDBCursor> none(statement->Execute());
        } catch (const EWDBException& error) {
            return error.ErrorCode();
        }
        return 0;
    };
    ASSERT_EQ(code(u"CREATE TABLE u (ID BIGINT)"), 0);
    ASSERT_EQ(code(u"GRANT SELECT ON TABLE u TO viewer"), 0);
    EXPECT_EQ(code(u"INSERT INTO u VALUES (1)"), 0);
    session->Logout();
    session->Login(u"viewer", u"pw");
    EXPECT_EQ(code(u"INSERT INTO u VALUES (2)"), 503);
    e->Close();
}

// A table is not restructured under a prepared statement: ALTER TABLE is refused (300) while
// one holds the table, whose executions go on as before; once they are freed it is altered, and
// a statement prepared then sees the new column.
TEST_F(PreparedStatementsTest, ATableIsAlteredOnlyOnceItsPreparedStatementsAreFreed) {
    auto insert = Prepare(u"INSERT INTO t (ID, V) VALUES (?, ?)");
    auto update = Prepare(u"UPDATE t SET V = V + 1 WHERE ID = ?");
    for (const int64_t key : {4, 5}) {
        insert->Params().Param(0).SetAsLargeInt(key);
        insert->Params().Param(1).SetAsLargeInt(key * 10);
        EXPECT_EQ(Execute(*insert), 1);
        update->Params().Param(0).SetAsLargeInt(key);
        EXPECT_EQ(Execute(*update), 1);
        EXPECT_EQ(RunCode(u"ALTER TABLE t ADD COLUMN W BIGINT DEFAULT 5"), 300);
        // Nor are its indexes changed, which its kept filters read by position.
        EXPECT_EQ(RunCode(u"CREATE INDEX iv ON t (V)"), 300);
    }
    insert.reset();
    update.reset();
    EXPECT_EQ(RunCode(u"ALTER TABLE t ADD COLUMN W BIGINT DEFAULT 5"), 0);
    insert = Prepare(u"INSERT INTO t (ID, V) VALUES (?, ?)");
    insert->Params().Param(0).SetAsLargeInt(6);
    insert->Params().Param(1).SetAsLargeInt(60);
    EXPECT_EQ(Execute(*insert), 1);
    insert.reset();
    EXPECT_EQ(Rows(u"SELECT ID, V, W FROM t WHERE ID > 3 ORDER BY ID"),
              (std::vector<std::string>{"4|41|5", "5|51|5", "6|60|5"}));
}

// The target's filters of a prepared UPDATE or DELETE outlive an execution: every execution
// must still select what a statement prepared afresh selects. Two equal tables, one written by
// the kept statements and one by new ones, step by step, with values that change what the
// optimiser does (a LIKE pattern with or without an indexed prefix, a condition without
// columns, NULL), a sub-query whose table changes in between and a condition that overflows for
// one value.
TEST_F(PreparedStatementsTest, KeptTargetFiltersSelectAsNewOnes) {
    for (const char16_t* table : {u"k", u"n"}) {
        const std::u16string name = table;
        Run(u"CREATE TABLE " + name + u" (ID BIGINT, S VARCHAR(20), N BIGINT, PRIMARY KEY (ID))");
        Run(u"CREATE INDEX " + name + u"s ON " + name + u" (S)");
        for (const char16_t* row : {u"1, 'ab', 0", u"2, 'abc', 0", u"3, 'xab', 0", u"4, 'a_c', 0",
                                    u"5, NULL, 0", u"6, 'b', 0"}) {
            Run(u"INSERT INTO " + name + u" VALUES (" + row + u")");
        }
    }
    Run(u"CREATE TABLE q (ID BIGINT)");
    const std::u16string statements[] = {
        u"UPDATE %t SET N = N + 1, S = S || 'a' WHERE S LIKE ?",
        u"UPDATE %t SET N = N + 10 WHERE ? = 1 AND ID > ?",
        u"UPDATE %t SET N = N + 100 WHERE ID BETWEEN ? AND ? AND S IS NOT NULL",
        u"UPDATE %t SET N = N + 1000 WHERE ID IN (SELECT ID FROM q) OR ID = ?",
        u"DELETE FROM %t WHERE S LIKE ? AND N > 1",
        u"UPDATE %t SET N = N + 10000 WHERE ID = ? * 4611686018427387904 + 2",
    };
    auto on = [](std::u16string sql, std::u16string_view table) {
        return sql.replace(sql.find(u"%t"), 2, table);
    };
    std::vector<std::unique_ptr<TWDBLocalStatementManager>> kept;
    for (const std::u16string& sql : statements) {
        kept.push_back(Prepare(on(sql, u"k")));
    }
    struct TStep {
        int32_t Statement;
        const char16_t* Values[2];  // nullptr: NULL
        const char16_t* Between;    // a statement run between this step and the next
    };
    const TStep steps[] = {
        {0, {u"ab%"}, nullptr},
        {0, {u"%b"}, nullptr},
        {0, {u"a_c%"}, nullptr},
        {0, {nullptr}, nullptr},
        {0, {u"ab%"}, nullptr},
        {1, {u"1", u"3"}, nullptr},
        {1, {u"0", u"0"}, nullptr},
        {1, {nullptr, u"0"}, nullptr},
        {1, {u"1", u"5"}, nullptr},
        {2, {u"2", u"5"}, nullptr},
        {2, {u"5", u"2"}, nullptr},
        {2, {nullptr, u"9"}, u"INSERT INTO q VALUES (3)"},
        {3, {u"6"}, u"INSERT INTO q VALUES (1)"},
        {3, {nullptr}, u"DELETE FROM q"},
        {3, {u"2"}, nullptr},
        {5, {u"0"}, nullptr},
        {5, {u"4"}, nullptr},
        {5, {u"0"}, nullptr},
        {4, {u"%a"}, nullptr},
        {4, {u"x%"}, nullptr},
        {4, {u"%"}, nullptr},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(platform::text::U8(statements[step.Statement]) + " " +
                     (step.Values[0] != nullptr ? platform::text::U8(step.Values[0]) : "NULL"));
        auto fresh = Prepare(on(statements[step.Statement], u"n"));
        for (TWDBLocalStatementManager* statement : {kept[step.Statement].get(), fresh.get()}) {
            for (int32_t p = 0; p < statement->Params().Count(); ++p) {
                if (step.Values[p] == nullptr) {
                    statement->Params().Param(p).SetNull(true);
                } else {
                    statement->Params().Param(p).SetAsString(step.Values[p]);
                }
            }
        }
        // A condition that fails for a value (an overflow) fails alike on both sides,
        // and the kept filter serves the next execution all the same.
        auto outcome = [](TWDBLocalStatementManager& statement) {
            try {
                return std::to_string(Execute(statement));
            } catch (const EWDBException& e) {
                return "error " + std::to_string(e.ErrorCode());
            }
        };
        EXPECT_EQ(outcome(*kept[step.Statement]), outcome(*fresh));
        EXPECT_EQ(Rows(u"SELECT ID, S, N FROM k ORDER BY ID"),
                  Rows(u"SELECT ID, S, N FROM n ORDER BY ID"));
        if (step.Between != nullptr) {
            Run(step.Between);
        }
    }
    EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM k"), (std::vector<std::string>{"1"}));
}

}  // namespace
}  // namespace wrendb
