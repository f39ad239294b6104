// INSERT, UPDATE and DELETE run end to end through prepared statements over small tables.

#include "engines/wrendb/execution/wdb_dml_managers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_catalog_expr.h"
#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_routine.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_trigger.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/tests/execution_test_support.h"
#include "engines/wrendb/execution/tests/table_definition_support.h"
#include "engines/wrendb/execution/wdb_evaluator_values.h"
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

// The statements a test prepares on a database whose execution managers it makes the local
// ones; each is closed and freed at the end.
class PreparedStatements {
public:
    explicit PreparedStatements(testing::ExecutionDatabase& database) : FDatabase(&database) {
        database.ExecutionManagerFactory = [](uint16_t id, TWDBLocalExprEvaluator& evaluator,
                                              TWDBExprToken& root) {
            return CreateLocalExecutionManager(id, evaluator, root);
        };
    }
    PreparedStatements(const PreparedStatements&) = delete;
    PreparedStatements& operator=(const PreparedStatements&) = delete;
    ~PreparedStatements() {
        for (TWDBLocalStatementManager* statement : FStatements) {
            statement->Close();
            delete statement;
        }
    }
    TWDBLocalStatementManager& Add(std::u16string_view sql) {
        auto* statement = static_cast<TWDBLocalStatementManager*>(FDatabase->PrepareStatement(sql));
        FStatements.push_back(statement);
        return *statement;
    }

private:
    testing::ExecutionDatabase* FDatabase;
    std::vector<TWDBLocalStatementManager*> FStatements;
};

class DmlManagersTest : public ::testing::Test, public testing::ExecutionFixture {
protected:
    TWDBLocalStatementManager& Prepare(std::u16string_view sql) { return Prepared.Add(sql); }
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

    TWDBBaseTable& Table(std::u16string_view name) {
        return *Catalog.Catalog.FindTable(Catalog.Catalog.DefaultSchema(), name, false, true);
    }

    // Row rowNumber of table held by another process (fork) while this lives; Taken says whether
    // that process got the row's lock.
    struct TRowHeldElsewhere {
        pid_t Child = -1;
        int ToParent[2] = {-1, -1};
        int ToChild[2] = {-1, -1};
        bool Taken = false;
        ~TRowHeldElsewhere() {
            if (Child > 0) {
                (void)!::write(ToChild[1], "x", 1);
                int status = 0;
                ::waitpid(Child, &status, 0);
            }
            for (int fd : {ToParent[0], ToParent[1], ToChild[0], ToChild[1]}) {
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        }
    };
    std::unique_ptr<TRowHeldElsewhere> HoldRowElsewhere(TWDBBaseTable& table, int32_t rowNumber) {
        int32_t identity = 0;
        {
            TWDBBaseTableManager& manager = Database.TableManagers().OpenTable(table, 1);
            TWDBBaseTableManager::TWDBNewRow row = manager.NewRow();
            if (manager.ReadRowInto(rowNumber, *row.Values)) {
                identity = manager.RowNavigator().CurrentRow().GetRowID();
            }
            manager.Close(false, true, true);
        }
        auto held = std::make_unique<TRowHeldElsewhere>();
        if (::pipe(held->ToParent) != 0 || ::pipe(held->ToChild) != 0) {
            return held;
        }
        held->Child = ::fork();
        if (held->Child == 0) {
            auto engine = TWDBEngineManager::New<TWDBEngineManager>();
            TWDBBaseTableManager holder(*engine, nullptr, engine->FileManager(),
                                        StorageFixture::Database, table);
            holder.Open();
            TWDBHandleObject owner;
            char ok = '0';
            try {
                ok = holder.LockRow(&owner, rowNumber, false, false, true, 0, identity) ? '1'
                                                                                         : '0';
            } catch (...) {
            }
            (void)!::write(held->ToParent[1], &ok, 1);
            char done = 0;
            (void)!::read(held->ToChild[0], &done, 1);
            ::_exit(0);
        }
        char ok = 0;
        held->Taken = held->Child > 0 && ::read(held->ToParent[0], &ok, 1) == 1 && ok == '1';
        return held;
    }

    // Gives table a BEFORE INSERT trigger named name and opens the table; the caller sets the
    // manager's OnExecuteTriggerBody to stand in for the body.
    TWDBBaseTableManager& OpenWithBeforeInsertTrigger(TWDBBaseTable& table, std::u16string name) {
        std::unique_ptr<TWDBConfigObject> item = table.Triggers().NewItem();
        auto& trigger = static_cast<TWDBTrigger&>(*item);
        trigger.SetName(std::move(name));
        trigger.SetActionTime(kTriggerBefore);
        trigger.SetActionType(kTriggerInsert);
        table.Triggers().Add(std::move(item));
        return Database.TableManagers().OpenTable(table, 1);
    }

    // Adds the table name with ID (an identity from 100), D (default 5) and the BigInt G
    // (generated by the expression generated), then the columns more adds.
    template <typename TMore>
    void AddFillingTable(std::u16string_view name, std::u16string_view generated, TMore&& more) {
        auto owned = Catalog.NewTable(name);
        owned->AddRowIDColumn();
        TWDBColumn& id = owned->AddColumn(u"ID", TWDBDataType::Integer);
        id.SetIdentity(true);
        id.SetIdentitySeed(100);
        TWDBColumn& d = owned->AddColumn(u"D", TWDBDataType::Integer);
        d.SetHasDefault(true);
        d.DefaultExpr()->SetText(u"5");
        TWDBColumn& g = owned->AddColumn(u"G", TWDBDataType::BigInt);
        g.SetGenerated(true);
        g.GeneratedExpr()->SetText(std::u16string(generated));
        more(*owned);
        Catalog.AddTable(std::move(owned));
    }

    // Table p (ID, N) with the primary key PK on ID and the CHECK ck "N < 5", which names no
    // key column (checked whatever columns an update changes).
    TWDBBaseTable& AddCheckedTable() {
        auto owned = Catalog.NewTable(u"p");
        owned->AddRowIDColumn();
        owned->AddColumn(u"ID", TWDBDataType::Integer);
        owned->AddColumn(u"N", TWDBDataType::Integer);
        TWDBBaseTable& p = Catalog.AddTable(std::move(owned));
        testing::AddKey(p, u"PK", kConstraintPrimaryKey,
                        testing::AddIndex(p, u"PKIndex", kIndexPrimaryKey, u"ID"), u"ID");
        std::unique_ptr<TWDBConfigObject> check = p.Constraints().NewItem();
        static_cast<TWDBConstraint&>(*check).SetName(u"ck");
        static_cast<TWDBConstraint&>(*check).SetConstraintType(kConstraintCheck);
        static_cast<TWDBConstraint&>(*check).CheckExpr()->SetText(u"N < 5");
        p.Constraints().Add(std::move(check));
        return p;
    }
    // Each statement fails with a constraint error whose text holds the given part.
    void ExpectConstraintErrors(
        std::initializer_list<std::pair<const char16_t*, const char*>> cases) {
        for (const auto& [statement, part] : cases) {
            SCOPED_TRACE(U8(statement));
            const auto [code, text] = Raised([&] { Run(statement); });
            EXPECT_EQ(code, kErrorConstraint);
            EXPECT_NE(text.find(part), std::string::npos) << text;
        }
    }
    // Adds the SQL function that create defines to the default schema.
    void AddFunction(std::u16string_view name, std::u16string_view create) {
        TWDBSchema& schema = Catalog.Catalog.DefaultSchema();
        std::unique_ptr<TWDBConfigObject> item = schema.Functions().NewItem();
        auto& function = static_cast<TWDBFunction&>(*item);
        function.SetName(name);
        function.SetRoutineNumber(Catalog.Catalog.GetFreeRoutineNumber());
        TWDBCatalogStatement statement(&schema);
        statement.SetCatalog(&Catalog.Catalog);
        statement.SetText(std::u16string(create));
        TWDBExprTokenPtr tree = statement.Parse();
        function.BuildParams(*tree);
        function.BuildResultParam(*tree);
        function.BuildImplementation(*tree);
        function.Body().SetText(tree->Text());
        schema.Functions().Add(std::move(item));
    }

    // Row (1, 0) of t written straight through manager, for calls of its write operations.
    struct TManagedRow {
        explicit TManagedRow(TWDBBaseTableManager& manager)
            : Manager(manager), Row(manager.NewRow()) {
            Row.Values->SetAllNull();
            Row.Values->Item(1)->SetAsInteger(1);
            Row.Values->Item(2)->SetAsInteger(0);
            Manager.InsertRowData(*Row.Values, Number, false, Version, Identity);
        }
        // UpdateRow setting N to 1, given version.
        void Update(int32_t& version) {
            Row.Values->Item(2)->SetAsInteger(1);
            Row.Values->RowValue(2).SetModified(true);
            Row.Values->SetRowModified(true);
            Manager.UpdateRow(&Cursor, *Row.Values, version, Identity, Number);
        }
        TWDBBaseTableManager& Manager;
        TWDBBaseTableManager::TWDBNewRow Row;
        int32_t Number = 0;
        int32_t Version = 0;
        int32_t Identity = 0;
        TWDBHandleObject Cursor;
    };

    // A prepared INSERT's parameters as IN OUT ones, started unwritten before each run.
    static void MakeInputOutput(TWDBParamValues& params) {
        for (int32_t i = 0; i < params.Count(); ++i) {
            params.Param(i).SetParamKind(TWDBParamKind::InputOutput);
        }
    }
    static void ClearWritten(TWDBParamValues& params) {
        for (int32_t i = 0; i < params.Count(); ++i) {
            static_cast<TWDBDynamicParamValue&>(params.Param(i)).SetWritten(false);
        }
    }
    // The parameters' texts "|"-joined, and their written marks ("w" or "-" each).
    static std::pair<std::string, std::string> GivenBack(TWDBParamValues& params) {
        std::string given;
        std::string written;
        for (int32_t i = 0; i < params.Count(); ++i) {
            given += (i == 0 ? "" : "|") + U8(params.Param(i).GetAsString());
            written += static_cast<TWDBDynamicParamValue&>(params.Param(i)).Written() ? "w" : "-";
        }
        return {given, written};
    }

    // Twin tables (K, N), keyed given its index on K by index and plain without, each
    // given the rows of the VALUES list rows (count of them).
    void AddTwins(const char16_t* keyed, const char16_t* plain,
                  const std::function<void(TWDBBaseTable&)>& index, std::u16string_view rows,
                  int32_t count) {
        for (const char16_t* name : {keyed, plain}) {
            auto table = Catalog.NewTable(name);
            table->AddRowIDColumn();
            table->AddColumn(u"K", TWDBDataType::Integer);
            table->AddColumn(u"N", TWDBDataType::Integer);
            TWDBBaseTable& added = Catalog.AddTable(std::move(table));
            if (name == keyed) {
                index(added);
            }
            const std::u16string into = std::u16string(u"INSERT INTO ") + name;
            ASSERT_EQ(Run(into + u" (K, N) VALUES " + std::u16string(rows)), count);
        }
    }
    // x (K, N) with an index on K and y the same without: the rows (1, 0), (2, 0), (3, 0),
    // (2, 0) and (NULL, 0) in each.
    void AddKeyedTwins() {
        AddTwins(
            u"x", u"y", [](TWDBBaseTable& x) { testing::AddIndex(x, u"ByK", kIndexNormal, u"K"); },
            u"(1, 0), (2, 0), (3, 0), (2, 0), (NULL, 0)", 5);
    }

    // One run of a statement of twin tables on the table name: between (its "%s" the table's
    // name) first when given, then statement with its parameter set by set, which must not
    // fail; the rows the statement affected.
    int32_t RunTwin(std::u16string_view name, const char16_t* between,
                    TWDBLocalStatementManager& statement,
                    const std::function<void(TWDBParamValue&)>& set) {
        if (between != nullptr) {
            std::u16string sql = between;
            sql.replace(sql.find(u"%s"), 2, name);
            Run(sql);
        }
        set(statement.Params().Param(0));
        const auto raised = Raised([&] { std::unique_ptr<TWDBCursor>(statement.Execute()); });
        EXPECT_EQ(raised.first, 0) << raised.second;
        return statement.RowsAffected();
    }

    PreparedStatements Prepared{Database};
};

TEST_F(DmlManagersTest, StatementsChangeTheirRowsAndCountThem) {
    struct TCase {
        const char16_t* Sql;
        int32_t Affected;
        std::vector<std::string> After;  // SELECT K, N FROM t ORDER BY K
    };
    const TCase cases[] = {
        {u"INSERT INTO t (K, N) VALUES (1, 10), (2, 20)", 2, {"1|10", "2|20"}},
        {u"INSERT INTO t (K) VALUES (3)", 1, {"1|10", "2|20", "3|-"}},
        // Without StandardNullBehavior the NULL N takes part as 0.
        {u"UPDATE t SET N = N + K WHERE K > 1", 2, {"1|10", "2|22", "3|3"}},
        // Every SET value is computed from the row before any is assigned.
        {u"UPDATE t SET K = N, N = K WHERE K = 2", 1, {"1|10", "3|3", "22|2"}},
        {u"UPDATE t SET N = 0 WHERE K = 99", 0, {"1|10", "3|3", "22|2"}},
        // The condition's rows are chosen before any is changed.
        {u"UPDATE t SET N = N + 1 WHERE N < 4", 2, {"1|10", "3|4", "22|3"}},
        // A NULL and a fraction reach the integer column as its assignment makes them.
        {u"UPDATE t SET N = NULL WHERE K = 3", 1, {"1|10", "3|-", "22|3"}},
        {u"UPDATE t SET N = K * 1.5 WHERE K = 3", 1, {"1|10", "3|4", "22|3"}},
        {u"INSERT INTO t SELECT * FROM t", 3, {"1|10", "1|10", "3|4", "3|4", "22|3", "22|3"}},
        {u"DELETE FROM t WHERE N > 3 AND K < 5", 4, {"22|3", "22|3"}},
        {u"DELETE FROM t", 2, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(U8(c.Sql));
        int32_t affected = -1;
        const auto raised = Raised([&] { affected = Run(c.Sql); });
        ASSERT_EQ(raised.first, 0) << raised.second;
        EXPECT_EQ(affected, c.Affected);
        EXPECT_EQ(Rows(u"SELECT K, N FROM t ORDER BY K"), c.After);
    }
}

TEST_F(DmlManagersTest, EveryRowIsUpdatedOnce) {
    TWDBBaseTableManager& manager = Database.TableManagers().OpenTable(Table(u"t"), 1);
    manager.StartTableTransaction();
    constexpr int32_t kRows = 100000;
    for (int32_t k = 1; k <= kRows; ++k) {
        TWDBBaseTableManager::TWDBNewRow row = manager.NewRow();
        row.Values->SetAllNull();
        row.Values->Item(1)->SetAsInteger(k);
        row.Values->Item(2)->SetAsInteger(0);
        int32_t number = 0;
        int32_t version = 0;
        int32_t identity = 0;
        manager.InsertRowData(*row.Values, number, false, version, identity);
    }
    manager.CommitTableTransaction();
    manager.Close(false, true, true);
    EXPECT_EQ(Run(u"UPDATE t SET N = N + 1"), kRows);
    EXPECT_EQ(Rows(u"SELECT COUNT(*), MIN(N), MAX(N), SUM(K) FROM t"),
              (std::vector<std::string>{"100000|1|1|5000050000"}));
}

// A SET value "column op constant" over the row's stored Integer is computed from the stored
// value once the first row was evaluated; later rows holding NULL (taking part as 0 without
// StandardNullBehavior) or overflowing, the constant first and the other operators give what
// the evaluation gives.
TEST_F(DmlManagersTest, ColumnArithmeticGivesWhatTheEvaluationGives) {
    struct TCase {
        const char16_t* Sql;
        int32_t Affected;
        std::vector<std::string> After;  // SELECT K, N FROM t ORDER BY K
    };
    const TCase cases[] = {
        {u"UPDATE t SET N = N + 3", 4, {"1|8", "2|3", "3|2147483003", "4|-4"}},
        {u"UPDATE t SET N = 3 + N WHERE K <> 3", 3, {"1|8", "2|3", "3|2147483000", "4|-4"}},
        {u"UPDATE t SET N = 3 - N", 4, {"1|-2", "2|3", "3|-2147482997", "4|10"}},
        {u"UPDATE t SET N = N - 3", 4, {"1|2", "2|-3", "3|2147482997", "4|-10"}},
        {u"UPDATE t SET N = N * 2 WHERE K <> 3", 3, {"1|10", "2|0", "3|2147483000", "4|-14"}},
        {u"UPDATE t SET N = K + 1", 4, {"1|2", "2|3", "3|4", "4|5"}},
        {u"UPDATE t SET N = NULL + 1 WHERE K > 2", 2, {"1|5", "2|-", "3|-", "4|-"}},
    };
    const auto reset = [&] {
        Run(u"DELETE FROM t");
        ASSERT_EQ(Run(u"INSERT INTO t (K, N) VALUES (1, 5), (2, NULL), (3, 2147483000), (4, -7)"),
                  4);
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(U8(c.Sql));
        reset();
        const auto raised = Raised([&] { EXPECT_EQ(Run(c.Sql), c.Affected); });
        ASSERT_EQ(raised.first, 0) << raised.second;
        EXPECT_EQ(Rows(u"SELECT K, N FROM t ORDER BY K"), c.After);
    }
    // The overflowing row raises the evaluation's range error wherever it comes, and the
    // statement changes nothing.
    reset();
    const auto alone = Raised([&] { Run(u"UPDATE t SET N = N * 2 WHERE K = 3"); });
    EXPECT_NE(alone.first, 0);
    const auto third = Raised([&] { Run(u"UPDATE t SET N = N * 2"); });
    EXPECT_EQ(third, alone);
    EXPECT_EQ(Rows(u"SELECT K, N FROM t ORDER BY K"),
              (std::vector<std::string>{"1|5", "2|-", "3|2147483000", "4|-7"}));
}

// The same over a BigInt column (and an Integer column into a BigInt one): from the range's
// ends to an overflow either way, a NULL, negative and BigInt constants. Each row's value is
// what the row updated alone (by the evaluation) gives, and an overflow raises its error.
TEST_F(DmlManagersTest, BigIntColumnArithmeticGivesWhatTheEvaluationGives) {
    auto owned = Catalog.NewTable(u"b");
    owned->AddRowIDColumn();
    owned->AddColumn(u"K", TWDBDataType::Integer);
    owned->AddColumn(u"N", TWDBDataType::BigInt);
    owned->AddColumn(u"I", TWDBDataType::Integer);
    TWDBBaseTable& b = Catalog.AddTable(std::move(owned));
    // An AFTER UPDATE OF N trigger fires for the rows whose N the statement changed (as
    // the stored value's marks and the old row tell).
    std::unique_ptr<TWDBConfigObject> item = b.Triggers().NewItem();
    auto& trigger = static_cast<TWDBTrigger&>(*item);
    trigger.SetName(u"ofn");
    trigger.SetActionTime(kTriggerAfter);
    trigger.SetActionType(kTriggerUpdate);
    std::unique_ptr<TWDBConfigObject> column = trigger.Columns().NewItem();
    static_cast<TWDBTriggerColumn&>(*column).SetColumn(*b.Columns().FindColumn(u"N"));
    trigger.Columns().Add(std::move(column));
    b.Triggers().Add(std::move(item));
    TWDBBaseTableManager& manager = Database.TableManagers().OpenTable(b, 1);
    std::string fired;
    manager.OnExecuteTriggerBody = [&](TWDBTriggerRun& run) {
        fired += U8(run.NewRow->Item(1)->GetAsString());
    };
    const auto reset = [&] {
        Run(u"DELETE FROM b");
        ASSERT_EQ(Run(u"INSERT INTO b (K, N, I) VALUES (1, 5, 7), (2, -9223372036854775800, 0), "
                      u"(3, 9223372036854775800, 2147483000), (4, NULL, NULL), (5, -7, -5)"),
                  5);
        fired.clear();
    };
    struct TCase {
        const char16_t* Set;
        std::vector<std::string> After;  // SELECT K, N FROM b ORDER BY K
    };
    const TCase cases[] = {
        {u"N = N + 7", {"1|12", "2|-9223372036854775793", "3|9223372036854775807", "4|7", "5|0"}},
        {u"N = N - 8",
         {"1|-3", "2|-9223372036854775808", "3|9223372036854775792", "4|-8", "5|-15"}},
        {u"N = N * -1",
         {"1|-5", "2|9223372036854775800", "3|-9223372036854775800", "4|0", "5|7"}},
        {u"N = -3 + N",
         {"1|2", "2|-9223372036854775803", "3|9223372036854775797", "4|-3", "5|-10"}},
        {u"N = N * 1", {"1|5", "2|-9223372036854775800", "3|9223372036854775800", "4|0", "5|-7"}},
        {u"N = I + 5000000000",
         {"1|5000000007", "2|5000000000", "3|7147483000", "4|5000000000", "5|4999999995"}},
        {u"N = I + 1", {"1|8", "2|1", "3|2147483001", "4|1", "5|-4"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(U8(c.Set));
        std::vector<std::string> alone;
        std::string aloneFired;
        for (int32_t k = 1; k <= 5; ++k) {
            reset();
            ASSERT_EQ(Run(std::u16string(u"UPDATE b SET ") + c.Set + u" WHERE K = " +
                          U16(std::to_string(k))),
                      1);
            alone.push_back(Rows(u"SELECT K, N FROM b ORDER BY K")[static_cast<size_t>(k - 1)]);
            aloneFired += fired;
        }
        std::sort(aloneFired.begin(), aloneFired.end());
        EXPECT_EQ(alone, c.After);
        reset();
        const auto raised = Raised([&] {
            EXPECT_EQ(Run(std::u16string(u"UPDATE b SET ") + c.Set), 5);
        });
        ASSERT_EQ(raised.first, 0) << raised.second;
        EXPECT_EQ(Rows(u"SELECT K, N FROM b ORDER BY K"), c.After);
        std::sort(fired.begin(), fired.end());
        EXPECT_EQ(fired, aloneFired);
    }
    // An overflow up or down raises the error of the row updated alone (the only one out of
    // range, not the first row written), and the statement changes nothing.
    const std::tuple<const char16_t*, const char16_t*, int32_t> overflows[] = {
        {u"N = N + 8", u"", 3},
        {u"N = N - 9", u"", 2},
        {u"N = N * 2", u" WHERE K <> 2", 3},
        {u"N = 2 * N", u" WHERE K <> 3", 2},
        {u"N = N + 9223372036854775000", u"", 3},
    };
    for (const auto& [set, where, k] : overflows) {
        SCOPED_TRACE(U8(set));
        reset();
        const std::u16string update = std::u16string(u"UPDATE b SET ") + set;
        const auto alone =
            Raised([&] { Run(update + u" WHERE K = " + U16(std::to_string(k))); });
        EXPECT_NE(alone.first, 0);
        const auto whole = Raised([&] { Run(update + where); });
        EXPECT_EQ(whole, alone);
        EXPECT_EQ(Rows(u"SELECT K, N FROM b ORDER BY K"),
                  (std::vector<std::string>{"1|5", "2|-9223372036854775800",
                                            "3|9223372036854775800", "4|-", "5|-7"}));
    }
    // A prepared one-row UPDATE executed again takes up its arithmetic from the first row:
    // each execution gives what a fresh statement's evaluation gives, the NULL row and the
    // overflow (at the range's end reached by an earlier execution) included.
    reset();
    TWDBLocalStatementManager& again = Prepare(u"UPDATE b SET N = N + 7 WHERE K = ?");
    const auto execute = [&](int32_t k) {
        again.Params().Param(0).SetAsInteger(k);
        std::unique_ptr<TWDBCursor> none(again.Execute());
        return again.RowsAffected();
    };
    for (const int32_t k : {1, 3, 4, 1, 2, 5}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(execute(k), 1);
    }
    EXPECT_EQ(fired, "134125");
    EXPECT_EQ(Rows(u"SELECT K, N FROM b ORDER BY K"),
              (std::vector<std::string>{"1|19", "2|-9223372036854775793", "3|9223372036854775807",
                                        "4|7", "5|0"}));
    const auto overflow = Raised([&] { execute(3); });
    EXPECT_NE(overflow.first, 0);
    EXPECT_EQ(overflow, Raised([&] { Run(u"UPDATE b SET N = N + 7 WHERE K = 3"); }));
    EXPECT_EQ(execute(5), 1);
    EXPECT_EQ(Rows(u"SELECT K, N FROM b WHERE K >= 3 ORDER BY K"),
              (std::vector<std::string>{"3|9223372036854775807", "4|7", "5|7"}));
    manager.Close(false, true, true);
}

// A condition on a computed column chooses by each row's own value: the scan's values are
// reset from row to row.
TEST_F(DmlManagersTest, AConditionOnAComputedColumnReadsEachRowsValue) {
    auto owned = Catalog.NewTable(u"c");
    owned->AddRowIDColumn();
    owned->AddColumn(u"N", TWDBDataType::Integer);
    testing::AddComputedColumn(*owned, u"C", TWDBDataType::Integer, u"N + 1");
    Catalog.AddTable(std::move(owned));
    ASSERT_EQ(Run(u"INSERT INTO c (N) VALUES (1), (2), (3), (1), (5)"), 5);
    EXPECT_EQ(Run(u"UPDATE c SET N = N * 10 WHERE C > 2 AND C < 5"), 2);
    EXPECT_EQ(Run(u"DELETE FROM c WHERE C = 2"), 2);
    EXPECT_EQ(Rows(u"SELECT N FROM c ORDER BY N"), (std::vector<std::string>{"5", "20", "30"}));
}

TEST_F(DmlManagersTest, ARowRefusedByABeforeTriggerIsNotCounted) {
    TWDBBaseTableManager& manager = OpenWithBeforeInsertTrigger(Table(u"t"), u"refuse");
    manager.OnExecuteTriggerBody = [](TWDBTriggerRun& run) {
        run.Aborted = run.NewRow->Item(1)->GetAsInteger() == 2;
    };
    EXPECT_EQ(Run(u"INSERT INTO t (K, N) VALUES (1, 10), (2, 20)"), 1);
    manager.Close(false, true, true);
    EXPECT_EQ(Rows(u"SELECT K, N FROM t"), (std::vector<std::string>{"1|10"}));
}

TEST_F(DmlManagersTest, AnOutputParameterGetsTheIdentityStored) {
    auto owned = Catalog.NewTable(u"i");
    owned->AddRowIDColumn();
    TWDBColumn& id = owned->AddColumn(u"ID", TWDBDataType::Integer);
    id.SetIdentity(true);
    id.SetIdentitySeed(100);
    owned->AddColumn(u"V", TWDBDataType::Integer);
    Catalog.AddTable(std::move(owned));
    TWDBLocalStatementManager& statement = Prepare(u"INSERT INTO i (ID, V) VALUES (?, 7)");
    statement.Params().Param(0).SetParamKind(TWDBParamKind::InputOutput);
    statement.Params().Param(0).SetNull(true);
    std::unique_ptr<TWDBCursor> none(statement.Execute());
    EXPECT_EQ(statement.RowsAffected(), 1);
    // The identity the insert drew (seed 100, so above it) is the one stored.
    const std::string drawn = U8(statement.Params().Param(0).GetAsString());
    EXPECT_GT(std::stoi(drawn), 100);
    EXPECT_EQ(Rows(u"SELECT ID, V FROM i"), (std::vector<std::string>{drawn + "|7"}));
}

TEST_F(DmlManagersTest, InputOutputParametersComeBackAsTheInsertStoredThem) {
    auto owned = Catalog.NewTable(u"o");
    owned->AddRowIDColumn();
    TWDBColumn& id = owned->AddColumn(u"ID", TWDBDataType::Integer);
    id.SetIdentity(true);
    id.SetIdentitySeed(100);
    owned->AddColumn(u"C", TWDBDataType::Char, 6).SetTypeQualifier(kSubTypeFixed);
    owned->AddColumn(u"V", TWDBDataType::Char, 6);
    owned->AddColumn(u"N", TWDBDataType::Integer);
    owned->AddColumn(u"F", TWDBDataType::Integer);
    TWDBBaseTableManager& manager = OpenWithBeforeInsertTrigger(Catalog.AddTable(std::move(owned)), u"tenfold");
    manager.OnExecuteTriggerBody = [](TWDBTriggerRun& run) {
        TWDBValue& n = *run.NewRow->Item(4);
        n.SetAsInteger(n.GetAsInteger() * 10);
    };
    TWDBLocalStatementManager& statement =
        Prepare(u"INSERT INTO o (ID, C, V, N, F) VALUES (?, ?, ?, ?, ?)");
    TWDBParamValues& params = statement.Params();
    MakeInputOutput(params);
    // The client gives a variable text for the fixed column and a float for an integer one.
    params.Param(1).SetSubType(kSubTypeVariable);
    params.Param(4).SetDataType(TWDBDataType::Float);
    // Each run starts from the same inputs, so a parameter that already holds what it would be
    // given back after the first run must still be given back the stored value.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        params.Param(0).SetAsInteger(5);
        params.Param(1).SetAsString(u"ab");
        params.Param(2).SetAsString(u"xy");
        params.Param(3).SetAsInteger(3);
        params.Param(4).SetAsFloat(2.75);
        ClearWritten(params);
        std::unique_ptr<TWDBCursor> none(statement.Execute());
        ASSERT_EQ(statement.RowsAffected(), 1);
        const auto [given, written] = GivenBack(params);
        const std::vector<std::string> stored =
            Rows(u"SELECT ID, C, V, N, F FROM o WHERE ID = (SELECT MAX(ID) FROM o)");
        ASSERT_EQ(stored.size(), 1U);
        EXPECT_EQ(given, stored[0]);
        // Drawn identity, padding, the trigger's change and the rounded float come back.
        EXPECT_GT(params.Param(0).GetAsInteger(), 100);
        EXPECT_EQ(params.Param(1).GetAsString(), u"ab    ");
        EXPECT_EQ(params.Param(3).GetAsInteger(), 30);
        EXPECT_NE(params.Param(4).GetAsFloat(), 2.75);
        // Exactly the parameters given something else back are marked written.
        EXPECT_EQ(written, "ww-ww");
    }
    manager.Close(false, true, true);
}

// Without triggers the insert still stores some values otherwise than given: an identity, a
// default for a NULL, a generated value, a conversion and blanks cut from a text come back; a
// plain value (variable text that fits too, a fixed parameter that pads itself) stays unwritten;
// twice, as each run starts from the same inputs.
TEST_F(DmlManagersTest, ParametersOfATableWithoutTriggersComeBackAsStored) {
    AddFillingTable(u"p", u"N * 2", [](TWDBBaseTable& table) {
        table.AddColumn(u"N", TWDBDataType::BigInt);
        table.AddColumn(u"F", TWDBDataType::Integer);
        table.AddColumn(u"V", TWDBDataType::Char, 4);
        table.AddColumn(u"W", TWDBDataType::Char, 2);
        table.AddColumn(u"C", TWDBDataType::Char, 4).SetTypeQualifier(kSubTypeFixed);
    });
    TWDBLocalStatementManager& statement = Prepare(
        u"INSERT INTO p (ID, D, G, N, F, V, W, C) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    TWDBParamValues& params = statement.Params();
    MakeInputOutput(params);
    params.Param(4).SetDataType(TWDBDataType::Float);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        params.Param(0).SetAsInteger(5);
        params.Param(1).SetNull(true);
        params.Param(2).SetAsLargeInt(1);
        params.Param(3).SetAsLargeInt(3);
        params.Param(4).SetAsFloat(2.75);
        params.Param(5).SetAsString(u"abcd");
        params.Param(6).SetAsString(u"ab  ");
        params.Param(7).SetAsString(u"ab");
        ClearWritten(params);
        std::unique_ptr<TWDBCursor> none(statement.Execute());
        ASSERT_EQ(statement.RowsAffected(), 1);
        const auto [given, written] = GivenBack(params);
        const std::vector<std::string> stored = Rows(
            u"SELECT ID, D, G, N, F, V, W, C FROM p WHERE ID = (SELECT MAX(ID) FROM p)");
        ASSERT_EQ(stored.size(), 1U);
        EXPECT_EQ(given, stored[0]);
        EXPECT_EQ(params.Param(1).GetAsInteger(), 5);
        EXPECT_EQ(params.Param(2).GetAsLargeInt(), 6);
        EXPECT_EQ(params.Param(6).GetAsString(), u"ab");
        EXPECT_EQ(params.Param(7).GetAsString(), u"ab  ");
        EXPECT_EQ(written, "www-w-w-");
    }
}

// A prepared INSERT run again stores its constants as the first run converted them: each row
// of a VALUES list its own, a parameter beside them its new value; a constant that does not fit
// its column fails at every run.
TEST_F(DmlManagersTest, ConstantsOfAnotherTypeAreStoredAlikeAtEveryRun) {
    auto owned = Catalog.NewTable(u"c");
    owned->AddRowIDColumn();
    owned->AddColumn(u"B", TWDBDataType::BigInt);
    owned->AddColumn(u"F", TWDBDataType::Float);
    owned->AddColumn(u"S", TWDBDataType::SmallInt);
    Catalog.AddTable(std::move(owned));
    TWDBLocalStatementManager& insert =
        Prepare(u"INSERT INTO c (B, F, S) VALUES (7, 2, ?), (9000000000, 3, 5)");
    TWDBLocalStatementManager& tooLarge = Prepare(u"INSERT INTO c (S) VALUES (70000)");
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        insert.Params().Param(0).SetAsInteger(run);
        std::unique_ptr<TWDBCursor> none(insert.Execute());
        EXPECT_EQ(insert.RowsAffected(), 2);
        EXPECT_EQ(Raised([&] { std::unique_ptr<TWDBCursor> failed(tooLarge.Execute()); }).first,
                  kErrorValue);
    }
    EXPECT_EQ(Rows(u"SELECT B, F * 2, S FROM c ORDER BY S"),
              (std::vector<std::string>{"7|4|1", "7|4|2", "7|4|3", "9000000000|6|5",
                                        "9000000000|6|5", "9000000000|6|5"}));
}

// Each value of an INSERT lands in its own column, whatever the order the columns are named in:
// values of the column's own fixed-size type, NULLs, converted constants and parameters, text,
// and the columns the table fills itself (an identity, a default, a generated column), over a
// VALUES list and prepared runs; a value written into another column's place or as another type
// shows in the rows.
TEST_F(DmlManagersTest, ValuesLandInTheirColumnsWhateverTheirTypeAndOrder) {
    AddFillingTable(u"r", u"B * 2", [](TWDBBaseTable& table) {
        table.AddColumn(u"B", TWDBDataType::BigInt);
        table.AddColumn(u"S", TWDBDataType::SmallInt);
        table.AddColumn(u"F", TWDBDataType::Float);
        table.AddColumn(u"L", TWDBDataType::Boolean);
        table.AddColumn(u"T", TWDBDataType::Char, 3);
    });
    EXPECT_EQ(Run(u"INSERT INTO r (T, L, F, S, B) VALUES ('x', TRUE, 1.5, 2, 3), "
                  u"('yy', FALSE, 2, 4, NULL), (NULL, NULL, NULL, NULL, 7)"),
              3);
    EXPECT_EQ(Run(u"INSERT INTO r (B, D, S) VALUES (8, NULL, 1)"), 1);
    TWDBLocalStatementManager& insert =
        Prepare(u"INSERT INTO r (S, B, F, L, D) VALUES (?, ?, ?, ?, ?)");
    TWDBParamValues& params = insert.Params();
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        params.Param(0).SetAsInteger(10 * run);
        if (run == 2) {
            params.Param(1).SetNull(true);
        } else {
            params.Param(1).SetAsLargeInt(run);
        }
        params.Param(2).SetAsFloat(run + 0.25);
        params.Param(3).SetAsBoolean(run != 2);
        params.Param(4).SetAsInteger(run);
        std::unique_ptr<TWDBCursor> none(insert.Execute());
        EXPECT_EQ(insert.RowsAffected(), 1);
    }
    EXPECT_EQ(Rows(u"SELECT ID, D, G, B, S, F, L, T FROM r ORDER BY ID"),
              (std::vector<std::string>{"101|5|6|3|2|1.5|TRUE|x", "102|5|-|-|4|2|FALSE|yy",
                                        "103|5|14|7|-|-|-|-", "104|5|16|8|1|-|-|-",
                                        "105|1|2|1|10|1.25|TRUE|-", "106|2|-|-|20|2.25|FALSE|-",
                                        "107|3|6|3|30|3.25|TRUE|-"}));
}

// A prepared INSERT's values of their column's own fixed-size type go straight into the row;
// run after run they must store what the column's assignment stores: an Integer after a NULL
// and a NULL after an Integer in the same column, the generated column that reads it filled
// from the value just given, and a parameter that changes its type between runs (a BigInt or a
// text, which the column converts) in a column that took its own type before and takes it
// again after.
TEST_F(DmlManagersTest, PreparedValuesOfTheColumnsTypeStoreWhatTheAssignmentStores) {
    AddFillingTable(u"q", u"K * 2", [](TWDBBaseTable& table) {
        table.AddColumn(u"K", TWDBDataType::Integer);
        table.AddColumn(u"N", TWDBDataType::Integer);
    });
    TWDBLocalStatementManager& insert = Prepare(u"INSERT INTO q (N, K) VALUES (?, ?)");
    TWDBParamValues& params = insert.Params();
    struct TRun {
        std::function<void(TWDBParamValue&)> N;
        std::function<void(TWDBParamValue&)> K;
    };
    const auto integer = [](int32_t n) { return [n](TWDBParamValue& p) { p.SetAsInteger(n); }; };
    const auto null = [](TWDBParamValue& p) { p.SetNull(true); };
    const TRun runs[] = {
        {integer(1), integer(10)},
        {null, null},
        {integer(-3), integer(30)},
        {[](TWDBParamValue& p) { p.SetAsLargeInt(4); }, integer(40)},
        {[](TWDBParamValue& p) { p.SetAsString(u"5"); }, null},
        {integer(6), integer(INT32_MIN / 2)},
    };
    for (const TRun& run : runs) {
        run.N(params.Param(0));
        run.K(params.Param(1));
        std::unique_ptr<TWDBCursor> none(insert.Execute());
        EXPECT_EQ(insert.RowsAffected(), 1);
    }
    EXPECT_EQ(Rows(u"SELECT ID, D, K, N, G FROM q ORDER BY ID"),
              (std::vector<std::string>{"101|5|10|1|20", "102|5|-|-|-", "103|5|30|-3|60",
                                        "104|5|40|4|80", "105|5|-|5|-",
                                        "106|5|-1073741824|6|-2147483648"}));
}

// A prepared INSERT of VALUES writes through its table's manager without its cursor following
// the row: run after run, with other statements writing between them, every row lands once; a
// run that fails writes nothing and logs its error as the insert's (request 235), as the
// cursor's own insert logs it. The same inside a table transaction, where the runs leave their
// cursor unrefreshed (the session holds the files), and once more after its commit.
TEST_F(DmlManagersTest, APreparedInsertSeesOtherWritesBetweenRunsAndAFailedRunWritesNothing) {
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction);
        const std::u16string name = inTransaction ? u"w" : u"v";
        auto owned = Catalog.NewTable(name);
        owned->AddRowIDColumn();
        owned->AddColumn(u"K", TWDBDataType::Integer);
        owned->AddColumn(u"N", TWDBDataType::Integer).SetNotNull(true);
        Catalog.AddTable(std::move(owned));
        TWDBLocalStatementManager& insert =
            Prepare(u"INSERT INTO " + name + u" (K, N) VALUES (?, ?)");
        const auto run = [&insert](int32_t k, bool nullN) {
            insert.Params().Param(0).SetAsInteger(k);
            if (nullN) {
                insert.Params().Param(1).SetNull(true);
            } else {
                insert.Params().Param(1).SetAsInteger(k * 10);
            }
            std::unique_ptr<TWDBCursor> none(insert.Execute());
            return insert.RowsAffected();
        };
        TWDBBaseTableManager& manager = Database.TableManagers().OpenTable(Table(name), 1);
        EXPECT_EQ(run(1, false), 1);
        EXPECT_EQ(run(2, false), 1);
        EXPECT_EQ(Run(u"DELETE FROM " + name + u" WHERE K = 1"), 1);
        if (inTransaction) {
            // Inside it the other write goes through the manager (a statement's own table
            // transaction would commit this one).
            manager.StartTableTransaction();
            TWDBBaseTableManager::TWDBNewRow row = manager.NewRow();
            row.Values->Item(1)->SetAsInteger(3);
            row.Values->Item(2)->SetAsInteger(30);
            int32_t number = 0;
            int32_t version = 0;
            int32_t identity = 0;
            manager.InsertRowData(*row.Values, number, false, version, identity);
        } else {
            EXPECT_EQ(Run(u"INSERT INTO " + name + u" (K, N) VALUES (3, 30)"), 1);
        }
        EXPECT_EQ(run(4, false), 1);
        std::vector<std::pair<int32_t, int32_t>> logged;
        manager.OnLogEvent = [&logged](int32_t, int32_t request, std::u16string_view,
                                       int32_t error) { logged.emplace_back(request, error); };
        const auto [code, text] = Raised([&] { run(5, true); });
        manager.OnLogEvent = nullptr;
        EXPECT_EQ(code, kErrorConstraint);
        EXPECT_EQ(text, "The column N in the table " + U8(name) + " cannot be NULL");
        EXPECT_EQ(logged, (std::vector<std::pair<int32_t, int32_t>>{{kRequestInsertRow, code}}));
        EXPECT_EQ(run(6, false), 1);
        if (inTransaction) {
            manager.CommitTableTransaction();
            EXPECT_EQ(run(7, false), 1);
        }
        const std::vector<std::string> expected =
            inTransaction ? std::vector<std::string>{"2|20", "3|30", "4|40", "6|60", "7|70"}
                          : std::vector<std::string>{"2|20", "3|30", "4|40", "6|60"};
        EXPECT_EQ(Rows(u"SELECT K, N FROM " + name + u" ORDER BY K"), expected);
    }
}

TEST_F(DmlManagersTest, InsertSelectInsertsInTheSourcesOrder) {
    auto owned = Catalog.NewTable(u"i");
    owned->AddRowIDColumn();
    TWDBColumn& id = owned->AddColumn(u"ID", TWDBDataType::Integer);
    id.SetIdentity(true);
    owned->AddColumn(u"V", TWDBDataType::Char, 6);
    Catalog.AddTable(std::move(owned));
    ASSERT_EQ(Run(u"INSERT INTO t (K, N) VALUES (1, 30), (2, 10), (3, 20), (4, 40)"), 4);
    // The identities are drawn in the order the rows come: an ordered source keeps its order
    // (a text order, which the result keeps in an index rather than in its rows).
    EXPECT_EQ(Run(u"INSERT INTO i (V) SELECT CAST(N AS VARCHAR(6)) AS S FROM t ORDER BY S DESC"),
              4);
    EXPECT_EQ(Run(u"INSERT INTO i (V) SELECT CAST(N + 100 AS VARCHAR(6)) AS S FROM t "
                  u"WHERE K > 1 ORDER BY S"),
              3);
    EXPECT_EQ(Rows(u"SELECT V FROM i ORDER BY ID"),
              (std::vector<std::string>{"40", "30", "20", "10", "110", "120", "140"}));
}

// Values of the column's own type go in as they are (NULL too), others through their column's
// conversion; a column left out stays NULL in every row.
TEST_F(DmlManagersTest, InsertSelectStoresEachValueAsItsColumnTakesIt) {
    auto owned = Catalog.NewTable(u"w");
    owned->AddRowIDColumn();
    owned->AddColumn(u"A", TWDBDataType::Integer);
    owned->AddColumn(u"B", TWDBDataType::BigInt);
    owned->AddColumn(u"C", TWDBDataType::Float);
    owned->AddColumn(u"D", TWDBDataType::Integer);
    Catalog.AddTable(std::move(owned));
    ASSERT_EQ(Run(u"INSERT INTO t (K, N) VALUES (1, 10), (2, NULL), (3, -7)"), 3);
    EXPECT_EQ(Run(u"INSERT INTO w (A, B, C) SELECT N, K, N FROM t"), 3);
    EXPECT_EQ(Run(u"INSERT INTO w (D, A) SELECT K + 10, K FROM t WHERE K > 1"), 2);
    EXPECT_EQ(Rows(u"SELECT A, B, C, D FROM w"),
              (std::vector<std::string>{"10|1|10|-", "-|2|-|-", "-7|3|-7|-", "2|-|-|12",
                                        "3|-|-|13"}));
}

// A source walked in place gives its integers to target columns of their own type as they lie
// in its rows: of each size, all of one size or of several, NULL among them, to other positions
// than the source's, beside a value of another type assigned.
TEST_F(DmlManagersTest, InsertSelectCopiesIntegersOfTheirOwnTypeAsTheyLie) {
    for (const char16_t* name : {u"s", u"d"}) {
        auto owned = Catalog.NewTable(name);
        owned->AddRowIDColumn();
        owned->AddColumn(u"A", TWDBDataType::SmallInt);
        owned->AddColumn(u"B", TWDBDataType::Integer);
        owned->AddColumn(u"C", TWDBDataType::BigInt);
        owned->AddColumn(u"E", TWDBDataType::Integer);
        Catalog.AddTable(std::move(owned));
    }
    ASSERT_EQ(Run(u"INSERT INTO s (A, B, C, E) VALUES (-2, 70000, 5000000000, 1), "
                  u"(NULL, NULL, NULL, 2), (3, -4, -5, NULL)"),
              3);
    EXPECT_EQ(Run(u"INSERT INTO d (A, B, C, E) SELECT A, B, C, E FROM s"), 3);
    EXPECT_EQ(Run(u"INSERT INTO d (E, C, B) SELECT B, C, A FROM s"), 3);
    EXPECT_EQ(Run(u"INSERT INTO d (B, E) SELECT E, B FROM s"), 3);
    EXPECT_EQ(Run(u"INSERT INTO d (C) SELECT C FROM s"), 3);
    EXPECT_EQ(Run(u"INSERT INTO d (A) SELECT A FROM s"), 3);
    EXPECT_EQ(Rows(u"SELECT A, B, C, E FROM d"),
              (std::vector<std::string>{"-2|70000|5000000000|1", "-|-|-|2", "3|-4|-5|-",
                                        "-|-2|5000000000|70000", "-|-|-|-", "-|3|-5|-4",
                                        "-|1|-|70000", "-|2|-|-", "-|-|-|-4", "-|-|5000000000|-",
                                        "-|-|-|-", "-|-|-5|-", "-2|-|-|-", "-|-|-|-", "3|-|-|-"}));
}

// A bulk INSERT ... SELECT looks up its target's kinds of column once: every row still takes
// its identity, default and generated value, and a NULL for a NOT NULL column is refused.
TEST_F(DmlManagersTest, InsertSelectFillsAndChecksEveryRowsComputedColumns) {
    AddFillingTable(u"f", u"N * 2", [](TWDBBaseTable& table) {
        table.AddColumn(u"N", TWDBDataType::Integer).SetNotNull(true);
    });
    ASSERT_EQ(Run(u"INSERT INTO t (K, N) VALUES (1, NULL), (2, 7), (3, 8)"), 3);
    EXPECT_EQ(Run(u"INSERT INTO f (N, D) SELECT K, N FROM t"), 3);
    EXPECT_EQ(Run(u"INSERT INTO f (N, D) SELECT K, N FROM t WHERE K > 2"), 1);
    EXPECT_EQ(Rows(u"SELECT ID, D, G, N FROM f ORDER BY ID"),
              (std::vector<std::string>{"101|5|2|1", "102|7|4|2", "103|8|6|3", "104|8|6|3"}));
    EXPECT_NE(Raised([&] { Run(u"INSERT INTO f (D, N) SELECT K, N FROM t"); }).first, 0);
    EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM f"), (std::vector<std::string>{"4"}));
}

// A prepared INSERT ... SELECT keeps its target cursor between runs; the rows it inserts are
// written without the cursor following each one. A run that fails part-way (a NULL into a NOT
// NULL column on its third row) leaves the table as the run before left it, and its error is
// logged as the insert's (request 235), as the cursor's own insert logs it.
TEST_F(DmlManagersTest, AReRunInsertSelectSeesItsOwnRowsAndAFailedRunWritesNone) {
    auto owned = Catalog.NewTable(u"n");
    owned->AddRowIDColumn();
    owned->AddColumn(u"K", TWDBDataType::Integer);
    owned->AddColumn(u"N", TWDBDataType::Integer).SetNotNull(true);
    Catalog.AddTable(std::move(owned));
    ASSERT_EQ(Run(u"INSERT INTO t (K, N) VALUES (1, 10), (2, 20), (3, 30)"), 3);
    TWDBLocalStatementManager& insert =
        Prepare(u"INSERT INTO n (K, N) SELECT K + (SELECT COUNT(*) FROM n), N FROM t");
    for (int run = 0; run < 2; ++run) {
        std::unique_ptr<TWDBCursor>(insert.Execute());
        EXPECT_EQ(insert.RowsAffected(), 3);
    }
    const std::vector<std::string> twice{"1|10", "2|20", "3|30", "4|10", "5|20", "6|30"};
    EXPECT_EQ(Rows(u"SELECT K, N FROM n ORDER BY K"), twice);
    ASSERT_EQ(Run(u"INSERT INTO t (K, N) VALUES (4, NULL), (5, 50)"), 2);
    std::vector<std::pair<int32_t, int32_t>> logged;
    Database.TableManagers().OpenTable(Table(u"n"), 1).OnLogEvent =
        [&logged](int32_t, int32_t request, std::u16string_view, int32_t error) {
            logged.emplace_back(request, error);
        };
    const auto [code, text] = Raised([&] { std::unique_ptr<TWDBCursor>(insert.Execute()); });
    EXPECT_EQ(code, kErrorConstraint);
    EXPECT_EQ(text, "The column N in the table n cannot be NULL");
    EXPECT_EQ(logged, (std::vector<std::pair<int32_t, int32_t>>{{kRequestInsertRow, code}}));
    EXPECT_EQ(Rows(u"SELECT K, N FROM n ORDER BY K"), twice);
    EXPECT_EQ(Run(u"UPDATE n SET N = N + 1 WHERE K > 4"), 2);
    EXPECT_EQ(Rows(u"SELECT COUNT(*), SUM(N) FROM n"), (std::vector<std::string>{"6|122"}));
}

// INSERT ... SELECT in its own table transaction writes its target's rows to the row file in
// runs past the cache: the file holds the bytes and counters the cached way gives (as it runs
// inside a database transaction), into an empty table and after rows already there, across a
// run of a megabyte and the statement's flush of a smaller cache. A statement that fails after
// writing runs leaves the table as it was, counters and file length too, and the next appends
// after its rows.
TEST_F(DmlManagersTest, InsertSelectAppendsTheRowsTheCachedWayWrites) {
    const auto add = [&](std::u16string_view name, int32_t cacheBytes, bool notNull) {
        auto owned = Catalog.NewTable(name);
        owned->AddRowIDColumn();
        owned->AddColumn(u"K", TWDBDataType::Integer);
        owned->AddColumn(u"V", TWDBDataType::Char, 200);
        owned->AddColumn(u"N", TWDBDataType::Integer).SetNotNull(notNull);
        owned->SetMaxRowBufferSize(cacheBytes);
        return &Catalog.AddTable(std::move(owned));
    };
    constexpr int32_t kMiB = 1 << 20;
    add(u"s", 4 * kMiB, false);
    // 8,192 source rows of about 230 bytes (two megabytes), one N NULL near the end.
    ASSERT_EQ(Run(u"INSERT INTO s (K, V, N) VALUES (1, 'x', 1), (2, 'yz', 2)"), 2);
    for (int32_t count = 2; count < 8192; count *= 2) {
        ASSERT_EQ(Run(u"INSERT INTO s (K, V, N) SELECT K + " + U16(std::to_string(count)) +
                      u", V, N + K FROM s"),
                  count);
    }
    ASSERT_EQ(Run(u"UPDATE s SET N = NULL WHERE K = 8000"), 1);
    // Pairs of tables: the first takes its rows the cached way, the second appends them; b's
    // cache (1.5 MB) makes the statement flush once, after a whole run.
    TWDBBaseTable* a = add(u"a", 4 * kMiB, false);
    add(u"b", 3 * kMiB / 2, false);
    TWDBBaseTable* g = add(u"g", 4 * kMiB, true);
    add(u"f", 4 * kMiB, true);
    const auto copy = [&](std::u16string_view into, std::u16string_view where,
                          TWDBBaseTable* cached) {
        if (cached != nullptr) {
            Database.TableManagers().StartTransaction({cached});
        }
        const int32_t rows = Run(u"INSERT INTO " + std::u16string(into) +
                                 u" (K, V, N) SELECT K, V, N FROM s " + std::u16string(where));
        if (cached != nullptr) {
            Database.TableManagers().CommitTransaction();
        }
        return rows;
    };
    const auto sameFiles = [&](std::u16string_view cached, std::u16string_view appended) {
        const testing::TRowFile expected =
            testing::RowFileOf(Database.TableManagers().OpenTable(Table(cached), 1));
        const testing::TRowFile got =
            testing::RowFileOf(Database.TableManagers().OpenTable(Table(appended), 1));
        EXPECT_EQ(got.Counters, expected.Counters);
        EXPECT_EQ(got.Size, expected.Size);
        EXPECT_EQ(got.Body.size(), expected.Body.size());
        EXPECT_TRUE(got.Body == expected.Body);
    };
    for (const std::u16string_view where : {u"", u"WHERE K <= 3000"}) {
        SCOPED_TRACE(U8(where));
        const int32_t rows = where.empty() ? 8192 : 3000;
        EXPECT_EQ(copy(u"a", where, a), rows);
        EXPECT_EQ(copy(u"b", where, nullptr), rows);
        sameFiles(u"a", u"b");
    }
    EXPECT_EQ(Rows(u"SELECT COUNT(*), SUM(K), COUNT(N) FROM b"),
              (std::vector<std::string>{"11192|38060028|11191"}));

    EXPECT_EQ(copy(u"g", u"WHERE K <= 100", g), 100);
    EXPECT_EQ(copy(u"f", u"WHERE K <= 100", nullptr), 100);
    // NULL into N on row 8,000: the rows before it reached the file in runs.
    const auto [code, text] = Raised([&] { copy(u"f", u"", nullptr); });
    EXPECT_EQ(code, kErrorConstraint);
    EXPECT_EQ(text, "The column N in the table f cannot be NULL");
    sameFiles(u"g", u"f");
    EXPECT_EQ(copy(u"g", u"WHERE K <= 7000", g), 7000);
    EXPECT_EQ(copy(u"f", u"WHERE K <= 7000", nullptr), 7000);
    sameFiles(u"g", u"f");
}

TEST_F(DmlManagersTest, AStoppedDeleteKeepsItsRowsAndThePlanSaysSo) {
    std::u16string values;
    for (int32_t k = 1; k <= 30; ++k) {
        values += (k > 1 ? u", (" : u"(") + U16(std::to_string(k)) + u", 0)";
    }
    EXPECT_EQ(Run(u"INSERT INTO t (K, N) VALUES " + values), 30);
    Session.SetProgressTimeInterval(0);
    int32_t calls = 0;
    Session.Events.OnProgress = [&](TWDBSessionManager&, int32_t, bool& proceed) {
        proceed = ++calls <= 12;
    };
    TWDBLocalStatementManager& statement = Prepare(u"DELETE FROM t WHERE K > 0");
    statement.RequestFlag = true;
    std::unique_ptr<TWDBCursor> none(statement.Execute());
    Session.Events.OnProgress = nullptr;
    const int32_t deleted = statement.RowsAffected();
    EXPECT_GT(deleted, 0);
    EXPECT_LT(deleted, 30);
    EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM t"),
              (std::vector<std::string>{std::to_string(30 - deleted)}));
    const std::string plan = U8(statement.GetPlan());
    EXPECT_NE(plan.find("SQL Delete (Executed by WrenDB 2.17 Build 1)"), std::string::npos)
        << plan;
    EXPECT_NE(plan.find("t: 30 rows"), std::string::npos) << plan;
    EXPECT_NE(plan.find("The execution was aborted, " + std::to_string(deleted) +
                        " row(s) deleted in"),
              std::string::npos)
        << plan;
}

// An UPDATE or DELETE meeting a row another process holds fails and is rolled back whole; the
// refused lock is logged once, as the cursor's lock of the row logs it.
TEST_F(DmlManagersTest, APessimisticWriteOfARowAnotherProcessHoldsIsRolledBack) {
    EXPECT_EQ(Run(u"INSERT INTO t (K, N) VALUES (1, 10), (2, 20), (3, 30)"), 3);
    TWDBBaseTable& table = Table(u"t");
    std::unique_ptr<TRowHeldElsewhere> held = HoldRowElsewhere(table, 2);
    EXPECT_TRUE(held->Taken);
    Session.RecordLockProtocol = 0;
    TWDBBaseTableManager& manager = Database.TableManagers().OpenTable(table, 1);
    std::vector<std::pair<int32_t, int32_t>> logged;
    manager.OnLogEvent = [&logged](int32_t, int32_t request, std::u16string_view, int32_t error) {
        logged.emplace_back(request, error);
    };
    const std::pair<const char16_t*, int32_t> writes[] = {
        {u"UPDATE t SET N = N + 1", kRequestGetCurrentRow},
        {u"DELETE FROM t", kRequestDeleteRow},
    };
    for (const auto& [write, request] : writes) {
        SCOPED_TRACE(U8(write));
        logged.clear();
        EXPECT_EQ(Raised([&] { Run(write); }),
                  std::make_pair(1005, std::string("Cannot lock the row in the table t")));
        EXPECT_EQ(logged, (std::vector<std::pair<int32_t, int32_t>>{{request, 1005}}));
    }
    manager.OnLogEvent = nullptr;
    manager.Close(false, true, true);
    held.reset();
    // Rolled back: the first row's change (or deletion) is gone too.
    EXPECT_EQ(Rows(u"SELECT K, N FROM t ORDER BY K"),
              (std::vector<std::string>{"1|10", "2|20", "3|30"}));
}

// The locks a bulk write keeps on the rows it inserts or deletes end with its table
// transaction, runs of consecutive rows at once: neither this process (a pessimistic update
// locks every row again) nor another (fork) finds one still held.
TEST_F(DmlManagersTest, RowsABulkWriteKeptLockedAreFreeAfterIt) {
    EXPECT_EQ(Run(u"INSERT INTO t (K, N) VALUES (1, 10), (2, 20), (3, 30)"), 3);
    EXPECT_EQ(Run(u"INSERT INTO t (K, N) SELECT K + 10, N FROM t"), 3);
    EXPECT_EQ(Run(u"INSERT INTO t (K, N) SELECT K + 10, N FROM t WHERE K > 10"), 3);
    Session.RecordLockProtocol = 0;
    EXPECT_EQ(Run(u"UPDATE t SET N = N + 1"), 9);
    EXPECT_EQ(Run(u"DELETE FROM t WHERE K > 2 AND K <> 12"), 6);
    EXPECT_EQ(Run(u"UPDATE t SET N = N + 1"), 3);
    EXPECT_EQ(Rows(u"SELECT K, N FROM t ORDER BY K"),
              (std::vector<std::string>{"1|12", "2|22", "12|22"}));
    TWDBBaseTable& table = Table(u"t");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto engine = TWDBEngineManager::New<TWDBEngineManager>();
        TWDBBaseTableManager other(*engine, nullptr, engine->FileManager(),
                                   StorageFixture::Database, table);
        other.Open();
        bool free = true;
        for (int32_t row = 1; row <= 9; ++row) {
            auto& bare = static_cast<TWDBTableManager&>(other);
            free = free && bare.LockRow(row) && bare.TWDBTableManager::UnlockRow(row);
        }
        ::_exit(free ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A bulk UPDATE whose table transaction flushes every 64 rows (the least row cache) reserves
// the rest of its run of row locks again after each flush: every row is written and another
// process (fork) then finds each one free; a row another process holds past a flush still
// stops the statement.
TEST_F(DmlManagersTest, ABulkWriteFlushingPartWayLocksTheRestOfItsRun) {
    auto owned = Catalog.NewTable(u"r");
    owned->AddRowIDColumn();
    owned->AddColumn(u"K", TWDBDataType::Integer);
    owned->AddColumn(u"N", TWDBDataType::Integer);
    owned->SetMaxRowBufferSize(1024);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    constexpr int32_t kRows = 400;
    for (int32_t from = 1; from <= kRows; from += 100) {
        std::u16string values;
        for (int32_t k = from; k < from + 100; ++k) {
            values += (values.empty() ? u"(" : u", (") + U16(std::to_string(k)) + u", 0)";
        }
        ASSERT_EQ(Run(u"INSERT INTO r (K, N) VALUES " + values), 100);
    }
    Session.RecordLockProtocol = 0;
    EXPECT_EQ(Run(u"UPDATE r SET N = N + 1"), kRows);
    EXPECT_EQ(Rows(u"SELECT COUNT(*), SUM(N) FROM r"),
              (std::vector<std::string>{"400|400"}));
    const auto otherProcess = [&](const std::function<int()>& body) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(body());
        }
        return child;
    };
    const pid_t checker = otherProcess([&] {
        auto engine = TWDBEngineManager::New<TWDBEngineManager>();
        TWDBBaseTableManager other(*engine, nullptr, engine->FileManager(),
                                   StorageFixture::Database, table);
        other.Open();
        auto& bare = static_cast<TWDBTableManager&>(other);
        for (int32_t row = 1; row <= kRows; ++row) {
            if (!bare.LockRow(row) || !bare.TWDBTableManager::UnlockRow(row)) {
                return 1;
            }
        }
        return 0;
    });
    ASSERT_GE(checker, 0);
    int status = 0;
    ::waitpid(checker, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Row 300 lies past several flushes, inside the statement's one run of 400 rows.
    std::unique_ptr<TRowHeldElsewhere> held = HoldRowElsewhere(table, 300);
    EXPECT_TRUE(held->Taken);
    Session.RecordLockRetryCount = 1;
    Session.RecordLockWaitTime = 1;
    EXPECT_EQ(Raised([&] { Run(u"UPDATE r SET N = N + 1"); }),
              std::make_pair(1005, std::string("Cannot lock the row in the table r")));
}

// Under the pessimistic protocol a row is checked when the transaction locks it; a function the
// SET calls runs after that check, and a row it removed or (under change detection) changed is
// refused at the write as it always was. SET values that only read are written unrefused.
TEST_F(DmlManagersTest, ARowTheSetValuesChangeAfterItsLockIsRefusedAtItsWrite) {
    AddFunction(u"Gone",
                u"CREATE FUNCTION Gone (X INTEGER) RETURNS INTEGER BEGIN "
                u"EXECUTE IMMEDIATE 'DELETE FROM t WHERE K = ?' USING X; RETURN X; END");
    AddFunction(u"Moved",
                u"CREATE FUNCTION Moved (X INTEGER) RETURNS INTEGER BEGIN "
                u"EXECUTE IMMEDIATE 'UPDATE t SET N = N + 100 WHERE K = ?' USING X; "
                u"RETURN X; END");
    Session.RecordLockProtocol = 0;
    struct TCase {
        const char16_t* Update;
        bool Detection;
        std::pair<int32_t, std::string> Error;
    };
    const std::pair<int32_t, std::string> deleted{
        kErrorRowDeleted, "The row has been deleted since last cached for the table t"};
    const std::pair<int32_t, std::string> modified{
        kErrorRowModified, "The row has been modified since last cached for the table t"};
    for (const TCase& c : std::vector<TCase>{
             {u"UPDATE t SET N = Gone(K)", false, deleted},
             {u"UPDATE t SET N = Moved(K)", true, modified},
             {u"UPDATE t SET N = N + 1, K = K + 0", true, {0, ""}},
         }) {
        SCOPED_TRACE(U8(c.Update));
        Run(u"DELETE FROM t");
        EXPECT_EQ(Run(u"INSERT INTO t (K, N) VALUES (1, 10), (2, 20)"), 2);
        Session.RecordChangeDetection = c.Detection;
        EXPECT_EQ(Raised([&] { Run(c.Update); }), c.Error);
        Session.RecordChangeDetection = false;
    }
}

TEST_F(DmlManagersTest, UpdatesByAnIndexedKeyChangeTheRowsAScanWouldFind) {
    // x has an index on K, y the same rows and none: each prepared UPDATE runs again and again
    // (the second run of x's takes its rows from the index alone) and both tables must agree.
    ASSERT_NO_FATAL_FAILURE(AddKeyedTwins());
    TWDBLocalStatementManager& x = Prepare(u"UPDATE x SET N = N + 1 WHERE K = ?");
    TWDBLocalStatementManager& y = Prepare(u"UPDATE y SET N = N + 1 WHERE K = ?");
    struct TCase {
        const char* Step;
        std::function<void(TWDBParamValue&)> Set;
        const char16_t* Between;  // run on both tables before the update (%s: the table)
    };
    const TCase cases[] = {
        {"two equal keys", [](TWDBParamValue& p) { p.SetAsInteger(2); }, nullptr},
        {"the same key again", [](TWDBParamValue& p) { p.SetAsInteger(2); }, nullptr},
        {"a missing key", [](TWDBParamValue& p) { p.SetAsInteger(9); }, nullptr},
        {"NULL", [](TWDBParamValue& p) { p.SetNull(true); }, nullptr},
        {"a text value", [](TWDBParamValue& p) { p.SetAsString(u"3"); }, nullptr},
        {"a fraction", [](TWDBParamValue& p) { p.SetAsFloat(2.5); }, nullptr},
        {"a row added", [](TWDBParamValue& p) { p.SetAsInteger(2); },
         u"INSERT INTO %s (K, N) VALUES (2, 10)"},
        {"a row removed", [](TWDBParamValue& p) { p.SetAsInteger(2); },
         u"DELETE FROM %s WHERE N = 11"},
        {"a key changed", [](TWDBParamValue& p) { p.SetAsInteger(1); },
         u"UPDATE %s SET K = 1 WHERE K = 3"},
        {"the key 1", [](TWDBParamValue& p) { p.SetAsInteger(1); }, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Step);
        const int32_t onX = RunTwin(u"x", c.Between, x, c.Set);
        const int32_t onY = RunTwin(u"y", c.Between, y, c.Set);
        EXPECT_EQ(onX, onY);
        EXPECT_EQ(Rows(u"SELECT K, N FROM x ORDER BY K, N"),
                  Rows(u"SELECT K, N FROM y ORDER BY K, N"));
    }
    EXPECT_EQ(Rows(u"SELECT K, N FROM x ORDER BY K, N"),
              (std::vector<std::string>{"-|0", "1|2", "1|3", "2|5", "2|5"}));
}

// A primary key's equality with a parameter is looked up for its one row without a set; the
// table u keyed on K and v with the same rows and no index must agree whatever the parameter
// holds and whatever the statements between the runs did to the rows.
TEST_F(DmlManagersTest, WritesByAPrimaryKeyChangeTheRowsAScanWouldFind) {
    ASSERT_NO_FATAL_FAILURE(AddTwins(
        u"u", u"v",
        [](TWDBBaseTable& u) {
            testing::AddKey(u, u"PK", kConstraintPrimaryKey,
                            testing::AddIndex(u, u"PKIndex", kIndexPrimaryKey, u"K"), u"K");
        },
        u"(1, 0), (2, 0), (3, 0)", 3));
    struct TStatements {
        TWDBLocalStatementManager* Bump;
        TWDBLocalStatementManager* Remove;
    };
    const TStatements u{&Prepare(u"UPDATE u SET N = N + 1 WHERE K = ?"),
                        &Prepare(u"DELETE FROM u WHERE K = ?")};
    const TStatements v{&Prepare(u"UPDATE v SET N = N + 1 WHERE K = ?"),
                        &Prepare(u"DELETE FROM v WHERE K = ?")};
    struct TCase {
        const char* Step;
        bool Remove;
        std::function<void(TWDBParamValue&)> Set;
        const char16_t* Between;  // run on both tables before (%s: the table)
    };
    const TCase cases[] = {
        {"a key", false, [](TWDBParamValue& p) { p.SetAsInteger(2); }, nullptr},
        {"the same key again", false, [](TWDBParamValue& p) { p.SetAsInteger(2); }, nullptr},
        {"a missing key", false, [](TWDBParamValue& p) { p.SetAsInteger(9); }, nullptr},
        {"a key past every row", false, [](TWDBParamValue& p) { p.SetAsInteger(1 << 30); },
         nullptr},
        {"NULL", false, [](TWDBParamValue& p) { p.SetNull(true); }, nullptr},
        {"a text value", false, [](TWDBParamValue& p) { p.SetAsString(u"3"); }, nullptr},
        {"a fraction", false, [](TWDBParamValue& p) { p.SetAsFloat(2.5); }, nullptr},
        {"a row added", false, [](TWDBParamValue& p) { p.SetAsInteger(4); },
         u"INSERT INTO %s (K, N) VALUES (4, 10)"},
        {"a key changed", false, [](TWDBParamValue& p) { p.SetAsInteger(5); },
         u"UPDATE %s SET K = 5 WHERE K = 3"},
        {"a row deleted", true, [](TWDBParamValue& p) { p.SetAsInteger(1); }, nullptr},
        {"the deleted key", false, [](TWDBParamValue& p) { p.SetAsInteger(1); }, nullptr},
        {"the deleted key added again", false, [](TWDBParamValue& p) { p.SetAsInteger(1); },
         u"INSERT INTO %s (K, N) VALUES (1, 20)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Step);
        const int32_t onU = RunTwin(u"u", c.Between, c.Remove ? *u.Remove : *u.Bump, c.Set);
        const int32_t onV = RunTwin(u"v", c.Between, c.Remove ? *v.Remove : *v.Bump, c.Set);
        EXPECT_EQ(onU, onV);
        EXPECT_EQ(Rows(u"SELECT K, N FROM u ORDER BY K"), Rows(u"SELECT K, N FROM v ORDER BY K"));
    }
    EXPECT_EQ(Rows(u"SELECT K, N FROM u ORDER BY K"),
              (std::vector<std::string>{"1|21", "2|3", "4|11", "5|2"}));
}

// Inside a table transaction nobody else can change the tables' files, and the prepared
// UPDATE and DELETE leave their cursors as they stand until they collect rows: they must still
// meet the rows the other prepared statements wrote, changed and removed between their runs,
// by the index (x) and by a scan (y) alike, and the writes must last when the transactions end.
TEST_F(DmlManagersTest, PreparedWritesInATransactionMeetTheRowsWrittenBetweenTheirRuns) {
    ASSERT_NO_FATAL_FAILURE(AddKeyedTwins());
    // Per table: add (K, N), bump N by key, delete by key, set K where N is.
    struct TStatements {
        TWDBLocalStatementManager* Add;
        TWDBLocalStatementManager* Bump;
        TWDBLocalStatementManager* Remove;
        TWDBLocalStatementManager* Rekey;
    };
    std::vector<TStatements> statements;
    std::vector<TWDBBaseTableManager*> managers;
    for (const std::u16string name : {u"x", u"y"}) {
        statements.push_back({&Prepare(u"INSERT INTO " + name + u" (K, N) VALUES (?, ?)"),
                              &Prepare(u"UPDATE " + name + u" SET N = N + 1 WHERE K = ?"),
                              &Prepare(u"DELETE FROM " + name + u" WHERE K = ?"),
                              &Prepare(u"UPDATE " + name + u" SET K = ? WHERE N = ?")});
        managers.push_back(&Database.TableManagers().OpenTable(Table(name), 1));
        managers.back()->StartTableTransaction();
    }
    enum class TKind { Add, Bump, Remove, Rekey };
    struct TStep {
        TKind Kind;
        int32_t First;
        int32_t Second;
        int32_t Affected;
    };
    const TStep steps[] = {
        {TKind::Bump, 2, 0, 2},   {TKind::Add, 2, 7, 1},    {TKind::Bump, 2, 0, 3},
        {TKind::Remove, 3, 0, 1}, {TKind::Bump, 3, 0, 0},   {TKind::Rekey, 3, 8, 1},
        {TKind::Bump, 3, 0, 1},   {TKind::Add, 4, 0, 1},    {TKind::Bump, 4, 0, 1},
        {TKind::Remove, 2, 0, 2}, {TKind::Bump, 2, 0, 0},   {TKind::Bump, 1, 0, 1},
    };
    for (size_t s = 0; s < std::size(steps); ++s) {
        SCOPED_TRACE(s);
        const TStep& step = steps[s];
        for (const TStatements& table : statements) {
            TWDBLocalStatementManager& statement =
                step.Kind == TKind::Add      ? *table.Add
                : step.Kind == TKind::Bump   ? *table.Bump
                : step.Kind == TKind::Remove ? *table.Remove
                                             : *table.Rekey;
            statement.Params().Param(0).SetAsInteger(step.First);
            if (step.Kind == TKind::Add || step.Kind == TKind::Rekey) {
                statement.Params().Param(1).SetAsInteger(step.Second);
            }
            const auto raised = Raised([&] { std::unique_ptr<TWDBCursor>(statement.Execute()); });
            ASSERT_EQ(raised.first, 0) << raised.second;
            EXPECT_EQ(statement.RowsAffected(), step.Affected);
        }
        EXPECT_EQ(Rows(u"SELECT K, N FROM x ORDER BY K, N"),
                  Rows(u"SELECT K, N FROM y ORDER BY K, N"));
    }
    for (TWDBBaseTableManager* manager : managers) {
        manager->CommitTableTransaction();
    }
    for (const std::u16string name : {u"x", u"y"}) {
        EXPECT_EQ(Rows(u"SELECT K, N FROM " + name + u" ORDER BY K, N"),
                  (std::vector<std::string>{"-|0", "1|1", "3|9", "4|1"}));
    }
}

// A bulk UPDATE or DELETE looks the table's generated, NOT NULL and key columns up once for the
// statement: over rows spanning several leaves of the row sets, a changed key is found by its
// new value only, a generated column follows its source, a NULL in a NOT NULL column is
// refused with nothing written, and a delete takes its rows' keys along. A model of the rows
// gives the answers.
TEST_F(DmlManagersTest, BulkWritesKeepKeysGeneratedValuesAndChecksRowByRow) {
    auto owned = Catalog.NewTable(u"b");
    owned->AddRowIDColumn();
    owned->AddColumn(u"K", TWDBDataType::Integer);
    owned->AddColumn(u"N", TWDBDataType::Integer).SetNotNull(true);
    TWDBColumn& g = owned->AddColumn(u"G", TWDBDataType::BigInt);
    g.SetGenerated(true);
    g.GeneratedExpr()->SetText(u"N * 2");
    testing::AddIndex(Catalog.AddTable(std::move(owned)), u"ByK", kIndexNormal, u"K");
    struct TRow {
        int64_t K;
        int64_t N;
    };
    std::vector<TRow> model;
    std::u16string values;
    for (int64_t k = 1; k <= 600; ++k) {
        model.push_back({k, k});
        values += (values.empty() ? u"" : u", ") +
                  U16("(" + std::to_string(k) + ", " + std::to_string(k) + ")");
    }
    ASSERT_EQ(Run(u"INSERT INTO b (K, N) VALUES " + values), 600);
    const auto expect = [&](const char* step) {
        SCOPED_TRACE(step);
        int64_t k = 0;
        int64_t n = 0;
        for (const TRow& row : model) {
            k += row.K;
            n += row.N;
        }
        EXPECT_EQ(
            Rows(u"SELECT COUNT(*), SUM(K), SUM(N), SUM(G) FROM b"),
            (std::vector<std::string>{std::to_string(model.size()) + "|" + std::to_string(k) + "|" +
                                      std::to_string(n) + "|" + std::to_string(2 * n)}));
        EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM b WHERE G <> N * 2"),
                  (std::vector<std::string>{"0"}));
        for (int64_t key : {200, 1200, 1299, 1300, 1399}) {
            std::vector<std::string> found;
            for (const TRow& row : model) {
                if (row.K == key) {
                    found.push_back(std::to_string(row.N));
                }
            }
            EXPECT_EQ(Rows(U16("SELECT N FROM b WHERE K = " + std::to_string(key))), found) << key;
        }
    };
    EXPECT_EQ(Run(u"UPDATE b SET K = K + 1000 WHERE N > 100 AND N < 400"), 299);
    for (TRow& row : model) {
        row.K += row.N > 100 && row.N < 400 ? 1000 : 0;
    }
    expect("a key changed");
    EXPECT_EQ(Run(u"UPDATE b SET N = N + 1 WHERE K > 1000"), 299);
    for (TRow& row : model) {
        row.N += row.K > 1000 ? 1 : 0;
    }
    expect("a generated column's source changed");
    const auto [code, text] = Raised([&] { Run(u"UPDATE b SET N = NULL WHERE K > 1200"); });
    EXPECT_EQ(code, kErrorConstraint);
    EXPECT_EQ(text, "The column N in the table b cannot be NULL");
    expect("a refused NULL");
    EXPECT_EQ(Run(u"DELETE FROM b WHERE K > 1000 AND N > 300"), 100);
    std::erase_if(model, [](const TRow& row) { return row.K > 1000 && row.N > 300; });
    expect("rows deleted");
}

// A DELETE's primary key entries leave the index together, a run per leaf, at the table
// transaction's flushes and commit: after runs of rows over whole leaves, scattered rows and
// rows in no key order (half the rows were inserted in a shuffled key order), across flushes,
// every index holds what a rebuild of it holds and the table verifies; a DELETE a foreign key
// refuses half-way leaves every index as it was.
TEST_F(DmlManagersTest, DeletedRowsLeaveEveryIndexAsItsRebuildMakesIt) {
    auto owned = Catalog.NewTable(u"d");
    owned->AddRowIDColumn();
    owned->AddColumn(u"ID", TWDBDataType::Integer);
    owned->AddColumn(u"N", TWDBDataType::Integer);
    owned->SetIndexPageSize(2048);
    // The least row cache (64 rows): the statements flush their transaction every 64 rows.
    owned->SetMaxRowBufferSize(1024);
    TWDBBaseTable& d = Catalog.AddTable(std::move(owned));
    TWDBConstraint& key =
        testing::AddKey(d, u"PK", kConstraintPrimaryKey,
                        testing::AddIndex(d, u"PKIndex", kIndexPrimaryKey, u"ID"), u"ID");
    testing::AddIndex(d, u"ByN", kIndexNormal, u"N");
    auto child = Catalog.NewTable(u"c");
    child->AddRowIDColumn();
    child->AddColumn(u"P", TWDBDataType::Integer);
    TWDBBaseTable& c = Catalog.AddTable(std::move(child));
    testing::AddForeignKey(c, u"P", d, key);
    d.BuildRelatedTables();
    c.BuildRelatedTables();
    std::vector<int32_t> ids(6000);
    std::iota(ids.begin(), ids.end(), 1);
    std::shuffle(ids.begin() + 3000, ids.end(), std::mt19937(3));
    for (size_t from = 0; from < ids.size(); from += 500) {
        std::u16string values;
        for (size_t i = from; i < from + 500; ++i) {
            values += (values.empty() ? u"" : u", ") +
                      U16("(" + std::to_string(ids[i]) + ", " + std::to_string(ids[i] % 3) + ")");
        }
        ASSERT_EQ(Run(u"INSERT INTO d (ID, N) VALUES " + values), 500);
    }
    using TEntries = std::vector<std::pair<int32_t, int32_t>>;  // (key, row) in index order
    const auto entries = [](TWDBBaseTableManager& table, int32_t indexNo) {
        TEntries result;
        TWDBIndexNavigator& index = table.IndexNavigator(indexNo);
        bool restart = false;
        for (bool ok = index.FirstRow(restart); ok; ok = index.NextRow(restart)) {
            result.emplace_back(index.Key().Item(0)->GetAsInteger(), index.GetCurrentRow());
        }
        return result;
    };
    const auto both = [&] {
        TWDBBaseTableManager& table = Database.TableManagers().OpenTable(d, 1);
        std::vector<TEntries> result{entries(table, 0), entries(table, 1)};
        table.Close(false, true, true);
        return result;
    };
    const auto expectRebuilt = [&](const char* step, size_t rows) {
        SCOPED_TRACE(step);
        TWDBBaseTableManager& table = Database.TableManagers().OpenTable(d, 1);
        for (int32_t i = 0; i < 2; ++i) {
            const TEntries held = entries(table, i);
            EXPECT_EQ(held.size(), rows);
            table.EmptyIndex(i);
            ASSERT_TRUE(table.RebuildIndex(i, false));
            EXPECT_EQ(entries(table, i), held) << "index " << i;
        }
        // The key's check of the rows referring to it reads c.
        TWDBBaseTableManager& referring = Database.TableManagers().OpenTable(c, 1);
        bool errors = false;
        EXPECT_TRUE(table.VerifyTable(errors, false, false));
        EXPECT_FALSE(errors);
        referring.Close(false, true, true);
        table.Close(false, true, true);
    };
    EXPECT_EQ(Run(u"DELETE FROM d WHERE ID > 1500 AND ID <= 4500"), 3000);
    expectRebuilt("a run over whole leaves, in key order and in none", 3000);
    EXPECT_EQ(Run(u"DELETE FROM d WHERE N = 1"), 1000);
    expectRebuilt("scattered rows", 2000);
    // The 40th row the next DELETE meets (before its first flush) is referenced.
    int32_t referenced = 0;
    for (size_t i = 3000, met = 0; met < 40; ++i) {
        if (ids[i] > 4500 && ids[i] % 3 != 1 && ++met == 40) {
            referenced = ids[i];
        }
    }
    ASSERT_EQ(Run(U16("INSERT INTO c (P) VALUES (" + std::to_string(referenced) + ")")), 1);
    const std::vector<TEntries> before = both();
    EXPECT_EQ(Raised([&] { Run(u"DELETE FROM d WHERE ID > 4500"); }).first, kErrorConstraint);
    EXPECT_EQ(both(), before);
    expectRebuilt("a refused DELETE", 2000);
    EXPECT_EQ(Run(U16("DELETE FROM d WHERE ID <> " + std::to_string(referenced))), 1999);
    expectRebuilt("all but one row", 1);
    EXPECT_EQ(Rows(u"SELECT ID, N FROM d"),
              (std::vector<std::string>{std::to_string(referenced) + "|" +
                                        std::to_string(referenced % 3)}));
}

// A bulk UPDATE checks a key or foreign key only when it changes the key's columns, and a
// bulk DELETE a key only when foreign keys refer to it: the checks that can fail still do, row
// by row, and roll the statement back.
TEST_F(DmlManagersTest, BulkWritesCheckTheKeysTheyTouch) {
    TWDBBaseTable& p = AddCheckedTable();
    auto& key = static_cast<TWDBConstraint&>(*p.Constraints().FindByName(u"PK", true));
    auto child = Catalog.NewTable(u"c");
    child->AddRowIDColumn();
    child->AddColumn(u"P", TWDBDataType::Integer);
    child->AddColumn(u"M", TWDBDataType::Integer);
    TWDBBaseTable& c = Catalog.AddTable(std::move(child));
    testing::AddForeignKey(c, u"P", p, key);
    p.BuildRelatedTables();
    c.BuildRelatedTables();
    ASSERT_EQ(Run(u"INSERT INTO p (ID, N) VALUES (1, 0), (2, 0), (3, 0), (4, 0)"), 4);
    ASSERT_EQ(Run(u"INSERT INTO c (P, M) VALUES (3, 0), (4, 0)"), 2);
    EXPECT_EQ(Run(u"UPDATE p SET N = N + 1"), 4);
    EXPECT_EQ(Run(u"UPDATE c SET M = M + 1"), 2);
    ExpectConstraintErrors({
        {u"UPDATE p SET ID = ID + 1 WHERE ID < 3",
         "The primary key constraint PK for the table p has been violated (Duplicate key 2 found)"},
        {u"UPDATE p SET ID = ID + 10 WHERE ID > 2", "Foreign keys exist which refer"},
        {u"UPDATE c SET P = P + 10", "The foreign key constraint fk for the table c"},
        {u"DELETE FROM p WHERE ID > 1", "Foreign keys exist which refer"},
        {u"UPDATE p SET N = N + 4 WHERE ID > 1", "Check expression evaluated to False"},
        {u"UPDATE p SET N = N + 4, ID = ID + 100 WHERE ID < 3",
         "Check expression evaluated to False"},
    });
    EXPECT_EQ(Rows(u"SELECT ID, N FROM p ORDER BY ID"),
              (std::vector<std::string>{"1|1", "2|1", "3|1", "4|1"}));
    EXPECT_EQ(Rows(u"SELECT P, M FROM c ORDER BY P"), (std::vector<std::string>{"3|1", "4|1"}));
    EXPECT_EQ(Run(u"DELETE FROM c WHERE P = 4"), 1);
    EXPECT_EQ(Run(u"DELETE FROM p WHERE ID = 4"), 1);
}

// A table with triggers takes the bulk write's shape too: its row checks still refuse what they
// refused (a duplicate key, a CHECK), the triggers fire once a row, and a row an AFTER DELETE
// trigger inserts again under the deleted row's key finds the key gone.
TEST_F(DmlManagersTest, BulkWritesOfATableWithTriggersCheckAndFireRowByRow) {
    TWDBBaseTable& p = AddCheckedTable();
    for (const int32_t type : {kTriggerUpdate, kTriggerDelete}) {
        std::unique_ptr<TWDBConfigObject> item = p.Triggers().NewItem();
        auto& trigger = static_cast<TWDBTrigger&>(*item);
        trigger.SetName(type == kTriggerUpdate ? u"au" : u"ad");
        trigger.SetActionTime(kTriggerAfter);
        trigger.SetActionType(type);
        p.Triggers().Add(std::move(item));
    }
    TWDBBaseTableManager& manager = Database.TableManagers().OpenTable(p, 1);
    // A stand-in body reads no row column: the deleted rows' keys come in the rows' order.
    std::vector<std::string> fired;
    int32_t reinserted = 0;
    manager.OnExecuteTriggerBody = [&](TWDBTriggerRun& run) {
        std::string id = run.Operation == 1 ? U8(run.NewRow->Item(1)->GetAsString()) : "";
        if (run.Operation == 2 && reinserted > 0) {
            id = std::to_string(reinserted++);
            Run(U16("INSERT INTO p (ID, N) VALUES (" + id + ", 4)"));
        }
        fired.push_back(std::to_string(run.Operation) + ":" + id);
    };
    ASSERT_EQ(Run(u"INSERT INTO p (ID, N) VALUES (1, 0), (2, 0), (3, 0), (4, 0)"), 4);
    EXPECT_EQ(Run(u"UPDATE p SET N = N + 1 WHERE ID > 2"), 2);
    EXPECT_EQ(fired, (std::vector<std::string>{"1:3", "1:4"}));
    ExpectConstraintErrors({
        {u"UPDATE p SET ID = ID + 1 WHERE ID < 3",
         "The primary key constraint PK for the table p has been violated (Duplicate key 2 found)"},
        {u"UPDATE p SET N = N + 4 WHERE ID > 1", "Check expression evaluated to False"},
    });
    EXPECT_EQ(Rows(u"SELECT ID, N FROM p ORDER BY ID"),
              (std::vector<std::string>{"1|0", "2|0", "3|1", "4|1"}));
    fired.clear();
    reinserted = 3;
    EXPECT_EQ(Run(u"DELETE FROM p WHERE ID > 2"), 2);
    EXPECT_EQ(fired, (std::vector<std::string>{"2:3", "2:4"}));
    EXPECT_EQ(Rows(u"SELECT ID, N FROM p ORDER BY ID"),
              (std::vector<std::string>{"1|0", "2|0", "3|4", "4|4"}));
}

// An update that changes no key column and meets no constraint it checks still refuses a NULL
// for a NOT NULL column, leaving every row as it was, and its rows are found by their key.
TEST_F(DmlManagersTest, AnUpdateLeavingTheKeysAloneStillRefusesANull) {
    auto owned = Catalog.NewTable(u"q");
    owned->AddRowIDColumn();
    owned->AddColumn(u"K", TWDBDataType::Integer);
    owned->AddColumn(u"N", TWDBDataType::Integer).SetNotNull(true);
    owned->AddColumn(u"M", TWDBDataType::Integer);
    TWDBBaseTable& q = Catalog.AddTable(std::move(owned));
    testing::AddKey(q, u"PK", kConstraintPrimaryKey,
                    testing::AddIndex(q, u"PKIndex", kIndexPrimaryKey, u"K"), u"K");
    ASSERT_EQ(Run(u"INSERT INTO q (K, N) VALUES (1, 10), (2, 20), (3, 30), (4, 40)"), 4);
    EXPECT_EQ(Run(u"UPDATE q SET M = K * 2"), 4);
    const auto [code, text] = Raised([&] { Run(u"UPDATE q SET N = NULL WHERE K > 2"); });
    EXPECT_EQ(code, kErrorConstraint);
    EXPECT_EQ(text, "The column N in the table q cannot be NULL");
    EXPECT_EQ(Run(u"UPDATE q SET N = N + M WHERE K > 2"), 2);
    EXPECT_EQ(Rows(u"SELECT K, N, M FROM q ORDER BY K"),
              (std::vector<std::string>{"1|10|2", "2|20|4", "3|36|6", "4|48|8"}));
    EXPECT_EQ(Rows(u"SELECT N FROM q WHERE K = 3"), (std::vector<std::string>{"36"}));
}

// A published table's log names every value an INSERT ... SELECT gave a row, the integers
// copied from the source's row as they lie among them, and no column it left NULL; and every
// value a prepared INSERT gave, those of the column's own integer type (a SmallInt and a BigInt
// parameter, an Integer constant kept widened to BigInt) written straight into the row beside
// a NULL assigned the general way.
TEST_F(DmlManagersTest, AnInsertSelectIntoAPublishedTableLogsEveryValueItGave) {
    auto source = Catalog.NewTable(u"s");
    source->AddRowIDColumn();
    source->AddColumn(u"K", TWDBDataType::Integer);
    source->AddColumn(u"N", TWDBDataType::BigInt);
    Catalog.AddTable(std::move(source));
    auto published = Catalog.NewTable(u"pub");
    published->AddRowIDColumn();
    published->AddColumn(u"K", TWDBDataType::Integer);
    published->AddColumn(u"N", TWDBDataType::BigInt);
    published->AddColumn(u"M", TWDBDataType::Integer);
    published->AddColumn(u"S", TWDBDataType::SmallInt);
    TWDBBaseTable& pub = Catalog.AddTable(std::move(published));
    testing::AddKey(pub, u"PK", kConstraintPrimaryKey,
                    testing::AddIndex(pub, u"PKIndex", kIndexPrimaryKey, u"K"), u"K");
    auto log = Catalog.NewTable(u"updates");
    log->AddRowIDColumn();
    log->AddColumn(u"TableName", TWDBDataType::Char, 60);
    log->AddColumn(u"Operation", TWDBDataType::Char, 10);
    log->AddColumn(u"Stamp", TWDBDataType::Timestamp);
    log->AddColumn(u"IDs", TWDBDataType::Char, 200);
    log->AddColumn(u"KeyValues", TWDBDataType::Char, 200);
    log->AddColumn(u"NewValues", TWDBDataType::Char, 200);
    TWDBBaseTable& updates = Catalog.AddTable(std::move(log));
    testing::StorageFixture& storage = *this;
    const auto make = [&](TWDBBaseTable& table) {
        return std::make_unique<TWDBBaseTableManager>(*Engine, &storage.Session,
                                                      Engine->FileManager(), storage.Database,
                                                      table);
    };
    make(pub)->PublishTable(0);
    ASSERT_EQ(Run(u"INSERT INTO s (K, N) VALUES (1, 10), (2, NULL)"), 2);
    ASSERT_EQ(Run(u"INSERT INTO pub (K, N) SELECT K, N FROM s"), 2);
    TWDBLocalStatementManager& widened = Prepare(u"INSERT INTO pub (K, N, S) VALUES (?, 7, ?)");
    for (int32_t k = 3; k <= 4; ++k) {
        widened.Params().Param(0).SetAsInteger(k);
        if (k == 3) {
            widened.Params().Param(1).SetAsSmallInt(-2);
        } else {
            widened.Params().Param(1).SetNull(true);
        }
        std::unique_ptr<TWDBCursor> none(widened.Execute());
        ASSERT_EQ(widened.RowsAffected(), 1);
    }
    TWDBLocalStatementManager& large = Prepare(u"INSERT INTO pub (K, N) VALUES (?, ?)");
    large.Params().Param(0).SetAsInteger(5);
    large.Params().Param(1).SetAsLargeInt(9000000000);
    std::unique_ptr<TWDBCursor> done(large.Execute());
    ASSERT_EQ(large.RowsAffected(), 1);
    // An Integer computed into an Integer column goes straight into the row: it is logged as
    // the assignment would log it, beside a NULL assigned the general way.
    ASSERT_EQ(Run(u"UPDATE pub SET M = K + 5 WHERE K <= 2"), 2);
    ASSERT_EQ(Run(u"UPDATE pub SET M = NULL WHERE K = 2"), 1);
    const auto reader = make(pub);
    reader->Open();
    TWDBBaseTableManager& manager = *reader;
    TWDBBaseTableManager& target = Database.TableManagers().OpenTable(updates, 1);
    TWDBMemoryStream record(kStreamCharSetRaw);
    for (int32_t position = 1;;) {
        manager.ReadPublishedEntry(position, record, false);
        if (record.Size() == 0) {
            break;
        }
        TWDBMemoryStream& buffer = manager.UpdateBuffer();
        buffer.SetSize(0);
        buffer.SetPosition(0);
        buffer.Write(record.Memory(), static_cast<int32_t>(record.Size()));
        manager.AddUpdateRow(target);
    }
    // Quoted: a bare Operation names the row operation of a trigger's context, not the column.
    EXPECT_EQ(Rows(u"SELECT \"Operation\", NewValues FROM updates WHERE KeyValues IS NULL"),
              (std::vector<std::string>{"Insert|K: 1\r\nN: 10\r\n", "Insert|K: 2\r\nN: NULL\r\n",
                                        "Insert|K: 3\r\nN: 7\r\nS: -2\r\n",
                                        "Insert|K: 4\r\nN: 7\r\nS: NULL\r\n",
                                        "Insert|K: 5\r\nN: 9000000000\r\n"}));
    // Each update logs its row's key and the one column it changed.
    EXPECT_EQ(
        Rows(u"SELECT \"Operation\", KeyValues, NewValues FROM updates WHERE KeyValues IS NOT NULL"),
        (std::vector<std::string>{"Update|K: 1\r\n|M: 6\r\n", "Update|K: 2\r\n|M: 7\r\n",
                                  "Update|K: 2\r\n|M: NULL\r\n"}));
}

// A row an AFTER UPDATE trigger deletes before the statement reaches it is skipped: the rows
// after it are written once each, with the condition as a filter (a) and as a row test (b).
TEST_F(DmlManagersTest, ARowATriggerDeletesAheadIsNotReplacedByItsNeighbour) {
    for (const char16_t* name : {u"a", u"b"}) {
        SCOPED_TRACE(U8(name));
        auto owned = Catalog.NewTable(name);
        owned->AddRowIDColumn();
        owned->AddColumn(u"K", TWDBDataType::Integer);
        owned->AddColumn(u"N", TWDBDataType::Integer);
        TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
        const std::u16string sql = std::u16string(u"INSERT INTO ") + name;
        ASSERT_EQ(Run(sql + u" (K, N) VALUES (1, 0), (2, 0), (3, 0), (4, 0)"), 4);
        std::unique_ptr<TWDBConfigObject> item = table.Triggers().NewItem();
        auto& trigger = static_cast<TWDBTrigger&>(*item);
        trigger.SetName(u"ahead");
        trigger.SetActionTime(kTriggerAfter);
        trigger.SetActionType(kTriggerUpdate);
        table.Triggers().Add(std::move(item));
        TWDBBaseTableManager& manager = Database.TableManagers().OpenTable(table, 1);
        manager.OnExecuteTriggerBody = [&manager](TWDBTriggerRun& run) {
            if (run.NewRow->Item(1)->GetAsInteger() == 1) {
                int32_t version = 0;
                manager.DeleteRowData(2, version);  // the row of K = 2
            }
        };
        const std::u16string condition = name[0] == u'a'
                                             ? u" WHERE K > 0"
                                             : std::u16string(u" WHERE K > (SELECT MIN(K) - 1 FROM ") +
                                                   name + u")";
        EXPECT_EQ(Run(std::u16string(u"UPDATE ") + name + u" SET N = N + 1" + condition), 3);
        manager.OnExecuteTriggerBody = nullptr;
        manager.Close(false, true, true);
        EXPECT_EQ(Rows(std::u16string(u"SELECT K, N FROM ") + name + u" ORDER BY K"),
                  (std::vector<std::string>{"1|1", "3|1", "4|1"}));
    }
}

// A statement's pass for its next row's privilege check answers that check once, and only for
// its own privilege; a pass that does not match is taken back unused.
TEST_F(DmlManagersTest, ARowPrivilegePassAnswersOneCheckOfItsOwnKind) {
    auto item = Catalog.Config.Users().NewItem();
    auto& bob = static_cast<TWDBUser&>(*item);
    bob.SetName(u"Bob");
    bob.SetLockSlot(Catalog.Config.NextUserLockSlot());
    Catalog.Config.Users().Add(std::move(item));
    TWDBBaseTableManager& manager = Database.TableManagers().OpenTable(Table(u"t"), 1);
    TManagedRow row(manager);
    Run(u"INSERT INTO t (K, N) VALUES (2, 0), (3, 0)");
    const auto update = [&] { row.Update(row.Version); };
    const auto erase = [&] {
        manager.DeleteRow(&row.Cursor, row.Version, row.Identity, row.Number);
    };
    Session.UserName = u"Bob";
    EXPECT_EQ(Raised(update).first, kErrorPrivileges);
    manager.PassNextRowPrivilege(kPrivilegeDelete);
    EXPECT_EQ(Raised(update).first, kErrorPrivileges);
    EXPECT_EQ(Raised(erase).first, kErrorPrivileges);
    manager.PassNextRowPrivilege(kPrivilegeUpdate);
    EXPECT_EQ(Raised(update).first, 0);
    EXPECT_EQ(Raised(update).first, kErrorPrivileges);
    // A statement's rows: refused without the right, all written with it.
    Table(u"t").GrantPrivilege(*Catalog.Config.SystemUser(), bob, kPrivilegeSelect);
    EXPECT_EQ(Raised([&] { Run(u"UPDATE t SET N = N + 5"); }).first, kErrorPrivileges);
    Table(u"t").GrantPrivilege(*Catalog.Config.SystemUser(), bob, kPrivilegeUpdate);
    EXPECT_EQ(Run(u"UPDATE t SET N = N + 5"), 3);
    Session.UserName = u"Administrator";
    EXPECT_EQ(Rows(u"SELECT K, N FROM t ORDER BY K"),
              (std::vector<std::string>{"1|6", "2|5", "3|5"}));
    manager.Close(false, true, true);
}

// A session whose privilege stamp the test moves (0 in the common fixture: every check asked).
// A statement's pass for its next row's current check (the transaction's lock checked the row)
// answers UpdateRow's check once, for that row only; a pass for another row is taken back.
TEST_F(DmlManagersTest, ARowCurrentPassAnswersOneUpdateOfItsOwnRow) {
    TWDBBaseTableManager& manager = Database.TableManagers().OpenTable(Table(u"t"), 1);
    TManagedRow row(manager);
    Session.RecordLockProtocol = 0;
    Session.RecordChangeDetection = true;
    // Written with the version it was read at, which a write since has left behind.
    const auto update = [&] {
        int32_t stale = row.Version;
        row.Update(stale);
    };
    int32_t newer = row.Version;
    manager.UpdateRowData(*row.Row.Values, row.Number, newer);
    EXPECT_EQ(Raised(update).first, kErrorRowModified);
    manager.PassNextRowCurrent(row.Number + 1);
    EXPECT_EQ(Raised(update).first, kErrorRowModified);
    manager.PassNextRowCurrent(row.Number);
    EXPECT_EQ(Raised(update).first, 0);
    EXPECT_EQ(Raised(update).first, kErrorRowModified);
    Session.RecordChangeDetection = false;
    manager.Close(false, true, true);
}

class StampedSession : public testing::ExecutionSession {
public:
    using testing::ExecutionSession::ExecutionSession;
    uint64_t PrivilegeStamp() override { return Stamp; }
    uint64_t Stamp = 0;
};

class StampedDmlTest : public ::testing::Test, public testing::StorageFixture {
protected:
    TWDBLocalStatementManager& Prepare(std::u16string_view sql) { return Prepared.Add(sql); }
    // An execution's error code (0: none).
    static int32_t Refusal(TWDBLocalStatementManager& statement) {
        return Raised([&] { std::unique_ptr<TWDBCursor> cursor(statement.Execute()); }).first;
    }

    testing::TestCatalog Catalog;
    // t (K, N), as the common fixture has it.
    TWDBBaseTable& T = [this]() -> TWDBBaseTable& {
        auto table = Catalog.NewTable(u"t");
        table->AddRowIDColumn();
        table->AddColumn(u"K", TWDBDataType::Integer);
        table->AddColumn(u"N", TWDBDataType::Integer);
        return Catalog.AddTable(std::move(table));
    }();
    StampedSession Session{Catalog.Config};
    testing::ExecutionDatabase Database{Session, Catalog.Catalog, *Engine, StorageFixture::Database,
                                        Folder.Path() + "/Test.WDBLck"};
    PreparedStatements Prepared{Database};
};

// A prepared statement's next execution takes no check its last one passed for another user
// (one a routine pushed, under the same stamp), nor one older than the privilege stamp. (A
// login, the only change of the session's own user, moves the stamp as the session's does.)
TEST_F(StampedDmlTest, APreparedWriteAsksAgainForAnotherUserOrMovedRights) {
    auto add = [&](const char16_t* name) -> TWDBUser& {
        auto item = Catalog.Config.Users().NewItem();
        auto& user = static_cast<TWDBUser&>(*item);
        user.SetName(name);
        user.SetLockSlot(Catalog.Config.NextUserLockSlot());
        Catalog.Config.Users().Add(std::move(item));
        return user;
    };
    const auto login = [&](const char16_t* name) {
        Session.UserName = name;
        ++Session.Stamp;
    };
    TWDBUser& bob = add(u"Bob");
    add(u"Carol");
    std::unique_ptr<TWDBCursor>(Prepare(u"INSERT INTO t (K, N) VALUES (1, 0), (2, 0)").Execute());
    for (int32_t number :
         {kPrivilegeSelect, kPrivilegeInsert, kPrivilegeUpdate, kPrivilegeDelete}) {
        T.GrantPrivilege(*Catalog.Config.SystemUser(), bob, number);
    }
    const struct {
        const char16_t* Sql;
        int32_t Number;
        // The DELETE's row comes back before each execution.
        bool Refill;
    } cases[] = {
        {u"UPDATE t SET N = N + 1", kPrivilegeUpdate, false},
        {u"INSERT INTO t (K, N) SELECT K, N FROM t WHERE K = 1", kPrivilegeInsert, false},
        // One row, whose check an earlier execution's may answer.
        {u"INSERT INTO t (K, N) VALUES (4, 0)", kPrivilegeInsert, false},
        {u"DELETE FROM t WHERE K = 3", kPrivilegeDelete, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.Sql));
        login(u"Administrator");
        TWDBLocalStatementManager& statement = Prepare(c.Sql);
        TWDBLocalStatementManager& refill = Prepare(u"INSERT INTO t (K, N) VALUES (3, 0)");
        login(u"Bob");
        // as: the user a routine runs the statement as (none: the logged-in Bob).
        const auto run = [&](const char16_t* as = nullptr) {
            if (c.Refill) {
                std::unique_ptr<TWDBCursor>(refill.Execute());
            }
            if (as == nullptr) {
                return Refusal(statement);
            }
            Session.PushCurrentUser();
            Session.SetCurrentUser(as);
            const int32_t refusal = Refusal(statement);
            Session.PopCurrentUser();
            return refusal;
        };
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(run(), 0);
        // Carol holds no right on t.
        EXPECT_EQ(run(u"Carol"), kErrorPrivileges);
        EXPECT_EQ(run(u"Bob"), 0);
        EXPECT_EQ(run(), 0);
        // Revoked: the stamp moves.
        T.RevokePrivilege(bob, c.Number);
        ++Session.Stamp;
        EXPECT_EQ(run(), kErrorPrivileges);
        T.GrantPrivilege(*Catalog.Config.SystemUser(), bob, c.Number);
        ++Session.Stamp;
        EXPECT_EQ(run(), 0);
        // Run as a switched-to user: a check passed as Bob answers for Bob only, at the same
        // level of the user stack as at another, and not once his right is gone.
        EXPECT_EQ(run(u"Bob"), 0);
        EXPECT_EQ(run(u"Bob"), 0);
        EXPECT_EQ(run(u"Carol"), kErrorPrivileges);
        EXPECT_EQ(run(u"Bob"), 0);
        Session.PushCurrentUser();
        Session.SetCurrentUser(u"Bob");
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(run(u"Carol"), kErrorPrivileges);
        EXPECT_EQ(run(), 0);
        Session.PopCurrentUser();
        EXPECT_EQ(run(u"Bob"), 0);
        T.RevokePrivilege(bob, c.Number);
        ++Session.Stamp;
        EXPECT_EQ(run(u"Bob"), kErrorPrivileges);
        T.GrantPrivilege(*Catalog.Config.SystemUser(), bob, c.Number);
        ++Session.Stamp;
        EXPECT_EQ(run(u"Bob"), 0);
        EXPECT_GT(statement.RowsAffected(), 0);
    }
    login(u"Administrator");
}

}  // namespace
}  // namespace wrendb
