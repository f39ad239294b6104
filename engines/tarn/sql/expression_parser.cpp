/*
 * Turns expression text into a tree of TExpToken nodes by recursive descent. NextToken keeps one
 * current token; the Parse methods test it, consume what they accept and leave the first token
 * they can't use for their caller. Precedence is the call order: OR, AND, NOT, predicates,
 * additive, multiplicative, unary, primary. After SetText a caller has to call NextToken before
 * parsing. The flags argument travels down and says which constructs are allowed. MarkToken and
 * NewToken share one mark that nested parsing overwrites, so a node is made before its right
 * operand or arguments are parsed.
 */
#include "engines/tarn/sql/expression_parser.h"

// Design notes
//
// Lexer. Blanks (characters 1..32) and comments ("--" to the end of the line, "/* ... */") are
// skipped before every token; the position before them is kept (FBeforeBlanks) so that the raw
// texts of marks end at the last consumed token. Two-character operators ("<>", "<=", "||")
// are recognised by the grammar from consecutive one-character tokens, so blanks inside them
// are allowed and kept in the node's text.
//
// Positions. A column is the offset from the start of its line plus the column base, which is
// the caller's first column on the first line and 1 after every line break. The node mark
// stores its line and column when it is set, since the base may change before it is used.
//
// Nesting. Every level that recurses into a full expression (parentheses, function arguments,
// unary operators) counts one nesting level, and each node records the height of its subtree
// in Depth while it is built; both are capped at kMaxExpressionDepth so that hostile texts get
// the invalid-expression error instead of a stack overflow in the parser, the verifier, the
// evaluator or FreeExpTokenTree. Filter optimization later reuses Depth for its own purpose.

#include <algorithm>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/field_keys.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/core/value_conversions.h"
#include "engines/tarn/sql/custom_function.h"
#include "engines/tarn/sql/expression_host.h"

namespace tarn {

// Counts one nesting level for the life of a scope.
class TNestingGuard {
public:
    // EnterNesting can raise. A constructor that throws gets no destructor call, so EnterNesting
    // has to take back its own count in that case.
    explicit TNestingGuard(TExpressionParser& parser) : FParser(parser) { parser.EnterNesting(); }
    // Also runs while an error unwinds the stack, which keeps FNesting balanced when a parse is
    // abandoned halfway.
    ~TNestingGuard() { --FParser.FNesting; }

private:
    TExpressionParser& FParser;
};

namespace {

// Bytes 128 to 254 count as letters, so names with accented or multi-byte characters need no
// quoting. The parameter is unsigned because such bytes would be negative in a signed char and
// fail the range test.
bool IsIdentStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

// Digits and the three signs are allowed after the first character: A$1 is one token, while 1A is
// read as the integer 1 followed by the name A.
bool IsIdentPart(unsigned char c) {
    return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '!' || c == '$' || c == '@';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Compares without regard to case for the letters a to z alone; other bytes must match exactly. No
// locale is involved, so keywords are recognised the same way on every system.
bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') {
            x = static_cast<unsigned char>(x - 32);
        }
        if (y >= 'a' && y <= 'z') {
            y = static_cast<unsigned char>(y - 32);
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// The subtree height of a freshly built node, from its operands' heights.
int32_t HeightOf(const TExpToken* node) {
    // A node without operands gets 1. In a + b * c the columns have height 1, the product 2 and
    // the sum 3. The operands' Depth must be set before this runs, which is why nodes made by hand
    // get Depth 1.
    int32_t h = 0;
    if (node->Left != nullptr) {
        h = std::max(h, node->Left->Depth);
    }
    if (node->Right != nullptr) {
        h = std::max(h, node->Right->Depth);
    }
    for (const TExpToken* arg : node->Arguments) {
        // Argument slots may be null and then add nothing to the height.
        if (arg != nullptr) {
            h = std::max(h, arg->Depth);
        }
    }
    return h + 1;
}

}  // namespace

// How a built-in function's arguments are written.
enum class TFunctionForm : uint8_t {
    Aggregate,       // ( expr ); COUNT ( expr with star ); LIST ( expr [, expr] )
    One,             // ( expr )
    OnePrimary,      // ( primary )
    Two,             // ( expr SEP|, expr )
    TwoPrimary,      // ( expr SEP|, primary )
    TwoComma,        // ( expr , expr )
    Substring,       // ( expr FROM|, expr [ FOR|, expr ] )
    Replace,         // ( expr WITH|, expr IN|, expr )
    Cast,            // ( full AS|, type )
    Trim,            // ( LEADING|TRAILING|BOTH primary FROM|, expr )
    ShortTrim,       // ( expr ) with a made one-blank argument 0
    Extract,         // ( part FROM|, expr )
    RoundLike,       // ( expr [ TO|, primary ] )
    OptionalParens,  // [ ( ) ]
    Rand,            // [ ( [ RANGE ] expr ) | ( ) ]
    IfLike,          // ( full THEN|, full ELSE|, full )
    NullIf,          // ( full , full )
    Coalesce,        // ( full { , full } )
    Case,
};

// One row of the built-in function table. ParseFunction copies Code, Type, SubType and Size into
// the new node before it reads the arguments, and Form picks the branch that reads them.
struct TFunctionSyntax {
    const char* Name;
    uint8_t Code;
    TFunctionForm Form;
    uint8_t Type;  // preset value type
    uint8_t SubType;
    int32_t Size;           // preset size (0: none)
    const char* Separator;  // keyword of the first separator
    const char* SeparatorError;
};

namespace {

// Rows with the same code are spellings of one function, such as LCASE and LOWER. A zero Type or
// Size presets nothing. ParseFunction reads the two separator columns for the Two and TwoPrimary
// forms; its other forms name their separators in their own branch, so a change to those rows
// alone leaves the grammar as it was.
constexpr TFunctionSyntax kFunctions[] = {
    {"SUM", ec::Sum, TFunctionForm::Aggregate, 0, 0, 0, nullptr, nullptr},
    {"RUNSUM", ec::RunSum, TFunctionForm::Aggregate, 0, 0, 0, nullptr, nullptr},
    {"AVG", ec::Avg, TFunctionForm::Aggregate, 0, 0, 0, nullptr, nullptr},
    {"STDDEV", ec::StdDev, TFunctionForm::Aggregate, 0, 0, 0, nullptr, nullptr},
    {"MIN", ec::Min, TFunctionForm::Aggregate, 0, 0, 0, nullptr, nullptr},
    {"MAX", ec::Max, TFunctionForm::Aggregate, 0, 0, 0, nullptr, nullptr},
    {"COUNT", ec::Count, TFunctionForm::Aggregate, 0, 0, 0, nullptr, nullptr},
    {"LIST", ec::List, TFunctionForm::Aggregate, 0, 0, 0, nullptr, nullptr},
    {"LOWER", ec::Lower, TFunctionForm::One, vtString, 0, 0, nullptr, nullptr},
    {"LCASE", ec::Lower, TFunctionForm::One, vtString, 0, 0, nullptr, nullptr},
    {"UPPER", ec::Upper, TFunctionForm::One, vtString, 0, 0, nullptr, nullptr},
    {"UCASE", ec::Upper, TFunctionForm::One, vtString, 0, 0, nullptr, nullptr},
    {"LEFT", ec::Left, TFunctionForm::Two, vtString, 0, 0, "FOR", "FOR or ,"},
    {"RIGHT", ec::Right, TFunctionForm::Two, vtString, 0, 0, "FOR", "FOR or ,"},
    {"REPEAT", ec::Repeat, TFunctionForm::Two, vtString, 0, 0, "FOR", "FOR or ,"},
    {"CONCAT", ec::Concat, TFunctionForm::Two, vtString, 0, 0, "WITH", "WITH or ,"},
    {"LENGTH", ec::Length, TFunctionForm::One, vtInteger, 0, 4, nullptr, nullptr},
    {"SUBSTRING", ec::Substring, TFunctionForm::Substring, vtString, 0, 0, "FROM", "FROM or ,"},
    {"REPLACE", ec::Replace, TFunctionForm::Replace, vtString, 0, 0, "WITH", "WITH or ,"},
    {"POS", ec::Pos, TFunctionForm::Two, vtInteger, 0, 4, "IN", "IN or ,"},
    {"POSITION", ec::Pos, TFunctionForm::Two, vtInteger, 0, 4, "IN", "IN or ,"},
    {"OCCURS", ec::Occurs, TFunctionForm::Two, vtInteger, 0, 4, "IN", "IN or ,"},
    {"CAST", ec::Cast, TFunctionForm::Cast, 0, 0, 0, "AS", "AS or ,"},
    {"TRIM", ec::AllTrim, TFunctionForm::Trim, vtString, 0, 0, "FROM", "FROM or ,"},
    {"ALLTRIM", ec::AllTrim, TFunctionForm::ShortTrim, vtString, 0, 0, nullptr, nullptr},
    {"LTRIM", ec::LTrim, TFunctionForm::ShortTrim, vtString, 0, 0, nullptr, nullptr},
    {"RTRIM", ec::RTrim, TFunctionForm::ShortTrim, vtString, 0, 0, nullptr, nullptr},
    {"EXTRACT", ec::ExtractYear, TFunctionForm::Extract, vtInteger, 0, 4, "FROM", "FROM or ,"},
    {"YEARSFROMMSECS", ec::YearsFromMSecs, TFunctionForm::One, vtInteger, 0, 4, nullptr, nullptr},
    {"DAYSFROMMSECS", ec::DaysFromMSecs, TFunctionForm::One, vtInteger, 0, 4, nullptr, nullptr},
    {"HOURSFROMMSECS", ec::HoursFromMSecs, TFunctionForm::One, vtInteger, 0, 4, nullptr, nullptr},
    {"MINSFROMMSECS", ec::MinsFromMSecs, TFunctionForm::One, vtInteger, 0, 4, nullptr, nullptr},
    {"SECSFROMMSECS", ec::SecsFromMSecs, TFunctionForm::One, vtInteger, 0, 4, nullptr, nullptr},
    {"MSECSFROMMSECS", ec::MSecsFromMSecs, TFunctionForm::One, vtInteger, 0, 4, nullptr, nullptr},
    {"ABS", ec::Abs, TFunctionForm::One, 0, 0, 0, nullptr, nullptr},
    {"ROUND", ec::Round, TFunctionForm::RoundLike, 0, 0, 0, "TO", nullptr},
    {"TRUNCATE", ec::Truncate, TFunctionForm::RoundLike, 0, 0, 0, "TO", nullptr},
    {"TRUNC", ec::Truncate, TFunctionForm::RoundLike, 0, 0, 0, "TO", nullptr},
    {"MOD", ec::Mod, TFunctionForm::TwoComma, 0, 0, 0, nullptr, nullptr},
    {"ACOS", ec::ACos, TFunctionForm::One, vtFloat, 0, 8, nullptr, nullptr},
    {"ASIN", ec::ASin, TFunctionForm::One, vtFloat, 0, 8, nullptr, nullptr},
    {"ATAN", ec::ATan, TFunctionForm::One, vtFloat, 0, 8, nullptr, nullptr},
    {"COS", ec::Cos, TFunctionForm::One, vtFloat, 0, 8, nullptr, nullptr},
    {"COT", ec::Cot, TFunctionForm::One, vtFloat, 0, 8, nullptr, nullptr},
    {"DEGREES", ec::Degrees, TFunctionForm::One, vtFloat, 0, 8, nullptr, nullptr},
    {"EXP", ec::Exp, TFunctionForm::One, vtFloat, 0, 8, nullptr, nullptr},
    {"LOG", ec::Log, TFunctionForm::One, vtFloat, 0, 8, nullptr, nullptr},
    {"LOG10", ec::Log10, TFunctionForm::One, vtFloat, 0, 8, nullptr, nullptr},
    {"RADIANS", ec::Radians, TFunctionForm::One, vtFloat, 0, 8, nullptr, nullptr},
    {"SIN", ec::Sin, TFunctionForm::One, vtFloat, 0, 8, nullptr, nullptr},
    {"SQRT", ec::Sqrt, TFunctionForm::One, vtFloat, 0, 8, nullptr, nullptr},
    {"TAN", ec::Tan, TFunctionForm::One, vtFloat, 0, 8, nullptr, nullptr},
    {"ATAN2", ec::ATan2, TFunctionForm::TwoComma, vtFloat, 0, 8, nullptr, nullptr},
    {"CEILING", ec::Ceiling, TFunctionForm::One, vtLargeInt, 0, 8, nullptr, nullptr},
    {"CEIL", ec::Ceiling, TFunctionForm::One, vtLargeInt, 0, 8, nullptr, nullptr},
    {"FLOOR", ec::Floor, TFunctionForm::One, vtLargeInt, 0, 8, nullptr, nullptr},
    {"PI", ec::Pi, TFunctionForm::OptionalParens, vtFloat, 0, 8, nullptr, nullptr},
    {"POWER", ec::Power, TFunctionForm::Two, vtFloat, 0, 8, "TO", "TO or ,"},
    {"RAND", ec::Rand, TFunctionForm::Rand, vtFloat, 0, 8, nullptr, nullptr},
    {"SIGN", ec::Sign, TFunctionForm::One, vtInteger, 0, 4, nullptr, nullptr},
    {"IF", ec::If, TFunctionForm::IfLike, 0, 0, 0, "THEN", "THEN or ,"},
    {"IFNULL", ec::IfNull, TFunctionForm::IfLike, 0, 0, 0, "THEN", "THEN or ,"},
    {"NULLIF", ec::NullIf, TFunctionForm::NullIf, 0, 0, 0, nullptr, ","},
    {"COALESCE", ec::Coalesce, TFunctionForm::Coalesce, 0, 0, 0, nullptr, nullptr},
    {"CASE", ec::Case, TFunctionForm::Case, 0, 0, 0, nullptr, nullptr},
    {"TEXTSEARCH", ec::TextSearch, TFunctionForm::TwoPrimary, vtBoolean, 0, 2, "IN", "IN or ,"},
    {"TEXTOCCURS", ec::TextOccurs, TFunctionForm::TwoPrimary, vtWord, 0, 2, "IN", "IN or ,"},
    {"LASTAUTOINC", ec::LastAutoInc, TFunctionForm::OnePrimary, vtInteger, 0, 4, nullptr, nullptr},
    {"IDENT_CURRENT", ec::IdentCurrent, TFunctionForm::OnePrimary, vtInteger, 0, 4, nullptr,
     nullptr},
    {"CURRENT_DATE", ec::CurrentDate, TFunctionForm::OptionalParens, vtDate, 0, 4, nullptr,
     nullptr},
    {"CURRENT_TIME", ec::CurrentTime, TFunctionForm::OptionalParens, vtTime, 0, 4, nullptr,
     nullptr},
    {"CURRENT_TIMESTAMP", ec::CurrentTimeStamp, TFunctionForm::OptionalParens, vtTimeStamp, 0, 8,
     nullptr, nullptr},
    {"CURRENT_GUID", ec::CurrentGuid, TFunctionForm::OptionalParens, vtString, stGuid, 39, nullptr,
     nullptr},
};

// Returns a pointer into the static table, valid for the whole run, or nullptr when the word is
// not a built-in function.
const TFunctionSyntax* FindFunction(std::string_view name) {
    for (const TFunctionSyntax& f : kFunctions) {
        if (SameWord(name, f.Name)) {
            return &f;
        }
    }
    return nullptr;
}

// The order matters: ParseFunction adds the index to ec::ExtractYear to get the node's code, so
// these names must stand in the order of the codes. MONTH, at index 1, becomes ExtractYear + 1.
constexpr const char* kExtractParts[] = {"YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
                                         "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};

}  // namespace

TExpressionParser::TExpressionParser(TExpressionHost* owner) : Owner(owner) {}

TExpressionParser::~TExpressionParser() {
    Clear();
}

// Clear runs before the copy, so text must not be a view of this parser's own buffer. No token is
// read here: the current token is tokEnd until the caller calls NextToken. A first line and column
// other than 1 make errors point into a larger text that the expression was taken from.
void TExpressionParser::SetText(std::string_view text, int32_t firstLine, int32_t firstColumn) {
    Clear();
    // The text ends at its first zero byte, as a zero-terminated copy would.
    size_t zero = text.find('\0');
    FText.assign(text.substr(0, zero));
    FLine = firstLine;
    FColumnBase = firstColumn;
    FMarkLine = firstLine;
    FMarkColumn = firstColumn;
}

// Resets the text, the positions, the marks and the nesting count. Owner, Query, Context and the
// names used in error messages keep their values, so they carry over from one SetText to the next.
void TExpressionParser::Clear() {
    FText.clear();
    FPos = FTokenStart = FQuotedEnd = FMarkPos = FTextMark = FExpressionMark = FBeforeBlanks = 0;
    FLineStart = 0;
    FTokenKind = tokEnd;
    FLine = 1;
    FColumnBase = 1;
    FMarkLine = 1;
    FMarkColumn = 1;
    FNesting = 0;
}

// Takes the offset of the first character after the break. Any code that moves FPos over a line
// break has to call this, or later lines and columns in nodes and errors would be wrong.
void TExpressionParser::NewLine(size_t afterBreak) {
    ++FLine;
    FLineStart = afterBreak;
    FColumnBase = 1;
}

// With a first column of 5, offset 3 on the first line gives 3 - 0 + 5 = 8. Once a break has set
// FLineStart to 20, offset 22 gives 22 - 20 + 1 = 3. The result is right just for positions on the
// current line, since FLineStart knows no earlier one.
int32_t TExpressionParser::ColumnOf(size_t pos) const {
    return static_cast<int32_t>(pos - FLineStart) + FColumnBase;
}

// Loops because blanks and comments can alternate; it ends when a pass finds neither. FPos is then
// at the first character of the next token or at the end of the text.
void TExpressionParser::SkipBlanks() {
    for (;;) {
        while (!AtEnd(FPos) && static_cast<unsigned char>(FText[FPos]) <= 32) {
            char c = FText[FPos];
            if (c == '\r') {
                // A carriage return and the line feed after it are one break. A carriage return
                // alone is a break too, so the three common line endings count alike.
                size_t next = FPos + 1;
                if (At(next) == '\n') {
                    ++next;
                }
                NewLine(next);
                FPos = next;
                continue;
            }
            if (c == '\n') {
                NewLine(FPos + 1);
            }
            ++FPos;
        }
        if (At(FPos) == '-' && At(FPos + 1) == '-') {
            // Stops in front of the break instead of consuming it, so the blank loop above counts
            // the line on the next pass. Two adjacent minus signs start a comment even between
            // operands: 5--3 is read as 5.
            while (!AtEnd(FPos) && FText[FPos] != '\r' && FText[FPos] != '\n') {
                ++FPos;
            }
            continue;
        }
        if (At(FPos) == '/' && At(FPos + 1) == '*') {
            size_t p = FPos + 2;
            for (;;) {
                if (AtEnd(p)) {
                    // The current token is still the previous one: the message quotes the text
                    // from its start to the end of the text.
                    FPos = p;
                    ExpectedError("/");
                }
                if (FText[p] == '*' && At(p + 1) == '/') {
                    p += 2;
                    break;
                }
                if (FText[p] == '\r') {
                    size_t next = p + 1;
                    if (At(next) == '\n') {
                        ++next;
                    }
                    NewLine(next);
                    p = next;
                    continue;
                }
                if (FText[p] == '\n') {
                    NewLine(p + 1);
                }
                ++p;
            }
            FPos = p;
            continue;
        }
        break;
    }
}

// Moves to the next token and returns its kind. Afterwards FTokenStart and FPos enclose the token,
// and FBeforeBlanks is the end of the token before it. At the end of the text it gives tokEnd with
// an empty token, and further calls give the same.
uint8_t TExpressionParser::NextToken() {
    FBeforeBlanks = FPos;
    SkipBlanks();
    FTokenStart = FPos;
    if (AtEnd(FPos)) {
        FTokenKind = tokEnd;
        return FTokenKind;
    }
    unsigned char c = static_cast<unsigned char>(FText[FPos]);
    if (IsIdentStart(c)) {
        ++FPos;
        while (!AtEnd(FPos) && IsIdentPart(static_cast<unsigned char>(FText[FPos]))) {
            ++FPos;
        }
        FTokenKind = tokIdentifier;
    } else if (c == '#') {
        // Takes the digits without checking them. A lone # or a number that is too large is
        // refused later, in ParseConstant.
        ++FPos;
        while (IsDigit(At(FPos))) {
            ++FPos;
        }
        FTokenKind = tokCharConst;
    } else if (c == '\'' || c == '"' || c == '[') {
        // The closing character is the opening one, except that a bracket is closed by its
        // counterpart. Quoted tokens cannot run over a line break.
        char close = c == '[' ? ']' : static_cast<char>(c);
        size_t p = FPos + 1;
        for (;;) {
            if (AtEnd(p) || FText[p] == '\r' || FText[p] == '\n') {
                FTokenKind = c == '\'' ? tokString : (c == '"' ? tokQuotedName : tokBracketName);
                FPos = p - 1;
                ExpectedError(std::string(1, close));
            }
            if (FText[p] == close) {
                // A doubled quote stands for the quote itself, so both are skipped and the token
                // goes on: 'it''s' is one token. Bracketed names have no such escape, and their
                // first closing bracket ends them.
                if (close != ']' && At(p + 1) == close) {
                    p += 2;
                    continue;
                }
                ++p;
                break;
            }
            ++p;
        }
        FPos = p;
        // GetTokenValue uses this end to leave out the closing quote.
        FQuotedEnd = p;
        FTokenKind = c == '\'' ? tokString : (c == '"' ? tokQuotedName : tokBracketName);
    } else if (IsDigit(static_cast<char>(c))) {
        // The scan is generous: 1.2.3 or 1E is taken as one real token, and ParseConstant decides
        // whether it is a number. A sign belongs to the token just after an exponent letter, so
        // 1E+5 is one token and 1+5 is three.
        bool real = false;
        ++FPos;
        for (;;) {
            char d = At(FPos);
            if (IsDigit(d)) {
                ++FPos;
            } else if (d == '.' || d == 'E' || d == 'e') {
                real = true;
                ++FPos;
                if ((d == 'E' || d == 'e') && (At(FPos) == '+' || At(FPos) == '-')) {
                    ++FPos;
                }
            } else {
                break;
            }
        }
        FTokenKind = real ? tokReal : tokInteger;
    } else if (c == '.' && IsDigit(At(FPos + 1))) {
        // A point starts a number when a digit follows it. For that reason T.5 is the name T and
        // the number .5, not a qualified column.
        ++FPos;
        for (;;) {
            char d = At(FPos);
            if (IsDigit(d)) {
                ++FPos;
            } else if (d == 'E' || d == 'e') {
                ++FPos;
                if (At(FPos) == '+' || At(FPos) == '-') {
                    ++FPos;
                }
            } else {
                break;
            }
        }
        FTokenKind = tokReal;
    } else {
        ++FPos;
        // Any other character is a token whose kind is the character itself, which lets the
        // grammar compare FTokenKind directly with '(' or ','.
        FTokenKind = c;
    }
    return FTokenKind;
}

std::string TExpressionParser::GetTokenText() const {
    return FText.substr(FTokenStart, FPos - FTokenStart);
}

// Runs from the mark to the end of the current token, that token included. With the mark at NOT
// and IN current, the result is "NOT IN", with the blanks as they were written. GetMarkedText, in
// contrast, stops before the current token.
std::string TExpressionParser::GetMarkedTokenText() const {
    return FPos >= FMarkPos ? FText.substr(FMarkPos, FPos - FMarkPos) : std::string();
}

// Gives the token without its delimiters. For 'it''s' at offset 0, FQuotedEnd is 7 and the raw
// value is the 5 characters from offset 1; DequoteString then gets the quote character for strings
// and a zero for other kinds.
std::string TExpressionParser::GetTokenValue() const {
    std::string raw;
    if (FTokenKind == tokString || FTokenKind == tokQuotedName || FTokenKind == tokBracketName) {
        // The lower limit keeps the length from going below zero when FQuotedEnd still belongs to
        // an earlier token.
        size_t end = FQuotedEnd > FTokenStart + 1 ? FQuotedEnd - 1 : FTokenStart + 1;
        raw = FText.substr(FTokenStart + 1, end - (FTokenStart + 1));
    } else {
        raw = GetTokenText();
    }
    return DequoteString(FTokenKind == tokString ? '\'' : '\0', raw);
}

bool TExpressionParser::IsNameToken() const {
    return FTokenKind == tokIdentifier || FTokenKind == tokBracketName ||
           FTokenKind == tokQuotedName;
}

// A name in quotes or brackets is not a keyword, so a column called "AND" or [IN] can be written
// that way.
bool TExpressionParser::TokenIsKeyword(std::string_view word) const {
    return FTokenKind == tokIdentifier && SameWord(GetTokenValue(), word);
}

// Consumes the token if it has the given kind, and otherwise leaves everything as it was. Used for
// optional parts and for lists that continue after a comma.
bool TExpressionParser::Accept(uint8_t kind) {
    if (FTokenKind != kind) {
        return false;
    }
    NextToken();
    return true;
}

// Checks the current token without consuming it; Consume does both. The message is built from the
// kind as a character, so this is meant for one-character tokens.
void TExpressionParser::Require(uint8_t kind) {
    if (FTokenKind != kind) {
        ExpectedError(std::string(1, static_cast<char>(kind)));
    }
}

void TExpressionParser::Consume(uint8_t kind) {
    Require(kind);
    NextToken();
}

// Checks without consuming, so the caller still has to call NextToken to get past the word.
void TExpressionParser::ExpectKeyword(std::string_view word) {
    if (!TokenIsKeyword(word)) {
        ExpectedNameError(word, false);
    }
}

// There is one such mark, and the grammar methods overwrite it constantly. A caller that needs it
// after parsing an operand has to take what it wants first, usually through NewToken.
void TExpressionParser::MarkToken() {
    FMarkPos = FTokenStart;
    FMarkLine = FLine;
    FMarkColumn = GetTokenColumn();
}

int32_t TExpressionParser::GetTokenColumn() const {
    return ColumnOf(FTokenStart);
}

// Independent of the token mark, which is the one the Parse methods here move, so it can be held
// while a whole expression is parsed.
void TExpressionParser::MarkText() {
    FTextMark = FTokenStart;
}

// The current token is not included. For "a + b , c" marked at a, with the comma current,
// FBeforeBlanks is 5 and the result is "a + b". Empty when nothing has been consumed since the
// mark.
std::string TExpressionParser::GetMarkedText() const {
    return FBeforeBlanks > FTextMark ? FText.substr(FTextMark, FBeforeBlanks - FTextMark)
                                     : std::string();
}

void TExpressionParser::MarkExpressionText() {
    FExpressionMark = FTokenStart;
}

// Uses a mark of its own, so an expression's text can be taken inside a range held by MarkText.
std::string TExpressionParser::GetExpressionText() const {
    std::string s = FBeforeBlanks > FExpressionMark
                        ? FText.substr(FExpressionMark, FBeforeBlanks - FExpressionMark)
                        : std::string();
    return RemoveLineBreaks(s);
}

// The node's text runs from the mark to the end of the current token, so the call has to come
// after the last token of an operator or name is current and before NextToken moves on. Kind, code
// and types are left to the caller, which also owns the node.
TExpToken* TExpressionParser::NewToken() {
    auto* node = new TExpToken;
    node->Text = GetMarkedTokenText();
    node->Line = FMarkLine;
    node->Column = FMarkColumn;
    node->Query = Query;
    node->Depth = 1;
    return node;
}

// --- Errors -----------------------------------------------------------------------------------

void TExpressionParser::RaiseParseError(const std::string& message, int32_t line, int32_t column) {
    // Every error raised by the helpers below passes through here, so the database, the table and
    // ErrorCode are added in one place.
    TErrorContext context;
    context.Database = DatabaseName;
    context.Table = TableName;
    context.Message = message;
    context.Line = static_cast<uint32_t>(line);
    context.Column = static_cast<uint32_t>(column);
    RaiseError(ErrorCode, context);
}

// Tells the error methods whether there is a token to quote. If not, they report something missing
// rather than something unexpected.
bool TExpressionParser::TokenStartsAtBreak() const {
    char c = At(FTokenStart);
    return AtEnd(FTokenStart) || c == '\r' || c == '\n';
}

// For a missing character such as a closing parenthesis: ABS(1 at the end of the text reports a
// missing ")", while ABS(1 2 reports that 2 was found in its place. The position is that of the
// current token.
void TExpressionParser::ExpectedError(std::string_view character) {
    std::string what(character);
    if (TokenStartsAtBreak()) {
        RaiseParseError("Missing " + what + " in " + Context, FLine, GetTokenColumn());
    }
    RaiseParseError("Expected " + what + " but instead found " + GetTokenText() + " in " + Context,
                    FLine, GetTokenColumn());
}

// The counterpart of ExpectedError for words and descriptions. With fromMark, the position is the
// mark's and the quoted text runs from there through the current token; without it, the current
// token alone is reported.
void TExpressionParser::ExpectedNameError(std::string_view name, bool fromMark) {
    std::string what(name);
    int32_t line = fromMark ? FMarkLine : FLine;
    int32_t column = fromMark ? FMarkColumn : GetTokenColumn();
    if (AtEnd(FTokenStart)) {
        RaiseParseError("Missing " + what + " in " + Context, line, column);
    }
    std::string token = fromMark ? GetMarkedTokenText() : GetTokenText();
    RaiseParseError("Expected " + what + " but instead found " + token + " in " + Context, line,
                    column);
}

void TExpressionParser::InvalidExpressionError(bool fromMark) {
    std::string token = fromMark ? GetMarkedTokenText() : GetTokenText();
    RaiseParseError("Invalid expression " + token + " found " + " in " + Context,
                    fromMark ? FMarkLine : FLine, fromMark ? FMarkColumn : GetTokenColumn());
}

// Called once an operator has been seen after an operand, where a star can no longer stand. It has
// to run before MarkToken: the mark is still at the star then, and the error points there. A null
// node passes.
void TExpressionParser::CheckNotStar(const TExpToken* node) {
    if (node != nullptr && node->Kind == tkColumn && node->ColumnName == "*") {
        InvalidExpressionError(true);
    }
}

void TExpressionParser::EnterNesting() {
    if (++FNesting > kMaxExpressionDepth) {
        // Undone here because the guard's destructor does not run when its constructor raises.
        --FNesting;
        InvalidExpressionError(false);
    }
}

// --- Grammar ----------------------------------------------------------------------------------

namespace {

// Applied to right operands and arguments. The first operand keeps the caller's flag, since a lone
// star can be told from the start of an operation only after the next token is read.
constexpr uint8_t NoStar(uint8_t flags) {
    return static_cast<uint8_t>(flags & ~pfStar);
}

}  // namespace

// Links node over left and right, computing its height; raises when the tree gets too deep.
#define TARN_LINK_HEIGHT(node)                     \
    do {                                           \
        (node)->Depth = HeightOf(&*(node));        \
        if ((node)->Depth > kMaxExpressionDepth) { \
            InvalidExpressionError(false);         \
        }                                          \
    } while (0)

// Entry point for a full expression and the level that parentheses, CASE parts and several
// functions come back to. On return the current token is the first one that does not belong to the
// expression; checking it is up to the caller.
TExpToken* TExpressionParser::ParseExpression(uint8_t flags) {
    TNestingGuard nesting(*this);
    return ParseLogical(flags, "OR", ec::Or, &TExpressionParser::ParseAnd);
}

TExpToken* TExpressionParser::ParseAnd(uint8_t flags) {
    return ParseLogical(flags, "AND", ec::And, &TExpressionParser::ParseNot);
}

// Builds a left-leaning tree: a OR b OR c becomes (a OR b) OR c. The operand argument is the
// method for the next tighter level, so OR and AND share this loop.
TExpToken* TExpressionParser::ParseLogical(uint8_t flags, std::string_view keyword, uint8_t code,
                                           TExpToken* (TExpressionParser::*operand)(uint8_t)) {
    TExpTokenTree tree((this->*operand)(flags));
    while (TokenIsKeyword(keyword)) {
        CheckNotStar(tree.get());
        MarkToken();
        // Made while the keyword is still the current token, so that the node's text is the
        // keyword alone.
        TExpTokenTree node(NewToken());
        node->Kind = tkBinary;
        node->Code = code;
        node->DataType = vtBoolean;
        node->DataSize = 2;
        NextToken();
        // The left tree is handed over before the right operand is parsed. If that raises, node
        // frees both itself and the left tree.
        node->Left = tree.release();
        node->Right = (this->*operand)(NoStar(flags));
        // A long chain does not deepen the parser's recursion, since this is a loop, but each turn
        // makes the tree one level higher: three terms give height 3. The nesting count can't see
        // that, so the height is checked here as well.
        TARN_LINK_HEIGHT(node);
        tree = std::move(node);
    }
    return tree.release();
}

// NOT takes a whole predicate as its operand, so NOT a = b means NOT (a = b), and in NOT a AND b
// it covers a alone.
TExpToken* TExpressionParser::ParseNot(uint8_t flags) {
    if (!TokenIsKeyword("NOT")) {
        return ParsePredicate(flags);
    }
    TNestingGuard nesting(*this);
    MarkToken();
    TExpTokenTree node(NewToken());
    node->Kind = tkUnary;
    node->Code = ec::Not;
    node->DataType = vtBoolean;
    node->DataSize = 2;
    NextToken();
    node->Left = ParsePredicate(NoStar(flags));
    TARN_LINK_HEIGHT(node);
    return node.release();
}

// Reads the parenthesised part of IN into node, whose argument 0 must already be the tested value.
// Both forms come back to the closing parenthesis below. The node returned is the one passed in,
// still owned by the caller.
TExpToken* TExpressionParser::ParseInOperand(uint8_t flags, TExpToken* node, bool negated) {
    // Current token: "(".
    Consume('(');
    if (TokenIsKeyword("SELECT")) {
        if ((flags & pfSubQueries) == 0) {
            InvalidExpressionError(false);
        }
        // A missing query and a host that declines get the same error as a place where sub-queries
        // are not allowed.
        TExpressionHost* sub = Query != nullptr ? Query->NewInSubQuery() : nullptr;
        if (sub == nullptr) {
            InvalidExpressionError(false);
        }
        node->Code = negated ? ec::NotInSubQuery : ec::InSubQuery;
        MarkToken();
        // The holder stands for the sub-query in the tree. It takes its position from SELECT, and
        // its text is replaced once the sub-query has been read.
        TExpTokenTree holder(NewToken());
        holder->Kind = tkColumn;
        holder->Query = sub;
        TExpressionHost* outer = Query;
        // While this is set, nodes made by NewToken belong to the sub-query. It must be put back
        // on both ways out, or the rest of the outer expression would be tied to the inner query.
        Query = sub;
        try {
            sub->ParseSubQuery(*this);
        } catch (...) {
            Query = outer;
            throw;
        }
        Query = outer;
        holder->Text = sub->SubQueryText();
        node->SetArgument(1, holder.release());
    } else {
        node->Code = negated ? ec::NotIn : ec::In;
        for (;;) {
            // Appends after the tested value: x IN (1, 2) gives the arguments x, 1 and 2. At least
            // one item is required, because an empty list makes ParseAdditive raise at the closing
            // parenthesis.
            node->SetArgument(node->Arguments.size(), ParseAdditive(NoStar(flags)));
            if (!Accept(',')) {
                break;
            }
        }
    }
    Consume(')');
    return node;
}

// Reads an operand and at most one comparison or predicate after it. In a = b = c the second sign
// is left as the current token for the caller. The plain comparisons are allowed everywhere; IS,
// BETWEEN, LIKE and IN need pfPredicates.
TExpToken* TExpressionParser::ParsePredicate(uint8_t flags) {
    TExpTokenTree left(ParseAdditive(flags));
    uint8_t rest = NoStar(flags);
    if (FTokenKind == '=' || FTokenKind == '<' || FTokenKind == '>') {
        CheckNotStar(left.get());
        MarkToken();
        uint8_t code = ec::Equal;
        if (FTokenKind == '<' || FTokenKind == '>') {
            bool less = FTokenKind == '<';
            // The operator may have a second character, so the next token must be read before the
            // code is known. By then it may already be the right operand.
            NextToken();
            // The two signs mean not equal in either order.
            if (FTokenKind == (less ? '>' : '<')) {
                code = ec::NotEqual;
            } else if (FTokenKind == '=') {
                code = less ? ec::LessEqual : ec::GreaterEqual;
            } else {
                code = less ? ec::Less : ec::Greater;
            }
            if (code == ec::Less || code == ec::Greater) {
                // One-character operator: its text is the mark's token alone.
                TExpTokenTree node(new TExpToken);
                node->Text = less ? "<" : ">";
                node->Line = FMarkLine;
                node->Column = FMarkColumn;
                node->Query = Query;
                node->Kind = tkBinary;
                node->Code = code;
                node->DataType = vtBoolean;
                node->DataSize = 2;
                node->Left = left.release();
                node->Right = ParseAdditive(rest);
                TARN_LINK_HEIGHT(node);
                return node.release();
            }
        }
        // Here the last character of the operator is current, so the text made from the mark is
        // the whole operator, such as "<=".
        TExpTokenTree node(NewToken());
        node->Kind = tkBinary;
        node->Code = code;
        node->DataType = vtBoolean;
        node->DataSize = 2;
        NextToken();
        node->Left = left.release();
        node->Right = ParseAdditive(rest);
        TARN_LINK_HEIGHT(node);
        return node.release();
    }
    bool negated = false;
    bool fromMark = false;
    if (TokenIsKeyword("NOT")) {
        CheckNotStar(left.get());
        MarkToken();
        NextToken();
        if (!TokenIsKeyword("BETWEEN") && !TokenIsKeyword("LIKE") && !TokenIsKeyword("IN")) {
            ExpectedNameError("expression", false);
        }
        negated = true;
        fromMark = true;
    } else if (TokenIsKeyword("BETWEEN") || TokenIsKeyword("LIKE") || TokenIsKeyword("IN")) {
        CheckNotStar(left.get());
        MarkToken();
    } else if (TokenIsKeyword("IS")) {
        CheckNotStar(left.get());
        MarkToken();
        NextToken();
        // IS NULL becomes a comparison for equality with a null constant, and IS NOT NULL one for
        // inequality. No separate codes exist for them in the tree.
        uint8_t code = ec::Equal;
        if (!TokenIsKeyword("NULL")) {
            if (!TokenIsKeyword("NOT")) {
                ExpectedNameError("NULL or NOT", false);
            }
            NextToken();
            if (!TokenIsKeyword("NULL")) {
                ExpectedNameError("NULL", false);
            }
            code = ec::NotEqual;
        }
        if ((flags & pfPredicates) == 0) {
            InvalidExpressionError(true);
        }
        // NULL is still current, so the text covers the words from IS up to it.
        TExpTokenTree node(NewToken());
        node->Kind = tkBinary;
        node->Code = code;
        node->DataType = vtBoolean;
        node->DataSize = 2;
        NextToken();
        node->Left = left.release();
        // Attached to node before it is filled in, so it is freed with the tree on an error. Depth
        // has to be set because the height of the parent is computed from it.
        node->Right = new TExpToken;
        node->Right->Kind = tkConstant;
        node->Right->IsNull = true;
        node->Right->Query = Query;
        node->Right->Depth = 1;
        TARN_LINK_HEIGHT(node);
        return node.release();
    } else {
        return left.release();
    }
    if ((flags & pfPredicates) == 0) {
        // After NOT the error quotes both words, from the mark; otherwise the predicate's own
        // keyword is the current token.
        InvalidExpressionError(fromMark);
    }
    TExpTokenTree node(NewToken());
    node->Kind = tkListPredicate;
    node->DataType = vtBoolean;
    node->DataSize = 2;
    // The tested value is argument 0 for BETWEEN, LIKE and IN alike; ParseInOperand relies on that
    // when it appends its items.
    node->SetArgument(0, left.release());
    if (TokenIsKeyword("BETWEEN")) {
        node->Code = negated ? ec::NotBetween : ec::Between;
        NextToken();
        // The bounds are additive expressions, which stop at AND. In x BETWEEN 1 AND 5 AND y the
        // first AND separates the bounds and the second is left to ParseAnd.
        node->SetArgument(1, ParseAdditive(rest));
        ExpectKeyword("AND");
        NextToken();
        node->SetArgument(2, ParseAdditive(rest));
    } else if (TokenIsKeyword("LIKE")) {
        node->Code = negated ? ec::NotLike : ec::Like;
        NextToken();
        node->SetArgument(1, ParseAdditive(rest));
        if (TokenIsKeyword("ESCAPE")) {
            NextToken();
            TNestingGuard nesting(*this);
            // Argument 2 exists just when ESCAPE was written. A primary is read, so anything
            // longer needs parentheses.
            node->SetArgument(2, ParsePrimary(rest));
        }
    } else {
        NextToken();
        ParseInOperand(rest, node.get(), negated);
    }
    TARN_LINK_HEIGHT(node);
    return node.release();
}

// Handles +, - and || on one level, from left to right: 10 - 4 - 3 becomes (10 - 4) - 3.
TExpToken* TExpressionParser::ParseAdditive(uint8_t flags) {
    TExpTokenTree tree(ParseMultiplicative(flags));
    for (;;) {
        uint8_t code;
        if (FTokenKind == '+') {
            code = ec::Add;
        } else if (FTokenKind == '-') {
            code = ec::Subtract;
        } else if (FTokenKind == '|') {
            // Concatenation shares the code of +. What the node does then depends on its operands
            // rather than on the code.
            code = ec::Add;
        } else {
            break;
        }
        CheckNotStar(tree.get());
        MarkToken();
        if (FTokenKind == '|') {
            NextToken();
            // A single bar is no operator. Once the second one is current, NewToken takes both
            // into the text.
            if (FTokenKind != '|') {
                ExpectedError("|");
            }
        }
        TExpTokenTree node(NewToken());
        node->Kind = tkBinary;
        node->Code = code;
        // Taken from the left operand; the right one has not been read at this point.
        node->DataType = tree->DataType;
        NextToken();
        node->Left = tree.release();
        node->Right = ParseMultiplicative(NoStar(flags));
        TARN_LINK_HEIGHT(node);
        tree = std::move(node);
    }
    return tree.release();
}

// Reads a unary operand before it looks for an operator. This tells the two uses of a star apart:
// in operand position it is the column star, after an operand it multiplies.
TExpToken* TExpressionParser::ParseMultiplicative(uint8_t flags) {
    TExpTokenTree tree(ParseUnary(flags));
    for (;;) {
        uint8_t code;
        if (FTokenKind == '*') {
            code = ec::Multiply;
        } else if (FTokenKind == '/') {
            code = ec::Divide;
        } else if (TokenIsKeyword("MOD")) {
            // After an operand MOD is an infix operator; where an operand is expected,
            // ParsePrimary finds it in the function table. Both give ec::Mod, on a tkBinary node
            // here and a tkFunction node there.
            code = ec::Mod;
        } else {
            break;
        }
        CheckNotStar(tree.get());
        MarkToken();
        TExpTokenTree node(NewToken());
        node->Kind = tkBinary;
        node->Code = code;
        node->DataType = tree->DataType;
        NextToken();
        node->Left = tree.release();
        node->Right = ParseUnary(NoStar(flags));
        TARN_LINK_HEIGHT(node);
        tree = std::move(node);
    }
    return tree.release();
}

// Takes one sign. The operand is a primary, so a second sign needs parentheses, as in -(-5).
TExpToken* TExpressionParser::ParseUnary(uint8_t flags) {
    if (FTokenKind != '+' && FTokenKind != '-') {
        return ParsePrimary(flags);
    }
    TNestingGuard nesting(*this);
    MarkToken();
    // The sign is the current token, which makes it the node's text for now; the operand's text is
    // appended below.
    TExpTokenTree node(NewToken());
    node->Kind = tkUnary;
    node->Code = FTokenKind == '-' ? ec::Minus : ec::Plus;
    NextToken();
    node->Left = ParsePrimary(NoStar(flags));
    // Without the blanks between them: "- 5" has the text "-5".
    node->Text += node->Left->Text;
    node->DataType = node->Left->DataType;
    node->SubType = node->Left->SubType;
    node->DataSize = node->Left->DataSize;
    TARN_LINK_HEIGHT(node);
    return node.release();
}

// Makes a constant from a string, a character code or a number. A sign in front is not part of it:
// ParseUnary puts a node above, so the range tests below see the digits alone.
TExpToken* TExpressionParser::ParseConstant() {
    MarkToken();
    TExpTokenTree node(NewToken());
    node->Kind = tkConstant;
    if (FTokenKind == tokString) {
        std::string value = GetTokenValue();
        node->DataType = vtString;
        node->SetText(value);
        // One more than the length, for the terminating zero.
        node->DataSize = static_cast<int32_t>(value.size()) + 1;
        // An empty string literal is a null constant.
        node->IsNull = value.empty();
    } else if (FTokenKind == tokCharConst) {
        std::string digits = GetTokenText().substr(1);
        // With no digits the value stays at -1 and is refused below. Capping at 256 keeps a long
        // run of digits from overflowing and still leaves it out of range: #300 goes 3, 30, 256
        // and is refused, #65 gives 65.
        int value = digits.empty() ? -1 : 0;
        for (char d : digits) {
            value = std::min(value * 10 + (d - '0'), 256);
        }
        if (value < 0 || value > 255) {
            ExpectedNameError("character constant", false);
        }
        node->DataType = vtString;
        node->Data()[0] = static_cast<uint8_t>(value);
        node->Data()[1] = 0;
        node->DataSize = 3;
    } else {
        std::string text = GetTokenText();
        // Tries the narrowest type first: 32 bits, then 64 bits, then floating point, which also
        // takes integers too large for both. Each conversion follows its own test because
        // std::stoll throws on a value out of range.
        if (FTokenKind == tokInteger && IsValidInteger(text)) {
            node->DataType = vtInteger;
            node->DataSize = 4;
            node->Set<int32_t>(static_cast<int32_t>(std::stoll(text)));
        } else if (FTokenKind == tokInteger && IsValidLargeInt(text)) {
            node->DataType = vtLargeInt;
            node->DataSize = 8;
            node->Set<int64_t>(std::stoll(text));
        } else if (IsValidFloat(text)) {
            node->DataType = vtFloat;
            node->DataSize = 8;
            node->Set<double>(static_cast<double>(StandardStrToFloat(text)));
        } else {
            ExpectedNameError("numeric expression", false);
        }
    }
    NextToken();
    return node.release();
}

// Reads Name or Table.Name. Just one qualifier is taken; a further point is left as the current
// token.
TExpToken* TExpressionParser::ParseColumn(uint8_t flags) {
    MarkToken();
    std::string first = GetTokenValue();
    NextToken();
    if (FTokenKind != '.') {
        TExpToken* node = nullptr;
        // The text is the name token alone; the mark still stands at it.
        node = new TExpToken;
        // The token after the name had to be read to look for a point, so NewToken would take it
        // into the text. FBeforeBlanks is where the name itself ended.
        node->Text = FText.substr(FMarkPos, FBeforeBlanks - FMarkPos);
        node->Line = FMarkLine;
        node->Column = FMarkColumn;
        node->Query = Query;
        node->Depth = 1;
        node->Kind = tkColumn;
        // Trimmed and cut to 255 bytes, while Text keeps the name as written, quotes included.
        node->ColumnName = TrimText(first).substr(0, 255);
        return node;
    }
    if ((flags & pfQualified) == 0) {
        InvalidExpressionError(false);
    }
    NextToken();
    // After the point a quoted, bracketed or plain name may follow, or a star where the caller
    // allows one.
    if (!IsNameToken() && !(FTokenKind == '*')) {
        ExpectedNameError("identifier", false);
    }
    if (FTokenKind == '*' && (flags & pfStar) == 0) {
        InvalidExpressionError(false);
    }
    // The mark is still at the table name and the column is the current token, so the text is the
    // whole qualified name.
    TExpTokenTree node(NewToken());
    node->Kind = tkColumn;
    node->TableName =
        ExtractTableName(TrimText(first), Engine().Settings().TableDataExtension).substr(0, 255);
    node->ColumnName =
        FTokenKind == '*' ? std::string("*") : TrimText(GetTokenValue()).substr(0, 255);
    NextToken();
    return node.release();
}

// A comma is accepted in place of the keyword: LEFT(s FOR 3) and LEFT(s, 3) give the same tree. An
// empty keyword leaves the comma as the one choice.
void TExpressionParser::ExpectSeparator(std::string_view keyword, std::string_view errorText) {
    if (FTokenKind == ',' || (!keyword.empty() && TokenIsKeyword(keyword))) {
        NextToken();
        return;
    }
    ExpectedNameError(errorText, false);
}

// Reads one operand that no operator can split. The type of the current token decides the case,
// and for a plain word the order of the lookups below decides what it means.
TExpToken* TExpressionParser::ParsePrimary(uint8_t flags) {
    uint8_t rest = NoStar(flags);
    switch (FTokenKind) {
        case tokIdentifier: {
            std::string name = GetTokenValue();
            // Comes first, so a built-in name wins over constants, custom functions and columns. A
            // column with the name of a function, such as LEFT, has to be written in quotes or
            // brackets, which skip this lookup.
            if (const TFunctionSyntax* syntax = FindFunction(name)) {
                return ParseFunction(flags, *syntax);
            }
            if (SameWord(name, "TRUE") || SameWord(name, "FALSE")) {
                MarkToken();
                TExpTokenTree node(NewToken());
                node->Kind = tkConstant;
                node->DataType = vtBoolean;
                node->DataSize = 2;
                node->Set<uint16_t>(SameWord(name, "TRUE") ? 1 : 0);
                NextToken();
                return node.release();
            }
            if (SameWord(name, "NULL")) {
                MarkToken();
                TExpTokenTree node(NewToken());
                node->Kind = tkConstant;
                node->IsNull = true;
                NextToken();
                return node.release();
            }
            // Reached for words that are neither built-in functions nor TRUE, FALSE or NULL, so a
            // custom function with such a name is not found.
            if (const TCustomFunctionDecl* decl = FindCustomFunction(name)) {
                TNestingGuard nesting(*this);
                MarkToken();
                TExpTokenTree node(NewToken());
                node->Kind = tkFunction;
                node->Code = ec::CustomFunction;
                node->Text = name;
                node->DataType = decl->ResultType;
                node->SubType = decl->ResultSubType;
                node->DataSize =
                    static_cast<int32_t>(FieldTypeValueSize(decl->ResultType, decl->ResultSubType));
                NextToken();
                Consume('(');
                // The declaration fixes the number of arguments. One too few raises at the missing
                // comma, one too many at the closing parenthesis, and a function without
                // parameters still needs its empty pair.
                for (size_t i = 0; i < decl->ParamCount(); ++i) {
                    if (i > 0) {
                        Consume(',');
                    }
                    node->SetArgument(i, ParseExpression(rest));
                }
                Consume(')');
                TARN_LINK_HEIGHT(node);
                return node.release();
            }
            return ParseColumn(flags);
        }
        case tokBracketName:
        case tokQuotedName:
            return ParseColumn(flags);
        case tokString:
        case tokCharConst:
        case tokInteger:
        case tokReal:
            return ParseConstant();
        case '(': {
            TNestingGuard nesting(*this);
            NextToken();
            // Parentheses leave no node behind, as the shape of the tree already holds the
            // grouping. They still recurse, so the guard has to count them although the tree gets
            // no higher.
            TExpTokenTree inner(ParseExpression(rest));
            Consume(')');
            return inner.release();
        }
        case '*': {
            if ((flags & pfStar) == 0) {
                InvalidExpressionError(false);
            }
            MarkToken();
            TExpTokenTree node(NewToken());
            node->Kind = tkColumn;
            node->ColumnName = "*";
            NextToken();
            return node.release();
        }
        case '?': {
            if ((flags & pfParameters) == 0) {
                InvalidExpressionError(false);
            }
            MarkToken();
            TExpTokenTree node(NewToken());
            // A parameter is a null constant until something gives it a value.
            node->Kind = tkConstant;
            node->IsNull = true;
            // Owner is used and not Query, because Query changes to the inner query while a
            // sub-query is read. Markers inside it are thus listed with the same owner, in the
            // order of the text.
            if (Owner != nullptr) {
                Owner->AddParameter(*node);
            }
            NextToken();
            return node.release();
        }
        default:
            ExpectedNameError("expression", false);
    }
}

// Reads a call by the form in its table row. The arguments are stored by position, whatever
// keywords were written between them. NewToken runs before the name is passed, so the node's text
// is the function name alone.
TExpToken* TExpressionParser::ParseFunction(uint8_t flags, const TFunctionSyntax& syntax) {
    TNestingGuard nesting(*this);
    uint8_t rest = NoStar(flags);
    MarkToken();
    // Checked while the name is current, so the error quotes the function.
    if (syntax.Form == TFunctionForm::Aggregate && (flags & pfAggregates) == 0) {
        InvalidExpressionError(false);
    }
    // CASE has no parenthesised arguments and builds its own nodes; it uses the mark just set and
    // the nesting level counted above.
    if (syntax.Form == TFunctionForm::Case) {
        return ParseCase(flags);
    }
    TExpTokenTree node(NewToken());
    node->Kind = tkFunction;
    node->Code = syntax.Code;
    node->DataType = syntax.Type;
    node->SubType = syntax.SubType;
    node->DataSize = syntax.Size;
    NextToken();
    auto arg = [&](size_t i, TExpToken* value) { node->SetArgument(i, value); };
    switch (syntax.Form) {
        case TFunctionForm::Aggregate:
            Consume('(');
            if (syntax.Code == ec::Count) {
                // COUNT admits a star even where the caller does not. ParseAdditive still refuses
                // it as part of an operation such as * + 1.
                arg(0, ParseAdditive(static_cast<uint8_t>(flags | pfStar)));
            } else {
                arg(0, ParseAdditive(rest));
                if (syntax.Code == ec::List && Accept(',')) {
                    arg(1, ParseAdditive(rest));
                }
            }
            Consume(')');
            break;
        case TFunctionForm::One:
            Consume('(');
            arg(0, ParseAdditive(rest));
            Consume(')');
            break;
        case TFunctionForm::OnePrimary:
            Consume('(');
            arg(0, ParsePrimary(rest));
            Consume(')');
            break;
        case TFunctionForm::Two:
        case TFunctionForm::TwoPrimary:
            Consume('(');
            // An additive expression stops at the separator words. With a full expression, POS('a'
            // IN s) would be taken as an IN predicate and the separator would be lost.
            arg(0, ParseAdditive(rest));
            ExpectSeparator(syntax.Separator, syntax.SeparatorError);
            arg(1, syntax.Form == TFunctionForm::Two ? ParseAdditive(rest) : ParsePrimary(rest));
            Consume(')');
            break;
        case TFunctionForm::TwoComma:
            Consume('(');
            arg(0, ParseAdditive(rest));
            Consume(',');
            arg(1, ParseAdditive(rest));
            Consume(')');
            break;
        case TFunctionForm::Substring:
            Consume('(');
            arg(0, ParseAdditive(rest));
            ExpectSeparator("FROM", "FROM or ,");
            arg(1, ParseAdditive(rest));
            // The third argument is absent, rather than null, when no length is written.
            if (FTokenKind == ',' || TokenIsKeyword("FOR")) {
                NextToken();
                arg(2, ParseAdditive(rest));
            }
            Consume(')');
            break;
        case TFunctionForm::Replace:
            Consume('(');
            arg(0, ParseAdditive(rest));
            ExpectSeparator("WITH", "WITH or ,");
            arg(1, ParseAdditive(rest));
            ExpectSeparator("IN", "IN or ,");
            arg(2, ParseAdditive(rest));
            Consume(')');
            break;
        case TFunctionForm::Cast:
            Consume('(');
            arg(0, ParseExpression(rest));
            ExpectSeparator("AS", "AS or ,");
            // Writes the target type over the node's own and stores a length or a precision and
            // scale from argument 1 on, next to the value in argument 0. CAST(x AS DECIMAL(10, 2))
            // has the arguments x, 10 and 2.
            ParseDataType(node.get(), rest, false);
            // ParseDataType leaves the size alone, so it is derived here from the type just read.
            node->DataSize =
                static_cast<int32_t>(FieldTypeValueSize(node->DataType, node->SubType));
            Consume(')');
            break;
        case TFunctionForm::Trim: {
            Consume('(');
            if (TokenIsKeyword("LEADING")) {
                node->Code = ec::LTrim;
            } else if (TokenIsKeyword("TRAILING")) {
                node->Code = ec::RTrim;
            } else if (TokenIsKeyword("BOTH")) {
                node->Code = ec::AllTrim;
            } else {
                ExpectedNameError("LEADING, TRAILING, or BOTH", false);
            }
            NextToken();
            // Argument 0 is what to trim and argument 1 the value, in the order they are written
            // after the keyword.
            arg(0, ParsePrimary(rest));
            ExpectSeparator("FROM", "FROM or ,");
            arg(1, ParseAdditive(rest));
            Consume(')');
            break;
        }
        case TFunctionForm::ShortTrim: {
            Consume('(');
            // Gives the short functions the argument layout of TRIM: LTRIM(s) has the same code
            // and arguments as TRIM(LEADING ' ' FROM s), so one evaluation can serve both.
            auto* blank = new TExpToken;
            node->SetArgument(0, blank);
            blank->Kind = tkConstant;
            blank->Text = " ";
            blank->DataType = vtString;
            blank->SetText(" ");
            blank->DataSize = 2;
            blank->Line = node->Line;
            blank->Column = node->Column;
            blank->Query = Query;
            blank->Depth = 1;
            arg(1, ParseAdditive(rest));
            Consume(')');
            break;
        }
        case TFunctionForm::Extract: {
            Consume('(');
            int part = -1;
            // The limit is the number of entries in kExtractParts and has to change with it.
            for (int i = 0; i < 10; ++i) {
                if (TokenIsKeyword(kExtractParts[i])) {
                    part = i;
                    break;
                }
            }
            if (part < 0) {
                ExpectedNameError(
                    "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or "
                    "MSECOND",
                    false);
            }
            node->Code = static_cast<uint8_t>(ec::ExtractYear + part);
            NextToken();
            ExpectSeparator("FROM", "FROM or ,");
            arg(0, ParseAdditive(rest));
            Consume(')');
            break;
        }
        case TFunctionForm::RoundLike:
            Consume('(');
            arg(0, ParseAdditive(rest));
            if (FTokenKind == ',' || TokenIsKeyword("TO")) {
                NextToken();
                // Without a second argument just argument 0 exists. The part after TO is a
                // primary, or a longer expression in parentheses.
                arg(1, ParsePrimary(rest));
            }
            Consume(')');
            break;
        case TFunctionForm::OptionalParens:
            if (Accept('(')) {
                Consume(')');
            }
            break;
        case TFunctionForm::Rand:
            if (Accept('(')) {
                // Empty parentheses and none at all give the same node without arguments; the word
                // RANGE may be left out.
                if (FTokenKind != ')') {
                    if (TokenIsKeyword("RANGE")) {
                        NextToken();
                    }
                    arg(0, ParseAdditive(rest));
                }
                Consume(')');
            }
            break;
        case TFunctionForm::IfLike: {
            // The condition of IF may use IN, LIKE, BETWEEN and IS even where the caller forbids
            // predicates. IFNULL keeps the caller's rule.
            uint8_t inner =
                syntax.Code == ec::If ? static_cast<uint8_t>(rest | pfPredicates) : rest;
            Consume('(');
            arg(0, ParseExpression(inner));
            ExpectSeparator("THEN", "THEN or ,");
            arg(1, ParseExpression(inner));
            ExpectSeparator("ELSE", "ELSE or ,");
            arg(2, ParseExpression(inner));
            Consume(')');
            break;
        }
        case TFunctionForm::NullIf:
            Consume('(');
            arg(0, ParseExpression(rest));
            ExpectSeparator("", ",");
            arg(1, ParseExpression(rest));
            Consume(')');
            break;
        case TFunctionForm::Coalesce:
            Consume('(');
            for (size_t i = 0;; ++i) {
                // Takes one or more arguments; an empty pair of parentheses raises because an
                // expression is expected.
                arg(i, ParseExpression(rest));
                if (!Accept(',')) {
                    break;
                }
            }
            Consume(')');
            break;
        case TFunctionForm::Case:
            break;
    }
    TARN_LINK_HEIGHT(node);
    return node.release();
}

// Builds a node with two lists: the conditions and the results, matched by index. CASE x WHEN 1
// THEN 'a' WHEN 2 THEN 'b' END gives the conditions x = 1 and x = 2 and the results 'a', 'b' and
// NULL. The result list is one longer, and its last entry is the ELSE value.
TExpToken* TExpressionParser::ParseCase(uint8_t flags) {
    uint8_t rest = NoStar(flags);
    TExpTokenTree node(NewToken());
    node->Kind = tkFunction;
    node->Code = ec::Case;
    NextToken();
    TExpTokenTree selector;
    if (!TokenIsKeyword("WHEN")) {
        // Anything between CASE and WHEN is the value to compare. It is kept aside, not linked
        // into the tree, and freed when the method ends.
        selector.reset(ParseExpression(rest));
    }
    // Makes sure that the loop below runs at least once, so the condition list cannot stay empty.
    if (!TokenIsKeyword("WHEN")) {
        ExpectedNameError("WHEN", false);
    }
    // Makes an empty list node at the position of CASE. The caller has to attach it to node at
    // once, since the returned pointer has no owner that would free it on an error.
    auto makeList = [&](uint8_t code) {
        auto* list = new TExpToken;
        list->Kind = tkFunction;
        list->Code = code;
        list->Line = node->Line;
        list->Column = node->Column;
        list->Query = Query;
        list->Depth = 1;
        return list;
    };
    TExpToken* whenList = makeList(ec::CaseWhenList);
    node->SetArgument(0, whenList);
    TExpToken* thenList = makeList(ec::CaseThenList);
    node->SetArgument(1, thenList);
    while (TokenIsKeyword("WHEN")) {
        NextToken();
        if (selector) {
            // Gives the comparison the position of the value after WHEN. It must be set before
            // that value is parsed, which moves the mark.
            MarkToken();
            auto* eq = new TExpToken;
            whenList->SetArgument(whenList->Arguments.size(), eq);
            eq->Kind = tkBinary;
            eq->Code = ec::Equal;
            eq->Text = "=";
            eq->DataType = vtBoolean;
            eq->DataSize = 2;
            eq->Line = FMarkLine;
            eq->Column = FMarkColumn;
            eq->Query = Query;
            // A copy for each WHEN, because a node has one parent that frees it and the selector
            // is needed again in the next turn.
            eq->Left = CopyExpTokenTree(selector.get());
            eq->Right = ParseExpression(rest);
            TARN_LINK_HEIGHT(eq);
        } else {
            whenList->SetArgument(whenList->Arguments.size(), ParseExpression(rest));
        }
        if (!TokenIsKeyword("THEN")) {
            ExpectedNameError("THEN", false);
        }
        NextToken();
        thenList->SetArgument(thenList->Arguments.size(), ParseExpression(rest));
    }
    if (TokenIsKeyword("ELSE")) {
        NextToken();
        thenList->SetArgument(thenList->Arguments.size(), ParseExpression(rest));
    } else {
        // Without ELSE a null constant takes the last place, so the result list has its extra
        // entry in both cases.
        auto* null = new TExpToken;
        thenList->SetArgument(thenList->Arguments.size(), null);
        null->Kind = tkConstant;
        null->Text = "NULL";
        null->IsNull = true;
        null->Query = Query;
        null->Depth = 1;
    }
    if (!TokenIsKeyword("END")) {
        ExpectedNameError("END", false);
    }
    NextToken();
    // From the bottom up, since the node's height is read from the lists. For CASE x WHEN 1 THEN
    // 'a' END the comparison has height 2, the condition list 3, the result list 2 and the node 4.
    TARN_LINK_HEIGHT(whenList);
    TARN_LINK_HEIGHT(thenList);
    TARN_LINK_HEIGHT(node);
    return node.release();
}

// Reads a type name and what may follow it into node, leaving DataSize to the caller. With
// optional set, an unknown word returns false and neither the node nor the current token has
// changed; otherwise it raises.
bool TExpressionParser::ParseDataType(TExpToken* node, uint8_t flags, bool optional) {
    uint8_t rest = NoStar(flags);
    // Stays empty for other kinds of token, so a quoted name is not taken for a type.
    std::string word = FTokenKind == tokIdentifier ? GetTokenValue() : std::string();
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* n : names) {
            if (SameWord(word, n)) {
                return true;
            }
        }
        return false;
    };
    // What may follow the type name. It is settled together with the type and acted on after the
    // node has been filled, so types of the same shape share the code below.
    enum class Tail { None, OptionalPrecision, RequiredLength, Identity } tail = Tail::None;
    uint8_t type = vtUnknown;
    uint8_t sub = stNone;
    if (is({"SMALLINT"})) {
        type = vtSmallInt;
    } else if (is({"WORD"})) {
        type = vtWord;
    } else if (is({"INTEGER", "INT"})) {
        type = vtInteger;
        tail = Tail::Identity;
    } else if (is({"LARGEINT"})) {
        type = vtLargeInt;
    } else if (is({"AUTOINC"})) {
        type = vtInteger;
        sub = stAutoInc;
    } else if (is({"DECIMAL", "NUMERIC"})) {
        type = vtBcd;
        tail = Tail::OptionalPrecision;
    } else if (is({"FLOAT"})) {
        type = vtFloat;
        tail = Tail::OptionalPrecision;
    } else if (is({"MONEY"})) {
        type = vtFloat;
        sub = stMoney;
    } else if (is({"CHARACTER", "CHAR"})) {
        type = vtString;
        sub = stFixedChar;
        tail = Tail::RequiredLength;
    } else if (is({"VARCHAR"})) {
        type = vtString;
        tail = Tail::RequiredLength;
    } else if (is({"WIDECHAR"})) {
        type = vtString;
        sub = stWideChar;
        tail = Tail::RequiredLength;
    } else if (is({"BYTES", "BINARY"})) {
        type = vtBytes;
        tail = Tail::RequiredLength;
    } else if (is({"VARBYTES", "VARBINARY"})) {
        type = vtVarBytes;
        tail = Tail::RequiredLength;
    } else if (is({"GUID"})) {
        type = vtString;
        sub = stGuid;
    } else if (is({"DATE"})) {
        type = vtDate;
    } else if (is({"TIME"})) {
        type = vtTime;
    } else if (is({"TIMESTAMP"})) {
        type = vtTimeStamp;
    } else if (is({"BOOLEAN", "BOOL", "BIT"})) {
        type = vtBoolean;
    } else if (is({"BLOB", "LONGVARBINARY"})) {
        type = vtBlob;
    } else if (is({"LONGVARCHAR", "MEMO"})) {
        type = vtBlob;
        sub = stMemo;
    } else if (is({"GRAPHIC"})) {
        type = vtBlob;
        sub = stGraphic;
    } else {
        if (optional) {
            return false;
        }
        ExpectedNameError("SQL data type", false);
    }
    node->DataType = type;
    node->SubType = sub;
    NextToken();
    switch (tail) {
        case Tail::Identity:
            // INTEGER IDENTITY ends up with the same type and subtype as AUTOINC.
            if (TokenIsKeyword("IDENTITY")) {
                node->SubType = stAutoInc;
                NextToken();
            }
            break;
        case Tail::OptionalPrecision:
            if (Accept('(')) {
                // Stored from argument 1 on, so that argument 0 stays free for the value of a
                // CAST. Precision and scale go together: if the parenthesis is opened, both are
                // required.
                node->SetArgument(1, ParsePrimary(rest));
                Consume(',');
                node->SetArgument(2, ParsePrimary(rest));
                Consume(')');
            }
            break;
        case Tail::RequiredLength:
            // These types have no default length, so VARCHAR without one raises here.
            Consume('(');
            node->SetArgument(1, ParsePrimary(rest));
            Consume(')');
            break;
        case Tail::None:
            break;
    }
    return true;
}

}  // namespace tarn
