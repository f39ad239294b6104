/*
 * Gives catalog objects and lists their version and character set, and keeps the reference lists
 * that texts fill. Anything with a root gets both values through the base class. An item without a
 * root asks its owning list, which returns its own value when one was set and otherwise asks its
 * owner in turn. The selections sort by ID, so that repeated references end up side by side and
 * can be dropped.
 */
#include "engines/wrendb/catalog/wdb_catalog_object.h"

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_column.h"

namespace wrendb {

// Gives null both for a null root and for a root of another class, so callers test the result
// instead of the root. The const_cast lets const objects hand out a catalog that can be changed.
TWDBCatalog* CatalogOf(const TWDBConfigObject* root) noexcept {
    return dynamic_cast<TWDBCatalog*>(const_cast<TWDBConfigObject*>(root));
}

// ---- TWDBCatalogObject -------------------------------------------------------------------------

TWDBCatalogObject::TWDBCatalogObject(TWDBCatalog* catalog) : TWDBConfigObject(catalog) {}

int64_t TWDBCatalogObject::GetVersion() const {
    if (Root() == nullptr && Owner() != nullptr) {
        return Owner()->GetVersion();
    }
    return TWDBConfigObject::GetVersion();
}

int32_t TWDBCatalogObject::GetCharacterSet() const {
    if (Root() == nullptr && Owner() != nullptr) {
        return Owner()->GetCharacterSet();
    }
    return TWDBConfigObject::GetCharacterSet();
}

// ---- TWDBCatalogObjects ------------------------------------------------------------------------

TWDBCatalogObjects::TWDBCatalogObjects(TWDBCatalog* catalog) : TWDBConfigObjects(catalog) {}

int64_t TWDBCatalogObjects::GetVersion() const {
    if (Root() != nullptr) {
        return TWDBConfigObjects::GetVersion();
    }
    // The flag decides, not the value, so a creator can set any version, even 0, without it being
    // taken for unset.
    if (FVersionSet) {
        return FVersion;
    }
    return Owner() != nullptr ? Owner()->GetVersion() : 0;
}

int32_t TWDBCatalogObjects::GetCharacterSet() const {
    if (Root() != nullptr) {
        return TWDBConfigObjects::GetCharacterSet();
    }
    if (FCharacterSetSet) {
        return FCharacterSet;
    }
    return Owner() != nullptr ? Owner()->GetCharacterSet() : -1;
}

// ---- Privileged catalog objects ----------------------------------------------------------------

TWDBPrivilegedCatalogObject::TWDBPrivilegedCatalogObject(TWDBCatalog* catalog)
    : TWDBPrivilegedConfigObject(catalog) {}

TWDBPrivilegedCatalogObject::TWDBPrivilegedCatalogObject(TWDBCatalog* catalog, TWDBUser* ownerUser)
    : TWDBPrivilegedConfigObject(catalog, ownerUser) {}

TWDBPrivilegedCatalogObjects::TWDBPrivilegedCatalogObjects(TWDBCatalog* catalog)
    : TWDBPrivilegedConfigObjects(catalog) {}

// ---- Selections --------------------------------------------------------------------------------

void TWDBSelectedCatalogObjects::SortAndRemoveDuplicates() {
    SortByID();
    // Walks from the end so that a deletion moves only entries already checked: IDs 3, 1, 3 sort
    // to 1, 3, 3, and the entry at position 2 goes.
    for (int32_t i = Count() - 1; i > 0; --i) {
        if (GetItem(i).ID() == GetItem(i - 1).ID()) {
            Delete(i);
        }
    }
}

bool TWDBSelectedCatalogObjects::ContainsID(int32_t id) const {
    for (int32_t i = 0; i < Count(); ++i) {
        if (GetItem(i).ID() == id) {
            return true;
        }
    }
    return false;
}

TWDBColumn& TWDBSelectedColumns::Items(int32_t position) const {
    return static_cast<TWDBColumn&>(GetItem(position));
}

}  // namespace wrendb
