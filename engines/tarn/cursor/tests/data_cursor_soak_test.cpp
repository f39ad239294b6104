// A randomised run over one table (string, integer, float, memo and a text index) against an
// in-memory model: record writes, filters, ranges, index changes, an index added and dropped,
// streams, copies, optimisation, a restructure and emptying. At every checkpoint navigation in
// both directions and the record count agree with the model, and the table verifies clean.

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/index_file.h"
#include "engines/tarn/cursor/tests/cursor_fixture.h"

namespace tarn {

namespace {

// The defaulted equality compares Amount exactly. That works because RandomRow produces halves
// such as 12.5, which a double holds without rounding.
struct TModelRow {
    std::string Name;
    double Amount = 0;
    std::string Notes;
    bool operator==(const TModelRow&) const = default;
};

using TModel = std::map<int32_t, TModelRow>;

// The user pointer must be a live vector of strings. Lines are kept in arrival order, which Verify
// relies on to tell the first and last lines from those between.
void CollectLog(void* user, const std::string& line) {
    static_cast<std::vector<std::string>*>(user)->push_back(line);
}

const char* const kWords[] = {"red", "fox", "blue", "owl", "green", "elk", "grey", "cat"};

}  // namespace

class DataCursorSoakTest : public DataCursorTest {
protected:
    // With a check every 250 steps a full run has 12 checkpoints, and the last falls on step 3000,
    // so the final state is checked too.
    static constexpr int kSteps = 3000;
    static constexpr int kCheckEvery = 250;

    // Id INTEGER (primary), Name VARCHAR(20) (secondary ByName), Amount FLOAT, Notes MEMO;
    // Name and Notes text-indexed; with `extra` a trailing INTEGER field added by a restructure.
    TCreateTableDef Definition(bool extra) const {
        TCreateTableDef def;
        def.Fields = {Field("Id", kFieldInteger), Field("Name", kFieldString, 20),
                      Field("Amount", kFieldFloat), Field("Notes", kFieldBlob, 0, kSubtypeMemo)};
        if (extra) {
            // The new field goes last, so Id, Name, Amount and Notes keep the numbers 1 to 4 that
            // the index definitions, Fill and Read use.
            def.Fields.push_back(Field("Extra", kFieldInteger));
            def.Fields.back().FieldNumber = 5;
        }
        def.Indexes[0] = IndexOn("", {1}, true);
        def.Indexes[1] = IndexOn("ByName", {2}, false);
        def.SecondaryCount = 1;
        // The text index has its own slot and is not counted in SecondaryCount.
        def.Indexes[kTextIndexSlot].FieldNumbers[0] = 2;
        def.Indexes[kTextIndexSlot].FieldNumbers[1] = 4;
        def.BlobBlockSize = 512;
        return def;
    }

    // Joins random words until the next one would not fit, so the result is never longer than
    // maxLength. The separator is counted even for the first word: with a limit of 8, "red" (4)
    // and then "blue" (3 + 4 + 1 = 8) fit, while a limit below 4 gives an empty string.
    std::string Words(size_t maxLength) {
        std::string s;
        while (true) {
            const std::string w = kWords[FRandom() % std::size(kWords)];
            if (s.size() + w.size() + 1 > maxLength) {
                return s;
            }
            s += s.empty() ? w : " " + w;
        }
    }
    // Amounts run from 0 to 99.5 in steps of 0.5. Names fit the 20 characters of the field and may
    // be empty. Notes are empty at least a quarter of the time and otherwise reach up to 1499
    // characters, well past the BLOB block size of 512. The order of the draws matters: changing
    // it changes the rest of the run for a given seed.
    TModelRow RandomRow() {
        TModelRow row;
        row.Name = Words(1 + FRandom() % 20);
        row.Amount = static_cast<double>(FRandom() % 200) / 2;
        row.Notes = FRandom() % 4 == 0 ? "" : Words(FRandom() % 1500);
        return row;
    }

    // Writes the row into the buffer; the notes through a BLOB buffer the caller frees.
    void Fill(TDataCursor& c, std::vector<uint8_t>& r, int32_t id, const TModelRow& row) {
        c.SetFieldData(1, r.data(), &id);
        c.SetFieldData(2, r.data(), row.Name.c_str());
        c.SetFieldData(3, r.data(), &row.Amount);
        c.OpenBlob(4, r.data(), 2);
        // On a modified record the old notes are still there, so 300 new bytes written over 900
        // old ones must not keep the old tail. Empty notes depend on this call alone, as nothing
        // is written after it.
        c.TruncateBlob(4, r.data(), 0);
        if (!row.Notes.empty()) {
            c.PutBlob(4, r.data(), 0, row.Notes.data(), static_cast<int32_t>(row.Notes.size()));
        }
    }
    std::pair<int32_t, TModelRow> Read(TDataCursor& c, std::vector<uint8_t>& r) {
        int32_t id = 0;
        TModelRow row;
        c.GetFieldData(1, r.data(), &id);
        // The buffer is zeroed and larger than the 20 characters and terminator that Name can
        // need.
        char name[32] = {};
        c.GetFieldData(2, r.data(), name);
        row.Name = name;
        c.GetFieldData(3, r.data(), &row.Amount);
        // The size returned on opening sets the length of the string before the content is
        // fetched. The BLOB buffer is released again before returning, so Fill can open its own on
        // the same record buffer.
        const int32_t size = c.OpenBlob(4, r.data(), 1);
        row.Notes.resize(static_cast<size_t>(size));
        c.GetBlob(4, r.data(), 0, row.Notes.data(), size);
        c.FreeBlob(4, r.data());
        return {id, row};
    }

    // The model's records the cursor's filter and range let through.
    TModel Expected() const {
        // The result is keyed by id whatever index the cursor uses, so CheckTable compares content
        // with it and not order.
        TModel out;
        for (const auto& [id, row] : FModel) {
            // The bounds follow the filter texts: "Id > 10" leaves out 10 and keeps 11, and
            // "Amount < 40" leaves out 40 and keeps 39.5. A range keeps both of its ends.
            if (FIdAbove && id <= *FIdAbove) {
                continue;
            }
            if (FAmountBelow && row.Amount >= *FAmountBelow) {
                continue;
            }
            if (FRange && (id < FRange->first || id > FRange->second)) {
                continue;
            }
            out.emplace(id, row);
        }
        return out;
    }

    // Navigation forward and back meets exactly the expected records; the count agrees.
    void CheckTable(TDataCursor& c, const TModel& expected) {
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        std::vector<int32_t> forward, backward;
        TModel seen;
        c.SetToBegin();
        // The size test ends a walk that would never stop. With 10 records expected it gives up
        // once 11 are collected, and the surplus record then fails the size comparison below.
        while (c.GetNextRecord(r.data()) == TARN_NONE && forward.size() <= expected.size()) {
            auto [id, row] = Read(c, r);
            forward.push_back(id);
            // A record met twice is stored here once, so a duplicate shows up in the length of the
            // forward list and not in this map.
            seen.emplace(id, row);
        }
        c.SetToEnd();
        while (c.GetPriorRecord(r.data()) == TARN_NONE && backward.size() <= expected.size()) {
            backward.push_back(Read(c, r).first);
        }
        // Once reversed, both walks must give the same sequence, ties between equal keys included,
        // under whichever index is active.
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(forward, backward);
        EXPECT_EQ(forward.size(), expected.size());
        EXPECT_TRUE(seen == expected);
        // The map comparison above says only that something differs. These two loops name the ids
        // that are missing or surplus; a record with the right id but wrong content fails the map
        // comparison alone.
        for (const auto& [id, row] : expected) {
            EXPECT_EQ(seen.count(id), 1u) << "missing " << id;
        }
        for (const auto& [id, row] : seen) {
            EXPECT_EQ(expected.count(id), 1u) << "unexpected " << id;
        }
        EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(expected.size()));
    }

    // The closed table `name` verifies clean.
    void Verify(const std::string& name) {
        // The log is declared before the cursor, so it outlives the cursor that holds a pointer to
        // it.
        std::vector<std::string> log;
        TDataCursor v(FDb, name);
        v.SetLogCallback(&log, CollectLog);
        EXPECT_TRUE(v.RepairTable(true, false, false, false, false));
        ASSERT_GE(log.size(), 2u);
        // The first and last lines frame the log, and any line between them is a finding. Two
        // lines mean no findings; with four, the middle two are reported as failures.
        for (size_t i = 1; i + 1 < log.size(); ++i) {
            ADD_FAILURE() << name << ": " << log[i];
        }
    }

    // A table made elsewhere (copy or stream target) holds the expected records and verifies.
    void CheckOther(const std::string& name, const TModel& expected) {
        {
            // The inner block destroys this cursor before Verify works on the same table.
            TDataCursor o(FDb, name);
            o.OpenCursor();
            CheckTable(o, expected);
            o.CloseCursor();
        }
        Verify(name);
    }

    // Closing the cursor gives up its filters, range and index choice.
    void Reopen(TDataCursor& c) {
        c.OpenCursor(true);
        // The filter pointer is stale once the cursor was closed. Clearing the model's conditions
        // with it makes Expected() return the whole model again.
        FFilter = nullptr;
        FIdAbove.reset();
        FAmountBelow.reset();
        FRange.reset();
    }

    // Runs the random steps from `seed`, checking at every checkpoint.
    void Run(uint32_t seed);

    // All random choices come from this generator, drawn directly with a modulus, so a seed gives
    // the same run with any standard library.
    std::mt19937 FRandom;
    TModel FModel;
    // Ids are never handed out twice, even after deletions or emptying, so a write cannot collide
    // with an existing primary key.
    int32_t FNextId = 1;
    // At most one filter exists at a time. While this is set, exactly one of FIdAbove and
    // FAmountBelow holds its condition.
    TFilter* FFilter = nullptr;
    std::optional<int32_t> FIdAbove;
    std::optional<double> FAmountBelow;
    std::optional<std::pair<int32_t, int32_t>> FRange;
};

// Each step draws a number below 100 and the branches split that interval: 35 in 100 append, 15
// modify, 10 delete, and the rest cover the rarer operations or do nothing. Table and model are
// changed together in each branch, so they can be compared at any time.
void DataCursorSoakTest::Run(uint32_t seed) {
    FRandom.seed(seed);
    TDataCursor c(FDb, "soak");
    c.CreateTable(Definition(false));
    Reopen(c);
    bool altered = false;
    // Mirrors whether the table has the ByAmount index. It decides between adding and dropping,
    // and whether the restructure must carry the index over.
    bool byAmount = false;
    int copies = 0;
    for (int step = 1; step <= kSteps; ++step) {
        const uint32_t op = FRandom() % 100;
        // Taken before the operation, so streams and copies are compared with what the cursor
        // showed when they were made. The record buffer is also sized anew in each step, because
        // the restructure adds a field.
        const TModel expected = Expected();
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " above " +
                     std::to_string(FIdAbove.value_or(-1)) + " below " +
                     std::to_string(FAmountBelow.value_or(-1)) + " range " +
                     (FRange ? std::to_string(FRange->first) + ".." + std::to_string(FRange->second)
                             : "none") +
                     " index " + std::to_string(c.IndexNumber()) + " model " +
                     std::to_string(FModel.size()));
        if (op < 35) {
            const TModelRow row = RandomRow();
            const int32_t id = FNextId++;
            c.InitRecord(r.data());
            Fill(c, r, id, row);
            c.AppendRecord(r.data());
            c.FreeBlob(4, r.data());
            FModel[id] = row;
        } else if (op < 60 && expected.empty()) {
            // Nothing to change or delete.
        } else if (op < 60) {
            // Picks a visible record by position: with 5 records and k = 3, three are skipped and
            // the next read lands on the fourth. The active index decides which id that is, so the
            // id is read back from the record.
            c.SetToBegin();
            for (size_t k = FRandom() % expected.size(); k-- > 0;) {
                ASSERT_EQ(c.GetNextRecord(r.data()), TARN_NONE);
            }
            ASSERT_EQ(c.GetNextRecord(r.data()), TARN_NONE);
            ASSERT_EQ(c.GetCurRecord(r.data(), true), TARN_NONE);
            const int32_t oldId = Read(c, r).first;
            ASSERT_EQ(FModel.count(oldId), 1u);
            if (op < 50) {
                // One change in five also moves the record to a new primary key. The old model
                // entry is therefore erased before the new one is stored, which is equally right
                // when the id stays.
                const int32_t id = FRandom() % 5 == 0 ? FNextId++ : oldId;
                const TModelRow row = RandomRow();
                Fill(c, r, id, row);
                c.ModifyRecord(r.data());
                c.FreeBlob(4, r.data());
                FModel.erase(oldId);
                FModel[id] = row;
            } else {
                c.DeleteRecord();
                FModel.erase(oldId);
            }
        } else if (op < 66) {
            if (FFilter != nullptr) {
                c.DropFilter(FFilter);
                FFilter = nullptr;
                FIdAbove.reset();
                FAmountBelow.reset();
            } else if (FRandom() % 2 == 0) {
                // The bound runs from 0, which lets everything through, to FNextId, which lets
                // nothing through, so empty results occur as well.
                const int32_t above = static_cast<int32_t>(FRandom() % (FNextId + 1));
                FFilter = c.AddFilter(nullptr, "Id > " + std::to_string(above), nullptr, false,
                                      nullptr, false, false, false, false);
                c.ActivateFilter(FFilter);
                FIdAbove = above;
            } else {
                // A whole number makes the integer text in the filter exact, and amounts equal to
                // the bound do occur.
                const double below = static_cast<double>(FRandom() % 100);
                FFilter = c.AddFilter(nullptr, "Amount < " + std::to_string(int(below)), nullptr,
                                      false, nullptr, false, false, false, false);
                c.ActivateFilter(FFilter);
                FAmountBelow = below;
            }
        } else if (op < 71) {
            if (FRange) {
                c.ResetRange();
                FRange.reset();
            } else {
                // The range is given on Id, so the primary index must be active first. Changing
                // the index afterwards would give the range up, as the next branch models.
                c.SetIndexNumber(0);
                const int32_t lo = static_cast<int32_t>(FRandom() % (FNextId + 1));
                const int32_t hi = lo + static_cast<int32_t>(FRandom() % 200);
                auto start = r;
                auto end = r;
                c.InitRecord(start.data());
                c.InitRecord(end.data());
                c.SetFieldData(1, start.data(), &lo);
                c.SetFieldData(1, end.data(), &hi);
                c.SetRange(false, start.data(), 1, end.data(), 1);
                FRange = {lo, hi};
            }
        } else if (op < 77) {
            // Draws from 0 to the index count inclusive, 0 being the primary index. The range is
            // gone even if the drawn index was already active.
            const uint8_t count = static_cast<uint8_t>(c.GetIndexCount());
            c.SetIndexNumber(static_cast<uint8_t>(FRandom() % (count + 1)));
            FRange.reset();
        } else if (op < 80) {
            if (byAmount) {
                c.DeleteIndex("ByAmount");
            } else {
                c.AddSecondaryIndex(IndexOn("ByAmount", {3}, false), false);
            }
            // Adding or dropping an index gives up the range but keeps the filter, so the filter's
            // conditions stay in the model.
            byAmount = !byAmount;
            FRange.reset();
        } else if (op < 82) {
            const std::string name = "loaded" + std::to_string(++copies);
            const std::vector<uint8_t> stream = c.SaveToStream(TDataCursor::kStreamWithHeaders);
            // The target needs the same fields as the source, so the definition follows whether
            // the restructure has happened.
            TCreateTableDef def = Definition(altered);
            TDataCursor t(FDb, name);
            t.CreateTable(def);
            t.OpenCursor(true);
            t.LoadFromStream(stream.data(), stream.size(), TDataCursor::kStreamWithHeaders);
            t.CloseCursor();
            CheckOther(name, expected);
        } else if (op < 84) {
            const std::string name = "copy" + std::to_string(++copies);
            c.CopyTable("", name, FRandom() % 2 == 0);
            CheckOther(name, expected);
        } else if (op < 85) {
            c.CloseCursor();
            c.SetExclusive(true);
            // Closing gave up filter and range, so the count returned is that of the whole model
            // and not of the visible records.
            EXPECT_EQ(c.OptimizeTable("", true), static_cast<int32_t>(FModel.size()));
            Reopen(c);
            byAmount = c.IndexExists("ByAmount");
        } else if (op < 86 && !altered && step > kSteps / 3) {
            c.CloseCursor();
            TCreateTableDef def = Definition(true);
            // The definition describes the table as it shall be afterwards, so an existing
            // ByAmount index must be listed for byAmount to stay true.
            if (byAmount) {
                def.Indexes[2] = IndexOn("ByAmount", {3}, false);
                def.SecondaryCount = 2;
            }
            // Numbers the four existing fields 1 to 4. The last field is left out because
            // Definition already gave it number 5.
            for (size_t i = 0; i + 1 < def.Fields.size(); ++i) {
                def.Fields[i].FieldNumber = static_cast<uint16_t>(i + 1);
            }
            def.LastAutoInc = TDataCursor::kKeepLastAutoInc;
            c.SetExclusive(true);
            c.AlterTable(def, true);
            altered = true;
            Reopen(c);
            EXPECT_EQ(c.GetFieldCount(), 5);
        } else if (op == 99 && FRandom() % 4 == 0) {
            c.EmptyTable();
            FModel.clear();
            FRange.reset();  // emptying gives up the range
        }
        // Stops at the first failure, since every later comparison would start from a state that
        // already differs. It also catches failed assertions inside helpers, which leave only the
        // helper.
        if (HasFailure()) {
            return;
        }
        if (step % kCheckEvery == 0) {
            // The first check runs with filter, range and index still in place. The second follows
            // a close, a verification and a reopening, and compares the stored table with the
            // whole model.
            CheckTable(c, Expected());
            c.CloseCursor();
            Verify("soak");
            Reopen(c);
            byAmount = c.IndexExists("ByAmount");
            CheckTable(c, FModel);
            if (HasFailure()) {
                return;
            }
        }
    }
    // A seed that never reached the restructure or never made a copy would pass without testing
    // them, so both are required.
    EXPECT_TRUE(altered);
    EXPECT_GT(copies, 0);
}

TEST_F(DataCursorSoakTest, RandomOperationsKeepTheTableEqualToTheModelAndVerifiable) {
    Run(20261214);
}

// This run reads records ahead past the end of the data file right after a restructure.
TEST_F(DataCursorSoakTest, RandomOperationsFromASecondSeed) {
    Run(2);
}

// An index the filter's condition was answered by goes, or one that can answer it comes.
TEST_F(DataCursorSoakTest, FilterKeepsItsSetWhenAnIndexOnItsFieldIsAddedOrDropped) {
    for (const bool hadIndex : {false, true}) {
        for (const uint8_t active : {0, 1}) {
            SCOPED_TRACE(std::to_string(hadIndex) + " " + std::to_string(active));
            // Each of the four combinations gets its own table, such as "x01".
            TDataCursor c(FDb, "x" + std::to_string(hadIndex) + std::to_string(active));
            c.CreateTable(Definition(false));
            c.OpenCursor(true);
            if (hadIndex) {
                c.AddSecondaryIndex(IndexOn("ByAmount", {3}, false), false);
            }
            std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
            for (int32_t id = 1; id <= 40; ++id) {
                c.InitRecord(r.data());
                Fill(c, r, id, {"a", static_cast<double>(id), ""});
                c.AppendRecord(r.data());
                c.FreeBlob(4, r.data());
            }
            c.ActivateFilter(c.AddFilter(nullptr, "Amount < 10", nullptr, false, nullptr, false,
                                         false, false, false));
            c.SetIndexNumber(active);
            // Amount equals the id, so "Amount < 10" lets ids 1 to 9 through. The same 9 must
            // remain after the index change, without activating the filter again.
            EXPECT_EQ(c.GetRecordCount(), 9);
            if (hadIndex) {
                c.DeleteIndex("ByAmount");
            } else {
                c.AddSecondaryIndex(IndexOn("ByAmount", {3}, false), false);
            }
            EXPECT_EQ(c.GetRecordCount(), 9);
            TModel expected;
            for (int32_t id = 1; id < 10; ++id) {
                expected[id] = {"a", static_cast<double>(id), ""};
            }
            CheckTable(c, expected);
        }
    }
}

}  // namespace tarn
