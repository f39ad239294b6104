/*
 * Checks a catalog store from its defaults to its stored record: the CREATE and DROP texts, the
 * exact comparison of secrets, privileges, lock areas and the system tables that describe stores
 * and their files. The tests share a fixture that holds one configuration. A store is made by the
 * configuration's list, filled through its setters, handed back to the list and then used through
 * the reference that Add returns. One test saves the configuration, loads it into a second one and
 * compares both the objects and the bytes.
 */
#include "engines/wrendb/catalog/wdb_store.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/tests/catalog_test_support.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"

namespace wrendb {
namespace {

using testing::U8;

// GoogleTest builds a new object of this class for each test, so the modified flag and the lock
// slots start afresh and the first store added gets slot 1.
class StoreTest : public ::testing::Test {
protected:
    // A remote store as CREATE STORE makes it without optional clauses: ping off.
    TWDBStore& AddRemote(std::u16string_view name) {
        auto item = config.Stores().NewItemWithOwner(config.AdministratorUser());
        auto& store = static_cast<TWDBStore&>(*item);
        store.SetName(name);
        store.SetStoreType(kStoreTypeRemote);
        store.SetUserName(u"Admin");
        // The apostrophe is there to show the doubling in the SQL text, where pw'1 is written as
        // 'pw''1'.
        store.SetPassword(u"pw'1");
        store.SetRemoteStore(u"Backups");
        // A new store has its ping on, so without this call the CREATE text would gain a PING 60
        // line.
        store.SetPing(false);
        // Each call yields the next slot, which gives two stores added here separate lock areas.
        store.SetLockSlot(config.NextStoreLockSlot());
        return static_cast<TWDBStore&>(config.Stores().Add(std::move(item)));
    }

    TWDBConfig config;
};

TEST_F(StoreTest, NewStoreHasTheDefaults) {
    TWDBStore store(&config);
    EXPECT_EQ(store.StoreType(), 0);
    EXPECT_EQ(U8(store.Address()), "127.0.0.1");
    EXPECT_EQ(store.Port(), 12010);
    EXPECT_EQ(store.Signature(), kEngineSignature);
    EXPECT_EQ(store.EncryptionPassword(), kDefaultEncryptionPassword);
    EXPECT_EQ(store.Compression(), 6);
    EXPECT_EQ(store.Timeout(), 180);
    EXPECT_TRUE(store.Ping());
    EXPECT_EQ(store.PingInterval(), 60);
}

TEST_F(StoreTest, WritesCreateTexts) {
    TWDBStore& remote = AddRemote(u"Remote");
    // Compression 6 and timeout 180 are the defaults and leave no line in the text. The address
    // and the port are written although they hold their defaults too.
    EXPECT_EQ(U8(remote.GetCreateSQL()),
              "CREATE STORE \"Remote\" AS\r\n"
              "REMOTE ADDRESS '127.0.0.1'\r\n"
              "PORT 12010\r\n"
              "USER 'Admin'\r\n"
              "PASSWORD 'pw''1'\r\n"
              "STORE \"Backups\"");
    EXPECT_EQ(U8(remote.GetDropSQL()), "DROP STORE \"Remote\"");

    // With the address empty the text names the host instead, and with port 0 it names the
    // service.
    remote.SetAddress(u"");
    remote.SetHost(u"backup.example");
    remote.SetPort(0);
    remote.SetService(u"wrendb");
    remote.SetEncrypted(true);
    remote.SetCompression(9);
    remote.SetTimeout(30);
    // The line break at the end is dropped from the text, which closes with 'Off-site'.
    remote.SetDescription(u"Off-site\r\n");
    EXPECT_EQ(U8(remote.GetCreateSQL()),
              "CREATE STORE \"Remote\" AS\r\n"
              "REMOTE HOST 'backup.example'\r\n"
              "SERVICE 'wrendb'\r\n"
              "USER 'Admin'\r\n"
              "PASSWORD 'pw''1'\r\n"
              "STORE \"Backups\"\r\n"
              "ENCRYPTED\r\n"
              "COMPRESSION 9\r\n"
              "TIMEOUT 30\r\n"
              "DESCRIPTION 'Off-site'");

    // This store doesn't join the list, so item must stay alive for as long as local is used.
    auto item = config.Stores().NewItem();
    auto& local = static_cast<TWDBStore&>(*item);
    local.SetName(u"Local");
    local.SetStoreType(kStoreTypeLocal);
    local.SetPath(u"/var/backups/it's");
    local.SetEncrypted(true);  // not part of a local store's text
    local.SetAttributes(u"kind=disk");
    EXPECT_EQ(U8(local.GetCreateSQL()),
              "CREATE STORE \"Local\" AS\r\nLOCAL PATH '/var/backups/it''s'\r\n"
              "ATTRIBUTES 'kind=disk'");
}

// The ping is written whenever it is on, 60 seconds included, so that the text recreates it.
TEST_F(StoreTest, PingLineFollowsThePing) {
    TWDBStore& store = AddRemote(u"Remote");
    EXPECT_EQ(U8(store.GetCreateSQL()).find("PING"), std::string::npos);
    store.SetPing(true);
    EXPECT_NE(U8(store.GetCreateSQL()).find("\r\nPING 60"), std::string::npos);
    store.SetPingInterval(45);
    EXPECT_NE(U8(store.GetCreateSQL()).find("\r\nPING 45"), std::string::npos);
}

// Secrets compare exactly: a change of case is kept and survives the text.
TEST_F(StoreTest, SecretsCompareExactly) {
    TWDBStore& store = AddRemote(u"Remote");
    // The flag is cleared before each setter so that the next check sees the effect of that setter
    // alone.
    config.SetModified(false);
    store.SetPassword(u"PW'1");
    EXPECT_TRUE(config.IsModified());
    EXPECT_EQ(U8(store.Password()), "PW'1");
    config.SetModified(false);
    store.SetUserName(u"ADMIN");  // other texts ignore case
    EXPECT_FALSE(config.IsModified());

    store.SetEncryptionPassword(u"QuarMintoby");
    store.SetSignature(std::u16string(kEngineSignature) + u"");
    std::string sql = U8(store.GetCreateSQL());
    EXPECT_NE(sql.find("\r\nENCRYPTION PASSWORD 'QuarMintoby'"), std::string::npos);
    EXPECT_EQ(sql.find("SIGNATURE"), std::string::npos);
    std::u16string upperSignature(kEngineSignature);
    // One changed character is enough to make the signature differ from the default, and only then
    // is its line written.
    upperSignature[0] = u'w';
    store.SetSignature(upperSignature);
    EXPECT_NE(U8(store.GetCreateSQL()).find("\r\nSIGNATURE 'wrenDB"), std::string::npos);

    // The form for non-administrators hides both passwords.
    sql = U8(store.GetCreateSQLHidingPasswords());
    EXPECT_NE(sql.find("\r\nPASSWORD '<Password>'\r\n"), std::string::npos);
    EXPECT_NE(sql.find("\r\nENCRYPTION PASSWORD '<Password>'"), std::string::npos);
    EXPECT_EQ(sql.find("QuarMintoby"), std::string::npos);
    // The text would show the password PW'1 with its apostrophe doubled, so the doubled form is
    // the one to search for.
    EXPECT_EQ(sql.find("PW''1"), std::string::npos);
}

TEST_F(StoreTest, PrivilegesAndLockAreas) {
    TWDBStore& first = AddRemote(u"A");
    TWDBStore& second = AddRemote(u"B");
    EXPECT_EQ(first.LockSlot(), 1);
    EXPECT_EQ(second.LockSlot(), 2);
    // The offset is a fixed base plus the slot times 4096. Slot 2 adds 8192, and as an area is
    // 4096 bytes long it ends where that of slot 3 would begin.
    EXPECT_EQ(second.GetLockOffset(kLockTypeShared), 33562626 + 2 * 4096);
    EXPECT_EQ(second.GetLockLength(kLockTypeExclusive), 4096);
    EXPECT_EQ(second.GetLockLength(kLockTypeTransaction), 0);

    TWDBUser& admin = *config.AdministratorUser();
    first.GrantAllPrivileges(*config.SystemUser(), admin);
    // Granting all privileges leaves a store with just the four that apply to it. The loop tries
    // each number below kPrivilegeAll, so a privilege too many fails as well as a missing one.
    for (int32_t number = 0; number < kPrivilegeAll; ++number) {
        const bool granted = number == kPrivilegeSelect || number == kPrivilegeCreate ||
                             number == kPrivilegeAlter || number == kPrivilegeDrop;
        EXPECT_EQ(first.UserHasPrivilege(admin, number), granted) << number;
    }
}

TEST_F(StoreTest, ConfigurationWithStoresReadsBackEqual) {
    TWDBStore& store = AddRemote(u"Remote");
    store.SetEncryptionPassword(u"other");
    store.SetPingInterval(90);
    store.SetPing(true);
    TWDBMemoryStream first(1);
    config.SaveToStream(first, false);
    // Saving leaves the position behind the last byte, so the stream is rewound before it is read.
    first.SetPosition(0);
    TWDBConfig loaded(1);
    loaded.LoadFromStream(first);
    ASSERT_EQ(loaded.Stores().Count(), 1);
    const TWDBStore& read = loaded.Stores().Items(0);
    EXPECT_TRUE(read.IsEqual(store, true));
    EXPECT_EQ(U8(read.EncryptionPassword()), "other");
    EXPECT_EQ(read.PingInterval(), 90);
    EXPECT_EQ(read.LockSlot(), 1);
    EXPECT_EQ(U8(loaded.Stores().Items(0).GetCreateSQL()), U8(store.GetCreateSQL()));
    TWDBMemoryStream second(1);
    loaded.SaveToStream(second, false);
    // The sizes must agree before the bytes are compared, because this form of std::equal reads as
    // many bytes from the second stream as the first one has.
    ASSERT_EQ(first.Size(), second.Size());
    EXPECT_TRUE(std::equal(first.Bytes().begin(), first.Bytes().end(), second.Bytes().begin()));

    // Assign copies everything but the lock slot.
    TWDBStore copy(&config);
    copy.Assign(store);
    // A copied slot would make two stores lock the same bytes, so the copy stays at 0 until it is
    // given one of its own.
    EXPECT_EQ(copy.LockSlot(), 0);
    EXPECT_EQ(U8(copy.Password()), "pw'1");
    EXPECT_EQ(copy.PingInterval(), 90);
}

TEST_F(StoreTest, DefinesItsSystemTables) {
    TWDBSystemTableDef stores;
    config.Stores().DefineSystemTable(config, stores);
    EXPECT_EQ(U8(stores.Name), "Stores");
    ASSERT_EQ(stores.Columns.size(), 21u);
    // A missing column ends the test here, before the next line dereferences the result.
    ASSERT_NE(stores.FindColumn(u"Password"), nullptr);
    EXPECT_FALSE(stores.FindColumn(u"Password")->CaseInsensitive);
    EXPECT_FALSE(stores.FindColumn(u"EncryptionPassword")->CaseInsensitive);
    EXPECT_TRUE(stores.FindColumn(u"Host")->CaseInsensitive);
    TWDBStoreFiles files(&config);
    TWDBSystemTableDef filesTable;
    files.DefineSystemTable(config, filesTable);
    EXPECT_EQ(filesTable.Columns.size(), 4u);
    EXPECT_EQ(filesTable.Indexes.size(), 3u);
}

}  // namespace
}  // namespace wrendb
