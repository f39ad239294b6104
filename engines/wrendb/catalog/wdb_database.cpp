/*
 * Keeps a database's entry in the configuration: its stored settings, its lock ranges, its SQL and
 * its hold on the loaded catalog. The catalog is borrowed through FCatalog and may be null; sizes,
 * counts and the walks over tables then cover the entry alone. Lock and transaction calls change
 * the entry and are passed on to the tables of the current transaction. Changes to users and roles
 * are applied to the entry first, and then to the catalog's tables, views, procedures and
 * functions between events fired on the configuration. Collecting dependents lets errors out,
 * while a failed rename or drop in the catalog is cancelled and dropped.
 */
#include "engines/wrendb/catalog/wdb_database.h"

#include <array>

#include "engines/wrendb/catalog/wdb_authorization.h"
#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

namespace {

// Fires one of the configuration's database events; an event that is not set does nothing.
void Fire(TWDBConfig* config, TWDBDatabaseContainer& database,
          TWDBConfig::TDatabaseEvent TWDBConfig::*event) {
    // The pointer to member picks the event, so one helper serves opening, closing, beginning,
    // ending and cancelling. A null configuration is accepted as well, since GetConfig may give
    // none.
    if (config != nullptr && config->*event) {
        (config->*event)(*config, database);
    }
}

}  // namespace

TWDBDatabaseContainer::TWDBDatabaseContainer(TWDBConfigObject* root, TWDBUser* ownerUser)
    : TWDBPrivilegedConfigObject(root, ownerUser) {}

// The difference of two powers of two is an unbroken run of bits: for positions 2 to 4 it would be
// 32 - 4 = 28, binary 11100. A privilege added to the enumeration between Create and Restore is
// therefore granted here without any change to this method.
void TWDBDatabaseContainer::GrantAllPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) {
    // Select, then Create .. Restore.
    constexpr TWDBPrivilegeSet kCreateToRestore =
        (TWDBPrivilegeSet{1} << (kPrivilegeRestore + 1)) - (TWDBPrivilegeSet{1} << kPrivilegeCreate);
    GrantPrivileges(grantor, grantee, (TWDBPrivilegeSet{1} << kPrivilegeSelect) | kCreateToRestore);
}

void TWDBDatabaseContainer::GrantDataPrivileges(TWDBUser& grantor, TWDBAuthorization& grantee) {
    GrantPrivilege(grantor, grantee, kPrivilegeSelect);
}

// Shared and exclusive locks have to meet on the same bytes to conflict, and so do read and write
// locks. The transaction area is 16789505 + 4096 = 16793601, so it ends exactly where the
// read/write area begins; moving one offset means checking the other.
int64_t TWDBDatabaseContainer::GetLockOffset(int32_t type) const {
    switch (type) {
        case kLockTypeShared:
        case kLockTypeExclusive:
            return kDatabaseLockOffset;
        case kLockTypeRead:
        case kLockTypeWrite:
            return kDatabaseReadWriteLockOffset;
        case kLockTypeTransaction:
            return kDatabaseTransactionLockOffset;
        default:
            return 0;
    }
}

// Together with GetLockOffset this gives one range, so both must know the same types. Read and
// write locks run from 16793601 up to, but not including, 33570817. An unknown type gets offset 0
// and length 0.
int64_t TWDBDatabaseContainer::GetLockLength(int32_t type) const {
    switch (type) {
        case kLockTypeRead:
        case kLockTypeWrite:
            return kDatabaseReadWriteLockLength;
        case kLockTypeShared:
        case kLockTypeExclusive:
        case kLockTypeTransaction:
            return kObjectLockAreaLength;
        default:
            return 0;
    }
}

void TWDBDatabaseContainer::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBPrivilegedConfigObject::Assign(source, option);
    // The catalog pointer, the built-in flag and the kept state are left alone, because they
    // belong to this entry as it runs and not to its definition. A source of another class gives
    // only what the base copies.
    if (const auto* database = dynamic_cast<const TWDBDatabaseContainer*>(&source)) {
        FPath = database->FPath;
        FInMemory = database->FInMemory;
        FEncryptedCatalog = database->FEncryptedCatalog;
        FSetting = database->FSetting;
        FDefaultCollation = database->FDefaultCollation;
    }
}

// A path character is a UTF-16 unit of two bytes. The catalog counts only while it is loaded, so
// the figure changes when the database manager sets or clears it.
int64_t TWDBDatabaseContainer::GetMemorySize() const {
    return TWDBPrivilegedConfigObject::GetMemorySize() + 2 * static_cast<int64_t>(FPath.size()) +
           (FCatalog != nullptr ? FCatalog->GetMemorySize() : 0);
}

int32_t TWDBDatabaseContainer::GetObjectCount() const {
    return TWDBPrivilegedConfigObject::GetObjectCount() +
           (FCatalog != nullptr ? FCatalog->GetObjectCount() : 0);
}

void TWDBDatabaseContainer::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBPrivilegedConfigObject::SaveToStream(stream, shortForm);
    stream.WriteString(FPath);
    stream.WriteBoolean(FInMemory);
    stream.WriteBoolean(FEncryptedCatalog);
    stream.WriteInteger(FSetting);
    stream.WriteInteger(FDefaultCollation);
}

// The fields have no tags, so each read must follow the order of writing. A record of version
// 10500, for example, gives path, memory flag and setting, and goes past neither of the two
// version tests. A skipped field keeps the value it had, which in a new entry is false or 0.
void TWDBDatabaseContainer::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBPrivilegedConfigObject::LoadFromStream(stream);
    const int64_t version = GetVersion();
    stream.ReadString(FPath);
    FInMemory = stream.ReadBoolean();
    if (version >= kVersionEncryptedCatalog) {
        FEncryptedCatalog = stream.ReadBoolean();
    }
    FSetting = stream.ReadInteger();
    if (version >= kVersionAttributes) {
        FDefaultCollation = stream.ReadInteger();
    }
}

void TWDBDatabaseContainer::RaiseCatalogNotRead() {
    RaiseMetadataError(u"The catalog was not read properly");
}

template <typename F>
void TWDBDatabaseContainer::ForEachTransactionTable(F f) {
    if (FCatalog == nullptr) {
        return;
    }
    TWDBReferencedTables& tables = FCatalog->DefaultSchema().WorkTables2();
    for (int32_t i = 0; i < tables.Count(); ++i) {
        f(tables.Items(i));
    }
}

void TWDBDatabaseContainer::SetLockState(int32_t type) {
    TWDBPrivilegedConfigObject::SetLockState(type);
    // Shared, exclusive and read locks are recorded on the entry alone. ClearLockState makes the
    // same test, and the two must stay alike, or tables would keep a state that is never cleared.
    if (type == kLockTypeWrite || type == kLockTypeTransaction) {
        ForEachTransactionTable([type](TWDBBaseTable& table) { table.SetLockState(type); });
    }
}

void TWDBDatabaseContainer::ClearLockState(int32_t type) {
    TWDBPrivilegedConfigObject::ClearLockState(type);
    if (type == kLockTypeWrite || type == kLockTypeTransaction) {
        ForEachTransactionTable([type](TWDBBaseTable& table) { table.ClearLockState(type); });
    }
}

// The counts balance only if the work list holds the same tables at the matching
// DecTransactionCount, unless whoever changes the list in between adjusts them.
void TWDBDatabaseContainer::IncTransactionCount() {
    TWDBPrivilegedConfigObject::IncTransactionCount();
    ForEachTransactionTable([](TWDBBaseTable& table) { table.IncTransactionCount(); });
}

void TWDBDatabaseContainer::DecTransactionCount() {
    TWDBPrivilegedConfigObject::DecTransactionCount();
    ForEachTransactionTable([](TWDBBaseTable& table) { table.DecTransactionCount(); });
}

void TWDBDatabaseContainer::MarkTransaction() {
    TWDBPrivilegedConfigObject::MarkTransaction();
    ForEachTransactionTable([](TWDBBaseTable& table) { table.MarkTransaction(); });
}

// Undoing the marks in reverse order means the database is still marked for as long as a listed
// table is.
void TWDBDatabaseContainer::UnmarkTransaction() {
    ForEachTransactionTable([](TWDBBaseTable& table) { table.UnmarkTransaction(); });
    TWDBPrivilegedConfigObject::UnmarkTransaction();
}

// AddDependentsTo and UpdateCatalog call this right after firing the event that is to load the
// catalog. A handler that returns without setting one therefore ends in this error and not in a
// null reference.
TWDBCatalog& TWDBDatabaseContainer::RequireCatalog() {
    if (FCatalog == nullptr) {
        RaiseCatalogNotRead();
        // A kind whose override returned leaves nothing to work on.
        RaiseMetadataError(u"The catalog was not read properly");
    }
    return *FCatalog;
}

bool TWDBDatabaseContainer::ReachesCatalog(const TWDBConfigObject& obj) const {
    // Without the session layer's handler no catalog can be opened: there is nothing to tell.
    TWDBConfig* config = GetConfig();
    return dynamic_cast<const TWDBAuthorization*>(&obj) != nullptr && config != nullptr &&
           config->OnOpenDatabase != nullptr;
}

namespace {

// The lists of a schema that users and roles own objects in and hold privileges on.
std::array<TWDBConfigObjects*, 4> ObjectLists(TWDBSchema& schema) {
    // The pointers lead into the schema, so the array must not outlive the open catalog; both
    // callers finish their walk before they fire the closing or ending event.
    return {&schema.BaseTables(), &schema.Views(), &schema.Procedures(), &schema.Functions()};
}

}  // namespace

void TWDBDatabaseContainer::AddDependentsTo(TWDBConfigObject& obj) {
    TWDBPrivilegedConfigObject::AddDependentsTo(obj);
    if (!ReachesCatalog(obj)) {
        return;
    }
    TWDBConfig* config = GetConfig();
    // Opening stands outside the try block: if it throws, nothing was opened and no close is
    // fired.
    Fire(config, *this, &TWDBConfig::OnOpenDatabase);
    try {
        for (TWDBConfigObjects* list : ObjectLists(RequireCatalog().DefaultSchema())) {
            list->AddDependentsTo(obj);
        }
    } catch (...) {
        Fire(config, *this, &TWDBConfig::OnCloseDatabase);
        throw;
    }
    // The normal close is also outside the try block, so a close handler that throws is not called
    // a second time.
    Fire(config, *this, &TWDBConfig::OnCloseDatabase);
}

void TWDBDatabaseContainer::UpdateCatalog(TWDBConfigObject& obj,
                                          const std::u16string_view* newName) {
    TWDBConfig* config = GetConfig();
    try {
        // A failure to begin skips the inner handler, so no cancel is fired for an update that
        // never started.
        Fire(config, *this, &TWDBConfig::OnBeginCatalogUpdate);
        try {
            for (TWDBConfigObjects* list : ObjectLists(RequireCatalog().DefaultSchema())) {
                if (newName != nullptr) {
                    list->RenameReference(obj, *newName);
                } else {
                    list->ReleaseReference(obj);
                }
            }
            // Ending is part of the inner try block, so an update that fails while being completed
            // is cancelled too.
            Fire(config, *this, &TWDBConfig::OnEndCatalogUpdate);
        } catch (...) {
            Fire(config, *this, &TWDBConfig::OnCancelCatalogUpdate);
            throw;
        }
    } catch (const std::exception&) {
        // The configuration's rename or drop stands; the catalog keeps the old name until the
        // database can be updated.
    }
}

void TWDBDatabaseContainer::RenameReference(TWDBConfigObject& obj, std::u16string_view newName) {
    TWDBPrivilegedConfigObject::RenameReference(obj, newName);
    if (!ReachesCatalog(obj)) {
        return;
    }
    UpdateCatalog(obj, &newName);
}

void TWDBDatabaseContainer::ReleaseReference(TWDBConfigObject& obj) {
    TWDBPrivilegedConfigObject::ReleaseReference(obj);
    if (!ReachesCatalog(obj)) {
        return;
    }
    UpdateCatalog(obj, nullptr);
}

// A database Sales with path D gives CREATE DATABASE "Sales", PATH 'D' and UNENCRYPTED CATALOG,
// each on its own line. IN MEMORY takes the place of the path, and the catalog clause is written
// in either case. The default collation and the setting do not appear in the text.
std::u16string TWDBDatabaseContainer::GetCreateSQL(bool, bool) {
    std::u16string sql = u"CREATE DATABASE " + QuoteString(GetName(), u'"');
    sql += FInMemory ? std::u16string(u"\r\nIN MEMORY") : u"\r\nPATH " + QuoteString(FPath, u'\'');
    sql += FEncryptedCatalog ? u"\r\nENCRYPTED CATALOG" : u"\r\nUNENCRYPTED CATALOG";
    if (!Description().empty()) {
        sql += u"\r\nDESCRIPTION " + QuoteString(TrimSQLText(Description()), u'\'');
    }
    if (!Attributes().empty()) {
        sql += u"\r\nATTRIBUTES " + QuoteString(TrimSQLText(Attributes()), u'\'');
    }
    return sql;
}

std::u16string TWDBDatabaseContainer::GetDropSQL(bool, bool) {
    return u"DROP DATABASE " + QuoteString(GetName(), u'"');
}

void TWDBDatabaseContainer::SetPath(std::u16string_view path) {
    // The comparison is exact, so a path that differs only in letter case counts as a change.
    if (FPath != path) {
        // In place: the "Configuration" database of a kept tree takes a new path at every
        // connect.
        FPath.assign(path);
        SetModified(true);
    }
}

void TWDBDatabaseContainer::SetInMemory(bool value) {
    if (FInMemory != value) {
        FInMemory = value;
        SetModified(true);
    }
}

void TWDBDatabaseContainer::SetEncryptedCatalog(bool value) {
    if (FEncryptedCatalog != value) {
        FEncryptedCatalog = value;
        SetModified(true);
    }
}

void TWDBDatabaseContainer::SetDefaultCollation(int32_t collation) {
    if (FDefaultCollation != collation) {
        FDefaultCollation = collation;
        SetModified(true);
    }
}

// DefaultCollation is a text column although the entry holds a number. CatalogCharacterSet and
// CatalogVersion have no field in the entry at all.
void TWDBDatabaseContainers::DefineSystemTable(const TWDBConfigObject& source,
                                               TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddClob(u"Attributes", false);
    table.AddVarChar(u"Path", 255, true);
    table.AddColumn(u"InMemory", TWDBDataType::Boolean);
    table.AddColumn(u"EncryptedCatalog", TWDBDataType::Boolean);
    table.AddVarChar(u"DefaultCollation", 40, true);
    table.AddVarChar(u"CatalogCharacterSet", 30, true);
    table.AddColumn(u"CatalogVersion", TWDBDataType::Decimal);
    table.AddClob(u"CreateSQL", true);
    table.AddClob(u"DropSQL", true);
    table.AddKey(u"Name");
}

}  // namespace wrendb
