#include "engines/wrendb/sessions/wdb_local_store_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <iterator>
#include <string>
#include <vector>

#include "engines/wrendb/catalog/wdb_store.h"
#include "engines/wrendb/foundation/wdb_digest.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/sessions/tests/config_test_support.h"

namespace wrendb {
namespace {

using testing::ConfigOnDisk;
using testing::ErrorOf;
using testing::RecordingSession;
using testing::TempFolder;
namespace fs = std::filesystem;

std::string U8(std::u16string_view text) { return platform::text::U8(text); }

// Replaces whatever the file held before. The parent folder must already exist, so tests that
// plant files in the store folder call Open() first to have it created.
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    // Binary mode keeps byte 10 from being expanded to a line-end pair on Windows, which would
    // shift everything in a header after it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    // A file that cannot be opened yields an empty vector, so a missing file fails a comparison
    // with expected bytes instead of throwing.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A backup (or update) file header as the database manager writes it.
std::vector<uint8_t> Header(const TWDBDigest& signature, bool backup, int32_t tableCount,
                            int32_t listedTables) {
    // The body is built first because its length has to precede it in the finished file. The
    // signature leads the body, which lets a test make a foreign file by changing only that
    // argument.
    TWDBMemoryStream body(1);
    signature.WriteToStream(body);
    body.WriteString(u"Nightly");
    body.WriteString(u"Ledger");
    body.WriteString(u"data\\ledger");
    body.WriteLargeInt(123456789);
    body.WriteString(u"Clerk");
    body.WriteInteger(6);
    // Update headers leave out these four values and the cardinal before each table's figures. No
    // field records which layout was used, so the caller has to pair the flag with a matching file
    // extension.
    if (backup) {
        body.WriteBoolean(true);
        body.WriteInteger(12);
        body.WriteLargeInt(20500);
        body.WriteInteger(0);
    }
    // The stated count and the number of entries really written are separate arguments, so a test
    // can produce a header that promises more tables than it holds.
    body.WriteInteger(tableCount);
    for (int32_t i = 0; i < listedTables; ++i) {
        body.WriteString(i == 0 ? u"Orders" : u"Lines");
        if (backup) {
            body.WriteCardinal(7);
        }
        body.WriteLargeInt(1000);
        // Gives each table its own size: 4096 for Orders at index 0 and 8192 for Lines at index 1.
        // The listing test expects these figures after the tab in each table entry, not the 1000
        // written just before.
        body.WriteLargeInt(4096 * (i + 1));
    }
    // Counts the body alone, without the four length bytes or the filler that follows.
    const int32_t length = static_cast<int32_t>(body.GetSize());
    std::vector<uint8_t> bytes(4 + static_cast<size_t>(length) + 64, 0xAB);  // 64: the sections
    std::memcpy(bytes.data(), &length, 4);
    std::memcpy(bytes.data() + 4, body.Memory(), static_cast<size_t>(length));
    return bytes;
}

// Shares one temporary folder, engine, session and store definition per test. Members are
// initialised in declaration order and later ones use earlier ones, so reordering the fields would
// break construction.
class LocalStoreTest : public ::testing::Test {
protected:
    LocalStoreTest() {
        Store.SetName(u"Backups");
        Store.SetStoreType(kStoreTypeLocal);
        Store.SetPath(u"Store");
    }
    ~LocalStoreTest() override {
        // Tears down from the dependent object to the one depended on: the manager refers to the
        // store, locks and session, and the store was given the configuration inside Disk. Folder
        // and Engine are destroyed only after this body has run.
        Manager.reset();
        StoreObject.reset();
        Disk.reset();
        Session.reset();
    }

    // Makes a new manager on each call and takes a shared lock. The returned reference is valid
    // only until Manager is assigned again or reset.
    TWDBLocalStoreManager& Open() {
        Manager = std::make_unique<TWDBLocalStoreManager>(
            Store, *Session, Session->Engine().FileManager(), *Disk->Locks, Session->Settings());
        Manager->Open(kLockTypeShared);
        return *Manager;
    }
    // Mirrors how the relative path "Store" should resolve: against the configuration folder, not
    // the working directory of the test run.
    fs::path StorePath() const { return fs::path(Folder.Path()) / "Store"; }

    std::unique_ptr<TWDBEngineManager> Engine = TWDBEngineManager::New<TWDBEngineManager>();
    TempFolder Folder;
    std::unique_ptr<RecordingSession> Session = std::make_unique<RecordingSession>(*Engine);
    std::unique_ptr<ConfigOnDisk> Disk = [this] {
        // The configuration path has to be set before ConfigOnDisk is built from the session,
        // hence the lambda instead of a plain make_unique.
        Session->Settings().SetConfigPath(platform::text::U16(Folder.Path()));
        return std::make_unique<ConfigOnDisk>(*Session);
    }();
    std::unique_ptr<TWDBStore> StoreObject = std::make_unique<TWDBStore>(&Disk->Config);
    TWDBStore& Store = *StoreObject;
    std::unique_ptr<TWDBLocalStoreManager> Manager;
};

TEST_F(LocalStoreTest, OpeningCreatesTheMissingFolderUnderTheConfigurationFolder) {
    ASSERT_FALSE(fs::exists(StorePath()));
    TWDBLocalStoreManager& store = Open();
    EXPECT_TRUE(fs::is_directory(StorePath()));
    EXPECT_EQ(store.OpenCount(), 1);
    // Opens are counted: after two opens the first Close leaves the store open, and the second one
    // closes it.
    store.Open(kLockTypeShared);
    store.Close(false);
    EXPECT_TRUE(store.IsOpen());
    store.Close(false);
    EXPECT_FALSE(store.IsOpen());
}

TEST_F(LocalStoreTest, AFolderThatCannotBeMadeIs401AndLeavesTheStoreClosed) {
    // An ordinary file called "plain" occupies the parent's name, so no folder "plain/sub" can be
    // created beneath it.
    WriteBytes(fs::path(Folder.Path()) / "plain", {1});
    Store.SetPath(u"plain/sub");
    Manager = std::make_unique<TWDBLocalStoreManager>(
        Store, *Session, Session->Engine().FileManager(), *Disk->Locks, Session->Settings());
    // A failed open must leave the count at 0; otherwise a later open would be taken for a nested
    // one.
    const auto error = ErrorOf([&] { Manager->Open(kLockTypeExclusive); });
    EXPECT_EQ(error.Code, 401);
    EXPECT_NE(error.Text.find("The path specified for the store Backups does not exist"),
              std::string::npos);
    EXPECT_FALSE(Manager->IsOpen());
    EXPECT_EQ(Manager->OpenCount(), 0);
}

TEST_F(LocalStoreTest, ListingReadsBackupAndUpdateHeadersAndFallsBackToPlainFiles) {
    TWDBLocalStoreManager& store = Open();
    const TWDBDigest& signature = Session->Settings().SignatureDigest();
    TWDBDigest other;
    other.DigestString(u"another engine");
    std::vector<uint8_t> truncated = Header(signature, true, 2, 2);
    // Keeps the four length bytes and 26 bytes of body, so the stated length runs past the end of
    // the file.
    truncated.resize(30);
    WriteBytes(StorePath() / "good.WDBBkp", Header(signature, true, 2, 2));
    WriteBytes(StorePath() / "changes.WDBUpd", Header(signature, false, 1, 1));
    WriteBytes(StorePath() / "short.WDBBkp", truncated);
    // States 4097 tables but lists none; the expected result is a plain file with no tables, not
    // an error.
    WriteBytes(StorePath() / "many.WDBBkp", Header(signature, true, 4097, 0));
    WriteBytes(StorePath() / "foreign.WDBBkp", Header(other, true, 1, 1));
    WriteBytes(StorePath() / "notes", {1, 2, 3});

    store.ListFiles(u"*.*");
    // The map points into the manager's own list, so it must not be used after the second
    // ListFiles call below replaces that list.
    std::map<std::string, const TWDBStoreFile*> byName;
    for (int32_t i = 0; i < store.Files().Count(); ++i) {
        byName[U8(store.Files().Items(i).Name)] = &store.Files().Items(i);
    }
    // Unreadable headers must not drop a file from the listing. Stopping here on a wrong count
    // also matters because operator[] inserts a null pointer for a name that is absent.
    ASSERT_EQ(byName.size(), 6u);
    const TWDBStoreFile& good = *byName["good.WDBBkp"];
    EXPECT_EQ(good.Kind, 1);
    EXPECT_EQ(U8(good.Description), "Nightly");
    EXPECT_EQ(U8(good.DatabaseName), "Ledger");
    EXPECT_EQ(U8(good.CreatedBy), "Clerk");
    EXPECT_EQ(good.CreatedOn, 123456789);
    EXPECT_EQ(good.CompressionLevel, 6);
    EXPECT_TRUE(good.IncludesCatalog);
    EXPECT_EQ(good.CatalogVersion, 20500);
    ASSERT_EQ(good.NumTables(), 2);
    EXPECT_EQ(U8(good.Tables[0]), "Orders\t4096");
    EXPECT_EQ(U8(good.Tables[1]), "Lines\t8192");
    const TWDBStoreFile& update = *byName["changes.WDBUpd"];
    EXPECT_EQ(update.Kind, 2);
    EXPECT_EQ(update.CreatedOn, 123456789);
    EXPECT_EQ(U8(update.Tables.at(0)), "Orders\t4096");
    for (const char* plain : {"short.WDBBkp", "many.WDBBkp", "foreign.WDBBkp", "notes"}) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(byName[plain]->Kind, 0);
        EXPECT_EQ(byName[plain]->Size,
                  static_cast<int64_t>(fs::file_size(StorePath() / plain)));
        EXPECT_TRUE(byName[plain]->Tables.empty());
    }
    store.ListFiles(u"*.WDBUpd");
    ASSERT_EQ(store.Files().Count(), 1);
    EXPECT_EQ(U8(store.Files().Items(0).Name), "changes.WDBUpd");
}

TEST_F(LocalStoreTest, WritingReadingAndDeletingFiles) {
    TWDBLocalStoreManager& store = Open();
    store.DeleteFile(u"missing.txt");  // nothing happens

    TWDBMemoryStream data(1);
    data.WriteLargeInt(42);
    store.BeginWriteFile(u"first.bin");
    // Writing the integer left the position at the end, and WriteFile takes bytes from the current
    // position, so the stream is rewound before each write.
    data.SetPosition(0);
    EXPECT_EQ(store.WriteFile(data, 8), 8);
    // A second write ends the first by cancelling it: its file goes.
    store.BeginWriteFile(u"second.bin");
    EXPECT_FALSE(fs::exists(StorePath() / "first.bin"));
    data.SetPosition(0);
    store.WriteFile(data, 8);
    store.EndWriteFile();

    TWDBMemoryStream read(1);
    EXPECT_EQ(store.BeginReadFile(u"second.bin"), 8);
    // Asks for 100 bytes of an 8-byte file: the result is the number actually read, not the number
    // requested.
    EXPECT_EQ(store.ReadFile(read, 100), 8);
    store.EndReadFile();
    read.SetPosition(0);
    EXPECT_EQ(read.ReadLargeInt(), 42);

    store.RenameFile(u"second.bin", u"third.bin");
    EXPECT_TRUE(fs::exists(StorePath() / "third.bin"));
    store.DeleteFile(u"third.bin");
    EXPECT_FALSE(fs::exists(StorePath() / "third.bin"));
}

TEST_F(LocalStoreTest, FileNamesAreOneNameInsideTheFolder) {
    TWDBLocalStoreManager& store = Open();
    WriteBytes(fs::path(Folder.Path()) / "outside.txt", {1});
    // Covers both slash styles, a bare parent reference, an absolute path, a subfolder, a drive
    // prefix and an empty name. The explicit length 3 keeps the embedded null, which would
    // otherwise end the string after "a".
    const std::u16string names[] = {u"../outside.txt", u"..\\outside.txt", u"..",
                                    u"/etc/passwd",    u"a/b",             u"C:x",
                                    std::u16string(u"a\0b", 3),            u""};
    for (const std::u16string& name : names) {
        SCOPED_TRACE(U8(name));
        // The files "x" and "y" do not exist, so CopyFile must reject the bad target name before
        // it complains about a missing source.
        for (auto action : std::vector<std::function<void()>>{
                 [&] { store.DeleteFile(name); }, [&] { store.BeginReadFile(name); },
                 [&] { store.BeginWriteFile(name); }, [&] { store.CopyFile(u"x", name); },
                 [&] { store.RenameFile(name, u"y"); }}) {
            const auto error = ErrorOf(action);
            EXPECT_EQ(error.Code, 1306);
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            EXPECT_EQ(error.Text.rfind("Error with the store Backups (Invalid file name ", 0), 0u)
                << error.Text;
        }
    }
    EXPECT_TRUE(fs::exists(fs::path(Folder.Path()) / "outside.txt"));
}

TEST_F(LocalStoreTest, CopyingReportsProgressAndStatusAndReplacesTheTarget) {
    TWDBLocalStoreManager& store = Open();
    std::vector<uint8_t> bytes(150000);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The cast keeps the low byte, so index 37 gives 259 and stores 3. The varying pattern
        // exposes lost or shifted bytes that a constant fill would hide.
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    WriteBytes(StorePath() / "data.bin", bytes);
    WriteBytes(StorePath() / "copy.bin", {9, 9, 9});
    store.CopyFile(u"data.bin", u"copy.bin");
    EXPECT_EQ(ReadBytes(StorePath() / "copy.bin"), bytes);
    EXPECT_FALSE(fs::exists(StorePath() / "copy.Tmp"));
    EXPECT_EQ(Session->Shown,
              (std::vector<std::string>{"Copying the file data.bin in the store Backups...",
                                        "The file data.bin in the store Backups was copied "
                                        "successfully"}));
    EXPECT_EQ(Session->Percents.back(), 100);
}

TEST_F(LocalStoreTest, AStoppedCopyLeavesTheOldTargetAndNoTemporaryFile) {
    TWDBLocalStoreManager& store = Open();
    WriteBytes(StorePath() / "data.bin", std::vector<uint8_t>(200000, 5));
    WriteBytes(StorePath() / "copy.bin", {9, 9, 9});
    // Answers false from 30 percent onwards, which stops the copy partway. CopyFile then returns
    // normally and reports the outcome through the status text.
    Session->Answer = [](int32_t percent) { return percent < 30; };
    store.CopyFile(u"data.bin", u"copy.bin");
    EXPECT_EQ(ReadBytes(StorePath() / "copy.bin"), (std::vector<uint8_t>{9, 9, 9}));
    EXPECT_FALSE(fs::exists(StorePath() / "copy.Tmp"));
    EXPECT_EQ(Session->Shown.back(),
              "The copy of the file data.bin in the store Backups did not complete");
    // The same answer is still in force, so this copy stops too; with no earlier target, nothing
    // may be left under the new name.
    store.CopyFile(u"data.bin", u"fresh.bin");
    EXPECT_FALSE(fs::exists(StorePath() / "fresh.bin"));
}

TEST_F(LocalStoreTest, DroppingDeletesTheFolderUnlessTheContentsAreKept) {
    {
        TWDBLocalStoreManager& store = Open();
        WriteBytes(StorePath() / "a.WDBBkp", {1});
        WriteBytes(StorePath() / "b", {2});
        // The manager is closed before it is dropped. The steps then run from harmless to
        // destructive, so the same two files can serve every check.
        store.Close(true);
        store.DropStore(true);
        EXPECT_TRUE(fs::exists(StorePath() / "a.WDBBkp"));
        EXPECT_TRUE(fs::exists(StorePath() / "b"));
        // The type changes after the manager was built, so DropStore has to consult the store at
        // the time of the call; for a remote store the local folder stays even when contents are
        // not kept.
        Store.SetStoreType(kStoreTypeRemote);
        store.DropStore(false);
        EXPECT_TRUE(fs::exists(StorePath() / "b"));
        Store.SetStoreType(kStoreTypeLocal);
        store.DropStore(false);
        EXPECT_FALSE(fs::exists(StorePath()));
    }
}

// Stands in for the remote engine's session: one in-memory store and a record of the calls.
class RemoteStandIn : public TWDBRemoteStoreSession {
public:
    class RemoteStore : public testing::StandInStoreManager {
    public:
        // Holds a pointer to the caller's log, so the vector must outlive this object.
        explicit RemoteStore(std::vector<std::string>& calls) : FCalls(&calls) {}
        void ListFiles(std::u16string_view mask) override {
            FCalls->push_back("list " + U8(mask));
            Files().Clear();
            auto file = std::make_unique<TWDBStoreFile>();
            file->Name = u"remote.WDBBkp";
            Files().Add(std::move(file));
        }
        void DeleteFile(std::u16string_view name) override { FCalls->push_back("delete " + U8(name)); }

    private:
        std::vector<std::string>* FCalls;
    };

    explicit RemoteStandIn(std::vector<std::string>& calls) : Calls(&calls), Store(calls) {}
    void Connect(const TWDBStore& store, const TWDBEngineManagerSettings&, std::u16string_view,
                 std::u16string_view, std::u16string_view) override {
        Calls->push_back("connect " + U8(store.Host()));
    }
    void Login(std::u16string_view user, std::u16string_view) override {
        // Throws before logging, so a refused login leaves no "login" entry in the record.
        if (FailLogin) {
            throw std::runtime_error("login refused");
        }
        Calls->push_back("login " + U8(user));
    }
    TWDBStoreManager& OpenStore(std::u16string_view name) override {
        Calls->push_back("open " + U8(name));
        // Hands out a reference to a member, which stays valid after CloseStore and until the
        // session itself is destroyed.
        return Store;
    }
    void CloseStore() override { Calls->push_back("close"); }
    void Logout() override { Calls->push_back("logout"); }
    void Disconnect() override { Calls->push_back("disconnect"); }

    std::vector<std::string>* Calls;
    RemoteStore Store;
    bool FailLogin = false;
};

TEST_F(LocalStoreTest, AMixedStoreIsConnectedExactlyWhileOpenAndForwardsItsFiles) {
    Store.SetStoreType(kStoreTypeRemote);
    Store.SetHost(u"server");
    Store.SetUserName(u"KRD");
    Store.SetRemoteStore(u"Far");
    // Declared before both managers so that it is destroyed after them, since the sessions they
    // own write to it.
    std::vector<std::string> calls;
    TWDBMixedStoreManager store(Store, *Session, Session->Engine().FileManager(), *Disk->Locks,
                                Session->Settings(), std::make_unique<RemoteStandIn>(calls));
    store.Open(kLockTypeShared);
    store.ListFiles(u"*.WDBBkp");
    ASSERT_EQ(store.Files().Count(), 1);
    EXPECT_EQ(U8(store.Files().Items(0).Name), "remote.WDBBkp");
    store.DeleteFile(u"old.WDBBkp");
    store.Close(false);
    // Closing must undo the opening in reverse order: store, login, connection.
    EXPECT_EQ(calls, (std::vector<std::string>{"connect server", "login KRD", "open Far",
                                               "list *.WDBBkp", "delete old.WDBBkp", "close",
                                               "logout", "disconnect"}));
    EXPECT_FALSE(fs::exists(StorePath()));  // no local folder for a remote store

    calls.clear();
    auto failing = std::make_unique<RemoteStandIn>(calls);
    // Must be set before the move below, which passes ownership of the session to the manager.
    failing->FailLogin = true;
    TWDBMixedStoreManager refused(Store, *Session, Session->Engine().FileManager(), *Disk->Locks,
                                  Session->Settings(), std::move(failing));
    EXPECT_EQ(ErrorOf([&] { refused.Open(kLockTypeShared); }).Code, -2);
    EXPECT_FALSE(refused.IsOpen());
    // Only the step that succeeded is undone: the connection is dropped, with no logout or close
    // for a login and store that never came about.
    EXPECT_EQ(calls, (std::vector<std::string>{"connect server", "disconnect"}));
}

}  // namespace
}  // namespace wrendb
