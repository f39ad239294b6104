#include "engines/wrendb/foundation/wdb_progress.h"

namespace wrendb {

TWDBProgressInfo& TWDBProgress::MakeInfo() {
    // Created on first use: a constructor cannot reach a descendant's CreateProgressInfo.
    FInfo = CreateProgressInfo();
    return *FInfo;
}

std::unique_ptr<TWDBProgressInfo> TWDBProgress::CreateProgressInfo() {
    return std::make_unique<TWDBProgressInfo>();
}

void TWDBProgress::Start() {
    // Nested operations only count; the outermost one (most often the only one: a statement's
    // execution) takes its ticks and reports.
    if (!EnterLevel()) {
        return;
    }
    BeginOuter(GetTickCount());
    DoProgress();
}

bool TWDBProgress::Update() {
    if (FLevel != 1) {
        return true;
    }
    FCurrentTicks = GetTickCount();
    if (GetElapsedTicks(FLastReportTicks, FCurrentTicks) < ReportInterval) {
        return true;
    }
    const bool goOn = DoProgress();
    FLastReportTicks = FCurrentTicks;
    return goOn;
}

bool TWDBProgress::ForceUpdate() {
    return FLevel == 1 ? DoProgress() : true;
}

void TWDBProgress::Finish() {
    if (!LeaveLevel()) {
        return;
    }
    EndOuter(GetTickCount());
    DoProgress();
}

void TWDBProgress::StatusMessage(std::u16string_view text, bool atOuterLevel) {
    if (PassesStatusMessage(atOuterLevel)) {
        DoStatusMessage(text);
    }
}

void TWDBProgress::LogMessage(std::u16string_view text) {
    DoLogMessage(text);
}

uint32_t TWDBProgress::GetElapsedTime() {
    // A finish read at tick 0 (the clock wraps every 49.7 days) is still a finish: the flag,
    // not the tick, says whether one happened.
    if (FLevel > 0 || !FFinished) {
        return 0;
    }
    return GetElapsedTicks(FStartTicks, FFinishTicks);
}

}  // namespace wrendb
