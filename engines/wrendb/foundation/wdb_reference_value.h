#pragma once
// `TWDBReferenceValue`: a value (wdb_value.h) that keeps no datum of its own and forwards every
// native access, the NULL flag, sizes, lengths and the stream to the value a descendant names
// in GetReferencedValue (routine parameters, cursor columns, row variables). Its description
// (type, sub-kind, scale, collation) is its own, so the conversions of TWDBValue read the
// referenced datum as this value's type: the caller keeps the two descriptions alike.
//
// The referenced value must outlive every access; not thread-safe.

#include "engines/wrendb/foundation/wdb_value.h"

namespace wrendb {

class TWDBReferenceValue : public TWDBValue {
public:
    using TWDBValue::TWDBValue;

    // The value to forward to; never nullptr while the value is used.
    virtual TWDBValue* GetReferencedValue() const = 0;

    bool IsNull() const override { return GetReferencedValue()->IsNull(); }
    void SetNullFlag(bool flag) override { GetReferencedValue()->SetNullFlag(flag); }
    int32_t GetDataSize() const override { return GetReferencedValue()->GetDataSize(); }
    void SetDataSize(int32_t size) override { GetReferencedValue()->SetDataSize(size); }
    int32_t GetLength() const override { return GetReferencedValue()->GetLength(); }
    void SetLength(int32_t length) override { GetReferencedValue()->SetLength(length); }
    TWDBStream* GetStream() override { return GetReferencedValue()->GetStream(); }

    std::u16string GetNativeString() const override {
        return GetReferencedValue()->GetNativeString();
    }
    std::string GetNativeAnsiString() const override {
        return GetReferencedValue()->GetNativeAnsiString();
    }
    std::u16string GetNativeUnicodeString() const override {
        return GetReferencedValue()->GetNativeUnicodeString();
    }
    void GetAnsiCharData(const char*& data, int32_t& count) const override {
        GetReferencedValue()->GetAnsiCharData(data, count);
    }
    void GetWideCharData(const char16_t*& data, int32_t& count) const override {
        GetReferencedValue()->GetWideCharData(data, count);
    }
    std::vector<uint8_t> GetNativeBytes() const override {
        return GetReferencedValue()->GetNativeBytes();
    }
    void GetByteData(const uint8_t*& data, int32_t& count) const override {
        GetReferencedValue()->GetByteData(data, count);
    }
    bool GetNativeBoolean() const override { return GetReferencedValue()->GetNativeBoolean(); }
    int16_t GetNativeSmallInt() const override {
        return GetReferencedValue()->GetNativeSmallInt();
    }
    int32_t GetNativeInteger() const override { return GetReferencedValue()->GetNativeInteger(); }
    int64_t GetNativeLargeInt() const override {
        return GetReferencedValue()->GetNativeLargeInt();
    }
    int64_t GetNativeDecimal() const override { return GetReferencedValue()->GetNativeDecimal(); }
    double GetNativeFloat() const override { return GetReferencedValue()->GetNativeFloat(); }

    void SetNativeString(std::u16string_view text) override {
        GetReferencedValue()->SetNativeString(text);
    }
    void SetNativeAnsiString(std::string_view text) override {
        GetReferencedValue()->SetNativeAnsiString(text);
    }
    void SetNativeUnicodeString(std::u16string_view text) override {
        GetReferencedValue()->SetNativeUnicodeString(text);
    }
    void SetNativeBytes(std::span<const uint8_t> bytes) override {
        GetReferencedValue()->SetNativeBytes(bytes);
    }
    void SetNativeBlob(TWDBStream* stream, int32_t size) override {
        GetReferencedValue()->SetNativeBlob(stream, size);
    }
    void SetNativeBoolean(bool value) override { GetReferencedValue()->SetNativeBoolean(value); }
    void SetNativeSmallInt(int16_t value) override {
        GetReferencedValue()->SetNativeSmallInt(value);
    }
    void SetNativeInteger(int32_t value) override {
        GetReferencedValue()->SetNativeInteger(value);
    }
    void SetNativeLargeInt(int64_t value) override {
        GetReferencedValue()->SetNativeLargeInt(value);
    }
    void SetNativeDecimal(int64_t value) override {
        GetReferencedValue()->SetNativeDecimal(value);
    }
    void SetNativeFloat(double value) override { GetReferencedValue()->SetNativeFloat(value); }
};

}  // namespace wrendb
