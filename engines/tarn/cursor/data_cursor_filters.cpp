// Filters of a local cursor: the filter list, the bitmaps of the filtered set, record-by-record
// evaluation, the upkeep after the cursor's own writes and the filter-key list.
//
// Design notes.
//
// The filtered set is `FFilterBitmap`: one bit per record slot, set when the record lies in the
// range (`FFilterBitmap2`, index order only) and every active filter's bitmap has it. Navigation
// in every order only stops on records whose bit is set (Accepts), and re-tests the record it
// stops on (SkipRejected -> RecordPassesFilters), so a record that changed since the bitmaps
// were built is dropped when it is met.
//
// Invariants:
//   1. While `FFilterBitmapValid`, every active filter's bitmap and FFilterBitmap have one bit
//      per record slot, and FFilteredCount is the set's size (in record-number order without
//      filters, the table's record count: deleted slots keep their bit until met).
//   2. Anything that can change the set without this cursor's knowledge (another writer, a
//      range, the index order) clears `FFilterBitmapValid`; the first read section after it
//      builds the set again (EnsureFilterBitmap), so navigation never runs on a stale set.
//   3. The cursor's own writes keep the set valid record by record (RecomputeRangeAfterWrite,
//      RecomputeRangeAfterDelete) instead of rebuilding it; without a range they also adjust
//      FFilteredCount by the written record's bit instead of counting the whole set again, so
//      a write costs the same in a table of any size.
//   4. Record-by-record evaluation reads records by number and never moves the cursor.
//   5. The re-test of invariant 2's navigation is what drops a record that changed without
//      moving a change counter (another cursor's write inside a transaction). When no unit of
//      the table's data or BLOB file changed since the set was made or since this cursor's own
//      last write kept it in step (the files' change counts, TBufferedFile::UnitChanges, are
//      where MarkFilterSetCurrent left them) and every active filter is an expression answered
//      whole by index ranges whose answer depends on the record alone (no callback, no record
//      by record scan, no volatile value), each filter's bitmap holds exactly its answer for
//      every record, and a record of the set passes without the re-test.
//   6. Such a filter's answer depends on the bytes of the stored fields it reads and on nothing
//      else of the record (no computed field, no BLOB, whose text lies outside the record). A
//      write by this cursor that leaves those bytes as they were, while the set is current
//      (5), leaves every filter's bit as it was: RecomputeRangeAfterWrite then skips the
//      re-test, and the range and filter keys as well when the active key is the same.

#include <algorithm>
#include <array>
#include <cstring>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/support_dates.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/cursor/cursor_filter_link.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/cursor/key_bytes.h"
#include "engines/tarn/sql/exp_token.h"
#include "engines/tarn/sql/expression_evaluator.h"
#include "engines/tarn/sql/expression_parser.h"
#include "engines/tarn/sql/expression_rewriter.h"
#include "engines/tarn/sql/expression_verifier.h"
#include "engines/tarn/sql/field_data_source.h"

namespace tarn {

namespace {

constexpr size_t kMaxFilters = 64;
// Marker of a restricted evaluation: only the records already set are visited.
constexpr uint8_t kRestricted = 10;

void FilterColumnCallback(void* userData, const void* record, TExpToken& node) {
    static_cast<TDataCursor*>(userData)->FilterColumnValue(record, node);
}

// The verifier's column resolver: the cursor's fields, then RecordID and RecordHash.
bool ResolveFilterColumn(void* userData, TExpToken& node) {
    auto* cursor = static_cast<TDataCursor*>(userData);
    if (ResolveFieldColumn(static_cast<TFieldDataSource*>(cursor), node)) {
        return true;
    }
    for (int32_t pseudo : {-1, -2}) {
        const TFieldDescriptor* f = cursor->GetFieldDesc(pseudo);
        if (f != nullptr && CompareShortText(f->Name, node.ColumnName) == 0) {
            node.FieldNo = static_cast<int16_t>(pseudo);
            node.DataType = f->DataType;
            node.SubType = f->DataType == kFieldBytes ? stNone : f->SubType;
            node.DataSize = f->DataSize;
            node.Scale = 0;
            node.TableName.clear();
            return true;
        }
    }
    return false;
}

bool IsIntegerType(uint8_t type) {
    return type == vtSmallInt || type == vtInteger || type == vtWord || type == vtLargeInt;
}

bool ColumnReferenced(const TExpToken* node) {
    return ExpTokenTreeHasColumn(node);
}

// Clears the Origin links of a folded tree whose source tree is about to be freed.
void ForgetOrigins(TExpToken* node) {
    if (node == nullptr) {
        return;
    }
    node->Origin = nullptr;
    ForgetOrigins(node->Left);
    ForgetOrigins(node->Right);
    for (TExpToken* a : node->Arguments) {
        ForgetOrigins(a);
    }
}

}  // namespace

// --- The filter list ------------------------------------------------------------------------

size_t TDataCursor::FilterIndexOf(const TFilter* filter) const {
    for (size_t i = 0; i < FFilters.size(); ++i) {
        if (FFilters[i].get() == filter) {
            return i;
        }
    }
    Raise(TARN_NOSUCHFILTER);
}

TExpToken* TDataCursor::PrepareFilterText(const std::string& text, bool caseInsensitive,
                                          bool noPartialCompare) {
    TExpressionParser parser;
    parser.ErrorCode = TARN_INVALIDFILTER;
    parser.DatabaseName = FDatabaseName;
    parser.TableName = FTableName;
    parser.Context = "filter expression";
    parser.SetText(text, 1, 1);
    parser.NextToken();
    TExpTokenTree parsed(parser.ParseExpression(pfPredicates));
    if (!parser.TokenIs(tokEnd)) {
        parser.InvalidExpressionError(false);
    }
    TExpressionVerifier verifier;
    verifier.ErrorCode = TARN_INVALIDFILTER;
    verifier.DatabaseName = FDatabaseName;
    verifier.TableName = FTableName;
    verifier.Context = "filter expression";
    verifier.SetColumnCallback(this, &ResolveFilterColumn);
    // Filters allow unknown types: a NULL literal (Name IS NULL, Name = NULL) has none.
    verifier.Verify(parsed.get(), true, true);
    // The verifier turns a bare integer at the root into a comparison with TRUE; a filter's
    // value must be Boolean itself.
    TExpToken* root = parsed.get();
    const bool wrappedInteger = root->Kind == tkBinary && root->Code == ec::Equal &&
                                root->Left != nullptr && IsIntegerType(root->Left->DataType) &&
                                root->Right != nullptr && root->Right->Kind == tkConstant &&
                                root->Right->DataType == vtBoolean;
    if (root->DataType != vtBoolean || wrappedInteger) {
        RaiseError(TARN_INVALIDFILTER,
                   {.Database = FDatabaseName,
                    .Table = GetDisplayName(),
                    .Message = "filter expression must be a boolean expression"});
    }
    TExpToken* top = root;
    while (top->Kind == tkUnary && top->Code == ec::Not && top->Left != nullptr) {
        top = top->Left;
    }
    if (top->Kind == tkBinary && top->Code >= ec::Equal && top->Code <= ec::LessEqual &&
        ColumnReferenced(top->Right) && !ColumnReferenced(top->Left)) {
        ReverseComparison(top);
    }
    TExpToken* folded = FoldConstants(root, this, &FilterColumnCallback, FLocaleID, caseInsensitive,
                                      noPartialCompare);
    ForgetOrigins(folded);
    return folded;
}

TFilter* TDataCursor::AddFilter(void* userData, const std::string& text, TExpToken* tree,
                                bool ownsTree, TFilterCallback callback, bool afterOthers,
                                bool costEstimates, bool caseInsensitive, bool noPartialCompare) {
    CheckActive();
    if (FFilters.size() >= kMaxFilters) {
        Raise(TARN_INTERNALLIMIT);
    }
    TExpToken* expression = tree;
    bool owns = ownsTree;
    if (!text.empty()) {
        expression = PrepareFilterText(text, caseInsensitive, noPartialCompare);
        owns = true;
    } else if (tree == nullptr && callback == nullptr) {
        RaiseError(TARN_INVALIDFILTER, {.Database = FDatabaseName,
                                        .Table = GetDisplayName(),
                                        .Message = "invalid filter specified"});
    }
    if (FFilterLink == nullptr) {
        FFilterLink = std::make_unique<TCursorFilterLink>(*this);
    }
    TExpFilterTree* adapters = nullptr;
    TExpFilterNode* root = nullptr;
    if (expression != nullptr) {
        // The filter owns the adapters; they free the expression when it is owned.
        adapters = new TExpFilterTree(*this, expression, owns);
        root = adapters->Root();
    }
    std::unique_ptr<TFilter> filter;
    try {
        FFilterLink->SetEstimate(costEstimates);
        filter = std::make_unique<TFilter>(FFilterLink.get(), root != nullptr ? nullptr : callback,
                                           userData, true, afterOthers, true, root, text, true);
    } catch (...) {
        if (root != nullptr) {
            // A tree handed over goes back to the caller; a parsed one is ours to free.
            if (text.empty()) {
                adapters->KeepExpression();
            }
            root->FreeTree();
        }
        throw;
    }
    TFilter* added = filter.get();
    auto at = FFilters.end();
    if (!afterOthers) {
        at = std::find_if(FFilters.begin(), FFilters.end(),
                          [](const auto& f) { return f->AndWithEarlier(); });
    }
    FFilters.insert(at, std::move(filter));
    return added;
}

void TDataCursor::DropFilter(TFilter* filter) {
    CheckActive();
    if (filter == nullptr) {
        FFilters.clear();
    } else {
        FFilters.erase(FFilters.begin() + static_cast<std::ptrdiff_t>(FilterIndexOf(filter)));
    }
    UpdateFilteredFlag();
    RefreshFilteredSet(nullptr, false);
}

void TDataCursor::ActivateFilter(TFilter* filter) {
    CheckActive();
    if (filter != nullptr) {
        FilterIndexOf(filter);
        filter->Activate();
    } else {
        for (auto& f : FFilters) {
            f->Activate();
        }
    }
    UpdateFilteredFlag();
    const uint32_t start = TickCount();
    RefreshFilteredSet(filter, filter == nullptr);
    const uint32_t end = TickCount();
    FFilterTime = end > start ? (end - start) / 1000.0 : 0.0;
}

void TDataCursor::DeactivateFilter(TFilter* filter) {
    CheckActive();
    if (filter != nullptr) {
        FilterIndexOf(filter);
        filter->Deactivate();
    } else {
        for (auto& f : FFilters) {
            f->Deactivate();
        }
    }
    UpdateFilteredFlag();
    RefreshFilteredSet(nullptr, false);
}

void TDataCursor::SetFilterParams(TFilter* filter) {
    CheckActive();
    FilterIndexOf(filter);
    filter->RefreshValues();
    RefreshFilteredSet(filter, false);
}

void TDataCursor::RefreshFilteredSet(TFilter* rebuilt, bool rebuildAll) {
    TReadSection read(*this);
    // An after-others filter only tested what the filters before it accepted: when those
    // change, its bitmap would keep their old answers, so every filter is built again.
    rebuildAll = rebuildAll || std::any_of(FFilters.begin(), FFilters.end(), [](const auto& f) {
                     return f->Active() && f->AndWithEarlier() && f->OptimizeLevel() != 2;
                 });
    if (FFiltered) {
        // The set must be whole before one filter is added to it.
        const bool whole =
            !FFilterBitmapValid || rebuildAll || PhysicalRecordCount() != FFilterBitmap.Count();
        // The other filters' bitmaps answer for every record only if they did before.
        const bool current = whole || FilterSetCurrent();
        const uint64_t stamp = FilterSetStamp();
        if (whole) {
            FFilterBitmapValid = true;
            RebuildFilterBitmap();
        } else if (rebuilt != nullptr) {
            RebuildFilter(rebuilt);
        }
        FFilterBitmapValid = true;
        CountFilterBitmap();
        FinishWalkBounds();
        RebuildFilterKeys();
        if (current && FilterSetStamp() == stamp) {
            MarkFilterSetCurrent();
        }
    } else {
        FWalkBounded = false;
        ClearFilterKeys();
    }
    ResyncPosition();
}

void TDataCursor::UpdateFilteredFlag() {
    FFiltered =
        FIndexNumber == kRecordNumberOrder ||
        std::any_of(FFilters.begin(), FFilters.end(), [](const auto& f) { return f->Active(); });
}

bool TDataCursor::HasActiveCallbackFilter() const {
    return std::any_of(FFilters.begin(), FFilters.end(),
                       [](const auto& f) { return f->Active() && f->IsCallback(); });
}

// --- Bitmaps ----------------------------------------------------------------------------------

void TDataCursor::ComputeRangeBitmap() {
    if (!FRangeActive || FIndexNumber == kRecordNumberOrder) {
        FFilterBitmap2.SetCount(PhysicalRecordCount());
        FFilterBitmap2.SetAll();
        return;
    }
    MarkKeyRange(FRangeStartKey.data(), FRangeEndKey.data(), FFilterBitmap2);
}

void TDataCursor::MarkKeyRange(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap) {
    const int32_t slots = PhysicalRecordCount();
    bitmap.SetCount(slots);
    bitmap.ClearAll();
    if (FIndexNumber == kRecordNumberOrder || CompareIndexKeys(low, high, FKeyLength) > 0) {
        return;
    }
    TReadSection read(*this);
    const bool walkMarks = FWalkMarking && FIndexNumber == FWalkIndex;
    if (walkMarks) {
        if (FWalkLow.empty() || CompareIndexKeys(low, FWalkLow.data(), FKeyLength) < 0) {
            FWalkLow.assign(low, low + FKeyLength);
        }
        if (FWalkHigh.empty() || CompareIndexKeys(high, FWalkHigh.data(), FKeyLength) > 0) {
            FWalkHigh.assign(high, high + FKeyLength);
        }
        FWalkMarks.SetCount(slots);
        ++FWalkRanges;
    }
    TPosition pos;
    if (!Seek(low, FKeyLength, TSeek::FirstNotBelow, pos, false)) {
        return;
    }
    const auto markLeaves = [&] {
        // A damaged leaf chain may run in a circle.
        for (int32_t pages = 0; pages <= GetIndexPageCount(); ++pages) {
            TPageRef page = ReadPage(pos.Page);
            const int32_t n = page->GetKeyCount();
            // A leaf's keys rise: when its last key is within the range, all of them are.
            const bool wholePage =
                n >= pos.Pos && CompareIndexKeys(page->GetKey(n), high, FKeyLength) <= 0;
            for (int32_t i = pos.Pos; i <= n; ++i) {
                if (!wholePage && CompareIndexKeys(page->GetKey(i), high, FKeyLength) > 0) {
                    return;
                }
                const int32_t link = page->GetKeyLink(i);
                if (link >= 1 && link <= slots) {
                    bitmap.SetBit(link);
                }
            }
            pos.Page = page->GetNextPage();
            pos.Pos = 1;
            if (pos.Page == 0) {
                return;
            }
        }
        RaiseIndexCorrupt();
    };
    markLeaves();
    if (walkMarks) {
        // The walk's marks take the range's records, counting those not marked before.
        const int32_t before = FWalkMarks.CountSet();
        FWalkMarks.OrWith(bitmap);
        FWalkMarked += FWalkMarks.CountSet() - before;
    }
}

void TDataCursor::RebuildOneFilter(TFilter& filter, bool rangeReady) {
    struct TBuilding {
        int32_t& Depth;
        explicit TBuilding(int32_t& d) : Depth(d) { ++Depth; }
        ~TBuilding() { --Depth; }
    } building(FFilterBuildDepth);
    const int32_t slots = PhysicalRecordCount();
    if (!filter.Active() || slots == 0) {
        return;
    }
    FFilterBitmap.SetCount(slots);
    TRecordsBitmap& bitmap = *filter.Bitmap();
    bool restricted = false;
    if (FRangeActive && FIndexNumber != kRecordNumberOrder) {
        if (!rangeReady) {
            ComputeRangeBitmap();
        }
        bitmap.Assign(FFilterBitmap2);
        restricted = true;
    } else {
        bitmap.SetCount(slots);
        bitmap.SetAll();
    }
    if (filter.OptimizeLevel() != 2 && filter.AndWithEarlier()) {
        for (const auto& earlier : FFilters) {
            if (earlier.get() == &filter) {
                break;
            }
            if (!earlier->Active()) {
                continue;
            }
            TRecordsBitmap& other = *earlier->Bitmap();
            other.SetCount(slots);
            if (restricted) {
                bitmap.AndWith(other);
            } else {
                bitmap.Assign(other);
                restricted = true;
            }
        }
    }
    filter.Evaluate(restricted ? kRestricted : 0);
}

namespace {

// Marks are gathered only while a set is built.
struct TWalkMarking {
    bool& Marking;
    explicit TWalkMarking(bool& m) : Marking(m) {}
    ~TWalkMarking() { Marking = false; }
};

}  // namespace

void TDataCursor::RebuildFilter(TFilter* filter) {
    FilterIndexOf(filter);
    BeginWalkMarks();
    TWalkMarking marking(FWalkMarking);
    RebuildOneFilter(*filter, false);
}

void TDataCursor::RebuildFilterBitmap() {
    const int32_t slots = PhysicalRecordCount();
    if (!FFiltered || slots == 0) {
        return;
    }
    BeginWalkMarks();
    TWalkMarking marking(FWalkMarking);
    FFilterBitmap.SetCount(slots);
    ComputeRangeBitmap();
    for (const auto& f : FFilters) {
        RebuildOneFilter(*f, true);
    }
}

void TDataCursor::CountFilterBitmap() {
    if (!FFiltered) {
        return;
    }
    const int32_t slots = PhysicalRecordCount();
    if (slots == 0) {
        FFilterBitmap.SetCount(0);
        FFilteredCount = 0;
        return;
    }
    FFilterBitmap.SetCount(slots);
    const bool range = FRangeActive && FIndexNumber != kRecordNumberOrder;
    if (range) {
        if (FFilterBitmap2.Count() != slots) {
            ComputeRangeBitmap();
        }
        FFilterBitmap.Assign(FFilterBitmap2);
    } else {
        FFilterBitmap.SetAll();
    }
    bool any = false;
    for (const auto& f : FFilters) {
        if (f->Active()) {
            f->Bitmap()->SetCount(slots);
            FFilterBitmap.AndWith(*f->Bitmap());
            any = true;
        }
    }
    if (range) {
        FFilteredCount = std::min<int64_t>(FFilterBitmap.CountSet(), Data().RecordCount());
    } else {
        FFilteredCount = any ? FFilterBitmap.CountSet() : Data().RecordCount();
    }
}

[[gnu::hot]] bool TDataCursor::EnsureFilterBitmap() {
    if (!FFiltered || FFilterBuildDepth > 0 ||
        (FFilterBitmapValid && FFilterBitmap.Count() == PhysicalRecordCount())) {
        return false;
    }
    // Valid first: a change noticed while the set is built makes it stale again (invariant 2).
    FFilterBitmapValid = true;
    const uint64_t stamp = FilterSetStamp();
    RebuildFilterBitmap();
    CountFilterBitmap();
    FinishWalkBounds();
    RebuildFilterKeys();
    if (FilterSetStamp() == stamp) {
        MarkFilterSetCurrent();
    }
    return true;
}

[[gnu::hot]] uint64_t TDataCursor::FilterSetStamp() const {
    const TBufferedFile* blob = FTable->Blob();
    return Data().UnitChanges() + (blob != nullptr && blob->IsOpen() ? blob->UnitChanges() : 0);
}

void TDataCursor::MarkFilterSetCurrent() {
    FFilterSetStamp = FilterSetStamp();
    FFilterSetExact = std::all_of(FFilters.begin(), FFilters.end(), [](const auto& f) {
        return !f->Active() || (!f->IsCallback() && f->OptimizeLevel() == 2 &&
                                !ExpTokenTreeHasVolatileValue(FilterExpression(*f)));
    });
    // Such a filter's answer is a function of the record's bytes it reads (design note 6).
    FFilterReadSpans.clear();
    FFilterReadSpansKnown =
        FFilterSetExact && std::all_of(FFilters.begin(), FFilters.end(), [&](const auto& f) {
            return !f->Active() || AddFilterReadSpans(FilterExpression(*f));
        });
}

bool TDataCursor::AddFilterReadSpans(const TExpToken* tree) {
    if (tree == nullptr || tree->Kind == tkConstant) {
        return true;
    }
    if (tree->Kind == tkColumn) {
        // By position, as the evaluation reads it (FilterColumnValue).
        const TFieldDescriptor* f = FieldAtPosition(tree->FieldNo);
        if (tree->FieldNo == 0 || f == nullptr || f->DataType == kFieldBlob || f->IsComputed() ||
            ComputedExpression(tree->FieldNo) != nullptr) {
            return false;
        }
        // The presence byte and the value (RecordID and RecordHash have no presence byte:
        // one byte more of the header is compared).
        const auto length = static_cast<uint32_t>(f->DataSize) + 1;
        if (f->Offset + length > static_cast<uint32_t>(Data().RecordLength())) {
            return false;
        }
        FFilterReadSpans.emplace_back(f->Offset, length);
        return true;
    }
    if (tree->Kind == tkReserved) {
        return false;
    }
    if (!AddFilterReadSpans(tree->Left) || !AddFilterReadSpans(tree->Right)) {
        return false;
    }
    return std::all_of(tree->Arguments.begin(), tree->Arguments.end(),
                       [&](const TExpToken* arg) { return AddFilterReadSpans(arg); });
}

bool TDataCursor::FiltersReadSame(const uint8_t* a, const uint8_t* b) const {
    return FFilterReadSpansKnown &&
           std::all_of(FFilterReadSpans.begin(), FFilterReadSpans.end(), [&](const auto& span) {
               return !BytesDiffer(a + span.first, b + span.first, span.second);
           });
}

[[gnu::hot]] bool TDataCursor::FilterSetCurrent() const {
    return FFilterBitmapValid && FFilterSetExact && FFilterSetStamp == FilterSetStamp();
}

// --- Walk bounds ----------------------------------------------------------------------------------

void TDataCursor::BeginWalkMarks() {
    FWalkBounded = false;
    FWalkMarking = FIndexNumber != kRecordNumberOrder;
    FWalkIndex = FWalkMarking ? FIndexNumber : -1;
    FWalkRanges = 0;
    FWalkMarked = 0;
    FWalkLow.clear();
    FWalkHigh.clear();
    FWalkMarks.SetCount(0);
}

void TDataCursor::FinishWalkBounds() {
    FWalkBounded = false;
    if (!FFiltered || FIndexNumber == kRecordNumberOrder || FWalkIndex != FIndexNumber ||
        FWalkLow.empty() || FWalkHigh.empty()) {
        return;
    }
    // Every record of the set must be marked: a word at a time, from one word holding a
    // record of the set to the next (bits beyond a bitmap's count read as clear).
    const int32_t markWords = FWalkMarks.WordCount();
    for (int32_t n = 0; FFilterBitmap.FindNextSet(n);) {
        const int32_t w = (n - 1) / 32;
        const uint32_t marked = w < markWords ? FWalkMarks.Word(w) : 0;
        if ((FFilterBitmap.Word(w) & ~marked) != 0) {
            return;
        }
        n = (w + 1) * 32;
    }
    FWalkBounded = true;
}

void TDataCursor::FollowWalkBounds(int32_t recordNumber, const uint8_t* record) {
    if (FWalkIndex != FIndexNumber || FWalkLow.empty() || FWalkHigh.empty()) {
        return;
    }
    std::array<uint8_t, kMaxKeySize> key;
    BuildKeyFromRecord(record, key.data());
    const bool inside = CompareIndexKeys(key.data(), FWalkLow.data(), FKeyLength) >= 0 &&
                        CompareIndexKeys(key.data(), FWalkHigh.data(), FKeyLength) <= 0;
    if (inside) {
        if (recordNumber > FWalkMarks.Count()) {
            FWalkMarks.SetCount(PhysicalRecordCount());
        }
        FWalkMarks.SetBit(recordNumber);
        return;
    }
    if (recordNumber <= FWalkMarks.Count()) {
        FWalkMarks.ClearBit(recordNumber);
    }
    if (Accepts(recordNumber)) {
        FWalkBounded = false;
    }
}

bool TDataCursor::WalkBoundsApply() const {
    return FWalkBounded && FFiltered && FFilterBitmapValid && FWalkIndex == FIndexNumber &&
           FIndexNumber != kRecordNumberOrder;
}

bool TDataCursor::BeyondWalk(const uint8_t* key, bool forward) const {
    if (!WalkBoundsApply()) {
        return false;
    }
    return forward ? CompareIndexKeys(key, FWalkHigh.data(), FKeyLength) > 0
                   : CompareIndexKeys(key, FWalkLow.data(), FKeyLength) < 0;
}

bool TDataCursor::BeyondWalk(const TPosition& pos, bool forward) {
    if (!WalkBoundsApply()) {
        return false;
    }
    TPageRef page = ReadPage(pos.Page);
    return BeyondWalk(page->GetKey(pos.Pos), forward);
}

[[gnu::hot]] bool TDataCursor::Accepts(int32_t recordNumber) const {
    if (!FFiltered) {
        return true;
    }
    return recordNumber >= 1 && recordNumber <= FFilterBitmap.Count() &&
           FFilterBitmap.GetBit(recordNumber);
}

bool TDataCursor::InRange(const uint8_t* record) const {
    if (!FRangeActive || FIndexNumber == kRecordNumberOrder) {
        return true;
    }
    std::vector<uint8_t> key(FKeyLength);
    BuildKeyFromRecord(record, key.data());
    return CompareIndexKeys(key.data(), FRangeStartKey.data(), FKeyLength) >= 0 &&
           CompareIndexKeys(key.data(), FRangeEndKey.data(), FKeyLength) <= 0;
}

// --- Record-by-record evaluation --------------------------------------------------------------

void TDataCursor::FilterColumnValue(const void* record, TExpToken& node) {
    if (node.FieldNo < 0) {
        // RecordID and RecordHash lie in the record header, without a presence byte.
        const TFieldDescriptor* f = GetFieldDesc(node.FieldNo);
        node.ClearData();
        node.IsNull = f == nullptr;
        if (f != nullptr) {
            std::memcpy(node.Data(), static_cast<const uint8_t*>(record) + f->Offset, f->DataSize);
        }
        return;
    }
    ReadFieldColumn(static_cast<TFieldDataSource*>(this), record, node);
}

bool TDataCursor::EvaluateRecordFilter(const uint8_t* record, int32_t recordNumber,
                                       TFilterCallback callback, void* userData, TExpToken* tree,
                                       TRecordsBitmap* bitmap) {
    bool accepted = false;
    if (callback != nullptr) {
        accepted = callback(userData, this, record, recordNumber);
    } else if (tree != nullptr) {
        EvaluateExpression(tree, record, this, &FilterColumnCallback, FLocaleID);
        accepted = !tree->IsNull && tree->Get<int16_t>() != 0;
    }
    if (!accepted && bitmap != nullptr) {
        bitmap->ClearBit(recordNumber);
    }
    return accepted;
}

void TDataCursor::EvaluateRecords(TRecordsBitmap& bitmap, TExpToken* tree, TFilterCallback callback,
                                  void* userData, uint8_t marker) {
    TReadSection read(*this);
    const int32_t slots = PhysicalRecordCount();
    bitmap.SetCount(slots);
    if (marker != kRestricted) {
        bitmap.SetAll();
    }
    const int32_t toVisit = marker == kRestricted ? bitmap.CountSet() : slots;
    const int32_t limit = std::max<int32_t>(1, Engine().Settings().TableMaxReadLockCount);
    const int32_t every = std::max(1, toVisit / limit);
    std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()));
    int32_t visited = 0;
    for (int32_t n = 0; bitmap.FindNextSet(n);) {
        try {
            if (!ReadRecordByNumber(n, record.data())) {
                bitmap.ClearBit(n);
            } else {
                EvaluateRecordFilter(record.data(), n, callback, userData, tree, &bitmap);
            }
        } catch (const ETarnEngineError& e) {
            // A record deleted while it was read or tested is simply not in the set.
            if (e.ErrorCode() != TARN_KEYORRECDELETED) {
                throw;
            }
            bitmap.ClearBit(n);
        }
        // Writers of other processes get in between: the read lock is given up and taken
        // again (which also notices their changes).
        if (++visited % every == 0 && !NoSharedLocks()) {
            FTable->UnlockRead();
            FTable->LockRead();
        }
    }
}

void TDataCursor::RemoveDeletedRecords(TRecordsBitmap& bitmap) {
    TReadSection read(*this);
    for (int32_t n = 0; bitmap.FindNextSet(n);) {
        if (!ReadRecordByNumber(n, nullptr)) {
            bitmap.ClearBit(n);
        }
    }
}

// --- Upkeep after writes ------------------------------------------------------------------------

bool TDataCursor::RecordPassesFilters(int32_t recordNumber, const uint8_t* record) {
    const int32_t slots = PhysicalRecordCount();
    if (slots == 0) {
        return false;
    }
    // A cached copy's own status marks a live record (as ReadRecordByNumber reads it).
    if (record[0] != 0 && record[0] != kCachedCopyStatus) {
        FilterRecordDeleted(recordNumber);
        return false;
    }
    bool accepted = true;
    if (FRangeActive && FIndexNumber != kRecordNumberOrder) {
        accepted = InRange(record);
        if (FFilterBitmap2.Count() == slots) {
            if (accepted) {
                FFilterBitmap2.SetBit(recordNumber);
            } else {
                FFilterBitmap2.ClearBit(recordNumber);
            }
        }
    }
    if (!FFiltered) {
        return accepted;
    }
    // Every filter is asked, so that each bitmap follows the record.
    for (const auto& f : FFilters) {
        if (f->Active() && !f->EvaluateRecord(recordNumber, record)) {
            accepted = false;
        }
    }
    return accepted;
}

void TDataCursor::FilterRecordWritten(int32_t recordNumber, const uint8_t* record) {
    FFilterBitmap.SetCount(PhysicalRecordCount());
    RecordPassesFilters(recordNumber, record);
}

void TDataCursor::FilterRecordDeleted(int32_t recordNumber) {
    FFilterBitmap2.ClearBit(recordNumber);
    for (const auto& f : FFilters) {
        if (f->Active()) {
            f->ClearRecord(recordNumber);
        }
    }
    // The count is made again by the caller (CountFilterBitmap, or the table's record count in
    // record-number order without filters).
    FFilterBitmap.ClearBit(recordNumber);
}

[[gnu::hot]] void TDataCursor::RecomputeRangeAfterWrite(int32_t recordNumber,
                                                        const uint8_t* newRecord,
                                                        const uint8_t* oldRecord, bool answersKept,
                                                        bool keyKept) {
    if (!FFiltered || !FFilterBitmapValid) {
        return;
    }
    if (answersKept && keyKept) {
        return;
    }
    if (answersKept && SetFollowsOneRecord()) {
        // The bits and the count stay; the record's key moved in the active index.
        FollowWalkBounds(recordNumber, newRecord);
        UpdateFilterKey(recordNumber, newRecord, oldRecord);
        return;
    }
    const bool anyActive =
        std::any_of(FFilters.begin(), FFilters.end(), [](const auto& f) { return f->Active(); });
    if (!anyActive) {
        // Record-number order alone: the new slot joins the set.
        FFilterBitmap.SetCount(PhysicalRecordCount());
        FFilterBitmap.SetBit(recordNumber);
        FFilteredCount = Data().RecordCount();
        return;
    }
    if (SetFollowsOneRecord()) {
        const bool was = FFilterBitmap.GetBit(recordNumber);
        if (RecordPassesFilters(recordNumber, newRecord)) {
            FFilterBitmap.SetBit(recordNumber);
        } else {
            FFilterBitmap.ClearBit(recordNumber);
        }
        FFilteredCount += static_cast<int64_t>(FFilterBitmap.GetBit(recordNumber)) - was;
    } else {
        FilterRecordWritten(recordNumber, newRecord);
        CountFilterBitmap();
    }
    FollowWalkBounds(recordNumber, newRecord);
    UpdateFilterKey(recordNumber, newRecord, oldRecord);
}

bool TDataCursor::SetFollowsOneRecord() const {
    // Without a range every bit of the set is the AND of the filters' bits for its slot, so a
    // change of one record changes the count by that record's bit alone; a new slot, or a range
    // (whose count is capped by the table's), has the set counted again.
    const int32_t slots = PhysicalRecordCount();
    if ((FRangeActive && FIndexNumber != kRecordNumberOrder) || FFilterBitmap.Count() != slots) {
        return false;
    }
    return std::all_of(FFilters.begin(), FFilters.end(), [&](const auto& f) {
        return !f->Active() || f->Bitmap()->Count() == slots;
    });
}

void TDataCursor::RecomputeRangeAfterDelete(int32_t recordNumber, const uint8_t* record) {
    if (!FFiltered || !FFilterBitmapValid) {
        return;
    }
    const bool incremental = SetFollowsOneRecord();
    const bool was = recordNumber >= 1 && recordNumber <= FFilterBitmap.Count() &&
                     FFilterBitmap.GetBit(recordNumber);
    FilterRecordDeleted(recordNumber);
    const bool anyActive =
        std::any_of(FFilters.begin(), FFilters.end(), [](const auto& f) { return f->Active(); });
    if (anyActive && incremental) {
        FFilteredCount -= was ? 1 : 0;
    } else if (anyActive) {
        CountFilterBitmap();
    } else {
        FFilteredCount = Data().RecordCount();
    }
    RemoveFilterKey(record);
}

void TDataCursor::RerateFilters() {
    // A filter's tree remembers which of its conditions an index answers: with that index
    // gone the optimiser would read another index's keys as the condition's, and a new index
    // would go unused.
    for (const auto& f : FFilters) {
        OptimizeExpression(FilterExpression(*f), false);
    }
    FFilterBitmapValid = false;
    ClearFilterKeys();
}

// --- Filter keys ------------------------------------------------------------------------------

void TDataCursor::ClearFilterKeys() {
    FFilterKeys.clear();
    FFilterIndex = -1;
    FFilterKeyAt = -1;
}

bool TDataCursor::UsesFilterKeys() const {
    return FFiltered && !FFilterKeys.empty() && FFilterIndex == FIndexNumber &&
           FIndexNumber != kRecordNumberOrder;
}

void TDataCursor::RebuildFilterKeys() {
    ClearFilterKeys();
    const int32_t slots = PhysicalRecordCount();
    // One marked range that the set fills for the most part: the bounded walk steps over few
    // keys the set lacks, without reading the set's records to make the list.
    if (!FFiltered || slots == 0 || FIndexNumber == kRecordNumberOrder || FRangeActive ||
        FFilteredCount <= 0 ||
        FFilteredCount * 100.0 / slots > Engine().Settings().TableFilterIndexThreshhold) {
        return;
    }
    // A marked range that the set fills whole: every entry of the walk's span is in the set,
    // so a plain step visits nothing a list would skip, and the list would only cost its making.
    if (WalkBoundsApply() && FWalkRanges == 1 && FFilteredCount >= FWalkMarked) {
        return;
    }
    TReadSection read(*this);
    FFilterKeyStride = static_cast<size_t>(FKeyLength);
    FFilterKeys.reserve(static_cast<size_t>(FFilteredCount) * FFilterKeyStride);
    // One marked range that the set fills for the most part: its index entries are the set's
    // keys in order, without reading the records.
    if (WalkBoundsApply() && FWalkRanges == 1 && FFilteredCount * 4 >= FWalkMarked &&
        CollectBoundedKeys()) {
        FFilterIndex = FIndexNumber;
        return;
    }
    FFilterKeys.clear();
    std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()));
    for (int32_t n = 0; FFilterBitmap.FindNextSet(n);) {
        if (ReadRecordByNumber(n, record.data())) {
            const size_t at = FFilterKeys.size();
            FFilterKeys.resize(at + FFilterKeyStride);
            BuildKeyFromRecord(record.data(), FFilterKeys.data() + at);
        }
    }
    // Records added in key order come out of the set already sorted; otherwise the entries
    // are ordered through a permutation and copied once.
    const auto count = static_cast<size_t>(FilterKeyCount());
    const auto before = [this](size_t a, size_t b) {
        return CompareIndexKeys(FilterKey(a), FilterKey(b), FKeyLength) < 0;
    };
    bool sorted = true;
    for (size_t i = 1; i < count && sorted; ++i) {
        sorted = !before(i, i - 1);
    }
    if (!sorted) {
        std::vector<size_t> order(count);
        for (size_t i = 0; i < count; ++i) {
            order[i] = i;
        }
        std::sort(order.begin(), order.end(), before);
        std::vector<uint8_t> keys(FFilterKeys.size());
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(keys.data() + i * FFilterKeyStride, FilterKey(order[i]), FFilterKeyStride);
        }
        FFilterKeys.swap(keys);
    }
    FFilterIndex = FIndexNumber;
}

bool TDataCursor::CollectBoundedKeys() {
    TPosition pos;
    if (!Seek(FWalkLow.data(), FKeyLength, TSeek::FirstNotBelow, pos, false)) {
        return true;
    }
    // A damaged leaf chain may run in a circle: the list is then made from the records.
    for (int32_t pages = 0; pages <= GetIndexPageCount(); ++pages) {
        TPageRef page = ReadPage(pos.Page);
        const int32_t n = page->GetKeyCount();
        for (int32_t i = pos.Pos; i <= n; ++i) {
            const uint8_t* key = page->GetKey(i);
            if (CompareIndexKeys(key, FWalkHigh.data(), FKeyLength) > 0) {
                return true;
            }
            if (Accepts(page->GetKeyLink(i))) {
                FFilterKeys.insert(FFilterKeys.end(), key, key + FFilterKeyStride);
            }
        }
        pos.Page = page->GetNextPage();
        pos.Pos = 1;
        if (pos.Page == 0) {
            return true;
        }
    }
    return false;
}

bool TDataCursor::FindFilterKey(const uint8_t* key, int32_t& position) const {
    int32_t low = 0;
    int32_t high = FilterKeyCount();
    while (low < high) {
        const int32_t mid = low + (high - low) / 2;
        if (CompareIndexKeys(FilterKey(static_cast<size_t>(mid)), key, FKeyLength) < 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    position = low;
    return low < FilterKeyCount() &&
           CompareIndexKeys(FilterKey(static_cast<size_t>(low)), key, FKeyLength) == 0;
}

void TDataCursor::UpdateFilterKey(int32_t recordNumber, const uint8_t* newRecord,
                                  const uint8_t* oldRecord) {
    if (!UsesFilterKeys()) {
        return;
    }
    RemoveFilterKey(oldRecord);
    if (Accepts(recordNumber)) {
        std::vector<uint8_t> key(FKeyLength);
        BuildKeyFromRecord(newRecord, key.data());
        int32_t at = 0;
        if (!FindFilterKey(key.data(), at)) {
            FFilterKeys.insert(
                FFilterKeys.begin() +
                    static_cast<ptrdiff_t>(static_cast<size_t>(at) * FFilterKeyStride),
                key.begin(), key.end());
        }
    }
}

void TDataCursor::RemoveFilterKey(const uint8_t* record) {
    if (!UsesFilterKeys() || record == nullptr) {
        return;
    }
    std::vector<uint8_t> key(FKeyLength);
    BuildKeyFromRecord(record, key.data());
    int32_t at = 0;
    if (FindFilterKey(key.data(), at)) {
        const auto from = FFilterKeys.begin() +
                          static_cast<ptrdiff_t>(static_cast<size_t>(at) * FFilterKeyStride);
        FFilterKeys.erase(from, from + static_cast<ptrdiff_t>(FFilterKeyStride));
    }
}

bool TDataCursor::TakeFilterKey(size_t entry, bool fromNeighbour) {
    TPosition pos;
    // A copy: what the seek below reads may rebuild the list.
    std::array<uint8_t, kMaxKeySize> key;
    std::memcpy(key.data(), FilterKey(entry), FFilterKeyStride);
    if (fromNeighbour) {
        // Stepping forward from a key below this one: when the next key of the leaf is this
        // one, it is the first key not below it, which the seek would find too.
        const TPosition savedPos = FCurrent;
        const int32_t savedNumber = FRecordNumber;
        std::array<uint8_t, kMaxKeySize> savedKey;
        std::memcpy(savedKey.data(), FCurrentKey.data(), FKeyLength);
        if (StepWithinPage(true)) {
            if (CompareIndexKeys(FCurrentKey.data(), key.data(), FKeyLength) == 0) {
                return true;
            }
            FCurrent = savedPos;
            FRecordNumber = savedNumber;
            std::memcpy(FCurrentKey.data(), savedKey.data(), FKeyLength);
        }
    }
    if (!Seek(key.data(), FKeyLength, TSeek::FirstNotBelow, pos, false)) {
        return false;
    }
    {
        TPageRef page = ReadPage(pos.Page);
        if (CompareIndexKeys(page->GetKey(pos.Pos), key.data(), FKeyLength) != 0) {
            return false;
        }
    }
    TakePosition(pos);
    return true;
}

bool TDataCursor::EdgeFilterKey(bool first) {
    // An entry whose key left the index (written elsewhere) is passed over.
    const int32_t count = FilterKeyCount();
    for (int32_t i = 0; i < count; ++i) {
        if (TakeFilterKey(static_cast<size_t>(first ? i : count - 1 - i))) {
            FFilterKeyAt = first ? i : count - 1 - i;
            return true;
        }
    }
    return false;
}

bool TDataCursor::StepFilterKey(bool forward) {
    // The list is found again by the current key: entries come and go with the writes.
    // The entry the last step took is checked first: the keys are distinct, so an entry equal
    // to the current key is the one the search would find.
    int32_t at = FFilterKeyAt;
    bool found =
        at >= 0 && at < FilterKeyCount() &&
        CompareIndexKeys(FilterKey(static_cast<size_t>(at)), FCurrentKey.data(), FKeyLength) == 0;
    if (!found) {
        found = FindFilterKey(FCurrentKey.data(), at);
    }
    // Every key before `next` is at most the current key, so a forward step may first look at
    // the current key's neighbour on its leaf.
    const bool neighbour = forward;
    int32_t next = forward ? (found ? at + 1 : at) : at - 1;
    for (; next >= 0 && next < FilterKeyCount(); next += forward ? 1 : -1) {
        if (TakeFilterKey(static_cast<size_t>(next), neighbour)) {
            FFilterKeyAt = next;
            return true;
        }
    }
    return false;
}

// --- Navigation over the filtered set ------------------------------------------------------------

bool TDataCursor::SkipRejected(bool forward) {
    const int direction = forward ? kReadForward : kReadBackward;
    for (;;) {
        FCurrentRecordUnread = false;
        const bool live = FRecordNumber != 0 &&
                          ReadRecordByNumber(FRecordNumber, FCurrentRecord.data(), direction);
        if (!live) {
            std::fill(FCurrentRecord.begin(), FCurrentRecord.end(), 0);
        }
        if (!FFiltered) {
            return true;
        }
        // A record whose status byte is set (a cached copy's) is left to the re-test, which
        // decides on that byte as well.
        if (live && ((FCurrentRecord[0] == 0 && FilterSetCurrent()) ||
                     RecordPassesFilters(FRecordNumber, FCurrentRecord.data()))) {
            return true;
        }
        // The record left the set since the bitmaps were built. A live record keeps each
        // filter's own answer, which RecordPassesFilters has just put in its bitmap: clearing
        // its bit in all of them would lose it for good from a filter that still accepts it,
        // and the set would stay short once the filter that rejected it is gone.
        if (live) {
            RemoveFilterKey(FCurrentRecord.data());
            FFilterBitmap.ClearBit(FRecordNumber);
        } else {
            FilterRecordDeleted(FRecordNumber);
        }
        if (std::any_of(FFilters.begin(), FFilters.end(),
                        [](const auto& f) { return f->Active(); })) {
            CountFilterBitmap();
        } else {
            FFilteredCount = Data().RecordCount();
        }
        if (!StepActive(forward)) {
            return false;
        }
    }
}

void TDataCursor::ResyncPosition() {
    if (FBof) {
        if (GoToFirst() && SkipRejected(true)) {
            FBof = true;
            FEof = false;
        } else {
            SetEmpty();
        }
        return;
    }
    if (FEof) {
        if (GoToLast() && SkipRejected(false)) {
            FBof = false;
            FEof = true;
        } else {
            SetEmpty();
        }
        return;
    }
    bool ok;
    if (FIndexNumber == kRecordNumberOrder) {
        int32_t n = FRecordNumber;
        ok = Accepts(n) || RecordNumberNext(n, true) || RecordNumberNext(n, false);
        if (ok) {
            FRecordNumber = n;
            std::memcpy(FCurrentKey.data(), &n, 4);
        }
    } else {
        const std::vector<uint8_t> key = FCurrentKey;
        SearchKey(key.data(), FKeyLength, true);
        ok = !(FBof && FEof);
    }
    if (ok && !FEof && SkipRejected(true)) {
        FBof = FEof = false;
        return;
    }
    if (GoToLast() && SkipRejected(false)) {
        FBof = false;
        FEof = true;
    } else {
        SetEmpty();
    }
}

}  // namespace tarn
