#pragma once
// `TWDBCursorValue`: the value query execution binds to a table reference of a statement. It
// opens a cursor over the table, keeps the current row, and forwards its value to the current
// row's first cursor column. The join routines below walk such values through the nested loops
// of a FROM clause's joins.
//
// A table reference node carries its join items in item 2: join nodes whose SubKind is the join
// kind (126 a table of the FROM list without JOIN, 132 INNER, 136 LEFT OUTER, 139 RIGHT
// OUTER), whose JoinedTable is the joined table's reference (bound to that table's cursor
// value) and whose Filter is the handle of the join condition's query filter on the joined
// table's cursor.
//
// Opening reaches the session (OpenDatabase, OpenTableCursor) through OnOpenCursor, which the
// execution layer supplies.
//
// Ownership: the value owns its cursor and row; the token is not owned. One session thread.

#include <cstdint>
#include <functional>
#include <memory>

#include "engines/wrendb/foundation/wdb_reference_value.h"
#include "engines/wrendb/sql/wdb_bound_object.h"
#include "engines/wrendb/storage/wdb_cursor.h"

namespace wrendb {

class TWDBExprToken;
class TWDBLocalCursor;

class TWDBCursorValue : public TWDBBoundObject, public TWDBReferenceValue {
public:
    // Opens the cursor of the table the token names (its database, schema and table names).
    using TOpenCursor = std::function<std::unique_ptr<TWDBLocalCursor>(TWDBExprToken& token)>;

    TWDBCursorValue(TWDBExprToken& token, int32_t charSet);
    ~TWDBCursorValue() override;

    bool IsValue() const override { return true; }
    TWDBValue* AsValue() noexcept override { return this; }
    std::u16string GetAsString() const override { return TWDBReferenceValue::GetAsString(); }

    TWDBExprToken& Token() const noexcept { return *FToken; }
    TWDBLocalCursor* Cursor() const noexcept { return FCursor.get(); }
    TWDBCursorRow* Row() const noexcept { return FRow.get(); }
    // The row the table's columns read, numbered as the validator numbered them (null before
    // the cursor is open).
    virtual TWDBValues* ColumnValues() { return FRow ? &FRow->Values() : nullptr; }

    // Refreshes an open cursor, else opens it through OnOpenCursor; then FirstRow and the
    // current row read.
    void Open();
    // The current row's first cursor column; 1000 "An error occurred with the cursor <name> at
    // line <l> and column <c> (An attempt was made to access a closed cursor)" while closed.
    TWDBValue* GetReferencedValue() const override;
    [[noreturn]] void RaiseClosed() const;

    TOpenCursor OnOpenCursor;

    // Kept by the join routines while the value stands where a search by the join condition's
    // unique key put it (no filter active on its cursor): its one row (Found) and whether a
    // step went past it (AtEnd). Cleared when the condition is applied as a filter again.
    struct TKeyedRow {
        bool Active = false;
        bool Found = false;
        bool AtEnd = false;
    };
    TKeyedRow& KeyedRow() noexcept { return FKeyedRow; }

private:
    TKeyedRow FKeyedRow;
    TWDBExprToken* FToken;
    std::unique_ptr<TWDBLocalCursor> FCursor;
    std::unique_ptr<TWDBCursorRow> FRow;
};

// The join routines of nested-loop joins over cursor values. Continue turns false when the
// session's progress asks to stop (with reportProgress). Each answers whether a combination of
// rows was reached.
bool JoinFirstRow(TWDBCursorValue& value, bool reportProgress, bool& proceed);
bool JoinNextRow(TWDBCursorValue& value, bool reportProgress, bool& proceed);

}  // namespace wrendb
