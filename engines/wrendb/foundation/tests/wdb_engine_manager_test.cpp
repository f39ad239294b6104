/*
 * Exercises the engine manager: its settings, the choice of file manager, unique ids, the registry
 * of sessions and the shared start-up units. Each test builds its own engine with New; once Start
 * has run, changes to the settings fail until Stop. Sessions register with the engine when they
 * are constructed and get a number and an id, by which FindSession and GetNextSession reach them.
 * Sessions held by a test are declared after the engine and so are destroyed before it, while
 * those made with plain new are deleted by Stop.
 */
#include "engines/wrendb/foundation/wdb_engine_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "engines/wrendb/foundation/tests/wdb_file_test_support.h"
#include "engines/wrendb/foundation/wdb_char_set.h"
#include "engines/wrendb/foundation/wdb_engine_startup.h"
#include "engines/wrendb/foundation/wdb_version_info.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using testing::ErrorOf;

// The least session that an engine registers.
class TestSession : public TWDBEngineSessionManager {
public:
    // destroyed, when given, points at a counter that must outlive the session; it lets a test see
    // deletions made by the engine.
    TestSession(TWDBEngineManager& engine, bool lock, int* destroyed = nullptr)
        : TWDBEngineSessionManager(engine, lock), FDestroyed(destroyed) {}
    ~TestSession() override {
        if (FDestroyed != nullptr) {
            ++*FDestroyed;
        }
    }
    int32_t GetCharacterSet() override { return 1; }
    std::u16string GetUserName() override { return u"Admin"; }
    uint32_t GetTickCount() override { return 0; }
    uint32_t GetElapsedTicks(uint32_t start, uint32_t stop) override { return stop - start; }
    std::u16string GetCollationName(int32_t) override { return u"ANSI"; }
    void Login(std::u16string_view, std::u16string_view) override {}
    void Logout() override {}
    TWDBDatabaseManager* OpenDatabase(std::u16string_view) override { return nullptr; }
    TWDBStoreManager* OpenStore(std::u16string_view, int32_t, bool) override { return nullptr; }
    // Only counts, so that the locking test can see a waiting search trying to drop the connection
    // of the holder.
    void CloseConnection() override { ++ConnectionsClosed; }

    int ConnectionsClosed = 0;

private:
    int* FDestroyed;
};

TEST(EngineManagerTest, SettingsChangeOnlyWhileStopped) {
    auto engine = TWDBEngineManager::New<TWDBEngineManager>();
    TWDBEngineManagerSettings& settings = engine->Settings();
    EXPECT_EQ(settings.ConfigName(), u"WDBConfig");
    EXPECT_EQ(settings.LockExtension(), u".WDBLck");
    EXPECT_EQ(settings.MaxLogFileSize(), 1048576);
    // 100000 lies below the smallest size allowed, so the setter raises it to 262144 instead of
    // failing.
    settings.SetMaxLogFileSize(100000);
    EXPECT_EQ(settings.MaxLogFileSize(), 262144);
    engine->Start();
    engine->Start();  // nothing when started
    settings.SetMaxLogFileSize(262144);     // same value: nothing
    settings.SetConfigName(u"wdbconfig");   // same name ignoring case: nothing
    // The value is compared as given, before it is raised to the minimum: 100000 would end up as
    // the 262144 already set, yet it counts as a change and fails.
    const auto error = ErrorOf([&] { settings.SetMaxLogFileSize(100000); });
    EXPECT_EQ(error.Code, 408);
    EXPECT_EQ(error.Text,
              "The WrenDB engine cannot be open when performing this operation (MODIFY ENGINE)");
    EXPECT_EQ(ErrorOf([&] { settings.SetEncryptionPassword(u"QUARMINTOBY"); }).Code, 408);
    // ErrorOf gives code -1 when nothing was thrown.
    EXPECT_EQ(ErrorOf([&] { settings.Assign(&settings); }).Code, -1);  // itself: nothing
    engine->Stop();
    settings.SetLargeFileSupport(true);
    // Start and stop can be repeated.
    engine->Start();
    engine->Stop();
    EXPECT_FALSE(engine->Started());
    // The private temporary folder exists with mode 0700.
    struct stat info {};
    ASSERT_EQ(::stat(platform::text::U8(settings.TempTablesPath()).c_str(), &info), 0);
    // st_mode holds the file type too, so the mask keeps only the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(EngineManagerTest, DigestsFileManagersAndLimits) {
    auto engine = TWDBEngineManager::New<TWDBEngineManager>();
    TWDBEngineManagerSettings& settings = engine->Settings();
    // A copy and not a reference, so that it keeps the digest made under the first character set
    // when the next line changes it.
    const TWDBDigest unicode = settings.SignatureDigest();
    settings.SetCharacterSet(0);
    // The signature text is unchanged, but character set 0 turns it into other bytes and so into
    // another digest. The default digest does not follow, and a signature is valid if it matches
    // either of the two.
    EXPECT_FALSE(settings.SignatureDigest().SameDigest(unicode));
    EXPECT_TRUE(settings.DefaultSignatureDigest().SameDigest(unicode));
    EXPECT_TRUE(settings.IsValidSignature(unicode));
    EXPECT_TRUE(settings.IsValidSignature(settings.SignatureDigest()));
    TWDBDigest other;
    other.DigestString(u"someone else");
    EXPECT_FALSE(settings.IsValidSignature(other));

    // The name alone selects this manager, with both flags false. For other names the flags
    // choose: the first leads to the memory manager, the second to the one for large files.
    EXPECT_EQ(&engine->GetDatabaseFileManager(u"configuration", false, false),
              &engine->ConfigMemoryFileManager());
    EXPECT_EQ(&engine->GetDatabaseFileManager(u"QVN", true, false), &engine->MemoryFileManager());
    EXPECT_EQ(&engine->GetDatabaseFileManager(u"QVN", false, true), &engine->LargeFileManager());
    EXPECT_EQ(&engine->GetConfigFileManager(true, false), &engine->ConfigMemoryFileManager());
    EXPECT_EQ(engine->FileManager().GetMaxTableFileSize(), 4000000000LL);
    EXPECT_EQ(engine->FileManager().GetMaxFileSize(), 4000000000LL);
    EXPECT_EQ(engine->LargeFileManager().GetMaxTableFileSize(), 128000000000LL);
    EXPECT_EQ(engine->LargeFileManager().GetMaxFileSize(), 1000000000000LL);
    EXPECT_FALSE(engine->FileManager().IsExclusive());
    // The managers were in use before this change and must still see it, so they cannot keep a
    // value from the time they were built.
    settings.SetExclusiveFileAccess(true);
    EXPECT_TRUE(engine->LargeFileManager().IsExclusive());
}

// A copy of an engine's settings, as a session makes its own.
class CopiedSettings : public TWDBEngineManagerSettings {
public:
    CopiedSettings(TWDBEngineManager& engine, const TWDBEngineManagerSettings& source)
        : TWDBEngineManagerSettings(engine, source) {}
};

TEST(EngineManagerTest, CopiesOfSettingsAreIndependentOfEachOther) {
    auto engine = TWDBEngineManager::New<TWDBEngineManager>();
    TWDBEngineManagerSettings& source = engine->Settings();
    source.SetConfigPath(u"/first");
    source.SetSignature(u"first signature");
    CopiedSettings early(*engine, source);
    // A change on the source after the copy: the copy keeps what it had.
    source.SetConfigPath(u"/second");
    source.SetEncryptionPassword(u"second password");
    source.SetCharacterSet(0);
    EXPECT_EQ(early.ConfigPath(), u"/first");
    EXPECT_EQ(early.Signature(), u"first signature");
    EXPECT_EQ(early.EncryptionPassword(), kDefaultEncryptionPassword);
    EXPECT_EQ(early.CharacterSet(), 1);
    // A digest depends on the text and on the character set. The expected one is built with 1,
    // since the source has moved to 0 by now.
    EXPECT_TRUE(early.EncryptionPasswordDigest().SameDigest(
        TWDBEngineManagerSettings::DigestText(kDefaultEncryptionPassword, 1)));
    // A copy made after the change sees it, digests included.
    CopiedSettings late(*engine, source);
    EXPECT_EQ(late.ConfigPath(), u"/second");
    EXPECT_EQ(late.CharacterSet(), 0);
    EXPECT_TRUE(late.EncryptionPasswordDigest().SameDigest(source.EncryptionPasswordDigest()));
    // SetCharacterSet must digest the stored signature again although its text stayed the same.
    EXPECT_TRUE(late.SignatureDigest().SameDigest(
        TWDBEngineManagerSettings::DigestText(u"first signature", 0)));
    // A change on a copy reaches neither the source nor another copy; a text read before it
    // keeps its value in the others.
    const std::u16string& sourcePath = source.ConfigPath();
    // sourcePath is a reference, not a copy: if the settings shared one text and changed it in
    // place, it would now read /late.
    late.SetConfigPath(u"/late");
    late.SetTempTablesPath(u"/late/temp/");
    early.SetCatalogName(u"Early");
    EXPECT_EQ(sourcePath, u"/second");
    EXPECT_EQ(source.ConfigPath(), u"/second");
    EXPECT_EQ(source.CatalogName(), u"WDBDatabase");
    // Setting a path turns off the default on that copy alone.
    EXPECT_TRUE(source.DefaultTempTablesPath());
    EXPECT_FALSE(late.DefaultTempTablesPath());
    EXPECT_EQ(early.ConfigPath(), u"/first");
    EXPECT_EQ(late.CatalogName(), u"WDBDatabase");
    // Assign takes every value of its source, and stays apart from it afterwards.
    source.Assign(&early);
    EXPECT_EQ(source.ConfigPath(), u"/first");
    EXPECT_EQ(source.CatalogName(), u"Early");
    EXPECT_EQ(source.CharacterSet(), 1);
    EXPECT_TRUE(source.SignatureDigest().SameDigest(early.SignatureDigest()));
    source.SetCatalogName(u"Later");
    EXPECT_EQ(early.CatalogName(), u"Early");
    // The defaults are shared between engines, but a change to one engine's stays its own.
    auto other = TWDBEngineManager::New<TWDBEngineManager>();
    EXPECT_EQ(other->Settings().ConfigName(), u"WDBConfig");
    // The rename comes before third is built, so shared defaults that were changed in place would
    // show up there.
    other->Settings().SetConfigName(u"Other");
    auto third = TWDBEngineManager::New<TWDBEngineManager>();
    EXPECT_EQ(third->Settings().ConfigName(), u"WDBConfig");
    EXPECT_EQ(third->Settings().ConfigPath(), u"");
}

TEST(EngineManagerTest, UniqueIdsIncreaseStrictly) {
    auto engine = TWDBEngineManager::New<TWDBEngineManager>();
    const int64_t first = engine->GetNextUniqueID();
    const int64_t second = engine->GetNextUniqueID();
    EXPECT_GT(second, first);
    // An older id must not move the counter back, or ids already given out would come again.
    engine->UpdateLastUniqueID(first);
    EXPECT_EQ(engine->LastUniqueID(), second);
    engine->UpdateLastUniqueID(second + 1000000);
    EXPECT_EQ(engine->GetNextUniqueID(), second + 1000001);
}

TEST(EngineManagerTest, SessionIdsCarryAGenerationAndIdentityIsChecked) {
    auto engine = TWDBEngineManager::New<TWDBEngineManager>();
    auto first = std::make_unique<TestSession>(*engine, false);
    auto second = std::make_unique<TestSession>(*engine, false);
    EXPECT_EQ(first->SessionID(), 1);
    EXPECT_EQ(second->SessionID(), 2);
    first->Connect(u"host:42", u"Tray", u"");
    first.reset();
    auto third = std::make_unique<TestSession>(*engine, false);
    EXPECT_EQ(third->Handle(), 1);
    // The freed number 1 is used again, but the id adds a generation above the low
    // kSessionSlotBits bits: 1 + 8192 = 8193, the id in the error text below.
    EXPECT_EQ(third->SessionID(), 1 + (1 << kSessionSlotBits));
    TWDBEngineSessionManager* found = nullptr;
    // The id of the freed session never finds the session that reuses its number.
    EXPECT_FALSE(engine->FindSession(1, found, 0, u"", u"", u"", false, 1, 1, false));
    ASSERT_TRUE(engine->FindSession(third->SessionID(), found, 0, u"", u"", u"", false, 1, 1,
                                    false));
    EXPECT_EQ(found, third.get());
    // Identity given without locking is checked too.
    EXPECT_FALSE(engine->FindSession(third->SessionID(), found, 0, u"", u"", u"{wrong}", false,
                                     1, 1, false));
    // A failed search clears found, which still pointed at third from the search before.
    EXPECT_EQ(found, nullptr);
    third->Connect(u"host:42", u"Tray", u"");
    // The names are compared without regard to case. The next search has matching names but 7 in
    // place of 0, and that difference alone makes it fail.
    EXPECT_TRUE(engine->FindSession(third->SessionID(), found, 0, u"TRAY", u"HOST:42", u"",
                                    false, 1, 1, false));
    EXPECT_FALSE(engine->FindSession(third->SessionID(), found, 7, u"Tray", u"host:42", u"",
                                     false, 1, 1, false));
    // Locking: the first finder holds the session; a second one gives up with 506 after
    // closing the holder's connection.
    ASSERT_TRUE(engine->FindSession(third->SessionID(), found, 0, u"", u"", third->Key(), false,
                                    1, 3, true));
    const auto error = ErrorOf([&] {
        // Runs on the very thread that took the lock above, so holding it does not let the same
        // thread in again.
        engine->FindSession(third->SessionID(), found, 0, u"", u"", u"", true, 1, 2, true);
    });
    EXPECT_EQ(error.Code, 506);
    EXPECT_EQ(error.Text, "Cannot lock the session manager (ID: 8193)");
    // Both closings come from the failed search, since the first finder met a free session.
    EXPECT_EQ(third->ConnectionsClosed, 2);
    third->UnlockSession();
    // One unlock is enough to free the session, so the failed search left no lock of its own
    // behind.
    EXPECT_TRUE(third->TryLockSession(1, 0));
    third->UnlockSession();

    // Starts at 0 and is moved on by each call. The order follows the session numbers, not the
    // ids: third, with number 1 and id 8193, comes before second, whose number and id are 2.
    int32_t id = 0;
    TWDBEngineSessionManager* next = nullptr;
    ASSERT_TRUE(engine->GetNextSession(id, next, 1, 1, true, 0));
    EXPECT_EQ(next, third.get());
    ASSERT_TRUE(engine->GetNextSession(id, next, 1, 1, true, 0));
    EXPECT_EQ(next, second.get());
    EXPECT_FALSE(engine->GetNextSession(id, next, 1, 1, true, 0));
    EXPECT_EQ(engine->SessionCount(), 2);
}

TEST(EngineManagerTest, StopFreesTheRegisteredSessions) {
    auto engine = TWDBEngineManager::New<TWDBEngineManager>();
    int destroyed = 0;
    engine->Start();
    // Created locked, unlike the next one: Stop must delete a session whether or not it is locked.
    new TestSession(*engine, true, &destroyed);  // owned by the engine's registry
    new TestSession(*engine, false, &destroyed);
    EXPECT_EQ(engine->SessionCount(), 2);
    engine->Stop();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(engine->SessionCount(), 0);
    // The freed numbers are free again, and a locked one is unlocked.
    TestSession again(*engine, true);
    EXPECT_EQ(again.Handle(), 1);
    // The number returns with a new generation, so an id of 1 kept from before Stop cannot match
    // this session.
    EXPECT_NE(again.SessionID(), 1);
}

TEST(EngineStartupTest, UnitsAreBuiltOnceAndReleasedAfterTheLastUser) {
    // Other users in the process may hold the units already, so the counts are compared with this
    // starting value and not with 0.
    const int32_t before = EngineUnitsUseCount();
    {
        auto engine = TWDBEngineManager::New<TWDBEngineManager>();
        EXPECT_EQ(EngineUnitsUseCount(), before + 1);
        const TWDBVersionInfo* info = RunningModuleVersionInfo();
        ASSERT_NE(info, nullptr);
        EXPECT_NE(info->FileName().find("wrendb_foundation_tests"), std::string::npos);
        // A second user while the engine still holds the units; an unchanged pointer shows that
        // they were shared.
        TWDBEngineUnits nested;
        EXPECT_EQ(RunningModuleVersionInfo(), info);  // not built twice
    }
    EXPECT_EQ(EngineUnitsUseCount(), before);
    // The release can be seen only if nobody held the units before this test.
    if (before == 0) {
        EXPECT_EQ(RunningModuleVersionInfo(), nullptr);
    }
    // A second start-up in the same process works.
    TWDBEngineUnits units;
    EXPECT_NE(RunningModuleVersionInfo(), nullptr);
    EXPECT_TRUE(EngineCharSet(TWDBCharSetId::FormatLetters).Contains(u's'));
}

}  // namespace
}  // namespace wrendb
