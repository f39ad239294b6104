// The query expression grammar: SELECT with its clauses, TABLE name, joins, derived tables,
// set operations, ORDER BY, RANGE and the join-optimizer options. The query node keeps its
// clauses in fixed item slots (see the slot table in the README) that the validator, the plan
// builder and the query executor read by number.

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/sql/wdb_expr_parser.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"

namespace wrendb {

namespace {

// Words that end a table reference instead of naming its correlation.
constexpr std::u16string_view kTableAliasStopWords[] = {
    u"SET",
    u"LEFT",
    u"RIGHT",
    u"INNER",
    u"JOIN",
    u"ON",
    u"WHERE",
    u"ORDER",
    u"GROUP",
    u"HAVING",
    u"RANGE",
    u"NOJOINOPTIMIZE",
    u"JOINOPTIMIZECOSTS",
    u"UNION",
    u"INTERSECT",
    u"EXCEPT",
    u"DESCRIPTION",
    u"VERSION",
    u"ATTRIBUTES",
    u"WITH",
    u"WITHOUT",
};

// Words that end a select-list expression instead of naming its column.
constexpr std::u16string_view kColumnAliasStopWords[] = {
    u"INTO", u"FROM", u"UNION", u"INTERSECT", u"EXCEPT",
};

}  // namespace

// Slots are numbered by the order of AddItem calls, so these two lists become slots 0 and 1 and a
// caller's next item lands in slot 2. The list in slot 1 starts with subkind 0; ParseSetOperand
// overwrites that subkind with the operation code when the query is an operand. Each release()
// hands the node over to the query.
TWDBExprTokenPtr TWDBExprParser::NewQueryNode() {
    TWDBExprTokenPtr query = NewToken(tk::Query, 0);
    query->AddItem(NewToken(tk::List, 0).release());
    query->AddItem(NewToken(tk::List, 0).release());
    return query;
}

// Consumes the leading keyword, so both sub-parsers start on the token after it. Derived tables
// and set operands come back through here, and the guard counts each such level. No return follows
// ExpectedError, so the method relies on that call not coming back.
TWDBExprTokenPtr TWDBExprParser::ParseQueryExpression(uint32_t flags) {
    TNestingGuard guard(*this, 1);
    if (AcceptKeyword(u"SELECT")) {
        return ParseSelect(flags);
    }
    if (AcceptKeyword(u"TABLE")) {
        return ParseTableStatementQuery(flags);
    }
    ExpectedError(u"SELECT, TABLE");
}

// Gives TABLE t the same slot layout that ParseSelect gives SELECT * FROM t: slot 2 is a
// one-column select list, 3 to 5 are null, 6 is the FROM list and 7 to 11 are null. Nothing after
// the table reference is parsed here.
TWDBExprTokenPtr TWDBExprParser::ParseTableStatementQuery(uint32_t flags) {
    const uint32_t a = flags & ~pf::AllowAggregates;
    TWDBExprTokenPtr query = NewQueryNode();
    TWDBExprTokenPtr selectList = NewToken(tk::List, lt::SelectList);
    TWDBExprTokenPtr column = NewToken(tk::SelectColumn, 0);
    TWDBExprTokenPtr star = NewToken(tk::ColumnReference, 0);
    star->SetName(u"*");
    star->SetText(u"*");
    star->AddItem(nullptr);
    star->AddItem(nullptr);
    column->AddItem(star.release());
    column->SetText(u"*");
    selectList->AddItem(column.release());
    query->AddItem(selectList.release());
    query->AddItem(nullptr);
    query->AddItem(nullptr);
    query->AddItem(nullptr);
    TWDBExprTokenPtr from = NewToken(tk::List, 0);
    TWDBExprTokenPtr table = ParseTableReference(a);
    // ParseTableReference has already added item 0, so these lists become items 1 and 2 of the
    // table, matching what addTable does in ParseSelect. Item 2 is the join list there; it stays
    // empty here because there is a single table.
    table->AddItem(NewToken(tk::List, 0).release());
    table->AddItem(NewToken(tk::List, 0).release());
    from->AddItem(table.release());
    query->AddItem(from.release());
    for (int slot = 7; slot <= 11; ++slot) {
        query->AddItem(nullptr);
    }
    return query;
}

// A clause that is absent must still append a null up to slot 11, or the later clauses would shift
// to the wrong number. Aggregates are removed from the working flags, so a clause has to opt back
// in: the select columns and HAVING do, while WHERE and the ON conditions do not.
TWDBExprTokenPtr TWDBExprParser::ParseSelect(uint32_t flags) {
    const uint32_t a = flags & ~pf::AllowAggregates;
    TWDBExprTokenPtr query = NewQueryNode();

    // Slot 2: the select list.
    TWDBExprTokenPtr selectList = NewToken(tk::List, lt::SelectList);
    if (AcceptKeyword(u"DISTINCT")) {
        selectList->SetSubKind(lt::SelectListDistinct);
    } else {
        AcceptKeyword(u"ALL");
    }
    // The list is handed to the query before it is filled; the raw pointer only borrows it from
    // then on.
    TWDBExprToken* selectListNode = selectList.get();
    query->AddItem(selectList.release());
    do {
        TWDBExprTokenPtr column = NewToken(tk::SelectColumn, 0);
        ParseSelectColumn(*column, a);
        const TWDBExprToken* expr = column->Item(0);
        // A wildcard column replaces the source text captured by ParseSelectColumn with a plain
        // star.
        if (IsWildcardColumn(expr)) {
            column->SetText(u"*");
        }
        selectListNode->AddItem(column.release());
    } while (AcceptKind(u','));
    query->AddItem(nullptr);
    query->AddItem(nullptr);

    // Slot 5: INTO.
    if (IsKeyword(u"INTO")) {
        // This tests the caller's flags. ParseTableReference and ParseSetOperand both clear
        // AllowInto, so INTO is rejected inside derived tables and set operands.
        if ((flags & pf::AllowInto) == 0) {
            InvalidExpressionError(u"INTO clause not allowed");
        }
        TWDBExprTokenPtr into = NewToken(tk::List, 0);
        NextToken();
        do {
            into->AddItem(ParsePrimary(pf::AllowDynamicParameters).release());
        } while (AcceptKind(u','));
        query->AddItem(into.release());
    } else {
        query->AddItem(nullptr);
    }

    // Looks at the current token without consuming it, so it has to run before ParseSetOperation
    // takes the keyword. The added flag reaches the operand's own ParseSelect and tells it to
    // leave ORDER BY alone.
    auto setOperationFlags = [&](uint32_t base) {
        if (IsKeyword(u"UNION") || IsKeyword(u"INTERSECT") || IsKeyword(u"EXCEPT")) {
            return base | pf::SetOperand;
        }
        return base;
    };

    // Without FROM, slots 6 to 9 are null, a set operation may still follow in slot 10, and slot
    // 11 is null. The result has twelve slots, like a query with FROM and no trailing options.
    if (!IsKeyword(u"FROM")) {
        for (int slot = 6; slot <= 9; ++slot) {
            query->AddItem(nullptr);
        }
        query->AddItem(ParseSetOperation(setOperationFlags(a)).release());
        query->AddItem(nullptr);
        return query;
    }

    // Slot 6: FROM with its joins.
    TWDBExprTokenPtr from = NewToken(tk::List, 0);
    NextToken();
    TWDBExprToken* fromList = from.get();
    query->AddItem(from.release());
    TWDBExprToken* previousFirst = nullptr;
    // Appends the two lists that make a table node complete (item 2 takes its joins) and moves it
    // into the flat FROM list. The returned pointer is borrowed; the list owns the table.
    auto addTable = [&](TWDBExprTokenPtr table) {
        table->AddItem(NewToken(tk::List, 0).release());
        table->AddItem(NewToken(tk::List, 0).release());
        TWDBExprToken* added = table.get();
        fromList->AddItem(table.release());
        return added;
    };
    do {
        TWDBExprToken* first = addTable(ParseTableReference(a));
        // A comma join hangs on the first table of the previous comma item, not on the last table
        // joined there. For FROM a JOIN b ON x, c the FROM list is a, b, c, and the join list of a
        // holds the inner join to b followed by the comma join to c.
        if (previousFirst != nullptr) {
            TWDBExprTokenPtr comma = NewToken(tk::Join, lt::CommaJoin);
            comma->AssignPosition(*first);
            comma->SetJoinedTable(first);
            previousFirst->Item(2)->AddItem(comma.release());
        }
        TWDBExprToken* current = first;
        for (;;) {
            uint16_t joinType = 0;
            if (IsKeyword(u"FULL")) {
                InvalidExpressionError(u"FULL OUTER JOINs not supported");
            }
            // Made before it is known whether a join follows; on the break below the unused node
            // is simply dropped.
            TWDBExprTokenPtr join = NewToken(tk::Join, 0);
            if (AcceptKeyword(u"JOIN")) {
                joinType = lt::InnerJoin;
            } else if (AcceptKeyword(u"INNER")) {
                SkipKeyword(u"JOIN");
                joinType = lt::InnerJoin;
            } else if (AcceptKeyword(u"LEFT")) {
                AcceptKeyword(u"OUTER");
                SkipKeyword(u"JOIN");
                joinType = lt::LeftOuterJoin;
            } else if (AcceptKeyword(u"RIGHT")) {
                AcceptKeyword(u"OUTER");
                SkipKeyword(u"JOIN");
                joinType = lt::RightOuterJoin;
            } else {
                break;
            }
            join->SetSubKind(joinType);
            TWDBExprToken* joinNode = join.get();
            // The join belongs to the table on its left, so it must be attached before current
            // moves on. In a JOIN b ON x JOIN c ON y, the join to b sits on a and the join to c
            // sits on b.
            current->Item(2)->AddItem(join.release());
            TWDBExprToken* joined = addTable(ParseTableReference(a));
            // The join refers to its table by pointer, while the FROM list keeps ownership.
            joinNode->SetJoinedTable(joined);
            current = joined;
            SkipKeyword(u"ON");
            joinNode->AddItem(ParseCondition(a | pf::AllowRowValues).release());
        }
        previousFirst = first;
    } while (AcceptKind(u','));

    // Slot 7: WHERE.
    if (IsKeyword(u"WHERE")) {
        query->AddItem(ParseWhereClause(a).release());
    } else {
        query->AddItem(nullptr);
    }

    // Slot 8: GROUP BY.
    if (IsKeyword(u"GROUP")) {
        TWDBExprTokenPtr group = NewToken(tk::List, 0);
        NextToken();
        SkipKeyword(u"BY");
        do {
            group->AddItem(ParseGroupByItem().release());
        } while (AcceptKind(u','));
        query->AddItem(group.release());
    } else {
        query->AddItem(nullptr);
    }

    // Slot 9: HAVING.
    if (AcceptKeyword(u"HAVING")) {
        // HAVING stores the condition itself in the slot, whereas WHERE wraps it in a one-item
        // list.
        query->AddItem(ParseCondition(a | pf::AllowRowValues | pf::AllowAggregates).release());
    } else {
        query->AddItem(nullptr);
    }

    // Slot 10: the next query of a set operation.
    uint32_t s = setOperationFlags(a);
    // Chains to the right: in A UNION B EXCEPT C, slot 10 of A holds B and slot 10 of B holds C.
    // With no set keyword the slot is null.
    query->AddItem(ParseSetOperation(s).release());

    // Slot 11: ORDER BY of the whole query (never of a set operand).
    if ((flags & pf::SetOperand) == 0) {
        // The flag in s may come from a set keyword that followed this query rather than from the
        // caller. Clearing it lets the first query of a chain take ORDER BY after its operands
        // return; an operand keeps the flag and leaves ORDER unread.
        s &= ~pf::SetOperand;
    }
    if ((s & pf::SetOperand) != 0 || !IsKeyword(u"ORDER")) {
        query->AddItem(nullptr);
    } else {
        TWDBExprTokenPtr order = NewToken(tk::List, 0);
        NextToken();
        SkipKeyword(u"BY");
        do {
            order->AddItem(ParseOrderByItem().release());
        } while (AcceptKind(u','));
        query->AddItem(order.release());
    }

    // Slots 12 and on: RANGE, NOJOINOPTIMIZE, JOINOPTIMIZECOSTS.
    if (IsKeyword(u"RANGE")) {
        if ((s & pf::NoRange) != 0) {
            InvalidExpressionError(u"RANGE clause not allowed");
        }
        // These options are appended only when present, so their slot numbers vary and the subkind
        // tells them apart. NOJOINOPTIMIZE is slot 12 on its own but slot 13 after RANGE. They are
        // accepted in this order only.
        query->AddItem(ParseRange(s | pf::AllowDynamicParameters).release());
    }
    if (IsKeyword(u"NOJOINOPTIMIZE")) {
        query->AddItem(NewToken(tk::List, lt::NoJoinOptimize).release());
        NextToken();
    }
    if (IsKeyword(u"JOINOPTIMIZECOSTS")) {
        query->AddItem(NewToken(tk::List, lt::JoinOptimizeCosts).release());
        NextToken();
    }
    return query;
}

// Expects the current token to be WHERE and consumes it. Unlike HAVING and ON, this condition is
// parsed with AllowContains.
TWDBExprTokenPtr TWDBExprParser::ParseWhereClause(uint32_t flags) {
    TWDBExprTokenPtr where = NewToken(tk::List, 0);
    SkipKeyword(u"WHERE");
    where->AddItem(ParseCondition(flags | pf::AllowRowValues | pf::AllowContains).release());
    return where;
}

// Fills a column with its source text, its expression as item 0 and an optional alias. After AS,
// any identifier is taken, even a stop word, but a wildcard is refused. Without AS, SELECT a b
// FROM t gives alias b, while in SELECT a FROM t the stop list keeps FROM from becoming the alias.
void TWDBExprParser::ParseSelectColumn(TWDBExprToken& column, uint32_t flags) {
    BeginCapture();
    TWDBExprTokenPtr expr =
        ParseCondition((flags & ~pf::AllowDynamicParameters) | pf::AllowWildcard |
                       pf::AllowAggregates | pf::InSelectList);
    column.SetText(EndCapture());
    TWDBExprToken* exprNode = expr.get();
    column.AddItem(expr.release());
    if (AcceptKeyword(u"AS")) {
        CheckNoWildcard(exprNode);
        if (!IsIdentifier()) {
            ExpectedError(u"column correlation name");
        }
        column.SetAlias(GetTokenValue());
        NextToken();
        return;
    }
    if (!IsIdentifier()) {
        return;
    }
    // The stop list applies to plain word tokens; an identifier of another token kind is taken as
    // the alias unchecked.
    if (FTokenKind == lx::Word) {
        for (std::u16string_view word : kColumnAliasStopWords) {
            if (IsKeyword(word)) {
                return;
            }
        }
    }
    column.SetAlias(GetTokenValue());
    NextToken();
}

TWDBExprTokenPtr TWDBExprParser::ParseTableReference(uint32_t flags) {
    if (FTokenKind != u'(') {
        TWDBExprTokenPtr table = ParseTableName(flags);
        // Keeps item 0 reserved, since a derived table stores its query there.
        table->AddItem(nullptr);
        ParseCorrelationName(*table, false);
        return table;
    }
    TNestingGuard guard(*this, 1);
    TWDBExprTokenPtr table = NewToken(tk::TableReference, lt::DerivedTable);
    NextToken();
    // Requiring SELECT here rules out a TABLE query in parentheses, which ParseQueryExpression
    // alone would accept.
    if (!IsKeyword(u"SELECT")) {
        ExpectedError(u"SELECT");
    }
    if ((flags & pf::AllowQueryExpression) == 0) {
        InvalidExpressionError(u"query expression not allowed");
    }
    BeginCapture();
    // Clearing SetOperand lets a derived table have its own ORDER BY even when the surrounding
    // query is a set operand.
    TWDBExprTokenPtr query = ParseQueryExpression(flags & ~(pf::AllowInto | pf::SetOperand));
    table->SetText(EndCapture());
    table->AddItem(query.release());
    table->SetParenthesized(true);
    SkipKind(u')');
    ParseCorrelationName(*table, true);
    // A derived table has no name of its own, so its mandatory alias serves as one.
    table->SetName(table->Alias());
    return table;
}

namespace {

// The table-name rules shared by FROM references (kind 51) and statement table names (kind 50).
void ApplyTwoPartRule(TWDBExprToken& node) {
    // Treats the prefix of a two-part name as a database unless it is Information or Default in
    // any letter case. Sales.Orders gets database Sales and an empty qualifier, while
    // default.Orders keeps its qualifier and the database set earlier.
    if (!EqualTextNoCase(node.QualifierName(), u"Information") &&
        !EqualTextNoCase(node.QualifierName(), u"Default")) {
        node.SetDatabaseName(node.QualifierName());
        node.SetQualifierName(u"");
    }
}

}  // namespace

TWDBExprTokenPtr TWDBExprParser::ParseTableName(uint32_t flags) {
    return ParseThreePartName(tk::TableReference, flags, std::u16string());
}

TWDBExprTokenPtr TWDBExprParser::ParseQualifiedTableName(uint32_t flags,
                                                         const std::u16string& database) {
    return ParseThreePartName(tk::TableName, flags, database);
}

// Reads one to three dotted parts, moving earlier parts left as each new one arrives: x.y.z ends
// with database x, qualifier y and name z. The database argument survives for a one-part name and
// is replaced by an explicit one.
TWDBExprTokenPtr TWDBExprParser::ParseThreePartName(uint8_t kind, uint32_t flags,
                                                    const std::u16string& database) {
    if (!IsIdentifier()) {
        ExpectedError(u"table name");
    }
    TWDBExprTokenPtr node = NewToken(kind, 0);
    node->SetDatabaseName(database);
    node->SetName(GetTokenValue());
    NextToken();
    if (FTokenKind != u'.') {
        return node;
    }
    if ((flags & pf::AllowSchemaQualifier) == 0) {
        InvalidExpressionError(u"schema qualifier not allowed");
    }
    NextToken();
    if (!IsIdentifier()) {
        ExpectedError(u"table name");
    }
    node->SetQualifierName(node->Name());
    node->SetName(GetTokenValue());
    NextToken();
    if (FTokenKind != u'.') {
        // Runs only once no third part follows; in a longer name the first part is moved to the
        // database below.
        ApplyTwoPartRule(*node);
        return node;
    }
    if ((flags & pf::AllowDatabaseQualifier) == 0) {
        InvalidExpressionError(u"database qualifier not allowed");
    }
    NextToken();
    if (!IsIdentifier()) {
        ExpectedError(u"table name");
    }
    // The order matters: each field is copied to the left before it is overwritten.
    node->SetDatabaseName(node->QualifierName());
    node->SetQualifierName(node->Name());
    node->SetName(GetTokenValue());
    NextToken();
    return node;
}

// AS accepts any identifier, including a stop word. Without AS, a stop word is left for the clause
// parser, so FROM t WHERE does not name the table WHERE. A missing name is an error only when
// required is set; otherwise the alias stays untouched.
void TWDBExprParser::ParseCorrelationName(TWDBExprToken& node, bool required) {
    if (AcceptKeyword(u"AS")) {
        if (!IsIdentifier()) {
            ExpectedError(u"table or query correlation name");
        }
        node.SetAlias(GetTokenValue());
        NextToken();
        return;
    }
    bool taken = false;
    if (IsIdentifier()) {
        taken = true;
        if (FTokenKind == lx::Word) {
            for (std::u16string_view word : kTableAliasStopWords) {
                if (IsKeyword(word)) {
                    taken = false;
                    break;
                }
            }
        }
    }
    if (taken) {
        node.SetAlias(GetTokenValue());
        NextToken();
    } else if (required) {
        ExpectedError(u"table or query correlation name");
    }
}

TWDBExprTokenPtr TWDBExprParser::ParseSetOperation(uint32_t flags) {
    uint16_t code = 0;
    if (AcceptKeyword(u"UNION")) {
        code = AcceptKeyword(u"ALL") ? lt::UnionAll : lt::Union;
    } else if (AcceptKeyword(u"EXCEPT")) {
        code = AcceptKeyword(u"ALL") ? lt::ExceptAll : lt::Except;
    } else if (AcceptKeyword(u"INTERSECT")) {
        code = AcceptKeyword(u"ALL") ? lt::IntersectAll : lt::Intersect;
    } else {
        return nullptr;
    }
    return ParseSetOperand(flags, code);
}

TWDBExprTokenPtr TWDBExprParser::ParseSetOperand(uint32_t flags, uint16_t code) {
    const bool paren = AcceptKind(u'(');
    BeginCapture();
    TWDBExprTokenPtr query = ParseQueryExpression(flags & ~pf::AllowInto);
    query->SetText(EndCapture());
    if (paren) {
        query->SetParenthesized(true);
        SkipKind(u')');
    }
    // The operation code goes on the right-hand query, in the slot 1 list made by NewQueryNode.
    // For A UNION ALL B, it is B that carries UnionAll.
    query->Item(1)->SetSubKind(code);
    return query;
}

// Uses a fixed flag set instead of the caller's, without AllowAggregates. NoCollate is passed
// because the collation is read afterwards and put on the item. ORDER BY items reuse this and add
// a direction.
TWDBExprTokenPtr TWDBExprParser::ParseGroupByItem() {
    TWDBExprTokenPtr item = NewToken(tk::SelectColumnReference, 0);
    item->AddItem(ParseCondition(pf::NoCollate | pf::AllowTableQualifier | pf::AllowQueryExpression)
                      .release());
    ParseCollateSuffix(*item, 0);
    return item;
}

TWDBExprTokenPtr TWDBExprParser::ParseOrderByItem() {
    TWDBExprTokenPtr item = ParseGroupByItem();
    ParseDirectionSuffix(*item);
    return item;
}

// Expects the current token to be RANGE. The list has two items either way: RANGE 1 TO 10 gives 1
// and 10, while RANGE 5 gives 5 and null.
TWDBExprTokenPtr TWDBExprParser::ParseRange(uint32_t flags) {
    TWDBExprTokenPtr range = NewToken(tk::List, lt::Range);
    NextToken();
    range->AddItem(ParsePrimary(flags).release());
    if (AcceptKeyword(u"TO")) {
        range->AddItem(ParsePrimary(flags).release());
    } else {
        range->AddItem(nullptr);
    }
    return range;
}

}  // namespace wrendb
