// Filter optimisation of the table cursor: levels and estimates of verified filter trees over a
// real table, AND-chain reordering, index choice, key ranges counted against brute force and
// against a walk of the index, and the key arithmetic.

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/field_keys.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/cursor/tests/cursor_fixture.h"
#include "engines/tarn/sql/exp_token.h"
#include "engines/tarn/sql/expression_parser.h"
#include "engines/tarn/sql/expression_rewriter.h"
#include "engines/tarn/sql/expression_verifier.h"
#include "engines/tarn/sql/field_data_source.h"

namespace tarn {
namespace {

// One record of the test table as the test knows it; "" and nullopt stand for NULL.
struct TRowModel {
    int32_t Id = 0;
    std::string Name;
    std::optional<double> Amount;
    int16_t Code = 0;
    std::string City;
    std::string Notes;
};

constexpr int32_t kRows = 300;

class DataCursorOptimizeTest : public DataCursorTest {
protected:
    // Id INTEGER (primary), Name VARCHAR(12) (index, case-sensitive), Amount FLOAT (index,
    // descending), Code SMALLINT (no index), City VARCHAR(12) (case-insensitive index), Notes
    // VARCHAR(60) (text index); a second, longer index leads with Id.
    TCreateTableDef Definition(uint32_t locale = 0) {
        TCreateTableDef def;
        def.Fields = {Field("Id", kFieldInteger),      Field("Name", kFieldString, 12),
                      Field("Amount", kFieldFloat),    Field("Code", kFieldSmallInt),
                      Field("City", kFieldString, 12), Field("Notes", kFieldString, 60)};
        def.Indexes[0] = IndexOn("", {1}, true);
        def.Indexes[1] = IndexOn("ByName", {2}, false);
        def.Indexes[2] = IndexOn("ByAmount", {3}, false);
        def.Indexes[2].FieldDescending[0] = 1;
        def.Indexes[3] = IndexOn("ByCity", {5}, false);
        def.Indexes[3].CaseInsensitive = 1;
        def.Indexes[4] = IndexOn("ByIdName", {1, 2}, true, 1);
        def.SecondaryCount = 4;
        def.Indexes[kTextIndexSlot].FieldNumbers[0] = 6;
        def.IndexPageSize = 1024;
        def.LocaleID = locale;
        return def;
    }

    // The cursor goes before its database.
    void TearDown() override {
        FCursor.reset();
        DataCursorTest::TearDown();
    }

    void Open(uint32_t locale = 0) {
        FCursor = std::make_unique<TDataCursor>(FDb, "opt");
        FCursor->CreateTable(Definition(locale));
        FCursor->OpenCursor();
        const char* cities[] = {"rome", "Paris", "OSLO", "lima"};
        for (int32_t i = 0; i < kRows; ++i) {
            TRowModel m;
            m.Id = i * 3 - 200;
            m.Name = i % 17 == 0 ? "" : "N" + std::to_string(i % 40);
            if (i % 13 != 0) {
                m.Amount = (i % 50) * 1.5;
            }
            m.Code = static_cast<int16_t>(i % 7);
            m.City = cities[i % 4];
            m.Notes =
                std::string(i % 2 != 0 ? "alpha beta" : "gamma") + (i % 5 == 0 ? " alphabet" : "");
            Append(m);
        }
        // Case and accent variants sort next to the plain text under a locale's collation.
        for (const char* variant : {"n1",
                                    "\xd1"
                                    "1",
                                    "N1-"}) {
            TRowModel m;
            m.Id = 5000 + static_cast<int32_t>(FRows.size());
            m.Name = variant;
            Append(m);
        }
        TRowModel top;
        top.Id = INT_MAX;
        top.Name = "Z";
        Append(top);
        TRowModel bottom;
        bottom.Id = INT_MIN;
        bottom.Name = "A";
        Append(bottom);
    }

    std::vector<uint8_t> Record(const TRowModel& m) {
        TDataCursor& c = *FCursor;
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        c.InitRecord(r.data());
        c.SetFieldData(1, r.data(), &m.Id);
        c.SetFieldData(2, r.data(), m.Name.empty() ? nullptr : m.Name.c_str());
        c.SetFieldData(3, r.data(), m.Amount ? &*m.Amount : nullptr);
        c.SetFieldData(4, r.data(), &m.Code);
        c.SetFieldData(5, r.data(), m.City.c_str());
        c.SetFieldData(6, r.data(), m.Notes.c_str());
        return r;
    }

    void Append(const TRowModel& m) {
        std::vector<uint8_t> r = Record(m);
        FCursor->AppendRecord(r.data());
        FRows.push_back(m);
    }

    // A verified filter tree, rewritten as a filter's is (constants folded; string comparisons
    // with a wildcard or the case-insensitive option become partial string comparisons).
    TExpTokenTree Filter(const std::string& text, bool caseInsensitive = false) {
        TExpressionParser parser;
        parser.Context = "filter expression";
        parser.ErrorCode = TARN_INVALIDFILTER;
        parser.SetText(text, 1, 1);
        parser.NextToken();
        TExpTokenTree tree(parser.ParseExpression(pfPredicates));
        TExpressionVerifier verifier;
        verifier.ErrorCode = TARN_INVALIDFILTER;
        verifier.Context = "filter expression";
        verifier.SetColumnCallback(static_cast<TFieldDataSource*>(FCursor.get()),
                                   ResolveFieldColumn);
        verifier.Verify(tree.get(), true, true);
        return TExpTokenTree(
            FoldConstants(tree.get(), static_cast<TFieldDataSource*>(FCursor.get()),
                          ReadFieldColumn, FCursor->GetLocaleID(), caseInsensitive, false));
    }

    int64_t CountRows(const std::function<bool(const TRowModel&)>& predicate) const {
        return std::count_if(FRows.begin(), FRows.end(), predicate);
    }

    // Every key of the active index, in index order, read by stepping the cursor.
    std::vector<std::vector<uint8_t>> WalkKeys() {
        TDataCursor& c = *FCursor;
        std::vector<std::vector<uint8_t>> keys;
        std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
        c.SetToBegin();
        while (c.GetNextRecord(r.data()) == TARN_NONE) {
            std::vector<uint8_t> key(c.KeyLength());
            c.GetCurrentKey(key.data());
            keys.push_back(key);
        }
        return keys;
    }

    // The key of the active index for a record holding `m`.
    std::vector<uint8_t> KeyOf(const TRowModel& m) {
        std::vector<uint8_t> r = Record(m);
        std::vector<uint8_t> key(FCursor->KeyLength());
        FCursor->BuildKeyFromRecord(r.data(), key.data());
        return key;
    }

    // Every comparison operator's key range against brute force (see the test).
    void CheckKeyRanges();

    std::unique_ptr<TDataCursor> FCursor;
    std::vector<TRowModel> FRows;
};

// The text of a tree with the brackets of its AND chains.
std::string Shape(const TExpToken* node) {
    if (node->Kind == tkBinary && node->Code == ec::And) {
        return "(" + Shape(node->Left) + " AND " + Shape(node->Right) + ")";
    }
    return ExpTokenToText(node);
}

// --- Levels ------------------------------------------------------------------------------------

TEST_F(DataCursorOptimizeTest, LevelsFollowTheIndexesThatLeadWithTheColumn) {
    Open();
    struct Case {
        const char* Text;
        bool CaseInsensitive;
        uint8_t Level;
    };
    const Case cases[] = {
        {"Id = 5", false, 2},
        {"Code = 5", false, 0},
        {"Amount > 10", false, 2},
        {"1 = 1", false, 2},
        {"Id = 5 AND Code = 3", false, 1},
        {"Id = 5 OR Code = 3", false, 0},
        {"Id = 5 OR Id > 100", false, 2},
        {"Code = 1 AND Code = 2", false, 0},
        {"NOT (Id = 5)", false, 1},
        {"NOT (Code = 5)", false, 0},
        {"Id + 1 = 5", false, 0},
        // UPPER in a case-insensitive condition needs a case-insensitive index.
        {"UPPER(City) = UPPER('rome')", false, 2},
        {"UPPER(Name) = UPPER('n1')", false, 0},
        {"City = 'ROME'", true, 2},
        {"Name = 'N1'", true, 0},
        {"Name = 'N1'", false, 2},
        // A trailing wildcard compares a beginning; <> of a beginning is only narrowed.
        {"Name = 'N1*'", false, 2},
        {"Name <> 'N1*'", false, 1},
        {"Name <> 'N1'", false, 2},
        {"Id IN (1, 4, 7)", false, 2},
        {"Id NOT IN (1, 4)", false, 2},
        {"Code IN (1, 2)", false, 0},
        {"Id BETWEEN 10 AND 20", false, 2},
        {"Code BETWEEN 1 AND 2", false, 0},
        {"Name LIKE 'N%1'", false, 0},
        {"TEXTSEARCH('alpha' IN Notes)", false, 2},
        {"TEXTSEARCH('alpha' IN Name)", false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Text);
        TExpTokenTree tree = Filter(k.Text, k.CaseInsensitive);
        EXPECT_EQ(FCursor->OptimizeExpression(tree.get(), false), k.Level);
        EXPECT_EQ(tree->OptimizeLevel, k.Level);
        TExpTokenTree again = Filter(k.Text, k.CaseInsensitive);
        EXPECT_EQ(FCursor->OptimizeExpression(again.get(), true), k.Level);
    }
}

TEST_F(DataCursorOptimizeTest, LevelRulesOfAndAndOr) {
    const uint8_t andLevels[3][3] = {{0, 1, 1}, {1, 1, 1}, {1, 1, 2}};
    const uint8_t orLevels[3][3] = {{0, 0, 0}, {0, 1, 1}, {0, 1, 2}};
    for (uint8_t a = 0; a < 3; ++a) {
        for (uint8_t b = 0; b < 3; ++b) {
            EXPECT_EQ(TDataCursor::AndOptimizationLevel(a, b), andLevels[a][b]) << +a << +b;
            EXPECT_EQ(TDataCursor::OrOptimizationLevel(a, b), orLevels[a][b]) << +a << +b;
        }
    }
}

TEST_F(DataCursorOptimizeTest, OptimisingKeepsTheCursorsIndexAndPosition) {
    Open();
    TDataCursor& c = *FCursor;
    c.SetIndexNumber(1);
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    ASSERT_EQ(c.GetNextRecord(r.data()), TARN_NONE);
    ASSERT_EQ(c.GetNextRecord(r.data()), TARN_NONE);
    const int32_t id = IdOf(c, r);
    TExpTokenTree tree = Filter("Id > 3 AND Amount < 20 AND TEXTSEARCH('beta' IN Notes)");
    c.OptimizeExpression(tree.get(), true);
    EXPECT_EQ(c.IndexNumber(), 1);
    ASSERT_EQ(c.GetCurRecord(r.data()), TARN_NONE);
    EXPECT_EQ(IdOf(c, r), id);
    ASSERT_EQ(c.GetNextRecord(r.data()), TARN_NONE);
}

// --- Estimates -----------------------------------------------------------------------------------

TEST_F(DataCursorOptimizeTest, EstimatesOfIndexedConditionsAreTheTrueCounts) {
    Open();
    auto nameOf = [](const TRowModel& m) { return m.Name; };
    struct Case {
        const char* Text;
        std::function<bool(const TRowModel&)> Holds;
    };
    const std::vector<Case> cases = {
        {"Id > 100", [](const TRowModel& m) { return m.Id > 100; }},
        {"Id <= -17", [](const TRowModel& m) { return m.Id <= -17; }},
        {"Id = 7", [](const TRowModel& m) { return m.Id == 7; }},
        {"Id <> 7", [](const TRowModel& m) { return m.Id != 7; }},
        {"Amount >= 30", [](const TRowModel& m) { return m.Amount && *m.Amount >= 30; }},
        {"Amount < 30", [](const TRowModel& m) { return m.Amount && *m.Amount < 30; }},
        {"Amount IS NULL", [](const TRowModel& m) { return !m.Amount; }},
        {"Name = 'N12'", [&](const TRowModel& m) { return nameOf(m) == "N12"; }},
        {"Name <> 'N12'", [&](const TRowModel& m) { return nameOf(m) != "N12"; }},
        {"Name < 'N2'", [&](const TRowModel& m) { return nameOf(m) < "N2"; }},
        {"Name = 'N1*'", [&](const TRowModel& m) { return nameOf(m).rfind("N1", 0) == 0; }},
        {"Id IN (1, 7, 8, 13)",
         [](const TRowModel& m) { return m.Id == 1 || m.Id == 7 || m.Id == 13; }},
        {"TEXTSEARCH('gamma' IN Notes)",
         [](const TRowModel& m) { return m.Notes.find("gamma") != std::string::npos; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Text);
        TExpTokenTree tree = Filter(k.Text);
        ASSERT_EQ(FCursor->OptimizeExpression(tree.get(), true), 2);
        EXPECT_EQ(tree->EstimatedCount, CountRows(k.Holds));
    }

    // Costs: every record read for an unindexed condition, index entries for an indexed one
    // (Id: 5-byte keys, not compressed: 40 per cent more).
    const int64_t records = static_cast<int64_t>(FRows.size());
    const int64_t recordSize = FCursor->GetRecordSize();
    TExpTokenTree code = Filter("Code = 3");
    ASSERT_EQ(FCursor->OptimizeExpression(code.get(), true), 0);
    EXPECT_EQ(code->EstimatedCount, records);
    EXPECT_EQ(code->EstimatedCost, records * recordSize);
    TExpTokenTree id = Filter("Id > 100");
    FCursor->OptimizeExpression(id.get(), true);
    EXPECT_EQ(id->EstimatedCost, 5 * id->EstimatedCount + 5 * id->EstimatedCount * 4 / 10);
}

TEST_F(DataCursorOptimizeTest, EstimatesCombineThroughNotOrAndAnd) {
    Open();
    const int64_t recordSize = FCursor->GetRecordSize();

    // A partial <> reads the complement of the beginning's keys and tests those records.
    TExpTokenTree notLike = Filter("Name <> 'N1*'");
    ASSERT_EQ(FCursor->OptimizeExpression(notLike.get(), true), 1);
    const int64_t outside =
        CountRows([](const TRowModel& m) { return m.Name.rfind("N1", 0) != 0; });
    EXPECT_EQ(notLike->EstimatedCount, outside);

    TExpTokenTree negated = Filter("NOT (Id < 10)");
    ASSERT_EQ(FCursor->OptimizeExpression(negated.get(), true), 1);
    const TExpToken* operand = negated->Left;
    EXPECT_EQ(negated->EstimatedCount, operand->EstimatedCount);
    EXPECT_EQ(negated->EstimatedCost,
              operand->EstimatedCost + recordSize * operand->EstimatedCount);

    TExpTokenTree either = Filter("Id < -150 OR Id > 600");
    ASSERT_EQ(FCursor->OptimizeExpression(either.get(), true), 2);
    EXPECT_EQ(either->EstimatedCount, either->Left->EstimatedCount + either->Right->EstimatedCount);
    EXPECT_EQ(either->EstimatedCount,
              CountRows([](const TRowModel& m) { return m.Id < -150 || m.Id > 600; }));

    // Reading the few records of Id < -180 costs less than Amount's index range: the Amount
    // condition is demoted to a test on those records.
    TExpTokenTree both = Filter("Id < -180 AND Amount > 1");
    ASSERT_EQ(FCursor->OptimizeExpression(both.get(), true), 1);
    const TExpToken* cheap = both->Left;
    const TExpToken* demoted = both->Right;
    EXPECT_EQ(cheap->OptimizeLevel, 2);
    EXPECT_EQ(demoted->OptimizeLevel, 0);
    EXPECT_EQ(demoted->EstimatedCount, cheap->EstimatedCount);
    EXPECT_EQ(demoted->EstimatedCost, cheap->EstimatedCount * recordSize);
    EXPECT_EQ(both->EstimatedCount, cheap->EstimatedCount);
    EXPECT_EQ(both->EstimatedCost, cheap->EstimatedCost + demoted->EstimatedCost);

    // Two conditions of the same cost: nothing is demoted, the left cost stands.
    TExpTokenTree same = Filter("Code = 1 AND Code = 2");
    ASSERT_EQ(FCursor->OptimizeExpression(same.get(), true), 0);
    EXPECT_EQ(same->EstimatedCost, same->Left->EstimatedCost);
}

TEST_F(DataCursorOptimizeTest, TextSearchEstimatesTakeTheRarestWord) {
    Open();
    TDataCursor& c = *FCursor;
    auto with = [&](const std::string& word) {
        return CountRows([&](const TRowModel& m) {
            return (" " + m.Notes + " ").find(" " + word + " ") != std::string::npos;
        });
    };
    EXPECT_EQ(c.EstimateTextSearchCount(6, "Notes", 5, "alpha"), with("alpha"));
    EXPECT_EQ(c.EstimateTextSearchCount(6, "Notes", 16, "gamma alphabet"), with("alphabet"));
    // A trailing asterisk counts every word with that beginning.
    EXPECT_EQ(c.EstimateTextSearchCount(6, "Notes", 5, "alph*"), with("alpha") + with("alphabet"));
    // Only the given length of the text is searched; no word at all estimates 0.
    EXPECT_EQ(c.EstimateTextSearchCount(6, "Notes", 5, "gamma alphabet"), with("gamma"));
    EXPECT_EQ(c.EstimateTextSearchCount(6, "Notes", 3, "   "), 0);
    EXPECT_EQ(c.EstimateTextSearchCount(6, "Notes", 5, "delta"), 0);
    EXPECT_TRUE(c.IsTextIndexField(6));
    EXPECT_FALSE(c.IsTextIndexField(2));
}

// An index without key statistics answers the comparison but estimates no keys; its keys are
// still counted, by walking them.
TEST_F(DataCursorOptimizeTest, IndexesWithoutKeyStatisticsAreCountedByWalking) {
    TCreateTableDef def = People();
    def.Indexes[1].NoKeyStatistics = 1;
    FCursor = std::make_unique<TDataCursor>(FDb, "nostats");
    TDataCursor& c = *FCursor;
    c.CreateTable(def);
    c.OpenCursor();
    for (int32_t i = 0; i < 200; ++i) {
        std::vector<uint8_t> r = Row(c, i, "n" + std::to_string(i % 5), i);
        c.AppendRecord(r.data());
    }
    TExpTokenTree tree = Filter("Name = 'n1'");
    ASSERT_EQ(c.OptimizeExpression(tree.get(), true), 2);
    EXPECT_EQ(tree->EstimatedCount, 0);
    EXPECT_EQ(tree->EstimatedCost, 0);
    c.SetIndexNumber(1);
    std::vector<uint8_t> r = Row(c, 0, "n1", 0);
    std::vector<uint8_t> key(c.KeyLength());
    c.BuildKeyFromRecord(r.data(), key.data());
    std::vector<uint8_t> low(c.KeyLength());
    std::vector<uint8_t> high(c.KeyLength());
    c.BuildKeyRange(ec::Equal, kFieldString, FieldKeyLength(c.FieldDescAt(2)), 0, key.data(),
                    nullptr, false, false, low.data(), high.data());
    EXPECT_EQ(c.CountKeysBetween(low.data(), high.data()), 40);
    c.BuildKeyRange(ec::Greater, kFieldString, FieldKeyLength(c.FieldDescAt(2)), 0, key.data(),
                    nullptr, false, false, low.data(), high.data());
    EXPECT_EQ(c.CountKeysBetween(low.data(), high.data()), 120);
}

// --- AND chains ----------------------------------------------------------------------------------

TEST_F(DataCursorOptimizeTest, ReorderingMovesTheBestConditionFirst) {
    Open();
    struct Case {
        const char* Text;
        bool Estimate;
        const char* Reordered;
    };
    const Case cases[] = {
        {"Code = 3 AND Id = 5", false, "Id = 5 AND Code = 3"},
        {"Code = 3 AND (Code = 4 AND Id = 5)", false, "Id = 5 AND (Code = 4 AND Code = 3)"},
        {"(Code = 3 AND Id = 5) AND Code = 4", false, "Id = 5 AND (Code = 3 AND Code = 4)"},
        // With estimates the cheaper of two indexed conditions goes first.
        {"Id > -190 AND Id = 7", true, "Id = 7 AND Id > -190"},
        {"Id > -190 AND Id = 7", false, ""},
        {"Id = 5 AND Code = 3", false, ""},
        {"Id = 5 OR Code = 3", false, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Text);
        TExpTokenTree tree = Filter(k.Text);
        FCursor->OptimizeExpression(tree.get(), k.Estimate);
        const std::string before = ExpTokenToText(tree.get());
        const bool moved = FCursor->ReorderAndChain(tree.get(), k.Estimate);
        const std::string expected = *k.Reordered != 0 ? k.Reordered : before;
        EXPECT_EQ(moved, *k.Reordered != 0);
        TExpTokenTree want = Filter(expected);
        EXPECT_EQ(Shape(tree.get()), Shape(want.get()));
        EXPECT_FALSE(FCursor->ReorderAndChain(tree.get(), k.Estimate));
    }
}

TEST_F(DataCursorOptimizeTest, ReorderingLinksTheChainsParentsAndDepths) {
    Open();
    TExpTokenTree tree = Filter("Code = 3 AND (Code = 4 AND Id = 5)");
    FCursor->OptimizeExpression(tree.get(), false);
    ASSERT_TRUE(FCursor->ReorderAndChain(tree.get(), false));
    TExpToken* root = tree.get();
    EXPECT_EQ(root->Depth, 1);
    ASSERT_EQ(root->Left->Code, ec::Equal);
    EXPECT_EQ(root->Left->OptimizeLevel, 2);
    EXPECT_EQ(root->Left->Parent, root);
    EXPECT_EQ(root->Left->Depth, 2);
    TExpToken* inner = root->Right;
    ASSERT_EQ(inner->Code, ec::And);
    EXPECT_EQ(inner->Parent, root);
    EXPECT_EQ(inner->Right->Parent, inner);
    EXPECT_EQ(inner->Right->Depth, 3);
}

// --- Index choice --------------------------------------------------------------------------------

TEST_F(DataCursorOptimizeTest, SelectsTheShortestIndexOnTheFieldWithTheRightCase) {
    Open();
    TDataCursor& c = *FCursor;
    // Id leads the primary index (5-byte keys) and ByIdName (longer).
    ASSERT_TRUE(c.SelectIndexForField(1, true, false));
    EXPECT_EQ(c.IndexNumber(), 0);
    // Name's only index is case-sensitive; City's only index is case-insensitive.
    EXPECT_TRUE(c.SelectIndexForField(2, false, false));
    EXPECT_EQ(c.IndexNumber(), 1);
    EXPECT_FALSE(c.SelectIndexForField(2, true, false));
    EXPECT_EQ(c.IndexNumber(), 1);
    EXPECT_TRUE(c.SelectIndexForField(2, true, true));
    EXPECT_FALSE(c.SelectIndexForField(5, false, false));
    EXPECT_TRUE(c.SelectIndexForField(5, true, false));
    EXPECT_EQ(c.IndexNumber(), 3);
    // No index leads with Code; the text index is not a choice for Notes.
    EXPECT_FALSE(c.SelectIndexForField(4, false, true));
    EXPECT_FALSE(c.SelectIndexForField(6, false, true));
    EXPECT_EQ(c.IndexNumber(), 3);
}

// --- Key ranges ----------------------------------------------------------------------------------

// Every operator on an ascending integer, a descending float with NULLs and a string with NULLs
// (empty strings), for values inside, between and beyond the stored ones, and NULL: the range's
// count equals the rows that satisfy the comparison and the keys found by walking the index.
void DataCursorOptimizeTest::CheckKeyRanges() {
    TDataCursor& c = *FCursor;
    const uint32_t locale = c.GetLocaleID();
    const uint8_t ops[] = {ec::Equal, ec::NotEqual,     ec::Greater,
                           ec::Less,  ec::GreaterEqual, ec::LessEqual};
    auto compare = [](uint8_t op, auto a, auto b) {
        switch (op) {
            case ec::Equal:
            case ec::NotEqual:  // the range of = (the caller takes the complement)
                return a == b;
            case ec::Greater:
                return a > b;
            case ec::Less:
                return a < b;
            case ec::GreaterEqual:
                return a >= b;
            default:
                return a <= b;
        }
    };
    struct Field {
        uint8_t Index;
        int32_t Position;
    };
    // Id: ascending; Amount: descending; Name: string.
    for (const Field f : {Field{0, 1}, Field{2, 3}, Field{1, 2}}) {
        c.SetIndexNumber(f.Index);
        const std::vector<std::vector<uint8_t>> keys = WalkKeys();
        const TFieldDescriptor& field = c.FieldDescAt(f.Position);
        std::vector<TRowModel> values;
        auto add = [&](auto set) {
            TRowModel m;
            set(m);
            values.push_back(m);
        };
        if (f.Position == 1) {
            for (int32_t v : {-200, -199, 0, 1, 697, 1000, INT_MAX, INT_MIN}) {
                add([&](TRowModel& m) { m.Id = v; });
            }
        } else if (f.Position == 3) {
            for (double v : {0.0, 1.5, 10.0, 73.5, 100.0, -1.0}) {
                add([&](TRowModel& m) { m.Amount = v; });
            }
        } else {
            for (const char* v : {"N1", "N15", "N", "O", "A", "Z", "0", "n1",
                                  "\xd1"
                                  "1"}) {
                add([&](TRowModel& m) { m.Name = v; });
            }
        }
        if (f.Position != 1) {
            values.emplace_back();  // NULL (Id is never NULL)
        }
        for (const TRowModel& value : values) {
            const bool isNull = f.Position == 3   ? !value.Amount
                                : f.Position == 2 ? value.Name.empty()
                                                  : false;
            const std::vector<uint8_t> key = KeyOf(value);
            for (uint8_t op : ops) {
                SCOPED_TRACE("field " + field.Name + " op " + std::to_string(op) + " value " +
                             std::to_string(value.Id) + "/" + value.Name + "/" +
                             (value.Amount ? std::to_string(*value.Amount) : "NULL"));
                std::vector<uint8_t> low(c.KeyLength());
                std::vector<uint8_t> high(c.KeyLength());
                c.BuildKeyRange(op, field.DataType, FieldKeyLength(field), 0, key.data(), nullptr,
                                isNull, false, low.data(), high.data());
                int64_t expected = 0;
                if (f.Position == 2) {
                    // A NULL string is the empty text.
                    if (op == ec::NotEqual && isNull) {
                        expected = CountRows([](const TRowModel& m) { return !m.Name.empty(); });
                    } else {
                        expected = CountRows([&](const TRowModel& m) {
                            return compare(
                                op, LocaleCompareStr(locale, m.Name, value.Name, false, 0), 0);
                        });
                    }
                } else if (isNull) {
                    // NULL: = (and >=, <=) finds the NULLs, <> the values, > and < nothing.
                    if (op == ec::NotEqual) {
                        expected =
                            CountRows([](const TRowModel& m) { return m.Amount.has_value(); });
                    } else if (op != ec::Greater && op != ec::Less) {
                        expected = CountRows([](const TRowModel& m) { return !m.Amount; });
                    }
                } else if (f.Position == 1) {
                    expected =
                        CountRows([&](const TRowModel& m) { return compare(op, m.Id, value.Id); });
                } else {
                    expected = CountRows([&](const TRowModel& m) {
                        return m.Amount && compare(op, *m.Amount, *value.Amount);
                    });
                }
                EXPECT_EQ(c.CountKeysBetween(low.data(), high.data()), expected);
                const int64_t walked = std::count_if(keys.begin(), keys.end(), [&](const auto& k) {
                    return c.CompareKeys(k.data(), low.data()) >= 0 &&
                           c.CompareKeys(k.data(), high.data()) <= 0;
                });
                EXPECT_EQ(walked, expected);
            }
        }
    }
}

TEST_F(DataCursorOptimizeTest, KeyRangesCountTheKeysThatSatisfyTheComparison) {
    Open();
    CheckKeyRanges();
}

// With a table locale string keys sort by the locale's collation, where case and accent
// variants of a text sort next to it.
TEST_F(DataCursorOptimizeTest, KeyRangesFollowTheCollationOnALocaleTable) {
    Open(1033);
    CheckKeyRanges();
}

TEST_F(DataCursorOptimizeTest, PartialStringsAndBetweenRanges) {
    Open();
    TDataCursor& c = *FCursor;
    c.SetIndexNumber(1);
    const TFieldDescriptor& name = c.FieldDescAt(2);
    for (const char* prefix : {"N1", "N3", "N", "Q", "A"}) {
        SCOPED_TRACE(prefix);
        TRowModel m;
        m.Name = prefix;
        const std::vector<uint8_t> key = KeyOf(m);
        std::vector<uint8_t> low(c.KeyLength());
        std::vector<uint8_t> high(c.KeyLength());
        const auto length = static_cast<int32_t>(std::strlen(prefix));
        c.BuildKeyRange(ec::Equal, kFieldString, FieldKeyLength(name), length, key.data(), nullptr,
                        false, false, low.data(), high.data());
        EXPECT_EQ(c.CountKeysBetween(low.data(), high.data()),
                  CountRows([&](const TRowModel& r) { return r.Name.rfind(prefix, 0) == 0; }));
    }

    // BETWEEN on the descending Amount index: the bounds change places.
    c.SetIndexNumber(2);
    TRowModel lower;
    lower.Amount = 3.0;
    TRowModel upper;
    upper.Amount = 30.0;
    const std::vector<uint8_t> a = KeyOf(lower);
    const std::vector<uint8_t> b = KeyOf(upper);
    std::vector<uint8_t> low(c.KeyLength());
    std::vector<uint8_t> high(c.KeyLength());
    c.BuildKeyRange(ec::Between, kFieldFloat, 8, 0, a.data(), b.data(), false, false, low.data(),
                    high.data());
    EXPECT_EQ(c.CountKeysBetween(low.data(), high.data()), CountRows([](const TRowModel& m) {
                  return m.Amount && *m.Amount >= 3.0 && *m.Amount <= 30.0;
              }));
    // The other way round the range is empty: its low key sorts above its high key.
    EXPECT_EQ(c.CountKeysBetween(high.data(), low.data()), 0);
}

// A greater-than on the largest value and a less-than on the smallest have no neighbour key:
// the range is empty rather than the padded extreme, which holds the value itself.
TEST_F(DataCursorOptimizeTest, StrictComparisonsBeyondTheFieldsEndsAreEmpty) {
    Open();
    TDataCursor& c = *FCursor;
    c.SetIndexNumber(0);
    for (const auto& [value, op] :
         {std::pair{INT_MAX, ec::Greater}, std::pair{INT_MIN, ec::Less}}) {
        TRowModel m;
        m.Id = value;
        const std::vector<uint8_t> key = KeyOf(m);
        std::vector<uint8_t> low(c.KeyLength());
        std::vector<uint8_t> high(c.KeyLength());
        c.BuildKeyRange(op, kFieldInteger, 4, 0, key.data(), nullptr, false, false, low.data(),
                        high.data());
        EXPECT_GT(c.CompareKeys(low.data(), high.data()), 0);
        EXPECT_EQ(c.CountKeysBetween(low.data(), high.data()), 0);
    }
}

TEST_F(DataCursorOptimizeTest, LowestAndHighestKeysEncloseTheIndex) {
    Open();
    TDataCursor& c = *FCursor;
    for (uint8_t index : {0, 1, 2, 4}) {
        SCOPED_TRACE(+index);
        c.SetIndexNumber(index);
        std::vector<uint8_t> low(c.KeyLength());
        std::vector<uint8_t> high(c.KeyLength());
        c.LowestKey(low.data());
        c.HighestKey(high.data());
        EXPECT_EQ(c.CountKeysBetween(low.data(), high.data()), static_cast<int64_t>(FRows.size()));
        EXPECT_EQ(c.CountKeysBetween(high.data(), low.data()), 0);
    }
    // Descending first field: the lowest key holds a value (flag 1) and sorts first.
    c.SetIndexNumber(2);
    std::vector<uint8_t> low(c.KeyLength());
    c.LowestKey(low.data());
    EXPECT_EQ(low[0], 1);
    EXPECT_EQ(low[1], 0xFF);
}

// --- Key arithmetic ------------------------------------------------------------------------------

TEST_F(DataCursorOptimizeTest, NextAndPriorKeysCarryAtByteBoundaries) {
    Open();
    TDataCursor& c = *FCursor;
    c.SetIndexNumber(0);
    const std::vector<uint8_t> original = {1, 0x80, 0x00, 0x01, 0xFF};
    std::vector<uint8_t> key = original;
    c.NextKey(key.data(), original.data(), 4, kFieldInteger);
    EXPECT_EQ(key, (std::vector<uint8_t>{1, 0x80, 0x00, 0x02, 0x00}));
    const std::vector<uint8_t> stepped = key;
    c.PriorKey(key.data(), stepped.data(), 4, kFieldInteger);
    EXPECT_EQ(key, original);

    // Descending: the next key in the index's order has the smaller bytes.
    c.SetIndexNumber(2);
    TRowModel m;
    m.Amount = 1.5;
    const std::vector<uint8_t> amount = KeyOf(m);
    key = amount;
    c.NextKey(key.data(), amount.data(), 8, kFieldFloat);
    EXPECT_GT(c.CompareKeys(key.data(), amount.data()), 0);
    EXPECT_EQ(key[8], static_cast<uint8_t>(amount[8] - 1));
    key = amount;
    c.PriorKey(key.data(), amount.data(), 8, kFieldFloat);
    EXPECT_LT(c.CompareKeys(key.data(), amount.data()), 0);
    EXPECT_EQ(key[8], static_cast<uint8_t>(amount[8] + 1));
}

TEST_F(DataCursorOptimizeTest, NextAndPriorKeysFollowTheCollationOnALocaleTable) {
    Open(1033);
    TDataCursor& c = *FCursor;
    c.SetIndexNumber(1);
    const std::array<uint8_t, 256>& order = Engine().GetLocaleCollation(c.GetLocaleID());
    std::array<uint8_t, 256> rank{};
    for (size_t r = 0; r < 256; ++r) {
        rank[order[r]] = static_cast<uint8_t>(r);
    }
    const uint16_t size = FieldKeyLength(c.FieldDescAt(2));

    // The next key of a text sorts after it and before the text with its last letter stepped.
    TRowModel m;
    m.Name = "abc";
    const std::vector<uint8_t> abc = KeyOf(m);
    std::vector<uint8_t> key = abc;
    c.NextKey(key.data(), abc.data(), size, kFieldString);
    EXPECT_GT(c.CompareKeys(key.data(), abc.data()), 0);
    m.Name = "abd";
    EXPECT_LT(c.CompareKeys(key.data(), KeyOf(m).data()), 0);
    EXPECT_EQ(std::memcmp(key.data() + 1, "abc", 3), 0);

    // A full field whose last character is the collation's last wraps it to the first and
    // carries into the one before, which moves on in the collation order (past the variants
    // of its letter that sort alike) until the key sorts after the original.
    std::vector<uint8_t> full(c.KeyLength(), 0);
    full[0] = 1;
    std::memset(full.data() + 1, 'k', size);
    full[size] = order[255];
    key = full;
    c.NextKey(key.data(), full.data(), size, kFieldString);
    EXPECT_EQ(key[size], order[0]);
    EXPECT_GT(rank[key[size - 1]], rank['k']);
    EXPECT_GT(c.CompareKeys(key.data(), full.data()), 0);

    // The prior key of a text ends in the collation's last characters after its stepped-down
    // last letter, and sorts before it.
    key = abc;
    c.PriorKey(key.data(), abc.data(), size, kFieldString);
    EXPECT_LT(c.CompareKeys(key.data(), abc.data()), 0);
    EXPECT_EQ(key[size], order[255]);
    m.Name = "abb";
    EXPECT_GT(c.CompareKeys(key.data(), KeyOf(m).data()), 0);
}

TEST_F(DataCursorOptimizeTest, ClosedCursorRefusesOptimisation) {
    TDataCursor c(FDb, "closed");
    TExpToken node;
    ExpectCode(TARN_NOCURRREC, [&] { c.OptimizeExpression(&node, false); });
}

}  // namespace
}  // namespace tarn
