// The generation of an insensitive query result: one pass over the joined rows of the FROM
// tables into the query's result table, with grouping, duplicate elimination and ordering done
// by the result table's work indexes ("__GroupBy", "__Distinct", "__OrderBy"), then the merge
// with the following operand of a set operation.
//
// Design notes.
//
// The evaluator context pushed for a generation has no current row (column references read the
// current row of their table's cursor) and the result's work row as its select values, so an
// aggregate call accumulates straight into the select value of the group being built; the
// group number its value lists go by is the found row's number, or the row count + 1 for a new
// group.
//
// Conditions: the parts of WHERE the validator attached to a table become query filters of
// that table's cursor, except those holding a correlated sub-query, which are tested on each
// joined row with the rest of WHERE (a filter evaluates its condition away from the joined
// rows the sub-query correlates with).
//
// An ordered RANGE whose result is read only through the cursors handed out keeps no more than
// RangeEnd rows: once that many are in, a row sorting at or after the last of them (its order
// key compared as the "__OrderBy" index compares it; on equal keys the earlier row comes first,
// as its __RowID is the smaller) stays out, and one sorting before it pushes the last row out.
// The rows kept are the first RangeEnd of the whole order, in the same order.
//
// A single base table whose rows are only read (no expression evaluated per row runs a query
// or a routine) is walked where its rows lie in the table's cache instead of by the cursor's
// steps: nothing in a row's work moves that cursor or writes that table, so the row stays as
// it lies while it is worked on. The table value's row is loaded from it as a step would load
// it, and the cursor ends where the steps would have left it, so a RANGE stopped before a row
// continues from that row.
//
// Invariants:
// 1. Complete is set only after every row, and the merge of a set operand, is in the result.
// 2. The pushed context is popped, the work rows freed and the result's table transaction
//    committed on every path out.
// 3. Set operations compare whole rows: every value common to both column lists is copied.

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/wdb_aggregate_accumulators.h"
#include "engines/wrendb/execution/wdb_cast_cache.h"
#include "engines/wrendb/execution/wdb_join_order.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_progress_scope.h"
#include "engines/wrendb/execution/wdb_query_manager.h"
#include "engines/wrendb/execution/wdb_result_duplicates.h"
#include "engines/wrendb/foundation/wdb_reference_value.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_evaluator_numeric.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"
#include "engines/wrendb/storage/wdb_blob_manager.h"
#include "engines/wrendb/storage/wdb_cursor_value.h"
#include "engines/wrendb/storage/wdb_expr_filter.h"
#include "engines/wrendb/storage/wdb_index_builder.h"
#include "engines/wrendb/storage/wdb_index_key.h"
#include "engines/wrendb/storage/wdb_index_manager.h"
#include "engines/wrendb/storage/wdb_index_navigator.h"
#include "engines/wrendb/storage/wdb_indexed_local_cursor.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"

namespace wrendb {

namespace {

// The result table's transaction is flushed every this many rows visited.
constexpr int64_t kFlushInterval = 65536;
// Rows inserted after the sources were read flush at least this many rows apart.
constexpr int64_t kMinBatchFlushInterval = 1024;

// The groups of a GROUP BY over integer keys held in memory, by key: a single key's value in an
// open-addressed table (the usual case, found without building a key string), several keys
// packed into bytes (NULL apart from every number) in a hash map.
class TIntegerGroups {
public:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // A single key's value as read (number ignored when null); Find then answers its group.
    void SetNumber(bool null, int64_t number) {
        FSingle = true;
        FNull = null;
        FNumber = null ? 0 : number;
    }
    // Reads the first count values of key; Find then answers the group filed under them.
    void SetKey(const TWDBValues& key, int32_t count) {
        FSingle = count == 1;
        if (FSingle) {
            const TWDBValue& value = *key.Item(0);
            FNull = value.IsNull();
            FNumber = FNull ? 0 : LargeIntOf(value);
            return;
        }
        FPacked.clear();
        for (int32_t c = 0; c < count; ++c) {
            const TWDBValue& value = *key.Item(c);
            const bool null = value.IsNull();
            FPacked.push_back(null ? '\0' : '\1');
            const int64_t number = null ? 0 : LargeIntOf(value);
            FPacked.append(reinterpret_cast<const char*>(&number), sizeof(number));
        }
    }
    size_t Find() const {
        if (!FSingle) {
            const auto entry = FPackedGroups.find(FPacked);
            return entry != FPackedGroups.end() ? entry->second : kNone;
        }
        if (FNull) {
            return FNullGroup;
        }
        if (FSlots.empty()) {
            return kNone;
        }
        for (size_t i = SlotOf(FNumber);; i = (i + 1) & (FSlots.size() - 1)) {
            if (FSlots[i].Group == kNone || FSlots[i].Number == FNumber) {
                return FSlots[i].Group;
            }
        }
    }
    // Files group under the key last set (not yet filed).
    void Add(size_t group) {
        if (!FSingle) {
            FPackedGroups.emplace(FPacked, group);
        } else if (FNull) {
            FNullGroup = group;
        } else {
            if ((FCount + 1) * 2 > FSlots.size()) {
                Grow();
            }
            Place(FNumber, group);
            ++FCount;
            // More than a few slots passed per key on average: the keys crowd.
            if (!FSpread && FProbes > 4 * FCount + 64) {
                FSpread = true;
                Rehash(FSlots.size());
            }
        }
    }

private:
    struct TSlot {
        int64_t Number = 0;
        size_t Group = kNone;
    };

    // Keys that lie close together (the usual integer keys: numbers, codes, dates) first take
    // slots that lie close together as well, each key its own number folded into the table's
    // bits: a walk meeting groups in a key order that repeats finds their slots in the memory
    // it touched last, where scattered slots cost a cache miss for every row once the table
    // outgrows the processor's caches. Keys that crowd into runs of taken slots so (multiples
    // of a large power of two) make the table spread every key by a multiplication instead,
    // for good.
    size_t SlotOf(int64_t number) const {
        const auto bits = static_cast<uint64_t>(number);
        if (FSpread) {
            return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ULL) >> FShift);
        }
        const int width = 64 - FShift;
        const uint64_t folded =
            bits ^ (bits >> width) ^ (2 * width < 64 ? bits >> (2 * width) : uint64_t{0});
        return static_cast<size_t>(folded & (FSlots.size() - 1));
    }
    void Place(int64_t number, size_t group) {
        size_t i = SlotOf(number);
        while (FSlots[i].Group != kNone) {
            i = (i + 1) & (FSlots.size() - 1);
            ++FProbes;
        }
        FSlots[i] = {number, group};
    }
    void Grow() { Rehash(FSlots.empty() ? 1024 : FSlots.size() * 2); }
    void Rehash(size_t size) {
        std::vector<TSlot> old = std::move(FSlots);
        FSlots.assign(size, TSlot{});
        FProbes = 0;
        FShift = 64;
        for (size_t s = size; s > 1; s >>= 1) {
            --FShift;
        }
        for (const TSlot& slot : old) {
            if (slot.Group != kNone) {
                Place(slot.Number, slot.Group);
            }
        }
    }

    bool FSingle = true;
    bool FNull = false;
    int64_t FNumber = 0;
    std::string FPacked;
    std::vector<TSlot> FSlots;
    size_t FCount = 0;
    int FShift = 64;
    // Slots passed while placing the keys in the table as it is.
    size_t FProbes = 0;
    bool FSpread = false;
    size_t FNullGroup = kNone;
    std::unordered_map<std::string, size_t> FPackedGroups;
};

// The SUMs and COUNT(*)s of the groups held in memory when every item evaluated per row is the
// SUM of a plain integer column of the walked row or COUNT(*): each row adds its terms (a
// COUNT's is 1) to its group's totals here, in the item's type and checked as AddToSum and
// AccumulateCount check them, instead of loading the group's row, evaluating the items into it
// and saving it again. A group's totals are read from its held row
// when its first such row comes, and written back into it once, after the last row.
class TDirectGroupSums {
public:
    struct TSum {
        int32_t Item = 0;                   // the select item (its value is work row item Item + 1)
        int32_t Column = 0;                 // the walked row's column summed; -1: COUNT(*), 1 a row
        const TWDBValue* Holder = nullptr;  // the call's holder: its type and range text
        bool Wide = false;                  // a BigInt sum (else Integer)
    };

    void Start(std::vector<TSum> sums) {
        FSums = std::move(sums);
        FStride = FSums.size() + 1;
    }
    bool Active() const noexcept { return !FSums.empty(); }
    // Whether the group's totals are here (only a held group's ever are).
    bool Known(size_t group) const noexcept {
        return (group + 1) * FStride <= FRecords.size() && (Flags(group) & kKnown) != 0;
    }
    // The group's totals as its held row (loaded into work) has them.
    void Load(size_t group, const TWDBValues& work) {
        if (FRecords.size() < (group + 1) * FStride) {
            FRecords.resize((group + 1) * FStride, 0);
        }
        int64_t* record = &FRecords[group * FStride];
        uint64_t flags = kKnown;
        for (size_t s = 0; s < FSums.size(); ++s) {
            const TWDBValue& value = *work.Item(FSums[s].Item + 1);
            const bool set = !value.IsNull();
            record[s] = set ? LargeIntOf(value) : 0;
            flags |= set ? uint64_t{1} << s : 0;
        }
        record[FSums.size()] = static_cast<int64_t>(flags);
    }
    // Adds the row's terms (Known(group)); raises 1011 as AddToSum when a sum leaves its range.
    void Add(size_t group, const TWDBValues& row) {
        int64_t* record = &FRecords[group * FStride];
        uint64_t flags = Flags(group);
        for (size_t s = 0; s < FSums.size(); ++s) {
            const TWDBValue* term = FSums[s].Column >= 0 ? row.Item(FSums[s].Column) : nullptr;
            if (term != nullptr && term->IsNull()) {
                continue;
            }
            const __int128 exact =
                static_cast<__int128>(record[s]) + (term != nullptr ? LargeIntOf(*term) : 1);
            record[s] = FSums[s].Wide ? CheckedInt64(*FSums[s].Holder, exact)
                                      : CheckedInt32(*FSums[s].Holder, static_cast<int64_t>(exact));
            flags |= kChanged | uint64_t{1} << s;
        }
        record[FSums.size()] = static_cast<int64_t>(flags);
    }
    bool Changed(size_t group) const noexcept {
        return Known(group) && (Flags(group) & kChanged) != 0;
    }
    // The group's totals into its held row, loaded into work.
    void Store(size_t group, TWDBValues& work) const {
        const int64_t* record = &FRecords[group * FStride];
        const uint64_t flags = Flags(group);
        for (size_t s = 0; s < FSums.size(); ++s) {
            if ((flags & uint64_t{1} << s) == 0) {
                continue;
            }
            TWDBValue& value = *work.Item(FSums[s].Item + 1);
            if (FSums[s].Wide) {
                value.SetNullFlag(false);
                value.SetNativeLargeInt(record[s]);
            } else {
                value.SetAsInteger(static_cast<int32_t>(record[s]));
            }
        }
    }

private:
    // Each group's record lies in one run: its totals, then a word of flags (bit s: total s
    // is set; Known; Changed), so a row touches one place of memory for its group.
    static constexpr uint64_t kKnown = uint64_t{1} << 62;
    static constexpr uint64_t kChanged = uint64_t{1} << 61;
    uint64_t Flags(size_t group) const noexcept {
        return static_cast<uint64_t>(FRecords[group * FStride + FSums.size()]);
    }

    std::vector<TSum> FSums;
    size_t FStride = 1;
    std::vector<int64_t> FRecords;
};

int32_t FindIndex(const TWDBBaseTable& table, std::u16string_view name) {
    for (int32_t i = 0; i < table.Indexes().Count(); ++i) {
        if (table.Indexes().Items(i).GetName() == name) {
            return i;
        }
    }
    return -1;
}

// A cursor's row as a step would load it from the stored row its values lie over.
void LoadStoredRow(TWDBCursorRow& row, const TWDBRowsetRow& stored, const TWDBRowValues& values) {
    row.RowNumber = stored.Number();
    row.Status = stored.Status();
    row.Version = stored.Version();
    row.UpdateCounter = stored.UpdateCounter();
    row.Reserved = stored.Reserved();
    row.Values().AssignRowValues(values);
}

// The select values of the result row being built: they refer to the work row's values.
class TResultSelectValues : public TWDBSelectValues {
public:
    TResultSelectValues(TWDBRowValues& work, TWDBBaseTableManager& result)
        : TWDBSelectValues(work.CharSet(), false), FResult(result) {
        for (int32_t i = 0; i < work.Count(); ++i) {
            Add(work.Item(i));
        }
    }
    ~TResultSelectValues() override { ClearReferences(); }
    int32_t ResultRowNumber() const override { return RowNumber; }
    int32_t ResultRowCount() const override {
        return FResult.GetRowsetManager()->RowCount() + PendingRows;
    }

    int32_t RowNumber = 0;
    // Rows made but not yet inserted (they come after the result's rows).
    int32_t PendingRows = 0;

private:
    TWDBBaseTableManager& FResult;
};

bool IsLive(TWDBBaseTableManager& table) {
    return table.RowNavigator().CurrentRow().Status() == kRowStatusLive;
}

// The data of the BLOB and CLOB values of the row the table's row navigator is on, into target,
// a byte copy of that row. The copy holds only each chain's first block and size, and only the
// values over the stored row can read the chain (its blocks carry that row's version), so
// without this target would read every BLOB of the row as empty.
void CarryBlobs(TWDBBaseTableManager& table, TWDBRowValues& target) {
    const TWDBColumns& columns = target.Columns();
    if (!columns.HasBlobColumns()) {
        return;
    }
    TWDBRowValues& stored = table.RowNavigator().CurrentValues();
    for (int32_t c = 0; c < target.Count() && c < stored.Count(); ++c) {
        if (columns.Items(c).Type() != TWDBDataType::Blob) {
            continue;
        }
        auto* value = dynamic_cast<TWDBStaticRowValue*>(&target.RowValue(c));
        const TWDBMemoryStream* data = stored.RowValue(c).GetBlobStream();
        if (value != nullptr && data != nullptr) {
            value->LoadBlobBytes(
                std::span<const uint8_t>(data->Memory(), static_cast<size_t>(data->Size())));
        }
    }
}

// Row n of a result into target, with its BLOB data; false when n is past the row file or the
// row is free.
bool ReadResultRow(TWDBBaseTableManager& table, int32_t n, TWDBRowValues& target) {
    if (!table.ReadRowInto(n, target) || !IsLive(table)) {
        return false;
    }
    CarryBlobs(table, target);
    return true;
}

// The select item a GROUP BY entry names: the entry wraps the select-column reference that
// points at the select column; -1 when it names none.
int32_t GroupedItem(const TWDBExprToken* entry) {
    for (const TWDBExprToken* node = entry; node != nullptr; node = SlotOf(node, 0)) {
        if (node->Kind() == tk::SelectColumnReference && node->Reference() != nullptr) {
            return node->Reference()->Number();
        }
        if (node->Kind() != tk::SelectColumn && node->Kind() != tk::SelectColumnReference) {
            break;
        }
    }
    return -1;
}

// A condition filtered on another table before (the join ordering tries conditions on either
// side) keeps that table's columns marked as outer references, and its column holders bound to
// the evaluator of the table it was tested on: the columns of tableReference read the row under
// test again, and every column reference binds afresh to the evaluator that tests it now.
void RestoreOwnColumns(TWDBExprToken* node, const TWDBExprToken* tableReference) {
    if (node == nullptr) {
        return;
    }
    if (node->Kind() == tk::OuterColumnReference && node->Reference() == tableReference) {
        node->SetKind(tk::ColumnReference);
    }
    if (node->Kind() == tk::ColumnReference || node->Kind() == tk::OuterColumnReference) {
        node->ExtractValue().reset();
    }
    if (node->Kind() == tk::Query) {
        return;
    }
    RestoreOwnColumns(node->Left(), tableReference);
    RestoreOwnColumns(node->Right(), tableReference);
    for (int32_t i = 0; i < node->ItemCount(); ++i) {
        RestoreOwnColumns(node->Item(i), tableReference);
    }
}

TWDBQueryFilter& CreateFilter(TWDBLocalCursor& cursor, TWDBExprToken* condition,
                              TWDBExprToken* tableReference, bool useCosts) {
    RestoreOwnColumns(condition, tableReference);
    return cursor.CreateQueryFilter(condition, tableReference, false, useCosts, false, false);
}

// The FROM tables' cursors as the join ordering sees them.
class TCursorJoinSources : public TWDBJoinSources {
public:
    int64_t GetRowCount(const TWDBExprToken* tableReference) override {
        return CursorOf(tableReference).GetRowCount();
    }
    int32_t CreateQueryFilter(TWDBExprToken* tableReference, TWDBExprToken* condition,
                              bool useCosts, TFilterEstimate& estimate) override {
        TWDBQueryFilter& filter =
            CreateFilter(CursorOf(tableReference), condition, tableReference, useCosts);
        estimate.ScanKind = condition->ScanKind();
        estimate.RowCount = condition->RowCount();
        return filter.Handle();
    }
    void RemoveFilter(TWDBExprToken* tableReference, int32_t handle) noexcept override {
        try {
            CursorOf(tableReference).RemoveFilter(handle);
        } catch (...) {
        }
    }

private:
    static TWDBLocalCursor& CursorOf(const TWDBExprToken* tableReference) {
        auto* value = dynamic_cast<TWDBCursorValue*>(tableReference->Value());
        return *value->Cursor();
    }
};


// Sorts entries stably by the low `bits` bits of keyOf(entry), in digits of 11 bits (keys spread
// over a few million values differ in two of them). differing holds the bits in which some key
// differs from the first: a digit in which none does moves nothing and is skipped.
template <typename TEntry, typename TKeyOf>
void SortByDigits(std::vector<TEntry>& entries, uint64_t differing, int32_t bits, TKeyOf keyOf) {
    constexpr int32_t kDigitBits = 11;
    constexpr size_t kBuckets = size_t{1} << kDigitBits;
    std::vector<int32_t> shifts;
    for (int32_t shift = 0; shift < bits; shift += kDigitBits) {
        if (((differing >> shift) & (kBuckets - 1)) != 0) {
            shifts.push_back(shift);
        }
    }
    std::vector<std::vector<size_t>> counts(shifts.size(), std::vector<size_t>(kBuckets, 0));
    for (const TEntry& entry : entries) {
        for (size_t d = 0; d < shifts.size(); ++d) {
            ++counts[d][(keyOf(entry) >> shifts[d]) & (kBuckets - 1)];
        }
    }
    std::vector<TEntry> moved(shifts.empty() ? 0 : entries.size());
    for (size_t d = 0; d < shifts.size(); ++d) {
        const int32_t shift = shifts[d];
        std::vector<size_t>& starts = counts[d];
        size_t sum = 0;
        for (size_t& start : starts) {
            const size_t n = start;
            start = sum;
            sum += n;
        }
        for (const TEntry& entry : entries) {
            moved[starts[(keyOf(entry) >> shift) & (kBuckets - 1)]++] = entry;
        }
        entries.swap(moved);
    }
}

// The slots of the sorted entries with the NULLs' slots before them (nullSide < 0) or after.
template <typename TEntry, typename TSlotOf>
void PlaceSorted(std::vector<int32_t>& order, const std::vector<int32_t>& nulls,
                 const std::vector<TEntry>& entries, int32_t nullSide, TSlotOf slotOf) {
    size_t next = 0;
    if (nullSide < 0) {
        for (const int32_t slot : nulls) {
            order[next++] = slot;
        }
    }
    for (const TEntry& entry : entries) {
        order[next++] = slotOf(entry);
    }
    if (nullSide >= 0) {
        for (const int32_t slot : nulls) {
            order[next++] = slot;
        }
    }
}

}  // namespace

// ---- TWDBMappedRowFilter ------------------------------------------------------------------------

TWDBMappedRowFilter::TWDBMappedRowFilter(TWDBFilterHost& host, TWDBLocalExprEvaluator& evaluator,
                                         TWDBExprToken* condition, TWDBBaseTableManager& rows,
                                         TWDBMappedTableValue& table)
    : TWDBLocalFilter(host, kFilterKindExpr, kFilterNotOptimized),
      FEvaluator(evaluator),
      FCondition(condition),
      FRows(rows),
      FTable(table) {}

// While it stands, the mapped table's columns read the row under test (SetTestRow) and the other
// tables' columns their current rows.
class TWDBMappedRowFilter::TTestScope {
public:
    TTestScope(TWDBLocalExprEvaluator& evaluator, TWDBMappedTableValue& table)
        : FEvaluator(evaluator), FTable(table) {
        TWDBEvaluatorContext source;
        if (evaluator.Context() != nullptr) {
            source = *evaluator.Context();
        }
        source.CurrentRow = nullptr;
        FPrevious = evaluator.PushContext(source);
    }
    ~TTestScope() {
        FTable.SetTestRow(nullptr);
        FEvaluator.PopContext(std::move(FPrevious));
    }
    TTestScope(const TTestScope&) = delete;
    TTestScope& operator=(const TTestScope&) = delete;

private:
    TWDBLocalExprEvaluator& FEvaluator;
    TWDBMappedTableValue& FTable;
    std::unique_ptr<TWDBEvaluatorContext> FPrevious;
};

bool TWDBMappedRowFilter::Test(TWDBValues& row) {
    FTable.SetTestRow(&row);
    FEvaluator.Evaluate(FCondition);
    return IsTrueValue(TWDBExprEvaluator::TokenValue(FCondition));
}

bool TWDBMappedRowFilter::RowMatches(const TWDBRowValues& row) {
    TTestScope scope(FEvaluator, FTable);
    return Test(const_cast<TWDBRowValues&>(row));
}

void TWDBMappedRowFilter::Evaluate(int32_t mode, int32_t) {
    TWDBSparseBitmap before(true, false);
    if (mode == kFilterModeRestrict) {
        for (int64_t n = 0; Bitmap().FindNext(n); ++n) {
            before.SetBit(n);
        }
    }
    const int32_t size = Bitmap().Size();
    Bitmap().Clear();
    Bitmap().SetSize(size);
    TWDBBaseTableManager::TWDBNewRow row = FRows.NewRow();
    TTestScope scope(FEvaluator, FTable);
    const int32_t buffers = FRows.GetRowsetManager()->GetBufferCount();
    for (int32_t n = 1; n <= buffers; ++n) {
        if ((mode == kFilterModeRestrict && !before.GetBit(n)) ||
            !ReadResultRow(FRows, n, *row.Values)) {
            continue;
        }
        if (Test(*row.Values) && (size == 0 || n <= size)) {
            Bitmap().SetBit(n);
        }
    }
}

class TWDBQueryGeneration {
public:
    TWDBQueryGeneration(TWDBQueryManager& query, bool reportProgress)
        : Q(query),
          R(*query.FResult),
          Evaluator(query.Evaluator()),
          Report(reportProgress),
          Work(R.NewRow()),
          Lookup(R.NewRow()),
          Select(*Work.Values, R) {}

    bool Run();

private:
    bool Generate();
    void PrepareSources();
    bool FirstRow();
    bool NextRow();
    // The progress of a step off the driver's row driverRow (a row number): false when the
    // session's progress stopped the generation.
    bool PassRow(int32_t driverRow);
    // A row of the driver's row driverRow was visited in a walk in place: its progress (with
    // report) and the count of rows visited, as NextRow takes them; false when the progress
    // stopped the generation.
    bool Visited(bool report, int32_t driverRow) {
        if (report && !PassRow(driverRow)) {
            return false;
        }
        ++RowsVisited;
        return true;
    }
    // Calls visit on each joined row from the first, the sources standing on it, until visit
    // answers false (the sources stay on that row), the rows end or the progress stops the
    // generation. One table whose rows are only read (ReadInPlace) is walked where its rows
    // lie, its value's row loaded from each, except where passOver, asked first with the row
    // as it lies, answers that visit would do nothing with it.
    template <typename Visit, typename PassOver>
    void WalkRows(Visit&& visit, PassOver&& passOver);
    template <typename Visit>
    void WalkRows(Visit&& visit) {
        WalkRows(visit, [](const TWDBRowValues&) { return false; });
    }
    // An INNER join of the driver to one other base table, with no joins of its own, on an
    // equality of an integer column of each, both tables walkable in place and every per-row
    // expression only reading (as ReadInPlace asks): the joined table's rows visible through
    // its own conditions are read once into memory by their key, and each driver row walked in
    // place finds its partners there, in the order the joined cursor shows them, instead of
    // searching the joined table again for every driver row. The rows visited, the progress
    // (the percentage at each joined row visited, a plain progress call at each driver row
    // without a partner) and the rows given are those of the join's steps. Not for a plain
    // RANGE, which stops and continues where the cursors stand.
    struct TKeyedJoin {
        TWDBCursorValue* Driver = nullptr;
        TWDBCursorValue* Joined = nullptr;
        int32_t DriverColumn = -1;
        int32_t JoinedColumn = -1;
        // The joined rows in the joined cursor's order: their bytes (RowBytes each, in the
        // stream PrepareKeyedJoin is given) and their row data.
        int64_t RowBytes = 0;
        struct TRow {
            int32_t Number;
            int32_t Version;
            int32_t UpdateCounter;
            int32_t Reserved;
            uint8_t Status;
        };
        std::vector<TRow> Heads;
        // Per key its first and last row (NULL apart, kept only when NullsMatch); per row the
        // next of the same key (-1: none).
        std::unordered_map<int64_t, std::pair<int32_t, int32_t>> ByKey;
        std::pair<int32_t, int32_t> NullKeys{-1, -1};
        bool NullsMatch = false;
        std::vector<int32_t> Next;
    };
    // Fills join when the query's join can be walked so; false (join unusable) otherwise.
    bool PrepareKeyedJoin(TKeyedJoin& join, TWDBMemoryStream& rows);
    // WalkRows over a keyed join; false, and nothing visited, when the join is not one.
    template <typename Visit>
    bool WalkKeyedJoin(Visit&& visit);
    // Whether the select list, the GROUP BY and the residual conditions only read.
    bool RowWorkOnlyReads() const;
    // The driver when it is the only FROM table and a base table's (not a view's or a derived
    // table's), with its cursor open; else null.
    TWDBCursorValue* OnlyBaseTable();
    // The driver when it is the only table, its cursor can walk its rows in place, it is not
    // the result itself, and evaluating the select list, the GROUP BY and the conditions on
    // each row only reads (no sub-query, user function or anything else that could move the
    // driver's cursor or write its table); else null.
    TWDBCursorValue* ReadInPlace();
    bool WhereHolds();
    void EvaluateSelectList();
    // Whether every select item is a plain integer column of OnlyBaseTable of its work row
    // value's own type (CopyInteger's case) and the work row holds no column but __RowID and
    // theirs, so that copying them writes every select value a row has (found at the first
    // call). CopySelectList then takes EvaluateSelectList's place: the same values, without
    // clearing the work row first.
    bool SelectListCopied();
    // Whether, on top of SelectListCopied, every select value's slot in the source row is the
    // work row column's slot (the same integer type), every order column is a select item
    // and both rows lay static values over row buffers, so that a sorted row is kept straight
    // from the source row's bytes (KeepCopied): the work row is neither written nor read.
    // Found at the first call (FindSlotCopies), asked at every row.
    bool SlotsCopied() { return CopiedSlots >= 0 ? CopiedSlots == 1 : FindSlotCopies(); }
    bool FindSlotCopies();
    void CopySelectList();
    // Whether every select item is a plain column of OnlyBaseTable whose slot in the source row
    // has the work row column's layout (the same type, length, size and, for a text, UTF-16
    // in both rows; only the types whose Assign writes the datum as it lies: the integers,
    // dates, times, timestamps, floats and Unicode texts), both rows lay static values over
    // row buffers and the work row holds no column but __RowID and theirs (found at the first
    // call). CopyRowSlots then takes the evaluation's place: the bytes Assign would write into
    // the cleared work row, copied from the source row's slots.
    bool RowSlotsCopied() { return CopiedRowSlots >= 0 ? CopiedRowSlots == 1 : FindRowSlotCopies(); }
    bool FindRowSlotCopies();
    void CopyRowSlots();
    void EvaluateInto(int32_t item);
    // The table column select item reads when it is a plain column of OnlyBaseTable, read
    // from that table's row as the column's reference would; -1 for the others (found at the
    // first call).
    int32_t DirectColumn(int32_t item);
    // The table column whose values select item i sums when it is SUM (without DISTINCT) of a
    // plain integer column of OnlyBaseTable: once the call was evaluated once (its holder
    // bound, SumHolders), each row's value is added to the holder straight from the table's
    // row; -1 for the other items.
    int32_t DirectSum(int32_t item);
    // The value a read of reference (referring to referenced) can be taken from: referenced
    // itself when both read the same, else reference.
    static const TWDBValue& ReadDirectly(const TWDBValue& reference, const TWDBValue& referenced);
    // Assigns an integer source to a work row value of the same type, the datum alone (Assign
    // also marks the value modified, which Insert and Update do for every column before a work
    // row is written); false, and nothing done, for other types.
    static bool CopyInteger(const TWDBValue& source, TWDBValue& target);
    void EvaluateGroupColumns();
    // The items of the select list that read no other select column, per row. skipGrouped: not
    // the plain columns the GROUP BY names, which the work row holds already with the group's
    // very value (integer keys found in memory, equal only when their values are).
    void EvaluateAggregates(bool constantsOnly, bool skipGrouped = false);
    // For a GROUP BY of one integer select column read from OnlyBaseTable's row (DirectColumn,
    // the same type in the work row), its groups found and held in memory, called after
    // EvaluateAggregates ran: starts sums when every item it evaluates per row is a direct SUM
    // (DirectSum) of an Integer or BigInt holder, or COUNT(*), that keeps its total in the work
    // row, and
    // answers the grouped column in keyColumn; false, nothing started, otherwise.
    bool StartDirectGroupSums(TDirectGroupSums& sums, int32_t& keyColumn);
    void FinalizeSelectItems();
    void FinishGroups();
    // Inserts the work row; its row number. The transaction is flushed at its interval of rows
    // visited, or, for rows inserted after the sources were read (batch counts them), of rows
    // inserted. While PlainAppends is set the row goes in through the result's AppendPlainRow
    // where it can (the work row's marks are then left for the caller to reset).
    int32_t Insert(int64_t* batch = nullptr);
    bool PlainAppends = false;
    // Writes the work row over row rowNumber; with flushCheck the transaction is flushed at
    // its interval of rows visited.
    void Update(int32_t rowNumber, bool flushCheck = true);
    void FlushCheck();
    // The rows between two flushes of rows inserted after the sources were read.
    int64_t BatchFlushInterval() const;
    void UseIndex(std::u16string_view name);
    bool MergeSetOperation(uint16_t code, TWDBQueryManager& other);
    // MIN or MAX of a column that leads an index: the first non-NULL key from the index's end
    // that holds the smallest (largest) keys; NULL when there is none. False for other calls.
    bool GenerateMinMaxShortcut();
    bool GenerateCountShortcut();
    // The buffer counters of the result's row, index and BLOB files.
    std::vector<TWDBPlanBufferStatistics> ResultFileStatistics() const;
    // An ordered RANGE read only through the result's cursors: the work row is kept only when
    // it sorts before the RangeEnd-th row so far, which then goes.
    void InsertWithinRange();
    void FillOrderKey(TWDBContainedIndexKeyValues& key, const TWDBRowValues& row) const;
    // Plain rows under an ORDER BY of integer columns (no BLOB column in the result) are sorted
    // before they are inserted: SortableOrder finds out whether they can be and how the order
    // index compares each column, CollectSorted keeps the work row, InsertSorted inserts the
    // rows kept in the index's order (equal keys in their arrival order, as the index keeps
    // them through the __RowID).
    bool SortableOrder();
    // Whether the index at position holds only integer columns, and then SortColumns for it.
    bool SortableIndex(int32_t position);
    void CollectSorted();
    // last: no rows are kept after these.
    void InsertSorted(bool last);
    // The slots of the kept rows (each arrived in its slot's order) in SortsBefore's order.
    std::vector<int32_t> SortedSlots() const;
    // The same for rows whose key lies in their bytes alone (LeanKeyAt).
    std::vector<int32_t> LeanSortedSlots() const;
    // The rows kept so far.
    int32_t KeptCount() const {
        return LeanKeyAt >= 0 ? KeptRows : static_cast<int32_t>(SortArrivals.size());
    }
    // Whether kept row a sorts before kept row b in the order index (equal keys: a came first).
    bool SortsBefore(int32_t a, int32_t b) const;
    // Inserts the kept rows of slots in the index's order (sorted: slots are in it already),
    // then lets every kept row go. last: no rows are kept after these.
    void InsertKept(std::vector<int32_t>& slots, bool sorted, bool last);
    // The work row's order key and bytes into kept row slot.
    // The bytes the work row would have after CopySelectList, and their order key, into kept
    // row slot, taken from the source row's slots.
    void KeepCopied(int32_t slot);
    void KeepSorted(int32_t slot);
    // The work row's order key alone into slot.
    // Makes room for slot's order key and numbers its arrival; its first key's index.
    size_t NewSortKey(int32_t slot);
    void KeepSortKey(int32_t slot);
    // An ordered RANGE of integer order columns whose rows fit the memory sorting may take
    // (SelectableRange) keeps its best RangeEnd rows in memory (CollectSelected, the worst of
    // them atop a heap) and inserts them, in order, once the sources are read
    // (InsertSelected): the rows that fall out never reach the result table.
    bool SelectableRange() const;
    void CollectSelected();
    void InsertSelected();
    // Whether the work row's order key (or the order key of the values keys, one per order
    // column) sorts before the last of RangeEnd kept rows.
    bool SortsBeforeLastSelected() const;
    bool SortsBeforeLastSelected(const std::vector<const TWDBValue*>& keys) const;
    // Every select item is a plain column: reading one has no effect, so a row may be judged
    // by its order columns alone (OrderKeyMayBeSelected evaluates just those) and its other
    // items read only when it gets in.
    bool PlainColumnItems() const;
    bool OrderKeyMayBeSelected();
    // The order columns' values as OrderKeyMayBeSelected read them.
    std::vector<const TWDBValue*> OrderKeyValues;

    TWDBExprToken* List() const { return SlotOf(&Q.Query(), qs::SelectList); }

    TWDBQueryManager& Q;
    TWDBQueryResultTableManager& R;
    TWDBLocalExprEvaluator& Evaluator;
    bool Report;
    bool Proceed = true;
    int64_t RowsVisited = 1;
    // Progress: the driver's rows, those visited and the one it stands on.
    int32_t DriverRows = 0;
    int64_t DriverRowsVisited = 1;
    int32_t DriverRow = 0;
    TWDBCursorValue* Driver = nullptr;
    TWDBProgressGate Progress;
    TWDBBaseTableManager::TWDBNewRow Work;
    TWDBBaseTableManager::TWDBNewRow Lookup;
    TResultSelectValues Select;
    std::vector<TWDBExprToken*> RowTests;
    // The select items EvaluateAggregates evaluates (found at its first call).
    std::vector<int32_t> AggregateItems;
    std::vector<int32_t> GroupedColumnItems;
    bool AggregateItemsKnown = false;
    // DirectColumn's answers per select item, and the row they are read from.
    std::vector<int32_t> DirectColumns;
    bool DirectColumnsKnown = false;
    // SlotsCopied's answer, the source row, and per select item where its slot lies in the
    // source row and in a kept row, and its bytes (flag and number); per order column the
    // select item it is.
    struct TSlotCopy {
        int32_t From;
        int32_t To;
        int32_t Bytes;
    };
    int8_t CopiedSlots = -1;
    TWDBRowValues* SlotSource = nullptr;
    // Set while a walk in place visits rows whose work is KeepCopied's or CopyRowSlots' alone
    // (no row test, every select item a slot copied): each row's slots are read where the
    // stored row lies (StoredRow, its bytes with their header), the driver's cursor row is not
    // loaded.
    bool StoredSlotsOnly = false;
    const uint8_t* StoredRow = nullptr;
    std::vector<TSlotCopy> SlotCopies;
    std::vector<int32_t> SortCopies;
    // RowSlotsCopied's answer, the source row, and per select item where its slot lies in the
    // source row and in the work row (both with their header), the bytes after its flag, and
    // for a variable text its length (its count of characters read, clipped to it, as a
    // value reads it).
    struct TRowSlotCopy {
        int32_t From;
        int32_t To;
        int32_t Bytes;
        int32_t TextLength;
    };
    int8_t CopiedRowSlots = -1;
    TWDBRowValues* RowSlotSource = nullptr;
    std::vector<TRowSlotCopy> RowSlotCopies;
    int8_t CopiedSelectList = -1;
    TWDBValues* DirectRow = nullptr;
    std::vector<int32_t> DirectSums;
    bool DirectSumsKnown = false;
    std::vector<TWDBValue*> SumHolders;
    // EvaluateInto's look at whether a select item's value refers to another.
    TWDBCastCache<TWDBReferenceValue> References;
    // The rows an ordered RANGE keeps, and the order key of the last of them.
    int32_t Kept = 0;
    std::unique_ptr<TWDBContainedIndexKeyValues> Threshold;
    std::unique_ptr<TWDBContainedIndexKeyValues> Candidate;
    // The rows kept for sorting: their bytes, and per row one key value and one NULL flag for
    // each order column (its position in the row, its direction, where NULL sorts).
    struct TSortColumn {
        int32_t Position;
        int32_t Direction;
        int32_t NullSide;
    };
    std::vector<TSortColumn> SortColumns;
    std::unique_ptr<TWDBMemoryStream> SortRows;
    int32_t SortRowBytes = 0;
    std::vector<int64_t> SortKeys;
    std::vector<uint8_t> SortNulls;
    // Per kept row the position it arrived in (the later of equal keys sorts after).
    std::vector<int64_t> SortArrivals;
    int64_t Arrivals = 0;
    // Rows kept from the source row's slots under one SmallInt or Integer order column: the
    // key is read where it lies in the kept bytes (LeanKeyAt, its flag and number LeanKeyBytes
    // long) and no key, NULL flag or arrival is kept beside the rows (KeptRows counts them; a
    // row's slot is its arrival), so a batch of the same budget holds more rows. -1 otherwise.
    int32_t LeanKeyAt = -1;
    int32_t LeanKeyBytes = 0;
    int32_t KeptRows = 0;
    // The kept rows of a selected RANGE, as a heap whose top sorts last.
    std::vector<int32_t> Selected;
    // Rows that go into an empty result in the order of each of its indexes (sorted rows into
    // a result whose only index is the order index; held groups sorted by an index the other
    // one agrees with) are inserted without keys, and every index is written bottom-up from
    // their keys (BeginKeyBuild, AddRowKeys after each insert, EndKeyRuns after each batch,
    // FinishKeyBuild): in runs, one per batch, merged once the rows are in; or, when all the
    // rows come in one batch, straight into the index as they come.
    struct TKeyBuild {
        int32_t Index;
        std::unique_ptr<TWDBIndexBuilder> Builder;
        std::vector<std::unique_ptr<TWDBIndexKeyValues>> Keys;
        // A primary key's entries carry no KeyRowID (0).
        bool PrimaryKey = false;
    };
    std::vector<TKeyBuild> KeyBuilds;
    bool KeysInOrder = false;
    // Where the work row's __RowID lies in its bytes while keys are built (a stored Integer),
    // else -1: read through its value.
    int32_t RowIDOffset = -1;
    int32_t InsertedRowID() const;
    // The work row's __RowID read as it lies in its bytes; false where it is not there (read
    // through its value) or is NULL.
    bool StoredRowID(int32_t& id) const;
    // The only key built is the inserted row's __RowID (a result in its own row order): after
    // the first row it goes to the builder as a number.
    bool RowIDKeyOnly = false;
    // Sorted rows build the order index, begun at their first batch.
    bool BuildKeys = false;
    bool KeyBuildTried = false;
    // False (and nothing started) unless the result is empty, its indexes are empty and none
    // is a text index. The caller answers for the order the rows come in; inOrder: all of them
    // in one batch.
    bool BeginKeyBuild(bool inOrder);
    // after: the row's key columns differ from the last row's, which they sort after.
    void AddRowKeys(int32_t rowNumber, bool after = false);
    // Whether kept rows a and b have equal sort keys.
    bool SameSortKey(int32_t a, int32_t b) const;
    // While it lasts, the result's new rows are appended straight to its row file
    // (TWDBRowsetManager::BeginAppend) when the file allows it; the batch flushes of Insert
    // write what is gathered first. End writes the rest; given up (an error), the destructor
    // writes what it can.
    class TResultAppend {
    public:
        TResultAppend(TWDBQueryGeneration& generation, bool begin) : G(generation) {
            G.Appending = begin && G.R.GetRowsetManager()->BeginAppend();
        }
        ~TResultAppend() {
            if (G.Appending) {
                G.Appending = false;
                try {
                    G.R.GetRowsetManager()->EndAppend();
                } catch (...) {
                    G.R.GetRowsetManager()->DropAppend();
                }
            }
        }
        TResultAppend(const TResultAppend&) = delete;
        TResultAppend& operator=(const TResultAppend&) = delete;
        void End() {
            if (G.Appending) {
                G.Appending = false;
                G.R.GetRowsetManager()->EndAppend();
            }
        }

    private:
        TWDBQueryGeneration& G;
    };
    bool Appending = false;
    void EndKeyRuns();
    void FinishKeyBuild();
    // Whether the index at position compares the same integer columns the same way as the
    // index the kept rows were sorted by (SortColumns, kept as they are): rows in that order
    // are in its order too.
    bool ComparesAsSorted(int32_t position);
    // Whether count rows, each loaded into the work row by load, come in the order of the
    // index at position (equal keys allowed: the rows inserted later take the larger __RowID).
    bool ComeInOrderOf(int32_t position, size_t count, const std::function<void(size_t)>& load);
};

std::vector<TWDBPlanBufferStatistics> TWDBQueryGeneration::ResultFileStatistics() const {
    std::vector<TWDBPlanBufferStatistics> files;
    for (TWDBTableFileManager* file : {static_cast<TWDBTableFileManager*>(R.GetRowsetManager()),
                                       static_cast<TWDBTableFileManager*>(R.GetIndexManager()),
                                       static_cast<TWDBTableFileManager*>(R.GetBlobManager())}) {
        if (file == nullptr) {
            continue;
        }
        TWDBPlanBufferStatistics& statistics = files.emplace_back();
        statistics.Kind = file->GetBufferName();
        statistics.MaxBuffers = file->GetCacheCapacity();
        statistics.BufferSize = file->GetBufferSize();
        statistics.BuffersHeld = file->CachedCount();
        statistics.Hits = file->Hits();
        statistics.Misses = file->Misses();
        statistics.Reads = file->Reads();
        statistics.BytesRead = file->BytesRead();
        statistics.Writes = file->Writes();
        statistics.BytesWritten = file->BytesWritten();
    }
    return files;
}

bool TWDBQueryGeneration::Run() {
    if (Q.FPlanActive && !Q.IsSetOperand) {
        // The statistics count this generation's work only.
        for (TWDBTableFileManager* file : R.FileManagers()) {
            file->ClearStatistics();
        }
    }
    R.StartTableTransaction();
    TWDBEvaluatorContext source = Q.Context();
    source.CurrentRow = nullptr;
    source.SelectValues = &Select;
    std::unique_ptr<TWDBEvaluatorContext> previous = Evaluator.PushContext(source);
    bool completed = false;
    try {
        completed = Generate();
        if (completed && Q.HasSetOperation && Q.FSetOperand) {
            TWDBQueryManager& other = *Q.FSetOperand;
            other.RequestPlan = Q.FPlanActive;
            bool generated = false;
            std::unique_ptr<TWDBLocalCursor> none;
            completed = other.Run(false, {}, false, generated, none, false, true);
            if (Q.FPlanActive) {
                Q.Plan().AddMergedPlan(other.GetPlan());
            }
            if (completed) {
                completed = MergeSetOperation(SlotOf(&other.Query(), 1) != nullptr
                                                  ? SlotOf(&other.Query(), 1)->SubKind()
                                                  : lt::Union,
                                              other);
            }
        }
        if (completed) {
            Q.Complete = true;
            Q.GeneratedRangeEnd = Q.RangeEnd;
        }
        if (Q.FPlanActive && !Q.IsSetOperand) {
            Q.Plan().AddIOStatistics(RowsVisited, ResultFileStatistics());
        }
    } catch (...) {
        Evaluator.PopContext(std::move(previous));
        try {
            R.CommitTableTransaction();
        } catch (...) {
        }
        throw;
    }
    Evaluator.PopContext(std::move(previous));
    R.CommitTableTransaction();
    return completed;
}

template <typename Visit, typename PassOver>
void TWDBQueryGeneration::WalkRows(Visit&& visit, PassOver&& passOver) {
    if (WalkKeyedJoin(visit)) {
        return;
    }
    TWDBCursorValue* driver = ReadInPlace();
    if (driver == nullptr) {
        bool has = FirstRow();
        while (has && Proceed && visit()) {
            has = NextRow();
        }
        return;
    }
    // As FirstRow and NextRow would have stepped: the same rows visited and the same progress,
    // and the cursor left where they would have left it (ReadVisibleRows' contract), on the row
    // visit or the progress stopped at.
    TWDBLocalCursor& cursor = *driver->Cursor();
    TWDBCursorRow& row = *driver->Row();
    const bool report = Report && Q.Database() != nullptr;
    DriverRows = cursor.GetRowCount();
    DriverRowsVisited = 1;
    DriverRow = 0;
    const TWDBRowValues* slots = SlotSource != nullptr ? SlotSource : RowSlotSource;
    const int32_t rowBytes =
        StoredSlotsOnly && slots != nullptr ? slots->RowStream()->Size() : 0;
    struct TForgetStoredRow {
        const uint8_t*& Row;
        ~TForgetStoredRow() { Row = nullptr; }
    } forget{StoredRow};
    cursor.ReadVisibleRows([&](TWDBRowValues& values) {
        const TWDBRowsetRow& stored = *static_cast<TWDBRowsetRowValues&>(values).Row();
        if (!passOver(values)) {
            const TWDBMemoryStream* bytes = values.RowStream();
            if (rowBytes > 0 && bytes != nullptr && bytes->Size() >= rowBytes) {
                StoredRow = bytes->Memory();
            } else {
                StoredRow = nullptr;
                LoadStoredRow(row, stored, values);
            }
            if (!visit()) {
                return false;
            }
        }
        return Visited(report, stored.Number());
    });
}

bool TWDBQueryGeneration::PrepareKeyedJoin(TKeyedJoin& join, TWDBMemoryStream& rows) {
    // A plain RANGE stops with the sources standing on a row and continues from there.
    if (Q.FContinueGeneration || (!Q.HasOrderBy && Q.RangeEnd != -1) || Q.JoinedRowBytes <= 0) {
        return false;
    }
    TWDBCursorValue* driver = Q.GetSourceValue(0);
    TWDBCursorValue* joined = Q.GetSourceValue(1);
    if (driver == nullptr || joined == nullptr || Q.GetSourceValue(2) != nullptr) {
        return false;
    }
    TWDBExprToken* joins = SlotOf(&driver->Token(), 2);
    if (ItemCountOf(joins) != 1 || ItemCountOf(SlotOf(&joined->Token(), 2)) != 0) {
        return false;
    }
    const TWDBExprToken* item = joins->Item(0);
    if (item == nullptr || item->SubKind() != lt::InnerJoin ||
        item->JoinedTable() != &joined->Token()) {
        return false;
    }
    for (TWDBCursorValue* value : {driver, joined}) {
        if (dynamic_cast<TWDBMappedTableValue*>(value) != nullptr || value->Cursor() == nullptr ||
            value->Row() == nullptr ||
            static_cast<TWDBTableManager*>(&R) == &value->Cursor()->Manager() ||
            !value->Cursor()->CanReadInPlace()) {
            return false;
        }
    }
    // The joined rows are kept as their bytes: a BLOB's data is not part of them.
    const TWDBColumns& joinedColumns = joined->Cursor()->Manager().Columns();
    if (joinedColumns.HasBlobColumns() || joined->Row()->Values().RowStream() == nullptr ||
        !RowWorkOnlyReads()) {
        return false;
    }
    // ON: a stored integer column of each table, compared for equality.
    const TWDBExprToken* on = SlotOf(item, 0);
    if (on == nullptr || on->Kind() != tk::BinaryOperator || on->SubKind() != op::Equal) {
        return false;
    }
    const auto column = [](const TWDBExprToken* side, const TWDBCursorValue& table) {
        if (side == nullptr ||
            (side->Kind() != tk::ColumnReference && side->Kind() != tk::OuterColumnReference) ||
            side->Reference() != &table.Token()) {
            return -1;
        }
        const TWDBColumns& columns = table.Cursor()->Manager().Columns();
        const int32_t number = side->Number();
        if (number < 0 || number >= columns.Count() || number >= table.Row()->Values().Count() ||
            columns.Items(number).Computed()) {
            return -1;
        }
        const TWDBDataType type = columns.Items(number).Type();
        return type == TWDBDataType::SmallInt || type == TWDBDataType::Integer ||
                       type == TWDBDataType::BigInt
                   ? number
                   : -1;
    };
    join.DriverColumn = column(on->Left(), *driver);
    join.JoinedColumn = column(on->Right(), *joined);
    if (join.DriverColumn < 0 || join.JoinedColumn < 0) {
        join.DriverColumn = column(on->Right(), *driver);
        join.JoinedColumn = column(on->Left(), *joined);
    }
    if (join.DriverColumn < 0 || join.JoinedColumn < 0) {
        return false;
    }
    join.Driver = driver;
    join.Joined = joined;
    // A NULL key matches nothing with the standard NULL behaviour, else NULL keys alone (as
    // the join's filter compares them).
    join.NullsMatch = !joined->Cursor()->Manager().Settings().StandardNullBehavior();
    // The joined rows its cursor shows (its own conditions applied), in its order.
    bool usable = true;
    join.Joined->Cursor()->ReadVisibleRows([&](TWDBRowValues& values) {
        const TWDBValue& key = *values.Item(join.JoinedColumn);
        if (key.IsNull() && !join.NullsMatch) {
            return true;
        }
        values.SaveRowToStream(rows, false);
        if (join.RowBytes == 0) {
            join.RowBytes = rows.Size();
        }
        if (rows.Size() > Q.JoinedRowBytes) {
            usable = false;
            return false;
        }
        const TWDBRowsetRow& stored = *static_cast<TWDBRowsetRowValues&>(values).Row();
        const auto n = static_cast<int32_t>(join.Heads.size());
        join.Heads.push_back({stored.Number(), stored.Version(), stored.UpdateCounter(),
                              stored.Reserved(), stored.Status()});
        join.Next.push_back(-1);
        std::pair<int32_t, int32_t>& chain =
            key.IsNull() ? join.NullKeys
                         : join.ByKey.try_emplace(LargeIntOf(key), -1, -1).first->second;
        if (chain.second >= 0) {
            join.Next[static_cast<size_t>(chain.second)] = n;
        } else {
            chain.first = n;
        }
        chain.second = n;
        return true;
    });
    return usable;
}

template <typename Visit>
bool TWDBQueryGeneration::WalkKeyedJoin(Visit&& visit) {
    TKeyedJoin join;
    TWDBMemoryStream rows(Work.Values->CharSet());
    if (!PrepareKeyedJoin(join, rows)) {
        return false;
    }
    TWDBLocalCursor& cursor = *join.Driver->Cursor();
    TWDBCursorRow& driverRow = *join.Driver->Row();
    TWDBCursorRow& joinedRow = *join.Joined->Row();
    const bool report = Report && Q.Database() != nullptr;
    // A driver row without a partner makes the join's steps report plain progress.
    TWDBSessionManager* session = Report ? cursor.Manager().Session() : nullptr;
    DriverRows = cursor.GetRowCount();
    DriverRowsVisited = 1;
    DriverRow = 0;
    cursor.ReadVisibleRows([&](TWDBRowValues& values) {
        const TWDBValue& key = *values.Item(join.DriverColumn);
        int32_t first = -1;
        if (key.IsNull()) {
            first = join.NullsMatch ? join.NullKeys.first : -1;
        } else if (const auto found = join.ByKey.find(LargeIntOf(key)); found != join.ByKey.end()) {
            first = found->second.first;
        }
        if (first < 0) {
            if (session != nullptr && !session->UpdateProgress()) {
                Proceed = false;
                return false;
            }
            return true;
        }
        const TWDBRowsetRow& stored = *static_cast<TWDBRowsetRowValues&>(values).Row();
        LoadStoredRow(driverRow, stored, values);
        for (int32_t n = first; n >= 0; n = join.Next[static_cast<size_t>(n)]) {
            const TKeyedJoin::TRow& head = join.Heads[static_cast<size_t>(n)];
            joinedRow.RowNumber = head.Number;
            joinedRow.Status = head.Status;
            joinedRow.Version = head.Version;
            joinedRow.UpdateCounter = head.UpdateCounter;
            joinedRow.Reserved = head.Reserved;
            rows.SetPosition(static_cast<int64_t>(n) * join.RowBytes);
            joinedRow.Values().LoadRowFromStream(rows, false);
            if (!visit() || !Visited(report, stored.Number())) {
                return false;
            }
        }
        return true;
    });
    return true;
}

bool TWDBQueryGeneration::RowWorkOnlyReads() const {
    for (TWDBExprToken* test : RowTests) {
        if (!OnlyReads(test)) {
            return false;
        }
    }
    TWDBExprToken* list = List();
    for (int32_t i = 0; i < ItemCountOf(list); ++i) {
        if (!OnlyReads(SlotOf(list->Item(i), 0))) {
            return false;
        }
    }
    TWDBExprToken* groupBy = SlotOf(&Q.Query(), qs::GroupBy);
    for (int32_t g = 0; g < ItemCountOf(groupBy); ++g) {
        if (!OnlyReads(groupBy->Item(g))) {
            return false;
        }
    }
    return true;
}

bool TWDBQueryGeneration::Generate() {
    // Between BeginKeyBuild and FinishKeyBuild the rows inserted take no keys; on an error the
    // result stays incomplete and is emptied before it is generated again.
    struct TKeysBack {
        TWDBQueryResultTableManager& Result;
        ~TKeysBack() { Result.SetKeysDeferred(false); }
    } keysBack{R};
    if (!Q.FContinueGeneration) {
        Q.FStoppedOnRow = false;
    }
    if (Q.NoFrom) {
        EvaluateSelectList();
        Insert();
        return true;
    }
    if (Q.HasGroupBy) {
        PrepareSources();
        UseIndex(u"__GroupBy");
        const int32_t position = Q.FOrderIndex;
        // The key: the GROUP BY columns' select values, in the index's order.
        TWDBValues key(Work.Values->CharSet(), false);
        TWDBExprToken* groupBy = SlotOf(&Q.Query(), qs::GroupBy);
        for (int32_t g = 0; g < ItemCountOf(groupBy); ++g) {
            key.Add(Work.Values->Item(GroupedItem(groupBy->Item(g)) + 1));
        }
        struct TClear {
            TWDBValues& Key;
            ~TClear() { Key.ClearReferences(); }
        } clear{key};
        // Integer keys find their group in memory; the others through the index. The index
        // compares the key's leading values it holds columns for: so does the packed key.
        const int32_t compared =
            position >= 0
                ? std::min(key.Count(),
                           Q.FResultTable->Indexes().Items(position).Columns().Count())
                : 0;
        bool hashed = compared > 0;
        for (int32_t c = 0; c < compared && hashed; ++c) {
            const TWDBDataType type = key.Item(c)->DataType();
            hashed = type == TWDBDataType::SmallInt || type == TWDBDataType::Integer ||
                     type == TWDBDataType::BigInt;
        }
        // The groups found in memory; the first of them keep their row's bytes there too
        // (group n at n times a row's bytes), written back once after the last source row.
        struct TGroup {
            int32_t RowNumber = 0;
            bool Held = false;
            bool Changed = false;
        };
        TIntegerGroups groups;
        std::vector<TGroup> cache;
        TWDBMemoryStream heldRows(Work.Values->CharSet());
        int64_t heldRowBytes = 0;
        // A BLOB's data (LIST's text) is not part of the row's bytes: such groups stay in the
        // result.
        bool holdRows =
            Work.Values->RowStream() != nullptr && !Q.FResultTable->Columns().HasBlobColumns();
        const auto heldRow = [&heldRows, &heldRowBytes](size_t entry) -> TWDBMemoryStream& {
            heldRows.SetPosition(static_cast<int64_t>(entry) * heldRowBytes);
            return heldRows;
        };
        // Into an empty row file the held groups go only after the last source row, each once
        // with its final values. Until then a group's row number is the one its insert will
        // give (the groups go in in the order they were made, into a file without free rows),
        // which its aggregate lists go by; the first group not held puts the pending ones in
        // first, so the numbers stay the same.
        bool pendingInserts = hashed && holdRows && R.GetRowsetManager()->GetBufferCount() == 0;
        int64_t batch = 0;
        const auto insertPending = [&] {
            for (size_t entry = 0; entry < static_cast<size_t>(Select.PendingRows); ++entry) {
                Work.Values->LoadRowFromStream(heldRow(entry), false);
                [[maybe_unused]] const int32_t number = Insert(&batch);
                assert(number == cache[entry].RowNumber);
                // The group stays held: its bytes take what the insert gave the row (its
                // __RowID), or writing them back would clear it.
                Work.Values->SaveRowToStream(heldRow(entry), false);
                cache[entry].Changed = false;
            }
            Select.PendingRows = 0;
            pendingInserts = false;
        };
        // Plain grouped columns are read without effects, and a row of a group met before takes
        // the group's row whole: the work row is cleared (and the grouped columns read again)
        // only for a new group. Only for groups found in memory in a result without BLOB
        // columns, whose row is its bytes alone.
        bool plainGroupColumns =
            hashed && !Q.FResultTable->Columns().HasBlobColumns() && ItemCountOf(groupBy) > 0;
        for (int32_t g = 0; g < ItemCountOf(groupBy) && plainGroupColumns; ++g) {
            const int32_t item = GroupedItem(groupBy->Item(g));
            const TWDBExprToken* expression = item >= 0 ? SlotOf(List()->Item(item), 0) : nullptr;
            plainGroupColumns = expression != nullptr && expression->Kind() == tk::ColumnReference;
        }
        // Once the first row was evaluated (the sums' holders bound), a row of a held group
        // may add its sums to the group's totals alone.
        TDirectGroupSums direct;
        int32_t directKey = -1;
        bool directTried = false;
        WalkRows([&] {
            if (WhereHolds()) {
                if (!directTried && AggregateItemsKnown) {
                    directTried = true;
                    if (hashed && holdRows && plainGroupColumns && compared == 1 &&
                        ItemCountOf(groupBy) == 1) {
                        StartDirectGroupSums(direct, directKey);
                    }
                }
                if (direct.Active()) {
                    const TWDBValue& value = *DirectRow->Item(directKey);
                    const bool null = value.IsNull();
                    groups.SetNumber(null, null ? 0 : LargeIntOf(value));
                    const size_t entry = groups.Find();
                    // A group with totals here is held: its own entry is not read.
                    if (entry != TIntegerGroups::kNone &&
                        (direct.Known(entry) || cache[entry].Held)) {
                        if (!direct.Known(entry)) {
                            Work.Values->LoadRowFromStream(heldRow(entry), false);
                            direct.Load(entry, *Work.Values);
                        }
                        direct.Add(entry, *DirectRow);
                        return true;
                    }
                }
                if (!plainGroupColumns) {
                    Work.Values->SetAllNull();
                }
                EvaluateGroupColumns();
                bool found = false;
                int32_t rowNumber = 0;
                TGroup* group = nullptr;
                if (hashed) {
                    groups.SetKey(key, compared);
                    const size_t entry = groups.Find();
                    found = entry != TIntegerGroups::kNone;
                    if (found) {
                        group = &cache[entry];
                        rowNumber = group->RowNumber;
                        if (group->Held) {
                            Work.Values->LoadRowFromStream(heldRow(entry), false);
                        } else if (!ReadResultRow(R, rowNumber, *Work.Values) &&
                                   plainGroupColumns) {
                            // Not read: the row starts from the group's key, as one cleared
                            // before its grouped columns were read did.
                            Work.Values->SetAllNull();
                            EvaluateGroupColumns();
                        }
                    }
                } else {
                    found = R.FindKeyRow(*Lookup.Values, key, true, position);
                    if (found) {
                        rowNumber = R.IndexNavigator(position).GetCurrentRow();
                        Work.Values->Assign(*Lookup.Values);
                        CarryBlobs(R, *Work.Values);
                    }
                }
                if (!found && plainGroupColumns) {
                    Work.Values->SetAllNull();
                    EvaluateGroupColumns();
                }
                Select.RowNumber = rowNumber;
                EvaluateAggregates(false, hashed);
                if (found && group != nullptr && group->Held) {
                    Work.Values->SaveRowToStream(
                        heldRow(static_cast<size_t>(group - cache.data())), false);
                    group->Changed = true;
                } else if (found) {
                    Update(rowNumber);
                } else {
                    const bool held =
                        hashed && holdRows && heldRows.Size() + heldRowBytes <= Q.HeldGroupBytes;
                    int32_t inserted = 0;
                    if (held && pendingInserts) {
                        inserted = R.GetRowsetManager()->RowCount() + Select.PendingRows + 1;
                        ++Select.PendingRows;
                    } else {
                        if (Select.PendingRows > 0) {
                            Lookup.Values->Assign(*Work.Values);
                            insertPending();
                            Work.Values->Assign(*Lookup.Values);
                        }
                        pendingInserts = false;
                        inserted = Insert();
                    }
                    if (hashed) {
                        TGroup& added = cache.emplace_back();
                        added.RowNumber = inserted;
                        if (held) {
                            heldRows.SetPosition(heldRows.Size());
                            Work.Values->SaveRowToStream(heldRows, false);
                            if (heldRowBytes == 0) {
                                heldRowBytes = heldRows.Size();
                                holdRows = heldRowBytes > 0;
                            }
                            added.Held = holdRows;
                            if (!holdRows && Select.PendingRows > 0) {
                                // Nothing held after all: the first group goes in now.
                                Select.PendingRows = 0;
                                pendingInserts = false;
                                added.RowNumber = Insert();
                            }
                        }
                        groups.Add(cache.size() - 1);
                    }
                }
                Select.RowNumber = 0;
            }
            return true;
        });
        for (size_t entry = 0; entry < cache.size(); ++entry) {
            if (direct.Changed(entry)) {
                Work.Values->LoadRowFromStream(heldRow(entry), false);
                direct.Store(entry, *Work.Values);
                Work.Values->SaveRowToStream(heldRow(entry), false);
                cache[entry].Changed = true;
            }
        }
        // Every group still pending goes in now. When none went in before, in the order the
        // result is read in, if that order is of integer items known by now (none computed
        // from other items after the groups), so that reading the result walks its row file
        // in runs instead of one file read per group. Equal keys keep the order the groups
        // were made in, which their __RowIDs then follow as before.
        const auto insertPendingInOrder = [&] {
            const int32_t ordered = FindIndex(*Q.FResultTable, u"__OrderBy");
            if (!pendingInserts || Select.PendingRows < 2 ||
                !SortableIndex(ordered >= 0 ? ordered : position)) {
                return false;
            }
            for (const TSortColumn& column : SortColumns) {
                TWDBExprToken* expression =
                    column.Position < 1 ? nullptr : SlotOf(SlotOf(List(), column.Position - 1), 0);
                if (expression == nullptr || ReferencesSelectColumns(expression)) {
                    return false;
                }
            }
            const auto pending = static_cast<size_t>(Select.PendingRows);
            Arrivals = 0;
            for (size_t entry = 0; entry < pending; ++entry) {
                Work.Values->LoadRowFromStream(heldRow(entry), false);
                KeepSortKey(static_cast<int32_t>(entry));
            }
            const std::vector<int32_t> order = SortedSlots();
            const auto load = [&](size_t i) {
                Work.Values->LoadRowFromStream(heldRow(static_cast<size_t>(order[i])), false);
            };
            // Every index of the result written at once after the groups, when they come in
            // the order of each.
            const int32_t sortedBy = ordered >= 0 ? ordered : position;
            bool inOrder = true;
            for (int32_t i = 0; i < Q.FResultTable->Indexes().Count() && inOrder; ++i) {
                inOrder = i == sortedBy || ComparesAsSorted(i) || ComeInOrderOf(i, pending, load);
            }
            if (inOrder) {
                BeginKeyBuild(true);
            }
            TResultAppend append(*this, !Q.FPlanActive);
            for (size_t i = 0; i < pending; ++i) {
                load(i);
                AddRowKeys(Insert(&batch));
                cache[static_cast<size_t>(order[i])].Changed = false;
            }
            append.End();
            FinishKeyBuild();
            SortKeys.clear();
            SortNulls.clear();
            SortArrivals.clear();
            Select.PendingRows = 0;
            pendingInserts = false;
            return true;
        };
        if (!insertPendingInOrder()) {
            insertPending();
        }
        // Written back after the last row visited, flushed by their own count.
        int64_t written = 0;
        for (size_t entry = 0; entry < cache.size(); ++entry) {
            if (cache[entry].Changed) {
                Work.Values->LoadRowFromStream(heldRow(entry), false);
                Update(cache[entry].RowNumber, false);
                if (++written % BatchFlushInterval() == 0) {
                    R.FlushTableTransaction();
                }
            }
        }
        UseIndex(u"__OrderBy");
        FinishGroups();
        return Proceed;
    }
    if (Q.IsDistinct) {
        PrepareSources();
        UseIndex(u"__Distinct");
        TWDBResultDuplicates duplicates(R, Q.FOrderIndex);
        WalkRows([&] {
            if (WhereHolds()) {
                EvaluateSelectList();
                if (duplicates.IsNewRow(*Work.Values, *Lookup.Values, false)) {
                    Insert();
                }
            }
            return true;
        });
        UseIndex(u"__OrderBy");
        return Proceed;
    }
    if (Q.IsSingleRowAggregate) {
        PrepareSources();
        Work.Values->SetAllNull();
        if (!(Q.IsShortcutAggregate && (GenerateCountShortcut() || GenerateMinMaxShortcut()))) {
            bool seen = false;
            WalkRows([&] {
                if (WhereHolds()) {
                    EvaluateAggregates(false);
                    seen = true;
                }
                return true;
            });
            if (!seen) {
                // No row: the constant items, and 0 for every COUNT.
                EvaluateAggregates(true);
                TWDBExprToken* list = List();
                for (int32_t i = 0; i < ItemCountOf(list); ++i) {
                    TWDBExprToken* expression = SlotOf(list->Item(i), 0);
                    if (expression != nullptr && expression->Kind() == tk::FunctionCall &&
                        expression->SubKind() == fn::Count) {
                        Work.Values->Item(i + 1)->SetAsInteger(0);
                    }
                }
            }
        }
        Insert();
        UseIndex(u"__OrderBy");
        FinishGroups();
        return Proceed;
    }
    // Plain rows, in the FROM tables' order (ORDER BY through its work index).
    // Continuing, the sources stand on the row the last generation stopped before.
    const bool stoppedOnRow = Q.FStoppedOnRow;
    if (!Q.FContinueGeneration) {
        PrepareSources();
    }
    Q.FStoppedOnRow = false;
    UseIndex(u"__OrderBy");
    const bool bounded = Q.HasOrderBy && Q.RangeEnd >= 1 && Q.ReadThroughCursor &&
                         !Q.HasSetOperation && !Q.IsSetOperand && Q.FOrderIndex >= 0;
    // Without ORDER BY the order index, where the result has one, holds the driver's key order
    // (a plain RANGE stops at its end in the order the sources give): a result read only by that
    // index may take its rows sorted by it as well.
    const bool keyOrder = !Q.HasOrderBy && Q.RangeEnd == -1 && Q.ReadByOrderIndex &&
                          !Q.HasSetOperation && !Q.IsSetOperand && Q.FOrderIndex >= 0;
    // The key order of a driver without an index is the result's own __RowID: rows inserted as
    // they come are in that order already, so they go straight in (no copy kept for sorting)
    // and the order index is written bottom-up from their keys as they come.
    bool rowOrder = false;
    if (keyOrder && !Q.FContinueGeneration && Q.FResultTable->Indexes().Count() == 1 &&
        Q.FOrderIndex == 0) {
        TWDBIndex& index = Q.FResultTable->Indexes().Items(0);
        rowOrder = index.Columns().Count() == 1 && !index.Columns().Items(0).Descending() &&
                   index.Columns().Items(0).FindColumn() == &Q.FResultTable->Columns().Items(0);
    }
    const bool sortable =
        !rowOrder && !Q.FContinueGeneration && (Q.HasOrderBy || keyOrder) && SortableOrder();
    const bool sorted = !bounded && sortable;
    const bool selected = bounded && sortable && SelectableRange();
    // Most rows of a long walk sort after the last of the rows kept: only their order columns
    // are read.
    const bool keysFirst = selected && PlainColumnItems();
    // The rows come in the order index's order, batch by batch: only when it is the only one.
    BuildKeys =
        (sorted || selected) && Q.FResultTable->Indexes().Count() == 1 && Q.FOrderIndex == 0;
    // As InsertKept inserts: appended to the row file while no plan is asked for, the work
    // row's marks reset after each row, the plain appends ended on every way out.
    struct TRowOrderAppends {
        TWDBQueryGeneration& G;
        bool Active = false;
        ~TRowOrderAppends() {
            if (Active) {
                G.PlainAppends = false;
                G.Work.Values->SetModified(false);
            }
        }
    } rowOrderAppends{*this};
    std::optional<TResultAppend> rowAppend;
    const bool rowKeys = rowOrder && BeginKeyBuild(true);
    RowIDKeyOnly = rowKeys && KeyBuilds.size() == 1 && RowIDOffset >= 0;
    int64_t rowsInserted = 0;
    if (rowKeys) {
        rowOrderAppends.Active = true;
        PlainAppends = true;
        rowAppend.emplace(*this, !Q.FPlanActive);
    }
    const auto visit = [&] {
        if (!Q.HasOrderBy && Q.RangeEnd != -1 &&
            R.GetRowsetManager()->RowCount() >= Q.RangeEnd) {
            Q.FStoppedOnRow = true;
            return false;
        }
        if (WhereHolds() && (!keysFirst || static_cast<int32_t>(Selected.size()) < Q.RangeEnd ||
                             OrderKeyMayBeSelected())) {
            if (sorted && SelectListCopied()) {
                if (!SlotsCopied()) {
                    CopySelectList();
                }
            } else {
                EvaluateSelectList();
            }
            if (selected) {
                CollectSelected();
            } else if (bounded) {
                InsertWithinRange();
            } else if (sorted) {
                CollectSorted();
            } else if (rowKeys) {
                // Each __RowID the insert gives is above the last one: every key after the
                // first goes after the one before.
                const int32_t number = Insert(&rowsInserted);
                AddRowKeys(number, rowsInserted > 1);
                Work.Values->ResetStates();
            } else {
                Insert();
            }
        }
        return true;
    };
    // Once RangeEnd rows are kept, a row read in place whose order key sorts at or after the
    // last of them is passed over unread: the order columns are the driver's own integer
    // columns, read from the row as it lies (as OrderKeyMayBeSelected reads them, the result's
    // column having the source column's type).
    std::vector<int32_t> keyColumns;
    TWDBCursorValue* driver = keysFirst ? Q.GetSourceValue(0) : nullptr;
    for (size_t c = 0; driver != nullptr && driver->Cursor() != nullptr && c < SortColumns.size();
         ++c) {
        const TWDBExprToken* expression = SlotOf(List()->Item(SortColumns[c].Position - 1), 0);
        const TWDBColumns& columns = driver->Cursor()->Manager().Columns();
        const int32_t number = expression->Number();
        if (expression->Kind() != tk::ColumnReference || number < 0 || number >= columns.Count() ||
            columns.Items(number).Computed()) {
            keyColumns.clear();
            break;
        }
        keyColumns.push_back(number);
    }
    const auto passOver = [&](const TWDBRowValues& row) {
        if (keyColumns.empty() || static_cast<int32_t>(Selected.size()) < Q.RangeEnd) {
            return false;
        }
        OrderKeyValues.resize(keyColumns.size());
        for (size_t c = 0; c < keyColumns.size(); ++c) {
            const TWDBValue* value = row.Item(keyColumns[c]);
            const TWDBDataType type = value->DataType();
            if (type != TWDBDataType::SmallInt && type != TWDBDataType::Integer &&
                type != TWDBDataType::BigInt) {
                return false;
            }
            OrderKeyValues[c] = value;
        }
        return !SortsBeforeLastSelected(OrderKeyValues);
    };
    if (Q.FContinueGeneration) {
        bool has = stoppedOnRow;
        while (has && Proceed && visit()) {
            has = NextRow();
        }
    } else {
        // Sorted rows, or rows inserted as they come, that no row test reads, every select item
        // a slot copied: a walk in place reads their slots where they lie.
        struct TStoredSlots {
            bool& Only;
            ~TStoredSlots() { Only = false; }
        } storedSlots{StoredSlotsOnly};
        StoredSlotsOnly = RowTests.empty() && ((sorted && SelectListCopied() && SlotsCopied()) ||
                                               (rowKeys && RowSlotsCopied()));
        WalkRows(visit, passOver);
    }
    if (rowAppend) {
        rowAppend->End();
    }
    if (sorted) {
        // Also after a stop: the rows visited are in, as without sorting.
        InsertSorted(true);
    }
    if (selected) {
        InsertSelected();
    }
    FinishKeyBuild();
    Q.FRangeCut = bounded;
    return Proceed;
}

void TWDBQueryGeneration::InsertWithinRange() {
    TWDBIndexNavigator& order = R.IndexNavigator(Q.FOrderIndex);
    if (!Threshold) {
        Threshold = std::make_unique<TWDBContainedIndexKeyValues>(
            Work.Values->CharSet(), Q.FResultTable->Indexes().Items(Q.FOrderIndex));
        Candidate = std::make_unique<TWDBContainedIndexKeyValues>(
            Work.Values->CharSet(), Q.FResultTable->Indexes().Items(Q.FOrderIndex));
    }
    if (Kept >= Q.RangeEnd) {
        // A row that sorts at or after the last kept one (equal keys keep their arrival
        // order) stays out.
        FillOrderKey(*Candidate, *Work.Values);
        if (Candidate->Compare(*Threshold, 0, false) >= 0) {
            return;
        }
    }
    Insert();
    ++Kept;
    if (Kept < Q.RangeEnd) {
        return;
    }
    bool restart = false;
    if (Kept > Q.RangeEnd) {
        // The row now last in the result's order falls past the range end.
        order.LastRow(restart);
        int32_t version = 0;
        R.DeleteRowData(order.GetCurrentRow(), version);
        --Kept;
    }
    order.LastRow(restart);
    R.ReadRowInto(order.GetCurrentRow(), *Lookup.Values);
    FillOrderKey(*Threshold, *Lookup.Values);
}

bool TWDBQueryGeneration::SortableOrder() {
    if (Q.FResultTable->Columns().HasBlobColumns() || !SortableIndex(Q.FOrderIndex)) {
        return false;
    }
    SortRows = std::make_unique<TWDBMemoryStream>(Work.Values->CharSet());
    SortRowBytes = 0;
    SortKeys.clear();
    SortNulls.clear();
    SortArrivals.clear();
    Arrivals = 0;
    LeanKeyAt = -1;
    KeptRows = 0;
    return true;
}

bool TWDBQueryGeneration::SortableIndex(int32_t position) {
    if (position < 0 || Work.Values->RowStream() == nullptr) {
        return false;
    }
    TWDBIndex& index = Q.FResultTable->Indexes().Items(position);
    SortColumns.clear();
    for (int32_t c = 0; c < index.Columns().Count(); ++c) {
        const TWDBColumn& column = index.Columns().Items(c).GetColumn();
        const TWDBDataType type = column.Type();
        if (type != TWDBDataType::SmallInt && type != TWDBDataType::Integer &&
            type != TWDBDataType::BigInt) {
            return false;
        }
        SortColumns.push_back({column.Index(), 1, -1});
    }
    // How the index compares each column: asked of the index's own key comparison, with the
    // other columns equal.
    TWDBContainedIndexKeyValues low(Work.Values->CharSet(), index);
    TWDBContainedIndexKeyValues high(Work.Values->CharSet(), index);
    const auto sign = [](int32_t value) { return value < 0 ? -1 : value > 0 ? 1 : 0; };
    for (size_t c = 0; c < SortColumns.size(); ++c) {
        for (int32_t k = 0; k < low.Count(); ++k) {
            low.Item(k)->SetAsInteger(0);
            high.Item(k)->SetAsInteger(0);
        }
        high.Item(static_cast<int32_t>(c))->SetAsInteger(1);
        SortColumns[c].Direction = -sign(low.Compare(high, 0, false));
        low.Item(static_cast<int32_t>(c))->SetNull(true);
        high.Item(static_cast<int32_t>(c))->SetAsInteger(0);
        SortColumns[c].NullSide = sign(low.Compare(high, 0, false));
        if (SortColumns[c].Direction == 0 || SortColumns[c].NullSide == 0) {
            return false;
        }
    }
    return true;
}

void TWDBQueryGeneration::KeepSorted(int32_t slot) {
    const int64_t at = static_cast<int64_t>(slot) * SortRowBytes;
    SortRows->SetPosition(at);
    Work.Values->SaveRowToStream(*SortRows, false);
    SortRowBytes = static_cast<int32_t>(SortRows->GetPosition() - at);
    KeepSortKey(slot);
}

void TWDBQueryGeneration::KeepCopied(int32_t slot) {
    // The work row's bytes as they stand (CopySelectList writes the select slots only), then
    // each select slot from the source row: a NULL as SetNull leaves it, flag and number zero.
    TWDBMemoryStream& work = *Work.Values->RowStream();
    const int32_t bytes = work.Size() - kRowHeaderSize;
    const int64_t at = static_cast<int64_t>(slot) * bytes;
    SortRows->SetPosition(at);
    SortRows->Write(work.Memory() + kRowHeaderSize, bytes);
    SortRowBytes = bytes;
    uint8_t* kept = SortRows->Memory() + at;
    const uint8_t* source = StoredRow != nullptr ? StoredRow : SlotSource->RowStream()->Memory();
    // Copies of a constant size, so that each is a move or two.
    const auto copySlot = [&]<size_t Bytes>(const TSlotCopy& copy) {
        if (source[copy.From] == 0) {
            std::memset(kept + copy.To, 0, Bytes);
        } else {
            std::memcpy(kept + copy.To, source + copy.From, Bytes);
        }
    };
    for (const TSlotCopy& copy : SlotCopies) {
        if (copy.Bytes == 3) {
            copySlot.operator()<3>(copy);
        } else if (copy.Bytes == 5) {
            copySlot.operator()<5>(copy);
        } else {
            copySlot.operator()<9>(copy);
        }
    }
    if (LeanKeyAt >= 0) {
        ++KeptRows;
        return;
    }
    // The usual slot, the one after the last, takes its keys as they are read.
    const bool next = SortArrivals.size() == static_cast<size_t>(slot);
    const size_t first = next ? SortKeys.size() : NewSortKey(slot);
    for (size_t c = 0; c < SortColumns.size(); ++c) {
        const TSlotCopy& copy = SlotCopies[static_cast<size_t>(SortCopies[c])];
        const uint8_t* at = kept + copy.To;
        int64_t number = 0;
        if (copy.Bytes == 1 + static_cast<int32_t>(sizeof(int16_t))) {
            int16_t value = 0;
            std::memcpy(&value, at + 1, sizeof(value));
            number = value;
        } else if (copy.Bytes == 1 + static_cast<int32_t>(sizeof(int32_t))) {
            int32_t value = 0;
            std::memcpy(&value, at + 1, sizeof(value));
            number = value;
        } else {
            std::memcpy(&number, at + 1, sizeof(number));
        }
        if (next) {
            SortNulls.push_back(at[0] == 0 ? 1 : 0);
            SortKeys.push_back(number);
        } else {
            SortNulls[first + c] = at[0] == 0 ? 1 : 0;
            SortKeys[first + c] = number;
        }
    }
    if (next) {
        SortArrivals.push_back(Arrivals++);
    }
}

bool TWDBQueryGeneration::FindSlotCopies() {
    CopiedSlots = 0;
    if (!SelectListCopied()) {
        return false;
    }
    SlotSource = dynamic_cast<TWDBRowValues*>(DirectRow);
    if (SlotSource == nullptr || SlotSource->RowStream() == nullptr ||
        Work.Values->RowStream() == nullptr) {
        return false;
    }
    SlotCopies.clear();
    for (size_t i = 0; i < DirectColumns.size(); ++i) {
        const auto* from =
            dynamic_cast<const TWDBStaticRowValue*>(SlotSource->Item(DirectColumns[i]));
        const auto* to =
            dynamic_cast<const TWDBStaticRowValue*>(Work.Values->Item(static_cast<int32_t>(i) + 1));
        if (from == nullptr || to == nullptr) {
            return false;
        }
        const TWDBDataType type = to->DataType();
        const int32_t bytes = 1 + (type == TWDBDataType::SmallInt  ? 2
                                   : type == TWDBDataType::Integer ? 4
                                                                   : 8);
        SlotCopies.push_back(
            {from->Column().RowOffset(), to->Column().RowOffset() - kRowHeaderSize, bytes});
    }
    SortCopies.clear();
    for (const TSortColumn& column : SortColumns) {
        if (column.Position < 1 || static_cast<size_t>(column.Position) > SlotCopies.size()) {
            return false;
        }
        SortCopies.push_back(column.Position - 1);
    }
    CopiedSlots = 1;
    return true;
}

size_t TWDBQueryGeneration::NewSortKey(int32_t slot) {
    const size_t width = SortColumns.size();
    const size_t first = static_cast<size_t>(slot) * width;
    if (SortArrivals.size() == static_cast<size_t>(slot)) {
        // The usual case, a slot after the last: appended in place.
        for (size_t c = 0; c < width; ++c) {
            SortKeys.push_back(0);
            SortNulls.push_back(0);
        }
        SortArrivals.push_back(0);
    } else if (SortArrivals.size() < static_cast<size_t>(slot)) {
        SortKeys.resize(first + width);
        SortNulls.resize(first + width);
        SortArrivals.resize(static_cast<size_t>(slot) + 1);
    }
    SortArrivals[static_cast<size_t>(slot)] = Arrivals++;
    return first;
}

void TWDBQueryGeneration::KeepSortKey(int32_t slot) {
    const size_t first = NewSortKey(slot);
    for (size_t c = 0; c < SortColumns.size(); ++c) {
        const TWDBValue& value = *Work.Values->Item(SortColumns[c].Position);
        const bool null = value.IsNull();
        SortNulls[first + c] = null ? 1 : 0;
        SortKeys[first + c] = null ? 0 : LargeIntOf(value);
    }
}

void TWDBQueryGeneration::CollectSorted() {
    if (KeptCount() == 0) {
        LeanKeyAt = -1;
        LeanKeyBytes = 0;
        if (SlotsCopied() && SortColumns.size() == 1) {
            const TSlotCopy& copy = SlotCopies[static_cast<size_t>(SortCopies.front())];
            if (copy.Bytes == 1 + static_cast<int32_t>(sizeof(int16_t)) ||
                copy.Bytes == 1 + static_cast<int32_t>(sizeof(int32_t))) {
                LeanKeyAt = copy.To;
                LeanKeyBytes = copy.Bytes;
            }
        }
        // Room for the driver's rows up to the sorting's budget, so that the kept rows are
        // not copied again and again as they grow.
        // A kept row holds the work row's bytes after the header.
        const size_t width = SortColumns.size();
        const int64_t kept =
            std::max<int64_t>(Work.Values->RowStream()->Size() - kRowHeaderSize, 1);
        if (LeanKeyAt >= 0) {
            const int64_t rows =
                std::min<int64_t>(std::max(DriverRows, 1), Q.SortedRowBytes / kept + 1);
            SortRows->SetCapacity(rows * kept);
        } else {
            const int64_t perRow = kept + static_cast<int64_t>(width * (sizeof(int64_t) + 1)) +
                                   static_cast<int64_t>(sizeof(int64_t));
            const int64_t rows =
                std::min<int64_t>(std::max(DriverRows, 1), Q.SortedRowBytes / perRow + 1);
            SortRows->SetCapacity(rows * kept);
            SortKeys.reserve(static_cast<size_t>(rows) * width);
            SortNulls.reserve(static_cast<size_t>(rows) * width);
            SortArrivals.reserve(static_cast<size_t>(rows));
        }
    }
    if (SlotsCopied()) {
        KeepCopied(KeptCount());
    } else {
        KeepSorted(KeptCount());
    }
    // Batches of at most SortedRowBytes: the result's rows then lie in its order, so reading it
    // back reads runs of rows, not one row per file read once it outgrows its row cache.
    if (static_cast<int64_t>(SortRows->Size()) +
            static_cast<int64_t>(SortKeys.size() * (sizeof(int64_t) + 1)) >=
        Q.SortedRowBytes) {
        InsertSorted(false);
    }
}

bool TWDBQueryGeneration::SortsBefore(int32_t a, int32_t b) const {
    const size_t width = SortColumns.size();
    for (size_t c = 0; c < width; ++c) {
        const size_t x = static_cast<size_t>(a) * width + c;
        const size_t y = static_cast<size_t>(b) * width + c;
        if (SortNulls[x] != SortNulls[y]) {
            return (SortNulls[x] != 0 ? SortColumns[c].NullSide : -SortColumns[c].NullSide) < 0;
        }
        if (SortKeys[x] != SortKeys[y]) {
            return (SortKeys[x] < SortKeys[y]) == (SortColumns[c].Direction > 0);
        }
    }
    return SortArrivals[static_cast<size_t>(a)] < SortArrivals[static_cast<size_t>(b)];
}

void TWDBQueryGeneration::InsertSorted(bool last) {
    std::vector<int32_t> order = LeanKeyAt >= 0 ? LeanSortedSlots() : SortedSlots();
    InsertKept(order, true, last);
}

std::vector<int32_t> TWDBQueryGeneration::SortedSlots() const {
    std::vector<int32_t> order(SortArrivals.size());
    if (SortColumns.size() != 1) {
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = static_cast<int32_t>(i);
        }
        std::sort(order.begin(), order.end(),
                  [this](int32_t a, int32_t b) { return SortsBefore(a, b); });
        return order;
    }
    // One order column: a stable radix sort of its keys, mapped so that their unsigned order
    // is the column's, with the NULLs on their side: SortsBefore's order, equal keys keeping
    // their slots' order, which is their arrival's here.
    const TSortColumn& column = SortColumns.front();
    struct TEntry {
        uint64_t Key;
        int32_t Slot;
    };
    std::vector<TEntry> entries;
    entries.reserve(order.size());
    std::vector<int32_t> nulls;
    uint64_t differing = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (SortNulls[i] != 0) {
            nulls.push_back(static_cast<int32_t>(i));
            continue;
        }
        uint64_t key = static_cast<uint64_t>(SortKeys[i]) ^ (uint64_t{1} << 63);
        key = column.Direction > 0 ? key : ~key;
        entries.push_back({key, static_cast<int32_t>(i)});
        differing |= key ^ entries.front().Key;
    }
    SortByDigits(entries, differing, 64, [](const TEntry& entry) { return entry.Key; });
    PlaceSorted(order, nulls, entries, column.NullSide,
                [](const TEntry& entry) { return entry.Slot; });
    return order;
}

std::vector<int32_t> TWDBQueryGeneration::LeanSortedSlots() const {
    // SortedSlots' radix sort over keys of at most 32 bits, each packed above its slot: one
    // word per row, sorted by its key's digits alone, so equal keys keep their slots' order.
    const TSortColumn& column = SortColumns.front();
    const auto count = static_cast<size_t>(KeptRows);
    std::vector<int32_t> order(count);
    std::vector<uint64_t> entries;
    entries.reserve(count);
    std::vector<int32_t> nulls;
    const uint8_t* kept = SortRows->Memory();
    uint32_t differing = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* at = kept + static_cast<int64_t>(i) * SortRowBytes + LeanKeyAt;
        if (at[0] == 0) {
            nulls.push_back(static_cast<int32_t>(i));
            continue;
        }
        int32_t value = 0;
        if (LeanKeyBytes == 1 + static_cast<int32_t>(sizeof(int16_t))) {
            int16_t small = 0;
            std::memcpy(&small, at + 1, sizeof(small));
            value = small;
        } else {
            std::memcpy(&value, at + 1, sizeof(value));
        }
        uint32_t key = static_cast<uint32_t>(value) ^ (uint32_t{1} << 31);
        key = column.Direction > 0 ? key : ~key;
        entries.push_back((uint64_t{key} << 32) | static_cast<uint32_t>(i));
        differing |= key ^ static_cast<uint32_t>(entries.front() >> 32);
    }
    // The key's 32 bits lie above the slot's.
    SortByDigits(entries, differing, 32, [](uint64_t entry) { return entry >> 32; });
    PlaceSorted(order, nulls, entries, column.NullSide,
                [](uint64_t entry) { return static_cast<int32_t>(static_cast<uint32_t>(entry)); });
    return order;
}

void TWDBQueryGeneration::InsertKept(std::vector<int32_t>& slots, bool sorted, bool last) {
    if (!sorted) {
        std::sort(slots.begin(), slots.end(),
                  [this](int32_t a, int32_t b) { return SortsBefore(a, b); });
    }
    if (BuildKeys && !KeyBuildTried) {
        // The first batch: when it is the last too, its keys go straight into the index.
        KeyBuildTried = true;
        BeginKeyBuild(last);
    }
    int64_t batch = 0;
    // Each row's states are reset before it is loaded: the marks an insert would clear are
    // cleared then, once after the last row.
    struct TPlainAppends {
        TWDBQueryGeneration& G;
        explicit TPlainAppends(TWDBQueryGeneration& generation) : G(generation) {
            G.PlainAppends = true;
        }
        ~TPlainAppends() {
            G.PlainAppends = false;
            G.Work.Values->SetModified(false);
        }
    } plainAppends(*this);
    // The result is the generation's alone while it is written: its new rows go straight to
    // the end of its row file in runs instead of each taking a buffer of its cache (the same
    // bytes; a row read back meanwhile writes what is gathered first). Not when a plan is
    // asked for: its I/O statistics count what the row cache did with the rows.
    TResultAppend append(*this, !Q.FPlanActive);
    // Keys of the order index that come after the last one's columns (sorted rows whose sort
    // keys differ) are appended without comparing the two.
    const bool keyedByOrder =
        sorted && KeysInOrder && KeyBuilds.size() == 1 && KeyBuilds.front().Index == Q.FOrderIndex;
    // The slots are read in the order's sequence, scattered over the kept bytes: each is asked
    // of the memory a few rows ahead, so that its bytes are at hand when its turn comes.
    constexpr size_t kReadAhead = 8;
    const uint8_t* kept = SortRows->Memory();
    // Each row is loaded as LoadRowFromStream from its place would: the work row's states
    // reset, its bytes after the header copied from the kept ones.
    TWDBMemoryStream* work = Work.Values->RowStream();
    const int32_t loaded =
        work == nullptr ? 0 : std::max(std::min(work->Size() - kRowHeaderSize, SortRowBytes), 0);
    for (size_t i = 0; i < slots.size(); ++i) {
        const int32_t row = slots[i];
        if (i + kReadAhead < slots.size()) {
            const uint8_t* ahead =
                kept + static_cast<int64_t>(slots[i + kReadAhead]) * SortRowBytes;
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + SortRowBytes - 1);
            // Its order key too, which SameSortKey compares with the row before.
            if (keyedByOrder && LeanKeyAt < 0) {
                const size_t key = static_cast<size_t>(slots[i + kReadAhead]) * SortColumns.size();
                __builtin_prefetch(SortKeys.data() + key);
                __builtin_prefetch(SortNulls.data() + key);
            }
        }
        Work.Values->ResetStates();
        if (loaded > 0) {
            std::memcpy(work->Memory() + kRowHeaderSize,
                        kept + static_cast<int64_t>(row) * SortRowBytes,
                        static_cast<size_t>(loaded));
        }
        AddRowKeys(Insert(&batch), keyedByOrder && i > 0 && !SameSortKey(slots[i - 1], row));
    }
    append.End();
    EndKeyRuns();
    SortRows->SetSize(0);
    SortKeys.clear();
    SortNulls.clear();
    SortArrivals.clear();
    KeptRows = 0;
}

bool TWDBQueryGeneration::BeginKeyBuild(bool inOrder) {
    TWDBIndexManager* indexes = R.GetIndexManager();
    if (indexes == nullptr || R.GetRowsetManager()->RowCount() != 0) {
        return false;
    }
    const int32_t count = indexes->Indexes().Count();
    if (count < 1 || indexes->Headers().size() < static_cast<size_t>(count)) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (indexes->Indexes().Items(i).Type() == kIndexText ||
            indexes->Headers()[static_cast<size_t>(i)].RootPage != 0) {
            return false;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        KeyBuilds.push_back({i, std::make_unique<TWDBIndexBuilder>(*indexes, i), {},
                             indexes->Indexes().Items(i).IsPrimaryKey()});
    }
    const auto* id = dynamic_cast<const TWDBStaticRowValue*>(Work.Values->Item(0));
    RowIDOffset = id != nullptr && Work.Values->RowStream() != nullptr &&
                          id->DataType() == TWDBDataType::Integer
                      ? id->Column().RowOffset()
                      : -1;
    KeysInOrder = inOrder;
    RowIDKeyOnly = false;
    R.SetKeysDeferred(true);
    return true;
}

bool TWDBQueryGeneration::SameSortKey(int32_t a, int32_t b) const {
    if (LeanKeyAt >= 0) {
        // Both NULL (flag zero), or both not and of the same number.
        const uint8_t* kept = SortRows->Memory() + LeanKeyAt;
        const uint8_t* x = kept + static_cast<int64_t>(a) * SortRowBytes;
        const uint8_t* y = kept + static_cast<int64_t>(b) * SortRowBytes;
        if ((x[0] == 0) != (y[0] == 0)) {
            return false;
        }
        return x[0] == 0 || std::memcmp(x + 1, y + 1, static_cast<size_t>(LeanKeyBytes - 1)) == 0;
    }
    const size_t width = SortColumns.size();
    for (size_t c = 0; c < width; ++c) {
        const size_t x = static_cast<size_t>(a) * width + c;
        const size_t y = static_cast<size_t>(b) * width + c;
        if (SortNulls[x] != SortNulls[y] || (SortNulls[x] == 0 && SortKeys[x] != SortKeys[y])) {
            return false;
        }
    }
    return true;
}

bool TWDBQueryGeneration::StoredRowID(int32_t& id) const {
    if (RowIDOffset < 0) {
        return false;
    }
    // An Integer slot: flag, then the number.
    const uint8_t* slot = Work.Values->RowStream()->Memory() + RowIDOffset;
    if (slot[0] == 0) {
        return false;
    }
    std::memcpy(&id, slot + 1, sizeof(id));
    return true;
}

int32_t TWDBQueryGeneration::InsertedRowID() const {
    int32_t number = 0;
    return StoredRowID(number) ? number : Work.Values->RowValue(0).GetAsInteger();
}

void TWDBQueryGeneration::AddRowKeys(int32_t rowNumber, bool after) {
    int32_t id = 0;
    if (RowIDKeyOnly && after && StoredRowID(id)) {
        // The key's one column is the __RowID its KeyRowID repeats (the key object the first
        // row built refers to that value).
        TKeyBuild& build = KeyBuilds.front();
        if (build.Builder->AppendIntegerInOrder(id, build.PrimaryKey ? 0 : id, rowNumber)) {
            return;
        }
    }
    for (TKeyBuild& build : KeyBuilds) {
        // No text index is built so: the one key refers to the work row's values, which stay
        // the same objects from row to row, and takes only the new row's __RowID (as
        // BuildRowKeys refills the key it made before).
        if (build.Keys.size() == 1) {
            build.Keys.front()->SetKeyRowID(build.PrimaryKey ? 0 : InsertedRowID());
        } else {
            R.BuildRowKeys(build.Index, *Work.Values, build.Keys);
        }
        for (const auto& key : build.Keys) {
            if (KeysInOrder) {
                build.Builder->AppendInOrder(*key, rowNumber, after);
            } else {
                build.Builder->Add(*key, rowNumber);
            }
        }
    }
}

void TWDBQueryGeneration::EndKeyRuns() {
    for (TKeyBuild& build : KeyBuilds) {
        if (!KeysInOrder) {
            build.Builder->EndRun();
        }
    }
}

void TWDBQueryGeneration::FinishKeyBuild() {
    if (KeyBuilds.empty()) {
        return;
    }
    R.SetKeysDeferred(false);
    RowIDKeyOnly = false;
    std::vector<TKeyBuild> builds = std::move(KeyBuilds);
    KeyBuilds.clear();
    for (TKeyBuild& build : builds) {
        build.Keys.clear();
        if (KeysInOrder) {
            build.Builder->Complete();
        } else {
            build.Builder->Write([](int32_t, const std::function<void()>& append) { append(); });
        }
    }
}

bool TWDBQueryGeneration::ComparesAsSorted(int32_t position) {
    const std::vector<TSortColumn> sorted = SortColumns;
    const bool same = SortableIndex(position) && SortColumns.size() == sorted.size() &&
                      std::equal(sorted.begin(), sorted.end(), SortColumns.begin(),
                                 [](const TSortColumn& a, const TSortColumn& b) {
                                     return a.Position == b.Position &&
                                            a.Direction == b.Direction &&
                                            a.NullSide == b.NullSide;
                                 });
    SortColumns = sorted;
    return same;
}

bool TWDBQueryGeneration::ComeInOrderOf(int32_t position, size_t count,
                                        const std::function<void(size_t)>& load) {
    TWDBIndex& index = R.GetIndexManager()->Indexes().Items(position);
    if (index.Type() == kIndexText) {
        return false;
    }
    TWDBContainedIndexKeyValues last(R.CharacterSet(), index);
    std::vector<std::unique_ptr<TWDBIndexKeyValues>> keys;
    for (size_t i = 0; i < count; ++i) {
        load(i);
        R.BuildRowKeys(position, *Work.Values, keys);
        if (keys.size() != 1 || (i > 0 && last.Compare(*keys.front(), 0, false) > 0)) {
            return false;
        }
        last.Assign(*keys.front());
    }
    return true;
}

bool TWDBQueryGeneration::SelectableRange() const {
    const int64_t rowBytes = Work.Values->RowStream()->Size() +
                             static_cast<int64_t>(SortColumns.size()) * (sizeof(int64_t) + 1) +
                             static_cast<int64_t>(sizeof(int64_t) + sizeof(int32_t));
    return static_cast<int64_t>(Q.RangeEnd) * rowBytes <= Q.SortedRowBytes;
}

void TWDBQueryGeneration::CollectSelected() {
    const auto later = [this](int32_t a, int32_t b) { return SortsBefore(a, b); };
    if (static_cast<int32_t>(Selected.size()) < Q.RangeEnd) {
        const auto slot = static_cast<int32_t>(Selected.size());
        KeepSorted(slot);
        Selected.push_back(slot);
        std::push_heap(Selected.begin(), Selected.end(), later);
        return;
    }
    // The row that sorts last so far is replaced by the work row when the work row sorts
    // before it (an equal key arrived later: it stays out).
    if (!SortsBeforeLastSelected()) {
        return;
    }
    std::pop_heap(Selected.begin(), Selected.end(), later);
    KeepSorted(Selected.back());
    std::push_heap(Selected.begin(), Selected.end(), later);
}

bool TWDBQueryGeneration::SortsBeforeLastSelected() const {
    std::vector<const TWDBValue*> keys;
    keys.reserve(SortColumns.size());
    for (const TSortColumn& column : SortColumns) {
        keys.push_back(Work.Values->Item(column.Position));
    }
    return SortsBeforeLastSelected(keys);
}

bool TWDBQueryGeneration::SortsBeforeLastSelected(const std::vector<const TWDBValue*>& keys) const {
    const size_t width = SortColumns.size();
    const size_t last = static_cast<size_t>(Selected.front()) * width;
    for (size_t c = 0; c < width; ++c) {
        const TWDBValue& value = *keys[c];
        const uint8_t null = value.IsNull() ? 1 : 0;
        const int64_t key = null != 0 ? 0 : LargeIntOf(value);
        if (null != SortNulls[last + c]) {
            return (null != 0 ? SortColumns[c].NullSide : -SortColumns[c].NullSide) < 0;
        }
        if (key != SortKeys[last + c]) {
            return (key < SortKeys[last + c]) == (SortColumns[c].Direction > 0);
        }
    }
    return false;
}

bool TWDBQueryGeneration::PlainColumnItems() const {
    TWDBExprToken* list = List();
    for (int32_t i = 0; i < ItemCountOf(list); ++i) {
        const TWDBExprToken* expression = SlotOf(list->Item(i), 0);
        if (expression == nullptr || expression->Kind() != tk::ColumnReference) {
            return false;
        }
    }
    for (const TSortColumn& column : SortColumns) {
        if (column.Position < 1 || column.Position > ItemCountOf(list)) {
            return false;
        }
    }
    return true;
}

bool TWDBQueryGeneration::OrderKeyMayBeSelected() {
    // A plain column's value is judged as read, not copied into the work row first: the
    // result's column has the source column's type, so the integer and NULL compared are
    // the same.
    OrderKeyValues.resize(SortColumns.size());
    for (size_t c = 0; c < SortColumns.size(); ++c) {
        TWDBExprToken* expression = SlotOf(List()->Item(SortColumns[c].Position - 1), 0);
        Evaluator.Evaluate(expression);
        TWDBValue* value = TWDBExprEvaluator::TokenValue(expression);
        const auto* reference = References.Cast(value);
        OrderKeyValues[c] =
            reference != nullptr ? &ReadDirectly(*value, *reference->GetReferencedValue()) : value;
        if (OrderKeyValues[c] == nullptr) {
            Work.Values->Item(SortColumns[c].Position)->SetNull(true);
            EvaluateInto(SortColumns[c].Position - 1);
            OrderKeyValues[c] = Work.Values->Item(SortColumns[c].Position);
        }
    }
    return SortsBeforeLastSelected(OrderKeyValues);
}

void TWDBQueryGeneration::InsertSelected() {
    Kept = static_cast<int32_t>(Selected.size());
    InsertKept(Selected, false, true);
    Selected.clear();
}

void TWDBQueryGeneration::FillOrderKey(TWDBContainedIndexKeyValues& key,
                                       const TWDBRowValues& row) const {
    const TWDBIndex& index = Q.FResultTable->Indexes().Items(Q.FOrderIndex);
    for (int32_t c = 0; c < key.Count(); ++c) {
        key.Item(c)->Assign(*row.Item(index.Columns().Items(c).GetColumn().Index()));
    }
}

bool TWDBQueryGeneration::GenerateCountShortcut() {
    TWDBExprToken* expression = SlotOf(SlotOf(List(), 0), 0);
    if (expression == nullptr || expression->SubKind() != fn::Count ||
        (expression->ItemCount() > 0 && expression->Item(0) != nullptr &&
         !IsWildcardColumn(expression->Item(0)))) {
        return false;
    }
    TWDBCursorValue* driver = Q.GetSourceValue(0);
    Work.Values->Item(1)->SetAsInteger(driver->Cursor()->GetRowCount());
    return true;
}

bool TWDBQueryGeneration::GenerateMinMaxShortcut() {
    TWDBExprToken* expression = SlotOf(SlotOf(List(), 0), 0);
    TWDBExprToken* column = SlotOf(expression, 0);
    TWDBCursorValue* driver = Q.GetSourceValue(0);
    if (expression == nullptr ||
        (expression->SubKind() != fn::Min && expression->SubKind() != fn::Max) ||
        column == nullptr || column->Kind() != tk::ColumnReference || driver == nullptr ||
        driver->Cursor() == nullptr) {
        return false;
    }
    // A view's or derived table's rows are laid out otherwise than its columns are numbered.
    if (dynamic_cast<TWDBMappedTableValue*>(driver) != nullptr) {
        return false;
    }
    TWDBTableManager& manager = driver->Cursor()->Manager();
    TWDBIndexManager* indexes = manager.GetIndexManager();
    const int32_t position =
        indexes != nullptr ? indexes->Indexes().FindIndexForColumns(*column) : -1;
    if (position < 0) {
        return false;
    }
    const bool descending = indexes->Indexes().Items(position).Columns().Items(0).Descending();
    // The smallest keys stand first in an ascending index and last in a descending one. NULL
    // keys are no candidates: they are stepped over toward the other end, wherever they sort.
    const bool fromFirst = (expression->SubKind() == fn::Min) != descending;
    TWDBIndexedLocalCursor cursor(manager, u"", true, true);
    cursor.SetActiveIndex(position);
    std::unique_ptr<TWDBCursorRow> row = cursor.CreateRow(false);
    TWDBValue& result = *Work.Values->Item(1);
    result.SetNull(true);
    bool has = fromFirst ? cursor.FirstRow() : cursor.LastRow();
    while (has) {
        cursor.GetCurrentRow(*row, false);
        const TWDBValue& value = *row->Values().Item(column->Number());
        if (!value.IsNull()) {
            result.Assign(value);
            break;
        }
        if (fromFirst) {
            cursor.NextRow();
            has = !cursor.IsEOF();
        } else {
            cursor.PriorRow();
            has = !cursor.IsBOF();
        }
    }
    return true;
}

void TWDBQueryGeneration::PrepareSources() {
    const std::vector<TWDBExprToken*> references = TableReferences(Q.Query());
    // The filters of an earlier generation go first.
    for (auto& [cursor, handle] : Q.FFilters) {
        cursor->RemoveFilter(handle);
    }
    Q.FFilters.clear();
    RowTests.clear();
    for (TWDBExprToken* reference : references) {
        // A derived table's or a view's rows are brought up to date before its cursor is
        // refreshed.
        auto* mapped = dynamic_cast<TWDBMappedTableValue*>(reference->Value());
        if (mapped != nullptr && mapped->BringUpToDate) {
            Proceed = mapped->BringUpToDate() && Proceed;
        }
        Evaluator.Evaluate(reference);
    }
    if (Q.FPlanActive) {
        Q.Plan().AddSourceTablesHeading();
        for (TWDBExprToken* reference : references) {
            auto* value = dynamic_cast<TWDBCursorValue*>(reference->Value());
            Q.Plan().AddSourceTable(*reference, value->Cursor()->GetRowCount());
        }
        Q.Plan().AddInsensitiveResult(Q.IsSingleRowAggregate);
    }
    // The table filters: those an index answers are applied before the joins are ordered,
    // so that the row counts the ordering compares reflect them; the others after.
    struct TTableFilter {
        TWDBLocalCursor* Cursor;
        int32_t Handle;
        int32_t ScanKind;
    };
    std::vector<TTableFilter> tableFilters;
    const bool plan = Q.FPlanActive;
    bool headed = false;
    for (TWDBExprToken* reference : references) {
        auto* value = dynamic_cast<TWDBCursorValue*>(reference->Value());
        TWDBLocalCursor& cursor = *value->Cursor();
        TWDBExprToken* conditions = SlotOf(reference, 1);
        for (int32_t c = 0; c < ItemCountOf(conditions); ++c) {
            TWDBExprToken* condition = conditions->Item(c);
            if (condition == nullptr) {
                continue;
            }
            if (ContainsCorrelatedSubquery(condition) ||
                dynamic_cast<TWDBMappedTableValue*>(reference->Value()) != nullptr) {
                RowTests.push_back(condition);
                continue;
            }
            TWDBQueryFilter& filter = CreateFilter(cursor, condition, reference, false);
            Q.FFilters.emplace_back(&cursor, filter.Handle());
            tableFilters.push_back({&cursor, filter.Handle(), condition->ScanKind()});
            if (plan) {
                if (!headed) {
                    Q.Plan().AddFilteringHeading();
                    headed = true;
                }
                Q.Plan().AddTableFilter(reference->Name(), filter.Expr().BuildPlanText());
            }
        }
    }
    const bool joins = references.size() > 1;
    for (const TTableFilter& filter : tableFilters) {
        if (!joins || filter.ScanKind > 0) {
            filter.Cursor->ApplyFilter(filter.Handle);
        }
    }
    if (joins) {
        TCursorJoinSources sources;
        if (HasNoJoinOptimize(&Q.Query())) {
            if (plan) {
                Q.Plan().AddJoinsSection(&Q.Query());
                Q.Plan().AddNoJoinOptimize();
            }
        } else {
            OrderJoins(sources, &Q.Query(), plan ? &Q.Plan() : nullptr);
        }
        for (const TTableFilter& filter : tableFilters) {
            if (filter.ScanKind <= 0) {
                filter.Cursor->ApplyFilter(filter.Handle);
            }
        }
    }
    for (TWDBExprToken* reference : references) {
        TWDBExprToken* joins = SlotOf(reference, 2);
        for (int32_t k = 0; k < ItemCountOf(joins); ++k) {
            TWDBExprToken* join = joins->Item(k);
            if (join == nullptr || join->SubKind() == lt::CommaJoin ||
                join->JoinedTable() == nullptr) {
                continue;
            }
            auto* joined = dynamic_cast<TWDBCursorValue*>(join->JoinedTable()->Value());
            TWDBExprToken* condition = SlotOf(join, 0);
            if (joined == nullptr || condition == nullptr) {
                continue;
            }
            TWDBLocalCursor& cursor = *joined->Cursor();
            if (auto* mapped = dynamic_cast<TWDBMappedTableValue*>(joined);
                mapped != nullptr && mapped->RowSource != nullptr) {
                const int32_t handle =
                    cursor.QueryFilters()
                        .Add(std::make_unique<TWDBMappedRowFilter>(cursor, Evaluator, condition,
                                                                   *mapped->RowSource, *mapped),
                             false)
                        .Handle();
                Q.FFilters.emplace_back(&cursor, handle);
                join->SetFilter(static_cast<uint32_t>(handle));
                continue;
            }
            TWDBQueryFilter& filter = CreateFilter(cursor, condition, join->JoinedTable(),
                                                   HasJoinOptimizeCosts(&Q.Query()));
            Q.FFilters.emplace_back(&cursor, filter.Handle());
            join->SetFilter(static_cast<uint32_t>(filter.Handle()));
            if (plan) {
                Q.Plan().AddJoinFilter(join->JoinedTable()->Name(),
                                       filter.Expr().BuildPlanText());
            }
        }
    }
    TWDBExprToken* where = SlotOf(&Q.Query(), qs::Where);
    for (int32_t i = 0; i < ItemCountOf(where); ++i) {
        if (where->Item(i) != nullptr) {
            RowTests.push_back(where->Item(i));
        }
    }
    if (plan) {
        for (TWDBExprToken* test : RowTests) {
            if (!headed) {
                Q.Plan().AddFilteringHeading();
                headed = true;
            }
            Q.Plan().AddRowFilter(test);
        }
    }
}

bool TWDBQueryGeneration::FirstRow() {
    TWDBCursorValue* driver = Q.GetSourceValue(0);
    if (driver == nullptr) {
        return false;
    }
    DriverRows = driver->Cursor()->GetRowCount();
    DriverRowsVisited = 1;
    DriverRow = 0;
    return JoinFirstRow(*driver, Report, Proceed) && Proceed;
}

bool TWDBQueryGeneration::NextRow() {
    // The FROM items stay bound for the whole generation: the driver's value (a cast of the
    // first item's object) is found once.
    if (Driver == nullptr) {
        Driver = Q.GetSourceValue(0);
    }
    TWDBCursorValue* driver = Driver;
    if (Report && Q.Database() != nullptr && !PassRow(driver->Cursor()->GetRowID())) {
        return false;
    }
    ++RowsVisited;
    return JoinNextRow(*driver, Report, Proceed) && Proceed;
}

bool TWDBQueryGeneration::PassRow(int32_t driverRow) {
    if (driverRow != DriverRow) {
        DriverRow = driverRow;
        ++DriverRowsVisited;
    }
    TWDBSessionManager& session = Q.Database()->Session();
    if (Progress.Passes(session)) {
        const int32_t count = std::max(DriverRows, 1);
        Proceed = session.UpdateProgressPercent(
            static_cast<int32_t>(std::min<int64_t>(DriverRowsVisited * 100 / count, 100)));
    }
    return Proceed;
}

TWDBCursorValue* TWDBQueryGeneration::OnlyBaseTable() {
    TWDBCursorValue* driver = Q.GetSourceValue(0);
    if (driver == nullptr || Q.GetSourceValue(1) != nullptr ||
        ItemCountOf(SlotOf(&driver->Token(), 2)) != 0 ||
        dynamic_cast<TWDBMappedTableValue*>(driver) != nullptr || driver->Cursor() == nullptr ||
        driver->Row() == nullptr) {
        return nullptr;
    }
    return driver;
}

TWDBCursorValue* TWDBQueryGeneration::ReadInPlace() {
    TWDBCursorValue* driver = OnlyBaseTable();
    if (driver == nullptr || static_cast<TWDBTableManager*>(&R) == &driver->Cursor()->Manager() ||
        !driver->Cursor()->CanReadInPlace()) {
        return nullptr;
    }
    return RowWorkOnlyReads() ? driver : nullptr;
}

bool TWDBQueryGeneration::WhereHolds() {
    for (TWDBExprToken* test : RowTests) {
        Evaluator.Evaluate(test);
        if (!IsTrueValue(TWDBExprEvaluator::TokenValue(test))) {
            return false;
        }
    }
    return true;
}

void TWDBQueryGeneration::EvaluateInto(int32_t item) {
    if (const int32_t column = DirectColumn(item); column >= 0) {
        const TWDBValue* source = DirectRow->Item(column);
        TWDBValue* target = Work.Values->Item(item + 1);
        if (source != nullptr && target != nullptr && CopyInteger(*source, *target)) {
            return;
        }
    }
    TWDBExprToken* expression = SlotOf(List()->Item(item), 0);
    if (expression == nullptr) {
        return;
    }
    Evaluator.Evaluate(expression);
    TWDBValue* value = TWDBExprEvaluator::TokenValue(expression);
    TWDBValue* target = Work.Values->Item(item + 1);
    if (value == nullptr || value == target) {
        return;
    }
    const TWDBValue* source = value;
    if (const auto* reference = References.Cast(value)) {
        const TWDBValue* referenced = reference->GetReferencedValue();
        // An aggregate's holder refers to the target itself: nothing to copy.
        if (referenced == target) {
            return;
        }
        source = &ReadDirectly(*value, *referenced);
    }
    if (!CopyInteger(*source, *target)) {
        target->Assign(*source);
    }
}

int32_t TWDBQueryGeneration::DirectColumn(int32_t item) {
    if (!DirectColumnsKnown) {
        DirectColumnsKnown = true;
        TWDBCursorValue* driver = OnlyBaseTable();
        if (driver == nullptr) {
            return -1;
        }
        DirectRow = &driver->Row()->Values();
        const TWDBColumns& columns = driver->Cursor()->Manager().Columns();
        TWDBExprToken* list = List();
        DirectColumns.assign(static_cast<size_t>(ItemCountOf(list)), -1);
        for (int32_t i = 0; i < ItemCountOf(list); ++i) {
            const TWDBExprToken* expression = SlotOf(list->Item(i), 0);
            if (expression != nullptr && expression->Kind() == tk::ColumnReference &&
                expression->Number() >= 0 && expression->Number() < columns.Count() &&
                expression->Number() < DirectRow->Count() &&
                !columns.Items(expression->Number()).Computed()) {
                DirectColumns[static_cast<size_t>(i)] = expression->Number();
            }
        }
    }
    return item >= 0 && static_cast<size_t>(item) < DirectColumns.size()
               ? DirectColumns[static_cast<size_t>(item)]
               : -1;
}

bool TWDBQueryGeneration::CopyInteger(const TWDBValue& source, TWDBValue& target) {
    const TWDBDataType type = target.DataType();
    if (source.DataType() != type) {
        return false;
    }
    if (type != TWDBDataType::SmallInt && type != TWDBDataType::Integer &&
        type != TWDBDataType::BigInt) {
        return false;
    }
    if (source.IsNull()) {
        target.SetNull(true);
        return true;
    }
    target.SetNullFlag(false);
    if (type == TWDBDataType::SmallInt) {
        target.SetNativeSmallInt(source.GetNativeSmallInt());
    } else if (type == TWDBDataType::Integer) {
        target.SetNativeInteger(source.GetNativeInteger());
    } else {
        target.SetNativeLargeInt(source.GetNativeLargeInt());
    }
    return true;
}

const TWDBValue& TWDBQueryGeneration::ReadDirectly(const TWDBValue& reference,
                                                   const TWDBValue& referenced) {
    // The reference reads the datum as its own type: the same integer type and scale read
    // the same number from the datum itself, without finding the row's value again for each
    // access (the NULL flag, then the number).
    const TWDBDataType type = reference.DataType();
    const bool integral = type == TWDBDataType::SmallInt || type == TWDBDataType::Integer ||
                          type == TWDBDataType::BigInt;
    return integral && referenced.DataType() == type && referenced.SubType() == reference.SubType() &&
                   referenced.Scale() == reference.Scale()
               ? referenced
               : reference;
}

void TWDBQueryGeneration::EvaluateSelectList() {
    if (RowSlotsCopied()) {
        CopyRowSlots();
        return;
    }
    Work.Values->SetAllNull();
    for (int32_t i = 0; i < ItemCountOf(List()); ++i) {
        EvaluateInto(i);
    }
}

bool TWDBQueryGeneration::SelectListCopied() {
    if (CopiedSelectList < 0) {
        const int32_t count = ItemCountOf(List());
        bool copied = count > 0 && Work.Values->Count() == count + 1;
        for (int32_t i = 0; i < count && copied; ++i) {
            const int32_t column = DirectColumn(i);
            const TWDBDataType type =
                column >= 0 ? DirectRow->Item(column)->DataType() : TWDBDataType::Unknown;
            copied = (type == TWDBDataType::SmallInt || type == TWDBDataType::Integer ||
                      type == TWDBDataType::BigInt) &&
                     Work.Values->Item(i + 1)->DataType() == type;
        }
        CopiedSelectList = copied ? 1 : 0;
    }
    return CopiedSelectList == 1;
}

bool TWDBQueryGeneration::FindRowSlotCopies() {
    CopiedRowSlots = 0;
    const int32_t count = ItemCountOf(List());
    if (count == 0 || Work.Values->Count() != count + 1 || DirectColumn(0) < 0) {
        return false;
    }
    RowSlotSource = dynamic_cast<TWDBRowValues*>(DirectRow);
    const TWDBMemoryStream* work = Work.Values->RowStream();
    if (RowSlotSource == nullptr || RowSlotSource->RowStream() == nullptr || work == nullptr) {
        return false;
    }
    std::vector<TRowSlotCopy> copies;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t column = DirectColumn(i);
        const auto* from = column >= 0 ? dynamic_cast<const TWDBStaticRowValue*>(
                                             RowSlotSource->Item(column))
                                       : nullptr;
        const auto* to = dynamic_cast<const TWDBStaticRowValue*>(Work.Values->Item(i + 1));
        if (from == nullptr || to == nullptr) {
            return false;
        }
        const TWDBColumn& source = from->Column();
        const TWDBColumn& target = to->Column();
        const TWDBDataType type = to->DataType();
        if (from->DataType() != type || from->SubType() != to->SubType() ||
            source.Size() != target.Size() || source.Length() != target.Length() ||
            source.Computed() || target.Computed() ||
            source.RowOffset() + 1 + source.Size() > RowSlotSource->RowStream()->Size() ||
            target.RowOffset() + 1 + target.Size() > work->Size()) {
            return false;
        }
        int32_t textLength = -1;
        switch (type) {
            case TWDBDataType::SmallInt:
            case TWDBDataType::Integer:
            case TWDBDataType::BigInt:
            case TWDBDataType::Date:
            case TWDBDataType::Time:
            case TWDBDataType::Timestamp:
            case TWDBDataType::Float:
                break;
            case TWDBDataType::Char: {
                // UTF-16 on both sides: Assign takes the stored units as they are.
                const bool unicode = from->CharSet() == kCharSetUnicode &&
                                     to->CharSet() == kCharSetUnicode &&
                                     RowSlotSource->CharSet() == kCharSetUnicode &&
                                     Work.Values->CharSet() == kCharSetUnicode;
                if (!unicode) {
                    return false;
                }
                const bool fixed = to->SubType() == kSubTypeFixed || to->SubType() == kSubTypeGUID;
                if (!fixed) {
                    textLength = target.Length();
                    if (target.Size() != 2 + 2 * textLength) {
                        return false;
                    }
                } else if (target.Size() != 2 * target.Length()) {
                    return false;
                }
                break;
            }
            default:
                return false;
        }
        copies.push_back({source.RowOffset(), target.RowOffset(), target.Size(), textLength});
    }
    RowSlotCopies = std::move(copies);
    CopiedRowSlots = 1;
    return true;
}

void TWDBQueryGeneration::CopyRowSlots() {
    // As SetAllNull and each item's Assign: a NULL leaves its slot zero, a value sets the flag
    // to 1 and writes its datum; a variable text its count and its characters, the rest of
    // its slot staying zero.
    Work.Values->SetAllNull();
    uint8_t* work = Work.Values->RowStream()->Memory();
    const uint8_t* source =
        StoredRow != nullptr ? StoredRow : RowSlotSource->RowStream()->Memory();
    for (const TRowSlotCopy& copy : RowSlotCopies) {
        const uint8_t* from = source + copy.From;
        if (from[0] == 0) {
            continue;
        }
        uint8_t* to = work + copy.To;
        to[0] = 1;
        if (copy.TextLength < 0) {
            std::memcpy(to + 1, from + 1, static_cast<size_t>(copy.Bytes));
            continue;
        }
        uint16_t count = 0;
        std::memcpy(&count, from + 1, sizeof(count));
        count = static_cast<uint16_t>(std::min<int32_t>(count, copy.TextLength));
        std::memcpy(to + 1, &count, sizeof(count));
        std::memcpy(to + 3, from + 3, static_cast<size_t>(count) * 2);
    }
}

void TWDBQueryGeneration::CopySelectList() {
    for (size_t i = 0; i < DirectColumns.size(); ++i) {
        CopyInteger(*DirectRow->Item(DirectColumns[i]),
                    *Work.Values->Item(static_cast<int32_t>(i) + 1));
    }
}

void TWDBQueryGeneration::EvaluateGroupColumns() {
    TWDBExprToken* groupBy = SlotOf(&Q.Query(), qs::GroupBy);
    for (int32_t g = 0; g < ItemCountOf(groupBy); ++g) {
        const int32_t item = GroupedItem(groupBy->Item(g));
        if (item >= 0) {
            EvaluateInto(item);
        }
    }
}

void TWDBQueryGeneration::EvaluateAggregates(bool constantsOnly, bool skipGrouped) {
    TWDBExprToken* list = List();
    if (!AggregateItemsKnown) {
        // The items evaluated per row: those reading no other select column.
        for (int32_t i = 0; i < ItemCountOf(list); ++i) {
            TWDBExprToken* expression = SlotOf(list->Item(i), 0);
            if (expression != nullptr && !ReferencesSelectColumns(expression)) {
                AggregateItems.push_back(i);
            }
        }
        // Those of them that are plain columns the GROUP BY names.
        TWDBExprToken* groupBy = SlotOf(&Q.Query(), qs::GroupBy);
        for (int32_t g = 0; g < ItemCountOf(groupBy); ++g) {
            const int32_t item = GroupedItem(groupBy->Item(g));
            const TWDBExprToken* expression = item >= 0 ? SlotOf(list->Item(item), 0) : nullptr;
            if (expression != nullptr && expression->Kind() == tk::ColumnReference) {
                std::erase(AggregateItems, item);
                GroupedColumnItems.push_back(item);
            }
        }
        AggregateItemsKnown = true;
    }
    if (!skipGrouped && !constantsOnly) {
        for (const int32_t i : GroupedColumnItems) {
            EvaluateInto(i);
        }
    }
    for (const int32_t i : AggregateItems) {
        TWDBExprToken* expression = SlotOf(list->Item(i), 0);
        if (constantsOnly && (ReferencesColumns(expression) || ContainsAggregate(expression))) {
            continue;
        }
        const int32_t summed = constantsOnly ? -1 : DirectSum(i);
        const auto at = static_cast<size_t>(i);
        if (summed >= 0 && SumHolders[at] != nullptr) {
            if (const TWDBValue* argument = DirectRow->Item(summed); !argument->IsNull()) {
                AddToSum(*SumHolders[at], argument);
            }
            continue;
        }
        EvaluateInto(i);
        if (summed >= 0) {
            // The sum is added from the row from now on, when the argument read is the row's
            // value as it is (the same integer type).
            const TWDBValue* read = TWDBExprEvaluator::TokenValue(expression->Item(0));
            if (read != nullptr && read->DataType() == DirectRow->Item(summed)->DataType()) {
                SumHolders[at] = TWDBExprEvaluator::TokenValue(expression);
            } else {
                DirectSums[at] = -1;
            }
        }
    }
}

bool TWDBQueryGeneration::StartDirectGroupSums(TDirectGroupSums& sums, int32_t& keyColumn) {
    if (!AggregateItemsKnown || GroupedColumnItems.size() != 1 || AggregateItems.empty()) {
        return false;
    }
    const int32_t grouped = GroupedColumnItems.front();
    keyColumn = DirectColumn(grouped);
    if (keyColumn < 0 || DirectRow == nullptr ||
        DirectRow->Item(keyColumn)->DataType() != Work.Values->Item(grouped + 1)->DataType()) {
        return false;
    }
    std::vector<TDirectGroupSums::TSum> found;
    for (const int32_t i : AggregateItems) {
        TWDBExprToken* call = SlotOf(List()->Item(i), 0);
        const bool count = call != nullptr && call->Kind() == tk::FunctionCall &&
                           call->SubKind() == fn::Count && call->Options() == 0 &&
                           IsWildcardColumn(SlotOf(call, 0));
        const int32_t column = count ? -1 : DirectSum(i);
        TWDBValue* holder = count         ? TWDBExprEvaluator::TokenValue(call)
                            : column >= 0 ? SumHolders[static_cast<size_t>(i)]
                                          : nullptr;
        if (holder == nullptr) {
            return false;
        }
        const TWDBValue* total = Work.Values->Item(i + 1);
        const TWDBDataType type = holder->DataType();
        const TWDBDataType summed =
            count ? TWDBDataType::Integer : DirectRow->Item(column)->DataType();
        const auto* reference = References.Cast(holder);
        if (total == nullptr || total->DataType() != type || reference == nullptr ||
            reference->GetReferencedValue() != total ||
            !((type == TWDBDataType::BigInt && !count) ||
              (type == TWDBDataType::Integer &&
               (summed == TWDBDataType::SmallInt || summed == TWDBDataType::Integer)))) {
            return false;
        }
        found.push_back({i, column, holder, type == TWDBDataType::BigInt});
    }
    // A record's flags word has a bit for each total.
    if (found.size() > 60) {
        return false;
    }
    sums.Start(std::move(found));
    return true;
}

int32_t TWDBQueryGeneration::DirectSum(int32_t item) {
    if (!DirectSumsKnown) {
        DirectSumsKnown = true;
        DirectColumn(-1);  // finds DirectRow
    }
    if (DirectSums.empty() && DirectRow != nullptr) {
        TWDBExprToken* list = List();
        const TWDBColumns& columns = Q.GetSourceValue(0)->Cursor()->Manager().Columns();
        DirectSums.assign(static_cast<size_t>(ItemCountOf(list)), -1);
        SumHolders.assign(static_cast<size_t>(ItemCountOf(list)), nullptr);
        for (int32_t i = 0; i < ItemCountOf(list); ++i) {
            const TWDBExprToken* call = SlotOf(list->Item(i), 0);
            const TWDBExprToken* argument = SlotOf(call, 0);
            if (call == nullptr || call->Kind() != tk::FunctionCall || call->SubKind() != fn::Sum ||
                call->Options() != 0 || argument == nullptr ||
                argument->Kind() != tk::ColumnReference || argument->Number() < 0 ||
                argument->Number() >= columns.Count() || argument->Number() >= DirectRow->Count() ||
                columns.Items(argument->Number()).Computed()) {
                continue;
            }
            const TWDBDataType type = DirectRow->Item(argument->Number())->DataType();
            if (type == TWDBDataType::SmallInt || type == TWDBDataType::Integer ||
                type == TWDBDataType::BigInt) {
                DirectSums[static_cast<size_t>(i)] = argument->Number();
            }
        }
    }
    return item >= 0 && static_cast<size_t>(item) < DirectSums.size()
               ? DirectSums[static_cast<size_t>(item)]
               : -1;
}

void TWDBQueryGeneration::FinalizeSelectItems() {
    TWDBExprToken* list = List();
    for (int32_t i = ItemCountOf(list) - 1; i >= 0; --i) {
        TWDBExprToken* expression = SlotOf(list->Item(i), 0);
        if (expression != nullptr && ReferencesSelectColumns(expression)) {
            EvaluateInto(i);
        }
    }
}

void TWDBQueryGeneration::FinishGroups() {
    TWDBExprToken* list = List();
    bool finalize = false;
    for (int32_t i = 0; i < ItemCountOf(list); ++i) {
        TWDBExprToken* expression = SlotOf(list->Item(i), 0);
        finalize = finalize || (expression != nullptr && ReferencesSelectColumns(expression));
    }
    TWDBExprToken* having = SlotOf(&Q.Query(), qs::Having);
    if (!finalize && having == nullptr) {
        return;
    }
    const int32_t buffers = R.GetRowsetManager()->GetBufferCount();
    int64_t updated = 0;
    for (int32_t row = 1; row <= buffers; ++row) {
        if (!ReadResultRow(R, row, *Work.Values)) {
            continue;
        }
        Select.RowNumber = row;
        if (finalize) {
            FinalizeSelectItems();
            Update(row, false);
            if (++updated % BatchFlushInterval() == 0) {
                R.FlushTableTransaction();
            }
        }
        if (having != nullptr) {
            bool keep = true;
            if (having->Kind() == tk::List) {
                for (int32_t c = 0; c < having->ItemCount() && keep; ++c) {
                    Evaluator.Evaluate(having->Item(c));
                    keep = IsTrueValue(TWDBExprEvaluator::TokenValue(having->Item(c)));
                }
            } else {
                Evaluator.Evaluate(having);
                keep = IsTrueValue(TWDBExprEvaluator::TokenValue(having));
            }
            if (!keep) {
                int32_t version = 0;
                R.DeleteRowData(row, version);
            }
        }
    }
    Select.RowNumber = 0;
}

int32_t TWDBQueryGeneration::Insert(int64_t* batch) {
    // The values given are marked where an insert reads the marks (defaults, checks).
    for (int32_t c = 1; !R.PlainInserts && c < Work.Values->Count(); ++c) {
        Work.Values->RowValue(c).SetModified(true);
    }
    int32_t number = 0;
    if (!PlainAppends || !R.AppendPlainRow(*Work.Values, number, !KeyBuilds.empty())) {
        int32_t version = 0;
        int32_t identity = 0;
        R.InsertRowData(*Work.Values, number, false, version, identity);
    }
    if (batch == nullptr) {
        FlushCheck();
    } else if (++*batch % BatchFlushInterval() == 0) {
        // The rows visited stay one count meanwhile: at a multiple of the interval each
        // insert would flush.
        if (Appending) {
            // The flush writes the row file's header: the rows gathered so far go first.
            R.GetRowsetManager()->EndAppend();
            R.FlushTableTransaction();
            Appending = R.GetRowsetManager()->BeginAppend();
        } else {
            R.FlushTableTransaction();
        }
    }
    return number;
}

void TWDBQueryGeneration::Update(int32_t rowNumber, bool flushCheck) {
    for (int32_t c = 1; c < Work.Values->Count(); ++c) {
        Work.Values->RowValue(c).SetModified(true);
    }
    int32_t version = 0;
    R.UpdateRowData(*Work.Values, rowNumber, version);
    if (flushCheck) {
        FlushCheck();
    }
}

int64_t TWDBQueryGeneration::BatchFlushInterval() const {
    // Inside the transaction a row's buffer is taken again only once it was written: flushed
    // when the rows fill the row cache, a batch reuses the cache's buffers instead of taking
    // a new one for every row. Rows appended to the row file take no buffer of the cache, and
    // each flush ends the append and begins another (a fresh run buffer): they flush as the
    // walk does.
    if (Appending) {
        return std::max<int64_t>(Q.AppendedBatchRows, 1);
    }
    const int64_t cached = R.GetRowsetManager()->BucketCount();
    return std::clamp<int64_t>(cached, kMinBatchFlushInterval, kFlushInterval);
}

void TWDBQueryGeneration::FlushCheck() {
    if (RowsVisited % kFlushInterval == 0) {
        R.FlushTableTransaction();
    }
}

void TWDBQueryGeneration::UseIndex(std::u16string_view name) {
    const int32_t position = FindIndex(*Q.FResultTable, name);
    if (position >= 0) {
        Q.FOrderIndex = position;
    }
}

bool TWDBQueryGeneration::MergeSetOperation(uint16_t code, TWDBQueryManager& other) {
    TWDBQueryResultTableManager& source = *other.FResult;
    TWDBBaseTableManager::TWDBNewRow row = source.NewRow();
    const int32_t common = std::min(Work.Values->Count(), row.Values->Count());
    if (code == lt::Intersect || code == lt::IntersectAll) {
        // Each row of this result not found in the other's goes.
        TWDBBaseTableManager::TWDBNewRow otherWork = source.NewRow();
        TWDBBaseTableManager::TWDBNewRow otherLookup = source.NewRow();
        const int32_t position = FindIndex(*other.FResultTable, u"__Distinct");
        TWDBResultDuplicates duplicates(source, position);
        const int32_t buffers = R.GetRowsetManager()->GetBufferCount();
        for (int32_t n = 1; n <= buffers; ++n) {
            if (!ReadResultRow(R, n, *Work.Values)) {
                continue;
            }
            otherWork.Values->SetAllNull();
            for (int32_t c = 1; c < common; ++c) {
                otherWork.Values->Item(c)->Assign(*Work.Values->Item(c));
            }
            if (duplicates.IsNewRow(*otherWork.Values, *otherLookup.Values, false)) {
                int32_t version = 0;
                R.DeleteRowData(n, version);
            }
        }
        UseIndex(u"__OrderBy");
        return true;
    }
    std::unique_ptr<TWDBResultDuplicates> duplicates;
    if (code != lt::UnionAll) {
        UseIndex(u"__Distinct");
        duplicates = std::make_unique<TWDBResultDuplicates>(R, Q.FOrderIndex);
    }
    const int32_t buffers = source.GetRowsetManager()->GetBufferCount();
    int64_t batch = 0;
    for (int32_t n = 1; n <= buffers; ++n) {
        if (!ReadResultRow(source, n, *row.Values)) {
            continue;
        }
        Work.Values->SetAllNull();
        for (int32_t c = 1; c < common; ++c) {
            Work.Values->Item(c)->Assign(*row.Values->Item(c));
        }
        if (code == lt::Except || code == lt::ExceptAll) {
            if (!duplicates->IsNewRow(*Work.Values, *Lookup.Values, false)) {
                int32_t version = 0;
                R.DeleteRowData(duplicates->FoundRowNumber(), version);
            }
        } else if (code == lt::UnionAll || duplicates->IsNewRow(*Work.Values, *Lookup.Values,
                                                                 false)) {
            Insert(&batch);
        }
    }
    UseIndex(u"__OrderBy");
    return true;
}

bool TWDBQueryManager::GenerateResult(bool reportProgress) {
    TWDBQueryGeneration generation(*this, reportProgress);
    return generation.Run();
}

}  // namespace wrendb
