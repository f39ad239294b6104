/*
 * Holds the values of one table row, compares and copies rows, and records which rows are locked.
 * Static values read and write slots in the row's shared memory stream, while computed values
 * evaluate their expression on first use and keep the result until they are marked or reset. A
 * change marks the value and the row, and passes on to dependent columns, which drops their
 * computed results. BLOB slots hold a chain number and a size; the bytes are loaded on demand,
 * written by SaveBlobs and dropped again by a reset. Row locks are kept as compact runs of row
 * numbers where possible, otherwise as objects in a sparse set.
 */
#include "engines/wrendb/storage/wdb_row_values.h"

#include <algorithm>
#include <cstring>

#include "engines/wrendb/catalog/wdb_catalog_object.h"
#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "platform/text/code_page.h"

namespace wrendb {

// ---------------------------------------------------------------------------------------------
// TWDBRowValue

TWDBRowValue::TWDBRowValue(TWDBRowValues& values, TWDBColumn& column)
    : TWDBValue(values.CharSet()), FValues(&values), FColumn(&column) {
    // The type and qualifier copied here steer the slot layout later: IsFixed, IsBlob and
    // StreamForm ask the value, not the column.
    SetDataType(column.Type());
    SetSubType(column.TypeQualifier());
    SetScale(column.Scale());
    SetCollation(column.Collation());
}

// The three error methods name the column and put the offending text into the message only when
// showText is set.
void TWDBRowValue::RaiseTruncationError(std::u16string_view text, bool showText) const {
    RaiseWDBError(kErrorValue, texts::kValue,
                  {u"column", FColumn->Name(),
                   showText ? FormatText(texts::kTruncationWithValue, {text})
                            : std::u16string(texts::kTruncation)});
}

void TWDBRowValue::RaiseRangeError(std::u16string_view text, bool showText) const {
    const std::u16string_view typeName = GetDataTypeName(DataType(), SubType());
    RaiseWDBError(kErrorValue, texts::kValue,
                  {u"column", FColumn->Name(),
                   showText ? FormatText(texts::kRangeWithValue, {text, typeName})
                            : FormatText(texts::kRange, {typeName})});
}

void TWDBRowValue::RaiseConversionError(std::u16string_view text, bool showText) const {
    RaiseWDBError(kErrorValue, texts::kValue,
                  {u"column", FColumn->Name(),
                   showText ? FormatText(texts::kConversionWithValue, {text})
                            : std::u16string(texts::kConversion)});
}

// Marks or unmarks the value. A mark is the row's current reset stamp rather than a plain flag, so
// ResetValueStates can drop the marks of a whole row by moving the stamp on; 0 stands for
// unmarked.
void TWDBRowValue::SetModified(bool flag) {
    if (FInSetModified) {
        return;
    }
    FValues->MarkStatesChanged();
    // Taken before the stamp changes, otherwise the previous state would be lost.
    FPreviousModified = Modified();
    FModifiedStamp = flag ? FValues->ResetStamp() : 0;
    if (flag) {
        if (TWDBSelectedColumns* dependents = FColumn->DependentColumnList()) {
            // Marked while the dependents are: a dependent that depends back on this value
            // finds it marked and stops there.
            FInSetModified = true;
            // Clears the flag on an exception too; a flag left set would make later SetModified
            // calls on this value return at once.
            struct Guard {
                bool& f;
                ~Guard() { f = false; }
            } guard{FInSetModified};
            for (int32_t i = 0; i < dependents->Count(); ++i) {
                const TWDBColumn& dependent = dependents->Items(i);
                const int32_t position = dependent.Index();
                // A dependent without a position in this row is passed over.
                if (position >= 0 && position < FValues->Count()) {
                    FValues->RowValue(position).SetModified(true);
                }
            }
        }
        // The row mark is only raised here. Unmarking one value leaves it, since other values may
        // still be modified.
        FValues->SetRowModified(true);
    }
}

// The short form of SetModified(true) for a value without dependents, used by the slot writers.
// With a dependent list, or while this value is already being marked, it takes the full method,
// which handles both.
inline void TWDBRowValue::MarkModified() {
    if (FInSetModified || FColumn->DependentColumnList() != nullptr) {
        TWDBRowValue::SetModified(true);
        return;
    }
    FValues->MarkStatesChanged();
    FPreviousModified = Modified();
    FModifiedStamp = FValues->ResetStamp();
    FValues->SetRowModified(true);
}

// Leaves the same marks as two separate writes, one of the NULL flag and one of the data: the
// value is modified and its previous mark is set as well. StoreInteger uses it because it writes
// both parts at once.
void TWDBRowValue::SetWrittenModified() {
    if (FInSetModified) {
        return;
    }
    if (FColumn->DependentColumnList() == nullptr) {
        // Both marks at once: the first makes the value and the row modified, the second
        // finds the value marked.
        FValues->MarkStatesChanged();
        FModifiedStamp = FValues->ResetStamp();
        FPreviousModified = true;
        FValues->SetRowModified(true);
        return;
    }
    SetModified(true);
    // The second mark finds the value and the row marked: it only sets the previous mark,
    // unless other columns depend on the value (theirs take the second mark too).
    const TWDBSelectedColumns* dependents = FColumn->DependentColumnList();
    if (dependents != nullptr && dependents->Count() > 0) {
        SetModified(true);
        return;
    }
    FPreviousModified = true;
}

// The mark must go first, because ReleaseBlob keeps the bytes of a modified value.
void TWDBRowValue::ResetState() {
    ClearModifiedFlag();
    ReleaseBlob();
}

// ---------------------------------------------------------------------------------------------
// TWDBStaticRowValueBlobMemoryStream

TWDBStaticRowValueBlobMemoryStream::TWDBStaticRowValueBlobMemoryStream(TWDBStaticRowValue& owner,
                                                                       int32_t charSet)
    : TWDBMemoryStream(charSet), FOwner(&owner) {}

// A write into the stream by a caller counts as a change of the value: it becomes not NULL and
// modified. The value's own loads and stores set Loading around their stream calls, so that
// filling the stream does not look like an edit.
void TWDBStaticRowValueBlobMemoryStream::Touched() {
    if (!Loading) {
        FOwner->SetNullFlag(false);
        FOwner->SetModified(true);
    }
}

void TWDBStaticRowValueBlobMemoryStream::SetSize(int64_t value) {
    TWDBMemoryStream::SetSize(value);
    Touched();
}

int32_t TWDBStaticRowValueBlobMemoryStream::WriteFromBytes(const std::vector<uint8_t>& bytes,
                                                           int32_t offset, int32_t count) {
    const int32_t written = TWDBMemoryStream::WriteFromBytes(bytes, offset, count);
    // An empty vector leaves the NULL flag and the marks alone.
    if (!bytes.empty()) {
        Touched();
    }
    return written;
}

int32_t TWDBStaticRowValueBlobMemoryStream::Write(const void* buffer, int32_t count) {
    const int32_t written = TWDBMemoryStream::Write(buffer, count);
    // A null buffer likewise counts as no change.
    if (buffer != nullptr) {
        Touched();
    }
    return written;
}

// ---------------------------------------------------------------------------------------------
// TWDBStaticRowValue

TWDBStaticRowValue::TWDBStaticRowValue(TWDBRowValues& values, TWDBColumn& column)
    : TWDBRowValue(values, column) {
    const TWDBDataType type = column.Type();
    // Char and Byte values get a stream as well, which LoadBlob fills from the slot. For the other
    // types the pointer stays null, and GetStream answers nullptr.
    if (type == TWDBDataType::Char || type == TWDBDataType::Byte || type == TWDBDataType::Blob) {
        FBlobStream = std::make_unique<TWDBStaticRowValueBlobMemoryStream>(*this, values.CharSet());
    }
}

TWDBStaticRowValue::~TWDBStaticRowValue() = default;

// The address is worked out on each call from the row stream's current memory, so a pointer taken
// from it must not be kept across a change of that stream's size. A row stream has to be attached.
uint8_t* TWDBStaticRowValue::Slot() const {
    return Values().RowStream()->Memory() + Column().RowOffset();
}

int32_t TWDBStaticRowValue::CharSize() const noexcept {
    return Values().CharSet() == kCharSetUnicode ? 2 : 1;
}

// Fixed values have no count in the slot: their characters start right at Data() and fill the
// whole column length. A GUID is stored the same way. The other Char and Byte values begin with a
// 2-byte count.
bool TWDBStaticRowValue::IsFixed() const noexcept {
    return SubType() == kSubTypeFixed || SubType() == kSubTypeGUID;
}

bool TWDBStaticRowValue::IsBlob() const noexcept {
    return DataType() == TWDBDataType::Blob;
}

template <typename T>
T TWDBStaticRowValue::ReadData() const {
    // Copied with memcpy because the flag byte in front leaves the number unaligned. NULL is not
    // tested here; callers ask IsNull for that.
    T value{};
    std::memcpy(&value, Data(), sizeof(T));
    return value;
}

template <typename T>
void TWDBStaticRowValue::WriteData(T value) {
    // Writes the data and the mark but not the NULL flag, which SetNullFlag handles.
    std::memcpy(Data(), &value, sizeof(T));
    MarkModified();
}

// The count is in characters for Char and in bytes for Byte. In a column of length 20, a stored
// count of 300 is read as 20, so readers stay inside the slot.
int32_t TWDBStaticRowValue::StoredCount() const {
    const int32_t n = Column().Length();
    if (IsFixed()) {
        return n;
    }
    uint16_t count = 0;
    std::memcpy(&count, Data(), 2);
    // A count beyond the slot (a damaged row) is clipped to it.
    return std::min<int32_t>(count, n);
}

const uint8_t* TWDBStaticRowValue::StoredData() const {
    return IsFixed() ? Data() : Data() + 2;
}

bool TWDBStaticRowValue::IsNull() const {
    return Slot()[0] == 0;
}

void TWDBStaticRowValue::SetNullFlag(bool flag) {
    // The byte is 1 for a value and 0 for NULL, so a zeroed slot is NULL. SetAllNull relies on
    // this when it clears the whole row.
    Slot()[0] = flag ? 0 : 1;
    MarkModified();
}

// Writes the flag and the four bytes in one step. A column of another type goes through
// SetAsInteger, which can convert.
void TWDBStaticRowValue::StoreInteger(int32_t value) {
    if (DataType() != TWDBDataType::Integer) {
        SetAsInteger(value);
        return;
    }
    uint8_t* slot = Slot();
    slot[0] = 1;
    std::memcpy(slot + 1, &value, sizeof(value));
    SetWrittenModified();
}

// For a BLOB this loads the bytes and answers their real count; other types answer the column's
// size, whatever the row holds.
int32_t TWDBStaticRowValue::GetDataSize() const {
    if (IsBlob()) {
        const_cast<TWDBStaticRowValue*>(this)->LoadBlob();
        return FBlobStream->Size();
    }
    return Column().Size();
}

// Counts characters for text and bytes otherwise. A Unicode CLOB of 10 bytes has length 5; a fixed
// text answers its full column length, padding included.
int32_t TWDBStaticRowValue::GetLength() const {
    switch (DataType()) {
        case TWDBDataType::Char:
        case TWDBDataType::Byte:
            return StoredCount();
        case TWDBDataType::Blob: {
            const int32_t size = GetDataSize();
            return SubType() == kSubTypeCharBlob && Values().CharSet() == kCharSetUnicode ? size / 2
                                                                                          : size;
        }
        default:
            return 0;
    }
}

TWDBStream* TWDBStaticRowValue::GetStream() {
    if (!FBlobStream) {
        return nullptr;
    }
    LoadBlob();
    return FBlobStream.get();
}

// Builds UTF-16 text from the slot or the loaded BLOB. In a Unicode row the units are copied as
// they are, and an odd last byte is dropped: 7 bytes give 3 units. In other rows the bytes are
// converted by the value's code page, with 1252 used when that is 0.
std::u16string TWDBStaticRowValue::Text() const {
    const uint8_t* data = nullptr;
    int32_t bytes = 0;
    if (IsBlob()) {
        const_cast<TWDBStaticRowValue*>(this)->LoadBlob();
        data = FBlobStream->Memory();
        bytes = FBlobStream->Size();
    } else {
        data = StoredData();
        bytes = StoredCount() * CharSize();
    }
    if (Values().CharSet() == kCharSetUnicode) {
        std::u16string text(static_cast<size_t>(bytes / 2), u'\0');
        std::memcpy(text.data(), data, static_cast<size_t>(bytes / 2) * 2);
        return text;
    }
    return platform::text::CodePageToUtf16(
        std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(bytes)),
        CodePage() == 0 ? 1252 : CodePage(), platform::text::ConversionMode::Replacing);
}

std::u16string TWDBStaticRowValue::GetNativeUnicodeString() const {
    return Text();
}

std::string TWDBStaticRowValue::GetNativeAnsiString() const {
    // In a row that is not Unicode the stored bytes are already in the code page and are copied
    // without conversion.
    if (Values().CharSet() != kCharSetUnicode) {
        const char* data = nullptr;
        int32_t count = 0;
        GetAnsiCharData(data, count);
        return std::string(data, static_cast<size_t>(count));
    }
    return platform::text::Utf16ToCodePage(Text(), CodePage() == 0 ? 1252 : CodePage(),
                                           platform::text::ConversionMode::Replacing);
}

// Hands out a pointer into the slot or the BLOB stream, not a copy. It holds until that memory
// changes. A type that is neither Char nor BLOB gives a null pointer and count 0.
void TWDBStaticRowValue::GetAnsiCharData(const char*& data, int32_t& count) const {
    if (IsBlob()) {
        const_cast<TWDBStaticRowValue*>(this)->LoadBlob();
        data = reinterpret_cast<const char*>(FBlobStream->Memory());
        count = FBlobStream->Size();
        return;
    }
    if (DataType() != TWDBDataType::Char) {
        data = nullptr;
        count = 0;
        return;
    }
    data = reinterpret_cast<const char*>(StoredData());
    count = StoredCount();
}

// The count is in 16-bit units. The pointer leads into the slot, the BLOB stream or the value's
// aligned buffer, and the next call on the same value may overwrite that buffer.
void TWDBStaticRowValue::GetWideCharData(const char16_t*& data, int32_t& count) const {
    if (IsBlob()) {
        const_cast<TWDBStaticRowValue*>(this)->LoadBlob();
        data = reinterpret_cast<const char16_t*>(FBlobStream->Memory());
        count = FBlobStream->Size() / 2;
        return;
    }
    if (DataType() != TWDBDataType::Char) {
        data = nullptr;
        count = 0;
        return;
    }
    const uint8_t* stored = StoredData();
    count = StoredCount();
    if (reinterpret_cast<uintptr_t>(stored) % alignof(char16_t) == 0) {
        data = reinterpret_cast<const char16_t*>(stored);
        return;
    }
    // A slot's flag byte leaves its text at an odd offset: hand out an aligned copy.
    FAligned.resize(static_cast<size_t>(count));
    std::memcpy(FAligned.data(), stored, static_cast<size_t>(count) * 2);
    data = FAligned.data();
}

std::vector<uint8_t> TWDBStaticRowValue::GetNativeBytes() const {
    const uint8_t* data = nullptr;
    int32_t count = 0;
    GetByteData(data, count);
    return std::vector<uint8_t>(data, data + count);
}

// The count is in bytes here: a Unicode Char value of 5 characters gives 10.
void TWDBStaticRowValue::GetByteData(const uint8_t*& data, int32_t& count) const {
    switch (DataType()) {
        case TWDBDataType::Char:
            data = StoredData();
            count = StoredCount() * CharSize();
            return;
        case TWDBDataType::Byte:
            data = StoredData();
            count = StoredCount();
            return;
        case TWDBDataType::Blob:
            const_cast<TWDBStaticRowValue*>(this)->LoadBlob();
            data = FBlobStream->Memory();
            count = FBlobStream->Size();
            return;
        default:
            data = nullptr;
            count = 0;
    }
}

bool TWDBStaticRowValue::GetNativeBoolean() const {
    return ReadData<uint8_t>() != 0;
}
int16_t TWDBStaticRowValue::GetNativeSmallInt() const {
    return ReadData<int16_t>();
}
int32_t TWDBStaticRowValue::GetNativeInteger() const {
    return ReadData<int32_t>();
}
int64_t TWDBStaticRowValue::GetNativeLargeInt() const {
    return ReadData<int64_t>();
}
int64_t TWDBStaticRowValue::GetNativeDecimal() const {
    return ReadData<int64_t>();
}
double TWDBStaticRowValue::GetNativeFloat() const {
    return ReadData<double>();
}

void TWDBStaticRowValue::SetNativeBoolean(bool value) {
    WriteData<uint8_t>(value ? 1 : 0);
}
void TWDBStaticRowValue::SetNativeSmallInt(int16_t value) {
    WriteData(value);
}
void TWDBStaticRowValue::SetNativeInteger(int32_t value) {
    WriteData(value);
}
void TWDBStaticRowValue::SetNativeLargeInt(int64_t value) {
    WriteData(value);
}
void TWDBStaticRowValue::SetNativeDecimal(int64_t value) {
    WriteData(value);
}
void TWDBStaticRowValue::SetNativeFloat(double value) {
    WriteData(value);
}

// Stores text in the form the column needs. A variable text that is too long raises under
// StrictLength and is cut otherwise; a fixed text is cut without an error. With length 5, "abc" is
// stored as a count of 3 and three characters in a variable column, and as "abc" plus two blanks
// in a fixed one.
void TWDBStaticRowValue::SetNativeString(std::u16string_view text) {
    if (IsBlob()) {
        // A Unicode CLOB stores the text's own UTF-16LE units: they go from the text straight
        // into the value's stream, with no copy in between.
        if (Values().CharSet() == kCharSetUnicode) {
            StoreBlobBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size() * 2});
        } else {
            const std::string ansi =
                platform::text::Utf16ToCodePage(text, CodePage() == 0 ? 1252 : CodePage(),
                                                platform::text::ConversionMode::Replacing);
            StoreBlobBytes({reinterpret_cast<const uint8_t*>(ansi.data()), ansi.size()});
        }
        return;
    }
    if (DataType() != TWDBDataType::Char) {
        return;
    }
    const int32_t n = Column().Length();
    const int32_t charSize = CharSize();
    std::u16string_view stored = text;
    if (!IsFixed()) {
        // The check measures the text by TrimmedLength, while the cut below goes by its full size.
        // It stands before the first write, so a refused text leaves the slot as it was.
        if (Values().StrictLength() && TrimmedLength(text) > static_cast<size_t>(n)) {
            RaiseTruncationError(text, true);
        }
    }
    if (stored.size() > static_cast<size_t>(n)) {
        stored = stored.substr(0, static_cast<size_t>(n));
    }
    uint8_t* out = IsFixed() ? Data() : Data() + 2;
    if (charSize == 2) {
        if (!stored.empty()) {  // an empty view may have no data pointer
            std::memcpy(out, stored.data(), stored.size() * 2);
        }
    } else {
        const std::string ansi = platform::text::Utf16ToCodePage(
            stored, CodePage() == 0 ? 1252 : CodePage(), platform::text::ConversionMode::Replacing);
        // Bounded by the column length, so the converted bytes cannot run past the slot.
        std::memcpy(out, ansi.data(), std::min<size_t>(ansi.size(), static_cast<size_t>(n)));
    }
    if (IsFixed()) {
        // Blank-padded to N characters.
        for (int32_t i = static_cast<int32_t>(stored.size()); i < n; ++i) {
            if (charSize == 2) {
                out[i * 2] = ' ';
                out[i * 2 + 1] = 0;
            } else {
                out[i] = ' ';
            }
        }
    } else {
        const auto count = static_cast<uint16_t>(stored.size());
        std::memcpy(Data(), &count, 2);
    }
    MarkModified();
}

namespace {

// The bytes after the flag of a slot whose stream form is the same bytes: the fixed-size
// numbers (0 for the rest; Boolean reads any non-zero byte as true, Decimal is rounded to the
// scale on load, so both take the general way).
int32_t SlotNumberSize(TWDBDataType type) noexcept {
    using T = TWDBDataType;
    switch (type) {
        case T::SmallInt:
            return 2;
        case T::Integer:
        case T::Date:
        case T::Time:
        case T::YearMonthInterval:
            return 4;
        case T::BigInt:
        case T::Timestamp:
        case T::DayTimeInterval:
        case T::Float:
            return 8;
        default:
            return 0;
    }
}

}  // namespace

// Picks the copying method for a value. The answer depends on the column and the two character
// sets, not on the row's content, so one answer serves for row after row. Fixed text and text
// outside Unicode take the general form.
TWDBSlotStreamForm TWDBStaticRowValue::StreamForm(int32_t streamCharSet) const noexcept {
    using F = TWDBSlotStreamForm;
    switch (SlotNumberSize(DataType())) {
        case 2:
            return F::Number2;
        case 4:
            return F::Number4;
        case 8:
            return F::Number8;
        default:
            break;
    }
    if (DataType() == TWDBDataType::Char && !IsFixed() && CharSet() == kCharSetUnicode &&
        streamCharSet == kStreamCharSetUnicode) {
        return F::UnicodeText;
    }
    return F::General;
}

void TWDBStaticRowValue::SaveToStream(TWDBMemoryStream& stream) const {
    SaveToStream(stream, StreamForm(stream.CharSet()));
}

// NULL is written as a single true byte. Otherwise a zero byte comes first: an Integer takes 5
// bytes in all, and a Unicode text "abc" takes 11, which is 1 for the flag, 4 for the count and 6
// for the characters.
void TWDBStaticRowValue::SaveToStream(TWDBMemoryStream& stream, TWDBSlotStreamForm form) const {
    const uint8_t* slot = Slot();
    if (slot[0] == 0) {
        stream.WriteBoolean(true);
        return;
    }
    // The not-NULL flag, then the number's bytes or a text's count and characters, all into
    // the stream's room in one piece.
    auto saveNumber = [&]<int32_t kSize>() {
        uint8_t* out = stream.WriteRoom(kSize + 1);
        out[0] = 0;
        std::memcpy(out + 1, slot + 1, kSize);
        stream.Skip(kSize + 1);
    };
    using F = TWDBSlotStreamForm;
    switch (form) {
        case F::Number2:
            saveNumber.template operator()<2>();
            return;
        case F::Number4:
            saveNumber.template operator()<4>();
            return;
        case F::Number8:
            saveNumber.template operator()<8>();
            return;
        case F::UnicodeText:
            break;
        case F::General:
            TWDBRowValue::SaveToStream(stream);
            return;
    }
    // StoredCount of a variable text, read from the slot already at hand.
    uint16_t stored = 0;
    std::memcpy(&stored, slot + 1, 2);
    const int32_t count = std::min<int32_t>(stored, Column().Length());
    // The stream's count has four bytes and the slot's has two, which is why the characters move
    // from offset 3 in the slot to offset 5 in the stream.
    const int32_t bytes = 5 + count * 2;
    uint8_t* out = stream.WriteRoom(bytes);
    out[0] = 0;
    std::memcpy(out + 1, &count, 4);
    std::memcpy(out + 5, slot + 3, static_cast<size_t>(count) * 2);
    stream.Skip(bytes);
}

void TWDBStaticRowValue::LoadFromStream(TWDBMemoryStream& stream) {
    // NULL (which clears the slot first) and anything cut go the general way from the same
    // position.
    if (!LoadInPlace(stream)) {
        TWDBRowValue::LoadFromStream(stream);
    }
}

// Copies a value straight from the stream into the slot. On false neither the stream position nor
// the slot has changed, because each test stands before the first write; LoadFromStream depends on
// this to start over the general way.
bool TWDBStaticRowValue::LoadInPlace(TWDBMemoryStream& stream, TWDBSlotStreamForm form) {
    const int32_t left = stream.GetRemaining();
    const uint8_t* at = stream.Memory() + stream.Position();
    // A flag other than 0 means NULL, which is left to the general way.
    if (left < 1 || at[0] != 0) {
        return false;
    }
    // A number's bytes are copied at their fixed size.
    auto loadNumber = [&]<int32_t kSize>() {
        if (left < kSize + 1) {
            return false;
        }
        uint8_t* slot = Slot();
        slot[0] = 1;
        std::memcpy(slot + 1, at + 1, kSize);
        stream.Skip(kSize + 1);
        MarkModified();
        return true;
    };
    using F = TWDBSlotStreamForm;
    switch (form) {
        case F::Number2:
            return loadNumber.template operator()<2>();
        case F::Number4:
            return loadNumber.template operator()<4>();
        case F::Number8:
            return loadNumber.template operator()<8>();
        case F::UnicodeText:
            break;
        case F::General:
            return false;
    }
    if (left < 5) {
        return false;
    }
    // The count comes from the stream, so it is tested against the column and the bytes left
    // before use. Halving the bytes left, rather than doubling the count, keeps a huge count from
    // overflowing.
    int32_t count = 0;
    std::memcpy(&count, at + 1, 4);
    // A text longer than the column (which may raise) or cut takes the general way.
    if (count < 0 || count > Column().Length() || count > (left - 5) / 2) {
        return false;
    }
    uint8_t* slot = Slot();
    slot[0] = 1;
    const auto stored = static_cast<uint16_t>(count);
    std::memcpy(slot + 1, &stored, 2);
    std::memcpy(slot + 3, at + 5, static_cast<size_t>(count) * 2);
    stream.Skip(5 + count * 2);
    MarkModified();
    return true;
}

// Goes through UTF-16 so that the cutting, padding and length check stay in SetNativeString alone.
void TWDBStaticRowValue::SetNativeAnsiString(std::string_view text) {
    SetNativeString(platform::text::CodePageToUtf16(text, CodePage() == 0 ? 1252 : CodePage(),
                                                    platform::text::ConversionMode::Replacing));
}

// Stores raw bytes without converting them. Here the strict check counts everything given, with no
// trimming, and fixed values are filled up with zero bytes instead of blanks. Types other than
// BLOB, Char and Byte ignore the call.
void TWDBStaticRowValue::SetNativeBytes(std::span<const uint8_t> bytes) {
    if (IsBlob()) {
        StoreBlobBytes(bytes);
        return;
    }
    const int32_t n = Column().Length();
    if (DataType() == TWDBDataType::Char) {
        const int32_t charSize = CharSize();
        // Whole characters only: in a Unicode row 7 bytes make 3 characters, and the last byte is
        // left out.
        const auto chars = static_cast<int32_t>(bytes.size()) / charSize;
        if (!IsFixed() && Values().StrictLength() && chars > n) {
            RaiseTruncationError(BytesToHex(bytes), true);
        }
        const int32_t stored = std::min(chars, n);
        uint8_t* out = IsFixed() ? Data() : Data() + 2;
        if (stored > 0) {  // an empty span may have no data at all
            std::memcpy(out, bytes.data(), static_cast<size_t>(stored * charSize));
        }
        if (IsFixed()) {
            std::memset(out + stored * charSize, 0, static_cast<size_t>((n - stored) * charSize));
        } else {
            const auto count = static_cast<uint16_t>(stored);
            std::memcpy(Data(), &count, 2);
        }
        MarkModified();
        return;
    }
    if (DataType() != TWDBDataType::Byte) {
        return;
    }
    const auto size = static_cast<int32_t>(bytes.size());
    if (!IsFixed() && Values().StrictLength() && size > n) {
        RaiseTruncationError(BytesToHex(bytes), true);
    }
    const int32_t stored = std::min(size, n);
    uint8_t* out = IsFixed() ? Data() : Data() + 2;
    if (stored > 0) {  // an empty span may have no data at all
        std::memcpy(out, bytes.data(), static_cast<size_t>(stored));
    }
    if (IsFixed()) {
        std::memset(out + stored, 0, static_cast<size_t>(n - stored));
    } else {
        const auto count = static_cast<uint16_t>(stored);
        std::memcpy(Data(), &count, 2);
    }
    MarkModified();
}

void TWDBStaticRowValue::TakeBlobForReplacing() {
    // The stored chain is not read: its bytes would be dropped at once. SaveBlob writes the new
    // bytes over the chain the slot names, whatever the stream held.
    if (!FBlobLoaded) {
        FBlobLoaded = true;
        Values().MarkBlobLoaded();
    }
}

// Replaces the BLOB's bytes in memory and records the new size in the slot. The chain number
// stays, so that SaveBlob can write over the old chain. The stream is emptied before the copy, so
// the bytes given must not lie in it.
void TWDBStaticRowValue::StoreBlobBytes(std::span<const uint8_t> bytes) {
    TakeBlobForReplacing();
    FBlobStream->Loading = true;
    FBlobStream->SetSize(0);
    FBlobStream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    FBlobStream->SetPosition(0);
    // Loading ends before the mark is set, so the whole store counts as one change made here and
    // not in Touched.
    FBlobStream->Loading = false;
    SetBlobSize(FBlobStream->Size());
    MarkModified();
}

void TWDBStaticRowValue::SetNativeBlob(TWDBStream* stream, int32_t size) {
    if (!IsBlob()) {
        return;
    }
    TakeBlobForReplacing();
    FBlobStream->Loading = true;
    // Sized first, because the source is read straight into the stream's memory. A negative size
    // is taken as 0 and gives an empty BLOB.
    FBlobStream->SetSize(std::max(size, 0));
    FBlobStream->SetPosition(0);
    if (stream != nullptr && size > 0) {
        stream->Read(FBlobStream->Memory(), size);
    }
    FBlobStream->Loading = false;
    SetBlobSize(FBlobStream->Size());
    MarkModified();
}

void TWDBStaticRowValue::Assign(const TWDBValue& other) {
    TWDBValue::Assign(other);
    // Marks the value whatever was assigned, even when it equals the old one.
    MarkModified();
}

TWDBMemoryStream* TWDBStaticRowValue::GetBlobStream() {
    if (!FBlobStream) {
        return nullptr;
    }
    LoadBlob();
    return FBlobStream.get();
}

// A BLOB slot holds two 4-byte numbers after the flag: the first block of its chain, then the
// size. Other types answer 0.
int32_t TWDBStaticRowValue::GetBlobBlock() const {
    return IsBlob() ? ReadData<int32_t>() : 0;
}

// Neither this nor SetBlobSize marks the value. They record where the bytes are stored, and
// SaveBlob calls them after writing, when a new mark would be wrong.
void TWDBStaticRowValue::SetBlobBlock(int32_t block) {
    if (IsBlob()) {
        std::memcpy(Data(), &block, 4);
    }
}

int32_t TWDBStaticRowValue::GetBlobSize() const {
    if (!IsBlob()) {
        return 0;
    }
    int32_t size = 0;
    std::memcpy(&size, Data() + 4, 4);
    return size;
}

void TWDBStaticRowValue::SetBlobSize(int32_t size) {
    if (IsBlob()) {
        std::memcpy(Data() + 4, &size, 4);
    }
}

// Fills the stream once; later calls return at once until ReleaseBlob drops the bytes. The loaded
// flag is set only after the read has succeeded, so a read that throws is tried again at the next
// call, and the guard takes Loading back in that case too.
void TWDBStaticRowValue::LoadBlob() {
    if (FBlobLoaded || !FBlobStream) {
        return;
    }
    TWDBStaticRowValueBlobMemoryStream& stream = *FBlobStream;
    stream.Loading = true;
    struct Guard {
        TWDBStaticRowValueBlobMemoryStream& s;
        ~Guard() { s.Loading = false; }
    } guard{stream};
    if (IsBlob()) {
        const int32_t block = GetBlobBlock();
        stream.SetSize(0);
        if (!IsNull() && block > 0 && GetBlobSize() > 0) {
            // The stored size is the chain's business: the chain reader checks it against the
            // file before sizing anything.
            Values().ReadBlob(block, stream, Column().BlobCompression() > 0);
        }
    } else {
        // For Char and Byte the stream is a copy of the slot's bytes: 10 Unicode characters give
        // 20.
        const int32_t bytes =
            IsNull() ? 0 : StoredCount() * (DataType() == TWDBDataType::Char ? CharSize() : 1);
        stream.SetSize(bytes);
        if (bytes > 0) {
            std::memcpy(stream.Memory(), StoredData(), static_cast<size_t>(bytes));
        }
    }
    FBlobLoaded = true;
    // Tells the row that a reset has streams to look at; ResetValueStates skips its walk while no
    // value has reported one.
    Values().MarkBlobLoaded();
    stream.SetPosition(0);
}

// Fills the stream with bytes the caller already has, as if they had been read from the chain.
// Unlike StoreBlobBytes it sets neither the size in the slot nor a mark, so SaveBlob will not
// write them back on its account.
void TWDBStaticRowValue::LoadBlobBytes(std::span<const uint8_t> bytes) {
    if (!IsBlob() || !FBlobStream) {
        return;
    }
    TWDBStaticRowValueBlobMemoryStream& stream = *FBlobStream;
    stream.Loading = true;
    struct Guard {
        TWDBStaticRowValueBlobMemoryStream& s;
        ~Guard() { s.Loading = false; }
    } guard{stream};
    stream.SetSize(0);
    stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.SetPosition(0);
    FBlobLoaded = true;
    Values().MarkBlobLoaded();
}

// Writes only bytes that are both loaded and modified; otherwise the chain named by the slot is
// still right. The old chain number goes into WriteBlob, and the number and size it leaves are put
// into the slot.
void TWDBStaticRowValue::SaveBlob(int32_t rowVersion) {
    if (!IsBlob() || !FBlobLoaded || !Modified()) {
        return;
    }
    int32_t block = GetBlobBlock();
    int32_t size = 0;
    Values().WriteBlob(rowVersion, block, size, Column().BlobCompression(), *FBlobStream);
    SetBlobBlock(block);
    SetBlobSize(size);
}

// Keeps the bytes when they are modified, since they may exist nowhere else, and when the column
// has no positive ID. Loading is on while the stream is emptied, as Touched would otherwise mark
// the value and set it not NULL.
void TWDBStaticRowValue::ReleaseBlob() {
    if (!FBlobStream || !FBlobLoaded || Modified() || Column().ID() <= 0) {
        return;
    }
    FBlobLoaded = false;
    FBlobStream->Loading = true;
    FBlobStream->SetSize(0);
    FBlobStream->Loading = false;
}

// ---------------------------------------------------------------------------------------------
// TWDBComputedRowValue

TWDBComputedRowValue::TWDBComputedRowValue(TWDBRowValues& values, TWDBColumn& column)
    : TWDBRowValue(values, column),
      FExpr(std::make_unique<TWDBComputedRowValueExpr>(column.ComputedExpr() != nullptr
                                                           ? column.ComputedExpr()->GetExprType()
                                                           : std::u16string(u"expression"))),
      FResult(std::make_unique<TWDBContainedRowExprValue>(values.CharSet())) {
    if (column.ComputedExpr() != nullptr) {
        // The expression tree is borrowed from the column, so the destructor has to detach it
        // before FExpr is freed.
        FExpr->SetToken(column.ComputedExpr()->Token());
    }
    FResult->SetDataType(column.Type());
    FResult->SetSubType(column.TypeQualifier());
    FResult->SetLength(column.Length());
    FResult->SetScale(column.Scale());
    FResult->SetCollation(column.Collation());
}

TWDBComputedRowValue::~TWDBComputedRowValue() {
    // The tree is the column's.
    FExpr->Clear();
}

// With true it computes the result unless it is already there; with false it only declares the
// result stale. A call made during an evaluation returns at once, so an expression that leads back
// to its own column sees the result as it stands and does not recurse without end.
void TWDBComputedRowValue::Evaluate(bool on) const {
    if (FEvaluating || on == FEvaluated) {
        return;
    }
    FEvaluating = true;
    struct Guard {
        bool& f;
        ~Guard() { f = false; }
    } guard{FEvaluating};
    if (on) {
        if (FExpr->Token() != nullptr) {
            FResult->Assign(Values().EvaluateComputed(FExpr->Token()));
        } else {
            FResult->SetNull(true);
        }
        FStreamRewound = false;
    }
    // Set last, so an expression that throws is evaluated again at the next read.
    FEvaluated = on;
}

// Each reader below evaluates first and then asks the result, so a column nobody reads costs
// nothing.
bool TWDBComputedRowValue::IsNull() const {
    Evaluate(true);
    return FResult->IsNull();
}
int32_t TWDBComputedRowValue::GetDataSize() const {
    Evaluate(true);
    return FResult->GetDataSize();
}
int32_t TWDBComputedRowValue::GetLength() const {
    Evaluate(true);
    return FResult->GetLength();
}
TWDBStream* TWDBComputedRowValue::GetStream() {
    return GetBlobStream();
}
TWDBMemoryStream* TWDBComputedRowValue::GetBlobStream() {
    Evaluate(true);
    TWDBStream* stream = FResult->GetStream();
    // Rewound once per evaluation. Further calls keep the position, so a reader fetching the
    // stream piece by piece goes on where it stopped.
    if (stream != nullptr && !FStreamRewound) {
        stream->SetPosition(0);
        FStreamRewound = true;
    }
    return dynamic_cast<TWDBMemoryStream*>(stream);
}
std::u16string TWDBComputedRowValue::GetNativeString() const {
    Evaluate(true);
    return FResult->GetNativeString();
}
std::string TWDBComputedRowValue::GetNativeAnsiString() const {
    Evaluate(true);
    return FResult->GetNativeAnsiString();
}
std::u16string TWDBComputedRowValue::GetNativeUnicodeString() const {
    Evaluate(true);
    return FResult->GetNativeUnicodeString();
}
void TWDBComputedRowValue::GetAnsiCharData(const char*& data, int32_t& count) const {
    Evaluate(true);
    FResult->GetAnsiCharData(data, count);
}
void TWDBComputedRowValue::GetWideCharData(const char16_t*& data, int32_t& count) const {
    Evaluate(true);
    FResult->GetWideCharData(data, count);
}
std::vector<uint8_t> TWDBComputedRowValue::GetNativeBytes() const {
    Evaluate(true);
    return FResult->GetNativeBytes();
}
void TWDBComputedRowValue::GetByteData(const uint8_t*& data, int32_t& count) const {
    Evaluate(true);
    FResult->GetByteData(data, count);
}
bool TWDBComputedRowValue::GetNativeBoolean() const {
    Evaluate(true);
    return FResult->GetNativeBoolean();
}
int16_t TWDBComputedRowValue::GetNativeSmallInt() const {
    Evaluate(true);
    return FResult->GetNativeSmallInt();
}
int32_t TWDBComputedRowValue::GetNativeInteger() const {
    Evaluate(true);
    return FResult->GetNativeInteger();
}
int64_t TWDBComputedRowValue::GetNativeLargeInt() const {
    Evaluate(true);
    return FResult->GetNativeLargeInt();
}
int64_t TWDBComputedRowValue::GetNativeDecimal() const {
    Evaluate(true);
    return FResult->GetNativeDecimal();
}
double TWDBComputedRowValue::GetNativeFloat() const {
    Evaluate(true);
    return FResult->GetNativeFloat();
}

// This is how a computed value notices that a column it depends on has changed: that column's
// SetModified calls this one, and the stale result is dropped before the mark is set.
void TWDBComputedRowValue::SetModified(bool flag) {
    Evaluate(false);
    TWDBRowValue::SetModified(flag);
}

void TWDBComputedRowValue::ResetState() {
    Evaluate(false);
    TWDBRowValue::ResetState();
}

// ---------------------------------------------------------------------------------------------
// TWDBRowValues

TWDBRowValues::TWDBRowValues(int32_t charSet, TWDBColumns& columns, bool evaluateComputed)
    : TWDBValues(charSet, true), FColumns(&columns), FEvaluateComputed(evaluateComputed) {
    SetCapacity(columns.Count());
    // One value per column in column order, so a column's position also finds its value.
    for (int32_t i = 0; i < columns.Count(); ++i) {
        Add(CreateValue(i));
    }
}

TWDBRowValues::~TWDBRowValues() = default;

std::unique_ptr<TWDBValue> TWDBRowValues::CreateValue(int32_t index) {
    TWDBColumn& column = FColumns->Items(index);
    // When computed columns are not to be evaluated they get a static value like the rest, which
    // reads the slot.
    if (column.Computed() && FEvaluateComputed) {
        FHasComputed = true;
        FStatesClean = false;
        return std::make_unique<TWDBComputedRowValue>(*this, column);
    }
    return std::make_unique<TWDBStaticRowValue>(*this, column);
}

// Column 0 holds the row id. The cast below holds because CreateValue makes a computed value only
// under the condition tested here.
void TWDBRowValues::SetRowID(int32_t id) {
    if (FEvaluateComputed && FColumns->Items(0).Computed()) {
        Item(0)->SetAsInteger(id);
        return;
    }
    static_cast<TWDBStaticRowValue&>(*Item(0)).StoreInteger(id);
}

// Writes the row id without marking the value or the row. This works only for an Integer column
// with a row stream attached; otherwise it falls back on SetAsInteger.
void TWDBRowValues::StoreRowIDUnmarked(int32_t id) {
    TWDBValue& value = *Item(0);
    if (FRowStream == nullptr || value.DataType() != TWDBDataType::Integer) {
        value.SetAsInteger(id);
        return;
    }
    uint8_t* slot = FRowStream->Memory() + FColumns->Items(0).RowOffset();
    slot[0] = 1;
    std::memcpy(slot + 1, &id, sizeof(id));
}

void TWDBRowValues::SetAllNull() {
    if (FRowStream != nullptr && FRowStream->Size() > 0) {
        // Zero flags make each stored value NULL, and BLOB chain numbers become 0 with them. The
        // row header at the start of the stream is cleared too.
        std::memset(FRowStream->Memory(), 0, static_cast<size_t>(FRowStream->Size()));
    }
    ResetStates();
}

void TWDBRowValues::Assign(const TWDBValues& other) {
    if (const auto* rows = dynamic_cast<const TWDBRowValues*>(&other)) {
        AssignRowValues(*rows);
    } else {
        TWDBValues::Assign(other);
    }
}

// Copies the row as one block of bytes, which needs both rows to have the same column layout. BLOB
// slots bring their chain numbers along, not the loaded bytes.
void TWDBRowValues::AssignRowValues(const TWDBRowValues& rows) {
    if (rows.FRowStream == nullptr || FRowStream == nullptr) {
        TWDBValues::Assign(rows);
        return;
    }
    // Reset before the copy, so marks and loaded BLOBs of the old row are not taken for the new
    // one's.
    ResetStates();
    rows.CopyRowBytesTo(*FRowStream);
}

void TWDBRowValues::CopyRowBytesTo(TWDBMemoryStream& target) const {
    // The header is left out at both ends, and the shorter stream sets the limit. A stream no
    // longer than the header gives zero or less, and nothing is copied.
    const int32_t bytes = std::min(target.Size(), FRowStream->Size()) - kRowHeaderSize;
    if (bytes > 0) {
        std::memcpy(target.Memory() + kRowHeaderSize, FRowStream->Memory() + kRowHeaderSize,
                    static_cast<size_t>(bytes));
    }
}

namespace {

// A compare length and case folding make sense for text alone; other types get neutral arguments.
int CompareRowValue(const TWDBRowValue& value, const TWDBValue& other, int32_t compareLength,
                    bool ignoreCase) {
    if (value.IsText()) {
        return value.Compare(other, compareLength, ignoreCase, value.Collation());
    }
    return value.Compare(other, 0, false, 0);
}

}  // namespace

// Compares by position, passing over internal columns, and stops at the first difference. The
// compare length applies to the last value of other: with three values and a length of 2, the
// first two are compared whole and the third by 2 characters.
int TWDBRowValues::Compare(const TWDBValues& other, int32_t compareLength, bool ignoreCase) const {
    const int32_t count = std::min(Count(), other.Count());
    for (int32_t i = 0; i < count; ++i) {
        if (FColumns->Items(i).Internal()) {
            continue;
        }
        const int result = CompareRowValue(RowValue(i), *other.Item(i),
                                           i + 1 == other.Count() ? compareLength : 0, ignoreCase);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// Here value i of the key belongs to keyColumns[i], whose Index gives its place in the row. A key
// with fewer values than columns compares those it has, so 0 then means that the leading part
// matches. The compare length goes with the last key column, so such a shorter key is compared
// whole.
int TWDBRowValues::CompareKey(const TWDBValues& keyValues, int32_t compareLength, bool ignoreCase,
                              const std::vector<TWDBColumn*>& keyColumns) const {
    const auto count = std::min<size_t>(keyColumns.size(), static_cast<size_t>(keyValues.Count()));
    for (size_t i = 0; i < count; ++i) {
        const int32_t position = keyColumns[i]->Index();
        const int result =
            CompareRowValue(RowValue(position), *keyValues.Item(static_cast<int32_t>(i)),
                            i + 1 == keyColumns.size() ? compareLength : 0, ignoreCase);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// Writes the slots as raw bytes, followed by one flag per value when asked. LoadRowFromStream must
// be called with the same choice and the same column layout.
void TWDBRowValues::SaveRowToStream(TWDBMemoryStream& stream, bool withModified) const {
    if (FRowStream != nullptr && FRowStream->Size() > kRowHeaderSize) {
        stream.Write(FRowStream->Memory() + kRowHeaderSize, FRowStream->Size() - kRowHeaderSize);
    }
    if (withModified) {
        for (int32_t i = 0; i < Count(); ++i) {
            stream.WriteBoolean(RowValue(i).Modified());
        }
    }
}

void TWDBRowValues::LoadRowFromStream(TWDBMemoryStream& stream, bool withModified) {
    ResetStates();
    if (FRowStream != nullptr && FRowStream->Size() > kRowHeaderSize) {
        const int32_t bytes = std::min(FRowStream->Size() - kRowHeaderSize, stream.GetRemaining());
        stream.Read(FRowStream->Memory() + kRowHeaderSize, bytes);
    }
    if (withModified) {
        for (int32_t i = 0; i < Count(); ++i) {
            // Read for each column, even where it is then ignored, to keep the stream in step.
            // Computed and generated columns do not take the stored flag.
            const bool modified = stream.ReadBoolean();
            const TWDBColumn& column = FColumns->Items(i);
            if (!column.Computed() && !column.Generated()) {
                RowValue(i).SetModified(modified);
            }
        }
    }
}

void TWDBRowValues::LoadBlobs() {
    if (!FColumns->HasBlobColumns()) {
        return;
    }
    for (int32_t i = 0; i < Count(); ++i) {
        if (FColumns->Items(i).Type() == TWDBDataType::Blob) {
            RowValue(i).LoadBlob();
        }
    }
}

void TWDBRowValues::SaveBlobs(int32_t rowVersion) {
    if (!FColumns->HasBlobColumns()) {
        return;
    }
    for (int32_t i = 0; i < Count(); ++i) {
        if (FColumns->Items(i).Type() == TWDBDataType::Blob) {
            RowValue(i).SaveBlob(rowVersion);
        }
    }
}

// No type test, unlike the two methods above: Char and Byte values may hold a loaded stream as
// well.
void TWDBRowValues::ReleaseBlobs() {
    for (int32_t i = 0; i < Count(); ++i) {
        RowValue(i).ReleaseBlob();
    }
}

// Unmarks the row by raising one number: a value marked at stamp 7 no longer counts once the stamp
// is 8. This must come before the BLOBs are released, because ReleaseBlob holds on to modified
// ones.
void TWDBRowValues::ResetValueStates() {
    // Every mark taken so far reads false from here on.
    ++FResetStamp;
    // Computed values hold a cached result that has to be dropped one by one, so a row with any of
    // them is walked in full.
    if (FHasComputed) {
        for (int32_t i = 0; i < Count(); ++i) {
            RowValue(i).ResetState();
        }
    } else if (FBlobsLoaded) {
        // Every value is static (only computed columns make others). A BLOB may stay loaded
        // (one not in a table yet): the next reset looks again.
        bool loaded = false;
        for (int32_t i = 0; i < Count(); ++i) {
            auto& value = static_cast<TWDBStaticRowValue&>(RowValue(i));
            if (value.BlobLoaded()) {
                value.ReleaseBlob();
                loaded = loaded || value.BlobLoaded();
            }
        }
        FBlobsLoaded = loaded;
    }
    FRowModified = false;
    // A row with computed values is not called clean, since reading one caches a result that the
    // next reset must drop.
    FStatesClean = !FHasComputed;
}

void TWDBRowValues::SetModified(bool flag) {
    for (int32_t i = 0; i < Count(); ++i) {
        RowValue(i).SetModified(flag);
    }
    // Needed for false: unmarking the values one by one leaves the row mark set.
    FRowModified = flag;
}

// Takes over the chain numbers only, neither sizes nor bytes. A later SaveBlob on this row then
// hands those chains to WriteBlob.
void TWDBRowValues::CopyBlobBlocks(const TWDBRowValues& other) {
    if (!FColumns->HasBlobColumns()) {
        return;
    }
    const int32_t count = std::min(Count(), other.Count());
    for (int32_t i = 0; i < count; ++i) {
        if (FColumns->Items(i).Type() == TWDBDataType::Blob) {
            RowValue(i).SetBlobBlock(other.RowValue(i).GetBlobBlock());
        }
    }
}

// With chain number 0 LoadBlob reads nothing, and SaveBlob no longer names an existing chain.
void TWDBRowValues::ClearBlobBlocks() {
    if (!FColumns->HasBlobColumns()) {
        return;
    }
    for (int32_t i = 0; i < Count(); ++i) {
        if (FColumns->Items(i).Type() == TWDBDataType::Blob) {
            RowValue(i).SetBlobBlock(0);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// TWDBRowLocks

TWDBRowLocks::TWDBRowLocks(bool keepEmptyNodes) : FRows(!keepEmptyNodes, true) {
    // The set spans the positive row numbers from the start and does not have to grow as locks are
    // added.
    FRows.SetSize(0x7FFFFFFF);
}

TWDBRowLocks::~TWDBRowLocks() {
    // Locks the callers own are not the set's to free.
    for (int32_t row : FBorrowed) {
        FRows.ClearBit(row, false);
    }
}

// A row already locked keeps its lock and owner. A transaction lock without an owner needs no
// object of its own and goes into a run if its row lies beyond the last one; the rest get an
// object that the set owns.
void TWDBRowLocks::AddNewLock(TWDBHandleObject* owner, int32_t rowNumber, bool transactionLock) {
    if (IsLocked(rowNumber)) {
        return;
    }
    if (owner == nullptr && transactionLock && AppendToRuns(rowNumber)) {
        return;
    }
    FRows.SetObject(rowNumber, new TWDBRowLock(owner, transactionLock), false);
}

// Keeps a lock object that still belongs to the caller. The row leaves its run first, so that it
// is not held twice, and is noted in FBorrowed so that the object is not freed here.
void TWDBRowLocks::AddLockEntry(int32_t rowNumber, TWDBRowLock* lock) {
    const auto run = FindRun(rowNumber);
    if (run != FRuns.end()) {
        TakeFromRuns(run, rowNumber);
    }
    FRows.SetObject(rowNumber, lock, false);
    FBorrowed.push_back(rowNumber);
}

// Runs grow only at the end, which keeps them sorted and apart as FindRun's search requires. With
// a last run of rows 10 to 12, row 13 extends it, row 20 starts a new one, and row 5 or 11 is
// refused, so the caller must store an object.
bool TWDBRowLocks::AppendToRuns(int32_t rowNumber) {
    // The caller has made sure the row is not locked here: runs and objects never share a row.
    if (FRuns.empty()) {
        FRuns.push_back(TRun{rowNumber, 1});
        return true;
    }
    TRun& last = FRuns.back();
    // In 64 bits, because a run may reach up to the highest row number.
    const int64_t end = static_cast<int64_t>(last.First) + last.Count;
    if (rowNumber < end) {
        return false;
    }
    if (rowNumber == end) {
        ++last.Count;
    } else {
        FRuns.push_back(TRun{rowNumber, 1});
    }
    return true;
}

std::vector<TWDBRowLocks::TRun>::const_iterator TWDBRowLocks::FindRun(int32_t rowNumber) const {
    if (FRuns.empty()) {
        return FRuns.end();
    }
    // The last run first: a bulk write asks about the rows it has just kept.
    const TRun& last = FRuns.back();
    if (rowNumber >= last.First) {
        return rowNumber - last.First < last.Count ? FRuns.end() - 1 : FRuns.end();
    }
    // Finds the first run that starts after the row; only the one before it can hold the row. With
    // runs 10 to 12 and 20 to 24, row 12 lies 2 past the start of a run of 3 and is found, while
    // row 15 lies 5 past it and is not.
    const auto after = std::upper_bound(
        FRuns.begin(), FRuns.end(), rowNumber,
        [](int32_t value, const TRun& run) { return value < run.First; });
    if (after == FRuns.begin() || rowNumber - (after - 1)->First >= (after - 1)->Count) {
        return FRuns.end();
    }
    return after - 1;
}

// Turns the const result into a writable iterator through its distance from the start.
std::vector<TWDBRowLocks::TRun>::iterator TWDBRowLocks::FindRun(int32_t rowNumber) {
    const auto found = static_cast<const TWDBRowLocks&>(*this).FindRun(rowNumber);
    return FRuns.begin() + (found - FRuns.cbegin());
}

// Takes one row out of a run. Taking 12 from rows 10 to 14 leaves 10 to 11 and inserts 13 to 14
// behind it; taking an end row just shortens the run. Inserting or erasing makes iterators into
// FRuns invalid, the one passed in included.
void TWDBRowLocks::TakeFromRuns(std::vector<TRun>::iterator run, int32_t rowNumber) {
    const int32_t end = run->First + run->Count;
    if (rowNumber == run->First) {
        ++run->First;
        --run->Count;
    } else if (rowNumber == end - 1) {
        --run->Count;
    } else {
        run->Count = rowNumber - run->First;
        FRuns.insert(run + 1, TRun{rowNumber + 1, end - rowNumber - 1});
        return;
    }
    if (run->Count == 0) {
        FRuns.erase(run);
    }
}

bool TWDBRowLocks::GetLock(int32_t rowNumber, TWDBRowLock*& lock) const {
    TWDBSparseObject* object = nullptr;
    if (!FRows.GetObject(rowNumber, object) || object == nullptr) {
        if (InRuns(rowNumber)) {
            // Rows in a run have no object, so one shared object is filled in for the answer. It
            // is good for reading until the next such call, and changes to it reach no lock;
            // MoveLock recognises it by its address.
            FRunLock.Owner = nullptr;
            FRunLock.TransactionLock = true;
            lock = &FRunLock;
            return true;
        }
        lock = nullptr;
        return false;
    }
    lock = static_cast<TWDBRowLock*>(object);
    return true;
}

// Looks for the next locked row after rowNumber in both stores and takes the smaller. With a run
// of rows 10 to 12 and an object at 15, a search from 9 gives 10 and one from 12 gives 15. On
// false rowNumber is unchanged.
bool TWDBRowLocks::FindNextLockedRow(int32_t& rowNumber) const {
    int64_t n = rowNumber;
    const bool inRows = FRows.FindNext(n);
    if (!FRuns.empty()) {
        // The first run row after rowNumber.
        const int32_t after = rowNumber + 1;
        auto run = std::upper_bound(
            FRuns.begin(), FRuns.end(), after,
            [](int32_t value, const TRun& r) { return value < r.First; });
        int64_t next = -1;
        if (run != FRuns.begin() && after - (run - 1)->First < (run - 1)->Count) {
            next = after;
        } else if (run != FRuns.end()) {
            next = run->First;
        }
        if (next >= 0 && (!inRows || next < n)) {
            rowNumber = static_cast<int32_t>(next);
            return true;
        }
    }
    if (!inRows) {
        return false;
    }
    rowNumber = static_cast<int32_t>(n);
    return true;
}

bool TWDBRowLocks::FindNextLock(int32_t& rowNumber, TWDBRowLock*& lock) const {
    if (!FindNextLockedRow(rowNumber)) {
        lock = nullptr;
        return false;
    }
    return GetLock(rowNumber, lock);
}

// Forgets the row without freeing the object, which belongs to the caller of AddLockEntry.
void TWDBRowLocks::RemoveLockEntry(int32_t rowNumber) {
    FRows.ClearBit(rowNumber, false);
    FBorrowed.erase(std::remove(FBorrowed.begin(), FBorrowed.end(), rowNumber), FBorrowed.end());
}

// A lock may be stored in three ways: in a run, where only numbers change; as a borrowed object,
// which is let go; or as an object of the set, which is freed.
void TWDBRowLocks::RemoveLock(int32_t rowNumber) {
    const auto run = FindRun(rowNumber);
    if (run != FRuns.end()) {
        TakeFromRuns(run, rowNumber);
        return;
    }
    const bool borrowed =
        !FBorrowed.empty() &&
        std::find(FBorrowed.begin(), FBorrowed.end(), rowNumber) != FBorrowed.end();
    if (borrowed) {
        RemoveLockEntry(rowNumber);
        return;
    }
    FRows.ClearBit(rowNumber, true);
}

// Moves the row's lock to another set with a new owner. An object of this set is handed over as it
// is, which saves freeing and allocating one. A borrowed or run lock, a missing one or a row
// already locked in the target is removed here and added there instead.
void TWDBRowLocks::MoveLock(int32_t rowNumber, TWDBRowLocks& target, TWDBHandleObject* owner,
                            bool transactionLock) {
    TWDBRowLock* lock = nullptr;
    const bool borrowed =
        !FBorrowed.empty() &&
        std::find(FBorrowed.begin(), FBorrowed.end(), rowNumber) != FBorrowed.end();
    if (borrowed || !GetLock(rowNumber, lock) || lock == &FRunLock ||
        target.IsLocked(rowNumber)) {
        RemoveLock(rowNumber);
        target.AddLock(owner, rowNumber, transactionLock);
        return;
    }
    if (owner == nullptr && transactionLock && target.AppendToRuns(rowNumber)) {
        // The target keeps it in a run: the object goes.
        FRows.ClearBit(rowNumber, true);
        return;
    }
    // Detached without being freed before the target takes it, so one set at a time owns the
    // object.
    FRows.ClearBit(rowNumber, false);
    lock->Owner = owner;
    lock->TransactionLock = transactionLock;
    target.FRows.SetObject(rowNumber, lock, false);
}

void TWDBRowLocks::Clear() {
    // Borrowed objects are detached first, because clearing the set frees whatever it still holds.
    for (int32_t row : FBorrowed) {
        FRows.ClearBit(row, false);
    }
    FBorrowed.clear();
    FRuns.clear();
    // The remaining objects are the set's own: freed with their numbers in one walk.
    FRows.Clear();
}

// Hands out the locked rows as sorted runs and leaves the set empty; owners and lock kinds are not
// passed on. A run of rows 10 to 12 with objects at 9, 13 and 20 gives 9 to 13 and 20 alone.
void TWDBRowLocks::TakeLockedRuns(std::vector<TRun>& runs) {
    runs.clear();
    std::vector<int32_t> objects;
    FRows.AppendMembers(objects, FRows.Size());
    auto add = [&runs](int32_t first, int32_t count) {
        // Joins a piece to the last run when it starts right behind it, which works because pieces
        // arrive in ascending order.
        if (!runs.empty() && static_cast<int64_t>(runs.back().First) + runs.back().Count == first) {
            runs.back().Count += count;
        } else {
            runs.push_back(TRun{first, count});
        }
    };
    // Runs and objects never share a row: merged in order, neighbours joined.
    size_t o = 0;
    for (const TRun& run : FRuns) {
        for (; o < objects.size() && objects[o] < run.First; ++o) {
            add(objects[o], 1);
        }
        add(run.First, run.Count);
    }
    for (; o < objects.size(); ++o) {
        add(objects[o], 1);
    }
    Clear();
}

}  // namespace wrendb
