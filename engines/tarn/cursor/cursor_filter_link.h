#pragma once
// The table cursor's side of `TFilter` (engines/tarn/core/filter.h): `TExpFilterNode` shows an
// expression tree (`TExpToken`) to the filter's optimiser as `TFilterNode`s, and
// `TCursorFilterLink` answers the filter's `TFilterCursor` questions with the cursor's record
// evaluation, index choice, key ranges and text-index settings.
//
// Ownership: a filter owns the adapter tree of its expression (`TExpFilterTree`, freed through
// the root node's FreeTree) and, when the filter was told so, the expression itself. Adapter
// nodes are made on first use, one per expression node, and looked up by the node's identity,
// so a tree whose AND operands the cursor reorders stays consistent. The cursor owns its link.
// One thread at a time (the cursor's).

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engines/tarn/core/filter.h"

namespace tarn {

class TDataCursor;
class TExpToken;
class TExpFilterTree;

// One expression node as the optimiser reads it.
class TExpFilterNode : public TFilterNode {
public:
    TExpFilterNode(TExpFilterTree& tree, TExpToken* token) : FTree(tree), FToken(token) {}

    TExpToken* Token() const { return FToken; }

    uint8_t Kind() const override;
    uint8_t Code() const override;
    // Level 1 or 2 from the cursor's rating.
    bool Optimisable() const override;
    TFilterNode* Left() const override;
    TFilterNode* Right() const override;
    size_t ArgumentCount() const override;
    TFilterNode* Argument(size_t i) const override;
    int16_t FieldNumber() const override;
    bool CaseInsensitive() const override;
    int32_t PartialLength() const override;
    bool IsNull() const override;
    const uint8_t* ValueData() const override;
    uint32_t ValueSize() const override;
    // A constant folded from an expression (its Origin) takes that expression's value again.
    void RefreshValue() override;
    // Frees the whole adapter tree (and the expression when it is owned); call on the root.
    void FreeTree() override;

private:
    TExpFilterTree& FTree;
    TExpToken* FToken;
};

// The adapters of one expression tree.
class TExpFilterTree {
public:
    // `ownsExpression`: the expression is freed with the adapters.
    TExpFilterTree(TDataCursor& cursor, TExpToken* root, bool ownsExpression);
    ~TExpFilterTree();
    TExpFilterTree(const TExpFilterTree&) = delete;
    TExpFilterTree& operator=(const TExpFilterTree&) = delete;

    TExpFilterNode* NodeFor(TExpToken* token);
    // The expression is left alone when the adapters go.
    void KeepExpression() { FOwnsExpression = false; }
    TExpFilterNode* Root() { return NodeFor(FRoot); }
    TDataCursor& Cursor() const { return FCursor; }

private:
    TDataCursor& FCursor;
    TExpToken* FRoot;
    bool FOwnsExpression;
    std::unordered_map<const TExpToken*, std::unique_ptr<TExpFilterNode>> FNodes;
};

// The expression of an expression filter (nullptr for a callback filter).
TExpToken* FilterExpression(const TFilter& filter);

// What the filters of one cursor ask of it.
class TCursorFilterLink : public TFilterCursor {
public:
    explicit TCursorFilterLink(TDataCursor& cursor) : FCursor(cursor) {}

    // The cost-estimate flag handed to the rating of the filter being created.
    void SetEstimate(bool estimate) { FEstimate = estimate; }

    int32_t RecordCount() override;
    void Scan(TFilter& filter, TFilterNode* node, TRecordsBitmap& bitmap,
              uint8_t parentOperator) override;
    void DropDeleted(TRecordsBitmap& bitmap) override;
    bool HasColumn(TFilterNode* node) override;
    bool EvaluateConstant(TFilterNode* node) override;
    bool IsCaseFunctionOfColumn(TFilterNode* node) override;
    bool IsTextSearchFunction(TFilterNode* node) override;
    bool EvaluateRecord(TFilterNode* node, int32_t recordNumber, const uint8_t* record) override;
    uint8_t RateExpression(TFilterNode* root) override;
    bool ReorderAndOperands(TFilterNode* root) override;
    int32_t SelectIndex(int16_t fieldNumber, bool caseInsensitive) override;
    int32_t SelectTextIndex() override;
    void RestoreIndex(int32_t previous) override;
    bool IsStringField(int16_t fieldNumber) override;
    uint16_t KeyLength(int16_t fieldNumber) override;
    std::vector<uint8_t> MakeKey(int16_t fieldNumber, const TFilterNode& value) override;
    void RangeToBitmap(uint8_t op, const std::vector<uint8_t>* key, int32_t partial,
                       uint16_t keyLength, TRecordsBitmap& bitmap) override;
    // Byte-ordered string keys only: a collation sorts case and accent variants of a text's
    // beginning among the keys that begin with it.
    bool PrefixRangeIsExact() override;
    void BetweenToBitmap(const std::vector<uint8_t>* lower, const std::vector<uint8_t>* upper,
                         uint16_t keyLength, TRecordsBitmap& bitmap) override;
    std::vector<std::string> TextIndexWords(const std::string& text) override;
    bool IsStopWord(const std::string& word) override;
    std::string UpperCase(const std::string& text) override;
    // The cursor itself: callback filters get it as their user object.
    void* UserObject() override;

private:
    // A range key of the active index: the value's key bytes after a presence byte (none for
    // NULL), the rest zero.
    std::vector<uint8_t> RangeKey(const std::vector<uint8_t>* value) const;

    // The cursor's position and order before an index selection, put back by RestoreIndex.
    int32_t SaveIndexState();

    TDataCursor& FCursor;
    bool FEstimate = false;
    // The field of the last index selection (the type of the keys that follow).
    int16_t FRangeField = 0;
};

}  // namespace tarn
