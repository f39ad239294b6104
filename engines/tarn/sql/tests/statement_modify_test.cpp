// INSERT, UPDATE and DELETE on real tables: the rows they leave against a model, the target
// binding errors, the implicit transaction with its commit interval, abort and rollback.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engines/tarn/core/field_types.h"
#include "engines/tarn/sql/tests/statement_test_support.h"

namespace tarn::testing {
namespace {

class StatementModifyTest : public StatementTest {
protected:
    // Rows of t as "k:s:n" texts sorted by k (NULL shown as "-").
    std::vector<std::string> Rows(const std::string& table = "t") {
        TDataCursor c(FDb, table);
        c.OpenCursor();
        std::vector<uint8_t> record(static_cast<size_t>(c.GetRecordSize()));
        std::vector<std::pair<int32_t, std::string>> rows;
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == TARN_NONE) {
            int32_t k = 0;
            int16_t n = 0;
            char s[64] = {};
            std::string text;
            text += c.GetFieldData(1, record.data(), &k) ? std::to_string(k) : "-";
            text += ":";
            text += c.GetFieldData(2, record.data(), s) ? std::string(s) : "-";
            text += ":";
            text += c.GetFieldData(3, record.data(), &n) ? std::to_string(n) : "-";
            rows.emplace_back(k, text);
        }
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> out;
        for (auto& r : rows) {
            out.push_back(r.second);
        }
        return out;
    }
    void MakeTable() {
        Run("CREATE TABLE t (k INTEGER, s VARCHAR(20), n SMALLINT, PRIMARY KEY (k))");
        Run("INSERT INTO t VALUES (10, 'a', 1)");
        Run("INSERT INTO t (k, s) VALUES (20, 'b')");
        Run("INSERT INTO t (n, k, s) VALUES (3, 30, 'c')");
    }
    // Which of the records of w another process can lock (and give back) right now: bit i
    // for numbers[i].
    uint32_t LockableElsewhere(std::initializer_list<int32_t> numbers) {
        const int code = RunInChild(FFolder, [&](TDataDirectory& database) {
            TDataCursor c(&database, "w");
            c.OpenCursor();
            int lockable = 0;
            int bit = 0;
            for (const int32_t number : numbers) {
                try {
                    c.LockRecord(number);
                    c.UnlockRecord(number);
                    lockable |= 1 << bit;
                } catch (const ETarnEngineError& e) {
                    lockable |= e.ErrorCode() == TARN_RECLOCKFAILED ? 0 : 128;
                }
                ++bit;
            }
            return lockable;
        });
        EXPECT_TRUE(code >= 0 && code < 128) << code;
        return static_cast<uint32_t>(code);
    }
    // Appends `count` rows (k = 1..count, s a 60-character text, n = 0; records of 104 bytes)
    // through a cursor.
    void MakeWideTable(int32_t count) {
        Run("CREATE TABLE w (k INTEGER, s VARCHAR(60), n INTEGER, PRIMARY KEY (k))");
        TDataCursor c(FDb, "w");
        c.OpenCursor(true);
        std::vector<uint8_t> record(static_cast<size_t>(c.GetRecordSize()));
        const std::string text(60, 'x');
        for (int32_t k = 1; k <= count; ++k) {
            c.InitRecord(record.data());
            int32_t zero = 0;
            c.SetFieldData(1, record.data(), &k);
            c.SetFieldData(2, record.data(), text.c_str());
            c.SetFieldData(3, record.data(), &zero);
            c.AppendRecord(record.data());
        }
    }
    int64_t CountWhere(const std::string& table, int32_t fieldPosition, int32_t value) {
        TDataCursor c(FDb, table);
        c.OpenCursor();
        std::vector<uint8_t> record(static_cast<size_t>(c.GetRecordSize()));
        int64_t count = 0;
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == TARN_NONE) {
            int32_t v = 0;
            if (c.GetFieldData(fieldPosition, record.data(), &v) && v == value) {
                ++count;
            }
        }
        return count;
    }
    // The test's folder opened in `other`, a session that gives up on a busy lock at once.
    TDataDirectory* OpenInOtherSession(TDataSession& other) {
        other.SetLockRetryCount(1);
        other.SetLockWaitTime(1);
        other.SetPrivateDir(FFolder);
        return other.OpenDataDir("db", FFolder, false, false, false);
    }
    int32_t RecordSize(const std::string& table) {
        TDataCursor c(FDb, table);
        c.OpenCursor();
        return c.GetRecordSize();
    }
};

TEST_F(StatementModifyTest, ChangesRowsAsAModelDoes) {
    MakeTable();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"10:a:1", "20:b:-", "30:c:3"}));
    struct Case {
        const char* text;
        int32_t affected;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"UPDATE t SET n = n + 1 WHERE k > 10", 2, {"10:a:1", "20:b:-", "30:c:4"}},
        {"UPDATE t SET s = s + 'x', n = 7 WHERE s = 'b' OR n = 1",
         2,
         {"10:ax:7", "20:bx:7", "30:c:4"}},
        {"UPDATE t SET n = NULL WHERE NOT (n > 5)", 1, {"10:ax:7", "20:bx:7", "30:c:-"}},
        // Two-valued logic: NOT (n > 5) holds for the NULL n.
        {"DELETE FROM t WHERE NOT (n > 5)", 1, {"10:ax:7", "20:bx:7"}},
        {"UPDATE t SET k = k + 15", 2, {"25:ax:7", "35:bx:7"}},
        {"DELETE FROM t", 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t affected = -1;
        EXPECT_NO_THROW(affected = Run(c.text));
        EXPECT_EQ(affected, c.affected);
        EXPECT_EQ(Rows(), c.rows);
    }
}

TEST_F(StatementModifyTest, WhereSeesTheParameterValuesOfEachExecution) {
    MakeTable();
    struct Execution {
        std::vector<int32_t> values;
        int32_t affected;
        std::vector<std::string> rows;
    };
    struct Case {
        const char* text;
        std::vector<Execution> runs;  // one prepared statement executed with each in turn
    };
    const Case cases[] = {
        {"UPDATE t SET n = ? WHERE k = ?",
         {{{5, 10}, 1, {"10:a:5", "20:b:-", "30:c:3"}},
          {{6, 30}, 1, {"10:a:5", "20:b:-", "30:c:6"}},
          {{7, 99}, 0, {"10:a:5", "20:b:-", "30:c:6"}}}},
        {"UPDATE t SET s = 'u' WHERE n >= ? AND k < ?",
         {{{5, 30}, 1, {"10:u:5", "20:b:-", "30:c:6"}},
          {{5, 40}, 2, {"10:u:5", "20:b:-", "30:u:6"}}}},
        {"DELETE FROM t WHERE k = ?",
         {{{20}, 1, {"10:u:5", "30:u:6"}}, {{10}, 1, {"30:u:6"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TQueryStatement s(FDb);
        s.Prepare(c.text);
        for (const Execution& r : c.runs) {
            SCOPED_TRACE(::testing::PrintToString(r.values));
            EXPECT_NO_THROW(ExecuteWith(s, r.values));
            EXPECT_EQ(s.RowsAffected(), r.affected);
            EXPECT_EQ(Rows(), r.rows);
        }
    }
}

// A prepared UPDATE or DELETE keeps its WHERE filter between executions and gives it the new
// values, and finds the one record of an equality on a unique integer key by a key search; a
// statement prepared afresh for each execution and asked for its plan builds its filter anew.
// Both run on copies of one table, which change between executions, and must leave the same
// rows: values that fold to other trees (out of range, fractions, items dropped from IN), NULL,
// absent and moved keys, and conditions that are not kept (AND) included.
TEST_F(StatementModifyTest, KeptWhereFilterAndKeySearchAnswerAsAFreshFilter) {
    struct TValue {
        bool Null;
        double Value;
        bool Float;
    };
    const TValue null{true, 0, false};
    auto i = [](double v) { return TValue{false, v, false}; };
    auto f = [](double v) { return TValue{false, v, true}; };
    auto execute = [](TQueryStatement& s, const std::vector<TValue>& values, bool plan) {
        std::vector<TFieldDescriptor> params;
        std::vector<uint8_t> data;
        for (const TValue& v : values) {
            TFieldDescriptor d;
            d.DataType = v.Float ? kFieldFloat : kFieldInteger;
            d.DataSize = v.Float ? 8 : 4;
            d.Offset = static_cast<uint16_t>(data.size());
            params.push_back(d);
            data.push_back(v.Null ? 0 : 1);
            const size_t at = data.size();
            data.resize(at + static_cast<size_t>(d.DataSize));
            if (v.Float) {
                std::memcpy(data.data() + at, &v.Value, 8);
            } else {
                const auto n = static_cast<int32_t>(v.Value);
                std::memcpy(data.data() + at, &n, 4);
            }
        }
        std::string text;
        s.Execute(params, data, plan, text);
        return s.RowsAffected();
    };
    // Rows as "k:n:c" sorted by k.
    auto dump = [&](const std::string& table) {
        TDataCursor c(FDb, table);
        c.OpenCursor();
        std::vector<uint8_t> record(static_cast<size_t>(c.GetRecordSize()));
        std::map<int32_t, std::string> rows;
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == TARN_NONE) {
            int32_t k = 0, count = 0;
            int16_t n = 0;
            c.GetFieldData(1, record.data(), &k);
            const bool hasN = c.GetFieldData(2, record.data(), &n);
            c.GetFieldData(3, record.data(), &count);
            rows[k] = std::to_string(k) + ":" + (hasN ? std::to_string(n) : "-") + ":" +
                      std::to_string(count);
        }
        std::vector<std::string> out;
        for (auto& [k, text] : rows) {
            out.push_back(text);
        }
        return out;
    };
    const char* const nValues[] = {"1", "2", "2", "3", "NULL", "5", "-4", "7"};
    for (const char* table : {"a", "b"}) {
        Run(std::string("CREATE TABLE ") + table +
            " (k INTEGER, n SMALLINT, c INTEGER, PRIMARY KEY (k))");
        Run(std::string("CREATE INDEX byN ON ") + table + " (n)");
        for (int k = 1; k <= 8; ++k) {
            Run(std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(k) + ", " +
                nValues[k - 1] + ", 0)");
        }
    }
    struct Case {
        const char* text;  // "T" stands for the table
        std::vector<std::vector<TValue>> runs;
    };
    const Case cases[] = {
        {"UPDATE T SET c = c + 1 WHERE n = ?",
         {{i(2)}, {null}, {i(100000)}, {f(2.5)}, {i(7)}, {i(-4)}, {i(2)}}},
        {"UPDATE T SET c = c + 1 WHERE n >= ?", {{i(3)}, {f(2.5)}, {null}, {i(-40000)}, {i(6)}}},
        {"UPDATE T SET c = c + 1 WHERE n BETWEEN ? AND ?",
         {{i(1), i(3)}, {f(1.5), f(3.5)}, {null, i(3)}, {i(-100000), i(100000)}, {i(5), i(2)}}},
        {"UPDATE T SET c = c + 1 WHERE n >= ? AND n <= ?",
         {{i(1), i(3)}, {f(1.5), f(3.5)}, {null, i(3)}, {i(2), i(2)}, {i(-100000), i(3)},
          {i(5), i(2)}, {i(-4), i(9)}}},
        {"UPDATE T SET c = c + 1 WHERE n > ? AND n < ?",
         {{i(1), i(4)}, {i(32767), i(3)}, {f(0.5), f(3.5)}, {i(-5), i(32767)}, {i(-5), i(8)}}},
        {"UPDATE T SET c = c + 1 WHERE NOT (n <= ?) OR k = ?",
         {{i(3), i(1)}, {null, i(2)}, {i(5), i(100)}}},
        {"UPDATE T SET c = c + 1 WHERE n IN (?, ?)",
         {{i(2), i(7)}, {i(100000), i(3)}, {null, i(5)}, {i(1), i(1)}}},
        {"UPDATE T SET c = c + 1 WHERE n = ? AND k > ?", {{i(2), i(2)}, {i(3), i(0)}}},
        {"DELETE FROM T WHERE n = ?", {{i(2)}, {null}, {i(100000)}, {i(5)}}},
        {"UPDATE T SET c = c + 1 WHERE k = ?",
         {{i(3)}, {null}, {i(99)}, {f(3.5)}, {f(3)}, {i(3)}, {i(-2147483647)}}},
        {"UPDATE T SET k = k + 1000, c = c + 1 WHERE k = ?", {{i(4)}, {i(1004)}, {i(4)}}},
        {"DELETE FROM T WHERE k = ?", {{i(6)}, {i(6)}, {null}, {i(1)}, {f(8.5)}}},
    };
    auto forTable = [](std::string text, const std::string& table) {
        text.replace(text.find(" T "), 3, " " + table + " ");
        return text;
    };
    int32_t nextKey = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TQueryStatement kept(FDb);
        kept.Prepare(forTable(c.text, "a"));
        for (size_t r = 0; r < c.runs.size(); ++r) {
            SCOPED_TRACE("execution " + std::to_string(r + 1));
            TQueryStatement fresh(FDb);
            fresh.Prepare(forTable(c.text, "b"));
            EXPECT_EQ(execute(kept, c.runs[r], false), execute(fresh, c.runs[r], true));
            EXPECT_EQ(dump("a"), dump("b"));
            // The table changes after every other execution: a row added, now and then one
            // deleted.
            if (r % 2 == 0) {
                continue;
            }
            const std::string key = std::to_string(nextKey);
            const std::string n = std::to_string(nextKey % 5 - 1);
            for (const char* table : {"a", "b"}) {
                Run(std::string("INSERT INTO ") + table + " VALUES (" + key + ", " + n + ", 0)");
                if (nextKey % 3 == 0) {
                    Run(std::string("DELETE FROM ") + table +
                        " WHERE k = " + std::to_string(nextKey - 2));
                }
            }
            ++nextKey;
        }
        if (std::string(c.text) == "UPDATE T SET c = c + 1 WHERE n = ?" ||
            std::string(c.text) == "UPDATE T SET c = c + 1 WHERE n > ? AND n < ?") {
            EXPECT_TRUE(kept.Query()->FWhereFilterKept);  // the case runs the kept filter
        }
    }
}

// A prepared keyed UPDATE of an exclusively opened table writes the record its key search
// found, as it stands after the executions before: repeated keys add up, a moved key is found
// no more, a missing key changes nothing.
TEST_F(StatementModifyTest, ExclusiveKeyedUpdateChangesTheRecordItsSearchFinds) {
    MakeTable();
    struct Case {
        const char* text;
        std::vector<std::pair<int32_t, int32_t>> runs;  // key, rows affected
    };
    const Case cases[] = {
        {"UPDATE t EXCLUSIVE SET n = n + 1 WHERE k = ?", {{10, 1}, {10, 1}, {30, 1}, {99, 0},
                                                          {10, 1}}},
        {"UPDATE t EXCLUSIVE SET k = k + 200, n = n + 1 WHERE k = ?", {{30, 1}, {30, 0},
                                                                       {230, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TQueryStatement s(FDb);
        s.Prepare(c.text);
        for (const auto& [key, affected] : c.runs) {
            SCOPED_TRACE(key);
            ExecuteWith(s, {key});
            EXPECT_EQ(s.RowsAffected(), affected);
        }
    }
    EXPECT_EQ(Rows(), (std::vector<std::string>{"10:a:4", "20:b:-", "430:c:6"}));
}

// A keyed UPDATE whose parameter has the key column's own type searches with that value as
// it stands, for every integer width of a key: the ends of each type's range, a missing key,
// and a key value of another type, which converts first.
TEST_F(StatementModifyTest, KeyedUpdateFindsKeysOfEveryIntegerWidth) {
    struct Case {
        const char* type;
        uint8_t fieldType;
        uint16_t size;
        std::vector<int64_t> keys;  // stored in this order, then each updated
        int64_t missing;
    };
    const Case cases[] = {
        {"SMALLINT", kFieldSmallInt, 2, {-32768, -1, 0, 7, 32767}, 8},
        {"WORD", kFieldWord, 2, {0, 1, 255, 256, 65535}, 2},
        {"INTEGER", kFieldInteger, 4, {-2147483647 - 1, -5, 0, 9, 2147483647}, 10},
        {"LARGEINT", kFieldLargeInt, 8,
         {-9223372036854775807 - 1, -4294967296, 0, 4294967296, 9223372036854775807}, 1},
    };
    // One parameter of the given type and size holding `key` (little-endian, cut to size).
    const auto execute = [](TQueryStatement& s, const Case& c, int64_t key) {
        TFieldDescriptor d;
        d.DataType = c.fieldType;
        d.DataSize = c.size;
        std::vector<uint8_t> data(1 + c.size);
        data[0] = 1;
        std::memcpy(data.data() + 1, &key, c.size);
        std::string plan;
        s.Execute({d}, data, false, plan);
        return s.RowsAffected();
    };
    int table = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string name = "w" + std::to_string(++table);
        Run("CREATE TABLE " + name + " (k " + c.type + ", v INTEGER, PRIMARY KEY (k))");
        for (size_t i = 0; i < c.keys.size(); ++i) {
            Run("INSERT INTO " + name + " VALUES (" + std::to_string(c.keys[i]) + ", " +
                std::to_string(i * 10) + ")");
        }
        for (const char* exclusive : {"", " EXCLUSIVE"}) {
            TQueryStatement s(FDb);
            s.Prepare("UPDATE " + name + exclusive + " SET v = v + 1 WHERE k = ?");
            for (int64_t key : c.keys) {
                SCOPED_TRACE(key);
                EXPECT_EQ(execute(s, c, key), 1);
            }
            EXPECT_EQ(execute(s, c, c.missing), 0);
        }
        // A literal of INTEGER type converts to the column's type before the search.
        EXPECT_EQ(Run("UPDATE " + name + " SET v = v + 100 WHERE k = 0"), 1);
        TDataCursor cursor(FDb, name);
        cursor.OpenCursor();
        std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
        std::vector<int32_t> values;
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == TARN_NONE) {
            int32_t v = -1;
            cursor.GetFieldData(2, record.data(), &v);
            values.push_back(v);
        }
        // Keys are stored in ascending order: each row was changed twice, the zero key once more.
        std::vector<int32_t> expected;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            expected.push_back(static_cast<int32_t>(i * 10) + 2 + (c.keys[i] == 0 ? 100 : 0));
        }
        EXPECT_EQ(values, expected);
    }
}

TEST_F(StatementModifyTest, InsertSelectAppendsTheRowsOfItsQuery) {
    MakeTable();
    EXPECT_EQ(Run("INSERT INTO t (k, s) SELECT k + 100, s || '+' FROM t WHERE n IS NOT NULL"), 2);
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{"10:a:1", "20:b:-", "30:c:3", "110:a+:-", "130:c+:-"}));
    // A query over the target itself reads a canned copy: the table doubles once.
    Run("CREATE TABLE d (k INTEGER, s VARCHAR(20), n SMALLINT)");
    Run("INSERT INTO d SELECT * FROM t");
    EXPECT_EQ(Run("INSERT INTO d SELECT * FROM d"), 5);
    EXPECT_EQ(Rows("d").size(), 10u);
    ExpectError([&] { Run("INSERT INTO d (k) SELECT k, s FROM t"); }, TARN_SQLPARSE,
                "The number of columns must match match the number of values in INSERT SQL "
                "statement");
}

// A value of the column's own type is stored without conversion: texts longer than the
// column, fixed CHAR blanks, NULL, the ends of the integer types, Booleans and decimals of another
// scale keep the bytes the converting store gives them.
TEST_F(StatementModifyTest, StoresValuesOfTheColumnsOwnTypeByteForByte) {
    Run("CREATE TABLE v (k INTEGER, a VARCHAR(5), b VARCHAR(20), c CHAR(4), d CHAR(8), "
        "e SMALLINT, f SMALLINT, g WORD, h WORD, i LARGEINT, j LARGEINT, l BOOLEAN, m BOOLEAN, "
        "n FLOAT, o FLOAT, p DECIMAL(10,2), q DECIMAL(12,4), r DATE, s DATE, t TIMESTAMP, "
        "u TIMESTAMP, w VARCHAR(8), x VARCHAR(8), PRIMARY KEY (k))");
    Run("INSERT INTO v VALUES (1, 'zzzzz', 'abcdefghij', 'zz', 'ab  ', 7, -32768, 7, 65535, "
        "7, -9223372036854775807, FALSE, TRUE, 0, -2.5, 1, 12345.6789, '2000-01-01', "
        "'1899-12-30', '2000-01-01 00:00:00', '2024-02-29 23:59:58', 'q', NULL)");
    Run("INSERT INTO v (k, b, d) VALUES (2, 'ab', 'x')");
    EXPECT_EQ(Run("UPDATE v SET a = b, c = d, e = f, g = h, i = j, l = m, n = o, p = q, r = s, "
                  "t = u, w = x"),
              2);
    // Each column's presence and stored bytes in hex, in key order.
    TDataCursor c(FDb, "v");
    c.OpenCursor();
    std::vector<uint8_t> record(static_cast<size_t>(c.GetRecordSize()));
    std::vector<std::string> rows;
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == TARN_NONE) {
        std::string row;
        for (int32_t position : {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}) {
            const TFieldDescriptor* f = c.GetTableFieldDesc(position);
            std::vector<uint8_t> value(f->DataSize + 1u, 0);
            if (!c.GetFieldData(position, record.data(), value.data())) {
                row += " -";
                continue;
            }
            row += ' ';
            for (size_t at = 0; at < f->DataSize; ++at) {
                static constexpr char kHex[] = "0123456789abcdef";
                row += kHex[value[at] >> 4];
                row += kHex[value[at] & 15];
            }
        }
        rows.push_back(row);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{
                        " 616263646500 6162202000 0080 ffff 0100000000000080 0100 "
                        "00000000000004c0 2004000000000000000000000001234567890000000000000000"
                        "0000000000000000 5a950a00 001858518708cd42 -",
                        " 616200000000 7800000000 - - - - - - - - -"}));
}

// A SET value that is an INTEGER column's arithmetic with a constant is worked out from the
// column's bytes: the values the evaluator gives, the 32-bit wrap, operand order, NULL, a later
// item reading the column an earlier one set, and the forms that stay with the evaluator.
TEST_F(StatementModifyTest, IntegerColumnArithmeticStoresTheEvaluatorsValues) {
    Run("CREATE TABLE a (k INTEGER, n INTEGER, m INTEGER, s SMALLINT, PRIMARY KEY (k))");
    const std::vector<std::string> starts = {"NULL", "0", "-1", "77", "2147483647",
                                             "-2147483648"};
    const auto reload = [&] {
        Run("DELETE FROM a");
        for (size_t i = 0; i < starts.size(); ++i) {
            Run("INSERT INTO a VALUES (" + std::to_string(i + 1) + ", " + starts[i] + ", 5, -3)");
        }
    };
    // n and m of each row as "n:m" in key order (NULL "-").
    const auto values = [&] {
        TDataCursor c(FDb, "a");
        c.OpenCursor();
        std::vector<uint8_t> record(static_cast<size_t>(c.GetRecordSize()));
        std::vector<std::string> rows;
        c.SetIndexNumber(0);
        c.SetToBegin();
        while (c.GetNextRecord(record.data()) == TARN_NONE) {
            int32_t n = 0;
            int32_t m = 0;
            rows.push_back((c.GetFieldData(2, record.data(), &n) ? std::to_string(n) : "-") + ":" +
                           (c.GetFieldData(3, record.data(), &m) ? std::to_string(m) : "-"));
        }
        return rows;
    };
    const struct {
        const char* Set;
        std::vector<std::string> Rows;
    } cases[] = {
        {"n = n + 1", {"-:5", "1:5", "0:5", "78:5", "-2147483648:5", "-2147483647:5"}},
        {"n = n - 70000",
         {"-:5", "-70000:5", "-70001:5", "-69923:5", "2147413647:5", "2147413648:5"}},
        {"n = 5 - n", {"-:5", "5:5", "6:5", "-72:5", "-2147483642:5", "-2147483643:5"}},
        {"n = 3 * n", {"-:5", "0:5", "-3:5", "231:5", "2147483645:5", "-2147483648:5"}},
        {"n = n * 3, m = n + 1",
         {"-:-", "0:1", "-3:-2", "231:232", "2147483645:2147483646", "-2147483648:-2147483647"}},
        {"m = n + m", {"-:-", "0:5", "-1:4", "77:82", "2147483647:-2147483644",
                       "-2147483648:-2147483643"}},
        {"m = s + 1", {"-:-2", "0:-2", "-1:-2", "77:-2", "2147483647:-2", "-2147483648:-2"}},
        {"m = n + 1 WHERE k > 3",
         {"-:5", "0:5", "-1:5", "77:78", "2147483647:-2147483648", "-2147483648:-2147483647"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Set);
        reload();
        Run(std::string("UPDATE a SET ") + c.Set);
        EXPECT_EQ(values(), c.Rows);
    }
}

// A prepared statement's parameter keeps its node between executions: a number bound after a
// longer text is stored (converted to the text column) as the number alone, whatever bytes the
// text left in the node past the number's width.
TEST_F(StatementModifyTest, ParameterOfAnotherTypeStoresOnlyItsOwnValue) {
    MakeTable();
    TQueryStatement s(FDb);
    s.Prepare("UPDATE t SET s = ? WHERE k = 10");
    struct Case {
        uint8_t type;
        std::string bytes;   // the parameter's value as bound
        std::string stored;  // the text s holds after the execution
    };
    const int32_t integer = 7;
    const int16_t smallint = 12345;
    const Case cases[] = {
        {kFieldString, std::string("abcdefghijklmnopqrs") + '\0', "abcdefghijklmnopqrs"},
        {kFieldInteger, std::string(reinterpret_cast<const char*>(&integer), 4), "7"},
        {kFieldString, std::string("xyzxyzxyzxyzxyzxyz") + '\0', "xyzxyzxyzxyzxyzxyz"},
        {kFieldSmallInt, std::string(reinterpret_cast<const char*>(&smallint), 2), "12345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        TFieldDescriptor d;
        d.DataType = c.type;
        d.DataSize = static_cast<uint16_t>(c.bytes.size());
        std::vector<uint8_t> data(c.bytes.size() + 1, 1);  // the present flag, then the value
        std::memcpy(data.data() + 1, c.bytes.data(), c.bytes.size());
        std::string plan;
        s.Execute({d}, data, false, plan);
        ASSERT_EQ(s.RowsAffected(), 1);
        // Every byte of the stored field: the text, then zeros.
        TDataCursor cursor(FDb, "t");
        cursor.OpenCursor();
        std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
        cursor.SetToBegin();
        ASSERT_EQ(cursor.GetNextRecord(record.data()), TARN_NONE);
        const TFieldDescriptor* f = cursor.GetTableFieldDesc(2);
        std::vector<uint8_t> value(f->DataSize, 0xEE);
        ASSERT_TRUE(cursor.GetFieldData(2, record.data(), value.data()));
        std::vector<uint8_t> expected(f->DataSize, 0);
        std::copy(c.stored.begin(), c.stored.end(), expected.begin());
        EXPECT_EQ(value, expected);
    }
}

TEST_F(StatementModifyTest, UpdateChangesEachRecordOnceWhenItsKeyMovesAhead) {
    Run("CREATE TABLE t (k INTEGER, s VARCHAR(20), n SMALLINT, PRIMARY KEY (k))");
    for (int k : {10, 20, 30}) {
        Run("INSERT INTO t (k) VALUES (" + std::to_string(k) + ")");
    }
    EXPECT_EQ(Run("UPDATE t SET k = k + 15"), 3);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"25:-:-", "35:-:-", "45:-:-"}));
    // Through a filter on the key index: records leave the filtered set as they change.
    EXPECT_EQ(Run("UPDATE t SET k = k + 100 WHERE k < 40"), 2);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"45:-:-", "125:-:-", "135:-:-"}));
    EXPECT_EQ(Run("UPDATE t SET k = k - 100 WHERE k > 100"), 2);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"25:-:-", "35:-:-", "45:-:-"}));
    EXPECT_EQ(Run("DELETE FROM t WHERE k >= 35"), 2);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"25:-:-"}));
}

TEST_F(StatementModifyTest, RefusesTargetsAndValuesThatDoNotFit) {
    MakeTable();
    struct Case {
        const char* text;
        TErrorCode code;
        const char* message;
    };
    const Case cases[] = {
        {"INSERT INTO t (k, s) VALUES (1)", TARN_SQLPARSE,
         "The number of columns must match match the number of values in INSERT SQL statement"},
        {"INSERT INTO t (k) VALUES (1, 2)", TARN_SQLPARSE,
         "The number of columns must match match the number of values in INSERT SQL statement"},
        {"INSERT INTO t (k, z) VALUES (1, 2)", TARN_SQLPARSE,
         "Expected column name but instead found z in INSERT SQL statement"},
        {"UPDATE t SET z = 1", TARN_SQLPARSE,
         "Expected column name but instead found z in UPDATE SQL statement"},
        {"UPDATE t SET n = 1 WHERE z = 1", TARN_SQLPARSE,
         "Expected column name but instead found z in UPDATE SQL statement"},
        {"INSERT INTO t (k, n) VALUES (1, 100000)", TARN_SQLEXEC,
         "Internal error: type mismatch between column n and constant value 100000 in INSERT "
         "statement"},
        {"UPDATE t SET n = k * 10000", TARN_SQLEXEC,
         "Internal error: type mismatch between column n and constant value k * 10000 in UPDATE "
         "statement"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ExpectError([&] { Run(c.text); }, c.code, c.message);
    }
    // Nothing of the refused statements was stored.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"10:a:1", "20:b:-", "30:c:3"}));
}

TEST_F(StatementModifyTest, UpdateToATakenUniqueKeyChangesNothing) {
    // The keys k of a query's rows.
    auto Select = [&](const std::string& text) {
        TQueryStatement s(FDb);
        s.Prepare(text);
        TDataCursor* c = s.Execute();
        std::vector<uint8_t> record(static_cast<size_t>(c->GetRecordSize()));
        std::vector<std::string> keys;
        c->SetToBegin();
        while (c->GetNextRecord(record.data()) == TARN_NONE) {
            int32_t k = 0;
            c->GetFieldData(1, record.data(), &k);
            keys.push_back(std::to_string(k));
        }
        return keys;
    };
    MakeTable();
    // The index without the unique key comes first: nothing of it may change before the
    // unique one refuses the record.
    Run("CREATE INDEX byN ON t (n)");
    Run("CREATE UNIQUE INDEX byS ON t (s)");
    for (const char* text : {"UPDATE t SET k = 20, n = 5 WHERE k = 10",
                             "UPDATE t SET s = 'c', n = 5 WHERE k = 10",
                             "UPDATE t SET n = 5, s = 'b' WHERE s = 'a'"}) {
        SCOPED_TRACE(text);
        // Inside the caller's transaction, which the refused statement leaves as it is: a rollback
        // would hide a half-written record.
        Run("START TRANSACTION");
        ExpectError([&] { Run(text); }, TARN_KEYVIOL, "");
        Run("COMMIT");
        // Every index still finds each record by its old key, and by no new one.
        EXPECT_EQ(Rows(), (std::vector<std::string>{"10:a:1", "20:b:-", "30:c:3"}));
        EXPECT_EQ(Select("SELECT k FROM t WHERE s = 'a'"), (std::vector<std::string>{"10"}));
        EXPECT_EQ(Select("SELECT k FROM t WHERE n = 1"), (std::vector<std::string>{"10"}));
        EXPECT_TRUE(Select("SELECT k FROM t WHERE n = 5").empty());
    }
    // A change of the unique key to a free value moves every index's entry.
    Run("UPDATE t SET s = 'z', n = 5 WHERE k = 10");
    EXPECT_EQ(Select("SELECT k FROM t WHERE s = 'z'"), (std::vector<std::string>{"10"}));
    EXPECT_EQ(Select("SELECT k FROM t WHERE n = 5"), (std::vector<std::string>{"10"}));
    EXPECT_TRUE(Select("SELECT k FROM t WHERE s = 'a'").empty());
}

TEST_F(StatementModifyTest, AbortedUpdateKeepsTheRowsOfTheLastIntermediateCommit) {
    constexpr int32_t kRows = 10000;
    MakeWideTable(kRows);
    const int32_t interval =
        std::min(Engine().Settings().MaxTableDataBufferSize * 2 / RecordSize("w"),
                 Engine().Settings().MaxTableDataBufferCount);
    // Records of 104 bytes commit every 630 rows (of 100 bytes, every 655).
    EXPECT_EQ(interval, 630);
    FSession->SetProgressSteps(100);
    TQueryStatement s(FDb);
    s.Prepare("UPDATE w SET n = 1");
    // At row 1,000 another process reads the table, then the update is aborted.
    struct Abort {
        std::string Folder;
        int32_t Seen = -1;
        static void At(void* data, uint16_t percent, bool& abort) {
            auto& self = *static_cast<Abort*>(data);
            if (percent < 10 || self.Seen >= 0) {
                return;
            }
            abort = true;
            const pid_t pid = fork();
            if (pid == 0) {
                FileRegistries().CloseAllFiles();
                int32_t count = -1;
                try {
                    TDataSession session;
                    session.SetPrivateDir(self.Folder);
                    TDataDirectory* db = session.OpenDataDir("db", self.Folder, false, false, false);
                    TDataCursor c(db, "w");
                    c.OpenCursor();
                    std::vector<uint8_t> record(static_cast<size_t>(c.GetRecordSize()));
                    count = 0;
                    c.SetToBegin();
                    while (c.GetNextRecord(record.data()) == TARN_NONE) {
                        int32_t v = 0;
                        count += c.GetFieldData(3, record.data(), &v) && v == 1 ? 1 : 0;
                    }
                } catch (...) {
                    count = -2;
                }
                // The count travels as the exit status, in units of 5 rows.
                _exit(count < 0 ? 255 : count / 5);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            self.Seen = WEXITSTATUS(status) * 5;
        }
    } abort{FFolder};
    s.SetQueryProgressCallback(&abort, &Abort::At);
    s.Execute();
    EXPECT_EQ(s.RowsAffected(), interval);
    EXPECT_EQ(CountWhere("w", 3, 1), interval);
    EXPECT_EQ(abort.Seen, interval / 5 * 5);
}

// The percentages an UPDATE reports: each row's share of the table rounded down, reported when
// it is at least the progress step above the last one reported, and 100 at the end.
TEST_F(StatementModifyTest, UpdateReportsEachProgressStepOnce) {
    constexpr int32_t kRows = 300;
    MakeWideTable(kRows);
    for (const uint16_t steps : {3, 7, 100}) {
        SCOPED_TRACE(steps);
        FSession->SetProgressSteps(steps);
        const int32_t step = 100 / steps;
        std::vector<uint16_t> expected;
        int32_t last = 0;
        for (int32_t done = 0; done < kRows; ++done) {
            const int32_t percent = done * 100 / kRows;
            if (percent >= last + step) {
                expected.push_back(static_cast<uint16_t>(percent));
                last = percent;
            }
        }
        if (last != 100) {
            expected.push_back(100);
        }
        struct TSeen {
            std::vector<uint16_t> Percents;
            static void At(void* data, uint16_t percent, bool&) {
                static_cast<TSeen*>(data)->Percents.push_back(percent);
            }
        } seen;
        TQueryStatement s(FDb);
        s.Prepare("UPDATE w SET n = n + 1");
        s.SetQueryProgressCallback(&seen, &TSeen::At);
        s.Execute();
        EXPECT_EQ(s.RowsAffected(), kRows);
        EXPECT_EQ(seen.Percents, expected);
    }
}

// A progress callback that changes the row the UPDATE's walk has just read, through another
// cursor of the process, leaves the walk a stale image of it: the write refuses it with 8708
// instead of writing over that change, and the rollback takes back both.
TEST_F(StatementModifyTest, RowChangedAfterTheWalkReadItIsRefused) {
    constexpr int32_t kRows = 100;
    MakeWideTable(kRows);
    FSession->SetProgressSteps(100);
    // At 10 % the walk of 100 records has just read record 11 (k = 11).
    struct Change {
        TDataDirectory* Db = nullptr;
        bool Written = false;
        static void At(void* data, uint16_t percent, bool&) {
            auto& self = *static_cast<Change*>(data);
            if (self.Written || percent != 10) {
                return;
            }
            TDataCursor c(self.Db, "w");
            c.OpenCursor();
            std::vector<uint8_t> probe(static_cast<size_t>(c.GetRecordSize()));
            std::vector<uint8_t> record(probe.size());
            c.InitRecord(probe.data());
            const int32_t k = 11;
            c.SetFieldData(1, probe.data(), &k);
            if (c.Find(false, probe.data(), 0, false, 0, record.data())) {
                const int32_t n = 7;
                c.SetFieldData(3, record.data(), &n);
                c.ModifyRecord(record.data());
                self.Written = true;
            }
            c.CloseCursor();
        }
    } change{FDb};
    TQueryStatement s(FDb);
    s.Prepare("UPDATE w SET n = n + 1");
    s.SetQueryProgressCallback(&change, &Change::At);
    int code = 0;
    try {
        s.Execute();
    } catch (const ETarnEngineError& e) {
        code = e.ErrorCode();
    }
    ASSERT_TRUE(change.Written);
    EXPECT_EQ(code, TARN_KEYORRECDELETED);
    EXPECT_EQ(CountWhere("w", 3, 0), kRows);
}

TEST_F(StatementModifyTest, UpdateInsideATransactionIsLeftToItsOwner) {
    MakeWideTable(300);
    Run("START TRANSACTION");
    EXPECT_EQ(Run("UPDATE w SET n = 2 WHERE k <= 250 COMMIT INTERVAL 100"), 250);
    EXPECT_TRUE(FDb->InTransaction());
    Run("ROLLBACK");
    // The intervals committed rows 1..200; the last 50 went with the rollback.
    EXPECT_EQ(CountWhere("w", 3, 2), 200);

    Run("START TRANSACTION");
    EXPECT_EQ(Run("UPDATE w SET n = 3"), 300);
    Run("ROLLBACK");
    EXPECT_EQ(CountWhere("w", 3, 3), 0);
}

TEST_F(StatementModifyTest, RecordLockedByAnotherProcessFailsTheUpdate) {
    MakeTable();
    TDataCursor holder(FDb, "t");
    holder.OpenCursor();
    holder.LockRecord(2);
    // Without a filter, and with one whose records the update locks in runs.
    for (const char* text : {"UPDATE t SET n = 5", "UPDATE t SET n = 5 WHERE k > 0"}) {
        SCOPED_TRACE(text);
        const int code = RunInChild(FFolder, [&](TDataDirectory& database) {
            TQueryStatement s(&database);
            s.Prepare(text);
            try {
                s.Execute();
                return 1;
            } catch (const ETarnEngineError& e) {
                return e.ErrorCode() == TARN_RECLOCKFAILED ? 0 : 2;
            }
        });
        EXPECT_EQ(code, 0);
    }
    holder.UnlockRecord(2);
    // The row changed before the locked one went with the rollback.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"10:a:1", "20:b:-", "30:c:3"}));
}

TEST_F(StatementModifyTest, LocksTakenAheadGoWithTheStatement) {
    MakeWideTable(300);
    TDataSession other;
    TDataCursor c(OpenInOtherSession(other), "w");
    c.OpenCursor();
    // One that runs to its end and one that fails on its first row (key 250 is taken).
    Run("UPDATE w SET n = 7 WHERE k > 10");
    ExpectError([&] { Run("UPDATE w SET k = 250 WHERE k > 100"); }, TARN_KEYVIOL, "");
    // Another session finds every record free again.
    c.LockTable();
    c.UnlockTable();
    EXPECT_EQ(CountWhere("w", 3, 7), 290);
}

TEST_F(StatementModifyTest, RecordsAnUpdateChangedStayLockedUntilItsOwnerCommits) {
    MakeWideTable(300);
    TDataSession other;
    TDataCursor c(OpenInOtherSession(other), "w");
    c.OpenCursor();
    Run("START TRANSACTION");
    // Most of these records are read under locks taken ahead and written without a second read.
    EXPECT_EQ(Run("UPDATE w SET n = n + 4 WHERE k > 10"), 290);
    EXPECT_EQ(Run("UPDATE w SET n = n + 1 WHERE k > 290"), 10);
    // Records are numbered as k: every changed one is held until the commit, the others are free.
    for (const int32_t k : {11, 12, 150, 291, 300}) {
        SCOPED_TRACE(k);
        ExpectError([&] { c.LockRecord(k); }, TARN_RECLOCKFAILED, "");
    }
    c.LockRecord(10);
    c.UnlockRecord(10);
    // Another process sees the same: 11, 12, 150, 291 and 300 held, 10 free.
    EXPECT_EQ(LockableElsewhere({11, 12, 150, 291, 300, 10}), 32u);
    Run("COMMIT");
    c.LockRecord(150);
    c.UnlockRecord(150);
    EXPECT_EQ(LockableElsewhere({11, 150, 300}), 7u);
    EXPECT_EQ(CountWhere("w", 3, 4), 280);
    EXPECT_EQ(CountWhere("w", 3, 5), 10);
}

// A progress callback may run anything between the walk's read and the write: a row after one
// asks its lock again, a row without one goes by the walk's answer; both keep their records
// locked until the commit.
TEST_F(StatementModifyTest, RecordsAnUpdateWithProgressCallbacksChangedStayLockedUntilCommit) {
    MakeWideTable(300);
    TDataSession other;
    TDataCursor c(OpenInOtherSession(other), "w");
    c.OpenCursor();
    FSession->SetProgressSteps(100);
    struct TCount {
        int32_t Calls = 0;
        static void At(void* data, uint16_t, bool&) { ++static_cast<TCount*>(data)->Calls; }
    } count;
    Run("START TRANSACTION");
    TQueryStatement s(FDb);
    s.Prepare("UPDATE w SET n = n + 4 WHERE k > 10");
    s.SetQueryProgressCallback(&count, &TCount::At);
    s.Execute();
    EXPECT_EQ(s.RowsAffected(), 290);
    EXPECT_GE(count.Calls, 90);
    EXPECT_LT(count.Calls, 290);
    EXPECT_EQ(LockableElsewhere({11, 12, 13, 150, 299, 300, 10}), 64u);
    Run("COMMIT");
    EXPECT_EQ(LockableElsewhere({11, 150, 300}), 7u);
    EXPECT_EQ(CountWhere("w", 3, 4), 290);
}

TEST_F(StatementModifyTest, ATriggerFindsEachRecordOfTheUpdateHeldWhileItIsWritten) {
    MakeWideTable(300);
    // Kinds 2 and 3: before and after an update.
    struct TSeen {
        int32_t Writes = 0;
        int32_t Held = 0;
        static void Hook(void* data, int kind, TEngineSession*, void* values) {
            auto& self = *static_cast<TSeen*>(data);
            const auto& v = *static_cast<const TRecordEventValues*>(values);
            if (kind == 2 || kind == 3) {
                ++self.Writes;
                self.Held += v.Cursor->RecordLocked(v.RecordNumber) ? 1 : 0;
            }
        }
    } seen;
    struct THookGuard {
        explicit THookGuard(TSeen& s) { Engine().SetTriggerHook(&s, &TSeen::Hook); }
        ~THookGuard() { Engine().SetTriggerHook(nullptr, nullptr); }
    };
    Run("START TRANSACTION");
    {
        THookGuard guard(seen);
        // Records the walk's run took ahead among them.
        EXPECT_EQ(Run("UPDATE w SET n = n + 4 WHERE k > 10"), 290);
    }
    EXPECT_EQ(seen.Writes, 580);
    EXPECT_EQ(seen.Held, 580);
    EXPECT_EQ(LockableElsewhere({11, 150, 300, 10}), 8u);
    Run("COMMIT");
    EXPECT_EQ(LockableElsewhere({11, 150, 300}), 7u);
    EXPECT_EQ(CountWhere("w", 3, 4), 290);
}

TEST_F(StatementModifyTest, RecordAFailedSetReachedStaysLockedUntilItsOwnerEnds) {
    MakeWideTable(300);
    TDataSession other;
    TDataCursor c(OpenInOtherSession(other), "w");
    c.OpenCursor();
    Run("START TRANSACTION");
    // The value no longer fits n from k = 215 on, a record the run took ahead of the walk.
    ExpectError([&] { Run("UPDATE w SET n = k * 10000000.0 WHERE k > 10"); }, TARN_SQLEXEC, "");
    for (const int32_t k : {11, 214, 215}) {
        SCOPED_TRACE(k);
        ExpectError([&] { c.LockRecord(k); }, TARN_RECLOCKFAILED, "");
    }
    // The rest of the run went with the statement.
    c.LockRecord(216);
    c.UnlockRecord(216);
    EXPECT_EQ(LockableElsewhere({214, 215, 216}), 4u);
    Run("ROLLBACK");
    c.LockRecord(215);
    c.UnlockRecord(215);
    EXPECT_EQ(CountWhere("w", 3, 0), 300);
}

TEST_F(StatementModifyTest, PlanListsTheTablesInvolved) {
    MakeTable();
    std::string plan;
    Run("DELETE FROM t WHERE k = 20", &plan);
    EXPECT_NE(plan.find("Tables Involved\r\n---------------\r\n\r\nt (t) table opened shared, "
                        "has 3 rows\r\n"),
              std::string::npos)
        << plan;
}

TEST_F(StatementModifyTest, UpdateAndDeleteReadFurtherTablesThroughTheirJoins) {
    MakeTable();
    Run("CREATE TABLE u (k INTEGER, m SMALLINT)");
    Run("INSERT INTO u VALUES (10, 5)");
    Run("INSERT INTO u VALUES (30, 7)");
    Run("INSERT INTO u VALUES (40, 9)");
    EXPECT_EQ(Run("UPDATE t SET n = u.m FROM t JOIN u ON t.k = u.k"), 2);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"10:a:5", "20:b:-", "30:c:7"}));
    EXPECT_EQ(Run("UPDATE t SET s = 'x' FROM t, u WHERE t.k = u.k AND u.m > 6"), 1);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"10:a:5", "20:b:-", "30:x:7"}));
    // The target's own condition filters it through its key; each change takes the record out
    // of that set and the walk goes on with the next joined record.
    EXPECT_EQ(Run("UPDATE t SET k = t.k + 1, n = u.m + 1 FROM t JOIN u ON t.k = u.k "
                  "WHERE t.k < 35"),
              2);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"11:a:6", "20:b:-", "31:x:8"}));
    EXPECT_EQ(Run("UPDATE t SET k = k - 1 WHERE k IN (11, 31)"), 2);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"10:a:6", "20:b:-", "30:x:8"}));
    EXPECT_EQ(Run("DELETE FROM t, u WHERE u.k = t.k"), 2);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"20:b:-"}));
    // A scan condition over both tables, and the refused RIGHT OUTER JOIN onto the target.
    Run("INSERT INTO t VALUES (40, 'd', 1)");
    std::string plan;
    EXPECT_EQ(Run("UPDATE t SET n = 0 FROM t, u WHERE t.k = u.k OR t.n = u.m", &plan), 1);
    EXPECT_NE(plan.find("Scan Expression Execution"), std::string::npos) << plan;
    EXPECT_EQ(Rows(), (std::vector<std::string>{"20:b:-", "40:d:0"}));
    ExpectError([&] { Run("DELETE FROM t RIGHT OUTER JOIN u ON t.k = u.k"); }, TARN_SQLPARSE,
                "u table cannot be the target of a RIGHT OUTER JOIN in DELETE SQL statement");
}

}  // namespace
}  // namespace tarn::testing
