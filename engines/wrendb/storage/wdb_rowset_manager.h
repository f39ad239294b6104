#pragma once
// `TWDBRowsetRow` and `TWDBRowsetManager`: the row file (.WDBTbl) of a table, a table file
// (wdb_table_file_manager.h) whose buffers are rows: one buffer per row slot, a 17-byte row
// header followed by the row's column slots. Deleted rows stay in place, marked free and
// chained into the free list (a stack), and are reused by later inserts with their BLOB
// chains. The header adds the live-row count and the counters new row ids, row versions and
// identity values are drawn from. Row locks between processes are one-byte locks on the row
// file at GetMaxTableFileSize + row number, beyond any byte the file can hold.
//
// File values: extension the engine's TableExtension; header area 16,384 bytes (1,024 for
// system tables); header size 54 + 21 + 4 x columns rounded up to a multiple of 8; buffer
// size = the table's RowSize; cache capacity max(MaxRowBufferSize div RowSize, 64) rows;
// buffer name "row"; size limit the file manager's GetMaxTableFileSize.
//
// Header additions:
//
//   OFFSET SIZE   FIELD               MEANING
//   54     4      RowCount            live rows
//   58     4      LastRowID           highest row id handed out
//   62     4      LastVersion         last row version handed out (kept by EmptyFile)
//   66     1      (reserved byte)     0 in a new file, carried over by AssignHeader
//   67     8      LastUpdated         engine timestamp (local) of the last header write
//   75     4 x c  LastIdentityValues  Integer per column, in column order
//
// Row header:
//
//   OFFSET SIZE FIELD          MEANING
//   0      4    Link           free row: the next free row (0 = end); live row: 0
//   4      1    Status         0 live, 1 free; 4 marks in memory a free row taken for reuse
//   5      4    Version        row version; also the owner of the row's BLOB chains
//   9      4    UpdateCounter  raised by every insert, update and delete of the row
//   13     4    Reserved       0
//   17     ..   column slots   the first is __RowID (flag byte at 17, the id at 18)
//
// Ownership and threads as for every table file.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engines/wrendb/storage/wdb_table_file_manager.h"

namespace wrendb {

class TWDBRowsetManager;

// Row status values.
constexpr uint8_t kRowStatusLive = 0;
constexpr uint8_t kRowStatusFree = 1;
constexpr uint8_t kRowStatusReused = 4;  // never written
constexpr int32_t kRowBufferHeaderSize = 17;
constexpr int32_t kRowIDOffset = 18;

class TWDBRowsetRow : public TWDBTableFileBuffer {
public:
    explicit TWDBRowsetRow(TWDBRowsetManager& manager);
    // Over size bytes the manager keeps (a cache slot).
    TWDBRowsetRow(TWDBRowsetManager& manager, uint8_t* bytes, int32_t size);

    int32_t GetHeaderSize() const override { return kRowBufferHeaderSize; }
    void WriteHeader(TWDBMemoryStream& stream) override;
    void ReadHeader(TWDBMemoryStream& stream) override;
    // Also clears Version, UpdateCounter and Reserved; Status 4 when it was 1, else 0.
    void Reset() override;
    // A new row's header reads as zeros: Live, version and counters 0.
    void ClearNew() override;
    // Assign plus the four row fields.
    virtual void AssignRow(const TWDBRowsetRow& source);
    // AssignRow of a row into a row, without its calls (a move copies a row at every step).
    void CopyRow(const TWDBRowsetRow& source) noexcept {
        AssignBase(source);
        FStatus = source.FStatus;
        FVersion = source.FVersion;
        FUpdateCounter = source.FUpdateCounter;
        FReserved = source.FReserved;
    }
    // AssignRow from a buffer holding row number's bytes as the file has them (size bytes,
    // header first), without that buffer: false, and nothing changed, where this row is that
    // row already (its number, version and update counter). For a row outside the cache only.
    bool AssignImage(int32_t number, const uint8_t* bytes, int32_t size);
    // The Status of a row image (bytes as the file has them: the header's Link, then Status).
    static uint8_t ImageStatus(const uint8_t* bytes) noexcept { return bytes[4]; }
    // IsSame plus equal row fields.
    virtual bool IsSameRow(const TWDBRowsetRow& other) const;

    void SetStatus(uint8_t value);
    void SetVersion(int32_t value);
    void SetUpdateCounter(int32_t value);
    void IncrementUpdateCounter();
    // The Integer at offset 18 of Data.
    int32_t GetRowID() const;
    // WriteBufferTo of a row outside the cache (an append's): the header into Data in place,
    // then Data's first size bytes copied to at; not modified after. The same bytes, without
    // the stream's writes and the virtual header calls.
    void WriteRowTo(uint8_t* at, int32_t size);

    uint8_t Status() const noexcept { return FStatus; }
    int32_t Version() const noexcept { return FVersion; }
    int32_t UpdateCounter() const noexcept { return FUpdateCounter; }
    int32_t Reserved() const noexcept { return FReserved; }

private:
    uint8_t FStatus = 0;
    int32_t FVersion = 0;
    int32_t FUpdateCounter = 0;
    int32_t FReserved = 0;
};

class TWDBRowsetManager : public TWDBTableFileManager {
public:
    explicit TWDBRowsetManager(TWDBTableManager& tableManager);

    std::u16string GetFileExtension() const override;
    int32_t GetHeaderAreaSize() const override;
    int32_t GetHeaderSize() const override;
    std::u16string GetBufferName() const override { return u"row"; }
    std::unique_ptr<TWDBTableFileBuffer> CreateBuffer() override;
    // Cached rows are placed in the manager's slots.
    size_t GetPlacedBufferSize() const override;
    TWDBTableFileBuffer* PlaceBuffer(void* object, uint8_t* bytes, int32_t size) override;
    int32_t GetCacheCapacity() const override;
    int32_t GetBufferSize() const override;
    void InitHeader() override;
    void ParseHeader() override;
    void SerializeHeader(bool incrementCounter) override;
    void AssignHeader(TWDBTableFileManager& source) override;
    // Keeps LastVersion: versions never repeat after a table is emptied.
    void EmptyFile() override;
    bool VerifyContents(bool& errorsFound, bool repair) override;
    void Close() override;
    void Commit(bool flushToDisk, bool trim) override;
    void Rollback() override;

    // A new unattached row buffer (RowSize bytes).
    virtual std::unique_ptr<TWDBRowsetRow> CreateRowBuffer();
    virtual TWDBRowsetRow* GetRow(int32_t number, bool readAhead, int32_t count, int32_t direction);
    virtual TWDBRowsetRow* GetRowEx(int32_t number, bool readAhead, bool& restart, int32_t count,
                                    int32_t direction);
    // GetRowEx(number) when the cache holds the row: pinned (release with ReleaseRow); else
    // nullptr, nothing done, and the caller reads it through GetRowEx with its read-ahead.
    TWDBRowsetRow* PinRowIfCached(int32_t number);
    // PinRowIfCached for a reader that copies the row at once (CachedForCopy): the clean
    // cached row, unpinned and not to be released; else nullptr and nothing done.
    const TWDBRowsetRow* CachedRowForCopy(int32_t number);
    // The free-list head (Status 4 after Reset) or a new row (Status 0), pinned.
    virtual TWDBRowsetRow* AllocateRow();
    // Pushes the row on the free list.
    virtual void FreeRow(TWDBRowsetRow& row);
    virtual void ReleaseRow(TWDBRowsetRow& row);

    // Counters drawn before an insert (the row write that follows marks the header).
    int32_t NextRowID();
    int32_t NextVersion();
    int32_t NextIdentityValue(int32_t columnIndex);
    void SetLastIdentityValue(int32_t index, int32_t value);
    void SetRowCount(int32_t value);
    void IncRowCount();
    void DecRowCount();
    void SetLastRowID(int32_t value);
    void SetLastVersion(int32_t value);
    // LastIdentityValues[c] := max(it, value) for an identity column c.
    void UpdateIdentityValue(int32_t columnIndex, int32_t value);
    // The byte at GetMaxTableFileSize + rowNumber; false when it cannot be had (released).
    bool LockRowRegion(int32_t rowNumber);
    bool UnlockRowRegion(int32_t rowNumber);
    // Releases the byte locks of rows first .. first + count - 1 at once; false (none released)
    // unless all of them are held.
    bool UnlockRowRun(int32_t first, int32_t count);
    // LockRowRegion in two steps: the row's byte against this process's sessions, then a run
    // of such rows against other processes at once (false, none taken, unless all are held).
    bool LockRowRegionInProcess(int32_t rowNumber);
    bool LockRowRunAcrossProcesses(int32_t first, int32_t count);

    // ---- Appending to a file no one else sees ----
    // While an append lasts, AllocateRow hands out new rows at the end of the file (the free
    // list being empty) in one buffer of the manager's own, and ReleaseRow gathers their bytes,
    // written to the file in runs (by the next AllocateRow once a run is full), past the cache: for the work copy of a rebuild,
    // which no other session or process reads while it is built. The file gets the bytes the
    // cache's flush would give it. BeginAppend begins only on an open, unenciphered file with
    // no free row and nothing waiting in the write list (false otherwise: rows then go through
    // the cache as always); it first carries out a pending truncation (EmptyFile). A row read
    // (GetRow, GetRowEx) of an appended number writes what is gathered first. EndAppend writes
    // the rest (raises 601 "Error flushing rows ..." when the write fails) and must come before
    // the header is written; DropAppend ends an append given up without writing (noexcept).
    // EndAppend keeps the run buffer and row for the next BeginAppend of the same transaction
    // (an INSERT's batch flushes end and begin again every few thousand rows); the commit, the
    // rollback, the close and DropAppend give them back.
    bool BeginAppend();
    void EndAppend();
    void DropAppend() noexcept;
    bool Appending() const noexcept { return FAppendRow != nullptr; }
    // AllocateRow, the new row's version and first update counter, the copy of a row's values
    // and ReleaseRow of an append in one step: the row goes straight into the gathered run, its
    // header live with the given version and update counter 1, then row's bytes after the
    // header (zeros past them), the bytes the four steps give it. Answers the row's number, or
    // 0 with nothing done where the append cannot take a new row that way (no append, a free
    // row to reuse, the append's row held); the caller then takes the general way. Raises as
    // AllocateRow when the file is full.
    int32_t AppendNewRow(int32_t version, std::span<const uint8_t> row);

    // Reads the stored bytes of rows first .. first + count - 1 (whole buffers, headers
    // included, as in the file) straight from the file into bytes (count x GetBufferSize),
    // for a walk that reads many rows once while the table is held for writing (exclusively or
    // in a transaction: no one else changes the file). Only when nothing of the file waits in
    // the cache to be written and the file is not enciphered; false otherwise, nothing read,
    // and the caller reads through the cache. Raises 601 "Error reading rows into cache ..."
    // for rows past the file's end or a short read.
    bool ReadRowImages(int32_t first, int32_t count, uint8_t* bytes);

    int32_t RowCount() const noexcept { return FRowCount; }
    int32_t LastRowID() const noexcept { return FLastRowID; }
    int32_t LastVersion() const noexcept { return FLastVersion; }
    int64_t LastUpdated() const noexcept { return FLastUpdated; }
    const std::vector<int32_t>& LastIdentityValues() const noexcept { return FLastIdentityValues; }

protected:
    int64_t GetMaxFileSize() const override;

private:
    int32_t FRowCount = 0;
    int32_t FLastRowID = 0;
    int32_t FLastVersion = 0;
    uint8_t FReservedByte = 0;
    int64_t FLastUpdated = 0;
    std::vector<int32_t> FLastIdentityValues;
    // Writes the gathered rows of an append to the file.
    void WriteAppended();
    // Before row number (of bufferSize bytes) joins the gathered rows: writes them first when
    // the run is full or the row would not follow them, and starts a new run at number when
    // none is gathered.
    void GatherNext(int32_t number, int64_t bufferSize);
    // Where a run starting at row number gathers: in the file's own memory where it keeps its
    // content there (TWDBFile::HoldForWrite; the write then copies nothing), as far as whole
    // rows fit the piece held (a row across the piece's end goes alone through FAppended);
    // otherwise in FAppended.
    void GatherAt(int32_t number, int64_t bufferSize);
    // The buffer of an append's rows and their gathered bytes (rows FAppendFirst .., the first
    // FAppendedBytes of a run and a row). The run is never zero-filled: a row's bytes are
    // written whole before they count, and only counted bytes reach the file.
    std::unique_ptr<TWDBRowsetRow> FAppendRow;
    std::unique_ptr<uint8_t[]> FAppended;
    int64_t FAppendedBytes = 0;
    int32_t FAppendFirst = 0;
    // The run being gathered: its bytes (FAppended, or the file's memory while the file's
    // content stamp is FAppendStamp) and the most it takes.
    uint8_t* FAppendAt = nullptr;
    int64_t FAppendRoom = 0;
    uint64_t FAppendStamp = 0;
    // The highest NextBuffer at which a new row still fits the file (CheckFileFull passes).
    int64_t FAppendLimit = 0;
    // What EndAppend kept for the next BeginAppend.
    std::unique_ptr<TWDBRowsetRow> FSpareAppendRow;
    std::unique_ptr<uint8_t[]> FSpareAppended;
    int64_t FSpareAppendedSize = 0;
    void ReleaseAppendSpares() noexcept;
};

inline const TWDBRowsetRow* TWDBRowsetManager::CachedRowForCopy(int32_t number) {
    if (FAppended != nullptr && number >= FAppendFirst) {
        return nullptr;
    }
    return static_cast<const TWDBRowsetRow*>(CachedForCopy(number));
}

}  // namespace wrendb
