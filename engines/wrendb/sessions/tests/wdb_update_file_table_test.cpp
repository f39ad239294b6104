// CREATE TABLE ... FROM UPDATES run as SQL through a real local session with a local store: the
// update file of two published tables becomes one row per logged change, in the order the
// changes were made; a file that cannot be read leaves no table behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_store.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/foundation/wdb_digest.h"
#include "engines/wrendb/foundation/wdb_engine_manager_settings.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/sessions/tests/session_test_support.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/sessions/wdb_mixed_session_manager.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "engines/wrendb/storage/wdb_row_values.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using platform::text::U8;
using testing::ErrorOf;
namespace fs = std::filesystem;

// The fixture gives each test an administrator session with an open database d and a local store s
// whose folder lies beside it. That lets a test write an update file straight into the store's
// folder and then name it in SQL, without going through the engine to produce it.
class UpdateFileTableTest : public testing::SessionFixture {
protected:
    void SetUp() override {
        Admin = std::make_unique<TWDBMixedSessionManager>(*Engine, false);
        Admin->Settings().SetConfigPath(Path);
        Admin->Connect(u"host:1", u"Test", u"Update files");
        Admin->Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
        TWDBDatabaseContainer& database = Admin->Statements().BeginCreateDatabase(u"d");
        database.SetPath(Path + u"/d");
        Admin->Statements().EndCreate(database);
        TWDBStore& store = Admin->Statements().BeginCreateStore(u"s");
        store.SetStoreType(kStoreTypeLocal);
        store.SetPath(Path + u"/s");
        Admin->Statements().EndCreate(store);
        // The store's folder is made by hand because the tests write into it with std::ofstream,
        // which creates a file but no missing directory.
        fs::create_directories(Folder.Path() + "/s");
        // The cast is unchecked and relies on the session being local; the tests need the catalog
        // and the table managers behind the database.
        D = static_cast<TWDBLocalDatabaseManager*>(Admin->OpenDatabase(u"d"));
    }
    // D is closed here while Admin still exists: the session is a member, so it is destroyed only
    // after TearDown has run.
    void TearDown() override { D->Close(); }

    void Run(std::u16string_view sql) {
        std::unique_ptr<TWDBStatementManager> statement(D->PrepareStatement(sql));
        // The cursor is declared after its statement and so destroyed before it. The same order is
        // kept in Rows.
        std::unique_ptr<TWDBCursor> cursor(statement->Execute());
    }
    // The rows of a query, values "|"-joined, NULL as "-".
    std::vector<std::string> Rows(std::u16string_view sql) {
        std::unique_ptr<TWDBLocalStatementManager> statement(
            static_cast<TWDBLocalStatementManager*>(D->PrepareStatement(sql)));
        std::unique_ptr<TWDBCursor> cursor(statement->Execute());
        // The third child of the statement's token is taken as the select list, so Rows is meant
        // for plain SELECT statements. Its item count sets how many values are joined.
        TWDBExprToken* list = statement->Statement().Token()->Item(2);
        const bool sensitive = statement->IsSensitive();
        std::vector<std::string> rows;
        std::unique_ptr<TWDBCursorRow> row = cursor->CreateRow(true);
        for (cursor->FirstRow(); !cursor->IsEOF(); cursor->NextRow()) {
            cursor->GetCurrentRow(*row, false);
            std::string text;
            for (int32_t i = 0; i < list->ItemCount(); ++i) {
                // In a sensitive statement the column's position is read from the select item's
                // own first child; otherwise the values simply stand at 1 to n, so list item 0 is
                // value 1.
                const int32_t position = sensitive ? list->Item(i)->Item(0)->Number() : i + 1;
                const TWDBValue& value = *row->Values().Item(position);
                // The separator goes before each value but the first, so the values 1, NULL and 5
                // give "1|-|5". A text value of "-" would look the same as NULL.
                text += (i > 0 ? "|" : "") +
                        (value.IsNull() ? std::string("-") : U8(value.GetAsString()));
            }
            rows.push_back(text);
        }
        return rows;
    }
    TWDBBaseTable* Table(std::u16string_view name) {
        // Gives null for a name that is not in the catalog, which the tests use to show that no
        // table was left. Publish and UpdateFile dereference the result, so their tables must
        // exist.
        return static_cast<TWDBBaseTable*>(
            D->Catalog().DefaultSchema().BaseTables().FindByName(name, false));
    }
    // Logs every later change of the table.
    void Publish(std::u16string_view name) {
        TWDBBaseTable& table = *Table(name);
        D->CatalogManager().BeginUpdate();
        static_cast<TWDBBaseTableManager&>(D->TableManagers().GetManager(table)).PublishTable(0);
        D->CatalogManager().EndUpdate();
        // The manager is let go only after EndUpdate, once the catalog change that PublishTable
        // belongs to is complete.
        D->TableManagers().FreeManager(table);
    }
    // An update file of the tables' logs (compressed at level): header length, signature,
    // description, database, path, last sequence number, user, compression, the entries, then
    // the sections. edit may change the header before it is written.
    std::string UpdateFile(const std::vector<std::u16string>& tables, int32_t level,
                           const std::function<void(TWDBMemoryStream&)>& edit = {}) {
        const TWDBEngineManagerSettings& settings = D->EngineSettings();
        // The sections are collected before the header is made, because the header announces the
        // size of each one. Index i in sections belongs to index i in tables.
        std::vector<std::string> sections;
        for (const std::u16string& name : tables) {
            TWDBBaseTableManager& manager = D->TableManagers().OpenTable(*Table(name), 1);
            TWDBMemoryStream section(kStreamCharSetRaw);
            int64_t done = 0;
            int64_t stamp = 0;
            manager.SaveUpdatesToStream(section, done, level, stamp, 1);
            manager.Close(false, true, true);
            sections.emplace_back(reinterpret_cast<const char*>(section.Memory()), section.Size());
        }
        // Takes the offset of the first section so that it can be run twice, once to learn the
        // header's length and once with the real offsets. The offsets are written with a fixed
        // width, so both runs give the same length.
        auto header = [&](int64_t start) {
            TWDBMemoryStream h(settings.CharacterSet());
            settings.SignatureDigest().WriteToStream(h);
            h.WriteString(u"");
            h.WriteString(u"d");
            h.WriteString(u"");
            h.WriteLargeInt(0);
            h.WriteString(u"Administrator");
            h.WriteInteger(level);
            h.WriteInteger(static_cast<int32_t>(tables.size()));
            int64_t position = start;
            for (size_t i = 0; i < tables.size(); ++i) {
                h.WriteString(tables[i]);
                h.WriteLargeInt(position);
                h.WriteLargeInt(static_cast<int64_t>(sections[i].size()));
                position += static_cast<int64_t>(sections[i].size());
            }
            return h.Size() == 0 ? std::string() : std::string(
                reinterpret_cast<const char*>(h.Memory()), h.Size());
        };
        const int64_t length = static_cast<int64_t>(header(0).size());
        // Sections begin after the 4-byte length and the header. With a header of 100 bytes the
        // first starts at 104, and if it holds 50 bytes the second starts at 154.
        std::string bytes = header(4 + length);
        if (edit) {
            TWDBMemoryStream h(kStreamCharSetRaw);
            h.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
            // The length written in front was measured before this call, so an edit must overwrite
            // bytes in place and leave the header's size alone.
            edit(h);
            bytes.assign(reinterpret_cast<const char*>(h.Memory()), h.Size());
        }
        const auto size = static_cast<int32_t>(length);
        std::string file(reinterpret_cast<const char*>(&size), 4);
        file += bytes;
        for (const std::string& section : sections) {
            file += section;
        }
        return file;
    }
    void Store(const std::string& name, const std::string& bytes) {
        // Opening the stream truncates, so storing a name again replaces the earlier file. The
        // temporary stream closes at the end of the statement, before any SQL reads the file.
        std::ofstream(Folder.Path() + "/s/" + name, std::ios::binary) << bytes;
    }
    bool HasFilesOf(const std::string& table) const {
        for (const auto& entry : fs::directory_iterator(Folder.Path() + "/d")) {
            // The dot is part of the prefix: for "log" a file "log.x" counts, while "logs.x" does
            // not.
            if (entry.path().filename().string().rfind(table + ".", 0) == 0) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<TWDBMixedSessionManager> Admin;
    TWDBLocalDatabaseManager* D = nullptr;
};

TEST_F(UpdateFileTableTest, EveryLoggedChangeBecomesARowInTheOrderMade) {
    Run(u"CREATE TABLE p (k INTEGER PRIMARY KEY, n INTEGER)");
    Run(u"CREATE TABLE c (k INTEGER PRIMARY KEY, pk INTEGER REFERENCES p (k))");
    Publish(u"p");
    Publish(u"c");
    // The changes of the two tables interleave: the rows follow the order they were made in.
    Run(u"INSERT INTO p (k, n) VALUES (1, 2)");
    Run(u"INSERT INTO c (k, pk) VALUES (10, 1)");
    Run(u"UPDATE p SET n = 5 WHERE k = 1");
    Run(u"DELETE FROM c WHERE k = 10");
    // KeyData holds the key before the change, so an insert has none. RowData of an update lists
    // only the column that changed, n and not k, and a delete has no RowData.
    const std::vector<std::string> expected = {
        "p|Insert|-|k: 1\r\nn: 2\r\n", "c|Insert|-|k: 10\r\npk: 1\r\n",
        "p|Update|k: 1\r\n|n: 5\r\n", "c|Delete|k: 10\r\n|-"};
    // Both levels must give the same rows. The file lists c before p although p was changed first,
    // so the expected order cannot come from the order of the tables in the file.
    for (int32_t level : {0, 6}) {
        SCOPED_TRACE(level);
        const std::u16string name = level == 0 ? u"plain" : u"packed";
        // The engine's update extension is forced onto the name given.
        Store(U8(name) + ".WDBUpd", UpdateFile({u"c", u"p"}, level));
        Run(u"CREATE TABLE " + name + u" FROM UPDATES " + name +
            u" IN STORE s DESCRIPTION 'changes'");
        EXPECT_EQ(Rows(u"SELECT TableName, UpdateType, KeyData, RowData FROM " + name),
                  expected);
        EXPECT_EQ(U8(Table(name)->Description()), "changes");
        // The lower-case literal finds the row stored as 'Update', so the column compares without
        // regard to case; one of the four rows matches.
        EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM " + name + u" WHERE UpdateType = 'update'"),
                  std::vector<std::string>{"1"});
    }
}

TEST_F(UpdateFileTableTest, AnUnreadableFileLeavesNoTable) {
    Run(u"CREATE TABLE p (k INTEGER PRIMARY KEY, n INTEGER)");
    Publish(u"p");
    Run(u"INSERT INTO p (k, n) VALUES (1, 2)");
    Run(u"INSERT INTO p (k, n) VALUES (2, 3)");
    const std::string good = UpdateFile({u"p"}, 0);
    const std::string prefix = "Error loading the updates for the database d (";
    struct Case {
        std::string Bytes;
        std::string Text;
    };
    // The first case flips the bits of the header's first byte, which belongs to the signature.
    // The others keep the signature and damage lengths instead, so each reaches a later check.
    const std::vector<Case> cases = {
        {UpdateFile({u"p"}, 0, [](TWDBMemoryStream& h) { h.Memory()[0] ^= 0xFF; }),
         prefix + "Invalid update file header signature)"},
        {good.substr(0, 30), prefix + "Error reading the header from the update file)"},
        // The section announced runs past the end of the file.
        {good.substr(0, good.size() - 3), prefix + "Error reading the header from the update file)"},
        // The section's second record claims more bytes than its section holds.
        {UpdateFile({u"p"}, 0,
                    [](TWDBMemoryStream& h) {
                        int64_t size = 0;
                        // The header ends with the size of its last section, here the only one, as
                        // 8 bytes. Making it 3 smaller cuts into the second record while the file
                        // keeps its full length, so the header is still accepted and the failure
                        // comes from the table.
                        h.SetPosition(h.Size() - 8);
                        h.Read(&size, 8);
                        size -= 3;
                        // Reading moved the position past the size, so it is set back before the
                        // new value is written.
                        h.SetPosition(h.Size() - 8);
                        h.Write(&size, 8);
                    }),
         prefix + "Error reading the table p from the update file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        Store("u.WDBUpd", c.Bytes);
        // Each case asks for the same table name, so anything left by one case would also disturb
        // the next.
        const auto error = ErrorOf([&] { Run(u"CREATE TABLE log FROM UPDATES u IN STORE s"); });
        EXPECT_EQ(error.Code, kErrorLoadUpdates);
        EXPECT_EQ(error.Text, c.Text);
        EXPECT_EQ(Table(u"log"), nullptr);
        // The catalog and the folder are checked separately, since files could stay behind after
        // the catalog entry is gone.
        EXPECT_FALSE(HasFilesOf("log"));
    }
    // A file the store does not hold fails in the store, with nothing left either.
    EXPECT_GT(ErrorOf([&] { Run(u"CREATE TABLE log FROM UPDATES none IN STORE s"); }).Code, 0);
    EXPECT_EQ(Table(u"log"), nullptr);
    // The name stays free, and the source's own rows are untouched.
    Store("u.WDBUpd", good);
    Run(u"CREATE TABLE log FROM UPDATES u IN STORE s");
    EXPECT_EQ(Rows(u"SELECT UpdateType, RowData FROM log"),
              (std::vector<std::string>{"Insert|k: 1\r\nn: 2\r\n", "Insert|k: 2\r\nn: 3\r\n"}));
    // Loading the log only lists the changes; had it applied them, p would not hold just its two
    // inserted rows.
    EXPECT_EQ(Rows(u"SELECT k, n FROM p"), (std::vector<std::string>{"1|2", "2|3"}));
}

}  // namespace
}  // namespace wrendb
