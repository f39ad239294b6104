// Preparation and execution of the definition, maintenance, import/export and transaction
// statements on real tables, and the plan frame.

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engines/tarn/sql/sql_file_names.h"
#include "engines/tarn/sql/tests/statement_test_support.h"

namespace tarn::testing {
namespace {

// Adds helpers for looking at the real result of a statement. Each one opens its own cursor or
// file stream, so a check sees what the tables and files hold and not what an earlier cursor
// remembered.
class StatementExecutionTest : public StatementTest {
protected:
    // A cursor opened on a table of the database (closed and freed by the caller's scope).
    std::unique_ptr<TDataCursor> Open(const std::string& table) {
        auto c = std::make_unique<TDataCursor>(FDb, table);
        c->OpenCursor();
        return c;
    }
    std::vector<std::string> FieldNames(const std::string& table) {
        auto c = Open(table);
        std::vector<std::string> names;
        // Field positions run from 1 up to and including the count.
        for (int32_t i = 1; i <= c->GetFieldCount(); ++i) {
            names.push_back(c->FieldDescAt(i).Name);
        }
        return names;
    }
    void WriteFile(const std::string& name, const std::string& text) {
        // Binary mode keeps "\r\n" as written. The temporary stream closes at the end of this
        // statement, so the text is on file before an IMPORT opens it.
        std::ofstream(FFolder + name, std::ios::binary) << text;
    }
    std::string ReadFile(const std::string& name) {
        // A file that cannot be opened reads as an empty string, which then fails the caller's
        // comparison.
        std::ifstream in(FFolder + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    int64_t Count(const std::string& table) { return Open(table)->GetRecordCount(); }
};

// Builds the same table twice, once through SQL and once from a hand-filled definition, and
// compares the stored descriptors as bytes. A field attribute that the SQL side sets differently
// shows up even if no check names it.
TEST_F(StatementExecutionTest, CreateTableGivesTheDescriptorsOfTheSameDefinition) {
    Run("CREATE TABLE t (id INTEGER, name VARCHAR(20) NOT NULL DEFAULT 'x' CHARCASE UPPER, "
        "amount DECIMAL(10,2) MIN 0, PRIMARY KEY (id DESC) DESCRIPTION 'people' "
        "USER MAJOR VERSION 11 USER MINOR VERSION 1)");
    TCreateTableDef def;
    TFieldDescriptor id;
    id.Name = "id";
    id.DataType = kFieldInteger;
    id.FieldNumber = 1;
    TFieldDescriptor name;
    name.Name = "name";
    name.DataType = kFieldString;
    name.DeclaredSize = 20;
    name.Required = 1;
    name.DefaultValue = "x";
    name.CharCase = 2;
    name.FieldNumber = 2;
    TFieldDescriptor amount;
    amount.Name = "amount";
    // DECIMAL(10,2) becomes a BCD field with 2 decimals; the 10 is not entered in this definition,
    // and the descriptors must still match.
    amount.DataType = kFieldBCD;
    amount.Decimals = 2;
    amount.MinValue = "0";
    amount.FieldNumber = 3;
    def.Fields = {id, name, amount};
    // Slot 0 is the primary index. Its DESC column sets both the flag of that field and the flag
    // of the whole index.
    def.Indexes[0].FieldCount = 1;
    def.Indexes[0].FieldNumbers[0] = 1;
    def.Indexes[0].FieldDescending[0] = 1;
    def.Indexes[0].Descending = 1;
    def.Description = "people";
    def.UserMajor = 11;
    def.UserMinor = 1;
    TDataCursor direct(FDb, "u");
    direct.CreateTable(def);
    auto a = Open("t");
    auto b = Open("u");
    ASSERT_EQ(a->GetFieldCount(), b->GetFieldCount());
    for (int32_t i = 1; i <= a->GetFieldCount(); ++i) {
        // Zeroed buffers make bytes that WriteTo leaves alone compare equal instead of holding
        // stack leftovers.
        uint8_t x[768] = {};
        uint8_t y[768] = {};
        a->FieldDescAt(i).WriteTo(x);
        b->FieldDescAt(i).WriteTo(y);
        // Fields are compared over their first 480 bytes, the index below over 768. The streamed i
        // tells which field differs.
        EXPECT_EQ(std::vector<uint8_t>(x, x + 480), std::vector<uint8_t>(y, y + 480)) << i;
    }
    uint8_t x[768] = {};
    uint8_t y[768] = {};
    a->GetIndexDesc(0).WriteTo(x);
    b->GetIndexDesc(0).WriteTo(y);
    EXPECT_EQ(std::vector<uint8_t>(x, x + 768), std::vector<uint8_t>(y, y + 768));
    EXPECT_EQ(a->GetDescription(), "people");
    EXPECT_EQ(a->GetUserMajorVersion(), 11);
}

TEST_F(StatementExecutionTest, PrimaryIndexComesFromTheFirstKeyDefinition) {
    Run("CREATE TABLE plain (a INTEGER)");
    EXPECT_TRUE(Open("plain")->HasDefaultPrimaryIndex());
    // The first UNIQUE column takes the primary slot 0, and the second becomes a secondary index
    // named after its column. GetIndexCount leaves out the primary index, hence 1 and not 2.
    Run("CREATE TABLE keyed (a INTEGER UNIQUE, b INTEGER UNIQUE)");
    auto c = Open("keyed");
    EXPECT_FALSE(c->HasDefaultPrimaryIndex());
    EXPECT_EQ(c->GetIndexDesc(0).Unique, 1);
    EXPECT_EQ(c->GetIndexDesc(0).FieldNumbers[0], 1);
    EXPECT_EQ(c->GetIndexCount(), 1);
    EXPECT_EQ(c->GetIndexDesc(1).FieldNumbers[0], 2);
    EXPECT_EQ(c->GetIndexDesc(1).Name, "b");
    c.reset();
    // A PRIMARY KEY after a UNIQUE column becomes an unnamed secondary index, which the table
    // refuses (secondary indexes need a name); nothing is created.
    ExpectError([&] { Run("CREATE TABLE demoted (a INTEGER UNIQUE, b INTEGER, PRIMARY KEY (b))"); },
                10022, "");
    EXPECT_FALSE(FDb->TableExists("demoted", false, false));
    Run("CREATE TABLE ids (a INTEGER, PRIMARY KEY (recordid))");
    // The recordid key is no column of the table; it is stored under the field number 65535.
    EXPECT_EQ(Open("ids")->GetIndexDesc(0).FieldNumbers[0], 65535);
    ExpectError([&] { Run("CREATE TABLE bad (a INTEGER, PRIMARY KEY (nope))"); }, TARN_SQLPARSE,
                "Expected column name but instead found nope in CREATE TABLE SQL statement");
}

TEST_F(StatementExecutionTest, AlterTableActions) {
    Run("CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER)");
    // AT counts from 1, so d moves in front of a.
    Run("ALTER TABLE t ADD d VARCHAR(5) AT 1");
    EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"d", "a", "b", "c"}));
    {
        // A new column takes a number above every number the table had, so DROP c, ADD c never
        // hands the new c the old values.
        TQueryStatement s(FDb);
        // Prepare alone works out the new field list, so it can be examined before Execute touches
        // the table. The table has a, b, c and d with numbers up to 4; dropping c and adding two
        // columns leaves 5 fields, and the new ones get 5 and 6. AT 99 lies past the end and puts
        // e last.
        s.Prepare("ALTER TABLE t DROP c, ADD c INTEGER, ADD e INTEGER AT 99");
        const auto& descs = s.Query()->FFieldDescs;
        ASSERT_EQ(descs.size(), 5u);
        EXPECT_EQ(descs[3].Name, "c");
        EXPECT_EQ(descs[3].FieldNumber, 5);
        EXPECT_EQ(descs[4].Name, "e");
        EXPECT_EQ(descs[4].FieldNumber, 6);
        s.Execute();
    }
    EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"d", "a", "b", "c", "e"}));
    ExpectError([&] { Run("ALTER TABLE t ADD a INTEGER"); }, TARN_SQLPARSE,
                "Duplicate a column not allowed in ALTER TABLE SQL statement");
    Run("ALTER TABLE t ADD PRIMARY KEY (a)");
    ExpectError([&] { Run("ALTER TABLE t ADD PRIMARY KEY (b)"); }, TARN_SQLPARSE,
                "Cannot REDEFINE an existing primary index using the ADD keyword in ALTER TABLE "
                "SQL statement");
    // The drop is seen by the ADD that follows it in the same statement, so the check that refused
    // the previous ADD lets this one pass.
    Run("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (b)");
    // Indexes refer to a field by number and not by position. The order is d, a, b, so b is the
    // field at position 3, and its number is read from the descriptor.
    EXPECT_EQ(Open("t")->GetIndexDesc(0).FieldNumbers[0], Open("t")->FieldDescAt(3).FieldNumber);
    ExpectError([&] { Run("ALTER TABLE t DROP zz"); }, TARN_SQLPARSE,
                "Expected column name but instead found zz in ALTER TABLE SQL statement");
    // The IF forms are silent no-ops.
    const auto before = FieldNames("t");
    // Each action names something already there or missing: column a exists and zz does not. The
    // comparison with before at the end of the test shows that none of them had an effect.
    Run("ALTER TABLE t ADD IF NOT EXISTS a INTEGER, REDEFINE IF EXISTS zz INTEGER, "
        "DROP IF EXISTS zz");
    Run("ALTER TABLE IF EXISTS missing ADD x INTEGER");
    // A second name after the column renames it, so b becomes x in the same place.
    Run("ALTER TABLE t REDEFINE b x INTEGER");
    // Options not given keep the table's; given ones change it.
    Run("ALTER TABLE t DESCRIPTION 'altered' USER MINOR VERSION 7");
    {
        auto t = Open("t");
        EXPECT_EQ(t->GetDescription(), "altered");
        EXPECT_EQ(t->GetUserMinorVersion(), 7);
        // Only the description and the minor version were given; the major version and the index
        // page size must come through unchanged.
        EXPECT_EQ(t->GetUserMajorVersion(), 1);
        EXPECT_EQ(t->GetIndexPageSize(), 4096u);
    }
    // A REDEFINE that only moves a column changes nothing, so nothing is restructured.
    {
        TQueryStatement s(FDb);
        s.Prepare("ALTER TABLE t REDEFINE a AT 1");
        EXPECT_FALSE(s.Query()->FAlterChanged);
        s.Execute();
    }
    // The names may differ from the earlier list in the renamed column alone. Putting "b" back at
    // index 2 and comparing everything also proves that REDEFINE a AT 1 left a in its second
    // place.
    auto after = FieldNames("t");
    EXPECT_EQ(after[2], "x");
    after[2] = "b";
    EXPECT_EQ(after, before);
}

TEST_F(StatementExecutionTest, IfExistsAndIfNotExistsAreSilent) {
    Run("CREATE TABLE t (a INTEGER)");
    // The second definition has another column on purpose: finding a afterwards shows that the
    // existing table was neither replaced nor altered.
    Run("CREATE TABLE IF NOT EXISTS t (b INTEGER)");
    EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"a"}));
    ExpectError([&] { Run("CREATE TABLE t (b INTEGER)"); }, 13060, "");
    Run("CREATE INDEX i ON t (a)");
    Run("CREATE INDEX IF NOT EXISTS i ON t (a)");
    EXPECT_EQ(Open("t")->GetIndexCount(), 1);
    // The table was created without a primary key, so even this name counts as missing and the
    // statement passes quietly.
    Run("DROP INDEX IF EXISTS t.PRIMARY");
    Run("DROP INDEX IF EXISTS t.nope");
    Run("DROP INDEX t.i");
    EXPECT_EQ(Open("t")->GetIndexCount(), 0);
    // No table zz exists, and this test never writes a file f. With IF EXISTS the IMPORT must
    // still return without an error.
    for (const char* text :
         {"EMPTY TABLE IF EXISTS zz", "OPTIMIZE TABLE IF EXISTS zz", "VERIFY TABLE IF EXISTS zz",
          "REPAIR TABLE IF EXISTS zz", "UPGRADE TABLE IF EXISTS zz", "DROP TABLE IF EXISTS zz",
          "RENAME TABLE IF EXISTS zz TO yy", "DROP INDEX IF EXISTS zz.i",
          "EXPORT TABLE IF EXISTS zz TO f", "IMPORT TABLE IF EXISTS zz FROM f"}) {
        SCOPED_TRACE(text);
        EXPECT_NO_THROW(Run(text));
    }
    Run("RENAME TABLE t TO u");
    EXPECT_FALSE(FDb->TableExists("t", false, false));
    Run("DROP TABLE u");
    EXPECT_FALSE(FDb->TableExists("u", false, false));
}

TEST_F(StatementExecutionTest, MaintenanceStatementsReportCountsStepsAndLogLines) {
    Run("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
    WriteFile("in.txt", "1,x\r\n2,y\r\n3,z\r\n");
    // Run returns the number of affected rows, here the three imported lines.
    EXPECT_EQ(Run("IMPORT TABLE t FROM \"" + FFolder + "in.txt\""), 3);
    EXPECT_EQ(Run("OPTIMIZE TABLE t NOBACKUP"), 3);
    // One struct collects both kinds of callback output. The lambdas capture nothing and reach it
    // through the user pointer, so it has to stay alive until the statement has run.
    struct TLog {
        std::vector<std::string> Steps, Lines;
    } log;
    TQueryStatement verify(FDb);
    verify.SetStepProgressCallback(&log, [](void* u, const std::string& step, uint16_t) {
        static_cast<TLog*>(u)->Steps.push_back(step);
    });
    verify.SetLogCallback(&log, [](void* u, const std::string& text) {
        static_cast<TLog*>(u)->Lines.push_back(text);
    });
    verify.Prepare("VERIFY TABLE t");
    verify.Execute();
    EXPECT_FALSE(log.Steps.empty());
    EXPECT_FALSE(log.Lines.empty());
    // A fresh log keeps the lines of VERIFY from satisfying the checks on REPAIR.
    TLog repairLog;
    TQueryStatement repair(FDb);
    repair.SetStepProgressCallback(&repairLog, [](void* u, const std::string& step, uint16_t) {
        static_cast<TLog*>(u)->Steps.push_back(step);
    });
    repair.SetLogCallback(&repairLog, [](void* u, const std::string& text) {
        static_cast<TLog*>(u)->Lines.push_back(text);
    });
    repair.Prepare("REPAIR TABLE t FORCEINDEXREBUILD");
    repair.Execute();
    EXPECT_FALSE(repairLog.Steps.empty());
    EXPECT_FALSE(repairLog.Lines.empty());
    // Progress of OPTIMIZE reaches the statement's callback.
    std::vector<uint16_t> percents;
    TQueryStatement optimize(FDb);
    optimize.SetProgressCallback(&percents, [](void* u, uint16_t percent) {
        static_cast<std::vector<uint16_t>*>(u)->push_back(percent);
    });
    optimize.Prepare("OPTIMIZE TABLE t");
    optimize.Execute();
    // Must be an ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    // Still three rows, so the repair and both optimizations above lost none.
    EXPECT_EQ(Run("EMPTY TABLE t"), 3);
    EXPECT_EQ(Count("t"), 0);
}

TEST_F(StatementExecutionTest, IndexDefinitionsReachTheTable) {
    Run("CREATE TABLE t (a INTEGER, b VARCHAR(20), TEXT INDEX (b) STOP WORDS 'the of' "
        "INDEX PAGE SIZE 8192)");
    {
        auto c = Open("t");
        // The text index occupies the last index slot, apart from the numbered secondary indexes.
        EXPECT_EQ(c->GetIndexDesc(kIndexSlots - 1).FieldNumbers[0], 2);
        EXPECT_EQ(c->GetIndexPageSize(), 8192u);
    }
    // Two rows share a = 1, so a unique index on a has to give up exactly one of them.
    WriteFile("in.txt", "1,x\r\n1,y\r\n2,z\r\n");
    Run("IMPORT TABLE t FROM \"" + FFolder + "in.txt\"");
    // A unique index over duplicates asks the data-lost callback about each record it drops.
    struct TLost {
        std::vector<int> Causes;
        std::vector<std::string> Contexts;
    } lost;
    TQueryStatement s(FDb);
    s.SetDataLostCallback(&lost, [](void* u, uint8_t cause, const std::string& context,
                                    bool& continueOn, bool& stopAsking) {
        auto* l = static_cast<TLost*>(u);
        l->Causes.push_back(cause);
        l->Contexts.push_back(context);
        // Continuing lets the build go on without the record, and leaving stopAsking false means a
        // further loss would be asked about too. The single recorded cause therefore proves that
        // just one record was dropped.
        continueOn = true;
        stopAsking = false;
    });
    s.Prepare("CREATE UNIQUE NOCASE INDEX byA ON t (a DESC) COMPRESS FULL");
    s.Execute();
    EXPECT_EQ(lost.Causes, (std::vector<int>{1}));
    EXPECT_EQ(lost.Contexts, (std::vector<std::string>{"byA"}));
    auto c = Open("t");
    // The text index is not part of this count; only byA is.
    ASSERT_EQ(c->GetIndexCount(), 1);
    const TIndexDescriptor& d = c->GetIndexDesc(1);
    EXPECT_EQ(d.Name, "byA");
    EXPECT_EQ(d.Unique, 1);
    EXPECT_EQ(d.CaseInsensitive, 1);
    // COMPRESS FULL is stored as 3.
    EXPECT_EQ(d.Compression, 3);
    EXPECT_EQ(d.FieldDescending[0], 1);
    // Three rows were imported and one duplicate was dropped, which leaves 2.
    EXPECT_EQ(c->GetRecordCount(), 2);
    c.reset();
    ExpectError([&] { Run("CREATE INDEX byB ON t (nope)"); }, TARN_SQLPARSE,
                "Expected column name but instead found nope in CREATE INDEX SQL statement");
}

TEST_F(StatementExecutionTest, ParametersTakeTheirDescriptorsAndValues) {
    TQueryStatement s(FDb);
    // Parse is enough to collect the parameters. Table t does not exist in this test, and the
    // statement is never executed.
    s.Parse("DELETE FROM t WHERE a = ? AND b = ?");
    ASSERT_EQ(s.ParamCount(), 2);
    TFieldDescriptor d;
    d.DataType = kFieldInteger;
    d.DataSize = 4;
    d.Offset = 0;
    // A value starts at its Offset with a presence byte, where 0 means NULL, followed by the data.
    // Here that is 1 and then 42 as a four-byte little-endian integer.
    std::vector<uint8_t> buffer = {1, 42, 0, 0, 0};
    // Only as many parameters as descriptors are bound.
    s.BindParams({d}, buffer);
    EXPECT_EQ(s.Params()[0]->Get<int32_t>(), 42);
    EXPECT_FALSE(s.Params()[0]->IsNull);
    // The second parameter had no descriptor, so its data type is still 0.
    EXPECT_EQ(s.Params()[1]->DataType, 0);
    // A NULL value still takes its size and bytes.
    buffer[0] = 0;
    s.BindParams({d}, buffer);
    EXPECT_TRUE(s.Params()[0]->IsNull);
    EXPECT_EQ(s.Params()[0]->DataSize, 4);
    EXPECT_EQ(s.Params()[0]->Get<int32_t>(), 42);
}

TEST_F(StatementExecutionTest, ServerSessionsCheckTheStatementsRight) {
    Run("CREATE TABLE t (a INTEGER)");
    // Set after the CREATE TABLE, which therefore runs as an ordinary local statement and leaves
    // no entry among the asked rights.
    Engine().SetIsServer(true);
    // The server flag belongs to the engine object and would carry over into later tests. The
    // destructor clears it even when the test is left early.
    struct TReset {
        ~TReset() { Engine().SetIsServer(false); }
    } reset;
    struct TAsked {
        std::vector<int32_t> Rights;
        bool Grant = false;
    } asked;
    FSession->SetCheckRightCallback(&asked,
                                    [](void* u, const std::string&, int32_t right, bool& granted) {
                                        auto* a = static_cast<TAsked*>(u);
                                        a->Rights.push_back(right);
                                        granted = a->Grant;
                                    });
    // Grant is still false, so the statement is refused, but the request has already been
    // recorded.
    ExpectError([&] { Run("EMPTY TABLE t"); }, TARN_SQLEXEC, "");
    asked.Grant = true;
    Run("EMPTY TABLE t");
    Run("VERIFY TABLE t");
    // The entries are the refused EMPTY, the granted EMPTY and VERIFY: emptying asks for the
    // delete right, verifying for the maintenance right.
    EXPECT_EQ(asked.Rights, (std::vector<int32_t>{drDelete, drDelete, drMaintain}));
}

TEST_F(StatementExecutionTest, TransactionsNeedTheirState) {
    const std::string db = FDb->GetDatabaseName();
    ExpectError([&] { Run("COMMIT"); }, TARN_SQLEXEC,
                "No transaction in progress for " + db + " database");
    ExpectError([&] { Run("ROLLBACK WORK"); }, TARN_SQLEXEC,
                "No transaction in progress for " + db + " database");
    Run("START TRANSACTION");
    EXPECT_TRUE(FDb->InTransaction());
    // The refused second start must leave the first transaction open, or the ROLLBACK below would
    // fail with "No transaction in progress".
    ExpectError([&] { Run("START TRANSACTION"); }, TARN_SQLEXEC,
                "Transaction already in progress for " + db + " database");
    Run("ROLLBACK");
    EXPECT_FALSE(FDb->InTransaction());
    Run("CREATE TABLE t (a INTEGER)");
    Run("START TRANSACTION WITH t");
    Run("COMMIT WORK FLUSH");
    EXPECT_FALSE(FDb->InTransaction());
}

TEST_F(StatementExecutionTest, PlanHasItsHeaderAndFooterAndMasksPasswords) {
    std::string plan;
    Run("CREATE TABLE t (a INTEGER ENCRYPTED WITH 'secret')", &plan);
    // The password must not occur anywhere in the plan. Its six letters appear as eight asterisks,
    // so the mask does not give away the length either.
    EXPECT_EQ(plan.find("secret"), std::string::npos);
    const std::string equals(80, '=');
    // rfind with position 0 can match only at the very start, so a result of 0 means that the plan
    // begins with this header.
    EXPECT_EQ(plan.rfind(equals + "\r\nSQL statement (Executed with 4.28 Build 6)\r\n" + equals +
                             "\r\n\r\nCREATE TABLE t (a INTEGER ENCRYPTED WITH '********')\r\n\r\n",
                         0),
              0u)
        << plan;
    EXPECT_NE(plan.find(equals + "\r\n>>>>> 0 rows affected in "), std::string::npos);
    // The tail is the 10 characters of " seconds\r\n" plus 80 equals signs, which makes 90.
    EXPECT_EQ(plan.substr(plan.size() - 90), " seconds\r\n" + equals) << plan;
    // A line longer than 80 characters is wrapped inside its one entry.
    std::string longPlan;
    // The text up to the comma after the first INTEGER is 79 characters long, so the next column
    // name no longer fits and the break comes right after that comma.
    Run("CREATE TABLE long_table_name_number_one (first_column_with_a_long_name INTEGER, "
        "second_column_with_a_long_name INTEGER)",
        &longPlan);
    EXPECT_NE(longPlan.find("first_column_with_a_long_name INTEGER,\r\n"), std::string::npos)
        << longPlan;
    std::string none;
    TQueryStatement s(FDb);
    s.Prepare("DROP TABLE t");
    // With the third argument false no plan is written, and the string passed in stays empty.
    s.Execute({}, {}, false, none);
    EXPECT_EQ(none, "");
}

TEST_F(StatementExecutionTest, ImportAndExportRoundTripEveryFieldType) {
    Run("CREATE TABLE t (s VARCHAR(20), i INTEGER, si SMALLINT, w WORD, li LARGEINT, "
        "f FLOAT, m MONEY, d DECIMAL(10,2), b BOOLEAN, dt DATE, tm TIME, ts TIMESTAMP, "
        "me MEMO, g GUID, ai AUTOINC, c CHAR(4), by BYTES(2))");
    // The first row fills every type and puts a delimiter and doubled quotes inside quoted values.
    // The second row has 16 delimiters, so 17 fields, with only ai given. The third row separates
    // an empty quoted value from one that is simply absent.
    WriteFile("in.txt",
              "s;i;si;w;li;f;m;d;b;dt;tm;ts;me;g;ai;c;by\r\n"
              "\"a;b\";1;-2;3;40000000000;1,5;2,25;3,75;TRUE;31.12.2020;10:20:30.000 am;"
              "01.02.2021 11:12:13.000 pm;\"memo "
              "\"\"q\"\"\";{11111111-2222-3333-4444-555555555555};1;\"ab\";xy\r\n"
              ";;;;;;;;;;;;;;2;;\r\n"
              "\"\";0;0;0;0;0;0;0;FALSE;01.01.2000;00:00:00.000 am;01.01.2000 00:00:00.000 "
              "am;x;;3;\"abcd\";zz\r\n");
    // Import and export share these options, so exported text can be read back in. The decimal
    // comma needs another delimiter: with ',' between fields, 1,5 would be two values.
    const std::string options = " DELIMITER ';' WITH HEADERS DATE 'dd.mm.yyyy' DECIMAL ','";
    // The header line is not counted, so four lines give 3 rows.
    EXPECT_EQ(Run("IMPORT TABLE t FROM \"" + FFolder + "in.txt\"" + options), 3);
    EXPECT_EQ(Run("EXPORT TABLE t TO \"" + FFolder + "out.txt\"" + options), 3);
    const std::string out = ReadFile("out.txt");
    std::istringstream lines(out);
    std::string header, first, second, third;
    std::getline(lines, header);
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    // getline stops at the line feed and leaves the carriage return at the end of each line.
    for (std::string* l : {&header, &first, &second, &third}) {
        if (!l->empty() && l->back() == '\r') {
            l->pop_back();
        }
    }
    EXPECT_EQ(header.substr(0, 6), "s;i;si");
    EXPECT_NE(first.find("1,5"), std::string::npos) << first;
    EXPECT_NE(first.find("31.12.2020"), std::string::npos) << first;
    // This number needs more than 32 bits, so it shows that LARGEINT is not cut short on the way.
    EXPECT_NE(first.find("40000000000"), std::string::npos) << first;
    // NULL exports as nothing.
    EXPECT_EQ(second.substr(0, 3), ";;;") << second;
    // An empty quoted value is stored as NULL (a table keeps no empty strings) and comes back
    // as nothing as well.
    EXPECT_EQ(third.substr(0, 5), ";0;0;") << third;
    // Import back into a copy: the same text comes out again.
    Run("CREATE TABLE u (s VARCHAR(20), i INTEGER, si SMALLINT, w WORD, li LARGEINT, "
        "f FLOAT, m MONEY, d DECIMAL(10,2), b BOOLEAN, dt DATE, tm TIME, ts TIMESTAMP, "
        "me MEMO, g GUID, ai AUTOINC, c CHAR(4), by BYTES(2))");
    EXPECT_EQ(Run("IMPORT TABLE u FROM \"" + FFolder + "out.txt\"" + options), 3);
    EXPECT_EQ(Run("EXPORT TABLE u TO \"" + FFolder + "again.txt\"" + options), 3);
    // Comparing the whole files covers every type at once: whatever the first export wrote must
    // survive a second import and export unchanged.
    EXPECT_EQ(ReadFile("again.txt"), out);
    // COLUMNS picks and orders the fields.
    EXPECT_EQ(Run("EXPORT TABLE t TO \"" + FFolder + "cols.txt\" COLUMNS (i, s)"), 3);
    std::istringstream cols(ReadFile("cols.txt"));
    std::string line;
    std::getline(cols, line);
    EXPECT_EQ(line, "1,\"a;b\"\r");
}

TEST_F(StatementExecutionTest, ImportStopsAtAnExtraValueAndReportsTheRowsBefore) {
    Run("CREATE TABLE t (a INTEGER, b INTEGER)");
    // The third line has three values for two columns. The valid line after it must not be
    // imported either.
    WriteFile("in.txt", "1,2\r\n3,4\r\n5,6,7\r\n8,9\r\n");
    TQueryStatement s(FDb);
    s.Prepare("IMPORT TABLE t FROM \"" + FFolder + "in.txt\"");
    try {
        s.Execute();
        ADD_FAILURE() << "no error";
    } catch (const ETarnEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), TARN_IMPORTERROR);
        // Looks for a part of the message, so any text around it does not matter.
        EXPECT_NE(e.ErrorMessage().find("Invalid number of fields in import data"),
                  std::string::npos)
            << e.ErrorMessage();
    }
    // The statement object outlives the exception and still reports the two rows stored before the
    // bad line; they are not taken back.
    EXPECT_EQ(s.RowsAffected(), 2);
    EXPECT_EQ(Count("t"), 2);
}

TEST_F(StatementExecutionTest, DefinitionsBeyondTheSlotsAreRefusedInPreparation) {
    std::string columns;
    // Builds 1025 column definitions, c1 to c1025. The refusal must come before any table is
    // created, which the check for "wide" confirms.
    for (int i = 1; i <= 1025; ++i) {
        columns += (i > 1 ? ", c" : "c") + std::to_string(i) + " INTEGER";
    }
    ExpectError([&] { Run("CREATE TABLE wide (" + columns + ")"); }, TARN_FLDLIMIT, "");
    EXPECT_FALSE(FDb->TableExists("wide", false, false));
    std::string keys = "CREATE TABLE keys (a INTEGER UNIQUE";
    // Together with column a this makes 32 unique columns: the first would be the primary index
    // and the other 31 secondary ones.
    for (int i = 1; i <= 31; ++i) {
        keys += ", k" + std::to_string(i) + " INTEGER UNIQUE";
    }
    ExpectError([&] { Run(keys + ")"); }, TARN_INDEXLIMIT, "");
    EXPECT_FALSE(FDb->TableExists("keys", false, false));
}

TEST_F(StatementExecutionTest, RemoteClientsReachOnlyTheConfiguredFolder) {
    Run("CREATE TABLE t (a INTEGER)");
    WriteFile("in.txt", "1\r\n2\r\n");
    Engine().SetIsServer(true);
    // Both settings reach beyond this test, so the destructor puts them back however the test
    // ends.
    struct TReset {
        ~TReset() {
            Engine().SetIsServer(false);
            SetStatementFileFolder("");
        }
    } reset;
    // Every right is granted, so the refusals below come from the rules for file names and not
    // from missing rights.
    FSession->SetCheckRightCallback(
        nullptr, [](void*, const std::string&, int32_t, bool& granted) { granted = true; });
    // Without a configured folder even a plain file name is refused.
    ExpectError([&] { Run("IMPORT TABLE t FROM \"in.txt\""); }, TARN_SQLEXEC,
                "Import and export files are not available to remote clients");
    SetStatementFileFolder(FFolder);
    // Covers an absolute path, a step up with backslashes, a path that enters a folder and then
    // climbs two levels, and a drive letter in brackets. All are refused although a folder is now
    // configured.
    for (const char* name :
         {"\"/etc/passwd\"", "\"..\\in.txt\"", "\"a\\..\\..\\x\"", "[c:\\x.txt]"}) {
        SCOPED_TRACE(name);
        ExpectError([&] { Run(std::string("IMPORT TABLE t FROM ") + name); }, TARN_SQLEXEC, "");
    }
    // A bare name is looked up in the configured folder, where in.txt holds two lines.
    EXPECT_EQ(Run("IMPORT TABLE t FROM \"in.txt\""), 2);
}

TEST_F(StatementExecutionTest, BlobParametersTravelByHandle) {
    Run("CREATE TABLE t (a INTEGER)");
    TQueryStatement s(FDb);
    s.Prepare("DROP TABLE IF EXISTS zz");
    // Parameters are bound to the nodes of a parsed text; a DELETE with a parameter parses and
    // records its node even while its preparation is refused.
    s.Parse("DELETE FROM t WHERE a = ?");
    ASSERT_EQ(s.Params().size(), 1u);
    // The blob object must stay alive while its handle is in use, since binding looks the text up
    // through the handle.
    TStatementBlob blob(std::vector<uint8_t>{'h', 'i'});
    TFieldDescriptor d;
    d.DataType = kFieldBlob;
    d.SubType = kSubtypeMemo;
    d.Offset = 0;
    // A BLOB parameter takes 9 bytes from its Offset: one presence byte, four bytes of length and
    // four bytes of handle.
    std::vector<uint8_t> buffer(9, 0);
    buffer[0] = 1;
    uint32_t length = 2;
    uint32_t handle = blob.Handle();
    std::memcpy(buffer.data() + 1, &length, 4);
    std::memcpy(buffer.data() + 5, &handle, 4);
    s.BindParams({d}, buffer);
    EXPECT_EQ(s.Params()[0]->AsText(), "hi");
    // The size is one more than the two bytes of text.
    EXPECT_EQ(s.Params()[0]->DataSize, 3);
    EXPECT_FALSE(s.Params()[0]->IsNull);
    // A value that is no live blob's handle (an address, a stale handle) is refused.
    for (uint32_t bad : {uint32_t{0x12345678}, uint32_t{0}}) {
        std::memcpy(buffer.data() + 5, &bad, 4);
        ExpectError([&] { s.BindParams({d}, buffer); }, TARN_SQLEXEC, "Invalid BLOB parameter");
    }
    // Starting at 5, the 9 bytes of the value would reach to 14 in a buffer of 9. That is reported
    // as invalid data and not as a bad handle.
    d.Offset = 5;
    ExpectError([&] { s.BindParams({d}, buffer); }, TARN_SQLEXEC, "Invalid parameter data");
}

}  // namespace
}  // namespace tarn::testing
