#pragma once
// `TWDBLocalStatementManager`: a prepared SQL statement of the local engine, and the two
// compiled texts of the database layer, `TWDBDatabaseStatement` (one statement) and
// `TWDBDatabaseScript` (a script).
//
// A statement manager compiles its text against the database's catalog inside the catalog read
// bracket, binds the statement's dynamic parameters (the parameter list refers to the holders
// of the tree's parameter declarations, so a value assigned to a parameter is written into the
// tree), creates the execution manager of a query or DML statement, and runs the statement
// through the session's evaluator with its own evaluator context pushed. Other statements run
// through the evaluator's statement handler of their id.
//
// Calling order: construction; Prepare once; the caller assigns parameter values and the
// options; Execute any number of times, each followed by the result questions; Close;
// destruction. Another text means another manager.
//
// Errors: compile errors (700 and the validator's) leave Prepare with the read bracket closed
// and no execution manager; errors of Execute are the execution manager's or handler's, passed
// on unchanged after the "did not complete" status line (queries and DML) and a log record
// (request 251).
//
// Ownership: the database is not owned; the compiled statement, the execution manager and the
// context are. A statement belongs to the session that prepared it and runs on its thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_catalog_expr.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/execution/wdb_cast_cache.h"
#include "engines/wrendb/execution/wdb_evaluator_context.h"
#include "engines/wrendb/foundation/wdb_database_manager.h"

namespace wrendb {

class TWDBDynamicParamReferenceValue;
class TWDBExecutionDatabase;
class TWDBExecutionManager;
class TWDBExecutionSession;
class TWDBLocalExprEvaluator;
class TWDBQueryValue;

// Parse options of a prepared statement and of a script.
constexpr uint32_t kDatabaseStatementOptions = 0x4000E44;
constexpr uint32_t kDatabaseScriptOptions = 0x1001C80;

// The compiled texts of a database: attached to the database's catalog, parsed and validated
// with the parser, builder and validator of that catalog's configuration, with Options as
// parse options; uncompiling marks no catalog object modified.
template <typename TBase, uint32_t Options>
class TWDBDatabaseExpr : public TBase {
public:
    TWDBDatabaseExpr() : TBase(nullptr) {}
    uint32_t ParseOptions() const override { return Options; }
    void Invalidate() override { this->SetCompiled(false); }
    TWDBExprParser* GetParser() const override {
        TWDBConfig* config = CatalogConfig();
        return config != nullptr ? &config->Parser() : nullptr;
    }
    TWDBExprBuilder* GetBuilder() const override {
        TWDBConfig* config = CatalogConfig();
        return config != nullptr ? &config->Builder() : nullptr;
    }
    TWDBExprValidater* GetValidater() const override {
        TWDBConfig* config = CatalogConfig();
        return config != nullptr ? &config->Validater() : nullptr;
    }

private:
    TWDBConfig* CatalogConfig() const {
        return this->Catalog() != nullptr ? this->Catalog()->GetConfig() : nullptr;
    }
};

// One statement (ParseStatement).
using TWDBDatabaseStatement = TWDBDatabaseExpr<TWDBCatalogStatement, kDatabaseStatementOptions>;
// A script (ParseScriptRoutine).
using TWDBDatabaseScript = TWDBDatabaseExpr<TWDBScriptRoutine, kDatabaseScriptOptions>;

// Empties params, then appends the holder of each item of a parameter-list token (each item
// evaluated once, so its holder is bound): the parameters of a statement, script or routine.
void BindParamList(TWDBLocalExprEvaluator& evaluator, TWDBParamValues& params, TWDBExprToken* list);

class TWDBLocalStatementManager : public TWDBStatementManager {
public:
    // The result name handed to a query's execution manager.
    static constexpr std::u16string_view kResultName = u"Query";

    // Registers the statement in the session's and the database's statement registries (their
    // capacity errors pass on) and attaches the compiled statement to the database's catalog
    // with the session's current user.
    explicit TWDBLocalStatementManager(TWDBExecutionDatabase& database);
    // Unregisters, frees the execution manager, closes; a failure is logged (request 252).
    ~TWDBLocalStatementManager() override;

    // Compiles text and prepares it (see the header comment).
    void Prepare(std::u16string_view text);
    // Releases the tree's holders and frees the last result cursor the query manager handed
    // out, when the database still registers it.
    void Close();

    // ---- TWDBStatementManager ----
    bool IsSensitive() override;
    std::u16string GetPlan() override;
    int32_t RowsAffected() override;
    int64_t ExecutionTime() override;
    // The statement result of the last execution of a statement without execution manager.
    bool ExecutionFlag() override { return FStatementResult; }
    TWDBCursor* Execute() override;

    // Fills the parameter list from a parameter-list token (each item evaluated, its holder
    // appended).
    void BindParams(TWDBExprToken* list);
    // Clears per-execution state in the tree: dynamic parameter references re-read their
    // description, RUNSUM restarts from empty.
    void ResetExecutionState(TWDBExprToken* token);
    // The same for the whole statement, through the nodes that hold such state, listed once
    // after Prepare (the tree does not change while the statement is prepared).
    void ResetStatementState();

    // The name a query's result cursor gets (a cursor declared in a body: its own name).
    void SetResultName(std::u16string name) { FResultName = std::move(name); }
    TWDBDatabaseStatement& Statement() noexcept { return *FStatement; }
    TWDBEvaluatorContext& Context() noexcept { return *FContext; }
    TWDBExecutionManager* ExecutionManager() const noexcept { return FExecutionManager.get(); }
    // 39 query, 235 INSERT, 254 UPDATE, 221 DELETE: the id of the execution manager's kind; 0
    // for a statement without one.
    uint16_t ExecutionKind() const noexcept { return FExecutionKind; }

protected:
    std::unique_ptr<TWDBParamValues> CreateParams() override;

private:
    // Clears the per-execution state of one node (no children).
    void ResetNodeState(TWDBExprToken& token);
    // A dynamic parameter reference takes its parameter's description again when a client
    // retyped the parameter since (nothing for another holder or none).
    static void RefreshParamReference(TWDBBoundObject* holder);
    // The dynamic parameters into params, the other nodes with such state into others.
    static void CollectStatefulNodes(TWDBExprToken* token, std::vector<TWDBExprToken*>& params,
                                     std::vector<TWDBExprToken*>& others);
    TWDBExecutionSession& Session() const;
    TWDBLocalExprEvaluator& Evaluator() const;
    // The kind of the compiled root (0 for a statement without execution manager).
    uint16_t RootKind() const;
    void DoProgress(int32_t percent, bool& cont);
    void DoStatusMessage(std::u16string_view text, bool flag);
    void DoLogMessage(std::u16string_view text);

    TWDBExecutionDatabase* FDatabase;
    std::unique_ptr<TWDBDatabaseStatement> FStatement;
    std::u16string FResultName{kResultName};
    std::unique_ptr<TWDBExecutionManager> FExecutionManager;
    uint16_t FExecutionKind = 0;
    std::unique_ptr<TWDBEvaluatorContext> FContext;
    // The nodes ResetStatementState clears (the dynamic parameters apart), and the root they
    // were listed under.
    std::vector<TWDBExprToken*> FParamNodes;
    std::vector<TWDBExprToken*> FStatefulNodes;
    TWDBExprToken* FStatefulRoot = nullptr;
    // The casts of the sub-queries' holders, made at every execution.
    TWDBCastCache<TWDBQueryValue> FQueryValues;
    // GetExprType of the statement ("statement", "query"), for the status lines.
    std::u16string FExprType;
    int64_t FExecutionTime = 0;
    bool FStatementResult = false;
};

}  // namespace wrendb
