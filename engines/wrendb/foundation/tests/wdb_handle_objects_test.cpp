/*
 * Exercises a registry that numbers objects from 1 up to its capacity, finds them by number and
 * walks them in ascending order. Add picks the number and stores it in the object, while
 * AddExisting uses the number the object already carries. Remove sets the number back to 0;
 * RemoveExisting leaves it. Clear and the destructor delete whatever is still registered, so tests
 * with stack or separately owned objects must take them out first.
 */
#include "engines/wrendb/foundation/wdb_handle_objects.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/base/exception.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

// Counts its destructions so that Clear's freeing shows.
class CountedObject : public TWDBHandleObject {
public:
    // The counter belongs to the caller and must outlive the object, because the destructor writes
    // to it.
    explicit CountedObject(int* destroyed) : FDestroyed(destroyed) {}
    ~CountedObject() override { ++*FDestroyed; }

private:
    int* FDestroyed;
};

// Returns the text of a platform exception. Exceptions of other types pass through and fail the
// calling test.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::Exception& e) {
        return e.what();
    }
    return "no exception";
}

TEST(HandleObjectsTest, HandsOutLowestFreeNumberFirst) {
    TWDBHandleObjects registry(64, false);
    std::vector<std::unique_ptr<TWDBHandleObject>> objects;
    for (int i = 0; i < 3; ++i) {
        objects.push_back(std::make_unique<TWDBHandleObject>());
        registry.Add(*objects.back(), false);
        EXPECT_EQ(objects.back()->Handle(), i + 1);
    }
    EXPECT_TRUE(registry.Remove(*objects[1], false));
    EXPECT_EQ(objects[1]->Handle(), 0);
    EXPECT_EQ(registry.Find(2), nullptr);
    TWDBHandleObject again;
    registry.Add(again, false);
    EXPECT_EQ(again.Handle(), 2);
    EXPECT_EQ(registry.Find(2), &again);
    // Nothing is freed by Remove; the registry must not free stack or owned objects.
    for (auto& object : objects) {
        // The objects die before the registry, which was declared first, so they must be
        // unregistered here. objects[1] already has number 0, and removing it again merely returns
        // false.
        registry.Remove(*object, false);
    }
    registry.Remove(again, false);
}

TEST(HandleObjectsTest, RaisesAtCapacityAlsoForOddCapacities) {
    // 33 and 4098 lie just past a power of two, so the last numbers test the end of the registry's
    // range.
    for (int32_t capacity : {1, 33, 4098}) {
        SCOPED_TRACE(capacity);
        int destroyed = 0;
        {
            TWDBHandleObjects registry(capacity, true);
            for (int32_t i = 0; i < capacity; ++i) {
                // The registry takes over these heap objects and deletes them in its destructor.
                registry.Add(*new CountedObject(&destroyed), true);
            }
            EXPECT_TRUE(registry.IsAssigned(capacity));
            int extraDestroyed = 0;
            // This object is on the stack, so the failed Add must leave it unregistered; otherwise
            // the registry's destructor would delete it.
            CountedObject extra(&extraDestroyed);
            EXPECT_EQ(MessageOf([&] { registry.Add(extra, false); }),
                      "Handle objects container capacity (" + std::to_string(capacity) +
                          ") exceeded");
            EXPECT_EQ(extra.Handle(), 0);
        }
        // The destructor cleared and freed every registered object.
        EXPECT_EQ(destroyed, capacity);
    }
}

TEST(HandleObjectsTest, RemoveAndLookupsAtTheEdges) {
    TWDBHandleObjects registry(10, false);
    TWDBHandleObject loose;
    EXPECT_FALSE(registry.Remove(loose, true));
    // Validity depends on the range 1 to 10 alone: 10 is valid although nobody holds it.
    EXPECT_FALSE(registry.IsValidHandle(0));
    EXPECT_TRUE(registry.IsValidHandle(10));
    EXPECT_FALSE(registry.IsValidHandle(11));
    EXPECT_EQ(registry.Find(0), nullptr);
    EXPECT_EQ(registry.Find(11), nullptr);
    EXPECT_EQ(registry.Find(-3), nullptr);
    // Before any number was given out.
    EXPECT_FALSE(registry.IsAssigned(1));
    EXPECT_EQ(registry.Find(1), nullptr);
    int32_t none = 0;
    // Starts non-null to show that an unsuccessful FindNext resets the pointer.
    TWDBHandleObject* nothing = &loose;
    EXPECT_FALSE(registry.FindNext(none, nothing));
    EXPECT_EQ(nothing, nullptr);
    // A number set by hand was never registered here, and removing it must change nothing.
    loose.SetHandle(4);
    registry.RemoveExisting(loose);
    EXPECT_FALSE(registry.IsAssigned(4));
    loose.SetHandle(0);

    TWDBHandleObject a, b;
    registry.Add(a, false);
    registry.Add(b, false);
    // The search starts after n, so 0 finds 1, 1 finds 2, and 2 finds nothing.
    int32_t n = 0;
    TWDBHandleObject* found = nullptr;
    ASSERT_TRUE(registry.FindNext(n, found));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(found, &a);
    ASSERT_TRUE(registry.FindNext(n, found));
    EXPECT_EQ(found, &b);
    EXPECT_FALSE(registry.FindNext(n, found));
    EXPECT_EQ(found, nullptr);
    registry.Remove(a, false);
    registry.Remove(b, false);
}

TEST(HandleObjectsTest, SecondRegistryKeepsTheNumber) {
    TWDBHandleObjects first(16, false);
    TWDBHandleObjects second(16, false);
    TWDBHandleObject a, b;
    first.Add(a, false);
    first.Add(b, false);
    second.AddExisting(b);
    EXPECT_EQ(second.Find(2), &b);
    EXPECT_FALSE(second.IsAssigned(1));
    // The number has to survive, since the first registry still knows b by it and needs it for its
    // own Remove.
    second.RemoveExisting(b);
    EXPECT_EQ(b.Handle(), 2);
    EXPECT_EQ(second.Find(2), nullptr);
    first.Remove(a, false);
    first.Remove(b, false);
}

TEST(HandleObjectsTest, HighNumbersAreFoundWalkedAndRemoved) {
    TWDBHandleObjects registry(16384, false);
    TWDBHandleObject low, middle, high;
    low.SetHandle(3);
    middle.SetHandle(300);
    high.SetHandle(16384);
    // Registered out of order on purpose; the walk below must still be ascending. 16384 equals the
    // capacity and is the last valid number.
    for (TWDBHandleObject* object : {&high, &low, &middle}) {
        registry.AddExisting(*object);
    }
    EXPECT_EQ(registry.Find(16384), &high);
    EXPECT_FALSE(registry.IsAssigned(16383));
    std::vector<int32_t> walked;
    int32_t n = 0;
    TWDBHandleObject* found = nullptr;
    while (registry.FindNext(n, found)) {
        walked.push_back(n);
    }
    EXPECT_EQ(walked, (std::vector<int32_t>{3, 300, 16384}));
    // The lowest free number is given out next, below and above the numbers in use.
    TWDBHandleObject added;
    registry.Add(added, false);
    EXPECT_EQ(added.Handle(), 1);
    for (TWDBHandleObject* object : {&high, &low, &middle, &added}) {
        registry.RemoveExisting(*object);
    }
    n = 0;
    EXPECT_FALSE(registry.FindNext(n, found));
    EXPECT_FALSE(registry.IsAssigned(16384));
}

TEST(HandleObjectsTest, HandleLocksAreWriteLocks) {
    TWDBHandleObjects registry(4098, true);
    TWDBHandleObject a, b;
    registry.Add(a, true);
    registry.Add(b, false);
    // Add with true has already taken the lock of number 1, so a second request is refused.
    EXPECT_FALSE(registry.LockHandle(a, 1, 0)) << "a new handle added with its lock";
    EXPECT_TRUE(registry.LockHandle(b, 1, 0));
    EXPECT_TRUE(registry.UnlockHandle(b));
    EXPECT_FALSE(registry.UnlockHandle(b));
    // Remove with unlock frees the lock for the number's next owner.
    EXPECT_TRUE(registry.Remove(a, true));
    TWDBHandleObject c;
    registry.Add(c, true);
    EXPECT_EQ(c.Handle(), 1);
    // Success here proves that Add took the lock for c, which was given a's old number.
    EXPECT_TRUE(registry.UnlockHandle(c));
    registry.Remove(b, false);
    registry.Remove(c, false);

    TWDBHandleObjects withoutLocks(8, false);
    TWDBHandleObject d;
    // Without locks the request in Add is ignored, while LockHandle and UnlockHandle both return
    // false.
    withoutLocks.Add(d, true);
    EXPECT_FALSE(withoutLocks.LockHandle(d, 1, 0));
    EXPECT_FALSE(withoutLocks.UnlockHandle(d));
    withoutLocks.Remove(d, false);
}

TEST(HandleObjectsTest, ClearTakesNoLocksBackForSelfRemovingObjects) {
    // An object whose destructor removes itself finds its bit already clear.
    struct SelfRemoving : TWDBHandleObject {
        TWDBHandleObjects* Owner = nullptr;
        bool* Removed = nullptr;
        ~SelfRemoving() override { *Removed = Owner->Remove(*this, true); }
    };
    // Starts true, so a false afterwards proves that the destructor ran and that its Remove found
    // nothing registered.
    bool removed = true;
    TWDBHandleObjects registry(8, true);
    auto* object = new SelfRemoving;
    object->Owner = &registry;
    object->Removed = &removed;
    registry.Add(*object, true);
    registry.Clear();
    EXPECT_FALSE(removed);
    EXPECT_FALSE(registry.IsAssigned(1));
    TWDBHandleObject next;
    registry.Add(next, false);
    EXPECT_EQ(next.Handle(), 1);
    registry.Remove(next, false);
}

}  // namespace
}  // namespace wrendb
