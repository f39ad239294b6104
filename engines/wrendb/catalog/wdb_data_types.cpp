/*
 * Lays out the columns under which sessions see the type and collation lists as system tables, and
 * works out a type's storage size.
 */
#include "engines/wrendb/catalog/wdb_data_types.h"

#include "engines/wrendb/catalog/wdb_system_table_def.h"

namespace wrendb {

int32_t TWDBDataTypeObject::GetDataSize() const {
    // FSubType plays no part, so entries sharing a type code report the same size.
    return GetDataTypeSize(GetCharacterSet(), FDataType, 0);
}

void TWDBDataTypes::DefineSystemTable(const TWDBConfigObject& source,
                                      TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddColumn(u"BinarySize", TWDBDataType::Integer);
    table.AddKey(u"Name");
}

void TWDBCollations::DefineSystemTable(const TWDBConfigObject& source,
                                       TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    // The collation ID is not a column, so rows are told apart by name alone.
    table.AddKey(u"Name");
}

}  // namespace wrendb
