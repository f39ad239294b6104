/*
 * Checks the engine component's settings, its start and stop, the session registry and the counted
 * start-up, then how engine failures turn into component exceptions. The settings belong to one
 * instance that the engine components share, so a change made through one is read back through
 * another. Starting the engine locks settings such as the configuration path until it is stopped,
 * and stopping it disconnects the open sessions. The second group of tests needs no fixture: it
 * passes throwing lambdas straight to the call wrappers.
 */
#include "engines/wrendb/components/wdb_engine.h"

#include <gtest/gtest.h>

#include "engines/wrendb/components/tests/components_test_support.h"

namespace wrendb::testing {
namespace {

using EngineTest = EngineFixture;

TEST_F(EngineTest, EveryEngineComponentSharesOneSetOfSettings) {
    TWDBEngine first;
    TWDBEngine second;
    first.SetConfigName(u"Shared");
    EXPECT_EQ(second.ConfigName(), u"Shared");
    EXPECT_EQ(Engine()->ConfigName(), u"Shared");
    // The other direction: a change through the global component reaches one created locally.
    Engine()->SetCatalogName(u"Cat");
    EXPECT_EQ(first.CatalogName(), u"Cat");
}

TEST_F(EngineTest, NewInstanceHoldsTheDefaults) {
    // Nothing may be set before these checks, since they read the values a new instance starts
    // with.
    TWDBEngine& engine = *Engine();
    EXPECT_EQ(engine.EngineVersion(), u"2.17 Build 1");
    EXPECT_EQ(engine.EngineType(), TWDBEngineType::etClient);
    EXPECT_EQ(engine.EncryptionPassword(), u"quarmintoby");
    EXPECT_EQ(engine.ServerEncryptionPassword(), u"quarmintoby");
    EXPECT_EQ(engine.CharacterSet(), TWDBCharacterSet::csUnicode);
    EXPECT_EQ(engine.ConfigName(), u"WDBConfig");
    EXPECT_EQ(engine.ConfigExtension(), u".WDBCfg");
    EXPECT_EQ(engine.MaxLogFileSize(), 1048576);
    EXPECT_EQ(engine.LogCategories(), 0x07);
    EXPECT_EQ(engine.TableExtension(), u".WDBTbl");
    EXPECT_EQ(engine.ServerPort(), 12010);
    EXPECT_EQ(engine.ServerAuthorizedAddresses(), std::vector<std::u16string>{u"*"});
    EXPECT_TRUE(engine.ShowUserPasswords());
    EXPECT_TRUE(engine.StandardNullBehavior());
    EXPECT_FALSE(engine.TempTablesPath().empty());
}

TEST_F(EngineTest, ExtensionGetsADotOnlyOnARealChange) {
    TWDBEngine& engine = *Engine();
    engine.SetTableExtension(u"tbl");
    EXPECT_EQ(engine.TableExtension(), u".tbl");
    // The new value differs from the stored .tbl only in case, so it is no change and the old
    // spelling stays.
    engine.SetTableExtension(u".TBL");
    EXPECT_EQ(engine.TableExtension(), u".tbl");
    // An extension that already has its dot gets no second one.
    engine.SetLogExtension(u".Log");
    EXPECT_EQ(engine.LogExtension(), u".Log");
}

TEST_F(EngineTest, BoundedIntegersTakeTheirLowestValue) {
    TWDBEngine& engine = *Engine();
    // Each case sets a value below the allowed range and expects the lowest allowed one back, with
    // no error: 100000 for MaxLogFileSize is stored as 262144, and -4 for ServerMaxDeadSessions as
    // 1.
    struct Case {
        const char* Name;
        std::function<void(int32_t)> Set;
        std::function<int32_t()> Get;
        int32_t Value;
        int32_t Stored;
    };
    const Case cases[] = {
        {"MaxLogFileSize", [&](int32_t v) { engine.SetMaxLogFileSize(v); },
         [&] { return engine.MaxLogFileSize(); }, 100000, 262144},
        {"ServerSessionTimeout", [&](int32_t v) { engine.SetServerSessionTimeout(v); },
         [&] { return engine.ServerSessionTimeout(); }, 10, 60},
        {"ServerThreadCacheSize", [&](int32_t v) { engine.SetServerThreadCacheSize(v); },
         [&] { return engine.ServerThreadCacheSize(); }, 0, 1},
        {"ServerDeadSessionInterval", [&](int32_t v) { engine.SetServerDeadSessionInterval(v); },
         [&] { return engine.ServerDeadSessionInterval(); }, 5, 30},
        {"ServerDeadSessionExpiration",
         [&](int32_t v) { engine.SetServerDeadSessionExpiration(v); },
         [&] { return engine.ServerDeadSessionExpiration(); }, 1, 10},
        {"ServerMaxDeadSessions", [&](int32_t v) { engine.SetServerMaxDeadSessions(v); },
         [&] { return engine.ServerMaxDeadSessions(); }, -4, 1},
    };
    for (const Case& c : cases) {
        // The loop shares one check, so the trace is what names the failing setting.
        SCOPED_TRACE(c.Name);
        c.Set(c.Value);
        EXPECT_EQ(c.Get(), c.Stored);
    }
}

TEST_F(EngineTest, StartedEngineRefusesOnlyRealChanges) {
    TempFolder folder;
    TWDBEngine& engine = *Engine();
    // The path has to be set before the start, because a started engine refuses to change it.
    engine.SetConfigPath(platform::text::U16(folder.Path()));
    int starts = 0;
    engine.SetAfterStart([&](TWDBEngine&) { ++starts; });
    engine.SetActive(true);
    // Starting an engine that is already active does nothing, so the handler's count stays at 1.
    engine.SetActive(true);
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(engine.Active());
    // Assigning the value already held is accepted even while the engine runs.
    EXPECT_NO_THROW(engine.SetConfigPath(engine.ConfigPath()));
    EXPECT_NO_THROW(engine.SetStoreActive(false));
    EXPECT_EQ(RaisedMessage([&] { engine.SetConfigPath(u"/elsewhere"); }),
              "Cannot perform this operation when the engine has been started");
    // Whether taken as 5 or raised to the minimum of 262144, the value differs from the default
    // 1048576 and so counts as a change.
    EXPECT_EQ(RaisedMessage([&] { engine.SetMaxLogFileSize(5); }),
              "Cannot perform this operation when the engine has been started");
    EXPECT_EQ(RaisedMessage([&] { engine.SetServerBlockedAddresses({}); }),
              "Cannot perform this operation when the engine has been started");
    engine.SetActive(false);
    EXPECT_NO_THROW(engine.SetConfigPath(u"/elsewhere"));
}

TEST_F(EngineTest, StoppingClosesEverySessionLastFirst) {
    TempFolder folder;
    Engine()->SetConfigPath(platform::text::U16(folder.Path()));
    // The handlers below write to this list by reference, so it is declared before the sessions
    // and outlives them.
    std::vector<std::u16string> closed;
    std::vector<std::unique_ptr<TWDBSession>> sessions;
    for (const char16_t* name : {u"S1", u"S2", u"S3"}) {
        auto session = std::make_unique<TWDBSession>();
        session->SetSessionName(name);
        session->SetLoginUser(u"Administrator");
        session->SetLoginPassword(TWDBConfig::DefaultAdministratorPassword());
        // Records each name as its session disconnects, which gives the closing order.
        session->BeforeDisconnect = [&](TWDBSession& s) { closed.push_back(s.SessionName()); };
        session->Open();
        sessions.push_back(std::move(session));
    }
    Engine()->SetActive(false);
    // S3 was opened last and closes first.
    EXPECT_EQ(closed, (std::vector<std::u16string>{u"S3", u"S2", u"S1"}));
    // The vector still owns the sessions: stopping the engine disconnects them but does not
    // destroy them.
    for (auto& session : sessions) {
        EXPECT_FALSE(session->Connected());
    }
}

TEST_F(EngineTest, RegistryFindsSessionsByNameIgnoringCase) {
    TWDBEngineInstance& instance = TWDBEngine::Instance();
    EXPECT_EQ(instance.FindSession(u"default"), DefaultSession());
    // An empty name stands for the default session.
    EXPECT_EQ(instance.FindSession(u""), DefaultSession());
    EXPECT_EQ(DefaultSession()->SessionName(), u"Default");
    EXPECT_EQ(DefaultSession()->SessionDescription(), u"Auto-Created Default Session");
    EXPECT_EQ(instance.FindSession(u"nobody"), nullptr);
    // For an unknown name FindSession returns null, while GetSession raises an error.
    EXPECT_EQ(RaisedMessage([&] { instance.GetSession(u"nobody"); }),
              "Session name 'nobody' is not valid");
}

TEST_F(EngineTest, SessionNumbersReuseTheLowestFreeOne) {
    TWDBEngineInstance& instance = TWDBEngine::Instance();
    const int32_t a = instance.AllocateSessionNumber();
    const int32_t b = instance.AllocateSessionNumber();
    EXPECT_EQ(b, a + 1);
    // Only a is freed while b stays taken, so the next allocation must return a and not b + 1.
    instance.ReleaseSessionNumber(a);
    // Releasing -1 must have no effect on the numbers handed out afterwards.
    instance.ReleaseSessionNumber(-1);
    EXPECT_EQ(instance.AllocateSessionNumber(), a);
    // Both numbers go back so that the test leaves none of its own allocated.
    instance.ReleaseSessionNumber(a);
    instance.ReleaseSessionNumber(b);
}

TEST_F(EngineTest, ServerEngineTypeKeepsItsPropertiesButCannotStartWithoutServer) {
    TWDBEngine& engine = *Engine();
    engine.SetEngineType(TWDBEngineType::etServer);
    engine.SetServerName(u"Srv");
    EXPECT_EQ(engine.ServerName(), u"Srv");
    bool stopped = false;
    // The stop handler runs even though the start fails, so it must not assume that the engine was
    // ever active.
    engine.SetAfterStop([&](TWDBEngine&) { stopped = true; });
    int32_t code = 0;
    EXPECT_EQ(RaisedMessage([&] { engine.SetActive(true); }, &code),
              "The server engine is not available");
    EXPECT_EQ(code, kForeignErrorCode);
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(engine.Active());
}

TEST_F(EngineTest, UnitStartUpAndShutdownAreCounted) {
    TWDBEngine* global = Engine();
    // The components are already initialized here, so this pair only raises and lowers the count.
    // The global engine and the default session must survive the inner finalize.
    InitializeWDBComponents();
    EXPECT_EQ(Engine(), global);
    FinalizeWDBComponents();
    EXPECT_EQ(Engine(), global);
    EXPECT_NE(DefaultSession(), nullptr);
}

}  // namespace
}  // namespace wrendb::testing

namespace wrendb::testing {
namespace {

TEST(ComponentErrorTest, EngineFailuresBecomeEWDBError) {
    try {
        // The wrapper carries code, line and column over and fills the argument into the text.
        // ErrorMessage holds the bare text, while what() puts the product name and code in front.
        EngineCall([] { RaiseWDBErrorAt(700, 3, 9, u"Bad %s", {u"thing"}); });
        FAIL() << "nothing raised";
    } catch (const EWDBError& e) {
        EXPECT_EQ(e.ErrorCode(), 700);
        EXPECT_EQ(e.ErrorMessage(), u"Bad thing");
        EXPECT_EQ(std::string(e.what()), "WrenDB Error #700 Bad thing");
        EXPECT_EQ(e.ErrorLine(), 3);
        EXPECT_EQ(e.ErrorColumn(), 9);
    }
    try {
        // An exception that is not the engine's own also arrives as EWDBError, with code 9999 and
        // its text unchanged.
        EngineCall([] { throw platform::EConvertError(u"not a number"); });
        FAIL() << "nothing raised";
    } catch (const EWDBError& e) {
        EXPECT_EQ(e.ErrorCode(), 9999);
        EXPECT_EQ(e.ErrorMessage(), u"not a number");
    }
}

TEST(ComponentErrorTest, EngineAbortIsSilentOrSwallowed) {
    // An engine abort becomes EAbort and not EWDBError, so callers can tell it from a failure.
    EXPECT_THROW(EngineCall([] { throw EWDBAbortException(u"stop"); }), platform::EAbort);
    // The swallowing variant reports an abort as false and a completed call as true. Real errors
    // still pass through it, as the last check shows.
    EXPECT_FALSE(EngineCallSwallowAbort([] { throw EWDBAbortException(u"stop"); }));
    EXPECT_TRUE(EngineCallSwallowAbort([] {}));
    EXPECT_THROW(EngineCallSwallowAbort([] { RaiseWDBError(100, u"x"); }), EWDBError);
}

}  // namespace
}  // namespace wrendb::testing
