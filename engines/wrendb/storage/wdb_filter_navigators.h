#pragma once
// The navigators of a filter: `TWDBFilterRowsetNavigator` evaluates a condition row by row
// over the row file, `TWDBFilterIndexNavigator` answers an indexable condition straight from
// the keys of one index (and estimates how many keys it selects).
//
// Every scan runs in a retry loop: when another process changed the files under the walk the
// result is emptied and the scan starts again. Row buffers are released after use, also when an
// error passes. Bitmaps keep what was built so far when an error passes; the filter that called
// the scan discards it.
//
// Ownership: a navigator belongs to its filter; the filter's host and table manager are not
// owned. One session thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines/wrendb/foundation/wdb_sparse_bitmap.h"
#include "engines/wrendb/storage/wdb_index_key.h"
#include "engines/wrendb/storage/wdb_index_navigator.h"

namespace wrendb {

class TWDBExprToken;
class TWDBLocalFilter;
class TWDBRowValues;
class TWDBTableManager;
class TWDBWordList;

// The entry a search on a primary key's whole key selected last: its row and a copy of its
// key, kept while a cursor activates a filter and rebuilds its row set (see
// TWDBLocalCursor::ActivateIn). When the row set left is that one row, its key bounds are this
// key, and the row need not be read to build them. Owned by the cursor; not thread-safe.
struct TWDBFoundKey {
    // Whether searches keep what they find (only within the cursor's window).
    bool Collecting = false;
    int32_t IndexPosition = -1;
    // 0: nothing kept.
    int32_t RowNumber = 0;
    std::unique_ptr<TWDBContainedIndexKeyValues> Key;
    // The navigator whose search selected the entry; it stands on the entry until it moves
    // again (not owned).
    TWDBIndexNavigator* Navigator = nullptr;

    // The entry navigator stands on, of row rowNumber.
    void Keep(TWDBIndexNavigator& navigator, int32_t rowNumber);
    // The kept key when rows holds exactly its row on that index, else nullptr.
    const TWDBContainedIndexKeyValues* For(int32_t indexPosition,
                                           const TWDBSparseBitmap& rows) const;
};

class TWDBFilterRowsetNavigator {
public:
    explicit TWDBFilterRowsetNavigator(TWDBTableManager& manager);

    // Mode kFilterModeRestrict: every row of bitmap is read and kept only when live and the
    // token evaluates to true over it. Any other mode: bitmap := the live rows from 1 to the
    // highest row number over which the token is true. ownTable: the statement's reference to
    // the scanned table, when the token's column references of that table name it (else null).
    void ScanIntoBitmap(TWDBSparseBitmap& bitmap, int32_t mode, TWDBExprToken* token,
                        const TWDBExprToken* ownTable);
    // Restrict: drops deleted rows from bitmap; otherwise bitmap := every live row.
    void KeepLiveRows(TWDBSparseBitmap& bitmap, int32_t mode);
    // low and high := the lowest and highest key of the live rows of bitmap on the index; both
    // untouched and false when bitmap holds no live row.
    bool FindKeyBounds(const TWDBSparseBitmap& bitmap, int32_t indexPosition,
                       TWDBContainedIndexKeyValues& low, TWDBContainedIndexKeyValues& high);

private:
    // Calls visit(rowNumber, live, values) for each row of the numbers walk yields; restarts
    // the whole walk when the files changed under it.
    template <typename Walk, typename Visit>
    void ForEachLiveRow(Walk&& walk, Visit&& visit);
    // The same, where peek(rowNumber, live, bytes) is asked first about a row whose bytes (as
    // the file has them, header first) lie in the cache or the walk's window: 1 or 0 when it
    // settled the row from them (visit is then not called), -1 when the row's values are needed
    // (visit is called as above). A row peek settles is neither pinned nor bound.
    template <typename Walk, typename Visit, typename Peek>
    void ForEachLiveRow(Walk&& walk, Visit&& visit, Peek&& peek);

    TWDBTableManager* FManager;
    // The key FindKeyBounds builds for each row, kept for the next call (the table manager
    // refills it while it still describes the index).
    std::vector<std::unique_ptr<TWDBIndexKeyValues>> FKeys;
};

class TWDBFilterIndexNavigator : public TWDBIndexNavigator {
public:
    // nullsSelectNothing: the engine's standard NULL behaviour.
    TWDBFilterIndexNavigator(TWDBTableManager& manager, int32_t indexPosition,
                             bool nullsSelectNothing);

    bool NullsSelectNothing() const noexcept { return FNullsSelectNothing; }
    // Whether the index's first column sorts descending.
    bool Descending() const noexcept { return FDescending; }
    int32_t GetKeyCount();

    // Bitmap := the rows whose keys satisfy the condition (=, <>, <, <=, >, >=, BETWEEN, NOT
    // BETWEEN, IN, IS NULL, IS NOT NULL, LIKE and NOT LIKE as prefix searches); the condition's
    // operands must have been evaluated. prefix: the LIKE is a prefix search.
    void SelectRange(TWDBSparseBitmap& bitmap, TWDBExprToken* token, bool prefix);
    // The row SelectRange would select for an equality token (operands evaluated) over a
    // unique whole key, found by the same point lookup without a bitmap: 0 when no row of
    // 1..size has the key (a NULL value under the standard NULL behaviour included); -1, nothing
    // searched, when SelectRange would not take that lookup (a partial length, a key that is
    // not unique and whole, a found entry being collected).
    int32_t FindUniqueKeyRow(TWDBExprToken* token, int32_t size);
    // Bitmap := the rows whose keys lie between low and high inclusive.
    void SelectKeyRange(TWDBSparseBitmap& bitmap, const TWDBKeyValues& low,
                        const TWDBKeyValues& high);
    // A full walk: LIKE and NOT LIKE by pattern, NOT IN.
    void ScanIndex(TWDBSparseBitmap& bitmap, TWDBExprToken* token);
    // Bitmap := the rows at positions from..to (1-based) in index order among the rows accept
    // answers true for; low := the key at position from, high := the key the walk stopped on
    // (after position to, or the last key). False, and both keys all NULL, when fewer than
    // from rows are accepted.
    bool SelectSequence(TWDBSparseBitmap& bitmap, int32_t from, int32_t to, TWDBKeyValues& low,
                        TWDBKeyValues& high, const std::function<bool(int32_t)>& accept);
    // Text indexes: the rows holding the words (CONTAINS and DOES NOT CONTAIN: every word;
    // the ANY forms: any word). SelectWords seeks each word (a trailing "*" as a prefix);
    // ScanWords walks every key and matches "*" anywhere with the collation.
    void SelectWords(TWDBSparseBitmap& bitmap, uint16_t code, const TWDBWordList& words);
    void ScanWords(TWDBSparseBitmap& bitmap, uint16_t code, const TWDBWordList& words,
                   int32_t collation);
    int32_t EstimateWordMatches(const TWDBWordList& words);
    // Bitmap := every row with a key.
    void SelectAll(TWDBSparseBitmap& bitmap);
    // Where the searches of a unique whole key report the entry they select (nullptr: nowhere);
    // not owned.
    void SetFoundKey(TWDBFoundKey* found) noexcept { FFoundKey = found; }
    // The estimated number of keys the condition selects (operands evaluated).
    int32_t EstimateMatches(TWDBExprToken* token, bool prefix);

private:
    // The key's order against the search values in value order (descending undone).
    int CompareValue(int32_t compareLength);
    bool KeyIsNull();
    void Load(const TWDBValue& value);
    // Walks in value order from the lowest (forward) or highest (backward) key while keep
    // answers true, adding each accepted key's row; NULL keys are skipped when skipNulls.
    template <typename Keep>
    bool WalkFromEnd(TWDBSparseBitmap& bitmap, bool forward, bool skipNulls, Keep&& keep,
                     bool& restart);
    // From the first key not before the search values in index order, while keep answers
    // true; with single, only the first key keep accepts (a unique key sought whole).
    template <typename Keep>
    bool WalkFromFound(TWDBSparseBitmap& bitmap, int32_t compareLength, bool skipNulls, Keep&& keep,
                       bool& restart, bool single = false);
    // SelectKeyRange's walk over the rest of the key's leaf: the rows of the entries after the
    // key's, up to the last one not past end, into bitmap. True when it stopped on an entry
    // past end, standing there as the step onto it leaves the navigator; false at the leaf's
    // last entry (or, untouched, in the duplicate layout) for the step to go on.
    bool SelectRestOfLeaf(TWDBSparseBitmap& bitmap, const TWDBPreparedIndexKey& end);
    // The next (forward) or prior entry in index order, as NextRow and PriorRow.
    bool StepEntry(bool forward, bool& restart);
    // Whether keys of columns values cover the index's whole key and no two keys are equal:
    // an equal search then matches one key at most.
    bool IsUniqueWholeKey(int32_t columns);
    // The one row of the unique whole key in FSearch into bitmap, by a point lookup over the
    // index's pages in place: no leaf is copied and the navigator's position does not move.
    // False (nothing done) while the found entry is collected, which reads that position.
    bool SelectUniqueKey(TWDBSparseBitmap& bitmap);
    template <typename Body>
    void Retry(TWDBSparseBitmap& bitmap, Body&& body);
    int32_t Lower(const TWDBValue& value, int32_t compareLength, bool& restart);
    int32_t Upper(const TWDBValue& value, int32_t compareLength, bool& restart);
    int32_t EstimateOnce(TWDBExprToken* token, bool prefix, bool& restart);

    TWDBTableManager* FManager;
    TWDBContainedIndexKeyValues FSearch;
    bool FNullsSelectNothing;
    bool FDescending;
    TWDBFoundKey* FFoundKey = nullptr;
};

// The literal prefix of a LIKE pattern ending in "%" with its escapes resolved; answers its
// length, 0 when the pattern does not end with "%".
int32_t LikePrefix(const std::u16string& pattern, char16_t escape, std::u16string& prefix);

}  // namespace wrendb
