/*
 * Drives table managers through opening, sharing, locking, transactions, backup and
 * synchronization, and the session through its user stack and privilege checks. Many tests open
 * the fixture's table t through Database.TableManagers(), which gives back the same manager for a
 * second open, and then compare lock bits, row counts or raw file bytes with what the step should
 * leave. An OpenTable adds a use and a Close gives one back, so the lock goes only when both are
 * balanced, or later still when the session keeps tables open. A recording subclass shows the
 * order of the life-cycle hooks.
 */
#include "engines/wrendb/execution/wdb_schema_object_manager.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_trigger.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/tests/execution_test_support.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {
namespace {

using testing::Raised;

// LockState() is a mask with one bit per lock type, so comparing the whole state with one of these
// also proves that no other lock is held.
constexpr uint8_t kShared = LockStateBit(kLockTypeShared);
constexpr uint8_t kExclusive = LockStateBit(kLockTypeExclusive);

// Records the life-cycle calls; OpenRelated opens itself again (a cycle of related objects).
class RecordingManager : public TWDBSchemaObjectManager {
public:
    using TWDBSchemaObjectManager::TWDBSchemaObjectManager;

    std::vector<std::string> Calls;
    // When set, Prepare raises after it has recorded its call, so the log of a failed open still
    // shows how far it came.
    bool FailPrepare = false;

protected:
    void OpenObject() override { Calls.push_back("OpenObject"); }
    void OpenRelated() override {
        Calls.push_back("OpenRelated");
        // This nested Open has to return after counting its use; if it ran the hooks again, it
        // would reach this line again without end.
        Open(true);
    }
    void Prepare() override {
        Calls.push_back("Prepare");
        if (FailPrepare) {
            RaiseWDBError(100, u"prepare failed", {});
        }
    }
    void Unprepare() override { Calls.push_back("Unprepare"); }
    void CloseObject() override { Calls.push_back("CloseObject"); }
};

class SchemaObjectManagerTest : public ::testing::Test, public testing::ExecutionFixture {
protected:
    // Looks t up by name at each call and dereferences the result at once, so the fixture must
    // already have put t into the default schema.
    TWDBBaseTable& T() {
        return static_cast<TWDBBaseTable&>(
            *Catalog.Catalog.DefaultSchema().BaseTables().FindByName(u"t", true));
    }
    // The user is filled in completely before Add takes over the item, and the reference returned
    // is the one Add gives, not the local one.
    TWDBUser& AddUser(std::u16string_view name) {
        TWDBConfig& config = Catalog.Config;
        auto item = config.Users().NewItem();
        auto& user = static_cast<TWDBUser&>(*item);
        user.SetName(name);
        user.SetPassword(u"secret");
        user.SetLockSlot(config.NextUserLockSlot());
        return static_cast<TWDBUser&>(config.Users().Add(std::move(item)));
    }
    // Inserts a row with K = k; its row identity.
    int32_t Insert(TWDBBaseTableManager& manager, int32_t k) {
        auto row = manager.NewRow();
        row.Values->SetAllNull();
        // K is at position 1 because the row ID column takes position 0. N stays NULL from
        // SetAllNull, which the NOT NULL test depends on.
        row.Values->RowValue(1).SetAsInteger(k);
        row.Values->RowValue(1).SetModified(true);
        int32_t number = 0, version = 0, identity = 0;
        // InsertRow is the route that checks the INSERT privilege and fires triggers, so a test of
        // either can use this helper as it is.
        manager.InsertRow(*row.Values, number, false, version, identity);
        return identity;
    }
    // K comes right after the row ID column, as Insert writes it by position.
    TWDBBaseTable& AddTable(std::u16string_view name) {
        auto table = Catalog.NewTable(name);
        table->AddRowIDColumn();
        table->AddColumn(u"K", TWDBDataType::Integer);
        table->AddColumn(u"N", TWDBDataType::Integer);
        return Catalog.AddTable(std::move(table));
    }
};

TEST_F(SchemaObjectManagerTest, UsesAreCountedAndTheLastCloseReleasesTheLock) {
    TWDBTableManagers& list = Database.TableManagers();
    TWDBBaseTableManager& manager = list.OpenTable(T(), kLockTypeShared);
    EXPECT_TRUE(manager.Opened());
    EXPECT_TRUE(manager.IsOpen());
    EXPECT_EQ(T().LockState(), kShared);
    // The second open yields the same manager, now with two uses, so one Close must leave the
    // table open and locked.
    EXPECT_EQ(&list.OpenTable(T(), kLockTypeShared), &manager);
    EXPECT_EQ(manager.UseCount(), 2);
    manager.Close(false, true, true);
    EXPECT_TRUE(manager.IsOpen());
    // The second Close takes the use count from 1 to 0, and with it go the open files and the
    // shared lock.
    manager.Close(false, true, true);
    EXPECT_FALSE(manager.Opened());
    EXPECT_FALSE(manager.IsOpen());
    EXPECT_EQ(T().LockState(), 0);
    list.FreeManager(T());
    EXPECT_EQ(list.FindManager(T()), nullptr);
}

TEST_F(SchemaObjectManagerTest, KeptOpenTableGivesUpItsSharedLockForItsExclusiveRequest) {
    // Has to be set before the Close below, which then gives back the use but leaves the files
    // open and the lock held.
    Session.KeepTablesOpen = true;
    TWDBTableManagers& list = Database.TableManagers();
    TWDBBaseTableManager& manager = list.OpenTable(T(), kLockTypeShared);
    manager.Close(false, true, true);
    // Kept open: files open, shared lock held, no use left.
    EXPECT_TRUE(manager.Opened());
    EXPECT_TRUE(manager.IsOpen());
    EXPECT_EQ(manager.UseCount(), 0);
    EXPECT_EQ(T().LockState(), kShared);
    // The session's own shared lock refuses a plain exclusive request ...
    EXPECT_NE(Raised([&] {
                  Database.LockManager().LockObject(T(), kLockTypeExclusive,
                                                    TWDBLockManager::kNoTimeOut);
              }).first,
              0);
    // ... so the manager drops it first.
    EXPECT_EQ(&list.OpenTable(T(), kLockTypeExclusive), &manager);
    // Equality with the exclusive bit alone shows that the shared lock was given up and not merely
    // added to.
    EXPECT_EQ(T().LockState(), kExclusive);
    // The table now counts as in ordinary use, so the next Close really closes it and frees the
    // lock, although KeepTablesOpen is still set.
    EXPECT_FALSE(manager.KeptOpen());
    manager.Close(false, true, true);
    EXPECT_FALSE(manager.Opened());
    EXPECT_EQ(T().LockState(), 0);
}

TEST_F(SchemaObjectManagerTest, TableWhoseTriggerNoLongerCompilesFailsToOpenAndIsFreed) {
    std::unique_ptr<TWDBConfigObject> item = T().Triggers().NewItem();
    auto& trigger = static_cast<TWDBTrigger&>(*item);
    trigger.SetName(u"broken");
    trigger.SetActionTime(kTriggerBefore);
    trigger.SetActionType(kTriggerInsert);
    // t has no column Missing, so the condition cannot be compiled when the table is opened.
    trigger.Condition().SetText(u"NewRow.Missing > 1");
    T().Triggers().Add(std::move(item));
    TWDBTableManagers& list = Database.TableManagers();
    EXPECT_EQ(Raised([&] { list.OpenTable(T(), kLockTypeShared); }).first, 700);
    // A failed open leaves nothing behind: the list has no manager for t, and the shared lock
    // asked for is released.
    EXPECT_EQ(list.FindManager(T()), nullptr);
    EXPECT_EQ(T().LockState(), 0);
}

TEST_F(SchemaObjectManagerTest, OpenWhileOpeningOnlyCountsAUse) {
    RecordingManager manager(&Database, T());
    manager.Open(true);
    // The outer Open counts one use and the one made from OpenRelated a second, while each hook in
    // the log ran once.
    EXPECT_EQ(manager.UseCount(), 2);
    EXPECT_EQ(manager.Calls, (std::vector<std::string>{"OpenObject", "Prepare", "OpenRelated"}));
    // Two closes are needed, one for the outer Open and one for the nested one; CloseObject is the
    // last hook called.
    manager.Close(false, false, false);
    manager.Close(false, false, false);
    EXPECT_FALSE(manager.Opened());
    EXPECT_EQ(manager.Calls.back(), "CloseObject");

    RecordingManager failing(&Database, T());
    failing.FailPrepare = true;
    EXPECT_EQ(Raised([&] { failing.Open(false); }).first, 100);
    EXPECT_FALSE(failing.Opened());
    EXPECT_FALSE(failing.Prepared());
    EXPECT_EQ(failing.UseCount(), 0);
    // Prepare fails before OpenRelated is reached, so no second use arises, and the open is undone
    // by Unprepare and CloseObject even though Prepare did not finish.
    EXPECT_EQ(failing.Calls,
              (std::vector<std::string>{"OpenObject", "Prepare", "Unprepare", "CloseObject"}));
}

TEST_F(SchemaObjectManagerTest, RowWritesNeedThePrivilegeAndTriggersRunAsTheOwner) {
    TWDBUser& bob = AddUser(u"Bob");
    Session.UserName = u"Bob";
    std::unique_ptr<TWDBConfigObject> item = T().Triggers().NewItem();
    auto& trigger = static_cast<TWDBTrigger&>(*item);
    trigger.SetName(u"audit");
    trigger.SetActionTime(kTriggerAfter);
    trigger.SetActionType(kTriggerInsert);
    T().Triggers().Add(std::move(item));
    TWDBBaseTableManager& manager = Database.TableManagers().OpenTable(T(), kLockTypeShared);
    std::vector<std::u16string> users;
    // Takes the place of the trigger's body and notes the user it runs as, which must also be the
    // session's current user at that moment.
    manager.OnExecuteTriggerBody = [&](TWDBTriggerRun& run) {
        users.push_back(run.User);
        EXPECT_EQ(Session.CurrentUser(), run.User);
    };

    // Bob has no INSERT privilege yet, so the insert is refused before a row is stored; the row
    // count below stays 0.
    EXPECT_EQ(Raised([&] { Insert(manager, 1); }),
              std::make_pair(503, std::string("The current user does not have the proper "
                                              "privileges to perform this operation (INSERT)")));
    EXPECT_EQ(manager.GetRowsetManager()->RowCount(), 0);
    T().GrantPrivilege(*Catalog.Config.SystemUser(), bob, kPrivilegeInsert);
    Insert(manager, 1);
    EXPECT_EQ(manager.GetRowsetManager()->RowCount(), 1);
    // The body ran as the table's owner, and the session is Bob's again.
    EXPECT_EQ(users, (std::vector<std::u16string>{T().OwnerName()}));
    // Guards the test itself: if Bob owned t, a body run as Bob would look the same as one run as
    // the owner.
    EXPECT_NE(T().OwnerName(), u"Bob");
    EXPECT_EQ(Session.UserStackDepth(), 0);
    EXPECT_EQ(Session.CurrentUser(), u"Bob");
}

// A switch to the user already current is skipped, name for name: the body sees the same user
// and the stack as it was. Any other name (letter case included) is pushed and popped again,
// also when the body fails.
TEST_F(SchemaObjectManagerTest, RunningAsTheCurrentUserLeavesTheUserStackAlone) {
    Session.UserName = u"Bob";
    struct TCase {
        std::u16string User;
        int32_t Depth;
        std::u16string Seen;
    };
    // An empty name pushes a level that names nobody: the user below shows through.
    for (const TCase& c : {TCase{u"Bob", 0, u"Bob"}, TCase{u"bob", 1, u"bob"},
                           TCase{u"Bo", 1, u"Bo"}, TCase{u"", 1, u"Bob"}}) {
        // Starts at -1, a depth no stack can have, so a body that was not run fails the comparison
        // below.
        int32_t depth = -1;
        std::u16string seen;
        RunAsUserUnlessCurrent(Session, c.User, [&] {
            depth = Session.UserStackDepth();
            seen = Session.CurrentUser();
        });
        EXPECT_EQ(depth, c.Depth) << c.User.size();
        EXPECT_EQ(seen, c.Seen) << c.User.size();
        EXPECT_EQ(Session.UserStackDepth(), 0);
        EXPECT_EQ(Session.CurrentUser(), u"Bob");
    }
    // RunAsUser has pushed one level for Alice; the inner call finds her current already and
    // leaves the depth at 1 instead of 2.
    Session.RunAsUser(u"Alice", [&] {
        RunAsUserUnlessCurrent(Session, u"Alice", [&] { EXPECT_EQ(Session.UserStackDepth(), 1); });
    });
    // System is not the current user, so a level is pushed; the exception must pass through to the
    // caller and the level still be popped.
    EXPECT_THROW(
        RunAsUserUnlessCurrent(Session, u"System", [] { throw std::runtime_error("body failed"); }),
        std::runtime_error);
    EXPECT_EQ(Session.UserStackDepth(), 0);
    EXPECT_EQ(Session.CurrentUser(), u"Bob");
}

// A level's user when pushed is the user set below it, or else the login of the moment of the
// push, kept through a later login or logout; a level used again shows nothing of its last use.
TEST_F(SchemaObjectManagerTest, AUserStackLevelKeepsTheUserOfItsPush) {
    Session.UserName = u"Bob";
    Session.PushCurrentUser();
    // The level was pushed while Bob was logged in, so Carol's login changes what lies below the
    // stack but not what the level answers.
    Session.UserName = u"Carol";
    EXPECT_EQ(Session.CurrentUser(), u"Bob");
    EXPECT_EQ(Session.StackTopUser(), u"Bob");
    // Names the user of the top level, so the push that follows takes Alice from that level and
    // not the login.
    Session.SetCurrentUser(u"Alice");
    Session.PushCurrentUser();
    EXPECT_EQ(Session.CurrentUser(), u"Alice");
    EXPECT_EQ(Session.StackTopUser(), u"Alice");
    // A name set empty names nobody: the user below shows through.
    Session.SetCurrentUser(u"");
    EXPECT_EQ(Session.CurrentUser(), u"Alice");
    Session.PopCurrentUser();
    Session.PopCurrentUser();
    // With both levels gone, the current user is the login again, which has been Carol since the
    // middle of the first level.
    EXPECT_EQ(Session.CurrentUser(), u"Carol");
    // Both levels again, with nothing set: Carol throughout, neither Bob nor Alice.
    Session.PushCurrentUser();
    Session.PushCurrentUser();
    EXPECT_EQ(Session.CurrentUser(), u"Carol");
    EXPECT_EQ(Session.StackTopUser(), u"Carol");
    // Logging out does not change the pushed levels, which recorded Carol; after both pops the
    // name is empty.
    Session.UserName = u"";
    EXPECT_EQ(Session.CurrentUser(), u"Carol");
    Session.PopCurrentUser();
    Session.PopCurrentUser();
    EXPECT_EQ(Session.CurrentUser(), u"");
    // Pushed with nobody logged in, a level names nobody: a later login shows through.
    Session.PushCurrentUser();
    Session.UserName = u"Dan";
    EXPECT_EQ(Session.CurrentUser(), u"Dan");
    // StackTopUser does not fall through to the login as CurrentUser does: it reports the empty
    // name recorded at the push, while CurrentUser answers Dan.
    EXPECT_EQ(Session.StackTopUser(), u"");
    Session.PopCurrentUser();
    EXPECT_EQ(Session.UserStackDepth(), 0);
}

// A passed privilege check is kept for the stack's name it was made for; a level used again
// for another user writes that name in place, and the kept check must not answer for it.
TEST_F(SchemaObjectManagerTest, AKeptPrivilegeCheckFollowsTheNameNotItsPlace) {
    struct StampedSession : testing::ExecutionSession {
        using ExecutionSession::ExecutionSession;
        // The stamp stays the same for the whole test, so a change of stamp cannot discard a kept
        // check and the user's name alone has to decide.
        uint64_t PrivilegeStamp() override { return 7; }
    } session(Catalog.Config);
    TWDBUser& alice = AddUser(u"Alice");
    AddUser(u"Bob");
    T().GrantPrivilege(*Catalog.Config.SystemUser(), alice, kPrivilegeInsert);
    // Gives 0 when the check passes, since Raised reports code 0 if nothing was thrown.
    const auto check = [&] {
        return Raised([&] { session.CheckPrivilege(T(), kPrivilegeInsert, u"INSERT"); }).first;
    };
    // Pushes, names the user, checks and pops, so successive calls write different names into the
    // same stack level.
    const auto as = [&](std::u16string_view user) {
        session.PushCurrentUser();
        session.SetCurrentUser(user);
        const int32_t code = check();
        session.PopCurrentUser();
        return code;
    };
    session.UserName = u"Bob";
    EXPECT_EQ(as(u"Alice"), 0);
    EXPECT_EQ(as(u"Alice"), 0);
    // Bob's name now stands where Alice's stood for the two passed checks; answering from the kept
    // check would wrongly let him through.
    EXPECT_EQ(as(u"Bob"), kErrorPrivileges);
    EXPECT_EQ(as(u"Alice"), 0);
    // The same name through a level below (the pushed level reads it where it lies).
    session.PushCurrentUser();
    session.SetCurrentUser(u"Alice");
    session.PushCurrentUser();
    EXPECT_EQ(check(), 0);
    session.PopCurrentUser();
    // The lower level changes from Alice to Bob before a new unnamed level is pushed on it, so the
    // check through that level must now be refused.
    session.SetCurrentUser(u"Bob");
    session.PushCurrentUser();
    EXPECT_EQ(check(), kErrorPrivileges);
    session.PopCurrentUser();
    session.PopCurrentUser();
    // No level: the logged-in user.
    EXPECT_EQ(check(), kErrorPrivileges);
    EXPECT_EQ(session.UserStackDepth(), 0);
}

TEST_F(SchemaObjectManagerTest, DatabaseTransactionSpansEveryOpenTable) {
    TWDBTableManagers& list = Database.TableManagers();
    // A second table, so that the transaction is shown to cover more than one file.
    TWDBBaseTable& p = AddTable(u"p");
    TWDBBaseTableManager& t = list.OpenTable(T(), kLockTypeShared);
    TWDBBaseTableManager& pm = list.OpenTable(p, kLockTypeShared);
    Insert(t, 1);
    Insert(pm, 1);
    const std::vector<uint8_t> tBytes = Bytes("t.WDBTbl");
    const std::vector<uint8_t> pBytes = Bytes("p.WDBTbl");

    // With an empty list the transaction takes in the tables that are open, here t and p.
    list.StartTransaction({});
    EXPECT_TRUE(t.InTransaction());
    EXPECT_TRUE(pm.InTransaction());
    // Adds 58 rows to each table, K from 2 to 59, which the rollback has to remove down to the
    // last byte.
    for (int32_t k = 2; k < 60; ++k) {
        Insert(t, k);
        Insert(pm, k);
    }
    list.RollbackTransaction();
    EXPECT_EQ(Bytes("t.WDBTbl"), tBytes);
    EXPECT_EQ(Bytes("p.WDBTbl"), pBytes);
    EXPECT_EQ(t.GetRowsetManager()->RowCount(), 1);
    EXPECT_EQ(p.StateFlags() & TWDBBaseTableManager::kInTransactionBit, 0);

    // A table opened while the transaction runs joins it.
    pm.Close(false, true, true);
    EXPECT_FALSE(pm.IsOpen());
    // Names p although it is closed, so the manager opened next finds the transaction running and
    // joins it.
    list.StartTransaction({&T(), &p});
    TWDBBaseTableManager& reopened = list.OpenTable(p, kLockTypeShared);
    EXPECT_TRUE(reopened.InTransaction());
    Insert(t, 2);
    Insert(reopened, 2);
    list.CommitTransaction();
    EXPECT_FALSE(t.InTransaction());
    EXPECT_EQ(t.GetRowsetManager()->RowCount(), 2);
    EXPECT_EQ(reopened.GetRowsetManager()->RowCount(), 2);
    // The committed row has reached p's file, whose bytes now differ from those saved with one
    // row.
    EXPECT_NE(Bytes("p.WDBTbl"), pBytes);
}

TEST_F(SchemaObjectManagerTest, OwnTransactionTakesTheTransactionLockUntilItEnds) {
    TWDBBaseTableManager& t = Database.TableManagers().OpenTable(T(), kLockTypeShared);
    Insert(t, 1);
    const std::vector<uint8_t> before = Bytes("t.WDBTbl");
    t.StartTableTransaction();
    // Tested with a mask, because the shared lock of the open table stays set beside the
    // transaction lock.
    EXPECT_NE(T().LockState() & LockStateBit(kLockTypeTransaction), 0);
    Insert(t, 2);
    t.RollbackTableTransaction();
    EXPECT_EQ(Bytes("t.WDBTbl"), before);
    EXPECT_EQ(T().LockState() & LockStateBit(kLockTypeTransaction), 0);
    EXPECT_EQ(T().StateFlags() & 3, 0);
    t.StartTableTransaction();
    Insert(t, 3);
    t.CommitTableTransaction();
    // The rows with K 1 and 3 are left; the one with K 2 went with the rollback.
    EXPECT_EQ(t.GetRowsetManager()->RowCount(), 2);
    EXPECT_EQ(T().LockState() & LockStateBit(kLockTypeTransaction), 0);
}

TEST_F(SchemaObjectManagerTest, WholeTablePassNamesARowWithoutPrimaryKeyByItsRowID) {
    TWDBBaseTableManager& t = Database.TableManagers().OpenTable(T(), kLockTypeShared);
    Insert(t, 1);
    Insert(t, 2);
    // Both stored rows have a NULL in N, so both now break the definition, and the pass stops at
    // the first: the message list names row 1 alone.
    T().Columns().FindColumn(u"N")->SetNotNull(true);
    EXPECT_EQ(
        Raised([&] { t.CheckAllRows(TWDBCheckKind::Verify, u"Verifying", u"Row %s: %s"); }).first,
        1004);
    EXPECT_EQ(Session.Messages,
              (std::vector<std::string>{"Row 1: The column N in the table t cannot be NULL"}));
    T().Columns().FindColumn(u"N")->SetNotNull(false);
    EXPECT_TRUE(t.CheckAllRows(TWDBCheckKind::Verify, u"Verifying", u"Row %s: %s"));
}

TEST_F(SchemaObjectManagerTest, BackupStreamBringsTheFilesBack) {
    TWDBBaseTableManager& t = Database.TableManagers().OpenTable(T(), kLockTypeShared);
    for (int32_t k = 1; k <= 50; ++k) {
        Insert(t, k);
    }
    const std::vector<uint8_t> rows = Bytes("t.WDBTbl");
    for (int32_t level : {0, 6}) {
        SCOPED_TRACE(level);
        TWDBMemoryStream stream(kStreamCharSetRaw);
        int64_t done = 0;
        const auto total = static_cast<int64_t>(t.GetFilesSize(false));
        EXPECT_EQ(total, static_cast<int64_t>(rows.size()));
        ASSERT_TRUE(t.BackupToStream(stream, done, false, level, total));
        // done counts bytes of the table's files and not of the stream, so it ends at the same
        // total for both levels.
        EXPECT_EQ(done, total);
        // Emptying the table and adding a different row makes sure the restore has to replace real
        // content and not merely leave it.
        ASSERT_TRUE(t.EmptyTable(true));
        Insert(t, 99);
        // The backup left the stream at its end, so it is rewound and the progress count set back
        // before it is read.
        stream.Seek(0, kSeekFromBeginning);
        done = 0;
        ASSERT_TRUE(t.RestoreFromStream(stream, done, level, total));
        EXPECT_EQ(Bytes("t.WDBTbl"), rows);
    }
}

TEST_F(SchemaObjectManagerTest, FileSetOperationsWorkOnAClosedTable) {
    TWDBBaseTableManager& t = Database.TableManagers().OpenTable(T(), kLockTypeShared);
    Insert(t, 1);
    const std::vector<uint8_t> rows = Bytes("t.WDBTbl");
    t.BackupFiles(false, TWDBFileSet{});
    // Comes after the backup, so restoring the files has to make this second row disappear.
    Insert(t, 2);
    t.Close(false, true, true);
    ASSERT_FALSE(t.IsOpen());
    EXPECT_TRUE(t.FilesExist());
    t.RestoreFiles(false, TWDBFileSet{});
    EXPECT_EQ(Bytes("t.WDBTbl"), rows);
    t.DeleteOldFiles();
    // The suffix goes onto the table's file name: t.WDBTbl becomes t_x.WDBTbl with its bytes
    // unchanged, and the table's own files no longer exist.
    t.RenameFiles(u"_x", TWDBFileSet{});
    EXPECT_FALSE(t.FilesExist());
    EXPECT_EQ(Bytes("t_x.WDBTbl"), rows);
}

TEST_F(SchemaObjectManagerTest, SynchronizeSeesOtherSessionsAndFillsInformationTables) {
    TWDBBaseTableManager& t = Database.TableManagers().OpenTable(T(), kLockTypeShared);
    // Nothing has been written by others yet, so there is nothing to take in. The call still
    // leaves a read lock, which the test must release itself.
    EXPECT_FALSE(t.Synchronize(false));
    t.ReleaseReadLock();
    {
        // A second manager outside the list writes to the same files as another session would; the
        // scope ends it before t looks for the change.
        TWDBBaseTableManager other(*Engine, &Session, Engine->FileManager(),
                                   StorageFixture::Database, T());
        other.Open();
        Insert(other, 5);
    }
    EXPECT_TRUE(t.Synchronize(false));
    EXPECT_EQ(T().LockState() & LockStateBit(kLockTypeRead), LockStateBit(kLockTypeRead));
    t.ReleaseReadLock();
    EXPECT_EQ(T().LockState() & LockStateBit(kLockTypeRead), 0);
    EXPECT_EQ(t.GetRowsetManager()->RowCount(), 1);

    t.MutableTable().Information = true;
    // The first call fills the information table, the second finds it filled, and the third is
    // forced by its argument, which makes two fills in all.
    EXPECT_TRUE(t.Synchronize(false));
    EXPECT_FALSE(t.Synchronize(false));
    EXPECT_TRUE(t.Synchronize(true));
    EXPECT_EQ(Database.Fills, 2);
}

TEST_F(SchemaObjectManagerTest, RowThatMovedLosesItsLock) {
    TWDBBaseTableManager& t = Database.TableManagers().OpenTable(T(), kLockTypeShared);
    const int32_t identity = Insert(t, 1);
    TWDBHandleObject cursor;
    ASSERT_TRUE(t.LockRow(&cursor, 1, false, false, false, 0, identity));
    // The old and new row numbers are the same, so the row has not moved and keeps its lock.
    t.UnlockMovedRow(1, 1);
    EXPECT_TRUE(t.IsRowLocked(1));
    // A move from row 1 to row 2 raises the error, and the lock on row 1 is gone afterwards in
    // spite of the exception.
    EXPECT_EQ(Raised([&] { t.UnlockMovedRow(1, 2); }),
              std::make_pair(1010, std::string("The row is no longer visible in the table t")));
    EXPECT_FALSE(t.IsRowLocked(1));
}

}  // namespace
}  // namespace wrendb
