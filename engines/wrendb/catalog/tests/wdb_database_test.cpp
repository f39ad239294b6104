/*
 * Tests databases as objects of a configuration: the built-in ones, lookup by name, grants, SQL
 * texts, lock ranges, reading of older records and the copying of a whole configuration. Most
 * tests create a TWDBConfig, add databases to it through AddDatabase and check what the
 * configuration reports. The event tests add a catalog and handlers that count how often a
 * database is opened, closed or updated. There the user Ann is renamed or released through the
 * database, which has to reach the catalog between matching begin and end calls.
 */
#include "engines/wrendb/catalog/wdb_database.h"

#include <memory>
#include <set>
#include <stdexcept>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/tests/catalog_fixture.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"

namespace wrendb {
namespace {

using testing::ExpectWDBErrorContaining;
using testing::U8;

// The privilege numbers granted to grantee on database.
std::set<int32_t> GrantedTo(const TWDBDatabaseContainer& database, std::u16string_view grantee) {
    std::set<int32_t> numbers;
    for (int32_t i = 0; i < database.Privileges().Count(); ++i) {
        if (database.Privileges().Items(i).GranteeName() == grantee) {
            numbers.insert(database.Privileges().Items(i).Privilege());
        }
    }
    return numbers;
}

// The name is set before Add, which checks it against the databases already there. The
// configuration owns the result, so the reference lasts until the database is extracted or the
// configuration goes away.
TWDBDatabaseContainer& AddDatabase(TWDBConfig& config, std::u16string_view name) {
    auto item = config.Databases().NewItemWithOwner(config.AdministratorUser());
    item->SetName(name);
    return static_cast<TWDBDatabaseContainer&>(config.Databases().Add(std::move(item)));
}

TEST(DatabaseTest, NewConfigurationHasItsBuiltInDatabases) {
    TWDBConfig config(1);
    // The two built-in databases take the last of these IDs, 8 and 9.
    EXPECT_EQ(config.IDCounter(), 9);
    TWDBDatabaseContainer& configuration = *config.ConfigurationDatabase();
    TWDBDatabaseContainer& cache = *config.CursorCacheDatabase();
    EXPECT_EQ(configuration.ID(), 8);
    EXPECT_EQ(U8(configuration.GetName()), "Configuration");
    EXPECT_TRUE(configuration.System() && configuration.ReadOnly() && configuration.BuiltIn());
    EXPECT_EQ(GrantedTo(configuration, u"Public"), (std::set<int32_t>{kPrivilegeSelect}));
    EXPECT_EQ(cache.ID(), 9);
    EXPECT_EQ(U8(cache.GetName()), "__Cursor__Cache");
    EXPECT_TRUE(cache.System() && !cache.ReadOnly() && cache.BuiltIn());
    EXPECT_EQ(
        GrantedTo(cache, u"Public"),
        (std::set<int32_t>{kPrivilegeSelect, kPrivilegeCreate, kPrivilegeAlter, kPrivilegeDrop,
                           kPrivilegeMaintain, kPrivilegeBackup, kPrivilegeRestore}));
    EXPECT_EQ(config.NextUserLockSlot(), 3);
    EXPECT_EQ(config.NextJobLockSlot(), 1);
    EXPECT_EQ(config.NextStoreLockSlot(), 1);

    // The file holds the Administrator and nothing of the System objects.
    TWDBMemoryStream stream(1);
    config.SaveToStream(stream, false);
    stream.SetPosition(0);
    TWDBConfig loaded(1);
    loaded.LoadFromStream(stream);
    // The target had its own built-in databases before the load, and there are still two
    // afterwards, so loading neither doubles nor loses them.
    EXPECT_EQ(loaded.Databases().Count(), 2);
    // The pointer has to refer to the entry in the list after the load, not to an object the load
    // replaced.
    EXPECT_EQ(loaded.ConfigurationDatabase(), &loaded.Databases().Items(0));
    EXPECT_EQ(loaded.Users().Count(), 2);
}

// The list looks databases up by their stored names: any case, renames and drops reach both the
// lookup and the duplicate check, which names the database holding the name.
TEST(DatabaseTest, DatabasesAreFoundAndRefusedByNameInAnyCase) {
    TWDBConfig config(1);
    for (int i = 0; i < 20; ++i) {
        AddDatabase(config, u"Db" + platform::text::U16(std::to_string(i)));
    }
    TWDBDatabaseContainer& sales = AddDatabase(config, u"Sales");
    EXPECT_EQ(config.Databases().FindByName(u"SALES", false), &sales);
    EXPECT_EQ(config.Databases().FindByName(u"configuration", false),
              config.ConfigurationDatabase());
    // Trailing blanks do not make a name different, just as case does not.
    testing::ExpectWDBError([&] { AddDatabase(config, u"sales  "); }, kErrorObjectExists);
    // Renames the database inside the list. The old name has to become free at once, which the
    // second Sales below depends on, and the new one has to be taken.
    sales.SetName(u"Orders");
    EXPECT_EQ(config.Databases().FindByName(u"sales", false), nullptr);
    EXPECT_EQ(config.Databases().FindByName(u"ORDERS", false), &sales);
    AddDatabase(config, u"Sales");
    ExpectWDBErrorContaining([&] { AddDatabase(config, u"orders"); }, kErrorObjectExists,
                             u"Orders");
    // Extract hands ownership to the caller, and reset destroys the database. Passing true makes a
    // missing Db7 an error here instead of a null dereference. Afterwards the name can be used
    // again.
    config.Databases().Extract(*config.Databases().FindByName(u"db7", true)).reset();
    EXPECT_EQ(config.Databases().FindByName(u"Db7", false), nullptr);
    AddDatabase(config, u"DB7");
}

// The built-in databases' grants are made when their list is first used: they are the grants a
// database given them at once holds, in the same order, and a later grant finds them (Public's
// Select is not granted twice).
TEST(DatabaseTest, BuiltInGrantsMadeLaterMatchGrantsMadeAtOnce) {
    TWDBConfig config(1);
    TWDBDatabaseContainer& eager = AddDatabase(config, u"Eager");
    // Builds by hand, step by step, what the configuration database is expected to hold: the
    // System flag, the default grants and Select for Public.
    eager.SetSystem(true);
    eager.GrantDefaultPrivileges();
    eager.GrantPrivilege(*config.SystemUser(), *config.PublicRole(), kPrivilegeSelect);
    TWDBDatabaseContainer& configuration = *config.ConfigurationDatabase();
    // This is the later grant. Public already has Select on both databases, so it has to be
    // recognized there and six new grants added.
    for (TWDBDatabaseContainer* database : {&configuration, &eager}) {
        database->GrantAllPrivileges(*config.SystemUser(), *config.PublicRole());
    }
    // Lists grantee, grantor, number and System flag in list order, so a difference in order or a
    // repeated grant makes the comparison fail.
    const auto grants = [](const TWDBDatabaseContainer& database) {
        std::vector<std::string> list;
        for (int32_t i = 0; i < database.Privileges().Count(); ++i) {
            const TWDBPrivilege& privilege = database.Privileges().Items(i);
            list.push_back(U8(privilege.GranteeName()) + " " + U8(privilege.GrantorName()) + " " +
                           std::to_string(privilege.Privilege()) +
                           (privilege.System() ? " system" : ""));
        }
        return list;
    };
    EXPECT_EQ(grants(configuration), grants(eager));
    // System's seven, Administrators' Select, Public's seven.
    EXPECT_EQ(configuration.Privileges().Count(), 15);
}

TEST(DatabaseTest, WritesCreateTextsAndGrantsItsPrivileges) {
    TWDBConfig config(1);
    TWDBDatabaseContainer& memory = AddDatabase(config, u"Scratch");
    memory.SetInMemory(true);
    memory.SetEncryptedCatalog(true);
    // A database in memory is written with IN MEMORY in the place where the other one has its
    // PATH.
    EXPECT_EQ(U8(memory.GetCreateSQL()),
              "CREATE DATABASE \"Scratch\"\r\nIN MEMORY\r\nENCRYPTED CATALOG");
    TWDBDatabaseContainer& files = AddDatabase(config, u"Sales");
    // The apostrophe has to be doubled inside the quoted SQL text, giving '/data/it''s'.
    files.SetPath(u"/data/it's");
    files.SetDescription(u"Sales data");
    EXPECT_EQ(U8(files.GetCreateSQL()),
              "CREATE DATABASE \"Sales\"\r\nPATH '/data/it''s'\r\nUNENCRYPTED CATALOG\r\n"
              "DESCRIPTION 'Sales data'");
    EXPECT_EQ(U8(files.GetDropSQL()), "DROP DATABASE \"Sales\"");

    files.GrantAllPrivileges(*config.SystemUser(), *config.PublicRole());
    // All seven privileges are there; the numbers 1 to 3 are not among them.
    EXPECT_EQ(GrantedTo(files, u"Public"), (std::set<int32_t>{0, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(files.GetLockOffset(kLockTypeShared), 4096);
    EXPECT_EQ(files.GetLockOffset(kLockTypeRead), 16793601);
    EXPECT_EQ(files.GetLockLength(kLockTypeWrite), 16777216);
    // The transaction range ends where the read range begins: 16789505 + 4096 = 16793601. Changing
    // one of these values without the others would make the ranges overlap or leave a gap.
    EXPECT_EQ(files.GetLockOffset(kLockTypeTransaction), 16789505);
    EXPECT_EQ(files.GetLockLength(kLockTypeTransaction), 4096);
}

TEST(DatabaseTest, ReadsRecordsOfOlderVersions) {
    // The flags tell which optional fields a record of that version holds: 10500 has neither,
    // 20300 has the encryption flag, and 20400 has the collation too.
    struct Case {
        int64_t Version;
        bool HasEncrypted;
        bool HasCollation;
    };
    for (const Case& c :
         {Case{10500, false, false}, Case{20300, true, false}, Case{20400, true, true}}) {
        SCOPED_TRACE(c.Version);
        TWDBConfig old(1);
        // The reader takes the version from its configuration, so it has to be set before the
        // record is read.
        old.SetVersion(c.Version);
        TWDBDatabaseContainer source(&old);
        source.SetName(u"Old");
        TWDBMemoryStream stream(1);
        // Calls the base class's version to write just the common part; the database's own fields
        // follow by hand in the layout of the older version.
        source.TWDBPrivilegedConfigObject::SaveToStream(stream, false);
        stream.WriteString(u"/db");
        stream.WriteBoolean(false);
        if (c.HasEncrypted) {
            stream.WriteBoolean(true);
        }
        stream.WriteInteger(4096);
        if (c.HasCollation) {
            stream.WriteInteger(1033);
        }
        stream.SetPosition(0);
        TWDBDatabaseContainer read(&old);
        read.LoadFromStream(stream);
        // Nothing may be left over. A reader that skipped the collation of a 20400 record would
        // leave its integer unread.
        EXPECT_EQ(stream.GetRemaining(), 0);
        EXPECT_EQ(U8(read.Path()), "/db");
        // A field the record does not hold gets its default: false for the encryption flag and 0
        // for the collation.
        EXPECT_EQ(read.EncryptedCatalog(), c.HasEncrypted);
        EXPECT_EQ(read.DefaultCollation(), c.HasCollation ? 1033 : 0);
        EXPECT_EQ(read.Setting(), 4096);
    }
}

class DatabaseEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto item = db.Config.Users().NewItem();
        item->SetName(u"Ann");
        user = static_cast<TWDBUser*>(&db.Config.Users().Add(std::move(item)));
        database = &AddDatabase(db.Config, u"Sales");
        // The handlers read catalog when they run, so a test can change what opening yields at any
        // time. It starts as null, which stands for a catalog that could not be read. Other
        // databases are ignored, to keep the counts exact.
        db.Config.OnOpenDatabase = [this](TWDBConfig&, TWDBDatabaseContainer& d) {
            if (&d == database) {
                ++opened;
                d.SetCatalog(catalog);
            }
        };
        db.Config.OnCloseDatabase = [this](TWDBConfig&, TWDBDatabaseContainer& d) {
            if (&d == database) {
                ++closed;
            }
        };
        // The built-in databases get their (empty) catalogs from the session layer too.
        db.Config.ConfigurationDatabase()->SetCatalog(&db.Catalog);
        db.Config.CursorCacheDatabase()->SetCatalog(&db.Catalog);
    }

    testing::TestCatalog db{1};
    TWDBUser* user = nullptr;
    TWDBDatabaseContainer* database = nullptr;
    // Null until a test points it at db.Catalog; the open handler passes it on as it is.
    TWDBCatalog* catalog = nullptr;
    int opened = 0;
    int closed = 0;
};

// The database is closed even when collecting fails: without a catalog the call raises an error,
// yet opened and closed both reach 1. With a catalog the second call succeeds and both reach 2.
TEST_F(DatabaseEventsTest, CollectingDependentsOpensAndClosesTheDatabase) {
    ExpectWDBErrorContaining([&] { database->AddDependentsTo(*user); }, kErrorMetadata,
                             u"The catalog was not read properly");
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(closed, 1);
    catalog = &db.Catalog;
    database->AddDependentsTo(*user);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(closed, 2);
}

// The routines and views of the default schema are told about their owners as its tables are.
TEST_F(DatabaseEventsTest, RoutinesOfTheCatalogFollowTheirOwner) {
    catalog = &db.Catalog;
    database->SetCatalog(catalog);
    // The function is created with Ann as its owner; that ownership is the dependency looked for
    // below.
    std::unique_ptr<TWDBConfigObject> item = db.Schema().Functions().NewItemWithOwner(user);
    item->SetName(u"Calc");
    auto& function = static_cast<TWDBFunction&>(db.Schema().Functions().Add(std::move(item)));
    database->AddDependentsTo(*user);
    bool found = false;
    for (int32_t i = 0; i < user->GetDependencies().Count(); ++i) {
        // Compares addresses, so another object of the same name would not count.
        found = found || &user->GetDependencies().GetItem(i) == &function;
    }
    EXPECT_TRUE(found);
    database->RenameReference(*user, u"Anne");
    EXPECT_EQ(U8(function.OwnerName()), "Anne");
}

// A rename succeeds in the configuration even when the catalog cannot be updated.
TEST_F(DatabaseEventsTest, FailedCatalogUpdateIsCancelledAndDropped) {
    int cancelled = 0;
    int ended = 0;
    // Fails for the tested database alone. The two handlers below count calls for whichever
    // database they are given.
    db.Config.OnBeginCatalogUpdate = [&](TWDBConfig&, TWDBDatabaseContainer& d) {
        if (&d == database) {
            throw std::runtime_error("locked");
        }
    };
    db.Config.OnCancelCatalogUpdate = [&](TWDBConfig&, TWDBDatabaseContainer&) { ++cancelled; };
    db.Config.OnEndCatalogUpdate = [&](TWDBConfig&, TWDBDatabaseContainer&) { ++ended; };
    // Must return normally: the exception from the begin handler may not reach the caller.
    database->RenameReference(*user, u"Anne");
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(cancelled, 0);  // Begin itself failed: nothing to cancel

    // With the failing handler removed the update does begin. It then finds no catalog, so it has
    // to be cancelled, which raises cancelled to 1 while ended stays at 0.
    db.Config.OnBeginCatalogUpdate = nullptr;
    database->ReleaseReference(*user);  // no catalog: cancelled, not reported
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(ended, 0);
    catalog = &db.Catalog;
    database->SetCatalog(catalog);
    // With a catalog in place the update runs through, and ended goes up for the first time.
    database->RenameReference(*user, u"Anne");
    EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace wrendb

namespace wrendb {
namespace {

// Each root copies the lists of the other and frees only its own.
TEST(ConfigAssignTest, CopiesEveryListAndOwnsTheCopies) {
    TWDBConfig target(1);
    {
        TWDBConfig source(1);
        TWDBDatabaseContainer& sales = AddDatabase(source, u"Sales");
        sales.SetPath(u"/data/sales");
        auto item = source.Users().NewItem();
        item->SetName(u"Ann");
        source.Users().Add(std::move(item));
        target.Assign(source);
        EXPECT_EQ(target.IDCounter(), source.IDCounter());
        // Two built-in databases and Sales make 3. The target's own built-in databases are not
        // kept beside the copied ones, which would make 5.
        ASSERT_EQ(target.Databases().Count(), 3);
        EXPECT_NE(&target.Databases().Items(2), &sales);
    }
    EXPECT_EQ(U8(target.Databases().Items(2).GetName()), "Sales");
    EXPECT_EQ(U8(target.Databases().Items(2).Path()), "/data/sales");
    EXPECT_NE(target.Users().FindByName(u"Ann", false), nullptr);
    // The test added Ann as a user and nothing else, so this entry was made by the source
    // configuration and has to be copied as well.
    EXPECT_NE(target.Authorizations().FindByName(u"Ann", false), nullptr);
}

}  // namespace
}  // namespace wrendb
