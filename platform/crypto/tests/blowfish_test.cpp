/*
 * Holds Blowfish to fixed ciphertexts and to the rules of its CBC runs. Hex strings are turned
 * into bytes, run through a keyed cipher in place and turned back into hex, so a failed comparison
 * shows the bytes. The vector tests catch a wrong table or byte order, which a round trip alone
 * would miss. The later tests compare runs with each other to pin the clear tail, the chain reset
 * and the cyclic use of the key.
 */
#include "platform/crypto/blowfish.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/exception.h"
#include "platform/crypto/md5.h"

namespace platform::crypto {
namespace {

// Takes two digits at a time, so "F0E1" gives F0, E1; an odd last digit is dropped and an empty
// text gives no bytes.
std::vector<std::uint8_t> FromHex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// Upper case matters: results are compared as text with the vectors, which are written in upper
// case.
std::string ToHex(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(kHex[bytes[i] >> 4]);
        s.push_back(kHex[bytes[i] & 0xF]);
    }
    return s;
}

// Passes no initial block, so the chain starts from eight zero bytes. The context holds its tables
// by value, so it can be returned after the key bytes are gone.
Blowfish Keyed(std::string_view keyHex) {
    const auto key = FromHex(keyHex);
    Blowfish cipher;
    cipher.Initialize(key.data(), key.size());
    return cipher;
}

struct EcbCase {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Published vectors of the algorithm (the last column of each row is the ECB ciphertext).
constexpr EcbCase kEcbVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
    // Variable key lengths: prefixes of F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677.
    {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
    {"F0E1", "FEDCBA9876543210", "E91D21C1D961A6D6"},
    {"F0E1D2", "FEDCBA9876543210", "E9C2B70A1BC65CF3"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
};

TEST(BlowfishTest, PublishedVectorsEncipherAndDecipher) {
    for (const EcbCase& c : kEcbVectors) {
        SCOPED_TRACE(c.key);
        const Blowfish cipher = Keyed(c.key);
        auto block = FromHex(c.plain);
        cipher.EncryptBlock(block.data(), block.data());
        EXPECT_EQ(ToHex(block.data(), 8), c.cipher);
        // Deciphers the block just enciphered, in the same storage, so this step checks the
        // inverse as well as the in-place use.
        cipher.DecryptBlock(block.data(), block.data());
        EXPECT_EQ(ToHex(block.data(), 8), c.plain);
    }
}

TEST(BlowfishTest, PublishedCbcVectorWithInitialBlock) {
    const auto key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
    const auto iv = FromHex("FEDCBA9876543210");
    Blowfish cipher;
    cipher.Initialize(key.data(), key.size(), iv.data());
    std::uint8_t data[32] = {};
    // The text has 28 characters, 29 bytes with the zero; the last three bytes stay zero from the
    // initialiser. That makes 32 bytes, four whole blocks, so no tail is left in clear.
    std::memcpy(data, "7654321 Now is the time for ", 29);  // with its terminating zero
    const std::vector<std::uint8_t> plain(data, data + 32);
    cipher.EncryptCBC(data, sizeof data);
    EXPECT_EQ(ToHex(data, 32), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
    // Needs the chain back at the initial block, which the end of EncryptCBC sees to; otherwise
    // the first block would be xored with the last ciphertext block.
    cipher.DecryptCBC(data, sizeof data);
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + 32), plain);
}

TEST(BlowfishTest, CbcRunLeavesShortTailInClearAndResetsTheChain) {
    const Md5Digest key = Md5OfString("secret");
    Blowfish cipher;
    cipher.Initialize(key.data(), key.size());

    std::uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
    // Seven bytes hold no whole block, so the run changes nothing.
    cipher.EncryptCBC(seven, sizeof seven);
    EXPECT_EQ(ToHex(seven, 7), "01020304050607");

    std::uint8_t twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Twelve bytes are one enciphered block and a tail of 12 % 8 = 4 bytes.
    cipher.EncryptCBC(twelve, sizeof twelve);
    EXPECT_NE(ToHex(twelve, 8), "0102030405060708");
    EXPECT_EQ(ToHex(twelve + 8, 4), "090A0B0C");
    cipher.DecryptCBC(twelve, sizeof twelve);
    EXPECT_EQ(ToHex(twelve, 12), "0102030405060708090A0B0C");

    // Two equal blocks give two different cipher blocks, the first being the ECB block (zero
    // start); a second run over the same buffer gives the same result (the chain was reset).
    std::uint8_t equal[16];
    std::memset(equal, 0x5A, sizeof equal);
    std::uint8_t ecb[8];
    cipher.EncryptBlock(equal, ecb);
    std::uint8_t first[16], second[16];
    std::memcpy(first, equal, 16);
    std::memcpy(second, equal, 16);
    cipher.EncryptCBC(first, 16);
    cipher.EncryptCBC(second, 16);
    EXPECT_NE(ToHex(first, 8), ToHex(first + 8, 8));
    EXPECT_EQ(ToHex(first, 8), ToHex(ecb, 8));
    EXPECT_EQ(ToHex(first, 16), ToHex(second, 16));
}

TEST(BlowfishTest, BufferRunEqualsBlockByBlockChainThenReset) {
    // One keyed context is copied for both sides, so they start with the same tables and the same
    // chain.
    const Blowfish base = Keyed("0123456789ABCDEF");
    std::uint8_t buffer[45];
    for (int i = 0; i < 45; ++i) {
        // The product is cut to a byte: 9 * 31 = 279 is stored as 23.
        buffer[i] = static_cast<std::uint8_t>(i * 31);
    }
    std::uint8_t blockwise[45];
    std::memcpy(blockwise, buffer, sizeof buffer);

    Blowfish run = base;
    run.EncryptCBC(buffer, sizeof buffer);
    Blowfish step = base;
    // Stops after the block at 32, since 40 + 8 exceeds 45; bytes 40 to 44 are the tail that the
    // buffer run must also leave alone.
    for (int at = 0; at + 8 <= 45; at += 8) {
        step.EncryptBlockCBC(blockwise + at);
    }
    // The single-block calls leave the last ciphertext block in the chain, so the caller has to
    // reset it before deciphering from the start.
    EXPECT_NE(std::memcmp(step.ChainBlock(), step.InitialBlock(), 8), 0);
    step.ResetChain();
    EXPECT_EQ(ToHex(buffer, 45), ToHex(blockwise, 45));
    EXPECT_EQ(std::memcmp(run.ChainBlock(), run.InitialBlock(), 8), 0);

    for (int at = 0; at + 8 <= 45; at += 8) {
        step.DecryptBlockCBC(blockwise + at);
    }
    run.DecryptCBC(buffer, sizeof buffer);
    EXPECT_EQ(ToHex(buffer, 45), ToHex(blockwise, 45));
    // Byte 44 lies in the tail and was never enciphered; byte 9 lies in the second block and has
    // been enciphered and restored.
    EXPECT_EQ(buffer[44], static_cast<std::uint8_t>(44 * 31));
    EXPECT_EQ(buffer[9], static_cast<std::uint8_t>(9 * 31));
}

TEST(BlowfishTest, TakesKeysOfAnyLengthCyclically) {
    std::uint8_t key[80];
    for (std::size_t i = 0; i < sizeof key; ++i) {
        key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    Blowfish cipher;
    EXPECT_THROW(cipher.Initialize(key, 0), platform::Exception);
    EXPECT_THROW(cipher.Initialize(nullptr, 8), platform::Exception);

    // Bytes past the 72 that fill the subkeys change nothing; bytes before them do.
    const std::uint8_t plain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Keys a fresh context on each call, so the results differ only through the key length.
    auto encipher = [&](std::size_t length) {
        Blowfish keyed;
        keyed.Initialize(key, length);
        std::uint8_t out[8];
        keyed.EncryptBlock(plain, out);
        return ToHex(out, 8);
    };
    EXPECT_EQ(encipher(80), encipher(72));
    // With 71 bytes the last schedule position wraps to key[0] = 1; with 72 it takes key[71], 498
    // cut to 242.
    EXPECT_NE(encipher(72), encipher(71));
    // Position 56 takes key[56] = 137 with 57 bytes but wraps to key[0] = 1 with 56, so key bytes
    // beyond the 56th still count.
    EXPECT_NE(encipher(57), encipher(56));
    // 8 + 8 chaining bytes, 4 * 256 * 4 = 4096 for the S-boxes and 18 * 4 = 72 for the P-array.
    EXPECT_EQ(sizeof(Blowfish), 4184u);
}

}  // namespace
}  // namespace platform::crypto
