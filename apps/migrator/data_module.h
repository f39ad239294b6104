#pragma once
// The migrator's data module: its connection to the old database.
//
// Holds the old engine's session "MainSession" and database "db" over the data folder, chooses
// that folder (first argument, else a prompt) and the private folder for temporary tables, opens
// the session with the password of the encrypted old tables, and supplies the services the
// upgrades share: the CONFIG counters, the edit-error handling of its datasets and the creation
// of the new version's tables. One instance per program, created after the splash (it reads the
// splash's language choice); main thread only. It owns its components.

#include <memory>
#include <string>

#include "apps/migrator/fuel_log.h"
#include "apps/migrator/new_tables.h"
#include "engines/tarn/components/tarn_database.h"
#include "engines/tarn/components/tarn_query.h"
#include "engines/tarn/components/tarn_session.h"
#include "engines/tarn/components/tarn_table.h"
#include "platform/base/exception.h"
#include "platform/data/db_types.h"

namespace platform {
class TDataSet;
}

namespace qvn {

class TfrmSplash;

// The name of the migrator's private folder below $TMPDIR.
inline constexpr std::u16string_view kMigratorTitle = u"QVNMigrator";

class TdataMod {
public:
    // Runs DataModuleCreate: chooses the data folder (raises EWrongUse when there is none, or
    // platform::ui::ENoTerminal when it would have to be asked without a terminal) and sets the
    // sessions' private folders. Opens nothing.
    explicit TdataMod(const TfrmSplash& splash);
    ~TdataMod();
    TdataMod(const TdataMod&) = delete;
    TdataMod& operator=(const TdataMod&) = delete;

    // The old database's folder, as given (a trailing separator stays).
    const std::u16string& DataDirectory() const { return FDataDirectory; }

    // The private folder: $TMPDIR/QVNMigrator when it is (or could be made) a folder of this
    // user with mode 0700; otherwise the data folder.
    std::u16string GetPrivateDirectory() const;

    // Opens the session, adds the old tables' password and connects the database. Never raises:
    // a failure shows "Unable to open the database session." with the error and returns false.
    bool OpenSession();

    // The password of the encrypted old tables. The stored tables were written with the default;
    // the value is never shown or logged.
    void SetTablesPassword(std::u16string password) { FTablesPassword = std::move(password); }

    tarn::TTarnSession& SessionMain() { return *FSessionMain; }
    tarn::TTarnDatabase& dbMain() { return *FdbMain; }

    // Hands out the next number of the counter `fieldName` of the CONFIG table: reads it and
    // stores it plus one in one edit of the table's first record, retrying (up to
    // kNextIdAttempts times) when another user locks or changes that record meanwhile, so no
    // two callers get one number. Raises the engine's error when the retries run out, and
    // the table's own errors (no CONFIG table, no such field) at once.
    int32_t GetNextID(std::u16string_view fieldName);
    static constexpr int kNextIdAttempts = 100;

    // The name of vendor `vendorId`; empty when there is none.
    void GetVendorName(int32_t vendorId, std::u16string& name);

    // Queries over the old database for the upgrade routines (TFuelLog): each a new query
    // component "DynamicQuery" of dbMain, run with ExecSQL.
    TOldQueries& Queries() { return FQueries; }

    // The CONFIG table (closed; opened and closed again by each use).
    tarn::TTarnTable& tblConfig() { return *FtblConfig; }

    // The module's datasets on the product's tables (closed until a caller opens them). Each
    // carries its stored definitions, its persistent fields and the handlers below; none of
    // them ever creates a table.
    tarn::TTarnTable& tblAltObjects() { return *FtblAltObjects; }
    tarn::TTarnTable& tblSchedules() { return *FtblSchedules; }
    tarn::TTarnTable& tblSchedData() { return *FtblSchedData; }
    tarn::TTarnTable& tblFuel() { return *FtblFuel; }
    tarn::TTarnTable& tblPO() { return *FtblPO; }
    tarn::TTarnTable& tblPODetails() { return *FtblPODetails; }
    tarn::TTarnTable& tblReceipts() { return *FtblReceipts; }
    // The general queries (the upgrades put their SQL into qryGeneric) and the query behind
    // tblAltObjects' LastUpdated.
    tarn::TTarnQuery& qryGeneric() { return *FqryGeneric; }
    tarn::TTarnQuery& qryGeneric2() { return *FqryGeneric2; }
    tarn::TTarnQuery& qryProc() { return *FqryProc; }

    // The shared OnEditError logic of the data module's tables: a record lock conflict asks
    // whether to try again (Yes: retry); a record changed since it was read is refreshed and
    // retried; any other error is shown. `action` is daAbort unless retried.
    void HandleEditError(platform::TDataSet& dataSet, const platform::Exception& error,
                         platform::TDataAction& action);

    // The new version's tables, one statement at a time through `database`.
    void CreateSecLogTable(TSqlStatementTarget& database);
    void CreateAssociationsTable(TSqlStatementTarget& database);
    void CreateJobSitesTable(TSqlStatementTarget& database);
    void CreatePartRefTable(TSqlStatementTarget& database);
    void CreatePartSubTable(TSqlStatementTarget& database);
    void CreateTripExpenseTable(TSqlStatementTarget& database);
    void CreateInspectImagesTable(TSqlStatementTarget& database);
    void CreateInspectHistTable(TSqlStatementTarget& database);
    void CreateInspectDetailsTable(TSqlStatementTarget& database);
    void CreateExpSchedTable(TSqlStatementTarget& database);
    void CreateIconsTable(TSqlStatementTarget& database);

private:
    class TDynamicQueries : public TOldQueries {
    public:
        explicit TDynamicQueries(TdataMod& owner) : FOwner(owner) {}
        std::unique_ptr<platform::TDataSet> Open(const std::u16string& sql, bool live) override;
        void Execute(const std::u16string& sql,
                     std::initializer_list<std::pair<std::u16string_view, double>> params) override;

    private:
        TdataMod& FOwner;
    };

    // A new query of dbMain named `name` that has run `sql` (open on its result, if any).
    std::unique_ptr<tarn::TTarnQuery> RunQuery(std::u16string_view name, const std::u16string& sql,
                                               bool live);
    void ChooseDataDirectory();
    void dbMainBeforeConnect();
    // Makes the datasets with their settings, stored definitions, fields and handlers.
    void CreateDataSets();
    std::unique_ptr<tarn::TTarnTable> NewDataSetTable(std::u16string_view name,
                                                      std::u16string_view tableName);
    std::unique_ptr<tarn::TTarnQuery> NewQuery(std::u16string_view name);

    // The datasets' handlers.
    void tblAltObjectsBeforeOpen();
    void tblAltObjectsCalcFields();
    void tblAltObjectsAfterClose();
    void tblAltObjectsBeforePost();
    void tblSchedDataBeforePost();
    void tblPODetailsBeforePost();
    void tblPODetailsCalcFields();
    void tblReceiptsCalcFields();

    const TfrmSplash& FSplash;
    std::u16string FDataDirectory;
    std::u16string FTablesPassword = u"Kesprul";
    std::unique_ptr<tarn::TTarnSession> FSessionMain;
    std::unique_ptr<tarn::TTarnDatabase> FdbMain;
    std::unique_ptr<tarn::TTarnTable> FtblConfig;
    std::unique_ptr<tarn::TTarnQuery> FqryGeneric;
    std::unique_ptr<tarn::TTarnQuery> FqryGeneric2;
    std::unique_ptr<tarn::TTarnQuery> FqryProc;
    std::unique_ptr<tarn::TTarnTable> FtblAltObjects;
    std::unique_ptr<tarn::TTarnTable> FtblSchedules;
    std::unique_ptr<tarn::TTarnTable> FtblSchedData;
    std::unique_ptr<tarn::TTarnTable> FtblFuel;
    std::unique_ptr<tarn::TTarnTable> FtblPO;
    std::unique_ptr<tarn::TTarnTable> FtblPODetails;
    std::unique_ptr<tarn::TTarnTable> FtblReceipts;
    TDynamicQueries FQueries{*this};
};

}  // namespace qvn
