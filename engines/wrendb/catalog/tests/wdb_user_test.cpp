/*
 * Tests the users, roles, grants and privileges of a configuration held in memory, together with
 * how it is written to and read back from a stream. A test starts from a new configuration, adds
 * users and roles through the fixture's helpers, and then checks the objects' answers, generated
 * SQL or error texts. Privileges need an object to protect, so a small table kind and its list
 * stand in for one; the test owns that list and attaches it to the configuration with SetOwner.
 * Privilege answers are cached per table, so a role granted after a question was asked is followed
 * by ClearPrivilegeCache.
 */
#include "engines/wrendb/catalog/wdb_user.h"

#include <memory>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/tests/catalog_test_support.h"
#include "engines/wrendb/catalog/wdb_authorization.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_data_types.h"
#include "engines/wrendb/catalog/wdb_privileged_config_object.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_word_generator.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_literals.h"

namespace wrendb {
namespace {

using testing::ExpectWDBError;

// A privileged kind for the tests: a "table" in a list of tables.
class TestTable : public TWDBPrivilegedConfigObject {
public:
    using TWDBPrivilegedConfigObject::TWDBPrivilegedConfigObject;
    std::u16string GetObjectType() const override { return u"table"; }
};

// The list lives in the test, not in the configuration, so a test that drops a user must also call
// ReleaseReference on the list itself. The object type becomes part of error texts such as "The
// table Items does not exist".
class TestTables : public TWDBPrivilegedConfigObjects {
public:
    using TWDBPrivilegedConfigObjects::TWDBPrivilegedConfigObjects;
    std::u16string GetObjectType() const override { return u"table"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override {
        return std::make_unique<TestTable>(Root());
    }
    // The owner is handed over at construction, so a table made this way has its owner before it
    // is named or added to the list.
    std::unique_ptr<TWDBConfigObject> CreateItemWithOwner(TWDBUser* user) override {
        return std::make_unique<TestTable>(Root(), user);
    }
};

class UserTest : public ::testing::Test {
protected:
    // Returns the reference that Add gives back, because the local pointer is empty once it has
    // been moved. An error raised in any step passes through to the caller, which is why tests
    // wrap the whole helper in ExpectWDBError.
    TWDBUser& AddUser(std::u16string_view name) {
        auto item = config.Users().NewItem();
        auto& user = static_cast<TWDBUser&>(*item);
        user.SetName(name);
        user.SetPassword(u"secret");
        // A new configuration answers 3 here before any user is added.
        user.SetLockSlot(config.NextUserLockSlot());
        return static_cast<TWDBUser&>(config.Users().Add(std::move(item)));
    }
    TWDBRole& AddRole(std::u16string_view name) {
        auto item = config.Roles().NewItem();
        item->SetName(name);
        return static_cast<TWDBRole&>(config.Roles().Add(std::move(item)));
    }
    TestTable& AddTable(TestTables& tables, std::u16string_view name, TWDBUser* owner) {
        auto item = tables.NewItemWithOwner(owner);
        item->SetName(name);
        return static_cast<TestTable&>(tables.Add(std::move(item)));
    }

    // The argument is the character set; the data type test at the end runs with both 0 and 1. The
    // test framework builds a new fixture for each test, so changes to these objects never carry
    // over.
    TWDBConfig config{1};
};

TEST_F(UserTest, NewConfigurationHoldsTheBuiltInObjects) {
    EXPECT_EQ(config.DefaultWordGenerator()->ID(), 3);
    EXPECT_EQ(config.SystemUser()->ID(), 4);
    EXPECT_EQ(config.AdministratorsRole()->ID(), 5);
    EXPECT_EQ(config.PublicRole()->ID(), 6);
    EXPECT_EQ(config.AdministratorUser()->ID(), 7);
    EXPECT_EQ(config.IDCounter(), 9);
    EXPECT_EQ(config.NextUserLockSlot(), 3);
    EXPECT_TRUE(config.IsAdministrator(*config.SystemUser()));
    EXPECT_TRUE(config.IsAdministrator(*config.AdministratorUser()));
    // Two users, System and Administrator, plus two roles, Administrators and Public.
    EXPECT_EQ(config.Authorizations().Count(), 4);
    EXPECT_EQ(config.DefaultWordGenerator()->GetCreateSQL(), u"");
    // Administrator rights come from holding the Administrators role, not from being the built-in
    // user, so revoking the role ends them.
    config.AdministratorUser()->RevokeRole(*config.AdministratorsRole());
    EXPECT_FALSE(config.IsAdministrator(*config.AdministratorUser()));
}

TEST_F(UserTest, StoresOnlyTheAdministratorOfANewConfiguration) {
    TWDBMemoryStream stream(1);
    config.SaveToStream(stream, false);
    // Writing leaves the position at the end, so the stream must be rewound before it is read.
    stream.SetPosition(0);
    EXPECT_EQ(stream.ReadLargeInt(), kCurrentConfigVersion);
    EXPECT_EQ(stream.ReadInteger(), 9);
    EXPECT_EQ(stream.ReadInteger(), 0);  // text filters
    // Each list starts with its item count. The built-in word generator exists in memory but is
    // not stored, hence 0; in the same way the System user is missing from the user count below.
    EXPECT_EQ(stream.ReadInteger(), 0);  // word generators
    EXPECT_EQ(stream.ReadInteger(), 0);  // migrators
    EXPECT_EQ(stream.ReadInteger(), 1);  // users: Administrator
    // The first value of the user record is its ID, here that of Administrator.
    EXPECT_EQ(stream.ReadInteger(), 7);
}

// A body of an older version holds only the lists that version knew.
TEST_F(UserTest, LoadsOlderVersionsWithoutTheListsTheyLack) {
    struct Case {
        int64_t Version;
        int Lists;  // collection records after the ID counter
    };
    for (const Case& c : {Case{10200, 6}, Case{10600, 7}, Case{20300, 8}, Case{20400, 9}}) {
        SCOPED_TRACE(c.Version);
        TWDBMemoryStream stream(1);
        stream.WriteLargeInt(c.Version);
        stream.WriteInteger(20);
        // Each list is written as an item count of zero and nothing more. For version 10600 the
        // body is the version, the counter 20 and seven zeros.
        for (int i = 0; i < c.Lists; ++i) {
            stream.WriteInteger(0);
        }
        stream.SetPosition(0);
        TWDBConfig loaded(1);
        loaded.LoadFromStream(stream);
        // Nothing left over shows that the loader read exactly as many lists as this version has;
        // expecting one list fewer would leave a count unread.
        EXPECT_EQ(stream.GetRemaining(), 0);
        EXPECT_EQ(loaded.GetVersion(), c.Version);
        EXPECT_EQ(loaded.IDCounter(), 20);
        // A new configuration has two users. Loading an empty user list removes Administrator, but
        // System is not replaced by the load.
        EXPECT_EQ(loaded.Users().Count(), 1);  // the System user stays
        EXPECT_EQ(loaded.Modules().Count(), 0);
    }
    TWDBMemoryStream newer(1);
    newer.WriteLargeInt(20501);
    newer.SetPosition(0);
    ExpectWDBError([&] { config.LoadFromStream(newer); }, kErrorMetadata);
}

TEST_F(UserTest, ChecksPasswords) {
    TWDBUser& user = AddUser(u"Bob");
    EXPECT_TRUE(user.CheckPassword(u"secret"));
    // Trailing spaces do not count in a password, while letter case does.
    EXPECT_TRUE(user.CheckPassword(u"secret  "));
    EXPECT_FALSE(user.CheckPassword(u"SECRET"));
    user.SetLoginDisabled(true);
    EXPECT_FALSE(user.CheckPassword(u"secret"));
    // System can be given a password, but a login check against it still fails.
    config.SystemUser()->SetPassword(u"x");
    EXPECT_FALSE(config.SystemUser()->CheckPassword(u"x"));
    // The first argument is the user whose password is asked for, the second the one who wants to
    // see it. Bob gets no value even for his own password; Administrator gets the text.
    EXPECT_FALSE(config.Users().PasswordShownTo(user, user).has_value());
    EXPECT_EQ(config.Users().PasswordShownTo(user, *config.AdministratorUser()), u"secret");
    ExpectWDBError([&] { user.SetPassword(u""); }, kErrorMetadata,
                   u"There is an error in the metadata for the user Bob (The user password "
                   u"cannot be blank)");
}

// Users and roles share one set of names, compared without regard to case. The error names the
// existing holder with its kind and its own spelling, not the spelling just tried.
TEST_F(UserTest, KeepsUserAndRoleNamesApart) {
    AddUser(u"Bob");
    AddRole(u"Clerks");
    ExpectWDBError([&] { AddRole(u"BOB"); }, kErrorObjectExists, u"The user Bob already exists");
    ExpectWDBError([&] { AddUser(u"clerks"); }, kErrorObjectExists,
                   u"The role Clerks already exists");
}

// The duplicate check looks names up in an index: renames, drops and reloads must reach it,
// and the error names the first holder of the name in the list's order.
TEST_F(UserTest, FindsDuplicateNamesAfterRenamesDropsAndReloads) {
    for (int i = 0; i < 40; ++i) {
        AddUser(u"User" + LargeIntToStr(i));
    }
    AddRole(u"Clerks");
    // Case and trailing spaces are both ignored, so this name equals User7.
    ExpectWDBError([&] { AddUser(u"user7  "); }, kErrorObjectExists,
                   u"The user User7 already exists");
    // A rename must free the old name and claim the new one: User3 can be added again, while
    // Renamed3 is refused to users and roles alike.
    config.Users().FindByName(u"User3", true)->SetName(u"Renamed3");
    AddUser(u"User3");
    ExpectWDBError([&] { AddUser(u"RENAMED3"); }, kErrorObjectExists,
                   u"The user Renamed3 already exists");
    ExpectWDBError([&] { AddRole(u"renamed3"); }, kErrorObjectExists,
                   u"The user Renamed3 already exists");
    TWDBConfigObject& dropped = *config.Users().FindByName(u"User10", true);
    // Extract hands over ownership and reset destroys the user, so the reference must not be used
    // after this line.
    config.Users().Extract(dropped).reset();
    AddUser(u"User10");
    ExpectWDBError([&] { AddUser(u"User10"); }, kErrorObjectExists,
                   u"The user User10 already exists");
    // A reload of the stored body into the same configuration keeps the check whole.
    TWDBMemoryStream stream(1);
    config.SaveToStream(stream, false);
    // This rename and the user added next come after the save. The reload must undo both: User20
    // is taken again, while Changed20 and Another are free.
    config.Users().FindByName(u"User20", true)->SetName(u"Changed20");
    AddUser(u"Another");  // indexed under the changed name, then gone with the reload
    stream.SetPosition(0);
    config.LoadFromStream(stream);
    ExpectWDBError([&] { AddUser(u"User20"); }, kErrorObjectExists,
                   u"The user User20 already exists");
    AddUser(u"Changed20");
    AddUser(u"Another");
    ExpectWDBError([&] { AddUser(u"CLERKS"); }, kErrorObjectExists,
                   u"The role Clerks already exists");
    // Authorizations follow every change: each user, then each role.
    TWDBAuthorizations& all = config.Authorizations();
    ASSERT_EQ(all.Count(), config.Users().Count() + config.Roles().Count());
    for (int32_t i = 0; i < config.Users().Count(); ++i) {
        // Addresses are compared, since the combined list must refer to the very same objects and
        // not to copies. Users keep their own index in it, and the last role comes last.
        EXPECT_EQ(&all.GetItem(i), &config.Users().GetItem(i));
    }
    EXPECT_EQ(&all.GetItem(all.Count() - 1), &config.Roles().GetItem(config.Roles().Count() - 1));
    EXPECT_NE(config.Authorizations().FindByName(u"Changed20", false), nullptr);
    EXPECT_EQ(config.Authorizations().FindByName(u"Renamed3", false),
              config.Users().FindByName(u"Renamed3", false));
}

TEST_F(UserTest, GrantsRolesOnceAndWritesTheirTexts) {
    TWDBUser& bob = AddUser(u"Bob");
    TWDBRole& clerks = AddRole(u"Clerks");
    bob.GrantRole(*config.AdministratorUser(), clerks);
    // Granting a role already held changes nothing, so the count stays at 1.
    bob.GrantRole(*config.AdministratorUser(), clerks);
    ASSERT_EQ(bob.Roles().Count(), 1);
    EXPECT_TRUE(bob.HasRole(clerks));
    EXPECT_EQ(bob.Roles().Items(0).GetCreateSQL(), u"GRANT \"Clerks\" TO \"Bob\"");
    EXPECT_EQ(bob.Roles().Items(0).GetDropSQL(), u"REVOKE \"Clerks\" FROM \"Bob\"");
    bob.SetDescription(u"Bob's account \r\n");
    bob.SetAttributes(u"a=1");
    // The text carries a placeholder instead of the real password. In the description the quote is
    // doubled and the closing line break is gone, but the space before it stays.
    EXPECT_EQ(bob.GetCreateSQL(),
              u"CREATE USER \"Bob\"\r\nPASSWORD '<Password>'\r\nDESCRIPTION 'Bob''s account '"
              u"\r\nATTRIBUTES 'a=1'");
    EXPECT_EQ(clerks.GetCreateSQL(), u"CREATE ROLE \"Clerks\"");
    bob.RevokeRole(clerks);
    EXPECT_FALSE(bob.HasRole(clerks));
}

TEST_F(UserTest, HasRoleAnswersByTheRolesNameIgnoringCase) {
    TWDBUser& bob = AddUser(u"Bob");
    TWDBRole& clerks = AddRole(u"Clerks");
    AddRole(u"Typists");
    bob.GrantRole(*config.AdministratorUser(), clerks);
    // A role of another tree (a copy read from the file) with the name in another case.
    TWDBConfig other(1);
    auto item = other.Roles().NewItem();
    item->SetName(u"CLERKS");
    auto& copy = static_cast<TWDBRole&>(other.Roles().Add(std::move(item)));
    item = other.Roles().NewItem();
    // "Clerk" is only the beginning of "Clerks"; the whole name has to match.
    item->SetName(u"Clerk");
    auto& shorter = static_cast<TWDBRole&>(other.Roles().Add(std::move(item)));
    EXPECT_TRUE(bob.HasRole(clerks));
    EXPECT_TRUE(bob.HasRole(copy));
    EXPECT_FALSE(bob.HasRole(shorter));
    EXPECT_FALSE(bob.HasRole(static_cast<TWDBRole&>(*config.Roles().FindByName(u"Typists", true))));
    // Renamed: the grant follows the role object, not its old name.
    clerks.SetName(u"Staff");
    EXPECT_TRUE(bob.HasRole(clerks));
    // The grant now answers to "Staff", so the other tree's "CLERKS" no longer matches.
    EXPECT_FALSE(bob.HasRole(copy));
}

TEST_F(UserTest, RefusesTheUserBeyondTheMaximum) {
    // The built-in users count towards the limit, so the loop starts at 2 and adds U2 to U4095. It
    // sets no password or lock slot, which Add accepts.
    for (int i = config.Users().Count(); i < TWDBUsers::kMaxUsers; ++i) {
        auto item = config.Users().NewItem();
        item->SetName(u"U" + platform::text::U16(std::to_string(i)));
        config.Users().Add(std::move(item));
    }
    ExpectWDBError([&] { AddUser(u"OneTooMany"); }, kErrorMaximumCount,
                   u"The maximum number of users has been reached (4096)");
}

TEST_F(UserTest, UserLockAreasFollowTheLockSlot) {
    TWDBUser& bob = AddUser(u"Bob");
    bob.SetLockSlot(1);
    EXPECT_EQ(bob.GetLockOffset(kLockTypeShared), 12290);
    EXPECT_EQ(bob.GetLockLength(kLockTypeExclusive), 4096);
    bob.SetLockSlot(2);
    // One slot further on, the area starts 4096 bytes later. Slot 1 covers 12290 to 16385 and slot
    // 2 starts at 16386, so neighbouring users' areas touch without overlapping.
    EXPECT_EQ(bob.GetLockOffset(kLockTypeExclusive), 16386);
    // A user has no area for read locks, which shows as offset 0 and length 0.
    EXPECT_EQ(bob.GetLockOffset(kLockTypeRead), 0);
    EXPECT_EQ(bob.GetLockLength(kLockTypeRead), 0);
    // The count stops at zero instead of going negative.
    bob.DecTransactionCount();
    EXPECT_EQ(bob.TransactionCount(), 0);
    EXPECT_EQ(config.GetLockOffset(kLockTypeRead), 4097);
    // The transaction lock takes the single byte 4096, and the read lock starts right behind it at
    // 4097.
    EXPECT_EQ(config.GetLockOffset(kLockTypeTransaction), 4096);
    EXPECT_EQ(config.GetLockLength(kLockTypeTransaction), 1);
    EXPECT_EQ(bob.GetLockRetries(kLockTypeShared), 256);
    EXPECT_EQ(bob.GetLockRetries(kLockTypeWrite), 32768);
    EXPECT_EQ(bob.GetLockWait(kLockTypeTransaction), 3);
    ExpectWDBError([&] { bob.RaiseLockError(kLockTypeExclusive); }, kErrorObjectLock,
                   u"Cannot lock the user Bob for exclusive access");
}

TEST_F(UserTest, PrivilegeNamesAndNumbers) {
    EXPECT_EQ(GetPrivilegeNumber(u"maintain"), 7);
    // An unknown name gives -1 and a number past the last privilege gives an empty name; neither
    // raises an error.
    EXPECT_EQ(GetPrivilegeNumber(u"Everything"), -1);
    EXPECT_EQ(GetPrivilegeName(12), u"");
    EXPECT_EQ(GetPrivilegeName(11), u"All");
}

TEST_F(UserTest, GrantsRevokesAndChecksPrivileges) {
    TWDBUser& bob = AddUser(u"Bob");
    TWDBUser& ann = AddUser(u"Ann");
    TestTables tables(&config);
    tables.SetOwner(&config);
    TestTable& items = AddTable(tables, u"Items", &ann);
    EXPECT_EQ(items.OwnerName(), u"Ann");

    items.GrantPrivilege(ann, bob, kPrivilegeInsert);
    items.GrantPrivilege(ann, bob, kPrivilegeInsert);
    EXPECT_EQ(items.Privileges().Count(), 1);
    EXPECT_TRUE(items.UserHasPrivilege(bob, kPrivilegeInsert));
    EXPECT_FALSE(items.UserCanAccess(bob));
    // Insert alone does not show the table.
    ExpectWDBError([&] { tables.FindByNameForUser(u"Items", &bob, true); }, kErrorObjectNotFound,
                   u"The table Items does not exist");
    // The last argument decides whether access is checked. With true, a table the user may not
    // access is reported as not existing; with false it is returned regardless.
    EXPECT_EQ(tables.FindByNameForUser(u"Items", &bob, false), &items);

    items.GrantPrivilege(ann, bob, kPrivilegeSelect);
    EXPECT_EQ(tables.FindByNameForUser(u"Items", &bob, true), &items);
    items.RevokePrivilege(bob, kPrivilegeSelect);
    items.RevokePrivilege(bob, kPrivilegeDelete);  // never granted: nothing happens
    EXPECT_EQ(items.Privileges().Count(), 1);
    EXPECT_FALSE(items.UserCanAccess(bob));

    // Through the Public role: counts for its holders only.
    TWDBRole& clerks = AddRole(u"Clerks");
    // The role used here is Clerks. Execute is enough to open access to the table, as Select was,
    // although Bob's own Insert is not.
    items.GrantPrivilege(ann, clerks, kPrivilegeExecute);
    EXPECT_FALSE(items.UserCanAccess(bob));
    bob.GrantRole(ann, clerks);
    // The question above was answered with false before Bob held the role. Granting a role changes
    // the user and not the table, so the table's cached answers must be dropped before asking
    // again.
    items.ClearPrivilegeCache();
    EXPECT_TRUE(items.UserCanAccess(bob));
}

TEST_F(UserTest, ASetOfGrantsAddsOnlyTheNumbersNotHeldInAscendingOrder) {
    TWDBUser& ann = AddUser(u"Ann");
    TWDBUser& bob = AddUser(u"Bob");
    TestTables tables(&config);
    tables.SetOwner(&config);
    TestTable& items = AddTable(tables, u"Items", &ann);
    // Held under another case of the grantee's name, and by another grantee.
    items.GrantPrivilege(ann, bob, kPrivilegeUpdate);
    items.Privileges().Items(0).SetGranteeName(u"BOB");
    items.GrantPrivilege(ann, ann, kPrivilegeSelect);
    // Cleared so that the check for a modified configuration further down can only be met by the
    // grants that follow.
    config.SetModified(false);
    // Bit n of the mask asks for privilege number n. Of the three asked for, Update is already
    // held under "BOB", so two are added to the two present, making 4. Ann's own Select does not
    // count for Bob. The order follows the numbers, not the way the mask is written.
    items.GrantPrivileges(ann, bob,
                          (1u << kPrivilegeDelete) | (1u << kPrivilegeSelect) |
                              (1u << kPrivilegeUpdate));
    ASSERT_EQ(items.Privileges().Count(), 4);
    EXPECT_EQ(items.Privileges().Items(2).Privilege(), kPrivilegeSelect);
    EXPECT_EQ(items.Privileges().Items(3).Privilege(), kPrivilegeDelete);
    for (int32_t i = 2; i < 4; ++i) {
        EXPECT_EQ(items.Privileges().Items(i).GranteeName(), u"Bob");
        EXPECT_EQ(items.Privileges().Items(i).GrantorName(), u"Ann");
        EXPECT_EQ(items.Privileges().Items(i).GetGrantee(), &bob);
    }
    EXPECT_TRUE(config.IsModified());
    EXPECT_TRUE(items.UserHasPrivilege(bob, kPrivilegeDelete));
    // Everything held: nothing added.
    items.GrantPrivileges(ann, bob, (1u << kPrivilegeSelect) | (1u << kPrivilegeDelete));
    EXPECT_EQ(items.Privileges().Count(), 4);
}

TEST_F(UserTest, DefaultPrivilegesGoToSystemAdministratorsOwnerAndPublic) {
    TWDBUser& ann = AddUser(u"Ann");
    TWDBUser& bob = AddUser(u"Bob");
    TestTables tables(&config);
    tables.SetOwner(&config);
    TestTable& table = AddTable(tables, u"Orders", &ann);
    table.GrantDefaultPrivileges();
    // System 11, Administrators 11, owner 11, Public 4.
    EXPECT_EQ(table.Privileges().Count(), 37);
    EXPECT_TRUE(table.UserHasPrivilege(ann, kPrivilegeDrop));
    EXPECT_TRUE(table.UserHasPrivilege(*config.AdministratorUser(), kPrivilegeBackup));
    // Bob holds no role: Public is a role like any other and must be granted.
    EXPECT_FALSE(table.UserCanAccess(bob));
    bob.GrantRole(*config.SystemUser(), *config.PublicRole());
    // Bob's refusal just above may be cached, so it is cleared before the Public role can show its
    // effect.
    table.ClearPrivilegeCache();
    EXPECT_TRUE(table.UserHasPrivilege(bob, kPrivilegeDelete));
    EXPECT_FALSE(table.UserHasPrivilege(bob, kPrivilegeDrop));
}

TEST_F(UserTest, DroppedGrantorLeavesGrantsWithSystemAndDroppedGranteeLosesThem) {
    TWDBUser& ann = AddUser(u"Ann");
    TWDBUser& bob = AddUser(u"Bob");
    TWDBUser& cid = AddUser(u"Cid");
    TestTables tables(&config);
    tables.SetOwner(&config);
    TestTable& table = AddTable(tables, u"Orders", &ann);
    // The grantor comes first, then the grantee. Bob is grantor in this grant and grantee in the
    // next, so his drop has to treat the two differently.
    table.GrantPrivilege(bob, cid, kPrivilegeSelect);
    table.GrantPrivilege(ann, bob, kPrivilegeUpdate);
    cid.GrantRole(bob, *config.PublicRole());

    // What dropping Bob reaches: this table (granted and grantor) and Cid (role grantor).
    bob.ResolveDependencies();
    ASSERT_TRUE(bob.HasDependencies());
    // Bob stays in the user list throughout; these steps deal only with what refers to him.
    // Afterwards his Update grant is gone, while Cid keeps Select and the role, both now granted
    // by System.
    bob.NotifyDrop();
    tables.ReleaseReference(bob);

    ASSERT_EQ(table.Privileges().Count(), 1);
    EXPECT_EQ(table.Privileges().Items(0).GranteeName(), u"Cid");
    EXPECT_EQ(table.Privileges().Items(0).GrantorName(), u"System");
    EXPECT_EQ(cid.Roles().Items(0).GrantorName(), u"System");

    // Dropping the owner gives the table to System.
    tables.ReleaseReference(ann);
    EXPECT_EQ(table.OwnerName(), u"System");
}

TEST_F(UserTest, OldFilesStoreTheOwnerByID) {
    TWDBUser& ann = AddUser(u"Ann");
    TestTables tables(&config);
    tables.SetOwner(&config);
    AddTable(tables, u"Orders", &ann);
    // Set before saving and left in place for loading, because both lists belong to this
    // configuration and its version decides how the owner is stored.
    config.SetVersion(10700);
    TWDBMemoryStream stream(1);
    tables.SaveToStream(stream, false);

    TestTables loaded(&config);
    loaded.SetOwner(&config);
    stream.SetPosition(0);
    loaded.LoadFromStream(stream);
    auto& table = static_cast<TestTable&>(loaded.GetItem(0));
    // Must be checked before GetOwnerUser is called: that call looks the user up by the stored ID
    // and fills in the name as well.
    EXPECT_TRUE(table.OwnerName().empty());
    EXPECT_EQ(table.OwnerID(), ann.ID());
    EXPECT_EQ(&table.GetOwnerUser(), &ann);
    EXPECT_EQ(table.OwnerName(), u"Ann");
}

TEST_F(UserTest, DataTypesAndCollationsKeepTheirOwnIDs) {
    auto item = config.Collations().NewItem();
    item->SetName(u"ENU_CI");
    item->SetIDRaw(1033 | (1 << 20));
    // Taken after NewItem and SetIDRaw, so the comparison covers Add alone. Add keeps the given
    // ID, 1033 + 1048576 = 1049609, and draws none from the counter.
    const int32_t counter = config.IDCounter();
    EXPECT_EQ(config.Collations().Add(std::move(item)).ID(), 1033 | (1 << 20));
    EXPECT_EQ(config.IDCounter(), counter);

    // An Integer takes 4 bytes under either character set, and the type keeps ID 0 when added
    // instead of receiving one from the counter.
    for (int32_t charSet : {0, 1}) {
        TWDBConfig other(charSet);
        auto type = other.DataTypes().NewItem();
        auto& integer = static_cast<TWDBDataTypeObject&>(*type);
        integer.SetName(u"Integer");
        integer.SetDataType(TWDBDataType::Integer);
        EXPECT_EQ(integer.GetDataSize(), 4);
        EXPECT_EQ(other.DataTypes().Add(std::move(type)).ID(), 0);
    }
}

}  // namespace
}  // namespace wrendb
