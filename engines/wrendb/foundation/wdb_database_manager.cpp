#include "engines/wrendb/foundation/wdb_database_manager.h"

namespace wrendb {

TWDBDatabaseManager::TWDBDatabaseManager() = default;

TWDBDatabaseManager::~TWDBDatabaseManager() { ClearRegistries(); }

void TWDBDatabaseManager::ClearRegistries() {
    // Scripts and procedures may hold statements and cursors of their own database, so they go
    // first; cursors last, since every other object may still refer to one.
    FScripts.Clear();
    FProcedures.Clear();
    FStatements.Clear();
    FCursors.Clear();
}

void TWDBDatabaseManager::Open() { FIsOpen = true; }

void TWDBDatabaseManager::Close() {
    FIsOpen = false;
    ClearRegistries();
}

TWDBParamValues& TWDBExecutableManager::Params() {
    if (FParams == nullptr) {
        FParams = CreateParams();
    }
    return *FParams;
}

}  // namespace wrendb
