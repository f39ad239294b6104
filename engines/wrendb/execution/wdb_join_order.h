#pragma once
// Join ordering of an insensitive query with more than one table in its FROM clause: before
// the rows are generated, a smaller table is tried as the driver of the join, and kept when
// the estimate of the joins it then drives is not worse (no lower scan kind; with
// JOINOPTIMIZECOSTS also no more rows). The estimates come from temporary query filters made
// for the join conditions on the joined tables' cursors; the moves are the join routines of
// engines/wrendb/sql/wdb_expr_tree.h (MoveJoin, RenumberFromTables, AllJoinsMovable).
//
// The query manager reaches its source tables' cursors only through `TWDBJoinSources`, so the
// ordering runs over any tree the validator produced.
//
// Invariants:
//  1. Only a table some table holds an INNER join to can become the driver, and only when
//     neither that holder nor any table up its chain of INNER joins is the target of a LEFT
//     OUTER join: a preserved table of an outer join stays ahead of its inner side, and comma
//     joined tables are never moved to the front.
//  2. A rejected move is undone (the join goes back to its old position), so the tree is the
//     one the caller gave unless ReorderJoins answers true.
//  3. Every temporary filter is removed again, also when the estimate fails.
//
// One session thread at a time.

#include <cstdint>

#include "engines/wrendb/sql/wdb_expr_token.h"

namespace wrendb {

class TWDBExecutionPlan;

// The source tables of a query as the join ordering sees them: a table reference node of the
// query's FROM list stands for its open cursor.
class TWDBJoinSources {
public:
    // The root condition of a query filter, as the filter optimizer analysed it.
    struct TFilterEstimate {
        int32_t ScanKind = 0;  // 2 index scan, 1 mixed, 0 row scan
        int64_t RowCount = 0;
    };

    virtual ~TWDBJoinSources() = default;
    // Rows visible through the filters already applied to the table's cursor.
    virtual int64_t GetRowCount(const TWDBExprToken* tableReference) = 0;
    // Creates a query filter for condition on the table's cursor (costs estimated when
    // useCosts) and answers its handle and its root condition's estimate.
    virtual int32_t CreateQueryFilter(TWDBExprToken* tableReference, TWDBExprToken* condition,
                                      bool useCosts, TFilterEstimate& estimate) = 0;
    virtual void RemoveFilter(TWDBExprToken* tableReference, int32_t handle) noexcept = 0;
};

// Fills the scan kind and row count of table (a FROM table reference) from the joins it
// drives, recursively through joined tables that drive joins of their own; the estimated
// cost is set to 0. Row counts add up only with useCosts and when table's cursor has rows;
// they stop at the largest 32-bit count. Raises what the filters raise.
void EstimateJoins(TWDBJoinSources& sources, TWDBExprToken* table, bool useCosts);

// Re-orders the joins of query (a query node) so that a smaller table drives them (see the
// header comment); answers whether the order changed. Answers false at once when FROM has
// fewer than two tables or NOJOINOPTIMIZE was given.
bool ReorderJoins(TWDBJoinSources& sources, TWDBExprToken* query);

// The join part of preparing a query's sources, with its plan lines when plan is not null:
// the "Joins" section with the declared join list, then either the NOJOINOPTIMIZE line or the
// ordering and its outcome. Answers whether the joins were re-ordered.
bool OrderJoins(TWDBJoinSources& sources, TWDBExprToken* query, TWDBExecutionPlan* plan);

}  // namespace wrendb
