/*
 * Collects the columns, key indexes and buffer settings of one system information table.
 * InitShared has to come first because it empties both lists. The Add methods then append, so the
 * order of the calls becomes the order of the columns. AddKey just records a column name, which is
 * looked up when TWDBBaseTable::FinishDeferredSetup builds the real table.
 */
#include "engines/wrendb/catalog/wdb_system_table_def.h"

#include "engines/wrendb/catalog/wdb_config_object.h"

namespace wrendb {

void TWDBSystemTableDef::InitShared(std::u16string_view name, int32_t charSet) {
    Name = std::u16string(name);
    BlobBlockSize = MinBlobBlockSize(charSet);
    RowBufferSize = 4096;
    IndexBufferSize = 8192;
    BlobBufferSize = 4096;
    Columns.clear();
    Indexes.clear();
}

void TWDBSystemTableDef::AddVarChar(std::u16string_view name, int32_t length,
                                    bool caseInsensitive) {
    Columns.push_back(
        {std::u16string(name), TWDBDataType::Char, kSubTypeVariable, length, caseInsensitive});
}

void TWDBSystemTableDef::AddClob(std::u16string_view name, bool caseInsensitive) {
    Columns.push_back(
        {std::u16string(name), TWDBDataType::Blob, kSubTypeCharBlob, 0, caseInsensitive});
}

void TWDBSystemTableDef::AddColumn(std::u16string_view name, TWDBDataType type) {
    Columns.push_back({std::u16string(name), type, 0, 0, false});
}

void TWDBSystemTableDef::AddAuthorizationColumns() {
    AddVarChar(u"Name", 40, true);
    AddClob(u"Description", false);
    AddClob(u"Attributes", false);
    AddClob(u"CreateSQL", true);
    AddClob(u"DropSQL", true);
    AddKey(u"Name");
}

void TWDBSystemTableDef::AddParentColumns() {
    AddVarChar(u"ParentName", 40, true);
    AddVarChar(u"ParentType", 30, true);
    AddVarChar(u"Name", 40, true);
    AddVarChar(u"Type", 30, true);
    for (const char16_t* key : {u"ParentName", u"ParentType", u"Name", u"Type"}) {
        AddKey(key);
    }
}

// The column is not checked here; a name without a matching column comes to light when the table
// is built.
void TWDBSystemTableDef::AddKey(std::u16string_view columnName) {
    Indexes.push_back({std::u16string(columnName), std::u16string(columnName), 0});
}

// Compares names exactly, including case. The pointer goes stale once another column is added,
// since the vector may reallocate.
const TWDBSystemColumnDef* TWDBSystemTableDef::FindColumn(std::u16string_view name) const {
    for (const TWDBSystemColumnDef& column : Columns) {
        if (column.Name == name) {
            return &column;
        }
    }
    return nullptr;
}

}  // namespace wrendb
