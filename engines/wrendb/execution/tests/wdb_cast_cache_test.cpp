#include "engines/wrendb/execution/wdb_cast_cache.h"

#include <gtest/gtest.h>

#include <vector>

namespace wrendb {
namespace {

struct TBase {
    virtual ~TBase() = default;
};
struct TOther {
    virtual ~TOther() = default;
    int Pad = 0;
};
struct TTarget : TBase {};
struct TDeeper : TTarget {};
// The target behind another base: the static cast must move the pointer as dynamic_cast does.
struct TSecondBase : TOther, TTarget {};
struct TSibling : TBase {};
struct TSibling2 : TBase {};
struct TSibling3 : TBase {};

// Every object, asked in turn more often than the cache holds types, casts as dynamic_cast does.
TEST(CastCacheTest, AnswersAsDynamicCastAcrossMoreTypesThanItKeeps) {
    TTarget target;
    TDeeper deeper;
    TSecondBase second;
    TSibling sibling;
    TSibling2 sibling2;
    TSibling3 sibling3;
    const std::vector<TBase*> objects{&target, &sibling, &deeper, &sibling2, &second,
                                      &sibling3, &target, nullptr, &second, &sibling};
    TWDBCastCache<TTarget> cache;
    for (int round = 0; round < 3; ++round) {
        for (TBase* object : objects) {
            EXPECT_EQ(cache.Cast(object), dynamic_cast<TTarget*>(object));
        }
    }
}

}  // namespace
}  // namespace wrendb
