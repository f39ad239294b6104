#pragma once
// `TFieldDescriptor`: one field of a Tarn table as the data file stores it, 768 bytes per field
// after the 512-byte table header (field 1 first). Used by the data file, the key routines
// (field_keys.h), the index file's checks and the table cursor.
//
//   OFFSET SIZE FIELD            MEANING
//   0      2    FieldNumber      field number, equal to the descriptor's position (1-based)
//   2      61   Name             short string, up to 60 characters
//   63     101  Description      short string, up to 100 characters
//   164    1    DataType         field_types.h
//   165    1    SubType          0 = none
//   166    2    DeclaredSize     characters of strings, bytes of bytes/varbytes; else 0
//   168    1    Decimals         scale of a BCD field; else 0
//   169    2    DataSize         physical size of the value in the record (no flag byte)
//   171    1    DataScale        copy of the decimals
//   172    2    Offset           offset of the field's flag byte in the record
//   174    1    Required         nonzero: the field must have a value
//   175    1    CharCase         0 as entered, 1 lower case, 2 upper case
//   176    101  MinValue         short string, minimum value text (empty = none)
//   277    101  MaxValue         short string, maximum value text
//   378    101  DefaultValue     short string, default value text
//   479    1    CompressionLevel BLOB fields 0..9, else 0
//   480    288  MemoryOnly       result-set cursors' in-memory data; zero in table files
//
// A short string's length byte is trusted only within the 768 bytes, so a damaged name may read
// as longer than 60 characters (which verification reports) but never reads outside the block.
// Value type: thread-compatible.

#include <array>
#include <cstdint>
#include <string>

namespace tarn {

struct TFieldDescriptor {
    static constexpr size_t kEncodedSize = 768;
    static constexpr size_t kNameCapacity = 60;
    static constexpr size_t kDescriptionCapacity = 100;
    static constexpr size_t kValueTextCapacity = 100;
    static constexpr size_t kMemoryOnlyOffset = 480;

    uint16_t FieldNumber = 0;
    std::string Name;
    std::string Description;
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    uint16_t DeclaredSize = 0;
    uint8_t Decimals = 0;
    uint16_t DataSize = 0;
    uint8_t DataScale = 0;
    uint16_t Offset = 0;
    uint8_t Required = 0;
    uint8_t CharCase = 0;
    std::string MinValue;
    std::string MaxValue;
    std::string DefaultValue;
    uint8_t CompressionLevel = 0;
    std::array<uint8_t, 288> MemoryOnly{};

    // Byte 480: nonzero for a computed column of a result set (takes no room in records).
    bool IsComputed() const { return MemoryOnly[0] != 0; }

    // Writes the 768 bytes (texts cut to their capacity).
    void WriteTo(uint8_t* out) const;
    static TFieldDescriptor ReadFrom(const uint8_t* in);
};

}  // namespace tarn
