// The catalog's query analysis: updatable queries, result tables and their work indexes, and
// the transient views of derived tables.
//
// Query node slots: 1 set-operation tag, 2 select list, 5 INTO, 6 FROM, 7 WHERE, 8 GROUP BY,
// 10 next query of a set operation, 11 ORDER BY, 12 and on trailing options. After
// validation an ORDER BY or GROUP BY entry holds, in item 0, a reference to the select column
// it sorts by (kind 46, Reference = the select column), in item 1 its COLLATE clause and, for
// ORDER BY, in item 2 its direction.

#include <vector>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_view.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"

namespace wrendb {

namespace {

// The node slots of a query. kOptions is only the first of the trailing options; HasRange scans
// from there to the last item.
constexpr int32_t kSetTag = 1, kSelectList = 2, kInto = 5, kFrom = 6, kWhere = 7, kGroupBy = 8,
                  kSetPartner = 10, kOrderBy = 11, kOptions = 12;
// Limits for the work indexes. AddIndexColumns stops at the limit, so a longer list is cut and not
// refused.
constexpr int32_t kMaxGroupOrderIndexColumns = 256;
constexpr int32_t kMaxDistinctIndexColumns = 128;

// Null for a null node, a position past the end or an empty slot. That is why calls can be nested,
// as in Slot(Slot(&query, kFrom), 0), without a test at each level. Only the upper bound is
// checked, so index must not be negative.
const TWDBExprToken* Slot(const TWDBExprToken* node, int32_t index) {
    return node != nullptr && index < node->ItemCount() ? node->Item(index) : nullptr;
}

int32_t CountOf(const TWDBExprToken* list) {
    return list != nullptr ? list->ItemCount() : 0;
}

bool IsSetCode(uint16_t code) {
    return code == lt::Except || code == lt::ExceptAll || code == lt::Intersect ||
           code == lt::IntersectAll || code == lt::Union || code == lt::UnionAll;
}

// The code of the query's own tag, 0 without one. For a query that starts a set operation the
// callers read the tag of its partner in slot 10 as well.
uint16_t SetCodeOf(const TWDBExprToken* query) {
    const TWDBExprToken* tag = Slot(query, kSetTag);
    return tag != nullptr ? tag->SubKind() : 0;
}

// EXCEPT, EXCEPT ALL, INTERSECT, INTERSECT ALL or UNION: every set operator but UNION ALL.
bool NeedsDistinctIndex(const TWDBExprToken& query) {
    // Looks at the query's own tag and at that of the next query. EXCEPT ALL and INTERSECT ALL
    // count here but not in NeedsDistinct: they get a __Distinct work index, although their rows
    // are not made distinct.
    for (uint16_t code : {SetCodeOf(&query), SetCodeOf(Slot(&query, kSetPartner))}) {
        if (IsSetCode(code) && code != lt::UnionAll) {
            return true;
        }
    }
    return false;
}

// Visits every node below tree (tree included) without recursion.
template <typename F>
void ForEachNode(const TWDBExprToken* tree, F visit) {
    // An explicit stack keeps deeply nested conditions from using up the call stack. Only Left,
    // Right and the items are followed, never Reference, which points to nodes owned elsewhere in
    // the tree. Subqueries are entered too, and the order of the visits is not the order of the
    // text, so visitors must not depend on it.
    std::vector<const TWDBExprToken*> stack;
    if (tree != nullptr) {
        stack.push_back(tree);
    }
    while (!stack.empty()) {
        const TWDBExprToken* node = stack.back();
        stack.pop_back();
        visit(*node);
        if (node->Left() != nullptr) {
            stack.push_back(node->Left());
        }
        if (node->Right() != nullptr) {
            stack.push_back(node->Right());
        }
        for (int32_t i = 0; i < node->ItemCount(); ++i) {
            if (node->Item(i) != nullptr) {
                stack.push_back(node->Item(i));
            }
        }
    }
}

// The expression of a select column, an ORDER BY or GROUP BY entry, or a reference to a
// select column; followed to the select column's expression.
const TWDBExprToken* ExpressionOf(const TWDBExprToken* item) {
    const TWDBExprToken* node = item;
    // An ORDER BY entry takes three steps: the entry to the reference in its item 0, that
    // reference to its select column, and the select column to its expression. The limit of four
    // ends the walk even if references formed a cycle.
    for (int32_t step = 0; node != nullptr && step < 4; ++step) {
        if (node->Kind() == tk::SelectColumn) {
            node = Slot(node, 0);
        } else if (node->Kind() == tk::SelectColumnReference) {
            node = node->ItemCount() > 0 && node->Item(0) != nullptr ? node->Item(0)
                                                                     : node->Reference();
        } else {
            break;
        }
    }
    return node;
}

// The wildcard is a column reference too, named "*", and has to be told apart because it names no
// single column of a table.
bool IsPlainColumn(const TWDBExprToken* node) {
    return node != nullptr && node->Kind() == tk::ColumnReference && !IsWildcardColumn(node);
}

// The select column an entry stands for: itself, or the one it refers to.
const TWDBExprToken* SelectColumnOf(const TWDBExprToken* item) {
    if (item == nullptr) {
        return nullptr;
    }
    if (item->Kind() == tk::SelectColumn) {
        return item;
    }
    // An ORDER BY or GROUP BY entry holds the reference in item 0; a bare reference has no items
    // and points to the select column itself. Anything else gives null, which PositionInList then
    // normally does not find in the list.
    const TWDBExprToken* inner = Slot(item, 0);
    if (inner != nullptr && inner->Kind() == tk::SelectColumnReference) {
        return inner->Reference();
    }
    if (item->Kind() == tk::SelectColumnReference && item->ItemCount() == 0) {
        return item->Reference();
    }
    return nullptr;
}

// Only entries of the reference kind carry COLLATE and direction in items 1 and 2. The kind test
// lets the same code run over a select list, as for DISTINCT, where each column then counts as
// ascending and without COLLATE.
const TWDBExprToken* CollateOf(const TWDBExprToken* item) {
    if (item == nullptr || item->Kind() != tk::SelectColumnReference) {
        return nullptr;
    }
    const TWDBExprToken* clause = Slot(item, 1);
    return clause != nullptr ? Slot(clause, 0) : nullptr;
}

bool IsDescending(const TWDBExprToken* item) {
    if (item == nullptr || item->Kind() != tk::SelectColumnReference) {
        return false;
    }
    const TWDBExprToken* direction = Slot(item, 2);
    return direction != nullptr && direction->SubKind() == lt::Descending;
}

// Compares node addresses, not names, so two select columns with the same name or the same
// expression stay distinct.
int32_t PositionInList(const TWDBExprToken* list, const TWDBExprToken* item) {
    for (int32_t i = 0; i < CountOf(list); ++i) {
        if (list->Item(i) == item) {
            return i;
        }
    }
    return -1;
}

// The index is created by the table's list but not yet in it. The caller owns it after the release
// and must either pass it to AddWorkIndex or delete it, as BuildQueryResultTable does when no
// column was added.
TWDBIndex& NewWorkIndex(TWDBVirtualTable& table, std::u16string_view name) {
    std::unique_ptr<TWDBConfigObject> item = table.Indexes().NewItem();
    auto& index = static_cast<TWDBIndex&>(*item);
    index.SetName(name);
    index.SetType(kIndexNormal);
    index.SetInternal(true);
    item.release();
    return index;
}

// Adds the index to the table (freed on failure) and widens a base table's index pages.
void AddWorkIndex(TWDBVirtualTable& table, TWDBIndex& index) {
    // Takes over the index at once, so the caller must not delete it after this call, whether it
    // succeeds or throws. The reference is still used below because the list then holds the
    // object.
    std::unique_ptr<TWDBConfigObject> owned(&index);
    table.Indexes().Add(std::move(owned));
    if (auto* base = dynamic_cast<TWDBBaseTable*>(&table)) {
        // The page size depends on the index's columns, so they must be complete before this call.
        // Pages only grow: an index that fits the present size leaves it alone, and one that needs
        // more raises it for the whole table.
        const int32_t step = DefaultIndexPageSize(base->GetCharacterSet());
        const auto needed = static_cast<int32_t>(RoundUpToGranularity(index.MinPageSize(), step));
        if (base->IndexPageSize() < needed) {
            base->SetIndexPageSize(needed);
        }
    }
}

// For the first max entries of list that are not hidden: the result column of the select
// column the entry stands for, with its COLLATE and direction.
void AddIndexColumns(const TWDBExprToken& query, TWDBVirtualTable& table, TWDBIndex& index,
                     int32_t max, const TWDBExprToken* list) {
    const TWDBExprToken* selectList = Slot(&query, kSelectList);
    int32_t added = 0;
    for (int32_t i = 0; i < CountOf(list) && added < max; ++i) {
        const TWDBExprToken* item = list->Item(i);
        // Hidden entries are passed over before the count, so they do not use up any of the limit.
        if (item == nullptr || item->Hidden()) {
            continue;
        }
        // The result table has the row ID at position 0, so select column i is table column i + 1.
        // For SELECT Name, City ... ORDER BY City DESC, City is at position 1 of the select list
        // and the index gets table column 2, descending. An entry that matches no select column is
        // left out of the index.
        const int32_t position = PositionInList(selectList, SelectColumnOf(item));
        if (position < 0 || position + 1 >= table.Columns().Count()) {
            continue;
        }
        TWDBIndexColumn& column =
            index.Columns().AddColumn(table.Columns().Items(position + 1), IsDescending(item));
        // Without a COLLATE clause the index column keeps the collation that AddColumn gave it.
        if (const TWDBExprToken* collate = CollateOf(item)) {
            column.SetCollation(collate->Collation());
        }
        ++added;
    }
}

}  // namespace

// ---- Predicates --------------------------------------------------------------------------------

bool TWDBCatalog::HasNoFrom(const TWDBExprToken& query) {
    // True for a missing FROM slot as well as for an empty table list.
    return CountOf(Slot(&query, kFrom)) == 0;
}

bool TWDBCatalog::HasInto(const TWDBExprToken& query) {
    return Slot(&query, kInto) != nullptr;
}

bool TWDBCatalog::HasGroupBy(const TWDBExprToken& query) {
    return Slot(&query, kGroupBy) != nullptr;
}

bool TWDBCatalog::HasOrderBy(const TWDBExprToken& query) {
    return Slot(&query, kOrderBy) != nullptr;
}

// Tests for a following query, while IsSetOperand tests the query's own tag. CheckUpdatableQuery
// needs both, since the first query of a set operation may be known only by its partner.
bool TWDBCatalog::HasSetOperation(const TWDBExprToken& query) {
    return Slot(&query, kSetPartner) != nullptr;
}

bool TWDBCatalog::IsSetOperand(const TWDBExprToken& query) {
    return IsSetCode(SetCodeOf(&query));
}

bool TWDBCatalog::NeedsDistinct(const TWDBExprToken& query) {
    const TWDBExprToken* list = Slot(&query, kSelectList);
    if (list != nullptr && list->SubKind() == lt::SelectListDistinct) {
        return true;
    }
    // Only the operators without ALL remove duplicates. The partner's tag is read as well, because
    // the first query of A UNION B may carry no tag of its own.
    for (uint16_t code : {SetCodeOf(&query), SetCodeOf(Slot(&query, kSetPartner))}) {
        if (code == lt::Except || code == lt::Intersect || code == lt::Union) {
            return true;
        }
    }
    return false;
}

// True when the select list has an aggregate and no other entry reads a column. SELECT COUNT(*), 5
// qualifies; SELECT COUNT(*), City does not, and neither does SELECT 5, which has no aggregate. An
// entry that holds an aggregate is accepted before its other column references are looked at.
bool TWDBCatalog::IsAggregateOnly(const TWDBExprToken& query) {
    const TWDBExprToken* list = Slot(&query, kSelectList);
    bool aggregate = false;
    for (int32_t i = 0; i < CountOf(list); ++i) {
        const TWDBExprToken* expression = Slot(list->Item(i), 0);
        if (ContainsAggregate(expression)) {
            aggregate = true;
        } else if (ReferencesColumns(expression)) {
            return false;
        }
    }
    return aggregate;
}

bool TWDBCatalog::HasRange(const TWDBExprToken& query) {
    for (int32_t i = kOptions; i < query.ItemCount(); ++i) {
        const TWDBExprToken* option = query.Item(i);
        if (option != nullptr && option->SubKind() == lt::Range) {
            return true;
        }
    }
    return false;
}

bool TWDBCatalog::IsCountOrMinMax(const TWDBExprToken& query) {
    const TWDBExprToken* list = Slot(&query, kSelectList);
    // Just one select entry and one table; a WHERE clause or other parts of the query are not
    // looked at here.
    if (CountOf(list) != 1 || CountOf(Slot(&query, kFrom)) != 1) {
        return false;
    }
    const TWDBExprToken* call = Slot(list->Item(0), 0);
    const TWDBExprToken* column = Slot(call, 0);
    if (call == nullptr || call->Kind() != tk::FunctionCall || column == nullptr ||
        column->Kind() != tk::ColumnReference) {
        return false;
    }
    if (call->SubKind() == fn::Count) {
        // COUNT qualifies only as COUNT(*). COUNT of a named column is refused, since it leaves
        // out NULL values and so is not the number of rows.
        return column->Name() == u"*";
    }
    if (call->SubKind() != fn::Max && call->SubKind() != fn::Min) {
        return false;
    }
    // MIN and MAX qualify only when the table has an index for the column, found through updatable
    // views down to the table they rest on.
    TWDBVirtualTable* table = ResolveQueryTable(query, true);
    return table != nullptr && table->Indexes().FindIndexForColumns(*column) >= 0;
}

// ---- Resolution --------------------------------------------------------------------------------

TWDBVirtualTable* TWDBCatalog::ResolveQueryTable(const TWDBExprToken& query, bool followViews) {
    // Only the first FROM table is resolved; callers that need a single table check the length of
    // the FROM list themselves. Null means that there is no FROM table.
    const TWDBExprToken* first = Slot(Slot(&query, kFrom), 0);
    if (first == nullptr) {
        return nullptr;
    }
    if (!first->DatabaseName().empty() && FConfig != nullptr) {
        auto& database = static_cast<TWDBDatabaseContainer&>(
            *FConfig->Databases().FindByName(first->DatabaseName(), true));
        TWDBCatalog& catalog = database.RequireCatalog();
        // A table of another database is resolved by that database's catalog, with its schemas.
        // When the name leads back to this catalog, the look-up goes on here, which ends the
        // delegation.
        if (&catalog != this) {
            return catalog.ResolveQueryTable(query, followViews);
        }
    }
    TWDBSchema* schema = GetSchema(first->QualifierName(), true);
    TWDBVirtualTable* table = FindTableOrView(*schema, first->Name(), true, true);
    if (auto* view = dynamic_cast<TWDBView*>(table); followViews && view != nullptr) {
        // The view is prepared before its tree and its Updateable flag are read. The inner query
        // is resolved in the view's own catalog, as the names in its text belong there, and nested
        // views are followed in the same way. A view that is not updatable is itself the result.
        view->Prepare();
        const TWDBExprToken* inner = view->Definition().Token();
        if (view->Updateable() && inner != nullptr && view->Catalog() != nullptr) {
            return view->Catalog()->ResolveQueryTable(*inner, true);
        }
    }
    return table;
}

// The list must match the leading columns of the index, in name, order, direction and collation.
// ORDER BY City DESC, Name fits an index on City DESC, Name, Zip, but not one on Name, City, which
// fails at the first entry. Whether further index columns are allowed is up to the caller; the
// DISTINCT check in CheckUpdatableQuery compares the counts itself.
bool TWDBCatalog::IndexMatchesList(const TWDBExprToken& list, const TWDBVirtualTable& table,
                                   const TWDBIndex& index) const {
    const int32_t count = list.ItemCount();
    for (int32_t i = 0; i < count; ++i) {
        const TWDBExprToken* item = list.Item(i);
        const TWDBExprToken* expression = ExpressionOf(item);
        if (!IsPlainColumn(expression) || i >= index.Columns().Count()) {
            return false;
        }
        TWDBIndexColumn& indexColumn = index.Columns().Items(i);
        const TWDBColumn* column = indexColumn.FindColumn();
        if (column == nullptr || !EqualTextNoCase(column->GetName(), expression->Name())) {
            return false;
        }
        if (const TWDBExprToken* collate = CollateOf(item);
            collate != nullptr && collate->Collation() != indexColumn.Collation()) {
            return false;
        }
        if (IsDescending(item) != indexColumn.Descending()) {
            return false;
        }
    }
    // An entry without COLLATE sorts by its column's own collation, so the index must use that
    // one: an index built with another collation would return the rows in a different order. The
    // first loop has shown that every entry is a plain column and has an index column at its
    // position, so neither is tested again.
    for (int32_t i = 0; i < count; ++i) {
        const TWDBExprToken* item = list.Item(i);
        if (CollateOf(item) != nullptr) {
            continue;
        }
        const TWDBColumn* column = table.Columns().FindColumn(ExpressionOf(item)->Name());
        if (column == nullptr || index.Columns().Items(i).Collation() != column->Collation()) {
            return false;
        }
    }
    return true;
}

// Decides whether a cursor can write through the query to one base table, and which of that
// table's indexes gives its order. indexPosition has meaning only when the result is true, and
// even then it is -1 if the table has no index, or only text indexes.
bool TWDBCatalog::CheckUpdatableQuery(const TWDBExprToken& query, int32_t& indexPosition) {
    indexPosition = -1;
    // Updatable views are followed, so the position found later counts in the base table's index
    // list and not in that of the view. A view that is not updatable ends in a failed cast and a
    // false result.
    auto* table = dynamic_cast<TWDBBaseTable*>(ResolveQueryTable(query, true));
    if (table == nullptr) {
        return false;
    }
    const TWDBExprToken* from = Slot(&query, kFrom);
    // The test for a single FROM table also guarantees that from->Item(0) exists further down.
    if (IsSetOperand(query) || CountOf(from) != 1 || HasGroupBy(query) || HasSetOperation(query)) {
        return false;
    }
    bool plainInLists = true;
    // Each IN and NOT IN in the whole query, nested ones included, must select a plain column as
    // the first column of its subquery. ID IN (SELECT CustID FROM Orders) passes this test, while
    // IN (SELECT MAX(CustID) FROM Orders) does not. A list of values is no query node and is not
    // restricted.
    ForEachNode(&query, [&plainInLists](const TWDBExprToken& node) {
        if (node.Kind() != tk::Predicate ||
            (node.SubKind() != pr::In && node.SubKind() != pr::NotIn)) {
            return;
        }
        auto check = [&plainInLists](const TWDBExprToken* operand) {
            if (operand != nullptr && operand->Kind() == tk::Query) {
                const TWDBExprToken* first = Slot(Slot(operand, kSelectList), 0);
                if (!IsPlainColumn(Slot(first, 0))) {
                    plainInLists = false;
                }
            }
        };
        check(node.Left());
        check(node.Right());
        for (int32_t i = 0; i < node.ItemCount(); ++i) {
            check(node.Item(i));
        }
    });
    if (!plainInLists) {
        return false;
    }
    const TWDBExprToken* list = Slot(&query, kSelectList);
    // DISTINCT is accepted only when the visible columns are exactly the primary key, in its
    // order. Key values do not repeat, so no rows are merged and each result row still stands for
    // one stored row.
    if (list != nullptr && list->SubKind() == lt::SelectListDistinct) {
        int32_t visible = 0;
        for (int32_t i = 0; i < CountOf(list); ++i) {
            visible += list->Item(i) != nullptr && !list->Item(i)->Hidden() ? 1 : 0;
        }
        for (int32_t i = 0; i < table->Indexes().Count() && indexPosition < 0; ++i) {
            const TWDBIndex& index = table->Indexes().Items(i);
            if (index.Type() == kIndexPrimaryKey && index.Columns().Count() == visible &&
                IndexMatchesList(*list, *table, index)) {
                indexPosition = i;
            }
        }
        if (indexPosition < 0) {
            return false;
        }
    }
    const TWDBExprToken* firstTable = from->Item(0);
    for (int32_t i = 0; i < CountOf(list); ++i) {
        const TWDBExprToken* expression = Slot(list->Item(i), 0);
        if (ContainsAggregate(expression)) {
            return false;
        }
        bool other = false;
        // A column bound to another table than the FROM table makes the query read-only. A null
        // Reference counts as a column of the FROM table.
        ForEachNode(expression, [&other, firstTable](const TWDBExprToken& node) {
            if (node.Kind() == tk::ColumnReference && node.Reference() != nullptr &&
                node.Reference() != firstTable) {
                other = true;
            }
        });
        if (other) {
            return false;
        }
    }
    // The validator moves the conditions of one table into that table's own list (item 1)
    // and join conditions beside it (item 2): all of them are the WHERE condition here.
    bool subquery = false;
    for (const TWDBExprToken* part :
         {Slot(&query, kWhere), Slot(firstTable, 1), Slot(firstTable, 2)}) {
        ForEachNode(part, [&subquery](const TWDBExprToken& node) {
            subquery = subquery || node.Kind() == tk::Query;
        });
    }
    if (subquery) {
        return false;
    }
    if (const TWDBExprToken* orderBy = Slot(&query, kOrderBy)) {
        // An ORDER BY replaces the key chosen for DISTINCT, and an index that gives this order
        // must exist, otherwise the query is not updatable. The first match wins, so a query
        // ordered by City takes an index on City, Name if that comes before the one on City alone.
        indexPosition = -1;
        for (int32_t i = 0; i < table->Indexes().Count(); ++i) {
            const TWDBIndex& index = table->Indexes().Items(i);
            if (index.Type() != kIndexText && IndexMatchesList(*orderBy, *table, index)) {
                indexPosition = i;
                break;
            }
        }
        return indexPosition >= 0;
    }
    if (indexPosition < 0) {
        // The primary key, else the first index that orders rows: a text index holds a key per
        // word, and a cursor in its order would show a row once for each of its words.
        indexPosition = table->Indexes().IndexOfType(kIndexPrimaryKey);
        for (int32_t i = 0; i < table->Indexes().Count() && indexPosition < 0; ++i) {
            if (table->Indexes().Items(i).Type() != kIndexText) {
                indexPosition = i;
            }
        }
    }
    return true;
}

// Gives the calculated columns of an updatable view positions after the columns of the table
// below. With a base table of 5 columns, positions 0 to 4, the first calculated column gets 5 and
// the next 6; counter then stands at 7 for a view built on top of this one.
void TWDBCatalog::AssignViewBasePositions(TWDBView& view, int32_t& counter) {
    const TWDBExprToken* query = view.Definition().Token();
    if (!view.Updateable() || query == nullptr) {
        return;
    }
    TWDBVirtualTable* base = ResolveQueryTable(*query, false);
    if (base == nullptr) {
        return;
    }
    // An inner updatable view goes first and leaves counter behind its own calculated columns, so
    // the positions of nested views do not collide. Only the innermost level starts the count from
    // a column list.
    if (auto* inner = dynamic_cast<TWDBView*>(base); inner != nullptr && inner->Updateable()) {
        inner->Prepare();
        inner->Catalog()->AssignViewBasePositions(*inner, counter);
    } else {
        counter = base->Columns().Count();
    }
    const TWDBExprToken* list = Slot(query, kSelectList);
    int32_t position = 0;
    for (int32_t i = 0; i < CountOf(list); ++i) {
        const TWDBExprToken* item = list->Item(i);
        if (item == nullptr || item->Hidden()) {
            continue;
        }
        // Raised before the first use, so the first visible column is view column 1. Hidden select
        // columns are not counted.
        ++position;
        if (IsPlainColumn(Slot(item, 0)) || position >= view.Columns().Count()) {
            continue;
        }
        view.Columns().Items(position).SetBasePosition(counter++);
    }
}

// ---- Result tables -----------------------------------------------------------------------------

void TWDBCatalog::AddKeyOrder(const TWDBExprToken& query, TWDBVirtualTable& table,
                              TWDBIndex& index) {
    auto* source = dynamic_cast<TWDBBaseTable*>(ResolveQueryTable(query, true));
    const TWDBIndex* key = nullptr;
    if (source != nullptr && source->Indexes().Count() > 0) {
        // The primary key is preferred; without one the table's first index serves. Without a base
        // table or any index, key stays null and the row ID fallback below applies.
        const int32_t primary = source->Indexes().IndexOfType(kIndexPrimaryKey);
        key = &source->Indexes().Items(primary >= 0 ? primary : 0);
    }
    const TWDBExprToken* firstTable = Slot(Slot(&query, kFrom), 0);
    const TWDBExprToken* list = Slot(&query, kSelectList);
    for (int32_t i = 0; key != nullptr && i < CountOf(list); ++i) {
        const TWDBExprToken* item = list->Item(i);
        const TWDBExprToken* column = Slot(item, 0);
        // Only visible plain columns of the first FROM table can be part of the order; an
        // expression or a column of a joined table has no matching key column.
        if (item == nullptr || item->Hidden() || !IsPlainColumn(column) ||
            (column->Reference() != nullptr && column->Reference() != firstTable) ||
            i + 1 >= table.Columns().Count()) {
            continue;
        }
        for (int32_t k = 0; k < key->Columns().Count(); ++k) {
            TWDBIndexColumn& keyColumn = key->Columns().Items(k);
            const TWDBColumn* keyed = keyColumn.FindColumn();
            if (keyed != nullptr && EqualTextNoCase(keyed->GetName(), column->Name())) {
                // With a key on ID, Line DESC and SELECT ID, City, Line, the index gets result
                // columns 1 and 3, the latter descending. Key columns that the query does not
                // select are left out.
                index.Columns().AddColumn(table.Columns().Items(i + 1), keyColumn.Descending());
                break;
            }
        }
    }
    // No key column was selected: the row ID at position 0 orders the rows instead, so the index
    // is never empty.
    if (index.Columns().Count() == 0) {
        index.Columns().AddColumn(table.Columns().Items(0));
    }
}

void TWDBCatalog::BuildQueryResultTable(const TWDBExprToken& query, TWDBVirtualTable& table,
                                        bool withOrigins, bool finish) {
    // Must come first: AddIndexColumns and AddKeyOrder expect the row ID at position 0 and select
    // column i at i + 1. Hidden select columns are added as well, as Internal columns, since
    // leaving them out would shift all the later positions.
    table.AddRowIDColumn();
    const TWDBExprToken* list = Slot(&query, kSelectList);
    const TWDBExprToken* firstTable = Slot(Slot(&query, kFrom), 0);
    for (int32_t i = 0; i < CountOf(list); ++i) {
        const TWDBExprToken* item = list->Item(i);
        std::unique_ptr<TWDBConfigObject> owned = table.Columns().NewItem();
        auto& column = static_cast<TWDBColumn&>(*owned);
        column.SetName(item->Alias());
        column.SetDataType(item->DataType());
        column.SetTypeQualifier(item->SubType());
        column.SetLength(item->Length());
        column.SetScale(item->Scale());
        column.SetCollation(item->Collation());
        column.SetInternal(item->Hidden());
        const TWDBExprToken* expression = Slot(item, 0);
        if (withOrigins && IsPlainColumn(expression)) {
            const TWDBExprToken* source =
                expression->Reference() != nullptr ? expression->Reference() : firstTable;
            // A derived table gets no origin, because BindDerivedTable gives it a generated name
            // that is of use only while its transient view is bound.
            if (source != nullptr && source->SubKind() != lt::DerivedTable) {
                column.SetOrigin(BuildQualifiedName(source->DatabaseName(), source->QualifierName(),
                                                    source->Name(), expression->Name(),
                                                    u"Default"));
            }
        }
        TWDBColumn& added = static_cast<TWDBColumn&>(table.Columns().Add(std::move(owned)));
        if (!added.Origin().empty()) {
            added.ResolveOriginKeys();
        }
    }
    const TWDBExprToken* orderBy = Slot(&query, kOrderBy);
    // With GROUP BY, the __OrderBy index exists only when the query has an ORDER BY. Without GROUP
    // BY there is always one, taken from the source table's key if the query names no order.
    if (HasGroupBy(query)) {
        TWDBIndex& group = NewWorkIndex(table, u"__GroupBy");
        AddIndexColumns(query, table, group, kMaxGroupOrderIndexColumns, Slot(&query, kGroupBy));
        AddWorkIndex(table, group);
        if (orderBy != nullptr) {
            TWDBIndex& order = NewWorkIndex(table, u"__OrderBy");
            AddIndexColumns(query, table, order, kMaxGroupOrderIndexColumns, orderBy);
            AddWorkIndex(table, order);
        }
        if (NeedsDistinctIndex(query)) {
            TWDBIndex& distinct = NewWorkIndex(table, u"__Distinct");
            AddIndexColumns(query, table, distinct, kMaxDistinctIndexColumns, list);
            // A select list whose columns are all hidden yields no index columns. The index still
            // belongs to this method then and is freed here.
            if (distinct.Columns().Count() > 0) {
                AddWorkIndex(table, distinct);
            } else {
                delete &distinct;
            }
        }
    } else {
        if ((list != nullptr && list->SubKind() == lt::SelectListDistinct) ||
            NeedsDistinctIndex(query)) {
            TWDBIndex& distinct = NewWorkIndex(table, u"__Distinct");
            AddIndexColumns(query, table, distinct, kMaxDistinctIndexColumns, list);
            if (distinct.Columns().Count() > 0) {
                AddWorkIndex(table, distinct);
            } else {
                delete &distinct;
            }
        }
        TWDBIndex& order = NewWorkIndex(table, u"__OrderBy");
        if (orderBy != nullptr) {
            AddIndexColumns(query, table, order, kMaxGroupOrderIndexColumns, orderBy);
            AddWorkIndex(table, order);
        } else {
            // AddKeyOrder looks up tables and schemas and can throw while nothing owns the index
            // yet, hence the delete before the error passes on.
            try {
                AddKeyOrder(query, table, order);
            } catch (...) {
                delete &order;
                throw;
            }
            if (order.Columns().Count() > 0) {
                AddWorkIndex(table, order);
            } else {
                delete &order;
            }
        }
    }
    // With finish false, the table is returned without the hidden key and without validation,
    // which leaves both to the caller.
    if (finish) {
        if (auto* base = dynamic_cast<TWDBBaseTable*>(&table)) {
            bool hasKey = false;
            for (int32_t i = 0; i < base->Constraints().Count(); ++i) {
                hasKey = hasKey ||
                         base->Constraints().Items(i).ConstraintType() == kConstraintPrimaryKey;
            }
            // A primary key that the table already has is kept; the hidden one is added only when
            // there is none, and before Validate, so that the validation covers it.
            if (!hasKey) {
                base->AddHiddenPrimaryKey(false);
            }
        }
        table.Validate();
    }
}

void TWDBCatalog::BuildUpdatableResultTable(const TWDBExprToken& query, TWDBVirtualTable& table) {
    table.AddRowIDColumn();
    // Views are not followed here: for a query on a view, the columns take their types and origins
    // from the view's columns and not from the table below it.
    TWDBVirtualTable* source = ResolveQueryTable(query, false);
    const TWDBExprToken* list = Slot(&query, kSelectList);
    for (int32_t i = 0; i < CountOf(list); ++i) {
        const TWDBExprToken* item = list->Item(i);
        const TWDBExprToken* expression = Slot(item, 0);
        std::unique_ptr<TWDBConfigObject> owned = table.Columns().NewItem();
        auto& column = static_cast<TWDBColumn&>(*owned);
        column.SetName(item->Alias());
        column.SetInternal(item->Hidden());
        const TWDBColumn* base = IsPlainColumn(expression) && source != nullptr
                                     ? source->Columns().FindColumn(expression->Name())
                                     : nullptr;
        if (base != nullptr) {
            // An Internal column of the source gets no result column; the new item is freed with
            // owned. From then on select positions and table positions no longer run in step.
            if (base->Internal()) {
                continue;
            }
            column.SetDataType(base->DataType());
            column.SetTypeQualifier(base->TypeQualifier());
            column.SetLength(base->Length());
            column.SetScale(base->Scale());
            column.SetCollation(base->Collation());
            // The schema is written only when it is not the default one: City of Orders has the
            // origin Orders.City there, and Sales.Orders.City when the table is in a schema named
            // Sales.
            TWDBSchema* schema = source->GetSchema();
            std::u16string origin;
            if (schema != nullptr && schema != FDefaultSchema) {
                origin = schema->GetName() + u".";
            }
            column.SetOrigin(origin + source->GetName() + u"." + base->GetName());
        } else {
            // An expression, or a column the source does not have, takes its type from the
            // validated select column and gets no origin.
            column.SetDataType(item->DataType());
            column.SetTypeQualifier(item->SubType());
            column.SetLength(item->Length());
            column.SetScale(item->Scale());
            column.SetCollation(item->Collation());
        }
        table.Columns().Add(std::move(owned));
    }
    // Runs over all columns, including the row ID and calculated ones that have no origin, and
    // before Validate.
    for (int32_t i = 0; i < table.Columns().Count(); ++i) {
        table.Columns().Items(i).ResolveOriginKeys();
    }
    table.Validate();
}

// Lays out the table that holds updates, one row per change: the table's name, the kind of update,
// its time, and three text blobs. The names are fixed, and the index loop below finds its columns
// by them, so a column renamed in one place must be renamed in both.
void TWDBCatalog::DefineUpdatesTable(TWDBBaseTable& table) {
    table.AddRowIDColumn();
    table.AddColumn(u"TableName", TWDBDataType::Char, 40).SetCaseInsensitive(true);
    table.AddColumn(u"UpdateType", TWDBDataType::Char, 15).SetCaseInsensitive(true);
    table.AddColumn(u"UpdateTimeStamp", TWDBDataType::Timestamp);
    // The blobs are built by hand because they need a type qualifier, which marks them as
    // character data.
    for (const char16_t* name : {u"Manifest", u"KeyData", u"RowData"}) {
        std::unique_ptr<TWDBConfigObject> owned = table.Columns().NewItem();
        auto& column = static_cast<TWDBColumn&>(*owned);
        column.SetName(name);
        column.SetDataType(static_cast<int32_t>(TWDBDataType::Blob));
        column.SetTypeQualifier(kSubTypeCharBlob);
        column.SetCaseInsensitive(true);
        table.Columns().Add(std::move(owned));
    }
    table.AddHiddenPrimaryKey(false);
    for (const char16_t* name : {u"TableName", u"UpdateType", u"UpdateTimeStamp"}) {
        std::unique_ptr<TWDBConfigObject> owned = table.Indexes().NewItem();
        auto& index = static_cast<TWDBIndex&>(*owned);
        index.SetName(name);
        index.SetType(kIndexNormal);
        // The result of FindColumn is used without a test. This relies on each of the three names
        // being among the columns added above.
        index.Columns().AddColumn(*table.Columns().FindColumn(name));
        table.Indexes().Add(std::move(owned));
    }
}

// ---- Derived tables ----------------------------------------------------------------------------

void TWDBCatalog::BindDerivedTable(TWDBExprToken& tableReference, TWDBUser* user) {
    // Options holds the ID of the bound view and is 0 while there is none, so a second call for
    // the same reference changes nothing.
    if (tableReference.SubKind() != lt::DerivedTable || tableReference.Options() != 0 ||
        tableReference.ItemCount() == 0 || tableReference.Item(0) == nullptr) {
        return;
    }
    TWDBSchema* schema = GetSchema(tableReference.QualifierName(), true);
    TWDBTemporaryViews& views = schema->TemporaryViews();
    std::unique_ptr<TWDBConfigObject> owned = views.NewItemWithOwner(user);
    auto& view = static_cast<TWDBView&>(*owned);
    view.SetTransient(true);
    // A name no table, temporary table, view or derived table of the schema carries.
    std::u16string name;
    // Numbers are tried from 1 until a name is free: a derived table D becomes D1, or D2 when the
    // schema already has a D1. The name written in the query is kept as the view's original name.
    for (int32_t n = 1; name.empty(); ++n) {
        std::u16string candidate = tableReference.Name() + IntegerToStr(n);
        if (FindTableOrView(*schema, candidate, true, false) == nullptr) {
            name = std::move(candidate);
        }
    }
    view.SetName(name);
    view.SetOriginalName(tableReference.Name());
    view.GrantDefaultPrivileges();
    // The view only borrows the subquery; the tree stays part of the statement.
    // ReleaseDerivedTable must therefore make the view forget it before the statement frees its
    // nodes.
    view.Definition().SetToken(tableReference.Item(0));
    view.Prepare();
    TWDBView& added = static_cast<TWDBView&>(views.Add(std::move(owned)));
    // The ID is read from the view once it is in the list. From here on the reference carries the
    // generated name, by which later look-ups, and the release, find the view.
    tableReference.SetOptions(added.ID());
    tableReference.SetName(name);
    if (OnTransientObjectCreated) {
        OnTransientObjectCreated(*this, added);
    }
}

void TWDBCatalog::ReleaseDerivedTable(TWDBExprToken& tableReference) {
    // While the catalog is being destroyed its schemas are no longer consulted. References that
    // are not derived tables, or were never bound, have nothing to release.
    if (FDestroying || tableReference.SubKind() != lt::DerivedTable ||
        tableReference.Options() == 0) {
        return;
    }
    // Cleared before the look-up, so a repeated call, such as one at the end of the validation and
    // one when the tree is freed, returns at the first test.
    tableReference.SetOptions(0);
    // Unlike the binding, this does not insist on finding the schema or the view: either may be
    // gone by now, and the release then simply ends.
    TWDBSchema* schema = GetSchema(tableReference.QualifierName(), false);
    auto* view = schema != nullptr ? static_cast<TWDBView*>(schema->TemporaryViews().FindByName(
                                         tableReference.Name(), false))
                                   : nullptr;
    if (view == nullptr) {
        return;
    }
    // The tree belongs to the statement, which frees it after this.
    view->Definition().ForgetTree();
    // The view has already let go of the tree here, so a handler may destroy it without freeing
    // nodes of the statement.
    if (OnTransientObjectReleased) {
        OnTransientObjectReleased(*this, *view);
    }
}

}  // namespace wrendb
