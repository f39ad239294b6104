/*
 * Joins the storage layer's table manager to a catalog table definition. DescribeTable flattens
 * the definition into a plain TWDBStorageTable, from which the delegated constructor builds the
 * manager; only then is the definition itself attached. Columns() goes back to that live
 * definition, while the description stays as it was at construction. Evaluate passes expressions
 * to the OnEvaluate hook, or answers with one shared placeholder value.
 */
#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/wdb_contained_value.h"
#include "engines/wrendb/storage/wdb_table_manager.h"

namespace wrendb {

TWDBStorageTable DescribeTable(const TWDBBaseTable& table) {
    TWDBStorageTable result;
    result.ObjectType = u"table";
    result.Name = table.Name();
    // An empty original name falls back to the current one: a table "Orders" without one is
    // described with "Orders" in both fields.
    result.OriginalName = table.OriginalName().empty() ? table.Name() : table.OriginalName();
    result.StructureChecksum = table.StructureChecksum();
    result.Encrypted = table.Encrypted();
    result.Transient = table.Transient();
    result.Temporary = table.Temporary();
    result.IsWorkingCopy = table.IsWorkingCopy();
    result.CopiedFromTemporary = table.CopiedFromTemporary();
    result.ReadOnly = table.ReadOnly();
    result.System = table.System();
    result.RowSize = table.RowSize();
    result.MaxRowBufferSize = table.MaxRowBufferSize();
    result.BlobBlockSize = table.BlobBlockSize();
    result.MaxBlobBufferSize = table.MaxBlobBufferSize();
    result.PublishBlockSize = table.PublishBlockSize();
    result.MaxPublishBufferSize = table.MaxPublishBufferSize();
    result.HasBlobColumns = table.Columns().HasBlobColumns();
    result.Published = table.Published();
    // Columns are appended in catalog order, so result.Columns[c] describes the same column as
    // table.Columns().Items(c), with __RowID at 0.
    for (int32_t c = 0; c < table.Columns().Count(); ++c) {
        const TWDBColumn& column = table.Columns().Items(c);
        TWDBStorageColumn storage;
        storage.RowOffset = column.RowOffset();
        storage.Identity = column.Identity();
        storage.IdentitySeed = column.IdentitySeed();
        storage.IdentityIncrement = column.IdentityIncrement();
        storage.SourcePosition = column.SourcePosition();
        storage.RestartIdentity = column.RestartIdentity();
        result.Columns.push_back(storage);
    }
    return result;
}

TWDBTableManager::TWDBTableManager(TWDBEngineManager& engine, TWDBSessionManager* session,
                                   TWDBFileManager& fileManager, TWDBStorageDatabase database,
                                   TWDBBaseTable& table)
    : TWDBTableManager(engine, session, fileManager, std::move(database), DescribeTable(table)) {
    // Held by address, not copied or owned: the table must outlive this manager. During the
    // delegated constructor the definition is not yet attached.
    FBaseTable = &table;
}

TWDBColumns& TWDBTableManager::Columns() const {
    if (FBaseTable == nullptr) {
        RaiseMetadataError(u"The table has no column definitions");
    }
    return FBaseTable->Columns();
}

// Without a hook neither the token nor the row is looked at.
const TWDBValue& TWDBTableManager::Evaluate(TWDBExprToken* token, TWDBRowValues& rowValues) {
    if (OnEvaluate) {
        return OnEvaluate(*this, token, rowValues);
    }
    // Built on first need with the manager's character set, then kept, because the caller gets a
    // reference that must stay valid after the return.
    if (!FNullResult) {
        FNullResult = std::make_unique<TWDBContainedValue>(CharacterSet());
    }
    return *FNullResult;
}

}  // namespace wrendb
