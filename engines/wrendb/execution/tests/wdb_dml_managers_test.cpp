// INSERT, UPDATE and DELETE run end to end through prepared statements over small tables.

#include "engines/wrendb/execution/wdb_dml_managers.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/execution/tests/execution_test_support.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using platform::text::U16;
using platform::text::U8;
using testing::Raised;

class DmlManagersTest : public ::testing::Test, public testing::ExecutionFixture {
protected:
    DmlManagersTest() {
        Database.ExecutionManagerFactory = [](uint16_t id, TWDBLocalExprEvaluator& evaluator,
                                              TWDBExprToken& root) {
            return CreateLocalExecutionManager(id, evaluator, root);
        };
    }
    ~DmlManagersTest() override {
        for (TWDBLocalStatementManager* statement : Statements) {
            statement->Close();
            delete statement;
        }
    }

    TWDBLocalStatementManager& Prepare(std::u16string_view sql) {
        auto* statement = static_cast<TWDBLocalStatementManager*>(Database.PrepareStatement(sql));
        Statements.push_back(statement);
        return *statement;
    }
    // Runs a statement; its rows affected.
    int32_t Run(std::u16string_view sql) {
        TWDBLocalStatementManager& statement = Prepare(sql);
        std::unique_ptr<TWDBCursor> cursor(statement.Execute());
        return statement.RowsAffected();
    }
    // The rows of a query, "|"-joined, NULL as "-".
    std::vector<std::string> Rows(std::u16string_view sql) {
        TWDBLocalStatementManager& statement = Prepare(sql);
        statement.RequestSensitive = false;
        std::unique_ptr<TWDBCursor> cursor(statement.Execute());
        TWDBExprToken* list = statement.Statement().Token()->Item(2);
        std::unique_ptr<TWDBCursorRow> row = cursor->CreateRow(true);
        std::vector<std::string> rows;
        cursor->FirstRow();
        while (!cursor->IsEOF()) {
            cursor->GetCurrentRow(*row, false);
            std::string text;
            for (int32_t i = 0; i < list->ItemCount(); ++i) {
                if (list->Item(i)->Hidden()) {
                    continue;
                }
                const TWDBValue& value = *row->Values().Item(i + 1);
                text += (text.empty() ? "" : "|");
                text += value.IsNull() ? "-" : U8(value.GetAsString());
            }
            rows.push_back(text);
            cursor->NextRow();
        }
        return rows;
    }

    std::vector<TWDBLocalStatementManager*> Statements;
};

TEST_F(DmlManagersTest, InsertUpdateDeleteCountTheirRows) {
    EXPECT_EQ(Run(u"INSERT INTO t (K, N) VALUES (1, 10), (2, 20)"), 2);
    EXPECT_EQ(Run(u"INSERT INTO t (K) VALUES (3)"), 1);
    EXPECT_EQ(Rows(u"SELECT K, N FROM t ORDER BY K"),
              (std::vector<std::string>{"1|10", "2|20", "3|-"}));
    // Without StandardNullBehavior the NULL N takes part as 0.
    EXPECT_EQ(Run(u"UPDATE t SET N = N + K WHERE K > 1"), 2);
    EXPECT_EQ(Rows(u"SELECT K, N FROM t ORDER BY K"),
              (std::vector<std::string>{"1|10", "2|22", "3|3"}));
    // Every SET value is computed from the row before any is assigned.
    EXPECT_EQ(Run(u"UPDATE t SET K = N, N = K WHERE K = 3"), 1);
    EXPECT_EQ(Run(u"DELETE FROM t WHERE N > 5"), 2);
    EXPECT_EQ(Rows(u"SELECT K, N FROM t ORDER BY K"), (std::vector<std::string>{"3|3"}));
}

}  // namespace
}  // namespace wrendb
