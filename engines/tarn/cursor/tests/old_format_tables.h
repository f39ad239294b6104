// Tables in the older file layouts (versions 3 to 5), written byte by byte, for the tests of
// the upgrade to the current format.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engines/tarn/core/le_bytes.h"

namespace tarn {

struct TOldFieldDef {
    std::string Name;
    uint8_t Type;
    uint8_t SubType;
    uint8_t Size;
    uint16_t Offset;
    std::string Default;
};

// A short string: its length byte, then its bytes.
inline void PutShort(uint8_t* at, const std::string& s) {
    at[0] = static_cast<uint8_t>(s.size());
    std::memcpy(at + 1, s.data(), s.size());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// An old data file: header, descriptors (265 or 768 bytes each) and the records given.
inline std::vector<uint8_t> OldData(uint8_t version, const std::vector<TOldFieldDef>& fields,
                                    uint16_t recordLength,
                                    const std::vector<std::vector<uint8_t>>& records,
                                    int32_t firstFree, uint32_t lastID, int32_t blockSize,
                                    uint16_t blobFields) {
    const size_t width = version <= 2 ? 265 : 768;
    std::vector<uint8_t> bytes(127 + width * fields.size(), 0);
    uint8_t* h = bytes.data();
    PutI32(h, 7);
    PutI32(h + 4, blockSize);
    h[8] = version;
    PutI32(h + 9, firstFree);
    PutI32(h + 13, static_cast<int32_t>(records.size()) + 1);
    PutU32(h + 17, lastID);
    PutU16(h + 21, recordLength);
    PutU16(h + 23, static_cast<uint16_t>(fields.size()));
    PutU16(h + 25, blobFields);
    PutShort(h + 35, "old table");
    for (size_t i = 0; i < fields.size(); ++i) {
        uint8_t* d = bytes.data() + 127 + width * i;
        const TOldFieldDef& f = fields[i];
        PutU16(d, static_cast<uint16_t>(i + 1));
        PutShort(d + 2, f.Name);
        d[84] = f.Type;
        d[85] = f.SubType;
        d[86] = f.Size;
        PutU16(d + (version <= 2 ? 88 : 90), f.Offset);
        PutShort(d + (version <= 2 ? 194 : 196), f.Default);
    }
    for (const auto& r : records) {
        std::vector<uint8_t> slot = r;
        slot.resize(recordLength, 0);
        bytes.insert(bytes.end(), slot.begin(), slot.end());
    }
    return bytes;
}

// An old index header (versions 3 to 5) with the primary index on field 1 (INTEGER).
inline std::vector<uint8_t> OldIndex() {
    std::vector<uint8_t> bytes(4096, 0);
    PutI32(bytes.data(), 5);
    bytes[13] = 0;
    uint8_t* d = bytes.data() + 14;
    PutU16(d + 31, 5);
    d[35] = 1;
    d[37] = 1;
    PutU16(d + 54, 1);
    return bytes;
}

// The start of a record slot: its status byte and, at 5, its record identifier.
inline std::vector<uint8_t> Slot(uint8_t status, int32_t id) {
    std::vector<uint8_t> r(9, 0);
    r[0] = status;
    PutI32(r.data() + 5, id);
    return r;
}

}  // namespace tarn
