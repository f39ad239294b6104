/*
 * Exercises a database component: opening on demand, alias rules, transaction errors, commit and
 * rollback, and table locks between processes. The fixture's constructor creates tables A and B,
 * puts two rows in A and closes the database again, so a test either opens it or lets Execute do
 * so. Rows go in through AppendRows and are counted by a separate query that finds the database by
 * session and database name. The last test forks a child process and keeps the two in step over a
 * pair of pipes.
 */
#include "engines/wrendb/components/wdb_database.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engines/wrendb/components/tests/components_test_support.h"

namespace wrendb::testing {
namespace {

using platform::Variant;

class DatabaseTest : public SessionFixture {
protected:
    DatabaseTest() {
        CreateData();
        CreateTable(u"A", {{u"K", TWDBDataType::Integer}, {u"N", TWDBDataType::Char, 20}});
        CreateTable(u"B", {{u"K", TWDBDataType::Integer}});
        AppendRows(u"A", {{Variant(1), Variant(u"one")}, {Variant(2), Variant(u"two")}});
        // Several tests check that the database starts disconnected, or that a closed one refuses
        // an operation, so the set-up must not leave it open.
        Database->Close();
    }
    // Runs a fresh query on each call, so the result reflects the table and not an older cursor.
    // The name goes between double quotes as it stands and so must not contain one itself.
    int32_t Count(std::u16string_view table) {
        TWDBQuery query;
        query.SetSessionName(u"Test");
        query.SetDatabaseName(u"DB");
        query.SetSQLText(u"SELECT * FROM \"" + std::u16string(table) + u"\"");
        query.Open();
        return query.RecordCount();
    }
};

TEST_F(DatabaseTest, ExecuteOpensTheDatabaseAndLeavesACallersQueryOnTheRows) {
    EXPECT_FALSE(Database->Connected());
    TWDBQuery query;
    // The result is the number of rows selected, and the caller's query stays open on the first of
    // them.
    EXPECT_EQ(Database->Execute(u"SELECT * FROM \"A\"", nullptr, &query), 2);
    EXPECT_TRUE(Database->Connected());
    EXPECT_TRUE(query.Active());
    EXPECT_EQ(query.RecordCount(), 2);
    EXPECT_EQ(query.FieldByName(u"N")->AsString(), u"one");
    // Closing the database's datasets closes the caller's query too, which shows that Execute tied
    // it to this database.
    Database->CloseDataSets();
    EXPECT_FALSE(query.Active());
}

TEST_F(DatabaseTest, ExecuteOfAnUpdateOpensTheDatabaseAndReturnsTheRowsChanged) {
    EXPECT_FALSE(Database->Connected());
    // Without a WHERE clause both fixture rows change, hence 2; the DELETE below then takes one
    // and leaves one.
    EXPECT_EQ(Database->Execute(u"UPDATE \"A\" SET \"N\" = 'x'"), 2);
    EXPECT_TRUE(Database->Connected());
    EXPECT_EQ(Database->Execute(u"DELETE FROM \"A\" WHERE \"K\" = 1"), 1);
    EXPECT_EQ(Count(u"A"), 1);
}

// A statement this engine cannot run yet is refused, never answered as done (a local
// database carries out no migration).
TEST_F(DatabaseTest, AnEngineErrorReachesTheCallerWithItsCode) {
    int32_t code = 0;
    const std::string message =
        RaisedMessage([&] { Database->Execute(u"SET MIGRATOR TO \"x\""); }, &code);
    // The exception text can carry a prefix with the error code, so the message is searched for
    // the engine's part instead of being compared whole.
    EXPECT_NE(message.find("The migrator x does not exist"), std::string::npos) << message;
    EXPECT_EQ(code, 401);
}

TEST_F(DatabaseTest, AliasesAreUniqueUnlessTheFirstIsAnUnusedTemporary) {
    TWDBDatabase second(Session.get());
    // The fixture's database is already named DB, so db clashes although only the case differs.
    // The refused name is not kept, as the next check shows.
    EXPECT_EQ(RaisedMessage([&] { second.SetDatabaseName(u"db"); }),
              "Database name 'db' already exists");
    EXPECT_TRUE(second.DatabaseName().empty());

    TWDBDatabase& temporary = Session->OpenDatabase(u"Data");
    Session->CloseDatabase(temporary);
    // Closing the temporary database leaves it registered under its name, which is the state
    // needed for the next step: a named component may then take the name over.
    ASSERT_EQ(Session->FindDatabase(u"Data"), &temporary);
    second.SetDatabaseName(u"DATA");
    EXPECT_EQ(Session->FindDatabase(u"data"), &second);
}

TEST_F(DatabaseTest, TransactionStateErrors) {
    // This must come before Open, because the refusal depends on the database being closed.
    EXPECT_EQ(RaisedMessage([&] { Database->StartTransaction(std::vector<std::u16string>{}, -1); }),
              "Cannot perform this operation on a closed database");
    Database->Open();
    EXPECT_EQ(RaisedMessage([&] { Database->Commit(); }),
              "Database 'DB' has no active transaction");
    EXPECT_EQ(RaisedMessage([&] { Database->Rollback(); }),
              "Database 'DB' has no active transaction");
    EXPECT_EQ(RaisedMessage([&] {
                  // Positions count from zero: the valid name A is at 0 and the integer 7 at 1.
                  // The failed call must leave no transaction behind.
                  Database->StartTransaction(std::vector<Variant>{Variant(u"A"), Variant(7)}, -1);
              }),
              "Invalid table name passed to StartTransaction in position 1");
    EXPECT_FALSE(Database->InTransaction());
    Database->StartTransaction(std::vector<std::u16string>{u"A"}, -1);
    EXPECT_EQ(RaisedMessage([&] { Database->StartTransaction(std::vector<std::u16string>{}, -1); }),
              "Database 'DB' already has an active transaction");
    Database->Rollback();
    EXPECT_FALSE(Database->InTransaction());
    // The transaction is over by now, so it is the open connection alone that blocks the change.
    EXPECT_EQ(RaisedMessage([&] { Database->SetDatabase(u"Other"); }),
              "Cannot perform this operation on an open database");
}

TEST_F(DatabaseTest, RollbackUndoesAndCommitKeeps) {
    Database->Open();
    // With an empty table list the transaction still covers B, as the rollback removes the row
    // appended to it.
    Database->StartTransaction(std::vector<std::u16string>{}, -1);
    AppendRows(u"B", {{Variant(1)}});
    Database->Rollback();
    EXPECT_EQ(Count(u"B"), 0);
    Database->StartTransaction(std::vector<Variant>{Variant(u"B")}, -1);
    AppendRows(u"B", {{Variant(2)}});
    Database->Commit();
    // Only the second row counts; had the rolled back one survived, the result would be 2.
    EXPECT_EQ(Count(u"B"), 1);
}

TEST_F(DatabaseTest, KeepConnectionFalseClosesAnUnusedDatabase) {
    Database->Open();
    // No dataset is open, so turning the setting off disconnects at once instead of waiting for a
    // later close.
    Database->SetKeepConnection(false);
    EXPECT_FALSE(Database->Connected());
}

TEST_F(DatabaseTest, RestrictedTransactionLocksOutAnotherProcess) {
    Database->Open();
    // The parent holds its lock on A before the fork, so the child is certain to meet it.
    Database->StartTransaction(std::vector<std::u16string>{u"A"}, -1);
    AppendRows(u"A", {{Variant(3), Variant(u"three")}});

    // The child writes to ready once it has tried the lock; the parent writes to go once its
    // transactions are finished.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // A session of its own in the child process.
        int status = 0;
        try {
            TWDBSession other;
            other.SetSessionName(u"Child");
            other.SetLoginUser(u"Administrator");
            other.SetLoginPassword(TWDBConfig::DefaultAdministratorPassword());
            TWDBDatabase database(&other);
            database.SetDatabaseName(u"Mine");
            // The child reaches the same data as the parent, under an alias and a session of its
            // own.
            database.SetDatabase(u"Data");
            database.Open();
            int32_t code = 0;
            RaisedMessage(
                [&] { database.StartTransaction(std::vector<std::u16string>{u"A"}, 100); }, &code);
            // 300 is the code expected for the lock conflict; anything else, including a
            // successful start, sets bit 1.
            if (code != 300) {
                status |= 1;
            }
            // Signalling only after the attempt matters: earlier, the parent could commit and
            // release the lock before the child had tried it.
            char byte = 0;
            (void)::write(ready[1], &byte, 1);
            (void)::read(go[0], &byte, 1);
            TWDBQuery query;
            query.SetSessionName(u"Child");
            query.SetDatabaseName(u"Mine");
            query.SetSQLText(u"SELECT * FROM \"A\"");
            query.Open();
            // Two fixture rows plus the committed third make 3. Row four was rolled back and must
            // not show.
            if (query.RecordCount() != 3) {
                status |= 2;
            }
        } catch (...) {
            status |= 4;
        }
        ::_exit(status);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    Database->Commit();
    // A second transaction, rolled back before the child is released, gives it a discarded row to
    // miss as well as a committed one to find.
    Database->StartTransaction(std::vector<std::u16string>{u"A"}, -1);
    AppendRows(u"A", {{Variant(4), Variant(u"four")}});
    Database->Rollback();
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The failures are separate bits, so an exit status of 3 means both no lock conflict and wrong
    // rows.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no lock conflict, 2: wrong rows, 4: failure";
    for (int fd : {ready[0], ready[1], go[0], go[1]}) {
        ::close(fd);
    }
}

}  // namespace
}  // namespace wrendb::testing
