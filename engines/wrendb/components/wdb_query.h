#pragma once
// `TWDBQuery`: runs one SQL statement in the database its DatabaseName names (an alias of a
// TWDBDatabase, or a catalog database reached through a temporary one) in the session its
// SessionName names. The statement is prepared once by the database manager and kept prepared
// while the query holds its database (Prepare / UnPrepare are public and hold usage flag 1, so
// a program may keep the statement between ExecSQL runs). ExecSQL runs it: a statement that
// returns rows leaves the query open on them, any other leaves it inactive with RowsAffected.
//
// Parameters: ":name" (or ':"name"') references in the text, outside quoted strings and
// comments, become "?" and one TParam each (when ParamCheck is set).
//
// Ownership: the query owns its Params, its statement while prepared, and the cursor it is
// open on. One thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines/wrendb/components/wdb_data_set.h"
#include "platform/data/param.h"

namespace platform {
class TDataSource;
}

namespace wrendb {

class TWDBStatementManager;
class TWDBQueryDataLink;

class TWDBQuery : public TWDBDBDataSet {
public:
    using TNotifyEvent = std::function<void(TWDBQuery& sender)>;
    using TProgressEvent = std::function<void(platform::TComponent& sender, int32_t, bool&)>;
    using TTextEvent = std::function<void(platform::TComponent& sender, std::u16string_view)>;

    explicit TWDBQuery(platform::TComponent* owner = nullptr);
    // Closes for the database (unprepares) and frees what it owns.
    ~TWDBQuery() override;
    TWDBQuery(const TWDBQuery&) = delete;
    TWDBQuery& operator=(const TWDBQuery&) = delete;

    std::u16string EngineVersion() const;

    // The SQL text as lines, and as one text (lines joined with line breaks).
    const std::vector<std::u16string>& SQL() const { return FSQL; }
    std::u16string SQLText() const;
    // Nothing when the text equals the current one without leading and trailing blanks and
    // line breaks; otherwise closes, unprepares and parses it (creating the parameters when
    // ParamCheck is set, keeping the values of those of the same name).
    void SetSQL(const std::vector<std::u16string>& lines);
    void SetSQLText(std::u16string_view text);
    // The text with the parameter references replaced by "?".
    const std::u16string& ParsedSQL() const { return FParsedSQL; }

    platform::TParams& Params() { return *FParams; }
    // Assigns the values only (matched by name).
    void SetParams(const platform::TParams& value);
    platform::TParam* ParamByName(std::u16string_view name) { return &FParams->ParamByName(name); }

    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool value) { FParamCheck = value; }
    bool RequestSensitive() const { return FRequestSensitive; }
    // The query must be closed; unprepares.
    void SetRequestSensitive(bool value);
    bool Constrained() const { return FConstrained; }
    void SetConstrained(bool value) { FConstrained = value; }
    bool Prepared() const { return FPrepared; }
    int32_t RowsAffected() const { return FRowsAffected; }
    double ExecutionTime() const { return FExecutionTime; }
    const std::vector<std::u16string>& Plan() const { return FPlan; }

    // Prepares the parsed text in the query's database (opening it); "No SQL statement
    // specified" when it is empty. The query must be inactive.
    void Prepare();
    void UnPrepare();
    // Runs the statement (the query must be inactive): rows leave the query open on the first
    // one; otherwise it ends inactive and unprepared (unless Prepare holds it).
    void ExecSQL();

    // The master data source: a detail query takes unbound parameters from the master's fields
    // of the same name and follows the master's record.
    platform::TDataSource* GetDataSource() const override;
    // "Circular datalinks are not allowed" when the source is fed by this query.
    void SetDataSource(platform::TDataSource* source);
    void GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                             std::vector<platform::TField*>& detailFields) override;
    // Re-runs the query with the master's current values (the detail link's call).
    void RefreshFromMaster();

    void CloseForDatabase() override;
    bool SetUsageFlag(int flag, bool value) override;

    // Provider interface: the table the SQL text reads (a single-table SELECT, else ""); a
    // non-empty command text replaces SQL; PSExecute is ExecSQL; the default order is the
    // ORDER BY of the SQL text (null without one); PSGetParams is Params; non-empty parameters
    // replace Params (then the query closes).
    std::u16string PSGetTableName() override;
    void PSSetCommandText(std::u16string_view text) override;
    void PSExecute() override { ExecSQL(); }
    std::unique_ptr<platform::TIndexDef> PSGetDefaultOrder() override;
    platform::TParams* PSGetParams() override { return FParams.get(); }
    void PSSetParams(const platform::TParams& params) override;

    void DoProgress(int32_t percentDone, bool& cont);
    void DoStatusMessage(std::u16string_view text);
    void DoLogMessage(std::u16string_view text);

    TProgressEvent OnProgress;
    TTextEvent OnStatusMessage, OnLogMessage;
    TNotifyEvent BeforePrepare, AfterPrepare, BeforeUnPrepare, AfterUnPrepare;

protected:
    std::unique_ptr<TWDBCursor> CreateCursor() override;
    void NameChanging() override { UnPrepare(); }
    void DestroyCursor() override;

private:
    void SQLChanged();
    void PrepareStatement();
    // Frees the statement, then the cursor it returned (no usage flag changes).
    void ReleaseStatement();
    // Runs the prepared statement; the result cursor or null.
    std::unique_ptr<TWDBCursor> ExecuteStatement();

    std::unique_ptr<TWDBStatementManager> FStatement;
    std::vector<std::u16string> FPlan;
    // The plan text FPlan was split from.
    std::u16string FPlanText;
    std::vector<std::u16string> FSQL;
    std::u16string FLastText;
    bool FPrepared = false;
    std::unique_ptr<platform::TParams> FParams;
    std::u16string FParsedSQL;
    std::unique_ptr<TWDBQueryDataLink> FDataLink;
    bool FRequestSensitive = false;
    bool FConstrained = false;
    int32_t FRowsAffected = 0;
    double FExecutionTime = 0.0;
    bool FExecutionFlag = false;
    bool FParamCheck = true;
    // The cursor ExecSQL got, handed to CreateCursor.
    std::unique_ptr<TWDBCursor> FExecutedCursor;
    // A closed result cursor is freed only after its statement: the statement's close still
    // looks at the cursor it returned.
    std::unique_ptr<TWDBCursor> FRetiredCursor;
};

}  // namespace wrendb
