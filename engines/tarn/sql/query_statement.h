#pragma once
// `TQueryStatement`: the handle through which the query component and the server prepare and
// run one SQL statement of the Tarn engine on one open database. It owns the statement's
// expression parser and verifier, the root `TDataQuery`, the parameter nodes of the text and
// the plan text, and relays the cursor's progress, log and data-lost reports to the caller's
// callbacks. It registers with its database while it lives, and is a safe object so that its
// handle can leave the engine.
//
// Only the local mode is here: a statement on a session that is a client of a server raises
// TARN_SQLEXEC at Prepare until the remote requests join.
//
// Parameter values arrive as a record buffer with one field descriptor per parameter; a BLOB
// value is a 32-bit length and a handle of a `TStatementBlob` registered for the call (never an
// address), see BindParams.
//
// One thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/tarn/core/field_descriptor.h"
#include "engines/tarn/core/safe_object.h"
#include "engines/tarn/sql/expression_host.h"

namespace tarn {

class TDataDirectory;
class TDataSession;
class TDataCursor;
class TDataQuery;
class TExpressionParser;
class TExpressionVerifier;
class TExpToken;

using TQueryProgressRoutine = void (*)(void* userData, uint16_t percent, bool& abort);
using TStatementProgressRoutine = void (*)(void* userData, uint16_t percent);
using TStatementStepProgressRoutine = void (*)(void* userData, const std::string& step,
                                               uint16_t percent);
using TStatementDataLostRoutine = void (*)(void* userData, uint8_t cause,
                                           const std::string& context, bool& continueOn,
                                           bool& stopAsking);
using TStatementLogRoutine = void (*)(void* userData, const std::string& text);

// The bytes of one BLOB parameter value for one Execute call; its handle goes into the
// parameter buffer.
class TStatementBlob : public TSafeObject {
public:
    explicit TStatementBlob(std::vector<uint8_t> bytes) : Bytes(std::move(bytes)) {}
    std::vector<uint8_t> Bytes;
};

class TQueryStatement : public TSafeObject, public TExpressionHost {
public:
    explicit TQueryStatement(TDataDirectory* directory);
    ~TQueryStatement() override;
    TQueryStatement(const TQueryStatement&) = delete;
    TQueryStatement& operator=(const TQueryStatement&) = delete;

    // Parses and prepares the first statement of `text`; `line` and `column` are where the text
    // starts in the caller's whole SQL text. Raises TARN_SQLPARSE, TARN_SQLEXEC and the
    // cursor's errors.
    void Prepare(const std::string& text, int32_t line = 1, int32_t column = 1);
    // The parse alone (the first steps of Prepare): the root query holds the clause objects.
    void Parse(const std::string& text, int32_t line = 1, int32_t column = 1);
    // Runs the prepared statement. `params` / `paramData`: one descriptor per parameter and the
    // record buffer holding the values at the descriptors' offsets. Answers a SELECT's result
    // cursor (nullptr otherwise; owned by the statement). The plan text is filled when wanted.
    TDataCursor* Execute(const std::vector<TFieldDescriptor>& params,
                         const std::vector<uint8_t>& paramData, bool planWanted,
                         std::string& planText);
    TDataCursor* Execute() {
        std::string plan;
        return Execute({}, {}, false, plan);
    }
    TDataCursor* GetResultCursor() const;
    // Copies the executed SELECT's result (the live source cursor or the canned table; fields
    // only the result has are left out) into the table `tableName` of the database
    // `databaseName` (empty: the statement's), replacing a table of that name; progress goes to
    // the progress callback. `progressWanted` matters only for a remote statement. Raises
    // TARN_NOCURRREC (8709) when there is no result, and the cursor's and session's errors.
    void SaveResult(const std::string& databaseName, const std::string& tableName,
                    bool progressWanted = false);
    void SetMaxRowCount(int32_t n);
    [[noreturn]] void RaiseExecError(const std::string& text) const;

    void SetQueryProgressCallback(void* userData, TQueryProgressRoutine routine);
    void SetProgressCallback(void* userData, TStatementProgressRoutine routine);
    void SetStepProgressCallback(void* userData, TStatementStepProgressRoutine routine);
    void SetDataLostCallback(void* userData, TStatementDataLostRoutine routine);
    void SetLogCallback(void* userData, TStatementLogRoutine routine);
    void RetargetCallbacks(void* userData);
    void DoQueryProgress(uint16_t percent, bool& abort);
    void DoProgress(uint16_t percent);
    void DoStepProgress(const std::string& step, uint16_t percent);
    void DoDataLost(uint8_t cause, const std::string& context, bool& continueOn, bool& stopAsking);
    void DoLog(const std::string& text);

    TDataDirectory* Directory() const { return FDirectory; }
    TDataSession* Session() const;
    std::string GetDatabaseName() const;
    uint16_t GetProgressStep() const;
    TExpressionParser& Parser() const { return *FParser; }
    TExpressionVerifier& Verifier() const { return *FVerifier; }
    TDataQuery* Query() const { return FQuery.get(); }
    const std::vector<TExpToken*>& Params() const { return FParams; }
    uint8_t StatementKind() const { return FStatementKind; }
    double ExecutionTime() const { return FExecutionTime; }
    int32_t RowsAffected() const { return FRowsAffected; }
    void SetRowsAffected(int32_t n) { FRowsAffected = n; }
    int32_t ParamCount() const { return FParamCount; }
    bool RequestLive() const { return FRequestLive; }
    void SetRequestLive(bool v) { FRequestLive = v; }
    bool LiveResult() const { return FLiveResult; }
    bool ResultIsSourceCursor() const { return FResultIsSourceCursor; }
    bool SelectStar() const { return FSelectStar; }
    const std::string& TableName() const { return FTableName; }
    bool PlanWanted() const { return FPlanWanted; }
    std::vector<std::string>& PlanText() { return FPlanText; }
    // Spans of the statement text (offset, length) that the plan shows masked: passwords.
    std::vector<std::pair<size_t, size_t>>& SecretSpans() { return FSecretSpans; }

    // Parser owner: parameters in text order.
    void AddParameter(TExpToken& node) override;

    // Binds parameter i (below both counts) to descriptor i and its value in the buffer: the
    // presence byte at the descriptor's offset, then the value; a BLOB value is a 32-bit length
    // and a 32-bit `TStatementBlob` handle. TARN_SQLEXEC for a value outside the buffer or a
    // handle that names no live blob.
    void BindParams(const std::vector<TFieldDescriptor>& params,
                    const std::vector<uint8_t>& paramData);

private:
    template <class R>
    struct TCallback {
        void* UserData = nullptr;
        R Routine = nullptr;
    };

    TDataDirectory* FDirectory;
    int32_t FRemoteHandle = 0;
    std::unique_ptr<TExpressionParser> FParser;
    std::unique_ptr<TExpressionVerifier> FVerifier;
    std::unique_ptr<TDataQuery> FQuery;
    int32_t FParamCount = 0;
    std::vector<TExpToken*> FParams;
    TCallback<TQueryProgressRoutine> FQueryProgress;
    TCallback<TStatementProgressRoutine> FProgress;
    TCallback<TStatementStepProgressRoutine> FStepProgress;
    TCallback<TStatementDataLostRoutine> FDataLost;
    TCallback<TStatementLogRoutine> FLog;
    uint8_t FStatementKind = 0;
    double FExecutionTime = 0;
    bool FRequestLive = false;
    int32_t FMaxRowCount = -1;
    bool FLiveResult = false, FResultIsSourceCursor = false, FSelectStar = false;
    std::string FTableName;
    int32_t FRowsAffected = 0;
    bool FPlanWanted = false;
    std::vector<std::string> FPlanText;
    std::vector<std::pair<size_t, size_t>> FSecretSpans;
};

}  // namespace tarn
