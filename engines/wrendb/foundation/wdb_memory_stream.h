#pragma once
// `TWDBMemoryStream`: the growable in-memory stream with the typed little-endian items of
// every binary form of the engine (configuration and catalog files, table-file headers and
// buffers, row and key buffers, values, cursor streams, backups, update files and every
// client/server message), and a Blowfish cipher that enciphers a range of its bytes in place.
//
// Layout of the items (a "prefix" is a 2-byte unsigned count when the caller asks for a short
// prefix, else a 4-byte signed count):
//
//   ITEM          BYTES                      NOTES
//   byte          1
//   Boolean       1                          1 true, 0 false; any non-zero byte reads true
//   SmallInt/Word 2                          signed / unsigned
//   Integer/Card. 4                          signed / unsigned
//   LargeInt      8
//   Float         8                          IEEE 754 double
//   Currency      8                          signed 64-bit = value x 10,000
//   string        prefix N, then N units     Unicode stream: N UTF-16LE code units (2N bytes);
//                                            ANSI stream: N bytes of 8-bit text; other: nothing
//   fixed string  N units, no prefix         cut or blank-padded to N
//   bytes         prefix N, then N bytes
//   fixed bytes   N bytes, no prefix         zero-padded to N
//
// Readers never raise and never read past the end: a fixed-size item with too few bytes left
// reads 0 (false, empty) and the position stays; string and byte readers clip to the bytes
// left and advance over what they took. Conversions between UTF-16 and 8-bit text use the
// given code page (0 = the default ANSI code page, 1252) and stop at the first NUL.
//
// Invariants: 0 <= Position; Size <= Capacity after every size change; Capacity is a multiple
// of the granularity (8) and bytes between an old and a new capacity read as zero when it grows,
// unless the write that grows it covers them (the allocation beyond the capacity is undefined).
// Sizes and positions are 32-bit; growing past 2 GB raises platform::Exception. A stream over
// memory it does not own refuses any change of size. An emptied stream (size 0) keeps a small
// block for its next contents unless it shrinks its capacity. One owner; not thread-safe.

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/foundation/wdb_stream.h"

namespace wrendb {

class TWDBBlowfish;
class TWDBDigest;

class TWDBMemoryStream : public TWDBStream {
public:
    // An empty stream that owns its memory.
    explicit TWDBMemoryStream(int32_t charSet);
    // A stream over size bytes of memory the caller owns and keeps alive; its size is fixed.
    TWDBMemoryStream(int32_t charSet, void* memory, int32_t size);
    ~TWDBMemoryStream() override;

    // ---- TWDBStream ----
    int64_t GetPosition() const override { return FPosition; }
    // A negative value gives 0; otherwise min(value, Size).
    void SetPosition(int64_t value) override;
    int64_t GetSize() const override { return FSize; }
    // Raises platform::Exception ("Cannot reallocate memory stream when stream does not own
    // memory") when the size would change on a stream that does not own its memory.
    void SetSize(int64_t value) override;
    uint32_t CalcCRC32(int32_t count) override;
    // Origin 0 sets, 1 adds, 2 counts from Size; no clamping above, a negative result gives 0.
    int64_t Seek(int64_t offset, uint8_t origin) override;
    int32_t ReadToBytes(std::vector<uint8_t>& bytes, int32_t offset, int32_t count) override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t WriteFromBytes(const std::vector<uint8_t>& bytes, int32_t offset,
                           int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;

    virtual int32_t ReadInteger() { return ReadScalar<int32_t>(); }
    virtual uint32_t ReadCardinal() { return ReadScalar<uint32_t>(); }
    virtual void WriteInteger(int32_t value) { WriteScalar(value); }
    virtual void WriteCardinal(uint32_t value) { WriteScalar(value); }

    // ---- Memory ----
    bool OwnsMemory() const noexcept { return FOwnsMemory; }
    int32_t Granularity() const noexcept { return FGranularity; }
    int32_t Capacity() const noexcept { return FCapacity; }
    int32_t Position() const noexcept { return FPosition; }
    // SetPosition(0), inline.
    void Rewind() noexcept { FPosition = 0; }
    // Moves the position count bytes on, inline, for a reader that has checked that they lie
    // within the size.
    void Skip(int32_t count) noexcept { FPosition += count; }
    int32_t Size() const noexcept { return FSize; }
    int32_t WriteEnd() const noexcept { return FWriteEnd; }
    bool ShrinkCapacity() const noexcept { return FShrinkCapacity; }
    void SetShrinkCapacity(bool value) noexcept { FShrinkCapacity = value; }
    uint8_t* Memory() noexcept { return FBuffer; }
    const uint8_t* Memory() const noexcept { return FBuffer; }
    std::span<const uint8_t> Bytes() const noexcept {
        return {FBuffer, static_cast<size_t>(FSize)};
    }

    void SetCapacity(int64_t n);
    // Allocates room for at least bytes (clipped to the largest stream) without changing Size
    // or Capacity, so that writes up to there reallocate nothing; the new pages are mapped
    // ahead of their first touch. Nothing on memory the stream does not own.
    void Reserve(int64_t bytes);
    // Makes the count bytes from Position part of the stream, growing the size to cover them,
    // and answers where they start; the position stays. The caller writes all of them before
    // anything reads them: those the size newly covers are not zeroed first.
    uint8_t* WriteRoom(int32_t count) {
        const int32_t position = FPosition;
        ReserveWrite(count);
        return FBuffer + position;
    }
    // Size - Position (0 when the position lies beyond the size).
    int32_t GetRemaining() const noexcept { return FPosition < FSize ? FSize - FPosition : 0; }
    // Zero-fills count bytes (0 = remaining) from Position within the size, then advances.
    void WriteZeros(int32_t count);
    // Copies count bytes (0 = remaining) from Position to dest's buffer at dest's position;
    // neither position moves. Clipped to the bytes and room there are.
    void CopyBytesTo(TWDBMemoryStream& dest, int32_t count);
    // Moves the bytes Position..endOffset up (InsertSpace) or down (DeleteSpace) by count; the
    // room must exist within the capacity (clipped otherwise).
    void InsertSpace(int32_t count, int32_t endOffset);
    void DeleteSpace(int32_t count, int32_t endOffset);
    // dest.Write of count bytes (0 = remaining) from Position; advances by what was written.
    int32_t WriteToStream(TWDBStream& dest, int32_t count);
    // dest.Write of the first count bytes (0 = Size); own position unchanged.
    int32_t SaveToStream(TWDBStream& dest, int32_t count);
    // source.Read into the buffer at Position, without growing; count 0 = min(source's
    // remaining, own remaining). Advances by what was read.
    int32_t ReadFromStream(TWDBStream& source, int32_t count);
    // count 0 = the whole source from its start; grows the size to count when smaller; reads
    // into the start of the buffer; own position unchanged. Returns the bytes read.
    int32_t LoadFromStream(TWDBStream& source, int32_t count);

    // ---- Cipher ----
    // Keys the cipher with the 16 bytes of a digest, chaining start all zero.
    void SetEncryptionKey(const TWDBDigest& digest);
    // Enciphers (deciphers) the whole 8-byte blocks of count bytes (0 = remaining; clipped to
    // the remaining bytes) from Position in one CBC chain from zero; a shorter tail stays plain.
    // Position advances by 8 per block.
    void Encrypt(int32_t count);
    void Decrypt(int32_t count);

    // ---- Typed items ----
    void WriteByte(uint8_t value) { WriteScalar(value); }
    uint8_t ReadByte() { return ReadScalar<uint8_t>(); }
    void WriteBoolean(bool value) { WriteScalar<uint8_t>(value ? 1 : 0); }
    bool ReadBoolean() { return ReadScalar<uint8_t>() != 0; }
    void WriteSmallInt(int16_t value) { WriteScalar(value); }
    int16_t ReadSmallInt() { return ReadScalar<int16_t>(); }
    void WriteWord(uint16_t value) { WriteScalar(value); }
    uint16_t ReadWord() { return ReadScalar<uint16_t>(); }
    void WriteLargeInt(int64_t value) { WriteScalar(value); }
    int64_t ReadLargeInt() { return ReadScalar<int64_t>(); }
    void WriteFloat(double value) { WriteScalar(value); }
    double ReadFloat() { return ReadScalar<double>(); }
    void WriteCurrency(int64_t value) { WriteScalar(value); }
    int64_t ReadCurrency() { return ReadScalar<int64_t>(); }

    // Prefixed strings. length 0 = the whole text; a length beyond the text counts as the text's
    // length.
    void WriteString(std::u16string_view text, bool shortPrefix = false, int32_t length = 0,
                     int32_t codePage = 0) {
        WriteUnicodeString(text, shortPrefix, length, codePage);
    }
    void WriteUnicodeString(std::u16string_view text, bool shortPrefix = false,
                            int32_t length = 0, int32_t codePage = 0);
    void WriteAnsiString(std::string_view text, bool shortPrefix = false, int32_t length = 0,
                         int32_t codePage = 0);
    // In a raw stream the target is left unchanged.
    void ReadString(std::u16string& text, bool shortPrefix = false, int32_t codePage = 0) {
        ReadUnicodeString(text, shortPrefix, codePage);
    }
    void ReadUnicodeString(std::u16string& text, bool shortPrefix = false, int32_t codePage = 0);
    void ReadAnsiString(std::string& text, bool shortPrefix = false, int32_t codePage = 0);
    std::u16string ReadString(bool shortPrefix = false) {
        std::u16string text;
        ReadUnicodeString(text, shortPrefix);
        return text;
    }

    // Fixed strings of exactly n characters (n <= 0 writes nothing).
    void WriteFixedString(std::u16string_view text, int32_t n, int32_t codePage = 0) {
        WriteFixedUnicodeString(text, n, codePage);
    }
    void WriteFixedUnicodeString(std::u16string_view text, int32_t n, int32_t codePage = 0);
    void WriteFixedAnsiString(std::string_view text, int32_t n, int32_t codePage = 0);
    void ReadFixedString(std::u16string& text, int32_t n, int32_t codePage = 0) {
        ReadFixedUnicodeString(text, n, codePage);
    }
    void ReadFixedUnicodeString(std::u16string& text, int32_t n, int32_t codePage = 0);
    void ReadFixedAnsiString(std::string& text, int32_t n, int32_t codePage = 0);

    // Prefixed bytes (length 0 = the whole array; a length beyond it counts as its size).
    void WriteBytes(std::span<const uint8_t> data, int32_t length = 0, bool shortPrefix = false);
    void ReadBytes(std::vector<uint8_t>& data, bool shortPrefix = false);
    // Exactly n bytes: the data, then zeros when it is shorter.
    void WriteFixedBytes(std::span<const uint8_t> data, int32_t n);
    void ReadFixedBytes(std::vector<uint8_t>& data, int32_t n);

private:
    // WriteEnd = Position + count; grows the size to WriteEnd when smaller. The caller writes
    // all of [Position, WriteEnd) next: bytes there that the size newly covers are undefined
    // until then.
    void ReserveWrite(int32_t count) {
        // Fast path: the write fits the size, or it appends from within the capacity into the
        // allocation. Then only the bytes from its end to the next multiple of 8 are newly
        // visible and unwritten: zeroing the 8 bytes below that multiple (all at or above the
        // old capacity, which is a multiple of 8) before the caller writes covers them.
        if (count >= 0 && FOwnsMemory && FPosition <= 0x7FFFFFFF - count) {
            FWriteEnd = FPosition + count;
            if (FWriteEnd <= FSize) {
                return;
            }
            if (FWriteEnd <= FAllocated && FPosition <= FCapacity) {
                const int32_t rounded = (FWriteEnd + 7) & ~7;
                if (rounded > FCapacity) {
                    std::memset(FBuffer + rounded - 8, 0, 8);
                    FCapacity = rounded;
                }
                FSize = FWriteEnd;
                return;
            }
        }
        ReserveWriteSlow(count);
    }
    // Grows the capacity to newCapacity (a multiple of 8 above it), zeroing the newly visible
    // bytes outside [writeFrom, writeTo), which the caller writes next.
    void Grow(int64_t newCapacity, int64_t writeFrom = 0, int64_t writeTo = 0);
    void ReserveWriteSlow(int32_t count);
    void CipherRun(int32_t count, bool encrypt);
    TWDBBlowfish& Cipher();
    // Fixed-size items are copied as little-endian host values (checked in the .cpp).
    template <typename T>
    void WriteScalar(T value) {
        constexpr int32_t kSize = static_cast<int32_t>(sizeof(T));
        // Fast paths read the fields once and write them after the bytes: overwriting within
        // the size, or appending from within the capacity into the allocation (an item of at
        // most 8 bytes then moves the capacity up by one step of 8, whose bytes are zeroed
        // before the item is written over them; see ReserveWrite).
        static_assert(kSize <= 8);
        const int32_t position = FPosition;
        uint8_t* const buffer = FBuffer;
        if (position <= FSize - kSize) {
            std::memcpy(buffer + position, &value, sizeof(T));
            FPosition = FWriteEnd = position + kSize;
            return;
        }
        const int32_t capacity = FCapacity;
        if (FOwnsMemory && position <= FAllocated - kSize && position <= capacity) {
            const int32_t end = position + kSize;
            if (end > capacity) {
                std::memset(buffer + capacity, 0, 8);
                FCapacity = capacity + 8;
            }
            std::memcpy(buffer + position, &value, sizeof(T));
            FSize = FWriteEnd = FPosition = end;
            return;
        }
        ReserveWrite(kSize);
        std::memcpy(FBuffer + FPosition, &value, sizeof(T));
        FPosition = FWriteEnd;
    }
    template <typename T>
    T ReadScalar() {
        T value{};
        if (GetRemaining() < static_cast<int32_t>(sizeof(T))) {
            return value;
        }
        std::memcpy(&value, FBuffer + FPosition, sizeof(T));
        FPosition += static_cast<int32_t>(sizeof(T));
        return value;
    }
    void WriteUnits(const void* data, int32_t bytes);
    void WritePrefix(int32_t count, bool shortPrefix);
    int32_t ReadPrefix(bool shortPrefix);
    // Takes min(want, remaining) bytes from Position and advances; returns them.
    std::span<const uint8_t> Take(int64_t want);

    // The flags side by side: a stream is part of every cached buffer.
    uint8_t* FBuffer = nullptr;
    bool FOwnsMemory = true;
    bool FShrinkCapacity = false;
    int32_t FGranularity = 8;
    int32_t FSize = 0;
    int32_t FPosition = 0;
    int32_t FWriteEnd = 0;
    int32_t FCapacity = 0;
    int64_t FAllocated = 0;  // bytes really allocated (>= FCapacity), grown geometrically
    std::unique_ptr<TWDBBlowfish> FCipher;  // owned; made on first use
};

}  // namespace wrendb
