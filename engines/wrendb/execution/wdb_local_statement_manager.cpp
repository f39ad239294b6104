// The prepared statement of the local engine.
//
// Invariants:
//  1. Every operation that touches the tree (Prepare, Execute, Close) runs with this
//     statement's context pushed on the session's evaluator and pops it on every path: the
//     evaluator is shared by all statements of the session.
//  2. A compile runs inside the catalog read bracket (BeginRead reloads a catalog another
//     session changed), and EndRead runs on every path out of Prepare; the references the
//     validation took on catalog objects are released before it.
//  3. The parameter list owns nothing: each entry is the holder of a parameter declaration of
//     the tree, bound by evaluating the declaration once at Prepare.

#include "engines/wrendb/execution/wdb_local_statement_manager.h"

#include <typeinfo>
#include <utility>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/execution/wdb_evaluator_values.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_query_manager.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/storage/wdb_cursor.h"

namespace wrendb {

namespace {

TWDBExprToken* ItemOf(TWDBExprToken* token, int32_t index) {
    return token != nullptr && index < token->ItemCount() ? token->Item(index) : nullptr;
}

}  // namespace

TWDBLocalStatementManager::TWDBLocalStatementManager(TWDBExecutionDatabase& database)
    : FDatabase(&database) {
    Params();
    Session().Statements().Add(*this, false);
    FDatabase->Statements().AddExisting(*this);
    FStatement = std::make_unique<TWDBDatabaseStatement>();
    FStatement->SetCatalog(&database.Catalog());
    FStatement->SetUser(Session().CurrentUser());
    FContext = std::make_unique<TWDBEvaluatorContext>();
    FContext->SetDatabase(FDatabase);
    FContext->OnProgress = [this](int32_t percent) {
        bool cont = true;
        DoProgress(percent, cont);
        return cont;
    };
    FContext->OnStatusMessage = [this](const std::u16string& text) { DoStatusMessage(text, true); };
    FContext->OnLogMessage = [this](const std::u16string& text) { DoLogMessage(text); };
}

TWDBLocalStatementManager::~TWDBLocalStatementManager() {
    try {
        FDatabase->Statements().RemoveExisting(*this);
        Session().Statements().Remove(*this, false);
        FExecutionManager.reset();
        Close();
    } catch (const std::exception& e) {
        // Destructors never throw: the failure is recorded and the rest is freed below.
        Session().LogException(e, kRequestFreeStatement);
    }
    FStatement.reset();
}

std::unique_ptr<TWDBParamValues> TWDBLocalStatementManager::CreateParams() {
    return std::make_unique<TWDBReferencedParamValues>(Session().GetCharacterSet());
}

TWDBExecutionSession& TWDBLocalStatementManager::Session() const {
    return FDatabase->Session();
}

TWDBLocalExprEvaluator& TWDBLocalStatementManager::Evaluator() const {
    return Session().Evaluator();
}

void TWDBLocalStatementManager::DoProgress(int32_t percent, bool& cont) {
    cont = Session().ForceProgressPercent(percent);
}

void TWDBLocalStatementManager::DoStatusMessage(std::u16string_view text, bool flag) {
    Session().StatusMessage(text, flag);
}

void TWDBLocalStatementManager::DoLogMessage(std::u16string_view text) {
    Session().LogMessage(text);
}

uint16_t TWDBLocalStatementManager::RootKind() const {
    TWDBExprToken* root = FStatement->Token();
    if (root == nullptr) {
        return 0;
    }
    if (root->Kind() == tk::Query) {
        return st::Select;
    }
    if (root->Kind() == tk::Statement &&
        (root->SubKind() == st::Insert || root->SubKind() == st::Update ||
         root->SubKind() == st::Delete)) {
        return root->SubKind();
    }
    return 0;
}

void TWDBLocalStatementManager::Prepare(std::u16string_view text) {
    FStatement->SetText(std::u16string(text));
    TWDBConfigObjectManager& catalog = FDatabase->CatalogManager();
    catalog.BeginRead();
    struct TReadBracket {
        TWDBConfigObjectManager& Catalog;
        ~TReadBracket() { Catalog.EndRead(); }
    } bracket{catalog};
    FStatement->Compile();
    try {
        TWDBContextGuard context(Evaluator(), *FContext);
        TWDBExprToken* root = FStatement->Token();
        const uint16_t kind = RootKind();
        if (kind == st::Select) {
            BindParams(ItemOf(root, 0));
        } else if (kind != 0) {
            BindParams(ItemOf(ItemOf(root, 0), 0));
        } else if (root != nullptr && root->Kind() == tk::Statement &&
                   root->SubKind() == st::Create && root->Options() == ok::Table) {
            // CREATE TABLE ... AS query: the query's parameters.
            BindParams(ItemOf(ItemOf(ItemOf(root, 1), 0), 0));
        }
        if (kind != 0) {
            FExecutionManager = FDatabase->CreateExecutionManager(kind, Evaluator(), *root);
            FExecutionKind = kind;
            FExecutionManager->Prepare();
        }
    } catch (...) {
        FStatement->ReleaseReferences();
        throw;
    }
    FStatement->ReleaseReferences();
    FStatefulNodes.clear();
    FParamNodes.clear();
    CollectStatefulNodes(FStatement->Token(), FParamNodes, FStatefulNodes);
    FStatefulRoot = FStatement->Token();
}

void BindParamList(TWDBLocalExprEvaluator& evaluator, TWDBParamValues& params,
                   TWDBExprToken* list) {
    params.ClearReferences();
    if (list == nullptr) {
        return;
    }
    for (int32_t i = 0; i < list->ItemCount(); ++i) {
        TWDBExprToken* item = list->Item(i);
        if (item == nullptr) {
            continue;
        }
        evaluator.Evaluate(item);
        params.Add(TWDBExprEvaluator::TokenValue(item));
    }
}

void TWDBLocalStatementManager::BindParams(TWDBExprToken* list) {
    BindParamList(Evaluator(), Params(), list);
}

void TWDBLocalStatementManager::RefreshParamReference(TWDBBoundObject* holder) {
    // The reference class is final: its exact type is the cast, with no cache to search.
    if (holder == nullptr || typeid(*holder) != typeid(TWDBDynamicParamReferenceValue)) {
        return;
    }
    static_cast<TWDBDynamicParamReferenceValue*>(holder)->RefreshRetypedDescription();
}

void TWDBLocalStatementManager::ResetNodeState(TWDBExprToken& token) {
    if (token.Kind() == tk::DynamicParameter) {
        RefreshParamReference(token.Value());
    } else if (token.Kind() == tk::Query) {
        // A sub-query regenerates once per statement execution when its class asks.
        if (auto* value = FQueryValues.Cast(token.Value())) {
            value->Query().ExecutionCount = 0;
        }
    } else if (token.Kind() == tk::FunctionCall && token.SubKind() == fn::RunSum) {
        // Running sums restart from the empty value of their type: 0 for numbers.
        if (TWDBValue* value = token.BoundValue()) {
            switch (static_cast<TWDBDataType>(token.DataType())) {
                case TWDBDataType::SmallInt:
                case TWDBDataType::Integer:
                    value->SetAsInteger(0);
                    break;
                case TWDBDataType::BigInt:
                    value->SetAsLargeInt(0);
                    break;
                case TWDBDataType::Float:
                    value->SetAsFloat(0);
                    break;
                case TWDBDataType::Decimal:
                    value->SetAsDecimal(0);
                    break;
                default:
                    value->Clear();
                    break;
            }
        }
    }
}

void TWDBLocalStatementManager::CollectStatefulNodes(TWDBExprToken* token,
                                                     std::vector<TWDBExprToken*>& params,
                                                     std::vector<TWDBExprToken*>& others) {
    if (token == nullptr) {
        return;
    }
    // Each list in the order ResetExecutionState visits its nodes: the node, then its children.
    // A node's state is its own, so the parameters may be cleared before the others.
    if (token->Kind() == tk::DynamicParameter) {
        params.push_back(token);
    } else if (token->Kind() == tk::Query ||
               (token->Kind() == tk::FunctionCall && token->SubKind() == fn::RunSum)) {
        others.push_back(token);
    }
    CollectStatefulNodes(token->Left(), params, others);
    CollectStatefulNodes(token->Right(), params, others);
    for (int32_t i = 0; i < token->ItemCount(); ++i) {
        CollectStatefulNodes(token->Item(i), params, others);
    }
}

void TWDBLocalStatementManager::ResetExecutionState(TWDBExprToken* token) {
    if (token == nullptr) {
        return;
    }
    ResetNodeState(*token);
    // Sub-queries and view cursors restart their regeneration count through their query
    // managers, which the query layer attaches.
    ResetExecutionState(token->Left());
    ResetExecutionState(token->Right());
    for (int32_t i = 0; i < token->ItemCount(); ++i) {
        ResetExecutionState(token->Item(i));
    }
}

void TWDBLocalStatementManager::ResetStatementState() {
    TWDBExprToken* root = FStatement->Token();
    if (root == nullptr || root != FStatefulRoot) {
        ResetExecutionState(root);
        return;
    }
    for (TWDBExprToken* node : FParamNodes) {
        RefreshParamReference(node->Value());
    }
    for (TWDBExprToken* node : FStatefulNodes) {
        ResetNodeState(*node);
    }
}

TWDBCursor* TWDBLocalStatementManager::Execute() {
    const bool managed = FExecutionManager != nullptr;
    FStatementResult = false;
    if (FExprType.empty()) {
        FExprType = FStatement->GetExprType();
    }
    const std::u16string& what = FExprType;
    TWDBExecutionSession& session = Session();
    // The status lines are built, and the counts they show asked for, only when wanted.
    if (managed && session.StatusMessageWanted(false)) {
        session.StatusExecuting(kExecutingStarted, what, 0, false, 0, false);
    }
    TWDBCursor* cursor = nullptr;
    bool completed = true;
    try {
        {
            TWDBContextGuard context(Evaluator(), *FContext);
            ResetStatementState();
            if (managed) {
                FExecutionManager->RequestPlan = RequestFlag;
                if (FExecutionKind == st::Select) {
                    FExecutionManager->ResultName = FResultName;
                    FExecutionManager->RequestSensitive = RequestSensitive;
                    FExecutionManager->Constrained = Constrained;
                }
                completed = FExecutionManager->Execute(cursor);
            } else {
                Evaluator().ExecuteStatementToken(FStatement->Token());
                FExecutionTime = Session().GetElapsedTime();
                FStatementResult = Evaluator().Context()->StatementResult;
            }
        }
        if (managed && session.StatusMessageWanted(false)) {
            session.StatusExecuting(completed ? kExecutingCompleted : kExecutingIncomplete, what,
                                    RowsAffected(), true, ExecutionTime(), true);
        }
    } catch (const std::exception& e) {
        if (managed) {
            session.StatusExecuting(kExecutingIncomplete, what, RowsAffected(), true,
                                    ExecutionTime(), true);
        }
        session.LogException(e, kRequestExecuteStatement);
        throw;
    }
    return cursor;
}

void TWDBLocalStatementManager::Close() {
    // The parameter list refers to holders the tree is about to release.
    Params().ClearReferences();
    FStatefulNodes.clear();
    FParamNodes.clear();
    FStatefulRoot = nullptr;
    if (FStatement->Token() != nullptr) {
        TWDBContextGuard context(Evaluator(), *FContext);
        Evaluator().Unprepare(FStatement->Token());
    }
    if (FExecutionManager != nullptr && FExecutionKind == st::Select) {
        TWDBCursor* cursor = FExecutionManager->LinkedCursor();
        if (cursor != nullptr && FDatabase->Cursors().Find(cursor->Handle()) == cursor) {
            FDatabase->Cursors().RemoveExisting(*cursor);
            Session().Cursors().Remove(*cursor, false);
            delete cursor;
        }
    }
}

bool TWDBLocalStatementManager::IsSensitive() {
    return FExecutionKind == st::Select && FExecutionManager->IsSensitive();
}

std::u16string TWDBLocalStatementManager::GetPlan() {
    return FExecutionManager != nullptr ? FExecutionManager->GetPlan() : std::u16string();
}

int32_t TWDBLocalStatementManager::RowsAffected() {
    return FExecutionManager != nullptr ? FExecutionManager->RowsAffected() : 0;
}

int64_t TWDBLocalStatementManager::ExecutionTime() {
    return FExecutionManager != nullptr ? FExecutionManager->ExecutionTime() : FExecutionTime;
}

}  // namespace wrendb
