#pragma once
// The compression the file copies and BLOB buffers use: the engine object's CompressBuffer and
// DecompressBuffer (with their hooks). Failures raise 15001 / 15002.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarn {

std::vector<uint8_t> EngineCompressBuffer(const uint8_t* input, size_t length, uint8_t level);
std::vector<uint8_t> EngineDecompressBuffer(const uint8_t* input, size_t length);

}  // namespace tarn
