// Stream save and load of a table cursor, the apply-error callback of update streams and the
// refill of a cached-update copy.
//
// A stream is one memory image (all integers little-endian, no padding):
//
//   OFFSET  SIZE      FIELD           MEANING
//   0       16        Signature       MD5 of the engine's signature text (current or default)
//   16      8         EngineVersion   int64; 42800 when written here; selects the layouts below
//   24      2         FieldCount      uint16, at most 1024
//   26      var       FieldEntries    FieldCount entries (TFieldEntry)
//   ...     var       Records         until the end of the stream
//
//   Field entry:
//   +0      1         DataType        type code of the field
//   +1      2 (1)     DataSize        bytes of the value in a record (1 byte below version 40200)
//   +3      1         Scale           decimals of a BCD field
//   +4      1         NameLength      n
//   +5      n         Name            field name, no terminator
//
//   Record (kinds 1 and 2 start with the header; kind 0 has none):
//   +0      4         Link            kinds 0 and 1: the record's number; kind 2: the stored link
//                                     (the original's record number in a cached-update copy,
//                                     0 for a record the copy inserted)
//   +4      4         RecordID
//   +8      16        RecordHash      only from version 41800 on
//   +24 (+8) 1        Status          0 unchanged, 1 deleted, 3 written by a cached-update copy
//                                     (+8 in a stream without RecordHash)
//   then per field entry, in their order:
//           1         Presence        1 value follows; any other value: NULL, nothing follows
//           4 + L     BLOB value      length L (uint32), then L bytes
//           DataSize  other value     the value bytes as a record buffer holds them after the
//                                     presence byte
//
// Loading checks, before anything is allocated or copied, that every member fits in the bytes
// left; a stream cut or damaged anywhere raises 11312 (a field name the table lacks 9985), and
// the records applied before stay (there is no transaction here).
//
// Update streams (kind 2) carry the changes of a cached-update copy back to its original:
//   1. a copy made with CopyRecordsToLinked holds every record with the original's record
//      number as its link and the RecordHash the record had when it was copied;
//   2. the copy's writes keep both (CachedCopy) and mark what they wrote with status 3; its
//      deletions keep the record's header with status 1, out of the free chain; its inserts
//      have link 0;
//   3. saving kind 2 writes every slot whose status is not 0, so loading it applies exactly the
//      copy's changes: a change or deletion of record N finds N still carrying the copied hash,
//      or fails with 8708 (changed or deleted by another user) and goes to the apply-error
//      callback.

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/tarn_crypto.h"
#include "engines/tarn/core/value_conversions.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "platform/base/exception.h"

namespace tarn {

namespace {

constexpr size_t kSignatureSize = 16;
constexpr uint16_t kMaxStreamFields = 1024;
// Streams of older engines: one-byte data sizes below 40200, no RecordHash below 41800.
constexpr int64_t kTwoByteSizesFrom = 40200;
constexpr int64_t kRecordHashFrom = 41800;

// Appends little-endian values to a growing image.
class TStreamWriter {
public:
    void U8(uint8_t v) { FBytes.push_back(v); }
    void U16(uint16_t v) {
        uint8_t b[2];
        PutU16(b, v);
        Bytes(b, 2);
    }
    void U32(uint32_t v) {
        uint8_t b[4];
        PutU32(b, v);
        Bytes(b, 4);
    }
    void I64(int64_t v) {
        uint8_t b[8];
        PutU64(b, static_cast<uint64_t>(v));
        Bytes(b, 8);
    }
    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        FBytes.insert(FBytes.end(), b, b + n);
    }
    // Room for n bytes at the end; answers where they start.
    uint8_t* Grow(size_t n) {
        const size_t at = FBytes.size();
        FBytes.resize(at + n);
        return FBytes.data() + at;
    }
    void Shrink(size_t n) { FBytes.resize(FBytes.size() - n); }
    std::vector<uint8_t> Take() { return std::move(FBytes); }

private:
    std::vector<uint8_t> FBytes;
};

// Reads a stream image; the caller checks Fits before each read.
class TStreamReader {
public:
    TStreamReader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
    size_t Left() const { return FSize - FPos; }
    size_t Position() const { return FPos; }
    bool Fits(uint64_t n) const { return n <= Left(); }
    const uint8_t* Take(size_t n) {
        const uint8_t* p = FData + FPos;
        FPos += n;
        return p;
    }
    uint8_t U8() { return *Take(1); }
    uint16_t U16() { return GetU16(Take(2)); }
    uint32_t U32() { return GetU32(Take(4)); }
    int64_t I64() { return GetI64(Take(8)); }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

// One field definition of a stream and the table field it maps to.
struct TFieldEntry {
    uint8_t DataType = 0;
    uint16_t DataSize = 0;
    uint8_t Scale = 0;
    std::string Name;
    int32_t Position = 0;

    void WriteTo(TStreamWriter& out) const {
        out.U8(DataType);
        out.U16(DataSize);
        out.U8(Scale);
        const size_t n = std::min<size_t>(Name.size(), 255);
        out.U8(static_cast<uint8_t>(n));
        out.Bytes(Name.data(), n);
    }
    // False when a member does not fit in the bytes left.
    static bool ReadFrom(TStreamReader& in, int64_t version, TFieldEntry& e) {
        const bool twoByteSize = version >= kTwoByteSizesFrom;
        if (!in.Fits(twoByteSize ? 5 : 4)) {
            return false;
        }
        e.DataType = in.U8();
        e.DataSize = twoByteSize ? in.U16() : in.U8();
        e.Scale = in.U8();
        const uint8_t n = in.U8();
        if (!in.Fits(n)) {
            return false;
        }
        e.Name.assign(reinterpret_cast<const char*>(in.Take(n)), n);
        return true;
    }
};

// The header of a record in kinds 1 and 2.
struct TRecordHeader {
    int32_t Link = 0;
    uint32_t RecordID = 0;
    std::array<uint8_t, 16> RecordHash{};
    uint8_t Status = 0;

    static constexpr size_t EncodedSize(int64_t version) {
        return version >= kRecordHashFrom ? 25 : 9;
    }
    // From a record buffer (status, link, RecordID, RecordHash at 0, 1, 5, 9).
    static TRecordHeader OfRecord(const uint8_t* record) {
        TRecordHeader h;
        h.Status = record[0];
        h.Link = GetI32(record + 1);
        h.RecordID = GetU32(record + 5);
        std::memcpy(h.RecordHash.data(), record + 9, 16);
        return h;
    }
    void WriteTo(TStreamWriter& out) const {
        out.U32(static_cast<uint32_t>(Link));
        out.U32(RecordID);
        out.Bytes(RecordHash.data(), RecordHash.size());
        out.U8(Status);
    }
    // The caller checked that EncodedSize(version) bytes are left.
    static TRecordHeader ReadFrom(TStreamReader& in, int64_t version) {
        TRecordHeader h;
        h.Link = static_cast<int32_t>(in.U32());
        h.RecordID = in.U32();
        if (version >= kRecordHashFrom) {
            std::memcpy(h.RecordHash.data(), in.Take(16), 16);
        }
        h.Status = in.U8();
        return h;
    }
};

}  // namespace

// --- Helpers -------------------------------------------------------------------------------

void TDataCursor::RaiseStreamError(const std::string& message, const std::string& field) const {
    RaiseError(
        TARN_LOADSTREAMERROR,
        {.Database = FDatabaseName, .Table = GetDisplayName(), .Field = field, .Message = message});
}

uint16_t TDataCursor::GetProgressStep() const {
    const TDataSession* session = FDirectory != nullptr ? FDirectory->Session() : nullptr;
    return session != nullptr ? session->GetProgressStep() : 100;
}

void TDataCursor::ReadRecordSlot(int32_t number, uint8_t* record) {
    TBuffer* buffer = nullptr;
    if (!Data().GetBuffer(this, 0, buffer, kReadForward, true, number) &&
        !Data().GetBuffer(this, 0, buffer, kReadNoDirection, false, number)) {
        // The table changed under the read twice in a row.
        Raise(TARN_FILECORRUPT);
    }
    // The slot holds the table's record length; computed fields of the cursor stay cleared.
    const auto stored = static_cast<size_t>(Data().RecordLength());
    buffer->GetData(record, stored);
    std::memset(record + stored, 0, static_cast<size_t>(GetRecordSize()) - stored);
    Data().ReleaseBuffer(buffer);
}

void TDataCursor::MakeRecordCurrent(int32_t number) {
    TReadSection read(*this);
    if (!ReadRecordByNumber(number, FCurrentRecord.data())) {
        Raise(TARN_KEYORRECDELETED);
    }
    FCurrentRecordUnread = false;
    FRecordNumber = number;
    if (FIndexNumber == kRecordNumberOrder) {
        std::memcpy(FCurrentKey.data(), &number, 4);
    } else {
        BuildKeyFromRecord(FCurrentRecord.data(), FCurrentKey.data());
    }
    FCurrent = {};
    FBof = FEof = false;
}

void TDataCursor::ReleaseRecordBlobs(uint8_t* record) noexcept {
    if (!FActive || GetBlobFieldCount() == 0) {
        return;
    }
    for (int32_t i = 1; i <= GetFieldCount(); ++i) {
        const TFieldDescriptor* f = FieldAtPosition(i);
        if (f->DataType != kFieldBlob) {
            continue;
        }
        // Each FreeBlob gives back one open; the last one puts the stored reference back.
        while (BlobOfField(*f, record) != nullptr) {
            try {
                FreeBlob(i, record);
            } catch (...) {
                break;
            }
        }
    }
}

// --- Saving --------------------------------------------------------------------------------

std::vector<uint8_t> TDataCursor::SaveToStream(uint8_t kind) {
    CheckActive();
    if (kind > kStreamUpdates) {
        Raise(TARN_OUTOFRANGE);
    }
    TStreamWriter out;
    out.Bytes(Engine().SignatureDigest().data(), kSignatureSize);
    out.I64(kStreamEngineVersion);
    const int32_t fieldCount = GetFieldCount();
    out.U16(static_cast<uint16_t>(fieldCount));
    for (int32_t i = 1; i <= fieldCount; ++i) {
        const TFieldDescriptor* f = FieldAtPosition(i);
        TFieldEntry{
            .DataType = f->DataType, .DataSize = f->DataSize, .Scale = f->Decimals, .Name = f->Name}
            .WriteTo(out);
    }
    const auto size = static_cast<size_t>(GetRecordSize());
    std::vector<uint8_t> record(size);
    auto writeRecord = [&](int32_t number, const TRecordHeader& header) {
        if (kind != kStreamPlain) {
            header.WriteTo(out);
        }
        // BLOB values are read through the record's own number.
        std::memcpy(record.data() + 1, &number, 4);
        for (int32_t i = 1; i <= fieldCount; ++i) {
            const TFieldDescriptor* f = FieldAtPosition(i);
            // A deleted record's BLOB chains are free: its values are never loaded anyway.
            if (record[f->Offset] == 0 || (f->DataType == kFieldBlob && header.Status == 1)) {
                out.U8(0);
                continue;
            }
            out.U8(1);
            if (f->DataType != kFieldBlob) {
                out.Bytes(record.data() + f->Offset + 1, f->DataSize);
                continue;
            }
            const int32_t length = OpenBlob(i, record.data(), 1);
            struct TRelease {
                TDataCursor& C;
                int32_t Position;
                uint8_t* Record;
                ~TRelease() {
                    try {
                        C.FreeBlob(Position, Record);
                    } catch (...) {
                        // The buffer goes with the cursor's open values at close.
                    }
                }
            } release{*this, i, record.data()};
            out.U32(static_cast<uint32_t>(length));
            uint8_t* at = out.Grow(static_cast<size_t>(length));
            const int32_t got = GetBlob(i, record.data(), 0, at, length);
            out.Shrink(static_cast<size_t>(length - got));
        }
    };
    TProgress progress(*this);
    if (kind == kStreamUpdates) {
        // Every used slot, read directly: the cursor's order, range and position stay.
        TReadSection read(*this);
        const int32_t total = PhysicalRecordCount();
        for (int32_t n = 1; n <= total; ++n) {
            ReadRecordSlot(n, record.data());
            if (record[0] != 0) {
                writeRecord(n, TRecordHeader::OfRecord(record.data()));
            }
            progress.Report(static_cast<uint64_t>(n), static_cast<uint64_t>(total));
        }
    } else {
        const int64_t total = GetRecordCount();
        int64_t done = 0;
        SetToBegin();
        while (GetNextRecord(record.data()) == TARN_NONE) {
            const int32_t number = GetRecordNumber();
            TRecordHeader header = TRecordHeader::OfRecord(record.data());
            header.Link = number;
            writeRecord(number, header);
            progress.Report(static_cast<uint64_t>(++done), static_cast<uint64_t>(total));
        }
    }
    progress.Finish();
    return out.Take();
}

// --- Loading -------------------------------------------------------------------------------

void TDataCursor::LoadFromStream(const uint8_t* data, size_t length, uint8_t kind) {
    CheckActive();
    if (kind > kStreamUpdates) {
        Raise(TARN_OUTOFRANGE);
    }
    TProgress progress(*this);
    // An empty stream is no stream: it fails the signature check like a cut one.
    if (data == nullptr) {
        length = 0;
    }
    TStreamReader in(data, length);

    // Header and field definitions.
    if (!in.Fits(kSignatureSize)) {
        RaiseStreamError("Invalid signature in stream data");
    }
    TDigest signature{};
    std::memcpy(signature.data(), in.Take(kSignatureSize), kSignatureSize);
    if (!SameDigest(signature, Engine().SignatureDigest()) &&
        !SameDigest(signature, Md5OfString(kDefaultEngineSignature))) {
        RaiseStreamError("Invalid signature in stream data");
    }
    if (!in.Fits(8)) {
        RaiseStreamError("Invalid engine version number in stream data");
    }
    const int64_t version = in.I64();
    if (!in.Fits(2)) {
        RaiseStreamError("Invalid field count in stream data");
    }
    const uint16_t entryCount = in.U16();
    if (entryCount > kMaxStreamFields) {
        RaiseStreamError("Invalid field count in stream data");
    }
    std::vector<TFieldEntry> entries(entryCount);
    for (TFieldEntry& e : entries) {
        if (!TFieldEntry::ReadFrom(in, version, e)) {
            RaiseStreamError("Invalid field definitions in stream data");
        }
        progress.Report(in.Position(), length);
    }
    std::vector<bool> mapped(static_cast<size_t>(GetFieldCount()) + 1, false);
    for (TFieldEntry& e : entries) {
        e.Position = FieldPosition(e.Name);
        if (e.Position == 0) {
            Raise(TARN_OUTOFRANGE, e.Name);
        }
        // Two entries for one field would open its BLOB twice or write it twice.
        if (mapped[static_cast<size_t>(e.Position)]) {
            RaiseStreamError("Invalid field definitions in stream data", e.Name);
        }
        mapped[static_cast<size_t>(e.Position)] = true;
    }
    if (in.Left() == 0) {
        progress.Finish();
        return;
    }

    // The cursor's state for the load; put back at the end, also on failure.
    const uint8_t savedIndex = FIndexNumber;
    const bool savedRangeActive = FRangeActive;
    const std::vector<uint8_t> savedRangeStart = FRangeStartKey;
    const std::vector<uint8_t> savedRangeEnd = FRangeEndKey;
    auto restore = [&] {
        FKeepRecordIDs = false;
        FKeepRecordHeader = false;
        if (kind == kStreamUpdates) {
            SetIndexNumber(savedIndex);
            if (savedRangeActive) {
                FRangeStartKey = savedRangeStart;
                FRangeEndKey = savedRangeEnd;
                FRangeActive = true;
                FRangePositionsValid = false;
                SetToBegin();
            }
        }
        if (kind != kStreamWithHeaders) {
            Resync();
        }
    };

    const auto size = static_cast<size_t>(GetRecordSize());
    std::vector<uint8_t> record(size);  // R: the record to apply
    std::vector<uint8_t> copy(size);    // C: R as the stream gave it
    std::vector<uint8_t> stored(size);  // O: the stored record shown to the apply-error routine
    std::vector<uint8_t> value;

    // Reads the values of one record into R; with `discard` (a deleted record) only checks
    // and passes over them.
    auto readValues = [&](bool discard) {
        for (const TFieldEntry& e : entries) {
            const TFieldDescriptor& f = *GetFieldDesc(e.Position);
            if (!in.Fits(1)) {
                RaiseStreamError("Invalid NULL byte in stream data", f.Name);
            }
            const uint8_t presence = in.U8();
            if (presence != 1) {
                if (!discard) {
                    SetFieldData(e.Position, record.data(), nullptr);
                }
                continue;
            }
            if (f.DataType == kFieldBlob) {
                if (e.DataType != kFieldBlob) {
                    RaiseStreamError("Invalid data value in stream data", f.Name);
                }
                if (!in.Fits(4)) {
                    RaiseStreamError("Invalid BLOB field size in stream data", f.Name);
                }
                const uint32_t blobLength = in.U32();
                if (!in.Fits(blobLength) || blobLength > static_cast<uint32_t>(INT32_MAX)) {
                    RaiseStreamError("Invalid BLOB data value in stream data", f.Name);
                }
                const uint8_t* bytes = in.Take(blobLength);
                if (!discard) {
                    OpenBlob(e.Position, record.data(), 2);
                    PutBlob(e.Position, record.data(), 0, bytes, static_cast<int32_t>(blobLength));
                }
                continue;
            }
            if (!in.Fits(e.DataSize)) {
                RaiseStreamError("Invalid data value in stream data", f.Name);
            }
            const uint8_t* bytes = in.Take(e.DataSize);
            if (discard) {
                continue;
            }
            // Room for either form and a text conversion's terminator.
            value.assign(std::max<size_t>({e.DataSize, f.DataSize, 34}) + 256, 0);
            std::memcpy(value.data(), bytes, e.DataSize);
            if (e.DataType != f.DataType || e.DataSize != f.DataSize) {
                if (e.DataType == kFieldBlob ||
                    !ConvertFieldValue(e.DataType, e.DataSize, value, f.Decimals, f.DataSize,
                                       f.DataType)) {
                    RaiseStreamError("Invalid data value in stream data", f.Name);
                }
            }
            SetFieldData(e.Position, record.data(), value.data());
        }
    };

    // Applies one record of an update stream, handing failures to the apply-error routine.
    auto applyUpdate = [&](const TRecordHeader& header) {
        const int32_t kindOfChange = header.Link == 0 ? 0 : (header.Status == 1 ? 2 : 1);
        bool retry = false;
        bool readCurrent = false;
        bool lockedHere = false;
        struct TRelease {
            TDataCursor& C;
            int32_t Number;
            bool& LockedHere;
            ~TRelease() {
                // A change that did not get written gives back the lock its read took.
                if (LockedHere && C.FTable != nullptr && C.FTable->IsRecordLocked(Number)) {
                    try {
                        C.UnlockRecord(Number);
                    } catch (...) {
                        // The lock goes with the table at close.
                    }
                }
            }
        } release{*this, header.Link, lockedHere};
        for (;;) {
            try {
                switch (kindOfChange) {
                    case 0:
                        stored = record;
                        AppendRecord(record.data());
                        break;
                    case 1:
                        MakeRecordCurrent(header.Link);
                        if (!readCurrent) {
                            readCurrent = true;
                            lockedHere = PessimisticLocks() && !FTable->IsRecordLocked(header.Link);
                            try {
                                const TErrorCode result = GetCurRecord(record.data(), true);
                                if (result != TARN_NONE) {
                                    Raise(result);
                                }
                            } catch (...) {
                                lockedHere = lockedHere && FTable->IsRecordLocked(header.Link);
                                stored = FCurrentRecord;
                                record = copy;
                                throw;
                            }
                            stored = FCurrentRecord;
                            record = copy;
                        }
                        ModifyRecord(record.data(), true);
                        lockedHere = false;
                        break;
                    default:
                        MakeRecordCurrent(header.Link);
                        stored = FCurrentRecord;
                        // The record must still be the one the copy deleted.
                        if (std::memcmp(FCurrentRecord.data() + 9, record.data() + 9, 16) != 0) {
                            Raise(TARN_KEYORRECDELETED);
                        }
                        DeleteRecord();
                        break;
                }
                return;
            } catch (const std::exception& error) {
                int32_t action = 0;
                DoApplyError(header.Link, record.data(), stored.data(), error, kindOfChange, retry,
                             action);
                if (action == 0) {
                    throw;
                }
                if (action == 1) {
                    throw platform::EAbort();
                }
                if (action != 2) {
                    return;
                }
                retry = true;
            }
        }
    };

    try {
        if (kind == kStreamUpdates) {
            SetIndexNumber(kRecordNumberOrder);
        }
        FKeepRecordIDs = kind == kStreamWithHeaders;
        FKeepRecordHeader = kind == kStreamWithHeaders;
        while (in.Left() > 0) {
            TRecordHeader header;
            if (kind != kStreamPlain) {
                if (!in.Fits(TRecordHeader::EncodedSize(version))) {
                    RaiseStreamError("Invalid record header in stream data");
                }
                header = TRecordHeader::ReadFrom(in, version);
            }
            // The record's BLOB buffers are released once it is done with, also on failure
            // (not between the attempts of a retry, which would lose the values).
            struct TRecordBlobs {
                TDataCursor& C;
                uint8_t* Record;
                ~TRecordBlobs() { C.ReleaseRecordBlobs(Record); }
            } blobs{*this, record.data()};
            const bool deleted = kind != kStreamPlain && header.Status == 1;
            if (kind == kStreamUpdates && header.Link == 0 && deleted) {
                // Inserted into the copy and deleted again: nothing to apply.
                readValues(true);
            } else if (kind == kStreamUpdates && deleted) {
                std::fill(record.begin(), record.end(), 0);
                readValues(true);
                std::memcpy(record.data() + 5, &header.RecordID, 4);
                std::memcpy(record.data() + 9, header.RecordHash.data(), 16);
                applyUpdate(header);
            } else {
                InitRecord(record.data());
                readValues(deleted);
                std::memcpy(record.data() + 5, &header.RecordID, 4);
                std::memcpy(record.data() + 9, header.RecordHash.data(), 16);
                if (kind == kStreamPlain) {
                    AppendRecord(record.data());
                } else if (kind == kStreamWithHeaders) {
                    std::memcpy(record.data() + 1, &header.Link, 4);
                    if (version < kRecordHashFrom) {
                        const auto hash = ComputeRecordHash(record.data());
                        std::memcpy(record.data() + 9, hash.data(), 16);
                    }
                    AppendRecord(record.data());
                } else {
                    copy = record;
                    applyUpdate(header);
                }
            }
            progress.Report(in.Position(), length);
        }
    } catch (...) {
        try {
            restore();
        } catch (...) {
            // The load's own error is the one to report.
        }
        throw;
    }
    restore();
    progress.Finish();
}

// --- Apply errors --------------------------------------------------------------------------

void TDataCursor::SetApplyErrorCallback(void* userData, TApplyErrorCallback routine) {
    FApplyErrorUserData = userData;
    FApplyErrorCallback = routine;
}

void TDataCursor::DoApplyError(int32_t recordNumber, uint8_t* record, uint8_t* oldRecord,
                               const std::exception& error, int32_t updateKind, bool retry,
                               int32_t& action) {
    action = 0;
    // The routine may open the stored record's BLOB values to show them.
    struct TRelease {
        TDataCursor& C;
        uint8_t* Record;
        ~TRelease() {
            if (Record != nullptr) {
                C.ReleaseRecordBlobs(Record);
            }
        }
    } release{*this, oldRecord};
    if (FApplyErrorCallback != nullptr) {
        FApplyErrorCallback(FApplyErrorUserData, recordNumber, GetRecordSize(), record, oldRecord,
                            error, updateKind, retry, action);
    }
}

// --- Cached-update copies ------------------------------------------------------------------

TDataCursor::TLinkedCopy::~TLinkedCopy() {
    // The cursor first (it is registered in the database), then the database, then the session.
    Cursor.reset();
    if (Session != nullptr && Database != nullptr) {
        try {
            Session->CloseDataDir(Database);
        } catch (...) {
            // Destructors never throw; the session frees what is left of it.
        }
    }
    Session.reset();
}

void TDataCursor::SetLinkedCursor(std::unique_ptr<TDataSession> session, TDataDirectory* database,
                                  std::unique_ptr<TDataCursor> cursor) {
    FLinked.reset();
    auto linked = std::make_unique<TLinkedCopy>();
    linked->Session = std::move(session);
    linked->Database = database;
    linked->Cursor = std::move(cursor);
    FLinked = std::move(linked);
}

TDataCursor* TDataCursor::LinkedCursor() const {
    return FLinked != nullptr ? FLinked->Cursor.get() : nullptr;
}

void TDataCursor::CopyRecordsToLinked() {
    CheckActive();
    TDataCursor* linked = LinkedCursor();
    if (linked == nullptr) {
        return;
    }
    linked->SetCachedCopy(false);
    struct TMarkCopy {
        TDataCursor& L;
        ~TMarkCopy() {
            L.SetCachedCopy(true);
            if (L.Active()) {
                L.Resync();
            }
        }
    } mark{*linked};
    const std::vector<uint8_t> stream = SaveToStream(kStreamWithHeaders);
    linked->EmptyTable();
    linked->LoadFromStream(stream.data(), stream.size(), kStreamWithHeaders);
    TWriteSection write(*linked);
    linked->Data().SetLastAutoInc(GetLastAutoIncValue());
    linked->Flush();
}

}  // namespace tarn
