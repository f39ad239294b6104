#pragma once
// `TWDBTableManagers`: the list of the open base-table managers of one session's database, by
// which a manager finds the managers of the tables its foreign keys relate it to. This is the
// least form: managers register themselves while open (the list does not own them); creating
// managers on demand, the database transactions over every open manager and the table lock
// manager come with the database manager.
//
// One session thread at a time.

#include <vector>

namespace wrendb {

class TWDBBaseTable;
class TWDBBaseTableManager;

class TWDBTableManagers {
public:
    // The open manager of table; null when the table has none open.
    TWDBBaseTableManager* Find(const TWDBBaseTable& table) const;
    void Add(TWDBBaseTableManager& manager);
    void Remove(TWDBBaseTableManager& manager);

private:
    std::vector<TWDBBaseTableManager*> FItems;
};

}  // namespace wrendb
