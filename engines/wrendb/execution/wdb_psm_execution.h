#pragma once
// Running SQL/PSM bodies: the block and statement executor of `TWDBLocalExprEvaluator` (its
// members are declared with the evaluator and defined in wdb_psm_execution.cpp), and
// `TWDBStatementValue`, the handle a declared statement or cursor is bound to.
//
// Flow control travels as returned nodes, never as exceptions: a LEAVE, ITERATE or RETRY node
// passes up through the statement lists until it reaches the list its target owns (a loop
// handler matches its own). A RAISE stops its list at once; a plain RAISE re-raises the
// exception being handled.
//
// Exceptions: only engine exceptions (`EWDBException`) reach an EXCEPTION list; any other
// passes every block unchanged (FINALLY lists and undeclaration still run). While an EXCEPTION
// list runs, the context's CurrentException points at a copy the block keeps; the one current
// before comes back when the list ends, on every path.
//
// Recursion: every declaration sets its node's holder aside before binding a fresh one and puts
// it back when the block ends, so each activation of a routine works on its own variables.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/sql/wdb_bound_object.h"

namespace wrendb {

class TWDBColumn;
class TWDBCursor;
class TWDBCursorRow;
class TWDBDatabaseManager;
class TWDBExecutionDatabase;
class TWDBExprToken;
class TWDBLocalExprEvaluator;
class TWDBLocalStatementManager;

// A body that only hands columns of its trigger's rows to one dynamic statement,
//   BEGIN DECLARE i BIGINT DEFAULT NEWROW.ID; ... EXECUTE IMMEDIATE 'text' USING i, ...; END
// every declaration a plain variable whose DEFAULT is a column of NEWROW or OLDROW, every variable
// an argument, every argument such a variable, the text a constant, and nothing else in the block
// (no other statement, handler or RETURN). Such a body's variables are read by nothing but the
// statement's parameters: a firing may copy the columns into the parameters directly and never
// declare them (TWDBLocalExprEvaluator::RunImmediateBody); the copies back into them are lost
// with the block either way. The nodes belong to the body's tree, which must outlive the value.
struct TWDBImmediateBody {
    struct TArgument {
        TWDBExprToken* Name = nullptr;     // the variable's declared name
        TWDBExprToken* Default = nullptr;  // its DEFAULT, a row column reference
        bool OldRow = false;               // whether the column is OLDROW's (else NEWROW's)
    };
    TWDBExprToken* Statement = nullptr;  // the EXECUTE IMMEDIATE node
    TWDBExprToken* Text = nullptr;       // its constant text
    std::vector<TArgument> Arguments;    // one per USING argument, in order

    // The form of the body of routine or trigger root, or null when the body has another shape.
    static std::unique_ptr<TWDBImmediateBody> Of(const TWDBExprToken* root);
};

// Whether a trigger's row declaration named name stands for the row as it was (OldRow) rather
// than the row written (NewRow).
bool NamesOldRow(std::u16string_view name);

// The handle of a statement declared in a body (DECLARE s STATEMENT, or the statement of a
// cursor): the prepared statement, its last result cursor and the cursor's current row. Not a
// data value: the node holding it reads as no value.
class TWDBStatementValue : public TWDBBoundObject {
public:
    TWDBStatementValue(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& token);
    ~TWDBStatementValue() override;
    TWDBStatementValue(const TWDBStatementValue&) = delete;
    TWDBStatementValue& operator=(const TWDBStatementValue&) = delete;

    // Unprepares, then prepares text in the context's current database; compile errors carry
    // line and column.
    void Prepare(std::u16string_view text, int32_t line, int32_t column);
    // Runs the prepared statement with the evaluated arguments (assigned to its parameters,
    // output ones copied back); a query's result cursor is kept, standing on its first row.
    // Errors: 900 unprepared; the statement's own errors keep their code and are reported as
    // "An error occurred with the statement at line L and column C (...)".
    void Execute(TWDBExprToken* arguments, int32_t line, int32_t column);
    // Frees the row and the result cursor.
    void CloseCursor() noexcept;
    // Frees the row and hands the result cursor over (null when none); the statement stays
    // and must outlive the cursor.
    std::unique_ptr<TWDBCursor> TakeCursor() noexcept;
    void Unprepare() noexcept;

    // 1000 "... cursor <name> at line L and column C (An attempt was made to access a closed
    // cursor)" without a result cursor; "(The cursor has no active row)" without a current row;
    // 900 "... (An attempt was made to execute the unprepared statement <name>)".
    void CheckCursorOpen(int32_t line, int32_t column) const;
    void CheckActiveRow(int32_t line, int32_t column) const;
    void CheckPrepared(int32_t line, int32_t column) const;
    [[noreturn]] void RaiseColumnCountMismatch(std::u16string_view target, int32_t line,
                                               int32_t column) const;

    // The result cursor's columns a query shows (not the internal row identifier): their
    // number, and the one at a 0-based position (null past the last).
    int32_t VisibleColumnCount() const;
    TWDBColumn* VisibleColumn(int32_t index) const;

    bool Prepared() const noexcept { return FStatement != nullptr; }
    TWDBCursor* Cursor() const noexcept { return FCursor.get(); }
    TWDBCursorRow* Row() const noexcept { return FRow.get(); }
    TWDBLocalStatementManager* Statement() const noexcept { return FStatement; }
    const std::u16string& Name() const;

    // Asked of the statement at each execution (a cursor declaration sets it).
    bool SensitiveRequest = true;

private:
    [[noreturn]] void RaiseCursorError(std::u16string_view text, int32_t line,
                                       int32_t column) const;

    TWDBLocalExprEvaluator& FEvaluator;
    TWDBExprToken& FToken;
    TWDBLocalStatementManager* FStatement = nullptr;
    std::unique_ptr<TWDBCursor> FCursor;
    std::unique_ptr<TWDBCursorRow> FRow;
};

// The statement handle of a cursor declared WITH RETURN after the body ran: detached from the
// node reference points at. With keep and an open cursor the handle is handed over (it owns the
// cursor and the statement behind it; only its cursor is used from then on, since the tree it
// came from may be freed first); otherwise it is freed and null comes back. Null for a null
// reference.
std::unique_ptr<TWDBStatementValue> ExtractResultCursor(TWDBExprToken* reference, bool keep);

// The database as one that runs statements; 900 when there is none or it runs no statements here.
TWDBExecutionDatabase& ExecutionDatabaseOf(TWDBDatabaseManager* database);
// The context's current database, as ExecutionDatabaseOf answers for it.
TWDBExecutionDatabase& CurrentExecutionDatabase(TWDBLocalExprEvaluator& evaluator);

// The statement handle a cursor name (kind 18) or statement name (kind 48) refers to; null when
// none is bound.
TWDBStatementValue* StatementValueOf(TWDBExprToken* name);

}  // namespace wrendb
