/*
 * Binds a platform stream to the content held inside one row value for as long as the stream
 * lives. The constructor picks the record buffer by the data set's state, finds the row and value
 * behind the field, and leaves FContent null when there is nothing to bind; the I/O methods test
 * that pointer before they touch the engine. Writes set FModified, and the destructor turns that
 * flag into a modified value and a field notice to the data set.
 */
#include "engines/wrendb/components/wdb_blob_stream.h"

#include "engines/wrendb/components/wdb_component_error.h"
#include "engines/wrendb/components/wdb_data_set.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "engines/wrendb/storage/wdb_row_values.h"
#include "platform/data/db_error.h"
#include "platform/data/field.h"

namespace wrendb {

using platform::TDataSetState;

namespace {

// In these two states the constructor skips the read-only and edit-state tests, and the destructor
// releases the content even after a change.
bool KeepsOwnContent(TDataSetState state) {
    return state == TDataSetState::dsFilter || state == TDataSetState::dsOldValue;
}

}  // namespace

TWDBBlobStream::TWDBBlobStream(platform::TField& field, platform::TBlobStreamMode mode)
    : FField(&field), FDataSet(dynamic_cast<TWDBDataSet*>(field.DataSet())), FMode(mode) {
    if (FDataSet == nullptr) {
        throw platform::Exception(u"Invalid class typecast");
    }
    FBuffer = FDataSet->GetActiveRecordBuffer();
    // With no record buffer the constructor ends ahead of the mode tests, so a write stream can be
    // made on an empty data set and raises at its first Write.
    if (FBuffer == nullptr) {
        return;
    }
    const TDataSetState state = FDataSet->State();
    if (mode != platform::TBlobStreamMode::bmRead && !KeepsOwnContent(state)) {
        if (field.ReadOnly()) {
            RaiseReadOnly();
        }
        if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert &&
            state != TDataSetState::dsSetKey) {
            platform::DatabaseError(platform::dbtext::SNotEditing, FDataSet);
        }
    }
    TWDBCursorRow* row = FDataSet->RowOf(FBuffer);
    // Field numbers count from 1: with 5 values, numbers 1 to 5 bind to indexes 0 to 4, and 0 or 6
    // leaves the stream unbound.
    if (row == nullptr || field.FieldNo() <= 0 || field.FieldNo() > row->Values().Count()) {
        return;
    }
    try {
        TWDBRowValue& value = row->Values().RowValue(field.FieldNo() - 1);
        TWDBMemoryStream* content = value.GetBlobStream();
        if (content == nullptr) {
            return;
        }
        content->SetPosition(0);
        if (mode == platform::TBlobStreamMode::bmWrite) {
            content->SetSize(0);
            value.SetNull(true);
            FModified = true;
        }
        FValue = &value;
        FContent = content;
    } catch (const EWDBAbortException&) {
        FValue = nullptr;
        FContent = nullptr;
    } catch (...) {
        FValue = nullptr;
        FContent = nullptr;
        RethrowAsWDBError();
    }
}

TWDBBlobStream::~TWDBBlobStream() {
    if (FValue == nullptr) {
        return;
    }
    const bool changed = FModified || FMode == platform::TBlobStreamMode::bmWrite;
    if (changed) {
        FValue->SetModified(true);
    }
    // The state is asked again here, not remembered from the constructor. Content changed in an
    // edit state is kept, since it now belongs to the row being edited.
    if (KeepsOwnContent(FDataSet->State()) || !changed) {
        FValue->ReleaseBlob();
    }
    if (changed) {
        try {
            FDataSet->DataEventForField(*FField);
        } catch (...) {
            // Failures of the change notice are the data set's to report, never the
            // destructor's.
        }
    }
}

void TWDBBlobStream::RaiseReadOnly() const {
    platform::DatabaseErrorFmt(platform::dbtext::SFieldReadOnly, {FField->DisplayName()}, FDataSet);
}

int64_t TWDBBlobStream::Read(void* buffer, int64_t count) {
    if (FContent == nullptr || count <= 0) {
        return 0;
    }
    return EngineCall([&] { return int64_t(FContent->Read(buffer, int32_t(count))); });
}

int64_t TWDBBlobStream::Write(const void* buffer, int64_t count) {
    // Tested before the count, so even a zero-byte write to a read-only stream raises.
    if (FMode == platform::TBlobStreamMode::bmRead || FContent == nullptr) {
        RaiseReadOnly();
    }
    if (count <= 0) {
        return 0;
    }
    const int64_t written =
        EngineCall([&] { return int64_t(FContent->Write(buffer, int32_t(count))); });
    FModified = true;
    return written;
}

int64_t TWDBBlobStream::Seek(int64_t offset, platform::TSeekOrigin origin) {
    if (FContent == nullptr) {
        return 0;
    }
    return EngineCall([&] { return FContent->Seek(offset, uint8_t(origin)); });
}

int64_t TWDBBlobStream::Size() {
    return FContent != nullptr ? FContent->GetSize() : 0;
}

void TWDBBlobStream::SetSize(int64_t size) {
    if (FMode == platform::TBlobStreamMode::bmRead || FContent == nullptr) {
        RaiseReadOnly();
    }
    EngineCall([&] { FContent->SetSize(size); });
    FModified = true;
}

}  // namespace wrendb
