#pragma once
// The data types and subtypes of Tarn fields as table files store them, with the physical size
// of each stored value. Record values are little-endian:
//   date       signed 32-bit day number, 1 = 0001-01-01
//   time       signed 32-bit milliseconds since midnight
//   timestamp  64-bit float: day number x 86,400,000 + milliseconds of the day
//   Boolean    16-bit, 0 false, nonzero true
//   string     zero-terminated, zero-filled 8-bit text
//   BLOB       signed 32-bit first block number, then the 32-bit BLOB stamp
//   BCD        the 34-byte BCD record (platform/rtl/bcd.h)

#include <cstdint>

namespace tarn {

// clang-format off
constexpr uint8_t kFieldString    = 1;   // VARCHAR
constexpr uint8_t kFieldDate      = 2;   // DATE
constexpr uint8_t kFieldBlob      = 3;   // BLOB
constexpr uint8_t kFieldBoolean   = 4;   // BOOLEAN
constexpr uint8_t kFieldSmallInt  = 5;   // SMALLINT
constexpr uint8_t kFieldInteger   = 6;   // INTEGER
constexpr uint8_t kFieldFloat     = 7;   // FLOAT
constexpr uint8_t kFieldBCD       = 8;   // DECIMAL(0,scale)
constexpr uint8_t kFieldBytes     = 9;   // BYTES(size)
constexpr uint8_t kFieldTime      = 10;  // TIME
constexpr uint8_t kFieldTimeStamp = 11;  // TIMESTAMP
constexpr uint8_t kFieldWord      = 12;  // WORD
constexpr uint8_t kFieldVarBytes  = 15;  // VARBYTES(size)
constexpr uint8_t kFieldLargeInt  = 18;  // LARGEINT

constexpr uint8_t kSubtypeMoney      = 21;  // of FLOAT: MONEY
constexpr uint8_t kSubtypeMemo       = 22;  // of BLOB: MEMO
constexpr uint8_t kSubtypeGraphic    = 26;  // of BLOB: GRAPHIC
constexpr uint8_t kSubtypeAutoInc    = 29;  // of INTEGER: AUTOINC
constexpr uint8_t kSubtypeFixedChar  = 31;  // of VARCHAR: CHAR
constexpr uint8_t kSubtypeWideChar   = 32;  // of VARCHAR: WIDECHAR
constexpr uint8_t kSubtypeGuid       = 50;  // of VARCHAR: GUID
// clang-format on

// Bytes of a stored value: strings declared size + 1 (wide: 2 x size + 1), bytes and varbytes
// the declared size, the fixed types their width; any other type keeps its declared size.
constexpr uint32_t FieldPhysicalSize(uint8_t type, uint8_t subtype, uint32_t declaredSize) {
    switch (type) {
        case kFieldString:
            return subtype == kSubtypeWideChar ? 2 * declaredSize + 1 : declaredSize + 1;
        case kFieldDate:
            return 4;
        case kFieldBlob:
            return 8;
        case kFieldBoolean:
            return 2;
        case kFieldSmallInt:
            return 2;
        case kFieldInteger:
            return 4;
        case kFieldFloat:
            return 8;
        case kFieldBCD:
            return 34;
        case kFieldBytes:
            return declaredSize;
        case kFieldTime:
            return 4;
        case kFieldTimeStamp:
            return 8;
        case kFieldWord:
            return 2;
        case kFieldVarBytes:
            return declaredSize;
        case kFieldLargeInt:
            return 8;
        default:
            return declaredSize;
    }
}

}  // namespace tarn
