#pragma once
// Tables: `TWDBPrivilegedSchemaObject` (the base of tables, views and routines, with the
// user's VERSION number), `TWDBVirtualTable` (columns, indexes, triggers and the table number
// of a table or view) and `TWDBBaseTable` (a stored table with its constraints, page and block
// sizes, buffer sizes, encryption and publishing state and the structure checksum its files
// carry), and their lists: `TWDBVirtualTables` (every table and view of a schema),
// `TWDBBaseTables`, `TWDBTemporaryTables` and `TWDBReferencedTables`.
//
// The storage layer opens a table's files from this definition and lays out every row from its
// columns; the statement side builds and changes these objects and writes them to the catalog
// file.
//
// Stored record of a base table, after the privileged-object record (V = the catalog version;
// every item is written as a reader of version V reads it, so a record written at V reads
// back at V):
//   ITEM                                   FORM        PRESENT WHEN
//   Version                                decimal     V >= 20400
//   Columns, Indexes                       lists       always
//   Triggers                               list        V > 10200
//   TableNumber                            int32       always
//   StructureChecksum                      uint32      always
//   Version (older position)               decimal     V < 20400
//   Encrypted                              byte        always
//   RowSize, IndexPageSize, BlobBlockSize  int32 x 3   always
//   PublishBlockSize                       int32       V >= 20000
//   Constraints                            list        always
//   Triggers (older position)              list        V <= 10200
//   MaxRow/Index/BlobBufferSize            int32 x 3   V > 10400
//   MaxPublishBufferSize                   int32       V >= 20000
//   PublishCompression                     int32       V >= 20000
//   Published                              byte        V >= 20000
//   PublishedOn                            int64       V >= 20000
//   PublishID                              string      V >= 20000
//   PublishValue                           int32       V >= 20400
// Short form (StructureChecksum = CRC-32 of it): the short privileged record, Version, Columns
// and Indexes in short form, Encrypted, RowSize, IndexPageSize, BlobBlockSize,
// PublishBlockSize, PublishCompression, Published. A working copy's index part is, without a
// count, the normal and text indexes and the constraint indexes whose constraint exists.
//
// Lock areas (n = TableNumber): types 1/2 at (n-1)*4096 + 12289, 4096 bytes; types 3/4 at
// (n-1)*4096 + 16793601, 4096 bytes; type 5 at (n-1) + 16789505, 1 byte.
//
// Errors: metadata errors (100) of the table; 400 for a name taken by a table or temporary
// table of the schema; 405 for the 4096th table or view of a schema, raised before the table
// is added. One session at a time.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/catalog/wdb_catalog_object.h"
#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_constraint.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_trigger.h"

namespace wrendb {

class TWDBSchema;

// Limits and lock areas.
constexpr int32_t kMaxTablesAndViews = 4096;
constexpr int64_t kTableSharedLockOffset = 12289;
constexpr int64_t kTableReadWriteLockOffset = 16793601;
constexpr int64_t kTableTransactionLockOffset = 16789505;
constexpr int32_t kMinRowBufferSize = 4096;
constexpr int32_t kMinIndexBufferSize = 8192;
constexpr int32_t kMinBlobBufferSize = 4096;
constexpr int32_t kMinPublishBufferSize = 4096;
// Restructure flags of CompareStorage.
constexpr int32_t kAlterEncryption = 3;
constexpr int32_t kAlterWorkIndex = 0x1009;
constexpr int32_t kAlterIndexPageSize = 0x19;
constexpr int32_t kAlterBlobBlockSize = 0x5;
constexpr int32_t kAlterPublishSettings = 0x21;

class TWDBPrivilegedSchemaObject : public TWDBPrivilegedCatalogObject {
public:
    explicit TWDBPrivilegedSchemaObject(TWDBCatalog* catalog);
    TWDBPrivilegedSchemaObject(TWDBCatalog* catalog, TWDBUser* ownerUser);

    bool HasAttributes() const override { return true; }
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;

    // Fixed point x 10,000; 1.00 at creation.
    int64_t Version() const noexcept { return FVersion; }
    void SetVersion(int64_t version);
    // The schema holding the object's list (null when detached).
    TWDBSchema* GetSchema() const;
    // CR LF DESCRIPTION (when there is one), VERSION, and ATTRIBUTES (when there are any).
    std::u16string OptionClausesSQL() const;
    // The same clauses for what newer changes (description and attributes compared exactly).
    std::u16string ChangedOptionClausesSQL(const TWDBPrivilegedSchemaObject& newer) const;

protected:
    // For the older record position of a base table.
    void SetVersionRaw(int64_t version) noexcept {
        if (FVersion != version) {
            FVersion = version;
            NoteChange();
        }
    }

private:
    int64_t FVersion = 10000;
};

class TWDBVirtualTable : public TWDBPrivilegedSchemaObject {
public:
    explicit TWDBVirtualTable(TWDBCatalog* catalog);
    TWDBVirtualTable(TWDBCatalog* catalog, TWDBUser* ownerUser);
    ~TWDBVirtualTable() override;

    void SetSystem(bool value) override;
    void SetTransient(bool value) override;
    void SetTemporary(bool value) override;
    bool ChecksName() const override { return !FIsWorkingCopy; }
    std::u16string GetObjectType() const override { return u"table or view"; }
    void BuildDependencies() override;
    void RenameDependents(std::u16string_view newName) override;
    void AddDependentsTo(TWDBConfigObject& obj) override;
    void ChangeReferenceID(TWDBConfigObject& obj, int32_t newID) override;
    void RenameReference(TWDBConfigObject& obj, std::u16string_view newName) override;
    void ReleaseReference(TWDBConfigObject& obj) override;
    int64_t GetMemorySize() const override;
    int32_t GetObjectCount() const override;
    void ResetState() override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    void Validate() override;
    void Prepare() override;
    void Unprepare() override;
    bool References(TWDBConfigObject& obj) override;
    int64_t GetLockOffset(int32_t type) const override;
    int64_t GetLockLength(int32_t type) const override;

    void SetTableNumber(int32_t number);
    // Appends the internal INTEGER column "__RowID".
    TWDBColumn& AddRowIDColumn();
    // A new column of the given type, named, added (validated).
    TWDBColumn& AddColumn(std::u16string_view name, TWDBDataType type, int32_t length = 0);

    TWDBColumns& Columns() const noexcept { return *FColumns; }
    TWDBIndexes& Indexes() const noexcept { return *FIndexes; }
    TWDBTriggers& Triggers() const noexcept { return *FTriggers; }
    int32_t TableNumber() const noexcept { return FTableNumber; }
    bool IsWorkingCopy() const noexcept { return FIsWorkingCopy; }
    void SetIsWorkingCopy(bool value) noexcept { FIsWorkingCopy = value; }
    bool CopiedFromTemporary() const noexcept { return FCopiedFromTemporary; }
    void SetCopiedFromTemporary(bool value) noexcept { FCopiedFromTemporary = value; }
    bool HasWorkingCopy() const noexcept { return FHasWorkingCopy; }
    void SetHasWorkingCopy(bool value) noexcept { FHasWorkingCopy = value; }

protected:
    // The working copy of this table in the schema's temporary tables (null when none).
    TWDBVirtualTable* WorkingCopy() const;
    // The parts the dependency hooks pass calls to (constraints added by base tables).
    virtual std::vector<TWDBConfigObject*> Parts() const;
    void SetTableNumberRaw(int32_t number) noexcept {
        if (FTableNumber != number) {
            FTableNumber = number;
            NoteChange();
        }
    }

    bool FHasWorkingCopy = false;

private:
    void Init();

    std::unique_ptr<TWDBColumns> FColumns;
    std::unique_ptr<TWDBIndexes> FIndexes;
    std::unique_ptr<TWDBTriggers> FTriggers;
    int32_t FTableNumber = 0;
    bool FIsWorkingCopy = false;
    bool FCopiedFromTemporary = false;
};

class TWDBReferencedTables;
class TWDBBaseTableObjects;
class TWDBBaseTableDifference;

class TWDBBaseTable : public TWDBVirtualTable {
public:
    // A system information table's row source, called by the session layer.
    using TFillRoutine = std::function<void(TWDBBaseTable& table)>;
    // A new, empty list of the kind whose DefineSystemTable gives a system information table's
    // columns and indexes.
    using TDefiningClass = std::function<std::unique_ptr<TWDBConfigObjects>()>;

    explicit TWDBBaseTable(TWDBCatalog* catalog);
    TWDBBaseTable(TWDBCatalog* catalog, TWDBUser* ownerUser);
    ~TWDBBaseTable() override;

    // "table" (a working copy too), "temporary table" when Transient or Temporary.
    std::u16string GetObjectType() const override;
    void SetSystem(bool value) override;
    void SetTransient(bool value) override;
    void SetTemporary(bool value) override;
    void ClearDependencies() override;
    void GrantAllPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) override;
    void GrantDataPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) override;
    // A system information table's one-time set-up: "__RowID", the hidden primary key, the
    // default privileges and Select for the public role, the columns and indexes of the
    // defining class, validation; then the set-up is marked done.
    void FinishDeferredSetup() override;
    void SetDifferenceState(int32_t kind, TWDBConfigObject* other, char16_t terminator) override;
    int64_t GetMemorySize() const override;
    int32_t GetObjectCount() const override;
    void ResetState() override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void Validate() override;
    bool References(TWDBConfigObject& obj) override;
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    std::u16string GetPostCreateSQL() override;
    std::u16string GetAlterSQL() override { return FAlterSQL; }
    std::u16string GetPreDropSQL() override;
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;

    [[noreturn]] virtual void RaiseNoCandidateKey(std::u16string_view columns) const;
    [[noreturn]] virtual void RaiseInvalidCompression() const;

    // ---- Setters (each marks the table modified) ----
    void SetEncrypted(bool value);
    // Rounded up to a multiple of 8.
    void SetIndexPageSize(int32_t size);
    void SetBlobBlockSize(int32_t size);
    void SetPublishBlockSize(int32_t size);
    // At least 4096 (index buffers 8192).
    void SetMaxRowBufferSize(int32_t size);
    void SetMaxIndexBufferSize(int32_t size);
    void SetMaxBlobBufferSize(int32_t size);
    void SetMaxPublishBufferSize(int32_t size);
    void SetPublishCompression(int32_t level);
    void SetPublishValue(int32_t value);
    void SetStructureChecksum(uint32_t checksum);
    // True: PublishedOn now (local time) and a new PublishID; false clears both.
    void SetPublished(bool value);
    void RenewPublishID();
    void UpdateStructureChecksum();

    // ---- Keys and related tables ----
    // The internal "__PrimaryKey" on column 0 ("__RowID"), with its index unless withoutIndex.
    TWDBConstraint& AddHiddenPrimaryKey(bool withoutIndex);
    void EnsurePrimaryKey();
    bool RemoveHiddenPrimaryKey(bool keepIndex);
    bool HasRelatedTables() const;
    TWDBReferencedTables& GetRelatedTables();
    void BuildRelatedTables();
    void ClearRelatedTables();
    void ReleaseForeignKeys();
    bool ReferencesTable(TWDBBaseTable& other);
    // The first key whose columns are targetColumns (same IDs and types, in order); else 100.
    TWDBConstraint& FindCandidateKey(const std::vector<TWDBColumn*>& targetColumns);
    void FitIndexPageSize(const TWDBIndex& index);
    void PropagateColumnCollation(TWDBColumn& column);
    // Restructure flags of the old definition (this) against newDefinition.
    int32_t CompareStorage(TWDBBaseTable& newDefinition);
    TWDBBaseTableObjects& GetObjects();
    TWDBBaseTableDifference& GetDifference();

    // ---- Properties ----
    uint32_t StructureChecksum() const noexcept { return FStructureChecksum; }
    bool Encrypted() const noexcept { return FEncrypted; }
    int32_t RowSize() const noexcept { return FRowSize; }
    int32_t IndexPageSize() const noexcept { return FIndexPageSize; }
    int32_t BlobBlockSize() const noexcept { return FBlobBlockSize; }
    int32_t PublishBlockSize() const noexcept { return FPublishBlockSize; }
    TWDBConstraints& Constraints() const noexcept { return *FConstraints; }
    bool IsReferencedByForeignKey() const noexcept { return FIsReferencedByForeignKey; }
    int32_t MaxRowBufferSize() const noexcept { return FMaxRowBufferSize; }
    int32_t MaxIndexBufferSize() const noexcept { return FMaxIndexBufferSize; }
    int32_t MaxBlobBufferSize() const noexcept { return FMaxBlobBufferSize; }
    int32_t MaxPublishBufferSize() const noexcept { return FMaxPublishBufferSize; }
    int32_t PublishCompression() const noexcept { return FPublishCompression; }
    bool Published() const noexcept { return FPublished; }
    int64_t PublishedOn() const noexcept { return FPublishedOn; }
    const std::u16string& PublishID() const noexcept { return FPublishID; }
    int32_t PublishValue() const noexcept { return FPublishValue; }
    // ---- System information tables (set by the session layer; never stored) ----
    const TFillRoutine& FillRoutine() const noexcept { return FFillRoutine; }
    void SetFillRoutine(TFillRoutine routine) { FFillRoutine = std::move(routine); }
    const TDefiningClass& DefiningClass() const noexcept { return FDefiningClass; }
    void SetDefiningClass(TDefiningClass definingClass) {
        FDefiningClass = std::move(definingClass);
    }
    // What a fill would make the rows from (a text the stamp routine gives; empty: not
    // known, so every opening refills), and the stamp of the rows the last fill committed
    // (empty: none, or dropped by a change). A fill under the same non-empty stamp is skipped.
    using TFillStampRoutine = std::function<std::u16string(TWDBBaseTable&)>;
    const TFillStampRoutine& FillStampRoutine() const noexcept { return FFillStampRoutine; }
    void SetFillStampRoutine(TFillStampRoutine routine) {
        FFillStampRoutine = std::move(routine);
    }
    const std::u16string& FilledStamp() const noexcept { return FFilledStamp; }
    void SetFilledStamp(std::u16string stamp) { FFilledStamp = std::move(stamp); }
    // The two flags the session layer keeps with the fill routine (index 0 or 1).
    bool InformationFlag(int32_t index) const noexcept { return FInformationFlags.at(index); }
    void SetInformationFlag(int32_t index, bool value) { FInformationFlags.at(index) = value; }

    // Run-time values of the database manager; never stored.
    std::array<int64_t, 4>& RunCounters() noexcept { return FRunCounters; }
    bool SourceListChanged() const noexcept { return FSourceListChanged; }
    void SetSourceListChanged(bool value) noexcept { FSourceListChanged = value; }

protected:
    std::vector<TWDBConfigObject*> Parts() const override;

private:
    void Init();
    // The table-level ALTER clauses of newDefinition against this table.
    std::u16string TableChangeSQL(TWDBBaseTable& newDefinition);
    std::u16string OptionsSQL();

    uint32_t FStructureChecksum = 0;
    bool FEncrypted = false;
    int32_t FRowSize = 0;
    int32_t FIndexPageSize = 0;
    int32_t FBlobBlockSize = 0;
    int32_t FPublishBlockSize = 0;
    std::unique_ptr<TWDBConstraints> FConstraints;
    std::unique_ptr<TWDBReferencedTables> FRelatedTables;
    bool FIsReferencedByForeignKey = false;
    int32_t FMaxRowBufferSize = 32768;
    int32_t FMaxIndexBufferSize = 65536;
    int32_t FMaxBlobBufferSize = 32768;
    int32_t FMaxPublishBufferSize = 32768;
    int32_t FPublishCompression = 0;
    bool FPublished = false;
    int64_t FPublishedOn = 0;
    std::u16string FPublishID;
    int32_t FPublishValue = 0;
    TFillRoutine FFillRoutine;
    TFillStampRoutine FFillStampRoutine;
    std::u16string FFilledStamp;
    TDefiningClass FDefiningClass;
    std::array<bool, 2> FInformationFlags{};
    std::array<int64_t, 4> FRunCounters{};
    bool FSourceListChanged = false;
    std::unique_ptr<TWDBBaseTableObjects> FObjects;
    std::unique_ptr<TWDBBaseTableDifference> FDifference;
    std::u16string FAlterSQL;
    bool FBuildingRelated = false;
    mutable bool FReferencing = false;
};

// Every base table, then every view, of a schema (not owning).
class TWDBVirtualTables : public TWDBPrivilegedCatalogObjects {
public:
    explicit TWDBVirtualTables(TWDBCatalog* catalog);
    std::u16string GetObjectType() const override { return u"table or view"; }
    bool OwnsObjects() const override { return false; }
    int32_t GetMaxCount() const override { return kMaxTablesAndViews; }
    void SetModified(bool) override {}
    TWDBVirtualTable& Items(int32_t position) const {
        return static_cast<TWDBVirtualTable&>(GetItem(position));
    }
    // 405 when the list has reached its maximum.
    void CheckLimit() const { CheckCapacity(); }
};

class TWDBBaseTables : public TWDBPrivilegedCatalogObjects {
public:
    explicit TWDBBaseTables(TWDBCatalog* catalog) : TWDBPrivilegedCatalogObjects(catalog) {}
    std::u16string GetObjectType() const override { return u"table"; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override;
    std::unique_ptr<TWDBConfigObject> CreateItemWithOwner(TWDBUser* user) override;
    std::u16string GetSystemTableName() const override { return u"Tables"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
    // Also the schema's temporary tables (one namespace).
    void CheckDuplicate(const TWDBConfigObject& item) const override;
    bool IndexesNames() const override { return true; }
    // 405 of the schema's list of tables and views before the table is added.
    TWDBConfigObject& Add(std::unique_ptr<TWDBConfigObject> item) override;
    TWDBConfigObject& Insert(int32_t position, std::unique_ptr<TWDBConfigObject> item) override;
    // The schema rebuilds its list of tables and views.
    void ItemsChanged() override;

    TWDBBaseTable& Items(int32_t position) const {
        return static_cast<TWDBBaseTable&>(GetItem(position));
    }
    void RenewPublishIDs();

private:
    void CheckSchemaLimit() const;
    mutable bool FChecking = false;
};

class TWDBTemporaryTables : public TWDBBaseTables {
public:
    explicit TWDBTemporaryTables(TWDBCatalog* catalog) : TWDBBaseTables(catalog) {}
    std::u16string GetObjectType() const override { return u"temporary table"; }
    std::u16string GetSystemTableName() const override { return u"TemporaryTables"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;
    void SetModified(bool) override {}
    // Also the schema's base tables; a working copy is accepted without check.
    void CheckDuplicate(const TWDBConfigObject& item) const override;
    TWDBConfigObject& Add(std::unique_ptr<TWDBConfigObject> item) override {
        return TWDBConfigObjects::Add(std::move(item));
    }
    TWDBConfigObject& Insert(int32_t position, std::unique_ptr<TWDBConfigObject> item) override {
        return TWDBConfigObjects::Insert(position, std::move(item));
    }
    void ItemsChanged() override {}
};

// A non-owning list of tables (related tables, the database manager's work lists).
class TWDBReferencedTables : public TWDBBaseTables {
public:
    explicit TWDBReferencedTables(TWDBCatalog* catalog) : TWDBBaseTables(catalog) {
        InitOwnsObjects(false);
    }
    std::u16string GetObjectType() const override { return u"referenced table"; }
    bool OwnsObjects() const override { return false; }
    void SetModified(bool) override {}
    TWDBConfigObject& Add(std::unique_ptr<TWDBConfigObject> item) override {
        return TWDBConfigObjects::Add(std::move(item));
    }
    TWDBConfigObject& Insert(int32_t position, std::unique_ptr<TWDBConfigObject> item) override {
        return TWDBConfigObjects::Insert(position, std::move(item));
    }
    void ItemsChanged() override {}
    void SortByTableNumber();
    void SortByDependency();
    // Removes entries whose ID equals the previous one's (from the end).
    void RemoveDuplicates();
};

// The columns, constraints, indexes and triggers of a table, for differences.
class TWDBBaseTableObjects : public TWDBSelectedConfigObjects {
public:
    explicit TWDBBaseTableObjects(TWDBBaseTable& table);
    void Fill() override;
    std::unique_ptr<TWDBConfigObject> CreateCopy(const TWDBConfigObject& item) override;

private:
    TWDBBaseTable& FTable;
};

class TWDBBaseTableDifference : public TWDBConfigObjectsDifference {
public:
    using TWDBConfigObjectsDifference::TWDBConfigObjectsDifference;
};

}  // namespace wrendb
