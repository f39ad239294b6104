#include "engines/wrendb/foundation/wdb_radix_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace wrendb {
namespace {

struct Item {
    uint64_t Key;
    uint32_t Taken;
};

// The radix sort orders as a stable comparison sort does, whichever array the result ends in:
// keys spread over every digit, keys whose digits are mostly the same in all (the passes that
// would move nothing are skipped), many equal keys, and the short and empty runs.
TEST(RadixSortTest, OrdersAsAStableSortDoes) {
    std::mt19937_64 random(7);
    struct Case {
        size_t Count;
        uint64_t Mask;
    };
    const Case cases[] = {{0, 0}, {1, 0xFF}, {2, 0xFF}, {1000, ~uint64_t{0}},
                          {5000, 0x00FF00FF00FF00FF}, {3000, 0x7}, {4096, 0x0000'0300'0000'0000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Count);
        std::vector<Item> items(c.Count);
        uint64_t highest = 0;
        for (size_t i = 0; i < c.Count; ++i) {
            items[i] = {random() & c.Mask, static_cast<uint32_t>(i)};
            highest = std::max(highest, items[i].Key);
        }
        std::vector<Item> expected = items;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Item& a, const Item& b) { return a.Key < b.Key; });
        auto check = [&](std::vector<Item> sorting, auto sort) {
            std::vector<Item> spare;
            const Item* result = sort(sorting.data(), sorting.size(), spare);
            for (size_t i = 0; i < c.Count; ++i) {
                ASSERT_EQ(result[i].Key, expected[i].Key) << i;
                ASSERT_EQ(result[i].Taken, expected[i].Taken) << i;
            }
        };
        const auto key = [](const Item& item) { return item.Key; };
        check(items, [&](Item* data, size_t count, std::vector<Item>& spare) {
            return RadixSortByKey<8>(data, count, spare, highest, key);
        });
        check(items, [&](Item* data, size_t count, std::vector<Item>& spare) {
            return RadixSortByKey<11>(data, count, spare, highest, key);
        });
    }
}

}  // namespace
}  // namespace wrendb
