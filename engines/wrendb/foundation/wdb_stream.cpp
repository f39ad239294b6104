/*
 * Gives a byte stream its shared behaviour on top of the virtual reads, writes and positioning
 * that a concrete stream supplies. Integers pass through ReadToBytes and WriteFromBytes as four
 * bytes, low byte first, whatever the host's own byte order. The checksum and the copy work in
 * bounded chunks, so a large stream is not loaded whole, and both stop early when the underlying
 * stream delivers nothing.
 */
#include "engines/wrendb/foundation/wdb_stream.h"

#include <algorithm>

#include <zlib.h>

#include "engines/wrendb/foundation/wdb_memory_stream.h"

namespace wrendb {

uint32_t UpdateCRC32(uint32_t crc, const void* data, size_t length) noexcept {
    // zlib keeps the register inverted between calls and inverts at the end; our form is the
    // register itself, so the two differ by a complement on the way in and out.
    uLong z = ~static_cast<uLong>(crc) & 0xFFFFFFFFul;
    const auto* bytes = static_cast<const Bytef*>(data);
    while (length > 0) {
        // zlib takes the length as a uInt, which may be narrower than size_t, so long buffers go
        // in pieces of at most 1 GB. With length 0 the loop is skipped and crc comes back
        // unchanged.
        const uInt chunk = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
        z = crc32(z, bytes, chunk);
        bytes += chunk;
        length -= chunk;
    }
    return ~static_cast<uint32_t>(z);
}

uint32_t TWDBStream::CalcCRC32(int32_t count) {
    const int64_t saved = GetPosition();
    // Zero and negative counts both mean the whole stream. Counting starts at position 0, wherever
    // the caller stood.
    int64_t remaining = count <= 0 ? GetSize() : count;
    SetPosition(0);
    TWDBMemoryStream chunk(kStreamCharSetRaw);
    chunk.SetSize(kStreamChunkSize);
    uint32_t crc = 0xFFFFFFFFu;
    while (remaining > 0) {
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(remaining, kStreamChunkSize));
        const int32_t got = Read(chunk.Memory(), want);
        if (got <= 0) {
            break;
        }
        crc = UpdateCRC32(crc, chunk.Memory(), static_cast<size_t>(got));
        remaining -= got;
    }
    SetPosition(saved);
    return crc;
}

int32_t TWDBStream::ReadInt32(int32_t& value) {
    std::vector<uint8_t> bytes(4);
    const int32_t got = ReadToBytes(bytes, 0, 4);
    // The top byte is widened to unsigned before its shift, since 0x80 or more would reach the
    // sign bit of an int. Bytes 78 56 34 12 give 0x12345678.
    value = got == 4 ? static_cast<int32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                            (static_cast<uint32_t>(bytes[3]) << 24))
                     : 0;
    return got;
}

int32_t TWDBStream::ReadUInt32(uint32_t& value) {
    int32_t signedValue = 0;
    const int32_t got = ReadInt32(signedValue);
    value = static_cast<uint32_t>(signedValue);
    return got;
}

int32_t TWDBStream::WriteInt32(int32_t value) {
    return WriteUInt32(static_cast<uint32_t>(value));
}

int32_t TWDBStream::WriteUInt32(uint32_t value) {
    const std::vector<uint8_t> bytes = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                        static_cast<uint8_t>(value >> 16),
                                        static_cast<uint8_t>(value >> 24)};
    return WriteFromBytes(bytes, 0, 4);
}

int64_t TWDBStream::CopyFrom(TWDBStream& source, int64_t count) {
    // Only a zero count rewinds the source; a positive one copies from its current position. A
    // negative count leaves the buffer empty, skips the loop and returns 0.
    if (count == 0) {
        source.SetPosition(0);
        count = source.GetSize();
    }
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, kStreamChunkSize));
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max(chunk, 0)));
    int64_t copied = 0;
    while (copied < count) {
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(chunk, count - copied));
        const int32_t got = source.ReadToBytes(buffer, 0, want);
        if (got <= 0) {
            break;
        }
        const int32_t written = WriteFromBytes(buffer, 0, got);
        copied += written;
        // A short write ends the copy, so the result counts what this stream accepted, which can
        // be less than what was taken from the source.
        if (written < got) {
            break;
        }
    }
    return copied;
}

}  // namespace wrendb
