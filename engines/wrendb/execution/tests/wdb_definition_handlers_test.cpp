/*
 * Runs definition statements (CREATE, ALTER, DROP, RENAME, ENABLE, DISABLE, RESET) from SQL text
 * and checks which operations they reach. The fixture plugs two recorders into the session and the
 * database, one for configuration objects and one for catalog objects, and each appends a line of
 * text per recorded call. Tests compare the whole list, so a missing, extra or misplaced call
 * fails as well as a wrong argument. The Begin calls hand out objects the recorders own; the
 * statement fills them and passes them to an End or Cancel call. Switches on the recorders inject
 * failures, after which the session's log is checked for the request code. The last test checks
 * the code lookup by itself, without a fixture.
 */
#include "engines/wrendb/execution/wdb_definition_handlers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engines/wrendb/catalog/wdb_data_types.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_job.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/tests/execution_test_support.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"

namespace wrendb {
namespace {

using testing::Raised;

std::string U8(std::u16string_view text) { return platform::text::U8(text); }

// Records the configuration operations; CREATE and ALTER work on objects of its own.
class RecordingDefinitions : public TWDBDefinitionOperations {
public:
    explicit RecordingDefinitions(TWDBConfig& config) : FConfig(&config) {}

    // The reference points into Object, which the next Begin call of this recorder replaces, so it
    // must not be kept across two statements.
    TWDBConfigObject& BeginCreate(TWDBConfigKind kind, std::u16string_view name) override {
        Calls.push_back("BeginCreate " + U8(name));
        return Fresh(kind, name);
    }
    void EndCreate(TWDBConfigObject& object) override { End("EndCreate", object); }
    // Only the name is recorded; the cancelled object stays alive in Object until another one
    // replaces it.
    void CancelCreate(TWDBConfigObject& object) override {
        Calls.push_back("CancelCreate " + U8(object.GetName()));
    }
    // Hands out a new object rather than an existing one, so ALTER USER u runs here without a user
    // u having been added first.
    TWDBConfigObject& BeginAlter(TWDBConfigKind kind, std::u16string_view name) override {
        Calls.push_back("BeginAlter " + U8(name));
        return Fresh(kind, name);
    }
    void EndAlter(TWDBConfigObject& object) override { End("EndAlter", object); }
    void CancelAlter(TWDBConfigObject& object) override {
        Calls.push_back("CancelAlter " + U8(object.GetName()));
    }
    // The downcast holds because Fresh makes a TWDBDatabaseContainer for the Database kind; that
    // case must stay in step with this method.
    TWDBDatabaseContainer& BeginAlterDatabase(std::u16string_view name) override {
        Calls.push_back("BeginAlterDatabase " + U8(name));
        return static_cast<TWDBDatabaseContainer&>(Fresh(TWDBConfigKind::Database, name));
    }
    // Leaves no entry in Calls, so the expected lists for ALTER DATABASE go straight from the
    // begin to the end step.
    std::unique_ptr<TWDBDatabaseContainer> MakeDatabaseCopy(
        const TWDBDatabaseContainer& database) override {
        auto copy = std::make_unique<TWDBDatabaseContainer>(FConfig);
        copy->Assign(database);
        return copy;
    }
    // Records the copy's path, not the database's name: ALTER DATABASE d PATH 'p' gives
    // "EndAlterDatabase p", which shows that the change was made on the copy. The copy arrives by
    // value, so when this throws it is destroyed and the caller's pointer is already empty.
    void EndAlterDatabase(TWDBDatabaseContainer&,
                          std::unique_ptr<TWDBDatabaseContainer> altered) override {
        Calls.push_back("EndAlterDatabase " + U8(altered->Path()));
        if (FailEnd) {
            throw std::runtime_error("end failed");
        }
    }
    // Tells whether the caller still held its copy: "none" means it had already been moved into
    // EndAlterDatabase.
    void CancelAlterDatabase(TWDBDatabaseContainer&,
                             std::unique_ptr<TWDBDatabaseContainer> altered) override {
        Calls.push_back(std::string("CancelAlterDatabase ") + (altered ? "copy" : "none"));
    }
    void CheckModuleTrusted(TWDBConfigObject&) override {}
    // The kind is written as its enum number, so the expected texts depend on the order of
    // TWDBConfigKind: DROP STORE s KEEP CONTENTS gives "Drop 4 s keep".
    void Drop(TWDBConfigKind kind, std::u16string_view name, bool keepContents) override {
        Calls.push_back("Drop " + std::to_string(static_cast<int>(kind)) + " " + U8(name) +
                        (keepContents ? " keep" : " delete"));
    }
    void Rename(TWDBConfigKind kind, std::u16string_view name,
                std::u16string_view newName) override {
        Calls.push_back("Rename " + std::to_string(static_cast<int>(kind)) + " " + U8(name) +
                        " " + U8(newName));
    }
    void EnableJob(std::u16string_view name) override { Calls.push_back("EnableJob " + U8(name)); }
    void DisableJob(std::u16string_view name) override {
        Calls.push_back("DisableJob " + U8(name));
    }
    void EnableJobs() override { Calls.push_back("EnableJobs"); }
    void DisableJobs() override { Calls.push_back("DisableJobs"); }
    void ResetJob(std::u16string_view name) override { Calls.push_back("ResetJob " + U8(name)); }
    void InvalidateJobsTable() override { Calls.push_back("InvalidateJobsTable"); }

    std::vector<std::string> Calls;
    // Owns the object the latest Begin call handed out; handlers hold plain references to it.
    std::unique_ptr<TWDBConfigObject> Object;
    // Makes the End steps throw after they are recorded. The exception is a std::runtime_error,
    // not an engine error, so it carries no engine error code of its own.
    bool FailEnd = false;

private:
    // Kinds other than Database and Job get a user object, which is enough while the tests here
    // create or alter only jobs, users and databases. A test of another kind needs its own case.
    TWDBConfigObject& Fresh(TWDBConfigKind kind, std::u16string_view name) {
        switch (kind) {
            case TWDBConfigKind::Database:
                Object = std::make_unique<TWDBDatabaseContainer>(FConfig);
                break;
            case TWDBConfigKind::Job: Object = FConfig->Jobs().NewItem(); break;
            default: Object = FConfig->Users().NewItem(); break;
        }
        // The End and Cancel steps read the name back from the object, so it has to be set before
        // the handler gets it.
        Object->SetName(name);
        return *Object;
    }
    // Records first and throws second, so a failing step still shows in the list ahead of its
    // cancel: "EndAlter u", then "CancelAlter u".
    void End(const char* step, TWDBConfigObject& object) {
        Calls.push_back(std::string(step) + " " + U8(object.GetName()));
        if (FailEnd) {
            throw std::runtime_error("end failed");
        }
    }

    TWDBConfig* FConfig;
};

// Records the catalog operations; CREATE INDEX fills an index of the table it names.
class RecordingCatalog : public TWDBCatalogDefinitionOperations {
public:
    explicit RecordingCatalog(TWDBCatalog& catalog) : FCatalog(&catalog) {}

    TWDBView& BeginCreateView(std::u16string_view) override { Refuse(); }
    TWDBView& BeginAlterView(std::u16string_view) override { Refuse(); }
    TWDBFunction& BeginCreateFunction(std::u16string_view) override { Refuse(); }
    TWDBFunction& BeginAlterFunction(std::u16string_view) override { Refuse(); }
    TWDBProcedure& BeginCreateProcedure(std::u16string_view) override { Refuse(); }
    TWDBProcedure& BeginAlterProcedure(std::u16string_view) override { Refuse(); }
    // Also sets the caller's table pointer, which the handler passes on to EndCreate or
    // CancelCreate. The table must exist in the default schema, since it is used at once to make
    // the index.
    TWDBIndex& BeginCreateIndex(std::u16string_view tableName, TWDBBaseTable*& table,
                                std::u16string_view name, bool textIndex) override {
        Calls.push_back("BeginCreateIndex " + U8(tableName) + " " + U8(name) +
                        (textIndex ? " text" : ""));
        table = FCatalog->FindTable(FCatalog->DefaultSchema(), tableName, false, true);
        // NewItem returns a pointer to the base type, so ownership is released and taken over
        // under the derived type. The index comes from the table's own collection but is not added
        // to it here.
        Index.reset(static_cast<TWDBIndex*>(table->Indexes().NewItem().release()));
        Index->SetName(name);
        return *Index;
    }
    TWDBIndex& BeginAlterIndex(std::u16string_view, TWDBBaseTable*&,
                               std::u16string_view) override {
        Refuse();
    }
    TWDBTrigger& BeginCreateTrigger(std::u16string_view, TWDBBaseTable*&,
                                    std::u16string_view) override {
        Refuse();
    }
    TWDBTrigger& BeginAlterTrigger(std::u16string_view, TWDBBaseTable*&,
                                   std::u16string_view) override {
        Refuse();
    }
    void MoveTrigger(TWDBTrigger&, int32_t) override {}
    // Does not add the index to the table; it stays in Index, where the test can inspect what the
    // statement filled in.
    void EndCreate(TWDBBaseTable* table, TWDBConfigObject& object) override {
        Calls.push_back("EndCreate " + U8(table->GetName()) + " " + U8(object.GetName()));
    }
    void CancelCreate(TWDBBaseTable*, TWDBConfigObject& object) override {
        Calls.push_back("CancelCreate " + U8(object.GetName()));
    }
    void EndAlter(TWDBBaseTable*, TWDBConfigObject&) override {}
    void CancelAlter(TWDBBaseTable*, TWDBConfigObject&) override {}
    void DropTable(std::u16string_view name) override { Record("DropTable", {name}); }
    void DropView(std::u16string_view name) override { Record("DropView", {name}); }
    void DropFunction(std::u16string_view name) override { Record("DropFunction", {name}); }
    void DropProcedure(std::u16string_view name) override { Record("DropProcedure", {name}); }
    void DropIndex(std::u16string_view table, std::u16string_view name) override {
        Record("DropIndex", {table, name});
    }
    void DropTrigger(std::u16string_view table, std::u16string_view name) override {
        Record("DropTrigger", {table, name});
    }
    void RenameTable(std::u16string_view name, std::u16string_view to) override {
        Record("RenameTable", {name, to});
    }
    void RenameView(std::u16string_view name, std::u16string_view to) override {
        Record("RenameView", {name, to});
    }
    void RenameFunction(std::u16string_view name, std::u16string_view to) override {
        Record("RenameFunction", {name, to});
    }
    void RenameProcedure(std::u16string_view name, std::u16string_view to) override {
        Record("RenameProcedure", {name, to});
    }
    void RenameIndex(std::u16string_view table, std::u16string_view name,
                     std::u16string_view to) override {
        Record("RenameIndex", {table, name, to});
    }
    void RenameTrigger(std::u16string_view table, std::u16string_view name,
                       std::u16string_view to) override {
        Record("RenameTrigger", {table, name, to});
    }
    // ENABLE TRIGGERS ON t arrives here too, with an empty name: "EnableTrigger [t] []".
    void EnableTrigger(std::u16string_view table, std::u16string_view name) override {
        Record("EnableTrigger", {table, name});
    }
    void DisableTrigger(std::u16string_view table, std::u16string_view name) override {
        Record("DisableTrigger", {table, name});
    }

    std::vector<std::string> Calls;
    // Outlives the statement that filled it. It is freed when the next CREATE INDEX begins or the
    // recorder goes.
    std::unique_ptr<TWDBIndex> Index;
    // Affects the calls that go through Record, that is the drops, renames and trigger switches;
    // the index creation steps ignore it.
    bool Fail = false;

private:
    // Being noreturn lets the overrides that return references consist of this call alone, without
    // a return statement.
    [[noreturn]] static void Refuse() { throw std::logic_error("not recorded"); }
    // Brackets each argument so that an empty one stays visible and neighbours cannot run
    // together: a table t and an index i give "DropIndex [t] [i]".
    void Record(const char* call, std::initializer_list<std::u16string_view> args) {
        std::string text = call;
        for (std::u16string_view arg : args) {
            text += " [" + U8(arg) + "]";
        }
        Calls.push_back(text);
        // The call is already in the list when the error is raised, and the raised code is the one
        // the tests expect to come out of the statement unchanged.
        if (Fail) {
            RaiseWDBError(kErrorObjectNotFound, u"%s", {u"missing"});
        }
    }

    TWDBCatalog* FCatalog;
};

class DefinitionHandlersTest : public ::testing::Test, public testing::ExecutionFixture {
protected:
    DefinitionHandlersTest() {
        // Both recorders are members of this class and so are complete before the constructor's
        // body runs.
        Session.Definitions = &Definitions;
        Database.CatalogOperations = &CatalogCalls;
        // CREATE INDEX with COLLATE ANSI_CI needs a collation to resolve. Only ANSI is registered,
        // with the ID 0, so the 1 << 20 expected for that column is not simply this ID.
        auto collation = Catalog.Config.Collations().NewItem();
        collation->SetName(u"ANSI");
        collation->SetIDRaw(0);
        Catalog.Config.Collations().Add(std::move(collation));
        // The common fixture already holds t with the columns K and N; S gives the index test a
        // text column that can take a collation.
        Catalog.Catalog.FindTable(Catalog.Catalog.DefaultSchema(), u"t", false, true)
            ->AddColumn(u"S", TWDBDataType::Char, 20);
    }
    // Errors pass through to the caller, so a test expecting a failure wraps this in Raised or
    // EXPECT_ANY_THROW.
    void Run(std::u16string_view sql) {
        static_cast<TWDBLocalStatementManager*>(Database.PrepareStatement(sql))->Execute();
    }

    // These may be initialised from Catalog because it belongs to a base class, which is
    // constructed before the members.
    RecordingDefinitions Definitions{Catalog.Config};
    RecordingCatalog CatalogCalls{Catalog.Catalog};
};

TEST_F(DefinitionHandlersTest, DropRenameEnableDisableAndResetReachTheirOperations) {
    const struct {
        const char16_t* Sql;
        const char* Config;   // the configuration call, or null
        const char* Catalog;  // the catalog call, or null
    } cases[] = {
        {u"DROP DATABASE d KEEP CONTENTS", "Drop 0 d keep", nullptr},
        {u"DROP DATABASE d", "Drop 0 d delete", nullptr},
        {u"DROP STORE s KEEP CONTENTS", "Drop 4 s keep", nullptr},
        {u"DROP USER u", "Drop 1 u delete", nullptr},
        {u"DROP WORD GENERATOR w", "Drop 7 w delete", nullptr},
        {u"RENAME MIGRATOR m TO n", "Rename 8 m n", nullptr},
        {u"RENAME DATABASE a TO b", "Rename 0 a b", nullptr},
        {u"RESET JOB j", "ResetJob j", nullptr},
        {u"DROP TABLE t", nullptr, "DropTable [t]"},
        {u"DROP INDEX i FROM t", nullptr, "DropIndex [t] [i]"},
        {u"DROP TRIGGER tr FROM t", nullptr, "DropTrigger [t] [tr]"},
        {u"RENAME TABLE t TO u", nullptr, "RenameTable [t] [u]"},
        {u"RENAME INDEX i ON t TO j", nullptr, "RenameIndex [t] [i] [j]"},
        {u"RENAME TRIGGER a ON t TO b", nullptr, "RenameTrigger [t] [a] [b]"},
        {u"ENABLE TRIGGERS ON t", nullptr, "EnableTrigger [t] []"},
        {u"DISABLE TRIGGER tr ON t", nullptr, "DisableTrigger [t] [tr]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.Sql));
        // Both recorders live for the whole test, so without clearing them each statement would be
        // compared with the calls of those before it.
        Definitions.Calls.clear();
        CatalogCalls.Calls.clear();
        Run(c.Sql);
        // A null expectation means an empty list, so a statement that reaches the wrong recorder,
        // or both, fails here or in the next check.
        EXPECT_EQ(Definitions.Calls,
                  c.Config ? std::vector<std::string>{c.Config} : std::vector<std::string>{});
        EXPECT_EQ(CatalogCalls.Calls,
                  c.Catalog ? std::vector<std::string>{c.Catalog} : std::vector<std::string>{});
    }
    // Jobs switched on or off make the jobs table stale.
    Definitions.Calls.clear();
    Run(u"DISABLE JOBS");
    Run(u"ENABLE JOB j");
    // The table above has room for one call per statement, so these are checked apart. The
    // invalidation follows each switch, whether for one job or for all, while RESET JOB above
    // records none.
    EXPECT_EQ(Definitions.Calls, (std::vector<std::string>{"DisableJobs", "InvalidateJobsTable",
                                                            "EnableJob j",
                                                            "InvalidateJobsTable"}));
}

TEST_F(DefinitionHandlersTest, FailuresAreCancelledAndLoggedUnderTheirRequestCode) {
    // The RUN AS user does not exist: the applier fails, the creation is cancelled.
    const auto missingUser = Raised([&] {
        Run(u"CREATE JOB j RUN AS \"nobody\" FROM DATE '2026-01-01' TO DATE '2026-12-31' ONCE "
            u"BETWEEN TIME '08:00' AND TIME '09:00' BEGIN END");
    });
    // The list has no EndCreate: the error comes while the object is being filled, between the
    // begin and end steps.
    EXPECT_EQ(missingUser.first, kErrorObjectNotFound);
    EXPECT_EQ(Definitions.Calls,
              (std::vector<std::string>{"BeginCreate j", "CancelCreate j"}));
    // An assertion rather than an expectation, because front() on an empty log would be undefined.
    ASSERT_FALSE(Session.Logged.empty());
    EXPECT_EQ(Session.Logged.front().RequestCode, 90);

    // A failing end step is cancelled as well; ALTER DATABASE discards its copy.
    Definitions.Calls.clear();
    // The log accumulates, so front() would otherwise still return the failed CREATE JOB.
    Session.Logged.clear();
    Definitions.FailEnd = true;
    EXPECT_ANY_THROW(Run(u"ALTER USER u PASSWORD 'secret'"));
    EXPECT_EQ(Definitions.Calls,
              (std::vector<std::string>{"BeginAlter u", "EndAlter u", "CancelAlter u"}));
    EXPECT_EQ(Session.Logged.front().RequestCode, 61);
    // The injected std::runtime_error has no engine code, and the log shows 9999 for it, whereas
    // the missing user above kept its own code.
    EXPECT_EQ(Session.Logged.front().ErrorCode, 9999);
    Definitions.Calls.clear();
    EXPECT_ANY_THROW(Run(u"ALTER DATABASE d PATH 'p'"));
    // "p" is the path set on the copy. The cancel reports "none" because the copy was moved into
    // the end step that threw, so nothing is left to hand back.
    EXPECT_EQ(Definitions.Calls,
              (std::vector<std::string>{"BeginAlterDatabase d", "EndAlterDatabase p",
                                        "CancelAlterDatabase none"}));

    // Catalog failures carry their codes too.
    CatalogCalls.Fail = true;
    const struct {
        const char16_t* Sql;
        int32_t Code;
    } cases[] = {{u"RENAME TRIGGER a ON t TO b", 154}, {u"DROP INDEX i FROM t", 142},
                 {u"RENAME TABLE t TO u", 128},         {u"ENABLE TRIGGER a ON t", 155},
                 {u"DISABLE TRIGGERS ON t", 156}};
    // The singular and plural trigger statements share their codes: ENABLE TRIGGER a logs 155 and
    // DISABLE TRIGGERS logs 156, the same values DefinitionRequestCode gives for the trigger kind.
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.Sql));
        Session.Logged.clear();
        EXPECT_EQ(Raised([&] { Run(c.Sql); }).first, kErrorObjectNotFound);
        ASSERT_FALSE(Session.Logged.empty());
        EXPECT_EQ(Session.Logged.front().RequestCode, c.Code);
    }
}

TEST_F(DefinitionHandlersTest, CreateIndexBindsColumnsWithCollationAndDirection) {
    // Covers both column forms at once: K has a direction and no collation, S a collation and no
    // direction, which must come out as ascending.
    Run(u"CREATE INDEX i ON t (K DESC, S COLLATE ANSI_CI) DESCRIPTION 'by key'");
    EXPECT_EQ(CatalogCalls.Calls,
              (std::vector<std::string>{"BeginCreateIndex t i", "EndCreate t i"}));
    // Still valid after the statement has finished, since the recorder and not the handler owns
    // the index.
    TWDBIndex& index = *CatalogCalls.Index;
    EXPECT_EQ(index.Type(), 0);
    EXPECT_EQ(U8(index.Description()), "by key");
    // Stops the test here on a wrong count, as the checks below access the items at 0 and 1.
    ASSERT_EQ(index.Columns().Count(), 2);
    EXPECT_EQ(U8(index.Columns().Items(0).GetColumn().GetName()), "K");
    EXPECT_TRUE(index.Columns().Items(0).Descending());
    EXPECT_EQ(U8(index.Columns().Items(1).GetColumn().GetName()), "S");
    EXPECT_FALSE(index.Columns().Items(1).Descending());
    EXPECT_EQ(index.Columns().Items(1).Collation(), 1 << 20);

    // A column the table lacks: 401, cancelled.
    CatalogCalls.Calls.clear();
    EXPECT_EQ(Raised([&] { Run(u"CREATE INDEX j ON t (missing)"); }).first,
              kErrorObjectNotFound);
    // The column is looked up after the begin step has supplied the table, so the failure has an
    // index to cancel and EndCreate is not reached.
    EXPECT_EQ(CatalogCalls.Calls,
              (std::vector<std::string>{"BeginCreateIndex t j", "CancelCreate j"}));
}

// Pins the numbers themselves because they end up in the session's log as request codes. They
// follow no single formula over statement and kind: creating a module is 20, a text index 140 and
// a store 420, so a changed entry shows only against literals like these.
TEST(DefinitionRequestCodeTest, CodesOfTheStatements) {
    const struct {
        uint16_t Statement;
        int32_t Kind;
        int32_t Code;
    } cases[] = {
        {st::Create, ok::Module, 20},       {st::Rename, ok::Database, 35},
        {st::Alter, ok::Job, 91},           {st::Drop, ok::Migrator, 116},
        {st::Create, ok::TextIndex, 140},   {st::Rename, ok::View, 134},
        {st::Create, ok::Store, 420},       {st::Enable, ok::Job, 96},
        {st::Disable, ok::Job, 97},         {st::Reset, ok::Job, 98},
        {st::Enable, ok::Trigger, 155},     {st::Disable, ok::Trigger, 156},
        {st::Alter, ok::Table, 121},        {st::Create, ok::Procedure, 170},
    };
    for (const auto& c : cases) {
        // Prints the statement and kind numbers on failure, as the rows share this one line and
        // would otherwise be hard to tell apart.
        EXPECT_EQ(DefinitionRequestCode(c.Statement, c.Kind), c.Code)
            << c.Statement << " " << c.Kind;
    }
}

}  // namespace
}  // namespace wrendb
