/*
 * Exercises value lists and keys through small test subclasses. The helpers build typed values; a
 * list that owns its values frees them and creates new ones while loading, whereas a key here just
 * points at values the test keeps alive. The tests edit, copy, compare and stream these
 * containers, then check contents, addresses and raw bytes to tell a copied value from a shared
 * one.
 */
#include "engines/wrendb/foundation/wdb_values.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engines/wrendb/foundation/wdb_contained_value.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using T = TWDBDataType;

std::unique_ptr<TWDBContainedValue> Integer(int32_t n) {
    auto value = std::make_unique<TWDBContainedValue>(kCharSetUnicode);
    value->SetDataType(T::Integer);
    value->SetAsInteger(n);
    return value;
}

std::unique_ptr<TWDBContainedValue> Text(std::u16string_view text, int32_t collation = 0) {
    auto value = std::make_unique<TWDBContainedValue>(kCharSetUnicode);
    value->SetDataType(T::Char);
    value->SetCollation(collation);
    value->SetAsString(text);
    return value;
}

// A list that makes contained integers for the positions a stream brings.
class IntegerList : public TWDBValues {
public:
    IntegerList() : TWDBValues(kCharSetUnicode) {}
    std::unique_ptr<TWDBValue> CreateValue(int32_t) override { return Integer(0); }
};

// A key over values owned by the test, with a collation and direction per position.
class TestKey : public TWDBKeyValues {
public:
    TestKey() : TWDBKeyValues(kCharSetUnicode) {}
    std::vector<int32_t> Collations;
    std::vector<bool> Descending;
    int32_t RowID = 0;

    // Positions past the end of the vector fall back to collation 0, so a test sets just the
    // positions it cares about. IsDescending does the same with false.
    int32_t GetCollation(int32_t index) const override {
        return index < static_cast<int32_t>(Collations.size()) ? Collations[index] : 0;
    }
    bool IsDescending(int32_t index) const override {
        return index < static_cast<int32_t>(Descending.size()) && Descending[index];
    }
    int32_t GetKeyRowID() const override { return RowID; }
    void SetKeyRowID(int32_t rowID) override { RowID = rowID; }
};

TEST(ValuesTest, ListEditingKeepsOrderAndNeverFreesOnDelete) {
    IntegerList list;
    for (int32_t n : {1, 2, 3}) {
        list.Add(Integer(n));
    }
    // Capacity comes in multiples of 8: three values give 8, ten give 16 further down.
    EXPECT_EQ(list.Capacity(), 8);
    // Delete hands the pointer back to the caller, who must free it; the unique_ptr takes over
    // that duty.
    std::unique_ptr<TWDBValue> removed(list.Delete(0));
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->GetAsInteger(), 1);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Item(0)->GetAsInteger(), 2);
    EXPECT_EQ(list.Item(1)->GetAsInteger(), 3);
    // An index equal to Count yields null instead of an error.
    EXPECT_EQ(list.Item(2), nullptr);
    // release() gives the value back to the list, which owns it again. Inserting at 0 moves 2 and
    // 3 up by one.
    list.Insert(0, removed.release());
    EXPECT_EQ(list.Item(0)->GetAsInteger(), 1);
    EXPECT_EQ(list.Count(), 3);
    // Nulling keeps the three positions, so the seven values added next make ten. The cut to 8
    // then drops 9 and 10, and index 7 holds 8.
    list.SetAllNull();
    EXPECT_TRUE(list.Item(2)->IsNull());
    for (int32_t n = 4; n <= 10; ++n) {
        list.Add(Integer(n));
    }
    EXPECT_EQ(list.Capacity(), 16);
    list.SetCapacity(3);  // rounded to 8, below Count: the values beyond are freed
    EXPECT_EQ(list.Capacity(), 8);
    EXPECT_EQ(list.Count(), 8);
    EXPECT_EQ(list.Item(7)->GetAsInteger(), 8);
    IntegerList empty;
    EXPECT_EQ(empty.Delete(0), nullptr);
}

TEST(ValuesTest, StreamFormIsACountThenTheValues) {
    IntegerList list;
    list.Add(Integer(5));
    list.Add(Integer(-1));
    TWDBMemoryStream stream(kCharSetUnicode);
    list.SaveToStream(stream);
    // The count takes four bytes, lowest byte first. Each integer follows as a zero byte and four
    // value bytes, so -1 ends in four 0xFF. Two values give 4 + 2 * 5 = 14 bytes.
    EXPECT_EQ(std::vector<uint8_t>(stream.Bytes().begin(), stream.Bytes().end()),
              (std::vector<uint8_t>{2, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Writing leaves the position at the end, so it must go back to 0 before the load.
    stream.SetPosition(0);
    IntegerList loaded;
    loaded.LoadFromStream(stream);
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.Compare(list, 0, false), 0);
    EXPECT_EQ(loaded.Item(1)->GetAsInteger(), -1);

    TWDBMemoryStream hostile(kCharSetUnicode);
    // The stream holds a count of 1073741824 and not one value after it. The load must throw
    // EWDBException with kErrorValue; returning normally reaches FAIL.
    hostile.WriteInteger(1 << 30);
    hostile.SetPosition(0);
    try {
        loaded.LoadFromStream(hostile);
        FAIL() << "a count beyond the stream";
    } catch (const EWDBException& e) {
        EXPECT_EQ(e.ErrorCode(), kErrorValue);
    }
}

TEST(ValuesTest, ReferringListsCopyReferences) {
    IntegerList owner;
    owner.Add(Integer(1));
    owner.Add(Integer(2));
    TWDBValues references(kCharSetUnicode, false);
    // The slots are made before Assign, which then fills them with the owner's pointers, as the
    // address comparison below shows.
    references.SetCount(2);
    references.Assign(owner);
    EXPECT_EQ(references.Item(1), owner.Item(1));
    references.ClearReferences();
    EXPECT_EQ(references.Count(), 0);
    EXPECT_EQ(owner.Item(1)->GetAsInteger(), 2) << "not freed by the referring list";

    IntegerList copy;
    // An owning list takes over the content instead: its 0 becomes 1, while the address stays
    // different from the owner's value.
    copy.Add(Integer(0));
    copy.Assign(owner);
    EXPECT_EQ(copy.Item(0)->GetAsInteger(), 1);
    EXPECT_NE(copy.Item(0), owner.Item(0));
}

TEST(ValuesTest, KeysCompareUnderCollationsDirectionsAndPartialLength) {
    std::vector<std::unique_ptr<TWDBValue>> store;
    // Builds a key and parks its values in store. The raw pointer must be added before the move,
    // which leaves value null. The pointer stays good afterwards because moving a unique_ptr does
    // not move the object, and store, declared first, outlives the keys.
    const auto key = [&store](std::vector<std::unique_ptr<TWDBContainedValue>> values) {
        auto result = std::make_unique<TestKey>();
        for (auto& value : values) {
            result->Add(value.get());
            store.push_back(std::move(value));
        }
        return result;
    };
    // Filled with push_back because a braced list would have to copy its elements, and a
    // unique_ptr cannot be copied.
    std::vector<std::unique_ptr<TWDBContainedValue>> a1;
    a1.push_back(Integer(1));
    std::vector<std::unique_ptr<TWDBContainedValue>> a2;
    a2.push_back(Integer(2));
    auto one = key(std::move(a1));
    auto two = key(std::move(a2));
    EXPECT_EQ(one->Compare(*two, 0, false), -1);
    // Direction is set on the left key alone, and that is enough to turn -1 into 1: the key on
    // which Compare is called supplies the directions. The collation set on apples below works the
    // same way.
    one->Descending = {true};
    EXPECT_EQ(one->Compare(*two, 0, false), 1);

    // German: "ä" sorts with "a", before "b"; binary puts it after "z".
    std::vector<std::unique_ptr<TWDBContainedValue>> t1;
    t1.push_back(Text(u"äpfel"));
    std::vector<std::unique_ptr<TWDBContainedValue>> t2;
    t2.push_back(Text(u"birnen"));
    auto apples = key(std::move(t1));
    auto pears = key(std::move(t2));
    EXPECT_EQ(apples->Compare(*pears, 0, false), 1);
    apples->Collations = {0x0407};
    EXPECT_EQ(apples->Compare(*pears, 0, false), -1);

    // A partial last part: "Birne" matches "birnen" on its first 5 characters, ignoring case.
    std::vector<std::unique_ptr<TWDBContainedValue>> p1;
    p1.push_back(Text(u"Birne"));
    auto partial = key(std::move(p1));
    // Length 0 compares whole values, so the sixth character of "birnen" makes a difference. With
    // length 5 and case ignored the keys match; with case respected, "b" against "B" tells them
    // apart again.
    EXPECT_NE(pears->Compare(*partial, 0, true), 0);
    EXPECT_EQ(pears->Compare(*partial, 5, true), 0);
    EXPECT_NE(pears->Compare(*partial, 5, false), 0);

    TestKey empty;
    // An empty key on either side gives -1, so swapping the two does not turn the sign.
    EXPECT_EQ(empty.Compare(*one, 0, false), -1);
    EXPECT_EQ(one->Compare(empty, 0, false), -1);

    // The row id travels with the key.
    one->RowID = 77;
    TWDBMemoryStream stream(kCharSetUnicode);
    one->SaveToStream(stream);
    stream.SetPosition(0);
    TestKey loaded;
    // The key refers to values instead of owning them, so it is given one to load into. The loaded
    // 1 shows up in slot itself.
    auto slot = Integer(0);
    loaded.Add(slot.get());
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.RowID, 77);
    EXPECT_EQ(slot->GetAsInteger(), 1);
    TestKey assigned;
    // As with the referring list above, the slot must be there before Assign; it then shares the
    // value of one, and the row id comes along.
    assigned.SetCount(1);
    assigned.Assign(*one);
    EXPECT_EQ(assigned.RowID, 77);
    EXPECT_EQ(assigned.Item(0), one->Item(0));
}

}  // namespace
}  // namespace wrendb
