// Filters answered through index ranges against the same filters answered record by record:
// two tables hold the same random records, one with secondary indexes on the filtered columns
// and one with the primary index alone, and every filter must select the same records in both.

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engines/tarn/cursor/tests/cursor_fixture.h"
#include "platform/rtl/date_time.h"

namespace tarn {
namespace {

using Ids = std::vector<int32_t>;

// Fields: 1 Id (primary), 2 Name, 3 Amount, 4 Born, 5 Qty, 6 Code, 7 Tag (never indexed).
enum : uint16_t { kId = 1, kName, kAmount, kBorn, kQty, kCode, kTag };

// Dates are days of 2026 in months of 28 days, as an offset from January 1st.
std::string DateText(int32_t offset) {
    // The quoted form is 12 characters plus the terminator, so 16 bytes hold it. Offset 30 gives
    // month 1 + 30 / 28 = 2 and day 1 + 30 % 28 = 3, that is '2026-02-03'. Days stop at 28, so the
    // date exists in every month; offsets must stay below 336 or the month passes 12.
    char text[16];
    std::snprintf(text, sizeof text, "'2026-%02d-%02d'", 1 + offset / 28, 1 + offset % 28);
    return text;
}

// Must split the offset exactly as DateText does, since one makes the stored value and the other
// the constant it is compared with. A larger offset always gives a later day, but not always the
// next one: 27 is January 28th and 28 is February 1st.
int32_t DayOf(int32_t offset) {
    return platform::EncodeDayNumber(2026, 1 + offset / 28, 1 + offset % 28);
}

// One record as plain values, so the same vector can fill both tables. The defaults are zeros that
// are not NULL for the numbers and the date, while the two strings start out as NULL.
struct TRow {
    int32_t Id = 0;
    std::string Name;  // empty: NULL
    bool AmountNull = false;
    double Amount = 0;
    bool BornNull = false;
    int32_t Born = 0;  // offset from the first day
    bool QtyNull = false;
    int32_t Qty = 0;
    std::string Code;  // empty: NULL
    int32_t Tag = 0;
};

class DataCursorFilterIndexTest : public DataCursorTest {
protected:
    // Both tables get the same fields and primary index; only the secondary indexes differ. Tests
    // size one record buffer from one table and use it with the other, so the field list must not
    // depend on the indexed flag.
    static TCreateTableDef Definition(bool indexed, uint32_t locale) {
        TCreateTableDef def;
        def.Fields = {Field("Id", kFieldInteger),   Field("Name", kFieldString, 12),
                      Field("Amount", kFieldFloat), Field("Born", kFieldDate),
                      Field("Qty", kFieldInteger),  Field("Code", kFieldString, 6),
                      Field("Tag", kFieldInteger)};
        def.Indexes[0] = IndexOn("", {kId}, true);
        def.LocaleID = locale;
        def.IndexPageSize = 1024;
        if (indexed) {
            def.Indexes[1] = IndexOn("ByName", {kName}, false);
            // Descending on the table with a locale: collated neighbours the other way round.
            def.Indexes[1].FieldDescending[0] = locale != 0 ? 1 : 0;
            // Tag comes second here and in ByQty, and leads no index. That is why a condition on
            // Tag alone is expected at level 0 in Cases.
            def.Indexes[2] = IndexOn("ByNameCI", {kName, kTag}, false, 1);
            def.Indexes[2].CaseInsensitive = 1;
            def.Indexes[3] = IndexOn("ByAmount", {kAmount}, false, 1);
            def.Indexes[4] = IndexOn("ByBorn", {kBorn}, false);
            def.Indexes[4].FieldDescending[0] = 1;
            def.Indexes[5] = IndexOn("ByQty", {kQty, kTag}, false);
            def.Indexes[5].FieldDescending[0] = 1;
            // The one index on Code ignores case, so a case-sensitive comparison such as Code =
            // 'ab' is expected at level 0, while the same text compared without case is expected
            // at level 2.
            def.Indexes[6] = IndexOn("ByCode", {kCode}, false);
            def.Indexes[6].CaseInsensitive = 1;
            def.Indexes[6].FieldDescending[0] = 1;
            // Counts slots 1 to 6 and leaves out the primary index in slot 0. An index added above
            // has to raise this number as well.
            def.SecondaryCount = 6;
        }
        return def;
    }

    // The same count and seed give the same rows on every platform: the output of mt19937 is fixed
    // by the standard, and values are taken with a plain remainder instead of a library
    // distribution. The count must be at least 18, because rows up to index 17 are overwritten at
    // the end.
    static std::vector<TRow> RandomRows(int32_t count, uint32_t seed) {
        std::mt19937 rng(seed);
        // Stems that differ only in case, that are prefixes of one another, or that start with a
        // byte outside ASCII, so that binary and collated order disagree. The literal with \xe9 is
        // split in two because the c that follows is a hex digit and would be read as part of the
        // escape.
        const char* stems[] = {"apple",
                               "Apple",
                               "APPLE",
                               "apples",
                               "banana",
                               "Bob",
                               "bob",
                               "zebra",
                               "Zeta",
                               "eclair",
                               "\xe9"
                               "clair",
                               "a",
                               "zz",
                               "Z"};
        const char* codes[] = {"ab", "AB", "Ab", "abc", "b", "B", "ba", "zz", "a"};
        std::vector<TRow> rows;
        for (int32_t id = 1; id <= count; ++id) {
            TRow r;
            r.Id = id;
            if (rng() % 10 != 0) {
                r.Name = stems[rng() % std::size(stems)];
                // Half of the names get a number from 0 to 19. The longest, such as banana19, has
                // 8 characters and stays well inside the 12 of the field; the bare stems remain as
                // exact matches for the equality cases.
                if (rng() % 2 == 0) {
                    r.Name += std::to_string(rng() % 20);
                }
            }
            r.AmountNull = rng() % 10 == 0;
            // Values run from -20 to 20 in steps of 0.5, which doubles hold exactly, so Amount =
            // 2.5 can match: a draw of 45 gives (45 - 40) * 0.5 = 2.5. The cast comes before the
            // subtraction because the draw is unsigned and 3 - 40 would wrap round.
            r.Amount = (static_cast<int32_t>(rng() % 81) - 40) * 0.5;
            r.BornNull = rng() % 10 == 0;
            // Offsets 0 to 199 reach from January 1st to August 4th, so the constants made from
            // offsets 10 to 150 have records on both sides.
            r.Born = static_cast<int32_t>(rng() % 200);
            r.QtyNull = rng() % 10 == 0;
            // Values run from -20 to 20, so Qty < -20 and Qty >= 20 test the two ends of the
            // ordinary data, beyond which only the extreme values set below can lie.
            r.Qty = static_cast<int32_t>(rng() % 41) - 20;
            if (rng() % 8 != 0) {
                r.Code = codes[rng() % std::size(codes)];
            }
            r.Tag = static_cast<int32_t>(rng() % 5);
            rows.push_back(r);
        }
        // The ends of the integer range.
        rows[10].Qty = 2147483647;
        // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the literal
        // for the smallest value would have a wider type before the minus is applied.
        rows[11].Qty = -2147483647 - 1;
        // -0.0 and 0.0 compare equal but differ in their sign bit. An index key built from the
        // bits alone would separate them, and Amount = 0, Amount <= 0 or Amount > 0 would then
        // select other records than a comparison of the values does.
        rows[13].Amount = -0.0;
        rows[13].AmountNull = false;
        rows[14].Amount = 0.0;
        rows[14].AmountNull = false;
        // Names that fill the field.
        rows[15].Name = "applesauce12";
        rows[16].Name = "applesauce13";
        rows[17].Name = "APPLESAUCE12";
        return rows;
    }

    // Builds a record buffer for the cursor's table. A null pointer stands for NULL in each
    // nullable column, and the other values are passed by address in the type of their field:
    // 32-bit integers, a double, the day number and zero-terminated text.
    static std::vector<uint8_t> Record(TDataCursor& c, const TRow& row) {
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        c.InitRecord(r.data());
        c.SetFieldData(kId, r.data(), &row.Id);
        c.SetFieldData(kName, r.data(), row.Name.empty() ? nullptr : row.Name.c_str());
        c.SetFieldData(kAmount, r.data(), row.AmountNull ? nullptr : &row.Amount);
        // The day number needs a variable of its own because SetFieldData takes an address.
        const int32_t day = DayOf(row.Born);
        c.SetFieldData(kBorn, r.data(), row.BornNull ? nullptr : &day);
        c.SetFieldData(kQty, r.data(), row.QtyNull ? nullptr : &row.Qty);
        c.SetFieldData(kCode, r.data(), row.Code.empty() ? nullptr : row.Code.c_str());
        c.SetFieldData(kTag, r.data(), &row.Tag);
        return r;
    }

    // Creates a table, fills it, deletes four records and returns the open cursor placed before
    // the first record. Tests call it twice with the same rows, so both tables hold the same
    // records in the same order of insertion. Tests that open a second cursor on the table pass
    // false for exclusive.
    std::unique_ptr<TDataCursor> Table(const std::string& name, bool indexed, uint32_t locale,
                                       const std::vector<TRow>& rows, bool exclusive = true) {
        auto c = std::make_unique<TDataCursor>(FDb, name);
        c->CreateTable(Definition(indexed, locale));
        // Exclusive: no lock round trips for the thousands of reads of each filter.
        c->OpenCursor(exclusive);
        for (const TRow& row : rows) {
            c->AppendRecord(Record(*c, row).data());
        }
        // A few deleted slots among the records.
        std::vector<uint8_t> out(static_cast<size_t>(c->GetRecordSize()));
        // 100 and 101 make a gap of two neighbouring records. An id above the row count would not
        // be found and would be skipped; the smallest table has 600 rows, so all four are deleted
        // in each test. IndexAnsweredFilterFollowsWrites lists the same ids and must change with
        // this line.
        for (int32_t id : {7, 100, 101, 555}) {
            std::vector<uint8_t> probe(out.size());
            c->InitRecord(probe.data());
            c->SetFieldData(kId, probe.data(), &id);
            // DeleteRecord takes no key: it acts on the record that Find has just made current, so
            // it may run only when Find succeeds.
            if (c->Find(false, probe.data(), 0, false, 0, out.data())) {
                c->DeleteRecord();
            }
        }
        c->SetToBegin();
        return c;
    }

    static void SetCacheSizes() {
        // Caches that hold both tables (the fixture puts the settings back).
        Engine().MutableSettings().MaxTableDataBufferSize = 1 << 20;
        Engine().MutableSettings().MaxTableIndexBufferSize = 1 << 20;
    }

    // Places the cursor on the record with the id (one the filters let through) and locks it.
    static void GoTo(TDataCursor& c, int32_t id, std::vector<uint8_t>& out) {
        std::vector<uint8_t> values(out.size());
        c.InitRecord(values.data());
        c.SetFieldData(kId, values.data(), &id);
        const uint16_t byId[1] = {kId};
        // A failed assertion returns from this helper only, not from the test that called it. Such
        // assertions need a void function, so the record goes back through out. Locate sees active
        // filters, so the id must belong to the current set of a filtered cursor.
        ASSERT_TRUE(c.Locate(1, byId, values.data(), false, 0, out.data())) << id;
        // Reads the record again with the lock flag set, because callers go on to modify or delete
        // it. The out buffer then holds the complete record, and a caller changes only the fields
        // it wants to.
        ASSERT_EQ(c.GetCurRecord(out.data(), true), TARN_NONE);
    }

    // Collects ids in the order of the active index, whatever filters and range are in force, and
    // leaves the cursor past the last record it read. The loop stops at the first code other than
    // TARN_NONE, be it the end or a failure; a walk cut short shows up as a mismatch in Selected.
    static Ids Walk(TDataCursor& c, bool forward) {
        std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
        Ids ids;
        if (forward) {
            c.SetToBegin();
            while (c.GetNextRecord(out.data()) == TARN_NONE) {
                int32_t id = 0;
                c.GetFieldData(kId, out.data(), &id);
                ids.push_back(id);
            }
        } else {
            c.SetToEnd();
            while (c.GetPriorRecord(out.data()) == TARN_NONE) {
                int32_t id = 0;
                c.GetFieldData(kId, out.data(), &id);
                ids.push_back(id);
            }
        }
        return ids;
    }

    // The ids the filter lets through, checked to be the same forward and backward and to
    // match the record count.
    static Ids Selected(TDataCursor& c) {
        // Counted before navigation, which drops a record that fails its re-test when met.
        const int64_t count = c.GetRecordCount();
        // Both walks move the cursor, so a test that checks the current position must do so before
        // it calls Selected.
        Ids forward = Walk(c, true);
        Ids backward = Walk(c, false);
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(forward, backward);
        // Compared before sorting and without removing duplicates, so a record met twice makes the
        // walk longer than the count and fails here.
        EXPECT_EQ(count, static_cast<int64_t>(forward.size()));
        // The walk follows the active index, which may differ between the two tables. Sorting by
        // id makes the results comparable and meets the precondition of binary_search and
        // set_difference in the callers.
        std::sort(forward.begin(), forward.end());
        return forward;
    }
};

// The ids only one side holds, for a short failure message.
std::string Difference(const Ids& got, const Ids& expected) {
    // Both lists must be sorted. For got {1, 3} and expected {1, 2, 3} the result is "missing 1:
    // 2; ", and for equal lists it is empty, which is what the tests compare against.
    Ids missing;
    Ids extra;
    std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    std::string text;
    auto list = [&](const char* what, const Ids& ids) {
        if (ids.empty()) {
            return;
        }
        text += std::string(what) + " " + std::to_string(ids.size()) + ":";
        // Prints at most eight ids, while the number before the colon still gives the full size of
        // the difference.
        for (size_t i = 0; i < ids.size() && i < 8; ++i) {
            text += " " + std::to_string(ids[i]);
        }
        text += "; ";
    };
    list("missing", missing);
    list("extra", extra);
    return text;
}

// Lowest level the indexed table's filter must reach (the scanned table may get any level).
struct TCase {
    std::string Text;
    // With estimates off the indexed table must reach exactly this level. With estimates on, only
    // the difference between zero and non-zero is checked.
    uint8_t Level;
    // Given to AddFilter for both tables, so the record-by-record side compares text under the
    // same rule. Entries with two values are case-sensitive.
    bool CaseInsensitive = false;
};

// The levels follow from what an index can narrow. Qty > 3 AND Tag = 1 gets 1: the index on Qty
// limits the records, but Tag still has to be tested. Qty > 3 OR Tag = 1 gets 0, since a record
// outside the Qty range may still pass through Tag. Qty > 3 OR Name = 'apple' gets 2, as both
// sides have an index.
std::vector<TCase> Cases() {
    // Many constants fall between or beyond stored values. Amount > 2.25 lies between the steps 2
    // and 2.5, 3000000000 is above the largest 32-bit integer, and noon on 2026-02-03 lies inside
    // the day that DateText(30) names. Rounding such a constant to the column's type without
    // adjusting the comparison would move the edge of the range by one value.
    std::vector<TCase> cases = {
        // Integers, on a descending index.
        {"Qty = 5", 2},
        {"Qty <> 5", 2},
        {"Qty < 3", 2},
        {"Qty <= 3", 2},
        {"Qty > 3", 2},
        {"Qty >= 3", 2},
        {"Qty > -20", 2},
        {"Qty < -20", 2},
        {"Qty >= 20", 2},
        {"Qty > 2147483646", 2},
        {"Qty >= 2147483647", 2},
        {"Qty > 2147483647", 2},
        {"Qty < -2147483647", 2},
        {"Qty <= -2147483648", 2},
        {"Qty = CAST(NULL AS INTEGER)", 2},
        {"Qty <> CAST(NULL AS INTEGER)", 2},
        {"Qty < CAST(NULL AS INTEGER)", 2},
        {"Qty > CAST(NULL AS INTEGER)", 2},
        {"Qty <= CAST(NULL AS INTEGER)", 2},
        {"Qty >= CAST(NULL AS INTEGER)", 2},
        {"-Qty > 3", 0},
        // Floats and dates.
        {"Amount = 2.5", 2},
        {"Amount = 2", 2},
        {"Amount <> 2.5", 2},
        {"Amount < 0", 2},
        {"Amount <= -0.5", 2},
        {"Amount > -3.5", 2},
        {"Amount >= 10", 2},
        {"Amount > 2.25", 2},
        {"Amount = CAST(NULL AS FLOAT)", 2},
        {"Amount = 0", 2},
        {"Amount <= 0", 2},
        {"Amount > 0", 2},
        {"Amount < -1e300", 2},
        {"Qty > 2.5", 2},
        {"Qty = 3000000000", 2},
        {"Qty < 3000000000", 2},
        {"Born < CAST('2026-02-03 12:00:00' AS TIMESTAMP)", 2},
        {"Born >= CAST('2026-02-03 12:00:00' AS TIMESTAMP)", 2},
        {"Born = " + DateText(30), 2},
        {"Born <> " + DateText(30), 2},
        {"Born < " + DateText(100), 2},
        {"Born <= " + DateText(100), 2},
        {"Born > " + DateText(100), 2},
        {"Born >= " + DateText(100), 2},
        {"Born > CAST(NULL AS DATE)", 2},
        // Strings, case-sensitive index.
        {"Name = 'apple'", 2},
        {"Name <> 'apple'", 2},
        {"Name < 'b'", 2},
        {"Name <= 'bob'", 2},
        {"Name > 'Bob'", 2},
        {"Name >= 'Zeta'", 2},
        {"Name > 'zz'", 2},
        {"Name < 'a'", 2},
        {"Name > ''", 2},
        {"Name = ''", 2},
        {"Name = CAST(NULL AS VARCHAR(12))", 2},
        {"Name <> CAST(NULL AS VARCHAR(12))", 2},
        {"Name < CAST(NULL AS VARCHAR(12))", 2},
        {"Name >= CAST(NULL AS VARCHAR(12))", 2},
        {"Name = 'app*'", 2},
        {"Name = 'Ap*'", 2},
        {"Name <> 'app*'", 1},
        {"Name = 'zz*'", 2},
        {"Name = 'applesauce123'", 2},
        {"Name < 'applesauce123'", 2},
        {"Name > 'applesauce123'", 2},
        {"Name >= 'applesauce12'", 2},
        {"Name = 'applesauce123*'", 2},
        {"Name <> 'applesauce123*'", 1},
        {"Name IN ('applesauce123', 'applesauce12')", 2},
        {"Name BETWEEN 'applesauce12' AND 'applesauce125'", 2},
        {"Name = 'APPLESAUCE123'", 2, true},
        {"Name = 'ecl*'", 2},
        {"Name <> 'ecl*'", 1},
        {"Name = 'ecl*'", 2, true},
        {"Name <> 'ECL*'", 1, true},
        // Case-insensitive comparisons, UPPER and LOWER.
        {"Name = 'APPLE'", 2, true},
        {"Name <> 'bob'", 2, true},
        {"Name = 'APP*'", 2, true},
        {"Name <> 'APP*'", 1, true},
        {"UPPER(Name) = 'APPLE'", 2, true},
        {"LOWER(Name) < 'c'", 0, true},
        {"UPPER(Name) >= 'ZEBRA'", 0, true},
        {"UPPER(Name) = 'APPLE'", 0},
        // The same case function on both sides makes a case-insensitive condition.
        {"UPPER(Name) >= UPPER('zebra')", 2},
        {"LOWER(Name) < LOWER('C')", 2},
        {"UPPER(Name) = UPPER('apple')", 2},
        {"UPPER(Name) <> UPPER('apple')", 2},
        {"UPPER(Name) > UPPER('applesauce12')", 2},
        {"UPPER(Name) IN (UPPER('apple'), UPPER('Bob'))", 2},
        {"UPPER(Name) NOT IN (UPPER('apple'), UPPER('Bob'))", 2},
        {"UPPER(Name) BETWEEN UPPER('a') AND UPPER('c')", 2},
        {"UPPER(Name) NOT BETWEEN UPPER('b') AND UPPER('c')", 2},
        {"UPPER(Code) < UPPER('b')", 2},
        {"LOWER(Code) >= LOWER('AB')", 2},
        {"Code = 'ab'", 0},
        {"Code = 'ab'", 2, true},
        {"Code > 'AB'", 0, true},
        {"Code <= 'b'", 0, true},
        {"Code = 'a*'", 2, true},
        {"UPPER(Code) < 'B'", 0, true},
        // Lists and ranges.
        {"Qty IN (1, 2, 3, 100)", 2},
        {"Qty NOT IN (1, 2, 3)", 2},
        {"Qty IN (1, CAST(NULL AS INTEGER))", 2},
        {"Name IN ('apple', 'Bob', 'nothing')", 2},
        {"Name NOT IN ('apple', 'bob')", 2},
        {"Amount IN (2.5, -20)", 2},
        {"Code IN ('AB', 'b')", 0, true},
        {"UPPER(Name) IN ('APPLE', 'BOB')", 0, true},
        {"Qty BETWEEN -3 AND 4", 2},
        {"Qty BETWEEN 4 AND -3", 2},
        {"Qty NOT BETWEEN -3 AND 4", 2},
        {"Amount BETWEEN -1.5 AND 3", 2},
        {"Amount NOT BETWEEN 0 AND 5", 2},
        {"Born BETWEEN " + DateText(10) + " AND " + DateText(50), 2},
        {"Born NOT BETWEEN " + DateText(10) + " AND " + DateText(50), 2},
        {"Name BETWEEN 'a' AND 'c'", 2},
        {"Name NOT BETWEEN 'a' AND 'c'", 2},
        {"Code BETWEEN 'A' AND 'AZ'", 0, true},
        // Constants of another type than the column.
        {"Qty IN (1, 3000000000)", 2},
        {"Qty IN (2.5, 3)", 2},
        {"Qty BETWEEN 0 AND 3000000000", 2},
        {"Qty BETWEEN 2.5 AND 7.5", 2},
        {"Amount IN (1, 2)", 2},
        {"Amount BETWEEN 1 AND 3", 2},
        {"Born IN (" + DateText(33) + ", " + DateText(34) + ")", 2},
        {"Born BETWEEN CAST('2026-02-03 12:00:00' AS TIMESTAMP) AND " + DateText(60), 2},
        {"Name > CAST(NULL AS VARCHAR(12))", 2},
        {"Name <= CAST(NULL AS VARCHAR(12))", 2},
        {"Amount >= CAST(NULL AS FLOAT)", 2},
        {"Born <> CAST(NULL AS DATE)", 2},
        // NOT, AND, OR.
        {"NOT (Qty = 5)", 1},
        {"NOT (Name > 'b')", 1},
        {"NOT (Qty > 3 AND Tag = 1)", 1},
        {"NOT (Qty IN (1, 2))", 1},
        {"NOT (Name = 'app*')", 1},
        {"NOT (Qty > 3) OR Name = 'bob'", 1},
        {"NOT (Name <> 'Ap*') AND NOT (Amount BETWEEN -2 AND 2)", 1},
        {"UPPER(Name) = 'apple'", 2, true},
        {"LOWER(Name) = 'BOB*'", 2, true},
        {"LOWER(Name) <> 'BOB*'", 1, true},
        {"Qty > 3 AND Tag = 1", 1},
        {"Tag = 1 AND Qty > 3", 1},
        {"Qty > 3 OR Tag = 1", 0},
        {"Qty > 3 OR Name = 'apple'", 2},
        {"Qty > 3 AND Name < 'c' AND Amount >= 0", 2},
        {"(Qty = 1 OR Qty = 2) AND NOT (Tag = 3)", 1},
        {"Tag = 2 AND Qty IN (1, 2) AND Name <> 'apple'", 1},
        {"(Qty < 0 OR Amount < 0) AND (Born > " + DateText(50) + " OR Name = 'bob')", 2},
        {"Qty = Tag AND Amount > 0", 1},
        {"Tag = 0", 0},
        {"1 = 1", 2},
        {"1 = 0", 2},
        {"Qty > 3 AND 1 = 0", 2},
        {"Qty > 3 OR 1 = 1", 2},
        {"Name LIKE '%pp%' AND Qty < 0", 1},
        {"Qty NOT BETWEEN CAST(NULL AS INTEGER) AND 4", 2},
        {"Qty BETWEEN CAST(NULL AS INTEGER) AND CAST(NULL AS INTEGER)", 2},
        {"Qty NOT BETWEEN CAST(NULL AS INTEGER) AND CAST(NULL AS INTEGER)", 2},
        {"Name BETWEEN CAST(NULL AS VARCHAR(12)) AND 'b'", 2},
        {"Name NOT BETWEEN CAST(NULL AS VARCHAR(12)) AND 'b'", 2},
    };
    return cases;
}

// Adds the locale as a test parameter to the helpers of the base fixture. GetParam() is the locale
// id given to both tables, and it also shifts the seed.
class DataCursorFilterIndexLocaleTest : public DataCursorFilterIndexTest,
                                        public ::testing::WithParamInterface<uint32_t> {};

// Runs each case twice, without and with estimates, and uses the unindexed table as the reference:
// its selection is the expected result, so the cases list no ids, only texts and levels.
TEST_P(DataCursorFilterIndexLocaleTest, IndexRangesSelectWhatRecordByRecordTestsSelect) {
    SetCacheSizes();
    // The locale is added to the seed, so each locale gets other rows, but both tables of one run
    // are filled from this single vector.
    const std::vector<TRow> rows = RandomRows(3000, 11 + GetParam());
    auto indexed = Table("indexed", true, GetParam(), rows);
    auto plain = Table("plain", false, GetParam(), rows);
    std::vector<uint8_t> out(static_cast<size_t>(indexed->GetRecordSize()));
    // The indexed cursor sits on the 40th record of a secondary index.
    auto placeOnSecondary = [&] {
        // Relies on no filter being active, as otherwise the 40th record would depend on the
        // previous case. The drop at the end of each round takes care of that. The checks are
        // EXPECT because the lambda returns a value, which the ASSERT macros do not allow.
        indexed->SetIndexName("ByAmount");
        indexed->SetToBegin();
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(indexed->GetNextRecord(out.data()), TARN_NONE);
        }
        int32_t id = 0;
        indexed->GetFieldData(kId, out.data(), &id);
        return id;
    };
    for (bool estimate : {false, true}) {
        for (const TCase& k : Cases()) {
            SCOPED_TRACE(k.Text + (k.CaseInsensitive ? " (case-insensitive)" : "") +
                         (estimate ? " with estimates" : ""));
            // The position is taken before the filter exists, so that activation can be shown to
            // leave it alone.
            const int32_t currentId = placeOnSecondary();
            const uint8_t index = indexed->IndexNumber();
            TFilter* f = nullptr;
            TFilter* g = nullptr;
            try {
                f = indexed->AddFilter(nullptr, k.Text, nullptr, false, nullptr, false, estimate,
                                       k.CaseInsensitive, false);
                g = plain->AddFilter(nullptr, k.Text, nullptr, false, nullptr, false, estimate,
                                     k.CaseInsensitive, false);
            } catch (const ETarnEngineError& e) {
                // A text that fails to compile is reported with its message, and the loop goes on
                // with the next case instead of ending the test.
                ADD_FAILURE() << e.Text8();
                continue;
            }
            // Without estimates no AND side is demoted: the rules' level exactly.
            if (estimate) {
                // With estimates an AND side may be left to record tests, so a case listed as 2
                // may come out as 1. It must not fall to 0, which would mean that no index is used
                // at all.
                EXPECT_GE(f->OptimizeLevel(), k.Level > 0 ? 1 : 0);
            } else {
                EXPECT_EQ(f->OptimizeLevel(), k.Level);
            }
            plain->ActivateFilter(g);
            const Ids expected = Selected(*plain);
            indexed->ActivateFilter(f);
            // Activation keeps the index, and the position when the record passes.
            EXPECT_EQ(indexed->IndexNumber(), index);
            EXPECT_FALSE(indexed->RangeActive());
            // Has to come before Selected(*indexed), whose walks move the cursor. When the current
            // record fails the filter, nothing is required of the position.
            if (std::binary_search(expected.begin(), expected.end(), currentId)) {
                ASSERT_EQ(indexed->GetCurRecord(out.data()), TARN_NONE);
                int32_t id = 0;
                indexed->GetFieldData(kId, out.data(), &id);
                EXPECT_EQ(id, currentId);
            }
            EXPECT_EQ(Difference(Selected(*indexed), expected), "");
            // The same filter is walked in three orders: ByAmount, ByQty and record number. The
            // set it selects must not depend on the index used for navigation, nor be lost when
            // that index changes.
            indexed->SetIndexName("ByQty");
            EXPECT_EQ(Difference(Selected(*indexed), expected), "");
            indexed->SetIndexNumber(kRecordNumberOrder);
            EXPECT_EQ(Difference(Selected(*indexed), expected), "");
            indexed->DropFilter(f);
            plain->DropFilter(g);
        }
    }
}

// Several filters at once, an after-others filter, a range and the filter-key list.
TEST_P(DataCursorFilterIndexLocaleTest, IndexAnsweredFiltersCombineWithRangesAndOtherFilters) {
    SetCacheSizes();
    Engine().MutableSettings().TableFilterIndexThreshhold = 100;
    const std::vector<TRow> rows = RandomRows(2000, 23 + GetParam());
    auto indexed = Table("indexed", true, GetParam(), rows);
    auto plain = Table("plain", false, GetParam(), rows);
    // Adds and activates in one step, with estimates on and case-sensitive comparison. The
    // returned pointer is needed later to deactivate, reactivate or drop the filter.
    auto add = [](TDataCursor& c, const std::string& text, bool afterOthers) {
        TFilter* f =
            c.AddFilter(nullptr, text, nullptr, false, nullptr, afterOthers, true, false, false);
        c.ActivateFilter(f);
        return f;
    };
    auto same = [&](const char* step) {
        SCOPED_TRACE(step);
        const Ids expected = Selected(*plain);
        // Two empty sets would agree without showing anything, so each step must leave some
        // records selected.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(Difference(Selected(*indexed), expected), "");
    };
    indexed->SetIndexName("ByName");
    // Added and activated before the other filter although it has to run after it. The FilterAt(1)
    // check below shows that the after-others flag, and not the order of the calls, decides its
    // place.
    TFilter* later = add(*indexed, "Qty NOT IN (1, 2) AND Tag <> 4", true);
    TFilter* plainLater = add(*plain, "Qty NOT IN (1, 2) AND Tag <> 4", true);
    TFilter* first = add(*indexed, "Amount >= -5 OR Name = 'bob*'", false);
    TFilter* plainFirst = add(*plain, "Amount >= -5 OR Name = 'bob*'", false);
    ASSERT_EQ(indexed->FilterAt(1), later);
    EXPECT_GT(first->OptimizeLevel(), 0);
    EXPECT_GT(later->OptimizeLevel(), 0);
    same("two filters");
    EXPECT_GT(indexed->FilterKeyCount(), 0);
    // Activated in record-number order, which it keeps.
    indexed->SetIndexNumber(kRecordNumberOrder);
    add(*indexed, "Born BETWEEN " + DateText(20) + " AND " + DateText(150), false);
    EXPECT_EQ(indexed->IndexNumber(), kRecordNumberOrder);
    add(*plain, "Born BETWEEN " + DateText(20) + " AND " + DateText(150), false);
    same("three filters");
    // Deactivated but not dropped: the filter stays with the cursor, and the same pointer is
    // activated again below while a range is in force.
    indexed->DeactivateFilter(first);
    plain->DeactivateFilter(plainFirst);
    same("one deactivated");
    // A range on the primary index, which both tables have.
    std::vector<uint8_t> from(static_cast<size_t>(indexed->GetRecordSize()));
    std::vector<uint8_t> to(from.size());
    // The range is set on both tables so that the reference has the same limits. One pair of
    // buffers serves both because their record layouts are the same. Of the deleted ids, 555 lies
    // between 300 and 1500 and leaves a gap inside the range.
    for (TDataCursor* c : {indexed.get(), plain.get()}) {
        c->SetIndexNumber(0);
        c->InitRecord(from.data());
        c->InitRecord(to.data());
        const int32_t low = 300;
        const int32_t high = 1500;
        c->SetFieldData(kId, from.data(), &low);
        c->SetFieldData(kId, to.data(), &high);
        c->SetRange(false, from.data(), 1, to.data(), 1);
    }
    same("range");
    // Activating a filter on top of a range must leave both the range and the primary index in
    // place, which the next checks confirm before the walk.
    indexed->ActivateFilter(first);
    plain->ActivateFilter(plainFirst);
    EXPECT_TRUE(indexed->RangeActive());
    EXPECT_EQ(indexed->IndexNumber(), 0);
    same("range and three filters");
    indexed->DropFilter(later);
    plain->DropFilter(plainLater);
    same("after-others filter dropped");
}

// A filter answered through an index follows the cursor's own writes and another cursor's.
TEST_P(DataCursorFilterIndexLocaleTest, IndexAnsweredFilterFollowsWrites) {
    SetCacheSizes();
    Engine().MutableSettings().TableFilterIndexThreshhold = 100;
    std::vector<TRow> rows = RandomRows(600, 31 + GetParam());
    // Opened without exclusive use because another cursor opens both tables further down.
    auto indexed = Table("indexed", true, GetParam(), rows, false);
    auto plain = Table("plain", false, GetParam(), rows, false);
    // AND binds more tightly than OR, so a record passes with Qty > 3 and Name < 'b' together, or
    // with Amount = 2.5 alone. Each of the three columns leads an index, hence level 2.
    const std::string text = "Qty > 3 AND Name < 'b' OR Amount = 2.5";
    TFilter* f =
        indexed->AddFilter(nullptr, text, nullptr, false, nullptr, false, true, false, false);
    ASSERT_EQ(f->OptimizeLevel(), 2);
    indexed->SetIndexName("ByName");
    const uint8_t byName = indexed->IndexNumber();
    indexed->ActivateFilter(f);
    plain->ActivateFilter(
        plain->AddFilter(nullptr, text, nullptr, false, nullptr, false, true, false, false));
    auto same = [&](const std::string& step) {
        SCOPED_TRACE(step);
        const Ids expected = Selected(*plain);
        EXPECT_EQ(Difference(Selected(*indexed), expected), "");
    };
    same("start");
    std::vector<uint8_t> out(static_cast<size_t>(indexed->GetRecordSize()));
    // Appends: one enters the set, one does not.
    TRow in;
    in.Id = 5001;
    in.Name = "apple";
    in.Qty = 10;
    // Differs from the first record in Id and Qty only. With Qty 10 and Name apple the first one
    // passes; with Qty 0 this one fails the AND side, and its default Amount of 0 fails the other.
    // Both ids lie above the 600 already used.
    TRow outside = in;
    outside.Id = 5002;
    outside.Qty = 0;
    for (const TRow& r : {in, outside}) {
        indexed->AppendRecord(Record(*indexed, r).data());
        plain->AppendRecord(Record(*plain, r).data());
    }
    same("appends");
    // A record of the set leaves it; one moves inside it.
    Ids set = Selected(*plain);
    ASSERT_GE(set.size(), 3u);
    // Applies the same change to both tables. GoTo loads the record of each cursor into out,
    // change edits it there, and ModifyRecord writes it back, so columns that change does not
    // touch keep their values.
    auto modify = [&](int32_t id, auto change) {
        for (TDataCursor* c : {indexed.get(), plain.get()}) {
            GoTo(*c, id, out);
            change(*c);
            c->ModifyRecord(out.data());
        }
    };
    modify(set[0], [&](TDataCursor& c) {
        const char* name = "zzz";
        // Both columns have to change. The name zzz fails Name < 'b', but a record that was
        // selected through Amount = 2.5 would stay in the set unless the amount changed too.
        const double amount = 1;
        c.SetFieldData(kName, out.data(), name);
        c.SetFieldData(kAmount, out.data(), &amount);
    });
    same("modified out of the set");
    modify(set[1], [&](TDataCursor& c) {
        // Apple sorts before b and 15 is above 3, so the record stays selected whatever its amount
        // is, while its entries in the Name and Qty indexes are rewritten.
        const char* name = "Apple";
        const int32_t qty = 15;
        c.SetFieldData(kName, out.data(), name);
        c.SetFieldData(kQty, out.data(), &qty);
    });
    same("modified inside the set");
    // Deleted.
    for (TDataCursor* c : {indexed.get(), plain.get()}) {
        GoTo(*c, set[2], out);
        c->DeleteRecord();
    }
    same("deleted");
    // A record outside the set enters it through another cursor of the table.
    Ids all;
    for (const TRow& r : rows) {
        if (r.Id != 7 && r.Id != 100 && r.Id != 101 && r.Id != 555) {
            all.push_back(r.Id);
        }
    }
    Ids others;
    // The set still names the record modified out of it and the deleted one, so the remainder
    // holds only records that no step has touched so far.
    std::set_difference(all.begin(), all.end(), set.begin(), set.end(), std::back_inserter(others));
    ASSERT_FALSE(others.empty());
    for (const char* name : {"indexed", "plain"}) {
        // This cursor has no filter of its own, so it can reach a record that the filtered cursors
        // hide. Amount = 2.5 alone then brings the record into the set, and the filtered cursors
        // must notice a write they did not make.
        TDataCursor other(FDb, name);
        other.OpenCursor();
        GoTo(other, others[5], out);
        const double amount = 2.5;
        other.SetFieldData(kAmount, out.data(), &amount);
        other.ModifyRecord(out.data());
    }
    same("entered through another cursor");
    EXPECT_EQ(indexed->IndexNumber(), byName);
}

// Unlike the test before, which compares the tables after every step, this one makes four writes
// in a row and compares only at the end. The answer held by the filter has to come through a mix
// of writes to columns it reads and columns it does not.
TEST_P(DataCursorFilterIndexLocaleTest, WriteKeepsAnswerOnlyWhileFilteredColumnsStay) {
    SetCacheSizes();
    std::vector<TRow> rows = RandomRows(600, 47 + GetParam());
    auto indexed = Table("indexed", true, GetParam(), rows, false);
    auto plain = Table("plain", false, GetParam(), rows, false);
    const std::string text = "Qty > 3 AND Name < 'b' OR Amount = 2.5";
    TFilter* f =
        indexed->AddFilter(nullptr, text, nullptr, false, nullptr, false, true, false, false);
    ASSERT_EQ(f->OptimizeLevel(), 2);
    indexed->ActivateFilter(f);
    plain->ActivateFilter(
        plain->AddFilter(nullptr, text, nullptr, false, nullptr, false, true, false, false));
    const Ids set = Selected(*plain);
    ASSERT_GE(set.size(), 4u);
    std::vector<uint8_t> out(static_cast<size_t>(indexed->GetRecordSize()));
    const int32_t zero = 0;
    const int32_t tag = 77;
    // Each write changes one column of a record of the set, one after the other, with no
    // other change of the table between them.
    const struct {
        int32_t Id;
        uint16_t Field;
        const void* Value;
    } writes[] = {
        {set[0], kTag, &tag},    // not read by the filter: stays
        {set[1], kQty, &zero},   // read: leaves unless Amount = 2.5 holds it
        {set[2], kName, "zzz"},  // read: leaves unless Amount = 2.5 holds it
        {set[3], kCode, "Q"},    // not read: stays
    };
    for (const auto& w : writes) {
        for (TDataCursor* c : {indexed.get(), plain.get()}) {
            GoTo(*c, w.Id, out);
            c->SetFieldData(w.Field, out.data(), w.Value);
            c->ModifyRecord(out.data());
        }
    }
    const Ids expected = Selected(*plain);
    EXPECT_EQ(Difference(Selected(*indexed), expected), "");
    EXPECT_EQ(indexed->GetRecordCount(), static_cast<int64_t>(expected.size()));
    // The writes touch only selected records, so the set cannot grow. It shrinks as long as at
    // least one of set[1] and set[2] was not held by Amount = 2.5, which shows that a stale answer
    // would have been caught.
    EXPECT_LT(expected.size(), set.size());
}

// Each test runs once per value. With 0 the ByName index is ascending, and with 1033 it is
// descending and the tables carry a locale.
INSTANTIATE_TEST_SUITE_P(Locales, DataCursorFilterIndexLocaleTest, ::testing::Values(0u, 1033u));

}  // namespace
}  // namespace tarn
