// The table's names, its own field descriptors and their values, record-buffer headers, the
// cursor's position taken from another cursor, and the flush operations of the open table.

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/cursor/data_cursor.h"

namespace tarn {

namespace {

// Names are stored as the table's file name would give them: no path, no data extension and at
// most 60 characters.
constexpr size_t kTableNameCapacity = 60;

std::string NormalTableName(const std::string& name) {
    std::string s = ExtractTableName(name, Engine().Settings().TableDataExtension);
    if (s.size() > kTableNameCapacity) {
        s.resize(kTableNameCapacity);
    }
    return s;
}

}  // namespace

// --- Names -----------------------------------------------------------------------------------

void TDataCursor::SetTableName(const std::string& name) {
    CheckClosed();
    if (name != FTableName) {
        FTableName = NormalTableName(name);
    }
}

void TDataCursor::SetDisplayName(const std::string& name) {
    if (name != FDisplayName) {
        FDisplayName = NormalTableName(name);
    }
}

std::string TDataCursor::GetDisplayName() const {
    return FDisplayName.empty() ? FTableName : FDisplayName;
}

std::string TDataCursor::GetTablePassword() const {
    if (FActive) {
        return FTable->GetPasswordText();
    }
    // A closed table is opened for the read as every closed-table getter does; GetDataHeader
    // also answers the password of an older-format table, which does not open.
    std::array<uint8_t, kTableHeaderSize> header{};
    std::string password;
    const_cast<TDataCursor*>(this)->GetDataHeader(header.data(), password);
    return password;
}

// --- The table's field descriptors -----------------------------------------------------------

const TFieldDescriptor* TDataCursor::TableFieldDescAt(int32_t position) const {
    return FActive ? Data().GetFieldDescriptor(position) : nullptr;
}

const TFieldDescriptor* TDataCursor::TableFieldDescByNumber(int32_t number) const {
    // 0 is no field number; the data file would take it for none anyway.
    return FActive && number != 0 ? Data().FindFieldByNumber(number) : nullptr;
}

[[gnu::hot]] const TFieldDescriptor* TDataCursor::GetTableFieldDesc(int32_t n) const {
    return FFieldMapped ? TableFieldDescByNumber(n) : TableFieldDescAt(n);
}

const TFieldDescriptor* TDataCursor::FindTableFieldDesc(const std::string& name) const {
    return FActive ? Data().FindFieldByName(name) : nullptr;
}

int32_t TDataCursor::GetTableFieldIndex(const std::string& name) const {
    return FActive ? Data().FieldIndexByName(name) : 0;
}

const TFieldDescriptor* TDataCursor::GetLinkedFieldDesc(const std::string& name) const {
    const uint16_t origin = FieldOriginNumber(FindFieldDesc(name));
    return origin == 0 ? nullptr : GetTableFieldDesc(origin);
}

bool TDataCursor::GetTableFieldData(int32_t n, const uint8_t* record, void* value) const {
    const TFieldDescriptor* f = GetTableFieldDesc(n);
    if (f == nullptr) {
        Raise(TARN_OUTOFRANGE, std::to_string(n));
    }
    return GetFieldValue(*f, record, value);
}

void TDataCursor::SetTableFieldData(int32_t n, uint8_t* record, const void* value, bool blobEmpty) {
    const TFieldDescriptor* f = GetTableFieldDesc(n);
    if (f == nullptr) {
        Raise(TARN_OUTOFRANGE, std::to_string(n));
    }
    SetFieldValue(*f, record, value, false, blobEmpty);
}

// --- Record-buffer headers -------------------------------------------------------------------

uint8_t TDataCursor::GetRecordStatus(const uint8_t* record) {
    return record[0];
}
void TDataCursor::SetBufferStatus(uint8_t* record, uint8_t status) {
    record[0] = status;
}
int32_t TDataCursor::GetBufferLink(const uint8_t* record) {
    return GetI32(record + 1);
}
void TDataCursor::SetBufferLink(uint8_t* record, int32_t link) {
    PutI32(record + 1, link);
}
uint32_t TDataCursor::GetBufferRecordID(const uint8_t* record) {
    return GetU32(record + 5);
}
void TDataCursor::SetBufferRecordID(uint8_t* record, uint32_t id) {
    PutU32(record + 5, id);
}
std::array<uint8_t, 16> TDataCursor::GetBufferRecordHash(const uint8_t* record) {
    std::array<uint8_t, 16> hash{};
    std::memcpy(hash.data(), record + 9, hash.size());
    return hash;
}
void TDataCursor::SetBufferRecordHash(uint8_t* record, const std::array<uint8_t, 16>& hash) {
    std::memcpy(record + 9, hash.data(), hash.size());
}

// --- Position from another cursor ------------------------------------------------------------

void TDataCursor::ClearKey(uint8_t* key) const {
    std::memset(key, 0, GetKeySize());
}

void TDataCursor::SetToCursor(const TDataCursor& other) {
    CheckActive();
    if (other.FCurrentRecordUnread && other.FActive) {
        // The other cursor's record is read on demand (after a delete): that changes no state
        // the caller can see.
        const_cast<TDataCursor&>(other).EnsureCurrentRecord();
    }
    // The key is built from the other cursor's record buffer with this cursor's offsets: only
    // a record of the same table can be read that way. A cleared buffer (no current record)
    // would build the key of a record whose index fields are all NULL and could find one.
    if (!other.FActive || other.FTable != FTable || other.FBof || other.FEof ||
        other.FRecordNumber < 1 ||
        other.FCurrentRecord.size() < static_cast<size_t>(Data().RecordLength())) {
        Raise(TARN_RECNOTFOUND);
    }
    std::vector<uint8_t> key(GetKeySize(), 0);
    if (FIndexNumber == kRecordNumberOrder) {
        std::memcpy(key.data(), &other.FRecordNumber, 4);
    } else {
        BuildKeyFromRecord(other.FCurrentRecord.data(), key.data());
    }
    // SetToBookmark reads under the read lock, skips what the active set rejects and leaves
    // the position alone when the key is not found.
    if (!SetToBookmark(key.data(), false) ||
        (FIndexNumber != kRecordNumberOrder && !KeyMatchesCurrent(key.data(), FKeyLength))) {
        Raise(TARN_RECNOTFOUND);
    }
}

// --- Flushing --------------------------------------------------------------------------------

void TDataCursor::FlushBuffers(bool force, bool release, bool dataChanged, bool indexChanged,
                               bool blobChanged) {
    CheckActive();
    // Every open mode writes out (an exclusive table without `force` keeps its cached pages).
    FTable->FlushTable(release && (force || !FExclusive), dataChanged, false, blobChanged,
                       indexChanged);
    StoreChangeCounters();
}

void TDataCursor::FlushOSBuffers() {
    CheckActive();
    FTable->FlushOS();
}

void TDataCursor::DiscardTableBuffers(bool release, bool rereadHeaders, bool rereadIndexDescs) {
    CheckActive();
    FTable->DiscardCaches(release, rereadHeaders, rereadIndexDescs);
    // The page and entry the position was found on may be gone from the cache or changed on
    // disk: the position is found again by its key.
    Resync();
}

}  // namespace tarn
