// The lexer, the token routines, the errors and the dispatch tables of the parser.
//
// Lexer invariants:
//  1. FTokenStart..FScanPos-1 (1-based) is the source of the current token; FTokenKind its kind.
//  2. FCurrentLine / FCurrentLineStart describe the line of FScanPos; FTokenLine /
//     FTokenLineStart the line on which the current token starts. AdvanceChar is the only
//     routine that moves FScanPos over a line break, so lines are counted once.
//  3. Look-ahead (PeekTokenKind, PeekKeyword) saves the whole scan state and restores it also
//     when the scan raises; there is one saved state, so look-ahead never nests.

#include "engines/wrendb/sql/wdb_expr_parser.h"

#include <span>

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_keywords.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_compiled_expr.h"

namespace wrendb {

namespace {

// Function id of each entry of the function-name table, in the table's order.
constexpr uint16_t kFunctionIdTable[88] = {
    fn::Aborted,
    fn::Abs,
    fn::Acos,
    fn::TrimBoth,
    fn::Asin,
    fn::Atan,
    fn::Atan2,
    fn::Avg,
    fn::Bof,
    fn::Cardinality,
    fn::Case,
    fn::Cast,
    fn::Ceiling,
    fn::Ceiling,
    fn::Length,
    fn::Length,
    fn::Coalesce,
    fn::ColumnCount,
    fn::ColumnName,
    fn::Concat,
    fn::Cos,
    fn::Cot,
    fn::Count,
    fn::CurrentComputer,
    fn::CurrentDatabase,
    fn::CurrentDate,
    fn::CurrentGuid,
    fn::CurrentTime,
    fn::CurrentTimestamp,
    fn::CurrentUser,
    fn::CurrentVersion,
    fn::Degrees,
    fn::Eof,
    fn::ErrorCode,
    fn::ErrorMsg,
    fn::Exists,
    fn::Exp,
    fn::Extract,
    fn::Floor,
    fn::If,
    fn::IfNull,
    fn::InTransaction,
    fn::LastIdentity,
    fn::Lower,
    fn::Left,
    fn::Length,
    fn::List,
    fn::Log,
    fn::LoadingUpdates,
    fn::Log,
    fn::Log10,
    fn::Lower,
    fn::TrimLeading,
    fn::Max,
    fn::Min,
    fn::NullIf,
    fn::Occurs,
    fn::Operation,
    fn::Pi,
    fn::Position,
    fn::Position,
    fn::Power,
    fn::QuotedStr,
    fn::Radians,
    fn::Rand,
    fn::Repeat,
    fn::Replace,
    fn::Right,
    fn::Round,
    fn::RowCount,
    fn::RowsAffected,
    fn::TrimTrailing,
    fn::RunSum,
    fn::Sensitive,
    fn::Sign,
    fn::Sin,
    fn::Sqrt,
    fn::StdDev,
    fn::StmtResult,
    fn::Substring,
    fn::Substring,
    fn::Sum,
    fn::Tan,
    fn::Trim,
    fn::Truncate,
    fn::Truncate,
    fn::Upper,
    fn::Upper,
};

// The entry at index i belongs to the keyword at index i of kStatementKeywords, because
// LookupStatement uses the position found there as an index here. A keyword must therefore be
// inserted or removed at the same place in both. st::Select stands at indexes 26 and 28, so two
// different words lead to the same handler.
constexpr uint16_t kStatementIdTable[32] = {
    st::Alter,   st::Backup,      st::Compare, st::CopyFile,    st::Create,  st::Delete,
    st::Disable, st::Disconnect,  st::Drop,    st::EmptyTable,  st::Enable,  st::Export,
    st::Grant,   st::Import,      st::Insert,  st::LoadUpdates, st::Migrate, st::Optimize,
    st::Publish, st::Remove,      st::Rename,  st::Repair,      st::Reset,   st::Restore,
    st::Revoke,  st::SaveUpdates, st::Select,  st::Set,         st::Select,  st::Unpublish,
    st::Update,  st::Verify,
};

// Parallel to kPSMStatementKeywords in the same way: LookupPSM turns a keyword's position into the
// id at that position.
constexpr uint16_t kPSMIdTable[27] = {
    psm::Abort,
    psm::Call,
    psm::Case,
    psm::Close,
    psm::Commit,
    psm::Declare,
    psm::Delete,
    psm::Execute,
    psm::Fetch,
    psm::If,
    psm::Insert,
    psm::Iterate,
    psm::Leave,
    psm::Loop,
    psm::Open,
    psm::Prepare,
    psm::Raise,
    psm::Refresh,
    psm::Repeat,
    psm::Retry,
    psm::Rollback,
    psm::Set,
    psm::StartTransaction,
    psm::Unprepare,
    psm::Update,
    psm::Use,
    psm::While,
};

// The constructor copies the table into FFunctionIds, declared with 88 elements in the header,
// without a bounds check. The two counts must change together.
static_assert(std::size(kFunctionIdTable) == 88);

}  // namespace

// Levels are added for the lifetime of the guard, so recursion is counted by scope and is given
// back on normal return and on an exception alike.
TWDBExprParser::TNestingGuard::TNestingGuard(TWDBExprParser& parser, int32_t levels)
    : FParser(parser), FLevels(levels) {
    FParser.FNesting += FLevels;
    // A total of exactly 200 still passes. With FNesting at 200, a guard of one level makes 201,
    // is taken back to 200 and raises.
    if (FParser.FNesting > kMaxNesting) {
        // The levels are returned by hand before raising, because the destructor does not run for
        // an object whose constructor threw.
        FParser.FNesting -= FLevels;
        FLevels = 0;
        FParser.InvalidExpressionError(u"expression too deeply nested");
    }
}

TWDBExprParser::TNestingGuard::~TNestingGuard() {
    FParser.FNesting -= FLevels;
}

// Tests tree depth, which is counted apart from FNesting: a depth of 2000 passes and 2001 raises.
void TWDBExprParser::CheckDepth() {
    if (FDepth > kMaxTreeDepth) {
        InvalidExpressionError(u"expression too deeply nested");
    }
}

// The order matters in the handler tables: each range is first filled with a default handler, then
// single ids are overwritten. A specific assignment placed before its range loop would be lost.
TWDBExprParser::TWDBExprParser() {
    for (size_t i = 0; i < std::size(kFunctionIdTable); ++i) {
        FFunctionIds[i] = kFunctionIdTable[i];
    }
    for (size_t i = 0; i < std::size(kStatementIdTable); ++i) {
        FStatementIds[i] = kStatementIdTable[i];
    }
    for (size_t i = 0; i < std::size(kPSMIdTable); ++i) {
        FPSMIds[i] = kPSMIdTable[i];
    }

    // Functions that get no assignment further down keep ParseArgFunction, so a new id with an
    // ordinary argument list needs no line of its own here.
    for (uint16_t id = fn::kFirst; id <= fn::kLast; ++id) {
        FFunctionHandlers[id] = &TWDBExprParser::ParseArgFunction;
    }
    for (uint16_t id : {fn::Aborted, fn::CurrentComputer, fn::CurrentDatabase, fn::CurrentGuid,
                        fn::CurrentUser, fn::CurrentVersion, fn::ErrorCode, fn::ErrorMsg,
                        fn::LoadingUpdates, fn::Operation, fn::Pi}) {
        FFunctionHandlers[id] = &TWDBExprParser::ParseNoArgFunction;
    }
    for (uint16_t id :
         {fn::Avg, fn::Count, fn::List, fn::Max, fn::Min, fn::RunSum, fn::StdDev, fn::Sum}) {
        FFunctionHandlers[id] = &TWDBExprParser::ParseAggregate;
    }
    for (uint16_t id : {fn::Bof, fn::ColumnCount, fn::Eof, fn::RowCount, fn::Sensitive,
                        fn::RowsAffected, fn::StmtResult}) {
        FFunctionHandlers[id] = &TWDBExprParser::ParseCursorFunction;
    }
    for (uint16_t id : {fn::CurrentDate, fn::CurrentTime, fn::CurrentTimestamp}) {
        FFunctionHandlers[id] = &TWDBExprParser::ParseCurrentDateTime;
    }
    for (uint16_t id : {fn::TrimBoth, fn::TrimLeading, fn::TrimTrailing}) {
        FFunctionHandlers[id] = &TWDBExprParser::ParseTrimShorthand;
    }
    FFunctionHandlers[fn::Case] = &TWDBExprParser::ParseCaseHandler;
    FFunctionHandlers[fn::Cast] = &TWDBExprParser::ParseCastHandler;
    FFunctionHandlers[fn::Extract] = &TWDBExprParser::ParseExtract;
    // If and IfNull share one handler, which receives the id as its first argument and can tell
    // them apart by it.
    FFunctionHandlers[fn::If] = &TWDBExprParser::ParseIfFunction;
    FFunctionHandlers[fn::IfNull] = &TWDBExprParser::ParseIfFunction;
    FFunctionHandlers[fn::Trim] = &TWDBExprParser::ParseTrimFunction;
    FFunctionHandlers[fn::Rand] = &TWDBExprParser::ParseRand;
    FFunctionHandlers[fn::InTransaction] = &TWDBExprParser::ParseInTransaction;
    // These ids do not occur in kFunctionIdTable, so LookupFunction cannot return them from a name
    // in the text. Their null entries must not be called.
    for (uint16_t id : {fn::CaseConditions, fn::CaseResults, fn::SumSquare, fn::UserFunction}) {
        FFunctionHandlers[id] = nullptr;
    }
    // Relies on the extract ids being consecutive from ExtractDay to ExtractYear. None of them is
    // in the function-name table either.
    for (uint16_t id = fn::ExtractDay; id <= fn::ExtractYear; ++id) {
        FFunctionHandlers[id] = nullptr;
    }

    // Every statement id gets a callable handler, so a recognised keyword without a grammar ends
    // in a syntax error instead of a call through a null pointer.
    for (uint16_t id = st::kFirst; id <= st::kLast; ++id) {
        FStatementHandlers[id] = &TWDBExprParser::ParseUnsupportedStatement;
    }
    FStatementHandlers[st::Select] = &TWDBExprParser::ParseQueryStatement;
    FStatementHandlers[st::Insert] = &TWDBExprParser::ParseInsert;
    FStatementHandlers[st::Update] = &TWDBExprParser::ParseUpdate;
    FStatementHandlers[st::Delete] = &TWDBExprParser::ParseDelete;
    for (uint16_t id = psm::kFirst; id <= psm::kLast; ++id) {
        FPSMHandlers[id] = &TWDBExprParser::ParseUnsupportedStatement;
    }
}

TWDBExprParser::~TWDBExprParser() = default;

// Must run before any grammar routine. It resets what an earlier parse, perhaps ended by an
// exception, left behind, and it can itself raise when the first token is malformed.
void TWDBExprParser::BeginParse(TWDBCompiledExpr* expr) {
    FExpr = expr;
    // FText is only a view, so the characters it refers to must stay alive and unchanged until the
    // parse is over.
    FText = expr->Text();
    FLength = static_cast<int32_t>(FText.size());
    FTokenKind = 0;
    // Positions, lines and line starts all count from 1; CharAt and TokenView subtract 1 to index
    // the text.
    FScanPos = FTokenStart = FTokenLineStart = FTokenLine = FCurrentLine = FCurrentLineStart = 1;
    FRememberedLine = 1;
    // The stack keeps its size between parses and is only ever enlarged, so a reused parser does
    // not allocate it again.
    if (FCaptureStack.size() < 16) {
        FCaptureStack.resize(16);
    }
    // An exception skips the EndCapture calls that would have unwound the stack, so the depth is
    // cleared here.
    FCaptureDepth = 0;
    FNesting = 0;
    FDepth = 0;
    NextToken();
}

// --- lexer -------------------------------------------------------------------------------------

void TWDBExprParser::SetTokenStart() {
    // The three values are taken together so that TokenColumn measures the token from the start of
    // its own line, even after the scan has moved on to later lines.
    FTokenStart = FScanPos;
    FTokenLineStart = FCurrentLineStart;
    FTokenLine = FCurrentLine;
}

// CR, LF and CR LF each count as one line break. For CR LF the CR is passed without counting
// because an LF follows, and the LF then counts: in "a\r\nb" the line becomes 2 once, with
// FCurrentLineStart at 4.
void TWDBExprParser::AdvanceChar() {
    char16_t c = CharAt(FScanPos);
    ++FScanPos;
    if (c == u'\n' || (c == u'\r' && CharAt(FScanPos) != u'\n')) {
        ++FCurrentLine;
        FCurrentLineStart = FScanPos;
    }
}

void TWDBExprParser::SkipBlanksAndComments() {
    for (;;) {
        char16_t c = CharAt(FScanPos);
        // The end is recognised by position and not by the character, since CharAt returns 0 past
        // the end and a NUL inside the text would look the same.
        if (FScanPos > FLength) {
            return;
        }
        if (IsBlankChar(c)) {
            AdvanceChar();
        } else if (c == u'-' && CharAt(FScanPos + 1) == u'-') {
            // Stops in front of the line break, so FScanPos can be raised directly here without
            // losing a line.
            while (FScanPos <= FLength && !IsLineBreakChar(CharAt(FScanPos))) {
                ++FScanPos;
            }
        } else if (c == u'/' && CharAt(FScanPos + 1) == u'*') {
            AdvanceChar();
            AdvanceChar();
            for (;;) {
                if (FScanPos > FLength) {
                    // Moving the token start past the text makes ExpectedCharError report a
                    // missing character at the end of the text rather than quote the previous
                    // token.
                    SetTokenStart();
                    ExpectedCharError(u'/');
                }
                if (CharAt(FScanPos) == u'*' && CharAt(FScanPos + 1) == u'/') {
                    AdvanceChar();
                    AdvanceChar();
                    break;
                }
                AdvanceChar();
            }
        } else {
            return;
        }
    }
}

// Continues a number whose first character is already consumed and raises the kind from Integer to
// Number at the first character that is not a digit. "42" stays Integer, while "4.2" and "1e5"
// become Number.
void TWDBExprParser::ScanNumberTail() {
    for (;;) {
        char16_t c = CharAt(FScanPos);
        if (FScanPos > FLength) {
            return;
        }
        // A sign belongs to the number only directly after an exponent character: "1e-5" is one
        // token, but "12-3" ends at "12" because the character before the sign is a digit.
        if (IsDigitChar(c) || c == u'.' || IsExponentChar(c) ||
            (IsSignChar(c) && IsExponentChar(CharAt(FScanPos - 1)))) {
            if (!IsDigitChar(c)) {
                FTokenKind = lx::Number;
            }
            ++FScanPos;
        } else {
            return;
        }
    }
}

// Makes the next token current and returns its kind, which is also kept in FTokenKind. The
// caller's current token is gone afterwards, so its text, value or position must be read before
// the call.
uint16_t TWDBExprParser::NextToken() {
    // At the end of the text further calls keep giving EndOfText with an empty token, so grammar
    // routines may ask again without a check.
    if (FScanPos > FLength) {
        SetTokenStart();
        return FTokenKind = lx::EndOfText;
    }
    SkipBlanksAndComments();
    SetTokenStart();
    if (FScanPos > FLength) {
        return FTokenKind = lx::EndOfText;
    }
    char16_t c = CharAt(FScanPos);
    if (IsIdentStartChar(c)) {
        // Tested before the word branch, otherwise the X would be read as an identifier. An X not
        // followed directly by a quote is an ordinary word.
        if ((c == u'X' || c == u'x') && CharAt(FScanPos + 1) == u'\'') {
            ++FScanPos;
            // The token starts at the quote and not at the X, so GetTokenValue can strip one
            // character from each end as it does for strings.
            SetTokenStart();
            ++FScanPos;
            for (;;) {
                if (FScanPos > FLength) {
                    SetTokenStart();
                    ExpectedCharError(u'\'');
                }
                if (CharAt(FScanPos) == u'\'') {
                    break;
                }
                // A byte string may run over line breaks, so the step has to go through
                // AdvanceChar to keep the line count right.
                AdvanceChar();
            }
            ++FScanPos;
            return FTokenKind = lx::Bytes;
        }
        ++FScanPos;
        while (FScanPos <= FLength && IsIdentChar(CharAt(FScanPos))) {
            ++FScanPos;
        }
        return FTokenKind = lx::Word;
    }
    // One code per token: "#13#10" gives two CharCode tokens, "#13" and "#10".
    if (c == u'#') {
        ++FScanPos;
        while (FScanPos <= FLength && IsDigitChar(CharAt(FScanPos))) {
            ++FScanPos;
        }
        return FTokenKind = lx::CharCode;
    }
    if (c == u'\'') {
        ++FScanPos;
        for (;;) {
            if (FScanPos > FLength) {
                SetTokenStart();
                ExpectedCharError(u'\'');
            }
            if (CharAt(FScanPos) == u'\'') {
                // Two quotes in a row stand for one quote inside the string and do not end it.
                // They stay doubled in the token source; GetTokenValue reduces them.
                if (CharAt(FScanPos + 1) == u'\'') {
                    FScanPos += 2;
                    continue;
                }
                break;
            }
            AdvanceChar();
        }
        ++FScanPos;
        return FTokenKind = lx::String;
    }
    if (c == u'"') {
        ++FScanPos;
        for (;;) {
            char16_t d = CharAt(FScanPos);
            // A quoted identifier has to close on its own line, which is why this loop can raise
            // FScanPos without AdvanceChar.
            if (FScanPos > FLength || d == u'\r' || d == u'\n') {
                SetTokenStart();
                ExpectedCharError(u'"');
            }
            if (d == u'"') {
                if (CharAt(FScanPos + 1) == u'"') {
                    FScanPos += 2;
                    continue;
                }
                break;
            }
            ++FScanPos;
        }
        ++FScanPos;
        return FTokenKind = lx::QuotedIdentifier;
    }
    if (IsDigitChar(c)) {
        // The kind is set before the call because ScanNumberTail only changes it when it meets a
        // character that is not a digit.
        FTokenKind = lx::Integer;
        ++FScanPos;
        ScanNumberTail();
        return FTokenKind;
    }
    // ".5" is a number, while a dot followed by anything but a digit falls through and becomes a
    // token of its own, as in "t.a".
    if (c == u'.' && IsDigitChar(CharAt(FScanPos + 1))) {
        FTokenKind = lx::Number;
        ++FScanPos;
        ScanNumberTail();
        return FTokenKind;
    }
    ++FScanPos;
    // The kind of a single-character token is its character code, so callers can pass a character
    // such as u'(' to AcceptKind or SkipKind.
    return FTokenKind = c;
}

// --- token routines ----------------------------------------------------------------------------

std::u16string TWDBExprParser::GetTokenSource() const {
    return std::u16string(TokenView());
}

std::u16string TWDBExprParser::GetTokenValue() const {
    std::u16string_view view = TokenView();
    // The size test keeps the removal of the two quotes from underflowing on a shorter view.
    if ((FTokenKind == lx::String || FTokenKind == lx::QuotedIdentifier ||
         FTokenKind == lx::Bytes) &&
        view.size() >= 2) {
        view = view.substr(1, view.size() - 2);
    }
    // A byte string ends at its first quote: nothing inside it is doubled.
    if (FTokenKind == lx::Bytes || (view.find(u'\'') == std::u16string_view::npos &&
                                    view.find(u'"') == std::u16string_view::npos)) {
        return std::u16string(view);
    }
    // The source 'it''s' gives it's. In a string only single quotes are reduced; a doubled double
    // quote in it is content and stays.
    std::u16string value = UndoubleChar(u'\'', view);
    if (FTokenKind != lx::String) {
        value = UndoubleChar(u'"', value);
    }
    return value;
}

// Only plain words match, so a name in double quotes is never taken for a keyword even when it is
// spelled like one.
bool TWDBExprParser::IsKeyword(std::u16string_view word) const {
    // A word token has no trailing blanks and keywords are written without any, so texts of
    // different lengths never match: most tests end at the length.
    if (FTokenKind != lx::Word) {
        return false;
    }
    const std::u16string_view token = TokenView();
    return token.size() == word.size() && EqualTextNoCase(token, word);
}

// The Accept routines consume an optional token and tell whether it was there. The Expect routines
// raise on a mismatch but consume nothing, and the Skip routines are Expect followed by NextToken.
bool TWDBExprParser::AcceptKind(uint16_t kind) {
    if (FTokenKind != kind) {
        return false;
    }
    NextToken();
    return true;
}

bool TWDBExprParser::AcceptKeyword(std::u16string_view word) {
    if (!IsKeyword(word)) {
        return false;
    }
    NextToken();
    return true;
}

void TWDBExprParser::ExpectKind(uint16_t kind) {
    if (FTokenKind != kind) {
        // The cast gives a readable message for single-character tokens, whose kind is the
        // character itself.
        ExpectedCharError(static_cast<char16_t>(kind));
    }
}

void TWDBExprParser::ExpectKeyword(std::u16string_view word) {
    if (!IsKeyword(word)) {
        ExpectedError(word);
    }
}

void TWDBExprParser::SkipKind(uint16_t kind) {
    ExpectKind(kind);
    NextToken();
}

void TWDBExprParser::SkipKeyword(std::u16string_view word) {
    ExpectKeyword(word);
    NextToken();
}

bool TWDBExprParser::PeekTokenKind(uint16_t kind) {
    SaveState();
    bool result = false;
    try {
        result = NextToken() == kind;
    } catch (...) {
        // Puts the parser back on the token it stood on, so a failed look-ahead leaves the scan
        // state as it was before the error travels on.
        RestoreState();
        throw;
    }
    RestoreState();
    return result;
}

bool TWDBExprParser::PeekKeyword(std::u16string_view word) {
    SaveState();
    bool result = false;
    try {
        NextToken();
        // The test reads the current token, so it has to come before RestoreState.
        result = IsKeyword(word);
    } catch (...) {
        RestoreState();
        throw;
    }
    RestoreState();
    return result;
}

void TWDBExprParser::SaveState() {
    // The values are assigned by position and must follow the member order of TScanState.
    // Captures, nesting and depth are not part of the saved state.
    FSavedState = {FTokenKind, FScanPos,     FTokenStart,      FTokenLineStart,
                   FTokenLine, FCurrentLine, FCurrentLineStart};
}

void TWDBExprParser::RestoreState() {
    FTokenKind = FSavedState.TokenKind;
    FScanPos = FSavedState.ScanPos;
    FTokenStart = FSavedState.TokenStart;
    FTokenLineStart = FSavedState.TokenLineStart;
    FTokenLine = FSavedState.TokenLine;
    FCurrentLine = FSavedState.CurrentLine;
    FCurrentLineStart = FSavedState.CurrentLineStart;
}

// Starts recording at the current token. The start of an enclosing capture is pushed first, so
// captures may nest as long as each is closed by EndCapture in reverse order.
void TWDBExprParser::BeginCapture() {
    if (FCaptureDepth >= static_cast<int32_t>(FCaptureStack.size())) {
        FCaptureStack.resize(static_cast<size_t>(RoundUpToGranularity(FCaptureDepth + 1, 16)));
    }
    FCaptureStack[FCaptureDepth++] = FCaptureStart;
    FCaptureStart = FTokenStart;
}

// Returns the source from the captured token up to, but not including, the current one, with the
// blanks and comments between. For "a + b THEN", captured at "a" and ended at "THEN", that is
// characters 1 to 6, trailing blank included.
std::u16string TWDBExprParser::EndCapture() {
    std::u16string text;
    // When no token has been consumed since BeginCapture the result is empty.
    if (FTokenStart > FCaptureStart) {
        text.assign(FText.substr(FCaptureStart - 1, FTokenStart - FCaptureStart));
    }
    if (FCaptureDepth > 0) {
        FCaptureStart = FCaptureStack[--FCaptureDepth];
    }
    return text;
}

// Takes its position from the current token, so a node must be created before NextToken moves past
// the token it stands for.
TWDBExprTokenPtr TWDBExprParser::NewToken(uint8_t kind, uint16_t subKind) {
    TWDBExprTokenPtr node(new TWDBExprToken(kind, subKind));
    // A PSM statement node takes the line stored by the last RememberLine call, since the current
    // token may already be further on.
    node->SetLine(kind == tk::PSMStatement ? FRememberedLine : FTokenLine);
    node->SetColumn(TokenColumn());
    node->SetPosition(FTokenStart);
    return node;
}

// A token starting at 8 in a line that starts at 5 has column 4. At the end of the text the column
// is that of the last character: with length 10 and line start 5 it is 6. It is 1 when the text is
// empty or ends in a line break.
int32_t TWDBExprParser::TokenColumn() const {
    if (FTokenStart <= FLength) {
        return FTokenStart - FTokenLineStart + 1;
    }
    if (FTokenLineStart > FLength) {
        return 1;
    }
    return FLength - FTokenLineStart + 1;
}

uint16_t TWDBExprParser::LookupFunction() const {
    // A word is looked up through the view to avoid a copy. For other kinds the temporary string
    // lives until the end of this statement, which covers the FindKeyword call.
    int32_t i =
        FindKeyword(kFunctionNames,
                    FTokenKind == lx::Word ? TokenView() : std::u16string_view(GetTokenValue()));
    // 0 stands for "not a function name"; otherwise the position in the name table selects the id.
    // Several names may share one id, as those mapped to fn::Length do.
    return i < 0 ? 0 : FFunctionIds[i];
}

uint16_t TWDBExprParser::LookupStatement() const {
    std::u16string value = GetTokenValue();
    int32_t i = FindKeyword(kStatementKeywords, value);
    return i < 0 ? 0 : FStatementIds[i];
}

uint16_t TWDBExprParser::LookupPSM() const {
    std::u16string value = GetTokenValue();
    int32_t i = FindKeyword(kPSMStatementKeywords, value);
    return i < 0 ? 0 : FPSMIds[i];
}

void TWDBExprParser::AppendListText(std::u16string& list, std::u16string_view text) {
    // The separator depends on the list and not on a count: "a" and then "b" give "a, b", and an
    // empty list gets no leading comma.
    if (!list.empty()) {
        list += u", ";
    }
    list += text;
}

char16_t TWDBExprParser::GetStatementTerminator() const {
    // The semicolon serves as long as no expression is bound.
    return FExpr != nullptr ? FExpr->StatementTerminator() : u';';
}

// --- errors ------------------------------------------------------------------------------------

void TWDBExprParser::ExpectedCharError(char16_t c) {
    std::u16string what(1, c);
    // At the end of the text or on a line break there is no visible token to quote, so the message
    // says what is missing.
    if (FTokenStart > FLength || IsLineBreakChar(CharAt(FTokenStart))) {
        RaiseSyntaxError(FormatText(u"Missing %s", {what}), FCurrentLine, TokenColumn());
    }
    RaiseSyntaxError(FormatText(u"Expected %s but instead found %s", {what, GetTokenSource()}),
                     FCurrentLine, TokenColumn());
}

void TWDBExprParser::ExpectedError(std::u16string_view what) {
    if (FTokenStart > FLength) {
        RaiseSyntaxError(FormatText(u"Missing %s", {what}), FCurrentLine, TokenColumn());
    }
    RaiseSyntaxError(FormatText(u"Expected %s but instead found %s", {what, GetTokenSource()}),
                     FCurrentLine, TokenColumn());
}

// The message quotes the current token, so callers must raise while the offending token is still
// current.
void TWDBExprParser::InvalidExpressionError(std::u16string_view reason) {
    RaiseSyntaxError(FormatText(u"Invalid expression %s found, %s", {GetTokenSource(), reason}),
                     FCurrentLine, TokenColumn());
}

void TWDBExprParser::RaiseSyntaxError(const std::u16string& text, int32_t line, int32_t column) {
    if (FExpr != nullptr) {
        FExpr->RaiseError(text, line, column);
    }
    // Without an expression to report through, the bare error still carries the position.
    RaiseWDBErrorAt(kErrorSQL, line, column, u"%s", {text});
}

// --- entry points ------------------------------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::ParseExpression(uint32_t flags) {
    TWDBExprTokenPtr node = ParseCondition(flags);
    // ParseCondition stops at the first token that does not continue the condition. Without this
    // test a text with something left over would be accepted in part.
    if (FTokenKind != lx::EndOfText) {
        ExpectedError(u"end of expression");
    }
    return node;
}

TWDBExprTokenPtr TWDBExprParser::ParseStatement(uint32_t flags) {
    // The keyword is only looked up and not consumed: each handler starts with its statement
    // keyword still current.
    uint16_t id = LookupStatement();
    if (id == 0) {
        ExpectedError(
            u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, "
            u"RESTORE, COMPARE, SET BACKUPS, MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, "
            u"DISCONNECT, REMOVE, PUBLISH, UNPUBLISH, SAVE, LOAD, SET UPDATES, COPY FILE, "
            u"RENAME FILE, DELETE FILE");
    }
    const TStatementHandler handler = FStatementHandlers[id];
    TWDBExprTokenPtr node = (this->*handler)(flags);
    char16_t terminator = GetStatementTerminator();
    // The terminator is optional unless the flag demands it. Either way the text must end right
    // after it, so a second statement behind the terminator raises an error.
    if ((flags & pf::RequireTerminator) != 0) {
        SkipKind(terminator);
    } else {
        AcceptKind(terminator);
    }
    if (FTokenKind != lx::EndOfText) {
        ExpectedError(u"end of expression");
    }
    return node;
}

TWDBExprTokenPtr TWDBExprParser::ParseUnsupportedStatement(uint32_t) {
    // Nothing has been consumed since the lookup, so the error names the statement keyword and its
    // position.
    InvalidExpressionError(u"statement not supported yet");
}

// Shared reader behind the name routines: kind selects the node type and wording completes the
// message when no identifier stands here.
TWDBExprTokenPtr TWDBExprParser::ParseObjectName(uint8_t kind, std::u16string_view wording) {
    if (!IsIdentifier()) {
        ExpectedError(wording);
    }
    TWDBExprTokenPtr node = NewToken(kind, 0);
    // The name is stored without its quotes and with doubled quotes undone, and it must be read
    // before NextToken replaces the token.
    node->SetName(GetTokenValue());
    NextToken();
    return node;
}

}  // namespace wrendb
