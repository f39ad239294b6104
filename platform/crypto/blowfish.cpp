// Blowfish: 16 Feistel rounds over two 32-bit halves, F(x) = ((S1[a] + S2[b]) ^ S3[c]) + S4[d]
// with a..d the bytes of x from the highest. Enciphering applies P1..P16 in the rounds and
// P17, P18 after undoing the last swap; deciphering applies them in reverse. The key schedule
// XORs the key (cycled, big-endian words) into the P-array and then replaces the P-array and the
// S-boxes, two words at a time, by successive encipherments of an all-zero block.

#include "platform/crypto/blowfish.h"

#include <bit>
#include <cstring>

#include "platform/base/exception.h"
#include "platform/crypto/blowfish_tables.h"

namespace platform::crypto {

namespace {

// Goes through memcpy, so p needs no alignment. The bytes 01 02 03 04 give 0x01020304 on either
// byte order.
inline std::uint32_t LoadBE32(const std::uint8_t* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::little) {
        v = __builtin_bswap32(v);
    }
    return v;
}

inline void StoreBE32(std::uint8_t* p, std::uint32_t v) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        v = __builtin_bswap32(v);
    }
    std::memcpy(p, &v, 4);
}

// XOR works on each byte separately, so the block needs no byte swapping here.
inline void XorBlock(std::uint8_t* block, const std::uint8_t* with) noexcept {
    std::uint64_t a, b;
    std::memcpy(&a, block, 8);
    std::memcpy(&b, with, 8);
    a ^= b;
    std::memcpy(block, &a, 8);
}

}  // namespace

// Works on local copies and writes the halves back crossed over, which stands for the undone last
// swap.
void Blowfish::EncipherWords(std::uint32_t& left, std::uint32_t& right) const noexcept {
    std::uint32_t l = left, r = right;
    // Each later subkey is folded into the F step before it, so one pass of the loop does two
    // rounds and the halves trade roles instead of being swapped. The passes use FP[1] to FP[16];
    // FP[0] and FP[17] are applied outside.
    l ^= FP[0];
#pragma GCC unroll 8
    for (int i = 1; i <= 16; i += 2) {
        r ^= F(l) ^ FP[i];
        l ^= F(r) ^ FP[i + 1];
    }
    r ^= FP[17];
    left = r;
    right = l;
}

// The same steps as EncipherWords with the subkeys from FP[17] down to FP[0]; a change to the
// order in one must be mirrored in the other.
void Blowfish::DecipherWords(std::uint32_t& left, std::uint32_t& right) const noexcept {
    std::uint32_t l = left, r = right;
    l ^= FP[17];
#pragma GCC unroll 8
    for (int i = 16; i >= 1; i -= 2) {
        r ^= F(l) ^ FP[i];
        l ^= F(r) ^ FP[i - 1];
    }
    r ^= FP[0];
    left = r;
    right = l;
}

void Blowfish::Initialize(const void* key, std::size_t keyLength,
                          const std::uint8_t* initialBlock) {
    // Checked before any state is touched, so a refused key leaves the earlier key schedule and
    // chain as they were.
    if (keyLength < kMinKeyLength || key == nullptr) {
        throw Exception(std::string_view("A Blowfish key needs at least one byte"));
    }
    auto* keyBytes = static_cast<const std::uint8_t*>(key);

    std::memcpy(FS, kBlowfishInitialS, sizeof FS);
    std::memcpy(FP, kBlowfishInitialP, sizeof FP);
    // Without an initial block the chain starts from zeros. The block is copied, so the caller's
    // buffer need not live on.
    if (initialBlock != nullptr) {
        std::memcpy(FInitialBlock, initialBlock, kBlockSize);
    } else {
        std::memset(FInitialBlock, 0, kBlockSize);
    }
    std::memcpy(FChainBlock, FInitialBlock, kBlockSize);

    std::size_t k = 0;
    for (std::uint32_t& p : FP) {
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            // Key bytes enter from the high end and wrap around: the key 01 02 03 gives the words
            // 0x01020301, 0x02030102 and so on. The 18 subkeys take 72 bytes in this way.
            word = (word << 8) | keyBytes[k];
            k = (k + 1 == keyLength) ? 0 : k + 1;
        }
        p ^= word;
    }

    // left and right aren't reset between steps: each result is the next input, and each
    // encipherment already uses the entries replaced so far. The order is therefore part of the
    // result. With four S-boxes this makes 9 + 512 = 521 encipherments per key.
    std::uint32_t left = 0, right = 0;
    for (int i = 0; i < 18; i += 2) {
        EncipherWords(left, right);
        FP[i] = left;
        FP[i + 1] = right;
    }
    for (auto& box : FS) {
        for (int i = 0; i < 256; i += 2) {
            EncipherWords(left, right);
            box[i] = left;
            box[i + 1] = right;
        }
    }
}

// Both halves are loaded before anything is stored, so input and output may be the same block; the
// CBC methods rely on this.
void Blowfish::EncryptBlock(const std::uint8_t* input, std::uint8_t* output) const noexcept {
    std::uint32_t left = LoadBE32(input), right = LoadBE32(input + 4);
    EncipherWords(left, right);
    StoreBE32(output, left);
    StoreBE32(output + 4, right);
}

void Blowfish::DecryptBlock(const std::uint8_t* input, std::uint8_t* output) const noexcept {
    std::uint32_t left = LoadBE32(input), right = LoadBE32(input + 4);
    DecipherWords(left, right);
    StoreBE32(output, left);
    StoreBE32(output + 4, right);
}

// Enciphers one block in place and leaves the result as the chain for the next call. Blocks must
// come in message order, with ResetChain before a new message.
void Blowfish::EncryptBlockCBC(std::uint8_t* block) noexcept {
    XorBlock(block, FChainBlock);
    EncryptBlock(block, block);
    std::memcpy(FChainBlock, block, kBlockSize);
}

void Blowfish::DecryptBlockCBC(std::uint8_t* block) noexcept {
    // The ciphertext is saved first, since decrypting in place destroys it and the next block is
    // chained to it, not to the plain text.
    std::uint8_t cipher[kBlockSize];
    std::memcpy(cipher, block, kBlockSize);
    DecryptBlock(block, block);
    XorBlock(block, FChainBlock);
    std::memcpy(FChainBlock, cipher, kBlockSize);
}

void Blowfish::ResetChain() noexcept {
    std::memcpy(FChainBlock, FInitialBlock, kBlockSize);
}

// Gives the same bytes as EncryptBlockCBC over each block, starting from the current chaining
// block. Unlike that method it ends with a reset, so a second call begins a new chain.
void Blowfish::EncryptCBC(void* buffer, std::size_t length) noexcept {
    auto* p = static_cast<std::uint8_t*>(buffer);
    // The chain is kept in registers across the run; the chaining block is reset at the end.
    std::uint32_t chainLeft = LoadBE32(FChainBlock), chainRight = LoadBE32(FChainBlock + 4);
    // Only whole blocks are processed: of 20 bytes the first 16 are enciphered and the last 4 stay
    // unchanged.
    for (std::size_t n = length / kBlockSize; n != 0; --n, p += kBlockSize) {
        std::uint32_t left = LoadBE32(p) ^ chainLeft, right = LoadBE32(p + 4) ^ chainRight;
        EncipherWords(left, right);
        StoreBE32(p, left);
        StoreBE32(p + 4, right);
        chainLeft = left;
        chainRight = right;
    }
    ResetChain();
}

void Blowfish::DecryptCBC(void* buffer, std::size_t length) noexcept {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::uint32_t chainLeft = LoadBE32(FChainBlock), chainRight = LoadBE32(FChainBlock + 4);
    for (std::size_t n = length / kBlockSize; n != 0; --n, p += kBlockSize) {
        // Kept in their own variables because the stores below overwrite the buffer, and these
        // words are the chain for the next block.
        const std::uint32_t cipherLeft = LoadBE32(p), cipherRight = LoadBE32(p + 4);
        std::uint32_t left = cipherLeft, right = cipherRight;
        DecipherWords(left, right);
        StoreBE32(p, left ^ chainLeft);
        StoreBE32(p + 4, right ^ chainRight);
        chainLeft = cipherLeft;
        chainRight = cipherRight;
    }
    // Reached for a length below one block too, so the chain is back at the initial block after
    // every call.
    ResetChain();
}

}  // namespace platform::crypto
