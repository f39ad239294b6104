#include "engines/wrendb/foundation/wdb_bitmap.h"
#include "engines/wrendb/foundation/wdb_sparse_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace wrendb {
namespace {

std::vector<int64_t> Members(const TWDBSparseBitmap& set) {
    std::vector<int64_t> members;
    int64_t n = 0;
    while (set.FindNext(n)) {
        members.push_back(n);
    }
    return members;
}

TEST(WDBBitmapTest, PlainBitmap) {
    TWDBBitmap bits;
    bits.SetSize(40);
    EXPECT_EQ(bits.Capacity(), 8);
    bits.SetAll();
    EXPECT_EQ(bits.Count(), 40);
    int32_t n = 0;
    EXPECT_FALSE(bits.FindNextClear(n));
    bits.ClearAll();
    bits.Invert();
    EXPECT_EQ(bits.Count(), 40);
    bits.ClearBit(33);
    n = 0;
    ASSERT_TRUE(bits.FindNextClear(n));
    EXPECT_EQ(n, 33);
    n = 40;
    ASSERT_TRUE(bits.FindPriorSet(n));
    EXPECT_EQ(n, 39);
    n = 35;
    ASSERT_TRUE(bits.FindPriorSet(n));
    EXPECT_EQ(n, 34);
    n = 30;
    int32_t count = 0;
    EXPECT_TRUE(bits.CountRun(n, count, 100));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(n, 32);
    bits.SetSize(33);
    EXPECT_EQ(bits.Count(), 32);
    bits.SetSize(64);
    EXPECT_FALSE(bits.GetBit(40));  // bits beyond a shrink come back clear
    TWDBBitmap other;
    other.Assign(bits);
    EXPECT_EQ(other.Count(), 32);
    other.ClearAll();
    other.SetBit(1);
    bits.AndWith(other);
    EXPECT_EQ(bits.Count(), 1);
    n = 1;
    EXPECT_FALSE(bits.FindNextSet(n));
}

// Sizes move the words between the bitmap itself and the heap: bits kept must survive each
// move, and bits given up must come back clear.
TEST(WDBBitmapTest, ResizesKeepBitsAcrossStorage) {
    TWDBBitmap bits;
    bits.SetSize(200);
    bits.SetAll();
    for (int32_t size : {1000, 150, 256, 257, 5000, 100, 2000}) {
        SCOPED_TRACE(size);
        const int32_t kept = std::min(size, bits.Size());
        bits.SetSize(size);
        int32_t n = 0;
        if (kept < size) {
            n = kept;
            EXPECT_FALSE(bits.FindNextSet(n));
        }
        EXPECT_EQ(bits.Count(), kept);
        bits.SetAll();
        EXPECT_EQ(bits.Count(), size);
        TWDBBitmap copy(bits);
        EXPECT_EQ(copy.Count(), size);
    }
}

TEST(WDBSparseBitmapTest, EmptySet) {
    TWDBSparseBitmap set(true, true);
    set.SetSize(100);
    int64_t n = 0;
    EXPECT_FALSE(set.FindNext(n));
    EXPECT_EQ(set.Count(), 0);
    EXPECT_EQ(set.GetRunLength(0, 10), 1);
    n = 50;
    EXPECT_FALSE(set.FindPrior(n));
}

TEST(WDBSparseBitmapTest, SetFindAndCount) {
    TWDBSparseBitmap set(true, true);
    set.SetSize(TWDBSparseBitmap::kMaxSize);
    set.SetBit(1);
    set.SetBit(256);
    set.SetBit(257);
    EXPECT_EQ(set.Count(), 3);
    EXPECT_EQ(Members(set), (std::vector<int64_t>{1, 256, 257}));
    int64_t n = 257;
    ASSERT_TRUE(set.FindPrior(n));
    EXPECT_EQ(n, 256);
    set.SetBit(16777217);
    EXPECT_TRUE(set.GetBit(16777217));
    set.SetBit(2147483647);
    n = 2147483647;
    ASSERT_TRUE(set.FindPrior(n));
    EXPECT_EQ(n, 16777217);
    n = 257;
    ASSERT_TRUE(set.FindNext(n));
    EXPECT_EQ(n, 16777217);
    set.ClearBit(16777217, true);
    EXPECT_FALSE(set.GetBit(16777217));
    set.ClearBit(12345, true);  // not a member: no change
    EXPECT_EQ(set.Count(), 4);
    set.SetSize(100);
    n = 100;
    EXPECT_FALSE(set.FindNext(n));  // starts only below Size
    n = 99;
    ASSERT_TRUE(set.FindNext(n));
    EXPECT_EQ(n, 256);  // the result may lie above Size
}

// A capped count is exact up to its limit and above the limit past it, for sets spread over
// leaves and inner nodes alike.
TEST(WDBSparseBitmapTest, CountUpTo) {
    TWDBSparseBitmap set(false, false);
    set.SetSize(TWDBSparseBitmap::kMaxSize);
    for (int64_t n = 1; n <= 1000; ++n) {
        set.SetBit(n * 997);  // about four numbers a leaf, over 4 level-2 nodes
    }
    set.SetBit(2147483647);
    const int64_t count = set.Count();
    ASSERT_EQ(count, 1001);
    for (int64_t limit : {int64_t{0}, int64_t{1}, int64_t{3}, int64_t{255}, int64_t{256},
                          int64_t{999}, int64_t{1000}, int64_t{1001}, int64_t{5000}}) {
        const int64_t capped = set.CountUpTo(limit);
        if (limit >= count) {
            EXPECT_EQ(capped, count) << limit;
        } else {
            EXPECT_GT(capped, limit) << limit;
        }
    }
    TWDBSparseBitmap empty(false, false);
    EXPECT_EQ(empty.CountUpTo(0), 0);
}

// Membership for every root level: numbers at the edges of leaves and nodes, cleared ones,
// and numbers beyond what the root covers.
TEST(WDBSparseBitmapTest, GetBitAtEveryRootLevel) {
    const int64_t covers[4] = {int64_t{1} << 32, int64_t{1} << 24, int64_t{1} << 16, 256};
    for (int32_t root = 0; root <= 3; ++root) {
        for (bool freeEmpty : {false, true}) {
            TWDBSparseBitmap set(freeEmpty, false, root);
            set.SetSize(TWDBSparseBitmap::kMaxSize);
            const int64_t top = std::min<int64_t>(covers[root], TWDBSparseBitmap::kMaxSize);
            std::set<int64_t> model;
            for (int64_t n : {int64_t{1}, int64_t{255}, int64_t{256}, int64_t{257}, int64_t{65536},
                              int64_t{65537}, int64_t{16777216}, int64_t{16777217}, top - 1, top}) {
                if (n >= 1 && n <= top) {
                    set.SetBit(n);
                    model.insert(n);
                }
            }
            set.ClearBit(256, true);
            model.erase(256);
            for (int64_t n : {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{2}, int64_t{255},
                              int64_t{256}, int64_t{257}, int64_t{512}, int64_t{65536},
                              int64_t{65537}, int64_t{16777216}, int64_t{16777217}, top - 1, top,
                              top + 1, int64_t{1} << 33}) {
                EXPECT_EQ(set.GetBit(n), model.count(n) == 1) << root << " " << n;
                TWDBSparseObject* object = nullptr;
                EXPECT_EQ(set.GetObject(n, object), model.count(n) == 1) << root << " " << n;
            }
        }
    }
}

// AppendMembers gives what a FindNext walk gives after its start and up to its limit, at every
// root level, with starts and limits inside a leaf, on the edges of leaves and inner nodes, and
// past every member; a one-member set, an emptied one and one of consecutive numbers too.
TEST(WDBSparseBitmapTest, AppendMembersMatchesFindNextUpToTheLimit) {
    const int64_t covers[4] = {int64_t{1} << 32, int64_t{1} << 24, int64_t{1} << 16, 256};
    for (int32_t root = 0; root <= 3; ++root) {
        for (bool freeEmpty : {false, true}) {
            const int64_t top = std::min<int64_t>(covers[root], TWDBSparseBitmap::kMaxSize);
            TWDBSparseBitmap set(freeEmpty, false, root);
            set.SetSize(TWDBSparseBitmap::kMaxSize);
            TWDBSparseBitmap one(freeEmpty, false, root);
            one.SetSize(TWDBSparseBitmap::kMaxSize);
            one.SetBit(std::min<int64_t>(top, 300));
            TWDBSparseBitmap emptied(freeEmpty, false, root);
            emptied.SetSize(TWDBSparseBitmap::kMaxSize);
            for (int64_t n = 1; n <= std::min<int64_t>(top, 1000); n += 3) {
                set.SetBit(n);
                emptied.SetBit(n);
                emptied.ClearBit(n, true);
            }
            for (int64_t n : {int64_t{65535}, int64_t{65536}, int64_t{65537}, int64_t{16777216},
                              int64_t{16777217}, top - 1, top}) {
                if (n >= 1 && n <= top) {
                    set.SetBit(n);
                }
            }
            // Whole words of members: two full leaves and part of a third.
            TWDBSparseBitmap run(freeEmpty, false, root);
            run.SetSize(TWDBSparseBitmap::kMaxSize);
            for (int64_t n = 1; n <= std::min<int64_t>(top, 600); ++n) {
                run.SetBit(n);
            }
            for (const TWDBSparseBitmap* tested : {&set, &one, &emptied, &run}) {
                const std::vector<int64_t> all = Members(*tested);
                for (int64_t last : {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{100},
                                     int64_t{255}, int64_t{256}, int64_t{257}, int64_t{299},
                                     int64_t{300}, int64_t{65536}, int64_t{16777216}, top,
                                     int64_t{1} << 33}) {
                    for (int64_t after :
                         {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{2}, int64_t{255},
                          int64_t{256}, int64_t{299}, int64_t{300}, int64_t{65535},
                          int64_t{65536}, int64_t{16777216}, top - 1, top}) {
                        std::vector<int32_t> appended{-7};
                        if (after == 0) {
                            tested->AppendMembers(appended, last);
                        } else {
                            tested->AppendMembers(appended, last, after);
                        }
                        std::vector<int32_t> expected{-7};
                        for (int64_t n : all) {
                            if (n > after && n <= last) {
                                expected.push_back(static_cast<int32_t>(n));
                            }
                        }
                        EXPECT_EQ(appended, expected)
                            << root << " " << freeEmpty << " " << after << " " << last;
                    }
                }
            }
        }
    }
}

// A set emptied number by number knows it is empty, at every root level and whether it keeps
// its emptied nodes, and answers as an empty set until a number comes back.
TEST(WDBSparseBitmapTest, EmptiedSetKnowsItIsEmpty) {
    for (int32_t root = 0; root <= 3; ++root) {
        for (bool freeEmpty : {false, true}) {
            SCOPED_TRACE(::testing::Message() << root << " " << freeEmpty);
            TWDBSparseBitmap set(freeEmpty, true, root);
            set.SetSize(TWDBSparseBitmap::kMaxSize);
            EXPECT_TRUE(set.KnownEmpty());
            const std::vector<int64_t> numbers = {3, 200, 1, 256, 257, 77};
            for (int64_t n : numbers) {
                set.SetObject(n, new TWDBSparseObject, true);
            }
            for (size_t i = 0; i < numbers.size(); ++i) {
                EXPECT_FALSE(set.KnownEmpty());
                set.ClearBit(numbers[i], true);
                set.ClearBit(numbers[i], true);  // twice: the second finds nothing
            }
            EXPECT_TRUE(set.KnownEmpty());
            int64_t n = 0;
            EXPECT_FALSE(set.FindNext(n));
            EXPECT_EQ(set.Count(), 0);
            set.SetBit(200);
            set.SetBit(5);
            EXPECT_FALSE(set.KnownEmpty());
            EXPECT_TRUE(set.GetBit(200));
            EXPECT_TRUE(set.GetBit(5));
            EXPECT_FALSE(set.GetBit(3));
        }
    }
}

TEST(WDBSparseBitmapTest, NextClearAndRuns) {
    TWDBSparseBitmap set(true, true);
    set.SetSize(100);
    for (int i = 1; i <= 10; ++i) {
        set.SetBit(i);
    }
    int64_t n = 0;
    ASSERT_TRUE(set.FindNextClear(n));
    EXPECT_EQ(n, 11);
    set.SetAll();
    EXPECT_EQ(set.Count(), 100);
    n = 0;
    ASSERT_TRUE(set.FindNextClear(n));
    EXPECT_EQ(n, 101);
    n = 256;
    set.SetSize(1000);
    set.SetBit(257);
    n = 255;
    ASSERT_TRUE(set.FindNextClear(n));
    EXPECT_EQ(n, 256);

    TWDBSparseBitmap runs(true, true);
    runs.SetSize(1000);
    for (int64_t v : {1, 2, 3, 5}) {
        runs.SetBit(v);
    }
    EXPECT_EQ(runs.GetRunLength(0, 100), 3);
    TWDBSparseBitmap cross(true, true);
    cross.SetSize(1000);
    for (int64_t v : {255, 256, 257, 258}) {
        cross.SetBit(v);
    }
    EXPECT_EQ(cross.GetRunLength(254, 10), 4);
    EXPECT_EQ(cross.GetRunLength(254, 2), 2);
    TWDBSparseBitmap prior(true, true);
    prior.SetSize(1000);
    for (int64_t v : {3, 4, 5}) {
        prior.SetBit(v);
    }
    EXPECT_EQ(prior.GetPriorRunLength(6, 10), 3);
    EXPECT_EQ(prior.GetPriorRunLength(1, 10), 1);
    TWDBSparseBitmap two(true, true);
    two.SetSize(1000);
    for (int64_t v : {1, 2, 257}) {
        two.SetBit(v);
    }
    EXPECT_EQ(two.GetRunLength(0, 100), 2);
}

TEST(WDBSparseBitmapTest, SetOperations) {
    TWDBSparseBitmap a(true, true);
    a.SetSize(100);
    a.SetBit(5);
    a.SetBit(70000);
    TWDBSparseBitmap five(true, true);
    five.SetSize(100);
    five.SetBit(5);
    EXPECT_TRUE(a.Intersect(five));
    EXPECT_EQ(Members(a), (std::vector<int64_t>{5}));

    TWDBSparseBitmap empty(true, true);
    empty.SetSize(100);
    TWDBSparseBitmap other(true, true);
    other.SetSize(1000);
    other.SetBit(5);
    other.SetBit(200);
    EXPECT_TRUE(empty.Union(other));
    EXPECT_EQ(Members(empty), (std::vector<int64_t>{5}));

    TWDBSparseBitmap inv(true, true);
    inv.SetSize(3);
    inv.SetBit(2);
    EXPECT_TRUE(inv.Invert());
    EXPECT_EQ(Members(inv), (std::vector<int64_t>{1, 3}));
    EXPECT_FALSE(inv.Intersect(five));

    // Against a reference over a larger range, crossing leaves and level-2 nodes.
    TWDBSparseBitmap x(false, true);
    TWDBSparseBitmap y(true, true);
    x.SetSize(70000);
    y.SetSize(70000);
    std::set<int64_t> rx, ry;
    for (int64_t v = 1; v <= 70000; v += 37) {
        x.SetBit(v);
        rx.insert(v);
    }
    for (int64_t v = 3; v <= 70000; v += 91) {
        y.SetBit(v);
        ry.insert(v);
    }
    TWDBSparseBitmap u(true, true);
    u.Assign(x);
    EXPECT_EQ(Members(u), std::vector<int64_t>(rx.begin(), rx.end()));
    u.Union(y);
    std::vector<int64_t> expected;
    for (int64_t v = 1; v <= 70000; ++v) {
        if (rx.count(v) || ry.count(v)) {
            expected.push_back(v);
        }
    }
    EXPECT_EQ(Members(u), expected);
    u.Invert();
    EXPECT_EQ(u.Count(), 70000 - static_cast<int64_t>(expected.size()));
    x.Intersect(y);
    expected.clear();
    for (int64_t v = 1; v <= 70000; ++v) {
        if (rx.count(v) && ry.count(v)) {
            expected.push_back(v);
        }
    }
    EXPECT_EQ(Members(x), expected);
    x.Clear();
    EXPECT_EQ(x.Count(), 0);
    x.SetBit(300);  // emptied nodes are reused
    EXPECT_EQ(Members(x), (std::vector<int64_t>{300}));
}

// A set that keeps its emptied nodes (as a cursor's row set does) goes through full, small
// and empty states; every Assign, Intersect and Union answers what a model answers, so no
// number of an earlier state survives in a kept node.
TEST(WDBSparseBitmapTest, KeptNodesHoldNoEarlierNumbers) {
    constexpr int64_t kSize = 200000;
    TWDBSparseBitmap rows(false, false);
    rows.SetSize(kSize);
    std::set<int64_t> model;
    auto make = [](std::initializer_list<int64_t> numbers) {
        auto set = std::make_unique<TWDBSparseBitmap>(true, false);
        set->SetSize(kSize);
        for (int64_t n : numbers) {
            set->SetBit(n);
        }
        return set;
    };
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(Members(rows), std::vector<int64_t>(model.begin(), model.end()));
        EXPECT_EQ(rows.Count(), static_cast<int64_t>(model.size()));
    };
    rows.SetAll();
    for (int64_t n = 1; n <= kSize; ++n) {
        model.insert(n);
    }
    check("all");
    rows.Assign(*make({70000}));
    model = {70000};
    check("one");
    rows.Assign(*make({3, 131072, 199999}));
    model = {3, 131072, 199999};
    check("three");
    rows.Intersect(*make({3, 70000, 199999}));
    model = {3, 199999};
    check("intersect");
    rows.Union(*make({70000, 70001}));
    model = {3, 70000, 70001, 199999};
    check("union");
    rows.Assign(*make({}));
    model.clear();
    check("empty");
    rows.SetBit(70001);
    rows.Assign(*make({65536, 65537}));
    model = {65536, 65537};
    check("kept leaf");
    // Clear walks only the children that hold numbers; the kept empty ones stay empty.
    rows.Union(*make({1, 131072, 199999}));
    rows.Clear();
    model.clear();
    check("cleared");
    rows.Clear();
    check("cleared twice");
    rows.SetBit(131073);
    model = {131073};
    check("after clear");
    rows.SetAll();
    rows.Clear();
    model.clear();
    check("cleared");
    rows.SetBit(131073);
    rows.SetBit(7);
    model = {7, 131073};
    check("set after clear");
}

struct Tracked : TWDBSparseObject {
    explicit Tracked(int* alive) : Alive(alive) { ++*Alive; }
    ~Tracked() override { --*Alive; }
    int* Alive;
};

TEST(WDBSparseBitmapTest, OwnedObjects) {
    int alive = 0;
    {
        TWDBSparseBitmap locks(true, true);
        locks.SetSize(TWDBSparseBitmap::kMaxSize);
        locks.SetObject(10, new Tracked(&alive), false);
        locks.SetObject(10, new Tracked(&alive), false);  // the replaced one is freed
        EXPECT_EQ(alive, 1);
        locks.SetObject(5000000, new Tracked(&alive), true);
        TWDBSparseObject* object = nullptr;
        ASSERT_TRUE(locks.GetObject(10, object));
        EXPECT_NE(object, nullptr);
        int64_t n = 10;
        ASSERT_TRUE(locks.FindNextObject(n, object));
        EXPECT_EQ(n, 5000000);
        EXPECT_NE(object, nullptr);
        locks.ClearBit(10, true);
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
    // The one member of a set that frees its emptied nodes leaves with its object handed back
    // alive (freeObject false) or freed, and no node of its path stays behind.
    {
        TWDBSparseBitmap one(true, true);
        one.SetSize(TWDBSparseBitmap::kMaxSize);
        auto* handedBack = new Tracked(&alive);
        one.SetObject(300, handedBack, false);
        one.ClearBit(300, false);
        EXPECT_EQ(alive, 1);
        delete handedBack;
        one.SetObject(70000000, new Tracked(&alive), false);
        one.Clear();
        EXPECT_EQ(alive, 0);
        EXPECT_EQ(Members(one), std::vector<int64_t>{});
        one.SetBit(5);
        one.SetBit(70000000);
        EXPECT_EQ(Members(one), (std::vector<int64_t>{5, 70000000}));
    }
    // A set keeping its emptied nodes frees its objects when cleared.
    TWDBSparseBitmap kept(false, true);
    kept.SetSize(TWDBSparseBitmap::kMaxSize);
    kept.SetObject(3, new Tracked(&alive), false);
    kept.SetObject(70000000, new Tracked(&alive), false);
    kept.Clear();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(Members(kept), std::vector<int64_t>{});
    kept.SetObject(70000001, new Tracked(&alive), false);
    EXPECT_EQ(Members(kept), std::vector<int64_t>{70000001});
    // A leaf emptied number by number (one lock, then none, as a bulk write's held locks) is
    // reused with no object left in it.
    for (int round = 0; round < 3; ++round) {
        kept.ClearBit(70000001, true);
        EXPECT_EQ(alive, 0);
        kept.SetBit(70000001);
        TWDBSparseObject* object = nullptr;
        EXPECT_TRUE(kept.GetObject(70000001, object));
        EXPECT_EQ(object, nullptr);
        kept.SetObject(70000001, new Tracked(&alive), false);
    }
    kept.Clear();
    EXPECT_EQ(alive, 0);
}

// Sets of none, one or a few numbers through every operation against a model (a set assigned
// to itself among them): a set that knows it is empty or holds one number answers counts and
// searches without its tree, and the tree (GetBit reads it) must agree at every step; an
// owning set's objects live exactly at its members that were given one.
TEST(WDBSparseBitmapTest, SmallSetsAgreeWithAModelThroughEveryOperation) {
    constexpr int64_t kSize = 100000;
    const int64_t numbers[] = {1, 2, 255, 256, 257, 65536, 65537, 99999, kSize};
    int alive = 0;
    std::vector<std::unique_ptr<TWDBSparseBitmap>> sets;
    for (const auto& [freeEmpty, owns] : {std::pair{false, false}, {true, false}, {false, true}}) {
        sets.push_back(std::make_unique<TWDBSparseBitmap>(freeEmpty, owns));
        sets.back()->SetSize(static_cast<int32_t>(kSize));
    }
    std::vector<std::set<int64_t>> models(sets.size());
    std::set<int64_t> withObject;  // of the owning set, sets[2]
    std::mt19937 random(7);
    for (int step = 0; step < 20000; ++step) {
        const size_t a = random() % sets.size();
        const size_t b = random() % sets.size();
        const int64_t n = numbers[random() % std::size(numbers)];
        TWDBSparseBitmap& set = *sets[a];
        std::set<int64_t>& model = models[a];
        const std::set<int64_t> other = models[b];
        switch (random() % 8) {
            case 0:
            case 1:
                set.SetBit(n);
                model.insert(n);
                break;
            case 2:
                if (a == 2) {
                    set.SetObject(n, new Tracked(&alive), true);
                    withObject.insert(n);
                } else {
                    set.SetBit(n);
                }
                model.insert(n);
                break;
            case 3:
                set.ClearBit(n, true);
                model.erase(n);
                withObject.erase(a == 2 ? n : 0);
                break;
            case 4:
                set.Clear();
                model.clear();
                if (a == 2) {
                    withObject.clear();
                }
                break;
            case 5:
                set.Assign(*sets[b]);
                model = other;
                if (a == 2 && b != 2) {
                    withObject.clear();
                }
                break;
            case 6: {
                std::set<int64_t> both;
                std::set_intersection(model.begin(), model.end(), other.begin(), other.end(),
                                      std::inserter(both, both.end()));
                model = both;
                EXPECT_EQ(set.Intersect(*sets[b]), !model.empty());
                if (a == 2) {
                    std::erase_if(withObject, [&](int64_t m) { return !model.count(m); });
                }
                break;
            }
            default:
                model.insert(other.begin(), other.end());
                EXPECT_EQ(set.Union(*sets[b]), !model.empty());
                break;
        }
        ASSERT_EQ(set.Count(), static_cast<int64_t>(model.size())) << step;
        ASSERT_EQ(set.CountUpTo(0) > 0, !model.empty()) << step;
        ASSERT_EQ(Members(set), std::vector<int64_t>(model.begin(), model.end())) << step;
        int64_t last = kSize + 1;
        ASSERT_EQ(set.FindPrior(last), !model.empty()) << step;
        if (!model.empty()) {
            ASSERT_EQ(last, *model.rbegin()) << step;
        }
        for (int64_t m : numbers) {
            ASSERT_EQ(set.GetBit(m), model.count(m) == 1) << step << " " << m;
            int64_t after = m;
            const auto next = model.upper_bound(m);
            ASSERT_EQ(set.FindNext(after), m < kSize && next != model.end()) << step;
        }
        ASSERT_EQ(alive, static_cast<int>(withObject.size())) << step;
    }
    for (int64_t m : withObject) {
        TWDBSparseObject* object = nullptr;
        EXPECT_TRUE(sets[2]->GetObject(m, object));
        EXPECT_NE(object, nullptr);
    }
    sets.clear();
    EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace wrendb
