#pragma once
// `TWDBCursor`: the abstract cursor, an open, navigable view of the rows of a table, view or
// query result; `TWDBCursorRow`: a row buffer that callers fill and the cursor reads into.
//
// The local cursor (engine files) and the remote cursor (a server) implement the virtual
// operations; the data-set components and the server drive cursors only through them. The base
// keeps the cursor's name, character set, flags, position flags, row locks and the row check
// that a data set may install, and holds the moves that every cursor shares (visible moves,
// FindNearestValidRow).
//
// Cursor row stream forms (little-endian):
//
//   OFFSET  SIZE  FIELD          MEANING
//   0       4     RowNumber      the row's number in the row file, 0 for a new row
//   4       1     Status         row header status
//   5       4     Version        row version (owner of the row's BLOB chains)
//   9       4     UpdateCounter  0 for a new row
//   13      4     Reserved       carried unchanged
//   17      R     row bytes      the row buffer after its header (R = row size - 17)
//   17+R    C     modified       Ex form with modified flags: one Boolean per column
//   ...           BLOB changes   Ex form with BLOBs: Integer count; per modified BLOB column,
//                                in column order: Integer column position, Integer byte size,
//                                the bytes
//
// A stream too short for what it announces, a BLOB position that is not a BLOB column or a
// size beyond the bytes left raises 1003 "An error occurred in the cursor stream (The stream
// data is truncated or invalid)" before anything is sized.
//
// Ownership: a cursor row owns its row buffer and values and refers to its cursor; the cursor
// owns its row locks and filter row and refers to its columns. One session thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/foundation/wdb_handle_objects.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/storage/wdb_row_values.h"

namespace wrendb {

class TWDBColumns;
class TWDBCursor;
class TWDBCursorRow;
class TWDBExprToken;

// The values of a cursor row: BLOB reads and writes and computed columns go to the cursor.
class TWDBCursorRowValues : public TWDBRowValues {
public:
    TWDBCursorRowValues(TWDBCursorRow& row, bool evaluateComputed, TWDBColumns& columns);

    TWDBCursorRow& Row() const noexcept { return *FRow; }
    void ReadBlob(int32_t block, TWDBMemoryStream& stream, bool compressed) override;
    void WriteBlob(int32_t rowVersion, int32_t& block, int32_t& size, int32_t compressionLevel,
                   TWDBMemoryStream& stream) override;
    const TWDBValue& EvaluateComputed(TWDBExprToken* token) override;

private:
    TWDBCursorRow* FRow;
};

class TWDBCursorRow {
public:
    TWDBCursorRow(TWDBCursor& cursor, bool evaluateComputed);
    virtual ~TWDBCursorRow();
    TWDBCursorRow(const TWDBCursorRow&) = delete;
    TWDBCursorRow& operator=(const TWDBCursorRow&) = delete;

    TWDBCursor& Cursor() const noexcept { return *FCursor; }
    TWDBMemoryStream& RowStream() noexcept { return FRowStream; }
    TWDBCursorRowValues& Values() noexcept { return *FValues; }
    const TWDBCursorRowValues& Values() const noexcept { return *FValues; }

    int32_t RowNumber = 0;
    uint8_t Status = 0;
    int32_t Version = 0;
    int32_t UpdateCounter = 0;
    int32_t Reserved = 0;

    // RowNumber and the header fields, then the values.
    virtual void Assign(const TWDBCursorRow& other);
    virtual void SaveToStream(TWDBMemoryStream& stream) const;
    // Raises 1003 when the stream is too short.
    virtual void LoadFromStream(TWDBMemoryStream& stream);
    virtual void SaveToStreamEx(TWDBMemoryStream& stream, bool withModified, bool withBlobs);
    virtual void LoadFromStreamEx(TWDBMemoryStream& stream, bool withModified, bool withBlobs);

    // Every value NULL.
    void ClearValues();
    // The row of no row: every value NULL, the header fields 0.
    void Clear();
    void SaveBlobChanges(TWDBMemoryStream& stream);
    void LoadBlobChanges(TWDBMemoryStream& stream);

private:
    void SaveHeader(TWDBMemoryStream& stream) const;
    void LoadHeader(TWDBMemoryStream& stream, bool withModified);

    TWDBCursor* FCursor;
    TWDBMemoryStream FRowStream;
    std::unique_ptr<TWDBCursorRowValues> FValues;
};

// Raises 1003 "An error occurred in the cursor stream (The stream data is truncated or
// invalid)".
[[noreturn]] void RaiseCursorStreamInvalid();

// FindNearestValidRow directions.
constexpr int32_t kSyncForward = 0;
constexpr int32_t kSyncForwardFirst = 1;
constexpr int32_t kSyncBackwardFirst = 2;

// A column a cursor shows: its name and its position in the cursor's rows (in Columns()).
struct TWDBCursorColumn {
    std::u16string Name;
    int32_t Position = 0;
};

class TWDBCursor : public TWDBHandleObject {
public:
    // Called with the data set's row in FilterRow; answers whether the row is shown.
    using TRowFilter = std::function<bool(TWDBCursor& cursor)>;

    TWDBCursor(std::u16string_view name, int32_t characterSet, bool readOnly, bool sensitive);
    ~TWDBCursor() override;

    const std::u16string& Name() const noexcept { return FName; }
    int32_t CharacterSet() const noexcept { return FCharacterSet; }
    bool ReadOnly() const noexcept { return FReadOnly; }
    bool Sensitive() const noexcept { return FSensitive; }
    // The last known position flags (EOF is a C macro, hence the names).
    bool BOFFlag() const noexcept { return FBOF; }
    bool EOFFlag() const noexcept { return FEOF; }
    int32_t ReadSize() const noexcept { return FReadSize; }
    void SetReadSize(int32_t value) noexcept { FReadSize = value; }
    const std::u16string& ActiveIndexName() const noexcept { return FActiveIndexName; }
    // The table's columns; set by the implementation when it opens.
    TWDBColumns& Columns() const;
    TWDBRowLocks& RowLocks() noexcept { return FRowLocks; }
    // The columns the cursor shows, in order (a live query's select list over the table's
    // rows); empty: the table's columns that are not internal.
    void SetCursorColumns(std::vector<TWDBCursorColumn> columns) {
        FCursorColumns = std::move(columns);
    }
    const std::vector<TWDBCursorColumn>& CursorColumns() const noexcept { return FCursorColumns; }
    int32_t ShownColumnCount() const;
    // The position in the rows of the index-th column shown (from 0; -1 out of range), and
    // its name (empty out of range).
    int32_t ShownColumnPosition(int32_t index) const;
    std::u16string ShownColumnName(int32_t index) const;

    // The data set's row check; FilterRow is the row it reads (owned by the cursor once set).
    void SetRowFilter(TRowFilter filter, std::unique_ptr<TWDBCursorRow> filterRow);
    TWDBCursorRow* FilterRow() const noexcept { return FFilterRow.get(); }
    // Whether a row check takes part in the moves (both the check and its row are set).
    bool HasRowFilter() const noexcept { return FRowFilter && FFilterRow; }

    // --- Virtual operations ---
    virtual int32_t GetActiveIndex() { return -1; }
    virtual bool HasRange() { return false; }
    // Raises 1000 "An error occurred with the cursor <name> (An attempt was made to update a
    // read-only cursor)".
    [[noreturn]] virtual void RaiseReadOnly();
    virtual bool IsBOF() { return FBOF; }
    virtual bool IsEOF() { return FEOF; }
    // IsBOF and IsEOF together: a cursor whose flags live in one navigator finds it once.
    virtual void ReadEnds(bool& bof, bool& eof) {
        bof = IsBOF();
        eof = IsEOF();
    }
    // Raises 1001 "A filter error occurred (<text>)".
    [[noreturn]] virtual void RaiseFilterError(std::u16string_view text);
    virtual bool IsFiltered() = 0;
    virtual int32_t GetRowID() = 0;
    virtual bool IsRowLocked();
    virtual int32_t GetRowCount() = 0;
    virtual int32_t GetTotalRowCount() = 0;
    // Copies the current row into row; without one, row becomes all NULL with a zero header.
    virtual void ReadCurrentRow(TWDBCursorRow& row) = 0;
    // ReadCurrentRow for a cursor known to rest on a row: right after FirstRow or LastRow
    // answered true, or a visible step that did not end at EOF (BOF) — so not at both ends.
    virtual void ReadRestingRow(TWDBCursorRow& row) { ReadCurrentRow(row); }
    virtual void NextRow() = 0;
    virtual void PriorRow() = 0;
    virtual void ReadBlob(int32_t rowVersion, int32_t block, bool compressed,
                          TWDBMemoryStream& stream) = 0;
    virtual void WriteBlob(int32_t rowVersion, int32_t& block, int32_t& size,
                           int32_t compressionLevel, TWDBMemoryStream& stream) = 0;
    virtual const TWDBValue& EvaluateInContext(TWDBExprToken* token, TWDBRowValues& values) = 0;
    virtual bool FirstRow() = 0;
    virtual bool LastRow() = 0;
    // NextRow (PriorRow), then on to the next (prior) row the row check accepts. A step never
    // turns back: past the last (first) such row the cursor stays at EOF (BOF), so a caller
    // stepping until EOF (BOF) ends. True when the cursor rests on an accepted row.
    virtual bool NextVisibleRow();
    virtual bool PriorVisibleRow();
    // RowLocks.AddLock(self, row.RowNumber, transaction lock).
    virtual void LockRow(TWDBCursorRow& row, int32_t option1, int32_t option2);
    virtual void UnlockRow(TWDBCursorRow& row);
    virtual void UnlockAllRows();
    // A new row buffer of this cursor (owned by the caller).
    virtual std::unique_ptr<TWDBCursorRow> CreateRow(bool evaluateComputed);
    // Base: every value NULL.
    virtual void InitializeRow(TWDBCursorRow& row);
    // Without reread: ReadCurrentRow, then FindNearestValidRow forward.
    virtual void GetCurrentRow(TWDBCursorRow& row, bool reread);

    // --- Non-virtual ---
    void CheckNotReadOnly();
    void UpdateBOFEOF();
    bool CallRowFilter();
    // Moves to the nearest row the row check accepts; true when no move was made.
    bool FindNearestValidRow(int32_t direction);
    // The same move; true when the cursor rests on an accepted row (moved or not), false when
    // the row check refuses every row in reach.
    bool FindAcceptedRow(int32_t direction);

protected:
    void SetColumns(TWDBColumns* columns) noexcept { FColumns = columns; }
    void SetBOF(bool value) noexcept { FBOF = value; }
    void SetEOF(bool value) noexcept { FEOF = value; }
    void SetActiveIndexName(std::u16string_view name) { FActiveIndexName = name; }

private:
    // Walks from the current row the direction's first way and, with turnBack, the other way
    // once that end is reached; true when it rests on an accepted row (or there is no row
    // check). unmoved turns false at the first move.
    bool SeekAcceptedRow(int32_t direction, bool turnBack, bool& unmoved);

    std::u16string FName;
    int32_t FCharacterSet;
    bool FReadOnly;
    bool FSensitive;
    bool FBOF = true;
    bool FEOF = true;
    int32_t FReadSize = 1;
    std::u16string FActiveIndexName;
    TWDBColumns* FColumns = nullptr;
    std::vector<TWDBCursorColumn> FCursorColumns;
    // Kept nodes: a bulk write locks and unlocks one row after the other through the cursor.
    TWDBRowLocks FRowLocks{true};
    TRowFilter FRowFilter;
    std::unique_ptr<TWDBCursorRow> FFilterRow;
};

}  // namespace wrendb
