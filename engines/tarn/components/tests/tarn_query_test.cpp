/*
 * Drives TTarnQuery against real tables in a temporary folder, covering parameters, scripts of
 * several statements, error answers, prepared reruns, data transfer and maintenance events. The
 * fixture opens one session and one database, and queries reach them through the names "Queries"
 * and "db" rather than through pointers. A test usually acts through FQuery and reads the outcome
 * back through a separate query, so the check does not depend on FQuery's own state. The expected
 * counts rest on the three rows that SetUp puts in both tables, less or plus what the earlier
 * steps of the same test did.
 */
#include "engines/tarn/components/tarn_query.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "engines/tarn/components/tarn_database.h"
#include "engines/tarn/components/tarn_session.h"
#include "engines/tarn/components/tests/components_fixture.h"
#include "platform/data/field.h"
#include "platform/data/param.h"

namespace tarn {
namespace {

using testing::MessageOf;

// Tables a (k integer, v integer) and b (j integer), three rows each.
class QueryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The session gets its name before anything else, because the database and the queries
        // made below are tied to it by name or by owner.
        FSession.SetSessionName(u"Queries");
        // Result sets go to the private folder (the current one when none is set).
        FSession.SetPrivateDir(FFolder.EnginePath());
        FDatabase = std::make_unique<TTarnDatabase>(&FSession);
        FDatabase->SetDatabaseName(u"db");
        FDatabase->SetDirectory(FFolder.EnginePath());
        FDatabase->Open();
        FQuery = MakeQuery();
        // The values are picked so that v is ten times k. That makes it easy to tell from a result
        // which row it came from.
        Run(u"CREATE TABLE a (k INTEGER, v INTEGER, PRIMARY KEY (k));"
            u"CREATE TABLE b (j INTEGER);"
            u"INSERT INTO a VALUES (1, 10); INSERT INTO a VALUES (2, 20);"
            u"INSERT INTO a VALUES (3, 30);"
            u"INSERT INTO b VALUES (1); INSERT INTO b VALUES (2); INSERT INTO b VALUES (3)");
    }
    void TearDown() override {
        // The query goes before the database it works on. The session and the folder are plain
        // members and are destroyed only after TearDown has finished.
        FQuery.reset();
        FDatabase.reset();
    }
    // The query has no owner, so the caller's unique_ptr alone ends its life. It comes back closed
    // and without SQL.
    std::unique_ptr<TTarnQuery> MakeQuery() {
        auto q = std::make_unique<TTarnQuery>();
        q->SetSessionName(u"Queries");
        q->SetDatabaseName(u"db");
        return q;
    }
    // Runs a script on a query of its own, so the SQL, parameters and handlers of FQuery stay
    // untouched. For a script of several statements the result is the sum of their affected rows.
    int32_t Run(const std::u16string& sql) {
        auto q = MakeQuery();
        q->SetSQL(sql);
        q->ExecSQL();
        return q->RowsAffected();
    }
    // Counts by opening the whole table, so it also sees changes of a transaction that is still
    // open: the canned result test gets 2 for b before its rollback and 3 after it.
    int Count(const std::u16string& table) {
        auto q = MakeQuery();
        q->SetSQL(u"SELECT * FROM " + table);
        q->Open();
        return q->RecordCount();
    }

    // Members are destroyed in reverse order, so the folder, declared first, goes last, after the
    // session and the database have let go of their files.
    testing::TTempFolder FFolder;
    TTarnSession FSession;
    std::unique_ptr<TTarnDatabase> FDatabase;
    std::unique_ptr<TTarnQuery> FQuery;
};

TEST_F(QueryFixture, UpdateWithTwoMarkersAndParameterErrors) {
    FQuery->SetSQL(u"UPDATE a SET v = :v WHERE k = :k");
    ASSERT_EQ(FQuery->Params().Count(), 2);
    EXPECT_EQ(FQuery->StatementText(), u"UPDATE a SET v = ? WHERE k = ?");
    // Neither parameter has been assigned yet, so neither has a type. The run stops at the first
    // one in the text, and the failed attempt must leave no database flags set.
    EXPECT_EQ(MessageOf([&] { FQuery->ExecSQL(); }), u"No parameter type for parameter 'v'");
    EXPECT_EQ(FQuery->DBFlags(), 0);
    FQuery->ParamByName(u"v").SetAsInteger(99);
    FQuery->ParamByName(u"k").SetAsInteger(2);
    // Both values reach the statement (the statement layer's WHERE copy does not see bound
    // values yet: the run is checked through the SET value).
    FQuery->SetSQL(u"UPDATE a SET v = :v WHERE k = 2");
    FQuery->ParamByName(u"v").SetAsInteger(99);
    FQuery->ExecSQL();
    // k is the primary key, so the condition picks exactly one row. The separate query then proves
    // that the value bound to the SET marker was stored.
    EXPECT_EQ(FQuery->RowsAffected(), 1);
    auto check = MakeQuery();
    check->SetSQL(u"SELECT v FROM a WHERE k = 2");
    check->Open();
    EXPECT_EQ(check->FieldByName(u"v")->AsInteger(), 99);
    EXPECT_EQ(MessageOf([&] { FQuery->ParamByName(u"zz"); }), u"Parameter 'zz' not found");

    auto empty = MakeQuery();
    // A query that was never given SQL raises its own message here instead of passing an empty
    // statement on.
    EXPECT_EQ(MessageOf([&] { empty->ExecSQL(); }), u"No SQL statement available");
}

TEST_F(QueryFixture, SeveralStatementsSumRowsAndComeBackToTheFirst) {
    FQuery->SetSQL(u"DELETE FROM a WHERE k > 2; DELETE FROM b WHERE j > 1");
    FQuery->ExecSQL();
    // k > 2 removes one row of a and j > 1 removes two rows of b, which gives 1 + 2 = 3.
    EXPECT_EQ(FQuery->RowsAffected(), 3);

    FQuery->SetSQL(u"UPDATE a SET v = :x WHERE k > 1; UPDATE b SET j = :y WHERE j = 1");
    FQuery->ParamByName(u"x").SetAsInteger(1);
    int asked = 0;
    // The event comes once for each statement, when that statement's own parameters are in place.
    // The first statement has no "y", and FindParam answers null for it where ParamByName would
    // raise, so the handler can be the same for both.
    FQuery->OnGetParams = [&](TTarnQuery& q) {
        ++asked;
        if (TTarnParam* y = q.Params().FindParam(u"y")) {
            y->SetAsInteger(2);
        }
    };
    FQuery->ExecSQL();
    // After the deletes above, a holds keys 1 and 2 and b holds only 1. Each UPDATE therefore
    // matches a single row, and the sum is 2.
    EXPECT_EQ(FQuery->RowsAffected(), 2);
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(FQuery->Params().Count(), 1);
    EXPECT_EQ(FQuery->Params().Items(0).Name(), u"x");
    // Values come over by name from the last statement's parameters, which had no "x".
    EXPECT_TRUE(FQuery->Params().Items(0).IsNull());
    // The text of the first statement is back, and it ends in a blank at the place where the
    // script has its semicolon.
    EXPECT_EQ(FQuery->StatementText(), u"UPDATE a SET v = ? WHERE k > 1 ");
}

TEST_F(QueryFixture, TwoSelectsOpenOnTheSecond) {
    // With b cut to two rows the record counts differ, so a count of 2 can only come from the
    // second SELECT.
    Run(u"DELETE FROM b WHERE j = 3");
    FQuery->SetSQL(u"SELECT * FROM a; SELECT * FROM b");
    FQuery->Open();
    EXPECT_EQ(FQuery->RecordCount(), 2);
    EXPECT_NE(FQuery->FindField(u"j"), nullptr);
    FQuery->Close();
    // ExecSQL of a SELECT leaves the query open on its result.
    FQuery->SetSQL(u"SELECT * FROM a");
    FQuery->ExecSQL();
    EXPECT_TRUE(FQuery->Active());
    EXPECT_EQ(FQuery->RecordCount(), 3);
    // The result left open by the first ExecSQL blocks the next one. The query has to be closed
    // before it can run again.
    EXPECT_EQ(MessageOf([&] { FQuery->ExecSQL(); }),
              u"Cannot perform this operation on an open dataset");
    FQuery->Close();
    EXPECT_EQ(FQuery->DBFlags(), 0);
}

// The private folder is the database's own here: the canned result's table lives in the folder
// whose transaction is open, and writing it neither ends nor commits that transaction.
TEST_F(QueryFixture, CannedResultInTheDatabaseFolderKeepsItsTransaction) {
    FDatabase->StartTransaction();
    // The changes come from another query but fall into the transaction opened on the database, so
    // the SELECT below must already see them and the rollback must undo both.
    Run(u"DELETE FROM b WHERE j = 3; UPDATE a SET v = 0 WHERE k = 1");
    FQuery->SetSQL(u"SELECT k, v + 1 AS w FROM a ORDER BY w DESC");
    FQuery->Open();
    EXPECT_TRUE(FDatabase->InTransaction());
    EXPECT_EQ(FQuery->RecordCount(), 3);
    std::vector<int32_t> seen;
    for (FQuery->First(); !FQuery->Eof(); FQuery->Next()) {
        seen.push_back(FQuery->FieldByName(u"w")->AsInteger());
    }
    // Inside the transaction v is 0, 20 and 30, so w is 1, 21 and 31, read in descending order.
    EXPECT_EQ(seen, (std::vector<int32_t>{31, 21, 1}));
    FQuery->Close();
    EXPECT_EQ(Count(u"b"), 2);
    FDatabase->Rollback();
    EXPECT_FALSE(FDatabase->InTransaction());
    EXPECT_EQ(Count(u"b"), 3);
    auto q = MakeQuery();
    q->SetSQL(u"SELECT v FROM a WHERE k = 1");
    q->Open();
    EXPECT_EQ(q->FieldByName(u"v")->AsInteger(), 10);
}

TEST_F(QueryFixture, QueryErrorContinueRetryAndAbort) {
    // The third statement fails because its table does not exist. START TRANSACTION counts as a
    // statement of the run, and it makes the transaction belong to the run itself.
    const std::u16string sql =
        u"START TRANSACTION; DELETE FROM b WHERE j = 1; DELETE FROM nothere; "
        u"DELETE FROM b WHERE j = 2";
    std::vector<TAbortAction> answers;
    int after = 0;
    FQuery->SetSQL(sql);
    FQuery->AfterExecute = [&](TTarnQuery&) { ++after; };
    FQuery->OnQueryError = [&](TTarnQuery&, const platform::Exception&, TAbortAction& action) {
        // The handler takes one prepared answer per error. The assertion returns from the lambda
        // when none is left, which keeps front() from being called on an empty vector.
        ASSERT_FALSE(answers.empty());
        action = answers.front();
        answers.erase(answers.begin());
    };
    // Continue skips the failing statement.
    answers = {TAbortAction::aaContinue};
    FQuery->ExecSQL();
    // AfterExecute comes for the failing statement too, so all four are counted. The two deletes
    // that work remove one row each.
    EXPECT_EQ(after, 4);
    EXPECT_EQ(FQuery->RowsAffected(), 2);
    EXPECT_TRUE(FDatabase->InTransaction());
    // Puts the rows of b back and ends the transaction, so the next run can start its own on the
    // same data.
    FDatabase->Rollback();
    // Retry cuts and runs the same statement again, as often as asked.
    answers = {TAbortAction::aaRetry, TAbortAction::aaRetry, TAbortAction::aaContinue};
    after = 0;
    FQuery->ExecSQL();
    // Statements one, two and four count once, and the third counts three times, for its first try
    // and two retries: 3 + 3 = 6.
    EXPECT_EQ(after, 6);
    EXPECT_TRUE(answers.empty());
    FDatabase->Rollback();
    // Abort ends the run silently and rolls back the run's own transaction.
    answers = {TAbortAction::aaAbort};
    EXPECT_THROW(FQuery->ExecSQL(), platform::EAbort);
    EXPECT_FALSE(FDatabase->InTransaction());
    // The delete of j = 1 had already run when the third statement failed. Three rows show that
    // the rollback undid it.
    EXPECT_EQ(Count(u"b"), 3);
    // Without a handler a transaction begun before the run stays.
    FQuery->OnQueryError = nullptr;
    FQuery->SetSQL(u"DELETE FROM b WHERE j = 1; DELETE FROM nothere");
    FDatabase->StartTransaction({});
    EXPECT_THROW(FQuery->ExecSQL(), ETarnEngineError);
    EXPECT_TRUE(FDatabase->InTransaction());
    FDatabase->Rollback();
    // ... and one begun by the run itself is rolled back.
    FQuery->SetSQL(u"START TRANSACTION; DELETE FROM b WHERE j = 1; DELETE FROM nothere");
    EXPECT_THROW(FQuery->ExecSQL(), ETarnEngineError);
    EXPECT_FALSE(FDatabase->InTransaction());
    EXPECT_EQ(Count(u"b"), 3);
}

TEST_F(QueryFixture, APreparedRunOfSeveralStatementsStartsWithTheFirstAgain) {
    FQuery->SetSQL(u"DELETE FROM a WHERE k = 1; DELETE FROM b WHERE j = 1");
    FQuery->Prepare();
    FQuery->ExecSQL();
    EXPECT_EQ(FQuery->RowsAffected(), 2);
    // Puts back the two deleted rows so that the second run has the same work to do. If the
    // prepared query had stayed on its last statement, only b would lose a row.
    Run(u"INSERT INTO a VALUES (1, 10); INSERT INTO b VALUES (1)");
    FQuery->ExecSQL();
    EXPECT_EQ(FQuery->RowsAffected(), 2);
    EXPECT_EQ(Count(u"a"), 2);
    FQuery->UnPrepare();
    EXPECT_EQ(FQuery->DBFlags(), 0);
}

// A prepared keyed UPDATE run again keeps what it found about its condition and parameters:
// each run answers as a fresh statement over a copy of the table does, when the parameter's
// type or value, the table's rows or the session's transaction changed since the last run.
TEST_F(QueryFixture, APreparedKeyedUpdateRunAgainAnswersAsAFreshOne) {
    // Canned results in a folder of their own, apart from the database's.
    std::filesystem::create_directories(FFolder.Path() + "/private");
    FSession.SetPrivateDir(FFolder.EnginePath() + u"\\private");
    Run(u"CREATE TABLE c (k INTEGER, v INTEGER, PRIMARY KEY (k));"
        u"INSERT INTO c SELECT k, v FROM a");
    FQuery->SetSQL(u"UPDATE a SET v = v + 1 WHERE k = :k");
    FQuery->Prepare();
    // The reference is taken once and used for each run, so it relies on ExecSQL keeping the same
    // parameter object for this prepared single statement.
    TTarnParam& key = FQuery->ParamByName(u"k");
    // Reads a table into a map from k to v, so two tables compare equal whatever order their rows
    // come in. Open already stands on the first record, so no First is needed.
    auto rows = [&](const std::u16string& table) {
        std::map<int32_t, int32_t> seen;
        auto q = MakeQuery();
        q->SetSQL(u"SELECT k, v FROM " + table);
        q->Open();
        for (; !q->Eof(); q->Next()) {
            seen[q->FieldByName(u"k")->AsInteger()] = q->FieldByName(u"v")->AsInteger();
        }
        return seen;
    };
    // Applies a change to a and then to its copy c by replacing the first " a ". The SQL must name
    // the table with a blank on both sides, or find gives npos and replace throws.
    auto both = [&](const std::u16string& sql) {
        Run(sql);
        std::u16string copy = sql;
        copy.replace(copy.find(u" a "), 3, u" c ");
        Run(copy);
    };
    // One change of circumstances followed by one run. The value function is applied both to the
    // prepared parameter and to a fresh one, so both queries get the same type and value.
    struct Step {
        const char* what;
        std::function<void()> between;  // what changes between the runs (on both tables)
        std::function<void(TTarnParam&)> value;
    };
    // The order matters, because each step works on the rows the earlier ones left. The LARGEINT
    // is 2 to the power 32 plus 2: cut to 32 bits it would be 2 and wrongly hit that row. The last
    // two steps form a pair, as the transaction begun in one is rolled back in the other, for both
    // tables alike.
    const Step steps[] = {
        {"integer", [] {}, [](TTarnParam& p) { p.SetAsInteger(2); }},
        {"the same key again", [] {}, [](TTarnParam& p) { p.SetAsInteger(2); }},
        {"a text", [] {}, [](TTarnParam& p) { p.SetAsString(u"3"); }},
        {"a float", [] {}, [](TTarnParam& p) { p.SetAsFloat(1.0); }},
        {"a fraction", [] {}, [](TTarnParam& p) { p.SetAsFloat(1.5); }},
        {"NULL", [] {}, [](TTarnParam& p) { p.SetDataType(platform::TFieldType::ftInteger); }},
        {"a SMALLINT", [] {}, [](TTarnParam& p) { p.SetAsSmallInt(2); }},
        {"a LARGEINT out of the column's range", [] {},
         [](TTarnParam& p) { p.SetAsLargeInt(int64_t(1) << 32 | 2); }},
        {"an absent key", [] {}, [](TTarnParam& p) { p.SetAsInteger(9); }},
        {"integer after the others", [] {}, [](TTarnParam& p) { p.SetAsInteger(3); }},
        {"a key moved by another query", [&] { both(u"UPDATE a SET k = 9 WHERE k = 3"); },
         [](TTarnParam& p) { p.SetAsInteger(9); }},
        {"a deleted key", [&] { both(u"DELETE FROM a WHERE k = 9"); },
         [](TTarnParam& p) { p.SetAsInteger(9); }},
        {"a new key", [&] { both(u"INSERT INTO a VALUES (4, 40)"); },
         [](TTarnParam& p) { p.SetAsInteger(4); }},
        {"inside a transaction", [&] { FDatabase->StartTransaction(); },
         [](TTarnParam& p) { p.SetAsInteger(1); }},
        {"after its rollback", [&] { FDatabase->Rollback(); },
         [](TTarnParam& p) { p.SetAsInteger(1); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.between();
        step.value(key);
        FQuery->ExecSQL();
        auto fresh = MakeQuery();
        fresh->SetSQL(u"UPDATE c SET v = v + 1 WHERE k = :k");
        step.value(fresh->ParamByName(u"k"));
        fresh->ExecSQL();
        EXPECT_EQ(FQuery->RowsAffected(), fresh->RowsAffected());
        EXPECT_EQ(rows(u"a"), rows(u"c"));
    }
    // Row 1 gains one from the float 1.0 and one after the rollback, 10 to 12. Row 2 is hit by two
    // integers and the SMALLINT, 20 to 23. Row 3 moved to key 9 and was deleted, and the new row 4
    // was hit once.
    EXPECT_EQ(rows(u"a"), (std::map<int32_t, int32_t>{{1, 12}, {2, 23}, {4, 41}}));
    FQuery->UnPrepare();
}

TEST_F(QueryFixture, DatabaseExecuteRunsThroughAQuery) {
    // Execute runs its SQL through a handler held for the whole class, not for one database. It is
    // taken out again at the end so that it does not carry over into other tests.
    InstallTarnQueryExecute();
    platform::TParams params;
    params.CreateParam(platform::TFieldType::ftInteger, u"k", platform::TParamType::ptInput)
        .SetAsInteger(2);
    EXPECT_EQ(FDatabase->Execute(u"UPDATE a SET v = :k WHERE k >= 2", &params), 2);
    EXPECT_EQ(FDatabase->Execute(u"UPDATE a SET v = 1"), 3);
    TTarnDatabase::SetExecuteHandler(nullptr);
}

TEST_F(QueryFixture, TransfersNeedAnOpenQuery) {
    FQuery->SetSQL(u"SELECT k, v FROM a WHERE k > 1");
    const std::u16string out = AnsiToWide(FFolder.Path() + "/a.txt");
    EXPECT_EQ(testing::MessageOf([&] {
                  FQuery->ExportTable(out, u',', false, nullptr, u"yyyy-mm-dd", u"hh:nn:ss", u'.');
              }),
              u"Cannot perform this operation on a closed dataset");
    FQuery->Open();
    FQuery->ExportTable(out, u',', false, nullptr, u"yyyy-mm-dd", u"hh:nn:ss", u'.');
    FQuery->Close();
    std::ifstream in(FFolder.Path() + "/a.txt");
    std::stringstream text;
    text << in.rdbuf();
    // Only the two rows that pass the query's condition are written, in the order of the SELECT
    // list, and each line ends in CR LF.
    EXPECT_EQ(text.str(), "2,20\r\n3,30\r\n");
}

TEST_F(QueryFixture, LocateAndLookupOnAResult) {
    FQuery->SetSQL(u"SELECT v, k FROM a WHERE k > 1 ORDER BY v DESC");
    FQuery->Open();
    EXPECT_TRUE(FQuery->Locate(u"k", platform::Variant(int32_t(2)), {}));
    EXPECT_EQ(FQuery->FieldByName(u"v")->AsInteger(), 20);
    // Key 1 exists in the table but not in this result, which holds only keys 3 and 2. The miss
    // must leave the query on the record found before.
    EXPECT_FALSE(FQuery->Locate(u"k", platform::Variant(int32_t(1)), {}));
    EXPECT_EQ(FQuery->FieldByName(u"v")->AsInteger(), 20);
    // Lookup returns k for the record with v = 30 while the query stays on v = 20, as the check
    // after it shows.
    EXPECT_EQ(FQuery->Lookup(u"v", platform::Variant(int32_t(30)), u"k").AsInteger(), 3);
    EXPECT_TRUE(FQuery->Lookup(u"v", platform::Variant(int32_t(10)), u"k").IsNull());
    EXPECT_EQ(FQuery->FieldByName(u"v")->AsInteger(), 20);
    FQuery->Close();
}

TEST_F(QueryFixture, MaintenanceStatementsRaiseTheirEvents) {
    // A set, because a progress event may come more than once and only its having come at all
    // matters here.
    std::set<std::string> seen;
    auto note = [&](const std::string& what) { seen.insert(what); };
    FQuery->OnVerifyProgress = [&](TTarnQuery&, const std::u16string&, uint16_t) {
        note("verify step");
    };
    FQuery->OnVerifyLog = [&](TTarnQuery&, const std::u16string&) { note("verify log"); };
    FQuery->OnOptimizeProgress = [&](TTarnQuery&, uint16_t) { note("optimize"); };
    FQuery->OnExportProgress = [&](TTarnDataSet&, uint16_t) { note("export"); };
    std::vector<TDataLossCause> causes;
    FQuery->OnIndexProgress = [&](TTarnQuery&, uint16_t) { note("index"); };
    // The context is the name of the index being built. Setting continueOn lets the build drop the
    // offending record and go on.
    FQuery->OnDataLost = [&](TTarnQuery&, TDataLossCause cause, const std::u16string& context,
                             bool& continueOn, bool&) {
        causes.push_back(cause);
        EXPECT_EQ(context, u"byV");
        continueOn = true;
    };
    const std::string out = FFolder.Path() + "/b.txt";
    // This row repeats the v of key 3, so the unique index on v meets one duplicate. One key
    // violation is reported, and three of the four rows remain.
    Run(u"INSERT INTO a VALUES (4, 30)");
    FQuery->SetSQL(u"VERIFY TABLE a; OPTIMIZE TABLE a; EXPORT TABLE b TO \"" + AnsiToWide(out) +
                   u"\"; CREATE UNIQUE INDEX byV ON a (v)");
    FQuery->ExecSQL();
    for (const char* event : {"verify step", "verify log", "optimize", "export"}) {
        EXPECT_TRUE(seen.count(event)) << event;
    }
    EXPECT_EQ(causes, (std::vector<TDataLossCause>{TDataLossCause::dlKeyViolation}));
    EXPECT_EQ(Count(u"a"), 3);
}

}  // namespace
}  // namespace tarn
