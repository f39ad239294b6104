/*
 * Builds a schema's lists of tables, views and routines and carries schema-wide operations down to
 * them. Init makes the four stored lists and the temporary tables with the schema; the other lists
 * and selections are made when an accessor first asks for them, so code that only wants to look
 * tests the pointer instead of calling the accessor. Flags, copying, comparison, saving and
 * loading run on the schema itself first, then on its base tables, views, procedures and
 * functions. The combined lists refer to the same objects and follow a change only after
 * RebuildVirtualTables or RebuildRoutines has run.
 */
#include "engines/wrendb/catalog/wdb_schema.h"

#include "engines/wrendb/catalog/wdb_system_table_def.h"

namespace wrendb {

// ---- TWDBSchemaObjects -------------------------------------------------------------------------

TWDBSchemaObjects::TWDBSchemaObjects(TWDBSchema& schema)
    : TWDBSelectedConfigObjects(schema.Root()), FSchema(schema) {}

// Adds to what is already selected; nothing is cleared here. Temporary tables and temporary views
// are left out, so they do not reach a script made from this selection.
void TWDBSchemaObjects::Fill() {
    FSchema.BaseTables().AddToSelection(*this);
    FSchema.Views().AddToSelection(*this);
    FSchema.Functions().AddToSelection(*this);
    FSchema.Procedures().AddToSelection(*this);
}

// Finds the list by the item's dynamic type, since the new item has to come from the list of its
// own kind. An item of none of the four kinds gives nullptr, which the caller must expect. Only
// the owner user is taken from the item here; its contents are not copied.
std::unique_ptr<TWDBConfigObject> TWDBSchemaObjects::CreateCopy(const TWDBConfigObject& item) {
    TWDBPrivilegedCatalogObjects* list = nullptr;
    if (dynamic_cast<const TWDBBaseTable*>(&item) != nullptr) {
        list = &FSchema.BaseTables();
    } else if (dynamic_cast<const TWDBView*>(&item) != nullptr) {
        list = &FSchema.Views();
    } else if (dynamic_cast<const TWDBProcedure*>(&item) != nullptr) {
        list = &FSchema.Procedures();
    } else if (dynamic_cast<const TWDBFunction*>(&item) != nullptr) {
        list = &FSchema.Functions();
    }
    if (list == nullptr) {
        return nullptr;
    }
    // The static cast holds because a list was found, so the item is one of the four privileged
    // kinds. The const_cast is there to call GetOwnerUser and hand on a non-const user; the item
    // itself is not changed.
    auto& source = const_cast<TWDBPrivilegedConfigObject&>(
        static_cast<const TWDBPrivilegedConfigObject&>(item));
    return list->NewItemWithOwner(&source.GetOwnerUser());
}

// ---- TWDBSchema --------------------------------------------------------------------------------

TWDBSchema::TWDBSchema(TWDBCatalog* catalog) : TWDBPrivilegedCatalogObject(catalog) {
    // Called from the constructor body, when the base class is complete and Catalog() can be
    // asked.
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
    FViews = std::make_unique<TWDBViews>(catalog);
    FProcedures = std::make_unique<TWDBProcedures>(catalog);
    FFunctions = std::make_unique<TWDBFunctions>(catalog);
    // The lists were constructed over the catalog, so the schema has to be named as their owner in
    // a separate step.
    for (TWDBConfigObject* list : std::initializer_list<TWDBConfigObject*>{
             FBaseTables.get(), FTemporaryTables.get(), FViews.get(), FProcedures.get(),
             FFunctions.get()}) {
        list->SetOwner(this);
    }
    // Temporary tables and derived tables live only in the session that made them.
    FTemporaryTables->SetTemporary(true);
}

// A list made later is made as Init made every list: over the catalog (or the schema), owned
// by the schema, with no flag of the schema's passed on (SetSystem, SetTransient and
// SetTemporary pass theirs to the four stored lists only). The argument is looked up only
// when the list is made: finding the catalog walks the owners, and the transaction's work
// list is asked for many times a transaction.
template <typename TList, typename TArgument>
TList& TWDBSchema::Made(std::unique_ptr<TList>& list, TArgument argument) const {
    // A second call finds the pointer set and returns the same list, so references handed out
    // earlier stay good until the destructor resets it. The const_cast is needed because the
    // accessors are const while an owner is not.
    if (!list) {
        list = std::make_unique<TList>(argument());
        list->SetOwner(const_cast<TWDBSchema*>(this));
    }
    return *list;
}

TWDBTemporaryViews& TWDBSchema::TemporaryViews() const {
    // The outer test keeps SetTemporary to the call that makes the list; Made alone does not tell
    // whether the list is new.
    if (!FTemporaryViews) {
        Made(FTemporaryViews, [this] { return Catalog(); }).SetTemporary(true);
    }
    return *FTemporaryViews;
}

TWDBReferencedTables& TWDBSchema::WorkTables1() const {
    return Made(FWorkTables1, [this] { return Catalog(); });
}

TWDBReferencedTables& TWDBSchema::WorkTables2() const {
    return Made(FWorkTables2, [this] { return Catalog(); });
}

TWDBVirtualTables& TWDBSchema::VirtualTables() const {
    return Made(FVirtualTables, [this] { return Catalog(); });
}

TWDBRoutines& TWDBSchema::Routines() const {
    return Made(FRoutines, [this] { return Catalog(); });
}

TWDBSchemaObjects& TWDBSchema::Objects() const {
    // Made here and not through Made, because the constructor takes the schema by reference. This
    // only creates the selection; Fill puts the objects in.
    if (!FObjects) {
        FObjects = std::make_unique<TWDBSchemaObjects>(const_cast<TWDBSchema&>(*this));
        FObjects->SetOwner(const_cast<TWDBSchema*>(this));
    }
    return *FObjects;
}

TWDBSchemaDifference& TWDBSchema::Difference() const {
    // The difference is built over the root, where the lists above take the catalog.
    return Made(FDifference, [this] { return Root(); });
}

// The resets set the order by hand. Left to the members, destruction would run against the order
// of declaration, and FViews would go before FTemporaryViews, which may still refer to a view.
TWDBSchema::~TWDBSchema() {
    // The selections and combined lists only name the objects; forget them first.
    FDifference.reset();
    FObjects.reset();
    FRoutines.reset();
    FVirtualTables.reset();
    FWorkTables2.reset();
    FWorkTables1.reset();
    // Views and routines may refer to tables; derived tables to anything.
    FTemporaryViews.reset();
    FViews.reset();
    FFunctions.reset();
    FProcedures.reset();
    FTemporaryTables.reset();
    FBaseTables.reset();
}

void TWDBSchema::SetSystem(bool value) {
    TWDBPrivilegedCatalogObject::SetSystem(value);
    FBaseTables->SetSystem(value);
    FViews->SetSystem(value);
    FProcedures->SetSystem(value);
    FFunctions->SetSystem(value);
}

void TWDBSchema::SetTransient(bool value) {
    TWDBPrivilegedCatalogObject::SetTransient(value);
    FBaseTables->SetTransient(value);
    FViews->SetTransient(value);
    FProcedures->SetTransient(value);
    FFunctions->SetTransient(value);
}

// The temporary tables are not passed the value: SetTemporary(false) on the schema must not take
// away the true that Init gave them.
void TWDBSchema::SetTemporary(bool value) {
    TWDBPrivilegedCatalogObject::SetTemporary(value);
    FBaseTables->SetTemporary(value);
    FViews->SetTemporary(value);
    FProcedures->SetTemporary(value);
    FFunctions->SetTemporary(value);
}

void TWDBSchema::ClearDependencies() {
    TWDBPrivilegedCatalogObject::ClearDependencies();
    // Tests the pointer, since calling Objects() would make a selection just to empty it.
    if (FObjects) {
        FObjects->Clear();
    }
}

// In a new schema five of the ten lists counted here are not made, so they add 5 x
// sizeof(TWDBConfigObject). The size therefore does not depend on whether an accessor has already
// made an empty list, provided such a list reports that same size. The two selections are not
// counted.
int64_t TWDBSchema::GetMemorySize() const {
    int64_t size = TWDBPrivilegedCatalogObject::GetMemorySize();
    for (const TWDBConfigObject* list : std::initializer_list<const TWDBConfigObject*>{
             FBaseTables.get(), FTemporaryTables.get(), FTemporaryViews.get(), FWorkTables1.get(),
             FWorkTables2.get(), FViews.get(), FVirtualTables.get(), FProcedures.get(),
             FFunctions.get(), FRoutines.get()}) {
        // A list not made yet counts as the empty list it would be.
        size += list != nullptr ? list->GetMemorySize()
                                : static_cast<int64_t>(sizeof(TWDBConfigObject));
    }
    return size;
}

int32_t TWDBSchema::GetObjectCount() const {
    // The combined lists stay out of the sum: they name the same tables, views and routines, which
    // would then be counted twice.
    return TWDBPrivilegedCatalogObject::GetObjectCount() + FBaseTables->GetObjectCount() +
           FViews->GetObjectCount() + FProcedures->GetObjectCount() + FFunctions->GetObjectCount();
}

bool TWDBSchema::HoldsSessionState() const {
    // Tables, views and routines are privileged schema objects, as the schema is.
    auto holds = [](const TWDBConfigObject& object) {
        // Only the lowest bit of the state flags counts: a value of 2 does not hold the schema, a
        // value of 3 does.
        const auto& privileged = static_cast<const TWDBPrivilegedConfigObject&>(object);
        return privileged.LockState() != 0 || privileged.TransactionCount() != 0 ||
               (privileged.StateFlags() & 1) != 0;
    };
    // The quick tests come first and may spare the walk over all items. The lists made on demand
    // are tested by pointer, so asking the question does not create them; one not yet made holds
    // nothing.
    if (holds(*this) || FTemporaryTables->Count() > 0 ||
        (FTemporaryViews && FTemporaryViews->Count() > 0) ||
        (FWorkTables1 && FWorkTables1->Count() > 0) ||
        (FWorkTables2 && FWorkTables2->Count() > 0)) {
        return true;
    }
    for (const TWDBConfigObjects* list : std::initializer_list<const TWDBConfigObjects*>{
             FBaseTables.get(), FViews.get(), FProcedures.get(), FFunctions.get()}) {
        for (int32_t i = 0; i < list->Count(); ++i) {
            if (holds(list->GetItem(i))) {
                return true;
            }
        }
    }
    // A table a session fills (its fill routine is the session's).
    for (int32_t i = 0; i < FBaseTables->Count(); ++i) {
        if (static_cast<const TWDBBaseTable&>(FBaseTables->GetItem(i)).FillRoutine()) {
            return true;
        }
    }
    return false;
}

void TWDBSchema::ResetState() {
    TWDBPrivilegedCatalogObject::ResetState();
    FBaseTables->ResetState();
    FViews->ResetState();
    FProcedures->ResetState();
    FFunctions->ResetState();
}

// A source that is not a schema gives only what the base class takes from it; the lists then stay
// as they are. Temporary tables, work lists and combined lists are not copied.
void TWDBSchema::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBPrivilegedCatalogObject::Assign(source, option);
    if (const auto* other = dynamic_cast<const TWDBSchema*>(&source)) {
        FBaseTables->Assign(*other->FBaseTables, option);
        FViews->Assign(*other->FViews, option);
        FProcedures->Assign(*other->FProcedures, option);
        FFunctions->Assign(*other->FFunctions, option);
    }
}

bool TWDBSchema::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    // The null test must stay first in the chain, as the later terms dereference the cast pointer.
    // The base comparison follows, so a difference in the schema itself ends the work before any
    // list is compared.
    const auto* schema = dynamic_cast<const TWDBSchema*>(&other);
    return schema != nullptr && TWDBPrivilegedCatalogObject::IsEqual(other, compareIDs) &&
           FBaseTables->IsEqual(*schema->FBaseTables, compareIDs) &&
           FViews->IsEqual(*schema->FViews, compareIDs) &&
           FProcedures->IsEqual(*schema->FProcedures, compareIDs) &&
           FFunctions->IsEqual(*schema->FFunctions, compareIDs);
}

// No marker is written here between the lists, so LoadFromStream can tell them apart only by their
// order. Changing it in one method alone would make a list read another list's record.
void TWDBSchema::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBPrivilegedCatalogObject::SaveToStream(stream, shortForm);
    FBaseTables->SaveToStream(stream, shortForm);
    FViews->SaveToStream(stream, shortForm);
    FProcedures->SaveToStream(stream, shortForm);
    FFunctions->SaveToStream(stream, shortForm);
}

// Nothing here refreshes the combined lists; after a load they need RebuildVirtualTables and
// RebuildRoutines before they can be relied on.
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
    FViews->Validate();
    FProcedures->Validate();
    FFunctions->Validate();
}

void TWDBSchema::Unprepare() {
    FBaseTables->Unprepare();
    FViews->Unprepare();
    FProcedures->Unprepare();
    FFunctions->Unprepare();
}

// Clearing first keeps a repeated call from listing objects twice. The limit is checked after both
// loops and so applies to the sum: 3000 tables and 1200 views count as 4200 entries. When the
// check fails, the list is already filled.
void TWDBSchema::RebuildVirtualTables() {
    TWDBVirtualTables& all = VirtualTables();
    all.Clear();
    for (int32_t i = 0; i < FBaseTables->Count(); ++i) {
        all.AddReference(FBaseTables->GetItem(i));
    }
    for (int32_t i = 0; i < FViews->Count(); ++i) {
        all.AddReference(FViews->GetItem(i));
    }
    all.CheckLimit();
}

// Works as RebuildVirtualTables does, but without a limit check at the end.
void TWDBSchema::RebuildRoutines() {
    TWDBRoutines& all = Routines();
    all.Clear();
    for (int32_t i = 0; i < FFunctions->Count(); ++i) {
        all.AddReference(FFunctions->GetItem(i));
    }
    for (int32_t i = 0; i < FProcedures->Count(); ++i) {
        all.AddReference(FProcedures->GetItem(i));
    }
}

// Without a user the schema takes the constructor that leaves the choice of owner to the base
// class; CreateItemWithOwner names one.
std::unique_ptr<TWDBConfigObject> TWDBSchemas::CreateItem() {
    return std::make_unique<TWDBSchema>(Catalog());
}

std::unique_ptr<TWDBConfigObject> TWDBSchemas::CreateItemWithOwner(TWDBUser* user) {
    return std::make_unique<TWDBSchema>(Catalog(), user);
}

void TWDBSchemas::DefineSystemTable(const TWDBConfigObject& source,
                                    TWDBSystemTableDef& table) const {
    // The source supplies only the character set; the columns are fixed here.
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddKey(u"Name");
}

}  // namespace wrendb
