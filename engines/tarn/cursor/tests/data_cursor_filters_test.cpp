#include <algorithm>
#include <set>

#include "engines/tarn/cursor/cursor_filter_link.h"
#include "engines/tarn/cursor/tests/cursor_fixture.h"
#include "engines/tarn/sql/exp_token.h"

namespace tarn {
namespace {

// Ten rows: Id 1..10 (primary), Name "n01".."n10" (non-unique index ByName), Amount = Id * 1.5,
// Qty = Id * 256 % 1024 (no index: 256, 512, 768, 0, 256, ...).
class DataCursorFiltersTest : public DataCursorTest {
protected:
    void SetUp() override {
        DataCursorTest::SetUp();
        TCreateTableDef def;
        def.Fields = {Field("Id", kFieldInteger), Field("Name", kFieldString, 20),
                      Field("Amount", kFieldFloat), Field("Qty", kFieldInteger)};
        def.Indexes[0] = IndexOn("", {1}, true);
        def.Indexes[1] = IndexOn("ByName", {2}, false);
        def.SecondaryCount = 1;
        def.IndexPageSize = 1024;
        FCursor = std::make_unique<TDataCursor>(FDb, "t");
        FCursor->CreateTable(def);
        FCursor->OpenCursor();
        for (int32_t id = 1; id <= 10; ++id) {
            Append(id, Name(id), id * 1.5, id * 256 % 1024);
        }
        FCursor->SetToBegin();
    }
    void TearDown() override {
        FCursor.reset();
        DataCursorTest::TearDown();
    }
    static std::string Name(int32_t id) { return (id < 10 ? "n0" : "n") + std::to_string(id); }
    std::vector<uint8_t> Make(int32_t id, const std::string& name, double amount, int32_t qty) {
        TDataCursor& c = *FCursor;
        std::vector<uint8_t> r = Row(c, id, name, amount);
        c.SetFieldData(4, r.data(), &qty);
        return r;
    }
    void Append(int32_t id, const std::string& name, double amount, int32_t qty) {
        auto r = Make(id, name, amount, qty);
        FCursor->AppendRecord(r.data());
    }
    std::vector<int32_t> Walk(bool forward = true) { return WalkIds(*FCursor, forward); }
    TFilter* Add(const std::string& text, bool afterOthers = false) {
        return FCursor->AddFilter(nullptr, text, nullptr, false, nullptr, afterOthers, false, false,
                                  false);
    }
    TFilter* AddActive(const std::string& text) {
        TFilter* f = Add(text);
        FCursor->ActivateFilter(f);
        return f;
    }
    // A filter "Id <code> ?" as the SQL layer hands it over: the constant was folded from the
    // parameter, whose value SetFilterParams takes again. The filter owns the tree.
    TFilter* AddIdParameterFilter(uint8_t code, TExpToken* parameter) {
        parameter->Kind = tkConstant;
        parameter->DataType = vtInteger;
        parameter->DataSize = 4;
        auto* column = new TExpToken;
        column->Kind = tkColumn;
        column->ColumnName = "Id";
        column->FieldNo = 1;
        column->DataType = vtInteger;
        column->DataSize = 4;
        auto* constant = new TExpToken;
        constant->Kind = tkConstant;
        constant->DataType = vtInteger;
        constant->DataSize = 4;
        constant->Set<int32_t>(parameter->Get<int32_t>());
        constant->Origin = parameter;
        auto* tree = new TExpToken;
        tree->Kind = tkBinary;
        tree->Code = code;
        tree->DataType = vtBoolean;
        tree->DataSize = 2;
        tree->Left = column;
        tree->Right = constant;
        return FCursor->AddFilter(nullptr, "", tree, true, nullptr, false, false, false, false);
    }
    std::unique_ptr<TDataCursor> FCursor;
};

using Ids = std::vector<int32_t>;

TEST_F(DataCursorFiltersTest, FilterListLimitsAndErrors) {
    TDataCursor& c = *FCursor;
    std::vector<TFilter*> added;
    for (int i = 0; i < 64; ++i) {
        added.push_back(Add("Id > " + std::to_string(i)));
    }
    EXPECT_EQ(c.FilterCount(), 64);
    ExpectCode(TARN_INTERNALLIMIT, [&] { Add("Id > 0"); });
    c.DropFilter(nullptr);
    EXPECT_EQ(c.FilterCount(), 0);

    struct {
        const char* Text;
        const char* Message;  // nullptr: only the code is checked
    } const cases[] = {
        {"Id + 1", "filter expression must be a boolean expression"},
        {"Id", "filter expression must be a boolean expression"},
        {"Nope = 1", nullptr},
        {"Id = ", nullptr},
        {"Id = 1 Id", nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Text);
        try {
            Add(k.Text);
            ADD_FAILURE() << "no error";
        } catch (const ETarnEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), TARN_INVALIDFILTER);
            if (k.Message != nullptr) {
                EXPECT_EQ(e.ErrorMessage(), k.Message);
            }
        }
        EXPECT_EQ(c.FilterCount(), 0);
    }
    try {
        c.AddFilter(nullptr, "", nullptr, false, nullptr, false, false, false, false);
        ADD_FAILURE() << "no error";
    } catch (const ETarnEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), TARN_INVALIDFILTER);
        EXPECT_EQ(e.ErrorMessage(), "invalid filter specified");
    }

    TFilter* f = Add("Id > 3");
    c.DropFilter(f);
    ExpectCode(TARN_NOSUCHFILTER, [&] { c.DropFilter(f); });
    ExpectCode(TARN_NOSUCHFILTER, [&] { c.ActivateFilter(f); });
    ExpectCode(TARN_NOSUCHFILTER, [&] { c.DeactivateFilter(f); });
}

TEST_F(DataCursorFiltersTest, ConstantOnTheLeftIsTurnedRound) {
    TExpToken* tree = FilterExpression(*Add("8 < Id"));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->Kind, tkBinary);
    EXPECT_EQ(tree->Code, ec::Greater);
    ASSERT_NE(tree->Left, nullptr);
    EXPECT_EQ(tree->Left->Kind, tkColumn);
    EXPECT_EQ(tree->Right->Kind, tkConstant);
    FCursor->ActivateFilter(nullptr);
    EXPECT_EQ(Walk(), (Ids{9, 10}));
    // Through NOT as well.
    FCursor->DropFilter(nullptr);
    AddActive("NOT (3 <= Id)");
    EXPECT_EQ(Walk(), (Ids{1, 2}));
}

// A search by the key field's value alone answers, stands and copies as Find with a record
// holding the value: on the unique integer index (its key built from the value), under a filter,
// on an index of another field and in record-number order (through a record).
TEST_F(DataCursorFiltersTest, FindFieldValueAgreesWithFindOnARecord) {
    TDataCursor& c = *FCursor;
    const size_t size = static_cast<size_t>(c.GetRecordSize());
    const auto check = [&](const char* order) {
        for (int32_t id : {1, 4, 5, 10, 0, 11, -3}) {
            SCOPED_TRACE(std::string(order) + " " + std::to_string(id));
            const auto probe = Make(id, "", 0, 0);
            std::vector<uint8_t> byRecord(size, 0xEE);  // untouched when nothing is searched
            std::vector<uint8_t> byValue(size, 0xEE);
            const bool found = c.Find(false, probe.data(), 0, false, 0, byRecord.data());
            const int64_t at = c.GetRecNo();
            EXPECT_EQ(c.FindFieldValue(1, reinterpret_cast<const uint8_t*>(&id), byValue.data()),
                      found);
            EXPECT_EQ(byValue, byRecord);
            EXPECT_EQ(c.GetRecNo(), at);
        }
    };
    check("primary");
    TFilter* even = AddActive("Qty = 512 OR Qty = 0");  // Ids 2, 4, 6, 8, 10
    check("filtered");
    c.DeactivateFilter(even);
    c.SetIndexName("ByName");
    check("by name");
    c.SetIndexNumber(kRecordNumberOrder);
    check("record numbers");
}

TEST_F(DataCursorFiltersTest, ActiveFiltersShapeNavigationInEveryOrder) {
    TDataCursor& c = *FCursor;
    EXPECT_FALSE(c.Filtered());
    TFilter* even = AddActive("Qty = 512 OR Qty = 0");  // Ids 2, 4, 6, 8, 10
    EXPECT_TRUE(c.Filtered());
    EXPECT_EQ(c.GetRecordCount(), 5);
    EXPECT_EQ(Walk(), (Ids{2, 4, 6, 8, 10}));
    EXPECT_EQ(Walk(false), (Ids{10, 8, 6, 4, 2}));
    // A second filter narrows the set; deactivating it widens it again.
    TFilter* small = AddActive("Amount < 10");  // Ids 1..6
    EXPECT_EQ(c.GetRecordCount(), 3);
    EXPECT_EQ(Walk(), (Ids{2, 4, 6}));
    c.DeactivateFilter(small);
    EXPECT_EQ(Walk(), (Ids{2, 4, 6, 8, 10}));
    c.ActivateFilter(small);
    // Record numbers are positions in the whole index; SetToRecNo finds the accepted record at
    // or after a position.
    std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
    ASSERT_TRUE(c.SetToRecNo(4));
    EXPECT_EQ(c.GetRecNo(), 4);
    EXPECT_FALSE(c.SetToRecNo(3));
    ASSERT_EQ(c.GetCurRecord(out.data()), TARN_NONE);
    EXPECT_EQ(IdOf(c, out), 4);
    // Find honours the filters: an exact search of a rejected key fails, a nearest one moves on.
    auto probe = Make(5, "", 0, 0);
    EXPECT_FALSE(c.Find(false, probe.data(), 0, false, 0, out.data()));
    EXPECT_FALSE(c.Find(false, probe.data(), 0, true, 0, out.data()));
    EXPECT_EQ(IdOf(c, out), 6);
    probe = Make(4, "", 0, 0);
    EXPECT_TRUE(c.Find(false, probe.data(), 0, false, 0, out.data()));
    // Another index and a range on it.
    c.SetIndexName("ByName");
    EXPECT_EQ(Walk(false), (Ids{6, 4, 2}));
    auto from = Make(0, "n03", 0, 0);
    auto to = Make(0, "n09", 0, 0);
    c.SetRange(false, from.data(), 1, to.data(), 1);
    EXPECT_EQ(c.GetRecordCount(), 2);
    EXPECT_EQ(Walk(), (Ids{4, 6}));
    EXPECT_EQ(Walk(false), (Ids{6, 4}));
    c.ResetRange();
    // Record-number order.
    c.SetIndexNumber(kRecordNumberOrder);
    EXPECT_EQ(c.GetRecordCount(), 3);
    EXPECT_EQ(Walk(), (Ids{2, 4, 6}));
    EXPECT_EQ(Walk(false), (Ids{6, 4, 2}));
    c.DeactivateFilter(even);
    EXPECT_EQ(Walk(), (Ids{1, 2, 3, 4, 5, 6}));
    // Dropping every filter leaves record-number order filtered by the live records alone.
    c.DropFilter(nullptr);
    EXPECT_TRUE(c.Filtered());
    EXPECT_EQ(c.GetRecordCount(), 10);
    EXPECT_EQ(c.FilteredCount(), 10);
}

TEST_F(DataCursorFiltersTest, FilterTextsTestNullThroughAddFilter) {
    TDataCursor& c = *FCursor;
    auto r = Make(11, "", 0, 0);
    c.SetFieldData(2, r.data(), nullptr);
    c.AppendRecord(r.data());
    struct {
        const char* Text;
        int64_t Count;
    } const cases[] = {
        {"Name IS NULL", 1},
        {"Name IS NOT NULL", 10},
        {"Name = NULL", 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Text);
        TFilter* f = AddActive(k.Text);
        EXPECT_EQ(c.GetRecordCount(), k.Count);
        c.DropFilter(f);
    }
}

TEST_F(DataCursorFiltersTest, EmptyFilteredSetLeavesBothEndsSet) {
    TDataCursor& c = *FCursor;
    AddActive("Id > 100");
    EXPECT_EQ(c.GetRecordCount(), 0);
    c.SetToBegin();
    EXPECT_TRUE(c.Bof());
    EXPECT_TRUE(c.Eof());
    std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
    EXPECT_EQ(c.GetNextRecord(out.data()), TARN_EOF);
    EXPECT_EQ(c.GetPriorRecord(out.data()), TARN_BOF);
}

struct TCallbackLog {
    std::set<int32_t> Asked;
    int32_t Below = 0;
};

bool IdBelow(void* userData, void* cursor, const uint8_t* record, int32_t) {
    auto* log = static_cast<TCallbackLog*>(userData);
    int32_t id = 0;
    static_cast<TDataCursor*>(cursor)->GetFieldData(1, record, &id);
    log->Asked.insert(id);
    return id < log->Below;
}

TEST_F(DataCursorFiltersTest, AfterOthersCallbackSeesOnlyRecordsTheEarlierFiltersAccept) {
    TDataCursor& c = *FCursor;
    TCallbackLog log;
    log.Below = 9;
    // Added first but placed after the expression filter.
    TFilter* callback = c.AddFilter(&log, "", nullptr, false, &IdBelow, true, false, false, false);
    TFilter* expression = Add("Id > 5");
    ASSERT_EQ(c.FilterAt(0), expression);
    ASSERT_EQ(c.FilterAt(1), callback);
    EXPECT_TRUE(c.HasActiveCallbackFilter() == false);
    c.ActivateFilter(nullptr);
    EXPECT_TRUE(c.HasActiveCallbackFilter());
    EXPECT_EQ(log.Asked, (std::set<int32_t>{6, 7, 8, 9, 10}));
    log.Asked.clear();
    EXPECT_EQ(Walk(), (Ids{6, 7, 8}));
    for (int32_t id : log.Asked) {
        EXPECT_GT(id, 5);
    }
    // Without the earlier filter the callback's own answers count for every record.
    c.DeactivateFilter(expression);
    EXPECT_EQ(Walk(), (Ids{1, 2, 3, 4, 5, 6, 7, 8}));
    c.ActivateFilter(expression);
    c.DropFilter(expression);
    EXPECT_EQ(Walk(), (Ids{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(DataCursorFiltersTest, WritesThroughAFilteredCursorKeepTheSetInStep) {
    TDataCursor& c = *FCursor;
    AddActive("Amount >= 6");  // Ids 4..10
    EXPECT_EQ(c.GetRecordCount(), 7);
    std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
    // A modified record leaves the set.
    auto probe = Make(5, "", 0, 0);
    ASSERT_TRUE(c.Find(false, probe.data(), 0, false, 0, out.data()));
    ASSERT_EQ(c.GetCurRecord(out.data(), true), TARN_NONE);
    double amount = 1.0;
    c.SetFieldData(3, out.data(), &amount);
    c.ModifyRecord(out.data());
    EXPECT_EQ(c.GetRecordCount(), 6);
    // The cursor moved on to the next accepted record.
    ASSERT_EQ(c.GetCurRecord(out.data()), TARN_NONE);
    EXPECT_EQ(IdOf(c, out), 6);
    EXPECT_EQ(Walk(), (Ids{4, 6, 7, 8, 9, 10}));
    // Another one enters it, written through an unfiltered cursor of the same table.
    {
        TDataCursor other(FDb, "t");
        other.OpenCursor();
        auto two = Make(2, "", 0, 0);
        ASSERT_TRUE(other.Find(false, two.data(), 0, false, 0, out.data()));
        ASSERT_EQ(other.GetCurRecord(out.data(), true), TARN_NONE);
        amount = 50.0;
        other.SetFieldData(3, out.data(), &amount);
        other.ModifyRecord(out.data());
    }
    EXPECT_EQ(c.GetRecordCount(), 7);
    EXPECT_EQ(Walk(), (Ids{2, 4, 6, 7, 8, 9, 10}));
    // Appends: one accepted, one rejected.
    Append(11, "n11", 99.0, 0);
    Append(12, "n12", 0.5, 0);
    EXPECT_EQ(c.GetRecordCount(), 8);
    EXPECT_TRUE(c.Eof());
    EXPECT_EQ(Walk(false), (Ids{11, 10, 9, 8, 7, 6, 4, 2}));
    // Deletes.
    probe = Make(7, "", 0, 0);
    ASSERT_TRUE(c.Find(false, probe.data(), 0, false, 0, out.data()));
    c.DeleteRecord();
    ASSERT_EQ(c.GetCurRecord(out.data()), TARN_NONE);
    EXPECT_EQ(IdOf(c, out), 8);
    EXPECT_EQ(c.GetRecordCount(), 7);
    EXPECT_EQ(Walk(), (Ids{2, 4, 6, 8, 9, 10, 11}));
    // A change that keeps the record in the set keeps the count; under a second filter the
    // record leaves through that one alone.
    probe = Make(8, "", 0, 0);
    ASSERT_TRUE(c.Find(false, probe.data(), 0, false, 0, out.data()));
    ASSERT_EQ(c.GetCurRecord(out.data(), true), TARN_NONE);
    amount = 60.0;
    c.SetFieldData(3, out.data(), &amount);
    c.ModifyRecord(out.data());
    EXPECT_EQ(c.GetRecordCount(), 7);
    AddActive("Amount < 55");
    EXPECT_EQ(c.GetRecordCount(), 5);
    probe = Make(9, "", 0, 0);
    ASSERT_TRUE(c.Find(false, probe.data(), 0, false, 0, out.data()));
    ASSERT_EQ(c.GetCurRecord(out.data(), true), TARN_NONE);
    amount = 70.0;
    c.SetFieldData(3, out.data(), &amount);
    c.ModifyRecord(out.data());
    EXPECT_EQ(c.GetRecordCount(), 4);
    EXPECT_EQ(Walk(), (Ids{2, 4, 6, 10}));
}

TEST_F(DataCursorFiltersTest, RecordDeletedDuringEvaluationIsDroppedWithoutError) {
    TDataCursor& c = *FCursor;
    // Another cursor deletes record 6 while the callback looks at record 3.
    TDataCursor other(FDb, "t");
    other.OpenCursor();
    struct TState {
        TDataCursor* Other;
        std::set<int32_t> Seen;
        bool Deleted = false;
    } state{&other, {}};
    auto callback = [](void* userData, void* cursor, const uint8_t* record, int32_t) {
        auto* s = static_cast<TState*>(userData);
        int32_t id = 0;
        static_cast<TDataCursor*>(cursor)->GetFieldData(1, record, &id);
        s->Seen.insert(id);
        if (id == 3 && !s->Deleted) {
            std::vector<uint8_t> r(static_cast<size_t>(s->Other->GetRecordSize()));
            int32_t six = 6;
            s->Other->SetFieldData(1, r.data(), &six);
            std::vector<uint8_t> out(r.size());
            EXPECT_TRUE(s->Other->Find(false, r.data(), 0, false, 0, out.data()));
            s->Other->DeleteRecord();
            s->Deleted = true;
        }
        return true;
    };
    TFilter* f = c.AddFilter(&state, "", nullptr, false, callback, false, false, false, false);
    c.ActivateFilter(f);
    EXPECT_EQ(state.Seen.count(6), 0u);
    EXPECT_EQ(c.GetRecordCount(), 9);
    EXPECT_EQ(Walk(), (Ids{1, 2, 3, 4, 5, 7, 8, 9, 10}));
    other.CloseCursor();
}

// A filter scan reads the records in physical order through a window of many records at once
// that bypasses the cache: it must still see uncommitted changes, new records that exist only in
// memory and every later write, across several windows.
TEST_F(DataCursorFiltersTest, ScanWindowSeesUncommittedAndLaterWrites) {
    TDataCursor& c = *FCursor;
    constexpr int32_t kLast = 9000;  // several 256 KiB windows of records
    FDb->StartTrans(false);
    for (int32_t id = 11; id <= kLast; ++id) {
        Append(id, Name(id % 100), id * 1.5, id * 256 % 1024);
    }
    FDb->CommitTrans(false, true, false);
    auto remove = [&](int32_t id) {
        c.SetIndexNumber(0);
        std::vector<uint8_t> probe(static_cast<size_t>(c.GetRecordSize()));
        std::vector<uint8_t> out(probe.size());
        c.SetFieldData(1, probe.data(), &id);
        ASSERT_TRUE(c.Find(false, probe.data(), 0, false, 0, out.data()));
        c.DeleteRecord();
    };
    // The filtered set's count comes from the scan's bitmap alone; the walk re-reads records.
    auto matches = [&] {
        TFilter* f = AddActive("Qty = 0");
        Ids ids = Walk();
        EXPECT_EQ(c.FilteredCount(), static_cast<int64_t>(ids.size()));
        c.DropFilter(f);
        return ids;
    };
    const Ids before = matches();
    ASSERT_EQ(before.size(), static_cast<size_t>(kLast / 4));

    FDb->StartTrans(false);
    remove(4);
    remove(kLast - 4);
    Append(kLast + 1, "x", 0, 0);
    Append(kLast + 2, "y", 0, 512);
    Ids inside = matches();
    EXPECT_EQ(inside.size(), before.size() - 2 + 1);
    EXPECT_EQ(std::count(inside.begin(), inside.end(), 4), 0);
    EXPECT_EQ(std::count(inside.begin(), inside.end(), kLast - 4), 0);
    EXPECT_EQ(std::count(inside.begin(), inside.end(), kLast + 1), 1);
    FDb->RollbackTrans(false);
    EXPECT_EQ(matches(), before);

    // Written outside a transaction, right after a scan filled the window.
    remove(8);
    Append(kLast + 3, "z", 0, 0);
    Ids after = matches();
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(std::count(after.begin(), after.end(), 8), 0);
    EXPECT_EQ(std::count(after.begin(), after.end(), kLast + 3), 1);
}

// Inside a transaction another cursor's write moves no change counter: a set answered whole by
// an index must still drop the record that write took out of it, and only that one.
TEST_F(DataCursorFiltersTest, IndexAnsweredSetDropsWhatAnotherCursorChangedInATransaction) {
    TFilter* f = AddActive("Name < 'n05'");
    ASSERT_EQ(f->OptimizeLevel(), 2);
    ASSERT_EQ(Walk(), (Ids{1, 2, 3, 4}));
    FDb->StartTrans(false);
    {
        TDataCursor other(FDb, "t");
        other.OpenCursor();
        other.SetIndexNumber(0);
        std::vector<uint8_t> probe(static_cast<size_t>(other.GetRecordSize()));
        std::vector<uint8_t> out(probe.size());
        const int32_t id = 2;
        other.SetFieldData(1, probe.data(), &id);
        ASSERT_TRUE(other.Find(false, probe.data(), 0, false, 0, out.data()));
        other.SetFieldData(2, out.data(), "zz");
        other.ModifyRecord(out.data());
        other.CloseCursor();
    }
    EXPECT_EQ(Walk(), (Ids{1, 3, 4}));
    EXPECT_EQ(Walk(false), (Ids{4, 3, 1}));
    FDb->RollbackTrans(false);
}

TEST_F(DataCursorFiltersTest, FilterKeyListFollowsTheThreshold) {
    TDataCursor& c = *FCursor;
    // 1 of 10 records is 10 per cent: above the default threshold of 1 per cent.
    TFilter* f = AddActive("Id = 7");
    EXPECT_EQ(c.FilterKeyCount(), 0);
    c.DropFilter(f);
    Engine().MutableSettings().TableFilterIndexThreshhold = 40;
    // 4 of 10, the whole of their key range in the cursor's index: walked without a list.
    f = AddActive("Id > 6");
    EXPECT_EQ(c.FilterKeyCount(), 0);
    EXPECT_EQ(Walk(), (Ids{7, 8, 9, 10}));
    EXPECT_EQ(Walk(false), (Ids{10, 9, 8, 7}));
    c.SetIndexName("ByName");
    EXPECT_EQ(Walk(false), (Ids{10, 9, 8, 7}));
    EXPECT_EQ(c.FilterKeyCount(), 4);
    // Writes keep the list: a record leaves, one enters.
    std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
    c.SetToBegin();
    ASSERT_EQ(c.GetNextRecord(out.data()), TARN_NONE);
    ASSERT_EQ(IdOf(c, out), 7);
    c.DeleteRecord();
    Append(20, "n00", 1.0, 0);
    EXPECT_EQ(c.FilterKeyCount(), 4);
    EXPECT_EQ(Walk(), (Ids{20, 8, 9, 10}));
    EXPECT_EQ(Walk(false), (Ids{10, 9, 8, 20}));
    // Made again from the records, whose order is not the index's once 8 is renamed.
    c.DropFilter(f);
    {
        TDataCursor other(FDb, "t");
        other.OpenCursor();
        other.SetIndexNumber(0);
        std::vector<uint8_t> probe(static_cast<size_t>(other.GetRecordSize()));
        const int32_t id = 8;
        other.SetFieldData(1, probe.data(), &id);
        ASSERT_TRUE(other.Find(false, probe.data(), 0, false, 0, out.data()));
        other.SetFieldData(2, out.data(), "n99");
        other.ModifyRecord(out.data());
        other.CloseCursor();
    }
    f = AddActive("Id > 6");
    EXPECT_EQ(c.FilterKeyCount(), 4);
    EXPECT_EQ(Walk(), (Ids{20, 9, 10, 8}));
    EXPECT_EQ(Walk(false), (Ids{8, 10, 9, 20}));
    // A range switches the list off.
    auto from = Make(0, "n09", 0, 0);
    c.SetRange(false, from.data(), 1, nullptr, 0);
    EXPECT_EQ(Walk(), (Ids{9, 10, 8}));
    EXPECT_EQ(c.FilterKeyCount(), 0);
    c.DropFilter(f);
}

TEST_F(DataCursorFiltersTest, LocateWithoutAnIndexComparesStringsAsTextsAndOthersByValue) {
    TDataCursor& c = *FCursor;
    std::vector<uint8_t> out(static_cast<size_t>(c.GetRecordSize()));
    uint16_t byQty[1] = {4};
    uint16_t byName[1] = {2};
    uint16_t byNameAndQty[2] = {2, 4};
    // Qty 0 (Id 4) is not found by Qty 256 (its bytes start with a zero byte).
    auto values = Make(0, "", 0, 256);
    ASSERT_TRUE(c.Locate(1, byQty, values.data(), false, 0, out.data()));
    EXPECT_EQ(IdOf(c, out), 1);
    values = Make(0, "", 0, 0);
    ASSERT_TRUE(c.Locate(1, byQty, values.data(), false, 0, out.data()));
    EXPECT_EQ(IdOf(c, out), 4);
    // No case-insensitive index on Name: the filter path, case-insensitive and partial.
    values = Make(0, "N1", 0, 512);
    ASSERT_TRUE(c.Locate(1, byName, values.data(), true, 2, out.data()));
    EXPECT_EQ(IdOf(c, out), 10);
    values = Make(0, "N06", 0, 512);
    ASSERT_TRUE(c.Locate(2, byNameAndQty, values.data(), true, 0, out.data()));
    EXPECT_EQ(IdOf(c, out), 6);
    EXPECT_FALSE(c.Locate(2, byNameAndQty, Make(0, "N06", 0, 768).data(), true, 0, out.data()));
    // NULL matches NULL only.
    auto nameless = Make(11, "", 1.0, 5);
    c.SetFieldData(2, nameless.data(), nullptr);
    c.AppendRecord(nameless.data());
    values = Make(0, "", 0, 5);
    c.SetFieldData(2, values.data(), nullptr);
    ASSERT_TRUE(c.Locate(2, byNameAndQty, values.data(), true, 0, out.data()));
    EXPECT_EQ(IdOf(c, out), 11);
    c.SetFieldData(4, values.data(), nullptr);
    EXPECT_FALSE(c.Locate(1, byQty, values.data(), false, 0, out.data()));
    // A failed Locate leaves the cursor where it was, and no filter behind.
    auto probe = Make(3, "", 0, 0);
    ASSERT_TRUE(c.Find(false, probe.data(), 0, false, 0, out.data()));
    EXPECT_FALSE(c.Locate(1, byQty, Make(0, "", 0, 999).data(), false, 0, out.data()));
    ASSERT_EQ(c.GetCurRecord(out.data()), TARN_NONE);
    EXPECT_EQ(IdOf(c, out), 3);
    EXPECT_EQ(c.FilterCount(), 0);
    EXPECT_FALSE(c.Filtered());
    // Under an active filter Locate finds only what the filter lets through.
    AddActive("Id > 4");
    ASSERT_TRUE(c.Locate(1, byQty, Make(0, "", 0, 256).data(), false, 0, out.data()));
    EXPECT_EQ(IdOf(c, out), 5);
    EXPECT_EQ(c.FilterCount(), 1);
}

TEST_F(DataCursorFiltersTest, MarkKeyRangeSetsTheRecordsOfTheKeysBetween) {
    TDataCursor& c = *FCursor;
    c.SetIndexName("ByName");
    std::vector<uint8_t> low(c.KeyLength());
    std::vector<uint8_t> high(c.KeyLength());
    c.BuildKeyFromRecord(Make(0, "n03", 0, 0).data(), low.data());
    c.PadKeyLow(low.data(), c.UsedKeyLength(1, 0));
    c.BuildKeyFromRecord(Make(0, "n05", 0, 0).data(), high.data());
    c.PadKeyHigh(high.data(), c.UsedKeyLength(1, 0));
    TRecordsBitmap bitmap;
    c.MarkKeyRange(low.data(), high.data(), bitmap);
    EXPECT_EQ(bitmap.Count(), 10);
    std::vector<int32_t> marked;
    for (int32_t n = 0; bitmap.FindNextSet(n);) {
        marked.push_back(n);
    }
    EXPECT_EQ(marked, (Ids{3, 4, 5}));
    // Low above high marks nothing.
    c.MarkKeyRange(high.data(), low.data(), bitmap);
    EXPECT_EQ(bitmap.CountSet(), 0);
}

TEST_F(DataCursorFiltersTest, FilterTextsSeeRecordIDAndHash) {
    TDataCursor& c = *FCursor;
    TFilter* f = AddActive("RecordID >= 9 OR recordid = 2");
    EXPECT_EQ(Walk(), (Ids{2, 9, 10}));
    c.DropFilter(f);
    AddActive("RecordHash <> RecordHash");
    EXPECT_EQ(c.GetRecordCount(), 0);
}

TEST_F(DataCursorFiltersTest, SetFilterParamsTakesTheParametersNewValues) {
    TDataCursor& c = *FCursor;
    // "Id > ?" bound to 7.
    TExpTokenTree parameter(new TExpToken);
    parameter->Set<int32_t>(7);
    TFilter* f = AddIdParameterFilter(ec::Greater, parameter.get());
    c.ActivateFilter(f);
    EXPECT_EQ(Walk(), (Ids{8, 9, 10}));
    parameter->Set<int32_t>(4);
    c.SetFilterParams(f);
    EXPECT_EQ(c.GetRecordCount(), 6);
    EXPECT_EQ(Walk(), (Ids{5, 6, 7, 8, 9, 10}));
    c.DropFilter(f);
}

// Once two filters leave the set empty, dropping, deactivating or re-binding the second brings
// back the first filter's whole set, in key and in record-number order.
TEST_F(DataCursorFiltersTest, SecondFilterThatEmptiedTheSetGivesItBackWhenItGoes) {
    TDataCursor& c = *FCursor;
    enum class TLeave { Drop, Deactivate, Rebind };
    struct {
        const char* Name;
        TLeave Leave;
        uint8_t Order;
        Ids Expected;
    } const cases[] = {
        {"drop", TLeave::Drop, 0, {1, 2, 3, 5, 6, 7, 9, 10}},
        {"deactivate", TLeave::Deactivate, 0, {1, 2, 3, 5, 6, 7, 9, 10}},
        {"re-bind", TLeave::Rebind, 0, {6}},
        {"drop, record order", TLeave::Drop, kRecordNumberOrder, {1, 2, 3, 5, 6, 7, 9, 10}},
        {"deactivate, record order", TLeave::Deactivate, kRecordNumberOrder,
         {1, 2, 3, 5, 6, 7, 9, 10}},
        {"re-bind, record order", TLeave::Rebind, kRecordNumberOrder, {6}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Name);
        c.SetIndexNumber(k.Order);
        AddActive("Qty > 0");  // Ids 4 and 8 have 0
        EXPECT_EQ(Walk(), (Ids{1, 2, 3, 5, 6, 7, 9, 10}));
        // "Id = ?" bound to 4.
        TExpTokenTree parameter(new TExpToken);
        parameter->Set<int32_t>(4);
        TFilter* second = AddIdParameterFilter(ec::Equal, parameter.get());
        c.ActivateFilter(second);
        EXPECT_EQ(c.GetRecordCount(), 0);
        EXPECT_EQ(Walk(), Ids{});
        switch (k.Leave) {
            case TLeave::Drop:
                c.DropFilter(second);
                break;
            case TLeave::Deactivate:
                c.DeactivateFilter(second);
                break;
            case TLeave::Rebind:
                parameter->Set<int32_t>(6);
                c.SetFilterParams(second);
                break;
        }
        EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(k.Expected.size()));
        EXPECT_EQ(Walk(), k.Expected);
        c.DropFilter(nullptr);
        EXPECT_EQ(c.GetRecordCount(), 10);
    }
}

// A record one filter rejects when the walk stops on it leaves that filter's set only: the other
// filters still hold it once the rejecting one is gone.
TEST_F(DataCursorFiltersTest, RecordRejectedAtTheStopStaysInTheOtherFilters) {
    TDataCursor& c = *FCursor;
    AddActive("Qty > 0");  // Ids 1, 2, 3, 5, 6, 7, 9, 10
    TCallbackLog log;
    log.Below = 100;
    TFilter* callback = c.AddFilter(&log, "", nullptr, false, &IdBelow, false, false, false, false);
    c.ActivateFilter(callback);
    EXPECT_EQ(Walk(), (Ids{1, 2, 3, 5, 6, 7, 9, 10}));
    // The callback's answers change without a rebuild: each record is rejected where it is met.
    log.Below = 0;
    EXPECT_EQ(Walk(), Ids{});
    c.DeactivateFilter(callback);
    EXPECT_EQ(c.GetRecordCount(), 8);
    EXPECT_EQ(Walk(), (Ids{1, 2, 3, 5, 6, 7, 9, 10}));
}

TEST_F(DataCursorFiltersTest, CallbackFiltersAreAskedAgainOnEveryReadLockUnderStrictDetection) {
    TDataCursor& c = *FCursor;
    TCallbackLog log;
    log.Below = 4;
    TFilter* f = c.AddFilter(&log, "", nullptr, false, &IdBelow, false, false, false, false);
    c.ActivateFilter(f);
    EXPECT_EQ(Walk(), (Ids{1, 2, 3}));
    // Without strict change detection the answers stay as they were built.
    log.Below = 6;
    EXPECT_EQ(Walk(), (Ids{1, 2, 3}));
    FSession->SetStrictChangeDetection(true);
    EXPECT_EQ(Walk(), (Ids{1, 2, 3, 4, 5}));
    log.Below = 3;
    EXPECT_EQ(Walk(), (Ids{1, 2}));
    FSession->SetStrictChangeDetection(false);
}

TEST_F(DataCursorFiltersTest, FiltersGoWhenTheCursorCloses) {
    TDataCursor& c = *FCursor;
    AddActive("Id > 4");
    c.CloseCursor();
    c.OpenCursor();
    EXPECT_EQ(c.FilterCount(), 0);
    EXPECT_FALSE(c.Filtered());
    EXPECT_EQ(c.GetRecordCount(), 10);
}

}  // namespace
}  // namespace tarn
