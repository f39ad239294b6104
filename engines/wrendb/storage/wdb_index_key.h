#pragma once
// Index keys: `TWDBIndexKey`, a key read and written in place inside an index page
// (wdb_index_page.h), with one `TWDBIndexKeyValue` per index column; `TWDBIndexKeyValues`, a
// search or work key of an index; `TWDBContainedIndexKeyValues`, such a key owning its values.
// The table manager builds row keys with them, the index pages and the navigator compare and
// store them.
//
// Key entry (little-endian), for an index of KeySize bytes:
//
//   OFFSET           SIZE        FIELD      MEANING
//   0                KeySize     columns    per index column the row slot of its table column
//                                           (flag byte 1 value / 0 NULL, then the column's
//                                           storage bytes); a text index: one variable Char
//                                           word of IndexedWordLength characters
//   KeySize          4           RowNumber  unique layout (primary key): row number, or in a
//                                           branch page the child page
//   KeySize          2           DupCount   duplicate layout: duplicates of the key in the page
//
// Duplicate entry (duplicate layout, in the page's duplicate area, ordered by KeyRowID):
//
//   OFFSET SIZE FIELD      MEANING
//   0      4    KeyRowID   the row's __RowID
//   4      4    RowNumber  row number, or in a branch page the child page
//
// Order: key columns (TWDBKeyValues::Compare, the page key on the left), then KeyRowID.
//
// Ownership: a key owns its values; the page it lies over is set by its owner and not owned.
// Writes never mark the page modified (the page's owner does). One session thread at a time.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/foundation/wdb_contained_value.h"
#include "engines/wrendb/foundation/wdb_values.h"

namespace wrendb {

class TWDBColumn;
class TWDBIndex;
class TWDBIndexKey;
class TWDBIndexPage;
class TWDBSparseBitmap;

// Size of a duplicate entry.
constexpr int32_t kIndexDupEntrySize = 8;

// The table column, declared length and storage size a key column of an index uses.
struct TWDBIndexKeyColumn {
    TWDBColumn* Column = nullptr;
    TWDBDataType DataType = TWDBDataType::Unknown;
    int32_t SubType = 0;
    int32_t Scale = 0;
    int32_t Collation = 0;
    bool Descending = false;
    // The column's Length, or IndexedWordLength for a text index.
    int32_t Length = 0;
    // Bytes after the flag byte.
    int32_t DataSize = 0;
};

// The key columns of an index, in order.
std::vector<TWDBIndexKeyColumn> DescribeIndexKey(TWDBIndex& index, int32_t charSet);

// The number a value of an integral key column type orders by in a key (NULLs aside): false
// for the other types, which order by the generic comparison.
bool IntegralKeyNumber(const TWDBValue& value, int64_t& number);
// The inverse for a non-NULL value: stores number as the value's integral type holds it (the
// null flag is left as it is). False, changing nothing, for the other types.
bool SetIntegralKeyNumber(TWDBValue& value, int64_t number);

// A binary search over entries of entrySize bytes from entries, probing mid of [low, high]:
// asks the processor for the two entries it may probe next. Both are known before mid is
// compared, so a page not yet in the processor's cache arrives while mid is read instead of
// costing one wait per probe.
inline void PrefetchNextProbes(const uint8_t* entries, int32_t entrySize, int32_t low, int32_t mid,
                               int32_t high) noexcept {
    if (mid > low) {
        __builtin_prefetch(entries + static_cast<ptrdiff_t>(low + (mid - 1 - low) / 2) * entrySize);
    }
    if (mid < high) {
        __builtin_prefetch(entries +
                           static_cast<ptrdiff_t>(mid + 1 + (high - mid - 1) / 2) * entrySize);
    }
}

class TWDBIndexKeyValue : public TWDBValue {
public:
    TWDBIndexKeyValue(TWDBIndexKey& key, int32_t offset, int32_t columnNumber);

    bool IsNull() const override;
    void SetNullFlag(bool flag) override;
    int32_t GetDataSize() const override { return FDataSize; }
    void SetDataSize(int32_t /*size*/) override {}
    int32_t GetLength() const override;
    void SetLength(int32_t /*length*/) override {}
    TWDBStream* GetStream() override { return nullptr; }
    std::u16string GetNativeString() const override { return GetNativeUnicodeString(); }
    std::string GetNativeAnsiString() const override;
    std::u16string GetNativeUnicodeString() const override;
    void GetAnsiCharData(const char*& data, int32_t& count) const override;
    void GetWideCharData(const char16_t*& data, int32_t& count) const override;
    std::vector<uint8_t> GetNativeBytes() const override;
    void GetByteData(const uint8_t*& data, int32_t& count) const override;
    bool GetNativeBoolean() const override { return Read<uint8_t>() != 0; }
    int16_t GetNativeSmallInt() const override { return Read<int16_t>(); }
    int32_t GetNativeInteger() const override { return Read<int32_t>(); }
    int64_t GetNativeLargeInt() const override { return Read<int64_t>(); }
    int64_t GetNativeDecimal() const override { return Read<int64_t>(); }
    double GetNativeFloat() const override { return Read<double>(); }
    void SetNativeString(std::u16string_view text) override { SetNativeUnicodeString(text); }
    void SetNativeAnsiString(std::string_view text) override;
    // Fixed: exactly Length characters, blank-padded; variable: the first Length with a Word
    // count. Never raises.
    void SetNativeUnicodeString(std::u16string_view text) override;
    void SetNativeBytes(std::span<const uint8_t> bytes) override;
    void SetNativeBlob(TWDBStream* /*stream*/, int32_t /*size*/) override {}
    void SetNativeBoolean(bool value) override { Write<uint8_t>(value ? 1 : 0); }
    void SetNativeSmallInt(int16_t value) override { Write(value); }
    void SetNativeInteger(int32_t value) override { Write(value); }
    void SetNativeLargeInt(int64_t value) override { Write(value); }
    void SetNativeDecimal(int64_t value) override { Write(value); }
    void SetNativeFloat(double value) override { Write(value); }

    int32_t Offset() const noexcept { return FOffset; }
    int32_t ColumnNumber() const noexcept { return FColumnNumber; }
    int32_t Length() const noexcept { return FLength; }
    // Fixed texts fill their slot (no count Word).
    bool IsFixed() const noexcept;

private:
    uint8_t* Slot() const;
    int32_t CharSize() const noexcept;
    int32_t StoredCount() const;
    const uint8_t* StoredData() const;
    // Stores count units (characters or bytes) of unitSize bytes, cut to Length.
    void StoreUnits(const uint8_t* units, int32_t count, int32_t unitSize, uint8_t padByte);
    template <typename T>
    T Read() const;
    template <typename T>
    void Write(T value);

    TWDBIndexKey* FKey;
    // An aligned copy of a text that lies at an odd offset (GetWideCharData).
    mutable std::u16string FAligned;
    int32_t FOffset;
    int32_t FColumnNumber;
    int32_t FLength;
    int32_t FDataSize;
};

class TWDBIndexKey : public TWDBKeyValues {
public:
    // One key value per index column, with running offsets.
    TWDBIndexKey(int32_t charSet, TWDBIndex& index);
    ~TWDBIndexKey() override;

    // Writes the other key's values and key row id into the page at the position.
    void Assign(const TWDBValues& other) override;
    // The same for a source known to be a key (no test of its type).
    void Assign(const TWDBKeyValues& other);
    // Zero-fills the key columns of the current entry and, in the duplicate layout, the
    // current duplicate's KeyRowID.
    void SetAllNull() override;
    // The order of TWDBKeyValues::Compare; integral key columns are read from the page.
    int Compare(const TWDBValues& other, int32_t compareLength, bool ignoreCase) const override;
    int32_t GetCollation(int32_t index) const override;
    bool IsDescending(int32_t index) const override;
    // 0 in the unique layout.
    int32_t GetKeyRowID() const override;
    void SetKeyRowID(int32_t rowID) override;

    void SetPage(TWDBIndexPage* page) noexcept { FPage = page; }
    TWDBIndexPage* Page() const noexcept { return FPage; }
    TWDBIndex& Index() const noexcept { return *FIndex; }
    bool Unique() const noexcept { return FUnique; }
    const std::vector<TWDBIndexKeyColumn>& KeyColumns() const noexcept { return FColumns; }

    int32_t GetRowNumber() const;
    void SetRowNumber(int32_t number);
    // 1 in the unique layout.
    int32_t GetDupCount() const;
    void SetDupCount(int32_t count);
    void IncDupCount(int32_t n);
    void DecDupCount(int32_t n);

    void First();
    void Last();
    // Next duplicate, else the first duplicate of the next entry; false (no move) at the end.
    bool Next();
    bool Prior();
    void SetKeyIndex(int32_t k);
    void SetDupIndex(int32_t d);
    void FirstDup();
    void LastDup();
    // Binary search among the current entry's duplicates (see the .cpp).
    int FindDup(int32_t keyRowID, bool after);
    int FindDupForSearch(int32_t keyRowID);
    int FindDupForInsert(int32_t keyRowID);
    void CopyPosition(const TWDBIndexKey& other);
    void AddRowsForward(TWDBSparseBitmap& bitmap);
    void AddRowsBackward(TWDBSparseBitmap& bitmap);
    // Offsets recomputed from KeyIndex and DupIndex.
    void UpdateOffsets();

    int32_t KeyIndex() const noexcept { return FKeyIndex; }
    int32_t DupIndex() const noexcept { return FDupIndex; }
    int32_t KeyOffset() const noexcept { return FKeyOffset; }
    int32_t DupOffset() const noexcept { return FDupOffset; }
    int32_t ColumnsSize() const noexcept { return FColumnsSize; }

private:
    TWDBIndex* FIndex;
    TWDBIndexPage* FPage = nullptr;
    std::vector<TWDBIndexKeyColumn> FColumns;
    bool FUnique;
    int32_t FKeyIndex = 0;
    int32_t FDupIndex = 0;
    int32_t FKeyOffset = 0;
    int32_t FColumnsSize = 0;
    int32_t FDupOffset = 0;
};

// A search key read once for many comparisons with the entries of one index (the binary
// searches of a page): when every compared column is integral, or text (Char of the key's
// character set), and of its key column's type, an entry is compared from its bytes alone, in
// the order of TWDBIndexKey::Compare (NULL first, descending columns negated; texts through
// the same collated comparison, with the key's texts copied once). Otherwise Usable() is
// false and callers compare through the key. Refers to nothing after construction.
// The integral kinds of key column: each orders by its native number, as the generic value
// comparison does for two values of one such type.
enum class TIntegralKind { None, Small, Integer, Large };

inline TIntegralKind IntegralKind(TWDBDataType type) noexcept {
    switch (type) {
        case TWDBDataType::SmallInt:
            return TIntegralKind::Small;
        case TWDBDataType::Integer:
        case TWDBDataType::Date:
        case TWDBDataType::Time:
        case TWDBDataType::YearMonthInterval:
            return TIntegralKind::Integer;
        case TWDBDataType::BigInt:
        case TWDBDataType::Timestamp:
        case TWDBDataType::DayTimeInterval:
            return TIntegralKind::Large;
        default:
            return TIntegralKind::None;
    }
}

class TWDBPreparedIndexKey {
public:
    // key against the entries pos lies over (pos's columns and layout). Inline for the common
    // search key, one column of 4- or 8-byte numbers (a key search, a join's parent per outer
    // row).
    TWDBPreparedIndexKey(const TWDBIndexKey& pos, const TWDBValues& key) {
        if (!PrepareOneNumber(pos, key)) {
            Prepare(pos, key);
        }
    }

    // Compare stands for TWDBIndexKey::Compare(key, 0, false).
    bool Usable() const noexcept { return FUsable; }
    // ... and for TWDBIndexKey::Compare(key, compareLength, ignoreCase): a text column's
    // comparison depends on both.
    bool UsableFor(int32_t compareLength, bool ignoreCase) const noexcept {
        return FUsable && (!FHasText || (compareLength == 0 && !ignoreCase));
    }
    // The entry (its first byte) against the key: TWDBIndexKey::Compare(key, 0, false) of a
    // position on that entry. Inline for the common key of one Integer or BigInt column, which
    // a page search compares a dozen times per page.
    int Compare(const uint8_t* entry) const noexcept {
        if (FOneInteger) {
            return CompareOne<int32_t>(entry);
        }
        return FOneLarge ? CompareOne<int64_t>(entry) : CompareColumns(entry);
    }

    // The key is one non-NULL column of 4-byte numbers (Integer and its kin): its number and
    // whether the column descends (Compare then orders an entry by its NULL flag and its 4
    // bytes alone).
    bool OneNumber(int64_t& number, bool& descending) const noexcept {
        return OneNumberOfSize(4, number, descending);
    }
    // The same for a column of 8-byte numbers (BigInt and its kin).
    bool OneLargeNumber(int64_t& number, bool& descending) const noexcept {
        return OneNumberOfSize(8, number, descending);
    }

private:
    // The constructor's work for every other key.
    void Prepare(const TWDBIndexKey& pos, const TWDBValues& key);
    // A key of one column of 4-byte (Integer) or 8-byte (Large) numbers against entries of
    // that column, prepared as the general loop would without it; false for any other key.
    bool PrepareOneNumber(const TWDBIndexKey& pos, const TWDBValues& key) {
        if (pos.Count() < 1 || key.Count() < 1 || (pos.Count() != 1 && key.Count() != 1)) {
            return false;
        }
        const TWDBIndexKeyColumn& column = pos.KeyColumns().front();
        const TIntegralKind kind = IntegralKind(column.DataType);
        if (kind != TIntegralKind::Integer && kind != TIntegralKind::Large) {
            return false;
        }
        const TWDBValue& value = *key.Item(0);
        if (value.DataType() != column.DataType) {
            return false;
        }
        const bool large = kind == TIntegralKind::Large;
        TColumn& prepared = FColumns[0];
        prepared.Offset = 0;
        prepared.Size = large ? 8 : 4;
        prepared.Descending = column.Descending;
        prepared.Null = value.IsNull();
        prepared.Number = prepared.Null ? 0
                          : large       ? value.GetNativeLargeInt()
                                        : value.GetNativeInteger();
        FCount = 1;
        FUsable = true;
        (large ? FOneLarge : FOneInteger) = true;
        return true;
    }
    int CompareColumns(const uint8_t* entry) const noexcept;
    // The one column's slot, of numbers stored as TNumber: flag byte (0 NULL), then the value;
    // NULL orders first.
    template <typename TNumber>
    int CompareOne(const uint8_t* entry) const noexcept {
        int result = 0;
        if (entry[0] == 0 || FColumns[0].Null) {
            result = (entry[0] == 0) == FColumns[0].Null ? 0 : (entry[0] == 0 ? -1 : 1);
        } else {
            TNumber value = 0;
            std::memcpy(&value, entry + 1, sizeof(TNumber));
            result = (value > FColumns[0].Number) - (value < FColumns[0].Number);
        }
        return FColumns[0].Descending ? -result : result;
    }
    bool OneNumberOfSize(int32_t size, int64_t& number, bool& descending) const noexcept {
        if (!(size == 4 ? FOneInteger : FOneLarge) || FColumns[0].Null) {
            return false;
        }
        number = FColumns[0].Number;
        descending = FColumns[0].Descending;
        return true;
    }

    // Only the first FCount are set: a key is prepared for every search, so the others are
    // left unwritten.
    struct TColumn {
        int32_t Offset;
        int32_t Size;  // 0: a text column
        bool Null;
        bool Descending;
        int64_t Number;
        // Text columns: the slot's form, and the key's text in FText.
        bool Wide;
        bool Fixed;
        int32_t Length;
        int32_t Collation;
        int32_t TextStart;
        int32_t TextCount;
    };
    bool PrepareText(TColumn& prepared, const TWDBIndexKeyValue& slot, const TWDBValue& value,
                     const TWDBIndexKeyColumn& column);
    int CompareText(const TColumn& column, const uint8_t* slot) const noexcept;

    static constexpr int32_t kMaxColumns = 8;
    // Longest text column compared from the page (its characters are copied to the stack
    // when the page holds them at an odd offset).
    static constexpr int32_t kMaxTextLength = 256;
    TColumn FColumns[kMaxColumns];
    int32_t FCount = 0;
    bool FUsable = false;
    bool FHasText = false;
    // The key's texts, each at an even offset.
    std::string FText;
    // One column of 4-byte (FOneInteger) or 8-byte (FOneLarge) numbers at offset 0.
    bool FOneInteger = false;
    bool FOneLarge = false;
};

// A search or work key of an index; its values are referred to (the table manager points them
// at a row's values).
class TWDBIndexKeyValues : public TWDBKeyValues {
public:
    TWDBIndexKeyValues(int32_t charSet, TWDBIndex& index);

    void SetAllNull() override;
    // The order of TWDBKeyValues::Compare without its per-position dispatch.
    int Compare(const TWDBValues& other, int32_t compareLength, bool ignoreCase) const override;
    int32_t GetCollation(int32_t index) const override;
    bool IsDescending(int32_t index) const override;
    int32_t GetKeyRowID() const override { return FKeyRowID; }
    void SetKeyRowID(int32_t rowID) override { FKeyRowID = rowID; }

    TWDBIndex& Index() const noexcept { return *FIndex; }
    const std::vector<TWDBIndexKeyColumn>& KeyColumns() const noexcept { return FColumns; }

private:
    TWDBIndex* FIndex;
    std::vector<TWDBIndexKeyColumn> FColumns;
    int32_t FKeyRowID = 0;
};

// Whether key was described from index's columns as they are now (the same column objects,
// collations, directions, types and sizes): a key kept from an earlier call on index may then
// be refilled instead of built again.
bool SameKeyColumns(const TWDBIndexKeyValues& key, TWDBIndex& index);

// Held to the column's declared length; an over-long search value is cut, never refused.
class TWDBContainedIndexKeyValue : public TWDBContainedValue {
public:
    explicit TWDBContainedIndexKeyValue(int32_t charSet) : TWDBContainedValue(charSet, true) {
        SetTruncationCheck(false);
    }
};

// A search key owning one value per index column, typed as the key column.
class TWDBContainedIndexKeyValues : public TWDBIndexKeyValues {
public:
    TWDBContainedIndexKeyValues(int32_t charSet, TWDBIndex& index);
    ~TWDBContainedIndexKeyValues() override;

    std::unique_ptr<TWDBValue> CreateValue(int32_t index) override;
    void SetCount(int32_t n) override;
    // Count := the other's count, then the values and the key row id.
    void Assign(const TWDBValues& other) override;
    // The same for a source known to be a key (no test of its type).
    void Assign(const TWDBKeyValues& other);

private:
    std::vector<std::unique_ptr<TWDBValue>> FOwned;
};

}  // namespace wrendb
