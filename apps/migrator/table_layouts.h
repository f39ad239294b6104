#pragma once
// Column and index layouts of the product's old tables, as data: the complete layouts the
// migrator defines in full (OBJECTS at its last version-11 layout, the columns of SCHDATA and
// FUEL it names) and the helpers that turn a layout into a table component's stored
// definitions or into its persistent fields. The data module's datasets use them, the upgrade's
// steps and the tests' version-10 fixtures build on the same lists, so a column is written down
// once. Immutable after first use; the accessors build their lists once (thread-safe statics).

#include <string>
#include <vector>

#include "platform/data/db_types.h"

namespace platform {
class TDataSet;
}
namespace tarn {
class TTarnTable;
}

namespace qvn {

struct TColumnLayout {
    std::u16string Name;
    platform::TFieldType Type = platform::TFieldType::ftUnknown;
    int Size = 0;
    // The default value text the definition carries ("" for none).
    std::u16string Default{};
};

struct TIndexLayout {
    std::u16string Name;
    std::u16string Fields;
    platform::TIndexOptions Options{};
};

struct TTableLayout {
    std::vector<TColumnLayout> Columns;
    std::vector<TIndexLayout> Indexes;
};

// OBJECTS at 11.2, columns and indexes in order (the equipment table).
const TTableLayout& ObjectsLayout();
// The SCHDATA columns at 11.1 that the system names, in that order; no indexes.
const TTableLayout& SchDataColumns();
// The FUEL columns at 11.1 that the system names, in that order; no indexes.
const TTableLayout& FuelColumns();

// Replaces the table's field and index definitions by the layout's (the table closed).
void StoreDefs(tarn::TTarnTable& table, const TTableLayout& layout);

// One persistent data field per column of the layout, of the column's type and size, with the
// display format of meter ("#,0.#;-#,0.#") and money ("#,0.00;-#,0.00") columns. The data set
// must be closed and have no fields yet.
void CreatePersistentFields(platform::TDataSet& dataSet, const TTableLayout& layout);

}  // namespace qvn
