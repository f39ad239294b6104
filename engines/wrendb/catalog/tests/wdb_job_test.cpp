/*
 * Tests when a scheduled job is due, how it is written as SQL and how it is stored. AddJob makes a
 * job with the widest possible schedule, and each test narrows it, sets the last run and asks
 * IsDueAt about a chosen moment, so the clock of the machine plays no part. Dates, times of day
 * and timestamps are plain integers built by the three helpers at the top. The jobs live in the
 * configuration of the fixture, which also supplies their users and lock slots. GoogleTest makes a
 * new fixture for each test, so lists and slots start afresh.
 */
#include "engines/wrendb/catalog/wdb_job.h"

#include <memory>

#include <gtest/gtest.h>

#include "engines/wrendb/catalog/tests/catalog_test_support.h"
#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_user.h"
#include "engines/wrendb/foundation/wdb_date_time.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_lock_manager.h"

namespace wrendb {
namespace {

using testing::ExpectWDBErrorContaining;
using testing::U8;

int32_t Date(int32_t year, int32_t month, int32_t day) {
    int32_t value = 0;
    // A date that can't be encoded fails the test here but does not stop it.
    EXPECT_TRUE(EncodeDateValue({year, month, day}, false, value));
    return value;
}

int32_t Time(int32_t hour, int32_t minute) {
    // Milliseconds since midnight: Time(8, 15) is 8 * 3,600,000 + 15 * 60,000 = 29,700,000.
    return hour * kMSecsPerHour + minute * kMSecsPerMinute;
}

int64_t At(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute) {
    return DateToTimeStamp(Date(year, month, day)) + Time(hour, minute);
}

class JobTest : public ::testing::Test {
protected:
    // A job running as Administrator all year 2026, all day, on every day and month.
    TWDBJob& AddJob(std::u16string_view name, TWDBJobScheduleType type) {
        // The new item is not yet in the list. It is filled in first and handed over at the end,
        // and callers must use the reference that Add returns.
        auto item = config.Jobs().NewItem();
        auto& job = static_cast<TWDBJob&>(*item);
        job.SetName(name);
        job.SetRunAsUser(*config.AdministratorUser());
        job.SetScheduleType(type);
        job.SetDayNumber(1);
        job.SetStartDate(Date(2026, 1, 1));
        job.SetEndDate(Date(2026, 12, 31));
        job.SetStartTime(Time(0, 0));
        job.SetEndTime(Time(23, 59));
        for (int32_t day = 1; day <= 7; ++day) {
            // Days run from 1 for Monday to 7 for Sunday, as the SQL texts further down show.
            job.SetDay(day, true);
        }
        for (int32_t month = 1; month <= 12; ++month) {
            job.SetMonth(month, true);
        }
        job.SetRoutineText(u"JOB \"" + std::u16string(name) + u"\"\r\nBEGIN\r\nEND");
        // The slot is taken before the job joins the list, so the job can't count as a holder of
        // its own slot.
        job.SetLockSlot(config.NextJobLockSlot());
        return static_cast<TWDBJob&>(config.Jobs().Add(std::move(item)));
    }
    void OnlyMonths(TWDBJob& job, std::initializer_list<int32_t> months) {
        // AddJob switches every month on, so the unwanted ones must be cleared before the chosen
        // ones are set.
        for (int32_t month = 1; month <= 12; ++month) {
            job.SetMonth(month, false);
        }
        for (int32_t month : months) {
            job.SetMonth(month, true);
        }
    }
    void OnlyDays(TWDBJob& job, std::initializer_list<int32_t> days) {
        for (int32_t day = 1; day <= 7; ++day) {
            job.SetDay(day, false);
        }
        for (int32_t day : days) {
            job.SetDay(day, true);
        }
    }

    TWDBConfig config;
};

// The window is kept in whole seconds: the start loses its 123 milliseconds and the end gains 999,
// so that the last second belongs to the window. A run at 9:00 uses up the day, and the job is due
// again when the window opens on the next one.
TEST_F(JobTest, DailyJobRunsOncePerDayInItsWindow) {
    TWDBJob& job = AddJob(u"Daily", TWDBJobScheduleType::Daily);
    job.SetStartTime(Time(8, 0) + 123);
    job.SetEndTime(Time(17, 0));
    EXPECT_EQ(job.StartTime(), Time(8, 0));
    EXPECT_EQ(job.EndTime(), Time(17, 0) + 999);
    EXPECT_TRUE(job.IsDueAt(At(2026, 3, 2, 9, 0)));
    EXPECT_FALSE(job.IsDueAt(At(2026, 3, 2, 7, 59)));
    EXPECT_FALSE(job.IsDueAt(At(2026, 3, 2, 17, 1)));
    job.SetLastRun(At(2026, 3, 2, 9, 0));
    EXPECT_FALSE(job.IsDueAt(At(2026, 3, 2, 10, 0)));
    EXPECT_TRUE(job.IsDueAt(At(2026, 3, 3, 8, 0)));
    // Only Tuesdays: 2026-03-03 is one, 2026-03-04 is not.
    OnlyDays(job, {2});
    EXPECT_TRUE(job.IsDueAt(At(2026, 3, 3, 8, 0)));
    EXPECT_FALSE(job.IsDueAt(At(2026, 3, 4, 8, 0)));
    // Outside the date range.
    EXPECT_FALSE(job.IsDueAt(At(2027, 1, 5, 8, 0)));
}

// A day number past the end of a month falls on its last day, so 31 means April 30. The month must
// be chosen as well, and one run uses up the day even if it came early in the morning.
TEST_F(JobTest, MonthlyJobsOnDayNumbersAndOrdinalWeekdays) {
    TWDBJob& job = AddJob(u"Monthly", TWDBJobScheduleType::Monthly);
    job.SetDayNumber(31);
    OnlyMonths(job, {1, 4});
    EXPECT_TRUE(job.IsDueAt(At(2026, 1, 31, 12, 0)));
    EXPECT_TRUE(job.IsDueAt(At(2026, 4, 30, 12, 0)));  // April has no 31st
    EXPECT_FALSE(job.IsDueAt(At(2026, 4, 29, 12, 0)));
    EXPECT_FALSE(job.IsDueAt(At(2026, 3, 31, 12, 0)));  // March is not chosen
    job.SetLastRun(At(2026, 4, 30, 1, 0));
    EXPECT_FALSE(job.IsDueAt(At(2026, 4, 30, 12, 0)));

    TWDBJob& last = AddJob(u"LastFriday", TWDBJobScheduleType::Monthly);
    // Ordinal 5 stands for the last such weekday of the month, and day 5 is Friday. The Fridays of
    // May 2026 are 1, 8, 15, 22 and 29, so the 29th is due and the 22nd is not. The day number 1
    // from AddJob has no effect in this form.
    last.SetWeekOrdinal(5);
    last.SetDayOfWeek(5);
    EXPECT_TRUE(last.IsDueAt(At(2026, 5, 29, 12, 0)));
    EXPECT_FALSE(last.IsDueAt(At(2026, 5, 22, 12, 0)));
    EXPECT_EQ(U8(last.GetDayOfMonthText()), "Last Fri");
}

// Each schedule type measures from the last run in its own way. Minutes count as elapsed time,
// hours follow the minute of the start time, days count by the calendar, and a job that runs once
// is finished after its first run.
TEST_F(JobTest, IntervalJobsCountFromTheLastRun) {
    TWDBJob& minutes = AddJob(u"Minutes", TWDBJobScheduleType::EveryMinutes);
    minutes.SetInterval(90);
    EXPECT_TRUE(minutes.IsDueAt(At(2026, 6, 1, 0, 0)));  // never ran
    // 23:00 plus 90 minutes is 0:30 on the next day, so the count must carry over midnight. At
    // 0:10 only 70 minutes have passed.
    minutes.SetLastRun(At(2026, 6, 1, 23, 0));
    EXPECT_FALSE(minutes.IsDueAt(At(2026, 6, 2, 0, 10)));
    EXPECT_TRUE(minutes.IsDueAt(At(2026, 6, 2, 0, 30)));
    EXPECT_FALSE(minutes.IsDueAt(At(2026, 6, 1, 22, 0)));  // the hour of L after T

    TWDBJob& hourly = AddJob(u"Hourly", TWDBJobScheduleType::Hourly);
    // The start time puts the hourly marks at a quarter past. After the run at 9:20 the next mark
    // is 10:15, which is due although only 55 minutes have passed.
    hourly.SetStartTime(Time(8, 15));
    hourly.SetLastRun(At(2026, 6, 1, 9, 20));
    EXPECT_FALSE(hourly.IsDueAt(At(2026, 6, 1, 9, 50)));
    EXPECT_FALSE(hourly.IsDueAt(At(2026, 6, 1, 10, 10)));
    EXPECT_TRUE(hourly.IsDueAt(At(2026, 6, 1, 10, 15)));

    TWDBJob& days = AddJob(u"Days", TWDBJobScheduleType::EveryDays);
    days.SetInterval(3);
    days.SetLastRun(At(2026, 6, 1, 9, 0));
    EXPECT_FALSE(days.IsDueAt(At(2026, 6, 3, 9, 0)));
    // June 1 plus 3 days is June 4, due from midnight on. Only 63 hours have passed since 9:00 on
    // June 1, so the hour of the last run does not count.
    EXPECT_TRUE(days.IsDueAt(At(2026, 6, 4, 0, 0)));

    TWDBJob& once = AddJob(u"Once", TWDBJobScheduleType::Once);
    EXPECT_TRUE(once.IsDueAt(At(2026, 6, 1, 9, 0)));
    once.SetLastRun(At(2026, 6, 1, 9, 0));
    EXPECT_FALSE(once.IsDueAt(At(2026, 7, 1, 9, 0)));
}

// A job whose user is gone would run as System: it is never due, while its texts show System.
TEST_F(JobTest, JobWithoutItsUserNeverRuns) {
    auto item = config.Users().NewItem();
    item->SetName(u"Runner");
    auto& user = static_cast<TWDBUser&>(config.Users().Add(std::move(item)));
    TWDBJob& job = AddJob(u"Job", TWDBJobScheduleType::Daily);
    job.SetRunAsUser(user);
    // The job is due while its user exists, so the refusal after the drop can have no other cause.
    EXPECT_TRUE(job.IsDueAt(At(2026, 6, 1, 9, 0)));
    // The user announces its drop while it is still in the list. After the next line the reference
    // user is dead and must not be touched.
    user.NotifyDrop();
    config.Users().DeleteAndFree(user.Index());
    EXPECT_EQ(job.RunAsUserName(), u"");
    EXPECT_FALSE(job.IsDueAt(At(2026, 6, 1, 9, 0)));
    EXPECT_EQ(job.GetRunAsUser(), config.SystemUser());
    EXPECT_NE(U8(job.GetCreateSQL()).find("RUN AS \"System\""), std::string::npos);
    // A name that belongs to no user blocks the job just as an empty one does.
    job.SetRunAsUserName(u"Nobody");
    EXPECT_FALSE(job.IsDueAt(At(2026, 6, 1, 9, 0)));
}

TEST_F(JobTest, WritesCreateTexts) {
    TWDBJob& weekly = AddJob(u"Weekly", TWDBJobScheduleType::Weekly);
    OnlyDays(weekly, {1, 5});
    weekly.SetStartTime(Time(8, 0));
    weekly.SetEndTime(Time(17, 30));
    weekly.SetCategory(u"Nightly");
    weekly.SetDescription(u"Weekly work");
    // The routine text carries its own JOB header. CREATE leaves that line out, puts the schedule
    // clauses in its place and keeps the body as typed, down to the lower-case "begin".
    weekly.SetRoutineText(u"JOB \"Weekly\"\r\nbegin\r\n  DELETE FROM \"Log\";\r\nEND");
    EXPECT_EQ(U8(weekly.GetCreateSQL()),
              "CREATE JOB \"Weekly\"\r\n"
              "RUN AS \"Administrator\"\r\n"
              "FROM DATE '2026-01-01' TO DATE '2026-12-31'\r\n"
              "WEEKLY ON MON, FRI\r\n"
              "BETWEEN TIME '08:00' AND TIME '17:30:00.999'\r\n"
              "CATEGORY 'Nightly'\r\n"
              "begin\r\n  DELETE FROM \"Log\";\r\nEND\r\n"
              "DESCRIPTION 'Weekly work'\r\n"
              "VERSION 1.00");
    EXPECT_EQ(U8(weekly.GetDropSQL()), "DROP JOB \"Weekly\"");

    TWDBJob& monthly = AddJob(u"Monthly", TWDBJobScheduleType::Monthly);
    monthly.SetWeekOrdinal(2);
    monthly.SetDayOfWeek(2);
    OnlyMonths(monthly, {1, 7});
    // The line breaks on both sides make sure that the clause fills a whole line with nothing
    // before or after it.
    EXPECT_NE(U8(monthly.GetCreateSQL()).find("\r\nMONTHLY ON SECOND TUE OF JAN, JUL\r\n"),
              std::string::npos);
    TWDBJob& every = AddJob(u"Every", TWDBJobScheduleType::EveryMinutes);
    every.SetInterval(15);
    OnlyDays(every, {6, 7});
    EXPECT_NE(U8(every.GetCreateSQL()).find("\r\nEVERY 15 MINUTES ON SAT, SUN\r\n"),
              std::string::npos);
}

// The setter takes any number, and the range is checked in Validate. Both 32 and 0 are refused,
// but the 0 no longer matters once a week ordinal is set.
TEST_F(JobTest, ValidatesMonthlyDayNumbers) {
    TWDBJob& job = AddJob(u"Monthly", TWDBJobScheduleType::Monthly);
    job.SetDayNumber(32);
    ExpectWDBErrorContaining([&] { job.Validate(); }, kErrorMetadata,
                             u"Day number for month must be between 1 and 31");
    job.SetDayNumber(0);
    ExpectWDBErrorContaining([&] { job.Validate(); }, kErrorMetadata, u"between 1 and 31");
    job.SetWeekOrdinal(1);  // the ordinal form has no day number
    job.Validate();
}

TEST_F(JobTest, LockSlotsAndAreas) {
    EXPECT_EQ(config.NextJobLockSlot(), 1);
    TWDBJob& first = AddJob(u"A", TWDBJobScheduleType::Once);
    TWDBJob& second = AddJob(u"B", TWDBJobScheduleType::Once);
    EXPECT_EQ(first.LockSlot(), 1);
    EXPECT_EQ(second.LockSlot(), 2);
    // The area of a job starts at 16785410 + slot * 4096, which gives 16789506 for slot 1 and
    // 16793602 for slot 2. Each area is 4096 long, so neighbours touch without overlapping. Shared
    // and exclusive locks use this area; a transaction lock has length 0.
    EXPECT_EQ(first.GetLockOffset(kLockTypeShared), 16785410 + 4096);
    EXPECT_EQ(second.GetLockOffset(kLockTypeExclusive), 16785410 + 2 * 4096);
    EXPECT_EQ(second.GetLockLength(kLockTypeShared), 4096);
    EXPECT_EQ(second.GetLockLength(kLockTypeTransaction), 0);
    config.Jobs().DeleteAndFree(first.Index());
    // The second job still holds slot 2, and the freed slot 1 is given out again before a higher
    // one.
    EXPECT_EQ(config.NextJobLockSlot(), 1);
}

TEST_F(JobTest, ReadsJobsOfOlderConfigurations) {
    // The record of a DAILY job as a 2.03 configuration writes it: no versions, no day set.
    TWDBConfig old(1);
    old.SetVersion(20300);
    TWDBJob source(&old);
    source.SetName(u"Old");
    TWDBMemoryStream stream(1);
    // The qualified call writes just the part of the base class. The remaining fields are written
    // by hand because the current class would write them in its current form. They carry no names,
    // so their order must match what LoadFromStream reads.
    source.TWDBLockableConfigObject::SaveToStream(stream, false);
    stream.WriteString(u"Administrator");
    stream.WriteString(u"");
    for (int32_t value : {1, Date(2026, 1, 1), Date(2026, 12, 31), 0, Time(23, 59) + 999, 0}) {
        stream.WriteInteger(value);
    }
    for (int i = 0; i < 7; ++i) {
        stream.WriteBoolean(false);
    }
    for (int32_t value : {0, 0, 0}) {
        stream.WriteInteger(value);
    }
    for (int i = 0; i < 12; ++i) {
        stream.WriteBoolean(true);
    }
    stream.WriteString(u"JOB \"Old\" BEGIN END");
    stream.WriteLargeInt(0);
    // The last integer of the record is the lock slot, which is read back as 4.
    stream.WriteInteger(4);
    stream.SetPosition(0);
    TWDBJob read(&old);
    read.LoadFromStream(stream);
    EXPECT_EQ(stream.GetRemaining(), 0);
    EXPECT_EQ(read.Version(), kInitialJobVersion);
    EXPECT_EQ(read.StoredVersion(), 20300);
    EXPECT_EQ(read.LockSlot(), 4);
    EXPECT_EQ(read.ScheduleType(), TWDBJobScheduleType::Daily);
    for (int32_t day = 1; day <= 7; ++day) {
        // The record has no day set, which for a daily job of this age means every day. The reader
        // switches all seven on.
        EXPECT_TRUE(read.Day(day)) << day;
    }
    // The option marks the text as an old body for the parser, while the text itself stays as
    // stored.
    EXPECT_NE(read.Routine().ParseOptions() & kOldBodyOption, 0u);
    EXPECT_EQ(U8(read.Routine().Text()), "JOB \"Old\" BEGIN END");
}

// Every field of a job and a store comes back, and the body is written again byte for byte.
TEST_F(JobTest, ConfigurationWithJobsReadsBackEqual) {
    TWDBJob& job = AddJob(u"Nightly", TWDBJobScheduleType::EveryHours);
    job.SetInterval(2);
    job.SetCategory(u"Batch");
    job.SetAttributes(u"a=1");
    job.SetLastRun(At(2026, 6, 1, 3, 0));
    job.SetVersion(20500);
    TWDBMemoryStream first(1);
    config.SaveToStream(first, false);
    first.SetPosition(0);
    TWDBConfig loaded(1);
    loaded.LoadFromStream(first);
    ASSERT_EQ(loaded.Jobs().Count(), 1);
    EXPECT_TRUE(loaded.Jobs().Items(0).IsEqual(job, true));
    // The stored version tells which configuration version wrote the record. It is separate from
    // the job's own version, set to 20500 above.
    EXPECT_EQ(loaded.Jobs().Items(0).StoredVersion(), kCurrentConfigVersion);
    EXPECT_EQ(loaded.Jobs().Items(0).LockSlot(), 1);
    // Loading goes through the object's fields but must not count as a change.
    EXPECT_FALSE(loaded.IsModified());
    TWDBMemoryStream second(1);
    loaded.SaveToStream(second, false);
    // std::equal gets no end for its second range, so unequal sizes must stop the test before it
    // runs.
    ASSERT_EQ(first.Size(), second.Size());
    EXPECT_TRUE(std::equal(first.Bytes().begin(), first.Bytes().end(), second.Bytes().begin()));
}

}  // namespace
}  // namespace wrendb
