/*
 * Holds the state of a scheduled job, decides whether it should run at a given moment, and
 * converts it to stream records and SQL text. The setters here store only a real change and then
 * call SetModified, which also brings FStoredVersion up to date; the routine reads that version
 * back through its owner. The run-as user is kept as a name, with a pointer cached beside it that
 * FindRunAsUser fills on demand. IsDueAt changes no schedule state, so a due job stays due within
 * its window until SetLastRun records the run.
 */
#include "engines/wrendb/catalog/wdb_job.h"

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_system_table_def.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_date_time.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"

namespace wrendb {

namespace {

// Lock area of slot 0; slot n starts n areas further.
constexpr int64_t kJobSlotZeroOffset = kJobLockOffset - kObjectLockAreaLength;

// Indexed by week ordinal minus 1, so ordinal 5 reads as "Last" and not as a fifth week.
constexpr std::array<std::u16string_view, 5> kOrdinalNames = {u"First", u"Second", u"Third",
                                                              u"Fourth", u"Last"};

// Weekly and EveryWeeks are left out on purpose of the test: such a job loaded without a day keeps
// its empty set, and IsDueAt then answers false for it.
bool NeedsDays(TWDBJobScheduleType type) {
    return type == TWDBJobScheduleType::Daily || type == TWDBJobScheduleType::Hourly ||
           type == TWDBJobScheduleType::EveryHours || type == TWDBJobScheduleType::EveryMinutes;
}

// The flags are numbered from 1 and the names from 0, hence the N + 1 and the i - 1. With flags 1
// and 5 set, the day names give "Mon, Fri"; with no flag set the text is empty.
template <size_t N>
std::u16string JoinNames(const std::array<bool, N + 1>& set,
                         const std::array<std::u16string_view, N>& names) {
    std::u16string text;
    for (size_t i = 1; i <= N; ++i) {
        if (set[i]) {
            if (!text.empty()) {
                text += u", ";
            }
            text += names[i - 1];
        }
    }
    return text;
}

// The text from the first word BEGIN on (any case), or the whole text.
std::u16string_view FromFirstBegin(std::u16string_view text) {
    // The underscore and the digits count as word characters, so BEGIN inside a name such as
    // my_begin or begin2 is not taken for the keyword.
    auto isWordChar = [](char16_t ch) {
        return (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') ||
               (ch >= u'0' && ch <= u'9') || ch == u'_';
    };
    // Written as i + 5 <= size because size() is unsigned: size() - 5 would wrap to a huge number
    // for a text shorter than five characters.
    for (size_t i = 0; i + 5 <= text.size(); ++i) {
        if (EqualTextNoCase(text.substr(i, 5), u"BEGIN") && (i == 0 || !isWordChar(text[i - 1])) &&
            (i + 5 == text.size() || !isWordChar(text[i + 5]))) {
            return text.substr(i);
        }
    }
    return text;
}

}  // namespace

// The routine gets this job as its owner, which is how TWDBJobRoutine::StoredVersion finds its way
// back here. Without a root there is no configuration version to take, so the highest one stands
// in.
TWDBJob::TWDBJob(TWDBConfigObject* root)
    : TWDBLockableConfigObject(root),
      FRoutine(std::make_unique<TWDBJobRoutine>(this)),
      FStoredVersion(root != nullptr ? root->GetVersion() : kMaxConfigVersion) {}

TWDBJob::~TWDBJob() = default;

// Passing false leaves FStoredVersion alone, so clearing the modified mark does not change the
// version that the routine reports.
void TWDBJob::SetModified(bool value) {
    TWDBLockableConfigObject::SetModified(value);
    if (value && GetConfig() != nullptr) {
        FStoredVersion = GetConfig()->GetVersion();
    }
}

// Only the pointer is dropped. FRunAsUserName stays, so the next FindRunAsUser looks the user up
// again instead of using an object that may have been replaced.
void TWDBJob::ClearDependencies() {
    TWDBLockableConfigObject::ClearDependencies();
    FRunAsUser = nullptr;
    FSkipped = false;
}

// Slots count from 1 in the layout: slot 1 gives exactly kJobLockOffset, and slot 3 lies two area
// lengths further. The slot is widened before the multiplication so that the product is formed in
// 64 bits. Other lock types give offset 0 here and length 0 in GetLockLength, and the two must
// keep agreeing on the types.
int64_t TWDBJob::GetLockOffset(int32_t type) const {
    return type == kLockTypeShared || type == kLockTypeExclusive
               ? kJobSlotZeroOffset + static_cast<int64_t>(FLockSlot) * kObjectLockAreaLength
               : 0;
}

int64_t TWDBJob::GetLockLength(int32_t type) const {
    return type == kLockTypeShared || type == kLockTypeExclusive ? kObjectLockAreaLength : 0;
}

void TWDBJob::Assign(const TWDBConfigObject& source, int32_t option) {
    TWDBLockableConfigObject::Assign(source, option);
    const auto* job = dynamic_cast<const TWDBJob*>(&source);
    if (job == nullptr) {
        return;
    }
    FVersion = job->FVersion;
    FRunAsUserName = job->FRunAsUserName;
    // The source may belong to another configuration, so its user pointer is not taken over; the
    // copied name is resolved again in this job's own configuration.
    FRunAsUser = nullptr;
    FCategory = job->FCategory;
    FScheduleType = job->FScheduleType;
    FStartDate = job->FStartDate;
    FEndDate = job->FEndDate;
    FStartTime = job->FStartTime;
    FEndTime = job->FEndTime;
    FInterval = job->FInterval;
    FDays = job->FDays;
    FDayNumber = job->FDayNumber;
    FWeekOrdinal = job->FWeekOrdinal;
    FDayOfWeek = job->FDayOfWeek;
    FMonths = job->FMonths;
    // The text goes into this job's own routine object, so the two jobs never share one. Enabled,
    // Running and Skipped are not copied by this method.
    FRoutine->Assign(*job->FRoutine, job->FRoutine->Compiled());
    FLastRun = job->FLastRun;
    FStoredVersion = job->FStoredVersion;
}

// User name and category are compared without case, matching their setters, while the routine's
// text must match exactly. StoredVersion, the lock slot and the Enabled, Running and Skipped flags
// are not compared here, so jobs that differ only in those can still be equal.
bool TWDBJob::IsEqual(const TWDBConfigObject& other, bool compareIDs) const {
    const auto* job = dynamic_cast<const TWDBJob*>(&other);
    return job != nullptr && TWDBLockableConfigObject::IsEqual(other, compareIDs) &&
           FVersion == job->FVersion && EqualTextNoCase(FRunAsUserName, job->FRunAsUserName) &&
           EqualTextNoCase(FCategory, job->FCategory) && FScheduleType == job->FScheduleType &&
           FStartDate == job->FStartDate && FEndDate == job->FEndDate &&
           FStartTime == job->FStartTime && FEndTime == job->FEndTime &&
           FInterval == job->FInterval && FDays == job->FDays && FDayNumber == job->FDayNumber &&
           FWeekOrdinal == job->FWeekOrdinal && FDayOfWeek == job->FDayOfWeek &&
           FMonths == job->FMonths && FRoutine->Text() == job->FRoutine->Text() &&
           FLastRun == job->FLastRun;
}

// Each UTF-16 code unit takes two bytes, hence the factor 2 on the string lengths.
int64_t TWDBJob::GetMemorySize() const {
    return TWDBLockableConfigObject::GetMemorySize() +
           2 * static_cast<int64_t>(FRunAsUserName.size() + FCategory.size() +
                                    FRoutine->Text().size());
}

// The values carry no tags or lengths of the whole record, so their order and widths are the
// format: a field added or moved here needs the same step in LoadFromStream, or everything after
// it is misread.
void TWDBJob::SaveToStream(TWDBMemoryStream& stream, bool shortForm) const {
    TWDBLockableConfigObject::SaveToStream(stream, shortForm);
    stream.WriteLargeInt(FVersion);
    stream.WriteString(FRunAsUserName);
    stream.WriteString(FCategory);
    stream.WriteInteger(static_cast<int32_t>(FScheduleType));
    stream.WriteInteger(FStartDate);
    stream.WriteInteger(FEndDate);
    stream.WriteInteger(FStartTime);
    stream.WriteInteger(FEndTime);
    stream.WriteInteger(FInterval);
    for (int32_t day = 1; day <= 7; ++day) {
        stream.WriteBoolean(FDays[day]);
    }
    stream.WriteInteger(FDayNumber);
    stream.WriteInteger(FWeekOrdinal);
    stream.WriteInteger(FDayOfWeek);
    for (int32_t month = 1; month <= 12; ++month) {
        stream.WriteBoolean(FMonths[month]);
    }
    stream.WriteString(FRoutine->Text());
    stream.WriteLargeInt(FLastRun);
    stream.WriteLargeInt(FStoredVersion);
    stream.WriteInteger(FLockSlot);
}

void TWDBJob::LoadFromStream(TWDBMemoryStream& stream) {
    TWDBLockableConfigObject::LoadFromStream(stream);
    // One test governs both Version here and StoredVersion near the end of the record. Reading
    // either from a record that lacks it would shift all later fields by eight bytes.
    const bool versioned = GetVersion() >= kVersionAttributes;
    FVersion = versioned ? stream.ReadLargeInt() : kInitialJobVersion;
    stream.ReadString(FRunAsUserName);
    stream.ReadString(FCategory);
    FScheduleType = static_cast<TWDBJobScheduleType>(stream.ReadInteger());
    FStartDate = stream.ReadInteger();
    FEndDate = stream.ReadInteger();
    FStartTime = stream.ReadInteger();
    FEndTime = stream.ReadInteger();
    FInterval = stream.ReadInteger();
    bool anyDay = false;
    for (int32_t day = 1; day <= 7; ++day) {
        FDays[day] = stream.ReadBoolean();
        anyDay = anyDay || FDays[day];
    }
    // Without this, a Daily or interval job whose record has no day set could never pass the day
    // test in IsDueAt.
    if (!anyDay && NeedsDays(FScheduleType)) {
        FDays.fill(true);
    }
    FDayNumber = stream.ReadInteger();
    FWeekOrdinal = stream.ReadInteger();
    FDayOfWeek = stream.ReadInteger();
    for (int32_t month = 1; month <= 12; ++month) {
        FMonths[month] = stream.ReadBoolean();
    }
    FRoutine->SetText(stream.ReadString());
    FLastRun = stream.ReadLargeInt();
    // Older files keep the version the job object was made with (the configuration's).
    if (versioned) {
        FStoredVersion = stream.ReadLargeInt();
    }
    FLockSlot = stream.ReadInteger();
    // The cached pointer belonged to the previous name, and the name has just been replaced by the
    // one from the stream.
    FRunAsUser = nullptr;
}

// The day number matters only when no week ordinal is set. A job for "Second Tue" may therefore
// keep day number 0 and still pass.
void TWDBJob::Validate() {
    TWDBLockableConfigObject::Validate();
    if (FScheduleType == TWDBJobScheduleType::Monthly && FWeekOrdinal == 0 &&
        (FDayNumber < 1 || FDayNumber > 31)) {
        RaiseInvalidDayNumber();
    }
}

void TWDBJob::RaiseInvalidDayNumber() {
    RaiseMetadataError(
        FormatText(u"Day number for month must be between %s and %s", {u"1", u"31"}));
}

// The type test comes first because objects of other kinds may bear the same name as the user.
void TWDBJob::AddDependentsTo(TWDBConfigObject& obj) {
    if (dynamic_cast<TWDBUser*>(&obj) != nullptr &&
        EqualTextNoCase(obj.GetName(), FRunAsUserName)) {
        obj.GetDependencies().AddReference(*this);
    }
}

// Must be called while obj still has its old name, since that is what is compared with
// FRunAsUserName. The cached pointer can stay, because it is the same user object under a new
// name.
void TWDBJob::RenameReference(TWDBConfigObject& obj, std::u16string_view newName) {
    if (dynamic_cast<TWDBUser*>(&obj) != nullptr &&
        EqualTextNoCase(obj.GetName(), FRunAsUserName)) {
        FRunAsUserName = std::u16string(newName);
        SetModified(true);
    }
}

// The name is emptied as well as the pointer, so a user created later under the same name does not
// bring the job back to life. The pointer comparison also catches the cached user when the names
// no longer match.
void TWDBJob::ReleaseReference(TWDBConfigObject& obj) {
    if (dynamic_cast<TWDBUser*>(&obj) != nullptr &&
        (&obj == FRunAsUser || EqualTextNoCase(obj.GetName(), FRunAsUserName))) {
        FRunAsUserName.clear();
        FRunAsUser = nullptr;
        SetModified(true);
    }
}

// Only a hit is cached. After a miss the pointer stays null and the next call searches again, so a
// user added later is found without any reset.
TWDBUser* TWDBJob::FindRunAsUser() {
    if (FRunAsUser == nullptr && !FRunAsUserName.empty() && GetConfig() != nullptr) {
        FRunAsUser = static_cast<TWDBUser*>(GetConfig()->Users().FindByName(FRunAsUserName, false));
    }
    return FRunAsUser;
}

// The System user is returned but not stored in FRunAsUser; otherwise FindRunAsUser would report
// it and IsDueAt would let the job run with its rights.
TWDBUser* TWDBJob::GetRunAsUser() {
    TWDBUser* user = FindRunAsUser();
    if (user == nullptr && GetConfig() != nullptr) {
        user = GetConfig()->SystemUser();
    }
    return user;
}

bool TWDBJob::IsDue() {
    return IsDueAt(CurrentTimeStamp(false));
}

// Splits now and FLastRun into day numbers and clock parts, then applies the rule of the schedule
// type. Apart from the interval types, a repeated run on one day is prevented by comparing day
// numbers or hours, not elapsed time.
bool TWDBJob::IsDueAt(int64_t now) {
    // A job whose user is gone would run as System: it does not run at all.
    if (FindRunAsUser() == nullptr) {
        return false;
    }
    const int32_t today = TimeStampDate(now);
    const int32_t time = TimeStampTime(now);
    const int32_t lastDay = TimeStampDate(FLastRun);
    const TWDBTimeParts t = DecodeTimeValue(time);
    const TWDBTimeParts l = DecodeTimeValue(TimeStampTime(FLastRun));
    const TWDBTimeParts start = DecodeTimeValue(FStartTime);
    // Both ends count, for the dates as well as for the times below. A window whose start is later
    // than its end, such as 22:00 to 02:00, contains no time at all.
    const bool inRange = FStartDate <= today && today <= FEndDate;
    const bool inWindow = FStartTime <= time && time <= FEndTime;
    const bool daySet = FDays[DayOfWeekOfDate(today)];
    switch (FScheduleType) {
        case TWDBJobScheduleType::Once:
            // Zero means that the job has not run yet, so any recorded run ends a Once job for
            // good.
            return FLastRun == 0 && inRange && inWindow;
        case TWDBJobScheduleType::Daily:
        case TWDBJobScheduleType::Weekly:
            // Requiring an earlier last day limits the job to one run per day, however often the
            // scheduler asks within the window.
            return daySet && inRange && inWindow && lastDay < today;
        case TWDBJobScheduleType::Monthly: {
            const TWDBDateParts date = DecodeDateValue(today);
            if (!inRange || !FMonths[date.Month]) {
                return false;
            }
            bool onDay;
            if (FWeekOrdinal != 0) {
                onDay = IsNthDayOfWeekInMonth(today, FWeekOrdinal, FDayOfWeek);
            } else {
                const int32_t length = DaysInMonth(date.Year, date.Month);
                // A day number beyond the end of the month falls on its last day: 31 is met on 30
                // April, and in February on the 28th or 29th. A day number that the month does
                // have is met only on that day.
                onDay = date.Day == FDayNumber || (FDayNumber > length && date.Day == length);
            }
            return onDay && inWindow && lastDay < today;
        }
        case TWDBJobScheduleType::EveryDays:
            // Counted in calendar days, not in spans of 24 hours: with interval 3 and a last run
            // on day 100, the job is due from day 103 on, as soon as the window opens. The sum is
            // formed in 64 bits so that a large interval cannot overflow.
            return inRange && inWindow &&
                   static_cast<int64_t>(today) >= static_cast<int64_t>(lastDay) + FInterval;
        case TWDBJobScheduleType::EveryWeeks:
            // The chosen weekday and the distance must both fit. With interval 2 and a last run on
            // day 100, the first possible day is 114, and if that weekday is not set, the next one
            // that is.
            return daySet && inRange && inWindow &&
                   static_cast<int64_t>(today) >= static_cast<int64_t>(lastDay) + 7LL * FInterval;
        case TWDBJobScheduleType::Hourly:
            // Clock hours are compared, not 60 elapsed minutes. With a start time of 08:15 and a
            // late run at 09:40, the next run is due at 10:15, because hour 10 has been reached
            // and minute 15 has passed. On a new day the hour of the last run no longer matters.
            return daySet && inRange && inWindow && t.Minute >= start.Minute &&
                   ((lastDay == today && t.Hour >= l.Hour + 1) || lastDay < today);
        case TWDBJobScheduleType::EveryHours: {
            if (!daySet || !inRange || !inWindow) {
                return false;
            }
            bool hoursPassed;
            if (lastDay == today) {
                hoursPassed = t.Hour >= l.Hour + static_cast<int64_t>(FInterval);
            } else {
                // Each day between the runs adds 24 to the current hour. With interval 6 and a
                // last run yesterday in hour 22, 24 + hour must reach 28, so hour 4 is the first
                // one. A last run dated after today never counts as passed, as can happen when the
                // clock is set back.
                hoursPassed =
                    lastDay < today && (static_cast<int64_t>(today) - lastDay) * 24 + t.Hour >=
                                           l.Hour + static_cast<int64_t>(FInterval);
            }
            // The start time's minute also fixes the minute of later runs: with a start at 00:30,
            // a run allowed from hour 4 waits until 04:30.
            return hoursPassed && t.Minute >= start.Minute;
        }
        case TWDBJobScheduleType::EveryMinutes: {
            if (!daySet || !inRange || !inWindow) {
                return false;
            }
            const int64_t nowMinutes = t.Hour * 60LL + t.Minute;
            // Holds the minute at which the next run is allowed, counted from midnight of the last
            // run's day. With a last run at 23:30 and interval 45 this is 1455; the next day 1440
            // + 15 reaches it, so the job is due at 00:15. Seconds are ignored.
            const int64_t lastMinutes = l.Hour * 60LL + l.Minute + FInterval;
            if (lastDay == today) {
                if (t.Hour == l.Hour) {
                    return t.Minute >= l.Minute + static_cast<int64_t>(FInterval);
                }
                return l.Hour < t.Hour && nowMinutes >= lastMinutes;
            }
            return lastDay < today &&
                   (static_cast<int64_t>(today) - lastDay) * 1440 + nowMinutes >= lastMinutes;
        }
    }
    // Reached when the type is none of the listed values, which LoadFromStream can produce because
    // it casts the stored number unchecked. Such a job is never due.
    return false;
}

std::u16string TWDBJob::GetDaysText() const {
    return JoinNames<7>(FDays, kShortDayNames);
}

std::u16string TWDBJob::GetMonthsText() const {
    return JoinNames<12>(FMonths, kShortMonthNames);
}

std::u16string TWDBJob::GetDayOfMonthText() const {
    // Guards the two array lookups below, since the setters accept any number. Ordinal 0, which
    // selects the day number instead, also ends here with an empty text.
    if (FWeekOrdinal < 1 || FWeekOrdinal > 5 || FDayOfWeek < 1 || FDayOfWeek > 7) {
        return {};
    }
    return std::u16string(kOrdinalNames[FWeekOrdinal - 1]) + u" " +
           std::u16string(kShortDayNames[FDayOfWeek - 1]);
}

// Builds the statement clause by clause, with the schedule in the middle chosen by type. Category,
// description and attributes appear only when they are not empty. Both parameters are ignored.
std::u16string TWDBJob::GetCreateSQL(bool, bool) {
    const std::u16string days = UpperCaseText(GetDaysText());
    const std::u16string interval = LargeIntToStr(FInterval);
    TWDBUser* user = GetRunAsUser();
    std::u16string sql = u"CREATE JOB " + QuoteString(GetName(), u'"');
    sql += u"\r\nRUN AS " + QuoteString(user != nullptr ? user->GetName() : u"", u'"');
    sql += u"\r\nFROM DATE " + QuoteString(DateToSQLStr(FStartDate), u'\'') + u" TO DATE " +
           QuoteString(DateToSQLStr(FEndDate), u'\'');
    sql += u"\r\n";
    switch (FScheduleType) {
        case TWDBJobScheduleType::Once:
            sql += u"ONCE";
            break;
        case TWDBJobScheduleType::Daily:
            sql += u"DAILY ON " + days;
            break;
        case TWDBJobScheduleType::Weekly:
            sql += u"WEEKLY ON " + days;
            break;
        case TWDBJobScheduleType::Monthly:
            sql += u"MONTHLY";
            // Gives "MONTHLY ON SECOND TUE OF JAN, JUL" for ordinal 2 and weekday 2, or "MONTHLY
            // ON DAY 15 OF JAN, JUL" for ordinal 0 and day number 15.
            sql += FWeekOrdinal != 0 ? u" ON " + UpperCaseText(GetDayOfMonthText())
                                     : u" ON DAY " + LargeIntToStr(FDayNumber);
            sql += u" OF " + UpperCaseText(GetMonthsText());
            break;
        case TWDBJobScheduleType::EveryDays:
            sql += u"EVERY " + interval + u" DAYS";
            break;
        case TWDBJobScheduleType::EveryWeeks:
            sql += u"EVERY " + interval + u" WEEKS ON " + days;
            break;
        case TWDBJobScheduleType::Hourly:
            sql += u"HOURLY ON " + days;
            break;
        case TWDBJobScheduleType::EveryHours:
            sql += u"EVERY " + interval + u" HOURS ON " + days;
            break;
        case TWDBJobScheduleType::EveryMinutes:
            sql += u"EVERY " + interval + u" MINUTES ON " + days;
            break;
    }
    sql += u"\r\nBETWEEN TIME " + QuoteString(TimeToSQLStr(FStartTime, true), u'\'') +
           u" AND TIME " + QuoteString(TimeToSQLStr(FEndTime, true), u'\'');
    if (!FCategory.empty()) {
        sql += u"\r\nCATEGORY " + QuoteString(FCategory, u'\'');
    }
    // The stored text starts with its own "JOB name" head. CREATE JOB has already named the job
    // above, so only the part from BEGIN on is added.
    sql += u"\r\n" + TrimSQLText(FromFirstBegin(FRoutine->Text()));
    if (!Description().empty()) {
        sql += u"\r\nDESCRIPTION " + QuoteString(TrimSQLText(Description()), u'\'');
    }
    sql += u"\r\nVERSION " + DecimalToSQLStr(2, FVersion);
    if (!Attributes().empty()) {
        sql += u"\r\nATTRIBUTES " + QuoteString(TrimSQLText(Attributes()), u'\'');
    }
    return sql;
}

std::u16string TWDBJob::GetDropSQL(bool, bool) {
    return u"DROP JOB " + QuoteString(GetName(), u'"');
}

// Setting an equal value does nothing, which keeps the job unmodified and FStoredVersion
// unchanged.
template <typename T>
void TWDBJob::Change(T& field, const T& value) {
    if (!(field == value)) {
        field = value;
        SetModified(true);
    }
}

void TWDBJob::SetVersion(int64_t version) {
    Change(FVersion, version);
}

void TWDBJob::SetRunAsUser(TWDBUser& user) {
    FRunAsUser = &user;
    SetRunAsUserName(user.GetName());
}

// A new name makes the cached pointer stale, so it is dropped with the old name. A name that
// differs only in case is treated as the same: the old spelling stays and the job is not marked
// modified.
void TWDBJob::SetRunAsUserName(std::u16string_view name) {
    if (!EqualTextNoCase(FRunAsUserName, name)) {
        FRunAsUserName = std::u16string(name);
        FRunAsUser = nullptr;
        SetModified(true);
    }
}

void TWDBJob::SetCategory(std::u16string_view category) {
    if (!EqualTextNoCase(FCategory, category)) {
        FCategory = std::u16string(category);
        SetModified(true);
    }
}

void TWDBJob::SetScheduleType(TWDBJobScheduleType type) {
    Change(FScheduleType, type);
}

void TWDBJob::SetStartDate(int32_t date) {
    Change(FStartDate, date);
}

void TWDBJob::SetEndDate(int32_t date) {
    Change(FEndDate, date);
}

// The milliseconds are replaced before the comparison, so a time that differs only in them does
// not mark the job modified.
void TWDBJob::SetStartTime(int32_t time) {
    ReplaceTimeMSecond(time, 0);
    Change(FStartTime, time);
}

// With 999 milliseconds the closing second belongs to the window entirely: an end time of 17:00:00
// still admits 17:00:00.500.
void TWDBJob::SetEndTime(int32_t time) {
    ReplaceTimeMSecond(time, 999);
    Change(FEndTime, time);
}

void TWDBJob::SetInterval(int32_t interval) {
    Change(FInterval, interval);
}

void TWDBJob::SetDay(int32_t day, bool on) {
    if (day >= 1 && day <= 7) {
        Change(FDays[day], on);
    }
}

void TWDBJob::SetMonth(int32_t month, bool on) {
    if (month >= 1 && month <= 12) {
        Change(FMonths[month], on);
    }
}

void TWDBJob::SetDayNumber(int32_t dayNumber) {
    Change(FDayNumber, dayNumber);
}

// Zero switches a monthly job to FDayNumber; any other value makes IsDueAt use the weekday rule.
// The range is not checked here.
void TWDBJob::SetWeekOrdinal(int32_t ordinal) {
    Change(FWeekOrdinal, ordinal);
}

void TWDBJob::SetDayOfWeek(int32_t day) {
    Change(FDayOfWeek, day);
}

// Recording a run is a change like any other: it marks the job modified and so also renews
// FStoredVersion.
void TWDBJob::SetLastRun(int64_t timeStamp) {
    Change(FLastRun, timeStamp);
}

// The slot is part of the lock position, so a new value moves the range that GetLockOffset
// reports.
void TWDBJob::SetLockSlot(int32_t slot) {
    Change(FLockSlot, slot);
}

// Compared exactly, so a change of case alone counts as a new text.
void TWDBJob::SetRoutineText(const std::u16string& text) {
    if (FRoutine->Text() != text) {
        FRoutine->SetText(text);
        SetModified(true);
    }
}

// Answers with the owning job's version, so SetModified on the job is enough to change what the
// routine reports. With an owner that is not a job, the base class answers.
int64_t TWDBJobRoutine::StoredVersion() const {
    const auto* job = dynamic_cast<const TWDBJob*>(OwnerObject());
    return job != nullptr ? job->StoredVersion() : TWDBConfigRoutine::StoredVersion();
}

// Declares the columns that describe a job. The list columns are sized for their fullest text:
// twelve three-letter months with eleven separators of two characters take 58 of the 60 characters
// in Months.
void TWDBJobs::DefineSystemTable(const TWDBConfigObject& source, TWDBSystemTableDef& table) const {
    table.InitShared(GetSystemTableName(), source.GetCharacterSet());
    table.AddVarChar(u"Name", 40, true);
    table.AddClob(u"Description", false);
    table.AddClob(u"Attributes", false);
    table.AddColumn(u"Version", TWDBDataType::Decimal);
    table.AddVarChar(u"Category", 15, true);
    table.AddVarChar(u"UserName", 40, true);
    table.AddColumn(u"StartDate", TWDBDataType::Date);
    table.AddColumn(u"EndDate", TWDBDataType::Date);
    table.AddVarChar(u"Type", 15, true);
    table.AddColumn(u"Interval", TWDBDataType::Integer);
    table.AddVarChar(u"Days", 60, true);
    table.AddColumn(u"DayNumber", TWDBDataType::Integer);
    table.AddVarChar(u"DayOfMonth", 15, true);
    table.AddVarChar(u"Months", 60, true);
    table.AddColumn(u"StartTime", TWDBDataType::Time);
    table.AddColumn(u"EndTime", TWDBDataType::Time);
    table.AddClob(u"Definition", true);
    table.AddColumn(u"LastRun", TWDBDataType::Timestamp);
    table.AddColumn(u"Enabled", TWDBDataType::Boolean);
    table.AddClob(u"CreateSQL", true);
    table.AddClob(u"DropSQL", true);
    table.AddKey(u"Name");
}

}  // namespace wrendb
