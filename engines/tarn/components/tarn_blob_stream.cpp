/*
 * Turns stream calls into BLOB operations of the dataset's cursor, on the record buffer picked at
 * construction. The constructor decides whether to open the BLOB and in which mode, and the
 * destructor mirrors that decision when it frees it. Both consult the field's modified flag, which
 * is how successive streams of one edit share a BLOB that is already open. FOpened and the
 * presence of a cursor gate each transfer, so a stream without a record acts as empty.
 */
#include "engines/tarn/components/tarn_blob_stream.h"

#include <limits>

#include "engines/tarn/components/tarn_component_texts.h"
#include "engines/tarn/components/tarn_data_set.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "platform/data/blob_field.h"
#include "platform/data/db_error.h"

namespace tarn {

using platform::TDataSetState;

namespace {

uint8_t* Record(platform::TRecordBuffer buffer) {
    return reinterpret_cast<uint8_t*>(buffer);
}

// In these states the buffer is not the record being edited, so the field's modified flag says
// nothing about its BLOB and the stream opens and frees its own.
bool KeepsOwnOpen(TDataSetState state) {
    return state == TDataSetState::dsFilter || state == TDataSetState::dsOldValue;
}

}  // namespace

TTarnBlobStream::TTarnBlobStream(platform::TField& field, platform::TBlobStreamMode mode)
    : FField(dynamic_cast<platform::TBlobField*>(&field)),
      FDataSet(dynamic_cast<TTarnBaseDataSet*>(field.DataSet())) {
    if (FField == nullptr || FDataSet == nullptr) {
        throw platform::Exception(u"Invalid class typecast");
    }
    FFieldNo = uint16_t(field.FieldNo());
    // With no active record the stream stays unopened: Read and Write return 0, and SetSize and
    // Truncate do nothing.
    if (!FDataSet->GetActiveRecBuf(FBuffer)) {
        return;
    }
    const TDataSetState state = FDataSet->State();
    if (KeepsOwnOpen(state) || !FField->Modified()) {
        // Mode 1 opens for reading and mode 2 for writing.
        int32_t openMode = 1;
        if (mode != platform::TBlobStreamMode::bmRead) {
            if (field.ReadOnly()) {
                platform::DatabaseErrorFmt(platform::dbtext::SFieldReadOnly, {field.DisplayName()});
            }
            const bool editing = state == TDataSetState::dsEdit ||
                                 state == TDataSetState::dsInsert ||
                                 state == TDataSetState::dsSetKey;
            if (dynamic_cast<TTarnDataSet*>(FDataSet) != nullptr) {
                if (!editing) {
                    platform::DatabaseError(ctext::SNotEditing, FDataSet);
                }
                openMode = 2;
            } else if (editing) {
                openMode = 2;
            } else {
                // Other kinds of dataset get a read stream instead of an error; changing mode also
                // skips the truncation below.
                mode = platform::TBlobStreamMode::bmRead;
            }
        }
        if (HasCursor()) {
            FDataSet->Cursor()->OpenBlob(FFieldNo, Record(FBuffer), openMode);
        }
    }
    FOpened = true;
    if (mode == platform::TBlobStreamMode::bmWrite) {
        // FOpened must already be set, or Truncate would return at once. The position is still 0,
        // so the whole value goes.
        Truncate();
    }
}

TTarnBlobStream::~TTarnBlobStream() {
    if (FOpened) {
        // Marking the field first makes the test below skip FreeBlob, so a written BLOB stays open
        // in the record buffer until the dataset posts or cancels.
        if (FModified) {
            FField->SetModified(true);
        }
        if ((KeepsOwnOpen(FDataSet->State()) || !FField->Modified()) && HasCursor()) {
            try {
                FDataSet->Cursor()->FreeBlob(FFieldNo, Record(FBuffer));
            } catch (...) {
                // A destructor never throws; the cursor frees its buffers when it closes.
            }
        }
    }
    if (FModified) {
        FDataSet->BlobFieldChanged(*FField);
    }
}

bool TTarnBlobStream::HasCursor() const {
    return FDataSet->Cursor() != nullptr;
}

int64_t TTarnBlobStream::Read(void* buffer, int64_t count) {
    if (!FOpened || !HasCursor() || count <= 0) {
        return 0;
    }
    const auto wanted = int32_t(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
    const int32_t read =
        FDataSet->Cursor()->GetBlob(FFieldNo, Record(FBuffer), FPosition, buffer, wanted);
    FPosition += read;
    return read;
}

int64_t TTarnBlobStream::Write(const void* buffer, int64_t count) {
    if (!FOpened || !HasCursor() || count <= 0) {
        return 0;
    }
    // Written as a subtraction so the sum cannot overflow: at position 2147483000 at most 647 more
    // bytes fit.
    if (count > std::numeric_limits<int32_t>::max() - int64_t(FPosition)) {
        Engine().RaiseError(TARN_INVALIDBLOBOFFSET);
    }
    FDataSet->Cursor()->PutBlob(FFieldNo, Record(FBuffer), FPosition, buffer, int32_t(count));
    // Position and flag change only after PutBlob returns, so a failed write leaves both as they
    // were.
    FPosition += int32_t(count);
    FModified = true;
    return count;
}

int64_t TTarnBlobStream::Seek(int64_t offset, platform::TSeekOrigin origin) {
    int64_t target = offset;
    switch (origin) {
        case platform::TSeekOrigin::soBeginning:
            break;
        case platform::TSeekOrigin::soCurrent:
            target = int64_t(FPosition) + offset;
            break;
        case platform::TSeekOrigin::soEnd:
            // With a size of 100, an offset of -10 from the end gives position 90. Positions past
            // the end are accepted up to the 32-bit limit.
            target = GetBlobSize() + offset;
            break;
    }
    if (target < 0 || target > std::numeric_limits<int32_t>::max()) {
        Engine().RaiseError(TARN_INVALIDBLOBOFFSET);
    }
    FPosition = int32_t(target);
    return FPosition;
}

void TTarnBlobStream::SetSize(int64_t size) {
    if (!FOpened || !HasCursor()) {
        return;
    }
    if (size < 0 || size > std::numeric_limits<int32_t>::max()) {
        Engine().RaiseError(TARN_INVALIDBLOBOFFSET);
    }
    const int64_t current = GetBlobSize();
    if (size > current) {
        // Growing is a write of no bytes at the new end, which is why a null source is passed.
        FDataSet->Cursor()->PutBlob(FFieldNo, Record(FBuffer), int32_t(size), nullptr, 0);
    } else if (size < current) {
        FDataSet->Cursor()->TruncateBlob(FFieldNo, Record(FBuffer), int32_t(size));
    } else {
        return;
    }
    FModified = true;
}

void TTarnBlobStream::Truncate() {
    if (!FOpened || !HasCursor()) {
        return;
    }
    FDataSet->Cursor()->TruncateBlob(FFieldNo, Record(FBuffer), FPosition);
    FModified = true;
}

int64_t TTarnBlobStream::GetBlobSize() const {
    if (!FOpened || !HasCursor()) {
        return 0;
    }
    return FDataSet->Cursor()->GetBlobSize(FFieldNo, Record(FBuffer));
}

}  // namespace tarn
