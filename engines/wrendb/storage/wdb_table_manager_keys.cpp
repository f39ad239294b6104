// The least key maintenance of the table manager: building a row's keys and writing them into
// (out of) every index with the row. Constraints, triggers and cursors come with the SQL
// layer's table manager.

#include <memory>
#include <typeinfo>
#include <vector>

#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_word_list.h"
#include "engines/wrendb/storage/wdb_index_navigator.h"
#include "engines/wrendb/storage/wdb_row_values.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

std::unique_ptr<TWDBIndexManager> TWDBTableManager::CreateIndexManager() {
    return std::make_unique<TWDBIndexManager>(*this);
}

TWDBIndexNavigator& TWDBTableManager::KeyNavigator(int32_t indexNo) {
    while (static_cast<int32_t>(FKeyNavigators.size()) <= indexNo) {
        FKeyNavigators.push_back(std::make_unique<TWDBIndexNavigator>(
            *FIndexManager, static_cast<int32_t>(FKeyNavigators.size())));
    }
    return *FKeyNavigators[static_cast<size_t>(indexNo)];
}

std::vector<std::unique_ptr<TWDBIndexKeyValues>>& TWDBTableManager::KeptRowKeys(
    int32_t indexNo) {
    if (static_cast<int32_t>(FKeptRowKeys.size()) <= indexNo) {
        FKeptRowKeys.resize(static_cast<size_t>(indexNo) + 1);
    }
    return FKeptRowKeys[static_cast<size_t>(indexNo)];
}

void TWDBTableManager::BuildRowKeys(int32_t indexNo, TWDBRowValues& row,
                                    std::vector<std::unique_ptr<TWDBIndexKeyValues>>& keys) {
    TWDBIndex& index = FIndexManager->Indexes().Items(indexNo);
    // The one key of an earlier call on the same index is refilled rather than built again
    // (callers that keep their vector seek a row's key once per row).
    std::unique_ptr<TWDBIndexKeyValues> reused;
    if (keys.size() == 1 && index.Type() != kIndexText && &keys.front()->Index() == &index &&
        typeid(*keys.front()) == typeid(TWDBIndexKeyValues) &&
        SameKeyColumns(*keys.front(), index)) {
        reused = std::move(keys.front());
    }
    keys.clear();
    // Column 0 of every base table is __RowID.
    const int32_t rowID = index.IsPrimaryKey() ? 0 : row.RowValue(0).GetAsInteger();
    TWDBIndexColumns& columns = index.Columns();
    if (index.Type() == kIndexText) {
        TWDBRowValue& value = row.RowValue(columns.Items(0).GetColumn().Index());
        if (value.IsNull()) {
            return;
        }
        std::u16string text = value.GetAsString();
        if (TWDBColumn* filterColumn = index.GetFilterTypeColumn()) {
            TWDBRowValue& filterType = row.RowValue(filterColumn->Index());
            if (!filterType.IsNull()) {
                text = index.FilterText(filterType.GetAsString(), text);
            }
        }
        std::unique_ptr<TWDBWordList> words = index.GetWords(text, false);
        for (int32_t i = 0; i < words->Count(); ++i) {
            auto key = std::make_unique<TWDBContainedIndexKeyValues>(CharacterSet(), index);
            key->Item(0)->SetAsString(words->Word(i).Text());
            key->SetKeyRowID(rowID);
            keys.push_back(std::move(key));
        }
        return;
    }
    auto key =
        reused ? std::move(reused) : std::make_unique<TWDBIndexKeyValues>(CharacterSet(), index);
    key->SetCount(columns.Count());
    for (int32_t i = 0; i < columns.Count(); ++i) {
        key->SetItem(i, &row.RowValue(columns.Items(i).GetColumn().Index()));
    }
    key->SetKeyRowID(rowID);
    keys.push_back(std::move(key));
}

namespace {

// Each key of the row in every index, handed to write with the index's navigator.
template <typename TWrite>
void ForEachRowKey(TWDBTableManager& manager, TWDBRowValues& row, TWrite write) {
    TWDBIndexManager* indexes = manager.GetIndexManager();
    if (indexes == nullptr) {
        return;
    }
    for (int32_t i = 0; i < indexes->Indexes().Count(); ++i) {
        // Taken out while written: a write that comes back here finds an empty vector.
        std::vector<std::unique_ptr<TWDBIndexKeyValues>> keys = std::move(manager.KeptRowKeys(i));
        manager.BuildRowKeys(i, row, keys);
        for (const auto& key : keys) {
            write(manager.KeyNavigator(i), *key);
        }
        manager.KeptRowKeys(i) = std::move(keys);
    }
}

}  // namespace

void TWDBTableManager::InsertRowKeys(TWDBRowValues& row, int32_t rowNumber) {
    ForEachRowKey(*this, row,
                  [rowNumber](TWDBIndexNavigator& navigator, const TWDBIndexKeyValues& key) {
                      navigator.InsertKey(key, rowNumber);
                  });
}

void TWDBTableManager::DeleteRowKeys(TWDBRowValues& row) {
    ForEachRowKey(*this, row, [](TWDBIndexNavigator& navigator, const TWDBIndexKeyValues& key) {
        navigator.DeleteKey(key);
    });
}

}  // namespace wrendb
