#pragma once
// `TWDBBlobStream`: the stream a TWDBDataSet hands out for a BLOB or CLOB field of the record
// its state selects. It reads and writes the content of the column's value in the record's
// cursor row; what was written is the field's value (marked modified) once the stream goes.
//
// bmWrite empties the value first; modes other than bmRead need a writable field ("Field '%s'
// cannot be modified") and an edit state ("Dataset not in edit or insert mode"). A stream with
// no record to bind to reads 0 bytes and refuses writes.
//
// The stream must not outlive the record buffer it was made for. One thread at a time.

#include <cstdint>

#include "platform/data/db_types.h"
#include "platform/rtl/stream.h"

namespace platform {
class TField;
}

namespace wrendb {

class TWDBDataSet;
class TWDBRowValue;
class TWDBMemoryStream;

class TWDBBlobStream : public platform::TStream {
public:
    TWDBBlobStream(platform::TField& field, platform::TBlobStreamMode mode);
    ~TWDBBlobStream() override;
    TWDBBlobStream(const TWDBBlobStream&) = delete;
    TWDBBlobStream& operator=(const TWDBBlobStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t size) override;

    bool Bound() const { return FContent != nullptr; }
    bool Modified() const { return FModified; }

private:
    [[noreturn]] void RaiseReadOnly() const;

    platform::TField* FField;
    TWDBDataSet* FDataSet;
    platform::TRecordBuffer FBuffer = nullptr;
    platform::TBlobStreamMode FMode;
    bool FModified = false;
    TWDBRowValue* FValue = nullptr;
    TWDBMemoryStream* FContent = nullptr;
};

}  // namespace wrendb
