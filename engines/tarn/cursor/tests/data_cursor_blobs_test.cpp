// BLOB buffers opened with their whole record, releasing the unchanged ones, and field lookup
// on a cursor that addresses its fields by number.

#include <string>
#include <vector>

#include "engines/tarn/cursor/tests/cursor_fixture.h"

namespace tarn {
namespace {

// Every test works on a single record of "docs", whose BLOB fields are numbers 2 and 4, through
// the cursor C and the record buffer R. R is sized once the cursor is open.
class DataCursorBlobsTest : public DataCursorTest {
protected:
    void SetUp() override {
        DataCursorTest::SetUp();
        TCreateTableDef def;
        def.Fields = {Field("Id", kFieldInteger), Field("Notes", kFieldBlob, 0, kSubtypeMemo),
                      Field("Title", kFieldString, 20),
                      Field("Picture", kFieldBlob, 0, kSubtypeGraphic)};
        def.Indexes[0] = IndexOn("", {1}, true);
        C = std::make_unique<TDataCursor>(FDb, "docs");
        C->CreateTable(def);
        C->OpenCursor(true);
        R.resize(static_cast<size_t>(C->GetRecordSize()));
    }
    void TearDown() override {
        // The cursor was built on FDb, so it goes before the base fixture is torn down.
        C.reset();
        DataCursorTest::TearDown();
    }
    // Appends a record and reads it back into R.
    void Append(int32_t id, const std::string& notes, const std::string& picture) {
        C->InitRecord(R.data());
        C->SetFieldData(1, R.data(), &id);
        C->SetFieldData(3, R.data(), "title");
        for (const auto& [field, value] : {std::pair{2, notes}, std::pair{4, picture}}) {
            // Mode 2 opens the value for writing; the tests pass 1 to read. Both buffers stay open
            // until AppendRecord has stored them, and only then does FreeAllBlobs give them up.
            C->OpenBlob(field, R.data(), 2);
            C->PutBlob(field, R.data(), 0, value.data(), static_cast<int32_t>(value.size()));
        }
        C->AppendRecord(R.data());
        C->FreeAllBlobs(true);
        // Reading back takes the first record in the active order, which is the appended one only
        // while the table holds no other.
        C->SetToBegin();
        ASSERT_EQ(C->GetNextRecord(R.data()), TARN_NONE);
    }
    // The field must already be open in `record`: on a released one GetBlobSize raises
    // TARN_INVALIDBLOBHANDLE.
    std::string Value(int32_t field, const std::vector<uint8_t>& record) {
        std::string s(static_cast<size_t>(C->GetBlobSize(field, record.data())), '\0');
        C->GetBlob(field, record.data(), 0, s.data(), static_cast<int32_t>(s.size()));
        return s;
    }
    std::unique_ptr<TDataCursor> C;
    std::vector<uint8_t> R;
};

TEST_F(DataCursorBlobsTest, OpenAllBlobsOpensEveryBlobFieldForReadingOnly) {
    Append(1, "first notes", "pixels");
    C->OpenAllBlobs(R.data());
    EXPECT_EQ(C->OpenBlobCount(), 2);
    EXPECT_EQ(Value(2, R), "first notes");
    EXPECT_EQ(Value(4, R), "pixels");
    // Values opened with their record are never changed.
    C->PutBlob(2, R.data(), 0, "XX", 2);
    C->TruncateBlob(4, R.data(), 0);
    EXPECT_EQ(Value(2, R), "first notes");
    EXPECT_EQ(Value(4, R), "pixels");
    EXPECT_FALSE(C->IsFieldNull(4, R.data()));
    // A record write with them open stores the record's own values.
    C->SetFieldData(3, R.data(), "changed");
    C->ModifyRecord(R.data());
    C->FreeAllBlobs(true);
    C->SetToBegin();
    ASSERT_EQ(C->GetNextRecord(R.data()), TARN_NONE);
    C->OpenBlob(2, R.data(), 1);
    EXPECT_EQ(Value(2, R), "first notes");
    C->FreeBlob(2, R.data());
}

TEST_F(DataCursorBlobsTest, OpenAllBlobsAddsAnOpenToAValueAlreadyOpen) {
    Append(1, "notes", "pixels");
    C->OpenBlob(2, R.data(), 2);
    C->OpenAllBlobs(R.data());
    // Two buffers, not three: "Notes" now has one buffer with two opens, and "Picture" has the
    // other. It therefore takes two FreeBlob calls to release "Notes", and the first leaves the
    // value readable.
    EXPECT_EQ(C->OpenBlobCount(), 2);
    // The value keeps the mode it was first opened with.
    C->PutBlob(2, R.data(), 0, "N", 1);
    EXPECT_EQ(Value(2, R), "Notes");
    C->FreeBlob(2, R.data());
    EXPECT_EQ(Value(2, R), "Notes");
    C->FreeBlob(2, R.data());
    ExpectCode(TARN_INVALIDBLOBHANDLE, [&] { C->GetBlobSize(2, R.data()); });
}

TEST_F(DataCursorBlobsTest, OpenAllBlobsAtTheLimitReleasesTheOpensItMade) {
    Append(1, "notes", "pixels");
    // Every copy of the stored record opens a buffer of its own.
    std::vector<std::vector<uint8_t>> copies(127, R);
    for (auto& copy : copies) {
        C->OpenBlob(2, copy.data(), 1);
    }
    // R needs two more buffers on top of the 127 open ones. The refused call must bring the count
    // back to 127 and leave no trace in the record's bytes, so they are compared with this
    // snapshot.
    const std::vector<uint8_t> before = R;
    ExpectCode(TARN_OPENBLOBLIMIT, [&] { C->OpenAllBlobs(R.data()); });
    EXPECT_EQ(C->OpenBlobCount(), 127);
    EXPECT_EQ(R, before);
    C->FreeAllBlobs(true);
    // With the copies' buffers gone the same call succeeds on the same record, so the refusal did
    // not spoil it.
    C->OpenAllBlobs(R.data());
    EXPECT_EQ(Value(4, R), "pixels");
}

TEST_F(DataCursorBlobsTest, FreeUnchangedBlobsKeepsChangedValuesUntilTheWrite) {
    Append(1, "old notes", "pixels");
    C->OpenBlob(2, R.data(), 2);
    // Cutting "old notes" to 3 bytes leaves "old" and marks the value as changed. "Picture" is
    // also opened for writing but never touched, so it is the one released below.
    C->TruncateBlob(2, R.data(), 3);
    C->OpenBlob(4, R.data(), 2);
    C->FreeUnchangedBlobs(R.data());
    EXPECT_EQ(C->OpenBlobCount(), 1);
    EXPECT_EQ(Value(2, R), "old");
    ExpectCode(TARN_INVALIDBLOBHANDLE, [&] { C->GetBlobSize(4, R.data()); });
    // The changed value has to be still open here, since this write is what stores it.
    C->ModifyRecord(R.data());
    C->FreeAllBlobs(true);
    C->SetToBegin();
    ASSERT_EQ(C->GetNextRecord(R.data()), TARN_NONE);
    C->OpenAllBlobs(R.data());
    EXPECT_EQ(Value(2, R), "old");
    EXPECT_EQ(Value(4, R), "pixels");
    C->FreeUnchangedBlobs(R.data());
    EXPECT_EQ(C->OpenBlobCount(), 0);
}

TEST_F(DataCursorBlobsTest, FreeUnchangedBlobsReleasesAutoFreeValuesWithTheirChanges) {
    Append(1, "notes", "pixels");
    // The last argument makes the value auto-free, which is why the change below does not keep it
    // open. Reopening it then reads the stored "notes".
    C->OpenBlob(2, R.data(), 2, true);
    C->PutBlob(2, R.data(), 0, "lost", 4);
    C->FreeUnchangedBlobs(R.data());
    EXPECT_EQ(C->OpenBlobCount(), 0);
    C->OpenBlob(2, R.data(), 1);
    EXPECT_EQ(Value(2, R), "notes");
    C->FreeBlob(2, R.data());
}

TEST_F(DataCursorBlobsTest, FreeUnchangedBlobsLeavesNullFields) {
    // An empty value reads as NULL: the field is not released, and FreeAllBlobs takes it.
    Append(1, "notes", "");
    // Both fields are opened, the NULL one included, so one buffer remains after "Notes" is
    // released.
    C->OpenAllBlobs(R.data());
    ASSERT_TRUE(C->IsFieldNull(4, R.data()));
    C->FreeUnchangedBlobs(R.data());
    EXPECT_EQ(C->OpenBlobCount(), 1);
    EXPECT_EQ(C->GetBlobSize(4, R.data()), 0);
    C->FreeAllBlobs(true);
    EXPECT_EQ(C->OpenBlobCount(), 0);
}

TEST_F(DataCursorBlobsTest, FieldMappedCursorLooksFieldsUpByNumber) {
    // Fields Id, Title, Picture: positions 1..3 carry the numbers 1, 3 and 4.
    std::vector<TFieldDescriptor> fields = C->Fields();
    // Index 1 is "Notes", field number 2. The remaining descriptors keep their numbers, so
    // positions and numbers differ from the second entry on.
    fields.erase(fields.begin() + 1);
    C->SetFieldDescs(fields);
    ASSERT_EQ(C->GetFieldCount(), 3);
    EXPECT_EQ(C->GetFieldDesc(2)->Name, "Title");
    // Unmapped, the argument is a position, and the list ends at 3.
    EXPECT_EQ(C->GetFieldDesc(4), nullptr);
    C->SetFieldMapped(true);
    EXPECT_EQ(C->GetFieldDesc(1)->Name, "Id");
    // Mapped, the argument is a field number, and number 2 left with "Notes".
    EXPECT_EQ(C->GetFieldDesc(2), nullptr);
    EXPECT_EQ(C->GetFieldDesc(3)->Name, "Title");
    EXPECT_EQ(C->GetFieldDesc(4)->Name, "Picture");
    EXPECT_EQ(C->GetFieldDesc(-1)->FieldNumber, kRecordIDFieldNumber);
    // Positions and names still address the cursor's list.
    EXPECT_EQ(C->FieldDescAt(2).Name, "Title");
    EXPECT_EQ(C->FieldDescAt(3).Name, "Picture");
    EXPECT_EQ(C->FindFieldDesc("Picture").FieldNumber, 4);
    // Position 4 is past the end even though a field numbered 4 exists. FieldDescAt raises an
    // error where GetFieldDesc answers null.
    ExpectCode(TARN_OUTOFRANGE, [&] { C->FieldDescAt(4); });
}

}  // namespace
}  // namespace tarn
