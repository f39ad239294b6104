#pragma once
// `TWDBDigest`: the 16-byte MD5 digest by which the engine proves that a file, stream or
// message is its own (the digest of the engine signature heads them) and checks passwords;
// the digest of an encryption password also keys the Blowfish cipher (wdb_blowfish.h).
//
// Wraps platform::crypto::Md5 (RFC 1321). Every digest operation starts from the initial state
// and leaves the context wiped. A new object holds 16 zero bytes until a digest is computed,
// read or assigned. One owner; not thread-safe.

#include <array>
#include <cstdint>
#include <string_view>

namespace wrendb {

class TWDBStream;

class TWDBDigest {
public:
    static constexpr size_t kSize = 16;

    TWDBDigest() = default;

    // Digest of a UTF-16 text as its code units, little-endian (2 bytes per unit).
    void DigestString(std::u16string_view text);
    void DigestUnicodeString(std::u16string_view text) { DigestString(text); }
    // Digest of the bytes of an 8-bit text.
    void DigestAnsiString(std::string_view text);
    // Digest of raw bytes.
    void DigestBuffer(const void* data, size_t length);

    void Assign(const TWDBDigest& other) noexcept { FData = other.FData; }
    bool SameDigest(const TWDBDigest& other) const noexcept { return FData == other.FData; }

    // The 16 bytes, no prefix; ReadFromStream returns the number of bytes read (up to 16).
    void WriteToStream(TWDBStream& stream) const;
    int32_t ReadFromStream(TWDBStream& stream);

    const std::array<uint8_t, kSize>& Data() const noexcept { return FData; }
    std::array<uint8_t, kSize>& Data() noexcept { return FData; }

private:
    std::array<uint8_t, kSize> FData{};
};

}  // namespace wrendb
