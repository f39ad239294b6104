#pragma once
// `TWDBValues`: an indexed list of values (wdb_value.h) that owns them or only refers to them,
// and `TWDBKeyValues`, the list form of an index key: a collation and a direction per
// position and a row number kept with the key. Index keys, cursor keys, bookmarks (key lists),
// statement and routine parameters (wdb_param_value.h) and row variables build on them.
//
// Slots: Items has Capacity slots (a multiple of 8); the first Count are in use; unused slots
// are nullptr. An owning list deletes its values in Clear, in SetCapacity when shrinking and
// in its destructor; Delete and ClearReferences never free. A list that does not own its
// values only copies references (Assign).
//
// Compare: position by position over the shorter list; texts compare under their own
// collation (a key list: the key's collation at that position) with ignoreCase, and with
// compareLength only at the last position of the other list (a partial match of the last key
// part); a key list negates the result at a descending position; the first difference decides.
//
// Stream form: Integer Count, then each value's form (wdb_value.h); a key list adds its row id
// as an Integer. A count that is negative or larger than the bytes left raises EWDBException
// 1011 before anything is allocated.
//
// One owner thread; not thread-safe.

#include <cstdint>
#include <memory>
#include <vector>

#include "engines/wrendb/foundation/wdb_value.h"

namespace wrendb {

class TWDBMemoryStream;

class TWDBValues {
public:
    // ownsValues is fixed for the list's life (descendants pass their own answer).
    explicit TWDBValues(int32_t charSet, bool ownsValues = true);
    virtual ~TWDBValues();
    TWDBValues(const TWDBValues&) = delete;
    TWDBValues& operator=(const TWDBValues&) = delete;

    int32_t CharSet() const noexcept { return FCharSet; }
    bool OwnsValues() const noexcept { return FOwnsValues; }
    int32_t Count() const noexcept { return FCount; }
    int32_t Capacity() const noexcept { return static_cast<int32_t>(FItems.size()); }
    // The value at a slot (0 <= index < Capacity); nullptr for an empty slot.
    TWDBValue* Item(int32_t index) const { return FItems.at(static_cast<size_t>(index)); }
    // Puts a value into a slot; an owning list takes it (a value already there is freed).
    void SetItem(int32_t index, TWDBValue* value);

    // A new value for a position; nullptr here (descendants create their kind).
    virtual std::unique_ptr<TWDBValue> CreateValue(int32_t index);
    // Count = n (capacity grown to hold it; descendants allocate).
    virtual void SetCount(int32_t n);
    // Appends; an owning list takes the value.
    virtual void Add(TWDBValue* value);
    void Add(std::unique_ptr<TWDBValue> value) { Add(value.release()); }
    // Puts the value at index (0 <= index <= Count), moving the others up.
    virtual void Insert(int32_t index, TWDBValue* value);
    // Removes the value at index, moving the others down; the value is not freed and is
    // returned (an owning list hands it to the caller). nullptr for an empty list.
    virtual TWDBValue* Delete(int32_t index);
    // Forgets the first Count slots without freeing; Count = 0.
    virtual void ClearReferences();
    virtual void SetAllNull();
    // An owning list assigns value by value over the common positions; a referring list
    // copies the other's references into its first Other.Count slots, then empties its slots
    // from its own Count up (the caller sets Count first).
    virtual void Assign(const TWDBValues& other);
    virtual int Compare(const TWDBValues& other, int32_t compareLength, bool ignoreCase) const;
    virtual void SaveToStream(TWDBMemoryStream& stream) const;
    virtual void LoadFromStream(TWDBMemoryStream& stream);

    // Frees every owned value (from the last) and sets Count 0.
    void Clear();
    // Rounds n up to a multiple of 8; shrinking below Count frees what an owning list held
    // beyond and makes Count the new capacity.
    void SetCapacity(int32_t n);

protected:
    // Reads and checks a count of values from the stream.
    static int32_t ReadCount(TWDBMemoryStream& stream);

private:
    int32_t FCharSet;
    bool FOwnsValues;
    int32_t FCount = 0;
    std::vector<TWDBValue*> FItems;
};

// The list form of a key: owns no values; descendants tell the collation and direction of each
// position and keep the row number.
class TWDBKeyValues : public TWDBValues {
public:
    explicit TWDBKeyValues(int32_t charSet) : TWDBValues(charSet, false) {}

    void Assign(const TWDBValues& other) override;
    // -1 when either key is empty.
    int Compare(const TWDBValues& other, int32_t compareLength, bool ignoreCase) const override;
    void SaveToStream(TWDBMemoryStream& stream) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;

    virtual int32_t GetCollation(int32_t index) const = 0;
    virtual bool IsDescending(int32_t index) const = 0;
    virtual int32_t GetKeyRowID() const = 0;
    virtual void SetKeyRowID(int32_t rowID) = 0;
};

}  // namespace wrendb
