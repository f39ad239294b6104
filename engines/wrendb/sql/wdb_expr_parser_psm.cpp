// SQL/PSM: blocks and statement lists, labels, the PSM statement dispatch and every PSM
// statement, and the routine grammars with which stored definitions (functions, procedures,
// scripts, jobs, triggers) are read back into trees.
//
// Invariants:
// 1. Every block, bare statement list included (the bodies of IF, CASE and the loops), takes one
//    level of the parser's nesting bound, so deeply nested bodies are refused with "expression
//    too deeply nested" before they can exhaust the stack.
// 2. A label written before a statement of a list belongs to that statement, also before the
//    first statement of an IF, CASE or loop list.
// 3. A PSM statement node carries the line at which its statement started (RememberLine before
//    dispatch), for the script debugger.

#include "engines/wrendb/foundation/wdb_keywords.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_parser.h"

namespace wrendb {

namespace {

// Options of a FETCH orientation node.
constexpr int32_t kFetchNone = 0, kFetchNext = 1, kFetchPrior = 2, kFetchFirst = 3, kFetchLast = 4,
                  kFetchAbsolute = 5, kFetchRelative = 6;
// Options of a cursor declaration.
constexpr int32_t kAsensitive = 0, kSensitive = 1, kInsensitive = 2;
// Sub-kinds of the condition and statement-list lists of IF and CASE.
constexpr uint16_t kCaseConditions = 26, kCaseLists = 27, kIfConditions = 167, kIfLists = 168;

// Used by RAISE and RETRY. ParseNoArgFunction reports the same words from a literal of its own, so
// a change of wording has to be made in both places.
constexpr std::u16string_view kExceptionHandlingNotAllowed =
    u"exception handling statements and functions not allowed";

}  // namespace

// Looks at the current token without consuming it; the caller still has to skip the word it finds.
// An empty list gives false.
bool TWDBExprParser::IsAnyKeyword(std::initializer_list<std::u16string_view> words) const {
    for (std::u16string_view word : words) {
        if (IsKeyword(word)) {
            return true;
        }
    }
    return false;
}

// --- blocks ------------------------------------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::ParseBeginBlock(uint32_t flags) {
    // Entry for the body of a script, job or trigger: the block must open with BEGIN and has no
    // label.
    return ParseBlock(flags | pf::RequireBegin, std::u16string());
}

// Reads either a BEGIN ... END block or, without RequireBegin, the bare statement list inside IF,
// CASE and the loops. Both give a node with four items: declarations, statements, the closing
// RETURN, and the FINALLY or EXCEPTION handler. The last two are null when absent. A bare list
// leaves the word that ended it as the current token for its owner.
TWDBExprTokenPtr TWDBExprParser::ParseBlock(uint32_t flags, const std::u16string& label) {
    TNestingGuard guard(*this, 1);
    const bool begin = (flags & pf::RequireBegin) != 0;
    TWDBExprTokenPtr block = NewToken(tk::Block, begin ? pm::BeginEndBlock : 0);
    TWDBExprTokenPtr declarations = NewToken(tk::StatementList, 0);
    if (begin) {
        SkipKeyword(u"BEGIN");
        block->SetName(label);
        // Declarations are read at the head of a BEGIN block and nowhere else. The flag that
        // permits them is cleared for the statements, so a DECLARE after the first statement is
        // refused by ParseDeclare.
        while (IsKeyword(u"DECLARE")) {
            declarations->AddItem(
                ParsePSMStatement(flags | pf::AllowDeclarations | pf::RequireTerminator,
                                  std::u16string())
                    .release());
        }
    }
    // Added even when empty, as in every bare list, so that the statements are always item 1.
    block->AddItem(declarations.release());

    // Each inner statement must end with the terminator, even if the block itself need not.
    // RequireBegin belongs to this block alone and must not reach nested lists.
    uint32_t statementFlags =
        (flags | pf::RequireTerminator) & ~(pf::RequireBegin | pf::AllowDeclarations);
    // Takes RETURN from the statements nested in a bare list. The list's own closing RETURN is
    // judged further down by the unchanged flags.
    if (!begin) {
        statementFlags &= ~pf::AllowReturn;
    }
    TWDBExprTokenPtr statements = NewToken(tk::StatementList, 0);
    // A bare list also stops at the words that continue its owner: ELSEIF and ELSE for IF, WHEN
    // and ELSE for CASE, UNTIL for REPEAT. In a BEGIN block these have no such role. RETURN stops
    // both kinds because it is read separately, as the last statement before a handler or the end.
    if (begin) {
        ParseStatementList(*statements, statementFlags,
                           {u"END", u"FINALLY", u"EXCEPTION", u"RETURN"});
    } else {
        ParseStatementList(
            *statements, statementFlags,
            {u"END", u"FINALLY", u"EXCEPTION", u"ELSEIF", u"ELSE", u"WHEN", u"UNTIL", u"RETURN"});
    }
    block->AddItem(statements.release());

    // RETURN does not pass through ParsePSMStatement, so its line has to be remembered here before
    // the node is made.
    RememberLine();
    if (IsKeyword(u"RETURN")) {
        if ((flags & pf::AllowReturn) == 0) {
            InvalidExpressionError(u"RETURN statement not allowed");
        }
        TWDBExprTokenPtr ret = NewToken(tk::PSMStatement, psm::Return);
        NextToken();
        ret->AddItem(ParseCondition(flags).release());
        // The terminator is required after RETURN whatever the flags say, since a handler or END
        // still follows.
        SkipKind(GetStatementTerminator());
        block->AddItem(ret.release());
    } else {
        // Holds the place of the missing RETURN so that the handler stays item 3.
        block->AddItem(nullptr);
    }

    if (IsKeyword(u"FINALLY")) {
        TWDBExprTokenPtr handler = NewToken(tk::StatementList, 0);
        // FINALLY and EXCEPTION share one slot and differ in the options: 0 for FINALLY, 1 for
        // EXCEPTION. A block can therefore have one of them, not both.
        handler->SetOptions(0);
        NextToken();
        ParseStatementList(
            *handler, statementFlags,
            {u"END", u"FINALLY", u"EXCEPTION", u"ELSEIF", u"ELSE", u"WHEN", u"UNTIL", u"RETURN"});
        block->AddItem(handler.release());
    } else if (IsKeyword(u"EXCEPTION")) {
        TWDBExprTokenPtr handler = NewToken(tk::StatementList, 0);
        handler->SetOptions(1);
        NextToken();
        // Only this list gains AllowExceptionHandling, which admits a bare RAISE, ERRORCODE and
        // ERRORMSG. The flag is handed down, so they also work in statements nested inside the
        // handler. The list still stops at RETURN, where END is then demanded, so a handler cannot
        // return directly.
        ParseStatementList(
            *handler, statementFlags | pf::AllowExceptionHandling,
            {u"END", u"EXCEPTION", u"ELSEIF", u"ELSE", u"WHEN", u"UNTIL", u"RETURN"});
        block->AddItem(handler.release());
    } else {
        block->AddItem(nullptr);
    }

    // A bare list does not touch END, because its owner reads it together with its own word, as in
    // END IF.
    if (begin) {
        SkipKeyword(u"END");
        // Nested blocks get RequireTerminator through statementFlags and end with the terminator.
        // An outermost block called without that flag is instead checked for the end of the text.
        if ((flags & pf::RequireTerminator) != 0) {
            SkipKind(GetStatementTerminator());
        } else {
            RequireRoutineEnd(flags);
        }
    }
    return block;
}

// Appends statements until one of the stop words is current, and leaves that word unread. An empty
// list is valid. BEGIN goes straight to ParseBlock, which consumes its own terminator, while all
// else goes through ParsePSMStatement.
void TWDBExprParser::ParseStatementList(TWDBExprToken& list, uint32_t flags,
                                        std::initializer_list<std::u16string_view> stopWords) {
    while (!IsAnyKeyword(stopWords)) {
        std::u16string label = ParseLabel();
        if (IsKeyword(u"BEGIN")) {
            list.AddItem(ParseBlock(flags | pf::RequireBegin, label).release());
        } else {
            list.AddItem(ParsePSMStatement(flags, label).release());
        }
    }
}

// The test applies only when the caller asked for it with RequireEndOfText; otherwise whatever
// follows END is left for the caller to read.
void TWDBExprParser::RequireRoutineEnd(uint32_t flags) {
    if ((flags & pf::RequireEndOfText) != 0 && FTokenKind != lx::EndOfText) {
        ExpectedError(u"end of expression");
    }
}

// Returns the label, or an empty string when the statement has none. For "outer: LOOP" the result
// is outer, with LOOP as the current token.
std::u16string TWDBExprParser::ParseLabel() {
    // No label before BEGIN, FOR or a statement keyword: the PSM keyword table holds exactly
    // the other words that start a statement.
    if (IsKeyword(u"BEGIN") || IsKeyword(u"FOR") ||
        (FTokenKind == lx::Word && FindKeyword(kPSMStatementKeywords, TokenView()) >= 0)) {
        return std::u16string();
    }
    if (!IsIdentifier()) {
        ExpectedError(u"label name");
    }
    // A mistyped statement word also arrives here, since it is an ordinary identifier: SETT x = 1
    // is taken as the label SETT and fails on the missing colon.
    std::u16string label = GetTokenValue();
    NextToken();
    SkipKind(u':');
    // Just looks ahead: the word stays current for the statement's own routine. Other statements
    // cannot carry a label.
    if (!IsAnyKeyword({u"BEGIN", u"LOOP", u"REPEAT", u"WHILE", u"FOR"})) {
        ExpectedError(u"BEGIN, LOOP, REPEAT, WHILE, FOR");
    }
    return label;
}

// Common path of all statements but BEGIN blocks. The keyword selects an entry of FPSMHandlers,
// and that routine consumes everything up to the terminator, which is read here. A statement
// routine must therefore stop in front of it.
TWDBExprTokenPtr TWDBExprParser::ParsePSMStatement(uint32_t flags, const std::u16string& label) {
    RememberLine();
    const uint16_t id = LookupPSM();
    // Zero is the lookup's answer for "no statement word", so it must not reach the handler table.
    // The two messages differ in RAISE, which is offered where exception handling is allowed.
    if (id == 0) {
        if ((flags & pf::AllowExceptionHandling) != 0) {
            ExpectedError(
                u"BEGIN, DECLARE, RAISE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, "
                u"LEAVE, USE, START, COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, "
                u"FETCH, INSERT, UPDATE, DELETE");
        }
        ExpectedError(
            u"BEGIN, DECLARE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, "
            u"START, COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, "
            u"UPDATE, DELETE");
    }
    TWDBExprTokenPtr statement = (this->*FPSMHandlers[id])(flags, label);
    if ((flags & pf::RequireTerminator) != 0) {
        SkipKind(GetStatementTerminator());
    }
    return statement;
}

// --- declarations and simple statements --------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::ParseDeclare(uint32_t flags, const std::u16string&) {
    // ParseBlock sets this flag for the DECLAREs after BEGIN and clears it for the statements that
    // follow.
    if ((flags & pf::AllowDeclarations) == 0) {
        InvalidExpressionError(u"declarations not allowed");
    }
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Declare);
    NextToken();
    TWDBExprTokenPtr names = NewClause();
    // The name comes before the words that tell what is declared, so it is read as a variable
    // first and given another kind once CURSOR, STATEMENT or ARRAY is seen.
    TWDBExprTokenPtr first = ParseVariableName();
    if (IsAnyKeyword({u"CURSOR", u"SENSITIVE", u"INSENSITIVE", u"ASENSITIVE"})) {
        first->SetKind(tk::CursorDeclaration);
        // Plain CURSOR counts as sensitive; the words read next overwrite this or confirm it.
        first->SetOptions(kSensitive);
        if (AcceptKeyword(u"INSENSITIVE")) {
            first->SetOptions(kInsensitive);
        } else if (AcceptKeyword(u"ASENSITIVE")) {
            first->SetOptions(kAsensitive);
        } else {
            AcceptKeyword(u"SENSITIVE");
        }
        SkipKeyword(u"CURSOR");
        if (IsKeyword(u"WITH")) {
            if ((flags & pf::AllowResultCursors) == 0) {
                InvalidExpressionError(u"result cursor declarations not allowed");
            }
            // A nameless node whose presence alone says WITH RETURN. It takes item 0 of the
            // cursor, null otherwise, so the statement name is always item 1.
            TWDBExprTokenPtr result = NewToken(tk::CursorStatementName, 0);
            NextToken();
            SkipKeyword(u"RETURN");
            first->AddItem(result.release());
        } else {
            if (AcceptKeyword(u"WITHOUT")) {
                SkipKeyword(u"RETURN");
            }
            first->AddItem(nullptr);
        }
        SkipKeyword(u"FOR");
        first->AddItem(ParseCursorStatementName().release());
        names->AddItem(first.release());
        statement->AddItem(names.release());
        // A cursor declaration has one name and no type, so the statement has the name list as its
        // only item and a comma after the first name is not accepted.
        return statement;
    }
    names->AddItem(first.release());
    while (AcceptKind(u',')) {
        names->AddItem(ParseVariableName().release());
    }
    // Applies to the whole list, because in DECLARE a, b INTEGER ARRAY [10] both names become
    // arrays.
    auto setKinds = [&](uint8_t kind) {
        for (int32_t i = 0; i < names->ItemCount(); ++i) {
            names->Item(i)->SetKind(kind);
        }
    };
    if (AcceptKeyword(u"STATEMENT")) {
        setKinds(tk::CursorStatementName);
        statement->AddItem(names.release());
        return statement;
    }
    TWDBExprTokenPtr type = NewToken(tk::DataType, 0);
    ParseDataType(*type, flags, false, false);
    // Stays null unless ARRAY follows, and is still added below. A variable declaration thus
    // always has four items: names, type, array size, default value.
    TWDBExprTokenPtr size;
    if (AcceptKeyword(u"ARRAY")) {
        SkipKind(u'[');
        size = ParsePrimary(flags);
        SkipKind(u']');
        setKinds(tk::ArrayDeclaration);
    }
    TWDBExprTokenPtr value;
    if (AcceptKeyword(u"DEFAULT")) {
        value = ParseCondition(flags);
    }
    statement->AddItem(names.release());
    statement->AddItem(type.release());
    statement->AddItem(size.release());
    statement->AddItem(value.release());
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseRaise(uint32_t flags, const std::u16string&) {
    // The peek lets RAISE ERROR CODE ... MESSAGE ... stand in any block, while RAISE alone is
    // limited to places with exception handling.
    if ((flags & pf::AllowExceptionHandling) == 0 && !PeekKeyword(u"ERROR")) {
        InvalidExpressionError(kExceptionHandlingNotAllowed);
    }
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Raise);
    NextToken();
    if (AcceptKeyword(u"ERROR")) {
        SkipKeyword(u"CODE");
        statement->AddItem(ParseValueExpression(flags).release());
        SkipKeyword(u"MESSAGE");
        statement->AddItem(ParseValueExpression(flags).release());
    } else {
        // Two nulls mark the bare RAISE and keep the item count at two.
        statement->AddItem(nullptr);
        statement->AddItem(nullptr);
    }
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseRetry(uint32_t flags, const std::u16string&) {
    // AllowRetry is a permission of its own. The one ParseBlock grants to an EXCEPTION handler
    // does not include it, so it has to arrive with the caller's flags.
    if ((flags & pf::AllowRetry) == 0) {
        InvalidExpressionError(kExceptionHandlingNotAllowed);
    }
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Retry);
    NextToken();
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseAbort(uint32_t, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Abort);
    NextToken();
    return statement;
}

// Covers two grammars: the message and progress forms, with one value and a sub-kind of their own,
// and the list of assignments. In an assignment each item is a pair, target on the left and value
// on the right.
TWDBExprTokenPtr TWDBExprParser::ParseSetStatement(uint32_t flags, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Set);
    NextToken();
    uint16_t id = 0;
    // The second word is peeked so that variables with these names stay usable: SET LOG = 1 is
    // still an assignment. This NextToken moves on to MESSAGE, and the shared one below moves past
    // it.
    if (IsKeyword(u"LOG") && PeekKeyword(u"MESSAGE")) {
        id = psm::SetLogMessage;
        NextToken();
    } else if (IsKeyword(u"STATUS") && PeekKeyword(u"MESSAGE")) {
        id = psm::SetStatusMessage;
        NextToken();
    } else if (IsKeyword(u"PROGRESS") && PeekKeyword(u"TO")) {
        // No NextToken here: PROGRESS is a single word, which the shared step below consumes.
        id = psm::SetProgress;
    }
    if (id != 0) {
        statement->SetSubKind(id);
        NextToken();
        SkipKeyword(u"TO");
        statement->AddItem(ParsePredicate(flags).release());
        return statement;
    }
    do {
        TWDBExprTokenPtr pair = NewClause();
        // The target is read at the lowest level because the condition parser would take the whole
        // of a = 1 as a comparison and leave no "=" to skip.
        pair->SetLeft(ParsePrimary(pf::AllowTableQualifier).release());
        SkipKind(u'=');
        // Here a full condition is wanted: SET b = a = 1 assigns the result of the comparison a =
        // 1 to b.
        pair->SetRight(ParseCondition(flags).release());
        statement->AddItem(pair.release());
    } while (AcceptKind(u','));
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseIterate(uint32_t, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Iterate);
    NextToken();
    // The label is optional; without one the node's name is not set. LEAVE works in the same way.
    // Whether a loop with that label exists is not checked here.
    if (IsIdentifier()) {
        statement->SetName(GetTokenValue());
        NextToken();
    }
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseLeave(uint32_t, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Leave);
    NextToken();
    if (IsIdentifier()) {
        statement->SetName(GetTokenValue());
        NextToken();
    }
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseCall(uint32_t flags, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Call);
    NextToken();
    // Tested up front so that the message speaks of a procedure name.
    if (!IsIdentifier()) {
        ExpectedError(u"procedure name");
    }
    statement->AddItem(ParseProcedureCall(flags).release());
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseUse(uint32_t flags, const std::u16string&) {
    if ((flags & pf::AllowDatabaseOperations) == 0) {
        InvalidExpressionError(u"database operations not allowed");
    }
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Use);
    NextToken();
    // USE directly followed by the terminator is valid and is stored as a null item. The
    // terminator itself stays for ParsePSMStatement.
    statement->AddItem(FTokenKind == GetStatementTerminator() ? nullptr
                                                              : ParseDatabaseName().release());
    return statement;
}

// With BareNamesAsStrings (bodies stored by older catalogs), a bare name in a table or column
// list stands for its text.
TWDBExprTokenPtr TWDBExprParser::BareNameAsString(TWDBExprTokenPtr node, uint32_t flags) {
    // Only column references and calls can be bare names; a string literal or a compound
    // expression goes back as it came, as does every node when the flag is off.
    if ((flags & pf::BareNamesAsStrings) == 0 ||
        (node->Kind() != tk::ColumnReference && node->Kind() != tk::FunctionCall)) {
        return node;
    }
    std::u16string name = node->Name();
    if (name.empty()) {
        // A built-in function written without arguments: its name is the word at its position.
        int32_t end = node->Position();
        // Positions count from 1, so CharAt(FLength) is the last character and the bound must
        // include it. At the end of the text, end stops at FLength + 1.
        while (end <= FLength && IsIdentChar(CharAt(end))) {
            ++end;
        }
        // Turns the 1-based position into a 0-based offset. For a four-letter word at position 5
        // the loop leaves end at 9, and substr(4, 4) yields the word as the user spelled it.
        name.assign(FText.substr(node->Position() - 1, end - node->Position()));
    }
    TWDBExprTokenPtr constant = NewConstant(TypeCode(TWDBDataType::Char), std::move(name));
    // The constant takes over the place of the node it replaces, since it was created after the
    // parser had moved on.
    constant->AssignPosition(*node);
    return constant;
}

TWDBExprTokenPtr TWDBExprParser::ParseStartTransaction(uint32_t flags, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::StartTransaction);
    NextToken();
    SkipKeyword(u"TRANSACTION");
    if (AcceptKeyword(u"ON")) {
        SkipKeyword(u"TABLES");
        TWDBExprTokenPtr tables = NewClause();
        do {
            // Table names are parsed as expressions, because they are normally given as strings.
            // BareNameAsString turns a plain name into the same kind of constant if the flag asks
            // for it.
            tables->AddItem(BareNameAsString(ParseValueExpression(flags), flags).release());
        } while (AcceptKind(u','));
        statement->AddItem(tables.release());
    } else {
        // Stands for a transaction without a table list, and keeps the timeout at item 1.
        statement->AddItem(nullptr);
    }
    statement->AddItem(ParseKeywordPrimary(u"TIMEOUT").release());
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseCommit(uint32_t, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Commit);
    NextToken();
    // WORK is optional and leaves no trace in the tree, so COMMIT and COMMIT WORK give the same
    // node.
    AcceptKeyword(u"WORK");
    AcceptEmptyFlag(*statement, {u"NO", u"FLUSH"});
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseRollback(uint32_t, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Rollback);
    NextToken();
    AcceptKeyword(u"WORK");
    return statement;
}

// --- dynamic statements and cursors ------------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::ParseUsingValues(uint32_t flags) {
    // The list is returned even when USING is missing, empty in that case, so OPEN and EXECUTE
    // always have it as item 1.
    TWDBExprTokenPtr list = NewClause();
    if (AcceptKeyword(u"USING")) {
        do {
            list->AddItem(ParseCondition(flags | pf::AllowTableQualifier).release());
        } while (AcceptKind(u','));
    }
    return list;
}

// Item 0 is either a prepared statement's name or, with IMMEDIATE, an expression that yields the
// statement text. The sub-kind ExecuteImmediate tells which one it is.
TWDBExprTokenPtr TWDBExprParser::ParseExecute(uint32_t flags, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Execute);
    NextToken();
    if (AcceptKeyword(u"IMMEDIATE")) {
        statement->SetSubKind(psm::ExecuteImmediate);
        // The caller's flags are deliberately replaced here, not extended, so permissions such as
        // AllowExceptionHandling do not reach the expression. PREPARE treats its text alike.
        statement->AddItem(ParseValueExpression(pf::AllowTableQualifier).release());
    } else {
        statement->AddItem(ParseStatementName().release());
    }
    statement->AddItem(ParseUsingValues(flags).release());
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParsePrepare(uint32_t, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Prepare);
    NextToken();
    statement->AddItem(ParseStatementName().release());
    SkipKeyword(u"FROM");
    statement->AddItem(ParseValueExpression(pf::AllowTableQualifier).release());
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseUnprepare(uint32_t, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Unprepare);
    NextToken();
    statement->AddItem(ParseStatementName().release());
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseOpen(uint32_t flags, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Open);
    NextToken();
    statement->AddItem(ParseCursorName().release());
    statement->AddItem(ParseUsingValues(flags).release());
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseClose(uint32_t, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Close);
    NextToken();
    statement->AddItem(ParseCursorName().release());
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseRefresh(uint32_t, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Refresh);
    NextToken();
    statement->AddItem(ParseCursorName().release());
    return statement;
}

// Reads a variable as the target of a FETCH, either whole or as one array element. For v[3] the
// kind changes to ArrayElement, and the index sits inside a list that is item 0 of the reference.
TWDBExprTokenPtr TWDBExprParser::ParseVariableReference(uint32_t flags) {
    if (!IsIdentifier()) {
        ExpectedError(u"variable name");
    }
    TWDBExprTokenPtr reference = NewToken(tk::VariableReference, 0);
    reference->SetName(GetTokenValue());
    NextToken();
    if (AcceptKind(u'[')) {
        reference->SetKind(tk::ArrayElement);
        TWDBExprTokenPtr index = NewClause();
        index->AddItem(ParseValueExpression(flags).release());
        SkipKind(u']');
        reference->AddItem(index.release());
    }
    ParseCollateAndDirection(*reference, flags);
    return reference;
}

// Pairs the values read after the column list with the columns by position.
static void SetPairRight(TWDBExprParser& parser, TWDBExprToken& pairs, int32_t index,
                         TWDBExprTokenPtr value) {
    // Without a column list the pairs are made on demand. FETCH FROM c INTO a, b starts with an
    // empty list, and indexes 0 and 1 each append a pair whose Left stays empty. This works only
    // because callers count up from 0 in steps of one: index is then at most ItemCount.
    if (index >= pairs.ItemCount()) {
        TWDBExprTokenPtr pair = parser.NewToken(tk::List, 0);
        // The position must be copied before the value is released into the pair.
        pair->AssignPosition(*value);
        pairs.AddItem(pair.release());
    }
    pairs.Item(index)->SetRight(value.release());
}

// The optional parenthesised columns of FETCH and cursor INSERT: one pair per column, the
// column as its Left.
TWDBExprTokenPtr TWDBExprParser::ParseCursorColumns(uint32_t flags) {
    // Without "(" the result is an empty list, not null, and SetPairRight can fill it directly.
    // That case means the values go to the columns in sequence.
    TWDBExprTokenPtr pairs = NewClause();
    if (AcceptKind(u'(')) {
        do {
            TWDBExprTokenPtr pair = NewClause();
            pair->SetLeft(BareNameAsString(ParseValueExpression(flags), flags).release());
            pairs->AddItem(pair.release());
        } while (AcceptKind(u','));
        SkipKind(u')');
    }
    return pairs;
}

// The node always has three items: the orientation, the cursor name, and the column and variable
// pairs, or null if nothing is stored.
TWDBExprTokenPtr TWDBExprParser::ParseFetch(uint32_t flags, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Fetch);
    NextToken();
    TWDBExprTokenPtr orientation = NewClause();
    // Set apart from kFetchNext so that FETCH FROM c and FETCH NEXT FROM c remain different in the
    // tree.
    orientation->SetOptions(kFetchNone);
    if (AcceptKeyword(u"NEXT")) {
        orientation->SetOptions(kFetchNext);
    } else if (AcceptKeyword(u"PRIOR")) {
        orientation->SetOptions(kFetchPrior);
    } else if (AcceptKeyword(u"FIRST")) {
        orientation->SetOptions(kFetchFirst);
    } else if (AcceptKeyword(u"LAST")) {
        orientation->SetOptions(kFetchLast);
    } else if (IsKeyword(u"ABSOLUTE") || IsKeyword(u"RELATIVE")) {
        // The word has to be tested before NextToken moves past it. These two orientations need a
        // row number, which becomes the only item of the orientation node.
        orientation->SetOptions(IsKeyword(u"ABSOLUTE") ? kFetchAbsolute : kFetchRelative);
        NextToken();
        orientation->AddItem(ParsePrimary(flags).release());
    }
    statement->AddItem(orientation.release());
    SkipKeyword(u"FROM");
    statement->AddItem(ParseCursorName().release());
    // A FETCH may just move the cursor. Once a column list has been opened, however, INTO is
    // required.
    if (FTokenKind != u'(' && !IsKeyword(u"INTO")) {
        statement->AddItem(nullptr);
        return statement;
    }
    TWDBExprTokenPtr pairs = ParseCursorColumns(flags);
    SkipKeyword(u"INTO");
    int32_t index = 0;
    do {
        SetPairRight(*this, *pairs, index++, ParseVariableReference(flags));
    } while (AcceptKind(u','));
    statement->AddItem(pairs.release());
    return statement;
}

// Adds a row through a cursor. The pairs have the same form as in FETCH, with the column on the
// left and the new value on the right: INSERT INTO c (x, y) VALUES (1, 2) pairs x with 1 and y
// with 2.
TWDBExprTokenPtr TWDBExprParser::ParseCursorInsert(uint32_t flags, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Insert);
    NextToken();
    SkipKeyword(u"INTO");
    statement->AddItem(ParseCursorName().release());
    TWDBExprTokenPtr pairs = ParseCursorColumns(flags);
    SkipKeyword(u"VALUES");
    SkipKind(u'(');
    int32_t index = 0;
    do {
        SetPairRight(*this, *pairs, index++, ParseCondition(flags));
    } while (AcceptKind(u','));
    SkipKind(u')');
    statement->AddItem(pairs.release());
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseCursorUpdate(uint32_t flags, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Update);
    NextToken();
    statement->AddItem(ParseCursorName().release());
    SkipKeyword(u"SET");
    TWDBExprTokenPtr pairs = NewClause();
    do {
        TWDBExprTokenPtr pair = NewClause();
        // A value expression ends below the comparison level, so the "=" after the column is left
        // for SkipKind.
        pair->SetLeft(BareNameAsString(ParseValueExpression(flags), flags).release());
        SkipKind(u'=');
        pair->SetRight(ParseCondition(flags).release());
        pairs->AddItem(pair.release());
    } while (AcceptKind(u','));
    statement->AddItem(pairs.release());
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseCursorDelete(uint32_t, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Delete);
    NextToken();
    SkipKeyword(u"FROM");
    statement->AddItem(ParseCursorName().release());
    return statement;
}

// --- control flow ------------------------------------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::ParseIf(uint32_t flags, const std::u16string&) {
    // Conditions and statement lists run in parallel as items 0 and 1 of the statement. IF a THEN
    // ... ELSEIF b THEN ... ELSE ... END IF gives the conditions a, b, null and three lists.
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::If);
    TWDBExprTokenPtr conditions = NewClause(kIfConditions);
    TWDBExprTokenPtr lists = NewClause(kIfLists);
    NextToken();
    // Makes ParseBlock read a bare list, which stops at ELSEIF, ELSE or END without consuming it.
    // The loop and the tests below depend on finding that word.
    const uint32_t listFlags = flags & ~pf::RequireBegin;
    conditions->AddItem(ParseCondition(flags).release());
    SkipKeyword(u"THEN");
    lists->AddItem(ParseBlock(listFlags, std::u16string()).release());
    while (AcceptKeyword(u"ELSEIF")) {
        conditions->AddItem(ParseCondition(flags).release());
        SkipKeyword(u"THEN");
        lists->AddItem(ParseBlock(listFlags, std::u16string()).release());
    }
    if (AcceptKeyword(u"ELSE")) {
        // The null condition marks the ELSE list. Without ELSE nothing is added to either list, so
        // their lengths agree in both cases.
        conditions->AddItem(nullptr);
        lists->AddItem(ParseBlock(listFlags, std::u16string()).release());
    }
    SkipKeyword(u"END");
    SkipKeyword(u"IF");
    statement->AddItem(conditions.release());
    statement->AddItem(lists.release());
    return statement;
}

// The statement form of CASE, with the same parallel lists as ParseIf. A simple CASE is turned
// into "=" nodes, so later code sees conditions in both forms.
TWDBExprTokenPtr TWDBExprParser::ParsePSMCase(uint32_t flags, const std::u16string&) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Case);
    TWDBExprTokenPtr conditions = NewClause(kCaseConditions);
    TWDBExprTokenPtr lists = NewClause(kCaseLists);
    NextToken();
    const uint32_t listFlags = flags & ~pf::RequireBegin;
    TWDBExprTokenPtr operand;
    if (!IsKeyword(u"WHEN")) {
        // Operand and WHEN values are read below the comparison level, so they cannot be
        // unparenthesised comparisons. That is why the marking done by the expression form in
        // ParseCase is not needed here.
        operand = ParseValueExpression(flags);
    }
    SkipKeyword(u"WHEN");
    do {
        if (operand) {
            TWDBExprTokenPtr equal = NewToken(tk::BinaryOperator, op::Equal);
            // Every "=" node owns its operands, so each branch gets a fresh copy and the original
            // is freed at the end of the method.
            equal->SetLeft(CopyTree(operand.get()).release());
            equal->SetRight(ParseValueExpression(flags).release());
            conditions->AddItem(equal.release());
        } else {
            conditions->AddItem(ParseCondition(flags).release());
        }
        SkipKeyword(u"THEN");
        lists->AddItem(ParseBlock(listFlags, std::u16string()).release());
    } while (AcceptKeyword(u"WHEN"));
    if (AcceptKeyword(u"ELSE")) {
        // ELSE is marked by a null condition here, unlike the expression CASE, which adds a TRUE
        // constant. If ELSE is missing, no entry is made for it.
        conditions->AddItem(nullptr);
        lists->AddItem(ParseBlock(listFlags, std::u16string()).release());
    }
    SkipKeyword(u"END");
    SkipKeyword(u"CASE");
    statement->AddItem(conditions.release());
    statement->AddItem(lists.release());
    return statement;
}

// Reads END and the loop word, then an optional repetition of the label. For "outer: LOOP" both
// END LOOP and END LOOP outer are valid, but another name is an error. The terminator is left
// unread for ParsePSMStatement.
void TWDBExprParser::ParseLoopEnd(std::u16string_view word, const std::u16string& label) {
    SkipKeyword(u"END");
    SkipKeyword(word);
    if (FTokenKind == GetStatementTerminator()) {
        return;
    }
    // A loop without a label accepts nothing but the terminator after its closing word; the test
    // for an empty label ensures that.
    if (!IsKeyword(label) || label.empty()) {
        ExpectedError(label);
    }
    NextToken();
}

TWDBExprTokenPtr TWDBExprParser::ParseLoop(uint32_t flags, const std::u16string& label) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Loop);
    // The label belongs to the loop statement, so the block inside is given an empty one. REPEAT
    // and WHILE do the same.
    statement->SetName(label);
    NextToken();
    statement->AddItem(ParseBlock(flags & ~pf::RequireBegin, std::u16string()).release());
    ParseLoopEnd(u"LOOP", label);
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseRepeat(uint32_t flags, const std::u16string& label) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::Repeat);
    statement->SetName(label);
    NextToken();
    // The list ends at UNTIL, one of the stop words of bare lists. The body is item 0 and the
    // condition item 1, matching the sequence in the text.
    statement->AddItem(ParseBlock(flags & ~pf::RequireBegin, std::u16string()).release());
    SkipKeyword(u"UNTIL");
    statement->AddItem(ParseCondition(flags).release());
    ParseLoopEnd(u"REPEAT", label);
    return statement;
}

TWDBExprTokenPtr TWDBExprParser::ParseWhile(uint32_t flags, const std::u16string& label) {
    TWDBExprTokenPtr statement = NewToken(tk::PSMStatement, psm::While);
    statement->SetName(label);
    NextToken();
    // The condition comes first in WHILE, so it is item 0 and the body item 1, the reverse of
    // REPEAT.
    statement->AddItem(ParseCondition(flags).release());
    SkipKeyword(u"DO");
    statement->AddItem(ParseBlock(flags & ~pf::RequireBegin, std::u16string()).release());
    ParseLoopEnd(u"WHILE", label);
    return statement;
}

// --- routine grammars of stored definitions ----------------------------------------------------

TWDBExprTokenPtr TWDBExprParser::ParseFunctionRoutine(uint32_t flags) {
    SkipKeyword(u"FUNCTION");
    // The node made for the name is the root of the routine; the tail adds parameters and body to
    // it. Procedures are built in the same way.
    TWDBExprTokenPtr routine = ParseFunctionName();
    ParseFunctionRoutineTail(*routine, flags);
    return routine;
}

TWDBExprTokenPtr TWDBExprParser::ParseProcedureRoutine(uint32_t flags) {
    SkipKeyword(u"PROCEDURE");
    TWDBExprTokenPtr routine = ParseProcedureName();
    ParseProcedureRoutineTail(*routine, flags);
    return routine;
}

// A script has no name, so its root node is created directly, while SCRIPT is still the current
// token. Output parameters are permitted.
TWDBExprTokenPtr TWDBExprParser::ParseScriptRoutine(uint32_t flags) {
    TWDBExprTokenPtr routine = NewToken(tk::Script, 0);
    SkipKeyword(u"SCRIPT");
    routine->AddItem(ParseRoutineParameters(pf::AllowOutputParameters).release());
    // Fills items 1 to 4 with null so that the body is item 5. Jobs and triggers keep the same
    // layout, and code that walks a routine can rely on the index.
    for (int slot = 1; slot <= 4; ++slot) {
        routine->AddItem(nullptr);
    }
    routine->AddItem(ParseBeginBlock(flags).release());
    return routine;
}

TWDBExprTokenPtr TWDBExprParser::ParseJobRoutine(uint32_t flags) {
    SkipKeyword(u"JOB");
    TWDBExprTokenPtr routine = ParseJobName();
    // A job takes no parameters; the empty list keeps item 0 present as in a script.
    routine->AddItem(NewClause().release());
    for (int slot = 1; slot <= 4; ++slot) {
        routine->AddItem(nullptr);
    }
    routine->AddItem(ParseBeginBlock(flags).release());
    return routine;
}

TWDBExprTokenPtr TWDBExprParser::ParseTriggerRoutine(uint32_t flags) {
    SkipKeyword(u"TRIGGER");
    TWDBExprTokenPtr routine = ParseTriggerName();
    routine->AddItem(NewClause().release());
    // A trigger uses item 1 for its row identifiers, so the filling below starts at 2 and the body
    // still lands at item 5.
    routine->AddItem(NewRowIdentifiers().release());
    for (int slot = 2; slot <= 4; ++slot) {
        routine->AddItem(nullptr);
    }
    routine->AddItem(ParseBeginBlock(flags).release());
    return routine;
}

}  // namespace wrendb
