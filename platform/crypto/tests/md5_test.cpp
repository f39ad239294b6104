#include "platform/crypto/md5.h"

#include <string>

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
    for (int i = 0; i < 200; ++i) {
        message.push_back(static_cast<char>(i * 7 + 3));
    }
    for (std::size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
        const Md5Digest expected = Md5OfBuffer(message.data(), length);
        for (std::size_t piece = 1; piece <= 70; piece += 3) {
            SCOPED_TRACE(testing::Message() << "length " << length << " piece " << piece);
            Md5 md5;
            for (std::size_t at = 0; at < length; at += piece) {
                md5.Update(message.data() + at, std::min(piece, length - at));
            }
            EXPECT_EQ(md5.Final(), expected);
        }
    }
    EXPECT_EQ(Md5ToHex(Md5OfBuffer(message.data(), 56)).size(), 32u);
}

TEST(Md5Test, FinalLeavesContextReadyForANewMessage) {
    Md5 md5;
    md5.Update(std::string_view("some earlier text"));
    (void)md5.Final();
    md5.Update(std::string_view("abc"));
    EXPECT_EQ(Md5ToHex(md5.Final()), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5ToHex(md5.Final()), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5Test, Utf16TextIsDigestedAsLittleEndianCodeUnits) {
    const char bytes[] = {'a', 0, 'b', 0, 'c', 0};
    EXPECT_EQ(Md5OfUtf16LE(u"abc"), Md5OfBuffer(bytes, sizeof bytes));
    const char euro[] = {static_cast<char>(0xAC), 0x20};
    EXPECT_EQ(Md5OfUtf16LE(u"\u20AC"), Md5OfBuffer(euro, sizeof euro));
}

TEST(Md5Test, MillionAs) {
    Md5 md5;
    const std::string chunk(1000, 'a');
    for (int i = 0; i < 1000; ++i) {
        md5.Update(std::string_view(chunk));
    }
    EXPECT_EQ(Md5ToHex(md5.Final()), "7707d6ae4e027c70eea2a935c2296f21");
}

}  // namespace
}  // namespace platform::crypto
