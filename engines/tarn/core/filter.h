#pragma once
// `TFilter`: one filter of a table cursor, an expression tree or a callback, evaluated into a
// record bitmap (`TRecordsBitmap`) of the records that pass. An expression is answered through
// index ranges wherever its shape and the cursor's rating allow (comparisons, IN lists,
// BETWEEN, text searches become ranges turned directly into bitmaps and combined with AND, OR
// and NOT on the bitmaps); only what the cursor rated not optimisable is scanned record by
// record, and a scan under AND looks only at the candidates the other operand left.
//
// The expression nodes belong to the expression layer and the ranges, index choice, keys and
// record evaluation to the table cursor, both built above this folder. The filter reaches them
// through two small interfaces: `TFilterNode` (what the optimiser reads of a node) and
// `TFilterCursor` (what it asks of the cursor). Those layers adapt their objects to them.
//
// Ownership: the filter owns its bitmap and, when told so, its expression (freed through the
// node's Free). The cursor owns the filter. One thread at a time (the cursor's).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/tarn/core/records_bitmap.h"

namespace tarn {

// Node kinds and the operator and function codes the optimiser reads.
namespace filter_codes {
constexpr uint8_t kUnary = 1;
constexpr uint8_t kBinary = 2;
constexpr uint8_t kStringCompare = 3;
constexpr uint8_t kPredicate = 4;
constexpr uint8_t kColumn = 5;
constexpr uint8_t kConstant = 6;
constexpr uint8_t kFunction = 8;

constexpr uint8_t kEqual = 3;
constexpr uint8_t kNotEqual = 4;
constexpr uint8_t kGreater = 5;
constexpr uint8_t kLess = 6;
constexpr uint8_t kGreaterEqual = 7;
constexpr uint8_t kLessEqual = 8;
constexpr uint8_t kNot = 9;
constexpr uint8_t kAnd = 10;
constexpr uint8_t kOr = 11;
constexpr uint8_t kPassThrough1 = 15;
constexpr uint8_t kPassThrough2 = 16;
constexpr uint8_t kLike = 28;
constexpr uint8_t kIn = 29;
constexpr uint8_t kUpper = 31;
constexpr uint8_t kLower = 32;
constexpr uint8_t kBetween = 33;
constexpr uint8_t kNotBetween = 34;
constexpr uint8_t kNotLike = 35;
constexpr uint8_t kNotIn = 36;
constexpr uint8_t kTextSearch = 94;
}  // namespace filter_codes

// What the optimiser reads of an expression node.
class TFilterNode {
public:
    virtual ~TFilterNode() = default;
    virtual uint8_t Kind() const = 0;
    virtual uint8_t Code() const = 0;
    // The cursor's rating of this node.
    virtual bool Optimisable() const = 0;
    virtual TFilterNode* Left() const = 0;
    virtual TFilterNode* Right() const = 0;
    virtual size_t ArgumentCount() const = 0;
    virtual TFilterNode* Argument(size_t i) const = 0;
    virtual int16_t FieldNumber() const = 0;
    virtual bool CaseInsensitive() const = 0;
    // The partial length of a string comparison (a trailing '*'), else 0.
    virtual int32_t PartialLength() const = 0;
    virtual bool IsNull() const = 0;
    // The value buffer of a constant.
    virtual const uint8_t* ValueData() const = 0;
    virtual uint32_t ValueSize() const = 0;
    // Replaces a constant linked to a parameter or sub-query by a fresh evaluation (else no-op).
    virtual void RefreshValue() {}
    // Frees the whole tree below and including this node (for owned expressions).
    virtual void FreeTree() = 0;
};

class TFilter;

// What the filter asks of its table cursor.
class TFilterCursor {
public:
    virtual ~TFilterCursor() = default;
    // Records 1..RecordCount are the bitmap's range.
    virtual int32_t RecordCount() = 0;
    // Evaluates `node` (nullptr: the filter's callback) record by record: with parentOperator
    // 10 (AND) only the candidates in `bitmap`, else every record after setting all bits;
    // deleted records and those that fail lose their bit.
    virtual void Scan(TFilter& filter, TFilterNode* node, TRecordsBitmap& bitmap,
                      uint8_t parentOperator) = 0;
    virtual void DropDeleted(TRecordsBitmap& bitmap) = 0;
    virtual bool HasColumn(TFilterNode* node) = 0;
    // Evaluates a tree without columns once.
    virtual bool EvaluateConstant(TFilterNode* node) = 0;
    virtual bool IsCaseFunctionOfColumn(TFilterNode* node) = 0;
    virtual bool IsTextSearchFunction(TFilterNode* node) = 0;
    // Evaluates the expression for one record.
    virtual bool EvaluateRecord(TFilterNode* node, int32_t recordNumber, const uint8_t* record) = 0;
    // Rates the tree (each node's optimisable flag); the root's level 0, 1 or 2.
    virtual uint8_t RateExpression(TFilterNode* root) = 0;
    // Reorders AND operands by estimated cost; true when the tree changed.
    virtual bool ReorderAndOperands(TFilterNode* root) = 0;
    // Makes the best index of the column (or the text index) active; the previous one, for
    // RestoreIndex.
    virtual int32_t SelectIndex(int16_t fieldNumber, bool caseInsensitive) = 0;
    virtual int32_t SelectTextIndex() = 0;
    virtual void RestoreIndex(int32_t previous) = 0;
    virtual bool IsStringField(int16_t fieldNumber) = 0;
    // 8 for type 8, else the field size.
    virtual uint16_t KeyLength(int16_t fieldNumber) = 0;
    // The value as a key of the column's type (string values upper-cased when the cursor's
    // case-insensitive option is on).
    virtual std::vector<uint8_t> MakeKey(int16_t fieldNumber, const TFilterNode& value) = 0;
    // Clears `bitmap` and sets exactly the records of the active index's range for the operator
    // and key (nullptr: the NULL key), with the partial length and key length.
    virtual void RangeToBitmap(uint8_t op, const std::vector<uint8_t>* key, int32_t partial,
                               uint16_t keyLength, TRecordsBitmap& bitmap) = 0;
    // Whether the keys that begin with a text's first characters hold exactly the records
    // whose value begins with them (false when a collation sorts case or accent variants of the
    // beginning among those keys: they are then tested record by record).
    virtual bool PrefixRangeIsExact() { return true; }
    // Clears `bitmap` and sets the records from lower to upper (nullptr: the NULL key).
    virtual void BetweenToBitmap(const std::vector<uint8_t>* lower,
                                 const std::vector<uint8_t>* upper, uint16_t keyLength,
                                 TRecordsBitmap& bitmap) = 0;
    // The text index's tokenizer, stop words and locale.
    virtual std::vector<std::string> TextIndexWords(const std::string& text) = 0;
    virtual bool IsStopWord(const std::string& word) = 0;
    virtual std::string UpperCase(const std::string& text) = 0;
    // The cursor's user object handed to callbacks.
    virtual void* UserObject() = 0;
};

// A callback filter: answers whether the record passes.
using TFilterCallback = bool (*)(void* callbackData, void* userObject, const uint8_t* record,
                                 int32_t recordNumber);

class TFilter {
public:
    // A callback filter when `callback` is set (level 0, no expression); else an expression
    // filter, rated by a local cursor when `rate` is set. Local cursors get a bitmap.
    TFilter(TFilterCursor* cursor, TFilterCallback callback, void* callbackData, bool rate,
            bool andWithEarlier, bool ownsExpression, TFilterNode* expression,
            const std::string& text, bool local = true);
    // Frees the expression when owned.
    ~TFilter();
    TFilter(const TFilter&) = delete;
    TFilter& operator=(const TFilter&) = delete;

    void Activate() { FActive = true; }
    void Deactivate() { FActive = false; }
    // Computes Bitmap from the candidates the cursor placed in it.
    void Evaluate(uint8_t parentOperator);
    // Sizes the bitmap to the record count, sets the record's bit, evaluates and clears the bit
    // when the record does not pass. Whether it passes.
    bool EvaluateRecord(int32_t recordNumber, const uint8_t* record);
    void ClearRecord(int32_t recordNumber);
    void RefreshValues();

    // The optimiser (public for the cursor's own combinations).
    void EvaluateOptimized(TRecordsBitmap& b, TFilterNode* node, uint8_t parentOperator);
    void IndexCompare(TRecordsBitmap& b, uint8_t op, int32_t partial, TFilterNode* value,
                      TFilterNode* column);
    void IndexBetween(TRecordsBitmap& b, uint8_t op, TFilterNode* upper, TFilterNode* lower,
                      TFilterNode* column);
    void TextSearch(TRecordsBitmap& b, int16_t fieldNumber, const std::string& text);

    TFilterCursor* Cursor() const { return FCursor; }
    bool IsCallback() const { return FIsCallback; }
    TFilterCallback Callback() const { return FCallback; }
    void* CallbackData() const { return FCallbackData; }
    TFilterNode* Expression() const { return FExpression; }
    bool OwnsExpression() const { return FOwnsExpression; }
    const std::string& FilterText() const { return FFilterText; }
    TRecordsBitmap* Bitmap() const { return FBitmap.get(); }
    bool Active() const { return FActive; }
    uint8_t OptimizeLevel() const { return FOptimizeLevel; }
    bool AndWithEarlier() const { return FAndWithEarlier; }
    int32_t RemoteHandle() const { return FRemoteHandle; }
    void SetRemoteHandle(int32_t v) { FRemoteHandle = v; }

private:
    void Scan(TRecordsBitmap& b, TFilterNode* node, uint8_t parentOperator);
    // Adds the records with a NULL key of the active index (none for a string column).
    void AddNullKeys(TRecordsBitmap& b, bool isString, uint16_t keyLength);

    // The column of a comparison: the operand, or the column inside UPPER / LOWER.
    TFilterNode* ColumnOf(TFilterNode* operand, bool caseFlag);

    TFilterCursor* FCursor;
    bool FIsCallback;
    TFilterCallback FCallback;
    void* FCallbackData;
    TFilterNode* FExpression;
    bool FOwnsExpression;
    std::string FFilterText;
    std::unique_ptr<TRecordsBitmap> FBitmap;
    bool FActive = false;
    uint8_t FOptimizeLevel = 0;
    bool FAndWithEarlier;
    int32_t FRemoteHandle = 0;
};

}  // namespace tarn
