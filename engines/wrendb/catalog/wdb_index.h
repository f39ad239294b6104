#pragma once
// `TWDBIndex`, `TWDBIndexes`, `TWDBIndexColumn`, `TWDBIndexColumns`: the definition of the
// indexes of a table: a normal index, an index that enforces a constraint (primary key,
// foreign key, unique), or a text index over character columns whose words come from a word
// generator and, optionally, a text filter chosen per row. The storage layer takes the key
// size and the page-size requirement computed here.
//
// Key size: text index CharSetCharSize x IndexedWordLength + 3; else the sum of Size + 1 of
// the key columns. MinPageSize = KeySize x 4 + 51 rounded up to a multiple of 8.
//
// Stored records, after the base record (V = the catalog's version, raw fixed point):
//   TWDBIndexColumn   int32 ColumnID, int32 Collation, bool FollowsColumnCollation,
//                     bool Descending (an index column has no name of its own)
//   TWDBIndexColumns  the list record (int32 count, then the items)
//   TWDBIndex         int32 Type; the columns' list record; Type 1-3: int32
//                     OwnerConstraintID; Type 4: int32 IndexedWordLength, int32
//                     FilterTypeColumnID, then V >= 20300 string WordGeneratorName, else int32
//                     WordGeneratorID; Type 0: nothing more
// Short forms: an index column writes the base short form, its column's name and Collation; an
// index the base short form, Type, the columns' short records and (text) IndexedWordLength.
//
// Cached references (column, owner constraint, filter-type column, word generator) are found
// on first use (401 when missing) and forgotten by ClearDependencies. One session at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/catalog/wdb_catalog_object.h"

namespace wrendb {

class TWDBBaseTable;
class TWDBColumn;
class TWDBColumns;
class TWDBConstraint;
class TWDBExprToken;
class TWDBIndex;
class TWDBWordGenerator;
class TWDBWordList;

// Index types (stored).
constexpr int32_t kIndexNormal = 0;
constexpr int32_t kIndexPrimaryKey = 1;
constexpr int32_t kIndexForeignKey = 2;
constexpr int32_t kIndexUnique = 3;
constexpr int32_t kIndexText = 4;
constexpr int32_t kMaxIndexes = 512;
constexpr int32_t kMaxIndexedWordLength = 1024;
constexpr int32_t kDefaultIndexedWordLength = 30;
// The case-insensitive option of a collation id.
constexpr int32_t kCollationCaseInsensitive = 1 << 20;

class TWDBIndexColumn : public TWDBCatalogObject {
public:
    explicit TWDBIndexColumn(TWDBCatalog* catalog) : TWDBCatalogObject(catalog) {}

    bool HasName() const override { return false; }
    // The column's name.
    std::u16string GetName() const override;
    std::u16string GetObjectType() const override { return u"index column"; }
    int64_t GetVersion() const override;
    int32_t GetCharacterSet() const override;
    void ClearDependencies() override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void Validate() override;
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;

    // Cached; else ColumnID in the table's columns (401 when missing).
    virtual TWDBColumn& GetColumn();
    // The column when it can be found, else null (never raises).
    TWDBColumn* FindColumn();
    [[noreturn]] virtual void RaiseBlobInIndex() const;
    [[noreturn]] virtual void RaiseNotTextColumn() const;

    // Takes the column; a new column ID also takes its collation (case-insensitive in a text
    // index) and follows it.
    void SetColumn(TWDBColumn& column);
    void SetCollation(int32_t id);
    void SetDescending(bool on);
    // After column was altered (same ID): the collation follows it.
    void FollowColumn(TWDBColumn& column);

    int32_t ColumnID() const noexcept { return FColumnID; }
    void SetColumnID(int32_t id) noexcept {
        if (FColumnID != id) {
            FColumnID = id;
            NoteChange();
        }
    }
    int32_t Collation() const noexcept { return FCollation; }
    bool FollowsColumnCollation() const noexcept { return FFollowsColumnCollation; }
    bool Descending() const noexcept { return FDescending; }
    // The index this column belongs to (null when detached).
    TWDBIndex* OwnerIndex() const;

private:
    bool IsTextIndex() const;

    TWDBColumn* FColumn = nullptr;
    int32_t FColumnID = 0;
    int32_t FCollation = 0;
    bool FFollowsColumnCollation = false;
    bool FDescending = false;
};

class TWDBIndexColumns : public TWDBCatalogObjects {
public:
    explicit TWDBIndexColumns(TWDBCatalog* catalog) : TWDBCatalogObjects(catalog) {}

    std::u16string GetObjectType() const override { return u"index column"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override;
    bool IsDuplicate(const TWDBConfigObject&, const TWDBConfigObject&) const override {
        return false;
    }
    std::u16string GetSQLSeparator() const override { return u", "; }
    std::u16string GetSystemTableName() const override { return u"IndexColumns"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
    void Validate() override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    void ItemsChanged() override { ComputeKeySize(); }

    TWDBIndexColumn& Items(int32_t position) const {
        return static_cast<TWDBIndexColumn&>(GetItem(position));
    }
    // A new index column on column, added.
    TWDBIndexColumn& AddColumn(TWDBColumn& column, bool descending = false);

    void ComputeKeySize();
    void ComputeMinPageSize();
    void SetKeySize(int32_t size);
    int32_t KeySize() const noexcept { return FKeySize; }
    int32_t MinPageSize() const noexcept { return FMinPageSize; }

private:
    int32_t FKeySize = 0;
    int32_t FMinPageSize = 0;
};

class TWDBIndex : public TWDBCatalogObject {
public:
    explicit TWDBIndex(TWDBCatalog* catalog);
    ~TWDBIndex() override;

    std::u16string GetObjectType() const override { return u"index"; }
    void SetInternal(bool value) override;
    void SetSystem(bool value) override;
    void SetTransient(bool value) override;
    void SetTemporary(bool value) override;
    void ClearDependencies() override;
    void ResetState() override;
    TWDBConfigObject& GetReferencingObject() override;
    void AddToSelection(TWDBSelectedConfigObjects& selection) override;
    // 200 also for an index that a constraint owns.
    void CheckNotSystem() const override;
    void BuildDependencies() override;
    void AddDependentsTo(TWDBConfigObject& obj) override;
    void ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) override;
    void RenameReference(TWDBConfigObject& obj, std::u16string_view newName) override;
    void ReleaseReference(TWDBConfigObject& obj) override;
    void SetDifferenceState(int32_t kind, TWDBConfigObject* other, char16_t terminator) override;
    int64_t GetMemorySize() const override;
    int32_t GetObjectCount() const override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void Validate() override;
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    std::u16string GetAlterSQL() override { return FAlterSQL; }
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;

    [[noreturn]] virtual void RaiseWordSizeBelowMinimum() const;
    [[noreturn]] virtual void RaiseWordSizeAboveMaximum() const;
    [[noreturn]] virtual void RaiseFilterTypeColumnNotChar() const;

    void SetType(int32_t type);
    void SetOwnerConstraint(TWDBConfigObject* constraint);
    // Found by ID among the base table's constraints (401 when missing); null for an index
    // without owner constraint.
    TWDBConstraint* GetOwnerConstraint(bool raiseIfMissing = true);
    void SetIndexedWordLength(int32_t n);
    void SetFilterTypeColumn(TWDBColumn* column);
    TWDBColumn* GetFilterTypeColumn();
    // The cached one; else by name (2.03 on) or ID (older); else the configuration's default.
    TWDBWordGenerator* GetWordGenerator();
    void SetWordGenerator(TWDBWordGenerator* generator);
    // The configuration's text filter for filterType applied to text (unchanged without one).
    std::u16string FilterText(std::u16string_view filterType, std::u16string_view text);
    // The words of text cut to IndexedWordLength (header of wdb_word_list.h).
    std::unique_ptr<TWDBWordList> GetWords(std::u16string_view text, bool search);
    std::u16string GetDefinitionSQL(bool withDescription);
    std::u16string GetChangeSQL(TWDBIndex& newIndex);
    // An Internal "__OrderBy", "__Distinct" or "__GroupBy" index of a query result.
    bool IsWorkIndex() const;

    int32_t Type() const noexcept { return FType; }
    bool IsPrimaryKey() const noexcept { return FIsPrimaryKey; }
    TWDBIndexColumns& Columns() const noexcept { return *FColumns; }
    int32_t OwnerConstraintID() const noexcept { return FOwnerConstraintID; }
    int32_t IndexedWordLength() const noexcept { return FIndexedWordLength; }
    int32_t FilterTypeColumnID() const noexcept { return FFilterTypeColumnID; }
    int32_t WordGeneratorID() const noexcept { return FWordGeneratorID; }
    const std::u16string& WordGeneratorName() const noexcept { return FWordGeneratorName; }
    bool Rebuild() const noexcept { return FRebuild; }
    void SetRebuild(bool value) noexcept { FRebuild = value; }
    int32_t KeySize() const noexcept { return FColumns->KeySize(); }
    int32_t MinPageSize() const noexcept { return FColumns->MinPageSize(); }
    // The table owning the index's list (null for other owners).
    TWDBBaseTable* Table() const;
    // The columns of the owning table (or of the stand-alone list).
    TWDBColumns* TableColumns() const;

private:
    int32_t FType = kIndexNormal;
    bool FIsPrimaryKey = false;
    std::unique_ptr<TWDBIndexColumns> FColumns;
    TWDBConstraint* FOwnerConstraint = nullptr;
    int32_t FOwnerConstraintID = 0;
    int32_t FIndexedWordLength = kDefaultIndexedWordLength;
    int32_t FFilterTypeColumnID = 0;
    TWDBColumn* FFilterTypeColumn = nullptr;
    int32_t FWordGeneratorID = 0;
    std::u16string FWordGeneratorName;
    TWDBWordGenerator* FWordGenerator = nullptr;
    bool FRebuild = false;
    std::u16string FAlterSQL;
};

class TWDBIndexes : public TWDBCatalogObjects {
public:
    explicit TWDBIndexes(TWDBCatalog* catalog) : TWDBCatalogObjects(catalog) {}

    std::u16string GetObjectType() const override { return u"index"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override;
    int32_t GetMaxCount() const override { return kMaxIndexes; }
    std::u16string GetSystemTableName() const override { return u"Indexes"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;

    // The columns of the owning table, or those set for a stand-alone list.
    virtual TWDBColumns* GetColumns() const;
    void SetColumns(TWDBColumns* columns) noexcept { FColumns = columns; }

    TWDBIndex& Items(int32_t position) const { return static_cast<TWDBIndex&>(GetItem(position)); }
    int32_t IndexOfType(int32_t type) const;
    // Token: a column reference or a list of them; text indexes never qualify. The position of
    // the qualifying index with the smallest key (the earlier on ties), or -1.
    int32_t FindIndexForColumns(const TWDBExprToken& token) const;
    int32_t FindTextIndex(const TWDBExprToken& token) const;

private:
    TWDBColumns* FColumns = nullptr;
};

}  // namespace wrendb
