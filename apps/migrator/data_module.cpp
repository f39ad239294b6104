#include "apps/migrator/data_module.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "apps/migrator/migrator_errors.h"
#include "apps/migrator/program_arguments.h"
#include "apps/migrator/splash.h"
#include "engines/tarn/components/tarn_engine.h"
#include "engines/tarn/core/data_directory.h"
#include "engines/tarn/core/data_directory_locks.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "platform/data/data_set.h"
#include "platform/text/unicode.h"
#include "platform/ui/dialogs.h"
#include "product/strings/resource_string_ids.h"
#include "product/strings/resource_strings.h"
#include "product/strings/string_markers.h"

namespace qvn {

namespace {

namespace ui = platform::ui;

// Old-engine error codes the edit-error handling tells apart.
constexpr int kTarnKeyOrRecDeleted = 8708;
constexpr int kTarnLocked = 10241;
constexpr int kTarnRecLockFailed = 10258;

// Index pages the engine may keep per table. The upgrade rebuilds every index of its largest
// tables (restructures, repairs), inserting keys in record order; with the engine's default of
// 64 KB nearly every key sends a page to the disk and reads another back, so the run would
// grow faster than its tables. Memory is taken only as pages are used.
constexpr int32_t kIndexCacheBytes = 64 << 20;
constexpr int32_t kIndexCachePages = 32768;

std::string Utf8(std::u16string_view text) {
    return platform::text::Utf16ToUtf8(text, platform::text::ConversionMode::Replacing);
}

// True when `path` is a folder owned by this user that nobody else may enter.
bool IsOwnPrivateFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

}  // namespace

TdataMod::TdataMod(const TfrmSplash& splash)
    : FSplash(splash),
      FSessionMain(std::make_unique<tarn::TTarnSession>()),
      FdbMain(std::make_unique<tarn::TTarnDatabase>()),
      FtblConfig(std::make_unique<tarn::TTarnTable>()) {
    FSessionMain->SetSessionName(u"MainSession");
    FSessionMain->SetLockProtocol(tarn::TLockProtocol::lpOptimistic);
    FdbMain->SetSessionName(u"MainSession");
    FdbMain->SetDatabaseName(u"db");
    FdbMain->BeforeConnect = [this](platform::TCustomConnection&) { dbMainBeforeConnect(); };
    FtblConfig->SetSessionName(u"MainSession");
    FtblConfig->SetDatabaseName(u"db");
    FtblConfig->SetTableName(u"CONFIG");
    CreateDataSets();

    // DataModuleCreate.
    ChooseDataDirectory();
    const std::u16string privateDir = GetPrivateDirectory();
    if (tarn::TTarnSession* defaultSession = tarn::DefaultSession()) {
        defaultSession->SetPrivateDir(privateDir);
    }
    FSessionMain->SetActive(false);
    FSessionMain->SetPrivateDir(GetPrivateDirectory());
    FdbMain->SetConnected(false);
    FdbMain->SetRemoteDatabase(u"QVN");
}

TdataMod::~TdataMod() {
    // Datasets before the database they stand on; qryProc after tblAltObjects, whose close
    // handler uses it.
    FtblReceipts.reset();
    FtblPODetails.reset();
    FtblPO.reset();
    FtblFuel.reset();
    FtblSchedData.reset();
    FtblSchedules.reset();
    FtblAltObjects.reset();
    FqryProc.reset();
    FqryGeneric2.reset();
    FqryGeneric.reset();
    FtblConfig.reset();
    FdbMain.reset();
    FSessionMain.reset();
}

void TdataMod::ChooseDataDirectory() {
    std::u16string folder = ParamStr(1);
    if (folder.empty()) {
        if (FSplash.NotEnglish()) {
            folder = ui::InputBox(LoadResString(RSEnterValidNetLoc), LoadResString(RSSelectDataLoc),
                                  u"");
        } else {
            folder = ui::InputBox(u"Database Location",
                                  u"Please enter the location of your QVN 11 data files:", u"");
        }
    }
    // Every later stage works in this folder: refuse what is not one before anything opens,
    // rather than let the stages work in the current folder.
    if (folder.empty()) {
        throw EWrongUse(u"No data folder was given.");
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(Utf8(folder), ec)) {
        throw EWrongUse(u"The data folder does not exist: " + folder);
    }
    FDataDirectory = folder;
}

std::u16string TdataMod::GetPrivateDirectory() const {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp == nullptr || *tmp == '\0') {
        return FDataDirectory;
    }
    const std::string candidate = std::string(tmp) + "/" + Utf8(kMigratorTitle);
    // One level only, private from the start; an existing folder is used only when it is ours
    // and closed to others (another user could otherwise read or plant temporary tables).
    (void)::mkdir(candidate.c_str(), 0700);
    if (!IsOwnPrivateFolder(candidate)) {
        return FDataDirectory;
    }
    return platform::text::Utf8ToUtf16(candidate, platform::text::ConversionMode::Replacing);
}

bool TdataMod::OpenSession() {
    std::u16string errorText;
    try {
        if (tarn::TTarnEngine* engine = tarn::EngineComponent();
            engine != nullptr && !engine->Active()) {
            engine->SetMaxTableIndexBufferSize(std::max(engine->MaxTableIndexBufferSize(),
                                                        kIndexCacheBytes));
            engine->SetMaxTableIndexBufferCount(std::max(engine->MaxTableIndexBufferCount(),
                                                         kIndexCachePages));
        }
        FSessionMain->Open();
        FSessionMain->AddPassword(FTablesPassword);
        FdbMain->Open();
        // The core goes on without locks when the folder's lock file cannot be opened; the
        // upgrades rewrite tables that the product may have open, so refuse that here.
        const tarn::TDataDirectoryLocks* locks = FdbMain->Handle()->Locks();
        if (locks != nullptr && locks->NoLocking()) {
            tarn::RaiseError(tarn::TARN_LOCKREADLOCK, {.Database = "db"});
        }
    } catch (const tarn::ETarnEngineError& e) {
        errorText = SubstituteMarker(LoadResString(RSError), u"%S", e.Message());
    } catch (const std::exception&) {
        errorText = LoadResString(RSUnrecognizedError);
    }
    if (errorText.empty()) {
        return true;
    }
    ui::MessageDlg(SubstituteMarker(LoadResString(RSSessionFail), u"%S", errorText),
                   ui::TMsgDlgType::mtWarning, {ui::TMsgDlgBtn::mbOK});
    return false;
}

int32_t TdataMod::GetNextID(std::u16string_view fieldName) {
    platform::TDataSet& config = *FtblConfig;
    // The edit reads the record (under the pessimistic protocol it also locks it); the post
    // writes it only when nobody changed it since (8708 otherwise), under the table's write
    // lock. A lost race is therefore seen, and the whole read-increment runs again.
    for (int attempt = 1;; ++attempt) {
        try {
            config.Open();
            config.First();
            config.Edit();
            const int32_t value = config.FieldByName(fieldName)->AsInteger();
            config.FieldByName(fieldName)->SetAsInteger(value + 1);
            config.Post();
            config.Close();
            return value;
        } catch (const std::exception& e) {
            const int code = int(tarn::ExceptionErrorCode(e));
            if (config.State() == platform::TDataSetState::dsEdit) {
                config.Cancel();
            }
            config.Close();
            if ((code != kTarnKeyOrRecDeleted && code != kTarnLocked &&
                 code != kTarnRecLockFailed) ||
                attempt >= kNextIdAttempts) {
                throw;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? 1 : 10));
        }
    }
}

std::unique_ptr<tarn::TTarnQuery> TdataMod::RunQuery(std::u16string_view name,
                                                     const std::u16string& sql, bool live) {
    auto query = std::make_unique<tarn::TTarnQuery>();
    query->SetName(std::u16string(name));
    query->SetSessionName(FSessionMain->SessionName());
    query->SetDatabaseName(FdbMain->DatabaseName());
    query->SetRequestLive(live);
    query->SetSQL(sql);
    query->ExecSQL();
    return query;
}

std::unique_ptr<platform::TDataSet> TdataMod::TDynamicQueries::Open(const std::u16string& sql,
                                                                    bool live) {
    return FOwner.RunQuery(u"DynamicQuery", sql, live);
}

void TdataMod::TDynamicQueries::Execute(
    const std::u16string& sql,
    std::initializer_list<std::pair<std::u16string_view, double>> params) {
    auto query = std::make_unique<tarn::TTarnQuery>();
    query->SetName(u"DynamicQuery");
    query->SetSessionName(FOwner.FSessionMain->SessionName());
    query->SetDatabaseName(FOwner.FdbMain->DatabaseName());
    query->SetSQL(sql);
    for (const auto& [name, value] : params) {
        query->ParamByName(name).SetAsFloat(value);
    }
    query->ExecSQL();
}

void TdataMod::GetVendorName(int32_t vendorId, std::u16string& name) {
    name.clear();
    const std::string id = std::to_string(vendorId);
    std::unique_ptr<tarn::TTarnQuery> query = RunQuery(
        u"LocalQuery",
        u"select name from VENDOR where vendorid=" + std::u16string(id.begin(), id.end()), false);
    if (query->Active() && !query->Eof()) {
        name = query->FieldByName(u"Name")->AsString();
    }
}

void TdataMod::dbMainBeforeConnect() {
    FdbMain->SetDirectory(FDataDirectory);
}

void TdataMod::HandleEditError(platform::TDataSet& dataSet, const platform::Exception& error,
                               platform::TDataAction& action) {
    action = platform::TDataAction::daAbort;
    const auto* engineError = dynamic_cast<const tarn::ETarnEngineError*>(&error);
    if (engineError == nullptr) {
        ui::MessageDlg(error.Message(), ui::TMsgDlgType::mtError, {ui::TMsgDlgBtn::mbOK});
        return;
    }
    switch (int(engineError->ErrorCode())) {
        case kTarnRecLockFailed:
        case kTarnLocked:
            if (ui::MessageDlg(LoadResString(RSConflictError), ui::TMsgDlgType::mtWarning,
                               {ui::TMsgDlgBtn::mbYes, ui::TMsgDlgBtn::mbNo}) ==
                ui::TModalResult::mrYes) {
                action = platform::TDataAction::daRetry;
            }
            break;
        case kTarnKeyOrRecDeleted:
            ui::MessageDlg(LoadResString(RSRefreshRecord), ui::TMsgDlgType::mtWarning,
                           {ui::TMsgDlgBtn::mbOK});
            dataSet.Refresh();
            action = platform::TDataAction::daRetry;
            break;
        default:
            ui::MessageDlg(error.Message(), ui::TMsgDlgType::mtError, {ui::TMsgDlgBtn::mbOK});
            break;
    }
}

void TdataMod::CreateSecLogTable(TSqlStatementTarget& database) {
    CreateNewTable(database, NewTable(TNewTableId::SecLog));
}
void TdataMod::CreateAssociationsTable(TSqlStatementTarget& database) {
    CreateNewTable(database, NewTable(TNewTableId::Associations));
}
void TdataMod::CreateJobSitesTable(TSqlStatementTarget& database) {
    CreateNewTable(database, NewTable(TNewTableId::JobSites));
}
void TdataMod::CreatePartRefTable(TSqlStatementTarget& database) {
    CreateNewTable(database, NewTable(TNewTableId::PartRef));
}
void TdataMod::CreatePartSubTable(TSqlStatementTarget& database) {
    CreateNewTable(database, NewTable(TNewTableId::PartSub));
}
void TdataMod::CreateTripExpenseTable(TSqlStatementTarget& database) {
    CreateNewTable(database, NewTable(TNewTableId::TripExpense));
}
void TdataMod::CreateInspectImagesTable(TSqlStatementTarget& database) {
    CreateNewTable(database, NewTable(TNewTableId::InspectImages));
}
void TdataMod::CreateInspectHistTable(TSqlStatementTarget& database) {
    CreateNewTable(database, NewTable(TNewTableId::InspectHist));
}
void TdataMod::CreateInspectDetailsTable(TSqlStatementTarget& database) {
    CreateNewTable(database, NewTable(TNewTableId::InspectDetails));
}
void TdataMod::CreateExpSchedTable(TSqlStatementTarget& database) {
    CreateNewTable(database, NewTable(TNewTableId::ExpSched));
}
void TdataMod::CreateIconsTable(TSqlStatementTarget& database) {
    CreateNewTable(database, NewTable(TNewTableId::Icons));
}

}  // namespace qvn
