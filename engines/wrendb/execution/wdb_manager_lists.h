#pragma once
// `TWDBViewManagers` and `TWDBRoutineManagers`: the lists of view and routine managers of one
// open database, beside its base-table list (`TWDBTableManagers`, wdb_table_managers.h). Each
// makes its kind's manager on demand and owns it; the life cycle, object locks and closing are
// the schema-object lists' (wdb_schema_object_manager.h). Capacity 4096 managers each.
//
// One session thread at a time.

#include <memory>

#include "engines/wrendb/execution/wdb_schema_object_manager.h"

namespace wrendb {

class TWDBRoutine;
class TWDBRoutineManager;
class TWDBView;
class TWDBViewManager;

class TWDBViewManagers : public TWDBSchemaObjectManagers {
public:
    explicit TWDBViewManagers(TWDBExecutionDatabase* database)
        : TWDBSchemaObjectManagers(database) {}
    ~TWDBViewManagers() override { Clear(); }

    // The view's manager, opened with the lock type (0 none, 1 shared, 2 exclusive).
    TWDBViewManager& OpenView(TWDBView& view, int32_t lockType);

protected:
    // A view manager; 100 for an object that is no view.
    std::unique_ptr<TWDBSchemaObjectManager> CreateManager(
        TWDBPrivilegedConfigObject& object) override;
    int32_t GetCapacity() const override { return kCapacity; }
};

class TWDBRoutineManagers : public TWDBSchemaObjectManagers {
public:
    explicit TWDBRoutineManagers(TWDBExecutionDatabase* database)
        : TWDBSchemaObjectManagers(database) {}
    ~TWDBRoutineManagers() override { Clear(); }

    // The routine's manager, opened with the lock type (0 none, 1 shared, 2 exclusive).
    TWDBRoutineManager& OpenRoutine(TWDBRoutine& routine, int32_t lockType);

protected:
    // A routine manager; 100 for an object that is no routine.
    std::unique_ptr<TWDBSchemaObjectManager> CreateManager(
        TWDBPrivilegedConfigObject& object) override;
    int32_t GetCapacity() const override { return kCapacity; }
};

}  // namespace wrendb
