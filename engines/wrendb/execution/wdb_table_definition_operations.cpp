// The least form of the database's table definition brackets.
//
// Invariants:
//  1. Between Begin and End (or Cancel) the catalog update of the database is open: the
//     catalog's transaction lock is held, so no other session writes the catalog meanwhile.
//  2. EndAlterTable writes the catalog inside the table rebuild's switch (the rebuild's
//     writeCatalog), so a process killed at any point leaves the table's files and the catalog
//     both as before or both as after.
//  3. A failed End or a Cancel leaves the catalog as its file holds it (re-read), and the
//     table's files as they were: the rebuild deletes its work files itself.

#include "engines/wrendb/execution/wdb_table_definition_operations.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_catalog_definitions.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_table_maintenance.h"
#include "engines/wrendb/execution/wdb_progress_scope.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/execution/wdb_undo.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_digest.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_store_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"

namespace wrendb {

namespace {

constexpr int32_t kExclusiveLock = 2;

TWDBUser* CurrentUserObject(TWDBExecutionDatabase& database) {
    TWDBExecutionSession& session = database.Session();
    return static_cast<TWDBUser*>(
        session.Config().Users().FindByName(session.CurrentUser(), false));
}

}  // namespace

TWDBDatabaseTableDefinitions::TWDBDatabaseTableDefinitions(TWDBExecutionDatabase& database)
    : FOwn(database.TableDefinitionOperations()), FLocal(database) {}

namespace {

// Process-wide: the last counter value of a temporary table's storage name.
std::atomic<int32_t> gTemporaryStorageCounter{0};

int32_t NextTemporaryStorageCounter() {
    int32_t current = gTemporaryStorageCounter.load();
    int32_t next = 0;
    do {
        next = current >= INT32_MAX ? 1 : current + 1;
    } while (!gTemporaryStorageCounter.compare_exchange_weak(current, next));
    return next;
}

std::u16string DecimalText(uint64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

std::u16string TWDBLocalTableDefinitions::TemporaryStorageName() const {
    // Unique across the computer's processes, threads and databases, so that sessions sharing
    // the temporary tables' folder never share a file.
    TWDBEnvironment& environment = FDatabase->Engine().Environment();
    const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    const std::u16string base = environment.GetComputerName() +
                                DecimalText(environment.GetProcessID()) +
                                DecimalText(environment.GetThreadID()) +
                                DecimalText(static_cast<uint64_t>(ticks)) +
                                FDatabase->StorageDatabase().Name;
    const TWDBBaseTables& temporaries = FDatabase->Catalog().DefaultSchema().TemporaryTables();
    for (;;) {
        std::u16string name =
            RepairObjectName(base + DecimalText(static_cast<uint64_t>(NextTemporaryStorageCounter())));
        bool taken = false;
        for (int32_t i = 0; i < temporaries.Count() && !taken; ++i) {
            taken = EqualTextNoCase(temporaries.Items(i).OriginalName(), name);
        }
        if (!taken) {
            return name;
        }
    }
}

std::unique_ptr<TWDBBaseTable> TWDBLocalTableDefinitions::NewTable(std::u16string_view name,
                                                                   bool temporary) {
    TWDBCatalog& catalog = FDatabase->Catalog();
    // A temporary table lives in this session's catalog alone: the catalog file is not
    // updated for it.
    if (!temporary) {
        FDatabase->CatalogManager().BeginUpdate();
    }
    try {
        TWDBBaseTables& list = temporary ? catalog.DefaultSchema().TemporaryTables()
                                         : catalog.DefaultSchema().BaseTables();
        std::unique_ptr<TWDBConfigObject> item =
            list.NewItemWithOwner(CurrentUserObject(*FDatabase));
        std::unique_ptr<TWDBBaseTable> table(static_cast<TWDBBaseTable*>(item.release()));
        table->SetName(name);
        if (temporary) {
            table->SetTemporary(true);
            table->SetOriginalName(TemporaryStorageName());
            if (name.empty()) {
                table->SetName(table->OriginalName());
            }
        }
        list.CheckDuplicate(*table);
        return table;
    } catch (...) {
        if (!temporary) {
            FDatabase->CatalogManager().CancelUpdate();
        }
        throw;
    }
}

std::unique_ptr<TWDBBaseTable> TWDBLocalTableDefinitions::BeginCreateTable(
    std::u16string_view name) {
    const std::u16string operation = FormatText(u"CREATE TABLE %s", {name});
    FDatabase->CheckNoTransaction(operation);
    CheckDatabasePrivilege(*FDatabase, kPrivilegeCreate, operation);
    return NewTable(name, false);
}

std::unique_ptr<TWDBBaseTable> TWDBLocalTableDefinitions::BeginCreateTemporaryTable(
    std::u16string_view name, bool /*local*/) {
    return NewTable(name, true);
}

TWDBBaseTable& TWDBLocalTableDefinitions::EndCreateTable(std::unique_ptr<TWDBBaseTable> table) {
    TWDBCatalog& catalog = FDatabase->Catalog();
    table->SetTableNumber(catalog.GetFreeTableNumber());
    auto& added = static_cast<TWDBBaseTable&>(
        catalog.DefaultSchema().BaseTables().Add(std::unique_ptr<TWDBConfigObject>(table.release())));
    FDatabase->CatalogManager().EndUpdate();
    RefreshTableRelations(*FDatabase);
    CreateFiles(added);
    return added;
}

void TWDBLocalTableDefinitions::CreateFiles(TWDBBaseTable& table) {
    // The first open creates the table's files, so that a table nobody wrote to yet can be
    // altered and copied like any other (the caller drops the table when this fails).
    TWDBTableManagers& managers = FDatabase->TableManagers();
    managers.OpenManager(table, kExclusiveLock);
    // Freed, not kept open: its headers reach the disk now, where ALTER's byte copies read them.
    managers.FreeManager(table);
}

void RefreshTableRelations(TWDBExecutionDatabase& database) {
    // A key or foreign key added or dropped changes which tables open with which.
    TWDBBaseTables& tables = database.Catalog().DefaultSchema().BaseTables();
    TWDBTableManagers& managers = database.TableManagers();
    for (int32_t i = 0; i < tables.Count(); ++i) {
        tables.Items(i).BuildRelatedTables();
    }
    // Idle managers go, so that the next use opens them with the new relations; a manager that
    // takes part in the database's transaction stays, since freeing it would drop its
    // uncommitted rows.
    for (int32_t i = 0; i < tables.Count(); ++i) {
        auto* manager = static_cast<TWDBBaseTableManager*>(managers.FindManager(tables.Items(i)));
        if (manager != nullptr && manager->UseCount() == 0 && !manager->InTransaction()) {
            managers.FreeManager(tables.Items(i));
        }
    }
}

void DetachForeignKeys(TWDBBaseTable& table) {
    for (int32_t i = 0; i < table.Constraints().Count(); ++i) {
        TWDBConstraint& constraint = table.Constraints().Items(i);
        if (constraint.ConstraintType() == kConstraintForeignKey &&
            &constraint.GetTargetTable() != &table) {
            constraint.GetTargetTable().SetModified(true);
            constraint.GetTargetConstraint().RemoveSourceConstraint(constraint);
        }
    }
}

TWDBBaseTable& TWDBLocalTableDefinitions::EndCreateTemporaryTable(
    std::unique_ptr<TWDBBaseTable> table) {
    TWDBCatalog& catalog = FDatabase->Catalog();
    table->SetTableNumber(catalog.GetFreeTableNumber());
    auto& added = static_cast<TWDBBaseTable&>(catalog.DefaultSchema().TemporaryTables().Add(
        std::unique_ptr<TWDBConfigObject>(table.release())));
    CreateFiles(added);
    return added;
}

void TWDBLocalTableDefinitions::DropAddedTable(TWDBBaseTable& table, bool temporary) {
    TWDBConfigObjectManager& catalogManager = FDatabase->CatalogManager();
    TWDBSchema& schema = FDatabase->Catalog().DefaultSchema();
    if (temporary) {
        // Not in the catalog file: no update.
        RemoveAddedTable(schema.TemporaryTables(), table);
        return;
    }
    if (catalogManager.Updating()) {
        // End failed before the catalog was written: re-reading it forgets the table, whose
        // files nothing has opened.
        FDatabase->TableManagers().FreeManager(table);
        catalogManager.CancelUpdate();
        return;
    }
    catalogManager.BeginUpdate();
    try {
        RemoveAddedTable(schema.BaseTables(), table);
        catalogManager.EndUpdate();
        RefreshTableRelations(*FDatabase);
    } catch (...) {
        catalogManager.CancelUpdate();
        throw;
    }
}

void TWDBLocalTableDefinitions::RemoveAddedTable(TWDBBaseTables& list, TWDBBaseTable& table) {
    TWDBTableManagers& managers = FDatabase->TableManagers();
    auto* found = static_cast<TWDBBaseTable*>(list.FindByID(table.ID(), false));
    if (found == nullptr) {
        return;
    }
    if (TWDBSchemaObjectManager* manager = managers.FindManager(*found)) {
        manager->ForceClose();
    }
    static_cast<TWDBBaseTableManager&>(managers.GetManager(*found)).DeleteFiles();
    managers.FreeManager(*found);
    DetachForeignKeys(*found);
    list.DeleteAndFree(found->Index());
}

void TWDBLocalTableDefinitions::CancelCreateTable(std::unique_ptr<TWDBBaseTable> pending,
                                                  TWDBBaseTable* added) {
    pending.reset();
    if (added != nullptr) {
        DropAddedTable(*added, false);
        return;
    }
    FDatabase->CatalogManager().CancelUpdate();
}

void TWDBLocalTableDefinitions::CancelCreateTemporaryTable(std::unique_ptr<TWDBBaseTable> pending,
                                                           TWDBBaseTable* added) {
    pending.reset();
    if (added != nullptr) {
        DropAddedTable(*added, true);
    }
}

TWDBBaseTable& TWDBLocalTableDefinitions::BeginAlterTable(std::u16string_view name) {
    TWDBCatalog& catalog = FDatabase->Catalog();
    FDatabase->CatalogManager().BeginUpdate();
    try {
        TWDBBaseTable& table = *catalog.FindTable(catalog.DefaultSchema(), name, true, true,
                                                  FDatabase->Session().LookupUser());
        if (table.Temporary() || table.Transient()) {
            // Not in the catalog file: its change needs no catalog update.
            FDatabase->CatalogManager().CancelUpdate();
        } else {
            // Rebuilding a table re-reads the catalog and reopens managers under a running
            // transaction's uncommitted rows: refused until it ends.
            FDatabase->CheckNoTransaction(FormatText(u"ALTER TABLE %s", {name}));
        }
        CheckDatabasePrivilege(*FDatabase, kPrivilegeAlter,
                               FormatText(u"ALTER TABLE %s", {table.GetName()}));
        table.CheckNotSystem();
        return table;
    } catch (...) {
        FDatabase->CatalogManager().CancelUpdate();
        throw;
    }
}

std::unique_ptr<TWDBBaseTable> TWDBLocalTableDefinitions::CreateTemporaryCopy(
    TWDBBaseTable& table) {
    return TWDBTableMaintenance::CreateTemporaryCopy(table);
}

void TWDBLocalTableDefinitions::EndAlterTable(TWDBBaseTable& table,
                                              std::unique_ptr<TWDBBaseTable> copy,
                                              int32_t alterationFlags) {
    TWDBConfigObjectManager& catalogManager = FDatabase->CatalogManager();
    copy->Validate();
    copy->UpdateStructureChecksum();
    const uint32_t kept = table.StructureChecksum();
    auto store = [&] {
        table.Assign(*copy);
        // Assign leaves the checksum: rebuilt files carry the copy's, files left as they were
        // (no flag) the table's own.
        table.SetStructureChecksum(alterationFlags != 0 ? copy->StructureChecksum() : kept);
        table.SetIsWorkingCopy(false);
        table.SetModified(true);
        catalogManager.EndUpdate();
    };
    if (alterationFlags == 0) {
        store();
        RefreshTableRelations(*FDatabase);
        return;
    }
    TWDBTableManagers& managers = FDatabase->TableManagers();
    auto& manager = static_cast<TWDBBaseTableManager&>(managers.OpenManager(table, kExclusiveLock));
    using namespace alteration;
    if ((alterationFlags & (kConvertRows | kAlterRowsInPlace)) == 0 &&
        copy->Indexes().Count() > table.Indexes().Count() &&
        manager.GetRowsetManager()->RowCount() == 0) {
        // The byte copy of an index file that holds no page yet has no room for the added
        // indexes' headers: the (empty) rows are copied into new files instead.
        alterationFlags |= kConvertRows;
    }
    bool completed = false;
    try {
        completed = TWDBTableMaintenance(manager).AlterTable(*copy, alterationFlags, store);
    } catch (...) {
        managers.FreeManager(table);
        throw;
    }
    // The manager was made for the old definition: the next use makes one for the new.
    managers.FreeManager(table);
    if (!completed) {
        // Cancelled through the progress callback: nothing of the table changed.
        catalogManager.CancelUpdate();
        return;
    }
    RefreshTableRelations(*FDatabase);
}

void TWDBLocalTableDefinitions::CancelAlterTable(TWDBBaseTable& /*table*/,
                                                 std::unique_ptr<TWDBBaseTable> copy) {
    copy.reset();
    FDatabase->CatalogManager().CancelUpdate();
}

namespace {

constexpr int32_t kSharedLock = 1;
constexpr int32_t kTransferChunk = 1 << 20;
// The sequence number of a source whose section is used up.
constexpr int64_t kExhausted = INT64_MAX;

// One table of the update file with a section: where its next record lies, the bytes of the
// section still unread, and the sequence number of the record in its update buffer.
struct TUpdateSource {
    TWDBBaseTableManager* Manager = nullptr;
    TWDBBaseTable* Table = nullptr;
    int64_t Position = 0;
    int64_t Remaining = 0;
    int64_t Sequence = kExhausted;
};

[[noreturn]] void LoadError(const TWDBStorageDatabase& database, std::u16string_view detail) {
    RaiseWDBError(kErrorLoadUpdates, texts::kLoadUpdates,
                  {database.ObjectType, database.Name, detail});
}

// Reads the header of an update file held whole in file: its compression level, and the table
// entries (name, section position, section size) that lie inside the file.
struct TUpdateEntry {
    std::u16string Table;
    int64_t Position = 0;
    int64_t Size = 0;
};

int32_t ReadUpdateHeader(TWDBMemoryStream& file, const TWDBEngineManagerSettings& settings,
                         const TWDBStorageDatabase& database, std::vector<TUpdateEntry>& entries) {
    auto fail = [&] { LoadError(database, u"Error reading the header from the update file"); };
    auto need = [&](int64_t bytes) {
        if (bytes < 0 || file.GetRemaining() < bytes) {
            fail();
        }
    };
    auto text = [&] {
        need(4);
        const int32_t count = file.ReadInteger();
        const int64_t unit = settings.CharacterSet() == kStreamCharSetUnicode ? 2 : 1;
        need(static_cast<int64_t>(count) * unit);
        file.SetPosition(file.GetPosition() - 4);
        return file.ReadString();
    };
    file.SetPosition(0);
    need(4);
    const int32_t length = file.ReadInteger();
    need(length);
    const int64_t headerEnd = 4 + static_cast<int64_t>(length);
    need(static_cast<int64_t>(TWDBDigest::kSize));
    TWDBDigest signature;
    signature.ReadFromStream(file);
    if (!signature.SameDigest(settings.SignatureDigest())) {
        LoadError(database, u"Invalid update file header signature");
    }
    text();  // description
    text();  // database name
    text();  // database path
    need(8);
    file.ReadLargeInt();  // last sequence number
    text();  // user name
    need(8);
    const int32_t compression = file.ReadInteger();
    const int32_t count = file.ReadInteger();
    if (count < 0 || count > 4096) {
        fail();
    }
    for (int32_t i = 0; i < count; ++i) {
        TUpdateEntry entry;
        entry.Table = text();
        need(16);
        entry.Position = file.ReadLargeInt();
        entry.Size = file.ReadLargeInt();
        if (file.GetPosition() > headerEnd || entry.Size < 0 ||
            (entry.Size > 0 && (entry.Position < headerEnd || entry.Position > file.GetSize() ||
                                entry.Size > file.GetSize() - entry.Position))) {
            fail();
        }
        entries.push_back(std::move(entry));
    }
    return compression;
}

// The next record of source into its manager's update buffer (exhausted at the section's end).
void ReadNextRecord(TUpdateSource& source, TWDBMemoryStream& file, int32_t compression,
                    int64_t& done) {
    if (source.Remaining <= 0) {
        source.Sequence = kExhausted;
        return;
    }
    file.SetPosition(source.Position);
    const int32_t taken = source.Manager->ReadUpdatesFromStream(file, done, compression);
    if (taken > source.Remaining) {
        // The record runs past its section.
        const TWDBStorageTable& table = source.Manager->TWDBTableManager::Table();
        LoadError(source.Manager->Database(),
                  FormatText(u"Error reading the %s %s from the update file",
                             {table.ObjectType, table.Name}));
    }
    source.Position += taken;
    source.Remaining -= taken;
    source.Sequence = source.Manager->ReadUpdateSequence();
}

// Whether a's foreign keys lead straight to b's table (a's change then goes after b's).
bool References(const TUpdateSource& a, const TUpdateSource& b) {
    TWDBConstraints& constraints = a.Table->Constraints();
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        TWDBConstraint& constraint = constraints.Items(i);
        if (constraint.ConstraintType() == kConstraintForeignKey &&
            &constraint.GetTargetTable() == b.Table && b.Table != a.Table) {
            return true;
        }
    }
    return false;
}

}  // namespace

void TWDBLocalTableDefinitions::FillTableFromUpdates(std::u16string_view updatesName,
                                                     std::u16string_view storeName,
                                                     TWDBBaseTable& table) {
    TWDBExecutionSession& session = FDatabase->Session();
    const TWDBEngineManagerSettings& settings = FDatabase->EngineSettings();
    const TWDBStorageDatabase database = FDatabase->StorageDatabase();

    // The update file is read whole: its sections are read record by record in sequence order,
    // which a store's forward-only read cannot give.
    TWDBMemoryStream file(settings.CharacterSet());
    {
        TWDBStoreManager* store = session.OpenStore(storeName, 0, false);
        struct TCloseStore {
            TWDBExecutionSession& Session;
            TWDBStoreManager*& Store;
            ~TCloseStore() {
                Undo([&] { Session.CloseStore(Store); });
            }
        } closeStore{session, store};
        const std::u16string fileName =
            ForceFileExtension(updatesName, settings.UpdateExtension(), settings.UpdateExtension());
        int64_t remaining = store->BeginReadFile(fileName);
        try {
            if (remaining > INT32_MAX - 1) {
                LoadError(database, u"Error reading the header from the update file");
            }
            while (remaining > 0) {
                const int32_t got = store->ReadFile(
                    file, static_cast<int32_t>(std::min<int64_t>(remaining, kTransferChunk)));
                if (got <= 0) {
                    break;
                }
                remaining -= got;
            }
        } catch (...) {
            store->CancelReadFile();
            throw;
        }
        store->EndReadFile();
    }
    std::vector<TUpdateEntry> entries;
    const int32_t compression = ReadUpdateHeader(file, settings, database, entries);

    TWDBTableManagers& managers = FDatabase->TableManagers();
    std::vector<TUpdateSource> sources;
    TWDBBaseTableManager* target = nullptr;
    struct TCloseAll {
        std::vector<TUpdateSource>& Sources;
        TWDBBaseTableManager*& Target;
        ~TCloseAll() {
            for (TUpdateSource& source : Sources) {
                Undo([&] {
                    source.Manager->ClearUpdateBuffer();
                    source.Manager->Close(false, true, true);
                });
            }
            if (Target != nullptr) {
                Undo([&] { Target->Close(false, true, true); });
            }
        }
    } closeAll{sources, target};

    target = &managers.OpenTable(table, kSharedLock);
    TWDBSchema& schema = FDatabase->Catalog().DefaultSchema();
    int64_t total = 0;
    for (const TUpdateEntry& entry : entries) {
        auto* found =
            static_cast<TWDBBaseTable*>(schema.BaseTables().FindByName(entry.Table, false));
        if (entry.Size <= 0 || found == nullptr || found == &table) {
            continue;
        }
        TUpdateSource source;
        source.Manager = &managers.OpenTable(*found, kSharedLock);
        source.Table = found;
        source.Position = entry.Position;
        source.Remaining = entry.Size;
        sources.push_back(source);
        total += entry.Size;
    }
    int64_t done = 0;
    for (TUpdateSource& source : sources) {
        source.Manager->CheckPrimaryKey();
        ReadNextRecord(source, file, compression, done);
    }

    TWDBProgressScope progress(&session);
    target->StartTableTransaction();
    try {
        // Changes go in the order they were made; of two made at once, one whose table refers
        // to the other's goes second.
        while (true) {
            TUpdateSource* next = nullptr;
            for (TUpdateSource& source : sources) {
                if (next == nullptr || source.Sequence < next->Sequence ||
                    (source.Sequence == next->Sequence &&
                     References(*next, source))) {
                    next = &source;
                }
            }
            if (next == nullptr || next->Sequence == kExhausted) {
                break;
            }
            next->Manager->AddUpdateRow(*target);
            ReadNextRecord(*next, file, compression, done);
            // A stop asked through progress keeps the rows added so far.
            if (!progress.Update(done, total)) {
                break;
            }
        }
        target->CommitTableTransaction();
    } catch (...) {
        Undo([&] { target->RollbackTableTransaction(); });
        throw;
    }
}

}  // namespace wrendb
