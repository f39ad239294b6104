// The table's file set as a whole: rename, backup copies, restore, delete, counters, backup
// streams, and Synchronize with the information-table refresh.
//
// The set is the row file, the index file (a table with indexes), the BLOB file (a table with
// BLOB columns) and the published-updates file (a published table). Operations on a closed
// table work on file managers made for the call and freed after it.

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_undo.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_manager.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/storage/wdb_blob_manager.h"
#include "engines/wrendb/storage/wdb_index_manager.h"
#include "engines/wrendb/storage/wdb_published_updates_manager.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "engines/wrendb/storage/wdb_table_file_manager.h"

namespace wrendb {

// Visits the files in a fixed order: rows, indexes, BLOBs, published updates. A file is visited
// when its flag in files is set and the table's definition calls for it. An exception from action
// ends the walk at once, with the earlier files already acted on.
void TWDBBaseTableManager::ForEachFile(TWDBFileSet files,
                                       const std::function<void(TWDBTableFileManager&)>& action) {
    const TWDBStorageTable& table = TWDBTableManager::Table();
    const bool open = IsOpen();
    auto run = [&](bool selected, TWDBTableFileManager* opened,
                   const std::function<std::unique_ptr<TWDBTableFileManager>()>& create) {
        if (!selected) {
            return;
        }
        // An open table is worked on through the managers it already holds, and create is not
        // called. A null manager is passed over silently.
        if (open) {
            if (opened != nullptr) {
                action(*opened);
            }
            return;
        }
        // The manager dies when this lambda returns, so action must not keep a reference to it.
        std::unique_ptr<TWDBTableFileManager> made = create();
        // A fresh header in memory gives the manager its file name with the extension.
        made->InitHeader();
        action(*made);
    };
    run(files.Rows, GetRowsetManager(), [&] { return CreateRowsetManager(); });
    run(files.Indexes && FTable->Indexes().Count() > 0, GetIndexManager(),
        [&] { return CreateIndexManager(); });
    run(files.Blobs && table.HasBlobColumns, GetBlobManager(), [&] { return CreateBlobManager(); });
    run(files.Published && table.Published, GetPublishedUpdatesManager(),
        [&] { return CreatePublishedUpdatesManager(); });
}

// The suffix goes on the table's OriginalName, so "orders" with "_x" gives every selected file the
// base name "orders_x".
void TWDBBaseTableManager::RenameFiles(std::u16string_view suffix, TWDBFileSet files) {
    const std::u16string name = TWDBTableManager::Table().OriginalName + std::u16string(suffix);
    ForEachFile(files, [&](TWDBTableFileManager& file) { file.RenameFile(name); });
}

// Takes the whole base name from the caller and does not look at the table's own name.
void TWDBBaseTableManager::RenameFilesTo(std::u16string_view baseName) {
    const std::u16string name(baseName);
    ForEachFile(TWDBFileSet{}, [&](TWDBTableFileManager& file) { file.RenameFile(name); });
}

void TWDBBaseTableManager::BackupFiles(bool move, TWDBFileSet files) {
    ForEachFile(files, [&](TWDBTableFileManager& file) { file.BackupToOldFile(move); });
}

// Counterpart of BackupFiles: the same files value reaches the same files in the same order, as
// long as the definition has not changed in between.
void TWDBBaseTableManager::RestoreFiles(bool move, TWDBFileSet files) {
    ForEachFile(files, [&](TWDBTableFileManager& file) { file.RestoreFromOldFile(move); });
}

void TWDBBaseTableManager::DeleteOldFiles() {
    // Undo wraps each deletion by itself, not the walk as a whole.
    ForEachFile(TWDBFileSet{},
                [&](TWDBTableFileManager& file) { Undo([&] { file.DeleteOldFile(); }); });
}

void TWDBBaseTableManager::DeleteFiles() {
    ForEachFile(TWDBFileSet{},
                [&](TWDBTableFileManager& file) { Undo([&] { file.DeleteFile(); }); });
}

bool TWDBBaseTableManager::FilesExist() {
    if (TWDBTableManager::Table().Transient) {
        return false;
    }
    bool exist = true;
    ForEachFile(TWDBFileSet{}, [&](TWDBTableFileManager& file) {
        // One missing file settles the answer. With rows present and indexes missing, exist goes
        // true, then false, and the later files are walked but no longer looked up on disk.
        exist = exist && FileManager().FileExists(file.GetFullFileName());
    });
    return exist;
}

// Headers flow from source into this table, and only between files both tables have: a BLOB file
// that only this table has keeps its own header. Identity counters raised beforehand must be saved
// by the caller, as AlterRows does by reading them before this call and applying them again after
// it.
void TWDBBaseTableManager::CopyFileCounters(TWDBBaseTableManager& source) {
    auto copy = [](TWDBTableFileManager* to, TWDBTableFileManager* from) {
        if (to != nullptr && from != nullptr) {
            to->AssignHeader(*from);
        }
    };
    copy(GetRowsetManager(), source.GetRowsetManager());
    copy(GetIndexManager(), source.GetIndexManager());
    copy(GetBlobManager(), source.GetBlobManager());
    copy(GetPublishedUpdatesManager(), source.GetPublishedUpdatesManager());
}

uint64_t TWDBBaseTableManager::GetFilesSize(bool includePublished) {
    uint64_t size = 0;
    TWDBFileSet files;
    files.Published = includePublished;
    ForEachFile(files, [&](TWDBTableFileManager& file) {
        const std::u16string name = file.GetFullFileName();
        // A file not on disk adds nothing: rows of 8192 and indexes of 4096 give 12288 even if the
        // BLOB file is missing.
        if (FileManager().FileExists(name)) {
            size += static_cast<uint64_t>(FileManager().GetFileSize(name));
        }
    });
    return size;
}

// Nothing is written between the files to tell them apart, so RestoreFromStream has to read them
// in this same order and with the same definition. The table must be open, since its managers are
// used directly. done runs on across all the files towards the one total.
bool TWDBBaseTableManager::BackupToStream(TWDBStream& target, int64_t& done, bool includePublished,
                                          int32_t level, int64_t total) {
    const TWDBStorageTable& table = TWDBTableManager::Table();
    if (!GetRowsetManager()->SaveToStream(target, done, false, level, total)) {
        return false;
    }
    if (GetIndexManager() != nullptr &&
        !GetIndexManager()->SaveToStream(target, done, false, level, total)) {
        return false;
    }
    if (table.HasBlobColumns &&
        !GetBlobManager()->SaveToStream(target, done, false, level, total)) {
        return false;
    }
    // Called even when includePublished is false, then with true as the third argument, because
    // RestoreFromStream looks only at table.Published before it loads this part.
    if (table.Published && !GetPublishedUpdatesManager()->SaveToStream(
                               target, done, !includePublished, level, total)) {
        return false;
    }
    return true;
}

bool TWDBBaseTableManager::RestoreFromStream(TWDBStream& source, int64_t& done, int32_t level,
                                             int64_t total) {
    const TWDBStorageTable& table = TWDBTableManager::Table();
    if (!GetRowsetManager()->LoadFromStream(source, done, level, total)) {
        return false;
    }
    if (GetIndexManager() != nullptr &&
        !GetIndexManager()->LoadFromStream(source, done, level, total)) {
        return false;
    }
    if (table.HasBlobColumns && !GetBlobManager()->LoadFromStream(source, done, level, total)) {
        return false;
    }
    if (table.Published) {
        TWDBPublishedUpdatesManager& published = *GetPublishedUpdatesManager();
        if (!published.LoadFromStream(source, done, level, total)) {
            return false;
        }
        // A file that came back without buffers has its header marked and written here and now;
        // one with buffers is left as loaded.
        if (published.GetBufferCount() == 0) {
            published.SetHeaderModified();
            published.WriteHeader(ForceFlush());
        }
    }
    // Positions refer to the files before the restore.
    FRowNavigator->ClearRow();
    for (const auto& navigator : FIndexNavigators) {
        navigator->ClearRow();
    }
    return true;
}

// ---- Synchronize
// ----------------------------------------------------------------------------------

bool TWDBBaseTableManager::Synchronize(bool force) {
    // Information tables are filled by the owner database and return before any lock is taken.
    // Once filled, they are refilled only on force or after CloseObject.
    if (TWDBTableManager::Table().Information && !TWDBTableManager::Table().Transient) {
        if (FInformationFilled && !force) {
            return false;
        }
        if (TWDBExecutionDatabase* owner = OwnerDatabase()) {
            owner->FillInformationTable(*this);
        }
        // Set after the fill, so an exception during a first fill leaves it false and the next
        // call tries again.
        FInformationFilled = true;
        return true;
    }
    try {
        // Lock stands on the left so that it is called even when FReadLocked is already true. The
        // "or" keeps an earlier true if Lock now returns false; a plain assignment would forget
        // the held lock, and ReleaseReadLock would then skip Unlock.
        FReadLocked = Lock(kLockTypeRead) || FReadLocked;
    } catch (const EWDBException&) {
        // Another session holds the table for writing: nothing is known to have changed.
        return false;
    }
    // The read lock stays held after the return, until ReleaseReadLock.
    return FilesChanged(false);
}

void TWDBBaseTableManager::CloseObject() {
    // Makes the next Synchronize of an information table fill it again. The read lock is then
    // given up before Close.
    FInformationFilled = false;
    Undo([&] { ReleaseReadLock(); });
    Close();
}

void TWDBBaseTableManager::ReleaseReadLock() {
    if (FReadLocked) {
        // Cleared before Unlock, so a second call, or one after Unlock has thrown, does not unlock
        // again.
        FReadLocked = false;
        Unlock(kLockTypeRead);
    }
}

}  // namespace wrendb
