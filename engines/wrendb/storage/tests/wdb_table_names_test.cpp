/*
 * Checks how a table's kind, database and session decide the folder its files live in, and how
 * temporary folders on disk are made and swept. One test covers the encoding of a single name. The
 * others build table managers over the fixture's engine and compare what TableFolder answers,
 * first with an in-memory file manager and then with real files. The temporary-table tests open
 * the table before they look at the disk.
 */
#include "engines/wrendb/storage/wdb_table_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_memory_file.h"
#include "engines/wrendb/foundation/wdb_temp_folders.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"

namespace wrendb {
namespace {

using testing::StorageFixture;

// Separators, the colon and the percent sign become %XX. Dots are escaped only when they are the
// whole name: ".." turns into %2E%2E, while "../../etc" keeps its dots because losing its slashes
// already makes it one component.
TEST(TableNamesTest, ClientTextsEnterAPathAsOneComponent) {
    const struct {
        std::u16string In;
        std::u16string Out;
    } cases[] = {
        {u"host:42", u"host%3A42"},
        {u"../../etc", u"..%2F..%2Fetc"},
        {u"..", u"%2E%2E"},
        {u".", u"%2E"},
        {u"a\\b", u"a%5Cb"},
        {u"50%", u"50%25"},
        {u"plain name", u"plain name"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeNameComponent(c.In), c.Out);
    }
}

class TableFolderTest : public ::testing::Test, public StorageFixture {};

TEST_F(TableFolderTest, FoldersFollowTheTableKind) {
    TWDBMemoryFileManager memory(nullptr);
    Session.Connect(u"../evil", u"..", u"");
    Database.Name = u"Configuration";
    TWDBStorageTable info = testing::IntegerTable(u"T", 1);
    info.Information = true;
    TWDBTableManager information(*Engine, &Session, memory, Database, info);
    // Both names given to Connect come back encoded, with the session's handle between them.
    const std::u16string session =
        u"..%2Fevil/" + platform::text::U16(std::to_string(Session.Handle())) + u"/%2E%2E/";
    EXPECT_EQ(TableFolder(information), session + u"Configuration/Information/");
    TWDBTableManager builtIn(*Engine, &Session, memory, Database, testing::IntegerTable(u"T", 1));
    EXPECT_EQ(TableFolder(builtIn), session + u"Configuration/");
    TWDBStorageTable temporary = testing::IntegerTable(u"T", 1);
    temporary.Temporary = true;
    TWDBTableManager temp(*Engine, &Session, memory, Database, temporary);
    // A temporary table keeps the first connect name but drops the handle and the second name.
    EXPECT_EQ(TableFolder(temp), u"..%2Fevil/Configuration/Temporary/");
    Database.Name = u"Sales";
    TWDBTableManager plain(*Engine, &Session, memory, Database, testing::IntegerTable(u"T", 1));
    EXPECT_EQ(TableFolder(plain), u"Sales/");
    // Same database and table definition as the case before; only the file manager differs, and
    // the answer becomes a real directory.
    TWDBTableManager disk(*Engine, &Session, Engine->FileManager(), Database,
                          testing::IntegerTable(u"T", 1));
    EXPECT_EQ(TableFolder(disk), platform::text::U16(Folder.Path()) + u"/");
}

TEST_F(TableFolderTest, TemporaryTablesLiveInAPrivateFolderOfTheProcess) {
    Engine->Settings().SetTempTablesPath(platform::text::U16(Folder.Path()));
    TWDBStorageTable table = testing::IntegerTable(u"Scratch", 2);
    table.Temporary = true;
    auto manager = Table(table);
    manager->Open();
    const std::string folder = platform::text::U8(TableFolder(*manager));
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(folder.rfind(Folder.Path() + "/wdbtmp-", 0), 0u);
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(folder + "Scratch.WDBTbl"));
    // A live process's folder survives the sweep; a dead one's goes.
    EXPECT_EQ(RemoveStaleTempFolders(platform::text::U16(Folder.Path())), 0);
    const pid_t child = fork();
    if (child == 0) {
        const std::u16string own = ProcessTempFolder(platform::text::U16(Folder.Path()));
        // _exit skips destructors, so the child neither tears down the fixture it shares with its
        // parent nor tidies its own folder away.
        _exit(own.empty() ? 1 : 0);
    }
    int status = 0;
    // The child has to be gone before the second sweep, which then counts exactly its one folder.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(RemoveStaleTempFolders(platform::text::U16(Folder.Path())), 1);
    EXPECT_TRUE(std::filesystem::exists(folder + "Scratch.WDBTbl"));
}

TEST_F(TableFolderTest, AMissingTemporaryTablesFolderIsMadePrivateOnFirstUse) {
    const std::string missing = Folder.Path() + "/not-made-yet";
    Engine->Settings().SetTempTablesPath(platform::text::U16(missing));
    TWDBStorageTable table = testing::IntegerTable(u"Scratch", 2);
    table.Temporary = true;
    auto manager = Table(table);
    manager->Open();
    struct stat info {};
    ASSERT_EQ(stat(missing.c_str(), &info), 0);
    // The configured folder itself is owner-only, not just the process folder inside it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(platform::text::U8(TableFolder(*manager)).rfind(missing + "/wdbtmp-", 0), 0u);
}

}  // namespace
}  // namespace wrendb
