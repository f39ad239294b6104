/*
 * Derives a field's stored size and key bytes from its descriptor, and checks literals and orders
 * names for the layers above. The stored size has to be set first, because the key length and the
 * string and raw-byte keys rely on it. FieldValueToKey then turns the little-endian record value
 * into bytes that sort by plain comparison.
 */
#include "engines/tarn/core/field_keys.h"

#include <cmath>
#include <cstring>
#include <span>
#include <string>

#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/le_bytes.h"
#include "engines/tarn/core/support_keys.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/core/support_numbers.h"
#include "engines/tarn/core/value_conversions.h"
#include "platform/rtl/bcd.h"

namespace tarn {

// Needs the type, subtype and declared size already set: a VARCHAR of 20 gives 21, or 41 when
// wide.
void SetFieldDataSize(TFieldDescriptor& d) {
    d.DataSize = static_cast<uint16_t>(FieldPhysicalSize(d.DataType, d.SubType, d.DeclaredSize));
}

void SetFieldDataScale(TFieldDescriptor& d) {
    d.DataScale = d.Decimals;
}

// Must match what FieldValueToKey writes: a BCD value takes 34 bytes in the record but becomes a
// 64-bit integer in the key.
[[gnu::hot]]
uint16_t FieldKeyLength(const TFieldDescriptor& d) {
    return d.DataType == kFieldBCD ? 8 : d.DataSize;
}

[[gnu::hot]]
void FieldValueToKey(const TFieldDescriptor& d, uint8_t* value, uint8_t* keyEntry,
                     uint32_t localeID, bool caseInsensitive) {
    uint8_t* key = keyEntry + 1;
    switch (d.DataType) {
        case kFieldString: {
            // The search stops at the field's size, so a text without a zero cannot run into the
            // next field.
            size_t n =
                d.DataSize == 0 ? 0 : strnlen(reinterpret_cast<const char*>(value), d.DataSize);
            if (caseInsensitive && n > 0) {
                std::string s(reinterpret_cast<const char*>(value), n);
                LocaleUpperCase(localeID, s);
                // Upper-casing may change the length; copying at most n bytes keeps the zero
                // behind the text in place.
                std::memcpy(value, s.data(), std::min(s.size(), n));
            }
            // The text and its zero, within the field's bytes.
            std::memcpy(key, value, std::min<size_t>(n + 1, d.DataSize));
            break;
        }
        case kFieldDate:
        case kFieldInteger:
        case kFieldTime:
            // Inverting the sign bit puts negatives first: -1 becomes 7F FF FF FF and 1 becomes 80
            // 00 00 01.
            IntToKeyBytes(GetI32(value), key);
            break;
        case kFieldSmallInt:
            SmallIntToKeyBytes(GetI16(value), key);
            break;
        case kFieldBoolean:
        case kFieldWord:
            WordToKeyBytes(GetU16(value), key);
            break;
        case kFieldFloat:
        case kFieldTimeStamp:
            // Negative values are inverted whole because their magnitude sorts backwards: -2.0
            // starts with 3F FF, -1.0 with 40 0F and 1.0 with BF F0.
            FloatToKeyBytes(GetF64(value), key);
            break;
        case kFieldBCD: {
            platform::TBcd bcd =
                platform::TBcd::ReadFrom(std::span<const std::byte, platform::TBcd::kEncodedSize>(
                    reinterpret_cast<const std::byte*>(value), platform::TBcd::kEncodedSize));
            // Only four decimals reach the key: 1.5 becomes 15000, while 1.00001 and 1.00002 both
            // become 10000 and share a key.
            Int64ToKeyBytes(BcdToCurrency(bcd), key);
            break;
        }
        case kFieldLargeInt:
            Int64ToKeyBytes(GetI64(value), key);
            break;
        default:
            std::memcpy(key, value, d.DataSize);
            break;
    }
}

// Unlike the stored size, this ignores the declared size, so a plain string gets 513 bytes whether
// declared as 10 or 200.
uint16_t FieldTypeValueSize(uint8_t type, uint8_t subtype) {
    switch (type) {
        case kFieldString:
            if (subtype == kSubtypeWideChar) {
                return 256;
            }
            if (subtype == kSubtypeGuid) {
                return 39;
            }
            return 513;
        case kFieldBlob:
        case kFieldBytes:
        case kFieldVarBytes:
            return 513;
        case kFieldDate:
        case kFieldInteger:
        case kFieldTime:
            return 4;
        case kFieldBoolean:
        case kFieldSmallInt:
        case kFieldWord:
            return 2;
        case kFieldFloat:
        case kFieldTimeStamp:
        case kFieldLargeInt:
            return 8;
        case kFieldBCD:
            return 34;
        default:
            return 0;
    }
}

namespace {
// Only the first text is upper-cased, so the second must be passed in upper case.
bool SameText(std::string_view a, const char* b) {
    return LocaleUpper(0, a) == b;
}
}  // namespace

bool IsValidFieldValueText(std::string_view text, uint8_t type) {
    // Empty means no value is set, which even a BLOB field allows, so this test precedes the
    // switch.
    if (text.empty()) {
        return true;
    }
    switch (type) {
        case kFieldBlob:
            return false;
        case kFieldDate:
            return SameText(text, "CURRENT_DATE") || IsValidStandardDate(text);
        case kFieldTime:
            return SameText(text, "CURRENT_TIME") || IsValidStandardTime(text);
        case kFieldTimeStamp:
            return SameText(text, "CURRENT_TIMESTAMP") || SameText(text, "CURRENT_DATE") ||
                   SameText(text, "CURRENT_TIME") || IsValidStandardDate(text) ||
                   IsValidStandardTimeStamp(text) || IsValidStandardTime(text);
        case kFieldBoolean:
            return IsValidStandardBoolean(text);
        case kFieldSmallInt:
            return IsValidSmallInt(text);
        case kFieldInteger:
            return IsValidInteger(text);
        case kFieldFloat:
            return IsValidFloat(text);
        case kFieldBCD:
            return IsValidStandardCurrency(text);
        case kFieldWord:
            return IsValidWord(text);
        case kFieldLargeInt:
            return IsValidLargeInt(text);
        default:
            // Strings, bytes and unknown types take any text; its length is not checked here.
            return true;
    }
}

int CompareIntegers(int32_t a, int32_t b) {
    // Comparing instead of subtracting avoids overflow, as with -2147483648 and 1.
    return a < b ? -1 : (a > b ? 1 : 0);
}

int CompareTableName(std::string_view a, std::string_view b) {
    std::string ua = LocaleUpper(0, a);
    std::string ub = LocaleUpper(0, b);
    int c = ua.compare(ub);
    // Reduces the result of compare, which may be any positive or negative number, to its sign.
    // "Orders" and "ORDERS" give 0, so a sorted list treats them as the same name.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace tarn
