// The keys of an information table built at the end of its fill.
//
// Invariants:
//  1. Keys are built only for a table that has no rows and whose indexes are all empty and not
//     text indexes when the fill begins (the builder writes into empty indexes only); the
//     table manager writes the rows without keys while FKeyBuilds is not empty.
//  2. Each index gets its keys in its own order (key columns, then KeyRowID; equal entries in
//     the order taken). A key of one integral column is held as its number, a key of one text
//     column under the binary order as its characters, any other key as a copy ordered by the
//     key's own comparison. Texts are sorted by their code units, folded to upper case
//     when the collation ignores case and without trailing blanks (as the binary order compares
//     them), and the result is checked pair by pair with the key's own comparison (the
//     collated comparison a key value makes of two texts, called on the texts held) before
//     any key is written: a pair out of order sends the whole index through the key's
//     comparison, so the cheaper sort never decides the order.
//  3. The indexes are written only at Finish: a fill abandoned before it leaves them empty,
//     and the fill's table transaction is rolled back by its caller.

#include "engines/wrendb/sessions/wdb_information_row.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <numeric>
#include <utility>

#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/foundation/wdb_data_type.h"
#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/foundation/wdb_fresh_memory.h"
#include "engines/wrendb/foundation/wdb_radix_sort.h"
#include "engines/wrendb/storage/wdb_index_builder.h"
#include "engines/wrendb/storage/wdb_index_key.h"
#include "engines/wrendb/storage/wdb_index_manager.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"

namespace wrendb {

struct TWDBInformationRow::TKeyBuild {
    int32_t Index = 0;
    std::unique_ptr<TWDBIndexBuilder> Builder;
    // The key's own type for each key taken (and handed to the builder).
    std::unique_ptr<TWDBContainedIndexKeyValues> Scratch;
    std::vector<std::unique_ptr<TWDBIndexKeyValues>> Work;
    enum class TKind { Flat, Text, Generic } Kind = TKind::Generic;
    bool Descending = false;
    // Flat: the table column of the key, and whether the index is a primary key (KeyRowID 0).
    int32_t Column = 0;
    bool Primary = false;
    // Flat (one integral column): each key is its number (or NULL). Text (one text column
    // under the binary order, in the key's character set): each key's characters, at Number
    // in the text of its character set, Count of them.
    struct TEntry {
        int64_t Number;
        int32_t Count;
        int32_t KeyRowID;
        int32_t Row;
        bool Null;
        // Text: Count without the trailing blanks, which no comparison counts.
        int32_t Trimmed = 0;
    };
    std::vector<TEntry> Entries;
    bool Wide = false;
    int32_t Collation = 0;
    std::u16string WideText;
    std::string AnsiText;
    // Each text's code units at the offset of its characters, folded to upper case when the
    // collation ignores case (as the binary comparison folds them).
    std::u16string Folded;
    // Generic: a copy of each key, and its row.
    std::vector<std::unique_ptr<TWDBContainedIndexKeyValues>> Keys;
    std::vector<int32_t> Rows;

    // Sets key to entry's value and KeyRowID.
    void Load(TWDBContainedIndexKeyValues& key, const TEntry& entry) const {
        TWDBValue& value = *key.Item(0);
        if (entry.Null) {
            value.SetNull(true);
        } else if (Kind == TKind::Flat) {
            value.SetNullFlag(false);
            SetIntegralKeyNumber(value, entry.Number);
        } else {
            value.SetNullFlag(false);
            const auto at = static_cast<size_t>(entry.Number);
            const auto count = static_cast<size_t>(entry.Count);
            if (Wide) {
                value.SetNativeUnicodeString(std::u16string_view(WideText).substr(at, count));
            } else {
                value.SetNativeAnsiString(std::string_view(AnsiText).substr(at, count));
            }
        }
        key.SetKeyRowID(entry.KeyRowID);
    }
    // Text: the comparison a key of the column makes of two entries' values (before the
    // KeyRowIDs): NULL first, then the collated comparison of two texts of one character set
    // that TWDBValue::Compare makes, turned round when the column descends.
    int KeyCompare(const TEntry& a, const TEntry& b) const {
        int result = 0;
        if (a.Null || b.Null) {
            result = a.Null == b.Null ? 0 : (a.Null ? -1 : 1);
        } else if (Wide) {
            result = CompareWideCharsCollated(Collation, WideText.data() + a.Number, a.Count, false,
                                              0, b.Count, WideText.data() + b.Number);
        } else {
            result = CompareAnsiCharsCollated(Collation, AnsiText.data() + a.Number, a.Count, false,
                                              0, b.Count, AnsiText.data() + b.Number);
        }
        return Descending ? -result : result;
    }
    // Folded and Trimmed of every text entry.
    void Fold() {
        const bool upper = ((Collation >> kCollationCaseInsensitiveBit) & 1) != 0;
        // BinaryUpperChar maps only the first 256 code units: their images are taken once.
        std::array<char16_t, 256> upperOf{};
        for (size_t ch = 0; ch < upperOf.size(); ++ch) {
            upperOf[ch] =
                upper ? BinaryUpperChar(static_cast<char16_t>(ch)) : static_cast<char16_t>(ch);
        }
        Folded.resize(Wide ? WideText.size() : AnsiText.size());
        if (Wide) {
            for (size_t i = 0; i < Folded.size(); ++i) {
                const char16_t ch = WideText[i];
                Folded[i] = ch < upperOf.size() ? upperOf[ch] : ch;
            }
        } else {
            for (size_t i = 0; i < Folded.size(); ++i) {
                Folded[i] = upperOf[static_cast<unsigned char>(AnsiText[i])];
            }
        }
        for (TEntry& entry : Entries) {
            entry.Trimmed = entry.Count;
            while (entry.Trimmed > 0 && Folded[static_cast<size_t>(entry.Number) +
                                               static_cast<size_t>(entry.Trimmed) - 1] == u' ') {
                --entry.Trimmed;
            }
        }
    }
    // The direct order of two text entries (before the KeyRowIDs): their folded code units.
    int CompareText(const TEntry& a, const TEntry& b) const {
        if (a.Null || b.Null) {
            return a.Null == b.Null ? 0 : (a.Null ? -1 : 1);
        }
        const char16_t* x = Folded.data() + a.Number;
        const char16_t* y = Folded.data() + b.Number;
        const int32_t common = std::min(a.Trimmed, b.Trimmed);
        for (int32_t i = 0; i < common; ++i) {
            if (x[i] != y[i]) {
                return x[i] < y[i] ? -1 : 1;
            }
        }
        return (a.Trimmed > b.Trimmed) - (a.Trimmed < b.Trimmed);
    }
    void TakeEntry(int32_t rowNumber);
    // Text: the entry of a key whose one column holds value's characters.
    void TakeText(const TWDBValue& value, int32_t keyRowID, int32_t rowNumber);
    // Text: Entries in the direct order (CompareText, turned round when the column descends,
    // then KeyRowID, then the order taken).
    void SortTexts();
    void WriteEntries();
    void WriteKeys();
};

TWDBInformationRow::TWDBInformationRow(TWDBBaseTableManager& manager)
    : FManager(&manager),
      FRow(manager.NewRow()),
      FRowsWereUnlocked(manager.InsertedRowsUnlocked()) {
    // No other session sees the rows of a fill before its commit writes the files (an
    // information table is its session's alone): within the fill's own transaction they
    // take no row lock.
    manager.SetInsertedRowsUnlocked(true);
}

TWDBInformationRow::~TWDBInformationRow() {
    if (!FKeyBuilds.empty()) {
        FManager->SetKeysDeferred(false);
    }
    FManager->SetInsertedRowsUnlocked(FRowsWereUnlocked);
}

void TWDBInformationRow::BuildKeysAtEnd() {
    TWDBIndexManager* indexes = FManager->GetIndexManager();
    if (!FKeyBuilds.empty() || indexes == nullptr || FManager->GetRowsetManager() == nullptr ||
        FManager->GetRowsetManager()->RowCount() != 0) {
        return;
    }
    const int32_t count = indexes->Indexes().Count();
    if (count < 1 || indexes->Headers().size() < static_cast<size_t>(count)) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (indexes->Indexes().Items(i).Type() == kIndexText ||
            indexes->Headers()[static_cast<size_t>(i)].RootPage != 0) {
            return;
        }
    }
    using TKind = TKeyBuild::TKind;
    for (int32_t i = 0; i < count; ++i) {
        auto build = std::make_unique<TKeyBuild>();
        TWDBIndex& index = indexes->Indexes().Items(i);
        build->Index = i;
        build->Builder = std::make_unique<TWDBIndexBuilder>(*indexes, i);
        build->Scratch =
            std::make_unique<TWDBContainedIndexKeyValues>(FManager->CharacterSet(), index);
        if (build->Scratch->Count() == 1) {
            const TWDBIndexKeyColumn& column = build->Scratch->KeyColumns()[0];
            const int32_t charSet = build->Scratch->Item(0)->CharSet();
            int64_t number = 0;
            build->Descending = column.Descending;
            build->Collation = column.Collation;
            build->Wide = charSet == kCharSetUnicode;
            if (IntegralKeyNumber(*build->Scratch->Item(0), number)) {
                build->Kind = TKind::Flat;
                build->Column = index.Columns().Items(0).GetColumn().Index();
                build->Primary = index.IsPrimaryKey();
            } else if (column.DataType == TWDBDataType::Char &&
                       (column.Collation & kCollationLocaleMask) == 0 &&
                       (charSet == kCharSetUnicode || charSet == kCharSetAnsi)) {
                build->Kind = TKind::Text;
                build->Column = index.Columns().Items(0).GetColumn().Index();
                build->Primary = index.IsPrimaryKey();
            }
        }
        FKeyBuilds.push_back(std::move(build));
    }
    FManager->SetKeysDeferred(true);
}

void TWDBInformationRow::ExpectRows(size_t count) {
    for (const std::unique_ptr<TKeyBuild>& build : FKeyBuilds) {
        if (build->Kind != TKeyBuild::TKind::Generic) {
            ReserveFresh(build->Entries, count);
        }
    }
}

void TWDBInformationRow::TakeKeys(int32_t rowNumber) {
    for (const std::unique_ptr<TKeyBuild>& build : FKeyBuilds) {
        const TWDBRowValue& column = FRow.Values->RowValue(build->Column);
        if (build->Kind == TKeyBuild::TKind::Flat &&
            column.DataType() == build->Scratch->Item(0)->DataType()) {
            // The key is the column's value as it stands and the row's KeyRowID (the
            // __RowID, column 0, outside a primary key): no key built and converted.
            TKeyBuild::TEntry entry{0, 0,
                                    build->Primary ? 0 : FRow.Values->RowValue(0).GetAsInteger(),
                                    rowNumber, column.IsNull()};
            if (!entry.Null) {
                IntegralKeyNumber(column, entry.Number);
            }
            build->Entries.push_back(entry);
            continue;
        }
        if (build->Kind == TKeyBuild::TKind::Text && column.DataType() == TWDBDataType::Char &&
            column.CharSet() == build->Scratch->Item(0)->CharSet() &&
            column.CodePage() == build->Scratch->Item(0)->CodePage()) {
            // A text column of the key's own type, character set and code page: the key is a
            // copy of the column's characters (as the key's assignment copies them), taken
            // from the row as they stand.
            build->TakeText(column, build->Primary ? 0 : FRow.Values->RowValue(0).GetAsInteger(),
                            rowNumber);
            continue;
        }
        FManager->BuildRowKeys(build->Index, *FRow.Values, build->Work);
        for (const auto& key : build->Work) {
            if (build->Kind == TKeyBuild::TKind::Generic) {
                auto copy = std::make_unique<TWDBContainedIndexKeyValues>(FManager->CharacterSet(),
                                                                          key->Index());
                copy->Assign(*key);
                build->Keys.push_back(std::move(copy));
                build->Rows.push_back(rowNumber);
                continue;
            }
            // Through the key column's own type, as the index holds it.
            build->Scratch->Assign(*key);
            build->TakeEntry(rowNumber);
        }
    }
}

void TWDBInformationRow::TKeyBuild::TakeEntry(int32_t rowNumber) {
    const TWDBValue& value = *Scratch->Item(0);
    if (Kind == TKind::Text) {
        TakeText(value, Scratch->GetKeyRowID(), rowNumber);
        return;
    }
    TEntry entry{0, 0, Scratch->GetKeyRowID(), rowNumber, value.IsNull()};
    if (!entry.Null) {
        IntegralKeyNumber(value, entry.Number);
    }
    Entries.push_back(entry);
}

void TWDBInformationRow::TKeyBuild::TakeText(const TWDBValue& value, int32_t keyRowID,
                                             int32_t rowNumber) {
    TEntry entry{0, 0, keyRowID, rowNumber, value.IsNull()};
    if (!entry.Null && Wide) {
        const char16_t* data = nullptr;
        value.GetWideCharData(data, entry.Count);
        entry.Count = data != nullptr ? std::max(entry.Count, 0) : 0;
        entry.Number = static_cast<int64_t>(WideText.size());
        WideText.append(data != nullptr ? data : u"", static_cast<size_t>(entry.Count));
    } else if (!entry.Null) {
        const char* data = nullptr;
        value.GetAnsiCharData(data, entry.Count);
        entry.Count = data != nullptr ? std::max(entry.Count, 0) : 0;
        entry.Number = static_cast<int64_t>(AnsiText.size());
        AnsiText.append(data != nullptr ? data : "", static_cast<size_t>(entry.Count));
    }
    Entries.push_back(entry);
}

void TWDBInformationRow::Finish() {
    if (FKeyBuilds.empty()) {
        return;
    }
    std::vector<std::unique_ptr<TKeyBuild>> builds = std::move(FKeyBuilds);
    FKeyBuilds.clear();
    FManager->SetKeysDeferred(false);
    for (const std::unique_ptr<TKeyBuild>& build : builds) {
        if (build->Kind == TKeyBuild::TKind::Generic) {
            build->WriteKeys();
        } else {
            build->WriteEntries();
        }
        build->Builder->Complete();
    }
}

void TWDBInformationRow::TKeyBuild::WriteEntries() {
    // NULL first, then the values (both turned round when the column descends), then
    // KeyRowID; equal entries in the order taken.
    const bool flat = Kind == TKind::Flat;
    auto order = [this, flat](const TEntry& x, const TEntry& y) {
        int result = 0;
        if (flat) {
            if (x.Null || y.Null) {
                result = x.Null == y.Null ? 0 : (x.Null ? -1 : 1);
            } else {
                result = (x.Number > y.Number) - (x.Number < y.Number);
            }
        } else {
            result = CompareText(x, y);
        }
        result = Descending ? -result : result;
        return result != 0 ? result < 0 : x.KeyRowID < y.KeyRowID;
    };
    if (!flat) {
        Fold();
        SortTexts();
    } else if (!std::is_sorted(Entries.begin(), Entries.end(), order)) {
        // The keys of a column that grows with the rows (__RowID) come in their order.
        std::stable_sort(Entries.begin(), Entries.end(), order);
    }
    // The key's own comparison of each neighbouring pair: a text sorted by the direct
    // comparison is checked against it before any key is written.
    std::vector<int> steps(Entries.size(), 1);
    for (size_t i = 0; i + 1 < Entries.size(); ++i) {
        const TEntry& x = Entries[i];
        const TEntry& y = Entries[i + 1];
        if (flat) {
            steps[i] = x.Null != y.Null || (!x.Null && x.Number != y.Number) ? -1 : 0;
            continue;
        }
        steps[i] = KeyCompare(x, y);
        if (steps[i] > 0 || (steps[i] == 0 && x.KeyRowID > y.KeyRowID)) {
            // Not the key's order: every key goes through the key's own comparison.
            for (const TEntry& entry : Entries) {
                auto key = std::make_unique<TWDBContainedIndexKeyValues>(Scratch->CharSet(),
                                                                         Scratch->Index());
                Load(*key, entry);
                Keys.push_back(std::move(key));
                Rows.push_back(entry.Row);
            }
            Entries.clear();
            WriteKeys();
            return;
        }
    }
    for (size_t i = 0; i < Entries.size(); ++i) {
        Load(*Scratch, Entries[i]);
        // A key whose columns differ from the one before goes after it.
        Builder->AppendInOrder(*Scratch, Entries[i].Row, i > 0 && steps[i - 1] != 0);
    }
}

void TWDBInformationRow::TKeyBuild::SortTexts() {
    // A multikey sort: the entries are ordered by four folded code units at a time, packed
    // into one number (a text that ends within them pads with 0), and each run of equal
    // numbers by the next four, until every text of a run has ended; such a run's texts are
    // equal but for the 0 units that ended them, so the shorter goes first. This is the order
    // of CompareText (an end before any unit, a 0 unit before any other) with far fewer
    // steps per pair, as most pairs differ within their first units after a shared start.
    constexpr size_t kUnits = 4;
    // Ranges of this many keys or more are ordered by their bytes, shorter ones compared.
    constexpr size_t kRadixFrom = 256;
    struct TSortKey {
        uint64_t Packed;
        uint32_t Position;
    };
    std::vector<TSortKey> keys;
    keys.reserve(Entries.size());
    std::vector<TEntry> sorted;
    sorted.reserve(Entries.size());
    // NULL first (last when the column descends), in the order taken (their KeyRowIDs).
    std::vector<TEntry> nulls;
    for (size_t p = 0; p < Entries.size(); ++p) {
        if (Entries[p].Null) {
            nulls.push_back(Entries[p]);
        } else {
            keys.push_back({0, static_cast<uint32_t>(p)});
        }
    }
    std::stable_sort(nulls.begin(), nulls.end(),
                     [](const TEntry& x, const TEntry& y) { return x.KeyRowID < y.KeyRowID; });
    auto packAt = [this](const TEntry& entry, size_t depth) {
        const char16_t* text = Folded.data() + entry.Number;
        const auto length = static_cast<size_t>(entry.Trimmed);
        uint64_t packed = 0;
        for (size_t i = depth; i < depth + kUnits; ++i) {
            packed = (packed << 16) | (i < length ? text[i] : 0);
        }
        return packed;
    };
    // Orders keys[from, to) by Packed (turned round when the column descends) a byte at a
    // time: the high bytes of most code units are 0 in every key and take no pass.
    std::vector<TSortKey> spare;
    const auto radixSort = [&](size_t from, size_t to) {
        const uint64_t flip = Descending ? ~uint64_t{0} : 0;
        uint64_t highest = 0;
        for (size_t i = from; i < to; ++i) {
            highest = std::max(highest, keys[i].Packed ^ flip);
        }
        TSortKey* first = keys.data() + from;
        const TSortKey* sorted =
            RadixSortByKey<8>(first, to - from, spare, highest,
                              [flip](const TSortKey& key) { return key.Packed ^ flip; });
        if (sorted != first) {
            std::copy(sorted, sorted + (to - from), first);
        }
    };
    // Sorts keys[from, to) whose texts agree on their first depth units.
    std::function<void(size_t, size_t, size_t)> sortRange = [&](size_t from, size_t to,
                                                                size_t depth) {
        bool same = true;
        for (size_t i = from; i < to; ++i) {
            keys[i].Packed = packAt(Entries[keys[i].Position], depth);
            same = same && keys[i].Packed == keys[from].Packed;
        }
        const auto at = [&keys](size_t i) { return keys.begin() + static_cast<std::ptrdiff_t>(i); };
        if (!same && to - from >= kRadixFrom) {
            radixSort(from, to);
        } else if (!same) {
            std::sort(at(from), at(to), [this](const TSortKey& a, const TSortKey& b) {
                return Descending ? a.Packed > b.Packed : a.Packed < b.Packed;
            });
        }
        for (size_t i = from; i < to;) {
            size_t j = i + 1;
            const size_t next = depth + kUnits;
            bool longer = static_cast<size_t>(Entries[keys[i].Position].Trimmed) > next;
            while (j < to && keys[j].Packed == keys[i].Packed) {
                longer = longer || static_cast<size_t>(Entries[keys[j].Position].Trimmed) > next;
                ++j;
            }
            if (j - i > 1 && longer) {
                sortRange(i, j, next);
            } else if (j - i > 1) {
                // Every text of the run has ended: they differ only by the 0 units that ended
                // them, and the shorter goes first.
                std::sort(at(i), at(j), [this](const TSortKey& a, const TSortKey& b) {
                    const TEntry& x = Entries[a.Position];
                    const TEntry& y = Entries[b.Position];
                    if (x.Trimmed != y.Trimmed) {
                        return Descending ? x.Trimmed > y.Trimmed : x.Trimmed < y.Trimmed;
                    }
                    if (x.KeyRowID != y.KeyRowID) {
                        return x.KeyRowID < y.KeyRowID;
                    }
                    return a.Position < b.Position;
                });
            }
            i = j;
        }
    };
    sortRange(0, keys.size(), 0);
    if (!Descending) {
        sorted.insert(sorted.end(), nulls.begin(), nulls.end());
    }
    for (const TSortKey& key : keys) {
        sorted.push_back(Entries[key.Position]);
    }
    if (Descending) {
        sorted.insert(sorted.end(), nulls.begin(), nulls.end());
    }
    Entries = std::move(sorted);
}

void TWDBInformationRow::TKeyBuild::WriteKeys() {
    std::vector<int32_t> order(Keys.size());
    std::iota(order.begin(), order.end(), 0);
    auto key = [this](int32_t position) -> const TWDBIndexKeyValues& {
        return *Keys[static_cast<size_t>(position)];
    };
    std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
        const int result = key(x).Compare(key(y), 0, false);
        return result != 0 ? result < 0 : key(x).GetKeyRowID() < key(y).GetKeyRowID();
    });
    for (size_t i = 0; i < order.size(); ++i) {
        // A key whose columns differ from the one before goes after it.
        const bool after = i > 0 && key(order[i - 1]).Compare(key(order[i]), 0, false) != 0;
        Builder->AppendInOrder(key(order[i]), Rows[static_cast<size_t>(order[i])], after);
    }
}

}  // namespace wrendb
