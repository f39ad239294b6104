#pragma once
// A fixture for statements run as SQL through a real local session on one database "d" (in
// the folder d of the test folder): statements, the rows and plan of a query, the error
// records of a request and the bytes of the database's files.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/sessions/tests/session_test_support.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "engines/wrendb/storage/wdb_row_values.h"

namespace wrendb::testing {

class SqlSessionFixture : public SessionFixture {
protected:
    std::unique_ptr<TestSession> Session = LoggedIn();
    std::string DatabaseFolder = Folder.Path() + "/d";

    TWDBLocalDatabaseManager& Database() {
        TWDBConfig& config = Session->Config();
        auto* entry =
            static_cast<TWDBDatabaseContainer*>(config.Databases().FindByName(u"d", false));
        if (entry == nullptr) {
            entry = &AddDatabase(*Session, u"d", Path + u"/d");
        }
        return Session->GetDatabaseManager(*entry);
    }
    // Statements are freed once run: their table uses would keep an exclusive lock from the
    // tables.
    std::unique_ptr<TWDBLocalStatementManager> Prepare(std::u16string_view sql) {
        return std::unique_ptr<TWDBLocalStatementManager>(
            static_cast<TWDBLocalStatementManager*>(Database().PrepareStatement(sql)));
    }
    void Run(std::u16string_view sql) {
        auto statement = Prepare(sql);
        std::unique_ptr<TWDBCursor> cursor(statement->Execute());
    }
    // The rows of a query, values "|"-joined, NULL as "-"; plan (when given): the statement's
    // plan (an insensitive result names the index its filter scans).
    std::vector<std::string> Rows(std::u16string_view sql, std::string* plan = nullptr) {
        auto statement = Prepare(sql);
        statement->RequestFlag = plan != nullptr;
        std::unique_ptr<TWDBCursor> cursor(statement->Execute());
        std::vector<std::string> rows;
        TWDBExprToken* list = statement->Statement().Token()->Item(2);
        const bool sensitive = statement->IsSensitive();
        std::unique_ptr<TWDBCursorRow> row = cursor->CreateRow(true);
        for (cursor->FirstRow(); !cursor->IsEOF(); cursor->NextRow()) {
            cursor->GetCurrentRow(*row, false);
            std::string text;
            for (int32_t i = 0; i < list->ItemCount(); ++i) {
                const int32_t position = sensitive ? list->Item(i)->Item(0)->Number() : i + 1;
                const TWDBValue& value = *row->Values().Item(position);
                text += (i > 0 ? "|" : "") + (value.IsNull() ? std::string("-")
                                                             : platform::text::U8(
                                                                   value.GetAsString()));
            }
            rows.push_back(text);
        }
        if (plan != nullptr) {
            *plan = platform::text::U8(statement->GetPlan());
        }
        return rows;
    }
    // The error records of a request.
    int32_t Logged(int32_t requestCode) {
        int32_t count = 0;
        for (const LoggedEvent& event : Events(*Session)) {
            count += event.RequestCode == requestCode ? 1 : 0;
        }
        return count;
    }
    // Every file of the database folder but the lock file, by name.
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(DatabaseFolder)) {
            const std::string name = entry.path().filename().string();
            if (name.find("WDBLck") != std::string::npos) {
                continue;
            }
            std::ifstream file(entry.path(), std::ios::binary);
            files[name] = {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        }
        return files;
    }
};

}  // namespace wrendb::testing
