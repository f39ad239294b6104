// The provider interface of the data sets and the query, and the update object link.

#include <gtest/gtest.h>

#include "engines/wrendb/components/tests/components_test_support.h"
#include "engines/wrendb/components/wdb_query.h"
#include "platform/data/index_def.h"
#include "platform/data/param.h"

namespace wrendb::testing {
namespace {

using platform::TUpdateAction;
using platform::TUpdateKind;
using platform::Variant;

// The fixture's query is a member closed in the destructor body, so its cursor goes before the
// session and database of the base fixture are torn down.
class ProviderTest : public SessionFixture {
protected:
    // Table A holds exactly the keys 1 and 2, which the row counts below rely on. Query is pointed
    // at the session and database but gets no SQL text and is not opened, so a test starts from a
    // closed query.
    ProviderTest() {
        CreateData();
        CreateTable(u"A", {{u"K", TWDBDataType::Integer}, {u"N", TWDBDataType::Char, 20}});
        AppendRows(u"A", {{Variant(1), Variant(u"one")}, {Variant(2), Variant(u"two")}});
        Query.SetSessionName(u"Test");
        Query.SetDatabaseName(u"DB");
    }
    ~ProviderTest() override { Query.Close(); }

    // Counts through a query of its own, because using the fixture's Query would replace its SQL
    // text and take up the database link that some tests expect to be null.
    int32_t CountRows() {
        TWDBQuery count;
        count.SetSessionName(u"Test");
        count.SetDatabaseName(u"DB");
        count.SetSQLText(u"SELECT * FROM \"A\"");
        count.Open();
        return count.RecordCount();
    }

    TWDBQuery Query;
};

TEST_F(ProviderTest, QueryAnswersFromItsSQLText) {
    EXPECT_TRUE(Query.PSIsSQLSupported());
    EXPECT_FALSE(Query.PSIsSQLBased());
    EXPECT_EQ(Query.PSGetQuoteChar(), u"\"");
    // The alias, the parameter and the two-key order give the getters below something to take
    // apart: the table name must come back without quotes or alias, and k must turn up as a
    // parameter.
    Query.PSSetCommandText(
        u"SELECT \"N\" FROM \"A\" a WHERE \"K\" > :k ORDER BY \"K\" DESC, \"N\"");
    EXPECT_EQ(Query.SQLText(),
              u"SELECT \"N\" FROM \"A\" a WHERE \"K\" > :k ORDER BY \"K\" DESC, \"N\"");
    EXPECT_EQ(Query.PSGetTableName(), u"A");
    const std::unique_ptr<platform::TIndexDef> order = Query.PSGetDefaultOrder();
    ASSERT_NE(order, nullptr);
    // Fields lists the whole order, while DescFields repeats just the descending part: K DESC, N
    // gives K;N and K.
    EXPECT_EQ(order->Fields(), u"K;N");
    EXPECT_EQ(order->DescFields(), u"K");
    // The address is compared, not the content: the caller gets the query's own list, so a change
    // made through it reaches the query.
    ASSERT_EQ(Query.PSGetParams(), &Query.Params());
    EXPECT_EQ(Query.Params().Items(0).Name(), u"k");
    // An empty command text keeps the statement.
    Query.PSSetCommandText(u"");
    EXPECT_EQ(Query.PSGetTableName(), u"A");
    // Two sources in FROM leave no single table to name, even though both are A, and without ORDER
    // BY there is no default order, which is reported as null and not as an empty index
    // definition.
    Query.PSSetCommandText(u"SELECT * FROM \"A\", \"A\" b");
    EXPECT_EQ(Query.PSGetTableName(), u"");
    EXPECT_EQ(Query.PSGetDefaultOrder(), nullptr);
}

TEST_F(ProviderTest, SetParamsReplacesNonEmptyParametersAndCloses) {
    Query.SetSQLText(u"SELECT * FROM \"A\" WHERE \"K\" >= :k");
    Query.Params().Items(0).SetValue(Variant(1));
    Query.Open();
    EXPECT_EQ(Query.RecordCount(), 2);
    // An empty list leaves the parameter k and its value 1 in place, yet the query is still
    // closed.
    platform::TParams none;
    Query.PSSetParams(none);
    EXPECT_FALSE(Query.Active());
    ASSERT_EQ(Query.Params().Count(), 1);
    EXPECT_EQ(Query.Params().Items(0).AsInteger(), 1);
    platform::TParams given;
    given.CreateParam(platform::TFieldType::ftInteger, u"k", platform::TParamType::ptInput)
        .SetValue(Variant(2));
    // Opened again with the old value, so that the next call has an open query to close and a
    // value to replace.
    Query.Open();
    Query.PSSetParams(given);
    EXPECT_FALSE(Query.Active());
    // With k now 2, the condition K >= 2 lets one of the two rows through, which proves that the
    // given value replaced the 1.
    Query.Open();
    EXPECT_EQ(Query.RecordCount(), 1);
}

TEST_F(ProviderTest, ExecuteRunsTheStatement) {
    // Without a WHERE clause the update reaches both rows, hence the 2 below. Afterwards the query
    // is closed and no longer counted among the database's data sets.
    Query.SetSQLText(u"UPDATE \"A\" SET \"N\" = 'x'");
    Query.PSExecute();
    EXPECT_EQ(Query.RowsAffected(), 2);
    EXPECT_FALSE(Query.Active());
    EXPECT_EQ(Database->DataSetCount(), 0);
}

TEST_F(ProviderTest, ExecuteStatementWithParametersAndAResultSet) {
    platform::TParams params;
    // The type starts as ptUnknown so that the ptInput found after the call shows the list was
    // written back.
    params.CreateParam(platform::TFieldType::ftInteger, u"k", platform::TParamType::ptUnknown)
        .SetValue(Variant(1));
    // The return value is the number of affected rows: one row has the key 1, and CountRows then
    // finds the other one left.
    EXPECT_EQ(Query.PSExecuteStatement(u"DELETE FROM \"A\" WHERE \"K\" = :k", &params), 1);
    // The parameters come back from the statement (new items).
    ASSERT_EQ(params.Count(), 1);
    EXPECT_EQ(params.Items(0).ParamType(), platform::TParamType::ptInput);
    EXPECT_EQ(CountRows(), 1);

    std::unique_ptr<platform::TDataSet> result;
    // Passing a pointer for the result hands the caller an open data set to own; null parameters
    // are accepted for a statement without any. The first row is "two" because the delete above
    // removed "one".
    Query.PSExecuteStatement(u"SELECT \"N\" FROM \"A\"", nullptr, &result);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->Active());
    EXPECT_EQ(result->FieldByName(u"N")->AsString(), u"two");
    // Released before the count below, which is then about what the call itself left registered.
    result.reset();
    // The call held the database only while it ran.
    EXPECT_EQ(Query.Database(), nullptr);
    EXPECT_EQ(Database->DataSetCount(), 0);
    // A failing statement must let go of the database as well, or the query would stay linked to
    // it after the exception.
    EXPECT_NE(RaisedMessage([&] { Query.PSExecuteStatement(u"DELETE FROM \"Missing\"", nullptr); }),
              "");
    EXPECT_EQ(Query.Database(), nullptr);
}

TEST_F(ProviderTest, TransactionsCommitOrRollBackThroughTheDatabase) {
    // Rollback comes first because it restores the two rows, so the commit pass starts from the
    // same data and ends with 3.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit);
        EXPECT_FALSE(Query.PSInTransaction());
        Query.PSStartTransaction();
        EXPECT_TRUE(Query.PSInTransaction());
        EXPECT_TRUE(Database->InTransaction());
        // Runs while the query holds its transaction, so the insert belongs to it and shares its
        // fate.
        Query.PSExecuteStatement(u"INSERT INTO \"A\" VALUES (3, 'three')", nullptr);
        Query.PSEndTransaction(commit);
        EXPECT_FALSE(Query.PSInTransaction());
        // The query holds the database from the start of the transaction to its end, and gives it
        // up on commit and on rollback alike.
        EXPECT_EQ(Query.Database(), nullptr);
        EXPECT_EQ(CountRows(), commit ? 3 : 2);
    }
    // The transaction is started on the database directly, so the query's own start must raise,
    // and must not keep a link to the database when it does.
    Database->StartTransaction(std::vector<std::u16string>{}, -1);
    EXPECT_NE(RaisedMessage([&] { Query.PSStartTransaction(); }), "");
    EXPECT_EQ(Query.Database(), nullptr);
    Database->Rollback();
    // An unknown session or database is in no transaction.
    TWDBQuery elsewhere;
    // The question is answered with false for a session name that cannot be found; it does not
    // raise.
    elsewhere.SetSessionName(u"Nobody");
    EXPECT_FALSE(elsewhere.PSInTransaction());
}

TEST_F(ProviderTest, UpdateRecordGoesToTheHandler) {
    // With no handler assigned the result is false, telling the caller that the record was not
    // dealt with here.
    EXPECT_FALSE(Query.PSUpdateRecord(TUpdateKind::ukModify, Query));
    platform::TDataSet* seenDelta = nullptr;
    TUpdateKind seenKind = TUpdateKind::ukModify;
    TUpdateAction answer = TUpdateAction::uaApplied;
    Query.OnUpdateRecord = [&](platform::TDataSet& delta, TUpdateKind kind, TUpdateAction& action) {
        // The action arrives preset to uaFail, so a handler has to set another one to report
        // success.
        EXPECT_EQ(action, TUpdateAction::uaFail);
        seenDelta = &delta;
        seenKind = kind;
        action = answer;
    };
    TWDBQuery delta;
    EXPECT_TRUE(Query.PSUpdateRecord(TUpdateKind::ukDelete, delta));
    EXPECT_EQ(seenDelta, &delta);
    EXPECT_EQ(seenKind, TUpdateKind::ukDelete);
    // Only the handler's answer differs in kind from the call before: uaApplied gave true, uaSkip
    // gives false.
    answer = TUpdateAction::uaSkip;
    EXPECT_FALSE(Query.PSUpdateRecord(TUpdateKind::ukInsert, delta));
}

TEST_F(ProviderTest, UpdateExceptionCarriesTheEngineCode) {
    // Stands for an error met earlier in the same update: its code 300 and context "Row 7" are
    // expected to carry over into the new error.
    const platform::EUpdateError previous(u"earlier", u"Row 7", 300, 0);
    try {
        throw EWDBException(9729, u"Key violation");
    } catch (const std::exception& e) {
        // The new error takes its code from the caught engine exception, and its previous code and
        // context from the error passed in.
        const platform::EUpdateError error = Query.PSGetUpdateException(e, &previous);
        EXPECT_EQ(error.ErrorCode(), 9729);
        EXPECT_EQ(error.PreviousError(), 300);
        EXPECT_EQ(error.Context(), u"Row 7");
        EXPECT_NE(platform::text::U8(error.Message()).find("Key violation"), std::string::npos);
        EXPECT_NE(error.OriginalException(), nullptr);
    }
    try {
        Query.SetSQLText(u"SELECT * FROM \"Missing\"");
        Query.Open();
    } catch (const std::exception& e) {
        // An error raised by a real statement goes the same way, and the previous error may be
        // null.
        EXPECT_EQ(Query.PSGetUpdateException(e, nullptr).ErrorCode(), 700);
    }
    // An exception from outside the engine has no engine code, so the code is 0 and the message is
    // the plain what() text.
    const std::runtime_error foreign("disk gone");
    const platform::EUpdateError other = Query.PSGetUpdateException(foreign, nullptr);
    EXPECT_EQ(other.ErrorCode(), 0);
    EXPECT_EQ(other.Message(), u"disk gone");
}

TEST_F(ProviderTest, ResetGoesBackToTheFirstRow) {
    Query.SetSQLText(u"SELECT * FROM \"A\" ORDER BY \"K\"");
    Query.Open();
    // Moves to key 2 first, so that finding key 1 after the reset shows a real move.
    Query.Last();
    Query.PSReset();
    EXPECT_EQ(Query.FieldByName(u"K")->AsInteger(), 1);
}

// An update object that only remembers its data set.
class TRecordingUpdateObject : public TWDBDataSetUpdateObject {
public:
    using TWDBDataSetUpdateObject::TWDBDataSetUpdateObject;
    TWDBDataSet* GetDataSet() const override { return FDataSet; }
    void SetDataSet(TWDBDataSet* dataSet) override { FDataSet = dataSet; }
    // Nothing to apply: the test is about the links alone.
    void Apply(TUpdateKind) override {}

private:
    // A plain link that the data set sets and clears through SetDataSet; the object does not own
    // it.
    TWDBDataSet* FDataSet = nullptr;
};

TEST(UpdateObjectTest, LinksBothWaysAndUnlinksOnDestruction) {
    TWDBQuery first;
    TWDBQuery second;
    // Held on the heap so that the test can destroy it while the queries still live.
    auto object = std::make_unique<TRecordingUpdateObject>();
    first.SetUpdateObject(object.get());
    EXPECT_EQ(object->GetDataSet(), &first);
    // Moving the object to another data set takes it from the first.
    second.SetUpdateObject(object.get());
    EXPECT_EQ(first.UpdateObject(), nullptr);
    EXPECT_EQ(second.UpdateObject(), object.get());
    EXPECT_EQ(object->GetDataSet(), &second);
    // A new object replaces it and unlinks it.
    TRecordingUpdateObject replacement;
    second.SetUpdateObject(&replacement);
    EXPECT_EQ(object->GetDataSet(), nullptr);
    EXPECT_EQ(replacement.GetDataSet(), &second);
    // Linking the first object again also frees the replacement, which third takes over further
    // down.
    second.SetUpdateObject(object.get());
    // Destroying the object clears the data set's link; destroying the data set the object's.
    object.reset();
    EXPECT_EQ(second.UpdateObject(), nullptr);
    {
        // The inner scope ends the life of third while the replacement lives on, so its cleared
        // pointer can be checked.
        TWDBQuery third;
        third.SetUpdateObject(&replacement);
    }
    EXPECT_EQ(replacement.GetDataSet(), nullptr);
}

}  // namespace
}  // namespace wrendb::testing
