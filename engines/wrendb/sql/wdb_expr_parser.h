#pragma once
// `TWDBExprParser`: the lexer and recursive-descent parser of the engine's SQL dialect.
//
// One parser serves a whole session and is reused for every text: each parse starts with
// BeginParse, which binds the parser to the compiled expression that holds the text and receives
// the errors (`TWDBCompiledExpr::RaiseError`, error 700 with line and column). The entry points
// are ParseExpression (filters and catalog expressions), ParseQueryExpression (view queries),
// ParseDataType and ParseStatement (statements). Every grammar routine takes the parse-context
// flags of wdb_expr_codes.h (`pf::`), passes them down and returns the tree it built as a
// TWDBExprTokenPtr, so a failed parse frees its partial tree on the way out.
//
// The grammar is spread over several files by concern: the lexer and token routines
// (wdb_expr_parser.cpp), scalar expressions (_expression), built-in functions (_functions),
// data types (_data_type), queries (_query), statement dispatch and common clauses
// (_statement), INSERT, UPDATE, DELETE (_dml), CREATE / ALTER / DROP / RENAME dispatch
// (_definition), tables (_table), indexes, views, routines and triggers (_routine),
// configuration objects and privileges (_config), administrative statements (_admin) and the
// SQL/PSM statements and routine bodies (_psm).
//
// Nesting is bounded: a text nested deeper than kMaxNesting levels (parentheses, sub-queries,
// set operations) or whose operator chains make a tree deeper than kMaxTreeDepth raises the
// invalid-expression error "expression too deeply nested" instead of exhausting the stack.
//
// Not thread-safe: a parser belongs to one session and parses one text at a time.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"

namespace wrendb {

class TWDBCompiledExpr;

class TWDBExprParser {
public:
    static constexpr int32_t kMaxNesting = 200;
    static constexpr int32_t kMaxTreeDepth = 2000;

    // Fills the keyword id arrays and the handler tables.
    TWDBExprParser();
    virtual ~TWDBExprParser();

    TWDBExprParser(const TWDBExprParser&) = delete;
    TWDBExprParser& operator=(const TWDBExprParser&) = delete;

    // Binds the parser to expr (not owned; it supplies the text and receives the errors),
    // resets the scanner and makes the first token current.
    void BeginParse(TWDBCompiledExpr* expr);

    // --- entry points (each raises error 700 through the expression on a syntax error) -------
    // A condition that must span the whole text.
    TWDBExprTokenPtr ParseExpression(uint32_t flags);
    // SELECT ... or TABLE name (the query grammar); does not require the end of the text.
    TWDBExprTokenPtr ParseQueryExpression(uint32_t flags);
    // One complete statement of the bound text: the statement node, or the query node of a
    // SELECT or TABLE statement. Statements whose grammar is not built raise the invalid-
    // expression error "statement not supported yet" at their keyword.
    TWDBExprTokenPtr ParseStatement(uint32_t flags);
    // Fills node as a data-type node and returns true; when the current word starts no data type
    // returns false with optional set (consuming nothing), else raises "data type" expected.
    bool ParseDataType(TWDBExprToken& node, uint32_t flags, bool lengthRequired, bool optional);

    // --- token inspection and movement --------------------------------------------------------
    virtual uint16_t NextToken();
    uint16_t TokenKind() const { return FTokenKind; }
    // Raw text of the current token (quotes included).
    std::u16string GetTokenSource() const;
    // The token's value: quotes of strings, quoted identifiers and byte strings removed, doubled
    // quotes undone.
    std::u16string GetTokenValue() const;
    bool IsIdentifier() const {
        return FTokenKind == lx::Word || FTokenKind == lx::QuotedIdentifier;
    }
    bool IsString() const { return FTokenKind == lx::String; }
    bool IsTokenKind(uint16_t kind) const { return FTokenKind == kind; }
    // Kind 1 and the token's text equals word ignoring case.
    bool IsKeyword(std::u16string_view word) const;
    bool AcceptKind(uint16_t kind);
    bool AcceptKeyword(std::u16string_view word);
    void ExpectKind(uint16_t kind);
    void ExpectKeyword(std::u16string_view word);
    void SkipKind(uint16_t kind);
    void SkipKeyword(std::u16string_view word);
    bool PeekTokenKind(uint16_t kind);
    bool PeekKeyword(std::u16string_view word);
    void SaveState();
    void RestoreState();
    void BeginCapture();
    std::u16string EndCapture();
    void RememberLine() { FRememberedLine = FCurrentLine; }
    // A node of that kind and sub-kind positioned at the current token.
    TWDBExprTokenPtr NewToken(uint8_t kind, uint16_t subKind);
    int32_t TokenColumn() const;
    int32_t TokenLine() const { return FTokenLine; }
    int32_t TokenStart() const { return FTokenStart; }
    uint16_t LookupFunction() const;
    uint16_t LookupStatement() const;
    uint16_t LookupPSM() const;
    static void AppendListText(std::u16string& list, std::u16string_view text);
    char16_t GetStatementTerminator() const;

    // --- errors (none returns) ----------------------------------------------------------------
    [[noreturn]] void ExpectedCharError(char16_t c);
    [[noreturn]] void ExpectedError(std::u16string_view what);
    [[noreturn]] void InvalidExpressionError(std::u16string_view reason);
    [[noreturn]] void RaiseSyntaxError(const std::u16string& text, int32_t line, int32_t column);

    // --- scalar expressions -------------------------------------------------------------------
    TWDBExprTokenPtr ParseCondition(uint32_t flags);
    TWDBExprTokenPtr ParseConjunction(uint32_t flags);
    TWDBExprTokenPtr ParseNegation(uint32_t flags);
    TWDBExprTokenPtr ParsePredicate(uint32_t flags);
    TWDBExprTokenPtr ParseValueExpression(uint32_t flags);
    TWDBExprTokenPtr ParseTerm(uint32_t flags);
    TWDBExprTokenPtr ParseSignedPrimary(uint32_t flags);
    TWDBExprTokenPtr ParsePrimary(uint32_t flags);
    TWDBExprTokenPtr ParseColumnReference(uint32_t flags);
    TWDBExprTokenPtr ParseUserFunctionCall(uint32_t flags);
    TWDBExprTokenPtr ParseCollationName();
    TWDBExprTokenPtr ParseProcedureCall(uint32_t flags);
    void CheckNoWildcard(const TWDBExprToken* node);
    // Reads an interval qualifier into node's DataType and SubType (raises the qualifier list
    // when no qualifier word stands here).
    void ParseIntervalQualifier(TWDBExprToken& node);
    // True when the current word starts an interval qualifier.
    bool IsIntervalQualifierWord() const;

    // --- built-in functions -------------------------------------------------------------------
    TWDBExprTokenPtr ParseFunction(uint16_t id, uint32_t flags);
    TWDBExprTokenPtr ParseCase(uint32_t flags);
    TWDBExprTokenPtr ParseCast(uint32_t flags);
    // The four optional format clauses of CAST (also IMPORT and EXPORT): adds four items.
    void ParseFormatOptions(TWDBExprToken& node);

    // --- queries ------------------------------------------------------------------------------
    TWDBExprTokenPtr ParseTableReference(uint32_t flags);
    TWDBExprTokenPtr ParseTableName(uint32_t flags);
    void ParseCorrelationName(TWDBExprToken& node, bool required);
    void ParseSelectColumn(TWDBExprToken& column, uint32_t flags);
    TWDBExprTokenPtr ParseSetOperation(uint32_t flags);
    TWDBExprTokenPtr ParseSetOperand(uint32_t flags, uint16_t code);
    TWDBExprTokenPtr ParseGroupByItem();
    TWDBExprTokenPtr ParseOrderByItem();
    TWDBExprTokenPtr ParseRange(uint32_t flags);

    // --- statements ---------------------------------------------------------------------------
    TWDBExprTokenPtr ParseQueryStatement(uint32_t flags);
    TWDBExprTokenPtr ParseInsert(uint32_t flags);
    TWDBExprTokenPtr ParseUpdate(uint32_t flags);
    TWDBExprTokenPtr ParseDelete(uint32_t flags);
    TWDBExprTokenPtr ParseQualifiedTableName(uint32_t flags, const std::u16string& database);
    // Name readers: an identifier (plain or quoted) becomes the Name of a node of the kind.
    TWDBExprTokenPtr ParseObjectName(uint8_t kind, std::u16string_view wording);
    TWDBExprTokenPtr ParseBackupName() { return ParseObjectName(tk::BackupName, u"backup name"); }
    TWDBExprTokenPtr ParseDatabaseName() {
        return ParseObjectName(tk::DatabaseName, u"database name");
    }
    TWDBExprTokenPtr ParseUpdatesName() {
        return ParseObjectName(tk::UpdatesName, u"updates name");
    }
    TWDBExprTokenPtr ParseTextFilterName() {
        return ParseObjectName(tk::TextFilterName, u"text filter name");
    }
    TWDBExprTokenPtr ParseWordGeneratorName() {
        return ParseObjectName(tk::WordGeneratorName, u"word generator name");
    }
    TWDBExprTokenPtr ParseMigratorName() {
        return ParseObjectName(tk::MigratorName, u"migrator name");
    }
    TWDBExprTokenPtr ParseModuleName() { return ParseObjectName(tk::ModuleName, u"module name"); }
    TWDBExprTokenPtr ParseJobName() { return ParseObjectName(tk::JobName, u"job name"); }
    TWDBExprTokenPtr ParseStoreName() { return ParseObjectName(tk::StoreName, u"store name"); }
    TWDBExprTokenPtr ParseFileName() { return ParseObjectName(tk::FileName, u"file name"); }
    TWDBExprTokenPtr ParseUserName() { return ParseObjectName(tk::UserName, u"user name"); }
    TWDBExprTokenPtr ParseRoleName() { return ParseObjectName(tk::RoleName, u"role name"); }
    TWDBExprTokenPtr ParseGranteeName() {
        return ParseObjectName(tk::Grantee, u"user or role name");
    }
    TWDBExprTokenPtr ParseColumnName() { return ParseObjectName(tk::ColumnName, u"column name"); }
    TWDBExprTokenPtr ParseConstraintName() {
        return ParseObjectName(tk::Constraint, u"constraint name");
    }
    TWDBExprTokenPtr ParseViewName() { return ParseObjectName(tk::ViewName, u"view name"); }
    TWDBExprTokenPtr ParseProcedureName() {
        return ParseObjectName(tk::ProcedureName, u"procedure name");
    }
    TWDBExprTokenPtr ParseFunctionName() {
        return ParseObjectName(tk::FunctionName, u"function name");
    }
    TWDBExprTokenPtr ParseIndexName() { return ParseObjectName(tk::IndexName, u"index name"); }
    TWDBExprTokenPtr ParseTriggerName() {
        return ParseObjectName(tk::TriggerName, u"trigger name");
    }
    TWDBExprTokenPtr ParseCursorName() { return ParseObjectName(tk::CursorName, u"cursor name"); }
    TWDBExprTokenPtr ParseParameterName() {
        return ParseObjectName(tk::RoutineParameter, u"parameter name");
    }
    TWDBExprTokenPtr ParseVariableName() {
        return ParseObjectName(tk::VariableName, u"variable name");
    }
    TWDBExprTokenPtr ParseCursorStatementName() {
        return ParseObjectName(tk::CursorStatementName, u"statement name");
    }
    TWDBExprTokenPtr ParseStatementName() {
        return ParseObjectName(tk::StatementName, u"statement name");
    }

    // Common clause forms of the statement grammars: each returns the slot content (null when
    // the clause is absent, except the USING list, which is always present).
    TWDBExprTokenPtr ParseDescriptionClause();
    TWDBExprTokenPtr ParseVersionClause();
    TWDBExprTokenPtr ParseAttributesClause();
    TWDBExprTokenPtr ParseCompressionClause();
    TWDBExprTokenPtr ParseInStoreClause();
    TWDBExprTokenPtr ParseToStoreClause();
    TWDBExprTokenPtr ParseTablesClause(const std::u16string& database);
    TWDBExprTokenPtr ParseUsingList();
    TWDBExprTokenPtr ParseColumnList();
    // The column list of a constraint: none under NoColumnList; the list when RequireColumnList
    // is set or "(" follows; else none.
    TWDBExprTokenPtr ParseColumnList(uint32_t flags);

    // --- definition statements (each entered with its statement keyword current) -------------
    TWDBExprTokenPtr ParseCreate(uint32_t flags);
    TWDBExprTokenPtr ParseAlter(uint32_t flags);
    TWDBExprTokenPtr ParseDrop(uint32_t flags);
    TWDBExprTokenPtr ParseRename(uint32_t flags);

    // Tables: the bodies after the table name, and the clauses they share.
    void ParseTableDefinition(TWDBExprToken& statement, uint32_t flags);
    void ParseTableAlterations(TWDBExprToken& statement, uint32_t flags);
    void ParseTableOptions(TWDBExprToken& statement);
    TWDBExprTokenPtr ParseColumnCompression();
    TWDBExprTokenPtr ParseDefaultClause(uint32_t flags, bool keywordRequired);
    TWDBExprTokenPtr ParseGeneratedClause();
    TWDBExprTokenPtr ParseComputedClause();
    TWDBExprTokenPtr ParseNotNullClause();
    TWDBExprTokenPtr ParseColumnDescription() { return ParseDescriptionClause(); }
    TWDBExprTokenPtr ParseConstraint(uint32_t flags);
    void ParseConstraintBody(TWDBExprToken& constraint, uint32_t flags);
    TWDBExprTokenPtr ParseConstraintError();
    TWDBExprTokenPtr ParseConstraintDescription() { return ParseDescriptionClause(); }
    void ParseReferentialActions(TWDBExprToken& constraint);
    TWDBExprTokenPtr ParseReferentialAction();

    // Indexes, views, routines and triggers (CREATE and ALTER share each grammar).
    void ParseIndexDefinition(TWDBExprToken& statement, uint32_t flags);
    void ParseTextIndexDefinition(TWDBExprToken& statement, uint32_t flags);
    void ParseViewDefinition(TWDBExprToken& statement, uint32_t flags);
    void ParseFunctionDefinition(TWDBExprToken& statement, uint32_t flags);
    void ParseProcedureDefinition(TWDBExprToken& statement, uint32_t flags);
    void ParseTriggerDefinition(TWDBExprToken& statement, uint32_t flags);
    void ParseCollateAndDirection(TWDBExprToken& column, uint32_t flags);
    TWDBExprTokenPtr ParseRoutineParameters(uint32_t flags);
    TWDBExprTokenPtr ParseRoutineParameter(uint32_t flags);
    TWDBExprTokenPtr ParseFunctionResult(uint32_t flags);
    TWDBExprTokenPtr ParseTriggerWhen(uint32_t flags);
    // The stored definition of a routine, trigger or job: the object word, the name in double
    // quotes (inner double quotes doubled, so the routine grammar reads the same name back),
    // the separator, then the source text.
    static std::u16string StoredDefinition(std::u16string_view word, std::u16string_view name,
                                           std::u16string_view separator,
                                           std::u16string_view source);

    // Configuration objects and privileges.
    void ParseDatabaseDefinition(TWDBExprToken& statement, uint32_t flags);
    void ParseUserDefinition(TWDBExprToken& statement, uint32_t flags);
    void ParseRoleDefinition(TWDBExprToken& statement, uint32_t flags);
    void ParseStoreDefinition(TWDBExprToken& statement, uint32_t flags);
    void ParseJobDefinition(TWDBExprToken& statement, uint32_t flags);
    TWDBExprTokenPtr ParseScheduleDays();
    TWDBExprTokenPtr ParseScheduleMonths();
    // [FIRST | SECOND | THIRD | FOURTH | LAST] weekday: the ordinal constant holding the day.
    TWDBExprTokenPtr ParseScheduleWeekday();
    TWDBExprTokenPtr ParsePrivilegeName();
    TWDBExprTokenPtr ParseGrant(uint32_t flags);
    TWDBExprTokenPtr ParseRevoke(uint32_t flags);

    // Administrative statements.
    TWDBExprTokenPtr ParseBackup(uint32_t flags);
    TWDBExprTokenPtr ParseRestore(uint32_t flags);
    TWDBExprTokenPtr ParseCompare(uint32_t flags);
    TWDBExprTokenPtr ParseMigrate(uint32_t flags);
    TWDBExprTokenPtr ParsePublish(uint32_t flags);
    TWDBExprTokenPtr ParseUnpublish(uint32_t flags);
    TWDBExprTokenPtr ParseSaveUpdates(uint32_t flags);
    TWDBExprTokenPtr ParseLoadUpdates(uint32_t flags);
    TWDBExprTokenPtr ParseRepair(uint32_t flags);
    TWDBExprTokenPtr ParseVerify(uint32_t flags);
    TWDBExprTokenPtr ParseOptimize(uint32_t flags);
    TWDBExprTokenPtr ParseEmptyTable(uint32_t flags);
    TWDBExprTokenPtr ParseImport(uint32_t flags);
    TWDBExprTokenPtr ParseExport(uint32_t flags);
    TWDBExprTokenPtr ParseCopyFile(uint32_t flags);
    TWDBExprTokenPtr ParseRenameFile(uint32_t flags);
    TWDBExprTokenPtr ParseDeleteFile(uint32_t flags);
    TWDBExprTokenPtr ParseSet(uint32_t flags);
    TWDBExprTokenPtr ParseEnable(uint32_t flags);
    TWDBExprTokenPtr ParseDisable(uint32_t flags);
    TWDBExprTokenPtr ParseReset(uint32_t flags);
    TWDBExprTokenPtr ParseDisconnect(uint32_t flags);
    TWDBExprTokenPtr ParseRemove(uint32_t flags);

    // --- SQL/PSM: blocks, statements and the routine grammars of stored definitions ----------
    // A BEGIN ... END block under RequireBegin (named by label), else a bare statement list.
    // Every block counts one nesting level.
    TWDBExprTokenPtr ParseBlock(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseBeginBlock(uint32_t flags);
    std::u16string ParseLabel();
    TWDBExprTokenPtr ParsePSMStatement(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseVariableReference(uint32_t flags);
    TWDBExprTokenPtr ParseFunctionRoutine(uint32_t flags);
    TWDBExprTokenPtr ParseProcedureRoutine(uint32_t flags);
    TWDBExprTokenPtr ParseScriptRoutine(uint32_t flags);
    TWDBExprTokenPtr ParseJobRoutine(uint32_t flags);
    TWDBExprTokenPtr ParseTriggerRoutine(uint32_t flags);

private:
    using TFunctionHandler = TWDBExprTokenPtr (TWDBExprParser::*)(uint16_t id, uint32_t flags);
    using TStatementHandler = TWDBExprTokenPtr (TWDBExprParser::*)(uint32_t flags);
    using TPSMHandler = TWDBExprTokenPtr (TWDBExprParser::*)(uint32_t flags,
                                                             const std::u16string& label);

    struct TScanState {
        uint16_t TokenKind = 0;
        int32_t ScanPos = 1;
        int32_t TokenStart = 1;
        int32_t TokenLineStart = 1;
        int32_t TokenLine = 1;
        int32_t CurrentLine = 1;
        int32_t CurrentLineStart = 1;
    };

    // Nesting guard of the recursive routines.
    class TNestingGuard {
    public:
        TNestingGuard(TWDBExprParser& parser, int32_t levels);
        ~TNestingGuard();

    private:
        TWDBExprParser& FParser;
        int32_t FLevels;
    };
    void CheckDepth();

    char16_t CharAt(int32_t index) const {
        return index >= 1 && index <= FLength ? FText[index - 1] : u'\0';
    }
    std::u16string_view TokenView() const {
        return FText.substr(FTokenStart - 1, FScanPos - FTokenStart);
    }
    void SetTokenStart();
    void AdvanceChar();
    void SkipBlanksAndComments();
    void ScanNumberTail();

    // A table name of one, two or three parts: a FROM reference (kind 51) or a statement's
    // table name (kind 50), with the initial database qualifier.
    TWDBExprTokenPtr ParseThreePartName(uint8_t kind, uint32_t flags,
                                        const std::u16string& database);
    TWDBExprTokenPtr ParseSelect(uint32_t flags);
    TWDBExprTokenPtr ParseTableStatementQuery(uint32_t flags);
    TWDBExprTokenPtr ParseLiteral(uint32_t flags);
    TWDBExprTokenPtr ParseNumberConstant();
    TWDBExprTokenPtr ParseParenthesized(uint32_t flags);
    TWDBExprTokenPtr ParseInList(TWDBExprTokenPtr node, uint32_t flags);
    void ParseLikeTail(TWDBExprToken& node, uint32_t flags);
    void ParseBetweenTail(TWDBExprToken& node, uint32_t flags);
    void ParseCollateSuffix(TWDBExprToken& node, uint32_t flags);
    void ParseDirectionSuffix(TWDBExprToken& node);
    void ParseSeparator(std::u16string_view keyword, std::u16string_view wording);
    TWDBExprTokenPtr NewConstant(int32_t dataType, std::u16string text);
    TWDBExprTokenPtr NewNullConstant();
    TWDBExprTokenPtr NewQueryNode();
    void ParseLengthPart(TWDBExprToken& node, bool lengthRequired);
    void ParseCollationItem(TWDBExprToken& node);
    void ParsePrecision(TWDBExprToken& node, bool emptyWhenAbsent);
    TWDBExprTokenPtr ParseDmlTarget(uint32_t flags, bool correlation);
    TWDBExprTokenPtr NewDmlQuery();
    TWDBExprTokenPtr ParseWhereClause(uint32_t flags);
    TWDBExprTokenPtr ParseKeywordPrimary(std::u16string_view keyword);
    TWDBExprTokenPtr ParseStoreClause(std::u16string_view keyword);

    TWDBExprTokenPtr ParseNoArgFunction(uint16_t id, uint32_t flags);
    TWDBExprTokenPtr ParseArgFunction(uint16_t id, uint32_t flags);
    TWDBExprTokenPtr ParseAggregate(uint16_t id, uint32_t flags);
    TWDBExprTokenPtr ParseCaseHandler(uint16_t id, uint32_t flags) {
        (void)id;
        return ParseCase(flags);
    }
    TWDBExprTokenPtr ParseCastHandler(uint16_t id, uint32_t flags) {
        (void)id;
        return ParseCast(flags);
    }
    TWDBExprTokenPtr ParseCurrentDateTime(uint16_t id, uint32_t flags);
    TWDBExprTokenPtr ParseExtract(uint16_t id, uint32_t flags);
    TWDBExprTokenPtr ParseIfFunction(uint16_t id, uint32_t flags);
    TWDBExprTokenPtr ParseTrimFunction(uint16_t id, uint32_t flags);
    TWDBExprTokenPtr ParseTrimShorthand(uint16_t id, uint32_t flags);
    TWDBExprTokenPtr ParseCursorFunction(uint16_t id, uint32_t flags);
    TWDBExprTokenPtr ParseRand(uint16_t id, uint32_t flags);
    TWDBExprTokenPtr ParseInTransaction(uint16_t id, uint32_t flags);

    // Definition helpers (_definition, _table, _routine, _config).
    void ParseObjectDefinition(TWDBExprToken& statement, uint32_t flags, bool create);
    TWDBExprTokenPtr ParseColumnDefinition(TWDBExprTokenPtr column, uint32_t flags, bool alter,
                                           bool position);
    void ParseColumnConstraints(TWDBExprToken& column, uint32_t flags, bool alter);
    TWDBExprTokenPtr ParseTableConstraint(uint32_t flags);
    TWDBExprTokenPtr ParseLikeElement(uint32_t flags);
    TWDBExprTokenPtr ParseColumnShortForm(TWDBExprTokenPtr column, uint32_t flags);
    TWDBExprTokenPtr ParseIdentityOptions(uint16_t code);
    bool IsConstraintWord() const;
    TWDBExprTokenPtr NewBooleanConstant(bool value);
    TWDBExprTokenPtr NewTrueFlag();
    TWDBExprTokenPtr NewClause(uint16_t subKind = 0);
    void ParseRoutineBody(TWDBExprToken& routine, uint32_t flags);
    // After the routine name: parameters, (result,) EXTERNAL NAME or body; shared by the
    // definition statements and the routine grammars of stored definitions.
    void ParseFunctionRoutineTail(TWDBExprToken& routine, uint32_t flags);
    void ParseProcedureRoutineTail(TWDBExprToken& routine, uint32_t flags);
    TWDBExprTokenPtr NewRowIdentifiers();
    TWDBExprTokenPtr ParseDayList(const std::u16string_view* names, int32_t count,
                                  std::u16string_view duplicate, std::u16string_view missing);
    TWDBExprTokenPtr ParseGrantOrRevoke(uint16_t privilegeId, uint16_t roleId,
                                        std::u16string_view preposition);
    TWDBExprTokenPtr ParseEnableDisable(uint16_t id);
    TWDBExprTokenPtr ParseImportExport(uint16_t id, uint32_t flags);
    TWDBExprTokenPtr ParseServerSession(uint16_t id);
    TWDBExprTokenPtr ParseCatalogOnly(bool hasTables);
    TWDBExprTokenPtr ParseKeywordName(std::u16string_view keyword,
                                      TWDBExprTokenPtr (TWDBExprParser::*reader)());
    void AcceptTrueFlag(TWDBExprToken& node, std::initializer_list<std::u16string_view> words);
    void AcceptEmptyFlag(TWDBExprToken& node, std::initializer_list<std::u16string_view> words);

    // SQL/PSM helpers (_psm).
    void ParseStatementList(TWDBExprToken& list, uint32_t flags,
                            std::initializer_list<std::u16string_view> stopWords);
    bool IsAnyKeyword(std::initializer_list<std::u16string_view> words) const;
    void ParseLoopEnd(std::u16string_view word, const std::u16string& label);
    TWDBExprTokenPtr ParseUsingValues(uint32_t flags);
    TWDBExprTokenPtr ParseCursorColumns(uint32_t flags);
    TWDBExprTokenPtr BareNameAsString(TWDBExprTokenPtr node, uint32_t flags);
    void RequireRoutineEnd(uint32_t flags);
    TWDBExprTokenPtr ParseDeclare(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseRaise(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseSetStatement(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseAbort(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseIf(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParsePSMCase(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseLoop(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseRepeat(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseWhile(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseIterate(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseLeave(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseRetry(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseCall(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseUse(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseStartTransaction(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseCommit(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseRollback(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseExecute(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParsePrepare(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseUnprepare(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseOpen(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseClose(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseFetch(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseRefresh(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseCursorInsert(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseCursorUpdate(uint32_t flags, const std::u16string& label);
    TWDBExprTokenPtr ParseCursorDelete(uint32_t flags, const std::u16string& label);

    TWDBCompiledExpr* FExpr = nullptr;
    std::u16string_view FText;
    int32_t FLength = 0;

    std::array<uint16_t, 88> FFunctionIds{};
    std::array<TFunctionHandler, fn::kLast + 1> FFunctionHandlers{};
    std::array<uint16_t, 32> FStatementIds{};
    std::array<TStatementHandler, st::kLast + 1> FStatementHandlers{};
    std::array<uint16_t, 27> FPSMIds{};
    std::array<TPSMHandler, psm::kLast + 1> FPSMHandlers{};

    uint16_t FTokenKind = 0;
    int32_t FScanPos = 1;
    int32_t FTokenStart = 1;
    int32_t FTokenLineStart = 1;
    int32_t FTokenLine = 1;
    int32_t FCaptureStart = 1;
    int32_t FRememberedLine = 1;
    int32_t FCurrentLine = 1;
    int32_t FCurrentLineStart = 1;
    TScanState FSavedState;
    std::vector<int32_t> FCaptureStack;
    int32_t FCaptureDepth = 0;
    int32_t FNesting = 0;
    int32_t FDepth = 0;
};

}  // namespace wrendb
