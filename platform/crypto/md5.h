#pragma once
// MD5 message digests as RFC 1321 defines them: the engines mark their files, streams and wire
// frames with the digest of their signature, store the digest of a password beside enciphered
// data and key the Blowfish cipher with it. WrenDB's digest class and the Tarn engine's MD5
// routines wrap this one implementation with their own interfaces.
//
// `Md5` is an incremental context: `Update` any number of times, then `Final`. All state lives
// in the object (no allocation); one object per thread at a time, distinct objects anywhere.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::crypto {

constexpr std::size_t kMd5DigestSize = 16;

// The 16 digest bytes: the state words A, B, C, D, each little-endian.
using Md5Digest = std::array<std::uint8_t, kMd5DigestSize>;

class Md5 {
public:
    // A context in the initial state, ready for `Update`.
    Md5() noexcept { Init(); }

    // Puts the context in the initial state (67452301, EFCDAB89, 98BADCFE, 10325476, no bytes).
    void Init() noexcept;

    // Adds `length` bytes at `data` to the message (`data` may be null when `length` is 0).
    void Update(const void* data, std::size_t length) noexcept;
    void Update(std::span<const std::byte> data) noexcept { Update(data.data(), data.size()); }
    void Update(std::string_view bytes) noexcept { Update(bytes.data(), bytes.size()); }

    // Adds a UTF-16 text as its code units in little-endian byte order (2 bytes per unit, low
    // byte first), whatever the host's byte order.
    void UpdateUtf16LE(std::u16string_view text) noexcept;

    // Pads, appends the 64-bit little-endian bit length and returns the digest. The state, count
    // and buffered bytes are wiped; the context is then back in the initial state.
    Md5Digest Final() noexcept;

private:
    std::uint32_t FState[4];
    std::uint64_t FBitCount;  // message length in bits, modulo 2^64
    std::uint8_t FBlock[64];  // bytes of the incomplete block
};

// One-shot digests: whole blocks are hashed straight from the input and only the tail is padded
// in a local block, which makes them cheaper than a context for a message in one piece.
Md5Digest Md5OfBuffer(const void* data, std::size_t length) noexcept;
inline Md5Digest Md5OfString(std::string_view bytes) noexcept {
    return Md5OfBuffer(bytes.data(), bytes.size());
}
// The digest of a UTF-16 text's little-endian code-unit bytes.
Md5Digest Md5OfUtf16LE(std::u16string_view text) noexcept;

// Lower-case hexadecimal form of a digest, the bytes in order.
std::string Md5ToHex(const Md5Digest& digest);

}  // namespace platform::crypto
