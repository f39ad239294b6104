// Index operations of an open base table: adding, building, emptying, rebuilding and dropping
// an index, the backup copy of the index file that protects them, and reading rows in index
// order.
//
// Invariants:
//  1. An operation that changes the index file copies it to its backup first; when the
//     operation fails or is cancelled, the backup is copied back over the index file (which is
//     then byte-identical to what it was), deleted, and every cache and header of the table is
//     read again, so no page or header changed in memory survives the failure.
//  2. FIndexNavigators and FIndexKeys hold one entry per index of the table, in index order; a
//     navigator's Position is its index's place in that order.
//  3. A build adds the keys of every live row or fails: outside repair a key the index file
//     refuses ends the build with the error (a row silently left out would make the index
//     disagree with the table until a verification found it).

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_progress_scope.h"
#include "engines/wrendb/execution/wdb_table_maintenance.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_fresh_memory.h"
#include "engines/wrendb/foundation/wdb_radix_sort.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/storage/wdb_index_builder.h"
#include "engines/wrendb/storage/wdb_index_key.h"
#include "engines/wrendb/storage/wdb_index_manager.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {

namespace {

// Keys sorted and inserted together when an index is built from the table's rows.
constexpr size_t kIndexBuildBatch = 65536;
// Flat keys room is made for at most at the start of a build.
constexpr int64_t kFlatKeysReserved = int64_t{1} << 22;
// Flat keys are radix sorted from this many on, by digits of this many bits.
constexpr size_t kRadixSortLeast = 4096;
constexpr int kRadixBits = 11;

// A key's place in the sort of an index build: the number of an integral first column, so that
// most comparisons need not go through the key's values.
struct TSortEntry {
    int64_t Number;
    int32_t KeyRowID;
    int32_t Item;
    bool Null;
    int32_t Row = 0;  // set for a flat key only
};

// The keys of one index taken from the table's rows in batches, each sorted in index order
// (key, then KeyRowID; equal entries in row order). An empty index is then written bottom-up
// from the merged batches (wdb_index_builder.h), every page once; one that has keys takes each
// batch from left to right, so that the pages a batch touches stay in the cache while it needs
// them. Either way the index ends with the same entries as when the rows go in one by one.
// Keys of one integral column are held flat (24 bytes each); for an empty index they are all
// kept, sorted once after the last row and appended in order, with no batches to merge.
class TIndexKeyBatches {
public:
    // insert runs each addition of a row's keys, and may catch its error to leave them out.
    using TInsert = std::function<void(int32_t, const std::function<void()>&)>;

    // expectedRows, when the table is still being filled, is the rows it will get.
    TIndexKeyBatches(TWDBBaseTableManager& table, int32_t position, TInsert insert,
                     int64_t expectedRows = 0)
        : FTable(table),
          FPosition(position),
          FIndex(table.BaseTable()->Indexes().Items(position)),
          FInsert(std::move(insert)),
          FSingleColumn(FIndex.Columns().Count() == 1) {
        if (table.GetIndexManager()->Headers()[static_cast<size_t>(position)].RootPage == 0) {
            FBuilder = std::make_unique<TWDBIndexBuilder>(*table.GetIndexManager(), position);
        }
        if (FSingleColumn) {
            FScratch = std::make_unique<TWDBContainedIndexKeyValues>(table.CharacterSet(), FIndex);
            int64_t number = 0;
            FFlat = FScratch->Count() == 1 && IntegralKeyNumber(*FScratch->Item(0), number);
            FDescending = FFlat && FScratch->KeyColumns()[0].Descending;
            FColumn = FIndex.Columns().Items(0).GetColumn().Index();
            FPrimary = FIndex.IsPrimaryKey();
            if (FFlat && FBuilder != nullptr) {
                // Room for the keys the headers promise, within a bound a damaged header cannot
                // pass: the vector grows beyond it as usual.
                const TWDBRowsetManager& rows = *table.GetRowsetManager();
                const int64_t expected = std::min<int64_t>(
                    std::max<int64_t>(std::min<int64_t>(rows.RowCount(), rows.GetBufferCount()),
                                      expectedRows),
                    kFlatKeysReserved);
                // Each entry is written once, in order, into memory new to the process: with
                // small pages the first write of every page costs far more than the entries on
                // it (most so on a virtual machine), so the room asks for huge pages.
                FOrder.reserve(static_cast<size_t>(std::max<int64_t>(expected, 0)));
                const size_t bytes = FOrder.capacity() * sizeof(TSortEntry);
                AdviseHugePages(FOrder.data(), bytes);
                PrepareFreshMemory(FOrder.data(), bytes);
            }
        }
    }

    // Takes the keys of one live row.
    void Take(int32_t number, TWDBRowValues& values) {
        if (FFlat && values.RowValue(FColumn).DataType() == FScratch->Item(0)->DataType()) {
            // The key is the column's value as it stands (the key column has its type) and the
            // row's KeyRowID: no key built and converted. The capture fits the function's own
            // room, so no row allocates.
            struct TRow {
                TIndexKeyBatches& Batches;
                int32_t Number;
                TWDBRowValues& Values;
            } row{*this, number, values};
            FInsert(number, [&row] { row.Batches.TakeColumn(row.Number, row.Values); });
        } else {
            TakeKeys(number, values);
        }
        // Flat keys for an empty index wait for the last row: sorted at once, they go straight
        // into the index.
        if (FUsed >= kIndexBuildBatch && !(FFlat && FBuilder != nullptr)) {
            Flush();
        }
    }

private:
    // Takes the keys of one row as the index builds them.
    void TakeKeys(int32_t number, TWDBRowValues& values) {
        FInsert(number, [&] {
            FTable.BuildRowKeys(FPosition, values, FKeys);
            for (const auto& key : FKeys) {
                if (FFlat) {
                    TakeFlat(number, *key);
                    continue;
                }
                if (FUsed == FBatch.size()) {
                    FBatch.push_back(std::make_unique<TWDBContainedIndexKeyValues>(
                        FTable.CharacterSet(), FIndex));
                    FRows.push_back(0);
                }
                FBatch[FUsed]->Assign(*key);
                FRows[FUsed] = number;
                ++FUsed;
            }
        });
    }

public:
    // After the last row: the last batch, and an empty index written. spare, when given, is
    // memory the builds of a table pass on to each other: a sort's second array is taken from
    // it, and the larger of it and this build's keys is left in it for the next build (memory
    // the process has touched costs far less than new memory).
    void Finish(std::vector<TSortEntry>* spare = nullptr) {
        if (FFlat && FBuilder != nullptr) {
            FSpare = spare;
            FlushFlat();
            FSpare = nullptr;
            FBuilder->Complete();
            FEqualKeys = FBuilder->EqualKeys();
            if (spare != nullptr && FOrder.capacity() > spare->capacity()) {
                spare->swap(FOrder);
            }
            return;
        }
        Flush();
        if (FBuilder != nullptr) {
            FBatch.clear();
            FBuilder->Write(FInsert);
            FEqualKeys = FBuilder->EqualKeys();
        }
    }

    // Whether two keys may have equal key columns (true unless an empty index was built and
    // had none).
    bool EqualKeys() const noexcept { return FEqualKeys; }

private:
    // A key of one integral column is held as its sort entry alone: its number, NULL flag and
    // KeyRowID are the whole key, so the batch needs no key object per entry, and the sorted
    // entries are handed on through one key set from each in turn.
    void TakeFlat(int32_t number, const TWDBIndexKeyValues& key) {
        // Through the key column's own type, as a batch key takes it.
        FScratch->Assign(key);
        AddFlat(number, *FScratch->Item(0), FScratch->GetKeyRowID());
    }

    // TakeFlat of a row whose key column has the key's own type, read from the row: the key
    // BuildRowKeys gives holds the column's value and, outside a primary key, the __RowID
    // (column 0).
    void TakeColumn(int32_t number, TWDBRowValues& values) {
        AddFlat(number, values.RowValue(FColumn), FPrimary ? 0 : values.RowValue(0).GetAsInteger());
    }

    void AddFlat(int32_t number, const TWDBValue& value, int32_t keyRowID) {
        TSortEntry entry{0, keyRowID, static_cast<int32_t>(FUsed), value.IsNull(), number};
        if (!entry.Null) {
            IntegralKeyNumber(value, entry.Number);
        }
        FFlatNulls = FFlatNulls || entry.Null;
        if (FUsed == FOrder.size()) {
            FOrder.push_back(entry);
        } else {
            FOrder[FUsed] = entry;
        }
        ++FUsed;
    }

    // The flat batch in index order (NULL first, then numbers; equal entries in the order
    // taken), each key handed on: for an empty index the batch is every key, appended in
    // order as the write of a single run appends them.
    void FlushFlat() {
        const bool descending = FDescending;
        // Equal keys by KeyRowID, then in the order taken.
        auto tie = [](const TSortEntry& a, const TSortEntry& b) {
            return a.KeyRowID != b.KeyRowID ? a.KeyRowID < b.KeyRowID : a.Item < b.Item;
        };
        if (!FFlatNulls) {
            // Numbers only: the common case needs no comparison of values.
            SortNumbers(descending);
        } else {
            const auto end = FOrder.begin() + static_cast<std::ptrdiff_t>(FUsed);
            std::sort(FOrder.begin(), end, [&](const TSortEntry& a, const TSortEntry& b) {
                int result = 0;
                if (a.Null || b.Null) {
                    result = a.Null == b.Null ? 0 : (a.Null ? -1 : 1);
                } else {
                    result = a.Number < b.Number ? -1 : (a.Number > b.Number ? 1 : 0);
                }
                result = descending ? -result : result;
                return result != 0 ? result < 0 : tie(a, b);
            });
        }
        FFlatNulls = false;
        TWDBValue& value = *FScratch->Item(0);
        const auto end = FOrder.begin() + static_cast<std::ptrdiff_t>(FUsed);
        for (auto it = FOrder.begin(); it != end; ++it) {
            if (it->Null) {
                value.SetNull(true);
            } else {
                value.SetNullFlag(false);
                SetIntegralKeyNumber(value, it->Number);
            }
            FScratch->SetKeyRowID(it->KeyRowID);
            if (FBuilder != nullptr) {
                // A key other than the one before goes after every key appended so far (a key
                // left out lies between them), so the page need not compare them.
                const bool after =
                    it != FOrder.begin() &&
                    (it->Null != (it - 1)->Null || (!it->Null && it->Number != (it - 1)->Number));
                // One reference captured: the function keeps it without allocating.
                struct TAppend {
                    TWDBIndexBuilder& Builder;
                    const TWDBKeyValues& Key;
                    int32_t Row;
                    bool After;
                } append{*FBuilder, *FScratch, it->Row, after};
                FInsert(it->Row, [&append] {
                    append.Builder.AppendInOrder(append.Key, append.Row, append.After);
                });
            } else {
                Hand(it->Row, *FScratch);
            }
        }
        FUsed = 0;
    }

    // The first FUsed flat entries, none NULL, in index order: by number (descending when the
    // key column descends), then KeyRowID, equal entries in the order taken. Entries already in
    // that order (the order index of OPTIMIZE's copy) stay as they are; otherwise each entry's
    // place becomes one unsigned number (number, then KeyRowID, each less its least value) and
    // a least-significant-digit radix sort, stable like every pass of it, orders them in a few
    // passes over the entries instead of a comparison sort's log n.
    void SortNumbers(bool descending) {
        const size_t count = FUsed;
        TSortEntry* entries = FOrder.data();
        auto before = [descending](const TSortEntry& a, const TSortEntry& b) {
            if (a.Number != b.Number) {
                return descending ? a.Number > b.Number : a.Number < b.Number;
            }
            return a.KeyRowID != b.KeyRowID ? a.KeyRowID < b.KeyRowID : a.Item < b.Item;
        };
        if (count < 2 || std::is_sorted(entries, entries + count, before)) {
            return;
        }
        int64_t least = entries[0].Number;
        int64_t most = least;
        int64_t leastRowID = entries[0].KeyRowID;
        int64_t mostRowID = leastRowID;
        for (size_t i = 1; i < count; ++i) {
            least = std::min(least, entries[i].Number);
            most = std::max(most, entries[i].Number);
            leastRowID = std::min<int64_t>(leastRowID, entries[i].KeyRowID);
            mostRowID = std::max<int64_t>(mostRowID, entries[i].KeyRowID);
        }
        const uint64_t rowIDs = static_cast<uint64_t>(mostRowID - leastRowID) + 1;
        const unsigned __int128 places =
            (static_cast<unsigned __int128>(static_cast<uint64_t>(most) -
                                            static_cast<uint64_t>(least)) +
             1) *
            rowIDs;
        if (count < kRadixSortLeast || places > std::numeric_limits<uint64_t>::max()) {
            std::sort(entries, entries + count, before);
            return;
        }
        auto place = [&](const TSortEntry& entry) {
            const uint64_t number =
                descending ? static_cast<uint64_t>(most) - static_cast<uint64_t>(entry.Number)
                           : static_cast<uint64_t>(entry.Number) - static_cast<uint64_t>(least);
            return number * rowIDs + static_cast<uint64_t>(entry.KeyRowID - leastRowID);
        };
        std::vector<TSortEntry> own;
        std::vector<TSortEntry>& other = FSpare != nullptr ? *FSpare : own;
        if (other.capacity() < count) {
            std::vector<TSortEntry>().swap(other);
            other.reserve(count);
            AdviseHugePages(other.data(), count * sizeof(TSortEntry));
        }
        TSortEntry* from = RadixSortByKey<kRadixBits>(entries, count, other,
                                                      static_cast<uint64_t>(places - 1), place);
        if (from != entries) {
            // The sorted entries are the other array's: it takes the keys' place (the first
            // count entries are all a flush reads), and the keys' array becomes the other.
            FOrder.swap(other);
        }
    }

    // One key of a sorted batch to the builder, or into the index that holds keys.
    void Hand(int32_t number, const TWDBKeyValues& key) {
        if (FBuilder != nullptr) {
            FInsert(number, [&] { FBuilder->Add(key, number); });
        } else {
            FInsert(number, [&] { FTable.IndexNavigator(FPosition).InsertKey(key, number); });
        }
    }

    void Flush() {
        if (FFlat) {
            FlushFlat();
            return;
        }
        FOrder.resize(FUsed);
        bool integral = FUsed > 0 && FBatch[0]->Count() > 0;
        for (size_t i = 0; integral && i < FUsed; ++i) {
            const TWDBValue& first = *FBatch[i]->Item(0);
            TSortEntry& entry = FOrder[i];
            entry = {0, FBatch[i]->GetKeyRowID(), static_cast<int32_t>(i), first.IsNull()};
            integral = IntegralKeyNumber(first, entry.Number) &&
                       first.DataType() == FBatch[0]->Item(0)->DataType();
        }
        for (size_t i = 0; !integral && i < FUsed; ++i) {
            FOrder[i] = {0, FBatch[i]->GetKeyRowID(), static_cast<int32_t>(i), false};
        }
        const bool descending = integral && FBatch[0]->KeyColumns()[0].Descending;
        std::stable_sort(
            FOrder.begin(), FOrder.end(), [&](const TSortEntry& a, const TSortEntry& b) {
                int result = 0;
                if (integral) {
                    // As the key comparison orders an integral column: NULL first, then numbers.
                    if (a.Null || b.Null) {
                        result = a.Null == b.Null ? 0 : (a.Null ? -1 : 1);
                    } else {
                        result = a.Number < b.Number ? -1 : (a.Number > b.Number ? 1 : 0);
                    }
                    result = descending ? -result : result;
                }
                if (result == 0 && !(integral && FSingleColumn)) {
                    result = FBatch[static_cast<size_t>(a.Item)]->Compare(
                        *FBatch[static_cast<size_t>(b.Item)], 0, false);
                }
                return result != 0 ? result < 0 : a.KeyRowID < b.KeyRowID;
            });
        for (const TSortEntry& entry : FOrder) {
            const int32_t number = FRows[static_cast<size_t>(entry.Item)];
            Hand(number, *FBatch[static_cast<size_t>(entry.Item)]);
        }
        if (FBuilder != nullptr) {
            FBuilder->EndRun();
        }
        FUsed = 0;
    }

    TWDBBaseTableManager& FTable;
    int32_t FPosition;
    TWDBIndex& FIndex;
    TInsert FInsert;
    bool FSingleColumn;
    // Keys of one integral column, held flat (TakeFlat).
    bool FFlat = false;
    bool FDescending = false;
    // The table column of a one-column key, and whether the index is the primary key's.
    int32_t FColumn = 0;
    bool FPrimary = false;
    // A flat key taken since the last sort is NULL.
    bool FFlatNulls = false;
    std::unique_ptr<TWDBContainedIndexKeyValues> FScratch;
    bool FEqualKeys = true;
    std::unique_ptr<TWDBIndexBuilder> FBuilder;
    std::vector<std::unique_ptr<TWDBContainedIndexKeyValues>> FBatch;
    std::vector<int32_t> FRows;
    std::vector<TSortEntry> FOrder;
    // While Finish sorts: memory shared with the table's other builds (Finish).
    std::vector<TSortEntry>* FSpare = nullptr;
    std::vector<std::unique_ptr<TWDBIndexKeyValues>> FKeys;
    size_t FUsed = 0;
};

using TRowVisit = std::function<void(int32_t, TWDBRowValues&)>;

// Every index of table, all empty and none a text index, from the rows rows hands to its visit
// (each live row once, in row-number order; false when cancelled); expectedRows as in
// TIndexKeyBatches. Outside repair a build
// changes nothing but its own index, and nothing reaches an index file before its keys are
// written; each index keeps its first error, and the indexes are then written (or fail) in
// order, as one build after another would.
bool BuildEmptyIndexesFromRows(TWDBBaseTableManager& table,
                               const std::function<bool(const TRowVisit&)>& rows,
                               const std::function<bool(int32_t, bool)>& written,
                               int64_t expectedRows = 0) {
    auto insert = [](int32_t, const std::function<void()>& add) { add(); };
    std::vector<std::unique_ptr<TIndexKeyBatches>> builds;
    for (int32_t i = 0; i < table.IndexNavigatorCount(); ++i) {
        builds.push_back(std::make_unique<TIndexKeyBatches>(table, i, insert, expectedRows));
    }
    std::vector<std::exception_ptr> errors(builds.size());
    std::vector<TSortEntry> spare;
    const bool walked = rows([&](int32_t number, TWDBRowValues& values) {
        for (size_t i = 0; i < builds.size(); ++i) {
            if (errors[i]) {
                continue;
            }
            try {
                builds[i]->Take(number, values);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    });
    if (!errors.empty() && errors[0]) {
        std::rethrow_exception(errors[0]);
    }
    if (!walked) {
        return false;
    }
    for (size_t i = 0; i < builds.size(); ++i) {
        if (errors[i]) {
            std::rethrow_exception(errors[i]);
        }
        builds[i]->Finish(&spare);
        const bool equalKeys = builds[i]->EqualKeys();
        builds[i].reset();
        if (!written(static_cast<int32_t>(i), equalKeys)) {
            return false;
        }
    }
    return true;
}

}  // namespace

void TWDBPositionedIndexNavigator::SelectIndex() {
    Manager().SetCurrentIndex(FPosition);
}

void TWDBBaseTableManager::ResetIndexSlot(int32_t position) {
    const auto slot = static_cast<size_t>(position);
    if (FIndexKeys[slot] != nullptr) {
        FIndexKeys[slot]->Clear();
    }
    FIndexKeys[slot] = std::make_unique<TWDBContainedIndexKeyValues>(
        CharacterSet(), Table().Indexes().Items(position));
    FIndexNavigators[slot] =
        std::make_unique<TWDBPositionedIndexNavigator>(*GetIndexManager(), position);
}

void TWDBBaseTableManager::MarkHeadersChanged() {
    for (TWDBTableFileManager* manager : FileManagers()) {
        manager->SetHeaderModified();
    }
    WriteFileHeaders();
}

void TWDBBaseTableManager::BackupIndexFile() {
    GetIndexManager()->BackupToOldFile(false);
}

void TWDBBaseTableManager::RestoreIndexFileBackup() {
    TWDBIndexManager& indexes = *GetIndexManager();
    indexes.RestoreFromOldFile(false);
    indexes.DeleteOldFile();
    for (TWDBTableFileManager* manager : FileManagers()) {
        manager->ClearCache(false);
        manager->ReadHeader(false);
    }
    FRowNavigator->ClearRow();
    for (const auto& navigator : FIndexNavigators) {
        navigator->ClearRow();
    }
}

bool TWDBBaseTableManager::AddIndex(int32_t position, bool skipBuild) {
    BackupIndexFile();
    const auto slot = static_cast<size_t>(position);
    FIndexKeys.insert(FIndexKeys.begin() + static_cast<std::ptrdiff_t>(slot), nullptr);
    FIndexNavigators.insert(FIndexNavigators.begin() + static_cast<std::ptrdiff_t>(slot), nullptr);
    for (size_t i = slot + 1; i < FIndexNavigators.size(); ++i) {
        FIndexNavigators[i]->SetPosition(static_cast<int32_t>(i));
    }
    // Puts the arrays back as they were before the index was added.
    auto removeSlot = [&] {
        FIndexKeys.erase(FIndexKeys.begin() + static_cast<std::ptrdiff_t>(slot));
        FIndexNavigators.erase(FIndexNavigators.begin() + static_cast<std::ptrdiff_t>(slot));
        for (size_t i = slot; i < FIndexNavigators.size(); ++i) {
            FIndexNavigators[i]->SetPosition(static_cast<int32_t>(i));
        }
    };
    bool result = false;
    try {
        ResetIndexSlot(position);
        GetIndexManager()->InitIndexHeader(position);
        result = skipBuild || BuildIndex(position, true, false);
    } catch (...) {
        removeSlot();
        RestoreIndexFileBackup();
        throw;
    }
    if (result) {
        MarkHeadersChanged();
    } else {
        removeSlot();
        RestoreIndexFileBackup();
    }
    return result;
}

void TWDBBaseTableManager::EmptyIndex(int32_t position) {
    BackupIndexFile();
    try {
        GetIndexManager()->EmptyIndexPages(position);
        ResetIndexSlot(position);
        MarkHeadersChanged();
    } catch (...) {
        RestoreIndexFileBackup();
        throw;
    }
}

bool TWDBBaseTableManager::RebuildIndex(int32_t position, bool repair) {
    bool result = false;
    try {
        ResetIndexSlot(position);
        result = BuildIndex(position, false, repair);
    } catch (...) {
        RestoreIndexFileBackup();
        throw;
    }
    if (result) {
        MarkHeadersChanged();
    } else {
        RestoreIndexFileBackup();
    }
    return result;
}

bool TWDBBaseTableManager::DropIndex(int32_t position, bool withBackup) {
    if (withBackup) {
        BackupIndexFile();
    }
    bool dropped = false;
    try {
        dropped = GetIndexManager()->DropIndexPages(position);
        if (dropped) {
            const auto slot = static_cast<std::ptrdiff_t>(position);
            FIndexKeys[static_cast<size_t>(position)]->Clear();
            FIndexKeys.erase(FIndexKeys.begin() + slot);
            FIndexNavigators.erase(FIndexNavigators.begin() + slot);
            for (size_t i = static_cast<size_t>(position); i < FIndexNavigators.size(); ++i) {
                FIndexNavigators[i]->SetPosition(static_cast<int32_t>(i));
            }
            MarkHeadersChanged();
        }
    } catch (...) {
        if (withBackup) {
            RestoreIndexFileBackup();
        }
        throw;
    }
    if (!dropped && withBackup) {
        RestoreIndexFileBackup();
    }
    return dropped;
}

bool TWDBBaseTableManager::ForEachLiveRow(
    bool cancellable, const std::function<void(int32_t, TWDBRowValues&)>& visit) {
    TWDBSessionManager* session = Session();
    if (session != nullptr) {
        session->StartProgress();
    }
    struct TFinish {
        TWDBSessionManager* Session;
        ~TFinish() {
            if (Session != nullptr) {
                Session->FinishProgress();
            }
        }
    } finish{session};
    TWDBProgressGate gate;
    TWDBRowsetManager& rows = *GetRowsetManager();
    const int32_t count = rows.GetBufferCount();
    const int32_t ahead = rows.GetReadAheadCount();
    // False once the session cancels a cancellable walk.
    auto goOn = [&](int32_t number) {
        if (session == nullptr || !gate.Passes(*session)) {
            return true;
        }
        const bool answer = session->UpdateProgressPercent(
            static_cast<int32_t>(static_cast<int64_t>(number) * 100 / count));
        return answer || !cancellable;
    };
    // Each row is visited in a row buffer of its own, read straight from the file where it
    // can be, else in its cache buffer, pinned while it is visited, instead of being copied
    // into the row navigator's row first. A visit may read other rows, or delete this one
    // (REPAIR): the pin keeps the buffer in the cache until it is released here; a visit that
    // wrote through the cache ends the rows read from the file (those after it may be stale).
    TWDBRowImages images(rows);
    TWDBRowsetRowValues values(*this, true);
    for (int32_t number = 1; number <= count; ++number) {
        if (TWDBRowsetRow* row = images.Row(number)) {
            struct TUnbind {
                TWDBRowsetRowValues& Values;
                ~TUnbind() { Values.SetRow(nullptr); }
            } unbind{values};
            if (row->Status() == kRowStatusLive) {
                values.SetRow(row);
                values.ResetStates();
                visit(number, values);
                if (rows.NeedsFlush()) {
                    images.Drop();
                }
            }
            if (!goOn(number)) {
                return false;
            }
            continue;
        }
        bool restart = false;
        TWDBRowsetRow* row = nullptr;
        try {
            row = rows.GetRowEx(number, true, restart, ahead, 1);
        } catch (const EWDBException&) {
            // The read ahead failed: the row's own read reports what it must.
            restart = false;
            row = rows.GetRowEx(number, false, restart, 1, 1);
        }
        if (!restart && row != nullptr) {
            struct TRelease {
                TWDBRowsetManager& Rows;
                TWDBRowsetRow& Row;
                TWDBRowsetRowValues& Values;
                ~TRelease() {
                    Values.SetRow(nullptr);
                    Rows.ReleaseRow(Row);
                }
            } release{rows, *row, values};
            if (row->Number() == number && row->Status() == kRowStatusLive) {
                values.SetRow(row);
                values.ResetStates();
                visit(number, values);
            }
        }
        if (!goOn(number)) {
            return false;
        }
    }
    return true;
}

void TWDBBaseTableManager::ReadRowsAhead(int32_t number) {
    TWDBRowsetManager& rows = *GetRowsetManager();
    if (rows.IsCached(number)) {
        return;
    }
    // Only a read ahead: a row that cannot be read is reported by the row's own read.
    try {
        bool restart = false;
        if (TWDBRowsetRow* row =
                rows.GetRowEx(number, true, restart, rows.GetReadAheadCount(), 1)) {
            rows.ReleaseRow(*row);
        }
    } catch (const EWDBException&) {
    }
}

bool TWDBBaseTableManager::BuildIndex(int32_t position, bool cancellable, bool repair,
                                      bool* equalKeys) {
    if (equalKeys != nullptr) {
        *equalKeys = true;
    }
    // Adds the keys of one row; a key the index refuses drops the row when repairing.
    auto insert = [&](int32_t number, const std::function<void()>& add) {
        try {
            add();
        } catch (const EWDBException& e) {
            if (!repair) {
                throw;
            }
            if (e.ErrorCode() == kErrorFileCorrupt) {
                // The row cannot be keyed: repair drops it.
                int32_t version = 0;
                FRowNavigator->DeleteRow(nullptr, number, version);
                FRepairDroppedKeys = true;
            }
        }
    };
    if (IsTextIndex(position)) {
        return ForEachLiveRow(cancellable, [&](int32_t number, TWDBRowValues& values) {
            insert(number, [&] { AddKeys(position, values, number); });
        });
    }
    TIndexKeyBatches keys(*this, position, insert);
    const bool built = ForEachLiveRow(
        cancellable, [&](int32_t number, TWDBRowValues& values) { keys.Take(number, values); });
    if (built) {
        keys.Finish();
        if (equalKeys != nullptr) {
            *equalKeys = keys.EqualKeys();
        }
    }
    return built;
}

bool TWDBBaseTableManager::BuildEmptyIndexes(bool cancellable,
                                             const std::function<bool(int32_t, bool)>& written) {
    const int32_t count = static_cast<int32_t>(FIndexKeys.size());
    bool together = count > 1;
    for (int32_t i = 0; together && i < count; ++i) {
        together =
            !IsTextIndex(i) && GetIndexManager()->Headers()[static_cast<size_t>(i)].RootPage == 0;
    }
    if (!together) {
        for (int32_t i = 0; i < count; ++i) {
            bool equalKeys = true;
            if (!BuildIndex(i, cancellable, false, &equalKeys) || !written(i, equalKeys)) {
                return false;
            }
        }
        return true;
    }
    return BuildEmptyIndexesFromRows(
        *this, [&](const TRowVisit& visit) { return ForEachLiveRow(cancellable, visit); }, written);
}

bool TWDBBaseTableManager::BuildEmptyIndexesWithRows(
    const std::function<bool(const std::function<void(int32_t, TWDBRowValues&)>&)>& rows,
    const std::function<bool(int32_t, bool)>& written, int64_t expectedRows) {
    bool taken = true;
    for (int32_t i = 0; taken && i < IndexNavigatorCount(); ++i) {
        taken =
            !IsTextIndex(i) && GetIndexManager()->Headers()[static_cast<size_t>(i)].RootPage == 0;
    }
    if (taken) {
        return BuildEmptyIndexesFromRows(*this, rows, written, expectedRows);
    }
    if (!rows([](int32_t, TWDBRowValues&) {})) {
        return false;
    }
    // The builds read the rows back: written out first, the rows the cache holds are clean, so
    // each read takes the oldest buffer instead of passing every unwritten one.
    GetRowsetManager()->WriteHeader(false);
    return BuildEmptyIndexes(true, written);
}

bool TWDBBaseTableManager::BuildAppendedIndexes(TWDBBaseTableManager& target, TWDBBaseTable& old) {
    TWDBIndexes& definitions = target.Table().Indexes();
    const int32_t kept = old.Indexes().Count();
    bool appended = definitions.Count() > kept;
    for (int32_t i = 0; appended && i < kept; ++i) {
        appended = definitions.Items(i).ID() == old.Indexes().Items(i).ID();
    }
    if (!appended) {
        return AlterIndexes(target, old);
    }
    for (int32_t i = kept; i < definitions.Count(); ++i) {
        target.GetIndexManager()->InitIndexHeader(i);
        target.ResetIndexSlot(i);
        if (!target.BuildAlteredIndex(i)) {
            return false;
        }
    }
    target.CopyIndexCounters(*this);
    return true;
}

bool TWDBBaseTableManager::BuildAlteredIndex(int32_t position) {
    TWDBIndex& index = Table().Indexes().Items(position);
    StatusAltering(FormatText(u"Altering %s %s", {index.GetObjectType(), index.GetName()}));
    return BuildIndex(position, true, false);
}

// ---- Rows in index order ------------------------------------------------------------------------

void TWDBBaseTableManager::PositionOnRow(int32_t rowNumber) {
    bool restart = false;
    FRowNavigator->SetToRow(rowNumber, 1, restart);
}

bool TWDBBaseTableManager::ReadRowInto(int32_t rowNumber, TWDBRowValues& target) {
    if (rowNumber < 1 || rowNumber > GetRowsetManager()->GetBufferCount()) {
        return false;
    }
    PositionOnRow(rowNumber);
    target.Assign(FRowNavigator->CurrentValues());
    return true;
}

bool TWDBBaseTableManager::FirstIndexRow(TWDBRowValues& target, int32_t position) {
    bool restart = false;
    TWDBIndexNavigator& navigator = IndexNavigator(position);
    return navigator.FirstRow(restart) && ReadRowInto(navigator.GetCurrentRow(), target);
}

bool TWDBBaseTableManager::NextIndexRow(TWDBRowValues& target, int32_t position) {
    bool restart = false;
    TWDBIndexNavigator& navigator = IndexNavigator(position);
    return navigator.NextRow(restart) && ReadRowInto(navigator.GetCurrentRow(), target);
}

void TWDBBaseTableManager::CurrentIndexRow(TWDBRowValues& target, int32_t position) {
    ReadRowInto(IndexNavigator(position).GetCurrentRow(), target);
}

bool TWDBBaseTableManager::FindKeyRow(TWDBRowValues& target, const TWDBValues& values, bool copy,
                                      int32_t position) {
    TWDBContainedIndexKeyValues& key = GetIndexKeyValues(position);
    const int32_t length = std::min(key.Count(), values.Count());
    for (int32_t c = 0; c < length; ++c) {
        key.Item(c)->Assign(*values.Item(c));
    }
    key.SetKeyRowID(0);
    bool restart = false;
    TWDBIndexNavigator& navigator = IndexNavigator(position);
    const bool found = navigator.FindRow(key, length, false, restart) == 0;
    if (found && copy) {
        ReadRowInto(navigator.GetCurrentRow(), target);
    }
    return found;
}

TWDBContainedIndexKeyValues& TWDBBaseTableManager::GetIndexKeyValues(int32_t position) {
    return *FIndexKeys.at(static_cast<size_t>(position));
}

}  // namespace wrendb
