#pragma once
// Collections of items: `TCollection` owns its items (created by the collection's own
// `CreateItem`, so a derived collection chooses the item class), keeps them in order and reports
// changes through `Update`, batched by BeginUpdate/EndUpdate. `TNamedItem` adds a name and
// `TDefCollection` is the base of the field and index definition collections: it belongs to a
// data set, finds items by name without regard to case and carries the up-to-date mark.
//
// Used by TFieldDefs, TIndexDefs, TParams here and by the engines' definition and parameter
// collections. Items are owned by their collection; pointers to items stay valid until the item
// is deleted or the collection cleared. Not thread-safe.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class TCollection;
class TDataSet;

class TCollectionItem {
public:
    explicit TCollectionItem(TCollection* collection) : FCollection(collection) {}
    virtual ~TCollectionItem() = default;

    TCollectionItem(const TCollectionItem&) = delete;
    TCollectionItem& operator=(const TCollectionItem&) = delete;

    TCollection* Collection() const { return FCollection; }
    // Position in the collection; -1 when not in one.
    int Index() const;
    // Moves the item within its collection.
    void SetIndex(int index);
    virtual std::u16string DisplayName() const { return std::u16string(); }

protected:
    // Tells the collection that this item (or, with allItems, the whole collection) changed.
    void Changed(bool allItems);

private:
    TCollection* FCollection;
};

class TCollection {
public:
    TCollection() = default;
    virtual ~TCollection() = default;

    TCollection(const TCollection&) = delete;
    TCollection& operator=(const TCollection&) = delete;

    int Count() const { return int(FItems.size()); }
    // Raises EDatabaseError "Field index out of range" outside 0..Count-1.
    TCollectionItem* Item(int index) const;
    // A new item made by CreateItem, appended / inserted at `index` (clamped to 0..Count).
    TCollectionItem& Add();
    TCollectionItem& Insert(int index);
    void Delete(int index);
    void Clear();
    int IndexOf(const TCollectionItem* item) const;
    void Move(int from, int to);

    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

protected:
    virtual std::unique_ptr<TCollectionItem> CreateItem() = 0;
    // A change of `item`, or of the whole collection when null; runs when no update is open.
    virtual void Update(TCollectionItem* item);
    void Changed(TCollectionItem* item);

private:
    friend class TCollectionItem;
    std::vector<std::unique_ptr<TCollectionItem>> FItems;
    int FUpdateCount = 0;
    bool FPendingChange = false;
};

// Name compare of the layer (field, index and parameter names): equal without regard to case.
bool SameName(std::u16string_view a, std::u16string_view b);
// The names of a ";"-separated list, blanks around each trimmed, empty ones left out.
std::vector<std::u16string_view> SplitNameList(std::u16string_view names);

class TNamedItem : public TCollectionItem {
public:
    using TCollectionItem::TCollectionItem;
    const std::u16string& Name() const { return FName; }
    virtual void SetName(std::u16string name);
    std::u16string DisplayName() const override { return FName; }

private:
    std::u16string FName;
};

class TDefCollection : public TCollection {
public:
    explicit TDefCollection(TDataSet* dataSet) : FDataSet(dataSet) {}

    TDataSet* DataSet() const { return FDataSet; }
    // The first item of that name (without regard to case), or null.
    TNamedItem* Find(std::u16string_view name) const;
    int IndexOf(std::u16string_view name) const;
    using TCollection::IndexOf;
    std::vector<std::u16string> ItemNames() const;

    // Whether the collection reflects the data set's structure (cleared by property changes).
    bool Updated() const { return FUpdated; }
    void SetUpdated(bool updated) { FUpdated = updated; }

    // Called after every change outside an update bracket.
    std::function<void(TDefCollection&)> OnUpdate;

protected:
    void Update(TCollectionItem* item) override;

private:
    TDataSet* FDataSet;
    bool FUpdated = false;
};

}  // namespace platform
