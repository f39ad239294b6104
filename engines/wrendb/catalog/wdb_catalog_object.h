#pragma once
// The thin layer that binds an object or a list of a database catalog (schemas, tables,
// columns, indexes, constraints, triggers, views, routines) to its catalog root
// (`TWDBCatalog`, wdb_catalog.h) instead of the configuration root.
//
// The catalog is the object's Root: it gives the version (its raw fixed-point form, 10000 =
// 1.00), the character set, the modified flag and the ID counter. A list built outside a
// catalog (the columns and indexes of a cursor's own table) carries its own Version and
// CharacterSet, which its creator sets; the items of such a list read both through their
// owning list, so that a column of a stand-alone list follows that list's version.
//
// `TWDBSelectedColumns`, `TWDBSelectedFunctions` and `TWDBSelectedProcedures` are the
// non-owning lists that expressions, constraints and triggers fill with what their texts refer
// to; they are declared here because every catalog kind uses them.
//
// Same threading and ownership rules as wdb_config_object.h.

#include <cstdint>
#include <memory>

#include "engines/wrendb/catalog/wdb_config_object.h"
#include "engines/wrendb/catalog/wdb_privileged_config_object.h"

namespace wrendb {

class TWDBCatalog;
class TWDBColumn;

// Catalog versions the stored records test (raw fixed-point values).
constexpr int64_t kCatalogVersion100 = 10000;
constexpr int64_t kCatalogVersion102 = 10200;
constexpr int64_t kCatalogVersion103 = 10300;
constexpr int64_t kCatalogVersion104 = 10400;
constexpr int64_t kCatalogVersion107 = 10700;
constexpr int64_t kCatalogVersion200 = 20000;
constexpr int64_t kCatalogVersion203 = 20300;
constexpr int64_t kCatalogVersion204 = 20400;
// The version a new catalog is written with.
constexpr int64_t kCurrentCatalogVersion = 20500;

// The catalog of root when root is one (nullptr otherwise).
TWDBCatalog* CatalogOf(const TWDBConfigObject* root) noexcept;

class TWDBCatalogObject : public TWDBConfigObject {
public:
    // catalog may be null (an object of a stand-alone list).
    explicit TWDBCatalogObject(TWDBCatalog* catalog);

    // The catalog's version; without catalog the owning list's.
    int64_t GetVersion() const override;
    // The catalog's character set; without catalog the owning list's.
    int32_t GetCharacterSet() const override;

    TWDBCatalog* Catalog() const noexcept { return CatalogOf(Root()); }
};

class TWDBCatalogObjects : public TWDBConfigObjects {
public:
    explicit TWDBCatalogObjects(TWDBCatalog* catalog);

    // The catalog's; without catalog the own value when set, else the owner's (0 / -1 when
    // there is neither).
    int64_t GetVersion() const override;
    int32_t GetCharacterSet() const override;

    // Used only without catalog (the creator of a stand-alone list sets them).
    void SetVersion(int64_t version) noexcept {
        FVersion = version;
        FVersionSet = true;
    }
    void SetCharacterSet(int32_t charSet) noexcept {
        FCharacterSet = charSet;
        FCharacterSetSet = true;
    }
    TWDBCatalog* Catalog() const noexcept { return CatalogOf(Root()); }

private:
    int64_t FVersion = 0;
    int32_t FCharacterSet = -1;
    bool FVersionSet = false;
    bool FCharacterSetSet = false;
};

class TWDBPrivilegedCatalogObject : public TWDBPrivilegedConfigObject {
public:
    explicit TWDBPrivilegedCatalogObject(TWDBCatalog* catalog);
    TWDBPrivilegedCatalogObject(TWDBCatalog* catalog, TWDBUser* ownerUser);

    TWDBCatalog* Catalog() const noexcept { return CatalogOf(Root()); }
};

class TWDBPrivilegedCatalogObjects : public TWDBPrivilegedConfigObjects {
public:
    explicit TWDBPrivilegedCatalogObjects(TWDBCatalog* catalog);

    TWDBCatalog* Catalog() const noexcept { return CatalogOf(Root()); }
};

// A non-owning list of catalog objects that a text or a key refers to.
class TWDBSelectedCatalogObjects : public TWDBSelectedConfigObjects {
public:
    explicit TWDBSelectedCatalogObjects(TWDBConfigObject* root) : TWDBSelectedConfigObjects(root) {}
    // Sorts by ID and removes entries whose ID repeats the previous one.
    void SortAndRemoveDuplicates();
    // True when an entry carries id.
    bool ContainsID(int32_t id) const;
};

// Non-owning list of columns (owned by a table's column list).
class TWDBSelectedColumns : public TWDBSelectedCatalogObjects {
public:
    using TWDBSelectedCatalogObjects::TWDBSelectedCatalogObjects;
    std::u16string GetObjectType() const override { return u"column"; }
    TWDBColumn& Items(int32_t position) const;
};

// Non-owning lists of stored functions and procedures (owned by a schema's routine lists).
class TWDBSelectedFunctions : public TWDBSelectedCatalogObjects {
public:
    using TWDBSelectedCatalogObjects::TWDBSelectedCatalogObjects;
    std::u16string GetObjectType() const override { return u"function"; }
};

class TWDBSelectedProcedures : public TWDBSelectedCatalogObjects {
public:
    using TWDBSelectedCatalogObjects::TWDBSelectedCatalogObjects;
    std::u16string GetObjectType() const override { return u"procedure"; }
};

}  // namespace wrendb
