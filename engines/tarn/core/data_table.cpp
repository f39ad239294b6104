#include "engines/tarn/core/data_table.h"

// Design notes.
//
// Invariants:
//   1. Cached buffers are trusted only while a table read, write or transaction lock is held
//      since the last CheckChanged; every write of any of the three files also rewrites the data
//      header (FlushTable step 5), so comparing the data file's change counter suffices.
//   2. While InTransaction, nothing reaches the files: buffers stay modified in memory, headers
//      are only marked changed, record and table unlocks are deferred. Rollback drops the caches
//      and re-reads the headers, so the files stay exactly as they were at the start.
//   3. A record is in at most one of LockedRecords, DeferredUnlocks and ReservedRecords; every
//      record in any of them holds its byte lock in the data file (local sessions). A record
//      enters ReservedRecords only inside a transaction, where its lock would last until the
//      commit anyway once its statement reached it.
//   4. A missing or unreadable index file is replaced by an empty one; an unreadable one is first
//      renamed aside, never overwritten in place, so its bytes survive for inspection.
//   5. Every physical write of the three files passes BeforeWrite, so it is journaled first;
//      FlushTable writes the data header last and then ends the journal (the all-or-nothing
//      step; an exclusive table's journal is complete from that last write on). A hot
//      journal is rolled back before anything of the table is read: at open (after the data
//      file's share lock is taken, so an exclusive opener elsewhere is never disturbed) and in
//      CheckChanged, under a table lock that keeps writers out.

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <thread>

#include "engines/tarn/core/blob_file.h"
#include "engines/tarn/core/buffered_file.h"
#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_directory_locks.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_file.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/index_file.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_os.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/table_file_checks.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "platform/journal/rollback_journal.h"

namespace tarn {

namespace {

void SleepMs(int ms) {
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

// Makes room for record n. The set grows by half again at least: a walk that locks records in
// ascending order would otherwise grow it at every record. Bits past the records set read as
// clear either way.
void Grow(TRecordsBitmap& b, int32_t n) {
    if (n > b.Count()) {
        const int64_t stepped = int64_t{b.Count()} + b.Count() / 2;
        b.SetCount(static_cast<int32_t>(
            std::max<int64_t>(n, std::min<int64_t>(stepped, std::numeric_limits<int32_t>::max()))));
    }
}

}  // namespace

TDataTable::TDataTable(TDataDirectory* directory, std::string tableName, std::string altName)
    : FDirectory(directory), FTableName(std::move(tableName)), FAltName(std::move(altName)) {
    FLockedRecords.SetCount(kInitialLockBitmapSize);
    FDeferredUnlocks.SetCount(kInitialLockBitmapSize);
    FSemaphores.SetCount(kMaxSemaphores);
    if (directory != nullptr) {
        FDatabaseName = directory->GetDatabaseName();
        FPath = directory->Path();
        FReadOnly = directory->ReadOnly();
    }
    FOwnedData = std::make_unique<TDataFile>(this);
    FOwnedIndex = std::make_unique<TIndexFile>(this);
    FOwnedBlob = std::make_unique<TBlobFile>(this);
    FJournal = std::make_unique<TTableJournal>(*this);
}

TDataTable::TDataTable(std::string tableName, std::string databaseName)
    : TDataTable(nullptr, std::move(tableName)) {
    FDatabaseName = std::move(databaseName);
}

TDataTable::~TDataTable() {
    try {
        Close(true, true);
    } catch (...) {
        // Destructors never throw.
    }
}

std::string TDataTable::DatabaseName() const {
    return FDirectory != nullptr ? FDirectory->GetDatabaseName() : FDatabaseName;
}

[[gnu::hot]]
TDataSession* TDataTable::Session() const {
    return FDirectory != nullptr ? FDirectory->Session() : nullptr;
}

bool TDataTable::IsRemote() const {
    return FDirectory != nullptr && FDirectory->IsRemote();
}

[[gnu::hot]]
bool TDataTable::StrictChangeDetection() const {
    TDataSession* s = Session();
    return s != nullptr ? s->StrictChangeDetection() : FStrictChangeDetection;
}

bool TDataTable::ForceBufferFlush() const {
    TDataSession* s = Session();
    return s != nullptr ? s->ForceBufferFlush() : FForceBufferFlush;
}

uint8_t TDataTable::RetryCount() const {
    TDataSession* s = Session();
    return s != nullptr ? s->LockRetryCount() : 15;
}

uint16_t TDataTable::WaitTime() const {
    TDataSession* s = Session();
    return s != nullptr ? s->LockWaitTime() : 100;
}

bool TDataTable::KeptOpen() const {
    return FDirectory != nullptr && FDirectory->KeepTablesOpen();
}

void TDataTable::Raise(TErrorCode code) const {
    Engine().RaiseError(code, {.Database = DatabaseName(), .Table = GetName()});
}

void TDataTable::SetFiles(TBufferedFile* data, TBufferedFile* index, TBufferedFile* blob) {
    FDataFile = data;
    FIndexFile = index;
    FBlobFile = blob;
}

bool TDataTable::HasBlobFields() const {
    return FOwnedData != nullptr && FOwnedData->IsOpen() && FOwnedData->BlobFieldCount() > 0;
}

// --- Files -------------------------------------------------------------------------------------

void TDataTable::SetFileNames(bool temporaryFlag) {
    const TDataEngineSettings& s = Engine().Settings();
    bool inMemory = FDirectory != nullptr ? FDirectory->IsInMemory() : FStandAloneInMemory;
    // Every file takes the table name without its data extension: "Objects.dat" has its index in
    // "Objects.idx", not "Objects.dat.idx".
    const std::string& dataExt = FTemporary ? s.TableDataTempExtension : s.TableDataExtension;
    auto name = [&](TBufferedFile& f, const std::string& ext, const std::string& tempExt) {
        const std::string& e = FTemporary ? tempExt : ext;
        f.SetFileName(TableFileName(FPath, FTableName, dataExt, e, inMemory));
        f.SetExclusive(FExclusive);
        f.SetReadOnly(FReadOnly);
        f.SetInMemory(inMemory);
        if (temporaryFlag) {
            f.SetTemporary(true);
        }
    };
    name(*FOwnedData, s.TableDataExtension, s.TableDataTempExtension);
    name(*FOwnedIndex, s.TableIndexExtension, s.TableIndexTempExtension);
    name(*FOwnedBlob, s.TableBlobExtension, s.TableBlobTempExtension);
}

void TDataTable::RecreateIndexFile() {
    FIndexRecreated = true;
    FOwnedIndex->Close();
    if (FOwnedIndex->Exists()) {
        // Unreadable: keep its bytes aside under a free name rather than overwrite them.
        std::string original = FOwnedIndex->FileName();
        std::string aside = original + ".damaged";
        for (int i = 1;; ++i) {
            TEngineFile probe;
            probe.SetInMemory(FOwnedIndex->InMemory());
            probe.SetFileName(aside);
            if (!probe.Exists()) {
                break;
            }
            aside = original + ".damaged" + std::to_string(i);
        }
        FOwnedIndex->Rename(aside);
        FOwnedIndex->SetFileName(original);
    }
    FOwnedIndex->CreateFile();
    FOwnedIndex->SetDescriptor(0, TIndexDescriptor::DefaultPrimary());
    FOwnedIndex->SetDescriptor(kTextIndexSlot, TIndexDescriptor::TextIndex());
    FOwnedIndex->WriteHeader(true);
    FOwnedIndex->WriteDescriptors(true);
    // The new file is whole: no journal of its writes may outlive them (another opener would
    // take it for a hot one).
    FJournal->End();
    FOwnedIndex->Close();
    FOwnedIndex->Open();
}

void TDataTable::RecoverJournal(bool lockHeld) {
    // A kept journal file still at the path is this opener's own, between two flushes.
    if (IsRemote() || FTemporary || FOwnedData->InMemory() || FJournal->Active() ||
        FJournal->KeptAtPath()) {
        return;
    }
    // The journal is named after the data file as it stands on disk (as the journal's writer
    // names it), so this check needs no look-up of the name's letter case.
    if (!platform::journal::FileExists(
            TTableJournal::JournalPathOfDataFile(FOwnedData->FileName()))) {
        return;
    }
    TDataDirectoryLocks* locks = FDirectory != nullptr ? FDirectory->Locks() : nullptr;
    TDataTableLocks* entry = nullptr;
    if (locks != nullptr && !lockHeld) {
        entry = locks->FindOrAddTable(
            StripExtension(TrimText(FTableName), Engine().Settings().TableDataExtension));
        if ((entry->Flags() & TDataTableLocks::kWriteLocked) != 0) {
            entry = nullptr;
        } else {
            entry->WriteLock(false);
        }
    }
    struct TUnlock {
        TDataTableLocks* E;
        ~TUnlock() {
            if (E != nullptr) {
                try {
                    E->WriteUnlock(false);
                } catch (...) {
                }
            }
        }
    } unlock{entry};
    const bool canWrite =
        !FReadOnly && ::access(ToOSPath(FOwnedData->FileName()).c_str(), W_OK) == 0;
    if (RecoverTable(FPath, FTableName, locks, canWrite, ForceBufferFlush(), DatabaseName())) {
        for (TBufferedFile* f : {static_cast<TBufferedFile*>(FOwnedData.get()),
                                 static_cast<TBufferedFile*>(FOwnedIndex.get()),
                                 static_cast<TBufferedFile*>(FOwnedBlob.get())}) {
            if (f != nullptr) {
                f->ForgetDiskBytes();
            }
        }
    }
}

void TDataTable::OpenFiles(bool verify) {
    bool requestedReadOnly = FReadOnly;
    SetFiles(FOwnedData.get(), FOwnedIndex.get(), nullptr);
    // The share lock of the open mode first (nothing is read yet), then a hot journal goes.
    FOwnedData->TBufferedFile::Open();
    RecoverJournal(false);
    FOwnedData->Open();
    FOwnedIndex->SetPageSize(FOwnedData->IndexPageSize());
    try {
        FOwnedIndex->Open();
    } catch (const ETarnEngineError& e) {
        if (e.ErrorCode() != TARN_OSENOENT && e.ErrorCode() != TARN_READERR &&
            e.ErrorCode() != TARN_HEADERCORRUPT) {
            throw;
        }
        // An open that cannot write creates nothing: without its index file the table cannot
        // be read, and an empty index left behind would hide every record from later opens.
        if (FReadOnly || FOwnedData->ReadOnly()) {
            throw;
        }
        RecreateIndexFile();
    }
    if (FOwnedData->BlobFieldCount() > 0) {
        FOwnedBlob->SetBlockSize(FOwnedData->BlobBlockSize());
        FBlobFile = FOwnedBlob.get();
        FOwnedBlob->Open();
    }
    for (TBufferedFile* f : {FDataFile, FIndexFile, FBlobFile}) {
        if (f == nullptr) {
            continue;
        }
        if (f->ReadOnly()) {
            FReadOnly = true;
        }
        if (f->ReadOnly() && !requestedReadOnly) {
            FMediaReadOnly = true;
        }
    }
    if (FMediaReadOnly) {
        FReadOnly = true;
    }
    FTableLocks = nullptr;
    if (!FExclusive && !FMediaReadOnly && FDirectory != nullptr && FDirectory->Locks() != nullptr) {
        // The lock file lists table names without the data extension.
        FTableLocks = FDirectory->Locks()->FindOrAddTable(
            StripExtension(TrimText(FTableName), Engine().Settings().TableDataExtension));
    }
    // Shared tables on disk look at their data header's change counter through a shared view.
    FHeadView.Unmap();
    if (FTableLocks != nullptr && !FTemporary && !FOwnedData->InMemory()) {
        FHeadView.Map(FOwnedData->FileName(), 512);
    }
    bool took = FTableLocks != nullptr && FTableLocks->ReadLock();
    try {
        ReadHeaders();
        if (verify) {
            VerifyHeaders();
        }
    } catch (...) {
        if (took) {
            FTableLocks->ReadUnlock();
        }
        throw;
    }
    if (took) {
        FTableLocks->ReadUnlock();
    }
}

void TDataTable::Open(bool noUser, bool verify) {
    if (!noUser) {
        ++FUserCount;
    }
    if (FOpened) {
        return;
    }
    if (IsRemote()) {
        FOpened = true;
        return;
    }
    FIndexRecreated = false;
    FOpened = true;
    try {
        SetFileNames(FTemporary);
        OpenFiles(verify);
    } catch (...) {
        CloseFiles();
        FOpened = false;
        if (!noUser) {
            DecUseCount();
        }
        throw;
    }
}

void TDataTable::Open(const std::string& path, bool exclusive, bool readOnly, bool inMemory,
                      bool verify) {
    if (FOpened) {
        return;
    }
    FPath = path;
    FExclusive = exclusive;
    FReadOnly = readOnly;
    FStandAloneInMemory = inMemory;
    Open(true, verify);
}

void TDataTable::CloseFiles() {
    try {
        SettleJournal();
    } catch (...) {
        // A journal that cannot be settled stays hot for the next opener.
    }
    FJournal->Close();
    for (TBufferedFile* f : {static_cast<TBufferedFile*>(FOwnedBlob.get()),
                             static_cast<TBufferedFile*>(FOwnedIndex.get()),
                             static_cast<TBufferedFile*>(FOwnedData.get())}) {
        try {
            if (f != nullptr) {
                f->Close();
            }
        } catch (...) {
            // Closing goes on with the other files.
        }
    }
    SetFiles(nullptr, nullptr, nullptr);
    FHeadView.Unmap();
    FCachedRead = false;
    FTableLocks = nullptr;
    FIndexRecreated = false;
    FWritten = false;
}

void TDataTable::ReleaseAllLocks() {
    UnlockAll(false);
    UnlockAll(true);
    ReleaseSemaphores();
    if (FTableLocks != nullptr) {
        if ((FTableLocks->Flags() & TDataTableLocks::kWriteLocked) != 0 && FHoldsWriteLock) {
            FTableLocks->WriteUnlock(true);
        }
        FHoldsWriteLock = false;
        FTableLocks->ReadUnlock();
    }
}

void TDataTable::Close(bool force, bool noUser) {
    if (!FOpened) {
        return;
    }
    if (!noUser) {
        DecUseCount();
    }
    if (!force && (FInTransaction || FUserCount > 0 || (!noUser && !FExclusive && KeptOpen()))) {
        return;
    }
    if (FInTransaction) {
        try {
            Rollback(FDirectory != nullptr && FDirectory->RestrictedTransaction());
        } catch (...) {
            // Errors of the rollback are ignored here.
        }
    }
    if (IsRemote()) {
        FLockedRecords.ClearAll();
        FDeferredUnlocks.ClearAll();
        FReservedRecords.ClearAll();
        FTableLocked = FTableUnlockDeferred = false;
        FOpened = false;
        return;
    }
    try {
        if (FExclusive && !FReadOnly) {
            if (FTemporary && force) {
                DiscardCaches(true, false, false);
            } else {
                FlushTable(true, false, false, false, false);
            }
        }
        ReleaseAllLocks();
    } catch (...) {
        CloseFiles();
        FOpened = false;
        throw;
    }
    CloseFiles();
    FOpened = false;
}

void TDataTable::CreateFiles(const TTableDefinition& d) {
    ++FUserCount;
    FOpened = true;
    if (IsRemote()) {
        return;
    }
    SetFileNames(FTemporary);
    try {
        FOwnedData->CreateFile();
        uint8_t check[16] = {};
        if (d.Encrypted) {
            AddPassword(d.Password);
            GetPasswordDigest(d.Password, check);
        }
        FEncrypted = d.Encrypted;
        FOwnedData->SetTableInfo(d.LocaleID, d.UserMajor, d.LastAutoInc, d.BlobBlockSize,
                                 d.IndexPageSize, d.Description, d.Encrypted ? check : nullptr,
                                 d.Encrypted, d.UserMinor);
        FOwnedData->SetFieldDescriptors(static_cast<int32_t>(d.Fields.size()), d.Fields);
        FOwnedData->WriteHeader(true);
        FOwnedData->WriteFieldDescriptors();
        FOwnedData->ResetCache();
        FDataFile = FOwnedData.get();
        FOwnedIndex->SetPageSize(d.IndexPageSize);
        FOwnedIndex->CreateFile();
        FIndexFile = FOwnedIndex.get();
        FOwnedIndex->SetDescriptor(
            0, d.Indexes.empty() ? TIndexDescriptor::DefaultPrimary() : d.Indexes[0]);
        for (size_t i = 1; i < d.Indexes.size(); ++i) {
            FOwnedIndex->SetDescriptor(static_cast<int32_t>(i), d.Indexes[i]);
        }
        FOwnedIndex->SetDescriptor(
            kTextIndexSlot, d.TextIndex.empty() ? TIndexDescriptor::TextIndex() : d.TextIndex[0]);
        FOwnedIndex->WriteHeader(true);
        FOwnedIndex->WriteDescriptors(true);
        FOwnedIndex->ResetCache();
        if (FOwnedData->BlobFieldCount() > 0) {
            FOwnedBlob->SetBlockSize(d.BlobBlockSize);
            FOwnedBlob->CreateFile();
            FBlobFile = FOwnedBlob.get();
            FOwnedBlob->WriteHeader(true);
            FOwnedBlob->ResetCache();
        }
        // The new files are whole: the journal of their first writes goes now.
        FJournal->End();
    } catch (...) {
        try {
            FJournal->Finish();  // the files it covers are deleted below
        } catch (...) {
        }
        for (TBufferedFile* f : {static_cast<TBufferedFile*>(FOwnedBlob.get()),
                                 static_cast<TBufferedFile*>(FOwnedIndex.get()),
                                 static_cast<TBufferedFile*>(FOwnedData.get())}) {
            try {
                f->Close();
                if (f->Exists()) {
                    f->Delete();
                }
            } catch (...) {
            }
        }
        SetFiles(nullptr, nullptr, nullptr);
        FOpened = false;
        DecUseCount();
        throw;
    }
}

void TDataTable::DeleteFiles() {
    if (IsRemote()) {
        return;
    }
    SetFileNames(FTemporary);
    FOwnedData->Delete();
    FOwnedIndex->Delete();
    if (FOwnedBlob->Exists()) {
        FOwnedBlob->Delete();
    }
}

void TDataTable::RenameFiles(TDataDirectory* target, const std::string& newName, bool backup) {
    if (IsRemote()) {
        return;
    }
    SetFileNames(FTemporary);
    const TDataEngineSettings& s = Engine().Settings();
    const std::string& folder = target != nullptr ? target->Path() : FPath;
    struct TStep {
        TBufferedFile* File;
        const std::string& Ext;
        const std::string& BackupExt;
    };
    const std::string& dataExt = FTemporary ? s.TableDataTempExtension : s.TableDataExtension;
    const std::string& indexExt = FTemporary ? s.TableIndexTempExtension : s.TableIndexExtension;
    const std::string& blobExt = FTemporary ? s.TableBlobTempExtension : s.TableBlobExtension;
    for (TStep step : {TStep{FOwnedData.get(), dataExt, s.TableDataBackupExtension},
                       TStep{FOwnedIndex.get(), indexExt, s.TableIndexBackupExtension},
                       TStep{FOwnedBlob.get(), blobExt, s.TableBlobBackupExtension}}) {
        if (!step.File->Exists()) {
            continue;
        }
        std::string to = TableFileName(folder, newName, dataExt, backup ? step.BackupExt : step.Ext,
                                       step.File->InMemory());
        if (backup) {
            TEngineFile old;
            old.SetInMemory(step.File->InMemory());
            old.SetFileName(to);
            if (old.Exists()) {
                old.Delete();
            }
        }
        step.File->Rename(to);
    }
}

// --- Table-level locks -------------------------------------------------------------------------

bool TDataTable::LockRead() {
    if (FTableLocks == nullptr) {
        return CheckChanged();
    }
    if (FTableLocked) {
        return false;
    }
    return FTableLocks->ReadLock() ? CheckChanged(true) : false;
}

void TDataTable::UnlockRead() {
    if (FTableLocks == nullptr || FTableLocked) {
        return;
    }
    FTableLocks->ReadUnlock();
}

bool TDataTable::LockWrite() {
    if (FTableLocks == nullptr || FTableLocked) {
        return false;
    }
    bool had = (FTableLocks->Flags() & TDataTableLocks::kWriteLocked) != 0;
    bool tookByte = FTableLocks->WriteLock(!FInTransaction);
    if (!had) {
        FHoldsWriteLock = true;
    }
    return tookByte ? CheckChanged() : false;
}

void TDataTable::UnlockWrite() {
    if (FTableLocks == nullptr || FTableLocked) {
        return;
    }
    if (!FInTransaction) {
        SettleJournal();
    }
    FTableLocks->WriteUnlock(!FInTransaction);
    FHoldsWriteLock = false;
}

bool TDataTable::CheckChanged(bool forRead) {
    if (FDataFile == nullptr || !FDataFile->IsOpen()) {
        return false;
    }
    // No write has begun since the header was last read or written here (writers announce
    // theirs first): the files hold what the caches hold, and a journal left by a writer that
    // died before its announcement touched nothing. A writer still looks for such a journal,
    // since its own would take that journal's place.
    if (forRead && CacheCurrent()) {
        return false;
    }
    if (FTableLocks != nullptr) {
        // A writer that died half way through a flush left its journal: the lock held now
        // keeps every live writer out, so the journal is hot.
        RecoverJournal(true);
    }
    if (!FDataFile->HeaderChanged()) {
        return false;
    }
    FDataFile->FreeAll();
    if (FIndexFile != nullptr && FIndexFile->IsOpen()) {
        FIndexFile->ReadHeader();
        FIndexFile->FreeAll();
    }
    if (FBlobFile != nullptr && FBlobFile->IsOpen()) {
        FBlobFile->ReadHeader();
        FBlobFile->FreeAll();
    }
    return true;
}

// --- Reads from the cache without the read lock ------------------------------------------------

bool TDataTable::CacheCurrent() const {
    return FHeadView.Mapped() && FOwnedData != nullptr &&
           static_cast<int32_t>(FHeadView.LoadU32(0)) == FOwnedData->DiskChangeCounter();
}

bool TDataTable::BeginCachedRead() {
    if (FCachedRead || FTableLocks == nullptr || FTableLocked ||
        FTableUnlockDeferred || FInTransaction || FExclusive || StrictChangeDetection() ||
        (FTableLocks->Flags() & 7) != 0 || !CacheCurrent()) {
        return false;
    }
    FCachedRead = true;
    return true;
}

void TDataTable::EndCachedRead() {
    FCachedRead = false;
    // The read began holding no table lock: a read lock held now was taken on the way.
    if (FTableLocks != nullptr) {
        FTableLocks->ReadUnlock();
    }
}

void TDataTable::BeforeDiskRead() {
    if (!FCachedRead) {
        return;
    }
    FCachedRead = false;
    FTableLocks->ReadLock();
    // Under the read lock no writer is busy: an unchanged counter means the file still holds
    // the state the cache answered from.
    if (!CacheCurrent()) {
        throw ECachedReadOutdated{};
    }
}

bool TDataTable::AnnouncesWrites() const {
    return FTableLocks != nullptr && !FExclusive && FHeadView.Mapped();
}

void TDataTable::AnnounceWrite() {
    // The header's old bytes are in the sealed journal: a flush that dies from here on is
    // rolled back, counter included.
    const int32_t next =
        static_cast<int32_t>(static_cast<uint32_t>(FOwnedData->DiskChangeCounter()) + 1);
    uint8_t bytes[4];
    PutI32(bytes, next);
    FWriteAnnounced = true;
    {
        // Past the buffered file's own write, which would journal (and announce) again.
        // The caller's write follows at the file's position: it is kept.
        TUseGuard<TEngineFile> g(*FOwnedData);
        const int64_t resume = FOwnedData->Seek(1, 0);
        FOwnedData->Seek(0, 0);
        FOwnedData->TEngineFile::Write(bytes, 4);
        FOwnedData->NoteWrite(0, bytes, 4);
        FOwnedData->Seek(0, resume);
    }
    FOwnedData->SetDiskChangeCounter(next);
    // The header written at the end of the flush counts on from here, never back to a value
    // a reader validated.
    FOwnedData->AdvanceChangeCounter(next);
}

// --- Record locks and semaphores ---------------------------------------------------------------

bool TDataTable::LockRecord(int32_t n) {
    if (FTableLocked || FTableUnlockDeferred) {
        return false;
    }
    if (n <= 0 || FLockedRecords.GetBit(n)) {
        Raise(TARN_RECLOCKFAILED);
    }
    bool dropped = false;
    if (FReservedRecords.GetBit(n)) {
        FReservedRecords.ClearBit(n);
    } else if (!FDeferredUnlocks.GetBit(n) && !IsRemote()) {
        // Inside a transaction its byte keeps writers out and reads take no read lock: the
        // change check would only drop the transaction's unwritten changes.
        bool withRead = !StrictChangeDetection() && !FInTransaction;
        if (withRead) {
            dropped = LockRead() || dropped;
        }
        int tries = 0;
        while (!FOwnedData->LockRecord(n)) {
            if (withRead) {
                UnlockRead();
            }
            if (++tries > RetryCount()) {
                Raise(TARN_RECLOCKFAILED);
            }
            SleepMs(WaitTime());
            if (withRead) {
                dropped = LockRead() || dropped;
            }
        }
        // The read lock only guarded the change check; holding it would keep writers out.
        if (withRead) {
            UnlockRead();
        }
    }
    Grow(FLockedRecords, n);
    FLockedRecords.SetBit(n);
    FDeferredUnlocks.ClearBit(n);
    return dropped;
}

bool TDataTable::LockRecordRun(int32_t n, int32_t count) {
    const auto held = [this](int32_t r) {
        return FLockedRecords.GetBit(r) || FDeferredUnlocks.GetBit(r) || FReservedRecords.GetBit(r);
    };
    if (count <= 1 || n <= 0 || !FInTransaction || FTableLocked || FTableUnlockDeferred ||
        IsRemote() || FOwnedData->InMemory() || held(n)) {
        return LockRecord(n);
    }
    const TLockRegions limits = EngineLimits();
    count = static_cast<int32_t>(std::min<int64_t>(count, limits.MaxRecordCount - n + 1));
    // The run ends before the first record this table holds already: its byte is in the
    // process's list, and taking it again would be refused. Each set is searched once from n
    // (n itself is held by none).
    int64_t end = int64_t{n} + count;
    for (const TRecordsBitmap* set : {&FLockedRecords, &FDeferredUnlocks, &FReservedRecords}) {
        int32_t next = n;
        if (set->FindNextSet(next) && next < end) {
            end = next;
        }
    }
    const auto run = static_cast<int32_t>(end - n);
    // Record r's byte is TOP - r: the run's bytes end at record n's.
    if (run < 2 || !FOwnedData->LockRegion(true, limits.RecordLockRegionTop - (n + run - 1), run)) {
        return LockRecord(n);
    }
    Grow(FReservedRecords, n + run - 1);
    for (int32_t r = n + 1; r < n + run; ++r) {
        FReservedRecords.SetBit(r);
    }
    Grow(FLockedRecords, n);
    FLockedRecords.SetBit(n);
    return false;
}

bool TDataTable::DeferReservedRecord(int32_t n) {
    // A reserved record is never in LockedRecords: LockRecord takes it out of the reserve.
    if (!FInTransaction || FTableLocked || FTableUnlockDeferred || !FReservedRecords.GetBit(n)) {
        return false;
    }
    FReservedRecords.ClearBit(n);
    Grow(FDeferredUnlocks, n);
    FDeferredUnlocks.SetBit(n);
    return true;
}

void TDataTable::ReleaseReservedRecords() {
    if (!FReservedRecords.AnySet()) {
        return;
    }
    if (!IsRemote() && FOwnedData->IsOpen()) {
        FOwnedData->UnlockRecords(FReservedRecords);
    }
    FReservedRecords.ClearAll();
}

void TDataTable::UnlockRecord(int32_t n) {
    if (FTableLocked) {
        return;
    }
    if (!FLockedRecords.GetBit(n) && !FDeferredUnlocks.GetBit(n)) {
        Raise(TARN_UNLOCKFAILED);
    }
    if (FInTransaction) {
        Grow(FDeferredUnlocks, n);
        FDeferredUnlocks.SetBit(n);
        FLockedRecords.ClearBit(n);
        return;
    }
    if (!IsRemote() && !FOwnedData->UnlockRecord(n)) {
        Raise(TARN_UNLOCKFAILED);
    }
    FLockedRecords.ClearBit(n);
    FDeferredUnlocks.ClearBit(n);
}

void TDataTable::LockTable() {
    if (FTableLocked || FLockedRecords.AnySet() || FDeferredUnlocks.AnySet() ||
        FReservedRecords.AnySet()) {
        Raise(TARN_LOCKED);
    }
    if (!FTableUnlockDeferred && !IsRemote()) {
        int tries = 0;
        while (!FOwnedData->LockAllRecords()) {
            if (++tries > RetryCount()) {
                Raise(TARN_LOCKED);
            }
            SleepMs(WaitTime());
        }
        if (FTableLocks != nullptr && (FTableLocks->Flags() & 7) == 0) {
            CheckChanged();
        }
    }
    FTableUnlockDeferred = false;
    FTableLocked = true;
}

void TDataTable::UnlockTable() {
    if (!FTableLocked) {
        return;
    }
    if (FInTransaction) {
        FTableUnlockDeferred = true;
        FTableLocked = false;
        return;
    }
    if (!IsRemote() && !FOwnedData->UnlockAllRecords()) {
        Raise(TARN_UNLOCKFAILED);
    }
    FTableLocked = false;
    FTableUnlockDeferred = false;
}

void TDataTable::UnlockAll(bool deferredOnly) {
    if (!deferredOnly) {
        ReleaseReservedRecords();
    }
    TRecordsBitmap& set = deferredOnly ? FDeferredUnlocks : FLockedRecords;
    const bool local = !IsRemote() && FOwnedData->IsOpen();
    if (local) {
        FOwnedData->UnlockRecords(set);
    }
    set.ClearAll();
    bool& tableFlag = deferredOnly ? FTableUnlockDeferred : FTableLocked;
    if (tableFlag) {
        if (local) {
            FOwnedData->UnlockAllRecords();
        }
        tableFlag = false;
    }
}

bool TDataTable::LockSemaphore(int32_t n) {
    if (n < 1 || n > kMaxSemaphores) {
        return false;
    }
    if (!IsRemote()) {
        int tries = 0;
        while (!FOwnedData->LockSemaphore(n)) {
            if (++tries > RetryCount()) {
                return false;
            }
            SleepMs(WaitTime());
        }
    }
    FSemaphores.SetBit(n);
    return true;
}

bool TDataTable::UnlockSemaphore(int32_t n) {
    if (n < 1 || n > kMaxSemaphores) {
        return false;
    }
    if (!IsRemote() && !FOwnedData->UnlockSemaphore(n)) {
        return false;
    }
    FSemaphores.ClearBit(n);
    return true;
}

void TDataTable::ReleaseSemaphores() {
    for (int32_t n = 0; FSemaphores.FindNextSet(n);) {
        UnlockSemaphore(n);
    }
    FSemaphores.ClearAll();
}

// --- Transactions ------------------------------------------------------------------------------

void TDataTable::StartTrans(bool restricted) {
    if (FReadOnly || FInTransaction) {
        return;
    }
    if (!IsRemote()) {
        if (FExclusive) {
            FlushTable(false, false, false, false, false);
        }
        if (restricted) {
            if (FTableLocks != nullptr && FTableLocks->TransLock()) {
                CheckChanged();
            }
        } else {
            // The all-tables lock holds every byte. Nobody else writes an exclusive table, so
            // its headers need no second look.
            if (FTableLocks != nullptr) {
                FTableLocks->SetFlags(FTableLocks->Flags() | TDataTableLocks::kTransLocked);
            }
            if (!FExclusive) {
                CheckChanged();
            }
        }
    }
    FInTransaction = true;
}

void TDataTable::Commit(bool end, bool flush, bool restricted, bool lockHeld) {
    if (!FInTransaction) {
        return;
    }
    FInTransaction = false;
    bool local = !IsRemote();
    bool tookWrite = false;
    try {
        if (local && restricted && FTableLocks != nullptr && !lockHeld) {
            FTableLocks->WriteLock(false);
            tookWrite = true;
        }
        if (local) {
            // A commit in steps under the table's write lock keeps its journal file for the
            // next step (no file made and deleted at each), and deletes it under the lock of
            // the last one.
            FJournal->KeepForNextCommit(!end && tookWrite && !FTableLocks->Owner()->NoLocking());
            FlushTable(end, false, flush, false, false);
            FJournal->KeepForNextCommit(false);
            if (tookWrite && end) {
                FJournal->DropKept();
            }
        }
    } catch (...) {
        FJournal->KeepForNextCommit(false);
        if (tookWrite) {
            try {
                FTableLocks->WriteUnlock(false);
            } catch (...) {
            }
        }
        FInTransaction = true;
        // A flush that stopped half way goes back whole; the transaction's changes are gone.
        try {
            SettleJournal();
        } catch (...) {
        }
        throw;
    }
    if (tookWrite) {
        FTableLocks->WriteUnlock(false);
    }
    if (end && local && restricted && FTableLocks != nullptr) {
        FTableLocks->TransUnlock();
    }
    UnlockAll(true);
    if (!end) {
        FInTransaction = true;
    }
}

void TDataTable::Rollback(bool restricted) {
    if (!FInTransaction) {
        return;
    }
    FInTransaction = false;
    bool local = !IsRemote();
    if (local) {
        DiscardCaches(true, true, true);
        DropKeptJournal();
    }
    UnlockAll(true);
    if (local && restricted && FTableLocks != nullptr) {
        FTableLocks->TransUnlock();
    }
}

void TDataTable::DropKeptJournal() noexcept {
    if (!FJournal->KeptShared()) {
        return;
    }
    try {
        const bool take = (FTableLocks->Flags() & TDataTableLocks::kWriteLocked) == 0;
        if (take) {
            FTableLocks->WriteLock(false);
        }
        try {
            FJournal->DropKept();
        } catch (...) {
        }
        if (take) {
            FTableLocks->WriteUnlock(false);
        }
    } catch (...) {
    }
    // Not deleted (the lock was refused): left for the next recovery, which discards it.
    FJournal->Close();
}

// --- Writing and caches ------------------------------------------------------------------------

[[gnu::hot]]
void TDataTable::MarkHeadersChanged(bool data, bool index, bool blob) {
    if (data && FDataFile != nullptr && FDataFile->IsOpen()) {
        FDataFile->MarkHeaderChanged();
    }
    if (index && FIndexFile != nullptr && FIndexFile->IsOpen()) {
        FIndexFile->MarkHeaderChanged();
    }
    if (blob && FBlobFile != nullptr && FBlobFile->IsOpen()) {
        FBlobFile->MarkHeaderChanged();
    }
}

[[gnu::hot]]
void TDataTable::FlushTable(bool trim, bool forceData, bool forceOS, bool forceBlob,
                            bool forceIndex) {
    if (FReadOnly) {
        return;
    }
    if (FInTransaction) {
        MarkHeadersChanged(forceData, forceIndex, forceBlob);
        return;
    }
    bool osFlush = forceOS || ForceBufferFlush();
    bool dataUnits = false;
    bool others = false;
    FFlushing = true;
    JournalFlushAhead(forceData, forceBlob, forceIndex);
    if (FOwnedData->IsOpen()) {
        dataUnits = FOwnedData->WriteDirty(false);
        bool desc = FOwnedData->WriteFieldDescriptors();
        if ((dataUnits || desc) && osFlush) {
            FOwnedData->Flush();
        }
    }
    if (FOwnedIndex->IsOpen()) {
        bool wrote = FOwnedIndex->WriteDirty(false);
        bool header = FOwnedIndex->WriteHeader(forceIndex || wrote);
        bool desc = FOwnedIndex->WriteDescriptors(false);
        if ((wrote || header || desc) && osFlush) {
            FOwnedIndex->Flush();
        }
        others = others || wrote || header || desc;
        if (trim) {
            FOwnedIndex->Trim();
        }
    }
    if (FOwnedBlob->IsOpen() && FOwnedData->IsOpen() && FOwnedData->BlobFieldCount() > 0) {
        bool wrote = FOwnedBlob->WriteDirty(false);
        bool header = FOwnedBlob->WriteHeader(forceBlob || wrote);
        if ((wrote || header) && osFlush) {
            FOwnedBlob->Flush();
        }
        others = others || wrote || header;
        if (trim) {
            FOwnedBlob->Trim();
        }
    }
    // The data header goes last: any change advances its change counter, which other sessions
    // compare, and an exclusive table's journal takes that write as the flush's completion.
    if (FOwnedData->IsOpen()) {
        FJournal->StepWritten();
        if (FOwnedData->WriteHeader(forceData || dataUnits || others) && osFlush) {
            FOwnedData->Flush();
        }
        if (trim) {
            FOwnedData->Trim();
        }
    }
    // Every file is written: the flush is complete (a commit over several tables keeps the
    // journal until its commit record is gone).
    FJournal->End();
    FFlushing = false;
}

void TDataTable::JournalFlushAhead(bool forceData, bool forceBlob, bool forceIndex) {
    if (!JournalsWrites()) {
        return;
    }
    // The units and headers FlushTable is about to write, journaled in one go: the journal is
    // then sealed once, by the first write, instead of once for each file and header.
    bool others = false;
    if (FOwnedIndex->IsOpen()) {
        const bool units = FOwnedIndex->JournalDirty();
        if (units || forceIndex || FOwnedIndex->HeaderMarked()) {
            JournalAhead(*FOwnedIndex, 0, 512);
            others = true;
        }
    }
    if (FOwnedBlob->IsOpen() && FOwnedData->BlobFieldCount() > 0) {
        const bool units = FOwnedBlob->JournalDirty();
        if (units || forceBlob || FOwnedBlob->HeaderMarked()) {
            JournalAhead(*FOwnedBlob, 0, 512);
            others = true;
        }
    }
    const bool units = FOwnedData->JournalDirty();
    if (units || others || forceData || FOwnedData->HeaderMarked()) {
        JournalAhead(*FOwnedData, 0, 512);
        FJournal->MarkDataHeader();
    }
}

void TDataTable::BeforeWrite(TBufferedFile& file, int64_t pos, int64_t count) {
    if (!JournalsWrites()) {
        return;
    }
    if (!FJournal->Active()) {
        FWriteAnnounced = false;
    }
    const bool announce = !FWriteAnnounced && AnnouncesWrites();
    if (announce) {
        FJournal->BeforeWrite(*FOwnedData, 0, 512, true);
    }
    FJournal->BeforeWrite(file, pos, count);
    if (announce) {
        AnnounceWrite();
    }
}

void TDataTable::JournalAhead(TBufferedFile& file, int64_t pos, int64_t count) {
    if (JournalsWrites()) {
        if (!FJournal->Active()) {
            FWriteAnnounced = false;
        }
        FJournal->BeforeWrite(file, pos, count, true);
    }
}

bool TDataTable::JournalsWrites() const {
    return FOpened && !FReadOnly && !FTemporary && !IsRemote() && FOwnedData != nullptr &&
           FOwnedData->IsOpen() && !FOwnedData->InMemory();
}

void TDataTable::SettleJournal() {
    if (!FJournal->Active()) {
        FFlushing = false;
        return;
    }
    if (FFlushing) {
        FFlushing = false;
        FJournal->Abandon();
        DiscardCaches(true, true, true);
        return;
    }
    FJournal->End();
}

void TDataTable::DiscardCaches(bool trim, bool rereadHeaders, bool resetIndex) {
    for (TBufferedFile* f : {FDataFile, FIndexFile, FBlobFile}) {
        if (f == nullptr || !f->IsOpen()) {
            continue;
        }
        f->FreeAll();
        if (trim) {
            f->Trim();
        }
        if (rereadHeaders) {
            f->ReadHeader();
        }
    }
    if (resetIndex && FIndexFile != nullptr && FIndexFile->IsOpen()) {
        FOwnedIndex->ReadDescriptors();
        FOwnedIndex->ResetCache();
    }
}

void TDataTable::FlushOS() {
    if (FReadOnly || ForceBufferFlush()) {
        return;
    }
    for (TBufferedFile* f : {FDataFile, FIndexFile, FBlobFile}) {
        if (f != nullptr && f->IsOpen()) {
            f->Flush();
        }
    }
}

void TDataTable::EmptyTable() {
    for (TBufferedFile* f : {FDataFile, FIndexFile, FBlobFile}) {
        if (f != nullptr && f->IsOpen()) {
            f->Empty();
        }
    }
    DiscardCaches(true, false, false);
}

void TDataTable::EmptyIndexFile() {
    if (FIndexFile == nullptr || !FIndexFile->IsOpen()) {
        return;
    }
    FIndexFile->Empty();
    FIndexFile->FreeAll();
    FIndexFile->Trim();
}

void TDataTable::ReplaceIndexDesc(int32_t slot, const TIndexDescriptor& definition) {
    FOwnedIndex->SetDescriptor(slot, definition);
    // The header's change counter moves, so other sessions read the new descriptor and root.
    FOwnedIndex->MarkHeaderChanged();
}

void TDataTable::UpdateIndexDesc(int32_t slot, const TIndexDescriptor& definition) {
    FOwnedIndex->SetDescriptorFields(slot, definition);
    FOwnedIndex->MarkHeaderChanged();
}

void TDataTable::SetFieldDesc(int32_t n, const TFieldDescriptor& descriptor) {
    FOwnedData->ModifyFieldDescriptor(n, descriptor);
    FOwnedData->MarkHeaderChanged();
}

void TDataTable::ReadHeaders() {
    FOwnedData->ReadHeader();
    if (FOwnedIndex->IsOpen()) {
        FOwnedIndex->ReadHeader();
    }
    if (FOwnedBlob->IsOpen() && FOwnedData->BlobFieldCount() > 0) {
        FOwnedBlob->ReadHeader();
    }
}

void TDataTable::VerifyHeaders() {
    FOwnedData->VerifyHeader();
    if (!FIndexRecreated && FOwnedIndex->IsOpen()) {
        FOwnedIndex->VerifyHeader();
    }
    if (FOwnedBlob->IsOpen() && FOwnedData->BlobFieldCount() > 0) {
        FOwnedBlob->VerifyHeader();
    }
}

std::string TDataTable::IndexBackupFileName(const TDataDirectory* database) const {
    const TDataEngineSettings& s = Engine().Settings();
    const std::string& dataExt = FTemporary ? s.TableDataTempExtension : s.TableDataExtension;
    return TableFileName(database != nullptr ? database->Path() : FPath, FTableName, dataExt,
                         s.TableIndexBackupExtension, FOwnedIndex->InMemory());
}

void TDataTable::BackupIndexFile(TDataDirectory* database) {
    FlushTable(false, false, false, false, false);
    FOwnedIndex->BackupTo(IndexBackupFileName(database), 0, 100, nullptr, nullptr);
}

void TDataTable::FinishIndexBackup(TDataDirectory* database, bool keep, bool deleteBackup) {
    std::string name = IndexBackupFileName(database);
    bool inMemory = FOwnedIndex->InMemory();
    if (!keep) {
        FOwnedIndex->FreeAll();
        FOwnedIndex->RestoreFrom(name, nullptr, 100, nullptr);
        FOwnedIndex->ReadHeader();
        FOwnedIndex->ReadDescriptors();
    }
    TEngineFile backup;
    backup.SetInMemory(inMemory);
    backup.SetFileName(name);
    if (deleteBackup) {
        if (backup.Exists()) {
            backup.Delete();
        }
        return;
    }
    if (database == nullptr || database == FDirectory || !backup.Exists()) {
        return;
    }
    // The backup moves to the table's own folder, unless that folder is the one it was made in
    // under another spelling (another delimiter or case): then it already stands in place.
    std::string own = IndexBackupFileName(nullptr);
    if (SamePath(name, own, inMemory)) {
        return;
    }
    TEngineFile old;
    old.SetInMemory(inMemory);
    old.SetFileName(own);
    if (old.Exists()) {
        old.Delete();
    }
    backup.Open();
    backup.BackupTo(own, 0, 100, nullptr, nullptr);
    backup.Close();
    backup.Delete();
}

// --- Passwords ---------------------------------------------------------------------------------

void TDataTable::AddPassword(const std::string& text) {
    if (TDataSession* s = Session()) {
        s->AddPassword(text);
        return;
    }
    if (text.empty()) {
        return;
    }
    for (const auto& p : FOwnPasswords) {
        if (p->SameText(text)) {
            return;
        }
    }
    auto p = std::make_unique<TDataPassword>(nullptr);
    p->SetText(text);
    FOwnPasswords.push_back(std::move(p));
}

TDataPassword* TDataTable::LookUpPassword(const uint8_t* checkValue, const std::string* text) {
    if (TDataSession* s = Session()) {
        return checkValue != nullptr ? s->FindPasswordByCheckValue(checkValue)
                                     : s->FindPasswordByText(*text);
    }
    for (const auto& p : FOwnPasswords) {
        if (checkValue != nullptr ? p->MatchesCheckValue(checkValue) : p->SameText(*text)) {
            return p.get();
        }
    }
    return nullptr;
}

bool TDataTable::AskPassword() {
    std::string offered;
    if (TDataSession* s = Session()) {
        if (!s->DoPassword(offered)) {
            return false;
        }
    } else if (!OnPassword || !OnPassword(offered)) {
        return false;
    }
    if (!offered.empty()) {
        AddPassword(offered);
    }
    return true;
}

void TDataTable::FindPassword(const uint8_t* checkValue) {
    for (;;) {
        if (TDataPassword* p = LookUpPassword(checkValue, nullptr)) {
            FPassword = std::make_unique<TDataPassword>(Session());
            FPassword->Assign(*p);
            return;
        }
        if (!AskPassword()) {
            Raise(TARN_NOTSUFFTABLERIGHTS);
        }
    }
}

void TDataTable::GetPasswordDigest(const std::string& text, uint8_t* checkValue) {
    AddPassword(text);
    TDataPassword* p = LookUpPassword(nullptr, &text);
    while (p == nullptr) {
        if (!AskPassword()) {
            Raise(TARN_NOTSUFFTABLERIGHTS);
        }
        p = LookUpPassword(nullptr, &text);
    }
    FPassword = std::make_unique<TDataPassword>(Session());
    FPassword->Assign(*p);
    FPassword->MakeCheckValue(checkValue);
}

std::string TDataTable::GetPasswordText() const {
    return FPassword != nullptr ? FPassword->Text() : std::string();
}

bool TDataTable::HasPassword() const {
    return FPassword != nullptr;
}

void TDataTable::EncryptBuffer(uint8_t* buffer, size_t length) {
    if (FPassword != nullptr) {
        FPassword->Encrypt(buffer, length);
    }
}

void TDataTable::DecryptBuffer(uint8_t* buffer, size_t length) {
    if (FPassword != nullptr) {
        FPassword->Decrypt(buffer, length);
    }
}

void TDataTable::SetHeader(const std::string& description, uint16_t userMajor, uint16_t userMinor,
                           const std::string& password, bool encrypted) {
    uint8_t check[16] = {};
    if (encrypted) {
        GetPasswordDigest(password, check);
    }
    FEncrypted = encrypted;
    FOwnedData->SetTableInfo(FOwnedData->LocaleID(), userMajor, FOwnedData->LastAutoInc(),
                             FOwnedData->BlobBlockSize(), FOwnedData->IndexPageSize(), description,
                             encrypted ? check : nullptr, encrypted, userMinor);
}

// --- Remote tables -----------------------------------------------------------------------------

void TDataTable::ReadRemoteInfo() {
    TDataSession* s = Session();
    assert(s != nullptr && "only a table of a database has a session's reply to read");
    const bool readOnly = s->ReadParamByte() != 0;
    const bool mediaReadOnly = s->ReadParamByte() != 0;
    FOwnedData->LoadRemoteInfo(*s);
    FOwnedIndex->LoadRemoteInfo(*s);
    FOwnedBlob->LoadRemoteInfo(*s);
    FOwnedIndex->SetPageSize(FOwnedData->IndexPageSize());
    FOwnedBlob->SetBlockSize(FOwnedData->BlobBlockSize());
    FMediaReadOnly = mediaReadOnly;
    FReadOnly = readOnly || mediaReadOnly;
}

void TDataTable::ReadRemoteState() {
    TDataSession* s = Session();
    assert(s != nullptr && "only a table of a database has a session's reply to read");
    FOwnedData->LoadRemoteCounts(*s);
}

void TDataTable::SetRemotePassword(const std::string& text) {
    if (text.empty()) {
        FPassword.reset();
        return;
    }
    auto password = std::make_unique<TDataPassword>(Session());
    password->SetText(text);
    FPassword = std::move(password);
}

}  // namespace tarn
