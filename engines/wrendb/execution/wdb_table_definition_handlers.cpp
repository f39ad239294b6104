// CREATE TABLE and ALTER TABLE.
//
// Invariants:
//  1. Every path out of a handler after Begin runs End or Cancel exactly once; a Cancel that
//     fails itself does not hide the error that made it run.
//  2. CREATE TABLE ... AS or FROM UPDATES keeps the table only when its rows are in: a failing
//     fill cancels the creation after End, which drops the table again (files and catalog entry).
//  3. ALTER TABLE changes only the working copy until EndAlterTable; a failing alteration
//     leaves the stored definition and the table's files as they were.

#include "engines/wrendb/execution/wdb_table_definition_handlers.h"

#include <algorithm>
#include <memory>
#include <string>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_column_definitions.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_query_manager.h"
#include "engines/wrendb/execution/wdb_table_definition_operations.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"

namespace wrendb {

namespace {

// Element and alteration sub-kinds, column short forms.
constexpr uint16_t kAdd = 1;
// Together with kAdd, the kinds AlterTable switches on for each alteration. DefinePlainTable
// accepts kAdd alone and skips elements of another sub-kind.
constexpr uint16_t kAlter = 215;
constexpr uint16_t kDrop = 225;
constexpr uint16_t kRename = 241;
// From here on the values are compared with the sub-kind of the column node inside a kAlter
// alteration; kDescription is also compared with that of a constraint node.
constexpr uint16_t kDropDefault = 158;
constexpr uint16_t kMoveTo = 171;
constexpr uint16_t kRestartWith = 175;
constexpr uint16_t kDescription = 178;
constexpr uint16_t kSetDefault = 179;

// Statement slots.
constexpr int32_t kSlotName = 0;
constexpr int32_t kSlotAs = 1;
constexpr int32_t kSlotFromUpdates = 2;
// Holds column definitions and constraints for a plain CREATE, just the new column names for
// CREATE ... AS, and the alterations for ALTER. The slots after it, 4 to 16, are the table options
// read by ApplyTableOptions.
constexpr int32_t kSlotElements = 3;

constexpr int32_t kExclusiveLock = 2;

// Both handlers call this before their try block, because their error logging needs the database's
// session. A missing context and a context whose database is not a TWDBExecutionDatabase end the
// same way. The dereference below relies on RaiseStatementNotExecutable not returning.
TWDBExecutionDatabase& DatabaseOf(TWDBLocalExprEvaluator& evaluator) {
    TWDBEvaluatorContext* context = evaluator.Context();
    auto* database = context != nullptr
                         ? dynamic_cast<TWDBExecutionDatabase*>(context->Database)
                         : nullptr;
    if (database == nullptr) {
        RaiseStatementNotExecutable();
    }
    return *database;
}

// Runs cancel without letting its own failure replace the error being handled.
template <typename F>
void CancelQuietly(F&& cancel) noexcept {
    try {
        cancel();
    } catch (...) {
    }
}

// Built afresh for each statement by the installed handlers and holding nothing but the evaluator,
// so no state passes from one statement to the next.
class TTableDefinitionHandlers {
public:
    explicit TTableDefinitionHandlers(TWDBLocalExprEvaluator& evaluator)
        : FEvaluator(&evaluator) {}

    TWDBExprToken* CreateTable(TWDBExprToken* node);
    TWDBExprToken* AlterTable(TWDBExprToken* node);

private:
    void ApplyTableOptions(TWDBColumnDefinitions& definer, TWDBBaseTable& table,
                           TWDBExprToken& node);
    void DefinePlainTable(TWDBExecutionDatabase& database, TWDBBaseTable& table,
                          TWDBExprToken& node);
    void FillFromQuery(TWDBExecutionDatabase& database, TWDBBaseTable& table,
                       TWDBExprToken& asClause);
    void AlterColumnShortForm(TWDBColumnDefinitions& definer, TWDBBaseTable& copy,
                              TWDBExprToken& column);

    // Not owned; it has to outlive the handler object, which exists for one call only.
    TWDBLocalExprEvaluator* FEvaluator;
};

// Shared by CREATE and ALTER. A slot that is absent leaves the table's value alone, so in ALTER an
// option that was not written keeps what the working copy took from the stored table. In ALTER the
// table passed in is that copy, never the stored one.
void TTableDefinitionHandlers::ApplyTableOptions(TWDBColumnDefinitions& definer,
                                                 TWDBBaseTable& table, TWDBExprToken& node) {
    auto option = [&](int32_t slot) { return SlotOf(&node, slot); };
    auto integer = [&](int32_t slot) { return definer.IntegerOf(option(slot)); };
    if (option(4) != nullptr) {
        table.SetDescription(definer.TextOf(option(4)));
    }
    if (option(5) != nullptr) {
        // Evaluate has to come first: TokenValue only reads the value that the evaluation left on
        // the token. The same pair serves the two Boolean options below.
        FEvaluator->Evaluate(option(5));
        table.SetVersion(TWDBExprEvaluator::TokenValue(option(5))->GetAsDecimal());
    }
    if (option(6) != nullptr) {
        FEvaluator->Evaluate(option(6));
        table.SetReadOnly(TWDBExprEvaluator::TokenValue(option(6))->GetAsBoolean());
    }
    if (option(7) != nullptr) {
        FEvaluator->Evaluate(option(7));
        table.SetEncrypted(TWDBExprEvaluator::TokenValue(option(7))->GetAsBoolean());
    }
    if (option(8) != nullptr) {
        table.SetIndexPageSize(integer(8));
    }
    if (option(9) != nullptr) {
        table.SetBlobBlockSize(integer(9));
    }
    if (option(10) != nullptr) {
        table.SetPublishBlockSize(integer(10));
    }
    if (option(11) != nullptr) {
        table.SetPublishCompression(integer(11));
    }
    if (option(12) != nullptr) {
        table.SetMaxRowBufferSize(integer(12));
    }
    if (option(13) != nullptr) {
        table.SetMaxIndexBufferSize(integer(13));
    }
    if (option(14) != nullptr) {
        table.SetMaxBlobBufferSize(integer(14));
    }
    if (option(15) != nullptr) {
        table.SetMaxPublishBufferSize(integer(15));
    }
    if (option(16) != nullptr) {
        table.SetAttributes(definer.TextOf(option(16)));
    }
}

// Builds the definition in a fixed order: row ID column, options, elements as written, trial
// compilation, primary key, validation. An error at any step leaves through CreateTable's catch,
// which cancels the creation.
void TTableDefinitionHandlers::DefinePlainTable(TWDBExecutionDatabase& database,
                                                TWDBBaseTable& table, TWDBExprToken& node) {
    TWDBColumnDefinitions definer(*FEvaluator, &database, table, false);
    // Comes before the elements so that the row ID column takes index 0 and user columns start at
    // 1, the numbering that FillFromQuery and the move of a column count on.
    table.AddRowIDColumn();
    ApplyTableOptions(definer, table, node);
    TWDBExprToken* elements = SlotOf(&node, kSlotElements);
    for (int32_t i = 0; elements != nullptr && i < elements->ItemCount(); ++i) {
        TWDBExprToken& element = *elements->Item(i);
        TWDBExprToken* item = SlotOf(&element, 0);
        if (element.SubKind() != kAdd || item == nullptr) {
            continue;
        }
        switch (item->Kind()) {
            case tk::ColumnName:
                definer.AddColumn(*item);
                break;
            case tk::Constraint:
                definer.AddConstraint(*item);
                break;
            case tk::TableName:
                // A table name among the elements brings in that table's columns at this place in
                // the list, so they stand between the columns written before and after it.
                definer.CopyColumnsLike(*item);
                break;
            default:
                break;
        }
    }
    // Every expression of the definition compiles once now, so its errors surface here (the
    // table's own Prepare leaves its CHECK constraints to the table manager).
    table.Prepare();
    // The compilation was only a trial; the definition goes on uncompiled to EndCreateTable.
    table.Unprepare();
    table.Constraints().Prepare();
    table.Constraints().Unprepare();
    // Runs after all elements, when a primary key given by the statement is already present, and
    // before Validate, which therefore checks the definition in its final form.
    table.EnsurePrimaryKey();
    table.Validate();
}

// Copies the query's result row by row into the table just created. It runs after EndCreateTable,
// so an error here reaches CreateTable's catch with added set, and the finished table is dropped
// again.
void TTableDefinitionHandlers::FillFromQuery(TWDBExecutionDatabase& database, TWDBBaseTable& table,
                                             TWDBExprToken& asClause) {
    if (SlotOf(&asClause, 1) == nullptr) {
        return;  // WITH NO DATA
    }
    TWDBQueryManager query(*FEvaluator, *asClause.Item(0));
    query.RequestSensitive = false;
    query.Prepare();
    bool generated = false;
    std::unique_ptr<TWDBLocalCursor> cursor;
    query.Run(true, u"", false, generated, cursor, false, true);
    if (cursor == nullptr) {
        return;
    }
    auto& target = database.TableManagers().OpenTable(table, kExclusiveLock);
    // Closes the manager on every way out, including a failing row. The use and the exclusive lock
    // taken by OpenTable are thus given back before CreateTable's catch tries to drop the table.
    struct TClose {
        TWDBBaseTableManager& Manager;
        ~TClose() { Manager.Close(false, true, true); }
    } close{target};
    // Leaves out the row ID column, which the query does not deliver. A table made from a query
    // with two result columns has three columns, so columns is 2 and the loop fills values 1 and
    // 2.
    const int32_t columns = table.Columns().Count() - 1;
    // One source row serves the whole loop, overwritten by each GetCurrentRow; the target gets a
    // new row for every insert.
    std::unique_ptr<TWDBCursorRow> row = cursor->CreateRow(true);
    for (cursor->FirstRow(); !cursor->IsEOF(); cursor->NextRow()) {
        cursor->GetCurrentRow(*row, false);
        TWDBBaseTableManager::TWDBNewRow values = target.NewRow();
        for (int32_t i = 0; i < columns; ++i) {
            TWDBRowValue& value = values.Values->RowValue(i + 1);
            // The i-th result column need not be the i-th value of the cursor's row, so
            // ResultPosition translates the index on the source side, while the target side only
            // shifts by one for the row ID.
            value.Assign(*row->Values().Item(query.ResultPosition(i)));
            value.SetModified(true);
        }
        // InsertRowData takes these three as variables, but nothing reads them afterwards.
        // Declared inside the loop, they start at 0 for every row.
        int32_t number = 0;
        int32_t version = 0;
        int32_t identity = 0;
        target.InsertRowData(*values.Values, number, false, version, identity);
    }
}

// Two nested try blocks share the work: the inner one undoes a creation that has begun, the outer
// one logs the error, also when Begin itself fails, and passes it on.
TWDBExprToken* TTableDefinitionHandlers::CreateTable(TWDBExprToken* node) {
    TWDBExecutionDatabase& database = DatabaseOf(*FEvaluator);
    try {
        TWDBDatabaseTableDefinitions operations(database);
        TWDBExprToken& name = *node->Item(kSlotName);
        const bool temporary = name.Options() == 1;
        // Stands before the inner try on purpose: when Begin fails there is nothing to cancel, and
        // the error goes straight to the logging catch.
        std::unique_ptr<TWDBBaseTable> pending =
            temporary ? operations->BeginCreateTemporaryTable(name.Name(), true)
                      : operations->BeginCreateTable(name.Name());
        // Stays null until End has returned. It tells Cancel whether only a pending definition
        // exists or a finished table has to be dropped.
        TWDBBaseTable* added = nullptr;
        try {
            TWDBBaseTable& table = *pending;
            TWDBExprToken* asClause = SlotOf(node, kSlotAs);
            TWDBExprToken* fromUpdates = SlotOf(node, kSlotFromUpdates);
            if (asClause != nullptr || fromUpdates != nullptr) {
                TWDBColumnDefinitions definer(*FEvaluator, &database, table, false);
                // When both clauses are present AS wins, here and again when the rows are filled
                // in.
                if (asClause != nullptr) {
                    database.Catalog().BuildQueryResultTable(*asClause->Item(0), table, false,
                                                             true);
                    TWDBExprToken* elements = SlotOf(node, kSlotElements);
                    // Names are matched by position from column 1, after the row ID. With three
                    // result columns and the names X, Y, columns 1 and 2 are renamed and column 3
                    // keeps the query's name; names beyond the last column are ignored.
                    for (int32_t i = 0; elements != nullptr && i < elements->ItemCount() &&
                                        i + 1 < table.Columns().Count();
                         ++i) {
                        table.Columns().Items(i + 1).SetName(elements->Item(i)->Name());
                    }
                } else {
                    TWDBCatalog::DefineUpdatesTable(table);
                }
                // Options given after AS or FROM UPDATES apply as in the plain form.
                ApplyTableOptions(definer, table, *node);
            } else {
                DefinePlainTable(database, table, *node);
            }
            added = temporary ? &operations->EndCreateTemporaryTable(std::move(pending))
                              : &operations->EndCreateTable(std::move(pending));
            // READONLY given with the query or update file makes the table read-only for later
            // statements, not for its own rows: the flag is lifted in memory while they go in
            // (the stored definition keeps it).
            struct TReadOnlyLifted {
                TWDBBaseTable& Table;
                bool Saved;
                // Runs when the inner try block is left, normally or by an error, so the flag is
                // back in place before the catch clause cancels the table.
                ~TReadOnlyLifted() { Table.SetReadOnly(Saved); }
            } lifted{*added, added->ReadOnly()};
            added->SetReadOnly(false);
            if (asClause != nullptr) {
                FillFromQuery(database, *added, *asClause);
            } else if (fromUpdates != nullptr) {
                operations->FillTableFromUpdates(fromUpdates->Item(0)->Name(),
                                                 fromUpdates->Item(1)->Name(), *added);
            }
        } catch (...) {
            // Must use the same temporary or permanent pair as Begin and End above. After a
            // successful End, pending has been moved from and added identifies the table.
            CancelQuietly([&] {
                if (temporary) {
                    operations->CancelCreateTemporaryTable(std::move(pending), added);
                } else {
                    operations->CancelCreateTable(std::move(pending), added);
                }
            });
            throw;
        }
    } catch (const std::exception& e) {
        database.Session().LogException(e, kRequestCreateTable);
        throw;
    }
    return nullptr;
}

// Handles the alterations that touch a single property of a column and leaves the rest to the
// definer's AlterColumn. System columns are refused before the switch, so the check covers every
// form.
void TTableDefinitionHandlers::AlterColumnShortForm(TWDBColumnDefinitions& definer,
                                                    TWDBBaseTable& copy, TWDBExprToken& column) {
    TWDBColumns& columns = copy.Columns();
    auto& target = static_cast<TWDBColumn&>(*columns.FindByName(column.Name(), true));
    target.CheckNotSystem();
    switch (column.SubKind()) {
        case kDropDefault:
            target.SetHasDefault(false);
            break;
        case kSetDefault:
            target.SetHasDefault(true);
            // Only the text is taken over here; AlterTable's Prepare after the last alteration
            // brings its errors to light.
            target.DefaultExpr()->SetText(column.Item(2)->Text());
            break;
        case kMoveTo: {
            // Counted from 1 after "__RowID": below 1 counts as 1, beyond the end is last.
            const int32_t count = columns.Count();
            const int32_t wanted = definer.IntegerOf(column.Item(6));
            // The upper bound is count and not count - 1, because a move to the end goes through
            // the moveTo - 1 branch below. With __RowID, A, B, C the count is 4: moving A to 9
            // clamps to 4, and after the deletion A is inserted at 3, behind C.
            const int32_t moveTo = std::clamp(wanted, 1, count);
            const int32_t current = target.Index();
            if (moveTo != current) {
                // The list gives up ownership and gets it back in the next statement, so the
                // column object itself survives and target stays valid. Moving C from 3 to 1
                // deletes index 3 and inserts at 1, giving __RowID, C, A, B.
                std::unique_ptr<TWDBConfigObject> moved = columns.Delete(current);
                columns.Insert(moveTo < current ? moveTo : moveTo - 1, std::move(moved));
            }
            definer.AddAlterationFlags(alteration_step::kMoveColumn);
            break;
        }
        case kRestartWith:
            target.SetIdentitySeed(definer.IntegerOf(column.Item(7)));
            target.SetRestartIdentity(true);
            // The new seed alone changes only the definition; the flag carries the restart to
            // EndAlterTable.
            definer.AddAlterationFlags(alteration_step::kRestartIdentity);
            break;
        case kDescription:
            if (TWDBExprToken* description = SlotOf(&column, 5)) {
                target.SetDescription(definer.TextOf(description));
            }
            break;
        default:
            definer.AlterColumn(target, column);
            break;
    }
}

// Works on a private copy from CreateTemporaryCopy to EndAlterTable, collecting in definer the
// flags that tell End which steps the change needs. The nested try blocks divide cancelling and
// logging as in CreateTable.
TWDBExprToken* TTableDefinitionHandlers::AlterTable(TWDBExprToken* node) {
    TWDBExecutionDatabase& database = DatabaseOf(*FEvaluator);
    try {
        TWDBDatabaseTableDefinitions operations(database);
        TWDBBaseTable& table = operations->BeginAlterTable(node->Item(kSlotName)->Name());
        std::unique_ptr<TWDBBaseTable> copy;
        try {
            copy = operations->CreateTemporaryCopy(table);
            TWDBColumnDefinitions definer(*FEvaluator, &database, *copy, true);
            ApplyTableOptions(definer, *copy, *node);
            // At this point the copy differs from the table only by its options, so the comparison
            // yields the flags for those. It stands before the loop because alterations add their
            // own flags, such as kMoveColumn, on top.
            definer.SetAlterationFlags(table.CompareStorage(*copy));
            TWDBExprToken* alterations = SlotOf(node, kSlotElements);
            // Alterations apply in written order, each to the copy as the earlier ones left it:
            // after a rename of A to B, a later alteration has to name the column B.
            for (int32_t i = 0; alterations != nullptr && i < alterations->ItemCount(); ++i) {
                TWDBExprToken& alteration = *alterations->Item(i);
                TWDBExprToken& item = *alteration.Item(0);
                // Whatever is not a column name is treated as a constraint in all four cases
                // below.
                const bool isColumn = item.Kind() == tk::ColumnName;
                switch (alteration.SubKind()) {
                    case kAdd:
                        if (isColumn) {
                            definer.AddColumn(item);
                        } else {
                            definer.AddConstraint(item);
                        }
                        break;
                    case kAlter:
                        if (isColumn) {
                            AlterColumnShortForm(definer, *copy, item);
                        } else {
                            auto& constraint = static_cast<TWDBConstraint&>(
                                *copy->Constraints().FindByName(item.Name(), true));
                            constraint.CheckNotSystem();
                            if (item.SubKind() == kDescription) {
                                if (TWDBExprToken* description = SlotOf(&item, 6)) {
                                    constraint.SetDescription(definer.TextOf(description));
                                }
                            } else {
                                definer.AlterConstraint(constraint, item);
                            }
                        }
                        break;
                    case kDrop:
                        if (isColumn) {
                            definer.DropColumn(item);
                        } else {
                            definer.DropConstraint(item);
                        }
                        break;
                    case kRename:
                        if (isColumn) {
                            definer.RenameColumn(item);
                        } else {
                            definer.RenameConstraint(item);
                        }
                        break;
                    default:
                        break;
                }
            }
            // Anything still compiled in the copy is dropped first, so that Prepare works from the
            // altered texts. As in DefinePlainTable, the constraints are compiled separately, and
            // an error here still leaves the stored table untouched.
            copy->Unprepare();
            copy->Prepare();
            copy->Unprepare();
            copy->Constraints().Prepare();
            copy->Constraints().Unprepare();
            // Hands the copy over. The definer refers to that copy, so it must not be used after
            // this call.
            operations->EndAlterTable(table, std::move(copy), definer.AlterationFlags());
        } catch (...) {
            // The copy may be null here, when CreateTemporaryCopy failed or End had already taken
            // it; table is still passed, so that the alteration begun on it can be ended.
            CancelQuietly([&] { operations->CancelAlterTable(table, std::move(copy)); });
            throw;
        }
    } catch (const std::exception& e) {
        database.Session().LogException(e, kRequestAlterTable);
        throw;
    }
    return nullptr;
}

}  // namespace

// Registers one handler per statement under a code made of the statement's base plus the object
// kind, here ok::Table for both. The lambdas capture nothing and build their handler object anew
// on each call.
void InstallTableDefinitionHandlers(TWDBStatementHandlerTable& table) {
    constexpr uint16_t kCreateBase = 256;
    constexpr uint16_t kAlterBase = 273;
    table.Set(kCreateBase + ok::Table, [](TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node) {
        return TTableDefinitionHandlers(evaluator).CreateTable(node);
    });
    table.Set(kAlterBase + ok::Table, [](TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node) {
        return TTableDefinitionHandlers(evaluator).AlterTable(node);
    });
}

}  // namespace wrendb
