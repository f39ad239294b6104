#pragma once
// The restructuring steps of the upgrade to version 10, as data: for each table, its steps in
// order, each a condition on the table's user version and the primitives it runs (definition
// changes, restructure, repair, SQL, recount and the few actions that need code of their own).
// The step runner of the upgrade (upgrade_version11.h) runs them; the test fixtures undo them to
// make older tables. Immutable data, built once.

#include <optional>
#include <string>
#include <vector>

#include "apps/migrator/version11_steps.h"
#include "product/strings/resource_string_id.h"

namespace qvn {

// A version's condition: when the step runs.
enum class TVersionTest : uint8_t {
    Below,           // version < Major.Minor (Minor 0: major below Major)
    Exactly,         // version = Major.Minor
    MajorMinorBelow, // major = Major and minor < Minor
    BelowMinorZero,  // major < Major and minor = 0
    ExactlyOr,       // version = Major.Minor or Major.Other
    Always,
};

struct TVersionCondition {
    TVersionTest Test;
    int Major = 0;
    int Minor = 0;
    int Other = 0;
    bool Holds(int major, int minor) const;
};

// A text entering an SQL statement as a string literal: a product string (colons removed and
// lower-cased when asked) or a fixed text.
struct TSqlText {
    std::optional<TResourceStringId> Resource{};
    std::u16string Literal{};
    bool WithoutColons = false;
};

// The actions of a step that are code rather than definitions or SQL.
enum class TStepAction : uint8_t {
    ObjectsImages,         // OBJECTS' pictures into Images and Images_Default
    PartsImages,           // PARTS' pictures into Images and Images_Default
    StatusAdded,           // sets the status-added mark
    LocalCompanyRow,       // LOCAL's row of the company
    SchedulesDateType,     // every schedule's DateType := the days text
    EmployeesTypes,        // EMPLOYEES' TypeID from the Technician and Driver list rows
    RemoveReportFiles,     // the old report work files of the private folder
    ReadSchData,           // SCHDATA brought to the engine's format when below 10
    FuelStageText,         // the splash says the fuel data is being updated
    UpgradeStageText,      // the splash's stage text returns
};

enum class TPrimitiveKind : uint8_t {
    Read,         // format, then load the definitions
    Format,       // bring the table to the engine's current file format
    Refresh,      // load the definitions
    Change,       // one definition change
    Restructure,  // AlterTable to Major.Minor with Description
    Repair,       // repair with forced index rebuild, then optimize
    RepairOnly,   // repair with forced index rebuild
    Optimize,     // optimize, backups kept
    Sql,          // Text with each "{}" replaced by the next of Args as an SQL string literal
    Recount,      // Counter: "update config set <Counter> = 1 " on an empty table, else Text
    Action,
};

struct TPrimitive {
    TPrimitiveKind Kind;
    // Runs only when the definitions as last loaded lack (IfNoField, IfNoIndex) or hold
    // (IfField) the named column or index.
    std::u16string IfNoField{};
    std::u16string IfField{};
    std::u16string IfNoIndex{};
    TDefChange Change{TChangeKind::Progress};
    int Major = 0;
    int Minor = 0;
    std::u16string Text{};  // description, SQL text
    std::vector<TSqlText> Args{};
    std::u16string Counter{};
    TStepAction Action = TStepAction::StatusAdded;
};

struct TStep10 {
    TVersionCondition Condition;
    // The version the step writes ("10.2"); for a step without restructure a name of its own.
    std::u16string Name;
    std::vector<TPrimitive> Primitives;
};

// The steps of `table` (upper-case name) in order; `EMPLOYEES 2` names EMPLOYEES' second pass.
const std::vector<TStep10>& Version10Steps(std::u16string_view table);

// The tables of the upgrade to version 10 in the order of their visits, with the steps key, the
// bar's position after the table (-1: none) and whether the table may be missing.
struct TVersion10Visit {
    std::u16string_view Table;
    std::u16string_view Steps;
    int Bar;
    bool Optional;
};
const std::vector<TVersion10Visit>& Version10Visits();

// An SQL text with its "{}" replaced by the arguments, each through QuotedSqlText.
std::u16string ComposeSql(std::u16string_view text, const std::vector<TSqlText>& args);

}  // namespace qvn
