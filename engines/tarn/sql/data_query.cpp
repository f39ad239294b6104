// The query object's life, the statement classifier and the keyword helpers the clause parsers
// share.
//
// Classification reads at most two keywords; the context text of every later error is the
// classifier's keywords in upper case followed by " SQL statement" ("CREATE UNIQUE SQL
// statement"), so messages name the statement as written. Nested queries switch the parser's
// current query while they parse and restore it on every path out (TCurrentQuery).

#include "engines/tarn/sql/data_query.h"

#include <algorithm>
#include <cctype>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/data_query_support.h"
#include "engines/tarn/sql/expression_parser.h"
#include "engines/tarn/sql/expression_verifier.h"
#include "engines/tarn/sql/query_statement.h"

namespace tarn {

namespace {

// The cast to unsigned char matters: std::toupper is undefined for negative values, which a signed
// char gives for bytes above 127.
std::string UpperText(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

}  // namespace

// Nested queries are built with the same statement pointer as their parent. Directory, Session and
// PlanWanted accept a null statement; Parser, Verifier and RaiseExecError dereference it without a
// check.
TDataQuery::TDataQuery(TQueryStatement* statement) : FStatement(statement) {}

TDataQuery::~TDataQuery() {
    FColumnNames.reset();
    FTransactionTables.reset();
    FStopWords.clear();
    FSourceTables.clear();
    FAutoIncTables.clear();
    FJoinExpressions.clear();
    // Needs FStatementKind, FTargetTableName and the statement's session, so the statement must
    // still be alive here. A cursor borrowed from a source table is not dereferenced, which lets
    // this run after FSourceTables is cleared.
    ForgetResult();
    FResultFields.clear();
    FAggregateFields.clear();
    FUpdateFields.clear();
    FUpdateValues.clear();
    FCreateFields.clear();
    FCreateIndexes.clear();
    FTextIndex.reset();
    ClearFieldDescs();
    ClearIndexDescs();
    FOrderByFields.clear();
    FGroupByFields.clear();
    FWhereCondition.reset();
    FHavingCondition.reset();
    FScanCondition.reset();
    FRowCondition.reset();
    FSubQueries.clear();
    FSetQueries.clear();
}

// Releases the result from the inside out: close the cursor, drop its temporary table, delete the
// cursor, then close the directory. Both pointers end up null, so a second call does nothing.
void TDataQuery::ForgetResult() {
    if (FResultCursor != nullptr && !FResultIsSourceCursor) {
        if (FResultCursor->Active()) {
            FResultCursor->CloseCursor();
        }
        // A SELECT that names a target table keeps that table; only an unnamed result is deleted
        // with the query.
        if (FStatementKind == skSelect && FTargetTableName.empty()) {
            // The canned result is a temporary table of the session's private folder.
            try {
                FResultCursor->DeleteTable();
            } catch (const ETarnEngineError&) {
            }
        }
        delete FResultCursor;
    }
    // Done for a borrowed source cursor too: the query forgets it without closing or deleting it.
    FResultCursor = nullptr;
    if (FResultDirectory != nullptr) {
        // Without a session there is nothing to close the directory through, so the pointer is
        // only dropped.
        if (TDataSession* session = Session()) {
            session->CloseDataDir(FResultDirectory);
        }
        FResultDirectory = nullptr;
    }
}

TExpressionParser& TDataQuery::Parser() const {
    return FStatement->Parser();
}

TExpressionVerifier& TDataQuery::Verifier() const {
    return FStatement->Verifier();
}

TDataDirectory* TDataQuery::Directory() const {
    return FStatement != nullptr ? FStatement->Directory() : nullptr;
}

TDataSession* TDataQuery::Session() const {
    return FStatement != nullptr ? FStatement->Session() : nullptr;
}

// The attribute is an optimisation hint and does not change the result. Without a statement the
// answer is false.
[[gnu::hot]] bool TDataQuery::PlanWanted() const {
    return FStatement != nullptr && FStatement->PlanWanted();
}

void TDataQuery::RaiseExecError(const std::string& text) const {
    FStatement->RaiseExecError(text);
}

// --- Keyword helpers ----------------------------------------------------------------------------

bool TDataQuery::IsKeyword(std::string_view word) const {
    // Only looks at the current token; AcceptKeyword and RequireKeyword are the ones that move
    // past it.
    return Parser().TokenIsKeyword(word);
}

bool TDataQuery::IsOneOf(std::initializer_list<std::string_view> words) const {
    return std::any_of(words.begin(), words.end(),
                       [this](std::string_view w) { return IsKeyword(w); });
}

bool TDataQuery::AcceptKeyword(std::string_view word) {
    if (!IsKeyword(word)) {
        return false;
    }
    Parser().NextToken();
    return true;
}

void TDataQuery::RequireKeyword(std::string_view word, std::string_view expected) {
    if (!IsKeyword(word)) {
        // The helpers and Parse count on this call raising and not returning. Otherwise the wrong
        // token would be skipped below as if it had matched.
        Parser().ExpectedNameError(expected, false);
    }
    Parser().NextToken();
}

std::string TDataQuery::RequireName(std::string_view expected) {
    TExpressionParser& p = Parser();
    if (!p.IsNameToken()) {
        p.ExpectedNameError(expected, false);
    }
    // The value belongs to the current token, so it is copied before the parser moves on.
    std::string name = ShortString(p.GetTokenValue());
    p.NextToken();
    return name;
}

int32_t TDataQuery::RequireInteger() {
    TExpressionParser& p = Parser();
    if (!p.TokenIs(tokInteger)) {
        p.ExpectedNameError("Integer", false);
    }
    // An integer beyond 32 bits is refused like any other token that is no integer.
    std::string text = p.GetTokenText();
    // The length test comes first because std::stoll throws on a number beyond 64 bits, while ten
    // digits always fit. 2147483648 has ten digits, passes the length test and is refused by the
    // comparison; 2147483647 is accepted.
    if (text.size() > 10 || std::stoll(text) > INT32_MAX) {
        p.ExpectedNameError("Integer", false);
    }
    int32_t value = static_cast<int32_t>(std::stoll(text));
    p.NextToken();
    return value;
}

// --- Classification ----------------------------------------------------------------------------

void TDataQuery::Parse(TDataQuery* parent) {
    // An executed query is not parsed again, and the parser stays where it is.
    if (FExecuted) {
        return;
    }
    FParentQuery = parent;
    TExpressionParser& p = Parser();
    TCurrentQuery current(p, this);
    // A nested query names itself in its errors; the enclosing statement's name comes back
    // when it is done.
    struct TContextGuard {
        TExpressionParser& Parser;
        TExpressionVerifier& Verifier;
        // Copied before the new context is set below. The verifier gets the same text back, since
        // Parse always gives both the same context.
        std::string Saved = Parser.Context;
        // False for an outermost query, whose context stays in place after parsing so that later
        // errors can still name the statement.
        bool Restore;
        ~TContextGuard() {
            if (Restore) {
                Parser.Context = Saved;
                Verifier.Context = Saved;
            }
        }
    } contextGuard{p, Verifier(), p.Context, parent != nullptr};
    const std::string expectedStatement =
        "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, "
        "IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT";
    size_t start = 0;
    if (p.TokenIs('(')) {
        p.NextToken();
        FParenthesized = true;
        // Taken after the parenthesis, so neither the error context nor FStatementText starts with
        // it.
        start = p.GetTokenPos();
        if (!IsKeyword("SELECT")) {
            p.ExpectedNameError("SELECT", false);
        }
        FStatementKind = skSelect;
    } else {
        start = p.GetTokenPos();
        struct TTableWord {
            const char* Word;
            uint8_t Kind;
        };
        // Statements of the form "word TABLE". The words are distinct, so at most one entry
        // matches and the search loop needs no early exit.
        static constexpr TTableWord kTableWords[] = {
            {"ALTER", skAlterTable},   {"EMPTY", skEmptyTable},     {"OPTIMIZE", skOptimizeTable},
            {"EXPORT", skExportTable}, {"IMPORT", skImportTable},   {"VERIFY", skVerifyTable},
            {"REPAIR", skRepairTable}, {"UPGRADE", skUpgradeTable}, {"RENAME", skRenameTable},
        };
        if (IsKeyword("SELECT")) {
            FStatementKind = skSelect;
        } else if (IsKeyword("INSERT")) {
            FStatementKind = skInsert;
        } else if (IsKeyword("UPDATE")) {
            FStatementKind = skUpdate;
        } else if (IsKeyword("DELETE")) {
            FStatementKind = skDelete;
        } else if (IsKeyword("CREATE")) {
            p.NextToken();
            if (IsKeyword("TABLE")) {
                FStatementKind = skCreateTable;
            } else if (IsKeyword("INDEX")) {
                FStatementKind = skCreateIndex;
            } else if (IsKeyword("UNIQUE")) {
                // INDEX is not checked here. The token after UNIQUE or NOCASE is left for
                // ParseCreateIndex, so the context holds only the two keywords read so far.
                FStatementKind = skCreateIndex;
                FCreateUnique = true;
            } else if (IsKeyword("NOCASE")) {
                FStatementKind = skCreateIndex;
                FCreateNoCase = true;
            } else {
                p.ExpectedNameError("TABLE, INDEX, UNIQUE, or NOCASE", false);
            }
        } else if (IsKeyword("DROP")) {
            p.NextToken();
            if (IsKeyword("TABLE")) {
                FStatementKind = skDropTable;
            } else if (IsKeyword("INDEX")) {
                FStatementKind = skDropIndex;
            } else {
                p.ExpectedNameError("TABLE or INDEX", false);
            }
        } else if (IsKeyword("START")) {
            p.NextToken();
            if (!IsKeyword("TRANSACTION")) {
                p.ExpectedNameError("TRANSACTION", false);
            }
            FStatementKind = skStartTransaction;
        } else if (IsKeyword("ROLLBACK")) {
            FStatementKind = skRollback;
        } else if (IsKeyword("COMMIT")) {
            FStatementKind = skCommit;
        } else {
            const TTableWord* found = nullptr;
            for (const TTableWord& w : kTableWords) {
                if (IsKeyword(w.Word)) {
                    found = &w;
                }
            }
            if (found == nullptr) {
                p.ExpectedNameError(expectedStatement, false);
            }
            p.NextToken();
            if (!IsKeyword("TABLE")) {
                p.ExpectedNameError("TABLE", false);
            }
            FStatementKind = found->Kind;
        }
    }
    // Every branch above stops on its last keyword, so this single step brings the parser to the
    // first token the clause parser reads.
    p.NextToken();
    std::string context =
        ShortString(UpperText(RemoveLineBreaks(p.GetTextFrom(start))) + " SQL statement");
    // Set before the clause parsers run, so that errors raised while they work already carry this
    // statement's name.
    p.Context = context;
    Verifier().Context = context;
    switch (FStatementKind) {
        case skSelect:
            ParseSelect();
            break;
        case skInsert:
            ParseInsert();
            break;
        case skUpdate:
            ParseUpdate();
            break;
        case skDelete:
            ParseDelete();
            break;
        case skCreateTable:
            ParseCreateTable();
            break;
        case skAlterTable:
            ParseAlterTable();
            break;
        case skCreateIndex:
            ParseCreateIndex();
            break;
        case skStartTransaction:
            ParseStartTransaction();
            break;
        case skRollback:
            ParseRollback();
            break;
        case skCommit:
            ParseCommit();
            break;
        // DROP TABLE, DROP INDEX and all the "word TABLE" statements except ALTER share one
        // parser, which must tell them apart by FStatementKind.
        default:
            ParseTableStatement();
            break;
    }
    // Reached only when the clause parser succeeded; after an error FStatementText keeps its
    // earlier value.
    FStatementText = p.GetTextFrom(start);
}

void TDataQuery::ParseEndOfStatement() {
    TExpressionParser& p = Parser();
    // A semicolon ends the statement whatever follows it; the rest of the text is not examined
    // here.
    if (p.Accept(';')) {
        return;
    }
    if (!p.TokenIs(tokEnd)) {
        p.ExpectedNameError("end of statement", false);
    }
}

TExpressionHost* TDataQuery::NewInSubQuery() {
    auto sub = std::make_unique<TDataQuery>(FStatement);
    sub->FSubQueryKind = sqInList;
    // Set now because ParseSubQuery later hands this same pointer to Parse as the parent.
    sub->FParentQuery = this;
    sub->FRequestLive = true;
    FSubQueries.push_back(std::move(sub));
    // The query is owned by FSubQueries; the caller gets a borrowed pointer that is valid only as
    // long as this query keeps it.
    return FSubQueries.back().get();
}

void TDataQuery::ParseSubQuery(TExpressionParser& parser) {
    (void)parser;
    // Parsing goes through the shared statement's parser, so the argument is not used. A non-null
    // parent also makes Parse put the enclosing statement's context back at the end.
    Parse(FParentQuery);
}

// --- Preparation dispatch ------------------------------------------------------------------------

void TDataQuery::Prepare() {
    // Nested queries come first, so they are already prepared when this query's own preparation
    // runs. An error in one of them leaves this query unprepared.
    for (auto& q : FSubQueries) {
        q->Prepare();
    }
    for (auto& q : FSetQueries) {
        q->Prepare();
    }
    switch (FStatementKind) {
        case skSelect:
            PrepareSelect();
            break;
        case skInsert:
            PrepareInsert();
            break;
        case skUpdate:
            PrepareUpdate();
            break;
        case skDelete:
            PrepareDelete();
            break;
        case skCreateTable:
            PrepareCreateTable();
            break;
        case skAlterTable:
            PrepareAlterTable();
            break;
        case skCreateIndex:
            PrepareCreateIndex();
            break;
        // Transaction statements have no table to open and only get marked as prepared.
        case skStartTransaction:
        case skRollback:
        case skCommit:
            break;
        default:
            // The same statements that ParseTableStatement handles. Descriptors left from before
            // are dropped before the target table is opened.
            ClearFieldDescs();
            ClearIndexDescs();
            OpenTargetTable();
            break;
    }
    FPrepared = true;
}

// Maps the statement kind to one database right and asks the session about the directory passed
// in, which need not be the query's own. The session must exist, as it is dereferenced unchecked.
void TDataQuery::CheckStatementRight(TDataDirectory* directory) {
    int32_t right = -1;
    switch (FStatementKind) {
        case skSelect:
        // Exporting only reads the table, so it needs no more than a SELECT does.
        case skExportTable:
            right = drRead;
            break;
        case skInsert:
        case skImportTable:
            right = drInsert;
            break;
        case skUpdate:
            right = drUpdate;
            break;
        case skDelete:
        // Emptying a table removes its records, so it needs the same right as DELETE.
        case skEmptyTable:
            right = drDelete;
            break;
        case skCreateTable:
        case skCreateIndex:
            right = drCreate;
            break;
        case skAlterTable:
            right = drAlter;
            break;
        case skDropTable:
        case skDropIndex:
            right = drDrop;
            break;
        case skRenameTable:
            right = drRename;
            break;
        // Four kinds share the maintenance right, including VERIFY.
        case skOptimizeTable:
        case skVerifyTable:
        case skRepairTable:
        case skUpgradeTable:
            right = drMaintain;
            break;
        default:
            // START TRANSACTION, ROLLBACK and COMMIT end up here and need no right, so the initial
            // -1 is never passed to the session.
            return;
    }
    if (!Session()->DoCheckDatabaseRight(directory->GetDatabaseName(), right)) {
        RaiseExecError("Access denied to " + directory->GetDatabaseName() + " database");
    }
}

}  // namespace tarn
