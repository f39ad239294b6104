/*
 * Checks the incremental context and the one-shot functions against fixed digests and against each
 * other. Both ways share the same compression and padding code, so agreement between them proves
 * only the buffering; the fixed hex values guard the rounds themselves. Lengths are chosen around
 * the block and padding edges, and the random tests use fixed seeds so that a failure can be
 * repeated.
 */
#include "platform/crypto/md5.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::crypto {
namespace {

struct Md5Case {
    const char* message;
    const char* hex;
};

// The test suite of RFC 1321, appendix A.5.
constexpr Md5Case kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Test, MatchesRfc1321Suite) {
    for (const Md5Case& c : kRfc1321Suite) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Md5ToHex(Md5OfString(c.message)), c.hex);
    }
}

TEST(Md5Test, IncrementalUpdatesAtEveryPaddingBoundaryMatchOneShot) {
    // Lengths around 55/56/64 exercise the one- and two-block padding paths; pieces of every size
    // exercise the partial-block buffering.
    std::string message;
    // The value is cut to a byte, so the pattern runs through all 256 values before it would
    // repeat, and swapped or misplaced pieces show up.
    for (int i = 0; i < 200; ++i) {
        message.push_back(static_cast<char>(i * 7 + 3));
    }
    // 55 bytes, the 0x80 mark and the 8-byte bit count fill 64 exactly; from 56 on the count needs
    // a second block. 119 and 120 are the same edge after one whole block.
    for (std::size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
        const Md5Digest expected = Md5OfBuffer(message.data(), length);
        // The sizes run 1, 4, 7 up to 70 and include 64, which fills a block exactly, and 67 and
        // 70, which leave a remainder to buffer.
        for (std::size_t piece = 1; piece <= 70; piece += 3) {
            SCOPED_TRACE(testing::Message() << "length " << length << " piece " << piece);
            Md5 md5;
            for (std::size_t at = 0; at < length; at += piece) {
                // The last piece is cut to what is left: length 65 in pieces of 64 ends with a
                // piece of 1.
                md5.Update(message.data() + at, std::min(piece, length - at));
            }
            EXPECT_EQ(md5.Final(), expected);
        }
    }
    EXPECT_EQ(Md5ToHex(Md5OfBuffer(message.data(), 56)).size(), 32u);
}

TEST(Md5Test, OneShotMatchesKnownDigestsAroundBlockAndPaddingEdges) {
    // The message is bytes i * 7 + 3; the lengths sit on either side of the 56-byte padding limit
    // and the 64-byte block edge, with several whole blocks and a tail at the end.
    struct LengthCase {
        std::size_t length;
        const char* hex;
    };
    constexpr LengthCase kCases[] = {
        {0, "d41d8cd98f00b204e9800998ecf8427e"},    {1, "8666683506aacd900bbd5a74ac4edf68"},
        {55, "52c0e574e1198de5fe3f8f11440dcb1b"},   {56, "46c9907fc908ee68b1e7b8e71286a518"},
        {57, "1c805dd236c35cab25fcb1bc73802c51"},   {63, "a62f6d59e837867693f042f5b8f5a236"},
        {64, "7160b8fb5e9e4023d549c3971fbaeead"},   {65, "70bd662e7aefbda85a0f7244167b7897"},
        {119, "e84905d4214f4d1ca56c2cdcc152b143"},  {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
        {127, "acce2474d6cc8302120d09c818d17ef7"},  {128, "10b2da1a82f16d99a81a7203fe9f02cb"},
        {129, "03fefbbcebe2959cf2270241aafe0250"},  {1000, "10046f077f2082ac19676b8079f1cb1a"},
    };
    std::vector<std::uint8_t> message(1000);
    for (std::size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    for (const LengthCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length);
        // Both ways are held to the fixed value, not just to each other, so an error in their
        // shared code cannot cancel out.
        EXPECT_EQ(Md5ToHex(Md5OfBuffer(message.data(), c.length)), c.hex);
        Md5 md5;
        md5.Update(message.data(), c.length);
        EXPECT_EQ(Md5ToHex(md5.Final()), c.hex);
    }
    // With no bytes there is neither a block to compress nor a tail to copy, so the null pointer
    // is never read.
    EXPECT_EQ(Md5OfBuffer(nullptr, 0), Md5OfString(""));
}

TEST(Md5Test, OneShotMatchesIncrementalOnRandomMessagesAndOffsets) {
    // Random lengths and unaligned starts, fed to the context in random pieces.
    std::mt19937 random(20261217);
    std::vector<std::uint8_t> buffer(700);
    for (std::uint8_t& b : buffer) {
        b = static_cast<std::uint8_t>(random());
    }
    for (int round = 0; round < 300; ++round) {
        const std::size_t start = random() % 8;
        // Stays below 700 - start, so the message ends inside the buffer: start 7 allows at most
        // 692 bytes.
        const std::size_t length = random() % (buffer.size() - start);
        SCOPED_TRACE(testing::Message() << "start " << start << " length " << length);
        Md5 md5;
        for (std::size_t at = 0; at < length;) {
            // At least 1, so the loop moves on, and at most 90, so some pieces cross a block edge;
            // the last is cut to the remaining length.
            const std::size_t piece = std::min<std::size_t>(1 + random() % 90, length - at);
            md5.Update(buffer.data() + start + at, piece);
            at += piece;
        }
        EXPECT_EQ(Md5OfBuffer(buffer.data() + start, length), md5.Final());
    }
}

TEST(Md5Test, RandomLengthsSplitAtRandomPointsKeepTheirDigests) {
    // Lengths 0-300 in two or three pieces split at random points, one-shot and incremental; the
    // digests are folded into one digest whose value was taken from the straightforward block
    // function this one replaced. Only raw generator output is used, so the bytes are fixed.
    std::mt19937 random(5);
    std::vector<std::uint8_t> buffer(300);
    Md5 folded;
    for (int round = 0; round < 400; ++round) {
        // The + 1 lets the full 300 bytes occur as well as the empty message.
        const std::size_t length = random() % (buffer.size() + 1);
        for (std::size_t i = 0; i < length; ++i) {
            // Takes the top 8 bits of the generator's 32-bit output. Only the first `length` bytes
            // are renewed; older bytes after them are not hashed.
            buffer[i] = static_cast<std::uint8_t>(random() >> 24);
        }
        const std::size_t first = random() % (length + 1);
        // The second cut lies between the first and the end, both included: length 10 and first
        // cut 4 give 4 to 10. Any of the three pieces may therefore be empty, which Update must
        // accept.
        const std::size_t second = first + random() % (length - first + 1);
        Md5 md5;
        md5.Update(buffer.data(), first);
        md5.Update(buffer.data() + first, second - first);
        md5.Update(buffer.data() + second, length - second);
        const Md5Digest digest = md5.Final();
        // Stops the test at the first mismatch, since the folded digest would mean nothing after
        // it.
        ASSERT_EQ(digest, Md5OfBuffer(buffer.data(), length)) << "length " << length;
        folded.Update(digest.data(), kMd5DigestSize);
    }
    // Covers 400 digests of 16 bytes in order. The value depends on the seed and on the order and
    // number of the random draws, so a change to any of them changes it.
    EXPECT_EQ(Md5ToHex(folded.Final()), "c637ee6552645768e16a938141ae0788");
}

TEST(Md5Test, FinalLeavesContextReadyForANewMessage) {
    Md5 md5;
    md5.Update(std::string_view("some earlier text"));
    (void)md5.Final();
    // Fails if Final leaves anything behind: the 17 bytes of the earlier text would still count in
    // the length and in the block position.
    md5.Update(std::string_view("abc"));
    EXPECT_EQ(Md5ToHex(md5.Final()), "900150983cd24fb0d6963f7d28e17f72");
    // A second Final with no Update between gives the digest of the empty message.
    EXPECT_EQ(Md5ToHex(md5.Final()), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5Test, Utf16TextIsDigestedAsLittleEndianCodeUnits) {
    const char bytes[] = {'a', 0, 'b', 0, 'c', 0};
    EXPECT_EQ(Md5OfUtf16LE(u"abc"), Md5OfBuffer(bytes, sizeof bytes));
    // U+20AC is one code unit, low byte AC first. Unlike the letters above, its high byte is not
    // zero, so a dropped high byte would show. The cast is needed because 0xAC does not fit a
    // signed char.
    const char euro[] = {static_cast<char>(0xAC), 0x20};
    EXPECT_EQ(Md5OfUtf16LE(u"\u20AC"), Md5OfBuffer(euro, sizeof euro));
}

TEST(Md5Test, MillionAs) {
    Md5 md5;
    const std::string chunk(1000, 'a');
    for (int i = 0; i < 1000; ++i) {
        // Each chunk is 15 whole blocks and 40 bytes, so the block position moves through 40, 16,
        // 56, 32, 8, 48, 24 and 0 and the calls meet the buffer at varying fill. The million bytes
        // end on a block edge, so the padding gets a block to itself.
        md5.Update(std::string_view(chunk));
    }
    EXPECT_EQ(Md5ToHex(md5.Final()), "7707d6ae4e027c70eea2a935c2296f21");
}

}  // namespace
}  // namespace platform::crypto
