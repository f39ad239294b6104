// The query component.
//
// States: unprepared; prepared (statement held, usage flag 1 or the opened flag 0 held);
// open (prepared, and a cursor). Invariants:
//  1. FStatement is set exactly while FPrepared, and only while the query holds its database
//     (a usage flag): the database manager's close frees what is still registered in it, so
//     the statement is freed before the database is let go.
//  2. A result cursor is freed after the statement that returned it (FRetiredCursor).

#include "engines/wrendb/components/wdb_query.h"

#include <algorithm>

#include "engines/wrendb/components/wdb_component_error.h"
#include "engines/wrendb/components/wdb_component_texts.h"
#include "engines/wrendb/components/wdb_database.h"
#include "engines/wrendb/components/wdb_field_types.h"
#include "engines/wrendb/components/wdb_param_scanner.h"
#include "engines/wrendb/components/wdb_session.h"
#include "engines/wrendb/foundation/wdb_database_manager.h"
#include "engines/wrendb/foundation/wdb_param_value.h"
#include "engines/wrendb/foundation/wdb_session_manager.h"
#include "engines/wrendb/storage/wdb_cursor.h"
#include "platform/data/data_source.h"
#include "platform/data/db_error.h"
#include "platform/data/field.h"
#include "platform/data/index_def.h"
#include "platform/data/sql_scan.h"

namespace wrendb {

namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// The result is a view into the caller's text and is valid only as long as that text is.
std::u16string_view Trimmed(std::u16string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::u16string JoinLines(const std::vector<std::u16string>& lines) {
    std::u16string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += u"\n";
        }
        text += lines[i];
    }
    return text;
}

// Undoes JoinLines and also accepts CR LF line ends. An empty text gives one empty line, not none,
// and a final line feed adds an empty last line: "a\n" gives "a" and "".
std::vector<std::u16string> SplitLines(std::u16string_view text) {
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string_view::npos) {
            end = text.size();
        }
        std::u16string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == u'\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        // Only the last line ends at the end of the text. After a final line feed, start equals
        // the size, and one more round adds the empty line.
        if (end == text.size()) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

}  // namespace

// The link to the master data source: the query follows the master's records.
class TWDBQueryDataLink : public platform::TDetailDataLink {
public:
    explicit TWDBQueryDataLink(TWDBQuery& query) : FQuery(&query) {}
    platform::TDataSet* GetDetailDataSet() const override { return FQuery; }

protected:
    void ActiveChanged() override { Follow(); }
    // Only a change of the record as a whole makes the query follow; a change reported for a
    // single field does not run it again.
    void RecordChanged(platform::TField* field) override {
        if (field == nullptr) {
            Follow();
        }
    }
    void CheckBrowseMode() override {
        if (FQuery->Active()) {
            FQuery->CheckBrowseMode();
        }
    }

private:
    // The master does not open a closed query; it only refreshes one that is already open. A
    // master that is closed or in dsSetKey has no current record to follow, so the present rows
    // stay.
    void Follow() {
        platform::TDataSet* master = DataSet();
        if (FQuery->Active() && master != nullptr && master->Active() &&
            master->State() != platform::TDataSetState::dsSetKey) {
            FQuery->RefreshFromMaster();
        }
    }
    // Not owned: the query owns this link through FDataLink, so the pointer stays valid for the
    // link's whole life.
    TWDBQuery* FQuery;
};

TWDBQuery::TWDBQuery(platform::TComponent* owner)
    : TWDBDBDataSet(owner),
      FParams(std::make_unique<platform::TParams>(this)),
      FDataLink(std::make_unique<TWDBQueryDataLink>(*this)) {
    NotifyInsert();
}

TWDBQuery::~TWDBQuery() {
    try {
        // Frees the cursor and the statement while the whole query still exists. An exception that
        // left the destructor would end the program, hence the catch for everything.
        CloseForDatabase();
    } catch (...) {
        // A destructor never raises.
    }
    // The link calls back into this query, so it goes before the query's other members are
    // destroyed.
    FDataLink.reset();
}

std::u16string TWDBQuery::EngineVersion() const {
    return comptext::SEngineVersion;
}

// ---- SQL text and parameters ----

std::u16string TWDBQuery::SQLText() const {
    return JoinLines(FSQL);
}

void TWDBQuery::SetSQLText(std::u16string_view text) {
    SetSQL(SplitLines(text));
}

void TWDBQuery::SetSQL(const std::vector<std::u16string>& lines) {
    const std::u16string text = JoinLines(lines);
    // A change in the surrounding blanks only, such as "select 1" to " select 1 ", replaces the
    // lines but keeps the statement, the parameters and an open cursor.
    if (Trimmed(text) == Trimmed(SQLText())) {
        FSQL = lines;
        return;
    }
    // Closing comes first: DestroyCursor then parks the cursor while the query is still prepared,
    // and UnPrepare frees the statement before that cursor.
    Close();
    UnPrepare();
    FSQL = lines;
    SQLChanged();
}

void TWDBQuery::SQLChanged() {
    const std::u16string text = JoinLines(FSQL);
    const std::u16string trimmed(Trimmed(text));
    if (trimmed == FLastText) {
        return;
    }
    FLastText = trimmed;
    // While the component is loading, the text is still scanned, but FParams is left as it is and
    // nothing is closed.
    const bool create = !IsLoading() && (FParamCheck || IsDesigning());
    if (!IsLoading()) {
        Close();
        UnPrepare();
    }
    auto fresh = std::make_unique<platform::TParams>(this);
    // The scan is needed even when no parameters are created, because Prepare sends FParsedSQL to
    // the engine. A name used twice creates two parameters: ":id or :id" becomes "? or ?" with two
    // entries, which keeps FParams in step with the statement's positions.
    FParsedSQL = ScanSQLParams(text, [&](std::u16string_view name) {
        if (create) {
            fresh->CreateParam(platform::TFieldType::ftUnknown, name,
                               platform::TParamType::ptInput);
        }
    });
    if (create) {
        // The values already set are taken over before the old list is cleared; in the other order
        // they would be lost.
        fresh->AssignValues(*FParams);
        FParams->Clear();
        FParams->Assign(*fresh);
    }
    if (!IsLoading()) {
        DataEvent(platform::TDataEvent::dePropertyChange, nullptr);
    }
}

void TWDBQuery::SetParams(const platform::TParams& value) {
    // Takes over values only, whereas PSSetParams replaces the list itself.
    FParams->AssignValues(value);
}

void TWDBQuery::SetRequestSensitive(bool value) {
    if (value == FRequestSensitive) {
        return;
    }
    // Needs a closed query. The statement is dropped as well, so the next run prepares a new one
    // under the new setting.
    CheckInactive();
    UnPrepare();
    FRequestSensitive = value;
}

// ---- Prepare ----

void TWDBQuery::Prepare() {
    // Preparing by hand holds the usage flag until UnPrepare, so the statement outlasts single
    // runs. A statement prepared only by ExecuteStatement lives no longer than the last usage flag
    // held.
    if (FPrepared) {
        return;
    }
    CheckInactive();
    if (Trimmed(FParsedSQL).empty()) {
        platform::DatabaseError(comptext::SNoSQLStatement, this);
    }
    // The flag is taken first, because PrepareStatement needs the database held. If preparing
    // fails it is given back, and when it was the last one, SetUsageFlag also frees a statement
    // already made, for instance when AfterPrepare raised.
    SetUsageFlag(kUsagePrepared, true);
    try {
        PrepareStatement();
    } catch (...) {
        SetUsageFlag(kUsagePrepared, false);
        throw;
    }
}

// Takes no usage flag itself, so the caller must hold one: Prepare holds kUsagePrepared and
// ExecSQL holds kUsageOpened. On a prepared query it returns at once, which lets repeated runs
// share one statement.
void TWDBQuery::PrepareStatement() {
    if (FPrepared) {
        return;
    }
    if (Trimmed(FParsedSQL).empty()) {
        platform::DatabaseError(comptext::SNoSQLStatement, this);
    }
    if (BeforePrepare) {
        BeforePrepare(*this);
    }
    TWDBDatabaseManager* manager = Database() != nullptr ? Database()->DatabaseManager() : nullptr;
    if (manager == nullptr) {
        platform::DatabaseError(comptext::SDatabaseClosed, this);
    }
    EngineCall([&] {
        FStatement.reset(manager->PrepareStatement(FParsedSQL));
        TWDBParamValues& values = FStatement->Params();
        const int count = std::min(FParams->Count(), int(values.Count()));
        // SQLChanged creates each parameter as ptInput with no type; the real direction is known
        // only from the prepared statement. A type already set on a TParam is kept. The length
        // goes in as 0, so a text parameter gets size 0, while a Decimal of scale 2 gets ftBCD
        // with size 2.
        for (int i = 0; i < count; ++i) {
            platform::TParam& param = FParams->Items(i);
            const TWDBParamValue& value = values.Param(i);
            param.SetParamType(EngineToParamType(int32_t(value.ParamKind())));
            if (param.DataType() == platform::TFieldType::ftUnknown) {
                const TWDBFieldMapping mapping =
                    EngineToFieldType(int32_t(value.DataType()), value.SubType(), 0, value.Scale(),
                                      false, values.CharSet());
                param.SetDataType(mapping.Type);
                param.SetSize(mapping.Size);
            }
        }
    });
    // Set before the event, so that an AfterPrepare handler sees a prepared query.
    FPrepared = true;
    if (AfterPrepare) {
        AfterPrepare(*this);
    }
}

// Can be called repeatedly: the events fire only when a statement is held. BeforeUnPrepare still
// finds the statement in place, AfterUnPrepare no longer does.
void TWDBQuery::ReleaseStatement() {
    if (FPrepared) {
        if (BeforeUnPrepare) {
            BeforeUnPrepare(*this);
        }
        FStatement.reset();
        FPrepared = false;
        if (AfterUnPrepare) {
            AfterUnPrepare(*this);
        }
    }
    // Comes after the statement, as the second invariant demands, and also runs when nothing was
    // prepared.
    FRetiredCursor.reset();
}

// Frees the statement even when only the opened flag is held, which is why the prepared flag is
// tested before it is dropped.
void TWDBQuery::UnPrepare() {
    ReleaseStatement();
    if (UsageFlag(kUsagePrepared)) {
        SetUsageFlag(kUsagePrepared, false);
    }
}

// Works on the flags left over. With bits 0 and 1 set (3), dropping flag 1 leaves 3 & ~2 = 1, so
// the statement stays; with only bit 1 set (2), 2 & ~2 = 0, and the statement is freed before the
// base class lets the database go.
bool TWDBQuery::SetUsageFlag(int flag, bool value) {
    // The statement goes before the database it was prepared in is let go.
    if (!value && UsageFlag(flag) && (UsageFlags() & ~(1u << flag)) == 0) {
        ReleaseStatement();
    }
    return TWDBDBDataSet::SetUsageFlag(flag, value);
}

void TWDBQuery::CloseForDatabase() {
    // The base class closes first, while FPrepared still holds, so that an open cursor is parked
    // and then freed after the statement.
    TWDBDBDataSet::CloseForDatabase();
    ReleaseStatement();
}

void TWDBQuery::DestroyCursor() {
    FExecutedCursor.reset();
    std::unique_ptr<TWDBCursor> cursor = TakeCursor();
    // While a statement exists the cursor is only parked; ReleaseStatement or the next successful
    // run frees it. Without a statement it is freed on return.
    if (FPrepared) {
        FRetiredCursor = std::move(cursor);
    }
}

// ---- Execution ----

std::unique_ptr<TWDBCursor> TWDBQuery::ExecuteStatement() {
    // The lines join with a line feed, a blank: the text is blank when every line is.
    if (std::all_of(FSQL.begin(), FSQL.end(),
                    [](const std::u16string& line) { return Trimmed(line).empty(); })) {
        platform::DatabaseError(comptext::SNoSQLStatement, this);
    }
    PrepareStatement();
    // Parameters the user has not bound take the master field of the same name. Bound is cleared
    // again after the assignment, so that the next run reads the master anew: at record 5 the
    // parameter gets 5, and after a move to 6 it gets 6. A bound parameter keeps its own value.
    if (platform::TDataSource* source = GetDataSource()) {
        if (platform::TDataSet* master = source->DataSet(); master != nullptr && master->Active()) {
            for (int i = 0; i < FParams->Count(); ++i) {
                platform::TParam& param = FParams->Items(i);
                if (param.Bound()) {
                    continue;
                }
                if (platform::TField* field = master->FindField(param.Name())) {
                    param.AssignField(*field);
                    param.SetBound(false);
                }
            }
        }
    }
    TWDBSessionManager* session = nullptr;
    if (Database() != nullptr && Database()->Session() != nullptr) {
        session = &Database()->Session()->GetSessionManager();
    }
    TWDBStatementManager& statement = *FStatement;
    statement.RequestSensitive = FRequestSensitive;
    statement.Constrained = FConstrained;
    statement.RequestFlag = false;
    // Tells the statement which events have a handler on this query.
    statement.HasProgressHandler = bool(OnProgress);
    statement.HasStatusMessageHandler = bool(OnStatusMessage);
    statement.HasLogMessageHandler = bool(OnLogMessage);
    // The session's events capture this query, so they must not outlive the call. The guard stands
    // before they are set and clears them on each way out, including an exception.
    struct TEventsGuard {
        TWDBSessionManager* Session;
        ~TEventsGuard() {
            if (Session != nullptr) {
                Session->Events.OnProgress = nullptr;
                Session->Events.OnStatusMessage = nullptr;
                Session->Events.OnLogMessage = nullptr;
            }
        }
    } guard{session};
    if (session != nullptr) {
        if (OnProgress) {
            session->Events.OnProgress = [this](TWDBSessionManager&, int32_t percent, bool& cont) {
                DoProgress(percent, cont);
            };
        }
        if (OnStatusMessage) {
            session->Events.OnStatusMessage =
                [this](TWDBSessionManager&, std::u16string_view text) { DoStatusMessage(text); };
        }
        if (OnLogMessage) {
            session->Events.OnLogMessage = [this](TWDBSessionManager&, std::u16string_view text) {
                DoLogMessage(text);
            };
        }
    }
    return EngineCall([&] {
        ParamsToEngineValues(*FParams, statement.Params());
        // Owned at once, so an error in the steps below does not leak it. It is null when the
        // statement returns no rows to read, which ExecSQL relies on.
        std::unique_ptr<TWDBCursor> cursor(statement.Execute());
        // A handler may have changed a TParam meanwhile: then every one is given back.
        EngineValuesToParams(statement.Params(), *FParams,
                             !OnProgress && !OnStatusMessage && !OnLogMessage);
        // A prepared statement's runs mostly report the same plan: split only a new one.
        std::u16string plan = statement.GetPlan();
        if (plan != FPlanText) {
            FPlan = SplitLines(plan);
            // An empty plan splits into one empty line; it is cleared so that no plan shows as no
            // lines.
            if (FPlan.size() == 1 && FPlan.front().empty()) {
                FPlan.clear();
            }
            FPlanText = std::move(plan);
        }
        FRowsAffected = statement.RowsAffected();
        // Divided as a double to keep the fraction: 1500 gives 1.5.
        FExecutionTime = double(statement.ExecutionTime()) / 1000.0;
        FExecutionFlag = statement.ExecutionFlag();
        // A cursor of an earlier run may go now that the statement returned a new one.
        FRetiredCursor.reset();
        return cursor;
    });
}

// Runs the statement once, whether or not it returns a cursor. The opened flag holds the database
// during the run. Without a cursor the flag is dropped again, and the statement goes with it
// unless another flag, such as the one from Prepare, is still held.
void TWDBQuery::ExecSQL() {
    CheckInactive();
    SetUsageFlag(kUsageOpened, true);
    try {
        std::unique_ptr<TWDBCursor> cursor = ExecuteStatement();
        if (cursor == nullptr) {
            SetUsageFlag(kUsageOpened, false);
            return;
        }
        // Handed to CreateCursor, so that Open uses this result instead of executing a second
        // time.
        FExecutedCursor = std::move(cursor);
        Open();
    } catch (...) {
        FExecutedCursor.reset();
        // If the query did open before the error, it still needs the database, so the flag is
        // kept.
        if (!Active()) {
            SetUsageFlag(kUsageOpened, false);
        }
        throw;
    }
}

std::unique_ptr<TWDBCursor> TWDBQuery::CreateCursor() {
    // The move leaves FExecutedCursor null, so a later Open executes the statement again.
    if (FExecutedCursor != nullptr) {
        return std::move(FExecutedCursor);
    }
    return ExecuteStatement();
}

// ---- Master / detail ----

platform::TDataSource* TWDBQuery::GetDataSource() const {
    return FDataLink->DataSource();
}

void TWDBQuery::SetDataSource(platform::TDataSource* source) {
    // A source that already depends on this query is refused, as the query would end up following
    // itself. A null source ends the link.
    if (source != nullptr && IsLinkedTo(source)) {
        platform::DatabaseError(platform::dbtext::SCircularDataLink, this);
    }
    FDataLink->SetDataSource(source);
}

void TWDBQuery::GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                                    std::vector<platform::TField*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
    platform::TDataSource* source = GetDataSource();
    if (source == nullptr || source->DataSet() == nullptr) {
        return;
    }
    // The parameter names are the link: a master field counts when a parameter bears its name.
    // Both lists are emptied first and stay empty without a master data set.
    for (int i = 0; i < FParams->Count(); ++i) {
        const platform::TParam& param = FParams->Items(i);
        if (platform::TField* master = source->DataSet()->FindField(param.Name())) {
            masterFields.push_back(master);
            if (platform::TField* detail = FindField(param.Name())) {
                detailFields.push_back(detail);
            }
        }
    }
}

// Closes and reopens, so that ExecuteStatement reads the master's current record. A query prepared
// by hand keeps its statement across this, while another one prepares again. The controls are held
// still meanwhile and released on both paths, since each DisableControls needs its EnableControls.
void TWDBQuery::RefreshFromMaster() {
    DisableControls();
    try {
        Close();
        Open();
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

// ---- Provider interface ----

std::u16string TWDBQuery::PSGetTableName() {
    return platform::GetTableNameFromSQL(SQLText());
}

void TWDBQuery::PSSetCommandText(std::u16string_view text) {
    // An empty text is ignored and the present SQL stays.
    if (!text.empty()) {
        SetSQLText(text);
    }
}

std::unique_ptr<platform::TIndexDef> TWDBQuery::PSGetDefaultOrder() {
    // An order known to the base class wins; the ORDER BY of the SQL text is only the fallback.
    if (std::unique_ptr<platform::TIndexDef> order = TWDBDBDataSet::PSGetDefaultOrder()) {
        return order;
    }
    return platform::GetIndexForOrderBy(SQLText());
}

void TWDBQuery::PSSetParams(const platform::TParams& params) {
    // An empty list keeps the present parameters, but the query is closed either way, so that the
    // next opening runs with the current values.
    if (params.Count() > 0) {
        FParams->Assign(params);
    }
    Close();
}

// ---- Events ----

void TWDBQuery::DoProgress(int32_t percentDone, bool& cont) {
    // ExecuteStatement installs the session's event only when a handler is set at the start; it is
    // tested again here because it may be cleared during the run. The handler's answer travels
    // back to the session through cont.
    if (OnProgress) {
        OnProgress(*this, percentDone, cont);
    }
}

void TWDBQuery::DoStatusMessage(std::u16string_view text) {
    if (OnStatusMessage) {
        OnStatusMessage(*this, text);
    }
}

void TWDBQuery::DoLogMessage(std::u16string_view text) {
    if (OnLogMessage) {
        OnLogMessage(*this, text);
    }
}

}  // namespace wrendb
