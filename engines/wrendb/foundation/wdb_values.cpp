/*
 * Keeps raw value pointers in an array whose size is the capacity, with a separate count of those
 * in use. Lowering the count leaves the objects in their slots, so a later load can refill them
 * instead of creating new ones. Adding and inserting grow the array first and then write the slot,
 * while the ownership flag decides whether dropping a slot also deletes its value. The key list
 * reuses this storage and stream form, appends its row number, and replaces the comparison with
 * one that knows direction.
 */
#include "engines/wrendb/foundation/wdb_values.h"

#include <algorithm>

#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

namespace {
constexpr int32_t kCapacityStep = 8;
}

TWDBValues::TWDBValues(int32_t charSet, bool ownsValues)
    : FCharSet(charSet), FOwnsValues(ownsValues) {}

TWDBValues::~TWDBValues() {
    if (FOwnsValues) {
        Clear();
    }
}

// The bound is the capacity, not Count, and Count does not change. A negative index becomes a huge
// size_t, so at() throws std::out_of_range for it as well.
void TWDBValues::SetItem(int32_t index, TWDBValue* value) {
    TWDBValue*& slot = FItems.at(static_cast<size_t>(index));
    // Storing the pointer that is already there must not delete it, or the slot would be left
    // dangling.
    if (FOwnsValues && slot != value) {
        delete slot;
    }
    slot = value;
}

std::unique_ptr<TWDBValue> TWDBValues::CreateValue(int32_t /*index*/) {
    return nullptr;
}

// Shrinking only lowers Count; the values above it stay in their slots until they are reused,
// Clear runs or the capacity shrinks. Growing from empty to 10 gives 16 slots, and the new ones
// hold nullptr.
void TWDBValues::SetCount(int32_t n) {
    n = std::max(n, 0);
    if (n > Capacity()) {
        SetCapacity(n);
    }
    FCount = n;
}

void TWDBValues::SetCapacity(int32_t n) {
    n = static_cast<int32_t>(RoundUpToGranularity(std::max(n, 0), kCapacityStep));
    if (n < Capacity()) {
        // The slots are raw pointers, so resize alone would drop them without freeing. With
        // capacity 24, Count 20 and a request for 10, n becomes 16: slots 16 to 23 are freed and
        // Count falls to 16.
        for (int32_t i = n; i < Capacity(); ++i) {
            if (FOwnsValues) {
                delete FItems[static_cast<size_t>(i)];
            }
        }
        if (FCount > n) {
            FCount = n;
        }
    }
    FItems.resize(static_cast<size_t>(n), nullptr);
}

void TWDBValues::Add(TWDBValue* value) {
    if (FCount >= Capacity()) {
        SetCapacity(FCount + 1);
    }
    FItems[static_cast<size_t>(FCount)] = value;
    ++FCount;
}

void TWDBValues::Insert(int32_t index, TWDBValue* value) {
    // An index outside the range is clamped rather than refused: a negative one inserts at the
    // front, one past Count appends.
    index = std::clamp(index, 0, FCount);
    if (FCount >= Capacity()) {
        SetCapacity(FCount + 1);
    }
    // The source and target overlap and the shift is upward, so the move runs from the back. With
    // Count 3 and index 1, slot 2 goes to 3 and then slot 1 to 2. Growth has to come first,
    // because slot Count must exist and resizing invalidates iterators.
    std::move_backward(FItems.begin() + index, FItems.begin() + FCount,
                       FItems.begin() + FCount + 1);
    FItems[static_cast<size_t>(index)] = value;
    ++FCount;
}

TWDBValue* TWDBValues::Delete(int32_t index) {
    if (FCount == 0 || index < 0 || index >= FCount) {
        return nullptr;
    }
    TWDBValue* removed = FItems[static_cast<size_t>(index)];
    std::move(FItems.begin() + index + 1, FItems.begin() + FCount, FItems.begin() + index);
    // After the shift the last value sits in two slots. Emptying the old one keeps Clear from
    // deleting the same object twice.
    FItems[static_cast<size_t>(FCount - 1)] = nullptr;
    --FCount;
    return removed;
}

// For an owning list this gives up the values, so the caller must hold the pointers elsewhere.
// Slots from Count up are not touched.
void TWDBValues::ClearReferences() {
    std::fill(FItems.begin(), FItems.begin() + FCount, nullptr);
    FCount = 0;
}

void TWDBValues::SetAllNull() {
    for (int32_t i = 0; i < FCount; ++i) {
        if (TWDBValue* value = FItems[static_cast<size_t>(i)]) {
            value->SetNull(true);
        }
    }
}

// The array keeps its size, so the capacity is unchanged and refilling needs no new allocation. It
// is not virtual, so the destructor can call it without reaching a descendant.
void TWDBValues::Clear() {
    // Values beyond Count (left by a shorter load) are owned too.
    for (int32_t i = Capacity() - 1; i >= 0; --i) {
        TWDBValue*& slot = FItems[static_cast<size_t>(i)];
        if (FOwnsValues) {
            delete slot;
        }
        slot = nullptr;
    }
    FCount = 0;
}

void TWDBValues::Assign(const TWDBValues& other) {
    // Values are copied into existing objects: Count stays as it was, and positions that are empty
    // on either side are skipped.
    if (FOwnsValues) {
        const int32_t n = std::min(FCount, other.FCount);
        for (int32_t i = 0; i < n; ++i) {
            TWDBValue* target = FItems[static_cast<size_t>(i)];
            const TWDBValue* source = other.FItems[static_cast<size_t>(i)];
            if (target != nullptr && source != nullptr) {
                target->Assign(*source);
            }
        }
        return;
    }
    if (Capacity() < other.FCount) {
        SetCapacity(other.FCount);
    }
    std::copy(other.FItems.begin(), other.FItems.begin() + other.FCount, FItems.begin());
    std::fill(FItems.begin() + FCount, FItems.end(), nullptr);
}

// Both lists need a non-null value in every slot below the shorter Count, since the pointers are
// dereferenced unchecked. With 2 values here and 3 in the other list, positions 0 and 1 are
// compared, compareLength is never used because position 2 is not reached, and an equal prefix
// returns 0.
int TWDBValues::Compare(const TWDBValues& other, int32_t compareLength, bool ignoreCase) const {
    const int32_t n = std::min(FCount, other.FCount);
    for (int32_t i = 0; i < n; ++i) {
        const TWDBValue& value = *FItems[static_cast<size_t>(i)];
        const TWDBValue& otherValue = *other.FItems[static_cast<size_t>(i)];
        const int result =
            value.IsText()
                ? value.Compare(otherValue, i == other.FCount - 1 ? compareLength : 0, ignoreCase,
                                value.Collation())
                : value.Compare(otherValue, 0, false, 0);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

void TWDBValues::SaveToStream(TWDBMemoryStream& stream) const {
    stream.WriteInteger(FCount);
    for (int32_t i = 0; i < FCount; ++i) {
        FItems[static_cast<size_t>(i)]->SaveToStream(stream);
    }
}

int32_t TWDBValues::ReadCount(TWDBMemoryStream& stream) {
    const int32_t n = stream.ReadInteger();
    // Every value takes at least its NULL byte.
    if (n < 0 || n > stream.GetRemaining()) {
        RaiseWDBError(kErrorValue, texts::kValue,
                      {texts::kValueKind, IntegerToStr(n), texts::kConversion});
    }
    return n;
}

// Existing objects are refilled in place, and objects above the new Count are kept. The count is
// checked before the capacity grows, so a damaged stream cannot cause a huge allocation.
void TWDBValues::LoadFromStream(TWDBMemoryStream& stream) {
    const int32_t n = ReadCount(stream);
    if (Capacity() < n) {
        SetCapacity(n);
    }
    FCount = n;
    for (int32_t i = 0; i < n; ++i) {
        TWDBValue*& slot = FItems[static_cast<size_t>(i)];
        if (slot == nullptr && FOwnsValues) {
            // The slot takes over the new object, which the list later deletes. If CreateValue
            // returns nullptr, the slot stays empty and nothing is read for that position.
            slot = CreateValue(i).release();
        }
        if (slot != nullptr) {
            slot->LoadFromStream(stream);
        }
    }
}

// ---- Key lists ------------------------------------------------------------------------------

void TWDBKeyValues::Assign(const TWDBValues& other) {
    TWDBValues::Assign(other);
    // A plain value list has no row number, so assigning from one leaves the current row number as
    // it is.
    if (const auto* key = dynamic_cast<const TWDBKeyValues*>(&other)) {
        SetKeyRowID(key->GetKeyRowID());
    }
}

int TWDBKeyValues::Compare(const TWDBValues& other, int32_t compareLength,
                           bool ignoreCase) const {
    const int32_t n = std::min(Count(), other.Count());
    // Two empty keys also give -1, so here a zero result means that at least one position was
    // compared and all compared positions matched.
    if (n == 0) {
        return -1;
    }
    for (int32_t i = 0; i < n; ++i) {
        const TWDBValue& value = *Item(i);
        const TWDBValue& otherValue = *other.Item(i);
        int result = value.IsText() ? value.Compare(otherValue,
                                                    i == other.Count() - 1 ? compareLength : 0,
                                                    ignoreCase, GetCollation(i))
                                    : value.Compare(otherValue, 0, false, 0);
        if (result != 0) {
            // Only the sign flips: a value that sorts later in plain order, result 1, gives -1 at
            // a descending position and so comes first.
            return IsDescending(i) ? -result : result;
        }
    }
    return 0;
}

void TWDBKeyValues::SaveToStream(TWDBMemoryStream& stream) const {
    TWDBValues::SaveToStream(stream);
    stream.WriteInteger(GetKeyRowID());
}

void TWDBKeyValues::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBValues::LoadFromStream(stream);
    // The row number follows the values in the stream, so it must be read after them, mirroring
    // SaveToStream.
    SetKeyRowID(stream.ReadInteger());
}

}  // namespace wrendb
