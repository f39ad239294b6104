// The local evaluator's predicates over sub-queries (IN, EXISTS) and text indexes (CONTAINS,
// CONTAINS ANY), and the functions that read the session, the context's database and its
// catalog (CURRENT_COMPUTER, CURRENT_DATABASE, CURRENT_USER, INTRANSACTION, LASTIDENTITY).
//
// Everything here reaches the engine through the context's database: outside an execution of a
// database of this engine the functions answer their empty result (the empty text, False, 0).

#include <string>
#include <vector>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_query_manager.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/execution/wdb_undo.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_environment.h"
#include "engines/wrendb/foundation/wdb_word_list.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"

namespace wrendb {

namespace {

// The context's database when it is one of this engine's (null otherwise).
TWDBExecutionDatabase* ExecutionDatabase(const TWDBEvaluatorContext* context) {
    return context != nullptr ? dynamic_cast<TWDBExecutionDatabase*>(context->Database) : nullptr;
}

// The base table of that name in the database's default schema as the session's current user
// may see it (temporary tables not preferred); null when there is none.
TWDBBaseTable* FindUserTable(TWDBExecutionDatabase& database, std::u16string_view name) {
    TWDBExecutionSession& session = database.Session();
    auto* user =
        static_cast<TWDBUser*>(session.Config().Users().FindByName(session.CurrentUser(), false));
    TWDBCatalog& catalog = database.Catalog();
    return catalog.FindTable(catalog.DefaultSchema(), name, false, false, user);
}

// The text of a function argument, evaluated.
std::u16string ArgumentText(TWDBExprEvaluator& evaluator, TWDBExprToken* token, int32_t index) {
    TWDBExprToken* argument = index < token->ItemCount() ? token->Item(index) : nullptr;
    if (argument == nullptr) {
        return {};
    }
    evaluator.Evaluate(argument);
    const TWDBValue* value = TWDBExprEvaluator::TokenValue(argument);
    return value != nullptr && !value->IsNull() ? value->GetAsString() : std::u16string();
}

// The base-table column a column reference reads (through views to the column that holds the
// data), or null when the reference names no column of a table of the database.
TWDBColumn* ResolveBaseColumn(TWDBExecutionDatabase& database, const TWDBEvaluatorContext& context,
                              const TWDBExprToken& column) {
    TWDBVirtualTable* table = nullptr;
    if (const TWDBExprToken* reference = column.Reference();
        reference != nullptr && reference->Kind() == tk::TableReference &&
        reference->SubKind() != lt::DerivedTable) {
        TWDBCatalog& catalog = database.Catalog();
        if (TWDBSchema* schema = catalog.GetSchema(reference->QualifierName(), false)) {
            table = catalog.FindTableOrView(*schema, reference->Name(), true, false);
        }
    } else {
        // A column of the row being processed (a table's own conditions and triggers).
        table = context.CurrentTable;
    }
    if (table == nullptr) {
        return nullptr;
    }
    TWDBColumn* found = table->Columns().FindColumn(column.Name());
    if (found == nullptr) {
        return nullptr;
    }
    TWDBColumn& origin = found->ResolveOriginColumn();
    return origin.OwnerTable() != nullptr ? &origin : nullptr;
}

// Whether one search word occurs among a row's words. A word with a "*" inside is a pattern
// ("*" the only wildcard) matched under the index's collation; otherwise a trailing "*" makes
// the word a prefix.
bool WordOccurs(const TWDBWord& word, const TWDBWordList& rowWords, bool patterns,
                int32_t collation) {
    if (patterns) {
        for (int32_t i = 0; i < rowWords.Count(); ++i) {
            if (MatchesPattern(collation, rowWords.Word(i).Text(), word.Text(), u'*', 0, 0)) {
                return true;
            }
        }
        return false;
    }
    std::u16string_view text = word.Text();
    int32_t prefix = 0;
    if (word.HasTrailingWildcard()) {
        while (!text.empty() && text.back() == u'*') {
            text.remove_suffix(1);
        }
        if (text.empty()) {
            // "*" alone: any word.
            return rowWords.Count() > 0;
        }
        prefix = static_cast<int32_t>(text.size());
    }
    return rowWords.Contains(text, prefix);
}

}  // namespace

// ---- sub-queries --------------------------------------------------------------------------------

void TWDBLocalExprEvaluator::EvaluateInSubQuery(TWDBValue& value, int32_t partialLength,
                                                TWDBExprToken* token, TWDBExprToken* subQuery) {
    TWDBValue& result = *TokenValue(token);
    auto* query = dynamic_cast<TWDBQueryValue*>(subQuery->Value());
    TWDBLocalCursor* cursor = query != nullptr ? query->Cursor() : nullptr;
    if (cursor == nullptr) {
        result.SetAsBoolean(false);
        return;
    }
    // The key: the left value, or each element of a row value, located in the visible
    // columns of the result in their order.
    TWDBExprToken* left = token->Item(0);
    TWDBValues key(CharacterSet(), false);
    if (left != nullptr && left->Kind() == tk::RowValue) {
        for (int32_t i = 0; i < left->ItemCount(); ++i) {
            key.Add(TokenValue(left->Item(i)));
        }
    } else {
        key.Add(&value);
    }
    std::vector<int32_t> columns;
    for (int32_t i = 0; i < key.Count(); ++i) {
        const int32_t position = query->Query().ResultPosition(i);
        if (position < 0 || position >= cursor->Columns().Count() || key.Item(i) == nullptr) {
            result.SetAsBoolean(false);
            return;
        }
        columns.push_back(position);
    }
    const bool caseInsensitive = left != nullptr && left->GetCaseInsensitive();
    result.SetAsBoolean(cursor->LocateRow(columns, key, caseInsensitive, partialLength));
}

void TWDBLocalExprEvaluator::EvaluateExists(TWDBExprToken* subQuery, TWDBExprToken* token) {
    auto* query = subQuery != nullptr ? dynamic_cast<TWDBQueryValue*>(subQuery->Value()) : nullptr;
    TWDBLocalCursor* cursor = query != nullptr ? query->Cursor() : nullptr;
    // A live result's filter reads the outer row's values anew: the first row is sought again.
    TokenValue(token)->SetAsBoolean(cursor != nullptr && cursor->FirstRow());
}

// ---- text search --------------------------------------------------------------------------------

void TWDBLocalExprEvaluator::EvaluateContains(TWDBExprToken* column, TWDBExprToken* search,
                                              TWDBExprToken* token) {
    TWDBValue& result = *TokenValue(token);
    result.SetAsBoolean(false);
    TWDBExecutionDatabase* database = ExecutionDatabase(FContext.get());
    if (database == nullptr || column == nullptr || column->Kind() == tk::Constant) {
        return;
    }
    TWDBColumn* baseColumn = ResolveBaseColumn(*database, *FContext, *column);
    if (baseColumn == nullptr) {
        return;
    }
    // The text index is looked up by the base column's name under the reference's collation.
    TWDBExprToken lookup(tk::ColumnReference, 0);
    lookup.SetName(baseColumn->GetName());
    lookup.SetCollation(column->Collation());
    TWDBIndexes& indexes = baseColumn->OwnerTable()->Indexes();
    const int32_t position = indexes.FindTextIndex(lookup);
    if (position < 0) {
        return;
    }
    TWDBIndex& index = indexes.Items(position);
    const TWDBValue* searchValue = TokenValue(search);
    if (searchValue == nullptr || searchValue->IsNull()) {
        return;
    }
    const std::unique_ptr<TWDBWordList> searchWords =
        index.GetWords(searchValue->GetAsString(), true);
    if (searchWords->Count() == 0) {
        return;
    }
    const TWDBValue* columnValue = TokenValue(column);
    const std::unique_ptr<TWDBWordList> rowWords =
        index.GetWords(columnValue != nullptr && !columnValue->IsNull() ? columnValue->GetAsString()
                                                                        : std::u16string(),
                       false);
    const bool patterns = searchWords->HasEmbeddedWildcards();
    const int32_t collation = index.Columns().Items(0).Collation();
    const bool any =
        token->SubKind() == pr::ContainsAny || token->SubKind() == pr::DoesNotContainAny;
    bool holds = !any;
    for (int32_t i = 0; i < searchWords->Count(); ++i) {
        const bool occurs = WordOccurs(searchWords->Word(i), *rowWords, patterns, collation);
        if (any && occurs) {
            holds = true;
            break;
        }
        if (!any && !occurs) {
            holds = false;
            break;
        }
    }
    result.SetAsBoolean(holds);
}

void TWDBLocalExprEvaluator::EvaluateContainsAny(TWDBExprToken* column, TWDBExprToken* search,
                                                 TWDBExprToken* token) {
    // The token's code tells the two apart.
    EvaluateContains(column, search, token);
}

// ---- session and database -----------------------------------------------------------------------

void TWDBLocalExprEvaluator::EvaluateCurrentComputer(TWDBExprToken* token) {
    TWDBExecutionDatabase* database = ExecutionDatabase(FContext.get());
    TokenValue(token)->SetAsString(database != nullptr
                                       ? database->Engine().Environment().GetComputerName()
                                       : std::u16string());
}

void TWDBLocalExprEvaluator::EvaluateCurrentDatabase(TWDBExprToken* token) {
    TWDBExecutionDatabase* database = ExecutionDatabase(FContext.get());
    TokenValue(token)->SetAsString(database != nullptr ? database->DatabaseName()
                                                       : std::u16string());
}

void TWDBLocalExprEvaluator::EvaluateCurrentUser(TWDBExprToken* token) {
    TWDBExecutionDatabase* database = ExecutionDatabase(FContext.get());
    TokenValue(token)->SetAsString(database != nullptr ? database->Session().GetUserName()
                                                       : std::u16string());
}

void TWDBLocalExprEvaluator::EvaluateInTransaction(TWDBExprToken* token) {
    TWDBValue& result = *TokenValue(token);
    TWDBExecutionDatabase* database = ExecutionDatabase(FContext.get());
    if (database == nullptr) {
        result.SetAsBoolean(false);
        return;
    }
    if (token->ItemCount() == 0 || token->Item(0) == nullptr) {
        result.SetAsBoolean(database->InTransaction());
        return;
    }
    const TWDBBaseTable* table = FindUserTable(*database, ArgumentText(*this, token, 0));
    result.SetAsBoolean(table != nullptr &&
                        (table->StateFlags() & TWDBBaseTableManager::kInTransactionBit) != 0);
}

void TWDBLocalExprEvaluator::EvaluateLastIdentity(TWDBExprToken* token) {
    TWDBValue& result = *TokenValue(token);
    result.SetAsInteger(0);
    TWDBExecutionDatabase* database = ExecutionDatabase(FContext.get());
    if (database == nullptr) {
        return;
    }
    const std::u16string tableName = ArgumentText(*this, token, 0);
    const std::u16string columnName = ArgumentText(*this, token, 1);
    TWDBBaseTable* table = FindUserTable(*database, tableName);
    TWDBColumn* column = table != nullptr ? table->Columns().FindColumn(columnName) : nullptr;
    if (column == nullptr || !column->Identity()) {
        return;
    }
    // The counter lives in the table's file header: read through the table's manager, brought
    // up to date with what other sessions wrote.
    TWDBTableManagers& managers = database->TableManagers();
    TWDBBaseTableManager* open = managers.Find(*table);
    TWDBBaseTableManager& manager = open != nullptr ? *open : managers.OpenTable(*table, 1);
    int32_t value = 0;
    try {
        manager.Synchronize(true);
        const std::vector<int32_t>& last = manager.GetRowsetManager()->LastIdentityValues();
        const auto index = static_cast<size_t>(column->Index());
        value = index < last.size() ? last[index] : 0;
    } catch (...) {
        Undo([&] { manager.ReleaseReadLock(); });
        if (open == nullptr) {
            Undo([&] { manager.Close(false, true, true); });
        }
        throw;
    }
    manager.ReleaseReadLock();
    if (open == nullptr) {
        manager.Close(false, true, true);
    }
    result.SetAsInteger(value);
}

}  // namespace wrendb
