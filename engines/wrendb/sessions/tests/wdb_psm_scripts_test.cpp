// SQL/PSM scripts run end to end in a database of a real local session: compiled against the
// database's catalog, prepared on the session's evaluator and run by its block executor. Each
// case logs what it did through SET LOG MESSAGE and is checked against the expected lines and,
// when it fails, the expected error.

#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_trigger.h"
#include "engines/wrendb/execution/wdb_evaluator_context.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/execution/wdb_psm_execution.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/sessions/tests/session_test_support.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using platform::text::U16;
using platform::text::U8;
using testing::SessionFixture;

// Outcome of one Run. The defaults describe a script that completed and logged nothing. Log is
// filled while the script executes, so lines written before an error are still there beside the
// error's code and message, and the cases with both a log and an error rely on that.
struct ScriptResult {
    std::vector<std::string> Log;
    int32_t Code = 0;  // 0: completed; -2: not an engine exception
    std::string Message;
    // Position reported by the engine's exception. It stays 0/0 for a completed script and for an
    // exception of another type, which carries no position to copy.
    int32_t Line = 0;
    int32_t Column = 0;
    // Taken from the evaluator's context after the run, whether the script completed or failed.
    bool Aborted = false;
};

// Base of the script tests. GoogleTest builds a new fixture object for each test, so a test starts
// with its own session and the two tables of SetUp, but several Run calls inside one test share
// the database and see the rows that earlier calls stored.
class PSMScriptTest : public SessionFixture {
protected:
    // Initialised when the fixture object is built, before SetUp. LoggedIn() can be called here
    // because the base class is already constructed by then.
    std::unique_ptr<testing::TestSession> Session = LoggedIn();
    // Refers to the manager that Session hands out in SetUp. It is not owned here and is not to be
    // deleted.
    TWDBLocalDatabaseManager* Database = nullptr;
    // Called with the prepared tree before it runs, and after it ran.
    std::function<void(TWDBExprToken*)> BeforeRun;
    // AfterRun is reached when the body ended without an exception, and it runs before Unprepare,
    // so it can still look at values held in the tree. Both hooks stay set for later Run calls of
    // the same test until they are assigned again.
    std::function<void(TWDBExprToken*)> AfterRun;

    // Opens database d and gives it two tables of the same shape, K and V INTEGER. They differ in
    // one point: K of n is NOT NULL, which lets a test provoke error 1004 by inserting a NULL key
    // into n, while t takes any key, duplicates included.
    void SetUp() override {
        auto& entry = AddDatabase(*Session, u"d", Path + u"/d");
        Database = &Session->GetDatabaseManager(entry);
        Database->OpenDatabase(1);
        TWDBCatalog& catalog = Database->Catalog();
        // The table definitions are added between BeginUpdate and EndUpdate of the catalog
        // manager. AddTrigger and the USE test follow the same pattern for their own changes.
        Database->CatalogManager().BeginUpdate();
        for (std::u16string name : {u"t", u"n"}) {
            std::unique_ptr<TWDBConfigObject> item = catalog.DefaultSchema().BaseTables().NewItem();
            auto& table = static_cast<TWDBBaseTable&>(*item);
            table.SetName(name);
            // The number is requested inside the loop, after the previous table has been added to
            // the catalog, so the second request is made against a catalog that already holds the
            // first table.
            table.SetTableNumber(catalog.GetFreeTableNumber());
            table.AddRowIDColumn();
            table.AddColumn(u"K", TWDBDataType::Integer).SetNotNull(name == u"n");
            table.AddColumn(u"V", TWDBDataType::Integer);
            // Ownership of the new table moves into the schema here. The reference called table
            // was taken from item, so all the settings are made before this line and it is not
            // used afterwards.
            catalog.DefaultSchema().BaseTables().Add(std::move(item));
        }
        Database->CatalogManager().EndUpdate();
    }

    // Runs "SCRIPT <body>"; OnStep, when set, becomes the context's statement hook.
    ScriptResult Run(const std::string& body,
                     std::function<void(TWDBEvaluatorContext&)> setup = nullptr) {
        // Compiles, prepares and executes the body, and turns an exception derived from
        // std::exception into fields of the result, so tests compare values instead of catching.
        // The stages are compile under a catalog read, Prepare, RestoreDatabase, BeforeRun,
        // execution, AfterRun. A failure in any of them skips the rest but still reaches the
        // clean-up at the end.
        ScriptResult result;
        TWDBDatabaseScript script;
        script.SetCatalog(&Database->Catalog());
        script.SetUser(Session->CurrentUser());
        script.SetText(U16("SCRIPT " + body));
        TWDBLocalExprEvaluator& evaluator = Session->Evaluator();
        TWDBEvaluatorContext context;
        context.SetDatabase(Database);
        // Captures the local result by reference. That holds because the context is popped again
        // before Run returns.
        context.OnLogMessage = [&](const std::u16string& text) { result.Log.push_back(U8(text)); };
        // Setup receives the context before it is pushed, so its OnStep, OnProgress and similar
        // callbacks are in place from the first statement on.
        if (setup) {
            setup(context);
        }
        // The value returned here has to go back through PopContext. Without that pair the
        // session's evaluator would be left working with a context that is local to this function.
        auto previous = evaluator.PushContext(context);
        // Declared outside the try because the clean-up below needs it. It stays null when Compile
        // throws, since it is assigned after that.
        TWDBExprToken* root = nullptr;
        try {
            // The catalog read covers compilation alone. It is released by hand on both paths, and
            // on the normal path before Prepare, so the body's own statements do not run inside
            // it.
            Database->CatalogManager().BeginRead();
            try {
                script.Compile();
            } catch (...) {
                // Ends the read and rethrows into the outer try, which records a compile error in
                // the same way as an error at run time.
                Database->CatalogManager().EndRead();
                throw;
            }
            Database->CatalogManager().EndRead();
            root = script.Token();
            // Inside the outer try as well, so an error raised while preparing also ends up in the
            // result.
            evaluator.Prepare(root);
            // Preparing ran the USE statements; the body starts in the default database.
            evaluator.Context()->RestoreDatabase();
            if (BeforeRun) {
                BeforeRun(root);
            }
            evaluator.ExecuteRoutineBody(root);
            if (AfterRun) {
                AfterRun(root);
            }
        } catch (const EWDBException& e) {
            // The engine's exception has its own handler, placed first, because the general one
            // below would keep the text but lose the code and the position.
            result.Code = e.ErrorCode();
            result.Message = e.what();
            result.Line = e.ErrorLine();
            result.Column = e.ErrorColumn();
        } catch (const std::exception& e) {
            // Marks a failure that did not come from the engine, so a test can tell it from a
            // completed script (0) and from an engine error code.
            result.Code = -2;
            result.Message = e.what();
        }
        // Read before PopContext, for after it the evaluator's current context is no longer the
        // one this script ran in.
        result.Aborted = evaluator.Context()->Aborted;
        // Reached after success and after either handler. The tree is unprepared while its context
        // is still current and while script, from which root was obtained, is still alive; the
        // context is popped after that.
        evaluator.Unprepare(root);
        evaluator.PopContext(std::move(previous));
        return result;
    }
};

// Joins log lines so that a whole run compares against one literal: {"a", "d"} gives "a|d" and no
// lines give "". The separator depends on the joined text so far, so an empty first line adds
// nothing, and {"", "a"} gives "a".
std::string Lines(const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& line : lines) {
        joined += (joined.empty() ? "" : "|") + line;
    }
    return joined;
}

// One row drives one run of PSMFlowTest. The flow and the exception tables share this type, so
// both are judged by the same rules: the log is compared for all rows, the message for those with
// a nonzero Code.
struct ScriptCase {
    const char* Name;
    const char* Body;
    const char* Log;      // the logged lines joined by '|'
    int32_t Code;         // 0 when the script completes
    const char* Message;  // the exception's message (prefix included) when Code != 0
};

// Loops, branches, declarations and ABORT, shown by which lines get logged. Some results need a
// trace. ITERATE in a REPEAT goes on to the UNTIL test, so i reaches 2 and the loop ends. An array
// declared with 3 elements, of which x[2] was set to 7 + 7, has cardinality 2. SET i = 5, s =
// 'toolong' assigns from left to right, so i is already 5 when s fails.
const ScriptCase kFlowCases[] = {
    {"LeaveOfAnOuterLabelEndsTheInnerListsOneByOne",
     "BEGIN DECLARE i INTEGER DEFAULT 0; outer: BEGIN inner: BEGIN "
     "SET LOG MESSAGE TO 'a'; LEAVE outer; SET LOG MESSAGE TO 'b'; END; "
     "SET LOG MESSAGE TO 'c'; END; SET LOG MESSAGE TO 'd'; END",
     "a|d", 0, ""},
    {"LeaveOfTheLoopsOwnLabelEndsAfterTheFirstPass",
     "BEGIN DECLARE i INTEGER DEFAULT 0; l: LOOP SET i = i + 1; LEAVE l; END LOOP; "
     "SET LOG MESSAGE TO CAST(i AS VARCHAR(10)); END",
     "1", 0, ""},
    {"LeaveOfAnOuterLabelPassesOutOfTheLoop",
     "BEGIN b: BEGIN LOOP SET LOG MESSAGE TO 'in'; LEAVE b; END LOOP; "
     "SET LOG MESSAGE TO 'after loop'; END; SET LOG MESSAGE TO 'end'; END",
     "in|end", 0, ""},
    {"WhileEndingEachPassWithIterateStillEnds",
     "BEGIN DECLARE i INTEGER DEFAULT 0; w: WHILE i < 3 DO SET i = i + 1; "
     "SET LOG MESSAGE TO CAST(i AS VARCHAR(10)); ITERATE w; SET LOG MESSAGE TO 'never'; "
     "END WHILE; END",
     "1|2|3", 0, ""},
    // The INSERT's parameters are input/output: a value stored otherwise than given (a float
    // in an integer column) comes back into its variable, run after run.
    {"ExecuteImmediateGivesTheStoredValuesBackToItsVariables",
     "BEGIN DECLARE f FLOAT; DECLARE i INTEGER DEFAULT 0; WHILE i < 2 DO SET i = i + 1; "
     "SET f = 2.75; EXECUTE IMMEDIATE 'INSERT INTO t (K, V) VALUES (?, ?)' USING i, f; "
     "SET LOG MESSAGE TO CAST(i AS VARCHAR(10)) + ' ' + CAST(f AS VARCHAR(10)); END WHILE; END",
     "1 2|2 2", 0, ""},
    {"WhileWithANullConditionRunsNothing",
     "BEGIN DECLARE i INTEGER; WHILE i < 3 DO SET LOG MESSAGE TO 'x'; END WHILE; "
     "SET LOG MESSAGE TO 'done'; END",
     "done", 0, ""},
    {"RepeatRunsOnceAndRepeatsOnANullUntil",
     "BEGIN DECLARE i INTEGER DEFAULT 0; r: REPEAT SET i = i + 1; "
     "SET LOG MESSAGE TO CAST(i AS VARCHAR(10)); UNTIL CASE WHEN i < 3 THEN NULL ELSE TRUE END "
     "END REPEAT; END",
     "1|2|3", 0, ""},
    {"RepeatWithIterateTestsTheCondition",
     "BEGIN DECLARE i INTEGER DEFAULT 0; r: REPEAT SET i = i + 1; ITERATE r; UNTIL i >= 2 "
     "END REPEAT; SET LOG MESSAGE TO CAST(i AS VARCHAR(10)); END",
     "2", 0, ""},
    {"LoopWithIterateAndLeave",
     "BEGIN DECLARE i INTEGER DEFAULT 0; l: LOOP SET i = i + 1; IF i < 4 THEN ITERATE l; "
     "END IF; LEAVE l; END LOOP; SET LOG MESSAGE TO CAST(i AS VARCHAR(10)); END",
     "4", 0, ""},
    {"IfWithElseAndATrueFirstConditionRunsOnlyTheFirst",
     "BEGIN IF 1 = 1 THEN SET LOG MESSAGE TO 'first'; ELSEIF 2 = 2 THEN "
     "SET LOG MESSAGE TO 'second'; ELSE SET LOG MESSAGE TO 'else'; END IF; END",
     "first", 0, ""},
    {"IfFallsToElse",
     "BEGIN IF 1 = 2 THEN SET LOG MESSAGE TO 'first'; ELSE SET LOG MESSAGE TO 'else'; END IF; "
     "END",
     "else", 0, ""},
    {"CaseWithoutMatchAndElseRunsNothing",
     "BEGIN DECLARE i INTEGER DEFAULT 5; CASE i WHEN 1 THEN SET LOG MESSAGE TO 'one'; "
     "WHEN 2 THEN SET LOG MESSAGE TO 'two'; END CASE; SET LOG MESSAGE TO 'end'; END",
     "end", 0, ""},
    {"SearchedCaseTakesTheFirstTrueBranch",
     "BEGIN DECLARE i INTEGER DEFAULT 2; CASE WHEN i > 5 THEN SET LOG MESSAGE TO 'big'; "
     "WHEN i > 1 THEN SET LOG MESSAGE TO 'mid'; ELSE SET LOG MESSAGE TO 'small'; END CASE; END",
     "mid", 0, ""},
    {"DefaultsAndArrays",
     "BEGIN DECLARE a, b INTEGER DEFAULT 7; DECLARE x INTEGER ARRAY[3]; SET x[2] = a + b; "
     "SET LOG MESSAGE TO CAST(x[2] AS VARCHAR(10)); SET LOG MESSAGE TO "
     "CAST(CARDINALITY(x) AS VARCHAR(10)); END",
     "14|2", 0, ""},
    {"AnInnerDeclarationHidesNothingOutside",
     "BEGIN DECLARE i INTEGER DEFAULT 1; BEGIN DECLARE j INTEGER DEFAULT 2; SET i = i + j; END; "
     "SET LOG MESSAGE TO CAST(i AS VARCHAR(10)); END",
     "3", 0, ""},
    {"AFailingAssignmentKeepsTheEarlierOnes",
     "BEGIN DECLARE i INTEGER DEFAULT 0; DECLARE s VARCHAR(2); "
     "BEGIN SET i = 5, s = 'toolong'; EXCEPTION SET LOG MESSAGE TO "
     "CAST(i AS VARCHAR(10)); END; END",
     "5", 0, ""},
    {"AbortSetsAborted",
     "BEGIN ABORT; SET LOG MESSAGE TO CAST(ABORTED() AS VARCHAR(10)); END", "TRUE", 0, ""},
};

const ScriptCase kExceptionCases[] = {
    {"FinallyRunsAfterCompletion",
     "BEGIN BEGIN SET LOG MESSAGE TO 'body'; FINALLY SET LOG MESSAGE TO 'finally'; END; "
     "SET LOG MESSAGE TO 'after'; END",
     "body|finally|after", 0, ""},
    {"FinallyRunsAsAnExceptionPassesAndTheExceptionGoesOn",
     "BEGIN BEGIN SET LOG MESSAGE TO 'body'; RAISE ERROR CODE 10001 MESSAGE 'boom'; "
     "SET LOG MESSAGE TO 'never'; FINALLY SET LOG MESSAGE TO 'finally'; END; "
     "SET LOG MESSAGE TO 'never'; END",
     "body|finally", 10001, "boom"},
    {"ALoopLeftThroughAFinallyBlockEnds",
     "BEGIN DECLARE i INTEGER DEFAULT 0; l: LOOP BEGIN SET i = i + 1; LEAVE l; "
     "FINALLY SET LOG MESSAGE TO 'finally'; END; END LOOP; "
     "SET LOG MESSAGE TO CAST(i AS VARCHAR(10)); END",
     "finally|1", 0, ""},
    {"FinallysOwnLeaveReplacesTheBlocksFlow",
     "BEGIN a: BEGIN b: BEGIN LEAVE b; FINALLY LEAVE a; END; SET LOG MESSAGE TO 'never'; END; "
     "SET LOG MESSAGE TO 'end'; END",
     "end", 0, ""},
    {"RaiseErrorGivesItsCodeAndExactlyItsMessage",
     "BEGIN RAISE ERROR CODE 10000 MESSAGE 'x'; END", "", 10000, "x"},
    {"RaiseErrorUnderTenThousandTakesThePrefix",
     "BEGIN RAISE ERROR CODE 1011 MESSAGE 'bad'; END", "", 1011, "WrenDB Error #1011 bad"},
    {"ExceptionListSeesCodeAndUnprefixedText",
     "BEGIN BEGIN RAISE ERROR CODE 1011 MESSAGE 'bad value'; EXCEPTION "
     "SET LOG MESSAGE TO CAST(ERRORCODE() AS VARCHAR(10)) + ':' + ERRORMSG(); END; END",
     "1011:bad value", 0, ""},
    {"APlainRaiseReRaisesTheHandledException",
     "BEGIN DECLARE i INTEGER DEFAULT 1; BEGIN DECLARE j INTEGER DEFAULT 2; "
     "RAISE ERROR CODE 10002 MESSAGE 'inner'; EXCEPTION SET LOG MESSAGE TO 'handled'; RAISE; "
     "SET LOG MESSAGE TO 'never'; END; END",
     "handled", 10002, "inner"},
    {"APlainRaiseInsideANestedBranchReRaises",
     "BEGIN BEGIN RAISE ERROR CODE 10003 MESSAGE 'deep'; EXCEPTION IF 1 = 1 THEN RAISE; END IF; "
     "SET LOG MESSAGE TO 'never'; END; END",
     "", 10003, "deep"},
    {"AnEndedHandlerRestoresTheOuterException",
     "BEGIN BEGIN RAISE ERROR CODE 10004 MESSAGE 'outer'; EXCEPTION "
     "BEGIN RAISE ERROR CODE 10005 MESSAGE 'inner'; EXCEPTION "
     "SET LOG MESSAGE TO ERRORMSG(); END; SET LOG MESSAGE TO ERRORMSG(); RAISE; END; END",
     "inner|outer", 10004, "outer"},
    {"AnExceptionInAHandlerPropagatesOutward",
     "BEGIN BEGIN BEGIN RAISE ERROR CODE 10006 MESSAGE 'a'; EXCEPTION "
     "RAISE ERROR CODE 10007 MESSAGE 'b'; END; EXCEPTION SET LOG MESSAGE TO ERRORMSG(); END; END",
     "b", 0, ""},
    {"AnEngineErrorOfAStatementIsHandled",
     "BEGIN DECLARE s VARCHAR(2); BEGIN SET s = 'abc'; EXCEPTION "
     "SET LOG MESSAGE TO CAST(ERRORCODE() AS VARCHAR(10)); END; END",
     "1011", 0, ""},
    {"ExecuteImmediateKeepsTheErrorCodeUnderItsPosition",
     "BEGIN\nEXECUTE IMMEDIATE 'INSERT INTO n (K) VALUES (NULL)'; END", "", 1004,
     "WrenDB Error #1004 An error occurred with the statement at line 2 and column 19 "
     "(The column K in the table n cannot be NULL)"},
    {"FetchOnAnUnopenedCursor",
     "BEGIN\n DECLARE c CURSOR FOR s;\n DECLARE i INTEGER;\n"
     "  FETCH FROM c INTO i; END",
     "", 1000,
     "WrenDB Error #1000 An error occurred with the cursor c at line 4 and column 3 "
     "(An attempt was made to access a closed cursor)"},
    {"ExecuteOfAnUnpreparedStatement",
     "BEGIN DECLARE s STATEMENT;\n\n EXECUTE s; END", "", 900,
     "WrenDB Error #900 An error occurred with the statement at line 3 and column 10 "
     "(An attempt was made to execute the unprepared statement s)"},
    {"ACompileErrorOfPrepareCarriesItsPosition",
     "BEGIN DECLARE s STATEMENT;\n PREPARE s FROM 'SELECT * FROM missing'; END", "", 0, ""},
};

// Six rows (K 1..6, V = 10 K) through EXECUTE IMMEDIATE with arguments, then c opened over them
// in key order; k and v take fetched values.
std::string OverSixRows(const std::string& statements) {
    return "BEGIN DECLARE i INTEGER DEFAULT 1; DECLARE k, v, n, m INTEGER; DECLARE c CURSOR FOR s; "
           "DECLARE u STATEMENT; DECLARE w CURSOR FOR ws; DECLARE r CURSOR FOR q; "
           "WHILE i <= 6 DO EXECUTE IMMEDIATE 'INSERT INTO t (K, V) VALUES (?, ?)' "
           "USING i, i * 10; SET i = i + 1; END WHILE; "
           "PREPARE s FROM 'SELECT K, V FROM t ORDER BY K'; OPEN c; " +
           statements + " END";
}

// Logs "count/sum of V" of t.
constexpr const char* kLogTotals =
    "PREPARE q FROM 'SELECT COUNT(*), SUM(V) FROM t'; OPEN r; FETCH FIRST FROM r INTO n, m; "
    "SET LOG MESSAGE TO CAST(n AS VARCHAR(10)) + '/' + CAST(m AS VARCHAR(10));";

// Logs k after a fetch. The CASE is there because k has no default and stays NULL until a fetch
// fills it; with it, an unfilled target shows as the word null in the log.
constexpr const char* kLogK =
    "SET LOG MESSAGE TO CASE WHEN k IS NULL THEN 'null' ELSE CAST(k AS VARCHAR(10)) END;";

// Statements is a std::string because rows are put together from the shared logging snippets at
// start-up. Those snippets are constexpr, so they are ready before this table is built. There is
// no error code here: the message alone decides, and it contains the code.
struct CursorCase {
    const char* Name;
    std::string Statements;
    const char* Log;
    const char* Message;  // empty when the script completes
};

// Positions, cursor changes and transactions over the six rows. In the NEXT loop m keeps the
// previous k, so a fetch past the end leaves k = m and stops it after 123456. For 6/1141, w covers
// keys 3 to 6: row 3 goes from 30 to 1000, row 4 (40) is deleted and (7, 1) is added, so 210 - 30
// + 1000 - 40 + 1 = 1141. After the rollback the totals are 6/210 again; the committed delete
// leaves 10 + 20 + 30 = 60 in 3 rows.
const CursorCase kCursorCases[] = {
    {"RelativeMinusTwoFromTheFifthRowGivesTheThird",
     std::string("FETCH ABSOLUTE 5 FROM c INTO k; ") + kLogK + "FETCH RELATIVE (-2) FROM c INTO k;" +
         kLogK,
     "5|3", ""},
    {"FirstNextLastPrior",
     std::string("FETCH FIRST FROM c INTO k; ") + kLogK + "FETCH NEXT FROM c INTO k;" + kLogK +
         "FETCH LAST FROM c INTO k;" + kLogK + "FETCH PRIOR FROM c INTO k;" + kLogK,
     "1|2|6|5", ""},
    {"AbsoluteOneEqualsFirst",
     std::string("FETCH LAST FROM c INTO k; FETCH ABSOLUTE 1 FROM c INTO k; ") + kLogK, "1", ""},
    {"RelativeTenNearTheEndStopsAtTheEnd",
     std::string("FETCH ABSOLUTE 5 FROM c INTO k; FETCH RELATIVE 10 FROM c INTO k; ") + kLogK,
     "6", ""},
    {"RelativeZeroStays",
     std::string("FETCH ABSOLUTE 4 FROM c INTO k; FETCH RELATIVE 0 FROM c INTO k; ") + kLogK, "4",
     ""},
    // A cursor opens before its first row; NEXT and PRIOR off either end fetch nothing and
    // leave the targets as they were.
    {"NextAfterOpenGivesTheFirstRow",
     std::string("FETCH NEXT FROM c INTO k; ") + kLogK + "FETCH NEXT FROM c INTO k;" + kLogK +
         "FETCH FROM c INTO k;" + kLogK,
     "1|2|2", ""},
    {"AFetchWithoutOrientationAfterOpenGivesTheFirstRow",
     std::string("FETCH FROM c INTO k; ") + kLogK + "FETCH NEXT FROM c INTO k;" + kLogK, "1|2", ""},
    {"RelativeAfterOpenCountsFromBeforeTheFirstRow",
     std::string("FETCH RELATIVE 2 FROM c INTO k; ") + kLogK, "2", ""},
    {"ALoopOfNextSeesEveryRowOnceAndEndsWhenTheTargetsStay",
     "SET n = 0; SET k = 0; REPEAT SET m = k; FETCH NEXT FROM c INTO k; "
     "IF k <> m THEN SET n = n * 10 + k; END IF; UNTIL k = m END REPEAT; "
     "SET LOG MESSAGE TO CAST(n AS VARCHAR(10));",
     "123456", ""},
    {"NextPastTheEndLeavesTheTargetsAndPriorComesBack",
     std::string("FETCH LAST FROM c INTO k; SET k = 0; FETCH NEXT FROM c INTO k; ") + kLogK +
         "FETCH NEXT FROM c INTO k; " + kLogK + "FETCH PRIOR FROM c INTO k; " + kLogK +
         "FETCH PRIOR FROM c INTO k; " + kLogK,
     "0|0|6|5", ""},
    {"PriorBeforeTheStartLeavesTheTargetsAndNextComesBack",
     std::string("FETCH FIRST FROM c INTO k; SET k = 0; FETCH PRIOR FROM c INTO k; ") + kLogK +
         "FETCH PRIOR FROM c INTO k; " + kLogK + "FETCH NEXT FROM c INTO k; " + kLogK,
     "0|0|1", ""},
    {"PriorRightAfterOpenStaysBeforeTheFirstRow",
     std::string("SET k = 0; FETCH PRIOR FROM c INTO k; ") + kLogK + "FETCH NEXT FROM c INTO k; " +
         kLogK,
     "0|1", ""},
    {"ReopeningStartsBeforeTheFirstRowAgain",
     std::string("FETCH LAST FROM c INTO k; FETCH NEXT FROM c INTO k; OPEN c; ") +
         "FETCH NEXT FROM c INTO k; " + kLogK,
     "1", ""},
    {"NextOnAnEmptyCursorFetchesNothing",
     std::string("PREPARE ws FROM 'SELECT * FROM t WHERE K > 10'; OPEN w; SET k = 0; ") +
         "FETCH NEXT FROM w INTO k; " + kLogK + "FETCH PRIOR FROM w INTO k; " + kLogK,
     "0|0", ""},
    {"NamedColumnsGoToTheirTargets",
     "FETCH ABSOLUTE 2 FROM c ('V', 'K') INTO v, k; SET LOG MESSAGE TO CAST(v AS VARCHAR(10)) + "
     "'/' + CAST(k AS VARCHAR(10));",
     "20/2", ""},
    {"AClosedCursorCannotBeFetched", "CLOSE c; CLOSE c;\n FETCH NEXT FROM c INTO k;", "",
     "WrenDB Error #1000 An error occurred with the cursor c at line 2 and column 2 (An attempt "
     "was made to access a closed cursor)"},
    {"APreparedStatementRunsWithItsArguments",
     "PREPARE u FROM 'DELETE FROM t WHERE K > ?'; EXECUTE u USING 4; "
     "OPEN c; FETCH LAST FROM c INTO k;" + std::string(kLogK) +
         "UNPREPARE u;\n EXECUTE u;",
     "4",
     "WrenDB Error #900 An error occurred with the statement at line 2 and column 10 (An "
     "attempt was made to execute the unprepared statement u)"},
    {"CursorRowsAreUpdatedDeletedAndInserted",
     std::string("PREPARE ws FROM 'SELECT * FROM t WHERE K > 2'; OPEN w; ") +
         "FETCH FIRST FROM w INTO k; UPDATE w SET 'V' = 1000; FETCH NEXT FROM w INTO k; "
         "DELETE FROM w; INSERT INTO w ('K', 'V') VALUES (7, 1); " + kLogTotals,
     "6/1141", ""},
    {"AFailingCursorUpdateLeavesTheRow",
     std::string("PREPARE ws FROM 'SELECT * FROM t'; OPEN w; FETCH FIRST FROM w INTO k; ") +
         "BEGIN UPDATE w SET 'V' = 5, 'K' = 'x'; EXCEPTION SET LOG MESSAGE TO "
         "CAST(ERRORCODE() AS VARCHAR(10)); END; " + kLogTotals,
     "1011|6/210", ""},
    {"ACursorWithoutActiveRowCannotBeChanged",
     "PREPARE ws FROM 'SELECT * FROM t WHERE K > 10'; OPEN w;\n DELETE FROM w;", "",
     "WrenDB Error #1000 An error occurred with the cursor w at line 2 and column 2 (The cursor "
     "has no active row)"},
    {"TransactionsStartCommitAndRollBack",
     std::string("START TRANSACTION ON TABLES 't' TIMEOUT 1000; ") +
         "EXECUTE IMMEDIATE 'DELETE FROM t WHERE K > 3'; EXECUTE IMMEDIATE 'UPDATE t SET V = 0'; "
         "EXECUTE IMMEDIATE 'INSERT INTO t (K, V) VALUES (9, 9)'; ROLLBACK; " + kLogTotals +
         "CLOSE r; START TRANSACTION ON TABLES 't' TIMEOUT 1000; "
         "EXECUTE IMMEDIATE 'DELETE FROM t WHERE K > 3'; COMMIT; " + kLogTotals +
         "START TRANSACTION; ROLLBACK; START TRANSACTION; COMMIT NO FLUSH;",
     "6/210|3/60", ""},
    {"ExecuteImmediateOfAQueryDropsItsCursor",
     "EXECUTE IMMEDIATE 'SELECT * FROM t'; FETCH FIRST FROM c INTO k;" + std::string(kLogK), "1",
     ""},
};

// Adds the CursorCase parameter to the script fixture, so each row of the table runs as a separate
// test on a newly made database.
class PSMCursorTest : public PSMScriptTest, public ::testing::WithParamInterface<CursorCase> {};

// Log and message are both compared for all rows. A completed script leaves the message empty,
// which matches the empty Message of the rows that expect success.
TEST_P(PSMCursorTest, FetchesAsExpected) {
    const CursorCase& c = GetParam();
    ScriptResult result = Run(OverSixRows(c.Statements));
    EXPECT_EQ(Lines(result.Log), c.Log) << result.Code;
    EXPECT_EQ(result.Message, c.Message);
}

INSTANTIATE_TEST_SUITE_P(Cursors, PSMCursorTest, ::testing::ValuesIn(kCursorCases),
                         [](const ::testing::TestParamInfo<CursorCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and wants them unique within the suite, so a new row needs a
                             // Name that follows this.
                             return std::string(info.param.Name);
                         });

// Searches depth first and tests a token before its children, so the outermost, first match is
// returned. Child slots may be null, which is why null is accepted and simply ends that branch.
// The result points into the tree and is valid only as long as the tree is.
TWDBExprToken* FindStatement(TWDBExprToken* token, uint16_t id) {
    if (token == nullptr) {
        return nullptr;
    }
    if (token->Kind() == tk::PSMStatement && token->SubKind() == id) {
        return token;
    }
    for (int32_t i = 0; i < token->ItemCount(); ++i) {
        if (TWDBExprToken* found = FindStatement(token->Item(i), id)) {
            return found;
        }
    }
    return nullptr;
}

// Same search as FindStatement, but for the declaration of a cursor. Names are compared exactly,
// so the caller has to give the name in the case in which the tree holds it.
TWDBExprToken* FindCursor(TWDBExprToken* token, std::u16string_view name) {
    if (token == nullptr) {
        return nullptr;
    }
    if (token->Kind() == tk::CursorDeclaration && token->Name() == name) {
        return token;
    }
    for (int32_t i = 0; i < token->ItemCount(); ++i) {
        if (TWDBExprToken* found = FindCursor(token->Item(i), name)) {
            return found;
        }
    }
    return nullptr;
}

// Triggers of the fixture's tables whose bodies run through the block executor.
class PSMTriggerTest : public PSMScriptTest {
protected:
    // Adds a trigger to an existing table in one catalog update. Call it before Run, not from a
    // hook, so that the trigger is part of the catalog when the script is compiled. The table must
    // exist, because the result of FindByName is dereferenced directly.
    void AddTrigger(std::u16string_view tableName, std::u16string_view name, int32_t time,
                    int32_t type, const std::string& body) {
        Database->CatalogManager().BeginUpdate();
        TWDBCatalog& catalog = Database->Catalog();
        auto& table = static_cast<TWDBBaseTable&>(
            *catalog.DefaultSchema().BaseTables().FindByName(tableName, true));
        std::unique_ptr<TWDBConfigObject> item = table.Triggers().NewItem();
        auto& trigger = static_cast<TWDBTrigger&>(*item);
        trigger.SetName(name);
        trigger.SetActionTime(time);
        trigger.SetActionType(type);
        // Builds the full trigger text, for example TRIGGER "before" BEGIN ... END. The double
        // quotes make the name a delimited identifier, so names that are also SQL words can be
        // used.
        trigger.Body().SetText(u"TRIGGER \"" + std::u16string(name) + u"\" " + U16(body));
        // The table takes over the trigger here, so its name, time, type and body are all set
        // before this line.
        table.Triggers().Add(std::move(item));
        Database->CatalogManager().EndUpdate();
    }
    // "K/V" of every row of the table in key order, through a cursor in a script.
    std::string Rows(const std::string& table) {
        // Counts the rows first and then fetches by absolute position, because a fetch past the
        // end raises no error and leaves the targets alone, so it could not end the loop clearly.
        // An empty table gives n = 0 and thus "". A NULL V is written as null, as in "8/null".
        return Lines(Run("BEGIN DECLARE i INTEGER DEFAULT 0; DECLARE k, v, n INTEGER; "
                         "DECLARE r CURSOR FOR q; DECLARE c CURSOR FOR s; "
                         "PREPARE q FROM 'SELECT COUNT(*) FROM " + table + "'; OPEN r; "
                         "FETCH FIRST FROM r INTO n; "
                         "PREPARE s FROM 'SELECT K, V FROM " + table + " ORDER BY K'; OPEN c; "
                         "WHILE i < n DO FETCH ABSOLUTE (i + 1) FROM c INTO k, v; "
                         "SET LOG MESSAGE TO CAST(k AS VARCHAR(10)) + '/' + "
                         "COALESCE(CAST(v AS VARCHAR(10)), 'null'); SET i = i + 1; "
                         "END WHILE; END")
                         .Log);
    }
};

// Three triggers act together. Key 1 is stored with V 10. Key 99 is dropped by ABORT without
// failing the script. Key 2 is stored with 20 and then updated to 7, and that update makes the
// AFTER trigger put 100/100 into n.
TEST_F(PSMTriggerTest, BodiesSetNewRowAbortRetryAndSeeTheOperation) {
    AddTrigger(u"t", u"before", kTriggerBefore, kTriggerInsert,
               "BEGIN IF NEWROW.K = 99 THEN ABORT; END IF; SET NEWROW.V = NEWROW.K * 10; END");
    AddTrigger(u"t", u"after", kTriggerAfter, kTriggerUpdate,
               "BEGIN IF OPERATION() = 'Update' THEN "
               "EXECUTE IMMEDIATE 'INSERT INTO n (K, V) VALUES (100, 100)'; END IF; END");
    // Handles the NOT NULL error of n's key, code 1004. RETRY ends the trigger body and the insert
    // is tried again with key -1; had the body gone on after RETRY, the row would show -2 instead.
    AddTrigger(u"n", u"error", kTriggerError, kTriggerInsert,
               "BEGIN IF ERRORCODE() = 1004 AND NEWROW.K IS NULL THEN SET NEWROW.K = -1; "
               "RETRY; SET NEWROW.K = -2; END IF; END");
    ScriptResult result = Run(
        "BEGIN EXECUTE IMMEDIATE 'INSERT INTO t (K) VALUES (1)'; "
        "EXECUTE IMMEDIATE 'INSERT INTO t (K) VALUES (99)'; "
        "EXECUTE IMMEDIATE 'INSERT INTO t (K) VALUES (2)'; "
        "EXECUTE IMMEDIATE 'UPDATE t SET V = 7 WHERE K = 2'; "
        "EXECUTE IMMEDIATE 'INSERT INTO n (K, V) VALUES (NULL, 5)'; END");
    // An ASSERT, because the row comparisons below would only repeat a failure of the script in a
    // less readable form.
    ASSERT_EQ(result.Code, 0) << result.Message;
    EXPECT_EQ(Rows("t"), "1/10|2/7");
    EXPECT_EQ(Rows("n"), "-1/5|100/100");
}

// A USING variable whose value the statement left alone keeps it; one the statement stored
// otherwise (here a BEFORE trigger's change, of the variable's own type) gets the stored value,
// run after run.
TEST_F(PSMTriggerTest, ExecuteImmediateGivesBackWhatTheStatementChanged) {
    // Changes V before the row is stored, so the stored value differs from the one passed in
    // although the types are equal.
    AddTrigger(u"t", u"tenfold", kTriggerBefore, kTriggerInsert,
               "BEGIN SET NEWROW.V = NEWROW.V * 10; END");
    // Each pass sets v back to 3 and gets 30 returned, while k comes back as it was. Without the
    // reset the second pass would pass in 30 and log 300. The k that is unchanged by the insert is
    // also what lets the loop end at 2.
    ScriptResult result =
        Run("BEGIN DECLARE k INTEGER DEFAULT 0; DECLARE v INTEGER; WHILE k < 2 DO "
            "SET k = k + 1; SET v = 3; "
            "EXECUTE IMMEDIATE 'INSERT INTO t (K, V) VALUES (?, ?)' USING k, v; "
            "SET LOG MESSAGE TO CAST(k AS VARCHAR(10)) + ' ' + CAST(v AS VARCHAR(10)); "
            "END WHILE; END");
    ASSERT_EQ(result.Code, 0) << result.Message;
    EXPECT_EQ(Lines(result.Log), "1 30|2 30");
}

TEST_F(PSMTriggerTest, ARecursiveActivationKeepsItsCallersVariables) {
    // Each insert inserts the next key from its BEFORE trigger, then stores its own x: a nested
    // activation that overwrote the caller's x would leave 3 everywhere.
    AddTrigger(u"t", u"nest", kTriggerBefore, kTriggerInsert,
               "BEGIN DECLARE x INTEGER DEFAULT NEWROW.K; IF x < 3 THEN "
               "EXECUTE IMMEDIATE 'INSERT INTO t (K) VALUES (?)' USING x + 1; END IF; "
               "SET NEWROW.V = x; END");
    // Key 1 fires the trigger, which inserts key 2, which inserts key 3, where x < 3 is false and
    // the nesting ends. The activations then finish from the inside out, each writing its own x
    // into V.
    ScriptResult result = Run("BEGIN EXECUTE IMMEDIATE 'INSERT INTO t (K) VALUES (1)'; END");
    ASSERT_EQ(result.Code, 0) << result.Message;
    EXPECT_EQ(Rows("t"), "1/1|2/2|3/3");
}

// A DEFAULT of a trigger row's column gives each variable what an assignment from the column
// gives: the column of the variable's own type copied (not shared: v is changed, w keeps the
// column), converted for another type, NULL kept, too long for a text refused; NEWROW's and
// OLDROW's alike. K 7, 8 and NULL V; then 12345 into VARCHAR(4).
TEST_F(PSMTriggerTest, DefaultsOfTriggerRowColumnsGiveWhatAnAssignmentGives) {
    // Gives each variable its own decimal place in V, so a wrong one can be recognised. For K 7
    // and V 2: 2 * 100000 + 7 * 1000 + 7 * 100 + 70 + 7 * 10000 + 5 - 5 = 277770. For K 8 and a
    // NULL V, w counts as -1: -100000 + 8000 + 800 + 80 + 80000 = -11120. Setting k to 0 after
    // copying it to a shows that a and NEWROW.K do not depend on k.
    AddTrigger(u"t", u"copy", kTriggerBefore, kTriggerInsert,
               "BEGIN DECLARE k INTEGER DEFAULT NEWROW.K; DECLARE b BIGINT DEFAULT NEWROW.K; "
               "DECLARE f FLOAT DEFAULT NEWROW.K; DECLARE s VARCHAR(4) DEFAULT NEWROW.K; "
               "DECLARE v, w INTEGER DEFAULT NEWROW.V; DECLARE a INTEGER; "
               "SET v = 5; SET a = k; SET k = 0; "
               "SET NEWROW.V = COALESCE(w, -1) * 100000 + a * 1000 + b * 100 + "
               "CAST(f * 10 AS INTEGER) + CAST(s AS INTEGER) * 10000 + v - 5; END");
    ScriptResult result =
        Run("BEGIN EXECUTE IMMEDIATE 'INSERT INTO t (K, V) VALUES (7, 2)'; "
            "EXECUTE IMMEDIATE 'INSERT INTO t (K) VALUES (8)'; END");
    ASSERT_EQ(result.Code, 0) << result.Message;
    EXPECT_EQ(Rows("t"), "7/277770|8/-11120");
    // Five digits do not fit s, so the DEFAULT fails inside the trigger and the insert with it.
    // The rows read afterwards must be the two from before.
    result = Run("BEGIN EXECUTE IMMEDIATE 'INSERT INTO t (K) VALUES (12345)'; END");
    EXPECT_EQ(result.Code, kErrorValue) << result.Message;
    EXPECT_NE(result.Message.find("variable s (The value 12345 would result in truncation)"),
              std::string::npos) << result.Message;
    EXPECT_EQ(Rows("t"), "7/277770|8/-11120");

    // Fires on updates only, so the two inserts into n keep V as 3 and NULL. The update to 4 then
    // gives 4 * 100 + 3 = 403 for key 1, and 4 * 100 + 9 = 409 for key 2, where the old value is
    // NULL.
    AddTrigger(u"n", u"old", kTriggerBefore, kTriggerUpdate,
               "BEGIN DECLARE o INTEGER DEFAULT OLDROW.V; "
               "SET NEWROW.V = NEWROW.V * 100 + COALESCE(o, 9); END");
    result = Run("BEGIN EXECUTE IMMEDIATE 'INSERT INTO n (K, V) VALUES (1, 3)'; "
                 "EXECUTE IMMEDIATE 'INSERT INTO n (K) VALUES (2)'; "
                 "EXECUTE IMMEDIATE 'UPDATE n SET V = 4'; END");
    ASSERT_EQ(result.Code, 0) << result.Message;
    EXPECT_EQ(Rows("n"), "1/403|2/409");
}

// A second database e with a table x that d does not have tells which database a statement ran in:
// a statement naming x can succeed only in e, and one naming t only in d.
TEST_F(PSMScriptTest, UseSwitchesTheDatabaseUntilTheBodyEnds) {
    auto& entry = AddDatabase(*Session, u"e", Path + u"/e");
    TWDBLocalDatabaseManager& other = Session->GetDatabaseManager(entry);
    other.OpenDatabase(1);
    other.CatalogManager().BeginUpdate();
    std::unique_ptr<TWDBConfigObject> item = other.Catalog().DefaultSchema().BaseTables().NewItem();
    auto& table = static_cast<TWDBBaseTable&>(*item);
    table.SetName(u"x");
    table.SetTableNumber(other.Catalog().GetFreeTableNumber());
    table.AddRowIDColumn();
    table.AddColumn(u"K", TWDBDataType::Integer);
    other.Catalog().DefaultSchema().BaseTables().Add(std::move(item));
    other.CatalogManager().EndUpdate();
    // Closed again after the set-up, so that the script's USE has to open it and the later IsOpen
    // checks say something about the script rather than about this preparation.
    other.CloseDatabase(false);

    // Used twice in the body below. It closes r and unprepares q before logging, so no cursor or
    // statement on x is left over when the body switches databases.
    const char* count =
        "PREPARE q FROM 'SELECT COUNT(*) FROM x'; OPEN r; FETCH FIRST FROM r INTO n; "
        "CLOSE r; UNPREPARE q; SET LOG MESSAGE TO CAST(n AS VARCHAR(10));";
    // Goes from e to d, to d again under the name D, and back to e. The second count is still 1,
    // so the row inserted into x is found after the switch and the insert into t did not go to e.
    ScriptResult result = Run(
        std::string("BEGIN DECLARE n INTEGER; DECLARE r CURSOR FOR q; USE e; "
                    "EXECUTE IMMEDIATE 'INSERT INTO x (K) VALUES (5)'; ") +
        count +
        "USE d; EXECUTE IMMEDIATE 'INSERT INTO t (K) VALUES (6)'; USE D; USE e; " + count +
        " END");
    EXPECT_EQ(result.Code, 0) << result.Message;
    EXPECT_EQ(Lines(result.Log), "1|1");
    // The body started and ended in its default database.
    result = Run("BEGIN EXECUTE IMMEDIATE 'INSERT INTO x (K) VALUES (5)'; END");
    // This body has no USE and therefore runs in d, where the insert into x has to fail.
    EXPECT_NE(result.Message.find("x"), std::string::npos) << result.Message;
    EXPECT_FALSE(other.IsOpen());
    // A body that fails after a USE leaves no database open either.
    result = Run("BEGIN USE e; RAISE ERROR CODE 10000 MESSAGE 'stop'; END");
    // The code shows that the script got past USE and failed at the RAISE, so the check that e is
    // closed covers the failure path.
    EXPECT_EQ(result.Code, 10000);
    EXPECT_FALSE(other.IsOpen());
}

TEST_F(PSMTriggerTest, AFailingDefaultInANestedActivationLeavesTheCallersVariables) {
    // The innermost activation's DEFAULT fails after its variable was set aside; were that not
    // put back, the activation's end would hand its caller the wrong holder for x.
    AddTrigger(u"t", u"nest", kTriggerBefore, kTriggerInsert,
               "BEGIN DECLARE x INTEGER DEFAULT NEWROW.K; IF x < 2 THEN "
               "EXECUTE IMMEDIATE 'INSERT INTO t (K) VALUES (?)' USING x + 1; ELSE "
               "BEGIN BEGIN DECLARE s VARCHAR(1) DEFAULT 'xy'; END; EXCEPTION SET x = x; END; "
               "END IF; SET NEWROW.V = x; END");
    // Key 1 inserts key 2. There x < 2 is false, and 'xy' does not fit VARCHAR(1), so the DEFAULT
    // fails and is handled by the inner block; SET x = x is just a statement for the handler to
    // run. Both activations must then still store their own x, giving 1/1 and 2/2.
    ScriptResult result = Run("BEGIN EXECUTE IMMEDIATE 'INSERT INTO t (K) VALUES (1)'; END");
    ASSERT_EQ(result.Code, 0) << result.Message;
    EXPECT_EQ(Rows("t"), "1/1|2/2");
}

TEST_F(PSMTriggerTest, AFailingDefaultPutsBackEveryHolderOfItsBlockInOrder) {
    // The nested firing sets aside the caller's holders of v0 .. v19 (more than a block's first
    // few) before its DEFAULT of s fails; each must go back to its own variable.
    std::string body = "BEGIN ";
    // Each default equals the variable's number, so a holder returned to the wrong variable shows
    // up as a wrong digit in V.
    for (int i = 0; i < 20; ++i) {
        body += "DECLARE v" + std::to_string(i) + " INTEGER DEFAULT " + std::to_string(i) + "; ";
    }
    // The DEFAULT of s comes last, when all twenty variables have been declared. It fits for key 1
    // and fails for key 2. That failure leaves the nested trigger, fails its insert and is handled
    // by the EXCEPTION list in the activation for key 1.
    body += "DECLARE s VARCHAR(1) DEFAULT CASE WHEN NEWROW.K > 1 THEN 'xy' ELSE 'x' END; "
            "BEGIN IF NEWROW.K = 1 THEN EXECUTE IMMEDIATE 'INSERT INTO t (K) VALUES (2)'; "
            "END IF; EXCEPTION SET s = s; END; SET NEWROW.V = v2 * 100 + v17; END";
    AddTrigger(u"t", u"nest", kTriggerBefore, kTriggerInsert, body);
    ScriptResult result = Run("BEGIN EXECUTE IMMEDIATE 'INSERT INTO t (K) VALUES (1)'; END");
    ASSERT_EQ(result.Code, 0) << result.Message;
    // Only key 1 is stored, with v2 * 100 + v17 = 200 + 17 = 217. Key 2 is missing because its own
    // trigger failed.
    EXPECT_EQ(Rows("t"), "1/217");
}

TEST_F(PSMTriggerTest, ABlockEndGivesBackEveryHolderItSetAsideInOrder) {
    // The nested firing declares v0 .. v19 (more than a block's first few) over its caller's
    // and ends normally: each caller's variable must get its own holder back.
    std::string body = "BEGIN ";
    // The key is part of each value, so a holder of the nested firing that stayed behind differs
    // from the caller's by 100.
    for (int i = 0; i < 20; ++i) {
        body += "DECLARE v" + std::to_string(i) + " INTEGER DEFAULT NEWROW.K * 100 + " +
                std::to_string(i) + "; ";
    }
    body += "IF NEWROW.K = 1 THEN EXECUTE IMMEDIATE 'INSERT INTO t (K) VALUES (2)'; END IF; "
            "SET NEWROW.V = v2 * 1000 + v17; END";
    AddTrigger(u"t", u"nest", kTriggerBefore, kTriggerInsert, body);
    ScriptResult result = Run("BEGIN EXECUTE IMMEDIATE 'INSERT INTO t (K) VALUES (1)'; END");
    ASSERT_EQ(result.Code, 0) << result.Message;
    // For key 1, v2 is 102 and v17 is 117, giving 102 * 1000 + 117 = 102117; key 2 gives 202 *
    // 1000 + 217 = 202217. The first number is computed after the nested insert has ended, so it
    // is the one that depends on the holders being returned.
    EXPECT_EQ(Rows("t"), "1/102117|2/202217");
}

// The trigger repeats the insert that fired it, so nesting goes on until the engine refuses it
// with an ordinary error. As the trigger runs before the row is stored, each insert is still
// waiting for the next one when the error comes, and the table stays empty.
TEST_F(PSMTriggerTest, EndlessRecursionThroughABodyIsRefusedNotACrash) {
    AddTrigger(u"t", u"again", kTriggerBefore, kTriggerInsert,
               "BEGIN EXECUTE IMMEDIATE 'INSERT INTO t (K) VALUES (1)'; END");
    ScriptResult result = Run("BEGIN EXECUTE IMMEDIATE 'INSERT INTO t (K) VALUES (1)'; END");
    EXPECT_EQ(result.Code, kErrorRoutine) << result.Message;
    EXPECT_NE(result.Message.find("nested too deeply"), std::string::npos) << result.Message;
    EXPECT_EQ(Rows("t"), "");
}

// Compares two cursors opened in an inner block that has ended by the time AfterRun looks at them:
// rc is declared WITH RETURN and must still have its handle, pc is not and must have lost it.
TEST_F(PSMScriptTest, AWithReturnCursorOutlivesItsBlockAndIsHandedOver) {
    std::unique_ptr<TWDBStatementValue> kept;
    bool plainClosed = false;
    AfterRun = [&](TWDBExprToken* root) {
        TWDBExprToken* plain = FindCursor(root, u"pc");
        plainClosed = plain != nullptr && plain->Item(1)->Value() == nullptr;
        // With keep set, the handle is moved out of the tree, which is why the reference is empty
        // on the next line. It has to be taken in this hook, before Run unprepares the tree, and
        // it remains usable after Run has returned.
        kept = ExtractResultCursor(root->Item(3), true);
        EXPECT_EQ(root->Item(3)->Reference()->Value(), nullptr);
    };
    ScriptResult result = Run(OverSixRows(
        "BEGIN DECLARE rc CURSOR WITH RETURN FOR rs; DECLARE pc CURSOR FOR ps; "
        "PREPARE rs FROM 'SELECT K FROM t WHERE K > 4'; OPEN rc; "
        "PREPARE ps FROM 'SELECT K FROM t'; OPEN pc; END;"));
    ASSERT_EQ(result.Code, 0) << result.Message;
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(kept->Cursor(), nullptr);
    // Keys 5 and 6 satisfy K > 4, so the count also proves that the cursor handed over is rc and
    // not pc or the six-row c.
    EXPECT_EQ(kept->Cursor()->GetRowCount(), 2);
    EXPECT_TRUE(plainClosed);
    // Without keep the handle is freed and nothing comes back.
    AfterRun = [&](TWDBExprToken* root) {
        EXPECT_EQ(ExtractResultCursor(root->Item(3), false), nullptr);
    };
    // The same database is used again, so OverSixRows adds another six rows to t. That does no
    // harm here, since this run is judged by its code and by the check in the hook alone.
    EXPECT_EQ(Run(OverSixRows("BEGIN DECLARE rc CURSOR WITH RETURN FOR rs; PREPARE rs FROM "
                              "'SELECT K FROM t'; OPEN rc; END;"))
                  .Code,
              0);
    // Frees the cursor that was handed over while the session and the database it belongs to are
    // still open.
    kept.reset();
}

TEST_F(PSMScriptTest, AFetchPairWithoutTargetIsAColumnCountError) {
    // The validator refuses such a FETCH; a tree that lost its target still fails cleanly.
    BeforeRun = [](TWDBExprToken* root) {
        // Item(2) of the FETCH holds its column and target pairs, and Item(1) of that is the
        // second one, 'V' with target v. The first pair stays whole, so the error has to come from
        // the incomplete one.
        TWDBExprToken* pair = FindStatement(root, psm::Fetch)->Item(2)->Item(1);
        // The target is picked up before the link is cleared, because afterwards the pair no
        // longer leads to it.
        TWDBExprTokenPtr target(pair->Right());
        pair->SetRight(nullptr);
    };
    ScriptResult result =
        Run(OverSixRows("\n  FETCH NEXT FROM c ('K', 'V') INTO k, v;" + std::string(kLogK)));
    EXPECT_EQ(result.Message,
              "WrenDB Error #1000 An error occurred with the cursor c at line 2 and column 3 (The "
              "number of columns in the cursor does not match the source or target values for the "
              "FETCH)");
}

// Stops the script from the hook, in the middle of a body that would otherwise loop forever. The
// endless WHILE makes a stop that is not honoured impossible to miss.
TEST_F(PSMScriptTest, AfterAStopNothingRunsAndTheBodyEndsNormally) {
    TWDBLocalExprEvaluator& evaluator = Session->Evaluator();
    std::vector<int32_t> seen;
    ScriptResult result = Run(
        "BEGIN\n SET LOG MESSAGE TO 'one';\n SET LOG MESSAGE TO 'two';\n"
        " WHILE TRUE DO SET LOG MESSAGE TO 'loop'; END WHILE;\n SET LOG MESSAGE TO 'never'; END",
        [&](TWDBEvaluatorContext& context) {
            context.OnStep = [&](TWDBExprToken* node, const std::exception*) {
                seen.push_back(node->Line());
                if (node->Line() == 3) {
                    evaluator.Context()->FlowState = 3;
                }
            };
        });
    EXPECT_EQ(result.Code, 0) << result.Message;
    EXPECT_EQ(Lines(result.Log), "one");
    EXPECT_EQ(seen, (std::vector<int32_t>{2, 3}));
}

// The result of Run is not used, since the script is meant to fail and the recorded steps are what
// is compared.
TEST_F(PSMScriptTest, TheHookSeesConditionsAndTheFailingStatement) {
    std::vector<std::string> steps;
    Run("BEGIN DECLARE s VARCHAR(1);\n IF 1 = 1 THEN\n SET s = 'xy'; END IF; END",
        [&](TWDBEvaluatorContext& context) {
            // The second argument is null when a statement is about to run and set when the hook
            // is called for its failure, which is written as "!".
            context.OnStep = [&](TWDBExprToken* node, const std::exception* e) {
                steps.push_back(std::to_string(node->Line()) + (e != nullptr ? "!" : ""));
            };
        });
    // The IF is seen through its condition, the SET before it runs and again as it fails.
    EXPECT_EQ(Lines(steps), "2|3|3!");
}

// The same body runs twice, first with callbacks and then without, so the two logged values differ
// only through the answer of OnProgress.
TEST_F(PSMScriptTest, ProgressThatAnswersStopAbortsAndStatusReachesItsCallback) {
    const char* body =
        "BEGIN SET STATUS MESSAGE TO 'working'; SET PROGRESS TO 50; "
        "SET LOG MESSAGE TO CAST(ABORTED() AS VARCHAR(10)); END";
    std::vector<int32_t> percents;
    std::vector<std::string> status;
    ScriptResult stopped = Run(body, [&](TWDBEvaluatorContext& context) {
        context.OnProgress = [&](int32_t percent) {
            percents.push_back(percent);
            // Answering false requests the stop. It marks the context as aborted but does not end
            // the body: the next statement still runs and logs TRUE.
            return false;
        };
        context.OnStatusMessage = [&](const std::u16string& text) { status.push_back(U8(text)); };
    });
    EXPECT_EQ(Lines(stopped.Log), "TRUE");
    EXPECT_EQ(percents, std::vector<int32_t>{50});
    EXPECT_EQ(Lines(status), "working");
    // Run makes a new context for each call, so the abort of the first run does not carry over,
    // and without an OnProgress callback nothing asks for a stop.
    EXPECT_EQ(Lines(Run(body).Log), "FALSE");
}

// The hook throws a std::runtime_error in place of an engine error. It has to pass the EXCEPTION
// list of the middle block untouched, while the FINALLY of the inner block still runs.
TEST_F(PSMScriptTest, ANonEngineExceptionSkipsExceptionListsButNotFinally) {
    TWDBLocalExprEvaluator& evaluator = Session->Evaluator();
    ScriptResult result = Run(
        "BEGIN BEGIN BEGIN\n SET LOG MESSAGE TO 'body';\n FINALLY SET LOG MESSAGE TO 'finally'; "
        "END; EXCEPTION SET LOG MESSAGE TO 'handled'; END; END",
        [&](TWDBEvaluatorContext& context) {
            context.OnStep = [&](TWDBExprToken* node, const std::exception*) {
                if (node->Line() == 2 && evaluator.Context()->CurrentException == nullptr) {
                    throw std::runtime_error("operating system failure");
                }
            };
        });
    EXPECT_EQ(result.Code, -2);
    EXPECT_EQ(result.Message, "operating system failure");
    // 'body' is missing because the hook threw before that statement ran, and 'handled' because
    // the EXCEPTION list was skipped.
    EXPECT_EQ(Lines(result.Log), "finally");
}

// Runs the rows of both ScriptCase tables; the two instantiations at the end of the file bind them
// to it.
class PSMFlowTest : public PSMScriptTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(PSMFlowTest, RunsAsExpected) {
    const ScriptCase& c = GetParam();
    ScriptResult result = Run(c.Body);
    EXPECT_EQ(Lines(result.Log), c.Log) << c.Body;
    if (std::string(c.Name) == "ACompileErrorOfPrepareCarriesItsPosition") {
        EXPECT_NE(result.Code, 0);
        EXPECT_EQ(result.Line, 2) << result.Message;
        return;
    }
    EXPECT_EQ(result.Code, c.Code) << result.Message;
    // For a row that completes, the code check above is enough; the message is compared for
    // failing rows, prefix and position included.
    if (c.Code != 0) {
        EXPECT_EQ(result.Message, c.Message);
    }
}

// Shared by both instantiations below. The names end up in GoogleTest's test names and follow the
// same rules as those of the cursor cases.
std::string CaseName(const ::testing::TestParamInfo<ScriptCase>& info) { return info.param.Name; }

// The prefixes Flow and Exceptions keep the two sets of tests apart, although they use the same
// fixture and the same test body.
INSTANTIATE_TEST_SUITE_P(Flow, PSMFlowTest, ::testing::ValuesIn(kFlowCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Exceptions, PSMFlowTest, ::testing::ValuesIn(kExceptionCases),
                         CaseName);

}  // namespace
}  // namespace wrendb
