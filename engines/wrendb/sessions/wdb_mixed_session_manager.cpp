/*
 * Chooses how each store of a session is reached, and keeps the session's information tables in
 * step with changes. Configuration statements and log writes both end in Invalidate on the tables,
 * which names the tables gone stale. Construction, teardown and Connect follow a fixed order
 * because the tables refer to the statements and the callbacks capture the session.
 */
#include "engines/wrendb/sessions/wdb_mixed_session_manager.h"

#include "engines/wrendb/catalog/wdb_store.h"
#include "engines/wrendb/sessions/wdb_config_lock_manager.h"
#include "engines/wrendb/sessions/wdb_local_log_manager.h"

namespace wrendb {

TWDBMixedSessionManager::TWDBMixedSessionManager(TWDBEngineManager& engine,
                                                 bool informationTablesWanted)
    : TWDBLocalSessionManager(engine, informationTablesWanted),
      FStatements(std::make_unique<TWDBConfigStatements>(*this)),
      FInformationTables(std::make_unique<TWDBConfigInformationTables>(*this, *FStatements)) {
    // Set in the body, once both members exist, because the callback reaches FInformationTables
    // through this.
    FStatements->OnInvalidateInformationTables = [this](const std::vector<std::u16string>& tables) {
        FInformationTables->Invalidate(tables);
    };
}

TWDBMixedSessionManager::~TWDBMixedSessionManager() {
    // The tables' fill routines refer to these: the session's own end comes first.
    Disconnect();
    // The tables were built with a reference to the statements, so they go first.
    FInformationTables.reset();
    FStatements.reset();
}

void TWDBMixedSessionManager::Connect(std::u16string_view clientIdentity,
                                      std::u16string_view sessionName,
                                      std::u16string_view sessionDescription) {
    TWDBLocalSessionManager::Connect(clientIdentity, sessionName, sessionDescription);
    // Without a log manager no handler is set, and LogEvents is not invalidated from here.
    if (TWDBLocalLogManager* log = LogManager()) {
        log->OnChange = [this](TWDBLockableObject&) {
            // Log writes made while nobody is logged in invalidate nothing.
            if (IsLoggedIn()) {
                FInformationTables->Invalidate({u"LogEvents"});
            }
        };
    }
}

void TWDBMixedSessionManager::CreateInformationTables() {
    FInformationTables->Create();
}

std::unique_ptr<TWDBStoreManager> TWDBMixedSessionManager::CreateStoreManager(TWDBStore& store) {
    TWDBFileManager& files = Engine().GetOSFileManager(Settings().LargeFileSupport());
    std::unique_ptr<TWDBLocalStoreManager> manager;
    if (store.StoreType() == kStoreTypeRemote) {
        // An empty std::function throws std::bad_function_call when called, so this is tested
        // first to raise an error that names the store.
        if (!RemoteSessions) {
            RaiseStoreError(store, u"Remote stores cannot be reached from this engine");
        }
        // The factory runs once per remote store, so each manager is handed its own remote
        // session.
        manager = std::make_unique<TWDBMixedStoreManager>(store, *this, files,
                                                          *ConfigLockManager(), Settings(),
                                                          RemoteSessions());
    } else {
        manager = std::make_unique<TWDBLocalStoreManager>(store, *this, files,
                                                          *ConfigLockManager(), Settings());
    }
    // Errors while closing go to the session's log.
    manager->OnLogEvent = [this](int32_t category, int32_t requestCode, std::u16string_view text,
                                 int32_t errorCode) {
        LogEvent(category, requestCode, text, errorCode);
    };
    return manager;
}

}  // namespace wrendb
