#pragma once
// `TWDBRowsetRowValues` and `TWDBRowsetNavigator`: row values laid over a cached row of the row
// file (wdb_rowset_manager.h), their BLOBs going to the table manager's BLOB file with the
// row's Version as owner and their computed columns to the table manager's evaluator; and the
// navigator that walks the rows in physical order and inserts, updates and deletes them for the
// table manager.
//
// The navigator's current row is a private copy (CurrentRow, with CurrentValues over it), so a
// position survives without holding a cache buffer. Free rows are visited like live ones here
// (every row is accepted); filtered navigators reject them. Every read that finds the files
// changed by another process ends the operation with Restart set.
//
// Insert: a row from the free list keeps its old BLOB chains (the new values take over their
// first blocks, and the row is zero-filled first); a new row starts with none. Delete marks the
// row free and pushes it on the free list; its data and chains stay for reuse.
//
// Ownership: the navigator owns its current row, its value lists and nothing else. One session
// thread at a time.

#include <cstdint>
#include <memory>

#include "engines/wrendb/foundation/wdb_navigator.h"
#include "engines/wrendb/storage/wdb_row_values.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"

namespace wrendb {

class TWDBTableManager;

class TWDBRowsetRowValues : public TWDBRowValues {
public:
    TWDBRowsetRowValues(TWDBTableManager& tableManager, bool evaluateComputed);

    // Binds to a row (its Data becomes the row stream).
    void SetRow(TWDBRowsetRow* row);
    TWDBRowsetRow* Row() const noexcept { return FRow; }

    void ReadBlob(int32_t block, TWDBMemoryStream& stream, bool compressed) override;
    void WriteBlob(int32_t rowVersion, int32_t& block, int32_t& size, int32_t compressionLevel,
                   TWDBMemoryStream& stream) override;
    const TWDBValue& EvaluateComputed(TWDBExprToken* token) override;

private:
    TWDBTableManager* FTableManager;
    TWDBRowsetRow* FRow = nullptr;
};

// Holds a row taken from a rowset manager while values are bound to it (a write, or one step of
// an in-place walk): when the scope ends, however it leaves, the values are detached and the row
// is released.
class TWDBHeldRowsetRow {
public:
    TWDBHeldRowsetRow(TWDBRowsetManager& manager, TWDBRowsetRow& row,
                      TWDBRowsetRowValues& values) noexcept
        : FManager(manager), FRow(row), FValues(values) {}
    TWDBHeldRowsetRow(const TWDBHeldRowsetRow&) = delete;
    TWDBHeldRowsetRow& operator=(const TWDBHeldRowsetRow&) = delete;
    ~TWDBHeldRowsetRow() {
        FValues.SetRow(nullptr);
        FManager.ReleaseRow(FRow);
    }

private:
    TWDBRowsetManager& FManager;
    TWDBRowsetRow& FRow;
    TWDBRowsetRowValues& FValues;
};

class TWDBRowsetNavigator : public TWDBNavigator {
public:
    explicit TWDBRowsetNavigator(TWDBRowsetManager& manager);
    ~TWDBRowsetNavigator() override;

    int32_t GetRowCount() override;
    void ClearRow() override;
    int32_t GetCurrentRow() override;
    int32_t FindRow(const TWDBValues& values, int32_t compareLength, bool ignoreCase,
                    bool& restart) override;
    void SetToRow(int32_t row, int32_t direction, bool& restart) override;
    void SetToSequenceNumber(int32_t number, bool& restart) override;
    bool FirstRow(bool& restart) override;
    bool NextRow(bool& restart) override;
    bool PriorRow(bool& restart) override;
    bool LastRow(bool& restart) override;

    // Stores values as a new row of version; the row's number and update counter come back.
    virtual void InsertRow(int32_t version, TWDBRowValues& values, int32_t& rowNumber,
                           int32_t& updateCounter);
    // Rewrites row rowNumber with values, keeping its version.
    virtual void UpdateRow(TWDBRowValues& values, int32_t rowNumber, int32_t& updateCounter);
    // Marks row rowNumber free (values unused).
    virtual void DeleteRow(TWDBRowValues* values, int32_t rowNumber, int32_t& updateCounter);

    // The current row becomes a copy of row (none: ClearRow).
    void SetCurrentRow(const TWDBRowsetRow* row);

    TWDBRowsetRow& CurrentRow() const noexcept { return *FCurrentRow; }
    TWDBRowsetRowValues& CurrentValues() const noexcept { return *FCurrentValues; }
    // Lets a walk in row order read a file larger than its row cache past the cache (through
    // a window of the navigator's own) instead of through it: for a navigator whose rows are
    // only read, since a row written after the walk read it past the cache is read again.
    void SetReadsPastCache(bool value) noexcept { FReadsPastCache = value; }
    // The answer of SetToRow (1 positioned, 0 restart or no rows).
    int32_t SetToRowResult() const noexcept { return FSetToRowResult; }

private:
    // Reads a row, pinned (release with the manager's ReleaseRow), with readAhead() rows read
    // ahead in direction when it has to be read; nullptr on restart. A forward read of the row
    // after the last one read goes through FWalkWindow (TWDBTableFileManager::GetWalkBuffer).
    // Whether reading row number goes on a walk in row order: the row after the last one read,
    // read forward past a cache smaller than the file, through FWalkWindow.
    bool WalksOn(int32_t number, int32_t direction) const {
        return FReadsPastCache && direction == kNavigateForward && number == FWalkNext &&
               !FManager->Appending();
    }
    template <typename TReadAhead>
    TWDBRowsetRow* Read(int32_t number, int32_t direction, TReadAhead readAhead, bool& restart);
    // Read with the manager's read-ahead count.
    TWDBRowsetRow* Read(int32_t number, int32_t direction, bool& restart);
    // Makes row number the current row: a clean cached row is copied without a pin (its pin
    // and release would leave the cache as it was), any other is read as Read reads it,
    // copied and released. False on restart.
    template <typename TReadAhead>
    bool CopyToCurrent(int32_t number, int32_t direction, TReadAhead readAhead, bool& restart);
    // CopyToCurrent's read, pin and release, kept out of line: the moves' common case (a clean
    // cached row) then takes no frame for it.
    template <typename TReadAhead>
    [[gnu::noinline]] bool ReadToCurrent(int32_t number, int32_t direction, TReadAhead readAhead,
                                         bool& restart);
    // Row number of a walk in row order made current through FWalkWindow (count: the rows to
    // read when the window must be filled); false on restart.
    [[gnu::noinline]] bool WalkToCurrent(int32_t number, int32_t count, bool& restart);
    bool NoRows();
    // Reads row number, makes it current with the given BOF and EOF and moves to the nearest
    // accepted row in syncDirection; false on restart.
    bool MoveTo(int32_t number, int32_t readDirection, bool bof, bool eof, int32_t syncDirection,
                bool& restart);

    TWDBRowsetManager* FManager;
    std::unique_ptr<TWDBRowsetRow> FCurrentRow;
    std::unique_ptr<TWDBRowsetRowValues> FCurrentValues;
    std::unique_ptr<TWDBRowsetRowValues> FScanValues;
    std::unique_ptr<TWDBRowsetRowValues> FWorkValues;
    int32_t FSetToRowResult = 0;
    // The row a walk in row order reads next (0: none), and the window it reads through.
    bool FReadsPastCache = false;
    int32_t FWalkNext = 0;
    TWDBWalkWindow FWalkWindow;
};

}  // namespace wrendb
