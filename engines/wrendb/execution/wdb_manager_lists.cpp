/*
 * Makes the managers through which the views and routines of one open database are used. OpenView
 * and OpenRoutine hand the object to the inherited OpenManager, and the CreateManager overrides
 * check its real class and build the matching manager on the list's database.
 */
#include "engines/wrendb/execution/wdb_manager_lists.h"

#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_view.h"
#include "engines/wrendb/execution/wdb_routine_manager.h"
#include "engines/wrendb/execution/wdb_view_manager.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"

namespace wrendb {

namespace {

[[noreturn]] void RaiseNoManager(TWDBPrivilegedConfigObject& object, std::u16string_view kind) {
    RaiseWDBError(kErrorMetadata, u"There is an error in the metadata for the %s %s (%s)",
                  {object.GetObjectType(), object.GetName(), std::u16string(kind)});
}

}  // namespace

TWDBViewManager& TWDBViewManagers::OpenView(TWDBView& view, int32_t lockType) {
    // The cast is unchecked and relies on CreateManager giving this list nothing but
    // TWDBViewManager objects.
    return static_cast<TWDBViewManager&>(OpenManager(view, lockType));
}

std::unique_ptr<TWDBSchemaObjectManager> TWDBViewManagers::CreateManager(
    TWDBPrivilegedConfigObject& object) {
    auto* view = dynamic_cast<TWDBView*>(&object);
    if (view == nullptr) {
        // RaiseNoManager never returns, so the dereference of view below cannot meet a null
        // pointer.
        RaiseNoManager(object, u"No view manager");
    }
    return std::make_unique<TWDBViewManager>(Database(), *view);
}

TWDBRoutineManager& TWDBRoutineManagers::OpenRoutine(TWDBRoutine& routine, int32_t lockType) {
    // Holds for the same reason as in OpenView: CreateManager here builds only TWDBRoutineManager.
    return static_cast<TWDBRoutineManager&>(OpenManager(routine, lockType));
}

std::unique_ptr<TWDBSchemaObjectManager> TWDBRoutineManagers::CreateManager(
    TWDBPrivilegedConfigObject& object) {
    auto* routine = dynamic_cast<TWDBRoutine*>(&object);
    if (routine == nullptr) {
        RaiseNoManager(object, u"No routine manager");
    }
    return std::make_unique<TWDBRoutineManager>(Database(), *routine);
}

}  // namespace wrendb
