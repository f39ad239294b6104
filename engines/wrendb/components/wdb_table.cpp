#include "engines/wrendb/components/wdb_table.h"

#include "engines/wrendb/components/wdb_component_error.h"
#include "engines/wrendb/components/wdb_database.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/foundation/wdb_database_manager.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"

namespace wrendb {

TWDBTable::TWDBTable(platform::TComponent* owner) : TWDBDBDataSet(owner) {}

TWDBTable::~TWDBTable() {
    try {
        Close();
    } catch (...) {
        // A destructor never raises.
    }
}

void TWDBTable::SetTableName(const std::u16string& value) {
    if (IsLoading()) {
        FTableName = value;
        return;
    }
    if (value == FTableName) {
        return;
    }
    CheckInactive();
    FTableName = value;
    DataEvent(platform::TDataEvent::dePropertyChange, nullptr);
}

std::unique_ptr<TWDBCursor> TWDBTable::CreateCursor() {
    TWDBDatabaseManager* manager = Database() != nullptr ? Database()->DatabaseManager() : nullptr;
    if (manager == nullptr) {
        return nullptr;
    }
    // The database manager checks the name (an empty or unknown one is its 401).
    return std::unique_ptr<TWDBCursor>(
        EngineCall([&] { return manager->OpenTable(u"", FTableName, ReadOnly(), false); }));
}

void TWDBTable::DestroyCursor() {
    std::unique_ptr<TWDBCursor> cursor = TakeCursor();
    if (cursor == nullptr) {
        return;
    }
    // The cursor leaves the registry that would free it with the database, and the use of the
    // table it opened ends after it (the cursor reads through the table's manager).
    if (TWDBDatabaseManager* manager =
            Database() != nullptr ? Database()->DatabaseManager() : nullptr) {
        manager->Cursors().Remove(*cursor, false);
    }
    TWDBSchemaObjectManager* table = nullptr;
    if (auto* local = dynamic_cast<TWDBLocalCursor*>(cursor.get())) {
        table = dynamic_cast<TWDBBaseTableManager*>(&local->Manager());
    }
    cursor.reset();
    if (table != nullptr) {
        EngineCall([&] { table->Close(false, true, true); });
    }
}

}  // namespace wrendb
