/*
 * Drives a table manager against real row and index files and checks what its writes, constraints,
 * indexes, row locks, transactions, foreign keys and triggers leave behind. The base fixture
 * builds a table in Catalog, opens a Manager on it and keeps one Row buffer, which tests fill,
 * hand to a write and reload from storage. The version and identity that an insert reports go into
 * LastVersion and LastIdentity and come back in later lock and staleness checks. Outcomes are read
 * from index walks, row counts, the raw bytes of the files, and error codes with their texts. A
 * table must exist before Open, and Open must run before Row is used; the foreign key and trigger
 * fixtures build on the same base.
 */
#include "engines/wrendb/execution/wdb_base_table_manager.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_constraint.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_trigger.h"
#include "engines/wrendb/execution/tests/table_definition_support.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_handle_objects.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "engines/wrendb/storage/wdb_index_key.h"
#include "engines/wrendb/storage/wdb_index_navigator.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using platform::text::U16;
using platform::text::U8;
using testing::AddIndex;
using testing::AddKey;
using testing::StorageFixture;

// The code and message of what action raises (0 when nothing).
std::pair<int32_t, std::string> Raised(const std::function<void()>& action) {
    // Only EWDBException is turned into a result. Any other exception passes through and fails the
    // test, and an expectation placed inside action still reports on its own.
    try {
        action();
    } catch (const EWDBException& e) {
        return {e.ErrorCode(), U8(e.ErrorText())};
    }
    return {0, {}};
}

// Table T: K INTEGER (primary key PK), U INTEGER (unique UQ), N INTEGER (normal and descending
// indexes), TXT CHAR(60) (text index), ID INTEGER IDENTITY.
class BaseTableManagerTest : public ::testing::Test, public StorageFixture {
protected:
    // The order of the AddIndex calls fixes the numbers the tests pass to Walk and the index
    // methods: 0 PK, 1 UQ, 2 ByN, 3 ByNDesc and, with withText, 4 Words. Without it the TXT column
    // stays and just its index is left out. Inserting another index in between would shift these
    // numbers in the tests.
    TWDBBaseTable& MakeTable(bool withText = true) {
        auto owned = Catalog.NewTable(u"t");
        owned->AddRowIDColumn();
        owned->AddColumn(u"K", TWDBDataType::Integer);
        owned->AddColumn(u"U", TWDBDataType::Integer);
        owned->AddColumn(u"N", TWDBDataType::Integer);
        owned->AddColumn(u"TXT", TWDBDataType::Char, 60);
        TWDBColumn& id = owned->AddColumn(u"ID", TWDBDataType::Integer);
        id.SetIdentity(true);
        // The seed is the value before the first one handed out: the first row gets 100 + 10 =
        // 110, as the identity test expects.
        id.SetIdentitySeed(100);
        id.SetIdentityIncrement(10);
        TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
        table.SetIndexPageSize(1024);
        AddKey(table, u"pk", kConstraintPrimaryKey, AddIndex(table, u"PK", kIndexPrimaryKey, u"K"),
               u"K");
        AddKey(table, u"uq", kConstraintUnique, AddIndex(table, u"UQ", kIndexUnique, u"U"), u"U");
        AddIndex(table, u"ByN", kIndexNormal, u"N");
        AddIndex(table, u"ByNDesc", kIndexNormal, u"N", true);
        if (withText) {
            AddIndex(table, u"Words", kIndexText, u"TXT");
        }
        return table;
    }

    // The new manager is constructed first, then the assignment destroys the old one, and only
    // then does the new one open. Row comes from the manager too and is replaced with it, so
    // references kept from an earlier Open or Value call must not be used afterwards.
    TWDBBaseTableManager& Open(TWDBBaseTable& table) {
        Manager = std::make_unique<TWDBBaseTableManager>(*Engine, &Session, Engine->FileManager(),
                                                         Database, table);
        Manager->Open();
        Row = Manager->NewRow();
        return *Manager;
    }

    // Looks the column up in the open manager and dereferences the result unchecked, so the name
    // must exist and Open must have run. The reference points into Row and shows whatever the last
    // Set, Insert or Load left there.
    TWDBRowValue& Value(std::u16string_view column) {
        return Row.Values->RowValue(Manager->Columns().FindColumn(column)->Index());
    }
    void Set(std::u16string_view column, std::optional<int32_t> value) {
        if (value) {
            Value(column).SetAsInteger(*value);
        } else {
            Value(column).SetNull(true);
        }
        // The flag marks the column as assigned, for a NULL as much as for a number. An update
        // with no flagged column does nothing, as the trigger tests show, so a value changed
        // without the flag would not stand for a change.
        Value(column).SetModified(true);
    }
    // Inserts (K, U, N, TXT); the row number.
    int32_t Insert(std::optional<int32_t> k, std::optional<int32_t> u, int32_t n,
                   std::u16string_view text = u"") {
        // Row is shared with Load and with earlier inserts, so old values are cleared first.
        // Otherwise a loaded ID or TXT would travel into the new row.
        Row.Values->SetAllNull();
        Set(u"K", k);
        Set(u"U", u);
        Set(u"N", n);
        // An empty text leaves TXT at NULL, so such a row brings no words into the text index.
        if (!text.empty()) {
            Value(u"TXT").SetAsString(text);
        }
        int32_t number = 0;
        // The version and identity of this row last only until the next insert overwrites the two
        // members. Tests that need several rows copy them at once, as InsertRows does.
        Manager->InsertRowData(*Row.Values, number, false, LastVersion, LastIdentity);
        return number;
    }
    // Loads row number into Row (nothing modified).
    void Load(int32_t number) {
        bool restart = false;
        Manager->RowNavigator().SetToRow(number, 1, restart);
        Row.Values->Assign(Manager->RowNavigator().CurrentValues());
        // With the flags cleared, an update that follows sees as changed just the columns Set
        // after this call.
        Row.Values->SetModified(false);
    }

    // (key text, row number) of every entry of index indexNo, in walk order.
    std::vector<std::pair<std::u16string, int32_t>> Walk(int32_t indexNo) {
        std::vector<std::pair<std::u16string, int32_t>> result;
        TWDBIndexNavigator& nav = Manager->IndexNavigator(indexNo);
        bool restart = false;
        for (bool ok = nav.FirstRow(restart); ok; ok = nav.NextRow(restart)) {
            // One pair is produced per index entry, so a row with two words appears twice in a
            // text index. Only the first key column is looked at, and a NULL key is shown as the
            // text NULL.
            const TWDBValue& key = *nav.Key().Item(0);
            result.emplace_back(key.IsNull() ? u"NULL" : key.GetAsString(), nav.GetCurrentRow());
        }
        // A walk that ends with restart set fails the calling test even when the entries happen to
        // look right.
        EXPECT_FALSE(restart);
        return result;
    }

    // A second session's manager of the same table.
    std::unique_ptr<TWDBBaseTableManager> OtherSession(TWDBBaseTable& table) {
        // The second manager shares Engine and Database with the first and differs in its session,
        // so it stands for another session of this same process. Tests that need a separate
        // process fork and create their own engine.
        auto other = std::make_unique<TWDBBaseTableManager>(*Engine, &OtherSessionManager,
                                                            Engine->FileManager(), Database, table);
        other->Open();
        return other;
    }

    // A row as its insert left it.
    struct TInsertedRow {
        // Version changes with an update and a mismatch is reported as 1008. Identity survives
        // updates but differs for a new row that reuses the same row number, and a mismatch is
        // reported as 1007.
        int32_t Row, Version, Identity;
    };
    // Inserts K = U = 1 .. count (N 0).
    std::vector<TInsertedRow> InsertRows(int32_t count) {
        std::vector<TInsertedRow> rows;
        for (int32_t k = 1; k <= count; ++k) {
            // K and U both take k, so the keys 1 to count must still be free in the table;
            // otherwise the insert raises 1004 and the list is lost.
            const int32_t row = Insert(k, k, 0);
            rows.push_back({row, LastVersion, LastIdentity});
        }
        return rows;
    }
    // Neither session waits for a row another holds: one try, then 1005.
    void LockWithoutRetries() {
        for (testing::TestSession* session : {&Session, &OtherSessionManager}) {
            session->RecordLockRetryCount = 0;
            session->RecordLockWaitTime = 1;
        }
    }

    testing::TestCatalog Catalog;
    testing::TestSession OtherSessionManager;
    int32_t LastVersion = 0;
    int32_t LastIdentity = 0;
    // Declared after Catalog and OtherSessionManager and therefore destroyed before them. The
    // manager was built on a table that Catalog owns, so that table has to outlive it.
    std::unique_ptr<TWDBBaseTableManager> Manager;
    TWDBBaseTableManager::TWDBNewRow Row;
};

TEST_F(BaseTableManagerTest, ConstraintErrorsWriteNothing) {
    TWDBBaseTable& table = MakeTable(false);
    table.Columns().FindColumn(u"N")->SetNotNull(true);
    Open(table);
    Insert(5, 1, 0);
    Manager->Commit(false);
    // Both snapshots are taken after the commit, with the row (5, 1, 0) in place. The refused
    // inserts below must leave the two files equal to them byte for byte, which also rules out a
    // key or row that was written and then removed with traces.
    const std::vector<uint8_t> rows = Bytes("t.WDBTbl");
    const std::vector<uint8_t> indexes = Bytes("t.WDBIdx");

    // Each row breaks exactly one rule against the stored (5, 1, 0): N is NULL, K 5 is taken, K is
    // NULL, U 1 is taken. The other values are valid, so the message can come from no other
    // constraint.
    struct Case {
        std::optional<int32_t> k, u, n;
        int32_t code;
        std::string message;
    } cases[] = {
        {6, 2, std::nullopt, 1004, "The column N in the table t cannot be NULL"},
        {5, 2, 0, 1004,
         "The primary key constraint pk for the table t has been violated (Duplicate key 5 found)"},
        {std::nullopt, 2, 0, 1004,
         "The primary key constraint pk for the table t has been violated (NULL values are not "
         "allowed in a primary key)"},
        {6, 1, 0, 1004,
         "The unique constraint uq for the table t has been violated (Duplicate key 1 found)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Row.Values->SetAllNull();
        Set(u"K", c.k);
        Set(u"U", c.u);
        Set(u"N", c.n);
        int32_t number = 0, version = 0, identity = 0;
        EXPECT_EQ(
            Raised([&] { Manager->InsertRowData(*Row.Values, number, false, version, identity); }),
            std::make_pair(c.code, c.message));
    }
    EXPECT_EQ(Bytes("t.WDBTbl"), rows);
    EXPECT_EQ(Bytes("t.WDBIdx"), indexes);
    // Two NULL unique keys never collide.
    Insert(6, std::nullopt, 0);
    Insert(7, std::nullopt, 0);
    // Three rows are the first one and the two with U NULL. That K 6 was accepted also shows that
    // the refused cases, two of which carried K 6, left no primary key entry behind.
    EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 3);
}

TEST_F(BaseTableManagerTest, OwnMessagesReplaceTheConstraintText) {
    TWDBBaseTable& table = MakeTable(false);
    auto& pk = static_cast<TWDBConstraint&>(*table.Constraints().FindByName(u"pk", true));
    // A code and message set on the constraint replace the 1004 and its composed text as a whole:
    // neither the constraint, the table nor the duplicate key is added to them.
    pk.SetErrorCode(10001);
    pk.SetErrorMessage(u"K must be unique");
    Open(table);
    Insert(1, 1, 0);
    EXPECT_EQ(Raised([&] { Insert(1, 2, 0); }),
              std::make_pair(10001, std::string("K must be unique")));
}

TEST_F(BaseTableManagerTest, CheckConditionsAndComputedColumnsEvaluateOverTheRow) {
    auto owned = Catalog.NewTable(u"t");
    owned->AddRowIDColumn();
    owned->AddColumn(u"N", TWDBDataType::Integer);
    testing::AddComputedColumn(*owned, u"C", TWDBDataType::Integer, u"N + 1");
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    std::unique_ptr<TWDBConfigObject> check = table.Constraints().NewItem();
    auto& ck = static_cast<TWDBConstraint&>(*check);
    ck.SetName(u"ck");
    ck.SetConstraintType(kConstraintCheck);
    ck.CheckExpr()->SetText(u"N > 0");
    table.Constraints().Add(std::move(check));
    Open(table);

    auto insert = [&](std::optional<int32_t> n) {
        Row.Values->SetAllNull();
        Set(u"N", n);
        int32_t number = 0;
        Manager->InsertRowData(*Row.Values, number, false, LastVersion, LastIdentity);
        return number;
    };
    // The condition N > 0 refuses a row when it comes out false, as for -1. For NULL the
    // comparison is not false, so that row is accepted further down, and 42 passes and gives C =
    // 42 + 1 = 43.
    EXPECT_EQ(Raised([&] { insert(-1); }),
              std::make_pair(1004, std::string("The check constraint ck for the table t has been "
                                               "violated (Check expression evaluated to False)")));
    const int32_t row = insert(42);
    insert(std::nullopt);  // NULL passes
    EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 2);
    Load(row);
    EXPECT_EQ(Value(u"C").GetAsInteger(), 43);
    // The table's own code and message replace 1004.
    ck.SetErrorCode(10001);
    ck.SetErrorMessage(u"N must be positive");
    // The manager was opened before the code and message were changed, so it has to take them from
    // the constraint when the violation happens and not from a copy made at opening.
    EXPECT_EQ(Raised([&] { insert(0); }), std::make_pair(10001, std::string("N must be positive")));

    // A manager opened after this one closed evaluates the same trees with its own evaluator.
    ck.SetErrorCode(0);
    ck.SetErrorMessage(u"");
    // Destroyed explicitly so that the old manager is gone before the next one is constructed.
    // Open by itself would build the new one while the old one still exists.
    Manager.reset();
    Open(table);
    EXPECT_EQ(Raised([&] { insert(-5); }).first, 1004);
    Load(insert(7));
    EXPECT_EQ(Value(u"C").GetAsInteger(), 8);
}

TEST_F(BaseTableManagerTest, DefaultsFillNullsAndGeneratedColumnsFollowTheirColumns) {
    auto owned = Catalog.NewTable(u"t");
    owned->AddRowIDColumn();
    owned->AddColumn(u"N", TWDBDataType::Integer);
    TWDBColumn& d = owned->AddColumn(u"D", TWDBDataType::Integer);
    d.SetHasDefault(true);
    d.DefaultExpr()->SetText(u"5");
    // A generated column needs its own flag and expression, so it is put together by hand: NewItem
    // makes the column, it is filled in, and Add hands its ownership to the table's columns.
    std::unique_ptr<TWDBConfigObject> item = owned->Columns().NewItem();
    auto& generated = static_cast<TWDBColumn&>(*item);
    generated.SetName(u"G");
    generated.SetDataType(static_cast<int32_t>(TWDBDataType::Integer));
    generated.SetGenerated(true);
    generated.GeneratedExpr()->SetText(u"N * 2");
    owned->Columns().Add(std::move(item));
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    Open(table);

    Row.Values->SetAllNull();
    Set(u"N", 4);
    int32_t number = 0;
    Manager->InsertRowData(*Row.Values, number, false, LastVersion, LastIdentity);
    Load(number);
    EXPECT_EQ(Value(u"D").GetAsInteger(), 5);
    EXPECT_EQ(Value(u"G").GetAsInteger(), 8);

    Row.Values->SetAllNull();
    Set(u"N", 1);
    Set(u"D", 7);  // an explicit value is kept
    // number still holds the first row's number on entry and is replaced by the new one. If it
    // were not, the Load below would show the first row with its default 5 instead of 7.
    Manager->InsertRowData(*Row.Values, number, false, LastVersion, LastIdentity);
    Load(number);
    EXPECT_EQ(Value(u"D").GetAsInteger(), 7);

    Set(u"N", 10);
    int32_t version = 0;
    // Only N is flagged as modified, yet G has to follow it: the stored 1 * 2 = 2 becomes 10 * 2 =
    // 20 without G being assigned.
    Manager->UpdateRowData(*Row.Values, number, version);
    Load(number);
    EXPECT_EQ(Value(u"G").GetAsInteger(), 20);
}

TEST_F(BaseTableManagerTest, IdentityStartsAboveTheSeedAndRefusesToPassTheIntegerRange) {
    Open(MakeTable(false));
    const int32_t first = Insert(1, 1, 0);
    Load(first);
    // The first identity is the seed plus one increment, 100 + 10, while the row ID counts from 1.
    EXPECT_EQ(Value(u"ID").GetAsInteger(), 110);
    EXPECT_EQ(Value(kRowIDColumnName).GetAsInteger(), 1);

    const int32_t idColumn = Manager->Columns().FindColumn(u"ID")->Index();
    // The next value would be 2147483640 + 10 = 2147483650, above the largest 32-bit integer
    // 2147483647. The insert must be refused with 1011 instead of wrapping to a negative number,
    // and before anything reaches the row file.
    Manager->GetRowsetManager()->SetLastIdentityValue(idColumn, 2147483640);
    Manager->Commit(false);
    const std::vector<uint8_t> rows = Bytes("t.WDBTbl");
    const auto [code, message] = Raised([&] { Insert(2, 2, 0); });
    EXPECT_EQ(code, 1011);
    EXPECT_NE(message.find("ID"), std::string::npos) << message;
    EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 1);
    EXPECT_EQ(Bytes("t.WDBTbl"), rows);

    // Now the row ID is at its limit. The identity column is set back to 0 so that it has room
    // again and the second 1011 can come only from the row ID.
    Manager->GetRowsetManager()->SetLastRowID(2147483647);
    Manager->GetRowsetManager()->SetLastIdentityValue(idColumn, 0);
    EXPECT_EQ(Raised([&] { Insert(3, 3, 0); }).first, 1011);
    EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 1);
}

TEST_F(BaseTableManagerTest, OnlyATableWithNothingToComputeOrCheckSkipsLookingForIt) {
    // Each case gives column B of a two-column table one thing to do on insert; the insert of
    // a row with B NULL shows whether it was done (B's value, or the error code).
    struct Case {
        const char* name;
        // give receives column B before the table joins the catalog. plain is the expected answer
        // of SkipInsertChecks; b is what B must hold after an insert that leaves it NULL, and it
        // is looked at only when code is 0.
        std::function<void(TWDBColumn&)> give;
        bool plain;
        std::optional<int32_t> b;
        int32_t code;
    };
    const Case cases[] = {
        {"nothing", [](TWDBColumn&) {}, true, std::nullopt, 0},
        {"a default",
         [](TWDBColumn& b) {
             b.SetHasDefault(true);
             b.DefaultExpr()->SetText(u"5");
         },
         false, 5, 0},
        {"an identity",
         [](TWDBColumn& b) {
             b.SetIdentity(true);
             b.SetIdentitySeed(100);
             b.SetIdentityIncrement(10);
         },
         false, 110, 0},
        {"NOT NULL", [](TWDBColumn& b) { b.SetNotNull(true); }, false, std::nullopt, 1004},
    };
    int32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a table of its own, p1 to p4, so the row ID starts at 1 each time. The
        // name is built from a single digit, which holds for up to nine cases.
        auto owned = Catalog.NewTable(std::u16string(u"p") + static_cast<char16_t>(u'0' + ++n));
        owned->AddRowIDColumn();
        owned->AddColumn(u"A", TWDBDataType::Integer);
        c.give(owned->AddColumn(u"B", TWDBDataType::Integer));
        Open(Catalog.AddTable(std::move(owned)));
        // The shortcut may be taken only when an insert has nothing to fill in and nothing to
        // test. A wrong true would let the later cases store B as NULL: the default 5 and the
        // identity 110 would be missing and the NOT NULL error would not come.
        EXPECT_EQ(Manager->SkipInsertChecks(), c.plain);
        Row.Values->SetAllNull();
        Set(u"A", 7);
        int32_t number = 0;
        const int32_t code = Raised([&] {
                                 Manager->InsertRowData(*Row.Values, number, false, LastVersion,
                                                        LastIdentity);
                             }).first;
        EXPECT_EQ(code, c.code);
        if (code == 0) {
            Load(number);
            EXPECT_EQ(Value(u"A").GetAsInteger(), 7);
            EXPECT_EQ(Value(kRowIDColumnName).GetAsInteger(), 1);
            EXPECT_EQ(Value(u"B").IsNull() ? std::nullopt
                                           : std::optional<int32_t>(Value(u"B").GetAsInteger()),
                      c.b);
        }
    }
    // Key constraints keep their checks too.
    Open(MakeTable(false));
    // NOT NULL, defaults and identities are not the sole reasons to look: a table with keys must
    // say false as well, or the duplicate K below would get past the constraint.
    EXPECT_FALSE(Manager->SkipInsertChecks());
    Insert(1, 1, 0);
    EXPECT_EQ(Raised([&] { Insert(1, 2, 0); }).first, 1004);
}

TEST_F(BaseTableManagerTest, ReadOnlyTableRefusesEveryWrite) {
    TWDBBaseTable& table = MakeTable(false);
    Open(table);
    const int32_t row = Insert(1, 1, 0);
    // The flag is set on the table while the manager is already open, and the very next write has
    // to respect it. The row (2, 2, 0) breaks no constraint, so 403 can come only from the flag.
    table.SetReadOnly(true);
    EXPECT_EQ(Raised([&] { Insert(2, 2, 0); }),
              std::make_pair(403, std::string("The table t is read-only and this operation "
                                              "cannot be performed (INSERT)")));
    int32_t version = 0;
    EXPECT_EQ(Raised([&] { Manager->DeleteRowData(row, version); }).first, 403);
}

TEST_F(BaseTableManagerTest, DeletedRowIsReportedAsDeletedSinceCached) {
    Open(MakeTable(false));
    const int32_t row = Insert(1, 1, 0);
    int32_t version = 0;
    // version is 0 and not the row's real one, and the delete still goes through, so this call
    // does not compare versions. The second delete fails because the row is gone, not because of a
    // version mismatch.
    Manager->DeleteRowData(row, version);
    EXPECT_EQ(Raised([&] { Manager->DeleteRowData(row, version); }),
              std::make_pair(1007, std::string("The row has been deleted since last cached for "
                                               "the table t")));
}

TEST_F(BaseTableManagerTest, EmptyTableChecksNotNullFirst) {
    TWDBBaseTable& table = MakeTable();
    Open(table);
    Insert(1, 1, 0, u"alpha");
    Insert(2, std::nullopt, 0);
    Manager->Commit(false);
    table.Columns().FindColumn(u"U")->SetNotNull(true);
    Session.Logged.clear();
    // With false the stored rows are checked against the constraints before anything is removed.
    // Row 2 was stored with U NULL while that was allowed, so it blocks the call, is named in the
    // log, and both rows and their keys stay.
    EXPECT_EQ(Raised([&] { Manager->EmptyTable(false); }),
              std::make_pair(1004, std::string("The column U in the table t cannot be NULL")));
    EXPECT_EQ(Session.Statuses.back(), "Altering the table t - Checking constraints...");
    EXPECT_EQ(Session.Logged,
              (std::vector<std::string>{"The empty could not complete due to an error with the row "
                                        "2 (The column U in the table t cannot be NULL)"}));
    EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 2);
    EXPECT_EQ(Walk(0).size(), 2u);
    // With true the same NOT NULL conflict does not stop the call: the rows go, and so do the
    // entries of all five indexes.
    EXPECT_TRUE(Manager->EmptyTable(true));
    EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 0);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(Walk(i).empty());
    }
    // The table takes rows again: __RowID starts over, row identities never repeat.
    const int32_t lastIdentity = LastIdentity;
    // lastIdentity above still comes from the insert of row 2, as emptying the table does not
    // touch that member. The next row must get a larger one, so that a row number remembered from
    // before the emptying cannot be taken for the new row in the same place.
    table.Columns().FindColumn(u"U")->SetNotNull(false);
    Load(Insert(1, 1, 0, u"beta"));
    EXPECT_EQ(Value(kRowIDColumnName).GetAsInteger(), 1);
    EXPECT_GT(LastIdentity, lastIdentity);
    EXPECT_EQ(Walk(4).size(), 1u);
    EXPECT_EQ(Manager->GetPublishedUpdatesSize(), 0);
}

TEST_F(BaseTableManagerTest, RolledBackTransactionLeavesTheFilesByteIdentical) {
    Open(MakeTable());
    Insert(1, 1, 5, u"alpha beta");
    Manager->Commit(false);
    const std::vector<uint8_t> rows = Bytes("t.WDBTbl");
    const std::vector<uint8_t> indexes = Bytes("t.WDBIdx");
    Manager->StartTransaction();
    // The loop adds 298 rows, K 2 to 299, and the delete after it removes the row that was
    // committed before. The rollback thus has to undo both growth and damage to older content.
    for (int32_t k = 2; k < 300; ++k) {
        Insert(k, k, k % 7, u"gamma delta");
    }
    int32_t version = 0;
    Manager->DeleteRowData(1, version);
    Manager->Rollback();
    EXPECT_EQ(Bytes("t.WDBTbl"), rows);
    EXPECT_EQ(Bytes("t.WDBIdx"), indexes);
    // The files alone would not be enough: the open manager's own row count and index walk must
    // also be back at the one committed row.
    EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 1);
    EXPECT_EQ(Walk(0).size(), 1u);
}

TEST_F(BaseTableManagerTest, RowLocksBetweenSessions) {
    TWDBBaseTable& table = MakeTable(false);
    Open(table);
    const int32_t row = Insert(1, 1, 0);
    const int32_t version = LastVersion;
    const int32_t identity = LastIdentity;
    auto other = OtherSession(table);
    // Two retries of 10 ms each are the least the failed attempt below may take, which is where
    // its lower bound of 20 ms comes from.
    OtherSessionManager.RecordLockRetryCount = 2;
    OtherSessionManager.RecordLockWaitTime = 10;

    TWDBHandleObject owner, otherOwner;
    // The first call takes the lock and answers true. The same owner asking again gets false,
    // meaning it holds the row already, while a different owner is refused with 1005 even though
    // it uses the same manager.
    EXPECT_TRUE(Manager->LockRow(&owner, row, false, false, false, version, identity));
    EXPECT_FALSE(Manager->LockRow(&owner, row, false, false, false, version, identity));
    EXPECT_EQ(Raised([&] {
                  Manager->LockRow(&otherOwner, row, false, false, false, version, identity);
              }).first,
              1005);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        Raised([&] { other->LockRow(&otherOwner, row, false, false, false, version, identity); }),
        std::make_pair(1005, std::string("Cannot lock the row in the table t")));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    Manager->UnlockRow(row);
    // A second release of the same row is an error and not a silent no-op, so lock and unlock
    // calls have to be paired.
    EXPECT_EQ(Raised([&] { Manager->UnlockRow(row); }),
              std::make_pair(1006, std::string("Cannot unlock the row in the table t")));

    // A row inserted inside a transaction stays locked until the commit.
    Manager->StartTransaction();
    const int32_t inserted = Insert(2, 2, 0);
    const int32_t insertedVersion = LastVersion;
    const int32_t insertedIdentity = LastIdentity;
    EXPECT_EQ(Raised([&] {
                  other->LockRow(&otherOwner, inserted, false, false, false, insertedVersion,
                                 insertedIdentity);
              }).first,
              1005);
    Manager->Commit(false);
    EXPECT_TRUE(other->LockRow(&otherOwner, inserted, false, false, false, insertedVersion,
                               insertedIdentity));
    other->UnlockAllRows(nullptr);

    // Inside a transaction a kept lock outlives its owner's release.
    Manager->StartTransaction();
    // The third argument asks for the lock to be kept. UnlockRow then ends the owner's claim but
    // leaves the row locked to others until the transaction is over.
    EXPECT_TRUE(Manager->LockRow(&owner, row, true, false, false, version, identity));
    Manager->UnlockRow(row);
    EXPECT_EQ(Raised([&] {
                  other->LockRow(&otherOwner, row, false, false, false, version, identity);
              }).first,
              1005);
    Manager->Rollback();
    // A rollback releases kept locks just as a commit does. Its version and identity still match
    // because the transaction only locked the row.
    EXPECT_TRUE(other->LockRow(&otherOwner, row, false, false, false, version, identity));
    other->UnlockAllRows(&otherOwner);
}

// Rows inserted one after the other in a transaction are kept locked as runs: the inserting
// session may lock and release any of them (the first, a middle one, the last) and they stay
// locked for the transaction; other sessions get 1005 for each until the commit.
TEST_F(BaseTableManagerTest, RowsInsertedInATransactionStayLockedThroughTheirOwnLocks) {
    TWDBBaseTable& table = MakeTable(false);
    Open(table);
    auto other = OtherSession(table);
    OtherSessionManager.RecordLockRetryCount = 0;
    OtherSessionManager.RecordLockWaitTime = 1;
    Manager->StartTransaction();
    const std::vector<TInsertedRow> rows = InsertRows(6);
    // The test relies on neighbouring row numbers, because the rows are meant to form one run. A
    // gap would split it and make the first, middle and last positions below meaningless, so the
    // test stops here.
    for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].Row, rows[i - 1].Row + 1);
    }
    TWDBHandleObject owner, otherOwner;
    for (const size_t i : {size_t{0}, size_t{3}, rows.size() - 1}) {
        SCOPED_TRACE(i);
        const TInsertedRow& r = rows[i];
        // The transaction already holds the row, yet an owner of the same manager may still take
        // it and gets true. Releasing it must not cut a hole into the run, which the next loop
        // checks for all six rows.
        EXPECT_TRUE(Manager->LockRow(&owner, r.Row, false, false, false, r.Version, r.Identity));
        Manager->UnlockRow(r.Row);
    }
    for (const TInsertedRow& r : rows) {
        SCOPED_TRACE(r.Row);
        EXPECT_TRUE(Manager->IsRowLocked(r.Row));
        EXPECT_EQ(Raised([&] {
                      other->LockRow(&otherOwner, r.Row, false, false, false, r.Version,
                                     r.Identity);
                  }).first,
                  1005);
    }
    Manager->Commit(false);
    for (const TInsertedRow& r : rows) {
        SCOPED_TRACE(r.Row);
        EXPECT_FALSE(Manager->IsRowLocked(r.Row));
        EXPECT_TRUE(other->LockRow(&otherOwner, r.Row, false, false, false, r.Version, r.Identity));
    }
    other->UnlockAllRows(nullptr);
}

// A bulk write's lock goes straight to the transaction: it refuses other sessions until the
// transaction ends, a stale row is refused (1007, 1008) with the lock given back unless the
// transaction held it before, and a row an owner holds or no transaction is left to LockRow.
TEST_F(BaseTableManagerTest, RowsLockedForTheTransactionStayLockedUntilItEnds) {
    TWDBBaseTable& table = MakeTable(false);
    Open(table);
    const std::vector<TInsertedRow> rows = InsertRows(4);
    auto other = OtherSession(table);
    LockWithoutRetries();
    TWDBHandleObject owner, otherOwner;
    // The expectation sits inside the action, so a plain false is reported as a failure as well.
    // The returned pair alone could not tell a false from a lock that was taken.
    const auto lock = [&](const TInsertedRow& r, int32_t version, int32_t identity) {
        return Raised([&] {
            EXPECT_TRUE(Manager->LockRowForTransaction(r.Row, version, identity));
        });
    };
    // Probes a row with the other session and releases it at once, so asking leaves no lock behind
    // that could disturb a later step. Both sessions have zero retries here, which keeps a refusal
    // quick.
    const auto otherLocks = [&](const TInsertedRow& r) {
        const bool locked = Raised([&] {
                                other->LockRow(&otherOwner, r.Row, false, false, false,
                                               r.Version, r.Identity);
                            }).first == 0;
        if (locked) {
            other->UnlockRow(r.Row);
        }
        return locked;
    };
    // Without a transaction there is nothing that could hold the lock to its end, so the call
    // declines with false and the caller has to use LockRow.
    EXPECT_FALSE(Manager->LockRowForTransaction(rows[0].Row, rows[0].Version, rows[0].Identity));

    Manager->StartTransaction();
    EXPECT_EQ(lock(rows[0], rows[0].Version, rows[0].Identity).first, 0);
    // Locking a row the transaction holds already succeeds again, so a bulk write need not
    // remember which rows it has locked.
    EXPECT_EQ(lock(rows[0], rows[0].Version, rows[0].Identity).first, 0);
    EXPECT_TRUE(Manager->IsRowLocked(rows[0].Row));
    EXPECT_FALSE(otherLocks(rows[0]));
    // Already kept: a failed check leaves it kept.
    EXPECT_EQ(lock(rows[0], rows[0].Version + 1, rows[0].Identity).first, 1008);
    EXPECT_TRUE(Manager->IsRowLocked(rows[0].Row));
    // Held by an owner of this manager: left to LockRow.
    EXPECT_TRUE(Manager->LockRow(&owner, rows[1].Row, false, false, false, rows[1].Version,
                                 rows[1].Identity));
    // The owner's claim comes first: the answer is false and no error, and the caller is expected
    // to go through LockRow with its owner.
    EXPECT_FALSE(Manager->LockRowForTransaction(rows[1].Row, rows[1].Version, rows[1].Identity));
    Manager->UnlockRow(rows[1].Row);
    // Held by another session.
    EXPECT_TRUE(other->LockRow(&otherOwner, rows[2].Row, false, false, false, rows[2].Version,
                               rows[2].Identity));
    EXPECT_EQ(lock(rows[2], rows[2].Version, rows[2].Identity),
              std::make_pair(1005, std::string("Cannot lock the row in the table t")));
    other->UnlockRow(rows[2].Row);
    // Stale: refused and given back.
    EXPECT_EQ(lock(rows[3], rows[3].Version + 1, rows[3].Identity),
              std::make_pair(1008, std::string("The row has been modified since last cached "
                                               "for the table t")));
    // An identity that does not match means the remembered row no longer exists, hence 1007
    // although the version is right. As with the wrong version above, the transaction did not hold
    // row 3 before, so the lock is given back and the other session can take it.
    EXPECT_EQ(lock(rows[3], rows[3].Version, rows[3].Identity + 1),
              std::make_pair(1007, std::string("The row has been deleted since last cached for "
                                               "the table t")));
    EXPECT_FALSE(Manager->IsRowLocked(rows[3].Row));
    EXPECT_TRUE(otherLocks(rows[3]));
    Manager->Commit(false);
    for (const TInsertedRow& r : rows) {
        SCOPED_TRACE(r.Row);
        EXPECT_FALSE(Manager->IsRowLocked(r.Row));
        EXPECT_TRUE(otherLocks(r));
    }
}

// A DELETE inside a transaction keeps its row's lock to the transaction's end, whichever
// way it was taken: another session is refused the row until then, a stale row is refused
// (1007, 1008 with change detection) and stays locked, a row another session holds is
// refused (1005), and a row the deleting owner holds already goes through LockRow.
TEST_F(BaseTableManagerTest, ADeleteInsideATransactionKeepsItsRowLockedUntilItEnds) {
    TWDBBaseTable& table = MakeTable(false);
    Open(table);
    const std::vector<TInsertedRow> rows = InsertRows(5);
    auto other = OtherSession(table);
    LockWithoutRetries();
    TWDBHandleObject owner, otherOwner;
    const auto remove = [&](const TInsertedRow& r, int32_t version, int32_t identity) {
        // version is the lambda's own copy, so whatever DeleteRow writes into it does not reach
        // the remembered rows, which are still compared with storage at the end.
        return Raised([&] { EXPECT_TRUE(Manager->DeleteRow(&owner, version, identity, r.Row)); })
            .first;
    };
    // The row's byte lock alone: a deleted row's is asked for too.
    const auto otherLocks = [&](const TInsertedRow& r) {
        // The cast reaches the base class's LockRow that takes just a row number, and the
        // qualified name calls the base class's UnlockRow even if it is overridden. The checked
        // LockRow would report 1007 for a deleted row and so could not tell whether its byte is
        // still locked.
        auto& bare = static_cast<TWDBTableManager&>(*other);
        return bare.LockRow(r.Row) && bare.TWDBTableManager::UnlockRow(r.Row);
    };

    Manager->StartTransaction();
    EXPECT_EQ(remove(rows[0], rows[0].Version, rows[0].Identity), 0);
    EXPECT_TRUE(Manager->IsRowLocked(rows[0].Row));
    EXPECT_FALSE(otherLocks(rows[0]));
    // The row is there, but its identity is off by one, so the delete is refused and row 1 must
    // survive to the check at the end of the test.
    EXPECT_EQ(remove(rows[1], rows[1].Version, rows[1].Identity + 1), 1007);
    Session.RecordChangeDetection = true;
    // A wrong version counts only while RecordChangeDetection is on, so the flag is set around
    // this one call.
    EXPECT_EQ(remove(rows[2], rows[2].Version + 1, rows[2].Identity), 1008);
    Session.RecordChangeDetection = false;
    // The refused rows stay locked here, unlike in LockRowForTransaction, where a stale row that
    // the transaction did not hold before is given back.
    EXPECT_TRUE(Manager->IsRowLocked(rows[1].Row));
    EXPECT_TRUE(Manager->IsRowLocked(rows[2].Row));
    EXPECT_FALSE(otherLocks(rows[2]));
    EXPECT_TRUE(other->LockRow(&otherOwner, rows[3].Row, false, false, false, rows[3].Version,
                               rows[3].Identity));
    EXPECT_EQ(remove(rows[3], rows[3].Version, rows[3].Identity), 1005);
    other->UnlockRow(rows[3].Row);
    EXPECT_FALSE(Manager->IsRowLocked(rows[3].Row));
    EXPECT_TRUE(Manager->LockRow(&owner, rows[4].Row, false, false, false, rows[4].Version,
                                 rows[4].Identity));
    // The owner holds row 4 already, so this delete goes through its existing lock. The UnlockRow
    // that follows ends the owner's claim, but the transaction keeps the row because it was
    // deleted in it.
    EXPECT_EQ(remove(rows[4], rows[4].Version, rows[4].Identity), 0);
    Manager->UnlockRow(rows[4].Row);
    EXPECT_TRUE(Manager->IsRowLocked(rows[4].Row));
    EXPECT_FALSE(otherLocks(rows[4]));
    Manager->Commit(false);
    for (const TInsertedRow& r : rows) {
        SCOPED_TRACE(r.Row);
        EXPECT_FALSE(Manager->IsRowLocked(r.Row));
        EXPECT_TRUE(otherLocks(r));
    }
    // Only the two deletes that were let through took their rows.
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const int32_t state = Raised([&] {
                                  Manager->CheckRowCurrent(rows[i].Row, rows[i].Identity, false,
                                                           true, rows[i].Version);
                              }).first;
        // Rows 0 and 4 were deleted and answer 1007. Rows 1, 2 and 3 were refused with 1007, 1008
        // and 1005 and must still be current, with their old identity and version.
        EXPECT_EQ(state, i == 0 || i == 4 ? 1007 : 0);
    }
}

TEST_F(BaseTableManagerTest, StaleRowsAreReportedDeletedOrModified) {
    TWDBBaseTable& table = MakeTable(false);
    Open(table);
    const int32_t row = Insert(1, 1, 0);
    const int32_t version = LastVersion;
    const int32_t identity = LastIdentity;
    TWDBHandleObject owner;
    const std::string deleted = "The row has been deleted since last cached for the table t";
    const std::string modified = "The row has been modified since last cached for the table t";

    Load(row);
    Set(u"N", 7);
    int32_t newVersion = 0;
    // The update gives the row a new version and leaves its identity alone. From here on, the
    // remembered version is stale while the remembered identity is still right.
    Manager->UpdateRowData(*Row.Values, row, newVersion);
    EXPECT_NE(newVersion, version);
    // The version is compared only when asked or with change detection on.
    EXPECT_NO_THROW(Manager->CheckRowCurrent(row, identity, false, false, version));
    EXPECT_EQ(Raised([&] { Manager->LockRow(&owner, row, false, true, false, version, identity); }),
              std::make_pair(1008, modified));
    // The lock was taken for the check and has to be given back when the check fails, or the row
    // would stay blocked with no owner to release it.
    EXPECT_FALSE(Manager->IsRowLocked(row));
    Session.RecordChangeDetection = true;
    EXPECT_EQ(Raised([&] { Manager->CheckRowCurrent(row, identity, false, false, version); }),
              std::make_pair(1008, modified));
    // The fourth argument set to true leaves the version out even with change detection on. The
    // third one works the other way and demands the comparison without that setting, as the next
    // test uses it.
    EXPECT_NO_THROW(Manager->CheckRowCurrent(row, identity, false, true, version));

    // Deleted, then its buffer reused by another row: deleted, not modified.
    int32_t deleteVersion = 0;
    Manager->DeleteRowData(row, deleteVersion);
    // Both the version and the row are out of date now, and the answer is 1007: a missing row is
    // reported as deleted before versions are compared.
    EXPECT_EQ(Raised([&] { Manager->CheckRowCurrent(row, identity, false, false, version); }),
              std::make_pair(1007, deleted));
    EXPECT_EQ(Insert(2, 2, 0), row);
    EXPECT_EQ(
        Raised([&] { Manager->LockRow(&owner, row, false, true, false, LastVersion, identity); }),
        std::make_pair(1007, deleted));
    // The row number now belongs to the second insert. The call above failed although it passed
    // the current version, because its identity was the old row's; with the new identity the same
    // lock is granted.
    EXPECT_TRUE(Manager->LockRow(&owner, row, false, true, false, LastVersion, LastIdentity));
}

// A row just found current is not looked up again for the next check or read, unless anything
// changed since: its own write, a rollback, another session's write. A stale answer would let
// the second check pass and give the next update the old values, whose keys are gone.
TEST_F(BaseTableManagerTest, ARowFoundCurrentIsLookedUpAgainOnceAnythingChanged) {
    TWDBBaseTable& table = MakeTable(false);
    Open(table);
    const int32_t row = Insert(1, 1, 0);
    const int32_t identity = LastIdentity;
    int32_t version = LastVersion;
    // The third argument demands the version comparison, so 1008 shows up without turning on
    // change detection for the session.
    const auto check = [&](int32_t expected) {
        return Raised([&] { Manager->CheckRowCurrent(row, identity, true, false, expected); }).first;
    };
    const auto update = [&](int32_t n) {
        // The Load between a check and a write is what the test aims at. If it returned remembered
        // values, the update would try to remove keys that are no longer in the index and leave
        // the real ones behind.
        Load(row);
        Set(u"N", n);
        Manager->UpdateRowData(*Row.Values, row, version);
    };
    const auto keysOfN = [&] {
        // Index 2 is ByN. The table holds one row throughout, so exactly one key may come back,
        // and a second one is a leftover of an update that worked from old values.
        std::vector<std::u16string> keys;
        for (const auto& [key, number] : Walk(2)) {
            keys.push_back(key);
        }
        return keys;
    };

    ASSERT_EQ(check(version), 0);
    const int32_t first = version;
    update(7);
    update(9);
    // The row went from N 0 to 7 to 9. The version checked before the two updates must now fail,
    // which it would not if the first answer were simply repeated.
    EXPECT_EQ(check(first), 1008);
    EXPECT_EQ(check(version), 0);
    EXPECT_EQ(keysOfN(), std::vector<std::u16string>{u"9"});

    const int32_t beforeRollback = version;
    Manager->StartTransaction();
    ASSERT_EQ(check(version), 0);
    update(11);
    EXPECT_EQ(check(version), 0);
    const int32_t rolledBack = version;
    Manager->Rollback();
    // The rollback takes back N 11 and its version. The version seen inside the transaction is
    // stale afterwards and the one from before is current again, so an answer remembered during
    // the transaction must be dropped.
    EXPECT_EQ(check(rolledBack), 1008);
    EXPECT_EQ(check(beforeRollback), 0);
    version = beforeRollback;
    // The stored N is 9 again after the rollback. Had the load still returned 11, the key 9 would
    // stay in the index next to 12.
    update(12);
    EXPECT_EQ(keysOfN(), std::vector<std::u16string>{u"12"});

    auto other = OtherSession(table);
    TWDBBaseTableManager::TWDBNewRow otherRow = other->NewRow();
    bool restart = false;
    other->RowNavigator().SetToRow(row, 1, restart);
    otherRow.Values->Assign(other->RowNavigator().CurrentValues());
    otherRow.Values->SetModified(false);
    ASSERT_EQ(check(version), 0);
    // The column position comes from the first manager, which works because both managers are open
    // on the same table definition.
    otherRow.Values->RowValue(Manager->Columns().FindColumn(u"N")->Index()).SetAsInteger(13);
    otherRow.Values->RowValue(Manager->Columns().FindColumn(u"N")->Index()).SetModified(true);
    int32_t otherVersion = 0;
    other->UpdateRowData(*otherRow.Values, row, otherVersion);
    // The other session's write went through another manager, so this one has to notice it by
    // itself. Its earlier successful check of the same version must not be reused.
    EXPECT_EQ(check(version), 1008);
    EXPECT_EQ(check(otherVersion), 0);
    version = otherVersion;
    update(14);
    EXPECT_EQ(keysOfN(), std::vector<std::u16string>{u"14"});

    int32_t deleteVersion = 0;
    ASSERT_EQ(check(version), 0);
    Manager->DeleteRowData(row, deleteVersion);
    EXPECT_EQ(check(version), 1007);
}

TEST_F(BaseTableManagerTest, RowHeldByAnotherProcessIsTriedSixteenTimes) {
    TWDBBaseTable& table = MakeTable(false);
    Open(table);
    const int32_t row = Insert(1, 1, 0);
    const int32_t version = LastVersion;
    const int32_t identity = LastIdentity;
    // Closed before the fork, so the child does not start out with a copy of an open manager. Both
    // processes open the files afresh afterwards.
    Manager->Close();

    // One pipe reports to the parent that the child has tried the lock, the other keeps the child
    // alive, and the row locked, until the parent has finished measuring.
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not run on into the rest of the test. It leaves with _exit, which skips the
    // exit handlers and the destructors of the objects copied from the parent.
    if (child == 0) {
        // A process of its own: its own engine opens the files anew.
        auto engine = TWDBEngineManager::New<TWDBEngineManager>();
        TWDBBaseTableManager holder(*engine, nullptr, engine->FileManager(), Database, table);
        holder.Open();
        TWDBHandleObject owner;
        const char ok =
            holder.LockRow(&owner, row, false, false, false, version, identity) ? '1' : '0';
        (void)!::write(toParent[1], &ok, 1);
        char done = 0;
        (void)!::read(toChild[0], &done, 1);
        ::_exit(0);
    }
    char ok = 0;
    // This read blocks until the child has answered, so the lock is in place before the parent
    // opens the table and starts the clock.
    ASSERT_EQ(::read(toParent[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    Open(table);
    TWDBHandleObject owner;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        Raised([&] { Manager->LockRow(&owner, row, false, false, false, version, identity); }),
        std::make_pair(1005, std::string("Cannot lock the row in the table t")));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Sixteen tries have fifteen waits between them, and at 100 ms each these make the 1500 ms
    // demanded here. The upper bound of twice that leaves room for a slow machine while still
    // catching additional rounds of waiting.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
    (void)!::write(toChild[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child never unlocked the row. It has been waited for, so its lock has gone with the
    // process and the first attempt here must succeed.
    EXPECT_TRUE(Manager->LockRow(&owner, row, false, false, false, version, identity));
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) {
        ::close(fd);
    }
}

// A bulk insert inside the table's own transaction takes no lock on its rows: another session
// of this process and another process (fork) still cannot touch them, since the rows are not
// theirs to see before the commit (1007, as for a row that is not there); after the commit
// they are free. The flag leaves a joined transaction's inserts locked.
TEST_F(BaseTableManagerTest, RowsInsertedUnlockedInAnOwnTransactionAreOutOfOthersReach) {
    TWDBBaseTable& table = MakeTable(false);
    Open(table);
    auto other = OtherSession(table);
    LockWithoutRetries();
    Manager->StartTableTransaction();
    // The flag is switched on just around the inserts and off right after them, so that no later
    // insert of this manager goes without its lock by accident.
    Manager->SetInsertedRowsUnlocked(true);
    const std::vector<TInsertedRow> rows = InsertRows(3);
    Manager->SetInsertedRowsUnlocked(false);
    // In another process, each row: '1' refused as not there, '0' otherwise; then '1' when the
    // row count is still 0.
    const auto fromOtherProcess = [&] {
        // The fork happens while the table transaction is open, because that is the state the
        // other process has to meet. The child therefore uses an engine and manager of its own and
        // does not touch the copied one.
        const pid_t child = ::fork();
        if (child == 0) {
            auto engine = TWDBEngineManager::New<TWDBEngineManager>();
            TWDBBaseTableManager process(*engine, nullptr, engine->FileManager(), Database, table);
            process.Open();
            TWDBHandleObject owner;
            std::string answer;
            for (const TInsertedRow& r : rows) {
                // The expected refusal is 1007 and not 1005: no lock is in the way, the row simply
                // does not exist for a reader of the committed files. A lock that was granted, or
                // any other error, gives '0'.
                answer += Raised([&] {
                              process.LockRow(&owner, r.Row, false, false, false, r.Version,
                                              r.Identity);
                          }).first == 1007
                              ? '1'
                              : '0';
            }
            answer += process.GetRowsetManager()->RowCount() == 0 ? '1' : '0';
            ::_exit(answer == "1111" ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child exits with 0 for the answer 1111, three rows refused and a row count of 0. A
        // child that died from a signal yields -1, so it cannot pass for a success.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    TWDBHandleObject otherOwner;
    for (const TInsertedRow& r : rows) {
        SCOPED_TRACE(r.Row);
        EXPECT_FALSE(Manager->IsRowLocked(r.Row));
        // The session in this process gets the same 1007 as a separate process, although
        // IsRowLocked has just confirmed that no lock protects the row.
        EXPECT_EQ(Raised([&] {
                      other->LockRow(&otherOwner, r.Row, false, false, false, r.Version,
                                     r.Identity);
                  }).first,
                  1007);
    }
    EXPECT_EQ(fromOtherProcess(), 0);
    Manager->CommitTableTransaction();
    for (const TInsertedRow& r : rows) {
        EXPECT_TRUE(other->LockRow(&otherOwner, r.Row, false, false, false, r.Version, r.Identity));
    }
    other->UnlockAllRows(nullptr);

    // Joined to a database transaction (no own one), the flag changes nothing.
    Manager->StartTransaction();
    Manager->SetInsertedRowsUnlocked(true);
    // StartTransaction replaces StartTableTransaction here, so the table has no transaction of its
    // own. The insert must then lock its row as usual although the flag is on.
    const int32_t joined = Insert(9, 9, 0);
    Manager->SetInsertedRowsUnlocked(false);
    EXPECT_TRUE(Manager->IsRowLocked(joined));
    Manager->Commit(false);
}

// Rows inserted inside a transaction are locked against other processes by the time it
// commits: a row a cursor still holds stays refused to another process after the commit, the
// others are free. A row another process holds already stays unlocked (logged), and neither
// the commit nor the rows around it suffer from it.
TEST_F(BaseTableManagerTest, RowsInsertedInATransactionReachOtherProcessesLockedAtCommit) {
    TWDBBaseTable& table = MakeTable(false);
    Open(table);
    // Closed ahead of the fork for the same reason as in the earlier process test: the child
    // should not carry a copy of an open manager.
    Manager->Close();
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Commands: a digit holds that row's byte; 'c' answers, for rows 1 to 6, whether the
        // row's byte could be had (taken and given back at once); 'q' ends.
        auto engine = TWDBEngineManager::New<TWDBEngineManager>();
        TWDBBaseTableManager other(*engine, nullptr, engine->FileManager(), Database, table);
        other.Open();
        // The base class's LockRow works on the row number alone. It can therefore take the bytes
        // of rows that have not been inserted yet, which the command '2' relies on, as row 2 does
        // not exist at that time.
        auto& bare = static_cast<TWDBTableManager&>(other);
        for (char command = 0; ::read(toChild[0], &command, 1) == 1 && command != 'q';) {
            std::string answer;
            if (command == 'c') {
                for (int32_t row = 1; row <= 6; ++row) {
                    answer += bare.LockRow(row) && bare.TWDBTableManager::UnlockRow(row) ? '1'
                                                                                         : '0';
                }
            } else {
                answer = bare.LockRow(command - '0') ? "1" : "0";
            }
            (void)!::write(toParent[1], answer.data(), answer.size());
        }
        ::_exit(0);
    }
    const auto ask = [&](char command, size_t size) {
        (void)!::write(toChild[1], &command, 1);
        std::string answer(size, ' ');
        // The child sends its answer in one write, and it is short enough to arrive in one read,
        // so a different length means that something went wrong.
        EXPECT_EQ(::read(toParent[0], answer.data(), size), static_cast<ssize_t>(size));
        return answer;
    };
    // One retry of 10 ms keeps the commit's futile attempt on row 2 short.
    Session.RecordLockRetryCount = 1;
    Session.RecordLockWaitTime = 10;
    Open(table);
    TWDBHandleObject owner;
    // Rows 1 to 3 while the other process holds row 2's byte; rows 4 to 6 with nothing held.
    ASSERT_EQ(ask('2', 1), "1");
    for (const int32_t first : {1, 4}) {
        // The first round inserts rows 1 to 3 while the other process has row 2, the second
        // inserts rows 4 to 6 with nothing in the way. K equals the row number, and the insert's
        // result confirms it.
        Manager->StartTransaction();
        for (int32_t k = first; k < first + 3; ++k) {
            EXPECT_EQ(Insert(k, k, k), k);
        }
        // The held row is the last of the three, row 3 and then row 6. That is why LastVersion and
        // LastIdentity are the right ones for the lock that follows.
        const int32_t held = first + 2;
        EXPECT_TRUE(Manager->LockRow(&owner, held, false, false, false, LastVersion,
                                     LastIdentity));
        Manager->Commit(false);
        // One character per row from 1 to 6, '1' for a free one. After the first commit 100111:
        // the child has row 2 itself, the cursor holds row 3, and 4 to 6 do not exist yet. After
        // the second 101110: row 3 has been released, and the cursor holds row 6.
        EXPECT_EQ(ask('c', 6), first == 1 ? "100111" : "101110");
        Manager->UnlockRow(held);
    }
    EXPECT_EQ(ask('c', 6), "101111");
    (void)!::write(toChild[1], "q", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 6);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) {
        ::close(fd);
    }
}

// A CLOB's words leave its text index with the row, and change with the text: the write's
// copy of the stored row reads the old text from the row's own chain.
TEST_F(BaseTableManagerTest, ClobWordsLeaveTheTextIndexWithTheirRow) {
    auto owned = Catalog.NewTable(u"t");
    owned->AddRowIDColumn();
    owned->AddColumn(u"K", TWDBDataType::Integer);
    owned->AddColumn(u"TXT", TWDBDataType::Blob).SetTypeQualifier(kSubTypeCharBlob);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    AddIndex(table, u"Words", kIndexText, u"TXT");
    Open(table);
    Row.Values->SetAllNull();
    Set(u"K", 1);
    Value(u"TXT").SetAsString(u"alpha beta");
    int32_t row = 0;
    Manager->InsertRowData(*Row.Values, row, false, LastVersion, LastIdentity);
    // The text index has one entry per word, so "alpha beta" gives two. Both must be found again
    // from the stored text when it changes.
    ASSERT_EQ(Walk(0).size(), 2u);
    Load(row);
    // Set handles integers only, so the text is assigned by hand together with its modified flag.
    // K is not flagged and stays as it was.
    Value(u"TXT").SetAsString(u"gamma");
    Value(u"TXT").SetModified(true);
    int32_t version = 0;
    Manager->UpdateRowData(*Row.Values, row, version);
    EXPECT_EQ(Walk(0), (std::vector<std::pair<std::u16string, int32_t>>{{u"gamma", row}}));
    Manager->DeleteRowData(row, version);
    EXPECT_TRUE(Walk(0).empty());
}

// A write that fails while storing its keys leaves no key and no row behind.
TEST_F(BaseTableManagerTest, FailedKeyWriteUndoesTheRowAndItsKeys) {
    auto owned = Catalog.NewTable(u"t");
    owned->AddRowIDColumn();
    owned->AddColumn(u"K", TWDBDataType::Integer);
    owned->AddColumn(u"N", TWDBDataType::Integer);
    owned->AddColumn(u"TXT", TWDBDataType::Char, 60);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    // The order gives Walk its numbers: 0 ByN, 1 Words, 2 PK. The index that will refuse the key
    // is added last, behind two that accept the new row's keys and therefore have something to
    // undo.
    AddIndex(table, u"ByN", kIndexNormal, u"N");
    AddIndex(table, u"Words", kIndexText, u"TXT");
    // A primary-key index without its constraint: nothing checks it before the write.
    AddIndex(table, u"PK", kIndexPrimaryKey, u"K");
    Open(table);
    auto insert = [&](int32_t k, int32_t n) {
        Row.Values->SetAllNull();
        Set(u"K", k);
        Set(u"N", n);
        Value(u"TXT").SetAsString(u"one two");
        int32_t number = 0;
        Manager->InsertRowData(*Row.Values, number, false, LastVersion, LastIdentity);
        return number;
    };
    const int32_t first = insert(1, 10);
    // The code is 601 and not 1004: no constraint catches the duplicate beforehand, so the failure
    // comes from storing the key, in the middle of the write.
    EXPECT_EQ(Raised([&] { insert(1, 20); }).first, 601);
    EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 1);
    // The first row's entries are what must remain: its N, its two words "one" and "two", and its
    // single primary key. A leftover of the failed insert would show up as 20 or as extra words.
    EXPECT_EQ(Walk(0), (std::vector<std::pair<std::u16string, int32_t>>{{u"10", first}}));
    EXPECT_EQ(Walk(1).size(), 2u);
    EXPECT_EQ(Walk(2).size(), 1u);
    // The freed row is taken again by the next insert.
    EXPECT_EQ(insert(2, 30), first + 1);

    // An update whose new key collides puts the old keys back.
    Load(first);
    Set(u"K", 2);
    Set(u"N", 40);
    int32_t version = 0;
    // The new K 2 belongs to the second row, so this update fails the same way. The old keys must
    // be put back: N shows 10 and 30, and neither a 40 nor a gap.
    EXPECT_EQ(Raised([&] { Manager->UpdateRowData(*Row.Values, first, version); }).first, 601);
    std::vector<std::pair<std::u16string, int32_t>> byN = Walk(0);
    EXPECT_EQ(
        byN, (std::vector<std::pair<std::u16string, int32_t>>{{u"10", first}, {u"30", first + 1}}));
    // Reading the row again shows that the stored values went back along with the keys; Row itself
    // still held the refused 2 and 40.
    Load(first);
    EXPECT_EQ(Value(u"N").GetAsInteger(), 10);
}

// Parent p (ID, primary key pk_p) and child c (PID, foreign key fk to p), or e (ID, BOSS) whose
// foreign key refers to its own primary key.
class ForeignKeyTest : public BaseTableManagerTest {
protected:
    // The row ID column comes first, so column sits at position 1 and other, when given, at
    // position 2. Put and the tests address the values by these numbers.
    TWDBBaseTable& Keyed(std::u16string_view name, std::u16string_view column,
                         std::u16string_view other = {}) {
        auto owned = Catalog.NewTable(name);
        owned->AddRowIDColumn();
        owned->AddColumn(column, TWDBDataType::Integer);
        if (!other.empty()) {
            owned->AddColumn(other, TWDBDataType::Integer);
        }
        return Catalog.AddTable(std::move(owned));
    }
    TWDBConstraint& ForeignKey(TWDBBaseTable& child, std::u16string_view column,
                               TWDBBaseTable& parent, TWDBConstraint& key) {
        return testing::AddForeignKey(child, column, parent, key);
    }
    std::unique_ptr<TWDBBaseTableManager> OpenManager(TWDBBaseTable& table,
                                                      TWDBSessionManager* session) {
        auto manager = std::make_unique<TWDBBaseTableManager>(
            *Engine, session, Engine->FileManager(), Database, table);
        // Set before opening, because a foreign key check has to reach the manager of the other
        // table. Managers opened this way share the one list, and a test takes out those that
        // should not serve such checks.
        manager->SetTableManagers(&Managers);
        manager->Open();
        return manager;
    }
    // Inserts a row of (first, second) through manager; the row number.
    int32_t Put(TWDBBaseTableManager& manager, std::optional<int32_t> first,
                std::optional<int32_t> second = std::nullopt) {
        auto row = manager.NewRow();
        // Starts behind the row ID column and stops at the table's last column, so for a table
        // with one column of its own second is ignored. A missing value stays as NewRow made it
        // but is still flagged as assigned.
        for (int32_t c = 1; c <= 2 && c < manager.Columns().Count(); ++c) {
            const std::optional<int32_t> value = c == 1 ? first : second;
            if (value) {
                row.Values->RowValue(c).SetAsInteger(*value);
            }
            row.Values->RowValue(c).SetModified(true);
        }
        int32_t number = 0, version = 0, identity = 0;
        manager.InsertRowData(*row.Values, number, false, version, identity);
        return number;
    }
    std::pair<int32_t, std::string> Delete(TWDBBaseTableManager& manager, int32_t row) {
        int32_t version = 0;
        return Raised([&] { manager.DeleteRowData(row, version); });
    }

    // A fixture member, so it outlives the managers, which the tests keep in local variables and
    // which were given its address.
    TWDBTableManagers Managers;
};

TEST_F(ForeignKeyTest, ChildRowsNeedTheirParentAndKeepItInPlace) {
    TWDBBaseTable& p = Keyed(u"p", u"ID", u"V");
    TWDBConstraint& key = AddKey(p, u"pk_p", kConstraintPrimaryKey,
                                 AddIndex(p, u"PK", kIndexPrimaryKey, u"ID"), u"ID");
    TWDBBaseTable& c = Keyed(u"c", u"PID");
    ForeignKey(c, u"PID", p, key);
    auto parent = OpenManager(p, &Session);
    auto child = OpenManager(c, &Session);

    const std::string prefix = "The foreign key constraint fk for the table c has been violated (";
    EXPECT_EQ(Raised([&] { Put(*child, 7); }),
              std::make_pair(1004, prefix + "The foreign key 7 does not match any existing "
                                            "primary or unique key in the table p)"));
    EXPECT_EQ(child->GetRowsetManager()->RowCount(), 0);
    const int32_t parentRow = Put(*parent, 7);
    const int32_t childRow = Put(*child, 7);
    Put(*child, std::nullopt);  // NULL refers to nothing
    // The key row was locked for the check only.
    EXPECT_FALSE(parent->IsRowLocked(parentRow));

    EXPECT_EQ(Delete(*parent, parentRow),
              std::make_pair(1004, prefix + "Foreign keys exist which refer to the primary or "
                                            "unique key 7 in the table p)"));
    auto row = parent->NewRow();
    // The lambda runs on the spot and gives the address of the navigator's current values, and
    // Assign takes them into this row before the navigator moves on.
    row.Values->Assign(*[&]() -> TWDBRowValues* {
        bool restart = false;
        parent->RowNavigator().SetToRow(parentRow, 1, restart);
        return &parent->RowNavigator().CurrentValues();
    }());
    row.Values->SetModified(false);
    row.Values->RowValue(1).SetAsInteger(8);
    row.Values->RowValue(1).SetModified(true);
    int32_t version = 0;
    // Changing ID from 7 to 8 would leave the child's 7 without a parent, so an update of a
    // referenced key is refused just as the delete was.
    EXPECT_EQ(Raised([&] { parent->UpdateRowData(*row.Values, parentRow, version); }).first, 1004);
    // A change of a non-key column is no concern of the child.
    row.Values->RowValue(1).SetAsInteger(7);
    // ID still carries its modified flag from the refused attempt but has its stored value 7
    // again. The check must go by the value and let the change of V through.
    row.Values->RowValue(2).SetAsInteger(1);
    row.Values->RowValue(2).SetModified(true);
    EXPECT_NO_THROW(parent->UpdateRowData(*row.Values, parentRow, version));

    // A parent row locked by another session cannot be locked for the check.
    auto otherParent = OpenManager(p, &OtherSessionManager);
    // Taken out of the shared list so that the child's checks keep using the first session's
    // parent manager. The lock of the other session is then an obstacle for them.
    Managers.Remove(*otherParent);
    TWDBHandleObject owner;
    bool restart = false;
    otherParent->RowNavigator().SetToRow(parentRow, 1, restart);
    // The names cross over here: the lock call's version argument is the stored row's
    // UpdateCounter, and its identity argument is the stored row's Version.
    const TWDBRowsetRow& stored = otherParent->RowNavigator().CurrentRow();
    ASSERT_TRUE(otherParent->LockRow(&owner, parentRow, false, false, false, stored.UpdateCounter(),
                                     stored.Version()));
    Session.RecordLockRetryCount = 1;
    Session.RecordLockWaitTime = 1;
    EXPECT_EQ(Raised([&] { Put(*child, 7); }),
              std::make_pair(1005, prefix + "Cannot lock the matching primary or unique key 7 in "
                                            "the table p)"));
    otherParent->UnlockAllRows(nullptr);

    // The order matters: once the child row with key 7 is gone, the parent row may go too. The
    // remaining child row has a NULL key, refers to nothing and does not hold it back.
    EXPECT_EQ(Delete(*child, childRow).first, 0);
    EXPECT_EQ(Delete(*parent, parentRow).first, 0);
    // With the parent closed the check cannot be made at all. The insert must then fail with 402
    // instead of storing an unchecked key or claiming that the key does not match.
    parent->Close();
    EXPECT_EQ(Raised([&] { Put(*child, 7); }),
              std::make_pair(402, std::string("The table p must be open in order to perform "
                                              "this operation (CHECK CONSTRAINT)")));
}

// Text keys are compared whole: a key that shares only its first characters with a stored one
// is neither a duplicate (insert or update) nor the match of a foreign key.
TEST_F(ForeignKeyTest, TextKeysCompareWholeValues) {
    auto textTable = [&](std::u16string_view name, std::u16string_view column) -> TWDBBaseTable& {
        auto owned = Catalog.NewTable(name);
        owned->AddRowIDColumn();
        owned->AddColumn(column, TWDBDataType::Char, 20);
        return Catalog.AddTable(std::move(owned));
    };
    TWDBBaseTable& p = textTable(u"p", u"NAME");
    TWDBConstraint& key =
        AddKey(p, u"uq_p", kConstraintUnique, AddIndex(p, u"UQ", kIndexUnique, u"NAME"), u"NAME");
    TWDBBaseTable& c = textTable(u"c", u"PNAME");
    ForeignKey(c, u"PNAME", p, key);
    auto parent = OpenManager(p, &Session);
    auto child = OpenManager(c, &Session);
    auto put = [&](TWDBBaseTableManager& manager, std::u16string_view text) {
        auto row = manager.NewRow();
        row.Values->RowValue(1).SetAsString(text);
        row.Values->RowValue(1).SetModified(true);
        int32_t number = 0, version = 0, identity = 0;
        return Raised(
            [&] { manager.InsertRowData(*row.Values, number, false, version, identity); });
    };
    EXPECT_EQ(put(*parent, u"abc").first, 0);
    EXPECT_EQ(put(*parent, u"abd").first, 0);
    EXPECT_EQ(put(*parent, u"abc"),
              std::make_pair(1004, std::string("The unique constraint uq_p for the table p has "
                                               "been violated (Duplicate key abc found)")));
    // An update to a key with the same first character.
    auto row = parent->NewRow();
    bool restart = false;
    // Row 2 is "abd". Changing it to "abe" shares its first two letters with "abc" in row 1, and a
    // comparison that stopped there would call it a duplicate.
    parent->RowNavigator().SetToRow(2, 1, restart);
    row.Values->Assign(parent->RowNavigator().CurrentValues());
    row.Values->SetModified(false);
    row.Values->RowValue(1).SetAsString(u"abe");
    row.Values->RowValue(1).SetModified(true);
    int32_t version = 0;
    EXPECT_EQ(Raised([&] { parent->UpdateRowData(*row.Values, 2, version); }).first, 0);

    // "abz" shares "ab" with both stored parents and equals neither, so a match on the first
    // characters alone would wrongly accept it.
    EXPECT_EQ(put(*child, u"abz"),
              std::make_pair(1004, std::string("The foreign key constraint fk for the table c has "
                                               "been violated (The foreign key abz does not match "
                                               "any existing primary or unique key in the table "
                                               "p)")));
    EXPECT_EQ(put(*child, u"abe").first, 0);
    // "abd" was a parent key until the update turned it into "abe". The child is refused it now,
    // so the old key really left the parent's index.
    EXPECT_EQ(put(*child, u"abd").first, 1004);
}

TEST_F(ForeignKeyTest, ParentRowsOtherSessionsWriteAreSeenUnlessTheParentIsHeld) {
    TWDBBaseTable& p = Keyed(u"p", u"ID");
    TWDBConstraint& key = AddKey(p, u"pk_p", kConstraintPrimaryKey,
                                 AddIndex(p, u"PK", kIndexPrimaryKey, u"ID"), u"ID");
    TWDBBaseTable& c = Keyed(u"c", u"PID");
    ForeignKey(c, u"PID", p, key);
    auto parent = OpenManager(p, &Session);
    auto child = OpenManager(c, &Session);
    auto otherParent = OpenManager(p, &OtherSessionManager);
    Managers.Remove(*otherParent);
    // The other session's writes, each after reading what changed since its last one.
    const auto otherPut = [&](int32_t k) {
        // Both lambdas refresh the other manager first. The two sessions take turns writing the
        // same files, and a write based on pages read before the last turn would miss the first
        // session's changes.
        otherParent->FilesChanged(true);
        return Put(*otherParent, k);
    };
    const auto otherDelete = [&](int32_t row) {
        otherParent->FilesChanged(true);
        return Delete(*otherParent, row).first;
    };
    Put(*parent, 1);
    Put(*child, 1);  // the parent's pages are now cached

    // Not held: every check reads what the other session wrote since.
    otherPut(9);
    EXPECT_EQ(Raised([&] { Put(*child, 9); }).first, 0);
    otherPut(8);
    child->StartTransaction();
    EXPECT_EQ(Raised([&] { Put(*child, 8); }).first, 0);
    child->Commit(false);
    // The other session inserts key 7 and deletes it again, so the files end up without it. The
    // child's check must find no 7 even though the key existed for a moment.
    EXPECT_EQ(otherDelete(otherPut(7)), 0);
    EXPECT_EQ(Raised([&] { Put(*child, 7); }).first, 1004);

    // Held for writing, in a transaction or exclusively by this session's database, the
    // parent's files cannot have changed: its cached pages are used as they are.
    for (const int32_t type : {kLockTypeTransaction, kLockTypeWrite, kLockTypeExclusive}) {
        SCOPED_TRACE(type);
        // Every lock type gets a key of its own, so a key read during one pass cannot satisfy the
        // check of the next.
        const int32_t k = 20 + type;
        otherPut(k);
        // The key is in the files before the lock state is set. The 1004 that follows therefore
        // shows that the check used the cached pages without reading again; once the state is
        // cleared the same insert finds the key.
        p.SetLockState(type);
        EXPECT_EQ(Raised([&] { Put(*child, k); }).first, 1004);
        p.ClearLockState(type);
        EXPECT_EQ(Raised([&] { Put(*child, k); }).first, 0);
    }
}

TEST_F(ForeignKeyTest, RowsMayReferToTheirOwnTable) {
    TWDBBaseTable& e = Keyed(u"e", u"ID", u"BOSS");
    TWDBConstraint& key = AddKey(e, u"pk_e", kConstraintPrimaryKey,
                                 AddIndex(e, u"PK", kIndexPrimaryKey, u"ID"), u"ID");
    ForeignKey(e, u"BOSS", e, key);
    auto manager = OpenManager(e, &Session);
    // The row (1, 1) is its own parent and there is no other row with ID 1, so a row's own key has
    // to count as a match.
    const int32_t boss = Put(*manager, 1, 1);  // refers to itself
    const int32_t worker = Put(*manager, 2, 1);
    EXPECT_EQ(Raised([&] { Put(*manager, 3, 9); }).first, 1004);
    EXPECT_EQ(Delete(*manager, boss).first, 1004);
    EXPECT_EQ(Delete(*manager, worker).first, 0);
    // The boss still refers to itself at this point. That reference does not block the delete,
    // while the worker's did two lines earlier.
    EXPECT_EQ(Delete(*manager, boss).first, 0);
}

// Table t (K primary key, N, M) with triggers whose bodies the test runs itself.
class TriggerTest : public BaseTableManagerTest {
protected:
    TWDBTrigger& AddTrigger(TWDBBaseTable& table, std::u16string_view name, int32_t time,
                            int32_t type, std::u16string_view condition = {}) {
        std::unique_ptr<TWDBConfigObject> item = table.Triggers().NewItem();
        auto& trigger = static_cast<TWDBTrigger&>(*item);
        trigger.SetName(name);
        trigger.SetActionTime(time);
        trigger.SetActionType(type);
        if (!condition.empty()) {
            trigger.Condition().SetText(std::u16string(condition));
        }
        // Add takes ownership and returns the trigger as the table holds it. The condition is
        // compiled on that one, after it has joined the table, and the reference returned to the
        // test stays valid for adding columns.
        auto& added = static_cast<TWDBTrigger&>(table.Triggers().Add(std::move(item)));
        if (!condition.empty()) {
            added.Condition().Compile();
        }
        return added;
    }
    // The positions behind the row ID are K 1, N 2 and M 3. Trigger bodies use these numbers when
    // they read OldRow and NewRow.
    TWDBBaseTable& MakeTriggerTable() {
        auto owned = Catalog.NewTable(u"t");
        owned->AddRowIDColumn();
        owned->AddColumn(u"K", TWDBDataType::Integer);
        owned->AddColumn(u"N", TWDBDataType::Integer);
        owned->AddColumn(u"M", TWDBDataType::Integer);
        TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
        AddKey(table, u"pk", kConstraintPrimaryKey, AddIndex(table, u"PK", kIndexPrimaryKey, u"K"),
               u"K");
        return table;
    }
    // Goes through InsertRow, the write that fires triggers, and not through InsertRowData as the
    // base fixture does. The result is false when a BEFORE trigger aborts or an ERROR trigger
    // swallows the error, so nothing was inserted although nothing was raised.
    bool InsertWithTriggers(int32_t k, int32_t n, int32_t m) {
        Row.Values->SetAllNull();
        Set(u"K", k);
        Set(u"N", n);
        Set(u"M", m);
        int32_t number = 0;
        return Manager->InsertRow(*Row.Values, number, false, LastVersion, LastIdentity);
    }
    // The body run for each trigger name.
    std::map<std::u16string, std::function<void(TWDBTriggerRun&)>> Bodies;
    // The trigger names in the order they ran, noted even when no body is registered for the name.
    // It grows until a test clears it.
    std::vector<std::u16string> Fired;
    // The callback belongs to the current Manager, so this must follow Open, and opening another
    // manager loses it. It captures the fixture, so entries added to Bodies later are still found.
    void InstallBodies() {
        Manager->OnExecuteTriggerBody = [this](TWDBTriggerRun& run) {
            Fired.push_back(run.Trigger->GetName());
            auto it = Bodies.find(run.Trigger->GetName());
            if (it != Bodies.end()) {
                it->second(run);
            }
        };
    }
};

// A table with triggers takes a bulk write's lock into the transaction too. While a row's
// triggers run, the row stays its writer's: every other owner's lock call is refused it
// (LockRowForTransaction answers false, LockRow raises 1005), other rows are not; once the
// triggers end, the transaction's lock serves another owner again.
TEST_F(TriggerTest, ARowIsRefusedToOtherOwnersOnlyWhileItsTriggersRun) {
    TWDBBaseTable& table = MakeTriggerTable();
    AddTrigger(table, u"after", kTriggerAfter, kTriggerUpdate);
    AddTrigger(table, u"gone", kTriggerBefore, kTriggerDelete);
    Open(table);
    InstallBodies();
    ASSERT_TRUE(InsertWithTriggers(1, 1, 1));
    const int32_t version1 = LastVersion, identity1 = LastIdentity;
    ASSERT_TRUE(InsertWithTriggers(2, 2, 2));
    const int32_t version2 = LastVersion, identity2 = LastIdentity;
    Manager->Commit(false);
    TWDBHandleObject writer, other;
    int32_t written = 0;  // the row whose triggers run
    const auto othersRefused = [&](TWDBTriggerRun&) {
        // Version and identity are both 0 and match no row. The answers are nevertheless false and
        // 1005 and not 1007, so the refusal comes before the row is compared with them.
        EXPECT_FALSE(Manager->LockRowForTransaction(written, 0, 0));
        EXPECT_EQ(Raised([&] { Manager->LockRow(&other, written, false, false, true, 0, 0); }),
                  std::make_pair(1005, std::string("Cannot lock the row in the table t")));
    };
    Bodies[u"after"] = [&](TWDBTriggerRun& run) {
        othersRefused(run);
        // Runs while row 1 is being updated and asks for row 2, which is not refused. The
        // transaction keeps that lock, and the delete further down finds the row locked already.
        EXPECT_TRUE(Manager->LockRowForTransaction(2, version2, identity2));
    };
    Bodies[u"gone"] = othersRefused;

    Manager->StartTransaction();
    ASSERT_TRUE(Manager->LockRowForTransaction(1, version1, identity1));
    Load(1);
    Set(u"N", 5);
    int32_t version = version1;
    // Must name the row before the write starts, because the trigger bodies read it by reference
    // while the write is running.
    written = 1;
    EXPECT_TRUE(Manager->UpdateRow(&writer, *Row.Values, version, identity1, 1));
    written = 2;
    int32_t deleteVersion = version2;
    EXPECT_TRUE(Manager->DeleteRow(&writer, deleteVersion, identity2, 2));
    EXPECT_EQ(Fired, (std::vector<std::u16string>{u"after", u"gone"}));
    // With the triggers finished, another owner gets the row again although the transaction keeps
    // it. identity1 is still right, as the update changed the row's version only, and the 0 passed
    // as version is not compared.
    EXPECT_TRUE(Manager->LockRow(&other, 1, false, false, true, 0, identity1));
    Manager->UnlockRow(1);
    // The other owner's release ended just its own claim; the transaction's lock remains until the
    // rollback.
    EXPECT_TRUE(Manager->IsRowLocked(1));
    Manager->Rollback();
}

TEST_F(TriggerTest, BeforeAbortStopsTheWriteAndErrorRetryRunsAgain) {
    TWDBBaseTable& table = MakeTriggerTable();
    AddTrigger(table, u"before", kTriggerBefore, kTriggerInsert);
    AddTrigger(table, u"error", kTriggerError, kTriggerInsert);
    Open(table);
    InstallBodies();
    Manager->SetTableOwner(u"Owner");
    std::vector<std::u16string> users;
    Bodies[u"before"] = [&](TWDBTriggerRun& run) {
        users.push_back(run.User);
        // Aborts the insert for K 99 and lets every other key through. The flag is assigned on
        // each run, including the run after a retry.
        run.Aborted = run.NewRow->Item(1)->GetAsInteger() == 99;
    };
    int32_t retries = 0;
    Bodies[u"error"] = [&](TWDBTriggerRun& run) {
        ASSERT_NE(run.Exception, nullptr);
        // Repairs the first duplicate only: retries goes from 0 to 1 there, so a later 1004 finds
        // it at 1 and the body does nothing. The count is touched only for code 1004.
        if (run.Exception->ErrorCode() == 1004 && retries++ == 0) {
            run.NewRow->Item(1)->SetAsInteger(2);
            run.RetryRequested = true;
        }
    };
    std::vector<std::pair<int32_t, int32_t>> logged;
    Manager->OnLogEvent = [&](int32_t, int32_t request, std::u16string_view, int32_t code) {
        logged.emplace_back(request, code);
    };

    // The aborted insert answers false without an error and leaves no row, and it logs nothing, as
    // the single log entry at the end confirms.
    EXPECT_FALSE(InsertWithTriggers(99, 0, 0));
    EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 0);
    EXPECT_TRUE(InsertWithTriggers(1, 0, 0));
    // A duplicate: the ERROR trigger changes the key and retries from the BEFORE triggers.
    Fired.clear();
    // K 1 is taken, so the write fails after the BEFORE trigger. The ERROR trigger changes K to 2
    // and asks for a retry, the BEFORE trigger runs once more on the new key, and the row is
    // stored as the second one.
    EXPECT_TRUE(InsertWithTriggers(1, 0, 0));
    EXPECT_EQ(Fired, (std::vector<std::u16string>{u"before", u"error", u"before"}));
    EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 2);
    // An ERROR trigger that neither retries nor aborts swallows the error, which is logged.
    EXPECT_FALSE(InsertWithTriggers(1, 0, 0));
    EXPECT_EQ(logged, (std::vector<std::pair<int32_t, int32_t>>{{153, 1004}}));
    // Bodies run as the table's owner.
    EXPECT_EQ(users.front(), u"Owner");

    // Read-only comes before any trigger.
    Fired.clear();
    table.SetReadOnly(true);
    EXPECT_EQ(Raised([&] { InsertWithTriggers(5, 0, 0); }),
              std::make_pair(403, std::string("The table t is read-only and this operation "
                                              "cannot be performed (INSERT)")));
    EXPECT_TRUE(Fired.empty());
}

TEST_F(TriggerTest, UpdateOfColumnsFiresOnlyForChangedValuesAndOldRowHoldsWhatTriggersRead) {
    TWDBBaseTable& table = MakeTriggerTable();
    // Two conditions meet in this trigger: the column list added below limits it to changes of N,
    // and its condition demands an old N above 0. The stored 5 satisfies the second, so the column
    // list decides in this test.
    TWDBTrigger& of = AddTrigger(table, u"of", kTriggerBefore, kTriggerUpdate, u"OldRow.N > 0");
    std::unique_ptr<TWDBConfigObject> column = of.Columns().NewItem();
    static_cast<TWDBTriggerColumn&>(*column).SetColumn(*table.Columns().FindColumn(u"N"));
    of.Columns().Add(std::move(column));
    AddTrigger(table, u"after", kTriggerAfter, kTriggerUpdate);
    Open(table);
    InstallBodies();
    std::vector<std::pair<bool, bool>> oldNulls;  // (N NULL, M NULL) of OldRow
    Bodies[u"after"] = [&](TWDBTriggerRun& run) {
        // Positions 2 and 3 are N and M. Neither is NULL in the stored row, so a NULL seen here
        // means that the column was not filled into OldRow.
        oldNulls.emplace_back(run.OldRow->Item(2)->IsNull(), run.OldRow->Item(3)->IsNull());
    };
    EXPECT_TRUE(InsertWithTriggers(1, 5, 6));
    const int32_t row = 1;
    Load(row);
    int32_t version = LastVersion;
    TWDBHandleObject cursor;
    // Nothing assigned: nothing happens.
    EXPECT_FALSE(Manager->UpdateRow(&cursor, *Row.Values, version, LastIdentity, row));
    EXPECT_TRUE(Fired.empty());
    Set(u"N", 5);  // its old value
    Set(u"M", 7);
    // N is flagged as modified but holds its stored value 5, so "of" stays quiet. M really changes
    // from 6 to 7, which is enough for "after", as that one has no column list.
    EXPECT_TRUE(Manager->UpdateRow(&cursor, *Row.Values, version, LastIdentity, row));
    EXPECT_EQ(Fired, (std::vector<std::u16string>{u"after"}));
    Set(u"N", 8);
    EXPECT_TRUE(Manager->UpdateRow(&cursor, *Row.Values, version, LastIdentity, row));
    EXPECT_EQ(Fired, (std::vector<std::u16string>{u"after", u"of", u"after"}));
    // OldRow carries N (read by a trigger), not M.
    EXPECT_EQ(oldNulls, (std::vector<std::pair<bool, bool>>{{false, true}, {false, true}}));
    // The updates ran outside a transaction, so the lock each one took for cursor must be gone
    // again when it returns.
    EXPECT_FALSE(Manager->IsRowLocked(row));
}

TEST_F(TriggerTest, WhenConditionReadsTheBoundRows) {
    TWDBBaseTable& table = MakeTriggerTable();
    AddTrigger(table, u"big", kTriggerBefore, kTriggerInsert, u"NewRow.N > 10");
    AddTrigger(table, u"rising", kTriggerAfter, kTriggerUpdate, u"NewRow.M > OldRow.M");
    Open(table);
    InstallBodies();
    EXPECT_TRUE(InsertWithTriggers(1, 5, 0));
    EXPECT_TRUE(Fired.empty());
    EXPECT_TRUE(InsertWithTriggers(2, 20, 0));
    EXPECT_EQ(Fired, (std::vector<std::u16string>{u"big"}));

    Fired.clear();
    TWDBHandleObject cursor;
    // Each step starts from the M the previous one stored: 0 to 5 rises, 5 to 3 falls, 3 to 9
    // rises. The condition fits the first and the third, so an OldRow left over from an earlier
    // step would give a different pattern.
    for (const auto& [m, fires] : {std::pair{5, true}, std::pair{3, false}, std::pair{9, true}}) {
        SCOPED_TRACE(m);
        Load(2);
        int32_t version = 0;
        bool restart = false;
        Manager->RowNavigator().SetToRow(2, 1, restart);
        version = Manager->RowNavigator().CurrentRow().UpdateCounter();
        // The row's Version serves as the identity argument and its UpdateCounter as the version.
        // Both are read afresh because the previous step's update has changed the latter.
        const int32_t identity = Manager->RowNavigator().CurrentRow().Version();
        Set(u"M", m);
        Fired.clear();
        EXPECT_TRUE(Manager->UpdateRow(&cursor, *Row.Values, version, identity, 2));
        EXPECT_EQ(Fired.size(), fires ? 1u : 0u);
    }
}

TEST_F(TriggerTest, UpdateOfANonKeyColumnLeavesTheIndexFileAlone) {
    Open(MakeTriggerTable());
    EXPECT_TRUE(InsertWithTriggers(1, 2, 3));
    Manager->Commit(false);
    const std::vector<uint8_t> indexes = Bytes("t.WDBIdx");
    const std::vector<uint8_t> rows = Bytes("t.WDBTbl");
    Load(1);
    // M belongs to no index, so an update of it has no reason to write to the index file, not even
    // the same keys again. The row file has to differ, which shows that the update took place.
    Set(u"M", 30);
    int32_t version = 0;
    Manager->UpdateRowData(*Row.Values, 1, version);
    Manager->Commit(false);
    EXPECT_EQ(Bytes("t.WDBIdx"), indexes);
    EXPECT_NE(Bytes("t.WDBTbl"), rows);
}

TEST_F(TriggerTest, TriggerWritingItsOwnTableEndsInAnError) {
    TWDBBaseTable& table = MakeTriggerTable();
    AddTrigger(table, u"again", kTriggerAfter, kTriggerInsert);
    Open(table);
    InstallBodies();
    int32_t next = 100;
    Bodies[u"again"] = [&](TWDBTriggerRun&) {
        // Uses a row of its own, because the fixture's Row is still in use by the insert that
        // fired this trigger.
        auto row = Manager->NewRow();
        // Every level inserts a new key, 100, 101 and so on. A duplicate key thus cannot end the
        // recursion early, and the nesting limit with its error 901 is what stops it.
        row.Values->RowValue(1).SetAsInteger(next++);
        row.Values->RowValue(1).SetModified(true);
        int32_t number = 0, version = 0, identity = 0;
        Manager->InsertRow(*row.Values, number, false, version, identity);
    };
    EXPECT_EQ(Raised([&] { InsertWithTriggers(1, 0, 0); }),
              std::make_pair(901, std::string("The triggers of the table t are nested too "
                                              "deeply")));
}

// Random inserts, updates and deletes against a model: after each step batch every index walk
// equals the model, a non-key update changes no key, and a text update touches only the
// changed words.
TEST_F(BaseTableManagerTest, AddIndexBuildsEveryKeyAndACancelledOneLeavesTheFileAlone) {
    // Builds an index on a table that already holds rows, first with a progress handler that
    // cancels and then without cancelling, and compares the index file and walk with what each
    // outcome must leave.
    TWDBBaseTable& table = MakeTable(false);
    Open(table);
    for (int32_t k = 1; k <= 200; ++k) {
        // 37 and 101 have no common factor, so the N values are scattered over 0 to 100 and repeat
        // after 101 rows: k = 1 and k = 102 both give 37.
        Insert(k, k, k * 37 % 101);
    }
    const std::vector<uint8_t> before = Bytes("t.WDBIdx");
    // This call adds the definition to the table, at position 4 behind the four existing indexes.
    // Its keys do not exist until the manager's own AddIndex builds them.
    AddIndex(table, u"ByUDesc", kIndexNormal, u"U", true);
    // An interval of 0 lets progress reports come without a waiting time, so that the handler gets
    // its chance to cancel during a short build.
    Session.SetProgressTimeInterval(0);
    int32_t reports = 0;
    bool cancel = true;
    Session.Events.OnProgress = [&](TWDBSessionManager&, int32_t, bool& cont) {
        ++reports;
        cont = !cancel;
    };
    EXPECT_FALSE(Manager->AddIndex(4, false));
    EXPECT_GT(reports, 0);
    EXPECT_EQ(Bytes("t.WDBIdx"), before);
    // The table's definition has five indexes at this point while the manager still works with
    // four. That is what allows the same call with position 4 to be repeated below.
    EXPECT_EQ(Manager->IndexNavigatorCount(), 4);
    EXPECT_EQ(Walk(0).size(), 200u);

    cancel = false;
    ASSERT_TRUE(Manager->AddIndex(4, false));
    std::vector<std::pair<std::u16string, int32_t>> walk = Walk(4);
    ASSERT_EQ(walk.size(), 200u);
    // The walk over the descending index starts at the largest U. Row numbers equal U here because
    // the rows were inserted in that order into an empty table.
    EXPECT_EQ(walk.front(), (std::pair<std::u16string, int32_t>{u"200", 200}));
    EXPECT_EQ(walk.back(), (std::pair<std::u16string, int32_t>{u"1", 1}));
    // Later writes keep the new index in step.
    Insert(500, 500, 0);
    EXPECT_EQ(Walk(4).front().first, u"500");
}

TEST_F(BaseTableManagerTest, AddIndexThatCannotTakeAKeyFailsWithTheFileRestored) {
    TWDBBaseTable& table = MakeTable(false);
    Open(table);
    for (int32_t k = 1; k <= 200; ++k) {
        Insert(k, k, k * 37 % 101);
    }
    const std::vector<uint8_t> before = Bytes("t.WDBIdx");
    // N repeats: a key index over it refuses the second row of each value.
    AddIndex(table, u"NKey", kIndexPrimaryKey, u"N");
    // Two rows share the value 37, k = 1 and k = 102, so the build cannot finish. The test asks
    // for an error of whatever code and cares about the restored file.
    EXPECT_NE(Raised([&] { Manager->AddIndex(4, false); }).first, 0);
    EXPECT_EQ(Bytes("t.WDBIdx"), before);
    EXPECT_EQ(Manager->IndexNavigatorCount(), 4);
    // N 1 is already stored, for example by k = 71, since 71 * 37 = 2627 and 2627 % 101 = 1. That
    // the insert succeeds shows that the failed index is not maintained by later writes.
    Insert(300, 300, 1);
    EXPECT_EQ(Walk(0).size(), 201u);
}

TEST_F(BaseTableManagerTest, DropEmptyAndRebuildIndexes) {
    Open(MakeTable(false));
    for (int32_t k = 1; k <= 200; ++k) {
        Insert(k, k, k * 37 % 101);
    }
    const std::vector<std::pair<std::u16string, int32_t>> unique = Walk(1);
    const std::vector<std::pair<std::u16string, int32_t>> byN = Walk(2);

    // Emptying the index takes away its entries but not the rows. The rebuild has to recreate the
    // same walk from them, including the order of rows with equal N.
    Manager->EmptyIndex(2);
    EXPECT_TRUE(Walk(2).empty());
    ASSERT_TRUE(Manager->RebuildIndex(2, false));
    EXPECT_EQ(Walk(2), byN);

    ASSERT_TRUE(Manager->DropIndex(0, true));
    ASSERT_EQ(Manager->IndexNavigatorCount(), 3);
    // With PK gone, the indexes behind it move up by one: UQ becomes 0, ByN 1 and ByNDesc 2. Each
    // navigator must know its new position, or it would go on working under its neighbour's
    // number.
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(static_cast<TWDBPositionedIndexNavigator&>(Manager->IndexNavigator(i)).Position(),
                  i);
    }
    EXPECT_EQ(Walk(0), unique);
    EXPECT_EQ(Walk(1), byN);
}

TEST_F(BaseTableManagerTest, RowsReadInIndexOrder) {
    Open(MakeTable(false));
    for (int32_t k = 1; k <= 20; ++k) {
        // K runs against the row numbers: row 1 has K 20 and row 20 has K 1. A read in row order
        // would therefore come out descending and fail the check for sorted keys.
        Insert(21 - k, k, k);
    }
    auto target = Manager->NewRow();
    const int32_t kColumn = Manager->Columns().FindColumn(u"K")->Index();
    std::vector<int32_t> keys;
    for (bool ok = Manager->FirstIndexRow(*target.Values, 0); ok;
         ok = Manager->NextIndexRow(*target.Values, 0)) {
        keys.push_back(target.Values->Item(kColumn)->GetAsInteger());
    }
    ASSERT_EQ(keys.size(), 20u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // The search key has one value for the one column of the primary key, and its type is set
    // before its value.
    TWDBParamValues seek(1);
    seek.Add(seek.CreateValue(0));
    seek.Item(0)->SetDataType(TWDBDataType::Integer);
    seek.Item(0)->SetAsInteger(7);
    ASSERT_TRUE(Manager->FindKeyRow(*target.Values, seek, true, 0));
    EXPECT_EQ(target.Values->Item(kColumn)->GetAsInteger(), 7);
    // 70 lies above the largest key, 20, so there is no entry at or after it that could be
    // returned.
    seek.Item(0)->SetAsInteger(70);
    EXPECT_FALSE(Manager->FindKeyRow(*target.Values, seek, false, 0));
    // The table has rows 1 to 20. A number just past the end is answered with false and not with
    // an error.
    EXPECT_FALSE(Manager->ReadRowInto(21, *target.Values));
}

TEST_F(BaseTableManagerTest, RandomWritesAgreeWithAModel) {
    Open(MakeTable());
    struct ModelRow {
        int32_t k;
        std::optional<int32_t> u;
        int32_t n;
        std::vector<std::u16string> words;
    };
    std::map<int32_t, ModelRow> model;  // by row number
    const std::vector<std::u16string> vocabulary = {u"ash",  u"birch", u"cedar", u"elm",
                                                    u"fir",  u"hazel", u"larch", u"oak",
                                                    u"pine", u"rowan", u"yew",   u"alder"};
    // The seed is fixed and the generator's sequence is defined by the C++ standard, so each run
    // makes the same choices and a failure can be repeated.
    std::mt19937 random(26);
    // Gives 0 to n - 1. n must be above 0, which the call with the model's size owes to the rule
    // that small models only get inserts.
    auto pick = [&](int32_t n) {
        return static_cast<int32_t>(random() % static_cast<uint32_t>(n));
    };
    // Draws up to three words into a set, so repeats collapse and the list comes out sorted. words
    // receives what the text index should hold for the row; with no word drawn the text is empty
    // and the row should have no entry.
    auto text = [&](std::vector<std::u16string>& words) {
        std::set<std::u16string> chosen;
        const int32_t count = pick(4);
        for (int32_t i = 0; i < count; ++i) {
            chosen.insert(vocabulary[static_cast<size_t>(pick(12))]);
        }
        words.assign(chosen.begin(), chosen.end());
        std::u16string joined;
        for (const auto& w : words) {
            joined += (joined.empty() ? u"" : u" ") + w;
        }
        return joined;
    };
    // The vocabulary is in lower case, so index keys are folded before they are compared and the
    // test does not depend on the case the index stores. ASCII letters are enough for these words.
    auto lower = [](std::u16string s) {
        for (auto& c : s) {
            if (c >= u'A' && c <= u'Z') {
                c = static_cast<char16_t>(c - u'A' + u'a');
            }
        }
        return s;
    };
    auto verify = [&] {
        // Rebuilds from the model the entries every index should have. Pairs of key and row number
        // are collected without regard to order, because rows with equal keys may come in any
        // sequence; the order is tested separately further down.
        std::multiset<std::pair<std::u16string, int32_t>> pk, uq, byN, words;
        for (const auto& [number, row] : model) {
            pk.emplace(U16(std::to_string(row.k)), number);
            uq.emplace(row.u ? U16(std::to_string(*row.u)) : u"NULL", number);
            byN.emplace(U16(std::to_string(row.n)), number);
            for (const auto& w : row.words) {
                words.emplace(w, number);
            }
        }
        auto walked = [&](int32_t indexNo, bool fold) {
            std::multiset<std::pair<std::u16string, int32_t>> result;
            for (auto [key, number] : Walk(indexNo)) {
                result.emplace(fold ? lower(key) : key, number);
            }
            return result;
        };
        EXPECT_EQ(walked(0, false), pk);
        EXPECT_EQ(walked(1, false), uq);
        EXPECT_EQ(walked(2, false), byN);
        EXPECT_EQ(walked(3, false), byN);
        EXPECT_EQ(walked(4, true), words);
        // Order: ascending keys in the primary key, descending ones in ByNDesc.
        std::vector<int32_t> keys, desc;
        // Keys come back as text, where "10" sorts before "9", so they are turned into numbers
        // before the order is checked. For ByNDesc the reversed list has to be ascending.
        for (const auto& [key, number] : Walk(0)) {
            keys.push_back(std::stoi(U8(key)));
        }
        for (const auto& [key, number] : Walk(3)) {
            desc.push_back(std::stoi(U8(key)));
        }
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        EXPECT_TRUE(std::is_sorted(desc.rbegin(), desc.rend()));
        EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), static_cast<int32_t>(model.size()));
    };
    // Predicts whether a write must fail with 1004: another row has the same K, or the same U when
    // that is not NULL. except leaves out the row being updated; an insert passes 0, which no row
    // has as its number.
    auto holds = [&](int32_t k, std::optional<int32_t> u, int32_t except) {
        for (const auto& [number, row] : model) {
            if (number != except && (row.k == k || (u && row.u == u))) {
                return true;
            }
        }
        return false;
    };

    constexpr int32_t kSteps = 100000;
    for (int32_t step = 1; step <= kSteps; ++step) {
        // Below 50 rows only inserts are made. This fills the table at the start, keeps it from
        // running empty later, and makes sure there is a row to choose for an update or a delete.
        const int32_t op = model.size() < 50 ? 0 : pick(3);
        if (op == 0) {
            // The ranges are chosen against the table's size: K below 2000 and U below 4000
            // collide now and then, so refusals are exercised, while N below 20 gives many rows
            // with the same key. One U in four is NULL.
            ModelRow row{
                pick(2000), pick(4) == 0 ? std::nullopt : std::optional(pick(4000)), pick(20), {}};
            const std::u16string words = text(row.words);
            if (holds(row.k, row.u, 0)) {
                EXPECT_EQ(Raised([&] { Insert(row.k, row.u, row.n, words); }).first, 1004);
                continue;
            }
            // The model is filed under the row number the insert returned. Numbers freed by
            // deletes may come back, which is fine because the delete removed their entry.
            model[Insert(row.k, row.u, row.n, words)] = row;
            continue;
        }
        auto it = model.begin();
        std::advance(it, pick(static_cast<int32_t>(model.size())));
        const int32_t number = it->first;
        int32_t version = 0;
        if (op == 1) {
            Manager->DeleteRowData(number, version);
            model.erase(it);
            continue;
        }
        Load(number);
        // The change is made on a copy and goes into the model only after the update was accepted,
        // so a refused one leaves the model as it was.
        ModelRow changed = it->second;
        const int32_t what = pick(4);
        if (what == 0) {
            changed.n = pick(20);
            Set(u"N", changed.n);
        } else if (what == 1) {
            changed.k = pick(2000);
            Set(u"K", changed.k);
        } else if (what == 2) {
            changed.u = pick(3) == 0 ? std::nullopt : std::optional(pick(4000));
            Set(u"U", changed.u);
        } else {
            Value(u"TXT").SetAsString(text(changed.words));
            Value(u"TXT").SetModified(true);
        }
        // Only changes of K and U can violate a key; N and the text have no unique index. When the
        // prediction says so, the update must raise 1004, and the altered Row does no harm because
        // the next update loads it again.
        if ((what == 1 || what == 2) && holds(changed.k, changed.u, number)) {
            EXPECT_EQ(Raised([&] { Manager->UpdateRowData(*Row.Values, number, version); }).first,
                      1004);
            continue;
        }
        Manager->UpdateRowData(*Row.Values, number, version);
        it->second = changed;
        if (step % 10000 == 0) {
            verify();
        }
    }
    verify();
    bool errors = false;
    // The walks compare contents through the manager. As a last step the files' own verification
    // must also pass for each of them and report no errors after the long run of mixed writes.
    for (TWDBTableFileManager* file : Manager->FileManagers()) {
        EXPECT_TRUE(file->VerifyContents(errors, false));
        EXPECT_FALSE(errors);
    }
}

}  // namespace
}  // namespace wrendb
