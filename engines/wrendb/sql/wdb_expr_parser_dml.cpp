// INSERT, UPDATE and DELETE statements, and the SELECT and TABLE statements.
//
// A data manipulation statement node (kind 23) holds one query node whose slots describe the
// target table (slot 6, as a FROM list), the columns (slot 2), the values (slot 3), the source
// query of INSERT ... SELECT (slot 4) and the row condition (slot 7), in the slot positions a
// SELECT uses for the same clauses, so that the row selection of UPDATE and DELETE is planned
// and run like a query.

#include "engines/wrendb/sql/wdb_expr_parser.h"

namespace wrendb {

// The permission is tested before any token is read, so a query in a place that does not allow one
// is reported at its first word.
TWDBExprTokenPtr TWDBExprParser::ParseQueryStatement(uint32_t flags) {
    if ((flags & pf::AllowQueryExpression) == 0) {
        InvalidExpressionError(u"query expression not allowed");
    }
    return ParseQueryExpression(flags);
}

// Fills slots 0 and 1 with empty lists. AddItem appends, so the caller must add slot 2 and the
// later ones in order, with null for a clause the statement lacks; a skipped slot would shift all
// those after it.
TWDBExprTokenPtr TWDBExprParser::NewDmlQuery() {
    TWDBExprTokenPtr query = NewToken(tk::Query, 0);
    query->AddItem(NewToken(tk::List, 0).release());
    query->AddItem(NewToken(tk::List, 0).release());
    return query;
}

// Builds the one-table FROM list. The correlation argument decides whether a correlation name may
// follow the table: UPDATE and DELETE pass true, INSERT false. The caller keeps the list and
// stores it in slot 6 once the slots before it are filled.
TWDBExprTokenPtr TWDBExprParser::ParseDmlTarget(uint32_t flags, bool correlation) {
    TWDBExprTokenPtr from = NewToken(tk::List, 0);
    TWDBExprTokenPtr table = ParseTableName(flags);
    table->AddItem(nullptr);
    if (correlation) {
        ParseCorrelationName(*table, false);
    }
    table->AddItem(NewToken(tk::List, 0).release());
    table->AddItem(NewToken(tk::List, 0).release());
    from->AddItem(table.release());
    return from;
}

TWDBExprTokenPtr TWDBExprParser::ParseInsert(uint32_t flags) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::Insert);
    NextToken();
    SkipKeyword(u"INTO");
    TWDBExprTokenPtr query = NewDmlQuery();
    TWDBExprTokenPtr from = ParseDmlTarget(flags, false);

    TWDBExprTokenPtr columns = NewToken(tk::List, 0);
    // A parenthesis followed by SELECT opens the source query, not a column list, so it is left
    // unread for the branch below. Without a column list the columns slot holds an empty list.
    if (FTokenKind == u'(' && !PeekKeyword(u"SELECT")) {
        NextToken();
        do {
            if (!IsIdentifier()) {
                ExpectedError(u"column name");
            }
            columns->AddItem(ParseColumnReference(pf::AllowTableQualifier).release());
        } while (AcceptKind(u','));
        SkipKind(u')');
    }
    TWDBExprTokenPtr values = NewToken(tk::List, 0);
    TWDBExprTokenPtr source;
    if (AcceptKeyword(u"VALUES")) {
        // ForceRowValue makes a single parenthesized value a row too: VALUES (1), (2) gives two
        // row nodes of one item each, the same shape as rows of several columns.
        const uint32_t rowFlags =
            flags | pf::AllowRowValues | pf::ForceRowValue | pf::AllowDynamicParameters;
        do {
            values->AddItem(ParsePrimary(rowFlags).release());
        } while (AcceptKind(u','));
    } else if (FTokenKind == u'(' || IsKeyword(u"SELECT")) {
        const bool paren = AcceptKind(u'(');
        // The source query may not have an INTO clause of its own, hence the cleared flag.
        source = ParseQueryExpression(flags & ~pf::AllowInto);
        if (paren) {
            source->SetParenthesized(true);
            SkipKind(u')');
        }
    } else {
        ExpectedError(u"VALUES, SELECT");
    }
    query->AddItem(columns.release());
    query->AddItem(values.release());
    // Null after VALUES, which tells the two forms apart; with a source query it is the values
    // list that stays empty.
    query->AddItem(source.release());
    query->AddItem(nullptr);
    query->AddItem(from.release());
    statement->AddItem(query.release());
    return statement;
}

// Targets and values go into two parallel lists, so the target at index i receives the value at
// index i. SET a = 1, b = 2 gives targets a, b and values 1, 2; a row target such as (a, b) is one
// entry paired with one value.
TWDBExprTokenPtr TWDBExprParser::ParseUpdate(uint32_t flags) {
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::Update);
    NextToken();
    TWDBExprTokenPtr query = NewDmlQuery();
    TWDBExprTokenPtr from = ParseDmlTarget(flags, true);
    SkipKeyword(u"SET");
    TWDBExprTokenPtr targets = NewToken(tk::List, 0);
    TWDBExprTokenPtr values = NewToken(tk::List, 0);
    do {
        // The target is read as a primary because ParseCondition would take the equals sign for a
        // comparison and swallow the whole assignment. The value may be a full condition, so in
        // SET a = b = 1 the second sign is a comparison.
        targets->AddItem(ParsePrimary(pf::AllowRowValues | pf::AllowTableQualifier).release());
        SkipKind(u'=');
        values->AddItem(
            ParseCondition(flags | pf::AllowRowValues | pf::AllowDynamicParameters).release());
    } while (AcceptKind(u','));
    query->AddItem(targets.release());
    query->AddItem(values.release());
    query->AddItem(nullptr);
    query->AddItem(nullptr);
    query->AddItem(from.release());
    query->AddItem(IsKeyword(u"WHERE") ? ParseWhereClause(flags & ~pf::AllowAggregates).release()
                                       : nullptr);
    statement->AddItem(query.release());
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseDelete(uint32_t flags) {
    // Only a look ahead: DELETE is still the current token when ParseDeleteFile takes over.
    if (PeekKeyword(u"FILE")) {
        return ParseDeleteFile(flags);
    }
    TWDBExprTokenPtr statement = NewToken(tk::Statement, st::Delete);
    NextToken();
    if (!AcceptKeyword(u"FROM")) {
        ExpectedError(u"FROM, FILE");
    }
    TWDBExprTokenPtr query = NewDmlQuery();
    TWDBExprTokenPtr from = ParseDmlTarget(flags, true);
    // Slots 2 to 5 have no meaning for DELETE but must exist, so that the table list lands in slot
    // 6 and the condition in slot 7.
    for (int slot = 2; slot <= 5; ++slot) {
        query->AddItem(nullptr);
    }
    query->AddItem(from.release());
    query->AddItem(IsKeyword(u"WHERE") ? ParseWhereClause(flags & ~pf::AllowAggregates).release()
                                       : nullptr);
    statement->AddItem(query.release());
    return statement;
}

}  // namespace wrendb
