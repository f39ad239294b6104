#pragma once
// A small in-memory catalog for the SQL tests: tables with typed, collated columns and text
// indexes, stored functions and procedures with parameters, collations by name. An expression
// of the tests (`TTestCatalogExpr`, a standalone expression with the session's parser, builder
// and validator) answers the validator's name look-ups from it and counts the database
// references it takes and gives back, per node, so a test can check that every reference
// returns.
//
// The standard schema (AddStandardSchema) holds the tables the validator tests use:
//   t      (a INTEGER, b VARCHAR(10), c CHAR(4), d DATE, ts TIMESTAMP, tm TIME,
//           s SMALLINT, big BIGINT, f FLOAT, dec DECIMAL(19,2), name VARCHAR(40),
//           Active BOOLEAN, memo CLOB, pic BLOB, v2000 VARCHAR(2000), g VARBYTE(8),
//           ym INTERVAL YEAR TO MONTH, dy INTERVAL DAY, hm INTERVAL HOUR TO MINUTE)
//           with a text index on memo (collation 0)
//   u      (a INTEGER, k INTEGER, x INTEGER, c VARCHAR(20), name VARCHAR(30))
//   orders (id INTEGER, customer INTEGER, amount DECIMAL(19,2), placed DATE, note VARCHAR(100))
//   customers (id INTEGER, name VARCHAR(40), city CHAR(20) COLLATE ANSI_CI, active BOOLEAN)
//   functions Twice(x INTEGER) RETURNS INTEGER, Label(t VARCHAR(20), n INTEGER) RETURNS
//           VARCHAR(30), IsBig(x BIGINT) RETURNS BOOLEAN
//   procedures Touch(x INTEGER, y VARCHAR(10))
//   collations ANSI (0), ANSI_CI (case-insensitive), UNI (1033), UNI_CI
// Not thread-safe; one test at a time.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engines/wrendb/sql/wdb_standalone_expr.h"

namespace wrendb::test {

struct TTestColumn {
    std::u16string Name;
    int32_t DataType = 0;
    int32_t SubType = 0;
    int32_t Length = 0;
    int32_t Scale = 0;
    int32_t Collation = 0;
};

struct TTestTable {
    std::u16string Name;
    std::vector<TTestColumn> Columns;
    // Columns with a text index, and the index's collation.
    std::vector<std::pair<std::u16string, int32_t>> TextIndexes;
};

struct TTestRoutine {
    std::u16string Name;
    TTestColumn Result;  // DataType 0 for procedures
    std::vector<TTestColumn> Parameters;
};

class TTestCatalog {
public:
    void AddTable(TTestTable table) { FTables.push_back(std::move(table)); }
    void AddFunction(TTestRoutine routine) { FFunctions.push_back(std::move(routine)); }
    void AddProcedure(TTestRoutine routine) { FProcedures.push_back(std::move(routine)); }
    void AddCollation(std::u16string name, int32_t id) { FCollations[std::move(name)] = id; }
    // The schema described in the header comment.
    void AddStandardSchema();

    const TTestTable* FindTable(std::u16string_view name) const;
    const TTestRoutine* FindFunction(std::u16string_view name) const;
    const TTestRoutine* FindProcedure(std::u16string_view name) const;
    // -1 when unknown.
    int32_t FindCollation(std::u16string_view name) const;

    // References taken and not given back, and all taken so far.
    int32_t OpenReferences() const { return FOpen; }
    int32_t TakenReferences() const { return FTaken; }

    // Per node: take and give back (a node never taken gives nothing).
    void Take(const void* node);
    void Give(const void* node);

private:
    std::vector<TTestTable> FTables;
    std::vector<TTestRoutine> FFunctions;
    std::vector<TTestRoutine> FProcedures;
    std::map<std::u16string, int32_t> FCollations;
    std::map<const void*, int32_t> FHeld;
    int32_t FOpen = 0;
    int32_t FTaken = 0;
};

// A compiled expression whose names resolve against a test catalog. With an own table
// (SetOwnTable) unqualified columns outside any FROM clause are that table's, as in a column,
// CHECK or filter expression.
class TTestCatalogExpr : public TWDBStandaloneExpr {
public:
    TTestCatalogExpr(TTestCatalog& catalog, TWDBExprParser& parser, TWDBExprBuilder& builder,
                     TWDBExprValidater& validater, TMode mode, uint32_t flags);
    ~TTestCatalogExpr() override;

    void SetOwnTable(std::u16string name) { FOwnTable = std::move(name); }

    std::u16string GetQueryTableName(const TWDBExprToken* token) const override;
    void ExpandAllColumns(TWDBExprToken* query, TWDBExprToken* tableReference, int32_t& position,
                          TWDBExprToken* column) override;
    void ExpandTableColumns(TWDBExprToken* table, TWDBExprToken* columnList) override;
    void BeginDatabaseReference(TWDBExprToken* node) override;
    void EndDatabaseReference(TWDBExprToken* node) override;
    TWDBExprTokenPtr GetFunctionParam(const std::u16string& routineName, int32_t index) override;
    TWDBExprTokenPtr GetProcedureParam(const std::u16string& routineName, int32_t index) override;
    bool ColumnExists(TWDBExprToken* tableReference, TWDBExprToken* column) override;
    void BindName(TWDBExprToken* node, uint8_t expectedKind) override;
    bool HasTextIndex(TWDBExprToken* column) override;

private:
    // The columns a table reference offers: a catalog table's, or a derived table's visible
    // select columns (gathered into scratch).
    const std::vector<TTestColumn>& ColumnsOf(const TWDBExprToken* tableReference,
                                              std::vector<TTestColumn>& scratch) const;
    [[noreturn]] void Missing(const TWDBExprToken* node, std::u16string_view name,
                              std::u16string_view what);

    TTestCatalog& FCatalog;
    std::u16string FOwnTable;
};

}  // namespace wrendb::test
