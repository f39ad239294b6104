#pragma once
// `TDataQuery`: one parsed SQL statement of the Tarn engine, or one query nested in it (the
// source SELECT of an INSERT, an IN (SELECT ...) sub-query, an operand of UNION, INTERSECT or
// EXCEPT). The owning `TQueryStatement` (query_statement.h) holds the root query; the root owns
// its nested queries.
//
// Parsing (`Parse`) classifies the statement by its leading keywords and hands over to the
// clause parser of its kind (data_query_grammar.cpp for SELECT, INSERT, UPDATE and DELETE,
// data_query_definitions.cpp for the definition, maintenance and transaction statements), all
// through the statement's one `TExpressionParser`. Preparation (data_query_prepare.cpp) opens
// the target and builds field and index descriptors; execution (data_query_execute.cpp) runs
// the kind's cursor operation and writes the plan.
//
// Errors: parse errors are TARN_SQLPARSE (11949) from the parser or the verifier with the
// statement's database name, the message and the line and column of the token; execution
// errors are TARN_SQLEXEC (11950) through RaiseExecError, or the cursor's own errors. The
// objects built before an error stay attached and are freed with the query.
// One thread at a time (the statement's).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/tarn/core/field_descriptor.h"
#include "engines/tarn/core/index_file.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/expression_evaluator.h"
#include "engines/tarn/sql/statement_model.h"

namespace tarn {

class TQueryStatement;
class TExpressionParser;
class TExpressionVerifier;
class TDataSession;

// Statement kinds (the numbers the query statement sends to remote clients).
enum TStatementKind : uint8_t {
    skSelect = 1,
    skInsert = 2,
    skUpdate = 3,
    skDelete = 4,
    skCreateTable = 5,
    skAlterTable = 6,
    skEmptyTable = 7,
    skOptimizeTable = 8,
    skExportTable = 9,
    skImportTable = 10,
    skVerifyTable = 11,
    skRepairTable = 12,
    skUpgradeTable = 13,
    skDropTable = 14,
    skRenameTable = 15,
    skCreateIndex = 16,
    skDropIndex = 17,
    skStartTransaction = 18,
    skRollback = 19,
    skCommit = 20,
};

// Sub-query roles.
constexpr uint8_t sqNone = 0, sqInsertSource = 1, sqInList = 2;
// Set operations of an operand.
constexpr uint8_t soNone = 0, soUnion = 1, soUnionAll = 2, soIntersect = 3, soIntersectAll = 4,
                  soExcept = 5, soExceptAll = 6;
// Database rights.
constexpr int32_t drRead = 0, drInsert = 1, drUpdate = 2, drDelete = 3, drCreate = 4, drAlter = 5,
                  drDrop = 6, drRename = 7, drMaintain = 8;
// Most columns a definition may hold (secondary indexes: kMaxSecondaryIndexes).
constexpr size_t kMaxQueryFields = 1024;

// Merges two ";"-separated lists of correlation names (compared without case) into `merged`;
// true when they differ.
bool MergeTableNames(const std::string& a, const std::string& b, std::string& merged);

class TDataQuery : public TExpressionHost {
public:
    explicit TDataQuery(TQueryStatement* statement);
    ~TDataQuery() override;
    TDataQuery(const TDataQuery&) = delete;
    TDataQuery& operator=(const TDataQuery&) = delete;

    // Parses one statement from the parser's current token; a ";" after it is consumed, text
    // after it is not read. Nothing when the query has been executed.
    void Parse(TDataQuery* parent);
    // Prepares the nested queries, then the query itself by its kind. SELECT, INSERT, UPDATE and
    // DELETE raise TARN_SQLEXEC "statement not supported yet" here for now.
    void Prepare();
    // Runs the prepared query; `resultCursor` receives a SELECT's result (nullptr otherwise).
    // False when a result generation was aborted.
    bool Execute(TDataCursor*& resultCursor);
    // The right the kind needs on `directory`, asked of the session; TARN_SQLEXEC when refused.
    void CheckStatementRight(TDataDirectory* directory);
    [[noreturn]] void RaiseExecError(const std::string& text) const;

    TQueryStatement* Statement() const { return FStatement; }
    TExpressionParser& Parser() const;
    TExpressionVerifier& Verifier() const;
    TDataDirectory* Directory() const;
    TDataSession* Session() const;
    bool PlanWanted() const;
    void AddPlanLine(const std::string& text);

    // --- TExpressionHost -----------------------------------------------------------------------
    TExpressionHost* NewInSubQuery() override;
    void ParseSubQuery(TExpressionParser& parser) override;
    std::string SubQueryText() const override { return FStatementText; }
    // IN sub-query: the first call of an execution filters the result to the rows whose first
    // column equals the tested value (an index lookup: the result is ordered by that column);
    // later calls only give the filter's constant the value for the new outer row.
    void ApplySubQueryFilter(TExpToken& predicate, const void* record, void* userData,
                             TColumnValueCallback callback, uint32_t locale) override;
    int64_t SubQueryRecordCount() override;
    // Drops the IN filter of the last execution from the result cursor.
    void ResetSubQueryFilter();
    TFilter* FSubQueryFilter = nullptr;
    TExpToken* FSubQueryConstant = nullptr;  // owned by the filter's tree

    // --- Clause routines (SELECT, INSERT, UPDATE, DELETE) ---------------------------------------
    void ParseSelect();
    void ParseInto();
    void ParseTableName(std::string& name);
    void CountOpenParens(int32_t& count);
    void ParseTableReference(uint16_t& nextTableNumber, bool commitExcluded);
    void ParseJoinClauses(uint16_t& nextTableNumber, int32_t& openCount);
    void ParseWhere();
    void ParseGroupBy();
    void ParseHaving();
    void ParseOrderBy();
    void ParseSetOperations();
    void ParseSelectOptions();
    void ParseTop();
    void ParseLocale();
    void ParseEncrypted();
    void ParseNoJoinOptimize();
    void ParseJoinOptimizeCosts();
    void ParseInsert();
    void ParseUpdate();
    void ParseDelete();
    void ParseCommitClause();
    void ParseEndOfStatement();
    // Items.
    void ParseSelectItem(TResultField& item);
    void ParseUpdateColumn(TUpdateField& field);
    void ParseUpdateValue(TUpdateValue& value, uint8_t context);
    void ParseGroupByItem(TGroupByField& item);
    template <class TItem>
    void ParseColumnOrNumberItem(TItem& item);
    void ParseOrderByItem(TOrderByField& item);
    TExpToken* ParseWhereCondition(bool withSubQueries);
    TExpToken* ParseJoinCondition();
    void ParseHavingCondition();
    // Aggregates of select items (what parsing needs of them).
    void SetAggregateKind(TResultField& item, const std::string& itemText);
    void CollectAggregates(TExpToken* expression);

    // --- Clause routines (definitions, maintenance, transactions) --------------------------------
    void ParseCreateTable();
    void ParseCreateIndex();
    void ParseAlterTable();
    void ParseIfExists();
    void ParseIfNotExists();
    std::string ParseDefaultValue(int kind);
    void ParseIndexFlags(TCreateIndex& index);
    void ParseIndexColumns(TCreateIndex& index);
    void ParseIndexColumn(TCreateIndexField& field);
    void ParseIndexCompression(TCreateIndex& index);
    void ParseNoKeyStats(TCreateIndex& index);
    void ParseKeyConstraint(TCreateIndex& index);
    void ParseColumnDefinition(TCreateField& field, bool typeRequired, bool newName = false);
    void ParseColumnConstraints(TCreateField& field);
    void ParseTableOptions(bool alter);
    void ParseTextIndex();
    void ParseCharSet(std::string_view keyword, TCharSet& set, bool& given);
    void ParseDescription();
    void ParseIndexPageSize();
    void ParseBlobBlockSize();
    void ParseUserVersion();
    void ParseLastAutoInc();
    void ParseNoBackup();
    std::string ParseConstantText();
    char ParseConstantChar();
    void ParseTableStatement();
    void ParseDelimiter();
    void ParseWithHeaders();
    void ParseColumns();
    void ParseFormats();
    void ParseStartTransaction();
    void ParseRollback();
    void ParseCommit();

    // --- Preparation -----------------------------------------------------------------------------
    void ClearFieldDescs();
    void ClearIndexDescs();
    void OpenTargetTable();
    void PrepareCreateTable();
    void PrepareCreateIndex();
    void PrepareAlterTable();
    // The field descriptor of a column definition (CREATE TABLE step 2).
    TFieldDescriptor MakeFieldDesc(const TCreateField& field, uint16_t number) const;
    // Fills an index descriptor from a definition; key fields are found in `fields`.
    void FillIndexDesc(TIndexDescriptor& desc, const TCreateIndex& index,
                       const std::vector<TFieldDescriptor>& fields) const;
    void FillTextIndexDesc(const std::vector<TFieldDescriptor>& fields);
    uint16_t LookupKeyField(const TCreateIndexField& field,
                            const std::vector<TFieldDescriptor>& fields) const;

    // --- Source tables and column binding (data_query_sources.cpp) -----------------------------
    // Opens every source table (join level = its position), writable only for a live request;
    // the first table's locale becomes the query's unless LOCALE was given.
    void OpenSourceTables();
    void AllocRecordBuffers();
    // Refreshes every source cursor and writes the plan's "Tables Involved" section.
    void WriteTablesInvolved();
    // The plan's section of WriteTablesInvolved, apart from a run's code (asked for rarely).
    [[gnu::cold]] void WritePlanTablesInvolved();
    TSourceTable* FirstSourceTable() const;
    // The source table of a correlation name (empty: the first), or nullptr.
    TSourceTable* FindSourceTable(const std::string& correlationName) const;
    // The table holding a column (see data_query_sources.cpp), or nullptr; `fieldNo` receives the
    // column's position (0 for "*").
    TSourceTable* FindSourceColumn(const std::string& correlationName,
                                   const std::string& columnName, int32_t& fieldNo,
                                   bool starAllowed) const;
    // Verifier column routines (user data: the query).
    static bool BindSourceColumn(void* query, TExpToken& node);
    static bool BindQueryColumn(void* query, TExpToken& node);
    // Evaluator column routine over the current rows of the source tables.
    static void GetSourceColumnValue(void* query, const void* record, TExpToken& node);
    void VerifyWhere(bool allowUnknown);
    // The scan condition and the row condition for the tables' current rows.
    bool EvaluateRowCondition();
    void EvaluateConstant(TExpToken* tree);
    void EvaluateOnSources(TExpToken* tree);
    // INSERT and UPDATE targets: binds FUpdateFields to the first source table and checks them
    // against FUpdateValues; "*" (INSERT only) stands for every field of the table.
    void CheckUpdateFields(bool starAllowed);
    void VerifyUpdateValues(bool allowUnknown);

    // --- Join analysis and join order (data_query_joins.cpp) ------------------------------------
    // Builds the join tree of the source tables during preparation (the WHERE condition is bound
    // already): the FROM chain, the JOIN clauses, RIGHT OUTER joins turned round, join
    // comparisons taken out of WHERE, the tables sorted by join level, redundant joins dropped.
    // Raises the verifier's errors at the offending condition or table.
    void PrepareJoins();
    void ChainSourceTables();
    void BuildJoins();
    TSourceTable* FindJoinSource(TExpToken* condition, TSourceTable* joined);
    bool JoinColumnsAvailable(const TExpToken* condition, uint16_t level) const;
    void ResolveRightOuterJoins();
    // True when the node left the WHERE tree (moved to a join or to the scan condition).
    bool ExtractJoinConditions(TExpToken*& node);
    void SortSourceTables();
    void RenumberJoinLevels();
    void RemoveRedundantJoins();
    void ExtractTableJoinConditions();
    TSourceTable* FindJoinParent(uint8_t kind, const TSourceTable* table) const;
    bool IsInnerJoinTarget(const TSourceTable* table) const;
    bool HasJoinAncestor(uint8_t kind, const TSourceTable* table) const;
    TSourceTable* FindJoinRoot(TSourceTable* table) const;
    bool IsOtherJoinTarget(const TJoin* join, const TSourceTable* table) const;
    void RerootJoinTree(uint8_t kind, TSourceTable* table);
    void MoveSourceTable(TSourceTable* table, size_t position);
    size_t SourceTablePosition(const TSourceTable* table) const;
    // Execution: may choose a smaller driver and writes the "Join Ordering" plan section.
    void OrderJoins();
    uint8_t GetJoinOptimizationLevel();
    bool CanImproveDriver();
    TSourceTable* ChooseSmallerDriver();
    void MakeDriver(TSourceTable* table);
    bool JoinConditionsValid() const;
    std::string JoinOrderText() const;
    // Before the walk enters a join's target: a filter of the target's cursor from the join's
    // condition, its constants bound to the other tables' current rows (built once per
    // execution, re-bound at every entry; only for conditions the target's indexes serve).
    void ApplyJoinFilter(TJoin& join);
    // Links every table to the join that reaches it, for the walk.
    void LinkJoinParents();
    // Positions every source table on the first / next combined row: nested loops in list
    // (join level) order, each table's records tested against the join that reaches it; a LEFT
    // OUTER target without a matching row, and every table below it, gives one all-NULL row.
    bool FirstRow();
    bool NextRow();
    bool EnterTable(size_t i);
    bool SettleTable(size_t i);
    bool AdvanceTable(size_t i);
    bool OuterRowOrFail(size_t i);
    // After the driver's current record `left` was deleted or changed out of its filters' set,
    // the driver's cursor already stands on the following record of its set (or at its end):
    // continues the walk from there without moving the driver first.
    bool ResumeRow(int32_t left);
    std::vector<TSourceTable*> FTriedDrivers;

    // --- WHERE optimizer (data_query_where.cpp) -------------------------------------------------
    void AddWhereCondition(TExpToken* condition);
    void AddScanCondition(TExpToken* condition);
    void AddRowCondition(TExpToken* condition);
    // The correlation names of the tables an expression reads, ";"-separated; true when the
    // expression is complex (mixes tables other than in a plain comparison, or holds an IN
    // sub-query).
    bool GetConditionTables(const TExpToken* expression, std::string& names) const;
    bool IsJoinComparison(const TExpToken* expression) const;
    // Drops the filters of the last execution and runs the two passes around the join order.
    void ApplyWhereOptimizer();
    // Drops the filters the last execution put on the source tables (ApplyWhereOptimizer
    // does this too).
    void DropWhereFilters();
    // An UPDATE or DELETE of one table whose whole WHERE condition became one filter of the
    // target, with no AND to order by cost and no sub-query, keeps that filter for the next
    // execution (KeepWhereFilter, after ApplyWhereOptimizer). The next execution folds the
    // condition again; when the folded tree has the kept tree's shape, the kept constants take
    // the new values and the filter's set is built again (RebindWhereFilter, true); otherwise,
    // and whenever a plan is wanted, the filters are built anew. Either way the filter holds
    // exactly the folded condition of this execution.
    void KeepWhereFilter();
    bool RebindWhereFilter();
    bool FWhereFilterKept = false;
    void WriteWherePlanHeader();
    void ApplyWhereConditions(bool firstPass);
    void ApplyWhereNode(bool firstPass, TExpToken* node);
    void ApplyTableCondition(bool firstPass, TExpToken* condition, TSourceTable& table);
    bool EvaluateScanCondition();
    void WriteConditionPlan(const TExpToken* condition, const std::string& line);
    bool FFiltersApplied = false;
    int64_t FFilterCost = 0;
    bool FHasScanCondition = false;

    // --- INSERT, UPDATE and DELETE (data_query_modify.cpp) ---------------------------------------
    void PrepareInsert();
    void PrepareUpdate();
    void PrepareDelete();
    void ExecuteInsertValues();
    void ExecuteInsertSelect();
    // The values of INSERT ... SELECT: one column node per visible item of the source's result.
    void BindInsertSelectValues();
    void ExecuteUpdate();
    void ExecuteDelete();
    // A single-table UPDATE or DELETE whose whole condition folds to `column = value`, the
    // column an integer and the only field of a unique index and the value not NULL, has at
    // most one record to change: KeyedCondition gives that index (-1 when the condition is
    // not such, or a plan is wanted) and the value to search (a node of the condition or of
    // `folded`, valid while both live); ExecuteKeyedRow finds the record by a key search on
    // the index instead of a filter's set.
    int32_t KeyedCondition(TExpTokenTree& folded, const TExpToken*& value);
    // KeyedCondition's finding about the condition's shape and the target's indexes, which
    // stay as they are while the statement is prepared: the index slot (-1: not keyed) and the
    // column's type, for the tree and the cursor it was found for. The slot is looked at again
    // at each execution, so a changed index list means a new look.
    struct TKeyedShape {
        const TExpToken* Where = nullptr;
        const TDataCursor* Cursor = nullptr;
        int32_t Index = -1;
        uint16_t FieldNumber = 0;
        uint8_t FieldType = 0;
    };
    std::optional<TKeyedShape> FKeyedShape;
    int32_t KeyedIndex(const TExpToken& where, TDataCursor& cursor, uint8_t& fieldType);
    void ExecuteKeyedRow(uint8_t index, const TExpToken& column, const TExpToken& value);
    // ExecuteKeyedRow's search for the record whose `column` holds `value` (into the target's
    // record buffer): true when found.
    bool FindKeyedRecord(TDataCursor& cursor, TSourceTable& target, const TExpToken& column,
                         const TExpToken& value);
    // Assigns every target column of the target's record buffer from its evaluated value.
    void AssignUpdateValues(bool forUpdate);
    // Design note 9 of data_query_modify.cpp: the SET values of a one-table UPDATE that are an
    // INTEGER column's arithmetic with a constant, stored into an INTEGER column, one entry per
    // SET item (Column nullptr: evaluated the whole way). Settled by SettleSetArithmetic at
    // each execution and valid only until it ends (FSetArithmeticSettled): the entries borrow
    // the value trees' nodes. The list keeps its size between executions, so that a run
    // writes its entries over the last run's instead of building them again.
    std::vector<TColumnArithmetic> FSetArithmetic;
    bool FSetArithmeticSettled = false;
    void SettleSetArithmetic(bool wanted);
    // The value of SET item i stored from FSetArithmetic; false (nothing stored) when the
    // column is NULL or not read as a plain INTEGER: the item is then evaluated.
    bool AssignColumnArithmetic(size_t i);
    // Reads the target's current record under its lock, assigns the SET values and writes the
    // record back; an error cancels the edit and passes on. `held`: the buffer already holds the
    // current record as the read under the lock would copy it, since nobody else could change
    // it after it was read (an exclusively opened target, or a lock this session held before
    // the read, see TargetRecordHold); `stamp` is the cursor's ContentStamp right after that
    // read. A lock taken ahead is taken over by the write's own record lock, which leaves it
    // with the transaction's deferred locks. `known`: the record taken ahead (0 for none) as
    // TargetRecordHold found it with nothing run since; -1 asks the table again.
    void ModifyTargetRecord(bool held = false, uint64_t stamp = 0, int32_t known = -1);
    // How the target's current record was held when the walk read it: None when another
    // process or session could have changed it since; Locked when the target is opened
    // exclusively or this session holds the record's lock; Reserved when this session took it
    // ahead in a run. Asked right after the walk read the record.
    enum class TRecordHold : uint8_t { None, Locked, Reserved };
    TRecordHold TargetRecordHold() const;
    // Stores an evaluated value into field `position` of a record of `cursor`: NULL as NULL
    // (a BLOB with `truncateBlob` emptied instead), a BLOB's bytes (a text without its
    // terminating zero), other values converted to the field's type. False when the value does
    // not convert or lies outside an integer field's range (nothing stored then).
    static bool StoreFieldValue(TDataCursor& cursor, int32_t position, uint8_t* record,
                                const TExpToken& value, bool truncateBlob = false);

    // --- SELECT (data_query_select.cpp)
    // ------------------------------------------------------------
    void PrepareSelect();
    void PrepareSelectList();
    // Replaces each aggregate call of an expression by a column of its hidden result field (the
    // hidden fields in the order the calls were collected; `next` walks them).
    void ReplaceAggregateCalls(TExpToken*& node, size_t& next);
    void CheckOrderBy();
    void CreateResultTable();
    // The result column name of the item at `position`: its alias, its column name or
    // "Expression", made unique against RecordID, RecordHash and the earlier items.
    std::string MakeResultColumnName(const TResultField& item, size_t position) const;
    bool RowLimitReached(int32_t count) const;
    void InsertTopRow(std::vector<uint8_t>& row, std::vector<uint8_t>& spare);
    void BuildResultRow(uint8_t* row);
    // Fills the result table; false when the progress callback aborted.
    bool GenerateRows();
    // Deletes rows from the end of the result's primary order until at most TOP remain.
    void TrimToTop();
    // Merges the rows of the UNION, INTERSECT and EXCEPT operands into the result table.
    void MergeSetQueries();
    void CheckDistinct();
    bool ExecuteSelect(TDataCursor*& resultCursor);
    // SELECT @@IDENTITY: one row holding the session's last auto-increment value.
    bool ExecuteIdentity(TDataCursor*& resultCursor);
    // The plan's "Result Set Generation" section of a canned result.
    void WriteResultSetPlan();
    // Live results: the index of the single source table that gives the ORDER BY order; whether
    // the result can be the source's own cursor (plain columns of one table, no grouping,
    // DISTINCT, TOP, set operation, sub-query or INTO, an ORDER BY an index gives, WHERE over
    // selected columns only); the select list as that cursor's field list; WHERE filter columns
    // renumbered to it; the plan section.
    bool MatchOrderByIndex(uint8_t& index) const;
    bool CanBeLive(uint8_t& index) const;
    void SetLiveResultFields();
    void RemapLiveColumns(TExpToken* tree) const;
    void WriteLiveResultPlan();

    // --- Grouping and aggregates (data_query_aggregate.cpp) -------------------------------------
    struct TAggregateState;
    struct TGroupState;
    void CheckGroupBy();
    // Adds one row's argument value to an aggregate item's state.
    void AccumulateValue(const TResultField& item, TAggregateState& state, const TExpToken& value);
    // Finishes an aggregate item's state (AVG, STDDEV, LIST) into its field of a result row.
    void StoreAggregate(const TResultField& item, const TAggregateState& state, uint8_t* row);
    bool GenerateGroupedRows();
    // Expressions over a finished group row's aggregates, and the running sums over the groups
    // in result order.
    void StoreAggregateExpressions(uint8_t* row);
    void CarryRunningSums();
    // HAVING: aggregate calls become columns of the select items they repeat, then the condition
    // is bound to the result columns; it is tested on each finished group row.
    void PrepareHaving();
    void RewriteHaving(TExpToken*& node);
    bool EvaluateHaving(const uint8_t* row);
    static bool BindAggregateArgument(void* query, TExpToken& node);
    static bool BindResultColumn(void* query, TExpToken& node);
    // The select item of a column name (see data_query_aggregate.cpp), or nullptr.
    TResultField* FindResultField(bool anyItem, const std::string& columnName,
                                  const std::string& tableName) const;
    bool FGrouped = false;  // GROUP BY, or a select list of aggregates only
    // The rows of a canned result in the session's private folder, which nobody else reads, are
    // written in a transaction of the result table alone, committed every so many writes: one
    // flush per batch instead of one journaled flush per row. ResultWritten follows each write
    // of the generation; EndResultTransaction commits (or, on an error, rolls back) the rest.
    void StartResultTransaction();
    void ResultWritten();
    void EndResultTransaction(bool commit);
    bool FResultInTransaction = false;
    int32_t FResultCommitInterval = 1, FResultWrites = 0;
    // The one row of a select list that is only COUNT(*), MIN or MAX of a column that leads an
    // index of the only source table: read from the record count or from one end of that index
    // (FIndexAggregateIndex), with every WHERE condition a filter of the source cursor.
    bool CanAggregateByIndex();
    bool GenerateIndexAggregateRow();
    bool FIndexAggregate = false;
    uint8_t FIndexAggregateIndex = 0;
    // While a generation holds the read locks of all its sources (FSourcesHeld), a join
    // remembers which records its filter answered for each set of bound values, and an outer
    // row with values met before reads those records by number instead of building the
    // filter's set again. The row condition is still tested on each of them.
    bool UseJoinCandidates(TJoin& join);
    void RememberJoinCandidates(TJoin& join);
    void ForgetJoinCandidates();
    bool FSourcesHeld = false;

    // --- Execution -------------------------------------------------------------------------------
    // The definition CreateTable and AlterTable take, from the prepared descriptors and options.
    TCreateTableDef MakeTableDef() const;
    // IF EXISTS was given and the target table does not exist.
    bool SkippedByIfExists() const;
    void ExecuteCreateTable();
    void ExecuteAlterTable();
    void ExecuteCreateIndex();
    void ExecuteEmptyTable();
    void ExecuteOptimizeTable();
    void ExecuteExportTable();
    void ExecuteImportTable();
    void ExecuteVerifyTable();
    void ExecuteRepairTable();
    void ExecuteUpgradeTable();
    void ExecuteDropTable();
    void ExecuteRenameTable();
    void ExecuteDropIndex();
    void ExecuteTransaction();
    void WritePlanHeader();
    void WritePlanFooter();
    // Callback forwarding to the statement (user data: the query).
    static void ForwardProgress(void* query, uint16_t percent);
    static void ForwardStepProgress(void* query, const std::string& step, uint16_t percent);
    static void ForwardDataLost(void* query, int32_t cause, const std::string& context,
                                bool& continueOn, bool& stopAsking);
    static void ForwardLog(void* query, const std::string& text);

    // --- Fields ----------------------------------------------------------------------------------
    TQueryStatement* FStatement;
    TDataQuery* FParentQuery = nullptr;
    std::vector<std::unique_ptr<TDataQuery>> FSubQueries;
    std::vector<std::unique_ptr<TDataQuery>> FSetQueries;
    bool FExecuted = false;
    uint8_t FStatementKind = 0;
    bool FCreateNoCase = false, FCreateUnique = false;
    bool FParenthesized = false;
    double FExecutionTime = 0;
    bool FRequestLive = false;
    int32_t FRowsAffected = 0;
    int32_t FMaxRowCount = -1;
    bool FDistinct = false, FHasAggregateExpr = false, FHasCalculated = false, FHasJoins = false,
         FNoJoinOptimize = false, FJoinOptimizeCosts = false, FHasWhere = false, FHasHaving = false,
         FHasOrderBy = false, FImpliedOrderBy = false, FOrderByNoCase = false, FHasGroupBy = false,
         FHasHaving2 = false;
    bool FHasAvg = false, FHasStdDev = false, FHasRunSum = false;
    std::vector<std::unique_ptr<TOrderByField>> FOrderByFields;
    std::vector<std::unique_ptr<TGroupByField>> FGroupByFields;
    bool FLiveResult = false, FResultIsSourceCursor = false;
    uint8_t FSubQueryKind = sqNone;
    uint8_t FSetOperation = soNone;
    std::string FTargetTableName;
    std::string FNewTableName;
    bool FExclusive = false;
    std::string FIndexName;
    std::string FFileName;
    char FDelimiter = ',';
    bool FWithHeaders = false;
    std::optional<TStringList> FColumnNames;
    std::string FDateFormat = "yyyy-mm-dd";
    std::string FTimeFormat = "hh:mm:ss.zzz ampm";
    char FDecimalSeparator = '.';
    bool FForceIndexRebuild = false;
    TDataDirectory* FResultDirectory = nullptr;  // opened through the session, closed with us
    TDataCursor* FResultCursor = nullptr;        // owned unless FResultIsSourceCursor
    std::vector<std::unique_ptr<TSourceTable>> FSourceTables;
    bool FHasBlobColumns = false;
    std::vector<std::unique_ptr<TSourceTable>> FAutoIncTables;
    std::vector<std::unique_ptr<TJoinExpression>> FJoinExpressions;
    std::vector<std::unique_ptr<TResultField>> FResultFields;
    // Hidden result fields of aggregates inside expressions (owned here).
    std::vector<std::unique_ptr<TResultField>> FAggregateFields;
    std::vector<std::unique_ptr<TUpdateField>> FUpdateFields;
    std::vector<std::unique_ptr<TUpdateValue>> FUpdateValues;
    std::vector<std::unique_ptr<TCreateField>> FCreateFields;
    std::vector<std::unique_ptr<TCreateIndex>> FCreateIndexes;
    std::unique_ptr<TCreateIndex> FTextIndex;
    TExpTokenTree FWhereCondition, FHavingCondition, FScanCondition;
    // Single-table conditions tested on each candidate row, folded anew at each execution (so
    // that they see the values bound into the parameter nodes of the WHERE tree).
    TExpTokenTree FRowCondition;
    bool FEncrypted = false;
    std::string FPassword;
    uint32_t FLocaleID = 0;
    uint32_t FIndexPageSize = 4096;
    uint32_t FBlobBlockSize = 512;
    std::string FDescription;
    uint16_t FUserMajorVersion = 1, FUserMinorVersion = 0;
    int32_t FLastAutoInc = -1;
    bool FNoBackup = false;
    int32_t FCommitInterval = 0;
    bool FCommitFlush = false;
    bool FPasswordGiven = false, FLocaleGiven = false, FIndexPageSizeGiven = false,
         FBlobBlockSizeGiven = false, FDescriptionGiven = false, FUserMajorVersionGiven = false,
         FUserMinorVersionGiven = false, FCommitIntervalGiven = false;
    int32_t FTopCount = -1;
    bool FIfExists = false, FIfNotExists = false;
    TStringList FStopWords;
    TCharSet FSpaceChars, FIncludeChars;
    bool FStopWordsGiven = false, FSpaceCharsGiven = false, FIncludeCharsGiven = false;
    bool FSelectStar = false;
    std::optional<TStringList> FTransactionTables;
    // Field descriptors of the table being created or altered (at most kMaxQueryFields), the
    // index slots (0 primary, 1..30 secondary) and the text index.
    std::vector<TFieldDescriptor> FFieldDescs;
    uint8_t FIndexDescCount = 0;
    std::array<TIndexDescriptor, static_cast<size_t>(kMaxSecondaryIndexes) + 1> FIndexDescs{};
    TIndexDescriptor FTextIndexDesc{};
    std::string FStatementText;
    bool FSelectIdentity = false;
    bool FAlterChanged = false;
    bool FPrepared = false;

    // Copies the result (the source cursor of a live result, else the canned table) into the
    // table `tableName` of the database `databaseName`; `option` 0 copies no indexes.
    void SaveResult(const std::string& databaseName, const std::string& tableName,
                    uint8_t option);

private:
    // Keyword helpers on the statement's parser.
    bool IsKeyword(std::string_view word) const;
    bool AcceptKeyword(std::string_view word);
    void RequireKeyword(std::string_view word, std::string_view expected);
    std::string RequireName(std::string_view expected);
    int32_t RequireInteger();
    void CheckDuplicateCorrelation(const TSourceTable& table);
    void ParseSelectTail();
    TSourceTable* NewSourceTable(uint16_t& nextTableNumber);
    void ParseCorrelationName(TSourceTable& table,
                              std::initializer_list<std::string_view> excluded);
    bool IsOneOf(std::initializer_list<std::string_view> words) const;
    void ForgetResult();
    void InstallCallbacks(bool progress, bool stepProgress, bool dataLost, bool log);
    std::vector<const TFieldDescriptor*> BuildColumnDescs();
    std::string CheckedFileName() const;
};

}  // namespace tarn
