#pragma once
// `TWDBContainedValue`: a value (wdb_value.h) that keeps its datum in memory of its own. It is
// the working value of the SQL evaluator, of parameters (wdb_param_value.h) and of variables.
//
// Layout of the datum, from offset 0 (little-endian; characters are UTF-16 in a Unicode
// value, 8-bit in CodePage in an ANSI value):
//   TYPE                                  LAYOUT
//   Char, sub-kind 130 or 140 (fixed)     exactly Length characters, blank-padded
//   Char, sub-kind 0 (variable)           4-byte character count, then the characters
//   Byte, sub-kind 130 or 140 (fixed)     exactly Length bytes, zero-padded
//   Byte, sub-kind 0 (variable)           4-byte byte count, then the bytes
//   BLOB, CLOB                            the bytes themselves, in a TWDBMemoryStream
//                                         (GetStream); a CLOB holds its text without prefix
//   Boolean 1; SmallInt 2; Integer, Date, Time, year-month interval 4; BigInt, Timestamp,
//   day-time interval 8; Float 8 (IEEE double); Decimal 8 (value x 10,000)
//
// Memory: a datum of up to kInlineSize bytes (every fixed-size type, and texts of up to 10
// UTF-16 or 20 8-bit characters) lives inside the object, so making, copying and comparing
// such values never allocates; longer texts and bytes take a heap buffer that is reused as
// long as it is large enough. Only BLOB and CLOB values own a stream.
//
// Lengths: a variable text or byte string is held to its declared Length only when the value
// is LengthChecked (parameters); with TruncationCheck (the default) an over-long one raises
// the truncation error instead of being cut. A declared length of 0 means "no limit". A fixed
// text or byte string is always cut or padded to Length.
//
// A description change lays the datum out anew for the new type: between fixed-size types
// (Integer to Date, say) the leading bytes are kept; between text and byte layouts the content
// is kept (cut or padded as the new layout says); anything else starts from the type's zero.
//
// One owner thread; not thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/foundation/wdb_value.h"

namespace wrendb {

class TWDBContainedValue : public TWDBValue {
public:
    static constexpr int32_t kInlineSize = 24;
    // The largest declared length (characters or bytes).
    static constexpr int32_t kMaxLength = (0x7FFFFFFF - 8) / 2;

    // NULL, type Unknown, TruncationCheck set, not LengthChecked.
    explicit TWDBContainedValue(int32_t charSet);
    ~TWDBContainedValue() override;

    bool IsLengthChecked() const noexcept { return FLengthChecked; }
    bool TruncationCheck() const noexcept { return FTruncationCheck; }
    void SetTruncationCheck(bool value) noexcept { FTruncationCheck = value; }
    // Length when LengthChecked, else 0.
    int32_t GetDeclaredLength() const noexcept { return FLengthChecked ? FLength : 0; }

    // ---- Description ----
    void SetDataType(TWDBDataType dataType) override;
    void SetSubType(int32_t subType) override;
    void SetScale(int32_t scale) override;
    void SetCollation(int32_t collation) override;

    // ---- TWDBValue natives ----
    bool IsNull() const override { return FNullFlag; }
    void SetNullFlag(bool flag) override { FNullFlag = flag; }
    void Clear() override;
    int32_t GetDataSize() const override;
    void SetDataSize(int32_t size) override;
    // Fixed texts and bytes: Length; variable ones: the stored count; BLOB: bytes; CLOB:
    // characters; other types 0.
    int32_t GetLength() const override;
    // Raises the range error for a length below 0 or above kMaxLength.
    void SetLength(int32_t length) override;
    TWDBStream* GetStream() override;

    std::u16string GetNativeString() const override { return GetNativeUnicodeString(); }
    std::string GetNativeAnsiString() const override;
    std::u16string GetNativeUnicodeString() const override;
    void GetAnsiCharData(const char*& data, int32_t& count) const override;
    void GetWideCharData(const char16_t*& data, int32_t& count) const override;
    std::vector<uint8_t> GetNativeBytes() const override;
    void GetByteData(const uint8_t*& data, int32_t& count) const override;
    bool GetNativeBoolean() const override;
    int16_t GetNativeSmallInt() const override;
    int32_t GetNativeInteger() const override;
    int64_t GetNativeLargeInt() const override;
    int64_t GetNativeDecimal() const override;
    double GetNativeFloat() const override;

    void SetNativeString(std::u16string_view text) override { SetNativeUnicodeString(text); }
    void SetNativeAnsiString(std::string_view text) override;
    void SetNativeUnicodeString(std::u16string_view text) override;
    void SetNativeBytes(std::span<const uint8_t> bytes) override;
    void SetNativeBlob(TWDBStream* stream, int32_t size) override;
    void SetNativeBoolean(bool value) override;
    void SetNativeSmallInt(int16_t value) override;
    void SetNativeInteger(int32_t value) override;
    void SetNativeLargeInt(int64_t value) override;
    void SetNativeDecimal(int64_t value) override;
    void SetNativeFloat(double value) override;

    int64_t GetMemorySize() const override;

protected:
    // Parameter values are created LengthChecked.
    TWDBContainedValue(int32_t charSet, bool lengthChecked);

private:
    int32_t CharSize() const noexcept;
    bool IsFixedLayout() const noexcept;
    bool IsVariableLayout() const noexcept;
    // The characters or bytes of a Char or Byte datum.
    void GetUnits(const uint8_t*& data, int32_t& count) const noexcept;
    int32_t StoredCount() const noexcept;
    void ResizeData(int32_t size);
    void ResetDatum();
    void StoreUnits(const void* units, int32_t count, std::u16string_view errorText);
    void StoreFixedUnits(const void* units, int32_t count);
    void StoreVariable(const void* bytes, int32_t byteCount, int32_t count);
    template <typename N>
    N ReadFixed() const noexcept;
    template <typename N>
    void WriteFixed(N value);
    TWDBMemoryStream& Blob();

    uint8_t* FData;
    int32_t FSize = 0;
    int32_t FCapacity = kInlineSize;
    std::unique_ptr<uint8_t[]> FHeap;
    std::unique_ptr<TWDBMemoryStream> FBlob;
    int32_t FLength = 0;
    bool FNullFlag = true;
    bool FLengthChecked = false;
    bool FTruncationCheck = true;
    alignas(8) uint8_t FInline[kInlineSize] = {};
};

}  // namespace wrendb
