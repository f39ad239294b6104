/*
 * Checks that preparing memory leaves its content alone and that reserving room in a vector keeps
 * its elements and their order. Both tests write a known pattern, make the call and read the
 * pattern back.
 */
#include "engines/wrendb/foundation/wdb_fresh_memory.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace wrendb {
namespace {

// Mapping pages ahead of use must never change what the block (or its neighbours) hold.
TEST(WDBFreshMemoryTest, PreparingKeepsEveryByte) {
    for (size_t bytes : {size_t{0}, size_t{1}, size_t{4095}, size_t{8193}, size_t{300000}}) {
        for (size_t skew : {size_t{0}, size_t{1}, size_t{4000}}) {
            SCOPED_TRACE(testing::Message() << bytes << " bytes at +" << skew);
            // The bytes before the skew and the 16 spare bytes at the end reveal writes outside
            // the prepared range.
            std::vector<uint8_t> block(bytes + skew + 16);
            for (size_t i = 0; i < block.size(); ++i) {
                block[i] = static_cast<uint8_t>(i * 7 + 1);
            }
            PrepareFreshMemory(block.data() + skew, bytes);
            for (size_t i = 0; i < block.size(); ++i) {
                ASSERT_EQ(block[i], static_cast<uint8_t>(i * 7 + 1)) << i;
            }
        }
    }
    PrepareFreshMemory(nullptr, 1 << 20);
}

TEST(WDBFreshMemoryTest, ReserveKeepsElementsInOrder) {
    std::vector<std::unique_ptr<int>> items;
    for (int i = 0; i < 1000; ++i) {
        // A full vector asks for 2n + 1 places, starting at 1; otherwise the request is 0, which
        // must not disturb it.
        ReserveFresh(items, items.size() == items.capacity() ? items.size() * 2 + 1 : 0);
        items.push_back(std::make_unique<int>(i));
    }
    ReserveFresh(items, 100000);
    EXPECT_GE(items.capacity(), 100000u);
    ASSERT_EQ(items.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(*items[static_cast<size_t>(i)], i);
    }
}

}  // namespace
}  // namespace wrendb
