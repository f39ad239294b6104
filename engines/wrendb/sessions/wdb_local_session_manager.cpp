#include "engines/wrendb/sessions/wdb_local_session_manager.h"

#include "engines/wrendb/foundation/wdb_file_names.h"
#include "engines/wrendb/foundation/wdb_literals.h"

namespace wrendb {

TWDBLocalSessionManager::TWDBLocalSessionManager(TWDBEngineManager& engine,
                                                 bool informationTablesWanted)
    : TWDBEngineSessionManager(engine, false),
      FSettings(std::make_unique<TWDBLocalSessionEngineManagerSettings>(engine, *this)),
      FInformationTablesWanted(informationTablesWanted) {
    FSettings->Assign(&engine.Settings());
}

TWDBLocalSessionManager::~TWDBLocalSessionManager() = default;

int32_t TWDBLocalSessionManager::GetCharacterSet() {
    return FSettings->CharacterSet();
}

std::u16string TWDBLocalSessionManager::ConfigFileName(std::u16string_view configPath,
                                                       std::u16string_view fileName) const {
    if (!FSettings->ConfigMemory()) {
        return AddTrailingBackslash(configPath) + std::u16string(fileName);
    }
    if (!FSettings->PrivateConfigMemory()) {
        return std::u16string(fileName);
    }
    // In-memory names never reach the file system: "\" separates their parts as it does in
    // the names of the sessions' "Configuration" databases.
    std::u16string name = ClientIdentity();
    name += u'\\';
    name += IntegerToStr(SessionID());
    name += u'\\';
    name += SessionName();
    name += u'\\';
    name += fileName;
    return name;
}

}  // namespace wrendb
