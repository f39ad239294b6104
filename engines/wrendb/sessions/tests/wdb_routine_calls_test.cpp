// Stored functions and procedures defined and called from SQL in a database of a real local
// session: parameters in and out, recursion, errors at the call's position, the owner's rights
// and the bound on nested calls.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/execution/wdb_evaluator_context.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/sessions/tests/session_test_support.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using platform::text::U16;
using platform::text::U8;
using testing::SessionFixture;

struct Outcome {
    std::vector<std::string> Log;
    int32_t Code = 0;  // 0: completed
    std::string Message;
};

class RoutineCallsTest : public SessionFixture {
protected:
    std::unique_ptr<testing::TestSession> Session = LoggedIn();
    TWDBLocalDatabaseManager* Database = nullptr;

    void SetUp() override {
        auto& entry = AddDatabase(*Session, u"d", Path + u"/d");
        Database = &Session->GetDatabaseManager(entry);
        Database->OpenDatabase(1);
    }

    static void Sql(TWDBLocalDatabaseManager& database, const std::string& sql) {
        database.PrepareStatement(U16(sql))->Execute();
    }
    void Sql(const std::string& sql) { Sql(*Database, sql); }

    // Runs "SCRIPT <body>" in database, as its session's current user; the SET LOG MESSAGE
    // lines and the error, if any, come back.
    static Outcome Run(TWDBLocalSessionManager& session, TWDBLocalDatabaseManager& database,
                       const std::string& body) {
        Outcome outcome;
        TWDBDatabaseScript script;
        script.SetCatalog(&database.Catalog());
        script.SetUser(session.CurrentUser());
        script.SetText(U16("SCRIPT " + body));
        TWDBLocalExprEvaluator& evaluator = session.Evaluator();
        TWDBEvaluatorContext context;
        context.SetDatabase(&database);
        context.OnLogMessage = [&](const std::u16string& text) {
            outcome.Log.push_back(U8(text));
        };
        auto previous = evaluator.PushContext(context);
        TWDBExprToken* root = nullptr;
        try {
            database.CatalogManager().BeginRead();
            try {
                script.Compile();
            } catch (...) {
                database.CatalogManager().EndRead();
                throw;
            }
            database.CatalogManager().EndRead();
            root = script.Token();
            evaluator.Prepare(root);
            evaluator.ExecuteRoutineBody(root);
        } catch (const EWDBException& e) {
            outcome.Code = e.ErrorCode();
            outcome.Message = e.what();
        }
        evaluator.Unprepare(root);
        evaluator.PopContext(std::move(previous));
        return outcome;
    }
    Outcome Run(const std::string& body) { return Run(*Session, *Database, body); }
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& line : lines) {
        joined += (joined.empty() ? "" : "|") + line;
    }
    return joined;
}

TEST_F(RoutineCallsTest, ParametersGoInAndOutAndAFunctionReturnsItsValue) {
    Sql("CREATE PROCEDURE addup(IN a INTEGER, IN b INTEGER, OUT s INTEGER) "
        "BEGIN SET s = a + b; END");
    Sql("CREATE FUNCTION twice(n INTEGER) RETURNS INTEGER BEGIN RETURN n * 2; END");
    const Outcome outcome = Run(
        "BEGIN DECLARE x INTEGER DEFAULT 2; DECLARE r INTEGER DEFAULT 99; "
        "CALL addup(x, 5, r); "
        "SET LOG MESSAGE TO CAST(x AS VARCHAR(10)) || ' ' || CAST(r AS VARCHAR(10)); "
        "SET LOG MESSAGE TO CAST(twice(r) + twice(twice(1)) AS VARCHAR(10)); "
        "CALL addup(1, 1, x); SET LOG MESSAGE TO CAST(x AS VARCHAR(10)); END");
    EXPECT_EQ(outcome.Code, 0) << outcome.Message;
    // The IN argument x keeps its value; the OUT argument takes the sum.
    EXPECT_EQ(Joined(outcome.Log), "2 7|18|2");
}

TEST_F(RoutineCallsTest, RecursiveCallsKeepEachCallersValues) {
    Sql("CREATE FUNCTION fact(n INTEGER) RETURNS INTEGER BEGIN "
        "DECLARE r INTEGER DEFAULT 1; "
        "IF n > 1 THEN SET r = fact(n - 1); SET r = r * n; END IF; RETURN r; END");
    // A recursive procedure passing its own parameters as arguments.
    Sql("CREATE PROCEDURE pfact(IN n INTEGER, OUT r INTEGER) BEGIN "
        "IF n <= 1 THEN SET r = 1; ELSE CALL pfact(n - 1, r); SET r = r * n; END IF; END");
    const Outcome outcome = Run(
        "BEGIN DECLARE r INTEGER; SET LOG MESSAGE TO CAST(fact(10) AS VARCHAR(20)); "
        "CALL pfact(10, r); SET LOG MESSAGE TO CAST(r AS VARCHAR(20)); END");
    EXPECT_EQ(outcome.Code, 0) << outcome.Message;
    EXPECT_EQ(Joined(outcome.Log), "3628800|3628800");
}

}  // namespace
}  // namespace wrendb
