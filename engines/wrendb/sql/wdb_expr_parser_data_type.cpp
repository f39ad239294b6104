// The data-type grammar: CAST targets, column definitions, routine parameters and results,
// variable declarations. Lengths, precisions and scales stay expressions (items) here; the
// validator evaluates them into Length and Scale.

#include "engines/wrendb/sql/wdb_expr_parser.h"

namespace wrendb {

// Adds one item on each path that returns: the expression in parentheses, the constant 1, or null.
// The type must be set on the node beforehand, because its subtype decides the default.
void TWDBExprParser::ParseLengthPart(TWDBExprToken& node, bool lengthRequired) {
    if (FTokenKind == u'(') {
        NextToken();
        node.SetParenthesized(true);
        node.AddItem(ParsePrimary(0).release());
        SkipKind(u')');
        return;
    }
    // A fixed type without a length has length 1, so plain CHAR means CHAR(1). This comes before
    // the lengthRequired test, which therefore concerns VARCHAR, VARBYTE and the VARYING forms.
    if (node.SubType() == kSubTypeFixed) {
        TWDBExprTokenPtr one = NewConstant(TypeCode(TWDBDataType::Integer), u"1");
        node.AddItem(one.release());
        return;
    }
    if (lengthRequired) {
        ExpectedCharError(u'(');
    }
    node.AddItem(nullptr);
}

// Adds one item whether or not COLLATE is present. Callers run it after the length item, so
// VARCHAR(10) COLLATE c gives 10, then c.
void TWDBExprParser::ParseCollationItem(TWDBExprToken& node) {
    if (AcceptKeyword(u"COLLATE")) {
        node.AddItem(ParseCollationName().release());
    } else {
        node.AddItem(nullptr);
    }
}

// The number of items varies. DECIMAL(10,2) adds two, DECIMAL(10) one, plain DECIMAL two nulls and
// plain FLOAT none, so a reader must check the count before asking for the scale.
void TWDBExprParser::ParsePrecision(TWDBExprToken& node, bool emptyWhenAbsent) {
    if (FTokenKind != u'(') {
        if (emptyWhenAbsent) {
            node.AddItem(nullptr);
            node.AddItem(nullptr);
        }
        return;
    }
    NextToken();
    node.SetParenthesized(true);
    node.AddItem(ParsePrimary(0).release());
    if (FTokenKind != u')') {
        SkipKind(u',');
        node.AddItem(ParsePrimary(0).release());
    }
    SkipKind(u')');
}

// A false result is possible only with optional set. In that case no token has been consumed and
// the node is unchanged, so the caller can go on reading at the same word.
bool TWDBExprParser::ParseDataType(TWDBExprToken& node, uint32_t, bool lengthRequired,
                                   bool optional) {
    auto setType = [&node](TWDBDataType type, int32_t subType) {
        node.SetDataType(TypeCode(type));
        node.SetTypeQualifier(subType);
    };
    if (FTokenKind != lx::Word) {
        if (optional) {
            return false;
        }
        ExpectedError(u"data type");
    }
    // Saved now because the branches consume the type words. It holds the first word alone, so
    // DOUBLE PRECISION leaves the value of DOUBLE, and it goes into the node only after success.
    std::u16string text = GetTokenValue();
    if (AcceptKeyword(u"BOOLEAN") || AcceptKeyword(u"BOOL")) {
        setType(TWDBDataType::Boolean, 0);
    } else if (AcceptKeyword(u"SMALLINT")) {
        setType(TWDBDataType::SmallInt, 0);
    } else if (AcceptKeyword(u"INTEGER") || AcceptKeyword(u"INT")) {
        setType(TWDBDataType::Integer, 0);
    } else if (AcceptKeyword(u"BIGINT")) {
        setType(TWDBDataType::BigInt, 0);
    } else if (AcceptKeyword(u"DECIMAL") || AcceptKeyword(u"NUMERIC")) {
        setType(TWDBDataType::Decimal, 0);
        ParsePrecision(node, true);
    } else if (AcceptKeyword(u"FLOAT")) {
        setType(TWDBDataType::Float, 0);
        ParsePrecision(node, false);
    } else if (AcceptKeyword(u"DOUBLE")) {
        SkipKeyword(u"PRECISION");
        setType(TWDBDataType::Float, 0);
    } else if (IsKeyword(u"CHARACTER") || IsKeyword(u"CHAR") || IsKeyword(u"VARCHAR")) {
        // Both flags are taken before NextToken, since the branches below still need to know which
        // word was written.
        const bool character = IsKeyword(u"CHARACTER");
        const bool varchar = IsKeyword(u"VARCHAR");
        NextToken();
        // VARCHAR is variable by itself, so VARYING is looked for only after CHAR or CHARACTER.
        if (varchar || AcceptKeyword(u"VARYING")) {
            setType(TWDBDataType::Char, kSubTypeVariable);
            ParseLengthPart(node, lengthRequired);
        } else if (character && AcceptKeyword(u"LARGE")) {
            // LARGE OBJECT is accepted after CHARACTER but not after CHAR; CHAR LARGE is read as a
            // fixed CHAR and LARGE is left for the caller.
            SkipKeyword(u"OBJECT");
            setType(TWDBDataType::Blob, kSubTypeCharBlob);
            // Null in the place of the length keeps the collation second, as in the other
            // character types. GUID and CLOB do the same.
            node.AddItem(nullptr);
        } else {
            setType(TWDBDataType::Char, kSubTypeFixed);
            ParseLengthPart(node, lengthRequired);
        }
        ParseCollationItem(node);
    } else if (AcceptKeyword(u"GUID")) {
        // A GUID is a character type told apart by its subtype; it takes no length but may have a
        // collation.
        setType(TWDBDataType::Char, kSubTypeGUID);
        node.AddItem(nullptr);
        ParseCollationItem(node);
    } else if (IsKeyword(u"BYTE") || IsKeyword(u"VARBYTE")) {
        const bool varbyte = IsKeyword(u"VARBYTE");
        NextToken();
        if (varbyte || AcceptKeyword(u"VARYING")) {
            setType(TWDBDataType::Byte, kSubTypeVariable);
        } else {
            setType(TWDBDataType::Byte, kSubTypeFixed);
        }
        ParseLengthPart(node, lengthRequired);
    } else if (AcceptKeyword(u"BINARY")) {
        SkipKeyword(u"LARGE");
        SkipKeyword(u"OBJECT");
        // Binary blobs add no items, neither length nor collation, unlike the character blobs.
        setType(TWDBDataType::Blob, kSubTypeBinaryBlob);
    } else if (AcceptKeyword(u"BLOB")) {
        setType(TWDBDataType::Blob, kSubTypeBinaryBlob);
    } else if (AcceptKeyword(u"CLOB")) {
        setType(TWDBDataType::Blob, kSubTypeCharBlob);
        node.AddItem(nullptr);
        ParseCollationItem(node);
    } else if (AcceptKeyword(u"DATE")) {
        setType(TWDBDataType::Date, 0);
    } else if (AcceptKeyword(u"TIME")) {
        setType(TWDBDataType::Time, 0);
    } else if (AcceptKeyword(u"TIMESTAMP")) {
        setType(TWDBDataType::Timestamp, 0);
    } else if (AcceptKeyword(u"INTERVAL")) {
        ParseIntervalQualifier(node);
    } else {
        if (optional) {
            return false;
        }
        ExpectedError(u"data type");
    }
    node.SetText(std::move(text));
    return true;
}

}  // namespace wrendb
