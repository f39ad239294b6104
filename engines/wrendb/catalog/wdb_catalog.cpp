/*
 * Builds a catalog with its two built-in schemas, hands out IDs and numbers, copies, compares and
 * stores the tree, and looks up schemas, tables and views by name. Most operations handle the
 * catalog's own version and counter and leave the rest to the schema list. The information schema
 * is filled late: whatever needs its contents first runs a definer that works once. Changes are
 * noted in the modified flag, which a full save or a load clears, and through CountChange.
 */
#include "engines/wrendb/catalog/wdb_catalog.h"

#include <set>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"

namespace wrendb {

TWDBCatalog::TWDBCatalog(TWDBConfig* config) : FConfig(config) {
    // The catalog is its own root, and this is set before the schema list is created with the
    // catalog as its root.
    SetRoot(this);
    SetIDRaw(1);
    FSchemas = std::make_unique<TWDBSchemas>(this);
    FSchemas->SetOwner(this);
    // The built-in schemas take IDs 1 and 2, below the counter, so the first object added to a
    // new catalog gets ID 3.
    auto add = [this](std::u16string_view name, std::u16string_view description, bool system) {
        std::unique_ptr<TWDBConfigObject> item = FSchemas->NewItem();
        // The ID is set directly, without drawing on the counter. Count is read before the item is
        // added, which gives 1 for the first schema and 2 for the second.
        item->SetIDRaw(FSchemas->Count() + 1);
        item->SetName(name);
        item->SetDescription(description);
        item->SetSystem(system);
        return static_cast<TWDBSchema*>(&FSchemas->Add(std::move(item)));
    };
    FInformationSchema = add(u"Information", u"Information Schema", true);
    FDefaultSchema = add(u"Default", u"Default Schema", false);
    // Adding the schemas is part of construction and must not make a new catalog look changed.
    FModified = false;
}

TWDBCatalog::~TWDBCatalog() {
    // The flag has to be set before the schemas go. They are freed here explicitly, while the
    // other members still exist.
    FDestroying = true;
    FSchemas.reset();
}

int32_t TWDBCatalog::GetCharacterSet() const {
    // A character set of the catalog's own, 0 or above, wins over the configuration's. With
    // neither, the result is -1.
    if (FCharacterSet >= 0 || FConfig == nullptr) {
        return FCharacterSet;
    }
    return FConfig->GetCharacterSet();
}

int32_t TWDBCatalog::NextID() {
    FIDCounter = FIDCounter == 2147483647 ? 1 : FIDCounter + 1;
    FModified = true;
    CountChange();
    return FIDCounter;
}

int64_t TWDBCatalog::GetLockOffset(int32_t type) const {
    return RootLockOffset(type, kCatalogTransactionLockOffset);
}

int64_t TWDBCatalog::GetLockLength(int32_t type) const {
    return RootLockLength(type);
}

void TWDBCatalog::SetTransient(bool value) {
    TWDBLockableConfigObject::SetTransient(value);
    // Only the default schema follows the catalog's state here; the information schema keeps its
    // own.
    FDefaultSchema->SetTransient(value);
}

void TWDBCatalog::SetTemporary(bool value) {
    TWDBLockableConfigObject::SetTemporary(value);
    FDefaultSchema->SetTemporary(value);
}

void TWDBCatalog::ResetState() {
    TWDBLockableConfigObject::ResetState();
    FDefaultSchema->ResetState();
}

void TWDBCatalog::DefineInformationSchema() const {
    if (FInformationSchemaDefiner) {
        // The definer is taken out and cleared before it runs. If it asks for the information
        // schema itself, the nested call finds nothing to run and does not recurse. It is mutable
        // because const readers trigger it as well.
        const std::function<void()> definer = std::move(FInformationSchemaDefiner);
        FInformationSchemaDefiner = nullptr;
        definer();
    }
}

int64_t TWDBCatalog::GetMemorySize() const {
    DefineInformationSchema();
    return TWDBLockableConfigObject::GetMemorySize() + FSchemas->GetMemorySize();
}

int32_t TWDBCatalog::GetObjectCount() const {
    DefineInformationSchema();
    return TWDBLockableConfigObject::GetObjectCount() + FSchemas->GetObjectCount();
}

void TWDBCatalog::Assign(const TWDBConfigObject& source, int32_t option) {
    if (const auto* other = dynamic_cast<const TWDBCatalog*>(&source)) {
        // Both sides are defined first, so that the schema lists being copied are complete. A
        // source that is not a catalog is ignored, and the character set and configuration are not
        // copied.
        DefineInformationSchema();
        other->DefineInformationSchema();
        CountChange();
        FVersion = other->FVersion;
        FIDCounter = other->FIDCounter;
        FSchemas->Assign(*other->FSchemas, option);
    }
}

bool TWDBCatalog::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* catalog = dynamic_cast<const TWDBCatalog*>(&other);
    if (catalog != nullptr) {
        DefineInformationSchema();
        catalog->DefineInformationSchema();
    }
    // The ID counter takes no part, so two catalogs that differ only in their next ID are equal.
    return catalog != nullptr && FVersion == catalog->FVersion &&
           FSchemas->IsEqual(*catalog->FSchemas, compareIDs);
}

void TWDBCatalog::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    stream.WriteLargeInt(FVersion);
    stream.WriteInteger(FIDCounter);
    FSchemas->SaveToStream(stream, shortForm);
    // The short form is not a stored state of the catalog, so it leaves the flag alone.
    if (!shortForm) {
        const_cast<TWDBCatalog*>(this)->FModified = false;
    }
}

void TWDBCatalog::LoadFromStream(TWDBMemoryStream& stream) {
    const int64_t version = stream.ReadLargeInt();
    // Checked before any member changes, so a refused version leaves the catalog as it was.
    CheckVersion(version);
    CountChange();
    FVersion = version;
    FIDCounter = stream.ReadInteger();
    FSchemas->LoadFromStream(stream);
    // Cleared last, because filling the schemas may set it.
    FModified = false;
}

void TWDBCatalog::Validate() {
    FSchemas->Validate();
}

bool TWDBCatalog::HoldsSessionState() const {
    if (LockState() != 0 || TransactionCount() != 0) {
        return true;
    }
    for (int32_t i = 0; i < FSchemas->Count(); ++i) {
        if (FSchemas->Items(i).HoldsSessionState()) {
            return true;
        }
    }
    return false;
}

void TWDBCatalog::SetVersion(int64_t version) {
    // Setting the version it already has does not mark the catalog modified.
    if (version != FVersion) {
        FVersion = version;
        FModified = true;
        CountChange();
    }
}

int32_t TWDBCatalog::GetFreeTableNumber() const {
    std::set<int32_t> taken;
    // The combined list is used because tables and views share one number range. With k entries
    // the search ends at k + 1 at the latest.
    const TWDBVirtualTables& tables = FDefaultSchema->VirtualTables();
    for (int32_t i = 0; i < tables.Count(); ++i) {
        taken.insert(tables.Items(i).TableNumber());
    }
    int32_t n = 1;
    while (taken.count(n) != 0) {
        ++n;
    }
    return n;
}

int32_t TWDBCatalog::GetFreeRoutineNumber() const {
    std::set<int32_t> taken;
    // Routines are numbered apart from tables, so a routine and a table may carry the same number.
    const TWDBRoutines& routines = FDefaultSchema->Routines();
    for (int32_t i = 0; i < routines.Count(); ++i) {
        taken.insert(routines.Items(i).RoutineNumber());
    }
    int32_t n = 1;
    while (taken.count(n) != 0) {
        ++n;
    }
    return n;
}

TWDBSchema* TWDBCatalog::GetSchema(std::u16string_view name, bool raise) const {
    if (name.empty()) {
        return FDefaultSchema;
    }
    auto* schema = static_cast<TWDBSchema*>(FSchemas->FindByName(name, raise));
    // The definer runs only when this schema was really found; a missing name gives null, which
    // never equals the built-in pointer.
    if (schema == FInformationSchema) {
        DefineInformationSchema();
    }
    return schema;
}

TWDBVirtualTable* TWDBCatalog::FindTableOrView(TWDBSchema& schema, std::u16string_view name,
                                               bool temporaryFirst, bool raise,
                                               TWDBUser* user) const {
    if (temporaryFirst) {
        if (auto* table =
                static_cast<TWDBVirtualTable*>(schema.TemporaryTables().FindByName(name, false))) {
            return table;
        }
        if (auto* view =
                static_cast<TWDBVirtualTable*>(schema.TemporaryViews().FindByName(name, false))) {
            return view;
        }
    }
    // Found without raising, then hidden from a user who may not use it.
    auto visible = [user](TWDBPrivilegedConfigObject* found) -> TWDBVirtualTable* {
        // A hidden object is treated like a missing one, so the search goes on to the views. A
        // null user sees whatever was found.
        if (found == nullptr || (user != nullptr && !found->UserCanAccess(*user))) {
            return nullptr;
        }
        return static_cast<TWDBVirtualTable*>(found);
    };
    if (TWDBVirtualTable* table =
            visible(schema.BaseTables().FindByNameForUser(name, user, false))) {
        return table;
    }
    if (TWDBVirtualTable* view = visible(schema.Views().FindByNameForUser(name, user, false))) {
        return view;
    }
    if (raise) {
        // The same text for a missing and a hidden object, whatever its kind.
        schema.BaseTables().RaiseNotFoundByName(name);
    }
    return nullptr;
}

TWDBBaseTable* TWDBCatalog::FindTable(TWDBSchema& schema, std::u16string_view name,
                                      bool temporaryFirst, bool raise, TWDBUser* user) const {
    if (temporaryFirst) {
        if (auto* table =
                static_cast<TWDBBaseTable*>(schema.TemporaryTables().FindByName(name, false))) {
            return table;
        }
    }
    // Only one list is left to search, so raise can be passed straight on; the temporary lookup
    // above never raises, since a miss there is no error.
    return static_cast<TWDBBaseTable*>(schema.BaseTables().FindByNameForUser(name, user, raise));
}

}  // namespace wrendb
