#include "engines/tarn/core/data_file.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_keys.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/records_bitmap.h"
#include "engines/tarn/core/support_keys.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_numbers.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/core/table_file_checks.h"
#include "engines/tarn/core/tarn_engine_error.h"

namespace tarn {

namespace {

// Header offsets.
constexpr size_t kHdrCounter = 0;
constexpr size_t kHdrVersion = 8;
constexpr size_t kHdrSignature = 9;
constexpr size_t kHdrFirstFree = 25;
constexpr size_t kHdrNextRecord = 29;
constexpr size_t kHdrLastID = 33;
constexpr size_t kHdrLastAutoInc = 37;
constexpr size_t kHdrRecordCount = 41;
constexpr size_t kHdrRecordLength = 45;
constexpr size_t kHdrFieldCount = 47;
constexpr size_t kHdrBlobFields = 49;
constexpr size_t kHdrBlobBlockSize = 51;
constexpr size_t kHdrLastBlobStamp = 55;
constexpr size_t kHdrIndexPageSize = 59;
constexpr size_t kHdrLastUpdate = 63;
constexpr size_t kHdrDescription = 71;
constexpr size_t kHdrEncrypted = 172;
constexpr size_t kHdrPassword = 173;
constexpr size_t kHdrLocale = 189;
constexpr size_t kHdrUserMajor = 193;
constexpr size_t kHdrUserMinor = 195;
constexpr size_t kHdrChangeMark = 197;
constexpr double kLastUpdateBias = 693594.0;
// Servers from this version on send the table's password with its description.
constexpr int64_t kRemotePasswordVersion = 41600;

}  // namespace

// --- TRecord ------------------------------------------------------------------------------------

void TRecord::CheckFixedPart() const {
    if (DataSize() < static_cast<size_t>(kRecordFixedSize)) {
        File().RaiseCorrupt();
    }
}

void TRecord::Load(const uint8_t* image) {
    TDataTable* table = File().Table();
    auto* file = static_cast<TDataFile*>(&File());
    std::memcpy(FData.data(), image, FData.size());
    if (table != nullptr && file->Encrypted()) {
        table->DecryptBuffer(FData.data(), FData.size());
    }
    SetClean();
}

[[gnu::hot]]
void TRecord::Save(uint8_t* image) {
    TDataTable* table = File().Table();
    auto* file = static_cast<TDataFile*>(&File());
    std::memcpy(image, FData.data(), FData.size());
    if (table != nullptr && file->Encrypted()) {
        table->EncryptBuffer(image, FData.size());
    }
    SetClean();
}

uint8_t TRecord::GetStatus() const {
    CheckFixedPart();
    return FData[0];
}

void TRecord::SetStatus(uint8_t status) {
    CheckFixedPart();
    if (FData[0] != status) {
        FData[0] = status;
        MarkModified();
    }
}

int32_t TRecord::GetNextFree() const {
    CheckFixedPart();
    return FData[0] == 1 ? GetI32(FData.data() + 1) : 0;
}

void TRecord::SetLink(int32_t link) {
    CheckFixedPart();
    PutI32(FData.data() + 1, link);
    MarkModified();
}

void TRecord::SetNextFree(int32_t link) {
    CheckFixedPart();
    PutI32(FData.data() + 1, link);
}

uint32_t TRecord::GetRecordID() const {
    CheckFixedPart();
    return GetU32(FData.data() + 5);
}

void TRecord::SetRecordID(uint32_t id) {
    CheckFixedPart();
    PutU32(FData.data() + 5, id);
    MarkModified();
}

std::array<uint8_t, 16> TRecord::GetRecordHash() const {
    CheckFixedPart();
    std::array<uint8_t, 16> h{};
    std::memcpy(h.data(), FData.data() + 9, 16);
    return h;
}

void TRecord::SetRecordHash(const std::array<uint8_t, 16>& hash) {
    CheckFixedPart();
    std::memcpy(FData.data() + 9, hash.data(), 16);
    MarkModified();
}

// --- TDataFile: construction, names, errors ---------------------------------------------------

TDataFile::TDataFile(TDataTable* table) : TBufferedFile(table) {
    FRecordID.FieldNumber = kRecordIDFieldNumber;
    FRecordID.Name = "RecordID";
    FRecordID.DataType = kFieldInteger;
    FRecordID.DataSize = 4;
    FRecordID.Offset = 5;
    FRecordHash.FieldNumber = kRecordHashFieldNumber;
    FRecordHash.Name = "RecordHash";
    FRecordHash.DataType = kFieldBytes;
    FRecordHash.SubType = 100;
    FRecordHash.DeclaredSize = 16;
    FRecordHash.DataSize = 16;
    FRecordHash.Offset = 9;
}

TDataFile::~TDataFile() {
    ResetDescriptors();
}

void TDataFile::RaiseCorrupt() {
    RaiseTableError(TARN_FILECORRUPT);
}

void TDataFile::ResetDescriptors() {
    FDescriptors.clear();
    FDescriptorsChanged = false;
}

// --- Header fields ----------------------------------------------------------------------------

void TDataFile::SetChangedFlag() {
    FHeader[kHdrChangeMark] = 1;
}

void TDataFile::SetHeaderI32(size_t offset, int32_t value) {
    if (GetI32(FHeader.data() + offset) == value) {
        return;
    }
    PutI32(FHeader.data() + offset, value);
    SetChangedFlag();
}

void TDataFile::SetHeaderU32(size_t offset, uint32_t value) {
    if (GetU32(FHeader.data() + offset) == value) {
        return;
    }
    PutU32(FHeader.data() + offset, value);
    SetChangedFlag();
}

[[gnu::hot]]
int32_t TDataFile::ChangeCounter() {
    return GetI32(FHeader.data() + kHdrCounter);
}
void TDataFile::AdvanceChangeCounter(int32_t v) {
    const int32_t now = ChangeCounter();
    // Counters wrap: "behind" is a negative distance.
    if (static_cast<int32_t>(static_cast<uint32_t>(v) - static_cast<uint32_t>(now)) > 0) {
        PutI32(FHeader.data() + kHdrCounter, v);
    }
}
int32_t TDataFile::RecordCount() const {
    return GetI32(FHeader.data() + kHdrRecordCount);
}
void TDataFile::SetRecordCount(int32_t n) {
    SetHeaderI32(kHdrRecordCount, n);
}
void TDataFile::IncRecordCount() {
    PutI32(FHeader.data() + kHdrRecordCount, RecordCount() + 1);
    SetChangedFlag();
}
void TDataFile::DecRecordCount() {
    PutI32(FHeader.data() + kHdrRecordCount, RecordCount() - 1);
    SetChangedFlag();
}
[[gnu::hot]]
int32_t TDataFile::NextRecordNumber() const {
    return GetI32(FHeader.data() + kHdrNextRecord);
}
void TDataFile::SetNextRecordNumber(int32_t n) {
    SetHeaderI32(kHdrNextRecord, n);
}
int32_t TDataFile::FirstFreeRecord() const {
    return GetI32(FHeader.data() + kHdrFirstFree);
}
void TDataFile::SetFirstFreeRecord(int32_t n) {
    SetHeaderI32(kHdrFirstFree, n);
}
int32_t TDataFile::NextRecordToUse() const {
    return FirstFreeRecord() != 0 ? FirstFreeRecord() : NextRecordNumber();
}
uint32_t TDataFile::LastRecordID() const {
    return GetU32(FHeader.data() + kHdrLastID);
}
uint32_t TDataFile::NextRecordID() {
    auto id = static_cast<uint32_t>(IncrementStamp(static_cast<int32_t>(LastRecordID())));
    PutU32(FHeader.data() + kHdrLastID, id);
    SetChangedFlag();
    return id;
}
void TDataFile::SetLastRecordID(uint32_t n) {
    SetHeaderU32(kHdrLastID, n);
}
uint32_t TDataFile::LastAutoInc() const {
    return GetU32(FHeader.data() + kHdrLastAutoInc);
}
void TDataFile::SetLastAutoInc(uint32_t n) {
    SetHeaderU32(kHdrLastAutoInc, n);
}
uint32_t TDataFile::LastBlobStamp() const {
    return GetU32(FHeader.data() + kHdrLastBlobStamp);
}
uint32_t TDataFile::NextBlobStamp() {
    auto s = static_cast<uint32_t>(IncrementStamp(static_cast<int32_t>(LastBlobStamp())));
    PutU32(FHeader.data() + kHdrLastBlobStamp, s);
    SetChangedFlag();
    return s;
}
[[gnu::hot]]
int32_t TDataFile::RecordLength() const {
    return GetU16(FHeader.data() + kHdrRecordLength);
}
int32_t TDataFile::FieldCount() const {
    return GetU16(FHeader.data() + kHdrFieldCount);
}
[[gnu::hot]]
int32_t TDataFile::BlobFieldCount() const {
    return GetU16(FHeader.data() + kHdrBlobFields);
}
uint32_t TDataFile::BlobBlockSize() const {
    return GetU32(FHeader.data() + kHdrBlobBlockSize);
}
void TDataFile::SetBlobBlockSize(uint32_t n) {
    SetHeaderU32(kHdrBlobBlockSize, n);
}
uint32_t TDataFile::IndexPageSize() const {
    return GetU32(FHeader.data() + kHdrIndexPageSize);
}
void TDataFile::SetIndexPageSize(uint32_t n) {
    SetHeaderU32(kHdrIndexPageSize, n);
}
std::string TDataFile::Description() const {
    return GetShortString(FHeader.data() + kHdrDescription, 100);
}
void TDataFile::SetDescription(const std::string& text) {
    if (Description() == text.substr(0, 100)) {
        return;
    }
    PutShortString(FHeader.data() + kHdrDescription, text, 100);
    SetChangedFlag();
}
platform::TDateTime TDataFile::LastUpdate() const {
    return GetF64(FHeader.data() + kHdrLastUpdate) + kLastUpdateBias;
}
uint32_t TDataFile::LocaleID() const {
    return GetU32(FHeader.data() + kHdrLocale);
}
void TDataFile::SetLocaleID(uint32_t id) {
    SetHeaderU32(kHdrLocale, id);
}
uint16_t TDataFile::UserMajor() const {
    return GetU16(FHeader.data() + kHdrUserMajor);
}
uint16_t TDataFile::UserMinor() const {
    return GetU16(FHeader.data() + kHdrUserMinor);
}
void TDataFile::SetUserVersion(uint16_t major, uint16_t minor) {
    if (UserMajor() == major && UserMinor() == minor) {
        return;
    }
    PutU16(FHeader.data() + kHdrUserMajor, major);
    PutU16(FHeader.data() + kHdrUserMinor, minor);
    SetChangedFlag();
}

void TDataFile::SetTableInfo(uint32_t localeID, uint16_t userMajor, uint32_t lastAutoInc,
                             uint32_t blobBlockSize, uint32_t indexPageSize,
                             const std::string& description, const uint8_t* passwordDigest,
                             bool encrypted, uint16_t userMinor) {
    PutU32(FHeader.data() + kHdrLocale, localeID);
    PutU16(FHeader.data() + kHdrUserMajor, userMajor);
    PutU16(FHeader.data() + kHdrUserMinor, userMinor);
    PutU32(FHeader.data() + kHdrLastAutoInc, lastAutoInc);
    PutU32(FHeader.data() + kHdrBlobBlockSize, blobBlockSize);
    PutU32(FHeader.data() + kHdrIndexPageSize, indexPageSize);
    PutShortString(FHeader.data() + kHdrDescription, description, 100);
    if (passwordDigest != nullptr) {
        std::memcpy(FHeader.data() + kHdrPassword, passwordDigest, 16);
    } else {
        std::memset(FHeader.data() + kHdrPassword, 0, 16);
    }
    FHeader[kHdrEncrypted] = encrypted ? 1 : 0;
    if (FTable != nullptr) {
        FTable->SetEncrypted(encrypted);
    }
    SetChangedFlag();
}

// --- Slots --------------------------------------------------------------------------------------

[[gnu::hot]]
std::unique_ptr<TBuffer> TDataFile::NewBuffer() {
    // Unsized: Acquire clears the data once, at the record length of that moment.
    return std::make_unique<TRecord>(*this, true);
}

void TDataFile::CheckGrow() {
    const TLockRegions limits = EngineLimits();
    const int64_t physical = NextRecordNumber() - 1;
    if (physical >= limits.MaxRecordCount || LogicalSize() + UnitSize() > limits.MaxFileSize) {
        RaiseTableError(TARN_TABLEFULL);
    }
}

void TDataFile::AddUnit() {
    PutI32(FHeader.data() + kHdrNextRecord, NextRecordNumber() + 1);
    SetChangedFlag();
}

int32_t TDataFile::MaxBufferCount() {
    const TDataEngineSettings& s = Engine().Settings();
    const int32_t length = RecordLength();
    if (length == 0) {
        return std::max(s.MaxTableDataBufferCount, 1);
    }
    return std::max(1,
                    std::min(s.MaxTableDataBufferSize / (length + 40), s.MaxTableDataBufferCount));
}

int32_t TDataFile::ReadAheadLimit() {
    return std::max(1, Capacity() / 2);
}

int64_t TDataFile::FirstUnitOffset() {
    return kTableHeaderSize + static_cast<int64_t>(TFieldDescriptor::kEncodedSize) * FieldCount();
}

int32_t TDataFile::ReadAheadCount(TDataCursorServices* cursor, int direction) {
    if (cursor == nullptr) {
        return 1;
    }
    return cursor->ReadAheadEstimate(CurrentReadAheadLimit(), direction);
}

void TDataFile::CreateFile() {
    TBufferedFile::CreateFile();
    ResetDescriptors();
    InitTableHeader(FHeader, kHdrChangeMark);
}

void TDataFile::Open() {
    TBufferedFile::Open();
    FHeader.fill(0);
    ResetDescriptors();
    ReadHeader();
    CheckTableFileIdentity(FHeader[kHdrVersion], FHeader.data() + kHdrSignature,
                           [this](TErrorCode c) { RaiseTableError(c); });
    if (FieldCount() > kMaxTableFields) {
        RaiseTableError(TARN_HEADERCORRUPT);
    }
    if (FTable != nullptr) {
        FTable->SetEncrypted(Encrypted());
    }
    if (Encrypted() && FTable != nullptr) {
        try {
            FTable->FindPassword(FHeader.data() + kHdrPassword);
        } catch (const ETarnEngineError& e) {
            RaiseTableError(e.ErrorCode());
        }
    }
    ReadFieldDescriptors();
    ResetCache();
}

void TDataFile::Close() {
    ResetDescriptors();
    TBufferedFile::Close();
}

void TDataFile::ReadHeader() {
    ReadTableHeader(FHeader, kHdrChangeMark, false);
}

bool TDataFile::WriteHeader(bool force) {
    if (!force && FHeader[kHdrChangeMark] == 0) {
        return false;
    }
    PutF64(FHeader.data() + kHdrLastUpdate, platform::Now() - kLastUpdateBias);
    // The data header is always stored in the clear.
    return WriteTableHeader(FHeader, kHdrChangeMark, true, false);
}

bool TDataFile::HeaderMarked() const {
    return FHeader[kHdrChangeMark] != 0;
}

void TDataFile::MarkHeaderChanged() {
    MarkTableHeaderChanged(FHeader, kHdrChangeMark);
}

void TDataFile::Empty() {
    TBufferedFile::Empty();
    ResetTableHeader(FHeader, kHdrChangeMark);
    PutU32(FHeader.data() + kHdrLastID, 0);
    PutU32(FHeader.data() + kHdrLastAutoInc, 0);
    PutI32(FHeader.data() + kHdrRecordCount, 0);
    SetChangedFlag();
}

// --- Remote mirror ------------------------------------------------------------------------------

void TDataFile::LoadRemoteInfo(TDataSession& session) {
    // Everything is read and checked before the mirror changes, so a bad reply leaves it whole.
    std::array<uint8_t, kTableHeaderSize> header{};
    session.ReadParamBytes(header.data(), header.size());
    const int32_t count = GetU16(header.data() + kHdrFieldCount);
    if (count > kMaxTableFields) {
        session.RaiseBadReply();
    }
    std::string password;
    if (session.ServerVersion() >= kRemotePasswordVersion) {
        password = session.ReadParamString();
    }
    std::vector<std::unique_ptr<TFieldDescriptor>> descriptors;
    std::array<uint8_t, TFieldDescriptor::kEncodedSize> block{};
    for (int32_t i = 0; i < count; ++i) {
        session.ReadParamBytes(block.data(), block.size());
        descriptors.push_back(
            std::make_unique<TFieldDescriptor>(TFieldDescriptor::ReadFrom(block.data())));
    }
    FHeader = header;
    FDescriptors = std::move(descriptors);
    FDescriptorsChanged = false;
    if (FTable != nullptr) {
        FTable->SetEncrypted(Encrypted());
        FTable->SetRemotePassword(password);
    }
}

void TDataFile::LoadRemoteCounts(TDataSession& session) {
    const int32_t physical = session.ReadParamI32();
    const uint32_t lastAutoInc = static_cast<uint32_t>(session.ReadParamI32());
    const double lastUpdate = session.ReadParamDouble();
    const int32_t records = session.ReadParamI32();
    if (physical < 0 || physical == INT32_MAX || records < 0) {
        session.RaiseBadReply();
    }
    PutI32(FHeader.data() + kHdrNextRecord, physical + 1);
    PutU32(FHeader.data() + kHdrLastAutoInc, lastAutoInc);
    PutF64(FHeader.data() + kHdrLastUpdate, lastUpdate - kLastUpdateBias);
    PutI32(FHeader.data() + kHdrRecordCount, records);
}

// --- Descriptors --------------------------------------------------------------------------------

void TDataFile::SetFieldDescriptors(int32_t fieldCount,
                                    const std::vector<TFieldDescriptor>& descriptors) {
    if (fieldCount < 0 || fieldCount > kMaxTableFields ||
        static_cast<size_t>(fieldCount) > descriptors.size()) {
        RaiseTableError(TARN_HEADERCORRUPT);
    }
    ResetDescriptors();
    PutU16(FHeader.data() + kHdrFieldCount, static_cast<uint16_t>(fieldCount));
    PutU16(FHeader.data() + kHdrBlobFields, 0);
    SetChangedFlag();
    int64_t length = kRecordFixedSize;
    int32_t blobs = 0;
    for (int32_t i = 0; i < fieldCount; ++i) {
        const TFieldDescriptor& d = descriptors[static_cast<size_t>(i)];
        FDescriptors.push_back(std::make_unique<TFieldDescriptor>(d));
        if (d.DataType == kFieldBlob) {
            if (blobs == kMaxBlobFields) {
                RaiseTableError(TARN_BLOBLIMIT);
            }
            ++blobs;
            PutU16(FHeader.data() + kHdrBlobFields, static_cast<uint16_t>(blobs));
        }
        if (!d.IsComputed()) {
            length += d.DataSize + 1;
        }
    }
    length = RoundUpToMultiple(length, 8);
    if (length > kMaxRecordLength) {
        RaiseTableError(TARN_RECTOOBIG);
    }
    PutU16(FHeader.data() + kHdrRecordLength, static_cast<uint16_t>(length));
    FDescriptorsChanged = true;
}

void TDataFile::ReadFieldDescriptors() {
    ResetDescriptors();
    const int32_t count = FieldCount();
    const size_t bytes = static_cast<size_t>(count) * TFieldDescriptor::kEncodedSize;
    std::vector<uint8_t> block(bytes);
    if (bytes > 0 && FTable != nullptr) {
        FTable->BeforeDiskRead();
    }
    if (bytes > 0) {
        TUseGuard<TEngineFile> g(*this);
        Seek(0, kTableHeaderSize);
        if (Read(block.data(), static_cast<int64_t>(bytes), true) != static_cast<int64_t>(bytes)) {
            RaiseTableError(TARN_HEADERCORRUPT);
        }
    }
    if (Encrypted() && FTable != nullptr) {
        FTable->DecryptBuffer(block.data(), block.size());
    }
    for (int32_t i = 0; i < count; ++i) {
        FDescriptors.push_back(std::make_unique<TFieldDescriptor>(TFieldDescriptor::ReadFrom(
            block.data() + static_cast<size_t>(i) * TFieldDescriptor::kEncodedSize)));
    }
    FDescriptorsChanged = false;
}

bool TDataFile::WriteFieldDescriptors() {
    if (!FDescriptorsChanged) {
        return false;
    }
    std::vector<uint8_t> block(FDescriptors.size() * TFieldDescriptor::kEncodedSize);
    for (size_t i = 0; i < FDescriptors.size(); ++i) {
        FDescriptors[i]->WriteTo(block.data() + i * TFieldDescriptor::kEncodedSize);
    }
    if (Encrypted() && FTable != nullptr) {
        FTable->EncryptBuffer(block.data(), block.size());
    }
    {
        TUseGuard<TEngineFile> g(*this);
        Seek(0, kTableHeaderSize);
        Write(block.data(), static_cast<int64_t>(block.size()));
    }
    if (FTable != nullptr && FTable->ForceBufferFlush()) {
        Flush();
    }
    FDescriptorsChanged = false;
    return true;
}

void TDataFile::ModifyFieldDescriptor(int32_t n, const TFieldDescriptor& descriptor) {
    TFieldDescriptor* d = GetFieldDescriptor(n);
    if (d == nullptr || n < 1) {
        return;
    }
    d->FieldNumber = descriptor.FieldNumber;
    d->Name = descriptor.Name.substr(0, TFieldDescriptor::kNameCapacity);
    d->SubType = descriptor.SubType;
    d->Description = descriptor.Description.substr(0, TFieldDescriptor::kDescriptionCapacity);
    d->Required = descriptor.Required;
    d->MinValue = descriptor.MinValue.substr(0, TFieldDescriptor::kValueTextCapacity);
    d->MaxValue = descriptor.MaxValue.substr(0, TFieldDescriptor::kValueTextCapacity);
    d->DefaultValue = descriptor.DefaultValue.substr(0, TFieldDescriptor::kValueTextCapacity);
    FDescriptorsChanged = true;
}

[[gnu::hot]]
TFieldDescriptor* TDataFile::GetFieldDescriptor(int32_t n) {
    if (n == -1) {
        return &FRecordID;
    }
    if (n == -2) {
        return &FRecordHash;
    }
    if (n < 1 || static_cast<size_t>(n) > FDescriptors.size()) {
        return nullptr;
    }
    return FDescriptors[static_cast<size_t>(n - 1)].get();
}

TFieldDescriptor* TDataFile::FindFieldByNumber(int32_t number) {
    if (number == -1 || number == kRecordIDFieldNumber) {
        return &FRecordID;
    }
    if (number == -2 || number == kRecordHashFieldNumber) {
        return &FRecordHash;
    }
    for (auto& d : FDescriptors) {
        if (d->FieldNumber == number) {
            return d.get();
        }
    }
    return nullptr;
}

int32_t TDataFile::FieldIndexByName(const std::string& name) {
    if (CompareShortText(name, "RecordID") == 0) {
        return -1;
    }
    if (CompareShortText(name, "RecordHash") == 0) {
        return -2;
    }
    for (size_t i = 0; i < FDescriptors.size(); ++i) {
        if (CompareShortText(FDescriptors[i]->Name, name) == 0) {
            return static_cast<int32_t>(i + 1);
        }
    }
    return 0;
}

TFieldDescriptor* TDataFile::FindFieldByName(const std::string& name) {
    int32_t i = FieldIndexByName(name);
    return i == 0 ? nullptr : GetFieldDescriptor(i);
}

// --- Byte locks ---------------------------------------------------------------------------------

namespace {

// The last record of the run of set records that starts at the set record n.
int32_t LastOfRun(const TRecordsBitmap& records, int32_t n) {
    const auto bit = static_cast<uint32_t>(n - 1);
    auto w = static_cast<int32_t>(bit / 32);
    const uint32_t shift = bit % 32;
    const int32_t ones = std::countr_one(records.Word(w) >> shift);
    int64_t last = int64_t{n} + ones - 1;
    if (ones == static_cast<int32_t>(32 - shift)) {
        uint32_t word = 0;
        while (++w < records.WordCount() && (word = records.Word(w)) == 0xFFFFFFFFu) {
            last += 32;
        }
        if (w < records.WordCount()) {
            last += std::countr_one(word);
        }
    }
    return static_cast<int32_t>(std::min<int64_t>(last, records.Count()));
}

}  // namespace


bool TDataFile::LockRecord(int32_t n) {
    return LockRegion(true, EngineLimits().RecordLockRegionTop - n, 1);
}
bool TDataFile::UnlockRecord(int32_t n) {
    return LockRegion(false, EngineLimits().RecordLockRegionTop - n, 1);
}
bool TDataFile::UnlockRecords(const TRecordsBitmap& records) {
    // One region for each run of neighbouring records (their lock bytes are neighbours too,
    // falling as the numbers rise): a walk in record order leaves long runs.
    const int64_t top = EngineLimits().RecordLockRegionTop;
    std::vector<TFileRegion> regions;
    for (int32_t n = 0; records.FindNextSet(n);) {
        const int32_t last = LastOfRun(records, n);
        regions.push_back({top - last, int64_t{last} - n + 1});
        n = last;
    }
    return regions.empty() || UnlockRegions(regions);
}
bool TDataFile::LockAllRecords() {
    const TLockRegions l = EngineLimits();
    return LockRegion(true, l.RecordLockRegionTop - l.MaxRecordCount, l.MaxRecordCount);
}
bool TDataFile::UnlockAllRecords() {
    const TLockRegions l = EngineLimits();
    return LockRegion(false, l.RecordLockRegionTop - l.MaxRecordCount, l.MaxRecordCount);
}
bool TDataFile::LockSemaphore(int32_t n) {
    const TLockRegions l = EngineLimits();
    return LockRegion(true, l.RecordLockRegionTop - l.MaxRecordCount - n, 1);
}
bool TDataFile::UnlockSemaphore(int32_t n) {
    const TLockRegions l = EngineLimits();
    return LockRegion(false, l.RecordLockRegionTop - l.MaxRecordCount - n, 1);
}

// --- Verification ------------------------------------------------------------------------------

void TDataFile::VerifyHeader() {
    const uint32_t locale = LocaleID();
    if (locale != 0 && !IsLocaleInstalled(locale)) {
        RaiseTableError(TARN_CANNOTLOADLDDRV);
    }
    VerifyByRaising();
}

bool TDataFile::VerifyRepairHeader(TDataCursorServices* cursor, bool verifyOnly) {
    bool clean = true;
    auto log = [&](const std::string& line) {
        clean = false;
        if (cursor != nullptr) {
            cursor->DoLog(ShortString(line));
        }
    };
    // " in table header" becomes " in table header, error fixed" in repair mode.
    auto report = [&](const std::string& head, const std::string& tail) {
        log(head + (verifyOnly ? " in table header" : " in table header, error fixed") + tail);
    };
    const int32_t count = FieldCount();
    int64_t running = kRecordFixedSize;
    int32_t blobs = 0;
    for (int32_t i = 1; i <= count; ++i) {
        TFieldDescriptor& d = *FDescriptors[static_cast<size_t>(i - 1)];
        SetFieldDataSize(d);
        SetFieldDataScale(d);
        const std::string number = std::to_string(d.FieldNumber);
        // Names.
        if (d.Name.empty()) {
            report("Invalid field name (blank) for field # " + number, "");
            if (!verifyOnly) {
                d.Name = "Repaired_Fld" + number;
            }
        } else {
            if (!IsIdentStartChar(d.Name[0])) {
                report("Invalid field name (first character) for field " + d.Name, "");
                if (!verifyOnly) {
                    d.Name = ("_" + d.Name.substr(0, 60)).substr(0, 60);
                }
            }
            if (d.Name.size() > TFieldDescriptor::kNameCapacity) {
                report("Invalid field name (too long) for field " + d.Name, "");
                if (!verifyOnly) {
                    d.Name = d.Name.substr(0, 60);
                }
            }
            const std::string upper = LocaleUpper(0, d.Name);
            for (int32_t j = 1; j < i; ++j) {
                if (CompareShortText(TrimText(FDescriptors[static_cast<size_t>(j - 1)]->Name),
                                     upper) == 0) {
                    report("Invalid field name (duplicate) for field " + d.Name, "");
                    // The number in front would itself fail the first-character check; the
                    // "_" keeps the repaired header valid.
                    if (!verifyOnly) {
                        d.Name = ("_" + number + d.Name.substr(0, 60)).substr(0, 60);
                    }
                    break;
                }
            }
        }
        // Type and size.
        if (d.DataType == 0) {
            log("Invalid field data type (Unknown) for field " + d.Name +
                (verifyOnly ? " in table header" : " in table header, error cannot be fixed"));
        }
        const bool sized =
            d.DataType == kFieldString || d.DataType == kFieldBytes || d.DataType == kFieldVarBytes;
        if (sized) {
            const uint16_t most = d.SubType == kSubtypeWideChar ? 256 : 512;
            if (d.DeclaredSize > most) {
                log("Invalid field length for field " + d.Name + " in table header (" +
                    std::to_string(d.DeclaredSize) + (verifyOnly ? ")" : "), error fixed"));
                if (!verifyOnly) {
                    d.DeclaredSize = most;
                    SetFieldDataSize(d);
                }
            } else if (d.DeclaredSize == 0) {
                log(std::string("Invalid field length for field ") + d.Name +
                    " in table header (0" + (verifyOnly ? ")" : "), error cannot be fixed"));
            }
        } else if (d.DeclaredSize != 0 && d.DataType != 0) {
            // (A field of unknown type keeps its size: it cannot be fixed, and cutting it would
            // move every later field of every record.)
            report("Invalid field length for field " + d.Name, "");
            if (!verifyOnly) {
                d.DeclaredSize = 0;
                SetFieldDataSize(d);
            }
        }
        // Value texts.
        if (!IsValidFieldValueText(d.DefaultValue, d.DataType)) {
            report("Invalid default value for field " + d.Name, "");
            if (!verifyOnly) {
                d.DefaultValue.clear();
            }
        }
        if (!IsValidFieldValueText(d.MinValue, d.DataType)) {
            report("Invalid minimum value for field " + d.Name, "");
            if (!verifyOnly) {
                d.MinValue.clear();
            }
        }
        if (!IsValidFieldValueText(d.MaxValue, d.DataType)) {
            report("Invalid maximum value for field " + d.Name, "");
            if (!verifyOnly) {
                d.MaxValue.clear();
            }
        }
        if (d.Decimals != 0 && d.DataType != kFieldBCD) {
            report("Invalid field decimals for field " + d.Name, "");
            if (!verifyOnly) {
                d.Decimals = 0;
                SetFieldDataScale(d);
            }
        }
        if (d.Offset != running) {
            report("Invalid field offset for field " + d.Name, "");
            if (!verifyOnly) {
                d.Offset = static_cast<uint16_t>(running);
            }
        }
        if (d.FieldNumber != i) {
            report("Invalid field number for field " + d.Name, "");
            if (!verifyOnly) {
                d.FieldNumber = static_cast<uint16_t>(i);
            }
        }
        if (d.DataType == kFieldBlob) {
            ++blobs;
        }
        running += d.DataSize + 1;
    }
    // Whole-file checks.
    const int64_t computed = RoundUpToMultiple(running, 8);
    if (computed != RecordLength()) {
        log(verifyOnly ? "Invalid physical record length in table header"
                       : "Invalid physical record length in table header, error fixed");
        if (!verifyOnly && computed <= kMaxRecordLength) {
            PutU16(FHeader.data() + kHdrRecordLength, static_cast<uint16_t>(computed));
        }
    }
    const int64_t first = FirstUnitOffset();
    int64_t size = GetSize();
    const int64_t length = RecordLength();
    if (length > 0 && size > first && (size - first) % length != 0) {
        log(verifyOnly ? "Physical records not aligned on even record size boundaries"
                       : "Physical records not aligned on even record size boundaries, error "
                         "fixed");
        if (!verifyOnly) {
            size -= (size - first) % length;
            {
                TUseGuard<TEngineFile> g(*this);
                Seek(0, size);
                Write(nullptr, 0);
            }
            if (FTable != nullptr && FTable->ForceBufferFlush()) {
                Flush();
            }
        }
    }
    const int64_t records = length > 0 && size > first ? (size - first) / length : 0;
    if (NextRecordNumber() != records + 1) {
        log(verifyOnly ? "Physical record count not correct"
                       : "Physical record count not correct, error fixed");
        if (!verifyOnly) {
            PutI32(FHeader.data() + kHdrNextRecord, static_cast<int32_t>(records + 1));
        }
    }
    if (FirstFreeRecord() < 0 || FirstFreeRecord() > records) {
        log(verifyOnly ? "Invalid next free record pointer"
                       : "Invalid next free record pointer, error fixed");
        if (!verifyOnly) {
            PutI32(FHeader.data() + kHdrFirstFree, 0);
        }
    }
    if (BlobFieldCount() != blobs) {
        log(verifyOnly ? "Invalid BLOB field count in table header"
                       : "Invalid BLOB field count in table header, error fixed");
        if (!verifyOnly) {
            PutU16(FHeader.data() + kHdrBlobFields, static_cast<uint16_t>(blobs));
        }
    }
    if (!verifyOnly) {
        FHeader[kHdrVersion] = kTableFileVersion;
        PutI32(FHeader.data() + kHdrFirstFree, 0);
        SetChangedFlag();
        FDescriptorsChanged = true;
    }
    return clean;
}

}  // namespace tarn
