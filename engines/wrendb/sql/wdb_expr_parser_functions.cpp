// The grammar of the built-in functions: each routine is entered with the function name as the
// current token (looked up in the function-name table), creates the call node at the name,
// reads the argument list in the function's own syntax and returns the node with its arguments
// as items in a fixed order. Routines of the same shape share one implementation; the shape of
// an id is fixed by the handler table filled in the constructor.

#include "engines/wrendb/sql/wdb_expr_parser.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"

namespace wrendb {

namespace {

// Every bit is set except AllowWildcard, so and-ing a caller's flags with it removes that one
// permission and passes the rest on. A routine applies it to the flags of its arguments because a
// wildcard allowed in the surrounding text must not become legal inside a call; plain COUNT is the
// case that switches the bit on again for its own argument.
constexpr uint32_t kNoWildcard = ~pf::AllowWildcard;

// A simple CASE compares its operand with each WHEN value through a made "=" node. Either side
// may be a whole condition (a comparison, AND, OR, NOT or a predicate), which binds looser than
// "=": it is marked parenthesised so that the rebuilt text keeps it together.
void KeepAsOneOperand(TWDBExprToken* node) {
    // A null operand is ignored, so the caller can hand over a child without testing it first.
    if (node == nullptr) {
        return;
    }
    const uint16_t code = node->SubKind();
    // Example: CASE a = b WHEN c > d becomes the node (a = b) = (c > d). Without the marks its
    // text would read a = b = c > d and group differently when parsed again. Operands such as a +
    // b bind tighter than "=" and need no mark.
    const bool condition = node->Kind() == tk::Predicate ||
                           (node->Kind() == tk::UnaryOperator && code == op::Not) ||
                           (node->Kind() == tk::BinaryOperator &&
                            (IsComparisonOperator(code) || code == op::And || code == op::Or));
    if (condition) {
        node->SetParenthesized(true);
    }
}

// Argument shapes of the routines that read ordinary argument lists.
enum class TArg : uint8_t {
    // None has to stay the first enumerator: a table row that lists fewer than three arguments
    // gets zero for the rest, and zero must mean the end of the list.
    None,       // end of the list
    Value,      // ParseValueExpression
    Condition,  // ParseCondition
    Predicate,  // ParsePredicate (comparison level)
    Primary,    // ParsePrimary
};

// What may stand between two arguments. ParseSeparator takes a comma in place of the keyword at
// every such point, so Wording names both choices for the error message.
struct TSeparator {
    std::u16string_view Keyword;  // empty: only a comma
    std::u16string_view Wording;
};

// One row of the argument grammar. Separators[i - 1] belongs in front of Args[i], so three
// arguments use both separators: the REPLACE row reads a value, WITH, a value, IN, a value.
struct TFunctionShape {
    uint16_t Id;
    // Stored in the call node before the arguments are read. Unknown stands in the rows that fix
    // no result type of their own.
    TWDBDataType Type;
    TArg Args[3];
    TSeparator Separators[2];
    bool Variadic;      // further conditions after commas (COALESCE)
    bool OptionalLast;  // the last argument (and its separator) may be absent
};

// The empty Keyword makes ParseSeparator insist on a comma, for functions whose arguments have no
// word between them.
constexpr TSeparator kComma{u"", u","};

// Rows may stand in any sequence because FindShape scans them one by one, and the first row with a
// matching id wins. Members left out of a row are zero: missing arguments are None and missing
// separators have no keyword. An id whose handler is ParseArgFunction needs a row here, or the
// call is refused as "expression" expected.
constexpr TFunctionShape kShapes[] = {
    {fn::Abs, TWDBDataType::Unknown, {TArg::Value}, {}, false, false},
    {fn::Acos, TWDBDataType::Float, {TArg::Value}, {}, false, false},
    {fn::Asin, TWDBDataType::Float, {TArg::Value}, {}, false, false},
    {fn::Atan, TWDBDataType::Float, {TArg::Value}, {}, false, false},
    {fn::Atan2, TWDBDataType::Float, {TArg::Value, TArg::Value}, {kComma}, false, false},
    {fn::Cardinality, TWDBDataType::Unknown, {TArg::Predicate}, {}, false, false},
    {fn::Ceiling, TWDBDataType::BigInt, {TArg::Value}, {}, false, false},
    {fn::Length, TWDBDataType::Integer, {TArg::Value}, {}, false, false},
    {fn::Coalesce, TWDBDataType::Unknown, {TArg::Condition}, {}, true, false},
    {fn::Concat,
     TWDBDataType::Char,
     {TArg::Value, TArg::Value},
     {{u"WITH", u"WITH or ,"}},
     false,
     false},
    {fn::Cos, TWDBDataType::Float, {TArg::Value}, {}, false, false},
    {fn::Cot, TWDBDataType::Float, {TArg::Value}, {}, false, false},
    {fn::Degrees, TWDBDataType::Float, {TArg::Value}, {}, false, false},
    {fn::Exists, TWDBDataType::Boolean, {TArg::Primary}, {}, false, false},
    {fn::Exp, TWDBDataType::Float, {TArg::Value}, {}, false, false},
    {fn::Floor, TWDBDataType::BigInt, {TArg::Value}, {}, false, false},
    {fn::LastIdentity, TWDBDataType::Integer, {TArg::Value, TArg::Value}, {kComma}, false, false},
    {fn::Lower, TWDBDataType::Char, {TArg::Value}, {}, false, false},
    {fn::Left,
     TWDBDataType::Char,
     {TArg::Value, TArg::Value},
     {{u"FOR", u"FOR or ,"}},
     false,
     false},
    {fn::Log, TWDBDataType::Float, {TArg::Value}, {}, false, false},
    {fn::Log10, TWDBDataType::Float, {TArg::Value}, {}, false, false},
    {fn::NullIf, TWDBDataType::Unknown, {TArg::Condition, TArg::Condition}, {kComma}, false, false},
    {fn::Occurs,
     TWDBDataType::Integer,
     {TArg::Value, TArg::Value},
     {{u"IN", u"IN or ,"}},
     false,
     false},
    {fn::Position,
     TWDBDataType::Integer,
     {TArg::Value, TArg::Value},
     {{u"IN", u"IN or ,"}},
     false,
     false},
    {fn::Power,
     TWDBDataType::Float,
     {TArg::Value, TArg::Value},
     {{u"TO", u"TO or ,"}},
     false,
     false},
    {fn::QuotedStr,
     TWDBDataType::Char,
     {TArg::Value, TArg::Value},
     {{u"USING", u"USING or ,"}},
     false,
     true},
    {fn::Radians, TWDBDataType::Float, {TArg::Value}, {}, false, false},
    {fn::Repeat,
     TWDBDataType::Char,
     {TArg::Value, TArg::Value},
     {{u"FOR", u"FOR or ,"}},
     false,
     false},
    {fn::Replace,
     TWDBDataType::Char,
     {TArg::Value, TArg::Value, TArg::Value},
     {{u"WITH", u"WITH or ,"}, {u"IN", u"IN or ,"}},
     false,
     false},
    {fn::Right,
     TWDBDataType::Char,
     {TArg::Value, TArg::Value},
     {{u"FOR", u"FOR or ,"}},
     false,
     false},
    {fn::Round,
     TWDBDataType::Unknown,
     {TArg::Value, TArg::Primary},
     {{u"TO", u"TO or ,"}},
     false,
     true},
    {fn::Sign, TWDBDataType::Integer, {TArg::Value}, {}, false, false},
    {fn::Sin, TWDBDataType::Float, {TArg::Value}, {}, false, false},
    {fn::Sqrt, TWDBDataType::Float, {TArg::Value}, {}, false, false},
    {fn::Substring,
     TWDBDataType::Char,
     {TArg::Value, TArg::Value, TArg::Value},
     {{u"FROM", u"FROM or ,"}, {u"FOR", u"FOR or ,"}},
     false,
     true},
    {fn::Tan, TWDBDataType::Float, {TArg::Value}, {}, false, false},
    {fn::Truncate,
     TWDBDataType::Unknown,
     {TArg::Value, TArg::Primary},
     {{u"TO", u"TO or ,"}},
     false,
     true},
    {fn::Upper, TWDBDataType::Char, {TArg::Value}, {}, false, false},
    {fn::ColumnName, TWDBDataType::Char, {TArg::None}, {}, false, false},
};

// Returns a pointer into the constant table, which stays valid for the whole run and must not be
// freed, or null when the id has no row.
const TFunctionShape* FindShape(uint16_t id) {
    for (const TFunctionShape& shape : kShapes) {
        if (shape.Id == id) {
            return &shape;
        }
    }
    return nullptr;
}

}  // namespace

// Consumes exactly one separator token. The comma is tried first, so SUBSTRING(s, 2, 3) and
// SUBSTRING(s FROM 2 FOR 3) take the same path and give the same items.
void TWDBExprParser::ParseSeparator(std::u16string_view keyword, std::u16string_view wording) {
    if (AcceptKind(u',')) {
        return;
    }
    if (!keyword.empty() && AcceptKeyword(keyword)) {
        return;
    }
    // A separator without a keyword is reported as the single expected character; the others go on
    // to the wording that offers both, such as "FROM or ,".
    if (keyword.empty()) {
        ExpectedCharError(u',');
    }
    ExpectedError(wording);
}

// Picks the grammar routine for a function id. The id is passed on to the handler because one
// routine serves many functions and uses it to choose types, options and separators.
TWDBExprTokenPtr TWDBExprParser::ParseFunction(uint16_t id, uint32_t flags) {
    // The range test has to come before the table access: it keeps an id outside kFirst to kLast
    // from being used as an index. An empty slot means the id cannot start a call, which is
    // reported in the same way.
    if (id < fn::kFirst || id > fn::kLast || FFunctionHandlers[id] == nullptr) {
        ExpectedError(u"expression");
    }
    const TFunctionHandler handler = FFunctionHandlers[id];
    return (this->*handler)(id, flags);
}

// Reads functions that take no arguments, with or without an empty pair of parentheses, and sets
// their result type from the id.
TWDBExprTokenPtr TWDBExprParser::ParseNoArgFunction(uint16_t id, uint32_t flags) {
    // Tested before the name is consumed. ParseBlock adds the needed flag for the statements of an
    // EXCEPTION handler, which makes ERRORCODE and ERRORMSG usable there.
    if ((id == fn::ErrorCode || id == fn::ErrorMsg) && (flags & pf::AllowExceptionHandling) == 0) {
        InvalidExpressionError(u"exception handling statements and functions not allowed");
    }
    TWDBExprTokenPtr node = NewToken(tk::FunctionCall, id);
    NextToken();
    switch (id) {
        case fn::Aborted:
        case fn::LoadingUpdates:
            node->SetDataType(TypeCode(TWDBDataType::Boolean));
            break;
        case fn::ErrorCode:
            node->SetDataType(TypeCode(TWDBDataType::Integer));
            break;
        case fn::Pi:
            node->SetDataType(TypeCode(TWDBDataType::Float));
            break;
        case fn::CurrentVersion:
            node->SetDataType(TypeCode(TWDBDataType::Decimal));
            node->SetScale(2);
            break;
        case fn::CurrentGuid:
            node->SetDataType(TypeCode(TWDBDataType::Char));
            // The type alone is Char, the same as for the text functions; the qualifier is what
            // tells a GUID from ordinary text.
            node->SetTypeQualifier(kSubTypeGUID);
            break;
        // ERRORMSG also ends up here, as does any other id routed to this method without a case of
        // its own.
        default:
            node->SetDataType(TypeCode(TWDBDataType::Char));
            break;
    }
    // PI and PI() are equal. Once the opening parenthesis is taken, nothing but the closing one
    // may follow.
    if (AcceptKind(u'(')) {
        SkipKind(u')');
    }
    return node;
}

// Drives the argument list from the function's row in kShapes: the row gives the result type, the
// parser level of each argument, the separators, and whether the list may be shorter or longer. A
// new function of this kind needs a row rather than new code here.
TWDBExprTokenPtr TWDBExprParser::ParseArgFunction(uint16_t id, uint32_t flags) {
    const TFunctionShape* shape = FindShape(id);
    // The row is dereferenced below, so the code relies on ExpectedError not returning.
    if (shape == nullptr) {
        ExpectedError(u"expression");
    }
    // Arguments lead back into the expression parser, so each call takes one level of the nesting
    // bound until this method returns. Deep text such as ABS(ABS(ABS(...))) then ends in an error
    // instead of using up the stack.
    TNestingGuard guard(*this, 1);
    TWDBExprTokenPtr node = NewToken(tk::FunctionCall, id);
    NextToken();
    node->SetDataType(TypeCode(shape->Type));
    const uint32_t argFlags = flags & kNoWildcard;
    // Chooses how loose an argument may be. A Condition admits AND, OR and comparisons, as in
    // COALESCE and NULLIF, while a Value stops below the comparison level. None falls into the
    // default but is not passed in, because argCount leaves it out.
    auto parseArg = [&](TArg arg) -> TWDBExprTokenPtr {
        switch (arg) {
            case TArg::Condition:
                return ParseCondition(argFlags);
            case TArg::Predicate:
                return ParsePredicate(argFlags);
            case TArg::Primary:
                return ParsePrimary(argFlags);
            default:
                return ParseValueExpression(argFlags);
        }
    };
    SkipKind(u'(');
    int argCount = 0;
    // The bound is tested first, since a row with three arguments, such as REPLACE, has no None to
    // stop at and Args[3] does not exist.
    while (argCount < 3 && shape->Args[argCount] != TArg::None) {
        ++argCount;
    }
    // The first argument is a cursor name, which no TArg describes, so this function is read by
    // hand. Its row holds just the result type and gives argCount 0; falling through would demand
    // ")" at once.
    if (id == fn::ColumnName) {
        node->AddItem(ParseCursorName().release());
        SkipKind(u',');
        node->AddItem(ParseValueExpression(argFlags).release());
        SkipKind(u')');
        return node;
    }
    for (int i = 0; i < argCount; ++i) {
        if (i > 0) {
            const TSeparator& sep = shape->Separators[i - 1];
            // Only the last argument can be left out. For SUBSTRING(s FROM 2) argCount is 3: i = 1
            // reads FROM and 2, then i = 2 meets ")" and stops. The node has two items, not a null
            // third, so users must look at the item count.
            if (shape->OptionalLast && i == argCount - 1 && FTokenKind == u')') {
                break;
            }
            ParseSeparator(sep.Keyword, sep.Wording);
        }
        node->AddItem(parseArg(shape->Args[i]).release());
    }
    // The loop above has read the first argument; each further one is parsed in the same way.
    // COALESCE(a) gives one item and COALESCE(a, b, c) gives three.
    if (shape->Variadic) {
        while (AcceptKind(u',')) {
            node->AddItem(parseArg(shape->Args[0]).release());
        }
    }
    SkipKind(u')');
    return node;
}

// Reads the aggregate calls. The modifier words become bits in the node's options: 1 for DISTINCT
// and 2 for ORDERED. No result type is set on the node here.
TWDBExprTokenPtr TWDBExprParser::ParseAggregate(uint16_t id, uint32_t flags) {
    // Refuses an aggregate wherever the caller has not granted the flag, before any token is
    // consumed.
    if ((flags & pf::AllowAggregates) == 0) {
        InvalidExpressionError(u"aggregate functions not allowed");
    }
    TNestingGuard guard(*this, 1);
    TWDBExprTokenPtr node = NewToken(tk::FunctionCall, id);
    NextToken();
    SkipKind(u'(');
    int32_t options = 0;
    // Duplicates cannot change a maximum or minimum, and for these two the word DISTINCT is not
    // consumed as a modifier but left to the argument parser.
    const bool distinctAllowed = id != fn::Max && id != fn::Min;
    if (distinctAllowed && AcceptKeyword(u"DISTINCT")) {
        options |= 1;
    }
    // Comes after the DISTINCT test, so the words have a fixed sequence: LIST(DISTINCT ORDERED x)
    // gives options 1 | 2 = 3, while ORDERED DISTINCT is not read as two modifiers.
    if (id == fn::List && AcceptKeyword(u"ORDERED")) {
        options |= 2;
    }
    node->SetOptions(options);
    uint32_t argFlags = flags & kNoWildcard;
    // A COUNT without DISTINCT turns the wildcard on whatever the caller passed, so COUNT(*)
    // parses even where the surrounding text forbids one.
    if (id == fn::Count) {
        argFlags = (options & 1) != 0 ? flags : (flags | pf::AllowWildcard);
    }
    node->AddItem(ParseValueExpression(argFlags).release());
    // LIST may name a second value after a comma or USING. If neither follows, the node keeps one
    // item, with no null in its place.
    if (id == fn::List && (AcceptKind(u',') || AcceptKeyword(u"USING"))) {
        node->AddItem(ParseValueExpression(flags & kNoWildcard).release());
    }
    SkipKind(u')');
    return node;
}

// Reads the functions that ask about a cursor or a statement. Their one argument is a name, not an
// expression, so the caller's flags are not needed.
TWDBExprTokenPtr TWDBExprParser::ParseCursorFunction(uint16_t id, uint32_t) {
    TWDBExprTokenPtr node = NewToken(tk::FunctionCall, id);
    NextToken();
    switch (id) {
        case fn::Bof:
        case fn::Eof:
        case fn::Sensitive:
        case fn::StmtResult:
            node->SetDataType(TypeCode(TWDBDataType::Boolean));
            break;
        default:
            node->SetDataType(TypeCode(TWDBDataType::Integer));
            break;
    }
    SkipKind(u'(');
    // These two name a prepared statement; every other id routed here names a cursor.
    if (id == fn::RowsAffected || id == fn::StmtResult) {
        node->AddItem(ParseStatementName().release());
    } else {
        node->AddItem(ParseCursorName().release());
    }
    SkipKind(u')');
    return node;
}

// Reads the current date, time or timestamp; any id other than the first two is typed as
// Timestamp. The bare name, empty parentheses and (UTC) are all accepted.
TWDBExprTokenPtr TWDBExprParser::ParseCurrentDateTime(uint16_t id, uint32_t) {
    TWDBExprTokenPtr node = NewToken(tk::FunctionCall, id);
    NextToken();
    node->SetDataType(TypeCode(id == fn::CurrentDate   ? TWDBDataType::Date
                               : id == fn::CurrentTime ? TWDBDataType::Time
                                                       : TWDBDataType::Timestamp));
    if (AcceptKind(u'(')) {
        // The request for UTC is recorded as a single constant item, so an empty item list means
        // the word was not given. The constant is made while UTC is still the current token.
        if (IsKeyword(u"UTC")) {
            node->AddItem(NewConstant(0, u"UTC").release());
            NextToken();
        }
        SkipKind(u')');
    }
    return node;
}

// The chosen field ends up in the node's sub-kind, not among its items. EXTRACT(YEAR FROM d) and
// EXTRACT(YEAR, d) both give sub-kind ExtractYear with d as the only item.
TWDBExprTokenPtr TWDBExprParser::ParseExtract(uint16_t, uint32_t flags) {
    static constexpr std::pair<std::u16string_view, uint16_t> kFields[] = {
        {u"YEAR", fn::ExtractYear},           {u"MONTH", fn::ExtractMonth},
        {u"WEEK", fn::ExtractWeek},           {u"DAY", fn::ExtractDay},
        {u"DAYOFWEEK", fn::ExtractDayOfWeek}, {u"DAYOFYEAR", fn::ExtractDayOfYear},
        {u"HOUR", fn::ExtractHour},           {u"MINUTE", fn::ExtractMinute},
        {u"SECOND", fn::ExtractSecond},       {u"MSECOND", fn::ExtractMSecond},
    };
    TNestingGuard guard(*this, 1);
    TWDBExprTokenPtr node = NewToken(tk::FunctionCall, fn::Extract);
    NextToken();
    node->SetDataType(TypeCode(TWDBDataType::Integer));
    SkipKind(u'(');
    // Zero stands for "no field word found", so no id in kFields may be zero. The loop only looks
    // at the current token; it is consumed after a match is certain.
    uint16_t field = 0;
    for (const auto& [word, id] : kFields) {
        if (IsKeyword(word)) {
            field = id;
        }
    }
    if (field == 0) {
        ExpectedError(
            u"YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND");
    }
    NextToken();
    // Replaces the general Extract sub-kind given at creation, so later code must test for the
    // field ids.
    node->SetSubKind(field);
    ParseSeparator(u"FROM", u"FROM or ,");
    node->AddItem(ParseValueExpression(flags & kNoWildcard).release());
    SkipKind(u')');
    return node;
}

// Reads a condition and two results, and the node always has exactly these three items. Word and
// comma may be mixed, since each separator is checked on its own: IF(c THEN a, b) is accepted.
TWDBExprTokenPtr TWDBExprParser::ParseIfFunction(uint16_t id, uint32_t flags) {
    TNestingGuard guard(*this, 1);
    TWDBExprTokenPtr node = NewToken(tk::FunctionCall, id);
    NextToken();
    // Under the id If the caller's flags go through whole, including the wildcard permission; the
    // other ids lose it.
    const uint32_t argFlags = id == fn::If ? flags : (flags & kNoWildcard);
    SkipKind(u'(');
    node->AddItem(ParseCondition(argFlags).release());
    ParseSeparator(u"THEN", u"THEN or ,");
    node->AddItem(ParseCondition(argFlags).release());
    ParseSeparator(u"ELSE", u"ELSE or ,");
    node->AddItem(ParseCondition(argFlags).release());
    SkipKind(u')');
    return node;
}

// The side goes into the sub-kind, and the items are the text to remove followed by the value.
// TRIM(LEADING 'x' FROM s) gives TrimLeading with 'x' and s. Both the side and the text must be
// written.
TWDBExprTokenPtr TWDBExprParser::ParseTrimFunction(uint16_t, uint32_t flags) {
    TNestingGuard guard(*this, 1);
    TWDBExprTokenPtr node = NewToken(tk::FunctionCall, fn::Trim);
    NextToken();
    node->SetDataType(TypeCode(TWDBDataType::Char));
    SkipKind(u'(');
    if (AcceptKeyword(u"LEADING")) {
        node->SetSubKind(fn::TrimLeading);
    } else if (AcceptKeyword(u"TRAILING")) {
        node->SetSubKind(fn::TrimTrailing);
    } else if (AcceptKeyword(u"BOTH")) {
        node->SetSubKind(fn::TrimBoth);
    } else {
        ExpectedError(u"LEADING, TRAILING, BOTH");
    }
    node->AddItem(ParsePrimary(flags & kNoWildcard).release());
    ParseSeparator(u"FROM", u"FROM or ,");
    node->AddItem(ParseValueExpression(flags & kNoWildcard).release());
    SkipKind(u')');
    return node;
}

// Reads the one-argument trims and supplies the single blank they remove as item 0, so the value
// is item 1 just as in ParseTrimFunction. The id is kept as sub-kind and tells the side.
TWDBExprTokenPtr TWDBExprParser::ParseTrimShorthand(uint16_t id, uint32_t flags) {
    TNestingGuard guard(*this, 1);
    TWDBExprTokenPtr node = NewToken(tk::FunctionCall, id);
    NextToken();
    node->SetDataType(TypeCode(TWDBDataType::Char));
    TWDBExprTokenPtr blank = NewConstant(TypeCode(TWDBDataType::Char), u" ");
    blank->SetLiteralType(TypeCode(TWDBDataType::Char), 0, 1);
    node->AddItem(blank.release());
    SkipKind(u'(');
    node->AddItem(ParseValueExpression(flags & kNoWildcard).release());
    SkipKind(u')');
    return node;
}

// Accepts RAND, RAND(), RAND(n) and RAND(RANGE n). The first two give a node without items, the
// others one item.
TWDBExprTokenPtr TWDBExprParser::ParseRand(uint16_t, uint32_t flags) {
    TWDBExprTokenPtr node = NewToken(tk::FunctionCall, fn::Rand);
    NextToken();
    node->SetDataType(TypeCode(TWDBDataType::Float));
    // The order of the two tests matters: the second runs only after "(" was taken, and it
    // consumes ")" when the list is empty. The body is entered just when something stands between
    // the parentheses.
    if (AcceptKind(u'(') && !AcceptKind(u')')) {
        TNestingGuard guard(*this, 1);
        AcceptKeyword(u"RANGE");
        node->AddItem(ParseValueExpression(flags & kNoWildcard).release());
        SkipKind(u')');
    }
    return node;
}

TWDBExprTokenPtr TWDBExprParser::ParseInTransaction(uint16_t, uint32_t flags) {
    TWDBExprTokenPtr node = NewToken(tk::FunctionCall, fn::InTransaction);
    NextToken();
    node->SetDataType(TypeCode(TWDBDataType::Boolean));
    // The parentheses may be missing, but once opened they must hold a value; unlike RAND, an
    // empty pair is refused.
    if (AcceptKind(u'(')) {
        TNestingGuard guard(*this, 1);
        node->AddItem(ParseValueExpression(flags & kNoWildcard).release());
        SkipKind(u')');
    }
    return node;
}

// Builds two parallel lists, conditions as item 0 and results as item 1, with equal positions
// belonging together. A simple CASE is rewritten as comparisons, so both forms give the same tree.
// CASE x WHEN 1 THEN 'a' END becomes the conditions x = 1, TRUE and the results 'a', NULL.
TWDBExprTokenPtr TWDBExprParser::ParseCase(uint32_t flags) {
    TNestingGuard guard(*this, 1);
    const uint32_t argFlags = flags & kNoWildcard;
    TWDBExprTokenPtr node = NewToken(tk::FunctionCall, fn::Case);
    NextToken();
    TWDBExprTokenPtr conditions = NewToken(tk::FunctionCall, fn::CaseConditions);
    TWDBExprTokenPtr results = NewToken(tk::FunctionCall, fn::CaseResults);
    // Ownership passes to the node just below, while the lists are still being filled. These plain
    // pointers stay valid as long as the node lives.
    TWDBExprToken* conditionList = conditions.get();
    TWDBExprToken* resultList = results.get();
    node->AddItem(conditions.release());
    node->AddItem(results.release());
    TWDBExprTokenPtr operand;
    if (!IsKeyword(u"WHEN")) {
        operand = ParseCondition(argFlags);
    }
    // Demanded outside the loop, so a CASE without any WHEN is an error.
    SkipKeyword(u"WHEN");
    do {
        if (operand) {
            TWDBExprTokenPtr equal = NewToken(tk::BinaryOperator, op::Equal);
            // Each comparison owns its operands, so every WHEN needs its own copy of the tree.
            // Sharing one would give it several owners.
            equal->SetLeft(CopyTree(operand.get()).release());
            equal->SetRight(ParseCondition(argFlags).release());
            KeepAsOneOperand(equal->Left());
            KeepAsOneOperand(equal->Right());
            conditionList->AddItem(equal.release());
        } else {
            conditionList->AddItem(ParseCondition(argFlags).release());
        }
        SkipKeyword(u"THEN");
        resultList->AddItem(ParseCondition(argFlags).release());
    } while (AcceptKeyword(u"WHEN"));
    // The closing TRUE matches the ELSE result and keeps both lists equally long. Its CaseElse
    // sub-kind tells it from a TRUE the user wrote as a condition.
    TWDBExprTokenPtr always = NewConstant(TypeCode(TWDBDataType::Boolean), u"TRUE");
    always->SetSubKind(lt::CaseElse);
    conditionList->AddItem(always.release());
    if (AcceptKeyword(u"ELSE")) {
        resultList->AddItem(ParseCondition(argFlags).release());
    } else {
        // Without ELSE, SQL gives NULL when no condition holds.
        resultList->AddItem(NewNullConstant().release());
    }
    SkipKeyword(u"END");
    return node;
}

// The node always gets six items: the value, the type, and four format options from
// ParseFormatOptions that are null where absent.
TWDBExprTokenPtr TWDBExprParser::ParseCast(uint32_t flags) {
    TNestingGuard guard(*this, 1);
    TWDBExprTokenPtr node = NewToken(tk::FunctionCall, fn::Cast);
    NextToken();
    SkipKind(u'(');
    node->AddItem(ParseCondition(flags & kNoWildcard).release());
    ParseSeparator(u"AS", u"AS or ,");
    TWDBExprTokenPtr type = NewToken(tk::DataType, 0);
    ParseDataType(*type, flags & kNoWildcard, false, false);
    node->AddItem(type.release());
    ParseFormatOptions(*node);
    SkipKind(u')');
    return node;
}

// Appends exactly four items in the sequence date, time, decimal character, boolean, so each
// option is found by its index. The text must follow the same sequence: a DATE FORMAT written
// after TIME FORMAT is not picked up, and the caller then fails on the missing ")".
void TWDBExprParser::ParseFormatOptions(TWDBExprToken& node) {
    // DATE FORMAT mask
    if (IsKeyword(u"DATE") && PeekKeyword(u"FORMAT")) {
        NextToken();
        NextToken();
        node.AddItem(ParsePrimary(0).release());
    } else {
        node.AddItem(nullptr);
    }
    // TIME FORMAT mask [AM LITERAL text PM LITERAL text]
    if (IsKeyword(u"TIME") && PeekKeyword(u"FORMAT")) {
        NextToken();
        NextToken();
        TWDBExprTokenPtr mask = ParsePrimary(0);
        // The AM and PM texts hang below the time mask, not beside it, and fill two slots even
        // when absent. AM commits the parser: PM and its text must follow.
        if (AcceptKeyword(u"AM")) {
            SkipKeyword(u"LITERAL");
            mask->AddItem(ParsePrimary(0).release());
            SkipKeyword(u"PM");
            SkipKeyword(u"LITERAL");
            mask->AddItem(ParsePrimary(0).release());
        } else {
            mask->AddItem(nullptr);
            mask->AddItem(nullptr);
        }
        node.AddItem(mask.release());
    } else {
        node.AddItem(nullptr);
    }
    // DECIMAL CHAR character
    if (IsKeyword(u"DECIMAL") && PeekKeyword(u"CHAR")) {
        NextToken();
        NextToken();
        node.AddItem(ParsePrimary(0).release());
    } else {
        node.AddItem(nullptr);
    }
    // BOOLEAN TRUE LITERAL text FALSE LITERAL text
    if (AcceptKeyword(u"BOOLEAN")) {
        TWDBExprTokenPtr list = NewToken(tk::List, 0);
        SkipKeyword(u"TRUE");
        SkipKeyword(u"LITERAL");
        list->AddItem(ParsePrimary(0).release());
        SkipKeyword(u"FALSE");
        SkipKeyword(u"LITERAL");
        list->AddItem(ParsePrimary(0).release());
        node.AddItem(list.release());
    } else {
        node.AddItem(nullptr);
    }
}

}  // namespace wrendb
