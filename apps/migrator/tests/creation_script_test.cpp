// The version-11 creation script: its exact text, and what it does to a folder.

#include "apps/migrator/creation_script.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "apps/migrator/data_module.h"
#include "apps/migrator/product_tables.h"
#include "apps/migrator/splash.h"
#include "apps/migrator/tests/migrator_fixture.h"
#include "platform/text/unicode.h"

namespace qvn {
namespace {

using testing::MigratorTest;
using testing::TFixtureMaker;

// Test names and failure messages are narrow strings, so UTF-16 text is converted before it is
// compared or printed.
std::string Utf8(std::u16string_view text) {
    return platform::text::Utf16ToUtf8(text);
}

// Maps each file name to its content. Binary mode keeps line-end translation out of the
// comparison, and comparing two such maps reveals a changed byte as well as a file that was added
// or removed. Subfolders are not descended into.
std::map<std::string, std::string> FolderBytes(const std::string& folder) {
    std::map<std::string, std::string> bytes;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        bytes[entry.path().filename().string()] = text.str();
    }
    return bytes;
}

// Fixes the major version at 11 and leaves the minor one to the caller, so a test can make a table
// older than the one the script describes.
tarn::TTarnTableOptions MinorVersion11(uint16_t minor) {
    tarn::TTarnTableOptions options;
    options.UserMajorVersion = 11;
    options.UserMinorVersion = minor;
    return options;
}

TEST(CreationScriptTest, EqualsTheGoldenText) {
    // A file that cannot be opened leaves the stream empty, and the assertion below then stops the
    // test before any comparison.
    std::ifstream in(QVN_MIGRATOR_TESTS_DIR "/creation_script.golden");
    std::stringstream golden;
    golden << in.rdbuf();
    ASSERT_FALSE(golden.str().empty());
    // One statement a line in the golden file; the script separates them by "; ".
    std::string expected = golden.str();
    // Line ends at the end of the file go first, so that the last statement is not followed by a
    // separator made from its own line end.
    while (!expected.empty() && expected.back() == '\n') {
        expected.pop_back();
    }
    // Both sequences are two characters long, so the text keeps its length: "a;\nb" becomes "a;
    // b". The search resumes at the replaced spot, which no longer matches, and so moves forward
    // until find returns npos.
    for (std::size_t at = 0; (at = expected.find(";\n", at)) != std::string::npos;) {
        expected.replace(at, 2, "; ");
    }
    EXPECT_EQ(Utf8(BuildNewTablesScript()), expected);
    EXPECT_EQ(ScriptTables().size(), 23u);
    // One statement is also spelled out here, so its text is checked even if the golden file is
    // regenerated.
    EXPECT_NE(BuildNewTablesScript().find(
                  u"CREATE TABLE IF NOT EXISTS \"*\\CONTACTS\" (\"EmailID\" AUTOINC,\"ObjectID\" "
                  u"INTEGER,\"Recipient\" VARCHAR(40),\"Email\" VARCHAR(40),\"NotifyMaintenance\" "
                  u"BOOLEAN DEFAULT True,\"NotifyExpirations\" BOOLEAN DEFAULT True,\"NotifyWO\" "
                  u"BOOLEAN DEFAULT True,PRIMARY KEY (\"EmailID\") COMPRESS NONE DESCRIPTION "
                  u"'Object Email Contacts' LOCALE CODE 0 USER MAJOR VERSION 11 ); "),
              std::u16string::npos);
}

// The check runs from the script to the catalogue: each of the 23 script tables needs an entry
// with the same minor version and description. The catalogue's 66 entries may include tables the
// script does not create.
TEST(CreationScriptTest, AgreesWithTheCatalogueOfTables) {
    EXPECT_EQ(ProductTables().size(), 66u);
    for (const TScriptTable& table : ScriptTables()) {
        SCOPED_TRACE(Utf8(table.Name));
        const TProductTable* entry = FindProductTable(table.Name);
        // Stops the test here, since the next lines read through the pointer.
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->MinorVersion, table.MinorVersion);
        EXPECT_EQ(entry->Description, table.Description);
    }
    ASSERT_NE(FindProductTable(u"MtcData"), nullptr);
    EXPECT_EQ(FindProductTable(u"pmhist")->Description, u"PM History");
    EXPECT_TRUE(FindProductTable(u"Tax")->Optional);
    EXPECT_EQ(FindProductTable(u"IMAGES"), nullptr);
    EXPECT_EQ(ConvertedTables().size(), 16u);
    EXPECT_EQ(NewDatabaseTables().size(), 11u);
}

// The folder lands inside a double-quoted name, where a quote is written twice: q"x;y becomes
// q""x;y. The semicolon stays as it is, and both stars are replaced.
TEST(CreationScriptTest, FolderTakesThePlaceOfEveryStarWithQuotesDoubled) {
    EXPECT_EQ(ScriptForFolder(u"a \"*\\X\" b \"*\\Y\"", u"/d/q\"x;y"),
              u"a \"/d/q\"\"x;y\\X\" b \"/d/q\"\"x;y\\Y\"");
}

class CreationScriptRunTest : public MigratorTest {
protected:
    // A data folder whose name holds a double quote and a semicolon.
    void SetUp() override {
        // The quote and the semicolon would end the quoted name or split the statement if the
        // folder were put into the script unescaped, so each run of the script also exercises the
        // escaping.
        FFolder = FData.File("odd\"name;x");
        std::filesystem::create_directory(FFolder);
        SetProgramArguments({"QVNMigrator", FFolder});
    }
    // Returns void because ASSERT_TRUE leaves the function with a plain return. The module is
    // declared after the splash it refers to and so is destroyed before it, and each call works
    // with a fresh session.
    void RunScript() {
        TfrmSplash splash;
        TdataMod dataMod(splash);
        ASSERT_TRUE(dataMod.OpenSession()) << FConsole.Output;
        tarn::TTarnQuery& query = dataMod.qryGeneric();
        query.SetSQL(ScriptForFolder(BuildNewTablesScript(), dataMod.DataDirectory()));
        query.ExecSQL();
        query.Close();
    }
    std::string FFolder;
};

TEST_F(CreationScriptRunTest, CreatesEveryTableOnceWithItsIndexesAndVersions) {
    RunScript();
    TFixtureMaker maker(FFolder);
    for (const TScriptTable& table : ScriptTables()) {
        SCOPED_TRACE(Utf8(table.Name));
        auto t = maker.Table(std::u16string(table.Name));
        ASSERT_TRUE(t->GetExists());
        EXPECT_EQ(t->GetUserMajorVersion(), 11);
        EXPECT_EQ(t->GetUserMinorVersion(), table.MinorVersion);
        // Definitions are loaded from the stored table before they are counted; the same holds for
        // the indexes below.
        t->LoadFieldDefs();
        EXPECT_EQ(t->TableFieldDefs().Count(), int(table.Columns.size()));
        t->LoadIndexDefs();
        for (const TScriptIndex& index : table.Indexes) {
            EXPECT_NO_THROW(t->IndexDefs().Find(index.Name)) << Utf8(index.Name);
        }
    }
    auto warehouse = maker.Table(u"WAREHOUSE");
    warehouse->LoadIndexDefs();
    // This index is looked up by a name that is itself its field list, semicolon included.
    EXPECT_EQ(warehouse->IndexDefs().Find(u"WarehouseID;PartID").Fields(), u"WarehouseID;PartID");

    // A second run changes no byte.
    const auto before = FolderBytes(FFolder);
    // Every table exists by now, so the script has to leave them alone; the byte comparison would
    // show even a rewritten header.
    RunScript();
    EXPECT_EQ(FolderBytes(FFolder), before);
}

TEST_F(CreationScriptRunTest, AnOlderPictureTableGainsItsMissingIndexOnly) {
    {
        // The block ends the maker's life before the script works on the same folder.
        TFixtureMaker maker(FFolder);
        // Has the primary index but none on SourceID, the one the script is expected to add.
        TTableLayout layout{{{u"ImageID", platform::TFieldType::ftAutoInc},
                             {u"SourceID", platform::TFieldType::ftInteger},
                             {u"DefaultImage", platform::TFieldType::ftBoolean},
                             {u"Description", platform::TFieldType::ftMemo},
                             {u"Image", platform::TFieldType::ftBlob}},
                            {{u"", u"ImageID", {platform::TIndexOption::ixPrimary}}}};
        maker.Create(u"OBJECT_IMAGES", layout, MinorVersion11(0));
        // A single record shows that adding the index keeps the data: the count must still be 1 at
        // the end.
        maker.Append(u"OBJECT_IMAGES", {{{u"SourceID", int32_t(5)}}});
    }
    RunScript();
    TFixtureMaker maker(FFolder);
    auto images = maker.Table(u"OBJECT_IMAGES");
    EXPECT_EQ(images->GetUserMinorVersion(), 0);  // its own step writes 11.1 later
    images->LoadIndexDefs();
    EXPECT_TRUE(images->IndexDefs()
                    .Find(u"SourceID")
                    .Options()
                    .Contains(platform::TIndexOption::ixCaseInsensitive));
    images->Open();
    EXPECT_EQ(images->RecordCount(), 1);
    images->Close();
}

}  // namespace
}  // namespace qvn
