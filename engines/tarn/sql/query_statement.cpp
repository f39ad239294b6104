/*
 * Takes one SQL statement from text to result. Parse builds a new root query and collects the
 * text's parameter nodes; Prepare runs Parse, prepares the query and copies its flags into this
 * object; Execute requires that prepared query, writes the parameter values into the nodes and
 * runs it. The query, parser and verifier each receive a pointer to this object. Reports travel
 * the other way, through the Do methods to whichever callbacks are set.
 */
#include "engines/tarn/sql/query_statement.h"

#include <algorithm>
#include <cstring>

#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_session.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/data_query.h"
#include "engines/tarn/sql/expression_parser.h"
#include "engines/tarn/sql/expression_verifier.h"

namespace tarn {

TQueryStatement::TQueryStatement(TDataDirectory* directory) : FDirectory(directory) {
    FDirectory->AddStatement(this);
    FParser = std::make_unique<TExpressionParser>(this);
    FVerifier = std::make_unique<TExpressionVerifier>(this);
    FQuery = std::make_unique<TDataQuery>(this);
}

TQueryStatement::~TQueryStatement() {
    // The query is destroyed while the parser and verifier still exist, and the statement leaves
    // its directory only after its parts are gone.
    FQuery.reset();
    FParams.clear();
    FParser.reset();
    FVerifier.reset();
    FPlanText.clear();
    FDirectory->RemoveStatement(this);
}

TDataSession* TQueryStatement::Session() const {
    return FDirectory->Session();
}

std::string TQueryStatement::GetDatabaseName() const {
    return FDirectory->GetDatabaseName();
}

[[gnu::hot]] uint16_t TQueryStatement::GetProgressStep() const {
    return Session()->GetProgressStep();
}

void TQueryStatement::RaiseExecError(const std::string& text) const {
    RaiseError(TARN_SQLEXEC, {.Database = GetDatabaseName(), .Message = ShortString(text)});
}

void TQueryStatement::AddParameter(TExpToken& node) {
    // Only the address is kept, so the node must outlive its entry. Its position in the list is
    // what BindParams matches with a descriptor.
    FParams.push_back(&node);
}

void TQueryStatement::Prepare(const std::string& text, int32_t line, int32_t column) {
    Parse(text, line, column);
    FQuery->Prepare();
    FLiveResult = FQuery->FLiveResult;
    FResultIsSourceCursor = FQuery->FResultIsSourceCursor;
    FSelectStar = FQuery->FSelectStar;
    FParamCount = static_cast<int32_t>(FParams.size());
    // Both range tests depend on the numeric order of the statement kinds, so a new kind must not
    // be placed inside a range it does not belong to. A kind outside both ranges, or a missing
    // source table or result cursor, leaves the table name empty.
    if (FStatementKind >= skInsert && FStatementKind <= skDelete &&
        !FQuery->FSourceTables.empty()) {
        FTableName = FQuery->FSourceTables.front()->FTableName;
    } else if (FStatementKind >= skCreateTable && FStatementKind <= skDropIndex &&
               FQuery->FResultCursor != nullptr) {
        FTableName = FQuery->FResultCursor->TableName();
    } else {
        FTableName.clear();
    }
}

void TQueryStatement::Parse(const std::string& text, int32_t line, int32_t column) {
    if (Session()->Remote()) {
        RaiseExecError("statement not supported yet");
    }
    TExpressionParser& p = *FParser;
    // A new parse replaces the previous one whole.
    FQuery = std::make_unique<TDataQuery>(this);
    // Entries left from the previous text would shift the positions, and BindParams would then
    // give the first value to an old node.
    FParams.clear();
    FSecretSpans.clear();
    FParamCount = 0;
    // Cleared before parsing, so that a parse that raises does not leave the kind of the previous
    // statement behind.
    FStatementKind = 0;
    p.ErrorCode = TARN_SQLPARSE;
    p.DatabaseName = GetDatabaseName();
    p.TableName.clear();
    p.Context = "SQL statement";
    p.Query = FQuery.get();
    p.SetText(text, line, column);
    p.NextToken();
    FVerifier->ErrorCode = TARN_SQLPARSE;
    FVerifier->DatabaseName = GetDatabaseName();
    FVerifier->TableName.clear();
    FVerifier->Context = "SQL statement";
    FQuery->Parse(nullptr);
    FStatementKind = FQuery->FStatementKind;
    // The live request is handed to the query only here, so a later SetRequestLive waits for the
    // next parse, whereas SetMaxRowCount also changes the current query.
    if (FStatementKind == skSelect) {
        FQuery->FRequestLive = FRequestLive;
        FQuery->FMaxRowCount = FMaxRowCount;
    } else {
        FQuery->FRequestLive = true;
        FQuery->FMaxRowCount = -1;
    }
    FParamCount = static_cast<int32_t>(FParams.size());
}

[[gnu::hot]] void TQueryStatement::BindParams(const std::vector<TFieldDescriptor>& params,
                                              const std::vector<uint8_t>& paramData) {
    // Pairs by position and stops at the shorter list; surplus descriptors are ignored and surplus
    // nodes are left as they were.
    const size_t n = std::min(params.size(), FParams.size());
    for (size_t i = 0; i < n; ++i) {
        const TFieldDescriptor& d = params[i];
        TExpToken& node = *FParams[i];
        node.DataType = d.DataType;
        node.SubType = d.SubType;
        const size_t at = d.Offset;
        if (at >= paramData.size()) {
            RaiseExecError("Invalid parameter data");
        }
        node.IsNull = paramData[at] == 0;
        if (d.DataType != vtBlob) {
            const size_t size = d.DataSize;
            // The presence byte comes before the value: a 4-byte value at offset 10 takes bytes 10
            // to 14, so the buffer must hold at least 15. This applies to a NULL as well, because
            // its value bytes are copied too.
            if (at + 1 + size > paramData.size()) {
                RaiseExecError("Invalid parameter data");
            }
            node.Scale = d.DataScale;
            node.SetDataSize(static_cast<int32_t>(size));
            node.ClearForValue(d.DataType, static_cast<uint32_t>(size));
            std::memcpy(node.Data(), paramData.data() + at + 1, size);
            continue;
        }
        // A BLOB value travels as its length and the handle of a registered byte block: no
        // address ever passes through the buffer.
        if (at + 9 > paramData.size()) {
            RaiseExecError("Invalid parameter data");
        }
        uint32_t length = 0;
        uint32_t handle = 0;
        // Copied as bytes, because the offset need not be aligned for a 32-bit read.
        std::memcpy(&length, paramData.data() + at + 1, 4);
        std::memcpy(&handle, paramData.data() + at + 5, 4);
        node.Scale = 0;
        const std::vector<uint8_t>* bytes = nullptr;
        // Only a NULL of length 0 does without a block; an empty value that is not NULL still
        // needs a live handle. The block may be longer than the stated length but not shorter, or
        // the copy below would read past its end.
        if (!node.IsNull || length > 0) {
            auto* blob = TSafeObject::LookupAs<TStatementBlob>(handle);
            if (blob == nullptr || blob->Bytes.size() < length) {
                RaiseExecError("Invalid BLOB parameter");
            }
            bytes = &blob->Bytes;
        }
        // A memo gets one byte more than its length: 5 bytes of text reserve 6, of which the copy
        // fills 5. The minimum of 1 below gives even an empty value a buffer.
        const size_t size = d.SubType == stMemo ? length + 1 : length;
        node.SetDataSize(static_cast<int32_t>(std::max<size_t>(size, 1)));
        node.SetBufferSize(static_cast<uint32_t>(std::max<size_t>(size, 1)));
        node.ClearData();
        if (bytes != nullptr && length > 0) {
            std::memcpy(node.Data(), bytes->data(), length);
        }
    }
}

[[gnu::hot]] TDataCursor* TQueryStatement::Execute(const std::vector<TFieldDescriptor>& params,
                                                   const std::vector<uint8_t>& paramData,
                                                   bool planWanted, std::string& planText) {
    if (FQuery == nullptr || !FQuery->FPrepared) {
        RaiseExecError("statement not prepared");
    }
    // The flag is set and the old plan lines are dropped before the query runs, so that the text
    // returned belongs to this run alone.
    FPlanWanted = planWanted;
    FPlanText.clear();
    planText.clear();
    // Without descriptors the nodes are not touched here, so values bound by an earlier call are
    // not reset.
    if (!params.empty()) {
        BindParams(params, paramData);
    }
    TDataCursor* result = nullptr;
    FQuery->Execute(result);
    FExecutionTime = FQuery->FExecutionTime;
    FRowsAffected = FQuery->FRowsAffected;
    if (planWanted) {
        for (size_t i = 0; i < FPlanText.size(); ++i) {
            // The break goes between lines only: two plan lines give one, and none follows the
            // last.
            if (i > 0) {
                planText += "\r\n";
            }
            planText += FPlanText[i];
        }
    }
    return result;
}

TDataCursor* TQueryStatement::GetResultCursor() const {
    return FQuery != nullptr ? FQuery->FResultCursor : nullptr;
}

void TQueryStatement::SaveResult(const std::string& databaseName, const std::string& tableName,
                                 bool /*progressWanted*/) {
    if (FQuery == nullptr) {
        RaiseError(TARN_NOCURRREC);
    }
    FQuery->SaveResult(databaseName, tableName, 0);
}

void TQueryStatement::SetMaxRowCount(int32_t n) {
    if (n == FMaxRowCount) {
        return;
    }
    FMaxRowCount = n;
    if (FQuery != nullptr) {
        FQuery->FMaxRowCount = n;
    }
}

[[gnu::hot]] void TQueryStatement::SetQueryProgressCallback(void* userData,
                                                            TQueryProgressRoutine routine) {
    // A null routine turns these reports off, since the matching Do method tests for it. The other
    // setters work alike.
    FQueryProgress = {userData, routine};
}
void TQueryStatement::SetProgressCallback(void* userData, TStatementProgressRoutine routine) {
    FProgress = {userData, routine};
}
void TQueryStatement::SetStepProgressCallback(void* userData,
                                              TStatementStepProgressRoutine routine) {
    FStepProgress = {userData, routine};
}
void TQueryStatement::SetDataLostCallback(void* userData, TStatementDataLostRoutine routine) {
    FDataLost = {userData, routine};
}
void TQueryStatement::SetLogCallback(void* userData, TStatementLogRoutine routine) {
    FLog = {userData, routine};
}

void TQueryStatement::RetargetCallbacks(void* userData) {
    // Generic because the callbacks differ in routine type. Each keeps its routine and gets the
    // new user data; one without a routine is left alone.
    auto retarget = [userData](auto& callback) {
        if (callback.Routine != nullptr) {
            callback.UserData = userData;
        }
    };
    retarget(FQueryProgress);
    retarget(FProgress);
    retarget(FStepProgress);
    retarget(FDataLost);
    retarget(FLog);
}

[[gnu::hot]] void TQueryStatement::DoQueryProgress(uint16_t percent, bool& abort) {
    // With no routine set, abort keeps the caller's value, so the caller must initialise it. The
    // same holds for the two flags of DoDataLost.
    if (FQueryProgress.Routine != nullptr) {
        FQueryProgress.Routine(FQueryProgress.UserData, percent, abort);
    }
}
void TQueryStatement::DoProgress(uint16_t percent) {
    if (FProgress.Routine != nullptr) {
        FProgress.Routine(FProgress.UserData, percent);
    }
}
void TQueryStatement::DoStepProgress(const std::string& step, uint16_t percent) {
    if (FStepProgress.Routine != nullptr) {
        FStepProgress.Routine(FStepProgress.UserData, step, percent);
    }
}
void TQueryStatement::DoDataLost(uint8_t cause, const std::string& context, bool& continueOn,
                                 bool& stopAsking) {
    if (FDataLost.Routine != nullptr) {
        FDataLost.Routine(FDataLost.UserData, cause, context, continueOn, stopAsking);
    }
}
void TQueryStatement::DoLog(const std::string& text) {
    if (FLog.Routine != nullptr) {
        FLog.Routine(FLog.UserData, text);
    }
}

}  // namespace tarn
