/*
 * Checks how statements are prepared, run, reported and freed, with the query and DML work
 * replaced by a recorder. The fixture installs a factory on the database, so executing a prepared
 * query or INSERT ends in the recorder, which walks the statement's expression tree and writes
 * what it finds into the fixture's vectors. A test therefore prepares, sets parameters or the
 * failure flag, executes, and then reads those vectors together with the session's statuses and
 * error log. Statements outside that group go through a handler set on the evaluator instead.
 */
#include "engines/wrendb/execution/wdb_local_statement_manager.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_config_object_manager.h"
#include "engines/wrendb/execution/tests/execution_test_support.h"
#include "engines/wrendb/execution/wdb_execution_session.h"
#include "engines/wrendb/execution/wdb_local_expr_evaluator.h"
#include "engines/wrendb/foundation/wdb_data_type.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"

namespace wrendb {
namespace {

using platform::text::U8;
using testing::Raised;

// Stands in for the query and DML managers: Execute records the values the statement's
// dynamic parameters hold and how their references are described ("type/sub-kind/scale"),
// or fails with 1004 when asked.
class StandInManager : public TWDBExecutionManager {
public:
    // Everything is kept by reference, so the evaluator, the token tree and the fixture's fields
    // must outlive any call to Execute.
    StandInManager(TWDBLocalExprEvaluator& evaluator, TWDBExprToken& root, bool& fail,
                   std::vector<std::vector<std::string>>& seen,
                   std::vector<std::string>& described)
        : FEvaluator(evaluator), FRoot(root), FFail(fail), FSeen(seen), FDescribed(described) {}

    void Prepare() override {}
    // The failure is raised before the tree is walked, so a failed run leaves no entry in FSeen or
    // FDescribed. A successful run adds exactly one entry to FSeen, even when the statement has no
    // parameters, which lets a test count runs by its size.
    bool Execute(TWDBCursor*& cursor) override {
        cursor = nullptr;
        if (FFail) {
            RaiseWDBError(kErrorConstraint, u"The column %s in the table %s cannot be NULL",
                          {u"K", u"t"});
        }
        std::vector<std::string> values;
        Collect(&FRoot, values);
        FSeen.push_back(values);
        return true;
    }
    // These zeros match the "0 rows" and "0 seconds" in the status texts the tests expect.
    int32_t RowsAffected() const override { return 0; }
    int64_t ExecutionTime() const override { return 0; }

private:
    // Visits the token itself, then left, right and the list items, so parameters are recorded in
    // the order they are written: K = ? AND N = ? holding 5 and 7 gives {"5", "7"}. Absent
    // children arrive as null and end the recursion.
    void Collect(TWDBExprToken* token, std::vector<std::string>& values) {
        if (token == nullptr) {
            return;
        }
        if (token->Kind() == tk::DynamicParameter) {
            // Evaluation has to come before the value is read, so that the record shows what the
            // parameter holds in this run and not in an earlier one.
            FEvaluator.Evaluate(token);
            const TWDBValue* value = TWDBExprEvaluator::TokenValue(token);
            values.push_back(value->IsNull() ? "NULL" : U8(value->GetAsString()));
            // Unlike FSeen, this list is flat: it gains one entry per parameter and keeps growing
            // across runs until a test clears it.
            FDescribed.push_back(std::to_string(static_cast<int>(value->DataType())) + "/" +
                                 std::to_string(value->SubType()) + "/" +
                                 std::to_string(value->Scale()));
        }
        Collect(token->Left(), values);
        Collect(token->Right(), values);
        for (int32_t i = 0; i < token->ItemCount(); ++i) {
            Collect(token->Item(i), values);
        }
    }

    TWDBLocalExprEvaluator& FEvaluator;
    TWDBExprToken& FRoot;
    bool& FFail;
    std::vector<std::vector<std::string>>& FSeen;
    std::vector<std::string>& FDescribed;
};

class LocalStatementManagerTest : public ::testing::Test, public testing::ExecutionFixture {
protected:
    LocalStatementManagerTest() {
        // The lambda captures the fixture and hands out references to its fields, so a flag
        // changed after a statement is prepared still takes effect at its next execution.
        Database.ExecutionManagerFactory = [this](uint16_t, TWDBLocalExprEvaluator& evaluator,
                                                  TWDBExprToken& root) {
            return std::make_unique<StandInManager>(evaluator, root, Fail, Seen, Described);
        };
    }

    // The cast is unchecked and relies on the database returning a local statement manager. The
    // reference is borrowed: tests never delete it, and it dangles once the database is closed.
    TWDBLocalStatementManager& Prepare(std::u16string_view sql) {
        return *static_cast<TWDBLocalStatementManager*>(Database.PrepareStatement(sql));
    }

    bool Fail = false;
    std::vector<std::vector<std::string>> Seen;
    std::vector<std::string> Described;
};

TEST_F(LocalStatementManagerTest, ParametersComeInOrderAndReachTheNextExecution) {
    TWDBLocalStatementManager& statement = Prepare(u"SELECT * FROM t WHERE K = ? AND N = ?");
    ASSERT_EQ(statement.Params().Count(), 2);
    EXPECT_EQ(statement.ExecutionKind(), st::Select);
    statement.Params().Param(0).SetAsInteger(5);
    statement.Params().Param(1).SetAsInteger(7);
    EXPECT_EQ(statement.Execute(), nullptr);
    // Only the first parameter changes; the second must keep its 7 from the previous run, hence
    // {"9", "7"} below.
    statement.Params().Param(0).SetAsInteger(9);
    statement.Execute();
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_EQ(Seen[0], (std::vector<std::string>{"5", "7"}));
    EXPECT_EQ(Seen[1], (std::vector<std::string>{"9", "7"}));
    EXPECT_EQ(statement.ExecutionManager()->ResultName, u"Query");
    EXPECT_EQ(Session.Statuses.back(),
              "The statement was executed successfully, 0 rows were affected in 0 seconds");
    // The evaluator is left on no statement's context.
    EXPECT_EQ(Session.Evaluator().Context(), nullptr);

    EXPECT_EQ(Prepare(u"SELECT * FROM t").Params().Count(), 0);
}

TEST_F(LocalStatementManagerTest, ParameterReferencesFollowARetypeBetweenExecutions) {
    // Each step changes one part of the description (or none); the "?" must read as its
    // parameter is described at that run.
    struct TStep {
        TWDBDataType Type;
        int32_t SubType;
        int32_t Scale;
        const char* Expected;
    };
    // The expected text is type, sub-kind and scale, so "9/0/4" is Decimal, sub-kind 0, scale 4.
    // The second row repeats the first to cover a run with no change, the fourth alters the scale
    // alone, the sixth the sub-kind alone, and the last returns to the starting description.
    const TStep steps[] = {
        {TWDBDataType::Integer, 0, 0, "6/0/0"},
        {TWDBDataType::Integer, 0, 0, "6/0/0"},
        {TWDBDataType::Decimal, 0, 2, "9/0/2"},
        {TWDBDataType::Decimal, 0, 4, "9/0/4"},
        {TWDBDataType::Char, kSubTypeVariable, 0, "1/0/0"},
        {TWDBDataType::Char, kSubTypeFixed, 0, "1/130/0"},
        {TWDBDataType::Integer, 0, 0, "6/0/0"},
    };
    TWDBLocalStatementManager& statement = Prepare(u"SELECT * FROM t WHERE K = ?");
    TWDBParamValue& param = statement.Params().Param(0);
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Expected);
        param.SetDataType(step.Type);
        param.SetSubType(step.SubType);
        param.SetScale(step.Scale);
        param.SetAsInteger(1);
        // Without this, entries from earlier steps would remain and the size check of 1 would fail
        // from the second step on.
        Described.clear();
        statement.Execute();
        ASSERT_EQ(Described.size(), 1u);
        EXPECT_EQ(Described[0], step.Expected);
    }
}

// The parameter sits inside the nested query, yet must be counted on the outer statement without
// executing it.
TEST_F(LocalStatementManagerTest, CreateTableAsQueryExposesTheQueryParameters) {
    EXPECT_EQ(Prepare(u"CREATE TABLE x AS SELECT * FROM t WHERE K = ? WITH DATA").Params().Count(),
              1);
    EXPECT_EQ(Prepare(u"CREATE TABLE y (A INTEGER)").Params().Count(), 0);
}

TEST_F(LocalStatementManagerTest, FailedCompileEndsTheCatalogReadAndFreesTheStatement) {
    const std::pair<int32_t, std::string> raised =
        Raised([&] { Database.PrepareStatement(u"SELECT * FROM nosuch"); });
    EXPECT_EQ(raised.first, 700);
    EXPECT_EQ(Database.CatalogManager().ReadCount(), 0);
    // The failed call returns no statement to ask for a handle, so the literal 1 is looked up;
    // this says something only while the first statement is given handle 1.
    EXPECT_EQ(Database.Statements().Find(1), nullptr);
    EXPECT_EQ(Session.Statements().Find(1), nullptr);
    ASSERT_EQ(Session.Logged.size(), 1u);
    EXPECT_EQ(Session.Logged[0].RequestCode, kRequestPrepareStatement);
    EXPECT_EQ(Session.Logged[0].ErrorCode, 700);
    // The read bracket is whole again: a new compile takes it and gives it back.
    Prepare(u"SELECT * FROM t");
    EXPECT_EQ(Database.CatalogManager().ReadCount(), 0);
}

TEST_F(LocalStatementManagerTest, FailingDmlReportsIncompleteAndLogsTheErrorUnchanged) {
    TWDBLocalStatementManager& statement = Prepare(u"INSERT INTO t (K) VALUES (?)");
    EXPECT_EQ(statement.ExecutionKind(), st::Insert);
    ASSERT_EQ(statement.Params().Count(), 1);
    // Set after preparation, so only the execution fails. The parameter can stay unset because the
    // recorder raises before reading it.
    Fail = true;
    // Drops whatever preparation reported, as the comparison below is with the exact list of
    // statuses.
    Session.Statuses.clear();
    const std::pair<int32_t, std::string> raised = Raised([&] { statement.Execute(); });
    EXPECT_EQ(raised, (std::pair<int32_t, std::string>{
                          1004, "The column K in the table t cannot be NULL"}));
    EXPECT_EQ(Session.Statuses,
              (std::vector<std::string>{"Executing the statement...",
                                        "The execution of the statement did not complete, 0 rows "
                                        "were affected in 0 seconds"}));
    ASSERT_EQ(Session.Logged.size(), 1u);
    EXPECT_EQ(Session.Logged[0].RequestCode, kRequestExecuteStatement);
    EXPECT_EQ(Session.Logged[0].ErrorCode, 1004);
    // The context must be released on the throwing path too, not just after a successful run.
    EXPECT_EQ(Session.Evaluator().Context(), nullptr);
}

TEST_F(LocalStatementManagerTest, OtherStatementsRunThroughTheirHandler) {
    int32_t ran = 0;
    Session.Evaluator().SetStatementHandler(st::EmptyTable, [&](TWDBExprToken*) {
        ++ran;
        // The handler runs while the statement's context is current; the result set here is what
        // ExecutionFlag returns afterwards.
        Session.Evaluator().Context()->StatementResult = true;
        return nullptr;
    });
    TWDBLocalStatementManager& statement = Prepare(u"EMPTY TABLE t");
    EXPECT_EQ(statement.ExecutionKind(), 0);
    Session.Statuses.clear();
    EXPECT_EQ(statement.Execute(), nullptr);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(statement.ExecutionFlag());
    EXPECT_FALSE(statement.IsSensitive());
    EXPECT_EQ(statement.GetPlan(), u"");
    EXPECT_EQ(statement.RowsAffected(), 0);
    // Two separate readings are compared, so this holds only if the session's elapsed time does
    // not move between them.
    EXPECT_EQ(statement.ExecutionTime(), Session.GetElapsedTime());
    EXPECT_TRUE(Session.Statuses.empty());
}

TEST_F(LocalStatementManagerTest, RunningSumsRestartFromZeroAtEveryExecution) {
    TWDBLocalStatementManager& statement = Prepare(u"SELECT * FROM t");
    TWDBExprToken sum(tk::FunctionCall, fn::RunSum);
    sum.SetDataType(TypeCode(TWDBDataType::Integer));
    // The token is built by hand and belongs to no statement, so it needs a value bound before
    // TokenValue can be written through.
    Session.Evaluator().BindTokenValue(&sum);
    TWDBExprEvaluator::TokenValue(&sum)->SetAsInteger(12);
    statement.ResetExecutionState(&sum);
    const TWDBValue& value = *TWDBExprEvaluator::TokenValue(&sum);
    // A restarted sum is a real zero: 12 becomes 0, not NULL.
    EXPECT_FALSE(value.IsNull());
    EXPECT_EQ(value.GetAsInteger(), 0);
}

TEST_F(LocalStatementManagerTest, ClosingTheDatabaseFreesItsStatements) {
    TWDBLocalStatementManager& statement = Prepare(u"SELECT * FROM t");
    // The handle is copied first because the statement must not be touched after Close frees it.
    const int32_t handle = statement.Handle();
    EXPECT_EQ(Session.Statements().Find(handle), &statement);
    Database.Close();
    EXPECT_EQ(Database.Statements().Find(handle), nullptr);
    EXPECT_EQ(Session.Statements().Find(handle), nullptr);
}

}  // namespace
}  // namespace wrendb
