#pragma once
// The eleven tables that only the new database has, and the statements that create them.
//
// The old database has no counterpart for these tables, so the migration creates them after
// the engine has copied the old ones. Each table is created by one CREATE TABLE statement, one
// CREATE INDEX per index and one ALTER TABLE for its primary key, sent one by one through a
// `TSqlStatementTarget` (the new database component, or a recorder in the tests). The texts are
// the new engine's exact dialect; their blanks are kept as the stored catalogs expect them.
//
// Used by the data module's Create...Table methods. Stateless; thread-compatible.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qvn {

// Where the statements go: one SQL text at a time, without parameters. A failing statement
// raises its engine's exception, which ends the table's creation (statements before it stay
// done).
class TSqlStatementTarget {
public:
    virtual ~TSqlStatementTarget() = default;
    virtual void Execute(const std::u16string& sql) = 0;
};

struct TNewColumn {
    std::u16string_view Name;
    std::u16string_view Type;  // the type text as it follows the name, collation included
};

struct TNewIndex {
    std::u16string_view Name;
    // Indexed columns, each as written inside the parentheses ("Ident" COLLATE "UNI").
    std::vector<std::u16string_view> Columns;
};

struct TNewTable {
    std::u16string_view Name;       // as written in CREATE TABLE
    std::u16string_view UpperName;  // as written in CREATE INDEX and ALTER TABLE
    std::vector<TNewColumn> Columns;
    std::u16string_view Description;  // empty: none
    bool BlankBeforeDescription = false;
    std::u16string_view Version;  // "VERSION 12 ", "VERSION 14.0 READWRITE ", ...
    std::vector<TNewIndex> Indexes;
    std::u16string_view KeyName;
    std::u16string_view KeyColumn;
};

enum class TNewTableId {
    SecLog = 0,
    Associations,
    JobSites,
    PartRef,
    PartSub,
    TripExpense,
    InspectImages,
    InspectHist,
    InspectDetails,
    ExpSched,
    Icons,
};
inline constexpr int kNewTableCount = 11;

// The eleven definitions in creation order.
const std::array<TNewTable, kNewTableCount>& NewTables();
const TNewTable& NewTable(TNewTableId id);

// The statements that create `table`, in the order they are sent.
std::vector<std::u16string> NewTableStatements(const TNewTable& table);

// Sends the statements of `table` to `target` in order; the first failing one ends the call
// with its exception.
void CreateNewTable(TSqlStatementTarget& target, const TNewTable& table);

}  // namespace qvn
