// The scalar expression grammar: conditions, comparisons and predicates, arithmetic, literals,
// column references, parameters, parenthesized expressions and row values, sub-queries used as
// values and user-defined function calls.
//
// Levels, loosest first: OR, AND, NOT, one comparison or predicate, + - ||, * / MOD, unary sign,
// primary. Binary chains are left-associative and built in loops; every loop iteration adds one
// level to the tree, counted in FDepth so that a hostile chain cannot build a tree too deep for
// the recursive tree walkers.

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/sql/wdb_compiled_expr.h"
#include "engines/wrendb/sql/wdb_expr_parser.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"
#include "platform/base/exception.h"

namespace wrendb {

namespace {

// Mask for operands that follow an operator, where a wildcard can't stand. The left operand is
// parsed before the operator is known, so it keeps the flag and is tested afterwards with
// CheckNoWildcard.
constexpr uint32_t kNoWildcard = ~pf::AllowWildcard;

// Adds one tree level per binary node built in a loop; restores the count on leaving.
class TDepthScope {
public:
    explicit TDepthScope(int32_t& depth) : FDepth(depth) {}
    // Takes back just the levels this scope added, also when a parse error unwinds the stack. For
    // a OR b OR c the loop adds two levels and the destructor removes two.
    ~TDepthScope() { FDepth -= FAdded; }
    void Add() {
        ++FDepth;
        ++FAdded;
    }

private:
    int32_t& FDepth;
    int32_t FAdded = 0;
};

// Tests the first character of an operator; ParsePredicate puts two-character operators together
// from separate tokens.
bool IsComparisonStart(uint16_t kind) {
    return kind == u'=' || kind == u'<' || kind == u'>';
}

}  // namespace

// Called once an operator has been seen after the operand. A lone * passes through all levels
// untouched, while * = 1 is refused here.
void TWDBExprParser::CheckNoWildcard(const TWDBExprToken* node) {
    if (IsWildcardColumn(node)) {
        InvalidExpressionError(u"columns wildcard (*) not allowed");
    }
}

// Entry point of the scalar grammar, which parentheses, function arguments and row items call
// again; the guard counts that recursion. AND binds tighter because each operand is a whole
// conjunction: a OR b AND c becomes Or(a, And(b, c)).
TWDBExprTokenPtr TWDBExprParser::ParseCondition(uint32_t flags) {
    TNestingGuard guard(*this, 1);
    TDepthScope depth(FDepth);
    TWDBExprTokenPtr left = ParseConjunction(flags);
    while (IsKeyword(u"OR")) {
        TWDBExprTokenPtr node = NewToken(tk::BinaryOperator, op::Or);
        NextToken();
        CheckNoWildcard(left.get());
        // Counted and checked before the right operand is parsed, so that operand's own nesting is
        // measured on top of the levels this chain has already built.
        depth.Add();
        CheckDepth();
        node->SetDataType(TypeCode(TWDBDataType::Boolean));
        node->SetLeft(left.release());
        node->SetRight(ParseConjunction(flags & kNoWildcard).release());
        left = std::move(node);
    }
    return left;
}

TWDBExprTokenPtr TWDBExprParser::ParseConjunction(uint32_t flags) {
    TDepthScope depth(FDepth);
    TWDBExprTokenPtr left = ParseNegation(flags);
    while (IsKeyword(u"AND")) {
        TWDBExprTokenPtr node = NewToken(tk::BinaryOperator, op::And);
        NextToken();
        CheckNoWildcard(left.get());
        depth.Add();
        CheckDepth();
        node->SetDataType(TypeCode(TWDBDataType::Boolean));
        node->SetLeft(left.release());
        node->SetRight(ParseNegation(flags & kNoWildcard).release());
        left = std::move(node);
    }
    return left;
}

// NOT covers one whole predicate and nothing beyond it: NOT a = 1 AND b = 2 becomes And(Not(a =
// 1), b = 2).
TWDBExprTokenPtr TWDBExprParser::ParseNegation(uint32_t flags) {
    if (!IsKeyword(u"NOT")) {
        return ParsePredicate(flags);
    }
    TWDBExprTokenPtr node = NewToken(tk::UnaryOperator, op::Not);
    NextToken();
    node->SetDataType(TypeCode(TWDBDataType::Boolean));
    node->SetLeft(ParsePredicate(flags & kNoWildcard).release());
    return node;
}

// The bounds are value expressions, which stop at AND. In x BETWEEN 1 AND 5 AND y the first AND
// separates the bounds and the second is left for ParseConjunction. The tested operand is item 0
// already, so the bounds become items 1 and 2.
void TWDBExprParser::ParseBetweenTail(TWDBExprToken& node, uint32_t flags) {
    node.AddItem(ParseValueExpression(flags & kNoWildcard).release());
    SkipKeyword(u"AND");
    node.AddItem(ParseValueExpression(flags & kNoWildcard).release());
}

void TWDBExprParser::ParseLikeTail(TWDBExprToken& node, uint32_t flags) {
    node.AddItem(ParseValueExpression(flags & kNoWildcard).release());
    // The escape character becomes item 2, and that item is absent without ESCAPE, so readers of
    // the node must check the item count.
    if (AcceptKeyword(u"ESCAPE")) {
        node.AddItem(ParsePrimary(flags & kNoWildcard).release());
    }
}

// Takes over the predicate node, whose item 0 is the tested operand, and appends the list entries.
// An empty list, IN (), is accepted and leaves the node with that one item. A sub-query needs no
// case of its own: ParsePrimary returns it as a single entry if the flags allow queries.
TWDBExprTokenPtr TWDBExprParser::ParseInList(TWDBExprTokenPtr node, uint32_t flags) {
    SkipKind(u'(');
    if (AcceptKind(u')')) {
        return node;
    }
    do {
        node->AddItem(ParseValueExpression(flags & kNoWildcard).release());
    } while (AcceptKind(u','));
    SkipKind(u')');
    return node;
}

// Reads one operand and at most one comparison or predicate after it. Comparisons do not chain:
// after a = b a further equals sign stays unread for the caller. Comparisons are binary operator
// nodes with left and right, the word predicates are nodes with an item list.
TWDBExprTokenPtr TWDBExprParser::ParsePredicate(uint32_t flags) {
    TWDBExprTokenPtr left = ParseValueExpression(flags);
    const uint32_t rest = flags & kNoWildcard;

    if (IsComparisonStart(FTokenKind)) {
        TWDBExprTokenPtr node = NewToken(tk::BinaryOperator, 0);
        // Kept because NextToken replaces the current token, and the second character can be
        // interpreted only together with the first.
        uint16_t first = FTokenKind;
        NextToken();
        uint16_t code = op::Equal;
        if (first == u'<') {
            // Both <> and >< mean not equal. If neither second character follows, nothing more is
            // consumed and the plain operator stands.
            code = AcceptKind(u'>') ? op::NotEqual : AcceptKind(u'=') ? op::LessOrEqual : op::Less;
        } else if (first == u'>') {
            code = AcceptKind(u'<')   ? op::NotEqual
                   : AcceptKind(u'=') ? op::GreaterOrEqual
                                      : op::Greater;
        }
        CheckNoWildcard(left.get());
        node->SetSubKind(code);
        node->SetDataType(TypeCode(TWDBDataType::Boolean));
        node->SetLeft(left.release());
        node->SetRight(ParseValueExpression(rest).release());
        return node;
    }

    if (FTokenKind != lx::Word) {
        return left;
    }

    // Moves the left operand into item 0 and leaves the variable empty, so it may be called once
    // per predicate, and the wildcard check must come before it.
    auto newPredicate = [&](uint16_t code) {
        TWDBExprTokenPtr node = NewToken(tk::Predicate, code);
        node->SetDataType(TypeCode(TWDBDataType::Boolean));
        node->AddItem(left.release());
        return node;
    };

    if (IsKeyword(u"NOT")) {
        // With NotNullFollows set, NOT NULL after the expression belongs to the caller's syntax.
        // The test has to be made by looking ahead, since NOT must still be current when the
        // operand is handed back.
        if ((flags & pf::NotNullFollows) != 0 && PeekKeyword(u"NULL")) {
            return left;
        }
        NextToken();
        CheckNoWildcard(left.get());
        if (AcceptKeyword(u"BETWEEN")) {
            TWDBExprTokenPtr node = newPredicate(pr::NotBetween);
            ParseBetweenTail(*node, rest);
            return node;
        }
        if (AcceptKeyword(u"LIKE")) {
            TWDBExprTokenPtr node = newPredicate(pr::NotLike);
            ParseLikeTail(*node, rest);
            return node;
        }
        if (AcceptKeyword(u"IN")) {
            return ParseInList(newPredicate(pr::NotIn), rest);
        }
        ExpectedError(u"BETWEEN, LIKE, IN");
    }
    if (IsKeyword(u"LIKE") || IsKeyword(u"BETWEEN") || IsKeyword(u"IN")) {
        // The keyword is remembered before NextToken moves past it; what is neither LIKE nor
        // BETWEEN must then be IN.
        bool like = IsKeyword(u"LIKE");
        bool between = IsKeyword(u"BETWEEN");
        NextToken();
        CheckNoWildcard(left.get());
        if (like) {
            TWDBExprTokenPtr node = newPredicate(pr::Like);
            ParseLikeTail(*node, rest);
            return node;
        }
        if (between) {
            TWDBExprTokenPtr node = newPredicate(pr::Between);
            ParseBetweenTail(*node, rest);
            return node;
        }
        return ParseInList(newPredicate(pr::In), rest);
    }
    if (IsKeyword(u"IS")) {
        NextToken();
        CheckNoWildcard(left.get());
        uint16_t code = pr::IsNull;
        if (AcceptKeyword(u"NOT")) {
            // NULL is tested but not consumed here, so that it is still the current token when the
            // constant for item 1 is created; the NextToken after that skips it.
            if (!IsKeyword(u"NULL")) {
                ExpectedError(u"NULL");
            }
            code = pr::IsNotNull;
        } else if (!IsKeyword(u"NULL")) {
            ExpectedError(u"NULL, NOT");
        }
        TWDBExprTokenPtr node = newPredicate(code);
        node->AddItem(NewNullConstant().release());
        NextToken();
        return node;
    }
    if (IsKeyword(u"CONTAINS")) {
        CheckNoWildcard(left.get());
        // The operator is refused before its operand is read, so the message names the operator
        // and not some later token.
        if ((flags & pf::AllowContains) == 0) {
            InvalidExpressionError(u"CONTAINS and DOES NOT CONTAIN operators not allowed");
        }
        NextToken();
        TWDBExprTokenPtr node =
            newPredicate(AcceptKeyword(u"ANY") ? pr::ContainsAny : pr::Contains);
        // The right side is a primary, not a value expression, so a longer search expression must
        // be put in parentheses.
        node->AddItem(ParsePrimary(rest).release());
        return node;
    }
    if (IsKeyword(u"DOES")) {
        CheckNoWildcard(left.get());
        if ((flags & pf::AllowContains) == 0) {
            InvalidExpressionError(u"CONTAINS and DOES NOT CONTAIN operators not allowed");
        }
        NextToken();
        // DOES has no other use after an operand, so both following words are mandatory, and an
        // optional ANY picks the variant as it does for CONTAINS.
        SkipKeyword(u"NOT");
        SkipKeyword(u"CONTAIN");
        TWDBExprTokenPtr node =
            newPredicate(AcceptKeyword(u"ANY") ? pr::DoesNotContainAny : pr::DoesNotContain);
        node->AddItem(ParsePrimary(rest).release());
        return node;
    }
    // Other words, such as AND, OR or the start of the next clause, stay current for the caller.
    return left;
}

// Builds left-associative chains: 10 - 4 - 3 becomes Subtract(Subtract(10, 4), 3), which is 3 and
// not 9. Operands are terms, so in 2 + 3 * 4 the product is finished before the addition takes it
// as its right side.
TWDBExprTokenPtr TWDBExprParser::ParseValueExpression(uint32_t flags) {
    TDepthScope depth(FDepth);
    TWDBExprTokenPtr left = ParseTerm(flags);
    for (;;) {
        uint16_t code = 0;
        if (FTokenKind == u'+') {
            code = op::Add;
        } else if (FTokenKind == u'-') {
            code = op::Subtract;
        } else if (FTokenKind == u'|') {
            // Concatenation shares the code of addition, so later stages can't tell || from + by
            // the operator and have to go by the operand types.
            code = op::Add;
        } else {
            return left;
        }
        TWDBExprTokenPtr node = NewToken(tk::BinaryOperator, code);
        // Read before NextToken, as the second bar of the operator still has to be skipped and the
        // token kind is about to change.
        bool concat = FTokenKind == u'|';
        NextToken();
        if (concat) {
            SkipKind(u'|');
        }
        CheckNoWildcard(left.get());
        depth.Add();
        CheckDepth();
        // The type comes from the left operand alone and must be read before release empties the
        // pointer.
        node->SetDataType(left->DataType());
        node->SetLeft(left.release());
        node->SetRight(ParseTerm(flags & kNoWildcard).release());
        left = std::move(node);
    }
}

TWDBExprTokenPtr TWDBExprParser::ParseTerm(uint32_t flags) {
    TDepthScope depth(FDepth);
    TWDBExprTokenPtr left = ParseSignedPrimary(flags);
    for (;;) {
        uint16_t code = 0;
        // An asterisk here follows a complete operand and therefore multiplies; one in operand
        // position is the wildcard and is handled in ParsePrimary.
        if (FTokenKind == u'*') {
            code = op::Multiply;
        } else if (FTokenKind == u'/') {
            code = op::Divide;
        } else if (IsKeyword(u"MOD")) {
            code = op::Mod;
        } else {
            return left;
        }
        TWDBExprTokenPtr node = NewToken(tk::BinaryOperator, code);
        NextToken();
        CheckNoWildcard(left.get());
        depth.Add();
        CheckDepth();
        node->SetDataType(left->DataType());
        node->SetLeft(left.release());
        node->SetRight(ParseSignedPrimary(flags & kNoWildcard).release());
        left = std::move(node);
    }
}

// Accepts a single sign. A plus leaves no trace in the tree, while -5 becomes a Negate node over
// the constant 5 and not a negative constant. A second sign fails in ParsePrimary, which has no
// case for it.
TWDBExprTokenPtr TWDBExprParser::ParseSignedPrimary(uint32_t flags) {
    if (FTokenKind == u'+') {
        NextToken();
        return ParsePrimary(flags & kNoWildcard);
    }
    if (FTokenKind == u'-') {
        TWDBExprTokenPtr node = NewToken(tk::UnaryOperator, op::Negate);
        NextToken();
        TWDBExprTokenPtr operand = ParsePrimary(flags & kNoWildcard);
        node->SetDataType(operand->DataType());
        node->SetLeft(operand.release());
        return node;
    }
    return ParsePrimary(flags);
}

// Sets subtype and length to zero; callers that know the length of the literal call SetLiteralType
// again. Data type 0 marks the untyped NULL.
TWDBExprTokenPtr TWDBExprParser::NewConstant(int32_t dataType, std::u16string text) {
    TWDBExprTokenPtr node = NewToken(tk::Constant, 0);
    node->SetLiteralType(dataType, 0, 0);
    node->SetText(std::move(text));
    return node;
}

TWDBExprTokenPtr TWDBExprParser::NewNullConstant() {
    return NewConstant(0, u"NULL");
}

// Tries the types in the order Integer, BigInt, Float and takes the first that accepts the text.
// An integer token refused by both integer checks can thus still become a Float, and a number
// token goes straight to the Float test. The constant keeps the source text, not a converted
// value.
TWDBExprTokenPtr TWDBExprParser::ParseNumberConstant() {
    std::u16string text = GetTokenSource();
    auto isFloat = [&]() {
        // A text that passes the character checks but that the conversion cannot read (an
        // exponent letter without digits) is no number either.
        try {
            return IsValidFloatStr(text);
        } catch (const platform::Exception&) {
            return false;
        }
    };
    int32_t type = 0;
    if (FTokenKind == lx::Integer && IsValidIntegerStr(text, false)) {
        type = TypeCode(TWDBDataType::Integer);
    } else if (FTokenKind == lx::Integer && IsValidLargeIntStr(text)) {
        type = TypeCode(TWDBDataType::BigInt);
    } else if (isFloat()) {
        type = TypeCode(TWDBDataType::Float);
    } else {
        ExpectedError(u"numeric constant");
    }
    // The text is moved away here, so the checks above, including the lambda that refers to it,
    // must be finished.
    TWDBExprTokenPtr node = NewConstant(type, std::move(text));
    NextToken();
    return node;
}

TWDBExprTokenPtr TWDBExprParser::ParseLiteral(uint32_t) {
    // The current word is DATE, TIME, TIMESTAMP or INTERVAL.
    struct TLiteralWord {
        std::u16string_view Word;
        TWDBDataType Type;
        std::u16string_view Wording;
    };
    // Unknown is a marker for INTERVAL, whose type is not settled until the qualifier after the
    // string has been read.
    static constexpr TLiteralWord kWords[] = {
        {u"DATE", TWDBDataType::Date, u"date constant"},
        {u"TIME", TWDBDataType::Time, u"time constant"},
        {u"TIMESTAMP", TWDBDataType::Timestamp, u"timestamp constant"},
        {u"INTERVAL", TWDBDataType::Unknown, u"interval constant"},
    };
    // Stays null unless the current word is one of the four, and it is used without a check below;
    // ParsePrimary calls this method for just those words.
    const TLiteralWord* word = nullptr;
    for (const TLiteralWord& w : kWords) {
        if (IsKeyword(w.Word)) {
            word = &w;
        }
    }
    TWDBExprTokenPtr node = NewToken(tk::Constant, 0);
    NextToken();
    if (!IsString()) {
        ExpectedError(word->Wording);
    }
    std::u16string value = GetTokenValue();
    // Taken before the value is moved into the node. TIME '10:15:00' gives length 8.
    const auto length = static_cast<int32_t>(value.size());
    node->SetText(std::move(value));
    NextToken();
    if (word->Type == TWDBDataType::Unknown) {
        if (!IsIntervalQualifierWord()) {
            ExpectedError(u"YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND");
        }
        ParseIntervalQualifier(*node);
        // The qualifier has already set the type on the node; it is read back and passed in again
        // so that the length can be added. INTERVAL '12' DAY gets length 2.
        node->SetLiteralType(node->DataType(), node->SubType(), length);
    } else {
        node->SetLiteralType(TypeCode(word->Type), 0, length);
    }
    return node;
}

// Decides between a grouped expression and a row value, which look alike until a comma or the
// closing parenthesis is reached. The first item is therefore parsed before the kind of the result
// is known.
TWDBExprTokenPtr TWDBExprParser::ParseParenthesized(uint32_t flags) {
    TNestingGuard guard(*this, 1);
    NextToken();
    uint32_t inner = flags & ~(pf::AllowWildcard | pf::ForceRowValue);
    // A row may be wrapped in further parentheses, as in ((1, 2)), so the permission is passed on
    // if another parenthesis follows directly. In (1, 2) itself the first item is parsed without
    // it.
    if (FTokenKind != u'(') {
        inner &= ~pf::AllowRowValues;
    }
    TWDBExprTokenPtr first = ParseCondition(inner);
    first->SetParenthesized(true);
    TWDBExprTokenPtr result;
    // A comma makes a row, and so does ForceRowValue without one: under that flag (5) becomes a
    // row of one item.
    if (FTokenKind == u',' || (flags & pf::ForceRowValue) != 0) {
        if ((flags & pf::AllowRowValues) == 0) {
            InvalidExpressionError(u"row values not allowed");
        }
        TWDBExprTokenPtr row(new TWDBExprToken(tk::RowValue, 0));
        row->AssignPosition(*first);
        // The parentheses turned out to belong to the row, so the mark set on the first item is
        // withdrawn.
        first->SetParenthesized(false);
        row->AddItem(first.release());
        const uint32_t more = flags & ~(pf::AllowWildcard | pf::ForceRowValue | pf::AllowRowValues);
        while (AcceptKind(u',')) {
            row->AddItem(ParseCondition(more).release());
        }
        result = std::move(row);
    } else {
        result = std::move(first);
    }
    SkipKind(u')');
    // An interval word after a parenthesized difference turns it into an interval subtraction: (a
    // - b) DAY TO HOUR gets the new operator code and the interval type in place of the left
    // operand's type. The test must follow the closing parenthesis, and such a word is taken as a
    // qualifier here, not as a name.
    if (result->Kind() == tk::BinaryOperator && result->SubKind() == op::Subtract &&
        IsIntervalQualifierWord()) {
        result->SetSubKind(op::IntervalSubtract);
        ParseIntervalQualifier(*result);
    }
    return result;
}

// Dispatches on the current token and leaves the token after the operand current. Words are tried
// in a fixed order: constants, typed literals, queries, built-in functions, then user functions
// and columns. A column whose name is caught by an earlier step can be reached as a quoted
// identifier, which goes directly to ParseColumnReference.
TWDBExprTokenPtr TWDBExprParser::ParsePrimary(uint32_t flags) {
    switch (FTokenKind) {
        case lx::Word: {
            if (IsKeyword(u"TRUE") || IsKeyword(u"FALSE")) {
                TWDBExprTokenPtr node =
                    NewConstant(TypeCode(TWDBDataType::Boolean), GetTokenSource());
                NextToken();
                return node;
            }
            if (IsKeyword(u"NULL")) {
                TWDBExprTokenPtr node = NewConstant(0, GetTokenSource());
                NextToken();
                return node;
            }
            if (IsKeyword(u"DATE") || IsKeyword(u"TIME") || IsKeyword(u"TIMESTAMP") ||
                IsKeyword(u"INTERVAL")) {
                return ParseLiteral(flags);
            }
            if (IsKeyword(u"SELECT") || IsKeyword(u"TABLE")) {
                if ((flags & pf::AllowQueryExpression) == 0) {
                    InvalidExpressionError(u"query expression not allowed");
                }
                // A sub-query used as a value can't have INTO. Inside a select list it may contain
                // dynamic parameters even if the surrounding flags forbid them.
                uint32_t queryFlags = flags & ~pf::AllowInto;
                if ((flags & pf::InSelectList) != 0) {
                    queryFlags |= pf::AllowDynamicParameters;
                }
                // Started while the first word of the query is still current, so that the captured
                // text stored on the node includes it.
                BeginCapture();
                TWDBExprTokenPtr query = ParseQueryExpression(queryFlags);
                query->SetText(EndCapture());
                return query;
            }
            // An id of 0 means the word is no built-in function. Otherwise the id indexes the
            // table of member function pointers, so each id that LookupFunction returns needs a
            // handler there.
            if (uint16_t id = LookupFunction(); id != 0) {
                const TFunctionHandler handler = FFunctionHandlers[id];
                return (this->*handler)(id, flags);
            }
            return ParseUserFunctionCall(flags);
        }
        case lx::String: {
            std::u16string value = GetTokenValue();
            // Counted in UTF-16 units before the value is moved; NewConstant sets the length to 0,
            // so the real one is set afterwards.
            const auto length = static_cast<int32_t>(value.size());
            TWDBExprTokenPtr node = NewConstant(TypeCode(TWDBDataType::Char), std::move(value));
            node->SetLiteralType(TypeCode(TWDBDataType::Char), 0, length);
            NextToken();
            return node;
        }
        case lx::QuotedIdentifier:
            return ParseColumnReference(flags);
        case lx::CharCode: {
            std::u16string text = GetTokenSource();
            // The token needs at least one character after its first one. The result is an
            // ordinary Char constant of length 1, no different from a one-character string.
            if (text.size() < 2 || !IsValidCharCode(text)) {
                ExpectedError(u"character constant");
            }
            char16_t code = 0;
            ParseCharCode(text, code);
            TWDBExprTokenPtr node =
                NewConstant(TypeCode(TWDBDataType::Char), std::u16string(1, code));
            node->SetLiteralType(TypeCode(TWDBDataType::Char), 0, 1);
            NextToken();
            return node;
        }
        case lx::Integer:
        case lx::Number:
            return ParseNumberConstant();
        case lx::Bytes: {
            std::u16string value = GetTokenValue();
            // Two characters of the token value stand for one byte, so a value of four characters
            // has length 2, while the node's text keeps all four.
            const auto length = static_cast<int32_t>(value.size() / 2);
            TWDBExprTokenPtr node = NewConstant(TypeCode(TWDBDataType::Byte), std::move(value));
            node->SetLiteralType(TypeCode(TWDBDataType::Byte), 0, length);
            NextToken();
            return node;
        }
        case u'(':
            return ParseParenthesized(flags);
        case u'*': {
            if ((flags & pf::AllowWildcard) == 0) {
                InvalidExpressionError(u"columns wildcard (*) not allowed");
            }
            TWDBExprTokenPtr node = NewToken(tk::ColumnReference, 0);
            node->SetName(u"*");
            node->SetText(u"*");
            // The two null items fill the subscript and collation positions that
            // ParseColumnReference also creates, so both kinds of column node can be read alike.
            node->AddItem(nullptr);
            node->AddItem(nullptr);
            NextToken();
            return node;
        }
        case u'?': {
            if ((flags & pf::AllowDynamicParameters) == 0) {
                InvalidExpressionError(u"dynamic parameter references not allowed");
            }
            TWDBExprTokenPtr node = NewToken(tk::DynamicParameter, 0);
            NextToken();
            return node;
        }
        default:
            ExpectedError(u"expression");
    }
}

// A name is a call if a parenthesis follows it; otherwise it is parsed as a column. The look ahead
// keeps the name current for ParseColumnReference, which reads it itself.
TWDBExprTokenPtr TWDBExprParser::ParseUserFunctionCall(uint32_t flags) {
    if (!PeekTokenKind(u'(')) {
        return ParseColumnReference(flags);
    }
    if ((flags & pf::NoUserFunctions) != 0) {
        InvalidExpressionError(u"user-defined function references not allowed");
    }
    // Arguments lead back to ParseCondition, so nested calls such as f(f(f(1))) count towards the
    // nesting limit.
    TNestingGuard guard(*this, 1);
    TWDBExprTokenPtr node = NewToken(tk::FunctionCall, fn::UserFunction);
    node->SetName(GetTokenValue());
    // Two steps: past the name and past the parenthesis already seen by the look ahead.
    NextToken();
    NextToken();
    if (AcceptKind(u')')) {
        return node;
    }
    do {
        node->AddItem(ParseCondition(flags & kNoWildcard).release());
    } while (AcceptKind(u','));
    SkipKind(u')');
    return node;
}

// Adds exactly one item in either case, null without a collation, so a direction item added later
// keeps its position. Under NoCollate the word COLLATE is left unread.
void TWDBExprParser::ParseCollateSuffix(TWDBExprToken& node, uint32_t flags) {
    if ((flags & pf::NoCollate) == 0 && IsKeyword(u"COLLATE")) {
        TWDBExprTokenPtr list = NewToken(tk::List, lt::Collate);
        NextToken();
        list->AddItem(ParseCollationName().release());
        node.AddItem(list.release());
    } else {
        node.AddItem(nullptr);
    }
}

// The direction is carried by the tag of an empty list. No direction gives null instead, so an
// explicit ASC can still be told from none.
void TWDBExprParser::ParseDirectionSuffix(TWDBExprToken& node) {
    uint16_t tag = 0;
    if (IsKeyword(u"ASC") || IsKeyword(u"ASCENDING")) {
        tag = lt::Ascending;
    } else if (IsKeyword(u"DESC") || IsKeyword(u"DESCENDING")) {
        tag = lt::Descending;
    }
    if (tag == 0) {
        node.AddItem(nullptr);
        return;
    }
    TWDBExprTokenPtr list = NewToken(tk::List, tag);
    NextToken();
    node.AddItem(list.release());
}

// Adds the items in fixed positions: 0 the subscript, 1 the collation and, if a sort direction is
// allowed, 2 the direction. For c[1] DESC with that flag the items are a list holding 1, null and
// a list tagged Descending; plain c has null in place of each.
TWDBExprTokenPtr TWDBExprParser::ParseColumnReference(uint32_t flags) {
    TWDBExprTokenPtr node = NewToken(tk::ColumnReference, 0);
    node->SetName(GetTokenValue());
    NextToken();
    if (FTokenKind == u'.') {
        // The name read so far was the table, so it moves to the qualifier. If the flag is missing
        // but the expression object permits qualifiers, the prefix is accepted and not recorded on
        // the node.
        if ((flags & pf::AllowTableQualifier) != 0) {
            node->SetQualifierName(node->Name());
        } else if (FExpr == nullptr || !FExpr->AllowsTableQualifier()) {
            InvalidExpressionError(u"table qualifier not allowed");
        }
        node->SetName(u"");
        NextToken();
        if (IsIdentifier()) {
            node->SetName(GetTokenValue());
            NextToken();
        } else if (FTokenKind == u'*') {
            // A subscript can't be applied to all columns, so t.*[1] is refused along with a
            // wildcard in the wrong place.
            if ((flags & pf::AllowWildcard) == 0 || PeekTokenKind(u'[')) {
                InvalidExpressionError(u"columns wildcard (*) not allowed");
            }
            node->SetName(u"*");
            node->SetText(u"*");
            NextToken();
        } else {
            ExpectedError(u"column name");
        }
    }
    if (FTokenKind == u'[') {
        // The subscript is an expression that may itself contain subscripted columns, as in
        // a[b[1]], so it counts as a nesting level.
        TNestingGuard guard(*this, 1);
        TWDBExprTokenPtr list = NewToken(tk::List, 0);
        NextToken();
        list->AddItem(ParseValueExpression(flags & kNoWildcard).release());
        SkipKind(u']');
        node->AddItem(list.release());
    } else {
        node->AddItem(nullptr);
    }
    ParseCollateSuffix(*node, flags);
    if ((flags & pf::AllowSortDirection) != 0) {
        ParseDirectionSuffix(*node);
    }
    return node;
}

TWDBExprTokenPtr TWDBExprParser::ParseCollationName() {
    if (!IsIdentifier()) {
        ExpectedError(u"collation name");
    }
    TWDBExprTokenPtr node = NewToken(tk::CollationName, 0);
    node->SetName(GetTokenValue());
    NextToken();
    return node;
}

// Expects the procedure name as the current token and does not check its kind. The parentheses are
// optional: p and p() both give a node without items, p(1, 2) one with two.
TWDBExprTokenPtr TWDBExprParser::ParseProcedureCall(uint32_t flags) {
    TWDBExprTokenPtr node = NewToken(tk::ProcedureCall, 0);
    node->SetName(GetTokenValue());
    NextToken();
    // For empty parentheses the condition itself consumes both tokens, so the argument loop is
    // skipped with nothing left to close.
    if (AcceptKind(u'(') && !AcceptKind(u')')) {
        do {
            node->AddItem(ParseCondition(flags & kNoWildcard).release());
        } while (AcceptKind(u','));
        SkipKind(u')');
    }
    return node;
}

// --- interval qualifiers -----------------------------------------------------------------------

bool TWDBExprParser::IsIntervalQualifierWord() const {
    // Looks without consuming. The words must match the first words ParseIntervalQualifier
    // accepts, because callers use this test to decide whether to call it.
    return IsKeyword(u"YEAR") || IsKeyword(u"MONTH") || IsKeyword(u"DAY") || IsKeyword(u"HOUR") ||
           IsKeyword(u"MINUTE") || IsKeyword(u"SECOND") || IsKeyword(u"MSECOND");
}

// Reads a single field or a range from a coarser to a finer one. YEAR and MONTH give a year-month
// interval, the rest keep the day-time type set at the start. The two families don't mix: YEAR TO
// accepts just MONTH, and DAY TO refuses it.
void TWDBExprParser::ParseIntervalQualifier(TWDBExprToken& node) {
    int32_t type = TypeCode(TWDBDataType::DayTimeInterval);
    int32_t sub = 0;
    if (AcceptKeyword(u"YEAR")) {
        type = TypeCode(TWDBDataType::YearMonthInterval);
        sub = kIntervalYear;
        if (AcceptKeyword(u"TO")) {
            SkipKeyword(u"MONTH");
            sub = kIntervalYearToMonth;
        }
    } else if (AcceptKeyword(u"MONTH")) {
        type = TypeCode(TWDBDataType::YearMonthInterval);
        sub = kIntervalMonth;
    } else if (AcceptKeyword(u"DAY")) {
        sub = kIntervalDay;
        if (AcceptKeyword(u"TO")) {
            if (AcceptKeyword(u"HOUR")) {
                // Each finer end field raises the range code by a fixed step: from 192 for HOUR,
                // MINUTE adds 32 to give 224, SECOND 16 to give 240 and MSECOND 8 to give 248. The
                // ranges from HOUR and MINUTE below use the same steps of 16 and 8, and a new
                // range must keep its code distinct.
                sub = 192;
            } else if (AcceptKeyword(u"MINUTE")) {
                sub = 224;
            } else if (AcceptKeyword(u"SECOND")) {
                sub = 240;
            } else if (AcceptKeyword(u"MSECOND")) {
                sub = 248;
            } else {
                ExpectedError(u"HOUR, MINUTE, SECOND, MSECOND");
            }
        }
    } else if (AcceptKeyword(u"HOUR")) {
        sub = kIntervalHour;
        if (AcceptKeyword(u"TO")) {
            if (AcceptKeyword(u"MINUTE")) {
                sub = 96;
            } else if (AcceptKeyword(u"SECOND")) {
                sub = 112;
            } else if (AcceptKeyword(u"MSECOND")) {
                sub = 120;
            } else {
                ExpectedError(u"MINUTE, SECOND, MSECOND");
            }
        }
    } else if (AcceptKeyword(u"MINUTE")) {
        sub = kIntervalMinute;
        if (AcceptKeyword(u"TO")) {
            if (AcceptKeyword(u"SECOND")) {
                sub = 48;
            } else if (AcceptKeyword(u"MSECOND")) {
                sub = 56;
            } else {
                ExpectedError(u"SECOND, MSECOND");
            }
        }
    } else if (AcceptKeyword(u"SECOND")) {
        sub = kIntervalSecond;
        if (AcceptKeyword(u"TO")) {
            SkipKeyword(u"MSECOND");
            sub = 24;
        }
    } else if (AcceptKeyword(u"MSECOND")) {
        sub = kIntervalMSecond;
    } else {
        ExpectedError(u"YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND");
    }
    // Written after the whole qualifier has been accepted, so an error leaves the node unchanged.
    // Any type the node had before, such as that of a subtraction, is replaced.
    node.SetDataType(type);
    node.SetTypeQualifier(sub);
}

}  // namespace wrendb
