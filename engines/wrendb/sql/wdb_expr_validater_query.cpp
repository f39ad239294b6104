// Query validation: table and column binding, the select list with its names, ORDER BY and
// GROUP BY bound to select columns, aggregates moved into (hidden) select columns and split
// into their running parts, WHERE and ON conditions distributed to the tables they concern,
// RIGHT joins turned into LEFT joins, the set-operation partner.
//
// Invariants after ValidateQuery(Q):
//  1. Every select column has a unique Alias (ignoring case, "__RowID" never) and the type of
//     its expression; Number = its position; hidden columns follow the visible ones.
//  2. Every ORDER BY and GROUP BY entry's expression is a select-column reference (kind 46)
//     whose Reference is a column of Q's select list.
//  3. Column references point at a FROM table reference of Q or of an enclosing query; a query
//     searched through for an outer column is marked correlated (125).
//  4. No RIGHT join remains; each join lies in the join list of the table its conditions
//     reach first, and FROM tables and joins are numbered by position.
//  5. A condition moved out of WHERE or ON sits in exactly one table's condition list (or in
//     Q's WHERE list for an INNER join condition under a LEFT join); none is lost or doubled.
//  6. Dynamic parameter declarations of Q's clauses stand in source order: the select list's
//     before the FROM clause's, the FROM clause's before WHERE's and later clauses'.
//
// A failure leaves Q partly rewritten; the owner releases the references and discards it.

#include <functional>
#include <vector>

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_compiled_expr.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"
#include "engines/wrendb/sql/wdb_expr_validater.h"
#include "engines/wrendb/sql/wdb_expr_validater_support.h"

namespace wrendb {

void WidenType(TWDBExprToken* node, const TWDBExprToken& arg);

namespace {

// The limit is inclusive: 256 entries pass. With more, the error is placed on the entry at index
// 256, the first one over the limit, which exists whenever the count exceeds the constant.
constexpr int32_t kMaxGroupOrderColumns = 256;
// Text or bytes of exactly this length keep their type; one more and the select column becomes a
// BLOB.
constexpr int32_t kMaxInlineTextLength = 1024;
// Given to CHAR and BYTE select columns whose expression reports length 0, so that they do not
// leave the select list with no length at all.
constexpr int32_t kDefaultTextLength = 60;

// The tag sits on the partner, the right-hand query of a set operation: ValidateSetOperation reads
// the operation code from there. The query that owns the partner is not an operand by this test
// unless it carries a nonzero tag itself, as it does in a chain.
bool IsSetOperand(const TWDBExprToken* query) {
    const TWDBExprToken* tag = SlotOf(query, qs::SetTag);
    return tag != nullptr && tag->SubKind() != 0;
}

// Looks at the direct parent alone, so a query nested deeper inside a derived table does not count
// as one.
bool IsDerivedTableQuery(const TWDBExprToken* query) {
    const TWDBExprToken* parent = query->Parent();
    return parent != nullptr && parent->Kind() == tk::TableReference &&
           parent->SubKind() == lt::DerivedTable;
}

// The query of a CREATE statement (CREATE TABLE ... AS, CREATE VIEW): its statement is its
// parent or its grandparent.
bool IsCreateStatementQuery(const TWDBExprToken* query) {
    const TWDBExprToken* p = query->Parent();
    for (int level = 0; p != nullptr && level < 2; ++level, p = p->Parent()) {
        if (p->Kind() == tk::Statement && p->SubKind() == st::Create) {
            return true;
        }
    }
    return false;
}

// An unqualified column reference named as a visible select column of query.
bool IsVisibleAlias(const TWDBExprToken* query, const TWDBExprToken* node) {
    if (node->Kind() != tk::ColumnReference || !node->QualifierName().empty()) {
        return false;
    }
    // Hidden columns are left out on purpose: their names are generated, and a name in the query's
    // text must not bind to them.
    for (int32_t i = 0; i < VisibleColumnCount(query); ++i) {
        if (EqualTextNoCase(VisibleColumn(query, i)->Alias(), node->Name())) {
            return true;
        }
    }
    return false;
}

bool IsAndOr(const TWDBExprToken* node) {
    return node->Kind() == tk::BinaryOperator &&
           (node->SubKind() == op::And || node->SubKind() == op::Or);
}

bool IsComparison(const TWDBExprToken* node) {
    return node->Kind() == tk::BinaryOperator && IsComparisonOperator(node->SubKind());
}

// Compares node identity, not names, so the same table listed in an inner and an outer query is
// told apart. An unresolved reference (null) belongs to no query that has only real FROM entries.
bool BelongsTo(const TWDBExprToken* query, const TWDBExprToken* table) {
    const TWDBExprToken* from = SlotOf(query, qs::From);
    for (int32_t i = 0; from != nullptr && i < from->ItemCount(); ++i) {
        if (from->Item(i) == table) {
            return true;
        }
    }
    return false;
}

// Whether a select column's expression (or one of its parts) is an aggregate, and whether it
// references columns outside aggregates.
struct TSelectShape {
    bool HasAggregates = false;
    bool HasColumns = false;
    // Null as long as HasColumns is false. It serves as the place at which the missing FROM or
    // GROUP BY clause is reported.
    TWDBExprToken* FirstColumn = nullptr;
};

// Judges each select column as a whole, hidden ones included: SUM(a) + b counts as an aggregate
// column, and its b is not recorded. The answer therefore changes as GROUP BY, HAVING and ORDER BY
// add hidden columns, and callers take a new shape instead of keeping an old one.
TSelectShape ShapeOf(const TWDBExprToken* query) {
    TSelectShape shape;
    const TWDBExprToken* list = SlotOf(query, qs::SelectList);
    for (int32_t i = 0; list != nullptr && i < list->ItemCount(); ++i) {
        TWDBExprToken* expression = SlotOf(list->Item(i), 0);
        if (expression == nullptr) {
            continue;
        }
        if (ContainsAggregate(expression)) {
            shape.HasAggregates = true;
        } else if (TWDBExprToken* column = NextColumnReference(expression, nullptr)) {
            shape.HasColumns = true;
            if (shape.FirstColumn == nullptr) {
                shape.FirstColumn = column;
            }
        }
    }
    return shape;
}

// The empty result for other functions is part of the contract: BaseColumnName uses it to tell an
// aggregate from an ordinary function call.
std::u16string_view AggregateName(uint16_t id) {
    switch (id) {
        case fn::Avg:
            return u"AVG of";
        case fn::Count:
            return u"COUNT of";
        case fn::List:
            return u"LIST of";
        case fn::Max:
            return u"MAX of";
        case fn::Min:
            return u"MIN of";
        case fn::RunSum:
            return u"RUNSUM of";
        case fn::StdDev:
            return u"STDDEV of";
        case fn::Sum:
            return u"SUM of";
        case fn::SumSquare:
            return u"SUM SQUARES of";
        default:
            return {};
    }
}

bool IsColumnNode(const TWDBExprToken* node) {
    return node != nullptr &&
           (node->Kind() == tk::ColumnReference || node->Kind() == tk::OuterColumnReference ||
            node->Kind() == tk::RowColumnReference);
}

// Gives the name a column without an alias starts from; FinishSelectColumn makes it unique
// afterwards. SUM(price) gives "SUM of price", COUNT(*) gives "COUNT of ALL", SUM(a * b) gives
// "SUM of Expression", a plain column gives its own name and everything else "Expression".
std::u16string BaseColumnName(const TWDBExprToken* expression) {
    if (expression == nullptr) {
        return u"Expression";
    }
    if (expression->Kind() == tk::FunctionCall) {
        const std::u16string_view aggregate = AggregateName(expression->SubKind());
        if (aggregate.empty()) {
            return u"Expression";
        }
        const TWDBExprToken* argument = SlotOf(expression, 0);
        std::u16string name(aggregate);
        name += u' ';
        if (!IsColumnNode(argument)) {
            name += u"Expression";
        } else if (IsWildcardColumn(argument)) {
            name += u"ALL";
        } else {
            name += argument->Name();
        }
        return name;
    }
    if (IsColumnNode(expression)) {
        return expression->Name();
    }
    return u"Expression";
}

// Same expression for the purpose of binding ORDER BY, GROUP BY and aggregates to a column.
bool SameExpression(const TWDBExprToken* a, const TWDBExprToken* b) {
    // Two absent operands are equal; an absent and a present one are not.
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    if (a->Kind() != b->Kind() || a->SubKind() != b->SubKind()) {
        return false;
    }
    switch (a->Kind()) {
        case tk::VariableReference:
        case tk::ArrayReference:
        case tk::ArrayElement:
        case tk::ParameterReference:
        case tk::DynamicParameter:
        case tk::SelectColumnReference:
            return a->Reference() == b->Reference();
        case tk::BinaryOperator:
            return SameExpression(a->Left(), b->Left()) && SameExpression(a->Right(), b->Right());
        case tk::ColumnReference:
        case tk::RowColumnReference:
            // The table reference is compared along with the name, so t.id and s.id differ. It
            // also means that an unbound reference does not match a bound one, which is why nodes
            // are validated before they are looked up here.
            return a->Reference() == b->Reference() && EqualTextNoCase(a->Name(), b->Name());
        case tk::Constant:
            return EqualTextNoCase(a->Text(), b->Text());
        case tk::Predicate:
        case tk::FunctionCall:
        case tk::RowValue:
            // User functions share one function id, so two different ones can be told apart only
            // by name.
            if (a->Kind() == tk::FunctionCall && a->SubKind() == fn::UserFunction &&
                !EqualTextNoCase(a->Name(), b->Name())) {
                return false;
            }
            if (a->ItemCount() != b->ItemCount()) {
                return false;
            }
            for (int32_t i = 0; i < a->ItemCount(); ++i) {
                if (a->Item(i) != nullptr && !SameExpression(a->Item(i), b->Item(i))) {
                    return false;
                }
            }
            return true;
        case tk::UnaryOperator:
            return SameExpression(a->Left(), b->Left());
        case tk::Query:
            // Two sub-queries never count as equal, even when written alike, so a sub-query moved
            // to the select list gets a hidden column of its own.
            return false;
        default:
            return true;
    }
}

}  // namespace

// --- the query -----------------------------------------------------------------------------------

void TWDBExprValidater::ValidateQuery(TWDBExprToken* query) {
    // A sub-query may be reached while a WHERE or ON condition is being validated. Filter mode is
    // switched off for its select list and comes back when this call ends, also when it ends by an
    // exception.
    TRestore<bool> filterMode(FFilterMode, false);
    TRestore<uint16_t> paramMode(FParamMode, FParamMode);

    // Marked nested first: its parameters then go to the statement's query.
    if (query->SubKind() == 0 && !IsSetOperand(query) && query->Parent() != nullptr &&
        !IsDerivedTableQuery(query)) {
        query->SetSubKind(lt::NestedQuery);
    }
    TWDBExprToken* owner = ParameterOwner(query);
    TWDBExprToken* parameters = SlotOf(owner, qs::Parameters);
    // A negative number means no declaration position has been set yet. From here on, Number
    // serves as the place where the next declaration goes, which is what the rewinding further
    // down relies on.
    if (parameters != nullptr && parameters->Number() < 0) {
        parameters->SetNumber(0);
    }
    const int32_t start = parameters != nullptr ? parameters->Number() : 0;

    // FROM goes first although it is written after the select list: the column references of the
    // other clauses bind to its tables, and a wildcard is expanded from them.
    ValidateFromClause(query);

    // Declarations of the select list go before those of the FROM clause.
    const int32_t afterFrom = parameters != nullptr ? parameters->Number() : 0;
    if (parameters != nullptr) {
        parameters->SetNumber(start);
    }
    ValidateSelectList(query);
    CheckAggregateRule(query);
    TWDBExprToken* list = SlotOf(query, qs::SelectList);
    // Gives a one-column query the type of its column, so that it can stand as a value. The count
    // is still that of the written columns here; GROUP BY, HAVING and ORDER BY may add hidden ones
    // later, so this must not move below them.
    if (list->ItemCount() == 1) {
        query->AssignDataType(*list->Item(0));
    }

    if (TWDBExprToken* into = SlotOf(query, qs::Into)) {
        // Compared before hidden columns are appended, as those have no INTO target and would
        // spoil the count.
        if (into->ItemCount() != list->ItemCount()) {
            InvalidExpression(into->ItemCount() > 0 ? into->Item(0) : into,
                              u"the number of SELECT column must match the number of INTO "
                              u"clause parameters");
        }
        TRestore<uint16_t> intoMode(FParamMode, pm::Out);
        for (int32_t i = 0; i < into->ItemCount(); ++i) {
            TWDBExprToken* target = into->Item(i);
            ValidateExpression(target);
            RequireKind(target, {tk::DynamicParameter});
            InferParameter(target, *list->Item(i));
        }
    }

    // Declarations of WHERE and later clauses follow those of the FROM clause.
    if (parameters != nullptr) {
        // Skips over the declarations of the FROM clause. With start 0, two in FROM and one in the
        // select list, afterFrom is 2, the select list ran from 0 to 1, and 1 + 2 - 0 = 3 is the
        // position after all three.
        parameters->SetNumber(parameters->Number() + afterFrom - start);
    }
    // WHERE is handled before the joins because DistributeJoins may append ON conditions to the
    // WHERE list. Those are validated already and must not pass through validation and the NOT
    // rewrite a second time.
    ValidateWhere(query);
    DistributeJoins(query);

    if (IsSetOperand(query)) {
        if (TWDBExprToken* plain = GetEnclosingPlainQuery(query)) {
            if (TWDBExprToken* orderBy = SlotOf(plain, qs::OrderBy)) {
                for (int32_t i = 0; i < orderBy->ItemCount(); ++i) {
                    TWDBExprToken* expression = SlotOf(orderBy->Item(i), 0);
                    // An alias of the whole operation's columns is bound there, by position,
                    // and is no name of this operand.
                    if (expression != nullptr && !IsVisibleAlias(plain, expression)) {
                        MoveToSelectColumn(query, expression, true, false, true);
                    }
                }
            }
        }
    }
    // GROUP BY binds before HAVING and ORDER BY, since their checks look at the shape of the
    // select list, and the hidden columns that GROUP BY adds count in it.
    ValidateGroupBy(query);
    ValidateHaving(query);
    ValidateSetOperation(query);
    ValidateOrderBy(query);
    // Repeated because the clauses since the first check may have added hidden columns. SELECT a
    // FROM t ORDER BY SUM(b) passes the first check and fails here, once SUM(b) is a column beside
    // a.
    CheckAggregateRule(query);
    // The count is read again on each round because the loop feeds itself. For AVG(x) + 1, column
    // 0 sends AVG(x) to hidden column 1; at index 1 it is split, which adds SUM(x) as column 2 and
    // COUNT(x) as column 3; these are visited too and stay as they are.
    for (int32_t i = 0; i < list->ItemCount(); ++i) {
        TWDBExprToken* expression = SlotOf(list->Item(i), 0);
        MoveAggregates(query, expression, false, ContainsAggregate(expression));
    }
    ValidateRange(query);
}

// --- FROM ----------------------------------------------------------------------------------------

void TWDBExprValidater::ValidateFromClause(TWDBExprToken* query) {
    TWDBExprToken* from = SlotOf(query, qs::From);
    if (from == nullptr) {
        return;
    }
    if (from->ItemCount() == 0) {
        ExpectationError(from, u"table name");
    }
    for (int32_t i = 0; i < from->ItemCount(); ++i) {
        TWDBExprToken* table = from->Item(i);
        // The position is needed early: the search for a join's owner compares these numbers to
        // keep the owner before the joined table.
        table->SetNumber(i);
        // A derived table's query is completed before the table is bound, so that its columns have
        // their names and types when this query refers to them.
        if (table->SubKind() == lt::DerivedTable && SlotOf(table, 0) != nullptr) {
            ValidateQuery(table->Item(0));
        }
        RequireKind(table, {tk::TableReference});
        FExpr->BeginDatabaseReference(table);
        FExpr->BindName(table, tk::TableReference);
        FExpr->TableReferenced(table);
    }
    {
        TRestore<bool> filterMode(FFilterMode, true);
        for (int32_t i = 0; i < from->ItemCount(); ++i) {
            TWDBExprToken* joins = SlotOf(from->Item(i), 2);
            for (int32_t j = 0; joins != nullptr && j < joins->ItemCount(); ++j) {
                TWDBExprToken* join = joins->Item(j);
                join->SetNumber(j);
                if (join->SubKind() == lt::CommaJoin || SlotOf(join, 0) == nullptr) {
                    continue;
                }
                TWDBExprToken* condition = join->Item(0);
                ValidateExpression(condition);
                condition = join->Item(0);  // the Boolean rewrite keeps the node in place
                RequireBoolean(condition);
                // The rewrite may hand back another node as the top of the condition, so its
                // result has to be stored in the slot again.
                join->SetItem(0, PushDownNot(condition, false));
            }
        }
    }
    for (int32_t i = 0; i < from->ItemCount(); ++i) {
        TWDBExprToken* table = from->Item(i);
        // A table is known by its correlation name if it has one. FROM t, t b is accepted, as the
        // names are t and b; FROM t, t is refused.
        const std::u16string& name = table->Alias().empty() ? table->Name() : table->Alias();
        for (int32_t k = 0; k < i; ++k) {
            const TWDBExprToken* earlier = from->Item(k);
            const std::u16string& other =
                earlier->Alias().empty() ? earlier->Name() : earlier->Alias();
            if (EqualTextNoCase(name, other)) {
                InvalidExpression(table, u"duplicate table or table correlation name found");
            }
        }
        if (!table->Alias().empty() && !IsValidObjectName(table->Alias())) {
            InvalidExpression(table, u"invalid correlation name");
        }
    }

    // Each join goes to the last table before its joined table that its conditions reach.
    for (int32_t i = from->ItemCount() - 1; i >= 0; --i) {
        TWDBExprToken* table = from->Item(i);
        TWDBExprToken* joins = SlotOf(table, 2);
        for (int32_t j = joins != nullptr ? joins->ItemCount() - 1 : -1; j >= 0; --j) {
            TWDBExprToken* join = joins->Item(j);
            if (join->SubKind() == lt::CommaJoin || join->JoinedTable() == nullptr) {
                continue;
            }
            TWDBExprToken* owner = nullptr;
            // Searching from the end finds the nearest table. In FROM a JOIN b ON a.id = b.id JOIN
            // c ON b.id = c.id, the join of c (number 2) tries b (number 1) first and finds it in
            // the condition, so b owns the join and a is not asked. Without a match the join stays
            // where it is.
            for (int32_t k = from->ItemCount() - 1; k >= 0 && owner == nullptr; --k) {
                TWDBExprToken* candidate = from->Item(k);
                if (candidate->Number() < join->JoinedTable()->Number() &&
                    AnyConditionReferencesTable(join, candidate)) {
                    owner = candidate;
                }
            }
            if (owner != nullptr && owner != table) {
                // Deleting the entry only takes the join out of the list; the node lives on and is
                // inserted under its new owner.
                joins->DeleteItem(j);
                TWDBExprToken* ownerJoins = SlotOf(owner, 2);
                ownerJoins->InsertItem(JoinInsertPosition(owner, join), join);
            }
        }
    }

    // RIGHT joins become LEFT joins owned by their right-hand table.
    std::vector<TWDBExprToken*> rightJoins;
    // The joins are collected before anything is changed, since MoveJoin rearranges the very lists
    // this loop walks.
    for (int32_t i = 0; i < from->ItemCount(); ++i) {
        TWDBExprToken* joins = SlotOf(from->Item(i), 2);
        for (int32_t j = joins != nullptr ? joins->ItemCount() - 1 : -1; j >= 0; --j) {
            if (joins->Item(j)->SubKind() == lt::RightOuterJoin) {
                rightJoins.push_back(joins->Item(j));
            }
        }
    }
    for (TWDBExprToken* join : rightJoins) {
        // Tested again because moving one join may already have turned another one collected here.
        if (join->SubKind() == lt::RightOuterJoin) {
            MoveJoin(query, lt::RightOuterJoin, join->JoinedTable(), false);
        }
    }
    for (TWDBExprToken* join : rightJoins) {
        if (!AllJoinsMovable(query)) {
            InvalidExpression(SlotOf(join, 0) != nullptr ? join->Item(0) : join,
                              u"this expression refers to a table or column that is not in "
                              u"scope yet");
        }
    }

    // A table joined by two joins is re-rooted until each table is joined once.
    for (int32_t i = 0; i < from->ItemCount(); ++i) {
        // One move can create or resolve another double join, so the table's list is scanned
        // afresh after each move. The guard ends this after FROM count + 1 rounds; a double join
        // that survives is reported by the loop below.
        for (int32_t guard = 0; guard <= from->ItemCount(); ++guard) {
            TWDBExprToken* joins = SlotOf(from->Item(i), 2);
            bool moved = false;
            for (int32_t j = 0; joins != nullptr && j < joins->ItemCount() && !moved; ++j) {
                TWDBExprToken* join = joins->Item(j);
                if (join->JoinedTable() != nullptr &&
                    IsJoinedElsewhere(query, join, join->JoinedTable())) {
                    moved = MoveJoin(query, lt::InnerJoin, join->JoinedTable(), false);
                }
            }
            if (!moved) {
                break;
            }
        }
    }
    for (int32_t i = 0; i < from->ItemCount(); ++i) {
        const TWDBExprToken* joins = SlotOf(from->Item(i), 2);
        for (int32_t j = 0; joins != nullptr && j < joins->ItemCount(); ++j) {
            const TWDBExprToken* join = joins->Item(j);
            if (join->JoinedTable() != nullptr &&
                IsJoinedElsewhere(query, join, join->JoinedTable())) {
                InvalidExpression(join->JoinedTable(),
                                  u"this table is the target of multiple join conditions");
            }
        }
    }
    // The moves above leave the numbers set earlier out of date, and later stages go by position.
    RenumberFromTables(query, true);
}

// --- select list ---------------------------------------------------------------------------------

void TWDBExprValidater::ValidateSelectList(TWDBExprToken* query) {
    TWDBExprToken* list = SlotOf(query, qs::SelectList);
    if (list == nullptr || list->ItemCount() == 0) {
        ExpectationError(list != nullptr ? list : query, u"column expression");
    }
    // This loop has no step of its own: an expanded wildcard moves q past the columns it inserted,
    // and a removed one leaves q where the next column now stands.
    for (int32_t q = 0; q < list->ItemCount();) {
        TWDBExprToken* column = list->Item(q);
        column->SetNumber(q);
        TWDBExprToken* expression = SlotOf(column, 0);
        ValidateExpression(expression);
        expression = SlotOf(column, 0);
        if (IsWildcardColumn(expression)) {
            if (SlotOf(query, qs::From) == nullptr) {
                InvalidExpression(expression, u"FROM clause required for any column references");
            }
            int32_t position = q;
            FExpr->ExpandAllColumns(query, expression->Reference(), position, column);
            // The hook replaced the wildcard column and moved position past the new ones. With
            // position unmoved it inserted nothing: it either left the column, which is then
            // passed over, or removed it (a table without visible columns).
            if (position != q) {
                q = std::max(position, q);
            } else if (q < list->ItemCount() && list->Item(q) == column) {
                ++q;
            }
            continue;
        }
        if (expression != nullptr && (expression->DataType() == TypeCode(TWDBDataType::Char) ||
                                      expression->DataType() == TypeCode(TWDBDataType::Byte))) {
            // The collation is read before the type changes and is put back for text; a binary
            // BLOB gets 0. The column takes over the changed type in FinishSelectColumn, so this
            // has to happen before the loop below.
            if (expression->Length() > kMaxInlineTextLength) {
                const bool text = expression->DataType() == TypeCode(TWDBDataType::Char);
                const int32_t collation = expression->Collation();
                expression->SetDataType(TypeCode(TWDBDataType::Blob));
                expression->SetTypeQualifier(text ? kSubTypeCharBlob : kSubTypeBinaryBlob);
                expression->SetCollation(text ? collation : 0);
            } else if (expression->Length() == 0) {
                expression->SetLength(kDefaultTextLength);
            }
        }
        ++q;
    }
    // Names are given in a second pass, when the wildcards are expanded and positions are final,
    // because uniqueness is decided by what stands earlier in the list.
    for (int32_t q = 0; q < list->ItemCount(); ++q) {
        list->Item(q)->SetNumber(q);
        FinishSelectColumn(query, list->Item(q));
    }
}

// Gives a column its unique name, type and source position. It is used for written columns in list
// order and for each hidden column right after it is appended; the name is checked against earlier
// columns only, so a column must not be finished before those in front of it.
void TWDBExprValidater::FinishSelectColumn(TWDBExprToken* query, TWDBExprToken* column) {
    TWDBExprToken* list = SlotOf(query, qs::SelectList);
    TWDBExprToken* expression = SlotOf(column, 0);
    const std::u16string base =
        column->Alias().empty() ? BaseColumnName(expression) : column->Alias();
    std::u16string name = base;
    for (int32_t counter = 0;;) {
        // The reserved name counts as taken from the start, so a column called __RowID becomes
        // __RowID1.
        bool taken = EqualTextNoCase(name, u"__RowID");
        for (int32_t i = 0; i < list->ItemCount() && !taken; ++i) {
            const TWDBExprToken* other = list->Item(i);
            if (other == column) {
                break;
            }
            taken = EqualTextNoCase(other->Alias(), name);
        }
        if (!taken) {
            break;
        }
        // The number is appended to the base, not to the last attempt. Three columns called Name
        // become Name, Name1 and Name2. If the third was written as Name1 instead, that is its
        // base, and it becomes Name11.
        name = base + IntegerToStr(++counter);
    }
    column->SetAlias(name);
    if (!IsValidObjectName(name)) {
        InvalidExpression(expression != nullptr ? expression : column, u"invalid correlation name");
    }
    if (expression == nullptr) {
        return;
    }
    if (expression->IsNullConstant()) {
        InvalidExpression(expression,
                          u"a constant NULL value is not allowed as a SELECT expression");
    }
    if (list->SubKind() == lt::SelectListDistinct) {
        // Long text has become a BLOB by now, so with DISTINCT a text column of more than 1024
        // characters is refused as well.
        RequireNotLob(expression);
    }
    column->AssignDataType(*expression);
    column->AssignPosition(*expression);
}

// Looks at the select list as it stands at the moment of the call, hidden columns included, which
// is why ValidateQuery calls it both before and after the later clauses are bound.
void TWDBExprValidater::CheckAggregateRule(TWDBExprToken* query) {
    const TSelectShape shape = ShapeOf(query);
    if (shape.HasColumns && SlotOf(query, qs::From) == nullptr) {
        InvalidExpression(shape.FirstColumn, u"FROM clause required for any column references");
    }
    if (shape.HasAggregates && shape.HasColumns && SlotOf(query, qs::GroupBy) == nullptr) {
        InvalidExpression(shape.FirstColumn, u"GROUP BY clause required for any column references");
    }
}

// --- WHERE, GROUP BY, HAVING, ORDER BY, RANGE ----------------------------------------------------

void TWDBExprValidater::ValidateWhere(TWDBExprToken* query) {
    TWDBExprToken* where = SlotOf(query, qs::Where);
    if (where == nullptr) {
        return;
    }
    {
        TRestore<bool> filterMode(FFilterMode, true);
        for (int32_t i = 0; i < where->ItemCount(); ++i) {
            ValidateExpression(where->Item(i));
            TWDBExprToken* condition = where->Item(i);
            RequireBoolean(condition);
            where->SetItem(i, PushDownNot(condition, false));
        }
    }
    // Runs after all conditions are validated, since the distribution goes by the tables that
    // their column references were bound to.
    DistributeWhere(query);
}

// Replaces each entry's expression by a reference to a select column, adding a hidden one if none
// fits. With SELECT COUNT(*) FROM t GROUP BY x, x becomes a hidden column behind the count. The
// binding also refuses LOB values.
void TWDBExprValidater::ValidateGroupBy(TWDBExprToken* query) {
    TWDBExprToken* groupBy = SlotOf(query, qs::GroupBy);
    if (groupBy == nullptr) {
        return;
    }
    if (groupBy->ItemCount() > kMaxGroupOrderColumns) {
        InvalidExpression(groupBy->Item(kMaxGroupOrderColumns),
                          FormatText(u"the maximum number of GROUP BY columns (%s) exceeded",
                                     {IntegerToStr(kMaxGroupOrderColumns)}));
    }
    for (int32_t i = 0; i < groupBy->ItemCount(); ++i) {
        TWDBExprToken* entry = groupBy->Item(i);
        ValidateCollateClause(entry, 1);
        if (ContainsAggregate(SlotOf(entry, 0))) {
            InvalidExpression(entry->Item(0),
                              u"aggregate functions not allowed in the GROUP BY clause");
        }
        MoveToSelectColumn(query, entry->Item(0), false, false, true);
    }
}

void TWDBExprValidater::ValidateHaving(TWDBExprToken* query) {
    TWDBExprToken* having = SlotOf(query, qs::Having);
    if (having == nullptr) {
        return;
    }
    const TSelectShape shape = ShapeOf(query);
    if (shape.HasColumns && !shape.HasAggregates && SlotOf(query, qs::GroupBy) == nullptr) {
        InvalidExpression(shape.FirstColumn, u"GROUP BY clause required for any column references");
    }
    // Replaces aggregates, plain columns and sub-queries by select-column references before the
    // condition is validated, so that HAVING works on the results of the select list and not on
    // table rows.
    MoveAggregates(query, having, true, true);
    having = SlotOf(query, qs::Having);
    ValidateExpression(having);
    RequireBoolean(SlotOf(query, qs::Having));
}

// The partner is validated completely first, and a partner with a partner of its own is handled by
// the same recursion. After that the visible columns are matched by position; hidden columns play
// no part in the count.
void TWDBExprValidater::ValidateSetOperation(TWDBExprToken* query) {
    TWDBExprToken* partner = SlotOf(query, qs::SetPartner);
    if (partner == nullptr) {
        return;
    }
    ValidateQuery(partner);
    const int32_t count = VisibleColumnCount(query);
    if (VisibleColumnCount(partner) != count) {
        TWDBExprToken* first = VisibleColumn(partner, 0);
        InvalidExpression(first != nullptr ? first : partner, u"column counts do not match");
    }
    const uint16_t code = SlotOf(partner, qs::SetTag)->SubKind();
    const bool distinctSet = code == lt::Except || code == lt::Intersect || code == lt::Union;
    const bool distinct = SlotOf(query, qs::SelectList)->SubKind() == lt::SelectListDistinct;
    for (int32_t q = 0; q < count; ++q) {
        TWDBExprToken* mine = VisibleColumn(query, q);
        TWDBExprToken* theirs = VisibleColumn(partner, q);
        CheckAssignable(theirs, mine);
        if (distinctSet) {
            RequireNotLob(mine);
            RequireNotLob(theirs);
        }
        // The column of this query takes on a type that has room for both sides, so the result
        // type is read from here and not from the partner.
        WidenType(mine, *theirs);
        if (distinct) {
            // Checked after widening, because the partner's type may have changed the column's
            // type.
            RequireNotLob(mine);
        }
    }
}

void TWDBExprValidater::ValidateOrderBy(TWDBExprToken* query) {
    const TSelectShape shape = ShapeOf(query);
    const TWDBExprToken* parent = query->Parent();
    // A sub-query of IN or NOT IN without an ORDER BY gets one over all its visible columns: x IN
    // (SELECT a FROM t) is treated as if ORDER BY a had been written. A query that yields
    // aggregates only is left out, since the check below would refuse the clause for it.
    if (SlotOf(query, qs::OrderBy) == nullptr && query->SubKind() != 0 && parent != nullptr &&
        parent->Kind() == tk::Predicate &&
        (parent->SubKind() == pr::In || parent->SubKind() == pr::NotIn) &&
        !(shape.HasAggregates && !shape.HasColumns) && query->ItemCount() > qs::OrderBy) {
        auto orderBy = std::make_unique<TWDBExprToken>(tk::List, 0);
        orderBy->AssignPosition(*query);
        for (int32_t q = 0; q < VisibleColumnCount(query); ++q) {
            const TWDBExprToken* column = VisibleColumn(query, q);
            auto entry = std::make_unique<TWDBExprToken>(tk::SelectColumnReference, 0);
            entry->AssignPosition(*column);
            auto reference = std::make_unique<TWDBExprToken>(tk::ColumnReference, 0);
            // Refers to the column by its alias, which FinishSelectColumn made unique, so the
            // binding below finds exactly this column.
            reference->SetName(column->Alias());
            reference->AssignPosition(*column);
            reference->AddItem(nullptr);
            reference->AddItem(nullptr);
            entry->AddItem(reference.release());
            entry->AddItem(nullptr);
            entry->AddItem(nullptr);
            orderBy->AddItem(entry.release());
        }
        query->SetItem(qs::OrderBy, orderBy.release());
    }
    TWDBExprToken* orderBy = SlotOf(query, qs::OrderBy);
    if (orderBy == nullptr) {
        return;
    }
    // The shape includes hidden GROUP BY columns. SELECT COUNT(*) FROM t GROUP BY x ORDER BY x is
    // therefore accepted, while the same query without GROUP BY is refused.
    if (shape.HasAggregates && !shape.HasColumns) {
        InvalidExpression(orderBy->ItemCount() > 0 ? orderBy->Item(0) : orderBy,
                          u"ORDER BY clause not allowed");
    }
    if (orderBy->ItemCount() > kMaxGroupOrderColumns) {
        InvalidExpression(orderBy->Item(kMaxGroupOrderColumns),
                          FormatText(u"the maximum number of ORDER BY columns (%s) exceeded",
                                     {IntegerToStr(kMaxGroupOrderColumns)}));
    }
    for (int32_t i = 0; i < orderBy->ItemCount(); ++i) {
        TWDBExprToken* entry = orderBy->Item(i);
        ValidateCollateClause(entry, 1);
        if (SlotOf(entry, 0) != nullptr) {
            MoveToSelectColumn(query, entry->Item(0), false, false, true);
        }
    }
}

void TWDBExprValidater::ValidateRange(TWDBExprToken* query) {
    // The range has no slot of its own; it is searched for among the entries from the options slot
    // to the end. Either of its two row values may be absent.
    for (int32_t i = qs::Options; i < query->ItemCount(); ++i) {
        TWDBExprToken* range = query->Item(i);
        if (range == nullptr || range->SubKind() != lt::Range) {
            continue;
        }
        for (int32_t r = 0; r < 2; ++r) {
            TWDBExprToken* row = SlotOf(range, r);
            if (row == nullptr) {
                continue;
            }
            ValidateExpression(row);
            RequireKind(row, {tk::Constant, tk::DynamicParameter});
            if (row->Kind() == tk::DynamicParameter) {
                // A parameter has no type yet, so it is made an integer here before the integer
                // check that constants go through too.
                SetParameterType(row, TypeCode(TWDBDataType::Integer), 0, 0);
            }
            RequireInteger(row);
        }
    }
}

// --- select-column binding -----------------------------------------------------------------------

void TWDBExprValidater::BindToSelectColumn(TWDBExprToken* node, TWDBExprToken* column,
                                           bool noLobCheck) {
    // What the node held is given up: its references (its own, as a stored function call or
    // sub-query, and those below it) first, then its nodes.
    ReleaseNode(node);
    TWDBExprToken* left = node->Left();
    TWDBExprToken* right = node->Right();
    node->SetLeft(nullptr);
    node->SetRight(nullptr);
    FreeTree(left);
    FreeTree(right);
    for (int32_t i = 0; i < node->ItemCount(); ++i) {
        TWDBExprToken* item = node->Item(i);
        FreeTree(item);
    }
    node->SetItemCount(0);
    node->SetKind(tk::SelectColumnReference);
    node->SetSubKind(0);
    node->SetText(std::u16string());
    node->SetQualifierName(std::u16string());
    node->SetReference(column);
    node->AssignDataType(*column);
    if (!noLobCheck) {
        RequireNotLob(node);
    }
}

// Looks for a select column in three steps: by visible alias, by equal expression, and failing
// both by appending a hidden column with a copy of the expression. byAlias allows the first step,
// and noLobCheck lets BLOB values through.
void TWDBExprValidater::MoveToSelectColumn(TWDBExprToken* query, TWDBExprToken* node, bool keep,
                                           bool noLobCheck, bool byAlias) {
    TWDBExprToken* list = SlotOf(query, qs::SelectList);
    if (byAlias && node->Kind() == tk::ColumnReference && node->QualifierName().empty()) {
        for (int32_t i = 0; i < list->ItemCount(); ++i) {
            TWDBExprToken* column = list->Item(i);
            // An alias wins over a table column of the same name. In SELECT a AS b, b AS c FROM t
            // ORDER BY b, the entry binds to the first column and so sorts by a.
            if (!column->Hidden() && EqualTextNoCase(column->Alias(), node->Name())) {
                if (!keep) {
                    BindToSelectColumn(node, column, noLobCheck);
                }
                return;
            }
        }
    }
    if (byAlias) {
        // Binds the column references in the node; without that the comparison below would not
        // recognize a select column with the same expression.
        ValidateExpression(node);
    }
    for (int32_t i = 0; i < list->ItemCount(); ++i) {
        TWDBExprToken* column = list->Item(i);
        if (SameExpression(node, SlotOf(column, 0))) {
            if (!keep) {
                BindToSelectColumn(node, column, noLobCheck);
            }
            return;
        }
    }
    auto hidden = std::make_unique<TWDBExprToken>(tk::SelectColumn, 0);
    hidden->SetHidden(true);
    hidden->SetNumber(list->ItemCount());
    hidden->SetText(NodeText(node));
    hidden->AssignPosition(*node);
    // The column gets a copy because the original node stays in its clause and is about to become
    // the reference to this column.
    hidden->AddItem(CopyTree(node).release());
    TWDBExprToken* column = hidden.get();
    list->AddItem(hidden.release());
    // Validated only after it was added to the list: looking up its columns starts from the query
    // that encloses the node, so the copy has to hang in the tree.
    ValidateExpression(column->Item(0));
    // Must come before the binding, which copies the type that is set on the column here.
    FinishSelectColumn(query, column);
    BindToSelectColumn(node, column, noLobCheck);
}

// Walks down an expression and replaces what must be computed by the select list. columnsToo
// covers plain columns and subqueriesToo whole sub-queries. An aggregate's argument is not
// descended into, so the x in SUM(x + 1) stays a table column.
void TWDBExprValidater::MoveAggregates(TWDBExprToken* query, TWDBExprToken* node,
                                       bool subqueriesToo, bool columnsToo) {
    if (node == nullptr) {
        return;
    }
    switch (node->Kind()) {
        case tk::ColumnReference:
            if (columnsToo) {
                MoveToSelectColumn(query, node, false, true, true);
            }
            return;
        case tk::Query:
            if (subqueriesToo) {
                MoveToSelectColumn(query, node, false, true, columnsToo);
            }
            return;
        case tk::FunctionCall: {
            if (!IsAggregateFunctionId(node->SubKind())) {
                for (int32_t i = 0; i < node->ItemCount(); ++i) {
                    MoveAggregates(query, node->Item(i), subqueriesToo, columnsToo);
                }
                return;
            }
            for (int32_t i = 0; i < node->ItemCount(); ++i) {
                if (ContainsAggregate(node->Item(i))) {
                    InvalidExpression(node, u"nested aggregate functions not allowed");
                }
            }
            const TWDBExprToken* parent = node->Parent();
            // An aggregate that is a select column's entire expression is already where it belongs
            // and is only split. One inside a larger expression gets a column first and is split
            // when ValidateQuery's loop reaches that column.
            const bool wholeColumn = parent != nullptr && parent->Kind() == tk::SelectColumn &&
                                     SlotOf(parent, 0) == node;
            if (!wholeColumn) {
                MoveToSelectColumn(query, node, false, true, false);
                return;
            }
            // The running parts from which the final value can be computed: an average from sum
            // and count, a standard deviation from sum, sum of squares and count. The other
            // aggregates need no parts.
            std::vector<uint16_t> parts;
            switch (node->SubKind()) {
                case fn::Avg:
                    parts = {fn::Sum, fn::Count};
                    break;
                case fn::RunSum:
                    parts = {fn::Sum};
                    break;
                case fn::StdDev:
                    parts = {fn::Sum, fn::SumSquare, fn::Count};
                    break;
                default:
                    return;
            }
            if (node->ItemCount() != 1) {
                return;  // already split
            }
            // Copied before the loop, because the node itself gains an item with each part, while
            // every part must start with the single argument.
            TWDBExprTokenPtr source = CopyTree(node);
            for (uint16_t part : parts) {
                TWDBExprTokenPtr copy = CopyTree(source.get());
                copy->SetSubKind(part);
                TWDBExprToken* added = copy.get();
                node->AddItem(copy.release());
                // Parts are shared with equal columns. In SELECT AVG(x), SUM(x), the sum part
                // binds to the second column and only COUNT(x) is added as a hidden one.
                MoveToSelectColumn(query, added, false, true, false);
            }
            return;
        }
        case tk::BinaryOperator:
            MoveAggregates(query, node->Left(), subqueriesToo, columnsToo);
            MoveAggregates(query, node->Right(), subqueriesToo, columnsToo);
            return;
        case tk::UnaryOperator:
            MoveAggregates(query, node->Left(), subqueriesToo, columnsToo);
            return;
        case tk::Predicate:
        case tk::RowValue:
            for (int32_t i = 0; i < node->ItemCount(); ++i) {
                MoveAggregates(query, node->Item(i), subqueriesToo, columnsToo);
            }
            return;
        default:
            return;
    }
}

// --- column references ---------------------------------------------------------------------------

bool TWDBExprValidater::ResolveColumnInQueries(TWDBExprToken* node) {
    const std::u16string& qualifier = node->QualifierName();
    const bool qualified = !qualifier.empty();
    for (int pass = 0; pass < (qualified ? 2 : 1); ++pass) {
        for (TWDBExprToken* query = GetEnclosingQuery(node); query != nullptr;) {
            const TWDBExprToken* from = SlotOf(query, qs::From);
            for (int32_t i = 0; from != nullptr && i < from->ItemCount(); ++i) {
                TWDBExprToken* table = from->Item(i);
                bool match = false;
                if (!qualified) {
                    match = FExpr->ColumnExists(table, node);
                } else if (pass == 0 && !table->Alias().empty()) {
                    match = EqualTextNoCase(table->Alias(), qualifier);
                } else {
                    match = EqualTextNoCase(table->Name(), qualifier);
                }
                if (match) {
                    node->SetReference(table);
                    return true;
                }
            }
            // The search ends at queries that cannot see outer tables: a derived table, an operand
            // of a set operation, the query of a CREATE statement, or a query with no parent.
            if (query->Parent() == nullptr || IsCreateStatementQuery(query) ||
                IsDerivedTableQuery(query) || IsSetOperand(query)) {
                break;
            }
            TWDBExprToken* outer = GetEnclosingQuery(query);
            if (outer == nullptr) {
                break;
            }
            query->SetSubKind(lt::CorrelatedQuery);
            query = outer;
        }
    }
    if (qualified) {
        KindError(node, {tk::ColumnReference});
    }
    return false;
}

// --- distribution of conditions ------------------------------------------------------------------

namespace {

// The condition list (item 1) of a FROM table.
TWDBExprToken* ConditionList(TWDBExprToken* table) {
    if (SlotOf(table, 1) == nullptr) {
        while (table->ItemCount() < 2) {
            table->AddItem(nullptr);
        }
        table->SetItem(1, new TWDBExprToken(tk::List, 0));
    }
    return table->Item(1);
}

// Offers both operands of an AND (detached first) with offer, which answers whether it took
// the operand. Both taken: the AND is freed and counts as taken. One taken: the AND gives its
// place to the operand that stays. None: the AND stays as it was.
bool OfferOperands(TWDBExprToken* condition, const std::function<bool(TWDBExprToken*)>& offer) {
    TWDBExprToken* left = condition->Left();
    TWDBExprToken* right = condition->Right();
    condition->SetLeft(nullptr);
    condition->SetRight(nullptr);
    left->SetParent(nullptr);
    right->SetParent(nullptr);
    const bool leftTaken = offer(left);
    const bool rightTaken = offer(right);
    if (leftTaken && rightTaken) {
        // Frees the AND node alone, as its operands were detached above and now belong to the
        // lists that took them. The caller must not touch the condition after a true result.
        FreeTree(condition);
        return true;
    }
    if (!leftTaken && !rightTaken) {
        condition->SetLeft(left);
        condition->SetRight(right);
        return false;
    }
    TWDBExprToken* stays = leftTaken ? right : left;
    // The remaining operand is copied into the AND's node, so the caller can put back the pointer
    // it holds. Since both nodes then hold the same children, they are cleared from the old one
    // before it is freed.
    condition->Assign(*stays, true);
    condition->SetCopiedFrom(nullptr);
    stays->SetLeft(nullptr);
    stays->SetRight(nullptr);
    stays->SetItemCount(0);
    FreeTree(stays);
    return false;
}

}  // namespace

// Hands a condition over to the list of one table. True means the list now owns it; false means
// nothing was changed and the caller keeps it. A null join marks a condition that comes from
// WHERE.
bool TWDBExprValidater::AttachCondition(TWDBExprToken* query, TWDBExprToken* join,
                                        TWDBExprToken* condition) {
    TWDBExprToken* target = nullptr;
    for (TWDBExprToken* column = NextColumnReference(condition, nullptr); column != nullptr;
         column = NextColumnReference(condition, column)) {
        // References to tables of an outer query are passed over: their values are fixed for this
        // query, so they do not say which of its own tables to filter.
        if (BelongsTo(query, column->Reference())) {
            target = column->Reference();
            break;
        }
    }
    if (target == nullptr) {
        // A condition without columns of this query, such as 1 = 0, goes to the first FROM table.
        // Without a FROM clause there is no table, and the condition stays where it was.
        target = FirstFromTable(query);
    }
    if (target == nullptr) {
        return false;
    }
    TWDBExprToken* list = nullptr;
    if (IsJoinedThroughInner(query, lt::LeftOuterJoin, target)) {
        // A WHERE condition on the inner side of a LEFT join has to wait until after the join.
        // Applied to the table beforehand, it would turn rejected matches into NULL rows instead
        // of removing those rows.
        if (join == nullptr) {
            return false;
        }
        if (join->SubKind() == lt::InnerJoin) {
            if (SlotOf(query, qs::Where) == nullptr) {
                auto where = std::make_unique<TWDBExprToken>(tk::List, 0);
                where->AssignPosition(*condition);
                query->SetItem(qs::Where, where.release());
            }
            list = query->Item(qs::Where);
        } else {
            list = ConditionList(target);
        }
    } else {
        if (join != nullptr && join->SubKind() != lt::InnerJoin) {
            // In a LEFT JOIN b ON a.x = 1, the condition must not filter a: rows with another x
            // still appear, with NULLs for b. So it stays with the join.
            return false;
        }
        list = ConditionList(target);
    }
    condition->SetParent(nullptr);
    list->AddItem(condition);
    return true;
}

// Decides whether a WHERE condition can be tested on one table alone and passes it on if so. With
// a.x = 1 AND b.y = 2 the two halves go to a and b; a.x = 1 OR b.y = 2 stays in WHERE, because
// neither half may reject a row by itself. A condition with a correlated sub-query stays too.
bool TWDBExprValidater::OfferWhereCondition(TWDBExprToken* query, TWDBExprToken* condition) {
    const bool correlated = ContainsCorrelatedSubquery(condition);
    if (!ReferencesColumns(condition) && !correlated) {
        return AttachCondition(query, nullptr, condition);
    }
    if (IsAndOr(condition)) {
        if (!ComparesTwoTables(condition) && !correlated && !MixesTables(condition)) {
            return AttachCondition(query, nullptr, condition);
        }
        if (condition->SubKind() != op::And) {
            return false;
        }
        return OfferOperands(
            condition, [&](TWDBExprToken* operand) { return OfferWhereCondition(query, operand); });
    }
    if (IsComparison(condition)) {
        if (!ReferencesColumns(condition->Left()) && ReferencesColumns(condition->Right())) {
            // Brings the side with columns to the left, so that 5 < a.x reads a.x > 5 whether or
            // not the condition is then moved.
            CommuteComparison(condition);
        }
        if (ComparesTwoTables(condition) || correlated || MixesTables(condition)) {
            return false;
        }
        return AttachCondition(query, nullptr, condition);
    }
    if (condition->Kind() == tk::Predicate || condition->Kind() == tk::FunctionCall ||
        condition->Kind() == tk::RowValue) {
        if (correlated || MixesTables(condition)) {
            return false;
        }
        return AttachCondition(query, nullptr, condition);
    }
    return false;
}

// Each condition is detached while it is offered, then either its slot is deleted or it returns to
// the same slot, so the remaining conditions keep their order. A list left empty is removed, and
// the query then has no WHERE clause.
void TWDBExprValidater::DistributeWhere(TWDBExprToken* query) {
    TWDBExprToken* where = SlotOf(query, qs::Where);
    if (where == nullptr) {
        return;
    }
    for (int32_t i = 0; i < where->ItemCount();) {
        TWDBExprToken* condition = where->Item(i);
        if (condition == nullptr) {
            ++i;
            continue;
        }
        where->SetItem(i, nullptr);
        condition->SetParent(nullptr);
        if (OfferWhereCondition(query, condition)) {
            where->DeleteItem(i);
        } else {
            where->SetItem(i, condition);
            ++i;
        }
    }
    if (where->ItemCount() == 0 && SlotOf(query, qs::Where) == where) {
        query->SetItem(qs::Where, nullptr);
        FreeTree(where);
    }
}

// Sorts out the parts of an ON condition that concern a single table. For an INNER join ON a.id =
// b.id AND a.x = 5, the AND is taken apart, a.x = 5 goes to a, and the AND's node becomes a.id =
// b.id, which stays with the join.
bool TWDBExprValidater::OfferJoinCondition(TWDBExprToken* query, TWDBExprToken* join,
                                           TWDBExprToken* condition, bool insideOr) {
    if (IsAndOr(condition)) {
        const bool mixes = MixesTables(condition);
        if (condition->SubKind() == op::Or && mixes) {
            return false;
        }
        if (!insideOr && !mixes && !ComparesTwoTables(condition->Left()) &&
            !ComparesTwoTables(condition->Right())) {
            return AttachCondition(query, join, condition);
        }
        if (condition->SubKind() == op::Or) {
            return false;  // nothing inside an OR is taken apart
        }
        return OfferOperands(condition, [&](TWDBExprToken* operand) {
            return OfferJoinCondition(query, join, operand, insideOr);
        });
    }
    if (IsComparison(condition)) {
        const bool leftColumns = ReferencesColumns(condition->Left());
        const bool rightColumns = ReferencesColumns(condition->Right());
        // Columns on both sides make it a real join condition, and a comparison with none, such as
        // 1 = 1, says nothing about a table; both stay with the join. Past this test exactly one
        // side has columns.
        if (leftColumns == rightColumns || insideOr || MixesTables(condition)) {
            return false;
        }
        if (rightColumns) {
            CommuteComparison(condition);
        }
        return AttachCondition(query, join, condition);
    }
    if (condition->Kind() == tk::Predicate || condition->Kind() == tk::RowValue) {
        if (insideOr || MixesTables(condition)) {
            return false;
        }
        return AttachCondition(query, join, condition);
    }
    return false;
}

void TWDBExprValidater::DistributeJoins(TWDBExprToken* query) {
    TWDBExprToken* from = SlotOf(query, qs::From);
    for (int32_t i = 0; from != nullptr && i < from->ItemCount(); ++i) {
        TWDBExprToken* table = from->Item(i);
        TWDBExprToken* joins = SlotOf(table, 2);
        for (int32_t j = 0; joins != nullptr && j < joins->ItemCount();) {
            TWDBExprToken* join = joins->Item(j);
            if (join->SubKind() == lt::CommaJoin) {
                ++j;
                continue;
            }
            // The index moves on only when a condition stays; after a deletion the next condition
            // stands in the same slot.
            for (int32_t c = 0; c < join->ItemCount();) {
                TWDBExprToken* condition = join->Item(c);
                if (condition == nullptr) {
                    ++c;
                    continue;
                }
                join->SetItem(c, nullptr);
                condition->SetParent(nullptr);
                if (OfferJoinCondition(query, join, condition, false)) {
                    join->DeleteItem(c);
                } else {
                    join->SetItem(c, condition);
                    ++c;
                }
            }
            if (join->ItemCount() == 0) {
                // Its conditions all went to the tables: what joins the table in is a comma
                // join. Removed only when another join still brings the table in, so no FROM
                // table drops out of the joins.
                if (IsJoinedElsewhere(query, join, join->JoinedTable())) {
                    joins->DeleteItem(j);
                    TWDBExprToken* freed = join;
                    // The deletion above only took the join out of the list, so the node is freed
                    // here.
                    FreeTree(freed);
                    continue;
                }
                join->SetSubKind(lt::CommaJoin);
            }
            ++j;
        }
    }
    // Joins may have been dropped from the lists, so positions are numbered once more.
    RenumberFromTables(query, true);
}

}  // namespace wrendb
