#pragma once
// Helpers of the wire tests: reply values and whole reply frames built by hand, as a server
// sends them (no compression, no encryption).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/le_bytes.h"

namespace tarn::testing {

using TBytes = std::vector<uint8_t>;

inline TBytes Param(const std::string& s) {
    return {s.begin(), s.end()};
}
inline TBytes ParamI32(int32_t v) {
    TBytes b(4);
    PutI32(b.data(), v);
    return b;
}
inline TBytes ParamI64(int64_t v) {
    TBytes b(8);
    PutU64(b.data(), static_cast<uint64_t>(v));
    return b;
}
inline TBytes ParamDouble(double v) {
    TBytes b(8);
    PutF64(b.data(), v);
    return b;
}

// A reply frame: the engine's signature digest, the total rounded up to 8, the result code, the
// payload length and the values, each a 32-bit length and its bytes.
inline TBytes Reply(uint16_t code, const std::vector<TBytes>& params) {
    TBytes payload;
    for (const auto& p : params) {
        TBytes len(4);
        PutI32(len.data(), static_cast<int32_t>(p.size()));
        payload.insert(payload.end(), len.begin(), len.end());
        payload.insert(payload.end(), p.begin(), p.end());
    }
    size_t total = (27 + payload.size() + 7) / 8 * 8;
    TBytes f(total, 0);
    std::memcpy(f.data(), Engine().SignatureDigest().data(), 16);
    PutI32(f.data() + 16, static_cast<int32_t>(total));
    PutU16(f.data() + 21, code);
    PutI32(f.data() + 23, static_cast<int32_t>(payload.size()));
    if (!payload.empty()) {
        std::memcpy(f.data() + 27, payload.data(), payload.size());
    }
    return f;
}

}  // namespace tarn::testing
