// Design notes
//
// ReorderJoins repeats one pass until a pass accepts nothing: the pass walks the FROM list
// from its second table, keeps the smallest qualifying table seen so far as the candidate
// (ties keep the earlier table), and tries each new candidate as the driver. Trying means
// estimating the joins the old holder drives, moving the candidate to the front (MoveJoin
// turns the INNER join to it round), and estimating the joins it drives there. A move that
// lowers the scan kind, raises the rows (only counted with JOINOPTIMIZECOSTS) or leaves a join
// condition naming a table two or more places behind its holder is undone with MoveJoin's
// keep-position form, which puts the join back at its old number; the numbers of the joins
// are renumbered only once a move is accepted, so that they still name the old positions.
//
// Every accepted move puts a table in front whose row count is below that of the driver the
// pass started with (checked, so that the passes end even when an undo could not restore the
// exact order).

#include "engines/wrendb/execution/wdb_join_order.h"

#include <algorithm>
#include <limits>

#include "engines/wrendb/execution/wdb_execution_plan.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"

namespace wrendb {

namespace {

TWDBExprToken* ItemOrNull(const TWDBExprToken* node, int32_t index) {
    return node != nullptr && index < node->ItemCount() ? node->Item(index) : nullptr;
}

TWDBExprToken* FromList(const TWDBExprToken* query) {
    return ItemOrNull(query, 6);
}

TWDBExprToken* JoinList(const TWDBExprToken* table) {
    return ItemOrNull(table, 2);
}

bool DrivesJoins(const TWDBExprToken* table) {
    const TWDBExprToken* joins = JoinList(table);
    return joins != nullptr && joins->ItemCount() > 0;
}

// The estimate's row count as the node holds it: 32 bits, stopping at the largest.
int32_t ClampRows(int64_t rows) {
    return static_cast<int32_t>(std::clamp<int64_t>(rows, 0, std::numeric_limits<int32_t>::max()));
}

int64_t SaturatedProduct(int64_t a, int64_t b) {
    if (a <= 0 || b <= 0) {
        return 0;
    }
    if (a > std::numeric_limits<int64_t>::max() / b) {
        return std::numeric_limits<int64_t>::max();
    }
    return a * b;
}

// A temporary query filter, removed when it goes out of scope (also on failure).
class TTemporaryFilter {
public:
    TTemporaryFilter(TWDBJoinSources& sources, TWDBExprToken* table, TWDBExprToken* condition,
                     bool useCosts)
        : FSources(sources), FTable(table) {
        FHandle = sources.CreateQueryFilter(table, condition, useCosts, FEstimate);
    }
    ~TTemporaryFilter() { FSources.RemoveFilter(FTable, FHandle); }
    TTemporaryFilter(const TTemporaryFilter&) = delete;
    TTemporaryFilter& operator=(const TTemporaryFilter&) = delete;

    const TWDBJoinSources::TFilterEstimate& Estimate() const noexcept { return FEstimate; }

private:
    TWDBJoinSources& FSources;
    TWDBExprToken* FTable;
    int32_t FHandle = 0;
    TWDBJoinSources::TFilterEstimate FEstimate;
};

// Invariant 1 of the header: some table holds an INNER join to the table, and neither that
// holder nor any table up its chain of INNER joins is the target of a LEFT OUTER join.
bool MayDrive(const TWDBExprToken* query, const TWDBExprToken* table) {
    const TWDBExprToken* holder = FindJoiningTable(query, lt::InnerJoin, table);
    return holder != nullptr && !IsJoinedThroughInner(query, lt::LeftOuterJoin, holder);
}

struct TEstimate {
    int32_t ScanKind = 0;
    int32_t RowCount = 0;
};

TEstimate Estimated(TWDBJoinSources& sources, TWDBExprToken* table, bool useCosts) {
    EstimateJoins(sources, table, useCosts);
    return {table->ScanKind(), table->RowCount()};
}

}  // namespace

void EstimateJoins(TWDBJoinSources& sources, TWDBExprToken* table, bool useCosts) {
    int32_t scanKind = 2;
    int64_t rows = 0;
    table->SetScanKind(scanKind);
    table->SetRowCount(0);
    table->SetEstimatedCost(0);
    TWDBExprToken* joins = JoinList(table);
    const bool countRows = useCosts && sources.GetRowCount(table) > 0;
    for (int32_t j = 0; joins != nullptr && j < joins->ItemCount(); ++j) {
        TWDBExprToken* join = joins->Item(j);
        if (join == nullptr || join->SubKind() == lt::CommaJoin || join->JoinedTable() == nullptr) {
            continue;
        }
        TWDBExprToken* joined = join->JoinedTable();
        TTemporaryFilter filter(sources, joined, ItemOrNull(join, 0), useCosts);
        const TWDBJoinSources::TFilterEstimate& estimate = filter.Estimate();
        if (!DrivesJoins(joined)) {
            scanKind = CombineAndScanKind(scanKind, estimate.ScanKind);
            if (countRows) {
                rows += std::max<int64_t>(estimate.RowCount, 0);
            }
        } else {
            EstimateJoins(sources, joined, useCosts);
            scanKind = CombineAndScanKind(scanKind, joined->ScanKind());
            if (countRows) {
                rows += SaturatedProduct(joined->RowCount(), estimate.RowCount);
            }
        }
        rows = std::min<int64_t>(rows, std::numeric_limits<int32_t>::max());
        table->SetScanKind(scanKind);
        table->SetRowCount(ClampRows(rows));
    }
}

bool ReorderJoins(TWDBJoinSources& sources, TWDBExprToken* query) {
    TWDBExprToken* from = FromList(query);
    if (from == nullptr || from->ItemCount() < 2 || HasNoJoinOptimize(query)) {
        return false;
    }
    const bool useCosts = HasJoinOptimizeCosts(query);
    bool result = false;
    bool repeat = true;
    while (repeat) {
        repeat = false;
        TWDBExprToken* candidate = from->Item(0);
        TWDBExprToken* previous = candidate;
        const int64_t driverRows = sources.GetRowCount(candidate);
        int64_t best = driverRows;
        for (int32_t i = 1; i < from->ItemCount(); ++i) {
            TWDBExprToken* table = from->Item(i);
            if (MayDrive(query, table)) {
                const int64_t rows = sources.GetRowCount(table);
                if (rows < best) {
                    previous = candidate;
                    candidate = table;
                    best = rows;
                }
            }
            if (candidate == from->Item(0)) {
                continue;
            }
            const TEstimate before = Estimated(sources, previous, useCosts);
            MoveJoin(query, lt::InnerJoin, candidate, false);
            RenumberFromTables(query, false);
            const TEstimate after = Estimated(sources, candidate, useCosts);
            // The candidate is smaller than the driver of the pass, so accepted moves end.
            if (after.RowCount <= before.RowCount && after.ScanKind >= before.ScanKind &&
                AllJoinsMovable(query) && sources.GetRowCount(candidate) < driverRows) {
                RenumberFromTables(query, true);
                result = true;
                repeat = true;
                break;
            }
            MoveJoin(query, lt::InnerJoin, previous, true);
            RenumberFromTables(query, false);
            candidate = previous;
            best = sources.GetRowCount(previous);
        }
    }
    return result;
}

bool OrderJoins(TWDBJoinSources& sources, TWDBExprToken* query, TWDBExecutionPlan* plan) {
    if (plan != nullptr) {
        plan->AddJoinsSection(query);
    }
    if (HasNoJoinOptimize(query)) {
        if (plan != nullptr) {
            plan->AddNoJoinOptimize();
        }
        return false;
    }
    if (plan != nullptr) {
        plan->AddJoinOrderingAttempt();
    }
    const bool reordered = ReorderJoins(sources, query);
    if (plan != nullptr) {
        plan->AddJoinOrderingResult(query, reordered);
    }
    return reordered;
}

}  // namespace wrendb
