/*
 * Checks how a session's settings turn into the names, lock slots, signature, password and
 * character set of the configuration, lock and log files. The fixture owns one engine and one
 * temporary folder, and the sessions it hands out share that engine. Managers takes one session
 * and builds the lock, configuration and log managers from its settings, so a setting has to be
 * made before Managers is constructed. Some tests only compare the composed names; others open the
 * managers and look at files, slots and errors. The tests on private memory names also call
 * Connect first, because those names contain the session's identity, ID and name.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_lockable_config_object.h"
#include "engines/wrendb/foundation/tests/wdb_file_test_support.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_store_manager.h"
#include "engines/wrendb/sessions/wdb_config_lock_manager.h"
#include "engines/wrendb/sessions/wdb_config_manager.h"
#include "engines/wrendb/sessions/wdb_local_log_manager.h"
#include "engines/wrendb/sessions/wdb_local_session_manager.h"
#include "engines/wrendb/storage/wdb_table_names.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using testing::ErrorOf;
using testing::TempFolder;

// The local session as far as its configuration managers need it.
class TestSession : public TWDBLocalSessionManager {
public:
    explicit TestSession(TWDBEngineManager& engine) : TWDBLocalSessionManager(engine, false) {}

    std::u16string GetUserName() override { return {}; }
    uint32_t GetTickCount() override { return 0; }
    // Unsigned subtraction stays right when the counter wraps: from 4294967290 to 5 gives 11.
    uint32_t GetElapsedTicks(uint32_t start, uint32_t stop) override { return stop - start; }
    std::u16string GetCollationName(int32_t) override { return {}; }
    void Login(std::u16string_view, std::u16string_view) override {}
    void Logout() override {}
    // Null is enough because the tests in this group stop at the configuration's own files and
    // open no database or store.
    TWDBDatabaseManager* OpenDatabase(std::u16string_view) override { return nullptr; }
    TWDBStoreManager* OpenStore(std::u16string_view, int32_t, bool) override { return nullptr; }

protected:
    std::unique_ptr<TWDBStoreManager> CreateStoreManager(TWDBStore&) override { return nullptr; }
};

// Stands in for the configuration's log object: the log's lock areas.
class TestLog : public TWDBLockableConfigObject {
public:
    explicit TestLog(TWDBConfig& config) : TWDBLockableConfigObject(&config) {
        SetName(u"WDBConfig");
    }
    std::u16string GetObjectType() const override { return u"log"; }
    // Read and write locks map to the same area, so a reader and a writer meet there, while the
    // transaction lock has an offset of its own. Other lock types fall through to 0.
    int64_t GetLockOffset(int32_t type) const override {
        return type == kLockTypeTransaction                      ? kLogTransactionLockOffset
               : type == kLockTypeRead || type == kLockTypeWrite ? kLogReadWriteLockOffset
                                                                 : 0;
    }
    // Has to tell the same cases apart as GetLockOffset, since offset and length together describe
    // one area: a length of 1 for the transaction lock, the whole object area for read and write,
    // and an empty range for other types.
    int64_t GetLockLength(int32_t type) const override {
        return type == kLockTypeTransaction                      ? 1
               : type == kLockTypeRead || type == kLockTypeWrite ? kObjectLockAreaLength
                                                                 : 0;
    }
};

// What a connected session makes of its settings: the configuration with the three managers,
// named as the session names them.
struct Managers {
    // Members are initialised in the order of their declaration, so Settings is bound before Files
    // and Config read it, and Config exists before Log takes its address. The managers are built
    // in the body, locks first, because the other two are handed a reference to the lock manager.
    explicit Managers(TWDBLocalSessionManager& session)
        : Settings(session.Settings()),
          Files(session.Engine().GetConfigFileManager(Settings.ConfigMemory(),
                                                      Settings.LargeFileSupport())),
          Config(Settings.CharacterSet()),
          Log(Config) {
        Config.SetName(Settings.ConfigName());
        Config.SetConfigPath(Settings.ConfigPath());
        Locks = std::make_unique<TWDBConfigLockManager>(Config, session, Files);
        // Names are the configuration name plus an extension: WDBConfig gives WDBConfig.WDBLck
        // here, and the configuration and log files follow the same pattern.
        Locks->SetLockFileName(Settings.ConfigName() + Settings.LockExtension());
        ConfigManager = std::make_unique<TWDBConfigManager>(Config, session, Files, *Locks);
        ConfigManager->SetFileName(Settings.ConfigName() + Settings.ConfigExtension());
        // Appends to the file name set just above, so the two calls cannot be swapped:
        // WDBConfig.WDBCfg becomes WDBConfig.WDBCfg.Old.
        ConfigManager->SetBackupFileName(ConfigManager->FileName() +
                                         std::u16string(Settings.OldExtension()));
        LogManager = std::make_unique<TWDBLocalLogManager>(Log, session, Files, *Locks);
        LogManager->SetLogFileName(Settings.ConfigName() + Settings.LogExtension());
        LogManager->SetMaxLogFileSize(Settings.MaxLogFileSize());
    }
    // The log and configuration managers hold references to the lock manager, so they go before it
    // is closed. Leaving this to the members' own destruction would close the locks while both
    // still exist.
    ~Managers() {
        LogManager.reset();
        ConfigManager.reset();
        Locks->Close();
    }
    // The locks come first because the other two managers were built to work through them.
    void Open() {
        Locks->Open();
        ConfigManager->Open();
        LogManager->Open();
    }

    // Both references point into objects owned elsewhere, the settings in the session and the file
    // manager in the engine, so a Managers must not outlive its session.
    TWDBLocalSessionEngineManagerSettings& Settings;
    TWDBFileManager& Files;
    TWDBConfig Config;
    TestLog Log;
    std::unique_ptr<TWDBConfigLockManager> Locks;
    std::unique_ptr<TWDBConfigManager> ConfigManager;
    std::unique_ptr<TWDBLocalLogManager> LogManager;
};

// Each test gets a fresh engine and folder. Sessions are locals of the test body and refer to the
// engine, which as a fixture member outlives them.
class ConfigManagersTest : public ::testing::Test {
protected:
    std::unique_ptr<TWDBEngineManager> Engine = TWDBEngineManager::New<TWDBEngineManager>();
    TempFolder Folder;
    // Initialised from Folder, so it has to stay declared after it.
    std::u16string Path = platform::text::U16(Folder.Path());

    std::unique_ptr<TestSession> NewSession() {
        auto session = std::make_unique<TestSession>(*Engine);
        session->Settings().SetConfigPath(Path);
        return session;
    }
};

TEST_F(ConfigManagersTest, FilesLieInTheConfigurationFolderWithOrWithoutItsSeparator) {
    const struct {
        std::u16string Given;
        std::u16string Folder;
    } cases[] = {{Path, Path + u"/"}, {Path + u"/", Path + u"/"}, {Path + u"\\", Path + u"\\"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::text::U8(c.Given));
        auto session = NewSession();
        // Replaces the path NewSession has already set, before Managers reads it.
        session->Settings().SetConfigPath(c.Given);
        Managers managers(*session);
        EXPECT_EQ(managers.Locks->GetLockFileName(), c.Folder + u"WDBConfig.WDBLck");
        EXPECT_EQ(managers.ConfigManager->GetFileName(), c.Folder + u"WDBConfig.WDBCfg");
        EXPECT_EQ(managers.ConfigManager->GetBackupFileName(), c.Folder + u"WDBConfig.WDBCfg.Old");
        EXPECT_EQ(managers.LogManager->GetLogFileName(), c.Folder + u"WDBConfig.WDBLog");
    }
}

TEST_F(ConfigManagersTest, OpeningMakesTheThreeFilesAndKeepsTheSessionSlot) {
    auto first = NewSession();
    auto second = NewSession();
    {
        Managers a(*first);
        Managers b(*second);
        // Slots are handed out in the order of opening, so swapping these two calls would swap the
        // numbers 1 and 2 expected below.
        a.Open();
        b.Open();
        for (const char* name : {"WDBConfig.WDBCfg", "WDBConfig.WDBLck", "WDBConfig.WDBLog"}) {
            EXPECT_TRUE(std::filesystem::exists(Folder.Path() + "/" + name)) << name;
        }
        EXPECT_EQ(a.Locks->GetSessionSlot(), 1);
        EXPECT_EQ(b.Locks->GetSessionSlot(), 2);

        TWDBLogEvent event(*a.LogManager);
        event.Description = u"written through the session's log manager";
        // One manager writes and the other reads, which works because both use the same log file.
        // Reads are bracketed by BeginRead and EndRead.
        b.LogManager->WriteEvent(event);
        a.LogManager->BeginRead();
        EXPECT_TRUE(a.LogManager->ReadFirstEvent(event));
        a.LogManager->EndRead();
        EXPECT_EQ(event.Description, u"written through the session's log manager");

        // Closing keeps the slot number. The destructor of Managers closes the same lock manager
        // again, so Close has to bear a second call.
        a.Locks->Close();
        EXPECT_EQ(a.Locks->GetSessionSlot(), 1);
    }
    // Taken once both Managers are gone. One event was written, and 1024 is twice the record size
    // of 512 that the ANSI log has in the last test.
    EXPECT_EQ(std::filesystem::file_size(Folder.Path() + "/WDBConfig.WDBLog"), 4u + 1024);
}

TEST_F(ConfigManagersTest, MemoryConfigurationsArePrivateOnlyWhenAsked) {
    auto first = NewSession();
    auto second = NewSession();
    for (auto* session : {first.get(), second.get()}) {
        session->Settings().SetConfigMemory(true);
        session->Settings().SetPrivateConfigMemory(true);
    }
    first->Connect(u"host:42", u"One", u"");
    second->Connect(u"host:42", u"Two", u"");
    {
        Managers a(*first);
        Managers b(*second);
        // Compares addresses: the session must use the engine's own in-memory file manager, not an
        // equal one.
        EXPECT_EQ(&a.Files, &Engine->ConfigMemoryFileManager());
        EXPECT_EQ(a.Locks->GetLockFileName(),
                  u"host%3A42\\" + IntegerToStr(first->SessionID()) + u"\\One\\WDBConfig.WDBLck");
        EXPECT_EQ(b.LogManager->GetLogFileName(),
                  u"host%3A42\\" + IntegerToStr(second->SessionID()) + u"\\Two\\WDBConfig.WDBLog");
        // Each session's Connect made its own configuration file.
        EXPECT_TRUE(a.Files.FileExists(a.ConfigManager->GetFileName()));
        EXPECT_TRUE(b.Files.FileExists(b.ConfigManager->GetFileName()));
        EXPECT_NE(a.ConfigManager->GetFileName(), b.ConfigManager->GetFileName());
        EXPECT_NE(a.ConfigManager->GetBackupFileName(), b.ConfigManager->GetBackupFileName());
    }
    // The settings refuse a change while a session is connected, so both disconnect before the
    // private flag is taken back.
    first->Disconnect();
    second->Disconnect();
    for (auto* session : {first.get(), second.get()}) {
        session->Settings().SetPrivateConfigMemory(false);
    }
    Managers a(*first);
    Managers b(*second);
    // Without the flag both sessions get the same bare name and so share one in-memory file. The
    // folder path set by NewSession plays no part in memory names.
    EXPECT_EQ(a.ConfigManager->GetFileName(), u"WDBConfig.WDBCfg");
    EXPECT_EQ(b.ConfigManager->GetFileName(), u"WDBConfig.WDBCfg");
}

// The parts of an in-memory name between "\\" and "/" separators.
std::vector<std::u16string> NameParts(std::u16string_view name) {
    // Starts with one empty part, so n separators give n + 1 parts: a\b/c gives a, b and c, an
    // empty name gives one empty part, and a trailing separator leaves an empty part at the end.
    std::vector<std::u16string> parts(1);
    for (char16_t ch : name) {
        if (ch == u'\\' || ch == u'/') {
            parts.emplace_back();
        } else {
            parts.back() += ch;
        }
    }
    return parts;
}

// Identity and name come from the client and may hold separators, dots or percent signs. Each must
// still fill exactly one part of the memory name, or a session could place its files in another
// session's folder.
TEST_F(ConfigManagersTest, ClientTextsStayOnePartOfAPrivateMemoryName) {
    auto main = NewSession();
    main->Settings().SetConfigMemory(true);
    main->Settings().SetPrivateConfigMemory(true);
    main->Connect(u"host:42", u"Main", u"");
    const std::u16string mainFolder = main->PrivateMemoryFolder();
    const std::u16string mainId = IntegerToStr(main->SessionID());
    const struct {
        std::u16string Identity;
        std::u16string Name;
    } cases[] = {
        {u"host:42", u"Main/../x"},
        {u"host:42", u".."},
        {u"host:42", u"Main:x"},
        {u"host:42", u"Main%2F..%2Fx"},
        {u"host:42", u"Main\\x"},
        // Spelled as the main session's folder: would put its files inside that folder.
        {u"host:42\\" + mainId + u"\\Main", u"x"},
    };
    // All sessions here keep their files in this one manager, so the names alone separate them.
    TWDBFileManager& memory = Engine->ConfigMemoryFileManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::text::U8(c.Identity + u" | " + c.Name));
        auto other = NewSession();
        other->Settings().SetConfigMemory(true);
        other->Settings().SetPrivateConfigMemory(true);
        other->Connect(c.Identity, c.Name, u"");
        const std::u16string folder = other->PrivateMemoryFolder();
        const std::u16string file = other->ConfigFileName(u"", u"WDBConfig.WDBCfg");
        EXPECT_EQ(file, folder + u"WDBConfig.WDBCfg");
        EXPECT_EQ(other->ConfigurationDatabasePath(), folder + u"Configuration");
        const std::vector<std::u16string> parts = NameParts(file);
        // The four parts are identity, session ID, session name and file name. This is an
        // assertion because the lines below index into the parts.
        ASSERT_EQ(parts.size(), 4u);
        // Compares with the encoder's own result, so this checks that encoding is applied to each
        // part; the loop below checks that no part is left as a dot name.
        EXPECT_EQ(parts[0], EncodeNameComponent(c.Identity));
        EXPECT_EQ(parts[1], IntegerToStr(other->SessionID()));
        EXPECT_EQ(parts[2], EncodeNameComponent(c.Name));
        for (const auto& part : parts) {
            EXPECT_NE(part, u"..");
            EXPECT_NE(part, u".");
        }
        // Neither session's folder lies inside the other's, and each has its own file.
        EXPECT_NE(folder.rfind(mainFolder, 0), 0u);
        // A search from position 0 backwards can match only at the start, so a result of 0 would
        // mean that one folder name begins with the other.
        EXPECT_NE(mainFolder.rfind(folder, 0), 0u);
        EXPECT_TRUE(memory.FileExists(file));
        // The main session's file has to survive the other session's Connect.
        EXPECT_TRUE(memory.FileExists(main->ConfigFileName(u"", u"WDBConfig.WDBCfg")));
        other->Disconnect();
    }
    main->Disconnect();
}

// One session writes the files and a second one opens them with its own signature and password. A
// reader accepts its current signature or the built-in one: a built-in file opens under a
// configured signature, while a file signed by another engine fails with code 100.
TEST_F(ConfigManagersTest, SignaturesAndPasswordsDecideWhichFilesOpen) {
    const struct {
        const char* Case;
        std::u16string_view WriterSignature;
        std::u16string_view WriterPassword;
        std::u16string_view ReaderSignature;
        std::u16string_view ReaderPassword;
        int32_t Code;  // -1: opens
        // Null means that the text is not compared, as in the password case, where only the code
        // is fixed.
        const char* Text;
    } cases[] = {
        {"same settings", kEngineSignature, kDefaultEncryptionPassword, kEngineSignature,
         kDefaultEncryptionPassword, -1, ""},
        {"another signature", u"Another engine", kDefaultEncryptionPassword, kEngineSignature,
         kDefaultEncryptionPassword, 100,
         "There is an error in the metadata for the configuration WDBConfig (The signature "
         "does not match the default or current engine signature)"},
        {"built-in signature read by a configured one", kEngineSignature,
         kDefaultEncryptionPassword, u"Configured signature", kDefaultEncryptionPassword, -1, ""},
        {"another password", kEngineSignature, u"another password", kEngineSignature,
         kDefaultEncryptionPassword, 100, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // Each case needs an empty folder, or the writer would meet the files of the case before.
        TempFolder folder;
        auto writer = NewSession();
        writer->Settings().SetConfigPath(platform::text::U16(folder.Path()));
        writer->Settings().SetSignature(c.WriterSignature);
        writer->Settings().SetEncryptionPassword(c.WriterPassword);
        {
            Managers managers(*writer);
            managers.Open();
        }
        auto reader = NewSession();
        reader->Settings().SetConfigPath(platform::text::U16(folder.Path()));
        reader->Settings().SetSignature(c.ReaderSignature);
        reader->Settings().SetEncryptionPassword(c.ReaderPassword);
        Managers managers(*reader);
        // The locks open outside ErrorOf, and the log stays closed, so the code below can come
        // only from opening the configuration file.
        managers.Locks->Open();
        const auto error = ErrorOf([&] { managers.ConfigManager->Open(); });
        EXPECT_EQ(error.Code, c.Code) << error.Text;
        if (c.Text != nullptr && c.Code != -1) {
            EXPECT_EQ(error.Text, c.Text);
        }
        // Holds in each case, whether the open succeeded or failed.
        EXPECT_TRUE(managers.ConfigManager->Encrypted());
    }
}

// Engine settings are fixed once the engine starts, a session's from Connect to Disconnect. The
// check for an unchanged value ignores case: with Other set, the connected session accepts other
// but refuses Third.
TEST_F(ConfigManagersTest, SessionSettingsChangeOnlyWhileDisconnected) {
    // Has to come before NewSession, because the session takes its starting values from the
    // engine's settings.
    Engine->Settings().SetMaxLogFileSize(300000);
    auto session = NewSession();
    EXPECT_EQ(session->Settings().MaxLogFileSize(), 300000);
    Engine->Start();
    // The same text is expected from the connected session further down, although there it is the
    // session and not the engine that is asked to change.
    const std::string engineOpen =
        "The WrenDB engine cannot be open when performing this operation (MODIFY ENGINE)";
    const auto engineError = ErrorOf([&] { Engine->Settings().SetConfigName(u"Other"); });
    EXPECT_EQ(engineError.Code, 408);
    EXPECT_EQ(engineError.Text, engineOpen);

    session->Settings().SetConfigName(u"Other");
    EXPECT_EQ(session->Settings().ConfigName(), u"Other");
    session->Connect(u"host:1", u"S", u"");
    const auto error = ErrorOf([&] { session->Settings().SetConfigName(u"Third"); });
    EXPECT_EQ(error.Code, 408);
    EXPECT_EQ(error.Text, engineOpen);
    // Setting the value a setting already has is no change.
    session->Settings().SetConfigName(u"other");
    session->Disconnect();
    session->Settings().SetCharacterSet(0);
    // The session holds its own copy: its character set is now 0 while the engine's stays 1.
    EXPECT_EQ(session->GetCharacterSet(), 0);
    EXPECT_EQ(Engine->Settings().CharacterSet(), 1);
    // Stopping frees the sessions still registered: this one goes first.
    session.reset();
    Engine->Stop();
}

// The character set is chosen before Managers is built, because Config takes it in its
// constructor. An ANSI log record takes 512 bytes.
TEST_F(ConfigManagersTest, AnAnsiSessionWritesAnsiFiles) {
    auto session = NewSession();
    session->Settings().SetCharacterSet(0);
    Managers managers(*session);
    managers.Open();
    EXPECT_EQ(managers.ConfigManager->CharacterSet(), 0);
    EXPECT_EQ(managers.LogManager->RecordSize(), 512);
}

}  // namespace
}  // namespace wrendb
