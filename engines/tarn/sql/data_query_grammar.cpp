// The clause parsers of SELECT, INSERT, UPDATE and DELETE and the item routines they share.
//
// Keywords are not reserved: where a name may follow (a correlation name, an alias) each
// statement lists the keywords that end the clause instead. Every object is attached to its
// owning list before anything more is parsed for it, so a parse error halfway through a clause
// leaves nothing unowned. The set-operation operands and the source SELECT of an INSERT are
// queries of their own, parsed while they are the parser's current query.

#include <algorithm>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/sql/data_query.h"
#include "engines/tarn/sql/data_query_support.h"
#include "engines/tarn/sql/expression_evaluator.h"
#include "engines/tarn/sql/expression_parser.h"
#include "engines/tarn/sql/expression_rewriter.h"
#include "engines/tarn/sql/expression_verifier.h"
#include "engines/tarn/sql/query_statement.h"

namespace tarn {

namespace {

// Expression contexts of the clauses.
constexpr uint8_t kSelectItemContext = pfAggregates | pfStar | pfPredicates | pfQualified;
// This is the one context here with pfSubQueries. Join conditions, HAVING, select items and
// inserted values are parsed without it.
constexpr uint8_t kWhereContext = pfPredicates | pfParameters | pfSubQueries | pfQualified;
constexpr uint8_t kHavingContext = pfAggregates | pfPredicates | pfQualified;
constexpr uint8_t kJoinContext = pfPredicates | pfParameters | pfQualified;
// The one context without pfQualified. The values of an UPDATE are parsed with kJoinContext
// instead, which keeps pfQualified, so SET A = T.B + 1 can name a column.
constexpr uint8_t kInsertValueContext = pfPredicates | pfParameters;

// True when the tree holds an aggregate call below its root.
bool ArgumentsHoldAggregate(const TExpToken* call) {
    // The call's own node is left out on purpose: it is an aggregate itself, so testing the whole
    // tree would answer true for a plain SUM(A).
    for (const TExpToken* arg : call->Arguments) {
        if (arg != nullptr && ExpTokenTreeHasAggregate(arg)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// --- SELECT -----------------------------------------------------------------------------------

void TDataQuery::ParseSelect() {
    TExpressionParser& p = Parser();
    // SELECT @@IDENTITY is a complete form of its own: it returns below without an item list, a
    // FROM clause or options. The first sign is skipped here and Consume demands the second.
    if (p.TokenIs('@')) {
        p.NextToken();
        p.Consume('@');
        RequireKeyword("IDENTITY", "IDENTITY");
        FSelectIdentity = true;
        if (FParenthesized) {
            p.Consume(')');
        }
        // Only a statement of its own checks for the end. A subquery or a set operand leaves the
        // tokens after it to the query that holds it.
        if (FSubQueryKind == sqNone && FSetOperation == soNone) {
            ParseEndOfStatement();
        }
        return;
    }
    // ALL is the default, so the word is read and leaves no trace. FDistinct changes only on
    // DISTINCT.
    AcceptKeyword("ALL");
    if (AcceptKeyword("DISTINCT")) {
        FDistinct = true;
    }
    do {
        FResultFields.push_back(std::make_unique<TResultField>(this));
        ParseSelectItem(*FResultFields.back());
    } while (p.Accept(','));
    FSelectStar = FResultFields.size() == 1 && FResultFields[0]->FColumnName == "*";
    ParseInto();
    RequireKeyword("FROM", "FROM");
    // One counter is passed by reference through every reference and join of the FROM clause, so
    // the numbers run on in written order: FROM A JOIN B ON ..., C gives 1, 2 and 3.
    uint16_t nextTableNumber = 0;
    // After the source SELECT of an INSERT, a COMMIT belongs to the INSERT. Without the longer
    // keyword list it would be taken as the correlation name of the last table.
    const bool commitExcluded = FSubQueryKind == sqInsertSource;
    for (;;) {
        ParseTableReference(nextTableNumber, commitExcluded);
        if (!p.Accept(',')) {
            break;
        }
        // A comma in the FROM list counts as a join, just as a JOIN clause does.
        FHasJoins = true;
    }
    ParseWhere();
    ParseGroupBy();
    ParseHaving();
    // An operand must not take the ORDER BY that follows it. In A UNION B ORDER BY 1 the clause
    // sorts the combined result and is read by the first query at the end of ParseSetOperations.
    if (FSetOperation == soNone) {
        ParseOrderBy();
    }
    ParseSelectOptions();
    if (FParenthesized) {
        p.Consume(')');
    }
    // Operands stop here and do not look for further set operations, so the chain stays flat: in A
    // UNION B EXCEPT C the first query owns both B and C, in written order.
    if (FSetOperation != soNone) {
        return;
    }
    // A written ORDER BY closes the query and no set operation is read after it. One that
    // ParseOrderBy added by itself for an IN list does not stand in the way.
    if (!FHasOrderBy || FImpliedOrderBy) {
        ParseSetOperations();
    }
    if (FSubQueryKind == sqNone) {
        ParseEndOfStatement();
    }
}

void TDataQuery::ParseInto() {
    if (!IsKeyword("INTO")) {
        return;
    }
    // INTO creates a table, so it is refused in a subquery, a set operand or any query with a
    // parent.
    if (FParentQuery != nullptr || FSubQueryKind != sqNone || FSetOperation != soNone) {
        Parser().InvalidExpressionError(false);
    }
    Parser().NextToken();
    ParseTableName(FTargetTableName);
    FRequestLive = false;
}

void TDataQuery::ParseTableName(std::string& name) {
    TExpressionParser& p = Parser();
    name = RequireName("table name");
    // A name may have one qualifier before a backslash. DB\T is read as three tokens and stored as
    // a single text.
    if (p.TokenIs('\\')) {
        p.NextToken();
        name = ShortString(name + "\\" + RequireName("table name"));
    }
}

void TDataQuery::CountOpenParens(int32_t& count) {
    // The count is added to, not reset, so callers start it at zero. The matching closing
    // parentheses are taken off by ParseJoinClauses, after the join conditions.
    while (Parser().Accept('(')) {
        ++count;
    }
}

TSourceTable* TDataQuery::NewSourceTable(uint16_t& nextTableNumber) {
    TExpressionParser& p = Parser();
    FSourceTables.push_back(std::make_unique<TSourceTable>(this));
    TSourceTable* table = FSourceTables.back().get();
    // The increment comes first, so table numbers start at 1.
    table->FTableNumber = ++nextTableNumber;
    // The position is noted before the name is read, so that later messages point at the table's
    // name and not at the token behind it.
    table->FLine = p.GetTokenLine();
    table->FColumn = p.GetTokenColumn();
    std::string name;
    ParseTableName(name);
    table->SetTableName(name);
    return table;
}

void TDataQuery::ParseCorrelationName(TSourceTable& table,
                                      std::initializer_list<std::string_view> excluded) {
    TExpressionParser& p = Parser();
    // After AS the excluded list is not consulted. Without AS, a listed keyword ends the search
    // and is left unread for the caller: in FROM A LEFT JOIN B the word LEFT does not become a
    // name for A.
    if (AcceptKeyword("AS")) {
        table.FCorrelationName = RequireName("table correlation name");
        return;
    }
    if (!p.IsNameToken()) {
        return;
    }
    for (std::string_view word : excluded) {
        if (IsKeyword(word)) {
            return;
        }
    }
    table.FCorrelationName = ShortString(p.GetTokenValue());
    p.NextToken();
}

void TDataQuery::CheckDuplicateCorrelation(const TSourceTable& table) {
    // It must run after ParseCorrelationName has settled the name. The table itself is skipped by
    // address, and the error carries the position of the other table that already uses the name.
    for (const auto& other : FSourceTables) {
        if (other.get() != &table &&
            CompareShortText(other->FCorrelationName, table.FCorrelationName) == 0) {
            Verifier().RaiseError(
                other->FLine, other->FColumn,
                "Duplicate table or table correlation name " + table.FCorrelationName);
        }
    }
}

void TDataQuery::ParseTableReference(uint16_t& nextTableNumber, bool commitExcluded) {
    int32_t openCount = 0;
    CountOpenParens(openCount);
    TSourceTable* table = NewSourceTable(nextTableNumber);
    if (commitExcluded) {
        ParseCorrelationName(
            *table, {"EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "ORDER", "GROUP",
                     "HAVING", "TOP", "RANGE", "ENCRYPTED", "LOCALE", "NOJOINOPTIMIZE", "UNION",
                     "INTERSECT", "EXCEPT", "COMMIT"});
    } else {
        ParseCorrelationName(*table, {"EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE",
                                      "ORDER", "GROUP", "HAVING", "TOP", "RANGE", "ENCRYPTED",
                                      "LOCALE", "NOJOINOPTIMIZE", "UNION", "INTERSECT", "EXCEPT"});
    }
    if (AcceptKeyword("EXCLUSIVE")) {
        table->FExclusive = true;
    }
    // The check comes before the join clauses, so this table is compared with those already
    // listed, and the joined ones are compared with it in their turn.
    CheckDuplicateCorrelation(*table);
    ParseJoinClauses(nextTableNumber, openCount);
}

void TDataQuery::ParseJoinClauses(uint16_t& nextTableNumber, int32_t& openCount) {
    TExpressionParser& p = Parser();
    while (p.TokenIs(tokIdentifier) && IsOneOf({"JOIN", "INNER", "LEFT", "RIGHT"})) {
        // 1 is inner, 2 left outer and 3 right outer, the same values the join tree uses. A bare
        // JOIN keeps 1.
        uint8_t kind = 1;
        if (AcceptKeyword("INNER")) {
            RequireKeyword("JOIN", "JOIN");
        } else if (IsKeyword("LEFT") || IsKeyword("RIGHT")) {
            kind = IsKeyword("LEFT") ? 2 : 3;
            p.NextToken();
            AcceptKeyword("OUTER");
            RequireKeyword("JOIN", "JOIN");
        } else {
            p.NextToken();
        }
        TSourceTable* table = NewSourceTable(nextTableNumber);
        // The names that end a joined table are fewer, because ON has to follow. A word such as
        // WHERE would be taken here as the correlation name.
        ParseCorrelationName(*table, {"EXCLUSIVE", "ON"});
        if (AcceptKeyword("EXCLUSIVE")) {
            table->FExclusive = true;
        }
        CheckDuplicateCorrelation(*table);
        RequireKeyword("ON", "ON");
        // The join expression points at the table without owning it; FSourceTables does. Growth of
        // that vector moves the owning pointers, not the tables, so the address stays good.
        FJoinExpressions.push_back(std::make_unique<TJoinExpression>(this, table, nullptr, kind));
        FJoinExpressions.back()->FCondition.reset(ParseJoinCondition());
        FHasJoins = true;
        // For FROM ((A JOIN B ON x) JOIN C ON y) the count starts at 2, falls to 1 after x and to
        // 0 after y. The parentheses are only counted; they do not group the joins. With the count
        // at zero a closing one is left alone, since it may end the enclosing subquery.
        while (openCount > 0 && p.TokenIs(')')) {
            p.NextToken();
            --openCount;
        }
    }
    if (IsKeyword("FULL")) {
        p.InvalidExpressionError(false);
    }
    // More parentheses were opened before the first table than were closed behind the join
    // conditions.
    if (openCount > 0) {
        p.ExpectedError(")");
    }
}

void TDataQuery::ParseWhere() {
    if (AcceptKeyword("WHERE")) {
        FHasWhere = true;
        // The argument allows subqueries, which join conditions do not get.
        FWhereCondition.reset(ParseWhereCondition(true));
    }
}

void TDataQuery::ParseGroupBy() {
    if (!AcceptKeyword("GROUP")) {
        return;
    }
    RequireKeyword("BY", "BY");
    FHasGroupBy = true;
    do {
        // Items may be columns or select item numbers; ParseColumnOrNumberItem, called through
        // ParseGroupByItem, tells them apart.
        FGroupByFields.push_back(std::make_unique<TGroupByField>(this));
        ParseGroupByItem(*FGroupByFields.back());
    } while (Parser().Accept(','));
}

void TDataQuery::ParseHaving() {
    if (AcceptKeyword("HAVING")) {
        FHasHaving = FHasHaving2 = true;
        ParseHavingCondition();
    }
}

void TDataQuery::ParseOrderBy() {
    if (AcceptKeyword("ORDER")) {
        RequireKeyword("BY", "BY");
        FHasOrderBy = true;
        FImpliedOrderBy = false;
        do {
            FOrderByFields.push_back(std::make_unique<TOrderByField>(this));
            ParseOrderByItem(*FOrderByFields.back());
        } while (Parser().Accept(','));
        if (AcceptKeyword("NOCASE")) {
            FOrderByNoCase = true;
        }
        return;
    }
    // The subquery of an IN list is sorted by its first column even when nothing was written, as
    // if ORDER BY 1 stood there. The test of FHasOrderBy matters because ParseOrderBy runs a
    // second time after set operations and must not add the item twice.
    if (FSubQueryKind == sqInList && !FHasOrderBy) {
        FHasOrderBy = FImpliedOrderBy = true;
        FOrderByNoCase = false;
        auto item = std::make_unique<TOrderByField>(this);
        // The token is put together by hand to look like a parsed integer 1. FColumnNumber is set
        // directly as well, because this item never passes through ParseOrderByItem.
        item->FItem.reset(new TExpToken);
        item->FItem->Kind = tkConstant;
        item->FItem->DataType = vtInteger;
        item->FItem->DataSize = 4;
        item->FItem->Set<int32_t>(1);
        item->FItem->Text = "1";
        item->FItemText = "1";
        item->FColumnNumber = 1;
        FOrderByFields.push_back(std::move(item));
    }
}

void TDataQuery::ParseSetOperations() {
    TExpressionParser& p = Parser();
    bool any = false;
    while (IsOneOf({"UNION", "INTERSECT", "EXCEPT"})) {
        uint8_t op = IsKeyword("UNION") ? soUnion : IsKeyword("INTERSECT") ? soIntersect : soExcept;
        p.NextToken();
        if (AcceptKeyword("ALL")) {
            // This relies on each ALL variant having the value right after its plain operation,
            // for example soUnion + 1. Renumbering those constants would break it.
            ++op;
        } else {
            AcceptKeyword("DISTINCT");
        }
        // An operand is a SELECT: another statement here would run as a side effect of a
        // query.
        if (!p.TokenIs('(') && !IsKeyword("SELECT")) {
            p.ExpectedNameError("SELECT", false);
        }
        auto operand = std::make_unique<TDataQuery>(FStatement);
        operand->FRequestLive = true;
        // It has to be set before Parse, since ParseSelect reads it to leave ORDER BY and further
        // set operations to this query.
        operand->FSetOperation = op;
        FSetQueries.push_back(std::move(operand));
        TDataQuery* q = FSetQueries.back().get();
        // The operand is the parser's current query for this pass of the loop only, so the next
        // operator is read on behalf of this query again.
        TCurrentQuery current(p, q);
        q->Parse(this);
        any = true;
    }
    // What follows the last operand, ORDER BY and options, applies to the combined result and is
    // stored in this query. Without a set operation both were already handled by ParseSelect.
    if (any) {
        ParseOrderBy();
        ParseSelectOptions();
    }
}

void TDataQuery::ParseSelectOptions() {
    // The options are optional, but their order is fixed: each is tried once, so a TOP written
    // after LOCALE is not picked up by this pass.
    ParseTop();
    ParseLocale();
    ParseEncrypted();
    ParseNoJoinOptimize();
    ParseJoinOptimizeCosts();
}

void TDataQuery::ParseTop() {
    if (AcceptKeyword("TOP")) {
        FTopCount = RequireInteger();
    }
}

void TDataQuery::ParseLocale() {
    TExpressionParser& p = Parser();
    if (!AcceptKeyword("LOCALE")) {
        return;
    }
    if (AcceptKeyword("CODE")) {
        // At most ten digits reach std::stoull, and any such number fits 64 bits, so the
        // conversion cannot throw. The length test must stay in front of it.
        if (!p.TokenIs(tokInteger) || p.GetTokenText().size() > 10 ||
            !Engine().IsValidLocaleID(static_cast<uint32_t>(std::stoull(p.GetTokenText())))) {
            p.ExpectedNameError("locale code", false);
        }
        FLocaleID = static_cast<uint32_t>(std::stoull(p.GetTokenText()));
    } else {
        if (!p.IsNameToken() || !Engine().LocaleExists(p.GetTokenValue())) {
            p.ExpectedNameError("locale constant", false);
        }
        FLocaleID = Engine().FindLocaleID(p.GetTokenValue());
    }
    // The token is passed only now because both branches above still read its text or value.
    p.NextToken();
    FLocaleGiven = true;
}

void TDataQuery::ParseEncrypted() {
    TExpressionParser& p = Parser();
    if (!AcceptKeyword("ENCRYPTED")) {
        return;
    }
    RequireKeyword("WITH", "WITH");
    if (!p.IsStringToken()) {
        p.ExpectedNameError("String", false);
    }
    // The plan shows the statement with the password masked.
    FStatement->SecretSpans().emplace_back(p.GetTokenPos(), p.GetTokenText().size());
    FPassword = ShortString(p.GetTokenValue());
    // An empty password leaves the query unencrypted, while FPasswordGiven still records that the
    // clause was written.
    FEncrypted = !FPassword.empty();
    FPasswordGiven = true;
    p.NextToken();
}

void TDataQuery::ParseNoJoinOptimize() {
    if (AcceptKeyword("NOJOINOPTIMIZE")) {
        FNoJoinOptimize = true;
    }
}

void TDataQuery::ParseJoinOptimizeCosts() {
    if (AcceptKeyword("JOINOPTIMIZECOSTS")) {
        FJoinOptimizeCosts = true;
    }
}

// --- INSERT, UPDATE, DELETE ----------------------------------------------------------------------

void TDataQuery::ParseCommitClause() {
    TExpressionParser& p = Parser();
    if (!AcceptKeyword("COMMIT")) {
        return;
    }
    // Accepted forms are COMMIT INTERVAL n, COMMIT INTERVAL n FLUSH and COMMIT FLUSH. COMMIT alone
    // is an error, and FLUSH alone leaves FCommitIntervalGiven unset.
    if (AcceptKeyword("INTERVAL")) {
        FCommitInterval = RequireInteger();
        FCommitIntervalGiven = true;
        if (AcceptKeyword("FLUSH")) {
            FCommitFlush = true;
        }
    } else if (AcceptKeyword("FLUSH")) {
        FCommitFlush = true;
    } else {
        p.ExpectedNameError("INTERVAL and/or FLUSH", false);
    }
}

void TDataQuery::ParseInsert() {
    TExpressionParser& p = Parser();
    FRequestLive = true;
    RequireKeyword("INTO", "INTO");
    uint16_t nextTableNumber = 0;
    TSourceTable* target = NewSourceTable(nextTableNumber);
    ParseCorrelationName(*target, {"EXCLUSIVE", "VALUES", "SELECT"});
    if (AcceptKeyword("EXCLUSIVE")) {
        target->FExclusive = true;
    }
    // Without a column list, a single field named * stands for all columns of the target.
    auto allColumns = [&] {
        p.MarkToken();
        auto field = std::make_unique<TUpdateField>(this);
        field->FColumn.reset(p.NewToken());
        field->FColumn->Kind = tkColumn;
        field->FColumn->ColumnName = "*";
        field->FColumn->Text = "*";
        field->FColumnName = "*";
        field->FItemText = "*";
        FUpdateFields.push_back(std::move(field));
    };
    bool parenthesizedSelect = false;
    if (p.TokenIs('(')) {
        p.NextToken();
        // The opening parenthesis may start a column list or a source SELECT, and the word after
        // it decides. For a SELECT the parenthesis is already consumed here, so this method also
        // has to consume the closing one.
        if (IsKeyword("SELECT")) {
            allColumns();
            parenthesizedSelect = true;
        } else {
            do {
                FUpdateFields.push_back(std::make_unique<TUpdateField>(this));
                ParseUpdateColumn(*FUpdateFields.back());
            } while (p.Accept(','));
            p.Consume(')');
        }
    } else {
        allColumns();
    }
    // A parenthesized SELECT is accepted only directly after the table. INSERT INTO T (A) SELECT
    // ... works, while a second parenthesis in place of SELECT ends in the error below. The number
    // of values is not compared with the number of columns here.
    if (!parenthesizedSelect && AcceptKeyword("VALUES")) {
        p.Consume('(');
        do {
            FUpdateValues.push_back(std::make_unique<TUpdateValue>(this));
            ParseUpdateValue(*FUpdateValues.back(), kInsertValueContext);
        } while (p.Accept(','));
        p.Consume(')');
    } else if (parenthesizedSelect || IsKeyword("SELECT")) {
        auto source = std::make_unique<TDataQuery>(FStatement);
        source->FRequestLive = true;
        // It has to be set before Parse: ParseSelect uses it to spare the word COMMIT and to skip
        // the check for the end of the statement.
        source->FSubQueryKind = sqInsertSource;
        FSubQueries.push_back(std::move(source));
        TDataQuery* q = FSubQueries.back().get();
        {
            // The scope ends before the closing parenthesis and COMMIT are read, so these belong
            // to the INSERT again.
            TCurrentQuery current(p, q);
            q->Parse(this);
        }
        // The classifier of the source SELECT named it; the INSERT's errors name the INSERT.
        if (parenthesizedSelect) {
            p.Consume(')');
        }
    } else {
        p.ExpectedNameError("VALUES or SELECT", false);
    }
    ParseCommitClause();
    ParseEndOfStatement();
}

void TDataQuery::ParseUpdate() {
    TExpressionParser& p = Parser();
    FRequestLive = true;
    uint16_t nextTableNumber = 0;
    TSourceTable* target = NewSourceTable(nextTableNumber);
    ParseCorrelationName(*target, {"EXCLUSIVE", "SET"});
    if (AcceptKeyword("EXCLUSIVE")) {
        target->FExclusive = true;
    }
    RequireKeyword("SET", "SET");
    // Columns and values are appended in step, so the value at index i belongs to the column at
    // index i.
    do {
        FUpdateFields.push_back(std::make_unique<TUpdateField>(this));
        ParseUpdateColumn(*FUpdateFields.back());
        p.Consume('=');
        FUpdateValues.push_back(std::make_unique<TUpdateValue>(this));
        ParseUpdateValue(*FUpdateValues.back(), kJoinContext);
    } while (p.Accept(','));
    if (AcceptKeyword("FROM")) {
        // The named list keeps its backing array alive until the end of this block, so it can
        // serve several calls.
        const std::initializer_list<std::string_view> excluded = {
            "EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT", "NOJOINOPTIMIZE"};
        int32_t openCount = 0;
        CountOpenParens(openCount);
        // The first reference names the target itself.
        const int32_t line = p.GetTokenLine();
        const int32_t column = p.GetTokenColumn();
        std::string written;
        ParseTableName(written);
        // The FROM clause may write the target with a path or file extension. Both are taken off
        // before the name is compared, while the error quotes the name as written.
        std::string bare = ExtractTableName(NormalizePathDelimiters(written),
                                            Engine().Settings().TableDataExtension);
        if (CompareShortText(bare, target->FTableName) != 0) {
            p.RaiseParseError(
                "Expected UPDATE table name but instead found " + written + " in " + p.Context,
                line, column);
        }
        // A throwaway table that only catches the correlation name. The target is already in
        // FSourceTables as number 1, so this reference adds no entry, and further tables go on
        // from 2.
        TSourceTable probe(nullptr);
        const int32_t aliasLine = p.GetTokenLine();
        const int32_t aliasColumn = p.GetTokenColumn();
        ParseCorrelationName(probe, excluded);
        // The correlation name may be left out here, but if written it must be the target's. After
        // UPDATE T X, both FROM T and FROM T X pass, and FROM T Y is refused.
        if (!probe.FCorrelationName.empty() &&
            CompareShortText(probe.FCorrelationName, target->FCorrelationName) != 0) {
            p.RaiseParseError("Expected UPDATE table correlation name but instead found " +
                                  probe.FCorrelationName + " in " + p.Context,
                              aliasLine, aliasColumn);
        }
        if (AcceptKeyword("EXCLUSIVE")) {
            target->FExclusive = true;
        }
        ParseJoinClauses(nextTableNumber, openCount);
        while (p.Accept(',')) {
            FHasJoins = true;
            // Each reference after a comma starts its own count, because ParseJoinClauses demands
            // that its parentheses are closed before it returns.
            int32_t open = 0;
            CountOpenParens(open);
            TSourceTable* table = NewSourceTable(nextTableNumber);
            ParseCorrelationName(*table, excluded);
            if (AcceptKeyword("EXCLUSIVE")) {
                table->FExclusive = true;
            }
            CheckDuplicateCorrelation(*table);
            ParseJoinClauses(nextTableNumber, open);
        }
    }
    ParseWhere();
    // These clauses are read in this fixed order, and whatever remains afterwards reaches the
    // check for the end of the statement.
    ParseCommitClause();
    ParseNoJoinOptimize();
    ParseJoinOptimizeCosts();
    ParseEndOfStatement();
}

void TDataQuery::ParseDelete() {
    TExpressionParser& p = Parser();
    FRequestLive = true;
    RequireKeyword("FROM", "FROM");
    uint16_t nextTableNumber = 0;
    for (;;) {
        int32_t openCount = 0;
        CountOpenParens(openCount);
        TSourceTable* table = NewSourceTable(nextTableNumber);
        // The shape is that of a SELECT's FROM clause, but the list names the keywords a DELETE
        // can go on with: COMMIT is in it, GROUP and ORDER are not.
        ParseCorrelationName(*table, {"EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE",
                                      "COMMIT", "NOJOINOPTIMIZE"});
        if (AcceptKeyword("EXCLUSIVE")) {
            table->FExclusive = true;
        }
        CheckDuplicateCorrelation(*table);
        ParseJoinClauses(nextTableNumber, openCount);
        if (!p.Accept(',')) {
            break;
        }
        FHasJoins = true;
    }
    ParseWhere();
    ParseCommitClause();
    ParseNoJoinOptimize();
    ParseJoinOptimizeCosts();
    ParseEndOfStatement();
}

// --- Items ---------------------------------------------------------------------------------------

void TDataQuery::ParseSelectItem(TResultField& item) {
    TExpressionParser& p = Parser();
    // The start is noted before parsing so that ItemText can later give back the item as it was
    // written.
    const size_t start = p.GetTokenPos();
    item.FExpression.reset(p.ParseExpression(kSelectItemContext));
    if (AcceptKeyword("AS")) {
        item.FAlias.reset(p.ParsePrimary(pfQualified));
    } else if (p.IsNameToken() && !IsKeyword("INTO") && !IsKeyword("FROM")) {
        item.FAlias.reset(p.ParsePrimary(pfQualified));
    }
    const std::string text = ItemText(p, start);
    TExpToken* e = item.FExpression.get();
    // There are four outcomes. A is a plain column; SUM(A) is an aggregate item; SUM(A) / COUNT(B)
    // is calculated from hidden aggregate fields; A + 1 is calculated from the row.
    if (e->Kind == tkColumn) {
        item.FItemText = text;
        item.FTableName = e->TableName;
        item.SetColumnName(e->ColumnName);
    } else if (ExpTokenTreeHasAggregate(e)) {
        if (e->Kind == tkFunction && IsAggregateCode(e->Code)) {
            SetAggregateKind(item, text);
        } else {
            CollectAggregates(e);
            item.FCalculated = true;
            item.FHasAggregate = true;
            item.FItemText = text;
            FHasCalculated = FHasAggregateExpr = true;
        }
    } else {
        item.FCalculated = true;
        item.FItemText = text;
        FHasCalculated = true;
    }
    if (item.FAlias != nullptr) {
        Verifier().CheckColumn(item.FAlias.get());
        item.FResultName = item.FAlias->ColumnName;
        item.FNameGenerated = false;
    }
}

void TDataQuery::SetAggregateKind(TResultField& item, const std::string& itemText) {
    TExpToken* call = item.FExpression.get();
    // Something like SUM(MAX(A)) is refused here, both for select items and for the hidden fields
    // CollectAggregates makes.
    if (ArgumentsHoldAggregate(call)) {
        Verifier().RaiseErrorAt(call, "Invalid nesting of aggregate functions");
    }
    switch (call->Code) {
        case ec::Sum:
            item.FAggregateKind = 1;
            break;
        case ec::RunSum:
            item.FAggregateKind = 2;
            FHasRunSum = true;
            break;
        case ec::Count:
            item.FAggregateKind = 8;
            break;
        case ec::Min:
            item.FAggregateKind = 3;
            break;
        case ec::Max:
            item.FAggregateKind = 4;
            break;
        case ec::Avg:
            item.FAggregateKind = 5;
            FHasAvg = true;
            break;
        case ec::StdDev:
            item.FAggregateKind = 6;
            FHasStdDev = true;
            break;
        // Any aggregate code not listed above gets kind 9, with a separator. It is a comma unless
        // the second argument is a string constant; a second argument of another sort leaves the
        // comma.
        default:
            item.FAggregateKind = 9;
            item.FListSeparator = ",";
            if (TExpToken* separator = call->GetArgument(1)) {
                if (separator->Kind == tkConstant && separator->DataType == vtString) {
                    item.FListSeparator = ShortString(separator->AsText());
                }
            }
            break;
    }
    TExpToken* first = call->GetArgument(0);
    item.FItemText = itemText;
    // SUM(A) takes over the table and name of A, and COUNT(*) sets FCountStar. For SUM(A * 2) the
    // argument has to be computed for each row first, so the item also counts as calculated.
    if (first != nullptr && first->Kind == tkColumn) {
        item.FTableName = first->TableName;
        item.FCountStar = first->ColumnName == "*";
        if (item.FColumnName != first->ColumnName) {
            item.FColumnName = ShortString(first->ColumnName);
        }
    } else {
        item.FCalculated = true;
        FHasCalculated = true;
    }
}

void TDataQuery::CollectAggregates(TExpToken* expression) {
    if (expression == nullptr) {
        return;
    }
    // The walk stops at an aggregate, so the columns inside it never reach the test below. SUM(A)
    // / COUNT(B) gives two hidden fields, while SUM(A) + B is an error at B.
    if (expression->Kind == tkFunction && IsAggregateCode(expression->Code)) {
        auto hidden = std::make_unique<TResultField>(this);
        hidden->FHidden = true;
        // The field owns a copy, since the original stays part of the select item's expression.
        // The position is set on the copy so that an error SetAggregateKind raises for it points
        // into the statement.
        hidden->FExpression.reset(CopyExpTokenTree(expression));
        hidden->FExpression->Line = expression->Line;
        hidden->FExpression->Column = expression->Column;
        SetAggregateKind(*hidden, ShortString(ExpTokenToText(expression)));
        FAggregateFields.push_back(std::move(hidden));
        return;
    }
    if (expression->Kind == tkColumn) {
        Verifier().RaiseErrorAt(expression, "Invalid use of non-aggregated column in expression");
    }
    CollectAggregates(expression->Left);
    CollectAggregates(expression->Right);
    for (TExpToken* arg : expression->Arguments) {
        CollectAggregates(arg);
    }
}

void TDataQuery::ParseUpdateColumn(TUpdateField& field) {
    TExpressionParser& p = Parser();
    const size_t start = p.GetTokenPos();
    field.FColumn.reset(p.ParsePrimary(pfQualified));
    Verifier().CheckColumn(field.FColumn.get());
    field.FItemText = ItemText(p, start);
    field.FTableName = field.FColumn->TableName;
    field.FColumnName = field.FColumn->ColumnName;
}

void TDataQuery::ParseUpdateValue(TUpdateValue& value, uint8_t context) {
    TExpressionParser& p = Parser();
    const size_t start = p.GetTokenPos();
    // The caller picks the context: INSERT values are parsed without qualified names, UPDATE
    // values with them.
    value.FValue.reset(p.ParseExpression(context));
    value.FValueText = ItemText(p, start);
}

// An ORDER BY or GROUP BY item: a column (its table qualifier and name) or an integer
// constant (the select item it numbers).
template <class TItem>
void TDataQuery::ParseColumnOrNumberItem(TItem& item) {
    TExpressionParser& p = Parser();
    item.FItem.reset(p.ParsePrimary(pfQualified));
    TExpToken* node = item.FItem.get();
    // Anything other than a column or a constant is refused first, then CheckInteger has to pass
    // before the value is read as an int32_t. Afterwards either the names or FColumnNumber are
    // filled, which tells later code how to find the column.
    Verifier().CheckColumnOrConstant(node);
    if (node->Kind == tkColumn) {
        item.FTableName = node->TableName;
        item.FColumnName = node->ColumnName;
    } else {
        Verifier().CheckInteger(node, false);
        item.FColumnNumber = static_cast<uint16_t>(node->Get<int32_t>());
    }
}

void TDataQuery::ParseGroupByItem(TGroupByField& item) {
    const size_t start = Parser().GetTokenPos();
    ParseColumnOrNumberItem(item);
    item.FItemText = ItemText(Parser(), start);
}

void TDataQuery::ParseOrderByItem(TOrderByField& item) {
    const size_t start = Parser().GetTokenPos();
    ParseColumnOrNumberItem(item);
    // Ascending is the default, so ASC and ASCENDING are merely consumed. The item text is taken
    // after the direction word has been read.
    if (AcceptKeyword("DESC") || AcceptKeyword("DESCENDING")) {
        item.FDescending = true;
    } else if (!AcceptKeyword("ASC")) {
        AcceptKeyword("ASCENDING");
    }
    item.FItemText = ItemText(Parser(), start);
}

TExpToken* TDataQuery::ParseWhereCondition(bool withSubQueries) {
    return Parser().ParseExpression(withSubQueries ? kWhereContext : kJoinContext);
}

TExpToken* TDataQuery::ParseJoinCondition() {
    return Parser().ParseExpression(kJoinContext);
}

void TDataQuery::ParseHavingCondition() {
    FHavingCondition.reset(Parser().ParseExpression(kHavingContext));
}

}  // namespace tarn
