// OPTIMIZE TABLE of an open base table: its rows are inserted, in the order of one index, into
// a work copy of the table (same structure, other files), which drops the space of deleted
// rows and builds every index from the keys the rows give as they go in; and the copy of the
// published-updates log that ALTER TABLE uses as well.
//
// Invariants:
//  1. Only the work copy is written; the table's own files are read.
//  2. Every row keeps its __RowID, and the copy takes over the counters of the table's files
//     (last __RowID, row identity, identity values), so new rows continue the old numbering.
//  3. The copy holds every live row or the optimization fails: an index that does not reach
//     every row would otherwise lose rows silently.

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "engines/wrendb/catalog/wdb_constraint.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_progress_scope.h"
#include "engines/wrendb/execution/wdb_table_maintenance.h"
#include "engines/wrendb/execution/wdb_undo.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_fresh_memory.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/foundation/wdb_session_status_texts.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/storage/wdb_index_navigator.h"
#include "engines/wrendb/storage/wdb_published_updates_manager.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {

namespace {

// Bytes of source rows OPTIMIZE holds in memory at once (one part of its walk).
constexpr size_t kHeldRowBytes = size_t{256} << 20;
// Parts a walk is split into at least. Each part reads the file once more, a MiB at a time,
// while the memory that holds a part is new to the process and every page of it is cleared
// by the kernel at its first touch: on a loaded virtual machine that costs from 3 to 50 times
// reading the same bytes again from the file cache (128 MiB: 17-345 ms against 7 ms), so a
// quarter of the rows held at a time costs less than all of them.
// Fewer than eight, so that a MiB of the file still holds an eighth of a part's rows or more
// and is read whole (below).
constexpr size_t kLeastParts = 4;
// Bytes of the file read at once into the buffer rows lying close together are taken from:
// small enough for the processor's caches, so that the buffer is not memory touched once.
constexpr size_t kImageBytes = size_t{1} << 20;
// How many rows ahead a row's place in the held rows is asked for.
constexpr size_t kPlacesAhead = 16;

}  // namespace

bool TWDBBaseTableManager::OptimizeTable(TWDBBaseTableManager& target, int32_t orderIndex) {
    TWDBRunLines lines(*this, u"Optimization");
    target.FDeferredForeignKeys = false;
    bool refused = false;
    const int32_t lastVersion = target.GetRowsetManager()->LastVersion();
    bool result = CopyRowsInIndexOrder(target, orderIndex, true, refused);
    if (refused) {
        // The source holds equal keys where one of its constraints may refuse them: the copy
        // starts again taking each row's keys with the row, which names the row that fails;
        // its rows get the versions they got the first time.
        target.EmptyTable(true);
        target.GetRowsetManager()->SetLastVersion(lastVersion);
        target.FDeferredForeignKeys = false;
        result = CopyRowsInIndexOrder(target, orderIndex, false, refused);
    }
    if (result && target.FDeferredForeignKeys) {
        result = target.CheckAllRows(
            TWDBCheckKind::Insert, u"Checking constraints",
            u"The optimization could not complete due to an error with the row %s (%s)");
    }
    if (result) {
        result = CopyPublishedUpdates(target);
    }
    if (result) {
        target.CopyFileCounters(*this);
        for (TWDBTableFileManager* manager : target.FileManagers()) {
            manager->SetHeaderModified();
        }
    }
    return result;
}

bool TWDBBaseTableManager::CopyRowsInIndexOrder(TWDBBaseTableManager& target, int32_t orderIndex,
                                                bool deferKeys, bool& refused) {
    refused = false;
    TWDBNewRow targetRow = target.NewRow();
    const int32_t bufferCount = GetRowsetManager()->GetBufferCount();
    TWDBIndexNavigator& navigator = IndexNavigator(orderIndex);
    TWDBColumns& columns = Table().Columns();
    // Copies every row, handing each to visit once it is in the copy (its number there and its
    // values); false when cancelled.
    bool rowsCopied = false;
    auto copyRows = [&](const std::function<void(int32_t, TWDBRowValues&)>& visit) {
        bool result = true;
        bool restart = false;
        int32_t copied = 0;
        {
            TWDBProgressScope progress(Session());
            TWDBProgressGate gate;
            target.FKeysDeferred = deferKeys;
            struct TKeysBack {
                TWDBBaseTableManager& Target;
                ~TKeysBack() { Target.FKeysDeferred = false; }
            } keysBack{target};
            // The rows go in index order, a part of the walk at a time. A part's rows are read in
            // file order, a cache's worth at a time read ahead, and their bytes held in memory
            // in index order; they are then copied from there. So the file is read once a part,
            // and a part holds up to kHeldRowBytes of rows however small the row cache is.
            TWDBRowsetManager& sourceRows = *GetRowsetManager();
            const size_t cachePart =
                std::max<size_t>(64, static_cast<size_t>(sourceRows.GetReadAheadCount()) * 3);
            TWDBRowsetRow heldRow(*GetRowsetManager());
            TWDBRowsetRowValues source(*this, true);
            TWDBStoredCopies copies(*targetRow.Values, source, false);
            // The copy's row is written as its bytes stand: only a BLOB's write reads its
            // value's modified mark.
            std::vector<int32_t> blobColumns;
            for (int32_t c = 0; c < columns.Count(); ++c) {
                if (columns.Items(c).Type() == TWDBDataType::Blob) {
                    blobColumns.push_back(c);
                }
            }
            const size_t rowBytes = static_cast<size_t>(std::max<int64_t>(heldRow.Data().Size(), 1));
            // Parts of equal size: a last part holding a few rows of every stretch of the file
            // would be read through the cache.
            const size_t most = std::max(cachePart, kHeldRowBytes / rowBytes);
            const size_t rowCount = static_cast<size_t>(std::max(sourceRows.RowCount(), 1));
            const size_t parts = std::max(kLeastParts, (rowCount + most - 1) / most);
            const size_t part = std::max(cachePart, (rowCount + parts - 1) / parts);
            std::vector<int32_t> numbers;
            std::vector<std::pair<int32_t, int32_t>> ahead;
            std::vector<int32_t> chunk;
            // Every byte of a part's rows is written before it is read: left uninitialised,
            // and kept from one part to the next.
            std::unique_ptr<uint8_t[]> held;
            size_t heldBytes = 0;
            std::vector<int32_t> versions;
            std::exception_ptr walkError;
            // With the keys deferred, nothing reads or removes a copied row before the copy
            // ends: the rows go straight to the end of the copy's row file.
            std::optional<TWDBRowAppend> append;
            if (deferKeys) {
                append.emplace(*target.GetRowsetManager());
            }
            bool more = navigator.FirstRow(restart);
            size_t next = 0;
            // Each row of numbers into held, at its place in numbers.
            // The part's rows in file order: a counting sort by row number (at most the
            // file's buffers), places kept in numbers' order for equal numbers.
            std::vector<int32_t> starts;
            // The part's arrays get their room once, in huge pages (like the held rows): each is
            // filled whole every part, and new small pages cost more than the filling.
            auto room = [](auto& items, size_t count) {
                if (items.capacity() < count) {
                    items.clear();
                    items.shrink_to_fit();
                    items.reserve(count);
                    AdviseHugePages(items.data(), count * sizeof(items[0]));
                }
            };
            room(numbers, part);
            room(ahead, part);
            room(versions, part);
            room(starts, static_cast<size_t>(sourceRows.GetBufferCount()) + 2);
            // A chunk of rows lying close together is read straight from the file where it
            // can be (ReadRowImages), each row's header read through a row buffer of its own.
            std::vector<uint8_t> images;
            TWDBRowsetRow imageRow(sourceRows);
            bool imagesRead = true;
            const size_t bufferSize = static_cast<size_t>(sourceRows.GetBufferSize());
            const size_t imageRows =
                std::max<size_t>(64, kImageBytes / std::max<size_t>(bufferSize, 1));
            auto missing = [&] {
                RaiseMetadataError(
                    FormatText(u"The index %s refers to a row that does not exist, "
                               u"the table must be repaired",
                               {Table().Indexes().Items(orderIndex).GetName()}));
            };
            auto hold = [&] {
                const int32_t bufferCount = sourceRows.GetBufferCount();
                starts.assign(static_cast<size_t>(bufferCount) + 2, 0);
                for (const int32_t number : numbers) {
                    if (number < 1 || number > bufferCount) {
                        missing();
                    }
                    ++starts[static_cast<size_t>(number) + 1];
                }
                for (size_t n = 1; n < starts.size(); ++n) {
                    starts[n] += starts[n - 1];
                }
                ahead.resize(numbers.size());
                for (size_t i = 0; i < numbers.size(); ++i) {
                    const auto n = static_cast<size_t>(numbers[i]);
                    ahead[static_cast<size_t>(starts[n]++)] = {numbers[i], static_cast<int32_t>(i)};
                }
                if (heldBytes < numbers.size() * rowBytes) {
                    heldBytes = numbers.size() * rowBytes;
                    held.reset();
                    held.reset(new uint8_t[heldBytes]);
                    AdviseHugePages(held.get(), heldBytes);
                    PrepareFreshMemory(held.get(), heldBytes);
                }
                versions.resize(numbers.size());
                for (size_t first = 0, last = 0; first < ahead.size(); first = last) {
                    const int32_t low = ahead[first].first;
                    if (imagesRead) {
                        // The part's rows within one image's worth of the file: a part of a
                        // large table holds only some of the rows lying there.
                        last = first + 1;
                        while (last < ahead.size() &&
                               static_cast<size_t>(ahead[last].first - low) < imageRows) {
                            ++last;
                        }
                    } else {
                        last = std::min(ahead.size(), first + cachePart);
                    }
                    const auto span = static_cast<size_t>(ahead[last - 1].first - low) + 1;
                    // Read whole while at least an eighth of what is read is wanted: reading
                    // a megabyte costs less than taking an eighth of its rows through the cache.
                    if (imagesRead && span <= 8 * (last - first) + 64) {
                        if (images.size() < span * bufferSize) {
                            images.resize(span * bufferSize);
                        }
                        imagesRead = sourceRows.ReadRowImages(low, static_cast<int32_t>(span),
                                                              images.data());
                        if (imagesRead) {
                            for (size_t k = first; k < last; ++k) {
                                // The rows land all over held: their places are asked for a
                                // few rows ahead, so that the misses overlap.
                                if (k + kPlacesAhead < last) {
                                    uint8_t* const later =
                                        held.get() +
                                        static_cast<size_t>(ahead[k + kPlacesAhead].second) *
                                            rowBytes;
                                    __builtin_prefetch(later, 1);
                                    __builtin_prefetch(later + rowBytes - 1, 1);
                                }
                                const uint8_t* image =
                                    images.data() +
                                    static_cast<size_t>(ahead[k].first - low) * bufferSize;
                                std::memcpy(imageRow.Data().Memory(), image, bufferSize);
                                imageRow.Data().SetPosition(0);
                                imageRow.ReadHeader(imageRow.Data());
                                if (imageRow.Status() != kRowStatusLive) {
                                    missing();
                                }
                                const auto place = static_cast<size_t>(ahead[k].second);
                                std::memcpy(held.get() + place * rowBytes, image,
                                            std::min(rowBytes, bufferSize));
                                versions[place] = imageRow.Version();
                            }
                            continue;
                        }
                    }
                    chunk.clear();
                    for (size_t k = first; k < last; ++k) {
                        chunk.push_back(ahead[k].first);
                    }
                    sourceRows.ReadBuffersAhead(chunk);
                    for (size_t k = first; k < last; ++k) {
                        const int32_t number = ahead[k].first;
                        FRowNavigator->SetToRow(number, 1, restart);
                        TWDBRowsetRow& row = FRowNavigator->CurrentRow();
                        if (FRowNavigator->SetToRowResult() != 1 || row.Number() != number ||
                            row.Status() != kRowStatusLive) {
                            missing();
                        }
                        const auto place = static_cast<size_t>(ahead[k].second);
                        std::memcpy(
                            held.get() + place * rowBytes, row.Data().Memory(),
                            std::min<size_t>(rowBytes, static_cast<size_t>(row.Data().Size())));
                        versions[place] = row.Version();
                    }
                }
            };
            while (result) {
                if (next == numbers.size()) {
                    if (!more || walkError) {
                        break;
                    }
                    numbers.clear();
                    next = 0;
                    try {
                        for (; more && numbers.size() < part; more = navigator.NextRow(restart)) {
                            numbers.push_back(navigator.GetCurrentRow());
                        }
                    } catch (...) {
                        // Raised once the rows walked before it are copied, as in a plain walk.
                        walkError = std::current_exception();
                    }
                    hold();
                    continue;
                }
                const size_t place = next++;
                std::memcpy(heldRow.Data().Memory(), held.get() + place * rowBytes, rowBytes);
                // The version owns the row's BLOB chains.
                heldRow.SetVersion(versions[place]);
                source.SetRow(&heldRow);
                // New bytes under the same stream: nothing read from the last row stays.
                source.ResetStates();
                TWDBRowValues& values = *targetRow.Values;
                values.SetAllNull();
                // The copy has the table's columns: most values keep their stored bytes.
                const bool planned = copies.Bind(values, source);
                for (int32_t c = 0; c < columns.Count(); ++c) {
                    TWDBRowValue& value = values.RowValue(c);
                    if (!value.Column().Computed() &&
                        !(planned ? copies.Copy(c) : CopyStoredValue(value, source.RowValue(c)))) {
                        value.Assign(*source.Item(c));
                    }
                }
                for (const int32_t c : blobColumns) {
                    values.RowValue(c).SetModified(true);
                }
                int32_t rowNumber = 0;
                int32_t rowVersion = 0;
                int32_t rowIdentity = 0;
                target.InsertRowData(values, rowNumber, true, rowVersion, rowIdentity);
                visit(rowNumber, values);
                ++copied;
                if (Session() != nullptr && gate.Passes(*Session())) {
                    result = progress.Update(copied, bufferCount);
                }
            }
            source.SetRow(nullptr);
            if (append) {
                append->End();
            }
            if (walkError && result) {
                std::rethrow_exception(walkError);
            }
        }
        if (result && copied != GetRowsetManager()->RowCount()) {
            RaiseMetadataError(
                FormatText(u"The index %s does not reach every row of the table, the "
                           u"table must be repaired",
                           {Table().Indexes().Items(orderIndex).GetName()}));
        }
        rowsCopied = true;
        return result;
    };
    if (!deferKeys) {
        return copyRows([](int32_t, TWDBRowValues&) {});
    }
    // Every index of the copy from its rows, written bottom-up. The rows' key checks found
    // no keys to compare with: equal keys in an index of a primary or unique key are left to
    // the row-by-row copy, which names the row that fails.
    const int32_t indexCount = static_cast<int32_t>(target.FIndexKeys.size());
    std::vector<bool> keyIndexes(static_cast<size_t>(indexCount), false);
    TWDBConstraints& constraints = target.Table().Constraints();
    for (int32_t c = 0; c < constraints.Count(); ++c) {
        TWDBConstraint& constraint = constraints.Items(c);
        if (constraint.ConstraintType() == kConstraintPrimaryKey ||
            constraint.ConstraintType() == kConstraintUnique) {
            const int32_t index = constraint.GetEnforcingIndex().Index();
            if (index >= 0 && index < indexCount) {
                keyIndexes[static_cast<size_t>(index)] = true;
            }
        }
    }
    bool result = false;
    try {
        // All indexes from the keys the rows give as they go in.
        result = target.BuildEmptyIndexesWithRows(
            copyRows,
            [&](int32_t i, bool equalKeys) {
                refused = equalKeys && keyIndexes[static_cast<size_t>(i)];
                return !refused;
            },
            GetRowsetManager()->RowCount());
    } catch (const EWDBException& e) {
        // An error of the copy itself is the optimization's.
        if (e.ErrorCode() != kErrorFileCorrupt || !rowsCopied) {
            throw;
        }
        // A key the index refuses: the row-by-row copy raises it where the row goes in.
        refused = true;
    }
    if (refused) {
        return false;
    }
    return result;
}

bool TWDBBaseTableManager::CopyPublishedUpdates(TWDBBaseTableManager& target) {
    TWDBPublishedUpdatesManager* published = GetPublishedUpdatesManager();
    TWDBPublishedUpdatesManager* targetPublished = target.GetPublishedUpdatesManager();
    if (published == nullptr || targetPublished == nullptr) {
        return true;
    }
    const TWDBStorageTable& table = TWDBTableManager::Table();
    if (Session() != nullptr) {
        Session()->StatusMessage(StatusText(0, status::kAltering, table.ObjectType, table.Name,
                                            u"Altering published updates"),
                                 false);
    }
    TWDBProgressScope progress(Session());
    TWDBMemoryStream record(kStreamCharSetRaw);
    const int32_t blockCount = published->GetBufferCount();
    const bool compressed = Table().PublishCompression() > 0;
    const int32_t level = target.Table().PublishCompression();
    bool result = true;
    for (int32_t block = 1; result && block <= blockCount;) {
        ReadPublishedEntry(block, record, compressed);
        if (record.Size() == 0) {
            break;
        }
        target.AppendPublishedEntry(record, level);
        result = progress.Update(std::min(block, blockCount), blockCount);
    }
    if (result) {
        targetPublished->AssignHeader(*published);
        for (TWDBTableFileManager* manager : target.FileManagers()) {
            manager->SetHeaderModified();
        }
    }
    return result;
}

}  // namespace wrendb
