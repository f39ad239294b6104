#pragma once
// `TWDBTable`: the data set over one base table of a database, opened by name. It holds its
// database (usage flag 0) while open and reads and writes the rows through a cursor the
// database manager opens on the table (read-only when ReadOnly is set); Filter, Filtered,
// FilterOptions, editing and BLOBs are the data set's.
//
// Opening with an empty or unknown table name, or in a database that cannot be opened, raises
// the engine's error as EWDBError (an unknown table: 401). Exclusive use, index selection, key
// search, ranges and master links are not offered.
//
// Ownership: the table owns its cursor while open; closing unregisters it from the database
// manager and ends the use of the table it took. One thread at a time.

#include <memory>
#include <string>

#include "engines/wrendb/components/wdb_data_set.h"

namespace wrendb {

class TWDBTable : public TWDBDBDataSet {
public:
    explicit TWDBTable(platform::TComponent* owner = nullptr);
    ~TWDBTable() override;
    TWDBTable(const TWDBTable&) = delete;
    TWDBTable& operator=(const TWDBTable&) = delete;

    const std::u16string& TableName() const { return FTableName; }
    // The table must be closed.
    void SetTableName(const std::u16string& value);

protected:
    std::unique_ptr<TWDBCursor> CreateCursor() override;
    void DestroyCursor() override;

private:
    std::u16string FTableName;
};

}  // namespace wrendb
