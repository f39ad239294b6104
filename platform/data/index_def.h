#pragma once
// Index definitions: name, field list (";"-separated), descending and case-insensitive field
// lists, options, expression. Table components keep them (`TIndexDefs`, owned by the
// component) and the engines extend them with what they store per index. Not thread-safe.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/data/collection.h"
#include "platform/data/db_types.h"

namespace platform {

class TIndexDef : public TNamedItem {
public:
    using TNamedItem::TNamedItem;

    const std::u16string& Fields() const { return FFields; }
    void SetFields(std::u16string value);
    const std::u16string& DescFields() const { return FDescFields; }
    void SetDescFields(std::u16string value);
    const std::u16string& CaseInsFields() const { return FCaseInsFields; }
    void SetCaseInsFields(std::u16string value);
    TIndexOptions Options() const { return FOptions; }
    void SetOptions(TIndexOptions value);
    const std::u16string& Expression() const { return FExpression; }
    void SetExpression(std::u16string value);
    const std::u16string& Source() const { return FSource; }
    void SetSource(std::u16string value) { FSource = std::move(value); }

    virtual void Assign(const TIndexDef& source);

private:
    std::u16string FFields;
    std::u16string FDescFields;
    std::u16string FCaseInsFields;
    TIndexOptions FOptions;
    std::u16string FExpression;
    std::u16string FSource;
};

class TIndexDefs : public TDefCollection {
public:
    explicit TIndexDefs(TDataSet* dataSet) : TDefCollection(dataSet) {}

    TIndexDef& Items(int index) const { return static_cast<TIndexDef&>(*Item(index)); }
    // Raises "Duplicate index name '%s'" when the name is taken.
    TIndexDef& Add(std::u16string_view name, std::u16string_view fields, TIndexOptions options);
    TIndexDef& AddIndexDef() { return static_cast<TIndexDef&>(TCollection::Add()); }
    // Raises "Index '%s' not found".
    TIndexDef& Find(std::u16string_view name) const;
    TIndexDef* FindDef(std::u16string_view name) const {
        return static_cast<TIndexDef*>(TDefCollection::Find(name));
    }
    // The first index whose Fields equal `fields` (case-insensitively named fields), else the
    // first whose Fields begin with them followed by ";" or the end; skips descending and
    // expression indexes, and case-sensitive ones when `caseInsensitive`. Null when none.
    TIndexDef* GetIndexForFields(std::u16string_view fields, bool caseInsensitive) const;
    // Raises "No index for fields '%s'".
    TIndexDef& FindIndexForFields(std::u16string_view fields) const;
    void Assign(const TIndexDefs& source);

    // Refreshes the definitions through OnRefresh (the owning component's loader) and marks
    // them up to date.
    void Update();
    std::function<void(TIndexDefs&)> OnRefresh;

protected:
    std::unique_ptr<TCollectionItem> CreateItem() override {
        return std::make_unique<TIndexDef>(this);
    }
};

}  // namespace platform
