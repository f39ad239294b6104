/*
 * Supplies the table layouts for run-time information and the lock positions of the engine log.
 * Each DefineSystemTable starts with InitShared, which resets the definition and takes the BLOB
 * block size from the source's character set, then appends columns and after them the key columns.
 * Both file tables go through DefineFileTable, so a change there reaches backups and updates
 * alike. The layouts carry names, types and lengths, but no rows.
 */
#include "engines/wrendb/catalog/wdb_system_tables.h"

#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"

namespace wrendb {

// The position depends on the lock type alone, as there is no table number to multiply by, unlike
// in TWDBVirtualTable::GetLockOffset.
int64_t TWDBLog::GetLockOffset(int32_t type) const {
    return RootLockOffset(type, kLogTransactionLockOffset);
}

// Must be asked with the same type as the offset, since the two together describe one byte range.
int64_t TWDBLog::GetLockLength(int32_t type) const {
    return RootLockLength(type);
}

void TWDBLogEvents::DefineSystemTable(const TWDBConfigObject& source,
                                      TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Category", 15, true);
    table.AddVarChar(u"Function", 40, true);
    table.AddColumn(u"ErrorCode", TWDBDataType::Integer);
    table.AddClob(u"Description", false);
    table.AddColumn(u"LogTimeStamp", TWDBDataType::Timestamp);
    // The definition has no place for a scale; TWDBBaseTable::FinishDeferredSetup gives each
    // Decimal column a scale of 2.
    table.AddColumn(u"Version", TWDBDataType::Decimal);
    table.AddColumn(u"Build", TWDBDataType::Integer);
    table.AddVarChar(u"ProductType", 40, true);
    table.AddVarChar(u"User", 40, true);
    table.AddVarChar(u"Process", 40, true);
    table.AddColumn(u"ThreadID", TWDBDataType::Integer);
    table.AddColumn(u"SessionID", TWDBDataType::Integer);
    table.AddVarChar(u"SessionName", 40, true);
    table.AddClob(u"SessionDescription", false);
    // The longest dotted IPv4 text, four groups of three digits and three dots, takes 15
    // characters, so it fits.
    table.AddVarChar(u"IPAddress", 16, true);
    table.AddColumn(u"Encrypted", TWDBDataType::Boolean);
    // Each name has to match a column added above, because the index is later tied to its column
    // by name.
    for (const char16_t* key : {u"Category", u"Version", u"User", u"Process"}) {
        table.AddKey(key);
    }
}

namespace {

// "Backups" and "Updates": the update files carry no catalog.
void DefineFileTable(std::u16string_view name, const TWDBConfigObject& source,
                     TWDBSystemTableDef& table, bool withCatalog) {
    table.InitShared(name, source.GetCharacterSet());
    table.AddVarChar(u"Name", 255, true);
    table.AddClob(u"Description", false);
    table.AddVarChar(u"DatabaseName", 40, true);
    table.AddVarChar(u"DatabasePath", 255, true);
    table.AddColumn(u"CreatedOn", TWDBDataType::Timestamp);
    table.AddVarChar(u"CreatedBy", 40, false);
    table.AddColumn(u"CompressionLevel", TWDBDataType::Integer);
    // A file can be larger than 2 GB, which a signed 32-bit integer cannot hold.
    table.AddColumn(u"Size", TWDBDataType::BigInt);
    // These two columns sit in the middle of the layout, so the later ones shift: NumTables is
    // column 11 of "Backups" but column 9 of "Updates".
    if (withCatalog) {
        table.AddColumn(u"IncludesCatalog", TWDBDataType::Boolean);
        table.AddColumn(u"CatalogVersion", TWDBDataType::Decimal);
    }
    table.AddColumn(u"NumTables", TWDBDataType::Integer);
    table.AddClob(u"Tables", false);
    table.AddKey(u"Name");
    table.AddKey(u"CreatedOn");
}

}  // namespace

void TWDBBackups::DefineSystemTable(const TWDBConfigObject& source,
                                    TWDBSystemTableDef& table) const {
    DefineFileTable(GetSystemTableName(), source, table, true);
}

void TWDBUpdates::DefineSystemTable(const TWDBConfigObject& source,
                                    TWDBSystemTableDef& table) const {
    DefineFileTable(GetSystemTableName(), source, table, false);
}

void TWDBServerSessions::DefineSystemTable(const TWDBConfigObject& source,
                                           TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddColumn(u"ID", TWDBDataType::Integer);
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddColumn(u"Created", TWDBDataType::Timestamp);
    table.AddColumn(u"LastConnected", TWDBDataType::Timestamp);
    table.AddColumn(u"Connected", TWDBDataType::Boolean);
    table.AddColumn(u"Encrypted", TWDBDataType::Boolean);
    table.AddVarChar(u"IPAddress", 16, true);
    table.AddVarChar(u"User", 40, true);
    table.AddVarChar(u"Process", 40, true);
    // The two keys become separate single-column indexes; there is no combined one.
    table.AddKey(u"ID");
    table.AddKey(u"Name");
}

void TWDBServerSessionLocks::DefineSystemTable(const TWDBConfigObject& source,
                                               TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddColumn(u"SessionID", TWDBDataType::Integer);
    table.AddVarChar(u"SessionName", 40, true);
    table.AddVarChar(u"DatabaseName", 40, true);
    table.AddVarChar(u"ObjectName", 40, true);
    table.AddVarChar(u"ObjectType", 15, true);
    table.AddVarChar(u"LockType", 15, true);
    table.AddColumn(u"Number", TWDBDataType::Integer);
    for (const char16_t* key : {u"SessionID", u"SessionName", u"DatabaseName"}) {
        table.AddKey(key);
    }
}

void TWDBServerStatistics::DefineSystemTable(const TWDBConfigObject& source,
                                             TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddColumn(u"SessionID", TWDBDataType::Integer);
    table.AddVarChar(u"SessionName", 40, true);
    table.AddVarChar(u"DatabaseName", 40, true);
    table.AddVarChar(u"TableName", 40, true);
    table.AddVarChar(u"BufferMgr", 40, true);
    table.AddColumn(u"MaxBufferSize", TWDBDataType::Integer);
    table.AddColumn(u"CurrentBufferSize", TWDBDataType::Integer);
    table.AddColumn(u"Hits", TWDBDataType::BigInt);
    table.AddColumn(u"Misses", TWDBDataType::BigInt);
    table.AddColumn(u"HitRatio", TWDBDataType::Decimal);
    // Running totals such as bytes read can outgrow 32 bits.
    for (const char16_t* name : {u"Reads", u"BytesRead", u"Writes", u"BytesWritten"}) {
        table.AddColumn(name, TWDBDataType::BigInt);
    }
    for (const char16_t* key : {u"SessionID", u"SessionName", u"DatabaseName", u"TableName"}) {
        table.AddKey(key);
    }
}

}  // namespace wrendb
