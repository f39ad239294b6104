#pragma once
// `TTarnQuery`: the dataset that runs SQL text against a Tarn database. The text may hold
// several statements separated by ";": the query cuts them itself (`TTarnParams::ParseSQL`),
// prepares and runs them one after the other through the engine's `TQueryStatement`, binds
// `Params` (rebuilt from each statement's markers), adds up rows affected and execution time,
// and lets `OnQueryError` continue, retry or abort the run. When the last statement is a
// SELECT its result becomes the dataset's data. After a run of several statements the query
// describes its first statement again (`Params`, the statement text) and, when a statement of
// a later one stayed prepared, prepares the first again on the next run.
//
// With a `DataSource` the parameters that the program left unbound take the master's values
// before each run, and the open query runs again whenever the master moves. Maintenance
// statements report to the query's events (progress, steps, log lines, data lost).
//
// An error with no handler (or a handler's abort) rolls back a transaction that a START
// TRANSACTION of the same run began, never an earlier one.
//
// Failures: "No SQL statement available", the parameters' errors, the platform's open/closed
// dataset errors, ETarnEngineError of the statements; abort ends the run with EAbort. One
// thread at a time. `InstallTarnQueryExecute` lets `TTarnDatabase::Execute` run through a
// query.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines/tarn/components/tarn_data_set.h"
#include "engines/tarn/components/tarn_params.h"
#include "platform/base/exception.h"
#include "platform/data/data_source.h"

namespace tarn {

class TQueryStatement;
class TTarnQuery;

enum class TAbortAction : uint8_t { aaContinue = 0, aaRetry = 1, aaAbort = 2 };

// The query's link to its master (`DataSource`): when the master opens, closes or moves to
// another record while the query is open, the query runs again with the master's values.
class TTarnQueryDataLink : public platform::TDetailDataLink {
public:
    explicit TTarnQueryDataLink(TTarnQuery& query) : FQuery(query) {}
    platform::TDataSet* GetDetailDataSet() const override;

protected:
    void ActiveChanged() override;
    void RecordChanged(platform::TField* field) override;
    void CheckBrowseMode() override;

private:
    TTarnQuery& FQuery;
};

class TTarnQuery : public TTarnDBDataSet {
public:
    using TNotifyEvent = std::function<void(TTarnQuery& sender)>;
    using TAbortProgressEvent =
        std::function<void(TTarnQuery& sender, uint16_t percentDone, bool& abort)>;
    using TAbortErrorEvent =
        std::function<void(TTarnQuery& sender, const platform::Exception& e, TAbortAction& action)>;
    using TProgressEvent = std::function<void(TTarnQuery& sender, uint16_t percentDone)>;
    using TSteppedProgressEvent =
        std::function<void(TTarnQuery& sender, const std::u16string& step, uint16_t percentDone)>;
    using TLogEvent = std::function<void(TTarnQuery& sender, const std::u16string& message)>;
    using TDataLostEvent =
        std::function<void(TTarnQuery& sender, TDataLossCause cause,
                           const std::u16string& contextInfo, bool& continueOn, bool& stopAsking)>;

    explicit TTarnQuery(platform::TComponent* owner = nullptr);
    ~TTarnQuery() override;

    const std::u16string& SQL() const { return FSQL; }
    // A different text closes and unprepares the query and cuts its first statement.
    void SetSQL(const std::u16string& value);
    TTarnParams& Params() { return FParams; }
    // Copies values by name.
    void SetParams(const TTarnParams& value) { FParams.CopyValues(value); }
    TTarnParam& ParamByName(std::u16string_view name) { return FParams.ParamByName(name); }
    // The current statement with its markers replaced by "?".
    const std::u16string& StatementText() const { return FStatementText; }

    void Prepare();
    void UnPrepare();
    bool Prepared() const { return FPrepared; }
    // Runs the whole text; a SELECT last leaves the query open on its result.
    void ExecSQL();

    int32_t RowsAffected() const { return FRowsAffected; }
    double ExecutionTime() const { return FExecutionTime; }
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool value) { FParamCheck = value; }
    bool RequestLive() const { return FRequestLive; }
    void SetRequestLive(bool value) { FRequestLive = value; }
    int32_t MaxRowCount() const { return FMaxRowCount; }
    void SetMaxRowCount(int32_t value);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);
    const std::vector<std::u16string>& Plan() const { return FPlan; }

    // The master: parameters that the program left unbound take the values of the master's
    // fields of their names before each SELECT, INSERT, UPDATE or DELETE ("Circular data
    // links are not allowed" for a master that follows this query).
    platform::TDataSource* DataSource() const { return FDataLink.DataSource(); }
    void SetDataSource(platform::TDataSource* source);
    platform::TDataSource* GetDataSource() const override { return DataSource(); }
    // The master's fields named by parameters, and this query's fields of the same names.
    void GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                             std::vector<platform::TField*>& detailFields) override;
    // Runs the query again (closed and opened) while its master is open.
    void RefreshParams();

    // Transfers on the open query's result ("Cannot perform this operation on a closed
    // dataset" while closed); arguments as for the dataset's cursor transfers.
    void ImportTable(const std::u16string& fileName, char16_t delimiter, bool withHeaders,
                     const std::vector<std::u16string>* fieldNames,
                     const std::u16string& dateFormat, const std::u16string& timeFormat,
                     char16_t decimalSeparator);
    void ExportTable(const std::u16string& fileName, char16_t delimiter, bool withHeaders,
                     const std::vector<std::u16string>* fieldNames,
                     const std::u16string& dateFormat, const std::u16string& timeFormat,
                     char16_t decimalSeparator);
    std::vector<uint8_t> SaveToStream();
    void LoadFromStream(const std::vector<uint8_t>& data);

    bool SetDBFlag(int flag, bool value) override;

    TAbortProgressEvent OnQueryProgress;
    TNotifyEvent OnGetParams, BeforeExecute, AfterExecute;
    TAbortErrorEvent OnQueryError;
    // Events of the maintenance statements: ALTER TABLE (progress, data lost), OPTIMIZE TABLE,
    // CREATE INDEX (progress, data lost), VERIFY / REPAIR / UPGRADE TABLE (steps and log
    // lines); IMPORT and EXPORT TABLE report to the dataset's OnImportProgress and
    // OnExportProgress. A statement whose event has no handler runs without its callback.
    TProgressEvent OnAlterProgress, OnOptimizeProgress, OnIndexProgress;
    TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
    TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
    TDataLostEvent OnDataLost;

protected:
    TDataCursor* CreateCursor(bool infoQuery) override;
    // The result belongs to the statement: it is only forgotten.
    void DestroyCursor() override;
    bool GetCanModify() const override;

private:
    void SetParamsFromMaster();
    // Gives the prepared statement the callbacks of its kind's events (those with a handler).
    void InstallStatementCallbacks(uint8_t kind);
    void SQLChanged();
    void ParseNextStatement(bool createParams);
    void SetPrepared(bool value);
    void FreeStatement();
    TDataCursor* RunSQL();
    TDataCursor* ExecuteStatements();

    std::u16string FSQL;
    TTarnParams FParams{this};
    // The parameters' descriptors and values of the statement being run, kept between runs so
    // that a prepared query run many times reuses their room; FParamBlockBusy while a run
    // uses it (a run started from inside another one builds its own).
    TTarnParamBlock FParamBlock;
    bool FParamBlockBusy = false;
    std::u16string FStatementText;
    TSqlCursor FAt;
    TSqlCursor FSaved;
    std::unique_ptr<TQueryStatement> FStatement;
    bool FPrepared = false;
    // Whether the prepared statement is the one FStatementText describes.
    bool FStatementIsCurrent = false;
    bool FUseExistingCursor = false;
    bool FPlanWanted = false;
    std::vector<std::u16string> FPlan;
    int32_t FRowsAffected = 0;
    double FExecutionTime = 0;
    bool FParamCheck = true;
    bool FRequestLive = false;
    int32_t FMaxRowCount = -1;
    bool FReadOnly = false;
    TTarnQueryDataLink FDataLink{*this};
    // The events the running statement reports to.
    std::function<void(uint16_t)> FStatementProgress;
    std::function<void(const std::string&, uint16_t)> FStatementStep;
    std::function<void(const std::string&)> FStatementLog;
};

// Installs the database's execute handler: the text runs through the given query, or a query
// of its own, taking the values of the given parameters by name.
void InstallTarnQueryExecute();

}  // namespace tarn
