#pragma once
// `TWDBCatalog`: the root of one database's catalog: the version of the catalog, the ID
// counter of all catalog objects, the two built-in schemas ("Information", System, never
// stored; "Default") and the name services that catalog expressions ask while they are
// validated.
//
// The query analysis here is shared by views and query execution: whether a query can be
// served as a live (updatable) view of one base table (CheckUpdatableQuery), and the result
// table of a query with its work indexes "__GroupBy", "__OrderBy" and "__Distinct"
// (BuildQueryResultTable). A derived table (a query in FROM given a name) becomes a transient
// view among the default schema's temporary views while its statement is validated; the
// session layer hears of each through OnTransientObjectCreated and frees it on
// OnTransientObjectReleased.
//
// Stored record (the catalog file's body): Version int64 (raw, x 10,000), ID counter int32,
// then the schemas' list record (the System schema "Information" is not written). Loading
// refuses a version above 2.05 (100). Saving and loading clear Modified.
//
// Lock area: read and write locks at 8193 (4096 bytes, one per session slot), the transaction
// lock at 8192 (1 byte). One session at a time; the container's brackets serialise sessions.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/catalog/wdb_catalog_object.h"
#include "engines/wrendb/catalog/wdb_lockable_config_object.h"

namespace wrendb {

class TWDBBaseTable;
class TWDBConfig;
class TWDBSchema;
class TWDBSchemas;
class TWDBExprToken;
class TWDBIndex;
class TWDBUser;
class TWDBView;
class TWDBVirtualTable;

constexpr int64_t kCatalogTransactionLockOffset = 8192;
constexpr int64_t kCatalogReadWriteLockOffset = 8193;

class TWDBCatalog : public TWDBCountingRoot {
public:
    using TTransientObjectEvent = std::function<void(TWDBCatalog& catalog, TWDBView& view)>;

    // A new catalog of config (not owned; may be null in tests of the stored form): ID 1, the
    // ID counter 2, the two built-in schemas.
    explicit TWDBCatalog(TWDBConfig* config);
    ~TWDBCatalog() override;

    // ---- Root services ----
    int32_t GetCharacterSet() const override;
    int64_t GetVersion() const override { return FVersion; }
    TWDBConfig* GetConfig() const override { return FConfig; }
    // Counter + 1 (1 again after 2147483647); marks modified.
    int32_t NextID() override;

    bool HasName() const override { return false; }
    std::u16string GetObjectType() const override { return u"catalog"; }
    int64_t GetLockOffset(int32_t type) const override;
    int64_t GetLockLength(int32_t type) const override;
    void SetTransient(bool value) override;
    void SetTemporary(bool value) override;
    void ResetState() override;
    int64_t GetMemorySize() const override;
    int32_t GetObjectCount() const override;
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    void Validate() override;

    // ---- Operations ----
    // Whether a session left anything in the tree beyond its stored record (a lock state,
    // transaction count or mark, a temporary object, a work list; TWDBSchema::
    // HoldsSessionState): such a tree is no other session's to take.
    bool HoldsSessionState() const;
    void SetVersion(int64_t version);
    // A character set of its own for a catalog without configuration.
    void SetCharacterSet(int32_t charSet) noexcept {
        if (FCharacterSet != charSet) {
            FCharacterSet = charSet;
            CountChange();
        }
    }
    // The smallest table number >= 1 that no table or view of the default schema carries.
    int32_t GetFreeTableNumber() const;
    // The smallest routine number >= 1 that no routine of the default schema carries.
    int32_t GetFreeRoutineNumber() const;
    // The default schema for an empty name, else the schema of that name (401 when missing and
    // raise; null otherwise).
    TWDBSchema* GetSchema(std::u16string_view name, bool raise) const;
    // Temporary tables first when asked (no privilege check), then the schema's tables as
    // user may see them (401 when missing or hidden and raise; null user: no check). A system
    // table found for the first time is set up.
    TWDBVirtualTable* FindTableOrView(TWDBSchema& schema, std::u16string_view name,
                                      bool temporaryFirst, bool raise,
                                      TWDBUser* user = nullptr) const;
    TWDBBaseTable* FindTable(TWDBSchema& schema, std::u16string_view name, bool temporaryFirst,
                             bool raise, TWDBUser* user = nullptr) const;

    // ---- Derived tables ----
    // A derived table not yet bound becomes a transient view of the default schema's temporary
    // views (named after the derived table, made unique; created by user); the token takes
    // the view's name and keeps its ID in Options. OnTransientObjectCreated hears of it. A
    // failure frees the view before the error passes on.
    void BindDerivedTable(TWDBExprToken& tableReference, TWDBUser* user);
    // A bound derived table's view is forgotten by the token and passed to
    // OnTransientObjectReleased (nothing when it is gone already).
    void ReleaseDerivedTable(TWDBExprToken& tableReference);

    // ---- Query analysis (on validated query nodes) ----
    static bool HasNoFrom(const TWDBExprToken& query);
    static bool HasInto(const TWDBExprToken& query);
    static bool HasGroupBy(const TWDBExprToken& query);
    static bool HasOrderBy(const TWDBExprToken& query);
    static bool HasSetOperation(const TWDBExprToken& query);
    static bool IsSetOperand(const TWDBExprToken& query);
    // SELECT DISTINCT, or the query's own or the next query's set operator is EXCEPT,
    // INTERSECT or UNION (without ALL).
    static bool NeedsDistinct(const TWDBExprToken& query);
    static bool IsAggregateOnly(const TWDBExprToken& query);
    static bool HasRange(const TWDBExprToken& query);
    // COUNT(*), or MAX/MIN of a column an index serves, over one table.
    bool IsCountOrMinMax(const TWDBExprToken& query);
    // The table or view of the first FROM item (in the catalog of the database it names);
    // with followViews an updatable view is followed to its own FROM table. Null without FROM.
    TWDBVirtualTable* ResolveQueryTable(const TWDBExprToken& query, bool followViews);
    // Whether the query can be served as a live view of one base table, and the index that
    // gives its order (-1, or the position in the table's indexes).
    bool CheckUpdatableQuery(const TWDBExprToken& query, int32_t& indexPosition);
    // The base positions of an updatable view's computed columns, after the base row's.
    void AssignViewBasePositions(TWDBView& view, int32_t& counter);
    // "__RowID", one column per select item, the work indexes; with finish a base table also
    // gets its hidden primary key and is validated.
    void BuildQueryResultTable(const TWDBExprToken& query, TWDBVirtualTable& table,
                               bool withOrigins, bool finish);
    // The result of an updatable query: base columns keep their types and name their origin.
    void BuildUpdatableResultTable(const TWDBExprToken& query, TWDBVirtualTable& table);
    // The layout of a table made from an update file.
    static void DefineUpdatesTable(TWDBBaseTable& table);

    int32_t IDCounter() const noexcept { return FIDCounter; }
    void SetIDCounter(int32_t counter) noexcept {
        if (FIDCounter != counter) {
            FIDCounter = counter;
            CountChange();
        }
    }
    TWDBSchemas& Schemas() const noexcept { return *FSchemas; }
    TWDBSchema& InformationSchema() const noexcept { return *FInformationSchema; }
    TWDBSchema& DefaultSchema() const noexcept { return *FDefaultSchema; }

    TTransientObjectEvent OnTransientObjectCreated;
    TTransientObjectEvent OnTransientObjectReleased;

    // Defines the information schema's tables when it is first wanted: by a GetSchema that
    // finds it, or by copying, comparing or measuring the whole catalog. Runs once; set it
    // again to run again.
    void SetInformationSchemaDefiner(std::function<void()> definer) {
        FInformationSchemaDefiner = std::move(definer);
    }

private:
    void DefineInformationSchema() const;

    bool IndexMatchesList(const TWDBExprToken& list, const TWDBVirtualTable& table,
                          const TWDBIndex& index) const;
    void AddKeyOrder(const TWDBExprToken& query, TWDBVirtualTable& table, TWDBIndex& index);

    TWDBConfig* FConfig;
    int32_t FCharacterSet = -1;
    int32_t FIDCounter = 2;
    int64_t FVersion = kCurrentCatalogVersion;
    // Set while the tree is freed: released derived tables are gone already.
    bool FDestroying = false;
    std::unique_ptr<TWDBSchemas> FSchemas;
    TWDBSchema* FInformationSchema = nullptr;
    TWDBSchema* FDefaultSchema = nullptr;
    mutable std::function<void()> FInformationSchemaDefiner;
};

}  // namespace wrendb
