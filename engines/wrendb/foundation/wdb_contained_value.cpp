// Storage of TWDBContainedValue.
//
// Invariants:
//  1. FData points at FInline while FHeap is empty, else at FHeap; FCapacity is the size of
//     that buffer and FSize <= FCapacity. Bytes beyond FSize are never read.
//  2. For a variable Char or Byte value FSize = 4 + count x unit size once anything was
//     stored, and every reader clips the stored count to the bytes really there, so a datum
//     left by another layout can never be read past its end.
//  3. FBlob exists only while the type is BLOB or CLOB.

#include "engines/wrendb/foundation/wdb_contained_value.h"

#include <algorithm>
#include <cstring>

#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"

namespace wrendb {

namespace {

using T = TWDBDataType;

// The size of a fixed-size type's datum; 0 for texts, bytes, BLOBs and Unknown.
int32_t FixedTypeSize(T type) noexcept {
    if (type == T::Char || type == T::Byte || type == T::Blob) {
        return 0;
    }
    return GetDataTypeSize(kCharSetUnicode, type, 0);
}

bool IsTextOrBytes(T type) noexcept {
    return type == T::Char || type == T::Byte;
}

}  // namespace

// Without length checking, a text longer than Length is stored whole by the string setters when
// the layout is variable.
TWDBContainedValue::TWDBContainedValue(int32_t charSet) : TWDBContainedValue(charSet, false) {}

TWDBContainedValue::TWDBContainedValue(int32_t charSet, bool lengthChecked)
    : TWDBValue(charSet), FData(FInline), FLengthChecked(lengthChecked) {}

// Defined here, where TWDBMemoryStream is a complete type, as destroying FBlob needs it.
TWDBContainedValue::~TWDBContainedValue() = default;

// ---- Layout helpers -------------------------------------------------------------------------

int32_t TWDBContainedValue::CharSize() const noexcept {
    return CharSet() == kCharSetUnicode ? 2 : 1;
}

// The fixed layout holds the units from byte 0 with no count before them; GUID values share it.
bool TWDBContainedValue::IsFixedLayout() const noexcept {
    return IsTextOrBytes(DataType()) &&
           (SubType() == kSubTypeFixed || SubType() == kSubTypeGUID);
}

// The variable layout starts with a 4-byte count, in characters for Char and in bytes for Byte,
// and the units follow.
bool TWDBContainedValue::IsVariableLayout() const noexcept {
    return IsTextOrBytes(DataType()) && !IsFixedLayout();
}

// Sets FSize and keeps the leading bytes. Capacity only grows, at least doubling: from 64, a size
// of 70 gives 128 and a size of 200 gives 200. Growth moves the buffer, so pointers handed out by
// the data getters are invalid afterwards.
void TWDBContainedValue::ResizeData(int32_t size) {
    size = std::max(size, 0);
    if (size > FCapacity) {
        const int32_t capacity = std::max(size, FCapacity * 2 > 0 ? FCapacity * 2 : size);
        auto heap = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity));
        std::memcpy(heap.get(), FData, static_cast<size_t>(FSize));
        // The copy above has to come first: FData may point into the old heap block, which this
        // assignment frees.
        FHeap = std::move(heap);
        FData = FHeap.get();
        FCapacity = capacity;
    }
    if (size > FSize) {
        // Shrinking only lowers FSize and leaves old bytes in the buffer, so growing again must
        // zero them or they would reappear as content.
        std::memset(FData + FSize, 0, static_cast<size_t>(size - FSize));
    }
    FSize = size;
}

// Units that are both announced by the prefix and present in the datum. A Unicode text with prefix
// 8 but FSize 14 has (14 - 4) / 2 = 5 characters; a negative prefix counts as 0.
int32_t TWDBContainedValue::StoredCount() const noexcept {
    if (FSize < 4) {
        return 0;
    }
    int32_t count = 0;
    std::memcpy(&count, FData, 4);
    const int32_t unit = DataType() == T::Char ? CharSize() : 1;
    return std::clamp(count, 0, (FSize - 4) / unit);
}

void TWDBContainedValue::GetUnits(const uint8_t*& data, int32_t& count) const noexcept {
    const int32_t unit = DataType() == T::Char ? CharSize() : 1;
    if (IsFixedLayout()) {
        data = FData;
        // The datum can be shorter than Length, for example after SetDataSize, so the bytes
        // present set the limit.
        count = std::min(FLength, FSize / unit);
    } else {
        // The pointer is set even when nothing is stored, so callers must go by the count and not
        // test for null.
        data = FData + 4;
        count = StoredCount();
    }
}

// Creates the stream on first use. The const getters cannot do that, so they treat a null FBlob as
// an empty BLOB.
TWDBMemoryStream& TWDBContainedValue::Blob() {
    if (!FBlob) {
        FBlob = std::make_unique<TWDBMemoryStream>(CharSet());
    }
    return *FBlob;
}

// Gives the current type its empty datum. It branches on the stored description, so a change of
// type or subtype must call StoreDescription and set FLength first.
void TWDBContainedValue::ResetDatum() {
    // Dropping to 0 first makes ResizeData zero the whole new datum instead of keeping the old
    // leading bytes.
    FSize = 0;
    if (DataType() != T::Blob) {
        FBlob.reset();
    }
    switch (DataType()) {
        case T::Char:
        case T::Byte:
            if (IsFixedLayout()) {
                // The null pointer is never read with a count of 0; a text becomes Length blanks,
                // bytes become Length zeros.
                StoreFixedUnits(nullptr, 0);
            } else {
                // Leaves just the prefix with count 0, so FSize is 4.
                StoreVariable(nullptr, 0, 0);
            }
            break;
        case T::Blob:
            Blob().SetSize(0);
            break;
        default:
            ResizeData(FixedTypeSize(DataType()));
            break;
    }
}

// Count units (characters or bytes) cut or padded to Length: blanks for texts, zeros for bytes.
void TWDBContainedValue::StoreFixedUnits(const void* units, int32_t count) {
    const int32_t unit = DataType() == T::Char ? CharSize() : 1;
    const int32_t length = std::max(FLength, 0);
    // This may free or overwrite the current buffer, so units must not point into FData; SetLength
    // passes a copy for that reason.
    ResizeData(length * unit);
    const int32_t copied = std::min(count, length);
    if (copied > 0) {
        std::memcpy(FData, units, static_cast<size_t>(copied * unit));
    }
    if (DataType() == T::Char) {
        for (int32_t i = copied; i < length; ++i) {
            // A Unicode blank is written low byte first, 0x20 then 0x00. "ab" with Length 5 fills
            // 10 bytes, the last six being three such blanks.
            FData[i * unit] = ' ';
            if (unit == 2) {
                FData[i * unit + 1] = 0;
            }
        }
    } else if (copied < length) {
        std::memset(FData + copied, 0, static_cast<size_t>(length - copied));
    }
}

void TWDBContainedValue::StoreVariable(const void* bytes, int32_t byteCount, int32_t count) {
    // The size is in bytes and the prefix in units, hence two arguments: a Unicode text of 3
    // characters has byteCount 6, count 3 and FSize 10. As with the fixed layout, the bytes must
    // not come from FData itself.
    ResizeData(4 + byteCount);
    std::memcpy(FData, &count, 4);
    if (byteCount > 0) {
        std::memcpy(FData + 4, bytes, static_cast<size_t>(byteCount));
    }
}

// Units of the value's own width (8-bit or UTF-16). errorText is the text for a truncation
// error.
void TWDBContainedValue::StoreUnits(const void* units, int32_t count,
                                    std::u16string_view errorText) {
    const int32_t unit = CharSize();
    switch (DataType()) {
        case T::Char:
            if (IsFixedLayout()) {
                StoreFixedUnits(units, count);
                return;
            }
            // A Length of 0 means no limit.
            if (FLengthChecked && FLength != 0) {
                if (FTruncationCheck) {
                    // Only characters before the trailing blanks count against the length.
                    int32_t trimmed = count;
                    const auto* bytes = static_cast<const uint8_t*>(units);
                    // With Length 3, "abc" and two blanks trims to 3 and passes, while "abcd"
                    // stays at 4 and raises. The blank test looks at both bytes of a UTF-16 unit,
                    // so a character that merely has 0x20 as its low byte is not taken for a
                    // blank.
                    while (trimmed > 0 && bytes[(trimmed - 1) * unit] == ' ' &&
                           (unit == 1 || bytes[(trimmed - 1) * unit + 1] == 0)) {
                        --trimmed;
                    }
                    if (trimmed > FLength) {
                        RaiseTruncationError(errorText, true);
                    }
                }
                // With the check on, only blanks can still be cut here; with it off, "abcd" is
                // silently stored as "abc".
                count = std::min(count, FLength);
            }
            StoreVariable(units, count * unit, count);
            return;
        case T::Blob: {
            TWDBMemoryStream& blob = Blob();
            blob.SetSize(count * unit);
            if (count > 0) {
                std::memcpy(blob.Memory(), units, static_cast<size_t>(count * unit));
            }
            // Rewinds, so that whoever takes the stream from GetStream reads from the first byte.
            blob.SetPosition(0);
            return;
        }
        // Byte and the fixed-size types ignore a text without an error.
        default:
            return;
    }
}

// Reads the leading bytes of the datum as N, whatever the data type is, and gives zero when the
// datum is too short. The copy avoids any demand on the buffer's alignment.
template <typename N>
N TWDBContainedValue::ReadFixed() const noexcept {
    N value{};
    if (FSize >= static_cast<int32_t>(sizeof(N))) {
        std::memcpy(&value, FData, sizeof(N));
    }
    return value;
}

// Grows a datum that is too short but never shrinks one, and replaces only the first sizeof(N)
// bytes: writing an int16_t into a 4-byte datum leaves the last two bytes as they were.
template <typename N>
void TWDBContainedValue::WriteFixed(N value) {
    if (FSize < static_cast<int32_t>(sizeof(N))) {
        ResizeData(sizeof(N));
    }
    std::memcpy(FData, &value, sizeof(N));
}

// ---- Description ----------------------------------------------------------------------------

void TWDBContainedValue::SetDataType(TWDBDataType dataType) {
    if (dataType == DataType()) {
        return;
    }
    const T oldType = DataType();
    TWDBTypeInfo info = DescriptionInfo();
    // Length and data size are kept in this object, so they are filled in before the description
    // is normalized; Length is taken back from info afterwards.
    info.Length = FLength;
    info.Size = GetDataSize();
    NormalizeDataType(CharSet(), dataType, info);
    if (IsTextOrBytes(oldType) && IsTextOrBytes(dataType)) {
        // The content must be copied out while the old type and layout still apply, because
        // GetNativeBytes uses both to find the units.
        const std::vector<uint8_t> content = GetNativeBytes();
        StoreDescription(info);
        FLength = info.Length;
        ResetDatum();
        const bool check = FTruncationCheck;
        // A change of type should not raise a truncation error for content that was already
        // accepted, so the check is off while the bytes are put back.
        FTruncationCheck = false;
        SetNativeBytes(content);
        FTruncationCheck = check;
        return;
    }
    StoreDescription(info);
    FLength = info.Length;
    // Between fixed-size types the bytes are kept, not the value: a wider type gets zeros
    // appended, a narrower one loses the tail. A change that involves a BLOB, or goes between text
    // or bytes and a fixed-size type, empties the value below.
    if (FixedTypeSize(oldType) > 0 && FixedTypeSize(dataType) > 0) {
        // Integer to Date and the like keep their leading bytes.
        ResizeData(FixedTypeSize(dataType));
        FBlob.reset();
    } else {
        ResetDatum();
    }
}

void TWDBContainedValue::SetSubType(int32_t subType) {
    if (subType == SubType()) {
        return;
    }
    TWDBTypeInfo info = DescriptionInfo();
    info.Length = FLength;
    info.Size = GetDataSize();
    NormalizeSubType(CharSet(), subType, info);
    // Compares the normalized subtype, not the requested one, so the datum is rebuilt only if the
    // subtype really changes.
    if (IsTextOrBytes(DataType()) && info.SubType != SubType()) {
        // The fixed and variable layouts place the units differently, so the content is taken out
        // and stored anew. An 8-bit fixed "ab" padded to Length 5 becomes a variable text with
        // count 5 and FSize 9: the padding blanks stay.
        const std::vector<uint8_t> content = GetNativeBytes();
        StoreDescription(info);
        FLength = info.Length;
        ResetDatum();
        const bool check = FTruncationCheck;
        FTruncationCheck = false;
        SetNativeBytes(content);
        FTruncationCheck = check;
        return;
    }
    // Without a new layout only the description and Length change; the datum is left alone.
    StoreDescription(info);
    FLength = info.Length;
}

// Changes the description only. The stored number is not rescaled, so the same raw decimal is read
// under the new scale.
void TWDBContainedValue::SetScale(int32_t scale) {
    if (scale == Scale()) {
        return;
    }
    TWDBTypeInfo info = DescriptionInfo();
    NormalizeScale(scale, info);
    StoreDescription(info);
}

// Changes the description only; stored characters are not converted.
void TWDBContainedValue::SetCollation(int32_t collation) {
    if (collation == Collation()) {
        return;
    }
    TWDBTypeInfo info = DescriptionInfo();
    NormalizeCollation(collation, info);
    StoreDescription(info);
}

// ---- Sizes and lengths ----------------------------------------------------------------------

void TWDBContainedValue::Clear() {
    // Type, subtype and Length survive, so a fixed text is Length blanks afterwards and not an
    // empty string.
    ResetDatum();
}

// For a variable text or byte value this includes the 4-byte prefix: a Unicode "abc" has size 10
// here but a length of 3.
int32_t TWDBContainedValue::GetDataSize() const {
    if (DataType() == T::Blob) {
        return FBlob ? FBlob->Size() : 0;
    }
    return FSize;
}

// Sets the raw size, prefix included, and does not touch the stored count. Bytes added behind the
// counted units are therefore not content yet, and after a cut StoredCount clips the count.
void TWDBContainedValue::SetDataSize(int32_t size) {
    if (DataType() == T::Blob) {
        Blob().SetSize(size);
    } else {
        ResizeData(size);
    }
}

// For a fixed layout this is the declared Length, for a variable one the units now stored, which
// may be fewer than the limit.
int32_t TWDBContainedValue::GetLength() const {
    switch (DataType()) {
        case T::Char:
        case T::Byte:
            return IsFixedLayout() ? FLength : StoredCount();
        case T::Blob: {
            const int32_t size = FBlob ? FBlob->Size() : 0;
            // Character BLOBs are measured in characters, so 10 bytes of Unicode text give 5;
            // other BLOBs are measured in bytes.
            return SubType() == kSubTypeCharBlob ? size / CharSize() : size;
        }
        default:
            return 0;
    }
}

void TWDBContainedValue::SetLength(int32_t length) {
    // A datum of the length must fit a 32-bit size with its prefix (lengths come from streams
    // and wire messages too).
    if (length < 0 || length > kMaxLength) {
        RaiseRangeError(IntegerToStr(length), true);
    }
    TWDBTypeInfo info = DescriptionInfo();
    info.Length = FLength;
    NormalizeLength(CharSet(), length, false, info);
    FLength = info.Length;
    if (IsFixedLayout()) {
        const int32_t unit = DataType() == T::Char ? CharSize() : 1;
        // Re-pad in place: the current units stay, cut or padded to the new length.
        const std::vector<uint8_t> content(FData, FData + FSize);
        StoreFixedUnits(content.data(), static_cast<int32_t>(content.size()) / unit);
    } else if (IsVariableLayout()) {
        const int32_t count = StoredCount();
        // For a variable layout Length is a limit, so raising it changes no data. Lowering it
        // cuts: a Unicode "abcdef" of size 16 set to Length 4 ends with prefix 4 and size 12.
        if (count > FLength) {
            const int32_t unit = DataType() == T::Char ? CharSize() : 1;
            std::memcpy(FData, &FLength, 4);
            ResizeData(4 + FLength * unit);
        }
    } else if (DataType() == T::Blob) {
        Blob().SetSize(info.Size);
    }
}

// The value keeps ownership of the stream and destroys it when the type changes away from BLOB, so
// callers must not keep the pointer across such a change.
TWDBStream* TWDBContainedValue::GetStream() {
    return DataType() == T::Blob ? &Blob() : nullptr;
}

// ---- Texts and bytes ------------------------------------------------------------------------

void TWDBContainedValue::GetAnsiCharData(const char*& data, int32_t& count) const {
    // Set first, so a value of the other character set or of a non-text type gives null and 0. The
    // pointer refers to the value's own storage and holds only until the next change.
    data = nullptr;
    count = 0;
    if (CharSet() != kCharSetAnsi) {
        return;
    }
    if (DataType() == T::Char) {
        const uint8_t* units = nullptr;
        GetUnits(units, count);
        data = reinterpret_cast<const char*>(units);
    } else if (DataType() == T::Blob && FBlob) {
        data = reinterpret_cast<const char*>(FBlob->Memory());
        count = FBlob->Size();
    }
}

void TWDBContainedValue::GetWideCharData(const char16_t*& data, int32_t& count) const {
    data = nullptr;
    count = 0;
    if (CharSet() != kCharSetUnicode) {
        return;
    }
    if (DataType() == T::Char) {
        const uint8_t* units = nullptr;
        GetUnits(units, count);
        data = reinterpret_cast<const char16_t*>(units);
    } else if (DataType() == T::Blob && FBlob) {
        data = reinterpret_cast<const char16_t*>(FBlob->Memory());
        // An odd last byte is not a whole character and is left out: 7 bytes give 3 characters.
        count = FBlob->Size() / 2;
    }
}

// Converts through the code page only when the value holds 8-bit text. Byte values and fixed-size
// types give an empty string.
std::u16string TWDBContainedValue::GetNativeUnicodeString() const {
    if (DataType() != T::Char && DataType() != T::Blob) {
        return {};
    }
    if (CharSet() == kCharSetUnicode) {
        const char16_t* data = nullptr;
        int32_t count = 0;
        GetWideCharData(data, count);
        return {data, static_cast<size_t>(count)};
    }
    const char* data = nullptr;
    int32_t count = 0;
    GetAnsiCharData(data, count);
    return AnsiToUnicodeStr({data, static_cast<size_t>(count)}, CodePage());
}

std::string TWDBContainedValue::GetNativeAnsiString() const {
    if (DataType() != T::Char && DataType() != T::Blob) {
        return {};
    }
    if (CharSet() == kCharSetAnsi) {
        const char* data = nullptr;
        int32_t count = 0;
        GetAnsiCharData(data, count);
        return {data, static_cast<size_t>(count)};
    }
    const char16_t* data = nullptr;
    int32_t count = 0;
    GetWideCharData(data, count);
    return UnicodeToAnsiStr({data, static_cast<size_t>(count)}, CodePage());
}

// Lends the content without copying it. For texts and bytes the count prefix is left out; for
// fixed-size types the raw datum is the content.
void TWDBContainedValue::GetByteData(const uint8_t*& data, int32_t& count) const {
    switch (DataType()) {
        case T::Char:
            GetUnits(data, count);
            // GetUnits counts characters for Char, while this method reports bytes.
            count *= CharSize();
            return;
        case T::Byte:
            GetUnits(data, count);
            return;
        case T::Blob:
            data = FBlob ? FBlob->Memory() : nullptr;
            count = FBlob ? FBlob->Size() : 0;
            return;
        default:
            data = FData;
            count = FSize;
            return;
    }
}

// Returns a copy that outlives later changes of the buffer; SetDataType and SetSubType depend on
// that when they rebuild the datum.
std::vector<uint8_t> TWDBContainedValue::GetNativeBytes() const {
    const uint8_t* data = nullptr;
    int32_t count = 0;
    GetByteData(data, count);
    if (count <= 0) {
        return {};
    }
    return {data, data + count};
}

void TWDBContainedValue::SetNativeUnicodeString(std::u16string_view text) {
    if (CharSet() == kCharSetUnicode) {
        StoreUnits(text.data(), static_cast<int32_t>(text.size()), text);
    } else {
        // Conversion comes before the length check, so Length is compared with the converted 8-bit
        // units, while an error still quotes the original Unicode text.
        const std::string bytes = UnicodeToAnsiStr(text, CodePage());
        StoreUnits(bytes.data(), static_cast<int32_t>(bytes.size()), text);
    }
}

void TWDBContainedValue::SetNativeAnsiString(std::string_view text) {
    if (CharSet() == kCharSetAnsi) {
        // The text for an error message is only built when one is raised.
        if (FLengthChecked && FTruncationCheck && FLength != 0 &&
            static_cast<int32_t>(text.size()) > FLength && DataType() == T::Char &&
            IsVariableLayout()) {
            // The condition is a first filter on the full size. StoreUnits still decides, and
            // raises nothing if the excess is only trailing blanks.
            const std::u16string unicode = AnsiToUnicodeStr(text, CodePage());
            StoreUnits(text.data(), static_cast<int32_t>(text.size()), unicode);
        } else {
            StoreUnits(text.data(), static_cast<int32_t>(text.size()), {});
        }
    } else {
        const std::u16string unicode = AnsiToUnicodeStr(text, CodePage());
        StoreUnits(unicode.data(), static_cast<int32_t>(unicode.size()), unicode);
    }
}

void TWDBContainedValue::SetNativeBytes(std::span<const uint8_t> bytes) {
    const auto size = static_cast<int32_t>(bytes.size());
    switch (DataType()) {
        case T::Char:
            if (IsFixedLayout()) {
                // Exactly Length characters' bytes, zero-padded.
                const int32_t byteLength = std::max(FLength, 0) * CharSize();
                ResizeData(byteLength);
                const int32_t copied = std::min(size, byteLength);
                if (copied > 0) {
                    std::memcpy(FData, bytes.data(), static_cast<size_t>(copied));
                }
                std::memset(FData + copied, 0, static_cast<size_t>(byteLength - copied));
            } else {
                const int32_t count = size / CharSize();
                // Unlike in StoreUnits, trailing blanks count against Length here and
                // FLengthChecked plays no part. With the truncation check off, the bytes are
                // stored whole, which is how SetDataType and SetSubType put content back.
                if (FTruncationCheck && FLength != 0 && FLength < count) {
                    RaiseTruncationError(BytesToHex(bytes), true);
                }
                StoreVariable(bytes.data(), size, count);
            }
            return;
        case T::Byte:
            if (IsFixedLayout()) {
                StoreFixedUnits(bytes.data(), size);
            } else {
                int32_t stored = size;
                // With Length 4, six bytes raise an error if the truncation check is on; otherwise
                // the first four are kept with count 4.
                if (FLengthChecked && FLength != 0 && size > FLength) {
                    if (FTruncationCheck) {
                        RaiseTruncationError(BytesToHex(bytes), true);
                    }
                    stored = FLength;  // cut without an error, as texts are
                }
                StoreVariable(bytes.data(), stored, stored);
            }
            return;
        case T::Blob: {
            TWDBMemoryStream& blob = Blob();
            blob.SetSize(size);
            if (size > 0) {
                std::memcpy(blob.Memory(), bytes.data(), bytes.size());
            }
            blob.SetPosition(0);
            return;
        }
        default:
            return;
    }
}

void TWDBContainedValue::SetNativeBlob(TWDBStream* stream, int32_t size) {
    TWDBMemoryStream& blob = Blob();
    // The BLOB gets its full size first so the stream can read straight into its memory. Without a
    // source stream it keeps that size.
    blob.SetSize(std::max(size, 0));
    blob.SetPosition(0);
    if (stream != nullptr && size > 0) {
        const int32_t read = stream->Read(blob.Memory(), size);
        // A source that ends early shortens the BLOB to what arrived: asked for 100 bytes and
        // given 60, it ends with size 60.
        if (read < size) {
            blob.SetSize(std::max(read, 0));
        }
    }
}

// ---- Fixed-size natives ---------------------------------------------------------------------

bool TWDBContainedValue::GetNativeBoolean() const {
    // Any non-zero byte reads as true, though SetNativeBoolean stores only 0 or 1.
    return ReadFixed<uint8_t>() != 0;
}
int16_t TWDBContainedValue::GetNativeSmallInt() const {
    return ReadFixed<int16_t>();
}
int32_t TWDBContainedValue::GetNativeInteger() const {
    return ReadFixed<int32_t>();
}
int64_t TWDBContainedValue::GetNativeLargeInt() const {
    return ReadFixed<int64_t>();
}
// The raw 64-bit integer, with no scale applied.
int64_t TWDBContainedValue::GetNativeDecimal() const {
    return ReadFixed<int64_t>();
}
double TWDBContainedValue::GetNativeFloat() const {
    return ReadFixed<double>();
}
void TWDBContainedValue::SetNativeBoolean(bool value) {
    WriteFixed<uint8_t>(value ? 1 : 0);
}
void TWDBContainedValue::SetNativeSmallInt(int16_t value) {
    WriteFixed(value);
}
void TWDBContainedValue::SetNativeInteger(int32_t value) {
    WriteFixed(value);
}
void TWDBContainedValue::SetNativeLargeInt(int64_t value) {
    WriteFixed(value);
}
void TWDBContainedValue::SetNativeDecimal(int64_t value) {
    WriteFixed(value);
}
void TWDBContainedValue::SetNativeFloat(double value) {
    WriteFixed(value);
}

// Counts capacity, not used size, as that is what is held. The inline buffer is already part of
// sizeof, so only a heap buffer is added.
int64_t TWDBContainedValue::GetMemorySize() const {
    int64_t size = static_cast<int64_t>(sizeof(TWDBContainedValue));
    if (FHeap) {
        size += FCapacity;
    }
    if (FBlob) {
        size += static_cast<int64_t>(sizeof(TWDBMemoryStream)) + FBlob->Capacity();
    }
    return size;
}

}  // namespace wrendb
