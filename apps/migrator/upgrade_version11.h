#pragma once
// The upgrade of the old database to the last version-11 layout (`UpgradeTablesToVersion11`):
// the creation script first, then a visit per table in a fixed order, each running the table's
// pending restructuring steps (version11_steps.h) with the data conversions that belong to
// them, and showing its progress on the splash.
//
// Every visit is checkpointed (visit_checkpoint.h): the files of the tables it and its
// conversions write or delete are saved before it starts and put back when it fails, so a
// failed or killed run leaves every table as before that visit and the next run repeats the
// visit whole. A visit's failure raises EUpgradeFailed naming the table and the step.
//
// Uses the data module's database, queries and tables, the splash and the product strings.
// Main thread only; one instance per run.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/base/exception.h"

namespace tarn {
class TTarnTable;
class TTarnQuery;
}  // namespace tarn
namespace platform {
class TDataSet;
}

namespace qvn {

class TdataMod;
struct TDefChange;
struct TPrimitive;
enum class TStepAction : uint8_t;
class TfrmSplash;

// A visit that failed: "Upgrade of table X failed at step 11.n: <error>".
class EUpgradeFailed : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// The minor version of `table`'s last version-10 step; 0 for a table without version-10 steps.
int Version10LastMinor(std::u16string_view table);

// What a visit adds to its table's steps.
struct TStepHooks {
    // Progress value shown after a step's changes, indexed by its minor version (-1: none).
    std::vector<int> Progress{};
    std::function<void(int minor)> BeforeAlter{};
    std::function<void(int minor)> AfterAlter{};
};

class TVersion11Upgrade {
public:
    TVersion11Upgrade(TdataMod& dataMod, TfrmSplash& splash);
    ~TVersion11Upgrade();

    // UpgradeTablesToVersion11.
    void Run();
    // UpgradeTablesToVersion10: the upgrade to version 10 (a visit per table, the order of
    // Version10Visits), then Run, then the final data steps on the version-11 tables.
    void RunFromVersion10();

    // Called before every step's AlterTable and before every conversion with (table, step)
    // where step is "11.n" or "conversion", after every version-10 step's restructure (step
    // "M.m", or "cleanup" at the start of a step without one) and at the start of each final
    // step ("final 7" .. "final 9", table SCHEDULES, RBDEPT, CONFIG): a test throws from it to
    // fail a visit there.
    std::function<void(const std::u16string& table, const std::u16string& step)> OnCheckpoint;
    // Called with the text of every statement the upgrade runs without a result.
    std::function<void(const std::u16string& text)> OnSql;
    // Called when a visit starts, its checkpoint taken, with the tables it may write.
    std::function<void(const std::vector<std::u16string>& tables)> OnVisitStart;

private:
    struct TVisit;
    using TBody = std::function<void()>;
    using THooks = TStepHooks;

    void Visit(std::u16string_view table, std::u16string_view display, bool optional,
               std::vector<std::u16string> written, const TBody& body);
    void Show(int position);
    void Point(std::u16string_view table);
    bool Exists(std::u16string_view table);
    bool OlderThan11();
    bool AtVersion(int minor);
    // Runs the pending steps of the current table from its version up to its last.
    void RunSteps(const THooks& hooks = {});
    // Runs steps only while the version is below 11.`untilMinor` (inclusive).
    void RunStepsUpTo(int untilMinor, const THooks& hooks = {});
    void RunStep(const std::vector<std::size_t>& steps, std::size_t index, const THooks& hooks);
    void ChangeIndexBySql(const TDefChange& change);
    void ReportCut(const std::u16string& column, int size);
    // Steps 1, 2 and 5 (and 6, 7 when asked) with the table's own definitions.
    void RestructureAsIs(int minor, const std::u16string& description, bool repairAndOptimize);
    void Restructure(int minor, const std::u16string& description, bool repairAndOptimize,
                     int major = 11);
    void Checkpoint(const std::u16string& step);

    // SQL on qryGeneric (or qryGeneric2) without a result.
    void Sql(const std::u16string& text, bool second = false);
    std::unique_ptr<tarn::TTarnQuery> Select(const std::u16string& text);
    std::unique_ptr<tarn::TTarnTable> TempTable(std::u16string_view name);
    void DeleteTable(std::u16string_view name);
    int32_t NextId(std::u16string_view counter);

    // The conversions, numbered as the upgrade runs them.
    void ZeroOrphanPmIds();
    void ConvertAccident();
    void ConvertConfig();
    void ConvertEmployeeCertifications();
    void ConvertFuel();
    void ConvertFuelTank();
    void ConvertHistoryRows();
    void ConvertImages();
    void ConvertListsRows();
    void ConvertObjectsExpirations();
    void ConvertObjectsVendors();
    void ConvertObjectsToObjects2();
    void ConvertParts();
    void ConvertWarehouseOfRows(std::u16string_view table, std::u16string_view label, bool digits);
    void ConvertReceiptsRows();
    void ConvertRepairs();
    void ConvertRprHist();
    void ConvertExtHist();
    void VisitSecurity();

    // The upgrade to version 10 (upgrade_version10.cpp).
    void Version10Stage();
    void RunVersion10Steps(std::u16string_view key);
    void RunPrimitive(const TPrimitive& primitive);
    void RunAction(TStepAction action);
    void LoadDefinitions();
    void SqlWithNewKeys(const std::u16string& text);
    void CopyPictures(bool parts);
    void SetEmployeeTypes();
    void GiveEachEquipmentItsSchedule();
    void FinalSteps();
    void Bar(int position);
    void StageText(const std::u16string& text);
    std::string StatusMarkPath() const;
    // Upper-cased names of the columns and indexes as the definitions were last loaded.
    std::set<std::u16string> FLoadedFields;
    std::set<std::u16string> FLoadedIndexes;
    bool FStatusAdded = false;

    TdataMod& FDataMod;
    TfrmSplash& FSplash;
    std::unique_ptr<tarn::TTarnTable> FTable;
    std::u16string FTableName;
    std::u16string FDisplay;
    std::u16string FStep;
    // Upper-cased names of the columns the running step removes.
    std::set<std::u16string> FRemovedNow;
};

// UpgradeTablesToVersion11 of the data module's database, on the splash.
void UpgradeTablesToVersion11(TdataMod& dataMod, TfrmSplash& splash);
// UpgradeTablesToVersion10 (which runs UpgradeTablesToVersion11 in its turn).
void UpgradeTablesToVersion10(TdataMod& dataMod, TfrmSplash& splash);

}  // namespace qvn
