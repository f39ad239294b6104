#pragma once
// `TWDBStream`: the engine's abstract byte stream, with the 32-bit integer reads and writes,
// the checksum and the chunked copy that every stream shares. `TWDBMemoryStream`
// (wdb_memory_stream.h) is its growable in-memory form with the typed items of every binary
// format; file streams derive from it elsewhere.
//
// CharSet tells how strings are laid out: 0 ANSI (8-bit text), 1 Unicode (UTF-16LE); any other
// value (the engine uses -1 for raw byte streams) stores no strings at all. All numbers are
// little-endian. One owner; not thread-safe.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wrendb {

constexpr int32_t kStreamCharSetAnsi = 0;
constexpr int32_t kStreamCharSetUnicode = 1;
constexpr int32_t kStreamCharSetRaw = -1;

// Seek origins.
constexpr uint8_t kSeekFromBeginning = 0;
constexpr uint8_t kSeekFromCurrent = 1;
constexpr uint8_t kSeekFromEnd = 2;

// Streams copy and checksum other streams in chunks of this size.
constexpr int32_t kStreamChunkSize = 65536;

// The table-driven CRC-32 (reflected polynomial EDB88320, start FFFFFFFF) without the final
// inversion, continued from `crc` (start with 0xFFFFFFFF): the complement of the usual CRC-32.
uint32_t UpdateCRC32(uint32_t crc, const void* data, size_t length) noexcept;

class TWDBStream {
public:
    explicit TWDBStream(int32_t charSet) noexcept : FCharSet(charSet) {}
    virtual ~TWDBStream() = default;
    TWDBStream(const TWDBStream&) = delete;
    TWDBStream& operator=(const TWDBStream&) = delete;

    int32_t CharSet() const noexcept { return FCharSet; }
    void SetCharSet(int32_t charSet) noexcept { FCharSet = charSet; }

    virtual int64_t GetPosition() const = 0;
    virtual void SetPosition(int64_t value) = 0;
    virtual int64_t GetSize() const = 0;
    virtual void SetSize(int64_t value) = 0;
    // Checksum of the first count bytes (0 = the whole stream); the position is kept.
    virtual uint32_t CalcCRC32(int32_t count);
    virtual int64_t Seek(int64_t offset, uint8_t origin) = 0;
    // Reads up to count bytes into bytes[offset..]; returns the bytes read. The caller keeps
    // offset + count within the array.
    virtual int32_t ReadToBytes(std::vector<uint8_t>& bytes, int32_t offset, int32_t count) = 0;
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    // 4 bytes through ReadToBytes; value is 0 unless all 4 arrived. Returns the bytes read.
    virtual int32_t ReadInt32(int32_t& value);
    virtual int32_t ReadUInt32(uint32_t& value);
    virtual int32_t WriteFromBytes(const std::vector<uint8_t>& bytes, int32_t offset,
                                   int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    virtual int32_t WriteInt32(int32_t value);
    virtual int32_t WriteUInt32(uint32_t value);
    // Copies count bytes (0 = the whole source from its start) in 64 KB chunks; returns the
    // number copied.
    virtual int64_t CopyFrom(TWDBStream& source, int64_t count);

    // Sets the size to 0.
    void Clear() { SetSize(0); }

private:
    int32_t FCharSet;
};

}  // namespace wrendb
