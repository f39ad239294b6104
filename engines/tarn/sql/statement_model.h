#pragma once
// The clause objects of a parsed SQL statement: select items, INSERT and UPDATE targets and
// values, column and index definitions, ORDER BY and GROUP BY items, source tables, joins as
// written and as linked. The clause parsers of `TDataQuery` (data_query.h) create them,
// preparation and execution read and complete them.
//
// Ownership: every object is owned by a list of its query (or of a `TCreateIndex` or
// `TSourceTable`) and freed with it; each keeps a borrowed reference to the query that made it
// (`TJoin` excepted). An object that holds an expression tree owns the whole tree.
// Texts are short strings: at most 255 single-byte characters (`ShortString`).
// One thread at a time, as the statement that owns them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/sql/exp_token.h"
#include "engines/tarn/sql/expression_host.h"

namespace tarn {

class TDataQuery;
class TDataDirectory;
class TDataCursor;
class TFilter;

// One item of a SELECT list.
class TResultField {
public:
    explicit TResultField(TDataQuery* query) : FQuery(query) {}
    // Stores the name; the result name takes it too while empty, unless it is "*".
    void SetColumnName(const std::string& name);

    TDataQuery* FQuery;
    TExpressionHost* FSourceTable = nullptr;
    std::string FColumnName;
    uint16_t FSourceFieldNo = 0;
    std::string FTableName;
    uint8_t FSourceType = 0, FSourceSubType = 0;
    uint16_t FSourceSize = 0;
    uint8_t FSourceScale = 0;
    std::string FResultName;
    bool FNameGenerated = true;
    uint16_t FFieldNo = 0;
    uint8_t FResultType = 0, FResultSubType = 0;
    uint16_t FResultSize = 0;
    uint8_t FResultScale = 0;
    bool FCalculated = false;
    uint8_t FAggregateKind = 0;
    uint16_t FCountFieldNo = 0, FSumFieldNo = 0;
    bool FCountStar = false;
    std::string FListSeparator;
    bool FHidden = false;
    bool FHasAggregate = false;
    std::string FItemText;
    TExpTokenTree FExpression;
    TExpTokenTree FAlias;
};

// One target column of INSERT (column list) or UPDATE (SET list).
class TUpdateField {
public:
    explicit TUpdateField(TDataQuery* query) : FQuery(query) {}
    TDataQuery* FQuery;
    TExpressionHost* FSource = nullptr;
    std::string FColumnName;  // "*": all columns in table order
    std::string FTableName;
    std::string FItemText;
    TExpTokenTree FColumn;
};

// One value of INSERT VALUES or UPDATE SET.
class TUpdateValue {
public:
    explicit TUpdateValue(TDataQuery* query) : FQuery(query) {}
    TDataQuery* FQuery;
    std::string FValueText;
    TExpTokenTree FValue;
};

// One column definition of CREATE TABLE, or one column action of ALTER TABLE.
class TCreateField {
public:
    explicit TCreateField(TDataQuery* query) : FQuery(query) {}
    TDataQuery* FQuery;
    std::string FColumnName;
    std::string FNewColumnName;
    uint8_t FDataType = 0, FSubType = 0;  // 0: no type written (REDEFINE, DROP)
    uint16_t FSize = 0;                   // declared length of a string, size of bytes
    uint8_t FScale = 0;                   // declared scale of a BCD
    std::string FDescription;
    bool FDescriptionGiven = false;
    bool FRequired = false, FRequiredGiven = false;
    uint8_t FCharCase = 0;  // 0 no change, 1 lower, 2 upper
    bool FCharCaseGiven = false;
    uint8_t FCompression = 0;
    bool FCompressionGiven = false;
    std::string FMinimum;
    bool FMinimumGiven = false;
    std::string FMaximum;
    bool FMaximumGiven = false;
    std::string FDefault;
    bool FDefaultGiven = false;
    bool FAdd = false, FRedefine = false, FDrop = false;
    uint16_t FPosition = 0;  // AT n; 0 when not given
    std::string FDefinitionText;
    TExpTokenTree FColumn;
    TExpTokenTree FNewColumn;
    bool FIfExists = false, FIfNotExists = false;
};

// One column of an index definition.
class TCreateIndexField {
public:
    explicit TCreateIndexField(TDataQuery* query) : FQuery(query) {}
    TDataQuery* FQuery;
    std::string FColumnName;
    bool FDescending = false;
    std::string FItemText;
    TExpTokenTree FColumn;
};

// One index definition: a primary key, a UNIQUE column constraint, CREATE INDEX, an ALTER TABLE
// key action or the full-text index.
class TCreateIndex {
public:
    explicit TCreateIndex(TDataQuery* query) : FQuery(query) {}
    ~TCreateIndex() { ClearFields(); }
    // Frees the index fields from the last to the first.
    void ClearFields();

    TDataQuery* FQuery;
    std::string FIndexName;  // empty for a primary key
    std::vector<std::unique_ptr<TCreateIndexField>> FFields;
    bool FUnique = false, FNoCase = false;
    uint8_t FCompression = 0;  // 0 NONE, 1 DUPBYTE, 2 TRAILBYTE, 3 FULL
    bool FNoKeyStats = false;
    bool FAdd = false, FRedefine = false, FDrop = false;
    int32_t FLine = 0, FColumn = 0;
};

// One ORDER BY item (and, without a direction, one GROUP BY item).
class TOrderByField {
public:
    explicit TOrderByField(TDataQuery* query) : FQuery(query) {}
    TDataQuery* FQuery;
    std::string FColumnName;
    std::string FTableName;
    uint16_t FColumnNumber = 0;
    bool FDescending = false;
    std::string FItemText;
    TExpTokenTree FItem;
};

class TGroupByField {
public:
    explicit TGroupByField(TDataQuery* query) : FQuery(query) {}
    TDataQuery* FQuery;
    std::string FColumnName;
    std::string FTableName;
    uint16_t FColumnNumber = 0;
    std::string FItemText;
    TExpTokenTree FItem;
};

class TSourceTable;

// A link from one source table to the next in the join tree.
class TJoin {
public:
    TJoin(TSourceTable* left, TSourceTable* right, TExpToken* condition, uint8_t kind)
        : FLeftTable(left), FRightTable(right), FJoinKind(kind), FCondition(condition) {}
    ~TJoin() { DropFilter(); }
    // Drops the join's filter from the right table's cursor.
    void DropFilter();
    // Mirrors every comparison of the condition (through NOT, AND and OR).
    void ReverseConditions();
    // The condition compares a column of `table` (or a join below the target does).
    bool DependsOnTable(const TSourceTable* table) const;

    // A constant of the filter tree that stands for an expression over the other tables: it is
    // bound anew (in the type of `Type`) for each row of the join's source.
    struct TBoundConstant {
        TExpToken* Constant;  // owned by the filter's tree
        const TExpToken* Type;
        TExpToken* Source;    // part of FCondition
    };

    TSourceTable* FLeftTable;
    TSourceTable* FRightTable;
    uint8_t FJoinKind;  // 0 cartesian, 1 inner, 2 left outer, 3 right outer
    TExpTokenTree FCondition;
    TFilter* FFilter = nullptr;
    std::vector<TBoundConstant> FBoundConstants;
    uint8_t FOptimizationLevel = 0;
    bool FPlanWritten = false;
    // The records the filter answered for each set of bound values met so far (the values'
    // bytes as key), in the cursor's order. Kept only while the query holds the read locks of
    // all its sources, so that no table can change under them; emptied when the hold ends.
    std::unordered_map<std::string, std::vector<int32_t>> FCandidates;
    size_t FCandidateCount = 0;
    std::string FValuesKey;  // the current bound values' key (BoundValuesKey's buffer)
};

// One table of a FROM clause, or the target of INSERT, UPDATE and DELETE.
class TSourceTable : public TExpressionHost {
public:
    explicit TSourceTable(TDataQuery* query);
    // Frees the condition, the joins, the record buffer, the cursor (closed first) and the
    // database (closed through the session), in this order.
    ~TSourceTable() override;
    // Splits a table reference into database and table name: "\" path forms name another
    // database (the part before the last backslash); a plain name is the statement's database.
    // The correlation name takes the table name while it is empty. Nothing while open.
    void SetTableName(const std::string& name);
    // Opens the database through the session (sharing an open one) and a source cursor on the
    // table: read-only unless `requestLive`, exclusive when the reference said EXCLUSIVE.
    // Raises the session's and the cursor's errors.
    void Open(bool requestLive);
    // Sizes the record buffer to the cursor's record size (the cursor must be open).
    void AllocRecordBuffer();
    void FreeRecordBuffer();
    // The field position of a column name (-1 RecordID, -2 RecordHash, 0 none).
    int32_t FieldIndex(const std::string& name) const;
    // Reads forward from the cursor's position to the next live record that passes the table
    // condition; false (EOF set) when there is none.
    bool NextMatch();
    bool FirstMatch();
    // True when there is no condition or it holds for the tables' current rows.
    bool Passes(TExpToken* condition);

    // --- TExpressionHost ---
    std::optional<int32_t> GetLastAutoIncValue() override;
    TSourceTable* AsSourceTable() override { return this; }

    TDataQuery* FQuery;
    TDataDirectory* FDirectory = nullptr;
    std::unique_ptr<TDataCursor> FCursor;
    uint16_t FJoinLevel = 0;
    uint16_t FTableNumber = 0;
    std::string FDatabaseName;
    std::string FTableName;
    std::string FCorrelationName;
    bool FExclusive = false;
    uint16_t FRecordBufferSize = 0;
    std::vector<uint8_t> FRecordBuffer;
    // The key record a keyed UPDATE or DELETE searches with, kept between executions.
    std::vector<uint8_t> FKeyProbe;
    // The target's record as read, before an UPDATE's SET values go into FRecordBuffer.
    std::vector<uint8_t> FStoredRecord;
    std::vector<std::unique_ptr<TJoin>> FJoins;
    bool FBof = false, FEof = false;
    // Walk state of an outer-joined table: a record matched for the current outer rows, and the
    // table stands on its all-NULL row.
    bool FMatched = false, FNullRow = false;
    // Conditions tested on this table's own records: the parts of a LEFT OUTER join's condition
    // that are no join comparisons.
    TExpTokenTree FTableCondition;
    bool FTableConditionPlanWritten = false;
    // The join that reaches this table and its source (nullptr for the driver), set before
    // each walk; the join's condition is tested on every record read from this table.
    TJoin* FParentJoin = nullptr;
    TSourceTable* FParentTable = nullptr;
    // While set, FirstMatch and NextMatch read these records by number (the parent join's
    // remembered candidates for the current bound values) instead of walking the cursor.
    const std::vector<int32_t>* FCandidates = nullptr;
    size_t FNextCandidate = 0;
    // Filters this query's WHERE placed on the cursor, dropped at the next execution.
    std::vector<TFilter*> FWhereFilters;
    // Adds a join to `right`, or ANDs the condition (owned from now on) to a join to it of the
    // same kind or CARTESIAN (which takes the kind).
    void AddJoin(uint8_t kind, TExpToken* condition, TSourceTable* right);
    // Every join target of a kind other than CARTESIAN gets this table's level + 1, downwards.
    void SetJoinLevels();
    // Where a join moved to this table goes: after the last join whose target it depends on.
    size_t JoinInsertPosition(const TJoin& join) const;
    int32_t FLine = 0, FColumn = 0;
};

// One JOIN ... ON clause as written.
class TJoinExpression {
public:
    TJoinExpression(TDataQuery* query, TSourceTable* table, TExpToken* condition, uint8_t kind)
        : FQuery(query), FJoinKind(kind), FTable(table), FCondition(condition) {}
    TDataQuery* FQuery;
    uint8_t FJoinKind;  // 1 inner, 2 left outer, 3 right outer
    TSourceTable* FTable;
    TExpTokenTree FCondition;
};

// Correlation names compared as short strings without regard to case.
class TSourceAliasStringList {
public:
    void Add(const std::string& name) { FItems.push_back(name); }
    void Sort();
    // Binary search; true when found; `index` is where the name is or would go.
    bool Find(const std::string& name, size_t& index, bool acceptDuplicates = false) const;
    const std::vector<std::string>& Items() const { return FItems; }

private:
    std::vector<std::string> FItems;
};

}  // namespace tarn
