#pragma once
// `TWDBLocalSessionManager`: the in-process WrenDB session of one process against one
// configuration folder.
//
// What is built so far is the part the configuration, lock and log managers of the session
// stand on: the session registers with the engine, owns its private copy of the engine
// settings (copied from the engine's settings at construction, changeable while disconnected)
// and answers the character set from it, and it gives the names of its configuration files
// (ConfigFileName, the one rule for the configuration, lock and log files). Login, the user
// stack, the configuration, databases, stores and statements come with the rest of the session;
// until then the abstract operations of TWDBSessionManager stay abstract here.
//
// Ownership: the session owns its settings. One thread at a time (the engine's session lock).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/sessions/wdb_local_session_engine_manager_settings.h"

namespace wrendb {

class TWDBLocalSessionManager : public TWDBEngineSessionManager {
public:
    // Registers with the engine (see TWDBEngineSessionManager) and copies the engine's
    // settings; informationTablesWanted says whether connecting makes the information tables
    // of the "Configuration" database.
    TWDBLocalSessionManager(TWDBEngineManager& engine, bool informationTablesWanted);
    ~TWDBLocalSessionManager() override;

    // The settings' character set (0 ANSI, 1 Unicode).
    int32_t GetCharacterSet() override;

    // Where the configuration file, lock file or log file called fileName lies, with the
    // session's settings:
    //   ConfigMemory off: configPath with one trailing separator, then fileName;
    //   ConfigMemory and PrivateConfigMemory on: the session's identity text, its id in
    //     decimal and its name, each followed by "\", then fileName (a name of the engine's
    //     in-memory file manager that no other session uses);
    //   ConfigMemory on, PrivateConfigMemory off: fileName (the process's one in-memory
    //     configuration).
    std::u16string ConfigFileName(std::u16string_view configPath,
                                  std::u16string_view fileName) const;

    TWDBLocalSessionEngineManagerSettings& Settings() const noexcept { return *FSettings; }
    bool InformationTablesWanted() const noexcept { return FInformationTablesWanted; }

private:
    std::unique_ptr<TWDBLocalSessionEngineManagerSettings> FSettings;
    bool FInformationTablesWanted;
};

}  // namespace wrendb
