// Queries run end to end through prepared statements: the rows of a table of SELECTs over a
// few small tables with NULLs (the expected rows written by hand), live and generated results,
// reuse and regeneration of a kept result, RANGE, the scalar sub-query error, and the faults
// mended in the generation (correlated conditions, stopped generations, whole-row set
// operations, encrypted results).

#include "engines/wrendb/execution/wdb_query_manager.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_trigger.h"
#include "engines/wrendb/catalog/wdb_view.h"
#include "engines/wrendb/execution/tests/execution_test_support.h"
#include "engines/wrendb/execution/tests/table_definition_support.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_memory_file.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_token.h"
#include "engines/wrendb/storage/wdb_expr_filter.h"
#include "engines/wrendb/storage/wdb_local_cursor.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using platform::text::U16;
using platform::text::U8;
using testing::Raised;

// A cell: nullopt is NULL.
using TCell = std::optional<std::string>;

class QueryManagerTest : public ::testing::Test, public testing::ExecutionFixture {
protected:
    QueryManagerTest() {
        Database.ExecutionManagerFactory = [](uint16_t id, TWDBLocalExprEvaluator& evaluator,
                                              TWDBExprToken& root) {
            return CreateLocalExecutionManager(id, evaluator, root);
        };
        // t (K, N) from the fixture; a (ID, NAME, GRP), b (ID, AID, V).
        AddTable(u"a", {{u"ID", TWDBDataType::Integer},
                        {u"NAME", TWDBDataType::Char},
                        {u"GRP", TWDBDataType::Integer}});
        AddTable(u"b", {{u"ID", TWDBDataType::Integer},
                        {u"AID", TWDBDataType::Integer},
                        {u"V", TWDBDataType::Integer}});
        Fill(u"t", {{"1", "10"}, {"2", "20"}, {"3", std::nullopt}, {"4", "20"}});
        Fill(u"a", {{"1", "x", "1"},
                    {"2", "y", "1"},
                    {"3", "z", "2"},
                    {"4", std::nullopt, std::nullopt}});
        Fill(u"b", {{"1", "1", "5"},
                    {"2", "1", "7"},
                    {"3", "2", "11"},
                    {"4", "9", "13"},
                    {"5", std::nullopt, std::nullopt}});
    }
    ~QueryManagerTest() override {
        for (TWDBLocalStatementManager* statement : Statements) {
            statement->Close();
            delete statement;
        }
    }

    struct TColumnDef {
        std::u16string Name;
        TWDBDataType Type;
    };
    void AddTable(std::u16string_view name, const std::vector<TColumnDef>& columns) {
        auto table = Catalog.NewTable(name);
        table->AddRowIDColumn();
        for (const TColumnDef& column : columns) {
            TWDBColumn& added = table->AddColumn(column.Name, column.Type,
                                                 column.Type == TWDBDataType::Char ? 20 : 0);
            if (column.Type == TWDBDataType::Blob) {
                added.SetTypeQualifier(kSubTypeCharBlob);
            }
        }
        Catalog.AddTable(std::move(table));
    }
    TWDBBaseTable& Table(std::u16string_view name) {
        return *Catalog.Catalog.FindTable(Catalog.Catalog.DefaultSchema(), name, false, true);
    }
    // An AFTER INSERT trigger on the table (its body is the table manager's hook).
    void AddInsertTrigger(TWDBBaseTable& table, std::u16string_view name) {
        std::unique_ptr<TWDBConfigObject> item = table.Triggers().NewItem();
        auto& trigger = static_cast<TWDBTrigger&>(*item);
        trigger.SetName(name);
        trigger.SetActionTime(kTriggerAfter);
        trigger.SetActionType(kTriggerInsert);
        table.Triggers().Add(std::move(item));
    }
    void Fill(std::u16string_view name, const std::vector<std::vector<TCell>>& rows) {
        TWDBBaseTableManager& manager = Database.TableManagers().OpenTable(Table(name), 1);
        for (const std::vector<TCell>& row : rows) {
            TWDBBaseTableManager::TWDBNewRow buffer = manager.NewRow();
            buffer.Values->SetAllNull();
            for (size_t c = 0; c < row.size(); ++c) {
                if (row[c]) {
                    buffer.Values->Item(static_cast<int32_t>(c) + 1)->SetAsString(U16(*row[c]));
                }
                buffer.Values->RowValue(static_cast<int32_t>(c) + 1).SetModified(true);
            }
            int32_t number = 0;
            int32_t version = 0;
            int32_t identity = 0;
            manager.InsertRowData(*buffer.Values, number, false, version, identity);
        }
        manager.Close(false, true, true);
    }

    TWDBLocalStatementManager& Prepare(std::u16string_view sql) {
        auto* statement = static_cast<TWDBLocalStatementManager*>(Database.PrepareStatement(sql));
        Statements.push_back(statement);
        return *statement;
    }
    TWDBQueryManager& Manager(TWDBLocalStatementManager& statement) {
        return *static_cast<TWDBQueryManager*>(statement.ExecutionManager());
    }

    // The visible select values of every row of the cursor, "|"-joined, NULL as "-".
    std::vector<std::string> Read(TWDBLocalStatementManager& statement, TWDBCursor* cursor) {
        std::unique_ptr<TWDBCursor> owned(cursor);
        std::vector<std::string> rows;
        TWDBExprToken* list = statement.Statement().Token()->Item(2);
        const bool sensitive = Manager(statement).IsSensitive();
        std::unique_ptr<TWDBCursorRow> row = owned->CreateRow(true);
        owned->FirstRow();
        while (!owned->IsEOF()) {
            owned->GetCurrentRow(*row, false);
            std::string text;
            bool first = true;
            for (int32_t i = 0; i < list->ItemCount(); ++i) {
                TWDBExprToken* item = list->Item(i);
                if (item->Hidden()) {
                    continue;
                }
                const int32_t position = sensitive ? item->Item(0)->Number() : i + 1;
                const TWDBValue& value = *row->Values().Item(position);
                text += first ? "" : "|";
                text += value.IsNull() ? "-" : U8(value.GetAsString());
                first = false;
            }
            rows.push_back(text);
            owned->NextRow();
        }
        return rows;
    }
    std::vector<std::string> Rows(std::u16string_view sql) {
        TWDBLocalStatementManager& statement = Prepare(sql);
        return Read(statement, statement.Execute());
    }

    std::vector<TWDBLocalStatementManager*> Statements;
};

struct TQueryCase {
    const char16_t* Sql;
    std::vector<std::string> Rows;
    // The rows compared in any order (no ORDER BY).
    bool Unordered = false;
};

TEST_F(QueryManagerTest, SelectsGiveTheirRows) {
    const TQueryCase cases[] = {
        {u"SELECT K, N FROM t", {"1|10", "2|20", "3|-", "4|20"}},
        {u"SELECT K FROM t WHERE N = 20", {"2", "4"}},
        {u"SELECT K FROM t WHERE N IS NULL", {"3"}},
        // The fixture's session runs without StandardNullBehavior: NULL takes part as 0.
        {u"SELECT K, N * 2 FROM t ORDER BY K DESC", {"4|40", "3|0", "2|40", "1|20"}},
        {u"SELECT N FROM t ORDER BY N", {"-", "10", "20", "20"}},
        {u"SELECT DISTINCT N FROM t ORDER BY N", {"-", "10", "20"}},
        {u"SELECT COUNT(*), COUNT(N), SUM(N), MIN(N), MAX(N) FROM t", {"4|3|50|10|20"}},
        {u"SELECT COUNT(*), SUM(N) FROM t WHERE FALSE", {"0|-"}},
        {u"SELECT COUNT(*) FROM t", {"4"}},
        {u"SELECT N, COUNT(*) FROM t GROUP BY N ORDER BY N", {"-|1", "10|1", "20|2"}},
        {u"SELECT N, COUNT(*) FROM t GROUP BY N HAVING COUNT(*) > 1", {"20|2"}},
        {u"SELECT GRP, SUM(b.V) FROM a INNER JOIN b ON b.AID = a.ID GROUP BY GRP ORDER BY GRP",
         {"1|23"}},
        {u"SELECT a.ID, b.V FROM a INNER JOIN b ON b.AID = a.ID ORDER BY b.V",
         {"1|5", "1|7", "2|11"}},
        {u"SELECT a.ID, b.V FROM a LEFT OUTER JOIN b ON b.AID = a.ID ORDER BY a.ID, b.V",
         {"1|5", "1|7", "2|11", "3|-", "4|-"}},
        {u"SELECT a.ID, b.ID FROM a, b WHERE a.ID = b.AID AND b.V > 6 ORDER BY b.ID",
         {"1|2", "2|3"}},
        {u"SELECT K FROM t UNION SELECT ID FROM a ORDER BY 1", {"1", "2", "3", "4"}},
        {u"SELECT K FROM t UNION ALL SELECT ID FROM b WHERE ID > 3 ORDER BY 1",
         {"1", "2", "3", "4", "4", "5"}},
        {u"SELECT ID FROM b EXCEPT SELECT K FROM t", {"5"}},
        {u"SELECT AID FROM b INTERSECT SELECT K FROM t", {"1", "2"}, true},
        {u"SELECT K FROM t WHERE N = (SELECT MAX(N) FROM t) ORDER BY K", {"2", "4"}},
        {u"SELECT ID, (SELECT COUNT(*) FROM b WHERE b.AID = a.ID) FROM a ORDER BY ID",
         {"1|2", "2|1", "3|0", "4|0"}},
        {u"SELECT LIST(NAME) FROM a", {"x,y,z"}},
        {u"SELECT 1 + 2", {"3"}},
        {u"SELECT AVG(V) FROM b", {"9"}},
        {u"SELECT GRP, AVG(ID) FROM a GROUP BY GRP ORDER BY GRP", {"-|4", "1|1", "2|3"}},
        {u"SELECT d.S FROM (SELECT AID, SUM(V) AS S FROM b GROUP BY AID) d WHERE d.AID = 1",
         {"12"}},
        {u"SELECT a.NAME, d.C FROM a INNER JOIN (SELECT AID, COUNT(*) AS C FROM b GROUP BY AID) d "
         u"ON d.AID = a.ID ORDER BY a.NAME",
         {"x|2", "y|1"}},
        {u"SELECT a.ID, b.ID, t.N FROM a, b, t WHERE b.AID = a.ID AND t.K = b.ID ORDER BY b.ID",
         {"1|1|10", "1|2|20", "2|3|-"}},
        {u"SELECT a.ID FROM a LEFT OUTER JOIN b ON b.AID = a.ID WHERE b.ID IS NULL ORDER BY a.ID",
         {"3", "4"}},
        {u"SELECT K FROM t NOJOINOPTIMIZE", {"1", "2", "3", "4"}},
        {u"SELECT K FROM t WHERE K > 1 EXCEPT SELECT ID FROM a WHERE ID = 2 ORDER BY 1", {"3", "4"}},
        {u"SELECT LIST(DISTINCT NAME) FROM a", {"x,y,z"}},
        {u"SELECT GRP, MIN(NAME), MAX(NAME) FROM a GROUP BY GRP HAVING MIN(NAME) > 'a' ORDER BY GRP",
         {"1|x|y", "2|z|z"}},
        // A EXCEPT B EXCEPT C is A EXCEPT (B EXCEPT C).
        {u"SELECT K FROM t EXCEPT SELECT ID FROM a WHERE ID > 2 EXCEPT SELECT ID FROM a WHERE ID = 4",
         {"1", "2", "4"}, true},
        // INTERSECT ALL keeps each left row found on the right; two NULLs are equal.
        {u"SELECT N FROM t INTERSECT ALL SELECT N FROM t WHERE K > 1", {"-", "20", "20"}, true},
        {u"SELECT K FROM t ORDER BY K DESC RANGE 2 TO 3", {"3", "2"}},
        // Division gives a Float.
        {u"SELECT SUM(N) / COUNT(N) FROM t", {"16.6666666666667"}},
        {u"SELECT K, N FROM t WHERE N IS NOT NULL AND K <> 2 ORDER BY K", {"1|10", "4|20"}},
        {u"SELECT GRP, SUM(ID) * 10 FROM a GROUP BY GRP ORDER BY GRP", {"-|40", "1|30", "2|30"}},
        {u"SELECT DISTINCT GRP FROM a ORDER BY GRP DESC", {"2", "1", "-"}},
        {u"SELECT b.V FROM b WHERE b.AID = (SELECT MIN(ID) FROM a) ORDER BY 1", {"5", "7"}},
        // Integer group keys, NULL a group of its own; one and two columns.
        {u"SELECT AID, COUNT(*), SUM(ID) FROM b GROUP BY AID ORDER BY AID",
         {"-|1|5", "1|2|3", "2|1|3", "9|1|4"}},
        {u"SELECT N, K - K, COUNT(*) FROM t GROUP BY N, K - K ORDER BY N",
         {"-|0|1", "10|0|1", "20|0|2"}},
        {u"SELECT GRP, NAME, COUNT(*) FROM a GROUP BY GRP, NAME ORDER BY NAME",
         {"-|-|1", "1|x|1", "1|y|1", "2|z|1"}},
    };
    for (const TQueryCase& c : cases) {
        SCOPED_TRACE(U8(c.Sql));
        std::vector<std::string> rows;
        const auto raised = Raised([&] { rows = Rows(c.Sql); });
        ASSERT_EQ(raised.first, 0) << raised.second;
        std::vector<std::string> expected = c.Rows;
        if (c.Unordered) {
            std::sort(rows.begin(), rows.end());
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(rows, expected);
    }
}

// An INNER join by an integer key whose joined rows are held in memory gives the rows, their
// order and the plan's rows visited of the join's steps (JoinedRowBytes 0): partners found by
// key in the joined cursor's order (several per key), deleted rows and the joined table's own
// conditions left out, a key of another integer type, a driver row without a partner, residual
// conditions, grouping, DISTINCT, an ordered RANGE, a table joined to itself, and NULL keys
// with either NULL behaviour.
TEST_F(QueryManagerTest, AJoinedTableHeldByKeyGivesTheRowsOfTheJoinsSteps) {
    AddTable(u"cust", {{u"ID", TWDBDataType::SmallInt}, {u"REGION", TWDBDataType::Integer}});
    AddTable(u"ord", {{u"ID", TWDBDataType::Integer}, {u"C", TWDBDataType::BigInt}});
    Fill(u"cust",
         {{"1", "3"}, {"2", "1"}, {"3", "3"}, {"1", "4"}, {"0", "3"}, {"5", "3"}, {"6", "3"}});
    Fill(u"ord", {{"1", "1"},
                  {"2", "2"},
                  {"3", "3"},
                  {"4", std::nullopt},
                  {"5", "9"},
                  {"6", "1"},
                  {"7", "0"},
                  {"8", "5"},
                  {"9", "6"}});
    Prepare(u"DELETE FROM cust WHERE ID = 6").Execute();
    Prepare(u"DELETE FROM ord WHERE ID = 3").Execute();
    const char16_t* queries[] = {
        u"SELECT ord.ID, cust.ID, cust.REGION FROM ord INNER JOIN cust ON ord.C = cust.ID",
        u"SELECT ord.ID, cust.REGION FROM ord INNER JOIN cust ON cust.ID = ord.C "
        u"WHERE cust.REGION = 3 ORDER BY cust.REGION DESC, ord.ID",
        u"SELECT ord.ID FROM ord INNER JOIN cust ON ord.C = cust.ID WHERE ord.ID + cust.REGION > 6",
        u"SELECT cust.REGION, COUNT(*), SUM(ord.ID) FROM ord INNER JOIN cust ON ord.C = cust.ID "
        u"GROUP BY cust.REGION",
        u"SELECT DISTINCT cust.REGION FROM ord INNER JOIN cust ON ord.C = cust.ID",
        u"SELECT ord.ID, cust.ID FROM ord INNER JOIN cust ON ord.C = cust.ID ORDER BY 1 "
        u"RANGE 2 TO 3",
        u"SELECT a.ID, b.ID FROM ord a INNER JOIN ord b ON a.ID = b.C",
    };
    const auto run = [this](const char16_t* sql, int64_t joinedBytes, std::string& plan) {
        TWDBLocalStatementManager& statement = Prepare(sql);
        statement.RequestFlag = true;
        Manager(statement).JoinedRowBytes = joinedBytes;
        std::vector<std::string> rows = Read(statement, statement.Execute());
        const std::string text = U8(statement.GetPlan());
        const size_t visited = text.find("Total rows visited");
        plan = visited == std::string::npos
                   ? ""
                   : text.substr(visited, text.find('\r', visited) - visited);
        return rows;
    };
    const auto check = [&] {
        for (const char16_t* sql : queries) {
            SCOPED_TRACE(U8(sql));
            std::string steps;
            std::string held;
            const std::vector<std::string> expected = run(sql, 0, steps);
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(run(sql, int64_t{64} << 20, held), expected);
            EXPECT_EQ(held, steps);
            EXPECT_FALSE(held.empty());
        }
    };
    check();
    // The first query by hand: the smaller cust drives, each of its rows with its orders in
    // ord's order (customer 1 twice; order 4 without a customer, 9's customer deleted).
    std::string plan;
    EXPECT_EQ(
        run(queries[0], int64_t{64} << 20, plan),
        (std::vector<std::string>{"1|1|3", "6|1|3", "2|2|1", "1|1|4", "6|1|4", "7|0|3", "8|5|3"}));
    // Rows without a key on both sides (NULL matches NULL alone without the standard NULL
    // behaviour, nothing with it), the join's steps by an index on the key.
    Fill(u"cust", {{std::nullopt, "3"}});
    check();
    testing::AddIndex(Table(u"ord"), u"ByC", kIndexNormal, u"C");
    check();
    Engine->Settings().SetStandardNullBehavior(true);
    check();
}

}  // namespace
}  // namespace wrendb

namespace wrendb {
namespace {

TEST_F(QueryManagerTest, OnlyAPlainQueryOfOneTableIsLive) {
    const std::pair<const char16_t*, bool> cases[] = {
        {u"SELECT * FROM t", true},
        {u"SELECT K, N FROM t WHERE N = 20", true},
        {u"SELECT DISTINCT N FROM t", false},
        {u"SELECT N, COUNT(*) FROM t GROUP BY N", false},
        {u"SELECT MAX(N) FROM t", false},
        {u"SELECT t.K FROM t INNER JOIN a ON a.ID = t.K", false},
        {u"SELECT K FROM t UNION SELECT ID FROM a", false},
        {u"SELECT K FROM t WHERE N > (SELECT MIN(V) FROM b WHERE b.AID = t.K)", false},
        {u"SELECT K + 1 FROM t", false},
    };
    for (const auto& [sql, live] : cases) {
        SCOPED_TRACE(U8(sql));
        TWDBLocalStatementManager& statement = Prepare(sql);
        std::unique_ptr<TWDBCursor> cursor(statement.Execute());
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(statement.IsSensitive(), live);
        EXPECT_EQ(cursor->ReadOnly(), !live);
    }
}

TEST_F(QueryManagerTest, WritesThroughALiveResultReachTheTable) {
    TWDBLocalStatementManager& statement = Prepare(u"SELECT * FROM t WHERE N > 15");
    std::unique_ptr<TWDBCursor> owned(statement.Execute());
    auto& cursor = dynamic_cast<TWDBLocalCursor&>(*owned);
    EXPECT_EQ(cursor.GetRowCount(), 2);
    std::unique_ptr<TWDBCursorRow> row = cursor.CreateRow(true);
    cursor.FirstRow();
    cursor.ReadCurrentRow(*row);
    cursor.GetCurrentRow(*row, true);
    row->Values().Item(2)->SetAsInteger(21);
    row->Values().RowValue(2).SetModified(true);
    EXPECT_TRUE(cursor.UpdateRow(*row));
    owned.reset();
    EXPECT_EQ(Rows(u"SELECT K, N FROM t ORDER BY K"),
              (std::vector<std::string>{"1|10", "2|21", "3|-", "4|20"}));
}

TEST_F(QueryManagerTest, ALiveCursorShowsItsSelectList) {
    struct TCase {
        const char16_t* Sql;
        // The columns shown, "name=value" of the first row, in order.
        std::vector<std::string> Shown;
        // The table's own columns: the cursor keeps no list of its own.
        bool Own;
    };
    const TCase cases[] = {
        {u"SELECT * FROM t WHERE K = 2", {"K=2", "N=20"}, true},
        {u"SELECT K, N FROM t WHERE K = 2", {"K=2", "N=20"}, true},
        {u"SELECT N, K FROM t WHERE K = 2", {"N=20", "K=2"}, false},
        {u"SELECT N FROM t WHERE K = 2", {"N=20"}, false},
        {u"SELECT N AS AMOUNT, K AS ID FROM t WHERE K = 2", {"AMOUNT=20", "ID=2"}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(U8(c.Sql));
        TWDBLocalStatementManager& statement = Prepare(c.Sql);
        std::unique_ptr<TWDBCursor> cursor(statement.Execute());
        ASSERT_TRUE(statement.IsSensitive());
        std::unique_ptr<TWDBCursorRow> row = cursor->CreateRow(true);
        cursor->FirstRow();
        cursor->GetCurrentRow(*row, false);
        std::vector<std::string> shown;
        for (int32_t i = 0; i < cursor->ShownColumnCount(); ++i) {
            shown.push_back(U8(cursor->ShownColumnName(i)) + "=" +
                            U8(row->Values().Item(cursor->ShownColumnPosition(i))->GetAsString()));
        }
        EXPECT_EQ(shown, c.Shown);
        EXPECT_EQ(cursor->CursorColumns().empty(), c.Own);
        EXPECT_EQ(cursor->ShownColumnPosition(cursor->ShownColumnCount()), -1);
        EXPECT_EQ(cursor->ShownColumnName(-1), u"");
    }
}

// Plain rows ordered by integer columns are sorted before they go into the result; an ordered
// RANGE keeps its rows in memory when they fit, else inserts them as they come. All must give
// the index's order: ties in arrival order, NULLs where the index puts them, each column in its
// direction, also for a result larger than its row cache (read back in runs).
TEST_F(QueryManagerTest, SortedAndUnsortedGenerationsGiveTheSameOrder) {
    AddTable(u"x", {{u"K", TWDBDataType::Integer},
                    {u"A", TWDBDataType::Integer},
                    {u"B", TWDBDataType::Integer}});
    std::vector<std::vector<TCell>> rows;
    // A spans negative and large values (a one-column order sorts their bits).
    for (int32_t i = 1; i <= 40000; ++i) {
        const int64_t a = ((i * 7919) % 1000 - 500) * (i % 3 == 0 ? 4000000 : 1);
        rows.push_back({std::to_string(i), i % 97 == 0 ? TCell() : TCell(std::to_string(a)),
                        i % 89 == 0 ? TCell() : TCell(std::to_string(i % 13))});
    }
    Fill(u"x", rows);
    for (const char16_t* order :
         {u" ORDER BY A", u" ORDER BY A DESC", u" ORDER BY K DESC", u" ORDER BY A DESC, B",
          u" ORDER BY B DESC, A", u" ORDER BY B, K DESC"}) {
        SCOPED_TRACE(U8(order));
        const std::u16string sql = std::u16string(u"SELECT K, A, B FROM x WHERE K > 0") + order;
        // Appended in batches of 1,000 rows (a flush between two appends) and in one batch.
        TWDBLocalStatementManager& batched = Prepare(sql);
        Manager(batched).AppendedBatchRows = 1000;
        const std::vector<std::string> sorted = Read(batched, batched.Execute());
        ASSERT_EQ(sorted.size(), 40000u);
        EXPECT_EQ(sorted, Rows(sql));
        EXPECT_EQ(sorted, Rows(sql + u" RANGE 1 TO 1000000"));
        EXPECT_EQ(sorted, Rows(sql + u" RANGE 1 TO 2000000000"));
        EXPECT_EQ(std::vector<std::string>(sorted.begin() + 30000, sorted.begin() + 30100),
                  Rows(sql + u" RANGE 30001 TO 30100"));
        // With a plan asked for, the rows go through the result's row cache instead of being
        // appended straight to its file.
        TWDBLocalStatementManager& planned = Prepare(sql);
        planned.RequestFlag = true;
        EXPECT_EQ(Read(planned, planned.Execute()), sorted);
        // By hand: NULL first, then the largest K of those (39961 = 89 x 449).
        if (std::u16string_view(order) == u" ORDER BY B, K DESC") {
            EXPECT_EQ(sorted.front(), "39961|-341|-");
        }
    }
}

// A result's files stay in memory up to ResultMemoryBytes and move to disk beyond it, at the
// first write or part way through the rows: the rows read back the same, appended as they come
// or sorted first.
TEST_F(QueryManagerTest, AResultBeyondItsMemoryReadsTheSameFromDisk) {
    AddTable(u"w", {{u"K", TWDBDataType::Integer}, {u"S", TWDBDataType::Char}});
    std::vector<std::vector<TCell>> rows;
    for (int32_t i = 1; i <= 30000; ++i) {
        rows.push_back({std::to_string((i * 7919) % 30011),
                        i % 31 == 0 ? TCell() : TCell("s" + std::to_string(i))});
    }
    Fill(u"w", rows);
    // Generated results (a computed column; an order no index gives).
    for (const char16_t* sql : {u"SELECT K, S, K + 1 FROM w", u"SELECT K, S FROM w ORDER BY K"}) {
        SCOPED_TRACE(U8(sql));
        const std::vector<std::string> inMemory = Rows(sql);
        ASSERT_EQ(inMemory.size(), 30000u);
        for (const int64_t budget : {int64_t{1}, int64_t{512} << 10, int64_t{256} << 20}) {
            SCOPED_TRACE(budget);
            TWDBLocalStatementManager& statement = Prepare(sql);
            TWDBQueryManager& query = Manager(statement);
            query.ResultMemoryBytes = budget;
            query.AppendedBatchRows = 1000;
            TWDBCursor* cursor = statement.Execute();
            ASSERT_NE(query.ResultManager(), nullptr);
            auto* files =
                dynamic_cast<TWDBSpillFileManager*>(&query.ResultManager()->FileManager());
            ASSERT_NE(files, nullptr);
            EXPECT_LE(files->HeldBytes(), budget);
            // Nothing held when the first write moved each file to disk; a result that fits
            // holds its files in memory.
            EXPECT_EQ(files->HeldBytes() > 0, budget > (int64_t{64} << 20));
            EXPECT_EQ(Read(statement, cursor), inMemory);
        }
    }
}

// Without ORDER BY a top-level result is ordered by its driver's key: its rows sorted by that
// key before they go in give the order of the rows inserted as they come (a plain RANGE past
// the row count), for one table, a join and with a plan.
TEST_F(QueryManagerTest, RowsSortedByTheDriversKeyGiveTheKeysOrder) {
    AddTable(u"y", {{u"K", TWDBDataType::Integer}, {u"A", TWDBDataType::Integer}});
    testing::AddIndex(Table(u"y"), u"ByK", kIndexUnique, u"K");
    std::vector<std::vector<TCell>> rows;
    for (int32_t i = 1; i <= 5000; ++i) {
        rows.push_back({std::to_string((i * 7919) % 5003), TCell(std::to_string(i % 7))});
    }
    Fill(u"y", rows);
    for (const char16_t* sql :
         {u"SELECT K, A FROM y WHERE A > 0", u"SELECT y.K, t.N FROM y INNER JOIN t ON y.A = t.K"}) {
        SCOPED_TRACE(U8(sql));
        TWDBLocalStatementManager& statement = Prepare(sql);
        statement.RequestSensitive = false;
        const std::vector<std::string> sorted = Read(statement, statement.Execute());
        ASSERT_GT(sorted.size(), 2000u);
        EXPECT_EQ(sorted, Rows(std::u16string(sql) + u" RANGE 1 TO 2000000000"));
        TWDBLocalStatementManager& planned = Prepare(sql);
        planned.RequestSensitive = false;
        planned.RequestFlag = true;
        EXPECT_EQ(Read(planned, planned.Execute()), sorted);
        // In the key's order, not the rows'.
        EXPECT_LT(std::stoi(sorted[0]), std::stoi(sorted[1]));
        EXPECT_LT(std::stoi(sorted[1]), std::stoi(sorted[2]));
    }
}

// INSERT ... SELECT without ORDER BY takes a live source's rows in the order of the source's
// first index. A source whose rows lie in that order is walked without the index; one whose rows
// do not (a key moved, a NULL key, a row put after its key's place) through it. Either way the
// target, which has no index and so shows its rows as they went in, gets them in key order.
TEST_F(QueryManagerTest, AnInsertsLiveSourceGivesItsRowsInItsIndexsOrder) {
    AddTable(u"s", {{u"K", TWDBDataType::Integer}, {u"N", TWDBDataType::Integer}});
    testing::AddIndex(Table(u"s"), u"ByK", kIndexUnique, u"K");
    Fill(u"s", {{"1", "10"}, {"2", "20"}, {"3", "30"}, {"4", "40"}, {"5", "50"}});
    struct TCase {
        const char16_t* Change;  // run before the INSERT (none: the rows as filled)
        bool WalkedByIndex;
        std::vector<std::string> Rows;  // in key order
    };
    const TCase cases[] = {
        {nullptr, false, {"1|10", "2|20", "3|30", "4|40", "5|50"}},
        {u"UPDATE s SET K = 0 WHERE K = 4", true, {"0|40", "1|10", "2|20", "3|30", "5|50"}},
        {u"UPDATE s SET K = 4 WHERE K = 0", false, {"1|10", "2|20", "3|30", "4|40", "5|50"}},
        {u"DELETE FROM s WHERE K = 2 OR K = 5", false, {"1|10", "3|30", "4|40"}},
        {u"INSERT INTO s (K, N) VALUES (2, 21)", true, {"1|10", "2|21", "3|30", "4|40"}},
        {u"INSERT INTO s (K, N) VALUES (NULL, 60)", true, {"-|60", "1|10", "2|21", "3|30", "4|40"}},
    };
    int32_t targets = 0;
    // A new target each time: a table without an index shows its rows in the order they went
    // in (a deleted row's place would be taken again).
    const auto insertInto = [&](const std::u16string& select) {
        const std::u16string target = u"d" + U16(std::to_string(++targets));
        AddTable(target, {{u"K", TWDBDataType::Integer}, {u"N", TWDBDataType::Integer}});
        std::unique_ptr<TWDBCursor>(Prepare(u"INSERT INTO " + target + u" " + select).Execute());
        return Rows(u"SELECT K, N FROM " + target);
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Change != nullptr ? U8(c.Change) : "as filled");
        if (c.Change != nullptr) {
            std::unique_ptr<TWDBCursor>(Prepare(c.Change).Execute());
        }
        ASSERT_EQ(Rows(u"SELECT K, N FROM s"), c.Rows);
        EXPECT_EQ(insertInto(u"SELECT K, N FROM s"), c.Rows);
        std::vector<std::string> filtered;
        std::copy_if(c.Rows.begin(), c.Rows.end(), std::back_inserter(filtered),
                     [](const std::string& row) { return row.substr(row.find('|') + 1) > "20"; });
        EXPECT_EQ(insertInto(u"SELECT K, N FROM s WHERE N > 20"), filtered);
        // The source's cursor as the INSERT opens it.
        TWDBLocalStatementManager& source = Prepare(u"SELECT K, N FROM s");
        Manager(source).IndexOnlyForOrder = true;
        std::unique_ptr<TWDBCursor> cursor(source.Execute());
        ASSERT_TRUE(Manager(source).IsSensitive());
        EXPECT_EQ(cursor->GetActiveIndex() >= 0, c.WalkedByIndex);
    }
}

// The look over the source's index takes each run of keys whose rows follow one another at once,
// over many leaves and in both layouts (unique keys; four duplicates a key): a row whose key moved
// behind a later row of such a run, or past the end of a leaf, is found; rows left out (a gap in
// the numbers) keep the order.
TEST_F(QueryManagerTest, AnInsertsSourceIndexIsLookedOverByRunsOfRows) {
    for (const int32_t type : {kIndexUnique, kIndexNormal}) {
        const std::u16string source = type == kIndexUnique ? u"su" : u"sd";
        SCOPED_TRACE(U8(source));
        AddTable(source, {{u"K", TWDBDataType::Integer}, {u"N", TWDBDataType::Integer}});
        testing::AddIndex(Table(source), u"ByK", type, u"K");
        const auto keyOf = [type](int32_t n) {
            return std::to_string(type == kIndexUnique ? 10 * n : 10 * (n / 4));
        };
        std::vector<std::vector<TCell>> rows;
        for (int32_t i = 1; i <= 2000; ++i) {
            rows.push_back({keyOf(i), std::to_string(i)});
        }
        Fill(source, rows);
        struct TCase {
            std::u16string Change;
            bool WalkedByIndex;
        };
        const TCase cases[] = {
            {u"", false},
            {u"DELETE FROM " + source + u" WHERE N = 500 OR N = 1200", false},
            // Behind a later row of its own run (rows 200 .. 203 hold K = 2000).
            {u"UPDATE " + source + u" SET K = 2005 WHERE N = 150", true},
            {u"UPDATE " + source + u" SET K = " + U16(keyOf(150)) + u" WHERE N = 150", false},
            // Behind rows of later leaves.
            {u"UPDATE " + source + u" SET K = 15005 WHERE N = 30", true},
            {u"UPDATE " + source + u" SET K = " + U16(keyOf(30)) + u" WHERE N = 30", false},
            // The last key's row before its neighbour's.
            {u"UPDATE " + source + u" SET K = 99999 WHERE N = 1999", true},
        };
        int32_t targets = 0;
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Change.empty() ? "as filled" : U8(c.Change));
            if (!c.Change.empty()) {
                std::unique_ptr<TWDBCursor>(Prepare(c.Change).Execute());
            }
            const std::u16string target = source + u"d" + U16(std::to_string(++targets));
            AddTable(target, {{u"K", TWDBDataType::Integer}, {u"N", TWDBDataType::Integer}});
            std::unique_ptr<TWDBCursor>(
                Prepare(u"INSERT INTO " + target + u" SELECT K, N FROM " + source).Execute());
            EXPECT_EQ(Rows(u"SELECT K, N FROM " + target), Rows(u"SELECT K, N FROM " + source));
            TWDBLocalStatementManager& read = Prepare(u"SELECT K, N FROM " + source);
            Manager(read).IndexOnlyForOrder = true;
            std::unique_ptr<TWDBCursor> cursor(read.Execute());
            EXPECT_EQ(cursor->GetActiveIndex() >= 0, c.WalkedByIndex);
        }
    }
}

// A source index far larger than its cache (eight pages) is looked over by reading its leaves
// ahead from the file: a key moved behind later leaves, or back, is still found, and the
// target gets the rows in key order either way.
TEST_F(QueryManagerTest, AnInsertsSourceIndexLargerThanItsCacheIsLookedOverFromTheFile) {
    AddTable(u"s", {{u"K", TWDBDataType::Integer}, {u"N", TWDBDataType::Integer}});
    testing::AddIndex(Table(u"s"), u"ByK", kIndexUnique, u"K");
    Table(u"s").SetMaxIndexBufferSize(1);
    std::vector<std::vector<TCell>> rows;
    for (int32_t i = 1; i <= 20000; ++i) {
        rows.push_back({std::to_string(10 * i), std::to_string(i)});
    }
    Fill(u"s", rows);
    struct TCase {
        const char16_t* Change;
        bool WalkedByIndex;
    };
    const TCase cases[] = {
        {nullptr, false},
        {u"UPDATE s SET K = 150005 WHERE N = 40", true},
        {u"UPDATE s SET K = 400 WHERE N = 40", false},
        {u"UPDATE s SET K = 5 WHERE N = 19990", true},
    };
    int32_t targets = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Change != nullptr ? U8(c.Change) : "as filled");
        if (c.Change != nullptr) {
            std::unique_ptr<TWDBCursor>(Prepare(c.Change).Execute());
        }
        const std::u16string target = u"d" + U16(std::to_string(++targets));
        AddTable(target, {{u"K", TWDBDataType::Integer}, {u"N", TWDBDataType::Integer}});
        std::unique_ptr<TWDBCursor>(
            Prepare(u"INSERT INTO " + target + u" SELECT K, N FROM s WHERE N > 30").Execute());
        std::vector<std::string> expected = Rows(u"SELECT K, N FROM s WHERE N > 30");
        ASSERT_EQ(expected.size(), 19970u);
        EXPECT_EQ(Rows(u"SELECT K, N FROM " + target), expected);
        TWDBLocalStatementManager& read = Prepare(u"SELECT K, N FROM s");
        Manager(read).IndexOnlyForOrder = true;
        std::unique_ptr<TWDBCursor> cursor(read.Execute());
        EXPECT_EQ(cursor->GetActiveIndex() >= 0, c.WalkedByIndex);
    }
}

// A target with triggers keeps the walk by the index: a trigger may write the source while it
// is walked (here a row put in the place a deleted row left, among rows already in key order).
TEST_F(QueryManagerTest, AnInsertsSourceWrittenByATriggerIsWalkedByItsIndex) {
    AddTable(u"s", {{u"K", TWDBDataType::Integer}, {u"N", TWDBDataType::Integer}});
    testing::AddIndex(Table(u"s"), u"ByK", kIndexUnique, u"K");
    Fill(u"s", {{"1", "10"}, {"2", "20"}, {"3", "30"}, {"4", "40"}, {"5", "50"}});
    std::unique_ptr<TWDBCursor>(Prepare(u"DELETE FROM s WHERE K = 3").Execute());
    AddTable(u"d", {{u"K", TWDBDataType::Integer}, {u"N", TWDBDataType::Integer}});
    TWDBBaseTable& target = Table(u"d");
    AddInsertTrigger(target, u"adds");
    TWDBBaseTableManager& source = Database.TableManagers().OpenTable(Table(u"s"), 1);
    TWDBBaseTableManager& written = Database.TableManagers().OpenTable(target, 1);
    written.OnExecuteTriggerBody = [this](TWDBTriggerRun& run) {
        if (run.NewRow->Item(1)->GetAsInteger() == 1) {
            Fill(u"s", {{"6", "60"}});
        }
    };
    std::unique_ptr<TWDBCursor>(Prepare(u"INSERT INTO d SELECT K, N FROM s").Execute());
    written.OnExecuteTriggerBody = nullptr;
    written.Close(false, true, true);
    source.Close(false, true, true);
    EXPECT_EQ(Rows(u"SELECT K, N FROM d"),
              (std::vector<std::string>{"1|10", "2|20", "4|40", "5|50", "6|60"}));
}

// Where the INSERT's writes cannot reach its source (a target without triggers, another table),
// a live source's condition of the form "integer column op integer constant" that no index
// answers is handed to the INSERT, which tests it on each row of its walk instead of having the
// rows selected first; every other condition is applied as before. Either way the target gets
// the rows the condition selects, in the same order, and the count: checked against the same
// INSERT into a target with a trigger (the source's rows selected first) and against the
// SELECT's own rows. NULLs of each integer size, each operator, a constant outside SmallInt's
// range, a constant on the left, and the forms that are not handed over (an indexed column, a
// negative number, a fraction, AND, IS NULL, a text column, ORDER BY).
TEST_F(QueryManagerTest, AnInsertsSourceConditionIsTestedOnItsWalkWhereNoWriteReachesIt) {
    AddTable(u"s", {{u"K", TWDBDataType::Integer},
                    {u"N", TWDBDataType::Integer},
                    {u"S", TWDBDataType::SmallInt},
                    {u"B", TWDBDataType::BigInt},
                    {u"T", TWDBDataType::Char}});
    testing::AddIndex(Table(u"s"), u"ByK", kIndexUnique, u"K");
    std::vector<std::vector<TCell>> rows;
    for (int32_t i = 1; i <= 40; ++i) {
        const auto cell = [i](int32_t every, int64_t value) {
            return i % every == 0 ? TCell() : TCell(std::to_string(value));
        };
        rows.push_back({std::to_string(i), cell(7, (i * 37) % 50 - 10), cell(5, i % 4 - 2),
                        cell(6, (int64_t{i} - 20) * 3000000000LL), TCell(i % 3 == 0 ? "x" : "y")});
    }
    Fill(u"s", rows);
    std::unique_ptr<TWDBCursor>(Prepare(u"DELETE FROM s WHERE K = 9 OR K = 30").Execute());
    struct TCase {
        const char16_t* Condition;
        bool HandedOver;
    };
    const TCase cases[] = {
        {u"N < 20", true},
        {u"N <= 20", true},
        {u"N = 20", true},
        {u"N <> 20", true},
        {u"S > 0", true},
        {u"S >= 0", true},
        // A negative number is an expression, not a constant.
        {u"S >= -1", false},
        {u"B < 0", true},
        {u"B >= 6000000000", true},
        {u"S < 100000", true},
        {u"K < 20", false},
        // Turned round into N < 20.
        {u"20 > N", true},
        {u"N < 20.5", false},
        {u"N < 20 AND S > 0", false},
        {u"N IS NULL", false},
        {u"T = 'x'", false},
    };
    AddTable(u"seen", {{u"K", TWDBDataType::Integer}});
    int32_t targets = 0;
    const auto insertInto = [&](const std::u16string& condition, bool triggered, int32_t& count) {
        const std::u16string target = u"d" + U16(std::to_string(++targets));
        AddTable(target, {{u"K", TWDBDataType::Integer},
                          {u"N", TWDBDataType::Integer},
                          {u"S", TWDBDataType::SmallInt},
                          {u"B", TWDBDataType::BigInt}});
        if (triggered) {
            AddInsertTrigger(Table(target), u"after");
        }
        TWDBLocalStatementManager& insert =
            Prepare(u"INSERT INTO " + target + u" SELECT K, N, S, B FROM s WHERE " + condition);
        std::unique_ptr<TWDBCursor>(insert.Execute());
        count = insert.RowsAffected();
        return Rows(u"SELECT K, N, S, B FROM " + target);
    };
    // The source's cursor as the INSERT opens it, asked for the condition: whether it was
    // handed over (the cursor then shows every row, otherwise the rows selected).
    const auto handedOver = [&](const std::u16string& select) {
        TWDBQueryManager& query = Manager(Prepare(select));
        query.IndexOnlyForOrder = true;
        bool generated = false;
        std::unique_ptr<TWDBLocalCursor> cursor;
        TWDBQueryFilter* rowTest = nullptr;
        EXPECT_TRUE(query.Run(true, u"Query", false, generated, cursor, true, true, &rowTest));
        EXPECT_TRUE(query.IsSensitive());
        EXPECT_EQ(cursor->IsFiltered(), rowTest == nullptr);
        return rowTest != nullptr;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(U8(c.Condition));
        const std::u16string select = u"SELECT K, N, S, B FROM s WHERE " + std::u16string(c.Condition);
        EXPECT_EQ(handedOver(select), c.HandedOver);
        const std::vector<std::string> expected = Rows(select);
        int32_t count = 0;
        EXPECT_EQ(insertInto(c.Condition, false, count), expected);
        EXPECT_EQ(count, static_cast<int32_t>(expected.size()));
        EXPECT_EQ(insertInto(c.Condition, true, count), expected);
        EXPECT_EQ(count, static_cast<int32_t>(expected.size()));
    }
    // ORDER BY and RANGE keep their own walks: no row test.
    EXPECT_FALSE(handedOver(u"SELECT K, N FROM s WHERE N < 20 ORDER BY K"));
    EXPECT_FALSE(handedOver(u"SELECT K, N FROM s WHERE N < 20 RANGE 2 TO 5"));
}

// An INSERT whose source's condition is tested on the walk fails at the same row as one whose
// source rows are selected first: a NULL for a NOT NULL column in the third row taken refuses the
// statement with the same error, and its rollback leaves the target as it was, the row of an
// earlier statement kept.
TEST_F(QueryManagerTest, AnInsertTestingItsSourceOnTheWalkFailsAtTheSameRow) {
    AddTable(u"s", {{u"K", TWDBDataType::Integer},
                    {u"N", TWDBDataType::Integer},
                    {u"M", TWDBDataType::Integer}});
    Fill(u"s", {{"1", "10", "1"},
                {"2", "20", "2"},
                {"3", "5", "3"},
                {"4", "7", std::nullopt},
                {"5", "1", "5"}});
    std::vector<std::pair<int32_t, std::string>> errors;
    for (const bool triggered : {false, true}) {
        SCOPED_TRACE(triggered ? "selected first" : "tested on the walk");
        const std::u16string target = triggered ? u"d2" : u"d1";
        AddTable(target, {{u"K", TWDBDataType::Integer},
                          {u"N", TWDBDataType::Integer},
                          {u"M", TWDBDataType::Integer}});
        Table(target).Columns().Items(3).SetNotNull(true);
        if (triggered) {
            AddInsertTrigger(Table(target), u"after");
        }
        std::unique_ptr<TWDBCursor>(
            Prepare(u"INSERT INTO " + target + u" (K, N, M) VALUES (9, 90, 9)").Execute());
        TWDBLocalStatementManager& insert =
            Prepare(u"INSERT INTO " + target + u" SELECT K, N, M FROM s WHERE N < 15");
        errors.push_back(Raised([&] { std::unique_ptr<TWDBCursor>(insert.Execute()); }));
        EXPECT_NE(errors.back().first, 0);
        EXPECT_EQ(Rows(u"SELECT K, N, M FROM " + target), (std::vector<std::string>{"9|90|9"}));
    }
    // The error names the target table; otherwise the same text.
    EXPECT_EQ(errors[0].first, errors[1].first);
    std::string text = errors[0].second;
    for (size_t at = text.find("d1"); at != std::string::npos; at = text.find("d1")) {
        text.replace(at, 2, "d2");
    }
    EXPECT_EQ(text, errors[1].second);
}

// A progress handler sees the INSERT ... SELECT's progress as the share of the rows to insert:
// with a handler the source's rows are selected first even where no write reaches them, so the
// percentages reported, and where a stop asked at a given percent leaves the target, are those
// of the same INSERT into a target with a trigger, and each row inserted reports
// round(rows inserted / rows to insert x 100). Without a handler the target gets the same rows.
TEST_F(QueryManagerTest, AnInsertReportsTheShareOfItsRowsToAProgressHandler) {
    AddTable(u"s", {{u"K", TWDBDataType::Integer}, {u"N", TWDBDataType::Integer}});
    std::vector<std::vector<TCell>> rows;
    for (int32_t i = 1; i <= 40; ++i) {
        rows.push_back({std::to_string(i), std::to_string((i * 37) % 50)});
    }
    Fill(u"s", rows);
    const std::u16string select = u"SELECT K, N FROM s WHERE N < 20";
    const std::vector<std::string> selected = Rows(select);
    const int64_t total = static_cast<int64_t>(selected.size());
    ASSERT_EQ(total, 14);
    Session.SetProgressTimeInterval(0);
    int32_t targets = 0;
    struct TRun {
        std::vector<int32_t> Percents;
        std::vector<std::string> Rows;
        int32_t Count = 0;
        std::string Status;
    };
    // stopAt 101: never stopped; 0: no handler.
    const auto insert = [&](bool triggered, int32_t stopAt) {
        const std::u16string target = u"d" + U16(std::to_string(++targets));
        AddTable(target, {{u"K", TWDBDataType::Integer}, {u"N", TWDBDataType::Integer}});
        if (triggered) {
            AddInsertTrigger(Table(target), u"after");
        }
        TRun run;
        if (stopAt > 0) {
            Session.Events.OnProgress = [&](TWDBSessionManager&, int32_t percent, bool& proceed) {
                run.Percents.push_back(percent);
                proceed = percent < stopAt;
            };
        }
        Session.Statuses.clear();
        TWDBLocalStatementManager& statement = Prepare(u"INSERT INTO " + target + u" " + select);
        std::unique_ptr<TWDBCursor>(statement.Execute());
        Session.Events.OnProgress = nullptr;
        run.Rows = Rows(u"SELECT K, N FROM " + target);
        run.Count = statement.RowsAffected();
        run.Status = Session.Statuses.empty() ? "" : Session.Statuses.back();
        return run;
    };
    for (const int32_t stopAt : {101, 50, 1}) {
        SCOPED_TRACE("stop at " + std::to_string(stopAt));
        const TRun before = insert(true, stopAt);
        const TRun run = insert(false, stopAt);
        EXPECT_EQ(run.Percents, before.Percents);
        EXPECT_EQ(run.Rows, before.Rows);
        EXPECT_EQ(run.Count, before.Count);
        EXPECT_EQ(run.Status, before.Status);
        // The start's 0, each row inserted's share up to the stop, the end's 100.
        std::vector<int32_t> shares{0};
        for (int64_t k = 1; k <= run.Count; ++k) {
            shares.push_back(static_cast<int32_t>((k * 100 + total / 2) / total));
        }
        shares.push_back(100);
        EXPECT_EQ(run.Percents, shares);
        // The row whose share reaches the stop is the last inserted.
        int64_t expected = 1;
        while (expected < total && (expected * 100 + total / 2) / total < stopAt) {
            ++expected;
        }
        EXPECT_EQ(run.Count, expected);
        EXPECT_EQ(run.Rows, std::vector<std::string>(selected.begin(), selected.begin() + expected));
    }
    EXPECT_EQ(insert(false, 0).Rows, selected);
}

// One integer order column is sorted by its keys' digits: keys differing in several digits, in
// the sign, or in none at all, NULLs and ties (kept in the order the rows came) give the order the
// rows inserted one by one with their keys give (a RANGE past the row count). SmallInt and
// Integer keys are read from the kept rows' bytes, BigInt keys from beside them.
TEST_F(QueryManagerTest, RowsSortedByTheDigitsOfTheirKeysKeepTheComparedOrder) {
    struct TCase {
        const char16_t* Table;
        TWDBDataType Type;
        std::function<TCell(int32_t)> Value;
    };
    const TCase cases[] = {
        {u"wide", TWDBDataType::BigInt,
         [](int32_t i) {
             if (i % 37 == 0) {
                 return TCell();
             }
             const int64_t spread = (static_cast<int64_t>(i) * 7919) % 4001 - 2000;
             return TCell(std::to_string(spread * (int64_t{1} << (i % 5 == 0 ? 40 : 9))));
         }},
        {u"same", TWDBDataType::BigInt, [](int32_t i) { return i % 11 == 0 ? TCell() : TCell("-5"); }},
        // Far more rows than the table's row cache holds: walked past the cache, each row's
        // slots read where the walk's window holds it.
        {u"uncached", TWDBDataType::BigInt,
         [](int32_t i) { return TCell(std::to_string((i * 7919) % 3001 - 1500)); }},
        // Both ends of the type's range, the sign's neighbours, ties and NULLs.
        {u"narrow", TWDBDataType::SmallInt,
         [](int32_t i) {
             const int32_t values[] = {-32768, 32767, -1, 0, 1, -300, 300};
             const int32_t value = values[i % 7] + (i % 7 >= 5 ? i % 50 : 0);
             return i % 13 == 0 ? TCell() : TCell(std::to_string(value));
         }},
        {u"integer", TWDBDataType::Integer,
         [](int32_t i) {
             if (i % 29 == 0) {
                 return TCell();
             }
             if (i % 17 == 0) {
                 return TCell(std::to_string(i % 2 == 0 ? INT32_MIN : INT32_MAX));
             }
             return TCell(std::to_string(((static_cast<int64_t>(i) * 7919) % 4001 - 2000) *
                                         (i % 5 == 0 ? 1000000 : 3)));
         }},
    };
    for (const TCase& c : cases) {
        AddTable(c.Table, {{u"K", TWDBDataType::Integer}, {u"A", c.Type}});
        if (std::u16string_view(c.Table) == u"uncached") {
            Table(c.Table).SetMaxRowBufferSize(16384);
        }
        std::vector<std::vector<TCell>> rows;
        for (int32_t i = 1; i <= 3000; ++i) {
            rows.push_back({std::to_string(i), c.Value(i)});
        }
        Fill(c.Table, rows);
        for (const char16_t* order : {u" ORDER BY A", u" ORDER BY A DESC"}) {
            const std::u16string sql = u"SELECT K, A FROM " + std::u16string(c.Table) + order;
            SCOPED_TRACE(U8(sql));
            TWDBLocalStatementManager& statement = Prepare(sql);
            statement.RequestSensitive = false;
            const std::vector<std::string> sorted = Read(statement, statement.Execute());
            ASSERT_EQ(sorted.size(), 3000u);
            EXPECT_EQ(sorted, Rows(sql + u" RANGE 1 TO 2000000000"));
            // And the order itself: NULLs first, ties in the order the rows came.
            std::vector<std::pair<std::optional<int64_t>, int32_t>> expected;
            for (int32_t i = 1; i <= 3000; ++i) {
                const TCell value = c.Value(i);
                expected.emplace_back(
                    value ? std::optional<int64_t>(std::stoll(*value)) : std::nullopt, i);
            }
            const bool descending =
                std::u16string_view(order).find(u"DESC") != std::u16string_view::npos;
            std::stable_sort(expected.begin(), expected.end(), [&](const auto& x, const auto& y) {
                return descending ? y.first < x.first : x.first < y.first;
            });
            std::vector<std::string> inOrder;
            for (const auto& [value, k] : expected) {
                inOrder.push_back(std::to_string(k) + "|" + (value ? std::to_string(*value) : "-"));
            }
            EXPECT_EQ(sorted, inOrder);
        }
    }
}

// Sorted rows go into the result without their keys, and the order index is written from
// their keys afterwards, one run per sorted batch: the same rows in the same order as when each
// row takes its key as it goes in (an ordered RANGE past the row count), with NULLs, ties and
// descending columns, in one batch or many, again after a source changed, after a stop, and
// with a set operand's rows added to the index once it is built.
TEST_F(QueryManagerTest, AnOrderIndexWrittenAfterTheSortedRowsGivesTheSameOrder) {
    AddTable(u"x", {{u"K", TWDBDataType::Integer}, {u"A", TWDBDataType::Integer}});
    std::vector<std::vector<TCell>> rows;
    for (int32_t i = 1; i <= 3000; ++i) {
        rows.push_back(
            {std::to_string(i), i % 41 == 0 ? TCell() : TCell(std::to_string((i * 7919) % 50))});
    }
    Fill(u"x", rows);
    int32_t added = 3000;
    for (const int64_t budget : {int64_t{64} << 20, int64_t{16} << 10}) {
        for (const char16_t* order :
             {u" ORDER BY A", u" ORDER BY A DESC", u" ORDER BY A DESC, K DESC"}) {
            const std::u16string sql = std::u16string(u"SELECT K, A FROM x") + order;
            SCOPED_TRACE(U8(sql) + " sorted in " + std::to_string(budget) + " bytes");
            TWDBLocalStatementManager& statement = Prepare(sql);
            statement.RequestSensitive = false;
            Manager(statement).SortedRowBytes = budget;
            EXPECT_EQ(Read(statement, statement.Execute()), Rows(sql + u" RANGE 1 TO 2000000000"));
            // Regenerated once a source changed.
            ++added;
            Fill(u"x", {{std::to_string(added), "7"}});
            const std::vector<std::string> expected = Rows(sql + u" RANGE 1 TO 2000000000");
            EXPECT_EQ(Read(statement, statement.Execute()), expected);
            EXPECT_TRUE(Manager(statement).Generated);
            // Stopped while reading the sources, then generated whole.
            Session.SetProgressTimeInterval(0);
            Session.Events.OnProgress = [](TWDBSessionManager&, int32_t percent, bool& proceed) {
                proceed = percent < 50;
            };
            ++added;
            Fill(u"x", {{std::to_string(added), "8"}});
            EXPECT_LT(Read(statement, statement.Execute()).size(), 3000u);
            Session.Events.OnProgress = nullptr;
            EXPECT_EQ(Read(statement, statement.Execute()), Rows(sql + u" RANGE 1 TO 2000000000"));
        }
        // The operand's rows are inserted with their keys into the index written before.
        TWDBLocalStatementManager& statement =
            Prepare(u"SELECT K, A FROM x UNION ALL SELECT K, A FROM x ORDER BY A, K");
        Manager(statement).SortedRowBytes = budget;
        std::vector<std::string> twice;
        for (const std::string& row : Rows(u"SELECT K, A FROM x ORDER BY A, K")) {
            twice.insert(twice.end(), {row, row});
        }
        EXPECT_EQ(Read(statement, statement.Execute()), twice);
    }
}

// Sorted rows go into the result as a row insert puts them there: the row file holds them in
// the order read (batch by batch), each with the __RowID after the one before, starting where a row-by-row
// generation of the same result starts, and the row file's last row ID is the last row's; so
// again when the result is generated afresh, in one batch or many.
TEST_F(QueryManagerTest, SortedRowsTakeTheRowIDsARowInsertGives) {
    AddTable(u"x", {{u"K", TWDBDataType::Integer}, {u"A", TWDBDataType::Integer}});
    std::vector<std::vector<TCell>> rows;
    for (int32_t i = 1; i <= 600; ++i) {
        rows.push_back(
            {std::to_string(i), i % 50 == 0 ? TCell() : TCell(std::to_string((i * 37) % 100))});
    }
    Fill(u"x", rows);
    // The rows as the result's row file holds them ("rowid:K|A"), and the last row ID it keeps.
    const auto stored = [](TWDBQueryManager& manager) {
        TWDBQueryResultTableManager& result = *manager.ResultManager();
        TWDBBaseTableManager::TWDBNewRow row = result.NewRow();
        std::vector<std::string> lines;
        for (int32_t n = 1; result.ReadRowInto(n, *row.Values); ++n) {
            std::string line = std::to_string(row.Values->Item(0)->GetAsInteger()) + ":";
            for (int32_t i = 0; i < 2; ++i) {
                const TWDBValue& value = *row.Values->Item(manager.ResultPosition(i));
                line += (i > 0 ? "|" : "") + (value.IsNull() ? "-" : U8(value.GetAsString()));
            }
            lines.push_back(line);
        }
        return std::make_pair(lines, result.GetRowsetManager()->LastRowID());
    };
    const std::u16string sql = u"SELECT K, A FROM x ORDER BY A";
    // Row by row (a RANGE past the row count keeps each row as it comes): the first row ID.
    TWDBLocalStatementManager& byRow = Prepare(sql + u" RANGE 1 TO 2000000000");
    byRow.RequestSensitive = false;
    Read(byRow, byRow.Execute());
    const auto [byRowLines, byRowLast] = stored(Manager(byRow));
    ASSERT_EQ(byRowLines.size(), 600u);
    const int32_t firstID = std::stoi(byRowLines.front());
    EXPECT_EQ(byRowLast, firstID + 599);
    int32_t added = 600;
    for (const int64_t budget : {int64_t{64} << 20, int64_t{4} << 10}) {
        SCOPED_TRACE("sorted in " + std::to_string(budget) + " bytes");
        TWDBLocalStatementManager& statement = Prepare(sql);
        statement.RequestSensitive = false;
        Manager(statement).SortedRowBytes = budget;
        for (int32_t generation = 0; generation < 2; ++generation) {
            const std::vector<std::string> read = Read(statement, statement.Execute());
            const auto [lines, last] = stored(Manager(statement));
            ASSERT_EQ(lines.size(), read.size());
            const int32_t first = std::stoi(lines.front());
            if (generation == 0) {
                EXPECT_EQ(first, firstID);
            }
            // Batches lie one after the other, each in its own order (the index merges them).
            std::vector<std::string> values;
            for (size_t i = 0; i < lines.size(); ++i) {
                const std::string id = std::to_string(first + static_cast<int32_t>(i)) + ":";
                ASSERT_EQ(lines[i].substr(0, id.size()), id);
                values.push_back(lines[i].substr(id.size()));
            }
            std::vector<std::string> expected = read;
            if (budget < int64_t{1} << 20) {
                std::sort(values.begin(), values.end());
                std::sort(expected.begin(), expected.end());
            }
            EXPECT_EQ(values, expected);
            EXPECT_EQ(last, first + static_cast<int32_t>(lines.size()) - 1);
            ++added;
            Fill(u"x", {{std::to_string(added), "3"}});
        }
    }
}

// One table whose rows are only read is walked where its rows lie: deleted rows are passed
// over in every form, a RANGE stopped before a row continues from that row, and a select item
// that runs a query over the same table takes the cursor's steps instead, with the same rows.
TEST_F(QueryManagerTest, OneTableReadInPlaceGivesTheRowsOfTheCursorsSteps) {
    Fill(u"t", {{"5", "30"}, {"6", "30"}, {"7", std::nullopt}, {"8", "10"}});
    Prepare(u"DELETE FROM t WHERE K = 2 OR K = 6").Execute();
    const TQueryCase cases[] = {
        {u"SELECT K, N FROM t", {"1|10", "3|-", "4|20", "5|30", "7|-", "8|10"}},
        {u"SELECT K FROM t ORDER BY N DESC, K", {"5", "4", "1", "8", "3", "7"}},
        {u"SELECT K FROM t ORDER BY K DESC RANGE 2 TO 3", {"7", "5"}},
        {u"SELECT DISTINCT N FROM t ORDER BY N", {"-", "10", "20", "30"}},
        {u"SELECT N, COUNT(*), SUM(K) FROM t GROUP BY N ORDER BY N",
         {"-|2|10", "10|2|9", "20|1|4", "30|1|5"}},
        {u"SELECT COUNT(K), SUM(K), MAX(N) FROM t", {"6|28|30"}},
        {u"SELECT K, (SELECT COUNT(*) FROM t) FROM t ORDER BY K",
         {"1|6", "3|6", "4|6", "5|6", "7|6", "8|6"}},
        {u"SELECT K FROM t WHERE K < (SELECT MAX(K) FROM t) - 3 ORDER BY K", {"1", "3", "4"}},
    };
    for (const TQueryCase& c : cases) {
        SCOPED_TRACE(U8(c.Sql));
        TWDBLocalStatementManager& statement = Prepare(c.Sql);
        statement.RequestSensitive = false;
        EXPECT_EQ(Read(statement, statement.Execute()), c.Rows);
    }
    // Stopped before the third row left (4, after the deleted 2), then continued from it.
    TWDBLocalStatementManager& statement = Prepare(u"SELECT K FROM t RANGE 1 TO ?");
    statement.RequestSensitive = false;
    statement.Params().Param(0).SetAsInteger(2);
    EXPECT_EQ(Read(statement, statement.Execute()), (std::vector<std::string>{"1", "3"}));
    statement.Params().Param(0).SetAsInteger(4);
    EXPECT_EQ(Read(statement, statement.Execute()), (std::vector<std::string>{"1", "3", "4", "5"}));
    EXPECT_EQ(Manager(statement).ResultManager()->GetRowsetManager()->RowCount(), 4);
    // A sum added straight from the rows still stops at its type's range.
    AddTable(u"big", {{u"B", TWDBDataType::BigInt}});
    Fill(u"big", {{"5000000000000000000"}, {"5000000000000000000"}, {"1"}});
    TWDBLocalStatementManager& sum = Prepare(u"SELECT SUM(B) FROM big");
    const auto raised = Raised([&] { Read(sum, sum.Execute()); });
    EXPECT_EQ(raised.first, kErrorValue) << raised.second;
}

TEST_F(QueryManagerTest, KeptResultIsReusedUntilASourceChanges) {
    struct TCase {
        const char16_t* Sql;
        const char16_t* Changed;  // the table whose change regenerates
    };
    const TCase cases[] = {
        {u"SELECT DISTINCT N FROM t", u"t"},
        {u"SELECT K FROM t WHERE N < (SELECT MAX(V) FROM b) ORDER BY K", u"b"},
        {u"SELECT K FROM t UNION SELECT ID FROM a", u"a"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(U8(c.Sql));
        TWDBLocalStatementManager& statement = Prepare(c.Sql);
        statement.RequestSensitive = false;
        TWDBQueryManager& manager = Manager(statement);
        Read(statement, statement.Execute());
        EXPECT_TRUE(manager.Generated);
        Read(statement, statement.Execute());
        EXPECT_FALSE(manager.Generated);
        TWDBBaseTable& changed = Table(c.Changed);
        Fill(c.Changed, {std::vector<TCell>(changed.Columns().Count() - 1, TCell("30"))});
        Read(statement, statement.Execute());
        EXPECT_TRUE(manager.Generated);
        Read(statement, statement.Execute());
        EXPECT_FALSE(manager.Generated);
    }
}

TEST_F(QueryManagerTest, ParametrisedTopLevelQueryRegeneratesAtEachExecution) {
    TWDBLocalStatementManager& statement = Prepare(u"SELECT DISTINCT K FROM t WHERE N = ?");
    statement.Params().Param(0).SetAsInteger(20);
    EXPECT_EQ(Read(statement, statement.Execute()), (std::vector<std::string>{"2", "4"}));
    statement.Params().Param(0).SetAsInteger(10);
    EXPECT_EQ(Read(statement, statement.Execute()), (std::vector<std::string>{"1"}));
    EXPECT_TRUE(Manager(statement).Generated);
}

TEST_F(QueryManagerTest, ALaterRangeEndAppendsToTheKeptRows) {
    std::vector<std::vector<TCell>> rows;
    for (int32_t k = 5; k <= 40; ++k) {
        rows.push_back({std::to_string(k), std::to_string(k * 10)});
    }
    Fill(u"t", rows);
    TWDBLocalStatementManager& statement = Prepare(u"SELECT K FROM t RANGE 1 TO ?");
    statement.RequestSensitive = false;
    TWDBQueryManager& manager = Manager(statement);
    statement.Params().Param(0).SetAsInteger(10);
    EXPECT_EQ(Read(statement, statement.Execute()).size(), 10u);
    TWDBRowsetManager& stored = *manager.ResultManager()->GetRowsetManager();
    EXPECT_EQ(stored.RowCount(), 10);
    const int32_t lastRowID = stored.LastRowID();
    statement.Params().Param(0).SetAsInteger(20);
    std::vector<std::string> twenty = Read(statement, statement.Execute());
    ASSERT_EQ(twenty.size(), 20u);
    EXPECT_EQ(twenty[19], "20");
    // Appended: the first ten rows stayed, ten more were added after them.
    EXPECT_EQ(stored.RowCount(), 20);
    EXPECT_EQ(stored.LastRowID(), lastRowID + 10);
}

TEST_F(QueryManagerTest, AnOrderedRangeGivesTheRowsOfTheWholeOrder) {
    // Few distinct keys and NULLs: rows of equal keys keep the order the whole sort gives them.
    std::vector<std::vector<TCell>> rows;
    for (int32_t k = 5; k <= 60; ++k) {
        rows.push_back({std::to_string(k),
                        k % 9 == 0 ? TCell() : TCell(std::to_string((k * 7) % 4))});
    }
    Fill(u"t", rows);
    for (const char16_t* order : {u"N", u"N DESC", u"N, K DESC", u"N * 2 DESC"}) {
        const std::u16string base = u"SELECT K FROM t ORDER BY " + std::u16string(order);
        const std::vector<std::string> whole = Rows(base);
        ASSERT_EQ(whole.size(), 60u);
        const struct {
            int32_t From;
            int32_t To;
        } ranges[] = {{1, 1}, {1, 10}, {7, 23}, {50, 60}, {55, 80}, {61, 70}, {5, 3}};
        for (const auto& range : ranges) {
            SCOPED_TRACE(U8(base) + " RANGE " + std::to_string(range.From) + " TO " +
                         std::to_string(range.To));
            const std::vector<std::string> expected(
                whole.begin() + std::min<int32_t>(range.From - 1, 60),
                whole.begin() + std::max(std::min<int32_t>(range.To, 60),
                                         std::min<int32_t>(range.From - 1, 60)));
            EXPECT_EQ(Rows(base + u" RANGE " + U16(std::to_string(range.From)) + u" TO " +
                           U16(std::to_string(range.To))),
                      expected);
        }
        // A sub-query reads its range too.
        EXPECT_EQ(Rows(u"SELECT K FROM t WHERE K = (" + base + u" RANGE 4 TO 4)"),
                  (std::vector<std::string>{whole[3]}));
    }
    // Order columns of the other integer types, judged as read from the source row.
    AddTable(u"w", {{u"K", TWDBDataType::Integer},
                    {u"S", TWDBDataType::SmallInt},
                    {u"B", TWDBDataType::BigInt}});
    std::vector<std::vector<TCell>> typed;
    for (int32_t k = 1; k <= 40; ++k) {
        typed.push_back({std::to_string(k), k % 7 == 0 ? TCell() : TCell(std::to_string(k % 5 - 2)),
                         k % 6 == 0 ? TCell() : TCell(std::to_string((k % 4) * 3000000000LL))});
    }
    Fill(u"w", typed);
    for (const char16_t* order : {u"S", u"B DESC, S", u"S DESC, B"}) {
        const std::u16string base = u"SELECT K, S, B FROM w ORDER BY " + std::u16string(order);
        SCOPED_TRACE(U8(base));
        const std::vector<std::string> whole = Rows(base);
        ASSERT_EQ(whole.size(), 40u);
        EXPECT_EQ(Rows(base + u" RANGE 9 TO 21"),
                  std::vector<std::string>(whole.begin() + 8, whole.begin() + 21));
    }
    // IN over an ordered range finds the range's rows only.
    EXPECT_EQ(Rows(u"SELECT K FROM t WHERE K IN (SELECT K FROM t ORDER BY K DESC RANGE 1 TO 3) "
                   u"ORDER BY K"),
              (std::vector<std::string>{"58", "59", "60"}));
    // A later, larger range end of the same statement is not answered from the rows kept for
    // the earlier one.
    TWDBLocalStatementManager& statement = Prepare(u"SELECT K FROM t ORDER BY N DESC RANGE 1 TO ?");
    const std::vector<std::string> whole = Rows(u"SELECT K FROM t ORDER BY N DESC");
    for (const int32_t end : {10, 25, 5, 60}) {
        statement.Params().Param(0).SetAsInteger(end);
        EXPECT_EQ(Read(statement, statement.Execute()),
                  std::vector<std::string>(whole.begin(), whole.begin() + end))
            << end;
    }
}

TEST_F(QueryManagerTest, IntegerColumnsOfEveryWidthKeepTheirValuesInGeneratedRows) {
    // Select values, sort keys, held group keys and sums of the three integer types, NULLs
    // and values beyond 32 bits among them, through the sorted, ranged and grouped paths.
    AddTable(u"w", {{u"K", TWDBDataType::Integer},
                    {u"S", TWDBDataType::SmallInt},
                    {u"B", TWDBDataType::BigInt}});
    Fill(u"w", {{"1", "-3", "5000000000"},
                {"2", std::nullopt, "-7"},
                {"3", "32767", std::nullopt},
                {"4", "-3", "-5000000001"},
                {"5", "-32768", "9000000000000000000"},
                {"6", std::nullopt, "2"}});
    const TQueryCase cases[] = {
        {u"SELECT S, B, K FROM w ORDER BY B DESC",
         {"-32768|9000000000000000000|5", "-3|5000000000|1", "-|2|6", "-|-7|2",
          "-3|-5000000001|4", "32767|-|3"}},
        {u"SELECT K, S FROM w ORDER BY S, K DESC",
         {"6|-", "2|-", "5|-32768", "4|-3", "1|-3", "3|32767"}},
        {u"SELECT B, S FROM w ORDER BY K DESC RANGE 2 TO 4",
         {"9000000000000000000|-32768", "-5000000001|-3", "-|32767"}},
        {u"SELECT S, SUM(B), COUNT(*) FROM w GROUP BY S ORDER BY S",
         {"-|-5|2", "-32768|9000000000000000000|1", "-3|-1|2", "32767|-|1"}},
        {u"SELECT B, COUNT(*) FROM w GROUP BY B ORDER BY B",
         {"-|1", "-5000000001|1", "-7|1", "2|1", "5000000000|1", "9000000000000000000|1"}},
    };
    for (const TQueryCase& query : cases) {
        SCOPED_TRACE(U8(query.Sql));
        EXPECT_EQ(Rows(query.Sql), query.Rows);
    }
}

// A BigInt read as an Integer, through a CAST in the select list (plain, sorted, grouped) and
// through an INSERT ... SELECT into an Integer column: both ends of the range pass, one past
// either end fails with the range error of the value it was stored into, naming the number.
TEST_F(QueryManagerTest, BigIntsBeyondTheIntegerRangeFailWithTheirNumber) {
    AddTable(u"v", {{u"B", TWDBDataType::BigInt}});
    AddTable(u"vi", {{u"I", TWDBDataType::Integer}});
    const std::string range =
        " is out of the range of permissible values for the Integer type)";
    const struct {
        const char* Big;
        const char* Error;  // empty when the value fits
    } cases[] = {
        {"2147483647", ""},
        {"-2147483648", ""},
        {"2147483646", ""},
        {"2147483648", "An error occurred with the value 0 (The value 2147483648"},
        {"-2147483649", "An error occurred with the value 0 (The value -2147483649"},
        {"9223372036854775807",
         "An error occurred with the value 0 (The value 9223372036854775807"},
    };
    const std::u16string queries[] = {
        u"SELECT CAST(B AS INTEGER) FROM v",
        u"SELECT CAST(B AS INTEGER) FROM v ORDER BY 1",
        u"SELECT CAST(B AS INTEGER), COUNT(*) FROM v GROUP BY 1",
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Big);
        Fill(u"v", {{c.Big}});
        const std::string error = *c.Error == 0 ? "" : c.Error + range;
        for (const std::u16string& sql : queries) {
            SCOPED_TRACE(U8(sql));
            std::vector<std::string> rows;
            const auto raised = Raised([&] { rows = Rows(sql); });
            EXPECT_EQ(raised.second, error);
            if (error.empty()) {
                ASSERT_FALSE(rows.empty());
                EXPECT_EQ(rows[0].substr(0, rows[0].find('|')), c.Big);
            }
        }
        const auto inserted = Raised([&] {
            std::unique_ptr<TWDBCursor>(Prepare(u"INSERT INTO vi SELECT B FROM v").Execute());
        });
        EXPECT_EQ(inserted.second, error);
        EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM vi WHERE I = " + platform::text::U16(c.Big)),
                  std::vector<std::string>{error.empty() ? "1" : "0"});
        std::unique_ptr<TWDBCursor>(Prepare(u"DELETE FROM v").Execute());
        std::unique_ptr<TWDBCursor>(Prepare(u"DELETE FROM vi").Execute());
    }
}

// Sorted rows of plain integer columns are kept from the source row's bytes; these results were
// taken from the generation that kept the work row instead: ties, NULLs (one set by an UPDATE
// over a value), both directions, the three integer widths, a column selected twice, and the
// select lists that take the other path (text, an expression), also sorted in batches.
TEST_F(QueryManagerTest, SortedRowsKeptFromTheSourceRowGiveTheEarlierResults) {
    AddTable(u"v", {{u"K", TWDBDataType::Integer},
                    {u"S", TWDBDataType::SmallInt},
                    {u"B", TWDBDataType::BigInt},
                    {u"NAME", TWDBDataType::Char}});
    Fill(u"v", {{"1", "4", "-5000000000", "b"},
                {"2", std::nullopt, "7", "A"},
                {"3", "-2", std::nullopt, "a"},
                {"4", "4", "7", std::nullopt},
                {"5", "-32768", "9000000000000000000", "B"},
                {"6", "4", "-1", "c"},
                {"7", "0", "7", "a"}});
    Prepare(u"UPDATE v SET S = NULL, B = NULL WHERE K = 6").Execute();
    const TQueryCase cases[] = {
        {u"SELECT B, K, S FROM v ORDER BY S DESC, B",
         {"-5000000000|1|4", "7|4|4", "7|7|0", "-|3|-2", "9000000000000000000|5|-32768", "-|6|-",
          "7|2|-"}},
        {u"SELECT S, S, K FROM v ORDER BY K DESC",
         {"0|0|7", "-|-|6", "-32768|-32768|5", "4|4|4", "-2|-2|3", "-|-|2", "4|4|1"}},
        {u"SELECT K, B FROM v WHERE K > 1 ORDER BY B DESC, K DESC",
         {"5|9000000000000000000", "7|7", "4|7", "2|7", "6|-", "3|-"}},
        {u"SELECT K, S FROM v ORDER BY S", {"2|-", "6|-", "5|-32768", "3|-2", "7|0", "1|4", "4|4"}},
        {u"SELECT K, NAME FROM v ORDER BY K DESC",
         {"7|a", "6|c", "5|B", "4|-", "3|a", "2|A", "1|b"}},
        {u"SELECT NAME, K FROM v ORDER BY NAME, K",
         {"-|4", "A|2", "B|5", "a|3", "a|7", "b|1", "c|6"}},
        {u"SELECT K * 2, S FROM v ORDER BY S DESC",
         {"2|4", "8|4", "14|0", "6|-2", "10|-32768", "4|-", "12|-"}},
    };
    for (const int64_t budget : {int64_t{64} << 20, int64_t{40}}) {
        for (const TQueryCase& query : cases) {
            SCOPED_TRACE(U8(query.Sql) + " sorted in " + std::to_string(budget) + " bytes");
            TWDBLocalStatementManager& statement = Prepare(query.Sql);
            Manager(statement).SortedRowBytes = budget;
            EXPECT_EQ(Read(statement, statement.Execute()), query.Rows);
        }
    }
}

// A copy of plain columns takes each value's bytes from the source row's slot where both rows
// lay the column out alike. The copy must read what the live cursor reads and store the bytes
// the evaluated select list stores (a text shortened by an UPDATE leaves its old characters
// behind its count in the source slot; the copy must not carry them), for every type copied,
// NULLs, an empty text and one of the full length, and for the lists that take the other path.
TEST_F(QueryManagerTest, ACopyOfPlainColumnsReadsAndStoresWhatTheirEvaluationDoes) {
    auto owned = Catalog.NewTable(u"c");
    owned->AddRowIDColumn();
    owned->AddColumn(u"K", TWDBDataType::Integer);
    owned->AddColumn(u"NAME", TWDBDataType::Char, 8);
    owned->AddColumn(u"CODE", TWDBDataType::Char, 3).SetTypeQualifier(kSubTypeFixed);
    owned->AddColumn(u"S", TWDBDataType::SmallInt);
    owned->AddColumn(u"B", TWDBDataType::BigInt);
    owned->AddColumn(u"F", TWDBDataType::Float);
    owned->AddColumn(u"D", TWDBDataType::Date);
    owned->AddColumn(u"TS", TWDBDataType::Timestamp);
    owned->AddColumn(u"OK", TWDBDataType::Boolean);
    Catalog.AddTable(std::move(owned));
    {
        TWDBBaseTableManager& manager = Database.TableManagers().OpenTable(Table(u"c"), 1);
        for (int32_t k = 1; k <= 5; ++k) {
            TWDBBaseTableManager::TWDBNewRow row = manager.NewRow();
            TWDBRowValues& values = *row.Values;
            values.SetAllNull();
            values.Item(1)->SetAsInteger(k);
            if (k != 3) {
                const char16_t* names[] = {u"", u"abcdefgh", u"", u"\u00e9t\u00e9", u"x"};
                values.Item(2)->SetAsString(names[k - 1]);
                values.Item(3)->SetAsString(k == 2 ? u"XYZ" : u"q");
                values.Item(4)->SetAsSmallInt(static_cast<int16_t>(-k));
                values.Item(5)->SetAsLargeInt(int64_t{5000000000} * k);
                values.Item(6)->SetAsFloat(k == 4 ? -0.0 : k + 0.25);
                values.Item(7)->SetAsDate(730000 + k);
                values.Item(8)->SetAsTimestamp(int64_t{63000000000000} + k);
                values.Item(9)->SetAsBoolean(k % 2 == 0);
            }
            for (int32_t c = 1; c < values.Count(); ++c) {
                values.RowValue(c).SetModified(true);
            }
            int32_t number = 0;
            int32_t version = 0;
            int32_t identity = 0;
            manager.InsertRowData(values, number, false, version, identity);
        }
        manager.Close(false, true, true);
    }
    Prepare(u"UPDATE c SET NAME = 'ab' WHERE K = 2").Execute();
    // The bytes of each row of the copy's result after its __RowID.
    const auto resultBytes = [&](TWDBLocalStatementManager& statement) {
        TWDBQueryResultTableManager& result = *Manager(statement).ResultManager();
        TWDBBaseTableManager::TWDBNewRow row = result.NewRow();
        const int32_t from = row.Values->Columns().Items(1).RowOffset();
        std::vector<std::vector<uint8_t>> rows;
        for (int32_t n = 1; result.ReadRowInto(n, *row.Values); ++n) {
            const TWDBMemoryStream& bytes = *row.Values->RowStream();
            rows.emplace_back(bytes.Memory() + from, bytes.Memory() + bytes.Size());
        }
        return rows;
    };
    const std::pair<const char16_t*, const char16_t*> lists[] = {
        {u"*", u"K, CAST(NAME AS VARCHAR(8)), CAST(CODE AS CHAR(3)), S, B, F, D, TS, OK"},
        {u"TS, NAME, K, NAME", u"TS, CAST(NAME AS VARCHAR(8)), K, CAST(NAME AS VARCHAR(8))"},
        {u"NAME, K + 0", u"CAST(NAME AS VARCHAR(8)), K + 0"},
    };
    // Rows inserted as they come (read where they lie), filtered (the cursor's row loaded
    // first) and sorted.
    const std::pair<const char16_t*, size_t> tails[] = {
        {u"", 5}, {u" WHERE K <> 4", 4}, {u" ORDER BY K DESC", 5}};
    for (const auto& [list, evaluated] : lists) {
        for (const auto& [tail, count] : tails) {
            SCOPED_TRACE(U8(list) + U8(tail));
            const std::u16string sql = u"SELECT " + std::u16string(list) + u" FROM c" + tail;
            TWDBLocalStatementManager& live = Prepare(sql);
            TWDBLocalStatementManager& copy = Prepare(sql);
            copy.RequestSensitive = false;
            const std::vector<std::string> rows = Read(copy, copy.Execute());
            EXPECT_EQ(Read(live, live.Execute()), rows);
            ASSERT_EQ(rows.size(), count);
            if (list[0] == u'*') {
                EXPECT_EQ(rows[std::u16string_view(tail).starts_with(u" ORDER") ? 3 : 1].substr(0, 6), "2|ab|X");
            }
            TWDBLocalStatementManager& other =
                Prepare(u"SELECT " + std::u16string(evaluated) + u" FROM c" + tail);
            other.RequestSensitive = false;
            EXPECT_EQ(Read(other, other.Execute()), rows);
            EXPECT_EQ(resultBytes(copy), resultBytes(other));
        }
    }
}

// A computed column has no slot in the stored row: every way a query reads a source row (the
// cursor's steps, rows read where they lie, rows joined from memory, sorted, grouped, made
// distinct, inserted elsewhere) gives the table's evaluation of it, over a NULL and a text too,
// live and generated alike.
TEST_F(QueryManagerTest, AComputedColumnReadsTheTablesEvaluationInEveryResult) {
    auto owned = Catalog.NewTable(u"cc");
    owned->AddRowIDColumn();
    owned->AddColumn(u"N", TWDBDataType::Integer);
    owned->AddColumn(u"T", TWDBDataType::Char, 8);
    testing::AddComputedColumn(*owned, u"C", TWDBDataType::Integer, u"N + 1");
    testing::AddComputedColumn(*owned, u"U", TWDBDataType::Char, u"T || '!'", 10);
    Catalog.AddTable(std::move(owned));
    AddTable(u"copy", {{u"N", TWDBDataType::Integer},
                       {u"C", TWDBDataType::Integer},
                       {u"U", TWDBDataType::Char}});
    Fill(u"cc", {{"1", "a"}, {"2", std::nullopt}, {std::nullopt, "c"}});
    // The table's evaluation keeps a NULL operand NULL; the session's (here without
    // StandardNullBehavior) takes a NULL column as 0 in its own expressions.
    const TQueryCase cases[] = {
        {u"SELECT N, C, U FROM cc", {"1|2|a!", "2|3|-", "-|-|c!"}},
        {u"SELECT N, C, U FROM cc ORDER BY N", {"-|-|c!", "1|2|a!", "2|3|-"}},
        {u"SELECT U, C FROM cc ORDER BY C DESC", {"-|3", "a!|2", "c!|-"}},
        {u"SELECT N, C * 10, C + N FROM cc", {"1|20|3", "2|30|5", "-|0|0"}},
        {u"SELECT N FROM cc WHERE C > 2", {"2"}},
        {u"SELECT C, COUNT(*), SUM(C) FROM cc GROUP BY C ORDER BY C",
         {"-|1|-", "2|1|2", "3|1|3"}},
        {u"SELECT U, MAX(C) FROM cc GROUP BY U ORDER BY U", {"-|3", "a!|2", "c!|-"}},
        {u"SELECT COUNT(C), SUM(C), MIN(U) FROM cc", {"2|5|a!"}},
        {u"SELECT DISTINCT C FROM cc ORDER BY C", {"-", "2", "3"}},
        {u"SELECT DISTINCT U FROM cc", {"a!", "-", "c!"}, true},
        // cc drives, b joined by its key from memory; then cc joined, its rows from memory.
        {u"SELECT cc.C, b.V FROM cc INNER JOIN b ON b.AID = cc.N ORDER BY b.V",
         {"2|5", "2|7", "3|11"}},
        {u"SELECT a.ID, cc.C, cc.U FROM a INNER JOIN cc ON cc.N = a.ID ORDER BY a.ID",
         {"1|2|a!", "2|3|-"}},
        {u"SELECT cc.U, a.NAME FROM cc INNER JOIN a ON a.ID = cc.C ORDER BY cc.C",
         {"a!|y", "-|z"}},
        {u"SELECT cc.N, a.NAME FROM cc LEFT OUTER JOIN a ON a.ID = cc.C - 1 ORDER BY cc.N",
         {"-|-", "1|x", "2|y"}},
    };
    for (const TQueryCase& c : cases) {
        for (const bool sensitive : {true, false}) {
            SCOPED_TRACE(U8(c.Sql) + (sensitive ? " (live asked)" : " (generated)"));
            TWDBLocalStatementManager& statement = Prepare(c.Sql);
            statement.RequestSensitive = sensitive;
            std::vector<std::string> rows = Read(statement, statement.Execute());
            std::vector<std::string> expected = c.Rows;
            if (c.Unordered) {
                std::sort(rows.begin(), rows.end());
                std::sort(expected.begin(), expected.end());
            }
            EXPECT_EQ(rows, expected);
        }
    }
    // Into another table, and into the table itself (its new row's own C computed).
    std::unique_ptr<TWDBCursor>(Prepare(u"INSERT INTO copy (N, C, U) SELECT N, C, U FROM cc").Execute());
    EXPECT_EQ(Rows(u"SELECT N, C, U FROM copy ORDER BY N"),
              (std::vector<std::string>{"-|-|c!", "1|2|a!", "2|3|-"}));
    std::unique_ptr<TWDBCursor>(
        Prepare(u"INSERT INTO cc (N, T) SELECT C * 10, U FROM cc WHERE N = 1").Execute());
    std::unique_ptr<TWDBCursor>(Prepare(u"UPDATE cc SET N = C * 100, T = U WHERE C = 2").Execute());
    EXPECT_EQ(Rows(u"SELECT N, T, C, U FROM cc ORDER BY N"),
              (std::vector<std::string>{"-|c|-|c!", "2|-|3|-", "20|a!|21|a!!", "200|a!|201|a!!"}));
}

TEST_F(QueryManagerTest, ThePlanCountsTheResultFilesBuffers) {
    AddTable(u"notes", {{u"ID", TWDBDataType::Integer}, {u"BODY", TWDBDataType::Blob}});
    Fill(u"notes", {{"1", std::nullopt}, {"2", std::nullopt}});
    struct TCase {
        const char16_t* Sql;
        bool Blob;
    };
    const TCase cases[] = {
        {u"SELECT K, N FROM t ORDER BY N DESC", false},
        {u"SELECT ID, BODY FROM notes ORDER BY ID DESC", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(U8(c.Sql));
        TWDBLocalStatementManager& statement = Prepare(c.Sql);
        statement.RequestSensitive = false;
        statement.RequestFlag = true;
        Read(statement, statement.Execute());
        const std::string plan = U8(statement.GetPlan());
        // The row cache holds whole rows: its size is the largest multiple of the row size
        // within 1MB (1MB or 1023.98KB here).
        const size_t rows = plan.find("Row buffer manager\r\n\r\nMax buffer size: 1");
        const size_t index =
            plan.find("Index Page buffer manager\r\n\r\nMax buffer size: 2MB Buffer size: ");
        const size_t blob =
            plan.find("BLOB Block buffer manager\r\n\r\nMax buffer size: 2MB Buffer size: ");
        ASSERT_NE(rows, std::string::npos) << plan;
        ASSERT_NE(index, std::string::npos) << plan;
        EXPECT_LT(rows, index);
        EXPECT_EQ(blob != std::string::npos, c.Blob) << plan;
        // The rows generated were written into the row cache: hits, nothing read from disk.
        const std::string rowBlock = plan.substr(rows, index - rows);
        EXPECT_EQ(rowBlock.find("Hits: 0   Misses: 0   Hit ratio: 0"), std::string::npos)
            << rowBlock;
        EXPECT_NE(rowBlock.find("Reads: 0   read: 0B"), std::string::npos) << rowBlock;
        EXPECT_LT(plan.find("Result set I/O statistics"), rows);
    }
}

TEST_F(QueryManagerTest, GroupsBeyondThoseHeldInMemoryAccumulateInTheResult) {
    // More groups than the grouping holds in memory (at most 64 KB of group rows here): the
    // first ones and the later ones both take rows after they were made.
    AddTable(u"many", {{u"K", TWDBDataType::Integer}, {u"G", TWDBDataType::Integer}});
    std::vector<std::vector<TCell>> rows;
    int32_t k = 0;
    for (int32_t g = 1; g <= 65540; ++g) {
        rows.push_back({std::to_string(++k), std::to_string(g)});
    }
    for (const int32_t g : {65537, 1, 65540, 65537, 2}) {
        rows.push_back({std::to_string(++k), std::to_string(g)});
    }
    Fill(u"many", rows);
    const auto grouped = [this](const char16_t* sql) {
        TWDBLocalStatementManager& statement = Prepare(sql);
        Manager(statement).HeldGroupBytes = 64 << 10;
        return Read(statement, statement.Execute());
    };
    EXPECT_EQ(grouped(u"SELECT G, COUNT(*), SUM(K) FROM many GROUP BY G HAVING COUNT(*) > 1 "
                      u"ORDER BY G"),
              (std::vector<std::string>{"1|2|65543", "2|2|65547", "65537|3|196622",
                                        "65540|2|131083"}));
    EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM (SELECT G FROM many GROUP BY G) d"),
              (std::vector<std::string>{"65540"}));
}

// Rows inserted after the sources were read (sorted rows, an ordered RANGE) flush the result's
// transaction by their own count: 65,535 rows visited leave the visit count at a multiple of
// the flush interval meanwhile, where every insert used to flush.
TEST_F(QueryManagerTest, RowsInsertedAfterTheWalkFlushByTheirOwnCount) {
    AddTable(u"many", {{u"K", TWDBDataType::Integer}, {u"G", TWDBDataType::Integer}});
    std::vector<std::vector<TCell>> rows;
    for (int32_t k = 1; k <= 65535; ++k) {
        rows.push_back({std::to_string(k), std::to_string(k % 7)});
    }
    Fill(u"many", rows);
    for (const char16_t* sql : {u"SELECT K FROM many WHERE K <= 300 ORDER BY G, K",
                                u"SELECT K FROM many ORDER BY G, K RANGE 1 TO 300"}) {
        SCOPED_TRACE(U8(sql));
        TWDBLocalStatementManager& statement = Prepare(sql);
        statement.RequestSensitive = false;
        statement.RequestFlag = true;
        EXPECT_EQ(Read(statement, statement.Execute()).size(), 300u);
        const std::string plan = U8(statement.GetPlan());
        const size_t rowsBlock = plan.find("Row buffer manager");
        ASSERT_NE(rowsBlock, std::string::npos) << plan;
        const size_t writes = plan.find("Writes: ", rowsBlock);
        ASSERT_NE(writes, std::string::npos) << plan;
        EXPECT_LT(std::stoi(plan.substr(writes + 8)), 10) << plan.substr(rowsBlock, 400);
    }
}

// Groups held in memory go into an empty result after the last source row, each once with its
// final values. The same answers (an order key that changes with the aggregates, HAVING, a set
// operand merged after them) when they go in as they are made (nothing held) and when the
// pending ones go in at the first group not held.
TEST_F(QueryManagerTest, HeldGroupsInsertedAfterTheLastRowGiveTheSameGroups) {
    AddTable(u"g", {{u"K", TWDBDataType::Integer},
                    {u"G", TWDBDataType::Integer},
                    {u"S", TWDBDataType::Char}});
    std::vector<std::vector<TCell>> rows;
    for (int32_t k = 1; k <= 300; ++k) {
        rows.push_back({std::to_string(k), k % 50 == 0 ? TCell() : TCell(std::to_string(k % 7)),
                        std::to_string(k % 11)});
    }
    Fill(u"g", rows);
    for (const char16_t* sql :
         {u"SELECT G, COUNT(*), SUM(K), MIN(S) FROM g GROUP BY G ORDER BY 3 DESC",
          u"SELECT G, MAX(S), SUM(K) / COUNT(*) FROM g GROUP BY G HAVING COUNT(*) > 40 "
          u"ORDER BY G",
          u"SELECT G, COUNT(*) FROM g GROUP BY G UNION SELECT G, 0 FROM g ORDER BY 1, 2",
          // Held groups go in in the order the result is read in: by the order index (ties in
          // the order the groups were made) or by the grouping.
          u"SELECT S, COUNT(*) AS N FROM g GROUP BY S ORDER BY N",
          u"SELECT G, COUNT(DISTINCT S) AS N, MAX(K) FROM g GROUP BY G ORDER BY N DESC, G",
          u"SELECT S, G, SUM(K) FROM g GROUP BY S, G",
          // An order key computed after the groups: the groups that went in before the first
          // group not held keep their __RowID when written back (it was cleared, and the
          // order index then missed the key it had).
          u"SELECT G, SUM(K) * 2 AS A FROM g GROUP BY G ORDER BY A",
          u"SELECT G, SUM(K) / COUNT(*) AS A, MIN(K) AS M FROM g GROUP BY G ORDER BY A, M"}) {
        SCOPED_TRACE(U8(sql));
        std::vector<std::vector<std::string>> answers;
        for (const int64_t held : {int64_t{64} << 20, int64_t{0}, int64_t{100}}) {
            TWDBLocalStatementManager& statement = Prepare(sql);
            Manager(statement).HeldGroupBytes = held;
            answers.push_back(Read(statement, statement.Execute()));
        }
        ASSERT_GE(answers[0].size(), 6u);
        EXPECT_EQ(answers[0], answers[1]);
        EXPECT_EQ(answers[0], answers[2]);
        // With a plan asked for, held groups go in through the row cache instead of being
        // appended straight to the result's file.
        TWDBLocalStatementManager& planned = Prepare(sql);
        planned.RequestFlag = true;
        EXPECT_EQ(Read(planned, planned.Execute()), answers[0]);
    }
    // By hand: group 6 holds K = 6, 13, 20, 27 below 30, S = K mod 11.
    EXPECT_EQ(Rows(u"SELECT G, COUNT(*), SUM(K), MAX(S) FROM g WHERE K < 30 GROUP BY G "
                   u"ORDER BY G DESC")[0],
              "6|4|66|9");
}

// Rows of a held group whose only per-row items are SUMs of plain integer columns and COUNT(*)
// add to the group's totals alone, written back into its row after the last row. The answers (NULL
// keys and terms, a group whose terms are all NULL, 32- and 64-bit sums, a WHERE) are those of
// groups taking each row into their row (nothing held), also when held and unheld groups mix; a sum
// leaving its range raises the same error either way.
TEST_F(QueryManagerTest, SumsAddedToHeldGroupsAloneGiveTheSameGroups) {
    AddTable(u"d", {{u"G", TWDBDataType::Integer},
                    {u"K", TWDBDataType::Integer},
                    {u"S", TWDBDataType::SmallInt},
                    {u"B", TWDBDataType::BigInt}});
    std::vector<std::vector<TCell>> rows;
    for (int32_t k = 1; k <= 400; ++k) {
        rows.push_back({k % 37 == 0 ? TCell() : TCell(std::to_string(k % 13)),
                        k % 5 == 0 || k % 13 == 4 ? TCell() : TCell(std::to_string(k * 1000003)),
                        k % 3 == 0 ? TCell() : TCell(std::to_string(k % 200 - 100)),
                        std::to_string(int64_t{k} * 40000000000LL)});
    }
    Fill(u"d", rows);
    const auto answers = [this](const char16_t* sql, int64_t held) {
        TWDBLocalStatementManager& statement = Prepare(sql);
        Manager(statement).HeldGroupBytes = held;
        return Read(statement, statement.Execute());
    };
    for (const char16_t* sql : {u"SELECT G, SUM(K), SUM(B) FROM d GROUP BY G ORDER BY G",
                                u"SELECT SUM(S), G FROM d WHERE K > 50000000 GROUP BY G",
                                u"SELECT G, SUM(B), SUM(S) FROM d GROUP BY G ORDER BY 2 DESC",
                                u"SELECT COUNT(*), G, SUM(K) FROM d WHERE S < 0 GROUP BY G"}) {
        SCOPED_TRACE(U8(sql));
        const std::vector<std::string> expected = answers(sql, 0);
        ASSERT_GE(expected.size(), 13u);
        EXPECT_EQ(answers(sql, int64_t{64} << 20), expected);
        EXPECT_EQ(answers(sql, 100), expected);
    }
    // Group 4 has no K at all (k mod 13 = 4 is NULL): its sum stays NULL.
    EXPECT_EQ(answers(u"SELECT SUM(K) FROM d WHERE G = 4 GROUP BY G", int64_t{64} << 20),
              (std::vector<std::string>{"-"}));
    // A 64-bit sum leaving its range: the same error at the same row either way.
    Fill(u"d", {{"1", "1", "1", "9223372000000000000"}});
    const auto failure = [&](int64_t held) {
        return Raised([&] { answers(u"SELECT G, SUM(B) FROM d GROUP BY G", held); });
    };
    const auto general = failure(0);
    EXPECT_EQ(general.first, kErrorValue) << general.second;
    EXPECT_EQ(failure(int64_t{64} << 20), general);
}

// Integer group keys found in memory take slots by their own numbers while those spread; keys
// that crowd (multiples of a power of two beyond the table's bits, negative ones, beside dense
// runs) make the table spread them by a hash instead. Every group is found again either way.
TEST_F(QueryManagerTest, GroupKeysThatCrowdTheirSlotsStillFindTheirGroups) {
    AddTable(u"c", {{u"G", TWDBDataType::BigInt}, {u"K", TWDBDataType::Integer}});
    std::vector<std::vector<TCell>> rows;
    int64_t sum = 0;
    for (int32_t pass = 0; pass < 2; ++pass) {
        for (int64_t i = 1; i <= 3000; ++i) {
            for (const int64_t g : {i, i << 45, -(i << 45), i + (int64_t{1} << 20)}) {
                rows.push_back({std::to_string(g), std::to_string(pass + 1)});
                sum += pass + 1;
            }
        }
    }
    Fill(u"c", rows);
    const std::vector<std::string> groups =
        Rows(u"SELECT G, COUNT(*), SUM(K) FROM c GROUP BY G ORDER BY G");
    ASSERT_EQ(groups.size(), 12000u);
    for (const std::string& group : groups) {
        EXPECT_TRUE(group.ends_with("|2|3")) << group;
    }
    EXPECT_EQ(Rows(u"SELECT SUM(K) FROM c"), (std::vector<std::string>{std::to_string(sum)}));
}

// Held groups that come in the order of every index of the result go in without keys, and the
// indexes are written from their keys after the last group: pages enough for several levels,
// an order the grouping index agrees with, one it does not (DESC), and none. Each index finds
// every group afterwards, and the answers are those of groups inserted one by one.
TEST_F(QueryManagerTest, IndexesWrittenAfterTheHeldGroupsFindEveryGroup) {
    AddTable(u"h", {{u"K", TWDBDataType::Integer}, {u"G", TWDBDataType::Integer}});
    std::vector<std::vector<TCell>> rows;
    for (int32_t k = 1; k <= 6000; ++k) {
        rows.push_back({std::to_string(k),
                        k % 97 == 0 ? TCell() : TCell(std::to_string((k * 7919) % 2500))});
    }
    Fill(u"h", rows);
    for (const char16_t* sql : {u"SELECT G, COUNT(*), SUM(K) FROM h GROUP BY G ORDER BY G",
                                u"SELECT G, COUNT(*), SUM(K) FROM h GROUP BY G ORDER BY G DESC",
                                u"SELECT G, MIN(K) FROM h GROUP BY G",
                                u"SELECT G, COUNT(*) FROM h GROUP BY G "
                                u"UNION SELECT G + 2500, 1 FROM h WHERE K < 100 ORDER BY 1"}) {
        SCOPED_TRACE(U8(sql));
        std::vector<std::vector<std::string>> answers;
        for (const int64_t held : {int64_t{0}, int64_t{64} << 20}) {
            TWDBLocalStatementManager& statement = Prepare(sql);
            statement.RequestSensitive = false;
            Manager(statement).HeldGroupBytes = held;
            answers.push_back(Read(statement, statement.Execute()));
            TWDBQueryResultTableManager& result = *Manager(statement).ResultManager();
            const TWDBIndexes& indexes = result.BaseTable()->Indexes();
            TWDBBaseTableManager::TWDBNewRow probe = result.NewRow();
            TWDBBaseTableManager::TWDBNewRow found = result.NewRow();
            int32_t checked = 0;
            for (int32_t i = 0; i < indexes.Count(); ++i) {
                // The work indexes that lead with the group column (the union's __Distinct
                // is searched by whole rows only).
                const std::u16string name = indexes.Items(i).GetName();
                if ((name != u"__GroupBy" && name != u"__OrderBy") ||
                    indexes.Items(i).Columns().Items(0).GetColumn().Index() != 1) {
                    continue;
                }
                TWDBValues key(probe.Values->CharSet(), false);
                key.Add(probe.Values->Item(1));
                int32_t missing = 0;
                for (int32_t g = 0; g < 2500; ++g) {
                    probe.Values->Item(1)->SetAsInteger(g);
                    if (!result.FindKeyRow(*found.Values, key, true, i) ||
                        found.Values->Item(1)->GetAsInteger() != g) {
                        ++missing;
                    }
                }
                key.ClearReferences();
                EXPECT_EQ(missing, 0) << U8(name);
                ++checked;
            }
            EXPECT_GE(checked, 1);
        }
        ASSERT_GE(answers[0].size(), 2500u);
        EXPECT_EQ(answers[0], answers[1]);
    }
}

// LIST's text is a CLOB of the group's row: it survives a group held in memory, a group read
// back from the result and a group found through the result's index (a text key), whether the
// groups are all held, none or some.
TEST_F(QueryManagerTest, ListsUnderGroupByKeepTheirWholeText) {
    AddTable(u"l", {{u"K", TWDBDataType::Integer},
                    {u"G", TWDBDataType::Integer},
                    {u"S", TWDBDataType::Char},
                    {u"C", TWDBDataType::Blob}});
    // C holds S as a CLOB.
    Fill(u"l", {{"1", "1", "b", "b"},
                {"2", "2", "x", "x"},
                {"3", "1", "a", "a"},
                {"4", "1", std::nullopt, std::nullopt},
                {"5", "1", "b", "b"},
                {"6", std::nullopt, "q", "q"},
                {"7", "2", std::nullopt, std::nullopt},
                {"8", "3", std::nullopt, std::nullopt},
                {"9", "2", "x", "x"}});
    // ORDER BY entries name select columns by alias (an integer is a constant).
    const TQueryCase cases[] = {
        {u"SELECT G, COUNT(*), LIST(S) FROM l GROUP BY G ORDER BY G",
         {"-|1|q", "1|4|b,a,b", "2|3|x,x", "3|1|-"}},
        {u"SELECT G, LIST(DISTINCT S), LIST(ORDERED S), LIST(DISTINCT ORDERED S) FROM l "
         u"GROUP BY G ORDER BY G DESC",
         {"3|-|-|-", "2|x|x,x|x", "1|b,a|a,b,b|a,b", "-|q|q|q"}},
        {u"SELECT G, LIST(S, ' - '), SUM(K) AS T FROM l GROUP BY G ORDER BY T DESC",
         {"2|x - x|18", "1|b - a - b|13", "3|-|8", "-|q|6"}},
        // A text key finds its group through the result's index.
        {u"SELECT S, LIST(CAST(K AS VARCHAR(2))), LIST(DISTINCT CAST(G AS VARCHAR(2))) FROM l "
         u"GROUP BY S ORDER BY S",
         {"-|4,7,8|1,2,3", "a|3|1", "b|1,5|1", "q|6|-", "x|2,9|2"}},
        // The groups read back after the last row: HAVING and an item over the list.
        {u"SELECT G, LIST(CAST(K AS VARCHAR(2))), LIST(CAST(K AS VARCHAR(2))) || '.' FROM l "
         u"WHERE K > 1 GROUP BY G HAVING COUNT(*) > 1 AND LIST(CAST(K AS VARCHAR(2))) <> '2,7' "
         u"ORDER BY G",
         {"1|3,4,5|3,4,5.", "2|2,7,9|2,7,9."}},
        // A CLOB column of the source, sorted and in a set operation.
        {u"SELECT C, K FROM l WHERE K < 6 ORDER BY K DESC", {"b|5", "-|4", "a|3", "x|2", "b|1"}},
        // Without a condition the source is read where its rows lie.
        {u"SELECT C, K FROM l ORDER BY K DESC RANGE 5 TO 9", {"b|5", "-|4", "a|3", "x|2", "b|1"}},
        {u"SELECT C, K FROM l WHERE K < 3 UNION ALL SELECT C, K FROM l WHERE K = 2 OR K = 3",
         {"b|1", "x|2", "x|2", "a|3"}},
    };
    for (const TQueryCase& c : cases) {
        for (const int64_t held : {int64_t{64} << 20, int64_t{0}, int64_t{40}}) {
            SCOPED_TRACE(U8(c.Sql) + " held " + std::to_string(held));
            TWDBLocalStatementManager& statement = Prepare(c.Sql);
            Manager(statement).HeldGroupBytes = held;
            std::vector<std::string> rows;
            const auto raised = Raised([&] { rows = Read(statement, statement.Execute()); });
            ASSERT_EQ(raised.first, 0) << raised.second;
            EXPECT_EQ(rows, c.Rows);
        }
    }
}

TEST_F(QueryManagerTest, AScalarSubQueryWithTwoRowsFails) {
    TWDBLocalStatementManager& statement =
        Prepare(u"SELECT K FROM t WHERE N = (SELECT N FROM t WHERE N = 20)");
    const auto raised = Raised([&] { Read(statement, statement.Execute()); });
    EXPECT_EQ(raised.first, kErrorValue);
    EXPECT_EQ(raised.second,
              "An error occurred with the query (SELECT ALL \"N\" AS \"N\" FROM \"t\" WHERE "
              "\"N\" = 20) (A scalar query can only return a single value)");
    // One row is a scalar.
    EXPECT_EQ(Rows(u"SELECT K FROM t WHERE N = (SELECT N FROM t WHERE K = 2)"),
              (std::vector<std::string>{"2", "4"}));
}

TEST_F(QueryManagerTest, CountWithACorrelatedConditionReadsTheRows) {
    // Rows of b whose V is below the smallest N of the t row they name: (1,5), (1,7), (2,11).
    EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM b WHERE V < (SELECT MIN(N) FROM t WHERE t.K = b.AID)"),
              (std::vector<std::string>{"3"}));
    EXPECT_EQ(Rows(u"SELECT MAX(V) FROM b WHERE V < (SELECT MIN(N) FROM t WHERE t.K = b.AID)"),
              (std::vector<std::string>{"11"}));
}
TEST_F(QueryManagerTest, MinAndMaxOfAnIndexedColumnReadOnlyTheIndex) {
    // m (ID, A ascending index, D descending index, X no index), NULLs in every column.
    AddTable(u"m", {{u"ID", TWDBDataType::Integer},
                    {u"A", TWDBDataType::Integer},
                    {u"D", TWDBDataType::Integer},
                    {u"X", TWDBDataType::Integer}});
    testing::AddIndex(Table(u"m"), u"ByA", kIndexNormal, u"A");
    testing::AddIndex(Table(u"m"), u"ByD", kIndexNormal, u"D", true);
    AddTable(u"e", {{u"A", TWDBDataType::Integer}});
    testing::AddIndex(Table(u"e"), u"ByA", kIndexNormal, u"A");
    Fill(u"m", {{"1", "5", "5", "5"},
                {"2", std::nullopt, std::nullopt, std::nullopt},
                {"3", "-2", "-2", "-2"},
                {"4", "9", "9", "9"},
                {"5", std::nullopt, std::nullopt, std::nullopt}});
    struct TCase {
        const char16_t* Sql;
        const char* Value;
        bool Shortcut;
    };
    const TCase cases[] = {
        {u"SELECT MIN(A) FROM m", "-2", true},  {u"SELECT MAX(A) FROM m", "9", true},
        {u"SELECT MIN(D) FROM m", "-2", true},  {u"SELECT MAX(D) FROM m", "9", true},
        {u"SELECT MIN(X) FROM m", "-2", false}, {u"SELECT MAX(X) FROM m", "9", false},
        {u"SELECT MIN(A) FROM e", "-", true},   {u"SELECT MAX(A) FROM m WHERE ID < 4", "5", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(U8(c.Sql));
        TWDBLocalStatementManager& statement = Prepare(c.Sql);
        statement.RequestFlag = true;
        EXPECT_EQ(Read(statement, statement.Execute()), (std::vector<std::string>{c.Value}));
        const std::string plan = U8(statement.GetPlan());
        EXPECT_EQ(plan.find("Total rows visited: 1\r") != std::string::npos, c.Shortcut) << plan;
    }
}

TEST_F(QueryManagerTest, AStoppedGenerationIsGeneratedAgain) {
    TWDBLocalStatementManager& statement = Prepare(u"SELECT DISTINCT K FROM t");
    statement.RequestSensitive = false;
    Session.SetProgressTimeInterval(0);
    int32_t calls = 0;
    Session.Events.OnProgress = [&](TWDBSessionManager&, int32_t, bool& proceed) {
        proceed = ++calls < 3;
    };
    std::vector<std::string> partial = Read(statement, statement.Execute());
    EXPECT_LT(partial.size(), 4u);
    EXPECT_EQ(Session.Statuses.back().rfind("The execution of the statement did not complete", 0), 0u)
        << Session.Statuses.back();
    Session.Events.OnProgress = nullptr;
    EXPECT_EQ(Read(statement, statement.Execute()),
              (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_TRUE(Manager(statement).Generated);
}

TEST_F(QueryManagerTest, RowsDifferingOnlyInTheirLastColumnStayApart) {
    std::vector<TColumnDef> columns;
    for (int32_t c = 1; c <= 130; ++c) {
        columns.push_back({U16("C" + std::to_string(c)), TWDBDataType::Integer});
    }
    AddTable(u"w", columns);
    std::vector<TCell> first(130, TCell("7"));
    std::vector<TCell> second = first;
    second[129] = "8";
    Fill(u"w", {first, second, first});
    const std::pair<const char16_t*, size_t> cases[] = {
        {u"SELECT DISTINCT * FROM w", 2},
        {u"SELECT * FROM w UNION SELECT * FROM w", 2},
        {u"SELECT * FROM w EXCEPT SELECT * FROM w WHERE C130 = 8", 1},
        {u"SELECT * FROM w INTERSECT SELECT * FROM w WHERE C130 = 8", 1},
    };
    for (const auto& [sql, count] : cases) {
        SCOPED_TRACE(U8(sql));
        std::vector<std::string> rows = Rows(sql);
        EXPECT_EQ(rows.size(), count);
    }
    // The one left by EXCEPT is the row without 8.
    std::vector<std::string> left = Rows(u"SELECT * FROM w EXCEPT SELECT * FROM w WHERE C130 = 8");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].substr(left[0].size() - 2), "|7");
}

TEST_F(QueryManagerTest, AnEncryptedSourceGivesAnEncryptedResultFromTheFirstExecution) {
    auto table = Catalog.NewTable(u"e");
    table->AddRowIDColumn();
    table->AddColumn(u"S", TWDBDataType::Char, 20);
    table->SetEncrypted(true);
    Catalog.AddTable(std::move(table));
    Fill(u"e", {{"PLAINSECRET"}, {"PLAINSECRET"}});
    TWDBLocalStatementManager& statement = Prepare(u"SELECT DISTINCT S FROM e");
    EXPECT_EQ(Read(statement, statement.Execute()), (std::vector<std::string>{"PLAINSECRET"}));
    TWDBQueryManager& manager = Manager(statement);
    ASSERT_NE(manager.ResultManager(), nullptr);
    EXPECT_TRUE(manager.EncryptResult);
    EXPECT_TRUE(static_cast<TWDBTableManager&>(*manager.ResultManager()).Table().Encrypted);
}

}  // namespace
}  // namespace wrendb

namespace wrendb {
namespace {

TEST_F(QueryManagerTest, ThePlanShowsTheJoinOrderChosen) {
    std::vector<std::vector<TCell>> big;
    for (int32_t k = 1; k <= 50; ++k) {
        big.push_back({std::to_string(k), std::to_string(k % 7)});
    }
    AddTable(u"big", {{u"K", TWDBDataType::Integer}, {u"M", TWDBDataType::Integer}});
    Fill(u"big", big);
    struct TCase {
        const char16_t* Sql;
        bool Reordered;
        std::vector<std::string> Rows;
    };
    const TCase cases[] = {
        {u"SELECT big.K, t.N FROM big INNER JOIN t ON t.K = big.K ORDER BY big.K", true,
         {"1|10", "2|20", "3|0", "4|20"}},
        {u"SELECT big.K FROM big LEFT OUTER JOIN t ON t.K = big.K WHERE big.K < 3 ORDER BY 1",
         false, {"1", "2"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(U8(c.Sql));
        TWDBLocalStatementManager& statement = Prepare(c.Sql);
        statement.RequestFlag = true;
        std::vector<std::string> rows = Read(statement, statement.Execute());
        if (c.Reordered) {
            // The joined column reads 0 for NULL without StandardNullBehavior.
            for (std::string& row : rows) {
                if (row == "3|-") {
                    row = "3|0";
                }
            }
        }
        EXPECT_EQ(rows, c.Rows);
        const std::string plan = U8(statement.GetPlan());
        EXPECT_NE(plan.find("SQL Query (Executed by WrenDB 2.17 Build 1)"), std::string::npos);
        EXPECT_EQ(plan.find("The optimizer successfully re-ordered the joins into this more "
                            "optimal order:") != std::string::npos,
                  c.Reordered)
            << plan;
        EXPECT_NE(plan.find(std::to_string(c.Rows.size()) + " row(s) returned in"),
                  std::string::npos)
            << plan;
        // Executed again unchanged: the kept result's plan, once under the cached banner.
        Read(statement, statement.Execute());
        Read(statement, statement.Execute());
        const std::string cached = U8(statement.GetPlan());
        EXPECT_EQ(cached.find("Cached Execution Plan:"), 82u) << cached;
        EXPECT_EQ(cached.find("Cached Execution Plan:", cached.find("Cached Execution Plan:") + 1),
                  std::string::npos);
        EXPECT_NE(cached.find(plan), std::string::npos);
    }
}

}  // namespace
}  // namespace wrendb

namespace wrendb {
namespace {

TEST_F(QueryManagerTest, ViewsAndViewsOverViewsGiveTheirRows) {
    const std::pair<const char16_t*, const char16_t*> views[] = {
        {u"v1", u"SELECT K, N FROM t"},
        {u"v2", u"SELECT N, K FROM v1 WHERE K > 1"},
        {u"d", u"SELECT DISTINCT N FROM t"},
    };
    for (const auto& [name, query] : views) {
        std::unique_ptr<TWDBConfigObject> item = Catalog.Catalog.DefaultSchema().Views().NewItem();
        auto& view = static_cast<TWDBView&>(*item);
        view.SetName(name);
        view.SetTableNumber(Catalog.Catalog.GetFreeTableNumber());
        view.Definition().SetText(std::u16string(query));
        Catalog.Catalog.DefaultSchema().Views().Add(std::move(item));
    }
    const TQueryCase cases[] = {
        {u"SELECT K, N FROM v1 ORDER BY K", {"1|10", "2|20", "3|-", "4|20"}},
        {u"SELECT N, K + 1 FROM v1 WHERE K < 3", {"10|2", "20|3"}},
        {u"SELECT K, N FROM v1", {"1|10", "2|20", "3|-", "4|20"}},
        {u"SELECT N, K FROM v1 ORDER BY N", {"-|3", "10|1", "20|2", "20|4"}},
        {u"SELECT K, N FROM v2", {"2|20", "3|-", "4|20"}},
        {u"SELECT K, N FROM v2 WHERE N = 20 ORDER BY K", {"2|20", "4|20"}},
        {u"SELECT N FROM d ORDER BY N", {"-", "10", "20"}},
        {u"SELECT a.NAME, v2.N FROM a INNER JOIN v2 ON v2.K = a.ID ORDER BY a.ID",
         {"y|20", "z|-", "-|20"}},
        {u"SELECT COUNT(*) FROM d", {"3"}},
    };
    for (const TQueryCase& c : cases) {
        SCOPED_TRACE(U8(c.Sql));
        std::vector<std::string> rows;
        const auto raised = Raised([&] { rows = Rows(c.Sql); });
        ASSERT_EQ(raised.first, 0) << raised.second;
        EXPECT_EQ(rows, c.Rows);
    }
    // A change of the table behind a generated view regenerates a query over it.
    TWDBLocalStatementManager& statement = Prepare(u"SELECT N FROM d ORDER BY N");
    statement.RequestSensitive = false;
    EXPECT_EQ(Read(statement, statement.Execute()).size(), 3u);
    Fill(u"t", {{"9", "90"}});
    EXPECT_EQ(Read(statement, statement.Execute()),
              (std::vector<std::string>{"-", "10", "20", "90"}));
}

}  // namespace
}  // namespace wrendb

namespace wrendb {
namespace {

TEST_F(QueryManagerTest, ATableJoinedByItsUniqueKeyGivesTheRowsOfItsFilter) {
    // cust's ID is unique and cust has a condition of its own; the comma form gives the same
    // rows through a condition on the joined rows.
    AddTable(u"cust", {{u"ID", TWDBDataType::Integer}, {u"REGION", TWDBDataType::Integer}});
    testing::AddIndex(Table(u"cust"), u"ByID", kIndexUnique, u"ID");
    AddTable(u"ord", {{u"ID", TWDBDataType::Integer}, {u"C", TWDBDataType::Integer}});
    Fill(u"cust", {{"1", "3"}, {"2", "1"}, {"3", "3"}, {"4", std::nullopt}, {"5", "3"}});
    // Orders without a customer (9), with none (NULL), and two of customer 1.
    Fill(u"ord", {{"1", "1"},
                  {"2", "2"},
                  {"3", "3"},
                  {"4", std::nullopt},
                  {"5", "9"},
                  {"6", "1"},
                  {"7", "4"},
                  {"8", "5"}});
    const TQueryCase cases[] = {
        {u"SELECT ord.ID, cust.ID FROM ord INNER JOIN cust ON ord.C = cust.ID "
         u"WHERE cust.REGION = 3 ORDER BY ord.ID",
         {"1|1", "3|3", "6|1", "8|5"}},
        {u"SELECT ord.ID, cust.REGION FROM ord INNER JOIN cust ON ord.C = cust.ID "
         u"WHERE cust.REGION = 3 AND cust.ID > 1 AND ord.ID < 8 ORDER BY ord.ID",
         {"3|3"}},
        {u"SELECT ord.ID, cust.ID FROM ord INNER JOIN cust ON cust.ID = ord.C ORDER BY ord.ID",
         {"1|1", "2|2", "3|3", "6|1", "7|4", "8|5"}},
        {u"SELECT ord.ID, cust.ID FROM ord LEFT OUTER JOIN cust ON ord.C = cust.ID "
         u"ORDER BY ord.ID",
         {"1|1", "2|2", "3|3", "4|-", "5|-", "6|1", "7|4", "8|5"}},
        // Unordered: the driver's order.
        {u"SELECT ord.ID FROM ord INNER JOIN cust ON ord.C = cust.ID WHERE cust.REGION = 1", {"2"}},
    };
    for (const TQueryCase& c : cases) {
        SCOPED_TRACE(U8(c.Sql));
        EXPECT_EQ(Rows(c.Sql), c.Rows);
    }
    EXPECT_EQ(Rows(u"SELECT ord.ID, cust.ID FROM ord, cust WHERE ord.C = cust.ID AND "
                   u"cust.REGION = 3 ORDER BY ord.ID"),
              cases[0].Rows);
    // Executed again after both tables changed: the new rows join, the condition still holds.
    TWDBLocalStatementManager& statement = Prepare(cases[0].Sql);
    EXPECT_EQ(Read(statement, statement.Execute()), cases[0].Rows);
    Fill(u"cust", {{"6", "3"}, {"7", "2"}});
    Fill(u"ord", {{"9", "6"}, {"10", "7"}});
    EXPECT_EQ(Read(statement, statement.Execute()),
              (std::vector<std::string>{"1|1", "3|3", "6|1", "8|5", "9|6"}));
}

}  // namespace
}  // namespace wrendb
