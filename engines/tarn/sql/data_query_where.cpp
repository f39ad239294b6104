// The WHERE optimizer: after the join analysis has taken the join comparisons and the
// multi-table conditions (the scan condition) out of the WHERE tree, what remains reads one
// table per conjunct. Each execution folds every such condition and either makes it a filter of
// its table's cursor (a record bitmap built before any join runs, served from the indexes as far
// as they go) or tests it on each candidate row (the row condition).
//
// Invariants:
//   1. The WHERE tree itself is never changed by an execution: each condition is folded into a
//      copy, so the values bound into its parameter nodes are seen anew every time, and the
//      plan shows the unfolded text.
//   2. A condition on a table that is the target of a LEFT OUTER join (or below one through
//      inner joins) is never a filter: filtering the table would turn its unmatched rows into
//      NULL rows instead of removing them.
//   3. An optimizable condition is applied in the first pass (before the join order is chosen,
//      so that the record counts the ordering compares are the filtered ones); an
//      un-optimizable one in the second, as a filter only in a join and only while it costs no
//      more than the filters applied before it.
//   4. The filters of one execution are dropped at the start of the next, except the one filter
//      of a single-table UPDATE or DELETE that KeepWhereFilter keeps: RebindWhereFilter gives it
//      the next execution's folded constants when the fold has the same shape. The filter's
//      answer depends only on its tree and the table; the cost estimates taken when it was
//      added only order AND operands and demote some of them to record tests, so a tree without
//      AND answers the same whatever values it was rated with.
//   5. A lower and an upper bound on one column among a filter's conjuncts become one BETWEEN
//      (MergeRangeBounds) before the filter is added, in a rebind as at the first execution:
//      each bound alone would mark an open range to the end of the index, so the set would be
//      built from two long ranges and the cursor's walk span would cover the whole index. BETWEEN
//      is evaluated as the two comparisons, so every record gets the same answer.

#include <algorithm>

#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/cursor/cursor_filter_link.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/data_query.h"
#include "engines/tarn/sql/expression_rewriter.h"
#include "engines/tarn/sql/query_statement.h"

namespace tarn {

namespace {

bool IsComparisonNode(const TExpToken* n) {
    return n != nullptr && (n->Kind == tkBinary || n->Kind == tkStringCompare) &&
           n->Code >= ec::Equal && n->Code <= ec::LessEqual;
}

std::vector<std::string> SplitNames(const std::string& names) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = names.find(';', start);
        parts.push_back(names.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    std::sort(parts.begin(), parts.end(), [](const std::string& a, const std::string& b) {
        return CompareShortText(a, b) < 0;
    });
    return parts;
}

bool HoldsName(const std::vector<std::string>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& n) { return CompareShortText(n, name) == 0; });
}

bool HoldsAll(const std::vector<std::string>& list, const std::vector<std::string>& names) {
    return std::all_of(names.begin(), names.end(),
                       [&](const std::string& n) { return HoldsName(list, n); });
}

}  // namespace

// Merges two ";"-separated lists of correlation names; true when they differ.
bool MergeTableNames(const std::string& a, const std::string& b, std::string& merged) {
    if (a.empty() || b.empty()) {
        merged = a.empty() ? b : a;
        return false;
    }
    if (a.find(';') == std::string::npos && b.find(';') == std::string::npos) {
        if (CompareShortText(a, b) == 0) {
            merged = a;
            return false;
        }
        merged = a + ";" + b;
        return true;
    }
    const std::vector<std::string> first = SplitNames(a);
    const std::vector<std::string> second = SplitNames(b);
    if (first.size() == second.size()) {
        merged = a;
        return !(HoldsAll(first, second) && HoldsAll(second, first));
    }
    const bool firstLonger = first.size() > second.size();
    merged = firstLonger ? a : b;
    return firstLonger ? !HoldsAll(first, second) : !HoldsAll(second, first);
}

// --- Condition chains ----------------------------------------------------------------------------

void TDataQuery::AddWhereCondition(TExpToken* condition) {
    TExpToken* chain = FWhereCondition.release();
    AddConjunct(chain, condition);
    FWhereCondition.reset(chain);
    FHasWhere = true;
}

void TDataQuery::AddScanCondition(TExpToken* condition) {
    TExpToken* chain = FScanCondition.release();
    AddConjunct(chain, condition);
    FScanCondition.reset(chain);
    FHasScanCondition = true;
}

void TDataQuery::AddRowCondition(TExpToken* condition) {
    TExpToken* chain = FRowCondition.release();
    AddConjunct(chain, condition);
    FRowCondition.reset(chain);
}

// --- Table sets ----------------------------------------------------------------------------------

bool TDataQuery::GetConditionTables(const TExpToken* expression, std::string& names) const {
    names.clear();
    if (expression == nullptr) {
        return false;
    }
    switch (expression->Kind) {
        case tkColumn: {
            if (const auto* table = dynamic_cast<const TSourceTable*>(expression->SourceTable)) {
                names = table->FCorrelationName;
            }
            return false;
        }
        case tkUnary:
            return GetConditionTables(expression->Left, names);
        case tkBinary:
        case tkStringCompare: {
            std::string left, right;
            const bool leftComplex = GetConditionTables(expression->Left, left);
            const bool rightComplex = GetConditionTables(expression->Right, right);
            const bool differ = MergeTableNames(left, right, names);
            if (leftComplex || rightComplex) {
                return true;
            }
            if (IsComparisonNode(expression) && ExpTokenTreeHasColumn(expression->Left) &&
                ExpTokenTreeHasColumn(expression->Right)) {
                return false;
            }
            return differ;
        }
        case tkListPredicate:
        case tkFunction: {
            bool complex =
                expression->Code == ec::InSubQuery || expression->Code == ec::NotInSubQuery;
            for (const TExpToken* argument : expression->Arguments) {
                std::string own, merged;
                if (GetConditionTables(argument, own)) {
                    complex = true;
                }
                if (MergeTableNames(names, own, merged)) {
                    complex = true;
                }
                names = merged;
            }
            return complex;
        }
        default:
            return false;
    }
}

bool TDataQuery::IsJoinComparison(const TExpToken* expression) const {
    if (expression == nullptr) {
        return false;
    }
    if (expression->Kind == tkBinary &&
        (expression->Code == ec::And || expression->Code == ec::Or)) {
        return IsJoinComparison(expression->Left) || IsJoinComparison(expression->Right);
    }
    if (IsComparisonNode(expression) && ExpTokenTreeHasColumn(expression->Left) &&
        ExpTokenTreeHasColumn(expression->Right)) {
        std::string left, right, merged;
        GetConditionTables(expression->Left, left);
        GetConditionTables(expression->Right, right);
        return MergeTableNames(left, right, merged);
    }
    return false;
}

// --- Execution -----------------------------------------------------------------------------------

[[gnu::hot]] void TDataQuery::DropWhereFilters() {
    FWhereFilterKept = false;
    for (const auto& table : FSourceTables) {
        for (TFilter* filter : table->FWhereFilters) {
            table->FCursor->DropFilter(filter);
        }
        table->FWhereFilters.clear();
    }
}

namespace {

bool HoldsAnd(const TExpToken* tree) {
    if (tree == nullptr) {
        return false;
    }
    if (tree->Kind == tkBinary && tree->Code == ec::And) {
        return true;
    }
    return HoldsAnd(tree->Left) || HoldsAnd(tree->Right) ||
           std::any_of(tree->Arguments.begin(), tree->Arguments.end(), HoldsAnd);
}

}  // namespace

void TDataQuery::KeepWhereFilter() {
    FWhereFilterKept = false;
    if (PlanWanted() || FSourceTables.size() != 1 || FWhereCondition == nullptr ||
        FScanCondition != nullptr || FRowCondition != nullptr) {
        return;
    }
    const TSourceTable& target = *FSourceTables.front();
    if (target.FWhereFilters.size() != 1) {
        return;
    }
    TExpToken* tree = FilterExpression(*target.FWhereFilters.front());
    if (tree == nullptr || HoldsAnd(tree) || ExpTokenTreeHasSubQuery(tree)) {
        return;
    }
    FWhereFilterKept = true;
}

bool TDataQuery::RebindWhereFilter() {
    if (!FWhereFilterKept || PlanWanted()) {
        return false;
    }
    TSourceTable& target = *FSourceTables.front();
    TDataCursor& cursor = *target.FCursor;
    if (cursor.IndexNumber() != 255 || cursor.RangeActive()) {
        return false;
    }
    TFilter* filter = target.FWhereFilters.front();
    TExpToken* kept = FilterExpression(*filter);
    try {
        TExpTokenTree folded(MergeRangeBounds(FoldConstants(FWhereCondition.get(), this,
                                                            &TDataQuery::GetSourceColumnValue,
                                                            FLocaleID, false, true)));
        if (!SameExpTokenShape(kept, folded.get())) {
            return false;
        }
        // The constants lose their links to the expressions they were folded from: the
        // rebuild must not evaluate those again without the folding rules (clamped integers,
        // trimmed patterns).
        AssignExpTokenConstants(kept, folded.get());
        cursor.SetFilterParams(filter);
    } catch (...) {
        // The filter's constants or set may be half renewed: the next execution builds anew.
        FWhereFilterKept = false;
        throw;
    }
    return true;
}

void TDataQuery::ApplyWhereOptimizer() {
    for (const auto& table : FSourceTables) {
        for (const auto& join : table->FJoins) {
            join->DropFilter();
            join->FPlanWritten = false;
        }
        table->FTableConditionPlanWritten = false;
    }
    DropWhereFilters();
    FRowCondition.reset();
    FFiltersApplied = false;
    FFilterCost = 0;
    if (FWhereCondition != nullptr) {
        WriteWherePlanHeader();
        if (!FLiveResult && !FIndexAggregate) {
            ApplyWhereConditions(true);
        }
    }
    if (FSourceTables.size() > 1) {
        OrderJoins();
    }
    if (FWhereCondition != nullptr) {
        ApplyWhereConditions(false);
    }
    LinkJoinParents();
    if (!PlanWanted()) {
        return;
    }
    if (FScanCondition != nullptr) {
        AddPlanLine("Scan Expression Execution");
        AddPlanLine("-------------------------");
        AddPlanLine("");
        WriteConditionPlan(FScanCondition.get(),
                           "is UN-OPTIMIZED and will be applied to each candidate row in the "
                           "result set as the result set is generated");
    }
    if (FSourceTables.size() > 1) {
        AddPlanLine("Join Execution");
        AddPlanLine("--------------");
        AddPlanLine("");
        if (FJoinOptimizeCosts) {
            AddPlanLine("Costs ARE being taken into account when executing this join");
            AddPlanLine(
                "Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the "
                "optimizer to stop considering costs when optimizing this join");
        } else {
            AddPlanLine("Costs ARE NOT being taken into account when executing this join");
            AddPlanLine(
                "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the "
                "optimizer to consider costs when optimizing this join");
        }
        AddPlanLine("");
    }
}

void TDataQuery::WriteWherePlanHeader() {
    if (!PlanWanted()) {
        return;
    }
    AddPlanLine("WHERE Clause Execution");
    AddPlanLine("----------------------");
    AddPlanLine("");
    if (ExpTokenTreeHasTextSearch(FWhereCondition.get())) {
        AddPlanLine(
            "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero "
            "(0) for any I/O costs");
        AddPlanLine("");
    }
    if (ExpTokenTreeHasNot(FWhereCondition.get())) {
        AddPlanLine(
            "NOTE: Using a NOT operator will force an optimized condition to be "
            "partially-optimized due to the need for an additional record scan to remove deleted "
            "records");
        AddPlanLine("");
    }
}

void TDataQuery::ApplyWhereConditions(bool firstPass) {
    ApplyWhereNode(firstPass, FWhereCondition.get());
}

void TDataQuery::ApplyWhereNode(bool firstPass, TExpToken* node) {
    if (node == nullptr) {
        return;
    }
    std::string names;
    if (GetConditionTables(node, names)) {
        if (node->Kind == tkUnary) {
            ApplyWhereNode(firstPass, node->Left);
        } else if (node->Kind == tkBinary || node->Kind == tkStringCompare) {
            ApplyWhereNode(firstPass, node->Left);
            ApplyWhereNode(firstPass, node->Right);
        } else if (node->Kind == tkListPredicate) {
            RaiseExecError("Internal error: table filter error");
        }
        return;
    }
    TSourceTable* table = FindSourceTable(names);
    if (table == nullptr) {
        RaiseExecError("Internal error: table correlation name " + names +
                       " referenced in WHERE clause is not defined in the FROM clause");
    }
    if (node->Kind == tkUnary || node->Kind == tkBinary || node->Kind == tkStringCompare ||
        node->Kind == tkListPredicate) {
        ApplyTableCondition(firstPass, node, *table);
    }
}

void TDataQuery::WriteConditionPlan(const TExpToken* condition, const std::string& line) {
    if (!PlanWanted()) {
        return;
    }
    AddPlanLine("The expression:");
    AddPlanLine("");
    AddPlanLine(ExpTokenToText(condition));
    AddPlanLine("");
    AddPlanLine(line);
    AddPlanLine("");
}

void TDataQuery::ApplyTableCondition(bool firstPass, TExpToken* condition, TSourceTable& table) {
    TDataCursor& cursor = *table.FCursor;
    auto fold = [&] {
        return TExpTokenTree(FoldConstants(condition, this, &TDataQuery::GetSourceColumnValue,
                                           FLocaleID, false, true));
    };
    TExpTokenTree folded = fold();
    if (FLiveResult) {
        RemapLiveColumns(folded.get());
    }
    const bool joins = FSourceTables.size() > 1;
    const bool outer = joins && HasJoinAncestor(2, &table);
    // The plan's lines are made only when a plan is wanted: a prepared statement run again and
    // again would otherwise build them at every run.
    const bool plan = PlanWanted();
    const auto where = [&] { return " table (" + table.FCorrelationName + ")"; };
    auto asRowCondition = [&](auto line) {
        AddRowCondition(folded.release());
        if (plan) {
            WriteConditionPlan(condition, line());
        }
    };
    const auto outerLine = [&] {
        return "will be applied to each candidate row in the result set as the result set is "
               "generated due to the " +
               table.FTableName + where() + " being the target of an OUTER join";
    };
    const auto rowLine = [&] {
        return "is " + OptimizationLevelText(0) +
               " and will be applied to each candidate row in the " + table.FTableName + where() +
               " as the result set is generated";
    };
    // A live result and the index aggregate take every condition as a filter, so that the
    // cursor's own records and record count are the answer.
    if (!FLiveResult && !FIndexAggregate) {
        const uint8_t level = cursor.OptimizeExpression(folded.get(), false);
        if (level > 0 && !firstPass) {
            return;
        }
        if (level == 0 && firstPass) {
            return;
        }
        if (outer) {
            asRowCondition(outerLine);
            return;
        }
        if (level == 0 && !joins) {
            asRowCondition(rowLine);
            return;
        }
    }
    TExpTokenTree before(plan ? CopyExpTokenTree(folded.get()) : nullptr);
    // A lower and an upper bound on one column become one range of its index (the plan tells
    // the rewrite).
    folded.reset(MergeRangeBounds(folded.release()));
    TExpToken* tree = folded.get();
    TFilter* filter = cursor.AddFilter(this, "", tree, true, nullptr, false, true, false, true);
    folded.release();
    table.FWhereFilters.push_back(filter);
    if (!FLiveResult && !FIndexAggregate && filter->OptimizeLevel() == 0 && FFiltersApplied &&
        tree->EstimatedCost > FFilterCost) {
        // Scanning this table would cost more than the filters applied so far: test the
        // condition on the candidate rows instead.
        table.FWhereFilters.pop_back();
        cursor.DropFilter(filter);
        folded = fold();
        asRowCondition(rowLine);
        return;
    }
    FFiltersApplied = true;
    FFilterCost += tree->EstimatedCost;
    if (plan) {
        const bool rewritten = !SameExpTokenTree(before.get(), tree);
        WriteConditionPlan(condition,
                           std::string(rewritten ? "has been rewritten and is " : "is ") +
                               OptimizationLevelText(filter->OptimizeLevel()) + ", covers " +
                               std::to_string(tree->EstimatedCount) +
                               " rows or index keys, costs " +
                               std::to_string(tree->EstimatedCost) +
                               " bytes, and will be applied to the " + table.FTableName +
                               where() + " before any joins");
    }
    cursor.ActivateFilter(filter);
}

bool TDataQuery::EvaluateScanCondition() {
    if (FScanCondition == nullptr) {
        return true;
    }
    EvaluateOnSources(FScanCondition.get());
    return FScanCondition->Get<int16_t>() != 0;
}

}  // namespace tarn
