/*
 * Runs a SQL text of one or more statements as a dataset. The text is split one statement at a
 * time: FAt is the position after the statement held in FStatementText, FSaved the position before
 * it. Opening goes through CreateCursor and RunSQL to ExecuteStatements, which prepares, fills the
 * parameters, executes and moves on; ExecSQL makes the same run first and then opens a SELECT's
 * result without running it again. A result can belong to the statement that made it, so FCursor
 * must not be used after FreeStatement. Changes in a master dataset close and reopen the query
 * with new parameter values.
 */
#include "engines/tarn/components/tarn_query.h"


#include "engines/tarn/components/tarn_component_texts.h"
#include "engines/tarn/components/tarn_database.h"
#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/query_statement.h"
#include "platform/data/db_error.h"
#include "platform/data/param.h"

namespace tarn {

namespace {

// Values compared with StatementKind(). ExecuteStatements tests kSelect to kDelete as a range, so
// kinds 2 and 3 count as data statements too, although they have no constant here.
constexpr uint8_t kSelect = 1;
constexpr uint8_t kDelete = 4;
constexpr uint8_t kAlterTable = 6;
constexpr uint8_t kOptimizeTable = 8;
constexpr uint8_t kExportTable = 9;
constexpr uint8_t kImportTable = 10;
constexpr uint8_t kVerifyTable = 11;
constexpr uint8_t kRepairTable = 12;
constexpr uint8_t kUpgradeTable = 13;
constexpr uint8_t kCreateIndex = 16;
constexpr uint8_t kStartTransaction = 18;
constexpr uint8_t kRollback = 19;
constexpr uint8_t kCommit = 20;

}  // namespace

TTarnQuery::TTarnQuery(platform::TComponent* owner) : TTarnDBDataSet(owner) {}

TTarnQuery::~TTarnQuery() {
    // An exception must not leave a destructor, and FreeStatement has to run even when Disconnect
    // fails. The order matters: the dataset lets go of its cursor before the statement goes.
    try {
        Disconnect();
    } catch (...) {
    }
    FreeStatement();
}

// An unchanged text returns before Disconnect, so an open result, a prepared statement and the
// parameter values all survive setting the same SQL again.
void TTarnQuery::SetSQL(const std::u16string& value) {
    if (value == FSQL) {
        return;
    }
    Disconnect();
    FSQL = value;
    SQLChanged();
}

void TTarnQuery::SQLChanged() {
    FAt = TSqlCursor{};
    // While loading, the statement is split without creating parameters, so the items already in
    // FParams are kept, and no Disconnect is made.
    if (IsLoading()) {
        ParseNextStatement(false);
        return;
    }
    Disconnect();
    ParseNextStatement(FParamCheck || IsDesigning());
}

// Reads the statement at FAt into FStatementText and moves FAt past it. FSaved keeps the old
// position so that a retry can read the same statement again. A statement prepared earlier no
// longer matches the text, hence FStatementIsCurrent goes false while FStatement itself stays.
void TTarnQuery::ParseNextStatement(bool createParams) {
    FSaved = FAt;
    FStatementIsCurrent = false;
    if (createParams) {
        // ParseSQL clears the collection it fills, so it works on a fresh one that then takes over
        // values by name. Values pass only from one statement to the next: if :a occurs in
        // statements 1 and 3 but not in 2, its value is gone when 3 is reached, unless OnGetParams
        // or the master supplies it.
        TTarnParams fresh(this);
        fresh.ParseSQL(FSQL, FAt, true, FStatementText);
        fresh.CopyValues(FParams);
        FParams.Assign(fresh);
    } else {
        FParams.ParseSQL(FSQL, FAt, false, FStatementText);
    }
}

void TTarnQuery::SetMaxRowCount(int32_t value) {
    if (value != FMaxRowCount) {
        FMaxRowCount = value;
        // A statement already prepared took the limit in SetPrepared, so it must be told of the
        // change as well.
        if (FStatement != nullptr) {
            FStatement->SetMaxRowCount(value);
        }
    }
}

void TTarnQuery::SetReadOnly(bool value) {
    if (value != FReadOnly) {
        CheckInactive();
        FReadOnly = value;
    }
}

bool TTarnQuery::GetCanModify() const {
    return TTarnDBDataSet::GetCanModify() && !FReadOnly;
}

// Resets the three fields together: FPrepared may be true only while FStatement exists, and
// ExecuteStatements relies on that when it skips preparing.
void TTarnQuery::FreeStatement() {
    FStatement.reset();
    FPrepared = false;
    FStatementIsCurrent = false;
}

// Needs an inactive dataset even when nothing changes. Preparing works on FStatementText, the
// statement split last, not on the whole of FSQL.
[[gnu::hot]] void TTarnQuery::SetPrepared(bool value) {
    CheckInactive();
    if (value == FPrepared) {
        return;
    }
    if (value) {
        if (FStatementText.empty()) {
            platform::DatabaseError(ctext::SNoSQLStatement, this);
        }
        // Built in a local first: if Prepare throws, FStatement and FPrepared keep their
        // unprepared state and the half-made statement is destroyed.
        auto statement = std::make_unique<TQueryStatement>(Database()->Handle());
        statement->SetRequestLive(FRequestLive);
        statement->SetMaxRowCount(FMaxRowCount);
        // The start line and column place the statement within the whole SQL text, since the
        // engine sees only the one statement cut out of it.
        statement->Prepare(WideToAnsi(FStatementText), FAt.StartLine, FAt.StartColumn);
        FStatement = std::move(statement);
        FStatementIsCurrent = true;
    } else {
        FreeStatement();
    }
    FPrepared = value;
}

// Flag 1 stands for an explicit Prepare and keeps the statement alive between runs; it is taken
// back if preparing fails. UnPrepare drops the statement before the flag.
void TTarnQuery::Prepare() {
    SetDBFlag(1, true);
    try {
        SetPrepared(true);
    } catch (...) {
        SetDBFlag(1, false);
        throw;
    }
}

void TTarnQuery::UnPrepare() {
    SetPrepared(false);
    SetDBFlag(1, false);
}

bool TTarnQuery::SetDBFlag(int flag, bool value) {
    // DBFlags() is a bit set. After Prepare and during ExecSQL it is 3 (flags 0 and 1); clearing
    // flag 0 compares 3 with 1 and keeps the prepared statement. Without Prepare it is 1, so
    // clearing flag 0 frees the statement.
    if (!value && DBFlags() == (1u << flag)) {
        // The last flag goes: the statement (and a result it owns) goes first.
        FreeStatement();
    }
    return TTarnDBDataSet::SetDBFlag(flag, value);
}

// Only the cursor's BLOBs are released and the pointer dropped; the cursor is not deleted here.
void TTarnQuery::DestroyCursor() {
    if (FCursor != nullptr) {
        FCursor->FreeAllBlobs(true);
    }
    FCursor = nullptr;
}

TDataCursor* TTarnQuery::CreateCursor(bool) {
    // True only while ExecSQL opens the result it has just produced; running the SQL again here
    // would execute the statements twice.
    if (FUseExistingCursor) {
        return FCursor;
    }
    return RunSQL();
}

TDataCursor* TTarnQuery::RunSQL() {
    if (FSQL.empty()) {
        platform::DatabaseError(ctext::SNoSQLStatement, this);
    }
    return ExecuteStatements();
}

// Runs the statements from the current one to the end of the text and returns the result of the
// last one executed, or null. Row counts and execution times add up over the run: 3 rows deleted
// and then 2 inserted give 5.
[[gnu::hot]] TDataCursor* TTarnQuery::ExecuteStatements() {
    FRowsAffected = 0;
    FExecutionTime = 0;
    TAbortAction action = TAbortAction::aaContinue;
    const int length = int(FSQL.size());
    // Becomes true once text remains after a statement. For "A; B" (length 4) FAt.Position is 3
    // after the first statement, and 3 < 4.
    bool several = false;
    bool startedHere = false;
    TDataCursor* result = nullptr;
    // A statement left prepared by an earlier run of several statements is not the current
    // one: the run starts with the statement the text describes now.
    if (FPrepared && !FStatementIsCurrent) [[unlikely]] {
        FreeStatement();
    }
    // startedHere is true from a start of a transaction in this run until its commit or rollback,
    // so a run that ends in an error does not leave that transaction open.
    auto rollbackOwn = [&] {
        if (startedHere && Database() != nullptr && Database()->InTransaction()) {
            Database()->Rollback();
        }
    };
    // After several statements FAt and FParams describe a later one. On every way out, exceptions
    // included, this splits the first statement again, so that the next run starts at the top. It
    // holds a reference to several because the flag is set later.
    struct TBackToFirst {
        TTarnQuery& Q;
        const bool& Several;
        ~TBackToFirst() {
            if (Several) {
                Q.FAt = TSqlCursor{};
                Q.ParseNextStatement(Q.FParamCheck || Q.IsDesigning());
            }
        }
    } backToFirst{*this, several};

    while (action != TAbortAction::aaAbort) {
        try {
            try {
                // Returns at once when the current statement is already prepared, which lets a
                // prepared query run repeatedly without preparing again.
                SetPrepared(true);
            } catch (...) {
                // A failed prepare must record this too, or backToFirst would leave the query
                // standing at the failed statement.
                several = several || FAt.Position < length;
                throw;
            }
            several = several || FAt.Position < length;
            const uint8_t kind = FStatement->StatementKind();
            const bool dataStatement = kind >= kSelect && kind <= kDelete;
            if (dataStatement) {
                FStatement->SetQueryProgressCallback(this,
                                                     [](void* self, uint16_t percent, bool& abort) {
                                                         auto& q = *static_cast<TTarnQuery*>(self);
                                                         if (q.OnQueryProgress) {
                                                             q.OnQueryProgress(q, percent, abort);
                                                         }
                                                     });
                // The handler comes before the master: parameters it binds are skipped by
                // SetParamsFromMaster, and those left unbound are filled from the master's fields.
                if (FParams.Count() > 0 && OnGetParams) {
                    OnGetParams(*this);
                }
                if (DataSource() != nullptr) {
                    SetParamsFromMaster();
                }
            } else if (kind != kStartTransaction && kind != kRollback && kind != kCommit) {
                InstallStatementCallbacks(kind);
            }
            if (kind == kStartTransaction) {
                startedHere = true;
            } else if (kind == kRollback || kind == kCommit) {
                startedHere = false;
            }
            if (BeforeExecute) {
                BeforeExecute(*this);
            }
            // Cleared for each statement, so after a run of several the plan is that of the last
            // one executed, unlike the summed row count and time.
            FPlan.clear();
            // A data statement has only its query progress installed (above); the others
            // go for every other kind.
            struct TRemoveCallbacks {
                TQueryStatement& S;
                bool DataStatement;
                ~TRemoveCallbacks() {
                    S.SetQueryProgressCallback(nullptr, nullptr);
                    if (!DataStatement) {
                        S.SetProgressCallback(nullptr, nullptr);
                        S.SetStepProgressCallback(nullptr, nullptr);
                        S.SetLogCallback(nullptr, nullptr);
                        S.SetDataLostCallback(nullptr, nullptr);
                    }
                }
            } remove{*FStatement, dataStatement};
            // The BLOB blocks the values name live until the run ends. A run inside another
            // (an event handler's) builds a block of its own, on the heap: an empty optional
            // of the block would be set up and torn down at every run.
            std::unique_ptr<TTarnParamBlock> nested;
            const bool own = !FParamBlockBusy;
            if (!own) [[unlikely]] {
                nested = std::make_unique<TTarnParamBlock>();
            }
            TTarnParamBlock& block = own ? FParamBlock : *nested;
            // Drops the BLOB blocks but keeps the room of the other vectors for the next build.
            // Declared after nested, it is destroyed first, while that block still exists. A
            // nested run leaves the busy flag set, because the outer run still uses FParamBlock.
            struct TReleaseBlock {
                TTarnParamBlock& Block;
                bool& Busy;
                bool Own;
                ~TReleaseBlock() {
                    Block.Blobs.clear();
                    if (Own) {
                        Busy = false;
                    }
                }
            } release{block, FParamBlockBusy, own};
            FParamBlockBusy = true;
            FParams.BuildDescs(block);
            std::string plan;
            result = FStatement->Execute(block.Descs, block.Buffer, FPlanWanted, plan);
            FRowsAffected += FStatement->RowsAffected();
            FExecutionTime += FStatement->ExecutionTime();
            if (!plan.empty()) [[unlikely]] {
                FPlan.push_back(AnsiToWide(plan));
            }
        } catch (const platform::Exception& e) {
            // An earlier statement's result must not be returned after a failure; its statement
            // has already been freed.
            result = nullptr;
            // Without a handler, or while designing, the original exception goes on to the caller.
            // With a handler, abort becomes EAbort, continue goes on with the next statement, and
            // retry sets FAt back so that the parse below reads the failed statement again.
            if (!OnQueryError || IsDesigning()) {
                rollbackOwn();
                throw;
            }
            OnQueryError(*this, e, action);
            if (action == TAbortAction::aaAbort) {
                rollbackOwn();
                throw platform::EAbort();
            }
            if (action == TAbortAction::aaRetry) {
                FAt = FSaved;
            }
        }
        if (AfterExecute) {
            AfterExecute(*this);
        }
        if (FAt.Position >= length) {
            break;
        }
        ParseNextStatement(FParamCheck || IsDesigning());
        // Leaves before SetPrepared(false), so a remainder without a statement, after the last
        // ";", does not free the result about to be returned.
        if (FStatementText.empty()) {
            break;
        }
        // Frees the statement just run, and a result it owns, before the next one is prepared;
        // without this the next SetPrepared(true) would return early and execute the old statement
        // again.
        SetPrepared(false);
    }
    if (result != nullptr && FStatement != nullptr && !FStatement->LiveResult()) {
        FReadOnly = true;
    }
    return result;
}

// Runs the text and, if the last statement was a SELECT with a result, leaves the dataset open on
// it. Otherwise flag 0 is dropped, which also frees the statement unless another flag is set;
// RowsAffected stays readable because the query keeps its own count.
[[gnu::hot]] void TTarnQuery::ExecSQL() {
    CheckInactive();
    SetDBFlag(0, true);
    try {
        TDataCursor* result = RunSQL();
        if (FStatement != nullptr && FStatement->StatementKind() == kSelect && result != nullptr) {
            FUseExistingCursor = true;
            FCursor = result;
            // Resets the flag even when Open throws; a later Open would otherwise take the old
            // cursor instead of running the SQL.
            struct TClear {
                bool& Flag;
                ~TClear() { Flag = false; }
            } clear{FUseExistingCursor};
            Open();
        } else {
            SetDBFlag(0, false);
        }
    } catch (...) {
        // The pointer goes first, since dropping the flag can free the statement that owns the
        // cursor.
        FCursor = nullptr;
        SetDBFlag(0, false);
        throw;
    }
}

// Works in two layers: the FStatement... fields hold a closure for the event that fits this kind,
// and the statement gets a captureless function with this as its argument, which calls the field.
// Events without a handler install nothing.
void TTarnQuery::InstallStatementCallbacks(uint8_t kind) {
    TQueryStatement& s = *FStatement;
    // Emptied first, so that a closure chosen for an earlier statement's kind is not installed for
    // this one.
    FStatementProgress = nullptr;
    FStatementStep = nullptr;
    FStatementLog = nullptr;
    // The closure keeps a reference to the event, not a copy, so only members of the query may be
    // passed, as they outlive the execution. The same holds for stepped.
    auto progress = [this](auto& event) {
        if (event) {
            FStatementProgress = [this, &event](uint16_t percent) { event(*this, percent); };
        }
    };
    auto stepped = [this](TSteppedProgressEvent& step, TLogEvent& log) {
        if (step) {
            FStatementStep = [this, &step](const std::string& text, uint16_t percent) {
                step(*this, AnsiToWide(text), percent);
            };
        }
        if (log) {
            FStatementLog = [this, &log](const std::string& text) { log(*this, AnsiToWide(text)); };
        }
    };
    bool dataLost = false;
    switch (kind) {
        case kAlterTable:
            progress(OnAlterProgress);
            dataLost = true;
            break;
        case kCreateIndex:
            progress(OnIndexProgress);
            dataLost = true;
            break;
        case kOptimizeTable:
            progress(OnOptimizeProgress);
            break;
        case kExportTable:
            if (OnExportProgress) {
                FStatementProgress = [this](uint16_t p) { OnExportProgress(*this, p); };
            }
            break;
        case kImportTable:
            if (OnImportProgress) {
                FStatementProgress = [this](uint16_t p) { OnImportProgress(*this, p); };
            }
            break;
        case kVerifyTable:
            stepped(OnVerifyProgress, OnVerifyLog);
            break;
        case kRepairTable:
            stepped(OnRepairProgress, OnRepairLog);
            break;
        case kUpgradeTable:
            stepped(OnUpgradeProgress, OnUpgradeLog);
            break;
        default:
            break;
    }
    if (FStatementProgress) {
        s.SetProgressCallback(this, [](void* self, uint16_t percent) {
            static_cast<TTarnQuery*>(self)->FStatementProgress(percent);
        });
    }
    if (FStatementStep) {
        s.SetStepProgressCallback(this, [](void* self, const std::string& step, uint16_t percent) {
            static_cast<TTarnQuery*>(self)->FStatementStep(step, percent);
        });
    }
    if (FStatementLog) {
        s.SetLogCallback(this, [](void* self, const std::string& text) {
            static_cast<TTarnQuery*>(self)->FStatementLog(text);
        });
    }
    if (dataLost && OnDataLost) {
        s.SetDataLostCallback(this, [](void* self, uint8_t cause, const std::string& context,
                                       bool& continueOn, bool& stopAsking) {
            auto& q = *static_cast<TTarnQuery*>(self);
            q.OnDataLost(q, TDataLossCause(cause), AnsiToWide(context), continueOn, stopAsking);
        });
    }
}

// --- The master ---------------------------------------------------------------------------------

platform::TDataSet* TTarnQueryDataLink::GetDetailDataSet() const {
    return &FQuery;
}

void TTarnQueryDataLink::ActiveChanged() {
    if (FQuery.Active()) {
        FQuery.RefreshParams();
    }
}

// A null field means the record as a whole changed. An edit of a single master field does not
// rerun the detail query.
void TTarnQueryDataLink::RecordChanged(platform::TField* field) {
    if (field == nullptr && FQuery.Active()) {
        FQuery.RefreshParams();
    }
}

void TTarnQueryDataLink::CheckBrowseMode() {
    if (FQuery.Active()) {
        FQuery.CheckBrowseMode();
    }
}

void TTarnQuery::SetDataSource(platform::TDataSource* source) {
    // A source that leads back to this query would make each refresh trigger the next. Null is let
    // through and detaches the master.
    if (source != nullptr && IsLinkedTo(source)) {
        platform::DatabaseError(ctext::SCircularDataLinks, this);
    }
    FDataLink.SetDataSource(source);
}

// Fills each unbound parameter from the master field of the same name; a bound one keeps the value
// it was given. With the master's CustNo at 7, :CustNo becomes 7, and after a move to a record
// with 8 the rerun takes 8.
void TTarnQuery::SetParamsFromMaster() {
    platform::TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
    if (master == nullptr) {
        return;
    }
    for (int i = 0; i < FParams.Count(); ++i) {
        TTarnParam& param = FParams.Items(i);
        if (param.Bound()) {
            continue;
        }
        const platform::TField* field = master->FieldByName(param.Name());
        param.AssignFieldValue(*field, field->AsVariant());
        // Unbound again, so that the next run takes the master's next values.
        param.SetBound(false);
    }
}

// Reruns the query for the master's current record: Open leads to ExecuteStatements, which calls
// SetParamsFromMaster. Nothing happens while the master is closed or in its set-key state. The
// guard enables the controls again even if Open throws.
void TTarnQuery::RefreshParams() {
    DisableControls();
    struct TEnable {
        TTarnQuery& Q;
        ~TEnable() { Q.EnableControls(); }
    } enable{*this};
    platform::TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
    if (master != nullptr && master->Active() &&
        master->State() != platform::TDataSetState::dsSetKey) {
        Close();
        Open();
    }
}

void TTarnQuery::GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                                     std::vector<platform::TField*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
    platform::TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
    if (master == nullptr) {
        return;
    }
    for (int i = 0; i < FParams.Count(); ++i) {
        // Links are found through the parameter names. A parameter without a master field is
        // skipped here.
        if (platform::TField* field = master->FindField(FParams.Items(i).Name())) {
            masterFields.push_back(field);
            if (platform::TField* own = FindField(FParams.Items(i).Name())) {
                detailFields.push_back(own);
            }
        }
    }
}

// --- Transfers ----------------------------------------------------------------------------------

void TTarnQuery::ImportTable(const std::u16string& fileName, char16_t delimiter, bool withHeaders,
                             const std::vector<std::u16string>* fieldNames,
                             const std::u16string& dateFormat, const std::u16string& timeFormat,
                             char16_t decimalSeparator) {
    // DestroyCursor leaves FCursor null, so the active check has to come before the cursor is
    // dereferenced, as in the transfers below.
    CheckActive();
    CursorImportTable(*FCursor, fileName, delimiter, withHeaders, fieldNames, dateFormat,
                      timeFormat, decimalSeparator);
}

void TTarnQuery::ExportTable(const std::u16string& fileName, char16_t delimiter, bool withHeaders,
                             const std::vector<std::u16string>* fieldNames,
                             const std::u16string& dateFormat, const std::u16string& timeFormat,
                             char16_t decimalSeparator) {
    CheckActive();
    CursorExportTable(*FCursor, fileName, delimiter, withHeaders, fieldNames, dateFormat,
                      timeFormat, decimalSeparator);
}

std::vector<uint8_t> TTarnQuery::SaveToStream() {
    CheckActive();
    return CursorSaveToStream(*FCursor);
}

void TTarnQuery::LoadFromStream(const std::vector<uint8_t>& data) {
    CheckActive();
    CursorLoadFromStream(*FCursor, data);
}

// Registers the handler through which the database executes SQL text, so the database code needs
// no knowledge of this class.
void InstallTarnQueryExecute() {
    TTarnDatabase::SetExecuteHandler([](TTarnDatabase& database, const std::u16string& sql,
                                        const platform::TParams* params,
                                        TTarnDBDataSet* given) -> int32_t {
        std::unique_ptr<TTarnQuery> own;
        // Null, or a dataset that is not a TTarnQuery, gives a null pointer; a temporary query on
        // the same session and database then runs the SQL and is destroyed on return.
        auto* query = dynamic_cast<TTarnQuery*>(given);
        if (query == nullptr) {
            own = std::make_unique<TTarnQuery>();
            query = own.get();
            query->SetSessionName(database.SessionName());
            query->SetDatabaseName(database.DatabaseName());
        }
        // The text comes first because splitting it creates the parameters that the values are
        // then matched to by name. Values whose name the statement does not use are ignored.
        query->SetSQL(sql);
        if (params != nullptr) {
            for (int i = 0; i < params->Count(); ++i) {
                const platform::TParam& p = params->Items(i);
                if (TTarnParam* mine = query->Params().FindParam(p.Name())) {
                    mine->Assign(p);
                }
            }
        }
        query->ExecSQL();
        return query->RowsAffected();
    });
}

}  // namespace tarn
