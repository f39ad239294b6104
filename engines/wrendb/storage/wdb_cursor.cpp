/*
 * Implements the parts of a table cursor that concern one row's bytes and the walk over the rows a
 * filter accepts. A row owns a row stream and a values object working on that stream; BLOB access
 * and computed expressions go from the values object through the row back to its cursor, so the
 * cursor's columns must be set before a row is built. Rows are saved as header, values and, when
 * asked, modified BLOBs, and loading checks the remaining length before it reads header and BLOB
 * data. Filtered movement meets in SeekAcceptedRow, which reads candidates into the filter row and
 * keeps FBOF and FEOF current for its callers.
 */
#include "engines/wrendb/storage/wdb_cursor.h"

#include <cassert>
#include <span>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"

namespace wrendb {

void RaiseCursorStreamInvalid() {
    RaiseWDBError(kErrorCursorStream, texts::kCursorStream,
                  {u"The stream data is truncated or invalid"});
}

namespace {

// Bytes of the header fields in the stream forms.
constexpr int32_t kStreamHeaderSize = 17;

// A negative count raises too, so a length read from the stream can be passed here before it is
// used as a size.
void Require(const TWDBMemoryStream& stream, int64_t bytes) {
    if (bytes < 0 || stream.GetRemaining() < bytes) {
        RaiseCursorStreamInvalid();
    }
}

}  // namespace

// ---- TWDBCursorRowValues ----

TWDBCursorRowValues::TWDBCursorRowValues(TWDBCursorRow& row, bool evaluateComputed,
                                         TWDBColumns& columns)
    : TWDBRowValues(row.Cursor().CharacterSet(), columns, evaluateComputed), FRow(&row) {
    SetRowStream(&row.RowStream());
}

// The row's own Version goes with the read, so it must be set before a BLOB is fetched; WriteBlob
// below takes the version from its caller instead.
void TWDBCursorRowValues::ReadBlob(int32_t block, TWDBMemoryStream& stream, bool compressed) {
    FRow->Cursor().ReadBlob(FRow->Version, block, compressed, stream);
}

void TWDBCursorRowValues::WriteBlob(int32_t rowVersion, int32_t& block, int32_t& size,
                                    int32_t compressionLevel, TWDBMemoryStream& stream) {
    FRow->Cursor().WriteBlob(rowVersion, block, size, compressionLevel, stream);
}

const TWDBValue& TWDBCursorRowValues::EvaluateComputed(TWDBExprToken* token) {
    return FRow->Cursor().EvaluateInContext(token, *this);
}

// ---- TWDBCursorRow ----

TWDBCursorRow::TWDBCursorRow(TWDBCursor& cursor, bool evaluateComputed)
    : FCursor(&cursor), FRowStream(cursor.CharacterSet()) {
    // The stream gets its full row size before the values object receives its address, and
    // LoadHeader later derives the expected length from this size.
    FRowStream.SetSize(cursor.Columns().RowSize());
    FValues = std::make_unique<TWDBCursorRowValues>(*this, evaluateComputed, cursor.Columns());
    FValues->SetAllNull();
}

TWDBCursorRow::~TWDBCursorRow() = default;

// The row keeps its own cursor and stream; only the header fields and the values are taken over.
void TWDBCursorRow::Assign(const TWDBCursorRow& other) {
    RowNumber = other.RowNumber;
    Status = other.Status;
    Version = other.Version;
    UpdateCounter = other.UpdateCounter;
    Reserved = other.Reserved;
    FValues->Assign(other.Values());
}

void TWDBCursorRow::ClearValues() {
    FValues->SetAllNull();
}

// Unlike ClearValues, which leaves the header fields alone, this resets them as well.
void TWDBCursorRow::Clear() {
    ClearValues();
    RowNumber = 0;
    Status = 0;
    Version = 0;
    UpdateCounter = 0;
    Reserved = 0;
}

// Order and widths are the stream format: 4 + 1 + 4 + 4 + 4 bytes make the 17 of
// kStreamHeaderSize. A change here must be made in LoadHeader and in that constant too.
void TWDBCursorRow::SaveHeader(TWDBMemoryStream& stream) const {
    stream.WriteInteger(RowNumber);
    stream.WriteByte(Status);
    stream.WriteInteger(Version);
    stream.WriteInteger(UpdateCounter);
    stream.WriteInteger(Reserved);
}

// Checks header, values and, withModified, one byte per column in one go, so a stream that is too
// short raises before a field of the row changes. With 100 row bytes and 5 columns, 17 + 100 + 5 =
// 122 bytes must remain.
void TWDBCursorRow::LoadHeader(TWDBMemoryStream& stream, bool withModified) {
    const int64_t rowBytes = static_cast<int64_t>(FRowStream.Size()) - kRowHeaderSize;
    Require(stream, kStreamHeaderSize + rowBytes + (withModified ? FValues->Count() : 0));
    RowNumber = stream.ReadInteger();
    Status = stream.ReadByte();
    Version = stream.ReadInteger();
    UpdateCounter = stream.ReadInteger();
    Reserved = stream.ReadInteger();
}

void TWDBCursorRow::SaveToStream(TWDBMemoryStream& stream) const {
    SaveHeader(stream);
    FValues->SaveRowToStream(stream, false);
}

void TWDBCursorRow::LoadFromStream(TWDBMemoryStream& stream) {
    LoadHeader(stream, false);
    FValues->LoadRowFromStream(stream, false);
}

void TWDBCursorRow::SaveToStreamEx(TWDBMemoryStream& stream, bool withModified, bool withBlobs) {
    SaveHeader(stream);
    FValues->SaveRowToStream(stream, withModified);
    if (withBlobs) {
        SaveBlobChanges(stream);
    }
}

// The stream does not record the two flags, so they must equal those given to SaveToStreamEx;
// otherwise the reader takes modified bytes or BLOB entries for something else. The BLOB part is
// checked only after header and values have been loaded.
void TWDBCursorRow::LoadFromStreamEx(TWDBMemoryStream& stream, bool withModified, bool withBlobs) {
    LoadHeader(stream, withModified);
    FValues->LoadRowFromStream(stream, withModified);
    if (withBlobs) {
        LoadBlobChanges(stream);
    }
}

// Writes a count, then position, size and bytes for each modified BLOB column. One modified BLOB
// of 3 bytes takes 4 + 4 + 4 + 3 = 15 bytes. The count comes first in the stream, hence two
// passes, whose conditions must stay the same.
void TWDBCursorRow::SaveBlobChanges(TWDBMemoryStream& stream) {
    TWDBColumns& columns = FValues->Columns();
    int32_t count = 0;
    for (int32_t i = 0; i < FValues->Count(); ++i) {
        if (columns.Items(i).Type() == TWDBDataType::Blob && FValues->RowValue(i).Modified()) {
            ++count;
        }
    }
    stream.WriteInteger(count);
    for (int32_t i = 0; i < FValues->Count(); ++i) {
        TWDBRowValue& value = FValues->RowValue(i);
        if (columns.Items(i).Type() != TWDBDataType::Blob || !value.Modified()) {
            continue;
        }
        TWDBMemoryStream* blob = value.GetBlobStream();
        // A missing BLOB stream is written as size 0, just like an empty one.
        const int32_t size = blob != nullptr ? static_cast<int32_t>(blob->Size()) : 0;
        stream.WriteInteger(i);
        stream.WriteInteger(size);
        if (size > 0) {
            stream.Write(blob->Memory(), size);
        }
    }
}

void TWDBCursorRow::LoadBlobChanges(TWDBMemoryStream& stream) {
    TWDBColumns& columns = FValues->Columns();
    Require(stream, 4);
    const int32_t count = stream.ReadInteger();
    // Each entry takes at least its two Integers; no column twice.
    if (count < 0 || count > FValues->Count()) {
        RaiseCursorStreamInvalid();
    }
    // Rejects an impossible count before the first entry is applied; 3 entries need at least 24
    // bytes. The loop checks again because the BLOB bytes of earlier entries use up the stream as
    // well.
    Require(stream, static_cast<int64_t>(count) * 8);
    for (int32_t n = 0; n < count; ++n) {
        Require(stream, 8);
        const int32_t position = stream.ReadInteger();
        const int32_t size = stream.ReadInteger();
        if (position < 0 || position >= FValues->Count() ||
            columns.Items(position).Type() != TWDBDataType::Blob) {
            RaiseCursorStreamInvalid();
        }
        // Also stops a negative size, which the cast to size_t below would turn into a huge
        // length.
        Require(stream, size);
        auto* value = dynamic_cast<TWDBStaticRowValue*>(&FValues->RowValue(position));
        const uint8_t* bytes = stream.Memory() + stream.Position();
        if (value != nullptr) {
            value->LoadBlobBytes(std::span<const uint8_t>(bytes, static_cast<size_t>(size)));
        }
        // The bytes were taken straight from the stream's memory, so the position is moved by
        // hand, also when the value is of another kind and its bytes are passed over.
        stream.SetPosition(stream.Position() + size);
    }
}

// ---- TWDBCursor ----

TWDBCursor::TWDBCursor(std::u16string_view name, int32_t characterSet, bool readOnly,
                       bool sensitive)
    : FName(name), FCharacterSet(characterSet), FReadOnly(readOnly), FSensitive(sensitive) {}

TWDBCursor::~TWDBCursor() = default;

TWDBColumns& TWDBCursor::Columns() const {
    assert(FColumns != nullptr && "the cursor's columns are set when it opens");
    return *FColumns;
}

// An explicit cursor column list decides when there is one; otherwise the columns not marked
// Internal count.
int32_t TWDBCursor::ShownColumnCount() const {
    if (!FCursorColumns.empty()) {
        return static_cast<int32_t>(FCursorColumns.size());
    }
    int32_t count = 0;
    for (int32_t i = 0; i < Columns().Count(); ++i) {
        count += Columns().Items(i).Internal() ? 0 : 1;
    }
    return count;
}

int32_t TWDBCursor::ShownColumnPosition(int32_t index) const {
    if (index < 0) {
        return -1;
    }
    if (!FCursorColumns.empty()) {
        return index < static_cast<int32_t>(FCursorColumns.size())
                   ? FCursorColumns[static_cast<size_t>(index)].Position
                   : -1;
    }
    for (int32_t i = 0, shown = 0; i < Columns().Count(); ++i) {
        // The test for Internal comes first so that internal columns do not advance shown. With
        // columns 0 and 2 visible and 1 internal, index 1 answers position 2.
        if (!Columns().Items(i).Internal() && shown++ == index) {
            return i;
        }
    }
    return -1;
}

// With a cursor column list the name is the list's own, not the one of the underlying column. An
// index out of range gives an empty string.
std::u16string TWDBCursor::ShownColumnName(int32_t index) const {
    if (!FCursorColumns.empty()) {
        return index >= 0 && index < static_cast<int32_t>(FCursorColumns.size())
                   ? FCursorColumns[static_cast<size_t>(index)].Name
                   : std::u16string();
    }
    const int32_t position = ShownColumnPosition(index);
    return position >= 0 ? Columns().Items(position).GetName() : std::u16string();
}

// Takes over both the filter and the row its candidates are read into. SeekAcceptedRow filters
// only when both are present.
void TWDBCursor::SetRowFilter(TRowFilter filter, std::unique_ptr<TWDBCursorRow> filterRow) {
    FRowFilter = std::move(filter);
    FFilterRow = std::move(filterRow);
}

void TWDBCursor::RaiseReadOnly() {
    RaiseWDBError(kErrorCursor, texts::kCursor,
                  {FName, u"An attempt was made to update a read-only cursor"});
}

void TWDBCursor::RaiseFilterError(std::u16string_view text) {
    RaiseWDBError(kErrorFilter, texts::kFilter, {text});
}

bool TWDBCursor::IsRowLocked() {
    return FRowLocks.IsLocked(GetRowID());
}

// SeekAcceptedRow leaves FBOF and FEOF as the cursor's flags where it rests (read on arrival,
// and again after each step of its walk; the row check does not move the cursor).
bool TWDBCursor::NextVisibleRow() {
    NextRow();
    bool unmoved = true;
    // Without turning back, a walk that finds nothing ends at the end of the file rather than on
    // an earlier row. The FEOF test is still needed, since the seek answers true without looking
    // at the position when there is no filter.
    return SeekAcceptedRow(kSyncForward, false, unmoved) && !FEOF;
}

bool TWDBCursor::PriorVisibleRow() {
    PriorRow();
    bool unmoved = true;
    return SeekAcceptedRow(kSyncBackwardFirst, false, unmoved) && !FBOF;
}

void TWDBCursor::LockRow(TWDBCursorRow& row, int32_t /*option1*/, int32_t /*option2*/) {
    FRowLocks.AddLock(this, row.RowNumber, true);
}

void TWDBCursor::UnlockRow(TWDBCursorRow& row) {
    FRowLocks.RemoveLock(row.RowNumber);
}

void TWDBCursor::UnlockAllRows() {
    FRowLocks.Clear();
}

std::unique_ptr<TWDBCursorRow> TWDBCursor::CreateRow(bool evaluateComputed) {
    return std::make_unique<TWDBCursorRow>(*this, evaluateComputed);
}

void TWDBCursor::InitializeRow(TWDBCursorRow& row) {
    row.ClearValues();
}

void TWDBCursor::GetCurrentRow(TWDBCursorRow& row, bool /*reread*/) {
    ReadCurrentRow(row);
    FindNearestValidRow(kSyncForward);
}

void TWDBCursor::CheckNotReadOnly() {
    if (FReadOnly) {
        RaiseReadOnly();
    }
}

void TWDBCursor::UpdateBOFEOF() {
    ReadEnds(FBOF, FEOF);
}

bool TWDBCursor::CallRowFilter() {
    return !FRowFilter || FRowFilter(*this);
}

// Answers whether the cursor stayed where it was, not whether an accepted row was found;
// FindAcceptedRow makes the same walk and answers the latter.
bool TWDBCursor::FindNearestValidRow(int32_t direction) {
    bool unmoved = true;
    SeekAcceptedRow(direction, true, unmoved);
    return unmoved;
}

bool TWDBCursor::FindAcceptedRow(int32_t direction) {
    bool unmoved = true;
    return SeekAcceptedRow(direction, true, unmoved);
}

// Rests on the current row if it is accepted, else walks on, and with turnBack tries the other way
// once the first end is reached. From row 4 of 5 with only row 2 accepted, a forward seek rejects
// 4 and 5, reaches the end, then walks back to 2. The caller must pass unmoved as true, because it
// is only ever cleared here.
bool TWDBCursor::SeekAcceptedRow(int32_t direction, bool turnBack, bool& unmoved) {
    UpdateBOFEOF();
    // Nothing to filter counts as accepted, even with no rows, so callers that need a real row
    // must look at the end flags.
    if (!FRowFilter || !FFilterRow || GetRowCount() < 1) {
        return true;
    }
    // One way until a row is accepted or the walk runs off that end.
    auto walk = [&](bool forward) {
        while (!(forward ? FEOF : FBOF)) {
            ReadCurrentRow(*FFilterRow);
            if (CallRowFilter()) {
                return true;
            }
            unmoved = false;
            if (forward) {
                NextRow();
                // Only the flag of the end being approached is read again after a step; it is what
                // ends the loop.
                FEOF = IsEOF();
            } else {
                PriorRow();
                FBOF = IsBOF();
            }
        }
        return false;
    };
    // Every direction other than kSyncBackwardFirst starts forward.
    const bool forwardFirst = direction != kSyncBackwardFirst;
    return walk(forwardFirst) || (turnBack && walk(!forwardFirst));
}

}  // namespace wrendb
