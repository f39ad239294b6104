#include "engines/wrendb/execution/wdb_query_manager.h"

// Design notes: when a query is generated again.
//
// OpenResult decides, at each execution, whether the kept result is used. It is generated
// again when the regeneration class asks (a correlated sub-query always, a parametrised
// sub-query or set operand once per statement execution, a parametrised top-level query at
// every reopening), when a source table changed (the sum of the sources' change numbers
// differs from the one recorded after the last execution), and whenever the kept result is
// not complete: a generation stopped by the progress callback or by an error is never reused
// in part (only a RANGE end that cut the last generation short continues it, appending).
//
// Invariants:
// 1. Complete is true only when the result table holds every row of one whole generation.
// 2. Every table use this manager opened is closed at destruction, after the FROM items'
//    cursors are freed.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <typeinfo>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_view.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_manager_lists.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/execution/wdb_view_manager.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_memory_file.h"
#include "engines/wrendb/sql/wdb_expr_builder.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"
#include "engines/wrendb/storage/wdb_cursor_value.h"
#include "engines/wrendb/storage/wdb_expr_filter.h"
#include "engines/wrendb/storage/wdb_index_manager.h"
#include "engines/wrendb/storage/wdb_index_page.h"
#include "engines/wrendb/storage/wdb_indexed_local_cursor.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "platform/rtl/float_text.h"
#include "platform/text/unicode.h"

namespace wrendb {

namespace {

// Result table names are unique within the process (the files of temporary tables share the
// process's temporary folder).
std::atomic<int64_t> GResultCounter{0};


// A live cursor shows the table's own columns: every visible select item must be one.
bool SelectsPlainColumns(const TWDBExprToken& query) {
    const TWDBExprToken* list = SlotOf(&query, qs::SelectList);
    for (int32_t i = 0; i < ItemCountOf(list); ++i) {
        const TWDBExprToken* item = list->Item(i);
        const TWDBExprToken* expression = SlotOf(item, 0);
        if (!item->Hidden() &&
            (expression == nullptr || expression->Kind() != tk::ColumnReference)) {
            return false;
        }
    }
    return true;
}

// Whether the table's physical order is the order of its index at position: every key of the
// index, in key order, names a row after the row of the key before it, and the index holds a
// key for every row. A walk in physical order then meets any set of the table's rows in that
// index's order. False as well when another process changed the files during the look.
bool RowsLieInIndexOrder(TWDBBaseTableManager& table, int32_t position) {
    TWDBRowsetManager* rows = table.GetRowsetManager();
    if (rows == nullptr || position < 0 || position >= table.IndexNavigatorCount()) {
        return false;
    }
    struct TReleaseReadLock {
        TWDBTableManager& Manager;
        ~TReleaseReadLock() { Manager.ReleaseReadLock(); }
    } release{table};
    TWDBIndexNavigator& index = table.IndexNavigator(position);
    index.SelectIndex();
    TWDBIndexManager& pages = index.Manager();
    bool restart = false;
    int32_t last = 0;
    int64_t keys = 0;
    // The keys of each leaf are read where the navigator keeps its copy of it; NextRow only
    // moves from the last key of one leaf to the first of the next. A run of keys whose rows
    // follow one another (+1 each, as rows written in key order lie) is in order within itself:
    // the key moves to the run's last one at once.
    for (bool has = index.FirstRow(restart); has && !restart; has = index.NextRow(restart)) {
        TWDBIndexKey& key = index.Key();
        const TWDBIndexPage& page = *key.Page();
        do {
            const int32_t row = key.GetRowNumber();
            if (row <= last) {
                return false;
            }
            const int32_t run =
                page.CountConsecutiveRows(key, 1, std::numeric_limits<int32_t>::max());
            if (run > 1) {
                int32_t entry = 0;
                int32_t duplicate = 0;
                page.FindDupOrdinal(page.SequenceInPage(key) + run - 1, entry, duplicate);
                key.SetKeyIndex(entry);
                key.SetDupIndex(duplicate);
            }
            last = row + run - 1;
            keys += run;
        } while (key.Next());
        // The next leaf, when the cache lacks it, is read with the pages after it in one
        // read-ahead window (leaves written in key order lie one after another in the file),
        // instead of one read and one look at the file's header per leaf. NextRow then finds it
        // cached; a change by another process is found here as NextRow would find it.
        const int32_t link = page.Link();
        if (link > 0 && link <= pages.GetBufferCount() && !pages.IsCached(link)) {
            if (TWDBTableFileBuffer* ahead = pages.GetBuffer(
                    link, true, &restart, std::numeric_limits<int32_t>::max(), 1)) {
                pages.ReleaseBuffer(*ahead);
            }
            if (restart) {
                return false;
            }
        }
    }
    return !restart && keys == rows->RowCount();
}

}  // namespace

// ---- Tree helpers ----------------------------------------------------------------------------

void CollectTableReferences(TWDBExprToken* reference, std::vector<TWDBExprToken*>& out) {
    if (reference == nullptr || std::find(out.begin(), out.end(), reference) != out.end()) {
        return;
    }
    out.push_back(reference);
    TWDBExprToken* joins = SlotOf(reference, 2);
    for (int32_t k = 0; k < ItemCountOf(joins); ++k) {
        if (joins->Item(k) != nullptr) {
            CollectTableReferences(joins->Item(k)->JoinedTable(), out);
        }
    }
}

std::vector<TWDBExprToken*> TableReferences(const TWDBExprToken& query) {
    std::vector<TWDBExprToken*> references;
    TWDBExprToken* from = SlotOf(&query, qs::From);
    for (int32_t i = 0; i < ItemCountOf(from); ++i) {
        CollectTableReferences(from->Item(i), references);
    }
    return references;
}

// ---- TWDBLocalExecutionManager -------------------------------------------------------------------

TWDBLocalExecutionManager::TWDBLocalExecutionManager(TWDBLocalExprEvaluator& evaluator,
                                                     TWDBExprToken& statement)
    : FEvaluator(&evaluator), FStatement(&statement) {
    if (evaluator.Context() != nullptr) {
        FContext.SetDatabase(evaluator.Context()->Database);
        FContext.DefaultDatabase = evaluator.Context()->DefaultDatabase;
        FContext.OnProgress = evaluator.Context()->OnProgress;
        FContext.OnStatusMessage = evaluator.Context()->OnStatusMessage;
        FContext.OnLogMessage = evaluator.Context()->OnLogMessage;
        FDatabase = dynamic_cast<TWDBExecutionDatabase*>(evaluator.Context()->Database);
    }
}

TWDBLocalExecutionManager::~TWDBLocalExecutionManager() {
    CloseOpenedViews();
    CloseOpenedTables();
}

void TWDBLocalExecutionManager::CloseOpenedViews() noexcept {
    for (auto it = FOpenedViews.rbegin(); it != FOpenedViews.rend(); ++it) {
        try {
            (*it)->Close(false, true, true);
        } catch (...) {
        }
    }
    FOpenedViews.clear();
}

void TWDBLocalExecutionManager::CloseOpenedTables() noexcept {
    for (auto it = FOpenedTables.rbegin(); it != FOpenedTables.rend(); ++it) {
        try {
            (*it)->Close(false, true, true);
        } catch (...) {
        }
    }
    FOpenedTables.clear();
}

std::unique_ptr<TWDBLocalCursor> TWDBLocalExecutionManager::OpenTableCursor(
    const TWDBExprToken& reference, bool readOnly) {
    TWDBCatalog& catalog = GetCatalog();
    TWDBSchema* schema = catalog.GetSchema(reference.QualifierName(), true);
    TWDBVirtualTable* found = catalog.FindTableOrView(*schema, reference.Name(), true, true);
    auto* table = dynamic_cast<TWDBBaseTable*>(found);
    if (table == nullptr) {
        RaiseWDBError(kErrorMetadata, u"There is an error in the metadata for the %s %s (%s)",
                      {u"view", reference.Name(), u"Views cannot be opened here yet"});
    }
    TWDBBaseTableManager& manager = FDatabase->TableManagers().OpenTable(*table, 1);
    FOpenedTables.push_back(&manager);
    return std::make_unique<TWDBLocalCursor>(
        manager, reference.Alias().empty() ? reference.Name() : reference.Alias(), readOnly,
        true);
}

TWDBView* TWDBLocalExecutionManager::FindView(const TWDBExprToken& reference) const {
    if (reference.SubKind() == lt::DerivedTable) {
        return nullptr;
    }
    TWDBCatalog& catalog = GetCatalog();
    TWDBSchema* schema = catalog.GetSchema(reference.QualifierName(), true);
    return dynamic_cast<TWDBView*>(catalog.FindTableOrView(*schema, reference.Name(), true, true));
}

std::unique_ptr<TWDBLocalCursor> TWDBLocalExecutionManager::OpenViewCursor(
    TWDBExprToken& token, TWDBView& view, TWDBMappedTableValue& value, bool readOnly) {
    TWDBViewManagers* views = Database() != nullptr ? Database()->ViewManagers() : nullptr;
    if (views == nullptr) {
        RaiseWDBError(kErrorMetadata, u"There is an error in the metadata for the %s %s (%s)",
                      {u"view", view.GetName(), u"The database keeps no view managers"});
    }
    TWDBViewManager& manager = views->OpenView(view, 1);
    FOpenedViews.push_back(&manager);
    std::unique_ptr<TWDBCursor> opened(manager.OpenCursor(
        token.Alias().empty() ? token.Name() : token.Alias(), readOnly, false, false));
    auto* cursor = dynamic_cast<TWDBLocalCursor*>(opened.get());
    if (cursor == nullptr) {
        RaiseWDBError(kErrorMetadata, u"There is an error in the metadata for the %s %s (%s)",
                      {u"view", view.GetName(), u"The view has no rows to read"});
    }
    opened.release();
    std::unique_ptr<TWDBLocalCursor> owned(cursor);
    // The view's columns are its row id and its select items. A live view shows its base
    // table's rows: each item is followed through the views down to the table column it
    // reads. A generated one shows its result, laid out as the view's columns.
    value.ColumnMap.clear();
    const int32_t count = view.Columns().Count();
    const bool live =
        manager.BaseTableManager() != nullptr &&
        dynamic_cast<TWDBQueryResultTableManager*>(manager.BaseTableManager()) == nullptr;
    // The numbers this query's columns carry may follow another order of the view's columns
    // than its select list (an updatable view lists them as its base table does): each column
    // of this query that reads the view is mapped by its name.
    value.ColumnMap.assign(static_cast<size_t>(std::max(count, 1)), -1);
    value.ColumnMap[0] = 0;
    std::vector<TWDBExprToken*> stack{&Statement()};
    while (!stack.empty()) {
        TWDBExprToken* node = stack.back();
        stack.pop_back();
        if (node == nullptr) {
            continue;
        }
        if ((node->Kind() == tk::ColumnReference || node->Kind() == tk::OuterColumnReference) &&
            node->Number() > 0 &&
            (node->Reference() == &token ||
             (node->Reference() == nullptr && FirstFromTable(GetEnclosingQuery(node)) == &token))) {
            const int32_t item = ViewItem(view, node->Name());
            if (static_cast<size_t>(node->Number()) >= value.ColumnMap.size()) {
                value.ColumnMap.resize(static_cast<size_t>(node->Number()) + 1, -1);
            }
            value.ColumnMap[static_cast<size_t>(node->Number())] =
                item < 0 ? -1
                : live   ? BaseColumnPosition(view, item)
                         : item + 1;
        }
        stack.push_back(node->Left());
        stack.push_back(node->Right());
        for (int32_t i = 0; i < node->ItemCount(); ++i) {
            stack.push_back(node->Item(i));
        }
    }
    value.RowSource = manager.BaseTableManager();
    value.View = &manager;
    value.BringUpToDate = [&manager] {
        if (manager.Query() != nullptr) {
            manager.Query()->OpenResult(false);
        }
        return true;
    };
    return owned;
}

int32_t TWDBLocalExecutionManager::ViewItem(TWDBView& view, std::u16string_view name) {
    TWDBExprToken* list = SlotOf(view.Definition().Token(), qs::SelectList);
    for (int32_t i = 0; i < ItemCountOf(list); ++i) {
        if (list->Item(i) != nullptr && CompareTextNoCase(list->Item(i)->Alias(), name) == 0) {
            return i;
        }
    }
    return -1;
}

int32_t TWDBLocalExecutionManager::BaseColumnPosition(TWDBView& view, int32_t column) const {
    TWDBExprToken* query = view.Definition().Token();
    TWDBExprToken* expression = SlotOf(SlotOf(SlotOf(query, qs::SelectList), column), 0);
    if (expression == nullptr || expression->Kind() != tk::ColumnReference) {
        return -1;
    }
    TWDBExprToken* first = SlotOf(SlotOf(query, qs::From), 0);
    if (first != nullptr) {
        if (TWDBView* inner = FindView(*first)) {
            const int32_t item = ViewItem(*inner, expression->Name());
            return item < 0 ? -1 : BaseColumnPosition(*inner, item);
        }
    }
    return expression->Number();
}

TWDBCatalog& TWDBLocalExecutionManager::GetCatalog() const {
    if (FDatabase == nullptr) {
        RaiseWDBError(kErrorMetadata, u"There is an error in the metadata for the %s %s (%s)",
                      {u"query", FStatement->Text(), u"No database"});
    }
    return FDatabase->Catalog();
}

TWDBExecutionPlan& TWDBLocalExecutionManager::Plan() {
    if (!FPlan) {
        FPlan = std::make_unique<TWDBExecutionPlan>(GetCatalog().GetConfig()->Builder());
    }
    return *FPlan;
}

void TWDBLocalExecutionManager::AddPlanLine(std::u16string_view text, bool wrap) {
    Plan().AddPlanLine(text, wrap);
}

void TWDBLocalExecutionManager::ClearPlan() {
    if (FPlan) {
        FPlan->ClearPlan();
    }
}

void TWDBLocalExecutionManager::SetPlan(std::u16string_view text) { Plan().SetPlan(text); }

std::u16string TWDBLocalExecutionManager::GetPlan() const {
    return FPlan ? FPlan->GetPlan() : std::u16string();
}

bool TWDBLocalExecutionManager::Execute(TWDBCursor*& resultCursor) {
    return ExecuteStatement(resultCursor);
}

bool TWDBLocalExecutionManager::ExecuteStatement(TWDBCursor*& resultCursor) {
    resultCursor = nullptr;
    FRowsAffected = 0;
    FExecutionTime = 0;
    RefreshParams();
    return false;
}

// ---- TWDBQueryResultTableManager ---------------------------------------------------------------

int32_t TWDBQueryResultTableManager::GetChangeNumber() const {
    if (Owner == nullptr || Owner->Executing) {
        return TWDBBaseTableManager::GetChangeNumber();
    }
    return Owner->SourceChangeSum();
}

bool TWDBQueryResultTableManager::AppendPlainRow(TWDBRowValues& values, int32_t& rowNumber,
                                                 bool keysDeferred) {
    const TWDBBaseTable* table = BaseTable();
    if (!PlainInserts || (!keysDeferred && IndexNavigatorCount() != 0) || table == nullptr ||
        table->Published() || table->ReadOnly() || !HoldsExclusive()) {
        return false;
    }
    TWDBRowsetManager& rows = *GetRowsetManager();
    if (rows.LastRowID() == INT32_MAX) {
        values.RowValue(0).RaiseRangeError(u"2147483648", true);
    }
    // The __RowID, an Integer, straight into its slot as SetAsInteger stores it (flag and
    // number), without the marks the caller resets.
    values.StoreRowIDUnmarked(rows.NextRowID());
    const int32_t version = rows.NextVersion();
    int32_t counter = 0;
    RowNavigator().InsertRow(version, values, rowNumber, counter);
    return true;
}

// ---- TWDBQueryManager ----------------------------------------------------------------------------

TWDBQueryManager::TWDBQueryManager(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& query)
    : TWDBLocalExecutionManager(evaluator, query) {
    const TWDBExprToken* parent = query.Parent();
    const bool operandOrDerived = (parent != nullptr && parent->Kind() == tk::Query) ||
                                  (parent != nullptr && parent->Kind() == tk::TableReference);
    if (ReferencesInputParameters(&query)) {
        if (operandOrDerived) {
            RegenerateOnce = true;
        } else if (query.SubKind() == lt::CorrelatedQuery) {
            RegenerateAlways = true;
        } else if (query.SubKind() == lt::NestedQuery) {
            RegenerateOnce = true;
        } else {
            RegenerateOnReopen = true;
        }
    } else if (TWDBCatalog::HasNoFrom(query) || query.SubKind() == lt::CorrelatedQuery) {
        RegenerateAlways = true;
    }
}

TWDBQueryManager::~TWDBQueryManager() {
    try {
        FreeResult();
    } catch (...) {
    }
    FSetOperand.reset();
    // The FROM items' cursors go before the queries and table uses they read through.
    const std::vector<TWDBExprToken*> references = TableReferences(Statement());
    for (TWDBExprToken* reference : references) {
        if (dynamic_cast<TWDBCursorValue*>(reference->Value()) != nullptr) {
            reference->ExtractValue().reset();
        }
    }
    FDerived.clear();
    CloseOpenedViews();
    CloseOpenedTables();
}

TWDBExprToken* TWDBQueryManager::Item(int32_t slot) const { return SlotOf(&Statement(), slot); }

std::unique_ptr<TWDBLocalCursor> TWDBQueryManager::OpenDerivedCursor(
    TWDBExprToken& token, TWDBMappedTableValue& value) {
    TWDBQueryManager& derived = *DerivedQuery(&token);
    bool generated = false;
    std::unique_ptr<TWDBLocalCursor> cursor;
    derived.Run(true, token.Alias().empty() ? token.Name() : token.Alias(), false, generated,
                cursor, false, true);
    // The derived table's columns are its select items, after the result's row id.
    value.ColumnMap.clear();
    for (int32_t i = 0; i < ItemCountOf(SlotOf(&derived.Query(), qs::SelectList)); ++i) {
        value.ColumnMap.push_back(i + 1);
    }
    value.RowSource = derived.ResultManager();
    value.BringUpToDate = [&derived] {
        bool generated = false;
        std::unique_ptr<TWDBLocalCursor> none;
        return derived.Run(false, {}, false, generated, none, false, true);
    };
    return cursor;
}

TWDBMappedTableValue* TWDBQueryManager::LiveViewSource() const {
    auto* mapped = dynamic_cast<TWDBMappedTableValue*>(GetSourceValue(0));
    if (mapped == nullptr || mapped->View == nullptr || mapped->RowSource == nullptr ||
        dynamic_cast<TWDBQueryResultTableManager*>(mapped->RowSource) != nullptr) {
        return nullptr;
    }
    // Every visible select item must reach a column of the table behind the view.
    TWDBExprToken* list = Item(qs::SelectList);
    for (int32_t i = 0; i < ItemCountOf(list); ++i) {
        const TWDBExprToken* expression = SlotOf(list->Item(i), 0);
        if (list->Item(i)->Hidden()) {
            continue;
        }
        if (expression == nullptr || expression->Number() < 0 ||
            static_cast<size_t>(expression->Number()) >= mapped->ColumnMap.size() ||
            mapped->ColumnMap[static_cast<size_t>(expression->Number())] < 0) {
            return nullptr;
        }
    }
    return mapped;
}

TWDBQueryManager* TWDBQueryManager::DerivedQuery(const TWDBExprToken* reference) const {
    for (const auto& [token, query] : FDerived) {
        if (token == reference) {
            return query.get();
        }
    }
    return nullptr;
}

int32_t TWDBQueryManager::ResultPosition(int32_t index) const {
    TWDBExprToken* list = Item(qs::SelectList);
    int32_t visible = -1;
    for (int32_t i = 0; i < ItemCountOf(list); ++i) {
        if (list->Item(i)->Hidden() || ++visible != index) {
            continue;
        }
        if (Sensitive) {
            TWDBExprToken* expression = SlotOf(list->Item(i), 0);
            if (expression == nullptr) {
                return -1;
            }
            const TWDBMappedTableValue* view = LiveViewSource();
            if (view == nullptr) {
                return expression->Number();
            }
            const auto column = static_cast<size_t>(expression->Number());
            return column < view->ColumnMap.size() ? view->ColumnMap[column] : -1;
        }
        return i + 1;
    }
    return -1;
}

TWDBCursorValue* TWDBQueryManager::GetSourceValue(int32_t index) const {
    TWDBExprToken* from = Item(qs::From);
    if (index < 0 || index >= ItemCountOf(from) || from->Item(index) == nullptr) {
        return nullptr;
    }
    return dynamic_cast<TWDBCursorValue*>(from->Item(index)->Value());
}

void TWDBQueryManager::Prepare() {
    if (FPrepared) {
        return;
    }
    FPrepared = true;
    TWDBLocalExprEvaluator& evaluator = Evaluator();
    auto previous = evaluator.PushContext(Context());
    struct TRestore {
        TWDBLocalExprEvaluator& Evaluator;
        std::unique_ptr<TWDBEvaluatorContext>& Previous;
        ~TRestore() { Evaluator.PopContext(std::move(Previous)); }
    } restore{evaluator, previous};

    // The FROM tables: each reference gets a cursor value over its table, opened now.
    const std::vector<TWDBExprToken*> references = TableReferences(Statement());
    for (TWDBExprToken* reference : references) {
        TWDBExprToken* derived = SlotOf(reference, 0);
        if (reference->SubKind() == lt::DerivedTable && derived != nullptr &&
            derived->Kind() == tk::Query) {
            // A derived table reads the generated result of its own query.
            auto query = std::make_unique<TWDBQueryManager>(evaluator, *derived);
            query->RequestSensitive = false;
            query->Enclosing = this;
            query->Prepare();
            FDerived.emplace_back(reference, std::move(query));
        }
    }
    for (TWDBExprToken* reference : references) {
        if (reference->Value() == nullptr) {
            TWDBView* view = DerivedQuery(reference) == nullptr ? FindView(*reference) : nullptr;
            if (DerivedQuery(reference) != nullptr || view != nullptr) {
                auto value =
                    std::make_unique<TWDBMappedTableValue>(*reference, evaluator.CharacterSet());
                TWDBMappedTableValue* mapped = value.get();
                value->OnOpenCursor =
                    [this, mapped, view](TWDBExprToken& token) -> std::unique_ptr<TWDBLocalCursor> {
                    return view != nullptr ? OpenViewCursor(token, *view, *mapped, true)
                                           : OpenDerivedCursor(token, *mapped);
                };
                reference->SetValue(std::move(value));
            } else {
                auto value = std::make_unique<TWDBCursorValue>(*reference, evaluator.CharacterSet());
                value->OnOpenCursor = [this](TWDBExprToken& token) {
                    return OpenTableCursor(token, true);
                };
                reference->SetValue(std::move(value));
            }
        }
        evaluator.Evaluate(reference);
    }
    for (const int32_t slot :
         {qs::SelectList, qs::Where, qs::GroupBy, qs::Having, qs::OrderBy}) {
        evaluator.Prepare(Item(slot));
    }
    for (TWDBExprToken* reference : references) {
        evaluator.Prepare(SlotOf(reference, 1));
        TWDBExprToken* joins = SlotOf(reference, 2);
        for (int32_t k = 0; k < ItemCountOf(joins); ++k) {
            evaluator.Prepare(SlotOf(joins->Item(k), 0));
            evaluator.Prepare(joins->Item(k)->Left());
            evaluator.Prepare(joins->Item(k)->Right());
        }
    }
    // The following operand of a set operation runs through a query manager of its own.
    if (TWDBExprToken* partner = Item(qs::SetPartner);
        partner != nullptr && partner->Kind() == tk::Query) {
        FSetOperand = std::make_unique<TWDBQueryManager>(evaluator, *partner);
        FSetOperand->RequestSensitive = false;
        FSetOperand->Enclosing = this;
        FSetOperand->Prepare();
    }

    // The sources: the FROM tables, the rows of the views, then every table the sub-queries
    // and set operand read.
    for (TWDBBaseTableManager* manager : FOpenedTables) {
        RegisterSource(*manager);
    }
    for (TWDBExprToken* reference : references) {
        auto* mapped = dynamic_cast<TWDBMappedTableValue*>(reference->Value());
        if (mapped != nullptr && mapped->RowSource != nullptr) {
            RegisterSource(*mapped->RowSource);
        }
    }
    for (int32_t slot = 0; slot < Statement().ItemCount(); ++slot) {
        if (slot != qs::SetPartner) {
            CollectSources(Item(slot));
        }
    }
    if (FSetOperand) {
        for (TWDBBaseTableManager* manager : FSetOperand->Sources()) {
            RegisterSource(*manager);
        }
    }
    FSourceChangeCount = SourceChangeSum();
}

void TWDBQueryManager::CollectSources(TWDBExprToken* node) {
    if (node == nullptr) {
        return;
    }
    if (node->Kind() == tk::Query) {
        if (auto* value = dynamic_cast<TWDBQueryValue*>(node->Value())) {
            value->Query().Enclosing = this;
            value->Query().Prepare();
            for (TWDBBaseTableManager* manager : value->Query().Sources()) {
                RegisterSource(*manager);
            }
        }
        return;
    }
    CollectSources(node->Left());
    CollectSources(node->Right());
    for (int32_t i = 0; i < node->ItemCount(); ++i) {
        CollectSources(node->Item(i));
    }
}

void TWDBQueryManager::RegisterSource(TWDBBaseTableManager& manager) {
    for (TWDBBaseTableManager* known : FSources) {
        if (known == &manager) {
            return;
        }
    }
    FSources.push_back(&manager);
    if (Enclosing != nullptr) {
        Enclosing->RegisterSource(manager);
    }
}

int32_t TWDBQueryManager::SourceChangeSum() const {
    int64_t sum = 0;
    for (TWDBBaseTableManager* source : FSources) {
        sum += source->GetChangeNumber();
    }
    return static_cast<int32_t>(sum);
}

void TWDBQueryManager::RefreshParams() {
    TWDBExprToken* params = Item(0);
    for (int32_t i = 0; i < ItemCountOf(params); ++i) {
        Evaluator().EvaluateExpr(params->Item(i));
    }
}

bool TWDBQueryManager::SourcesChanged() {
    bool changed = false;
    for (TWDBBaseTableManager* source : FSources) {
        if (!changed) {
            changed = source->Synchronize(true);
        }
        source->ReleaseReadLock();
    }
    const int32_t sum = SourceChangeSum();
    if (changed) {
        FSourceChangeCount = sum;
        return true;
    }
    if (sum != FSourceChangeCount) {
        FSourceChangeCount = sum;
        return true;
    }
    return false;
}

void TWDBQueryManager::EvaluateRange() {
    for (int32_t slot = qs::Options; slot < Statement().ItemCount(); ++slot) {
        TWDBExprToken* option = Item(slot);
        if (option == nullptr || option->SubKind() != lt::Range) {
            continue;
        }
        TWDBExprToken* low = SlotOf(option, 0);
        TWDBExprToken* high = SlotOf(option, 1);
        RangeStart = 1;
        RangeEnd = -1;
        if (low != nullptr) {
            Evaluator().Evaluate(low);
            RangeStart = std::max(1, TWDBExprEvaluator::TokenValue(low)->GetAsInteger());
        }
        if (high != nullptr) {
            Evaluator().Evaluate(high);
            RangeEnd = TWDBExprEvaluator::TokenValue(high)->GetAsInteger();
        }
        return;
    }
}

void TWDBQueryManager::EmptyResult() {
    if (FResult) {
        FResult->EmptyTable(true);
    }
    Complete = false;
    FStoppedOnRow = false;
    FRangeCut = false;
}

void TWDBQueryManager::DecideShape() {
    const TWDBExprToken& query = Statement();
    TWDBCatalog& catalog = GetCatalog();
    Sensitive = false;
    if (RequestSensitive) {
        int32_t index = -1;
        // A live result is a cursor on a base table of this query's own FROM; a query over a
        // view or a derived table is generated. Only the conditions attached to the table
        // become the live cursor's filter: a condition left in WHERE (one that reads an
        // enclosing query's row) is tested row by row, so such a query is generated too.
        auto* mapped = dynamic_cast<TWDBMappedTableValue*>(GetSourceValue(0));
        Sensitive = catalog.CheckUpdatableQuery(query, index) && SelectsPlainColumns(query) &&
                    ItemCountOf(Item(qs::Where)) == 0 &&
                    (mapped == nullptr || (SensitiveOverViews && LiveViewSource() != nullptr));
        SensitiveIndex = index;
        SensitiveOrdered = TWDBCatalog::HasOrderBy(query);
    }
    HasInto = TWDBCatalog::HasInto(query);
    if (Sensitive) {
        IsSingleRowAggregate = false;
    } else {
        NoFrom = TWDBCatalog::HasNoFrom(query);
        if (!NoFrom) {
            IsSingleRowAggregate = TWDBCatalog::IsAggregateOnly(query);
            if (IsSingleRowAggregate) {
                // Answered from the index alone only when no condition is left to test: a
                // condition (also a correlated one the filters cannot answer) needs the rows.
                IsShortcutAggregate = catalog.IsCountOrMinMax(query) &&
                                      !HasRowConditions(&query) && !HasJoins(&query);
            } else {
                IsDistinct = TWDBCatalog::NeedsDistinct(query);
                HasGroupBy = TWDBCatalog::HasGroupBy(query);
                HasOrderBy = TWDBCatalog::HasOrderBy(query);
            }
        }
    }
    HasSetOperation = TWDBCatalog::HasSetOperation(query);
    IsSetOperand = TWDBCatalog::IsSetOperand(query);
}

void TWDBQueryManager::CreateResultTable() {
    TWDBCatalog& catalog = GetCatalog();
    auto table = std::make_unique<TWDBBaseTable>(&catalog);
    table->SetName(u"__Result" + platform::text::U16(std::to_string(++GResultCounter)));
    table->SetTemporary(true);
    table->SetMaxRowBufferSize(1048576);
    table->SetMaxIndexBufferSize(2097152);
    table->SetMaxBlobBufferSize(2097152);
    // A result read from an encrypted table is encrypted from its first generation on.
    for (TWDBBaseTableManager* source : FSources) {
        EncryptResult = EncryptResult || static_cast<TWDBTableManager&>(*source).Table().Encrypted;
    }
    table->SetEncrypted(EncryptResult);
    catalog.BuildQueryResultTable(Statement(), *table, true, false);
    table->Validate();
    TWDBExecutionDatabase& database = *Database();
    TWDBFileManager* files = &database.FileManager();
    if (!files->IsInMemory() && ResultMemoryBytes > 0) {
        // Nobody else opens a result's files: they need not pass through the system while
        // they fit in memory.
        if (!FResultFiles) {
            FResultFiles = std::make_unique<TWDBSpillFileManager>(
                files->Environment(), database.EngineSettings().TempTablesPath(),
                ResultMemoryBytes);
        }
        files = FResultFiles.get();
    }
    auto manager = std::make_unique<TWDBQueryResultTableManager>(
        database.Engine(), &database.Session(), *files, database.StorageDatabase(), *table);
    // Registered with the database's tables, so that COMMIT and ROLLBACK reach the result too.
    manager->SetTableManagers(&database.TableManagers());
    // Nobody else sees a result: its rows need no locks and its files no re-reading.
    manager->SetLockState(LockStateBit(kLockTypeExclusive));
    manager->Open();
    manager->PlainInserts = manager->SkipInsertChecks();
    manager->Owner = this;
    FResultTable = std::move(table);
    FResult = std::move(manager);
}

bool TWDBQueryManager::OpenResult(bool reopen) {
    FContinueGeneration = false;
    if (FResult || FSensitiveSource != nullptr) {
        if (HasRange) {
            EvaluateRange();
        }
        if (RegenerateAlways || (RegenerateOnce && ExecutionCount == 0) ||
            (reopen && RegenerateOnReopen)) {
            if (Sensitive) {
                SourcesChanged();
            } else {
                EmptyResult();
            }
            return true;
        }
        if (Sensitive) {
            return SourcesChanged();
        }
        // A result that is not complete (stopped, failed) is never reused in part.
        if (!Complete || SourcesChanged()) {
            EmptyResult();
            return true;
        }
        // An ordered result kept only up to an earlier RANGE end lacks the later rows.
        if (FRangeCut && (RangeEnd == -1 || RangeEnd > GeneratedRangeEnd)) {
            EmptyResult();
            return true;
        }
        if (HasGroupBy || HasOrderBy || IsDistinct || HasSetOperation || IsSingleRowAggregate ||
            NoFrom || GeneratedRangeEnd == -1 || !FStoppedOnRow ||
            (RangeEnd != -1 && GeneratedRangeEnd >= RangeEnd)) {
            return false;
        }
        // The last generation stopped at an earlier RANGE end: the rest is appended.
        FContinueGeneration = true;
        return true;
    }
    // An information table is produced when it is first read (later opens check it through
    // SourcesChanged).
    for (TWDBBaseTableManager* source : FSources) {
        if (source->TWDBTableManager::Table().Information) {
            source->Synchronize(false);
        }
    }
    DecideShape();
    HasRange = TWDBCatalog::HasRange(Statement());
    if (HasRange) {
        EvaluateRange();
    }
    if (Sensitive) {
        TWDBMappedTableValue* view = LiveViewSource();
        FSensitiveSource = view != nullptr         ? view->RowSource
                           : FOpenedTables.empty() ? nullptr
                                                   : FOpenedTables.front();
        Sensitive = FSensitiveSource != nullptr;
        if (Sensitive) {
            return true;
        }
    }
    CreateResultTable();
    return true;
}

std::unique_ptr<TWDBLocalCursor> TWDBQueryManager::OpenResultCursor(std::u16string_view name,
                                                                    bool readOnly, bool indexed) {
    TWDBMappedTableValue* view = Sensitive ? LiveViewSource() : nullptr;
    // Without an index to walk by an indexed cursor walks the rows as a plain one does, only
    // slower.
    if (IndexOnlyForOrder && view == nullptr && (Sensitive ? SensitiveIndex : FOrderIndex) < 0) {
        indexed = false;
    }
    // A live result without ORDER BY or RANGE shows its rows in the order of the table's first
    // index; when the table's rows lie in that order, a plain cursor walks them the same way
    // without the index. Not while the reader's writes may fire triggers: one may write the
    // table during the walk, where the two walks would meet other rows.
    if (IndexOnlyForOrder && view == nullptr && Sensitive && indexed && !SensitiveOrdered &&
        !HasRange && !InsertTargetHasTriggers() &&
        RowsLieInIndexOrder(*FSensitiveSource, SensitiveIndex)) {
        indexed = false;
    }
    if (Sensitive) {
        TWDBBaseTableManager& source = *FSensitiveSource;
        std::unique_ptr<TWDBLocalCursor> cursor;
        if (view != nullptr) {
            // The view's own cursor: its conditions filter it already, this query's follow on
            // a filter level of their own.
            const bool ordered = indexed || HasRange || SensitiveOrdered;
            std::unique_ptr<TWDBCursor> opened(view->View->OpenCursor(
                name, readOnly || static_cast<TWDBTableManager&>(source).Table().ReadOnly, ordered,
                false));
            cursor.reset(dynamic_cast<TWDBLocalCursor*>(opened.get()));
            if (!cursor) {
                RaiseWDBError(kErrorMetadata,
                              u"There is an error in the metadata for the %s %s (%s)",
                              {u"view", view->Token().Name(), u"The view has no rows to read"});
            }
            opened.release();
            if (auto* indexedCursor = dynamic_cast<TWDBIndexedLocalCursor*>(cursor.get());
                indexedCursor != nullptr && SensitiveOrdered && SensitiveIndex >= 0 &&
                SensitiveIndex < source.IndexNavigatorCount()) {
                indexedCursor->SetActiveIndex(SensitiveIndex);
            }
            cursor->SetConstrained(Constrained || cursor->Constrained());
            ShowSelectedColumns(*cursor);
            return cursor;
        }
        const bool tableReadOnly =
            readOnly || static_cast<TWDBTableManager&>(source).Table().ReadOnly;
        if (indexed || HasRange || SensitiveOrdered) {
            auto owned =
                std::make_unique<TWDBIndexedLocalCursor>(source, name, tableReadOnly, true);
            if (SensitiveIndex >= 0 && SensitiveIndex < source.IndexNavigatorCount()) {
                owned->SetActiveIndex(SensitiveIndex);
            }
            cursor = std::move(owned);
        } else {
            cursor = std::make_unique<TWDBLocalCursor>(source, name, tableReadOnly, true);
        }
        cursor->SetConstrained(Constrained);
        ShowSelectedColumns(*cursor);
        return cursor;
    }
    if (!FResult) {
        return nullptr;
    }
    std::unique_ptr<TWDBLocalCursor> cursor;
    if (indexed || HasRange) {
        auto owned = std::make_unique<TWDBIndexedLocalCursor>(*FResult, name, true, false);
        if (FOrderIndex >= 0) {
            owned->SetActiveIndex(FOrderIndex);
        }
        cursor = std::move(owned);
    } else {
        cursor = std::make_unique<TWDBLocalCursor>(*FResult, name, true, false);
    }
    return cursor;
}

bool TWDBQueryManager::InsertTargetHasTriggers() const {
    // The source of an INSERT is slot Source of the INSERT's node, whose slot From holds the
    // target; the target's cursor is open before the source runs. Another reader writes
    // nothing while it reads.
    TWDBExprToken* insert = Statement().Parent();
    if (insert == nullptr || SlotOf(insert, qs::Source) != &Statement()) {
        return false;
    }
    TWDBExprToken* target = SlotOf(insert, qs::From);
    // The target stands as the only item of the FROM list.
    if (target != nullptr && target->Kind() == tk::List) {
        target = SlotOf(target, 0);
    }
    auto* value = target != nullptr ? dynamic_cast<TWDBCursorValue*>(target->Value()) : nullptr;
    auto* table = value != nullptr && value->Cursor() != nullptr
                      ? dynamic_cast<TWDBBaseTableManager*>(&value->Cursor()->Manager())
                      : nullptr;
    return table == nullptr || table->BaseTable() == nullptr ||
           table->BaseTable()->Triggers().Count() != 0;
}

void TWDBQueryManager::ShowSelectedColumns(TWDBLocalCursor& cursor) const {
    std::vector<TWDBCursorColumn> columns;
    bool ownColumns = true;
    TWDBExprToken* list = Item(qs::SelectList);
    for (int32_t i = 0; i < ItemCountOf(list); ++i) {
        if (list->Item(i)->Hidden()) {
            continue;
        }
        const auto index = static_cast<int32_t>(columns.size());
        columns.push_back({list->Item(i)->Alias(), ResultPosition(index)});
        ownColumns = ownColumns && columns.back().Position == cursor.ShownColumnPosition(index) &&
                     columns.back().Name == cursor.ShownColumnName(index);
    }
    // A select list that is the table's own columns leaves the cursor showing them.
    if (ownColumns && static_cast<int32_t>(columns.size()) == cursor.ShownColumnCount()) {
        return;
    }
    cursor.SetCursorColumns(std::move(columns));
}

bool TWDBQueryManager::ApplySensitiveFilter(TWDBLocalCursor& cursor, TWDBQueryFilter** rowTest) {
    TWDBExprToken* first = SlotOf(Item(qs::From), 0);
    TWDBExprToken* conditions = SlotOf(first, 1);
    if (TWDBMappedTableValue* view = LiveViewSource()) {
        // The conditions read the view's columns: each row is tested as the view shows it.
        for (int32_t c = 0; c < ItemCountOf(conditions); ++c) {
            if (conditions->Item(c) == nullptr) {
                continue;
            }
            const int32_t handle =
                cursor.QueryFilters()
                    .Add(std::make_unique<TWDBMappedRowFilter>(
                             cursor, Evaluator(), conditions->Item(c), *view->RowSource, *view),
                         false)
                    .Handle();
            cursor.ApplyFilter(handle);
        }
        return true;
    }
    TWDBExprToken* condition = SlotOf(conditions, 0);
    if (condition == nullptr) {
        return true;
    }
    // A filter per cursor: the cursor handed out owns it.
    TWDBQueryFilter& filter =
        cursor.CreateQueryFilter(condition, first, false, false, false, false);
    if (rowTest != nullptr && !FPlanActive && !RequestPlan && !HasRange && !HasInto &&
        !SensitiveOrdered && typeid(cursor) == typeid(TWDBLocalCursor) &&
        ItemCountOf(conditions) == 1 && cursor.CanReadInPlace() && !cursor.Filtered() &&
        filter.PrepareRowTest()) {
        *rowTest = &filter;
        return true;
    }
    cursor.ApplyFilter(filter.Handle());
    return true;
}

void TWDBQueryManager::CheckScalarResult(TWDBLocalCursor& cursor) {
    const TWDBExprToken& query = Statement();
    if (query.SubKind() != lt::CorrelatedQuery && query.SubKind() != lt::NestedQuery) {
        return;
    }
    const TWDBExprToken* parent = query.Parent();
    if (parent == nullptr || parent->Kind() == tk::Query) {
        return;
    }
    const uint16_t kind = parent->SubKind();
    if (kind == lt::DerivedTable || kind == fn::Exists || kind == pr::In || kind == pr::NotIn) {
        return;
    }
    if (cursor.GetRowCount() < 2) {
        return;
    }
    TWDBExprBuilder& builder = GetCatalog().GetConfig()->Builder();
    const bool formatted = builder.Formatted();
    const int32_t indent = builder.IndentLevel();
    builder.Clear();
    builder.SetFormatted(false);
    builder.SetIndentLevel(-1);
    builder.BuildSelect(&query, false);
    const std::u16string text = builder.GetText();
    builder.SetFormatted(formatted);
    builder.SetIndentLevel(indent);
    RaiseWDBError(kErrorValue, texts::kValue,
                  {u"query", text, u"A scalar query can only return a single value"});
}

void TWDBQueryManager::AssignInto(TWDBLocalCursor& cursor) {
    TWDBExprToken* into = Item(qs::Into);
    std::unique_ptr<TWDBCursorRow> row = cursor.CreateRow(true);
    cursor.GetCurrentRow(*row, false);
    for (int32_t i = 0; i < ItemCountOf(into); ++i) {
        TWDBExprToken* target = into->Item(i);
        Evaluator().Evaluate(target);
        const int32_t position = ResultPosition(i);
        TWDBValue* value = position >= 0 && position < row->Values().Count()
                               ? row->Values().Item(position)
                               : nullptr;
        if (value != nullptr) {
            TWDBExprEvaluator::TokenValue(target)->Assign(*value);
        }
    }
}

void TWDBQueryManager::FreeResult() {
    FSensitiveSource = nullptr;
    if (FResult) {
        std::unique_ptr<TWDBQueryResultTableManager> result = std::move(FResult);
        try {
            result->Close();
            result->DeleteFiles();
        } catch (...) {
            FResultTable.reset();
            throw;
        }
    }
    FResultTable.reset();
}

bool TWDBQueryManager::ExecuteStatement(TWDBCursor*& resultCursor) {
    resultCursor = nullptr;
    bool generated = false;
    std::unique_ptr<TWDBLocalCursor> cursor;
    ReadThroughCursor = true;
    ReadByOrderIndex = true;
    const bool completed = Run(true, ResultName, true, generated, cursor, true, false);
    FLinkedCursor = cursor.get();
    FLinkedObject = cursor.get();
    FLinkedHandle = cursor ? cursor->Handle() : 0;
    resultCursor = cursor.release();
    return completed;
}

TWDBCursor* TWDBQueryManager::LinkedCursor() const {
    if (FLinkedCursor == nullptr || FLinkedHandle == 0 || Database() == nullptr) {
        return nullptr;
    }
    // Compared as registry entries: the pointer is not followed unless still registered.
    TWDBHandleObject* registered = Database()->Cursors().Find(FLinkedHandle);
    return registered == FLinkedObject ? FLinkedCursor : nullptr;
}

bool TWDBQueryManager::Run(bool open, std::u16string_view cursorName, bool timing,
                           bool& generated, std::unique_ptr<TWDBLocalCursor>& cursor,
                           bool indexed, bool readOnly, TWDBQueryFilter** rowTest) {
    bool completed = false;
    if (rowTest != nullptr) {
        *rowTest = nullptr;
    }
    if (open) {
        FRowsAffected = 0;
        FExecutionTime = 0;
        RefreshParams();
        cursor.reset();
        FLinkedCursor = nullptr;
        FLinkedObject = nullptr;
        FLinkedHandle = 0;
    }
    generated = false;
    Prepare();
    TWDBSessionManager* session = Database() != nullptr ? &Database()->Session() : nullptr;
    if (timing && session != nullptr) {
        session->StartProgress();
    }
    try {
        const bool regenerate = OpenResult(open);
        if (regenerate) {
            FPlanActive = RequestPlan && (open || IsSetOperand);
            if (FPlanActive) {
                FPlanIsCached = false;
                ClearPlan();
                if (!IsSetOperand) {
                    Plan().AddQueryHeader();
                }
                Plan().AddQueryText(&Statement());
            }
            generated = true;
            Executing = true;
            struct TDone {
                bool& Flag;
                ~TDone() { Flag = false; }
            } done{Executing};
            if (Sensitive) {
                if (FPlanActive) {
                    Plan().AddSensitiveResult(u"");
                }
                if (open) {
                    cursor = OpenResultCursor(cursorName, readOnly, indexed);
                    completed = ApplySensitiveFilter(*cursor, rowTest);
                } else {
                    completed = true;
                }
            } else {
                completed = GenerateResult(timing);
                if (open) {
                    cursor = OpenResultCursor(cursorName, readOnly, indexed);
                }
            }
        } else {
            FPlanActive = false;
            // A kept result shows the plan of the generation that made it, once under the
            // cached-plan banner.
            if (RequestPlan && open && !FPlanIsCached && !GetPlan().empty()) {
                Plan().PutCachedBanner();
                FPlanIsCached = true;
            }
            if (open) {
                cursor = OpenResultCursor(cursorName, readOnly, indexed);
                completed = Sensitive ? ApplySensitiveFilter(*cursor, rowTest) : true;
            } else {
                completed = true;
            }
        }
        FSourceChangeCount = SourceChangeSum();
        if (cursor) {
            if (HasRange) {
                cursor->SetSequenceRange(
                    RangeStart, RangeEnd == -1 ? std::numeric_limits<int32_t>::max() : RangeEnd);
            }
            cursor->FirstRow();
            FRowsAffected = cursor->GetRowCount();
            CheckScalarResult(*cursor);
            if (HasInto) {
                AssignInto(*cursor);
                cursor.reset();
            }
        }
        ++ExecutionCount;
        if (timing && session != nullptr) {
            session->FinishProgress();
            FExecutionTime = session->GetElapsedTime();
        }
    } catch (...) {
        cursor.reset();
        if (timing && session != nullptr) {
            try {
                session->FinishProgress();
                FExecutionTime = session->GetElapsedTime();
            } catch (...) {
            }
        }
        throw;
    }
    if (open && generated && FPlanActive) {
        Plan().AddFooter(FRowsAffected, FExecutionTime, !completed);
    }
    Generated = generated;
    return completed;
}

// ---- TWDBMappedTableValue -----------------------------------------------------------------------

TWDBMappedTableValue::~TWDBMappedTableValue() {
    for (auto* list : {FMapped.get(), FTestMapped.get()}) {
        if (list != nullptr) {
            list->ClearReferences();
        }
    }
}

void TWDBMappedTableValue::Map(TWDBValues& from, const std::vector<int32_t>& map,
                               TWDBValues& to) {
    to.ClearReferences();
    for (const int32_t position : map) {
        to.Add(position >= 0 && position < from.Count() ? from.Item(position) : nullptr);
    }
}

TWDBValues* TWDBMappedTableValue::MappedRow() {
    if (FTesting) {
        return FTestMapped.get();
    }
    if (Row() == nullptr) {
        return nullptr;
    }
    if (!FMapped) {
        FMapped = std::make_unique<TWDBValues>(Row()->Values().CharSet(), false);
        Map(Row()->Values(), ColumnMap, *FMapped);
    }
    return FMapped.get();
}

void TWDBMappedTableValue::SetTestRow(TWDBValues* row) {
    FTesting = row != nullptr;
    if (row != nullptr) {
        if (!FTestMapped) {
            FTestMapped = std::make_unique<TWDBValues>(row->CharSet(), false);
        }
        Map(*row, ColumnMap, *FTestMapped);
    }
}

// ---- TWDBQueryValue ------------------------------------------------------------------------------

TWDBQueryValue::TWDBQueryValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& node)
    : TWDBReferenceValue(evaluator.CharacterSet()),
      FNode(&node),
      FQuery(std::make_unique<TWDBQueryManager>(evaluator, node)) {
    SetDataType(static_cast<TWDBDataType>(node.DataType()));
    SetSubType(node.SubType());
    SetScale(node.Scale());
    SetCollation(node.Collation());
    FQuery->RequestSensitive = true;
    FQuery->ReadThroughCursor = true;
}

TWDBQueryValue::~TWDBQueryValue() {
    FRow.reset();
    FCursor.reset();
    FQuery.reset();
}

void TWDBQueryValue::Refresh() {
    if (!FPrepared) {
        FPrepared = true;
        FQuery->Prepare();
    }
    bool generated = false;
    // A new cursor each time: a live result's filter reads the outer values anew.
    FRow.reset();
    FQuery->Run(true, FNode->Text(), false, generated, FCursor, false, true);
    if (FCursor) {
        FRow = FCursor->CreateRow(true);
    }
    if (FCursor && FRow) {
        if (FCursor->IsEOF()) {
            FRow->ClearValues();
        } else {
            FCursor->GetCurrentRow(*FRow, false);
        }
    }
}

TWDBValue* TWDBQueryValue::GetReferencedValue() const {
    if (FRow == nullptr || FCursor == nullptr || FCursor->IsEOF()) {
        if (!FNull) {
            auto* self = const_cast<TWDBQueryValue*>(this);
            self->FNull = std::make_unique<TWDBContainedValue>(CharSet());
            self->FNull->SetDataType(DataType());
            self->FNull->SetNull(true);
        }
        return FNull.get();
    }
    const int32_t position = FQuery->ResultPosition(0);
    TWDBValues& values = FRow->Values();
    return position >= 0 && position < values.Count() ? values.Item(position) : nullptr;
}

}  // namespace wrendb
