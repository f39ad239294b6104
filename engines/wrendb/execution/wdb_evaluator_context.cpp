#include "engines/wrendb/execution/wdb_evaluator_context.h"

#include "engines/wrendb/foundation/wdb_database_manager.h"

namespace wrendb {

void TWDBEvaluatorContext::RestoreDatabase() {
    TWDBDatabaseManager* used = Database;
    Database = DefaultDatabase;
    if (used != nullptr && used != DefaultDatabase) {
        // A kept call prepared in the database closing would be freed with it.
        KeptCalls.Clear();
        used->Close();
    }
}

}  // namespace wrendb
