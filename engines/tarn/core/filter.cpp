/*
 * Turns a filter, either a callback or an expression tree, into a bitmap of passing records.
 * Evaluate hands a callback to the cursor's scan and a tree to EvaluateOptimized, which walks it
 * recursively on bitmap copies and merges the operands' answers. Leaves reach IndexCompare,
 * IndexBetween or TextSearch, which build keys and let the cursor fill bitmaps from its active
 * index, so that index must be selected before they run. EvaluateRecord and ClearRecord keep
 * single bits current between full evaluations.
 */
#include "engines/tarn/core/filter.h"

// Design notes: the optimiser (EvaluateOptimized).
//
// Contract: on entry the bitmap B holds the candidate records; on exit the records among them
// (or, outside an AND, among all records) for which the node holds. Each step either answers
// through index ranges or hands the node to the cursor's scan.
//
// Invariants:
//   1. Every bitmap combined with B has B's count (copies are made with Assign).
//   2. Under AND (parent operator 10) an answer never adds records outside the candidates: each
//      AND operand's result is intersected with its input.
//   3. The cursor's active index is restored after every index step, also after an error.

#include "engines/tarn/core/le_bytes.h"

namespace tarn {

using namespace filter_codes;

namespace {

// Restores the cursor's active index at the end of a scope.
class TIndexGuard {
public:
    // Takes the index that was active before the switch. Callers pass the Select call itself as
    // the argument, so the switch has already happened when the guard exists, and the guard must
    // outlive the range calls that read the new index.
    TIndexGuard(TFilterCursor& cursor, int32_t previous) : FCursor(cursor), FPrevious(previous) {}
    ~TIndexGuard() {
        try {
            FCursor.RestoreIndex(FPrevious);
        } catch (...) {
            // Destructors never throw; the error that ended the step goes on.
        }
    }
    TIndexGuard(const TIndexGuard&) = delete;
    TIndexGuard& operator=(const TIndexGuard&) = delete;

private:
    TFilterCursor& FCursor;
    int32_t FPrevious;
};

// Relies on the comparison codes being contiguous: 3 (kEqual) to 8 (kLessEqual). kNot is 9 and
// falls outside.
bool IsComparison(uint8_t code) {
    return code >= kEqual && code <= kLessEqual;
}

}  // namespace

// A callback wins over an expression: the expression passed with it is neither stored nor owned. A
// filter that is not local gets no bitmap, so Evaluate does nothing for it and EvaluateRecord just
// answers.
TFilter::TFilter(TFilterCursor* cursor, TFilterCallback callback, void* callbackData, bool rate,
                 bool andWithEarlier, bool ownsExpression, TFilterNode* expression,
                 const std::string& text, bool local)
    : FCursor(cursor),
      FIsCallback(callback != nullptr),
      FCallback(callback),
      FCallbackData(callbackData),
      FExpression(callback != nullptr ? nullptr : expression),
      FOwnsExpression(callback == nullptr && ownsExpression),
      FFilterText(text),
      FAndWithEarlier(andWithEarlier) {
    if (!FIsCallback && FExpression != nullptr && local && rate && FCursor != nullptr) {
        FOptimizeLevel = FCursor->RateExpression(FExpression);
        // Reordering changes the tree the first rating was made for, so a changed tree is rated
        // again; the optimiser later relies on the node flags set here.
        if (FCursor->ReorderAndOperands(FExpression)) {
            FOptimizeLevel = FCursor->RateExpression(FExpression);
        }
    }
    if (local) {
        FBitmap = std::make_unique<TRecordsBitmap>();
    }
}

TFilter::~TFilter() {
    if (FOwnsExpression && FExpression != nullptr) {
        FExpression->FreeTree();
    }
}

void TFilter::Evaluate(uint8_t parentOperator) {
    if (FBitmap == nullptr) {
        return;
    }
    // A callback has no tree to optimise, so the scan gets a null node and reaches the callback
    // through the filter passed along with it.
    if (FIsCallback) {
        FOptimizeLevel = 0;
        Scan(*FBitmap, nullptr, parentOperator);
        return;
    }
    if (FExpression != nullptr) {
        EvaluateOptimized(*FBitmap, FExpression, parentOperator);
    }
}

bool TFilter::EvaluateRecord(int32_t recordNumber, const uint8_t* record) {
    if (FBitmap != nullptr) {
        int32_t count = FCursor->RecordCount();
        // The table may have grown or shrunk since the last evaluation; the bitmap must cover
        // recordNumber before its bit is set.
        if (FBitmap->Count() != count) {
            FBitmap->SetCount(count);
        }
        // The bit is set ahead of the test and taken back on failure, so a record that failed
        // earlier and passes now is entered again.
        FBitmap->SetBit(recordNumber);
    }
    bool passes = FIsCallback
                      ? FCallback(FCallbackData, FCursor->UserObject(), record, recordNumber)
                      : FCursor->EvaluateRecord(FExpression, recordNumber, record);
    if (!passes && FBitmap != nullptr) {
        FBitmap->ClearBit(recordNumber);
    }
    return passes;
}

void TFilter::ClearRecord(int32_t recordNumber) {
    if (FBitmap != nullptr) {
        FBitmap->ClearBit(recordNumber);
    }
}

// Walks the tree with its own stack instead of recursion, so a deep expression does not use up the
// call stack. Null children are not pushed, so each popped node can be used unchecked. A node is
// refreshed before its children are read.
void TFilter::RefreshValues() {
    std::vector<TFilterNode*> pending;
    if (FExpression != nullptr) {
        pending.push_back(FExpression);
    }
    while (!pending.empty()) {
        TFilterNode* n = pending.back();
        pending.pop_back();
        n->RefreshValue();
        if (n->Left() != nullptr) {
            pending.push_back(n->Left());
        }
        if (n->Right() != nullptr) {
            pending.push_back(n->Right());
        }
        for (size_t i = 0; i < n->ArgumentCount(); ++i) {
            if (n->Argument(i) != nullptr) {
                pending.push_back(n->Argument(i));
            }
        }
    }
}

void TFilter::Scan(TRecordsBitmap& b, TFilterNode* node, uint8_t parentOperator) {
    FCursor->Scan(*this, node, b, parentOperator);
}

// With the case flag set, an operand that has arguments is taken as a function around the column,
// and its first argument is the column; an operand without arguments is the column itself.
TFilterNode* TFilter::ColumnOf(TFilterNode* operand, bool caseFlag) {
    if (caseFlag && operand != nullptr && operand->ArgumentCount() > 0) {
        return operand->Argument(0);
    }
    return operand;
}

void TFilter::EvaluateOptimized(TRecordsBitmap& b, TFilterNode* n, uint8_t p) {
    // An empty input ends the work: under AND no candidate is left to test. Outside an AND the
    // caller must therefore pass at least one set bit, or the node is skipped; the OR branch sets
    // all bits for this reason.
    if (n == nullptr || !b.AnySet()) {
        return;
    }
    // A tree without columns has one answer for the whole table. False empties the bitmap; true
    // keeps the candidates under AND and otherwise gives all records that are not deleted.
    if (!FCursor->HasColumn(n)) {
        if (!FCursor->EvaluateConstant(n)) {
            b.ClearAll();
        } else if (p != kAnd) {
            b.SetAll();
            FCursor->DropDeleted(b);
        }
        return;
    }
    switch (n->Kind()) {
        case kUnary: {
            if (!n->Optimisable()) {
                Scan(b, n, p);
            } else if (n->Code() == kNot) {
                // The operand is evaluated on a copy and inverted. With records 1 to 5, of which 5
                // is deleted, an operand holding for 2 and 3 inverts to 1, 4 and 5, and
                // DropDeleted leaves 1 and 4. Passing kNot makes a scan below look at the whole
                // table. The result may include records outside the candidates, which an enclosing
                // AND removes.
                TRecordsBitmap b2;
                b2.Assign(b);
                EvaluateOptimized(b2, n->Left(), kNot);
                b2.Invert();
                b.Assign(b2);
                FCursor->DropDeleted(b);
            } else if (n->Code() == kPassThrough1 || n->Code() == kPassThrough2) {
                TRecordsBitmap b2;
                b2.Assign(b);
                EvaluateOptimized(b2, n->Left(), p);
                b.Assign(b2);
            }
            return;
        }
        case kBinary: {
            uint8_t code = n->Code();
            if (IsComparison(code)) {
                if (!n->Optimisable()) {
                    Scan(b, n, p);
                } else if (FCursor->IsTextSearchFunction(n->Left())) {
                    TFilterNode* fn = n->Left();
                    if (fn->ArgumentCount() < 2) {
                        return;
                    }
                    TFilterNode* text = fn->Argument(0);
                    TFilterNode* column = fn->Argument(1);
                    TIndexGuard guard(*FCursor, FCursor->SelectTextIndex());
                    // The value's size counts a terminator: size 6 gives 5 characters. The test
                    // for 0 keeps the unsigned subtraction from wrapping, and the text is then cut
                    // at the first zero byte, if it has one.
                    uint32_t size = text->ValueSize();
                    std::string words(reinterpret_cast<const char*>(text->ValueData()),
                                      size > 0 ? size - 1 : 0);
                    words = words.substr(0, words.find('\0'));
                    TextSearch(b, column->FieldNumber(), words);
                } else {
                    TFilterNode* column = ColumnOf(n->Left(), n->CaseInsensitive());
                    TIndexGuard guard(*FCursor, FCursor->SelectIndex(column->FieldNumber(),
                                                                     n->CaseInsensitive()));
                    IndexCompare(b, code, 0, n->Right(), column);
                }
                return;
            }
            if (code == kAnd || code == kOr) {
                if (!n->Optimisable()) {
                    Scan(b, n, p);
                    return;
                }
                TRecordsBitmap b2;
                b2.Assign(b);
                if (code == kAnd) {
                    // The left result becomes the right operand's candidates. If left holds for 2,
                    // 4 and 6 and right for 4 and 5, b2 is 2, 4, 6 and b3 ends as 4. The
                    // intersections are needed because an index answer covers the whole table, not
                    // just its input. An empty left result makes the right call return at once.
                    EvaluateOptimized(b2, n->Left(), kAnd);
                    b2.AndWith(b);
                    TRecordsBitmap b3;
                    b3.Assign(b2);
                    EvaluateOptimized(b3, n->Right(), kAnd);
                    b3.AndWith(b2);
                    b.Assign(b3);
                } else {
                    EvaluateOptimized(b2, n->Left(), kOr);
                    TRecordsBitmap b3;
                    b3.Assign(b2);
                    // The right operand must start from all records, not from the left result. If
                    // left matched nothing, an empty b3 would end the right evaluation at once,
                    // and an AND inside it would look only at the left's records.
                    b3.SetAll();
                    EvaluateOptimized(b3, n->Right(), kOr);
                    b3.OrWith(b2);
                    b.Assign(b3);
                }
            }
            return;
        }
        case kStringCompare: {
            if (!n->Optimisable()) {
                Scan(b, n, p);
                return;
            }
            TFilterNode* column = n->Left();
            bool caseFlag = n->CaseInsensitive();
            // UPPER / LOWER of a column is answered by a case-insensitive index on the column,
            // also in a condition that is case-insensitive itself.
            if (FCursor->IsCaseFunctionOfColumn(n->Left())) {
                column = n->Left()->Argument(0);
                caseFlag = true;
            }
            // The guard covers the rest of this case, since both IndexCompare calls below read the
            // index selected here.
            TIndexGuard guard(*FCursor, FCursor->SelectIndex(column->FieldNumber(), caseFlag));
            const int32_t partial = n->PartialLength();
            if (partial <= 0 || n->Right() == nullptr || n->Right()->IsNull() ||
                FCursor->PrefixRangeIsExact()) {
                IndexCompare(b, n->Code(), partial, n->Right(), column);
                return;
            }
            // The keys that share the beginning also hold variants that the comparison tells
            // apart: those records are tested one by one.
            TRecordsBitmap shared;
            shared.Assign(b);
            IndexCompare(shared, kEqual, partial, n->Right(), column);
            // Say the prefix range is 2, 3 and 7, and 3 is only a variant. For kNotEqual, b
            // becomes everything but those three, the scan of shared keeps 3, and 3 is added back.
            // Inverting has to come before the scan, which changes shared. In the other branch the
            // scan keeps 2 and 7. Passing kAnd limits both scans to the shared records.
            if (n->Code() == kNotEqual) {
                b.Assign(shared);
                b.Invert();
                FCursor->DropDeleted(b);
                Scan(shared, n, kAnd);
                b.OrWith(shared);
            } else {
                Scan(shared, n, kAnd);
                b.Assign(shared);
            }
            return;
        }
        case kPredicate: {
            uint8_t code = n->Code();
            // LIKE and NOT LIKE are scanned whatever their rating; the index branches below have
            // no range for them.
            if (code == kLike || code == kNotLike || !n->Optimisable()) {
                Scan(b, n, p);
                return;
            }
            if (n->ArgumentCount() == 0) {
                return;
            }
            TFilterNode* column = ColumnOf(n->Argument(0), n->CaseInsensitive());
            if (code == kIn || code == kNotIn) {
                TIndexGuard guard(
                    *FCursor, FCursor->SelectIndex(column->FieldNumber(), n->CaseInsensitive()));
                TRecordsBitmap result;
                bool first = true;
                // Argument 0 is the column, the values start at 1. IN unites the records equal to
                // each value; NOT IN intersects the records that differ from each. The first
                // answer is assigned rather than merged: it gives result its count, and
                // intersecting with an empty result would leave nothing.
                for (size_t i = 1; i < n->ArgumentCount(); ++i) {
                    TRecordsBitmap b2;
                    b2.Assign(b);
                    IndexCompare(b2, code == kIn ? kEqual : kNotEqual, 0, n->Argument(i), column);
                    if (first) {
                        result.Assign(b2);
                        first = false;
                    } else if (code == kIn) {
                        result.OrWith(b2);
                    } else {
                        result.AndWith(b2);
                    }
                }
                if (!first) {
                    b.Assign(result);
                }
            } else if (code == kBetween || code == kNotBetween) {
                if (n->ArgumentCount() < 3) {
                    return;
                }
                TIndexGuard guard(
                    *FCursor, FCursor->SelectIndex(column->FieldNumber(), n->CaseInsensitive()));
                // IndexBetween takes the upper bound first, while the node lists lower (1) before
                // upper (2); swapping them here would turn the range round.
                IndexBetween(b, code, n->Argument(2), n->Argument(1), column);
            }
            return;
        }
        default:
            return;
    }
}

// Answers from the cursor's active index, which the caller must have selected for this column. The
// bits in b on entry do not matter, only its count: the answer covers the whole table, and an
// enclosing AND intersects it with the candidates.
void TFilter::IndexCompare(TRecordsBitmap& b, uint8_t op, int32_t partial, TFilterNode* value,
                           TFilterNode* column) {
    int16_t field = column->FieldNumber();
    bool isString = FCursor->IsStringField(field);
    uint16_t keyLength = FCursor->KeyLength(field);
    std::vector<uint8_t> key;
    bool hasKey = value != nullptr && !value->IsNull();
    if (!hasKey) {
        // Nothing is below NULL; for non-strings nothing is above it either.
        if ((!isString && (op == kGreater || op == kLess)) || (isString && op == kLess)) {
            b.ClearAll();
            return;
        }
    } else {
        key = FCursor->MakeKey(field, *value);
    }
    const std::vector<uint8_t>* k = hasKey ? &key : nullptr;
    // A NULL operand leaves here for kNotEqual too, because the path further down adds the NULL
    // keys, which are exactly those that do not differ from NULL.
    if (op != kNotEqual || !hasKey) {
        b.ClearAll();
        FCursor->RangeToBitmap(op, k, partial, keyLength, b);
        return;
    }
    if (partial > 0) {
        b.ClearAll();
        FCursor->RangeToBitmap(kNotEqual, k, partial, keyLength, b);
        b.Invert();
        FCursor->DropDeleted(b);
        return;
    }
    // Differing from a value is built from two ranges. For 5 over the keys 3, 5, 9 and NULL, below
    // gets 3, b gets 9, and AddNullKeys adds the NULL record of a non-string column. The copy
    // gives below the same count as b, which OrWith needs.
    TRecordsBitmap below;
    below.Assign(b);
    FCursor->RangeToBitmap(kLess, k, 0, keyLength, below);
    b.ClearAll();
    FCursor->RangeToBitmap(kGreater, k, 0, keyLength, b);
    b.OrWith(below);
    AddNullKeys(b, isString, keyLength);
}

void TFilter::AddNullKeys(TRecordsBitmap& b, bool isString, uint16_t keyLength) {
    // A NULL differs from every value, but the ranges below and above a value leave NULL keys
    // out (except for strings, where NULL is the empty text and sorts below every value).
    if (isString) {
        return;
    }
    TRecordsBitmap nulls;
    nulls.Assign(b);
    FCursor->RangeToBitmap(kEqual, nullptr, 0, keyLength, nulls);
    b.OrWith(nulls);
}

// Like IndexCompare, reads the active index and uses only the count of b. The recursive call for a
// NULL bound passes kBetween, so it goes one level deep.
void TFilter::IndexBetween(TRecordsBitmap& b, uint8_t op, TFilterNode* upper, TFilterNode* lower,
                           TFilterNode* column) {
    int16_t field = column->FieldNumber();
    bool isString = FCursor->IsStringField(field);
    uint16_t keyLength = FCursor->KeyLength(field);
    bool hasLower = lower != nullptr && !lower->IsNull();
    bool hasUpper = upper != nullptr && !upper->IsNull();
    if (op == kNotBetween && (!hasLower || !hasUpper)) {
        // The complement of the range: every value lies outside a range with a NULL bound.
        IndexBetween(b, kBetween, upper, lower, column);
        b.Invert();
        FCursor->DropDeleted(b);
        return;
    }
    // For non-strings a single NULL bound encloses nothing. Strings go on, since NULL is their
    // lowest text and still bounds a range; two NULL bounds go on as well and ask for the range
    // from NULL to NULL.
    if (!isString && hasLower != hasUpper) {
        b.ClearAll();
        return;
    }
    std::vector<uint8_t> lowKey;
    std::vector<uint8_t> highKey;
    if (hasLower) {
        lowKey = FCursor->MakeKey(field, *lower);
    }
    if (hasUpper) {
        highKey = FCursor->MakeKey(field, *upper);
    }
    const std::vector<uint8_t>* lo = hasLower ? &lowKey : nullptr;
    const std::vector<uint8_t>* hi = hasUpper ? &highKey : nullptr;
    // NOT BETWEEN 10 AND 20 unites the keys below 10, those above 20 and the NULL keys. Reversed
    // bounds also work: for 20 AND 10 the ranges below 20 and above 10 overlap and cover every
    // value, as nothing lies between 20 and 10.
    if (op == kNotBetween) {
        TRecordsBitmap below;
        below.Assign(b);
        FCursor->RangeToBitmap(kLess, lo, 0, keyLength, below);
        b.ClearAll();
        FCursor->RangeToBitmap(kGreater, hi, 0, keyLength, b);
        b.OrWith(below);
        AddNullKeys(b, isString, keyLength);
        return;
    }
    b.ClearAll();
    FCursor->BetweenToBitmap(lo, hi, keyLength, b);
}

// Finds the records that contain all the words of the text that are neither empty nor stop words,
// by intersecting one index range per word. Needs the text index to be active.
void TFilter::TextSearch(TRecordsBitmap& b, int16_t fieldNumber, const std::string& text) {
    std::vector<std::string> words = FCursor->TextIndexWords(text);
    TRecordsBitmap result;
    result.SetCount(b.Count());
    bool first = true;
    // The word is taken by value because a trailing star is stripped from it below.
    for (std::string word : words) {
        if (word.empty() || FCursor->IsStopWord(word)) {
            continue;
        }
        int32_t partial = 0;
        if (word.back() == '*') {
            word.pop_back();
            // A trailing star asks for a prefix match, and the partial length counts the two field
            // bytes in front of the word: "tar*" gives 2 + 3 = 5. Without a star it stays 0 and
            // the whole word must match.
            partial = 2 + static_cast<int32_t>(word.size());
        }
        // Keys start with the field number, high byte first, so field 258 gives the bytes 1 and 2.
        // This keeps the same word in another column out of the range. The upper-cased word
        // follows.
        std::vector<uint8_t> key(2);
        key[0] = static_cast<uint8_t>(static_cast<uint16_t>(fieldNumber) >> 8);
        key[1] = static_cast<uint8_t>(static_cast<uint16_t>(fieldNumber) & 0xFF);
        std::string upper = FCursor->UpperCase(word);
        key.insert(key.end(), upper.begin(), upper.end());
        TRecordsBitmap b2;
        b2.SetCount(b.Count());
        FCursor->RangeToBitmap(kEqual, &key, partial, 63, b2);
        // The first word's records are assigned, since intersecting them with the still empty
        // result would lose them; each later word narrows the result.
        if (first) {
            result.Assign(b2);
            first = false;
        } else {
            result.AndWith(b2);
        }
    }
    b.Assign(result);
}

}  // namespace tarn
