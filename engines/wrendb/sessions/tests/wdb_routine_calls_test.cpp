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
#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/sessions/wdb_config_statements.h"
#include "engines/wrendb/sessions/wdb_mixed_session_manager.h"
#include "engines/wrendb/execution/wdb_evaluator_context.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_local_procedure_manager.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/execution/wdb_manager_lists.h"
#include "engines/wrendb/execution/wdb_schema_object_manager.h"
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
    std::unique_ptr<TWDBMixedSessionManager> Session = Admin();

    std::unique_ptr<TWDBMixedSessionManager> Admin() {
        auto session = std::make_unique<TWDBMixedSessionManager>(*Engine, false);
        session->Settings().SetConfigPath(Path);
        session->Connect(u"host:1", u"Test", u"Routine calls");
        session->Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
        return session;
    }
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

    // A function in a query's select list runs for each row.
    Sql("CREATE TABLE t (a INTEGER)");
    Sql("INSERT INTO t VALUES (4)");
    Sql("INSERT INTO t VALUES (5)");
    const Outcome query = Run(
        "BEGIN DECLARE c CURSOR FOR s; DECLARE v, w INTEGER; "
        "PREPARE s FROM 'SELECT twice(a) AS v FROM t ORDER BY a'; OPEN c; "
        "FETCH FIRST FROM c INTO v; FETCH LAST FROM c INTO w; "
        "SET LOG MESSAGE TO CAST(v AS VARCHAR(5)) || ' ' || CAST(w AS VARCHAR(5)); END");
    EXPECT_EQ(query.Code, 0) << query.Message;
    EXPECT_EQ(Joined(query.Log), "8 10");
}

// The same call nodes run again and again: an IN argument naming the caller's variable keeps
// the caller's value, an OUT one takes the callee's;
// a function dropped and created again with another body between two passes of one run, and
// between two runs, is the one the next call runs.
TEST_F(RoutineCallsTest, CallsRepeatedRunTheRoutineAsItStandsThen) {
    Sql("CREATE FUNCTION f(n INTEGER) RETURNS INTEGER BEGIN DECLARE m INTEGER DEFAULT n + 100; "
        "RETURN m * 2; END");
    Sql("CREATE PROCEDURE p(IN a INTEGER, OUT r INTEGER) BEGIN SET r = a * 3; END");
    const std::string script =
        "BEGIN DECLARE x INTEGER DEFAULT 1; DECLARE r INTEGER; WHILE x <= 3 DO "
        "CALL p(x, r); SET LOG MESSAGE TO CAST(x AS VARCHAR(9)) || ':' || "
        "CAST(r AS VARCHAR(9)) || ':' || CAST(f(x) AS VARCHAR(9)); "
        "IF x = 2 THEN EXECUTE IMMEDIATE 'DROP FUNCTION f'; EXECUTE IMMEDIATE "
        "'CREATE FUNCTION f(n INTEGER) RETURNS INTEGER BEGIN RETURN n - 10; END'; END IF; "
        "SET x = x + 1; END WHILE; END";
    Outcome first = Run(script);
    EXPECT_EQ(first.Code, 0) << first.Message;
    EXPECT_EQ(Joined(first.Log), "1:3:202|2:6:204|3:9:-7");
    Sql("DROP FUNCTION f");
    Sql("CREATE FUNCTION f(n INTEGER) RETURNS INTEGER BEGIN RETURN n * n; END");
    Outcome second = Run(script);
    EXPECT_EQ(second.Code, 0) << second.Message;
    EXPECT_EQ(Joined(second.Log), "1:3:1|2:6:4|3:9:-7");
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

// A call kept for the rest of its statement takes its arguments in the body's own holders:
// a call whose RETURN is not reached (its body raised and handled an error) gives NULL, not
// the result of the row before.
TEST_F(RoutineCallsTest, AKeptCallStartsFromANullResult) {
    Sql("CREATE FUNCTION g(n INTEGER) RETURNS INTEGER BEGIN "
        "IF n <= 4 THEN RAISE ERROR CODE 10000 MESSAGE 'small'; END IF; RETURN n * 10; "
        "EXCEPTION SET LOG MESSAGE TO 'handled'; END");
    Sql("CREATE TABLE t (a INTEGER)");
    for (const char* row : {"6", "4", "5", "3"}) {
        Sql(std::string("INSERT INTO t VALUES (") + row + ")");
    }
    const Outcome outcome = Run(
        "BEGIN DECLARE c CURSOR FOR s; DECLARE v INTEGER; DECLARE i INTEGER DEFAULT 0; "
        "DECLARE line VARCHAR(40) DEFAULT ''; "
        "PREPARE s FROM 'SELECT g(a) AS v FROM t'; OPEN c; "
        "WHILE i < 4 DO SET i = i + 1; FETCH ABSOLUTE i FROM c INTO v; "
        "SET line = line || COALESCE(CAST(v AS VARCHAR(5)), 'null') || ' '; END WHILE; "
        "SET LOG MESSAGE TO line; END");
    EXPECT_EQ(outcome.Code, 0) << outcome.Message;
    EXPECT_EQ(Joined(outcome.Log), "60 null 50 null ");
}

TEST_F(RoutineCallsTest, ErrorsInsideACallAreReportedAtTheCall) {
    Sql("CREATE FUNCTION f(n INTEGER) RETURNS INTEGER BEGIN DECLARE x SMALLINT; "
        "SET x = n; RETURN x; END");
    Sql("CREATE FUNCTION endless(n INTEGER) RETURNS INTEGER BEGIN RETURN endless(n + 1); END");
    Sql("CREATE PROCEDURE nothing() BEGIN END");
    struct Case {
        const char* Body;
        int32_t Code;
        const char* Start;  // the message up to the caught error's text
    };
    const Case cases[] = {
        // An overflow keeps its value error code; the text names the routine and the call.
        {"BEGIN DECLARE y INTEGER; SET y = f(100000); END", 1011,
         "WrenDB Error #1011 An error occurred with the f routine at line 1 and column 41 (An "
         "error occurred with the "},
        // Endless recursion stops at the nesting bound instead of overflowing the stack.
        {"BEGIN DECLARE y INTEGER; SET y = endless(1); END", 901,
         "WrenDB Error #901 An error occurred with the endless routine at line 1 and column 41 "
         "(An error occurred with the endless routine at line 1 and column 61 ("},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Run(c.Body);
        EXPECT_EQ(outcome.Code, c.Code) << c.Body << ": " << outcome.Message;
        EXPECT_NE(outcome.Message.find(c.Start), std::string::npos)
            << c.Body << ": " << outcome.Message;
        // The caller's user is back after every failure.
        EXPECT_EQ(Session->UserStackDepth(), 0) << c.Body;
    }
    // The nesting bound leaves a working session: the next calls run.
    const Outcome after = Run(
        "BEGIN CALL nothing(); SET LOG MESSAGE TO CAST(f(7) AS VARCHAR(5)); END");
    EXPECT_EQ(after.Code, 0) << after.Message;
    EXPECT_EQ(Joined(after.Log), "7");
}

TEST_F(RoutineCallsTest, CursorAndStatementFunctionsReadTheDeclaredHandles) {
    Sql("CREATE TABLE t (a INTEGER, b INTEGER)");
    Sql("INSERT INTO t VALUES (1, 10)");
    Sql("INSERT INTO t VALUES (2, 20)");
    const Outcome outcome = Run(
        "BEGIN DECLARE c CURSOR FOR s; DECLARE u STATEMENT; "
        "PREPARE s FROM 'SELECT a, b FROM t'; OPEN c; "
        "SET LOG MESSAGE TO CAST(COLUMNCOUNT(c) AS VARCHAR(5)) || ' ' || COLUMNNAME(c, 2) || "
        "' [' || COLUMNNAME(c, 0) || COLUMNNAME(c, 99) || '] ' || "
        "CAST(ROWCOUNT(c) AS VARCHAR(5)) || ' ' || CAST(BOF(c) AS VARCHAR(5)); "
        "PREPARE u FROM 'UPDATE t SET b = b + 1'; EXECUTE u; "
        "SET LOG MESSAGE TO CAST(ROWSAFFECTED(u) AS VARCHAR(5)); CLOSE c; "
        "SET LOG MESSAGE TO CAST(EOF(c) AS VARCHAR(5)); END");
    EXPECT_EQ(outcome.Code, 1000) << outcome.Message;
    EXPECT_NE(outcome.Message.find("An attempt was made to access a closed cursor"),
              std::string::npos)
        << outcome.Message;
    ASSERT_EQ(outcome.Log.size(), 2u) << Joined(outcome.Log);
    EXPECT_EQ(outcome.Log[0], "2 b [] 2 TRUE");
    EXPECT_EQ(outcome.Log[1], "2");
}

// A live cursor shows its select list: its order and output names, not the table's columns.
TEST_F(RoutineCallsTest, ALiveCursorShowsItsSelectList) {
    Sql("CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER)");
    Sql("INSERT INTO t VALUES (1, 10, 100)");
    const Outcome outcome = Run(
        "BEGIN DECLARE x INTEGER; DECLARE y INTEGER; DECLARE c CURSOR FOR s; "
        "PREPARE s FROM 'SELECT c AS total, a FROM t'; OPEN c; FETCH FROM c INTO x, y; "
        "SET LOG MESSAGE TO CAST(SENSITIVE(c) AS VARCHAR(5)) || ' ' || "
        "CAST(COLUMNCOUNT(c) AS VARCHAR(5)) || ' ' || COLUMNNAME(c, 1) || ' ' || "
        "COLUMNNAME(c, 2) || ' [' || COLUMNNAME(c, 3) || '] ' || CAST(x AS VARCHAR(5)) || ' ' || "
        "CAST(y AS VARCHAR(5)); CLOSE c; END");
    EXPECT_EQ(outcome.Code, 0) << outcome.Message;
    ASSERT_EQ(outcome.Log.size(), 1u) << Joined(outcome.Log);
    EXPECT_EQ(outcome.Log[0], "TRUE 2 total a [] 100 1");
}

// A routine runs with its owner's rights: u1's procedures, called while u2 is the current
// user, insert where only u1 may and fail where only u2 may; u2 needs the right to execute
// them.
TEST_F(RoutineCallsTest, ARoutineRunsWithItsOwnersRights) {
    for (const char16_t* name : {u"u1", u"u2"}) {
        TWDBUser& user = Session->Statements().BeginCreateUser(name);
        user.SetPassword(u"pw");
        Session->Statements().EndCreate(user);
    }
    Sql("CREATE TABLE a (k INTEGER)");
    Sql("CREATE TABLE b (k INTEGER)");
    // u1 sees both tables but may insert only into a; u2 may insert only into b.
    Sql("GRANT SELECT, INSERT ON TABLE a TO u1");
    Sql("GRANT SELECT ON TABLE b TO u1");
    Sql("GRANT SELECT, INSERT ON TABLE b TO u2");
    Sql("CREATE PROCEDURE into_a() BEGIN EXECUTE IMMEDIATE 'INSERT INTO a VALUES (1)'; END");
    Sql("CREATE PROCEDURE into_b() BEGIN EXECUTE IMMEDIATE 'INSERT INTO b VALUES (1)'; END");
    TWDBSchema& schema = Database->Catalog().DefaultSchema();
    auto& u1 = static_cast<TWDBUser&>(*Session->Config().Users().FindByName(u"u1", true));
    for (const char16_t* name : {u"into_a", u"into_b"}) {
        static_cast<TWDBRoutine&>(*schema.Procedures().FindByName(name, true)).SetOwnerUser(u1);
    }
    // A procedure u2 may not execute is hidden from u2 like a missing one.
    Outcome hidden;
    Session->RunAsUser(u"u2", [&] { hidden = Run("BEGIN CALL into_a(); END"); });
    EXPECT_EQ(hidden.Code, 700) << hidden.Message;
    EXPECT_NE(hidden.Message.find("The procedure into_a does not exist"), std::string::npos)
        << hidden.Message;
    Sql("GRANT EXECUTE ON PROCEDURE into_a TO u2");
    Sql("GRANT EXECUTE ON PROCEDURE into_b TO u2");
    Outcome intoA;
    Outcome intoB;
    Session->RunAsUser(u"u2", [&] {
        intoA = Run("BEGIN CALL into_a(); END");
        intoB = Run("BEGIN CALL into_b(); END");
        // The caller's user is back after the call, whether it failed or not.
        EXPECT_EQ(U8(Session->CurrentUser()), "u2");
    });
    EXPECT_EQ(intoA.Code, 0) << intoA.Message;
    EXPECT_EQ(intoB.Code, 503) << intoB.Message;
    EXPECT_NE(intoB.Message.find("An error occurred with the into_b routine"), std::string::npos)
        << intoB.Message;
    EXPECT_EQ(Session->UserStackDepth(), 0);
}

// A function kept for the rest of a query runs as its owner at every row, whoever calls it:
// u1's function writes where only u1 may, for u2 as for u1.
TEST_F(RoutineCallsTest, AKeptCallRunsAsItsOwnerAtEveryRow) {
    for (const char16_t* name : {u"u1", u"u2"}) {
        TWDBUser& user = Session->Statements().BeginCreateUser(name);
        user.SetPassword(u"pw");
        Session->Statements().EndCreate(user);
    }
    Sql("CREATE TABLE t (a INTEGER)");
    Sql("CREATE TABLE w (k INTEGER)");
    for (const char* row : {"1", "2", "3"}) {
        Sql(std::string("INSERT INTO t VALUES (") + row + ")");
    }
    Sql("GRANT SELECT, INSERT ON TABLE w TO u1");
    Sql("CREATE FUNCTION put(n INTEGER) RETURNS INTEGER BEGIN "
        "EXECUTE IMMEDIATE 'INSERT INTO w VALUES (?)' USING n; RETURN n * 10; END");
    auto& u1 = static_cast<TWDBUser&>(*Session->Config().Users().FindByName(u"u1", true));
    static_cast<TWDBRoutine&>(
        *Database->Catalog().DefaultSchema().Functions().FindByName(u"put", true))
        .SetOwnerUser(u1);
    for (const char* user : {"u1", "u2"}) {
        Sql(std::string("GRANT SELECT ON TABLE t TO ") + user);
        Sql(std::string("GRANT EXECUTE ON FUNCTION put TO ") + user);
    }
    const std::string body =
        "BEGIN DECLARE c CURSOR FOR s; DECLARE v INTEGER; DECLARE i INTEGER DEFAULT 0; "
        "DECLARE line VARCHAR(80) DEFAULT ''; "
        "PREPARE s FROM 'SELECT put(a) AS v FROM t ORDER BY a'; OPEN c; "
        "WHILE i < 3 DO SET i = i + 1; FETCH ABSOLUTE i FROM c INTO v; "
        "SET line = line || CAST(v AS VARCHAR(5)) || ' '; END WHILE; "
        "SET LOG MESSAGE TO line; END";
    for (const char16_t* caller : {u"u2", u"u1"}) {
        Outcome outcome;
        Session->RunAsUser(caller, [&] {
            outcome = Run(body);
            EXPECT_EQ(U8(Session->CurrentUser()), U8(caller));
        });
        EXPECT_EQ(outcome.Code, 0) << U8(caller) << ": " << outcome.Message;
        EXPECT_EQ(Joined(outcome.Log), "10 20 30 ") << U8(caller);
    }
    EXPECT_EQ(Session->UserStackDepth(), 0);
}

// A routine reads only what its owner may read, whoever calls it: u1's procedure over a table
// only u2 may select from fails for u2 (the table is hidden from u1, so its statement does not
// compile) and reads once u1 may.
TEST_F(RoutineCallsTest, ARoutineNeverReadsWhatItsOwnerMayNot) {
    for (const char16_t* name : {u"u1", u"u2"}) {
        TWDBUser& user = Session->Statements().BeginCreateUser(name);
        user.SetPassword(u"pw");
        Session->Statements().EndCreate(user);
    }
    Sql("CREATE TABLE c (k INTEGER)");
    Sql("INSERT INTO c VALUES (1)");
    Sql("GRANT SELECT ON TABLE c TO u2");
    Sql("CREATE PROCEDURE look(OUT n INTEGER) BEGIN DECLARE cur CURSOR FOR s; "
        "PREPARE s FROM 'SELECT k FROM c'; OPEN cur; FETCH FROM cur INTO n; END");
    TWDBSchema& schema = Database->Catalog().DefaultSchema();
    auto& u1 = static_cast<TWDBUser&>(*Session->Config().Users().FindByName(u"u1", true));
    static_cast<TWDBRoutine&>(*schema.Procedures().FindByName(u"look", true)).SetOwnerUser(u1);
    Sql("GRANT EXECUTE ON PROCEDURE look TO u2");
    const std::string body =
        "BEGIN DECLARE n INTEGER; CALL look(n); SET LOG MESSAGE TO CAST(n AS VARCHAR(5)); END";
    Outcome refused;
    Session->RunAsUser(u"u2", [&] { refused = Run(body); });
    EXPECT_EQ(refused.Code, 700) << refused.Message;
    EXPECT_NE(refused.Message.find("The table c does not exist"), std::string::npos)
        << refused.Message;
    EXPECT_TRUE(refused.Log.empty()) << Joined(refused.Log);
    EXPECT_EQ(Session->UserStackDepth(), 0);
    // u1 itself sees nothing of c either; the administrator sees everything.
    Outcome direct;
    Session->RunAsUser(u"u1", [&] {
        direct = Run("BEGIN DECLARE cur CURSOR FOR s; PREPARE s FROM 'SELECT k FROM c'; END");
    });
    EXPECT_EQ(direct.Code, 700) << direct.Message;
    EXPECT_EQ(Run("BEGIN DECLARE cur CURSOR FOR s; PREPARE s FROM 'SELECT k FROM c'; END").Code,
              0);

    Sql("GRANT SELECT ON TABLE c TO u1");
    Outcome allowed;
    Session->RunAsUser(u"u2", [&] { allowed = Run(body); });
    EXPECT_EQ(allowed.Code, 0) << allowed.Message;
    EXPECT_EQ(Joined(allowed.Log), "1");
}

// Calls of one node within one statement reuse what the first call prepared, and only while it
// still fits: a USE switching the database in the middle of a loop reaches the other
// database's function (the first USE makes d current whatever preparing the script did); once the
// statement ends the routine is held by nobody, so another session may drop and re-create it, and
// the next statement runs the new body.
TEST_F(RoutineCallsTest, CallsWithinAStatementFollowTheDatabaseAndHoldNothingAfter) {
    auto& other = AddDatabase(*Session, u"e", Path + u"/e");
    TWDBLocalDatabaseManager& e = Session->GetDatabaseManager(other);
    e.OpenDatabase(1);
    Sql("CREATE FUNCTION f(n INTEGER) RETURNS INTEGER BEGIN RETURN n * 10; END");
    Sql(e, "CREATE FUNCTION f(n INTEGER) RETURNS INTEGER BEGIN RETURN n * 100; END");
    const Outcome switched = Run(
        "BEGIN DECLARE i INTEGER DEFAULT 1; USE d; WHILE i <= 4 DO IF i = 3 THEN USE e; END IF; "
        "SET LOG MESSAGE TO CAST(f(i) AS VARCHAR(9)); SET i = i + 1; END WHILE; END");
    EXPECT_EQ(switched.Code, 0) << switched.Message;
    EXPECT_EQ(Joined(switched.Log), "10|20|300|400");

    Sql("CREATE TABLE t (a INTEGER)");
    for (const char* row : {"1", "2", "3"}) {
        Sql(std::string("INSERT INTO t VALUES (") + row + ")");
    }
    const std::string query =
        "BEGIN DECLARE c CURSOR FOR s; DECLARE v, w INTEGER; "
        "PREPARE s FROM 'SELECT f(a) AS v FROM t ORDER BY a'; OPEN c; "
        "FETCH FIRST FROM c INTO v; FETCH LAST FROM c INTO w; "
        "SET LOG MESSAGE TO CAST(v AS VARCHAR(9)) || ' ' || CAST(w AS VARCHAR(9)); END";
    const Outcome first = Run(query);
    EXPECT_EQ(first.Code, 0) << first.Message;
    EXPECT_EQ(Joined(first.Log), "10 30");
    // No use of the function's manager outlives the statements that called it.
    auto& routine = static_cast<TWDBPrivilegedConfigObject&>(
        *Database->Catalog().DefaultSchema().Functions().FindByName(u"f", true));
    const TWDBSchemaObjectManager* manager = Database->RoutineManagers()->FindManager(routine);
    ASSERT_TRUE(manager == nullptr || manager->UseCount() == 0);

    std::unique_ptr<TWDBMixedSessionManager> another = Admin();
    TWDBLocalDatabaseManager& d =
        another->GetDatabaseManager(AddDatabase(*another, u"d", Path + u"/d"));
    d.OpenDatabase(1);
    Sql(d, "DROP FUNCTION f");
    Sql(d, "CREATE FUNCTION f(n INTEGER) RETURNS INTEGER BEGIN RETURN n + 1; END");
    const Outcome second = Run(query);
    EXPECT_EQ(second.Code, 0) << second.Message;
    EXPECT_EQ(Joined(second.Log), "2 4");
}

// A nested call may take its arguments in the body's parameter holders only while no direct
// caller fills and reads them: a function prepared for a direct call keeps the argument its
// caller set, whatever SQL calls of the same function run in between.
TEST_F(RoutineCallsTest, NestedCallsLeaveADirectCallersArgumentsAlone) {
    Sql("CREATE FUNCTION twice(n INTEGER) RETURNS INTEGER BEGIN RETURN n * 2; END");
    std::unique_ptr<TWDBLocalProcedureManager> direct(
        PrepareLocalProcedure(*Database, u"twice", true));
    direct->Params().Param(0).SetAsInteger(5);
    const Outcome nested = Run(
        "BEGIN DECLARE i INTEGER DEFAULT 0; WHILE i < 3 DO "
        "SET LOG MESSAGE TO CAST(twice(i + 7) AS VARCHAR(9)); SET i = i + 1; END WHILE; END");
    EXPECT_EQ(nested.Code, 0) << nested.Message;
    EXPECT_EQ(Joined(nested.Log), "14|16|18");
    direct->Execute();
    EXPECT_EQ(direct->Params().Param(0).GetAsInteger(), 5);
    ASSERT_NE(direct->GetResultValue(), nullptr);
    EXPECT_EQ(direct->GetResultValue()->GetAsInteger(), 10);
    // Without the direct caller the nested calls run as before.
    direct.reset();
    const Outcome alone = Run(
        "BEGIN SET LOG MESSAGE TO CAST(twice(4) + twice(twice(1)) AS VARCHAR(9)); END");
    EXPECT_EQ(alone.Code, 0) << alone.Message;
    EXPECT_EQ(Joined(alone.Log), "12");
}

}  // namespace
}  // namespace wrendb
