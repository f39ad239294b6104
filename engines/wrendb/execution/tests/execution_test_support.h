/*
 * Runs execution-layer code on working lock and catalog managers, while most of the session around
 * them is inert. ExecutionFixture builds the catalog, then a session on its configuration, then a
 * database over both and over the storage fixture's engine; the later objects point at the earlier
 * ones, so this order must hold, and in reverse at destruction. What is reported through the
 * session lands in its public vectors, which tests read and clear themselves. Tests steer the
 * outcome by assigning public members before the call: the user name, the replacement operations
 * and the factories.
 */
#pragma once
// Fixture pieces of the execution tests that need a session and a database: a session with
// its evaluator, user stack and recorded status lines and log records, a database over the
// storage tests' catalog with a catalog manager and an object lock manager in a temporary
// folder (the engine's own lock and catalog managers), and a table t (K INTEGER, N INTEGER).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/execution/wdb_catalog_manager.h"
#include "engines/wrendb/execution/wdb_database_lock_manager.h"
#include "engines/wrendb/execution/wdb_definition_operations.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_manager_lists.h"
#include "engines/wrendb/execution/wdb_view_manager.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/storage/tests/wdb_storage_test_support.h"
#include "platform/text/unicode.h"

namespace wrendb::testing {

// The code and message of what action raises (0 when nothing).
inline std::pair<int32_t, std::string> Raised(const std::function<void()>& action) {
    // Only EWDBException and what derives from it is turned into a pair; another exception type
    // passes through to the test. Code 0 with an empty text therefore means that action returned
    // normally.
    try {
        action();
    } catch (const EWDBException& e) {
        return {e.ErrorCode(), platform::text::U8(e.ErrorText())};
    }
    return {0, {}};
}

struct LogRecord {
    int32_t RequestCode;
    int32_t ErrorCode;
    std::string Text;
};

// The configuration is borrowed and must outlive the session. Locking and logging in do nothing
// and TryLockSession always succeeds, so the session gives no protection between threads.
class ExecutionSession : public TWDBExecutionSession {
public:
    explicit ExecutionSession(TWDBConfig& config) : FConfig(&config) {}

    int32_t GetCharacterSet() override { return 1; }
    std::u16string GetUserName() override { return UserName; }
    // A fixed clock: two readings are both 0, so a duration taken from them is 0 and texts that
    // include one stay the same from run to run.
    uint32_t GetTickCount() override { return 0; }
    // Unsigned subtraction stays right across a wrap of the counter: start 0xFFFFFFFE and stop 3
    // give 5.
    uint32_t GetElapsedTicks(uint32_t start, uint32_t stop) override { return stop - start; }
    std::u16string GetCollationName(int32_t) override { return {}; }
    void LockSession(uint32_t, int32_t) override {}
    bool TryLockSession(uint32_t, int32_t) override { return true; }
    void UnlockSession() override {}
    void Login(std::u16string_view, std::u16string_view) override {}
    void Logout() override {}
    TWDBDatabaseManager* OpenDatabase(std::u16string_view) override { return nullptr; }
    TWDBStoreManager* OpenStore(std::u16string_view, int32_t, bool) override { return nullptr; }
    void StatusMessage(std::u16string_view text, bool) override {
        Statuses.push_back(platform::text::U8(text));
    }
    bool StatusMessageWanted(bool) override { return true; }
    void LogMessage(std::u16string_view text) override {
        Messages.push_back(platform::text::U8(text));
    }
    // The first argument is dropped. The record's order also differs from the parameters': the
    // error code comes before the text in LogRecord but after it here.
    void LogEvent(int32_t, int32_t requestCode, std::u16string_view text,
                  int32_t errorCode) override {
        Logged.push_back({requestCode, errorCode, platform::text::U8(text)});
    }
    TWDBLocalExprEvaluator& Evaluator() override { return FEvaluator; }
    TWDBConfig& Config() override { return *FConfig; }
    TWDBDefinitionOperations& DefinitionOperations() override {
        return Definitions != nullptr ? *Definitions
                                      : TWDBExecutionSession::DefinitionOperations();
    }

    // The definition statements' stand-in (null: the base's refusal).
    TWDBDefinitionOperations* Definitions = nullptr;

    // Read at each GetUserName call, so a test can change the acting user between two statements.
    std::u16string UserName = u"Administrator";
    std::vector<std::string> Statuses;
    std::vector<LogRecord> Logged;
    std::vector<std::string> Messages;

private:
    TWDBConfig* FConfig;
    TWDBLocalExprEvaluator FEvaluator{1, false};
};

class ExecutionDatabase : public TWDBExecutionDatabase {
public:
    using TFactory = std::function<std::unique_ptr<TWDBExecutionManager>(
        uint16_t, TWDBLocalExprEvaluator&, TWDBExprToken&)>;

    // The lock file lies in the database's folder (storage's Path) under lockFile's name.
    ExecutionDatabase(ExecutionSession& session, TWDBCatalog& catalog, TWDBEngineManager& engine,
                      TWDBStorageDatabase storage, const std::string& lockFile)
        : TWDBExecutionDatabase(session),
          FCatalog(&catalog),
          FEngine(&engine),
          FStorage(std::move(storage)),
          FDefinition(catalog.GetConfig()),
          FLocks(FDefinition, *this, engine.FileManager()),
          FCatalogManager(catalog, FDefinition, *this, engine.FileManager(), FLocks) {
        // The members are all constructed by now, so Open can reach the lock and catalog managers
        // through the overrides below. The lock file's name is set before the lock manager opens.
        FDefinition.SetName(FStorage.Name);
        FLocks.SetLockFileName(ExtractPathFileName(platform::text::U16(lockFile)));
        FLocks.Open();
        Open();
    }
    // Close runs while the managers still exist, since members are destroyed after this body. A
    // Close overridden in a derived class is not reached from here, because that part of the
    // object is already gone.
    ~ExecutionDatabase() override { Close(); }

    TWDBTableManagers& TableManagers() override { return FTableManagers; }
    TWDBViewManagers* ViewManagers() override { return &FViewManagers; }
    TWDBRoutineManagers* RoutineManagers() override { return &FRoutineManagers; }
    // ViewQueryFactory's query, else the base's refusal.
    std::unique_ptr<TWDBViewQuery> CreateViewQuery(TWDBViewManager& view) override {
        return ViewQueryFactory ? ViewQueryFactory(view)
                                : TWDBExecutionDatabase::CreateViewQuery(view);
    }
    TWDBEngineManager& Engine() override { return *FEngine; }
    TWDBFileManager& FileManager() override { return FEngine->FileManager(); }
    TWDBStorageDatabase StorageDatabase() override { return FStorage; }
    // Fills no rows; it counts the requests, so a test can tell whether and how often a fill was
    // asked for.
    void FillInformationTable(TWDBTableManager&) override { ++Fills; }
    TWDBCatalogDefinitionOperations& CatalogDefinitions() override {
        return CatalogOperations != nullptr ? *CatalogOperations
                                            : TWDBExecutionDatabase::CatalogDefinitions();
    }

    // The catalog definition statements' stand-in (null: the base's).
    TWDBCatalogDefinitionOperations* CatalogOperations = nullptr;

    int32_t Fills = 0;

    TWDBCatalog& Catalog() override { return *FCatalog; }
    TWDBConfigObjectManager& CatalogManager() override { return FCatalogManager; }
    TWDBLockManager& LockManager() override { return FLocks; }
    TWDBDatabaseContainer& Definition() { return FDefinition; }
    std::unique_ptr<TWDBExecutionManager> CreateExecutionManager(uint16_t id,
                                                                 TWDBLocalExprEvaluator& evaluator,
                                                                 TWDBExprToken& root) override {
        // The factory must be set before this is called: an empty std::function throws
        // std::bad_function_call, which Raised does not catch. ViewQueryFactory differs, as it
        // falls back to the base when empty.
        return ExecutionManagerFactory(id, evaluator, root);
    }
    // No cursor is opened here, and the procedure and script calls below give null too, so tests
    // that need one of these must override the method.
    TWDBCursor* OpenTable(std::u16string_view, std::u16string_view, bool, bool) override {
        return nullptr;
    }
    TWDBProcedureManager* PrepareProcedure(std::u16string_view) override { return nullptr; }
    TWDBScriptManager* PrepareScript(std::u16string_view) override { return nullptr; }
    void StartTransaction(std::span<const std::u16string>, int32_t) override {}
    void CommitTransaction(bool, bool) override {}
    void RollbackTransaction() override {}

    TFactory ExecutionManagerFactory;
    std::function<std::unique_ptr<TWDBViewQuery>(TWDBViewManager&)> ViewQueryFactory;

private:
    TWDBCatalog* FCatalog;
    TWDBEngineManager* FEngine;
    TWDBStorageDatabase FStorage;
    // Declaration order matters from here on: the lock manager takes the definition by reference
    // and the catalog manager takes both, so each must follow what it refers to.
    TWDBDatabaseContainer FDefinition;
    TWDBDatabaseLockManager FLocks;
    TWDBCatalogManager FCatalogManager;
    TWDBTableManagers FTableManagers{this};
    TWDBViewManagers FViewManagers{this};
    TWDBRoutineManagers FRoutineManagers{this};
};

class ExecutionFixture : public StorageFixture {
public:
    // The body runs after Database is constructed and open, so t enters a catalog the database
    // already points at. The row ID column is added first, ahead of K and N.
    ExecutionFixture() {
        auto table = Catalog.NewTable(u"t");
        table->AddRowIDColumn();
        table->AddColumn(u"K", TWDBDataType::Integer);
        table->AddColumn(u"N", TWDBDataType::Integer);
        Catalog.AddTable(std::move(table));
    }

    TestCatalog Catalog;
    ExecutionSession Session{Catalog.Config};
    ExecutionDatabase Database{Session, Catalog.Catalog, *Engine, StorageFixture::Database,
                               Folder.Path() + "/Test.WDBLck"};
};

}  // namespace wrendb::testing
