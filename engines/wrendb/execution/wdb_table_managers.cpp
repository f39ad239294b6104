#include "engines/wrendb/execution/wdb_table_managers.h"

#include <algorithm>

#include "engines/wrendb/execution/wdb_base_table_manager.h"

namespace wrendb {

TWDBBaseTableManager* TWDBTableManagers::Find(const TWDBBaseTable& table) const {
    for (TWDBBaseTableManager* manager : FItems) {
        if (manager->BaseTable() == &table) {
            return manager;
        }
    }
    return nullptr;
}

void TWDBTableManagers::Add(TWDBBaseTableManager& manager) {
    if (std::find(FItems.begin(), FItems.end(), &manager) == FItems.end()) {
        FItems.push_back(&manager);
    }
}

void TWDBTableManagers::Remove(TWDBBaseTableManager& manager) {
    FItems.erase(std::remove(FItems.begin(), FItems.end(), &manager), FItems.end());
}

}  // namespace wrendb
