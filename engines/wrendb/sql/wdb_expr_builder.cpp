// The SQL text builder.
//
// Round trip: the text written for a parsed tree parses back to the same tree (SameTree), up to
// the parser's own normalizations. The rules that keep it so:
//  1. Every identifier is written double-quoted with inner double quotes doubled, so names that
//     are keywords, hold blanks or quotes read back as the same name; the column wildcard "*"
//     stays bare (quoted it would name a column).
//  2. Parenthesized nodes are written in parentheses, so the operator precedence of the source
//     is kept; the parser marks every parenthesized expression.
//  3. Clauses that were absent are not written (an INSERT without a column list writes none).

#include "engines/wrendb/sql/wdb_expr_builder.h"

#include "engines/wrendb/foundation/wdb_data_type.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"

namespace wrendb {

namespace {

// Gives the operator's spelling without blanks; the callers add those. Subtract, IntervalSubtract
// and Negate share "-": BuildToken tells the interval form apart by the qualifier it adds, and
// Negate by having one operand. A code with no case gives an empty text, not an error.
std::u16string_view OperatorText(uint16_t code) {
    switch (code) {
        case op::Add:
            return u"+";
        case op::And:
            return u"AND";
        case op::Divide:
            return u"/";
        case op::Equal:
            return u"=";
        case op::GreaterOrEqual:
            return u">=";
        case op::Greater:
            return u">";
        case op::LessOrEqual:
            return u"<=";
        case op::Less:
            return u"<";
        case op::Mod:
            return u"MOD";
        case op::Multiply:
            return u"*";
        case op::NotEqual:
            return u"<>";
        case op::Or:
            return u"OR";
        case op::Subtract:
        case op::IntervalSubtract:
        case op::Negate:
            return u"-";
        case op::Not:
            return u"NOT";
        default:
            return u"";
    }
}

// Looks the text up by position, so the table must stay in the order of the pr codes from Between
// to NotLike. A new predicate code needs its entry at the same place here.
std::u16string_view PredicateText(uint16_t code) {
    static constexpr std::u16string_view kTexts[] = {
        u"BETWEEN",
        u"CONTAINS",
        u"CONTAINS ANY",
        u"IN",
        u"IS NOT NULL",
        u"IS NULL",
        u"LIKE",
        u"NOT BETWEEN",
        u"DOES NOT CONTAIN",
        u"DOES NOT CONTAIN ANY",
        u"NOT IN",
        u"NOT LIKE",
    };
    // The subtraction below is valid as an index only inside this range; a code outside it gives
    // an empty text.
    if (code < pr::Between || code > pr::NotLike) {
        return u"";
    }
    return kTexts[code - pr::Between];
}

// Upper-case names of the function ids; empty where an id has no name of its own.
std::u16string_view FunctionText(uint16_t id) {
    // One entry per id from fn::kFirst on, in id order. Several ids share a name: the EXTRACT and
    // TRIM entries repeat because the field or the trimmed side is part of the id, and
    // BuildFunction writes it inside the parentheses.
    static constexpr std::u16string_view kNames[] = {
        u"ABORTED",
        u"ABS",
        u"ACOS",
        u"ASIN",
        u"ATAN",
        u"ATAN2",
        u"AVG",
        u"BOF",
        u"CARDINALITY",
        u"",
        u"",
        u"CAST",
        u"CEILING",
        u"COALESCE",
        u"COLUMNCOUNT",
        u"COLUMNNAME",
        u"CONCAT",
        u"COS",
        u"COT",
        u"COUNT",
        u"CURRENT_COMPUTER",
        u"CURRENT_DATABASE",
        u"CURRENT_DATE",
        u"CURRENT_GUID",
        u"CURRENT_TIME",
        u"CURRENT_TIMESTAMP",
        u"CURRENT_USER",
        u"CURRENT_VERSION",
        u"DEGREES",
        u"EOF",
        u"ERRORCODE",
        u"ERRORMSG",
        u"EXISTS",
        u"EXP",
        u"EXTRACT",
        u"EXTRACT",
        u"EXTRACT",
        u"EXTRACT",
        u"EXTRACT",
        u"EXTRACT",
        u"EXTRACT",
        u"EXTRACT",
        u"EXTRACT",
        u"EXTRACT",
        u"EXTRACT",
        u"FLOOR",
        u"CASE",
        u"IFNULL",
        u"IF",
        u"INTRANSACTION",
        u"LASTIDENTITY",
        u"LEFT",
        u"LENGTH",
        u"LIST",
        u"LOADINGUPDATES",
        u"LOG",
        u"LOG10",
        u"LOWER",
        u"MAX",
        u"MIN",
        u"NULLIF",
        u"OCCURS",
        u"OPERATION",
        u"PI",
        u"POSITION",
        u"POWER",
        u"QUOTEDSTR",
        u"RADIANS",
        u"RAND",
        u"REPEAT",
        u"REPLACE",
        u"RIGHT",
        u"ROUND",
        u"ROWCOUNT",
        u"ROWSAFFECTED",
        u"RUNSUM",
        u"SENSITIVE",
        u"SIGN",
        u"SIN",
        u"SQRT",
        u"STDDEV",
        u"STMTRESULT",
        u"SUBSTRING",
        u"SUM",
        u"SUMSQUARE",
        u"TAN",
        u"TRIM",
        u"TRIM",
        u"TRIM",
        u"TRIM",
        u"TRUNCATE",
        u"",
        u"UPPER",
    };
    // Checks the number of entries only. Two entries in the wrong order still compile and would
    // write the wrong function name.
    static_assert(std::size(kNames) == fn::kLast - fn::kFirst + 1);
    if (id < fn::kFirst || id > fn::kLast) {
        return u"";
    }
    return kNames[id - fn::kFirst];
}

// Names the field that is coded in an EXTRACT id. There is no range check: the id must lie between
// ExtractDay and ExtractYear, which BuildFunction tests before it calls.
std::u16string_view ExtractFieldText(uint16_t id) {
    static constexpr std::u16string_view kFields[] = {
        u"DAY",   u"DAYOFWEEK", u"DAYOFYEAR", u"HOUR", u"MINUTE",
        u"MONTH", u"MSECOND",   u"SECOND",    u"WEEK", u"YEAR",
    };
    return kFields[id - fn::ExtractDay];
}

// Answers null for a null node, for an index past the end and for an empty slot alike. Calls can
// therefore be nested, as in ItemOf(ItemOf(query, 6), 0), and optional clauses tested with one
// check. A negative index is not caught.
const TWDBExprToken* ItemOf(const TWDBExprToken* node, int32_t index) {
    if (node == nullptr || index >= node->ItemCount()) {
        return nullptr;
    }
    return node->Item(index);
}

// The kinds that BuildTokenText writes as a dotted name of database, qualifier and name, each part
// only when it is present.
bool IsNameKind(uint8_t kind) {
    return kind == tk::UnresolvedName || kind == tk::ColumnReference ||
           kind == tk::OuterColumnReference || kind == tk::RowColumnReference ||
           kind == tk::TableReference;
}

// Kinds whose token text is empty.
bool IsSilentKind(uint8_t kind) {
    // These tests compare ranges of kind codes, so they depend on the numeric order of the tk
    // constants: a kind added inside a range becomes silent without any change here.
    return (kind >= tk::Block && kind <= tk::List) || kind == tk::PSMStatement ||
           kind == tk::DynamicParameterDeclaration || kind == tk::Statement ||
           kind == tk::FileName || kind == tk::Join || kind == tk::PrivilegeName ||
           (kind >= tk::RowValue && kind <= tk::Script) || kind == tk::StoreName ||
           kind == tk::TriggerName || kind == tk::UpdatesName || kind == tk::ViewName ||
           kind > tk::WordGeneratorName;
}

}  // namespace

std::u16string TWDBExprBuilder::QuoteIdentifier(std::u16string_view name) {
    return QuoteString(name, u'"');
}

// Starts a new line when formatted, else writes one blank. The indentation is three blanks times
// the level plus one: level 0 gives 3, level 1 gives 6, and -1 gives none. It is written in
// unformatted text too, which is why sub-queries set the level to -1 to stay compact.
void TWDBExprBuilder::NewLine() {
    Append(FFormatted ? u"\r\n" : u" ");
    for (int32_t i = 0; FIndentLevel >= 0 && i <= FIndentLevel; ++i) {
        Append(u"   ");
    }
}

// Turns a value's plain text into a literal of the given type, so the text must come without
// quotes or prefix. Types without a case, such as numbers, are written as they stand.
void TWDBExprBuilder::BuildLiteral(std::u16string_view text, int32_t dataType, int32_t subType) {
    switch (static_cast<TWDBDataType>(dataType)) {
        case TWDBDataType::Char:
            Append(QuoteString(text, u'\''));
            return;
        case TWDBDataType::Blob:
            // The subtype decides here: a character blob is quoted like a string, while another
            // blob is written in the hexadecimal form, its text taken as hex digits already and
            // not escaped.
            if (subType == kSubTypeCharBlob) {
                Append(QuoteString(text, u'\''));
            } else {
                Append(u"X'");
                Append(text);
                Append(u"'");
            }
            return;
        case TWDBDataType::Byte:
            Append(u"X'");
            Append(text);
            Append(u"'");
            return;
        case TWDBDataType::Date:
            Append(u"DATE ");
            Append(QuoteString(text, u'\''));
            return;
        case TWDBDataType::Time:
            Append(u"TIME ");
            Append(QuoteString(text, u'\''));
            return;
        case TWDBDataType::Timestamp:
            Append(u"TIMESTAMP ");
            Append(QuoteString(text, u'\''));
            return;
        case TWDBDataType::YearMonthInterval:
        case TWDBDataType::DayTimeInterval:
            Append(u"INTERVAL ");
            Append(QuoteString(text, u'\''));
            Append(u" ");
            // The string alone does not say which fields it holds, so the qualifier, found from
            // type and subtype, has to follow it.
            Append(GetIntervalQualifierName(static_cast<TWDBDataType>(dataType), subType));
            return;
        default:
            Append(text);
            return;
    }
}

void TWDBExprBuilder::BuildDataType(const TWDBExprToken* token) {
    const auto type = static_cast<TWDBDataType>(token->DataType());
    const TWDBExprToken* first = ItemOf(token, 0);
    // On a data type the Parenthesized flag means that the length or precision is still held as
    // items, not that the node stood in parentheses; BuildToken therefore leaves this kind out of
    // its own parentheses.
    if (token->Parenthesized() && first != nullptr) {
        // A declaration not yet validated keeps its length or precision as expressions.
        Append(GetDataTypeDeclaration(type, token->SubType(), 0, 0));
        Append(u"(");
        BuildToken(first);
        // Only types other than Char and Byte can have a second number, the scale. For Char, item
        // 1 is the collation that is written further down, and it must not end up inside the
        // parentheses.
        if (type != TWDBDataType::Char && type != TWDBDataType::Byte) {
            if (const TWDBExprToken* second = ItemOf(token, 1)) {
                Append(u",");
                BuildToken(second);
            }
        }
        Append(u")");
    } else {
        Append(GetDataTypeDeclaration(type, token->SubType(), token->Length(), token->Scale()));
    }
    const bool text = type == TWDBDataType::Char ||
                      (type == TWDBDataType::Blob && token->SubType() == kSubTypeCharBlob);
    if (text) {
        if (const TWDBExprToken* collation = ItemOf(token, 1)) {
            // Item 1 is used for more than one purpose, so its kind is checked before it is
            // written as a collation.
            if (collation->Kind() == tk::CollationName) {
                Append(u" COLLATE ");
                Append(QuoteIdentifier(collation->Name()));
            }
        }
    }
}

// Writes the text of the node itself: a name, a literal, or just the keyword or sign of an
// operator, predicate or function. Operands, arguments and surrounding parentheses are added by
// BuildToken and the methods it calls. The token must not be null, unlike in BuildToken.
void TWDBExprBuilder::BuildTokenText(const TWDBExprToken* token) {
    const uint8_t kind = token->Kind();
    if (IsNameKind(kind)) {
        if (kind == tk::TableReference && token->SubKind() == lt::DerivedTable) {
            // The derived table's query is written on one line: BuildSelect turns formatting off
            // for a sub-query, and level -1 keeps NewLine from adding indentation. The level is
            // put back afterwards for the rest of the outer query.
            const int32_t indent = FIndentLevel;
            FIndentLevel = -1;
            Append(u"(");
            BuildSelect(ItemOf(token, 0), true);
            Append(u")");
            FIndentLevel = indent;
        } else {
            if (!token->DatabaseName().empty()) {
                Append(QuoteIdentifier(token->DatabaseName()));
                Append(u".");
            }
            if (!token->QualifierName().empty()) {
                Append(QuoteIdentifier(token->QualifierName()));
                Append(u".");
            }
            if (IsWildcardColumn(token)) {
                Append(u"*");
            } else {
                Append(QuoteIdentifier(token->Name()));
            }
        }
        // A table reference ends here because its items have other meanings than those of a
        // column: BuildFrom and BuildWhere read item 0 as the derived query, item 1 as conditions
        // and item 2 as joins. Going on would write them as an array index and a collation.
        if (kind == tk::TableReference) {
            if (!token->Alias().empty()) {
                Append(u" AS ");
                Append(QuoteIdentifier(token->Alias()));
            }
            return;
        }
        // Item 0 of a column is a wrapper node whose own item 0 is the index expression; the
        // collation in item 1 is wrapped the same way. Either slot may be empty, and item 1 can be
        // set without item 0.
        if (const TWDBExprToken* index = ItemOf(token, 0)) {
            Append(u" [");
            BuildToken(ItemOf(index, 0));
            Append(u"]");
        }
        if (const TWDBExprToken* collate = ItemOf(token, 1)) {
            Append(u" COLLATE ");
            BuildTokenText(ItemOf(collate, 0));
        }
        return;
    }
    switch (kind) {
        case tk::ArrayDeclaration:
            Append(token->Name());
            Append(u" [");
            // The declared size is the number of items the node holds, not a stored length.
            Append(IntegerToStr(token->ItemCount()));
            Append(u"]");
            return;
        case tk::ArrayReference:
        case tk::ParameterReference:
        case tk::VariableReference:
        case tk::ArrayElement:
            Append(token->Name());
            // Of the kinds in this group only an array element has an index to write; the optional
            // collation in item 1 is read for all four.
            if (kind == tk::ArrayElement) {
                Append(u" [");
                BuildToken(ItemOf(ItemOf(token, 0), 0));
                Append(u"]");
            }
            if (const TWDBExprToken* collate = ItemOf(token, 1)) {
                Append(u" COLLATE ");
                BuildTokenText(ItemOf(collate, 0));
            }
            return;
        case tk::BinaryOperator:
        case tk::UnaryOperator:
            Append(OperatorText(token->SubKind()));
            return;
        case tk::Constant:
            BuildLiteral(token->Text(), token->DataType(), token->SubType());
            return;
        case tk::CursorDeclaration:
        case tk::CursorName:
        case tk::RoutineParameter:
        case tk::ProcedureCall:
        case tk::CursorStatementName:
        case tk::StatementName:
        case tk::VariableName:
            Append(token->Name());
            return;
        case tk::DataType:
            BuildDataType(token);
            return;
        case tk::DynamicParameter:
            // With FShowParamValues a bound parameter appears as a literal of the parameter's
            // type, so the text no longer holds a parameter at that place. A parameter without a
            // value still appears as a question mark.
            if (FShowParamValues && token->Value() != nullptr && token->Value()->IsValue()) {
                BuildLiteral(token->Value()->GetAsString(), token->DataType(), token->SubType());
            } else {
                Append(u"?");
            }
            return;
        case tk::Predicate:
            Append(PredicateText(token->SubKind()));
            return;
        case tk::FunctionCall:
            // User functions share a single id, so the name comes from the token and not from the
            // table.
            if (token->SubKind() == fn::UserFunction) {
                Append(token->Name());
            } else {
                Append(FunctionText(token->SubKind()));
            }
            return;
        case tk::Query: {
            // BuildToken sends queries to BuildSelect, so this case serves callers that ask for
            // the text alone. It gives the first select column: its own text when there is one,
            // else its expression. A query without columns gives nothing.
            const TWDBExprToken* column = ItemOf(ItemOf(token, 2), 0);
            if (column == nullptr) {
                return;
            }
            if (!column->Text().empty()) {
                Append(column->Text());
            } else {
                BuildToken(ItemOf(column, 0));
            }
            return;
        }
        case tk::SelectColumn:
            Append(QuoteIdentifier(token->Alias()));
            return;
        case tk::SelectColumnReference: {
            // Bound to its select-list column after validation; as parsed, its own expression.
            const TWDBExprToken* bound = token->Reference();
            // The column found through Reference holds its expression in item 0, so both branches
            // write an expression and not the column's alias. BuildToken accepts null, so an empty
            // slot writes nothing.
            BuildToken(bound != nullptr ? ItemOf(bound, 0) : ItemOf(token, 0));
            return;
        }
        default:
            // Kinds that reach this point are taken as plain names and quoted. A new kind whose
            // node has no name must be added to IsSilentKind, or it would write an empty pair of
            // quotes.
            if (!IsSilentKind(kind)) {
                Append(QuoteIdentifier(token->Name()));
            }
            return;
    }
}

namespace {

// Whether text follows the node inside its parent: a left operand, an item before the last of
// a predicate, call or row value, or a select column's expression (an alias or a further
// column may follow).
bool IsFollowedInParent(const TWDBExprToken* node) {
    // Depends on the parent links of the tree. A node without a parent counts as not followed, as
    // nothing can stand after it.
    const TWDBExprToken* parent = node->Parent();
    if (parent == nullptr) {
        return false;
    }
    switch (parent->Kind()) {
        case tk::BinaryOperator:
            return parent->Left() == node;
        case tk::SelectColumn:
            // True even for a last column without an alias: the extra parentheses do no harm, and
            // the column's neighbours need not be looked at.
            return true;
        case tk::Predicate:
        case tk::FunctionCall:
        case tk::RowValue:
            // Searches from the end for the last item that is present, because empty slots write
            // nothing. With the items (query, null) the query is last and needs no parentheses;
            // with (query, 5) it does.
            for (int32_t i = parent->ItemCount() - 1; i >= 0; --i) {
                if (parent->Item(i) != nullptr) {
                    return parent->Item(i) != node;
                }
            }
            return false;
        default:
            return false;
    }
}

}  // namespace

// The entry point for any node within a statement; null writes nothing, so callers can pass
// optional items directly. It adds the parentheses of the source, picks the method for the kind,
// and leaves kinds without operands to BuildTokenText.
void TWDBExprBuilder::BuildToken(const TWDBExprToken* token) {
    if (token == nullptr) {
        return;
    }
    // These three kinds deal with the flag in their own way: BuildSelect writes a query's
    // parentheses, BuildDataType reads the flag as a pending length, and a table reference writes
    // them only for a derived table.
    const bool paren = token->Parenthesized() && token->Kind() != tk::Query &&
                       token->Kind() != tk::DataType && token->Kind() != tk::TableReference;
    if (paren) {
        Append(u"(");
    }
    switch (token->Kind()) {
        case tk::BinaryOperator:
            BuildBinary(token);
            break;
        case tk::Predicate:
            BuildPredicate(token);
            break;
        case tk::FunctionCall:
            BuildFunction(token);
            break;
        case tk::Query: {
            // A sub-query without parentheses would take in what follows it (a comma, AS,
            // an operator), so one that something follows is written in parentheses.
            const bool wrap = !token->Parenthesized() && IsFollowedInParent(token);
            const int32_t indent = FIndentLevel;
            FIndentLevel = -1;
            if (wrap) {
                Append(u"(");
            }
            BuildSelect(token, true);
            if (wrap) {
                Append(u")");
            }
            FIndentLevel = indent;
            break;
        }
        case tk::RowValue:
            Append(u"(");
            for (int32_t i = 0; i < token->ItemCount(); ++i) {
                if (i > 0) {
                    Append(u", ");
                }
                BuildToken(token->Item(i));
            }
            Append(u")");
            break;
        case tk::UnaryOperator:
            BuildTokenText(token);
            // The blank is needed for signs as well as for NOT: a negated negation comes out as "-
            // - x", while "--x" would start an SQL comment. The single operand is kept in Left.
            Append(u" ");
            BuildToken(token->Left());
            break;
        default:
            BuildTokenText(token);
            break;
    }
    if (paren) {
        Append(u")");
    }
    // The interval form of "-" follows its parentheses: (d1 - d2) DAY TO SECOND.
    if (token->Kind() == tk::BinaryOperator && token->SubKind() == op::IntervalSubtract) {
        // The qualifier in its mixed-case display form ("Day To Second"): the type's display
        // name without "Interval ".
        std::u16string_view name =
            GetDataTypeName(static_cast<TWDBDataType>(token->DataType()), token->SubType());
        constexpr std::u16string_view kPrefix = u"Interval ";
        // The prefix is cut only when it is really there: "Interval Day To Second" becomes "Day To
        // Second", and a name without it is written whole.
        if (name.starts_with(kPrefix)) {
            name.remove_prefix(kPrefix.size());
        }
        Append(u" ");
        Append(name);
    }
}

// Writes left operand, operator and right operand. In plan mode it also sets conditions apart with
// blank lines and adds the scan annotations. AND and OR then split into their sides, unless both
// sides share one scan and can be described together.
void TWDBExprBuilder::BuildBinary(const TWDBExprToken* token) {
    const bool formatted = FFormatted;
    if (FPlanMode) {
        // A plan needs real line breaks even where the builder is set to unformatted text. The
        // former setting is restored at the end, so nested conditions can each do this.
        FFormatted = true;
    }
    const uint16_t code = token->SubKind();
    if (code == op::And || code == op::Or) {
        if (!FPlanMode) {
            BuildToken(token->Left());
            Append(u" ");
            BuildTokenText(token);
            Append(u" ");
            BuildToken(token->Right());
        } else if (!token->ScanText().empty()) {
            // A scan text on an AND or OR means that MergeScanText found the same scan kind and
            // text on both sides. Plan mode is switched off so that the condition is written in
            // one piece without a note on each side, and one annotation for the whole follows. Two
            // row scans over the same table are an example.
            FPlanMode = false;
            BuildToken(token);
            FPlanMode = true;
            NewLine();
            NewLine();
            BuildAnnotation(token);
        } else {
            // The sides are scanned differently, for example one by an index and one by rows. Each
            // side writes its own annotation through BuildToken, with the operator on a line of
            // its own between them.
            BuildToken(token->Left());
            NewLine();
            NewLine();
            BuildTokenText(token);
            NewLine();
            NewLine();
            BuildToken(token->Right());
        }
    } else {
        BuildToken(token->Left());
        Append(u" ");
        BuildTokenText(token);
        Append(u" ");
        BuildToken(token->Right());
        // Only comparisons are conditions with a scan of their own. Arithmetic such as a + 1
        // inside one also passes through here and must stay free of annotations.
        if (FPlanMode && IsComparisonOperator(code)) {
            NewLine();
            NewLine();
            BuildAnnotation(token);
        }
    }
    FFormatted = formatted;
}

// Item 0 is the tested expression and the items after it are the operands, whose number and
// separators depend on the predicate. In plan mode the annotation follows the finished condition,
// with formatting forced on as in BuildBinary.
void TWDBExprBuilder::BuildPredicate(const TWDBExprToken* token) {
    const bool formatted = FFormatted;
    if (FPlanMode) {
        FFormatted = true;
    }
    BuildToken(ItemOf(token, 0));
    Append(u" ");
    BuildTokenText(token);
    switch (token->SubKind()) {
        case pr::Between:
        case pr::NotBetween:
            Append(u" ");
            BuildToken(ItemOf(token, 1));
            // Item 1 is the lower bound and item 2 the upper one, so "x BETWEEN 1 AND 5" is held
            // as (x, 1, 5) and the loop runs once.
            for (int32_t i = 2; i < token->ItemCount(); ++i) {
                Append(u" AND ");
                BuildToken(token->Item(i));
            }
            break;
        case pr::In:
        case pr::NotIn:
            Append(u" (");
            // The list starts at item 1, as item 0 is the tested expression. An IN over one
            // sub-query uses these parentheses as the query's own: IsFollowedInParent is false for
            // the last item, so BuildToken adds no second pair.
            for (int32_t i = 1; i < token->ItemCount(); ++i) {
                if (i > 1) {
                    Append(u", ");
                }
                BuildToken(token->Item(i));
            }
            Append(u")");
            break;
        case pr::IsNull:
        case pr::IsNotNull:
            break;
        case pr::Like:
        case pr::NotLike:
            Append(u" ");
            BuildToken(ItemOf(token, 1));
            if (const TWDBExprToken* escape = ItemOf(token, 2)) {
                Append(u" ESCAPE ");
                BuildToken(escape);
            }
            break;
        default:
            // The text-search predicates take this path with their single operand.
            Append(u" ");
            BuildToken(ItemOf(token, 1));
            break;
    }
    if (FPlanMode) {
        NewLine();
        NewLine();
        BuildAnnotation(token);
    }
    FFormatted = formatted;
}

// Writes the name and then the arguments in the form the function's grammar wants: CASE has no
// parentheses at all, while aggregates, CAST, EXTRACT and TRIM have keywords among their
// arguments. The remaining functions get a plain comma list.
void TWDBExprBuilder::BuildFunction(const TWDBExprToken* token) {
    const uint16_t id = token->SubKind();
    BuildTokenText(token);
    if (id == fn::Exists || id == fn::Case) {
        Append(u" ");
    }
    if (id == fn::Case) {
        // Item 0 holds the conditions and item 1 the results, as two lists of equal order:
        // condition i belongs to result i. Whoever adds or removes a branch must change both.
        const TWDBExprToken* conditions = ItemOf(token, 0);
        const TWDBExprToken* results = ItemOf(token, 1);
        NewLine();
        for (int32_t i = 0; conditions != nullptr && i < conditions->ItemCount(); ++i) {
            const TWDBExprToken* condition = conditions->Item(i);
            // ELSE is kept as one more entry of the condition list, marked by a constant of
            // subkind CaseElse, so that its result keeps the same index in the other list. The
            // constant's value is not written.
            if (condition != nullptr && condition->Kind() == tk::Constant &&
                condition->SubKind() == lt::CaseElse) {
                Append(u"ELSE");
            } else {
                Append(u"WHEN ");
                BuildToken(condition);
                Append(u" THEN");
            }
            Append(u" ");
            BuildToken(ItemOf(results, i));
            NewLine();
        }
        Append(u"END");
        return;
    }
    if (id == fn::InTransaction && token->ItemCount() == 0) {
        // INTRANSACTION takes no empty parentheses: written bare it reads back the same.
        return;
    }
    Append(u"(");
    if (IsAggregateFunctionId(id)) {
        // The option values combine like two bits: 1 is DISTINCT, 2 is ORDERED and 3 is both. Any
        // other value, 0 among them, writes no keyword.
        switch (token->Options()) {
            case 1:
                Append(u"DISTINCT ");
                break;
            case 2:
                Append(u"ORDERED ");
                break;
            case 3:
                Append(u"DISTINCT ORDERED ");
                break;
            default:
                break;
        }
        BuildToken(ItemOf(token, 0));
        // LIST keeps its separator argument, so the text reads back the same.
        if (id == fn::List && ItemOf(token, 1) != nullptr) {
            Append(u", ");
            BuildToken(ItemOf(token, 1));
        }
    } else if (id == fn::Cast) {
        // The items of CAST have fixed places: 0 the value, 1 the target type, 2 the date format,
        // 3 the time format, 4 the decimal character and 5 the boolean literals. A missing option
        // is an empty slot, so each is tested by itself and written in this order.
        BuildToken(ItemOf(token, 0));
        Append(u", ");
        BuildToken(ItemOf(token, 1));
        if (const TWDBExprToken* date = ItemOf(token, 2)) {
            Append(u" DATE FORMAT ");
            BuildToken(date);
        }
        if (const TWDBExprToken* time = ItemOf(token, 3)) {
            Append(u" TIME FORMAT ");
            // The time format node carries the AM and PM literals as its own items 0 and 1. They
            // are written as a pair, decided by the presence of the first.
            BuildTokenText(time);
            if (ItemOf(time, 0) != nullptr) {
                Append(u" AM LITERAL ");
                BuildToken(ItemOf(time, 0));
                Append(u" PM LITERAL ");
                BuildToken(ItemOf(time, 1));
            }
        }
        if (const TWDBExprToken* decimal = ItemOf(token, 4)) {
            Append(u" DECIMAL CHAR ");
            BuildToken(decimal);
        }
        if (const TWDBExprToken* literals = ItemOf(token, 5)) {
            Append(u" BOOLEAN TRUE LITERAL ");
            // Unlike the other options, item 5 is only a holder: its item 0 is the literal for
            // true and its item 1 the one for false.
            BuildToken(ItemOf(literals, 0));
            Append(u" FALSE LITERAL ");
            BuildToken(ItemOf(literals, 1));
        }
    } else if (id >= fn::ExtractDay && id <= fn::ExtractYear) {
        // The field comes from the id and is not an argument, so item 0 is the source value: the
        // id ExtractYear with item x gives EXTRACT(YEAR, x).
        Append(ExtractFieldText(id));
        Append(u", ");
        BuildToken(ItemOf(token, 0));
    } else if (id == fn::TrimBoth || id == fn::TrimLeading || id == fn::TrimTrailing) {
        Append(id == fn::TrimBoth ? u"BOTH " : id == fn::TrimLeading ? u"LEADING " : u"TRAILING ");
        BuildToken(ItemOf(token, 0));
        Append(u", ");
        BuildToken(ItemOf(token, 1));
    } else {
        for (int32_t i = 0; i < token->ItemCount(); ++i) {
            if (i > 0) {
                Append(u", ");
            }
            BuildToken(token->Item(i));
        }
    }
    Append(u")");
}

// Serves both GROUP BY and ORDER BY. Items 1 and 2 of an entry are its optional collation and
// direction.
void TWDBExprBuilder::BuildOrderList(const TWDBExprToken* list) {
    for (int32_t i = 0; i < list->ItemCount(); ++i) {
        if (i > 0) {
            Append(u", ");
        }
        const TWDBExprToken* entry = list->Item(i);
        BuildToken(entry);
        if (const TWDBExprToken* collate = ItemOf(entry, 1)) {
            Append(u" COLLATE ");
            BuildTokenText(ItemOf(collate, 0));
        }
        if (const TWDBExprToken* direction = ItemOf(entry, 2)) {
            // Without a direction node neither word is written, which keeps an entry that had none
            // as it was. A node of any subkind but Descending gives ASC.
            Append(direction->SubKind() == lt::Descending ? u" DESC" : u" ASC");
        }
    }
}

// Collects the conditions from two places, the tables of the FROM list (item 1 of each) and the
// query's own list (item 7), and joins them with AND. Join conditions are not among them:
// BuildFrom writes those after ON. UPDATE and DELETE use this method too.
void TWDBExprBuilder::BuildWhere(const TWDBExprToken* query) {
    bool first = true;
    auto add = [&](const TWDBExprToken* condition) {
        if (condition == nullptr) {
            return;
        }
        // WHERE is written with the first condition that is really there, so a query without
        // conditions gets no empty clause. With one condition on a table and two on the query the
        // result is WHERE c1 AND c2 AND c3.
        if (first) {
            NewLine();
            Append(u"WHERE ");
            first = false;
        } else {
            Append(u" AND ");
        }
        BuildToken(condition);
    };
    const TWDBExprToken* from = ItemOf(query, 6);
    for (int32_t i = 0; from != nullptr && i < from->ItemCount(); ++i) {
        const TWDBExprToken* conditions = ItemOf(from->Item(i), 1);
        for (int32_t c = 0; conditions != nullptr && c < conditions->ItemCount(); ++c) {
            add(conditions->Item(c));
        }
    }
    const TWDBExprToken* where = ItemOf(query, 7);
    for (int32_t c = 0; where != nullptr && c < where->ItemCount(); ++c) {
        add(where->Item(c));
    }
}

// The FROM list is flat and also holds the tables that joins bring in, while each join hangs on
// its joining table. For a joined to b, and c after a comma, the list is a, b, c: a is written
// with its join to b, b is skipped as an entry, and c follows after a comma.
void TWDBExprBuilder::BuildFrom(const TWDBExprToken* fromList) {
    NewLine();
    Append(u"FROM");
    bool firstTable = true;
    bool previousHadJoins = false;
    for (int32_t i = 0; i < fromList->ItemCount(); ++i) {
        const TWDBExprToken* table = fromList->Item(i);
        if (table == nullptr) {
            continue;
        }
        const TWDBExprToken* parentQuery = fromList->Parent();
        // A table that is the target of an inner or outer join has its name written by that join,
        // so writing it here too would name it twice. The search starts at the list's parent, so
        // the list must hang under its query.
        const bool joined = FindJoiningTable(parentQuery, lt::InnerJoin, table) != nullptr ||
                            FindJoiningTable(parentQuery, lt::LeftOuterJoin, table) != nullptr ||
                            FindJoiningTable(parentQuery, lt::RightOuterJoin, table) != nullptr;
        // A table reached by a comma join has to be an entry of its own, since the loop below
        // passes over comma joins.
        const bool written =
            !joined || FindJoiningTable(parentQuery, lt::CommaJoin, table) != nullptr;
        if (written) {
            if (!firstTable) {
                Append(u",");
            }
            if (previousHadJoins) {
                NewLine();
            } else {
                Append(u" ");
            }
            BuildTokenText(table);
            firstTable = false;
            previousHadJoins = false;
        }
        // Runs for tables that were not written as entries as well: with a joined to b and b
        // joined to c, the join to c hangs on b and is written when the loop reaches b.
        const TWDBExprToken* joins = ItemOf(table, 2);
        bool firstJoin = true;
        for (int32_t j = 0; joins != nullptr && j < joins->ItemCount(); ++j) {
            const TWDBExprToken* join = joins->Item(j);
            if (join == nullptr || join->SubKind() == lt::CommaJoin) {
                continue;
            }
            // The first join stays on the line of its table only if the table was just written
            // there; otherwise it starts a new line after the earlier joins.
            if (firstJoin && written) {
                Append(u" ");
            } else {
                NewLine();
            }
            firstJoin = false;
            previousHadJoins = true;
            Append(join->SubKind() == lt::LeftOuterJoin    ? u"LEFT OUTER JOIN "
                   : join->SubKind() == lt::RightOuterJoin ? u"RIGHT OUTER JOIN "
                                                           : u"INNER JOIN ");
            if (join->JoinedTable() != nullptr) {
                BuildTokenText(join->JoinedTable());
            }
            Append(u" ON");
            // The join's items are the conditions of its ON clause, all of which must hold.
            for (int32_t c = 0; c < join->ItemCount(); ++c) {
                if (c > 0) {
                    Append(u" AND");
                }
                Append(u" ");
                BuildToken(join->Item(c));
            }
        }
    }
}

// Writes a query clause by clause from fixed item places: 2 select list, 5 INTO, 6 FROM, 7 WHERE,
// 8 GROUP BY, 9 HAVING, 10 the next query of a set operation, 11 ORDER BY, and options from 12 on.
// An empty slot writes nothing, so the order of the code is the order of the SQL clauses.
void TWDBExprBuilder::BuildSelect(const TWDBExprToken* query, bool isSubQuery) {
    if (query == nullptr) {
        return;
    }
    // The set operator is stored on the query that comes after it. For "q1 UNION ALL q2", q2 is
    // item 10 of q1 and carries the UnionAll tag, so the nested call writes the operator before
    // q2; q1 has no tag or a tag of 0.
    if (const TWDBExprToken* tag = ItemOf(query, 1); tag != nullptr && tag->SubKind() != 0) {
        switch (tag->SubKind()) {
            case lt::Except:
                Append(u"EXCEPT");
                break;
            case lt::ExceptAll:
                Append(u"EXCEPT ALL");
                break;
            case lt::Intersect:
                Append(u"INTERSECT");
                break;
            case lt::IntersectAll:
                Append(u"INTERSECT ALL");
                break;
            case lt::Union:
                Append(u"UNION");
                break;
            case lt::UnionAll:
                Append(u"UNION ALL");
                break;
            default:
                break;
        }
        NewLine();
    }
    if (query->Parenthesized()) {
        Append(u"(");
    }
    const bool formatted = FFormatted;
    // Queries inside an expression are kept on one line whether the caller says so or the node's
    // subkind does. The former setting is saved above and restored at the end, so the outer query
    // keeps its line breaks.
    if (isSubQuery || query->SubKind() == lt::CorrelatedQuery ||
        query->SubKind() == lt::NestedQuery) {
        FFormatted = false;
    }
    const TWDBExprToken* selectList = ItemOf(query, 2);
    Append(selectList != nullptr && selectList->SubKind() == lt::SelectListDistinct
               ? u"SELECT DISTINCT"
               : u"SELECT ALL");
    bool firstColumn = true;
    for (int32_t i = 0; selectList != nullptr && i < selectList->ItemCount(); ++i) {
        const TWDBExprToken* column = selectList->Item(i);
        // Hidden columns are not part of the written SQL. The comma therefore depends on
        // firstColumn and not on the index: with a hidden column at index 0, the column at index 1
        // must not start with a comma.
        if (column == nullptr || column->Hidden()) {
            continue;
        }
        if (!firstColumn) {
            Append(u",");
        }
        firstColumn = false;
        NewLine();
        const TWDBExprToken* expr = ItemOf(column, 0);
        BuildToken(expr);
        if (!column->Alias().empty()) {
            // The grammar refuses AS after a wildcard but takes a bare alias there, so a
            // wildcard's alias is written without AS for the text to parse again.
            const bool wildcard = IsWildcardColumn(expr);
            Append(wildcard ? u" " : u" AS ");
            Append(QuoteIdentifier(column->Alias()));
        }
    }
    if (const TWDBExprToken* into = ItemOf(query, 5)) {
        NewLine();
        Append(u"INTO");
        for (int32_t i = 0; i < into->ItemCount(); ++i) {
            if (i > 0) {
                Append(u",");
            }
            Append(u" ");
            BuildTokenText(into->Item(i));
        }
    }
    if (const TWDBExprToken* from = ItemOf(query, 6)) {
        BuildFrom(from);
    }
    BuildWhere(query);
    if (const TWDBExprToken* group = ItemOf(query, 8)) {
        NewLine();
        Append(u"GROUP BY ");
        BuildOrderList(group);
    }
    if (const TWDBExprToken* having = ItemOf(query, 9)) {
        NewLine();
        Append(u"HAVING ");
        BuildToken(having);
    }
    if (const TWDBExprToken* next = ItemOf(query, 10)) {
        NewLine();
        // The rest of the chain comes before ORDER BY, because the order applies to the combined
        // result and belongs to the first query's node. The nested call also takes over
        // isSubQuery, so all parts are formatted alike.
        BuildSelect(next, isSubQuery);
    }
    if (const TWDBExprToken* order = ItemOf(query, 11)) {
        NewLine();
        Append(u"ORDER BY ");
        BuildOrderList(order);
    }
    // Everything from item 12 on is an option, told apart by its subkind and not by its place.
    for (int32_t i = 12; i < query->ItemCount(); ++i) {
        const TWDBExprToken* option = query->Item(i);
        if (option == nullptr) {
            continue;
        }
        NewLine();
        switch (option->SubKind()) {
            case lt::JoinOptimizeCosts:
                Append(u"JOINOPTIMIZECOSTS");
                break;
            case lt::NoJoinOptimize:
                Append(u"NOJOINOPTIMIZE");
                break;
            case lt::Range:
                Append(u"RANGE ");
                BuildToken(ItemOf(option, 0));
                // The upper bound is optional: bounds 1 and 10 give "RANGE 1 TO 10", and a lone 5
                // gives "RANGE 5".
                if (const TWDBExprToken* last = ItemOf(option, 1)) {
                    Append(u" TO ");
                    BuildToken(last);
                }
                break;
            default:
                break;
        }
    }
    FFormatted = formatted;
    if (query->Parenthesized()) {
        Append(u")");
    }
}

// The entry point for a whole text. Queries go to BuildSelect and other expressions to BuildToken;
// a statement node is written here for INSERT, UPDATE and DELETE, while other statement subkinds
// write nothing.
void TWDBExprBuilder::BuildStatement(const TWDBExprToken* token) {
    if (token == nullptr) {
        return;
    }
    if (token->Kind() == tk::Query) {
        BuildSelect(token, false);
        return;
    }
    if (token->Kind() != tk::Statement) {
        BuildToken(token);
        return;
    }
    const TWDBExprToken* query = ItemOf(token, 0);
    // A statement keeps its parts in a query node, with the target table as the first entry of the
    // FROM list. The three cases below pass it to BuildTokenText, which does not accept null, so
    // the tree must have it.
    const TWDBExprToken* table = ItemOf(ItemOf(query, 6), 0);
    switch (token->SubKind()) {
        case st::Insert: {
            NewLine();
            Append(u"INSERT INTO ");
            BuildTokenText(table);
            // In an INSERT the query's items are 2 the column list, 3 the values and 4 a source
            // query. If a source query is present it is written and the values are not looked at.
            const TWDBExprToken* columns = ItemOf(query, 2);
            if (columns != nullptr && columns->ItemCount() > 0) {
                NewLine();
                Append(u"(");
                for (int32_t i = 0; i < columns->ItemCount(); ++i) {
                    if (i > 0) {
                        Append(u", ");
                    }
                    BuildToken(columns->Item(i));
                }
                Append(u")");
            }
            if (const TWDBExprToken* source = ItemOf(query, 4)) {
                NewLine();
                BuildSelect(source, false);
            } else {
                NewLine();
                Append(u"VALUES ");
                const TWDBExprToken* values = ItemOf(query, 3);
                for (int32_t i = 0; values != nullptr && i < values->ItemCount(); ++i) {
                    if (i > 0) {
                        Append(u", ");
                    }
                    BuildToken(values->Item(i));
                }
            }
            return;
        }
        case st::Update: {
            NewLine();
            Append(u"UPDATE ");
            BuildTokenText(table);
            NewLine();
            Append(u"SET ");
            // Targets and values are two lists matched by index, so target i is set to value i.
            // The loop runs over the targets, and a surplus value would not be written.
            const TWDBExprToken* targets = ItemOf(query, 2);
            const TWDBExprToken* values = ItemOf(query, 3);
            for (int32_t i = 0; targets != nullptr && i < targets->ItemCount(); ++i) {
                if (i > 0) {
                    Append(u",");
                    NewLine();
                }
                BuildToken(targets->Item(i));
                Append(u" = ");
                BuildToken(ItemOf(values, i));
            }
            BuildWhere(query);
            return;
        }
        case st::Delete:
            NewLine();
            Append(u"DELETE FROM ");
            BuildTokenText(table);
            BuildWhere(query);
            return;
        default:
            return;
    }
}

// Suggests an index only where a row scan was left and the analysis named columns for it. For a
// row scan the scan text is the table's name. The optimizer empties the hint columns when it
// replaces an index scan because of its cost, so no index is suggested there.
void TWDBExprBuilder::BuildHint(const TWDBExprToken* token) {
    if (token == nullptr || token->ScanKind() != 0 || token->HintColumns().empty()) {
        return;
    }
    NewLine();
    NewLine();
    Append(
        FormatText(u"Hint: Create index(es) (%s) on column(s) %s for possible better performance",
                   {token->ScanText(), token->HintColumns()}));
}

// Writes how a condition is scanned, then its index hints. Nothing is written without a scan text,
// as for an AND or OR whose sides differ, nor for a condition that references no column, since no
// scan of the table depends on it.
void TWDBExprBuilder::BuildAnnotation(const TWDBExprToken* token) {
    if (token == nullptr || token->ScanText().empty() || !ReferencesColumns(token)) {
        return;
    }
    if (token->PartialLength() != 0) {
        Append(FormatText(u"Partial length match on %s char(s)",
                          {IntegerToStr(token->PartialLength())}));
        Append(u" ");
    }
    const std::u16string rows = IntegerToStr(token->RowCount());
    // The estimated cost is an amount of bytes, hence the size format. A row scan costs rows times
    // row size: 100 rows of 50 bytes give 5000 bytes.
    const std::u16string cost = ByteSizeToStr(token->EstimatedCost());
    switch (token->ScanKind()) {
        case 0:
            if (FWithStatistics) {
                // ScanEliminated holds the former scan kind, so a value other than 0 means that an
                // index scan was given up for this row scan, and the plan says so.
                Append(FormatText(token->ScanEliminated() != 0
                                      ? u"Row scan with one or more index scans eliminated due "
                                        u"to cost (%s): %s rows, %s estimated cost"
                                      : u"Row scan (%s): %s rows, %s estimated cost",
                                  {token->ScanText(), rows, cost}));
            } else {
                Append(FormatText(token->ScanEliminated() != 0
                                      ? u"Row scan with one or more index scans eliminated due "
                                        u"to cost (%s)"
                                      : u"Row scan (%s)",
                                  {token->ScanText()}));
            }
            break;
        case 2:
            Append(FWithStatistics ? FormatText(u"Index scan (%s): %s keys, %s estimated cost",
                                                {token->ScanText(), rows, cost})
                                   : FormatText(u"Index scan (%s)", {token->ScanText()}));
            break;
        default:
            break;
    }
    const bool andOr = token->Kind() == tk::BinaryOperator &&
                       (token->SubKind() == op::And || token->SubKind() == op::Or);
    // A single condition carries its own hint columns; an AND or OR needs the choice below between
    // one common hint and one for each side.
    if (!andOr) {
        BuildHint(token);
        return;
    }
    const TWDBExprToken* left = token->Left();
    const TWDBExprToken* right = token->Right();
    // With the same scan on both sides the merged node already holds the columns of both, for
    // example "a,b", so one hint covers them and writing each side would repeat the table. This
    // comparison is exact while MergeScanText ignores case, so names that differ only in case get
    // a hint for each side.
    if (left != nullptr && right != nullptr && left->ScanKind() == right->ScanKind() &&
        left->ScanText() == right->ScanText()) {
        BuildHint(token);
    } else {
        BuildHint(left);
        BuildHint(right);
    }
}

}  // namespace wrendb
