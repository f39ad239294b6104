// Prepared procedure calls of a real local session: the parameter list, Execute with its
// status lines, log records and user, result cursors handed over or freed, recursion, and
// errors raised inside stored functions.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/wdb_local_procedure_manager.h"
#include "engines/wrendb/execution/wdb_schema_object_manager.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/sessions/tests/sql_session_fixture.h"
#include "engines/wrendb/sessions/wdb_config_statements.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using platform::text::U16;
using platform::text::U8;

class ProcedureManagerTest : public testing::SqlSessionFixture {
protected:
    void SetUp() override {
        Database().OpenDatabase(1);
        Session->Events.OnStatusMessage = [this](TWDBSessionManager&, std::u16string_view text) {
            Status.push_back(U8(std::u16string(text)));
        };
    }

    std::unique_ptr<TWDBLocalProcedureManager> Procedure(std::u16string_view name) {
        return std::unique_ptr<TWDBLocalProcedureManager>(
            static_cast<TWDBLocalProcedureManager*>(Database().PrepareProcedure(name)));
    }
    // The code and message of what body raises (0 and "" when nothing).
    template <typename Body>
    static std::pair<int32_t, std::string> Raised(Body&& body) {
        try {
            body();
        } catch (const EWDBException& e) {
            return {e.ErrorCode(), e.what()};
        }
        return {0, ""};
    }
    // Values of the first column of every row of cursor, "|"-joined.
    static std::string Column(TWDBCursor& cursor) {
        std::string text;
        std::unique_ptr<TWDBCursorRow> row = cursor.CreateRow(true);
        for (cursor.FirstRow(); !cursor.IsEOF(); cursor.NextRow()) {
            cursor.GetCurrentRow(*row, false);
            text += (text.empty() ? "" : "|") + U8(row->Values().Item(1)->GetAsString());
        }
        return text;
    }

    std::vector<std::string> Status;
};

TEST_F(ProcedureManagerTest, ParametersComeInDefinitionOrderWithTheResultLast) {
    Run(u"CREATE PROCEDURE addup(IN a INTEGER, IN b INTEGER, OUT s INTEGER) "
        u"BEGIN SET s = a + b; END");
    Run(u"CREATE FUNCTION scaled(x INTEGER, INOUT y INTEGER) RETURNS INTEGER "
        u"BEGIN SET y = y + 1; RETURN x * y; END");
    struct Expected {
        const char* Name;
        TWDBParamKind Kind;
    };
    auto check = [](TWDBParamValues& params, std::vector<Expected> expected) {
        ASSERT_EQ(params.Count(), static_cast<int32_t>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(U8(params.Param(static_cast<int32_t>(i)).ParamName()), expected[i].Name);
            EXPECT_EQ(params.Param(static_cast<int32_t>(i)).ParamKind(), expected[i].Kind);
        }
    };

    auto addup = Procedure(u"addup");
    check(addup->Params(), {{"a", TWDBParamKind::Input},
                            {"b", TWDBParamKind::Input},
                            {"s", TWDBParamKind::Output}});
    EXPECT_EQ(addup->GetResultValue(), nullptr);
    addup->Params().Param(0).SetAsInteger(20);
    addup->Params().Param(1).SetAsInteger(22);
    EXPECT_EQ(addup->Execute(), nullptr);
    EXPECT_EQ(addup->Params().Param(2).GetAsInteger(), 42);
    // Executed again with other values.
    addup->Params().Param(1).SetAsInteger(1);
    addup->Execute();
    EXPECT_EQ(addup->Params().Param(2).GetAsInteger(), 21);

    std::unique_ptr<TWDBLocalProcedureManager> scaled(
        PrepareLocalProcedure(Database(), u"scaled", true));
    check(scaled->Params(), {{"x", TWDBParamKind::Input},
                             {"y", TWDBParamKind::InputOutput},
                             {"Result", TWDBParamKind::Result}});
    scaled->Params().Param(0).SetAsInteger(3);
    scaled->Params().Param(1).SetAsInteger(4);
    scaled->Execute();
    EXPECT_EQ(scaled->Params().Param(1).GetAsInteger(), 5);
    ASSERT_EQ(scaled->GetResultValue(), &scaled->Params().Param(2));
    EXPECT_EQ(scaled->GetResultValue()->GetAsInteger(), 15);
}

TEST_F(ProcedureManagerTest, ADirectCallReportsItsStatusAndANestedOneDoesNot) {
    Run(u"CREATE PROCEDURE inner_p() BEGIN END");
    Run(u"CREATE PROCEDURE outer_p() BEGIN CALL inner_p(); CALL inner_p(); END");
    auto outer = Procedure(u"outer_p");
    Status.clear();
    outer->Execute();
    ASSERT_EQ(Status.size(), 2u) << ::testing::PrintToString(Status);
    EXPECT_EQ(Status[0], "Executing the outer_p procedure...");
    EXPECT_EQ(Status[1].rfind("The outer_p procedure was executed successfully in ", 0), 0u)
        << Status[1];
    EXPECT_GE(outer->ExecutionTime(), 0);
}

TEST_F(ProcedureManagerTest, AFailureIsLoggedAndLeavesTheCallerAsItWas) {
    Run(u"CREATE TABLE t (k INTEGER PRIMARY KEY)");
    Run(u"INSERT INTO t VALUES (1)");
    Run(u"CREATE PROCEDURE twice_in(OUT n INTEGER) BEGIN SET n = 1; "
        u"EXECUTE IMMEDIATE 'INSERT INTO t VALUES (2)'; "
        u"EXECUTE IMMEDIATE 'INSERT INTO t VALUES (1)'; SET n = 2; END");
    auto procedure = Procedure(u"twice_in");
    const int32_t depth = Session->UserStackDepth();
    const std::string user = U8(Session->CurrentUser());
    Status.clear();
    const auto [code, message] = Raised([&] { procedure->Execute(); });
    EXPECT_EQ(code, 1004) << message;
    EXPECT_EQ(Session->UserStackDepth(), depth);
    EXPECT_EQ(U8(Session->CurrentUser()), user);
    EXPECT_EQ(Logged(kRequestExecuteProcedure), 1);
    ASSERT_EQ(Status.size(), 2u) << ::testing::PrintToString(Status);
    EXPECT_EQ(Status[1].rfind("The execution of the twice_in procedure did not complete", 0), 0u)
        << Status[1];
    // The half that ran stays; the session goes on working.
    EXPECT_EQ(Rows(u"SELECT k FROM t ORDER BY k"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(procedure->Params().Param(0).GetAsInteger(), 1);

    // Preparing a procedure that does not exist: 401, logged for the prepare request.
    const auto [missing, text] = Raised([&] { Procedure(u"nowhere"); });
    EXPECT_EQ(missing, 401) << text;
    EXPECT_NE(text.find("The procedure nowhere does not exist"), std::string::npos) << text;
    EXPECT_EQ(Logged(kRequestPrepareProcedure), 1);
}

TEST_F(ProcedureManagerTest, AResultCursorReachesADirectCallerOpenAndIsFreedInANestedCall) {
    Run(u"CREATE TABLE t (a INTEGER)");
    for (int i = 1; i <= 5; ++i) {
        Run(U16("INSERT INTO t VALUES (" + std::to_string(i) + ")"));
    }
    // Each activation opens its own WITH RETURN cursor before and after calling itself: the
    // caller's must be the one handed over, the callee's freed.
    Run(u"CREATE PROCEDURE upto(IN n INTEGER) BEGIN DECLARE c CURSOR WITH RETURN FOR s; "
        u"PREPARE s FROM 'SELECT a FROM t WHERE a <= ? ORDER BY a'; OPEN c USING n; "
        u"IF n > 1 THEN CALL upto(n - 1); END IF; END");
    Run(u"CREATE PROCEDURE caller(OUT rows INTEGER) BEGIN CALL upto(2); SET rows = 7; END");

    auto upto = Procedure(u"upto");
    upto->Params().Param(0).SetAsInteger(3);
    std::unique_ptr<TWDBCursor> cursor(upto->Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Column(*cursor), "1|2|3");
    cursor.reset();
    // Again: the definition holds no handle of the last run.
    upto->Params().Param(0).SetAsInteger(4);
    cursor.reset(upto->Execute());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Column(*cursor), "1|2|3|4");
    cursor.reset();

    auto caller = Procedure(u"caller");
    EXPECT_EQ(caller->Execute(), nullptr);
    EXPECT_EQ(caller->Params().Param(0).GetAsInteger(), 7);
}

TEST_F(ProcedureManagerTest, RecursiveCallsKeepTheCallersInOutValues) {
    // Each level passes a local as the INOUT argument and then appends its own n to its
    // own INOUT parameter: 7 at the top becomes 73 only when no level lost its value.
    Run(u"CREATE PROCEDURE digits(IN n INTEGER, INOUT v INTEGER) BEGIN "
        u"DECLARE x INTEGER DEFAULT 0; "
        u"IF n > 0 THEN CALL digits(n - 1, x); SET v = v * 10 + n; END IF; END");
    // The running total passed down as the callee's own parameter.
    Run(u"CREATE PROCEDURE total(IN n INTEGER, INOUT acc INTEGER) BEGIN "
        u"IF n > 0 THEN SET acc = acc + n; CALL total(n - 1, acc); END IF; END");
    struct Case {
        const char16_t* Name;
        int32_t N;
        int32_t V;
        int32_t Expected;
    };
    for (const Case& c : {Case{u"digits", 3, 7, 73}, Case{u"total", 10, 0, 55}}) {
        SCOPED_TRACE(U8(c.Name));
        auto procedure = Procedure(c.Name);
        procedure->Params().Param(0).SetAsInteger(c.N);
        procedure->Params().Param(1).SetAsInteger(c.V);
        procedure->Execute();
        EXPECT_EQ(procedure->Params().Param(1).GetAsInteger(), c.Expected);
        EXPECT_EQ(procedure->Params().Param(0).GetAsInteger(), c.N);
    }
}

TEST_F(ProcedureManagerTest, AProcedureIsHiddenFromAUserWhoMayNotExecuteIt) {
    TWDBConfigStatements statements(*Session);
    TWDBUser& user = statements.BeginCreateUser(u"u2");
    user.SetPassword(u"pw");
    statements.EndCreate(user);
    Run(u"CREATE PROCEDURE secret(OUT n INTEGER) BEGIN SET n = 42; END");
    std::pair<int32_t, std::string> hidden;
    Session->RunAsUser(u"u2", [&] { hidden = Raised([&] { Procedure(u"secret"); }); });
    EXPECT_EQ(hidden.first, 401) << hidden.second;
    EXPECT_NE(hidden.second.find("The procedure secret does not exist"), std::string::npos)
        << hidden.second;
    EXPECT_EQ(Logged(kRequestPrepareProcedure), 1);

    Run(u"GRANT EXECUTE ON PROCEDURE secret TO u2");
    Session->RunAsUser(u"u2", [&] {
        auto procedure = Procedure(u"secret");
        procedure->Execute();
        EXPECT_EQ(procedure->Params().Param(0).GetAsInteger(), 42);
    });
}

TEST_F(ProcedureManagerTest, ARoutineWhoseOwnerIsGoneRunsForNobody) {
    Run(u"CREATE TABLE t (a INTEGER)");
    Run(u"CREATE PROCEDURE orphan() BEGIN EXECUTE IMMEDIATE 'INSERT INTO t VALUES (1)'; END");
    Run(u"CREATE PROCEDURE calls_orphan() BEGIN CALL orphan(); END");
    // The catalog names an owner the configuration does not have (a database folder brought
    // over from another configuration).
    std::unique_ptr<TWDBConfigObject> item = Session->Config().Users().NewItem();
    auto& ghost = static_cast<TWDBUser&>(*item);
    ghost.SetName(u"ghost");
    auto& orphan = static_cast<TWDBRoutine&>(
        *Database().Catalog().DefaultSchema().Procedures().FindByName(u"orphan", true));
    orphan.SetOwnerUser(ghost);
    ASSERT_EQ(Session->Config().Users().FindByName(u"ghost", false), nullptr);

    const int32_t depth = Session->UserStackDepth();
    for (const char16_t* name : {u"orphan", u"calls_orphan"}) {
        SCOPED_TRACE(U8(name));
        auto procedure = Procedure(name);
        const auto [code, message] = Raised([&] { procedure->Execute(); });
        EXPECT_EQ(code, 401) << message;
        EXPECT_NE(message.find("The user ghost does not exist"), std::string::npos) << message;
        EXPECT_EQ(Session->UserStackDepth(), depth);
    }
    EXPECT_TRUE(Rows(u"SELECT a FROM t").empty());
}

// Inside a transaction a directly called procedure keeps its body's EXECUTE IMMEDIATE row write
// prepared for the next call, and the end of the transaction frees it: the table is held by
// nobody then, so it may be dropped and created again with its columns in another order, and
// the next transaction's calls write the new table by its column names.
TEST_F(ProcedureManagerTest, ADirectCallKeepsItsRowWritesOnlyWithinATransaction) {
    Run(u"CREATE TABLE a (k INTEGER, v INTEGER)");
    Run(u"CREATE PROCEDURE put(IN k INTEGER, IN v INTEGER) BEGIN "
        u"EXECUTE IMMEDIATE 'INSERT INTO a (k, v) VALUES (?, ?)' USING k, v; END");
    auto put = Procedure(u"put");
    auto calls = [&](std::initializer_list<int32_t> keys) {
        Database().StartTransaction({}, -1);
        for (const int32_t k : keys) {
            put->Params().Param(0).SetAsInteger(k);
            put->Params().Param(1).SetAsInteger(k * 10);
            put->Execute();
        }
        Database().CommitTransaction(false, false);
    };
    calls({1, 2, 3});
    EXPECT_EQ(Rows(u"SELECT k, v FROM a ORDER BY k"),
              (std::vector<std::string>{"1|10", "2|20", "3|30"}));
    auto& table = static_cast<TWDBPrivilegedConfigObject&>(
        *Database().Catalog().DefaultSchema().BaseTables().FindByName(u"a", true));
    const TWDBSchemaObjectManager* manager = Database().TableManagers().FindManager(table);
    EXPECT_TRUE(manager == nullptr || manager->UseCount() == 0);

    Run(u"DROP TABLE a");
    Run(u"CREATE TABLE a (v INTEGER, k INTEGER)");
    calls({4, 5});
    EXPECT_EQ(Rows(u"SELECT k, v FROM a ORDER BY k"), (std::vector<std::string>{"4|40", "5|50"}));
    // Outside a transaction every call prepares its statement afresh.
    put->Params().Param(0).SetAsInteger(6);
    put->Params().Param(1).SetAsInteger(60);
    put->Execute();
    EXPECT_EQ(Rows(u"SELECT k, v FROM a WHERE k = 6"), (std::vector<std::string>{"6|60"}));
}

// A stored function computes as the same expression does outside it: a numeric zero divisor
// gives NULL, an interval divided by zero raises the division error, which reaches the caller
// with its code under the call's position.
TEST_F(ProcedureManagerTest, DivisionByZeroInsideAStoredFunctionActsAsOutsideIt) {
    Run(u"CREATE TABLE t0 (a INTEGER)");
    Run(u"INSERT INTO t0 VALUES (1)");
    Run(u"CREATE FUNCTION inverse(x INTEGER) RETURNS INTEGER BEGIN RETURN 1 / x; END");
    Run(u"CREATE FUNCTION part(x INTEGER) RETURNS INTERVAL DAY "
        u"BEGIN RETURN INTERVAL '10' DAY / x; END");
    struct Case {
        const char16_t* Sql;
        std::string Expected;  // the row, or the error message's start
    };
    const Case cases[] = {
        {u"SELECT 1 / (a - 1) AS v FROM t0", "-"},
        {u"SELECT inverse(a - 1) AS v FROM t0", "-"},
        {u"SELECT 1 / 0 AS v FROM t0", "-"},
        {u"SELECT inverse(0) AS v FROM t0", "-"},
        {u"SELECT inverse(a) AS v FROM t0", "1"},
        {u"SELECT INTERVAL '10' DAY / (a - 1) AS v FROM t0",
         "WrenDB Error #1011 An error occurred with the value"},
        {u"SELECT part(a - 1) AS v FROM t0",
         "WrenDB Error #1011 An error occurred with the part routine at line 1 and column 8 (An "
         "error occurred with the value"},
        {u"SELECT part(a + 1) AS v FROM t0", "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.Sql));
        std::vector<std::string> rows;
        const auto [code, message] = Raised([&] { rows = Rows(c.Sql); });
        if (c.Expected.rfind("WrenDB", 0) == 0) {
            EXPECT_EQ(code, 1011) << message;
            EXPECT_EQ(message.rfind(c.Expected, 0), 0u) << message;
            EXPECT_NE(message.find("Division by zero"), std::string::npos) << message;
        } else {
            EXPECT_EQ(code, 0) << message;
            EXPECT_EQ(rows, std::vector<std::string>{c.Expected});
        }
    }
}

}  // namespace
}  // namespace wrendb
