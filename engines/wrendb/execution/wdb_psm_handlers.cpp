/*
 * Executes the SQL/PSM statements by filling a handler table with one plain function per statement
 * id; that function builds a short-lived THandlers around the evaluator and calls the matching
 * method on the statement's node. Child tokens come from numbered slots, expressions are evaluated
 * into their own tokens, and a handler returns null or a flow node that enclosing loops match
 * against themselves. OPEN and EXECUTE record a cursor position that FETCH reads and moves, while
 * CLOSE and UNPREPARE drop it. That map and the database cast live in the evaluator's
 * PSMHandlerState, since the handler object does not outlast its statement.
 */
#include "engines/wrendb/execution/wdb_psm_handlers.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/execution/wdb_cast_cache.h"
#include "engines/wrendb/execution/wdb_dynamic_statements.h"
#include "engines/wrendb/execution/wdb_evaluator_context.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/execution/wdb_psm_execution.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"

namespace wrendb {

namespace {

constexpr uint8_t kFlowStop = 3;
// FETCH orientations.
constexpr int32_t kFetchCurrent = 0, kFetchNext = 1, kFetchPrior = 2, kFetchFirst = 3,
                  kFetchLast = 4, kFetchAbsolute = 5, kFetchRelative = 6;

// One statement's run: the evaluator and the state its handlers keep between statements.
class THandlers {
public:
    // Binds to the evaluator's own state instead of copying it, so changes to FETCH positions are
    // seen by the next statement's THandlers. The object must not outlive the evaluator.
    explicit THandlers(TWDBLocalExprEvaluator& evaluator)
        : E(evaluator),
          FFetchStates(&evaluator.PSMHandlerState().FetchStates),
          FDatabases(evaluator.PSMHandlerState().Databases) {}

    static void Install(TWDBStatementHandlerTable& table);

private:
    using TMember = TWDBExprToken* (THandlers::*)(TWDBExprToken*);
    // Taking the member as a template argument gives every handler its own static function with
    // one common signature, which is what the table stores. The object on the stack lasts for one
    // statement, so anything needed later belongs in PSMHandlerState or the context, not in a new
    // member.
    template <TMember Member>
    static TWDBExprToken* Run(TWDBLocalExprEvaluator& evaluator, TWDBExprToken* node) {
        THandlers handlers(evaluator);
        return (handlers.*Member)(node);
    }

    TWDBEvaluatorContext& Context() const { return *E.Context(); }
    // Accepts a null context, unlike Context(), which dereferences the pointer unchecked. Handlers
    // that can run without a context have to test for it before they call Context().
    bool Stopped() const { return E.Context() != nullptr && E.Context()->FlowState == kFlowStop; }
    // A NULL condition counts as false. IF therefore moves on to its next branch and WHILE ends,
    // but REPEAT runs another pass because its UNTIL is not yet true.
    bool IsTrue(TWDBExprToken* condition) const {
        const TWDBValue* value = condition != nullptr ? TWDBExprEvaluator::TokenValue(condition)
                                                      : nullptr;
        return value != nullptr && !value->IsNull() && value->GetAsBoolean();
    }
    // Returns a reference to the value behind the token, not a copy, so evaluating something else
    // may change it. A caller that needs the value across further evaluations has to copy it, as
    // EXECUTE IMMEDIATE does with its text.
    const TWDBValue& ValueOf(TWDBExprToken* expression) {
        E.Evaluate(expression);
        const TWDBValue* value = TWDBExprEvaluator::TokenValue(expression);
        if (value == nullptr) {
            RaiseStatementNotExecutable();
        }
        return *value;
    }
    // Looks the database up through the context at the time of the call, so after USE the next
    // call sees the new one. A null context or a database that is not an execution database raises
    // instead of returning null.
    TWDBExecutionDatabase& Database() const {
        auto* database =
            E.Context() != nullptr ? FDatabases.Cast(E.Context()->Database) : nullptr;
        if (database == nullptr) {
            RaiseStatementNotExecutable();
        }
        return *database;
    }
    TWDBStatementValue& Handle(TWDBExprToken* name) const {
        TWDBStatementValue* handle = StatementValueOf(name);
        if (handle == nullptr) {
            RaiseStatementNotExecutable();
        }
        return *handle;
    }
    // Positioned writes, REFRESH and FETCH ABSOLUTE need the local cursor's own operations. The
    // cast gives null for a missing cursor as well as for one of another type, so both cases raise
    // here.
    TWDBLocalCursor& LocalCursor(TWDBStatementValue& handle) const {
        auto* cursor = dynamic_cast<TWDBLocalCursor*>(handle.Cursor());
        if (cursor == nullptr) {
            RaiseStatementNotExecutable();
        }
        return *cursor;
    }
    // The row-buffer value of the column a pair names (Left), or else of visible column index.
    TWDBValue& ColumnValue(TWDBStatementValue& handle, TWDBExprToken* name, int32_t index);

    // Control.
    TWDBExprToken* Abort(TWDBExprToken*) {
        Context().Aborted = true;
        return nullptr;
    }
    TWDBExprToken* Call(TWDBExprToken* node) {
        // CallRoutine evaluates the arguments itself.
        E.CallRoutine(SlotOf(node, 0));
        return nullptr;
    }
    // Serves both IF and CASE: slot 0 lists the conditions and slot 1 the blocks, paired by index.
    TWDBExprToken* Branch(TWDBExprToken* node);
    // Runs one pass of a loop's body: true when the loop goes on; false when it ends with result
    // (the flow that still has to reach its target, or null).
    bool RunPass(TWDBExprToken* loop, TWDBExprToken* body, TWDBExprToken*& result);
    TWDBExprToken* Loop(TWDBExprToken* node);
    TWDBExprToken* While(TWDBExprToken* node);
    TWDBExprToken* Repeat(TWDBExprToken* node);
    // ITERATE, LEAVE, RAISE and RETRY do no work of their own. The node itself is the result, and
    // it travels up through the enclosing blocks until something recognises its Reference() as the
    // target.
    TWDBExprToken* Flow(TWDBExprToken* node) { return node; }
    TWDBExprToken* Nothing(TWDBExprToken*) { return nullptr; }
    // Assignments and messages.
    TWDBExprToken* Set(TWDBExprToken* node);
    TWDBExprToken* SetLogMessage(TWDBExprToken* node);
    TWDBExprToken* SetStatusMessage(TWDBExprToken* node);
    TWDBExprToken* SetProgress(TWDBExprToken* node);
    // Transactions and database.
    TWDBExprToken* StartTransaction(TWDBExprToken* node);
    TWDBExprToken* Commit(TWDBExprToken* node) {
        Database().CommitTransaction(SlotOf(node, 0) == nullptr, false);
        return nullptr;
    }
    TWDBExprToken* Rollback(TWDBExprToken*) {
        Database().RollbackTransaction();
        return nullptr;
    }
    TWDBExprToken* Use(TWDBExprToken* node);
    // Statements and cursors.
    TWDBExprToken* Prepare(TWDBExprToken* node);
    TWDBExprToken* Unprepare(TWDBExprToken* node) {
        TWDBStatementValue& handle = Handle(SlotOf(node, 0));
        // The entry holds a raw cursor pointer, so it goes before the handle lets go of its
        // cursor. Erasing first also means a failing Unprepare leaves no position behind.
        FFetchStates->erase(&handle);
        handle.Unprepare();
        return nullptr;
    }
    TWDBExprToken* Execute(TWDBExprToken* node);
    TWDBExprToken* ExecuteImmediate(TWDBExprToken* node);
    TWDBExprToken* Open(TWDBExprToken* node);
    TWDBExprToken* Close(TWDBExprToken* node) {
        TWDBStatementValue& handle = Handle(SlotOf(node, 0));
        FFetchStates->erase(&handle);
        handle.CloseCursor();
        return nullptr;
    }
    // Runs the handle's statement; a result cursor starts before its first row.
    void ExecuteHandle(TWDBExprToken* name, TWDBExprToken* arguments) {
        TWDBStatementValue& handle = Handle(name);
        // Drops the old position before running, so a statement that fails does not leave an entry
        // for the previous cursor.
        FFetchStates->erase(&handle);
        handle.Execute(arguments, name->Line(), name->Column());
        // A statement without a result cursor gets no entry. With one, the position is set to
        // before the first row although the cursor itself already stands on that row, so that the
        // first FETCH NEXT reads row one and not row two.
        if (handle.Cursor() != nullptr) {
            (*FFetchStates)[&handle] = {TWDBFetchPosition::BeforeFirst, handle.Cursor()};
        }
    }
    TWDBExprToken* Fetch(TWDBExprToken* node);
    TWDBExprToken* InsertRow(TWDBExprToken* node);
    TWDBExprToken* UpdateRow(TWDBExprToken* node);
    TWDBExprToken* DeleteRow(TWDBExprToken* node);
    TWDBExprToken* Refresh(TWDBExprToken* node);

    TWDBLocalExprEvaluator& E;
    // The evaluator's (OPEN and EXECUTE set what FETCH reads).
    std::unordered_map<const TWDBStatementValue*, TWDBFetchState>* FFetchStates;
    // The context's database as the execution layer's.
    TWDBCastCache<TWDBExecutionDatabase>& FDatabases;
};

// Where EXECUTE IMMEDIATE reports its statement's errors: found only for a prepare or an error.
const TWDBExprToken* ImmediateTextPosition(TWDBExprToken* text) {
    const TWDBExprToken* first = GetFirstToken(text);
    return first != nullptr ? first : text;
}

// Several ids may share one method: CASE and IF both use Branch, and the four flow statements use
// Flow. A new statement needs its method and an entry here, or the table has no handler for it
// from this class.
void THandlers::Install(TWDBStatementHandlerTable& table) {
    table.Set(psm::Abort, &Run<&THandlers::Abort>);
    table.Set(psm::Call, &Run<&THandlers::Call>);
    table.Set(psm::Case, &Run<&THandlers::Branch>);
    table.Set(psm::If, &Run<&THandlers::Branch>);
    table.Set(psm::Loop, &Run<&THandlers::Loop>);
    table.Set(psm::While, &Run<&THandlers::While>);
    table.Set(psm::Repeat, &Run<&THandlers::Repeat>);
    for (uint16_t id : {psm::Iterate, psm::Leave, psm::Raise, psm::Retry}) {
        table.Set(id, &Run<&THandlers::Flow>);
    }
    table.Set(192, &Run<&THandlers::Nothing>);
    table.Set(psm::Set, &Run<&THandlers::Set>);
    table.Set(psm::SetLogMessage, &Run<&THandlers::SetLogMessage>);
    table.Set(psm::SetStatusMessage, &Run<&THandlers::SetStatusMessage>);
    table.Set(psm::SetProgress, &Run<&THandlers::SetProgress>);
    table.Set(psm::StartTransaction, &Run<&THandlers::StartTransaction>);
    table.Set(psm::Commit, &Run<&THandlers::Commit>);
    table.Set(psm::Rollback, &Run<&THandlers::Rollback>);
    table.Set(psm::Use, &Run<&THandlers::Use>);
    table.Set(psm::Prepare, &Run<&THandlers::Prepare>);
    table.Set(psm::Unprepare, &Run<&THandlers::Unprepare>);
    table.Set(psm::Execute, &Run<&THandlers::Execute>);
    table.Set(psm::ExecuteImmediate, &Run<&THandlers::ExecuteImmediate>);
    table.Set(psm::Open, &Run<&THandlers::Open>);
    table.Set(psm::Close, &Run<&THandlers::Close>);
    table.Set(psm::Fetch, &Run<&THandlers::Fetch>);
    table.Set(psm::Insert, &Run<&THandlers::InsertRow>);
    table.Set(psm::Update, &Run<&THandlers::UpdateRow>);
    table.Set(psm::Delete, &Run<&THandlers::DeleteRow>);
    table.Set(psm::Refresh, &Run<&THandlers::Refresh>);
}

// ---- control ------------------------------------------------------------------------------------

TWDBExprToken* THandlers::Branch(TWDBExprToken* node) {
    TWDBExprToken* conditions = SlotOf(node, 0);
    TWDBExprToken* blocks = SlotOf(node, 1);
    TWDBExprToken* result = nullptr;
    const int32_t count = conditions != nullptr ? conditions->ItemCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
        TWDBExprToken* condition = conditions->Item(i);
        // A null condition marks the ELSE branch. With conditions (a, b, null) and blocks (x, y,
        // z), a true b returns y's flow at once, while a and b both false reach the null entry and
        // run z. Its flow is held in result and returned when the list is finished.
        if (condition == nullptr) {
            result = E.ExecuteBlock(SlotOf(blocks, i));
            if (Stopped()) {
                return result;
            }
            continue;
        }
        E.EvaluateCondition(condition);
        // A stop raised while the condition was evaluated makes its value irrelevant, so no block
        // runs.
        if (Stopped()) {
            return nullptr;
        }
        if (IsTrue(condition)) {
            return E.ExecuteBlock(SlotOf(blocks, i));
        }
    }
    return result;
}

// Writes result only when it returns false. A body that completed, or an ITERATE aimed at this
// loop, gives true. A LEAVE of this loop gives false with null, so the statement after the loop
// runs next; a LEAVE naming an outer loop gives false with that node, which the outer loop's own
// RunPass then matches.
bool THandlers::RunPass(TWDBExprToken* loop, TWDBExprToken* body, TWDBExprToken*& result) {
    TWDBExprToken* flow = E.ExecuteBlock(body);
    // Tested before the flow is looked at, because otherwise an ITERATE or a completed body would
    // start another pass despite the stop request.
    if (Stopped()) {
        result = flow;
        return false;
    }
    if (flow == nullptr || (flow->Reference() == loop && flow->SubKind() == psm::Iterate)) {
        return true;
    }
    // A LEAVE of this loop ends here; a flow aimed further out passes on.
    result = flow->Reference() != loop ? flow : nullptr;
    return false;
}

TWDBExprToken* THandlers::Loop(TWDBExprToken* node) {
    TWDBExprToken* result = nullptr;
    // The body is empty because RunPass does all the work. LOOP has no condition, so it ends
    // through a LEAVE, a flow aimed further out, a stop request or an exception.
    while (RunPass(node, SlotOf(node, 0), result)) {
    }
    return result;
}

TWDBExprToken* THandlers::While(TWDBExprToken* node) {
    TWDBExprToken* condition = SlotOf(node, 0);
    TWDBExprToken* result = nullptr;
    for (;;) {
        // Evaluated anew before every pass, so the body may not run at all. Ending on the
        // condition returns null, as no flow is under way at that point.
        E.EvaluateCondition(condition);
        if (Stopped() || !IsTrue(condition)) {
            return nullptr;
        }
        if (!RunPass(node, SlotOf(node, 1), result)) {
            return result;
        }
    }
}

TWDBExprToken* THandlers::Repeat(TWDBExprToken* node) {
    TWDBExprToken* condition = SlotOf(node, 1);
    TWDBExprToken* result = nullptr;
    for (;;) {
        // The body comes before the condition, so it runs at least once. An ITERATE of this loop
        // makes RunPass return true and so still reaches the UNTIL test below instead of skipping
        // it.
        if (!RunPass(node, SlotOf(node, 0), result)) {
            return result;
        }
        E.EvaluateCondition(condition);
        if (Stopped() || IsTrue(condition)) {
            // An ITERATE aimed at this loop ends here too: it has no list to reach above.
            return nullptr;
        }
    }
}

// ---- assignments and messages -------------------------------------------------------------------

TWDBExprToken* THandlers::Set(TWDBExprToken* node) {
    // Pairs are handled strictly in order, evaluation and assignment together. In SET a = 1, b = a
    // the second right side is evaluated after a has received 1.
    for (int32_t i = 0; i < node->ItemCount(); ++i) {
        TWDBExprToken* pair = node->Item(i);
        if (pair == nullptr || pair->Left() == nullptr || pair->Right() == nullptr) {
            continue;
        }
        // The left side is evaluated as well, so that its token leads to the value to be written.
        // The target pointer is fetched only after the right side has been evaluated.
        E.Evaluate(pair->Left());
        const TWDBValue& value = ValueOf(pair->Right());
        TWDBValue* target = TWDBExprEvaluator::TokenValue(pair->Left());
        if (target == nullptr) {
            RaiseStatementNotExecutable();
        }
        target->Assign(value);
    }
    return nullptr;
}

TWDBExprToken* THandlers::SetLogMessage(TWDBExprToken* node) {
    // Evaluated even when no listener is set, so an expression that cannot be evaluated raises in
    // either case. NULL is reported as an empty text.
    const TWDBValue& value = ValueOf(SlotOf(node, 0));
    if (Context().OnLogMessage) {
        Context().OnLogMessage(value.IsNull() ? std::u16string() : value.GetAsString());
    }
    return nullptr;
}

TWDBExprToken* THandlers::SetStatusMessage(TWDBExprToken* node) {
    const TWDBValue& value = ValueOf(SlotOf(node, 0));
    if (Context().OnStatusMessage) {
        Context().OnStatusMessage(value.IsNull() ? std::u16string() : value.GetAsString());
    }
    return nullptr;
}

TWDBExprToken* THandlers::SetProgress(TWDBExprToken* node) {
    const TWDBValue& value = ValueOf(SlotOf(node, 0));
    if (Context().OnProgress) {
        // NULL is reported as 0. The listener's answer is written to the flag either way: false
        // sets Aborted just as ABORT does, and true writes false.
        const bool cont = Context().OnProgress(value.IsNull() ? 0 : value.GetAsInteger());
        Context().Aborted = !cont;
    }
    return nullptr;
}

// ---- transactions and database ------------------------------------------------------------------

TWDBExprToken* THandlers::StartTransaction(TWDBExprToken* node) {
    std::vector<std::u16string> tables;
    if (TWDBExprToken* list = SlotOf(node, 0)) {
        for (int32_t i = 0; i < list->ItemCount(); ++i) {
            const TWDBValue& value = ValueOf(list->Item(i));
            // The text is copied into the list at once, since value refers to a token and the next
            // name is evaluated before the transaction starts.
            tables.push_back(value.GetAsString());
        }
    }
    // -1 stands for no timeout given and is passed on both when the expression is absent and when
    // it evaluates to NULL.
    int32_t timeout = -1;
    if (TWDBExprToken* expression = SlotOf(node, 1)) {
        const TWDBValue& value = ValueOf(expression);
        timeout = value.IsNull() ? -1 : value.GetAsInteger();
    }
    Database().StartTransaction(tables, timeout);
    return nullptr;
}

TWDBExprToken* THandlers::Use(TWDBExprToken* node) {
    if (E.Context() == nullptr) {
        // Preparing outside any execution: nothing to switch.
        return nullptr;
    }
    TWDBEvaluatorContext& context = Context();
    // Runs before the name is looked at, so USE without a name does nothing more than this. It
    // also means the comparison below is made with the restored database, not with one an earlier
    // USE switched to.
    context.RestoreDatabase();
    TWDBExprToken* name = SlotOf(node, 0);
    if (name == nullptr || name->Name().empty()) {
        return nullptr;
    }
    TWDBExecutionDatabase& current = Database();
    // Naming the database already in use, in any letter case, opens nothing: in a database called
    // Sales, USE sales returns here.
    if (EqualTextNoCase(name->Name(), current.Catalog().GetName())) {
        return nullptr;
    }
    TWDBDatabaseManager* opened = current.Session().OpenDatabase(name->Name());
    context.SetCurrentDatabase(opened);
    return nullptr;
}

// ---- statements and cursors ---------------------------------------------------------------------

TWDBExprToken* THandlers::Prepare(TWDBExprToken* node) {
    TWDBExprToken* text = SlotOf(node, 1);
    const TWDBValue& value = ValueOf(text);
    // Errors in the prepared text are reported relative to the first token of the expression that
    // supplied it, or to the expression itself when it has no first token.
    TWDBExprToken* position = GetFirstToken(text);
    if (position == nullptr) {
        position = text;
    }
    Handle(SlotOf(node, 0)).Prepare(value.GetAsString(), position->Line(), position->Column());
    return nullptr;
}

TWDBExprToken* THandlers::Execute(TWDBExprToken* node) {
    TWDBExprToken* name = SlotOf(node, 0);
    TWDBExprToken* arguments = SlotOf(node, 1);
    // Arguments are evaluated before ExecuteHandle touches the handle, so an argument that raises
    // leaves the cursor's recorded FETCH position as it was.
    if (arguments != nullptr) {
        E.EvaluateArguments(arguments);
    }
    ExecuteHandle(name, arguments);
    return nullptr;
}

TWDBExprToken* THandlers::Open(TWDBExprToken* node) {
    TWDBExprToken* name = SlotOf(node, 0);
    TWDBExprToken* arguments = SlotOf(node, 1);
    // Follows the same path as EXECUTE, with the arguments evaluated first and the position reset
    // by ExecuteHandle.
    if (arguments != nullptr) {
        E.EvaluateArguments(arguments);
    }
    ExecuteHandle(name, arguments);
    return nullptr;
}

// Works in a fixed order: secure the text, evaluate the arguments, take a kept statement or
// prepare a new one, bind, execute, copy output arguments back, and finally keep the statement if
// it qualifies.
TWDBExprToken* THandlers::ExecuteImmediate(TWDBExprToken* node) {
    TWDBExprToken* text = SlotOf(node, 0);
    // A constant text (the usual case) is read in place, and only to be prepared: a statement
    // kept for this node was prepared from this very text. Anything else is copied before the
    // arguments are evaluated, as they might change it.
    const TWDBValue& textValue = ValueOf(text);
    std::u16string copied;
    std::u16string_view sql;
    const TWDBValue& stored = textValue.NativeSource();
    // All four tests must hold before the text may be read straight from the constant's stored
    // characters. A NULL constant or one in another character set goes through GetAsString
    // instead. When in place, sql stays empty until a prepare needs it.
    const bool inPlace = text->Kind() == tk::Constant &&
                         textValue.DataType() == TWDBDataType::Char &&
                         textValue.CharSet() == kCharSetUnicode && !stored.IsNull();
    if (!inPlace) {
        copied = textValue.GetAsString();
        sql = copied;
    }
    TWDBExprToken* arguments = SlotOf(node, 1);
    if (arguments != nullptr) {
        E.EvaluateArguments(arguments);
    }
    TWDBExecutionDatabase& database = Database();
    // A trigger body (or a directly called procedure's) inside a transaction runs the statement
    // it kept from its last run of this node when nothing it was prepared against changed.
    // Only in the body's own database: a database a USE opened closes with the statements it
    // registered.
    TWDBDynamicStatements* kept =
        Context().Database == Context().DefaultDatabase ? Context().DynamicStatements : nullptr;
    // An in-place constant passes nullopt because its node cannot hold a different text from the
    // one kept. A computed text is passed along, since the same node may produce another statement
    // on its next run.
    TWDBLocalStatementManager* reused =
        kept != nullptr
            ? kept->Acquire(node, inPlace ? std::nullopt : std::optional<std::u16string_view>(sql),
                            database, database.Session().CurrentUser())
            : nullptr;
    // Declared outside the try block so that it spans the whole run and is still released when the
    // statement raises. It gets null for a freshly prepared statement, which is not in the kept
    // set.
    const TWDBDynamicStatements::TRun run(reused != nullptr ? kept : nullptr, node);
    std::unique_ptr<TWDBLocalStatementManager> prepared;
    if (reused == nullptr) {
        // The text outlives the run it is kept for only as a copy.
        if (inPlace) {
            const char16_t* data = nullptr;
            int32_t count = 0;
            stored.GetWideCharData(data, count);
            copied.assign(data, static_cast<size_t>(std::max(count, 0)));
            sql = copied;
        }
        const TWDBExprToken* at = ImmediateTextPosition(text);
        // Stands outside the try block: errors from preparing are not rewrapped by the catch
        // below, so the position is handed over here. The pointer is owned by prepared and freed
        // on return unless Keep takes it.
        prepared.reset(database.PrepareStatementAt(sql, at->Line(), at->Column()));
    }
    TWDBLocalStatementManager& statement = reused != nullptr ? *reused : *prepared;
    try {
        E.AssignArguments(arguments, statement.Params());
        // The cursor is owned inside the try block and the statement outside it, so the cursor is
        // destroyed first.
        std::unique_ptr<TWDBCursor> cursor(statement.Execute());
        E.CopyBackArguments(arguments, statement.Params());
        // Only row writes are kept: a query's cursor or another statement's effects are not
        // meant to outlive their run.
        const uint16_t kind = prepared != nullptr ? prepared->ExecutionKind() : 0;
        if (kept != nullptr &&
            (kind == st::Insert || kind == st::Update || kind == st::Delete)) {
            // The user the statement ran for: the caller's again once it ended.
            kept->Keep(node, std::move(prepared), sql, database, database.Session().CurrentUser());
        }
    } catch (const std::exception& e) {
        RaiseImmediateStatementError(text, e);
    }
    return nullptr;
}

TWDBValue& THandlers::ColumnValue(TWDBStatementValue& handle, TWDBExprToken* name,
                                  int32_t index) {
    // Needs an open cursor, as the pointer is used unchecked; callers check the handle first. The
    // result lies in the handle's row buffer, so assigning to it changes nothing in the cursor
    // until InsertRow or UpdateRow passes the buffer on.
    TWDBColumns& columns = handle.Cursor()->Columns();
    TWDBColumn* column = nullptr;
    if (name != nullptr) {
        column = static_cast<TWDBColumn*>(columns.FindByName(ValueOf(name).GetAsString(), true));
    } else {
        // Positions count the columns a query shows, not the internal row identifier.
        column = handle.VisibleColumn(index);
    }
    // An unknown name and a position beyond the visible columns both end up as a null value and
    // raise below.
    TWDBValue* value = column != nullptr ? handle.Row()->Values().Item(column->Index()) : nullptr;
    if (value == nullptr) {
        RaiseStatementNotExecutable();
    }
    return *value;
}

TWDBExprToken* THandlers::Fetch(TWDBExprToken* node) {
    TWDBExprToken* orientation = SlotOf(node, 0);
    TWDBStatementValue& handle = Handle(SlotOf(node, 1));
    handle.CheckCursorOpen(node->Line(), node->Column());
    TWDBCursor& cursor = *handle.Cursor();
    TWDBFetchState& state = (*FFetchStates)[&handle];
    // A missing entry was just created with a null cursor, and an outdated one names another
    // cursor. Both are treated as standing on a row, so a NEXT from here steps to the following
    // row instead of rereading the first.
    if (state.Cursor != &cursor) {
        state = {TWDBFetchPosition::OnRow, &cursor};
    }
    const TWDBFetchPosition from = state.Position;
    const int32_t how = orientation != nullptr ? orientation->Options() : kFetchNext;
    // Evaluated on demand, since only ABSOLUTE and RELATIVE carry a count. NULL counts as 0.
    const auto count = [&]() {
        const TWDBValue& value = ValueOf(SlotOf(orientation, 0));
        return value.IsNull() ? 0 : value.GetAsInteger();
    };
    // NEXT and PRIOR step off the ends rather than reading the end row again; the others land
    // on a row (RELATIVE stops on the end row it runs into).
    TWDBFetchPosition to = TWDBFetchPosition::OnRow;
    // With three rows and a fresh OPEN, NEXT reads rows 1, 2 and 3, and the fourth NEXT finds no
    // row and moves to AfterLast. Another NEXT stays there without touching the cursor, while
    // PRIOR then reads row 3 again through LastRow.
    switch (how) {
        case kFetchNext:
            if (from == TWDBFetchPosition::AfterLast ||
                !(from == TWDBFetchPosition::BeforeFirst ? cursor.FirstRow()
                                                         : cursor.NextVisibleRow())) {
                to = TWDBFetchPosition::AfterLast;
            }
            break;
        case kFetchPrior:
            if (from == TWDBFetchPosition::BeforeFirst ||
                !(from == TWDBFetchPosition::AfterLast ? cursor.LastRow()
                                                       : cursor.PriorVisibleRow())) {
                to = TWDBFetchPosition::BeforeFirst;
            }
            break;
        case kFetchFirst:
            cursor.FirstRow();
            break;
        case kFetchLast:
            cursor.LastRow();
            break;
        case kFetchAbsolute:
            LocalCursor(handle).SetToSequenceNumber(count());
            break;
        case kFetchRelative: {
            const int32_t n = count();
            // Zero steps keep the position: on a row the row is read again, and off either end
            // nothing is returned.
            if (n == 0) {
                to = from;
                break;
            }
            // Entering the rows from outside uses up one step. RELATIVE 3 before the first row
            // goes to row 1 with i = 1 and then moves twice, to row 3. RELATIVE -2 after the last
            // of five rows goes to row 5 and then moves once, to row 4.
            int32_t i = 0;
            if (n > 0 && from == TWDBFetchPosition::BeforeFirst) {
                cursor.FirstRow();
                ++i;
            } else if (n < 0 && from == TWDBFetchPosition::AfterLast) {
                cursor.LastRow();
                ++i;
            }
            // The sign of n picks the loop: for a negative n this test fails at once, and for a
            // positive n the next one does.
            for (; i < n && !cursor.IsEOF(); ++i) {
                cursor.NextVisibleRow();
            }
            for (; i < -n && !cursor.IsBOF(); ++i) {
                cursor.PriorVisibleRow();
            }
            break;
        }
        case kFetchCurrent:
            // Reads the row it stands on; before the first row that is the first one.
            if (from == TWDBFetchPosition::BeforeFirst) {
                to = cursor.FirstRow() ? TWDBFetchPosition::OnRow : TWDBFetchPosition::AfterLast;
            } else {
                to = from;
            }
            break;
        default:
            to = from;
            break;
    }
    // Stored before any target is evaluated, so if an assignment raises, the recorded position
    // still agrees with where the cursor now stands.
    state.Position = to;
    if (to != TWDBFetchPosition::OnRow) {
        // No row: the targets keep their values.
        return nullptr;
    }
    cursor.GetCurrentRow(*handle.Row(), false);
    TWDBExprToken* pairs = SlotOf(node, 2);
    const int32_t pairCount = pairs != nullptr ? pairs->ItemCount() : 0;
    for (int32_t i = 0; i < pairCount; ++i) {
        TWDBExprToken* pair = pairs->Item(i);
        // In a pair, Left is the optional column name and Right the target variable. Without a
        // name the pair's index selects the column, so the third unnamed target receives the third
        // visible column.
        if (pair == nullptr || pair->Right() == nullptr) {
            handle.RaiseColumnCountMismatch(u"FETCH", node->Line(), node->Column());
        }
        E.Evaluate(pair->Right());
        TWDBValue* target = TWDBExprEvaluator::TokenValue(pair->Right());
        const TWDBValue& source = ColumnValue(handle, pair->Left(), i);
        if (target == nullptr) {
            RaiseStatementNotExecutable();
        }
        target->Assign(source);
    }
    return nullptr;
}

TWDBExprToken* THandlers::InsertRow(TWDBExprToken* node) {
    TWDBStatementValue& handle = Handle(SlotOf(node, 0));
    handle.CheckCursorOpen(node->Line(), node->Column());
    TWDBCursorRow& row = *handle.Row();
    // The buffer is the one FETCH fills. Without clearing it, columns missing from the list would
    // be inserted with the values of the row last fetched.
    row.ClearValues();
    TWDBExprToken* pairs = SlotOf(node, 1);
    for (int32_t i = 0; pairs != nullptr && i < pairs->ItemCount(); ++i) {
        TWDBExprToken* pair = pairs->Item(i);
        if (pair == nullptr || pair->Right() == nullptr) {
            handle.RaiseColumnCountMismatch(u"INSERT", node->Line(), node->Column());
        }
        const TWDBValue& value = ValueOf(pair->Right());
        ColumnValue(handle, pair->Left(), i).Assign(value);
    }
    LocalCursor(handle).InsertRow(row);
    return nullptr;
}

TWDBExprToken* THandlers::UpdateRow(TWDBExprToken* node) {
    TWDBStatementValue& handle = Handle(SlotOf(node, 0));
    // Asks for an active row, where INSERT needs no more than an open cursor.
    handle.CheckActiveRow(node->Line(), node->Column());
    TWDBLocalCursor& cursor = LocalCursor(handle);
    TWDBCursorRow& row = *handle.Row();
    // Loads the current row first, so that columns missing from the SET list go back with the
    // values they had.
    cursor.GetCurrentRow(row, true);
    try {
        TWDBExprToken* pairs = SlotOf(node, 1);
        for (int32_t i = 0; pairs != nullptr && i < pairs->ItemCount(); ++i) {
            TWDBExprToken* pair = pairs->Item(i);
            const TWDBValue& value = ValueOf(pair->Right());
            ColumnValue(handle, pair->Left(), i).Assign(value);
        }
        cursor.UpdateRow(row);
    } catch (...) {
        // Covers a failing expression or column lookup as well as a failing write: the row
        // obtained above is cancelled, and the original exception continues unchanged.
        cursor.CancelRow(row);
        throw;
    }
    return nullptr;
}

TWDBExprToken* THandlers::DeleteRow(TWDBExprToken* node) {
    TWDBStatementValue& handle = Handle(SlotOf(node, 0));
    handle.CheckActiveRow(node->Line(), node->Column());
    TWDBLocalCursor& cursor = LocalCursor(handle);
    cursor.DeleteRow(*handle.Row());
    // Reloads the buffer from wherever the cursor stands after the delete, so it does not keep
    // showing the deleted row.
    cursor.GetCurrentRow(*handle.Row(), false);
    return nullptr;
}

TWDBExprToken* THandlers::Refresh(TWDBExprToken* node) {
    TWDBStatementValue& handle = Handle(SlotOf(node, 0));
    handle.CheckCursorOpen(node->Line(), node->Column());
    // The recorded FETCH position is left as it was, so the next FETCH continues from it.
    LocalCursor(handle).Refresh();
    return nullptr;
}

}  // namespace

void RaiseImmediateStatementError(TWDBExprToken* text, const std::exception& e) {
    const TWDBExprToken* at = ImmediateTextPosition(text);
    const int32_t line = at->Line();
    const int32_t column = at->Column();
    // An engine error keeps its code and its plain error text inside the new message. The position
    // is passed twice on purpose: once as the location of the error and once as text for the
    // message.
    if (const auto* engine = dynamic_cast<const EWDBException*>(&e)) {
        RaiseWDBErrorAt(engine->ErrorCode(), line, column, texts::kStatement,
                        {IntegerToStr(line), IntegerToStr(column), engine->ErrorText()});
    }
    RaiseWDBErrorAt(kErrorStatement, line, column, texts::kStatement,
                    {IntegerToStr(line), IntegerToStr(column), ExceptionErrorText(e)});
}

void InstallPSMHandlers(TWDBStatementHandlerTable& table) {
    THandlers::Install(table);
}

}  // namespace wrendb
