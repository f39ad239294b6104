/*
 * Checks the life of a session: how it connects through the engine, which settings it accepts in
 * which state, how its name is made and shared, and how long the databases it opens by itself
 * stay. Most tests change a property on the fixture's closed session, open it and look at the
 * outcome, comparing error texts word for word. Settings of the engine itself are switched while
 * it is inactive, and the next Open of the session starts it again.
 */
#include "engines/wrendb/components/wdb_session.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "engines/wrendb/components/tests/components_test_support.h"

namespace wrendb::testing {
namespace {

using SessionTest = SessionFixture;
using platform::text::U16;

TEST_F(SessionTest, OpensAndClosesThroughTheEngine) {
    std::vector<std::string> events;
    Session->BeforeConnect = [&](TWDBSession&) { events.push_back("before connect"); };
    Session->AfterConnect = [&](TWDBSession&) { events.push_back("after connect"); };
    Session->BeforeDisconnect = [&](TWDBSession&) { events.push_back("before disconnect"); };
    Session->AfterDisconnect = [&](TWDBSession&) { events.push_back("after disconnect"); };
    Session->Open();
    EXPECT_TRUE(Session->Connected());
    // Nothing here activates the engine directly; opening the session does.
    EXPECT_TRUE(Engine()->Active());
    Session->Close();
    EXPECT_FALSE(Session->Connected());
    EXPECT_EQ(events, (std::vector<std::string>{"before connect", "after connect",
                                                "before disconnect", "after disconnect"}));
}

TEST_F(SessionTest, MissingNameIsReportedAfterBeforeConnect) {
    Session->SetSessionName(u"");
    bool before = false;
    Session->BeforeConnect = [&](TWDBSession&) { before = true; };
    EXPECT_EQ(RaisedMessage([&] { Session->Open(); }), "Session name is missing");
    // The event fires before the name is checked, so a handler runs even for an open that then
    // fails.
    EXPECT_TRUE(before);
    EXPECT_FALSE(Session->Connected());
}

TEST_F(SessionTest, FailedLoginLeavesTheSessionClosed) {
    Session->SetLoginPassword(u"wrong");
    int32_t code = 0;
    const std::string message = RaisedMessage([&] { Session->Open(); }, &code);
    // The refusal comes from the engine with a code of its own, but its text must not repeat the
    // password that was tried.
    EXPECT_GT(code, 0);
    EXPECT_EQ(message.find("wrong"), std::string::npos) << "a password shows in " << message;
    EXPECT_FALSE(Session->Connected());
}

TEST_F(SessionTest, OnLoginMayCorrectThePassword) {
    Session->SetLoginPassword(u"wrong");
    int calls = 0;
    // User and password are passed by reference: the handler overwrites them and sets cont to ask
    // for another attempt. One call is enough, since the corrected password is accepted.
    Session->OnLogin = [&](TWDBSession&, std::u16string& user, std::u16string& password,
                           bool& cont) {
        ++calls;
        user = u"Administrator";
        password = TWDBConfig::DefaultAdministratorPassword();
        cont = true;
    };
    Session->Open();
    EXPECT_TRUE(Session->Connected());
    EXPECT_EQ(calls, 1);
}

TEST_F(SessionTest, FrozenSettersRefuseChangesWhileOpen) {
    Session->Open();
    EXPECT_EQ(RaisedMessage([&] { Session->SetLoginUser(u"Other"); }),
              "Cannot perform this operation on an open session");
    EXPECT_EQ(RaisedMessage([&] { Session->SetLocalConfigPath(u"/x"); }),
              "Cannot perform this operation on an open session");
    // Not each call is refused: with Administrator the same setter passes on the open session that
    // turned Other down.
    EXPECT_NO_THROW(Session->SetLoginUser(u"Administrator"));
    // Compression and timeout may be changed while the session is open. They are not refused but
    // brought into range: 12 becomes 9, -3 becomes 0, and a timeout of 5 is raised to 60.
    Session->SetRemoteCompression(12);
    EXPECT_EQ(Session->RemoteCompression(), 9);
    Session->SetRemoteCompression(-3);
    EXPECT_EQ(Session->RemoteCompression(), 0);
    Session->SetRemoteTimeout(5);
    EXPECT_EQ(Session->RemoteTimeout(), 60);
}

TEST_F(SessionTest, ClampedAndDefaultSettings) {
    EXPECT_EQ(Session->EngineVersion(), u"2.17 Build 1");
    EXPECT_EQ(Session->RecordLockRetryCount(), 15);
    EXPECT_EQ(Session->RemoteEncryptionPassword(), u"quarmintoby");
    EXPECT_EQ(Session->LocalEncryptionPassword(), u"quarmintoby");
    // Values that are too low are raised to the minimum without an error: -5 becomes 0 here, and
    // the interval 10 below becomes 100.
    Session->SetRecordLockWaitTime(-5);
    EXPECT_EQ(Session->RecordLockWaitTime(), 0);
    Session->SetProgressTimeInterval(10);
    EXPECT_EQ(Session->ProgressTimeInterval(), 100);
}

TEST_F(SessionTest, SessionNamesAreUniqueIgnoringCase) {
    TWDBSession other;
    // Names are compared without regard to case, but the message repeats the name as it was given:
    // 'test' collides with the fixture's "Test".
    EXPECT_EQ(RaisedMessage([&] { other.SetSessionName(u"DEFAULT"); }),
              "Session name 'DEFAULT' already exists");
    EXPECT_EQ(RaisedMessage([&] { other.SetSessionName(u"test"); }),
              "Session name 'test' already exists");
    EXPECT_NO_THROW(other.SetSessionName(u"Other"));
}

TEST_F(SessionTest, LocalConfigPathCountsOnlyWithLocalSettings) {
    TempFolder local;
    Session->SetLocalConfigPath(U16(local.Path()));
    Session->Open();
    Session->Close();
    // Without local settings the path set on the session is ignored, and the configuration file is
    // written to the fixture's folder.
    EXPECT_FALSE(std::filesystem::exists(local.Path() + "/WDBConfig.WDBCfg"));
    EXPECT_TRUE(std::filesystem::exists(Folder.Path() + "/WDBConfig.WDBCfg"));

    // The engine is shut down before the switch; the Open below starts it with the new setting,
    // and the file now appears under the session's own path.
    Engine()->SetActive(false);
    Engine()->SetUseLocalSessionEngineSettings(true);
    Session->Open();
    Session->Close();
    EXPECT_TRUE(std::filesystem::exists(local.Path() + "/WDBConfig.WDBCfg"));
}

TEST_F(SessionTest, RemoteSessionKeepsItsPropertiesButCannotOpenWithoutClient) {
    Session->SetSessionType(TWDBSessionType::stRemote);
    Session->SetRemoteHost(u"db.example");
    // Host and port are kept even though the session cannot connect, so they can be set up
    // beforehand.
    Session->SetRemotePort(12011);
    EXPECT_EQ(Session->RemoteHost(), u"db.example");
    int32_t code = 0;
    EXPECT_EQ(RaisedMessage([&] { Session->Open(); }, &code), "Remote sessions are not available");
    EXPECT_EQ(code, kForeignErrorCode);
    EXPECT_FALSE(Session->Connected());

    // With the server engine a remote session fails for another reason and with another text, so
    // this check comes before the one for remote support.
    Engine()->SetActive(false);
    Engine()->SetEngineType(TWDBEngineType::etServer);
    EXPECT_EQ(RaisedMessage([&] { Session->Open(); }),
              "Cannot connect a remote session with the server engine");
}

TEST_F(SessionTest, AutoSessionNameFollowsTheComponentAndReachesItsSiblings) {
    // The owner ties the parts together: components with the same owner are siblings, and the
    // automatic name is passed on among them.
    platform::TComponent form;
    auto session = std::make_unique<TWDBSession>(&form);
    session->SetName(u"Session1");
    auto database = std::make_unique<TWDBDatabase>(&form);
    session->SetAutoSessionName(true);
    // The name is the component's name, an underscore and the session number plus one: number 0
    // would give Session1_1.
    EXPECT_EQ(session->SessionName(),
              u"Session1_" + U16(std::to_string(session->AutoSessionNumber() + 1)));
    const std::u16string name = session->SessionName();
    // The database existed before the name was switched on and the query is created after it; both
    // must end up with the session's name.
    EXPECT_EQ(database->SessionName(), name);
    auto query = std::make_unique<TWDBQuery>(&form);
    EXPECT_EQ(query->SessionName(), name);
    // While the name is automatic it cannot be set by hand, and no further session can be created
    // for the same owner.
    EXPECT_EQ(RaisedMessage([&] { session->SetSessionName(u"Manual"); }),
              "Session1: Cannot perform this operation on the open auto-session");
    EXPECT_EQ(RaisedMessage([&] { TWDBSession second(&form); }),
              "This auto-session already exists");
    // Renaming the component makes a new session name; the first 8 characters are compared, which
    // is the length of Renamed_ without the number.
    session->SetName(u"Renamed");
    EXPECT_EQ(session->SessionName().substr(0, 8), u"Renamed_");
    // The users of the session go first and the session last, all while their owner still exists.
    query.reset();
    database.reset();
    session.reset();
}

TEST_F(SessionTest, AutoSessionMustBeTheOnlySessionOfItsOwner) {
    platform::TComponent form;
    TWDBSession first(&form);
    first.SetName(u"First");
    TWDBSession second(&form);
    // The opposite order to the test before: two sessions already share the owner, so it is
    // switching on the automatic name that fails.
    EXPECT_EQ(RaisedMessage([&] { second.SetAutoSessionName(true); }),
              "The open auto-session can be the only open session");
}

TEST_F(SessionTest, TemporaryDatabasesLiveWhileUsed) {
    AddDataDatabase();
    // Without kept connections, a database that the session made by itself disappears from its
    // list as soon as it is closed.
    Session->SetKeepConnections(false);
    TWDBDatabase& database = Session->OpenDatabase(u"Data");
    EXPECT_TRUE(database.Temporary());
    EXPECT_TRUE(database.Connected());
    Session->CloseDatabase(database);
    EXPECT_TRUE(Session->Databases().empty());
    // With kept connections nobody closes the database here; closing the session must remove it.
    Session->SetKeepConnections(true);
    Session->OpenDatabase(u"Data");
    Session->Close();
    EXPECT_TRUE(Session->Databases().empty());
}

}  // namespace
}  // namespace wrendb::testing

namespace wrendb::testing {
namespace {

// Closing a temporary database under a prepared query takes the statement away but leaves the
// database object in the session, so the reference held here stays valid.
TEST_F(SessionFixture, ClosingATemporaryDatabaseUnpreparesItsQueriesAndKeepsIt) {
    CreateData();
    CreateTable(u"T", {{u"K", TWDBDataType::Integer}});
    // The fixture's own database is closed first, so that the work below goes through the
    // temporary one.
    Database->Close();
    Session->SetKeepConnections(false);
    TWDBQuery query;
    query.SetSessionName(u"Test");
    query.SetDatabaseName(u"Data");
    query.SetSQLText(u"SELECT * FROM \"T\"");
    TWDBDatabase& temporary = Session->OpenDatabase(u"Data");
    query.Prepare();
    // One user is the OpenDatabase call above, the other is the prepared query.
    EXPECT_EQ(temporary.UserCount(), 2);
    temporary.Close();
    EXPECT_FALSE(query.Prepared());
    EXPECT_EQ(Session->FindDatabase(u"Data"), &temporary);
    // The query can be prepared again after the close, so it was left in a usable state.
    query.Prepare();
    query.UnPrepare();
}

}  // namespace
}  // namespace wrendb::testing
