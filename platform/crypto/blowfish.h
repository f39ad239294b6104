#pragma once
// The Blowfish block cipher as its author published it (16 rounds, P-array and S-boxes started
// from the hexadecimal digits of pi, big-endian block halves), with the CBC chaining both engines
// use: WrenDB's cipher class and the Tarn engine's crypto routines and default crypto context wrap
// this class. The published test vectors hold.
//
// Layout: the object is the Tarn engine's 4,184-byte cipher context, in its order (initial
// chaining block 8 bytes, chaining block 8 bytes, four S-boxes of 256 words, P-array of 18
// words); it is trivially copyable and owns no memory, so a caller may keep it in a block of
// `kContextSize` bytes. Words are in host byte order: the context is never written to a file.
//
// CBC: encipher = block xor chain, encipher, chain := ciphertext; decipher = keep ciphertext,
// decipher, xor chain, chain := kept ciphertext. `EncryptCBC`/`DecryptCBC` run over a buffer:
// every whole 8-byte block in order, a tail shorter than 8 bytes left in clear, then the chain
// reset, so each buffer is an independent chain from the initial block.
//
// Thread-safety: the block (ECB) operations only read the keyed tables; the CBC operations
// change the chaining block, so one CBC run at a time per object (its owner serialises).

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace platform::crypto {

class Blowfish {
public:
    static constexpr std::size_t kBlockSize = 8;
    static constexpr std::size_t kMinKeyLength = 1;
    // The schedule takes key bytes cyclically into the 18 subkeys, so at most 72 bytes of a
    // longer key ever matter; keys of any length from 1 byte are accepted.
    static constexpr std::size_t kScheduledKeyBytes = 72;
    static constexpr std::size_t kContextSize = 4184;

    // A zero-filled context; it must be keyed with `Initialize` before use.
    Blowfish() noexcept = default;

    // Key schedule from `keyLength` bytes at `key`. `initialBlock` (8 bytes), or eight zero bytes
    // when null, becomes both the initial and the current chaining block. Raises
    // platform::Exception when `keyLength` is 0 or `key` is null; the context is then unchanged.
    void Initialize(const void* key, std::size_t keyLength,
                    const std::uint8_t* initialBlock = nullptr);

    // One 8-byte block without chaining (ECB). `input` and `output` may be the same address.
    void EncryptBlock(const std::uint8_t* input, std::uint8_t* output) const noexcept;
    void DecryptBlock(const std::uint8_t* input, std::uint8_t* output) const noexcept;

    // One 8-byte block in CBC mode, in place; the chain moves on.
    void EncryptBlockCBC(std::uint8_t* block) noexcept;
    void DecryptBlockCBC(std::uint8_t* block) noexcept;

    // The chaining block becomes the initial chaining block again.
    void ResetChain() noexcept;

    // One CBC run over `length` bytes at `buffer`, in place: whole blocks enciphered in order,
    // the last `length % 8` bytes left as they are, the chain reset at the end.
    void EncryptCBC(void* buffer, std::size_t length) noexcept;
    void DecryptCBC(void* buffer, std::size_t length) noexcept;

    const std::uint8_t* InitialBlock() const noexcept { return FInitialBlock; }
    const std::uint8_t* ChainBlock() const noexcept { return FChainBlock; }

private:
    std::uint32_t F(std::uint32_t x) const noexcept {
        return ((FS[0][x >> 24] + FS[1][(x >> 16) & 0xFF]) ^ FS[2][(x >> 8) & 0xFF]) +
               FS[3][x & 0xFF];
    }
    void EncipherWords(std::uint32_t& left, std::uint32_t& right) const noexcept;
    void DecipherWords(std::uint32_t& left, std::uint32_t& right) const noexcept;

    std::uint8_t FInitialBlock[8] = {};
    std::uint8_t FChainBlock[8] = {};
    std::uint32_t FS[4][256] = {};
    std::uint32_t FP[18] = {};
};

static_assert(sizeof(Blowfish) == Blowfish::kContextSize);
static_assert(std::is_trivially_copyable_v<Blowfish>);
static_assert(std::is_standard_layout_v<Blowfish>);

}  // namespace platform::crypto
