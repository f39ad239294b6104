/*
 * Drives a dataset over real table files in a temporary folder and checks what it shows against an
 * in-memory model, engine error codes and a second process working on the same folder. The fixture
 * opens a database inside a named session, creates the table through the core handle and leaves
 * the dataset closed, so options can be set before Open. Dataset, database and session are tied
 * together by name, so "DataSets" and "db" must match on both sides. Filters, open BLOB counts and
 * field descriptions are reached below the dataset, through a cursor.
 */
#include "engines/tarn/components/tarn_data_set.h"

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "engines/tarn/components/tarn_blob_stream.h"
#include "engines/tarn/components/tarn_database.h"
#include "engines/tarn/components/tarn_engine.h"
#include "engines/tarn/components/tarn_session.h"
#include "engines/tarn/components/tests/components_fixture.h"
#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/engine_file.h"
#include "platform/data/blob_field.h"
#include "platform/data/field.h"

namespace tarn {
namespace {

using platform::TBlobStreamMode;
using platform::TSeekOrigin;
using testing::EngineCodeOf;
using testing::MessageOf;

// A folder with the table "people" (ID primary key, Name, Notes memo), a session, a placed
// database "db" and a dataset over the table.
class DataSetFixture : public ::testing::Test {
protected:
    // The table is created through the core handle, which is there only while the database is
    // open, so Open has to come before CreateTable. The final {1} makes field number 1, ID, the
    // primary key.
    void SetUp() override {
        FSession.SetSessionName(u"DataSets");
        FDatabase = std::make_unique<TTarnDatabase>(&FSession);
        FDatabase->SetDatabaseName(u"db");
        FDatabase->SetDirectory(FFolder.EnginePath());
        FDatabase->Open();
        testing::CreateTable(
            FDatabase->Handle(), "people",
            {tarn::Field("ID", kFieldInteger), tarn::Field("Name", kFieldString, 20),
             tarn::Field("Notes", kFieldBlob, 0, kSubtypeMemo)},
            {1});
        FTable = std::make_unique<testing::TTestTable>();
        FTable->SetSessionName(u"DataSets");
        FTable->SetDatabaseName(u"db");
        FTable->TableName = "people";
    }
    void TearDown() override {
        // The dataset goes before the database it may still be open on. The session and the folder
        // are plain members and go after both.
        FTable.reset();
        FDatabase.reset();
    }

    // Needs an open dataset and leaves it on the new record in browse state. An id already in the
    // table makes Post raise, with the insert still pending.
    void AppendRow(int32_t id, const std::u16string& name) {
        FTable->Append();
        Field(u"ID").SetAsInteger(id);
        Field(u"Name").SetAsString(name);
        FTable->Post();
    }
    platform::TField& Field(const std::u16string& name) { return *FTable->FieldByName(name); }
    // The caller owns the stream, and how long it lives matters: tests that write put it in a
    // block of its own, so that it is destroyed before Post or Cancel runs.
    std::unique_ptr<TTarnBlobStream> Stream(TBlobStreamMode mode) {
        auto s = FTable->CreateBlobStream(Field(u"Notes"), mode);
        return std::unique_ptr<TTarnBlobStream>(dynamic_cast<TTarnBlobStream*>(s.release()));
    }

    // Declared first so that it is destroyed last, after the session that works on files in it.
    testing::TTempFolder FFolder;
    TTarnSession FSession;
    std::unique_ptr<TTarnDatabase> FDatabase;
    std::unique_ptr<testing::TTestTable> FTable;
};

// --- Walking and editing against a model ---------------------------------------------------------

class DataSetModelTest : public DataSetFixture, public ::testing::WithParamInterface<int> {
protected:
    // Reads the whole table in both directions and compares it with the model, so a move that
    // skips or repeats a record shows in at least one list. It moves the dataset, so callers must
    // position it again afterwards. A failed ASSERT leaves only this helper; the caller's loop
    // goes on.
    void ExpectModel() {
        std::vector<std::pair<int32_t, std::u16string>> forward;
        FTable->First();
        while (!FTable->Eof()) {
            forward.emplace_back(Field(u"ID").AsInteger(), Field(u"Name").AsString());
            FTable->Next();
        }
        std::vector<std::pair<int32_t, std::u16string>> backward;
        FTable->Last();
        while (!FTable->Bof()) {
            backward.emplace_back(Field(u"ID").AsInteger(), Field(u"Name").AsString());
            FTable->Prior();
        }
        const std::vector<std::pair<int32_t, std::u16string>> expected(FModel.begin(),
                                                                       FModel.end());
        ASSERT_EQ(forward, expected);
        // The backward walk collected the keys in descending order, so it is turned round before
        // the comparison.
        ASSERT_EQ(std::vector(backward.rbegin(), backward.rend()), expected);
        ASSERT_EQ(FTable->RecordCount(), int(FModel.size()));
    }
    // Moves to the record at a random position of the model and answers its key.
    int32_t GoToRandom(std::mt19937& rng) {
        // The model must not be empty, or the modulo divides by zero. With keys 5, 9 and 12 a
        // target of 2 moves two records on from the first and lands on 12.
        const int target = int(rng() % FModel.size());
        FTable->First();
        FTable->MoveBy(target);
        // The key is read from the dataset, not the model, so the caller changes the model entry
        // of the record the dataset really stands on.
        return Field(u"ID").AsInteger();
    }

    // Sorted by key, which is also the order of the primary index, so the model can be compared
    // with a walk element by element.
    std::map<int32_t, std::u16string> FModel;
};

TEST_P(DataSetModelTest, WalksEditsInsertsAndDeletesLikeTheModel) {
    FTable->Open();
    FTable->SetBufferCount(GetParam());
    // The fixed seed gives every buffer count the same sequence of steps, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    for (int32_t i = 0; i < 15; ++i) {
        const int32_t id = int32_t(rng() % 1000);
        // ID is the primary key and a second record with it would be refused, so repeated draws
        // are skipped and the table may start with fewer than 15 rows.
        if (FModel.count(id) != 0) {
            continue;
        }
        AppendRow(id, u"n" + platform::text::Utf8ToUtf16(std::to_string(id)));
        FModel[id] = u"n" + platform::text::Utf8ToUtf16(std::to_string(id));
    }
    ExpectModel();
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        const std::u16string name = u"s" + platform::text::Utf8ToUtf16(std::to_string(step));
        switch (rng() % 5) {
            case 0: {  // edit and post
                const int32_t id = GoToRandom(rng);
                FTable->Edit();
                Field(u"Name").SetAsString(name);
                FTable->Post();
                FModel[id] = name;
                break;
            }
            case 1: {  // edit and cancel
                // The model is left alone here, so the check after the switch fails if any of the
                // cancelled name reaches the table.
                GoToRandom(rng);
                FTable->Edit();
                Field(u"Name").SetAsString(u"cancelled");
                FTable->Cancel();
                break;
            }
            case 2: {  // insert
                const int32_t id = int32_t(rng() % 1000);
                if (FModel.count(id) != 0) {
                    break;
                }
                // The position before Insert is random on purpose: the key, not the place of the
                // insert, decides where the record ends up, and after Post the dataset must stand
                // on it.
                GoToRandom(rng);
                FTable->Insert();
                Field(u"ID").SetAsInteger(id);
                Field(u"Name").SetAsString(name);
                FTable->Post();
                EXPECT_EQ(Field(u"ID").AsInteger(), id);
                FModel[id] = name;
                break;
            }
            case 3: {  // delete
                // Deleting stops at two records, which keeps GoToRandom away from an empty model.
                if (FModel.size() < 3) {
                    break;
                }
                const int32_t id = GoToRandom(rng);
                FTable->Delete();
                FModel.erase(id);
                break;
            }
            default: {  // insert and cancel
                FTable->Append();
                // Normal keys stay below 1000, so 5000 can't clash with one, and a cancelled
                // insert that survived would show up as an extra last record.
                Field(u"ID").SetAsInteger(5000);
                FTable->Cancel();
                break;
            }
        }
        ExpectModel();
    }
    // A bookmark finds its record again; record numbers follow the order.
    FTable->First();
    FTable->Next();
    const platform::TBookmark mark = FTable->GetBookmark();
    EXPECT_EQ(FTable->RecNo(), 2);
    FTable->Last();
    FTable->GotoBookmark(mark);
    EXPECT_EQ(FTable->RecNo(), 2);
    // An empty bookmark counts as greater than a set one: the answer is 1 with the empty one on
    // the left and -1 with it on the right.
    EXPECT_EQ(FTable->CompareBookmarks({}, mark), 1);
    EXPECT_EQ(FTable->CompareBookmarks(mark, {}), -1);
    EXPECT_EQ(FTable->CompareBookmarks(mark, mark), 0);
    // Record numbers start at 1, so number 3 is the model entry two steps after the first.
    FTable->SetRecNo(3);
    EXPECT_EQ(Field(u"ID").AsInteger(), std::next(FModel.begin(), 2)->first);
}

// These counts are below the up to 15 starting rows, so the walks can run past what the buffers
// hold.
INSTANTIATE_TEST_SUITE_P(BufferCounts, DataSetModelTest, ::testing::Values(1, 2, 10));

// --- Misuse and field rules
// ------------------------------------------------------------------------

TEST_F(DataSetFixture, RefusedWritesAndMissingCursor) {
    FTable->Open();
    AppendRow(1, u"one");
    // AppendRow has already posted, so the dataset is back in browse state and the write is
    // refused.
    EXPECT_EQ(MessageOf([&] { Field(u"Name").SetAsString(u"x"); }),
              u"Table is not in edit or insert mode");
    FTable->Edit();
    // The field's own flag is tested even though the dataset is now in edit state. It stays set
    // for the rest of this test, which is why the later insert touches only ID.
    Field(u"Name").SetReadOnly(true);
    EXPECT_EQ(MessageOf([&] { Field(u"Name").SetAsString(u"x"); }),
              u"Field 'Name' cannot be modified");
    FTable->Cancel();
    EXPECT_FALSE(Field(u"ID").IsNull());
    EXPECT_TRUE(FTable->GetIsIndexField(Field(u"ID")));
    EXPECT_FALSE(FTable->GetIsIndexField(Field(u"Name")));
    // A key violation keeps the insert pending.
    FTable->Append();
    Field(u"ID").SetAsInteger(1);
    EXPECT_EQ(EngineCodeOf([&] { FTable->Post(); }), int(TARN_KEYVIOL));
    EXPECT_EQ(FTable->State(), platform::TDataSetState::dsInsert);
    FTable->Cancel();
    FTable->Close();

    testing::TTestTable none;
    none.SetSessionName(u"DataSets");
    none.SetDatabaseName(u"db");
    // With no cursor to work on, Open has to raise and undo itself: the dataset is inactive and no
    // flag is left holding the database.
    none.NoCursor = true;
    EXPECT_EQ(MessageOf([&] { none.Open(); }), u"Error creating table handle");
    EXPECT_FALSE(none.Active());
    EXPECT_EQ(none.DBFlags(), 0);
}

TEST_F(DataSetFixture, HoldsItsDatabaseOnlyWhileOpen) {
    FTable->Open();
    EXPECT_EQ(FTable->Database(), FDatabase.get());
    EXPECT_EQ(FDatabase->DataSetCount(), 1);
    // Another name closes the dataset first.
    FTable->SetDatabaseName(u"other");
    EXPECT_FALSE(FTable->Active());
    EXPECT_EQ(FDatabase->DataSetCount(), 0);
    FTable->SetDatabaseName(u"db");
    FTable->Open();
    // A dataset holds its database as long as one of its flags is set. Flag 3, set by hand,
    // outlasts Close, so the database is still held and a new name is refused. Clearing it drops
    // the last hold and Database() becomes null. The refused rename left the name "db", so the
    // next Open finds the database again.
    FTable->SetDBFlag(3, true);
    FTable->Close();
    EXPECT_EQ(FTable->Database(), FDatabase.get());
    EXPECT_EQ(MessageOf([&] { FTable->SetDatabaseName(u"other"); }),
              u"Cannot perform this operation on an open database");
    FTable->SetDBFlag(3, false);
    EXPECT_EQ(FTable->Database(), nullptr);
    // Closing the database closes its datasets.
    FTable->Open();
    FDatabase->Close();
    EXPECT_FALSE(FTable->Active());

    // A temporary database that goes with its session lets go of a dataset still holding it.
    testing::TTestTable byPath;
    byPath.SetSessionName(u"DataSets");
    // The folder path serves as the database name, for which the session makes a temporary
    // database.
    byPath.SetDatabaseName(FFolder.EnginePath());
    byPath.TableName = "people";
    byPath.Open();
    ASSERT_NE(byPath.Database(), nullptr);
    EXPECT_TRUE(byPath.Database()->Temporary());
    byPath.SetDBFlag(3, true);
    FSession.Close();
    EXPECT_FALSE(byPath.Active());
    // The temporary database is gone by now, so the dataset must have dropped its pointer and all
    // flags, including the one set by hand.
    EXPECT_EQ(byPath.Database(), nullptr);
    EXPECT_EQ(byPath.DBFlags(), 0);
}

TEST_F(DataSetFixture, CountsUnderACursorFilter) {
    FTable->Open();
    for (int32_t id = 1; id <= 10; ++id) {
        AppendRow(id, u"x");
    }
    TDataCursor* cursor = FTable->Cursor();
    // Of the keys 1 to 10 the filter passes 8, 9 and 10, hence a count of 3. The filter is set on
    // the cursor, beneath the dataset, so First is called to position again under it.
    TFilter* filter =
        cursor->AddFilter(nullptr, "ID > 7", nullptr, false, nullptr, false, false, false, false);
    cursor->ActivateFilter(filter);
    FTable->First();
    TTarnEngine& engine = *EngineComponent();
    ASSERT_TRUE(engine.FilterRecordCounts());
    EXPECT_EQ(FTable->RecordCount(), 3);
    EXPECT_FALSE(FTable->IsSequenced());
    // With the setting off, the count ignores the filter and gives all 10 records, and the dataset
    // counts as sequenced again although the filter is still active.
    engine.SetFilterRecordCounts(false);
    EXPECT_EQ(FTable->RecordCount(), 10);
    EXPECT_TRUE(FTable->IsSequenced());
    // The engine component is shared by all tests in the process, so the setting is put back for
    // those that follow.
    engine.SetFilterRecordCounts(true);
    cursor->DeactivateFilter(filter);
    EXPECT_EQ(FTable->RecordCount(), 10);
    EXPECT_TRUE(FTable->IsSequenced());
}

// --- Record locks between processes -------------------------------------------------------------

// In a fresh process: reads the first record of "people" and edits it (a lock under the
// pessimistic protocol); with `write` changes its name and writes it. Exit code: the engine
// error code met modulo 256 (10258 -> 18), 0 without error.
int EditInChild(const std::string& folder, bool write) {
    return testing::RunInChild(folder, [&](TDataDirectory& database) {
        TDataCursor cursor(&database, "people");
        cursor.OpenCursor(false, false);
        std::vector<uint8_t> record(size_t(cursor.GetRecordSize()));
        // The cursor must stand on a record before GetCurRecord can read it again with a lock,
        // hence the step to the first one.
        cursor.SetToBegin();
        cursor.GetNextRecord(record.data());
        // The second argument asks for the lock. An error answered as a result, not raised, ends
        // the child with 98.
        if (cursor.GetCurRecord(record.data(), true) != TARN_NONE) {
            return 98;
        }
        if (write) {
            // Room for the 20 characters the field declares and the closing zero.
            char name[21] = "child";
            cursor.SetFieldData(2, record.data(), name);
            cursor.ModifyRecord(record.data(), true);
        } else {
            cursor.CancelRecord();
        }
        cursor.CloseCursor();
        return 0;
    });
}

TEST_F(DataSetFixture, PessimisticEditLocksTheRecordForOtherProcesses) {
    FTable->Open();
    AppendRow(1, u"one");
    FTable->First();
    FTable->Edit();
    // Edit has locked the record at once under the session's default protocol. A process exit
    // status carries only eight bits, so the expected code is reduced in the same way as the
    // child's.
    EXPECT_EQ(EditInChild(FFolder.Path(), false), int(TARN_RECLOCKFAILED % 256));
    FTable->Cancel();
    EXPECT_EQ(EditInChild(FFolder.Path(), false), 0);
}

TEST_F(DataSetFixture, OptimisticPostOfARecordChangedMeanwhileFails) {
    // Under this protocol Edit takes no lock, so the child can write the record while the edit is
    // pending, and the conflict comes out only at Post.
    FSession.SetLockProtocol(TLockProtocol::lpOptimistic);
    FTable->Open();
    AppendRow(1, u"one");
    FTable->First();
    FTable->Edit();
    EXPECT_EQ(EditInChild(FFolder.Path(), true), 0);
    Field(u"Name").SetAsString(u"parent");
    // The record still exists but no longer matches what Edit read; the engine reports this with
    // the same code as a deleted record.
    EXPECT_EQ(EngineCodeOf([&] { FTable->Post(); }), int(TARN_KEYORRECDELETED));
    FTable->Cancel();
    // Cancel drops the pending edit and Refresh the rows read earlier, so that the child's name is
    // what First shows.
    FTable->Refresh();
    FTable->First();
    EXPECT_EQ(Field(u"Name").AsString(), u"child");
}

// --- BLOB streams
// ---------------------------------------------------------------------------------

TEST_F(DataSetFixture, WrittenBlobStaysOpenUntilPost) {
    FTable->Open();
    AppendRow(1, u"one");
    FTable->Edit();
    // Taken after Edit as the base for the later counts, so only BLOBs opened by the streams make
    // a difference.
    const int32_t before = FTable->Cursor()->OpenBlobCount();
    {
        auto w = Stream(TBlobStreamMode::bmWrite);
        EXPECT_EQ(w->Write("0123456789", 10), 10);
    }
    auto& notes = static_cast<platform::TBlobField&>(Field(u"Notes"));
    EXPECT_TRUE(notes.Modified());
    // The stream is already destroyed, yet its BLOB stays open: the written bytes belong to the
    // pending edit until Post stores them.
    EXPECT_EQ(FTable->Cursor()->OpenBlobCount(), before + 1);
    {
        auto r = Stream(TBlobStreamMode::bmRead);
        char got[16] = {};
        // A read stream opened during the edit sees the unposted bytes. Asking for 16 gives the 10
        // there are, and the next read gives 0 at the end. The zeroed buffer ends the text.
        EXPECT_EQ(r->Read(got, 16), 10);
        EXPECT_EQ(std::string(got), "0123456789");
        EXPECT_EQ(r->Read(got, 16), 0);
    }
    EXPECT_EQ(FTable->Cursor()->OpenBlobCount(), before + 1);
    FTable->Post();
    EXPECT_FALSE(notes.Modified());
    EXPECT_EQ(FTable->Cursor()->OpenBlobCount(), before);
    // Reopening makes the memo come from the table and not from the field's state during the edit.
    FTable->Close();
    FTable->Open();
    EXPECT_EQ(Field(u"Notes").AsString(), u"0123456789");
    EXPECT_EQ(MessageOf([&] { Stream(TBlobStreamMode::bmWrite); }),
              u"Table is not in edit or insert mode");
}

TEST_F(DataSetFixture, SeekSizeAndModes) {
    FTable->Open();
    AppendRow(1, u"one");
    FTable->Edit();
    Field(u"Notes").SetAsString(u"abcdefghijklmnopqrst");
    FTable->Post();

    FTable->Edit();
    {
        auto rw = Stream(TBlobStreamMode::bmReadWrite);
        EXPECT_EQ(rw->Size(), 20);
        EXPECT_EQ(rw->Position(), 0);
        // Setting the size it already has is no change, so the stream must not be marked modified.
        rw->SetSize(20);
        EXPECT_FALSE(rw->Modified());
        // Seeking past the end is allowed: 20 + 5 gives 25. The one byte written there makes both
        // size and position 26, so the step of -27 below would lead to -1.
        EXPECT_EQ(rw->Seek(5, TSeekOrigin::soEnd), 25);
        EXPECT_EQ(rw->Write("z", 1), 1);
        EXPECT_EQ(rw->Size(), 26);
        // A negative position is refused and the position stays.
        EXPECT_EQ(EngineCodeOf([&] { rw->Seek(-27, TSeekOrigin::soCurrent); }),
                  int(TARN_INVALIDBLOBOFFSET));
        EXPECT_EQ(rw->Position(), 26);
        // Cuts off all but the first three of the original letters, so Post stores "abc".
        rw->SetSize(3);
        EXPECT_EQ(rw->Size(), 3);
    }
    FTable->Post();
    EXPECT_EQ(Field(u"Notes").AsString(), u"abc");

    FTable->Edit();
    {
        // Opening for writing empties the BLOB straight away, so the stream counts as modified
        // before a byte is written. Cancel must still bring back the stored text.
        auto w = Stream(TBlobStreamMode::bmWrite);
        EXPECT_EQ(w->Size(), 0);
        EXPECT_TRUE(w->Modified());
    }
    FTable->Cancel();
    EXPECT_EQ(Field(u"Notes").AsString(), u"abc");
    // A read stream in browse state needs no edit.
    auto r = Stream(TBlobStreamMode::bmRead);
    char got[4] = {};
    EXPECT_EQ(r->Read(got, 3), 3);
    EXPECT_EQ(std::string(got), "abc");
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

TEST_F(DataSetFixture, CalculatedFieldsAndCopyOnAppend) {
    // Fields are created by hand before Open because a calculated one has no column in the table
    // to come from.
    FTable->CreateField(platform::TFieldType::ftInteger, u"ID");
    FTable->CreateField(platform::TFieldType::ftString, u"Name", platform::TFieldKind::fkData, 20);
    FTable->CreateField(platform::TFieldType::ftInteger, u"Twice",
                        platform::TFieldKind::fkCalculated);
    FTable->OnCalcFields = [&](platform::TDataSet& ds) {
        ds.FieldByName(u"Twice")->SetAsInteger(ds.FieldByName(u"ID")->AsInteger() * 2);
    };
    FTable->Open();
    AppendRow(4, u"four");
    AppendRow(9, u"nine");
    FTable->First();
    EXPECT_EQ(Field(u"Twice").AsInteger(), 8);
    FTable->Next();
    EXPECT_EQ(Field(u"Twice").AsInteger(), 18);

    // Append now starts from the values of the current record, key 4, so Name is already "four".
    // ID needs a new value, as a copied 4 would break the primary key.
    FTable->SetCopyOnAppend(true);
    FTable->First();
    FTable->Append();
    EXPECT_EQ(Field(u"Name").AsString(), u"four");
    Field(u"ID").SetAsInteger(12);
    FTable->Post();
    EXPECT_EQ(FTable->RecordCount(), 3);
    FTable->Last();
    EXPECT_EQ(Field(u"Name").AsString(), u"four");
    // Twice is worked out anew from ID 12, not carried over as 8. Key 12 is the highest, so Last
    // lands on the copy.
    EXPECT_EQ(Field(u"Twice").AsInteger(), 24);
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

TEST_F(DataSetFixture, LabelsOriginsAndWholeBlobReads) {
    FTable->Open();
    AppendRow(1, u"one");
    FTable->Edit();
    Field(u"Notes").SetAsString(u"memo text");
    FTable->Post();
    std::vector<uint8_t> bytes;
    // Field number 3 is Notes. The answer is the length, 9 for "memo text", and only that many
    // bytes of the vector are compared.
    EXPECT_EQ(FTable->GetBlobFieldData(3, bytes), 9);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 9), "memo text");
    // Reading the whole BLOB in one call leaves no handle open on it.
    EXPECT_EQ(FTable->Cursor()->OpenBlobCount(), 0);
    EXPECT_EQ(Field(u"Name").Origin(), u"people.Name");
    EXPECT_EQ(Field(u"Name").DisplayLabel(), u"");
    FTable->Close();

    // Descriptions become labels when asked for.
    TDataCursor cursor(FDatabase->Handle(), "people");
    // The cursor is opened exclusively to change the table's description, so the dataset had to be
    // closed first.
    cursor.OpenCursor(true, false);
    TFieldDescriptor name = *cursor.GetTableFieldDesc(2);
    name.Description = "Full name";
    cursor.SetTableFieldDesc(2, name);
    cursor.CloseCursor();
    // Labels are filled in during Open, so the option is set before it. ID has no description and
    // keeps an empty label.
    FTable->SetAutoDisplayLabels(true);
    FTable->Open();
    EXPECT_EQ(Field(u"Name").DisplayLabel(), u"Full name");
    EXPECT_EQ(Field(u"ID").DisplayLabel(), u"");
}

// In a fresh process: deletes the first record of "people".
int DeleteFirstInChild(const std::string& folder) {
    return testing::RunInChild(folder, [](TDataDirectory& database) {
        TDataCursor cursor(&database, "people");
        cursor.OpenCursor(false, false);
        std::vector<uint8_t> record(size_t(cursor.GetRecordSize()));
        cursor.SetToBegin();
        cursor.GetNextRecord(record.data());
        // Deletes the record the cursor stands on, which is why the first one is fetched
        // beforehand.
        cursor.DeleteRecord();
        cursor.CloseCursor();
        return 0;
    });
}

TEST_F(DataSetFixture, EditOfARecordAnotherProcessDeletedRaises) {
    FTable->Open();
    AppendRow(1, u"one");
    AppendRow(2, u"two");
    FTable->First();
    ASSERT_EQ(DeleteFirstInChild(FFolder.Path()), 0);
    // The dataset still shows record 1 from its buffer. Edit goes back to the table, finds the
    // record gone and raises before the state changes.
    EXPECT_EQ(EngineCodeOf([&] { FTable->Edit(); }), int(TARN_KEYORRECDELETED));
    EXPECT_EQ(FTable->State(), platform::TDataSetState::dsBrowse);
    FTable->Refresh();
    FTable->First();
    EXPECT_EQ(Field(u"ID").AsInteger(), 2);
    EXPECT_EQ(FTable->RecordCount(), 1);
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// A data module places its database before the session it names exists: the database waits in
// the default session's list and moves to its session when a dataset first needs it.
TEST(DataModuleTest, DatabaseNamingALaterSessionMovesThereOnFirstUse) {
    testing::TTempFolder folder;
    platform::TComponent module;
    TTarnDatabase db(&module);
    db.SetSessionName(u"ModuleSession");
    db.SetDatabaseName(u"moduledb");
    db.SetDirectory(folder.EnginePath());
    // No session has the wanted name yet, so the database falls back to the default one but
    // remembers the name.
    EXPECT_EQ(db.Session(), DefaultSession());
    TTarnSession session(&module);
    session.SetSessionName(u"ModuleSession");
    session.SetLockProtocol(TLockProtocol::lpOptimistic);

    {
        // Another session creates the table, so that the database under test stays unopened and
        // unmoved until the dataset asks for it.
        TTarnSession maker;
        maker.SetSessionName(u"ItemsMaker");
        TTarnDatabase& made = maker.OpenDatabase(folder.EnginePath());
        testing::CreateTable(made.Handle(), "items", {tarn::Field("ID", kFieldInteger)}, {1});
    }
    // Naming the new session is not enough to move the database.
    EXPECT_EQ(db.Session(), DefaultSession());
    testing::TTestTable items(&module);
    items.SetSessionName(u"ModuleSession");
    items.SetDatabaseName(u"moduledb");
    items.TableName = "items";
    // The dataset looks for "moduledb" in its session, and this moves the waiting database there
    // and connects it.
    items.Open();
    EXPECT_EQ(items.Database(), &db);
    EXPECT_EQ(db.Session(), &session);
    EXPECT_TRUE(db.Connected());
    // The protocol was chosen before the session was first used, and must have reached the core
    // session, where optimistic is 1.
    EXPECT_EQ(session.CoreSession()->LockProtocol(), 1);
    items.Close();
}

}  // namespace
}  // namespace tarn
