/*
 * Exercises three helpers: objects reached through checked handles, a bitmap of record numbers,
 * and a timer that calls its handler on a thread. The handle tests destroy an object and show that
 * its old handle stays invalid even after new objects are made. The bitmap tests go from small
 * cases with known words to a million records and then to random operations compared with a plain
 * vector of flags. The timer tests wait for calls up to a deadline, stop the timer and check that
 * the count no longer moves.
 */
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

// Two unrelated derived types are needed so that a live handle can be looked up as the wrong one.
class TCursorLike : public TSafeObject {
public:
    int Value = 42;
};
class TOtherLike : public TSafeObject {};

TEST(SafeObjectTest, StaleAndForeignHandlesAreInvalid) {
    auto cursor = std::make_unique<TCursorLike>();
    // The handle is copied out because it has to be tried again after the object is gone.
    TSafeHandle h = cursor->Handle();
    EXPECT_NE(h, kNoHandle);
    EXPECT_TRUE(TSafeObject::IsValid(h));
    // An ASSERT, since the next line dereferences the result.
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
    // A set drops duplicates, so equal sizes prove that the 100 live objects have distinct
    // handles.
    EXPECT_EQ(handles.size(), others.size());
    EXPECT_FALSE(TSafeObject::IsValid(kNoHandle));
    // Forged values never dereference anything.
    std::mt19937 rng(7);
    for (int i = 0; i < 10000; ++i) {
        TSafeHandle forged = rng();
        // Only live handles are skipped. The stale one from above may come up and must still be
        // invalid. The fixed seed makes a failure repeatable.
        if (handles.count(forged) == 0) {
            EXPECT_FALSE(TSafeObject::IsValid(forged));
        }
    }
}

TEST(RecordsBitmapTest, PartialWordsKeepBitsBeyondCountClear) {
    TRecordsBitmap b;
    b.SetCount(40);
    // Record n is bit (n - 1) % 32 of word (n - 1) / 32. Forty records need two words, and the
    // second uses 40 - 32 = 8 bits, hence 0xFF.
    EXPECT_EQ(b.WordCount(), 2);
    b.SetAll();
    EXPECT_EQ(b.Word(0), 0xFFFFFFFFu);
    EXPECT_EQ(b.Word(1), 0xFFu);
    EXPECT_EQ(b.CountSet(), 40);
    // Inverting has to mask the last word; otherwise word 1 would become 0xFFFFFF00 and 24 records
    // that don't exist would count as set.
    b.Invert();
    EXPECT_EQ(b.Word(0), 0u);
    EXPECT_EQ(b.Word(1), 0u);
    EXPECT_EQ(b.CountSet(), 0);
    // Records run from 1 to 40, and numbers outside are ignored. 41 is the telling one: word 1 has
    // a bit for it, so only the check against the count keeps it out.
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
    // The second argument says how many set bits to move: from 0, two steps pass 3 and land on 5.
    // When there are too few, the call returns false and leaves n where it was.
    EXPECT_TRUE(b.FindNextSet(n, 2));
    EXPECT_EQ(n, 5);
    EXPECT_FALSE(b.FindNextSet(n, 1));
    EXPECT_EQ(n, 5);
    n = 6;
    // The start itself need not be set: from 6, two steps back go over 5 to 3.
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
    // Growing again must not bring record 80 back, so shrinking has to clear the bits and not just
    // hide them behind the count.
    b.SetCount(100);
    EXPECT_FALSE(b.GetBit(80));
    EXPECT_EQ(b.CountSet(), 1);
}

TEST(RecordsBitmapTest, MillionBitMapsCombineAndIterate) {
    // Not a multiple of 32: 1000003 = 31250 * 32 + 3, so the last word holds just three records
    // and the inversion below meets a partial word.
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
    // Multiples of 15 are in both maps and are subtracted once: 333334 + 200000 - 66666 = 466668.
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
    // Starting one past the last record lets the backward walk include it. The third multiple of
    // 15 from the top is (66666 - 2) * 15 = 999960.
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

// A plain array of flags beside the bitmap: random operations (sets and clears, resizes, fills,
// inversions, combinations with bitmaps of every shape) must leave both with the same records,
// so the stored window and the fill outside it always read as the whole set.
TEST(RecordsBitmapTest, AgreesWithAPlainSetUnderRandomOperations) {
    using TModel = std::vector<bool>;  // index n - 1 for record n
    std::mt19937 rng(11);
    // Yields 0 to bound - 1; the bound must be positive because it is the divisor.
    auto pick = [&](int32_t bound) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(bound)); };
    auto check = [](const TRecordsBitmap& b, const TModel& m) {
        ASSERT_EQ(b.Count(), static_cast<int32_t>(m.size()));
        int32_t set = 0;
        // Reads from record 0 to 33 past the count, more than a full word beyond the end, to show
        // that numbers outside the set read as clear.
        for (int32_t n = 0; n <= b.Count() + 33; ++n) {
            const bool expected = n >= 1 && n <= b.Count() && m[static_cast<size_t>(n - 1)];
            ASSERT_EQ(b.GetBit(n), expected) << "record " << n;
            set += expected ? 1 : 0;
        }
        EXPECT_EQ(b.CountSet(), set);
        EXPECT_EQ(b.AnySet(), set > 0);
        // Rebuilds each word from the model, which also proves that the unused bits of the last
        // word are zero.
        for (int32_t w = 0; w < b.WordCount(); ++w) {
            uint32_t word = 0;
            for (int32_t bit = 0; bit < 32; ++bit) {
                const size_t i = static_cast<size_t>(w) * 32 + static_cast<size_t>(bit);
                if (i < m.size() && m[i]) {
                    word |= 1u << bit;
                }
            }
            ASSERT_EQ(b.Word(w), word) << "word " << w;
        }
        // Walks forward and backward by steps of 1 to 3 visit exactly the model's records.
        for (int32_t k = 1; k <= 3; ++k) {
            std::vector<int32_t> forward, backward, expectedForward, expectedBackward;
            // The call itself advances n, so the loop has no step of its own and ends when fewer
            // than k set bits remain.
            for (int32_t n = 0; b.FindNextSet(n, k);) {
                forward.push_back(n);
            }
            for (int32_t n = b.Count() + 1; b.FindPriorSet(n, k);) {
                backward.push_back(n);
            }
            // Each k-th set record is expected: with 3, 5, 9, 10 set and k = 2 that is 5 and 10
            // forward, but 9 and 3 backward, so the two directions need separate counts.
            int32_t seen = 0;
            for (int32_t n = 1; n <= b.Count(); ++n) {
                if (m[static_cast<size_t>(n - 1)] && ++seen % k == 0) {
                    expectedForward.push_back(n);
                }
            }
            seen = 0;
            for (int32_t n = b.Count(); n >= 1; --n) {
                if (m[static_cast<size_t>(n - 1)] && ++seen % k == 0) {
                    expectedBackward.push_back(n);
                }
            }
            EXPECT_EQ(forward, expectedForward) << "k " << k;
            EXPECT_EQ(backward, expectedBackward) << "k " << k;
        }
    };
    for (int round = 0; round < 300; ++round) {
        TRecordsBitmap a, b;
        TModel ma, mb;
        // 0 to 199 records, so empty bitmaps are covered too.
        const int32_t count = pick(200);
        a.SetCount(count);
        b.SetCount(count);
        ma.assign(static_cast<size_t>(count), false);
        mb.assign(static_cast<size_t>(count), false);
        for (int step = 0; step < 40; ++step) {
            TRecordsBitmap& x = pick(2) == 0 ? a : b;
            // The model must follow the bitmap picked above; comparing addresses keeps the pair
            // together.
            TModel& mx = &x == &a ? ma : mb;
            // Ranges from -1 to two past the size, so some calls miss the set at either end. The +
            // 4 also keeps the bound positive when the set is empty.
            const int32_t n = pick(static_cast<int32_t>(mx.size()) + 4) - 1;
            const bool valid = n >= 1 && n <= static_cast<int32_t>(mx.size());
            switch (pick(10)) {
                case 0:
                case 1:
                    x.SetBit(n);
                    if (valid) mx[static_cast<size_t>(n - 1)] = true;
                    break;
                case 2:
                    x.ClearBit(n);
                    if (valid) mx[static_cast<size_t>(n - 1)] = false;
                    break;
                case 3:
                    x.SetAll();
                    mx.assign(mx.size(), true);
                    break;
                case 4:
                    x.ClearAll();
                    mx.assign(mx.size(), false);
                    break;
                case 5:
                    x.Invert();
                    mx.flip();
                    break;
                case 6:
                    // Combining ignores x and works on the fixed pair, into a here and into b in
                    // the next case.
                    a.AndWith(b);
                    for (size_t i = 0; i < ma.size(); ++i) ma[i] = ma[i] && mb[i];
                    break;
                case 7:
                    b.OrWith(a);
                    for (size_t i = 0; i < mb.size(); ++i) mb[i] = mb[i] || ma[i];
                    break;
                case 8: {
                    // Both resize alike, so that they can still be combined.
                    const int32_t size = pick(200);
                    a.SetCount(size);
                    b.SetCount(size);
                    ma.resize(static_cast<size_t>(size), false);
                    mb.resize(static_cast<size_t>(size), false);
                    break;
                }
                // Copies through Assign one way, or through the copy constructor and copy
                // assignment the other way. The latter leaves b's contents as they were, so its
                // model is untouched.
                default:
                    if (pick(2) == 0) {
                        a.Assign(b);
                        ma = mb;
                    } else {
                        TRecordsBitmap copy(b);
                        b = copy;
                    }
                    break;
            }
            SCOPED_TRACE(testing::Message() << "round " << round << " step " << step);
            check(a, ma);
            check(b, mb);
            // A fatal failure inside check only leaves that lambda, so the test has to stop here
            // itself.
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST(ThreadTimerTest, FiresOnItsThreadAndStops) {
    TThreadTimer timer;
    // Atomic because the handler adds to it on the timer's thread while the test reads it.
    std::atomic<int> fired{0};
    timer.SetInterval(5);
    timer.SetOnTimer([&](TThreadTimer&) { ++fired; });
    EXPECT_FALSE(timer.Running());
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Running());
    // The deadline keeps a timer that doesn't fire from hanging the test, while a slow machine
    // still has five seconds for three calls.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fired < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(fired.load(), 3);
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Running());
    // Read after the stop has returned. The 20 ms wait spans four intervals of 5 ms, so a timer
    // still running would raise the count.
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
    // The stop is called on the timer's own thread, so an implementation that waited there for the
    // thread to finish would be waiting for itself.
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
    // Destroyed while fired still exists: fired was declared later and would otherwise go first,
    // though the handler refers to it.
    timer.reset();
}

}  // namespace
}  // namespace tarn
