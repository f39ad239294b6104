#pragma once
// `TWDBLocalSessionEngineManagerSettings`: the private copy of the engine settings that each
// local session owns. The session copies the engine's settings into it when it is created and
// the session component changes it before connecting; the session's configuration, lock and
// log managers (wdb_config_lock_manager.h, wdb_config_manager.h, wdb_local_log_manager.h) read
// their folder, names, signature and passwords from it.
//
// Unlike the engine's own settings, which refuse changes while the engine runs, a session's
// copy refuses them only while its session is connected (error 408, the settings' engine-open
// error): a disconnected session may be reconfigured whenever, also with the engine started.
//
// Owned by its session; used by the session's thread.

#include <string_view>

#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"

namespace wrendb {

class TWDBEngineManager;
class TWDBLocalSessionManager;

class TWDBLocalSessionEngineManagerSettings : public TWDBEngineManagerSettings {
public:
    // A copy of the engine's settings; the engine and the session are not owned and outlive
    // the settings.
    TWDBLocalSessionEngineManagerSettings(TWDBEngineManager& engine,
                                          TWDBLocalSessionManager& session);

    // Raises 408 ("The WrenDB engine cannot be open when performing this operation (...)")
    // while the owning session is connected; nothing otherwise.
    void CheckEngineClosed(std::u16string_view operation) override;

    TWDBLocalSessionManager& Session() const noexcept { return *FSession; }

private:
    TWDBLocalSessionManager* FSession;
};

}  // namespace wrendb
