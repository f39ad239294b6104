// The data set over an engine cursor.
//
// Positions: the platform asks for "before the first" (InternalFirst) and "after the last"
// (InternalLast) records; the cursor has no such places of its own (its FirstRow and LastRow
// stand on a row), so the data set keeps the crack it was sent to and only moves the cursor at
// the next fetch. Invariants:
//  1. Neither crack flag is set exactly while the cursor stands on the row last read or positioned
//  by a
//     bookmark.
//  2. Every record buffer owns one slot of the row pool (FRows) from AllocRecordBuffer to
//     FreeRecordBuffer; the slot index is the buffer's first 4 bytes.
//  3. A fetch reads into the buffer it is given only; a failing fetch leaves the other
//     buffers as they were.

#include "engines/wrendb/components/wdb_data_set.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/components/wdb_blob_stream.h"
#include "engines/wrendb/components/wdb_component_error.h"
#include "engines/wrendb/components/wdb_component_texts.h"
#include "engines/wrendb/components/wdb_database.h"
#include "engines/wrendb/components/wdb_field_types.h"
#include "engines/wrendb/components/wdb_session.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_data_type.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "engines/wrendb/foundation/wdb_values.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"
#include "engines/wrendb/storage/wdb_row_values.h"
#include "platform/data/db_error.h"
#include "platform/data/field.h"
#include "platform/data/field_def.h"
#include "platform/data/numeric_field.h"
#include "platform/data/string_field.h"

namespace wrendb {

using platform::TBookmarkFlag;
using platform::TDataSetState;
using platform::TGetMode;
using platform::TGetResult;
using platform::TRecordBuffer;

namespace {

// A Unicode text field that reads a column's text straight from the row value (no field
// buffer, no search for the end); every other read goes the platform field's way. While
// OnValidate runs the field reads the value being validated, which only that way sees.
class TWDBWideStringField final : public platform::TWideStringField {
public:
    TWDBWideStringField(platform::TFieldType type, TWDBDataSet& dataSet)
        : TWideStringField(type), FOwner(&dataSet) {}

    // The returned text is made straight from the column's units (one allocation, no copy
    // through a string filled first).
    std::u16string AsString() const override {
        std::u16string_view units;
        bool present = false;
        // A null column also counts as read straight: the units stay empty and the result is an
        // empty string, without a second read through the platform field.
        if (ReadStraight(units, present)) {
            return std::u16string(units);
        }
        std::u16string text;
        TWideStringField::ReadText(text);
        return text;
    }

protected:
    bool ReadText(std::u16string& text) const override {
        std::u16string_view units;
        bool present = false;
        if (ReadStraight(units, present)) {
            text.assign(units);
            return present;
        }
        return TWideStringField::ReadText(text);
    }

private:
    bool ReadStraight(std::u16string_view& units, bool& present) const {
        // The owner test matters because the rows are looked up in FOwner; a field since attached
        // to another data set would otherwise read a row that is not its own.
        return !OnValidate && DataSet() == FOwner && FOwner->ReadColumnText(*this, units, present);
    }

    TWDBDataSet* FOwner;
};

// The column value a number field of the data set reads straight, when its engine type is
// `type` (the one the field's type maps from); null when the field reads the platform way
// (an OnValidate handler, another data set, no row, another value type).
const TWDBValue* StraightValue(const platform::TField& field, const TWDBDataSet& owner,
                               TWDBDataType type) {
    if (field.OnValidate || field.DataSet() != &owner) {
        return nullptr;
    }
    // The active row is looked up afresh on each read, because the buffer behind the field changes
    // with the data set's state and active record.
    const TWDBValue* value = owner.ActiveColumnValue(field);
    return value != nullptr && value->DataType() == type ? value : nullptr;
}

// ftInteger, ftAutoInc and ftSmallint fields over Integer and SmallInt columns read the
// column's number straight from the row value; AsFloat and AsCurrency go through AsLargeInt.
class TWDBIntegerField final : public platform::TIntegerField {
public:
    TWDBIntegerField(platform::TFieldType type, TWDBDataSet& dataSet)
        : TIntegerField(type), FOwner(&dataSet) {}

    int32_t AsInteger() const override {
        int64_t value = 0;
        return ReadStraight(value) ? int32_t(value) : TIntegerField::AsInteger();
    }
    int64_t AsLargeInt() const override {
        int64_t value = 0;
        return ReadStraight(value) ? value : TIntegerField::AsLargeInt();
    }

private:
    bool ReadStraight(int64_t& out) const {
        // The field type picks the one column type accepted: SmallInt for ftSmallint, Integer for
        // ftInteger and ftAutoInc. A column of another type makes ReadStraight return false, and
        // the callers fall back to the platform's conversion.
        const bool small = DataType() == platform::TFieldType::ftSmallint;
        const TWDBValue* value =
            StraightValue(*this, *FOwner, small ? TWDBDataType::SmallInt : TWDBDataType::Integer);
        if (value == nullptr) {
            return false;
        }
        out = EngineCall([&]() -> int64_t {
            // A null column reads as 0 and the read still counts as done, so the caller does not
            // try the platform way as well.
            if (value->IsNull()) {
                return 0;
            }
            return small ? value->GetNativeSmallInt() : value->GetNativeInteger();
        });
        return true;
    }

    TWDBDataSet* FOwner;
};

// ftLargeint fields over BigInt columns; AsInteger (with its range check), AsFloat and
// AsCurrency go through AsLargeInt.
class TWDBLargeintField final : public platform::TLargeintField {
public:
    explicit TWDBLargeintField(TWDBDataSet& dataSet) : FOwner(&dataSet) {}

    int64_t AsLargeInt() const override {
        const TWDBValue* value = StraightValue(*this, *FOwner, TWDBDataType::BigInt);
        if (value == nullptr) {
            return TLargeintField::AsLargeInt();
        }
        return EngineCall(
            [&]() -> int64_t { return value->IsNull() ? 0 : value->GetNativeLargeInt(); });
    }

private:
    TWDBDataSet* FOwner;
};

// ftFloat fields over Float columns; AsInteger, AsLargeInt, AsCurrency and AsString go through
// AsFloat.
class TWDBFloatField final : public platform::TFloatField {
public:
    explicit TWDBFloatField(TWDBDataSet& dataSet)
        : TFloatField(platform::TFieldType::ftFloat), FOwner(&dataSet) {}

    double AsFloat() const override {
        const TWDBValue* value = StraightValue(*this, *FOwner, TWDBDataType::Float);
        if (value == nullptr) {
            return TFloatField::AsFloat();
        }
        return EngineCall(
            [&]() -> double { return value->IsNull() ? 0.0 : value->GetNativeFloat(); });
    }

private:
    TWDBDataSet* FOwner;
};

// A record buffer is laid out as the 4-byte row slot, the calculated fields, 8 bytes of record
// info and the 4-byte bookmark. Byte 4 of the record info holds the bookmark flag.
constexpr int kSlotBytes = 4;
constexpr int kRecInfoBytes = 8;
constexpr int kBookmarkBytes = 4;

// Copies the bytes instead of casting the pointer, because the offset need not be a multiple of 4:
// with 10 bytes of calculated fields the record info starts at byte 14.
int32_t ReadInt32(const std::byte* at) {
    int32_t value = 0;
    std::memcpy(&value, at, 4);
    return value;
}

void WriteInt32(std::byte* at, int32_t value) {
    std::memcpy(at, &value, 4);
}

}  // namespace

TWDBDataSet::TWDBDataSet(platform::TComponent* owner) : platform::TDataSet(owner) {}

TWDBDataSet::~TWDBDataSet() {
    try {
        // By now the derived part of the object is gone and virtual calls stop at this class. A
        // derived class with its own CloseCursor has to close in its own destructor, as
        // TWDBDBDataSet does.
        Close();
    } catch (...) {
        // A destructor never raises.
    }
    SetUpdateObject(nullptr);
}

bool TWDBDataSet::ReadOnly() const {
    // While closed, this is the property alone; once a cursor is open, a read-only cursor makes
    // the data set read-only whatever the property says.
    return FCursor != nullptr ? FCursor->ReadOnly() || FReadOnly : FReadOnly;
}

void TWDBDataSet::SetReadOnly(bool value) {
    // Refused while open because InternalOpen works out FCanModify from FReadOnly once, and a
    // later change would not reach it.
    CheckInactive();
    FReadOnly = value;
}

void TWDBDataSet::SetBlockReadSize(int value) {
    platform::TDataSet::SetBlockReadSize(value);
    // A size of 0 ends block reading but leaves the read-ahead at its last positive value. The
    // value is also kept in FReadAhead, so InternalOpen can hand it to a cursor made later.
    if (value > 0) {
        FReadAhead = value;
        if (FCursor != nullptr) {
            FCursor->SetReadSize(value);
        }
    }
}

// Null both when there is no cursor and when the cursor is of another kind. Editing, filters,
// bookmarks and locating depend on a local cursor, so the methods for them start from this test.
TWDBLocalCursor* TWDBDataSet::LocalCursor() const {
    return dynamic_cast<TWDBLocalCursor*>(FCursor.get());
}

// Gives the cursor that can write rows, or raises the read-only error; callers may use the result
// without a null test.
TWDBLocalCursor& TWDBDataSet::EditableCursor() const {
    TWDBLocalCursor* local = LocalCursor();
    if (local == nullptr) {
        platform::DatabaseError(platform::dbtext::SDataSetReadOnly, this);
    }
    return *local;
}

// ---- Opening and closing ----

void TWDBDataSet::OpenCursor(bool infoQuery) {
    // A cursor already in place is used as it is; CreateCursor runs just when there is none.
    if (FCursor == nullptr) {
        FCursor = CreateCursor();
    }
    if (FCursor == nullptr) {
        platform::DatabaseError(comptext::SErrorCreatingTable, this);
    }
    try {
        platform::TDataSet::OpenCursor(infoQuery);
    } catch (...) {
        // Dropping the cursor after a failed open makes the next attempt start again from
        // CreateCursor.
        DestroyCursor();
        throw;
    }
    // An info query wants the field definitions, which have been read by now, so the cursor is not
    // kept.
    if (infoQuery) {
        DestroyCursor();
    }
}

void TWDBDataSet::DestroyCursor() {
    TakeCursor().reset();
}

std::unique_ptr<TWDBCursor> TWDBDataSet::TakeCursor() {
    // The rows were made by this cursor, so they go before it does. Buffers still alive keep their
    // slot numbers, but with an empty pool RowOf gives null for them and FreeRecordBuffer frees
    // just their bytes.
    FRows.clear();
    FFreeSlots.clear();
    return std::move(FCursor);
}

// Rebuilds the field definitions from the cursor's columns. Without a cursor the list ends up
// empty.
void TWDBDataSet::InternalInitFieldDefs() {
    platform::TFieldDefs& defs = FieldDefs();
    defs.Clear();
    if (FCursor == nullptr) {
        return;
    }
    TWDBColumns& columns = FCursor->Columns();
    for (int32_t position = 0; position < columns.Count(); ++position) {
        TWDBColumn& column = columns.Items(position);
        // Internal columns get no field, yet they still use up a position. If column 0 is
        // internal, the first field made has number 2 and, less 1, still finds its value at index
        // 1 of the row.
        if (column.Internal()) {
            continue;
        }
        const TWDBFieldMapping mapping =
            EngineToFieldType(column.DataType(), column.TypeQualifier(), column.Length(),
                              column.Scale(), column.Identity(), FCursor->CharacterSet());
        platform::TFieldDef& def = defs.AddFieldDef();
        def.SetName(column.GetName());
        def.SetDataType(mapping.Type);
        // Types without a size of their own leave the definition's size untouched.
        if (mapping.Size > 0) {
            def.SetSize(mapping.Size);
        }
        def.SetRequired(false);
        // A computed column becomes an internal calculated field. SetFieldData treats such fields
        // apart: it neither validates them nor stores them outside dsSetKey.
        def.SetInternalCalcField(column.Computed());
        def.SetFieldNo(position + 1);
        if (column.ReadOnly()) {
            platform::TFieldAttributes attributes = def.Attributes();
            attributes.Include(platform::TFieldAttribute::faReadonly);
            def.SetAttributes(attributes);
        }
    }
}

// Prepares an opened cursor for use. The order matters: fields must exist before they are bound,
// the buffer offsets must be known before AllocRecordBuffer uses FRecBufSize, and the filter
// record must exist before the filters go in.
void TWDBDataSet::InternalOpen() {
    SetBookmarkSize(kBookmarkBytes);
    // Editing needs three things at once: the property allows it, the cursor allows it, and the
    // cursor is a local one.
    FCanModify = !FReadOnly && !FCursor->ReadOnly() && LocalCursor() != nullptr;
    InternalInitFieldDefs();
    if (FieldCount() == 0) {
        CreateFields();
    }
    BindFields(true);
    for (platform::TField* field : Fields().List()) {
        // Calculated and lookup fields have no column behind them, so the column index is taken
        // just for data fields with a positive number.
        if (field->FieldNo() > 0 && field->FieldKind() == platform::TFieldKind::fkData) {
            const TWDBColumn& column = FCursor->Columns().Items(field->FieldNo() - 1);
            field->SetOrigin(column.Origin());
        }
    }
    // With 10 bytes of calculated fields and a 4-byte bookmark, the record info starts at 14, the
    // bookmark at 22, and a buffer takes 26 bytes.
    FRecInfoOffset = kSlotBytes + CalcFieldsSize();
    FBookmarkOffset = FRecInfoOffset + kRecInfoBytes;
    FRecBufSize = FBookmarkOffset + BookmarkSize();
    FOldValues.assign(std::size_t(FRecBufSize), std::byte{0});
    // The old-values buffer has its own row like every other buffer.
    TRecordBuffer old = AllocRecordBuffer();
    // Copying the bytes moves the slot number, and with it the row, into FOldValues, so RowOf
    // works on it as on other buffers.
    std::memcpy(FOldValues.data(), old, std::size_t(FRecBufSize));
    // Frees the bytes alone. FreeRecordBuffer would also give the slot back, and the next buffer
    // would then share its row with the old values.
    delete[] old;
    FCursor->SetReadSize(FReadAhead);
    FFilterRecord = AllocRecordBuffer();
    // Runs after FFilterRecord is allocated, since InstallRecordFilter installs no handler while
    // that buffer is null.
    if (Filtered()) {
        ActivateFilters(Filter(), FilterOptions());
    }
    // Opening leaves the data set before the first record; the first gmNext fetch then moves the
    // cursor to its first row.
    FCrackIsBeforeFirst = true;
    FCrackIsAfterLast = false;
}

void TWDBDataSet::InternalClose() {
    // The row filter writes to FFilterRecord, so it is taken off before that buffer is freed.
    // Passing true keeps a failing filter drop from stopping the close.
    DeactivateFilters(true);
    FreeRecordBuffer(FFilterRecord);
    BindFields(false);
    // The sequence field may be one of the fields about to be destroyed, so the pointer is cleared
    // first. Fields that are not default ones outlive the close, and the pointer stays with them.
    if (DefaultFields()) {
        FSequenceField = nullptr;
        DestroyFields();
    }
    FCanModify = false;
    FOldValues.clear();
    DestroyCursor();
}

// ---- Record buffers ----

TRecordBuffer TWDBDataSet::AllocRecordBuffer() {
    // The trailing parentheses zero the memory. A calculated field starts with a presence byte, so
    // in a new buffer such fields read as null.
    auto* buffer = new std::byte[std::size_t(FRecBufSize)]();
    int32_t slot = 0;
    // A freed slot is used again before the pool grows. Slots are never erased one by one, because
    // that would shift the numbers stored in other buffers.
    if (!FFreeSlots.empty()) {
        slot = FFreeSlots.back();
        FFreeSlots.pop_back();
    } else {
        slot = int32_t(FRows.size());
        FRows.emplace_back();
    }
    try {
        FRows[std::size_t(slot)] = EngineCall([&] { return FCursor->CreateRow(true); });
    } catch (...) {
        // The slot goes back to the free list when the row cannot be made, so a failed allocation
        // does not use up a place in the pool.
        FFreeSlots.push_back(slot);
        delete[] buffer;
        throw;
    }
    WriteInt32(buffer, slot);
    return buffer;
}

// Gives the row back to the pool and sets the caller's pointer to null, so a second call with the
// same variable does nothing.
void TWDBDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
    if (buffer == nullptr) {
        return;
    }
    const int32_t slot = ReadInt32(buffer);
    // After TakeCursor has emptied the pool the number is out of range; adding it to the free list
    // then would hand out a slot that does not exist.
    if (slot >= 0 && std::size_t(slot) < FRows.size()) {
        FRows[std::size_t(slot)].reset();
        FFreeSlots.push_back(slot);
    }
    delete[] buffer;
    buffer = nullptr;
}

// Finds the cursor row behind a buffer through the slot number in its first 4 bytes. The result is
// null for a null buffer, a number outside the pool, or a slot whose row was released.
TWDBCursorRow* TWDBDataSet::RowOf(TRecordBuffer buffer) const {
    if (buffer == nullptr) {
        return nullptr;
    }
    const int32_t slot = ReadInt32(buffer);
    if (slot < 0 || std::size_t(slot) >= FRows.size()) {
        return nullptr;
    }
    return FRows[std::size_t(slot)].get();
}

// Decides which buffer field reads and writes go to, by the state. States not listed, dsSetKey
// among them, get null here, which GetFieldData reports as a null field.
TRecordBuffer TWDBDataSet::ActiveRecordBufferOfState() const {
    switch (State()) {
        case TDataSetState::dsBrowse:
        case TDataSetState::dsBlockRead:
            // An empty data set has no current record, so browsing it gives null. The edit states
            // below skip this test, because a record being inserted into an empty set is a real
            // one.
            return IsEmpty() ? nullptr : ActiveBuffer();
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert:
        case TDataSetState::dsNewValue:
            return ActiveBuffer();
        case TDataSetState::dsCalcFields:
            return CalcBuffer();
        case TDataSetState::dsFilter:
            return FilterBuffer();
        case TDataSetState::dsOldValue:
            // Holds the row as it was before an edit, as filled by InternalEdit, DoBeforeDelete
            // and DoOnNewRecord.
            return FOldValues.empty() ? nullptr : const_cast<std::byte*>(FOldValues.data());
        default:
            return nullptr;
    }
}

// ---- Fetching ----

void TWDBDataSet::ReadRow(TRecordBuffer buffer, bool settled) {
    // Fills one buffer from the cursor's row. The bookmark is copied from the row's number, so it
    // follows the read, and the calculated fields come last because their handlers may read the
    // columns.
    TWDBCursorRow& row = *RowOf(buffer);
    // A move that rests on a row the row check accepted (a first, last or visible step) is
    // where GetCurrentRow's sync would stay: the row is read without running the check again.
    if (settled) {
        FCursor->ReadRestingRow(row);
    } else {
        FCursor->GetCurrentRow(row, false);
    }
    WriteInt32(buffer + FRecInfoOffset, 0);
    buffer[FRecInfoOffset + 4] = std::byte(TBookmarkFlag::bfCurrent);
    WriteInt32(buffer + FBookmarkOffset, row.RowNumber);
    GetCalcFields(buffer);
}

// Moves the cursor as the mode asks and reads the row. With two rows, after InternalFirst: gmNext
// gives row 1, then row 2, then grEOF with the after-last flag set; a gmPrior from there calls
// LastRow and gives row 2 again.
TGetResult TWDBDataSet::FetchRecord(TRecordBuffer buffer, TGetMode mode) {
    TWDBCursor& cursor = *FCursor;
    switch (mode) {
        case TGetMode::gmCurrent:
            // On a crack there is no row to read again, whatever row the cursor itself is standing
            // on.
            if (FCrackIsBeforeFirst) {
                return TGetResult::grBOF;
            }
            if (FCrackIsAfterLast) {
                return TGetResult::grEOF;
            }
            // Both ends at once means that the cursor has no rows. With neither flag set that is
            // an error, not an end of the data.
            if (cursor.IsBOF() && cursor.IsEOF()) {
                return TGetResult::grError;
            }
            ReadRow(buffer);
            return TGetResult::grOK;
        case TGetMode::gmNext:
            if (FCrackIsAfterLast) {
                return TGetResult::grEOF;
            }
            if (FCrackIsBeforeFirst) {
                if (!cursor.FirstRow()) {
                    // An empty cursor turns "before the first" into "after the last", so further
                    // gmNext calls answer grEOF without asking the cursor again.
                    FCrackIsBeforeFirst = false;
                    FCrackIsAfterLast = true;
                    return TGetResult::grEOF;
                }
                FCrackIsBeforeFirst = false;
            } else if (!cursor.NextVisibleRow()) {
                // The step ended at EOF.
                FCrackIsAfterLast = true;
                return TGetResult::grEOF;
            }
            ReadRow(buffer, true);
            return TGetResult::grOK;
        case TGetMode::gmPrior:
            if (FCrackIsBeforeFirst) {
                return TGetResult::grBOF;
            }
            if (FCrackIsAfterLast) {
                if (!cursor.LastRow()) {
                    // The mirror case: stepping back from after the last over an empty cursor ends
                    // before the first.
                    FCrackIsAfterLast = false;
                    FCrackIsBeforeFirst = true;
                    return TGetResult::grBOF;
                }
                FCrackIsAfterLast = false;
            } else if (!cursor.PriorVisibleRow()) {
                // The step ended at BOF.
                FCrackIsBeforeFirst = true;
                return TGetResult::grBOF;
            }
            ReadRow(buffer, true);
            return TGetResult::grOK;
    }
    return TGetResult::grError;
}

TGetResult TWDBDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
    try {
        return FetchRecord(buffer, mode);
    } catch (...) {
        // A checked fetch reports the cursor's failure; only an unchecked one answers Error.
        if (doCheck) {
            RethrowAsWDBError();
        }
        return TGetResult::grError;
    }
}

TGetResult TWDBDataSet::GetNextRecords() {
    // Widens the cursor's read size for this one call, so a window can be filled with fewer reads.
    // With a read-ahead of 1 and 20 buffers the cursor reads 20 at a time, then goes back to 1.
    const int32_t saved = FReadAhead;
    if (FCursor != nullptr && FReadAhead < BufferCount()) {
        FCursor->SetReadSize(BufferCount());
    }
    TGetResult result = TGetResult::grOK;
    try {
        result = platform::TDataSet::GetNextRecords();
    } catch (...) {
        // The normal size has to return on failure too, or later single fetches would go on
        // reading a window's worth. The cursor is tested again because it may be gone after a
        // failed fetch.
        if (FCursor != nullptr) {
            FCursor->SetReadSize(saved);
        }
        throw;
    }
    if (FCursor != nullptr) {
        FCursor->SetReadSize(saved);
    }
    return result;
}

TGetResult TWDBDataSet::GetPriorRecords() {
    // The backward twin of GetNextRecords, with the same rule that the normal read size comes back
    // on success and on failure.
    const int32_t saved = FReadAhead;
    if (FCursor != nullptr && FReadAhead < BufferCount()) {
        FCursor->SetReadSize(BufferCount());
    }
    TGetResult result = TGetResult::grOK;
    try {
        result = platform::TDataSet::GetPriorRecords();
    } catch (...) {
        if (FCursor != nullptr) {
            FCursor->SetReadSize(saved);
        }
        throw;
    }
    if (FCursor != nullptr) {
        FCursor->SetReadSize(saved);
    }
    return result;
}

bool TWDBDataSet::GetCurrentRecord(TRecordBuffer buffer) {
    // A record flagged as inserted has no row in the cursor yet, so there is nothing to read
    // again.
    if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != TBookmarkFlag::bfCurrent) {
        return false;
    }
    try {
        UpdateCursorPos();
        // Refreshes the cursor row alone; the bookmark, the flag and the calculated fields of the
        // buffer stay as they were. A failure is reported as false, not raised.
        FCursor->GetCurrentRow(*RowOf(buffer), false);
        return true;
    } catch (...) {
        return false;
    }
}

// ---- Positioning ----

void TWDBDataSet::InternalFirst() {
    FCrackIsBeforeFirst = true;
    FCrackIsAfterLast = false;
}

void TWDBDataSet::InternalLast() {
    FCrackIsBeforeFirst = false;
    FCrackIsAfterLast = true;
}

// Moves the cursor to the row with this number and tells whether it got there. Bookmarks and
// record buffers both come back to their row through this method.
bool TWDBDataSet::PositionOn(int32_t rowNumber) {
    TWDBLocalCursor* local = LocalCursor();
    if (local == nullptr) {
        platform::DatabaseError(platform::dbtext::SBookmarkNotFound, this);
    }
    const bool found = EngineCall([&] {
        // A successful move is not enough, since the cursor may rest on another row: asking for 7
        // and landing on 8 gives false.
        return local->SetToRowNumber(rowNumber) && !local->IsEOF() &&
               local->GetRowID() == rowNumber;
    });
    // The flags are cleared even when the row was not found, because the cursor has moved and the
    // old crack no longer describes its place.
    FCrackIsBeforeFirst = false;
    FCrackIsAfterLast = false;
    return found;
}

void TWDBDataSet::InternalGotoBookmark(const std::byte* bookmark) {
    if (!PositionOn(ReadInt32(bookmark))) {
        platform::DatabaseError(platform::dbtext::SRecordNotFound, this);
    }
}

// Unlike InternalGotoBookmark this raises no error when the row is not found; the cursor then
// stays where the search left it.
void TWDBDataSet::InternalSetToRecord(TRecordBuffer buffer) {
    PositionOn(ReadInt32(buffer + FBookmarkOffset));
}

// A bookmark is the 4-byte row number that ReadRow stored, copied as raw bytes.
void TWDBDataSet::GetBookmarkData(TRecordBuffer buffer, std::byte* data) const {
    std::memcpy(data, buffer + FBookmarkOffset, std::size_t(BookmarkSize()));
}

void TWDBDataSet::SetBookmarkData(TRecordBuffer buffer, const std::byte* data) {
    std::memcpy(buffer + FBookmarkOffset, data, std::size_t(BookmarkSize()));
}

TBookmarkFlag TWDBDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
    return TBookmarkFlag(uint8_t(buffer[FRecInfoOffset + 4]));
}

void TWDBDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
    buffer[FRecInfoOffset + 4] = std::byte(flag);
}

bool TWDBDataSet::BookmarkValid(const platform::TBookmark& bookmark) {
    // A bookmark of another length is refused before a byte of it is read.
    if (!Active() || bookmark.size() != std::size_t(BookmarkSize())) {
        return false;
    }
    try {
        // The test is a real move of the cursor, so the data set is told afterwards that the
        // cursor no longer matches the active record.
        const bool found = PositionOn(ReadInt32(bookmark.data()));
        CursorPosChanged();
        // An engine abort counts as "not valid"; other engine errors pass on to the caller.
        return found;
    } catch (const platform::EAbort&) {
        return false;
    }
}

int TWDBDataSet::CompareBookmarks(const platform::TBookmark& a, const platform::TBookmark& b) {
    // An empty bookmark sorts before one that holds a row, and two empty ones are equal.
    if (a.empty() && b.empty()) {
        return 0;
    }
    if (a.empty()) {
        return -1;
    }
    if (b.empty()) {
        return 1;
    }
    if (a.size() != std::size_t(kBookmarkBytes) || b.size() != std::size_t(kBookmarkBytes)) {
        platform::DatabaseError(platform::dbtext::SBookmarkNotFound, this);
    }
    const int32_t left = ReadInt32(a.data());
    const int32_t right = ReadInt32(b.data());
    // The comparison goes by row number, not by the order in which records are shown: bookmarks on
    // rows 3 and 7 give -1 even where an index lists 7 first.
    return left < right ? -1 : (left > right ? 1 : 0);
}

int TWDBDataSet::GetRecordCount() const {
    CheckActive();
    return EngineCall([&] { return FCursor->GetRowCount(); });
}

int TWDBDataSet::GetRecordSize() const {
    return FCursor != nullptr ? FCursor->Columns().RowSize() : 0;
}

// ---- Editing ----

void TWDBDataSet::InternalInitRecord(TRecordBuffer buffer) {
    EngineCall([&] { FCursor->InitializeRow(*RowOf(buffer)); });
}

void TWDBDataSet::InitRecord(TRecordBuffer buffer) {
    platform::TDataSet::InitRecord(buffer);
    WriteInt32(buffer + FRecInfoOffset, 0);
    // Marks the record as not yet in the cursor, which is what makes GetCurrentRecord refuse it.
    // The base method runs first, so the flag set here is the one that stays.
    SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

void TWDBDataSet::DoOnNewRecord() {
    TWDBCursorRow* oldRow = RowOf(FOldValues.data());
    TWDBCursorRow* row = RowOf(ActiveBuffer());
    // With one buffered record there is no neighbour to copy from, so the branch below clears the
    // old values instead.
    if (FCopyOnAppend && oldRow != nullptr && row != nullptr && BufferedRecordCount() > 1) {
        // The record the new one was inserted beside holds the values to copy.
        const int source = ActiveRecord() > 0 ? ActiveRecord() - 1 : ActiveRecord() + 1;
        // The neighbour is the record before, or the one after when the new record is at the top:
        // active record 3 copies from 2, and 0 copies from 1.
        if (source < BufferedRecordCount()) {
            TWDBCursorRow* from = RowOf(Buffer(source));
            if (from != nullptr) {
                row->Values().Assign(from->Values());
                for (int32_t i = 0; i < row->Values().Count(); ++i) {
                    // The copied values were not typed in, so those that are not null are marked
                    // as modified here to count as set in the new row.
                    row->Values().RowValue(i).SetModified(!row->Values().Item(i)->IsNull());
                }
                // The old values start out equal to the copies, so a later comparison shows just
                // what changed after copying.
                oldRow->Assign(*row);
            }
        }
    } else if (oldRow != nullptr) {
        oldRow->ClearValues();
    }
    // Called last, so what the base method runs, such as a new-record handler, finds the copied
    // values in place and can overwrite them.
    platform::TDataSet::DoOnNewRecord();
}

void TWDBDataSet::InternalEdit() {
    TRecordBuffer buffer = ActiveBuffer();
    TWDBCursorRow& row = *RowOf(buffer);
    // Reads the row again before editing starts, so the edit is based on the cursor's present
    // values and not on those fetched for display.
    EngineCall([&] { FCursor->GetCurrentRow(row, true); });
    // Taken after the fresh read and before a field changes; in the old-value state fields read
    // from this copy.
    if (TWDBCursorRow* old = RowOf(FOldValues.data())) {
        old->Assign(row);
    }
}

void TWDBDataSet::InternalPost() {
    platform::TDataSet::InternalPost();
    TWDBLocalCursor& cursor = EditableCursor();
    TWDBCursorRow& row = *RowOf(ActiveBuffer());
    // The state tells the two writes apart: dsEdit updates the existing row, and other states
    // insert a new one.
    if (State() == TDataSetState::dsEdit) {
        EngineCall([&] { cursor.UpdateRow(row); });
    } else {
        EngineCall([&] { cursor.InsertRow(row); });
    }
    // An insert may have begun on a crack, as when appending. Left set, the flag would make the
    // next gmCurrent fetch answer grBOF or grEOF instead of reading the row.
    FCrackIsBeforeFirst = false;
    FCrackIsAfterLast = false;
}

void TWDBDataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
    TWDBLocalCursor& cursor = EditableCursor();
    EngineCall([&] { cursor.InsertRow(*RowOf(buffer)); });
}

void TWDBDataSet::InternalCancel() {
    // A cancelled insert has written nothing to the cursor, since InsertRow runs at post time, so
    // just an edit has something to undo there.
    if (State() != TDataSetState::dsEdit) {
        return;
    }
    if (TWDBLocalCursor* cursor = LocalCursor()) {
        EngineCall([&] { cursor->CancelRow(*RowOf(ActiveBuffer())); });
    }
}

void TWDBDataSet::DoBeforeDelete() {
    CheckBrowseMode();
    // Saves the row before the base method runs, so that its handlers can still read the old
    // values of the record about to go.
    if (TWDBCursorRow* old = RowOf(FOldValues.data())) {
        old->Assign(*RowOf(ActiveBuffer()));
    }
    platform::TDataSet::DoBeforeDelete();
}

void TWDBDataSet::InternalDelete() {
    TWDBLocalCursor& cursor = EditableCursor();
    EngineCall([&] { cursor.DeleteRow(*RowOf(ActiveBuffer())); });
    FCrackIsBeforeFirst = false;
    // After deleting the last row the cursor may stand at EOF. Setting the flag then makes a
    // gmPrior fetch start from LastRow instead of stepping back from no row.
    FCrackIsAfterLast = cursor.IsEOF();
}

void TWDBDataSet::InternalRefresh() {
    if (TWDBLocalCursor* cursor = LocalCursor()) {
        // An engine abort during the refresh ends it silently; other failures are raised as
        // EWDBError.
        EngineCallSwallowAbort([&] { cursor->Refresh(); });
    }
}

// ---- Filters ----

void TWDBDataSet::InstallRecordFilter() {
    TWDBLocalCursor* cursor = LocalCursor();
    if (cursor == nullptr) {
        return;
    }
    // Without a handler or a buffer to run it on, a filter installed earlier is taken off, so
    // calling this again after the handler changed is enough to bring the cursor up to date.
    if (!OnFilterRecord() || FFilterRecord == nullptr) {
        cursor->SetRowFilter(nullptr, nullptr);
        return;
    }
    cursor->SetRowFilter(
        [this](TWDBCursor& c) {
            // The cursor read the row into its filter row; the handler sees it in filter state.
            RowOf(FFilterRecord)->Assign(*c.FilterRow());
            // The handler's answer decides whether the cursor sees the row. The lambda holds
            // `this`, so the filter must come off the cursor before the data set lets go of its
            // filter buffer.
            return DoFilterRecord(FFilterRecord);
        },
        FCursor->CreateRow(true));
}

void TWDBDataSet::ActivateFilters(const std::u16string& text, platform::TFilterOptions options) {
    TWDBLocalCursor* cursor = LocalCursor();
    if (cursor == nullptr) {
        return;
    }
    FFilterTime = 0.0;
    EngineCall([&] {
        int32_t handle = 0;
        // The new filter is made before the old one is dropped. If the text is refused, the
        // exception leaves here with the old filter and its handle still in force.
        if (!text.empty()) {
            handle = cursor->CreateFilter(
                text, options.Contains(platform::TFilterOption::foCaseInsensitive), true,
                options.Contains(platform::TFilterOption::foNoPartialCompare));
        }
        if (FFilterHandle != 0) {
            cursor->DropFilter(FFilterHandle);
        }
        // A handle of 0 stands for "no filter", which is what an empty text leaves behind.
        FFilterHandle = handle;
        if (handle != 0) {
            cursor->ActivateFilter(handle);
        }
        FFilterTime += cursor->GetFilterTime();
    });
    InstallRecordFilter();
}

// Takes both filters off the cursor. `closing` says whether failures are swallowed, so that a
// close can go on, or raised to the caller.
void TWDBDataSet::DeactivateFilters(bool closing) {
    TWDBLocalCursor* cursor = LocalCursor();
    if (cursor == nullptr) {
        FFilterHandle = 0;
        return;
    }
    try {
        cursor->SetRowFilter(nullptr, nullptr);
        if (FFilterHandle != 0) {
            const int32_t handle = FFilterHandle;
            // Cleared before the drop, so a drop that fails is not tried a second time with the
            // same handle.
            FFilterHandle = 0;
            EngineCall([&] { cursor->DropFilter(handle); });
        }
    } catch (...) {
        if (!closing) {
            throw;
        }
    }
}

void TWDBDataSet::SetFiltered(bool value) {
    // The cursor's filter changes before the property does: if it fails, the exception leaves
    // Filtered at its old value.
    if (Active() && value != Filtered()) {
        CheckBrowseMode();
        if (value) {
            ActivateFilters(Filter(), FilterOptions());
        } else {
            DeactivateFilters(false);
        }
    }
    platform::TDataSet::SetFiltered(value);
}

void TWDBDataSet::SetFilterText(std::u16string text) {
    if (Active() && Filtered() && text != Filter()) {
        CheckBrowseMode();
        // The new text is passed in because Filter() still returns the old one until the base
        // method stores it below.
        ActivateFilters(text, FilterOptions());
    }
    platform::TDataSet::SetFilterText(std::move(text));
}

void TWDBDataSet::SetFilterOptions(platform::TFilterOptions value) {
    if (Active() && Filtered() && !(value == FilterOptions())) {
        CheckBrowseMode();
        // As with the text, the new options reach the cursor first and are stored just when that
        // worked.
        ActivateFilters(Filter(), value);
    }
    platform::TDataSet::SetFilterOptions(value);
}

void TWDBDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
    // Stored first here, unlike the other filter setters, because InstallRecordFilter reads the
    // handler back through OnFilterRecord().
    platform::TDataSet::SetOnFilterRecord(std::move(handler));
    if (Active() && Filtered()) {
        InstallRecordFilter();
        // The set of visible rows may have changed, so the window starts again from the first one.
        First();
    }
}

// Moves to a row that passes the filter, without leaving the filter on. With rows 1 to 5, a filter
// matching 2 and 4 and row 2 active, a forward search stops on 4, and the window is then rebuilt
// from unfiltered rows.
bool TWDBDataSet::FindRecord(bool restart, bool goForward) {
    CheckBrowseMode();
    DoBeforeScroll();
    SetFound(false);
    // When filtering is already on, the cursor has its filter and it must stay; the filter is put
    // on and taken off just for a data set that is not filtered.
    const bool forFind = !Filtered();
    if (forFind) {
        ActivateFilters(Filter(), FilterOptions());
    }
    bool found = false;
    try {
        UpdateCursorPos();
        TWDBCursor& cursor = *FCursor;
        EngineCall([&] {
            if (goForward) {
                if (restart) {
                    found = cursor.FirstRow();
                } else if (!FCrackIsAfterLast) {
                    cursor.NextVisibleRow();
                    found = !cursor.IsEOF();
                }
            } else {
                if (restart) {
                    found = cursor.LastRow();
                } else if (!FCrackIsBeforeFirst) {
                    cursor.PriorVisibleRow();
                    found = !cursor.IsBOF();
                }
            }
        });
    } catch (const platform::EAbort&) {
        // An abort counts as "not found" and goes on below, so the temporary filter is still taken
        // off.
        found = false;
    } catch (...) {
        if (forFind) {
            DeactivateFilters(false);
        }
        throw;
    }
    if (forFind) {
        DeactivateFilters(false);
    }
    if (found) {
        FCrackIsBeforeFirst = false;
        FCrackIsAfterLast = false;
        // Done after the temporary filter is off; otherwise the window would hold matching records
        // alone.
        Resync(platform::TResyncMode{});
        SetFound(true);
        DoAfterScroll();
    } else {
        // The search moved the cursor while the window stayed, so the data set has to know that
        // the two no longer agree.
        CursorPosChanged();
    }
    return found;
}

// ---- Field data ----

bool TWDBDataSet::GetFieldData(const platform::TField& field, std::byte* buffer) {
    // The state picks the record, so the same call serves current, old, filter and calculated
    // reads. No record reads as null.
    TRecordBuffer record = GetActiveRecordBuffer();
    if (record == nullptr) {
        return false;
    }
    // Fields with a positive number live in the cursor row; the rest live in the calculated area
    // of the buffer.
    if (field.FieldNo() > 0) {
        TWDBCursorRow* row = RowOf(record);
        if (row == nullptr || field.FieldNo() > row->Values().Count()) {
            return false;
        }
        const TWDBValue& value = *row->Values().Item(field.FieldNo() - 1);
        if (value.IsNull()) {
            return false;
        }
        // A null buffer asks just whether there is a value. BLOB fields answer that question too,
        // but their content goes through CreateBlobStream.
        if (buffer != nullptr && !field.IsBlob()) {
            EngineCall([&] { value.GetFieldBuffer(buffer, true); });
        }
        return true;
    }
    // A calculated field takes one presence byte and then its data. At offset 0 the presence byte
    // is byte 4 of the buffer and the data starts at byte 5.
    const std::byte* slot = record + kSlotBytes + field.Offset();
    if (slot[0] == std::byte{0}) {
        return false;
    }
    if (buffer != nullptr) {
        std::memcpy(buffer, slot + 1, std::size_t(field.DataSize()));
    }
    return true;
}

std::unique_ptr<platform::TField> TWDBDataSet::CreateFieldObject(platform::TFieldType type,
                                                               std::u16string_view name) {
    // Picks the field classes that can read a column without a field buffer; types not named here
    // get the platform's own field.
    if (type == platform::TFieldType::ftWideString ||
        type == platform::TFieldType::ftFixedWideChar) {
        return std::make_unique<TWDBWideStringField>(type, *this);
    }
    switch (type) {
        case platform::TFieldType::ftSmallint:
        case platform::TFieldType::ftInteger:
        case platform::TFieldType::ftAutoInc:
            return std::make_unique<TWDBIntegerField>(type, *this);
        case platform::TFieldType::ftLargeint:
            return std::make_unique<TWDBLargeintField>(*this);
        case platform::TFieldType::ftFloat:
            return std::make_unique<TWDBFloatField>(*this);
        default:
            return TDataSet::CreateFieldObject(type, name);
    }
}

// Gives the engine value behind a field in the active record. Null means that there is none: a
// field without a column number, no active row, or a number beyond the row's values. The pointer
// leads into the row, so it is for immediate use.
const TWDBValue* TWDBDataSet::ActiveColumnValue(const platform::TField& field) const {
    const int fieldNo = field.FieldNo();
    if (fieldNo <= 0) {
        return nullptr;
    }
    TWDBCursorRow* row = RowOf(GetActiveRecordBuffer());
    if (row == nullptr) {
        return nullptr;
    }
    const TWDBCursorRowValues& values = row->Values();
    return fieldNo <= values.Count() ? values.Item(fieldNo - 1) : nullptr;
}

// Returns whether the column could be read this way, while `present` tells a value from a null. A
// null column therefore returns true with `present` false and empty text. The text is a view of
// the column's own units, so callers copy it before the row changes.
bool TWDBDataSet::ReadColumnText(const platform::TField& field, std::u16string_view& text,
                                 bool& present) {
    const TWDBValue* column = ActiveColumnValue(field);
    if (column == nullptr || column->DataType() != TWDBDataType::Char ||
        column->CharSet() != kCharSetUnicode) {
        return false;
    }
    const TWDBValue& value = *column;
    text = {};
    present = EngineCall([&] {
        if (value.IsNull()) {
            return false;
        }
        const char16_t* data = nullptr;
        int32_t count = 0;
        value.GetWideCharData(data, count);
        // Cuts the text to the field's size: 12 units in a field of size 10 give 10, and a
        // negative count gives an empty text.
        std::u16string_view units(data, std::size_t(std::clamp(count, 0, field.Size())));
        // A NUL in the text is rare: a pass eight units at a time (where the processor compares
        // them side by side; the last eight again for a rest shorter than that), else four (a
        // word has a zero 16-bit lane exactly when the borrow test hits), finds whether there
        // is one, and only then is its place looked for.
        constexpr uint64_t kLow = 0x0001000100010001ULL;
        constexpr uint64_t kHigh = 0x8000800080008000ULL;
        bool nul = false;
        std::size_t at = 0;
#if defined(__SSE2__)
        if (units.size() >= 8) {
            const auto zerosIn = [&](std::size_t from) {
                const __m128i lanes =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(units.data() + from));
                return _mm_cmpeq_epi16(lanes, _mm_setzero_si128());
            };
            __m128i zeros = _mm_setzero_si128();
            for (; at + 8 <= units.size(); at += 8) {
                zeros = _mm_or_si128(zeros, zerosIn(at));
            }
            if (at < units.size()) {
                // The last block overlaps the one before it instead of reading past the end. For
                // 19 units the loop covers 0 to 15, and this block covers 11 to 18.
                zeros = _mm_or_si128(zeros, zerosIn(units.size() - 8));
            }
            nul = _mm_movemask_epi8(zeros) != 0;
            // Everything has been looked at, so the two loops below have nothing left to do.
            at = units.size();
        }
#endif
        for (; at + 4 <= units.size(); at += 4) {
            uint64_t word = 0;
            std::memcpy(&word, units.data() + at, sizeof word);
            // A zero lane minus 1 gives 0xFFFF, which keeps its high bit through both masks. For
            // 0x0041 the result 0x0040 has no high bit, and for 0x8001 the inverted word clears
            // it. A borrow can mark a neighbouring lane wrongly, but just when there is a zero
            // lane anyway.
            nul |= ((word - kLow) & ~word & kHigh) != 0;
        }
        for (; at < units.size(); ++at) {
            nul |= units[at] == u'\0';
        }
        if (nul) {
            // Text ends at the first NUL: five units "ab", NUL, "cd" give "ab".
            units = units.substr(0, units.find(u'\0'));
        }
        text = units;
        return true;
    });
    return true;
}

void TWDBDataSet::SetFieldData(platform::TField& field, const std::byte* buffer) {
    const TDataSetState state = State();
    if (!platform::IsFieldWritableState(state)) {
        platform::DatabaseError(platform::dbtext::SNotEditing, this);
    }
    TRecordBuffer record = GetActiveRecordBuffer();
    if (record == nullptr) {
        platform::DatabaseError(platform::dbtext::SNotEditing, this);
    }
    // Calculated fields go straight into the buffer, with no read-only test and no validation.
    if (field.FieldNo() <= 0) {
        std::byte* slot = record + kSlotBytes + field.Offset();
        slot[0] = std::byte(buffer != nullptr ? 1 : 0);
        if (buffer != nullptr) {
            std::memcpy(slot + 1, buffer, std::size_t(field.DataSize()));
        } else {
            // Setting null also wipes the data bytes, so no old value stays behind the cleared
            // presence byte.
            std::memset(slot + 1, 0, std::size_t(field.DataSize()));
        }
    } else {
        // While calculated fields are being worked out the columns are off limits; a handler may
        // set just the fields handled above.
        if (state == TDataSetState::dsCalcFields) {
            platform::DatabaseError(platform::dbtext::SNotEditing, this);
        }
        const bool internalCalc = field.FieldKind() == platform::TFieldKind::fkInternalCalc;
        // Search keys and filter values are not changes to the stored record, so a read-only field
        // accepts them.
        if (!internalCalc && field.ReadOnly() && state != TDataSetState::dsSetKey &&
            state != TDataSetState::dsFilter) {
            platform::DatabaseErrorFmt(platform::dbtext::SFieldReadOnly, {field.DisplayName()},
                                       this);
        }
        if (!internalCalc) {
            // Runs before the row is touched, so a handler that raises leaves the old value in
            // place.
            field.Validate(buffer);
        }
        // Computed columns take a value as a search key alone; in other states the row is left as
        // it is.
        if (!internalCalc || state == TDataSetState::dsSetKey) {
            TWDBCursorRow& row = *RowOf(record);
            const int32_t index = field.FieldNo() - 1;
            EngineCall([&] {
                row.Values().Item(index)->SetFieldBuffer(buffer, true);
                row.Values().RowValue(index).SetModified(true);
            });
        }
    }
    // In these three states the displayed record is not being edited by the user, so no change
    // notice goes out.
    if (state != TDataSetState::dsCalcFields && state != TDataSetState::dsFilter &&
        state != TDataSetState::dsNewValue) {
        DataEvent(platform::TDataEvent::deFieldChange, &field);
    }
}

std::unique_ptr<platform::TStream> TWDBDataSet::CreateBlobStream(platform::TField& field,
                                                                 platform::TBlobStreamMode mode) {
    return std::make_unique<TWDBBlobStream>(field, mode);
}

// ---- Locate ----

bool TWDBDataSet::Locate(std::u16string_view keyFields, const platform::Variant& keyValues,
                         platform::TLocateOptions options) {
    // Searches from browse mode. When nothing is found the window keeps its records and false is
    // returned.
    CheckBrowseMode();
    if (!LocateOnCursor(keyFields, keyValues, options)) {
        return false;
    }
    // Rebuilds the window around the row the cursor now stands on, before the scroll handlers run.
    Resync(platform::TResyncMode{});
    DoAfterScroll();
    return true;
}

platform::Variant TWDBDataSet::Lookup(std::u16string_view keyFields,
                                      const platform::Variant& keyValues,
                                      std::u16string_view resultFields) {
    CheckBrowseMode();
    if (!LocateOnCursor(keyFields, keyValues, platform::TLocateOptions{})) {
        return platform::Variant::Null();
    }
    // The found row goes to the spare buffer; the results are read from there in calc state.
    CursorPosChanged();
    // Reading into the spare buffer leaves the records in the window, and the active one,
    // untouched.
    TRecordBuffer buffer = TempBuffer();
    if (buffer == nullptr) {
        return platform::Variant::Null();
    }
    EngineCall([&] { ReadRow(buffer); });
    return RecordFieldValues(buffer, resultFields);
}

// The search shared by Locate and Lookup: it turns the field names into column positions and the
// values into typed keys, then lets the cursor look for the row. It moves the cursor but not the
// window, which is left to the callers.
bool TWDBDataSet::LocateOnCursor(std::u16string_view keyFields, const platform::Variant& keyValues,
                                 platform::TLocateOptions options) {
    std::u16string_view trimmed = keyFields;
    while (!trimmed.empty() && trimmed.front() <= u' ') {
        trimmed.remove_prefix(1);
    }
    while (!trimmed.empty() && trimmed.back() <= u' ') {
        trimmed.remove_suffix(1);
    }
    if (trimmed.empty()) {
        platform::DatabaseError(platform::dbtext::SNoFieldsForLocate, this);
    }
    std::vector<int32_t> columns;
    std::vector<TWDBColumn*> columnObjects;
    TWDBColumns& cursorColumns = FCursor->Columns();
    std::size_t start = 0;
    // Walks the names between semicolons. In "id; name" the first pass takes "id" from 0 to 2, the
    // second takes " name" from 3 to 8 and drops the leading blank, and start 9 then ends the
    // loop.
    while (start <= trimmed.size()) {
        std::size_t end = trimmed.find(u';', start);
        if (end == std::u16string_view::npos) {
            end = trimmed.size();
        }
        std::u16string_view name = trimmed.substr(start, end - start);
        while (!name.empty() && name.front() <= u' ') {
            name.remove_prefix(1);
        }
        int32_t position = 0;
        // Positions count internal columns too, because the cursor numbers its columns that way.
        // Names match without regard to case.
        while (position < cursorColumns.Count() &&
               !EqualTextNoCase(cursorColumns.Items(position).GetName(), name)) {
            ++position;
        }
        if (position == cursorColumns.Count()) {
            platform::DatabaseErrorFmt(platform::dbtext::SFieldNotFound, {name}, this);
        }
        columns.push_back(position);
        columnObjects.push_back(&cursorColumns.Items(position));
        start = end + 1;
    }
    std::vector<platform::Variant> values;
    // A single value stands for a list of one.
    if (keyValues.IsArray()) {
        values = keyValues.Elements();
    } else {
        values.push_back(keyValues);
    }
    // Surplus names or values are left out: three names with two values search on the first two
    // columns.
    const std::size_t count = std::min(values.size(), columns.size());
    columns.resize(count);
    columnObjects.resize(count);
    int32_t partialLength = 0;
    // Partial matching applies to the last key column, and just when it holds text. Its length is
    // that of the value given, so "Smi" compares 3 units; 0 asks for whole values.
    if (options.Contains(platform::TLocateOption::loPartialKey) && count > 0) {
        const TWDBColumn& last = *columnObjects.back();
        const bool text =
            last.Type() == TWDBDataType::Char ||
            (last.Type() == TWDBDataType::Blob && last.TypeQualifier() == kSubTypeCharBlob);
        if (text) {
            partialLength = int32_t(values[count - 1].AsString().size());
        }
    }
    FLastLocateColumns = int32_t(count);
    FLastLocatePartialLength = partialLength;
    TWDBLocalCursor* cursor = LocalCursor();
    // An empty value list leaves nothing to search for and counts as not found, with the cursor
    // unmoved.
    if (cursor == nullptr || count == 0) {
        return false;
    }
    TWDBParamValues keys(FCursor->CharacterSet());
    for (std::size_t i = 0; i < count; ++i) {
        keys.Add(keys.CreateValue(int32_t(i)));
        TWDBParamValue& value = keys.Param(int32_t(i));
        // Type, subtype and scale are taken from the column before the value is set, so that the
        // value is stored as the type it will be compared with.
        value.SetDataType(columnObjects[i]->Type());
        value.SetSubType(columnObjects[i]->TypeQualifier());
        value.SetScale(columnObjects[i]->Scale());
        value.SetAsVariant(values[i]);
    }
    bool found = false;
    try {
        found = EngineCall([&] {
            return cursor->LocateRow(columns, keys,
                                     options.Contains(platform::TLocateOption::loCaseInsensitive),
                                     partialLength);
        });
    } catch (const platform::EAbort&) {
        // A search stopped by an engine abort ends as "not found".
        found = false;
    }
    FCrackIsBeforeFirst = false;
    FCrackIsAfterLast = false;
    if (!found) {
        // The search moved the cursor; the window still shows the old records.
        CursorPosChanged();
    }
    return found;
}

// ---- Record numbers ----

void TWDBDataSet::SetSequenceField(std::u16string_view name) {
    platform::TField* field = nullptr;
    if (!name.empty()) {
        field = FieldByName(name);
        // Raised before FSequenceField changes, so a refused field leaves the earlier one in use.
        // An empty name clears it.
        if (field->DataType() != platform::TFieldType::ftInteger) {
            platform::DatabaseError(comptext::SSequenceFieldType, this);
        }
    }
    FSequenceField = field;
    if (Active()) {
        Resync(platform::TResyncMode{});
    }
}

// The record number is the value of the sequence field; without that field, or when it is null,
// the number is 0.
int TWDBDataSet::GetRecNo() const {
    if (FSequenceField == nullptr) {
        return 0;
    }
    return FSequenceField->IsNull() ? 0 : FSequenceField->AsInteger();
}

void TWDBDataSet::DoSequenceNumber(int number) {
    if (FOnSequenceNumber) {
        FOnSequenceNumber(*this, number);
    }
}

void TWDBDataSet::SetRecNo(int value) {
    CheckBrowseMode();
    // Without a sequence field RecNo is 0, so setting 0 returns here.
    if (value == RecNo()) {
        return;
    }
    DoBeforeScroll();
    // The cursor stands on the active record first: a handler or a cursor that does not move
    // leaves the data set where it was.
    UpdateCursorPos();
    try {
        // With a sequence field the move is left to the OnSequenceNumber handler; otherwise the
        // cursor itself goes to the number.
        if (FSequenceField != nullptr) {
            DoSequenceNumber(value);
        } else if (TWDBLocalCursor* cursor = LocalCursor()) {
            EngineCall([&] { cursor->SetToSequenceNumber(value); });
            FCrackIsBeforeFirst = false;
            FCrackIsAfterLast = false;
        }
    } catch (const platform::EAbort&) {
        // An engine abort leaves the data set where the cursor stands.
    }
    // Runs in each case that gets this far, so the window follows the cursor whether or not it
    // moved.
    Resync(platform::TResyncMode{});
    DoAfterScroll();
}

// ---- TWDBDBDataSet ----

TWDBDBDataSet::TWDBDBDataSet(platform::TComponent* owner) : TWDBDataSet(owner) {}

TWDBDBDataSet::~TWDBDBDataSet() {
    try {
        // Closes here, while this class's CloseCursor is still the one called; from the base
        // destructor the usage flag would not be cleared.
        Close();
    } catch (...) {
        // A destructor never raises.
    }
    if (FUsageFlags != 0) {
        // Folds the uses into a single one, so that clearing flag 0 leaves none and lets the
        // database go. Flags 5, for example, become 1 and then 0.
        FUsageFlags = 1;
        try {
            SetUsageFlag(0, false);
        } catch (...) {
            // As above.
        }
    }
}

// Counts the reasons for holding the database as bits of one byte, so `flag` must be 0 to 7. The
// first bit set opens the database and registers this client; clearing the last one undoes both.
// Returns the earlier state of the bit.
bool TWDBDBDataSet::SetUsageFlag(int flag, bool value) {
    const uint8_t bit = uint8_t(1u << flag);
    const bool old = (FUsageFlags & bit) != 0;
    if (value == old) {
        return old;
    }
    if (value) {
        if (FUsageFlags == 0) {
            TWDBSession& session = TWDBEngine::Instance().GetSession(FSessionName);
            TWDBDatabase& database = session.OpenDatabase(FDatabaseName);
            database.RegisterClient(this);
            FDatabase = &database;
        }
        // Set after the database is open and registered, so a failure there leaves the flags at 0
        // and the next call tries again.
        FUsageFlags |= bit;
    } else {
        FUsageFlags &= uint8_t(~bit);
        if (FUsageFlags == 0 && FDatabase != nullptr) {
            TWDBDatabase* database = FDatabase;
            // Cleared before the unregistering, so code reached from there no longer sees this
            // data set holding the database.
            FDatabase = nullptr;
            database->UnRegisterClient(this);
            if (TWDBSession* session = database->Session()) {
                session->CloseDatabase(*database);
            }
        }
    }
    return old;
}

void TWDBDBDataSet::OpenCursor(bool infoQuery) {
    // The database has to be open before the base method makes a cursor on it, and the handler
    // below lets it go again if that fails.
    SetUsageFlag(kUsageOpened, true);
    try {
        TWDBDataSet::OpenCursor(infoQuery);
    } catch (...) {
        SetUsageFlag(kUsageOpened, false);
        throw;
    }
}

void TWDBDBDataSet::CloseCursor() {
    try {
        TWDBDataSet::CloseCursor();
    } catch (...) {
        // The database use ends even when closing the cursor fails; otherwise the database would
        // stay held by a data set that is no longer open.
        SetUsageFlag(kUsageOpened, false);
        throw;
    }
    SetUsageFlag(kUsageOpened, false);
}

// Closes the data set on behalf of its database. Pending changes are cancelled first, so that the
// close does not meet a half-edited record.
void TWDBDBDataSet::CloseForDatabase() {
    switch (State()) {
        case TDataSetState::dsEdit:
        case TDataSetState::dsInsert:
        case TDataSetState::dsSetKey:
            Cancel();
            break;
        default:
            break;
    }
    Close();
    // A data set that holds its database for another use (a prepared query) lets it go too.
    if (FDatabase != nullptr) {
        // Replaces the remaining uses with the one cleared next, so a single call brings the flags
        // to 0 and releases the database.
        FUsageFlags = uint8_t(1u << kUsageOpened);
        SetUsageFlag(kUsageOpened, false);
    }
}

void TWDBDBDataSet::SetDatabaseName(const std::u16string& value) {
    // While the component is being loaded the name is just stored, without the checks and notices
    // that a later change brings.
    if (IsLoading()) {
        FDatabaseName = value;
        return;
    }
    if (EqualTextNoCase(value, FDatabaseName)) {
        return;
    }
    CheckInactive();
    NameChanging();
    // A closed data set can still hold its database through another usage flag, so CheckInactive
    // alone does not cover this case.
    if (FDatabase != nullptr) {
        platform::DatabaseError(comptext::SDatabaseOpen, this);
    }
    FDatabaseName = value;
    DataEvent(platform::TDataEvent::dePropertyChange, nullptr);
}

void TWDBDBDataSet::SetSessionName(const std::u16string& value) {
    if (IsLoading()) {
        FSessionName = value;
        return;
    }
    // Session names are compared exactly, while the database name above ignores case: a change in
    // case alone takes effect here but not there.
    if (value == FSessionName) {
        return;
    }
    CheckInactive();
    NameChanging();
    FSessionName = value;
    DataEvent(platform::TDataEvent::dePropertyChange, nullptr);
}

}  // namespace wrendb
