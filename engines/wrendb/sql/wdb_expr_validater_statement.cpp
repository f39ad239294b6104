// Statement validation: the data manipulation statements are bound to their target table and
// typed like queries. INSERT, UPDATE and DELETE hold one query node whose slot 6 lists the
// target table, so their column references resolve against it as a query's do and their
// WHERE conditions are distributed to it.

#include "engines/wrendb/sql/wdb_compiled_expr.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"
#include "engines/wrendb/sql/wdb_expr_validater.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"

namespace wrendb {

// Checks INSERT, UPDATE and DELETE by binding the target table and then typing the columns, values
// and conditions that refer to it. Each handler takes the query in slot 0 of its statement and
// hands it to BindDmlTarget first, since column names resolve against the bound table. Target
// columns are validated before values are matched with them by position, because CheckAssignable
// reads the column's type and may pass it on to a dynamic parameter.
void TWDBExprValidater::RegisterStatementHandlers() {
    FStatementHandlers[st::Insert] = &TWDBExprValidater::ValidateInsert;
    FStatementHandlers[st::Update] = &TWDBExprValidater::ValidateUpdate;
    FStatementHandlers[st::Delete] = &TWDBExprValidater::ValidateDelete;
}

void TWDBExprValidater::BindDmlTarget(TWDBExprToken* query) {
    // A negative number on the parameter list becomes 0; a number that is already zero or higher
    // is kept.
    if (TWDBExprToken* parameters = SlotOf(query, qs::Parameters);
        parameters != nullptr && parameters->Number() < 0) {
        parameters->SetNumber(0);
    }
    // The nested SlotOf calls turn a missing FROM list and an empty one into the same null target,
    // reported below as a missing table name.
    TWDBExprToken* target = SlotOf(SlotOf(query, qs::From), 0);
    if (target == nullptr) {
        ExpectationError(query, u"table name");
    }
    FExpr->BeginDatabaseReference(target);
    FExpr->BindName(target, tk::TableReference);
    FExpr->TableReferenced(target);
    target->SetNumber(0);
}

void TWDBExprValidater::ValidateInsert(TWDBExprToken* statement) {
    TWDBExprToken* query = SlotOf(statement, 0);
    BindDmlTarget(query);
    // No null checks are needed here, as BindDmlTarget has just found this slot filled.
    TWDBExprToken* target = query->Item(qs::From)->Item(0);
    TWDBExprToken* columns = SlotOf(query, qs::SelectList);
    if (columns->ItemCount() == 0) {
        FExpr->ExpandTableColumns(target, columns);
    } else {
        for (int32_t i = 0; i < columns->ItemCount(); ++i) {
            ValidateExpression(columns->Item(i));
        }
    }
    // Counted after the expansion, so an INSERT without a column list is measured against the
    // columns added from the table.
    const int32_t count = columns->ItemCount();
    if (TWDBExprToken* source = SlotOf(query, qs::Source)) {
        ValidateQuery(source);
        if (VisibleColumnCount(source) != count) {
            // Raised at the select list, shown by its first column's expression.
            TWDBExprToken* first = SlotOf(VisibleColumn(source, 0), 0);
            InvalidExpression(first != nullptr ? first : source,
                              u"the number of INSERT values does not match the number of columns");
        }
        // Hidden columns of the source are skipped, so position i means the same column here as in
        // the count above.
        for (int32_t i = 0; i < count; ++i) {
            CheckAssignable(VisibleColumn(source, i), columns->Item(i));
        }
        return;
    }
    // Holds for the VALUES rows only; the guard puts the former mode back when the method ends.
    TRestore<uint16_t> paramMode(FParamMode, pm::InOut);
    TWDBExprToken* rows = SlotOf(query, qs::Values);
    for (int32_t r = 0; rows != nullptr && r < rows->ItemCount(); ++r) {
        TWDBExprToken* row = rows->Item(r);
        RequireKind(row, {tk::RowValue});
        ValidateExpression(row);
        if (row->ItemCount() != count) {
            InvalidExpression(row,
                              u"the number of INSERT values does not match the number of columns");
        }
        for (int32_t j = 0; j < count; ++j) {
            CheckAssignable(row->Item(j), columns->Item(j));
        }
    }
}

void TWDBExprValidater::ValidateUpdate(TWDBExprToken* statement) {
    TWDBExprToken* query = SlotOf(statement, 0);
    BindDmlTarget(query);
    TWDBExprToken* targets = SlotOf(query, qs::SelectList);
    TWDBExprToken* values = SlotOf(query, qs::Values);
    for (int32_t i = 0; targets != nullptr && i < targets->ItemCount(); ++i) {
        TWDBExprToken* target = targets->Item(i);
        ValidateExpression(target);
        // A row value target such as (a, b) must consist of plain column references, just like a
        // single target.
        if (target->Kind() == tk::RowValue) {
            for (int32_t m = 0; m < target->ItemCount(); ++m) {
                RequireKind(target->Item(m), {tk::ColumnReference});
            }
        } else {
            RequireKind(target, {tk::ColumnReference});
        }
    }
    for (int32_t i = 0; values != nullptr && i < values->ItemCount(); ++i) {
        ValidateExpression(values->Item(i));
        // A value without a target at its position is still validated but has no type to be
        // checked against.
        if (TWDBExprToken* target = SlotOf(targets, i)) {
            CheckAssignable(values->Item(i), target);
        }
    }
    ValidateWhere(query);
}

void TWDBExprValidater::ValidateDelete(TWDBExprToken* statement) {
    TWDBExprToken* query = SlotOf(statement, 0);
    BindDmlTarget(query);
    ValidateWhere(query);
}

}  // namespace wrendb
