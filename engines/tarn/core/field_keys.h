#pragma once
// Field sizes, key bytes and list orders shared by the table files, the table cursor and the
// SQL layer: how many bytes a field occupies in a record and in an index key, how a stored
// value becomes key bytes that sort correctly by plain unsigned byte comparison, how big a
// value buffer of each type is in expressions, and whether a default or limit text is a valid
// literal for a field's type.
//
// Key bytes (written after the key entry's flag byte, which the caller sets):
//   string              the text up to and including its zero (upper-cased in place with the
//                       locale first when case-insensitive); the caller zeroes the key area
//   date, integer, time signed 32-bit, big-endian, sign bit inverted
//   small integer       signed 16-bit, big-endian, sign bit inverted
//   Boolean, word       16-bit, big-endian
//   float, timestamp    64-bit float, big-endian: >= 0 with the sign bit set, < 0 all inverted
//   BCD                 the value x 10,000 (rounded) as signed 64-bit, big-endian, sign inverted
//   large integer       signed 64-bit, big-endian, sign bit inverted
//   any other           the stored bytes as they are
// Pure functions: thread-safe.

#include <cstdint>
#include <string_view>

#include "engines/tarn/core/field_descriptor.h"

namespace tarn {

// The stored data size from the type and the declared size (see field_types.h).
void SetFieldDataSize(TFieldDescriptor& descriptor);
// The stored scale := the declared scale.
void SetFieldDataScale(TFieldDescriptor& descriptor);
// Key bytes of the field: 8 for BCD, else the stored data size.
uint16_t FieldKeyLength(const TFieldDescriptor& descriptor);
// Writes the key bytes of the stored value at `value` into keyEntry + 1. `value` holds the
// stored data size bytes; a case-insensitive string is upper-cased in place.
void FieldValueToKey(const TFieldDescriptor& descriptor, uint8_t* value, uint8_t* keyEntry,
                     uint32_t localeID, bool caseInsensitive);
// Size of a value buffer of the type in expressions (0 for unknown types).
uint16_t FieldTypeValueSize(uint8_t type, uint8_t subtype);
// Whether the text is acceptable as a default, minimum or maximum of a field of the type.
bool IsValidFieldValueText(std::string_view text, uint8_t type);

// Comparers of the engine's sorted lists: -1, 0 or 1.
int CompareIntegers(int32_t a, int32_t b);
// Table names upper-cased, compared without regard to case.
int CompareTableName(std::string_view a, std::string_view b);

}  // namespace tarn
