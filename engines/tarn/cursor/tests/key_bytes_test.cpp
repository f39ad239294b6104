#include "engines/tarn/cursor/key_bytes.h"

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace tarn {
namespace {

int Sign(int c) {
    return (c > 0) - (c < 0);
}

// Every length up to past the inline sizes, a difference at every position (each way, and
// bytes whose order differs as signed and unsigned), and equal keys: the order is memcmp's, and
// BytesDiffer answers whether memcmp finds a difference.
TEST(KeyBytesTest, CompareOrdersAsMemcmpAtEveryLengthAndPosition) {
    std::mt19937 random(7);
    for (size_t n = 0; n <= 40; ++n) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> a(n), b(n);
        for (int round = 0; round < 20; ++round) {
            for (size_t i = 0; i < n; ++i) {
                a[i] = b[i] = static_cast<uint8_t>(random());
            }
            EXPECT_EQ(CompareKeyBytes(a.data(), b.data(), n), 0);
            EXPECT_FALSE(BytesDiffer(a.data(), b.data(), n));
            for (size_t at = 0; at < n; ++at) {
                const uint8_t saved = b[at];
                for (uint8_t v : {uint8_t(0x00), uint8_t(0x7F), uint8_t(0x80), uint8_t(0xFF),
                                  static_cast<uint8_t>(random())}) {
                    b[at] = v;
                    ASSERT_EQ(CompareKeyBytes(a.data(), b.data(), n),
                              Sign(std::memcmp(a.data(), b.data(), n)))
                        << "difference at " << at;
                    ASSERT_EQ(CompareKeyBytes(b.data(), a.data(), n),
                              Sign(std::memcmp(b.data(), a.data(), n)));
                    ASSERT_EQ(BytesDiffer(a.data(), b.data(), n),
                              std::memcmp(a.data(), b.data(), n) != 0);
                }
                b[at] = saved;
            }
        }
    }
}

// The copy writes exactly the n bytes memcpy writes, whatever the length.
TEST(KeyBytesTest, CopyWritesTheBytesMemcpyWrites) {
    std::mt19937 random(11);
    for (size_t n = 0; n <= 40; ++n) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> from(n);
        for (uint8_t& v : from) {
            v = static_cast<uint8_t>(random());
        }
        std::vector<uint8_t> ours(n + 16, 0xA5), theirs(n + 16, 0xA5);
        CopyKeyBytes(ours.data() + 8, from.data(), n);
        if (n != 0) {
            std::memcpy(theirs.data() + 8, from.data(), n);
        }
        EXPECT_EQ(ours, theirs);
    }
}

}  // namespace
}  // namespace tarn
