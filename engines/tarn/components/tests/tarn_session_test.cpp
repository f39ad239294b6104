/*
 * Checks how TTarnSession is named, activated and closed, which settings it adjusts, how an
 * auto-session hands its name to other components, and how passwords reach encrypted tables.
 * Opening a session also activates the engine component and the default session, which are shared
 * by the whole process, so a test that cares about their state sets it first. The password tests
 * make a table through one session and read it through another, so that the reader starts without
 * the password.
 */
#include "engines/tarn/components/tarn_session.h"

#include <memory>

#include <gtest/gtest.h>

#include "engines/tarn/components/tarn_database.h"
#include "engines/tarn/components/tarn_engine.h"
#include "engines/tarn/components/tests/components_fixture.h"
#include "engines/tarn/core/data_session.h"

namespace tarn {
namespace {

using testing::EngineCodeOf;
using testing::MessageOf;
using testing::TTempFolder;

TEST(TarnSessionTest, ActivationNeedsANameAndActivatesEngineAndDefaultFirst) {
    // The engine is shared with other tests and may still be active from one of them. Switching it
    // off first makes the later check on it prove that Open activated it.
    EngineComponent()->SetActive(false);
    TTarnSession unnamed;
    EXPECT_EQ(MessageOf([&] { unnamed.Open(); }), u"Session name is missing");
    EXPECT_FALSE(unnamed.Active());

    TTarnSession s;
    s.SetSessionName(u"S");
    // The second session lives only inside the lambda. SetSessionName raises there, and the
    // session is destroyed while the exception leaves.
    EXPECT_EQ(MessageOf([&] {
                  TTarnSession t;
                  t.SetSessionName(u"S");
              }),
              u"Session name 'S' already exists");
    s.Open();
    EXPECT_TRUE(EngineComponent()->Active());
    EXPECT_TRUE(DefaultSession()->Active());
    ASSERT_NE(s.CoreSession(), nullptr);
    // The core session's name is the component's name plus an underscore and a suffix. Calling
    // rfind with position 0 tests for the prefix only.
    EXPECT_EQ(s.CoreSessionName().rfind(u"S_", 0), 0u);
    EXPECT_NE(s.CoreSessionName(), DefaultSession()->CoreSessionName());
    EXPECT_EQ(MessageOf([&] { s.SetSessionName(u"T"); }),
              u"Cannot perform this operation on an active session");
    EXPECT_EQ(MessageOf([&] { s.SetRemoteUser(u"u"); }),
              u"Cannot perform this operation on an active session");
    // Pass-through settings reach the core session.
    s.SetLockWaitTime(7);
    EXPECT_EQ(s.CoreSession()->LockWaitTime(), 7);
    s.Close();
    EXPECT_EQ(s.CoreSession(), nullptr);
}

TEST(TarnSessionTest, AdjustedAndIgnoredValues) {
    TTarnSession s;
    // A timeout of 10 is raised to 60 and a ping interval of 5 to 30. Progress steps of 150 are
    // not cut to some upper limit but replaced by 20, while 50 is kept.
    s.SetRemoteTimeout(10);
    EXPECT_EQ(s.RemoteTimeout(), 60);
    s.SetRemotePingInterval(5);
    EXPECT_EQ(s.RemotePingInterval(), 30);
    s.SetProgressSteps(150);
    EXPECT_EQ(s.ProgressSteps(), 20);
    s.SetProgressSteps(50);
    EXPECT_EQ(s.ProgressSteps(), 50);
    EXPECT_EQ(MessageOf([&] { s.AddPassword(u"x"); }),
              u"Cannot perform this operation on an inactive session");
}

TEST(TarnSessionTest, AutoSessionNameNamesTheOwnersDatasetsAndDatabases) {
    // Declared first and so destroyed last, after the components that were created with it as
    // their owner.
    platform::TComponent owner;
    testing::TTestTable before(&owner);
    TTarnDatabase database(&owner);
    auto session = std::make_unique<TTarnSession>(&owner);
    session->SetName(u"Sess");
    session->SetAutoSessionName(true);
    const std::u16string name = session->SessionName();
    // The name is the component's name plus an underscore and a number. Components placed before
    // the session must take it over as soon as the automatic name is switched on.
    EXPECT_EQ(name, u"Sess_1");
    EXPECT_EQ(before.SessionName(), name);
    EXPECT_EQ(database.SessionName(), name);
    EXPECT_EQ(database.Session(), session.get());
    // A dataset placed afterwards follows at once.
    testing::TTestTable after(&owner);
    EXPECT_EQ(after.SessionName(), name);
    // A rename applies the name again.
    session->SetName(u"Other");
    EXPECT_EQ(session->SessionName(), u"Other_1");
    EXPECT_EQ(after.SessionName(), session->SessionName());

    EXPECT_EQ(MessageOf([&] { session->SetSessionName(u"X"); }),
              u"Cannot perform this operation on the active auto-session");
    // The constructor itself raises, since this owner already has an auto-session.
    EXPECT_EQ(MessageOf([&] { TTarnSession second(&owner); }), u"This auto-session already exists");
    session.reset();
    // The database moved to the default session when its session went.
    EXPECT_EQ(database.Session(), DefaultSession());
}

TEST(TarnSessionTest, FirstAutomaticNumberGivesSuffixOne) {
    platform::TComponent owner;
    // Numbers are handed out lowest first: with none taken, the first name ends in _1.
    TTarnSession s(&owner);
    s.SetName(u"Solo");
    s.SetAutoSessionName(true);
    EXPECT_EQ(s.SessionName(), u"Solo_1");
    platform::TComponent owner2;
    TTarnSession t(&owner2);
    TTarnSession u(&owner2);
    // Two sessions under one owner rule out an auto-session, so the first one cannot become it
    // while the other exists.
    EXPECT_EQ(MessageOf([&] { t.SetAutoSessionName(true); }),
              u"The active auto-session can be the only active session");
}

// An encrypted table of a folder, made through its own session.
class PasswordTest : public ::testing::Test {
protected:
    // The maker writes the encrypted table and closes before the reader starts. The reader is only
    // named here; each test opens it when its passwords or handler call for it.
    void SetUp() override {
        FMaker.SetSessionName(u"Maker");
        TTarnDatabase& db = FMaker.OpenDatabase(FFolder.EnginePath());
        testing::CreateTable(db.Handle(), "secret", {tarn::Field("ID", kFieldInteger)}, {1},
                             "opensesame");
        FMaker.Close();
        FSession.SetSessionName(u"Reader");
    }
    // Opens the table through the reader session; the engine error code, or 0.
    int OpenSecret() {
        // Opening the database stands outside EngineCodeOf, so a failure there ends the test as an
        // exception and is not mistaken for the refusal of the table.
        TTarnDatabase& db = FSession.OpenDatabase(FFolder.EnginePath());
        return EngineCodeOf([&] {
            TDataCursor cursor(db.Handle(), "secret");
            cursor.OpenCursor(false, false);
            cursor.CloseCursor();
        });
    }

    TTempFolder FFolder;
    TTarnSession FMaker;
    TTarnSession FSession;
};

TEST_F(PasswordTest, AddedPasswordOpensTheTable) {
    FSession.Open();
    // With no password added and no handler set, the open must fail. This proves that the success
    // after AddPassword comes from the password.
    EXPECT_NE(OpenSecret(), 0);
    FSession.AddPassword(u"opensesame");
    EXPECT_EQ(OpenSecret(), 0);
    FSession.RemoveAllPasswords();
}

TEST_F(PasswordTest, HandlerThatAnswersTrueIsAskedAgain) {
    int asked = 0;
    // The first call adds nothing but still answers true, so the table has to be tried and the
    // handler asked once more. The second call supplies the password. A count of exactly 2 shows
    // that the asking stops once the table opens.
    FSession.OnPassword = [&](TTarnSession& sender, bool& continueAsking) {
        ++asked;
        if (asked == 2) {
            sender.AddPassword(u"opensesame");
        }
        continueAsking = true;
    };
    FSession.Open();
    EXPECT_EQ(OpenSecret(), 0);
    EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

TEST(TarnSessionTest, FailedRemoteActivationDeactivatesAndNamesNoSecret) {
    TTarnSession s;
    s.SetSessionName(u"Remote");
    s.SetSessionType(TSessionType::stRemote);
    s.SetRemoteAddress(u"127.0.0.1");
    // The address is the local machine itself and nothing is expected to listen on this port, so
    // the connection fails without any outside network.
    s.SetRemotePort(1);
    s.SetRemoteUser(u"admin");
    s.SetRemotePassword(u"s3cret-pass");
    std::u16string message;
    try {
        s.Open();
        ADD_FAILURE() << "no error";
    } catch (const ETarnEngineError& e) {
        // The text is copied out because the exception ends with the catch block. If Open does not
        // throw, ADD_FAILURE marks the test as failed and the checks below still run.
        message = e.Message();
    }
    EXPECT_FALSE(s.Active());
    EXPECT_FALSE(message.empty());
    // The error must say something, yet the password set above may not appear in it, since
    // messages end up in logs and dialogs.
    EXPECT_EQ(message.find(u"s3cret-pass"), std::u16string::npos);
    EXPECT_EQ(message.find(u"quarmintoby"), std::u16string::npos);
}

}  // namespace
}  // namespace tarn
