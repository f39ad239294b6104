#pragma once
// `TWDBJob` and `TWDBJobs`: a job is a stored SQL/PSM routine that an engine running as a
// server starts by itself on a schedule (once, daily or weekly on chosen days, monthly on a day
// number or an ordinal weekday, every n days or weeks, hourly, every n hours or minutes),
// always inside a date range and a daily time window, as a given user. The job decides whether
// it is due (IsDue); the scheduler that asks, runs the routine in its own thread and records
// LastRun belongs to the server and the session layer.
//
// Stored record, after the lockable record (base record, then Attributes); V = the
// configuration's version in its raw fixed-point form:
//   ITEM                                      FORM                 READ WHEN
//   Version                                   int64 (x 10,000)     V >= 20400
//   RunAsUserName, Category                   string each          always
//   ScheduleType, StartDate, EndDate,         int32 each           always
//   StartTime, EndTime, Interval
//   Days (Monday .. Sunday)                   7 bools              always
//   DayNumber, WeekOrdinal, DayOfWeek         int32 each           always
//   Months (January .. December)              12 bools             always
//   routine                                   string (SQL text)    always
//   LastRun                                   int64                always
//   StoredVersion                             int64 (x 10,000)     V >= 20400
//   LockSlot                                  int32                always
// Everything is always written; the short form equals the full form. A job of type 1, 6, 7 or
// 8 read with no day set gets all seven days.
//
// Run-as user: RunAsUserName names it; GetRunAsUser gives the System user when that name is
// empty or names no user (texts show System). Such a job never runs as System: IsDue answers
// false for it, so dropping a user stops its jobs instead of raising their rights.
//
// Lock area (types 1 and 2): 16785410 + LockSlot x 4096, 4096 bytes.
// One thread at a time (the configuration container's brackets serialise sessions); Running
// and Skipped belong to the scheduling engine and are not stored.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engines/wrendb/catalog/wdb_catalog_expr.h"
#include "engines/wrendb/catalog/wdb_lockable_config_object.h"

namespace wrendb {

class TWDBUser;

enum class TWDBJobScheduleType : int32_t {
    Once = 0,
    Daily = 1,
    Weekly = 2,
    Monthly = 3,
    EveryDays = 4,
    EveryWeeks = 5,
    Hourly = 6,
    EveryHours = 7,
    EveryMinutes = 8,
};

constexpr int32_t kMaxJobs = 4096;
// Version 1.00 in fixed-point form.
constexpr int64_t kInitialJobVersion = 10000;

class TWDBJob : public TWDBLockableConfigObject {
public:
    // Version 1.00, Enabled, StoredVersion the root's version, all days and months clear.
    explicit TWDBJob(TWDBConfigObject* root);
    ~TWDBJob() override;

    std::u16string GetObjectType() const override { return u"job"; }
    bool HasAttributes() const override { return true; }
    // Setting true also takes the configuration's version as StoredVersion.
    void SetModified(bool value) override;
    // Also forgets the cached run-as user and clears Skipped.
    void ClearDependencies() override;
    int64_t GetLockOffset(int32_t type) const override;
    int64_t GetLockLength(int32_t type) const override;
    // Every stored field except LockSlot (the routine's text included).
    void Assign(const TWDBConfigObject& source, int32_t option = 0) override;
    bool IsEqual(const TWDBConfigObject& other, bool compareIDs) const override;
    int64_t GetMemorySize() const override;
    void SaveToStream(TWDBMemoryStream& stream, bool shortForm) const override;
    void LoadFromStream(TWDBMemoryStream& stream) override;
    // The identifier check; a monthly day number outside 1..31 raises RaiseInvalidDayNumber.
    void Validate() override;
    // A user named RunAsUserName (ignoring case) gets the job as dependent.
    void AddDependentsTo(TWDBConfigObject& obj) override;
    void RenameReference(TWDBConfigObject& obj, std::u16string_view newName) override;
    // The run-as user's drop empties RunAsUserName: the job stops being due.
    void ReleaseReference(TWDBConfigObject& obj) override;
    std::u16string GetCreateSQL(bool includeForeignKeys = false, bool postCreate = false) override;
    std::u16string GetDropSQL(bool includeForeignKeys = false, bool postCreate = false) override;

    // Error 100 "Day number for month must be between 1 and 31".
    virtual void RaiseInvalidDayNumber();

    // Whether the job is due at now (an engine timestamp, local time); IsDue asks at the
    // current local time. False whenever the run-as user is missing (header comment).
    bool IsDueAt(int64_t now);
    bool IsDue();

    // The user of RunAsUserName (cached), else the System user; null without configuration.
    TWDBUser* GetRunAsUser();
    // The user named RunAsUserName, without the System fallback; null when there is none.
    TWDBUser* FindRunAsUser();
    // "Mon, Fri"; "Jan, Jul"; "Second Tue".
    std::u16string GetDaysText() const;
    std::u16string GetMonthsText() const;
    std::u16string GetDayOfMonthText() const;

    // Setters store a changed value and mark the job modified.
    void SetVersion(int64_t version);
    void SetRunAsUser(TWDBUser& user);
    void SetRunAsUserName(std::u16string_view name);
    void SetCategory(std::u16string_view category);
    void SetScheduleType(TWDBJobScheduleType type);
    void SetStartDate(int32_t date);
    void SetEndDate(int32_t date);
    // Milliseconds replaced by 0 (StartTime) and 999 (EndTime).
    void SetStartTime(int32_t time);
    void SetEndTime(int32_t time);
    void SetInterval(int32_t interval);
    // day 1 Monday .. 7 Sunday; month 1 .. 12 (others are ignored).
    void SetDay(int32_t day, bool on);
    void SetMonth(int32_t month, bool on);
    void SetDayNumber(int32_t dayNumber);
    void SetWeekOrdinal(int32_t ordinal);
    void SetDayOfWeek(int32_t day);
    void SetLastRun(int64_t timeStamp);
    void SetLockSlot(int32_t slot);
    // The routine's text ("JOB name BEGIN ... END").
    void SetRoutineText(const std::u16string& text);
    void SetEnabled(bool value) noexcept { FEnabled = value; }
    void SetRunning(bool value) noexcept { FRunning = value; }
    void SetSkipped(bool value) noexcept { FSkipped = value; }

    bool Enabled() const noexcept { return FEnabled; }
    bool Running() const noexcept { return FRunning; }
    bool Skipped() const noexcept { return FSkipped; }
    int64_t Version() const noexcept { return FVersion; }
    int64_t StoredVersion() const noexcept { return FStoredVersion; }
    const std::u16string& RunAsUserName() const noexcept { return FRunAsUserName; }
    const std::u16string& Category() const noexcept { return FCategory; }
    TWDBJobScheduleType ScheduleType() const noexcept { return FScheduleType; }
    int32_t StartDate() const noexcept { return FStartDate; }
    int32_t EndDate() const noexcept { return FEndDate; }
    int32_t StartTime() const noexcept { return FStartTime; }
    int32_t EndTime() const noexcept { return FEndTime; }
    int32_t Interval() const noexcept { return FInterval; }
    bool Day(int32_t day) const noexcept { return day >= 1 && day <= 7 && FDays[day]; }
    bool Month(int32_t month) const noexcept { return month >= 1 && month <= 12 && FMonths[month]; }
    int32_t DayNumber() const noexcept { return FDayNumber; }
    int32_t WeekOrdinal() const noexcept { return FWeekOrdinal; }
    int32_t DayOfWeek() const noexcept { return FDayOfWeek; }
    int64_t LastRun() const noexcept { return FLastRun; }
    int32_t LockSlot() const noexcept { return FLockSlot; }
    TWDBJobRoutine& Routine() const noexcept { return *FRoutine; }

private:
    template <typename T>
    void Change(T& field, const T& value);

    bool FEnabled = true;
    int64_t FVersion = kInitialJobVersion;
    TWDBUser* FRunAsUser = nullptr;
    std::u16string FRunAsUserName;
    std::u16string FCategory;
    TWDBJobScheduleType FScheduleType = TWDBJobScheduleType::Once;
    int32_t FStartDate = 0;
    int32_t FEndDate = 0;
    int32_t FStartTime = 0;
    int32_t FEndTime = 999;
    int32_t FInterval = 0;
    std::array<bool, 8> FDays{};     // [1] Monday .. [7] Sunday
    std::array<bool, 13> FMonths{};  // [1] January .. [12] December
    int32_t FDayNumber = 0;
    int32_t FWeekOrdinal = 0;
    int32_t FDayOfWeek = 0;
    std::unique_ptr<TWDBJobRoutine> FRoutine;
    int64_t FLastRun = 0;
    int64_t FStoredVersion = 0;
    bool FRunning = false;
    bool FSkipped = false;
    int32_t FLockSlot = 0;
};

class TWDBJobs : public TWDBConfigObjects {
public:
    explicit TWDBJobs(TWDBConfigObject* root) : TWDBConfigObjects(root) {}

    std::u16string GetObjectType() const override { return u"job"; }
    int32_t GetMaxCount() const override { return kMaxJobs; }
    std::unique_ptr<TWDBConfigObject> CreateItem() override {
        return std::make_unique<TWDBJob>(Root());
    }
    std::u16string GetSystemTableName() const override { return u"Jobs"; }
    void DefineSystemTable(const TWDBConfigObject& source,
                           TWDBSystemTableDef& table) const override;

    TWDBJob& Items(int32_t position) const { return static_cast<TWDBJob&>(GetItem(position)); }
};

}  // namespace wrendb
