/*
 * Reads, writes and orders index keys, both in place in a page's bytes and in key objects that
 * hold their own values. A TWDBIndexKey acts as a cursor: it turns an entry index and a duplicate
 * index into byte offsets, and its column values go through those offsets, so moving the key
 * changes what they return. Comparisons run column by column with NULL first and the sign reversed
 * for descending columns; TWDBPreparedIndexKey decodes a searched key once, so raw entries can
 * then be compared with it without value objects. A page must be set and the offsets be current
 * before a column value is touched, and they go stale when entries or duplicates in the page move.
 */
#include "engines/wrendb/storage/wdb_index_key.h"

#include <algorithm>
#include <cstring>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/foundation/wdb_sparse_bitmap.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/storage/wdb_index_page.h"
#include "platform/text/code_page.h"

namespace wrendb {

namespace {

template <typename T>
int Order(T a, T b) noexcept {
    // Compares instead of subtracting, because a difference can overflow: -2147483648 against 1
    // gives -1 here, while their difference does not fit in 32 bits.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// NULL before every value, two NULLs equal; 2 when neither is NULL.
int OrderNulls(bool thisNull, bool otherNull) noexcept {
    if (!thisNull && !otherNull) {
        // 2 lies outside the -1, 0 and 1 of an order, so the caller can tell "go on and compare
        // the values" from a final answer.
        return 2;
    }
    return thisNull == otherNull ? 0 : (thisNull ? -1 : 1);
}

// One position of TWDBKeyValues::Compare (before the direction is applied); a pair of one
// integral type skips the generic comparison's dispatch.
int CompareKeyPosition(const TWDBValue& value, const TWDBValue& other, int32_t compareLength,
                       bool ignoreCase, int32_t collation) {
    // The compare length, the case flag and the collation matter to text alone; the generic
    // comparison below gets 0, false and 0 in their place.
    if (value.IsText()) {
        return value.Compare(other, compareLength, ignoreCase, collation);
    }
    const TIntegralKind kind = IntegralKind(value.DataType());
    if (kind == TIntegralKind::None || other.DataType() != value.DataType()) {
        return value.Compare(other, 0, false, 0);
    }
    // NULLs are settled before the native getters are called, so those are used only when both
    // sides hold a number.
    const int nulls = OrderNulls(value.IsNull(), other.IsNull());
    if (nulls != 2) {
        return nulls;
    }
    switch (kind) {
        case TIntegralKind::Small:
            return Order(value.GetNativeSmallInt(), other.GetNativeSmallInt());
        case TIntegralKind::Integer:
            return Order(value.GetNativeInteger(), other.GetNativeInteger());
        default:
            return Order(value.GetNativeLargeInt(), other.GetNativeLargeInt());
    }
}

// An integral key column read from its slot in a page (flag byte, then the number).
int CompareSlot(const uint8_t* slot, TIntegralKind kind, const TWDBValue& other) {
    // A zero flag byte is NULL, and then the number bytes are not looked at. The numbers are
    // copied out with memcpy because they start one byte behind the flag and an entry may begin at
    // any offset, so a direct typed read could be misaligned.
    const int nulls = OrderNulls(slot[0] == 0, other.IsNull());
    if (nulls != 2) {
        return nulls;
    }
    switch (kind) {
        case TIntegralKind::Small: {
            int16_t value = 0;
            std::memcpy(&value, slot + 1, sizeof(value));
            return Order(value, other.GetNativeSmallInt());
        }
        case TIntegralKind::Integer: {
            int32_t value = 0;
            std::memcpy(&value, slot + 1, sizeof(value));
            return Order(value, other.GetNativeInteger());
        }
        default: {
            int64_t value = 0;
            std::memcpy(&value, slot + 1, sizeof(value));
            return Order(value, other.GetNativeLargeInt());
        }
    }
}

}  // namespace

// Widens the three integral sizes to one 64-bit number. On false, number keeps what it held. NULL
// is not tested here: a caller that cares asks IsNull first, as TWDBPreparedIndexKey::Prepare
// does.
bool IntegralKeyNumber(const TWDBValue& value, int64_t& number) {
    switch (IntegralKind(value.DataType())) {
        case TIntegralKind::Small:
            number = value.GetNativeSmallInt();
            return true;
        case TIntegralKind::Integer:
            number = value.GetNativeInteger();
            return true;
        case TIntegralKind::Large:
            number = value.GetNativeLargeInt();
            return true;
        default:
            return false;
    }
}

// The number must fit the value's type, since the cast keeps just the low bits: 70000 put into a
// Small value becomes 4464 (70000 - 65536). On false the value is left alone.
bool SetIntegralKeyNumber(TWDBValue& value, int64_t number) {
    switch (IntegralKind(value.DataType())) {
        case TIntegralKind::Small:
            value.SetNativeSmallInt(static_cast<int16_t>(number));
            return true;
        case TIntegralKind::Integer:
            value.SetNativeInteger(static_cast<int32_t>(number));
            return true;
        case TIntegralKind::Large:
            value.SetNativeLargeInt(number);
            return true;
        default:
            return false;
    }
}

// Takes a snapshot of the index definition in index column order. That order and the DataSize
// values fix where each column lies in an entry, so a later change to the index makes the snapshot
// stale; SameKeyColumns tests for that. The column is kept by pointer and has to outlive the
// result.
std::vector<TWDBIndexKeyColumn> DescribeIndexKey(TWDBIndex& index, int32_t charSet) {
    std::vector<TWDBIndexKeyColumn> result;
    TWDBIndexColumns& columns = index.Columns();
    for (int32_t i = 0; i < columns.Count(); ++i) {
        TWDBIndexColumn& indexColumn = columns.Items(i);
        TWDBColumn& column = indexColumn.GetColumn();
        TWDBIndexKeyColumn key;
        key.Column = &column;
        key.Collation = indexColumn.Collation();
        key.Descending = indexColumn.Descending();
        if (index.Type() == kIndexText) {
            // A text index stores words, so the key column is described as variable text of the
            // longest indexed word, whatever the table column's own type. DataSize covers the
            // characters and a two-byte count: 30 characters of 2 bytes take 30 * 2 + 2 = 62
            // bytes.
            key.DataType = TWDBDataType::Char;
            key.SubType = 0;
            key.Length = index.IndexedWordLength();
            key.DataSize = CharSetCharSize(charSet) * key.Length + 2;
        } else {
            key.DataType = column.Type();
            key.SubType = column.TypeQualifier();
            key.Scale = column.Scale();
            key.Length = column.Length();
            key.DataSize = column.Size();
        }
        result.push_back(key);
        // An entry of a text index holds a single word, so the description stops after one column
        // even if the index lists more.
        if (index.Type() == kIndexText) {
            break;
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// TWDBIndexKeyValue

TWDBIndexKeyValue::TWDBIndexKeyValue(TWDBIndexKey& key, int32_t offset, int32_t columnNumber)
    : TWDBValue(key.CharSet()), FKey(&key), FOffset(offset), FColumnNumber(columnNumber) {
    // The type comes from the key's description, so the key must have filled that before it
    // creates its values; TWDBIndexKey does so in its initialiser list.
    const TWDBIndexKeyColumn& column = key.KeyColumns()[static_cast<size_t>(columnNumber)];
    SetDataType(column.DataType);
    SetSubType(column.SubType);
    SetScale(column.Scale);
    SetCollation(column.Collation);
    FLength = column.Length;
    FDataSize = column.DataSize;
}

uint8_t* TWDBIndexKeyValue::Slot() const {
    // Worked out anew on each call, so one value object serves whichever entry the key stands on.
    // A pointer taken from here is good only until the page buffer or its contents change, and it
    // does not follow the key to another entry.
    return FKey->Page()->Data().Memory() + FKey->KeyOffset() + FOffset;
}

int32_t TWDBIndexKeyValue::CharSize() const noexcept {
    return CharSetCharSize(CharSet());
}

bool TWDBIndexKeyValue::IsFixed() const noexcept {
    return SubType() == kSubTypeFixed || SubType() == kSubTypeGUID;
}

int32_t TWDBIndexKeyValue::StoredCount() const {
    // A fixed column has no count in the page: its slot is the flag byte and Length characters,
    // padding included. A variable one has the flag byte, a two-byte count and then the data,
    // which is why StoredData starts at byte 1 or byte 3.
    if (IsFixed()) {
        return FLength;
    }
    uint16_t count = 0;
    std::memcpy(&count, Slot() + 1, 2);
    // A count beyond the slot (a damaged page) is clipped to it.
    return std::min<int32_t>(count, FLength);
}

const uint8_t* TWDBIndexKeyValue::StoredData() const {
    return IsFixed() ? Slot() + 1 : Slot() + 3;
}

// T has to be the type the column is stored as; neither the data type nor the NULL flag is checked
// here. memcpy is used since the number may lie at an odd address.
template <typename T>
T TWDBIndexKeyValue::Read() const {
    T value{};
    std::memcpy(&value, Slot() + 1, sizeof(T));
    return value;
}

// Leaves the flag byte alone: storing a number in a NULL column does not by itself make it not
// NULL, SetNullFlag does that.
template <typename T>
void TWDBIndexKeyValue::Write(T value) {
    std::memcpy(Slot() + 1, &value, sizeof(T));
}

bool TWDBIndexKeyValue::IsNull() const {
    return Slot()[0] == 0;
}

void TWDBIndexKeyValue::SetNullFlag(bool flag) {
    // The stored byte is the reverse of the argument, 0 for NULL and 1 for a value, so zeroed
    // bytes read as NULL, which SetAllNull relies on. The data bytes keep their old content.
    Slot()[0] = flag ? 0 : 1;
}

int32_t TWDBIndexKeyValue::GetLength() const {
    const TWDBDataType type = DataType();
    // Counts characters for Char, not bytes: a text of 5 two-byte characters has length 5 here and
    // a count of 10 in GetByteData.
    return type == TWDBDataType::Char || type == TWDBDataType::Byte ? StoredCount() : 0;
}

std::u16string TWDBIndexKeyValue::GetNativeUnicodeString() const {
    const uint8_t* data = StoredData();
    const int32_t count = StoredCount();
    if (CharSize() == 2) {
        std::u16string text(static_cast<size_t>(count), u'\0');
        std::memcpy(text.data(), data, static_cast<size_t>(count) * 2);
        return text;
    }
    // Code page 0 is taken as 1252 here and in the conversions below, so reading and writing agree
    // on it. Characters without a counterpart are replaced instead of failing the call.
    return platform::text::CodePageToUtf16(
        std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(count)),
        CodePage() == 0 ? 1252 : CodePage(), platform::text::ConversionMode::Replacing);
}

std::string TWDBIndexKeyValue::GetNativeAnsiString() const {
    if (CharSize() == 1) {
        return std::string(reinterpret_cast<const char*>(StoredData()),
                           static_cast<size_t>(StoredCount()));
    }
    return platform::text::Utf16ToCodePage(GetNativeUnicodeString(),
                                           CodePage() == 0 ? 1252 : CodePage(),
                                           platform::text::ConversionMode::Replacing);
}

void TWDBIndexKeyValue::GetAnsiCharData(const char*& data, int32_t& count) const {
    // Hands out the page's own bytes, without conversion and without a terminator, so they must be
    // used with count and before the page changes. For other types count is 0 although data is
    // still set.
    data = reinterpret_cast<const char*>(StoredData());
    count = DataType() == TWDBDataType::Char ? StoredCount() : 0;
}

void TWDBIndexKeyValue::GetWideCharData(const char16_t*& data, int32_t& count) const {
    const uint8_t* stored = StoredData();
    count = DataType() == TWDBDataType::Char ? StoredCount() : 0;
    if (reinterpret_cast<uintptr_t>(stored) % alignof(char16_t) == 0) {
        data = reinterpret_cast<const char16_t*>(stored);
        return;
    }
    // Entries of odd size leave texts at odd offsets of the page: hand out an aligned copy.
    FAligned.resize(static_cast<size_t>(count));
    // The copy lives in this value, so the next call that needs one overwrites it; a caller that
    // wants two texts at once from the same value has to copy the first.
    std::memcpy(FAligned.data(), stored, static_cast<size_t>(count) * 2);
    data = FAligned.data();
}

std::vector<uint8_t> TWDBIndexKeyValue::GetNativeBytes() const {
    const uint8_t* data = nullptr;
    int32_t count = 0;
    GetByteData(data, count);
    return std::vector<uint8_t>(data, data + count);
}

void TWDBIndexKeyValue::GetByteData(const uint8_t*& data, int32_t& count) const {
    data = StoredData();
    switch (DataType()) {
        case TWDBDataType::Char:
            // The count is in bytes, while StoredCount counts characters. Types other than Char
            // and Byte report no bytes here, since their numbers are read through the typed
            // getters.
            count = StoredCount() * CharSize();
            return;
        case TWDBDataType::Byte:
            count = StoredCount();
            return;
        default:
            count = 0;
    }
}

void TWDBIndexKeyValue::StoreUnits(const uint8_t* units, int32_t count, int32_t unitSize,
                                   uint8_t padByte) {
    // Input longer than the column is cut without an error. With Length 5, seven units store five;
    // two units store two, and then a fixed column gets padding in units 2 to 4 while a variable
    // one records the count 2. The NULL flag is not touched.
    const int32_t stored = std::min(count, FLength);
    uint8_t* out = IsFixed() ? Slot() + 1 : Slot() + 3;
    // An empty text may come without data (no units to copy).
    if (stored > 0) {
        std::memcpy(out, units, static_cast<size_t>(stored) * static_cast<size_t>(unitSize));
    }
    if (IsFixed()) {
        for (int32_t i = stored; i < FLength; ++i) {
            uint8_t* unit = out + static_cast<ptrdiff_t>(i) * unitSize;
            // The whole unit is cleared before its first byte is set, so a two-byte space is
            // stored as the bytes 20 00, which is a space in little-endian UTF-16.
            std::memset(unit, 0, static_cast<size_t>(unitSize));
            unit[0] = padByte;
        }
    } else {
        // Bytes behind the text keep whatever was there before; readers stop at this count, so two
        // entries with equal texts may still differ byte by byte.
        const auto word = static_cast<uint16_t>(stored);
        std::memcpy(Slot() + 1, &word, 2);
    }
}

void TWDBIndexKeyValue::SetNativeUnicodeString(std::u16string_view text) {
    if (DataType() != TWDBDataType::Char) {
        return;
    }
    if (CharSize() == 2) {
        StoreUnits(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                   2, ' ');
        return;
    }
    // Conversion comes before StoreUnits, so the cut to Length and the stored count are in units
    // of the character set the page holds.
    const std::string ansi = platform::text::Utf16ToCodePage(
        text, CodePage() == 0 ? 1252 : CodePage(), platform::text::ConversionMode::Replacing);
    StoreUnits(reinterpret_cast<const uint8_t*>(ansi.data()), static_cast<int32_t>(ansi.size()), 1,
               ' ');
}

void TWDBIndexKeyValue::SetNativeAnsiString(std::string_view text) {
    // Goes through UTF-16 for both character sizes, which leaves the type check, the cut and the
    // padding to one method. Bytes the code page does not know are replaced on the way.
    SetNativeUnicodeString(platform::text::CodePageToUtf16(
        text, CodePage() == 0 ? 1252 : CodePage(), platform::text::ConversionMode::Replacing));
}

void TWDBIndexKeyValue::SetNativeBytes(std::span<const uint8_t> bytes) {
    if (DataType() == TWDBDataType::Char) {
        // The byte count is turned into whole characters, so a trailing half is dropped: 7 bytes
        // in a two-byte set give 3 characters. Fixed columns are padded with zeros here, not with
        // the spaces the text setters use.
        StoreUnits(bytes.data(), static_cast<int32_t>(bytes.size()) / CharSize(), CharSize(), 0);
    } else if (DataType() == TWDBDataType::Byte) {
        StoreUnits(bytes.data(), static_cast<int32_t>(bytes.size()), 1, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// TWDBIndexKey

TWDBIndexKey::TWDBIndexKey(int32_t charSet, TWDBIndex& index)
    : TWDBKeyValues(charSet),
      FIndex(&index),
      FColumns(DescribeIndexKey(index, charSet)),
      FUnique(index.IsPrimaryKey()) {
    SetCount(static_cast<int32_t>(FColumns.size()));
    // FColumnsSize is the running offset while the values are made: each value gets the sum so
    // far, then its column's data size and flag byte are added. Columns of 4 and 8 data bytes get
    // offsets 0 and 5, and the sum ends at 14, where the row number or the duplicate count begins.
    for (size_t i = 0; i < FColumns.size(); ++i) {
        SetItem(static_cast<int32_t>(i),
                new TWDBIndexKeyValue(*this, FColumnsSize, static_cast<int32_t>(i)));
        FColumnsSize += FColumns[i].DataSize + 1;
    }
}

TWDBIndexKey::~TWDBIndexKey() {
    // The items are plain pointers this key allocated and owns, so the count and the items must
    // still be the ones the constructor set.
    for (int32_t i = 0; i < Count(); ++i) {
        delete Item(i);
    }
}

void TWDBIndexKey::Assign(const TWDBValues& other) {
    // The cast finds out whether the source carries a KeyRowID; from plain values just the columns
    // are written and the KeyRowID in the page stays. Either way the entry under the key is
    // overwritten, and columns the source lacks keep their content.
    if (const auto* key = dynamic_cast<const TWDBKeyValues*>(&other)) {
        Assign(*key);
        return;
    }
    const int32_t n = std::min(Count(), other.Count());
    for (int32_t i = 0; i < n; ++i) {
        Item(i)->Assign(*other.Item(i));
    }
}

void TWDBIndexKey::Assign(const TWDBKeyValues& other) {
    const int32_t n = std::min(Count(), other.Count());
    for (int32_t i = 0; i < n; ++i) {
        Item(i)->Assign(*other.Item(i));
    }
    // In the duplicate layout this writes into the duplicate at the current position, so the key
    // must already stand on the one to be filled. In the unique layout it does nothing.
    SetKeyRowID(other.GetKeyRowID());
}

void TWDBIndexKey::SetAllNull() {
    // Clears the flags and the data in one stroke, so unlike setting the NULL flags one by one it
    // leaves no old values behind in the slots.
    std::memset(FPage->Data().Memory() + FKeyOffset, 0, static_cast<size_t>(FColumnsSize));
    SetKeyRowID(0);
}

int TWDBIndexKey::Compare(const TWDBValues& other, int32_t compareLength, bool ignoreCase) const {
    // Compares the columns both sides have, so a shorter key matches by prefix: entry (5, 9)
    // against key (5) gives 0. The result is seen from the entry, negative when it goes before
    // other, and the KeyRowID takes no part; FindDup orders by that.
    const int32_t n = std::min(Count(), other.Count());
    if (n == 0) {
        return -1;
    }
    const uint8_t* entry = FPage->Data().Memory() + FKeyOffset;
    int32_t offset = 0;
    for (int32_t i = 0; i < n; ++i) {
        const TWDBIndexKeyColumn& column = FColumns[static_cast<size_t>(i)];
        const TWDBValue& otherValue = *other.Item(i);
        const TIntegralKind kind = IntegralKind(column.DataType);
        // Integral columns of the same type are read straight from the entry, the others through
        // the value object. compareLength is passed just for the last column of other, so a
        // partial text can match there while the columns before it have to match in full.
        const int result =
            kind != TIntegralKind::None && otherValue.DataType() == column.DataType
                ? CompareSlot(entry + offset, kind, otherValue)
                : CompareKeyPosition(*Item(i), otherValue,
                                     i == other.Count() - 1 ? compareLength : 0, ignoreCase,
                                     column.Collation);
        if (result != 0) {
            return column.Descending ? -result : result;
        }
        // Has to advance by the same step as in the constructor, also for columns compared through
        // their value object, or the next direct read would hit the wrong bytes.
        offset += column.DataSize + 1;
    }
    return 0;
}

void TWDBPreparedIndexKey::Prepare(const TWDBIndexKey& pos, const TWDBValues& key) {
    // FUsable is set only at the end, so a return on the way leaves the key without a prepared
    // form, and the caller has to compare through TWDBIndexKey instead. Columns filled before such
    // a return mean nothing.
    const int32_t n = std::min(pos.Count(), key.Count());
    if (n == 0 || n > kMaxColumns) {
        return;
    }
    // One column of 4- or 8-byte numbers was prepared inline.
    int32_t offset = 0;
    for (int32_t i = 0; i < n; ++i) {
        const TWDBIndexKeyColumn& column = pos.KeyColumns()[static_cast<size_t>(i)];
        const TWDBValue& value = *key.Item(i);
        // The types must be the same, not just both integral: a value of another type needs the
        // generic comparison.
        if (value.DataType() != column.DataType) {
            return;
        }
        TColumn& prepared = FColumns[i];
        prepared.Offset = offset;
        prepared.Descending = column.Descending;
        prepared.Null = value.IsNull();
        // A NULL keeps this 0 but it is never compared, because the NULL test in CompareColumns
        // decides first.
        prepared.Number = 0;
        if (column.DataType == TWDBDataType::Char) {
            if (!PrepareText(prepared, static_cast<const TWDBIndexKeyValue&>(*pos.Item(i)),
                             value, column)) {
                return;
            }
            offset += column.DataSize + 1;
            continue;
        }
        if (IntegralKind(column.DataType) == TIntegralKind::None) {
            return;
        }
        if (!prepared.Null) {
            // The result can be ignored: the value has the column's type, and that was just found
            // to be integral.
            IntegralKeyNumber(value, prepared.Number);
        }
        switch (IntegralKind(column.DataType)) {
            case TIntegralKind::Small:
                prepared.Size = 2;
                break;
            case TIntegralKind::Integer:
                prepared.Size = 4;
                break;
            default:
                prepared.Size = 8;
                break;
        }
        offset += column.DataSize + 1;
    }
    FCount = n;
    FUsable = true;
    // A text column has Size 0, so these two flags can be set only for a single number of 4 or 8
    // bytes. Such a column may still be NULL or descending.
    FOneInteger = n == 1 && FColumns[0].Size == 4;
    FOneLarge = n == 1 && FColumns[0].Size == 8;
}

bool TWDBPreparedIndexKey::PrepareText(TColumn& prepared, const TWDBIndexKeyValue& slot,
                                       const TWDBValue& value, const TWDBIndexKeyColumn& column) {
    // The pair TWDBValue::CompareSameType compares in its character set; any other pair
    // (character sets apart, or one it does not know) goes through the key. So do locale
    // collations: only the binary order compares without allocating (Compare never raises).
    const int32_t charSet = slot.CharSet();
    if (value.CharSet() != charSet || (charSet != kCharSetUnicode && charSet != kCharSetAnsi) ||
        (column.Collation & kCollationLocaleMask) != 0 || column.Length > kMaxTextLength) {
        return false;
    }
    // Size 0 marks the column as text, and CompareColumns tests it before it reads a number.
    prepared.Size = 0;
    prepared.Wide = charSet == kCharSetUnicode;
    prepared.Fixed = slot.IsFixed();
    prepared.Length = column.Length;
    prepared.Collation = column.Collation;
    // Kept as an offset, not a pointer, because appending the text of a later column may move
    // FText's buffer.
    prepared.TextStart = static_cast<int32_t>(FText.size());
    prepared.TextCount = 0;
    if (!prepared.Null) {
        // An empty text may come without a data pointer: nothing is appended for it.
        if (prepared.Wide) {
            const char16_t* data = nullptr;
            value.GetWideCharData(data, prepared.TextCount);
            prepared.TextCount = data != nullptr ? std::max(prepared.TextCount, 0) : 0;
            FText.append(reinterpret_cast<const char*>(data != nullptr ? data : u""),
                         static_cast<size_t>(prepared.TextCount) * 2);
        } else {
            const char* data = nullptr;
            value.GetAnsiCharData(data, prepared.TextCount);
            prepared.TextCount = data != nullptr ? std::max(prepared.TextCount, 0) : 0;
            FText.append(data != nullptr ? data : "", static_cast<size_t>(prepared.TextCount));
            // A filler byte keeps the next text at an even offset. TextCount leaves it out: three
            // one-byte characters take four bytes in FText and still count as 3.
            if (FText.size() % 2 != 0) {
                FText.push_back('\0');
            }
        }
    }
    FHasText = true;
    return true;
}

int TWDBPreparedIndexKey::CompareText(const TColumn& column, const uint8_t* slot) const noexcept {
    // The slot as TWDBIndexKeyValue reads it: fixed, Length characters after the flag byte;
    // variable, a count Word (cut to Length) and the characters.
    int32_t count = column.Length;
    const uint8_t* data = slot + 1;
    if (!column.Fixed) {
        uint16_t stored = 0;
        std::memcpy(&stored, slot + 1, 2);
        count = std::min<int32_t>(stored, column.Length);
        data = slot + 3;
    }
    const char* key = FText.data() + column.TextStart;
    if (!column.Wide) {
        return CompareAnsiCharsCollated(column.Collation, reinterpret_cast<const char*>(data),
                                        count, false, 0, column.TextCount, key);
    }
    const char16_t* text = reinterpret_cast<const char16_t*>(data);
    // The buffer is large enough because PrepareText turned down columns longer than
    // kMaxTextLength and count was cut to the column's length above. Being on the stack, it keeps
    // the comparison free of allocation.
    char16_t aligned[kMaxTextLength];
    if (reinterpret_cast<uintptr_t>(data) % alignof(char16_t) != 0) {
        // Entries of odd size leave texts at odd offsets of the page.
        std::memcpy(aligned, data, static_cast<size_t>(count) * 2);
        text = aligned;
    }
    return CompareWideCharsCollated(column.Collation, text, count, false, 0, column.TextCount,
                                    reinterpret_cast<const char16_t*>(key));
}

// entry must point at an entry's first flag byte, and Prepare must have succeeded. The order is
// that of TWDBIndexKey::Compare with no compare length and case respected; as there, the result is
// seen from the entry.
int TWDBPreparedIndexKey::CompareColumns(const uint8_t* entry) const noexcept {
    for (int32_t i = 0; i < FCount; ++i) {
        const TColumn& column = FColumns[i];
        const uint8_t* slot = entry + column.Offset;
        int result = OrderNulls(slot[0] == 0, column.Null);
        if (result == 2 && column.Size == 0) {
            result = CompareText(column, slot);
        } else if (result == 2) {
            // The three sizes are sign-extended to 64 bits so they can be ordered against the one
            // number Prepare stored.
            int64_t number = 0;
            if (column.Size == 4) {
                int32_t value = 0;
                std::memcpy(&value, slot + 1, 4);
                number = value;
            } else if (column.Size == 2) {
                int16_t value = 0;
                std::memcpy(&value, slot + 1, 2);
                number = value;
            } else {
                std::memcpy(&number, slot + 1, 8);
            }
            result = Order(number, column.Number);
        }
        if (result != 0) {
            return column.Descending ? -result : result;
        }
    }
    return 0;
}

int32_t TWDBIndexKey::GetCollation(int32_t index) const {
    return FColumns[static_cast<size_t>(index)].Collation;
}

bool TWDBIndexKey::IsDescending(int32_t index) const {
    return FColumns[static_cast<size_t>(index)].Descending;
}

int32_t TWDBIndexKey::GetKeyRowID() const {
    // The unique layout stores no KeyRowID, so it reads as 0. In the duplicate layout it is the
    // first four bytes of the duplicate, with the row number in the next four.
    if (FUnique) {
        return 0;
    }
    int32_t id = 0;
    std::memcpy(&id, FPage->Data().Memory() + FDupOffset, 4);
    return id;
}

void TWDBIndexKey::SetKeyRowID(int32_t rowID) {
    if (!FUnique) {
        std::memcpy(FPage->Data().Memory() + FDupOffset, &rowID, 4);
    }
}

int32_t TWDBIndexKey::GetRowNumber() const {
    const uint8_t* at =
        FPage->Data().Memory() + (FUnique ? FKeyOffset + FColumnsSize : FDupOffset + 4);
    int32_t number = 0;
    std::memcpy(&number, at, 4);
    return number;
}

void TWDBIndexKey::SetRowNumber(int32_t number) {
    uint8_t* at = FPage->Data().Memory() + (FUnique ? FKeyOffset + FColumnsSize : FDupOffset + 4);
    std::memcpy(at, &number, 4);
}

int32_t TWDBIndexKey::GetDupCount() const {
    if (FUnique) {
        return 1;
    }
    uint16_t count = 0;
    std::memcpy(&count, FPage->Data().Memory() + FKeyOffset + FColumnsSize, 2);
    return count;
}

void TWDBIndexKey::SetDupCount(int32_t count) {
    if (!FUnique) {
        // The count is stored as a two-byte word, so the caller must keep it between 0 and 65535.
        const auto word = static_cast<uint16_t>(count);
        std::memcpy(FPage->Data().Memory() + FKeyOffset + FColumnsSize, &word, 2);
    }
}

void TWDBIndexKey::IncDupCount(int32_t n) {
    // Changes the count word alone; no duplicate is moved or written here, and in the unique
    // layout nothing happens at all.
    SetDupCount(GetDupCount() + n);
}

void TWDBIndexKey::DecDupCount(int32_t n) {
    SetDupCount(GetDupCount() - n);
}

void TWDBIndexKey::UpdateOffsets() {
    const TWDBIndexPage& page = *FPage;
    FKeyOffset = page.HeaderSize() + FKeyIndex * page.EntrySize();
    // The unique layout has no duplicate area and an empty page has no duplicate to point at. The
    // 0 stands for "none" and must not be used as a place to read or write.
    if (FUnique || page.EntryCount() == 0) {
        FDupOffset = 0;
        return;
    }
    // The duplicates of all entries follow the last entry, in entry order. With 10 entries of 7
    // bytes, DupStart 4 and duplicate index 1, the offset is the header size + 70 + 5 duplicate
    // sizes. Adding an entry therefore moves the whole area, and the offsets have to be worked out
    // again.
    FDupOffset = page.HeaderSize() + page.EntryCount() * page.EntrySize() +
                 (page.DupStart(FKeyIndex) + FDupIndex) * kIndexDupEntrySize;
}

void TWDBIndexKey::First() {
    FKeyIndex = 0;
    FDupIndex = 0;
    UpdateOffsets();
}

void TWDBIndexKey::Last() {
    FKeyIndex = std::max(FPage->EntryCount() - 1, 0);
    FDupIndex = 0;
    // The entry's offset must be current before LastDup, which reads the duplicate count from the
    // entry. On an empty page the key stays at index 0.
    UpdateOffsets();
    if (FPage->EntryCount() > 0) {
        LastDup();
    }
}

bool TWDBIndexKey::Next() {
    if (FUnique) {
        // One row per entry and no duplicate area: the next entry's slot follows.
        const TWDBIndexPage& page = *FPage;
        if (FKeyIndex + 1 >= page.EntryCount()) {
            return false;
        }
        ++FKeyIndex;
        FDupIndex = 0;
        FKeyOffset = page.HeaderSize() + FKeyIndex * page.EntrySize();
        FDupOffset = 0;
        return true;
    }
    // Tested before GetDupCount, which would otherwise read a count from bytes that belong to no
    // entry.
    if (FPage->EntryCount() == 0) {
        return false;
    }
    // Walks an entry's duplicates before it goes to the next entry. With counts 2 and 1 the
    // positions are (0,0), (0,1), (1,0), and the next call returns false and leaves the key where
    // it was.
    if (FDupIndex + 1 < GetDupCount()) {
        ++FDupIndex;
        UpdateOffsets();
        return true;
    }
    if (FKeyIndex + 1 >= FPage->EntryCount()) {
        return false;
    }
    ++FKeyIndex;
    FDupIndex = 0;
    UpdateOffsets();
    return true;
}

bool TWDBIndexKey::Prior() {
    // The short way applies only at duplicate index 0; SetDupIndex can set another one in the
    // unique layout too, and the general steps below then count it down first.
    if (FUnique && FDupIndex == 0) {
        const TWDBIndexPage& page = *FPage;
        if (page.EntryCount() == 0 || FKeyIndex == 0) {
            return false;
        }
        --FKeyIndex;
        FKeyOffset = page.HeaderSize() + FKeyIndex * page.EntrySize();
        FDupOffset = 0;
        return true;
    }
    if (FPage->EntryCount() == 0) {
        return false;
    }
    if (FDupIndex > 0) {
        --FDupIndex;
        UpdateOffsets();
        return true;
    }
    if (FKeyIndex == 0) {
        return false;
    }
    --FKeyIndex;
    FDupIndex = 0;
    // Brings the offset to the new entry first, because LastDup takes the number of duplicates
    // from there; the walk back thus enters an entry at its last duplicate.
    UpdateOffsets();
    LastDup();
    return true;
}

void TWDBIndexKey::SetKeyIndex(int32_t k) {
    FKeyIndex = k;
    // A duplicate index has meaning only within its own entry, so it starts over. k is not checked
    // against the number of entries.
    FDupIndex = 0;
    UpdateOffsets();
}

void TWDBIndexKey::SetDupIndex(int32_t d) {
    FDupIndex = d;
    UpdateOffsets();
}

void TWDBIndexKey::FirstDup() {
    SetDupIndex(0);
}

void TWDBIndexKey::LastDup() {
    // A position behind the last entry has no duplicate count to read, so it is left as it is.
    if (FKeyIndex < FPage->EntryCount()) {
        SetDupIndex(std::max(GetDupCount() - 1, 0));
    }
}

// Binary search by KeyRowID over d = 0..DupCount-1 (midpoint rounded down): -1 the duplicate
// precedes the target, 1 follows it, 0 equal. With after, a final -1 steps one further: the
// insertion point behind every smaller KeyRowID (which may be one past the last duplicate).
int TWDBIndexKey::FindDup(int32_t keyRowID, bool after) {
    const int32_t count = GetDupCount();
    // With no duplicates the position stays put, and 1 tells an inserting caller that the new one
    // belongs right here.
    if (count == 0) {
        return 1;
    }
    int32_t low = 0;
    int32_t high = count - 1;
    int result = 1;
    // The entry's duplicates lie side by side: their KeyRowIDs are read in place, and the
    // position moves to each compared one (UpdateOffsets only where the layout needs it).
    const TWDBIndexPage& page = *FPage;
    const uint8_t* dups = FUnique || page.EntryCount() == 0
                              ? nullptr
                              : page.Data().Memory() + page.HeaderSize() +
                                    page.EntryCount() * page.EntrySize() +
                                    page.DupStart(FKeyIndex) * kIndexDupEntrySize;
    // For KeyRowIDs 10, 20, 30 and target 25, the probes are index 1 (20, smaller) and 2 (30,
    // larger): the result is 1 at index 2, already the place to insert. Target 15 probes 1 and 0
    // and ends with -1 at index 0, so after moves it to 1. Target 35 ends with -1 at 2 and moves
    // to 3.
    while (low <= high) {
        const int32_t mid = low + (high - low) / 2;
        int32_t id = 0;
        if (dups != nullptr) {
            PrefetchNextProbes(dups, kIndexDupEntrySize, low, mid, high);
            // Index and offset are set together, so the key is a valid position after each probe
            // and GetRowNumber works as soon as the loop ends.
            FDupIndex = mid;
            FDupOffset =
                static_cast<int32_t>(dups - page.Data().Memory()) + mid * kIndexDupEntrySize;
            std::memcpy(&id, dups + static_cast<ptrdiff_t>(mid) * kIndexDupEntrySize, 4);
        } else {
            SetDupIndex(mid);
            id = GetKeyRowID();
        }
        if (id < keyRowID) {
            result = -1;
            low = mid + 1;
        } else if (id > keyRowID) {
            result = 1;
            high = mid - 1;
        } else {
            return 0;
        }
    }
    if (result == -1 && after && FDupIndex < count) {
        SetDupIndex(FDupIndex + 1);
    }
    return result;
}

int TWDBIndexKey::FindDupForSearch(int32_t keyRowID) {
    // Without KeyRowIDs, equal columns are already a full match. Otherwise -1 means the key stands
    // on the last smaller duplicate and 1 that it stands on the first larger one.
    if (FUnique) {
        return 0;
    }
    const int result = FindDup(keyRowID, false);
    if (result == -1 && FDupIndex >= GetDupCount() - 1) {
        LastDup();
    }
    return result;
}

int TWDBIndexKey::FindDupForInsert(int32_t keyRowID) {
    return FUnique ? 0 : FindDup(keyRowID, true);
}

void TWDBIndexKey::CopyPosition(const TWDBIndexKey& other) {
    // The offsets are taken over as they are and the page is not, so both keys must stand on pages
    // of the same layout and content.
    FKeyIndex = other.FKeyIndex;
    FDupIndex = other.FDupIndex;
    FKeyOffset = other.FKeyOffset;
    FColumnsSize = other.FColumnsSize;
    FDupOffset = other.FDupOffset;
}

void TWDBIndexKey::AddRowsForward(TWDBSparseBitmap& bitmap) {
    // Includes the current duplicate and goes on to the last one, where the key is left. The count
    // can be read once because nothing here alters the entry; in the unique layout it is 1, so a
    // single row is added.
    const int32_t count = GetDupCount();
    while (true) {
        const int32_t row = GetRowNumber();
        // A row number beyond the bitmap is passed over, so SetBit is not called outside the
        // bitmap's size.
        if (row <= bitmap.Size()) {
            bitmap.SetBit(row);
        }
        if (FDupIndex + 1 >= count) {
            break;
        }
        SetDupIndex(FDupIndex + 1);
    }
}

void TWDBIndexKey::AddRowsBackward(TWDBSparseBitmap& bitmap) {
    // Covers the current duplicate and those before it, and leaves the key on the entry's first
    // duplicate.
    while (true) {
        const int32_t row = GetRowNumber();
        if (row <= bitmap.Size()) {
            bitmap.SetBit(row);
        }
        if (FDupIndex == 0) {
            break;
        }
        SetDupIndex(FDupIndex - 1);
    }
}

// ---------------------------------------------------------------------------------------------
// TWDBIndexKeyValues

TWDBIndexKeyValues::TWDBIndexKeyValues(int32_t charSet, TWDBIndex& index)
    : TWDBKeyValues(charSet), FIndex(&index), FColumns(DescribeIndexKey(index, charSet)) {}

void TWDBIndexKeyValues::SetAllNull() {
    TWDBKeyValues::SetAllNull();
    FKeyRowID = 0;
}

int TWDBIndexKeyValues::Compare(const TWDBValues& other, int32_t compareLength,
                                bool ignoreCase) const {
    // Follows the same prefix, NULL and direction rules as TWDBIndexKey::Compare. The two have to
    // agree, or keys sorted with one would not be in order for the other.
    const int32_t n = std::min(Count(), other.Count());
    if (n == 0) {
        return -1;
    }
    for (int32_t i = 0; i < n; ++i) {
        const TWDBIndexKeyColumn& column = FColumns[static_cast<size_t>(i)];
        const int result =
            CompareKeyPosition(*Item(i), *other.Item(i), i == other.Count() - 1 ? compareLength : 0,
                               ignoreCase, column.Collation);
        if (result != 0) {
            return column.Descending ? -result : result;
        }
    }
    return 0;
}

int32_t TWDBIndexKeyValues::GetCollation(int32_t index) const {
    return FColumns[static_cast<size_t>(index)].Collation;
}

bool TWDBIndexKeyValues::IsDescending(int32_t index) const {
    return FColumns[static_cast<size_t>(index)].Descending;
}

// ---------------------------------------------------------------------------------------------
// TWDBContainedIndexKeyValues

bool SameKeyColumns(const TWDBIndexKeyValues& key, TWDBIndex& index) {
    TWDBIndexColumns& columns = index.Columns();
    const std::vector<TWDBIndexKeyColumn>& described = key.KeyColumns();
    // Checked first so that described can be indexed by column number below.
    if (static_cast<int32_t>(described.size()) != columns.Count()) {
        return false;
    }
    for (int32_t i = 0; i < columns.Count(); ++i) {
        const TWDBIndexKeyColumn& was = described[static_cast<size_t>(i)];
        TWDBIndexColumn& now = columns.Items(i);
        TWDBColumn& column = now.GetColumn();
        // A column object at another address counts as a change even if its definition is the
        // same. The comparison is with the table column's own type and sizes, not with the word
        // description DescribeIndexKey makes for text indexes.
        if (was.Column != &column || was.Collation != now.Collation() ||
            was.Descending != now.Descending() || was.DataType != column.Type() ||
            was.SubType != column.TypeQualifier() || was.Scale != column.Scale() ||
            was.Length != column.Length() || was.DataSize != column.Size()) {
            return false;
        }
    }
    return true;
}

TWDBContainedIndexKeyValues::TWDBContainedIndexKeyValues(int32_t charSet, TWDBIndex& index)
    : TWDBIndexKeyValues(charSet, index) {
    SetCount(static_cast<int32_t>(KeyColumns().size()));
}

TWDBContainedIndexKeyValues::~TWDBContainedIndexKeyValues() {
    // The base class holds plain pointers to the values FOwned owns, and FOwned is destroyed
    // before the base destructor runs, so the pointers are dropped first.
    ClearReferences();
}

std::unique_ptr<TWDBValue> TWDBContainedIndexKeyValues::CreateValue(int32_t index) {
    const TWDBIndexKeyColumn& column = KeyColumns().at(static_cast<size_t>(index));
    auto value = std::make_unique<TWDBContainedIndexKeyValue>(CharSet());
    value->SetDataType(column.DataType);
    value->SetSubType(column.SubType);
    value->SetScale(column.Scale);
    value->SetLength(column.Length);
    value->SetCollation(column.Collation);
    return value;
}

void TWDBContainedIndexKeyValues::SetCount(int32_t n) {
    // Asking for more than the index has columns gives all of them, and a negative count gives
    // none: with 3 columns, 5 becomes 3 and -1 becomes 0.
    n = std::clamp(n, 0, static_cast<int32_t>(KeyColumns().size()));
    // FOwned only grows. After a smaller count the spare values stay with their content, so
    // raising the count again brings back the old objects, not fresh ones.
    while (static_cast<int32_t>(FOwned.size()) < n) {
        FOwned.push_back(CreateValue(static_cast<int32_t>(FOwned.size())));
    }
    TWDBIndexKeyValues::SetCount(n);
    for (int32_t i = 0; i < n; ++i) {
        SetItem(i, FOwned[static_cast<size_t>(i)].get());
    }
}

void TWDBContainedIndexKeyValues::Assign(const TWDBValues& other) {
    if (const auto* key = dynamic_cast<const TWDBKeyValues*>(&other)) {
        Assign(*key);
        return;
    }
    // Unlike TWDBIndexKey, this key takes on the source's number of columns. SetCount may cut it,
    // never raise it, so the loop stays within the source. The KeyRowID is left as it was, since
    // plain values carry none.
    SetCount(other.Count());
    for (int32_t i = 0; i < Count(); ++i) {
        Item(i)->Assign(*other.Item(i));
    }
}

void TWDBContainedIndexKeyValues::Assign(const TWDBKeyValues& other) {
    SetCount(other.Count());
    for (int32_t i = 0; i < Count(); ++i) {
        Item(i)->Assign(*other.Item(i));
    }
    // A source that is a TWDBIndexKey of the unique layout gives 0 here, so an earlier KeyRowID
    // does not linger.
    SetKeyRowID(other.GetKeyRowID());
}

}  // namespace wrendb
