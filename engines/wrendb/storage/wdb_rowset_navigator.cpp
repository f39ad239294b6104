#include "engines/wrendb/storage/wdb_rowset_navigator.h"

#include <cstring>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

// ---------------------------------------------------------------------------------------------
// TWDBRowsetRowValues

TWDBRowsetRowValues::TWDBRowsetRowValues(TWDBTableManager& tableManager, bool evaluateComputed)
    : TWDBRowValues(tableManager.CharacterSet(), tableManager.Columns(), evaluateComputed),
      FTableManager(&tableManager) {}

void TWDBRowsetRowValues::SetRow(TWDBRowsetRow* row) {
    FRow = row;
    SetRowStream(row != nullptr ? &row->Data() : nullptr);
}

void TWDBRowsetRowValues::ReadBlob(int32_t block, TWDBMemoryStream& stream, bool compressed) {
    FTableManager->ReadBlob(FRow != nullptr ? FRow->Version() : 0, block, compressed, stream);
}

void TWDBRowsetRowValues::WriteBlob(int32_t rowVersion, int32_t& block, int32_t& size,
                                    int32_t compressionLevel, TWDBMemoryStream& stream) {
    FTableManager->WriteBlob(rowVersion, block, size, compressionLevel, stream);
}

const TWDBValue& TWDBRowsetRowValues::EvaluateComputed(TWDBExprToken* token) {
    return FTableManager->Evaluate(token, *this);
}

// ---------------------------------------------------------------------------------------------
// TWDBRowsetNavigator

TWDBRowsetNavigator::TWDBRowsetNavigator(TWDBRowsetManager& manager)
    : FManager(&manager),
      FCurrentRow(manager.CreateRowBuffer()),
      FCurrentValues(std::make_unique<TWDBRowsetRowValues>(manager.TableManager(), true)),
      FScanValues(std::make_unique<TWDBRowsetRowValues>(manager.TableManager(), true)),
      FWorkValues(std::make_unique<TWDBRowsetRowValues>(manager.TableManager(), false)) {
    FCurrentValues->SetRow(FCurrentRow.get());
}

TWDBRowsetNavigator::~TWDBRowsetNavigator() = default;

int32_t TWDBRowsetNavigator::GetRowCount() {
    return FManager->RowCount();
}

int32_t TWDBRowsetNavigator::GetCurrentRow() {
    return FCurrentRow->Number();
}

void TWDBRowsetNavigator::ClearRow() {
    FCurrentRow->SetNumber(0);
    FCurrentRow->Reset();
    FCurrentValues->SetAllNull();
}

void TWDBRowsetNavigator::SetCurrentRow(const TWDBRowsetRow* row) {
    if (row == nullptr) {
        ClearRow();
        return;
    }
    if (FCurrentRow->Number() == row->Number() && FCurrentRow->Version() == row->Version() &&
        FCurrentRow->UpdateCounter() == row->UpdateCounter()) {
        return;
    }
    FCurrentValues->ResetStates();
    FCurrentRow->CopyRow(*row);
}

template <typename TReadAhead>
TWDBRowsetRow* TWDBRowsetNavigator::Read(int32_t number, int32_t direction, TReadAhead readAhead,
                                         bool& restart) {
    TWDBRowsetRow* row = nullptr;
    if (WalksOn(number, direction)) {
        // The row after the last one read: a walk in row order (a result read back in the
        // order its rows were stored, a physical scan). Past a cache smaller than the file it
        // reads runs into the navigator's window instead of evicting a cache buffer per row;
        // rows the cache holds, changed ones among them, still come from the cache. The
        // read-ahead (a filtered or indexed cursor counts a run) is worked out only for a read.
        const int32_t count = FManager->WalkWindowHolds(FWalkWindow, number) ? 1 : readAhead();
        row = static_cast<TWDBRowsetRow*>(
            FManager->GetWalkBuffer(number, count, FWalkWindow, restart));
    } else {
        row = FManager->GetRowEx(number, true, restart, readAhead(), direction);
    }
    FWalkNext = restart ? 0 : number + 1;
    return row;
}

TWDBRowsetRow* TWDBRowsetNavigator::Read(int32_t number, int32_t direction, bool& restart) {
    return Read(
        number, direction, [this] { return FManager->GetReadAheadCount(); }, restart);
}

template <typename TReadAhead>
bool TWDBRowsetNavigator::CopyToCurrent(int32_t number, int32_t direction, TReadAhead readAhead,
                                        bool& restart) {
    restart = false;
    // A walk whose window holds the row asks the cache once, in the window's read (a cached
    // row, clean or not, is answered from there), instead of here and there again.
    if (WalksOn(number, direction) && FManager->WalkWindowHolds(FWalkWindow, number)) {
        return WalkToCurrent(number, 1, restart);
    }
    if (const TWDBRowsetRow* cached = FManager->CachedRowForCopy(number)) {
        FWalkNext = number + 1;
        SetCurrentRow(cached);
        return true;
    }
    return ReadToCurrent(number, direction, readAhead, restart);
}

template <typename TReadAhead>
bool TWDBRowsetNavigator::ReadToCurrent(int32_t number, int32_t direction, TReadAhead readAhead,
                                        bool& restart) {
    if (WalksOn(number, direction)) {
        return WalkToCurrent(
            number, FManager->WalkWindowHolds(FWalkWindow, number) ? 1 : readAhead(), restart);
    }
    TWDBRowsetRow* row = Read(number, direction, readAhead, restart);
    if (restart) {
        return false;
    }
    SetCurrentRow(row);
    FManager->ReleaseRow(*row);
    return true;
}

bool TWDBRowsetNavigator::WalkToCurrent(int32_t number, int32_t count, bool& restart) {
    // The walk's window copies straight into the current row, as its buffer's read, copy and
    // release would leave it.
    TWDBTableFileBuffer* answered = nullptr;
    const uint8_t* bytes = FManager->WalkWindowBytes(number, count, FWalkWindow, answered, restart);
    FWalkNext = restart ? 0 : number + 1;
    if (restart) {
        return false;
    }
    if (bytes != nullptr) {
        if (FCurrentRow->AssignImage(number, bytes, FManager->GetBufferSize())) {
            FCurrentValues->ResetStates();
        }
        return true;
    }
    auto* row = static_cast<TWDBRowsetRow*>(answered);
    SetCurrentRow(row);
    FManager->ReleaseRow(*row);
    return true;
}

bool TWDBRowsetNavigator::NoRows() {
    if (FManager->GetBufferCount() >= 1) {
        return false;
    }
    ClearRow();
    SetBOF(true);
    SetEOF(true);
    return true;
}

bool TWDBRowsetNavigator::MoveTo(int32_t number, int32_t readDirection, bool bof, bool eof,
                                 int32_t syncDirection, bool& restart) {
    if (!CopyToCurrent(
            number, readDirection, [this] { return FManager->GetReadAheadCount(); }, restart)) {
        return false;
    }
    SetBOF(bof);
    SetEOF(eof);
    // The sync's first look: a row accepted where the move put it (a live row of the row
    // set, the walk's common case) is where the sync would stay, its flags as they are. Only
    // a row it passes over runs the sync's walk. Accepting a row reads nothing, so a look
    // taken inside a sync's own walk (where the sync does nothing) changes nothing either.
    const int32_t first = syncDirection == kNavigateBackward ? kNavigateBackward : kNavigateForward;
    bool stop = false;
    if (!(first == kNavigateForward ? IsEOF() : IsBOF()) && GetRowCount() != 0 &&
        AcceptRow(GetCurrentRow(), first, stop)) {
        return true;
    }
    SyncToAcceptedRow(syncDirection, restart);
    return !restart;
}

bool TWDBRowsetNavigator::FirstRow(bool& restart) {
    restart = false;
    if (NoRows()) {
        return false;
    }
    return MoveTo(1, kNavigateForward, true, false, kNavigateForward, restart) && !IsEOF();
}

bool TWDBRowsetNavigator::NextRow(bool& restart) {
    restart = false;
    if (NoRows()) {
        return false;
    }
    if (FCurrentRow->Number() >= FManager->GetBufferCount()) {
        SetBOF(false);
        SetEOF(true);
        SyncToAcceptedRow(kNavigateBackward, restart);
        return false;
    }
    return MoveTo(FCurrentRow->Number() + 1, kNavigateForward, false, false, kNavigateForward,
                  restart) &&
           !IsEOF();
}

bool TWDBRowsetNavigator::PriorRow(bool& restart) {
    restart = false;
    if (NoRows()) {
        return false;
    }
    if (FCurrentRow->Number() < 2) {
        SetBOF(true);
        SetEOF(false);
        SyncToAcceptedRow(kNavigateForward, restart);
        return false;
    }
    return MoveTo(FCurrentRow->Number() - 1, kNavigateBackward, false, false, kNavigateBackward,
                  restart) &&
           !IsBOF();
}

bool TWDBRowsetNavigator::LastRow(bool& restart) {
    restart = false;
    if (NoRows()) {
        return false;
    }
    return MoveTo(FManager->GetBufferCount(), kNavigateForward, false, true, kNavigateBackward,
                  restart) &&
           !IsBOF();
}

void TWDBRowsetNavigator::SetToRow(int32_t row, int32_t direction, bool& restart) {
    restart = false;
    FSetToRowResult = 0;
    if (NoRows()) {
        return;
    }
    const int32_t count = FManager->GetBufferCount();
    const int32_t number = row <= 0 ? 1 : row > count ? count : row;
    // The read-ahead count (a filtered cursor counts a run of its row set) matters only when
    // the row has to be read.
    if (!CopyToCurrent(
            number, direction,
            [&] { return GetReadAheadCount(number, direction, FManager->GetReadAheadCount()); },
            restart)) {
        return;
    }
    SetBOF(row <= 0);
    SetEOF(row > count);
    FSetToRowResult = 1;
}

void TWDBRowsetNavigator::SetToSequenceNumber(int32_t /*number*/, bool& restart) {
    restart = false;
}

int32_t TWDBRowsetNavigator::FindRow(const TWDBValues& values, int32_t compareLength,
                                     bool ignoreCase, bool& restart) {
    restart = false;
    if (NoRows()) {
        return 1;
    }
    const int32_t count = FManager->GetBufferCount();
    for (int32_t n = 1; n <= count; ++n) {
        TWDBRowsetRow* row = Read(n, kNavigateForward, restart);
        if (restart) {
            return 1;
        }
        const TWDBHeldRowsetRow held(*FManager, *row, *FScanValues);
        bool stop = false;
        if (row->Status() == kRowStatusFree || !AcceptRow(n, kNavigateForward, stop)) {
            continue;
        }
        FScanValues->SetRow(row);
        if (FScanValues->Compare(values, compareLength, ignoreCase) == 0) {
            SetCurrentRow(row);
            SetBOF(false);
            SetEOF(false);
            return 0;
        }
        if (n == count) {
            SetCurrentRow(row);
            SetEOF(true);
        }
    }
    return 1;
}

void TWDBRowsetNavigator::InsertRow(int32_t version, TWDBRowValues& values, int32_t& rowNumber,
                                    int32_t& updateCounter) {
    // A new row of an append without BLOB chains or identity values to carry: the values' bytes
    // go straight into the append's run, without the append row's fill, copy and release.
    if (FManager->Appending() && values.RowStream() != nullptr &&
        !values.Columns().HasBlobColumns() && !FWorkValues->Columns().HasBlobColumns() &&
        !FWorkValues->Columns().HasIdentityColumns()) {
        const TWDBMemoryStream& bytes = *values.RowStream();
        if (const int32_t number = FManager->AppendNewRow(version, bytes.Bytes()); number > 0) {
            rowNumber = number;
            updateCounter = 1;
            // The row id as GetRowID reads it from the row the copy would have made.
            int32_t id = 0;
            if (bytes.Size() >= kRowIDOffset + 4) {
                std::memcpy(&id, bytes.Memory() + kRowIDOffset, 4);
            }
            if (id > FManager->LastRowID()) {
                FManager->SetLastRowID(id);
            }
            FManager->SetLastVersion(version);
            FManager->IncRowCount();
            return;
        }
    }
    TWDBRowsetRow* row = FManager->AllocateRow();
    // The work values are bound over the row only where they are read: a reused row's BLOB
    // chains, identity values, values without a row stream. Otherwise the values' bytes are
    // copied as AssignRowValues copies them, without the binding and its release.
    const bool bound = row->Status() == kRowStatusReused || values.RowStream() == nullptr ||
                       FWorkValues->Columns().HasIdentityColumns();
    const TWDBHeldRowsetRow held(*FManager, *row, *FWorkValues);
    if (bound) {
        FWorkValues->SetRow(row);
    }
    rowNumber = row->Number();
    row->SetVersion(version);
    row->IncrementUpdateCounter();
    updateCounter = row->UpdateCounter();
    // The BLOB steps of values without BLOB columns do nothing: a bulk load of such rows
    // skips their calls.
    const bool blobs = values.Columns().HasBlobColumns();
    if (row->Status() == kRowStatusReused) {
        // A reused row's BLOB chains are taken over by the new values.
        values.CopyBlobBlocks(*FWorkValues);
        const int32_t counter = row->UpdateCounter();
        FWorkValues->SetAllNull();
        row->SetUpdateCounter(counter);
        row->SetStatus(kRowStatusLive);
    } else if (blobs) {
        values.ClearBlobBlocks();
    }
    if (blobs) {
        values.SaveBlobs(version);
    }
    if (bound) {
        FWorkValues->AssignRowValues(values);
    } else {
        values.CopyRowBytesTo(row->Data());
    }
    row->SetModified(true);
    if (const int32_t id = row->GetRowID(); id > FManager->LastRowID()) {
        FManager->SetLastRowID(id);
    }
    FManager->SetLastVersion(version);
    TWDBColumns& columns = FWorkValues->Columns();
    if (columns.HasIdentityColumns()) {
        for (int32_t c = 0; c < columns.Count(); ++c) {
            if (columns.Items(c).Identity() && !FWorkValues->RowValue(c).IsNull()) {
                FManager->UpdateIdentityValue(c, FWorkValues->RowValue(c).GetAsInteger());
            }
        }
    }
    FManager->IncRowCount();
}

void TWDBRowsetNavigator::UpdateRow(TWDBRowValues& values, int32_t rowNumber,
                                    int32_t& updateCounter) {
    TWDBRowsetRow* row = FManager->GetRow(rowNumber, false, 1, 0);
    // As in InsertRow: values with a row stream are copied without binding the work values.
    const bool bound = values.RowStream() == nullptr;
    const TWDBHeldRowsetRow held(*FManager, *row, *FWorkValues);
    if (bound) {
        FWorkValues->SetRow(row);
    }
    row->IncrementUpdateCounter();
    updateCounter = row->UpdateCounter();
    values.SaveBlobs(row->Version());
    if (bound) {
        FWorkValues->AssignRowValues(values);
    } else {
        values.CopyRowBytesTo(row->Data());
    }
    row->SetModified(true);
}

void TWDBRowsetNavigator::DeleteRow(TWDBRowValues* /*values*/, int32_t rowNumber,
                                    int32_t& updateCounter) {
    TWDBRowsetRow* row = FManager->GetRow(rowNumber, false, 1, 0);
    struct Releaser {
        TWDBRowsetManager& m;
        TWDBRowsetRow* r;
        ~Releaser() { m.ReleaseRow(*r); }
    } releaser{*FManager, row};
    row->SetStatus(kRowStatusFree);
    row->IncrementUpdateCounter();
    updateCounter = row->UpdateCounter();
    FManager->FreeRow(*row);
    FManager->DecRowCount();
}

}  // namespace wrendb
