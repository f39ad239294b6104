/*
 * Drives TTarnTable through a table's whole life on disk: creating it from definitions, altering
 * and maintaining it, searching it by key, locate, range and filter, linking it to a master, and
 * moving data in and out. The fixture keeps one session and one database open, and tables and
 * queries find them by the names "Tables" and "db". Most tests share the layout from
 * DefineAccident and the rows from FillAccident, and their expected IDs follow from those two. A
 * test defines, creates, opens and fills in that order.
 */
#include "engines/tarn/components/tarn_table.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engines/tarn/components/tarn_database.h"
#include "engines/tarn/components/tarn_query.h"
#include "engines/tarn/components/tarn_session.h"
#include "engines/tarn/components/tests/components_fixture.h"
#include "engines/tarn/core/index_file.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/query_statement.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"

namespace tarn {
namespace {

using platform::TFieldType;
using platform::TIndexOption;
using platform::TIndexOptions;
using testing::MessageOf;

// FTable is only a component named "accident" at first. No such table exists in the folder until a
// test calls CreateTable.
class TableFixture : public ::testing::Test {
protected:
    void SetUp() override {
        FSession.SetSessionName(u"Tables");
        // Result sets go to the private folder (the current one when none is set).
        FSession.SetPrivateDir(FFolder.EnginePath());
        FDatabase = std::make_unique<TTarnDatabase>(&FSession);
        FDatabase->SetDatabaseName(u"db");
        FDatabase->SetDirectory(FFolder.EnginePath());
        FDatabase->Open();
        FTable = MakeTable(u"accident");
    }
    void TearDown() override {
        // The table is released before the database it is opened through.
        FTable.reset();
        FDatabase.reset();
    }
    // Gives a closed table without an owner. It does not check that a table of that name exists,
    // so it serves both to create one and to open one.
    std::unique_ptr<TTarnTable> MakeTable(const std::u16string& name) {
        auto t = std::make_unique<TTarnTable>();
        t->SetSessionName(u"Tables");
        t->SetDatabaseName(u"db");
        t->SetTableName(name);
        return t;
    }
    // ID integer primary key, Name string(20), Code string(8) with a secondary index, Notes memo.
    void DefineAccident(TTarnTable& t) {
        // Name comes before ID, and the secondary index before the primary. The tests use this to
        // show that field numbers follow position while the primary index moves to the front.
        t.TableFieldDefs().Add({.Name = u"Name", .DataType = TFieldType::ftString, .Size = 20});
        t.TableFieldDefs().Add({.Name = u"ID", .DataType = TFieldType::ftInteger});
        t.TableFieldDefs().Add({.Name = u"Code", .DataType = TFieldType::ftString, .Size = 8});
        t.TableFieldDefs().Add({.Name = u"Notes", .DataType = TFieldType::ftMemo});
        t.IndexDefs().Add(u"ByCode", u"Code", TIndexOptions{}, {}, TIndexCompression::icNone, true);
        t.IndexDefs().Add(u"", u"ID",
                          TIndexOptions{TIndexOption::ixPrimary, TIndexOption::ixUnique});
    }
    // Reads the structure back through a cursor of its own, not through the component, so it shows
    // what was really stored. Field numbers start at 1. The descriptors are copied because the
    // cursor ends with the function.
    std::vector<TFieldDescriptor> TableFields(const std::string& name) {
        TDataCursor c(FDatabase->Handle(), name);
        c.OpenCursor();
        std::vector<TFieldDescriptor> out;
        for (int32_t i = 1; i <= c.GetFieldCount(); ++i) {
            out.push_back(*c.GetFieldDesc(i));
        }
        return out;
    }
    // Accident rows ID 10, 20, .. 10n, Name "n1" .., Code "C" + (i % 3).
    void FillAccident(TTarnTable& t, int n) {
        // The digit is made by adding i to '0', so n may be at most 9. For five rows the codes are
        // C1, C2, C0, C1, C2 for the IDs 10 to 50. The table must be open.
        for (int i = 1; i <= n; ++i) {
            t.Append();
            t.FieldByName(u"ID")->SetAsInteger(i * 10);
            t.FieldByName(u"Name")->SetAsString(u"n" + std::u16string(1, char16_t(u'0' + i)));
            t.FieldByName(u"Code")->SetAsString(u"C" + std::u16string(1, char16_t(u'0' + i % 3)));
            t.Post();
        }
    }
    // The IDs of the records a walk from the first record shows.
    static std::vector<int> Ids(TTarnTable& t, const std::u16string& field = u"ID") {
        // This moves the table and leaves it at its end, so a test that cares about the current
        // record must position again. It shows what the active range, filter and index let
        // through.
        std::vector<int> ids;
        for (t.First(); !t.Eof(); t.Next()) {
            ids.push_back(t.FieldByName(field)->AsInteger());
        }
        return ids;
    }
    bool FileExists(const std::string& name) {
        return std::filesystem::exists(std::filesystem::path(FFolder.Path()) / name);
    }

    // The folder is declared first and therefore destroyed last, when nothing holds files in it
    // any more.
    testing::TTempFolder FFolder;
    TTarnSession FSession;
    std::unique_ptr<TTarnDatabase> FDatabase;
    std::unique_ptr<TTarnTable> FTable;
};

TEST_F(TableFixture, CreateTableDescriptorsAndTheTableSqlMakesOfThem) {
    DefineAccident(*FTable);
    // A number set by hand, here 7 for the first field, must not survive into the built
    // definition.
    FTable->TableFieldDefs().Items(0).SetFieldNo(7);
    // This only builds the description in memory. The table itself is made by CreateTable further
    // down.
    const TCreateTableDef def = FTable->BuildTableDef({}, false);
    // Renumbered by position.
    ASSERT_EQ(def.Fields.size(), 4u);
    struct Want {
        uint16_t number;
        const char* name;
        uint8_t type, subType;
        uint16_t size;
    };
    // Strings carry their declared length, while the integer and the memo have size 0. The two
    // strings share one type, and the memo is told apart by its subtype.
    const Want want[] = {
        {1, "Name", 1, 0, 20}, {2, "ID", 6, 0, 0}, {3, "Code", 1, 0, 8}, {4, "Notes", 3, 22, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(def.Fields[i].FieldNumber, want[i].number);
        EXPECT_EQ(def.Fields[i].Name, want[i].name);
        EXPECT_EQ(def.Fields[i].DataType, want[i].type);
        EXPECT_EQ(def.Fields[i].SubType, want[i].subType);
        EXPECT_EQ(def.Fields[i].DeclaredSize, want[i].size);
    }
    // The primary definition, second in IndexDefs, goes to slot 0; the secondary keeps its
    // NoKeyStatistics through the reordering.
    EXPECT_EQ(def.SecondaryCount, 1);
    EXPECT_EQ(def.Indexes[0].FieldCount, 1);
    // ID is the second field, so the primary index in slot 0 refers to number 2. Code is the
    // third, so ByCode in slot 1 refers to number 3.
    EXPECT_EQ(def.Indexes[0].FieldNumbers[0], 2);
    EXPECT_EQ(def.Indexes[0].Unique, 1);
    EXPECT_EQ(def.Indexes[1].Name, "ByCode");
    EXPECT_EQ(def.Indexes[1].FieldNumbers[0], 3);
    EXPECT_EQ(def.Indexes[1].NoKeyStatistics, 1);
    // The last slot is filled in although no definition asked for it. It has no fields here.
    EXPECT_EQ(def.Indexes[31].Name, "Sys Text");
    EXPECT_EQ(def.Indexes[31].FieldCount, 0);
    EXPECT_EQ(def.Indexes[31].Compression, 3);
    EXPECT_EQ(def.Indexes[31].NoKeyStatistics, 1);

    FTable->CreateTable({});
    EXPECT_TRUE(FTable->GetExists());
    // The same structure is made a second time through SQL, to show that the component and the
    // statement layer store identical field descriptors.
    TQueryStatement sql(FDatabase->Handle());
    sql.Prepare(
        "CREATE TABLE bysql (Name VARCHAR(20), ID INTEGER, Code VARCHAR(8), Notes MEMO, "
        "PRIMARY KEY (ID) USER MAJOR VERSION 1)");
    sql.Execute();
    const auto a = TableFields("accident");
    const auto b = TableFields("bysql");
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        // Both buffers start as zeros, so bytes that WriteTo leaves alone compare equal.
        std::array<uint8_t, 768> ra{}, rb{};
        a[i].WriteTo(ra.data());
        b[i].WriteTo(rb.data());
        // The stored bytes; the in-memory part names each field's own table.
        const size_t stored = TFieldDescriptor::kMemoryOnlyOffset;
        EXPECT_TRUE(std::equal(ra.begin(), ra.begin() + stored, rb.begin())) << a[i].Name;
    }
}

TEST_F(TableFixture, IndexDefinitionRules) {
    FTable->TableFieldDefs().Add({.Name = u"A", .DataType = TFieldType::ftInteger});
    // The lower case "a" must still find the field A. The last argument lists the fields that sort
    // descending, so only the second key part is reversed.
    FTable->IndexDefs().Add(u"ByRow", u"RecordID;a", TIndexOptions{}, u"A");
    TCreateTableDef def = FTable->BuildTableDef({}, false);
    // Without a primary definition slot 0 stays zero and every definition is secondary.
    EXPECT_EQ(def.Indexes[0].FieldCount, 0);
    EXPECT_EQ(def.Indexes[0].Name, "");
    EXPECT_EQ(def.SecondaryCount, 1);
    // RecordID is not among the defined fields and gets the number 65535. The field A gets 1.
    EXPECT_EQ(def.Indexes[1].FieldNumbers[0], 65535);
    EXPECT_EQ(def.Indexes[1].FieldNumbers[1], 1);
    EXPECT_EQ(def.Indexes[1].FieldDescending[0], 0);
    EXPECT_EQ(def.Indexes[1].FieldDescending[1], 1);

    FTable->IndexDefs().Clear();
    FTable->IndexDefs().Add(u"P1", u"A", TIndexOptions{TIndexOption::ixPrimary});
    FTable->IndexDefs().Add(u"S", u"A", TIndexOptions{});
    FTable->IndexDefs().Add(u"P2", u"A", TIndexOptions{TIndexOption::ixPrimary});
    // The two primary definitions are not neighbours, so the check has to look at the whole list.
    // It comes before anything is written, and no table is left behind.
    EXPECT_EQ(MessageOf([&] { FTable->CreateTable({}); }),
              u"Only one primary index allowed per table");
    EXPECT_FALSE(FTable->GetExists());
}

TEST_F(TableFixture, TableNamesPathsAndExistence) {
    auto t = std::make_unique<TTarnTable>();
    // A table name with a path is split: the folder, with its closing backslash, becomes the
    // database name and the rest the table name. Forward slashes give the same result.
    t->SetTableName(u"C:\\data\\old\\people");
    EXPECT_EQ(t->DatabaseName(), u"C:\\data\\old\\");
    EXPECT_EQ(t->TableName(), u"people");
    auto u = std::make_unique<TTarnTable>();
    u->SetTableName(u"C:/data/old/people");
    EXPECT_EQ(u->DatabaseName(), u"C:\\data\\old\\");
    EXPECT_EQ(u->TableName(), u"people");

    auto empty = MakeTable(u"");
    // An empty name simply counts as a table that does not exist, while opening it is an error.
    EXPECT_FALSE(empty->GetExists());
    EXPECT_EQ(empty->DBFlags(), 0);
    EXPECT_EQ(MessageOf([&] { empty->Open(); }), u"Missing table name");
}

TEST_F(TableFixture, AlterKeepsNumbersAndRowsAndReportsConversions) {
    DefineAccident(*FTable);
    FTable->CreateTable({});
    FTable->Open();
    for (int i = 1; i <= 3; ++i) {
        FTable->Append();
        FTable->FieldByName(u"ID")->SetAsInteger(i);
        FTable->FieldByName(u"Name")->SetAsString(u"n" + std::u16string(1, char16_t(u'0' + i)));
        // Rows 1 and 3 hold "12", which can become an integer. Row 2 holds "x", which cannot, so
        // exactly one conversion loss is expected below.
        FTable->FieldByName(u"Code")->SetAsString(i == 2 ? u"x" : u"12");
        FTable->Post();
    }
    FTable->Close();

    // Definitions are loaded from the stored table and replace those left by DefineAccident. The
    // count of 4 shows that they were not added to the old ones.
    FTable->LoadFieldDefs();
    FTable->LoadIndexDefs();
    ASSERT_EQ(FTable->TableFieldDefs().Count(), 4);
    // Item 2 is Code, so its string values have to be converted while the table is altered.
    FTable->TableFieldDefs().Items(2).SetDataType(TFieldType::ftInteger);
    FTable->TableFieldDefs().Add({.Name = u"Extra1", .DataType = TFieldType::ftInteger});
    FTable->TableFieldDefs().Add({.Name = u"Extra2", .DataType = TFieldType::ftBoolean});
    FTable->TableFieldDefs().Items(0).SetFieldNo(1);  // stays
    int progress = 0;
    std::vector<TDataLossCause> lost;
    FTable->OnAlterProgress = [&](TTarnTable&, uint16_t) { ++progress; };
    // Answering true through go lets the alteration continue past the value that cannot be
    // converted, so the row itself is kept.
    FTable->OnDataLost = [&](TTarnTable&, TDataLossCause cause, const std::u16string&, bool& go,
                             bool&) {
        lost.push_back(cause);
        go = true;
    };
    TTarnTableOptions options;
    options.UserMajorVersion = 11;
    options.UserMinorVersion = 3;
    options.Description = u"ACCIDENT Table";
    FTable->AlterTable(options, false);
    // The two fields added without a number take the next ones after the existing four.
    EXPECT_EQ(FTable->TableFieldDefs().Items(4).FieldNo(), 5);
    EXPECT_EQ(FTable->TableFieldDefs().Items(5).FieldNo(), 6);
    EXPECT_GT(progress, 0);
    EXPECT_EQ(lost, std::vector<TDataLossCause>{TDataLossCause::dlFieldConversion});

    // The version is read from the closed table without opening it.
    EXPECT_EQ(FTable->GetUserMajorVersion(), 11);
    EXPECT_EQ(FTable->GetUserMinorVersion(), 3);
    EXPECT_FALSE(FTable->Active());
    EXPECT_EQ(FTable->DBFlags(), 0);

    FTable->Open();
    EXPECT_EQ(FTable->RecordCount(), 3);
    FTable->First();
    // The text "12" has become the number 12, and the name beside it has not changed.
    EXPECT_EQ(FTable->FieldByName(u"Code")->AsInteger(), 12);
    EXPECT_EQ(FTable->FieldByName(u"Name")->AsString(), u"n1");
    // Maintenance needs the table closed.
    EXPECT_EQ(MessageOf([&] { FTable->RepairTable(true); }),
              u"Cannot perform this operation on an open dataset");
    FTable->Close();
}

TEST_F(TableFixture, MaintenanceOfAClosedTable) {
    DefineAccident(*FTable);
    FTable->CreateTable({});
    std::vector<std::u16string> log;
    FTable->OnRepairLog = [&](TTarnTable&, const std::u16string& m) { log.push_back(m); };
    // Repairing a sound table answers true.
    EXPECT_TRUE(FTable->RepairTable(true));
    FTable->OptimizeTable(u"", false);
    // After optimizing, three extra files with the table's name are found beside it.
    EXPECT_TRUE(FileExists("accident.dbk"));
    EXPECT_TRUE(FileExists("accident.ibk"));
    EXPECT_TRUE(FileExists("accident.bbk"));
    FTable->UpgradeTable();
    // The table has no rows and no automatic numbering, and the answer is 0 and not an error.
    EXPECT_EQ(FTable->GetLastAutoIncValue(), 0);
    FTable->DeleteTable();
    EXPECT_FALSE(FTable->GetExists());
    EXPECT_EQ(FTable->DBFlags(), 0);
}

TEST_F(TableFixture, KeysLocateLookupAndStreams) {
    DefineAccident(*FTable);
    FTable->CreateTable({});
    FTable->Open();
    // Same IDs and names as FillAccident gives, but Code stays unset.
    for (int i = 1; i <= 5; ++i) {
        FTable->Append();
        FTable->FieldByName(u"ID")->SetAsInteger(i * 10);
        FTable->FieldByName(u"Name")->SetAsString(u"n" + std::u16string(1, char16_t(u'0' + i)));
        FTable->Post();
    }
    int scrolled = 0;
    FTable->AfterScroll = [&](platform::TDataSet&) { ++scrolled; };
    FTable->First();
    // First may itself have raised the event. Counting again from zero leaves only what FindKey
    // causes.
    scrolled = 0;
    EXPECT_TRUE(FTable->FindKey({platform::Variant(int32_t(30))}));
    EXPECT_EQ(FTable->FieldByName(u"Name")->AsString(), u"n3");
    // A key that is found scrolls exactly once. One that is missing scrolls not at all, and the
    // table stays on the record it had.
    EXPECT_EQ(scrolled, 1);
    EXPECT_FALSE(FTable->FindKey({platform::Variant(int32_t(31))}));
    EXPECT_EQ(scrolled, 1);
    EXPECT_EQ(FTable->FieldByName(u"Name")->AsString(), u"n3");

    // One name plus 128 more makes 129, which is over the limit for one search. The name may
    // repeat, as the number of fields is refused all the same.
    std::u16string many = u"ID";
    for (int i = 0; i < 128; ++i) {
        many += u";ID";
    }
    EXPECT_EQ(MessageOf([&] { FTable->Locate(many, platform::Variant(int32_t(1)), {}); }),
              u"Too many fields for locate");
    EXPECT_EQ(MessageOf([&] { FTable->Locate(u"Notes", platform::Variant(u"x"), {}); }),
              u"Blob field 'Notes' not allowed in locate or lookup");
    // A lookup that finds nothing gives a null value, not an error, and neither outcome moves the
    // table from n3.
    EXPECT_TRUE(FTable->Lookup(u"Name", platform::Variant(u"zz"), u"ID").IsNull());
    EXPECT_EQ(FTable->FieldByName(u"Name")->AsString(), u"n3");
    EXPECT_EQ(FTable->Lookup(u"Name", platform::Variant(u"n4"), u"ID").AsInteger(), 40);
    EXPECT_EQ(FTable->FieldByName(u"Name")->AsString(), u"n3");

    // A stream of the table loads into a copy.
    const std::vector<uint8_t> image = FTable->SaveToStream();
    FTable->Close();
    auto copy = MakeTable(u"copy");
    DefineAccident(*copy);
    copy->CreateTable({});
    copy->LoadFromStream(image);
    copy->Open();
    EXPECT_EQ(copy->RecordCount(), 5);
    EXPECT_TRUE(copy->FindKey({platform::Variant(int32_t(50))}));
    EXPECT_EQ(copy->FieldByName(u"Name")->AsString(), u"n5");
    copy->Close();
}

TEST_F(TableFixture, KeyBuffersSearchEditAndNearest) {
    DefineAccident(*FTable);
    FTable->CreateTable({});
    FTable->Open();
    FillAccident(*FTable, 5);
    // One field object serves both the record and the key buffer. Which of them an assignment
    // reaches depends on the table's state.
    platform::TField& id = *FTable->FieldByName(u"ID");
    auto name = [&] { return FTable->FieldByName(u"Name")->AsString(); };

    FTable->SetKey();
    EXPECT_EQ(FTable->State(), platform::TDataSetState::dsSetKey);
    id.SetAsInteger(30);
    // The active index is the primary one over ID, so only ID may be set while a key is being
    // entered.
    EXPECT_EQ(MessageOf([&] { FTable->FieldByName(u"Name")->SetAsString(u"x"); }),
              u"Field 'Name' is not in the current index");
    // Searching also ends the key entry, whether or not a record is found, and the table goes back
    // to browsing.
    EXPECT_TRUE(FTable->GotoKey());
    EXPECT_EQ(FTable->State(), platform::TDataSetState::dsBrowse);
    EXPECT_EQ(name(), u"n3");

    // EditKey shows the key as it was; Cancel throws away what the edit assigned.
    FTable->EditKey();
    EXPECT_EQ(id.AsInteger(), 30);
    id.SetAsInteger(50);
    // The value 50 belongs to the cancelled edit only. The next EditKey must show 30 again, the
    // key last searched.
    FTable->Cancel();
    FTable->EditKey();
    EXPECT_EQ(id.AsInteger(), 30);
    id.SetAsInteger(35);
    // No record has the ID 35, so the exact search fails and stays on n3. The same key then serves
    // GotoNearest, which takes the next higher ID, 40.
    EXPECT_FALSE(FTable->GotoKey());
    EXPECT_EQ(name(), u"n3");
    FTable->GotoNearest();
    EXPECT_EQ(name(), u"n4");

    // Below all keys the first record is taken, an exact key takes its own record, 21 goes up to
    // 30, and 99, beyond the last key, ends on the last record.
    const struct {
        int32_t value;
        const char16_t* expected;
    } nearest[] = {{0, u"n1"}, {20, u"n2"}, {21, u"n3"}, {99, u"n5"}};
    for (const auto& c : nearest) {
        SCOPED_TRACE(c.value);
        FTable->FindNearest({platform::Variant(c.value)});
        EXPECT_EQ(name(), c.expected);
    }

    // A non-unique secondary index: the search takes the first record of the key.
    FTable->SetIndexName(u"ByCode");
    // C1 belongs to the IDs 10 and 40, so the search has to stop at n1 and not at n4.
    EXPECT_TRUE(FTable->FindKey({platform::Variant(u"C1")}));
    EXPECT_EQ(name(), u"n1");
    EXPECT_FALSE(FTable->FindKey({platform::Variant(u"C7")}));
    // ByCode has a single field and positions start at 0, so 1 is already out of range.
    EXPECT_EQ(MessageOf([&] { FTable->GetIndexField(1); }), u"Field index out of range");
    FTable->Close();

    // The engine's default primary index is over RecordID, which has no dataset field.
    auto plain = MakeTable(u"plain");
    // No index is defined here, so the engine supplies its own primary index.
    plain->TableFieldDefs().Add({.Name = u"A", .DataType = TFieldType::ftInteger});
    plain->CreateTable({});
    plain->Open();
    EXPECT_EQ(MessageOf([&] { plain->FindKey({platform::Variant(int32_t(1))}); }),
              u"Cannot access index field 'RecordID'");
    plain->Close();
}

TEST_F(TableFixture, LocateThroughIndexesAndFilters) {
    DefineAccident(*FTable);
    FTable->CreateTable({});
    FTable->Open();
    FillAccident(*FTable, 5);
    using platform::TLocateOption;
    using platform::TLocateOptions;
    using platform::Variant;
    const TLocateOptions none{};
    const TLocateOptions ci{TLocateOption::loCaseInsensitive};
    const TLocateOptions partial{TLocateOption::loPartialKey};
    const TLocateOptions both{TLocateOption::loCaseInsensitive, TLocateOption::loPartialKey};
    // Searches are case sensitive unless asked otherwise, so "N4" alone misses n4. For the partial
    // code "C" the expected 30 follows from the order of the index, where its C0 stands before
    // each C1 and C2, though 10 comes first by ID. With two fields both values must match one
    // record: C1 goes with n4 but not with n5.
    const struct {
        const char16_t* fields;
        Variant values;
        TLocateOptions options;
        int id;  // 0: not found
    } cases[] = {
        {u"ID", Variant(int32_t(30)), none, 30},
        {u"ID", Variant(int32_t(31)), none, 0},
        {u"Name", Variant(u"N4"), none, 0},
        {u"Name", Variant(u"N4"), ci, 40},
        {u"Name", Variant(u"n"), partial, 10},
        {u"Name", Variant(u"N"), partial, 0},
        {u"Name", Variant(u"N"), both, 10},
        // Through the code index: the first record in its order.
        {u"Code", Variant(u"C"), partial, 30},
        {u"Code", Variant(u"C2"), none, 20},
        {u"Code;Name", platform::VarArrayOf({Variant(u"C1"), Variant(u"n4")}), none, 40},
        {u"Code;Name", platform::VarArrayOf({Variant(u"C1"), Variant(u"n5")}), none, 0},
        {u"ID;Name", platform::VarArrayOf({Variant(int32_t(20)), Variant(u"n")}), partial, 20},
    };
    int scrolled = 0;
    FTable->AfterScroll = [&](platform::TDataSet&) { ++scrolled; };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::text::Utf16ToUtf8(c.fields));
        // Each case starts on ID 50, which none of the searches is expected to find. A miss is
        // then recognisable because the table is still there.
        FTable->Last();
        scrolled = 0;
        EXPECT_EQ(FTable->Locate(c.fields, c.values, c.options), c.id != 0);
        EXPECT_EQ(FTable->FieldByName(u"ID")->AsInteger(), c.id != 0 ? c.id : 50);
        EXPECT_EQ(scrolled, c.id != 0 ? 1 : 0);
        // After a miss the table stands on the last record, so one step reaches the end. After a
        // hit there is a following record. This shows that the cursor really stands where the
        // field values say.
        FTable->Next();
        EXPECT_EQ(FTable->Eof(), c.id == 0 || c.id == 50);
    }
    EXPECT_EQ(MessageOf([&] { FTable->Locate(u"", Variant(int32_t(1)), none); }),
              u"No fields specified for locate");
    EXPECT_EQ(MessageOf([&] { FTable->Locate(u"Nope", Variant(int32_t(1)), none); }),
              u"Field 'Nope' not found");

    // Lookup reads the record found without moving; a range limits both.
    FTable->First();
    // Several result fields come back as an array in the order they were named. ID 40 is the
    // fourth row, with n4 and C1.
    const Variant found = FTable->Lookup(u"ID", Variant(int32_t(40)), u"Name;Code");
    ASSERT_TRUE(found.IsArray());
    EXPECT_EQ(found.Elements()[0].AsString(), u"n4");
    EXPECT_EQ(found.Elements()[1].AsString(), u"C1");
    EXPECT_EQ(FTable->FieldByName(u"ID")->AsInteger(), 10);
    // The range admits IDs 10 to 30, so ID 40 and the name n5 are no longer found although both
    // are in the table, while n2 still is.
    FTable->SetRange({Variant(int32_t(10))}, {Variant(int32_t(30))});
    EXPECT_TRUE(FTable->Lookup(u"ID", Variant(int32_t(40)), u"Name").IsNull());
    EXPECT_FALSE(FTable->Locate(u"Name", Variant(u"n5"), none));
    EXPECT_TRUE(FTable->Locate(u"Name", Variant(u"n2"), none));
    FTable->Close();
}

TEST_F(TableFixture, CreateTakesItsDefinitionsFromPersistentFields) {
    FTable->CreateField(TFieldType::ftInteger, u"K");
    FTable->CreateField(TFieldType::ftString, u"S", platform::TFieldKind::fkData, 12);
    // A calculated field is not stored, so the new table gets two fields and not three.
    FTable->CreateField(TFieldType::ftInteger, u"Twice", platform::TFieldKind::fkCalculated);
    // No field definitions were added, so the persistent fields created above stand in for them,
    // including the string's length of 12.
    FTable->CreateTable({});
    const auto fields = TableFields("accident");
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].Name, "K");
    EXPECT_EQ(fields[1].Name, "S");
    EXPECT_EQ(fields[1].DeclaredSize, 12);
}

TEST_F(TableFixture, SavedFilterStateComesBackWithItsRange) {
    DefineAccident(*FTable);
    FTable->CreateTable({});
    FTable->Open();
    FillAccident(*FTable, 5);
    FTable->SetFilter(u"ID <> 30");
    FTable->SetFiltered(true);
    // The range admits 20, 30 and 40, and the filter takes out 30.
    FTable->SetRange({platform::Variant(int32_t(20))}, {platform::Variant(int32_t(40))});
    EXPECT_EQ(Ids(*FTable), (std::vector<int>{20, 40}));

    // Saving also clears the active filter: the text becomes empty and filtering is switched off.
    FTable->SaveFilterState();
    EXPECT_FALSE(FTable->Filtered());
    EXPECT_EQ(FTable->Filter(), u"");
    // The first call still finds something to clear and the second finds nothing. Neither touches
    // the saved state, as the restore below brings everything back.
    EXPECT_TRUE(FTable->ClearFilterState());
    EXPECT_FALSE(FTable->ClearFilterState());
    FTable->RestoreFilterState();
    EXPECT_TRUE(FTable->Filtered());
    EXPECT_EQ(FTable->Filter(), u"ID <> 30");
    EXPECT_EQ(Ids(*FTable), (std::vector<int>{20, 40}));
    // Cancelling the range leaves the filter in force, so 10 and 50 come back but 30 does not.
    FTable->CancelRange();
    EXPECT_EQ(Ids(*FTable), (std::vector<int>{10, 20, 40, 50}));
    FTable->Close();
}

TEST_F(TableFixture, PartialKeysOnATwoFieldIndex) {
    DefineAccident(*FTable);
    FTable->IndexDefs().Add(u"ByCodeName", u"Code;Name", TIndexOptions{});
    FTable->CreateTable({});
    FTable->Open();
    FillAccident(*FTable, 5);
    FTable->SetIndexName(u"ByCodeName");
    ASSERT_EQ(FTable->IndexFieldCount(), 2);

    // Only the code: with one key field the search is partial and finds the first of "C2".
    FTable->SetKey();
    FTable->FieldByName(u"Code")->SetAsString(u"C2");
    // Without this the unset Name would count as part of the key. C2 is carried by 20 and 50, and
    // n2 sorts before n5.
    FTable->SetKeyFieldCount(1);
    EXPECT_TRUE(FTable->GotoKey());
    EXPECT_EQ(FTable->FieldByName(u"ID")->AsInteger(), 20);
    EXPECT_EQ(FTable->KeyFieldCount(), 1);
    EXPECT_TRUE(FTable->FindKey({platform::Variant(u"C1"), platform::Variant(u"n4")}));
    EXPECT_EQ(FTable->FieldByName(u"ID")->AsInteger(), 40);
    // FindKey sets the count itself from the number of values given, replacing the 1 set above.
    EXPECT_EQ(FTable->KeyFieldCount(), 2);
    // The count can be changed only while a key is being entered, and FindKey has already gone
    // back to browsing.
    EXPECT_EQ(MessageOf([&] { FTable->SetKeyFieldCount(1); }),
              u"Table is not in edit or insert mode");

    // A range over the first field only.
    FTable->SetRange({platform::Variant(u"C1")}, {platform::Variant(u"C2")});
    // Order is by code and then by name: C1 with n1 and n4, then C2 with n2 and n5. ID 30 has C0
    // and lies before the start.
    EXPECT_EQ(Ids(*FTable), (std::vector<int>{10, 40, 20, 50}));
    FTable->CancelRange();

    // The query's detail link names the master fields its parameters use.
    platform::TDataSource source;
    source.SetDataSet(FTable.get());
    TTarnQuery query;
    // The query is never opened and has no session. Its parameter names come from the SQL alone,
    // and only Code is also a field of the master, so Low is left out.
    query.SetSQL(u"SELECT Name FROM accident WHERE Code = :Code AND ID > :Low");
    query.SetDataSource(&source);
    std::vector<platform::TField*> masterFields, detailFields;
    query.GetDetailLinkFields(masterFields, detailFields);
    ASSERT_EQ(masterFields.size(), 1u);
    EXPECT_EQ(masterFields[0]->FieldName(), u"Code");
    EXPECT_TRUE(detailFields.empty());
    // The source already shows this very table, so it would become its own master.
    EXPECT_EQ(MessageOf([&] { FTable->SetMasterSource(&source); }),
              u"Circular data links are not allowed");
    FTable->Close();
}

TEST_F(TableFixture, RangesApplyOnceLeaveUnsetEndsOpenAndCancel) {
    DefineAccident(*FTable);
    FTable->CreateTable({});
    FTable->Open();
    FillAccident(*FTable, 5);
    platform::TField& id = *FTable->FieldByName(u"ID");

    // Start and end are separate key buffers filled through the same field. Nothing changes for
    // the reader until ApplyRange.
    FTable->SetRangeStart();
    id.SetAsInteger(20);
    FTable->SetRangeEnd();
    id.SetAsInteger(40);
    FTable->ApplyRange();
    EXPECT_EQ(Ids(*FTable), (std::vector<int>{20, 30, 40}));
    EXPECT_EQ(FTable->RecordCount(), 3);
    // The same range again leaves the cursor alone.
    EXPECT_FALSE(FTable->ApplyKeyRange());

    // A start never assigned is open.
    FTable->SetRangeStart();
    // SetRangeEnd begins with an empty buffer, so the old end of 40 is gone. EditRangeEnd further
    // down keeps the value and allows it to be changed.
    FTable->SetRangeEnd();
    id.SetAsInteger(20);
    FTable->ApplyRange();
    EXPECT_EQ(Ids(*FTable), (std::vector<int>{10, 20}));
    FTable->EditRangeEnd();
    EXPECT_EQ(id.AsInteger(), 20);
    id.SetAsInteger(30);
    FTable->ApplyRange();
    EXPECT_EQ(Ids(*FTable), (std::vector<int>{10, 20, 30}));

    // The ends of a range need not exist as keys: 90 simply lies beyond the last record.
    FTable->SetRange({platform::Variant(int32_t(40))}, {platform::Variant(int32_t(90))});
    EXPECT_EQ(Ids(*FTable), (std::vector<int>{40, 50}));
    FTable->Last();
    FTable->CancelRange();
    // Lifting the range keeps the current record and does not jump to the first.
    EXPECT_EQ(FTable->FieldByName(u"ID")->AsInteger(), 50);
    EXPECT_EQ(Ids(*FTable), (std::vector<int>{10, 20, 30, 40, 50}));
    EXPECT_FALSE(FTable->ApplyKeyRange());
    FTable->Close();
}

TEST_F(TableFixture, FiltersAndFindOperations) {
    DefineAccident(*FTable);
    FTable->CreateTable({});
    FTable->Open();
    FillAccident(*FTable, 5);

    FTable->SetFilter(u"ID > 20");
    // Setting the text alone filters nothing as long as Filtered is off.
    EXPECT_EQ(Ids(*FTable).size(), 5u);
    FTable->Last();
    FTable->SetFiltered(true);
    // The table stood on the last record. Switching the filter on moves it to the first record
    // that passes.
    EXPECT_EQ(FTable->FieldByName(u"ID")->AsInteger(), 30);
    EXPECT_EQ(Ids(*FTable), (std::vector<int>{30, 40, 50}));
    EXPECT_EQ(FTable->RecordCount(), 3);
    // The comparison is case sensitive by default, so 'N2' matches nothing until the filter option
    // is set.
    FTable->SetFilter(u"Name = 'N2'");
    EXPECT_TRUE(Ids(*FTable).empty());
    FTable->SetFilterOptions(platform::TFilterOptions{platform::TFilterOption::foCaseInsensitive});
    EXPECT_EQ(Ids(*FTable), (std::vector<int>{20}));

    // The record handler works beside the text; an exception in it is shown and the record
    // kept unless the handler refused it first.
    std::vector<std::string> shown;
    // The handler is shared by the whole process and collects what would otherwise be shown to the
    // user.
    platform::SetApplicationExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            shown.push_back(x.what());
        }
    });
    FTable->SetFilter(u"ID >= 20");
    // The text admits 20, 30, 40 and 50. The handler throws for 30 before touching accept, so 30
    // stays. It refuses 40 before throwing, so 40 goes, and 50 is refused without an exception.
    FTable->SetOnFilterRecord([](platform::TDataSet& d, bool& accept) {
        const int v = d.FieldByName(u"ID")->AsInteger();
        if (v == 30) {
            throw platform::Exception(u"bad thirty");
        }
        if (v == 40) {
            accept = false;
            throw platform::Exception(u"bad forty");
        }
        accept = v != 50;
    });
    EXPECT_EQ(Ids(*FTable), (std::vector<int>{20, 30}));
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "bad thirty");
    // The handler holds a reference to the local vector, so it must be removed before the test
    // ends.
    platform::SetApplicationExceptionHandler(nullptr);
    FTable->SetOnFilterRecord(nullptr);
    FTable->SetFiltered(false);
    EXPECT_EQ(Ids(*FTable).size(), 5u);

    // Find operations search with the filter while Filtered is off, and only then.
    FTable->SetFilter(u"Code = 'C1' OR Code = 'C2'");
    // The text accepts 10, 20, 40 and 50, as only 30 has C0. The steps build on each other: first
    // 10, next 20, next 40 past the refused 30, last 50, and back to 40.
    const struct {
        bool (TTarnTable::*op)();
        int id;
    } finds[] = {{&TTarnTable::FindFirst, 10},
                 {&TTarnTable::FindNext, 20},
                 {&TTarnTable::FindNext, 40},
                 {&TTarnTable::FindLast, 50},
                 {&TTarnTable::FindPrior, 40}};
    for (const auto& f : finds) {
        SCOPED_TRACE(f.id);
        EXPECT_TRUE((FTable.get()->*f.op)());
        EXPECT_TRUE(FTable->Found());
        EXPECT_EQ(FTable->FieldByName(u"ID")->AsInteger(), f.id);
    }
    EXPECT_FALSE(FTable->Filtered());
    EXPECT_EQ(Ids(*FTable).size(), 5u);
    // From a record the filter refuses, the search goes on with the next one it accepts.
    ASSERT_TRUE(FTable->FindKey({platform::Variant(int32_t(30))}));
    EXPECT_TRUE(FTable->FindNext());
    EXPECT_EQ(FTable->FieldByName(u"ID")->AsInteger(), 40);
    ASSERT_TRUE(FTable->FindKey({platform::Variant(int32_t(30))}));
    EXPECT_TRUE(FTable->FindPrior());
    EXPECT_EQ(FTable->FieldByName(u"ID")->AsInteger(), 20);
    FTable->FindLast();
    // FindLast stands on 50, the last match, so there is nothing further. Found reports the
    // outcome of the latest find.
    EXPECT_FALSE(FTable->FindNext());
    EXPECT_FALSE(FTable->Found());

    // Filtered with no text and no handler still moves to the first record.
    FTable->SetFilter(u"");
    FTable->Last();
    FTable->SetFiltered(true);
    EXPECT_EQ(FTable->FieldByName(u"ID")->AsInteger(), 10);
    FTable->Close();

    // A window of several records around a record found shows every record again.
    struct TWindowTable : TTarnTable {
        using TTarnTable::SetBufferCount;
    } window;
    window.SetSessionName(u"Tables");
    window.SetDatabaseName(u"db");
    window.SetTableName(u"accident");
    window.SetFilter(u"Code = 'C2'");
    window.Open();
    // SetBufferCount is made public by the local type above so that the test can ask for several
    // records at a time.
    window.SetBufferCount(4);
    EXPECT_TRUE(window.FindFirst());
    EXPECT_EQ(window.FieldByName(u"ID")->AsInteger(), 20);
    window.Next();
    // The find stops on 20, and the plain step after it must show 30, which the filter would
    // refuse. This fails if the records buffered around the find were still filtered.
    EXPECT_EQ(window.FieldByName(u"ID")->AsInteger(), 30);
    window.Close();
}

TEST_F(TableFixture, DetailTableFollowsItsMaster) {
    auto master = MakeTable(u"vehicle");
    master->TableFieldDefs().Add({.Name = u"VID", .DataType = TFieldType::ftInteger});
    master->TableFieldDefs().Add({.Name = u"Plate", .DataType = TFieldType::ftString, .Size = 10});
    master->IndexDefs().Add(u"", u"VID", TIndexOptions{TIndexOption::ixPrimary});
    master->CreateTable({});
    FTable->TableFieldDefs().Add({.Name = u"ID", .DataType = TFieldType::ftInteger});
    FTable->TableFieldDefs().Add({.Name = u"VehicleID", .DataType = TFieldType::ftInteger});
    FTable->IndexDefs().Add(u"", u"ID", TIndexOptions{TIndexOption::ixPrimary});
    FTable->IndexDefs().Add(u"ByVehicle", u"VehicleID", TIndexOptions{});
    FTable->CreateTable({});
    master->Open();
    for (int v = 1; v <= 3; ++v) {
        master->AppendRecord({platform::Variant(int32_t(v)), platform::Variant(u"P")});
    }
    FTable->Open();
    // VehicleID is i % 3 + 1, so vehicle 1 has the rows 3 and 6, vehicle 2 has 1 and 4, and
    // vehicle 3 has 2 and 5.
    for (int i = 1; i <= 6; ++i) {
        FTable->AppendRecord(
            {platform::Variant(int32_t(i)), platform::Variant(int32_t(i % 3 + 1))});
    }
    FTable->Close();

    platform::TDataSource source;
    source.SetDataSet(master.get());
    // The link pairs the master fields with the fields of the detail's active index, so the index
    // over VehicleID has to be chosen.
    FTable->SetIndexName(u"ByVehicle");
    FTable->SetMasterSource(&source);
    FTable->SetMasterFields(u"VID");
    master->First();
    FTable->Open();
    EXPECT_EQ(Ids(*FTable), (std::vector<int>{3, 6}));
    // Only the master is moved here. The open detail must change its range through the data source
    // without a call of its own.
    master->Next();
    EXPECT_EQ(Ids(*FTable), (std::vector<int>{1, 4}));
    // A new detail record takes the master's value.
    FTable->Append();
    // The master stands on vehicle 2. As the new row takes that value, it falls within the current
    // range once it is posted.
    EXPECT_EQ(FTable->FieldByName(u"VehicleID")->AsInteger(), 2);
    FTable->FieldByName(u"ID")->SetAsInteger(7);
    FTable->Post();
    EXPECT_EQ(Ids(*FTable), (std::vector<int>{1, 4, 7}));

    std::vector<platform::TField*> masterFields, detailFields;
    FTable->GetDetailLinkFields(masterFields, detailFields);
    ASSERT_EQ(masterFields.size(), 1u);
    ASSERT_EQ(detailFields.size(), 1u);
    EXPECT_EQ(masterFields[0]->FieldName(), u"VID");
    EXPECT_EQ(detailFields[0]->FieldName(), u"VehicleID");

    // A master that would follow its own detail is refused.
    platform::TDataSource detailSource;
    detailSource.SetDataSet(FTable.get());
    // FTable already follows master, so the reverse link would close a ring.
    EXPECT_EQ(MessageOf([&] { master->SetMasterSource(&detailSource); }),
              u"Circular data links are not allowed");

    // The query over the same master takes its unbound parameter from the master's field.
    auto query = std::make_unique<TTarnQuery>();
    query->SetSessionName(u"Tables");
    query->SetDatabaseName(u"db");
    // The parameter has the same name as the master's field VID. No value is assigned to it, so
    // the query takes the field's current value.
    query->SetSQL(u"SELECT ID FROM accident WHERE VehicleID = :VID ORDER BY ID");
    query->SetDataSource(&source);
    query->Open();
    auto rows = [&] {
        std::vector<int> ids;
        for (query->First(); !query->Eof(); query->Next()) {
            ids.push_back(query->FieldByName(u"ID")->AsInteger());
        }
        return ids;
    };
    EXPECT_EQ(rows(), (std::vector<int>{1, 4, 7}));
    // One step of the master must reach both followers: the open query runs again for vehicle 3,
    // and the detail table changes its range.
    master->Next();
    EXPECT_EQ(rows(), (std::vector<int>{2, 5}));
    EXPECT_EQ(Ids(*FTable), (std::vector<int>{2, 5}));
    query->Close();
    query->SetDataSource(nullptr);

    // Without an active master the detail shows every record.
    master->Close();
    // The six rows from the loop and the one appended for vehicle 2.
    EXPECT_EQ(Ids(*FTable).size(), 7u);
    FTable->Close();
}

TEST_F(TableFixture, SwitchingTheIndexOfAnOpenTableKeepsTheRecord) {
    DefineAccident(*FTable);
    FTable->CreateTable({});
    FTable->Open();
    FillAccident(*FTable, 5);
    ASSERT_TRUE(FTable->FindKey({platform::Variant(int32_t(30))}));
    FTable->SetRange({platform::Variant(int32_t(20))}, {platform::Variant(int32_t(40))});
    // Setting the range may move the table, so 30 is found again before the index changes.
    FTable->FindKey({platform::Variant(int32_t(30))});
    FTable->SetIndexName(u"ByCode");
    EXPECT_EQ(FTable->FieldByName(u"ID")->AsInteger(), 30);
    // The range went with the old index; the order is the code's.
    EXPECT_EQ(Ids(*FTable, u"ID"), (std::vector<int>{30, 10, 40, 20, 50}));
    EXPECT_TRUE(FTable->GetIsIndexField(*FTable->FieldByName(u"Code")));
    EXPECT_FALSE(FTable->GetIsIndexField(*FTable->FieldByName(u"ID")));
    FTable->SetIndexFieldNames(u"ID");
    // An index is chosen either by name or by its fields. Setting the fields clears the name.
    EXPECT_EQ(FTable->IndexName(), u"");
    EXPECT_EQ(Ids(*FTable), (std::vector<int>{10, 20, 30, 40, 50}));
    EXPECT_EQ(MessageOf([&] { FTable->SetIndexFieldNames(u"Name"); }),
              u"No index for fields 'Name'");
    // Puts the table on a known record, so the failed switch below can be shown to leave it there.
    FTable->FindKey({platform::Variant(int32_t(40))});
    // An unknown index name is refused by the engine, and the table must come out as it was: open,
    // on ID 40 and still in the order of ID.
    EXPECT_EQ(testing::EngineCodeOf([&] { FTable->SetIndexName(u"Nope"); }), 10022);
    EXPECT_TRUE(FTable->Active());
    EXPECT_EQ(FTable->FieldByName(u"ID")->AsInteger(), 40);
    EXPECT_EQ(FTable->IndexFieldNames(), u"ID");
    EXPECT_EQ(Ids(*FTable), (std::vector<int>{10, 20, 30, 40, 50}));
    FTable->Close();
}

TEST_F(TableFixture, ReadOnlyComesBackFromWhatTheEngineOpened) {
    DefineAccident(*FTable);
    FTable->CreateTable({});
    // The setting is made on the engine's handle and not on the table component, so the component
    // can learn of it only by opening.
    FDatabase->Handle()->SetReadOnly(true);
    FTable->Open();
    EXPECT_TRUE(FTable->ReadOnly());
    EXPECT_FALSE(FTable->CanModify());
    FTable->Close();
    FDatabase->Handle()->SetReadOnly(false);
    // The value taken over at opening stays in the property after closing, even though the
    // database allows writing again.
    EXPECT_TRUE(FTable->ReadOnly());
}

TEST_F(TableFixture, ImportAndExportThroughTheTable) {
    DefineAccident(*FTable);
    FTable->CreateTable({});
    FTable->Open();
    FillAccident(*FTable, 3);
    const std::u16string out = AnsiToWide(FFolder.Path() + "/out.txt");
    std::vector<uint16_t> percents;
    FTable->OnExportProgress = [&](TTarnDataSet&, uint16_t p) { percents.push_back(p); };
    const std::vector<std::u16string> unknown{u"ID", u"Nope"};
    // An unknown column stops the export with an engine error. The import below treats such a name
    // differently.
    EXPECT_EQ(testing::EngineCodeOf([&] {
                  FTable->ExportTable(out, u',', false, &unknown, u"yyyy-mm-dd", u"hh:nn:ss", u'.');
              }),
              9985);
    // The file gets its columns in this order, which differs from the order in the table. The
    // import relies on it.
    const std::vector<std::u16string> three{u"ID", u"Code", u"Name"};
    FTable->ExportTable(out, u',', false, &three, u"yyyy-mm-dd", u"hh:nn:ss", u'.');
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    FTable->Close();

    // The closed copy imports through a cursor of its own; its unknown column is skipped.
    auto copy = MakeTable(u"copy");
    DefineAccident(*copy);
    copy->CreateTable({});
    // Names are matched to the columns of the file by position. The second column holds the codes
    // and goes to a field that does not exist, so Code stays null in each imported row.
    const std::vector<std::u16string> mapped{u"ID", u"Bogus", u"Name"};
    percents.clear();
    copy->OnImportProgress = [&](TTarnDataSet&, uint16_t p) { percents.push_back(p); };
    copy->ImportTable(out, u',', false, &mapped, u"yyyy-mm-dd", u"hh:nn:ss", u'.');
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    copy->Open();
    EXPECT_EQ(Ids(*copy), (std::vector<int>{10, 20, 30}));
    copy->First();
    EXPECT_EQ(copy->FieldByName(u"Name")->AsString(), u"n1");
    EXPECT_TRUE(copy->FieldByName(u"Code")->IsNull());
    copy->Close();
}

TEST_F(TableFixture, DestroyingAnEditWhoseRecordIsGoneReleasesTheTable) {
    DefineAccident(*FTable);
    FTable->CreateTable({});
    FTable->Open();
    for (int i = 1; i <= 3; ++i) {
        FTable->Append();
        FTable->FieldByName(u"ID")->SetAsInteger(i);
        FTable->Post();
    }
    ASSERT_TRUE(FTable->FindKey({platform::Variant(int32_t(2))}));
    // The edit is left open with an unposted change while a second component deletes the same
    // record below.
    FTable->Edit();
    FTable->FieldByName(u"Name")->SetAsString(u"changed");
    {
        // The inner block ends the second component before the exclusive open, which would
        // otherwise collide with it.
        auto other = MakeTable(u"accident");
        other->Open();
        ASSERT_TRUE(other->FindKey({platform::Variant(int32_t(2))}));
        other->Delete();
    }
    // Cancelling the edit cannot find its record any more; the destructor must still close
    // the table without throwing, so that it opens again afterwards.
    FTable.reset();
    auto again = MakeTable(u"accident");
    // An exclusive open works only if nobody else has the table open, so it fails if the destroyed
    // table kept hold of it.
    again->SetExclusive(true);
    again->Open();
    EXPECT_EQ(again->RecordCount(), 2);
}

}  // namespace
}  // namespace tarn
