#include "engines/tarn/core/engine_compression.h"

#include <zlib.h>

#include "engines/tarn/core/tarn_engine_error.h"

// Least form, used until the engine object's CompressBuffer / DecompressBuffer (with their
// hooks) are in place: one zlib stream each way. The callers only see these two functions.

namespace tarn {

std::vector<uint8_t> EngineCompressBuffer(const uint8_t* input, size_t length, uint8_t level) {
    uLongf out = compressBound(static_cast<uLong>(length));
    std::vector<uint8_t> result(out);
    if (compress2(result.data(), &out, input, static_cast<uLong>(length), level) != Z_OK) {
        RaiseError(TARN_COMPRESS);
    }
    result.resize(out);
    return result;
}

std::vector<uint8_t> EngineDecompressBuffer(const uint8_t* input, size_t length) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) RaiseError(TARN_UNCOMPRESS);
    std::vector<uint8_t> result;
    z.next_in = const_cast<Bytef*>(input);
    z.avail_in = static_cast<uInt>(length);
    int rc = Z_OK;
    while (rc == Z_OK) {
        size_t have = result.size();
        result.resize(have + 65536);
        z.next_out = result.data() + have;
        z.avail_out = 65536;
        rc = inflate(&z, Z_FINISH);
        if (rc == Z_BUF_ERROR && z.avail_out == 0) rc = Z_OK;  // needs more room
        result.resize(have + (65536 - z.avail_out));
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) RaiseError(TARN_UNCOMPRESS);
    return result;
}

}  // namespace tarn
