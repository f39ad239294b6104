/*
 * Runs the query of a view's definition for the view manager, either to bring its result up to
 * date or to open a cursor. The constructor needs a compiled definition, and Prepare must pass the
 * settings on before anything is run. Whether the query is sensitive then decides both which
 * manager stands behind the view and how its cursors are named and opened.
 */
#include "engines/wrendb/execution/wdb_view_query_manager.h"

#include "engines/wrendb/catalog/wdb_view.h"
#include "engines/wrendb/execution/wdb_query_manager.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"

namespace wrendb {

TWDBViewQueryManager::TWDBViewQueryManager(TWDBViewManager& viewManager)
    : FViewManager(&viewManager) {
    TWDBView& view = viewManager.View();
    TWDBExprToken* query = view.Definition().Token();
    // A null token means the definition is not compiled; it is tested first because Kind would
    // dereference it.
    if (query == nullptr || query->Kind() != tk::Query) {
        RaiseWDBError(kErrorMetadata, u"There is an error in the metadata for the %s %s (%s)",
                      {view.GetObjectType(), view.GetName(), u"The view has no query"});
    }
    FQuery = std::make_unique<TWDBQueryManager>(viewManager.Evaluator(), *query);
}

TWDBViewQueryManager::~TWDBViewQueryManager() = default;

void TWDBViewQueryManager::Prepare() {
    // Copied on each Prepare, so a later change to either setting waits for the next one.
    FQuery->RequestSensitive = RequestSensitive;
    FQuery->Constrained = Constrained;
    // A view over a live view stays live: its rows are the table's below both.
    FQuery->SensitiveOverViews = true;
    FQuery->Prepare();
}

void TWDBViewQueryManager::OpenResult(bool /*open*/) {
    bool generated = false;
    std::unique_ptr<TWDBLocalCursor> none;
    // Runs with the first argument false, where Execute passes true, and drops both outputs: only
    // the result matters here.
    FQuery->Run(false, FViewManager->View().GetName(), false, generated, none, false, true);
}

TWDBSchemaObjectManager* TWDBViewQueryManager::ResultManager() const {
    if (!FQuery->IsSensitive()) {
        return FQuery->ResultManager();
    }
    // A live result reads the query's one FROM table, its first source.
    const auto& sources = FQuery->Sources();
    // Null makes the view manager's ResolveBaseManager answer false.
    return sources.empty() ? nullptr : sources.front();
}

TWDBCursor* TWDBViewQueryManager::Execute(std::u16string_view name, bool readOnly,
                                          bool indexed) {
    bool generated = false;
    std::unique_ptr<TWDBLocalCursor> cursor;
    const bool sensitive = FQuery->IsSensitive();
    // With readOnly false, a sensitive query gets false as the last argument and an insensitive
    // one gets true.
    FQuery->Run(true, sensitive ? name : std::u16string_view(FViewManager->View().GetName()),
                false, generated, cursor, indexed, readOnly || !sensitive);
    // Ownership passes to the caller, which receives a plain pointer.
    return cursor.release();
}

}  // namespace wrendb
