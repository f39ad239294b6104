// Filter optimisation: how far the indexes answer a filter tree, what answering it costs, the
// order of AND chains, and the key ranges and key counts that answer a comparison from an index.
//
// Design notes
//
// Levels. A node is at level 2 when an index alone answers it, 1 when an index narrows the
// records that must still be tested, 0 when every record is tested. AND of two levels is 2 only
// when both are 2 and 0 only when both are 0; OR is 0 as soon as one side needs every record.
//
// Costs are bytes read: a record costs the record size, an index entry its key length plus 30 %
// (compressed keys) or 40 % (plain keys) for the page overhead. An AND whose cheaper side reads
// fewer bytes in records than the other side reads in its index tests the other side on the
// cheaper side's records instead (the other side is demoted to level 0).
//
// Key ranges. A comparison on the first field of an index is the run of keys between a low and
// a high key, both inclusive. Strict comparisons step the value's key to its neighbour in the
// index order (NextKey / PriorKey); a value at the end of its field's order has no neighbour,
// and the range is then empty (low key above high key) instead of the padded extreme, which
// would take in the value itself. On a table with a locale, strings compare in the collation,
// which sorts case and accent variants and longer texts between a text and any text stepped
// from it; the neighbour of a string is therefore the index's first key above (last key below)
// the value. The optimiser estimates with the range's key count, found from the subtree counts
// of the B-tree in two descents.
//
// The optimiser selects indexes without moving the cursor: the remembered index, key and
// position are put back when it ends, also on failure.

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/data_table.h"
#include "engines/tarn/core/field_keys.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/exp_token.h"
#include "engines/tarn/sql/expression_rewriter.h"

namespace tarn {

namespace {

constexpr uint16_t kTextKeyBytes = 63;  // field number and word, after the flag byte
constexpr size_t kTextWordBytes = 61;

bool IsComparison(uint8_t code) {
    return code >= ec::Equal && code <= ec::LessEqual;
}

bool IsAnd(const TExpToken* node) {
    return node != nullptr && node->Kind == tkBinary && node->Code == ec::And;
}

bool IsConstant(const TExpToken* node) {
    return node != nullptr && node->Kind == tkConstant;
}

// The comparison seen from the other end of the index order.
uint8_t Mirrored(uint8_t op) {
    switch (op) {
        case ec::Greater:
            return ec::Less;
        case ec::Less:
            return ec::Greater;
        case ec::GreaterEqual:
            return ec::LessEqual;
        case ec::LessEqual:
            return ec::GreaterEqual;
        default:
            return op;
    }
}

int32_t ClampCount(int64_t n) {
    return static_cast<int32_t>(std::clamp<int64_t>(n, 0, std::numeric_limits<int32_t>::max()));
}

// The field a column node stands for: its position from the verifier, else its name.
const TFieldDescriptor* FieldOfColumn(const TDataCursor& c, const TExpToken* column) {
    if (column == nullptr || column->Kind != tkColumn) {
        return nullptr;
    }
    if (column->FieldNo >= 1 && column->FieldNo <= c.GetFieldCount()) {
        return c.GetFieldDesc(column->FieldNo);
    }
    const int32_t position = c.FieldPosition(column->ColumnName);
    return position > 0 ? c.FieldAtPosition(position) : nullptr;
}

// The column a condition's side compares: a column itself (case flag false) or, in a
// case-insensitive condition, UPPER / LOWER of one column (case flag true).
const TExpToken* ComparedColumn(const TExpToken* side, bool caseInsensitive, bool& caseFlag) {
    if (side != nullptr && side->Kind == tkColumn) {
        caseFlag = false;
        return side;
    }
    if (caseInsensitive && IsCaseFunctionOfColumn(side)) {
        caseFlag = true;
        return side->Arguments[0];
    }
    return nullptr;
}

// Which of two leaves of an AND chain should be tested first: true when y is better than x.
bool Better(const TExpToken* x, const TExpToken* y, bool estimate) {
    if (estimate && x->EstimatedCost != y->EstimatedCost) {
        return y->EstimatedCost < x->EstimatedCost &&
               (y->OptimizeLevel > 0 || x->OptimizeLevel == 0);
    }
    return (x->OptimizeLevel == 0 && y->OptimizeLevel > 0) ||
           (x->OptimizeLevel == 1 && y->OptimizeLevel == 2);
}

// The conditions of an AND chain under `node`, each linked to its parent with its depth.
void CollectLeaves(TExpToken* node, TExpToken* parent, std::vector<TExpToken*>& leaves) {
    if (node == nullptr) {
        return;
    }
    node->Parent = parent;
    node->Depth = parent->Depth + 1;
    if (IsAnd(node)) {
        CollectLeaves(node->Left, node, leaves);
        CollectLeaves(node->Right, node, leaves);
        return;
    }
    leaves.push_back(node);
}

TExpToken* BestLeaf(const std::vector<TExpToken*>& leaves, bool estimate) {
    TExpToken* best = leaves.front();
    for (TExpToken* y : leaves) {
        if (Better(best, y, estimate)) {
            best = y;
        }
    }
    return best;
}

void ExchangeLeaves(TExpToken* a, TExpToken* b) {
    ExchangeExpTokens(a, b);
    std::swap(a->Parent, b->Parent);
    std::swap(a->Depth, b->Depth);
}

}  // namespace

// --- Levels and estimates ------------------------------------------------------------------------

uint8_t TDataCursor::AndOptimizationLevel(uint8_t a, uint8_t b) {
    if (a == 2 && b == 2) {
        return 2;
    }
    return a == 0 && b == 0 ? 0 : 1;
}

uint8_t TDataCursor::OrOptimizationLevel(uint8_t a, uint8_t b) {
    if (a == 2 && b == 2) {
        return 2;
    }
    return a == 0 || b == 0 ? 0 : 1;
}

uint8_t TDataCursor::OptimizeExpression(TExpToken* node, bool estimate) {
    CheckActive();
    if (node == nullptr) {
        return 0;
    }
    std::optional<TReadSection> read;
    if (estimate) {
        read.emplace(*this);
    }
    const TIndexMemo memo = RememberIndex();
    uint8_t level = 0;
    try {
        level = OptimizeNode(node, estimate);
    } catch (...) {
        RestoreIndex(memo);
        throw;
    }
    RestoreIndex(memo);
    return level;
}

uint8_t TDataCursor::OptimizeNode(TExpToken* node, bool estimate) {
    const int64_t records = PhysicalRecordCount();
    const int64_t recordSize = GetRecordSize();
    if (estimate) {
        node->EstimatedCount = ClampCount(records);
        node->EstimatedCost = records * recordSize;
    }
    uint8_t level = 0;
    if (!ExpTokenTreeHasColumn(node)) {
        level = 2;
    } else if (node->Kind == tkUnary && node->Left != nullptr &&
               (node->Code == ec::Not || node->Code == ec::Minus || node->Code == ec::Plus)) {
        const uint8_t operand = OptimizeNode(node->Left, estimate);
        if (node->Code != ec::Not) {
            level = operand;
            if (estimate) {
                node->EstimatedCount = node->Left->EstimatedCount;
                node->EstimatedCost = node->Left->EstimatedCost;
            }
        } else {
            // The index gives the records to leave out; every other record is still tested.
            level = operand > 0 ? 1 : 0;
            if (estimate && level == 1) {
                node->EstimatedCount = node->Left->EstimatedCount;
                node->EstimatedCost =
                    node->Left->EstimatedCost + recordSize * node->Left->EstimatedCount;
            }
        }
    } else if (node->Kind == tkBinary && (node->Code == ec::And || node->Code == ec::Or) &&
               node->Left != nullptr && node->Right != nullptr) {
        TExpToken* left = node->Left;
        TExpToken* right = node->Right;
        const uint8_t a = OptimizeNode(left, estimate);
        const uint8_t b = OptimizeNode(right, estimate);
        if (node->Code == ec::Or) {
            level = OrOptimizationLevel(a, b);
            if (estimate && level > 0) {
                node->EstimatedCount =
                    ClampCount(int64_t{left->EstimatedCount} + right->EstimatedCount);
                node->EstimatedCost = left->EstimatedCost + right->EstimatedCost;
            }
        } else if (!estimate) {
            level = AndOptimizationLevel(a, b);
        } else if (left->EstimatedCost == right->EstimatedCost) {
            level = AndOptimizationLevel(a, b);
            node->EstimatedCount = std::min(left->EstimatedCount, right->EstimatedCount);
            node->EstimatedCost = left->EstimatedCost;
        } else {
            TExpToken* cheap = left->EstimatedCost < right->EstimatedCost ? left : right;
            TExpToken* other = cheap == left ? right : left;
            // Reading the cheap side's records costs less than the other side's index: the
            // other side is tested on those records instead.
            if (cheap->EstimatedCount * recordSize < other->EstimatedCost) {
                other->OptimizeLevel = 0;
                other->EstimatedCount = cheap->EstimatedCount;
                other->EstimatedCost = cheap->EstimatedCount * recordSize;
            }
            level = AndOptimizationLevel(cheap->OptimizeLevel, other->OptimizeLevel);
            node->EstimatedCount = std::min(cheap->EstimatedCount, other->EstimatedCount);
            node->EstimatedCost = cheap->EstimatedCost + other->EstimatedCost;
        }
    } else if ((node->Kind == tkBinary && IsComparison(node->Code)) ||
               node->Kind == tkStringCompare || node->Kind == tkListPredicate) {
        level = OptimizeColumnCondition(node, estimate);
    }
    node->OptimizeLevel = level;
    return level;
}

uint8_t TDataCursor::OptimizeColumnCondition(TExpToken* node, bool estimate) {
    const int64_t recordSize = GetRecordSize();
    bool caseFlag = false;
    const TExpToken* column = nullptr;
    // The estimates of a range on the chosen index: its key count (0 without key statistics)
    // and the bytes of that many index entries.
    auto rangeEstimate = [&](int64_t count) {
        node->EstimatedCount = ClampCount(count);
        node->EstimatedCost = IndexCost(node->EstimatedCount);
    };
    auto chooseIndex = [&](const TFieldDescriptor& field, bool caseInsensitive) -> int32_t {
        return FindIndexForField(field.FieldNumber, caseInsensitive, false);
    };
    auto hasStatistics = [&] { return Index().GetDescriptor(FIndexNumber).NoKeyStatistics == 0; };

    if (node->Kind == tkBinary) {
        TExpToken* right = node->Right;
        if (!IsConstant(right)) {
            return 0;
        }
        if (IsTextSearchFunction(node->Left)) {
            const TExpToken* search = node->Left->GetArgument(0);
            const TFieldDescriptor* field = FieldOfColumn(*this, node->Left->GetArgument(1));
            // The words to look up must be known before any record is read.
            if (field == nullptr || !IsConstant(search) || !IsTextIndexField(field->FieldNumber)) {
                return 0;
            }
            if (estimate) {
                const std::string text(search->IsNull ? std::string_view() : search->AsText());
                const int64_t count = EstimateTextSearchCount(
                    field->FieldNumber, node->Left->GetArgument(1)->ColumnName,
                    static_cast<int32_t>(text.size()), text);
                SelectIndexQuietly(static_cast<uint8_t>(kTextIndexSlot));
                rangeEstimate(count);
            }
            return 2;
        }
        column = ComparedColumn(node->Left, node->CaseInsensitive, caseFlag);
        const TFieldDescriptor* field = FieldOfColumn(*this, column);
        if (field == nullptr) {
            return 0;
        }
        const int32_t index = chooseIndex(*field, caseFlag);
        if (index < 0) {
            return 0;
        }
        if (estimate) {
            SelectIndexQuietly(static_cast<uint8_t>(index));
            rangeEstimate(hasStatistics() ? EstimateComparisonCount(node->Code, column, 0, right)
                                          : 0);
        }
        return 2;
    }

    if (node->Kind == tkStringCompare) {
        TExpToken* right = node->Right;
        if (!IsConstant(right)) {
            return 0;
        }
        if (node->Left != nullptr && node->Left->Kind == tkColumn) {
            column = node->Left;
            caseFlag = node->CaseInsensitive;
        } else {
            column = ComparedColumn(node->Left, node->CaseInsensitive, caseFlag);
        }
        const TFieldDescriptor* field = FieldOfColumn(*this, column);
        if (field == nullptr) {
            return 0;
        }
        const int32_t index = chooseIndex(*field, caseFlag);
        if (index < 0) {
            return 0;
        }
        // A partial <> leaves the keys that share the beginning out; the rest is tested.
        const uint8_t level = node->Code == ec::NotEqual && node->PartialLength > 0 ? 1 : 2;
        if (estimate) {
            SelectIndexQuietly(static_cast<uint8_t>(index));
            rangeEstimate(hasStatistics() ? EstimateComparisonCount(node->Code, column,
                                                                    node->PartialLength, right)
                                          : 0);
            if (level == 1) {
                node->EstimatedCost += recordSize * node->EstimatedCount;
            }
        }
        return level;
    }

    // IN and NOT IN with a list, BETWEEN and NOT BETWEEN.
    const bool list = node->Code == ec::In || node->Code == ec::NotIn;
    const bool between = node->Code == ec::Between || node->Code == ec::NotBetween;
    if ((!list && !between) || node->Arguments.size() < 2 ||
        (between && node->Arguments.size() != 3)) {
        return 0;
    }
    column = ComparedColumn(node->Arguments[0], node->CaseInsensitive, caseFlag);
    const TFieldDescriptor* field = FieldOfColumn(*this, column);
    if (field == nullptr) {
        return 0;
    }
    for (size_t i = 1; i < node->Arguments.size(); ++i) {
        if (!IsConstant(node->Arguments[i])) {
            return 0;
        }
    }
    const int32_t index = chooseIndex(*field, caseFlag);
    if (index < 0) {
        return 0;
    }
    if (estimate) {
        SelectIndexQuietly(static_cast<uint8_t>(index));
        int64_t count = 0;
        if (hasStatistics() && list) {
            const uint8_t op = node->Code == ec::In ? ec::Equal : ec::NotEqual;
            for (size_t i = 1; i < node->Arguments.size(); ++i) {
                count += EstimateComparisonCount(op, column, 0, node->Arguments[i]);
            }
        } else if (hasStatistics()) {
            count =
                std::min(EstimateComparisonCount(ec::GreaterEqual, column, 0, node->Arguments[1]),
                         EstimateComparisonCount(ec::LessEqual, column, 0, node->Arguments[2]));
        }
        rangeEstimate(count);
    }
    return 2;
}

int64_t TDataCursor::IndexCost(int64_t count) const {
    const int64_t bytes = int64_t{FKeyLength} * count;
    const bool compressed = Index().GetDescriptor(FIndexNumber).Compression != 0;
    return bytes + bytes * (compressed ? 3 : 4) / 10;
}

// --- AND chains ----------------------------------------------------------------------------------

bool TDataCursor::ReorderAndChain(TExpToken* node, bool estimate) {
    if (node == nullptr) {
        return false;
    }
    node->Depth = 1;
    return ReorderChain(node, estimate);
}

bool TDataCursor::ReorderChain(TExpToken* node, bool estimate) {
    if (!IsAnd(node) || node->Left == nullptr || node->Right == nullptr) {
        return false;
    }
    std::vector<TExpToken*> left;
    std::vector<TExpToken*> right;
    CollectLeaves(node->Left, node, left);
    CollectLeaves(node->Right, node, right);
    TExpToken* bestLeft = BestLeaf(left, estimate);
    TExpToken* bestRight = BestLeaf(right, estimate);
    // The better leaf ends in the left operand, at the shallower of the two depths.
    bool moved = false;
    if (!Better(bestLeft, bestRight, estimate)) {
        if (bestRight->Depth < bestLeft->Depth) {
            ExchangeLeaves(bestLeft, bestRight);
            SwapOperands(node);
            moved = true;
        }
    } else {
        if (bestLeft->Depth < bestRight->Depth) {
            ExchangeLeaves(bestLeft, bestRight);
        } else {
            SwapOperands(node);
        }
        moved = true;
    }
    const bool leftMoved = ReorderChain(node->Left, estimate);
    const bool rightMoved = ReorderChain(node->Right, estimate);
    return moved || leftMoved || rightMoved;
}

// --- Index choice --------------------------------------------------------------------------------

int32_t TDataCursor::FindIndexForField(int32_t fieldNumber, bool caseInsensitive,
                                       bool anyCase) const {
    const TFieldDescriptor* field = Data().FindFieldByNumber(fieldNumber);
    const bool isString = field != nullptr && field->DataType == kFieldString;
    int32_t best = -1;
    uint16_t bestLength = 0;
    for (int32_t slot = 0; slot <= GetIndexCount(); ++slot) {
        const TIndexDescriptor& d = GetIndexDesc(slot);
        if (d.FieldCount == 0 || d.FieldNumbers[0] != fieldNumber) {
            continue;
        }
        if (!anyCase && isString && (d.CaseInsensitive != 0) != caseInsensitive) {
            continue;
        }
        if (best < 0 || d.KeyLength < bestLength) {
            best = slot;
            bestLength = d.KeyLength;
        }
    }
    return best;
}

bool TDataCursor::SelectIndexForField(int32_t fieldNumber, bool caseInsensitive, bool anyCase) {
    CheckActive();
    const int32_t slot = FindIndexForField(fieldNumber, caseInsensitive, anyCase);
    if (slot < 0) {
        return false;
    }
    SetIndexNumber(static_cast<uint8_t>(slot));
    return true;
}

void TDataCursor::SelectIndexQuietly(uint8_t n) {
    if (n == kTextIndexSlot) {
        SelectTextIndex();
    } else {
        SelectIndex(n);
    }
}

TDataCursor::TIndexMemo TDataCursor::RememberIndex() const {
    return {.Index = FIndexNumber,
            .Key = FCurrentKey,
            .Position = FCurrent,
            .RecordNumber = FRecordNumber,
            .Bof = FBof,
            .Eof = FEof,
            .RangeActive = FRangeActive,
            .Filtered = FFiltered,
            .SetValid = FFilterBitmapValid};
}

void TDataCursor::RestoreIndex(const TIndexMemo& memo) {
    SelectIndexQuietly(memo.Index);
    FCurrentKey = memo.Key;
    FCurrent = memo.Position;
    FRecordNumber = memo.RecordNumber;
    FBof = memo.Bof;
    FEof = memo.Eof;
    FRangeActive = memo.RangeActive;
    FFiltered = memo.Filtered;
    FFilterBitmapValid = memo.SetValid;
}

// --- Counts --------------------------------------------------------------------------------------

bool TDataCursor::ConstantKey(const TFieldDescriptor& field, const TExpToken* constant,
                              uint8_t* key) const {
    std::memset(key, 0, FKeyLength);
    if (constant == nullptr || constant->IsNull) {
        return true;
    }
    // The value in the record's form, zero-padded to the field's size.
    std::vector<uint8_t> value(std::max<size_t>(field.DataSize, 16) + 1, 0);
    if (field.DataType == kFieldString) {
        const std::string_view text = constant->AsText();
        std::memcpy(value.data(), text.data(),
                    std::min<size_t>(text.size(), field.DataSize > 0 ? field.DataSize - 1u : 0u));
    } else if (constant->DataType == field.DataType) {
        std::memcpy(value.data(), constant->Data(),
                    std::min<size_t>(field.DataSize, constant->BufferSize()));
    } else {
        bool overflow = false;
        if (!ConvertConstantValue(constant->DataType, constant->Data(), field.DataType,
                                  field.DataScale, value.data(), overflow) ||
            overflow) {
            return false;
        }
    }
    key[0] = 1;
    FieldValueToKey(field, value.data(), key, FLocaleID, FIndexCaseInsensitive);
    return true;
}

int64_t TDataCursor::EstimateComparisonCount(uint8_t op, const TExpToken* column,
                                             int32_t partialLength, const TExpToken* constant) {
    CheckActive();
    const TFieldDescriptor* field = FieldOfColumn(*this, column);
    const int64_t records = PhysicalRecordCount();
    if (field == nullptr || FIndexNumber == kRecordNumberOrder) {
        return records;
    }
    const bool isString = field->DataType == kFieldString;
    const bool isNull = constant == nullptr || constant->IsNull;
    // An ordering comparison with NULL holds for no value (a NULL string is the empty text,
    // below which nothing sorts).
    if (isNull &&
        ((!isString && (op == ec::Greater || op == ec::Less)) || (isString && op == ec::Less))) {
        return 0;
    }
    std::vector<uint8_t> key(FKeyLength);
    if (!ConstantKey(*field, constant, key.data())) {
        return records;
    }
    const uint16_t keyLength = FieldKeyLength(*field);
    std::vector<uint8_t> low(FKeyLength);
    std::vector<uint8_t> high(FKeyLength);
    auto count = [&](uint8_t rangeOp, int32_t partial) {
        BuildKeyRange(rangeOp, field->DataType, keyLength, partial, key.data(), nullptr, isNull,
                      false, low.data(), high.data());
        return CountKeysBetween(low.data(), high.data());
    };
    TReadSection read(*this);
    if (op == ec::NotEqual && !isNull) {
        if (partialLength > 0) {
            return std::max<int64_t>(0, records - count(ec::Equal, partialLength));
        }
        return count(ec::Less, 0) + count(ec::Greater, 0);
    }
    return count(op, partialLength);
}

int64_t TDataCursor::EstimateTextSearchCount(int32_t fieldNumber, const std::string& column,
                                             int32_t length, const std::string& text) {
    CheckActive();
    if (!HasTextIndex()) {
        return 0;
    }
    GetTextIndexParams();
    std::string_view search(text);
    if (length >= 0 && static_cast<size_t>(length) < search.size()) {
        search = search.substr(0, static_cast<size_t>(length));
    }
    std::vector<TTextIndexWord> words;
    Engine().ParseTextIndexWords(FTableName, column, true, true, FSpaceChars, FIncludeChars, words,
                                 search);
    TReadSection read(*this);
    const TIndexMemo memo = RememberIndex();
    int64_t best = -1;
    try {
        SelectTextIndex();
        std::vector<uint8_t> key(FKeyLength);
        std::vector<uint8_t> low(FKeyLength);
        std::vector<uint8_t> high(FKeyLength);
        int at = 0;
        for (const TTextIndexWord& w : words) {
            if (w.Word.empty() || FStopWords.Find(w.Word, at)) {
                continue;
            }
            std::string word = w.Word;
            const bool prefix = word.back() == '*';
            while (!word.empty() && word.back() == '*') {
                word.pop_back();
            }
            word = LocaleUpper(FLocaleID, word).substr(0, kTextWordBytes);
            std::fill(key.begin(), key.end(), 0);
            key[0] = 1;
            key[1] = static_cast<uint8_t>(fieldNumber >> 8);
            key[2] = static_cast<uint8_t>(fieldNumber & 0xFF);
            std::memcpy(key.data() + 3, word.data(), word.size());
            // A prefix compares the field number and the word's first characters.
            const int32_t partial = prefix ? static_cast<int32_t>(word.size()) + 2 : 0;
            BuildKeyRange(ec::Equal, kFieldString, kTextKeyBytes, partial, key.data(), nullptr,
                          false, true, low.data(), high.data());
            const int64_t n = CountKeysBetween(low.data(), high.data());
            best = best < 0 ? n : std::min(best, n);
        }
    } catch (...) {
        RestoreIndex(memo);
        throw;
    }
    RestoreIndex(memo);
    return std::max<int64_t>(best, 0);
}

int64_t TDataCursor::CountKeysBetween(const uint8_t* low, const uint8_t* high) {
    CheckActive();
    if (FIndexNumber == kRecordNumberOrder) {
        return 0;
    }
    TReadSection read(*this);
    if (CompareIndexKeys(low, high, FKeyLength) > 0) {
        return 0;
    }
    TPosition first;
    TPosition last;
    if (Index().GetDescriptor(FIndexNumber).NoKeyStatistics == 0) {
        if (!Seek(low, FKeyLength, TSeek::FirstNotBelow, first) ||
            !Seek(high, FKeyLength, TSeek::LastNotAbove, last) || first.Ordinal <= 0 ||
            last.Ordinal <= 0) {
            return 0;
        }
        return std::max<int64_t>(0, last.Ordinal - first.Ordinal + 1);
    }
    // Without subtree counts the keys are walked; a level chain that runs in a circle would
    // walk for ever, so the walk stops at the most entries the file's pages can hold.
    if (!Seek(low, FKeyLength, TSeek::FirstNotBelow, first, false)) {
        return 0;
    }
    const int64_t limit =
        int64_t{GetIndexPageCount()} * GetIndexPageDataSize() / std::max<int64_t>(FKeyLength, 1) +
        1;
    int64_t n = 0;
    do {
        TPageRef page = ReadPage(first.Page);
        if (CompareIndexKeys(page->GetKey(first.Pos), high, FKeyLength) > 0) {
            break;
        }
        if (++n > limit) {
            RaiseIndexCorrupt();
        }
    } while (StepForward(first));
    return n;
}

// --- Key ranges ----------------------------------------------------------------------------------

void TDataCursor::BuildKeyRange(uint8_t op, uint8_t fieldType, uint16_t keyLength,
                                int32_t partialLength, const uint8_t* key, const uint8_t* otherKey,
                                bool valueIsNull, bool keepNulls, uint8_t* low, uint8_t* high) {
    const size_t n = FKeyLength;
    const bool isString = fieldType == kFieldString;
    const bool descending = FIndexFieldCount > 0 && FIndexFieldDescending[0] != 0;
    const bool partial = partialLength > 0;
    const auto used = static_cast<uint16_t>(partial ? partialLength + 1 : keyLength);
    const auto padFrom =
        static_cast<uint16_t>(valueIsNull ? 1 : (partial ? partialLength + 1 : keyLength + 1));
    std::memcpy(low, key, n);
    std::memcpy(high, key, n);
    if (op == ec::Between || op == ec::NotBetween) {
        if (otherKey != nullptr) {
            std::memcpy(high, otherKey, n);
        }
        if (descending) {
            std::swap_ranges(low, low + n, high);
        }
        PadKeyLow(low, padFrom);
        PadKeyHigh(high, padFrom);
        return;
    }
    if (!isString && valueIsNull && (op == ec::GreaterEqual || op == ec::LessEqual)) {
        op = ec::Equal;
    }
    // A NULL value of a non-string field sorts below no value and above none.
    bool empty = !isString && valueIsNull && (op == ec::Greater || op == ec::Less);
    if (descending) {
        op = Mirrored(op);
    }
    // Texts that the collation sorts between a string and any string stepped from it (case and
    // accent variants, longer texts) exist: the neighbour comes from the index instead.
    const bool collated = isString && FLocaleID != 0 && FIndexNumber != kTextIndexSlot;
    auto neighbour = [&](uint8_t* out, bool forward) {
        return collated ? NeighbourInIndex(out, key, padFrom, forward)
                        : StepKey(out, key, used, fieldType, forward);
    };
    switch (op) {
        case ec::Greater:
            if (valueIsNull && !descending) {
                low[0] = 1;
            } else if (!empty && !neighbour(low, true)) {
                empty = true;
            }
            EdgeKey(high, true);
            break;
        case ec::Less:
            if (valueIsNull && descending) {
                high[0] = 1;
            } else if (!empty && !neighbour(high, false)) {
                empty = true;
            }
            EdgeKey(low, false);
            break;
        case ec::GreaterEqual:
            EdgeKey(high, true);
            break;
        case ec::LessEqual:
            EdgeKey(low, false);
            break;
        case ec::NotEqual:
            if (valueIsNull) {
                low[0] = 1;
                high[0] = 1;
            }
            break;
        default:
            break;
    }
    // NULL keys take no part in an ordering comparison, except for strings, where a NULL is
    // the empty text.
    if (!keepNulls && !isString &&
        (op == ec::Greater || op == ec::Less ||
         ((op == ec::GreaterEqual || op == ec::LessEqual) && !valueIsNull))) {
        low[0] = 1;
        high[0] = 1;
    }
    PadKeyLow(low, padFrom);
    PadKeyHigh(high, padFrom);
    if (empty) {
        EdgeKey(low, true);
        EdgeKey(high, false);
    }
}

bool TDataCursor::NeighbourInIndex(uint8_t* key, const uint8_t* original, uint16_t padFrom,
                                   bool forward) {
    std::vector<uint8_t> probe(original, original + FKeyLength);
    if (forward) {
        PadKeyHigh(probe.data(), padFrom);
    } else {
        PadKeyLow(probe.data(), padFrom);
    }
    TReadSection read(*this);
    TPosition pos;
    if (!Seek(probe.data(), FKeyLength, forward ? TSeek::FirstAbove : TSeek::LastBelow, pos,
              false)) {
        return false;
    }
    TPageRef page = ReadPage(pos.Page);
    std::memcpy(key, page->GetKey(pos.Pos), FKeyLength);
    return true;
}

void TDataCursor::LowestKey(uint8_t* key) const {
    EdgeKey(key, false);
}

void TDataCursor::HighestKey(uint8_t* key) const {
    EdgeKey(key, true);
}

void TDataCursor::EdgeKey(uint8_t* key, bool highest) const {
    std::memset(key, highest ? 0xFF : 0x00, FKeyLength);
    if (FIndexNumber == kTextIndexSlot || FIndexNumber == kRecordNumberOrder) {
        // The text index compares its keys as bytes.
        return;
    }
    const std::array<uint8_t, 256>& order = Engine().GetLocaleCollation(FLocaleID);
    for (int32_t i = 0; i < FIndexFieldCount; ++i) {
        const size_t start = UsedKeyLength(i, 0);
        const size_t end = UsedKeyLength(i + 1, 0);
        const int32_t position = FIndexFieldPositions[static_cast<size_t>(i)];
        const bool top = highest != (FIndexFieldDescending[static_cast<size_t>(i)] != 0);
        const bool text = position > 0 && FieldAtPosition(position)->DataType == kFieldString;
        uint8_t fill = top ? 0xFF : 0x00;
        if (text) {
            fill = top ? order[255] : order[0];
        }
        if (start < end) {
            key[start] = top ? 1 : 0;
            std::memset(key + start + 1, fill, end - start - 1);
        }
    }
}

void TDataCursor::NextKey(uint8_t* key, const uint8_t* original, uint16_t usedLength,
                          uint8_t fieldType) const {
    StepKey(key, original, usedLength, fieldType, true);
}

void TDataCursor::PriorKey(uint8_t* key, const uint8_t* original, uint16_t usedLength,
                           uint8_t fieldType) const {
    StepKey(key, original, usedLength, fieldType, false);
}

bool TDataCursor::StepKey(uint8_t* key, const uint8_t* original, uint16_t usedLength,
                          uint8_t fieldType, bool forward) const {
    const size_t n = FKeyLength;
    if (n < 2) {
        return false;
    }
    // The field that holds the step position: [start] is its flag byte, its key bytes end
    // before `end`. Bytes after the last field (a RecordID) form one ascending byte field.
    size_t pos = std::min<size_t>(std::max<uint16_t>(usedLength, 1), n - 1);
    size_t start = 0;
    size_t end = n;
    bool descending = false;
    if (FIndexNumber != kTextIndexSlot) {
        const size_t fieldsEnd = UsedKeyLength(FIndexFieldCount, 0);
        for (int32_t i = 0; i < FIndexFieldCount; ++i) {
            const size_t e = UsedKeyLength(i + 1, 0);
            if (pos < e) {
                start = UsedKeyLength(i, 0);
                end = e;
                descending = FIndexFieldDescending[static_cast<size_t>(i)] != 0;
                break;
            }
        }
        if (pos >= fieldsEnd && fieldsEnd > 0) {
            start = fieldsEnd - 1;
            end = n;
        }
        pos = std::max(pos, start + 1);
    }
    // With a locale, strings compare as texts in the collation: bytes after the text's end
    // take no part, so a forward step begins at the end of the text, and each step moves one
    // character in the collation order until the key sorts beyond the original.
    const bool collated =
        fieldType == kFieldString && FLocaleID != 0 && FIndexNumber != kTextIndexSlot;
    const std::array<uint8_t, 256>& order = Engine().GetLocaleCollation(FLocaleID);
    std::array<uint8_t, 256> rank{};
    if (collated) {
        for (size_t r = 0; r < order.size(); ++r) {
            rank[order[r]] = static_cast<uint8_t>(r);
        }
        if (forward) {
            const size_t textEnd =
                start + 1 +
                strnlen(reinterpret_cast<const char*>(key + start + 1), end - start - 1);
            pos = std::min(pos, std::min(textEnd, end - 1));
        }
    }
    const bool up = forward != descending;
    // Steps the byte or character at `pos` with carry to the left; `pos` ends at the position
    // that took the step (the next step starts there), 0 when the field ran out.
    auto stepOnce = [&]() {
        for (; pos > start; --pos) {
            uint8_t& b = key[pos];
            if (collated) {
                const uint8_t r = rank[b];
                if (up ? r == 255 : r == 0) {
                    b = order[up ? 0 : 255];
                    continue;
                }
                b = order[up ? r + 1 : r - 1];
                return true;
            }
            if (up ? b == 0xFF : b == 0x00) {
                b = up ? 0x00 : 0xFF;
                continue;
            }
            b = static_cast<uint8_t>(up ? b + 1 : b - 1);
            return true;
        }
        return false;
    };
    // Characters that sort alike (case and accent variants, ignorable characters) make a step
    // leave the key where it sorted; the same position steps again, at most through the whole
    // order at each position of the field.
    const size_t attempts = 256 * (end - start);
    for (size_t attempt = 0; attempt < attempts; ++attempt) {
        if (!stepOnce()) {
            if (forward) {
                PadKeyHigh(key, static_cast<uint16_t>(start + 1));
            } else {
                PadKeyLow(key, static_cast<uint16_t>(start + 1));
            }
            return false;
        }
        if (!collated) {
            return true;
        }
        const int c = CompareIndexKeys(key, original, FKeyLength);
        if (forward ? c > 0 : c < 0) {
            return true;
        }
    }
    return true;
}

}  // namespace tarn
