// The join tree of a query's source tables: how it is built from the FROM list, the JOIN
// clauses and the join comparisons of the WHERE clause, how RIGHT OUTER joins are turned round,
// how a smaller driver may be chosen at execution, and the nested-loop walk over it.
//
// Invariants:
//   1. After preparation FSourceTables is sorted by join level and every table but the first
//      (the driver) is the target of exactly one join of a kind other than CARTESIAN, or of one
//      CARTESIAN join; a second join of another kind to the same table is an error.
//   2. A join's condition reads only tables at or above its target in the list (checked for the
//      JOIN clauses when they are built and for every new order the optimizer tries), so the
//      walk can test it on each record it reads from the target.
//   3. The source of every join stands before its target in the list; re-rooting reverses the
//      path from a table up to the root and moves the tables so that this still holds (the walk
//      checks it and refuses a tree that breaks it).
//   4. The walk gives the rows of nested loops in list order: a LEFT OUTER target without a
//      matching record for its parent's row, and every table below it, stands on an all-NULL
//      row once; an inner target without one ends the parent's record.

#include <algorithm>

#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/data_query.h"
#include "engines/tarn/sql/expression_rewriter.h"
#include "engines/tarn/sql/expression_verifier.h"

namespace tarn {

namespace {

// The values 1 to 3 are those the parser gives its JOIN clauses. Cartesian joins come from
// ChainSourceTables, not from the statement's JOIN clauses.
constexpr uint8_t jkCartesian = 0, jkInner = 1, jkLeftOuter = 2, jkRightOuter = 3;

bool IsComparisonNode(const TExpToken* n) {
    // The range test needs the comparison codes from Equal to LessEqual to stay next to each other
    // in the enumeration.
    return n != nullptr && (n->Kind == tkBinary || n->Kind == tkStringCompare) &&
           n->Code >= ec::Equal && n->Code <= ec::LessEqual;
}

bool IsAndOr(const TExpToken* n) {
    return n != nullptr && n->Kind == tkBinary && (n->Code == ec::And || n->Code == ec::Or);
}

// The source table of the first column of a tree, or nullptr.
TSourceTable* TableOf(TExpToken* tree) {
    // Just the first column decides: for A.X + B.Y the answer is the table of A. Use
    // ReferencesTable where each column counts. Columns must be bound already, because an unbound
    // one also gives nullptr.
    TExpToken* column = FirstColumnToken(tree);
    return column != nullptr && column->SourceTable != nullptr
               ? column->SourceTable->AsSourceTable()
               : nullptr;
}

// Unlike TableOf this looks at the whole tree, arguments included, and compares bound tables by
// address.
bool ReferencesTable(const TExpToken* tree, const TSourceTable* table) {
    if (tree == nullptr) {
        return false;
    }
    if (tree->Kind == tkColumn && tree->SourceTable == table) {
        return true;
    }
    if (ReferencesTable(tree->Left, table) || ReferencesTable(tree->Right, table)) {
        return true;
    }
    return std::any_of(tree->Arguments.begin(), tree->Arguments.end(),
                       [&](const TExpToken* a) { return ReferencesTable(a, table); });
}

void ReverseComparisons(TExpToken* node) {
    if (node == nullptr) {
        return;
    }
    if (IsComparisonNode(node)) {
        // A comparison is turned round as a whole and not searched further. AND, OR and NOT are
        // passed through, and other nodes such as function calls stay as they are.
        ReverseComparison(node);
    } else if (IsAndOr(node) || (node->Kind == tkUnary && node->Code == ec::Not)) {
        ReverseComparisons(node->Left);
        ReverseComparisons(node->Right);
    }
}

bool ConditionDependsOn(const TExpToken* node, const TSourceTable* table) {
    if (node == nullptr) {
        return false;
    }
    // Only comparisons count, each by the first column of either side. A list predicate or
    // function that mentions the table still gives false.
    if (IsComparisonNode(node)) {
        return TableOf(node->Left) == table || TableOf(node->Right) == table;
    }
    if (IsAndOr(node) || (node->Kind == tkUnary && node->Code == ec::Not)) {
        return ConditionDependsOn(node->Left, table) || ConditionDependsOn(node->Right, table);
    }
    return false;
}

// Takes out of an AND chain every conjunct `movable` accepts, into `moved`, and frees the AND
// nodes left with one side or none; true when the whole of `node` went.
template <typename Movable>
bool TakeConjuncts(TExpToken*& node, const Movable& movable, std::vector<TExpToken*>& moved) {
    TExpToken* n = node;
    // An OR is treated as one conjunct and is not split. With (A AND B) AND C and only B accepted,
    // the inner AND gives way to A and the tree left is A AND C.
    if (n->Kind == tkBinary && n->Code == ec::And) {
        const bool leftGone = TakeConjuncts(n->Left, movable, moved);
        const bool rightGone = TakeConjuncts(n->Right, movable, moved);
        if (leftGone && rightGone) {
            node = nullptr;
            FreeExpTokenTree(n);
            return true;
        }
        if (leftGone || rightGone) {
            node = leftGone ? n->Right : n->Left;
            // The side that stays has already been handed to the parent's link. Clearing both
            // links keeps FreeExpTokenTree from freeing it along with the AND node.
            n->Left = n->Right = nullptr;
            FreeExpTokenTree(n);
        }
        return false;
    }
    if (!movable(n)) {
        return false;
    }
    // Ownership passes to the caller through this list. The link in the tree is cleared so that
    // the part has one owner.
    moved.push_back(n);
    node = nullptr;
    return true;
}

}  // namespace

// --- TSourceTable and TJoin ----------------------------------------------------------------------

void TSourceTable::AddJoin(uint8_t kind, TExpToken* condition, TSourceTable* right) {
    // The new join takes ownership of the condition. A second condition of the same kind for the
    // same target is added to the existing one with AND, and a Cartesian placeholder is turned
    // into the real join.
    for (auto& join : FJoins) {
        if (join->FRightTable != right) {
            continue;
        }
        if (join->FJoinKind == kind || join->FJoinKind == jkCartesian) {
            join->FJoinKind = kind;
            TExpToken* chain = join->FCondition.release();
            AddConjunct(chain, condition);
            join->FCondition.reset(chain);
            return;
        }
        // The target already has a join of a different kind from this table. The two are kept side
        // by side, and RemoveRedundantJoins later reports the conflict.
        break;
    }
    FJoins.push_back(std::make_unique<TJoin>(this, right, condition, kind));
}

void TSourceTable::SetJoinLevels() {
    for (auto& join : FJoins) {
        // Levels are only raised, never lowered. If this table stands on 4 and its target on 2,
        // the target goes to 5 and its own targets are pushed below that. Cartesian joins set no
        // order and are skipped.
        if (join->FJoinKind != jkCartesian && join->FRightTable->FJoinLevel <= FJoinLevel) {
            join->FRightTable->FJoinLevel = static_cast<uint16_t>(FJoinLevel + 1);
            join->FRightTable->SetJoinLevels();
        }
    }
}

size_t TSourceTable::JoinInsertPosition(const TJoin& join) const {
    size_t at = 0;
    for (size_t i = 0; i < FJoins.size(); ++i) {
        // The position lies behind the last join whose target the new join reads, so that target
        // comes earlier in the list of joins. With no such dependency it is 0.
        if (join.DependsOnTable(FJoins[i]->FRightTable)) {
            at = i + 1;
        }
    }
    return at;
}

void TJoin::ReverseConditions() {
    ReverseComparisons(FCondition.get());
}

bool TJoin::DependsOnTable(const TSourceTable* table) const {
    if (ConditionDependsOn(FCondition.get(), table)) {
        return true;
    }
    // The joins hanging below the target count as well, because they come along with it. The join
    // itself is skipped so that the recursion does not come straight back to it.
    return std::any_of(FRightTable->FJoins.begin(), FRightTable->FJoins.end(),
                       [&](const auto& j) { return j.get() != this && j->DependsOnTable(table); });
}

// --- Queries over the tree -----------------------------------------------------------------------

TSourceTable* TDataQuery::FindJoinParent(uint8_t kind, const TSourceTable* table) const {
    for (const auto& source : FSourceTables) {
        for (const auto& join : source->FJoins) {
            if (join->FJoinKind == kind && join->FRightTable == table) {
                return source.get();
            }
        }
    }
    return nullptr;
}

bool TDataQuery::IsInnerJoinTarget(const TSourceTable* table) const {
    return FindJoinParent(jkInner, table) != nullptr;
}

bool TDataQuery::HasJoinAncestor(uint8_t kind, const TSourceTable* table) const {
    // The climb follows inner joins, testing each table on the way for a join of the wanted kind.
    // With B the target of a RIGHT OUTER join and C joined to B by an inner one, C has a right
    // outer ancestor too. The step limit stops a circular tree from looping forever.
    for (size_t steps = 0; table != nullptr && steps <= FSourceTables.size(); ++steps) {
        if (FindJoinParent(kind, table) != nullptr) {
            return true;
        }
        table = FindJoinParent(jkInner, table);
    }
    return false;
}

TSourceTable* TDataQuery::FindJoinRoot(TSourceTable* table) const {
    for (size_t steps = 0; steps <= FSourceTables.size(); ++steps) {
        // Cartesian joins are not followed, so the root is the top of a group of really joined
        // tables and need not be the first table of the list.
        TSourceTable* parent = FindJoinParent(jkInner, table);
        parent = parent != nullptr ? parent : FindJoinParent(jkLeftOuter, table);
        parent = parent != nullptr ? parent : FindJoinParent(jkRightOuter, table);
        if (parent == nullptr) {
            return table;
        }
        table = parent;
    }
    RaiseExecError("Internal error: join optimization error");
}

bool TDataQuery::IsOtherJoinTarget(const TJoin* join, const TSourceTable* table) const {
    // This is the test behind the rule of one real join per target; Cartesian joins do not count
    // as competitors.
    for (const auto& source : FSourceTables) {
        for (const auto& other : source->FJoins) {
            if (other.get() != join && other->FJoinKind != jkCartesian &&
                other->FRightTable == table) {
                return true;
            }
        }
    }
    return false;
}

namespace {

bool IsJoinedThrough(const TSourceTable* a, const TSourceTable* b, size_t depth) {
    // The depth falls with each step down, so a circular chain of joins ends in false. Callers
    // pass the number of tables.
    if (depth == 0) {
        return false;
    }
    for (const auto& join : a->FJoins) {
        if (join->FJoinKind != jkCartesian &&
            (join->FRightTable == b || IsJoinedThrough(join->FRightTable, b, depth - 1))) {
            return true;
        }
    }
    return false;
}

}  // namespace

size_t TDataQuery::SourceTablePosition(const TSourceTable* table) const {
    for (size_t i = 0; i < FSourceTables.size(); ++i) {
        if (FSourceTables[i].get() == table) {
            return i;
        }
    }
    RaiseExecError("Internal error: join optimization error");
}

void TDataQuery::MoveSourceTable(TSourceTable* table, size_t position) {
    const size_t from = SourceTablePosition(table);
    std::unique_ptr<TSourceTable> moved = std::move(FSourceTables[from]);
    FSourceTables.erase(FSourceTables.begin() + static_cast<std::ptrdiff_t>(from));
    // The position counts in the list after the table was taken out. Moving A to 2 in A, B, C
    // gives B, C, A, and moving C to 0 gives C, A, B. Anything beyond the end means the end.
    position = std::min(position, FSourceTables.size());
    FSourceTables.insert(FSourceTables.begin() + static_cast<std::ptrdiff_t>(position),
                         std::move(moved));
}

void TDataQuery::RenumberJoinLevels() {
    for (size_t i = 0; i < FSourceTables.size(); ++i) {
        // Levels become positions counted from 1, so comparing two levels compares places in the
        // list. This has to follow each reordering, as the column checks rely on levels.
        FSourceTables[i]->FJoinLevel = static_cast<uint16_t>(i + 1);
    }
}

void TDataQuery::SortSourceTables() {
    // The sort must be stable: tables on the same level keep the order they had.
    std::stable_sort(FSourceTables.begin(), FSourceTables.end(),
                     [](const auto& a, const auto& b) { return a->FJoinLevel < b->FJoinLevel; });
}

// --- Preparation ---------------------------------------------------------------------------------

void TDataQuery::PrepareJoins() {
    // The steps build on each other. The chain comes first so that each later join replaces a
    // Cartesian one, and right outer joins are gone before the WHERE clause is cut up, which looks
    // for inner and left outer joins only.
    ChainSourceTables();
    BuildJoins();
    ResolveRightOuterJoins();
    // The WHERE tree is held as a raw root while it is cut up, and given back on every path.
    auto extract = [this] {
        TExpToken* root = FWhereCondition.release();
        struct TGiveBack {
            TExpTokenTree& Tree;
            TExpToken*& Root;
            // The destructor reads the root through a reference, so it gives back whatever is left
            // at that time, null when the whole condition was taken, and does so when an error is
            // thrown midway as well.
            ~TGiveBack() { Tree.reset(Root); }
        } giveBack{FWhereCondition, root};
        ExtractJoinConditions(root);
    };
    if (FWhereCondition != nullptr) {
        extract();
    }
    // Extraction may have changed levels, so the tables are sorted by them now and then renumbered
    // without gaps. RemoveRedundantJoins needs level 1 to mean the driver.
    SortSourceTables();
    RenumberJoinLevels();
    RemoveRedundantJoins();
    if (FSourceTables.size() > 1) {
        FHasJoins = true;
        ExtractTableJoinConditions();
        // ExtractTableJoinConditions hands parts of inner join conditions to the WHERE clause. The
        // second pass sorts these as the first one sorted what was written there.
        if (FWhereCondition != nullptr) {
            extract();
        }
    }
    // Extraction may have emptied the condition, or added one where none was written, so the flag
    // is set again from what remains.
    FHasWhere = FWhereCondition != nullptr;
}

void TDataQuery::ChainSourceTables() {
    // Adding on the left side keeps an empty list from underflowing. Three tables get two joins, A
    // to B and B to C.
    for (size_t i = 0; i + 1 < FSourceTables.size(); ++i) {
        FSourceTables[i]->AddJoin(jkCartesian, nullptr, FSourceTables[i + 1].get());
    }
}

void TDataQuery::BuildJoins() {
    TExpressionVerifier& v = Verifier();
    for (auto& clause : FJoinExpressions) {
        TExpToken* condition = clause->FCondition.get();
        if (condition == nullptr) {
            continue;
        }
        // Verification binds the columns to their source tables. It must come first, because
        // FindJoinSource and JoinColumnsAvailable work with the bound tables.
        v.SetColumnCallback(this, &TDataQuery::BindQueryColumn);
        v.Verify(condition, true, true);
        v.CheckType(condition, TypeBit(vtBoolean), false, SubTypeBit(stNone));
        TSourceTable* joined = clause->FTable;
        TSourceTable* other = FindJoinSource(condition, joined);
        if (other == nullptr) {
            v.RaiseErrorAt(condition, "JOIN clause expression for table " +
                                          joined->FCorrelationName + " is invalid");
        }
        // The source must stand before the joined table, and no column may belong to a later one.
        // In FROM A JOIN B ON A.X = C.X JOIN C ON ... the source is A, but C stands on level 3
        // while B is on 2, so the clause is refused.
        if (other->FJoinLevel >= joined->FJoinLevel ||
            !JoinColumnsAvailable(condition, joined->FJoinLevel)) {
            v.RaiseErrorAt(condition, "Table correlation name " + other->FCorrelationName +
                                          " in JOIN clause expression is invalid");
        }
        // AddJoin takes the condition over. The clause is left without one and would be skipped by
        // another pass.
        other->AddJoin(clause->FJoinKind, clause->FCondition.release(), joined);
    }
}

TSourceTable* TDataQuery::FindJoinSource(TExpToken* condition, TSourceTable* joined) {
    if (condition == nullptr) {
        return nullptr;
    }
    if (IsAndOr(condition)) {
        TSourceTable* left = FindJoinSource(condition->Left, joined);
        TSourceTable* right = FindJoinSource(condition->Right, joined);
        if (left != nullptr && right != nullptr) {
            // The deeper table becomes the source, since the condition can be tested only when
            // both have a row. For C joined ON C.X = A.X AND C.Y = B.Y, the sources are A and B
            // and the answer is B.
            return left->FJoinLevel > right->FJoinLevel ? left : right;
        }
        return left != nullptr ? left : right;
    }
    if (IsComparisonNode(condition)) {
        const bool leftColumns = ExpTokenTreeHasColumn(condition->Left);
        const bool rightColumns = ExpTokenTreeHasColumn(condition->Right);
        if (leftColumns && rightColumns) {
            TSourceTable* a = TableOf(condition->Left);
            TSourceTable* b = TableOf(condition->Right);
            if (a != nullptr && a != joined) {
                return a;
            }
            if (b != nullptr && b != joined) {
                // With B joined ON B.X = A.X the comparison is turned round, so that the source A
                // stands on the left and the joined table on the right.
                if (a == joined) {
                    ReverseComparison(condition);
                }
                return b;
            }
            return nullptr;
        }
        // With columns on one side the search goes into that side. A bare column there yields
        // nothing, so B.X = 5 alone names no source and BuildJoins refuses a clause made only of
        // it.
        if (leftColumns) {
            return FindJoinSource(condition->Left, joined);
        }
        return rightColumns ? FindJoinSource(condition->Right, joined) : nullptr;
    }
    if (condition->Kind == tkUnary) {
        return FindJoinSource(condition->Left, joined);
    }
    if (condition->Kind == tkListPredicate || condition->Kind == tkFunction) {
        // The first argument's table wins unless it is the joined one, but only when a later
        // argument has a column too. For B joined ON B.X IN (A.Y, 3) the source is A; for B.X IN
        // (1, 3) there is none.
        TSourceTable* first = TableOf(condition->GetArgument(0));
        for (size_t k = 1; k < condition->ArgumentCount(); ++k) {
            TExpToken* argument = condition->GetArgument(k);
            if (!ExpTokenTreeHasColumn(argument)) {
                continue;
            }
            TSourceTable* table = TableOf(argument);
            if (first != nullptr && first != joined) {
                return first;
            }
            if (table != nullptr && table != joined) {
                return table;
            }
        }
    }
    return nullptr;
}

bool TDataQuery::JoinColumnsAvailable(const TExpToken* condition, uint16_t level) const {
    if (condition == nullptr) {
        return true;
    }
    if (condition->Kind == tkColumn) {
        const auto* table = dynamic_cast<const TSourceTable*>(condition->SourceTable);
        // Columns of an enclosing query are not judged here, since their table belongs to another
        // query. The level itself is allowed, because it is the joined table's own.
        if (table != nullptr && table->FQuery == this && table->FJoinLevel > level) {
            return false;
        }
    }
    if (!JoinColumnsAvailable(condition->Left, level) ||
        !JoinColumnsAvailable(condition->Right, level)) {
        return false;
    }
    return std::all_of(condition->Arguments.begin(), condition->Arguments.end(),
                       [&](const TExpToken* a) { return JoinColumnsAvailable(a, level); });
}

void TDataQuery::ResolveRightOuterJoins() {
    const bool modifies = FStatementKind == skUpdate || FStatementKind == skDelete;
    for (size_t round = 0;; ++round) {
        // Re-rooting changes the tree under the search, so it starts over each round. The limit,
        // the square of the number of tables, turns an endless exchange into an error.
        if (round > FSourceTables.size() * FSourceTables.size()) {
            RaiseExecError("Internal error: join optimization error");
        }
        TSourceTable* found = nullptr;
        for (const auto& table : FSourceTables) {
            if (HasJoinAncestor(jkRightOuter, table.get())) {
                found = table.get();
                break;
            }
        }
        if (found == nullptr) {
            return;
        }
        // UPDATE and DELETE need their first table to stay the driver. Re-rooting its tree at
        // another table would push it down, so the statement is refused instead.
        if (modifies && FindJoinRoot(found) == FirstSourceTable()) {
            Verifier().RaiseError(
                found->FLine, found->FColumn,
                found->FTableName + " table cannot be the target of a RIGHT OUTER JOIN");
        }
        RerootJoinTree(jkRightOuter, found);
        // The next round and the WHERE extraction compare levels, so these must follow the changed
        // list at once.
        RenumberJoinLevels();
    }
}

void TDataQuery::RerootJoinTree(uint8_t kind, TSourceTable* table) {
    // The path upward prefers the wanted kind, then an inner join, then a Cartesian one. A table
    // with none of these is already the root, which ends the recursion.
    TSourceTable* parent = FindJoinParent(kind, table);
    parent = parent != nullptr ? parent : FindJoinParent(jkInner, table);
    parent = parent != nullptr ? parent : FindJoinParent(jkCartesian, table);
    if (parent == nullptr) {
        return;
    }
    // The parent is made the root first, then its join to this table is reversed. For A to B to C
    // re-rooted at C, the first step gives B to A and the second C to B, leaving C to B to A.
    RerootJoinTree(kind, parent);
    auto at = std::find_if(parent->FJoins.begin(), parent->FJoins.end(),
                           [&](const auto& j) { return j->FRightTable == table; });
    if (at == parent->FJoins.end()) {
        RaiseExecError("Internal error: join optimization error");
    }
    // Counted before the join is taken out: more than one means the parent has other targets that
    // stay below it.
    const size_t parentJoins = parent->FJoins.size();
    std::unique_ptr<TJoin> join = std::move(*at);
    parent->FJoins.erase(at);
    // The join now leads from the table to its former parent, so its comparisons change sides too.
    // A RIGHT OUTER JOIN B is the same as B LEFT OUTER JOIN A, hence the new kind.
    join->FRightTable = parent;
    join->ReverseConditions();
    if (join->FJoinKind == jkRightOuter) {
        join->FJoinKind = jkLeftOuter;
    }
    // The reversed join goes behind those joins of the table whose targets its condition reads.
    const size_t insertAt = table->JoinInsertPosition(*join);
    table->FJoins.insert(table->FJoins.begin() + static_cast<std::ptrdiff_t>(insertAt),
                         std::move(join));
    if (parentJoins > 1) {
        // With other targets below the parent a plain exchange of places could leave one of them
        // above it. The table is moved to the parent's place instead, and its own targets are
        // moved relative to the parent as well.
        MoveSourceTable(table, SourceTablePosition(parent));
        for (const auto& other : table->FJoins) {
            if (other->FRightTable != parent) {
                MoveSourceTable(other->FRightTable, SourceTablePosition(parent));
            }
        }
    } else {
        // The parent has no other target, so the two tables change places and the rest of the list
        // stands still.
        const size_t a = SourceTablePosition(table);
        const size_t b = SourceTablePosition(parent);
        std::swap(FSourceTables[a], FSourceTables[b]);
    }
}

bool TDataQuery::ExtractJoinConditions(TExpToken*& node) {
    if (node == nullptr) {
        return false;
    }
    TExpToken* n = node;
    std::string names;
    // The names come back separated by semicolons, so a semicolon in the text means that more than
    // one table is read. The result tells whether the condition is too complex to become a join.
    const bool complex = GetConditionTables(n, names);
    // Hands the node over as a scan condition. The link is cleared and true is returned, so that
    // the AND above knows this side is gone.
    auto toScan = [&] {
        node = nullptr;
        AddScanCondition(n);
        return true;
    };
    if (n->Kind == tkUnary && n->Code == ec::Not) {
        // A negated join comparison cannot become a join, so it is tested as a scan condition. A
        // simpler one stays in the WHERE clause; false means that the node is still in place.
        return complex || IsJoinComparison(n->Left) ? toScan() : false;
    }
    if (n->Kind == tkBinary && n->Code == ec::Or) {
        return complex || IsJoinComparison(n->Left) || IsJoinComparison(n->Right) ? toScan()
                                                                                  : false;
    }
    if (n->Kind == tkBinary && n->Code == ec::And) {
        // Both sides are handled independently, so one part can become a join while the other
        // stays. An AND with one side left is replaced by that side.
        const bool leftGone = ExtractJoinConditions(n->Left);
        const bool rightGone = ExtractJoinConditions(n->Right);
        if (leftGone && rightGone) {
            node = nullptr;
            FreeExpTokenTree(n);
            return true;
        }
        if (leftGone || rightGone) {
            node = leftGone ? n->Right : n->Left;
            n->Left = n->Right = nullptr;
            FreeExpTokenTree(n);
        }
        return false;
    }
    if (IsComparisonNode(n)) {
        const bool leftColumns = ExpTokenTreeHasColumn(n->Left);
        const bool rightColumns = ExpTokenTreeHasColumn(n->Right);
        if (!leftColumns || !rightColumns) {
            // A lone column is brought to the left, so 5 < T.X is kept as T.X > 5.
            if (rightColumns) {
                ReverseComparison(n);
            }
            return complex ? toScan() : false;
        }
        if (complex) {
            return toScan();
        }
        // Both columns belong to the same table, as in T.A = T.B, so this filters one table and
        // stays in the WHERE clause.
        if (names.find(';') == std::string::npos) {
            return false;
        }
        TSourceTable* a = TableOf(n->Left);
        TSourceTable* b = TableOf(n->Right);
        if (a == nullptr || b == nullptr || a->FQuery != this || b->FQuery != this) {
            Verifier().RaiseErrorAt(
                n, "Internal error: cannot validate table correlation names involved in join");
        }
        // The tables are exchanged along with the sides, so a stays the table of the left side and
        // b that of the right, which is what AddJoin at the end relies on.
        auto reverse = [&] {
            ReverseComparison(n);
            std::swap(a, b);
        };
        if (b->FJoinLevel < a->FJoinLevel) {
            reverse();
        }
        bool innerAtoB = false;
        for (const auto& join : a->FJoins) {
            innerAtoB = innerAtoB || (join->FJoinKind == jkInner && join->FRightTable == b);
        }
        if (!innerAtoB) {
            auto hasJoin = [](const TSourceTable* from, const TSourceTable* to, uint8_t kind) {
                return std::any_of(from->FJoins.begin(), from->FJoins.end(), [&](const auto& j) {
                    return j->FJoinKind == kind && j->FRightTable == to;
                });
            };
            // A WHERE comparison between outer-joined tables must be tested on finished rows, NULL
            // rows included. Added to the join's condition, it would decide which records match
            // and let rows through that WHERE has to drop.
            if (hasJoin(a, b, jkLeftOuter) || hasJoin(b, a, jkLeftOuter)) {
                return toScan();
            }
            if (hasJoin(b, a, jkInner)) {
                reverse();
            } else if (IsInnerJoinTarget(b)) {
                // The right table already has an inner join parent. If the left one leads to it
                // anyway, or is an inner target itself, neither direction can be added without
                // giving a table a second parent, so the comparison is tested by scan.
                if (IsJoinedThrough(a, b, FSourceTables.size()) || IsInnerJoinTarget(a)) {
                    return toScan();
                }
                if ((FStatementKind == skUpdate || FStatementKind == skDelete) &&
                    a == FirstSourceTable()) {
                    // The first table must stay the driver of an UPDATE or DELETE. The other
                    // table's tree is re-rooted at that table instead, which frees it to become
                    // the target here.
                    RerootJoinTree(jkInner, b);
                    RenumberJoinLevels();
                } else {
                    // The left table becomes the target instead. For A, B, C with B.X = C.X AND
                    // A.X = C.X, B is joined to C first; then A is hung below C and moves from
                    // level 1 to 4. After sorting the order is B, C, A.
                    reverse();
                    b->FJoinLevel = static_cast<uint16_t>(a->FJoinLevel + 1);
                    b->SetJoinLevels();
                }
            }
        }
        // A right side that mixes a column with a constant, as in A.X = B.Y + 1, is tested by scan
        // instead of becoming a join.
        if (n->Right->Kind != tkConstant && ExpTokenTreeHasConstant(n->Right)) {
            return toScan();
        }
        node = nullptr;
        // The condition either starts a new inner join, turns the Cartesian one into an inner
        // join, or is added to an inner join that already exists between the two.
        a->AddJoin(jkInner, n, b);
        FHasJoins = true;
        return true;
    }
    if (n->Kind == tkListPredicate || n->Kind == tkFunction) {
        return complex ? toScan() : false;
    }
    return false;
}

void TDataQuery::RemoveRedundantJoins() {
    for (const auto& table : FSourceTables) {
        // The loop runs backwards so that erasing an entry does not shift the ones still to be
        // visited.
        for (size_t i = table->FJoins.size(); i-- > 0;) {
            TJoin* join = table->FJoins[i].get();
            bool drop = false;
            if (IsOtherJoinTarget(join, join->FRightTable)) {
                if (join->FJoinKind != jkCartesian) {
                    // An AND built from several comparisons may have no line of its own, so the
                    // error falls back to the position of the first column.
                    TExpToken* at = join->FCondition.get();
                    if (at != nullptr && at->Line == 0 && FirstColumnToken(at) != nullptr) {
                        at = FirstColumnToken(at);
                    }
                    Verifier().RaiseErrorAt(at, "Table correlation name " +
                                                    join->FRightTable->FCorrelationName +
                                                    " is the target of multiple join conditions "
                                                    "in the WHERE or JOIN clause");
                }
                // A Cartesian join is a placeholder and gives way when a real join reaches the
                // same table.
                drop = true;
            } else if (join->FJoinKind == jkCartesian && join->FRightTable->FJoinLevel == 1) {
                drop = true;
            }
            if (drop) {
                table->FJoins.erase(table->FJoins.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
}

void TDataQuery::ExtractTableJoinConditions() {
    // An inner join's conjuncts that read one table only filter that table like any WHERE
    // condition; a LEFT OUTER join's conjuncts other than join comparisons are tested on the
    // joined table's records (its table condition). Parts inside an OR stay with the join.
    for (const auto& table : FSourceTables) {
        for (const auto& join : table->FJoins) {
            if (join->FCondition == nullptr) {
                continue;
            }
            if (join->FJoinKind == jkLeftOuter) {
                std::vector<TExpToken*> moved;
                TExpToken* root = join->FCondition.release();
                TakeConjuncts(
                    root, [this](TExpToken* n) { return !IsJoinComparison(n); }, moved);
                join->FCondition.reset(root);
                for (TExpToken* condition : moved) {
                    // AddConjunct may replace the root of the chain, so the tree is taken out of
                    // its owner and the result is put back.
                    TExpToken* chain = join->FRightTable->FTableCondition.release();
                    AddConjunct(chain, condition);
                    join->FRightTable->FTableCondition.reset(chain);
                }
                continue;
            }
            if (join->FJoinKind != jkInner) {
                continue;
            }
            std::vector<TExpToken*> moved;
            TExpToken* root = join->FCondition.release();
            TakeConjuncts(
                root,
                [&](TExpToken* n) {
                    std::string names;
                    // To move, a conjunct must read exactly one table and be simple. One that
                    // reads no table gives no names and stays with the join.
                    return !GetConditionTables(n, names) && !names.empty() &&
                           names.find(';') == std::string::npos && !IsJoinComparison(n);
                },
                moved);
            join->FCondition.reset(root);
            for (TExpToken* condition : moved) {
                // These go to the WHERE clause, which PrepareJoins extracts once more after this
                // method for that reason.
                AddWhereCondition(condition);
            }
        }
    }
}

// --- Execution: join order -----------------------------------------------------------------------

namespace {

// A copy of a join condition as a filter of its target sees it: every part that reads no column
// of the target is a constant of the other tables' current rows (in the type of the target's
// side where a comparison has one), and comparisons have the target's side on the left. With
// `bound`, the constants are listed for binding anew.
TExpToken* FoldForTarget(TExpToken* node, const TSourceTable& target, TDataQuery& query,
                         std::vector<TJoin::TBoundConstant>* bound,
                         const TExpToken* type = nullptr) {
    if (node == nullptr) {
        return nullptr;
    }
    if (!ReferencesTable(node, &target)) {
        // In a comparison the constant takes the type of the target's side, so that it can be
        // compared with the target's column directly.
        const TExpToken* as = type != nullptr ? type : node;
        TExpToken* constant =
            EvaluateToConstant(const_cast<TExpToken*>(as), node, nullptr, &query,
                               &TDataQuery::GetSourceColumnValue, query.FLocaleID);
        constant->Origin = nullptr;
        if (bound != nullptr) {
            // The two source pointers lead into the join's own condition, while the constant
            // belongs to the copy. That condition must therefore outlive the filter and must not
            // be rebuilt while the list is in use.
            bound->push_back({constant, as, node});
        }
        return constant;
    }
    TExpTokenTree copy(new TExpToken());
    copy->Assign(*node);
    // The links are cleared before the children are folded, so the copy never holds the original's
    // subtrees if an evaluation throws on the way.
    copy->Left = copy->Right = nullptr;
    copy->Arguments.assign(node->Arguments.size(), nullptr);
    const bool comparison = IsComparisonNode(node);
    const bool leftTarget = ReferencesTable(node->Left, &target);
    const bool rightTarget = ReferencesTable(node->Right, &target);
    copy->Left = FoldForTarget(node->Left, target, query, bound,
                               comparison && !leftTarget ? node->Right : nullptr);
    copy->Right = FoldForTarget(node->Right, target, query, bound,
                                comparison && !rightTarget ? node->Left : nullptr);
    for (size_t i = 0; i < node->Arguments.size(); ++i) {
        copy->Arguments[i] = FoldForTarget(node->Arguments[i], target, query, bound);
    }
    // With B as the target and 7 as the current value of A.X, A.X = B.Y is folded to 7 = B.Y and
    // then turned into B.Y = 7. The test uses the original tree, as the folded side no longer
    // shows its columns.
    if (comparison && !leftTarget) {
        ReverseComparison(copy.get());
    }
    copy->Parent = nullptr;
    // The copied nodes still carry the links of the original, so the parents are set again
    // throughout the new tree.
    for (TExpToken* child : {copy->Left, copy->Right}) {
        if (child != nullptr) {
            child->Parent = copy.get();
        }
    }
    for (TExpToken* argument : copy->Arguments) {
        if (argument != nullptr) {
            argument->Parent = copy.get();
        }
    }
    return copy.release();
}

}  // namespace

uint8_t TDataQuery::GetJoinOptimizationLevel() {
    // The result is the weakest level among the joins that have a condition, and 2 when none has
    // one. It is also stored per join, where ApplyJoinFilter reads it.
    uint8_t result = 2;
    for (const auto& table : FSourceTables) {
        for (const auto& join : table->FJoins) {
            if (join->FCondition == nullptr) {
                continue;
            }
            uint8_t level = 0;
            // A condition with a subquery counts as level 0 and is neither folded nor given to the
            // cursor.
            if (!ExpTokenTreeHasSubQuery(join->FCondition.get())) {
                TExpTokenTree folded(
                    FoldForTarget(join->FCondition.get(), *join->FRightTable, *this, nullptr));
                level = join->FRightTable->FCursor->OptimizeExpression(folded.get(), false);
            }
            join->FOptimizationLevel = level;
            result = TDataCursor::AndOptimizationLevel(result, level);
        }
    }
    return result;
}

namespace {

// The inner-join target with the fewest records (the earlier on equal counts) that may become
// the driver, or nullptr.
TSourceTable* BestDriverCandidate(const TDataQuery& query) {
    const bool modifies = query.FStatementKind == skUpdate || query.FStatementKind == skDelete;
    TSourceTable* first = query.FirstSourceTable();
    TSourceTable* best = nullptr;
    int64_t bestCount = 0;
    for (const auto& table : query.FSourceTables) {
        TSourceTable* parent = query.FindJoinParent(jkInner, table.get());
        // A table qualifies if it is an inner target, no left outer join lies on the way above it,
        // and it was not tried before. For UPDATE and DELETE the whole tree of the first table is
        // ruled out, since that table has to stay the driver.
        if (parent == nullptr || query.HasJoinAncestor(jkLeftOuter, parent) ||
            std::find(query.FTriedDrivers.begin(), query.FTriedDrivers.end(), table.get()) !=
                query.FTriedDrivers.end() ||
            (modifies && (table.get() == first || query.FindJoinRoot(table.get()) == first))) {
            continue;
        }
        const int64_t count = table->FCursor->GetRecordCount();
        if (best == nullptr || count < bestCount) {
            best = table.get();
            bestCount = count;
        }
    }
    return best;
}

}  // namespace

bool TDataQuery::CanImproveDriver() {
    if (FNoJoinOptimize) {
        return false;
    }
    for (const auto& table : FSourceTables) {
        // One table condition anywhere, that is, a filter taken from a LEFT OUTER join, rules out
        // changing the driver.
        if (table->FTableCondition != nullptr) {
            return false;
        }
    }
    TSourceTable* driver = FirstSourceTable();
    TSourceTable* best = BestDriverCandidate(*this);
    return best != nullptr && best != driver &&
           best->FCursor->GetRecordCount() < driver->FCursor->GetRecordCount();
}

TSourceTable* TDataQuery::ChooseSmallerDriver() {
    TSourceTable* driver = FirstSourceTable();
    TSourceTable* best = BestDriverCandidate(*this);
    if (best != nullptr) {
        // The candidate is recorded even when it turns out not to be used, so it is not picked
        // again and OrderJoins gets on to the next one.
        FTriedDrivers.push_back(best);
        if (best->FCursor->GetRecordCount() < driver->FCursor->GetRecordCount()) {
            MakeDriver(best);
        }
    }
    // This is the driver from before the change, which OrderJoins needs to undo a poor choice.
    return driver;
}

void TDataQuery::MakeDriver(TSourceTable* table) {
    // Turns round the whole path from the table up to the present driver. Levels follow at once,
    // because JoinConditionsValid compares them.
    RerootJoinTree(jkInner, table);
    RenumberJoinLevels();
}

bool TDataQuery::JoinConditionsValid() const {
    for (const auto& table : FSourceTables) {
        for (const auto& join : table->FJoins) {
            // Each target must stand after its source, and its condition must read no table
            // further down. A re-rooting can break the second rule when a condition names three
            // tables.
            if (SourceTablePosition(join->FRightTable) <= SourceTablePosition(table.get()) ||
                !JoinColumnsAvailable(join->FCondition.get(), join->FRightTable->FJoinLevel)) {
                return false;
            }
        }
    }
    return true;
}

std::string TDataQuery::JoinOrderText() const {
    const TSourceTable* driver = FirstSourceTable();
    std::string text = "The driver table is the " + driver->FTableName + " table (" +
                       driver->FCorrelationName + ")";
    for (const auto& table : FSourceTables) {
        for (const auto& join : table->FJoins) {
            const TSourceTable& right = *join->FRightTable;
            text += "\r\n\r\nThe " + table->FTableName + " table (" + table->FCorrelationName +
                    ") is joined to the " + right.FTableName + " table (" + right.FCorrelationName +
                    ") with ";
            const TExpToken* condition = join->FCondition.get();
            const TExpToken* own = right.FTableCondition.get();
            // The table condition is shown together with the join's, as both decide which records
            // of the target match. With neither, only the kind of join is named.
            if (condition == nullptr && own == nullptr) {
                text += "a " + JoinTypeText(join->FJoinKind);
                continue;
            }
            text += "the " + JoinTypeText(join->FJoinKind) + " expression:\r\n\r\n";
            if (condition != nullptr) {
                text += ExpTokenToText(condition);
                if (own != nullptr) {
                    text += " AND ";
                }
            }
            if (own != nullptr) {
                text += ExpTokenToText(own);
            }
        }
    }
    return text;
}

void TDataQuery::OrderJoins() {
    // Measured before any change, this is the level that a new order has to keep up with.
    const uint8_t before = GetJoinOptimizationLevel();
    if (PlanWanted()) {
        AddPlanLine("Join Ordering");
        AddPlanLine("-------------");
        AddPlanLine("");
        AddPlanLine(JoinOrderText());
        AddPlanLine("");
        if (!FNoJoinOptimize) {
            AddPlanLine("Optimizer will attempt to re-order the joins to a more optimal order");
            AddPlanLine(
                "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the "
                "optimizer to leave the joins in their declared order");
            AddPlanLine("");
        }
    }
    FTriedDrivers.clear();
    bool attempted = false;
    bool kept = false;
    // One round per table is enough, because a table is tried as the driver once at most. The
    // first order that passes ends the search.
    for (size_t round = 0; round < FSourceTables.size() && !kept; ++round) {
        if (!CanImproveDriver()) {
            continue;
        }
        attempted = true;
        TSourceTable* previous = ChooseSmallerDriver();
        const uint8_t after = GetJoinOptimizationLevel();
        // A smaller driver must not cost index use: from level 2 the new order must reach 2, from
        // 1 at least 1, and from 0 anything will do.
        const bool notWorse = before == 2 ? after == 2 : before == 1 ? after >= 1 : true;
        if (notWorse && JoinConditionsValid()) {
            kept = true;
        } else {
            // The order was worse or broke a condition, so the previous driver is put back at the
            // root before the next candidate is tried.
            MakeDriver(previous);
        }
    }
    // The levels of the joins as they now stand decide which get filters.
    GetJoinOptimizationLevel();
    if (!PlanWanted()) {
        return;
    }
    if (kept) {
        AddPlanLine("Optimized Join Ordering");
        AddPlanLine("-----------------------");
        AddPlanLine("");
        AddPlanLine(JoinOrderText());
    } else if (!attempted && FNoJoinOptimize) {
        AddPlanLine(
            "The joins have not been attempted to be optimized due to the inclusion of the "
            "NOJOINOPTIMIZE clause");
    } else {
        AddPlanLine("The joins are already in optimal order and cannot be optimized any further");
    }
    AddPlanLine("");
}

// --- The walk ------------------------------------------------------------------------------------

namespace {

// The most record numbers one join remembers (4 MB); bound values met after that walk the
// cursor's filter each time.
constexpr size_t kMaxJoinCandidates = size_t{1} << 20;

// The bytes of a constant's buffer that can hold its value: a text up to its end, a number,
// date or time in its first 8 bytes, anything else whole. Bytes past the value only make two
// equal values look different, which costs a walk of the filter, never a wrong answer.
uint32_t ValueBytes(const TExpToken& c) {
    // A NULL has no bytes to compare; its flag in the key is enough to tell it from a value.
    if (c.IsNull) {
        return 0;
    }
    const uint32_t buffer = c.BufferSize();
    switch (c.DataType) {
        case vtString:
            return static_cast<uint32_t>(
                std::find(c.Data(), c.Data() + buffer, uint8_t{0}) - c.Data());
        case vtSmallInt:
        case vtInteger:
        case vtWord:
        case vtLargeInt:
        case vtFloat:
        case vtBoolean:
        case vtDate:
        case vtTime:
        case vtTimeStamp:
            return std::min<uint32_t>(buffer, 8);
        default:
            return buffer;
    }
}

// The bound constants' values as one text: equal texts give the filter the same answer.
// Written into the join's own buffer, which keeps its capacity from row to row.
const std::string& BoundValuesKey(TJoin& join) {
    std::string& key = join.FValuesKey;
    key.clear();
    for (const TJoin::TBoundConstant& b : join.FBoundConstants) {
        const TExpToken& c = *b.Constant;
        const uint32_t size = ValueBytes(c);
        key += static_cast<char>(c.IsNull);
        key += static_cast<char>(c.DataType);
        key += static_cast<char>(c.SubType);
        key += static_cast<char>(c.Scale);
        key.append(reinterpret_cast<const char*>(&c.DataSize), sizeof c.DataSize);
        // Storing the length before the bytes keeps neighbouring values apart. Otherwise 'ab' with
        // 'c' and 'a' with 'bc' would run together into the same text.
        key.append(reinterpret_cast<const char*>(&size), sizeof size);
        key.append(reinterpret_cast<const char*>(c.Data()), size);
    }
    return key;
}

}  // namespace

bool TDataQuery::UseJoinCandidates(TJoin& join) {
    // Remembered record numbers hold only while the tables are kept from changing, so without the
    // hold they are not used at all.
    if (!FSourcesHeld || join.FCandidates.empty()) {
        return false;
    }
    const auto it = join.FCandidates.find(BoundValuesKey(join));
    if (it == join.FCandidates.end()) {
        return false;
    }
    // The target points into the map's entry, not at a copy. The entry must stay in place until
    // the next filter is applied or ForgetJoinCandidates runs.
    join.FRightTable->FCandidates = &it->second;
    return true;
}

void TDataQuery::RememberJoinCandidates(TJoin& join) {
    // Only a filter answered from the indexes alone depends on nothing but the bound values
    // and the table, which the read hold keeps as it is.
    if (!FSourcesHeld || join.FFilter->OptimizeLevel() != 2 ||
        join.FCandidateCount >= kMaxJoinCandidates) {
        return;
    }
    TSourceTable& right = *join.FRightTable;
    TDataCursor& cursor = *right.FCursor;
    std::vector<int32_t> records;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(right.FRecordBuffer.data()) == TARN_NONE) {
        records.push_back(cursor.GetRecordNumber());
        // A list that would pass the limit is dropped halfway. FCandidates stays null, so the
        // target is read through the cursor's filter for this row.
        if (join.FCandidateCount + records.size() > kMaxJoinCandidates) {
            return;
        }
    }
    join.FCandidateCount += records.size();
    // Values without any match are remembered too, as an empty list, which spares asking the
    // indexes again for the same miss.
    auto [it, added] = join.FCandidates.try_emplace(BoundValuesKey(join), std::move(records));
    right.FCandidates = &it->second;
}

void TDataQuery::ForgetJoinCandidates() {
    for (const auto& table : FSourceTables) {
        // The pointers are cleared together with the maps they lead into, so no target is left
        // pointing at a freed list.
        table->FCandidates = nullptr;
        for (const auto& join : table->FJoins) {
            join->FCandidates.clear();
            join->FCandidateCount = 0;
        }
    }
}

void TDataQuery::ApplyJoinFilter(TJoin& join) {
    // A join the target's indexes cannot serve is tested record by record only.
    TDataCursor& cursor = *join.FRightTable->FCursor;
    // The list chosen for the parent's previous record must not survive into this one, including
    // when the method returns early below.
    join.FRightTable->FCandidates = nullptr;
    if (join.FCondition == nullptr || join.FOptimizationLevel == 0 ||
        ExpTokenTreeHasSubQuery(join.FCondition.get())) {
        return;
    }
    if (join.FFilter != nullptr) {
        // From the second parent row on the filter is reused. The parent's current values are
        // written into its constants first, since both the lookup key and the filter read them.
        for (const TJoin::TBoundConstant& b : join.FBoundConstants) {
            EvaluateIntoConstant(*b.Constant, b.Type, b.Source, nullptr, this,
                                 &TDataQuery::GetSourceColumnValue, FLocaleID);
        }
        // A repeated parent value is answered from the remembered list without touching the
        // cursor's filter.
        if (UseJoinCandidates(join)) {
            return;
        }
        cursor.SetFilterParams(join.FFilter);
        RememberJoinCandidates(join);
        return;
    }
    std::vector<TJoin::TBoundConstant> bound;
    TExpTokenTree tree(FoldForTarget(join.FCondition.get(), *join.FRightTable, *this, &bound));
    // AddFilter may rewrite the tree, so a copy is kept to tell the plan whether it did.
    TExpTokenTree before(CopyExpTokenTree(tree.get()));
    TExpToken* root = tree.get();
    join.FFilter =
        cursor.AddFilter(this, "", root, true, nullptr, false, FJoinOptimizeCosts, false, true);
    // The tree belongs to the filter from here on. The listed constants point into it, so they are
    // usable as long as the filter lives.
    tree.release();
    join.FBoundConstants = std::move(bound);
    // The filter is set up while rows are being read, so the flag keeps the plan to one report per
    // join.
    if (PlanWanted() && !join.FPlanWritten) {
        join.FPlanWritten = true;
        if (ExpTokenTreeHasTextSearch(join.FCondition.get())) {
            AddPlanLine(
                "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero "
                "(0) for any I/O costs");
            AddPlanLine("");
        }
        if (ExpTokenTreeHasNot(join.FCondition.get())) {
            AddPlanLine(
                "NOTE: Using a NOT operator will force an optimized condition to be "
                "partially-optimized due to the need for an additional record scan to remove "
                "deleted records");
            AddPlanLine("");
        }
        AddPlanLine("The expression:");
        AddPlanLine("");
        AddPlanLine(ExpTokenToText(join.FCondition.get()));
        AddPlanLine("");
        std::string line =
            SameExpTokenTree(before.get(), root) ? "is " : "has been rewritten and is ";
        line += OptimizationLevelText(join.FFilter->OptimizeLevel());
        if (FJoinOptimizeCosts) {
            line += " and is estimated to cost " + std::to_string(root->EstimatedCost) +
                    " bytes per candidate row";
        }
        AddPlanLine(line);
        AddPlanLine("");
    }
    cursor.ActivateFilter(join.FFilter);
    RememberJoinCandidates(join);
}

void TDataQuery::LinkJoinParents() {
    for (const auto& table : FSourceTables) {
        table->FParentJoin = nullptr;
        table->FParentTable = nullptr;
    }
    for (const auto& table : FSourceTables) {
        for (const auto& join : table->FJoins) {
            TSourceTable& right = *join->FRightTable;
            // A table may be reached by several joins. The first one found counts, except that a
            // real join replaces a Cartesian one.
            if (right.FParentJoin == nullptr ||
                (right.FParentJoin->FJoinKind == jkCartesian && join->FJoinKind != jkCartesian)) {
                right.FParentJoin = join.get();
                right.FParentTable = table.get();
            }
        }
    }
    for (size_t i = 0; i < FSourceTables.size(); ++i) {
        const TSourceTable* parent = FSourceTables[i]->FParentTable;
        // Each table but the first needs a parent, and it must stand earlier in the list. The walk
        // enters tables in list order, so a later parent would not have a row yet.
        if ((i > 0 && parent == nullptr) ||
            (parent != nullptr && SourceTablePosition(parent) >= i)) {
            RaiseExecError("Internal error: join optimization error");
        }
    }
}

bool TDataQuery::FirstRow() {
    return !FSourceTables.empty() && EnterTable(0);
}

bool TDataQuery::NextRow() {
    // The last table moves fastest. With A, B and C, C is advanced until it has no more, then B
    // moves on and C starts again below it, and so on up to A.
    for (size_t i = FSourceTables.size(); i-- > 0;) {
        if (AdvanceTable(i)) {
            return true;
        }
    }
    return false;
}

bool TDataQuery::EnterTable(size_t i) {
    TSourceTable& t = *FSourceTables[i];
    t.FMatched = false;
    t.FNullRow = false;
    if (t.FParentTable != nullptr && t.FParentTable->FNullRow) {
        // Below an all-NULL row every table is NULL too.
        t.FMatched = true;
        t.FNullRow = true;
        std::fill(t.FRecordBuffer.begin(), t.FRecordBuffer.end(), 0);
        return i + 1 == FSourceTables.size() || EnterTable(i + 1);
    }
    if (t.FParentJoin != nullptr) {
        // The parent stands earlier and already has its row, so the filter can be bound to its
        // current values before this table is read.
        ApplyJoinFilter(*t.FParentJoin);
        if (t.FTableCondition != nullptr && !t.FTableConditionPlanWritten && PlanWanted()) {
            t.FTableConditionPlanWritten = true;
            WriteConditionPlan(t.FTableCondition.get(), "is " + OptimizationLevelText(0));
        }
    }
    if (!t.FirstMatch()) {
        return OuterRowOrFail(i);
    }
    // Finding a record here is not enough; the tables further down must find theirs as well.
    return SettleTable(i);
}

bool TDataQuery::SettleTable(size_t i) {
    TSourceTable& t = *FSourceTables[i];
    for (;;) {
        if (i + 1 == FSourceTables.size() || EnterTable(i + 1)) {
            // Set only once all tables below have a row too. A LEFT OUTER target whose records all
            // fail further down therefore still counts as unmatched and gets its NULL row.
            t.FMatched = true;
            return true;
        }
        if (!t.NextMatch()) {
            return OuterRowOrFail(i);
        }
    }
}

bool TDataQuery::AdvanceTable(size_t i) {
    TSourceTable& t = *FSourceTables[i];
    // The NULL row is given once for each parent row, so there is nothing to move on to.
    if (t.FNullRow) {
        return false;
    }
    if (!t.NextMatch()) {
        return OuterRowOrFail(i);
    }
    return SettleTable(i);
}

bool TDataQuery::ResumeRow(int32_t left) {
    TSourceTable& driver = *FSourceTables.front();
    TDataCursor& cursor = *driver.FCursor;
    // The cursor stands on the record after `left` (which may be a free slot), or, when none
    // follows, on the one before: take a live following record without moving, else read on;
    // the other tables start again for it.
    const int32_t next = cursor.GetRecordNumber();
    bool more = false;
    if (next <= left || cursor.Eof()) {
        // A record that can be read but whose status is not 0 does not count as live. The driver
        // then moves on to its next match.
        more = false;
    } else if (cursor.ReadRecordByNumber(next, driver.FRecordBuffer.data()) &&
               TDataCursor::GetRecordStatus(driver.FRecordBuffer.data()) == 0) {
        more = true;
    } else {
        more = driver.NextMatch();
    }
    return more && SettleTable(0);
}

bool TDataQuery::OuterRowOrFail(size_t i) {
    TSourceTable& t = *FSourceTables[i];
    // No NULL row for the driver, for inner or Cartesian targets, or once a record has matched for
    // this parent row. The caller then goes on with an earlier table.
    if (t.FParentJoin == nullptr || t.FParentJoin->FJoinKind != jkLeftOuter || t.FMatched) {
        return false;
    }
    // No record gave a row for the parent's current row: one row with this table's columns
    // (and those of the tables below it) NULL.
    t.FMatched = true;
    t.FNullRow = true;
    std::fill(t.FRecordBuffer.begin(), t.FRecordBuffer.end(), 0);
    // Tables below in the tree become NULL too when entered. One that hangs off a different parent
    // is read normally and can still fail, which ends this row.
    return i + 1 == FSourceTables.size() || EnterTable(i + 1);
}

}  // namespace tarn
