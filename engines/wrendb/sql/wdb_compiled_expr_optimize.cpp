// The filter optimizer of a compiled expression: plan annotations, the reordering of AND
// chains and the elimination of costly index scans.
//
// Design notes.
//  1. Analyze works bottom-up: every condition first becomes a row scan over the whole table
//     (ScanKind 0, the table's name, the table's rows and bytes with UseCosts); a condition
//     that an index could answer (a column compared with something that references no column,
//     IS NULL, LIKE, BETWEEN, IN and the text-search predicates on a column, function calls,
//     row values, unary operators, and conditions without columns) is then handed to
//     AnalyzeCondition, which the cursor's filter implements. AND and OR combine their
//     operands' annotations.
//  2. Reorder brings the best condition of an AND chain (higher scan kind, or lower cost with
//     UseCosts) to the front; the chain is re-analysed when anything moved, since the combined
//     annotations depend on operand order.
//  3. EliminateIndexScans runs after reordering: within an AND with UseCosts, an index scan
//     that costs more than checking the rows the other side selected becomes a row scan over
//     those rows (ScanEliminated keeps the former kind for the plan line), and the cheaper
//     side comes first. Text-search predicates are never replaced: only an index answers them.

#include <algorithm>

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/sql/wdb_compiled_expr.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"

namespace wrendb {

namespace {

bool IsAndOr(const TWDBExprToken* token, uint16_t code) {
    return token != nullptr && token->Kind() == tk::BinaryOperator && token->SubKind() == code;
}

bool IsTextSearchPredicate(const TWDBExprToken* token) {
    if (token == nullptr || token->Kind() != tk::Predicate) {
        return false;
    }
    const uint16_t code = token->SubKind();
    return code == pr::Contains || code == pr::ContainsAny || code == pr::DoesNotContain ||
           code == pr::DoesNotContainAny;
}

bool AnyItemReferencesColumns(const TWDBExprToken* token, int32_t first, int32_t last) {
    for (int32_t i = first; i <= last && i < token->ItemCount(); ++i) {
        if (ReferencesColumns(token->Item(i))) {
            return true;
        }
    }
    return false;
}

}  // namespace

void TWDBCompiledExpr::Optimize() {
    TWDBExprToken* root = Token();
    if (!FCompiled || root == nullptr) {
        return;
    }
    Analyze(root);
    if (Reorder(root)) {
        TreeChanged();
        Analyze(root);
    }
    EliminateIndexScans(root);
}

void TWDBCompiledExpr::SetRowScan(TWDBExprToken* token) {
    token->SetScanKind(0);
    token->SetScanText(GetTableName());
    token->SetAnalysisState(-1);
    if (FUseCosts) {
        const int64_t rows = GetRowCount();
        token->SetRowCount(static_cast<int32_t>(rows));
        token->SetEstimatedCost(rows * GetRowSize());
    }
}

void TWDBCompiledExpr::Analyze(TWDBExprToken* token) {
    if (token == nullptr) {
        return;
    }
    SetRowScan(token);
    if (!ReferencesColumns(token)) {
        AnalyzeCondition(token);
        return;
    }
    switch (token->Kind()) {
        case tk::BinaryOperator: {
            const uint16_t code = token->SubKind();
            TWDBExprToken* left = token->Left();
            TWDBExprToken* right = token->Right();
            if (code == op::And || code == op::Or) {
                Analyze(left);
                Analyze(right);
                MergeScanText(token);
                const bool isAnd = code == op::And;
                token->SetScanKind(
                    isAnd ? CombineAndScanKind(left->ScanKind(), right->ScanKind())
                          : CombineOrScanKind(left->ScanKind(), IsTextSearchPredicate(left),
                                              right->ScanKind(), IsTextSearchPredicate(right)));
                if (FUseCosts) {
                    token->SetRowCount(isAnd ? std::min(left->RowCount(), right->RowCount())
                                             : std::max(left->RowCount(), right->RowCount()));
                    token->SetEstimatedCost(
                        isAnd ? std::min(left->EstimatedCost(), right->EstimatedCost())
                              : std::max(left->EstimatedCost(), right->EstimatedCost()));
                }
            } else if (IsComparisonOperator(code) && IsColumnOrColumnRow(left) &&
                       !ReferencesColumns(right)) {
                AnalyzeCondition(token);
            }
            break;
        }
        case tk::Predicate: {
            if (token->ItemCount() == 0 || !IsColumnOrColumnRow(token->Item(0))) {
                break;
            }
            bool indexable = false;
            switch (token->SubKind()) {
                case pr::IsNull:
                case pr::IsNotNull:
                    indexable = true;
                    break;
                case pr::Like:
                case pr::NotLike:
                case pr::Contains:
                case pr::ContainsAny:
                case pr::DoesNotContain:
                case pr::DoesNotContainAny:
                    indexable = !AnyItemReferencesColumns(token, 1, 1);
                    break;
                case pr::Between:
                case pr::NotBetween:
                    indexable = !AnyItemReferencesColumns(token, 1, 2);
                    break;
                case pr::In:
                case pr::NotIn:
                    indexable = !AnyItemReferencesColumns(token, 1, token->ItemCount() - 1);
                    break;
                default:
                    break;
            }
            if (indexable) {
                AnalyzeCondition(token);
            }
            break;
        }
        case tk::FunctionCall:
        case tk::RowValue:
        case tk::UnaryOperator:
            AnalyzeCondition(token);
            break;
        default:
            break;
    }
}

void TWDBCompiledExpr::MergeScanText(TWDBExprToken* andOr) const {
    const TWDBExprToken* left = andOr->Left();
    const TWDBExprToken* right = andOr->Right();
    if (left->ScanKind() != right->ScanKind() ||
        !EqualTextNoCase(left->ScanText(), right->ScanText())) {
        andOr->SetScanText(u"");
        return;
    }
    if (left->ScanEliminated() != 0) {
        andOr->SetScanEliminated(left->ScanEliminated());
    } else if (right->ScanEliminated() != 0) {
        andOr->SetScanEliminated(right->ScanEliminated());
    }
    andOr->SetScanText(left->ScanText());
    const std::u16string& leftHints = left->HintColumns();
    const std::u16string& rightHints = right->HintColumns();
    if (EqualTextNoCase(leftHints, rightHints) || rightHints.empty()) {
        andOr->SetHintColumns(leftHints);
    } else if (leftHints.empty()) {
        andOr->SetHintColumns(rightHints);
    } else {
        andOr->SetHintColumns(leftHints + u"," + rightHints);
    }
}

TWDBExprToken* TWDBCompiledExpr::BetterCondition(TWDBExprToken* a, TWDBExprToken* b) const {
    if (FUseCosts && a->EstimatedCost() != b->EstimatedCost()) {
        return a->EstimatedCost() < b->EstimatedCost() ? a : b;
    }
    return a->ScanKind() > b->ScanKind() ? a : b;
}

TWDBExprToken* TWDBCompiledExpr::FindBestCondition(TWDBExprToken* token) const {
    if (!IsAndOr(token, op::And)) {
        return token;
    }
    token->Left()->SetConditionDepth(token->ConditionDepth() + 1);
    token->Right()->SetConditionDepth(token->ConditionDepth() + 1);
    return BetterCondition(FindBestCondition(token->Left()), FindBestCondition(token->Right()));
}

bool TWDBCompiledExpr::Reorder(TWDBExprToken* token) {
    token->SetConditionDepth(1);
    if (!IsAndOr(token, op::And)) {
        return false;
    }
    token->Left()->SetConditionDepth(2);
    token->Right()->SetConditionDepth(2);
    TWDBExprToken* best = FindBestCondition(token->Left());
    TWDBExprToken* rightBest = FindBestCondition(token->Right());
    bool moved = false;
    if (BetterCondition(best, rightBest) == best) {
        if (rightBest->ConditionDepth() < best->ConditionDepth()) {
            SwapSubtrees(best, rightBest);
            SwapChildren(token);
            moved = true;
        }
    } else {
        if (best->ConditionDepth() < rightBest->ConditionDepth()) {
            SwapSubtrees(best, rightBest);
        } else {
            SwapChildren(token);
        }
        moved = true;
    }
    const bool leftMoved = Reorder(token->Left());
    const bool rightMoved = Reorder(token->Right());
    return moved || leftMoved || rightMoved;
}

void TWDBCompiledExpr::EliminateIndexScans(TWDBExprToken* token) {
    const bool isAnd = IsAndOr(token, op::And);
    if (!isAnd && !IsAndOr(token, op::Or)) {
        return;
    }
    EliminateIndexScans(token->Left());
    EliminateIndexScans(token->Right());
    TWDBExprToken* left = token->Left();
    TWDBExprToken* right = token->Right();
    if (!isAnd || !FUseCosts || IsTextSearchPredicate(left) || IsTextSearchPredicate(right)) {
        return;
    }
    // The costlier side becomes a row scan over the rows of the cheaper one when checking
    // those rows costs less than its own scan.
    auto replace = [this, token](TWDBExprToken* cheap, TWDBExprToken* costly) {
        const int64_t checkCost = static_cast<int64_t>(cheap->RowCount()) * GetRowSize();
        if (checkCost >= costly->EstimatedCost()) {
            return;
        }
        costly->SetScanEliminated(costly->ScanKind());
        costly->SetScanKind(0);
        costly->SetScanText(GetTableName());
        costly->SetHintColumns(u"");
        costly->SetRowCount(cheap->RowCount());
        costly->SetEstimatedCost(checkCost);
        token->SetRowCount(cheap->RowCount());
        token->SetEstimatedCost(cheap->EstimatedCost() + checkCost);
        token->SetScanKind(
            CombineAndScanKind(token->Left()->ScanKind(), token->Right()->ScanKind()));
    };
    if (left->EstimatedCost() < right->EstimatedCost()) {
        replace(left, right);
    } else if (right->EstimatedCost() < left->EstimatedCost()) {
        replace(right, left);
        SwapChildren(token);
    } else {
        token->SetRowCount(std::min(left->RowCount(), right->RowCount()));
        token->SetEstimatedCost(std::min(left->EstimatedCost(), right->EstimatedCost()));
        token->SetScanKind(CombineAndScanKind(left->ScanKind(), right->ScanKind()));
    }
    MergeScanText(token);
}

}  // namespace wrendb
