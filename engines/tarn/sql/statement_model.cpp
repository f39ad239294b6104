/*
 * Gives the clause objects of a statement their working parts: naming result columns, splitting a
 * table reference into database and table, releasing what joins and source tables hold, and
 * looking up correlation names. A join places its filter on the cursor of its right table, so
 * teardown reaches from one table into another and its order matters. The alias list can be
 * searched with Find once Sort has run after the last Add, since both rely on the same comparison.
 */
#include "engines/tarn/sql/statement_model.h"

#include <algorithm>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/support_paths.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/data_query.h"

namespace tarn {

namespace {

int CompareShortNames(const std::string& a, const std::string& b) {
    return CompareShortText(ShortString(a), ShortString(b));
}

}  // namespace

void TResultField::SetColumnName(const std::string& name) {
    if (name == FColumnName) {
        return;
    }
    FColumnName = ShortString(name);
    if (FResultName.empty() && name != "*") {
        FResultName = FColumnName;
    }
}

void TCreateIndex::ClearFields() {
    while (!FFields.empty()) {
        FFields.pop_back();
    }
}

void TJoin::DropFilter() {
    if (FFilter != nullptr && FRightTable != nullptr && FRightTable->FCursor != nullptr) {
        FRightTable->FCursor->DropFilter(FFilter);
    }
    FFilter = nullptr;
    // The bound constants point into the filter's own tree, so they must not outlive the filter.
    FBoundConstants.clear();
}

TSourceTable::TSourceTable(TDataQuery* query) : FQuery(query) {}

TSourceTable::~TSourceTable() {
    FTableCondition.reset();
    // A join that still has a filter reaches into its right table here, so that table must still
    // exist.
    FJoins.clear();
    FRecordBuffer.clear();
    if (FCursor != nullptr) {
        if (FCursor->Active()) {
            FCursor->CloseCursor();
        }
        FCursor.reset();
    }
    if (FDirectory != nullptr && FQuery != nullptr && FQuery->Session() != nullptr) {
        FQuery->Session()->CloseDataDir(FDirectory);
    }
}

void TSourceTable::SetTableName(const std::string& name) {
    if (FCursor != nullptr && FCursor->Active()) {
        return;
    }
    std::string normalized = NormalizePathDelimiters(name);
    // The whole reference is compared with the bare table name, so repeating a plain name changes
    // nothing, the database included.
    if (normalized == FTableName) {
        return;
    }
    FTableName = ShortString(ExtractTableName(normalized, Engine().Settings().TableDataExtension));
    TDataDirectory* own = FQuery != nullptr ? FQuery->Directory() : nullptr;
    const bool servesRemote = own != nullptr && own->Session()->ServesRemoteClient();
    if (IsDirectoryPath(normalized)) {
        // For "sales\orders" the cut is 5 and the path keeps its delimiter: "sales\".
        size_t cut = normalized.find_last_of("\\:");
        std::string path = cut == std::string::npos ? std::string() : normalized.substr(0, cut + 1);
        if (servesRemote) {
            FDatabaseName = StripDelimiters(path);
        } else if (IsMemoryDatabase(path)) {
            FDatabaseName = "Memory";
        } else {
            FDatabaseName = StripTrailingDelimiters(path);
        }
    } else if (own != nullptr) {
        if (servesRemote) {
            FDatabaseName = own->GetDatabaseName();
        } else if (own->IsInMemory()) {
            FDatabaseName = "Memory";
        } else {
            FDatabaseName = own->Path();
        }
    }
    if (FCorrelationName.empty()) {
        FCorrelationName = FTableName;
    }
}

void TSourceAliasStringList::Sort() {
    std::sort(FItems.begin(), FItems.end(), [](const std::string& a, const std::string& b) {
        return CompareShortNames(a, b) < 0;
    });
}

bool TSourceAliasStringList::Find(const std::string& name, size_t& index,
                                  bool acceptDuplicates) const {
    int64_t low = 0;
    // Signed, because `high` becomes -1 for an empty list or a name before the first.
    int64_t high = static_cast<int64_t>(FItems.size()) - 1;
    bool found = false;
    while (low <= high) {
        int64_t middle = (low + high) / 2;
        int c = CompareShortNames(FItems[static_cast<size_t>(middle)], name);
        if (c < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (c == 0) {
                found = true;
                if (!acceptDuplicates) {
                    // `high` is already `middle - 1`, so this ends the loop at the hit. In b, b, c
                    // a search for b gives index 1; with duplicates accepted it goes on to the
                    // first one, index 0.
                    low = middle;
                }
            }
        }
    }
    index = static_cast<size_t>(low);
    return found;
}

}  // namespace tarn
