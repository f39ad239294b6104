/*
 * Keeps a table as a vector of rows and serves it through the record-buffer calls of TDataSet.
 * GetRecord moves a row cursor, skips rows that IsVisible rejects and copies the row into the
 * given buffer. Field access then works on the buffer ActiveRecBuf picks for the current state,
 * and InternalPost copies that buffer back into the table. BLOB content travels beside each buffer
 * in FBlobs, so code that copies a record must copy both. InternalOpen computes the offsets and
 * allocates the scratch buffers that the rest relies on; the rows themselves survive a close.
 */
#include "platform/data/tests/memory_data_set.h"

#include <algorithm>

#include "platform/data/collection.h"

namespace platform::testing {

// A BLOB stream over the side-table entry of one field of one buffer: the content is copied in
// at creation and written back (with a field-change event) when the stream goes.
class TMemoryDataSet::BlobStream : public TMemoryStream {
public:
    BlobStream(TMemoryDataSet& dataSet, TField& field, TRecordBuffer buffer, TBlobStreamMode mode)
        : FDataSet(dataSet), FField(field), FBuffer(buffer), FMode(mode) {
        std::optional<std::vector<uint8_t>>& slot = Slot();
        // Write mode discards the old content at once and counts as modified, so a stream closed
        // without any write leaves the field null.
        if (mode == TBlobStreamMode::bmWrite) {
            slot.reset();
            FModified = true;
        } else if (slot) {
            Write(slot->data(), int64_t(slot->size()));
            Seek(0, TSeekOrigin::soBeginning);
        }
        // Separates the Write above, which only loads existing content, from the caller's writes.
        // Without it, loading in read mode would raise the read-only error.
        FLoaded = true;
    }
    ~BlobStream() override {
        if (!FModified) {
            return;
        }
        std::optional<std::vector<uint8_t>>& slot = Slot();
        // An empty stream is stored as null, so a zero-length BLOB and a null one cannot be told
        // apart afterwards.
        if (Size() > 0) {
            slot = Bytes();
        } else {
            slot.reset();
        }
        // Keeps the record's not-null byte in step with the side table, since GetFieldData looks
        // only at that byte. The 8 skips the buffer header, which the column offsets leave out.
        FBuffer[std::size_t(8 + FDataSet.FColumnOffsets[std::size_t(FField.FieldNo() - 1)])] =
            std::byte(slot ? 1 : 0);
        // A destructor is implicitly noexcept, so an exception leaving an event handler here would
        // end the program.
        try {
            FDataSet.DataEvent(TDataEvent::deFieldChange, &FField);
        } catch (...) {
        }
    }
    int64_t Write(const void* buffer, int64_t count) override {
        if (FLoaded) {
            if (FMode == TBlobStreamMode::bmRead) {
                DatabaseErrorFmt(dbtext::SFieldReadOnly, {FField.DisplayName()});
            }
            FModified = true;
        }
        return TMemoryStream::Write(buffer, count);
    }
    void SetSize(int64_t size) override {
        if (FLoaded) {
            FModified = true;
        }
        TMemoryStream::SetSize(size);
    }

private:
    // Looked up by buffer address on each use. FieldNo counts from 1, so field 1 has entry 0.
    std::optional<std::vector<uint8_t>>& Slot() {
        return FDataSet.FBlobs[FBuffer][std::size_t(FField.FieldNo() - 1)];
    }

    TMemoryDataSet& FDataSet;
    TField& FField;
    TRecordBuffer FBuffer;
    TBlobStreamMode FMode;
    bool FModified = false;
    bool FLoaded = false;
};

// Values go to columns by position and must not outnumber them; columns without a value stay null,
// apart from auto-increment ones, which InternalPost numbers. A data set that was closed is closed
// again, and the new row stays in FRows.
void TMemoryDataSet::AddRow(const std::vector<Variant>& values) {
    // Through a scratch data set state would be heavy; write the field-buffer forms directly by
    // borrowing a buffer and the fields of an open data set.
    const bool wasActive = Active();
    if (!wasActive) {
        Open();
    }
    Append();
    for (std::size_t i = 0; i < values.size(); ++i) {
        FieldByName(FColumns[i].name)->SetAsVariant(values[i]);
    }
    Post();
    if (!wasActive) {
        Close();
    }
}

// The order matters: FieldNo() - 1 is used elsewhere as the index into FColumnOffsets and the BLOB
// vectors, both of which follow FColumns.
void TMemoryDataSet::InternalInitFieldDefs() {
    FieldDefs().BeginUpdate();
    FieldDefs().Clear();
    for (const MemoryColumn& column : FColumns) {
        FieldDefs().Add(column.name, column.type, column.size, column.required);
    }
    FieldDefs().EndUpdate();
}

void TMemoryDataSet::InternalOpen() {
    InternalInitFieldDefs();
    if (FieldCount() == 0) {
        CreateFields();
    }
    BindFields(true);
    FColumnOffsets.clear();
    int offset = 0;
    for (const MemoryColumn& column : FColumns) {
        FColumnOffsets.push_back(offset);
        // A throwaway field of the column's type tells how many bytes its buffer form takes. For
        // data sizes 4 and 8 the offsets are 0 and 5, FDataSize is 14 and FCalcOffset is 22.
        std::unique_ptr<TField> probe = CreateFieldForType(column.type, column.name);
        if (column.size != 0) {
            probe->SetSize(column.size);
        }
        offset += 1 + probe->DataSize();
    }
    FDataSize = offset;
    FCalcOffset = 8 + FDataSize;
    FBufferSize = FCalcOffset + CalcFieldsSize();
    for (Row& row : FRows) {
        row.data.resize(std::size_t(FDataSize));
        row.blobs.resize(FColumns.size());
    }
    SetBookmarkSize(4);
    // Must follow the size computation above, because AllocRecordBuffer uses FBufferSize.
    // FOldBuffer holds the record as it was before an edit; FTestBuffer is where IsVisible
    // examines rows.
    FOldBuffer = AllocRecordBuffer();
    FTestBuffer = AllocRecordBuffer();
    FCursor = -1;
    FOpen = true;
}

void TMemoryDataSet::InternalClose() {
    if (FOldBuffer != nullptr) {
        FreeRecordBuffer(FOldBuffer);
    }
    if (FTestBuffer != nullptr) {
        FreeRecordBuffer(FTestBuffer);
    }
    BindFields(false);
    DestroyFields();
    FOpen = false;
}

// The trailing parentheses zero the bytes, so every field starts out null. The side-table entry is
// sized here so that BLOB slots can be indexed straight away.
TRecordBuffer TMemoryDataSet::AllocRecordBuffer() {
    TRecordBuffer buffer = new std::byte[std::size_t(FBufferSize)]();
    FBlobs[buffer].resize(FColumns.size());
    return buffer;
}

void TMemoryDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
    // The entry has to go with the buffer: a later allocation may get the same address and would
    // otherwise inherit these BLOBs.
    FBlobs.erase(buffer);
    delete[] buffer;
    buffer = nullptr;
}

// Fills the field data, BLOBs, bookmark flag and row id, but not the calculated area; GetRecord
// has that filled afterwards by GetCalcFields.
void TMemoryDataSet::ReadRow(int index, TRecordBuffer buffer) {
    const Row& row = FRows[std::size_t(index)];
    std::memcpy(buffer + 8, row.data.data(), std::size_t(FDataSize));
    FBlobs[buffer] = row.blobs;
    SetBookmarkFlag(buffer, TBookmarkFlag::bfCurrent);
    std::memcpy(buffer + 4, &row.id, 4);
}

// Loads the row into FTestBuffer and switches to dsFilter, so that ordinary field access reads the
// row under test instead of the active record. FCursor is not touched, which lets the counting
// methods call this for any row.
bool TMemoryDataSet::IsVisible(int index) {
    ReadRow(index, FTestBuffer);
    const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
    const TRecordBuffer savedFilter = FilterBuffer();
    SetFilterBuffer(FTestBuffer);
    bool visible = true;
    try {
        if (FMasterLink.Active() && !FMasterLink.Fields().empty()) {
            const std::vector<TField*> detail = GetFieldList(FDetailFields);
            // Detail and master fields are paired by position, so there must be at least as many
            // master fields as detail fields. The first mismatch ends the loop.
            for (std::size_t i = 0; i < detail.size() && visible; ++i) {
                visible = detail[i]->AsVariant() == FMasterLink.Fields()[i]->AsVariant();
            }
        }
        if (visible && Filtered() && !Filter().empty()) {
            const std::u16string& text = Filter();
            // For "City=Oslo" eq is 4, the field name is "City" and the value "Oslo". The
            // comparison is on the field's text, and spaces around the sign would count.
            const std::size_t eq = text.find(u'=');
            const std::u16string value = text.substr(eq + 1);
            const std::u16string actual = FieldByName(text.substr(0, eq))->AsString();
            visible = FilterOptions().Contains(TFilterOption::foCaseInsensitive)
                          ? SameName(actual, value)
                          : actual == value;
        }
    } catch (...) {
        // State and filter buffer must be put back before rethrowing, or later field access would
        // keep reading the test buffer.
        SetFilterBuffer(savedFilter);
        RestoreState(saved);
        throw;
    }
    SetFilterBuffer(savedFilter);
    RestoreState(saved);
    // The record filter is asked last, only for rows that passed the master and text conditions,
    // and after the state has been restored.
    if (visible && Filtered()) {
        visible = DoFilterRecord(FTestBuffer);
    }
    return visible;
}

// FCursor runs from -1 (before the first row) to the row count (after the last). With three rows
// and row 1 hidden, gmNext from 0 lands on 2, and the next call reports grEOF with the cursor at
// 3.
TGetResult TMemoryDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
    const int count = int(FRows.size());
    switch (mode) {
        case TGetMode::gmCurrent:
            if (FCursor < 0 || FCursor >= count || !IsVisible(FCursor)) {
                return TGetResult::grError;
            }
            break;
        case TGetMode::gmNext:
            do {
                ++FCursor;
            } while (FCursor < count && !IsVisible(FCursor));
            if (FCursor >= count) {
                // Repeated calls at the end would push the cursor further out; pinning it lets a
                // following gmPrior start at the last row.
                FCursor = count;
                return TGetResult::grEOF;
            }
            break;
        case TGetMode::gmPrior:
            if (FCursor > count) {
                FCursor = count;
            }
            do {
                --FCursor;
            } while (FCursor >= 0 && !IsVisible(FCursor));
            if (FCursor < 0) {
                FCursor = -1;
                return TGetResult::grBOF;
            }
            break;
    }
    ReadRow(FCursor, buffer);
    GetCalcFields(buffer);
    return TGetResult::grOK;
}

// Bookmarks hold row ids because indexes shift with each insert or delete. Returns -1 when the row
// is gone.
int TMemoryDataSet::IndexOfId(int32_t id) const {
    for (std::size_t i = 0; i < FRows.size(); ++i) {
        if (FRows[i].id == id) {
            return int(i);
        }
    }
    return -1;
}

void TMemoryDataSet::InternalGotoBookmark(const std::byte* bookmark) {
    int32_t id = 0;
    std::memcpy(&id, bookmark, 4);
    const int index = IndexOfId(id);
    if (index < 0) {
        DatabaseError(dbtext::SRecordNotFound, this);
    }
    FCursor = index;
}

void TMemoryDataSet::InternalInitRecord(TRecordBuffer buffer) {
    std::memset(buffer + 8, 0, std::size_t(FDataSize));
    FBlobs[buffer].assign(FColumns.size(), std::nullopt);
}

void TMemoryDataSet::InternalEdit() {
    std::memcpy(FOldBuffer, ActiveBuffer(), std::size_t(FBufferSize));
    // The memcpy covers only the buffer's own bytes, so the BLOBs need their own copy for old
    // values to be complete.
    FBlobs[FOldBuffer] = FBlobs[ActiveBuffer()];
}

void TMemoryDataSet::WriteBack(Row& row, TRecordBuffer buffer) {
    row.data.assign(buffer + 8, buffer + 8 + FDataSize);
    row.blobs = FBlobs[buffer];
}

void TMemoryDataSet::InternalPost() {
    TDataSet::InternalPost();
    TRecordBuffer buffer = ActiveBuffer();
    if (State() == TDataSetState::dsEdit) {
        // Relies on FCursor still naming the row being edited.
        WriteBack(FRows[std::size_t(FCursor)], buffer);
        return;
    }
    // Insert: auto-increment columns get their numbers; the row goes before the record the
    // buffer's bookmark names, or at the end for an append.
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
        if (FColumns[i].type == TFieldType::ftAutoInc) {
            // Replaces any value assigned to the column, and has to happen before WriteBack copies
            // the buffer into the row.
            const int32_t value = FNextAutoInc++;
            buffer[std::size_t(8 + FColumnOffsets[i])] = std::byte{1};
            std::memcpy(buffer + 8 + FColumnOffsets[i] + 1, &value, 4);
        }
    }
    Row row{FNextId++, {}, {}};
    WriteBack(row, buffer);
    int position = int(FRows.size());
    if (GetBookmarkFlag(buffer) == TBookmarkFlag::bfInserted) {
        // With rows of ids 1, 2 and 3 and a bookmark of 2, the position is 1 and the new row lands
        // between ids 1 and 2. If the named row no longer exists, the row goes to the end.
        int32_t before = 0;
        std::memcpy(&before, buffer + 4, 4);
        const int index = IndexOfId(before);
        if (index >= 0) {
            position = index;
        }
    } else if (GetBookmarkFlag(buffer) == TBookmarkFlag::bfBOF) {
        position = 0;
    }
    FRows.insert(FRows.begin() + position, std::move(row));
    FCursor = position;
}

void TMemoryDataSet::InternalDelete() {
    // FCursor keeps its value and so names the row that followed. After deleting the last row it
    // equals the count, which gmCurrent answers with grError.
    FRows.erase(FRows.begin() + FCursor);
}

// Tests every row on each call, as nothing is cached. The const_cast is needed because IsVisible
// writes to the scratch buffer and switches the state.
int TMemoryDataSet::GetRecordCount() const {
    ++const_cast<TMemoryDataSet*>(this)->RecordCountCalls;
    auto* self = const_cast<TMemoryDataSet*>(this);
    int count = 0;
    for (int i = 0; i < int(FRows.size()); ++i) {
        if (self->IsVisible(i)) {
            ++count;
        }
    }
    return count;
}

// Counts visible rows from 1 up to the active one: with ids 1, 2 and 3 and id 2 hidden, id 3 is
// number 2. Returns -1 if the active row is not among the visible ones.
int TMemoryDataSet::GetRecNo() const {
    if (IsEmpty() || State() == TDataSetState::dsInsert) {
        return -1;
    }
    int32_t id = 0;
    std::memcpy(&id, ActiveBuffer() + 4, 4);
    auto* self = const_cast<TMemoryDataSet*>(this);
    int number = 0;
    for (int i = 0; i < int(FRows.size()); ++i) {
        if (self->IsVisible(i)) {
            ++number;
            if (FRows[std::size_t(i)].id == id) {
                return number;
            }
        }
    }
    return -1;
}

// Null means there is no record to work on: GetFieldData then reports null, and CreateBlobStream
// hands out an unattached stream.
TRecordBuffer TMemoryDataSet::ActiveRecBuf() const {
    switch (State()) {
        case TDataSetState::dsBrowse:
        case TDataSetState::dsBlockRead:
            return IsEmpty() ? nullptr : ActiveBuffer();
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert:
            return ActiveBuffer();
        case TDataSetState::dsCalcFields:
            return CalcBuffer();
        case TDataSetState::dsFilter:
            return FilterBuffer();
        case TDataSetState::dsOldValue:
            return FOldBuffer;
        default:
            return nullptr;
    }
}

bool TMemoryDataSet::GetFieldData(const TField& field, std::byte* buffer) {
    TRecordBuffer record = ActiveRecBuf();
    if (record == nullptr) {
        return false;
    }
    // Fields with a positive FieldNo live in the stored area; the others use the calculated area
    // at their own offset. Both begin with the not-null byte.
    const std::byte* slot = field.FieldNo() > 0
                                ? record + 8 + FColumnOffsets[std::size_t(field.FieldNo() - 1)]
                                : record + FCalcOffset + field.Offset();
    if (slot[0] == std::byte{0}) {
        return false;
    }
    // A null buffer asks only whether the field has a value.
    if (buffer != nullptr && field.DataSize() > 0) {
        std::memcpy(buffer, slot + 1, std::size_t(field.DataSize()));
    }
    return true;
}

void TMemoryDataSet::SetFieldData(TField& field, const std::byte* buffer) {
    CheckFieldWritable(field);
    TRecordBuffer record = ActiveRecBuf();
    // While calculated fields are being computed, only those may be written, not stored ones.
    if (field.FieldNo() > 0 && State() == TDataSetState::dsCalcFields) {
        DatabaseError(dbtext::SNotEditing, this);
    }
    // Runs before the slot changes, so a value rejected by an exception leaves the record as it
    // was.
    field.Validate(buffer);
    std::byte* slot = field.FieldNo() > 0
                          ? record + 8 + FColumnOffsets[std::size_t(field.FieldNo() - 1)]
                          : record + FCalcOffset + field.Offset();
    slot[0] = std::byte(buffer != nullptr ? 1 : 0);
    if (field.DataSize() > 0) {
        if (buffer != nullptr) {
            std::memcpy(slot + 1, buffer, std::size_t(field.DataSize()));
        } else {
            std::memset(slot + 1, 0, std::size_t(field.DataSize()));
        }
    }
    if (State() != TDataSetState::dsCalcFields && State() != TDataSetState::dsFilter &&
        State() != TDataSetState::dsNewValue) {
        DataEvent(TDataEvent::deFieldChange, &field);
    }
}

Variant TMemoryDataSet::GetStateFieldValue(TDataSetState state, const TField& field) {
    // FOldBuffer is filled only by InternalEdit, so in other states it may hold an earlier record.
    if (state == TDataSetState::dsOldValue && this->State() != TDataSetState::dsEdit) {
        // Outside an edit the old value is the current one.
        return field.AsVariant();
    }
    return TDataSet::GetStateFieldValue(state, field);
}

std::unique_ptr<TStream> TMemoryDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
    TRecordBuffer record = ActiveRecBuf();
    if (record == nullptr) {
        return std::make_unique<TMemoryStream>();
    }
    if (mode != TBlobStreamMode::bmRead) {
        CheckFieldWritable(field);
    }
    // The stream writes back in its destructor through this buffer, so it must be destroyed before
    // the record is posted or the buffer freed.
    return std::make_unique<BlobStream>(*this, field, record, mode);
}

// Visibility depends on the master's current values and is tested while reading, so the rows have
// to be fetched again from the start.
void TMemoryDataSet::MasterChanged() {
    if (Active()) {
        First();
    }
}

}  // namespace platform::testing
