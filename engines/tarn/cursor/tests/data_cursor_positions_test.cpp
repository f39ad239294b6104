// Walks of a filtered set in index order: a set whose records all lie in the key ranges its
// filter marked is walked within those keys only. Every walk must still give the model's
// records, forward and backward, also after the cursor's own writes move records out of the
// ranges while the filter keeps them.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engines/tarn/cursor/tests/cursor_fixture.h"

namespace tarn {
namespace {

using Ids = std::vector<int32_t>;

// 300 rows: Id 1..300 (primary), Qty = Id % 7 (secondary index ByQty, many duplicates), Note
// (no index), small index pages (many leaves). The walks go in Id order: marks made in ByQty do not bound them.
class DataCursorPositionsTest : public DataCursorTest {
protected:
    void SetUp() override {
        DataCursorTest::SetUp();
        TCreateTableDef def;
        def.Fields = {Field("Id", kFieldInteger), Field("Qty", kFieldInteger),
                      Field("Note", kFieldInteger)};
        def.Indexes[0] = IndexOn("", {1}, true);
        def.Indexes[1] = IndexOn("ByQty", {2}, false);
        def.SecondaryCount = 1;
        def.IndexPageSize = 1024;
        FCursor = std::make_unique<TDataCursor>(FDb, "t");
        FCursor->CreateTable(def);
        FCursor->OpenCursor();
        for (int32_t id = 1; id <= 300; ++id) {
            Append(id, id % 7);
        }
    }
    void TearDown() override {
        FCursor.reset();
        DataCursorTest::TearDown();
    }
    void Append(int32_t id, int32_t qty) {
        TDataCursor& c = *FCursor;
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        c.InitRecord(r.data());
        c.SetFieldData(1, r.data(), &id);
        c.SetFieldData(2, r.data(), &qty);
        c.AppendRecord(r.data());
        FModel[id] = qty;
    }
    // Moves the record `from` to Id `to` and Qty `qty` through the filtered cursor.
    void Modify(int32_t from, int32_t to, int32_t qty) {
        TDataCursor& c = *FCursor;
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        c.SetToBegin();
        while (c.GetNextRecord(r.data()) == TARN_NONE && IdOf(c, r) != from) {
        }
        ASSERT_EQ(IdOf(c, r), from);
        ASSERT_EQ(c.GetCurRecord(r.data(), true), TARN_NONE);
        c.SetFieldData(1, r.data(), &to);
        c.SetFieldData(2, r.data(), &qty);
        c.ModifyRecord(r.data());
        FModel.erase(from);
        FModel[to] = qty;
    }
    Ids Walk(bool forward) { return WalkIds(*FCursor, forward); }
    template <typename F>
    Ids Expected(F accept) const {
        Ids ids;
        for (const auto& [id, qty] : FModel) {
            if (accept(id, qty)) {
                ids.push_back(id);
            }
        }
        return ids;
    }
    void ExpectWalks(const Ids& expected) {
        EXPECT_EQ(Walk(true), expected);
        Ids backward(expected.rbegin(), expected.rend());
        EXPECT_EQ(Walk(false), backward);
        EXPECT_EQ(FCursor->GetRecordCount(), static_cast<int64_t>(expected.size()));
    }
    TFilter* Activate(const std::string& text) {
        TFilter* f = FCursor->AddFilter(nullptr, text, nullptr, false, nullptr, false, false,
                                        false, false);
        FCursor->ActivateFilter(f);
        return f;
    }
    std::unique_ptr<TDataCursor> FCursor;
    std::map<int32_t, int32_t> FModel;
};

TEST_F(DataCursorPositionsTest, FilteredWalksGiveTheSetInBothDirections) {
    struct {
        const char* Text;
        bool (*Accept)(int32_t id, int32_t qty);
    } const cases[] = {
        {"Id between 100 and 180", [](int32_t id, int32_t) { return id >= 100 && id <= 180; }},
        {"Id >= 100 and Id <= 180", [](int32_t id, int32_t) { return id >= 100 && id <= 180; }},
        {"Id between 100 and 180 and Qty = 3",
         [](int32_t id, int32_t qty) { return id >= 100 && id <= 180 && qty == 3; }},
        {"(Id between 100 and 180) or Qty = 3",
         [](int32_t id, int32_t qty) { return (id >= 100 && id <= 180) || qty == 3; }},
        {"Id < 20 or Id > 280", [](int32_t id, int32_t) { return id < 20 || id > 280; }},
        {"not (Id >= 20)", [](int32_t id, int32_t) { return id < 20; }},
        {"Id = 150", [](int32_t id, int32_t) { return id == 150; }},
        {"Id > 290", [](int32_t id, int32_t) { return id > 290; }},
        {"Id > 500", [](int32_t, int32_t) { return false; }},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.Text);
        TFilter* f = Activate(one.Text);
        ExpectWalks(Expected(one.Accept));
        FCursor->DropFilter(f);
    }
    // Without the filter the walk is whole again.
    EXPECT_EQ(Walk(true).size(), 300u);
}

TEST_F(DataCursorPositionsTest, OwnWritesMovingRecordsOutOfTheMarkedKeysStayInTheWalk) {
    // No record has Qty 9: every record of the set lies in the marked Ids 100..180 at first.
    Activate("(Id between 100 and 180) or Qty = 9");
    const auto accept = [](int32_t id, int32_t qty) { return (id >= 100 && id <= 180) || qty == 9; };
    ExpectWalks(Expected(accept));
    // Inside to inside, inside to beyond both ends while kept by the other condition, inside to
    // outside and rejected, and new records on both sides.
    Modify(150, 100000, 9);
    ExpectWalks(Expected(accept));
    Modify(120, -5, 9);
    ExpectWalks(Expected(accept));
    Modify(130, 131000, 1);
    ExpectWalks(Expected(accept));
    Modify(140, 150, 2);
    ExpectWalks(Expected(accept));
    Append(400, 9);
    Append(0, 9);
    Append(170000, 3);
    ExpectWalks(Expected(accept));
    // Written by another cursor: the set is built again.
    {
        TDataCursor other(FDb, "t");
        other.OpenCursor();
        std::vector<uint8_t> r(static_cast<size_t>(other.GetRecordSize()));
        other.InitRecord(r.data());
        const int32_t id = 250;
        const int32_t qty = 9;
        other.SetFieldData(1, r.data(), &id);
        ASSERT_TRUE(other.Find(false, r.data(), 0, false, 0, r.data()));
        ASSERT_EQ(other.GetCurRecord(r.data(), true), TARN_NONE);
        other.SetFieldData(2, r.data(), &qty);
        other.ModifyRecord(r.data());
        FModel[250] = 9;
    }
    ExpectWalks(Expected(accept));
}

// Writes during a walk in ByQty order: a change of a field no index holds, of the key of the
// other index, and of the walk's own key. The walk goes on from the written record and meets
// every record once; each index still finds every record.
TEST_F(DataCursorPositionsTest, WalkGoesOnFromEachWrittenRecord) {
    TDataCursor& c = *FCursor;
    c.SetIndexName("ByQty");
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    std::vector<std::pair<int32_t, int32_t>> order;  // (Qty, Id) as the walk meets them
    std::map<int32_t, int32_t> moved;                // old Id -> new Id
    c.SetToBegin();
    for (int32_t step = 0; c.GetNextRecord(r.data()) == TARN_NONE; ++step) {
        ASSERT_EQ(c.GetCurRecord(r.data(), true), TARN_NONE);
        int32_t id = IdOf(c, r);
        int32_t qty = 0;
        c.GetFieldData(2, r.data(), &qty);
        order.emplace_back(qty, id);
        if (step % 3 == 0) {
            c.SetFieldData(3, r.data(), &step);
        } else if (step % 3 == 1) {
            const int32_t to = id + 1000;
            moved[id] = to;
            c.SetFieldData(1, r.data(), &to);
            id = to;
        } else if (step == 50) {
            // Qty 1 -> 100: ahead of the walk, which goes on from the record's new place (the
            // end) and so stops there.
            const int32_t ahead = 100;
            c.SetFieldData(2, r.data(), &ahead);
        }
        c.ModifyRecord(r.data());
        ASSERT_EQ(c.GetCurRecord(r.data()), TARN_NONE);
        EXPECT_EQ(IdOf(c, r), id) << "step " << step;
    }
    // In key order up to the record moved to the end, which the walk then stood on.
    ASSERT_EQ(order.size(), 51u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end() - 1,
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    // Each index finds every record at its current key.
    for (uint8_t index : {uint8_t{0}, uint8_t{1}}) {
        c.SetIndexNumber(index);
        int32_t count = 0;
        c.SetToBegin();
        while (c.GetNextRecord(r.data()) == TARN_NONE) {
            ++count;
        }
        EXPECT_EQ(count, 300) << "index " << int(index);
    }
    c.SetIndexNumber(0);
    for (int32_t id = 1; id <= 300; ++id) {
        const auto m = moved.find(id);
        const int32_t now = m != moved.end() ? m->second : id;
        std::vector<uint8_t> probe(static_cast<size_t>(c.GetRecordSize()));
        c.InitRecord(probe.data());
        c.SetFieldData(1, probe.data(), &now);
        EXPECT_TRUE(c.Find(false, probe.data(), 0, false, 0, r.data())) << now;
    }
}

// A write that leaves the active key alone keeps the cursor where it stood only while that entry
// is still the record's: another cursor moved the record's key away and gave its old key to
// another record, so the entry the cursor stood on now leads elsewhere.
TEST_F(DataCursorPositionsTest, WriteKeepingItsKeyFollowsARecordAnotherCursorMoved) {
    TDataCursor& c = *FCursor;
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    c.SetToBegin();
    while (c.GetNextRecord(r.data()) == TARN_NONE && IdOf(c, r) != 150) {
    }
    ASSERT_EQ(IdOf(c, r), 150);
    TDataCursor other(FDb, "t");
    other.OpenCursor();
    std::vector<uint8_t> o(static_cast<size_t>(other.GetRecordSize()));
    const auto move = [&](int32_t from, int32_t to) {
        std::vector<uint8_t> probe(static_cast<size_t>(other.GetRecordSize()));
        other.InitRecord(probe.data());
        other.SetFieldData(1, probe.data(), &from);
        ASSERT_TRUE(other.Find(false, probe.data(), 0, false, 0, o.data()));
        ASSERT_EQ(other.GetCurRecord(o.data(), true), TARN_NONE);
        other.SetFieldData(1, o.data(), &to);
        other.ModifyRecord(o.data(), true);
    };
    move(150, 1150);
    move(151, 150);
    other.CloseCursor();
    // The cursor's record is now Id 1150, the last one; a change of its Note keeps that key.
    ASSERT_EQ(c.GetCurRecord(r.data()), TARN_NONE);
    ASSERT_EQ(c.GetCurRecord(r.data(), true), TARN_NONE);
    ASSERT_EQ(IdOf(c, r), 1150);
    const int32_t note = 7;
    c.SetFieldData(3, r.data(), &note);
    c.ModifyRecord(r.data());
    // The walk goes on from Id 1150's place, not from the entry of Id 150.
    ASSERT_EQ(c.GetPriorRecord(r.data()), TARN_NONE);
    EXPECT_EQ(IdOf(c, r), 300);
    ASSERT_EQ(c.GetNextRecord(r.data()), TARN_NONE);
    EXPECT_EQ(IdOf(c, r), 1150);
    EXPECT_EQ(c.GetNextRecord(r.data()), TARN_EOF);
}

}  // namespace
}  // namespace tarn
