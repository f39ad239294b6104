/*
 * Converts a field descriptor to and from its fixed 768-byte block, with every member at a literal
 * offset. WriteTo and ReadFrom must keep the same offsets, as nothing in the block marks where a
 * member starts. Writing cuts texts to their capacity, while reading accepts longer ones.
 */
#include "engines/tarn/core/field_descriptor.h"

#include <cstring>

#include "engines/tarn/core/le_bytes.h"

namespace tarn {

namespace {
constexpr size_t kEnd = TFieldDescriptor::kEncodedSize;
}  // namespace

void TFieldDescriptor::WriteTo(uint8_t* out) const {
    // Clears what short texts leave over: a 5-character name fills bytes 2 to 7, and 8 to 62 stay
    // zero.
    std::memset(out, 0, kEncodedSize);
    PutU16(out + 0, FieldNumber);
    PutShortString(out + 2, Name, kNameCapacity);
    PutShortString(out + 63, Description, kDescriptionCapacity);
    out[164] = DataType;
    out[165] = SubType;
    PutU16(out + 166, DeclaredSize);
    out[168] = Decimals;
    PutU16(out + 169, DataSize);
    out[171] = DataScale;
    PutU16(out + 172, Offset);
    out[174] = Required;
    out[175] = CharCase;
    PutShortString(out + 176, MinValue, kValueTextCapacity);
    PutShortString(out + 277, MaxValue, kValueTextCapacity);
    PutShortString(out + 378, DefaultValue, kValueTextCapacity);
    out[479] = CompressionLevel;
    std::memcpy(out + kMemoryOnlyOffset, MemoryOnly.data(), MemoryOnly.size());
}

TFieldDescriptor TFieldDescriptor::ReadFrom(const uint8_t* in) {
    TFieldDescriptor d;
    d.FieldNumber = GetU16(in + 0);
    // The limit is the room from the first character to the block's end, here 768 - 3 = 765, not
    // the capacity of 60. An overlong name therefore survives reading but is cut when written
    // back.
    d.Name = GetShortString(in + 2, kEnd - 3);
    d.Description = GetShortString(in + 63, kEnd - 64);
    d.DataType = in[164];
    d.SubType = in[165];
    d.DeclaredSize = GetU16(in + 166);
    d.Decimals = in[168];
    d.DataSize = GetU16(in + 169);
    d.DataScale = in[171];
    d.Offset = GetU16(in + 172);
    d.Required = in[174];
    d.CharCase = in[175];
    d.MinValue = GetShortString(in + 176, kEnd - 177);
    d.MaxValue = GetShortString(in + 277, kEnd - 278);
    d.DefaultValue = GetShortString(in + 378, kEnd - 379);
    d.CompressionLevel = in[479];
    std::memcpy(d.MemoryOnly.data(), in + kMemoryOnlyOffset, d.MemoryOnly.size());
    return d;
}

}  // namespace tarn
