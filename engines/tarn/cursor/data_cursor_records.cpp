// Record operations: defaults, constraints, auto-increment values, RecordIDs and hashes,
// appending, modifying and deleting records with the keys of every index.
//
// Write order of a record operation (one thread, the table's files in the page cache):
//   1. every check that can refuse the operation (constraints, unique keys) runs first, so a
//      refused record leaves no record, key or BLOB behind;
//   2. the record slot is taken (free chain or a new slot) and written;
//   3. the keys of every index are inserted (and, on modify and delete, the old keys removed);
//   4. the modified pages, records and headers are written (Flush).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/support_keys.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_numbers.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/core/tarn_crypto.h"
#include "engines/tarn/core/value_conversions.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "platform/base/exception.h"
#include "platform/rtl/date_time.h"

namespace tarn {

namespace {

// A cursor's buffer of `size` bytes past the table's `stored` ones (its computed fields)
// starts cleared; without computed fields there is nothing there and no library call.
void ClearPast(uint8_t* record, size_t stored, int32_t size) {
    if (static_cast<size_t>(size) > stored) {
        std::memset(record + stored, 0, static_cast<size_t>(size) - stored);
    }
}

std::string UpperText(std::string s) {
    for (char& c : s) {
        c = AnsiUpperChar(c);
    }
    return s;
}

// The stored form of a date (day number), time (milliseconds of the day) or timestamp
// (milliseconds since 0001-01-01 as a double).
void StoreDateTime(uint8_t type, platform::TDateTime dt, uint8_t* out) {
    const platform::TTimeStamp ts = platform::DateTimeToTimeStamp(dt);
    if (type == kFieldDate) {
        std::memcpy(out, &ts.Date, 4);
    } else if (type == kFieldTime) {
        std::memcpy(out, &ts.Time, 4);
    } else {
        const double ms = platform::TimeStampToMSecs(ts);
        std::memcpy(out, &ms, 8);
    }
}

// A stored date, time or timestamp as a number that sorts as the value.
double DateTimeOrder(uint8_t type, const uint8_t* stored) {
    if (type == kFieldTimeStamp) {
        double ms;
        std::memcpy(&ms, stored, 8);
        return ms;
    }
    int32_t n;
    std::memcpy(&n, stored, 4);
    return n;
}

}  // namespace

[[gnu::hot]] bool TDataCursor::ReadRecordByNumber(int32_t number, uint8_t* record, int direction) {
    if (number <= 0 || number > PhysicalRecordCount()) {
        return false;
    }
    // Walks in physical order (filter scans, bitmap rebuilds) read ahead like forward reads.
    const bool walk = FLastReadNumber != 0 && number == FLastReadNumber + 1;
    if (direction == kReadNoDirection && walk) {
        direction = kReadForward;
    }
    FLastReadNumber = number;
    const auto stored = static_cast<size_t>(Data().RecordLength());
    // Such a walk reads through the file's scan window: it keeps nothing cached. A record the
    // window already holds (read again after a walk met it, as an edit's check does) comes
    // from there too: the window follows every write and cache drop like the cache.
    // A record sought alone (by key) is read by itself once the cache is full, without
    // taking a cache entry: random reads over a large table would only churn the cache.
    const bool windowed = walk && direction == kReadForward;
    if (windowed || direction == kReadNoDirection) {
        if (const uint8_t* image =
                windowed ? Data().PeekUnit(number) : Data().ReadUnitAlone(number);
            image != nullptr) {
            if (stored < static_cast<size_t>(kRecordFixedSize)) {
                Data().RaiseCorrupt();
            }
            const bool live = image[0] == 0 || image[0] == kCachedCopyStatus;
            if (live && record != nullptr) {
                std::memcpy(record, image, stored);
                ClearPast(record, stored, GetRecordSize());
                if (!FCachedCopy) {
                    std::memcpy(record + 1, &number, 4);
                }
                ComputeFields(record);
            }
            return live;
        }
    }
    TBuffer* buffer = nullptr;
    if (!Data().GetBuffer(this, 0, buffer, direction, direction != kReadNoDirection, number) &&
        !Data().GetBuffer(this, 0, buffer, kReadNoDirection, false, number)) {
        // The table changed under the read twice in a row.
        Raise(TARN_FILECORRUPT);
    }
    auto* r = static_cast<TRecord*>(buffer);
    const bool live = r->GetStatus() == 0 || r->GetStatus() == kCachedCopyStatus;
    // The table holds its own record length; computed fields follow it in the cursor's buffer.
    if (live && record != nullptr) {
        r->GetData(record, stored);
        ClearPast(record, stored, GetRecordSize());
        // A record appended from a stream with its header keeps a foreign link on disk; only a
        // cached-update copy answers it (its update stream carries it back).
        if (!FCachedCopy) {
            std::memcpy(record + 1, &number, 4);
        }
    }
    Data().ReleaseBuffer(r);
    if (live && record != nullptr) {
        ComputeFields(record);
    }
    return live;
}

void TDataCursor::InitRecord(uint8_t* record) {
    std::memset(record, 0, static_cast<size_t>(GetRecordSize()));
    if (!FHasDefaults) {
        return;
    }
    for (int32_t i = 1; i <= GetFieldCount(); ++i) {
        const TFieldDescriptor* f = FieldAtPosition(i);
        if (f->DefaultValue.empty() || f->DataType == kFieldBlob) {
            continue;
        }
        const std::string text = f->DefaultValue;
        const std::string upper = UpperText(text);
        std::vector<uint8_t> value(f->DataSize + 1u, 0);
        const auto now = platform::Now();
        switch (f->DataType) {
            case kFieldString: {
                const std::string s = upper == "CURRENT_GUID" ? NewGuidString() : text;
                SetFieldData(i, record, s.c_str());
                continue;
            }
            case kFieldBoolean: {
                const uint16_t b = StandardStrToBool(text) ? 1 : 0;
                std::memcpy(value.data(), &b, 2);
                break;
            }
            case kFieldSmallInt: {
                const auto v = static_cast<int16_t>(AnsiStrToInt(text));
                std::memcpy(value.data(), &v, 2);
                break;
            }
            case kFieldWord: {
                const auto v = static_cast<uint16_t>(AnsiStrToInt(text));
                std::memcpy(value.data(), &v, 2);
                break;
            }
            case kFieldInteger: {
                const auto v = static_cast<int32_t>(AnsiStrToInt(text));
                std::memcpy(value.data(), &v, 4);
                break;
            }
            case kFieldLargeInt: {
                const int64_t v = std::strtoll(text.c_str(), nullptr, 10);
                std::memcpy(value.data(), &v, 8);
                break;
            }
            case kFieldFloat: {
                const double v = StandardStrToFloat(text);
                std::memcpy(value.data(), &v, 8);
                break;
            }
            case kFieldBCD: {
                const int64_t currency = StandardStrToCurrency(text);
                const platform::TBcd bcd = CurrToBcdScaled(f->Decimals, currency);
                std::vector<uint8_t> bytes(f->DataSize, 0);
                std::memcpy(bytes.data(), &bcd, std::min<size_t>(sizeof(bcd), bytes.size()));
                std::memcpy(value.data(), bytes.data(), bytes.size());
                break;
            }
            case kFieldDate:
            case kFieldTime:
            case kFieldTimeStamp: {
                platform::TDateTime dt = 0;
                if (upper == "CURRENT_TIMESTAMP" && f->DataType == kFieldTimeStamp) {
                    dt = now;
                } else if (upper == "CURRENT_DATE" && f->DataType != kFieldTime) {
                    dt = std::floor(now);
                } else if (upper == "CURRENT_TIME" && f->DataType != kFieldDate) {
                    dt = now - std::floor(now);
                } else if (f->DataType == kFieldDate) {
                    dt = StandardStrToDate(text);
                } else if (f->DataType == kFieldTime) {
                    dt = StandardStrToTime(text);
                } else {
                    dt = StandardStrToTimeStamp(text);
                }
                StoreDateTime(f->DataType, dt, value.data());
                break;
            }
            default:
                continue;
        }
        SetFieldData(i, record, value.data());
    }
}

void TDataCursor::CheckRecordConstraints(const uint8_t* record) const {
    for (int32_t i = 1; i <= GetFieldCount(); ++i) {
        const TFieldDescriptor* f = FieldAtPosition(i);
        // Computed values are not stored: the table's constraints do not apply to them.
        if ((!f->Required && f->MinValue.empty() && f->MaxValue.empty()) || f->IsComputed()) {
            continue;
        }
        const bool isNull = record[f->Offset] == 0;
        if (f->Required && isNull) {
            Raise(TARN_REQDERR, f->Name);
        }
        if (isNull && f->DataType != kFieldString) {
            continue;
        }
        const uint8_t* v = record + f->Offset + 1;
        auto compare = [&](const std::string& bound) -> int {
            switch (f->DataType) {
                case kFieldString: {
                    std::string s(
                        reinterpret_cast<const char*>(v),
                        isNull ? 0 : strnlen(reinterpret_cast<const char*>(v), f->DataSize));
                    return LocaleCompareStr(FLocaleID, s, bound, false, 0);
                }
                case kFieldSmallInt: {
                    int16_t x;
                    std::memcpy(&x, v, 2);
                    const int64_t b = AnsiStrToInt(bound);
                    return x < b ? -1 : (x > b ? 1 : 0);
                }
                case kFieldWord: {
                    uint16_t x;
                    std::memcpy(&x, v, 2);
                    const int64_t b = AnsiStrToInt(bound);
                    return x < b ? -1 : (x > b ? 1 : 0);
                }
                case kFieldInteger: {
                    int32_t x;
                    std::memcpy(&x, v, 4);
                    const int64_t b = AnsiStrToInt(bound);
                    return x < b ? -1 : (x > b ? 1 : 0);
                }
                case kFieldLargeInt: {
                    int64_t x;
                    std::memcpy(&x, v, 8);
                    const int64_t b = std::strtoll(bound.c_str(), nullptr, 10);
                    return x < b ? -1 : (x > b ? 1 : 0);
                }
                case kFieldFloat: {
                    double x;
                    std::memcpy(&x, v, 8);
                    const double b = StandardStrToFloat(bound);
                    return x < b ? -1 : (x > b ? 1 : 0);
                }
                case kFieldDate:
                case kFieldTime:
                case kFieldTimeStamp: {
                    const platform::TDateTime b =
                        f->DataType == kFieldDate
                            ? StandardStrToDate(bound)
                            : (f->DataType == kFieldTime ? StandardStrToTime(bound)
                                                         : StandardStrToTimeStamp(bound));
                    std::array<uint8_t, 8> stored{};
                    StoreDateTime(f->DataType, b, stored.data());
                    const double x = DateTimeOrder(f->DataType, v);
                    const double y = DateTimeOrder(f->DataType, stored.data());
                    return x < y ? -1 : (x > y ? 1 : 0);
                }
                case kFieldBoolean: {
                    // TRUE sorts below FALSE.
                    uint16_t x;
                    std::memcpy(&x, v, 2);
                    const int a = x != 0 ? 0 : 1;
                    const int b = StandardStrToBool(bound) ? 0 : 1;
                    return a < b ? -1 : (a > b ? 1 : 0);
                }
                case kFieldBCD: {
                    platform::TBcd bcd{};
                    std::memcpy(&bcd, v, std::min<size_t>(sizeof(bcd), f->DataSize));
                    const int64_t x = BcdToCurrency(bcd);
                    const int64_t b = StandardStrToCurrency(bound);
                    return x < b ? -1 : (x > b ? 1 : 0);
                }
                default:
                    return 0;
            }
        };
        if (!f->MinValue.empty() && compare(f->MinValue) < 0) {
            Raise(TARN_MINVALERR, f->Name);
        }
        if (!f->MaxValue.empty() && compare(f->MaxValue) > 0) {
            Raise(TARN_MAXVALERR, f->Name);
        }
    }
}

void TDataCursor::AssignAutoInc(uint8_t* record, bool update) {
    for (int32_t i = 1; i <= GetFieldCount(); ++i) {
        const TFieldDescriptor* f = FieldAtPosition(i);
        if (f->DataType != kFieldInteger || f->SubType != kSubtypeAutoInc || f->IsComputed()) {
            continue;
        }
        uint8_t* at = record + f->Offset;
        if (!update) {
            if (at[0] == 0) {
                const int32_t next = IncrementStamp(static_cast<int32_t>(Data().LastAutoInc()));
                at[0] = 1;
                std::memcpy(at + 1, &next, 4);
            }
            continue;
        }
        if (at[0] != 0) {
            int32_t v;
            std::memcpy(&v, at + 1, 4);
            if (v > static_cast<int32_t>(Data().LastAutoInc())) {
                Data().SetLastAutoInc(static_cast<uint32_t>(v));
            }
        }
        FSessionLastAutoInc = Data().LastAutoInc();
        if (FDirectory != nullptr && FDirectory->Session() != nullptr) {
            FDirectory->Session()->SetLastAutoInc(FSessionLastAutoInc);
        }
    }
}

std::array<uint8_t, 16> TDataCursor::ComputeRecordHash(const uint8_t* record) const {
    std::vector<uint8_t> scratch;
    return ComputeRecordHash(record, scratch);
}

[[gnu::hot]] std::array<uint8_t, 16> TDataCursor::ComputeRecordHash(
    const uint8_t* record, std::vector<uint8_t>& scratch) const {
    // Only the table's own bytes are hashed: computed fields are no part of the stored record.
    const auto size = static_cast<size_t>(Data().RecordLength());
    if (Data().BlobFieldCount() == 0) {
        // Every stored field enters the hash as it stands: no copy is needed.
        return Md5OfBuffer(record + kRecordFixedSize, size - kRecordFixedSize);
    }
    // BLOB contents never enter the hash: only the other fields are hashed.
    scratch.assign(size, 0);  // a kept buffer is cleared, not allocated again
    for (int32_t i = 1; i <= GetFieldCount(); ++i) {
        const TFieldDescriptor* f = FieldAtPosition(i);
        if (f->DataType == kFieldBlob || f->IsComputed()) {
            continue;
        }
        std::memcpy(scratch.data() + f->Offset, record + f->Offset, f->DataSize + 1u);
    }
    const TDigest digest = Md5OfBuffer(scratch.data() + kRecordFixedSize, size - kRecordFixedSize);
    std::array<uint8_t, 16> out{};
    std::memcpy(out.data(), digest.data(), 16);
    return out;
}

void TDataCursor::CheckUniqueKeys(const uint8_t* record, const uint8_t* oldRecord) {
    const uint8_t remembered = FIndexNumber;
    std::vector<uint8_t> key;
    std::vector<uint8_t> oldKey;
    for (int32_t slot = 0; slot <= GetIndexCount(); ++slot) {
        if (!IsIndexUnique(slot)) {
            continue;
        }
        SelectIndex(static_cast<uint8_t>(slot));
        key.assign(FKeyLength, 0);
        BuildKeyFromRecord(record, key.data());
        if (oldRecord != nullptr) {
            oldKey.assign(FKeyLength, 0);
            BuildKeyFromRecord(oldRecord, oldKey.data());
            if (CompareIndexKeys(key.data(), oldKey.data(), FKeyLength) == 0) {
                continue;
            }
        }
        if (KeyExists(key.data())) {
            try {
                RaiseKeyViolation();
            } catch (...) {
                SelectIndex(remembered);
                throw;
            }
        }
    }
    SelectIndex(remembered);
}

void TDataCursor::RaiseKeyViolation() const {
    const std::string name =
        Index().GetDescriptor(FIndexNumber == kRecordNumberOrder ? 0 : FIndexNumber).Name;
    Raise(TARN_KEYVIOL, {}, name.empty() ? std::string("Primary") : name);
}

void TDataCursor::InsertAllKeys(const uint8_t* record, int32_t number) {
    const uint8_t remembered = FIndexNumber;
    std::vector<uint8_t> key;
    for (int32_t slot = 0; slot <= GetIndexCount(); ++slot) {
        SelectIndex(static_cast<uint8_t>(slot));
        key.assign(FKeyLength, 0);
        BuildKeyFromRecord(record, key.data());
        InsertKey(key.data(), number);
    }
    SelectIndex(remembered);
}

void TDataCursor::DeleteAllKeys(const uint8_t* record) {
    const uint8_t remembered = FIndexNumber;
    // The deleted record's key stays current: the cursor moves on from it.
    const std::vector<uint8_t> currentKey = FCurrentKey;
    std::vector<uint8_t> key;
    for (int32_t slot = 0; slot <= GetIndexCount(); ++slot) {
        SelectIndex(static_cast<uint8_t>(slot));
        key.assign(FKeyLength, 0);
        BuildKeyFromRecord(record, key.data());
        DeleteKey(key.data());
    }
    SelectIndex(remembered);
    FCurrentKey = currentKey;
}

int32_t TDataCursor::AllocateRecord() {
    TDataFile& data = Data();
    const int32_t n = data.NextRecordToUse();
    if (data.FirstFreeRecord() != 0) {
        TBuffer* buffer = nullptr;
        if (!data.GetBuffer(this, 0, buffer, kReadNoDirection, false, n)) {
            Raise(TARN_FILECORRUPT);
        }
        auto* r = static_cast<TRecord*>(buffer);
        const int32_t next = r->GetNextFree();
        const bool deleted = r->GetStatus() == 1;
        data.ReleaseBuffer(r);
        if (!deleted || next < 0 || next > PhysicalRecordCount() || next == n) {
            Raise(TARN_FILECORRUPT);
        }
        data.SetFirstFreeRecord(next);
    }
    return n;
}

[[gnu::hot]] void TDataCursor::WriteRecord(int32_t number, const uint8_t* record) {
    // The record is written whole: the unit is not read first when it is not cached.
    if (!Data().ReplaceUnit(this, number, record)) {
        Raise(TARN_FILECORRUPT);
    }
}

[[gnu::hot]] TDataCursor::TWriteSection::TWriteSection(TDataCursor& c) : Cursor(c) {
    Cursor.CheckActive();
    if (Cursor.NoSharedLocks()) {
        return;
    }
    if (Cursor.FTable->LockWrite()) {
        Cursor.FCurrent = {};
    }
    Taken = true;
}

TDataCursor::TWriteSection::~TWriteSection() {
    if (Taken && Cursor.FTable != nullptr) {
        Cursor.FTable->UnlockWrite();
    }
}

// Holds the record's lock for one write unless the cursor's users hold it already.
struct TDataCursor::TRecordLockSection {
    TRecordLockSection(TDataCursor& c, int32_t n, bool append = false) : Cursor(c), Number(n) {
        // An exclusive table has no other users and a locked table holds every record. Inside
        // a transaction the transaction byte keeps other writers out, but not another session's
        // edit lock: an existing record is locked as outside (the unlock waits for the end of
        // the transaction, and the lock takes no read lock there, which would drop the
        // transaction's unwritten changes). The slot an append takes holds no record another
        // session could be editing, so a transaction's appends lock nothing.
        const bool skip = Cursor.FExclusive || Cursor.FTable->TableLocked() ||
                          (append && Cursor.FTable->InTransaction());
        if (skip || Cursor.FTable->IsRecordLocked(n)) {
            return;
        }
        // A record a run took ahead is written under the run's lock and goes to the
        // transaction's deferred locks in one step, where taking and releasing it would leave
        // it. A trigger can reach the record during the write: with a trigger hook installed it
        // is taken as any other, so that the trigger finds it held.
        if (!Cursor.FEngine->HasTriggerHook() && Cursor.FTable->DeferReservedRecord(n)) {
            return;
        }
        Cursor.FTable->LockRecord(n);
        Taken = true;
    }
    ~TRecordLockSection() {
        if (Taken && Cursor.FTable != nullptr) {
            try {
                Cursor.FTable->UnlockRecord(Number);
            } catch (...) {
                // The lock goes with the table at close; a destructor never throws.
            }
        }
    }
    TDataCursor& Cursor;
    int32_t Number;
    bool Taken = false;
};

void TDataCursor::AppendRecordOnce(uint8_t* record) {
    CheckActive();
    CheckWritable();
    const std::vector<uint8_t> none(static_cast<size_t>(GetRecordSize()), 0);
    Trigger(0, none.data(), record, -1);
    // The write lock also notices changes made by others (it replaces the read section).
    // The text-index settings are read before the write lock, under their own read section.
    if (HasTextIndex()) {
        GetTextIndexParams();
    }
    TWriteSection write(*this);
    const auto size = static_cast<size_t>(GetRecordSize());
    std::vector<uint8_t> image(record, record + size);
    image[0] = FCachedCopy ? kCachedCopyStatus : 0;
    if (FHasAutoInc) {
        AssignAutoInc(image.data(), false);
    }
    if (FHasConstraints) {
        CheckRecordConstraints(image.data());
    }
    // Every lock is taken before the header changes in memory: taking a lock re-reads the
    // headers when the table changed, which would drop an unwritten change.
    std::optional<TRecordLockSection> recordLock;
    int32_t n = 0;
    for (;;) {
        n = Data().NextRecordToUse();
        recordLock.emplace(*this, n, true);
        if (Data().NextRecordToUse() == n) {
            break;
        }
        recordLock.reset();
    }
    // The RecordID is taken from the header counter, which advances (and is written) even when
    // a key violation refuses the record afterwards.
    if (FKeepRecordIDs) {
        uint32_t kept = 0;
        std::memcpy(&kept, image.data() + 5, 4);
        if (kept > Data().LastRecordID()) {
            Data().SetLastRecordID(kept);
        }
    } else {
        const uint32_t id = Data().NextRecordID();
        std::memcpy(image.data() + 5, &id, 4);
    }
    if (!FKeepRecordHeader) {
        const auto hash = ComputeRecordHash(image.data());
        std::memcpy(image.data() + 9, hash.data(), 16);
    }
    // Values the write opens for itself go at its end, also on failure.
    struct TAutoBlobs {
        TDataCursor& C;
        ~TAutoBlobs() { C.FreeAllBlobs(false); }
    } autoBlobs{*this};
    if (GetBlobFieldCount() > 0) {
        AdoptForeignBlobs(image.data(), nullptr);
    }
    try {
        CheckUniqueKeys(image.data(), nullptr);
    } catch (...) {
        FTable->FlushTable(false, true, false, false, false);
        throw;
    }
    AllocateRecord();
    // A cached-update copy marks its inserts with link 0; a record appended with its header
    // keeps the link it came with.
    const int32_t link = FKeepRecordHeader ? GetI32(record + 1) : (FCachedCopy ? 0 : n);
    std::memcpy(image.data() + 1, &n, 4);
    bool blobsWritten = false;
    AddTextEntries(image.data(), n);
    if (GetBlobFieldCount() > 0) {
        blobsWritten = WriteRecordBlobs(image.data(), nullptr);
    }
    std::memcpy(image.data() + 1, &link, 4);
    WriteRecord(n, image.data());
    std::memcpy(image.data() + 1, &n, 4);
    Data().IncRecordCount();
    if (FHasAutoInc) {
        AssignAutoInc(image.data(), true);
    }
    InsertAllKeys(image.data(), n);
    if (blobsWritten) {
        FTable->Blob()->MarkHeaderChanged();
    }
    Flush();
    RecomputeRangeAfterWrite(n, image.data(), image.data());
    const std::vector<uint8_t> before(record, record + size);
    std::memcpy(record, image.data(), size);
    FreeAllBlobs(false);
    KeepOpenHandles(record, before);
    FCurrentRecord = image;
    FCurrentRecordUnread = false;
    FRecordNumber = n;
    Trigger(1, none.data(), record, n);
    if (FIndexNumber == kRecordNumberOrder) {
        std::memcpy(FCurrentKey.data(), &n, 4);
        FCurrent = {};
    } else {
        // The new record's place is found again from its key when the cursor next moves.
        BuildKeyFromRecord(image.data(), FCurrentKey.data());
        FCurrent = {};
    }
    FBof = FEof = false;
    // A record the filters reject is no place for the cursor: it moves on to the next one.
    if (FFiltered && !Accepts(n)) {
        ResyncPosition();
    }
}

[[gnu::hot]] void TDataCursor::PrepareCurrentRecordWrite() {
    CheckActive();
    CheckWritable();
    if ((FBof && FEof) || FRecordNumber == 0) {
        Raise(TARN_NOCURRREC);
    }
    // The text-index settings are read before the write lock, under their own read section.
    if (HasTextIndex()) {
        GetTextIndexParams();
    }
}

[[gnu::hot]] void TDataCursor::ModifyRecordOnce(uint8_t* record, const uint8_t* stored,
                                                uint64_t stamp) {
    PrepareCurrentRecordWrite();
    TWriteSection write(*this);
    const int32_t n = FRecordNumber;
    TRecordLockSection recordLock(*this, n);
    // The write keeps the filtered set in step (RecomputeRangeAfterWrite): a set that answered
    // for every record before it still does after it.
    const bool setCurrent = FilterSetCurrent();
    // A nested write (from a trigger) takes blocks of its own; the usual one is not built. A
    // pointer, not an optional: the compiler clears an optional's whole storage at each write.
    std::unique_ptr<TWriteScratch> nested;
    TWriteScratch& scratch = FWriteScratch.Busy ? NestedWriteScratch(nested) : FWriteScratch;
    struct TBusy {
        bool& Flag;
        explicit TBusy(bool& flag) : Flag(flag) { Flag = true; }
        ~TBusy() { Flag = false; }
    } busy(scratch.Busy);
    const auto size = static_cast<size_t>(GetRecordSize());
    // The table's BLOB fields do not change under a write.
    const bool blobs = GetBlobFieldCount() > 0;
    // The branches marked unlikely below serve BLOBs, auto-increment values, constraints,
    // cached-update copies, a changed key or a moved position: laid out apart (the larger ones
    // in cold functions of their own), they leave the usual write fewer instruction-cache
    // lines to run through.
    std::vector<uint8_t>& old = scratch.Old;
    if (old.size() != size) [[unlikely]] {
        old.resize(size);  // a live record is read over whole
    }
    // The caller's bytes are the stored record while no unit changed since their read and no
    // other process could write it: taken as a read would give them (no computed field to
    // compute, nothing past the stored bytes, the record's number in its link). A set found
    // current above holds the stamp as it is now: nothing has changed a unit since.
    // Bytes of the record's whole size in a buffer apart from `record` serve as they are; the
    // caller keeps them unchanged until the write returns.
    const uint8_t* oldImage = old.data();
    if (stored != nullptr && !FHasComputedFields && !blobs && !FCachedCopy &&
        GetI32(stored + 1) == n &&
        (setCurrent ? FFilterSetStamp : FilterSetStamp()) == stamp) {
        const auto length = static_cast<size_t>(Data().RecordLength());
        if (size == length && stored != record) {
            oldImage = stored;
        } else {
            std::memcpy(old.data(), stored, length);
            if (size > length) {
                std::memset(old.data() + length, 0, size - length);
            }
        }
        FLastReadNumber = n;  // as the read would leave it for the next walk step
    } else if (!ReadRecordByNumber(n, old.data())) {
        Raise(TARN_KEYORRECDELETED);
    }
    if (std::memcmp(oldImage + 9, record + 9, 16) != 0) {
        Raise(TARN_KEYORRECDELETED);
    }
    Trigger(2, oldImage, record, n);
    std::vector<uint8_t>& image = scratch.Image;
    // Sized once and copied over: a vector's assign (or resize) costs more than the copy of a
    // record.
    if (image.size() != size) [[unlikely]] {
        image.resize(size);
    }
    std::memcpy(image.data(), record, size);
    image[0] = FCachedCopy ? kCachedCopyStatus : 0;
    std::memcpy(image.data() + 1, &n, 4);
    if (!FKeepRecordIDs) {
        std::memcpy(image.data() + 5, oldImage + 5, 4);  // the RecordID stays
    }
    if (FHasAutoInc) [[unlikely]] {
        AssignAutoInc(image.data(), false);
    }
    if (FHasConstraints) [[unlikely]] {
        CheckRecordConstraints(image.data());
    }
    if (FCachedCopy) [[unlikely]] {
        // The copy keeps the hash the record had when it was copied: applying the change to
        // the original table checks it there.
        std::memcpy(image.data() + 9, oldImage + 9, 16);
    } else {
        const auto hash = ComputeRecordHash(image.data(), scratch.Hash);
        std::memcpy(image.data() + 9, hash.data(), 16);
    }
    const uint8_t remembered = FIndexNumber;
    // The active index's entry stays in place when its key is the same.
    bool activeKeyKept = false;
    const int32_t indexCount = GetIndexCount();
    for (int32_t slot = 0; slot <= indexCount; ++slot) {
        if (!IndexKeySourcesDiffer(slot, oldImage, image.data())) [[likely]] {
            // Most changes leave an index's fields alone: its key stays, unbuilt.
            activeKeyKept = activeKeyKept || slot == remembered;
            continue;
        }
        ReplaceChangedKeys(scratch, slot, oldImage, image.data(), n, activeKeyKept);
        break;
    }
    // Only BLOB handles are freed: a cursor with none open has nothing to free.
    struct TAutoBlobs {
        TDataCursor& C;
        ~TAutoBlobs() {
            if (!C.FOpenBlobs.empty()) {
                C.FreeAllBlobs(false);
            }
        }
    } autoBlobs{*this};
    if (blobs || FKeepRecordIDs || FCachedCopy || HasTextIndex()) [[unlikely]] {
        PrepareRareModify(image.data(), oldImage, n, blobs);
    }
    WriteRecord(n, image.data());
    std::memcpy(image.data() + 1, &n, 4);
    if (FHasAutoInc) [[unlikely]] {
        AssignAutoInc(image.data(), true);
    }
    Flush();
    // Design note 6 of data_cursor_filters.cpp. In record-number order the key is the number.
    const bool answersKept = setCurrent && !FCachedCopy && FiltersReadSame(oldImage, image.data());
    RecomputeRangeAfterWrite(n, image.data(), oldImage, answersKept,
                             activeKeyKept || remembered == kRecordNumberOrder);
    if (setCurrent) {
        FFilterSetStamp = FilterSetStamp();
    }
    std::vector<uint8_t>& before = scratch.Before;
    if (blobs) [[unlikely]] {
        before.assign(record, record + size);
    }
    std::memcpy(record, image.data(), size);
    if (!FOpenBlobs.empty()) [[unlikely]] {
        FreeAllBlobs(false);
    }
    if (blobs) [[unlikely]] {
        KeepOpenHandles(record, before);
    }
    if (FCurrentRecord.size() != size) [[unlikely]] {
        FCurrentRecord.resize(size);
    }
    std::memcpy(FCurrentRecord.data(), image.data(), size);
    FCurrentRecordUnread = false;
    Trigger(3, oldImage, record, n);
    if (FIndexNumber != kRecordNumberOrder && !(activeKeyKept && StandsOnEntryOf(n))) [[unlikely]] {
        FindPlaceAfterModify(image.data(), activeKeyKept);
    }
    if (FFiltered && !Accepts(n)) [[unlikely]] {
        ResyncPosition();
    }
}

TDataCursor::TWriteScratch& TDataCursor::NestedWriteScratch(
    std::unique_ptr<TWriteScratch>& nested) {
    nested = std::make_unique<TWriteScratch>();
    return *nested;
}

void TDataCursor::ReplaceChangedKeys(TWriteScratch& scratch, int32_t first, const uint8_t* oldImage,
                                     const uint8_t* image, int32_t n, bool& activeKeyKept) {
    const uint8_t remembered = FIndexNumber;
    // The active index needs no selection of its own; the others' are undone by putting the
    // active one back (record-number order has no descriptor to walk: selected again). The
    // saved selection is built only when another index is selected, in the write's scratch
    // (a local of that size would be cleared at every write).
    bool moved = false;
    const auto select = [&](uint8_t slot) {
        if (slot != FIndexNumber) {
            if (!moved && remembered != kRecordNumberOrder) {
                scratch.Selection = SavedIndexSelection();
            }
            moved = true;
            SelectIndex(slot);
        }
    };
    const auto restore = [&] {
        if (!moved) {
            return;
        }
        if (remembered == kRecordNumberOrder) {
            SelectIndex(remembered);
        } else {
            RestoreIndexSelection(scratch.Selection);
        }
    };
    // Each index's old and new key is built once. Every unique index is checked before any key
    // changes (write order 1), as CheckUniqueKeys does; then the keys that changed are replaced.
    std::vector<uint8_t>& oldKey = scratch.OldKey;
    std::vector<uint8_t>& newKey = scratch.NewKey;
    // The slot and its old key followed by its new key, for each key that changed.
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> changed;
    const int32_t indexCount = GetIndexCount();
    // Slots before `first` kept their keys (the caller looked at them).
    for (int32_t slot = first; slot <= indexCount; ++slot) {
        if (slot != first && !IndexKeySourcesDiffer(slot, oldImage, image)) {
            activeKeyKept = activeKeyKept || slot == remembered;
            continue;
        }
        select(static_cast<uint8_t>(slot));
        oldKey.assign(FKeyLength, 0);
        newKey.assign(FKeyLength, 0);
        BuildKeyFromRecord(oldImage, oldKey.data());
        BuildKeyFromRecord(image, newKey.data());
        if (IsIndexUnique(slot) &&
            CompareIndexKeys(newKey.data(), oldKey.data(), FKeyLength) != 0 &&
            KeyExists(newKey.data())) {
            try {
                RaiseKeyViolation();
            } catch (...) {
                restore();
                throw;
            }
        }
        const bool same = std::memcmp(oldKey.data(), newKey.data(), FKeyLength) == 0;
        if (!same) {
            oldKey.insert(oldKey.end(), newKey.begin(), newKey.end());
            changed.emplace_back(static_cast<uint8_t>(slot), oldKey);
        }
        if (slot == remembered) {
            activeKeyKept = same;
        }
    }
    for (const auto& [slot, keys] : changed) {
        select(slot);
        ReplaceKey(keys.data(), keys.data() + FKeyLength, n);
    }
    restore();
}

void TDataCursor::PrepareRareModify(uint8_t* image, const uint8_t* oldImage, int32_t n,
                                    bool blobs) {
    if (blobs) {
        AdoptForeignBlobs(image, oldImage);
    }
    // Asked here first: the call itself sets up a frame for its texts even when it finds no
    // text index.
    if (HasTextIndex()) {
        UpdateTextEntries(image, oldImage, n);
    }
    if (blobs && WriteRecordBlobs(image, oldImage)) {
        FTable->Blob()->MarkHeaderChanged();
    }
    if (FKeepRecordIDs) {
        uint32_t kept = 0;
        std::memcpy(&kept, image + 5, 4);
        if (kept > Data().LastRecordID()) {
            Data().SetLastRecordID(kept);
        }
    }
    if (FCachedCopy) {
        // The link to the original's record goes back with the update stream.
        std::memcpy(image + 1, oldImage + 1, 4);
    }
}

void TDataCursor::FindPlaceAfterModify(const uint8_t* image, bool activeKeyKept) {
    BuildKeyFromRecord(image, FCurrentKey.data());
    TPosition pos;
    // A kept key is found where the cursor stood, unless the tree changed there.
    if (!(activeKeyKept && CurrentPosition(pos))) {
        FCurrent = {};
        if (Seek(FCurrentKey.data(), FKeyLength, TSeek::FirstNotBelow, pos)) {
            TakePosition(pos);
        }
    }
}

void TDataCursor::DeleteRecordOnce() {
    PrepareCurrentRecordWrite();
    TWriteSection write(*this);
    const int32_t n = FRecordNumber;
    TRecordLockSection recordLock(*this, n);
    const bool setCurrent = FilterSetCurrent();
    const auto size = static_cast<size_t>(GetRecordSize());
    std::vector<uint8_t> old(size);
    if (!ReadRecordByNumber(n, old.data())) {
        Raise(TARN_KEYORRECDELETED);
    }
    Trigger(4, old.data(), nullptr, n);
    DeleteAllKeys(old.data());
    std::vector<uint8_t> image(size, 0);
    RemoveTextEntries(old.data());
    // A deleted record keeps no BLOB blocks: its chains go to the free chain.
    if (GetBlobFieldCount() > 0 && WriteRecordBlobs(image.data(), old.data())) {
        FTable->Blob()->MarkHeaderChanged();
    }
    if (FCachedCopy) {
        // A cached-update copy keeps the deleted record's header and values for its update
        // stream, out of the free chain; its BLOB chains went to the free chain above.
        image = old;
        for (int32_t i = 1; i <= GetFieldCount(); ++i) {
            const TFieldDescriptor* f = FieldAtPosition(i);
            if (f->DataType == kFieldBlob) {
                std::memset(image.data() + f->Offset, 0, f->DataSize + 1u);
            }
        }
        image[0] = 1;
        WriteRecord(n, image.data());
    } else {
        image[0] = 1;
        const int32_t next = Data().FirstFreeRecord();
        std::memcpy(image.data() + 1, &next, 4);
        WriteRecord(n, image.data());
        Data().SetFirstFreeRecord(n);
    }
    Data().DecRecordCount();
    Flush();
    RecomputeRangeAfterDelete(n, old.data());
    if (setCurrent) {
        FFilterSetStamp = FilterSetStamp();
    }
    Trigger(5, old.data(), nullptr, n);
    // The cursor moves to the record after the deleted one (or the last one).
    if (FIndexNumber == kRecordNumberOrder) {
        int32_t k = n;
        if (RecordNumberNext(k, true) || RecordNumberNext(k = n, false)) {
            FRecordNumber = k;
            std::memcpy(FCurrentKey.data(), &k, 4);
            FBof = FEof = false;
            FCurrentRecordUnread = true;
        } else {
            SetEmpty();
        }
        return;
    }
    TPosition pos;
    bool following =
        Seek(FCurrentKey.data(), FKeyLength, TSeek::FirstAbove, pos) && InActiveSet(pos);
    if (following) {
        TakePosition(pos);
        following = Accepts(FRecordNumber) || StepActive(true);
    }
    if (following) {
        FBof = FEof = false;
    } else if (GoToLast()) {
        FBof = false;
        FEof = true;
    } else {
        SetEmpty();
        return;
    }
    FCurrentRecordUnread = true;
}

}  // namespace tarn

namespace tarn {

bool TDataCursor::PessimisticLocks() const {
    return FTable->Session() == nullptr || FTable->Session()->LockProtocol() == 0;
}

TErrorCode TDataCursor::CloneCurRecord(uint8_t* record) {
    TReadSection read(*this);
    ReadCurrentRecord();
    if ((FBof && FEof) || FRecordNumber == 0) {
        return TARN_NOCURRREC;
    }
    if (record == nullptr) {
        return TARN_NONE;
    }
    std::memset(record, 0, FCurrentRecord.size());
    for (int32_t i = 1; i <= GetFieldCount(); ++i) {
        const TFieldDescriptor* f = FieldAtPosition(i);
        const bool autoInc = f->DataType == kFieldInteger && f->SubType == kSubtypeAutoInc;
        if (autoInc || FCurrentRecord[f->Offset] == 0) {
            continue;
        }
        if (f->DataType == kFieldBlob) {
            // The clone gets a value of its own, written as a new chain when it is appended.
            std::vector<uint8_t> source = FCurrentRecord;
            const int32_t size = OpenBlob(i, source.data(), 1);
            std::vector<uint8_t> bytes(static_cast<size_t>(size));
            GetBlob(i, source.data(), 0, bytes.data(), size);
            FreeBlob(i, source.data());
            OpenBlob(i, record, 2);
            PutBlob(i, record, 0, bytes.data(), size);
            continue;
        }
        std::memcpy(record + f->Offset, FCurrentRecord.data() + f->Offset, f->DataSize + 1u);
    }
    return TARN_NONE;
}

[[gnu::hot]] void TDataCursor::CancelRecord() {
    CheckActive();
    if (PessimisticLocks() && FRecordNumber != 0 && FTable->IsRecordLocked(FRecordNumber)) {
        UnlockRecord(FRecordNumber);
    }
}

}  // namespace tarn

namespace tarn {

// The check stays small enough to be inlined at each write: most engines install no hook.
[[gnu::hot]] void TDataCursor::Trigger(int kind, const uint8_t* oldRecord, uint8_t* newRecord,
                                       int32_t number) {
    if (!FNoTriggers && FEngine->HasTriggerHook()) {
        CallTriggerHook(kind, oldRecord, newRecord, number);
    }
}

void TDataCursor::CallTriggerHook(int kind, const uint8_t* oldRecord, uint8_t* newRecord,
                                  int32_t number) {
    TRecordEventValues values;
    values.Cursor = this;
    values.Database = FDirectory;
    values.OldRecord = oldRecord;
    values.NewRecord = newRecord;
    values.RecordNumber = number;
    Engine().DoTrigger(kind, FTable != nullptr ? FTable->Session() : nullptr, &values);
}

template <class F>
void TDataCursor::RunWrite(int errorKind, uint8_t* record, F&& write) {
    for (;;) {
        try {
            write();
            return;
        } catch (const ETarnEngineError& e) {
            TRecordEventValues values;
            values.Cursor = this;
            values.Database = FDirectory;
            values.NewRecord = record;
            values.RecordNumber = FRecordNumber;
            values.Error = &e;
            Engine().DoRecordError(errorKind, FTable != nullptr ? FTable->Session() : nullptr,
                                   &values);
            if (values.Answer == 2) {
                continue;
            }
            if (values.Answer == 1) {
                throw platform::EAbort();
            }
            throw;
        }
    }
}

void TDataCursor::AppendRecord(uint8_t* record) {
    RunWrite(0, record, [&] { AppendRecordOnce(record); });
}

[[gnu::hot]] void TDataCursor::ModifyRecord(uint8_t* record, bool unlock) {
    ModifyRecord(record, unlock, nullptr, 0);
}

[[gnu::hot]] void TDataCursor::ModifyRecord(uint8_t* record, bool unlock, const uint8_t* stored,
                                            uint64_t stamp) {
    RunWrite(1, record, [&] { ModifyRecordOnce(record, stored, stamp); });
    if (unlock) {
        CancelRecord();
    }
}

void TDataCursor::DeleteRecord() {
    RunWrite(3, nullptr, [&] { DeleteRecordOnce(); });
}

}  // namespace tarn
