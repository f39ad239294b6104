// The program's runner over WrenDB itself: the login, the tests on the configuration's system
// tables, and a release that leaves nothing behind for the next login.

#include "apps/installer/wrendb_install_runner.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/wdb_config.h"
#include "platform/ini/tests/temp_folder.h"
#include "platform/text/unicode.h"

namespace qvn {
namespace {

using platform::text::U16;

class WrenDBInstallRunnerTest : public ::testing::Test {
protected:
    std::u16string Config() const { return U16((Folder.Path / "root" / "CONFIG").string()); }

    platform::testing::TempFolder Folder;
    std::unique_ptr<TInstallRunner> Runner = MakeWrenDBInstallRunner();
};

TEST_F(WrenDBInstallRunnerTest, TestsCountTheRowsOfTheConfigurationTables) {
    Runner->Login(Config(), u"Administrator", wrendb::TWDBConfig::DefaultAdministratorPassword());
    const struct {
        std::u16string_view Sql;
        int64_t Rows;
    } cases[] = {
        {u"SELECT * FROM Databases WHERE Name='QVN'", 0},
        {u"SELECT * FROM Users WHERE Name='Administrator'", 1},
        {u"SELECT * FROM Users WHERE Name='KRD'", 0},
        {u"SELECT * FROM UserRoles WHERE Name='Administrators' AND GrantedTo='KRD'", 0},
        {u"Select Name from Configuration.Stores where Name='SERVER_STORE'", 0},
    };
    // Twice: each test closes the query before the next one runs.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(platform::text::U8(std::u16string(c.Sql)));
            EXPECT_EQ(Runner->RecordCount(c.Sql), c.Rows);
        }
    }
    Runner->Logout();
}

TEST_F(WrenDBInstallRunnerTest, AFailedLoginOrStatementIsReleasedAndTheNextLoginWorks) {
    EXPECT_THROW(Runner->Login(Config(), u"KRD", u"tovrask"), std::exception);
    Runner->Logout();
    Runner->Logout();
    Runner->Login(Config(), u"Administrator", wrendb::TWDBConfig::DefaultAdministratorPassword());
    EXPECT_THROW(Runner->RecordCount(u"SELECT * FROM NoSuchTable"), std::exception);
    EXPECT_EQ(Runner->RecordCount(u"SELECT * FROM Users WHERE Name='Administrator'"), 1);
    Runner->Logout();
    // A second process-level start of the components after the first was shut down.
    Runner->Login(Config(), u"Administrator", wrendb::TWDBConfig::DefaultAdministratorPassword());
    EXPECT_EQ(Runner->RecordCount(u"SELECT * FROM Users WHERE Name='Administrator'"), 1);
}

}  // namespace
}  // namespace qvn
