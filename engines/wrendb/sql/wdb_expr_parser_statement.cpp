// The clause forms shared by the statement grammars: DESCRIPTION, VERSION, ATTRIBUTES and
// COMPRESSION values, IN STORE and TO STORE, table lists, USING lists and column lists. The
// statement dispatch itself is in wdb_expr_parser.cpp.

#include "engines/wrendb/sql/wdb_expr_parser.h"

namespace wrendb {

// When the keyword is missing this returns null and consumes nothing. Callers pass the result
// straight on with release(), so an absent clause becomes an empty item and later items keep their
// positions.
TWDBExprTokenPtr TWDBExprParser::ParseKeywordPrimary(std::u16string_view keyword) {
    if (!AcceptKeyword(keyword)) {
        return nullptr;
    }
    return ParsePrimary(0);
}

TWDBExprTokenPtr TWDBExprParser::ParseDescriptionClause() {
    return ParseKeywordPrimary(u"DESCRIPTION");
}

TWDBExprTokenPtr TWDBExprParser::ParseVersionClause() {
    return ParseKeywordPrimary(u"VERSION");
}

TWDBExprTokenPtr TWDBExprParser::ParseAttributesClause() {
    return ParseKeywordPrimary(u"ATTRIBUTES");
}

TWDBExprTokenPtr TWDBExprParser::ParseCompressionClause() {
    return ParseKeywordPrimary(u"COMPRESSION");
}

TWDBExprTokenPtr TWDBExprParser::ParseStoreClause(std::u16string_view keyword) {
    // Both words are skipped as required, not tested as optional, so a caller for which the clause
    // is optional must check for it first.
    SkipKeyword(keyword);
    SkipKeyword(u"STORE");
    return ParseStoreName();
}

TWDBExprTokenPtr TWDBExprParser::ParseInStoreClause() {
    return ParseStoreClause(u"IN");
}

TWDBExprTokenPtr TWDBExprParser::ParseToStoreClause() {
    return ParseStoreClause(u"TO");
}

TWDBExprTokenPtr TWDBExprParser::ParseTablesClause(const std::u16string& database) {
    // Null means that TABLES was not written. Once the word is there, at least one name is needed,
    // so a returned list is not empty.
    if (!IsKeyword(u"TABLES")) {
        return nullptr;
    }
    TWDBExprTokenPtr list = NewToken(tk::List, 0);
    NextToken();
    do {
        list->AddItem(ParseQualifiedTableName(0, database).release());
    } while (AcceptKind(u','));
    return list;
}

TWDBExprTokenPtr TWDBExprParser::ParseUsingList() {
    TWDBExprTokenPtr list = NewToken(tk::List, 0);
    // Unlike ParseTablesClause, a missing keyword gives an empty list, not null, so callers can
    // iterate without a check.
    if (!AcceptKeyword(u"USING")) {
        return list;
    }
    do {
        // Each entry is a node with the parameter name on the left and its value on the right.
        TWDBExprTokenPtr pair = NewToken(tk::List, 0);
        pair->SetLeft(ParseParameterName().release());
        SkipKind(u'=');
        pair->SetRight(ParsePrimary(0).release());
        list->AddItem(pair.release());
    } while (AcceptKind(u','));
    return list;
}

TWDBExprTokenPtr TWDBExprParser::ParseColumnList() {
    TWDBExprTokenPtr list = NewToken(tk::List, 0);
    // The parentheses and at least one column are mandatory here; the overload taking flags
    // decides whether a list is read at all.
    SkipKind(u'(');
    do {
        list->AddItem(ParseColumnName().release());
    } while (AcceptKind(u','));
    SkipKind(u')');
    return list;
}

}  // namespace wrendb
