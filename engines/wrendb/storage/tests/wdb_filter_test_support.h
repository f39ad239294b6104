#pragma once
// The evaluator hook of the filter tests and benchmarks: column nodes read the row given,
// everything else is the SQL layer's evaluator (the execution layer's evaluator does the same
// with its evaluator context).

#include <cstdint>

#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_evaluator.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/storage/wdb_row_values.h"

namespace wrendb::testing {

// Rows counts the evaluations over a row.
class RowEvaluator : public TWDBExprEvaluator {
public:
    using TWDBExprEvaluator::TWDBExprEvaluator;

    const TWDBValue& EvaluateWithRow(TWDBExprToken* token, TWDBRowValues& row) {
        if (BindColumns(token, row)) {
            ++Rows;
        }
        Evaluate(token);
        return *TokenValue(token);
    }

    int64_t Rows = 0;

private:
    bool BindColumns(TWDBExprToken* token, TWDBRowValues& row) {
        if (token == nullptr) {
            return false;
        }
        bool any = false;
        if (token->Kind() == tk::ColumnReference) {
            BindTokenValue(token);
            TokenValue(token)->Assign(*row.Item(token->Number()));
            any = true;
        }
        any = BindColumns(token->Left(), row) || any;
        any = BindColumns(token->Right(), row) || any;
        for (int32_t i = 0; i < token->ItemCount(); ++i) {
            any = BindColumns(token->Item(i), row) || any;
        }
        return any;
    }
};

// Wires the evaluator into a table manager's evaluator hook.
template <typename Manager>
void UseEvaluator(Manager& manager, RowEvaluator& evaluator) {
    manager.OnEvaluate = [&evaluator](auto&, TWDBExprToken* token,
                                      TWDBRowValues& row) -> const TWDBValue& {
        return evaluator.EvaluateWithRow(token, row);
    };
}

}  // namespace wrendb::testing
