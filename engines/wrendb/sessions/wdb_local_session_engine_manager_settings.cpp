/*
 * Seeds a session's settings from the engine's and makes the closed check ask this session's
 * connection, so the state of the engine or of other sessions doesn't matter to it.
 */
#include "engines/wrendb/sessions/wdb_local_session_engine_manager_settings.h"

#include "engines/wrendb/sessions/wdb_local_session_manager.h"

namespace wrendb {

TWDBLocalSessionEngineManagerSettings::TWDBLocalSessionEngineManagerSettings(
    TWDBEngineManager& engine, TWDBLocalSessionManager& session)
    : TWDBEngineManagerSettings(engine, engine.Settings()), FSession(&session) {}

void TWDBLocalSessionEngineManagerSettings::CheckEngineClosed(std::u16string_view operation) {
    if (FSession->Connected()) {
        EngineOpenError(operation);
    }
}

}  // namespace wrendb
