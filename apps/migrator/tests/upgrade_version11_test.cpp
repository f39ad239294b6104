// The upgrade to version 11 in process: a failure injected in a visit puts that visit's tables
// back as they were before it, and the next run ends as an uninterrupted one.

#include "apps/migrator/upgrade_version11.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "apps/migrator/data_module.h"
#include "apps/migrator/fixture/version10_fixture.h"
#include "apps/migrator/product_tables.h"
#include "apps/migrator/splash.h"
#include "apps/migrator/tests/migrator_fixture.h"
#include "apps/migrator/visit_checkpoint.h"
#include "platform/locale/case_mapping.h"

namespace qvn {
namespace {

using testing::MigratorTest;
using testing::TFixtureMaker;

// Strict or replacing conversion is left to the library's default here; the texts passed are table
// names, step names and failure messages.
std::string Utf8(std::u16string_view text) {
    return platform::text::Utf16ToUtf8(text);
}

// The bytes of the files of `tables` (by name up to the last "."), file name to content.
std::map<std::string, std::string> TableFiles(const std::string& folder,
                                              const std::vector<std::u16string>& tables) {
    // The part before the last dot is compared in upper case, so "parts.dat" counts as a file of
    // PARTS. A name whose only dot is its first character, such as ".qvnmigrator-status-added",
    // gives dot 0 and is skipped, as are folders, so the migrator's own marks stay out of the
    // comparison.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const std::size_t dot = name.rfind('.');
        if (!entry.is_regular_file() || dot == std::string::npos || dot == 0) {
            continue;
        }
        const std::u16string stem =
            platform::locale::LocaleUpperCase(0, platform::text::Utf8ToUtf16(name.substr(0, dot)));
        for (const std::u16string& table : tables) {
            if (platform::locale::LocaleUpperCase(0, table) == stem) {
                std::ifstream in(entry.path(), std::ios::binary);
                std::stringstream bytes;
                bytes << in.rdbuf();
                files[name] = bytes.str();
            }
        }
    }
    return files;
}

// What an upgraded database holds: each table's version and row count.
std::map<std::string, std::string> Outcome(const std::string& folder) {
    // Missing tables are left out of the map, so two outcomes are equal only if the same tables
    // exist. A table at version 11.1 with three rows gives "11.1 rows 3"; what the rows hold is
    // not compared.
    std::map<std::string, std::string> outcome;
    TFixtureMaker maker(folder);
    for (const TProductTable& table : ProductTables()) {
        auto t = maker.Table(std::u16string(table.Name));
        if (!t->GetExists()) {
            continue;
        }
        t->Open();
        outcome[Utf8(table.Name)] = std::to_string(t->GetUserMajorVersion()) + "." +
                                    std::to_string(t->GetUserMinorVersion()) + " rows " +
                                    std::to_string(t->RecordCount());
        t->Close();
    }
    return outcome;
}

// Each Run builds its own data module and upgrade and destroys them on return, so a second Run on
// the same folder starts from what the first left on disk, as a restarted program would.
class UpgradeVersion11Test : public MigratorTest {
protected:
    // Runs the upgrade once; `failAt` (table, step) throws at that checkpoint. Returns the
    // failure's message, empty when the run completed.
    std::u16string Run(const std::string& folder,
                       const std::pair<std::u16string, std::u16string>& failAt,
                       std::map<std::string, std::string>* visitFilesBefore,
                       std::vector<std::u16string>* visitTables) {
        // The folder reaches the data module only through the process-wide program arguments, so
        // they have to be set before the module is built.
        SetProgramArguments({"QVNMigrator", folder});
        TfrmSplash splash;
        TdataMod dataMod(splash);
        // An ASSERT macro returns without a value and cannot be used in a function that returns a
        // text, hence EXPECT.
        EXPECT_TRUE(dataMod.OpenSession());
        TVersion11Upgrade upgrade(dataMod, splash);
        // Each call overwrites the last snapshot, so after a failure the two outputs describe the
        // visit that failed. Pass both pointers or neither: only the first is tested for null.
        upgrade.OnVisitStart = [&](const std::vector<std::u16string>& tables) {
            if (visitFilesBefore != nullptr) {
                *visitFilesBefore = TableFiles(folder, tables);
                *visitTables = tables;
            }
        };
        // An empty pair, as in Run(folder, {}, ...), matches no checkpoint that carries a table
        // name, so such a run is not interrupted.
        upgrade.OnCheckpoint = [&](const std::u16string& table, const std::u16string& step) {
            if (table == failAt.first && step == failAt.second) {
                throw platform::Exception(u"injected failure");
            }
        };
        try {
            // Only EUpgradeFailed becomes a return value. The injected platform::Exception has to
            // arrive here wrapped by the upgrade; if it came through as it was thrown, it would
            // escape and fail the test.
            upgrade.Run();
        } catch (const EUpgradeFailed& e) {
            return e.Message();
        }
        return {};
    }
};

TEST_F(UpgradeVersion11Test, AFailedVisitIsPutBackAndTheNextRunEndsAsAnUninterruptedOne) {
    const std::string reference = FData.File("reference");
    std::filesystem::create_directory(reference);
    fixture::MakeVersion10Database(reference);
    ASSERT_EQ(Run(reference, {}, nullptr, nullptr), u"");
    // Taken from a run without a failure, this is the yardstick for every case below, since each
    // case starts from the same kind of fixture database.
    const auto expected = Outcome(reference);

    // (table, step) of a checkpoint in visits of every kind: conversions over several
    // tables, a restructure, a conversion before a restructure, the security tables.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"CONFIG", u"conversion"},  {u"FUEL", u"11.1"},
        {u"OBJECTS", u"11.0"},       {u"RECEIPTS", u"conversion"},
        {u"SCHEDULES", u"11.1"},     {u"UCS_USERS", u"conversion of users"},
        {u"EXTHIST", u"conversion"},
    };
    int round = 0;
    for (const auto& failAt : cases) {
        SCOPED_TRACE(Utf8(failAt.first) + " " + Utf8(failAt.second));
        // A folder of its own for each case, "run0", "run1" and so on, keeps one case's leftovers
        // from another.
        const std::string folder = FData.File("run" + std::to_string(round++));
        std::filesystem::create_directory(folder);
        fixture::MakeVersion10Database(folder);
        std::map<std::string, std::string> before;
        std::vector<std::u16string> tables;
        const std::u16string message = Run(folder, failAt, &before, &tables);
        // This also proves that the checkpoint was reached: a table or step name that no longer
        // exists would let the run complete and return an empty text.
        ASSERT_NE(message.find(u" failed at step " + failAt.second + u": injected failure"),
                  std::u16string::npos)
            << Utf8(message);
        // File names and bytes are both compared, so a leftover file of these tables fails the
        // test as surely as a changed one. Tables of earlier visits are not looked at.
        EXPECT_EQ(TableFiles(folder, tables), before);
        EXPECT_FALSE(std::filesystem::exists(folder + "/.qvnmigrator-checkpoint"));
        // The second run continues in the same folder. Rows added twice would show in the row
        // counts of the outcome.
        ASSERT_EQ(Run(folder, {}, nullptr, nullptr), u"");
        EXPECT_EQ(Outcome(folder), expected);
    }
}

TEST_F(UpgradeVersion11Test, CompletesWithoutAnyOptionalTable) {
    const std::string folder = FData.File("db");
    std::filesystem::create_directory(folder);
    fixture::MakeVersion10Database(folder);
    {
        // The inner block destroys this maker before the upgrade opens the same folder.
        TFixtureMaker maker(folder);
        for (const char16_t* name : {u"FUELTANK", u"IMAGES", u"EXTHIST", u"SECUSERS",
                                     u"UCS_PROFILES", u"UCS_USERS", u"UCS_AUDIT"}) {
            maker.Table(name)->DeleteTable();
        }
        // A picture table from before its index was added.
        TTableLayout images{{{u"ImageID", platform::TFieldType::ftAutoInc},
                             {u"SourceID", platform::TFieldType::ftInteger}},
                            {{u"", u"ImageID", {platform::TIndexOption::ixPrimary}}}};
        // Only the major version is set. The table has to end at minor version 1 with an index
        // named SourceID, which the layout above lacks.
        tarn::TTarnTableOptions options;
        options.UserMajorVersion = 11;
        maker.Create(u"OBJECT_IMAGES", images, options);
    }
    ASSERT_EQ(Run(folder, {}, nullptr, nullptr), u"");
    TFixtureMaker maker(folder);
    for (const TProductTable& table : ProductTables()) {
        if (table.Optional) {
            continue;
        }
        auto t = maker.Table(std::u16string(table.Name));
        ASSERT_TRUE(t->GetExists()) << Utf8(table.Name);
        EXPECT_EQ(t->GetUserMinorVersion(), table.MinorVersion) << Utf8(table.Name);
    }
    auto images = maker.Table(u"OBJECT_IMAGES");
    EXPECT_EQ(images->GetUserMinorVersion(), 1);
    images->LoadIndexDefs();
    // Find reports a missing index by throwing, so the absence of an exception is the check.
    EXPECT_NO_THROW(images->IndexDefs().Find(u"SourceID"));
    auto config = maker.Table(u"CONFIG");
    config->Open();
    EXPECT_EQ(config->FieldByName(u"NextTireID")->AsInteger(), 1);  // no tyre inventory
    config->Close();
}

TEST_F(UpgradeVersion11Test, AKilledRunIsPutBackAtTheNextStartAndAnIncompleteCheckpointDropped) {
    const std::string folder = FData.File("db");
    std::filesystem::create_directory(folder);
    fixture::MakeVersion10Database(folder);
    const auto before = TableFiles(folder, {u"PARTS", u"WAREHOUSE"});
    // The checkpoint is driven directly, without an upgrade: Take stands for the start of a visit
    // and RecoverAtStart for the next start of the program.
    TVisitCheckpoint checkpoint(folder);
    checkpoint.Take(u"PARTS", {u"PARTS", u"WAREHOUSE"});
    // The killed run had changed the table and left a journal behind.
    std::ofstream(folder + "/PARTS.dat", std::ios::app) << "half written";
    // PARTS.jnl has the stem PARTS and so belongs to the compared files: the comparison below
    // passes only if recovery also undoes this write.
    std::ofstream(folder + "/PARTS.jnl") << "journal";
    EXPECT_EQ(checkpoint.RecoverAtStart(), std::optional<std::u16string>(u"PARTS"));
    EXPECT_EQ(TableFiles(folder, {u"PARTS", u"WAREHOUSE"}), before);
    EXPECT_FALSE(std::filesystem::exists(folder + "/.qvnmigrator-checkpoint"));

    // A checkpoint whose manifest never got its closing line is dropped, not restored.
    checkpoint.Take(u"PARTS", {u"PARTS"});
    // Cutting the manifest to 30 bytes removes its end and with it the closing line.
    std::filesystem::resize_file(checkpoint.Folder() + "/manifest", 30);
    std::ofstream(folder + "/PARTS.dat", std::ios::app) << "kept";
    // Taken after the append, so the check below fails if recovery puts the older copy of PARTS
    // back.
    const auto changed = TableFiles(folder, {u"PARTS"});
    EXPECT_EQ(checkpoint.RecoverAtStart(), std::nullopt);
    EXPECT_EQ(TableFiles(folder, {u"PARTS"}), changed);
    EXPECT_FALSE(std::filesystem::exists(checkpoint.Folder()));
}

}  // namespace
}  // namespace qvn
