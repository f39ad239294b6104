/*
 * Ties the row, index, BLOB and published-update files of one table into a unit that opens,
 * flushes, commits, rolls back and closes together. The file managers do the reading and writing;
 * the code here decides which of them exist, the order in which they are called and what happens
 * when one fails. A flush sends all changed files through one rollback journal, so that they
 * change together or not at all. The lock state held for the table decides whether headers are
 * re-read and caches trimmed. A running sum of the row, index and BLOB change counters is kept up
 * to date by steps and recounted when the set of managers changes. BLOBs and published entries
 * share one work stream for compression, so those calls must not nest.
 */
#include "engines/wrendb/storage/wdb_table_manager.h"

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/storage/wdb_table_names.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/foundation/wdb_value.h"
#include "engines/wrendb/storage/wdb_blob_manager.h"
#include "engines/wrendb/storage/wdb_index_navigator.h"
#include "engines/wrendb/storage/wdb_published_updates_manager.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "engines/wrendb/foundation/wdb_session_status_texts.h"
#include "engines/wrendb/storage/wdb_storage_texts.h"
#include "engines/wrendb/storage/wdb_table_journal.h"

namespace wrendb {

TWDBTableManager::TWDBTableManager(TWDBEngineManager& engine, TWDBSessionManager* session,
                                   TWDBFileManager& fileManager, TWDBStorageDatabase database,
                                   TWDBStorageTable table)
    : FEngine(&engine),
      FSession(session),
      FFileManager(&fileManager),
      FDatabase(std::move(database)),
      FTable(std::move(table)) {}

TWDBTableManager::~TWDBTableManager() {
    try {
        Close();
    } catch (...) {
        // Destructors never throw.
    }
    // Must follow Close, which may have just parked the row manager here. Dropping it now frees it
    // while the rest of this object, which it was built with a reference to, still stands.
    FKeptRowsetManager.reset();
}

const TWDBEngineManagerSettings& TWDBTableManager::Settings() const {
    return FEngine->Settings();
}

// The session's character set wins; the engine's setting serves only a manager without a session.
int32_t TWDBTableManager::CharacterSet() const {
    return FSession != nullptr ? FSession->GetCharacterSet() : Settings().CharacterSet();
}

std::u16string TWDBTableManager::GetDatabasePath() const {
    return ResolveDatabasePath(Settings(), FDatabase.Path);
}

bool TWDBTableManager::HoldsExclusive() const noexcept {
    return (FLockState & LockStateBit(kLockTypeExclusive)) != 0;
}

// The write lock alone does not count here, although FilesChanged does accept it as proof that the
// files are current.
bool TWDBTableManager::HoldsTableForWrite() const noexcept {
    return (FLockState &
            (LockStateBit(kLockTypeExclusive) | LockStateBit(kLockTypeTransaction))) != 0;
}

// Temporary, transient and in-memory tables are flushed without a journal. Journal() does not test
// this itself, so callers that start a flush or a hold must ask here first.
bool TWDBTableManager::UsesJournal() const {
    return !FTable.Transient && !FTable.Temporary && !FFileManager->IsInMemory();
}

bool TWDBTableManager::ForceFlush() const {
    return FSession != nullptr && FSession->ForceBufferFlush;
}

// Must run before rows are written past the end of the row file, so that the journal records the
// old length. Repeated calls cost little: while a hold is in place HoldForAppend returns at once.
void TWDBTableManager::HoldJournalForAppend(TWDBTableFileManager& file) {
    // A work copy that dies is deleted whole (see TWDBTableFileManager::WriteHeader).
    if (UsesJournal() && !FTable.IsWorkingCopy) {
        Journal().HoldForAppend(file);
    }
}

// Built on first use. Commit and Rollback test FJournal directly instead, so a table that never
// journaled does not get one just to release nothing.
TWDBTableJournal& TWDBTableManager::Journal() {
    if (!FJournal) {
        FJournal = std::make_unique<TWDBTableJournal>(*this);
    }
    return *FJournal;
}

// ---- Files ----

std::unique_ptr<TWDBRowsetManager> TWDBTableManager::CreateRowsetManager() {
    return std::make_unique<TWDBRowsetManager>(*this);
}

std::unique_ptr<TWDBBlobManager> TWDBTableManager::CreateBlobManager() {
    return std::make_unique<TWDBBlobManager>(*this);
}

std::unique_ptr<TWDBPublishedUpdatesManager> TWDBTableManager::CreatePublishedUpdatesManager() {
    return std::make_unique<TWDBPublishedUpdatesManager>(*this);
}

// Lists the open managers in the order rows, indexes, BLOBs, published updates, which flush,
// commit and rollback all follow. The pointers are borrowed from the owning members and are dead
// after Close.
TWDBTableManager::TFileManagerList TWDBTableManager::FileManagers() const {
    TFileManagerList result;
    if (FRowsetManager) {
        result.push_back(FRowsetManager.get());
    }
    if (FIndexManager) {
        result.push_back(FIndexManager.get());
    }
    if (FBlobManager) {
        result.push_back(FBlobManager.get());
    }
    if (FPublishedManager) {
        result.push_back(FPublishedManager.get());
    }
    return result;
}

// Either every file the table needs is open on return, or none is and the exception goes on to the
// caller. Calling it on an open table does nothing.
void TWDBTableManager::Open() {
    if (IsOpen()) {
        return;
    }
    try {
        FRowsetManager = TakeKeptRowsetManager();
        if (!FRowsetManager) {
            FRowsetManager = CreateRowsetManager();
        }
        // Has to come before the manager's Open: FileCounterMoved adds only steps, so the sum must
        // already contain the counter the manager starts with. The index and BLOB managers below
        // are counted in the same way.
        RecountChangeNumber();
        FRowsetManager->Open();
        // Without a base table, or with one that has no indexes, no index manager is made, and the
        // other methods skip the null slot.
        if (FBaseTable != nullptr && FBaseTable->Indexes().Count() > 0) {
            FIndexManager = CreateIndexManager();
            RecountChangeNumber();
            FIndexManager->Open();
        }
        if (FTable.HasBlobColumns) {
            FBlobManager = CreateBlobManager();
            RecountChangeNumber();
            FBlobManager->Open();
        }
        if (FTable.Published) {
            // No recount is needed, since the published-updates file is not part of the change
            // number.
            FPublishedManager = CreatePublishedUpdatesManager();
            FPublishedManager->Open();
        }
    } catch (...) {
        FPublishedManager.reset();
        FBlobManager.reset();
        FIndexManager.reset();
        FRowsetNavigator.reset();
        FRowsetManager.reset();
        // The three counted managers are gone, so this sets the change number back to 0.
        RecountChangeNumber();
        throw;
    }
}

// Closes the row file last, and lets its manager survive with its cache for the next Open. All
// slots are emptied even when a file fails to close; the first failure is rethrown at the end and
// later ones are dropped.
void TWDBTableManager::Close() {
    // Each manager closes on its own, so one failing file does not keep the others open.
    std::exception_ptr failure;
    for (auto* manager : {static_cast<TWDBTableFileManager*>(FPublishedManager.get()),
                          static_cast<TWDBTableFileManager*>(FBlobManager.get()),
                          static_cast<TWDBTableFileManager*>(FIndexManager.get()),
                          static_cast<TWDBTableFileManager*>(FRowsetManager.get())}) {
        if (manager == nullptr) {
            continue;
        }
        try {
            if (manager == FRowsetManager.get()) {
                // Only the row manager is closed this way; whether it really kept a cache is asked
                // below through HoldsKeptCache.
                manager->CloseKeepingCache();
            } else {
                manager->Close();
            }
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    FPublishedManager.reset();
    FBlobManager.reset();
    FKeyNavigators.clear();
    FKeptRowKeys.clear();
    FIndexManager.reset();
    FRowsetNavigator.reset();
    // A failure in any of the files, not just the row file, gives the cache up, so the next Open
    // starts with a fresh row manager.
    if (FRowsetManager && FRowsetManager->HoldsKeptCache() && !failure) {
        FKeptRowsetManager = std::move(FRowsetManager);
        // The description as it was at closing is saved with the manager, because FTable may
        // differ by the next Open; TakeKeptRowsetManager compares the two.
        FKeptRowsetTable = FTable;
    }
    FRowsetManager.reset();
    RecountChangeNumber();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Hands over the parked manager at most once: the move empties the slot whether or not the manager
// still fits. Null means that none was kept or that the table's description changed, and Open then
// creates a new one.
std::unique_ptr<TWDBRowsetManager> TWDBTableManager::TakeKeptRowsetManager() {
    std::unique_ptr<TWDBRowsetManager> kept = std::move(FKeptRowsetManager);
    // A renamed, restructured or re-budgeted table starts a fresh manager.
    const TWDBStorageTable& was = FKeptRowsetTable;
    if (kept && (was.OriginalName != FTable.OriginalName ||
                 was.StructureChecksum != FTable.StructureChecksum ||
                 was.RowSize != FTable.RowSize || was.Encrypted != FTable.Encrypted ||
                 was.MaxRowBufferSize != FTable.MaxRowBufferSize ||
                 was.Temporary != FTable.Temporary || was.Transient != FTable.Transient)) {
        kept.reset();
    }
    return kept;
}

// ---- Transactions ----

void TWDBTableManager::FlushFiles(bool flushToDisk) {
    // The list is taken once, so the check, the recording and the writing all work on the same
    // managers.
    const TFileManagerList managers = FileManagers();
    bool any = false;
    for (TWDBTableFileManager* manager : managers) {
        any = any || manager->NeedsFlush();
    }
    if (!any) {
        // Nothing to write also means no Begin and no End, so a journal held for an append stays
        // held. Commit relies on this when it calls ReleaseAppend after the flush.
        return;
    }
    if (!UsesJournal()) {
        for (TWDBTableFileManager* manager : managers) {
            // Without a journal, one changed file is enough to have the headers of all open files
            // written, including those that need no flush.
            manager->WriteHeader(flushToDisk);
        }
        return;
    }
    // One journal covers the flush of every file: all of them are written, or none.
    TWDBTableJournal& journal = Journal();
    journal.Begin();
    try {
        std::vector<TWDBTableFileManager*> flushing;
        for (TWDBTableFileManager* manager : managers) {
            if (manager->NeedsFlush()) {
                std::vector<TWDBFlushRegion> regions;
                int64_t fileSize = 0;
                manager->PrepareFlush(regions, fileSize);
                // Protect reads the old bytes from the file itself, so every changed file must
                // pass through here before the first ExecuteFlush below overwrites anything.
                journal.Protect(*manager, regions, fileSize);
                flushing.push_back(manager);
            }
        }
        // One seal for all files, between the last recording and the first overwrite. Were a file
        // written earlier, a crash could leave it changed with no whole journal to restore it
        // from.
        journal.Seal(flushToDisk);
        for (TWDBTableFileManager* manager : flushing) {
            manager->ExecuteFlush(flushToDisk);
        }
    } catch (...) {
        // If the journal was sealed, files already written by the loop above are rolled back along
        // with the one that failed. A held append ends here too.
        journal.Abort();
        throw;
    }
    // The journal's removal is the commit point. With a held append the depth goes from 1 to 2 at
    // Begin and back to 1 here, which End takes as the end of the hold, setting it to 0 and
    // removing the journal.
    journal.End();
}

void TWDBTableManager::StartTransaction() {
    for (TWDBTableFileManager* manager : FileManagers()) {
        manager->StartTransaction();
    }
}

// If the flush throws, no manager's Commit runs, so the managers are not told of a commit whose
// files were rolled back.
void TWDBTableManager::Commit(bool flushToDisk) {
    FlushFiles(flushToDisk);
    // Held still: no flush counted the appended runs, which go again.
    if (FJournal) {
        FJournal->ReleaseAppend();
    }
    for (TWDBTableFileManager* manager : FileManagers()) {
        manager->Commit(flushToDisk, true);
    }
}

void TWDBTableManager::Rollback() {
    if (FJournal) {
        // Runs before the managers roll back, so the appended runs are already cut from the row
        // file, provided the journal could be applied.
        FJournal->ReleaseAppend();
    }
    for (TWDBTableFileManager* manager : FileManagers()) {
        manager->Rollback();
    }
}

// Unlike Commit, this leaves a held append alone when no file needs flushing. Caches are trimmed
// only under the exclusive lock.
void TWDBTableManager::Flush(bool flushToDisk) {
    FlushFiles(flushToDisk);
    if (HoldsExclusive()) {
        for (TWDBTableFileManager* manager : FileManagers()) {
            manager->TrimCache(true);
        }
    }
}

void TWDBTableManager::Synchronize() {
    for (TWDBTableFileManager* manager : FileManagers()) {
        manager->Synchronize();
    }
}

bool TWDBTableManager::FilesChanged(bool /*flag*/) {
    // The files are known to be current while this session holds the table for writing, or
    // while a file has changes of its own not yet written (re-reading a header then would
    // drop them).
    const uint8_t holding = LockStateBit(kLockTypeExclusive) | LockStateBit(kLockTypeWrite) |
                            LockStateBit(kLockTypeTransaction);
    // FInFilesChanged stops recursion: should CheckChanged lead back here, the inner call answers
    // false at once.
    if ((FLockState & holding) != 0 || FInFilesChanged) {
        return false;
    }
    // An information table in memory lies in its session's own folder of this process: only
    // its session's fill writes it, so no one else can have changed it.
    if (FTable.Information && FFileManager->IsInMemory()) {
        return false;
    }
    const TFileManagerList managers = FileManagers();
    // A single file that is not in shared mode, or has unwritten changes, settles the answer for
    // the whole table. This loop finishes before the first CheckChanged, so no header is re-read
    // when any file holds pending changes.
    for (TWDBTableFileManager* manager : managers) {
        if (manager->Mode() != kTableFileModeShared || manager->NeedsFlush()) {
            return false;
        }
    }
    FInFilesChanged = true;
    struct Guard {
        bool& flag;
        // Clears the flag even when CheckChanged throws; left set, it would make every later call
        // answer false.
        ~Guard() { flag = false; }
    } guard{FInFilesChanged};
    bool changed = false;
    for (TWDBTableFileManager* manager : managers) {
        // There is no early exit after the first change, so each file gets its own check. The
        // published-updates file is left out, as it is from the change number.
        if (manager != FPublishedManager.get() && manager->CheckChanged()) {
            changed = true;
        }
    }
    return changed;
}

// ---- BLOBs and published updates ----

void TWDBTableManager::ReadBlob(int32_t rowVersion, int32_t firstBlock, bool compressed,
                                TWDBMemoryStream& stream) {
    // A table without a BLOB file reads as an empty BLOB, not as an error.
    if (!FBlobManager) {
        stream.SetSize(0);
        return;
    }
    if (!compressed) {
        FBlobManager->ReadBlob(rowVersion, firstBlock, stream);
        return;
    }
    // FWorkStream is a member shared with the other compressed reads and writes. It is emptied on
    // every way out, exceptions included, so one value's bytes do not linger into the next call.
    struct Emptier {
        TWDBMemoryStream& s;
        ~Emptier() { s.SetSize(0); }
    } emptier{FWorkStream};
    FBlobManager->ReadBlob(rowVersion, firstBlock, FWorkStream);
    stream.SetSize(0);
    // An empty stored value has nothing to uncompress. WriteBlob stores an empty stream as it is
    // even when compression is asked for, and this test is what lets it be read back.
    if (FWorkStream.Size() > 0) {
        FWorkStream.SetPosition(0);
        FCompression.Uncompress(FWorkStream, stream);
    }
    stream.SetPosition(0);
}

// On return size is the number of bytes handed to the BLOB manager, not the length of the value:
// 10000 bytes that compress to 3000 give 3000. Nothing here records whether the value was
// compressed, so the caller must remember it for ReadBlob.
void TWDBTableManager::WriteBlob(int32_t rowVersion, int32_t& firstBlock, int32_t& size,
                                 int32_t compressionLevel, TWDBMemoryStream& stream) {
    if (!FBlobManager) {
        size = 0;
        return;
    }
    struct Emptier {
        TWDBMemoryStream& s;
        ~Emptier() { s.SetSize(0); }
    } emptier{FWorkStream};
    if (stream.Size() > 0 && compressionLevel > 0) {
        FWorkStream.SetSize(0);
        stream.SetPosition(0);
        FCompression.SetCompressionLevel(compressionLevel);
        FCompression.Compress(stream, FWorkStream);
        FBlobManager->WriteBlob(rowVersion, firstBlock, FWorkStream);
        size = FWorkStream.Size();
    } else if (stream.Size() > 0 || firstBlock > 0) {
        // An empty stream still goes to the BLOB manager when firstBlock is above 0, so that
        // clearing an existing value is not skipped; size then becomes 0.
        FBlobManager->WriteBlob(rowVersion, firstBlock, stream);
        size = stream.Size();
    } else {
        // No bytes and no first block: the BLOB file is not touched and firstBlock keeps its
        // value.
        size = 0;
    }
}

// Works like ReadBlob, with the entry found through position, which ReadEntry receives by
// reference. Without a published-updates file the stream comes back empty and position is
// unchanged.
void TWDBTableManager::ReadPublishedEntry(int32_t& position, TWDBMemoryStream& stream,
                                          bool compressed) {
    if (!FPublishedManager) {
        stream.SetSize(0);
        return;
    }
    if (!compressed) {
        FPublishedManager->ReadEntry(position, stream);
        return;
    }
    struct Emptier {
        TWDBMemoryStream& s;
        ~Emptier() { s.SetSize(0); }
    } emptier{FWorkStream};
    FPublishedManager->ReadEntry(position, FWorkStream);
    stream.SetSize(0);
    if (FWorkStream.Size() > 0) {
        FWorkStream.SetPosition(0);
        FCompression.Uncompress(FWorkStream, stream);
    }
    stream.SetPosition(0);
}

// Returns the new entry's id, or 0 when the table has no published-updates file. An empty stream
// is still appended, uncompressed, where WriteBlob might write nothing.
int64_t TWDBTableManager::AppendPublishedEntry(TWDBMemoryStream& stream, int32_t compressionLevel) {
    if (!FPublishedManager) {
        return 0;
    }
    const int64_t id = FEngine->GetNextUniqueID();
    struct Emptier {
        TWDBMemoryStream& s;
        ~Emptier() { s.SetSize(0); }
    } emptier{FWorkStream};
    if (compressionLevel > 0 && stream.Size() > 0) {
        FWorkStream.SetSize(0);
        stream.SetPosition(0);
        FCompression.SetCompressionLevel(compressionLevel);
        FCompression.Compress(stream, FWorkStream);
        FPublishedManager->AppendEntry(FWorkStream);
    } else {
        FPublishedManager->AppendEntry(stream);
    }
    // Set only after the append succeeded, so a failed one leaves the last update id as it was and
    // merely uses up the id drawn above.
    FPublishedManager->SetLastUpdateID(id);
    return id;
}

// False means either that the lock was not granted or that no row file is open; the row lock calls
// below share this double meaning.
bool TWDBTableManager::LockRow(int32_t rowNumber) {
    return FRowsetManager && FRowsetManager->LockRowRegion(rowNumber);
}

// Sums above 2147483647 come out negative, so two values can tell that something changed but not
// which is the later.
int32_t TWDBTableManager::GetChangeNumber() const { return static_cast<int32_t>(FChangeNumber); }

// Keeps the sum current without visiting every file. Managers are matched by address, so steps
// from the published-updates file, or from a row manager parked by Close, are ignored.
void TWDBTableManager::FileCounterMoved(const TWDBTableFileManager& file, uint32_t step) noexcept {
    if (&file == FRowsetManager.get() || &file == FIndexManager.get() ||
        &file == FBlobManager.get()) {
        FChangeNumber += step;
    }
}

// Needed whenever a manager enters or leaves its slot, since steps alone cannot account for that.
// Counters of 5, 3 and -1 give 7: the last is added as 4294967295 and the sum wraps.
void TWDBTableManager::RecountChangeNumber() noexcept {
    // Counters may stand anywhere; the sum wraps instead of overflowing.
    uint32_t number = 0;
    for (const TWDBTableFileManager* file :
         {static_cast<const TWDBTableFileManager*>(FRowsetManager.get()),
          static_cast<const TWDBTableFileManager*>(FIndexManager.get()),
          static_cast<const TWDBTableFileManager*>(FBlobManager.get())}) {
        if (file != nullptr) {
            number += static_cast<uint32_t>(file->ChangeCounter());
        }
    }
    FChangeNumber = number;
}

bool TWDBTableManager::UnlockRow(int32_t rowNumber) {
    return FRowsetManager && FRowsetManager->UnlockRowRegion(rowNumber);
}

bool TWDBTableManager::UnlockRowRun(int32_t first, int32_t count) {
    return FRowsetManager && FRowsetManager->UnlockRowRun(first, count);
}

bool TWDBTableManager::LockRowInProcess(int32_t rowNumber) {
    return FRowsetManager && FRowsetManager->LockRowRegionInProcess(rowNumber);
}

// Row locks are bytes past the largest size a table file may have: first 10 and count 3 cover the
// bytes at that size plus 10, 11 and 12. The byte for row 0 is the journal's flush lock, so runs
// must start at 1 or higher.
bool TWDBTableManager::LockRowRunInProcess(int32_t first, int32_t count) {
    TWDBFileStream* stream = FRowsetManager ? FRowsetManager->FileStream() : nullptr;
    return stream != nullptr &&
           stream->LockByteRunInProcess(FileManager().GetMaxTableFileSize() + first, count);
}

bool TWDBTableManager::LockRowRunAcrossProcesses(int32_t first, int32_t count) {
    return FRowsetManager && FRowsetManager->LockRowRunAcrossProcesses(first, count);
}

// ---- Errors and session services ----

void TWDBTableManager::RaiseMetadataError(std::u16string_view text) const {
    RaiseWDBError(kErrorMetadata, texts::kMetadata, {FTable.ObjectType, FTable.Name, text});
}

void TWDBTableManager::RaiseRepairRequired() const {
    RaiseMetadataError(texts::kRepairRequired);
}

// Backup and restore errors name the database, where metadata errors name the table.
void TWDBTableManager::BackupError(std::u16string_view text) const {
    RaiseWDBError(kErrorBackup, texts::kBackup, {FDatabase.ObjectType, FDatabase.Name, text});
}

void TWDBTableManager::RestoreError(std::u16string_view text) const {
    RaiseWDBError(kErrorRestore, texts::kRestore, {FDatabase.ObjectType, FDatabase.Name, text});
}

// Without a handler the event is dropped silently.
void TWDBTableManager::LogEvent(int32_t category, int32_t requestCode, std::u16string_view text,
                                int32_t errorCode) {
    if (OnLogEvent) {
        OnLogEvent(category, requestCode, text, errorCode);
    }
}

// Progress and log messages go to the session, so a manager without one stays silent.
void TWDBTableManager::StatusVerifying(int32_t phase, std::u16string_view text) {
    if (FSession != nullptr) {
        FSession->StatusMessage(
            StatusText(phase, status::kVerifying, FTable.ObjectType, FTable.Name, text), false);
    }
}

void TWDBTableManager::LogMessage(std::u16string_view text) {
    if (FSession != nullptr) {
        FSession->LogMessage(text);
    }
}

}  // namespace wrendb
