#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/records_bitmap.h"
#include "engines/tarn/core/safe_object.h"
#include "engines/tarn/core/thread_timer.h"

namespace tarn {
namespace {

class TCursorLike : public TSafeObject {
public:
    int Value = 42;
};
class TOtherLike : public TSafeObject {};

TEST(SafeObjectTest, StaleAndForeignHandlesAreInvalid) {
    auto cursor = std::make_unique<TCursorLike>();
    TSafeHandle h = cursor->Handle();
    EXPECT_NE(h, kNoHandle);
    EXPECT_TRUE(TSafeObject::IsValid(h));
    ASSERT_NE(TSafeObject::LookupAs<TCursorLike>(h), nullptr);
    EXPECT_EQ(TSafeObject::LookupAs<TCursorLike>(h)->Value, 42);
    EXPECT_EQ(TSafeObject::LookupAs<TOtherLike>(h), nullptr);  // a handle of another kind
    cursor.reset();
    EXPECT_FALSE(TSafeObject::IsValid(h));
    EXPECT_EQ(TSafeObject::Lookup(h), nullptr);
    // The slot is reused with a new generation: the old handle stays invalid.
    std::vector<std::unique_ptr<TOtherLike>> others;
    for (int i = 0; i < 100; ++i)
        others.push_back(std::make_unique<TOtherLike>());
    EXPECT_FALSE(TSafeObject::IsValid(h));
    std::set<TSafeHandle> handles;
    for (auto& o : others)
        handles.insert(o->Handle());
    EXPECT_EQ(handles.size(), others.size());
    EXPECT_FALSE(TSafeObject::IsValid(kNoHandle));
    // Forged values never dereference anything.
    std::mt19937 rng(7);
    for (int i = 0; i < 10000; ++i) {
        TSafeHandle forged = rng();
        if (handles.count(forged) == 0) {
            EXPECT_FALSE(TSafeObject::IsValid(forged));
        }
    }
}

TEST(RecordsBitmapTest, PartialWordsKeepBitsBeyondCountClear) {
    TRecordsBitmap b;
    b.SetCount(40);
    EXPECT_EQ(b.WordCount(), 2);
    b.SetAll();
    EXPECT_EQ(b.Word(0), 0xFFFFFFFFu);
    EXPECT_EQ(b.Word(1), 0xFFu);
    EXPECT_EQ(b.CountSet(), 40);
    b.Invert();
    EXPECT_EQ(b.Word(0), 0u);
    EXPECT_EQ(b.Word(1), 0u);
    EXPECT_EQ(b.CountSet(), 0);
    b.SetBit(0);
    b.SetBit(41);
    b.SetBit(-3);
    EXPECT_EQ(b.CountSet(), 0);
    EXPECT_FALSE(b.AnySet());
    b.SetBit(40);
    EXPECT_TRUE(b.AnySet());
}

TEST(RecordsBitmapTest, FindsNextAndPriorSet) {
    TRecordsBitmap b;
    b.SetCount(10);
    b.SetBit(3);
    b.SetBit(5);
    int32_t n = 0;
    EXPECT_TRUE(b.FindNextSet(n, 2));
    EXPECT_EQ(n, 5);
    EXPECT_FALSE(b.FindNextSet(n, 1));
    EXPECT_EQ(n, 5);
    n = 6;
    EXPECT_TRUE(b.FindPriorSet(n, 2));
    EXPECT_EQ(n, 3);
    EXPECT_FALSE(b.FindPriorSet(n, 1));
    n = 1;
    EXPECT_FALSE(b.FindPriorSet(n, 1));
    n = 10;
    EXPECT_FALSE(b.FindNextSet(n, 1));
}

TEST(RecordsBitmapTest, ShrinkClearsBitsAboveNewCount) {
    TRecordsBitmap b;
    b.SetCount(100);
    b.SetBit(20);
    b.SetBit(80);
    b.SetCount(50);
    EXPECT_TRUE(b.GetBit(20));
    b.SetCount(100);
    EXPECT_FALSE(b.GetBit(80));
    EXPECT_EQ(b.CountSet(), 1);
}

TEST(RecordsBitmapTest, MillionBitMapsCombineAndIterate) {
    constexpr int32_t kCount = 1000003;
    TRecordsBitmap multiplesOf3, multiplesOf5;
    multiplesOf3.SetCount(kCount);
    multiplesOf5.SetCount(kCount);
    for (int32_t n = 3; n <= kCount; n += 3)
        multiplesOf3.SetBit(n);
    for (int32_t n = 5; n <= kCount; n += 5)
        multiplesOf5.SetBit(n);
    EXPECT_EQ(multiplesOf3.CountSet(), kCount / 3);

    TRecordsBitmap both;
    both.Assign(multiplesOf3);
    both.AndWith(multiplesOf5);
    EXPECT_EQ(both.CountSet(), kCount / 15);
    TRecordsBitmap either;
    either.Assign(multiplesOf3);
    either.OrWith(multiplesOf5);
    EXPECT_EQ(either.CountSet(), kCount / 3 + kCount / 5 - kCount / 15);
    either.Invert();
    EXPECT_EQ(either.CountSet(), kCount - (kCount / 3 + kCount / 5 - kCount / 15));
    EXPECT_FALSE(either.GetBit(kCount + 1));

    // Walking the set bits forward and backward visits every multiple of 15.
    int32_t n = 0, visited = 0;
    while (both.FindNextSet(n)) {
        ASSERT_EQ(n % 15, 0);
        ++visited;
    }
    EXPECT_EQ(visited, kCount / 15);
    n = kCount + 1;
    ASSERT_TRUE(both.FindPriorSet(n, 3));
    EXPECT_EQ(n, (kCount / 15 - 2) * 15);
    n = 0;
    ASSERT_TRUE(both.FindNextSet(n, 1000));
    EXPECT_EQ(n, 15000);
    for (int32_t k = 15; k <= kCount; k += 15)
        both.ClearBit(k);
    EXPECT_EQ(both.CountSet(), 0);
    both.ClearAll();
    EXPECT_EQ(both.CountSet(), 0);
}

TEST(ThreadTimerTest, FiresOnItsThreadAndStops) {
    TThreadTimer timer;
    std::atomic<int> fired{0};
    timer.SetInterval(5);
    timer.SetOnTimer([&](TThreadTimer&) { ++fired; });
    EXPECT_FALSE(timer.Running());
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Running());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fired < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(fired.load(), 3);
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Running());
    int after = fired;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(fired.load(), after);
    timer.SetInterval(0);
    timer.SetEnabled(true);
    EXPECT_FALSE(timer.Running());  // interval 0 never starts a thread
}

TEST(ThreadTimerTest, HandlerMayDisableItsOwnTimer) {
    auto timer = std::make_unique<TThreadTimer>();
    std::atomic<int> fired{0};
    timer->SetInterval(2);
    timer->SetOnTimer([&](TThreadTimer& t) {
        t.SetEnabled(false);
        ++fired;  // after the stop: seeing the count orders the stop before the checks below
    });
    timer->SetEnabled(true);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fired == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(fired.load(), 1);
    timer.reset();
}

}  // namespace
}  // namespace tarn
