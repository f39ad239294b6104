#pragma once
// `TWDBIndexedLocalCursor`: the local cursor that moves in the order of an active index, with
// the cursor index navigator of that index (wdb_local_cursor.h): it only stops on rows of the
// cursor's row set and stays within the last filter level's combined key range (the user's
// range, the derived range of a narrow filter, the sequence range) and, during a key search,
// within the key match.
//
// Without an active index the cursor moves in physical order and answers range, key and
// sequence calls as the plain cursor does (no range; FindRowByKey answers false).
//
// Ownership: the cursor owns its index navigators and key-match values. One session thread at a
// time.

#include <cstdint>
#include <memory>
#include <vector>

#include "engines/wrendb/storage/wdb_index_key.h"
#include "engines/wrendb/storage/wdb_index_navigator.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"

namespace wrendb {

class TWDBIndexedLocalCursor : public TWDBLocalCursor {
public:
    TWDBIndexedLocalCursor(TWDBTableManager& manager, std::u16string_view name, bool readOnly,
                           bool sensitive);
    ~TWDBIndexedLocalCursor() override;

    TWDBIndexedLocalCursor* AsIndexed() noexcept override { return this; }
    int32_t GetActiveIndex() override { return FActiveIndex; }
    // Nothing for the same index; else the last level's ranges are released, its key range
    // removed and its LevelIndex follows (request 200). Answers FindNearestValidRow(0).
    bool SetActiveIndex(int32_t index);
    // The last level's combined range.
    bool HasRange() override;
    TWDBKeyValues* GetRangeStart() override;
    TWDBKeyValues* GetRangeEnd() override;

    bool IsBOF() override;
    bool IsEOF() override;
    void ReadEnds(bool& bof, bool& eof) override;
    int32_t GetRowID() override;
    int32_t IndexReadAheadCount(int32_t row, int32_t direction, int32_t limit) override;
    bool FirstRow() override;
    bool LastRow() override;
    void NextRow() override;
    void PriorRow() override;

    // Nearest: lands on the first key not before keyValues (the last text value compared over
    // its length) and answers whether it equals them; otherwise only an exact, visible key is
    // found. Request 219.
    bool FindRowByKey(const TWDBValues& keyValues, bool nearest, bool caseInsensitive) override;
    // The number-th row in key order that the cursor shows.
    bool SetToSequenceNumber(int32_t number) override;
    // The row's key on the active index (with its row id) sought.
    bool SetToRowValues(TWDBCursorRow& row) override;
    // The key with its row id sought; answers whether that exact key was found.
    bool SetToBookmark(const TWDBKeyValues& bookmark) override;
    // Rows whose keys on the active index lie between low and high inclusive (requests 220,
    // 221).
    bool SetRange(const TWDBValues& low, const TWDBValues& high) override;
    bool CancelRange() override;
    // The rows at positions from..to in index order among the rows the levels let through
    // (requests 226, 227).
    bool SetSequenceRange(int32_t from, int32_t to) override;
    bool CancelSequenceRange() override;

protected:
    void Resync() override;

private:
    TWDBCursorIndexNavigator& Navigator();
    // The active index's navigator without selecting its index (reads of its position only).
    TWDBCursorIndexNavigator& PositionNavigator();
    // NextRow (forward) or PriorRow in key order.
    void Step(bool forward);
    // Step's move past the only row of the row set when the cursor stands on it; false, nothing
    // done, otherwise.
    bool StepPastOnlyRow(TWDBCursorIndexNavigator& navigator, bool forward);

    int32_t FActiveIndex = -1;
};

}  // namespace wrendb
