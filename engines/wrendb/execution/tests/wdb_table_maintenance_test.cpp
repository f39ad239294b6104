// Table maintenance of a base table: VERIFY and REPAIR over damaged files, OPTIMIZE, ALTER TABLE's
// row steps, and the database-level operations that run them on work copies and switch files.

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_constraint.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/tests/execution_test_support.h"
#include "engines/wrendb/execution/tests/table_definition_support.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_table_maintenance.h"
#include "engines/wrendb/foundation/wdb_exception.h"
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

using testing::Raised;

// Table t: K INTEGER (primary key PK), N INTEGER (index ByN), B BLOB, ID INTEGER IDENTITY (seed
// 100, increment 10).
class MaintenanceTest : public ::testing::Test, public StorageFixture {
protected:
    // The order of the indexes matters to the tests, which name them by position: PK is 0, ByN is
    // 1, and one that a test adds next is 2.
    TWDBBaseTable& MakeTable(std::u16string_view name = u"t") {
        auto owned = Catalog.NewTable(name);
        owned->AddRowIDColumn();
        owned->AddColumn(u"K", TWDBDataType::Integer);
        owned->AddColumn(u"N", TWDBDataType::Integer);
        owned->AddColumn(u"B", TWDBDataType::Blob);
        TWDBColumn& id = owned->AddColumn(u"ID", TWDBDataType::Integer);
        id.SetIdentity(true);
        id.SetIdentitySeed(100);
        id.SetIdentityIncrement(10);
        TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
        // Small pages fill with few keys, so a few hundred rows already spread an index over
        // several pages.
        table.SetIndexPageSize(1024);
        AddKey(table, u"pk", kConstraintPrimaryKey, AddIndex(table, u"PK", kIndexPrimaryKey, u"K"),
               u"K");
        AddIndex(table, u"ByN", kIndexNormal, u"N");
        return table;
    }
    // Changes the definition alone. Rows already stored are not looked at, which is how the tests
    // come to hold rows that break the check; an open manager has to be reopened to apply it.
    static void AddCheck(TWDBBaseTable& table, std::u16string_view text) {
        std::unique_ptr<TWDBConfigObject> item = table.Constraints().NewItem();
        auto& check = static_cast<TWDBConstraint&>(*item);
        check.SetName(u"ck");
        check.SetConstraintType(kConstraintCheck);
        check.CheckExpr()->SetText(std::u16string(text));
        table.Constraints().Add(std::move(item));
    }

    TWDBBaseTableManager& Open(TWDBBaseTable& table) {
        Manager = std::make_unique<TWDBBaseTableManager>(*Engine, &Session, Engine->FileManager(),
                                                         Database, table);
        Manager->Open();
        // The row buffer comes from this manager and has its column layout, so it is made anew
        // whenever the manager is.
        Row = Manager->NewRow();
        return *Manager;
    }
    // Frees the old manager before the new one opens, so the next step works from what the files
    // hold and not from cached rows. Row goes first because the manager handed it out.
    void Reopen(TWDBBaseTable& table) {
        Row = {};
        Manager.reset();
        Open(table);
    }
    // The position counts the row ID column as 0, and it follows the definition of the manager now
    // open, so it can change after an alteration.
    int32_t Column(std::u16string_view name) { return Manager->Columns().FindColumn(name)->Index(); }

    int32_t Insert(int32_t k, int32_t n, std::string blob = {}) {
        Row.Values->SetAllNull();
        Row.Values->RowValue(Column(u"K")).SetAsInteger(k);
        Row.Values->RowValue(Column(u"N")).SetAsInteger(n);
        // An empty text leaves B at NULL, so no BLOB block is written for the row.
        if (!blob.empty()) {
            Row.Values->RowValue(Column(u"B"))
                .SetAsBytes(std::vector<uint8_t>(blob.begin(), blob.end()));
        }
        return InsertRow().first;
    }
    // Inserts Row as its values are set; the new row's number and version.
    std::pair<int32_t, int32_t> InsertRow() {
        // Marks the NULL columns as set too. After the insert Row also holds what the engine
        // assigned, such as the row ID and the identity, and some tests read these from it.
        Row.Values->SetModified(true);
        int32_t number = 0;
        int32_t version = 0;
        int32_t identity = 0;
        Manager->InsertRowData(*Row.Values, number, false, version, identity);
        return {number, version};
    }

    // Rewrites the stored slots of row number in place (the damage of a fixture) and writes the
    // files.
    void Damage(int32_t number, const std::function<void(TWDBRowsetRowValues&)>& change) {
        // Works on the cached row beneath the update path, so no index is adjusted: a changed key
        // column leaves the old key in the index, which is the damage several tests want.
        TWDBRowsetManager& rows = *Manager->GetRowsetManager();
        TWDBRowsetRow* row = rows.GetRow(number, false, 1, 0);
        TWDBRowsetRowValues values(*Manager, false);
        values.SetRow(row);
        change(values);
        // Detaches the values from the row before it is released, so they do not refer to a buffer
        // the cache may use again.
        values.SetRow(nullptr);
        // Without this mark the flush would not know that the slots were changed.
        row->SetModified(true);
        rows.ReleaseRow(*row);
        Manager->Flush(false);
    }

    // Takes the key of row number out of index indexNo (the damage of a fixture) and writes
    // the files.
    void DropKey(int32_t number, int32_t indexNo) {
        TWDBBaseTableManager::TWDBNewRow row = Manager->NewRow();
        Manager->ReadRowInto(number, *row.Values);
        std::vector<std::unique_ptr<TWDBIndexKeyValues>> keys;
        Manager->BuildRowKeys(indexNo, *row.Values, keys);
        // The row itself stays; only its entry goes. An ordinary index gives one key per row, so
        // the first key built is the one to delete.
        Manager->IndexNavigator(indexNo).DeleteKey(*keys.front());
        Manager->Flush(false);
    }

    // Every file of the folder with its bytes.
    std::map<std::string, std::vector<uint8_t>> Files() const {
        // Comparing two of these maps finds files added or removed as well as changed bytes.
        std::map<std::string, std::vector<uint8_t>> files;
        DIR* dir = opendir(Folder.Path().c_str());
        for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                files[name] = Bytes(name);
            }
        }
        closedir(dir);
        return files;
    }

    // The bytes of the row file after its header area, the table verified clean first; the
    // manager is closed.
    std::vector<uint8_t> VerifiedRowFileBody() {
        // The row file is read from disk, so rows still in the cache have to be flushed before
        // this is called.
        bool errors = false;
        EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
        EXPECT_FALSE(errors);
        TWDBRowsetManager& rows = *Manager->GetRowsetManager();
        std::ifstream in(U8(rows.GetFullFileName()), std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_GT(bytes.size(), static_cast<size_t>(rows.GetHeaderAreaSize()));
        // Drops the header area so that row buffers alone are compared. The minimum keeps the
        // erase within the vector if the file is shorter than the header, since the expectation
        // above does not stop the test.
        bytes.erase(
            bytes.begin(),
            bytes.begin() + static_cast<ptrdiff_t>(std::min(
                                bytes.size(), static_cast<size_t>(rows.GetHeaderAreaSize()))));
        // The caller must hold no reference into the manager after this, and has to open a table
        // again before it uses Row.
        Row = {};
        Manager.reset();
        return bytes;
    }

    // (key text, row number) of every entry of index indexNo, in walk order.
    std::vector<std::pair<std::u16string, int32_t>> Walk(int32_t indexNo) {
        std::vector<std::pair<std::u16string, int32_t>> result;
        TWDBIndexNavigator& nav = Manager->IndexNavigator(indexNo);
        bool restart = false;
        for (bool ok = nav.FirstRow(restart); ok; ok = nav.NextRow(restart)) {
            // Takes the first key column alone, so two entries of a two-column index can look
            // alike here.
            result.emplace_back(nav.Key().Item(0)->GetAsString(), nav.GetCurrentRow());
        }
        return result;
    }

    // The log lines but the start and end lines of verifications and alterations.
    std::vector<std::string> Findings() const {
        std::vector<std::string> lines;
        for (const std::string& line : Session.Logged) {
            // rfind with start position 0 can match at the very beginning only, which makes it a
            // test for a prefix.
            if (line.rfind("Verification of the", 0) != 0 &&
                line.rfind("Alteration of the", 0) != 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    bool HasStatus(const std::string& text) const {
        return std::find(Session.Statuses.begin(), Session.Statuses.end(), text) !=
               Session.Statuses.end();
    }

    // Members are destroyed from the last to the first: Row, then the manager, then the
    // definitions and the catalog it works on. A different order would leave a manager over a
    // freed definition.
    testing::TestCatalog Catalog;
    // Definitions made by a test (they outlive the manager over them).
    std::vector<std::unique_ptr<TWDBBaseTable>> Definitions;
    std::unique_ptr<TWDBBaseTableManager> Manager;
    TWDBBaseTableManager::TWDBNewRow Row;
};

TEST_F(MaintenanceTest, SharedFirstBlobBlockIsReportedByVerifyAndClearedByRepair) {
    TWDBBaseTable& table = MakeTable();
    Open(table);
    Insert(5, 1, "first value");
    const int32_t second = Insert(7, 2, "second value");
    int32_t shared = 0;
    {
        // The scope releases this row before Reopen frees the manager that made it.
        TWDBBaseTableManager::TWDBNewRow first = Manager->NewRow();
        Manager->ReadRowInto(1, *first.Values);
        shared = first.Values->RowValue(Column(u"B")).GetBlobBlock();
    }
    ASSERT_GT(shared, 0);
    // Row number 2 now points at the BLOB of row number 1, and its own block is no longer referred
    // to by a row.
    Damage(second, [&](TWDBRowsetRowValues& values) {
        values.RowValue(Column(u"B")).SetBlobBlock(shared);
    });
    Reopen(table);
    const auto before = Files();

    bool errors = false;
    Session.Logged.clear();
    EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
    EXPECT_TRUE(errors);
    // The finding names the row by its primary key, 7, and not by its row number, 2.
    const std::string line = "Verification error for the column B in the t table (Invalid BLOB "
                             "block number in the row 7 (" +
                             std::to_string(shared) + ")) - ";
    EXPECT_EQ(Findings(), std::vector<std::string>{line + "Not Fixed"});
    // Three lines: the start, one finding and the end.
    ASSERT_EQ(Session.Logged.size(), 3u);
    EXPECT_EQ(Session.Logged.front().rfind("Verification of the table t started at ", 0), 0u);
    EXPECT_EQ(Session.Logged.back().rfind("Verification of the table t ended at ", 0), 0u);
    EXPECT_TRUE(HasStatus("Verifying the table t - Verifying table contents (logical)..."));
    // Closing first puts the files into their settled state, so equality with the snapshot shows
    // that verifying without repair writes nothing lasting.
    Manager->Close();
    EXPECT_EQ(Files(), before);

    Manager->Open();
    Session.Logged.clear();
    // The second argument asks for the repair, and the same finding now ends in "Fixed".
    EXPECT_TRUE(Manager->VerifyTable(errors, true, false));
    EXPECT_EQ(Findings(), std::vector<std::string>{line + "Fixed"});
    Reopen(table);
    TWDBBaseTableManager::TWDBNewRow row = Manager->NewRow();
    Manager->ReadRowInto(second, *row.Values);
    // Block number 0 means that the repaired row has no BLOB any more. The row met first keeps the
    // block, as its number is unchanged below.
    EXPECT_EQ(row.Values->RowValue(Column(u"B")).GetBlobBlock(), 0);
    Manager->ReadRowInto(1, *row.Values);
    EXPECT_EQ(row.Values->RowValue(Column(u"B")).GetBlobBlock(), shared);

    Session.Logged.clear();
    EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
    EXPECT_FALSE(errors);
    EXPECT_TRUE(Findings().empty());
}

TEST_F(MaintenanceTest, BlobSizeVersionAndRangeAreCheckedAndRepaired) {
    TWDBBaseTable& table = MakeTable();
    Open(table);
    // One damage per row: (K, change of the row's slots or of its first block, finding).
    struct Case {
        int32_t K;
        std::function<void(TWDBRowsetRowValues&)> Damage;
        std::string Finding;
    };
    // The text "first value" has 11 bytes, so a slot size of 3 disagrees with the stored BLOB and
    // the finding gives 11. Block 99 lies beyond the few blocks these rows take, and a row version
    // lowered by one no longer matches the version kept with the BLOB.
    const std::vector<Case> cases = {
        {5, [&](TWDBRowsetRowValues& v) { v.RowValue(Column(u"B")).SetBlobSize(3); },
         "Invalid BLOB size in the row 5 (11)"},
        {6, [&](TWDBRowsetRowValues& v) { v.RowValue(Column(u"B")).SetBlobBlock(99); },
         "Invalid BLOB block number in the row 6 (99)"},
        {7, [&](TWDBRowsetRowValues& v) { v.Row()->SetVersion(v.Row()->Version() - 1); },
         "Invalid BLOB row version in the row 7 ("},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        const int32_t number = Insert(c.K, c.K, "first value");
        Damage(number, c.Damage);
        // Ends before the closing part of the line, because the version number in the third
        // finding is not known in advance; the ending is checked separately.
        expected.push_back("Verification error for the column B in the t table (" + c.Finding);
    }
    bool errors = false;
    Session.Logged.clear();
    EXPECT_TRUE(Manager->VerifyTable(errors, true, false));
    const std::vector<std::string> findings = Findings();
    // Stops here if the counts differ, since the loop reads both lists by the same position.
    ASSERT_EQ(findings.size(), expected.size());
    for (size_t i = 0; i < findings.size(); ++i) {
        EXPECT_EQ(findings[i].rfind(expected[i], 0), 0u) << findings[i];
        // The text ") - Fixed" is 9 characters long. A line ending in "Not Fixed" has other
        // characters there and fails.
        EXPECT_EQ(findings[i].substr(findings[i].size() - 9), ") - Fixed") << findings[i];
    }
    Reopen(table);
    Session.Logged.clear();
    EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
    EXPECT_FALSE(errors) << Findings().front();
}

TEST_F(MaintenanceTest, RepairDeletesARowFailingACheckAndRebuildsEveryIndex) {
    TWDBBaseTable& table = MakeTable();
    Open(table);
    for (int32_t k = 1; k <= 8; ++k) {
        // Row 5 gets N = -1, which is allowed now and breaks the check added after the loop.
        Insert(k, k == 5 ? -1 : k * 10);
    }
    AddCheck(table, u"N >= 0");
    // The manager applies the constraint once it is opened over the changed definition.
    Reopen(table);
    const auto before = Files();

    bool errors = false;
    Session.Logged.clear();
    EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
    EXPECT_TRUE(errors);
    // The line says "deleted" in a plain verification too; its ending alone tells whether the row
    // is really gone.
    const std::string line =
        "Verification error for the t table (Row 5 deleted (The check constraint ck for the table "
        "t has been violated (Check expression evaluated to False))) - ";
    EXPECT_EQ(Findings(), std::vector<std::string>{line + "Not Fixed"});
    Manager->Close();
    EXPECT_EQ(Files(), before);
    Manager->Open();

    Session.Logged.clear();
    Session.Statuses.clear();
    EXPECT_TRUE(Manager->VerifyTable(errors, true, false));
    EXPECT_EQ(Findings(), std::vector<std::string>{line + "Fixed"});
    // Tells the caller that the repair lost rows, apart from whether it ran to its end.
    EXPECT_TRUE(Manager->RepairDeletedRows());
    // Deleting a row makes both indexes be built again, unlike a missing key, which touches its
    // own index alone.
    EXPECT_TRUE(HasStatus("Verifying the table t - Rebuilding index PK..."));
    EXPECT_TRUE(HasStatus("Verifying the table t - Rebuilding index ByN..."));
    Reopen(table);
    EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 7);
    std::vector<std::pair<std::u16string, int32_t>> keys = Walk(0);
    ASSERT_EQ(keys.size(), 7u);
    // The keys left are 1, 2, 3, 4, 6, 7, 8, so position 4 holds key 6. Its row number is still 6:
    // the repair does not renumber rows.
    EXPECT_EQ(keys[4], (std::pair<std::u16string, int32_t>{u"6", 6}));
    EXPECT_EQ(Walk(1).size(), 7u);

    Session.Logged.clear();
    EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
    EXPECT_FALSE(errors);
}

TEST_F(MaintenanceTest, MissingKeyFlagsOnlyItsIndex) {
    TWDBBaseTable& table = MakeTable();
    Open(table);
    for (int32_t k = 1; k <= 50; ++k) {
        Insert(k, k % 7);
    }
    // Position 1 is ByN, so row 20 can still be found by its primary key but not by N.
    DropKey(20, 1);
    Reopen(table);
    ASSERT_EQ(Walk(1).size(), 49u);

    bool errors = false;
    Session.Logged.clear();
    EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
    EXPECT_TRUE(errors);
    // A missing key sets the error flag without a line in the log; a caller must look at the flag
    // and not count the findings.
    EXPECT_TRUE(Findings().empty());

    Session.Statuses.clear();
    EXPECT_TRUE(Manager->VerifyTable(errors, true, false));
    EXPECT_TRUE(HasStatus("Verifying the table t - Rebuilding index ByN..."));
    EXPECT_FALSE(HasStatus("Verifying the table t - Rebuilding index PK..."));
    EXPECT_EQ(Walk(1).size(), 50u);
    EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
    EXPECT_FALSE(errors);
}

// A verification answers from one walk over each index instead of a search per row: it must
// find what the searches find, and search again the rows the walk cannot tell about.
TEST_F(MaintenanceTest, VerificationFindsStaleMissingAndDuplicateKeys) {
    // Damage runs on a fresh table of 40 rows. A null Finding means that the log must stay empty,
    // even where Errors is true.
    struct TCase {
        const char* Name;
        std::function<void()> Damage;
        bool Errors;
        const char* Finding;
    };
    const TCase cases[] = {
        {"sound", [] {}, false, nullptr},
        {"key taken out", [&] { DropKey(20, 1); }, true, nullptr},
        {"value changed under its key",
         [&] {
             // Row 5 was stored with N = 5, so ByN still lists it under 5 while the row says 100.
             Damage(5, [&](TWDBRowsetRowValues& values) {
                 values.RowValue(Column(u"N")).SetAsInteger(100);
             });
         },
         true, nullptr},
        {"NULL key made a number",
         [&] {
             // Row 13 has a NULL in N by then and a NULL key in ByN. The 6 is the value it had
             // first, 13 % 7, but the index no longer holds it.
             Damage(13, [&](TWDBRowsetRowValues& values) {
                 values.RowValue(Column(u"N")).SetAsInteger(6);
             });
         },
         true, nullptr},
        // Row 3 takes row 2's primary key: its own entry no longer holds its key, and a search
        // finds row 2's.
        {"key of another row",
         [&] {
             Damage(3, [&](TWDBRowsetRowValues& values) {
                 values.RowValue(Column(u"K")).SetAsInteger(2);
             });
         },
         true, "Duplicate key 2 found"},
        // A second entry names row 11 (row 10's key columns, another KeyRowID): the row is
        // searched, and its own entry is there.
        {"row named twice",
         [&] {
             TWDBBaseTableManager::TWDBNewRow row = Manager->NewRow();
             Manager->ReadRowInto(10, *row.Values);
             std::vector<std::unique_ptr<TWDBIndexKeyValues>> keys;
             Manager->BuildRowKeys(1, *row.Values, keys);
             // A different KeyRowID keeps this entry apart from row 10's own, which has the same N
             // of 3. It points to row 11, whose own entry is under 4.
             keys.front()->SetKeyRowID(999);
             Manager->IndexNavigator(1).InsertKey(*keys.front(), 11);
             Manager->Flush(false);
         },
         false, nullptr},
    };
    int32_t made = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets its own table, t1 to t6, so damage from one case cannot reach the next.
        const std::u16string name = u"t" + U16(std::to_string(++made));
        TWDBBaseTable& table = MakeTable(name);
        Open(table);
        for (int32_t k = 1; k <= 40; ++k) {
            Insert(k, k % 7);
        }
        // Row 13's N is NULL (a NULL key in ByN).
        {
            TWDBBaseTableManager::TWDBNewRow row = Manager->NewRow();
            Manager->ReadRowInto(13, *row.Values);
            TWDBBaseTableManager::TWDBNewRow changed = Manager->NewRow();
            // Starts from the stored values and marks N alone as modified, so the update leaves
            // the other columns as they are and moves the row's ByN entry to NULL.
            changed.Values->Assign(*row.Values);
            changed.Values->RowValue(Column(u"N")).SetNull(true);
            changed.Values->RowValue(Column(u"N")).SetModified(true);
            int32_t version = 0;
            Manager->UpdateRowData(*changed.Values, 13, version);
        }
        c.Damage();
        // Reopening drops what the manager had cached, so the verification meets the damage as it
        // lies in the files.
        Reopen(table);
        bool errors = false;
        Session.Logged.clear();
        EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
        EXPECT_EQ(errors, c.Errors);
        const std::vector<std::string> findings = Findings();
        if (c.Finding == nullptr) {
            EXPECT_TRUE(findings.empty());
        } else {
            ASSERT_EQ(findings.size(), 1u);
            // The finding calls it row 2 because the damaged row number 3 now carries primary key
            // 2, the same as its neighbour.
            EXPECT_EQ(findings[0].rfind(
                          "Verification error for the " + U8(name) + " table (Row 2 deleted (", 0),
                      0u)
                << findings[0];
            EXPECT_NE(findings[0].find(c.Finding), std::string::npos) << findings[0];
            EXPECT_NE(findings[0].find(") - Not Fixed"), std::string::npos) << findings[0];
        }
        // The table is closed and Row given back before the manager goes, as the next case opens
        // another one.
        Manager->Close();
        Row = {};
        Manager.reset();
    }
}

TEST_F(MaintenanceTest, DuplicateKeysLoseOneRowInRepair) {
    TWDBBaseTable& table = MakeTable();
    Open(table);
    for (int32_t k = 1; k <= 4; ++k) {
        Insert(k, k);
    }
    // Row number 3 takes the key of row number 2, and the primary key index still lists both rows
    // under 2 and 3.
    Damage(3, [&](TWDBRowsetRowValues& values) { values.RowValue(Column(u"K")).SetAsInteger(2); });
    bool errors = false;
    Session.Logged.clear();
    EXPECT_TRUE(Manager->VerifyTable(errors, true, false));
    EXPECT_TRUE(errors);
    ASSERT_EQ(Findings().size(), 1u);
    EXPECT_NE(Findings()[0].find("Duplicate key 2 found"), std::string::npos);
    // One of the two rows with key 2 is deleted, which leaves 3 of the 4. The verification after
    // it finds the rebuilt indexes in order.
    EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 3);
    EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
    EXPECT_FALSE(errors);
}

// A build sorts the keys of many rows before they go in; the index it gives must hold the
// entries, in the order, that inserting row by row gave: more rows than one sorted batch, keys
// in random order, duplicates, NULLs and deleted rows.
TEST_F(MaintenanceTest, BuiltIndexEqualsTheOneMaintainedRowByRow) {
    TWDBBaseTable& table = MakeTable();
    // More keys than one sorted batch holds: NULLs, equal keys and both directions meet in the
    // merge of the batches.
    AddIndex(table, u"ByNDesc", kIndexNormal, u"N", true);
    // ByNK sits at position 3: N ascending, then K descending. The second column is added after
    // AddIndex, so the index has to be validated again.
    TWDBIndex& pair = AddIndex(table, u"ByNK", kIndexNormal, u"N");
    pair.Columns().AddColumn(*table.Columns().FindColumn(u"K"), true);
    pair.Validate();
    Open(table);
    std::vector<int32_t> keys(70000);
    for (int32_t k = 0; k < 70000; ++k) {
        keys[static_cast<size_t>(k)] = k + 1;
    }
    // A fixed seed gives the same order in each run, so a failure can be repeated.
    std::mt19937 random(5);
    std::shuffle(keys.begin(), keys.end(), random);
    Manager->StartTableTransaction();
    for (int32_t k : keys) {
        Row.Values->SetAllNull();
        Row.Values->RowValue(Column(u"K")).SetAsInteger(k);
        // Multiples of 13 keep a NULL in N. The others share 211 values, so there are hundreds of
        // rows to a value and the order among equal keys matters.
        if (k % 13 != 0) {
            Row.Values->RowValue(Column(u"N")).SetAsInteger(k % 211);
        }
        auto [number, version] = InsertRow();
        // Deleting right after the insert frees a row that a later insert can take, so row numbers
        // do not simply follow the order of insertion.
        if (k % 17 == 0) {
            Manager->DeleteRowData(number, version);
        }
    }
    Manager->CommitTableTransaction();
    // (key, row number) of every entry, in index order.
    auto entries = [&](int32_t position) {
        std::vector<std::pair<std::optional<int32_t>, int32_t>> found;
        TWDBBaseTableManager::TWDBNewRow row = Manager->NewRow();
        // Index 0 is on K and the other three begin with N, so one column is enough to show an
        // entry's place.
        const int32_t column = position == 0 ? Column(u"K") : Column(u"N");
        for (bool ok = Manager->FirstIndexRow(*row.Values, position); ok;
             ok = Manager->NextIndexRow(*row.Values, position)) {
            // The optional keeps NULL apart from the numbers, as N can also be 0.
            TWDBValue& value = *row.Values->Item(column);
            found.emplace_back(value.IsNull() ? std::nullopt
                                              : std::optional<int32_t>(value.GetAsInteger()),
                               Manager->IndexNavigator(position).GetCurrentRow());
        }
        return found;
    };
    for (int32_t position : {0, 1, 2, 3}) {
        SCOPED_TRACE(position);
        const auto maintained = entries(position);
        // 70000 / 17 is 4117 in whole numbers, so 65883 entries are expected for the rows not
        // deleted.
        ASSERT_EQ(maintained.size(), 70000u - 70000u / 17);
        Manager->EmptyIndex(position);
        // Shows that the index is really empty, so the entries compared below can have come from
        // the rebuild alone.
        ASSERT_TRUE(entries(position).empty());
        ASSERT_TRUE(Manager->RebuildIndex(position, false));
        // Row numbers are compared too, so rows with equal keys must also come in the order that
        // single inserts gave them.
        EXPECT_EQ(entries(position), maintained);
    }
    bool errors = false;
    EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
    EXPECT_FALSE(errors);
    // OPTIMIZE takes the copy's keys as its rows go in (the two-column index in more than one
    // sorted batch): each index ends as when it is built again from the copy's rows.
    Row = {};
    ASSERT_TRUE(TWDBTableMaintenance(*Manager).OptimizeTable(u"ByNDesc"));
    Row = Manager->NewRow();
    for (int32_t position : {0, 1, 2, 3}) {
        // The optimized indexes serve as the new measure, since the copy renumbers its rows and
        // the lists taken before no longer apply.
        SCOPED_TRACE(position);
        const auto optimized = entries(position);
        ASSERT_EQ(optimized.size(), 70000u - 70000u / 17);
        Manager->EmptyIndex(position);
        ASSERT_TRUE(Manager->RebuildIndex(position, false));
        EXPECT_EQ(entries(position), optimized);
    }
}

// Keys without NULLs are sorted by number: negative and positive, repeated, ascending and
// descending, a SMALLINT, and a BIGINT whose span is too wide to sort by digits. Each index
// built from the rows (REPAIR's rebuild, OPTIMIZE's copy) holds the entries of the one
// maintained row by row, in the same order.
TEST_F(MaintenanceTest, IndexBuiltFromNumbersEqualsTheOneMaintainedRowByRow) {
    auto owned = Catalog.NewTable(u"nums");
    owned->AddRowIDColumn();
    owned->AddColumn(u"K", TWDBDataType::Integer);
    owned->AddColumn(u"I", TWDBDataType::Integer);
    owned->AddColumn(u"S", TWDBDataType::SmallInt);
    owned->AddColumn(u"L", TWDBDataType::BigInt);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    table.SetIndexPageSize(1024);
    AddKey(table, u"pk", kConstraintPrimaryKey, AddIndex(table, u"PK", kIndexPrimaryKey, u"K"),
           u"K");
    AddIndex(table, u"ByI", kIndexNormal, u"I");
    AddIndex(table, u"ByIDesc", kIndexNormal, u"I", true);
    AddIndex(table, u"BySDesc", kIndexNormal, u"S", true);
    AddIndex(table, u"ByL", kIndexNormal, u"L");
    Open(table);
    constexpr int32_t kRows = 9000;
    std::mt19937 random(11);
    std::vector<int32_t> keys(kRows);
    for (int32_t k = 0; k < kRows; ++k) {
        // Keys run from -4500 to 4499, so both signs and zero occur.
        keys[static_cast<size_t>(k)] = k - kRows / 2;
    }
    std::shuffle(keys.begin(), keys.end(), random);
    Manager->StartTableTransaction();
    for (const int32_t k : keys) {
        Row.Values->SetAllNull();
        Row.Values->RowValue(1).SetAsInteger(k);
        // Some values far apart (the extremes of the type), many repeated.
        const int32_t i = k % 7 == 0 ? (k < 0 ? INT32_MIN + 3 : INT32_MAX - 5) : k % 300 * 1000;
        Row.Values->RowValue(2).SetAsInteger(i);
        // A remainder takes the sign of k in C++, so the values run from -144 to 48, well within a
        // SMALLINT.
        Row.Values->RowValue(3).SetAsSmallInt(static_cast<int16_t>(k % 97 - 48));
        Row.Values->RowValue(4).SetAsLargeInt(k % 5 == 0 ? INT64_MIN + k + kRows
                                                         : INT64_MAX / 3 * (k % 3));
        auto [number, version] = InsertRow();
        if (k % 11 == 0) {
            Manager->DeleteRowData(number, version);
        }
    }
    Manager->CommitTableTransaction();
    // Counted by the same test that deleted the rows. From -4500 to 4499 there are 819 multiples
    // of 11, zero among them, which leaves 8181 rows.
    const size_t live = static_cast<size_t>(std::count_if(
        keys.begin(), keys.end(), [](int32_t k) { return k % 11 != 0; }));
    // (key text, row number) of every entry, in index order.
    auto entries = [&](int32_t position) {
        std::vector<std::pair<std::u16string, int32_t>> found;
        TWDBBaseTableManager::TWDBNewRow row = Manager->NewRow();
        // Asks the definition for the index's first column, so one lambda serves all five indexes.
        const int32_t column = Manager->BaseTable()
                                   ->Indexes()
                                   .Items(position)
                                   .Columns()
                                   .Items(0)
                                   .GetColumn()
                                   .Index();
        for (bool ok = Manager->FirstIndexRow(*row.Values, position); ok;
             ok = Manager->NextIndexRow(*row.Values, position)) {
            // Text is enough here since the lists are compared for equality and not sorted.
            found.emplace_back(row.Values->Item(column)->GetAsString(),
                               Manager->IndexNavigator(position).GetCurrentRow());
        }
        return found;
    };
    constexpr int32_t kIndexes = 5;
    std::vector<std::vector<std::pair<std::u16string, int32_t>>> maintained;
    for (int32_t position = 0; position < kIndexes; ++position) {
        SCOPED_TRACE(position);
        maintained.push_back(entries(position));
        // Checks the count before the index is emptied, so an index already short of entries is
        // not taken as the measure.
        ASSERT_EQ(maintained.back().size(), live);
        Manager->EmptyIndex(position);
        ASSERT_TRUE(Manager->RebuildIndex(position, false));
        EXPECT_EQ(entries(position), maintained.back());
    }
    // OPTIMIZE by the descending index: the copy's rows, and so their numbers, in its order.
    Row = {};
    ASSERT_TRUE(TWDBTableMaintenance(*Manager).OptimizeTable(u"ByIDesc"));
    Row = Manager->NewRow();
    for (int32_t position = 0; position < kIndexes; ++position) {
        SCOPED_TRACE(position);
        const auto optimized = entries(position);
        ASSERT_EQ(optimized.size(), live);
        Manager->EmptyIndex(position);
        ASSERT_TRUE(Manager->RebuildIndex(position, false));
        // The rebuild starts from the copy's rows, so agreement means that the keys gathered while
        // copying were sorted in the same way.
        EXPECT_EQ(entries(position), optimized);
    }
    bool errors = false;
    EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
    EXPECT_FALSE(errors);
}

// Rows that go straight to the end of the row file (as into the copy of a rebuild) give it the
// bytes the cache's inserts give it: BLOBs, a row read back and deleted on the way, whose buffer
// the next insert takes through the cache before the appends go on.
TEST_F(MaintenanceTest, AppendedRowsGiveTheRowFileTheBytesOfCachedInserts) {
    // What one way of filling leaves behind: the bytes after the header area, and the counters,
    // which are compared apart because the body leaves the header out.
    struct TFilled {
        std::vector<uint8_t> Body;
        std::vector<int32_t> Counters;
        size_t BufferSize = 0;
    };
    auto fill = [&](std::u16string_view name, bool append) {
        TWDBBaseTable& table = MakeTable(name);
        Open(table);
        TWDBRowsetManager& rows = *Manager->GetRowsetManager();
        // Its lifetime is the time of the appends; left empty, the inserts go through the cache as
        // usual.
        std::optional<TWDBRowAppend> appending;
        if (append) {
            appending.emplace(rows);
            EXPECT_TRUE(rows.Appending());
        }
        for (int32_t k = 1; k <= 3000; ++k) {
            // A BLOB goes in at each multiple of 500, so the two files must also agree in where
            // the blocks lie between the rows.
            const int32_t number =
                Insert(k, k % 7, k % 500 == 0 ? "blob " + std::to_string(k) : "");
            if (k == 1200) {
                int32_t version = 0;
                // With no deletion before, this is row number 1100. It has no BLOB, so it frees
                // exactly one buffer, which the insert of k = 1201 takes.
                Manager->DeleteRowData(number - 100, version);
            }
        }
        if (appending) {
            // The appends are ended before the flush, so the counters and the file below describe
            // the finished table.
            appending->End();
            appending.reset();  // before VerifiedRowFileBody frees the table manager
        }
        // VerifiedRowFileBody reads the file itself, so what is still cached has to be written
        // first.
        Manager->Flush(false);
        TFilled filled;
        filled.BufferSize = static_cast<size_t>(rows.GetBufferSize());
        filled.Counters = {rows.RowCount(), rows.LastRowID(), rows.LastVersion(),
                           rows.GetBufferCount(), rows.FreeListHead()};
        filled.Body = VerifiedRowFileBody();
        return filled;
    };
    // The two tables differ in name alone, with the same columns and the same rows in the same
    // order.
    const TFilled cached = fill(u"c", false);
    const TFilled appended = fill(u"a", true);
    // The deleted row's buffer was taken again: 2,999 buffers.
    ASSERT_EQ(cached.Counters[3], 2999);
    // The body is exactly the buffers: 3000 inserts less the one reused give 2999.
    ASSERT_EQ(cached.Body.size(), size_t{2999} * cached.BufferSize);
    // Compared inside EXPECT_TRUE, so a mismatch does not print both files byte by byte.
    EXPECT_TRUE(cached.Body == appended.Body);
    EXPECT_EQ(cached.Counters, appended.Counters);
}

// A text index cannot take its words as the copy's rows go in: OPTIMIZE reads the rows back for
// every index, which keeps its keys and words.
TEST_F(MaintenanceTest, OptimizeKeepsTheWordsOfATextIndex) {
    auto owned = Catalog.NewTable(u"w");
    owned->AddRowIDColumn();
    owned->AddColumn(u"K", TWDBDataType::Integer);
    owned->AddColumn(u"TXT", TWDBDataType::Char, 40);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    table.SetIndexPageSize(1024);
    AddIndex(table, u"ByK", kIndexNormal, u"K");
    AddIndex(table, u"Words", kIndexText, u"TXT");
    Open(table);
    for (int32_t k = 1; k <= 300; ++k) {
        Row.Values->SetAllNull();
        // K falls from 300 to 1 as the rows go in, so sorting by ByK turns the order of the rows
        // round.
        Row.Values->RowValue(Column(u"K")).SetAsInteger(301 - k);
        // Seven different first words and one word common to all rows, so the text index has few
        // words with many rows each.
        Row.Values->RowValue(Column(u"TXT"))
            .SetAsString(u"w" + U16(std::to_string(k % 7)) + u" common");
        Row.Values->SetModified(true);
        int32_t number = 0, version = 0, identity = 0;
        Manager->InsertRowData(*Row.Values, number, false, version, identity);
        if (k % 4 == 0) {
            Manager->DeleteRowData(number, version);
        }
    }
    // The keys of an index, without the row numbers the copy changes.
    auto keys = [&](int32_t position) {
        std::vector<std::u16string> found;
        for (const auto& [key, row] : Walk(position)) {
            found.push_back(key);
        }
        // OPTIMIZE gives the rows new numbers, which can change the order among equal words, so
        // the keys are compared as a sorted list.
        std::sort(found.begin(), found.end());
        return found;
    };
    const auto byK = keys(0);
    const auto words = keys(1);
    // Every fourth row was deleted, 75 of 300.
    ASSERT_EQ(byK.size(), 225u);
    Row = {};
    ASSERT_TRUE(TWDBTableMaintenance(*Manager).OptimizeTable(u"ByK"));
    Row = Manager->NewRow();
    EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 225);
    // The keys must be the same ones as before, repeats included, since sorting keeps duplicates.
    EXPECT_EQ(keys(0), byK);
    EXPECT_EQ(keys(1), words);
    bool errors = false;
    EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
    EXPECT_FALSE(errors) << (Findings().empty() ? "" : Findings().front());
}

TEST_F(MaintenanceTest, CancelledVerificationSkipsTheRepair) {
    TWDBBaseTable& table = MakeTable();
    Open(table);
    for (int32_t k = 1; k <= 8; ++k) {
        // The fifth row breaks the check added below, so an uncancelled repair would have
        // something to delete.
        Insert(k, k == 5 ? -1 : k);
    }
    AddCheck(table, u"N >= 0");
    Reopen(table);
    // With no waiting time between reports, the handler below is called early in the run, and its
    // first answer already cancels it.
    Session.SetProgressTimeInterval(0);
    Session.Events.OnProgress = [&](TWDBSessionManager&, int32_t, bool& cont) { cont = false; };
    // The snapshot is taken with the table closed, to be compared with the files after another
    // Close.
    Manager->Close();
    const auto before = Files();
    Manager->Open();
    bool errors = false;
    // Returns false for the cancelled run although a repair was asked for. The closing log line is
    // written all the same.
    EXPECT_FALSE(Manager->VerifyTable(errors, true, false));
    EXPECT_EQ(Session.Logged.back().rfind("Verification of the table t ended at ", 0), 0u);
    Manager->Close();
    EXPECT_EQ(Files(), before);
}

// Every work file and file set aside is gone.
void ExpectNoWorkFiles(const std::map<std::string, std::vector<uint8_t>>& files) {
    // Works because the tables of these tests have no double underscore in their own names.
    for (const auto& [name, bytes] : files) {
        EXPECT_EQ(name.find("__"), std::string::npos) << name;
        EXPECT_EQ(name.find(".WDBSwt"), std::string::npos) << name;
    }
}

TEST_F(MaintenanceTest, OptimizeKeepsLiveRowsInIndexOrderWithTheirNumbering) {
    TWDBBaseTable& table = MakeTable();
    Open(table);
    // 100,000 rows in random key order, a third deleted; published, two logged deletions.
    std::vector<int32_t> keys(100000);
    for (int32_t k = 0; k < 100000; ++k) {
        keys[static_cast<size_t>(k)] = k + 1;
    }
    std::mt19937 random(11);
    // Shuffled with a fixed seed, so the rows are stored in an order that fits neither the primary
    // key nor ByN.
    std::shuffle(keys.begin(), keys.end(), random);
    Manager->StartTableTransaction();
    std::map<int32_t, std::pair<int32_t, int32_t>> live;  // K -> (__RowID, ID)
    for (int32_t k : keys) {
        // N takes 97 values, so an order by ByN leaves about a thousand rows to a value before
        // deletion.
        const int32_t number = Insert(k, k % 97, k % 1000 == 0 ? "blob " + std::to_string(k) : "");
        if (k % 3 == 0) {
            int32_t version = 0;
            Manager->DeleteRowData(number, version);
        } else {
            // Read from Row right after the insert, where the engine has put the row ID and the
            // identity it assigned. These are what the copy must carry over.
            live[k] = {Row.Values->Item(0)->GetAsInteger(),
                       Row.Values->Item(Column(u"ID"))->GetAsInteger()};
        }
    }
    Manager->CommitTableTransaction();
    // Given back before the table is published and opened again; a new row is made afterwards.
    Row = {};
    Manager->PublishTable(0);
    Manager->Open();
    Row = Manager->NewRow();
    // Neither 1 nor 2 is a multiple of 3, so both rows are still there to be deleted.
    for (int32_t k : {1, 2}) {
        TWDBBaseTableManager::TWDBNewRow key = Manager->NewRow();
        key.Values->Item(0)->SetAsInteger(k);
        ASSERT_TRUE(Manager->FindKeyRow(*key.Values, *key.Values, false, 0));
        int32_t version = 0;
        // FindKeyRow leaves the primary key index standing on the row it found, so the row number
        // is taken from there.
        Manager->DeleteRowData(Manager->IndexNavigator(0).GetCurrentRow(), version);
        live.erase(k);
    }
    auto log = [&] {
        std::vector<std::vector<uint8_t>> records;
        TWDBMemoryStream record(kStreamCharSetRaw);
        // The loop has no step of its own: ReadPublishedEntry moves position on, and an empty
        // record marks the end of the log.
        for (int32_t position = 1;;) {
            Manager->ReadPublishedEntry(position, record, false);
            if (record.Size() == 0) {
                return records;
            }
            records.emplace_back(record.Memory(), record.Memory() + record.Size());
        }
    };
    const std::vector<std::vector<uint8_t>> logged = log();
    // The log holds the two deletions made after publishing and nothing of the 100,000 inserts
    // before.
    ASSERT_EQ(logged.size(), 2u);
    // Kept from the counters and not worked out from the rows, since the row with the highest
    // number may be among the deleted ones.
    const int32_t lastRowID = Manager->GetRowsetManager()->LastRowID();
    const std::vector<int32_t> identities = Manager->GetRowsetManager()->LastIdentityValues();

    TWDBTableMaintenance maintenance(*Manager);
    ASSERT_TRUE(maintenance.OptimizeTable(u"ByN"));
    ASSERT_TRUE(Manager->IsOpen());
    ExpectNoWorkFiles(Files());
    TWDBRowsetManager& rows = *Manager->GetRowsetManager();
    // As many buffers as live rows, 66665 of each: the copy has no freed buffers left in it.
    EXPECT_EQ(rows.GetBufferCount(), static_cast<int32_t>(live.size()));
    EXPECT_EQ(rows.RowCount(), static_cast<int32_t>(live.size()));
    EXPECT_EQ(rows.LastRowID(), lastRowID);
    EXPECT_EQ(rows.LastIdentityValues(), identities);
    int32_t previousN = -1;
    TWDBBaseTableManager::TWDBNewRow row = Manager->NewRow();
    // Goes by row number and not through an index, so the falling or rising of N shows the order
    // in which the rows are stored.
    for (int32_t number = 1; number <= rows.GetBufferCount(); ++number) {
        ASSERT_TRUE(Manager->ReadRowInto(number, *row.Values));
        const int32_t k = row.Values->Item(Column(u"K"))->GetAsInteger();
        const int32_t n = row.Values->Item(Column(u"N"))->GetAsInteger();
        ASSERT_GE(n, previousN) << number;
        previousN = n;
        // A row not in the map was deleted before, and finding it here would mean that the copy
        // brought it back.
        ASSERT_EQ(live.count(k), 1u) << k;
        EXPECT_EQ(row.Values->Item(0)->GetAsInteger(), live[k].first);
        EXPECT_EQ(row.Values->Item(Column(u"ID"))->GetAsInteger(), live[k].second);
        if (k % 1000 == 0) {
            // The content of a BLOB is read from the navigator's current row, so the position is
            // set first.
            Manager->PositionOnRow(number);
            const TWDBValue& blob = *Manager->RowNavigator().CurrentValues().Item(Column(u"B"));
            const uint8_t* data = nullptr;
            int32_t count = 0;
            blob.GetByteData(data, count);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(count)),
                      "blob " + std::to_string(k));
        }
    }
    // Together with the row count this shows that both indexes reach as many entries as there are
    // rows.
    EXPECT_EQ(Walk(0).size(), live.size());
    EXPECT_EQ(Walk(1).size(), live.size());
    // The log came along.
    EXPECT_EQ(log(), logged);
    // New rows continue the numbering.
    Insert(200001, 1);
    // The numbering goes on from the highest number ever given, not from the highest one still in
    // use.
    EXPECT_EQ(Row.Values->Item(0)->GetAsInteger(), lastRowID + 1);
    // One increment of 10 above the last identity given before the copy was made.
    EXPECT_EQ(Row.Values->Item(Column(u"ID"))->GetAsInteger(),
              identities[static_cast<size_t>(Column(u"ID"))] + 10);
    bool errors = false;
    EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
    EXPECT_FALSE(errors);
}

// The index builds of one OPTIMIZE pass sort memory on to each other: two indexes whose keys
// come out of order (the primary key and one on the identity column) are each sorted whole and
// agree with the rows.
TEST_F(MaintenanceTest, OptimizeSortsEveryIndexWhoseKeysComeOutOfOrder) {
    TWDBBaseTable& table = MakeTable();
    // Stands at position 2, after PK and ByN.
    AddIndex(table, u"ByID", kIndexNormal, u"ID");
    Open(table);
    constexpr int32_t kRows = 20000;
    std::vector<int32_t> keys(kRows);
    for (int32_t k = 0; k < kRows; ++k) {
        keys[static_cast<size_t>(k)] = k + 1;
    }
    std::shuffle(keys.begin(), keys.end(), std::mt19937(5));
    Manager->StartTableTransaction();
    for (int32_t k : keys) {
        // Spreads neighbouring keys far apart: k = 1 gives 7919 and k = 2 gives 5831. Rows taken
        // in order of N therefore bring both K and ID out of order.
        Insert(k, static_cast<int32_t>(int64_t{k} * 7919 % 10007));
    }
    Manager->CommitTableTransaction();
    Row = {};

    TWDBTableMaintenance maintenance(*Manager);
    ASSERT_TRUE(maintenance.OptimizeTable(u"ByN"));
    Row = Manager->NewRow();
    // ByN is left out because the copy's rows already go in by it; the other two have to be
    // sorted.
    for (int32_t index : {0, 2}) {
        SCOPED_TRACE(index);
        const auto entries = Walk(index);
        ASSERT_EQ(entries.size(), static_cast<size_t>(kRows));
        std::vector<int32_t> walked;
        for (const auto& entry : entries) {
            // The walk gives text, in which "10" would sort before "9", so the keys are turned
            // back into numbers.
            walked.push_back(std::stoi(U8(entry.first)));
        }
        EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
    }
    bool errors = false;
    EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
    EXPECT_FALSE(errors);
}

// OPTIMIZE of a table held for writing reads its rows straight from the file, otherwise
// through the cache: the new row file is the same either way.
TEST_F(MaintenanceTest, OptimizedRowsReadFromTheFileGiveTheRowsReadThroughTheCache) {
    std::vector<std::vector<uint8_t>> bodies;
    // Both passes fill a table with the same rows in the same order, so the lock state is what
    // differs between them.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held);
        TWDBBaseTable& table = MakeTable(held ? u"h" : u"c");
        Open(table);
        std::vector<int32_t> keys(5000);
        for (int32_t k = 0; k < 5000; ++k) {
            keys[static_cast<size_t>(k)] = k + 1;
        }
        std::mt19937 random(5);
        std::shuffle(keys.begin(), keys.end(), random);
        for (const int32_t k : keys) {
            const int32_t number =
                Insert(k, k % 89, k % 900 == 0 ? "blob " + std::to_string(k) : "");
            if (k % 4 == 0) {
                int32_t version = 0;
                Manager->DeleteRowData(number, version);
            }
        }
        Manager->Flush(false);
        if (held) {
            // Set on the table object directly and after the rows are in, so the filling itself
            // runs alike in both passes.
            table.SetLockState(kLockTypeExclusive);
        }
        Row = {};
        ASSERT_TRUE(TWDBTableMaintenance(*Manager).OptimizeTable(u"ByN"));
        Row = Manager->NewRow();
        TWDBRowsetManager& rows = *Manager->GetRowsetManager();
        // A quarter of the 5000 rows was deleted.
        EXPECT_EQ(rows.RowCount(), 3750);
        // Also frees the manager, so the next pass starts with none open.
        bodies.push_back(VerifiedRowFileBody());
    }
    EXPECT_TRUE(bodies[0] == bodies[1]);
}

TEST_F(MaintenanceTest, CancelledOrFailingOptimizeLeavesTheFilesByteIdentical) {
    TWDBBaseTable& table = MakeTable();
    Open(table);
    for (int32_t k = 1; k <= 300; ++k) {
        Insert(k, k % 7);
    }
    Manager->Close();
    const auto before = Files();
    Manager->Open();

    // The handler is asked without delay and answers to stop at once, which ends the copy before
    // the files are switched.
    Session.SetProgressTimeInterval(0);
    Session.Events.OnProgress = [&](TWDBSessionManager&, int32_t, bool& cont) { cont = false; };
    TWDBTableMaintenance maintenance(*Manager);
    EXPECT_FALSE(maintenance.OptimizeTable({}));
    // After a cancelled run the table is open again under the same manager, so the caller can go
    // on with it.
    EXPECT_TRUE(Manager->IsOpen());
    Manager->Close();
    EXPECT_EQ(Files(), before);
    // Left in place, the handler would cancel the next optimization too and hide the error it is
    // meant to raise.
    Session.Events.OnProgress = nullptr;

    // An index that misses a row would lose it: the optimization fails instead.
    Manager->Open();
    DropKey(20, 1);
    Manager->Close();
    // Dropping the key changed the index file, so the failed run is measured against this state
    // and not the first snapshot.
    const auto damaged = Files();
    Manager->Open();
    // Walking ByN would bring 299 of the 300 rows into the copy, so the run raises an error and
    // the files stay as they are.
    const auto [code, message] = Raised([&] { maintenance.OptimizeTable(u"ByN"); });
    EXPECT_EQ(code, 100);
    EXPECT_EQ(message, "There is an error in the metadata for the table t (The index ByN does "
                       "not reach every row of the table, the table must be repaired)");
    Manager->Close();
    EXPECT_EQ(Files(), damaged);
}


// An index built from the table's rows holds what the rows' own inserts put there, whatever
// the key: NULLs, equal keys, a descending column, text, two columns, BIGINT beyond 32 bits.
TEST_F(MaintenanceTest, BuiltIndexesHoldWhatRowByRowInsertsGive) {
    auto owned = Catalog.NewTable(u"u");
    owned->AddRowIDColumn();
    owned->AddColumn(u"K", TWDBDataType::Integer);
    owned->AddColumn(u"N", TWDBDataType::Integer);
    owned->AddColumn(u"L", TWDBDataType::BigInt);
    owned->AddColumn(u"T", TWDBDataType::Char, 6);
    // Positions are fixed for the loop below: K is 1, N is 2, L is 3 and T is 4.
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    table.SetIndexPageSize(1024);
    AddKey(table, u"pk", kConstraintPrimaryKey, AddIndex(table, u"PK", kIndexPrimaryKey, u"K"),
           u"K");
    AddIndex(table, u"ByN", kIndexNormal, u"N");
    AddIndex(table, u"ByNDesc", kIndexNormal, u"N", true);
    AddIndex(table, u"ByL", kIndexNormal, u"L", true);
    AddIndex(table, u"ByT", kIndexNormal, u"T");
    // The sixth index, N ascending and T descending. It is validated again because the second
    // column is added later.
    TWDBIndex& pair = AddIndex(table, u"ByNT", kIndexNormal, u"N");
    pair.Columns().AddColumn(*table.Columns().FindColumn(u"T"), true);
    pair.Validate();
    Open(table);
    std::mt19937 random(5);
    for (int32_t k = 1; k <= 3000; ++k) {
        Row.Values->SetAllNull();
        // k runs up to 3000 and the random part is a multiple of 3000, so two rows cannot get the
        // same key. The largest possible value, 300,000,000, fits an INTEGER.
        Row.Values->RowValue(1).SetAsInteger(static_cast<int32_t>(random() % 100000) * 3000 + k);
        if (random() % 5 != 0) {
            // Values from -20 to 19. About one row in five skips this and keeps its NULL.
            Row.Values->RowValue(2).SetAsInteger(static_cast<int32_t>(random() % 40) - 20);
        }
        Row.Values->RowValue(3).SetAsLargeInt(static_cast<int64_t>(random() % 7 - 3) << 40);
        if (random() % 7 != 0) {
            // One to three repeats of a letter from a to d, so there are 12 texts for 3000 rows
            // and many keys are equal.
            Row.Values->RowValue(4).SetAsString(U16(std::string(1 + random() % 3, 'a' + random() % 4)));
        }
        Row.Values->SetModified(true);
        int32_t number = 0, version = 0, identity = 0;
        Manager->InsertRowData(*Row.Values, number, false, version, identity);
    }
    // (key columns, KeyRowID, row) of every entry in walk order.
    auto entries = [&](int32_t position) {
        std::vector<std::tuple<std::u16string, int32_t, int32_t>> result;
        TWDBIndexNavigator& nav = Manager->IndexNavigator(position);
        bool restart = false;
        for (bool ok = nav.FirstRow(restart); ok; ok = nav.NextRow(restart)) {
            std::u16string key;
            for (int32_t c = 0; c < nav.Key().Count(); ++c) {
                const TWDBValue& value = *nav.Key().Item(c);
                // The bar ends each column, so the columns "a" and "bb" cannot read the same as
                // "ab" and "b".
                key += (value.IsNull() ? u"NULL" : value.GetAsString()) + u"|";
            }
            // KeyRowID is compared as well, since it belongs to the stored key and not just to the
            // order of the walk.
            result.emplace_back(key, nav.Key().GetKeyRowID(), nav.GetCurrentRow());
        }
        return result;
    };
    for (int32_t position = 0; position < table.Indexes().Count(); ++position) {
        SCOPED_TRACE(position);
        const auto inserted = entries(position);
        // Rows with a NULL key have an entry too, so the count is the full 3000 for each index.
        ASSERT_EQ(inserted.size(), 3000u);
        Manager->EmptyIndex(position);
        ASSERT_TRUE(entries(position).empty());
        ASSERT_TRUE(Manager->RebuildIndex(position, false));
        EXPECT_EQ(entries(position), inserted);
    }
    // OPTIMIZE builds the copy's indexes from one walk over its rows: each ends as when it is
    // built again alone.
    Row = {};
    TWDBTableMaintenance maintenance(*Manager);
    // Sorting the copy by ByT leaves the keys of the other indexes out of order, so these cannot
    // simply be appended as they come.
    ASSERT_TRUE(maintenance.OptimizeTable(u"ByT"));
    Row = Manager->NewRow();
    for (int32_t position = 0; position < table.Indexes().Count(); ++position) {
        SCOPED_TRACE(position);
        const auto optimized = entries(position);
        ASSERT_EQ(optimized.size(), 3000u);
        Manager->EmptyIndex(position);
        ASSERT_TRUE(Manager->RebuildIndex(position, false));
        EXPECT_EQ(entries(position), optimized);
    }
    bool errors = false;
    EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
    EXPECT_FALSE(errors) << (Findings().empty() ? "" : Findings().front());
}

// The copy takes its keys after its rows; a unique key the rows break still fails where the row
// goes in, as when each row took its keys, and NULLs in a unique key pass as they do there.
struct TOptimizeUniqueCase {
    const char* Name;
    // A plain function pointer, which the lambdas in the table convert to because they capture
    // nothing.
    std::optional<int32_t> (*N)(int32_t k);  // nullopt: NULL
    std::string Message;                      // empty: the optimization passes
};

// N is 999 down to 700 in the first case and NULL for 100 of 300 rows in the second. In the third
// it is k % 7: the copy takes rows by ByN, meets k = 7 and k = 14 with N = 0, and so the message
// names key 0.
const TOptimizeUniqueCase kOptimizeUniqueCases[] = {
    {"distinct", [](int32_t k) { return std::optional<int32_t>(1000 - k); }, ""},
    {"nulls", [](int32_t k) { return k % 3 == 0 ? std::nullopt : std::optional(k); }, ""},
    {"duplicates", [](int32_t k) { return std::optional(k % 7); },
     "The unique constraint uq for the table t has been violated (Duplicate key 0 found)"},
};

class OptimizeUniqueTest : public MaintenanceTest,
                           public ::testing::WithParamInterface<TOptimizeUniqueCase> {};

TEST_P(OptimizeUniqueTest, AUniqueKeyTheRowsBreakFailsAtTheRow) {
    const TOptimizeUniqueCase& c = GetParam();
    TWDBBaseTable& table = MakeTable();
    // The index is there from the start, but with no unique constraint over it yet, so the inserts
    // below may store equal values.
    TWDBIndex& unique = AddIndex(table, u"UQ", kIndexUnique, u"N");
    Open(table);
    for (int32_t k = 1; k <= 300; ++k) {
        const std::optional<int32_t> n = c.N(k);
        Row.Values->SetAllNull();
        Row.Values->RowValue(Column(u"K")).SetAsInteger(k);
        if (n) {
            Row.Values->RowValue(Column(u"N")).SetAsInteger(*n);
        }
        Row.Values->SetModified(true);
        int32_t number = 0, version = 0, identity = 0;
        Manager->InsertRowData(*Row.Values, number, false, version, identity);
    }
    // The constraint comes after the rows, as over files that hold what no statement could
    // write.
    AddKey(table, u"uq", kConstraintUnique, unique, u"N");
    // The manager is made again so that it works with the constraint just added.
    Reopen(table);
    Manager->Close();
    const auto before = Files();
    Manager->Open();
    TWDBTableMaintenance maintenance(*Manager);
    if (c.Message.empty()) {
        EXPECT_TRUE(maintenance.OptimizeTable(u"ByN"));
        EXPECT_EQ(Walk(0).size(), 300u);
        // The 100 rows with a NULL have their entries as well, so the count does not fall below
        // 300.
        EXPECT_EQ(Walk(unique.Index()).size(), 300u);
        bool errors = false;
        EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
        EXPECT_FALSE(errors) << (Findings().empty() ? "" : Findings().front());
    } else {
        const auto [code, message] = Raised([&] { maintenance.OptimizeTable(u"ByN"); });
        EXPECT_EQ(code, 1004);
        // The message names the constraint and the key, as a failing insert would, and not the
        // index.
        EXPECT_EQ(message, c.Message);
        Manager->Close();
        // The failure comes while the copy is being filled, so the table's own files are untouched
        // and no work file is left.
        EXPECT_EQ(Files(), before);
    }
}

// Uses the case name as the test name. Googletest accepts letters, digits and underscores there
// and needs the names to differ.
INSTANTIATE_TEST_SUITE_P(Cases, OptimizeUniqueTest, ::testing::ValuesIn(kOptimizeUniqueCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ALTER TABLE over t: a working copy of the definition changed by each case, the alteration set
// the statement would give, and the steps run by TWDBTableMaintenance.
class AlterTest : public MaintenanceTest {
protected:
    // The table with rows K = 1..count, N = K * 10 (N = 40 again for K = 9 when duplicate), C
    // the text of K ("x5" for K = 5).
    TWDBBaseTable& MakeAlterTable(int32_t count, bool duplicate = false) {
        TWDBBaseTable& table = MakeTable();
        // A size the definition's validation accepts.
        table.SetIndexPageSize(4096);
        Open(table);
        for (int32_t k = 1; k <= count; ++k) {
            // With duplicate set, the ninth row gets the N of the fourth, 40, in place of 90.
            Insert(k, duplicate && k == 9 ? 40 : k * 10);
        }
        return table;
    }
    TWDBBaseTable& Copy(TWDBBaseTable& table) {
        // The copy is kept in Definitions because a later Reopen puts the manager over it, and it
        // has to outlive that manager.
        Definitions.push_back(TWDBTableMaintenance::CreateTemporaryCopy(table));
        return *Definitions.back();
    }
    // Call this after the last change to a copy: the checksum is taken from the definition as it
    // stands then, and the kill test tells old and new apart by it.
    static void Finish(TWDBBaseTable& copy) {
        copy.Validate();
        copy.UpdateStructureChecksum();
    }
    // A finished copy of table with the column D INTEGER DEFAULT 7 added.
    TWDBBaseTable& CopyAddingD(TWDBBaseTable& table) {
        TWDBBaseTable& copy = Copy(table);
        TWDBColumn& d = copy.AddColumn(u"D", TWDBDataType::Integer);
        // -1 says that no column of the old table supplies D, so the default fills it in the
        // existing rows.
        d.SetSourcePosition(-1);
        d.SetHasDefault(true);
        d.DefaultExpr()->SetText(u"7");
        Finish(copy);
        return copy;
    }
    // Runs the alteration; on success the manager is made anew over the new definition (as the
    // catalog now holds it).
    bool Alter(TWDBBaseTable& copy, int32_t set) {
        bool written = false;
        TWDBTableMaintenance maintenance(*Manager);
        const bool result = maintenance.AlterTable(copy, set, [&] { written = true; });
        // The callback runs exactly when the alteration succeeds. If AlterTable raises, the
        // exception leaves before this line is reached.
        EXPECT_EQ(written, result);
        if (result) {
            // The copy becomes the table's real definition, so the mark goes before the manager is
            // opened over it.
            copy.SetIsWorkingCopy(false);
            Reopen(copy);
        }
        return result;
    }
    std::u16string Text(int32_t number, std::u16string_view column) {
        TWDBBaseTableManager::TWDBNewRow row = Manager->NewRow();
        Manager->ReadRowInto(number, *row.Values);
        const TWDBValue& value = *row.Values->Item(Column(column));
        // NULL is returned as the word, so a column holding the text "NULL" would look the same.
        return value.IsNull() ? u"NULL" : value.GetAsString();
    }
};

TEST_F(AlterTest, UnconvertibleValuesBecomeNullUnlessTheColumnIsNotNull) {
    for (const bool notNull : {false, true}) {
        SCOPED_TRACE(notNull);
        auto owned = Catalog.NewTable(notNull ? u"u" : u"t");
        owned->AddRowIDColumn();
        owned->AddColumn(u"K", TWDBDataType::Integer);
        owned->AddColumn(u"C", TWDBDataType::Char, 10);
        TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
        AddKey(table, u"pk", kConstraintPrimaryKey, AddIndex(table, u"PK", kIndexPrimaryKey, u"K"),
               u"K");
        Open(table);
        for (int32_t k = 1; k <= 6; ++k) {
            Row.Values->SetAllNull();
            Row.Values->RowValue(Column(u"K")).SetAsInteger(k);
            // The fifth value cannot be read as a number, while the others, "1" to "6", can.
            Row.Values->RowValue(Column(u"C")).SetAsString(k == 5 ? u"x5" : U16(std::to_string(k)));
            Row.Values->SetModified(true);
            int32_t number = 0, version = 0, identity = 0;
            Manager->InsertRowData(*Row.Values, number, false, version, identity);
        }
        Manager->Close();
        const auto before = Files();
        Manager->Open();
        TWDBBaseTable& copy = Copy(table);
        TWDBColumn& c = const_cast<TWDBColumn&>(*copy.Columns().FindColumn(u"C"));
        // Changes the type of C from text to INTEGER in the copy alone; the old definition still
        // describes the stored rows.
        c.SetDataType(static_cast<int32_t>(TWDBDataType::Integer));
        c.SetNotNull(notNull);
        Finish(copy);
        Session.Logged.clear();
        const std::string name = notNull ? "u" : "t";
        const std::string nullLine = "The value for the C column has been set to NULL for the row 5 "
                                     "due to an error (";
        if (!notNull) {
            // The set asks for a copy of the table whose rows are converted one by one, which is
            // where a value can fail.
            ASSERT_TRUE(Alter(copy, alteration::kCopyTable | alteration::kConvertRows));
            ASSERT_EQ(Findings().size(), 1u);
            EXPECT_EQ(Findings()[0].rfind(nullLine, 0), 0u) << Findings()[0];
            EXPECT_EQ(Session.Logged.front().rfind("Alteration of the table t started at ", 0), 0u);
            EXPECT_EQ(Session.Logged.back().rfind("Alteration of the table t ended at ", 0), 0u);
            // The reason is quoted without the error's number prefix, so the line reads as one
            // message.
            EXPECT_EQ(Findings()[0].find("WrenDB Error #"), std::string::npos);
            EXPECT_EQ(Text(5, u"C"), u"NULL");
            // The row after the bad one is converted as usual, so one failing value does not end
            // the run.
            EXPECT_EQ(Text(6, u"C"), u"6");
            ExpectNoWorkFiles(Files());
        } else {
            const auto [code, message] = Raised([&] {
                Alter(copy, alteration::kCopyTable | alteration::kConvertRows);
            });
            EXPECT_EQ(code, 1004);
            EXPECT_EQ(message, "The column C in the table u cannot be NULL");
            // The value is first set to NULL and logged, then the NOT NULL rule fails on that NULL
            // and ends the alteration with a second line.
            ASSERT_EQ(Findings().size(), 2u);
            EXPECT_EQ(Findings()[1], "The alteration could not complete due to an error with "
                                         "the row 5 (The column C in the table u cannot be NULL)");
            // The failed alteration leaves the old table open again under its manager, with its
            // files as they were.
            ASSERT_TRUE(Manager->IsOpen());
            Manager->Close();
            EXPECT_EQ(Files(), before);
        }
        Row = {};
        Manager.reset();
    }
}

TEST_F(AlterTest, AddedColumnWithADefaultFillsEveryRowInPlace) {
    TWDBBaseTable& table = MakeAlterTable(30);
    // Makes two gaps, which the in-place rewrite has to keep.
    for (int32_t number : {3, 17}) {
        int32_t version = 0;
        Manager->DeleteRowData(number, version);
    }
    TWDBBaseTable& copy = CopyAddingD(table);
    ASSERT_TRUE(Alter(copy, alteration::kCopyTable | alteration::kAlterRowsInPlace));
    TWDBRowsetManager& rows = *Manager->GetRowsetManager();
    // The buffer count stays 30 while 28 rows are live: the freed buffers are carried over in
    // their places and the rows keep their numbers.
    EXPECT_EQ(rows.GetBufferCount(), 30);
    EXPECT_EQ(rows.RowCount(), 28);
    for (int32_t number = 1; number <= 30; ++number) {
        if (number == 3 || number == 17) {
            continue;
        }
        EXPECT_EQ(Text(number, u"D"), u"7");
        EXPECT_EQ(Text(number, u"K"), U16(std::to_string(number)));
        // The first identity is 110, one increment above the seed of 100, so row 17 would have had
        // 270 and row 30 has 400.
        EXPECT_EQ(Text(number, u"ID"), U16(std::to_string(100 + 10 * number)));
    }
    bool errors = false;
    EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
    EXPECT_FALSE(errors) << (Findings().empty() ? "" : Findings().front());
    // Row numbers and the old index file stayed valid: the freed rows are reused.
    Insert(100, 1);
    // Row 17 was freed last and is the first to be taken again.
    EXPECT_EQ(Text(17, u"K"), u"100");
}

// A column whose type grows moves every column after it: the values kept as they were stored
// (text, float, date) land at their new places, NULLs stay NULL, the converted column and the
// BLOB are carried over by value, and the added column takes its default; converting and
// rewriting in place alike.
// An in-place alteration of a table held for writing reads its rows straight from the file,
// otherwise through the cache: the new row file is the same either way (BLOBs, freed rows).
TEST_F(AlterTest, InPlaceRowsReadFromTheFileGiveTheRowsReadThroughTheCache) {
    std::vector<std::vector<uint8_t>> bodies;
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held);
        TWDBBaseTable& table = MakeTable(held ? u"h" : u"c");
        table.SetIndexPageSize(4096);
        Open(table);
        for (int32_t k = 1; k <= 3000; ++k) {
            // Rows 700, 1400, 2100 and 2800 get a BLOB.
            Insert(k, k * 10, k % 700 == 0 ? "blob " + std::to_string(k) : "");
        }
        // Frees the first row, the last one and one with a BLOB, so gaps occur at both ends and
        // among the BLOB blocks.
        for (int32_t number : {1, 1400, 3000}) {
            int32_t version = 0;
            Manager->DeleteRowData(number, version);
        }
        // The copy is made before the lock state is set, so it is the same in both passes.
        TWDBBaseTable& copy = CopyAddingD(table);
        if (held) {
            table.SetLockState(kLockTypeExclusive);
        }
        ASSERT_TRUE(Alter(copy, alteration::kCopyTable | alteration::kAlterRowsInPlace));
        EXPECT_EQ(Text(700, u"D"), u"7");
        // Reads a BLOB back through the navigator after the rewrite, to show that its row still
        // points to the right block.
        Manager->PositionOnRow(2100);
        const TWDBValue& blob = *Manager->RowNavigator().CurrentValues().Item(Column(u"B"));
        const uint8_t* data = nullptr;
        int32_t size = 0;
        blob.GetByteData(data, size);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)),
                  "blob 2100");
        TWDBRowsetManager& rows = *Manager->GetRowsetManager();
        EXPECT_EQ(rows.RowCount(), 2997);
        bodies.push_back(VerifiedRowFileBody());
    }
    // Both files have the same bytes after the header, whichever way the old rows were read.
    EXPECT_TRUE(bodies[0] == bodies[1]);
}

TEST_F(AlterTest, KeptValuesFollowTheirColumnsToTheirNewPlaces) {
    for (const int32_t mode : {alteration::kConvertRows, alteration::kAlterRowsInPlace}) {
        SCOPED_TRACE(mode);
        auto owned = Catalog.NewTable(mode == alteration::kConvertRows ? u"c" : u"p");
        // A stands before the others, so when it grows from INTEGER to BIGINT the columns behind
        // it move.
        owned->AddRowIDColumn();
        owned->AddColumn(u"A", TWDBDataType::Integer);
        owned->AddColumn(u"T", TWDBDataType::Char, 6);
        owned->AddColumn(u"F", TWDBDataType::Float);
        owned->AddColumn(u"B", TWDBDataType::Blob);
        owned->AddColumn(u"D", TWDBDataType::Date);
        TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
        Open(table);
        auto text = [](int32_t k) { return U16("t" + std::to_string(k)); };
        for (int32_t k = 1; k <= 9; ++k) {
            Row.Values->SetAllNull();
            Row.Values->RowValue(Column(u"A")).SetAsInteger(k * 1000);
            // Every third row has a value in A alone, so NULLs have to move along with the columns
            // as well.
            if (k % 3 != 0) {
                Row.Values->RowValue(Column(u"T")).SetAsString(text(k));
                // A quarter is exact in binary, so the text before and after cannot differ by
                // rounding.
                Row.Values->RowValue(Column(u"F")).SetAsFloat(k + 0.25);
                Row.Values->RowValue(Column(u"D")).SetAsDate(730000 + k);
                const std::string blob = "blob " + std::to_string(k);
                Row.Values->RowValue(Column(u"B"))
                    .SetAsBytes(std::vector<uint8_t>(blob.begin(), blob.end()));
            }
            InsertRow();
        }
        std::vector<std::vector<std::u16string>> before;
        for (int32_t k = 1; k <= 9; ++k) {
            // Taken through the old definition, in the order T, F, B, D, which the comparison
            // below repeats.
            before.push_back({Text(k, u"T"), Text(k, u"F"), Text(k, u"B"), Text(k, u"D")});
        }
        TWDBBaseTable& copy = Copy(table);
        TWDBColumn& a = const_cast<TWDBColumn&>(*copy.Columns().FindColumn(u"A"));
        a.SetDataType(static_cast<int32_t>(TWDBDataType::BigInt));
        TWDBColumn& x = copy.AddColumn(u"X", TWDBDataType::Integer);
        x.SetSourcePosition(-1);
        x.SetHasDefault(true);
        x.DefaultExpr()->SetText(u"7");
        Finish(copy);
        // Makes sure that T really moved; with equal offsets the test would pass without showing
        // anything.
        ASSERT_NE(copy.Columns().FindColumn(u"T")->RowOffset(),
                  table.Columns().FindColumn(u"T")->RowOffset());
        ASSERT_TRUE(Alter(copy, alteration::kCopyTable | mode));
        for (int32_t k = 1; k <= 9; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(Text(k, u"A"), U16(std::to_string(k * 1000)));
            const std::vector<std::u16string> kept = {Text(k, u"T"), Text(k, u"F"),
                                                      Text(k, u"B"), Text(k, u"D")};
            EXPECT_EQ(kept, before[static_cast<size_t>(k - 1)]);
            // Checks against the value written at first, since before and kept could agree and
            // both be wrong.
            EXPECT_EQ(kept[0], k % 3 != 0 ? text(k) : u"NULL");
            EXPECT_EQ(Text(k, u"X"), u"7");
        }
        Row = {};
        Manager.reset();
    }
}

TEST_F(AlterTest, UniqueConstraintOverDuplicatesFailsAtTheSecondRow) {
    TWDBBaseTable& table = MakeAlterTable(12, true);
    Manager->Close();
    const auto before = Files();
    Manager->Open();
    TWDBBaseTable& copy = Copy(table);
    // The index and its constraint exist in the copy alone, so the old rows with N = 40 twice are
    // legal until they are copied.
    AddKey(copy, u"uq", kConstraintUnique, AddIndex(copy, u"UQ", kIndexUnique, u"N"), u"N");
    Finish(copy);
    Session.Logged.clear();
    const auto [code, message] = Raised([&] {
        Alter(copy, alteration::kCopyTable | alteration::kChangeIndexes |
                         alteration::kConstraintsChanged | alteration::kConstraintsAdded);
    });
    EXPECT_EQ(code, 1004);
    const std::string violation =
        "The unique constraint uq for the table t has been violated (Duplicate key 40 found)";
    EXPECT_EQ(message, violation);
    ASSERT_EQ(Findings().size(), 1u);
    // Row 4 brings the first 40 and is accepted; the fault is put on row 9, the second to bring
    // it.
    EXPECT_EQ(Findings()[0],
              "The alteration could not complete due to an error with the row 9 (" + violation +
                  ")");
    Manager->Close();
    // The failed alteration leaves neither a changed byte nor an extra file.
    EXPECT_EQ(Files(), before);
}

TEST_F(AlterTest, NewCheckIsCheckedWhenAnotherIsDroppedAndRestartSetsTheNextIdentity) {
    TWDBBaseTable& table = MakeAlterTable(8);
    AddCheck(table, u"N > 0");
    Reopen(table);
    TWDBBaseTable& copy = Copy(table);
    // The old check is taken out of the copy, and the new one has the same name ck, so the name
    // alone cannot tell which was applied.
    copy.Constraints().Extract(*copy.Constraints().FindByName(u"ck", true));
    AddCheck(copy, u"N < 50");
    Finish(copy);
    Session.Logged.clear();
    // Dropping a CHECK marks the rows as not needing a check; the added one still does.
    const int32_t set = alteration::kCopyTable | alteration::kConstraintsChanged |
                        alteration::kChecksAdded | alteration::kSkipRowChecks;
    // N is 10 times K, so rows 1 to 4 with values up to 40 pass N < 50 and row 5 with 50 is the
    // first to fail.
    const auto [code, message] = Raised([&] { Alter(copy, set); });
    EXPECT_EQ(code, 1004);
    ASSERT_EQ(Findings().size(), 1u);
    EXPECT_EQ(Findings()[0].rfind("The alteration could not complete due to an error with the "
                                      "row 5 (The check constraint ck for the table t",
                                      0),
              0u)
        << Findings()[0];

    // Made from the unchanged table, as the failed alteration did not touch it, so this copy has
    // the old check N > 0.
    TWDBBaseTable& restart = Copy(table);
    TWDBColumn& id = const_cast<TWDBColumn&>(*restart.Columns().FindColumn(u"ID"));
    id.SetIdentitySeed(100);
    id.SetRestartIdentity(true);
    Finish(restart);
    ASSERT_TRUE(Alter(restart, alteration::kCopyTable | alteration::kResetIdentity));
    Insert(9, 90);
    // The eight rows had identities 110 to 180. After the restart at seed 100 the next one is 100
    // + 10 again, not 190.
    EXPECT_EQ(Row.Values->Item(Column(u"ID"))->GetAsInteger(), 110);
    EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 9);
}

// A child process runs OPTIMIZE, REPAIR or ALTER and dies: after each step of the file switch
// (_exit at the step) or by SIGKILL after a random delay. The next open, with no repair, finds
// the table and the catalog as before, byte for byte, or as after a finished run; no work file
// remains.
class KillTest : public AlterTest {
protected:
    // Brings the folder back to the snapshot: files it does not know are removed first, then the
    // known ones are written over in full.
    void Restore(const std::map<std::string, std::vector<uint8_t>>& snapshot) {
        for (const auto& [name, bytes] : Files()) {
            if (snapshot.count(name) == 0) {
                std::remove((Folder.Path() + "/" + name).c_str());
            }
        }
        for (const auto& [name, bytes] : snapshot) {
            std::ofstream out(Folder.Path() + "/" + name, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
    }
    // The catalog's stand-in: the checksum of the definition it holds, replaced atomically.
    void WriteCatalog(uint32_t checksum) {
        const std::string path = Folder.Path() + "/catalog";
        {
            std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(&checksum), 4);
        }
        // The inner scope has closed the stream by now, so the file is complete when the rename
        // puts it in place in one step.
        std::rename((path + ".tmp").c_str(), (path + ".chk").c_str());
    }
    uint32_t ReadCatalog() {
        uint32_t checksum = 0;
        std::ifstream in(Folder.Path() + "/catalog.chk", std::ios::binary);
        in.read(reinterpret_cast<char*>(&checksum), 4);
        // Stays 0 if the file cannot be read, as the variable is set before the read.
        return checksum;
    }
    // The state after a child died.
    void Check(const std::map<std::string, std::vector<uint8_t>>& before, TWDBBaseTable& old,
               TWDBBaseTable& altered, const std::string& trace) {
        SCOPED_TRACE(trace);
        // An exception is turned into a failure and the manager is freed, so the caller can go on
        // to its own check for failures.
        try {
            CheckState(before, old, altered);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            Row = {};
            Manager.reset();
        }
    }
    void CheckState(const std::map<std::string, std::vector<uint8_t>>& before, TWDBBaseTable& old,
                    TWDBBaseTable& altered) {
        // The stand-in's own half-written catalog (a journaled catalog rolls back instead).
        std::remove((Folder.Path() + "/catalog.tmp").c_str());
        // The checksum in the catalog decides which definition to open with. The second comparison
        // rules out the case that both definitions have the same one.
        const bool isAltered = ReadCatalog() == altered.StructureChecksum() &&
                               altered.StructureChecksum() != old.StructureChecksum();
        Row = {};
        Manager = std::make_unique<TWDBBaseTableManager>(
            *Engine, &Session, Engine->FileManager(), Database, isAltered ? altered : old);
        // The altered definition was made as a working copy; these two lines make the manager
        // treat it as the table t itself.
        Manager->MutableTable().IsWorkingCopy = false;
        Manager->MutableTable().OriginalName = u"t";
        // This Open has to finish or take back an interrupted switch by itself, as no repair is
        // called before the checks.
        Manager->Open();
        Row = Manager->NewRow();
        const auto files = Files();
        ExpectNoWorkFiles(files);
        // Files equal to the snapshot mean that the operation left no trace and need no further
        // look. Otherwise it must have been completed, and the table is verified.
        if (files != before) {
            // The key dropped beforehand took no row away, so all 200 have to be there after each
            // of the operations.
            EXPECT_EQ(Manager->GetRowsetManager()->RowCount(), 200);
            bool errors = false;
            EXPECT_TRUE(Manager->VerifyTable(errors, false, false));
            if (isAltered) {
                // ALTER keeps the index file as it was, the missing key included.
                EXPECT_EQ(Text(1, u"D"), u"7");
            } else {
                EXPECT_FALSE(errors) << (Findings().empty() ? "" : Findings().front());
            }
        }
        // The next child must not find the files held by this process.
        Row = {};
        Manager->Close();
    }
};

TEST_F(KillTest, AKilledOperationLeavesTheTableAsBeforeOrAsAfter) {
    TWDBBaseTable& table = MakeAlterTable(200);
    // Gives REPAIR a real fault to mend; the index ByN misses row 20.
    DropKey(20, 1);
    TWDBBaseTable& altered = Copy(table);
    TWDBColumn& d = altered.AddColumn(u"D", TWDBDataType::Integer);
    d.SetSourcePosition(-1);
    d.SetHasDefault(true);
    d.DefaultExpr()->SetText(u"7");
    Finish(altered);
    Row = {};
    // The table is closed before the fork, so the child opens the files itself and shares no open
    // table with the parent.
    Manager->Close();
    WriteCatalog(table.StructureChecksum());
    const auto before = Files();

    struct Operation {
        const char* Name;
        std::function<bool(TWDBBaseTableManager&)> Run;
    };
    // The callback of the alteration writes the new checksum, so the catalog changes in the middle
    // of the run as it would for a real statement.
    const std::vector<Operation> operations = {
        {"optimize", [](TWDBBaseTableManager& m) { return TWDBTableMaintenance(m).OptimizeTable({}); }},
        {"repair", [](TWDBBaseTableManager& m) { return TWDBTableMaintenance(m).RepairTable(false); }},
        {"alter",
         [&](TWDBBaseTableManager& m) {
             return TWDBTableMaintenance(m).AlterTable(
                 altered, alteration::kCopyTable | alteration::kAlterRowsInPlace,
                 [&] { WriteCatalog(altered.StructureChecksum()); });
         }},
    };
    // Runs the operation in a child; stopAt > 0: it ends itself after that switch step,
    // killAfter >= 0: the parent kills it after that many microseconds. The child's exit code.
    auto runChild = [&](const Operation& operation, int32_t stopAt, int64_t killAfter) {
        const pid_t pid = fork();
        if (pid == 0) {
            bool done = false;
            try {
                Row = {};
                Manager = std::make_unique<TWDBBaseTableManager>(*Engine, &Session,
                                                                 Engine->FileManager(), Database,
                                                                 table);
                Manager->Open();
                Manager->OnSwitchStep = [stopAt](int32_t step) {
                    if (step == stopAt) {
                        // _exit ends the process without running destructors or flushing streams,
                        // so nothing is tidied up after the step.
                        _exit(3);
                    }
                };
                done = operation.Run(*Manager);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                _exit(4);
            }
            // The child has to end here and not return, or it would go on with the rest of the
            // test beside the parent.
            _exit(done ? 2 : 5);
        }
        if (killAfter >= 0) {
            usleep(static_cast<useconds_t>(killAfter));
            kill(pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A death by signal is given as a negative number, so SIGKILL cannot be mistaken for an
        // exit code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    };
    std::mt19937 random(5);
    for (const Operation& operation : operations) {
        // Every step of the switch.
        int32_t steps = 0;
        // The step goes up until the child gets through without meeting it. With five steps,
        // stopAt = 6 gives code 2 and steps becomes 5.
        for (int32_t stopAt = 1;; ++stopAt) {
            Restore(before);
            const int code = runChild(operation, stopAt, -1);
            // Codes 4 and 5 stop the test here, since the state left by an operation that failed
            // on its own says nothing about being killed.
            ASSERT_TRUE(code == 3 || code == 2) << operation.Name << " " << code;
            Check(before, table, altered, std::string(operation.Name) + " step " +
                                               std::to_string(stopAt));
            if (code == 2) {
                steps = stopAt - 1;
                break;
            }
        }
        // Keeps the loop from passing emptily, as it would if the steps were no longer reported.
        EXPECT_GE(steps, 4) << operation.Name;
        // Kills at random points of the whole run.
        Restore(before);
        const auto start = std::chrono::steady_clock::now();
        // Step 0 is not met, so the child runs to its end. The time taken includes the fork and
        // the opening of the table.
        ASSERT_EQ(runChild(operation, 0, -1), 2);
        const int64_t duration = std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count();
        Check(before, table, altered, std::string(operation.Name) + " finished");
        for (int run = 0; run < 100; ++run) {
            Restore(before);
            // From 0 up to the measured time, both included. Adding 1 also keeps the divisor from
            // being zero.
            const int64_t delay = static_cast<int64_t>(random() % static_cast<uint32_t>(duration + 1));
            const int code = runChild(operation, 0, delay);
            // A late kill can find the child already finished, so a normal end counts as good too.
            EXPECT_TRUE(code == 2 || code == -SIGKILL) << operation.Name << " " << code;
            Check(before, table, altered,
                  std::string(operation.Name) + " killed after " + std::to_string(delay) + " us");
            // Leaves at the first failure, with the delay in its trace, and does not repeat it for
            // the remaining runs.
            if (HasFailure()) {
                return;
            }
        }
    }
}

}  // namespace
}  // namespace wrendb
