#include "platform/crypto/md5.h"

#include <bit>
#include <cstring>

namespace platform::crypto {

namespace {

inline std::uint32_t LoadLE32(const std::uint8_t* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap32(v);
    }
    return v;
}

inline void StoreLE32(std::uint8_t* p, std::uint32_t v) noexcept {
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap32(v);
    }
    std::memcpy(p, &v, 4);
}

// The round functions of RFC 1321, F and G in their equivalent cheaper forms. H is not here: the
// round keeps a running b ^ c ^ d (see QVN_MD5_H).
inline std::uint32_t FF(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return z ^ (x & (y ^ z));
}
inline std::uint32_t GG(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return y ^ (z & (x ^ y));
}
inline std::uint32_t II(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return y ^ (x | ~z);
}

// One step: the message word is read straight from the block, the constant is an immediate and the
// rotation one instruction. The empty asm keeps a + word as it is written: left to itself the
// compiler adds the word and the constant first, which takes the word out of memory into a
// register of its own, one instruction more a step.
#define QVN_MD5_STEP(f, a, b, c, d, k, s, t) \
    do {                                     \
        (a) += LoadLE32(block + 4 * (k));    \
        asm("" : "+r"(a));                   \
        (a) += f((b), (c), (d)) + (t);       \
        (a) = std::rotl((a), (s)) + (b);     \
    } while (0)

// A step of the third round. `h` holds the previous step's b ^ c ^ d; the next step's c and d are
// this step's b and c, so its b ^ c ^ d is h ^ (old a) ^ (new b): two XORs instead of three.
#define QVN_MD5_RUNNING_H(b, c, d) h
#define QVN_MD5_H(a, b, c, d, k, s, t)                        \
    do {                                                      \
        h ^= (a);                                             \
        h ^= (b);                                             \
        QVN_MD5_STEP(QVN_MD5_RUNNING_H, a, b, c, d, k, s, t); \
    } while (0)

}  // namespace

void Md5::Init() noexcept {
    FState[0] = 0x67452301;
    FState[1] = 0xEFCDAB89;
    FState[2] = 0x98BADCFE;
    FState[3] = 0x10325476;
    FBitCount = 0;
    std::memset(FBlock, 0, sizeof FBlock);
}

namespace {

// Folds `blocks` consecutive 64-byte blocks into the four state words, all in one call.
[[gnu::hot]] void Compress(std::uint32_t (&state)[4], const std::uint8_t* block,
                           std::size_t blocks) noexcept {
    for (; blocks != 0; --blocks, block += 64) {
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

        QVN_MD5_STEP(FF, a, b, c, d, 0, 7, 0xD76AA478);
        QVN_MD5_STEP(FF, d, a, b, c, 1, 12, 0xE8C7B756);
        QVN_MD5_STEP(FF, c, d, a, b, 2, 17, 0x242070DB);
        QVN_MD5_STEP(FF, b, c, d, a, 3, 22, 0xC1BDCEEE);
        QVN_MD5_STEP(FF, a, b, c, d, 4, 7, 0xF57C0FAF);
        QVN_MD5_STEP(FF, d, a, b, c, 5, 12, 0x4787C62A);
        QVN_MD5_STEP(FF, c, d, a, b, 6, 17, 0xA8304613);
        QVN_MD5_STEP(FF, b, c, d, a, 7, 22, 0xFD469501);
        QVN_MD5_STEP(FF, a, b, c, d, 8, 7, 0x698098D8);
        QVN_MD5_STEP(FF, d, a, b, c, 9, 12, 0x8B44F7AF);
        QVN_MD5_STEP(FF, c, d, a, b, 10, 17, 0xFFFF5BB1);
        QVN_MD5_STEP(FF, b, c, d, a, 11, 22, 0x895CD7BE);
        QVN_MD5_STEP(FF, a, b, c, d, 12, 7, 0x6B901122);
        QVN_MD5_STEP(FF, d, a, b, c, 13, 12, 0xFD987193);
        QVN_MD5_STEP(FF, c, d, a, b, 14, 17, 0xA679438E);
        QVN_MD5_STEP(FF, b, c, d, a, 15, 22, 0x49B40821);

        QVN_MD5_STEP(GG, a, b, c, d, 1, 5, 0xF61E2562);
        QVN_MD5_STEP(GG, d, a, b, c, 6, 9, 0xC040B340);
        QVN_MD5_STEP(GG, c, d, a, b, 11, 14, 0x265E5A51);
        QVN_MD5_STEP(GG, b, c, d, a, 0, 20, 0xE9B6C7AA);
        QVN_MD5_STEP(GG, a, b, c, d, 5, 5, 0xD62F105D);
        QVN_MD5_STEP(GG, d, a, b, c, 10, 9, 0x02441453);
        QVN_MD5_STEP(GG, c, d, a, b, 15, 14, 0xD8A1E681);
        QVN_MD5_STEP(GG, b, c, d, a, 4, 20, 0xE7D3FBC8);
        QVN_MD5_STEP(GG, a, b, c, d, 9, 5, 0x21E1CDE6);
        QVN_MD5_STEP(GG, d, a, b, c, 14, 9, 0xC33707D6);
        QVN_MD5_STEP(GG, c, d, a, b, 3, 14, 0xF4D50D87);
        QVN_MD5_STEP(GG, b, c, d, a, 8, 20, 0x455A14ED);
        QVN_MD5_STEP(GG, a, b, c, d, 13, 5, 0xA9E3E905);
        QVN_MD5_STEP(GG, d, a, b, c, 2, 9, 0xFCEFA3F8);
        QVN_MD5_STEP(GG, c, d, a, b, 7, 14, 0x676F02D9);
        QVN_MD5_STEP(GG, b, c, d, a, 12, 20, 0x8D2A4C8A);

        std::uint32_t h = a ^ c ^ d;  // the first step's XOR with a leaves c ^ d
        QVN_MD5_H(a, b, c, d, 5, 4, 0xFFFA3942);
        QVN_MD5_H(d, a, b, c, 8, 11, 0x8771F681);
        QVN_MD5_H(c, d, a, b, 11, 16, 0x6D9D6122);
        QVN_MD5_H(b, c, d, a, 14, 23, 0xFDE5380C);
        QVN_MD5_H(a, b, c, d, 1, 4, 0xA4BEEA44);
        QVN_MD5_H(d, a, b, c, 4, 11, 0x4BDECFA9);
        QVN_MD5_H(c, d, a, b, 7, 16, 0xF6BB4B60);
        QVN_MD5_H(b, c, d, a, 10, 23, 0xBEBFBC70);
        QVN_MD5_H(a, b, c, d, 13, 4, 0x289B7EC6);
        QVN_MD5_H(d, a, b, c, 0, 11, 0xEAA127FA);
        QVN_MD5_H(c, d, a, b, 3, 16, 0xD4EF3085);
        QVN_MD5_H(b, c, d, a, 6, 23, 0x04881D05);
        QVN_MD5_H(a, b, c, d, 9, 4, 0xD9D4D039);
        QVN_MD5_H(d, a, b, c, 12, 11, 0xE6DB99E5);
        QVN_MD5_H(c, d, a, b, 15, 16, 0x1FA27CF8);
        QVN_MD5_H(b, c, d, a, 2, 23, 0xC4AC5665);

        QVN_MD5_STEP(II, a, b, c, d, 0, 6, 0xF4292244);
        QVN_MD5_STEP(II, d, a, b, c, 7, 10, 0x432AFF97);
        QVN_MD5_STEP(II, c, d, a, b, 14, 15, 0xAB9423A7);
        QVN_MD5_STEP(II, b, c, d, a, 5, 21, 0xFC93A039);
        QVN_MD5_STEP(II, a, b, c, d, 12, 6, 0x655B59C3);
        QVN_MD5_STEP(II, d, a, b, c, 3, 10, 0x8F0CCC92);
        QVN_MD5_STEP(II, c, d, a, b, 10, 15, 0xFFEFF47D);
        QVN_MD5_STEP(II, b, c, d, a, 1, 21, 0x85845DD1);
        QVN_MD5_STEP(II, a, b, c, d, 8, 6, 0x6FA87E4F);
        QVN_MD5_STEP(II, d, a, b, c, 15, 10, 0xFE2CE6E0);
        QVN_MD5_STEP(II, c, d, a, b, 6, 15, 0xA3014314);
        QVN_MD5_STEP(II, b, c, d, a, 13, 21, 0x4E0811A1);
        QVN_MD5_STEP(II, a, b, c, d, 4, 6, 0xF7537E82);
        QVN_MD5_STEP(II, d, a, b, c, 11, 10, 0xBD3AF235);
        QVN_MD5_STEP(II, c, d, a, b, 2, 15, 0x2AD7D2BB);
        QVN_MD5_STEP(II, b, c, d, a, 9, 21, 0xEB86D391);

        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
}

#undef QVN_MD5_STEP
#undef QVN_MD5_H
#undef QVN_MD5_RUNNING_H

// Pads the last `tailLength` (< 64) bytes of a message of `length` bytes in a local block, appends
// the bit length and writes the digest of the state.
[[gnu::hot]] Md5Digest FinishDigest(std::uint32_t (&state)[4], const std::uint8_t* tail,
                                    std::size_t tailLength, std::uint64_t length) noexcept {
    std::uint8_t block[64] = {};
    if (tailLength != 0) {
        std::memcpy(block, tail, tailLength);
    }
    block[tailLength] = 0x80;
    if (tailLength >= 56) {
        Compress(state, block, 1);
        std::memset(block, 0, 56);
    }
    const std::uint64_t bitCount = length << 3;
    StoreLE32(block + 56, static_cast<std::uint32_t>(bitCount));
    StoreLE32(block + 60, static_cast<std::uint32_t>(bitCount >> 32));
    Compress(state, block, 1);

    Md5Digest digest;
    for (int i = 0; i < 4; ++i) {
        StoreLE32(digest.data() + 4 * i, state[i]);
    }
    return digest;
}

}  // namespace

void Md5::Update(const void* data, std::size_t length) noexcept {
    if (length == 0) {
        return;
    }
    auto* input = static_cast<const std::uint8_t*>(data);
    std::size_t used = static_cast<std::size_t>((FBitCount >> 3) & 63);
    FBitCount += static_cast<std::uint64_t>(length) << 3;

    if (used != 0) {
        std::size_t take = 64 - used;
        if (length < take) {
            std::memcpy(FBlock + used, input, length);
            return;
        }
        std::memcpy(FBlock + used, input, take);
        Compress(FState, FBlock, 1);
        input += take;
        length -= take;
    }
    const std::size_t whole = length & ~static_cast<std::size_t>(63);
    if (whole != 0) {  // a call for no block would still save and restore its registers
        Compress(FState, input, whole / 64);
    }
    input += whole;
    length -= whole;
    if (length != 0) {
        std::memcpy(FBlock, input, length);
    }
}

void Md5::UpdateUtf16LE(std::u16string_view text) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        Update(text.data(), text.size() * sizeof(char16_t));
    } else {
        std::uint8_t chunk[64];
        std::size_t n = 0;
        for (char16_t unit : text) {
            chunk[n++] = static_cast<std::uint8_t>(unit & 0xFF);
            chunk[n++] = static_cast<std::uint8_t>(unit >> 8);
            if (n == sizeof chunk) {
                Update(chunk, n);
                n = 0;
            }
        }
        Update(chunk, n);
    }
}

Md5Digest Md5::Final() noexcept {
    const std::size_t used = static_cast<std::size_t>((FBitCount >> 3) & 63);
    const Md5Digest digest = FinishDigest(FState, FBlock, used, FBitCount >> 3);
    Init();  // wipes the message bytes and the state
    return digest;
}

[[gnu::hot]] Md5Digest Md5OfBuffer(const void* data, std::size_t length) noexcept {
    // Whole blocks are compressed where they lie; only the tail is copied, into a local block,
    // so there is no context to set up or wipe.
    std::uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    auto* input = static_cast<const std::uint8_t*>(data);
    const std::size_t whole = length & ~static_cast<std::size_t>(63);
    if (whole != 0) {
        Compress(state, input, whole / 64);
    }
    return FinishDigest(state, input + whole, length - whole, length);
}

Md5Digest Md5OfUtf16LE(std::u16string_view text) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        return Md5OfBuffer(text.data(), text.size() * sizeof(char16_t));
    } else {
        Md5 md5;
        md5.UpdateUtf16LE(text);
        return md5.Final();
    }
}

std::string Md5ToHex(const Md5Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest.size());
    for (std::uint8_t b : digest) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 0xF]);
    }
    return hex;
}

}  // namespace platform::crypto
