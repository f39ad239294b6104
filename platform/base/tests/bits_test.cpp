/*
 * Checks both CountBits overloads against std::popcount, over words chosen for their edges (none,
 * one or all bits set, the top bit of each width) and for mixed patterns.
 */
#include "platform/base/bits.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

namespace {

TEST(BitsTest, CountsMatchTheLibrarysCountOnEdgeAndMixedWords) {
    const std::uint64_t words[] = {0u,
                                   1u,
                                   0x80000000u,
                                   0xFFFFFFFFu,
                                   0x8000000000000000u,
                                   0xFFFFFFFFFFFFFFFFu,
                                   0x5555555555555555u,
                                   0x0123456789ABCDEFu,
                                   0xF0F0F0F00F0F0F0Fu};
    for (std::uint64_t w : words) {
        EXPECT_EQ(platform::CountBits(w), std::popcount(w)) << std::hex << w;
        // The cast keeps the low 32 bits: 0x8000000000000000 counts 1 as a whole word but 0 here.
        const auto low = static_cast<std::uint32_t>(w);
        EXPECT_EQ(platform::CountBits(low), std::popcount(low)) << std::hex << low;
    }
}

}  // namespace
