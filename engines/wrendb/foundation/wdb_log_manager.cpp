#include "engines/wrendb/foundation/wdb_log_manager.h"

// Design notes.
//
// Invariants:
// 1. The file is the 4-byte header and whole records; NextRecord (in memory and in the header)
//    lies in 1 .. records + 1. ReadHeader takes any other header value (a damaged file) as 1,
//    so a write never lands before the first record or far beyond the last.
// 2. Every record is written whole at its place in one positioned transfer under the log's
//    write lock, and the header after it, so readers (read lock) see either the old or the new
//    state of both.
// 3. A read pass starts at NextRecord and ends at NextRecord - 1: first to the end of the file
//    (the older records of a wrapped ring; nothing in a ring that never wrapped), then from
//    record 1 (ReadWrapped) for NextRecord - 1 records. The read buffer only ever holds whole
//    records, so a pass always advances and a file cut inside a record ends the pass at the
//    cut instead of returning the part again.
// 4. A writer that has to wait takes the transaction lock first and the write lock only for
//    the two transfers; one that finds both free takes them in one step (one system call) and
//    holds the write lock from the header's read on, which keeps readers out a little longer
//    but never lets one see a half-written record.
//
// States: closed -> Open (OpenLogFile) -> open; WriteEvent: BeginWrite (transaction lock,
// header reread, Writing) -> EndWrite (write lock, WriteRecord, WriteHeader, both locks
// released) or CancelWrite (transaction lock released). Reads: BeginRead (read lock of the
// outermost reader, header reread) -> ReadFirstEvent/ReadNextEvent -> EndRead.

#include <algorithm>
#include <array>
#include <cstring>

#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_open.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"

namespace wrendb {
namespace {

constexpr std::array<uint8_t, kLogRecordSizeUnicode> kZeros{};

// The first limit code units of text, without a lone high surrogate at the cut.
std::u16string_view CutText(std::u16string_view text, size_t limit) noexcept {
    if (text.size() <= limit) {
        return text;
    }
    text = text.substr(0, limit);
    if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) {
        text.remove_suffix(1);
    }
    return text;
}

// The typed stream's forms on this host: a little-endian value, and a text as its int32 count
// of UTF-16 units followed by the units.
template <typename T>
uint8_t* PutValue(uint8_t* at, T value) noexcept {
    std::memcpy(at, &value, sizeof(T));
    return at + sizeof(T);
}

uint8_t* PutText(uint8_t* at, std::u16string_view text) noexcept {
    at = PutValue(at, static_cast<int32_t>(text.size()));
    if (!text.empty()) {
        std::memcpy(at, text.data(), 2 * text.size());
    }
    return at + 2 * text.size();
}

}  // namespace

bool LogCategoryIncluded(uint8_t set, int32_t category) noexcept {
    return category >= 0 && category < 8 && (set & (1u << category)) != 0;
}

void IncludeLogCategory(uint8_t& set, int32_t category) noexcept {
    if (category >= 0 && category < 8) {
        set = static_cast<uint8_t>(set | (1u << category));
    }
}

// ---- TWDBLogEvent ----

void TWDBLogEvent::SaveToStream(TWDBMemoryStream& stream) const {
    const int32_t recordSize = FManager->RecordSize();
    const int32_t start = stream.Position();
    std::u16string_view description = CutText(Description, kLogDescriptionLength);
    if (stream.CharSet() == kStreamCharSetUnicode && recordSize == kLogRecordSizeUnicode) {
        // A Unicode record is laid out in place, field by field as the typed writes below lay
        // it out, and goes to the stream in one write; only a record its texts overfill (every
        // text at its limit) takes the shortening path below.
        const std::u16string_view productType = CutText(ProductType, kLogProductTypeLength);
        const std::u16string_view user = CutText(User, kLogUserLength);
        const std::u16string_view process = CutText(Process, kLogProcessLength);
        const std::u16string_view sessionName = CutText(SessionName, kLogSessionNameLength);
        const std::u16string_view sessionDescription =
            CutText(SessionDescription, kLogSessionDescriptionLength);
        const std::u16string_view ipAddress = CutText(IPAddress, kLogIPAddressLength);
        // Six int32 fields, two int64, the boolean and seven text counts: with every text at
        // its limit a record takes 1,021 bytes.
        constexpr size_t kFixed = 6 * 4 + 2 * 8 + 1 + 7 * 4;
        const size_t units = description.size() + productType.size() + user.size() +
                             process.size() + sessionName.size() + sessionDescription.size() +
                             ipAddress.size();
        if (kFixed + 2 * units <= static_cast<size_t>(kLogRecordSizeUnicode)) {
            std::array<uint8_t, kLogRecordSizeUnicode> record;
            uint8_t* at = record.data();
            at = PutValue(at, Category);
            at = PutValue(at, RequestCode);
            at = PutValue(at, ErrorCode);
            at = PutText(at, description);
            at = PutValue(at, LogTimeStamp);
            at = PutValue(at, Version);
            at = PutValue(at, Build);
            at = PutText(at, productType);
            at = PutText(at, user);
            at = PutText(at, process);
            at = PutValue(at, ThreadID);
            at = PutValue(at, SessionID);
            at = PutText(at, sessionName);
            at = PutText(at, sessionDescription);
            at = PutText(at, ipAddress);
            at = PutValue(at, static_cast<uint8_t>(Encrypted ? 1 : 0));
            std::memset(at, 0, static_cast<size_t>(record.data() + record.size() - at));
            stream.Write(record.data(), kLogRecordSizeUnicode);
            stream.SetPosition(start + recordSize);
            return;
        }
    }
    for (;;) {
        stream.SetPosition(start);
        stream.WriteInteger(Category);
        stream.WriteInteger(RequestCode);
        stream.WriteInteger(ErrorCode);
        stream.WriteString(description);
        stream.WriteLargeInt(LogTimeStamp);
        stream.WriteCurrency(Version);
        stream.WriteInteger(Build);
        stream.WriteString(CutText(ProductType, kLogProductTypeLength));
        stream.WriteString(CutText(User, kLogUserLength));
        stream.WriteString(CutText(Process, kLogProcessLength));
        stream.WriteInteger(ThreadID);
        stream.WriteInteger(SessionID);
        stream.WriteString(CutText(SessionName, kLogSessionNameLength));
        stream.WriteString(CutText(SessionDescription, kLogSessionDescriptionLength));
        stream.WriteString(CutText(IPAddress, kLogIPAddressLength));
        stream.WriteBoolean(Encrypted);
        const int32_t used = stream.Position() - start;
        if (used <= recordSize || description.empty()) {
            break;
        }
        // Only an ANSI event can pass the record (its texts at most 476 bytes, the rest 69):
        // shorten the Description from its end by what is too much, which always suffices.
        description = CutText(
            description, description.size() -
                             std::min(description.size(), static_cast<size_t>(used - recordSize)));
    }
    const int32_t used = stream.Position() - start;
    if (used < recordSize) {
        stream.Write(kZeros.data(), recordSize - used);
    }
    stream.SetPosition(start + recordSize);
}

void TWDBLogEvent::LoadFromStream(TWDBMemoryStream& stream) {
    const int32_t recordSize = FManager->RecordSize();
    const int32_t start = stream.Position();
    const int32_t length = std::min(recordSize, stream.GetRemaining());
    // A view of this record only: a short record reads empty fields instead of the next
    // record's bytes.
    static uint8_t empty = 0;
    TWDBMemoryStream record(stream.CharSet(), length > 0 ? stream.Memory() + start : &empty,
                            std::max(length, 0));
    Category = record.ReadInteger();
    RequestCode = record.ReadInteger();
    ErrorCode = record.ReadInteger();
    Description = record.ReadString();
    LogTimeStamp = record.ReadLargeInt();
    Version = record.ReadCurrency();
    Build = record.ReadInteger();
    ProductType = record.ReadString();
    User = record.ReadString();
    Process = record.ReadString();
    ThreadID = record.ReadInteger();
    SessionID = record.ReadInteger();
    SessionName = record.ReadString();
    SessionDescription = record.ReadString();
    IPAddress = record.ReadString();
    Encrypted = record.ReadBoolean();
    stream.SetPosition(static_cast<int64_t>(start) + recordSize);
}

std::u16string_view TWDBLogEvent::GetCategoryText() const noexcept {
    switch (Category) {
        case kLogEventInformation:
            return u"Information";
        case kLogEventWarning:
            return u"Warning";
        case kLogEventError:
            return u"Error";
        default:
            return {};
    }
}

std::u16string_view TWDBLogEvent::GetFunctionName() const noexcept {
    return GetRequestCodeName(RequestCode);
}

// ---- TWDBLogManager ----

TWDBLogManager::TWDBLogManager(TWDBLockableObject& log, TWDBFileManager& fileManager,
                               TWDBLockManager& lockManager)
    : FRecordSize(lockManager.Owner().GetCharacterSet() == kStreamCharSetUnicode
                      ? kLogRecordSizeUnicode
                      : kLogRecordSizeAnsi),
      FLog(&log),
      FLockManager(&lockManager),
      FFileManager(&fileManager),
      FMaxLogFileSize(kDefaultMaxLogFileSize),
      FReadBuffer(FRecordSize == kLogRecordSizeUnicode ? kStreamCharSetUnicode
                                                       : kStreamCharSetAnsi),
      FRecordStream(FReadBuffer.CharSet()) {
    // The read buffer takes its memory at the first read (FillReadBuffer): most managers write
    // a few records and never read one back.
    FRecordStream.SetCapacity(FRecordSize);
}

TWDBLogManager::~TWDBLogManager() {
    try {
        TWDBLogManager::CloseLogFile();
    } catch (...) {
        // Destructors never throw; closing a stream only releases the file.
    }
}

void TWDBLogManager::ReadOnlyError() {
    const std::u16string type = FLog->GetObjectType();
    const std::u16string name = FLog->GetName();
    RaiseWDBError(kErrorUpdateFile, texts::kUpdateFile, {type, name, u"The file is read-only"});
}

void TWDBLogManager::WriteError(std::u16string_view reason) {
    const std::u16string type = FLog->GetObjectType();
    const std::u16string name = FLog->GetName();
    RaiseWDBError(kErrorUpdateFile, texts::kUpdateFile, {type, name, reason});
}

void TWDBLogManager::OpenLogFile() {
    const std::u16string name = GetLogFileName();
    bool fileReadOnly = false;
    // An existing log opens as it is; only creating one, which empties the file, needs the
    // writers' lock. The manager's section also makes the look and the open or create one
    // step for the other sessions of this process, even those that take no locks.
    {
        TWDBFileManagerLock guard(*FFileManager);
        FLogFile = OpenFileIfExists(*FFileManager, name, false, false, false);
    }
    if (FLogFile != nullptr) {
        fileReadOnly = FLogFile->GetFileReadOnly();
    } else {
        // The writers' lock keeps a second session from creating (and so emptying) a log that
        // another one has just created and written to: look again under it.
        FLockManager->LockObject(*FLog, kLockTypeTransaction, TWDBLockManager::kNoTimeOut);
        try {
            TWDBFileManagerLock guard(*FFileManager);
            std::unique_ptr<TWDBFileStream> opened =
                OpenFileIfExists(*FFileManager, name, false, false, false);
            if (opened != nullptr) {
                FLogFile = std::move(opened);
                fileReadOnly = FLogFile->GetFileReadOnly();
            } else {
                FLogFile = FFileManager->CreateFile(name, false, false, false);
            }
        } catch (...) {
            FLockManager->UnlockObject(*FLog, kLockTypeTransaction);
            throw;
        }
        FLockManager->UnlockObject(*FLog, kLockTypeTransaction);
    }
    // After the release: a read-only object takes no locks and would release none.
    if (fileReadOnly && !FLog->IsReadOnly()) {
        FLog->SetReadOnly(true);
    }
}

void TWDBLogManager::CloseLogFile() {
    FLogFile.reset();
}

void TWDBLogManager::Open() {
    if (!FOpen) {
        OpenLogFile();
        FOpen = true;
    }
}

void TWDBLogManager::Close() {
    if (FOpen) {
        CloseLogFile();
        FOpen = false;
    }
}

void TWDBLogManager::DeleteLogFile() {
    Close();
    FFileManager->DeleteFile(GetLogFileName());
}

void TWDBLogManager::ReadHeader() {
    TWDBFileStreamLock guard(*FLogFile);
    uint8_t header[kLogHeaderSize];
    FLogFile->Seek(0, kSeekFromBeginning);
    const int32_t got = FLogFile->Read(header, kLogHeaderSize);
    int32_t stored = 0;
    if (got == kLogHeaderSize) {
        std::memcpy(&stored, header, kLogHeaderSize);
    }
    const int64_t value = stored;
    const auto fits = [&](int64_t size) {
        const int64_t records = size > kLogHeaderSize ? (size - kLogHeaderSize) / FRecordSize : 0;
        return value >= 1 && value <= records + 1;
    };
    // The size this process last saw decides first, without a system call. Writers keep the
    // header inside the file (invariant 1), and the file shrinks only at a wrap, which keeps it
    // there too: a header that fits a size seen earlier fits the file's size now, unless the
    // file was cut by hand meanwhile. One that does not fit asks the system.
    if (fits(FLogFile->LastSeenSize())) {
        FNextRecord = static_cast<int32_t>(value);
        return;
    }
    const int64_t size = FLogFile->GetSize();
    if (size <= 0) {
        return;
    }
    FNextRecord = fits(size) ? static_cast<int32_t>(value) : 1;
}

void TWDBLogManager::WriteHeader() {
    TWDBFileStreamLock guard(*FLogFile);
    // The header is the little-endian integer the typed streams write on this host.
    uint8_t header[kLogHeaderSize];
    std::memcpy(header, &FNextRecord, kLogHeaderSize);
    FLogFile->Seek(0, kSeekFromBeginning);
    if (FLogFile->Write(header, kLogHeaderSize) != kLogHeaderSize) {
        WriteError(u"The file header cannot be written");
    }
}

void TWDBLogManager::DoChange() {
    if (OnChange) {
        OnChange(*FLog);
    }
}

bool TWDBLogManager::RefreshHeader() {
    const int32_t before = FNextRecord;
    ReadHeader();
    if (FNextRecord == before) {
        return false;
    }
    DoChange();
    return true;
}

void TWDBLogManager::WriteRecord() {
    {
        TWDBFileStreamLock guard(*FLogFile);
        if (FMaxLogFileSize < static_cast<int64_t>(FNextRecord) * FRecordSize + kLogHeaderSize) {
            FLogFile->SetSize(static_cast<int64_t>(FNextRecord - 1) * FRecordSize + kLogHeaderSize);
            FNextRecord = 1;
        }
        FLogFile->Seek(static_cast<int64_t>(FNextRecord - 1) * FRecordSize + kLogHeaderSize,
                       kSeekFromBeginning);
        if (FLogFile->Write(FRecordStream.Memory(), FRecordSize) != FRecordSize) {
            WriteError(u"The log record cannot be written");
        }
        ++FNextRecord;
    }
    DoChange();
}

bool TWDBLogManager::FillReadBuffer() {
    // The buffer's own capacity shrinks with a short read, so the wanted size is the fixed one.
    const int64_t capacity = kLogReadBufferSize - FRecordSize;
    auto wanted = [&]() -> int64_t {
        if (!FReadWrapped) {
            return capacity;
        }
        return std::min(static_cast<int64_t>(FNextRecord - FReadRecord) * FRecordSize, capacity);
    };
    // Whole records from ReadRecord; a part of a record at the end counts as nothing.
    auto readAt = [&](int64_t want) -> int32_t {
        if (want <= 0) {
            return 0;
        }
        FReadBuffer.SetSize(want);
        FLogFile->Seek(static_cast<int64_t>(FReadRecord - 1) * FRecordSize + kLogHeaderSize,
                       kSeekFromBeginning);
        const int32_t got = FLogFile->Read(FReadBuffer.Memory(), static_cast<int32_t>(want));
        return got > 0 ? got - got % FRecordSize : 0;
    };
    int32_t got = readAt(wanted());
    if (got == 0 && !FReadWrapped) {
        FReadRecord = 1;
        FReadWrapped = true;
        got = readAt(wanted());
    }
    FReadBuffer.SetSize(got);
    FReadBuffer.SetPosition(0);
    FReadRecord += got / FRecordSize;
    return got > 0;
}

void TWDBLogManager::BeginWrite() {
    Open();
    if (FLog->IsReadOnly()) {
        ReadOnlyError();
    }
    if (FWriting) {
        return;
    }
    FLockManager->LockObject(*FLog, kLockTypeTransaction, TWDBLockManager::kNoTimeOut);
    try {
        ReadHeader();
    } catch (...) {
        FLockManager->UnlockObject(*FLog, kLockTypeTransaction);
        throw;
    }
    FWriting = true;
}

void TWDBLogManager::EndWrite() {
    FLockManager->LockObject(*FLog, kLockTypeWrite, TWDBLockManager::kNoTimeOut);
    WriteLocked();
}

void TWDBLogManager::WriteLocked() {
    try {
        WriteRecord();
        WriteHeader();
    } catch (...) {
        FLockManager->UnlockObject(*FLog, kLockTypeWrite);
        throw;
    }
    if (FLockManager->UnlockWriteAndTransaction(*FLog)) {
        FWriting = false;
        return;
    }
    FLockManager->UnlockObject(*FLog, kLockTypeWrite);
    // Writing ends before the last release, so a failing release is not released twice.
    FWriting = false;
    FLockManager->UnlockObject(*FLog, kLockTypeTransaction);
}

void TWDBLogManager::CancelWrite() {
    if (FWriting) {
        FWriting = false;
        FLockManager->UnlockObject(*FLog, kLockTypeTransaction);
    }
}

void TWDBLogManager::WriteEvent(const TWDBLogEvent& event) {
    // With no other writer or reader in the way, the writers' lock and the write lock are
    // taken together and the header read under both; else BeginWrite and EndWrite take them
    // one after the other, waiting as needed. The file sees the same transfers either way.
    bool writeLocked = false;
    Open();
    if (!FWriting && !FLog->IsReadOnly() && FLockManager->LockTransactionAndWrite(*FLog)) {
        FWriting = true;
        writeLocked = true;
    } else {
        BeginWrite();
    }
    try {
        if (writeLocked) {
            ReadHeader();
        }
        FRecordStream.SetPosition(0);
        event.SaveToStream(FRecordStream);
        FRecordStream.SetPosition(0);
        if (!writeLocked) {
            FLockManager->LockObject(*FLog, kLockTypeWrite, TWDBLockManager::kNoTimeOut);
        }
        // From here the writes release the write lock themselves, on failure too.
        writeLocked = false;
        WriteLocked();
    } catch (...) {
        if (writeLocked) {
            try {
                FLockManager->UnlockObject(*FLog, kLockTypeWrite);
            } catch (...) {
                // The error being handled is the one that passes on.
            }
        }
        const int32_t next = FNextRecord;
        try {
            // Leave NextRecord as the file has it (a failed write may have moved it).
            ReadHeader();
        } catch (...) {
            FNextRecord = next;
        }
        CancelWrite();
        throw;
    }
}

void TWDBLogManager::BeginRead() {
    Open();
    const bool locked = FLockManager->LockObject(*FLog, kLockTypeRead, TWDBLockManager::kNoTimeOut);
    ++FReadCount;
    // The outermost reader also rereads the header when no lock was needed (a read-only log,
    // or a session that holds the transaction lock), so a pass always starts at the oldest
    // record.
    if (locked || FReadCount == 1) {
        try {
            RefreshHeader();
        } catch (...) {
            --FReadCount;
            if (locked) {
                FLockManager->UnlockObject(*FLog, kLockTypeRead);
            }
            throw;
        }
    }
}

void TWDBLogManager::EndRead() {
    if (FReadCount <= 0) {
        return;
    }
    if (--FReadCount == 0) {
        FLockManager->UnlockObject(*FLog, kLockTypeRead);
    }
}

bool TWDBLogManager::ReadFirstEvent(TWDBLogEvent& event) {
    Open();
    TWDBFileStreamLock guard(*FLogFile);
    FReadWrapped = false;
    FReadRecord = FNextRecord;
    if (!FillReadBuffer()) {
        return false;
    }
    event.LoadFromStream(FReadBuffer);
    return true;
}

bool TWDBLogManager::ReadNextEvent(TWDBLogEvent& event) {
    Open();
    TWDBFileStreamLock guard(*FLogFile);
    if (FReadBuffer.GetRemaining() == 0 && !FillReadBuffer()) {
        return false;
    }
    event.LoadFromStream(FReadBuffer);
    return true;
}

}  // namespace wrendb
