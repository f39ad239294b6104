// Trigger and routine bodies defined through SQL in a real local session: row columns of
// NewRow and OldRow in declarations and assignments, dynamic statements reaching other tables,
// and the static queries a stored body may not hold.

#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/sessions/tests/sql_session_fixture.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using platform::text::U16;

class TriggerBodiesTest : public testing::SqlSessionFixture {
protected:
    void SetUp() override {
        Database().OpenDatabase(1);
        Run(u"CREATE TABLE t (ID BIGINT, V BIGINT)");
        Run(u"CREATE TABLE a (ID BIGINT, OP BIGINT, V BIGINT)");
    }
    // The error text of running sql, empty when it completes.
    std::string Failure(const std::string& sql) {
        try {
            Run(U16(sql));
        } catch (const EWDBException& e) {
            return e.what();
        }
        return {};
    }
};

// A body defined through CREATE TRIGGER reads the row columns its event gives it, in any case
// of the row name, in DEFAULT clauses and expressions alike; the audit rows show what it read.
TEST_F(TriggerBodiesTest, RowColumnsOfTheEventBindInCreateTrigger) {
    const char* const kAudit =
        "EXECUTE IMMEDIATE 'INSERT INTO a (ID, OP, V) VALUES (?, ?, ?)' USING i, op, v; END";
    Run(U16(std::string("CREATE TRIGGER ti AFTER INSERT ON t BEGIN "
                        "DECLARE i BIGINT DEFAULT NEWROW.ID; DECLARE v BIGINT DEFAULT NewRow.V; "
                        "DECLARE op BIGINT DEFAULT 1; ") +
            kAudit));
    Run(U16(std::string("CREATE TRIGGER tu AFTER UPDATE ON t BEGIN "
                        "DECLARE i BIGINT DEFAULT oldrow.ID; DECLARE v BIGINT; "
                        "DECLARE op BIGINT DEFAULT 2; SET v = NEWROW.V - OLDROW.V; ") +
            kAudit));
    Run(U16(std::string("CREATE TRIGGER td AFTER DELETE ON t BEGIN "
                        "DECLARE i BIGINT DEFAULT OLDROW.ID; DECLARE v BIGINT DEFAULT OLDROW.V; "
                        "DECLARE op BIGINT DEFAULT 3; ") +
            kAudit));
    // A BEFORE INSERT body may change the row being written.
    Run(u"CREATE TRIGGER tb BEFORE INSERT ON t BEGIN SET NEWROW.V = NEWROW.V * 10; END");
    Run(u"INSERT INTO t VALUES (1, 2)");
    Run(u"INSERT INTO t VALUES (2, 3)");
    Run(u"UPDATE t SET V = V + 5 WHERE ID = 2");
    Run(u"DELETE FROM t WHERE ID = 1");
    EXPECT_EQ(Rows(u"SELECT ID, V FROM t"), (std::vector<std::string>{"2|35"}));
    EXPECT_EQ(Rows(u"SELECT ID, OP, V FROM a ORDER BY OP, ID"),
              (std::vector<std::string>{"1|1|20", "2|1|30", "2|2|5", "1|3|20"}));
    // ALTER TRIGGER binds the row columns as CREATE does.
    Run(u"ALTER TRIGGER tb BEFORE INSERT ON t BEGIN SET NEWROW.V = NEWROW.V * 100; END");
    Run(u"INSERT INTO t VALUES (3, 1)");
    EXPECT_EQ(Rows(u"SELECT V FROM t WHERE ID = 3"), (std::vector<std::string>{"100"}));
}

// What the event does not give, or may not be written, is refused when the trigger is created;
// nothing is stored then.
TEST_F(TriggerBodiesTest, RowColumnsTheEventRefusesFailTheCreate) {
    struct Case {
        const char* Sql;
        const char* Message;
    };
    const Case cases[] = {
        {"CREATE TRIGGER x AFTER INSERT ON t BEGIN SET NEWROW.V = 1; END",
         "a value cannot be assigned to this column reference"},
        {"CREATE TRIGGER x BEFORE UPDATE ON t BEGIN SET OLDROW.V = 1; END",
         "a value cannot be assigned to this column reference"},
        {"CREATE TRIGGER x AFTER INSERT ON t BEGIN DECLARE i BIGINT DEFAULT NEWROW.Missing; END",
         "Missing"},
    };
    for (const Case& c : cases) {
        const std::string failure = Failure(c.Sql);
        EXPECT_NE(failure.find(c.Message), std::string::npos) << c.Sql << ": " << failure;
        Run(u"INSERT INTO t VALUES (1, 1)");
        EXPECT_TRUE(Rows(u"SELECT ID FROM a").empty()) << c.Sql;
    }
}

// A trigger's dynamic statement gives the same rows whether each firing prepares it (no
// transaction) or a transaction keeps it between firings: its text changing with the row, a
// firing nested in another of the same trigger, a failing run, a rollback, and the table it
// writes free for DROP once the transaction ended.
TEST_F(TriggerBodiesTest, KeptDynamicStatementsGiveTheSameRows) {
    // The audit table of this test has a key.
    Run(u"DROP TABLE a");
    Run(u"CREATE TABLE a (ID BIGINT PRIMARY KEY, OP BIGINT, V BIGINT)");
    // Rows with ID below 3 add a row with ID + 10 to t from their own trigger (nested firing);
    // the audit text names the operation from the row's value.
    Run(u"CREATE TRIGGER ti AFTER INSERT ON t BEGIN "
        u"DECLARE i BIGINT DEFAULT NEWROW.ID; DECLARE v BIGINT DEFAULT NEWROW.V; "
        u"EXECUTE IMMEDIATE 'INSERT INTO a (ID, OP, V) VALUES (?, ' || "
        u"CAST(v MOD 2 AS VARCHAR(5)) || ', ?)' USING i, v; "
        u"IF i < 3 THEN EXECUTE IMMEDIATE 'INSERT INTO t (ID, V) VALUES (?, ?)' "
        u"USING i + 10, v; END IF; END");
    const std::vector<std::string> expected = {"1|0|4", "2|1|5", "5|0|8", "6|1|9",
                                               "11|0|4", "12|1|5"};
    const auto write = [&] {
        for (int id = 1; id <= 6; ++id) {
            if (id == 3) {
                continue;
            }
            if (id == 4) {
                // A key the audit table refuses: the statement fails, the next firings go on.
                Run(u"INSERT INTO a VALUES (4, 9, 9)");
                EXPECT_NE(Failure("INSERT INTO t VALUES (4, 8)").find("#1004"), std::string::npos);
                continue;
            }
            Run(U16("INSERT INTO t VALUES (" + std::to_string(id) + ", " +
                    std::to_string(id + 3) + ")"));
        }
    };
    const auto audit = [&] { return Rows(u"SELECT ID, OP, V FROM a WHERE ID <> 4 ORDER BY ID"); };

    write();
    EXPECT_EQ(audit(), expected);
    Run(u"DELETE FROM a");
    Run(u"DELETE FROM t");

    Database().StartTransaction({}, -1);
    write();
    EXPECT_EQ(audit(), expected);
    Database().RollbackTransaction();
    EXPECT_TRUE(audit().empty());

    Database().StartTransaction({}, -1);
    write();
    Database().CommitTransaction(false, false);
    EXPECT_EQ(audit(), expected);
    // Nothing the transaction's firings kept holds a: it can go.
    Run(u"DROP TRIGGER ti FROM t");
    Run(u"DROP TABLE a");
}

// A body that only hands its row's columns to its dynamic statement writes inside a transaction
// (where the statement is kept and each column of its variable's own type goes straight into the
// statement's parameter) the rows, and fails with the errors, it does outside one: a variable
// given twice and in another order than declared, a NULL column, OLDROW and NEWROW columns, and
// keys the audit table refuses, through prepared writes run again and again.
TEST_F(TriggerBodiesTest, ABodyHandingOnItsColumnsRunsAlikeInAndOutOfATransaction) {
    Run(u"DROP TABLE a");
    Run(u"CREATE TABLE a (ID BIGINT PRIMARY KEY, OP BIGINT, V BIGINT)");
    Run(u"CREATE TRIGGER ti AFTER INSERT ON t BEGIN "
        u"DECLARE v BIGINT DEFAULT NEWROW.V; DECLARE i BIGINT DEFAULT NEWROW.ID; "
        u"EXECUTE IMMEDIATE 'INSERT INTO a (ID, OP, V) VALUES (?, ?, ?)' USING i, v, v; END");
    Run(u"CREATE TRIGGER tu AFTER UPDATE ON t BEGIN "
        u"DECLARE i BIGINT DEFAULT OLDROW.ID; DECLARE v BIGINT DEFAULT NEWROW.V; "
        u"EXECUTE IMMEDIATE 'INSERT INTO a (ID, OP, V) VALUES (?, 2, ?)' USING v, i; END");
    struct Step {
        bool Update;
        int Id;
        int V;  // 0: NULL
    };
    const Step steps[] = {{false, 1, 10}, {false, 2, 0},     {false, 3, 30},
                          {false, 4, 40}, {false, 1, 50},    {false, 5, 60},
                          {true, 3, 1030}, {true, 4, 1040},  {true, 5, 5}};
    // The failure of each step, then the audit rows.
    const auto write = [&] {
        auto insert = Prepare(u"INSERT INTO t (ID, V) VALUES (?, ?)");
        auto update = Prepare(u"UPDATE t SET V = ? WHERE ID = ?");
        std::vector<std::string> seen;
        for (const Step& step : steps) {
            TWDBLocalStatementManager& statement = step.Update ? *update : *insert;
            const int id = step.Update ? 1 : 0;
            statement.Params().Param(id).SetAsLargeInt(step.Id);
            if (step.V == 0) {
                statement.Params().Param(1 - id).SetNull(true);
            } else {
                statement.Params().Param(1 - id).SetAsLargeInt(step.V);
            }
            try {
                std::unique_ptr<TWDBCursor> none(statement.Execute());
                seen.emplace_back();
            } catch (const EWDBException& e) {
                seen.emplace_back(e.what());
            }
        }
        for (const std::string& row : Rows(u"SELECT ID, OP, V FROM a ORDER BY ID")) {
            seen.push_back(row);
        }
        return seen;
    };
    const std::vector<std::string> outside = write();
    ASSERT_EQ(outside.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(outside.begin() + 9, outside.end()),
              (std::vector<std::string>{"1|10|10", "2|-|-", "3|30|30", "4|40|40", "5|60|60",
                                        "1030|2|3", "1040|2|4"}));
    EXPECT_NE(outside[4].find("#1004"), std::string::npos) << outside[4];
    EXPECT_NE(outside[8].find("#1004"), std::string::npos) << outside[8];
    Run(u"DELETE FROM a");
    Run(u"DELETE FROM t");
    Database().StartTransaction({}, -1);
    const std::vector<std::string> inside = write();
    Database().CommitTransaction(false, false);
    EXPECT_EQ(inside, outside);
}

// Without a transaction the session may change or drop a table a trigger's kept statement
// writes, as it may when each firing prepares its own; the next firing then fails as it would
// without the kept statement. Inside a transaction (over every table or a selection naming a)
// both are refused, and the firings' rows all reach the commit.
TEST_F(TriggerBodiesTest, KeptStatementsLeaveTheirTableFreeForAlterAndDrop) {
    Run(u"CREATE TRIGGER ti AFTER INSERT ON t BEGIN "
        u"DECLARE i BIGINT DEFAULT NEWROW.ID; DECLARE v BIGINT DEFAULT NEWROW.V; "
        u"EXECUTE IMMEDIATE 'INSERT INTO a (ID, OP, V) VALUES (?, 1, ?)' USING i, v; END");
    Run(u"INSERT INTO t VALUES (1, 2)");
    Run(u"INSERT INTO t VALUES (2, 3)");
    EXPECT_EQ(Failure("ALTER TABLE a ADD COLUMN W BIGINT"), "");
    Run(u"INSERT INTO t VALUES (3, 4)");
    EXPECT_EQ(Rows(u"SELECT ID, V, W FROM a ORDER BY ID"),
              (std::vector<std::string>{"1|2|-", "2|3|-", "3|4|-"}));
    EXPECT_EQ(Failure("DROP TABLE a"), "");
    EXPECT_NE(Failure("INSERT INTO t VALUES (4, 5)"), "");
    Run(u"DELETE FROM t");
    Run(u"CREATE TABLE a (ID BIGINT, OP BIGINT, V BIGINT)");
    const std::vector<std::u16string> selected = {u"t", u"a"};
    for (const bool selection : {false, true}) {
        SCOPED_TRACE(selection ? "on t, a" : "on every table");
        Database().StartTransaction(selection ? std::span<const std::u16string>(selected)
                                              : std::span<const std::u16string>(),
                                    -1);
        Run(u"INSERT INTO t VALUES (1, 2)");
        EXPECT_EQ(Failure("ALTER TABLE a ADD COLUMN W BIGINT"),
                  "WrenDB Error #404 Transaction error: This operation cannot be performed "
                  "while the database d has an active transaction (ALTER TABLE a)");
        EXPECT_EQ(Failure("DROP TABLE a"),
                  "WrenDB Error #404 Transaction error: This operation cannot be performed "
                  "while the database d has an active transaction (DROP TABLE a)");
        Run(u"INSERT INTO t VALUES (2, 3)");
        Database().CommitTransaction(false, false);
        EXPECT_EQ(Rows(u"SELECT ID, V FROM a ORDER BY ID"),
                  (std::vector<std::string>{"1|2", "2|3"}));
        EXPECT_EQ(Rows(u"SELECT ID FROM t ORDER BY ID"), (std::vector<std::string>{"1", "2"}));
        Run(u"DELETE FROM t");
        Run(u"DELETE FROM a");
    }
}

// Two dynamic statements of one body are kept side by side, each for its own node; a trigger
// dropped and created again with other texts between transactions (its new nodes may take the
// old ones' places) runs its own statements, and an ALTER TABLE of the written table between
// transactions is seen by the next firings (rows written before it take the new column's
// default too).
TEST_F(TriggerBodiesTest, KeptStatementsFollowTheirNodesAndTheTriggersDefinition) {
    const auto create = [&](int first, int second) {
        Run(U16("CREATE TRIGGER ti AFTER INSERT ON t BEGIN "
                "DECLARE i BIGINT DEFAULT NEWROW.ID; DECLARE v BIGINT DEFAULT NEWROW.V; "
                "EXECUTE IMMEDIATE 'INSERT INTO a (ID, OP, V) VALUES (?, " +
                std::to_string(first) +
                ", ?)' USING i, v; "
                "EXECUTE IMMEDIATE 'INSERT INTO a (ID, OP, V) VALUES (?, " +
                std::to_string(second) + ", ?)' USING i, v * 10; END"));
    };
    const auto insert = [&](int from, int to) {
        Database().StartTransaction({}, -1);
        for (int id = from; id <= to; ++id) {
            Run(U16("INSERT INTO t VALUES (" + std::to_string(id) + ", " + std::to_string(id) +
                    ")"));
        }
        Database().CommitTransaction(false, false);
    };
    create(1, 2);
    insert(1, 2);
    Run(u"DROP TRIGGER ti FROM t");
    create(3, 4);
    insert(3, 4);
    Run(u"ALTER TABLE a ADD COLUMN W BIGINT DEFAULT 7");
    insert(5, 5);
    EXPECT_EQ(Rows(u"SELECT ID, OP, V, W FROM a ORDER BY ID, OP"),
              (std::vector<std::string>{"1|1|1|7", "1|2|10|7", "2|1|2|7", "2|2|20|7",
                                        "3|3|3|7", "3|4|30|7", "4|3|4|7", "4|4|40|7",
                                        "5|3|5|7", "5|4|50|7"}));
}

// One prepared statement run again and again: its columns read each row of a cursor that
// steps, and of the cursor opened again at the next run after the table changed (a row
// updated, one deleted, one added), the target columns of the insert and the columns of its
// query alike; a trigger reading the written rows between runs sees each one.
TEST_F(TriggerBodiesTest, ColumnsReadTheCurrentRowOfEachRun) {
    Run(u"CREATE TRIGGER ta AFTER INSERT ON a BEGIN "
        u"DECLARE i BIGINT DEFAULT NEWROW.ID; DECLARE v BIGINT DEFAULT NEWROW.V; "
        u"EXECUTE IMMEDIATE 'UPDATE t SET V = V + 100 WHERE ID = ? AND V < ?' USING i, v; END");
    auto copy = Prepare(u"INSERT INTO a (ID, OP, V) SELECT ID, V, ID + V FROM t WHERE V > ?");
    const auto run = [&](int above) {
        copy->Params().Param(0).SetAsInteger(above);
        std::unique_ptr<TWDBCursor> none(copy->Execute());
    };
    Run(u"INSERT INTO t VALUES (1, 10)");
    Run(u"INSERT INTO t VALUES (2, 20)");
    run(0);
    EXPECT_EQ(Rows(u"SELECT ID, V FROM t ORDER BY ID"),
              (std::vector<std::string>{"1|110", "2|120"}));
    Run(u"UPDATE t SET V = V - 99 WHERE ID = 2");
    Run(u"DELETE FROM t WHERE ID = 1");
    Run(u"INSERT INTO t VALUES (3, 30)");
    run(15);
    run(25);
    EXPECT_EQ(Rows(u"SELECT ID, OP, V FROM a ORDER BY ID, OP"),
              (std::vector<std::string>{"1|10|11", "2|20|22", "2|21|23", "2|121|123", "3|30|33",
                                        "3|130|133"}));
    EXPECT_EQ(Rows(u"SELECT ID, V FROM t ORDER BY ID"),
              (std::vector<std::string>{"2|221", "3|230"}));
}

// A stored function or procedure body is read back without query expressions: the CREATE
// takes the text, each call refuses it with 700 at the query.
TEST_F(TriggerBodiesTest, AStoredBodyHoldsNoStaticQuery) {
    Run(u"CREATE FUNCTION counted() RETURNS BIGINT BEGIN DECLARE n BIGINT; "
        u"SET n = (SELECT COUNT(*) FROM a); RETURN n; END");
    Run(u"INSERT INTO t VALUES (1, 1)");
    const std::string failure = Failure("SELECT counted() FROM t");
    EXPECT_NE(failure.find("WrenDB Error #700 An error occurred with the counted routine"),
              std::string::npos)
        << failure;
    EXPECT_NE(failure.find("(Invalid expression SELECT found, query expression not allowed)"),
              std::string::npos)
        << failure;
    // The same query through a prepared statement runs.
    Run(u"INSERT INTO a VALUES (1, 0, 1)");
    Run(u"INSERT INTO a VALUES (2, 0, 1)");
    Run(u"CREATE FUNCTION prepared() RETURNS BIGINT BEGIN DECLARE c CURSOR FOR s; "
        u"DECLARE n BIGINT; PREPARE s FROM 'SELECT COUNT(*) FROM a'; OPEN c; "
        u"FETCH FROM c INTO n; CLOSE c; RETURN n; END");
    EXPECT_EQ(Rows(u"SELECT prepared() FROM t"), (std::vector<std::string>{"2"}));
}

}  // namespace
}  // namespace wrendb
