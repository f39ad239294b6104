/*
 * Keeps one prepared statement per EXECUTE IMMEDIATE node between runs, and the short forms of
 * routine bodies by tree stamp. When Acquire gives null, the text has to be prepared afresh and
 * may then be handed to Keep. A statement Acquire gave stays marked running until Release, and
 * while marked it is neither reused, replaced by Keep nor freed by Clear. Find remembers its last
 * hit for the other methods, so whatever removes an entry must reset that memory too.
 */
#include "engines/wrendb/execution/wdb_dynamic_statements.h"

#include <utility>

#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/execution/wdb_psm_execution.h"
#include "engines/wrendb/execution/wdb_schema_object_manager.h"

namespace wrendb {

TWDBDynamicStatements::TWDBDynamicStatements() = default;

TWDBDynamicStatements::~TWDBDynamicStatements() {
    Clear();
}

TWDBDynamicStatements::TEntry* TWDBDynamicStatements::Find(const TWDBExprToken* node) noexcept {
    if (node == FLastNode && FLastEntry != nullptr) {
        return FLastEntry;
    }
    const auto found = FEntries.find(node);
    if (found == FEntries.end()) {
        return nullptr;
    }
    FLastNode = node;
    FLastEntry = &found->second;
    return FLastEntry;
}

void TWDBDynamicStatements::Erase(const TWDBExprToken* node) noexcept {
    // Reset before the erase: the remembered pointer would otherwise outlive its entry, and the
    // next Find for this node would return freed memory.
    if (node == FLastNode) {
        FLastNode = nullptr;
        FLastEntry = nullptr;
    }
    FEntries.erase(node);
}

TWDBLocalStatementManager* TWDBDynamicStatements::Acquire(const TWDBExprToken* node,
                                                          std::optional<std::u16string_view> text,
                                                          TWDBExecutionDatabase& database,
                                                          std::u16string_view user) {
    TEntry* entry = Find(node);
    // A running entry is left alone even when it is stale, because an outer run still uses its
    // statement. Only an idle entry reaches the checks that may free it.
    if (entry == nullptr || entry->Running) {
        return nullptr;
    }
    // The counters first: they are what changes when anything the statement was prepared
    // against does.
    TWDBConfigObjectManager& catalog = database.CatalogManager();
    if (entry->Database != &database || entry->ChangeCounter != catalog.ChangeCounter() ||
        entry->BodyReadCount != catalog.BodyReadCount() || !database.InTransaction() ||
        (text.has_value() && !SameCodeUnits(entry->Text, *text)) ||
        !SameCodeUnits(entry->User, user)) {
        Erase(node);
        return nullptr;
    }
    entry->Running = true;
    return entry->Statement.get();
}

void TWDBDynamicStatements::Release(const TWDBExprToken* node) noexcept {
    if (TEntry* entry = Find(node)) {
        entry->Running = false;
    }
}

void TWDBDynamicStatements::Keep(const TWDBExprToken* node,
                                 std::unique_ptr<TWDBLocalStatementManager> statement,
                                 std::u16string_view text, TWDBExecutionDatabase& database,
                                 std::u16string_view user) {
    if (!database.InTransaction()) {
        return;
    }
    if (const TEntry* found = Find(node)) {
        // Returning here frees the statement passed in, since the parameter still owns it.
        if (found->Running) {
            return;
        }
        Erase(node);
    }
    TWDBConfigObjectManager& catalog = database.CatalogManager();
    TEntry entry;
    entry.Statement = std::move(statement);
    entry.Text = std::u16string(text);
    entry.Database = &database;
    entry.User = std::u16string(user);
    entry.ChangeCounter = catalog.ChangeCounter();
    entry.BodyReadCount = catalog.BodyReadCount();
    FEntries.emplace(node, std::move(entry));
}

const TWDBImmediateBody* TWDBDynamicStatements::ImmediateBody(const TWDBExprToken* root,
                                                               uint64_t stamp) {
    // A form stored as null counts as a hit too, so a body of another shape is not examined again.
    for (auto it = FBodyForms.rbegin(); it != FBodyForms.rend(); ++it) {
        if (it->Stamp == stamp) {
            return it->Body.get();
        }
    }
    // Bodies dropped or changed leave their forms behind: the oldest go.
    constexpr size_t kForms = 16;
    // With 16 forms held, a 17th stamp first drops the one at index 0, and a pointer handed out
    // for that form ends with it. Age goes by insertion: a hit does not renew a form.
    if (FBodyForms.size() >= kForms) {
        FBodyForms.erase(FBodyForms.begin());
    }
    FBodyForms.push_back({stamp, TWDBImmediateBody::Of(root)});
    return FBodyForms.back().Body.get();
}

void TWDBDynamicStatements::Clear() noexcept {
    FLastNode = nullptr;
    FLastEntry = nullptr;
    // Taken out before any is freed: freeing a statement closes its tables, and a table whose
    // manager unprepares clears the kept statements again.
    std::unordered_map<const TWDBExprToken*, TEntry> ended;
    ended.swap(FEntries);
    for (auto it = ended.begin(); it != ended.end();) {
        // A running entry goes back as the same map node, so its address and the statement handed
        // out stay valid and the later Release still finds it. The iterator steps on before
        // extract invalidates the old position.
        if (it->second.Running) {
            FEntries.insert(ended.extract(it++));
        } else {
            ++it;
        }
    }
    // A statement's destructor logs its own failures and never throws.
}

}  // namespace wrendb
