// Tree analysis and rewriting.
//
// Join reordering (MoveJoin) keeps these invariants, so the executor can run the FROM list in
// order:
//  1. Every FROM table appears once in the FROM list, and every join node lies in the join list
//     (item 2) of exactly one FROM table, its owner; `JoinedTable` is the other side.
//  2. After MoveJoin(table), the table that was the right side of a RIGHT join owns that join as
//     a LEFT join and stands before its former owner in the FROM list; conditions are commuted
//     so that each comparison still reads the same.
//  3. `Number` of FROM table i is i after every move (RenumberFromTables).

#include "engines/wrendb/sql/wdb_expr_tree.h"

#include <algorithm>
#include <functional>

#include "engines/wrendb/sql/wdb_expr_codes.h"

namespace wrendb {

namespace {

using TNodeTest = std::function<bool(const TWDBExprToken*)>;

// The finders' walk: binary operands, items of predicates, calls and row values, the operand
// of unary nodes.
bool AnyNode(const TWDBExprToken* node, const TNodeTest& test) {
    // The test sees a node before its children, and the walk stops at the first true. Null
    // operands and items count as no match, so callers need not check for them.
    if (node == nullptr) {
        return false;
    }
    if (test(node)) {
        return true;
    }
    switch (node->Kind()) {
        case tk::BinaryOperator:
            return AnyNode(node->Left(), test) || AnyNode(node->Right(), test);
        case tk::UnaryOperator:
            return AnyNode(node->Left(), test);
        case tk::Predicate:
        case tk::FunctionCall:
        case tk::RowValue:
            for (int32_t i = 0; i < node->ItemCount(); ++i) {
                if (AnyNode(node->Item(i), test)) {
                    return true;
                }
            }
            return false;
        // Every other kind is a leaf here. A Query node is therefore tested itself but not
        // entered, so a finder built on this walk does not see the columns, calls or parameters
        // inside a subquery unless its test goes in by itself.
        default:
            return false;
    }
}

// Null comes back for a null node as well as for an index past the end, so lookups can be chained,
// as in Slot(Slot(n, 7), 0). The index must not be negative; that is not checked.
TWDBExprToken* Slot(const TWDBExprToken* node, int32_t index) {
    if (node == nullptr || index >= node->ItemCount()) {
        return nullptr;
    }
    return node->Item(index);
}

TWDBExprToken* FromList(const TWDBExprToken* query) {
    return Slot(query, 6);
}

TWDBExprToken* JoinList(const TWDBExprToken* table) {
    return Slot(table, 2);
}

bool IsLater(const TWDBExprToken* a, const TWDBExprToken* b) {
    return a->Line() > b->Line() || (a->Line() == b->Line() && a->Column() > b->Column());
}

// Compares node pointers, not names, so two FROM entries for the same table stay distinct. A null
// list gives -1, like a missing item.
int32_t IndexOfItem(const TWDBExprToken* list, const TWDBExprToken* item) {
    if (list == nullptr) {
        return -1;
    }
    for (int32_t i = 0; i < list->ItemCount(); ++i) {
        if (list->Item(i) == item) {
            return i;
        }
    }
    return -1;
}

// The test records and then returns false on purpose, so AnyNode runs through the whole tree
// instead of stopping at the first hit. Column references not bound to a table are left out, and a
// table referenced twice is listed twice.
void CollectTables(const TWDBExprToken* node, std::vector<const TWDBExprToken*>& tables) {
    AnyNode(node, [&](const TWDBExprToken* n) {
        if ((n->Kind() == tk::ColumnReference || n->Kind() == tk::OuterColumnReference) &&
            n->Reference() != nullptr) {
            tables.push_back(n->Reference());
        }
        return false;
    });
}

// True when some pair taken across the two lists differs. {T1} against {T1} is false and {T1, T2}
// against {T1} is true. An empty list makes no pair, so a column set against a constant is false.
bool HasTwoTables(const std::vector<const TWDBExprToken*>& a,
                  const std::vector<const TWDBExprToken*>& b) {
    for (const TWDBExprToken* x : a) {
        for (const TWDBExprToken* y : b) {
            if (x != y) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// --- operator rewriting ------------------------------------------------------------------------

bool IsComparisonOperator(uint16_t code) {
    // Relies on the numeric order of the op codes: whatever lies from Equal to Less counts as a
    // comparison, and NotEqual is tested apart. Renumbering the codes or adding one inside that
    // range changes the answer here.
    return (code >= op::Equal && code <= op::Less) || code == op::NotEqual;
}

// Exchanging operands is not negation: a >= 5 turns into 5 <= a, while NegateOperator would make
// it a < 5. Equal and NotEqual are symmetric and pass through the default.
uint16_t MirrorComparison(uint16_t code) {
    switch (code) {
        case op::GreaterOrEqual:
            return op::LessOrEqual;
        case op::LessOrEqual:
            return op::GreaterOrEqual;
        case op::Greater:
            return op::Less;
        case op::Less:
            return op::Greater;
        default:
            return code;
    }
}

void SwapChildren(TWDBExprToken* node) {
    // The left operand is kept in a local because the next call replaces it in the node.
    TWDBExprToken* left = node->Left();
    node->SetLeft(node->Right());
    node->SetRight(left);
}

void CommuteComparison(TWDBExprToken* node) {
    node->SetSubKind(MirrorComparison(node->SubKind()));
    SwapChildren(node);
}

// Stops at each comparison and leaves its operands as they are; the operands of AND and OR keep
// their order. T1.a > T2.b AND T1.c = 3 becomes T2.b < T1.a AND 3 = T1.c. Predicates and calls are
// left alone.
void CommuteComparisons(TWDBExprToken* tree) {
    if (tree == nullptr) {
        return;
    }
    if (tree->Kind() == tk::BinaryOperator) {
        if (IsComparisonOperator(tree->SubKind())) {
            CommuteComparison(tree);
        } else {
            CommuteComparisons(tree->Left());
            CommuteComparisons(tree->Right());
        }
    } else if (tree->Kind() == tk::UnaryOperator) {
        CommuteComparisons(tree->Left());
    }
}

// The AND and OR cases are De Morgan's law and are right only if both operands are negated too,
// which PushDownNot does before it calls this. The codes form pairs, so negating twice restores
// the first one.
uint16_t NegateOperator(uint16_t code) {
    switch (code) {
        case op::And:
            return op::Or;
        case op::Or:
            return op::And;
        case op::Equal:
            return op::NotEqual;
        case op::NotEqual:
            return op::Equal;
        case op::GreaterOrEqual:
            return op::Less;
        case op::Less:
            return op::GreaterOrEqual;
        case op::Greater:
            return op::LessOrEqual;
        case op::LessOrEqual:
            return op::Greater;
        default:
            return code;
    }
}

uint16_t NegatePredicate(uint16_t code) {
    switch (code) {
        case pr::Between:
            return pr::NotBetween;
        case pr::NotBetween:
            return pr::Between;
        case pr::Contains:
            return pr::DoesNotContain;
        case pr::DoesNotContain:
            return pr::Contains;
        case pr::ContainsAny:
            return pr::DoesNotContainAny;
        case pr::DoesNotContainAny:
            return pr::ContainsAny;
        case pr::In:
            return pr::NotIn;
        case pr::NotIn:
            return pr::In;
        case pr::IsNotNull:
            return pr::IsNull;
        case pr::IsNull:
            return pr::IsNotNull;
        case pr::Like:
            return pr::NotLike;
        case pr::NotLike:
            return pr::Like;
        default:
            return code;
    }
}

// `negate` tells whether an odd number of NOTs has been removed above this node. For NOT (a = 1
// AND b > 2) the NOT is freed, the AND is entered with negate true, its operands become a <> 1 and
// b <= 2, and the AND becomes OR. The root may be freed or replaced, so callers must go on with
// the returned pointer.
TWDBExprToken* PushDownNot(TWDBExprToken* node, bool negate) {
    if (node == nullptr) {
        return nullptr;
    }
    if (node->Kind() == tk::BinaryOperator) {
        // Only AND and OR pass the negation down. The operands of a comparison are values, so the
        // comparison takes the negation in its own operator.
        if (node->SubKind() == op::And || node->SubKind() == op::Or) {
            node->SetLeft(PushDownNot(node->Left(), negate));
            node->SetRight(PushDownNot(node->Right(), negate));
        }
        if (negate) {
            node->SetSubKind(NegateOperator(node->SubKind()));
        }
        // SubKind is read after the negation, which works because AND and OR map to each other and
        // comparisons map to comparisons. With negate set, an operator without a counterpart came
        // back unchanged from NegateOperator, so it falls through to the NOT wrapper at the end.
        if (!negate || node->SubKind() == op::And || node->SubKind() == op::Or ||
            IsComparisonOperator(node->SubKind())) {
            return node;
        }
    } else if (node->Kind() == tk::Predicate) {
        if (negate) {
            node->SetSubKind(NegatePredicate(node->SubKind()));
        }
        return node;
    } else if (node->Kind() == tk::UnaryOperator && node->SubKind() == op::Not) {
        // The parent and operand are read, and the operand is unhooked, before FreeTree. Otherwise
        // the operand would be freed together with its NOT, and the parent link would be read from
        // a freed node.
        TWDBExprToken* parent = node->Parent();
        TWDBExprToken* operand = node->Left();
        node->SetLeft(nullptr);
        FreeTree(node);
        if (operand != nullptr) {
            operand->SetParent(nullptr);
        }
        // Flipping the flag makes double negation cancel: in NOT NOT x the outer NOT passes true,
        // the inner one passes false, and x comes back as it was.
        TWDBExprToken* result = PushDownNot(operand, !negate);
        if (result != nullptr) {
            // The operand was detached above, so whatever takes its place, the operand itself or a
            // new wrapper, gets the parent of the removed NOT here. Hooking the result into that
            // parent's operand slot is left to the caller, as the recursive calls for AND and OR
            // do with SetLeft and SetRight.
            result->SetParent(parent);
        }
        return result;
    } else if (!negate) {
        return node;
    }
    // A condition that cannot take the negation itself (a Boolean column, a function call)
    // keeps it as a NOT of its own, so the rewritten tree means what the source meant.
    TWDBExprToken* parent = node->Parent();
    TWDBExprTokenPtr wrapper(new TWDBExprToken(tk::UnaryOperator, op::Not));
    wrapper->AssignPosition(*node);
    wrapper->SetDataType(TypeCode(TWDBDataType::Boolean));
    wrapper->SetLeft(node);
    wrapper->SetParent(parent);
    // The smart pointer owns the wrapper while it is being filled in; from here on the caller owns
    // it through the tree.
    return wrapper.release();
}

// Both nodes must be left or right operands of their parents: one that is not the left operand is
// taken to be the right one. A node without a parent has no slot to fill, so only the other side
// is written.
void SwapSubtrees(TWDBExprToken* a, TWDBExprToken* b) {
    TWDBExprToken* parentA = a->Parent();
    TWDBExprToken* parentB = b->Parent();
    // Both sides are determined before anything is written. If a and b share a parent, the first
    // write already puts b in the place of a, and a later test of which side b is on would see the
    // changed tree.
    const bool aLeft = parentA != nullptr && parentA->Left() == a;
    const bool bLeft = parentB != nullptr && parentB->Left() == b;
    if (parentA != nullptr) {
        aLeft ? parentA->SetLeft(b) : parentA->SetRight(b);
    }
    if (parentB != nullptr) {
        bLeft ? parentB->SetLeft(a) : parentB->SetRight(a);
    }
}

bool IsAggregateFunctionId(uint16_t id) {
    switch (id) {
        case fn::Avg:
        case fn::Count:
        case fn::List:
        case fn::Max:
        case fn::Min:
        case fn::RunSum:
        case fn::StdDev:
        case fn::Sum:
        case fn::SumSquare:
            return true;
        default:
            return false;
    }
}

// --- finders -----------------------------------------------------------------------------------

bool IsWildcardColumn(const TWDBExprToken* node) {
    return node != nullptr &&
           (node->Kind() == tk::ColumnReference || node->Kind() == tk::OuterColumnReference) &&
           node->Name() == u"*" && node->Text() == u"*";
}

bool ReferencesColumns(const TWDBExprToken* tree) {
    // Outer column references are a kind of their own and do not count, nor do columns inside a
    // subquery.
    return AnyNode(tree, [](const TWDBExprToken* n) { return n->Kind() == tk::ColumnReference; });
}

// For a row value each item has to be a plain column: (a, b) passes, while (a, 1), a row nested in
// a row, and an empty row do not.
bool IsColumnOrColumnRow(const TWDBExprToken* node) {
    if (node == nullptr) {
        return false;
    }
    if (node->Kind() == tk::ColumnReference) {
        return true;
    }
    if (node->Kind() != tk::RowValue || node->ItemCount() == 0) {
        return false;
    }
    for (int32_t i = 0; i < node->ItemCount(); ++i) {
        if (node->Item(i) == nullptr || node->Item(i)->Kind() != tk::ColumnReference) {
            return false;
        }
    }
    return true;
}

bool ReferencesOtherTables(const TWDBExprToken* tree) {
    return AnyNode(tree, [](const TWDBExprToken* n) {
        if (n->Kind() != tk::ColumnReference) {
            return false;
        }
        // The first FROM table is looked up from the query around each reference, not from one
        // query for the whole tree. Without such a query or table the answer is no; with one, a
        // column not bound to any table counts as belonging to another.
        const TWDBExprToken* first = FirstFromTable(GetEnclosingQuery(n));
        return first != nullptr && first != n->Reference();
    });
}

bool ReferencesSelectColumns(const TWDBExprToken* tree) {
    return AnyNode(tree,
                   [](const TWDBExprToken* n) { return n->Kind() == tk::SelectColumnReference; });
}

// An aggregate inside a subquery belongs to that subquery and is not reported, since the walk does
// not enter Query nodes.
bool ContainsAggregate(const TWDBExprToken* tree) {
    return AnyNode(tree, [](const TWDBExprToken* n) {
        return n->Kind() == tk::FunctionCall && IsAggregateFunctionId(n->SubKind());
    });
}

bool ContainsUserFunction(const TWDBExprToken* tree) {
    return AnyNode(tree, [](const TWDBExprToken* n) {
        return n->Kind() == tk::FunctionCall && n->SubKind() == fn::UserFunction;
    });
}

bool ContainsSubquery(const TWDBExprToken* tree) {
    return AnyNode(tree, [](const TWDBExprToken* n) { return n->Kind() == tk::Query; });
}

// Finds correlated queries nearest to the tree only; one nested inside an uncorrelated subquery is
// not reached.
bool ContainsCorrelatedSubquery(const TWDBExprToken* tree) {
    return AnyNode(tree, [](const TWDBExprToken* n) {
        return n->Kind() == tk::Query && n->SubKind() == lt::CorrelatedQuery;
    });
}

// Works as a list of permitted kinds: a kind not named in the switch, a Query among them, makes
// the whole tree fail. A new token kind is thus refused until it is added here. An absent tree
// reads nothing and passes.
bool OnlyReads(const TWDBExprToken* tree, bool textSearches) {
    if (tree == nullptr) {
        return true;
    }
    switch (tree->Kind()) {
        case tk::ColumnReference:
        case tk::OuterColumnReference:
        case tk::SelectColumnReference:
        case tk::Constant:
        case tk::DynamicParameter:
        case tk::VariableReference:
        case tk::DataType:
        case tk::CollationName:
            return true;
        case tk::FunctionCall:
            if (tree->SubKind() == fn::UserFunction) {
                return false;
            }
            break;
        case tk::Predicate:
            if (!textSearches &&
                (tree->SubKind() == pr::Contains || tree->SubKind() == pr::ContainsAny ||
                 tree->SubKind() == pr::DoesNotContain ||
                 tree->SubKind() == pr::DoesNotContainAny)) {
                return false;
            }
            break;
        case tk::BinaryOperator:
        case tk::UnaryOperator:
        case tk::RowValue:
        case tk::List:
            break;
        default:
            return false;
    }
    // Operands and items are walked for each kind that leaves the switch, so a built-in function
    // passes only if its arguments do too; one with a subquery as an argument is refused.
    if (!OnlyReads(tree->Left(), textSearches) || !OnlyReads(tree->Right(), textSearches)) {
        return false;
    }
    for (int32_t i = 0; i < tree->ItemCount(); ++i) {
        if (!OnlyReads(tree->Item(i), textSearches)) {
            return false;
        }
    }
    return true;
}

// Unlike the other finders this one goes into queries: when the walk meets a Query node, the test
// itself calls the function again for the parts of that query.
bool ReferencesInputParameters(const TWDBExprToken* tree) {
    return AnyNode(tree, [](const TWDBExprToken* n) {
        if (n->Kind() == tk::DynamicParameter) {
            const TWDBExprToken* declaration = n->Reference();
            // The direction is stored in the SubKind of the declaration the parameter is bound to.
            // A parameter without a declaration does not count.
            return declaration != nullptr &&
                   (declaration->SubKind() == pm::In || declaration->SubKind() == pm::InOut);
        }
        if (n->Kind() != tk::Query) {
            return false;
        }
        if (const TWDBExprToken* from = FromList(n)) {
            for (int32_t i = 0; i < from->ItemCount(); ++i) {
                const TWDBExprToken* table = from->Item(i);
                if (table == nullptr) {
                    continue;
                }
                // For a derived table item 0 holds its query, so this call repeats the whole
                // search one level down.
                if (ReferencesInputParameters(Slot(table, 0))) {
                    return true;
                }
                if (const TWDBExprToken* conditions = Slot(table, 1)) {
                    for (int32_t c = 0; c < conditions->ItemCount(); ++c) {
                        if (ReferencesInputParameters(conditions->Item(c))) {
                            return true;
                        }
                    }
                }
                // Join conditions take parameters like WHERE does.
                if (const TWDBExprToken* joins = JoinList(table)) {
                    for (int32_t j = 0; j < joins->ItemCount(); ++j) {
                        if (ReferencesInputParameters(Slot(joins->Item(j), 0))) {
                            return true;
                        }
                    }
                }
            }
        }
        // The two clauses are stored differently: item 7 is a node whose item 0 is the condition,
        // whereas item 9 is passed as the condition itself.
        return ReferencesInputParameters(Slot(Slot(n, 7), 0)) ||
               ReferencesInputParameters(Slot(n, 9));
    });
}

bool MixesTables(const TWDBExprToken* tree) {
    return AnyNode(tree, [](const TWDBExprToken* n) {
        std::vector<const TWDBExprToken*> first;
        std::vector<const TWDBExprToken*> others;
        // A comparison between two tables does not count by itself, but its operands are still
        // walked: T1.a = T2.b is false, T1.a + T2.b = 5 is true because of the addition. AND and
        // OR are tested like arithmetic, so T1.a = 1 AND T2.b = 2 is true as well.
        if (n->Kind() == tk::BinaryOperator && !IsComparisonOperator(n->SubKind())) {
            CollectTables(n->Left(), first);
            CollectTables(n->Right(), others);
            return HasTwoTables(first, others);
        }
        if ((n->Kind() == tk::Predicate || n->Kind() == tk::FunctionCall ||
             n->Kind() == tk::RowValue) &&
            n->ItemCount() > 1) {
            // The first item is set against all the others taken together, so the row (T1.a, T2.b)
            // mixes tables and (T1.a, T1.b) does not.
            CollectTables(n->Item(0), first);
            for (int32_t i = 1; i < n->ItemCount(); ++i) {
                CollectTables(n->Item(i), others);
            }
            return HasTwoTables(first, others);
        }
        return false;
    });
}

bool ComparesTwoTables(const TWDBExprToken* tree) {
    if (tree == nullptr) {
        return false;
    }
    if (tree->Kind() == tk::BinaryOperator &&
        (tree->SubKind() == op::And || tree->SubKind() == op::Or)) {
        return ComparesTwoTables(tree->Left()) || ComparesTwoTables(tree->Right());
    }
    if (tree->Kind() == tk::UnaryOperator) {
        return ComparesTwoTables(tree->Left());
    }
    // T1.a = T2.b is true; T1.a = T1.b and T1.a = 5 are false, the latter because its right side
    // collects no table.
    if (tree->Kind() == tk::BinaryOperator && IsComparisonOperator(tree->SubKind())) {
        std::vector<const TWDBExprToken*> left;
        std::vector<const TWDBExprToken*> right;
        CollectTables(tree->Left(), left);
        CollectTables(tree->Right(), right);
        return HasTwoTables(left, right);
    }
    return false;
}

// To visit the columns one by one, pass the previous result as `after` until null comes back. The
// const_cast only removes the const that AnyNode adds, since the tree came in as modifiable.
TWDBExprToken* NextColumnReference(TWDBExprToken* tree, const TWDBExprToken* after) {
    TWDBExprToken* found = nullptr;
    AnyNode(tree, [&](const TWDBExprToken* n) {
        if (n->Kind() == tk::ColumnReference && (after == nullptr || IsLater(n, after))) {
            found = const_cast<TWDBExprToken*>(n);
            return true;
        }
        return false;
    });
    return found;
}

// Has its own recursion instead of using AnyNode because it must also enter lists and subqueries.
// The search in `into` keeps each declaration once, also across several calls with the same
// vector.
void CollectRowDeclarations(TWDBExprToken* tree, std::vector<TWDBExprToken*>& into) {
    if (tree == nullptr) {
        return;
    }
    TWDBExprToken* declaration = tree->Reference();
    if (tree->Kind() == tk::RowColumnReference && declaration != nullptr &&
        declaration->Kind() == tk::RowIdentifier &&
        std::find(into.begin(), into.end(), declaration) == into.end()) {
        into.push_back(declaration);
    }
    CollectRowDeclarations(tree->Left(), into);
    CollectRowDeclarations(tree->Right(), into);
    for (int32_t i = 0; i < tree->ItemCount(); ++i) {
        CollectRowDeclarations(tree->Item(i), into);
    }
}

TWDBExprToken* GetFirstToken(TWDBExprToken* node) {
    if (node == nullptr) {
        return nullptr;
    }
    if (node->Kind() == tk::UnaryOperator) {
        return GetFirstToken(node->Left());
    }
    // Both operands are compared by source position, because after CommuteComparison the left
    // operand may be the one written later. On equal positions the left one wins, and a missing
    // side yields to the other.
    if (node->Kind() == tk::BinaryOperator) {
        TWDBExprToken* left = GetFirstToken(node->Left());
        TWDBExprToken* right = GetFirstToken(node->Right());
        if (left == nullptr) {
            return right;
        }
        if (right == nullptr) {
            return left;
        }
        return IsLater(left, right) ? right : left;
    }
    return node;
}

TWDBExprToken* GetEnclosingQuery(const TWDBExprToken* node) {
    // The search begins at the parent, so a query node passed in gives the query around it, never
    // itself. The loops in GetEnclosingPlainQuery and GetOutermostQuery depend on this to move
    // outwards.
    for (TWDBExprToken* p = node != nullptr ? node->Parent() : nullptr; p != nullptr;
         p = p->Parent()) {
        if (p->Kind() == tk::Query) {
            return p;
        }
    }
    return nullptr;
}

// Passes over queries whose item 1 has a nonzero SubKind, the mark GetOutermostQuery treats as a
// set operand. A query without that item counts as plain.
TWDBExprToken* GetEnclosingPlainQuery(const TWDBExprToken* node) {
    for (TWDBExprToken* q = GetEnclosingQuery(node); q != nullptr; q = GetEnclosingQuery(q)) {
        const TWDBExprToken* tag = Slot(q, 1);
        if (tag == nullptr || tag->SubKind() == 0) {
            return q;
        }
    }
    return nullptr;
}

// Climbs as long as the current query is a set operand, is correlated or is a derived table. From
// a derived table within a correlated subquery it gets to the main query, but an uncorrelated
// subquery ends the climb and is returned itself. The guard bounds the loop should the parent
// links ever form a ring.
TWDBExprToken* GetOutermostQuery(const TWDBExprToken* node) {
    TWDBExprToken* query = GetEnclosingQuery(node);
    for (int guard = 0; query != nullptr && guard < 100000; ++guard) {
        const TWDBExprToken* tag = Slot(query, 1);
        const bool setOperand = tag != nullptr && tag->SubKind() != 0;
        const bool correlated = query->SubKind() == lt::CorrelatedQuery;
        const TWDBExprToken* parent = query->Parent();
        const bool derived = parent != nullptr && parent->Kind() == tk::TableReference &&
                             parent->SubKind() == lt::DerivedTable;
        if (!setOperand && !correlated && !derived) {
            break;
        }
        TWDBExprToken* outer = GetEnclosingQuery(query);
        if (outer == nullptr) {
            break;
        }
        query = outer;
    }
    return query;
}

TWDBExprToken* GetEnclosingRoutine(const TWDBExprToken* node) {
    for (TWDBExprToken* p = node != nullptr ? node->Parent() : nullptr; p != nullptr;
         p = p->Parent()) {
        if (p->Kind() == tk::FunctionName || p->Kind() == tk::ProcedureName ||
            p->Kind() == tk::Script) {
            return p;
        }
    }
    return nullptr;
}

TWDBExprToken* GetEnclosingBlock(const TWDBExprToken* node) {
    for (TWDBExprToken* p = node != nullptr ? node->Parent() : nullptr; p != nullptr;
         p = p->Parent()) {
        if (p->Kind() == tk::Block) {
            return p;
        }
    }
    return nullptr;
}

// --- query routines ----------------------------------------------------------------------------

TWDBExprToken* FirstFromTable(const TWDBExprToken* query) {
    return Slot(FromList(query), 0);
}

// Each joined table has its own entry in the flat FROM list, so more than one entry means a join,
// comma joins included.
bool HasJoins(const TWDBExprToken* query) {
    const TWDBExprToken* from = FromList(query);
    return from != nullptr && from->ItemCount() > 1;
}

bool HasRowConditions(const TWDBExprToken* query) {
    // Conditions may stand in the WHERE item or in the condition lists of the FROM tables, so both
    // are looked at. An empty list on a table does not count.
    if (Slot(query, 7) != nullptr) {
        return true;
    }
    const TWDBExprToken* from = FromList(query);
    for (int32_t i = 0; from != nullptr && i < from->ItemCount(); ++i) {
        const TWDBExprToken* conditions = Slot(from->Item(i), 1);
        if (conditions != nullptr && conditions->ItemCount() > 0) {
            return true;
        }
    }
    return false;
}

namespace {

bool HasOption(const TWDBExprToken* query, uint16_t tag) {
    // Options are searched from item 12 on; the lower indexes belong to the clauses, such as FROM
    // at 6 and WHERE at 7.
    for (int32_t i = 12; query != nullptr && i < query->ItemCount(); ++i) {
        const TWDBExprToken* option = query->Item(i);
        if (option != nullptr && option->SubKind() == tag) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool HasNoJoinOptimize(const TWDBExprToken* query) {
    return HasOption(query, lt::NoJoinOptimize);
}

bool HasJoinOptimizeCosts(const TWDBExprToken* query) {
    return HasOption(query, lt::JoinOptimizeCosts);
}

// Returns the owner of the join, not the join node. With T1 LEFT JOIN T2 owned by T1, asking for
// T2 gives T1 and asking for T1 gives null. If several joins match, the first in FROM order
// decides.
TWDBExprToken* FindJoiningTable(const TWDBExprToken* query, uint16_t joinType,
                                const TWDBExprToken* table) {
    const TWDBExprToken* from = FromList(query);
    for (int32_t i = 0; from != nullptr && i < from->ItemCount(); ++i) {
        const TWDBExprToken* joins = JoinList(from->Item(i));
        for (int32_t j = 0; joins != nullptr && j < joins->ItemCount(); ++j) {
            const TWDBExprToken* join = joins->Item(j);
            if (join != nullptr && join->SubKind() == joinType && join->JoinedTable() == table) {
                return from->Item(i);
            }
        }
    }
    return nullptr;
}

bool IsInnerJoined(const TWDBExprToken* query, const TWDBExprToken* table) {
    return FindJoiningTable(query, lt::InnerJoin, table) != nullptr;
}

// Follows inner joins from the table back to their owners until one is the other side of a join of
// joinType. If T1 owns a LEFT join to T2 and T2 an inner join to T3, then asking about T3 and LEFT
// steps to T2, finds T1 and returns true.
bool IsJoinedThroughInner(const TWDBExprToken* query, uint16_t joinType,
                          const TWDBExprToken* table) {
    const TWDBExprToken* current = table;
    const TWDBExprToken* from = FromList(query);
    // A chain of owners cannot be longer than the FROM list, so this limit ends the loop even if
    // the inner joins form a ring.
    const int32_t limit = from != nullptr ? from->ItemCount() + 1 : 1;
    for (int32_t step = 0; current != nullptr && step < limit; ++step) {
        if (FindJoiningTable(query, joinType, current) != nullptr) {
            return true;
        }
        current = FindJoiningTable(query, lt::InnerJoin, current);
    }
    return false;
}

// The join type plays no part here, and the join passed in is left out so that it does not count
// as its own duplicate.
bool IsJoinedElsewhere(const TWDBExprToken* query, const TWDBExprToken* join,
                       const TWDBExprToken* table) {
    const TWDBExprToken* from = FromList(query);
    for (int32_t i = 0; from != nullptr && i < from->ItemCount(); ++i) {
        const TWDBExprToken* joins = JoinList(from->Item(i));
        for (int32_t j = 0; joins != nullptr && j < joins->ItemCount(); ++j) {
            const TWDBExprToken* other = joins->Item(j);
            if (other != nullptr && other != join && other->JoinedTable() == table) {
                return true;
            }
        }
    }
    return false;
}

bool ConditionReferencesTable(const TWDBExprToken* condition, const TWDBExprToken* table) {
    if (condition == nullptr) {
        return false;
    }
    if (condition->Kind() == tk::BinaryOperator &&
        (condition->SubKind() == op::And || condition->SubKind() == op::Or)) {
        return ConditionReferencesTable(condition->Left(), table) ||
               ConditionReferencesTable(condition->Right(), table);
    }
    const bool checked =
        (condition->Kind() == tk::BinaryOperator && IsComparisonOperator(condition->SubKind())) ||
        condition->Kind() == tk::Predicate || condition->Kind() == tk::FunctionCall ||
        condition->Kind() == tk::RowValue;
    if (!checked) {
        return false;
    }
    // Tables are matched by the FROM node the column is bound to, so two aliases of one table are
    // told apart. Outer references count as well.
    return AnyNode(condition, [table](const TWDBExprToken* n) {
        return (n->Kind() == tk::ColumnReference || n->Kind() == tk::OuterColumnReference) &&
               n->Reference() == table;
    });
}

// The list can be a table's condition list or a join node, whose items are its conditions;
// JoinInsertPosition and CanMoveTable pass the latter.
bool AnyConditionReferencesTable(const TWDBExprToken* list, const TWDBExprToken* table) {
    for (int32_t i = 0; list != nullptr && i < list->ItemCount(); ++i) {
        if (ConditionReferencesTable(list->Item(i), table)) {
            return true;
        }
    }
    return false;
}

// Join numbers are rewritten only on request, because MoveJoin with keepPosition reads a join's
// Number as its target position. ReorderFromTables passes false so that these numbers survive a
// series of moves.
void RenumberFromTables(TWDBExprToken* query, bool withJoins) {
    TWDBExprToken* from = FromList(query);
    for (int32_t i = 0; from != nullptr && i < from->ItemCount(); ++i) {
        TWDBExprToken* table = from->Item(i);
        if (table == nullptr) {
            continue;
        }
        table->SetNumber(i);
        TWDBExprToken* joins = JoinList(table);
        for (int32_t j = 0; withJoins && joins != nullptr && j < joins->ItemCount(); ++j) {
            if (joins->Item(j) != nullptr) {
                joins->Item(j)->SetNumber(j);
            }
        }
    }
}

int32_t JoinInsertPosition(const TWDBExprToken* table, const TWDBExprToken* join) {
    const TWDBExprToken* joins = JoinList(table);
    if (joins == nullptr) {
        return 0;
    }
    // A join has to come after the joins whose tables its conditions use, so the search runs from
    // the back and stops at the last of them. With joins to T2, T3 and T4 and a condition that
    // mentions T3, the match is at 1 and the result is 2.
    for (int32_t j = joins->ItemCount() - 1; j >= 0; --j) {
        const TWDBExprToken* existing = joins->Item(j);
        if (existing != nullptr && AnyConditionReferencesTable(join, existing->JoinedTable())) {
            return j + 1;
        }
    }
    // Without such a dependency an inner join goes before the first outer join: into [inner T2,
    // left T3] it is put at 1. Outer joins, and inner joins with no outer join in the list, go to
    // the front.
    if (join->SubKind() == lt::InnerJoin) {
        for (int32_t j = 0; j < joins->ItemCount(); ++j) {
            const TWDBExprToken* existing = joins->Item(j);
            if (existing != nullptr && (existing->SubKind() == lt::LeftOuterJoin ||
                                        existing->SubKind() == lt::RightOuterJoin)) {
                return j;
            }
        }
    }
    return 0;
}

void ReorderFromTables(TWDBExprToken* query, TWDBExprToken* owner, TWDBExprToken* table,
                       bool multiple) {
    TWDBExprToken* from = FromList(query);
    const int32_t ownerIndex = IndexOfItem(from, owner);
    const int32_t tableIndex = IndexOfItem(from, table);
    if (ownerIndex < 0 || tableIndex < 0) {
        return;
    }
    if (multiple) {
        // The table is taken out and put in at the owner's place, moving the owner and those
        // between back by one: [A, B, C, D] with owner B and table D gives [A, D, B, C]. Deleting
        // the higher index first keeps ownerIndex valid. A table already before its owner stays
        // put. DeleteItem is relied on to unlink the node without freeing it.
        if (tableIndex > ownerIndex) {
            from->DeleteItem(tableIndex);
            from->InsertItem(ownerIndex, table);
        }
    } else {
        // Here the two just change places and the tables between them stay: [A, B, C, D] with
        // owner B and table D gives [A, D, C, B].
        from->SetItem(ownerIndex, table);
        from->SetItem(tableIndex, owner);
    }
    RenumberFromTables(query, false);
}

namespace {

bool MoveJoinAt(TWDBExprToken* query, uint16_t joinType, TWDBExprToken* table, bool keepPosition,
                int32_t depth) {
    const TWDBExprToken* from = FromList(query);
    // Each level of recursion goes one owner further up, so a depth beyond the number of FROM
    // tables means the joins run in a ring, and the recursion ends.
    if (from == nullptr || depth > from->ItemCount()) {
        return false;
    }
    TWDBExprToken* owner = FindJoiningTable(query, joinType, table);
    if (owner == nullptr) {
        owner = FindJoiningTable(query, lt::CommaJoin, table);
    }
    if (owner == nullptr) {
        return false;
    }
    // The owner may itself be the other side of a join, which has to be turned first. For T1 RIGHT
    // JOIN T2 RIGHT JOIN T3, moving T3 first makes T2 the owner of T1 and then T3 the owner of T2,
    // so the FROM list ends as T3, T2, T1. The result is ignored, since an owner with nothing
    // above it is normal.
    MoveJoinAt(query, joinType, owner, false, depth + 1);

    TWDBExprToken* ownerJoins = JoinList(owner);
    // Has to be read after the recursive call, which may have given the owner another join, and
    // before the join is deleted below. It decides between swapping and moving in
    // ReorderFromTables.
    const bool ownerHadMany = ownerJoins->ItemCount() > 1;
    int32_t index = -1;
    for (int32_t j = 0; j < ownerJoins->ItemCount(); ++j) {
        if (ownerJoins->Item(j) != nullptr && ownerJoins->Item(j)->JoinedTable() == table) {
            index = j;
            break;
        }
    }
    if (index < 0) {
        return false;
    }
    TWDBExprToken* join = ownerJoins->Item(index);
    ownerJoins->DeleteItem(index);
    // The preserved table now owns the join, so T1 RIGHT JOIN T2 turns into T2 LEFT JOIN T1. Other
    // join types keep their SubKind.
    if (join->SubKind() == lt::RightOuterJoin) {
        join->SetSubKind(lt::LeftOuterJoin);
    }
    join->SetJoinedTable(owner);
    for (int32_t i = 0; i < join->ItemCount(); ++i) {
        // With the sides exchanged the comparisons are turned as well: T1.a > T2.b becomes T2.b <
        // T1.a, with the same result.
        CommuteComparisons(join->Item(i));
    }
    TWDBExprToken* tableJoins = JoinList(table);
    // JoinInsertPosition looks at the SubKind and the conditions of the join, so the type must be
    // changed before this call. With keepPosition the Number from the last RenumberFromTables with
    // joins is used; if it does not fit the new list, say 2 with only one join there, the join is
    // appended.
    int32_t position = keepPosition ? join->Number() : JoinInsertPosition(table, join);
    if (position < 0 || position > tableJoins->ItemCount()) {
        position = tableJoins->ItemCount();
    }
    tableJoins->InsertItem(position, join);

    ReorderFromTables(query, owner, table, ownerHadMany);
    if (ownerHadMany) {
        // Tables joined to the moved table must follow it ahead of the old owner. If A joins B and
        // C, and C joins D, moving C gives [C, A, B, D] and this loop then makes it [C, D, A, B].
        // Several such tables keep their order, as each is put directly before the owner. The join
        // just inserted points at the owner and is skipped.
        for (int32_t j = 0; j < tableJoins->ItemCount(); ++j) {
            TWDBExprToken* other =
                tableJoins->Item(j) != nullptr ? tableJoins->Item(j)->JoinedTable() : nullptr;
            if (other != nullptr && other != owner) {
                ReorderFromTables(query, owner, other, true);
            }
        }
    }
    return true;
}

}  // namespace

// Tables and join nodes are relinked, not copied, so pointers to them stay valid, but their
// indexes and owners may change. Look them up again after a move.
bool MoveJoin(TWDBExprToken* query, uint16_t joinType, TWDBExprToken* table, bool keepPosition) {
    return MoveJoinAt(query, joinType, table, keepPosition, 0);
}

bool CanMoveTable(const TWDBExprToken* query, const TWDBExprToken* table,
                  const TWDBExprToken* join) {
    const TWDBExprToken* from = FromList(query);
    const int32_t tableIndex = IndexOfItem(from, table);
    if (from == nullptr || tableIndex < 0) {
        return true;
    }
    // Looks for a table two or more places after this one that the join's conditions need, apart
    // from the joined table. With [T1, T2, T3], a join from T1 to T2 whose condition also mentions
    // T3 cannot be moved. A table not in the FROM list has nothing to check and passes.
    for (int32_t i = tableIndex + 2; i < from->ItemCount(); ++i) {
        const TWDBExprToken* other = from->Item(i);
        if (other != join->JoinedTable() && AnyConditionReferencesTable(join, other)) {
            return false;
        }
    }
    return true;
}

bool AllJoinsMovable(const TWDBExprToken* query) {
    const TWDBExprToken* from = FromList(query);
    for (int32_t i = 0; from != nullptr && i < from->ItemCount(); ++i) {
        const TWDBExprToken* joins = JoinList(from->Item(i));
        for (int32_t j = 0; joins != nullptr && j < joins->ItemCount(); ++j) {
            // CanMoveTable reads the join without a null check, so empty entries are sorted out
            // here first.
            if (joins->Item(j) != nullptr && !CanMoveTable(query, from->Item(i), joins->Item(j))) {
                return false;
            }
        }
    }
    return true;
}

// Equal kinds are kept and different ones give 1: (2, 2) stays 2, while (0, 2) becomes 1.
int32_t CombineAndScanKind(int32_t a, int32_t b) {
    return a == b ? a : 1;
}

// Differing kinds give 0 here, where AND gives 1, unless a side of kind 2 is a text search: (2,
// true, 0, false) gives 1 and (2, false, 0, false) gives 0. The flags have no effect when both
// kinds are equal or when their own side is not 2.
int32_t CombineOrScanKind(int32_t a, bool aIsTextSearch, int32_t b, bool bIsTextSearch) {
    if (a == b) {
        return a;
    }
    if (a == 2 && aIsTextSearch) {
        return 1;
    }
    if (b == 2 && bIsTextSearch) {
        return 1;
    }
    return 0;
}

}  // namespace wrendb
