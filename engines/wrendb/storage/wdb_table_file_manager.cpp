#include "engines/wrendb/storage/wdb_table_file_manager.h"

// Design notes: the buffer cache and the flush.
//
// Invariants of the cache:
// 1. Every cached buffer lies in exactly one bucket (its number mod the bucket count),
//    chained through its FHashNext there, and in the LRU list or (once an eviction walk passed
//    it Modified or pinned) the parked list; FCachedCount counts them.
// 2. A buffer is Queued exactly when it is Modified and has been released since it changed; in
//    modes 0 and 2 every Queued buffer is in FWriteList (FWriteCount entries), in mode 1 only
//    the count is kept and the list is collected from the buckets at flush time.
// 3. Only a buffer that is neither Modified nor pinned is ever reused or trimmed, so no change
//    is lost and no pointer handed out by GetBuffer dangles.
// 4. A pinned buffer survives ClearCache: it is marked stale (its bytes dropped at the next
//    read) and leaves the cache when its holder releases it. A restart (another process wrote)
//    therefore never frees a buffer under the caller that holds it.
// 5. A buffer beyond NextBuffer - 1 is never cached: GetBuffer(NextBuffer) allocates it and
//    raises NextBuffer at once, and the new buffer is Modified, so it reaches the file.
// 6. The LRU list is in the order buffers were put at its head (a new buffer, one read, one
//    that got its second chance, one an eviction walk passed while Modified or pinned). A cache hit only marks the buffer (FReferenced): it touches
//    no neighbour, so hits on pages spread over a large cache cost no list writes. Eviction
//    and trimming walk from the tail and move a marked buffer to the head, unmarked, instead
//    of dropping it: a buffer used since it was last headed is never dropped before one that
//    was not (the clock's second chance over the LRU list).
//
// The flush (WriteHeader) runs in the order that makes it all or nothing:
//   a. PrepareFlush sorts the write list into runs and names every region the flush will
//      overwrite (the header, each run, and the file's tail when a truncation is pending);
//   b. the table's journal records their old images and the old file size and is sealed;
//   c. ExecuteFlush writes the header with WriteInterrupted set, the runs, and the header
//      again with it cleared (the markers keep their meaning for files without a journal);
//   d. the journal is removed.
// A crash before d leaves a sealed journal: the next process that reads a header under the
// table's lock rolls it back and finds the last committed state. A crash within b leaves an
// unsealed journal and untouched files. Transient and temporary tables are private to one
// process and skip the journal and the markers. A work copy (ALTER, OPTIMIZE, REPAIR) skips
// the journal when its cache makes room: its files count only once its last flush is done.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_fresh_memory.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_numeric.h"
#include "engines/wrendb/foundation/wdb_os_file.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/foundation/wdb_session_status_texts.h"
#include "engines/wrendb/storage/wdb_cache_memory.h"
#include "engines/wrendb/storage/wdb_storage_texts.h"
#include "engines/wrendb/storage/wdb_table_journal.h"
#include "engines/wrendb/storage/wdb_table_manager.h"
#include "engines/wrendb/storage/wdb_table_names.h"

namespace wrendb {

namespace {

std::u16string Num(int64_t value) {
    return LargeIntToStr(value);
}

// Buckets a new cache starts with; the array grows as buffers are cached.
constexpr int32_t kInitialBucketCount = 1024;
// Bytes a slot chunk takes when 16 slots fit: one size for every table's small buffers, so the
// process's kept chunks (wdb_cache_memory.h) serve any of them.
constexpr size_t kSlotChunkBytes = 60 * 1024;
// Bytes a read-ahead reads at most in one go.
constexpr int64_t kReadAheadWindowBytes = 256 * 1024;
// Runs of a flush at most this many bytes apart are written together (FlushBuffers).
constexpr int64_t kFlushGapBytes = 16 * 1024;
// A flush's pass over its write list asks for the buffer this many places ahead.
constexpr size_t kWriteListAhead = 8;
// Bytes of run buffer a file manager keeps between flushes.
constexpr int64_t kKeptWriteStreamBytes = 64 * 1024;

size_t RoundToAlignment(size_t size) {
    constexpr size_t a = alignof(std::max_align_t);
    return (size + a - 1) / a * a;
}

}  // namespace

// A chunk of equal slots, each a placed buffer object followed by its bytes.
struct TWDBBufferSlotChunk {
    TWDBCacheChunk Memory;  // from the process's kept cache memory, given back with the chunk
    size_t SlotSize = 0;
    int32_t SlotCount = 0;
    int32_t Live = 0;
    size_t Index = 0;     // in FSlotChunks
    bool Open = false;    // in FOpenChunks
    // Slots Fresh .. SlotCount - 1 were never taken; Free holds the freed ones (taken first,
    // the last freed first). Its room for every slot is reserved up front: FreeSlot never
    // allocates.
    int32_t Fresh = 0;
    std::vector<int32_t> Free;
};

// ---------------------------------------------------------------------------------------------
// TWDBTableFileBuffer

TWDBTableFileBuffer::TWDBTableFileBuffer(TWDBTableFileManager& manager)
    : FManager(&manager), FData(manager.CharacterSet()) {
    FData.SetSize(manager.GetBufferStreamSize());
}

TWDBTableFileBuffer::TWDBTableFileBuffer(TWDBTableFileManager& manager, uint8_t* bytes)
    : FManager(&manager), FData(manager.CharacterSet(), bytes, manager.GetBufferStreamSize()) {}

TWDBTableFileBuffer::TWDBTableFileBuffer(TWDBTableFileManager& manager, uint8_t* bytes,
                                         int32_t size)
    : FManager(&manager), FData(manager.CharacterSet(), bytes, size) {}

TWDBTableFileBuffer::~TWDBTableFileBuffer() = default;

void TWDBTableFileBuffer::operator delete(TWDBTableFileBuffer* buffer, std::destroying_delete_t) {
    TWDBTableFileManager* manager = buffer->FManager;
    TWDBBufferSlotChunk* chunk = buffer->FSlotChunk;
    buffer->~TWDBTableFileBuffer();
    if (chunk != nullptr) {
        manager->FreeSlot(*chunk, buffer);
    } else {
        ::operator delete(buffer);
    }
}

int32_t TWDBTableFileBuffer::ReadFrom(TWDBStream& stream) {
    FData.SetPosition(0);
    return stream.Read(FData.Memory(), FManager->GetBufferSize());
}

int32_t TWDBTableFileBuffer::WriteTo(TWDBStream& stream) {
    return stream.Write(FData.Memory(), FManager->GetBufferSize());
}

void TWDBTableFileBuffer::Assign(const TWDBTableFileBuffer& source) {
    AssignBase(source);
}

bool TWDBTableFileBuffer::IsSame(const TWDBTableFileBuffer& other) const {
    return FNumber == other.FNumber && FLink == other.FLink;
}

void TWDBTableFileBuffer::LoadFromReadAhead(TWDBStream& stream) {
    if (!FStale && (FPinCount > 0 || FModified || FSkipReload)) {
        stream.Seek(FManager->GetBufferSize(), kSeekFromCurrent);
        FSkipReload = false;
        return;
    }
    ReadFrom(stream);
    FData.SetPosition(0);
    FParsed = false;
    FStale = false;
}

void TWDBTableFileBuffer::WriteBuffer(TWDBStream& stream) {
    FData.SetPosition(0);
    WriteHeader(FData);
    WriteTo(stream);
    FQueued = false;
}

void TWDBTableFileBuffer::WriteBufferTo(uint8_t* at, int32_t size) {
    FData.Rewind();
    WriteHeader(FData);
    std::memcpy(at, FData.Memory(), static_cast<size_t>(size));
    FQueued = false;
}

void TWDBTableFileBuffer::ReadHeader(TWDBMemoryStream& stream) {
    FLink = stream.ReadInteger();
    FModified = false;
    if (FParked) {
        FManager->FParkedFreed = true;
    }
}

void TWDBTableFileBuffer::Reset() {
    FLink = 0;
    FSkipReload = false;
    FQueued = false;
    FParsed = true;
    FModified = false;
    FStale = false;
    if (FParked) {
        FManager->FParkedFreed = true;
    }
}

void TWDBTableFileBuffer::ClearNew() {
    std::memset(FData.Memory(), 0, static_cast<size_t>(FData.Size()));
    FData.SetPosition(0);
    ReadHeader(FData);
    FData.SetPosition(0);
}

void TWDBTableFileBuffer::ClearNewBase() noexcept {
    std::memset(FData.Memory(), 0, static_cast<size_t>(FData.Size()));
    FData.Rewind();
    FLink = 0;
    FModified = false;
    if (FParked) {
        FManager->FParkedFreed = true;
    }
}

void TWDBTableFileBuffer::ParseIfNeeded() {
    if (!FParsed) {
        FData.SetPosition(0);
        ReadHeader(FData);
        FParsed = true;
    }
}

void TWDBTableFileBuffer::GrowData(int32_t size) {
    if (FData.Size() >= size) {
        return;
    }
    if (!FData.OwnsMemory()) {
        // Copied out before the stream is replaced: only the copy can fail.
        std::vector<uint8_t> bytes(FData.Memory(), FData.Memory() + FData.Size());
        const int32_t charSet = FData.CharSet();
        FData.~TWDBMemoryStream();
        new (&FData) TWDBMemoryStream(charSet);
        FData.SetSize(size);
        std::memcpy(FData.Memory(), bytes.data(), bytes.size());
        return;
    }
    FData.SetSize(size);
}

void TWDBTableFileBuffer::SetLink(int32_t value) {
    if (FLink != value) {
        FLink = value;
        FModified = true;
    }
}

// ---------------------------------------------------------------------------------------------
// TWDBTableFileBufferBucket

void TWDBTableFileBufferBucket::FreeChain() noexcept {
    while (TakeFirst() != nullptr) {
    }
}

std::unique_ptr<TWDBTableFileBuffer> TWDBTableFileBufferBucket::Remove(int32_t number) noexcept {
    for (TWDBTableFileBuffer** link = &FFirst; *link != nullptr; link = &(*link)->FHashNext) {
        if ((*link)->FNumber == number) {
            TWDBTableFileBuffer* found = *link;
            *link = found->FHashNext;
            found->FHashNext = nullptr;
            return std::unique_ptr<TWDBTableFileBuffer>(found);
        }
    }
    return nullptr;
}

std::unique_ptr<TWDBTableFileBuffer> TWDBTableFileBufferBucket::TakeFirst() noexcept {
    TWDBTableFileBuffer* first = FFirst;
    if (first == nullptr) {
        return nullptr;
    }
    FFirst = first->FHashNext;
    first->FHashNext = nullptr;
    return std::unique_ptr<TWDBTableFileBuffer>(first);
}

// ---------------------------------------------------------------------------------------------
// TWDBTableFileManager: construction, names

TWDBTableFileManager::TWDBTableFileManager(TWDBTableManager& tableManager)
    : FTableManager(&tableManager),
      FFileName(tableManager.Table().OriginalName),
      FHeaderStream(kStreamCharSetRaw),
      FCharacterSet(tableManager.CharacterSet()),
      FWriteStream(kStreamCharSetRaw) {}

TWDBTableFileManager::~TWDBTableFileManager() {
    try {
        Close();
    } catch (...) {
        // Destructors never throw; a failing close loses only what exclusive mode buffered.
    }
    ClearCache(false);
}

const TWDBEngineManagerSettings& TWDBTableFileManager::GetEngine() const {
    return FTableManager->Settings();
}

TWDBSessionManager* TWDBTableFileManager::GetSession() const {
    return FTableManager->Session();
}

std::u16string TWDBTableFileManager::GetTableFolder() const {
    return TableFolder(*FTableManager);
}

std::u16string TWDBTableFileManager::GetFullFileName() const {
    return GetTableFolder() + FFileName;
}

std::u16string TWDBTableFileManager::GetOldFileName() const {
    return GetFullFileName() + std::u16string(GetEngine().OldExtension());
}

int64_t TWDBTableFileManager::GetMaxFileSize() const {
    return FTableManager->FileManager().GetMaxFileSize();
}

bool TWDBTableFileManager::HoldsTableForWrite() const noexcept {
    return FTableManager->HoldsTableForWrite();
}

void TWDBTableFileManager::ResetMode() {
    FMode = FTableManager->HoldsExclusive() ? kTableFileModeExclusive : kTableFileModeShared;
}

void TWDBTableFileManager::ClearStatistics() noexcept {
    FHits = FMisses = FReads = FBytesRead = FWrites = FBytesWritten = 0;
}

// ---------------------------------------------------------------------------------------------
// Errors

void TWDBTableFileManager::RaiseCorrupt(std::u16string_view text) const {
    const TWDBStorageTable& table = FTableManager->Table();
    RaiseWDBError(kErrorFileCorrupt, texts::kFileCorrupt, {table.ObjectType, table.Name, text});
}

void TWDBTableFileManager::CheckFileFull() {
    // Every new buffer asks: the answer for the sizes of this header's file is kept as the
    // first NextBuffer that does not fit.
    if (FNextBuffer < FFitsBelow) {
        return;
    }
    const int64_t area = GetHeaderAreaSize();
    const int64_t bufferSize = GetBufferSize();
    const int64_t limit = GetMaxFileSize();
    if (area + static_cast<int64_t>(FNextBuffer) * bufferSize > limit) {
        const TWDBStorageTable& table = FTableManager->Table();
        RaiseWDBError(kErrorFileFull, texts::kFileFull,
                      {table.ObjectType, table.Name, GetFullFileName()});
    }
    if (bufferSize > 0) {
        FFitsBelow = static_cast<int32_t>(std::min<int64_t>((limit - area) / bufferSize + 1,
                                                            std::numeric_limits<int32_t>::max()));
    }
}

void TWDBTableFileManager::ReadFileError() const {
    FTableManager->BackupError(FormatText(texts::kReadFile, {GetFullFileName()}));
}

void TWDBTableFileManager::WriteBackupError() const {
    FTableManager->BackupError(FormatText(texts::kWriteBackup, {GetFullFileName()}));
}

void TWDBTableFileManager::BackupUnknownError(std::u16string_view message) const {
    FTableManager->BackupError(FormatText(texts::kUnknownFileError, {GetFullFileName(), message}));
}

void TWDBTableFileManager::ReadBackupError() const {
    FTableManager->RestoreError(FormatText(texts::kReadBackup, {GetFullFileName()}));
}

void TWDBTableFileManager::WriteFileError() const {
    FTableManager->RestoreError(FormatText(texts::kWriteFile, {GetFullFileName()}));
}

void TWDBTableFileManager::RestoreUnknownError(std::u16string_view message) const {
    FTableManager->RestoreError(FormatText(texts::kUnknownFileError, {GetFullFileName(), message}));
}

// ---------------------------------------------------------------------------------------------
// Header

void TWDBTableFileManager::InitHeader() {
    if (!IsOpen()) {
        FFileName = ForceFileExtension(FFileName, FFileExtension, GetFileExtension());
        FFileExtension = GetFileExtension();
    }
    const TWDBStorageTable& table = FTableManager->Table();
    const TWDBEngineManagerSettings& engine = GetEngine();
    FStructureNumber = table.StructureChecksum;
    FSignatureDigest.Assign(engine.SignatureDigest());
    FEncrypted = table.Encrypted;
    FPasswordDigest.Assign(engine.EncryptionPasswordDigest());
    if (FEncrypted) {
        FHeaderStream.SetEncryptionKey(FPasswordDigest);
        if (FReadAheadStream) {
            FReadAheadStream->SetEncryptionKey(FPasswordDigest);
        }
        FWriteStream.SetEncryptionKey(FPasswordDigest);
    }
    FNextBuffer = 1;
    FFreeListHead = 0;
    FWriteInterrupted = false;
    FTruncatePending = false;
    FFitsBelow = 0;
    ResetMode();
    ClearStatistics();
    int32_t capacity = std::max(GetCacheCapacity(), 2);
    capacity += capacity % 2;
    FCapacity = std::max(FCapacity, capacity);
    SetBucketCount(std::min(capacity, kInitialBucketCount));
}

void TWDBTableFileManager::SetBucketCount(int32_t count) {
    // The array only grows: buffers are rehashed into the larger array. It starts small and
    // grows with the cached buffers (NewCachedBuffer), so chains stay short while the array
    // stays near the size of what the cache holds, not what it may hold.
    // A power of two, so a number's bucket is a mask of it (BucketOf).
    count = static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(std::max(count, 1))));
    if (count <= FBucketCount) {
        return;
    }
    std::vector<TWDBTableFileBufferBucket> old = std::move(FBuckets);
    FBuckets.clear();
    ReserveFresh(FBuckets, static_cast<size_t>(count));
    FBuckets.resize(static_cast<size_t>(count));
    FBucketCount = count;
    for (auto& bucket : old) {
        for (TWDBTableFileBuffer* buffer = bucket.TakeChain(); buffer != nullptr;) {
            TWDBTableFileBuffer* next = buffer->FHashNext;
            BucketOf(buffer->FNumber).Push(buffer);
            buffer = next;
        }
    }
}

void TWDBTableFileManager::ParseHeader() {
    TWDBMemoryStream& s = FHeaderStream;
    s.SetPosition(0);
    FStructureNumber = s.ReadCardinal();
    FSignatureDigest.ReadFromStream(s);
    FFileCharacterSet = s.ReadInteger();
    FFileEncrypted = s.ReadBoolean();
    FPasswordDigest.ReadFromStream(s);
    SetChangeCounter(s.ReadInteger());
    FFreeListHead = s.ReadInteger();
    FNextBuffer = s.ReadInteger();
    FWriteInterrupted = s.ReadBoolean();
    FFitsBelow = 0;
}

void TWDBTableFileManager::SerializeHeader(bool incrementCounter) {
    const TWDBStorageTable& table = FTableManager->Table();
    FStructureNumber = table.StructureChecksum;
    FEncrypted = table.Encrypted;
    if (incrementCounter) {
        StepChangeCounter();
    }
    TWDBMemoryStream& s = FHeaderStream;
    s.SetSize(GetHeaderSize());
    s.SetPosition(0);
    s.WriteZeros(0);
    s.SetPosition(0);
    s.WriteCardinal(FStructureNumber);
    FSignatureDigest.WriteToStream(s);
    s.WriteInteger(FCharacterSet);
    s.WriteBoolean(FEncrypted);
    FPasswordDigest.WriteToStream(s);
    s.WriteInteger(FChangeCounter);
    s.WriteInteger(FFreeListHead);
    s.WriteInteger(FNextBuffer);
    s.WriteBoolean(FWriteInterrupted);
}

void TWDBTableFileManager::ValidateHeader() {
    const TWDBStorageTable& table = FTableManager->Table();
    const TWDBEngineManagerSettings& engine = GetEngine();
    if (table.Encrypted) {
        if (!FFileEncrypted) {
            FTableManager->RaiseMetadataError(texts::kEncryptionStatus);
        }
        if (!FPasswordDigest.SameDigest(engine.EncryptionPasswordDigest())) {
            FTableManager->RaiseMetadataError(texts::kEncryptionPassword);
        }
    }
    if (FFileCharacterSet != engine.CharacterSet()) {
        FTableManager->RaiseMetadataError(texts::kCharacterSetMismatch);
    }
    if (!engine.IsValidSignature(FSignatureDigest)) {
        FTableManager->RaiseMetadataError(texts::kSignatureMismatch);
    }
    if (!FTableManager->Altering() && FStructureNumber != table.StructureChecksum) {
        FTableManager->RaiseMetadataError(texts::kStructureMismatch);
    }
}

void TWDBTableFileManager::ReadWholeHeader() {
    const int32_t size = GetHeaderSize();
    FHeaderStream.SetSize(size);
    FFileStream->Seek(0, kSeekFromBeginning);
    if (FFileStream->Read(FHeaderStream.Memory(), size) != size) {
        RaiseCorrupt(texts::kHeaderRead);
    }
    if (FTableManager->Table().Encrypted) {
        FHeaderStream.SetPosition(0);
        FHeaderStream.Decrypt(size);
    }
}

void TWDBTableFileManager::ReadHeader(bool validate) {
    if (!IsOpen()) {
        return;
    }
    // A flush that a dead process left half done is rolled back before the header is read.
    const bool journalUsable = !FTableManager->UsesJournal() || FTableManager->Journal().Recover();
    const int32_t counter = FChangeCounter;
    {
        TWDBFileStream& stream = *FFileStream;
        TWDBFileStreamLock streamLock(stream);
        ReadWholeHeader();
        ParseHeader();
    }
    if (counter != FChangeCounter) {
        RaiseLayoutStamp();
    }
    FHeaderModified = false;
    if (validate) {
        ValidateHeader();
    }
    if (!journalUsable && (!FWriteInterrupted || FTableManager->Repairing())) {
        // No byte was written, or every byte was: the files are whole without the journal (or a
        // repair takes over).
        FTableManager->Journal().DiscardUnusable();
    }
    if (FWriteInterrupted && !FTableManager->Repairing()) {
        FTableManager->RaiseRepairRequired();
    }
    // A buffer count or free-list head the file could never hold is corruption, found before
    // anything is sized or read after it (a repair mends them from the file's size).
    const int64_t limit = (GetMaxFileSize() - GetHeaderAreaSize()) / GetBufferSize() + 1;
    if (!FTableManager->Repairing()) {
        if (FNextBuffer < 1 || FNextBuffer > limit) {
            RaiseCorrupt(FormatText(texts::kInvalidTotalCount,
                                    {GetBufferName(), Num(int64_t{FNextBuffer} - 1)}));
        }
        if (FFreeListHead < 0 || FFreeListHead >= FNextBuffer) {
            RaiseCorrupt(
                FormatText(texts::kInvalidFreeListPointer, {GetBufferName(), Num(FFreeListHead)}));
        }
    }
}

void TWDBTableFileManager::ReloadHeader() {
    ReadHeader(false);
    ClearCache(true);
}

void TWDBTableFileManager::IncrementChangeCounter() {
    if (FHeaderModified || FWriteCount > 0) {
        StepChangeCounter();
    }
}

void TWDBTableFileManager::StepChangeCounter() {
    int32_t counter = FChangeCounter;
    IncrementID(counter, 1);
    SetChangeCounter(counter);
}

void TWDBTableFileManager::SetChangeCounter(int32_t value) noexcept {
    if (value == FChangeCounter) {
        return;
    }
    const uint32_t step = static_cast<uint32_t>(value) - static_cast<uint32_t>(FChangeCounter);
    FChangeCounter = value;
    FTableManager->FileCounterMoved(*this, step);
}

void TWDBTableFileManager::NewBufferNumber() {
    ++FNextBuffer;
    FHeaderModified = true;
    RaiseLayoutStamp();
}

void TWDBTableFileManager::SetFreeListHead(int32_t number) {
    RaiseLayoutStamp();
    if (FFreeListHead != number) {
        FFreeListHead = number;
        FHeaderModified = true;
    }
}

bool TWDBTableFileManager::NeedsFlush() const noexcept {
    return FHeaderModified || FWriteCount > 0 || FTruncatePending;
}

void TWDBTableFileManager::EncipherHeader() {
    if (FEncrypted) {
        FHeaderStream.SetPosition(0);
        FHeaderStream.Encrypt(GetHeaderSize());
    }
}

void TWDBTableFileManager::WriteHeaderBytes() {
    EncipherHeader();
    const int32_t size = GetHeaderSize();
    FFileStream->Seek(0, kSeekFromBeginning);
    if (FFileStream->Write(FHeaderStream.Memory(), size) != size) {
        RaiseCorrupt(texts::kHeaderFlush);
    }
}

void TWDBTableFileManager::WriteHeader(bool flushToDisk) {
    if (!IsOpen() || !NeedsFlush()) {
        return;
    }
    // A work copy's files are switched in only once its last flush (through the table
    // manager, journaled) has made them whole; one that dies before is deleted, so the flushes
    // that make room in its caches meanwhile need no journal.
    if (!FTableManager->UsesJournal() || FTableManager->Table().IsWorkingCopy) {
        std::vector<TWDBFlushRegion> regions;
        int64_t fileSize = 0;
        PrepareFlush(regions, fileSize);
        ExecuteFlush(flushToDisk);
        return;
    }
    TWDBTableJournal& journal = FTableManager->Journal();
    journal.Begin();
    try {
        std::vector<TWDBFlushRegion> regions;
        int64_t fileSize = 0;
        PrepareFlush(regions, fileSize);
        journal.Protect(*this, regions, fileSize);
        journal.Seal(flushToDisk);
        ExecuteFlush(flushToDisk);
    } catch (...) {
        journal.Abort();
        throw;
    }
    journal.End();
}

void TWDBTableFileManager::QueueRuns() {
    FRuns.clear();
    if (FMode == kTableFileModeExclusive && FWriteCount > 0) {
        FWriteList.clear();
        for (const auto& bucket : FBuckets) {
            for (TWDBTableFileBuffer* buffer = bucket.First(); buffer != nullptr;
                 buffer = buffer->FHashNext) {
                if (buffer->FQueued && buffer->FPinCount == 0) {
                    FWriteList.push_back(buffer);
                }
            }
        }
        FWriteCount = static_cast<int32_t>(FWriteList.size());
    }
    if (FWriteList.empty()) {
        return;
    }
    FPeakWriteCount = std::max(FPeakWriteCount, static_cast<int32_t>(FWriteList.size()));
    const int64_t bufferSize = GetBufferSize();
    // Numbers rising throughout (the common case: a bulk write queues its buffers in order) are
    // sorted and hold no buffer twice, so the runs are built in the pass that finds it out: each
    // buffer, somewhere in the heap, is read once, and the one a few places ahead is asked for
    // meanwhile. Otherwise the list is sorted and the pass made again over the sorted list.
    for (bool sorted = false;; sorted = true) {
        TWDBTableFileBuffer* const* list = FWriteList.data();
        const size_t count = FWriteList.size();
        // The run being built is kept here and listed when a buffer does not extend it.
        TRun run;
        int32_t previous = 0;
        size_t i = 0;
        for (; i < count; ++i) {
            if (i + kWriteListAhead < count) {
                // The line of the number and pin count (past the object's first line).
                __builtin_prefetch(&list[i + kWriteListAhead]->FNumber);
            }
            const TWDBTableFileBuffer* buffer = list[i];
            const int32_t number = buffer->Number();
            if (number <= previous && !sorted) {
                break;
            }
            previous = number;
            if (buffer->FPinCount > 0) {
                RaiseCorrupt(FormatText(texts::kBufferInUse, {GetBufferName()}));
            }
            // A run takes a further buffer while it holds at most kTableFileMaxRunBytes.
            if (run.Count > 0 && run.First + run.Count == number &&
                run.Count * bufferSize <= kTableFileMaxRunBytes) {
                ++run.Count;
            } else {
                if (run.Count > 0) {
                    FRuns.push_back(run);
                }
                run = {number, 1};
            }
        }
        if (i == count) {
            FRuns.push_back(run);
            break;
        }
        FRuns.clear();
        // By number; each number is read once, not in every comparison (each a read of a
        // buffer somewhere in the heap).
        const auto byNumber = [](const TWDBTableFileBuffer* a, const TWDBTableFileBuffer* b) {
            return a->Number() < b->Number();
        };
        if (!std::is_sorted(FWriteList.begin(), FWriteList.end(), byNumber)) {
            std::vector<std::pair<int32_t, TWDBTableFileBuffer*>> keyed;
            keyed.reserve(FWriteList.size());
            for (TWDBTableFileBuffer* buffer : FWriteList) {
                keyed.emplace_back(buffer->Number(), buffer);
            }
            // Equal numbers are the same buffer queued twice: they end side by side.
            std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
                return a.first < b.first ||
                       (a.first == b.first &&
                        std::less<const TWDBTableFileBuffer*>()(a.second, b.second));
            });
            for (size_t k = 0; k < keyed.size(); ++k) {
                FWriteList[k] = keyed[k].second;
            }
        }
        // A buffer freed or taken again after it was queued is queued once more (Reset clears
        // Queued): it is written once.
        FWriteList.erase(std::unique(FWriteList.begin(), FWriteList.end()), FWriteList.end());
    }
    FWriteCount = static_cast<int32_t>(FWriteList.size());
}

void TWDBTableFileManager::PrepareFlush(std::vector<TWDBFlushRegion>& regions, int64_t& fileSize) {
    try {
        QueueRuns();
    } catch (...) {
        FWriteList.clear();
        FWriteCount = 0;
        throw;
    }
    FRunsPrepared = true;
    fileSize = FFileStream->GetSize();
    const int64_t area = GetHeaderAreaSize();
    const int64_t bufferSize = GetBufferSize();
    regions.push_back({0, GetHeaderSize()});
    if (FTruncatePending && fileSize > area) {
        regions.push_back({area, fileSize - area});
    }
    for (const TRun& run : FRuns) {
        regions.push_back({area + (run.First - 1) * bufferSize, run.Count * bufferSize});
    }
}

void TWDBTableFileManager::ExecuteFlush(bool flushToDisk) {
    const TWDBStorageTable& table = FTableManager->Table();
    const bool permanent = !table.Transient && !table.Temporary;
    TWDBFileStream& stream = *FFileStream;
    TWDBFileStreamLock streamLock(stream);
    if (permanent) {
        FWriteInterrupted = true;
        SerializeHeader(true);
        WriteHeaderBytes();
    }
    FlushBuffers();
    FWriteInterrupted = false;
    SerializeHeader(false);
    WriteHeaderBytes();
    if (flushToDisk && permanent) {
        stream.Flush();
    }
    FHeaderModified = false;
}

void TWDBTableFileManager::DoTruncate() {
    if (FTruncatePending) {
        FFileStream->SetSize(GetHeaderAreaSize());
        FTruncatePending = false;
    }
}

void TWDBTableFileManager::FlushBuffers() {
    struct ListClearer {
        TWDBTableFileManager& m;
        ~ListClearer() {
            m.FWriteList.clear();
            m.FWriteCount = 0;
            m.FRuns.clear();
            m.FRunsPrepared = false;
            // A small run buffer is kept for the next flush (one commit after another would
            // otherwise allocate and fill it anew each time); a large one goes back.
            if (m.FWriteStream.Size() > kKeptWriteStreamBytes) {
                m.FWriteStream.SetSize(0);
            }
        }
    } clearer{*this};
    if (!FRunsPrepared) {
        QueueRuns();
    }
    ++FFlushGeneration;
    if (FWriteList.empty()) {
        if (FTruncatePending) {
            DoTruncate();
            ++FWrites;
        }
        return;
    }
    const int32_t bufferSize = GetBufferSize();
    const int64_t area = GetHeaderAreaSize();
    auto offsetOf = [&](int32_t number) {
        return area + static_cast<int64_t>(number - 1) * bufferSize;
    };
    TWDBFileStreamLock streamLock(*FFileStream);
    DoTruncate();
    const int64_t fileSize = FFileStream->GetSize();
    size_t next = 0;
    for (size_t r = 0; r < FRuns.size();) {
        // Runs close together go out in one write: the bytes between them (whole buffers that
        // are in the file and not in the write list) are read from the file and written back
        // as they are, so nothing but the runs changes and no image of them is needed. One
        // read and one write then replace many small writes of scattered buffers.
        const int32_t first = FRuns[r].First;
        int32_t end = first + FRuns[r].Count;
        size_t last = r + 1;
        for (; last < FRuns.size(); ++last) {
            const TRun& run = FRuns[last];
            if (run.First < end ||
                static_cast<int64_t>(run.First - end) * bufferSize > kFlushGapBytes ||
                static_cast<int64_t>(run.First + run.Count - first) * bufferSize >
                    kTableFileMaxRunBytes ||
                offsetOf(run.First) > fileSize) {
                break;
            }
            end = run.First + run.Count;
        }
        const int64_t start = offsetOf(first);
        const auto bytes = static_cast<int32_t>(offsetOf(end) - start);
        // Every byte of the run is written below (buffers, and the file's bytes between them),
        // so its room is not zeroed first.
        FWriteStream.SetPosition(0);
        FWriteStream.WriteRoom(bytes);
        if (last > r + 1) {
            const int64_t from = offsetOf(FRuns[r].First + FRuns[r].Count);
            const auto count = static_cast<int32_t>(offsetOf(FRuns[last - 1].First) - from);
            FFileStream->Seek(from, kSeekFromBeginning);
            if (FFileStream->Read(FWriteStream.Memory() + (from - start), count) != count) {
                RaiseCorrupt(FormatText(texts::kBuffersFlush, {GetBufferName()}));
            }
        }
        for (size_t k = r; k < last; ++k) {
            for (int32_t i = 0; i < FRuns[k].Count; ++i) {
                TWDBTableFileBuffer* buffer = FWriteList[next++];
                if (buffer->FPinCount > 0) {
                    RaiseCorrupt(FormatText(texts::kBufferInUse, {GetBufferName()}));
                }
                if (FReadAheadFirst != 0 && buffer->Number() >= FReadAheadFirst &&
                    buffer->Number() <= FReadAheadLast) {
                    buffer->FSkipReload = true;
                }
                const int64_t position = offsetOf(buffer->Number()) - start;
                buffer->WriteBufferTo(FWriteStream.Memory() + position, bufferSize);
                if (FEncrypted) {
                    FWriteStream.SetPosition(position);
                    FWriteStream.Encrypt(bufferSize);
                }
            }
        }
        FFileStream->Seek(start, kSeekFromBeginning);
        if (FFileStream->Write(FWriteStream.Memory(), bytes) != bytes) {
            RaiseCorrupt(FormatText(texts::kBuffersFlush, {GetBufferName()}));
        }
        // Counted per run, as written.
        for (size_t k = r; k < last; ++k) {
            ++FWrites;
            FBytesWritten += static_cast<int64_t>(FRuns[k].Count) * bufferSize;
        }
        r = last;
    }
}

// ---------------------------------------------------------------------------------------------
// Cache

void TWDBTableFileManager::PrefetchBucket(int32_t number) const noexcept {
    if (FBucketCount > 0) {
        __builtin_prefetch(
            &FBuckets[static_cast<uint32_t>(number) & static_cast<uint32_t>(FBucketCount - 1)]);
    }
}

void TWDBTableFileManager::PrefetchBucketBuffer(int32_t number) const noexcept {
    if (FBucketCount == 0) {
        return;
    }
    const TWDBTableFileBuffer* buffer =
        FBuckets[static_cast<uint32_t>(number) & static_cast<uint32_t>(FBucketCount - 1)].First();
    if (buffer != nullptr) {
        const auto* at = reinterpret_cast<const char*>(buffer);
        for (int32_t line = 0; line < 5; ++line) {
            __builtin_prefetch(at + static_cast<ptrdiff_t>(line) * 64);
        }
    }
}

void TWDBTableFileManager::Remember(TWDBTableFileBuffer* buffer) {
    buffer->FReferenced = false;
    if (FHead == buffer) {
        return;
    }
    Unlink(buffer);
    RememberNew(buffer);
}

void TWDBTableFileManager::Unlink(TWDBTableFileBuffer* buffer) {
    if (buffer->FParked) {
        buffer->FParked = false;
        if (buffer->FNewer != nullptr) {
            buffer->FNewer->FOlder = buffer->FOlder;
        } else {
            FParkedNewest = buffer->FOlder;
        }
        if (buffer->FOlder != nullptr) {
            buffer->FOlder->FNewer = buffer->FNewer;
        } else {
            FParkedOldest = buffer->FNewer;
        }
        buffer->FOlder = nullptr;
        buffer->FNewer = nullptr;
        return;
    }
    if (buffer->FNewer != nullptr) {
        buffer->FNewer->FOlder = buffer->FOlder;
    } else if (FHead == buffer) {
        FHead = buffer->FOlder;
    }
    if (buffer->FOlder != nullptr) {
        buffer->FOlder->FNewer = buffer->FNewer;
    } else if (FTail == buffer) {
        FTail = buffer->FNewer;
    }
    buffer->FOlder = nullptr;
    buffer->FNewer = nullptr;
}

std::unique_ptr<TWDBTableFileBuffer> TWDBTableFileManager::NewBufferObject(bool overwritten) {
    // The slot's layout follows from the kind's object size, which never changes, and the
    // stream size, which a changed table may change: worked out again only when the latter moves.
    const int32_t streamSize = GetBufferStreamSize();
    if (streamSize != FSlotStreamSize || FSlotBytesOffset == 0) {
        const size_t objectSize = GetPlacedBufferSize();
        if (objectSize == 0) {
            return CreateBuffer();
        }
        const size_t bytesOffset = RoundToAlignment(objectSize);
        const size_t slotSize =
            bytesOffset + RoundToAlignment(static_cast<size_t>(std::max(streamSize, 1)));
        if (slotSize != FSlotSize) {
            // Chunks of another slot size only drain from now on.
            for (TWDBBufferSlotChunk* chunk : FOpenChunks) {
                chunk->Open = false;
            }
            FOpenChunks.clear();
            FSlotSize = slotSize;
        }
        FSlotBytesOffset = bytesOffset;
        FSlotStreamSize = streamSize;
    }
    const size_t bytesOffset = FSlotBytesOffset;
    const size_t slotSize = FSlotSize;
    if (FOpenChunks.empty()) {
        auto chunk = std::make_unique<TWDBBufferSlotChunk>();
        chunk->SlotSize = slotSize;
        chunk->SlotCount = static_cast<int32_t>(std::max<size_t>(16, kSlotChunkBytes / slotSize));
        // Each slot's bytes are zero-filled when it is taken; the objects are constructed there.
        chunk->Memory = TWDBCacheChunk(TWDBCacheMemory::Shared(),
                                       std::max(kSlotChunkBytes, slotSize * chunk->SlotCount));
        chunk->Free.reserve(static_cast<size_t>(chunk->SlotCount));
        chunk->Index = FSlotChunks.size();
        chunk->Open = true;
        FOpenChunks.push_back(chunk.get());
        FSlotChunks.push_back(std::move(chunk));
    }
    TWDBBufferSlotChunk& chunk = *FOpenChunks.back();
    int32_t slotIndex = 0;
    if (chunk.Free.empty()) {
        slotIndex = chunk.Fresh++;
    } else {
        slotIndex = chunk.Free.back();
        chunk.Free.pop_back();
    }
    std::byte* slot = chunk.Memory.get() + static_cast<size_t>(slotIndex) * slotSize;
    auto* bytes = reinterpret_cast<uint8_t*>(slot + bytesOffset);
    // A reused slot starts zero-filled, as a new owned stream does, unless its bytes are
    // about to be overwritten whole (a buffer read from the file).
    if (!overwritten) {
        std::memset(bytes, 0, slotSize - bytesOffset);
    }
    TWDBTableFileBuffer* buffer = PlaceBuffer(slot, bytes, streamSize);
    buffer->FSlotChunk = &chunk;
    ++chunk.Live;
    if (chunk.Live == chunk.SlotCount) {
        chunk.Open = false;
        FOpenChunks.pop_back();
    }
    return std::unique_ptr<TWDBTableFileBuffer>(buffer);
}

void TWDBTableFileManager::FreeSlot(TWDBBufferSlotChunk& chunk, void* slot) noexcept {
    const auto offset = static_cast<size_t>(static_cast<std::byte*>(slot) - chunk.Memory.get());
    chunk.Free.push_back(static_cast<int32_t>(offset / chunk.SlotSize));
    --chunk.Live;
    const bool current = chunk.SlotSize == FSlotSize;
    if (chunk.Live == 0 && (FSlotChunks.size() > 1 || !current)) {
        if (chunk.Open) {
            FOpenChunks.erase(std::find(FOpenChunks.begin(), FOpenChunks.end(), &chunk));
        }
        const size_t index = chunk.Index;
        if (index + 1 != FSlotChunks.size()) {
            FSlotChunks[index] = std::move(FSlotChunks.back());
            FSlotChunks[index]->Index = index;
        }
        FSlotChunks.pop_back();  // frees chunk
        return;
    }
    if (!chunk.Open && current) {
        chunk.Open = true;
        FOpenChunks.push_back(&chunk);
    }
}

TWDBTableFileBuffer* TWDBTableFileManager::NewCachedBuffer(int32_t number, bool overwritten,
                                                          bool reset) {
    std::unique_ptr<TWDBTableFileBuffer> buffer = NewBufferObject(overwritten);
    if (reset) {
        buffer->Reset();
    }
    buffer->SetNumber(number);
    TWDBTableFileBuffer* result = buffer.get();
    BucketOf(number).Insert(std::move(buffer));
    RememberNew(result);
    ++FCachedCount;
    if (FCachedCount > FBucketCount) {
        // Four times larger: a cache filled from empty rehashes each buffer a third of a time
        // on average (every rehash reads buffers scattered over the heap).
        SetBucketCount(static_cast<int32_t>(std::min<int64_t>(4LL * FBucketCount, 1 << 30)));
    }
    return result;
}

void TWDBTableFileManager::Park(TWDBTableFileBuffer* buffer) {
    Unlink(buffer);
    buffer->FParked = true;
    buffer->FOlder = FParkedNewest;
    if (FParkedNewest != nullptr) {
        FParkedNewest->FNewer = buffer;
    } else {
        FParkedOldest = buffer;
    }
    FParkedNewest = buffer;
}

void TWDBTableFileManager::UnparkIfFreed() {
    if (!FParkedFreed) {
        return;
    }
    FParkedFreed = false;
    if (FParkedOldest == nullptr) {
        return;
    }
    for (TWDBTableFileBuffer* buffer = FParkedOldest; buffer != nullptr; buffer = buffer->FNewer) {
        buffer->FParked = false;
    }
    // Older than every listed buffer: they were passed at the tail.
    FParkedNewest->FNewer = FTail;
    if (FTail != nullptr) {
        FTail->FOlder = FParkedNewest;
    } else {
        FHead = FParkedNewest;
    }
    FTail = FParkedOldest;
    FParkedOldest = FParkedNewest = nullptr;
}

TWDBTableFileBuffer* TWDBTableFileManager::FindVictim() {
    // A buffer moved to the head is met again at the end of the walk, unmarked: the walk ends.
    // A Modified or pinned buffer the walk passes leaves the list for the parked list, so that
    // no later walk passes it again: inside a transaction the cache fills with buffers changed
    // earlier, and passing them at every miss made a long write quadratic. A parked buffer
    // comes back when it is written or reloaded (UnparkIfFreed) or released clean
    // (ReleaseBuffer), so each buffer is passed once per change, not once per miss.
    UnparkIfFreed();
    for (TWDBTableFileBuffer* buffer = FTail; buffer != nullptr;) {
        TWDBTableFileBuffer* newer = buffer->FNewer;
        if (!buffer->FModified && buffer->FPinCount == 0) {
            if (!buffer->FReferenced) {
                return buffer;
            }
            Remember(buffer);
        } else {
            Park(buffer);
        }
        buffer = newer;
    }
    return nullptr;
}

TWDBTableFileBuffer* TWDBTableFileManager::ReuseBuffer(int32_t number, bool overwritten,
                                                       bool reset) {
    TWDBTableFileBuffer* victim = nullptr;
    if (FMode == kTableFileModeExclusive) {
        victim = FindVictim();
        if (victim == nullptr) {
            WriteHeader(false);
            victim = FindVictim();
        }
    } else if (MaySeekVictim()) {
        victim = FindVictim();
    }
    if (victim == nullptr) {
        return NewCachedBuffer(number, overwritten, reset);
    }
    return TakeOver(victim, number);
}

TWDBTableFileBuffer* TWDBTableFileManager::TakeOver(TWDBTableFileBuffer* victim, int32_t number) {
    std::unique_ptr<TWDBTableFileBuffer> owned =
        BucketOf(victim->Number()).Remove(victim->Number());
    if (!owned) {
        RaiseCorrupt(FormatText(texts::kBufferNotEjected, {GetBufferName()}));
    }
    Remember(victim);
    victim->Reset();
    victim->SetNumber(number);
    BucketOf(number).Insert(std::move(owned));
    return victim;
}

TWDBTableFileBuffer* TWDBTableFileManager::AllocateBuffer(int32_t number, bool overwritten) {
    if (FCachedCount < FCapacity) {
        return NewCachedBuffer(number, overwritten, true);
    }
    return ReuseBuffer(number, overwritten, true);
}

TWDBTableFileBuffer* TWDBTableFileManager::GetBuffer(int32_t number, bool readAhead, bool* restart,
                                                     int32_t count, int32_t direction) {
    if (restart != nullptr) {
        *restart = false;
    }
    if (number < 1) {
        RaiseCorrupt(FormatText(texts::kInvalidBufferNumber, {GetBufferName()}));
    }
    if (number == FNextBuffer) {
        return GetNewBuffer();
    }
    TWDBTableFileBuffer* buffer = FindCached(number);
    if (buffer != nullptr && !buffer->FStale) {
        Touch(buffer);
        ++FHits;
    } else {
        if (FTableManager->FilesChanged(true) && restart != nullptr) {
            *restart = true;
            return nullptr;
        }
        if (number >= FNextBuffer) {
            RaiseCorrupt(FormatText(texts::kBufferNotFound, {GetBufferName()}));
        }
        int32_t run = 1;
        if (readAhead && direction == 1) {
            run = std::min(count, FNextBuffer - number);
        } else if (readAhead && direction == 2) {
            run = std::min(count, number);
        }
        // A run is read in windows of at most kReadAheadWindowBytes: the window stays in the
        // processor's cache while its buffers are copied out, and a large cache's first read
        // does not map a window of a quarter of its size first.
        run = std::min(run, std::max(1, static_cast<int32_t>(kReadAheadWindowBytes /
                                                             std::max(1, GetBufferSize()))));
        buffer = ReadBuffers(number, std::max(run, 1), direction);
    }
    if (buffer == nullptr || buffer->Number() != number) {
        RaiseCorrupt(FormatText(texts::kBufferNotFound, {GetBufferName()}));
    }
    buffer->Pin();
    ++FPinnedCount;
    buffer->ParseIfNeeded();
    return buffer;
}

TWDBTableFileBuffer* TWDBTableFileManager::GetNewBuffer() {
    CheckFileFull();
    // ClearNew sets every field Reset does that a buffer object just made does not already
    // hold, so only a reused object is Reset first. Below capacity, the LRU tail is taken over
    // when eviction would take it (written, unpinned, unused since it was last passed):
    // its memory is warm, where a new object's slot is fresh memory the processor has not
    // held yet. A cache that only takes in new rows (a bulk load in many commits) then stays
    // at the size of what one transaction changes, and a read grows it as before.
    // A used tail gets its second chance, as in FindVictim, but only a few are passed here: a
    // tail changed or pinned (a transaction's rows) ends the look at once. Past capacity with
    // no victim to seek (a transaction's rows fill the cache), the new object is made at once:
    // every row of a long insert comes here.
    TWDBTableFileBuffer* buffer = nullptr;
    if (FCachedCount >= FCapacity) {
        buffer = MaySeekVictim() ? ReuseBuffer(FNextBuffer, true, false)
                                 : NewCachedBuffer(FNextBuffer, true, false);
    } else {
        for (int32_t passed = 0; passed < 4 && FTail != nullptr && !FTail->FModified &&
                                 FTail->FPinCount == 0;
             ++passed) {
            if (!FTail->FReferenced) {
                buffer = TakeOver(FTail, FNextBuffer);
                break;
            }
            Remember(FTail);
        }
        if (buffer == nullptr) {
            buffer = NewCachedBuffer(FNextBuffer, true, false);
        }
    }
    // A zero-filled buffer whose header fields are read from its zeros.
    buffer->ClearNew();
    buffer->FParsed = true;
    // Counted in NextBuffer from now on, so it must reach the file (invariant 5).
    buffer->FModified = true;
    StampChange(*buffer);
    buffer->Pin();
    ++FPinnedCount;
    NewBufferNumber();
    ++FHits;
    return buffer;
}

bool TWDBTableFileManager::IsCached(int32_t number) {
    const TWDBTableFileBuffer* buffer = FindCached(number);
    return buffer != nullptr && !buffer->FStale;
}

TWDBTableFileBuffer* TWDBTableFileManager::PinIfCached(int32_t number) {
    // The next buffer number is made, never found, by GetBuffer.
    if (number < 1 || number >= FNextBuffer) {
        return nullptr;
    }
    TWDBTableFileBuffer* buffer = FindCached(number);
    if (buffer == nullptr || buffer->FStale) {
        return nullptr;
    }
    Touch(buffer);
    ++FHits;
    buffer->Pin();
    ++FPinnedCount;
    buffer->ParseIfNeeded();
    return buffer;
}

int32_t TWDBTableFileManager::ReadWindow(int32_t first, int32_t run, bool mayEndShort) {
    return ReadWindowInto(FReadAheadBytes, FReadAheadStream, FReadAheadCapacity, first, run,
                          mayEndShort);
}

int32_t TWDBTableFileManager::ReadWindowInto(std::unique_ptr<uint8_t[]>& bytes,
                                             std::unique_ptr<TWDBMemoryStream>& stream,
                                             int32_t& capacity, int32_t first, int32_t run,
                                             bool mayEndShort) {
    const int32_t bufferSize = GetBufferSize();
    const int64_t offset = GetHeaderAreaSize() + static_cast<int64_t>(first - 1) * bufferSize;
    const int32_t requested = run * bufferSize;
    if (!stream || capacity < requested) {
        stream.reset();
        bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(requested));
        capacity = requested;
        stream = std::make_unique<TWDBMemoryStream>(kStreamCharSetRaw, bytes.get(), capacity);
        if (FEncrypted) {
            stream->SetEncryptionKey(FPasswordDigest);
        }
    }
    TWDBMemoryStream& window = *stream;
    int32_t got = 0;
    {
        TWDBFileStreamLock streamLock(*FFileStream);
        FFileStream->Seek(offset, kSeekFromBeginning);
        got = FFileStream->Read(window.Memory(), requested);
        if (got < requested && !mayEndShort) {
            // A transaction or exclusive holder may have buffers not yet on disk.
            if (got <= 0 || !HoldsTableForWrite()) {
                RaiseCorrupt(FormatText(texts::kBuffersRead,
                                        {GetBufferName(), Num(FFileStream->GetSize()), Num(offset),
                                         Num(requested), Num(std::max(got, 0))}));
            }
        }
    }
    ++FReads;
    FBytesRead += std::max(got, 0);
    const int32_t whole = std::max(got, 0) / bufferSize;
    if (FEncrypted) {
        for (int32_t i = 0; i < whole; ++i) {
            window.SetPosition(static_cast<int64_t>(i) * bufferSize);
            window.Decrypt(bufferSize);
        }
    }
    return whole;
}

void TWDBTableFileManager::HandFromWindow(int32_t n, int32_t first) {
    TWDBTableFileBuffer* buffer = FindCached(n);
    if (buffer == nullptr) {
        // The window's bytes replace every byte of the new buffer's data.
        buffer = AllocateBuffer(n, GetBufferStreamSize() <= GetBufferSize());
    } else {
        Remember(buffer);
    }
    FReadAheadStream->SetPosition(static_cast<int64_t>(n - first) * GetBufferSize());
    buffer->LoadFromReadAhead(*FReadAheadStream);
    StampChange(*buffer);
}

namespace {

// Clears the read-ahead window's bounds when its buffers are handed out (a flush meanwhile
// marks the buffers it writes within them, whose window bytes are then old).
struct TWindowBounds {
    int32_t& First;
    int32_t& Last;
    TWindowBounds(int32_t& first, int32_t& last, int32_t from, int32_t to)
        : First(first), Last(last) {
        First = from;
        Last = to;
    }
    ~TWindowBounds() { First = Last = 0; }
};

// Bytes between two buffers wanted ahead below which they are read together, and the most
// one such read takes.
constexpr int32_t kAheadGapBytes = 4096;
constexpr int32_t kAheadWindowBytes = 256 * 1024;

}  // namespace

TWDBTableFileBuffer* TWDBTableFileManager::ReadBuffers(int32_t number, int32_t run,
                                                       int32_t direction) {
    ++FMisses;
    const int32_t first = direction == 2 ? number - run + 1 : number;
    const int32_t whole = ReadWindow(first, run, false);
    TWindowBounds bounds(FReadAheadFirst, FReadAheadLast, first, first + whole - 1);
    // The requested buffer is handled last, so it ends at the LRU head.
    if (direction == 2) {
        for (int32_t n = first; n < first + whole; ++n) {
            HandFromWindow(n, first);
        }
    } else {
        for (int32_t n = first + whole - 1; n >= first; --n) {
            HandFromWindow(n, first);
        }
    }
    return FindCached(number);
}

TWDBWalkWindow::TWDBWalkWindow() = default;
TWDBWalkWindow::~TWDBWalkWindow() = default;

const uint8_t* TWDBTableFileManager::WalkWindowBytes(int32_t number, int32_t count,
                                                    TWDBWalkWindow& window,
                                                    TWDBTableFileBuffer*& buffer, bool& restart) {
    restart = false;
    buffer = PinIfCached(number);
    if (buffer != nullptr) {
        return nullptr;
    }
    if (GetBufferCount() <= FCapacity || number < 1 || number >= FNextBuffer) {
        // A file the cache can hold is walked through it, so that the next walk finds it there.
        buffer = GetBuffer(number, true, &restart, count, 1);
        return nullptr;
    }
    // A file larger than its cache: reading its buffers into the cache would evict one buffer
    // (the least recently used, often one this walk read shortly before) for every buffer read,
    // and no later walk would find what it read. Its window holds the buffers instead; a
    // buffer the cache has is always answered from there, so what this process changed and did
    // not write yet is seen, and the window is dropped whenever a flush writes the file or the
    // layout stamp moves (the cache dropped: another process's change found, a rollback).
    if (!WalkWindowHolds(window, number)) {
        window.FCount = 0;
        if (FTableManager->FilesChanged(true)) {
            restart = true;
            return nullptr;
        }
        const int32_t most = std::max(
            1, static_cast<int32_t>(kReadAheadWindowBytes / std::max(1, GetBufferSize())));
        const int32_t run = std::clamp(std::min(count, FNextBuffer - number), 1, most);
        ++FMisses;
        int32_t whole = ViewWindow(window, number, run);
        if (whole < 1) {
            whole = ReadWindowInto(window.FBytes, window.FStream, window.FCapacity, number, run,
                                   false);
        }
        if (whole < 1) {
            // Not in the file yet (a holder's buffer the cache must have): GetBuffer decides.
            buffer = GetBuffer(number, true, &restart, count, 1);
            return nullptr;
        }
        window.FFirst = number;
        window.FCount = whole;
        window.FLayout = FLayoutStamp;
        window.FFlushes = FFlushGeneration;
    }
    const uint8_t* bytes = window.FView != nullptr ? window.FView : window.FBytes.get();
    return bytes + static_cast<int64_t>(number - window.FFirst) * GetBufferSize();
}

int32_t TWDBTableFileManager::ViewWindow(TWDBWalkWindow& window, int32_t first, int32_t run) {
    window.FView = nullptr;
    if (FEncrypted) {
        return 0;
    }
    const int32_t bufferSize = GetBufferSize();
    const int64_t offset = GetHeaderAreaSize() + static_cast<int64_t>(first - 1) * bufferSize;
    TWDBFile& file = FFileStream->File();
    int32_t viewed = 0;
    const uint8_t* bytes = file.ViewHeld(offset, run * bufferSize, viewed);
    const int32_t whole = viewed / bufferSize;
    if (bytes == nullptr || whole < 1) {
        return 0;
    }
    ++FReads;
    FBytesRead += int64_t{whole} * bufferSize;
    window.FView = bytes;
    window.FViewStamp = file.ContentStamp();
    return whole;
}

bool TWDBTableFileManager::ViewStands(const TWDBWalkWindow& window) const noexcept {
    return FFileStream != nullptr && FFileStream->File().ContentStamp() == window.FViewStamp;
}

TWDBTableFileBuffer* TWDBTableFileManager::GetWalkBuffer(int32_t number, int32_t count,
                                                         TWDBWalkWindow& window, bool& restart) {
    TWDBTableFileBuffer* answered = nullptr;
    const uint8_t* bytes = WalkWindowBytes(number, count, window, answered, restart);
    if (bytes == nullptr) {
        return answered;
    }
    if (!window.FBuffer) {
        window.FBuffer = CreateBuffer();
    }
    TWDBTableFileBuffer& buffer = *window.FBuffer;
    buffer.Reset();
    buffer.SetNumber(number);
    // The window holds whole buffers (deciphered): this one's bytes are copied and its header
    // parsed at once, as a read from the window's stream and ParseIfNeeded would.
    std::memcpy(buffer.FData.Memory(), bytes, static_cast<size_t>(GetBufferSize()));
    buffer.FData.SetPosition(0);
    buffer.ReadHeader(buffer.FData);
    buffer.FParsed = true;
    buffer.Pin();
    ++FPinnedCount;
    return &buffer;
}

void TWDBTableFileManager::ReadBuffersAhead(std::span<const int32_t> numbers) {
    if (numbers.empty() || !HoldsTableForWrite()) {
        // Held by no one else, the files cannot change under the cache between here and the
        // buffers' own reads.
        return;
    }
    const int32_t bufferSize = std::max(GetBufferSize(), 1);
    const int32_t gap = std::max(1, kAheadGapBytes / bufferSize);
    const int32_t most = std::max(1, kAheadWindowBytes / bufferSize);
    auto wanted = [&](int32_t n) { return n >= 1 && n < FNextBuffer && FindCached(n) == nullptr; };
    try {
        for (size_t i = 0; i < numbers.size();) {
            if (!wanted(numbers[i])) {
                ++i;
                continue;
            }
            const int32_t first = numbers[i];
            size_t end = i + 1;
            int32_t last = first;
            for (; end < numbers.size(); ++end) {
                const int32_t n = numbers[end];
                if (n >= FNextBuffer || n - last > gap || n - first >= most) {
                    break;
                }
                last = std::max(last, n);
            }
            ++FMisses;
            const int32_t whole = ReadWindow(first, last - first + 1, true);
            TWindowBounds bounds(FReadAheadFirst, FReadAheadLast, first, first + whole - 1);
            for (size_t k = i; k < end; ++k) {
                const int32_t n = numbers[k];
                if (n - first < whole && FindCached(n) == nullptr) {
                    HandFromWindow(n, first);
                }
            }
            i = end;
        }
    } catch (const EWDBException&) {
        // Only a read ahead: the buffer's own read reports what failed here.
    }
}

void TWDBTableFileManager::ReleaseUncommonBuffer(TWDBTableFileBuffer& buffer) {
    if (buffer.FPinCount > 0) {
        --FPinnedCount;
    }
    buffer.Unpin();
    if (buffer.FParked && buffer.FPinCount == 0 && !buffer.FModified) {
        Remember(&buffer);  // evictable again
    }
    if (buffer.FStale) {
        if (buffer.FModified) {
            ++FContentStamp;
        }
        // Dropped from the cache while pinned (invariant 4): freed at its last release.
        if (buffer.FPinCount == 0) {
            auto it = std::find_if(
                FDetached.begin(), FDetached.end(),
                [&](const std::unique_ptr<TWDBTableFileBuffer>& b) { return b.get() == &buffer; });
            if (it != FDetached.end()) {
                FDetached.erase(it);
            }
        }
        return;
    }
    if (buffer.FModified) {
        QueueReleased(buffer);
    }
}

void TWDBTableFileManager::GrowWriteList() {
    // Multiples of 128, doubling: appends stay linear in long transactions.
    ReserveFresh(FWriteList, std::max<size_t>(128, FWriteList.capacity() * 2));
}

void TWDBTableFileManager::TrimCache(bool usePeak) {
    const int32_t limit = usePeak ? FPeakWriteCount : FCapacity;
    UnparkIfFreed();
    TWDBTableFileBuffer* buffer = FTail;
    while (buffer != nullptr && FCachedCount > limit) {
        TWDBTableFileBuffer* newer = buffer->FNewer;
        if (!buffer->FModified && buffer->FPinCount == 0 && buffer->FReferenced) {
            // Its second chance: met again, unmarked, at the end of the walk.
            Remember(buffer);
        } else if (!buffer->FModified && buffer->FPinCount == 0) {
            Unlink(buffer);
            if (!BucketOf(buffer->Number()).Remove(buffer->Number())) {
                RaiseCorrupt(FormatText(texts::kBufferNotEjected, {GetBufferName()}));
            }
            --FCachedCount;
        }
        buffer = newer;
    }
}

void TWDBTableFileManager::ClearCache(bool modifiedOnly) {
    RaiseLayoutStamp();
    // The bucket array keeps the size of the most the cache ever held: only buckets holding
    // buffers are opened, and the walk ends at the last cached buffer (invariant 1). A closed
    // manager's second clear then costs nothing.
    int32_t left = FCachedCount;
    for (auto bucket = FBuckets.begin(); left > 0 && bucket != FBuckets.end(); ++bucket) {
        if (bucket->Empty()) {
            continue;
        }
        TWDBTableFileBufferBucket kept;
        while (std::unique_ptr<TWDBTableFileBuffer> buffer = bucket->TakeFirst()) {
            --left;
            if (modifiedOnly && !buffer->FModified && buffer->FNumber < FNextBuffer) {
                kept.Insert(std::move(buffer));
                continue;
            }
            if (modifiedOnly) {
                Unlink(buffer.get());
            }
            --FCachedCount;
            if (buffer->FPinCount > 0) {
                // Held by a caller (invariant 4): detached, freed at its release.
                buffer->FOlder = nullptr;
                buffer->FNewer = nullptr;
                buffer->FParked = false;
                buffer->FStale = true;
                buffer->FModified = false;
                buffer->FQueued = false;
                FDetached.push_back(std::move(buffer));
            }
        }
        while (std::unique_ptr<TWDBTableFileBuffer> buffer = kept.TakeFirst()) {
            bucket->Insert(std::move(buffer));
        }
    }
    FWriteList.clear();
    FWriteCount = 0;
    if (!modifiedOnly) {
        // Every buffer left: the lists go whole, not a buffer at a time (whose neighbours lie
        // all over the cache).
        FHead = FTail = nullptr;
        FParkedOldest = FParkedNewest = nullptr;
        FParkedFreed = false;
    } else if (FCachedCount == 0) {
        FHead = FTail = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void TWDBTableFileManager::Open() {
    TWDBFileManager& files = FTableManager->FileManager();
    const TWDBStorageTable& table = FTableManager->Table();
    if (!IsOpen()) {
        FFileName = ForceFileExtension(FFileName, FFileExtension, GetFileExtension());
        FFileExtension = GetFileExtension();
    }
    const std::u16string name = GetFullFileName();
    if (!table.Transient && files.FileExists(name)) {
        OpenExisting();
        return;
    }
    if (IsOpen()) {
        return;
    }
    SettleKeptCache(false);
    const bool temporary = table.Transient || table.Temporary;
    PrepareTableFolder(*FTableManager);
    FFileStream = files.CreateFile(name, temporary, table.Transient, false);
    if (!temporary && !files.IsInMemory() && !table.Creating) {
        FTableManager->LogEvent(kLogCategoryWarning, 123,
                                FormatText(texts::kFileAutoCreated, {name}), 0);
    }
    InitHeader();
    FHeaderModified = true;
    WriteHeader(FTableManager->ForceFlush() && !temporary);
}

void TWDBTableFileManager::OpenExisting() {
    if (IsOpen()) {
        return;
    }
    TWDBStorageTable& table = FTableManager->MutableTable();
    FFileStream =
        FTableManager->FileManager().OpenFile(GetFullFileName(), false, table.ReadOnly, false);
    if (!table.ReadOnly) {
        table.ReadOnly = FFileStream->GetFileReadOnly();
    }
    InitHeader();
    if (!table.ReadOnly && FTableManager->UsesJournal()) {
        // A flush that a dead process left half done is rolled back before the size is judged:
        // the rollback takes a file created in that flush back to nothing.
        FTableManager->Journal().Recover();
    }
    if (FFileStream->GetSize() == 0 && !table.ReadOnly) {
        // Created, but its creator stopped before the first header write (or that write was
        // rolled back): nothing was ever stored in it, so it starts as a new file.
        SettleKeptCache(false);
        FHeaderModified = true;
        WriteHeader(FTableManager->ForceFlush());
        return;
    }
    try {
        ReadHeader(true);
    } catch (...) {
        SettleKeptCache(false);
        FFileStream.reset();
        throw;
    }
    if (FKeptCache) {
        // The kept buffers are the file's as long as nobody wrote it since: every flush moves
        // the change counter in the header, and a file replaced or rewritten in place shows
        // another identity.
        TFileIdentity identity;
        const int32_t size = GetHeaderSize();
        SettleKeptCache(!FTableManager->Repairing() && ReadFileIdentity(identity) &&
                        identity == FKeptIdentity &&
                        FKeptHeader.size() == static_cast<size_t>(size) &&
                        std::memcmp(FKeptHeader.data(), FHeaderStream.Memory(),
                                    static_cast<size_t>(size)) == 0);
    }
}

void TWDBTableFileManager::Close() {
    if (IsOpen()) {
        if (FMode == kTableFileModeExclusive) {
            WriteHeader(false);
        }
        FFileStream.reset();
    }
    SettleKeptCache(false);
    ClearCache(false);
}

bool TWDBTableFileManager::CloseKeepingCache() {
    const TWDBStorageTable& table = FTableManager->Table();
    if (!IsOpen() || table.Transient || table.Temporary || table.IsWorkingCopy ||
        FTableManager->Repairing() || FTableManager->Altering()) {
        Close();
        return false;
    }
    if (FMode == kTableFileModeExclusive) {
        WriteHeader(false);
    }
    bool keep = FCachedCount > 0 && CacheIsClean();
    if (keep) {
        // The header on disk must still carry the counter the cache was read under; the bytes
        // are deciphered, as an open reads them.
        try {
            const int32_t counter = FChangeCounter;
            {
                TWDBFileStreamLock streamLock(*FFileStream);
                keep = ReadFileIdentity(FKeptIdentity);
                if (keep) {
                    ReadWholeHeader();
                }
            }
            if (keep) {
                ParseHeader();
                keep = FChangeCounter == counter && !FWriteInterrupted;
            }
        } catch (...) {
            // Unreadable now: closed as Close does.
            keep = false;
        }
    }
    if (keep) {
        const uint8_t* header = FHeaderStream.Memory();
        FKeptHeader.assign(header, header + GetHeaderSize());
    }
    FFileStream.reset();
    FKeptCache = keep;
    if (!keep) {
        ClearCache(false);
    }
    return keep;
}

bool TWDBTableFileManager::ReadFileIdentity(TFileIdentity& identity) const {
    const auto* file = dynamic_cast<const TWDBOSFile*>(&FFileStream->File());
    struct stat info {};
    if (file == nullptr || file->Handle() < 0 || ::fstat(file->Handle(), &info) != 0) {
        return false;
    }
    identity.Device = static_cast<uint64_t>(info.st_dev);
    identity.Inode = static_cast<uint64_t>(info.st_ino);
    identity.Size = static_cast<int64_t>(info.st_size);
    identity.ModifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    identity.ModifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    identity.ChangedSeconds = static_cast<int64_t>(info.st_ctim.tv_sec);
    identity.ChangedNanoseconds = static_cast<int64_t>(info.st_ctim.tv_nsec);
    return true;
}

bool TWDBTableFileManager::CacheIsClean() const noexcept {
    // A buffer is modified only while pinned or queued (invariant 2), so no pin and nothing
    // to flush means no buffer holds a change.
    return FPinnedCount == 0 && FDetached.empty() && !NeedsFlush();
}

void TWDBTableFileManager::SettleKeptCache(bool keep) {
    if (!FKeptCache) {
        return;
    }
    FKeptCache = false;
    FKeptHeader.clear();
    if (!keep) {
        ClearCache(false);
    }
}

bool TWDBTableFileManager::CheckChanged() {
    if (!IsOpen()) {
        return false;
    }
    const int32_t counter = FChangeCounter;
    ReadHeader(false);
    if (counter == FChangeCounter) {
        return false;
    }
    ClearCache(false);
    return true;
}

void TWDBTableFileManager::Refresh() {
    CheckChanged();
    ResetMode();
}

void TWDBTableFileManager::Synchronize() {
    if (FMode == kTableFileModeShared) {
        CheckChanged();
    }
}

void TWDBTableFileManager::StartTransaction() {
    if (FMode == kTableFileModeExclusive) {
        WriteHeader(false);
    } else {
        CheckChanged();
    }
    FMode = kTableFileModeTransaction;
}

void TWDBTableFileManager::Commit(bool flushToDisk, bool trim) {
    WriteHeader(flushToDisk);
    if (trim) {
        TrimCache(false);
    }
    ResetMode();
}

void TWDBTableFileManager::Rollback() {
    FTruncatePending = false;
    ReadHeader(false);
    ClearCache(true);
    ResetMode();
}

void TWDBTableFileManager::EmptyFile() {
    const int32_t mode = FMode;
    ClearCache(false);
    InitHeader();
    FMode = mode;
    FTruncatePending = true;
    FHeaderModified = true;
}

void TWDBTableFileManager::RenameFile(std::u16string_view newName) {
    // The name refresh of InitHeader: the kind's extension on the current name.
    if (!IsOpen()) {
        FFileName = ForceFileExtension(FFileName, FFileExtension, GetFileExtension());
        FFileExtension = GetFileExtension();
    }
    TWDBFileManager& files = FTableManager->FileManager();
    const std::u16string oldName = GetFullFileName();
    const std::u16string target =
        GetTableFolder() + ForceFileExtension(newName, {}, GetFileExtension());
    if (files.FileExists(oldName)) {
        files.RenameFile(oldName, target);
    }
    FFileName = ForceFileExtension(newName, {}, GetFileExtension());
    FFileExtension = GetFileExtension();
}

void TWDBTableFileManager::BackupToOldFile(bool move) {
    TWDBFileManager& files = FTableManager->FileManager();
    const std::u16string name = GetFullFileName();
    const std::u16string oldName = GetOldFileName();
    if (move) {
        if (files.FileExists(oldName)) {
            files.DeleteFile(oldName);
        }
        files.RenameFile(name, oldName);
        return;
    }
    std::unique_ptr<TWDBFileStream> copy = files.CreateFile(oldName, true, false, false);
    std::unique_ptr<TWDBFileStream> source;
    TWDBFileStream* from = FFileStream.get();
    if (from == nullptr) {
        source = files.OpenFile(name, false, true, false);
        from = source.get();
    }
    TWDBFileStreamLock streamLock(*from);
    from->Seek(0, kSeekFromBeginning);
    copy->CopyFrom(*from, from->GetSize());
    copy->Flush();
}

void TWDBTableFileManager::RestoreFromOldFile(bool move) {
    TWDBFileManager& files = FTableManager->FileManager();
    const std::u16string name = GetFullFileName();
    const std::u16string oldName = GetOldFileName();
    if (move) {
        if (files.FileExists(name)) {
            files.DeleteFile(name);
        }
        files.RenameFile(oldName, name);
        return;
    }
    if (!files.FileExists(oldName)) {
        return;
    }
    std::unique_ptr<TWDBFileStream> old = files.OpenFile(oldName, true, true, false);
    std::unique_ptr<TWDBFileStream> own;
    TWDBFileStream* to = FFileStream.get();
    if (to == nullptr) {
        own = files.OpenFile(name, false, false, false);
        to = own.get();
    }
    TWDBFileStreamLock streamLock(*to);
    to->SetSize(0);
    to->Seek(0, kSeekFromBeginning);
    old->Seek(0, kSeekFromBeginning);
    to->CopyFrom(*old, old->GetSize());
    to->Flush();
}

void TWDBTableFileManager::DeleteOldFile() {
    TWDBFileManager& files = FTableManager->FileManager();
    if (files.FileExists(GetOldFileName())) {
        files.DeleteFile(GetOldFileName());
    }
}

void TWDBTableFileManager::DeleteFile() {
    TWDBFileManager& files = FTableManager->FileManager();
    if (files.FileExists(GetFullFileName())) {
        files.DeleteFile(GetFullFileName());
    }
}

// ---------------------------------------------------------------------------------------------
// Backup streams

namespace {

// zlib's worst case for one compressed chunk (deflateBound of 64 KB) with room to spare.
constexpr int32_t kMaxCompressedChunk =
    kTableFileBackupChunkSize + kTableFileBackupChunkSize / 8 + 64;

bool ReportProgress(TWDBSessionManager* session, int64_t done, int64_t total) {
    if (session == nullptr || total <= 0) {
        return true;
    }
    const int64_t percent = done * 100 / total;
    return session->UpdateProgressPercent(static_cast<int32_t>(std::min<int64_t>(percent, 100)));
}

}  // namespace

bool TWDBTableFileManager::SaveToStream(TWDBStream& target, int64_t& done, bool skipContent,
                                        int32_t compressionLevel, int64_t total) {
    bool result = true;
    try {
        if (!skipContent) {
            TWDBFileStreamLock streamLock(*FFileStream);
            const int64_t size = FFileStream->GetSize();
            TWDBMemoryStream chunk(kStreamCharSetRaw);
            TWDBMemoryStream packed(kStreamCharSetRaw);
            TWDBCompressionManager& compression = FTableManager->CompressionManager();
            int64_t position = 0;
            while (position < size) {
                const int32_t n = static_cast<int32_t>(
                    std::min<int64_t>(kTableFileBackupChunkSize, size - position));
                chunk.SetSize(n);
                FFileStream->Seek(position, kSeekFromBeginning);
                if (FFileStream->Read(chunk.Memory(), n) != n) {
                    ReadFileError();
                }
                TWDBMemoryStream* out = &chunk;
                if (compressionLevel > 0) {
                    packed.SetSize(0);
                    chunk.SetPosition(0);
                    compression.SetCompressionLevel(compressionLevel);
                    compression.Compress(chunk, packed);
                    out = &packed;
                }
                const int32_t length = out->Size();
                if (target.WriteInt32(length) != 4 ||
                    target.Write(out->Memory(), length) != length) {
                    WriteBackupError();
                }
                position += n;
                done += n;
                if (!ReportProgress(GetSession(), done, total)) {
                    result = false;
                    break;
                }
            }
        }
        if (target.WriteInt32(0) != 4) {
            WriteBackupError();
        }
    } catch (const EWDBException& e) {
        if (e.ErrorCode() == kErrorBackup) {
            throw;
        }
        BackupUnknownError(ExceptionErrorText(e));
    } catch (const std::exception& e) {
        BackupUnknownError(ExceptionErrorText(e));
    }
    return result;
}

bool TWDBTableFileManager::LoadFromStream(TWDBStream& source, int64_t& done,
                                          int32_t compressionLevel, int64_t total) {
    bool result = true;
    RaiseLayoutStamp();
    try {
        TWDBFileStreamLock streamLock(*FFileStream);
        FFileStream->SetSize(0);
        TWDBMemoryStream chunk(kStreamCharSetRaw);
        TWDBMemoryStream plain(kStreamCharSetRaw);
        TWDBCompressionManager& compression = FTableManager->CompressionManager();
        int64_t position = 0;
        for (;;) {
            int32_t length = 0;
            if (source.ReadInt32(length) != 4) {
                ReadBackupError();
            }
            if (length == 0) {
                break;
            }
            // A length the chunk could never have is corruption, refused before allocating.
            const int32_t limit =
                compressionLevel > 0 ? kMaxCompressedChunk : kTableFileBackupChunkSize;
            if (length < 0 || length > limit) {
                ReadBackupError();
            }
            chunk.SetSize(length);
            if (source.Read(chunk.Memory(), length) != length) {
                ReadBackupError();
            }
            TWDBMemoryStream* in = &chunk;
            if (compressionLevel > 0) {
                plain.SetSize(0);
                chunk.SetPosition(0);
                compression.Uncompress(chunk, plain);
                if (plain.Size() > kTableFileBackupChunkSize) {
                    ReadBackupError();
                }
                in = &plain;
            }
            FFileStream->Seek(position, kSeekFromBeginning);
            if (FFileStream->Write(in->Memory(), in->Size()) != in->Size()) {
                WriteFileError();
            }
            position += in->Size();
            done += in->Size();
            if (!ReportProgress(GetSession(), done, total)) {
                result = false;
                break;
            }
        }
    } catch (const EWDBException& e) {
        if (e.ErrorCode() == kErrorRestore) {
            throw;
        }
        RestoreUnknownError(ExceptionErrorText(e));
    } catch (const std::exception& e) {
        RestoreUnknownError(ExceptionErrorText(e));
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Verification

void TWDBTableFileManager::ReportVerifyError(std::u16string_view text,
                                             std::u16string_view objectType,
                                             std::u16string_view objectName, bool repair) {
    const TWDBStorageTable& table = FTableManager->Table();
    std::u16string line;
    if (!objectType.empty()) {
        line =
            FormatText(texts::kVerifyObject, {objectType, objectName, table.Name, table.ObjectType,
                                              GetFullFileName(), text, FixedText(repair)});
    } else {
        line = FormatText(texts::kVerifyTable, {table.Name, table.ObjectType, GetFullFileName(),
                                                text, FixedText(repair)});
    }
    FTableManager->LogMessage(line);
}

void TWDBTableFileManager::WriteRepairedHeader() {
    FHeaderModified = true;
    WriteHeader(FTableManager->ForceFlush());
}

bool TWDBTableFileManager::VerifyHeader(bool& errorsFound, bool repair) {
    bool changed = false;
    auto report = [&](std::u16string_view text) {
        errorsFound = true;
        ReportVerifyError(text, {}, {}, repair);
    };
    if (FWriteInterrupted) {
        report(texts::kWriteInterrupted);
        if (repair) {
            FWriteInterrupted = false;
            changed = true;
        }
    }
    const int64_t size = FFileStream->GetSize();
    const int64_t area = GetHeaderAreaSize();
    const int64_t bufferSize = GetBufferSize();
    const std::u16string name = GetBufferName();
    if (size <= area) {
        if (FNextBuffer != 1) {
            report(FormatText(texts::kInvalidTotalCount, {name, Num(int64_t{FNextBuffer} - 1)}));
            if (repair) {
                FNextBuffer = 1;
                changed = true;
            }
        }
        if (FFreeListHead != 0) {
            report(FormatText(texts::kInvalidFreeListPointer, {name, Num(FFreeListHead)}));
            if (repair) {
                FFreeListHead = 0;
                changed = true;
            }
        }
    } else {
        const int64_t count = (size - area) / bufferSize;
        if ((size - area) % bufferSize != 0) {
            report(FormatText(texts::kInvalidBoundary, {name}));
            if (repair) {
                FFileStream->SetSize(area + count * bufferSize);
            }
        }
        if (count + 1 != FNextBuffer) {
            report(FormatText(texts::kInvalidTotalCount, {name, Num(int64_t{FNextBuffer} - 1)}));
            if (repair) {
                FNextBuffer = static_cast<int32_t>(count + 1);
                changed = true;
            }
        }
        if (FFreeListHead < 0 || FFreeListHead >= FNextBuffer) {
            report(FormatText(texts::kInvalidFreeListPointer, {name, Num(FFreeListHead)}));
            if (repair) {
                FFreeListHead = 0;
                changed = true;
            }
        }
    }
    if (changed) {
        ClearCache(false);
        WriteRepairedHeader();
    }
    return true;
}

bool TWDBTableFileManager::Verify(bool& errorsFound, bool repair) {
    errorsFound = false;
    bool found = false;
    bool result = VerifyHeader(found, repair);
    errorsFound = found;
    if (result) {
        found = false;
        result = VerifyContents(found, repair);
        errorsFound = errorsFound || found;
        if (repair && NeedsFlush()) {
            WriteHeader(FTableManager->ForceFlush());
        }
    }
    return result;
}

}  // namespace wrendb
