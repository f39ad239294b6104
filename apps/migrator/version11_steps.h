#pragma once
// The restructuring steps of the upgrade to version 11, as data: for each table that version 11
// restructures in place, its steps 11.0, 11.1, ... with the definition changes each applies to
// the table's current field and index definitions, and the description it writes. Step 11.0
// runs on a table below major version 11; step 11.n on a table at exactly 11.(n-1).
//
// `ApplyChange` performs one change on a table component's loaded definitions; columns and
// indexes are found by name without regard to case, and a change naming one the table lacks
// raises the definitions' error ("Field '%s' not found", "Index '%s' not found"). Immutable
// data; `ApplyChange` works on the caller's table (main thread).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/db_types.h"
#include "product/strings/resource_string_id.h"

namespace tarn {
class TTarnTable;
}

namespace qvn {

enum class TChangeKind : uint8_t {
    Resize,         // Name to Size
    Retype,         // Name to Type (the type's default size)
    Insert,         // new column at Position
    Add,            // new column at the end
    AddOrResize,    // Add when the table lacks the column, else Resize
    Remove,         // column Name
    Rename,         // column Name to NewName, data kept
    ClearDefault,   // column Name loses its default
    AddIndex,       // index Name on Fields (skipped when IfMissing and the name exists)
    RemoveIndex,    // index Name
    IndexFields,    // index Name now on Fields
    PrimaryFields,  // the primary index now on Fields
    Progress,       // show Size as the bar's position (between changes of a long step)
    Move,           // column Name to Position
    SetDefault,     // column Name's default becomes Default (or DefaultText); empty removes it
    NotRequired,    // column Name loses its required flag
    RemovePrimary,  // the first index definition (the primary index)
    ClearIndexOptions,  // index Name loses all its options
    MoveIndex,      // index Name to Position of the index definitions
    RenameIndex,    // index Name becomes NewName, on the fields Default
};

struct TDefChange {
    TChangeKind Kind;
    std::u16string Name{};
    platform::TFieldType Type = platform::TFieldType::ftUnknown;
    int Size = 0;
    std::u16string Default{};
    int Position = 0;
    std::u16string NewName{};  // Rename; Fields of the index changes
    platform::TIndexOptions Options{};
    // AddIndex: skipped when the index exists; Insert and Add: skipped when the column exists.
    bool IfMissing = false;
    // Insert: the field number the new definition carries (0: a new column).
    int FieldNo = 0;
    // The default text lower-cased (after Strip).
    bool Lower = false;
    // A default that is the localized text of a product string, with these characters removed.
    std::optional<TResourceStringId> DefaultText{};
    std::u16string_view Strip{};
};

struct TStepDef {
    int Minor;
    std::u16string Description;
    std::vector<TDefChange> Changes;
};

// The steps of `table` (upper-case name), in order; empty when version 11 has none for it.
const std::vector<TStepDef>& TableSteps(std::u16string_view table);
// The OBJECTS columns that version 11 moves to OBJECTS2, in the order of their removal.
std::vector<std::u16string> ObjectsColumnsMovedToObjects2();

// The tables that have steps.
std::vector<std::u16string> TablesWithSteps();

// The largest size each column reaches by Resize in steps after `stepIndex` of `steps`
// (Name upper-cased): a visit running those later steps too widens rather than cuts.
std::map<std::u16string, int> LaterSizes(const std::vector<TStepDef>& steps, std::size_t stepIndex);

// Applies one change (not Progress) to the table's loaded definitions. `laterSize` (0: none)
// keeps a Resize from cutting a column a later step of the same visit widens again.
void ApplyChange(tarn::TTarnTable& table, const TDefChange& change, int laterSize = 0);

}  // namespace qvn
