#pragma once
// `TWDBNavigator`: the base of every row navigator (rows in physical order, index order,
// filtered sets). It keeps the before-first and after-last flags and owns the one shared
// algorithm, SyncToAcceptedRow: the move to the nearest row that AcceptRow accepts.
//
// Direction: 1 forward, 2 backward. Restart is set when the table's files changed under an
// operation: the operation ends early and the caller synchronises and repeats it.
// One cursor thread at a time.

#include <cstdint>

namespace wrendb {

class TWDBValues;

constexpr int32_t kNavigateForward = 1;
constexpr int32_t kNavigateBackward = 2;

class TWDBNavigator {
public:
    TWDBNavigator() = default;
    virtual ~TWDBNavigator() = default;
    TWDBNavigator(const TWDBNavigator&) = delete;
    TWDBNavigator& operator=(const TWDBNavigator&) = delete;

    virtual int32_t GetRowCount() = 0;
    // Leaves no current row.
    virtual void ClearRow() = 0;
    // The base accepts every row and sets stop false; filtered navigators reject rows outside
    // their set and may set stop to end a search.
    virtual bool AcceptRow(int32_t row, int32_t direction, bool& stop);
    // Physical row number of the current row.
    virtual int32_t GetCurrentRow() = 0;
    // Buffers worth reading ahead; 1 in the base.
    virtual int32_t GetReadAheadCount(int32_t row, int32_t direction, int32_t limit);
    // -1, 0 or 1; positions on the first row that matches or follows the values.
    virtual int32_t FindRow(const TWDBValues& values, int32_t compareLength, bool ignoreCase,
                            bool& restart) = 0;
    virtual void SetToRow(int32_t row, int32_t direction, bool& restart) = 0;
    virtual void SetToSequenceNumber(int32_t number, bool& restart) = 0;
    // True in the base.
    virtual bool FirstRow(bool& restart);
    virtual bool NextRow(bool& restart) = 0;
    virtual bool PriorRow(bool& restart) = 0;
    // True in the base.
    virtual bool LastRow(bool& restart);
    // Moves to the nearest accepted row in direction, else the nearest the other way (then
    // BOF, or EOF going forward, marks that none lies beyond it); with no accepted row at all:
    // no current row, BOF and EOF. Re-entrant calls do nothing.
    virtual void SyncToAcceptedRow(int32_t direction, bool& restart);

    // BOF and EOF (named so because <cstdio> takes EOF as a macro).
    bool IsBOF() const noexcept { return FBOF; }
    bool IsEOF() const noexcept { return FEOF; }
    void SetBOF(bool value) noexcept { FBOF = value; }
    void SetEOF(bool value) noexcept { FEOF = value; }

private:
    enum class TWalk { None, Accepted, Restart };
    // Moves in direction until a row is accepted, AcceptRow stops, the end is reached or the
    // files changed.
    TWalk WalkToAccepted(int32_t direction, bool& restart);

    bool FBOF = false;
    bool FEOF = false;
    bool FSyncing = false;
};

}  // namespace wrendb
