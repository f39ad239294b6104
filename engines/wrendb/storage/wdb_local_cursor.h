#pragma once
// `TWDBLocalCursor`: the cursor over the engine's own files. It reaches its table only through
// the table manager; a physical row navigator keeps its position and a row set (the bitmap of
// the rows its active filters keep) narrows what it shows.
//
// Every public operation checks for changes first (the manager's change number: when another
// session wrote, the filters are evaluated again and the row set rebuilt), repeats the
// navigator's move while the files change under it, releases the table's read lock whatever
// happened, and logs a failure with the operation's request code before raising it again.
//
// Filters stand in levels: level 0 is created with the cursor; a view's manager adds a level
// on top for its caller, so the view's own conditions (query filters of level 0) stay apart from
// the caller's filters, which always go to the last level. Every level takes part in the row
// set (wdb_local_cursor_filters.cpp).
//
// Ownership: the cursor owns its navigator, filters and row set; the manager is not owned and
// must outlive the cursor. One session thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_sparse_bitmap.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "engines/wrendb/storage/wdb_filter_navigators.h"
#include "engines/wrendb/storage/wdb_index_key.h"
#include "engines/wrendb/storage/wdb_index_navigator.h"
#include "engines/wrendb/storage/wdb_local_filters.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

class TWDBColumn;
class TWDBExprToken;
class TWDBFilterIndexNavigator;
class TWDBFilterRowsetNavigator;
class TWDBIndexedLocalCursor;
class TWDBLocalCursor;
class TWDBQueryFilter;
class TWDBTableManager;

// The filters of one layer of the cursor.
struct TWDBFilterLevel {
    TWDBFilterLevel(TWDBFilterHost& host, int32_t levelIndex);

    TWDBLocalFilters QueryFilters;
    TWDBLocalFilters UserFilters;
    // SetRange's filter; owned by UserFilters.
    TWDBRangeFilter* UserRange = nullptr;
    // The merge of the level's range-kind filters (in no list).
    TWDBRangeFilter CombinedRange;
    TWDBExprRangeFilter DerivedRange;
    TWDBSeqRangeFilter SequenceRange;
    bool SequenceRangeSet = false;
    // The index the level's range filters use.
    int32_t LevelIndex = -1;
};

// Below this share of the rows (in percent) an indexed cursor gets a derived key range.
constexpr int32_t kDerivedRangePercent = 2;

// The cursor's physical navigator: shows live rows, and only those of the row set while the
// cursor is filtered.
class TWDBCursorRowsetNavigator : public TWDBRowsetNavigator {
public:
    TWDBCursorRowsetNavigator(TWDBRowsetManager& manager, TWDBLocalCursor& cursor);
    bool AcceptRow(int32_t row, int32_t direction, bool& stop) override;
    // While the cursor is filtered the moves go from member to member of its row set (a row
    // deleted since is passed over); BOF and EOF mark the ends reached.
    bool FirstRow(bool& restart) override;
    bool NextRow(bool& restart) override;
    bool PriorRow(bool& restart) override;
    bool LastRow(bool& restart) override;
    int32_t GetReadAheadCount(int32_t row, int32_t direction, int32_t limit) override;

private:
    // Moves to the nearest live member after (forward) or before start; false when none.
    bool MoveInSet(int64_t start, bool forward, bool& restart);
    // Asks the processor for the rows of the members after n that a forward walk reads next.
    void PrefetchAhead(int64_t n);

    // The forward run last counted (members RunFirst..RunLast) for the row set of RunStamp.
    int64_t FRunFirst = 0;
    int64_t FRunLast = -1;
    int64_t FRunStamp = -1;

private:
    TWDBLocalCursor* FCursor;
};

// The cursor's navigator of one index: stops only on rows of the row set, within the cursor's
// key range on its active index and, during a key search, within the key match.
class TWDBCursorIndexNavigator : public TWDBIndexNavigator {
public:
    TWDBCursorIndexNavigator(TWDBIndexManager& manager, int32_t indexNo, TWDBLocalCursor& cursor);
    int32_t GetRowCount() override;
    bool AcceptRow(int32_t row, int32_t direction, bool& stop) override;
    bool HasRange() override;
    TWDBKeyValues* GetRangeStart() override;
    TWDBKeyValues* GetRangeEnd() override;
    // 0 without a range or off the active index; -1 before the range start, 1 after its end.
    int CompareToRange(const TWDBKeyValues& key) override;
    bool HasKeyMatch() override;
    int CompareToKeyMatch(const TWDBKeyValues& key) override;
    // As the index navigator's steps; within the copied leaf, an adjacent entry that the sync
    // would accept (inside the range, no key match, its row in the row set) is taken without it.
    bool NextRow(bool& restart) override;
    bool PriorRow(bool& restart) override;

private:
    bool Step(bool forward, bool& restart);
    // CompareToRange of the navigator's own key for Step: whether a range applies and its
    // bounds are prepared is worked out once per row set stamp and active index (the range,
    // its bounds and their preparation change only with them).
    int StepRangeOrder();
    // The range's bounds prepared for compares with this navigator's entries (a walk compares
    // every key it steps onto), with the row-set stamp and bound keys they were prepared from:
    // the bounds change only while the row set is rebuilt, which moves the stamp.
    bool PrepareRange();
    // The current entry against the prepared bounds (PrepareRange answered true).
    int ComparePrepared() const;

    TWDBLocalCursor* FCursor;
    std::optional<TWDBPreparedIndexKey> FPreparedStart;
    std::optional<TWDBPreparedIndexKey> FPreparedEnd;
    int64_t FPreparedStamp = -1;
    const TWDBKeyValues* FPreparedLow = nullptr;
    const TWDBKeyValues* FPreparedHigh = nullptr;
    // Both prepared bounds are one non-NULL Integer of the same order: their numbers.
    bool FNumberBounds = false;
    bool FNumberDescending = false;
    int64_t FNumberLow = 0;
    int64_t FNumberHigh = 0;
    enum class TStepRange { None, Prepared, General };
    int64_t FStepStamp = -1;
    int32_t FStepActiveIndex = -1;
    TStepRange FStepRange = TStepRange::General;
};

// The most views a cursor keeps open at once.
constexpr int32_t kMaxReferencedViews = 6;

class TWDBLocalCursor : public TWDBCursor, public TWDBFilterHost {
public:
    TWDBLocalCursor(TWDBTableManager& manager, std::u16string_view name, bool readOnly,
                    bool sensitive);
    // Closes; an error there is logged with request code 184 and swallowed.
    ~TWDBLocalCursor() override;

    TWDBTableManager& Manager() const noexcept { return *FManager; }
    // The cursor as an indexed cursor, or nullptr (the join asks for every outer row).
    virtual TWDBIndexedLocalCursor* AsIndexed() noexcept { return nullptr; }
    bool Closed() const noexcept { return FClosed; }
    bool Filtered() const noexcept { return FFiltered; }
    bool Constrained() const noexcept { return FConstrained; }
    void SetConstrained(bool value) noexcept { FConstrained = value; }
    const TWDBSparseBitmap& RowSet() const noexcept { return FRowSet; }
    int32_t VisibleRowCount() const noexcept { return FVisibleRowCount; }
    // Moves on whenever the row set is rebuilt.
    int64_t RowSetStamp() const noexcept { return FRowSetStamp; }
    int32_t LevelCount() const noexcept { return static_cast<int32_t>(FLevels.size()); }
    TWDBFilterLevel& Level(int32_t index) const { return *FLevels.at(static_cast<size_t>(index)); }
    TWDBFilterLevel& LastLevel() const { return *FLevels.back(); }
    // The last level's lists.
    TWDBLocalFilters& UserFilters() const noexcept { return FLevels.back()->UserFilters; }
    TWDBLocalFilters& QueryFilters() const noexcept { return FLevels.back()->QueryFilters; }

    // Frees navigators and filters, unlocks every row and drops the views; nothing when closed.
    // Raises what fails.
    void CloseCursor();
    // Keeps a view manager open with the cursor; a seventh raises 902 "An error occurred with
    // the view <name> (Views cannot be nested more than 6 levels deep)".
    void AddReferencedView(TWDBTableManager* view, std::u16string_view viewName);
    int32_t ReferencedViewCount() const noexcept {
        return static_cast<int32_t>(FReferencedViews.size());
    }

    // --- Cursor operations ---
    bool IsBOF() override;
    bool IsEOF() override;
    void ReadEnds(bool& bof, bool& eof) override;
    bool IsFiltered() override { return FFiltered; }
    int32_t GetRowID() override;
    int32_t GetRowCount() override;
    int32_t GetTotalRowCount() override;
    void ReadCurrentRow(TWDBCursorRow& row) override;
    void ReadRestingRow(TWDBCursorRow& row) override;
    void NextRow() override;
    void PriorRow() override;
    bool FirstRow() override;
    bool LastRow() override;
    bool SetToRowNumber(int32_t rowNumber);
    bool SyncCurrentRow() { return FindNearestValidRow(kSyncForward); }
    void ReadBlob(int32_t rowVersion, int32_t block, bool compressed,
                  TWDBMemoryStream& stream) override;
    void WriteBlob(int32_t rowVersion, int32_t& block, int32_t& size, int32_t compressionLevel,
                   TWDBMemoryStream& stream) override;
    const TWDBValue& EvaluateInContext(TWDBExprToken* token, TWDBRowValues& values) override;
    void InitializeRow(TWDBCursorRow& row) override;

    // --- Row locks and editing (through the table manager) ---
    // A kept lock of the row unless the cursor holds one (1005, 1007, 1008; request 230).
    void LockRow(TWDBCursorRow& row, int32_t option1, int32_t option2) override;
    // 1006 when the manager cannot give the lock back (request 231).
    void UnlockRow(TWDBCursorRow& row) override;
    // Every lock of the set is given back and removed, also when one fails (request 232).
    void UnlockAllRows() override;
    // With reread the row is checked again before an edit: optimistic protocol, 1007 or 1008
    // when it changed; pessimistic, an edit lock (1005 when another holds it). 1010 when the
    // row read is no longer the one asked for (request 234).
    void GetCurrentRow(TWDBCursorRow& row, bool reread) override;
    // A bulk write's pessimistic lock of the row it has just read, in place of GetCurrentRow
    // with reread, LockRow and UnlockRow: the row is locked and checked as those do (1005,
    // 1007, 1008; request 234) and stays locked to the end of the table transaction. False,
    // nothing done, where that way is needed instead: the table changed since the cursor last
    // looked, the cursor holds the row itself, or the manager keeps no such lock.
    bool LockRowForTransaction(TWDBCursorRow& row);
    // Each answers whether the row was written; the row set follows the row (requests 235-237).
    virtual bool InsertRow(TWDBCursorRow& row);
    virtual bool UpdateRow(TWDBCursorRow& row);
    virtual bool DeleteRow(TWDBCursorRow& row);
    // Gives an edit lock back and clears the row's modified marks (request 238).
    virtual void CancelRow(TWDBCursorRow& row);
    // Re-reads after another session's change: true when anything changed (request 180).
    virtual bool Refresh();
    // Deletes every row of the table through the manager (request 183); answers
    // FindNearestValidRow(0).
    bool EmptyCursor(bool skipCheck);
    // The manager's buffered changes written (request 181).
    void Flush();
    // Table transactions of stream loads and imports.
    void StartTableTransaction();
    void CommitTableTransaction();
    void RollbackTableTransaction();

    // --- Locate, find and ranges (a plain cursor has no index order) ---
    // The first row whose values of columns (positions in the cursor's columns) equal values
    // (the last compared over partialLength characters, 0 = all): through the first index whose
    // leading columns are exactly columns and whose text columns ignore case exactly when
    // caseInsensitive, else by a scan of the visible rows (request 218).
    bool LocateRow(const std::vector<int32_t>& columns, const TWDBValues& values,
                   bool caseInsensitive, int32_t partialLength);
    // The rows a walk in index order may read ahead from row: those that follow it in both the
    // index and the file (0: the cursor walks no index).
    virtual int32_t IndexReadAheadCount(int32_t /*row*/, int32_t /*direction*/, int32_t /*limit*/) {
        return 0;
    }
    // Plain cursor: no range; the calls only run FindNearestValidRow(0) (FindRowByKey answers
    // false).
    virtual TWDBKeyValues* GetRangeStart() { return nullptr; }
    virtual TWDBKeyValues* GetRangeEnd() { return nullptr; }
    virtual bool FindRowByKey(const TWDBValues& keyValues, bool nearest, bool caseInsensitive);
    // For a join: when the query filter of handle names one key of a primary or unique index
    // as holding every row it selects (TWDBLocalFilter::UniqueKey), that index is the active
    // one or none is, and no range or sequence range limits the cursor, positions on the row
    // of that key without activating the filter: 1 when a row has it and the cursor's other
    // filters (any level) accept it, 0 when none has or they reject it. -1, with nothing
    // changed, when that does not hold (an unknown handle or a closed cursor included): the
    // caller applies the filter. With 0 or 1 the cursor's flags are updated as a move leaves
    // them.
    int32_t FindRowByUniqueKey(int32_t handle);
    // The row navigator's moves (which take no sequence number or bookmark); the indexed cursor
    // positions in key order (requests 214, 216, 217).
    virtual bool SetToSequenceNumber(int32_t number);
    virtual bool SetToRowValues(TWDBCursorRow& row);
    virtual bool SetToBookmark(const TWDBKeyValues& bookmark);
    virtual bool SetRange(const TWDBValues& low, const TWDBValues& high);
    virtual bool CancelRange();
    virtual bool SetSequenceRange(int32_t from, int32_t to);
    virtual bool CancelSequenceRange();
    // Once per cursor (later calls do nothing): with an active index, the key of the bookmark
    // (with its row id) is sought and the position flags restored from wasBOF and wasEOF. A
    // cursor without index order, and the indexed cursor (which starts restored), stay put.
    void RestorePosition(const TWDBKeyValues& bookmark, bool wasBOF, bool wasEOF);
    bool PositionRestored() const noexcept { return FPositionRestored; }
    // Raises 1002 "A locate error occurred (<text>)".
    [[noreturn]] void RaiseLocateError(std::u16string_view text) const;

    // --- Key match (the stop condition of key searches) ---
    // The search key itself is the match: it must stay alive until ClearKeyMatch.
    void SetKeyMatch(const TWDBContainedIndexKeyValues& search, bool caseInsensitive,
                     int32_t partialLength);
    void ClearKeyMatch();
    bool KeyMatchActive() const noexcept { return FKeyMatchActive; }
    int CompareToKeyMatch(const TWDBKeyValues& key) const;
    // Whether the active key match is key itself, compared with these options.
    bool KeyMatchIs(const TWDBKeyValues& key, int32_t partialLength, bool caseInsensitive) const;
    // The cursor's navigator of an index (created on first use; the index manager's current
    // index set to it).
    TWDBCursorIndexNavigator& CursorIndexNavigator(int32_t indexPosition);
    // The first row of the search's key (within partialLength) that the cursor shows, found
    // through the index at indexPosition and made current; false, the position unchanged, when
    // none is.
    bool SeekIndexKey(int32_t indexPosition, const TWDBContainedIndexKeyValues& search,
                      bool caseInsensitive, int32_t partialLength);
    // The navigator of an index position once made, without checks or selecting its index;
    // nullptr before.
    TWDBCursorIndexNavigator* ExistingIndexNavigator(int32_t indexPosition) const noexcept {
        return indexPosition >= 0 &&
                       static_cast<size_t>(indexPosition) < FIndexNavigators.size()
                   ? FIndexNavigators[static_cast<size_t>(indexPosition)].get()
                   : nullptr;
    }

    // --- Filters ---
    // Appends a filter level (its user range in its user filters; LevelIndex = the active
    // index).
    void AddFilterLevel();
    // Takes a built (inactive) filter into the last level's user filters; answers its handle.
    int32_t AddUserFilter(std::unique_ptr<TWDBLocalFilter> filter);
    // Compiles text as an expression filter of the cursor's table (700 naming the "filter
    // expression" on a bad text, the half-built filter freed), optimises it and adds it,
    // inactive, to the last level's user filters; answers its handle. Request 222.
    int32_t CreateFilter(const std::u16string& text, bool caseInsensitive, bool estimateCosts,
                         bool noPartialCompare);
    // A query's condition as an inactive filter of the last level's query filters. The tree
    // stays the query's; column references to tables other than tableReference (when given)
    // become outer references. Errors free the filter and pass on unlogged.
    TWDBQueryFilter& CreateQueryFilter(TWDBExprToken* tree, const TWDBExprToken* tableReference,
                                       bool byLevel, bool estimateCosts, bool caseInsensitive,
                                       bool noPartialCompare);
    // ActivateFilter and DropFilter on the query filters (requests 224 and 223).
    bool ApplyFilter(int32_t handle);
    // ApplyFilter for a caller that moves to the first or last row next (a join positioning
    // its joined table): the current row is not sought again in the new row set, and the
    // position stays undefined until that move.
    void ApplyFilterBeforeMove(int32_t handle);
    bool RemoveFilter(int32_t handle);
    bool DropFilter(int32_t handle);
    // A filter whose evaluation fails is left inactive and the row set as before; the error is
    // logged with 224 and raised.
    bool ActivateFilter(int32_t handle);
    bool DeactivateFilter(int32_t handle);
    // DeactivateFilter on the query filters: the filter stays, for a later ApplyFilter (a
    // prepared statement keeps its target's filters between executions).
    bool DeactivateQueryFilter(int32_t handle);
    double GetFilterTime() const noexcept { return FFilterTime; }
    // Whether the values pass every active filter.
    bool RowPassesFilters(const TWDBRowValues& values);
    // Raises 1009 when the cursor is constrained and the values fail its filters.
    void CheckConstraint(const TWDBRowValues& values);
    // After a row was written (deleted): every active filter takes (drops) the row by its
    // own test, then the row set is rebuilt; the filters are not evaluated as a whole.
    void UpdateFilters(int32_t rowNumber, bool deleted, const TWDBRowValues& values);
    // UpdateFilters without rebuilding the row set (a bulk load rebuilds it once at its end).
    void TestRowInFilters(int32_t rowNumber, bool deleted, const TWDBRowValues& values);
    // Rebuilds the row set from every level's active filters and ranges; answers
    // VisibleRowCount (0 and nothing rebuilt while not filtered).
    int32_t RebuildRowSet();
    // Filtered := the last level has an active query or user filter or sequence range.
    bool UpdateFilteredFlag();
    void SetRowSetSize();
    // Every level's filters evaluated again (when filtered).
    void EvaluateAllFilters();
    void RefreshFilters();
    // Whether the row number is in the row set (always, unfiltered).
    bool IsRowVisible(int32_t rowNumber) const {
        return !FFiltered || (rowNumber <= FRowSet.Size() && FRowSet.GetBit(rowNumber));
    }
    // When the manager's change number moved (or force): evaluates the filters again and
    // rebuilds the row set; true then. Every operation asks first, and mostly nothing moved:
    // that answer takes no call of its own.
    bool CheckForChanges(bool force) {
        if (!force && FManager->GetChangeNumber() == FChangeNumber) {
            return false;
        }
        return TakeChanges();
    }

    // --- Filter host ---
    int32_t FilterCharacterSet() const override { return CharacterSet(); }
    TWDBIndex& FilterIndex(int32_t indexPosition) override;
    [[noreturn]] void RaiseFilterError(std::u16string_view text) override {
        TWDBCursor::RaiseFilterError(text);
    }
    void SelectKeyRange(int32_t indexPosition, const TWDBKeyValues& low, const TWDBKeyValues& high,
                        TWDBSparseBitmap& bitmap) override;
    bool FindKeyBounds(int32_t indexPosition, const TWDBSparseBitmap& rows,
                       TWDBContainedIndexKeyValues& low,
                       TWDBContainedIndexKeyValues& high) override;
    bool SelectSequenceRange(int32_t indexPosition, int32_t from, int32_t to,
                             TWDBSparseBitmap& bitmap, TWDBKeyValues& low,
                             TWDBKeyValues& high) override;
    bool RowInRange(const TWDBRangeFilter& range, const TWDBRowValues& row) override;
    TWDBFoundKey* FoundKey() override { return &FFoundKey; }

    // The navigator that answers key ranges and sequence ranges on an index.
    TWDBFilterIndexNavigator& RangeNavigator(int32_t indexPosition);
    // For the FirstRow that directly follows ApplyFilterBeforeMove: when that activation's row
    // set came down to the one entry a whole-key search selected on the last level (its key
    // the level's whole range), navigator takes the search's position on that entry (the leaf
    // copy and the key's place in it), which is where a descent to the range start would
    // land, and true is answered. False, and navigator untouched, in every other case: the
    // row set rebuilt or the files changed since, another operation in between, another
    // index, or the search's navigator moved on. Either way the kept position is dropped.
    bool TakeFoundPosition(TWDBIndexNavigator& navigator);

    // --- Reading rows in place ---
    // Whether ReadVisibleRows can walk the cursor: it shows its rows in physical order (no
    // active index) and no row check is installed.
    bool CanReadInPlace();
    // Calls visit on each visible row in physical order from the first, with values laid over
    // the row where the table's cache holds it: no copy of the row is made, and the row is
    // pinned only during the call, so visit must neither move the cursor nor write the table.
    // The walk ends at the last row or when visit answers false; the cursor then stands where
    // FirstRow and NextRow would have left it: on the row visit stopped at, or on the last
    // row with EOF set (BOF and EOF both when there are no rows). Answers whether visit ended
    // the walk. Requires CanReadInPlace; what visit raises passes on, the cursor then on the
    // row it raised at.
    // bytesOnly: the caller promises that visit reads nothing of the row but its bytes (no
    // computed value, no BLOB) and that nothing it runs reaches this table's files or caches;
    // a clean cached row is then laid under values without pinning it (CachedRowForCopy, which
    // leaves the cache as a pin and its release would). Other rows are pinned as always.
    bool ReadVisibleRows(const std::function<bool(TWDBRowValues&)>& visit,
                         bool bytesOnly = false);

    // --- Cursor streams (wdb_local_cursor_stream.cpp) ---
    // Writes the visible rows, in the cursor's order from the first, as a cursor stream:
    // the signature block, the column block, then row blocks of whole rows, each ending with
    // the row that takes it past 65,536 bytes. With withSize an Integer counting the bytes of
    // every block (length fields included) comes first. A write dest does not take whole
    // raises 1003 "The stream data could not be written" (request 241).
    void SaveToStream(TWDBStream& dest, bool withSize);
    // Inserts the rows of a cursor stream read from source's position, count bytes (0 = to
    // its end), in one table transaction: committed at the end, rolled back on any error.
    // Raises 1003 for another signature, a column count below 1, and any block or value that
    // is cut or longer than the bytes left; 401 for a column the table lacks (request 240).
    // Columns the stream does not name stay NULL.
    void LoadFromStream(TWDBStream& source, int64_t count);
    // Raises 1003 "An error occurred in the cursor stream (<text>)".
    [[noreturn]] void RaiseStreamError(std::u16string_view text) const;

    // --- Text import and export (wdb_local_cursor_text.cpp) ---
    // The columns of an import or export (not owned; null for a header naming no column).
    const std::vector<TWDBColumn*>& MappedColumns() const noexcept { return FMappedColumns; }
    // Each name looked up among the cursor's columns (401 when absent); an empty list takes
    // every column that is not internal, in order.
    void SetMappedColumns(const std::vector<std::u16string>& names);
    // Reads delimited (format 0) or tagged (format 1) text into the table in one table
    // transaction (rolled back on any error); encoding -1 automatic, 0 ANSI (Windows-1252),
    // 1 UTF-16LE. Errors: 904 with line and column; the masks' 1400. False when the
    // session's progress handler asked to stop (the rows so far are committed).
    bool ImportFromStream(TWDBStream& stream, const std::vector<std::u16string>& columns,
                          int32_t format, int32_t encoding, char16_t delimiter, char16_t quote,
                          std::u16string_view dateFormat, std::u16string_view timeFormat,
                          std::u16string_view amText, std::u16string_view pmText,
                          char16_t decimalChar, std::u16string_view trueText,
                          std::u16string_view falseText, bool headers, int32_t maxRows);
    // Writes the visible rows as text in the same forms (encoding -1 = UTF-16LE with its
    // byte-order mark); 905 when the stream does not take a write whole. False when the
    // progress handler asked to stop.
    bool ExportToStream(TWDBStream& stream, const std::vector<std::u16string>& columns,
                        int32_t format, int32_t encoding, char16_t delimiter, char16_t quote,
                        std::u16string_view dateFormat, std::u16string_view timeFormat,
                        std::u16string_view amText, std::u16string_view pmText,
                        char16_t decimalChar, std::u16string_view trueText,
                        std::u16string_view falseText, bool headers, int32_t maxRows);
    // 904 "Error importing the file <file> into the table <name> at line <line> and column
    // <column> (<message>)".
    [[noreturn]] void RaiseImportError(std::u16string_view fileName, std::u16string_view message,
                                       int32_t column, int32_t line) const;
    // 905 "Error exporting the table <name> to the file <file> (<message>)".
    [[noreturn]] void RaiseExportError(std::u16string_view fileName,
                                       std::u16string_view message) const;

protected:
    // The row navigator's current row (there is one) copied into row.
    void CopyCurrentRow(TWDBCursorRow& row);
    bool ActivateIn(TWDBLocalFilters& (TWDBLocalCursor::*list)() const, int32_t handle,
                    int32_t requestCode, bool timed, bool resync = true);
    bool DeactivateIn(TWDBLocalFilters& (TWDBLocalCursor::*list)() const, int32_t handle);
    bool DropIn(TWDBLocalFilters& (TWDBLocalCursor::*list)() const, int32_t handle,
                int32_t requestCode, bool clearOuterMarks);
    // Runs an operation under the cursor's protocol: the read lock is released in every case
    // and a failure is logged with requestCode before it passes on.
    template <typename F>
    auto Guarded(int32_t requestCode, F&& operation);
    // Repeats a navigator move while the files change under it.
    template <typename F>
    void Navigate(F&& move);
    // Puts the row navigator back on its row after the row set changed.
    virtual void Resync();
    int32_t HighestRowNumber() const;
    // How many rows ReadVisibleRows reads past the cache from members[first] on: up to the
    // last of the members after it that lie within the read-ahead count, each at most a few
    // pages past the one before (1: none does).
    static int32_t SelectedSpan(const std::vector<int32_t>& members, size_t first,
                                TWDBRowsetManager& rows);
    // Raises the closed-cursor error (1000) after CloseCursor.
    void CheckOpen() const {
        if (FClosed || !FNavigator) {
            RaiseClosedCursor();
        }
    }
    [[noreturn]] void RaiseClosedCursor() const;
    // CheckForChanges' work once the change number moved.
    bool TakeChanges();
    // The row navigator on row (none: no current row).
    void SetToRowID(int32_t row, int32_t direction, bool& restart);
    // The search key of a key search on the index at indexPosition, its key row id 0, for the
    // caller to fill: the key of the last search while it still describes that index as it is
    // now (SameKeyColumns), else a new one kept in its place. Valid until the next call; a
    // search builds and frees no key of its own.
    TWDBContainedIndexKeyValues& KeptSearchKey(int32_t indexPosition);
    // FindRowByUniqueKey's answer for FUniqueKey on the active index at indexPosition when its
    // navigator's copy of its leaf holds the key and the row set the key's row: the cursor
    // then stands where the positioned search would leave it. -1 when the search must run.
    int32_t FindUniqueKeyInImage(int32_t indexPosition);
    // FindRowByUniqueKey's checks of the cursor for the filter of handle, settled on the first
    // call and kept while they hold (a join asks once per outer row): FUniqueKeyPlan as it
    // must be now, rebuilt when the row set (every activation, range and sequence range
    // rebuilds it), the active index, the table's change number or the filter's place moved.
    void SettleUniqueKeyPlan(int32_t handle, int32_t activeIndex, int32_t changeNumber);
    bool Pessimistic() const;
    void ReleaseEditLock(int32_t rowNumber);
    // The navigator's current row becomes row rowNumber as written.
    void FollowWrittenRow(int32_t rowNumber);
    // A bulk load's insert (inside the load's protocol and table transaction): the constraint
    // check, the table manager's row write and each filter's test of the row. The cursor does
    // not follow the row and the row set is not rebuilt: the load does both once at its end.
    // The new row's number (0 when the manager refused it).
    int32_t AppendRow(TWDBCursorRow& row);
    // A bulk load's table transaction (LoadFromStream, ImportFromStream): started, then load
    // writes its rows with AppendRow and answers the last one's number (0: none); the cursor
    // follows that row, the row set is rebuilt once and the transaction commits. Into an
    // empty table the rows go past the cache (the rowset manager's append mode, same file
    // bytes). Any error drops the append and rolls the transaction back before it goes on.
    void LoadRows(const std::function<int32_t()>& load);

    TWDBTableManager* FManager;
    std::unique_ptr<TWDBCursorRowsetNavigator> FNavigator;
    TWDBSparseBitmap FRowSet{false, false, 0};
    bool FFiltered = false;
    int32_t FVisibleRowCount = 0;
    int64_t FRowSetStamp = 0;
    bool FPositionRestored = false;
    std::vector<std::unique_ptr<TWDBFilterLevel>> FLevels;
    std::vector<std::unique_ptr<TWDBFilterIndexNavigator>> FRangeNavigators;
    std::unique_ptr<TWDBFilterRowsetNavigator> FBoundsNavigator;
    // Collects, while a filter is activated and the row set rebuilt, the entry a whole-key
    // search selected (see ActivateIn).
    TWDBFoundKey FFoundKey;
    // The found entry the last row set came down to (see TakeFoundPosition); Navigator
    // nullptr: none. Every operation but FirstRow drops it (Guarded).
    struct TFoundPosition {
        TWDBIndexNavigator* Navigator = nullptr;
        int32_t IndexPosition = -1;
        int32_t RowNumber = 0;
        int64_t RowSetStamp = -1;
        int32_t ChangeNumber = 0;
    } FFoundPosition;
    // Set by FindKeyBounds when it answered from the found entry.
    bool FFoundKeyTaken = false;
    double FFilterTime = 0;
    int32_t FChangeNumber = 0;
    bool FConstrained = false;
    std::vector<TWDBTableManager*> FReferencedViews;
    bool FClosed = false;
    bool FClosing = false;
    std::vector<std::unique_ptr<TWDBCursorIndexNavigator>> FIndexNavigators;
    bool FKeyMatchActive = false;
    const TWDBContainedIndexKeyValues* FKeyMatchValues = nullptr;
    std::unique_ptr<TWDBContainedIndexKeyValues> FSearchKey;
    TWDBValues FUniqueKey{1, true};
    // What FindRowByUniqueKey found of the cursor for one filter. Position -1: its key search
    // cannot stand in for the filter (a range or sequence range limits the cursor, or the
    // last level's query filters hold no filter of the handle). KeyIndex -1: no index settled
    // yet; else whether that index takes a key of KeyCount values (primary or unique, one
    // value per column), and Index the index then.
    struct TUniqueKeyPlan {
        int32_t Handle = 0;
        const TWDBLocalFilters* Filters = nullptr;
        int32_t Position = -1;
        int64_t RowSetStamp = -1;
        int32_t ActiveIndex = -1;
        int32_t ChangeNumber = 0;
        int32_t KeyIndex = -1;
        int32_t KeyCount = 0;
        bool KeyTaken = false;
        const TWDBIndex* Index = nullptr;
        // The search key KeptSearchKey gave for Index under this plan (row order's search).
        const TWDBContainedIndexKeyValues* SearchKey = nullptr;
    } FUniqueKeyPlan;
    bool FKeyMatchCaseInsensitive = false;
    int32_t FKeyMatchPartialLength = 0;
    // The row of the edit lock GetCurrentRow took under the pessimistic protocol (0: none).
    int32_t FEditLock = 0;
    std::vector<TWDBColumn*> FMappedColumns;
    // The values ReadVisibleRows lays over each cached row (made on first use).
    std::unique_ptr<TWDBRowsetRowValues> FInPlaceValues;
};

// Inline in each operation: a step is little more than its protocol, and the protocol's own
// frame cost a range step about a twentieth of its instructions.
template <typename F>
[[gnu::always_inline]] inline auto TWDBLocalCursor::Guarded(int32_t requestCode, F&& operation) {
    struct ReleaseReadLock {
        TWDBTableManager& m;
        ~ReleaseReadLock() { m.ReleaseReadLock(); }
    } release{*FManager};
    if (requestCode != kRequestFirstRow) {
        FFoundPosition.Navigator = nullptr;
    }
    try {
        CheckOpen();
        return operation();
    } catch (const std::exception& e) {
        FManager->LogEvent(kLogCategoryError, requestCode, ExceptionErrorText(e),
                           ExceptionErrorCode(e));
        throw;
    }
}

template <typename F>
void TWDBLocalCursor::Navigate(F&& move) {
    bool restart = false;
    move(restart);
    while (restart) {
        CheckForChanges(false);
        move(restart);
    }
}

}  // namespace wrendb
