#pragma once
// The product's resource-string table as data: the rows in registration order (name and
// identifier), QVNTray's default texts and where the other programs' defaults differ. Generated
// from tools/resource_strings.tsv by tools/gen_resource_strings.py into resource_string_table.cpp
// and resource_string_ids.h. Read-only; resource_strings.h is the interface programs use.

#include <string_view>

#include "product/strings/resource_string_id.h"
#include "product/strings/resource_string_ids.h"

namespace qvn {

struct TResourceStringRow {
    std::u16string_view Name;
    TResourceStringId Id;
};

// Rows 1 .. kResourceStringRowCount; the first kResourceStringFirstHalfCount rows are the first
// half (registered by AddCustomResourceStrings), the rest the second.
extern const TResourceStringRow kResourceStringRows[kResourceStringRowCount];

// QVNTray's default texts by identifier. A row whose text the product does not give has its
// name as text.
extern const std::u16string_view kQVNTrayDefaults[kResourceStringCount];

// The texts in which the other programs' defaults differ from QVNTray's.
struct TResourceStringText {
    TResourceStringId Id;
    std::u16string_view Text;
};
extern const TResourceStringText kQVNMigratorTexts[kQVNMigratorTextsCount];
extern const TResourceStringText kQVNDBInstallTexts[kQVNDBInstallTextsCount];

// True when the product gives the identifier an English text of its own (QVNTray's column).
extern const bool kResourceStringHasDefault[kResourceStringCount];

}  // namespace qvn
