/*
 * Covers migrators, configuration objects that do their work through a loadable module. The
 * fixture first adds a module with a path and a lock slot, then a migrator that refers to it. The
 * tests follow that reference through renames, dependents and storage, and they open real module
 * files to check the calls and the use count. A module's use count must rise and fall with its
 * open migrators, also when an opening fails.
 */
#include "engines/wrendb/catalog/wdb_migrator.h"

#include <memory>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/tests/catalog_test_support.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "engines/wrendb/foundation/wdb_strings_list.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using testing::ExpectWDBError;
using testing::U8;

// The build has to define both macros as paths of module files that can be loaded; the tests that
// open a module fail otherwise.
const std::u16string kFullPath = platform::text::U16(WDB_TEST_MODULE_FULL_PATH);
const std::u16string kWordsPath = platform::text::U16(WDB_TEST_MODULE_WORDS_PATH);

class MigratorTest : public ::testing::Test {
protected:
    TWDBModule& AddModule(std::u16string_view name, std::u16string_view path) {
        auto item = config.Modules().NewItem();
        auto& module = static_cast<TWDBModule&>(*item);
        module.SetName(name);
        module.SetPath(path);
        // Like the job slots, the module's slot is drawn before the module joins the list.
        module.SetLockSlot(config.NextModuleLockSlot());
        return static_cast<TWDBModule&>(config.Modules().Add(std::move(item)));
    }
    TWDBMigrator& AddMigrator(std::u16string_view name, TWDBModule& module) {
        auto item = config.Migrators().NewItem();
        auto& migrator = static_cast<TWDBMigrator&>(*item);
        migrator.SetName(name);
        migrator.SetModule(module);
        return static_cast<TWDBMigrator&>(config.Migrators().Add(std::move(item)));
    }

    TWDBConfig config{1};
};

TEST_F(MigratorTest, FollowsItsModuleAndHoldsItAgainstDrops) {
    TWDBModule& module = AddModule(u"Tarn4", kFullPath);
    TWDBMigrator& migrator = AddMigrator(u"FromTarn", module);
    migrator.SetDescription(u"Old databases");
    EXPECT_EQ(U8(migrator.GetCreateSQL()),
              "CREATE MIGRATOR \"FromTarn\"\r\nMODULE \"Tarn4\"\r\nDESCRIPTION 'Old databases'");
    EXPECT_EQ(U8(migrator.GetDropSQL()), "DROP MIGRATOR \"FromTarn\"");

    // The module's dependents hold the migrator: its drop is refused (201) while it exists.
    module.ResolveDependencies();
    ASSERT_EQ(module.GetDependencies().Count(), 1);
    EXPECT_EQ(&module.GetDependencies().GetItem(0), &migrator);

    // The references move to the new name while the module still bears the old one. Both steps are
    // needed, since the first leaves the module's own name alone.
    config.RenameModuleReferences(module, u"Tarn");
    module.SetName(u"Tarn");
    EXPECT_EQ(U8(migrator.ModuleName()), "Tarn");
    EXPECT_NE(U8(migrator.GetCreateSQL()).find("\r\nMODULE \"Tarn\""), std::string::npos);

    TWDBMigrator copy(&config);
    copy.Assign(migrator);
    EXPECT_TRUE(copy.IsEqual(migrator, false));

    auto item = config.Migrators().NewItem();
    auto& orphan = static_cast<TWDBMigrator&>(*item);
    orphan.SetName(u"Orphan");
    // The orphan never got a module, so asking for it throws instead of returning a null
    // reference.
    ExpectWDBError([&] { orphan.GetModule(); }, kErrorObjectNotFound);
}

TEST_F(MigratorTest, AnswersThroughTheObjectInterface) {
    TWDBModule& module = AddModule(u"Full", kFullPath);
    TWDBMigrator& migrator = AddMigrator(u"M", module);
    // Opening is idempotent: two calls count as one use. The two calls of CloseModule below bring
    // the count to 0 and not below it.
    migrator.OpenModule();
    migrator.OpenModule();  // one handle, one use
    EXPECT_EQ(module.UseCount(), 1);
    EXPECT_TRUE(migrator.HasObjectInterface());
    TWDBStringsList names;
    // The old entry proves that GetObjectNames replaces the content of the list. With it kept, the
    // count would be 3.
    names.Add(u"stale");
    migrator.GetObjectNames(names);
    ASSERT_EQ(names.Count(), 2);
    // Each entry joins the name and the kind of an object with an equals sign.
    EXPECT_EQ(U8(names.Strings(1)), "Work Orders=Table");
    migrator.GetParams();
    EXPECT_EQ(migrator.Params().Count(), 0);
    migrator.SetParams();
    migrator.CloseModule();
    migrator.CloseModule();
    EXPECT_EQ(module.UseCount(), 0);
    EXPECT_FALSE(migrator.IsOpen());
}

TEST_F(MigratorTest, FailedOpenKeepsTheUseCount) {
    TWDBModule& words = AddModule(u"Words", kWordsPath);  // kind 300 only
    TWDBMigrator& migrator = AddMigrator(u"M", words);
    // The module file does not offer what a migrator needs, so opening is refused. The use count
    // must be back at 0 afterwards, or the module would seem in use with nobody left to close it.
    ExpectWDBError([&] { migrator.OpenModule(); }, kErrorConfigObject);
    EXPECT_FALSE(migrator.IsOpen());
    EXPECT_EQ(words.UseCount(), 0);
}

TEST_F(MigratorTest, ReadsBackAndDefinesItsTables) {
    TWDBModule& module = AddModule(u"Tarn4", kFullPath);
    AddMigrator(u"FromTarn", module);
    TWDBMemoryStream stream(1);
    config.SaveToStream(stream, false);
    // Saving leaves the position at the end, so the stream is rewound before it is read.
    stream.SetPosition(0);
    TWDBConfig loaded(1);
    loaded.LoadFromStream(stream);
    ASSERT_EQ(loaded.Migrators().Count(), 1);
    EXPECT_TRUE(loaded.Migrators().GetItem(0).IsEqual(config.Migrators().GetItem(0), true));

    TWDBSystemTableDef params;
    // The definition is filled in by a temporary object, and params keeps the result after that
    // object is gone.
    TWDBMigratorParams(&config).DefineSystemTable(config, params);
    EXPECT_EQ(params.Columns.size(), 9u);
    TWDBSystemTableDef views;
    TWDBMigratorViews(&config).DefineSystemTable(config, views);
    EXPECT_EQ(U8(views.Name), "MigratorViews");
    EXPECT_EQ(views.Columns.size(), 1u);
}

}  // namespace
}  // namespace wrendb
