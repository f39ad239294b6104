#pragma once
// `TWDBViewQueryManager`: the manager of a view's query (`TWDBViewQuery`, wdb_view_manager.h)
// over the query layer's `TWDBQueryManager`. The query is the query node of the view's compiled
// definition, run by the view manager's evaluator under the view manager's context.
//
// A sensitive (live) view's result is the one table of its query: the result manager is that
// table's manager and cursors are opened as the query opens them. An insensitive view's result
// is the query's generated result table: cursors on it are read-only and named after the view.
//
// Ownership: the query manager is owned; the view manager is not. One session thread at a time.

#include <memory>
#include <string_view>

#include "engines/wrendb/execution/wdb_view_manager.h"

namespace wrendb {

class TWDBQueryManager;

class TWDBViewQueryManager : public TWDBViewQuery {
public:
    // 100 when the view's definition is not compiled to a query.
    explicit TWDBViewQueryManager(TWDBViewManager& viewManager);
    ~TWDBViewQueryManager() override;

    // The requested sensitivity and constraint go to the query, which then binds its tables.
    void Prepare() override;
    // Brings the result up to date (a generated result is made or kept by the query's rules).
    void OpenResult(bool open) override;
    // The result stays with the query until it is freed.
    void CloseResult() override {}
    TWDBSchemaObjectManager* ResultManager() const override;
    TWDBCursor* Execute(std::u16string_view name, bool readOnly, bool indexed) override;

    TWDBViewManager& ViewManager() const noexcept { return *FViewManager; }
    TWDBQueryManager& Query() const noexcept { return *FQuery; }

private:
    TWDBViewManager* FViewManager;
    std::unique_ptr<TWDBQueryManager> FQuery;
};

}  // namespace wrendb
