#pragma once
// `TWDBMixedSessionManager`: the local session that programs get. It makes the store managers
// of its stores: a folder for a local store (`TWDBLocalStoreManager`) and, for a remote store, a
// `TWDBMixedStoreManager` connected through a remote session that RemoteSessions makes (the
// client layer supplies it; without one a remote store cannot be opened: 1306). It also owns
// the session's configuration statements.
//
// Ownership: the session owns its statements and, through its store registry, its store
// managers. One thread at a time (the engine's session lock).

#include <functional>
#include <memory>

#include "engines/wrendb/sessions/wdb_config_info_tables.h"
#include "engines/wrendb/sessions/wdb_config_statements.h"
#include "engines/wrendb/sessions/wdb_local_session_manager.h"
#include "engines/wrendb/sessions/wdb_local_store_manager.h"

namespace wrendb {

class TWDBMixedSessionManager : public TWDBLocalSessionManager {
public:
    using TRemoteSessionFactory = std::function<std::unique_ptr<TWDBRemoteStoreSession>()>;

    TWDBMixedSessionManager(TWDBEngineManager& engine, bool informationTablesWanted);
    ~TWDBMixedSessionManager() override;

    // The local session's Connect; afterwards a write to the log makes LogEvents stale.
    void Connect(std::u16string_view clientIdentity, std::u16string_view sessionName,
                 std::u16string_view sessionDescription) override;

    TWDBConfigStatements& Statements() noexcept { return *FStatements; }
    // The configuration statements (the definition statements' operations).
    TWDBDefinitionOperations& DefinitionOperations() override { return *FStatements; }
    TWDBConfigInformationTables& InformationTables() noexcept { return *FInformationTables; }

    TRemoteSessionFactory RemoteSessions;

protected:
    std::unique_ptr<TWDBStoreManager> CreateStoreManager(TWDBStore& store) override;
    // The configuration information tables.
    void CreateInformationTables() override;

private:
    std::unique_ptr<TWDBConfigStatements> FStatements;
    std::unique_ptr<TWDBConfigInformationTables> FInformationTables;
};

}  // namespace wrendb
