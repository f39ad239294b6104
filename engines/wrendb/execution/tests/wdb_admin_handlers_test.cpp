// The administrative statements from SQL to the arguments the session and the database get: a
// recording session and database stand in for the operations, the log is the session's.

#include "engines/wrendb/execution/wdb_admin_handlers.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/wrendb/execution/tests/execution_test_support.h"
#include "engines/wrendb/execution/tests/table_definition_support.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_table_managers.h"
#include "engines/wrendb/storage/wdb_index_key.h"
#include "engines/wrendb/storage/wdb_index_navigator.h"
#include "engines/wrendb/storage/wdb_rowset_manager.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using platform::text::U8;
using testing::Raised;

// Brackets make an empty list visible: no names give "[]", and t1 and t2 give "[t1,t2]". The comma
// depends on the text so far, so an empty first name would leave no trace.
std::string Join(const std::vector<std::u16string>& names) {
    std::string text;
    for (const std::u16string& name : names) {
        text += (text.empty() ? "" : ",") + U8(name);
    }
    return "[" + text + "]";
}

// One letter per flag, so that several can be written together and read by position, as in "TFF".
std::string Flag(bool value) { return value ? "T" : "F"; }

// Records every call as one line; Fail makes the next call raise 1300.
class Recorder : public TWDBAdministrationOperations, public TWDBDatabaseAdministration {
public:
    std::vector<std::string> Calls;
    // Stays in force until a test clears it, so two statements in a row both fail while it is set.
    bool Fail = false;
    // What VerifyTable returns. RepairTable has no such switch and reports success whenever it
    // does not raise.
    bool Verified = true;

    // The call is recorded before the failure is raised, so a failed call still counts in Calls.
    // Tests rely on this to see how far a statement got before it stopped.
    void Add(std::string call) {
        Calls.push_back(std::move(call));
        if (Fail) {
            // The text is the same whichever call fails: "Error backing up the database d (full)".
            // Log checks for grants, verifies and transfers therefore all expect this backup
            // message.
            RaiseWDBError(1300, u"Error backing up the %s %s (%s)", {u"database", u"d", u"full"});
        }
    }
    // Session side.
    void GrantPrivileges(std::u16string_view grantee, std::u16string_view object,
                         int32_t privilege, int32_t kind) override {
        // Grantee, object, privilege number, object kind: "session grant u1 d 8 0" is BACKUP on a
        // database for u1, and a store has kind 1.
        Add("session grant " + U8(grantee) + " " + U8(object) + " " +
            std::to_string(privilege) + " " + std::to_string(kind));
    }
    void RevokePrivileges(std::u16string_view grantee, std::u16string_view object,
                          int32_t privilege, int32_t kind) override {
        Add("session revoke " + U8(grantee) + " " + U8(object) + " " +
            std::to_string(privilege) + " " + std::to_string(kind));
    }
    void GrantRoles(std::u16string_view user, std::u16string_view role) override {
        // The role is written ahead of the user, the reverse of the parameter order, so the line
        // reads like the SQL: "grant role Public u1".
        Add("grant role " + U8(role) + " " + U8(user));
    }
    void RevokeRoles(std::u16string_view user, std::u16string_view role) override {
        Add("revoke role " + U8(role) + " " + U8(user));
    }
    void BackupDatabase(std::u16string_view db, std::u16string_view backup,
                        std::u16string_view store, const std::vector<std::u16string>& tables,
                        std::u16string_view description, int32_t compression, bool catalog,
                        bool only, bool published) override {
        // The last three letters are catalog, only and published. A plain BACKUP gives "FFT":
        // published updates are included unless the statement excludes them. The description is
        // quoted so that an empty one shows as ''.
        Add("backup " + U8(db) + " " + U8(backup) + " " + U8(store) + " " + Join(tables) + " '" +
            U8(description) + "' " + std::to_string(compression) + " " + Flag(catalog) +
            Flag(only) + Flag(published));
    }
    void RestoreDatabase(std::u16string_view db, std::u16string_view backup,
                         std::u16string_view store, const std::vector<std::u16string>& tables,
                         bool catalog, bool only, bool reset) override {
        // The letters are catalog, only and reset: INCLUDE CATALOG ONLY gives "TTF", while INCLUDE
        // CATALOG RESET PUBLISHED TABLES gives "TFT".
        Add("restore " + U8(db) + " " + U8(backup) + " " + U8(store) + " " + Join(tables) + " " +
            Flag(catalog) + Flag(only) + Flag(reset));
    }
    void PublishDatabase(std::u16string_view db, const std::vector<std::u16string>& tables,
                         int32_t granularity) override {
        // The trailing number is the granularity: 1 for BY ROW and 0 when the statement names
        // none.
        Add("publish " + U8(db) + " " + Join(tables) + " " + std::to_string(granularity));
    }
    void UnpublishDatabase(std::u16string_view db,
                           const std::vector<std::u16string>& tables) override {
        Add("unpublish " + U8(db) + " " + Join(tables));
    }
    void SaveUpdates(std::u16string_view db, std::u16string_view name, std::u16string_view store,
                     const std::vector<std::u16string>& tables, std::u16string_view description,
                     int32_t compression, bool ifNotEmpty) override {
        Add("save " + U8(db) + " " + U8(name) + " " + U8(store) + " " + Join(tables) + " '" +
            U8(description) + "' " + std::to_string(compression) + " " + Flag(ifNotEmpty));
    }
    void LoadUpdates(std::u16string_view db, std::u16string_view name, std::u16string_view store,
                     const std::vector<std::u16string>& tables, bool ignoreMissing) override {
        Add("load " + U8(db) + " " + U8(name) + " " + U8(store) + " " + Join(tables) + " " +
            Flag(ignoreMissing));
    }
    void CompareDatabase(std::u16string_view db, std::u16string_view other,
                         char16_t terminator) override {
        Add("compare " + U8(db) + " " + U8(other) + " " + U8(std::u16string(1, terminator)));
    }
    void SetBackupsStore(std::u16string_view name) override { Add("backups " + U8(name)); }
    void SetUpdatesStore(std::u16string_view name) override { Add("updates " + U8(name)); }
    void SetFilesStore(std::u16string_view name) override { Add("files " + U8(name)); }
    void SetMigrator(std::u16string_view name) override { Add("migrator " + U8(name)); }
    void SetInformationCollation(std::u16string_view name) override {
        Add("collation '" + U8(name) + "'");
    }
    void CopyStoreFile(std::u16string_view store, std::u16string_view file,
                       std::u16string_view target, std::u16string_view newFile) override {
        // The target store is quoted because it can be empty: without a second IN STORE the
        // handler passes an empty name, not the source store's.
        Add("copy " + U8(store) + " " + U8(file) + " '" + U8(target) + "' " + U8(newFile));
    }
    void RenameStoreFile(std::u16string_view store, std::u16string_view file,
                         std::u16string_view newFile) override {
        Add("rename " + U8(store) + " " + U8(file) + " " + U8(newFile));
    }
    void DeleteStoreFile(std::u16string_view store, std::u16string_view file) override {
        Add("delete " + U8(store) + " " + U8(file));
    }
    void DisconnectServerSession(int32_t id) override { Add("disconnect " + std::to_string(id)); }
    void RemoveServerSession(int32_t id) override { Add("remove " + std::to_string(id)); }
    void ResetStatistics() override { Add("reset statistics"); }
    // Database side (its grants share the session's recording).
    void EmptyTable(std::u16string_view table, bool ignore) override {
        Add("empty " + U8(table) + " " + Flag(ignore));
    }
    void OptimizeTable(std::u16string_view table, std::u16string_view index) override {
        Add("optimize " + U8(table) + " '" + U8(index) + "'");
    }
    bool RepairTable(std::u16string_view table, bool structureOnly) override {
        Add("repair " + U8(table) + " " + Flag(structureOnly));
        return true;
    }
    bool VerifyTable(std::u16string_view table, bool structureOnly) override {
        Add("verify " + U8(table) + " " + Flag(structureOnly));
        return Verified;
    }
    void ImportTable(const TWDBTransferOptions& o) override { Add("import " + Transfer(o)); }
    void ExportTable(const TWDBTransferOptions& o) override { Add("export " + Transfer(o)); }
    void MigrateDatabase(std::u16string_view migrator, TWDBExprToken* usingList,
                         bool withData) override {
        // The list is dereferenced unchecked, so the handler must pass one even when the statement
        // has no USING; it then holds 0 items.
        Add("migrate " + U8(migrator) + " " + std::to_string(usingList->ItemCount()) + " " +
            Flag(withData));
    }

public:
    // Writes the options in one fixed order, so a single string comparison covers them all. An
    // unqualified table shows as ".t" because its schema is empty, and the delimiter and quote
    // characters stand together, as in ";|".
    static std::string Transfer(const TWDBTransferOptions& o) {
        auto c = [](char16_t ch) { return U8(std::u16string(1, ch)); };
        return U8(o.Schema) + "." + U8(o.Table) + " " + U8(o.FileName) + " " + U8(o.StoreName) +
               " " + Join(o.Columns) + " " + std::to_string(o.Format) + " " +
               std::to_string(o.Encoding) + " " + c(o.Delimiter) + c(o.Quote) + " " +
               U8(o.DateFormat) + " " + U8(o.TimeFormat) + " " + U8(o.AmText) + " " +
               U8(o.PmText) + " " + c(o.DecimalChar) + " " + U8(o.TrueText) + " " +
               U8(o.FalseText) + " " + Flag(o.Headers) + " " + std::to_string(o.MaxRows);
    }
};

// Adds to the session the two things these handlers ask of it: the administrative operations, and
// the opening of another database by name.
class RecordingSession : public testing::ExecutionSession {
public:
    using testing::ExecutionSession::ExecutionSession;
    TWDBAdministrationOperations& AdministrationOperations() override { return Operations; }
    TWDBDatabaseManager* OpenDatabase(std::u16string_view name) override {
        Opened.push_back(U8(name));
        // Null until a test sets Other. The database stays the test's own and must outlive the
        // statements that open it.
        return Other;
    }
    Recorder Operations;
    std::vector<std::string> Opened;
    TWDBDatabaseManager* Other = nullptr;
};

// Builds its own session and database in place of ExecutionFixture's, because both have to be the
// recording kinds. A test runs SQL through Run and then compares three results: the recorded
// calls, the filtered log and the statement's result flag.
class AdminHandlersTest : public ::testing::Test, public testing::StorageFixture {
protected:
    AdminHandlersTest() {
        auto table = Catalog.NewTable(u"t");
        table->AddRowIDColumn();
        table->AddColumn(u"K", TWDBDataType::Integer);
        Catalog.AddTable(std::move(table));
    }
    // Statements are closed and deleted in this body, before the members are destroyed, so the
    // database and session they were prepared on still exist.
    ~AdminHandlersTest() override {
        for (TWDBLocalStatementManager* statement : Statements) {
            statement->Close();
            delete statement;
        }
    }
    void Run(std::u16string_view sql) {
        auto* statement = static_cast<TWDBLocalStatementManager*>(Database.PrepareStatement(sql));
        // Stored before Execute, so a statement that raises is still freed by the destructor and
        // is still the one StatementResult looks at.
        Statements.push_back(statement);
        // The caller owns the cursor, which is freed at the end of Run; a unique_ptr also accepts
        // the null of a statement without one.
        std::unique_ptr<TWDBCursor> cursor(statement->Execute());
    }
    // Reads the statement run last, so at least one Run must have come before.
    bool StatementResult() const { return Statements.back()->ExecutionFlag(); }
    std::vector<std::string> Logged() const {
        std::vector<std::string> lines;
        for (const testing::LogRecord& record : Session.Logged) {
            // Records under the general execute-statement code are left out, which leaves those
            // the administrative handlers add. A line reads request code, error code, text, as in
            // "6 0 Server Session Disconnected: 5".
            if (record.RequestCode != kRequestExecuteStatement) {
                lines.push_back(std::to_string(record.RequestCode) + " " +
                                std::to_string(record.ErrorCode) + " " + record.Text);
            }
        }
        return lines;
    }

    // The catalog comes first because the session takes its configuration and the database takes
    // its catalog; destruction then runs from the database back.
    testing::TestCatalog Catalog;
    RecordingSession Session{Catalog.Config};
    struct TDatabase : testing::ExecutionDatabase {
        using testing::ExecutionDatabase::ExecutionDatabase;
        TWDBDatabaseAdministration* DatabaseAdministration() override { return Administration; }
        // Where this stays null, table statements work on the database's own tables, as the
        // maintenance and table grant tests need. Set to a Recorder, it receives the calls
        // instead.
        TWDBDatabaseAdministration* Administration = nullptr;
    };
    TDatabase Database{Session, Catalog.Catalog, *Engine, StorageFixture::Database,
                       Folder.Path() + "/Test.WDBLck"};
    // Owned through raw pointers and freed in the destructor, not at the end of Run, so the result
    // flag can still be read after the statement has finished.
    std::vector<TWDBLocalStatementManager*> Statements;
};

TEST_F(AdminHandlersTest, SessionStatementsPassTheirSlotsInOrder) {
    struct Case {
        const char16_t* Sql;
        const char* Call;
    };
    // The object's kind travels as a number: ALL PRIVILEGES on a database arrives as one
    // privilege, 11, with kind 0, and BACKUP on a store as 8 with kind 1. COMPARE passes a single
    // terminator character: '!' when none is given, and the first of ';;' otherwise.
    const Case cases[] = {
        {u"GRANT ALL PRIVILEGES ON DATABASE d TO r", "session grant r d 11 0"},
        {u"REVOKE BACKUP ON STORE s FROM r", "session revoke r s 8 1"},
        {u"COMPARE DATABASE a TO b", "compare a b !"},
        {u"COMPARE DATABASE a TO b STATEMENT TERM CHAR ';;'", "compare a b ;"},
        {u"SET BACKUPS STORE TO s", "backups s"},
        {u"SET UPDATES STORE TO s", "updates s"},
        {u"SET FILES STORE TO s", "files s"},
        {u"SET MIGRATOR TO m USING x = 1", "migrator m"},
        {u"SET INFORMATION COLLATE TO", "collation ''"},
        {u"COPY FILE \"a.txt\" IN STORE s TO \"b.txt\"", "copy s a.txt '' b.txt"},
        {u"COPY FILE \"a.txt\" IN STORE s TO \"b.txt\" IN STORE s2", "copy s a.txt 's2' b.txt"},
        {u"RENAME FILE \"a.txt\" IN STORE s TO \"b.txt\"", "rename s a.txt b.txt"},
        {u"DELETE FILE \"../x\" FROM STORE s", "delete s ../x"},
        {u"RESET SERVER SESSION STATISTICS 3", "reset statistics"},
    };
    for (const Case& c : cases) {
        Session.Operations.Calls.clear();
        Run(c.Sql);
        // Stops the test when the count is wrong, since the next line reads element 0.
        ASSERT_EQ(Session.Operations.Calls.size(), 1u) << U8(c.Sql);
        EXPECT_EQ(Session.Operations.Calls[0], c.Call) << U8(c.Sql);
    }
    // The log is not cleared between the cases, so this covers the whole table: none of these
    // statements writes a record of its own when it succeeds.
    EXPECT_EQ(Logged(), std::vector<std::string>{});
}

TEST_F(AdminHandlersTest, GrantsAreMadeOnePrivilegeAndGranteeAtATime) {
    Run(u"GRANT SELECT, BACKUP ON DATABASE d TO u1, u2");
    // Privileges form the outer loop and grantees the inner one: SELECT (0) goes to u1 and u2
    // before BACKUP (8) goes to either. Role grants below follow the same order.
    EXPECT_EQ(Session.Operations.Calls,
              (std::vector<std::string>{"session grant u1 d 0 0", "session grant u2 d 0 0",
                                        "session grant u1 d 8 0", "session grant u2 d 8 0"}));
    Session.Operations.Calls.clear();
    Run(u"GRANT Administrators, Public TO u1, u2");
    EXPECT_EQ(Session.Operations.Calls,
              (std::vector<std::string>{"grant role Administrators u1", "grant role Administrators u2",
                                        "grant role Public u1", "grant role Public u2"}));
    // The first failure stops the statement: one error record under GRANT's request code.
    Session.Operations.Calls.clear();
    Session.Operations.Fail = true;
    EXPECT_EQ(Raised([&] { Run(u"GRANT SELECT ON DATABASE d TO u1, u2"); }).first, 1300);
    // Two grantees were named, but only the first was tried: the recorder notes a call before it
    // raises, so a second attempt would show here.
    EXPECT_EQ(Session.Operations.Calls.size(), 1u);
    ASSERT_EQ(Logged().size(), 1u);
    EXPECT_EQ(Logged()[0], "80 1300 Error backing up the database d (full)");
}

TEST_F(AdminHandlersTest, ServerSessionStatementsAreLogged) {
    Run(u"DISCONNECT SERVER SESSION 5");
    Run(u"REMOVE SERVER SESSION 3");
    EXPECT_EQ(Session.Operations.Calls, (std::vector<std::string>{"disconnect 5", "remove 3"}));
    Session.Operations.Fail = true;
    EXPECT_NE(Raised([&] { Run(u"DISCONNECT SERVER SESSION 7"); }).first, 0);
    // The log runs through all three statements. The failed one leaves its error under the same
    // code 6 and no "Disconnected" line, so the success record must be written after the operation
    // returns.
    EXPECT_EQ(Logged(), (std::vector<std::string>{
                            "6 0 Server Session Disconnected: 5", "7 0 Server Session Removed: 3",
                            "6 1300 Error backing up the database d (full)"}));
}

TEST_F(AdminHandlersTest, TableStatementsReachTheDatabaseAndSetTheStatementResult) {
    Recorder database;
    Database.Administration = &database;
    Run(u"EMPTY TABLE t IGNORE CONSTRAINTS");
    Run(u"OPTIMIZE TABLE t");
    Run(u"REPAIR TABLE t STRUCTURE ONLY STATISTICS");
    // The flag comes from the return value of RepairTable, which the recorder always answers with
    // true; for VERIFY it follows Verified.
    EXPECT_TRUE(StatementResult());
    Run(u"VERIFY TABLE t");
    EXPECT_TRUE(StatementResult());
    database.Verified = false;
    Run(u"VERIFY TABLE t STRUCTURE ONLY");
    EXPECT_FALSE(StatementResult());
    Run(u"MIGRATE DATABASE FROM m USING a = 1, b = 'x' WITH DATA");
    Run(u"MIGRATE DATABASE FROM m WITH NO DATA");
    // STRUCTURE ONLY turns the flag to T for both REPAIR and VERIFY, and OPTIMIZE without USING
    // passes an empty index name. The number after migrate counts the USING items: two, then none.
    EXPECT_EQ(database.Calls,
              (std::vector<std::string>{"empty t T", "optimize t ''", "repair t T", "verify t F",
                                        "verify t T", "migrate m 2 T", "migrate m 0 F"}));
    database.Fail = true;
    EXPECT_EQ(Raised([&] { Run(u"OPTIMIZE TABLE t"); }).first, 1300);
    EXPECT_EQ(Raised([&] { Run(u"VERIFY TABLE t"); }).first, 1300);
    // The seven earlier statements succeeded and left no records, so just the two failures appear,
    // under 125 for OPTIMIZE and 119 for VERIFY.
    EXPECT_EQ(Logged(), (std::vector<std::string>{
                            "125 1300 Error backing up the database d (full)",
                            "119 1300 Error backing up the database d (full)"}));
}

TEST_F(AdminHandlersTest, ExportAndImportPassTheirOptionsWithDefaults) {
    Recorder database;
    Database.Administration = &database;
    // Names no options at all, so the line expected for it shows each default, such as a comma and
    // a double quote, and -1 for both the encoding and the row limit.
    Run(u"EXPORT TABLE t TO \"f.csv\" IN STORE s");
    Run(u"IMPORT TABLE t FROM \"f.csv\" IN STORE s (K) FORMAT DELIMITED ENCODING UNICODE "
        u"DELIMITER CHAR ';' QUOTE CHAR '|' DATE FORMAT 'dd/mm/yyyy' TIME FORMAT 'hh:mm' "
        u"DECIMAL CHAR ',' BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N' USE HEADERS MAX ROWS 10");
    Run(u"EXPORT TABLE t TO \"f.xml\" IN STORE s FORMAT XML TIME FORMAT 'hh:mm ampm' AM LITERAL "
        u"'a' PM LITERAL 'p' INCLUDE HEADERS");
    // Between the columns and the delimiter stand format and encoding: DELIMITED is 0 and XML is
    // 1, and UNICODE turns the encoding from -1 to 1. INCLUDE HEADERS on export and USE HEADERS on
    // import set the same flag.
    EXPECT_EQ(database.Calls,
              (std::vector<std::string>{
                  "export .t f.csv s [] 0 -1 ,\" yyyy-mm-dd hh:mm:ss.zzz AM PM . TRUE FALSE F -1",
                  "import .t f.csv s [K] 0 1 ;| dd/mm/yyyy hh:mm AM PM , Y N T 10",
                  "export .t f.xml s [] 1 -1 ,\" yyyy-mm-dd hh:mm ampm a p . TRUE FALSE T -1"}));
}

TEST_F(AdminHandlersTest, ATransferInAnotherDatabaseOpensItAndRestoresTheDefault) {
    testing::TestCatalog otherCatalog;
    auto table = otherCatalog.NewTable(u"t");
    table->AddRowIDColumn();
    otherCatalog.AddTable(std::move(table));
    struct TOther : testing::ExecutionDatabase {
        using testing::ExecutionDatabase::ExecutionDatabase;
        TWDBDatabaseAdministration* DatabaseAdministration() override { return &Operations; }
        // Counts instead of closing, so the database stays usable for the second transfer. The
        // base destructor calls its own Close, which does the actual closing and is not counted.
        void Close() override {
            ++Closes;
        }
        Recorder Operations;
        int Closes = 0;
    };
    // Shares the engine and storage with the default database but has its own catalog and lock
    // file. The catalog is declared earlier, so it outlives this database.
    TOther other(Session, otherCatalog.Catalog, *Engine, StorageFixture::Database,
                 Folder.Path() + "/Other.WDBLck");
    Session.Other = &other;
    Recorder database;
    Database.Administration = &database;
    Run(u"EXPORT TABLE db2.t TO \"f\" IN STORE s");
    EXPECT_EQ(Session.Opened, std::vector<std::string>{"db2"});
    EXPECT_EQ(other.Operations.Calls.size(), 1u);
    // The default database's recorder stays empty: the qualifier db2 sent the whole transfer to
    // the database the session opened.
    EXPECT_TRUE(database.Calls.empty());
    EXPECT_EQ(other.Closes, 1);
    // A failing transfer closes it too and is logged under its request code.
    other.Operations.Fail = true;
    EXPECT_EQ(Raised([&] { Run(u"IMPORT TABLE db2.t FROM \"f\" IN STORE s"); }).first, 1300);
    // The count rises from 1 to 2 although the import raised, so the close must also happen on the
    // error path.
    EXPECT_EQ(other.Closes, 2);
    EXPECT_EQ(Logged(), std::vector<std::string>{"126 1300 Error backing up the database d (full)"});
    // The default database is current again.
    Run(u"EXPORT TABLE t TO \"f\" IN STORE s");
    // Runs after the failed import, so it shows the default is restored on that path too. The
    // export succeeds because Fail was set on the other recorder, not on this one.
    EXPECT_EQ(database.Calls.size(), 1u);
}

TEST_F(AdminHandlersTest, BackupFamilyPassesArgumentsAndLogsWhatWasDone) {
    struct Case {
        const char16_t* Sql;
        const char* Call;
        const char* Log;
    };
    // The published flag and its log text run opposite ways: EXCLUDE PUBLISHED UPDATES passes F
    // and logs "Excluded: Yes". An empty description leaves two spaces before "Compression:",
    // compression defaults to 6, and an empty table list is logged as "All Tables".
    const Case cases[] = {
        {u"BACKUP DATABASE d AS b TO STORE s", "backup d b s [] '' 6 FFT",
         "51 0 Database: d Backup Name: b Destination: s Tables: All Tables Description:  "
         "Compression: 6 Catalog Included: No Published Updates Excluded: No"},
        {u"BACKUP DATABASE d AS b TO STORE s TABLES t1, t2 DESCRIPTION 'nightly' COMPRESSION 9 "
         u"INCLUDE CATALOG EXCLUDE PUBLISHED UPDATES",
         "backup d b s [t1,t2] 'nightly' 9 TFF",
         "51 0 Database: d Backup Name: b Destination: s Tables: t1, t2 Description: nightly "
         "Compression: 9 Catalog Included: Yes Published Updates Excluded: Yes"},
        {u"RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG ONLY", "restore d b s [] TTF",
         "53 0 Database: d Backup Name: b Destination: s Tables: All Tables Catalog Included: "
         "Yes Published Tables Reset: No"},
        {u"RESTORE DATABASE d FROM b IN STORE s TABLES t INCLUDE CATALOG RESET PUBLISHED TABLES",
         "restore d b s [t] TFT",
         "53 0 Database: d Backup Name: b Destination: s Tables: t Catalog Included: Yes "
         "Published Tables Reset: Yes"},
        {u"PUBLISH DATABASE d TABLES t BY ROW", "publish d [t] 1", "55 0 Database: d Tables: t"},
        {u"PUBLISH DATABASE d", "publish d [] 0", "55 0 Database: d Tables: All Tables"},
        {u"UNPUBLISH DATABASE d TABLES t", "unpublish d [t]", "56 0 Database: d Tables: t"},
        {u"SAVE UPDATES FOR DATABASE d AS u TO STORE s IF NOT EMPTY", "save d u s [] '' 6 T",
         "57 0 Database: d Updates Name: u Destination: s Tables: All Tables Description:  "
         "Compression: 6"},
        {u"LOAD UPDATES FOR DATABASE d FROM u IN STORE s TABLES t IGNORE MISSING UPDATES",
         "load d u s [t] T", "59 0 Database: d Updates Name: u Destination: s Tables: t"},
    };
    for (const Case& c : cases) {
        Session.Operations.Calls.clear();
        Session.Logged.clear();
        Run(c.Sql);
        ASSERT_EQ(Session.Operations.Calls.size(), 1u) << U8(c.Sql);
        EXPECT_EQ(Session.Operations.Calls[0], c.Call) << U8(c.Sql);
        // Compares the whole list, so a second record would fail as well. It depends on both the
        // calls and the log being cleared for each case.
        EXPECT_EQ(Logged(), std::vector<std::string>{c.Log}) << U8(c.Sql);
    }
    // A failing backup: one error record, no information record.
    Session.Logged.clear();
    Session.Operations.Fail = true;
    EXPECT_EQ(Raised([&] { Run(u"BACKUP DATABASE d AS b TO STORE s"); }).first, 1300);
    EXPECT_EQ(Logged(), std::vector<std::string>{"51 1300 Error backing up the database d (full)"});
}

TEST_F(AdminHandlersTest, TableMaintenanceRunsOverTheDatabasesOwnTables) {
    // Table m: K with the index ByK, rows K = 1..20.
    auto owned = Catalog.NewTable(u"m");
    owned->AddRowIDColumn();
    owned->AddColumn(u"K", TWDBDataType::Integer);
    TWDBBaseTable& table = Catalog.AddTable(std::move(owned));
    table.SetIndexPageSize(1024);
    testing::AddIndex(table, u"ByK", kIndexNormal, u"K");
    // Takes a use of the table for one step and gives it back, so the test holds none while a
    // statement runs. Close is reached only if body returns normally.
    auto withManager = [&](const std::function<void(TWDBBaseTableManager&)>& body) {
        TWDBBaseTableManager& manager = Database.TableManagers().OpenTable(table, 1);
        body(manager);
        manager.Close(false, true, true);
    };
    withManager([](TWDBBaseTableManager& manager) {
        // The position is looked up, not assumed, because the row ID column was added before K.
        // The qualified call selects the column list of the TWDBTableManager base.
        const int32_t k = manager.TWDBTableManager::Columns().FindColumn(u"K")->Index();
        for (int32_t key = 1; key <= 20; ++key) {
            TWDBBaseTableManager::TWDBNewRow row = manager.NewRow();
            row.Values->RowValue(k).SetAsInteger(key);
            row.Values->RowValue(k).SetModified(true);
            int32_t number = 0, version = 0, identity = 0;
            // Hands back the row's number, version and identity, which this test does not use.
            // Inserting through the manager also puts the key into ByK, as the first VERIFY
            // confirms.
            manager.InsertRowData(*row.Values, number, false, version, identity);
        }
    });
    Run(u"VERIFY TABLE m");
    EXPECT_TRUE(StatementResult());
    // A key missing from ByK: VERIFY finds it, REPAIR mends it.
    withManager([](TWDBBaseTableManager& manager) {
        TWDBBaseTableManager::TWDBNewRow row = manager.NewRow();
        // The stored row is read back so that the key to delete is built from its actual values,
        // as the index holds it.
        manager.ReadRowInto(5, *row.Values);
        // The last navigator is taken to be that of ByK, the one index this test adds; another
        // index added after it would break this.
        const int32_t byK = manager.IndexNavigatorCount() - 1;
        std::vector<std::unique_ptr<TWDBIndexKeyValues>> keys;
        manager.BuildRowKeys(byK, *row.Values, keys);
        // Takes the key out of the index but leaves the row in place, so the table now has a row
        // that ByK cannot find.
        manager.IndexNavigator(byK).DeleteKey(*keys.front());
        manager.Flush(false);
    });
    Run(u"VERIFY TABLE m");
    // A damaged table is reported through the result flag, not by raising; Run returned normally.
    EXPECT_FALSE(StatementResult());
    Run(u"REPAIR TABLE m");
    EXPECT_TRUE(StatementResult());
    Run(u"VERIFY TABLE m");
    // The second VERIFY matters: REPAIR's own flag says that it succeeded, and this shows the
    // missing key is really back.
    EXPECT_TRUE(StatementResult());
    Run(u"OPTIMIZE TABLE m USING ByK");
    Run(u"EMPTY TABLE m");
    withManager([](TWDBBaseTableManager& manager) {
        // Counts the rows in storage after EMPTY, so the 20 inserted rows are known to be gone.
        // OPTIMIZE just before it is checked only for not raising.
        EXPECT_EQ(manager.GetRowsetManager()->RowCount(), 0);
    });
    // A user without the Maintain privilege is refused and the refusal logged.
    Session.UserName = u"Nobody";
    EXPECT_EQ(Raised([&] { Run(u"VERIFY TABLE m"); }).first, kErrorPrivileges);
    ASSERT_FALSE(Logged().empty());
    // The first eight characters hold VERIFY's code 119 and the refusal's 503, so the wording of
    // the message is left open.
    EXPECT_EQ(Logged().back().substr(0, 8), "119 503 ");
}

TEST_F(AdminHandlersTest, GrantsOnTablesNeedTheOwnerOrAnAdministrator) {
    std::unique_ptr<TWDBConfigObject> item = Catalog.Config.Users().NewItem();
    item->SetName(u"clerk");
    Catalog.Config.Users().Add(std::move(item));
    auto& t = static_cast<TWDBBaseTable&>(
        *Catalog.Catalog.DefaultSchema().BaseTables().FindByName(u"t", true));
    // Looked up again because ownership of the item passed to the user list when it was added.
    auto& clerk = static_cast<TWDBUser&>(*Catalog.Config.Users().FindByName(u"clerk", true));
    Run(u"GRANT SELECT, UPDATE ON TABLE t TO clerk");
    // Administration is null here, so the grant changes the catalog table itself and is checked
    // there, not in recorded calls.
    EXPECT_TRUE(t.UserHasPrivilege(clerk, kPrivilegeSelect));
    EXPECT_TRUE(t.UserHasPrivilege(clerk, kPrivilegeUpdate));
    // Kept so that the refused grant below can be shown to have added nothing.
    const int32_t granted = t.Privileges().Count();
    Session.UserName = u"clerk";
    // The clerk already holds SELECT and UPDATE on t, which shows that holding privileges on a
    // table does not allow passing others on.
    EXPECT_EQ(Raised([&] { Run(u"GRANT DELETE ON TABLE t TO clerk"); }).first, kErrorPrivileges);
    EXPECT_EQ(t.Privileges().Count(), granted);
    EXPECT_EQ(Logged().back().substr(0, 7), "80 503 ");
    Session.UserName = u"Administrator";
    Run(u"REVOKE UPDATE ON TABLE t FROM clerk");
    EXPECT_FALSE(t.UserHasPrivilege(clerk, kPrivilegeUpdate));
    // Only the named privilege is taken away: SELECT came from the same GRANT statement as UPDATE
    // and survives its REVOKE.
    EXPECT_TRUE(t.UserHasPrivilege(clerk, kPrivilegeSelect));
}

}  // namespace
}  // namespace wrendb
