#pragma once
// `TWDBTableJournal`: how the table-file layer uses the rollback journal for one table. A
// flush of a table (one file in exclusive mode, or the four files at a commit) is all or
// nothing: before any header or buffer is overwritten, the old images of every region the
// flush will write, and each file's old size, go to the table's journal beside its files; the
// journal is sealed (whole), the files are written, and the journal is removed. A process that
// re-reads a header under the table's lock and finds a sealed journal rolls it back first.
//
// The journal itself is platform/journal's; this class decides what goes in it. File ids: 0
// rows, 1 indexes, 2 BLOBs, 3 published updates. The journal file is "<table>.WDBJnl" beside
// the row file.
//
// Live or hot: while a flush is under way its writer holds a write lock on the byte at
// GetMaxTableFileSize of the row file (the lock of "row 0", which no row uses). Recovery takes
// that lock first: held by someone means the journal belongs to a live flush and is left
// alone; free means its writer died, and the journal is rolled back. Locks of a killed process
// go with it, so a hot journal is always recognised.
//
// A journal that cannot be used (cut, damaged) is left in place and recovery answers false:
// when the header then says WriteInterrupted the table needs a repair (error 100); when it does
// not, the flush either never started writing or finished, the files are whole, and the
// journal is deleted. A repair deletes it too.
//
// Uses the table manager (file names, the sync setting). Owned by the table manager; one
// session thread at a time. Nested Begin/End pairs count: only the outermost End removes the
// journal, so a table-level commit covers the flushes of all its files.
//
// An append (rows written to the end of the row file past the cache, before any header counts
// them) holds a journal from its first write until the next flush: HoldForAppend seals one
// that records the file's length as it was, so a process killed before that flush is done has
// the runs cut off again by recovery. The flush that ends the hold adds its records to the same
// journal, and its End removes it; a rollback gives the hold up through Abort, cutting the runs.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/wrendb/storage/wdb_table_file_manager.h"
#include "platform/journal/rollback_journal.h"

namespace wrendb {

class TWDBTableManager;

class TWDBTableJournal {
public:
    explicit TWDBTableJournal(TWDBTableManager& tableManager);
    ~TWDBTableJournal();
    TWDBTableJournal(const TWDBTableJournal&) = delete;
    TWDBTableJournal& operator=(const TWDBTableJournal&) = delete;

    // The journal's file name (beside the row file).
    std::u16string JournalPath() const;
    // Starts (or joins) a flush.
    void Begin();
    // Records the old images of regions of a file and its size before the flush.
    void Protect(TWDBTableFileManager& file, const std::vector<TWDBFlushRegion>& regions,
                 int64_t fileSize);
    // Makes the journal whole before the first overwrite; sync forces it to disk.
    void Seal(bool sync);
    // Ends a flush; the outermost End removes the journal.
    void End();
    // A flush that failed in this process: the journal is rolled back at once.
    void Abort();
    // Before an append's first write past the file's length: begins and seals a journal that
    // records that length (once; held until the next flush's End or an Abort).
    void HoldForAppend(TWDBTableFileManager& file);
    // A rollback: a held append's journal is rolled back (its runs cut off).
    void ReleaseAppend();
    // Rolls back a hot journal left by a process that died mid-flush (nothing while a live
    // flush holds it). Answers false when a journal is there but cannot be used.
    bool Recover();
    // Deletes a journal that could not be used: when the files are whole anyway, or by a
    // repair.
    void DiscardUnusable();
    // Whether a journal file exists.
    bool Exists() const;
    // Whether a flush is under way in this process.
    bool Active() const noexcept { return FDepth > 0; }

private:
    // The journal's OS path: built once and kept while the names it is built from (the
    // table's file name, the database's path and the folder a relative one is resolved
    // against) stay the same; built anew each time for a table outside its database's folder.
    const std::string& Path() const;
    std::vector<std::string> FilePaths() const;
    bool LockFlush(bool lock);

    TWDBTableManager* FTableManager;
    int32_t FDepth = 0;
    std::unique_ptr<platform::journal::TJournalWriter> FWriter;
    // Kept between flushes, grown only: the last writer's record buffer, for the next writer,
    // and the window old images are read into.
    platform::journal::TJournalBuffer FSpareBuffer;
    // Grown without clearing: every byte is read from the file before it is used.
    platform::journal::TJournalBuffer FWindow;
    bool FFlushLocked = false;
    bool FUnusable = false;
    bool FAppendHeld = false;
    // Path's kept answer and the names it was built from.
    mutable std::string FPath;
    mutable std::u16string FPathTableName;
    mutable std::u16string FPathDatabasePath;
    mutable std::u16string FPathConfigPath;
    mutable bool FPathKept = false;
};

}  // namespace wrendb
