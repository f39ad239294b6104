#pragma once
// `TWDBSystemTableDef`: the description of a system information table in the shared form that
// every configuration collection uses to show itself (the "Users", "Modules", "ConfigObjects"
// ... tables): table settings, columns in order and one normal index per key column. The
// session layer turns it into a base-table definition and fills the rows.
//
// The shared form: BLOB block size = MinBlobBlockSize of the source's character set, row
// buffer 4096, index buffer 8192, BLOB buffer 4096; text columns VARCHAR (data type 1) of the
// given length, long texts CLOB (data type 3, sub-kind 150); key columns (and as a rule text
// columns) case-insensitive; one index of type 0 per key column, named like the column.
// Plain value type; no ownership beyond its vectors.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/foundation/wdb_data_type.h"

namespace wrendb {

struct TWDBSystemColumnDef {
    std::u16string Name;
    TWDBDataType DataType = TWDBDataType::Unknown;
    int32_t SubType = 0;
    int32_t Length = 0;
    bool CaseInsensitive = false;
};

struct TWDBSystemIndexDef {
    std::u16string Name;
    std::u16string ColumnName;
    int32_t IndexType = 0;  // 0 normal
};

class TWDBSystemTableDef {
public:
    std::u16string Name;
    int32_t BlobBlockSize = 0;
    int32_t RowBufferSize = 0;
    int32_t IndexBufferSize = 0;
    int32_t BlobBufferSize = 0;
    std::vector<TWDBSystemColumnDef> Columns;
    std::vector<TWDBSystemIndexDef> Indexes;

    // Settings of the shared form for a source of character set charSet.
    void InitShared(std::u16string_view name, int32_t charSet);
    void AddVarChar(std::u16string_view name, int32_t length, bool caseInsensitive);
    void AddClob(std::u16string_view name, bool caseInsensitive);
    void AddColumn(std::u16string_view name, TWDBDataType type);
    // Name VARCHAR(40) CI, Description CLOB, Attributes CLOB, CreateSQL CLOB CI, DropSQL CLOB
    // CI, index Name: the table of an authorization list.
    void AddAuthorizationColumns();
    // ParentName 40, ParentType 30, Name 40, Type 30 (all CI), each with its index: the head of
    // the object-selection tables.
    void AddParentColumns();
    // One normal index named like the column.
    void AddKey(std::u16string_view columnName);
    // The column of that name, or nullptr.
    const TWDBSystemColumnDef* FindColumn(std::u16string_view name) const;
};

}  // namespace wrendb
