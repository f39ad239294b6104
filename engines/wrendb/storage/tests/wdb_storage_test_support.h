#pragma once
// Fixture pieces of the storage tests: an engine with its disk file manager over a temporary
// folder, a session that records its log and status lines, and table managers over a small
// table description.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/foundation/tests/wdb_file_test_support.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_file_stream.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/storage/wdb_cursor_value.h"
#include "engines/wrendb/storage/wdb_indexed_local_cursor.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_table_manager.h"
#include "platform/text/unicode.h"

namespace wrendb::testing {

class TestSession : public TWDBSessionManager {
public:
    int32_t GetCharacterSet() override { return CharSet; }
    std::u16string GetUserName() override { return u"Admin"; }
    uint32_t GetTickCount() override { return 0; }
    uint32_t GetElapsedTicks(uint32_t start, uint32_t stop) override { return stop - start; }
    std::u16string GetCollationName(int32_t) override { return {}; }
    void LockSession(uint32_t, int32_t) override {}
    bool TryLockSession(uint32_t, int32_t) override { return true; }
    void UnlockSession() override {}
    void Login(std::u16string_view, std::u16string_view) override {}
    void Logout() override {}
    TWDBDatabaseManager* OpenDatabase(std::u16string_view) override { return nullptr; }
    TWDBStoreManager* OpenStore(std::u16string_view, int32_t, bool) override { return nullptr; }
    void LogMessage(std::u16string_view text) override {
        Logged.push_back(platform::text::U8(text));
    }
    void StatusMessage(std::u16string_view text, bool) override {
        Statuses.push_back(platform::text::U8(text));
    }

    int32_t CharSet = 1;
    std::vector<std::string> Logged;
    std::vector<std::string> Statuses;
};

// A table of `columns` Integer columns (the first the row id): RowSize 17 + 5 per column.
inline TWDBStorageTable IntegerTable(std::u16string name, int32_t columns) {
    TWDBStorageTable table;
    table.Name = name;
    table.OriginalName = name;
    table.StructureChecksum = 0x12345678;
    table.RowSize = 17 + 5 * columns;
    for (int32_t c = 0; c < columns; ++c) {
        TWDBStorageColumn column;
        column.RowOffset = 17 + 5 * c;
        table.Columns.push_back(column);
    }
    return table;
}

// The row file's rows as written (read from the file, headers included, as many bytes as the
// file gave), the counters of its header and the file's length.
struct TRowFile {
    std::vector<uint8_t> Body;
    std::vector<int32_t> Counters;
    int64_t Size = 0;
};

inline TRowFile RowFileOf(TWDBTableManager& manager) {
    TWDBRowsetManager& rows = *manager.GetRowsetManager();
    TRowFile file;
    file.Counters = {rows.RowCount(), rows.LastRowID(), rows.LastVersion(), rows.GetBufferCount(),
                     rows.FreeListHead()};
    file.Body.resize(static_cast<size_t>(rows.GetBufferCount()) *
                     static_cast<size_t>(rows.GetBufferSize()));
    TWDBFileStream& stream = *rows.FileStream();
    TWDBFileStreamLock lock(stream);
    file.Size = stream.GetSize();
    stream.Seek(rows.GetHeaderAreaSize(), kSeekFromBeginning);
    const int32_t got = stream.Read(file.Body.data(), static_cast<int32_t>(file.Body.size()));
    file.Body.resize(static_cast<size_t>(std::max(got, 0)));
    return file;
}

// A configuration with one Unicode catalog whose tables lay rows out. (The catalog's own test
// fixture cannot share a translation unit with the foundation's file-test helpers.)
struct TestCatalog {
    TWDBConfig Config{1};
    TWDBCatalog Catalog{&Config};

    std::unique_ptr<TWDBBaseTable> NewTable(std::u16string_view name) {
        std::unique_ptr<TWDBConfigObject> item = Catalog.DefaultSchema().BaseTables().NewItem();
        auto* table = static_cast<TWDBBaseTable*>(item.release());
        table->SetName(name);
        table->SetTableNumber(Catalog.GetFreeTableNumber());
        return std::unique_ptr<TWDBBaseTable>(table);
    }
    TWDBBaseTable& AddTable(std::unique_ptr<TWDBBaseTable> table) {
        return static_cast<TWDBBaseTable&>(
            Catalog.DefaultSchema().BaseTables().Add(std::move(table)));
    }
};

class StorageFixture {
public:
    StorageFixture() : Engine(TWDBEngineManager::New<TWDBEngineManager>()) {
        Database.Name = u"Test";
        Database.Path = platform::text::U16(Folder.Path());
    }

    std::unique_ptr<TWDBTableManager> Table(const TWDBStorageTable& table) {
        return std::make_unique<TWDBTableManager>(*Engine, &Session, Engine->FileManager(),
                                                  Database, table);
    }
    // The bytes of a file of the folder.
    std::vector<uint8_t> Bytes(const std::string& name) const {
        std::ifstream in(Folder.Path() + "/" + name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // Overwrites bytes of a file of the folder at offset.
    void Patch(const std::string& name, int64_t offset, const std::vector<uint8_t>& bytes) const {
        std::fstream out(Folder.Path() + "/" + name,
                         std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(offset);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

    TempFolder Folder;
    std::unique_ptr<TWDBEngineManager> Engine;
    TestSession Session;
    TWDBStorageDatabase Database;
};

// A table reference named name, added to the FROM list from and bound to a cursor value whose
// cursors open over manager (in the order of its first index when indexed). The token stands
// at line and column of the statement.
inline TWDBCursorValue& BindTableReference(TWDBExprToken& from, TWDBTableManager& manager,
                                           std::u16string name, bool indexed,
                                           int32_t line = 0, int32_t column = 0) {
    auto* token = new TWDBExprToken(tk::TableReference, 0);
    token->SetName(name);
    token->SetLine(line);
    token->SetColumn(column);
    for (int i = 0; i < 3; ++i) {
        token->AddItem(new TWDBExprToken(tk::List, 0));
    }
    from.AddItem(token);
    auto value = std::make_unique<TWDBCursorValue>(*token, 1);
    TWDBCursorValue& bound = *value;
    token->SetValue(std::move(value));
    bound.OnOpenCursor = [&manager, name,
                          indexed](TWDBExprToken&) -> std::unique_ptr<TWDBLocalCursor> {
        if (!indexed) {
            return std::make_unique<TWDBLocalCursor>(manager, name, true, true);
        }
        auto cursor = std::make_unique<TWDBIndexedLocalCursor>(manager, name, true, true);
        cursor->SetActiveIndex(0);
        return cursor;
    };
    return bound;
}

// A join filter's answer when it names one Integer key of its cursor's primary key: value as
// that key (index 0), or -1 when value is NULL.
inline int32_t OneIntegerKey(const TWDBValue& value, TWDBValues& key) {
    if (value.IsNull()) {
        return -1;
    }
    if (key.Count() == 0) {
        key.Add(std::make_unique<TWDBContainedValue>(1));
        key.Item(0)->SetDataType(TWDBDataType::Integer);
    }
    key.Item(0)->SetAsInteger(value.GetAsInteger());
    return 0;
}

}  // namespace wrendb::testing
