#pragma once
// `TTarnBlobStream`: the platform stream through which a BLOB or memo field of a Tarn dataset is
// read and written. Every read, write, seek and size change goes to the table cursor's BLOB
// operations for the field in the record buffer that was active when the stream was made.
//
// A stream opens the field's BLOB on the cursor (read, or write in an edit state) unless an
// earlier stream of the same edit has written it (the field is then marked modified and its
// BLOB stays open in the record buffer until the record is posted or cancelled). A write-mode
// stream empties the value at once. The destructor marks a written field modified, releases a
// BLOB it opened only for reading, and reports the field change to the dataset.
//
// Positions are 32-bit offsets: a seek to a negative position or beyond 2^31 - 1 raises engine
// error 9998 and keeps the position, so the cursor never gets a negative offset. Failures of the
// cursor pass through unchanged and leave the position and flags as they were. The stream
// belongs to its caller and must not outlive the record buffer; one thread.

#include <cstdint>

#include "platform/data/db_types.h"
#include "platform/rtl/stream.h"

namespace platform {
class TBlobField;
class TField;
}  // namespace platform

namespace tarn {

class TTarnBaseDataSet;

class TTarnBlobStream : public platform::TStream {
public:
    // Raises "Field '%s' cannot be modified" for a write stream on a read-only field, "Table
    // is not in edit or insert mode" for one on a dataset that is not editing, the platform's
    // invalid-cast error for a field of another kind of dataset, and the cursor's errors.
    TTarnBlobStream(platform::TField& field, platform::TBlobStreamMode mode);
    ~TTarnBlobStream() override;
    TTarnBlobStream(const TTarnBlobStream&) = delete;
    TTarnBlobStream& operator=(const TTarnBlobStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
    int64_t Size() override { return GetBlobSize(); }
    // A larger size grows the value (zero bytes), a smaller one cuts it; both mark the stream
    // modified; an equal size changes nothing.
    void SetSize(int64_t size) override;
    // Cuts the value at the position.
    void Truncate();
    // The value's size (0 when not opened or without a cursor).
    int64_t GetBlobSize() const;

    bool Opened() const { return FOpened; }
    bool Modified() const { return FModified; }

private:
    bool HasCursor() const;

    platform::TBlobField* FField;
    TTarnBaseDataSet* FDataSet;
    platform::TRecordBuffer FBuffer = nullptr;
    uint16_t FFieldNo = 0;
    bool FOpened = false;
    bool FModified = false;
    int32_t FPosition = 0;
};

}  // namespace tarn
