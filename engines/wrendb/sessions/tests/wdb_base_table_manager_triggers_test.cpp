// Row writes with triggers defined through SQL in a real local session: what a trigger is told
// about the row as it was.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/sessions/tests/sql_session_fixture.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

class TableTriggersTest : public testing::SqlSessionFixture {
protected:
    void SetUp() override {
        Database().OpenDatabase(1);
        Run(u"CREATE TABLE t (ID BIGINT, V BIGINT, W BIGINT)");
        Run(u"CREATE TABLE a (ID BIGINT, OP BIGINT)");
        Run(u"INSERT INTO t VALUES (1, 5, 7)");
    }
};

// UPDATE OF fires only when a listed column gets a value other than the stored one, also when
// no trigger reads that column of OldRow (the comparison then had only a NULL to go by).
TEST_F(TableTriggersTest, UpdateOfComparesWithTheStoredValuesTheBodiesDoNotRead) {
    Run(u"CREATE TRIGGER tof AFTER UPDATE OF V ON t BEGIN DECLARE i BIGINT DEFAULT NEWROW.ID; "
        u"EXECUTE IMMEDIATE 'INSERT INTO a (ID, OP) VALUES (?, 1)' USING i; END");
    // A trigger of every update reading no OldRow column beside it.
    Run(u"CREATE TRIGGER tall AFTER UPDATE ON t BEGIN DECLARE i BIGINT DEFAULT NEWROW.ID; "
        u"EXECUTE IMMEDIATE 'INSERT INTO a (ID, OP) VALUES (?, 2)' USING i; END");
    struct TCase {
        const char16_t* Update;
        std::vector<std::string> Audit;  // rows of a after it, by OP
    };
    const TCase cases[] = {
        {u"UPDATE t SET V = 5 WHERE ID = 1", {"1|2"}},         // V as stored
        {u"UPDATE t SET W = 8 WHERE ID = 1", {"1|2", "1|2"}},  // V not assigned
        {u"UPDATE t SET V = 6 WHERE ID = 1", {"1|1", "1|2", "1|2", "1|2"}},
        {u"UPDATE t SET V = NULL WHERE ID = 1", {"1|1", "1|1", "1|2", "1|2", "1|2", "1|2"}},
        {u"UPDATE t SET V = NULL WHERE ID = 1", {"1|1", "1|1", "1|2", "1|2", "1|2", "1|2", "1|2"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(platform::text::U8(c.Update));
        Run(c.Update);
        EXPECT_EQ(Rows(u"SELECT ID, OP FROM a ORDER BY OP"), c.Audit);
    }
}

// Each firing starts the body's variables afresh: NULL without DEFAULT, whatever an earlier
// firing left in them (their holders are kept between firings).
TEST_F(TableTriggersTest, EachFiringStartsTheBodysVariablesAfresh) {
    // a gets (ID, x) and (ID * 10, y) at each firing.
    Run(u"CREATE TRIGGER ti AFTER INSERT ON t BEGIN DECLARE i BIGINT DEFAULT NEWROW.ID; "
        u"DECLARE j BIGINT DEFAULT NEWROW.ID * 10; DECLARE x BIGINT; DECLARE y BIGINT DEFAULT 7; "
        u"IF i = 2 THEN SET x = 5; SET y = 8; END IF; "
        u"EXECUTE IMMEDIATE 'INSERT INTO a (ID, OP) VALUES (?, ?)' USING i, x; "
        u"EXECUTE IMMEDIATE 'INSERT INTO a (ID, OP) VALUES (?, ?)' USING j, y; END");
    // One statement per firing, then inside a transaction (the body's statement kept).
    Run(u"INSERT INTO t VALUES (2, 0, 0)");
    Run(u"INSERT INTO t VALUES (3, 0, 0)");
    Database().StartTransaction({}, -1);
    Run(u"INSERT INTO t VALUES (2, 0, 0)");
    Run(u"INSERT INTO t VALUES (4, 0, 0)");
    Database().CommitTransaction(false, false);
    EXPECT_EQ(
        Rows(u"SELECT ID, OP FROM a ORDER BY ID, OP"),
        (std::vector<std::string>{"2|5", "2|5", "3|-", "4|-", "20|8", "20|8", "30|7", "40|7"}));
}

// A statement kept between firings in a transaction is reused only for the same text: a text
// made at each firing runs as it reads then, not as the kept statement was prepared.
TEST_F(TableTriggersTest, AKeptStatementIsNotReusedForAnotherText) {
    Run(u"CREATE TRIGGER ti AFTER INSERT ON t BEGIN DECLARE i BIGINT DEFAULT NEWROW.ID; "
        u"DECLARE s VARCHAR(60) DEFAULT 'INSERT INTO a (ID, OP) VALUES (?, 1)'; "
        u"IF i > 2 THEN SET s = 'INSERT INTO a (ID, OP) VALUES (?, 2)'; END IF; "
        u"EXECUTE IMMEDIATE s USING i; "
        u"EXECUTE IMMEDIATE 'INSERT INTO a (ID, OP) VALUES (?, 3)' USING i; END");
    Database().StartTransaction({}, -1);
    for (const char16_t* insert :
         {u"INSERT INTO t VALUES (2, 0, 0)", u"INSERT INTO t VALUES (3, 0, 0)",
          u"INSERT INTO t VALUES (2, 0, 0)"}) {
        Run(insert);
    }
    Database().CommitTransaction(false, false);
    EXPECT_EQ(Rows(u"SELECT ID, OP FROM a ORDER BY ID, OP"),
              (std::vector<std::string>{"2|1", "2|1", "2|3", "2|3", "3|2", "3|3"}));
}

// A pessimistic UPDATE or DELETE in a transaction locks its rows for the transaction, with
// triggers too; while a row's triggers run, a statement of theirs is refused that row (1005)
// and given any other.
TEST_F(TableTriggersTest, ATriggersStatementIsRefusedTheRowItFiresFor) {
    // V names the row the trigger updates in turn (0: none).
    Run(u"CREATE TRIGGER tu AFTER UPDATE ON t BEGIN DECLARE i BIGINT DEFAULT NEWROW.V; "
        u"IF i > 0 THEN EXECUTE IMMEDIATE 'UPDATE t SET W = W + 1 WHERE ID = ?' USING i; "
        u"END IF; END");
    Run(u"CREATE TRIGGER td BEFORE DELETE ON t BEGIN DECLARE i BIGINT DEFAULT OLDROW.ID; "
        u"EXECUTE IMMEDIATE 'DELETE FROM t WHERE ID = ?' USING i; END");
    Run(u"INSERT INTO t VALUES (2, 0, 7)");
    Database().StartTransaction({}, -1);
    const auto code = [&](std::u16string_view sql) {
        try {
            Run(sql);
        } catch (const EWDBException& e) {
            return e.ErrorCode();
        }
        return 0;
    };
    EXPECT_EQ(code(u"UPDATE t SET V = 2 WHERE ID = 1"), 0);
    EXPECT_EQ(code(u"UPDATE t SET V = 1 WHERE ID = 1"), 1005);
    EXPECT_EQ(code(u"DELETE FROM t WHERE ID = 2"), 1005);
    Database().CommitTransaction(false, false);
    EXPECT_EQ(Rows(u"SELECT ID, W FROM t ORDER BY ID"), (std::vector<std::string>{"1|7", "2|8"}));
}

}  // namespace
}  // namespace wrendb
