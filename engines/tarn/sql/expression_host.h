#pragma once
// `TExpressionHost`: what the expression layer asks of the objects its trees refer to.
//
// A node's `Query` is the object that owned the parser when the node was made (an SQL query, or
// the table cursor of a filter); a column node's `SourceTable` is the SQL source table it belongs
// to. Those objects live in the statement and cursor layers; they derive from this class and
// override the roles they play. Every role has a default for an object that does not play it, so
// trees made without such objects (tests, constant folding of plain values) still work:
//
//   role                                   who plays it          default
//   AddParameter                           a statement           parameters are not listed
//   NewInSubQuery / ParseSubQuery          an SQL query          IN (SELECT ...) is refused
//   ApplySubQueryFilter / SubQueryCount    an IN sub-query       no rows
//   TextSearch / TextOccurs                a cursor, a source    no source: false / 0
//   GetLastAutoIncValue                    a source table        0
//   OpenAutoIncTable                       an SQL query          no table
//   AsSourceTable                          a source table        nullptr
//
// Lifetime: hosts outlive the trees that refer to them (the statement or cursor owns both).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

class TExpToken;
class TExpressionParser;
class TSourceTable;

// Evaluation's column callback: stores the column's current value into the node's buffer in
// the node's value type (text zero-terminated) and sets or clears its null flag.
using TColumnValueCallback = void (*)(void* userData, const void* record, TExpToken& node);

class TExpressionHost {
public:
    virtual ~TExpressionHost();

    // Parser owner: a statement numbers its parameter markers "?" in text order.
    virtual void AddParameter(TExpToken& node);

    // Parser query: creates the sub-query of an IN (SELECT ...) registered under this query
    // (role "IN sub-query", request-live), or nullptr when sub-queries cannot be made here.
    virtual TExpressionHost* NewInSubQuery();
    // Sub-query: parses the SELECT at the parser's current token with the same parser and
    // leaves the token after it current. Raises the parser's errors.
    virtual void ParseSubQuery(TExpressionParser& parser);
    // Sub-query: its statement text (the holder node's Text).
    virtual std::string SubQueryText() const;

    // IN sub-query holder at evaluation: filters the sub-query's result to the rows equal to
    // the predicate's tested value for the current outer row.
    virtual void ApplySubQueryFilter(TExpToken& predicate, const void* record, void* userData,
                                     TColumnValueCallback callback, uint32_t locale);
    // The number of records in the sub-query result's active set after the filter.
    virtual int64_t SubQueryRecordCount();

    // Full-text search of a column's text-index (the cursor itself for filters, a source
    // table's cursor in SQL); nullopt when this host has no table to search.
    virtual std::optional<bool> TextSearch(int16_t fieldNo, std::string_view columnName,
                                           std::string_view value, std::string_view search);
    virtual std::optional<uint32_t> TextOccurs(int16_t fieldNo, std::string_view columnName,
                                               std::string_view value, std::string_view search);

    // Source table: the last auto-increment value of its cursor; nullopt when not a table.
    virtual std::optional<int32_t> GetLastAutoIncValue();

    // SQL query: opens the table named by LASTAUTOINC or IDENT_CURRENT as a sub-query table of
    // this query and returns it (owned by the query), or nullptr.
    virtual TExpressionHost* OpenAutoIncTable(const std::string& tableName);

    // Source table: itself, so that a column's evaluation reaches its table without a type
    // test per value; nullptr for every other host.
    virtual TSourceTable* AsSourceTable();
};

}  // namespace tarn
