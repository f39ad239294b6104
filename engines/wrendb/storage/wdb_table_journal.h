#pragma once
// `TWDBTableJournal`: how the table-file layer uses the rollback journal for one table. A
// flush of a table (one file in exclusive mode, or the four files at a commit) is all or
// nothing: before any header or buffer is overwritten, the old images of every region the
// flush will write, and each file's old size, go to the table's journal beside its files; the
// journal is sealed (whole), the files are written, and the journal is removed. A process that
// re-reads a header under the table's lock and finds a sealed journal rolls it back first.
//
// Uses the table manager (file names, the sync setting). Owned by the table manager; one
// session thread at a time. Nested Begin/End pairs count: only the outermost End removes the
// journal, so a table-level commit covers the flushes of all its files.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/wrendb/storage/wdb_table_file_manager.h"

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
    // Rolls back a hot journal left by a process that died mid-flush; true when one was rolled
    // back. Raises 601 when a journal exists but cannot be read.
    bool Recover();
    // Whether a flush is under way in this process.
    bool Active() const noexcept { return FDepth > 0; }

private:
    TWDBTableManager* FTableManager;
    int32_t FDepth = 0;
};

}  // namespace wrendb
