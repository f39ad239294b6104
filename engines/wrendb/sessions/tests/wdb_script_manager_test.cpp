// Scripts prepared through a real local session's database (PrepareScript): execution with
// parameters and a result cursor, status lines and error records, breakpoints, and the
// debugger driven from the test's thread while the script runs on the debug thread. Each
// debugger case runs many times over, so that the hand-over between the two threads is
// exercised in many interleavings.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/execution/wdb_local_script_manager.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_strings_list.h"
#include "engines/wrendb/sessions/tests/sql_session_fixture.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using platform::text::U16;
using platform::text::U8;

// The session's debugger reports and log lines in the order they arrived, as texts:
// "break L" (a stop at line L), "break L !C" (a stop at a statement failing with code C),
// "fail L !C" (the failure that ended the run, BreakOnException off), "log <text>", "end" and
// "end stopped".
class Reports {
public:
    // The handlers keep a plain pointer to this object, so it has to stay alive for as long as the
    // session may still raise these events.
    void Attach(TWDBSessionManager& session) {
        session.Events.OnDebugBreak = [this](TWDBSessionManager&, int32_t line,
                                             const EWDBException* error, bool paused) {
            std::string text = (paused ? "break " : "fail ") + std::to_string(line);
            if (error != nullptr) {
                text += " !" + std::to_string(error->ErrorCode());
            }
            Add(text);
        };
        session.Events.OnDebugEnd = [this](TWDBSessionManager&, bool stopped) {
            Add(stopped ? "end stopped" : "end");
        };
        session.Events.OnLogMessage = [this](TWDBSessionManager&, std::u16string_view text) {
            Add("log " + U8(std::u16string(text)));
        };
    }
    void Add(const std::string& text) {
        // Reports can be added from the debug thread while the test's thread reads them, so the
        // list changes only under the lock.
        std::lock_guard guard(FMutex);
        FItems.push_back(text);
        FChanged.notify_all();
    }
    // The next report not yet taken; "timeout" after 10 seconds without one.
    std::string Next() {
        // The predicate is checked before waiting as well, so a report that arrived before this
        // call is returned at once. A timeout leaves FTaken where it was, and its text makes the
        // caller's comparison fail instead of hanging the test.
        std::unique_lock guard(FMutex);
        if (!FChanged.wait_for(guard, std::chrono::seconds(10),
                               [this] { return FTaken < FItems.size(); })) {
            return "timeout";
        }
        // Taking a report moves the index and leaves the item in the list, which is why Snapshot
        // still shows reports that Next has already returned.
        return FItems[FTaken++];
    }
    // Every report so far, without waiting.
    std::vector<std::string> Snapshot() {
        // The result is a copy made under the lock, so the caller can compare it while further
        // reports arrive.
        std::lock_guard guard(FMutex);
        return FItems;
    }
    // Both members are reset together. With the list emptied but FTaken left at 3, for example,
    // Next would skip the first three reports of the following run.
    void Clear() {
        std::lock_guard guard(FMutex);
        FItems.clear();
        FTaken = 0;
    }

private:
    // Guards FItems and FTaken, and is the mutex FChanged waits with.
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<std::string> FItems;
    // Index in FItems of the next report to hand out; equal to the list's size when all have been
    // taken.
    size_t FTaken = 0;
};

class ScriptManagerTest : public testing::SqlSessionFixture {
protected:
    // Fills t with the five rows K = 1 to 5. The row counts expected further down, such as 3 rows
    // for K > 2 and 5 for an open cursor over the whole table, follow from this.
    void SetUp() override {
        Database().OpenDatabase(1);
        Run(u"CREATE TABLE t (K INTEGER)");
        for (int k = 1; k <= 5; ++k) {
            Run(U16("INSERT INTO t (K) VALUES (" + std::to_string(k) + ")"));
        }
    }
    // The caller owns the script through the returned pointer. The cast to the local manager is
    // unchecked and relies on the database belonging to a local session. A script that does not
    // compile raises out of here, so no pointer is returned.
    std::unique_ptr<TWDBLocalScriptManager> PrepareScript(const std::string& text) {
        return std::unique_ptr<TWDBLocalScriptManager>(
            static_cast<TWDBLocalScriptManager*>(Database().PrepareScript(U16(text))));
    }
    // The first error code and message of body, or 0 and "" when it raised nothing.
    static std::pair<int32_t, std::string> Raised(const std::function<void()>& body) {
        // Exceptions of other types are not caught here; they pass through and fail the test.
        try {
            body();
        } catch (const EWDBException& e) {
            return {e.ErrorCode(), e.what()};
        }
        return {0, ""};
    }
};

TEST_F(ScriptManagerTest, ExecuteBindsParametersAndHandsBackTheResultCursor) {
    // Declared before the script and captured by reference; it collects the messages of all three
    // runs.
    std::vector<std::string> status;
    Session->Events.OnStatusMessage = [&](TWDBSessionManager&, std::u16string_view text) {
        status.push_back(U8(std::u16string(text)));
    };
    auto script = PrepareScript(
        "SCRIPT (IN lo INTEGER, OUT n INTEGER)\nBEGIN\n"
        " DECLARE c CURSOR WITH RETURN FOR s;\n"
        " PREPARE s FROM 'SELECT K FROM t WHERE K > ?';\n"
        " OPEN c USING lo;\n"
        " SET n = ROWCOUNT(c);\n"
        "END");
    ASSERT_EQ(script->Params().Count(), 2);
    // Each run sees the parameter values given before it and hands back its own cursor.
    for (const auto& [low, rows] : {std::pair{2, 3}, std::pair{4, 1}, std::pair{5, 0}}) {
        // With K from 1 to 5, a bound of 2 leaves 3, 4 and 5, a bound of 4 leaves 5, and a bound
        // of 5 leaves nothing.
        SCOPED_TRACE(low);
        script->Params().Item(0)->SetAsInteger(low);
        TWDBCursor* cursor = script->Execute();
        // This covers the bound of 5 too: a result without rows still comes back as a cursor,
        // unlike a script that declares no result cursor.
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(cursor, script->GetScriptCursor());
        EXPECT_EQ(cursor->GetRowCount(), rows);
        // The OUT parameter is filled by ROWCOUNT(c) inside the script, so it has to agree with
        // the count read from the returned cursor.
        EXPECT_EQ(script->Params().Item(1)->GetAsInteger(), rows);
        EXPECT_GE(script->ExecutionTime(), 0);
    }
    // Stops the test here if messages are missing, because the next lines index the first two. The
    // handler was set before the script was prepared, so the check on the first entry also shows
    // that preparing sent no message ahead of it.
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status[0], "Executing the script...");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; the rest of the message varies from run to run.
    EXPECT_EQ(status[1].rfind("The script was executed successfully in ", 0), 0u) << status[1];
    // The same object has to be found under its handle in both the database's and the session's
    // list.
    EXPECT_EQ(Database().Scripts().Find(script->Handle()), script.get());
    EXPECT_EQ(Session->Scripts().Find(script->Handle()), script.get());
}

TEST_F(ScriptManagerTest, AScriptWithoutResultCursorReturnsNone) {
    auto script = PrepareScript("SCRIPT BEGIN DECLARE i INTEGER; SET i = 1; END");
    EXPECT_EQ(script->Execute(), nullptr);
    EXPECT_EQ(script->Params().Count(), 0);
}

TEST_F(ScriptManagerTest, FailuresAreLoggedUnderTheirRequestAndPassedOn) {
    std::vector<std::string> status;
    Session->Events.OnStatusMessage = [&](TWDBSessionManager&, std::u16string_view text) {
        status.push_back(U8(std::u16string(text)));
    };
    auto script = PrepareScript("SCRIPT BEGIN RAISE ERROR CODE 10000 MESSAGE 'x'; END");
    // The script's own code and text must reach the caller unchanged, without a prefix or another
    // code around them.
    const auto [code, message] = Raised([&] { script->Execute(); });
    EXPECT_EQ(code, 10000);
    EXPECT_EQ(message, "x");
    EXPECT_EQ(Logged(kRequestExecuteScript), 1);
    ASSERT_FALSE(status.empty());
    // Looks at the last message, since others may come before it, and compares only the part ahead
    // of the varying time.
    EXPECT_EQ(status.back().rfind("The execution of the script did not complete and was stopped "
                                  "at ",
                                  0),
              0u)
        << status.back();

    // A script that does not compile is freed again: nothing stays registered.
    EXPECT_EQ(Raised([&] { PrepareScript("SCRIPT BEGIN SET ; END"); }).first, kErrorSQL);
    // Two scripts were prepared in this test, but only the second failed, so one record is
    // expected.
    EXPECT_EQ(Logged(kRequestPrepareScript), 1);
    // Starting from 0, the first FindNext must yield the script prepared above and the second must
    // find nothing more. A leftover of the failed script would show up as a second entry.
    int32_t handle = 0;
    TWDBHandleObject* object = nullptr;
    EXPECT_TRUE(Database().Scripts().FindNext(handle, object));
    EXPECT_EQ(object, script.get());
    EXPECT_FALSE(Database().Scripts().FindNext(handle, object));
}

TEST_F(ScriptManagerTest, BreakpointsGoToTheFirstStatementOrConditionOfTheirLine) {
    auto script = PrepareScript(
        "SCRIPT BEGIN DECLARE i INTEGER DEFAULT 0;\n"  // 1: declarations only
        " SET i = 1; SET i = 2;\n"                       // 2: two statements
        " IF i = 2 THEN\n"                               // 3: a condition
        "  SET i = 3;\n"                                 // 4
        " ELSEIF i = 5 THEN SET i = 6;\n"                // 5: a second branch's condition
        " END IF;\n"                                     // 6: nothing
        " WHILE i < 9 DO\n"                              // 7: a loop's condition
        "  SET i = i + 1; END WHILE;\n"                  // 8
        " REPEAT SET i = i - 1;\n"                       // 9: a statement of the body
        " UNTIL i < 5 END REPEAT;\n"                     // 10: the UNTIL condition
        " LOOP LEAVE; END LOOP;\n"                       // 11: the LEAVE inside
        "END");
    // Found tells whether the line holds something a breakpoint can sit on. The same value is
    // expected from setting, querying and removing it.
    struct Case {
        int32_t Line;
        bool Found;
    };
    for (const Case& c : {Case{1, false}, Case{2, true}, Case{3, true}, Case{4, true},
                          Case{5, true}, Case{6, false}, Case{7, true}, Case{8, true},
                          Case{9, true}, Case{10, true}, Case{11, true}, Case{12, false},
                          Case{0, false}}) {
        SCOPED_TRACE(c.Line);
        // Each line starts and ends without a breakpoint, so the cases do not influence each
        // other. On lines such as 6 or 12, where setting fails, removing has to report false as
        // well.
        EXPECT_FALSE(script->ScriptBreakpoint(c.Line, 1));
        EXPECT_EQ(script->SetBreakpoint(c.Line, 1), c.Found);
        EXPECT_EQ(script->ScriptBreakpoint(c.Line, 1), c.Found);
        EXPECT_EQ(script->RemoveBreakpoint(c.Line, 1), c.Found);
        EXPECT_FALSE(script->ScriptBreakpoint(c.Line, 1));
    }
    // Of two statements on a line only the first gets the breakpoint.
    ASSERT_TRUE(script->SetBreakpoint(2, 1));
    TWDBExprToken* statements = script->Script()->Token()->Item(5)->Item(1);
    EXPECT_TRUE(statements->Item(0)->Breakpoint());
    EXPECT_FALSE(statements->Item(1)->Breakpoint());
}

TEST_F(ScriptManagerTest, DebuggerOperationsNeedAnActiveDebugger) {
    auto script = PrepareScript("SCRIPT BEGIN DECLARE i INTEGER; SET i = 1; END");
    TWDBStringsList names;
    // The lambdas refer to script and names by reference, so both have to be declared before the
    // table and outlive it.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"Pause", [&] { script->Pause(); }},
        {"StepOver", [&] { script->StepOver(); }},
        {"StepInto", [&] { script->StepInto(); }},
        {"Resume", [&] { script->Resume(); }},
        {"Stop", [&] { script->Stop(); }},
        {"GetVariableNames", [&] { script->GetVariableNames(names); }},
    };
    Reports reports;
    reports.Attach(*Session);
    // Before any Debug, and again once a debug run has ended.
    for (int round = 0; round < 2; ++round) {
        for (const auto& [name, operation] : operations) {
            SCOPED_TRACE(name);
            // Pairs each operation with the one error expected of it; the message must match in
            // full.
            const auto [code, message] = Raised(operation);
            EXPECT_EQ(code, kErrorDebugger);
            EXPECT_EQ(message, "WrenDB Error #701 Debugger error (Debugger not active)");
        }
        // Unlike the operations in the table, asking for a variable raises nothing without a
        // debugger. It answers with Kind -1 and empty texts, the same record an unknown name gets
        // during a pause.
        const TWDBScriptVariableInfo info = script->GetVariableInfo(u"i");
        EXPECT_EQ(info.Kind, -1);
        EXPECT_EQ(info.Name, u"");
        EXPECT_EQ(info.Value, u"");
        // The second round calls the operations as soon as "end" has been read, so the debugger
        // must already count as inactive when that report arrives. Waiting for it also keeps
        // reports alive until the last run has sent it.
        script->Debug();
        EXPECT_EQ(reports.Next(), "end");
    }
}

// One debugger case: the script, its breakpoints and how the test's thread drives the run;
// Drive checks the reports itself.
struct DebugCase {
    const char* Name;
    const char* Script;
    // Lines that must each accept a breakpoint; they are set once and stay in place for all runs
    // of the case.
    std::vector<int32_t> Breakpoints;
    bool BreakOnException;
    std::function<void(TWDBLocalScriptManager&, Reports&)> Drive;
};

// Lines 2 to 6 hold one statement or condition each.
constexpr const char* kStraight =
    "SCRIPT BEGIN DECLARE i INTEGER DEFAULT 0;\n"
    " SET i = 1;\n"
    " IF i = 1 THEN\n"
    "  SET LOG MESSAGE TO 'then';\n"
    " END IF;\n"
    " SET LOG MESSAGE TO 'last';\n"
    "END";
constexpr const char* kEndless =
    "SCRIPT BEGIN DECLARE i INTEGER DEFAULT 0;\n"
    " WHILE TRUE DO\n"
    "  SET i = i + 1;\n"
    " END WHILE;\n"
    "END";
constexpr const char* kFailing =
    "SCRIPT BEGIN DECLARE s VARCHAR(1);\n"
    " SET s = 'x';\n"
    " SET s = 'xy';\n"
    " SET LOG MESSAGE TO 'never';\n"
    "END";
constexpr const char* kHandling =
    "SCRIPT BEGIN DECLARE s VARCHAR(1);\n"
    " BEGIN SET s = 'xy';\n"
    " EXCEPTION\n"
    "  SET LOG MESSAGE TO CAST(ERRORCODE() AS VARCHAR(10));\n"
    " END;\n"
    "END";
// Calls the procedure p, which RunsAsDriven creates before it prepares the script.
constexpr const char* kCalling =
    "SCRIPT BEGIN\n"
    " CALL p();\n"
    " SET LOG MESSAGE TO 'after';\n"
    "END";

// Waits for each report in turn. Missing ones come back as "timeout" entries, so the comparison
// fails and shows how far the run got, after up to 10 seconds for each.
std::vector<std::string> Take(Reports& reports, size_t count) {
    std::vector<std::string> taken;
    for (size_t i = 0; i < count; ++i) {
        taken.push_back(reports.Next());
    }
    return taken;
}

using Lines = std::vector<std::string>;

// Each Name becomes part of a test name, so it has to be unique and made of letters and digits.
const DebugCase kDebugCases[] = {
    {"ABreakpointOnAnIfConditionStopsBeforeItAndResumeRunsToTheEnd", kStraight, {3}, false,
     [](TWDBLocalScriptManager& script, Reports& reports) {
         EXPECT_EQ(reports.Next(), "break 3");
         EXPECT_EQ(script.GetVariableInfo(u"i").Value, u"1");
         script.Resume();
         EXPECT_EQ(Take(reports, 3), (Lines{"log then", "log last", "end"}));
     }},
    {"StepOverStopsAgainAtEveryStatementAfterAStop", kStraight, {2}, false,
     [](TWDBLocalScriptManager& script, Reports& reports) {
         EXPECT_EQ(reports.Next(), "break 2");
         // What each step runs to: the next stop, with what the statements log on the way.
         for (const Lines& expected : {Lines{"break 3"}, Lines{"break 4"},
                                       Lines{"log then", "break 6"}, Lines{"log last", "end"}}) {
             script.StepOver();
             EXPECT_EQ(Take(reports, expected.size()), expected);
         }
     }},
    {"StepIntoStepsLikeStepOver", kStraight, {4}, false,
     [](TWDBLocalScriptManager& script, Reports& reports) {
         EXPECT_EQ(reports.Next(), "break 4");
         script.StepInto();
         EXPECT_EQ(Take(reports, 2), (Lines{"log then", "break 6"}));
         script.Resume();
         EXPECT_EQ(Take(reports, 2), (Lines{"log last", "end"}));
     }},
    {"StopDuringAPauseEndsTheScriptBeforeStopReturns", kStraight, {4}, false,
     [](TWDBLocalScriptManager& script, Reports& reports) {
         EXPECT_EQ(reports.Next(), "break 4");
         script.Stop();
         // Read without waiting on purpose: the end must already be reported when Stop returns.
         // Next would also accept a report that came late.
         EXPECT_EQ(reports.Snapshot(), (Lines{"break 4", "end stopped"}));
         EXPECT_FALSE(script.DebuggerActive());
     }},
    {"PauseStopsARunningScriptWithNoException", kEndless, {}, false,
     [](TWDBLocalScriptManager& script, Reports& reports) {
         // The script may be anywhere in its loop, or not yet at its first statement, when this
         // call is made, so both lines are accepted. Comparing the whole text also rules out an
         // error code in the report.
         script.Pause();
         const std::string stop = reports.Next();
         EXPECT_TRUE(stop == "break 2" || stop == "break 3") << stop;
         script.Stop();
         EXPECT_EQ(reports.Snapshot().back(), "end stopped");
     }},
    {"StopWhileRunningEndsTheScriptBeforeStopReturns", kEndless, {}, false,
     [](TWDBLocalScriptManager& script, Reports& reports) {
         script.Stop();
         // There is no breakpoint and no pause here, so the end must be the sole report, and it
         // must be there as soon as Stop returns.
         EXPECT_EQ(reports.Snapshot(), (Lines{"end stopped"}));
     }},
    {"BreakOnExceptionStopsAtTheFailureAndResumeEndsTheRun", kFailing, {}, true,
     [](TWDBLocalScriptManager& script, Reports& reports) {
         EXPECT_EQ(reports.Next(), "break 3 !1011");
         script.Resume();
         EXPECT_EQ(reports.Next(), "end stopped");
     }},
    {"WithoutBreakOnExceptionTheFailureIsReportedUnpaused", kFailing, {}, false,
     [](TWDBLocalScriptManager&, Reports& reports) {
         // The script is not driven here, because a failure reported without a pause leaves
         // nothing to resume.
         const std::string failure = reports.Next();
         EXPECT_EQ(failure, "fail 3 !1011");
         EXPECT_NE(failure.find("!1011"), std::string::npos) << failure;
         EXPECT_EQ(reports.Next(), "end stopped");
     }},
    {"APauseInAnExceptionListKeepsTheExceptionBeingHandled", kHandling, {4}, false,
     [](TWDBLocalScriptManager& script, Reports& reports) {
         EXPECT_EQ(reports.Next(), "break 4");
         script.Resume();
         // ERRORCODE() is evaluated after the resume and still has to give 1011. The stop itself
         // carried no code, since the statement it stopped at had not failed.
         EXPECT_EQ(Take(reports, 2), (Lines{"log 1011", "end"}));
     }},
    {"ACalledProcedureNeverStops", kCalling, {2}, false,
     [](TWDBLocalScriptManager& script, Reports& reports) {
         EXPECT_EQ(reports.Next(), "break 2");
         script.StepOver();
         EXPECT_EQ(Take(reports, 3), (Lines{"log in p", "log in p again", "break 3"}));
         script.StepOver();
         EXPECT_EQ(Take(reports, 2), (Lines{"log after", "end"}));
     }},
    {"DebugDuringAPausedRunEndsThatRunFirst", kStraight, {2}, false,
     [](TWDBLocalScriptManager& script, Reports& reports) {
         EXPECT_EQ(reports.Next(), "break 2");
         script.Debug();
         EXPECT_EQ(Take(reports, 2), (Lines{"end stopped", "break 2"}));
         script.Stop();
         EXPECT_EQ(reports.Next(), "end stopped");
     }},
};

// Adds the case parameter to the fixture, so the debugger cases start from the same table and
// helpers as the plain tests.
class ScriptDebuggerTest : public ScriptManagerTest,
                           public ::testing::WithParamInterface<DebugCase> {};

TEST_P(ScriptDebuggerTest, RunsAsDriven) {
    constexpr int kRuns = 100;
    const DebugCase& c = GetParam();
    // Created for every case, though only kCalling uses it, and ahead of PrepareScript so that the
    // procedure exists when the script is prepared.
    Run(u"CREATE PROCEDURE p() BEGIN SET LOG MESSAGE TO 'in p'; "
        u"SET LOG MESSAGE TO 'in p again'; END");
    auto script = PrepareScript(c.Script);
    for (int32_t line : c.Breakpoints) {
        ASSERT_TRUE(script->SetBreakpoint(line, 1));
    }
    script->BreakOnException = c.BreakOnException;
    Reports reports;
    reports.Attach(*Session);
    // Ends at the first failing run; otherwise a case that times out would wait again in each of
    // the 100 runs.
    for (int run = 0; run < kRuns && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Has to come before Debug, because the new run may report at once and clearing afterwards
        // could drop its first reports.
        reports.Clear();
        script->Debug();
        c.Drive(*script, reports);
        // Whatever the case left running ends here; a finished run leaves nothing to stop.
        if (script->DebuggerActive()) {
            script->Stop();
        }
    }
}

// GoogleTest finds this overload by the argument's type and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const DebugCase& c, std::ostream* out) { *out << c.Name; }

std::string DebugCaseName(const ::testing::TestParamInfo<DebugCase>& info) {
    return info.param.Name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptDebuggerTest, ::testing::ValuesIn(kDebugCases),
                         DebugCaseName);

TEST_F(ScriptManagerTest, VariablesAreShownWhilePaused) {
    Reports reports;
    reports.Attach(*Session);
    auto script = PrepareScript(
        "SCRIPT BEGIN DECLARE n INTEGER; DECLARE a INTEGER ARRAY[3];\n"
        " DECLARE c CURSOR FOR cs; DECLARE st STATEMENT;\n"
        " SET a[1] = 1; SET a[3] = 3;\n"
        " PREPARE st FROM 'CREATE USER u PASSWORD ''secret''';\n"
        " PREPARE cs FROM 'SELECT K FROM t';\n"
        " OPEN c;\n"
        " SET LOG MESSAGE TO 'done';\n"
        "END");
    ASSERT_TRUE(script->SetBreakpoint(5, 1));
    script->Debug();
    ASSERT_EQ(reports.Next(), "break 5");

    TWDBStringsList names;
    script->GetVariableNames(names);
    std::vector<std::string> listed;
    for (int32_t i = 0; i < names.Count(); ++i) {
        listed.push_back(U8(names.Strings(i)));
    }
    // The names come in order of declaration. cs has no DECLARE of its own; it is listed right
    // after the cursor that names it.
    EXPECT_EQ(listed, (std::vector<std::string>{"n", "a", "c", "cs", "st"}));

    // Asked is the name passed in and Name the one reported back; they differ where the lookup
    // ignores case and trailing blanks, as "N  " finds n.
    struct Expected {
        std::u16string Asked;
        const char* Name;
        int32_t Kind;
        int32_t Line;
        const char* Type;
        int32_t Count;
        const char* Value;
    };
    const auto check = [&](const Expected& e) {
        SCOPED_TRACE(U8(e.Asked));
        const TWDBScriptVariableInfo info = script->GetVariableInfo(e.Asked);
        EXPECT_EQ(U8(info.Name), e.Name);
        EXPECT_EQ(info.Kind, e.Kind);
        EXPECT_EQ(info.Line, e.Line);
        EXPECT_EQ(U8(info.Type), e.Type);
        EXPECT_EQ(info.Count, e.Count);
        EXPECT_EQ(U8(info.Value), e.Value);
    };
    for (const Expected& e : {
             Expected{u"n", "n", 0, 1, "INTEGER", 0, "NULL"},
             Expected{u"N  ", "n", 0, 1, "INTEGER", 0, "NULL"},
             Expected{u"a", "a", 1, 1, "INTEGER", 3, "[1, NULL, 3]"},
             Expected{u"c", "c", 3, 2, "", 0, "Not Prepared"},
             Expected{u"cs", "cs", 4, 2, "", 0, "Not Prepared"},
             Expected{u"st", "st", 4, 2, "", 0, "CREATE USER u PASSWORD '<Password>'"},
             Expected{u"nothing", "", -1, 0, "", 0, ""},
         }) {
        check(e);
    }
    // The record travels in its wire order.
    TWDBMemoryStream stream(1);
    script->GetVariableData(u"a", stream);
    // Writing left the position at the end, so it goes back to the start before reading. The name
    // comes first, then the kind, which is 1 for the array.
    stream.SetPosition(0);
    std::u16string text;
    stream.ReadString(text);
    EXPECT_EQ(text, u"a");
    EXPECT_EQ(stream.ReadInteger(), 1);

    script->StepOver();
    ASSERT_EQ(reports.Next(), "break 6");
    check({u"c", "c", 3, 2, "", 0, "Not Open"});
    check({u"cs", "cs", 4, 2, "", 0, "SELECT K FROM t"});
    script->StepOver();
    ASSERT_EQ(reports.Next(), "break 7");
    const TWDBScriptVariableInfo cursor = script->GetVariableInfo(u"c");
    EXPECT_EQ(cursor.Count, 5);
    EXPECT_EQ(U8(cursor.Value).rfind("Sensitive=", 0), 0u) << U8(cursor.Value);
    EXPECT_NE(U8(cursor.Value).find(", BOF="), std::string::npos);
    EXPECT_NE(U8(cursor.Value).find(", EOF=FALSE"), std::string::npos);
    script->Resume();
    EXPECT_EQ(reports.Next(), "log done");
    EXPECT_EQ(reports.Next(), "end");
}

}  // namespace
}  // namespace wrendb
