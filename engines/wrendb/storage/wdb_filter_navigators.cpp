#include "engines/wrendb/storage/wdb_filter_navigators.h"

// Design notes.
//
// Index walks are written in value order: "forward" starts at the lowest value and walks
// towards the highest, whatever the direction the index's first column sorts in. A descending
// index is walked from its last key backwards; every compare of a key with the search values is
// turned back into value order (CompareValue). NULL sorts first in value order on both kinds of
// index, so walks from the highest value stop at the NULL keys and walks from the lowest value
// skip them.
//
// Invariants:
// 1. A select empties its bitmap before it fills it, and again whenever the walk restarts.
// 2. Only row numbers within the bitmap's Size are ever set.
// 3. A row buffer taken from the row file is released before the next one is taken.

#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_contained_value.h"
#include "engines/wrendb/foundation/wdb_value.h"
#include "engines/wrendb/foundation/wdb_word_list.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/storage/wdb_expr_filter.h"
#include "engines/wrendb/storage/wdb_local_filters.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

namespace {

// Scans that restart this often give up: the files keep changing under them.
constexpr int32_t kMaxScanRetries = 1000;

// Calls read(n, run) for each member n of set up to highest in ascending order until read
// returns false; run is set.GetRunLength(n, 1 << 16): the members right after n (1 when
// none). The end of a run is found once for all of its members (counting the rest of the run
// at each member made a dense selection cost its length at every row), and the members of a
// run are stepped to without a search.
template <typename Read>
void ReadMembersWithRuns(const TWDBSparseBitmap& set, int32_t highest, Read&& read) {
    constexpr int64_t kMaxRun = 1 << 16;
    int64_t n = 0;
    int64_t end = 0;  // the first number above the current run that is not a member
    for (;;) {
        if (n + 1 < end && n < set.Size()) {
            ++n;
        } else if (!set.FindNext(n)) {
            return;
        }
        if (n > highest) {
            return;
        }
        int32_t run = 1;
        if (n < set.Size()) {
            if (n >= end) {
                end = n;
                if (!set.FindNextClear(end)) {
                    // A tree set to its last number: the run is counted here alone.
                    end = 0;
                    run = set.GetRunLength(n, kMaxRun);
                }
            }
            if (end > n) {
                run = static_cast<int32_t>(std::clamp<int64_t>(end - n - 1, 1, kMaxRun));
            }
        }
        if (!read(static_cast<int32_t>(n), run)) {
            return;
        }
    }
}

// The value an evaluated operand holds; a missing operand reads as NULL.
const TWDBValue& OperandValue(TWDBExprToken* token) {
    static const TWDBContainedValue& nullValue = *[] {
        static TWDBContainedValue value(1);
        value.SetNull(true);
        return &value;
    }();
    TWDBValue* value = token != nullptr ? token->BoundValue() : nullptr;
    if (value != nullptr) {
        return *value;
    }
    return nullValue;
}

char16_t EscapeOf(TWDBExprToken* like) {
    if (like->ItemCount() > 2 && like->Item(2) != nullptr) {
        const std::u16string text = OperandValue(like->Item(2)).GetAsString();
        if (!text.empty()) {
            return text[0];
        }
    }
    return 0;
}

}  // namespace

int32_t LikePrefix(const std::u16string& pattern, char16_t escape, std::u16string& prefix) {
    prefix = pattern;
    return StripTrailingWildcards(prefix, u'%', escape);
}

// ---- TWDBFilterRowsetNavigator ----

TWDBFilterRowsetNavigator::TWDBFilterRowsetNavigator(TWDBTableManager& manager)
    : FManager(&manager) {}

template <typename Walk, typename Visit>
void TWDBFilterRowsetNavigator::ForEachLiveRow(Walk&& walk, Visit&& visit) {
    ForEachLiveRow(std::forward<Walk>(walk), std::forward<Visit>(visit), nullptr);
}

template <typename Walk, typename Visit, typename Peek>
void TWDBFilterRowsetNavigator::ForEachLiveRow(Walk&& walk, Visit&& visit, Peek&& peek) {
    constexpr bool kPeeks = !std::is_same_v<std::remove_cvref_t<Peek>, std::nullptr_t>;
    TWDBRowsetManager& rows = *FManager->GetRowsetManager();
    TWDBRowsetRowValues values(*FManager, true);
    const int32_t limit = std::max(1, rows.GetReadAheadCount());
    // A file larger than its cache is read past it (GetWalkBuffer): taking a cache buffer for
    // each row read would evict one, often a row this scan read shortly before. Rows the cache
    // holds, changed ones among them, still come from there.
    TWDBWalkWindow window;
    // The values stay bound to the last row walked until the next row or the end: binding
    // another row resets their states, as does the reset made when the walk hands the same
    // row buffer again; nothing reads them in between.
    struct TUnbind {
        TWDBRowsetRowValues& Values;
        ~TUnbind() { Values.SetRow(nullptr); }
    } unbind{values};
    for (int32_t attempt = 0;; ++attempt) {
        bool restart = false;
        walk([&](int32_t number, int32_t run) {
            TWDBRowsetRow* row = nullptr;
            if constexpr (kPeeks) {
                // The row's bytes where GetWalkBuffer would find them, without its pin, copy
                // and release: a clean cached row (whose pin and release leave the cache as it
                // was), else the window's bytes. A row peek leaves open is read as below (from
                // the same cache buffer or window), or is the buffer the window's read handed.
                if (!rows.Appending()) {
                    if (const TWDBRowsetRow* cached = rows.CachedRowForCopy(number)) {
                        if (peek(number, cached->Status() != kRowStatusFree,
                                 cached->Data().Memory()) >= 0) {
                            return true;
                        }
                    } else {
                        TWDBTableFileBuffer* answered = nullptr;
                        const uint8_t* bytes = rows.WalkWindowBytes(number, std::min(run, limit),
                                                                    window, answered, restart);
                        if (restart) {
                            return false;
                        }
                        if (bytes != nullptr &&
                            peek(number, TWDBRowsetRow::ImageStatus(bytes) != kRowStatusFree,
                                 bytes) >= 0) {
                            return true;
                        }
                        row = static_cast<TWDBRowsetRow*>(answered);
                    }
                }
            }
            if (row == nullptr) {
                row = rows.Appending() ? rows.GetRowEx(number, run > 1, restart,
                                                       std::min(run, limit), kNavigateForward)
                                       : static_cast<TWDBRowsetRow*>(rows.GetWalkBuffer(
                                             number, std::min(run, limit), window, restart));
            }
            if (row == nullptr) {
                return false;
            }
            struct Release {
                TWDBRowsetManager& m;
                TWDBRowsetRow& r;
                ~Release() { m.ReleaseRow(r); }
            } release{rows, *row};
            if (values.Row() == row) {
                values.ResetStates();
            } else {
                values.SetRow(row);
            }
            visit(number, row->Status() != kRowStatusFree, values);
            return true;
        });
        if (!restart) {
            return;
        }
        if (attempt >= kMaxScanRetries) {
            FManager->Synchronize();
        }
    }
}

void TWDBFilterRowsetNavigator::ScanIntoBitmap(TWDBSparseBitmap& bitmap, int32_t mode,
                                               TWDBExprToken* token,
                                               const TWDBExprToken* ownTable) {
    const int32_t highest = FManager->GetRowsetManager()->GetBufferCount();
    // The commonest row scan, "integral column op integral constant", is answered from the
    // row's value without the evaluator; a NULL value is left to the evaluator.
    TWDBIntegerCompare native;
    const bool nativeWay = native.Prepare(token, FManager->Columns(), ownTable);
    // Where the compared column's value lies in the row's bytes (its flag, then its datum), its
    // offset there, found at the first row bound to the values: the later rows are tested on
    // their bytes (TestSlot reads them as the value does), unbound; a NULL is bound and left to
    // the evaluator as before.
    constexpr int32_t kSlotUnknown = -2;
    int32_t slot = nativeWay ? kSlotUnknown : -1;
    auto matches = [&](TWDBRowsetRowValues& values) {
        if (nativeWay) {
            if (slot == kSlotUnknown) {
                slot = native.SlotOffset(values);
            }
            if (const int answer = native.Test(values); answer >= 0) {
                return answer == 1;
            }
        }
        const TWDBValue& result = FManager->Evaluate(token, values);
        return !result.IsNull() && result.GetAsBoolean();
    };
    // 1 or 0: the row passes or not, from its bytes; -1: its values are needed.
    auto test = [&](bool live, const uint8_t* bytes) {
        if (slot < 0) {
            return -1;
        }
        return live ? native.TestSlot(bytes + slot) : 0;
    };
    if (mode == kFilterModeRestrict) {
        // The selection is read once: a restart rereads from a copy of it.
        TWDBSparseBitmap selected(false, false);
        selected.SetSize(bitmap.Size());
        selected.Assign(bitmap);
        ForEachLiveRow(
            [&](auto&& read) {
                bitmap.Assign(selected);
                ReadMembersWithRuns(selected, highest, read);
            },
            [&](int32_t number, bool live, TWDBRowsetRowValues& values) {
                if (!live || !matches(values)) {
                    bitmap.ClearBit(number, true);
                }
            },
            [&](int32_t number, bool live, const uint8_t* bytes) {
                const int answer = test(live, bytes);
                if (answer == 0) {
                    bitmap.ClearBit(number, true);
                }
                return answer;
            });
        return;
    }
    ForEachLiveRow(
        [&](auto&& read) {
            bitmap.Clear();
            for (int32_t n = 1; n <= highest; ++n) {
                if (!read(n, highest - n + 1)) {
                    return;
                }
            }
        },
        [&](int32_t number, bool live, TWDBRowsetRowValues& values) {
            if (live && number <= bitmap.Size() && matches(values)) {
                bitmap.SetBit(number);
            }
        },
        [&](int32_t number, bool live, const uint8_t* bytes) {
            const int answer = test(live, bytes);
            if (answer == 1 && number <= bitmap.Size()) {
                bitmap.SetBit(number);
            }
            return answer;
        });
}

void TWDBFilterRowsetNavigator::KeepLiveRows(TWDBSparseBitmap& bitmap, int32_t mode) {
    const int32_t highest = FManager->GetRowsetManager()->GetBufferCount();
    TWDBSparseBitmap selected(false, false);
    selected.SetSize(bitmap.Size());
    selected.Assign(bitmap);
    ForEachLiveRow(
        [&](auto&& read) {
            if (mode == kFilterModeRestrict) {
                bitmap.Assign(selected);
                ReadMembersWithRuns(selected, highest, read);
                return;
            }
            bitmap.Clear();
            for (int32_t n = 1; n <= highest; ++n) {
                if (!read(n, highest - n + 1)) {
                    return;
                }
            }
        },
        [&](int32_t number, bool live, TWDBRowsetRowValues&) {
            if (mode == kFilterModeRestrict) {
                if (!live) {
                    bitmap.ClearBit(number, true);
                }
            } else if (live && number <= bitmap.Size()) {
                bitmap.SetBit(number);
            }
        });
}

bool TWDBFilterRowsetNavigator::FindKeyBounds(const TWDBSparseBitmap& bitmap, int32_t indexPosition,
                                              TWDBContainedIndexKeyValues& low,
                                              TWDBContainedIndexKeyValues& high) {
    const int32_t highest = FManager->GetRowsetManager()->GetBufferCount();
    bool any = false;
    std::vector<std::unique_ptr<TWDBIndexKeyValues>>& keys = FKeys;
    ForEachLiveRow(
        [&](auto&& read) {
            any = false;
            ReadMembersWithRuns(bitmap, highest, read);
        },
        [&](int32_t, bool live, TWDBRowsetRowValues& values) {
            if (!live) {
                return;
            }
            FManager->BuildRowKeys(indexPosition, values, keys);
            if (keys.empty()) {
                return;
            }
            const TWDBKeyValues& key = *keys.front();
            if (!any || key.Compare(low, 0, false) < 0) {
                AssignKey(low, key);
            }
            if (!any || key.Compare(high, 0, false) > 0) {
                AssignKey(high, key);
            }
            any = true;
        });
    return any;
}

// ---- TWDBFoundKey ----

void TWDBFoundKey::Keep(TWDBIndexNavigator& navigator, int32_t rowNumber) {
    const TWDBIndexKey& key = navigator.Key();
    if (!Key || &Key->Index() != &key.Index()) {
        Key = std::make_unique<TWDBContainedIndexKeyValues>(key.CharSet(), key.Index());
    }
    AssignKey(*Key, key);
    IndexPosition = navigator.IndexNo();
    RowNumber = rowNumber;
    Navigator = &navigator;
}

const TWDBContainedIndexKeyValues* TWDBFoundKey::For(int32_t indexPosition,
                                                     const TWDBSparseBitmap& rows) const {
    if (RowNumber <= 0 || indexPosition != IndexPosition || RowNumber > rows.Size()) {
        return nullptr;
    }
    int64_t n = 0;
    if (!rows.FindNext(n) || n != RowNumber) {
        return nullptr;
    }
    return rows.FindNext(n) ? nullptr : Key.get();
}

// ---- TWDBFilterIndexNavigator ----

TWDBFilterIndexNavigator::TWDBFilterIndexNavigator(TWDBTableManager& manager, int32_t indexPosition,
                                                   bool nullsSelectNothing)
    : TWDBIndexNavigator(*manager.GetIndexManager(), indexPosition),
      FManager(&manager),
      FSearch(manager.CharacterSet(), manager.GetIndexManager()->Indexes().Items(indexPosition)),
      FNullsSelectNothing(nullsSelectNothing),
      FDescending(manager.GetIndexManager()->Indexes().Items(indexPosition).Columns().Count() > 0 &&
                  manager.GetIndexManager()
                      ->Indexes()
                      .Items(indexPosition)
                      .Columns()
                      .Items(0)
                      .Descending()) {
    FSearch.SetCount(1);
}

int32_t TWDBFilterIndexNavigator::GetKeyCount() {
    SelectIndex();
    return Manager().GetExternalKeys();
}

int TWDBFilterIndexNavigator::CompareValue(int32_t compareLength) {
    const int result = Key().Compare(FSearch, compareLength, false);
    return FDescending ? -result : result;
}

bool TWDBFilterIndexNavigator::KeyIsNull() {
    return Key().Item(0)->IsNull();
}

void TWDBFilterIndexNavigator::Load(const TWDBValue& value) {
    // Every count change of FSearch goes through its SetCount, which hands the key its own
    // values again: a key of one value already holds its own, and a search of one column
    // (each keyed write's) sets nothing more.
    if (FSearch.Count() != 1) {
        FSearch.SetCount(1);
    }
    if (value.IsNull()) {
        FSearch.Item(0)->SetNull(true);
    } else {
        FSearch.Item(0)->Assign(value);
    }
    FSearch.SetKeyRowID(0);
}

template <typename Keep>
bool TWDBFilterIndexNavigator::WalkFromEnd(TWDBSparseBitmap& bitmap, bool forward, bool skipNulls,
                                           Keep&& keep, bool& restart) {
    const bool indexForward = forward != FDescending;
    bool ok = indexForward ? FirstRow(restart) : LastRow(restart);
    while (ok && !restart) {
        if (!(skipNulls && KeyIsNull())) {
            if (!keep()) {
                break;
            }
            const int32_t row = GetCurrentRow();
            if (row >= 1 && row <= bitmap.Size()) {
                bitmap.SetBit(row);
            }
        }
        ok = StepEntry(indexForward, restart);
    }
    return !restart;
}

template <typename Keep>
bool TWDBFilterIndexNavigator::WalkFromFound(TWDBSparseBitmap& bitmap, int32_t compareLength,
                                             bool skipNulls, Keep&& keep, bool& restart,
                                             bool single) {
    const int32_t found = FindRow(FSearch, compareLength, false, restart);
    if (restart) {
        return false;
    }
    if (found < 0) {
        return true;
    }
    bool ok = true;
    while (ok && !restart) {
        if (!(skipNulls && KeyIsNull())) {
            if (!keep()) {
                break;
            }
            const int32_t row = GetCurrentRow();
            if (row >= 1 && row <= bitmap.Size()) {
                bitmap.SetBit(row);
            }
            if (single) {
                if (FFoundKey != nullptr && FFoundKey->Collecting && row >= 1 &&
                    row <= bitmap.Size()) {
                    FFoundKey->Keep(*this, row);
                }
                break;
            }
        }
        ok = StepEntry(true, restart);
    }
    return !restart;
}

bool TWDBFilterIndexNavigator::StepEntry(bool forward, bool& restart) {
    // A filter navigator has no key range and no key match, so its step accepts every entry:
    // within the copied leaf the step is the key's move alone (no file is read, so nothing can
    // ask for a restart); past the leaf's end the navigator reads the sibling.
    TWDBIndexKey& key = Key();
    if (forward ? key.Next() : key.Prior()) {
        SetBOF(false);
        SetEOF(false);
        restart = false;
        return true;
    }
    return forward ? NextRow(restart) : PriorRow(restart);
}

bool TWDBFilterIndexNavigator::IsUniqueWholeKey(int32_t columns) {
    // A primary key holds no NULL and no two equal keys.
    const TWDBIndex& index = Manager().Indexes().Items(IndexNo());
    return index.IsPrimaryKey() && columns == index.Columns().Count();
}

bool TWDBFilterIndexNavigator::SelectUniqueKey(TWDBSparseBitmap& bitmap) {
    if (FFoundKey != nullptr && FFoundKey->Collecting) {
        return false;
    }
    // The first entry whose key equals FSearch (whole values, as the walk's compare): a
    // primary key holds it once at most. Another process's change is searched again inside.
    const int32_t row = FindEqualKeyRow(FSearch, 0);
    if (row >= 1 && row <= bitmap.Size()) {
        bitmap.SetBit(row);
    }
    return true;
}

int32_t TWDBFilterIndexNavigator::FindUniqueKeyRow(TWDBExprToken* token, int32_t size) {
    if (token->Kind() != tk::BinaryOperator || token->SubKind() != op::Equal ||
        token->PartialLength() != 0 || !IsUniqueWholeKey(1) ||
        (FFoundKey != nullptr && FFoundKey->Collecting)) {
        return -1;
    }
    // SelectRange's steps for this case: the index selected, a NULL value selecting nothing
    // under the standard behaviour, the value loaded, SelectUniqueKey's lookup.
    SelectIndex();
    const TWDBValue& value = OperandValue(token->Right());
    if (FNullsSelectNothing && value.IsNull()) {
        return 0;
    }
    Load(value);
    const int32_t row = FindEqualKeyRow(FSearch, 0);
    return row >= 1 && row <= size ? row : 0;
}

template <typename Body>
void TWDBFilterIndexNavigator::Retry(TWDBSparseBitmap& bitmap, Body&& body) {
    SelectIndex();
    for (int32_t attempt = 0;; ++attempt) {
        bitmap.Clear();
        bool restart = false;
        body(restart);
        if (!restart) {
            return;
        }
        if (attempt >= kMaxScanRetries) {
            FManager->Synchronize();
        }
        SelectIndex();
    }
}

void TWDBFilterIndexNavigator::SelectRange(TWDBSparseBitmap& bitmap, TWDBExprToken* token,
                                           bool prefix) {
    const bool isPredicate = token->Kind() == tk::Predicate;
    const uint16_t code = token->SubKind();
    TWDBExprToken* first =
        isPredicate ? (token->ItemCount() > 1 ? token->Item(1) : nullptr) : token->Right();
    const TWDBValue& value = OperandValue(first);
    const bool nullValue = value.IsNull();
    const int32_t partial = isPredicate ? 0 : token->PartialLength();
    auto walk = [&](bool& restart) {
        if (!isPredicate) {
            if (FNullsSelectNothing && nullValue) {
                return;
            }
            Load(value);
            switch (code) {
                case op::Equal:
                    if (partial == 0 && IsUniqueWholeKey(1) && SelectUniqueKey(bitmap)) {
                        return;
                    }
                    WalkFromFound(
                        bitmap, partial, false, [&] { return CompareValue(partial) == 0; }, restart,
                        partial == 0 && IsUniqueWholeKey(1));
                    return;
                case op::Less:
                    WalkFromEnd(
                        bitmap, true, true, [&] { return CompareValue(0) < 0; }, restart);
                    return;
                case op::LessOrEqual:
                    WalkFromEnd(
                        bitmap, true, true, [&] { return CompareValue(partial) <= 0; }, restart);
                    return;
                case op::Greater:
                    WalkFromEnd(
                        bitmap, false, true, [&] { return CompareValue(partial) > 0; }, restart);
                    return;
                case op::GreaterOrEqual:
                    WalkFromEnd(
                        bitmap, false, true, [&] { return CompareValue(0) >= 0; }, restart);
                    return;
                case op::NotEqual:
                    if (WalkFromEnd(
                            bitmap, true, true, [&] { return CompareValue(partial) < 0; },
                            restart)) {
                        WalkFromEnd(
                            bitmap, false, true, [&] { return CompareValue(partial) > 0; },
                            restart);
                    }
                    return;
                default:
                    return;
            }
        }
        switch (code) {
            case pr::IsNull:
                WalkFromEnd(
                    bitmap, true, false, [&] { return KeyIsNull(); }, restart);
                return;
            case pr::IsNotNull:
                WalkFromEnd(
                    bitmap, false, false, [&] { return !KeyIsNull(); }, restart);
                return;
            case pr::Between:
            case pr::NotBetween: {
                const TWDBValue& low = value;
                const TWDBValue& high = OperandValue(token->Item(2));
                if (FNullsSelectNothing && (low.IsNull() || high.IsNull())) {
                    return;
                }
                if (code == pr::Between) {
                    // From the first key not before the bound that comes first in index order.
                    Load(FDescending ? high : low);
                    TWDBContainedIndexKeyValues last(FManager->CharacterSet(),
                                                     Manager().Indexes().Items(IndexNo()));
                    last.SetCount(1);
                    last.Item(0)->Assign(FDescending ? low : high);
                    WalkFromFound(
                        bitmap, 0, true,
                        [&] {
                            const int c = Key().Compare(last, 0, false);
                            return c <= 0;
                        },
                        restart);
                    return;
                }
                Load(low);
                if (!WalkFromEnd(
                        bitmap, true, true, [&] { return CompareValue(0) < 0; }, restart)) {
                    return;
                }
                Load(high);
                WalkFromEnd(
                    bitmap, false, true, [&] { return CompareValue(0) > 0; }, restart);
                return;
            }
            case pr::In: {
                TWDBSparseBitmap item(false, false);
                item.SetSize(bitmap.Size());
                for (int32_t i = 1; i < token->ItemCount() && !restart; ++i) {
                    const TWDBValue& v = OperandValue(token->Item(i));
                    if (v.IsNull() && FNullsSelectNothing) {
                        continue;
                    }
                    Load(v);
                    item.Clear();
                    WalkFromFound(
                        item, 0, false, [&] { return CompareValue(0) == 0; }, restart);
                    bitmap.Union(item);
                }
                return;
            }
            case pr::Like:
            case pr::NotLike: {
                if (!prefix) {
                    return;
                }
                std::u16string text;
                const int32_t length =
                    nullValue ? 0 : LikePrefix(value.GetAsString(), EscapeOf(token), text);
                if (code == pr::Like) {
                    if (nullValue && FNullsSelectNothing) {
                        return;
                    }
                    if (length == 0) {
                        WalkFromEnd(
                            bitmap, false, false, [&] { return !KeyIsNull(); }, restart);
                        return;
                    }
                    FSearch.SetCount(1);
                    FSearch.Item(0)->SetAsString(text);
                    WalkFromFound(
                        bitmap, length, true, [&] { return CompareValue(length) == 0; }, restart);
                    return;
                }
                if (nullValue || length == 0) {
                    return;
                }
                FSearch.SetCount(1);
                FSearch.Item(0)->SetAsString(text);
                if (WalkFromEnd(
                        bitmap, true, true, [&] { return CompareValue(length) < 0; }, restart)) {
                    WalkFromEnd(
                        bitmap, false, true, [&] { return CompareValue(length) > 0; }, restart);
                }
                return;
            }
            default:
                return;
        }
    };
    Retry(bitmap, walk);
}

void TWDBFilterIndexNavigator::SelectKeyRange(TWDBSparseBitmap& bitmap, const TWDBKeyValues& low,
                                              const TWDBKeyValues& high) {
    const bool single = low.Count() == high.Count() && IsUniqueWholeKey(low.Count()) &&
                        low.Compare(high, 0, false) == 0;
    Retry(bitmap, [&](bool& restart) {
        AssignKey(FSearch, low);
        FSearch.SetKeyRowID(0);
        // The walk compares every entry it steps onto with the high key: from the second
        // entry on (a one-row range, as a join's, stops at the first), prepared once for this
        // index's entries and read from the page's bytes.
        std::optional<TWDBPreparedIndexKey> end;
        bool first = true;
        auto withinHigh = [&] {
            const TWDBIndexKey& position = Key();
            if (first || position.Page() == nullptr || high.Count() == 0) {
                first = false;
                return position.Compare(high, 0, false) <= 0;
            }
            if (!end) {
                end.emplace(position, high);
            }
            if (!end->Usable()) {
                return position.Compare(high, 0, false) <= 0;
            }
            return end->Compare(position.Page()->Data().Memory() + position.KeyOffset()) <= 0;
        };
        if (single) {
            if (SelectUniqueKey(bitmap)) {
                return;
            }
            WalkFromFound(bitmap, 0, false, withinHigh, restart, true);
            return;
        }
        // WalkFromFound's walk, but once the high key is prepared the rest of each leaf is
        // taken from the page's bytes in one run.
        if (FindRow(FSearch, 0, false, restart) < 0 || restart) {
            return;
        }
        bool ok = true;
        while (ok && !restart && withinHigh()) {
            const int32_t row = GetCurrentRow();
            if (row >= 1 && row <= bitmap.Size()) {
                bitmap.SetBit(row);
            }
            if (end && end->Usable() && SelectRestOfLeaf(bitmap, *end)) {
                break;
            }
            ok = StepEntry(true, restart);
        }
    });
    FSearch.SetCount(1);
}

bool TWDBFilterIndexNavigator::SelectRestOfLeaf(TWDBSparseBitmap& bitmap,
                                                const TWDBPreparedIndexKey& end) {
    // The unique layout: one row per entry, its number after the key columns. The leaf is the
    // navigator's own image, so no file is read.
    TWDBIndexKey& key = Key();
    if (!key.Unique() || key.Page() == nullptr) {
        return false;
    }
    const TWDBIndexPage& page = *key.Page();
    const int32_t count = page.EntryCount();
    const int32_t size = page.EntrySize();
    const int32_t rowAt = key.ColumnsSize();
    const int32_t size0 = bitmap.Size();
    const uint8_t* entry = page.Data().Memory() + key.KeyOffset();
    const int32_t from = key.KeyIndex();
    int32_t k = from;
    bool beyond = false;
    while (k + 1 < count) {
        entry += size;
        ++k;
        if (end.Compare(entry) > 0) {
            beyond = true;
            break;
        }
        int32_t row = 0;
        std::memcpy(&row, entry + rowAt, 4);
        if (row >= 1 && row <= size0) {
            bitmap.SetBit(row);
        }
    }
    if (k != from) {
        // Where the steps onto the entries would have left the navigator.
        key.SetKeyIndex(k);
        SetBOF(false);
        SetEOF(false);
    }
    return beyond;
}

void TWDBFilterIndexNavigator::ScanIndex(TWDBSparseBitmap& bitmap, TWDBExprToken* token) {
    const uint16_t code = token->SubKind();
    const int32_t collation =
        token->ItemCount() > 0 && token->Item(0) != nullptr ? token->Item(0)->Collation() : 0;
    Retry(bitmap, [&](bool& restart) {
        if (code == pr::Like || code == pr::NotLike) {
            const TWDBValue& pattern = OperandValue(token->Item(1));
            if (pattern.IsNull()) {
                return;
            }
            const std::u16string text = pattern.GetAsString();
            const char16_t escape = EscapeOf(token);
            const bool wanted = code == pr::Like;
            bool ok = FDescending ? LastRow(restart) : FirstRow(restart);
            while (ok && !restart) {
                if (!KeyIsNull() && MatchesPattern(collation, Key().Item(0)->GetAsString(), text,
                                                   u'%', u'_', escape) == wanted) {
                    const int32_t row = GetCurrentRow();
                    if (row >= 1 && row <= bitmap.Size()) {
                        bitmap.SetBit(row);
                    }
                }
                ok = StepEntry(!FDescending, restart);
            }
            return;
        }
        if (code == pr::NotIn) {
            std::vector<const TWDBValue*> items;
            for (int32_t i = 1; i < token->ItemCount(); ++i) {
                const TWDBValue& v = OperandValue(token->Item(i));
                if (!v.IsNull()) {
                    items.push_back(&v);
                }
            }
            if (items.empty()) {
                return;
            }
            WalkFromEnd(
                bitmap, true, true, [] { return true; }, restart);
            if (restart) {
                return;
            }
            // Drop the rows whose key equals an item.
            for (const TWDBValue* v : items) {
                Load(*v);
                TWDBSparseBitmap equal(false, false);
                equal.SetSize(bitmap.Size());
                WalkFromFound(
                    equal, 0, true, [&] { return CompareValue(0) == 0; }, restart);
                if (restart) {
                    return;
                }
                int64_t n = 0;
                while (equal.FindNext(n)) {
                    bitmap.ClearBit(n, true);
                }
            }
        }
    });
}

bool TWDBFilterIndexNavigator::SelectSequence(TWDBSparseBitmap& bitmap, int32_t from, int32_t to,
                                              TWDBKeyValues& low, TWDBKeyValues& high,
                                              const std::function<bool(int32_t)>& accept) {
    bool found = false;
    Retry(bitmap, [&](bool& restart) {
        found = false;
        int32_t position = 0;
        bool ok = FirstRow(restart);
        while (ok && !restart) {
            const int32_t row = GetCurrentRow();
            if (accept(row)) {
                ++position;
                if (position > to) {
                    high.Assign(Key());
                    return;
                }
                if (position >= from) {
                    if (position == from) {
                        low.Assign(Key());
                        found = true;
                    }
                    if (row >= 1 && row <= bitmap.Size()) {
                        bitmap.SetBit(row);
                    }
                    high.Assign(Key());
                }
            }
            ok = StepEntry(true, restart);
        }
    });
    if (!found) {
        low.SetAllNull();
        high.SetAllNull();
    }
    return found;
}

namespace {

bool UnitesWords(uint16_t code) {
    return code == pr::ContainsAny || code == pr::DoesNotContainAny;
}

// A search word without its trailing "*" run; its partial length (0 without one).
int32_t WordPrefix(const TWDBWord& word, std::u16string& text) {
    text = word.Text();
    if (!word.HasTrailingWildcard()) {
        return 0;
    }
    while (!text.empty() && text.back() == u'*') {
        text.pop_back();
    }
    return static_cast<int32_t>(text.size());
}

}  // namespace

void TWDBFilterIndexNavigator::SelectWords(TWDBSparseBitmap& bitmap, uint16_t code,
                                           const TWDBWordList& words) {
    TWDBSparseBitmap work(false, false);
    work.SetSize(bitmap.Size());
    Retry(bitmap, [&](bool& restart) {
        for (int32_t i = 0; i < words.Count() && !restart; ++i) {
            std::u16string text;
            const int32_t partial = WordPrefix(words.Word(i), text);
            FSearch.SetCount(1);
            FSearch.Item(0)->SetAsString(text);
            FSearch.SetKeyRowID(0);
            work.Clear();
            WalkFromFound(
                work, partial, false, [&] { return Key().Compare(FSearch, partial, false) == 0; },
                restart);
            if (i == 0) {
                bitmap.Assign(work);
            } else if (UnitesWords(code)) {
                bitmap.Union(work);
            } else {
                bitmap.Intersect(work);
            }
        }
    });
}

void TWDBFilterIndexNavigator::ScanWords(TWDBSparseBitmap& bitmap, uint16_t code,
                                         const TWDBWordList& words, int32_t collation) {
    if (words.Count() == 0) {
        return;
    }
    Retry(bitmap, [&](bool& restart) {
        for (int32_t i = 0; i < words.Count() && !restart; ++i) {
            const std::u16string& pattern = words.Word(i).Text();
            TWDBSparseBitmap matched(false, false);
            matched.SetSize(bitmap.Size());
            bool ok = FirstRow(restart);
            while (ok && !restart) {
                if (!KeyIsNull() &&
                    MatchesPattern(collation, Key().Item(0)->GetAsString(), pattern, u'*', 0, 0)) {
                    const int32_t row = GetCurrentRow();
                    if (row >= 1 && row <= matched.Size()) {
                        matched.SetBit(row);
                    }
                }
                ok = StepEntry(true, restart);
            }
            if (i == 0) {
                bitmap.Assign(matched);
            } else if (UnitesWords(code)) {
                bitmap.Union(matched);
            } else {
                bitmap.Intersect(matched);
            }
        }
    });
}

int32_t TWDBFilterIndexNavigator::EstimateWordMatches(const TWDBWordList& words) {
    struct ReleaseReadLock {
        TWDBTableManager& m;
        ~ReleaseReadLock() { m.ReleaseReadLock(); }
    } release{*FManager};
    SelectIndex();
    int32_t sum = 0;
    for (int32_t attempt = 0;; ++attempt) {
        bool restart = false;
        sum = 0;
        for (int32_t i = 0; i < words.Count() && !restart; ++i) {
            std::u16string text;
            const int32_t partial = WordPrefix(words.Word(i), text);
            auto load = [&] {
                FSearch.SetCount(1);
                FSearch.Item(0)->SetAsString(text);
                FSearch.SetKeyRowID(0);
            };
            load();
            const int32_t lower = EstimateFirstPosition(FSearch, partial, false, restart);
            load();
            sum += EstimateLastPosition(FSearch, partial, false, restart) - lower;
        }
        if (!restart) {
            break;
        }
        if (attempt >= kMaxScanRetries) {
            FManager->Synchronize();
        }
        SelectIndex();
    }
    return sum < 0 ? Manager().GetAvgExternalKeys() : sum;
}

void TWDBFilterIndexNavigator::SelectAll(TWDBSparseBitmap& bitmap) {
    Retry(bitmap, [&](bool& restart) {
        WalkFromEnd(
            bitmap, true, false, [] { return true; }, restart);
    });
}

int32_t TWDBFilterIndexNavigator::Lower(const TWDBValue& value, int32_t compareLength,
                                        bool& restart) {
    Load(value);
    return EstimateFirstPosition(FSearch, compareLength, false, restart);
}

int32_t TWDBFilterIndexNavigator::Upper(const TWDBValue& value, int32_t compareLength,
                                        bool& restart) {
    Load(value);
    return EstimateLastPosition(FSearch, compareLength, false, restart);
}

int32_t TWDBFilterIndexNavigator::EstimateOnce(TWDBExprToken* token, bool prefix, bool& restart) {
    const bool isPredicate = token->Kind() == tk::Predicate;
    const uint16_t code = token->SubKind();
    TWDBExprToken* first =
        isPredicate ? (token->ItemCount() > 1 ? token->Item(1) : nullptr) : token->Right();
    const TWDBValue& value = OperandValue(first);
    const int32_t total = GetKeyCount();
    TWDBContainedValue nullValue(FManager->CharacterSet());
    nullValue.SetNull(true);
    if (FNullsSelectNothing && value.IsNull() && code != pr::IsNull && code != pr::IsNotNull &&
        code != pr::In && code != pr::NotIn) {
        return 0;
    }
    auto span = [&](const TWDBValue& v, int32_t length) {
        const int32_t upper = Upper(v, length, restart);
        return upper - Lower(v, length, restart);
    };
    auto outside = [&](const TWDBValue& v, int32_t length) {
        const int32_t lower = Lower(v, length, restart);
        return lower + total - Upper(v, length, restart);
    };
    if (!isPredicate) {
        const int32_t partial = token->PartialLength();
        switch (code) {
            case op::Equal:
                return span(value, partial);
            case op::NotEqual:
                return outside(value, partial);
            case op::GreaterOrEqual:
                return FDescending ? Upper(value, 0, restart) : total - Lower(value, 0, restart);
            case op::Greater:
                return FDescending ? Lower(value, 0, restart) : total - Upper(value, 0, restart);
            case op::LessOrEqual:
                return FDescending ? total - Lower(value, 0, restart) : Upper(value, 0, restart);
            case op::Less:
                return FDescending ? total - Upper(value, 0, restart) : Lower(value, 0, restart);
            default:
                return total;
        }
    }
    switch (code) {
        case pr::Between:
        case pr::NotBetween: {
            const TWDBValue& high = OperandValue(token->Item(2));
            const TWDBValue& first2 = FDescending ? high : value;
            const TWDBValue& last2 = FDescending ? value : high;
            if (code == pr::Between) {
                const int32_t upper = Upper(last2, 0, restart);
                return upper - Lower(first2, 0, restart);
            }
            const int32_t lower = Lower(first2, 0, restart);
            return lower + total - Upper(last2, 0, restart);
        }
        case pr::In: {
            int32_t sum = 0;
            for (int32_t i = 1; i < token->ItemCount(); ++i) {
                const TWDBValue& v = OperandValue(token->Item(i));
                if (!v.IsNull()) {
                    sum += span(v, 0);
                }
            }
            return sum;
        }
        case pr::NotIn:
            return total;
        case pr::IsNull:
            return span(nullValue, 0);
        case pr::IsNotNull:
            return outside(nullValue, 0);
        case pr::Like:
        case pr::NotLike: {
            if (!prefix) {
                return total;
            }
            if (value.IsNull()) {
                return code == pr::Like ? total : 0;
            }
            std::u16string text;
            const int32_t length = LikePrefix(value.GetAsString(), EscapeOf(token), text);
            if (length == 0) {
                return code == pr::Like ? outside(nullValue, 0) : 0;
            }
            // The prefix as a value of the key column.
            auto loadPrefix = [&] {
                FSearch.SetCount(1);
                FSearch.Item(0)->SetAsString(text);
                FSearch.SetKeyRowID(0);
            };
            loadPrefix();
            const int32_t lower = EstimateFirstPosition(FSearch, length, false, restart);
            loadPrefix();
            const int32_t upper = EstimateLastPosition(FSearch, length, false, restart);
            return code == pr::Like ? upper - lower : lower + total - upper;
        }
        default:
            return total;
    }
}

int32_t TWDBFilterIndexNavigator::EstimateMatches(TWDBExprToken* token, bool prefix) {
    struct ReleaseReadLock {
        TWDBTableManager& m;
        ~ReleaseReadLock() { m.ReleaseReadLock(); }
    } release{*FManager};
    SelectIndex();
    int32_t estimate = 0;
    for (int32_t attempt = 0;; ++attempt) {
        bool restart = false;
        estimate = EstimateOnce(token, prefix, restart);
        if (!restart) {
            break;
        }
        if (attempt >= kMaxScanRetries) {
            FManager->Synchronize();
        }
        SelectIndex();
    }
    if (estimate < 0) {
        estimate = Manager().GetAvgExternalKeys();
    }
    return estimate;
}

}  // namespace wrendb
