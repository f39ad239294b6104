// Trigger and routine bodies defined through SQL in a real local session: row columns of
// NewRow and OldRow in declarations and assignments, dynamic statements reaching other tables,
// and the static queries a stored body may not hold.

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
