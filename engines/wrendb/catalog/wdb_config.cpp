#include "engines/wrendb/catalog/wdb_config.h"

#include <mutex>
#include <vector>

#include "engines/wrendb/catalog/wdb_authorization.h"
#include "engines/wrendb/catalog/wdb_data_types.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_job.h"
#include "engines/wrendb/catalog/wdb_migrator.h"
#include "engines/wrendb/catalog/wdb_module.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_store.h"
#include "engines/wrendb/catalog/wdb_text_filter.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/catalog/wdb_word_generator.h"
#include "engines/wrendb/sql/wdb_expr_builder.h"
#include "engines/wrendb/sql/wdb_expr_parser.h"
#include "engines/wrendb/sql/wdb_expr_validater.h"

namespace wrendb {

namespace {

std::mutex gAdministratorPasswordMutex;
// The product's built-in initial password of the Administrator user; a setting with that
// default (SetDefaultAdministratorPassword).
std::u16string gAdministratorPassword = u"Kp7Wornbex";

}  // namespace

void TWDBConfig::SetDefaultAdministratorPassword(std::u16string_view password) {
    std::lock_guard<std::mutex> guard(gAdministratorPasswordMutex);
    gAdministratorPassword = std::u16string(password);
}

std::u16string TWDBConfig::DefaultAdministratorPassword() {
    std::lock_guard<std::mutex> guard(gAdministratorPasswordMutex);
    return gAdministratorPassword;
}

TWDBConfig::TWDBConfig(int32_t characterSet)
    : FCharacterSet(characterSet) {
    SetRoot(this);
    SetIDRaw(1);
    auto own = [this](auto& list) { list->SetOwner(this); };
    FDataTypes = std::make_unique<TWDBDataTypes>(this);
    FCollations = std::make_unique<TWDBCollations>(this);
    FModules = std::make_unique<TWDBModules>(this);
    FTextFilters = std::make_unique<TWDBTextFilters>(this);
    FWordGenerators = std::make_unique<TWDBWordGenerators>(this);
    FMigrators = std::make_unique<TWDBMigrators>(this);
    FAuthorizations = std::make_unique<TWDBAuthorizations>(this);
    FUsers = std::make_unique<TWDBUsers>(this);
    FRoles = std::make_unique<TWDBRoles>(this);
    FDatabases = std::make_unique<TWDBDatabaseContainers>(this);
    FJobs = std::make_unique<TWDBJobs>(this);
    FStores = std::make_unique<TWDBStores>(this);
    own(FDataTypes);
    own(FCollations);
    own(FModules);
    own(FTextFilters);
    own(FWordGenerators);
    own(FMigrators);
    own(FAuthorizations);
    own(FUsers);
    own(FRoles);
    own(FDatabases);
    own(FJobs);
    own(FStores);
    CreateBuiltInObjects();
    FModified = false;
}

TWDBConfig::~TWDBConfig() {
    // Catalogs kept in the database entries go while every list they may ask is still whole,
    // as a manager's catalog goes before its configuration.
    if (FDatabases) {
        for (int32_t i = 0; i < FDatabases->Count(); ++i) {
            FDatabases->Items(i).TakeKeptState().reset();
        }
    }
}

TWDBExprParser& TWDBConfig::Parser() {
    if (!FParser) {
        FParser = std::make_unique<TWDBExprParser>();
    }
    return *FParser;
}

TWDBExprValidater& TWDBConfig::Validater() {
    if (!FValidater) {
        // Catalog texts follow the engine's own NULL rules.
        FValidater = std::make_unique<TWDBExprValidater>(false);
    }
    return *FValidater;
}

TWDBExprBuilder& TWDBConfig::Builder() {
    if (!FBuilder) {
        FBuilder = std::make_unique<TWDBExprBuilder>();
    }
    return *FBuilder;
}

void TWDBConfig::CreateBuiltInObjects() {
    {
        auto generator = std::make_unique<TWDBWordGenerator>(this);
        generator->SetName(u"Default");
        generator->SetDescription(u"Default Word Generator");
        generator->SetSystem(true);
        FDefaultWordGenerator =
            static_cast<TWDBWordGenerator*>(&FWordGenerators->Add(std::move(generator)));
    }
    {
        auto user = std::make_unique<TWDBUser>(this);
        user->SetName(u"System");
        user->SetDescription(u"System User");
        user->SetSystem(true);
        user->SetLockSlot(NextUserLockSlot());
        FSystemUser = static_cast<TWDBUser*>(&FUsers->Add(std::move(user)));
    }
    {
        auto role = std::make_unique<TWDBRole>(this);
        role->SetName(u"Administrators");
        role->SetDescription(u"Administrators Role");
        role->SetSystem(true);
        FAdministratorsRole = static_cast<TWDBRole*>(&FRoles->Add(std::move(role)));
    }
    {
        auto role = std::make_unique<TWDBRole>(this);
        role->SetName(u"Public");
        role->SetDescription(u"Public Role");
        role->SetSystem(true);
        FPublicRole = static_cast<TWDBRole*>(&FRoles->Add(std::move(role)));
    }
    {
        auto user = std::make_unique<TWDBUser>(this);
        user->SetName(u"Administrator");
        user->SetDescription(u"Administrator User");
        user->SetPassword(DefaultAdministratorPassword());
        user->SetLockSlot(NextUserLockSlot());
        FAdministratorUser = static_cast<TWDBUser*>(&FUsers->Add(std::move(user)));
        FAdministratorUser->GrantRole(*FSystemUser, *FAdministratorsRole);
    }
    {
        auto item = FDatabases->NewItemWithOwner(FSystemUser);
        auto& database = static_cast<TWDBDatabaseContainer&>(*item);
        database.SetName(u"Configuration");
        database.SetDescription(u"Configuration Database");
        database.SetSystem(true);
        database.SetReadOnly(true);
        database.SetBuiltIn(true);
        FConfigurationDatabase =
            static_cast<TWDBDatabaseContainer*>(&FDatabases->Add(std::move(item)));
        // Made when first read: a session mostly never looks at the built-in databases'
        // privileges, and every connect makes a configuration.
        FConfigurationDatabase->DeferGrants(true);
        FConfigurationDatabase->GrantDefaultPrivileges();
        FConfigurationDatabase->GrantPrivilege(*FSystemUser, *FPublicRole, kPrivilegeSelect);
        FConfigurationDatabase->DeferGrants(false);
    }
    {
        auto item = FDatabases->NewItemWithOwner(FSystemUser);
        auto& database = static_cast<TWDBDatabaseContainer&>(*item);
        database.SetName(u"__Cursor__Cache");
        database.SetDescription(u"Cached Cursors Database");
        database.SetSystem(true);
        database.SetBuiltIn(true);
        FCursorCacheDatabase =
            static_cast<TWDBDatabaseContainer*>(&FDatabases->Add(std::move(item)));
        FCursorCacheDatabase->DeferGrants(true);
        FCursorCacheDatabase->GrantDefaultPrivileges();
        FCursorCacheDatabase->GrantAllPrivileges(*FSystemUser, *FPublicRole);
        FCursorCacheDatabase->DeferGrants(false);
    }
}

int32_t TWDBConfig::NextID() {
    FIDCounter = FIDCounter == 2147483647 ? 1 : FIDCounter + 1;
    FModified = true;
    CountChange();
    return FIDCounter;
}

void TWDBConfig::ObjectDropped(TWDBConfigObject& obj) {
    if (OnObjectDropped) {
        OnObjectDropped(*this, obj);
    }
}

int64_t TWDBConfig::GetLockOffset(int32_t type) const {
    return RootLockOffset(type, kConfigTransactionLockOffset);
}

int64_t TWDBConfig::GetLockLength(int32_t type) const {
    return RootLockLength(type);
}

void TWDBConfig::Assign(const TWDBConfigObject& source, int32_t option) {
    const auto* other = dynamic_cast<const TWDBConfig*>(&source);
    if (other == nullptr || other == this) {
        return;
    }
    FVersion = other->FVersion;
    FIDCounter = other->FIDCounter;
    FTextFilters->Assign(*other->FTextFilters, option);
    FWordGenerators->Assign(*other->FWordGenerators, option);
    FMigrators->Assign(*other->FMigrators, option);
    FUsers->Assign(*other->FUsers, option);
    FRoles->Assign(*other->FRoles, option);
    FDatabases->Assign(*other->FDatabases, option);
    FJobs->Assign(*other->FJobs, option);
    FStores->Assign(*other->FStores, option);
    FModules->Assign(*other->FModules, option);
    RebuildAuthorizations();
    FModified = true;
    CountChange();
}

void TWDBConfig::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    stream.WriteLargeInt(FVersion);
    stream.WriteInteger(FIDCounter);
    FTextFilters->SaveToStream(stream, shortForm);
    FWordGenerators->SaveToStream(stream, shortForm);
    FMigrators->SaveToStream(stream, shortForm);
    FUsers->SaveToStream(stream, shortForm);
    FRoles->SaveToStream(stream, shortForm);
    FDatabases->SaveToStream(stream, shortForm);
    FJobs->SaveToStream(stream, shortForm);
    FStores->SaveToStream(stream, shortForm);
    FModules->SaveToStream(stream, shortForm);
    const_cast<TWDBConfig*>(this)->FModified = false;
}

void TWDBConfig::LoadFromStream(TWDBMemoryStream& stream) {
    const int64_t version = stream.ReadLargeInt();
    CheckVersion(version);
    CountChange();
    FVersion = version;
    FIDCounter = stream.ReadInteger();
    FTextFilters->LoadFromStream(stream);
    FWordGenerators->LoadFromStream(stream);
    if (version > kVersionMigrators) {
        FMigrators->LoadFromStream(stream);
    }
    FUsers->LoadFromStream(stream);
    FRoles->LoadFromStream(stream);
    FDatabases->LoadFromStream(stream);
    FJobs->LoadFromStream(stream);
    if (version >= kVersionStores) {
        FStores->LoadFromStream(stream);
    }
    if (version >= kVersionModules) {
        FModules->LoadFromStream(stream);
    }
    SetLoaded(true);
    FModified = false;
}

void TWDBConfig::Validate() {
    TWDBLockableConfigObject::Validate();
    FUsers->Validate();
    FRoles->Validate();
    FDatabases->Validate();
    FJobs->Validate();
    FStores->Validate();
    FModules->Validate();
}

void TWDBConfig::ResetState() {
    TWDBLockableConfigObject::ResetState();
    FTextFilters->ResetState();
    FWordGenerators->ResetState();
    FUsers->ResetState();
    FRoles->ResetState();
    FDatabases->ResetState();
    FJobs->ResetState();
    FStores->ResetState();
    FModules->ResetState();
}

TWDBDataTypes& TWDBConfig::DataTypes() const {
    DefineBuiltInLists();
    return *FDataTypes;
}

TWDBCollations& TWDBConfig::Collations() const {
    DefineBuiltInLists();
    return *FCollations;
}

void TWDBConfig::DefineBuiltInLists() const {
    if (FBuiltInListsDefiner) {
        const std::function<void()> definer = std::move(FBuiltInListsDefiner);
        FBuiltInListsDefiner = nullptr;
        const bool modified = FModified;
        definer();
        const_cast<TWDBConfig*>(this)->FModified = modified;
    }
}

std::vector<const TWDBConfigObjects*> TWDBConfig::AllLists() const {
    DefineBuiltInLists();
    return {FDataTypes.get(),      FCollations.get(), FModules.get(),        FTextFilters.get(),
            FWordGenerators.get(), FMigrators.get(),  &Authorizations(),     FUsers.get(),
            FRoles.get(),          FDatabases.get(),  FJobs.get(),           FStores.get()};
}

int64_t TWDBConfig::GetMemorySize() const {
    int64_t size =
        TWDBLockableConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FConfigPath.size());
    for (const TWDBConfigObjects* list : AllLists()) {
        size += list->GetMemorySize();
    }
    return size;
}

int32_t TWDBConfig::GetObjectCount() const {
    int32_t count = TWDBLockableConfigObject::GetObjectCount();
    for (const TWDBConfigObjects* list : AllLists()) {
        count += list->GetObjectCount();
    }
    return count;
}

void TWDBConfig::SetVersion(int64_t version) {
    if (FVersion != version) {
        FVersion = version;
        FModified = true;
        CountChange();
    }
}

namespace {

template <typename List, typename SlotOf>
int32_t LowestFreeSlot(const List& list, SlotOf slotOf) {
    int32_t n = 1;
    for (int32_t i = 0; i < list.Count();) {
        if (slotOf(list.Items(i)) == n) {
            ++n;
            i = 0;  // the scan restarts whenever n is taken
        } else {
            ++i;
        }
    }
    return n;
}

}  // namespace

int32_t TWDBConfig::NextUserLockSlot() const {
    return LowestFreeSlot(*FUsers, [](const TWDBUser& user) { return user.LockSlot(); });
}

int32_t TWDBConfig::NextModuleLockSlot() const {
    return LowestFreeSlot(*FModules, [](const TWDBModule& module) { return module.LockSlot(); });
}

int32_t TWDBConfig::NextJobLockSlot() const {
    return LowestFreeSlot(*FJobs, [](const TWDBJob& job) { return job.LockSlot(); });
}

int32_t TWDBConfig::NextStoreLockSlot() const {
    return LowestFreeSlot(*FStores, [](const TWDBStore& store) { return store.LockSlot(); });
}

TWDBUser* TWDBConfig::FindUserOrSystem(std::u16string_view name) const {
    auto* user = static_cast<TWDBUser*>(FUsers->FindByName(name, false));
    return user != nullptr ? user : FSystemUser;
}

bool TWDBConfig::IsAdministrator(const TWDBUser& user) const {
    return &user == FSystemUser ||
           (FAdministratorsRole != nullptr && user.HasRole(*FAdministratorsRole));
}

TWDBAuthorizations& TWDBConfig::Authorizations() const {
    if (FAuthorizationsStale && FUsers && FRoles) {
        FAuthorizationsStale = false;
        FAuthorizations->Clear();
        for (int32_t i = 0; i < FUsers->Count(); ++i) {
            FAuthorizations->AddReference(FUsers->GetItem(i));
        }
        for (int32_t i = 0; i < FRoles->Count(); ++i) {
            FAuthorizations->AddReference(FRoles->GetItem(i));
        }
    }
    return *FAuthorizations;
}

void TWDBConfig::ClearEvents() {
    OnOpenDatabase = nullptr;
    OnCloseDatabase = nullptr;
    OnBeginCatalogUpdate = nullptr;
    OnCancelCatalogUpdate = nullptr;
    OnEndCatalogUpdate = nullptr;
    OnObjectDropped = nullptr;
    OnModuleLoading = nullptr;
    OnModuleLoadFailed = nullptr;
    OnModuleRequest = nullptr;
    OnModuleUnloaded = nullptr;
    OnGetCollationName = nullptr;
}

bool TWDBConfig::HoldsSessionState() const {
    auto holds = [](const TWDBLockableConfigObject& object) {
        return object.LockState() != 0 || object.TransactionCount() != 0;
    };
    auto privileged = [&](const TWDBPrivilegedConfigObject& object) {
        return holds(object) || (object.StateFlags() & 1) != 0;
    };
    if (holds(*this)) {
        return true;
    }
    for (int32_t i = 0; i < FUsers->Count(); ++i) {
        if (holds(FUsers->Items(i))) {
            return true;
        }
    }
    for (int32_t i = 0; i < FRoles->Count(); ++i) {
        if (holds(FRoles->Items(i))) {
            return true;
        }
    }
    for (int32_t i = 0; i < FDatabases->Count(); ++i) {
        const TWDBDatabaseContainer& database = FDatabases->Items(i);
        if (privileged(database) || database.Catalog() != nullptr) {
            return true;
        }
    }
    for (int32_t i = 0; i < FStores->Count(); ++i) {
        if (privileged(FStores->Items(i))) {
            return true;
        }
    }
    for (int32_t i = 0; i < FJobs->Count(); ++i) {
        if (holds(FJobs->Items(i)) || FJobs->Items(i).Running()) {
            return true;
        }
    }
    for (int32_t i = 0; i < FModules->Count(); ++i) {
        if (holds(FModules->Items(i)) || FModules->Items(i).IsLoaded()) {
            return true;
        }
    }
    return false;
}

void TWDBConfig::UnloadAllModules() {
    for (int32_t i = 0; i < FModules->Count(); ++i) {
        FModules->Items(i).Unload(true);
    }
}

std::u16string TWDBConfig::GetCollationName(int32_t collationId) {
    std::u16string name;
    if (OnGetCollationName) {
        OnGetCollationName(*this, collationId, name);
    }
    return name;
}

void TWDBConfig::AddAuthorizationDependents(TWDBConfigObject& authorization) {
    for (TWDBConfigObjects* list : {static_cast<TWDBConfigObjects*>(FUsers.get()),
                                    static_cast<TWDBConfigObjects*>(FRoles.get()),
                                    static_cast<TWDBConfigObjects*>(FDatabases.get()),
                                    static_cast<TWDBConfigObjects*>(FJobs.get()),
                                    static_cast<TWDBConfigObjects*>(FStores.get())}) {
        list->AddDependentsTo(authorization);
    }
}

void TWDBConfig::RenameAuthorizationReferences(TWDBConfigObject& authorization,
                                               std::u16string_view newName) {
    for (TWDBConfigObjects* list : {static_cast<TWDBConfigObjects*>(FUsers.get()),
                                    static_cast<TWDBConfigObjects*>(FRoles.get()),
                                    static_cast<TWDBConfigObjects*>(FDatabases.get()),
                                    static_cast<TWDBConfigObjects*>(FJobs.get()),
                                    static_cast<TWDBConfigObjects*>(FStores.get())}) {
        list->RenameReference(authorization, newName);
    }
}

void TWDBConfig::ReleaseAuthorizationReferences(TWDBConfigObject& authorization) {
    for (TWDBConfigObjects* list : {static_cast<TWDBConfigObjects*>(FUsers.get()),
                                    static_cast<TWDBConfigObjects*>(FRoles.get()),
                                    static_cast<TWDBConfigObjects*>(FDatabases.get()),
                                    static_cast<TWDBConfigObjects*>(FJobs.get()),
                                    static_cast<TWDBConfigObjects*>(FStores.get())}) {
        list->ReleaseReference(authorization);
    }
}

void TWDBConfig::AddModuleDependents(TWDBConfigObject& module) {
    for (TWDBConfigObjects* list : {static_cast<TWDBConfigObjects*>(FDatabases.get()),
                                    static_cast<TWDBConfigObjects*>(FTextFilters.get()),
                                    static_cast<TWDBConfigObjects*>(FWordGenerators.get()),
                                    static_cast<TWDBConfigObjects*>(FMigrators.get())}) {
        list->AddDependentsTo(module);
    }
}

void TWDBConfig::RenameModuleReferences(TWDBConfigObject& module, std::u16string_view newName) {
    for (TWDBConfigObjects* list : {static_cast<TWDBConfigObjects*>(FDatabases.get()),
                                    static_cast<TWDBConfigObjects*>(FTextFilters.get()),
                                    static_cast<TWDBConfigObjects*>(FWordGenerators.get()),
                                    static_cast<TWDBConfigObjects*>(FMigrators.get())}) {
        list->RenameReference(module, newName);
    }
}

void TWDBConfig::ReleaseModuleReferences(TWDBConfigObject& module) {
    for (TWDBConfigObjects* list : {static_cast<TWDBConfigObjects*>(FDatabases.get()),
                                    static_cast<TWDBConfigObjects*>(FTextFilters.get()),
                                    static_cast<TWDBConfigObjects*>(FWordGenerators.get()),
                                    static_cast<TWDBConfigObjects*>(FMigrators.get())}) {
        list->ReleaseReference(module);
    }
}

}  // namespace wrendb
