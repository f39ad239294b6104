// The Tarn datasets over the table cursor. Design notes:
//  1. A record buffer holds the cursor's record, then the calculated-field area, then the
//     record information and the bookmark (layout in the header). Every fetch writes all four,
//     so a buffer never keeps another record's bookmark.
//  2. Field values cross between the cursor's stored form and the platform's field-buffer form
//     in one place each (StoredToFieldBuffer / FieldBufferToStored): the forms agree but for
//     Booleans (0/1 stored, 0/-1 in field buffers) and for lengths (copies never run past the
//     shorter of the two).
//  3. The usage flags of TTarnDBDataSet hold the database: the first set flag opens it through
//     the session, clearing the last gives it back, so whole-table operations can hold the
//     database while the cursor is closed.
//  4. A fetch turns every exception into its engine code (11047 for others) and keeps the
//     exception: end codes are results, other codes are raised only when the caller asks.

#include "engines/tarn/components/tarn_data_set.h"

#include <algorithm>
#include <cstring>

#include "engines/tarn/components/tarn_blob_stream.h"
#include "engines/tarn/components/tarn_component_texts.h"
#include "engines/tarn/components/tarn_database.h"
#include "engines/tarn/components/tarn_engine.h"
#include "engines/tarn/components/tarn_session.h"
#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_file.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/index_file.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "platform/data/blob_field.h"
#include "platform/data/db_error.h"

namespace tarn {

using platform::TBookmarkFlag;
using platform::TDataSetState;
using platform::TFieldType;
using platform::TGetMode;
using platform::TGetResult;
using platform::TRecordBuffer;

namespace {

// Size of the stack buffers through which GetFieldData and SetFieldData pass one stored value.
// Both refuse a column whose DataSize is larger before anything is copied, so a new, wider column
// type needs this raised.
constexpr size_t kMaxStoredValue = 1040;

// Writes exactly the field's DataSize bytes for non-Boolean types. A negative DataSize counts as
// 0, because converting it to size_t unchanged would give a huge length.
void StoredToFieldBuffer(const TFieldDescriptor& d, const uint8_t* stored,
                         const platform::TField& field, std::byte* buffer) {
    const size_t size = size_t(std::max(field.DataSize(), 0));
    if (d.DataType == kFieldBoolean) {
        int16_t v = 0;
        std::memcpy(&v, stored, 2);
        // A stored 1 becomes -1, all bits set, which is the true value field buffers use; a stored
        // 0 stays 0.
        const int16_t b = v != 0 ? -1 : 0;
        std::memcpy(buffer, &b, std::min<size_t>(2, size));
        return;
    }
    // Clearing first gives the bytes beyond the stored value a known content: 4 stored bytes in an
    // 8-byte field buffer leave 4 zeros after them.
    std::memset(buffer, 0, size);
    std::memcpy(buffer, stored, std::min<size_t>(size, d.DataSize));
}

// The reverse of StoredToFieldBuffer. The whole stored value is zeroed first, so a short field
// buffer leaves no stack contents in the record.
void FieldBufferToStored(const TFieldDescriptor& d, const std::byte* buffer,
                         const platform::TField& field, uint8_t* stored) {
    const size_t size = size_t(std::max(field.DataSize(), 0));
    std::memset(stored, 0, d.DataSize);
    if (d.DataType == kFieldBoolean) {
        int16_t v = 0;
        std::memcpy(&v, buffer, std::min<size_t>(2, size));
        const int16_t b = v != 0 ? 1 : 0;
        std::memcpy(stored, &b, 2);
        return;
    }
    std::memcpy(stored, buffer, std::min<size_t>(size, d.DataSize));
    // The last byte is reserved for the terminator even when the text fills the column: with a
    // DataSize of 21 at most 20 bytes of text survive.
    if (d.DataType == kFieldString && d.DataSize > 0) {
        stored[d.DataSize - 1] = 0;
    }
}

// A key edit counts as editing here, so closing the dataset cancels it just like an edit or
// insert.
bool IsEditingState(TDataSetState s) {
    return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert ||
           s == TDataSetState::dsSetKey;
}

}  // namespace

// --- TTarnBaseDataSet ---------------------------------------------------------------------------

void TTarnBaseDataSet::AddFieldDesc(const TTarnFieldDefValues& values) {
    if (values.DataType == TFieldType::ftUnknown) {
        return;
    }
    platform::TFieldDef& def = FieldDefs().AddFieldDef();
    def.SetName(values.Name);
    def.SetDataType(values.DataType);
    def.SetSize(values.Size);
    // An auto-increment column loses its required mark even if the definition has one, so that a
    // new record may leave it empty and have it numbered.
    def.SetRequired(values.Required && values.DataType != TFieldType::ftAutoInc);
    def.SetFieldNo(values.FieldNo);
}

// Exceptions from change handlers go to InternalHandleException instead of the caller. The BLOB
// stream calls this from its destructor, where an escaping exception would end the program.
void TTarnBaseDataSet::BlobFieldChanged(platform::TField& field) {
    try {
        DataEvent(platform::TDataEvent::deFieldChange, &field);
    } catch (...) {
        InternalHandleException();
    }
}

// --- TTarnDataSet: opening and closing ----------------------------------------------------------

TTarnDataSet::TTarnDataSet(platform::TComponent* owner) : TTarnBaseDataSet(owner) {}

TTarnDataSet::~TTarnDataSet() {
    CloseForDestroy();
}

// Close runs event handlers and may fail before the cursor is gone; the second attempt then closes
// the cursor directly. Errors of both are swallowed because destructors call this.
void TTarnDataSet::CloseForDestroy() noexcept {
    try {
        Close();
        return;
    } catch (...) {
    }
    try {
        CloseCursor();
    } catch (...) {
    }
}

// The base version supplies no cursor, so opening fails with SCreateCursorFailed unless a derived
// class overrides it.
TDataCursor* TTarnDataSet::CreateCursor(bool) {
    return nullptr;
}

void TTarnDataSet::OpenCursor(bool infoQuery) {
    // The cursor must be in place before the inherited call below, since InternalOpen uses FCursor
    // without testing it.
    FCursor = CreateCursor(infoQuery);
    if (FCursor == nullptr) {
        platform::DatabaseError(ctext::SCreateCursorFailed, this);
    }
    platform::TDataSet::OpenCursor(infoQuery);
}

void TTarnDataSet::CloseCursor() {
    // The inherited close comes first, while FCursor is still set for the clean-up steps that need
    // it.
    platform::TDataSet::CloseCursor();
    if (FCursor != nullptr) {
        DestroyCursor();
        // DestroyCursor returns early for a live query's cursor and leaves the pointer set, so it
        // is cleared here for both cases.
        FCursor = nullptr;
    }
}

void TTarnDataSet::DestroyCursor() {
    if (FCursor == nullptr || IsLiveQueryCursor()) {
        return;
    }
    TDataCursor* cursor = FCursor;
    // Cleared before the calls that can throw, so no path leaves the dataset pointing at a deleted
    // cursor. The cursor is deleted even when freeing its BLOBs or closing it fails, and the error
    // is then passed on.
    FCursor = nullptr;
    try {
        cursor->FreeAllBlobs(true);
        if (cursor->Active()) {
            cursor->CloseCursor();
        }
    } catch (...) {
        delete cursor;
        throw;
    }
    delete cursor;
}

void TTarnDataSet::InternalOpen() {
    FRecordSize = FCursor->GetRecordSize();
    // A bookmark is the cursor's current key, which GetRecord copies into the buffer, so its size
    // is the key size.
    SetBookmarkSize(FCursor->GetKeySize());
    // One read-only source is enough to forbid changes: the table, if the cursor has one, or the
    // directory.
    FCanModify = !(FCursor->Table() != nullptr && FCursor->Table()->ReadOnly()) &&
                 !FCursor->Directory()->ReadOnly();
    InternalInitFieldDefs();
    FieldDefs().SetUpdated(true);
    ReadIndexInfo();
    if (FieldCount() == 0) {
        CreateFields();
    }
    BindFields(true);
    SetDisplayLabels();
    SetFieldOrigins();
    // These sizes follow the creation and binding of the fields, because the calculated area
    // depends on them. The 5 bytes are a 4-byte record number and a 1-byte bookmark flag. With a
    // record of 100, a calculated area of 20 and a key of 12, the information starts at 120, the
    // bookmark at 125, and the buffer has 137 bytes.
    FRecInfoOffset = FRecordSize + CalcFieldsSize();
    FBookmarkOffset = FRecInfoOffset + 5;
    FRecBufSize = FBookmarkOffset + BookmarkSize();
    // As large as a full record buffer, because GetActiveRecBuf hands it out in place of one and
    // GetFieldData may then use offsets into it.
    FOldValues = new std::byte[size_t(FRecBufSize)]();
    AllocKeyBuffers();
    CursorOpened();
    if (Filtered()) {
        ActivateFilters();
    }
    // Positioning comes after the filters are active, so the first fetch already obeys them.
    FCursor->SetToBegin();
}

void TTarnDataSet::InternalClose() {
    ForgetFilters();
    FreeKeyBuffers();
    // Deleted and nulled here so that GetActiveRecBuf reports no record for old values once the
    // dataset is closed.
    delete[] FOldValues;
    FOldValues = nullptr;
    BindFields(false);
    if (DefaultFields()) {
        DestroyFields();
    }
    FIndexFields.clear();
    FCanModify = false;
}

void TTarnDataSet::ClearFieldDefs() {
    FieldDefs().Clear();
}

void TTarnDataSet::InternalInitFieldDefs() {
    ClearFieldDefs();
    if (FCursor == nullptr) {
        return;
    }
    const int32_t count = FCursor->GetFieldCount();
    // Field numbers of the cursor start at 1. Skipped columns leave gaps in the definitions, so
    // the number carried by a definition, and not its place in the list, identifies the column.
    for (int32_t i = 1; i <= count; ++i) {
        const TFieldDescriptor* d = FCursor->GetFieldDesc(i);
        // Byte 485 marks internal columns of query results.
        if (d == nullptr || d->MemoryOnly[5] != 0) {
            continue;
        }
        AddFieldDesc(FieldDescToDef(*d));
    }
}

void TTarnDataSet::SetDisplayLabels() {
    if (FCursor == nullptr) {
        return;
    }
    for (platform::TField* field : Fields().List()) {
        if (field->FieldKind() != platform::TFieldKind::fkData &&
            field->FieldKind() != platform::TFieldKind::fkInternalCalc &&
            field->FieldKind() != platform::TFieldKind::fkAggregate) {
            continue;
        }
        // Fields without a positive number have no column behind them, so no descriptor is looked
        // up and their label stays.
        const TFieldDescriptor* d =
            field->FieldNo() > 0 ? FCursor->GetFieldDesc(field->FieldNo()) : nullptr;
        if (FAutoDisplayLabels && d != nullptr && !d->Description.empty()) {
            field->SetDisplayLabel(AnsiToWide(d->Description));
        }
    }
}

void TTarnDataSet::SetFieldOrigins() {
    if (FCursor == nullptr) {
        return;
    }
    for (platform::TField* field : Fields().List()) {
        if (field->FieldKind() == platform::TFieldKind::fkData && field->FieldNo() > 0) {
            if (const TFieldDescriptor* d = FCursor->GetFieldDesc(field->FieldNo())) {
                field->SetOrigin(AnsiToWide(TDataCursor::FieldOrigin(*d)));
            }
        }
    }
}

void TTarnDataSet::SetAutoDisplayLabels(bool value) {
    if (value == FAutoDisplayLabels) {
        return;
    }
    FAutoDisplayLabels = value;
    if (Active()) {
        SetDisplayLabels();
    }
}

void TTarnDataSet::ReadIndexInfo() {
    FIndexFields.clear();
    // In record-number order no index applies and the list stays empty, which SetFieldData reads
    // as no restriction on the fields of a key edit.
    if (FCursor == nullptr || FCursor->IndexNumber() == kRecordNumberOrder) {
        return;
    }
    const TIndexDescriptor& index = FCursor->GetIndexDesc(FCursor->IndexNumber());
    // The second bound keeps the loop within the descriptor's array if FieldCount exceeds it.
    for (size_t i = 0; i < index.FieldCount && i < index.FieldNumbers.size(); ++i) {
        FIndexFields.push_back(index.FieldNumbers[i]);
    }
}

void TTarnDataSet::DoBeforeClose() {
    // A pending edit is dropped while the cursor is still open, since cancelling needs the cursor
    // to release the record and its BLOBs.
    if (IsEditingState(State())) {
        Cancel();
    }
    platform::TDataSet::DoBeforeClose();
}

// --- Record buffers and fetching ----------------------------------------------------------------

TRecordBuffer TTarnDataSet::AllocRecordBuffer() {
    return new std::byte[size_t(FRecBufSize)]();
}

void TTarnDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
    delete[] buffer;
    buffer = nullptr;
}

int32_t TTarnDataSet::RecNoAt(TRecordBuffer buffer) const {
    int32_t n = 0;
    // Copied bytewise because the offset need not be a multiple of 4: a record of 101 bytes with
    // no calculated fields puts the number at 101.
    std::memcpy(&n, buffer + FRecInfoOffset, 4);
    return n;
}

void TTarnDataSet::SetRecNoAt(TRecordBuffer buffer, int32_t recNo) const {
    std::memcpy(buffer + FRecInfoOffset, &recNo, 4);
}

void TTarnDataSet::GetBookmarkData(TRecordBuffer buffer, std::byte* data) const {
    std::memcpy(data, buffer + FBookmarkOffset, size_t(BookmarkSize()));
}

void TTarnDataSet::SetBookmarkData(TRecordBuffer buffer, const std::byte* data) {
    std::memcpy(buffer + FBookmarkOffset, data, size_t(BookmarkSize()));
}

TBookmarkFlag TTarnDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
    return TBookmarkFlag(uint8_t(buffer[FRecInfoOffset + 4]));
}

void TTarnDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
    buffer[FRecInfoOffset + 4] = std::byte(uint8_t(flag));
}

// A kept exception is rethrown as it was, with its own type and details; only a bare code is
// raised anew, with the database and table names added.
void TTarnDataSet::CheckRecordError(uint16_t code, const std::exception_ptr& error) const {
    if (error) {
        std::rethrow_exception(error);
    }
    Engine().RaiseError(code,
                        {.Database = FCursor->DatabaseName(), .Table = FCursor->GetDisplayName()});
}

TGetResult TTarnDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
    if (FCursor == nullptr) {
        return TGetResult::grError;
    }
    auto* record = reinterpret_cast<uint8_t*>(buffer);
    uint16_t code = 0;
    std::exception_ptr error;
    // An exception is turned into a code here, so an end of the table reported by throwing is
    // handled by the switch below in the same way as one that is returned.
    try {
        switch (mode) {
            case TGetMode::gmCurrent:
                code = FCursor->GetCurRecord(record, false);
                break;
            case TGetMode::gmNext:
                code = FCursor->GetNextRecord(record);
                break;
            case TGetMode::gmPrior:
                code = FCursor->GetPriorRecord(record);
                break;
        }
    } catch (const std::exception& e) {
        code = ExceptionErrorCode(e);
        error = std::current_exception();
    }
    switch (code) {
        case TARN_NONE:
            // A successful fetch refreshes the record number, flag, calculated fields and bookmark
            // together. At either end only the record number is written, so the rest of the buffer
            // must not be read as a record.
            SetRecNoAt(buffer, int32_t(FCursor->GetRecNo()));
            SetBookmarkFlag(buffer, TBookmarkFlag::bfCurrent);
            GetCalcFields(buffer);
            FCursor->GetCurrentKey(reinterpret_cast<uint8_t*>(buffer + FBookmarkOffset));
            return TGetResult::grOK;
        case TARN_BOF:
            SetRecNoAt(buffer, int32_t(FCursor->GetRecNo()));
            return TGetResult::grBOF;
        case TARN_EOF:
            SetRecNoAt(buffer, int32_t(FCursor->GetRecNo()));
            return TGetResult::grEOF;
        case TARN_NOCURRREC:
            SetRecNoAt(buffer, int32_t(FCursor->GetRecNo()));
            [[fallthrough]];
        default:
            // Without doCheck the caller learns of a failure only through grError, and the kept
            // exception is dropped.
            if (doCheck) {
                CheckRecordError(code, error);
            }
            return TGetResult::grError;
    }
}

TGetResult TTarnDataSet::GetNextRecords() {
    const int32_t saved = FReadAhead;
    // For this batch the read-ahead covers at least all the buffers: with a read-ahead of 1 and 20
    // buffers it is 20. The earlier value returns on both the normal and the exception path.
    FReadAhead = std::max(FReadAhead, BufferCount());
    try {
        const TGetResult r = platform::TDataSet::GetNextRecords();
        FReadAhead = saved;
        return r;
    } catch (...) {
        FReadAhead = saved;
        throw;
    }
}

TGetResult TTarnDataSet::GetPriorRecords() {
    const int32_t saved = FReadAhead;
    FReadAhead = std::max(FReadAhead, BufferCount());
    try {
        const TGetResult r = platform::TDataSet::GetPriorRecords();
        FReadAhead = saved;
        return r;
    } catch (...) {
        FReadAhead = saved;
        throw;
    }
}

bool TTarnDataSet::GetCurrentRecord(TRecordBuffer buffer) {
    // A buffer flagged other than bfCurrent, such as a newly inserted record, has no stored record
    // to reread.
    if (FCursor == nullptr || IsEmpty() ||
        GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) {
        return false;
    }
    // Filling the other buffers may have left the cursor on a different record, so it is moved to
    // the active one before reading.
    UpdateCursorPos();
    return FCursor->GetCurRecord(reinterpret_cast<uint8_t*>(buffer), false) == TARN_NONE;
}

void TTarnDataSet::SetBlockReadSize(int value) {
    platform::TDataSet::SetBlockReadSize(value);
    if (value >= 1) {
        FReadAhead = value;
    }
}

// --- Positioning, bookmarks, record numbers and counts -------------------------------------------

void TTarnDataSet::InternalFirst() {
    FCursor->SetToBegin();
}

void TTarnDataSet::InternalLast() {
    FCursor->SetToEnd();
}

void TTarnDataSet::InternalGotoBookmark(const std::byte* bookmark) {
    if (!FCursor->SetToBookmark(reinterpret_cast<const uint8_t*>(bookmark), false)) {
        platform::DatabaseError(platform::dbtext::SRecordNotFound, this);
    }
}

void TTarnDataSet::InternalSetToRecord(TRecordBuffer buffer) {
    InternalGotoBookmark(buffer + FBookmarkOffset);
}

bool TTarnDataSet::BookmarkValid(const platform::TBookmark& bookmark) {
    // The test works by moving the cursor to the bookmark, so the base class is told first that
    // the cursor no longer stands on the active record.
    CursorPosChanged();
    if (FCursor == nullptr || bookmark.size() < size_t(BookmarkSize())) {
        return false;
    }
    return FCursor->SetToBookmark(reinterpret_cast<const uint8_t*>(bookmark.data()), false);
}

int TTarnDataSet::CompareBookmarks(const platform::TBookmark& a, const platform::TBookmark& b) {
    // Empty bookmarks are ordered without the cursor: two are equal, and an empty one sorts after
    // any other, so comparing empty with a set one gives 1 and the reverse gives -1.
    if (a.empty() && b.empty()) {
        return 0;
    }
    if (a.empty()) {
        return 1;
    }
    if (b.empty()) {
        return -1;
    }
    if (FCursor == nullptr) {
        return 0;
    }
    return FCursor->CompareKeys(reinterpret_cast<const uint8_t*>(a.data()),
                                reinterpret_cast<const uint8_t*>(b.data()));
}

int TTarnDataSet::GetRecNo() const {
    CheckActive();
    // While calculated fields are computed, the record in question is in the calculation buffer
    // and need not be the active one. Without a buffer the number is 0.
    TRecordBuffer buffer = State() == TDataSetState::dsCalcFields ? CalcBuffer() : ActiveBuffer();
    return buffer != nullptr ? RecNoAt(buffer) : 0;
}

void TTarnDataSet::SetRecNo(int value) {
    CheckBrowseMode();
    if (value == RecNo()) {
        return;
    }
    // The scroll events enclose the move: the before handler can still stop it by throwing, and
    // the after handler sees the buffers already refilled around the new record.
    DoBeforeScroll();
    FCursor->SetToRecNo(value);
    Resync(platform::TResyncMode{platform::TResyncModeItem::rmCenter});
    DoAfterScroll();
}

bool TTarnDataSet::CursorFiltered() const {
    if (FCursor == nullptr) {
        return false;
    }
    for (int32_t i = 0; i < FCursor->FilterCount(); ++i) {
        if (FCursor->FilterAt(i)->Active()) {
            return true;
        }
    }
    return false;
}

int64_t TTarnDataSet::GetCursorRecordCount() const {
    return FCursor != nullptr ? FCursor->GetRecordCount() : 0;
}

int TTarnDataSet::GetRecordCount() const {
    CheckActive();
    if (FCursor == nullptr) {
        return 0;
    }
    TTarnEngine* engine = EngineComponent();
    // Without an engine component, counts respect the filters.
    const bool filterCounts = engine == nullptr || engine->FilterRecordCounts();
    if (!filterCounts && (CursorFiltered() || IsLiveQueryCursor())) {
        // Filters do not reduce the count: the table's records in use.
        FCursor->Refresh();
        return FCursor->Table()->Data()->RecordCount();
    }
    return int(FCursor->GetRecordCount());
}

bool TTarnDataSet::IsSequenced() const {
    TTarnEngine* engine = EngineComponent();
    const bool filterCounts = engine == nullptr || engine->FilterRecordCounts();
    // When counts ignore filters, any open cursor is reported as sequenced. Otherwise an active
    // filter or a live query rules it out, because record numbers would then not match the reduced
    // count.
    if (!filterCounts) {
        return FCursor != nullptr;
    }
    return FCursor != nullptr && !CursorFiltered() && !IsLiveQueryCursor();
}

// --- Editing ------------------------------------------------------------------------------------

void TTarnDataSet::InitRecord(TRecordBuffer buffer) {
    platform::TDataSet::InitRecord(buffer);
    // A new record has number 0 and the inserted flag, which keeps GetCurrentRecord from looking
    // it up in the table.
    SetRecNoAt(buffer, 0);
    SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

void TTarnDataSet::InternalInitRecord(TRecordBuffer buffer) {
    FCursor->InitRecord(reinterpret_cast<uint8_t*>(buffer));
}

void TTarnDataSet::ClearCalcFields(TRecordBuffer buffer) {
    std::memset(buffer + FRecordSize, 0, size_t(CalcFieldsSize()));
}

void TTarnDataSet::DoBeforeInsert() {
    // The copy is made here because after the insert begins the active buffer is the new record's.
    // The flag is reset first, so a copy that fails or is not wanted cannot leave an earlier clone
    // in use.
    FHaveClone = false;
    if (FCopyOnAppend && !IsEmpty()) {
        UpdateCursorPos();
        FClone.assign(size_t(FRecordSize), 0);
        FHaveClone = FCursor->CloneCurRecord(FClone.data()) == TARN_NONE;
    }
    platform::TDataSet::DoBeforeInsert();
}

void TTarnDataSet::DoOnNewRecord() {
    auto* active = reinterpret_cast<uint8_t*>(ActiveBuffer());
    if (FCopyOnAppend && FHaveClone) {
        // The clone's BLOB values are open for writing; the new record takes them over.
        std::memcpy(active, FClone.data(), size_t(FRecordSize));
        std::memcpy(FOldValues, active, size_t(FRecordSize));
    } else {
        // Without a copied record the old values are blank, so nothing of the previously edited
        // record shows through them.
        std::memset(FOldValues, 0, size_t(FRecordSize));
    }
    // The clone is used once, since its open BLOBs now belong to the new record.
    FHaveClone = false;
    // Initial values are set after the copy and so override copied ones; the new-record event
    // follows and has the last word.
    InitNewRecordValues();
    platform::TDataSet::DoOnNewRecord();
}

void TTarnDataSet::InternalEdit() {
    auto* active = reinterpret_cast<uint8_t*>(ActiveBuffer());
    // The record is read again into the active buffer, so editing starts from what the table holds
    // now and not from what was fetched earlier. That same image is kept as the old values.
    const uint16_t code = FCursor->GetCurRecord(active, true);
    std::memcpy(FOldValues, active, size_t(FRecordSize));
    if (code != TARN_NONE) {
        CheckRecordError(code, nullptr);
    }
}

void TTarnDataSet::InternalPost() {
    // The inherited step precedes the write, so an exception from it leaves the table unchanged.
    platform::TDataSet::InternalPost();
    auto* active = reinterpret_cast<uint8_t*>(ActiveBuffer());
    if (State() == TDataSetState::dsEdit) {
        FCursor->ModifyRecord(active, true);
    } else {
        FCursor->AppendRecord(active);
    }
    // Reached only when the write succeeded. After a failed one the BLOBs stay open and marked, so
    // the edit can go on and be posted again.
    ReleaseWrittenBlobs(ActiveBuffer());
}

void TTarnDataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
    FCursor->AppendRecord(reinterpret_cast<uint8_t*>(buffer));
    ReleaseWrittenBlobs(buffer);
}

void TTarnDataSet::InternalCancel() {
    if (State() == TDataSetState::dsEdit) {
        FCursor->CancelRecord();
    }
    // Written BLOBs are found by their field's modified flag and released first; the cursor then
    // frees those that were opened but not changed.
    ReleaseWrittenBlobs(ActiveBuffer());
    FCursor->FreeUnchangedBlobs(reinterpret_cast<uint8_t*>(ActiveBuffer()));
}

void TTarnDataSet::ReleaseWrittenBlobs(TRecordBuffer buffer) {
    for (platform::TField* field : Fields().List()) {
        auto* blob = dynamic_cast<platform::TBlobField*>(field);
        if (blob == nullptr || !blob->Modified()) {
            continue;
        }
        // The flag is cleared before the free, so even if that fails the next stream on this field
        // opens the BLOB itself instead of relying on one left open.
        blob->SetModified(false);
        if (buffer != nullptr && FCursor != nullptr && field->FieldNo() > 0) {
            try {
                FCursor->FreeBlob(field->FieldNo(), reinterpret_cast<uint8_t*>(buffer));
            } catch (const ETarnEngineError&) {
                // The write released it already (no open handle left in the buffer).
            }
        }
    }
}

void TTarnDataSet::DoBeforeDelete() {
    if (TRecordBuffer active = ActiveBuffer()) {
        // Keeps the record's values available as old values while the delete events run.
        std::memcpy(FOldValues, active, size_t(FRecordSize));
    }
    platform::TDataSet::DoBeforeDelete();
}

void TTarnDataSet::InternalDelete() {
    // Releases the BLOBs held by the active buffer before the record they belong to is deleted.
    InternalCancel();
    FCursor->DeleteRecord();
}

void TTarnDataSet::InternalRefresh() {
    FCursor->Refresh();
}

void TTarnDataSet::Post() {
    // The state is noted before the inherited call, which ends the key edit; afterwards it could
    // no longer be told from a normal post. Cancel does the same and passes false.
    const bool keyEdit = State() == TDataSetState::dsSetKey;
    platform::TDataSet::Post();
    if (keyEdit) {
        PostKeyBuffer(true);
    }
}

void TTarnDataSet::Cancel() {
    const bool keyEdit = State() == TDataSetState::dsSetKey;
    platform::TDataSet::Cancel();
    if (keyEdit) {
        PostKeyBuffer(false);
    }
}

// --- Field data ---------------------------------------------------------------------------------

bool TTarnDataSet::GetActiveRecBuf(TRecordBuffer& buffer) const {
    // Picks the buffer that field access means in the present state; BLOB streams use it too. In
    // the browsing states an empty dataset yields none, while an insert into an empty table still
    // gets the active buffer. Callers must check the result before using the buffer.
    switch (State()) {
        case TDataSetState::dsSetKey:
            buffer = KeyRecordBuffer();
            break;
        case TDataSetState::dsCalcFields:
            buffer = CalcBuffer();
            break;
        case TDataSetState::dsFilter:
            buffer = FilterBuffer();
            break;
        case TDataSetState::dsOldValue:
            buffer = FOldValues;
            break;
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert:
        case TDataSetState::dsNewValue:
            buffer = ActiveBuffer();
            break;
        case TDataSetState::dsBrowse:
        case TDataSetState::dsInactive:
        case TDataSetState::dsBlockRead:
            buffer = IsEmpty() ? nullptr : ActiveBuffer();
            break;
        default:
            buffer = nullptr;
            break;
    }
    return buffer != nullptr;
}

bool TTarnDataSet::GetFieldData(const platform::TField& field, std::byte* buffer) {
    TRecordBuffer record = nullptr;
    if (!GetActiveRecBuf(record)) {
        return false;
    }
    if (field.FieldNo() > 0) {
        const TFieldDescriptor* d =
            FCursor != nullptr ? FCursor->GetFieldDesc(field.FieldNo()) : nullptr;
        if (d == nullptr || d->DataSize > kMaxStoredValue) {
            return false;
        }
        uint8_t stored[kMaxStoredValue];
        // A false result means the field is null. With a null buffer the method serves purely as
        // that null test, and for BLOBs it never copies a value, which is read through a stream or
        // GetBlobFieldData instead.
        if (!FCursor->GetFieldData(field.FieldNo(), reinterpret_cast<uint8_t*>(record), stored)) {
            return false;
        }
        if (buffer != nullptr && !field.IsBlob()) {
            StoredToFieldBuffer(*d, stored, field, buffer);
        }
        return true;
    }
    // Fields without a column live in the calculated area, which is readable only in these states;
    // in the others they count as null.
    switch (State()) {
        case TDataSetState::dsBrowse:
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert:
        case TDataSetState::dsCalcFields:
        case TDataSetState::dsBlockRead:
            break;
        default:
            return false;
    }
    // Each slot is one flag byte followed by the value: with a record size of 100 and a field
    // offset of 8 the flag is at 108 and the value starts at 109.
    const std::byte* slot = record + FRecordSize + field.Offset();
    const bool hasValue = slot[0] != std::byte{0};
    if (hasValue && buffer != nullptr && field.DataSize() > 0) {
        std::memcpy(buffer, slot + 1, size_t(field.DataSize()));
    }
    return hasValue;
}

void TTarnDataSet::SetFieldData(platform::TField& field, const std::byte* buffer) {
    const TDataSetState state = State();
    if (!platform::IsFieldWritableState(state)) {
        platform::DatabaseError(ctext::SNotEditing, this);
    }
    if (state == TDataSetState::dsSetKey &&
        (field.FieldNo() < 0 || (!FIndexFields.empty() && !GetIsIndexField(field)))) {
        platform::DatabaseErrorFmt(ctext::SNotIndexField, {field.DisplayName()}, this);
    }
    TRecordBuffer record = nullptr;
    if (!GetActiveRecBuf(record)) {
        platform::DatabaseError(ctext::SNotEditing, this);
    }
    if (field.FieldNo() <= 0) {
        std::byte* slot = record + FRecordSize + field.Offset();
        slot[0] = std::byte(buffer != nullptr ? 1 : 0);
        if (field.DataSize() > 0) {
            if (buffer != nullptr) {
                std::memcpy(slot + 1, buffer, size_t(field.DataSize()));
            } else {
                std::memset(slot + 1, 0, size_t(field.DataSize()));
            }
        }
    } else {
        // While calculated fields are being computed, only fields in the calculated area may be
        // assigned.
        if (state == TDataSetState::dsCalcFields) {
            platform::DatabaseError(ctext::SNotEditing, this);
        }
        if (field.ReadOnly() && state != TDataSetState::dsSetKey &&
            state != TDataSetState::dsFilter) {
            platform::DatabaseErrorFmt(platform::dbtext::SFieldReadOnly, {field.DisplayName()},
                                       this);
        }
        // Validation runs before the record is touched, so a handler that throws leaves the old
        // value in place.
        field.Validate(buffer);
        if (field.FieldKind() != platform::TFieldKind::fkInternalCalc) {
            const TFieldDescriptor* d = FCursor->GetFieldDesc(field.FieldNo());
            if (d == nullptr || d->DataSize > kMaxStoredValue) {
                platform::DatabaseErrorFmt(platform::dbtext::SFieldNotFound, {field.FieldName()},
                                           this);
            }
            uint8_t stored[kMaxStoredValue];
            if (buffer != nullptr) {
                FieldBufferToStored(*d, buffer, field, stored);
            }
            // A null pointer makes the field null; the local array is not filled in that case and
            // must not be passed.
            FCursor->SetFieldData(field.FieldNo(), reinterpret_cast<uint8_t*>(record),
                                  buffer != nullptr ? stored : nullptr);
        }
    }
    if (state != TDataSetState::dsCalcFields && state != TDataSetState::dsFilter &&
        state != TDataSetState::dsNewValue) {
        DataEvent(platform::TDataEvent::deFieldChange, &field);
        // A computed column may depend on the field just set, so each one gets its own change
        // event and controls showing it redraw.
        if (field.FieldNo() > 0 && FCursor->HasComputedFields()) {
            for (platform::TField* other : Fields().List()) {
                const TFieldDescriptor* d =
                    other->FieldNo() > 0 ? FCursor->GetFieldDesc(other->FieldNo()) : nullptr;
                if (other != &field && d != nullptr && d->IsComputed()) {
                    DataEvent(platform::TDataEvent::deFieldChange, other);
                }
            }
        }
    }
}

void TTarnDataSet::SetStateFieldValue(TDataSetState state, platform::TField& field,
                                      const platform::Variant& value) {
    if (state == TDataSetState::dsOldValue) {
        platform::DatabaseErrorFmt(platform::dbtext::SFieldReadOnly, {field.DisplayName()}, this);
    }
    platform::TDataSet::SetStateFieldValue(state, field, value);
}

bool TTarnDataSet::GetIsIndexField(const platform::TField& field) const {
    return field.FieldNo() > 0 && std::find(FIndexFields.begin(), FIndexFields.end(),
                                            uint16_t(field.FieldNo())) != FIndexFields.end();
}

int64_t TTarnDataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& buffer) {
    TRecordBuffer record = nullptr;
    if (FCursor == nullptr || !GetActiveRecBuf(record)) {
        buffer.clear();
        return 0;
    }
    auto* rec = reinterpret_cast<uint8_t*>(record);
    const int32_t size = FCursor->OpenBlob(fieldNo, rec, 1);
    // Declared right after the open, so the BLOB is freed on every way out, including a failed
    // resize or read. Its destructor swallows errors because it may run during another exception.
    struct FreeGuard {
        TDataCursor* cursor;
        int fieldNo;
        uint8_t* rec;
        ~FreeGuard() {
            try {
                cursor->FreeBlob(fieldNo, rec);
            } catch (...) {
            }
        }
    } guard{FCursor, fieldNo, rec};
    // The buffer grows but does not shrink, so the returned count and not its size tells how much
    // is valid: a 200-byte value read into a 500-byte buffer leaves it at 500.
    if (buffer.size() < size_t(size)) {
        buffer.resize(size_t(size));
    }
    return FCursor->GetBlob(fieldNo, rec, 0, buffer.data(), size);
}

std::unique_ptr<platform::TStream> TTarnDataSet::CreateBlobStream(platform::TField& field,
                                                                  platform::TBlobStreamMode mode) {
    return std::make_unique<TTarnBlobStream>(field, mode);
}

void TTarnDataSet::CloseBlob(platform::TField& field) {
    TRecordBuffer record = nullptr;
    if (FCursor != nullptr && field.FieldNo() > 0 && GetActiveRecBuf(record)) {
        FCursor->FreeBlob(field.FieldNo(), reinterpret_cast<uint8_t*>(record));
    }
}

// --- TTarnDBDataSet -----------------------------------------------------------------------------

TTarnDBDataSet::TTarnDBDataSet(platform::TComponent* owner) : TTarnDataSet(owner) {
    NotifyInsert();
}

TTarnDBDataSet::~TTarnDBDataSet() {
    // Done here and not left to the base destructor, because by then virtual calls no longer reach
    // this class and its CloseCursor would not give the database back.
    CloseForDestroy();
    // Flags other than the cursor's may still hold the database; clearing them all lets it be
    // closed once.
    if (FDBFlags != 0) {
        FDBFlags = 0;
        try {
            CloseDatabase();
        } catch (...) {
        }
    }
}

void TTarnDBDataSet::Disconnect() {
    Close();
}

void TTarnDBDataSet::OpenCursor(bool infoQuery) {
    // Flag 0 stands for the open cursor. It is set first because creating a cursor needs the
    // database, and CloseCursor clears it last for the same reason.
    SetDBFlag(0, true);
    TTarnDataSet::OpenCursor(infoQuery);
}

void TTarnDBDataSet::CloseCursor() {
    TTarnDataSet::CloseCursor();
    SetDBFlag(0, false);
}

// Returns the earlier state of the flag, so a caller can put it back. Setting flags 0 and 1 takes
// the mask from 0 to 1 to 3 and opens the database once; clearing flag 0 leaves 2 and keeps it
// open, and clearing flag 1 reaches 0 and closes it.
[[gnu::hot]] bool TTarnDBDataSet::SetDBFlag(int flag, bool value) {
    const auto bit = uint16_t(1u << flag);
    const bool previous = (FDBFlags & bit) != 0;
    if (value == previous) {
        return previous;
    }
    if (value) {
        if (FDBFlags == 0) {
            // The bit is set only after this returns, so a failed open leaves no flag claiming a
            // database.
            OpenDatabase();
        }
        FDBFlags |= bit;
    } else {
        FDBFlags &= uint16_t(~bit);
        if (FDBFlags == 0) {
            CloseDatabase();
        }
    }
    return previous;
}

void TTarnDBDataSet::ForgetDatabase(const TTarnDatabase* database) {
    // Drops the reference without unregistering or closing, and only if it is the given database.
    // Zeroing the flags makes the next use open a database afresh.
    if (FDatabase == database && FDatabase != nullptr) {
        FDatabase = nullptr;
        FDBFlags = 0;
    }
}

void TTarnDBDataSet::OpenDatabase() {
    TTarnEngine* engine = EngineComponent();
    if (engine == nullptr) {
        InitializeTarnComponents();
        engine = EngineComponent();
    }
    TTarnSession* named = engine->FindSession(FSessionName);
    // If the named session exists but lacks the database while the default session has it, that
    // database is asked to bind its session before the lookup below.
    if (named != nullptr && named->FindDatabase(FDatabaseName) == nullptr &&
        DefaultSession() != nullptr) {
        if (TTarnDatabase* placed = DefaultSession()->FindDatabase(FDatabaseName)) {
            placed->BindSession(true);
        }
    }
    TTarnSession& session = engine->GetSession(FSessionName);
    TTarnDatabase& database = session.OpenDatabase(FDatabaseName);
    FDatabase = &database;
    database.RegisterClient(this);
}

void TTarnDBDataSet::CloseDatabase() {
    TTarnDatabase* database = FDatabase;
    // Cleared before the calls below, so a nested call finds nothing left to close.
    FDatabase = nullptr;
    if (database == nullptr) {
        return;
    }
    database->UnRegisterClient(this);
    if (TTarnSession* session = database->Session()) {
        session->CloseDatabase(database);
    }
}

void TTarnDBDataSet::SetDatabaseName(const std::u16string& value) {
    std::u16string name = value;
    // Both slash styles become one, so a name that differs only in them compares equal below and
    // does not close the dataset.
    std::replace(name.begin(), name.end(), u'/', u'\\');
    if (IsLoading()) {
        FDatabaseName = name;
        return;
    }
    if (name == FDatabaseName) {
        return;
    }
    Disconnect();
    // Disconnect gives up only the cursor's flag. Any flag left belongs to another operation that
    // holds the old database, so the name must not change.
    if (FDBFlags != 0) {
        platform::DatabaseError(ctext::SDatabaseOpen, this);
    }
    FDatabaseName = name;
    DataEvent(platform::TDataEvent::dePropertyChange, nullptr);
}

void TTarnDBDataSet::SetSessionName(const std::u16string& value) {
    if (IsLoading()) {
        FSessionName = value;
        return;
    }
    if (value == FSessionName) {
        return;
    }
    // The dataset is closed first, so that the next open looks up its database in the new session.
    Disconnect();
    FSessionName = value;
    DataEvent(platform::TDataEvent::dePropertyChange, nullptr);
}

}  // namespace tarn
