/*
 * Makes the session's configuration readable through SQL, as system tables whose rows are produced
 * on demand from live objects. Create adds the tables to the Configuration database and hangs
 * routines on each: one makes its column list, one fills it, and some also give a stamp. A fill
 * finds the table's manager and passes a row writer to FillRows, which branches on the table's
 * name and inserts the rows the session's real user may see. The stamp covers the trees, the user
 * and the settings that shape those rows; Invalidate clears it and marks managers stale.
 */
#include "engines/wrendb/sessions/wdb_config_info_tables.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_data_types.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_job.h"
#include "engines/wrendb/catalog/wdb_migrator.h"
#include "engines/wrendb/catalog/wdb_module.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_role.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_store.h"
#include "engines/wrendb/catalog/wdb_system_tables.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_text_filter.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/catalog/wdb_word_generator.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_data_type.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/foundation/wdb_log_manager.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "engines/wrendb/foundation/wdb_store_manager.h"
#include "engines/wrendb/foundation/wdb_strings_list.h"
#include "engines/wrendb/sessions/wdb_config_statements.h"
#include "engines/wrendb/sessions/wdb_information_row.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/sessions/wdb_local_log_manager.h"
#include "engines/wrendb/sessions/wdb_local_session_manager.h"
#include "engines/wrendb/storage/wdb_row_values.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "platform/text/unicode.h"

namespace wrendb {

// Gives hits as a share of all accesses, in hundredths scaled to four decimals. Two hits and one
// miss give (400 + 3) / 6 = 67, returned as 6700, which stands for 0.6700. Both counts are
// expected to be zero or more.
int64_t InformationHitRatio(int64_t hits, int64_t misses) noexcept {
    const int64_t total = hits + misses;
    // With no accesses counted the ratio is 0, and the division below never sees a zero divisor.
    if (total <= 0) {
        return 0;
    }
    // Hundredths rounded half away from zero, then x 100 for the four stored decimals.
    const int64_t hundredths = (hits * 200 + total) / (2 * total);
    // A half goes up: one hit and seven misses are 12.5 hundredths, computed as (200 + 8) / 16 =
    // 13 and returned as 1300.
    return hundredths * 100;
}

namespace {

using TDefiningList = std::function<std::unique_ptr<TWDBConfigObjects>(TWDBConfig&)>;

// Gives the list types one common signature, so that a definition can name its column list by type
// alone. Each call makes a new list, owned by the caller.
template <typename T>
std::unique_ptr<TWDBConfigObjects> MakeList(TWDBConfig& config) {
    return std::make_unique<T>(&config);
}

// Volatile and NotFileBacked are handed on to the table as information flags 0 and 1. Name views a
// string literal, so it stays valid for the whole run and can be kept by the routines Create
// installs.
struct TTableDefinition {
    std::u16string_view Name;
    bool Volatile;
    bool NotFileBacked;
    TDefiningList List;
    // Made from the configuration's tree alone (with the real user and the settings): its
    // rows stand while the trees' stamp stays (FillStamp). The others read files, modules or
    // run-time state and are made afresh at every opening.
    bool FromTreesOnly = false;
};

// The order here is the order in which Create adds the tables and TableNames lists them. A name
// added here also needs a branch in FillRows, or its table stays empty. FromTreesOnly may be set
// only if everything the branch reads is covered by FillStamp; otherwise old rows would be kept
// after a change.
const std::vector<TTableDefinition>& Definitions() {
    // Built once, at the first call, and never changed, so references to it and the views taken
    // from its names stay valid.
    static const std::vector<TTableDefinition> definitions = {
        {u"DataTypes", false, false, MakeList<TWDBDataTypes>, true},
        {u"Collations", false, false, MakeList<TWDBCollations>, true},
        {u"Modules", false, false, MakeList<TWDBModules>},
        {u"TextFilters", false, false, MakeList<TWDBTextFilters>, true},
        {u"WordGenerators", false, false, MakeList<TWDBWordGenerators>, true},
        {u"Migrators", false, false, MakeList<TWDBMigrators>, true},
        {u"MigratorParams", false, false, MakeList<TWDBMigratorParams>},
        {u"MigratorTables", false, false, MakeList<TWDBMigratorTables>},
        {u"MigratorViews", false, false, MakeList<TWDBMigratorViews>},
        {u"MigratorFunctions", false, false, MakeList<TWDBMigratorFunctions>},
        {u"MigratorProcedures", false, false, MakeList<TWDBMigratorProcedures>},
        {u"LogEvents", false, false, MakeList<TWDBLogEvents>},
        {u"Backups", true, true, MakeList<TWDBBackups>},
        {u"ServerSessions", true, true, MakeList<TWDBServerSessions>},
        {u"ServerSessionLocks", true, true, MakeList<TWDBServerSessionLocks>},
        {u"ServerSessionStatistics", true, true, MakeList<TWDBServerStatistics>},
        {u"Updates", true, true, MakeList<TWDBUpdates>},
        {u"Users", false, false, MakeList<TWDBUsers>, true},
        {u"Roles", false, false, MakeList<TWDBRoles>, true},
        {u"UserRoles", false, false, MakeList<TWDBUserRoles>, true},
        {u"Databases", false, false, MakeList<TWDBDatabaseContainers>, true},
        {u"DatabasePrivileges", false, false, MakeList<TWDBDatabasePrivileges>, true},
        {u"Jobs", true, false, MakeList<TWDBJobs>},
        {u"Stores", false, false, MakeList<TWDBStores>, true},
        {u"Files", true, true, MakeList<TWDBStoreFiles>},
        {u"StorePrivileges", false, false, MakeList<TWDBStorePrivileges>, true},
    };
    return definitions;
}

// The enumeration's value is the index, so the texts must stand in the order of its members.
std::u16string_view ScheduleTypeText(TWDBJobScheduleType type) {
    static constexpr std::u16string_view names[] = {
        u"Once",          u"Daily",  u"Weekly",        u"Monthly",        u"Every X Days",
        u"Every X Weeks", u"Hourly", u"Every X Hours", u"Every X Minutes"};
    const auto index = static_cast<size_t>(type);
    // A value outside the list gives an empty text. A negative one turns into a very large index
    // through the cast and ends here too.
    return index < std::size(names) ? names[index] : std::u16string_view{};
}

}  // namespace

// Only keeps the two pointers, which this object does not own; both must outlive it. No table
// exists until Create is called.
TWDBConfigInformationTables::TWDBConfigInformationTables(TWDBLocalSessionManager& session,
                                                         TWDBConfigStatements& statements)
    : FSession(&session), FStatements(&statements) {}

// The views point into the static definitions, so callers may keep them.
const std::vector<std::u16string_view>& TWDBConfigInformationTables::TableNames() {
    static const std::vector<std::u16string_view> names = [] {
        std::vector<std::u16string_view> result;
        for (const TTableDefinition& definition : Definitions()) {
            result.push_back(definition.Name);
        }
        return result;
    }();
    return names;
}

// Can be called again at any time: tables found by name are skipped. If a call fails part of the
// way, the tables already added stay, and the next call adds just the missing ones.
void TWDBConfigInformationTables::Create() {
    TWDBLocalDatabaseManager* database = FSession->ConfigurationDatabase();
    // Each connection's Configuration database is a new one: the tables it already holds
    // are skipped below, so a second call adds nothing.
    if (FCreating || database == nullptr) {
        return;
    }
    // While this is set, a nested Create returns at once and Fill writes nothing, so no table is
    // filled while the set is being built.
    FCreating = true;
    try {
        TWDBConfig* config = &FSession->Config();
        TWDBBaseTables& tables = database->Catalog().DefaultSchema().BaseTables();
        for (const TTableDefinition& definition : Definitions()) {
            if (tables.FindByName(definition.Name, false) != nullptr) {
                continue;
            }
            // The new table belongs to this pointer until Add takes it. If a step in between
            // throws, the table is freed and the schema never holds a half-prepared one.
            std::unique_ptr<TWDBConfigObject> item = tables.NewItem();
            auto& table = static_cast<TWDBBaseTable&>(*item);
            table.SetName(definition.Name);
            table.SetOriginalName(std::u16string(definition.Name));
            table.SetSystem(true);
            table.SetTransient(true);
            table.SetReadOnly(true);
            const TDefiningList list = definition.List;
            // The closure holds the configuration by pointer and the list maker by value. It runs
            // later than this loop, so the configuration must still exist whenever a table's
            // columns are made.
            table.SetDefiningClass([config, list] { return list(*config); });
            table.SetDeferredSetup(true);
            table.SetInformationFlag(0, definition.Volatile);
            table.SetInformationFlag(1, definition.NotFileBacked);
            const std::u16string_view name = definition.Name;
            // The routine keeps this object's address, so the object must outlive the tables. The
            // name is captured by value, since the loop variable is gone by the time a fill runs.
            table.SetFillRoutine([this, name](TWDBBaseTable& filled) { Fill(name, filled); });
            // Tables that read files, modules or run-time state get no stamp routine, because a
            // tree stamp would not change when their source does.
            if (definition.FromTreesOnly) {
                table.SetFillStampRoutine([this, name](TWDBBaseTable&) { return FillStamp(name); });
            }
            // Columns, indexes, privileges and the manager that fills come with the table's
            // first lookup: most first reads open one table of the 26.
            tables.Add(std::move(item));
        }
    } catch (...) {
        // Without this reset a single failure would turn later calls of Create and Fill into
        // no-ops.
        FCreating = false;
        throw;
    }
    FCreating = false;
}

// Gives null both when the database has not been made and when the table has no manager yet, so
// callers must test the result.
TWDBBaseTableManager* TWDBConfigInformationTables::FindManager(const TWDBBaseTable& table) const {
    // Its tables live in the made database only.
    TWDBLocalDatabaseManager* database = FSession->MadeConfigurationDatabase();
    return database == nullptr ? nullptr : database->TableManagers().Find(table);
}

// An empty list means all the tables. Names are matched without regard to case, and one that
// matches no table is passed over silently.
void TWDBConfigInformationTables::Invalidate(const std::vector<std::u16string>& names) {
    // A database not made yet has no tables to invalidate, and is not made for that.
    TWDBLocalDatabaseManager* database = FSession->MadeConfigurationDatabase();
    if (database == nullptr) {
        return;
    }
    TWDBBaseTables& tables = database->Catalog().DefaultSchema().BaseTables();
    for (int32_t i = 0; i < tables.Count(); ++i) {
        auto& table = static_cast<TWDBBaseTable&>(tables.GetItem(i));
        // Starts true for an empty list, so the loop below, which then has nothing to visit,
        // leaves each table selected.
        bool named = names.empty();
        for (const std::u16string& name : names) {
            named = named || EqualTextNoCase(name, table.GetName());
        }
        // A table without a fill routine is skipped, as its rows are not made by this class.
        if (!named || !table.FillRoutine()) {
            continue;
        }
        // The stamp belongs to the table and the stale mark to its manager, so both are reset. A
        // table without a manager needs only the first.
        table.SetFilledStamp({});
        if (TWDBBaseTableManager* manager = FindManager(table)) {
            manager->MarkInformationStale();
        }
    }
}

// Describes in one string what the rows of a trees-only table depend on. With tree stamp 42, a
// user at address 1000, administrator rights, passwords hidden and the name Ann, it is
// "42|1000|A-|Ann". Anything else that comes to shape such rows in FillRows must be added here.
std::u16string TWDBConfigInformationTables::FillStamp(std::u16string_view name) const {
    const uint64_t trees = TWDBConfigObjectManager::TreeStamp();
    const TWDBEngineManagerSettings& settings = FSession->Settings();
    // The catalog columns of Databases are read from each database's own catalog file.
    if (trees == 0 || (name == u"Databases" && settings.ShowDatabaseCatalogInfo())) {
        // The empty string is also what Invalidate sets. It is given when the trees have no stamp,
        // and for Databases when its rows include figures read from catalog files, which the
        // trees' stamp does not cover.
        return {};
    }
    TWDBUser* user = FSession->GetStackTopUser();
    // The same test as in FillRows, so a change in the user's rights changes the stamp along with
    // the visible rows.
    const bool admin = user != nullptr && FSession->IsAdministratorUser(user);
    // The address alone would not do, since it can be reused for another user; the name is added
    // at the end as well. Without a user the address part is 0.
    std::u16string stamp = platform::text::U16(std::to_string(trees) + "|" +
                                               std::to_string(reinterpret_cast<uintptr_t>(user)));
    stamp += admin ? u"|A" : u"|-";
    stamp += settings.ShowUserPasswords() ? u"P|" : u"-|";
    // The name comes last, so a separator inside it cannot be mistaken for one of the fixed parts.
    if (user != nullptr) {
        stamp += user->GetName();
    }
    return stamp;
}

// The routine behind each table. It does nothing when the table has no manager to write through,
// or while Create is still running.
void TWDBConfigInformationTables::Fill(std::u16string_view name, TWDBBaseTable& table) {
    TWDBBaseTableManager* manager = FindManager(table);
    if (manager == nullptr || FCreating) {
        return;
    }
    TWDBInformationRow row(*manager);
    // Set before the first row, since it changes how the inserts are handled; Finish then has to
    // follow the last one. If FillRows throws, Finish is not reached and the error goes to the
    // caller.
    row.BuildKeysAtEnd();
    FillRows(name, row);
    row.Finish();
}

// Writes the rows of one table, chosen by an exact match on the name used in Definitions. Each row
// starts with Clear, and a column that is not set afterwards stays NULL, so the conditions around
// single columns decide between a value and NULL. An early return leaves the table empty.
void TWDBConfigInformationTables::FillRows(std::u16string_view name, TWDBInformationRow& row) {
    TWDBConfig& config = FSession->Config();
    // The real user decides what shows; the fill itself runs as System.
    TWDBUser* user = FSession->GetStackTopUser();
    const bool admin = user != nullptr && FSession->IsAdministratorUser(user);
    const TWDBEngineManagerSettings& settings = FSession->Settings();
    // Carries the user and the administrator flag together, so that databases, stores and their
    // grants are judged by the same rules.
    const TWDBInformationVisibility visibility{user, admin};
    // Shared by DatabasePrivileges and StorePrivileges. It writes one row per visible grant, so an
    // object with three grants of which the user may see two gives two rows. The object's own
    // visibility must be checked by the caller.
    auto privileges = [&](TWDBPrivilegedConfigObject& object) {
        for (int32_t p = 0; p < object.Privileges().Count(); ++p) {
            TWDBPrivilege& privilege = object.Privileges().Items(p);
            if (!visibility.CanSeeGrant(privilege)) {
                continue;
            }
            row.Clear();
            row.Text(u"Name", object.GetName());
            row.Text(u"Privilege", GetPrivilegeName(privilege.Privilege()));
            row.Text(u"GrantedTo", privilege.GranteeName());
            row.Text(u"GrantedBy", privilege.GrantorName());
            row.Insert();
        }
    };
    // Visits the files of a store that match the mask. An empty store name means that none was
    // chosen, and the table then stays empty.
    auto storeFiles = [&](const std::u16string& storeName, std::u16string_view mask,
                          const std::function<void(const TWDBStoreFile&)>& each) {
        if (storeName.empty()) {
            return;
        }
        TWDBStoreManager* store = FSession->OpenStore(storeName, 1, false);
        try {
            // ListFiles has to come first, as it fills the list that the loop walks.
            store->ListFiles(mask);
            for (int32_t i = 0; i < store->Files().Count(); ++i) {
                each(store->Files().Items(i));
            }
        } catch (...) {
            // Reached when the listing or the row callback fails, so the store opened above is
            // closed on that path too.
            FSession->CloseStore(store);
            throw;
        }
        FSession->CloseStore(store);
    };
    auto tablesText = [](const TWDBStoreFile& file) {
        std::u16string text;
        for (const std::u16string& line : file.Tables) {
            if (!text.empty()) {
                text += u"\r\n";
            }
            // Only the part before the first tab is the table's name. Lines "t1<tab>x" and "t2"
            // give "t1" and "t2" joined by a line break; a line without a tab is taken whole.
            text += line.substr(0, line.find(u'\t'));
        }
        return text;
    };

    if (name == u"DataTypes") {
        for (int32_t i = 0; i < config.DataTypes().Count(); ++i) {
            const TWDBDataTypeObject& type = config.DataTypes().Items(i);
            row.Clear();
            row.Text(u"Name", type.GetName());
            row.TextIfAny(u"Description", type.Description());
            // Length 0 is passed, so the figure is what the type needs before any declared length
            // is counted. It depends on the configuration's character set.
            row.Integer(u"BinarySize",
                        GetDataTypeSize(config.GetCharacterSet(), type.DataType(), 0));
            row.Insert();
        }
    } else if (name == u"Collations") {
        for (int32_t i = 0; i < config.Collations().Count(); ++i) {
            const TWDBCollation& collation = config.Collations().Items(i);
            row.Clear();
            row.Text(u"Name", collation.GetName());
            row.TextIfAny(u"Description", collation.Description());
            row.Insert();
        }
    } else if (name == u"Modules") {
        for (int32_t i = 0; i < config.Modules().Count(); ++i) {
            TWDBModule& module = static_cast<TWDBModule&>(config.Modules().GetItem(i));
            row.Clear();
            row.Text(u"Name", module.GetName());
            row.TextIfAny(u"Description", module.Description());
            row.Text(u"FilePath", module.GetFilePath());
            // Loaded for the fill; the columns from the first one that fails stay NULL. The
            // file's version resources do not exist for a shared object: FileVersion and
            // FileDescription stay NULL.
            bool loaded = false;
            try {
                module.Load();
                // Set right after Load and before the columns are read, so a failure in one of
                // them still leads to Release. If GetCreateSQL fails, for example, Type and
                // CharacterSet stay filled while CreateSQL and DropSQL are NULL.
                loaded = true;
                row.TextIfAny(u"Type", module.GetKindName());
                row.TextIfAny(u"CharacterSet", module.GetCharacterSetName());
                row.Text(u"CreateSQL", module.GetCreateSQL());
                row.Text(u"DropSQL", module.GetDropSQL());
            } catch (const std::exception&) {
                // A module that cannot be loaded still shows its name and file.
            }
            if (loaded) {
                // Release pairs with a Load that succeeded; a module whose Load failed is not
                // released.
                module.Release();
            }
            row.Insert();
        }
    } else if (name == u"TextFilters") {
        for (int32_t i = 0; i < config.TextFilters().Count(); ++i) {
            auto& filter = static_cast<TWDBTextFilter&>(config.TextFilters().GetItem(i));
            row.Clear();
            row.Text(u"Name", filter.GetName());
            row.TextIfAny(u"Description", filter.Description());
            row.Text(u"Type", filter.FilterType());
            row.Text(u"ModuleName", filter.ModuleName());
            row.Text(u"CreateSQL", filter.GetCreateSQL());
            row.Text(u"DropSQL", filter.GetDropSQL());
            row.Insert();
        }
    } else if (name == u"WordGenerators" || name == u"Migrators") {
        // The two tables have the same columns, so one loop serves both. The flag is needed again
        // further down because the module's name is read through the concrete type.
        const bool generators = name == u"WordGenerators";
        TWDBConfigObjects& list = generators
                                      ? static_cast<TWDBConfigObjects&>(config.WordGenerators())
                                      : static_cast<TWDBConfigObjects&>(config.Migrators());
        for (int32_t i = 0; i < list.Count(); ++i) {
            TWDBConfigObject& item = list.GetItem(i);
            row.Clear();
            row.Text(u"Name", item.GetName());
            row.TextIfAny(u"Description", item.Description());
            // System entries get no module name: the column stays NULL.
            if (!item.System()) {
                row.Text(u"ModuleName", generators
                                            ? static_cast<TWDBWordGenerator&>(item).ModuleName()
                                            : static_cast<TWDBMigrator&>(item).ModuleName());
            }
            row.Text(u"CreateSQL", item.GetCreateSQL());
            row.Text(u"DropSQL", item.GetDropSQL());
            row.Insert();
        }
    } else if (name == u"LogEvents") {
        TWDBLocalLogManager& log = *FSession->LogManager();
        // One event object is reused for the whole log; each read overwrites the one before.
        TWDBLogEvent event(log);
        // The log stays in its reading state for the whole loop, so EndRead must run on both ways
        // out, the normal one and the failing one.
        log.BeginRead();
        try {
            for (bool more = log.ReadFirstEvent(event); more; more = log.ReadNextEvent(event)) {
                // A non-administrator sees only its own user's events.
                if (!admin && (user == nullptr || !EqualTextNoCase(event.User, user->GetName()))) {
                    // The loop's own step reads the next event, so skipping one still moves
                    // forward.
                    continue;
                }
                row.Clear();
                row.Text(u"Category", event.GetCategoryText());
                row.Text(u"Function", event.GetFunctionName());
                // The code is shown for error events alone; in the other categories the column is
                // NULL.
                if (event.Category == kLogEventError) {
                    row.Integer(u"ErrorCode", event.ErrorCode);
                }
                row.TextIfAny(u"Description", event.Description);
                row.Timestamp(u"LogTimeStamp", event.LogTimeStamp);
                row.Decimal(u"Version", event.Version);
                row.Integer(u"Build", event.Build);
                row.Text(u"ProductType", event.ProductType);
                row.TextIfAny(u"User", event.User);
                row.Text(u"Process", event.Process);
                row.Integer(u"ThreadID", event.ThreadID);
                row.Integer(u"SessionID", event.SessionID);
                row.TextIfAny(u"SessionName", event.SessionName);
                row.TextIfAny(u"SessionDescription", event.SessionDescription);
                row.TextIfAny(u"IPAddress", event.IPAddress);
                row.Boolean(u"Encrypted", event.Encrypted);
                row.Insert();
            }
        } catch (...) {
            log.EndRead();
            throw;
        }
        log.EndRead();
    } else if (name == u"Backups" || name == u"Updates") {
        // Backups and updates are listed from files in the store last chosen for them, not from
        // the configuration, and differ only in store, extension and the catalog columns.
        const bool backups = name == u"Backups";
        const std::u16string extension =
            backups ? settings.BackupExtension() : settings.UpdateExtension();
        storeFiles(backups ? FStatements->BackupsStore() : FStatements->UpdatesStore(),
                   u"*" + extension, [&](const TWDBStoreFile& file) {
                       row.Clear();
                       // The mask is a star followed by the extension, so the setting has to bring
                       // its own dot. With ".WDBUpd" the file "changes.WDBUpd" is shown as
                       // "changes".
                       row.Text(u"Name", RemoveFileExtension(file.Name, extension));
                       row.TextIfAny(u"Description", file.Description);
                       row.Text(u"DatabaseName", file.DatabaseName);
                       row.TextIfAny(u"DatabasePath", file.DatabasePath);
                       row.Timestamp(u"CreatedOn", file.CreatedOn);
                       row.Text(u"CreatedBy", file.CreatedBy);
                       row.Integer(u"CompressionLevel", file.CompressionLevel);
                       row.LargeInt(u"Size", file.Size);
                       // The catalog columns are set for Backups only.
                       if (backups) {
                           row.Boolean(u"IncludesCatalog", file.IncludesCatalog);
                           row.Decimal(u"CatalogVersion", file.CatalogVersion);
                       }
                       row.Integer(u"NumTables", file.NumTables());
                       row.TextIfAny(u"Tables", tablesText(file));
                       row.Insert();
                   });
    } else if (name == u"Files") {
        // Takes files of any kind, so the name keeps its extension here, unlike in Backups and
        // Updates.
        storeFiles(FStatements->FilesStore(), u"*.*", [&](const TWDBStoreFile& file) {
            row.Clear();
            row.Text(u"Name", file.Name);
            row.Timestamp(u"CreatedOn", file.CreatedOn);
            row.Timestamp(u"ModifiedOn", file.ModifiedOn);
            row.LargeInt(u"Size", file.Size);
            row.Insert();
        });
    } else if (name == u"Users") {
        // Up to 4,096 rows: each column is found once.
        const int32_t nameColumn = row.Column(u"Name");
        const int32_t passwordColumn = row.Column(u"Password");
        const int32_t changedColumn = row.Column(u"PasswordLastChanged");
        const int32_t descriptionColumn = row.Column(u"Description");
        const int32_t attributesColumn = row.Column(u"Attributes");
        const int32_t createColumn = row.Column(u"CreateSQL");
        const int32_t dropColumn = row.Column(u"DropSQL");
        // Passwords need both an administrator and the setting; otherwise the column stays NULL.
        // Both parts are in FillStamp, so switching the setting also outdates rows filled earlier.
        const bool passwords = admin && settings.ShowUserPasswords();
        // One string each for the CREATE and DROP texts of every row.
        std::u16string createText;
        std::u16string dropText;
        // Anyone but an administrator sees only their own row, so one is expected. Without a user
        // no row matches at all.
        row.ExpectRows(admin ? static_cast<size_t>(config.Users().Count()) : 1);
        for (int32_t i = 0; i < config.Users().Count(); ++i) {
            TWDBUser& item = static_cast<TWDBUser&>(config.Users().GetItem(i));
            // Compares the object's address rather than its name; with no user nothing is equal
            // and each entry is skipped.
            if (!admin && &item != user) {
                continue;
            }
            row.Clear();
            row.Text(nameColumn, item.GetName());
            if (passwords) {
                row.Text(passwordColumn, item.Password());
            }
            // Zero means that no change has been recorded, which is shown as NULL rather than as a
            // date.
            if (item.PasswordLastChanged() != 0) {
                row.Timestamp(changedColumn, item.PasswordLastChanged());
            }
            row.TextIfAny(descriptionColumn, item.Description());
            row.TextIfAny(attributesColumn, item.Attributes());
            item.WriteCreateSQL(createText);
            row.Text(createColumn, createText);
            item.WriteDropSQL(dropText);
            row.Text(dropColumn, dropText);
            row.Insert();
        }
    } else if (name == u"Roles") {
        for (int32_t i = 0; i < config.Roles().Count(); ++i) {
            TWDBRole& role = static_cast<TWDBRole&>(config.Roles().GetItem(i));
            // Others see just the roles they hold, and without a user none.
            if (!admin && (user == nullptr || !user->HasRole(role))) {
                continue;
            }
            row.Clear();
            row.Text(u"Name", role.GetName());
            row.TextIfAny(u"Description", role.Description());
            row.TextIfAny(u"Attributes", role.Attributes());
            row.Text(u"CreateSQL", role.GetCreateSQL());
            row.Text(u"DropSQL", role.GetDropSQL());
            row.Insert();
        }
    } else if (name == u"UserRoles") {
        for (int32_t i = 0; i < config.Users().Count(); ++i) {
            TWDBUser& item = static_cast<TWDBUser&>(config.Users().GetItem(i));
            if (!admin && &item != user) {
                continue;
            }
            // One row per grant: a user with two roles gives two rows, one without roles gives
            // none. Name is the role's name and GrantedTo the user's.
            for (int32_t r = 0; r < item.Roles().Count(); ++r) {
                TWDBUserRole& grant = item.Roles().Items(r);
                row.Clear();
                row.Text(u"Name", grant.GetRole().GetName());
                row.Text(u"GrantedTo", item.GetName());
                row.Text(u"GrantedBy", grant.GrantorName());
                row.Text(u"CreateSQL", grant.GetCreateSQL());
                row.Text(u"DropSQL", grant.GetDropSQL());
                row.Insert();
            }
        }
    } else if (name == u"Databases" || name == u"DatabasePrivileges") {
        for (int32_t i = 0; i < config.Databases().Count(); ++i) {
            auto& database = static_cast<TWDBDatabaseContainer&>(config.Databases().GetItem(i));
            // The engine's own Configuration and cursor cache databases are left out for
            // administrators as well; they are recognised by address, not by name.
            if (&database == config.ConfigurationDatabase() ||
                &database == config.CursorCacheDatabase() || !visibility.CanAccess(database)) {
                continue;
            }
            if (name == u"DatabasePrivileges") {
                // A database the user cannot access shows none of its grants. For the others each
                // grant is judged once more inside the helper.
                privileges(database);
                continue;
            }
            row.Clear();
            row.Text(u"Name", database.GetName());
            row.TextIfAny(u"Description", database.Description());
            row.TextIfAny(u"Attributes", database.Attributes());
            // The path of a system database is left NULL.
            if (!database.System()) {
                row.Text(u"Path", database.Path());
            }
            row.Boolean(u"InMemory", database.InMemory());
            row.Boolean(u"EncryptedCatalog", database.EncryptedCatalog());
            row.Text(u"DefaultCollation", FSession->GetCollationName(database.DefaultCollation()));
            // These columns come from the database's catalog, not from the configuration's trees,
            // which is why FillStamp gives no stamp for Databases while the setting is on.
            if (settings.ShowDatabaseCatalogInfo()) {
                // The manager is got for this and released when nobody has it open.
                const bool had = FSession->FindDatabaseManager(database) != nullptr;
                // Whether a manager was already there had to be noted before this call, because
                // afterwards one can be found in either case.
                TWDBLocalDatabaseManager& manager = FSession->GetDatabaseManager(database);
                row.Text(u"CatalogCharacterSet",
                         GetModuleCharacterSetName(manager.GetCatalogCharacterSet()));
                row.Decimal(u"CatalogVersion", manager.GetCatalogVersion());
                // Releases only a manager that this fill brought in and that nobody has opened
                // since. One that was there before is left as it was.
                if (!had && manager.OpenCount() == 0) {
                    FSession->ReleaseDatabaseManager(database);
                }
            }
            row.Text(u"CreateSQL", database.GetCreateSQL());
            row.Text(u"DropSQL", database.GetDropSQL());
            row.Insert();
        }
    } else if (name == u"Jobs") {
        // Jobs are shown to administrators only; for others the table is empty.
        if (!admin) {
            return;
        }
        for (int32_t i = 0; i < config.Jobs().Count(); ++i) {
            TWDBJob& job = config.Jobs().Items(i);
            row.Clear();
            row.Text(u"Name", job.GetName());
            row.TextIfAny(u"Description", job.Description());
            row.TextIfAny(u"Attributes", job.Attributes());
            row.Decimal(u"Version", job.Version());
            row.Text(u"Category", job.Category());
            row.Text(u"UserName", job.RunAsUserName());
            row.Date(u"StartDate", job.StartDate());
            row.Date(u"EndDate", job.EndDate());
            const TWDBJobScheduleType type = job.ScheduleType();
            row.Text(u"Type", ScheduleTypeText(type));
            // Fills the columns that mean something for the kind of schedule. A job that runs
            // every X weeks gets Days here and Interval below, one that runs every X days only
            // Interval, and one that runs once neither.
            switch (type) {
                case TWDBJobScheduleType::Daily:
                case TWDBJobScheduleType::Weekly:
                case TWDBJobScheduleType::EveryWeeks:
                case TWDBJobScheduleType::Hourly:
                case TWDBJobScheduleType::EveryHours:
                case TWDBJobScheduleType::EveryMinutes:
                    row.Text(u"Days", job.GetDaysText());
                    break;
                case TWDBJobScheduleType::Monthly:
                    // A monthly job names its day in one of two ways, and the other column stays
                    // NULL: with a week ordinal as text in DayOfMonth, without one as a number in
                    // DayNumber.
                    if (job.WeekOrdinal() != 0) {
                        row.Text(u"DayOfMonth", job.GetDayOfMonthText());
                    } else {
                        row.Integer(u"DayNumber", job.DayNumber());
                    }
                    row.Text(u"Months", job.GetMonthsText());
                    break;
                default:
                    break;
            }
            if (type == TWDBJobScheduleType::EveryDays || type == TWDBJobScheduleType::EveryWeeks ||
                type == TWDBJobScheduleType::EveryHours ||
                type == TWDBJobScheduleType::EveryMinutes) {
                row.Integer(u"Interval", job.Interval());
            }
            row.Time(u"StartTime", job.StartTime());
            row.Time(u"EndTime", job.EndTime());
            row.TextIfAny(u"Definition", job.Routine().Text());
            // A job that has not run yet has 0 here and shows NULL.
            if (job.LastRun() != 0) {
                row.Timestamp(u"LastRun", job.LastRun());
            }
            // This state is asked of the statements object rather than the job, so it can change
            // without the trees changing. Jobs therefore has no stamp and is filled afresh.
            row.Boolean(u"Enabled", FStatements->IsJobEnabled(job.GetName()));
            row.Text(u"CreateSQL", job.GetCreateSQL());
            row.Text(u"DropSQL", job.GetDropSQL());
            row.Insert();
        }
    } else if (name == u"Stores" || name == u"StorePrivileges") {
        for (int32_t i = 0; i < config.Stores().Count(); ++i) {
            TWDBStore& store = config.Stores().Items(i);
            // StorePrivileges shares the loop over the stores but leaves it here, so the columns
            // of the Stores table are never set for it.
            if (name == u"StorePrivileges") {
                if (visibility.CanAccess(store)) {
                    privileges(store);
                }
                continue;
            }
            if (!visibility.CanAccess(store)) {
                continue;
            }
            row.Clear();
            row.Text(u"Name", store.GetName());
            row.TextIfAny(u"Description", store.Description());
            row.TextIfAny(u"Attributes", store.Attributes());
            if (store.StoreType() == kStoreTypeRemote) {
                row.Text(u"Type", u"Remote");
                row.Text(u"Address", store.Address());
                row.Text(u"Host", store.Host());
                row.Integer(u"Port", store.Port());
                row.Text(u"Service", store.Service());
                row.Text(u"UserName", store.UserName());
                // The two passwords have columns of their own and also occur in the CREATE text
                // below, so both places depend on the administrator flag and must be changed
                // together.
                if (admin) {
                    row.Text(u"Password", store.Password());
                    row.Text(u"EncryptionPassword", store.EncryptionPassword());
                }
                row.Text(u"RemoteStore", store.RemoteStore());
                row.Text(u"Signature", store.Signature());
                row.Boolean(u"Encrypted", store.Encrypted());
                row.Integer(u"Compression", store.Compression());
                row.Integer(u"Timeout", store.Timeout());
                row.Boolean(u"Ping", store.Ping());
                row.Integer(u"PingInterval", store.PingInterval());
            } else {
                // Any type other than remote is shown as Local; the connection columns then stay
                // NULL.
                row.Text(u"Type", u"Local");
                if (!store.System()) {
                    row.Text(u"Path", store.Path());
                }
            }
            // Others than administrators get the variant of the text that hides the passwords.
            row.Text(u"CreateSQL",
                     admin ? store.GetCreateSQL() : store.GetCreateSQLHidingPasswords());
            row.Text(u"DropSQL", store.GetDropSQL());
            row.Insert();
        }
    } else if (name == u"MigratorTables" || name == u"MigratorViews" ||
               name == u"MigratorFunctions" || name == u"MigratorProcedures") {
        // The table describes the migrator chosen through the statements object; with none chosen
        // it is empty.
        if (FStatements->Migrator().empty()) {
            return;
        }
        auto& migrator = static_cast<TWDBMigrator&>(
            *config.Migrators().FindByName(FStatements->Migrator(), true));
        TWDBStringsList names;
        // The migrator's module must be open while it is asked for names, and is closed again
        // whether or not that succeeds.
        migrator.OpenModule();
        try {
            if (name == u"MigratorTables") {
                migrator.GetTableNames(names);
            } else if (name == u"MigratorViews") {
                migrator.GetViewNames(names);
            } else if (name == u"MigratorFunctions") {
                migrator.GetFunctionNames(names);
            } else {
                migrator.GetProcedureNames(names);
            }
        } catch (...) {
            migrator.CloseModule();
            throw;
        }
        // The names are already in the local list, so the module is closed before the first row is
        // written and a failing insert cannot leave it open.
        migrator.CloseModule();
        for (int32_t i = 0; i < names.Count(); ++i) {
            row.Clear();
            row.Text(u"Name", names.Strings(i));
            row.Insert();
        }
    } else if (name == u"MigratorParams") {
        if (FStatements->Migrator().empty()) {
            return;
        }
        auto& migrator = static_cast<TWDBMigrator&>(
            *config.Migrators().FindByName(FStatements->Migrator(), true));
        migrator.OpenModule();
        try {
            // Fills the migrator's own parameter list, which the loop below reads after the module
            // has been closed.
            migrator.GetParams();
        } catch (...) {
            migrator.CloseModule();
            throw;
        }
        migrator.CloseModule();
        static constexpr std::u16string_view modes[] = {u"Unknown", u"In", u"Out", u"InOut"};
        for (int32_t i = 0; i < migrator.Params().Count(); ++i) {
            const TWDBParamValue& param = migrator.Params().Param(i);
            const auto mode = static_cast<size_t>(param.ParamKind());
            row.Clear();
            row.Text(u"Name", param.ParamName());
            // The parameter's kind is the index into the texts, whose order must match it; a kind
            // beyond them is shown as Unknown.
            row.Text(u"Mode", mode < std::size(modes) ? modes[mode] : modes[0]);
            row.Text(u"Type", GetDataTypeName(param.DataType(), param.SubType()));
            // Only the columns that apply to the type are set. A Char has Collation and Length,
            // for example, a Decimal has Precision and Scale, and types not named here leave all
            // of them NULL.
            switch (param.DataType()) {
                case TWDBDataType::Char:
                    row.Text(u"Collation", FSession->GetCollationName(param.Collation()));
                    row.Integer(u"Length", param.GetLength());
                    break;
                case TWDBDataType::Byte:
                    row.Integer(u"Length", param.GetLength());
                    break;
                case TWDBDataType::Blob:
                    // Binary content has no collation, so only the other blob types show one.
                    if (param.SubType() != kSubTypeBinaryBlob) {
                        row.Text(u"Collation", FSession->GetCollationName(param.Collation()));
                    }
                    break;
                case TWDBDataType::SmallInt:
                case TWDBDataType::Integer:
                case TWDBDataType::BigInt:
                    row.Integer(u"Scale", param.Scale());
                    break;
                case TWDBDataType::Float:
                    // The precision is fixed for the type and not read from the parameter; the
                    // same goes for Decimal below, which adds its own scale.
                    row.Integer(u"Precision", 16);
                    break;
                case TWDBDataType::Decimal:
                    row.Integer(u"Precision", 19);
                    row.Integer(u"Scale", param.Scale());
                    break;
                default:
                    break;
            }
            // NULL says that the parameter has no default, which keeps it apart from a default
            // that is an empty text.
            if (!param.IsNull()) {
                row.Text(u"DefaultValue", param.GetAsString());
            }
            row.Insert();
        }
    }
    // ServerSessions, ServerSessionLocks and ServerSessionStatistics need a server engine: a
    // local session shows them empty.
}

}  // namespace wrendb
