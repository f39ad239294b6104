/*
 * Checks an MD5 digest, a Blowfish cipher in CBC mode and an owning stack. The cipher tests rest
 * on one rule: an enciphered block feeds the next, so the chain must be reset, or the key set
 * again, before data is processed from its start. A digest can also key the cipher, and one test
 * compares that with keying from the same 16 bytes.
 */
#include "engines/wrendb/foundation/wdb_digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engines/wrendb/foundation/wdb_blowfish.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_object_stack.h"
#include "platform/crypto/md5.h"

namespace wrendb {
namespace {

std::string Hex(const TWDBDigest& d) {
    return platform::crypto::Md5ToHex(d.Data());
}

TEST(WDBDigestTest, KnownAnswers) {
    TWDBDigest d;
    d.DigestAnsiString("");
    EXPECT_EQ(Hex(d), "d41d8cd98f00b204e9800998ecf8427e");
    d.DigestAnsiString("abc");
    EXPECT_EQ(Hex(d), "900150983cd24fb0d6963f7d28e17f72");
    TWDBDigest wide;
    wide.DigestString(u"abc");
    TWDBDigest bytes;
    // The six bytes of the three characters in little-endian UTF-16, without a terminator.
    bytes.DigestBuffer("a\0b\0c\0", 6);
    EXPECT_TRUE(wide.SameDigest(bytes));
    EXPECT_FALSE(wide.SameDigest(d));
    TWDBDigest copy;
    copy.Assign(wide);
    // Flips one bit of the last byte, so the comparison has to reach byte 15. The digests would
    // also stay equal if Assign shared the storage.
    copy.Data()[15] ^= 1;
    EXPECT_FALSE(copy.SameDigest(wide));
}

TEST(WDBDigestTest, StreamsSixteenBytes) {
    TWDBDigest d;
    d.DigestAnsiString("abc");
    TWDBMemoryStream s(1);
    d.WriteToStream(s);
    EXPECT_EQ(s.Size(), 16);
    // Writing leaves the position behind the 16 bytes, where a read returns 0, as the last check
    // shows.
    s.SetPosition(0);
    TWDBDigest back;
    EXPECT_EQ(back.ReadFromStream(s), 16);
    EXPECT_TRUE(back.SameDigest(d));
    EXPECT_EQ(back.ReadFromStream(s), 0);
}

// A digest-keyed cipher reuses the schedule of the last digest; alternating keys, and a
// cipher keyed again after its chain moved, must encipher as a cipher keyed from the bytes.
TEST(WDBBlowfishTest, DigestKeyingMatchesKeyingFromTheBytes) {
    TWDBDigest first;
    first.DigestAnsiString("quarmintoby");
    TWDBDigest second;
    second.DigestAnsiString("another password");
    TWDBBlowfish reused;
    // The order covers a change of key, a return to an earlier key, and the same key twice in a
    // row.
    for (const TWDBDigest* digest : {&first, &second, &first, &first}) {
        TWDBBlowfish fresh;
        // fresh is new in each pass, so no earlier key or chain can affect the expected bytes.
        fresh.Initialize(digest->Data().data(), TWDBDigest::kSize);
        reused.Initialize(*digest);
        uint8_t expected[24];
        uint8_t actual[24];
        for (int i = 0; i < 24; ++i) {
            expected[i] = actual[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        fresh.EncryptRun(expected, sizeof expected);
        reused.EncryptRun(actual, 8);  // moves the chain; the next keying starts it again
        reused.Initialize(*digest);
        // The run above enciphered the first 8 bytes in place, so the input is written again.
        for (int i = 0; i < 24; ++i) {
            actual[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        // Three single blocks must chain exactly like the one 24-byte run of fresh.
        reused.EncryptBlockCBC(actual, 0);
        reused.EncryptBlockCBC(actual, 8);
        reused.EncryptBlockCBC(actual, 16);
        EXPECT_EQ(0, std::memcmp(expected, actual, sizeof actual));
        reused.ResetChain();
        reused.DecryptRun(actual, sizeof actual);
        // The last byte comes out as 162 only if the third block is deciphered with the right
        // chaining block.
        EXPECT_EQ(actual[23], static_cast<uint8_t>(23 * 7 + 1));
    }
}

TEST(WDBBlowfishTest, PublishedVectorAndCBC) {
    // Eric Young's ECB vector: key 0000000000000000, plaintext 0 -> 4EF997456198DD78. With a
    // zero chaining block the first CBC block equals the ECB result.
    TWDBBlowfish cipher;
    const uint8_t key[8] = {};
    cipher.Initialize(key, 8);
    uint8_t block[16] = {};
    cipher.EncryptBlockCBC(block, 0);
    const uint8_t expected[8] = {0x4E, 0xF9, 0x97, 0x45, 0x61, 0x98, 0xDD, 0x78};
    EXPECT_EQ(0, std::memcmp(block, expected, 8));
    cipher.EncryptBlockCBC(block, 8);
    // Both plaintext blocks are equal, but the second is mixed with the first ciphertext, so the
    // results must differ.
    EXPECT_NE(0, std::memcmp(block, block + 8, 8));
    cipher.ResetChain();
    cipher.DecryptBlockCBC(block, 0);
    cipher.DecryptBlockCBC(block, 8);
    const uint8_t zeros[16] = {};
    EXPECT_EQ(0, std::memcmp(block, zeros, 16));
}

TEST(WDBBlowfishTest, PublishedVectorsThroughTheWrapper) {
    // The first CBC block of a fresh chain is the ECB result, so each vector holds as it is.
    struct Case {
        // A vector, since the keys differ in length: 8 and 16 bytes.
        std::vector<uint8_t> Key;
        uint8_t Plain[8];
        uint8_t Cipher[8];
    };
    const Case cases[] = {
        {std::vector<uint8_t>(8, 0xFF),
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0x51, 0x86, 0x6F, 0xD5, 0xB8, 0x5E, 0xCB, 0x8A}},
        {{0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87, 0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E,
          0x0F},
         {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10},
         {0x93, 0x14, 0x28, 0x87, 0xEE, 0x3B, 0xE1, 0x5C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Key.size());
        TWDBBlowfish cipher;
        cipher.Initialize(c.Key.data(), c.Key.size());
        uint8_t block[8];
        std::memcpy(block, c.Plain, 8);
        cipher.EncryptBlockCBC(block, 0);
        EXPECT_EQ(0, std::memcmp(block, c.Cipher, 8));
        cipher.ResetChain();
        cipher.DecryptRun(block, 8);
        EXPECT_EQ(0, std::memcmp(block, c.Plain, 8));
    }
}

// Keeps the number of live objects in a counter that the test owns and that must outlive every
// instance. A copy would upset it, as only this constructor adds.
struct Counted {
    explicit Counted(int* alive) : Alive(alive) { ++*Alive; }
    ~Counted() { --*Alive; }
    int* Alive;
};

TEST(WDBObjectStackTest, OwnsWhatItHolds) {
    int alive = 0;
    {
        TWDBObjectStack<Counted> stack;
        EXPECT_EQ(stack.Pop(), nullptr);
        // Nine items do not fit in eight places, so the stack has to grow while its capacity stays
        // a multiple of 8.
        for (int i = 0; i < 9; ++i) {
            stack.Push(std::make_unique<Counted>(&alive));
        }
        EXPECT_EQ(stack.Capacity() % 8, 0);
        auto top = stack.Pop();
        // Pop hands over ownership: the stack holds 8, yet 9 are alive because top keeps the last
        // one.
        EXPECT_EQ(stack.Count(), 8);
        EXPECT_EQ(alive, 9);
    }
    EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace wrendb
