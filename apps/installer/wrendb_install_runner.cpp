/*
 * Carries out the installer's statements in WrenDB through a single local session. Login prepares
 * the folder, starts the components, configures the engine and opens the session, and only then
 * makes the query and database components that the other calls need. Statements on the
 * configuration go through the query; those for another database go through the database
 * component, opened and closed around each one. Logout takes everything down in dependency order
 * and copes with a login that stopped halfway, so it can follow a failure and be repeated.
 */
#include "apps/installer/wrendb_install_runner.h"

#include <filesystem>
#include <system_error>

#include "engines/wrendb/components/wdb_database.h"
#include "engines/wrendb/components/wdb_engine.h"
#include "engines/wrendb/components/wdb_query.h"
#include "engines/wrendb/components/wdb_session.h"
#include "platform/base/exception.h"
#include "platform/text/unicode.h"

namespace qvn {

namespace {

using namespace wrendb;

class TWrenDBInstallRunner : public TInstallRunner {
public:
    // Covers callers that never logged out; after an explicit Logout it finds nothing left to do.
    ~TWrenDBInstallRunner() override { Logout(); }

    void Login(std::u16string_view configPath, std::u16string_view user,
               std::u16string_view password) override {
        // The session creates a missing configuration file, not its folder.
        std::error_code failure;
        // An existing folder is no error here, so only `failure` is tested and not the returned
        // bool. Missing parent folders are created as well.
        std::filesystem::create_directories(platform::text::U8(configPath), failure);
        if (failure) {
            throw platform::Exception(u"Cannot create the folder " + std::u16string(configPath) +
                                      u" (" + platform::text::U16(failure.message()) + u")");
        }
        // Set only once initialization has returned, so Logout finalizes exactly what was started,
        // and a login after a Logout starts the components again.
        if (!FStarted) {
            InitializeWDBComponents();
            FStarted = true;
        }
        FEngine = std::make_unique<TWDBEngine>();
        FEngine->SetLargeFileSupport(true);
        FEngine->SetCatalogName(std::u16string(kInstallCatalogName));
        FEngine->SetConfigName(std::u16string(kInstallConfigName));
        FEngine->SetConfigPath(std::u16string(configPath));
        FEngine->SetEngineType(TWDBEngineType::etClient);
        FEngine->SetUseLocalSessionEngineSettings(true);

        // Opening the session starts the engine, creates the configuration when the folder
        // holds none yet, and logs the user in.
        FSession = std::make_unique<TWDBSession>();
        // With local session engine settings switched on above, the session is given the same
        // catalog, configuration and path as the engine.
        FSession->SetLocalCatalogName(std::u16string(kInstallCatalogName));
        FSession->SetLocalConfigName(std::u16string(kInstallConfigName));
        FSession->SetLocalConfigPath(std::u16string(configPath));
        FSession->SetLocalLargeFileSupport(true);
        FSession->SetLoginPassword(std::u16string(password));
        FSession->SetLoginUser(std::u16string(user));
        FSession->SetSessionName(std::u16string(kInstallSessionName));
        FSession->SetSessionType(TWDBSessionType::stLocal);
        // A refused login throws from here with FQuery and FDatabase not yet made; the caller then
        // releases the rest through Logout.
        FSession->Open();

        FQuery = std::make_unique<TWDBQuery>();
        FQuery->SetDatabaseName(std::u16string(kConfigurationDatabase));
        FQuery->SetSessionName(FSession->SessionName());
        FDatabase = std::make_unique<TWDBDatabase>();
    }

    int64_t RecordCount(std::u16string_view sql) override {
        Run(sql);
        // A statement that returns no rows leaves the query inactive and counts as 0. The count
        // must be read before Close.
        const int64_t count = FQuery->Active() ? FQuery->RecordCount() : 0;
        FQuery->Close();
        return count;
    }

    void ExecSQL(std::u16string_view sql) override {
        Run(sql);
        FQuery->Close();
    }

    void ExecuteInDatabase(std::u16string_view database, std::u16string_view sql) override {
        FQuery->Close();
        FDatabase->SetDatabase(std::u16string(database));
        FDatabase->SetDatabaseName(std::u16string(kInstallDatabaseAlias));
        FDatabase->SetName(std::u16string(kInstallDatabaseComponent));
        FDatabase->SetSessionName(FSession->SessionName());
        FDatabase->Open();
        // The component is reused for the next statement, perhaps in another database, so it is
        // closed on failure too before the error goes on to the caller.
        try {
            FDatabase->Execute(sql);
        } catch (...) {
            FDatabase->Close();
            throw;
        }
        FDatabase->Close();
    }

    // Query and database go before the session they use, the session before the engine, and the
    // components last.
    void Logout() noexcept override {
        // Each step runs whatever the one before did.
        Release([&] { FQuery.reset(); });
        Release([&] { FDatabase.reset(); });
        Release([&] {
            if (FSession != nullptr) {
                FSession->Close();
            }
        });
        Release([&] { FSession.reset(); });
        Release([&] {
            if (FEngine != nullptr) {
                FEngine->SetActive(false);
            }
        });
        Release([&] { FEngine.reset(); });
        if (FStarted) {
            // Cleared first, so that a finalization that throws is not tried again by the
            // destructor.
            FStarted = false;
            Release([] { FinalizeWDBComponents(); });
        }
    }

private:
    // The query's SQL set afresh and run; a statement that returns rows leaves it open on them.
    void Run(std::u16string_view sql) {
        // Closing first drops the rows of an earlier statement, so the query can take new SQL.
        FQuery->Close();
        FQuery->SetSQL({});
        FQuery->SetSQLText(sql);
        try {
            FQuery->ExecSQL();
        } catch (...) {
            FQuery->Close();
            throw;
        }
    }

    // Swallows whatever a step throws, which lets the following steps run and keeps Logout
    // noexcept.
    template <class F>
    static void Release(F&& step) noexcept {
        try {
            step();
        } catch (...) {
            // Clean-up goes on: the failure that ended the run has been reported already.
        }
    }

    bool FStarted = false;
    std::unique_ptr<TWDBEngine> FEngine;
    std::unique_ptr<TWDBSession> FSession;
    std::unique_ptr<TWDBQuery> FQuery;
    std::unique_ptr<TWDBDatabase> FDatabase;
};

}  // namespace

// The runner comes back idle: no folder, engine or session exists until Login.
std::unique_ptr<TInstallRunner> MakeWrenDBInstallRunner() {
    return std::make_unique<TWrenDBInstallRunner>();
}

}  // namespace qvn
