/*
 * Runs the filter optimiser on small hand-built expression trees against an in-memory cursor and
 * checks both the resulting record set and the work done to get it. The cursor answers index
 * ranges straight from its values and counts a read only when a record is scanned or evaluated, so
 * a count of zero proves that indexes or constants alone gave the answer. A tree is built from
 * owning pointers, then released to the filter, which calls back into the cursor and leaves its
 * result in a bitmap of 1-based record numbers. The fixture's cursor keeps its counters across
 * several runs within one test.
 */
#include "engines/tarn/core/filter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarn {
namespace {

using namespace filter_codes;

// A hand-built expression node.
struct TNode : TFilterNode {
    uint8_t K = 0;
    uint8_t C = 0;
    // Setting this to false makes the filter scan the node's records instead of using an index.
    bool Opt = true;
    std::unique_ptr<TNode> L, R;
    std::vector<std::unique_ptr<TNode>> Args;
    int16_t Field = 0;
    bool NoCase = false;
    int32_t Partial = 0;
    bool Null = false;
    std::string Value;  // constants: the value (integers as decimal text)
    // Shared counter owned by the test, which must outlive the node's refreshes; null means
    // refreshes are not counted.
    int* Refreshed = nullptr;

    uint8_t Kind() const override { return K; }
    uint8_t Code() const override { return C; }
    bool Optimisable() const override { return Opt; }
    TFilterNode* Left() const override { return L.get(); }
    TFilterNode* Right() const override { return R.get(); }
    size_t ArgumentCount() const override { return Args.size(); }
    TFilterNode* Argument(size_t i) const override { return Args[i].get(); }
    int16_t FieldNumber() const override { return Field; }
    bool CaseInsensitive() const override { return NoCase; }
    int32_t PartialLength() const override { return Partial; }
    bool IsNull() const override { return Null; }
    // The text is handed out with its terminator, and ValueSize counts that byte too. The pointer
    // is valid only while the node lives and Value is unchanged.
    const uint8_t* ValueData() const override {
        return reinterpret_cast<const uint8_t*>(Value.c_str());
    }
    uint32_t ValueSize() const override { return static_cast<uint32_t>(Value.size() + 1); }
    void RefreshValue() override {
        if (Refreshed != nullptr) {
            ++*Refreshed;
        }
    }
    // Deleting the root is enough, because L, R and Args own their children and take them along.
    // The node must therefore come from the heap and no longer be held by a unique_ptr.
    void FreeTree() override { delete this; }
};

using TNodeP = std::unique_ptr<TNode>;

TNodeP Column(int16_t field) {
    auto n = std::make_unique<TNode>();
    n->K = kColumn;
    n->Field = field;
    return n;
}
// Numbers are passed as decimal text and parsed where they are compared. A NULL constant needs
// Null set afterwards; empty text alone does not make one.
TNodeP Const(std::string v) {
    auto n = std::make_unique<TNode>();
    n->K = kConstant;
    n->Value = std::move(v);
    return n;
}
TNodeP Binary(uint8_t code, TNodeP l, TNodeP r, bool opt = true) {
    auto n = std::make_unique<TNode>();
    n->K = kBinary;
    n->C = code;
    n->Opt = opt;
    n->L = std::move(l);
    n->R = std::move(r);
    return n;
}
// The tested column is the first argument and the values follow it, the order in which Holds looks
// for a LIKE pattern.
TNodeP Predicate(uint8_t code, std::vector<TNodeP> args, bool opt = true) {
    auto n = std::make_unique<TNode>();
    n->K = kPredicate;
    n->C = code;
    n->Opt = opt;
    n->Args = std::move(args);
    return n;
}

// Records: field 1 A (integer), field 2 B (string), field 3 C (text). Ranges are answered from
// the values as an index would, without reading records; scans count the records they read.
class TTestCursor : public TFilterCursor {
public:
    struct TRec {
        int A;
        std::string B;
        std::string C;
        bool Deleted = false;
    };
    std::vector<TRec> Records;
    int RecordsRead = 0;
    std::vector<uint8_t> ScannedCodes;
    // Zero means no index is active and 31 stands for the text index; other values are the number
    // of the indexed field.
    int ActiveIndex = 0;
    int IndexSelections = 0;

    int32_t RecordCount() override { return static_cast<int32_t>(Records.size()); }
    // Under AND the bitmap already holds the candidates left by the other operand, so only those
    // are read. With any other parent there are none to build on, and all records become
    // candidates first. Clearing the current bit does not disturb the loop, since FindNextSet
    // moves on from n.
    void Scan(TFilter&, TFilterNode* node, TRecordsBitmap& b, uint8_t parentOp) override {
        ScannedCodes.push_back(node->Code());
        if (parentOp != kAnd) {
            b.SetAll();
        }
        for (int32_t n = 0; b.FindNextSet(n);) {
            ++RecordsRead;
            if (Records[n - 1].Deleted || !Holds(node, Records[n - 1])) {
                b.ClearBit(n);
            }
        }
    }
    // Needed because negating a bitmap or setting it whole brings deleted records back in. Record
    // numbers start at 1, so index i maps to bit i + 1.
    void DropDeleted(TRecordsBitmap& b) override {
        for (size_t i = 0; i < Records.size(); ++i) {
            if (Records[i].Deleted) {
                b.ClearBit(static_cast<int32_t>(i + 1));
            }
        }
    }
    bool HasColumn(TFilterNode* node) override {
        if (node == nullptr) {
            return false;
        }
        if (node->Kind() == kColumn) {
            return true;
        }
        bool has = HasColumn(node->Left()) || HasColumn(node->Right());
        for (size_t i = 0; i < node->ArgumentCount(); ++i) {
            has = has || HasColumn(node->Argument(i));
        }
        return has;
    }
    // Treats the node as an equality of two integer constants, whatever its code, so both sides
    // must hold decimal text.
    bool EvaluateConstant(TFilterNode* node) override {
        return std::stoi(Text(node->Left())) == std::stoi(Text(node->Right()));
    }
    bool IsCaseFunctionOfColumn(TFilterNode* node) override {
        return node->Kind() == kFunction && (node->Code() == kUpper || node->Code() == kLower);
    }
    bool IsTextSearchFunction(TFilterNode* node) override {
        return node != nullptr && node->Kind() == kFunction && node->Code() == kTextSearch;
    }
    bool EvaluateRecord(TFilterNode* node, int32_t n, const uint8_t*) override {
        ++RecordsRead;
        return Holds(node, Records[n - 1]);
    }
    uint8_t RateExpression(TFilterNode*) override { return 2; }
    bool ReorderAndOperands(TFilterNode*) override { return false; }
    // Hands back the index that was active so that the caller can pass it to RestoreIndex. Run
    // checks that this pairing was kept.
    int32_t SelectIndex(int16_t field, bool) override {
        ++IndexSelections;
        int32_t previous = ActiveIndex;
        ActiveIndex = field;
        return previous;
    }
    int32_t SelectTextIndex() override { return SelectIndex(31, false); }
    void RestoreIndex(int32_t previous) override { ActiveIndex = previous; }
    bool IsStringField(int16_t field) override { return field != 1; }
    uint16_t KeyLength(int16_t field) override { return field == 1 ? 4 : 20; }
    // The key is the plain text without its terminator, not the encoded form a real index would
    // hold. RangeToBitmap and BetweenToBitmap turn it back into a string or number.
    std::vector<uint8_t> MakeKey(int16_t, const TFilterNode& v) override {
        std::string t = Text(&v);
        return {t.begin(), t.end()};
    }
    // Replaces the whole bitmap with the records in the range, so the caller has to combine it
    // with earlier results itself. A null key matches nothing in a field index, while the text
    // index requires a key with its two-byte field number.
    void RangeToBitmap(uint8_t op, const std::vector<uint8_t>* key, int32_t partial, uint16_t,
                       TRecordsBitmap& b) override {
        b.ClearAll();
        if (ActiveIndex == 31) {  // the text index: field number (big-endian) + word
            std::string word(key->begin() + 2, key->end());
            for (size_t i = 0; i < Records.size(); ++i) {
                for (const auto& w : Words(Records[i].C)) {
                    // A positive partial length asks for a prefix match, so BETA finds both BETA
                    // and BETAMAX; otherwise the whole word must be equal.
                    if (partial > 0 ? w.rfind(word, 0) == 0 : w == word) {
                        b.SetBit(static_cast<int32_t>(i + 1));
                    }
                }
            }
            return;
        }
        for (size_t i = 0; i < Records.size(); ++i) {
            if (Records[i].Deleted || key == nullptr) {
                continue;
            }
            std::string k(key->begin(), key->end());
            // Gives the sign of record value against key: for field 1, A = 6 with key "5" gives 1
            // and A = 5 gives 0. Other fields compare B as a string.
            int c = ActiveIndex == 1
                        ? (Records[i].A < std::stoi(k) ? -1 : Records[i].A > std::stoi(k))
                        : Records[i].B.compare(k);
            if (op == kNotEqual && partial > 0) {
                c = Records[i].B.compare(0, partial, k);
            }
            // For <> the range holds the equal records, that is the ones to be excluded, not the
            // ones that match.
            bool in = (op == kEqual && c == 0) || (op == kNotEqual && c == 0) ||
                      (op == kGreater && c > 0) || (op == kLess && c < 0) ||
                      (op == kGreaterEqual && c >= 0) || (op == kLessEqual && c <= 0);
            if (in) {
                b.SetBit(static_cast<int32_t>(i + 1));
            }
        }
    }
    // Both bounds are inclusive and must not be null. They are parsed as integers and compared
    // with A, so this serves field 1 only.
    void BetweenToBitmap(const std::vector<uint8_t>* lo, const std::vector<uint8_t>* hi, uint16_t,
                         TRecordsBitmap& b) override {
        b.ClearAll();
        int l = std::stoi(std::string(lo->begin(), lo->end()));
        int h = std::stoi(std::string(hi->begin(), hi->end()));
        for (size_t i = 0; i < Records.size(); ++i) {
            if (!Records[i].Deleted && Records[i].A >= l && Records[i].A <= h) {
                b.SetBit(static_cast<int32_t>(i + 1));
            }
        }
    }
    std::vector<std::string> TextIndexWords(const std::string& text) override {
        return Words(text);
    }
    bool IsStopWord(const std::string& w) override { return UpperCase(w) == "THE"; }
    std::string UpperCase(const std::string& text) override {
        std::string u = text;
        for (char& c : u) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return u;
    }
    // A non-null value lets the callback test see that the user object is passed through.
    void* UserObject() override { return this; }

private:
    static std::string Text(const TFilterNode* n) {
        return reinterpret_cast<const char*>(n->ValueData());
    }
    std::vector<std::string> Words(const std::string& text) {
        std::vector<std::string> out;
        std::string w;
        // The added space ends the last word, which would otherwise never be stored. Runs of
        // spaces produce no empty words, and storing words in upper case makes the search ignore
        // case.
        for (char c : text + " ") {
            if (c == ' ') {
                if (!w.empty()) {
                    out.push_back(UpperCase(w));
                }
                w.clear();
            } else {
                w += c;
            }
        }
        return out;
    }
    // Decides by the operator alone and does not look at the column: LIKE tests C, greater-than
    // tests A, equality tests B. A scanned tree must follow that pairing. Any other code counts as
    // no match.
    bool Holds(TFilterNode* node, const TRec& r) {
        if (node->Code() == kLike) {  // 'x%' only
            std::string pattern = Text(node->Argument(1));
            return r.C.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
        }
        if (node->Code() == kGreater) {
            return r.A > std::stoi(Text(node->Right()));
        }
        if (node->Code() == kEqual) {
            return r.B == Text(node->Right());
        }
        return false;
    }
};

std::vector<int32_t> Set(const TRecordsBitmap& b) {
    std::vector<int32_t> out;
    for (int32_t n = 0; b.FindNextSet(n);) {
        out.push_back(n);
    }
    return out;
}

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Record 5 is deleted, yet its values satisfy both A > 5 and B = 'x', so it would show up
        // in a result that failed to leave deleted records out.
        FCursor.Records = {{1, "x", "alpha beta"},   {6, "x", "alpha betamax"},
                           {7, "y", "gamma"},        {9, "x", "the alpha"},
                           {10, "x", "x-ray", true}, {3, "z", "xylophone beta"}};
    }
    // Runs the optimiser over every record as candidates.
    std::vector<int32_t> Run(TNodeP tree) {
        // The filter takes a raw pointer, so the unique_ptr has to give up ownership here or the
        // tree would have two owners.
        TNode* root = tree.release();
        TFilter f(&FCursor, nullptr, nullptr, true, false, true, root, "text");
        f.Bitmap()->SetCount(FCursor.RecordCount());
        // Evaluation narrows or replaces the bitmap, so it starts with all records set, the
        // deleted one included.
        f.Bitmap()->SetAll();
        f.Evaluate(0);
        EXPECT_EQ(FCursor.ActiveIndex, 0);  // restored after every index step
        return Set(*f.Bitmap());
    }
    TTestCursor FCursor;
};

TEST_F(FilterTest, AndOfIndexedComparisonsReadsNoRecord) {
    auto tree = Binary(kAnd, Binary(kGreater, Column(1), Const("5")),
                       Binary(kEqual, Column(2), Const("x")));
    // A > 5 gives {2, 3, 4} and B = 'x' gives {1, 2, 4}; the intersection is {2, 4}. Each
    // comparison selects its index once.
    EXPECT_EQ(Run(std::move(tree)), (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(FCursor.RecordsRead, 0);
    EXPECT_EQ(FCursor.IndexSelections, 2);
}

TEST_F(FilterTest, OrWithLikeScansOnlyTheLikePart) {
    std::vector<TNodeP> args;
    args.push_back(Column(3));
    args.push_back(Const("x%"));
    auto tree =
        Binary(kOr, Binary(kGreater, Column(1), Const("5")), Predicate(kLike, std::move(args)));
    // The index supplies {2, 3, 4} and the scan adds record 6, "xylophone beta". Record 5 also
    // starts with x but is deleted, though it still counts as one of the six reads.
    EXPECT_EQ(Run(std::move(tree)), (std::vector<int32_t>{2, 3, 4, 6}));
    EXPECT_EQ(FCursor.ScannedCodes, std::vector<uint8_t>{kLike});
    EXPECT_EQ(FCursor.RecordsRead, 6);  // all records for the LIKE part
}

TEST_F(FilterTest, TreesWithoutColumnsYieldAllOrNothing) {
    EXPECT_EQ(Run(Binary(kEqual, Const("1"), Const("0"))), std::vector<int32_t>{});
    EXPECT_EQ(Run(Binary(kEqual, Const("1"), Const("1"))),
              (std::vector<int32_t>{1, 2, 3, 4, 6}));  // deleted record 5 dropped
    EXPECT_EQ(FCursor.RecordsRead, 0);
}

TEST_F(FilterTest, InNotInBetweenNotAndNullValues) {
    auto list = [](uint8_t code, std::vector<std::string> values) {
        std::vector<TNodeP> args;
        args.push_back(Column(1));
        for (auto& v : values) {
            args.push_back(Const(v));
        }
        return Predicate(code, std::move(args));
    };
    // No record has A = 4, so that value adds nothing to the union of the single lookups.
    EXPECT_EQ(Run(list(kIn, {"1", "9", "4"})), (std::vector<int32_t>{1, 4}));
    // NOT IN (1, 6): the intersection of <> 1 and <> 6.
    EXPECT_EQ(Run(list(kNotIn, {"1", "6"})), (std::vector<int32_t>{3, 4, 6}));
    EXPECT_EQ(Run(list(kBetween, {"3", "7"})), (std::vector<int32_t>{2, 3, 6}));
    EXPECT_EQ(Run(list(kNotBetween, {"3", "7"})), (std::vector<int32_t>{1, 4}));
    auto notNode = std::make_unique<TNode>();
    notNode->K = kUnary;
    notNode->C = kNot;
    notNode->L = Binary(kGreater, Column(1), Const("5"));
    // A > 5 holds for {2, 3, 4}, whose complement is {1, 5, 6}; the deleted record 5 must then be
    // removed.
    EXPECT_EQ(Run(std::move(notNode)), (std::vector<int32_t>{1, 6}));
    auto null = Const("");
    null->Null = true;
    // A comparison with NULL is true for no record, so the result is empty without a scan.
    EXPECT_EQ(Run(Binary(kGreater, Column(1), std::move(null))), std::vector<int32_t>{});
    EXPECT_EQ(FCursor.RecordsRead, 0);
}

TEST_F(FilterTest, NotOptimisableNodesAreScannedWithinTheirCandidates) {
    // The indexed operand stands on the left, so its result limits what the scan of the right one
    // has to read. Record 1 is read but fails, as its A is 1.
    auto tree = Binary(kAnd, Binary(kEqual, Column(2), Const("x")),
                       Binary(kGreater, Column(1), Const("5"), false));
    EXPECT_EQ(Run(std::move(tree)), (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(FCursor.RecordsRead, 3);  // only the candidates 1, 2, 4 of B = 'x'
}

TEST_F(FilterTest, TextSearchNeedsEveryWordAndIgnoresStopWords) {
    auto fn = std::make_unique<TNode>();
    fn->K = kFunction;
    fn->C = kTextSearch;
    fn->Args.push_back(Const("alpha the beta*"));
    fn->Args.push_back(Column(3));
    auto tree = Binary(kEqual, std::move(fn), Const("1"));
    // ALPHA occurs in records 1, 2 and 4, and the prefix BETA in 1, 2 and 6, leaving {1, 2}. Were
    // THE required as well, only record 4 would hold it and nothing would remain.
    EXPECT_EQ(Run(std::move(tree)), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(FCursor.RecordsRead, 0);
}

TEST_F(FilterTest, CallbackFiltersRecordsAndValuesRefresh) {
    auto passEven = [](void*, void* user, const uint8_t*, int32_t n) {
        return user != nullptr && n % 2 == 0;
    };
    TFilter f(&FCursor, passEven, nullptr, true, false, false, nullptr, "");
    EXPECT_TRUE(f.IsCallback());
    EXPECT_EQ(f.OptimizeLevel(), 0);
    EXPECT_TRUE(f.EvaluateRecord(2, nullptr));
    EXPECT_FALSE(f.EvaluateRecord(3, nullptr));
    // EvaluateRecord also notes its outcome in the bitmap: record 2 passed and is set, record 3
    // failed and is not.
    EXPECT_EQ(Set(*f.Bitmap()), std::vector<int32_t>{2});

    int refreshed = 0;
    auto tree = Binary(kAnd, Binary(kGreater, Column(1), Const("5")),
                       Binary(kEqual, Column(2), Const("x")));
    // The counters must be attached before the tree is released to the filter. Both constants
    // share one counter, so a total of 2 means that the refresh reached both branches of the AND.
    tree->L->R->Refreshed = &refreshed;
    tree->R->R->Refreshed = &refreshed;
    TFilter g(&FCursor, nullptr, nullptr, true, false, true, tree.release(), "A > 5");
    EXPECT_EQ(g.OptimizeLevel(), 2);
    g.RefreshValues();
    EXPECT_EQ(refreshed, 2);
}

}  // namespace
}  // namespace tarn
