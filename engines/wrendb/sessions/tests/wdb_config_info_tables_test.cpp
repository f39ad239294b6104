/*
 * Checks the information tables of the Configuration database, the ones that show users, stores,
 * jobs, modules and the like as rows, against a real configuration in a temporary folder. A test
 * logs a session in, changes the catalog through its Statements() or directly inside a
 * configuration update, then opens a table, synchronizes it and compares the rows it gives.
 * Sessions made one after another on the fixture's engine and folder share one configuration,
 * which is how a test writes as administrator and then looks as another user. What a row shows
 * therefore depends on three things: the configuration's contents, the session's settings and who
 * is logged in.
 */
#include "engines/wrendb/sessions/wdb_config_info_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engines/wrendb/catalog/wdb_catalog.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_column.h"
#include "engines/wrendb/catalog/wdb_database.h"
#include "engines/wrendb/catalog/wdb_index.h"
#include "engines/wrendb/catalog/wdb_job.h"
#include "engines/wrendb/catalog/wdb_module.h"
#include "engines/wrendb/catalog/wdb_privilege.h"
#include "engines/wrendb/catalog/wdb_schema.h"
#include "engines/wrendb/catalog/wdb_store.h"
#include "engines/wrendb/catalog/wdb_table.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/execution/wdb_base_table_manager.h"
#include "engines/wrendb/execution/wdb_local_statement_manager.h"
#include "engines/wrendb/foundation/tests/wdb_file_test_support.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_digest.h"
#include "engines/wrendb/foundation/wdb_engine_manager.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/sessions/wdb_config_manager.h"
#include "engines/wrendb/sessions/wdb_local_database_manager.h"
#include "engines/wrendb/sessions/wdb_mixed_session_manager.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "engines/wrendb/storage/wdb_index_key.h"
#include "engines/wrendb/storage/wdb_index_navigator.h"
#include "engines/wrendb/storage/wdb_row_values.h"
#include "engines/wrendb/storage/wdb_rowset_navigator.h"
#include "platform/text/unicode.h"

namespace wrendb {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;
using Column = std::vector<std::string>;

std::string U8(std::u16string_view text) { return platform::text::U8(text); }

// Each test gets its own engine and its own empty folder, so a configuration begins with just the
// users System and Administrator. The sessions are locals of the tests and so end before the
// engine they refer to.
class ConfigInfoTablesTest : public ::testing::Test {
protected:
    std::unique_ptr<TWDBEngineManager> Engine = TWDBEngineManager::New<TWDBEngineManager>();
    TempFolder Folder;
    // Initialised from Folder, so it has to stay declared after it: members are initialised in the
    // order of their declaration.
    std::u16string Path = platform::text::U16(Folder.Path());

    // Gives a new session on the shared configuration folder, owned by the caller. The path is set
    // before Connect and Login, which work on the configuration found there. A test that needs
    // another setting, such as the character set, repeats these steps itself, since the setting
    // too goes before Connect.
    std::unique_ptr<TWDBMixedSessionManager> Login(std::u16string_view user,
                                                   std::u16string_view password) {
        auto session = std::make_unique<TWDBMixedSessionManager>(*Engine, true);
        session->Settings().SetConfigPath(Path);
        session->Connect(u"host:1", u"Test", u"Information tables under test");
        session->Login(user, password);
        return session;
    }
    // Relies on no test changing the administrator's password, so that it also works for a second
    // or third session on the same folder.
    std::unique_ptr<TWDBMixedSessionManager> Admin() {
        return Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
    }
    // The texts of one column of a table, as the session's user sees them.
    static Column Read(TWDBMixedSessionManager& session, std::u16string_view table,
                       std::u16string_view column) {
        // The empty schema name reaches the information tables themselves; the catalog tables that
        // describe them are under the schema Information.
        TWDBBaseTableManager& manager =
            session.ConfigurationDatabase()->OpenBaseTableManager(u"", table, false);
        // Brings the rows up to date before the walk. The tests change something and call Read
        // straight after, expecting the change in the result.
        manager.Synchronize(true);
        Column values;
        TWDBRowsetNavigator& rows = manager.RowNavigator();
        // The column must exist, as the result of the search is used unchecked. Its index is also
        // its position in the row's values, where position 0 is __RowID.
        const int32_t position = manager.TWDBTableManager::Columns().FindColumn(column)->Index();
        bool restart = false;
        for (bool found = rows.FirstRow(restart); found; found = rows.NextRow(restart)) {
            const TWDBRowValue& value = rows.CurrentValues().RowValue(position);
            // NULL becomes a text of its own, so that a hidden or unset value can't pass for an
            // empty one.
            values.push_back(value.IsNull() ? "<null>" : U8(value.GetAsString()));
        }
        return values;
    }
    // The user returned by BeginCreateUser is filled in first and becomes part of the
    // configuration with EndCreate. The password is the one the tests give to Login for these
    // users.
    static void CreateUser(TWDBConfigStatements& statements, std::u16string_view name) {
        TWDBUser& user = statements.BeginCreateUser(name);
        user.SetPassword(u"pw");
        statements.EndCreate(user);
    }
};

TEST(InformationHitRatioTest, RoundsToTwoDecimals) {
    // The arguments are hits and misses, and the result is hits / (hits + misses) with four
    // implied decimals: 3 / (3 + 1) = 0.75 gives 7500. Rounding goes to two decimals, so the last
    // two digits are 0.
    EXPECT_EQ(InformationHitRatio(3, 1), 7500);
    // With nothing counted yet the ratio is 0, not a division by zero.
    EXPECT_EQ(InformationHitRatio(0, 0), 0);
    EXPECT_EQ(InformationHitRatio(2, 1), 6700);   // 0.666.. -> 0.67
    EXPECT_EQ(InformationHitRatio(1, 7), 1300);   // 0.125 -> 0.13
    EXPECT_EQ(InformationHitRatio(5, 0), 10000);
}

// The information tables come with the "Configuration" database at its first use, and again
// in each connection of the same session.
TEST_F(ConfigInfoTablesTest, EveryConnectionOfASessionHasItsTables) {
    auto session = Admin();
    EXPECT_EQ(Read(*session, u"Users", u"Name"), (Column{"System", "Administrator"}));
    // The same session object is used again, so tables left from its first connection would show
    // here as a wrong or failing second read.
    session->Disconnect();
    session->Connect(u"host:1", u"Test", u"Again");
    session->Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
    EXPECT_EQ(Read(*session, u"Users", u"Name"), (Column{"System", "Administrator"}));
}

TEST_F(ConfigInfoTablesTest, TheTablesComeInOrderWithTheirColumns) {
    auto admin = Admin();
    TWDBBaseTables& tables =
        admin->ConfigurationDatabase()->Catalog().DefaultSchema().BaseTables();
    const auto& names = TWDBConfigInformationTables::TableNames();
    ASSERT_EQ(names.size(), 26u);
    // Stops the test on a mismatch, because the loop below uses the position in the catalog as an
    // index into names.
    ASSERT_EQ(tables.Count(), 26);
    for (int32_t i = 0; i < tables.Count(); ++i) {
        EXPECT_EQ(tables.GetItem(i).GetName(), names[static_cast<size_t>(i)]);
    }
    TWDBBaseTableManager& users =
        admin->ConfigurationDatabase()->OpenBaseTableManager(u"", u"Users", false);
    std::vector<std::string> columns;
    // The table's own column list begins with the system column __RowID. The Information schema
    // leaves it out, as the next test shows.
    for (int32_t i = 0; i < users.TWDBTableManager::Columns().Count(); ++i) {
        columns.push_back(U8(users.TWDBTableManager::Columns().GetItem(i).GetName()));
    }
    EXPECT_EQ(columns, (std::vector<std::string>{"__RowID", "Name", "Password", "PasswordLastChanged",
                                                 "Description", "Attributes", "CreateSQL",
                                                 "DropSQL"}));
}

// The tables are set up when first looked up; the Configuration database's own Information
// tables show them whole before that, to a non-administrator too.
TEST_F(ConfigInfoTablesTest, ItsInformationSchemaShowsTablesNotOpenedYet) {
    {
        // The block ends this session before the loop starts, so each user below meets the tables
        // in a session that has opened none of them.
        auto admin = Admin();
        CreateUser(admin->Statements(), u"Clerk");
    }
    for (std::u16string_view user : {u"Administrator", u"Clerk"}) {
        SCOPED_TRACE(U8(user));
        auto session = user == u"Clerk" ? Login(u"Clerk", u"pw") : Admin();
        TWDBBaseTableManager& columns = session->ConfigurationDatabase()->OpenBaseTableManager(
            u"Information", u"TableColumns", false);
        columns.Synchronize(true);
        const int32_t table = columns.TWDBTableManager::Columns().FindColumn(u"TableName")->Index();
        const int32_t name = columns.TWDBTableManager::Columns().FindColumn(u"Name")->Index();
        Column userColumns;
        int32_t tables = 0;
        // Counts tables by the changes of name from one row to the next, which needs the rows of a
        // table to lie together: names A, A, B count as 2, but A, B, A would count as 3. The
        // expected 26 thus checks the grouping as well.
        std::u16string last;
        TWDBRowsetNavigator& rows = columns.RowNavigator();
        bool restart = false;
        for (bool found = rows.FirstRow(restart); found; found = rows.NextRow(restart)) {
            const std::u16string tableName = rows.CurrentValues().RowValue(table).GetAsString();
            tables += tableName != last ? 1 : 0;
            last = tableName;
            if (tableName == u"Users") {
                userColumns.push_back(U8(rows.CurrentValues().RowValue(name).GetAsString()));
            }
        }
        EXPECT_EQ(tables, 26);
        EXPECT_EQ(userColumns,
                  (Column{"Name", "Password", "PasswordLastChanged", "Description", "Attributes",
                          "CreateSQL", "DropSQL"}));
        // Opens Users only now, after its columns were checked; reading it earlier would set the
        // table up and defeat the test. The administrator sees System, Administrator and Clerk,
        // while Clerk sees one row, its own.
        EXPECT_EQ(Read(*session, u"Users", u"Name").size(), user == u"Clerk" ? 1u : 3u);
    }
}

TEST_F(ConfigInfoTablesTest, DataTypesCollationsAndDatabases) {
    auto admin = Admin();
    EXPECT_EQ(Read(*admin, u"DataTypes", u"Name").size(), 34u);
    // The first collation depends on the configuration's character set: UNI with the default
    // settings, ANSI when the set is 0.
    EXPECT_EQ(Read(*admin, u"Collations", u"Name").front(), "UNI");
    TWDBConfigStatements& statements = admin->Statements();
    TWDBDatabaseContainer& qvn = statements.BeginCreateDatabase(u"QVN");
    qvn.SetPath(Path + u"/QVN");
    statements.EndCreate(qvn);
    admin->InformationTables().Invalidate({});
    EXPECT_EQ(Read(*admin, u"Databases", u"Name"), (Column{"QVN"}));
    // No server runs in this test, so the table exists but has no rows.
    EXPECT_EQ(Read(*admin, u"ServerSessions", u"Name"), Column{});
}

TEST_F(ConfigInfoTablesTest, AModuleThatCannotLoadShowsItsNameAndFileOnly) {
    auto admin = Admin();
    TWDBConfigStatements& statements = admin->Statements();
    // The folder is trusted before the module is created in it, which leaves the absent file as
    // the reason the module can't load.
    statements.TrustedModuleFolders().push_back(Path);
    TWDBModule& module = statements.BeginCreateModule(u"Missing");
    module.SetPath(Path + u"/missing.so");
    statements.EndCreate(module);
    EXPECT_EQ(Read(*admin, u"Modules", u"Name"), (Column{"Missing"}));
    EXPECT_EQ(Read(*admin, u"Modules", u"FilePath"), (Column{U8(Path + u"/missing.so")}));
    // The name and path come from the configuration, but the type would have to come from the
    // module itself. The row stays, with NULL there, and the read doesn't fail.
    EXPECT_EQ(Read(*admin, u"Modules", u"Type"), (Column{"<null>"}));
}

TEST_F(ConfigInfoTablesTest, AnAnsiConfigurationBeginsItsCollationsWithAnsi) {
    auto session = std::make_unique<TWDBMixedSessionManager>(*Engine, true);
    session->Settings().SetConfigPath(Path);
    // Set before Connect, in a folder that has no configuration yet, so the configuration is made
    // with this character set.
    session->Settings().SetCharacterSet(0);
    session->Connect(u"host:1", u"Test", u"ANSI");
    session->Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
    EXPECT_EQ(Read(*session, u"Collations", u"Name").front(), "ANSI");
}

TEST_F(ConfigInfoTablesTest, ANonAdministratorSeesItsOwnRowsOnly) {
    {
        auto admin = Admin();
        TWDBConfigStatements& statements = admin->Statements();
        CreateUser(statements, u"Clerk");
        CreateUser(statements, u"Other");
        TWDBJob& job = statements.BeginCreateJob(u"Nightly");
        statements.EndCreate(job);
        TWDBStore& store = statements.BeginCreateStore(u"Far");
        store.SetStoreType(kStoreTypeRemote);
        store.SetHost(u"server");
        store.SetPassword(u"remote secret");
        statements.EndCreate(store);
        // Users come in the order they were created, so the last row is Other. With the default
        // settings an administrator sees passwords as they were set.
        EXPECT_EQ(Read(*admin, u"Users", u"Password").back(), "pw");
        EXPECT_EQ(Read(*admin, u"Stores", u"Password"), (Column{"remote secret"}));
        // Nothing enabled the job between its Begin and End calls, so this is the state a new job
        // starts in.
        EXPECT_EQ(Read(*admin, u"Jobs", u"Enabled"), (Column{"FALSE"}));
    }
    {
        // The same administrator with one setting changed: the four users (System, Administrator,
        // Clerk, Other) are still listed, each with a NULL password.
        auto admin = std::make_unique<TWDBMixedSessionManager>(*Engine, true);
        admin->Settings().SetConfigPath(Path);
        admin->Settings().SetShowUserPasswords(false);
        admin->Connect(u"host:1", u"Test", u"Passwords hidden");
        admin->Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
        EXPECT_EQ(Read(*admin, u"Users", u"Password"),
                  (Column{"<null>", "<null>", "<null>", "<null>"}));
    }
    auto clerk = Login(u"Clerk", u"pw");
    EXPECT_EQ(Read(*clerk, u"Users", u"Name"), (Column{"Clerk"}));
    // Not even its own password is shown to a user who is no administrator, although the row is.
    EXPECT_EQ(Read(*clerk, u"Users", u"Password"), (Column{"<null>"}));
    EXPECT_EQ(Read(*clerk, u"Jobs", u"Name"), Column{});
    // Clerk was never granted a role here: Public comes with the creation of the user.
    EXPECT_EQ(Read(*clerk, u"UserRoles", u"Name"), (Column{"Public"}));
    // The store's row is visible to Clerk, unlike the job's above; just its password is withheld.
    EXPECT_EQ(Read(*clerk, u"Stores", u"Password"), (Column{"<null>"}));
    const Column create = Read(*clerk, u"Stores", u"CreateSQL");
    ASSERT_EQ(create.size(), 1u);
    // Hiding the Password column isn't enough, because the CREATE text would carry the same
    // secret. A non-administrator gets the text with the placeholder <Password> in its place.
    EXPECT_EQ(create[0].find("remote secret"), std::string::npos);
    EXPECT_NE(create[0].find("<Password>"), std::string::npos);
}

// A table made from the configuration alone keeps its rows while nothing it is made from
// changed, and is made again after each change: the session's own statement, another session's
// change once read, and another user logged in on the same session (who, no administrator,
// sees only its own rows).
TEST_F(ConfigInfoTablesTest, AKeptTableShowsEveryChangeSinceItsLastFill) {
    auto admin = Admin();
    // The names a query on Users gives (Name is the first column of the query and of the
    // table, whether the result is live or a copy), the statement and its cursor freed after.
    const auto select = [&](std::u16string_view sql) {
        // Locals are destroyed in reverse order, so the row goes first, then the cursor, then the
        // statement that produced it.
        std::unique_ptr<TWDBStatementManager> statement(
            admin->ConfigurationDatabase()->PrepareStatement(sql));
        std::unique_ptr<TWDBCursor> cursor(statement->Execute());
        std::unique_ptr<TWDBCursorRow> row = cursor->CreateRow(true);
        Column values;
        for (cursor->FirstRow(); !cursor->IsEOF(); cursor->NextRow()) {
            cursor->GetCurrentRow(*row, false);
            const TWDBValue& value = *row->Values().Item(1);
            values.push_back(value.IsNull() ? "<null>" : U8(value.GetAsString()));
        }
        return values;
    };
    CreateUser(admin->Statements(), u"Clerk");
    const Column first = select(u"SELECT Name FROM Users");
    EXPECT_EQ(first, (Column{"System", "Administrator", "Clerk"}));
    // Nothing changed since the first query, so this one and the direct read below must agree with
    // it, whether the rows were kept or filled again.
    EXPECT_EQ(select(u"SELECT Name FROM Users"), first);
    EXPECT_EQ(Read(*admin, u"Users", u"Name"), first);
    // A baseline taken after Clerk exists, so that only the grants made from here on are counted
    // later.
    const size_t grants = select(u"SELECT Name FROM UserRoles").size();
    CreateUser(admin->Statements(), u"Second");
    EXPECT_EQ(select(u"SELECT Name FROM Users").size(), 4u);
    {
        auto other = Admin();
        CreateUser(other->Statements(), u"Third");
        other->Statements().GrantRoles(u"Clerk", u"Administrators");
    }
    // An empty read is enough for this session to take in what the other one wrote; nothing else
    // here tells it of the change.
    admin->ConfigManager()->BeginRead();
    admin->ConfigManager()->EndRead();
    // System, Administrator, Clerk, Second and Third.
    EXPECT_EQ(select(u"SELECT Name FROM Users").size(), 5u);
    // Public for Second and Third, Administrators for Clerk.
    EXPECT_EQ(select(u"SELECT Name FROM UserRoles").size(), grants + 3);
    // The session object stays and only its user changes, so rows kept from the administrator's
    // fill must not be shown to Second.
    admin->Logout();
    admin->Login(u"Second", u"pw");
    EXPECT_EQ(select(u"SELECT Name FROM Users"), (Column{"Second"}));
    EXPECT_EQ(select(u"SELECT Name FROM UserRoles"), (Column{"Public"}));
}

// A fill writes the rows first and builds each index from all of them: the Name index holds
// every user once, in the column's collated order (equal names by __RowID), and finds each
// name from the root, in either character set.
TEST_F(ConfigInfoTablesTest, AFilledTableIndexesEveryRowInKeyOrder) {
    for (const int32_t charSet : {0, 1}) {
        SCOPED_TRACE(charSet);
        // This folder and the engine below hide the fixture's members of similar purpose: each
        // character set needs a configuration of its own, made from nothing.
        TempFolder folder;
        auto engine = TWDBEngineManager::New<TWDBEngineManager>();
        auto session = std::make_unique<TWDBMixedSessionManager>(*engine, true);
        session->Settings().SetConfigPath(platform::text::U16(folder.Path()));
        session->Settings().SetCharacterSet(charSet);
        session->Connect(u"host:1", u"Test", u"Keys");
        session->Login(u"Administrator", TWDBConfig::DefaultAdministratorPassword());
        // Names out of order, in both cases, with characters either side of the letters and
        // accented ones, long ones that share their first eight or more characters; enough of
        // them for a tree of more than one level.
        std::vector<std::u16string> names = {u"zeta", u"Alpha", u"alpha_2", u"ALPHA1", u"_under",
                                             u"\u00e9mile", u"\u00c9mile2", u"Zed", u"a b", u"N9",
                                             u"LongPrefix_b", u"longprefix_A", u"LONGPREFIX",
                                             u"longprefixes and more", u"LongPrefix a",
                                             u"LongPrefi", u"longprefix_\u00e9", u"LongPrefix_AB"};
        for (int32_t i = 0; i < 600; ++i) {
            // 7919 shares no factor with 1000, so the 600 remainders all differ and no name is
            // made twice. They come well mixed: i = 0, 1, 2 give u0, U919, u838. No remainder
            // reaches 1000, which the search for a missing name below depends on.
            names.push_back((i % 2 == 0 ? u"u" : u"U") +
                            platform::text::U16(std::to_string((i * 7919) % 1000)));
        }
        TWDBConfig& config = session->Config();
        // All the users are added in one update, straight to the list and without passwords, since
        // only their names matter for the index. Add takes over each item.
        session->ConfigManager()->BeginUpdate();
        for (const std::u16string& name : names) {
            std::unique_ptr<TWDBConfigObject> item = config.Users().NewItem();
            item->SetName(name);
            config.Users().Add(std::move(item));
        }
        session->ConfigManager()->EndUpdate();

        TWDBBaseTableManager& users =
            session->ConfigurationDatabase()->OpenBaseTableManager(u"", u"Users", false);
        users.Synchronize(true);
        const TWDBColumn& column = *users.TWDBTableManager::Columns().FindColumn(u"Name");
        const int32_t position = column.Index();
        TWDBBaseTableManager::TWDBNewRow row = users.NewRow();
        std::vector<std::u16string> walked;
        int32_t lastRowID = 0;
        // Walks the table by its index 1, the one on Name, which copies each row into row.Values;
        // __RowID is the value at position 0.
        for (bool found = users.FirstIndexRow(*row.Values, 1); found;
             found = users.NextIndexRow(*row.Values, 1)) {
            const std::u16string name = row.Values->RowValue(position).GetAsString();
            const int32_t rowID = row.Values->RowValue(0).GetAsInteger();
            if (!walked.empty()) {
                // Each pair of neighbours must rise by the column's collation, or by __RowID where
                // the names compare equal. A row met twice in succession fails too, as its __RowID
                // isn't greater than itself.
                const int order = CompareTextCollated(column.Collation(), walked.back(), name,
                                                      false, 0);
                EXPECT_TRUE(order < 0 || (order == 0 && lastRowID < rowID))
                    << U8(walked.back()) << " before " << U8(name);
            }
            walked.push_back(name);
            lastRowID = rowID;
        }
        std::vector<std::u16string> expected = names;
        expected.push_back(u"System");
        expected.push_back(u"Administrator");
        // Both lists are sorted by plain code units here, so this comparison ignores the collated
        // order checked above and looks at the contents alone: 18 + 600 names and the two built-in
        // users, 620 in all. A row lost from the index or entered twice makes the lists differ.
        std::sort(expected.begin(), expected.end());
        std::vector<std::u16string> sorted = walked;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, expected);
        // Each name found from the root, in another case than its own.
        TWDBContainedIndexKeyValues key(users.CharacterSet(), users.BaseTable()->Indexes().Items(1));
        TWDBIndexNavigator& index = users.KeyNavigator(1);
        for (const std::u16string& name : names) {
            // Searching in upper case shows that the index compares without regard to case. The
            // result is 0 when no row has the key.
            key.Item(0)->SetAsString(UpperCaseBinary(name));
            EXPECT_NE(index.FindEqualKeyRow(key, 0), 0) << U8(name);
        }
        // The numbered names end below 1000, so this key is in neither case present and the search
        // must say so.
        key.Item(0)->SetAsString(u"u1000");
        EXPECT_EQ(index.FindEqualKeyRow(key, 0), 0);
        bool errors = false;
        // The return value and the errors flag are checked separately, as each can report a
        // problem.
        EXPECT_TRUE(users.VerifyTable(errors, false, false));
        EXPECT_FALSE(errors);
        session.reset();
    }
}

TEST_F(ConfigInfoTablesTest, LogEventsShowANonAdministratorOnlyItsOwnEvents) {
    {
        auto admin = Admin();
        CreateUser(admin->Statements(), u"Clerk");
        admin->LogEvent(0, 0, u"written by the administrator", 0);
    }
    auto clerk = Login(u"Clerk", u"pw");
    clerk->LogEvent(0, 0, u"written by the clerk", 0);
    const Column users = Read(*clerk, u"LogEvents", u"User");
    // Without this the loop below would pass on an empty table and prove nothing.
    ASSERT_FALSE(users.empty());
    for (const std::string& user : users) {
        EXPECT_EQ(user, "Clerk");
    }
    auto admin = Admin();
    const Column all = Read(*admin, u"LogEvents", u"User");
    // The administrator sees the events of both users, which also shows that Clerk's shorter list
    // came from filtering and not from a missing event.
    EXPECT_NE(std::find(all.begin(), all.end(), "Administrator"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "Clerk"), all.end());
}

TEST_F(ConfigInfoTablesTest, BackupsListTheBackupsStoreOnceItIsSet) {
    auto admin = Admin();
    TWDBConfigStatements& statements = admin->Statements();
    TWDBStore& store = statements.BeginCreateStore(u"Backups");
    store.SetStoreType(kStoreTypeLocal);
    store.SetPath(u"Backups");
    statements.EndCreate(store);
    // The store's relative path is taken from the configuration folder, so this is the folder it
    // stands for.
    fs::create_directories(fs::path(Folder.Path()) / "Backups");
    // A backup header of this engine and a plain file.
    TWDBMemoryStream body(1);
    admin->Settings().SignatureDigest().WriteToStream(body);
    // The order of these writes is the layout of the header and must match what the engine reads.
    // The string written after the large integer is the one that comes back as CreatedBy.
    for (const char16_t* text : {u"Nightly", u"QVN", u""}) {
        body.WriteString(text);
    }
    body.WriteLargeInt(0);
    body.WriteString(u"KRD");
    body.WriteInteger(6);
    body.WriteBoolean(false);
    body.WriteInteger(0);
    body.WriteInteger(0);
    {
        std::ofstream out(fs::path(Folder.Path()) / "Backups" / "Monday.WDBBkp", std::ios::binary);
        // The file begins with the header's length in 4 bytes, then the header itself. The block
        // around this closes the stream, so the bytes are on file before the table is read.
        const int32_t length = static_cast<int32_t>(body.GetSize());
        out.write(reinterpret_cast<const char*>(&length), 4);
        out.write(reinterpret_cast<const char*>(body.Memory()), length);
        std::ofstream(fs::path(Folder.Path()) / "Backups" / "notes.txt") << "x";
    }
    // The store and its files exist already, but no store has been named as the one for backups,
    // so the table is empty and not an error.
    EXPECT_EQ(Read(*admin, u"Backups", u"Name"), Column{});
    statements.SetBackupsStore(u"Backups");
    // Setting the store is a configuration change and is enough to have the table filled anew. The
    // name is the file's without its extension, and notes.txt isn't listed, being no backup.
    EXPECT_EQ(Read(*admin, u"Backups", u"Name"), (Column{"Monday"}));
    EXPECT_EQ(Read(*admin, u"Backups", u"CreatedBy"), (Column{"KRD"}));
    statements.SetFilesStore(u"Backups");
    // The same folder seen as the files store lists both files, whatever they contain.
    EXPECT_EQ(Read(*admin, u"Files", u"Name").size(), 2u);
}

}  // namespace
}  // namespace wrendb
