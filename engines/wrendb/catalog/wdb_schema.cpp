#include "engines/wrendb/catalog/wdb_schema.h"

#include "engines/wrendb/catalog/wdb_system_table_def.h"

namespace wrendb {

TWDBSchema::TWDBSchema(TWDBCatalog* catalog) : TWDBPrivilegedCatalogObject(catalog) {
    Init();
}

TWDBSchema::TWDBSchema(TWDBCatalog* catalog, TWDBUser* ownerUser)
    : TWDBPrivilegedCatalogObject(catalog, ownerUser) {
    Init();
}

void TWDBSchema::Init() {
    TWDBCatalog* catalog = Catalog();
    FBaseTables = std::make_unique<TWDBBaseTables>(catalog);
    FTemporaryTables = std::make_unique<TWDBTemporaryTables>(catalog);
    FViews = std::make_unique<TWDBPendingConfigObjects>(Root(), u"view");
    FVirtualTables = std::make_unique<TWDBVirtualTables>(catalog);
    FProcedures = std::make_unique<TWDBPendingConfigObjects>(Root(), u"procedure");
    FFunctions = std::make_unique<TWDBPendingConfigObjects>(Root(), u"function");
    for (TWDBConfigObject* list : std::initializer_list<TWDBConfigObject*>{
             FBaseTables.get(), FTemporaryTables.get(), FViews.get(), FVirtualTables.get(),
             FProcedures.get(), FFunctions.get()}) {
        list->SetOwner(this);
    }
    // Temporary tables live only in the session that made them.
    FTemporaryTables->SetTemporary(true);
}

TWDBSchema::~TWDBSchema() {
    // The combined list only names the tables; forget them before the tables are freed.
    FVirtualTables.reset();
    FFunctions.reset();
    FProcedures.reset();
    FViews.reset();
    FTemporaryTables.reset();
    FBaseTables.reset();
}

void TWDBSchema::SetSystem(bool value) {
    TWDBPrivilegedCatalogObject::SetSystem(value);
    FBaseTables->SetSystem(value);
}

void TWDBSchema::SetTransient(bool value) {
    TWDBPrivilegedCatalogObject::SetTransient(value);
    FBaseTables->SetTransient(value);
}

void TWDBSchema::SetTemporary(bool value) {
    TWDBPrivilegedCatalogObject::SetTemporary(value);
    FBaseTables->SetTemporary(value);
}

void TWDBSchema::ClearDependencies() {
    TWDBPrivilegedCatalogObject::ClearDependencies();
}

int64_t TWDBSchema::GetMemorySize() const {
    return TWDBPrivilegedCatalogObject::GetMemorySize() + FBaseTables->GetMemorySize() +
           FTemporaryTables->GetMemorySize() + FVirtualTables->GetMemorySize() +
           FViews->GetMemorySize() + FProcedures->GetMemorySize() + FFunctions->GetMemorySize();
}

int32_t TWDBSchema::GetObjectCount() const {
    return TWDBPrivilegedCatalogObject::GetObjectCount() + FBaseTables->GetObjectCount() +
           FViews->GetObjectCount() + FProcedures->GetObjectCount() + FFunctions->GetObjectCount();
}

void TWDBSchema::ResetState() {
    TWDBPrivilegedCatalogObject::ResetState();
    FBaseTables->ResetState();
}

void TWDBSchema::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBPrivilegedCatalogObject::Assign(source, option);
    if (const auto* other = dynamic_cast<const TWDBSchema*>(&source)) {
        FBaseTables->Assign(*other->FBaseTables, option);
    }
}

bool TWDBSchema::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* schema = dynamic_cast<const TWDBSchema*>(&other);
    return schema != nullptr && TWDBPrivilegedCatalogObject::IsEqual(other, compareIDs) &&
           FBaseTables->IsEqual(*schema->FBaseTables, compareIDs);
}

void TWDBSchema::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBPrivilegedCatalogObject::SaveToStream(stream, shortForm);
    FBaseTables->SaveToStream(stream, shortForm);
    FViews->SaveToStream(stream, shortForm);
    FProcedures->SaveToStream(stream, shortForm);
    FFunctions->SaveToStream(stream, shortForm);
}

void TWDBSchema::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBPrivilegedCatalogObject::LoadFromStream(stream);
    FBaseTables->LoadFromStream(stream);
    FViews->LoadFromStream(stream);
    FProcedures->LoadFromStream(stream);
    FFunctions->LoadFromStream(stream);
}

void TWDBSchema::Validate() {
    TWDBPrivilegedCatalogObject::Validate();
    FBaseTables->Validate();
}

void TWDBSchema::Unprepare() {
    FBaseTables->Unprepare();
}

void TWDBSchema::RebuildVirtualTables() {
    FVirtualTables->Clear();
    for (int32_t i = 0; i < FBaseTables->Count(); ++i) {
        FVirtualTables->AddReference(FBaseTables->GetItem(i));
    }
    FVirtualTables->CheckLimit();
}

std::unique_ptr<TWDBConfigObject> TWDBSchemas::CreateItem() {
    return std::make_unique<TWDBSchema>(Catalog());
}

std::unique_ptr<TWDBConfigObject> TWDBSchemas::CreateItemWithOwner(TWDBUser* user) {
    return std::make_unique<TWDBSchema>(Catalog(), user);
}

void TWDBSchemas::DefineSystemTable(const TWDBConfigObject& source,
                                    TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddKey(u"Name");
}

}  // namespace wrendb
