#include "engines/wrendb/execution/wdb_cast_cache.h"

#include <gtest/gtest.h>

#include <new>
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

// A cross-cast (from one base to another of the same object) repeated on objects in turn, one
// of them replaced by an object of another type at the same address, casts as dynamic_cast does.
TEST(CastCacheTest, ObjectCacheAnswersAsDynamicCastAcrossObjectsAndTypes) {
    struct TBoth : TBase, TOther {};
    union TSlot {
        TSlot() {}
        ~TSlot() {}
        TBoth Both;
        TSibling Sibling;
    } slot;
    TBoth both;
    TSibling sibling;
    TWDBObjectCastCache<TOther> cache;
    for (TBase* object : std::vector<TBase*>{&both, &both, &sibling, nullptr, &both}) {
        EXPECT_EQ(cache.Cast(object), dynamic_cast<TOther*>(object));
    }
    TBase* reused = new (&slot.Both) TBoth;
    EXPECT_EQ(cache.Cast(reused), dynamic_cast<TOther*>(reused));
    EXPECT_NE(cache.Cast(reused), nullptr);
    reused->~TBase();
    reused = new (&slot.Sibling) TSibling;
    EXPECT_EQ(cache.Cast(reused), nullptr);
    reused->~TBase();
}

}  // namespace
}  // namespace wrendb
