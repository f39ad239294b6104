/*
 * Checks how a database component finds its folder, which names a session accepts, when
 * transactions are refused and what happens to a database whose session is destroyed. Each test
 * gets its own folder and named session, and the databases it places are locals that go before the
 * fixture's session. The outcome of a transaction is counted in a separate process, which sees
 * only what has reached the files.
 */
#include "engines/tarn/components/tarn_database.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "engines/tarn/components/tarn_engine.h"
#include "engines/tarn/components/tarn_session.h"
#include "engines/tarn/components/tests/components_fixture.h"
#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/engine_file.h"

namespace tarn {
namespace {

using testing::MessageOf;
using testing::TTempFolder;

class TarnDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { FSession.SetSessionName(u"DbSession"); }

    TTempFolder FFolder;
    TTarnSession FSession;
};

TEST_F(TarnDatabaseTest, DirectoryInSlashFormOpensThatFolder) {
    TTarnDatabase db(&FSession);
    db.SetDatabaseName(u"db");
    // The path goes in with slashes and one at the end; it is kept in the engine's own form, equal
    // to EnginePath().
    db.SetDirectory(platform::text::Utf8ToUtf16(FFolder.Path() + "/"));
    EXPECT_EQ(db.Directory(), FFolder.EnginePath());
    db.Open();
    ASSERT_NE(db.Handle(), nullptr);
    // Opening the database also opened its session.
    EXPECT_TRUE(FSession.Active());
    testing::CreateTable(db.Handle(), "made", {tarn::Field("ID", kFieldInteger)});
    EXPECT_TRUE(std::filesystem::exists(FFolder.Path() + "/made.dat"));
    EXPECT_EQ(MessageOf([&] { db.SetDirectory(u"/elsewhere"); }),
              u"Cannot perform this operation on an open database");
    db.Close();
    EXPECT_EQ(db.Handle(), nullptr);
}

TEST_F(TarnDatabaseTest, PathNamesOnlyForTemporaryDatabases) {
    TTarnDatabase placed(&FSession);
    const std::u16string path = FFolder.EnginePath();
    EXPECT_EQ(MessageOf([&] { placed.SetDatabaseName(path); }),
              u"Database name '" + path + u"' is not valid");
    // The refused path left the name empty, so Open complains about a missing name.
    EXPECT_EQ(MessageOf([&] { placed.Open(); }), u"Database name is missing");

    // Without kept connections the temporary database is freed when its last user closes it. Its
    // use count is 1, so the single CloseDatabase below ends it, and the reference must not be
    // used after that.
    FSession.SetKeepConnections(false);
    TTarnDatabase& temp = FSession.OpenDatabase(path);
    EXPECT_TRUE(temp.Temporary());
    EXPECT_EQ(temp.DatabaseName(), path);
    EXPECT_EQ(temp.Directory(), path);
    EXPECT_EQ(temp.UseCount(), 1);
    EXPECT_EQ(FSession.FindDatabase(path), &temp);
    // Paths compare without regard to case.
    std::u16string upper = path;
    for (char16_t& c : upper) {
        if (c >= u'a' && c <= u'z') {
            // Capital ASCII letters lie 32 below the small ones: 'a' is 97 and 'A' 65.
            c = char16_t(c - 32);
        }
    }
    EXPECT_EQ(FSession.FindDatabase(upper), &temp);
    FSession.CloseDatabase(&temp);
    EXPECT_EQ(FSession.FindDatabase(path), nullptr);
}

TEST_F(TarnDatabaseTest, NamesCompareCaseSensitivelyAndMustBeUnique) {
    TTarnDatabase memory(&FSession);
    // This name needs no directory and gives an in-memory database. "memory" gives one too, but
    // names that are not paths are compared with case, so the session makes a second, temporary
    // database.
    memory.SetDatabaseName(u"Memory");
    memory.Open();
    EXPECT_TRUE(memory.Handle()->IsInMemory());
    TTarnDatabase& other = FSession.OpenDatabase(u"memory");
    EXPECT_NE(&other, &memory);
    EXPECT_TRUE(other.Temporary());
    EXPECT_TRUE(other.Handle()->IsInMemory());
    FSession.CloseDatabase(&other);

    TTarnDatabase db(&FSession);
    db.SetDatabaseName(u"db");
    TTarnDatabase second(&FSession);
    // The name is checked against the session's other databases before it is taken, so the refused
    // component keeps its empty name.
    EXPECT_EQ(MessageOf([&] { second.SetDatabaseName(u"db"); }),
              u"Database name 'db' already exists");
    EXPECT_EQ(second.DatabaseName(), u"");
}

TEST_F(TarnDatabaseTest, TransactionChecks) {
    TTarnDatabase db(&FSession);
    db.SetDatabaseName(u"db");
    db.SetDirectory(FFolder.EnginePath());
    // On a closed database the open check comes first, so the message is not the one about a
    // missing transaction.
    EXPECT_EQ(MessageOf([&] { db.Commit(); }),
              u"Cannot perform this operation on a closed database");
    db.Open();
    EXPECT_EQ(MessageOf([&] { db.Commit(); }), u"Database 'db' has no active transaction");
    EXPECT_EQ(MessageOf([&] { db.Rollback(); }), u"Database 'db' has no active transaction");
    db.StartTransaction();
    EXPECT_TRUE(db.InTransaction());
    EXPECT_EQ(MessageOf([&] { db.StartTransaction(); }),
              u"Database 'db' already has an active transaction");
    db.Rollback();
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(MessageOf([&] { db.Execute(u"UPDATE x SET a = 1"); }),
              u"No query component is available to execute SQL");
}

// Counts the records of a table in a fresh process that shares nothing with this one.
int CountInChild(const std::string& folder, const std::string& table) {
    // The count travels back as the child's exit code, so it is only good for small tables, up to
    // 255 records.
    return testing::RunInChild(folder, [&](TDataDirectory& database) {
        TDataCursor cursor(&database, table);
        cursor.OpenCursor(false, false);
        const int count = int(cursor.GetRecordCount());
        cursor.CloseCursor();
        return count;
    });
}

TEST_F(TarnDatabaseTest, AnotherProcessSeesCommittedNotRolledBackWork) {
    TTarnDatabase db(&FSession);
    db.SetDatabaseName(u"db");
    db.SetDirectory(FFolder.EnginePath());
    db.Open();
    testing::CreateTable(db.Handle(), "t", {tarn::Field("ID", kFieldInteger)}, {1});
    // Each call uses a cursor of its own, closed before the transaction ends, so nothing but the
    // transaction decides whether the record stays.
    auto append = [&](int32_t id) {
        TDataCursor cursor(db.Handle(), "t");
        cursor.OpenCursor(false, false);
        std::vector<uint8_t> record(size_t(cursor.GetRecordSize()));
        cursor.InitRecord(record.data());
        cursor.SetFieldData(1, record.data(), &id);
        cursor.AppendRecord(record.data());
        cursor.CloseCursor();
    };
    db.StartTransaction();
    append(1);
    db.Rollback();
    EXPECT_EQ(CountInChild(FFolder.Path(), "t"), 0);
    db.StartTransaction();
    append(2);
    db.Commit();
    // Only the record with key 2 was committed; a count of 2 would mean that the rolled back one
    // had survived.
    EXPECT_EQ(CountInChild(FFolder.Path(), "t"), 1);
}

TEST_F(TarnDatabaseTest, FreedSessionMovesItsDatabasesToTheDefaultSession) {
    // Held by pointer so that the session can be destroyed while the database lives on.
    auto session = std::make_unique<TTarnSession>();
    session->SetSessionName(u"Short");
    TTarnDatabase db(session.get());
    EXPECT_EQ(db.SessionName(), u"Short");
    db.SetDatabaseName(u"moving");
    db.SetDirectory(FFolder.EnginePath());
    db.Open();
    // The database is closed and handed to the default session, whose name is empty. It keeps its
    // own name and directory, so it can be opened again there.
    session.reset();
    EXPECT_FALSE(db.Connected());
    EXPECT_EQ(db.Session(), DefaultSession());
    EXPECT_EQ(db.SessionName(), u"");
    db.Open();
    EXPECT_TRUE(db.Connected());
    // The default session outlives this test, so the database is closed before its folder goes.
    db.Close();
}

}  // namespace
}  // namespace tarn
