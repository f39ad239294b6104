/*
 * These tests check the engine component against the core engine behind it: how the component is
 * shared, how settings are corrected and passed on, what an active engine refuses, and how
 * sessions are found, numbered and shut down. They all work on the one component of the process,
 * so settings, event handlers, session numbers and the start-up count are put back before a test
 * ends. Later tests count on the default settings and on an existing default session.
 */
#include "engines/tarn/components/tarn_engine.h"

#include <gtest/gtest.h>

#include "engines/tarn/components/tarn_session.h"
#include "engines/tarn/components/tests/components_fixture.h"
#include "engines/tarn/core/data_engine.h"

namespace tarn {
namespace {

using testing::MessageOf;

TEST(TarnEngineTest, OneMoreComponentSharesTheUnitsEngineAThirdIsRefused) {
    TTarnEngine* unit = EngineComponent();
    ASSERT_NE(unit, nullptr);
    TTarnEnginePtr second = TTarnEngine::Create();
    EXPECT_EQ(second.get(), unit);
    // While second holds its share beside the unit's own, a further Create raises instead of
    // handing out the same pointer again.
    EXPECT_EQ(MessageOf([] { TTarnEngine::Create(); }), u"An engine component already exists");
    second.reset();
    // The unit's use goes on; a component may join again.
    EXPECT_EQ(EngineComponent(), unit);
    // The returned pointer is a temporary that gives up its share at the end of the statement, so
    // nothing is left joined for the next test.
    EXPECT_EQ(TTarnEngine::Create().get(), unit);
}

TEST(TarnEngineTest, RefusedAndAdjustedSettings) {
    TTarnEngine& e = *EngineComponent();
    // A value under the minimum is raised, not refused: 1000 becomes 32768, and the core engine
    // receives the corrected number too.
    e.SetMaxTableIndexBufferSize(1000);
    EXPECT_EQ(e.MaxTableIndexBufferSize(), 32768);
    EXPECT_EQ(Engine().Settings().MaxTableIndexBufferSize, 32768);
    e.SetMaxTableDataBufferCount(3);
    EXPECT_EQ(e.MaxTableDataBufferCount(), 16);
    // An out-of-range threshold is not cut to the nearest bound: 150 becomes 1, while 40 passes
    // unchanged.
    e.SetTableFilterIndexThreshhold(150);
    EXPECT_EQ(e.TableFilterIndexThreshhold(), 1);
    e.SetTableFilterIndexThreshhold(40);
    EXPECT_EQ(Engine().Settings().TableFilterIndexThreshhold, 40);
    e.SetTableMaxReadLockCount(0);
    EXPECT_EQ(e.TableMaxReadLockCount(), 100);

    struct Case {
        std::u16string given;
        std::u16string stored;
    };
    // A missing dot is added. The empty string leaves the stored extension alone, so the third row
    // gives ".dbf" only because the rows before it set that.
    for (const Case& c : {Case{u"dbf", u".dbf"}, Case{u".dbf", u".dbf"}, Case{u"", u".dbf"}}) {
        SCOPED_TRACE(platform::text::Utf16ToUtf8(c.given));
        e.SetTableDataExtension(c.given);
        EXPECT_EQ(e.TableDataExtension(), c.stored);
        EXPECT_EQ(Engine().Settings().TableDataExtension, WideToAnsi(c.stored));
    }
    e.SetTableBlobTempExtension(u"tmb");
    EXPECT_EQ(Engine().Settings().TableBlobTempExtension, ".tmb");
    e.SetTableWriteLockRetryCount(9);
    EXPECT_EQ(Engine().Settings().TableWriteLockRetryCount, 9);
    EXPECT_EQ(e.ServerEncryptionPassword(), u"quarmintoby");
    // Resets the component and the core engine together, and clears the values set above, since
    // the next test expects ".dat" and 65536.
    e.SetDefaults();
    EXPECT_EQ(e.TableDataExtension(), u".dat");
    EXPECT_EQ(Engine().Settings().TableBlobTempExtension, ".blb");
    EXPECT_EQ(Engine().Settings().TableDataExtension, ".dat");
    EXPECT_EQ(e.MaxTableIndexBufferSize(), 65536);
}

TEST(TarnEngineTest, ActiveEngineRefusesChangedSettingsOnly) {
    TTarnEngine& e = *EngineComponent();
    int started = 0;
    int stopped = 0;
    e.OnStartup = [&](TTarnEngine&) { ++started; };
    e.OnShutdown = [&](TTarnEngine&) { ++stopped; };
    e.SetActive(true);
    ASSERT_TRUE(e.Active());
    const std::u16string active = u"Cannot perform this operation when the engine is active";
    // Even a value that only reaches the minimum is a change.
    EXPECT_EQ(MessageOf([&] { e.SetMaxTableIndexBufferSize(32768); }), active);
    EXPECT_EQ(MessageOf([&] { e.SetTableDataExtension(u"dbf"); }), active);
    EXPECT_EQ(MessageOf([&] { e.SetEngineType(TEngineType::etServer); }), active);
    EXPECT_EQ(MessageOf([&] { e.SetServerMainPort(1); }), active);
    EXPECT_EQ(MessageOf([&] { e.SetTableTransLockRetryCount(1); }), active);
    // A refused setter must leave the old value in place, not store it and then raise.
    EXPECT_EQ(e.TableDataExtension(), u".dat");
    // Equal values are silent.
    e.SetMaxTableIndexBufferSize(65536);
    e.SetTableDataExtension(u".dat");
    e.SetActive(false);
    EXPECT_FALSE(Engine().Active());
    EXPECT_EQ(started, 1);
    EXPECT_EQ(stopped, 1);
    // Both handlers capture the local counters by reference and the component outlives this test,
    // so they must be removed before the counters go out of scope.
    e.OnStartup = nullptr;
    e.OnShutdown = nullptr;
}

TEST(TarnEngineTest, FindSessionByNameIsCaseSensitive) {
    TTarnEngine& e = *EngineComponent();
    ASSERT_NE(DefaultSession(), nullptr);
    // An empty name means the default session. The exact name finds it as well, but another case
    // does not: FindSession then returns null and GetSession raises.
    EXPECT_EQ(e.FindSession(u""), DefaultSession());
    EXPECT_EQ(e.FindSession(u"Default"), DefaultSession());
    EXPECT_EQ(e.FindSession(u"default"), nullptr);
    EXPECT_EQ(MessageOf([&] { e.GetSession(u"default"); }), u"Session name 'default' is not valid");
    EXPECT_EQ(e.Sessions().front(), DefaultSession());
}

TEST(TarnEngineTest, SessionNumbersAreTheLowestFree) {
    TTarnEngine& e = *EngineComponent();
    const int32_t a = e.AllocSessionNumber();
    const int32_t b = e.AllocSessionNumber();
    EXPECT_EQ(b, a + 1);
    // With a and b taken, freeing a opens a gap below b, and the next allocation must fill it
    // instead of moving on to b + 1. Freeing -1 in between must change nothing.
    e.FreeSessionNumber(a);
    e.FreeSessionNumber(-1);
    EXPECT_EQ(e.AllocSessionNumber(), a);
    e.FreeSessionNumber(a);
    e.FreeSessionNumber(b);
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

TEST(TarnUnitTest, ShutdownCountsAndTheLastReleaseDeactivatesEverySession) {
    // The pair cancels out: start-ups are counted, so this release is not the last one and both
    // globals stay alive.
    InitializeTarnComponents();
    FinalizeTarnComponents();
    ASSERT_NE(EngineComponent(), nullptr);
    ASSERT_NE(DefaultSession(), nullptr);

    TTarnSession own;
    own.SetSessionName(u"Outliving");
    own.Open();
    ASSERT_TRUE(DefaultSession()->Active());
    // The unit's last use goes: the engine stops, the default session goes with it, and a
    // session of another owner is deactivated and left to its owner.
    FinalizeTarnComponents();
    EXPECT_EQ(EngineComponent(), nullptr);
    EXPECT_EQ(DefaultSession(), nullptr);
    // The object itself is still valid, as this test owns it; only its activity ended with the
    // engine.
    EXPECT_FALSE(own.Active());
    EXPECT_FALSE(Engine().Active());
    // Start-up again for the tests that follow.
    InitializeTarnComponents();
    ASSERT_NE(DefaultSession(), nullptr);
    EXPECT_EQ(DefaultSession()->SessionName(), u"Default");
    // The new component does not take over sessions of the old one, so own is destroyed at the end
    // of this test without being listed there.
    EXPECT_EQ(EngineComponent()->FindSession(u"Outliving"), nullptr);
}

}  // namespace
}  // namespace tarn
