/*
 * Lets a filter's optimiser work on an expression tree and a table cursor it sees only through
 * abstract nodes and queries. Node adapters read their token live, so values refreshed or ratings
 * changed in the expression show up without rebuilding anything. For an index lookup the link
 * first selects an index, then turns a constant into key bytes, builds low and high bounds from
 * them and marks the matching records in a bitmap, and finally restores the previous index.
 * Conditions not answered that way are scanned record by record into the same kind of bitmap.
 * Index selections stack up in the cursor, so each must be matched by one restore, in reverse
 * order.
 */
#include "engines/tarn/cursor/cursor_filter_link.h"

#include <algorithm>
#include <cstring>

#include "engines/tarn/core/data_engine.h"
#include "engines/tarn/core/field_keys.h"
#include "engines/tarn/core/field_types.h"
#include "engines/tarn/core/support_locale.h"
#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/exp_token.h"
#include "engines/tarn/sql/expression_evaluator.h"
#include "engines/tarn/sql/expression_rewriter.h"
#include "engines/tarn/sql/field_data_source.h"

namespace tarn {

// --- Expression nodes ------------------------------------------------------------------------

uint8_t TExpFilterNode::Kind() const {
    return FToken->Kind;
}
uint8_t TExpFilterNode::Code() const {
    return FToken->Code;
}
bool TExpFilterNode::Optimisable() const {
    return FToken->OptimizeLevel > 0;
}
TFilterNode* TExpFilterNode::Left() const {
    // A missing operand comes back as nullptr, because NodeFor passes a null token through; the
    // same holds for Right and Argument.
    return FTree.NodeFor(FToken->Left);
}
TFilterNode* TExpFilterNode::Right() const {
    return FTree.NodeFor(FToken->Right);
}
size_t TExpFilterNode::ArgumentCount() const {
    return FToken->ArgumentCount();
}
TFilterNode* TExpFilterNode::Argument(size_t i) const {
    return FTree.NodeFor(FToken->GetArgument(i));
}
int16_t TExpFilterNode::FieldNumber() const {
    return FToken->FieldNo;
}
bool TExpFilterNode::CaseInsensitive() const {
    return FToken->CaseInsensitive;
}
int32_t TExpFilterNode::PartialLength() const {
    return FToken->PartialLength;
}
bool TExpFilterNode::IsNull() const {
    return FToken->IsNull;
}
const uint8_t* TExpFilterNode::ValueData() const {
    return FToken->Data();
}
uint32_t TExpFilterNode::ValueSize() const {
    // A negative DataSize counts as empty. Without the clamp, -1 would become 4294967295 after the
    // cast and mislead MakeKey, which uses this size to limit its copy.
    return static_cast<uint32_t>(std::max(FToken->DataSize, 0));
}

void TExpFilterNode::RefreshValue() {
    // Literal constants have no Origin and keep their value; only folded constants can go stale.
    if (FToken->Kind != tkConstant || FToken->Origin == nullptr) {
        return;
    }
    TDataCursor& cursor = FTree.Cursor();
    TExpTokenTree fresh(EvaluateToConstant(FToken, FToken->Origin, nullptr,
                                           static_cast<TFieldDataSource*>(&cursor),
                                           &ReadFieldColumn, cursor.GetLocaleID()));
    // The new value is put into the existing token instead of replacing the token, since the
    // adapters are keyed by token address and parents point to it.
    FToken->AssignValue(*fresh);
}

void TExpFilterNode::FreeTree() {
    // The tree owns this node: nothing of it may be touched after the delete.
    delete &FTree;
}

TExpFilterTree::TExpFilterTree(TDataCursor& cursor, TExpToken* root, bool ownsExpression)
    : FCursor(cursor), FRoot(root), FOwnsExpression(ownsExpression) {}

TExpFilterTree::~TExpFilterTree() {
    // The adapters in FNodes are destroyed after this body, so they briefly hold pointers to freed
    // tokens; nothing may be added to their destruction that reads the token.
    if (FOwnsExpression) {
        FreeExpTokenTree(FRoot);
    }
}

TExpFilterNode* TExpFilterTree::NodeFor(TExpToken* token) {
    if (token == nullptr) {
        return nullptr;
    }
    // The lookup inserts an empty slot for an unknown token, which is then filled through the
    // reference. Nodes are held by pointer, so an adapter's address stays valid when the map grows
    // and rehashes.
    auto& slot = FNodes[token];
    if (slot == nullptr) {
        slot = std::make_unique<TExpFilterNode>(*this, token);
    }
    return slot.get();
}

TExpToken* FilterExpression(const TFilter& filter) {
    // The cast is unchecked: it relies on expression filters being built with nodes of this
    // adapter type. TokenOf relies on the same.
    auto* node = static_cast<TExpFilterNode*>(filter.Expression());
    return node != nullptr ? node->Token() : nullptr;
}

// --- The cursor --------------------------------------------------------------------------------

namespace {

TExpToken* TokenOf(TFilterNode* node) {
    return node != nullptr ? static_cast<TExpFilterNode*>(node)->Token() : nullptr;
}

}  // namespace

int32_t TCursorFilterLink::RecordCount() {
    return FCursor.GetPhysicalRecordCount();
}

void TCursorFilterLink::Scan(TFilter& filter, TFilterNode* node, TRecordsBitmap& bitmap,
                             uint8_t parentOperator) {
    // Under an AND only the candidates already in the bitmap are visited.
    const uint8_t marker = parentOperator == filter_codes::kAnd ? 10 : 0;
    // A null node means the filter's callback decides on the records. Otherwise only the given
    // subtree is evaluated, which may be one operand of a larger expression.
    if (node == nullptr) {
        FCursor.EvaluateRecords(bitmap, nullptr, filter.Callback(), filter.CallbackData(), marker);
    } else {
        FCursor.EvaluateRecords(bitmap, TokenOf(node), nullptr, nullptr, marker);
    }
}

void TCursorFilterLink::DropDeleted(TRecordsBitmap& bitmap) {
    FCursor.RemoveDeletedRecords(bitmap);
}

bool TCursorFilterLink::HasColumn(TFilterNode* node) {
    return ExpTokenTreeHasColumn(TokenOf(node));
}

bool TCursorFilterLink::EvaluateConstant(TFilterNode* node) {
    TExpToken* token = TokenOf(node);
    // The result is written into the token itself and read back from there as a 16-bit Boolean.
    // NULL counts as false. The node must not be null.
    EvaluateExpression(token, nullptr, static_cast<TFieldDataSource*>(&FCursor), &ReadFieldColumn,
                       FCursor.GetLocaleID());
    return !token->IsNull && token->Get<int16_t>() != 0;
}

bool TCursorFilterLink::IsCaseFunctionOfColumn(TFilterNode* node) {
    // The qualifier is required: inside the class the plain name finds this member, which hides
    // the free function. The same applies to IsTextSearchFunction.
    return tarn::IsCaseFunctionOfColumn(TokenOf(node));
}

bool TCursorFilterLink::IsTextSearchFunction(TFilterNode* node) {
    return tarn::IsTextSearchFunction(TokenOf(node));
}

bool TCursorFilterLink::EvaluateRecord(TFilterNode* node, int32_t recordNumber,
                                       const uint8_t* record) {
    return FCursor.EvaluateRecordFilter(record, recordNumber, nullptr, nullptr, TokenOf(node),
                                        nullptr);
}

uint8_t TCursorFilterLink::RateExpression(TFilterNode* root) {
    return FCursor.OptimizeExpression(TokenOf(root), FEstimate);
}

bool TCursorFilterLink::ReorderAndOperands(TFilterNode* root) {
    return FCursor.ReorderAndChain(TokenOf(root), FEstimate);
}

int32_t TCursorFilterLink::SaveIndexState() {
    // The memo is what RestoreIndex normally uses; the returned index number matters only when no
    // memo is left.
    FCursor.FFilterIndexMemos.push_back(FCursor.RememberIndex());
    return FCursor.IndexNumber();
}

int32_t TCursorFilterLink::SelectIndex(int16_t fieldNumber, bool caseInsensitive) {
    const int32_t previous = SaveIndexState();
    // RangeToBitmap and BetweenToBitmap take the key type from this field. RestoreIndex does not
    // reset it, so ranges must be built before another index is selected.
    FRangeField = fieldNumber;
    try {
        // Quietly: repositioning would walk the set while a filter's bitmap is being built.
        const int32_t slot = FCursor.FindIndexForField(fieldNumber, caseInsensitive, false);
        // Without a suitable index the current one stays selected, but the memo has been pushed
        // all the same, so the caller must still restore. The return value is the former index
        // number and does not tell whether one was found.
        if (slot >= 0) {
            FCursor.SelectIndexQuietly(static_cast<uint8_t>(slot));
        }
    } catch (...) {
        // The caller gets no number to restore with when this throws, so the memo is taken off
        // here to keep the stack balanced.
        RestoreIndex(previous);
        throw;
    }
    return previous;
}

int32_t TCursorFilterLink::SelectTextIndex() {
    const int32_t previous = SaveIndexState();
    FRangeField = 0;
    FCursor.SelectTextIndex();
    return previous;
}

void TCursorFilterLink::RestoreIndex(int32_t previous) {
    // The selection of an index for a range does not move the cursor: its position, range and
    // filtered state come back with the index.
    if (FCursor.FFilterIndexMemos.empty()) {
        // With no memo, only the order can be selected again by its number.
        FCursor.SelectIndex(static_cast<uint8_t>(previous));
        return;
    }
    const TDataCursor::TIndexMemo memo = std::move(FCursor.FFilterIndexMemos.back());
    // The entry is removed before the restore runs, so the stack is already balanced if restoring
    // throws.
    FCursor.FFilterIndexMemos.pop_back();
    FCursor.RestoreIndex(memo);
}

bool TCursorFilterLink::IsStringField(int16_t fieldNumber) {
    const TFieldDescriptor* f = FCursor.GetFieldDesc(fieldNumber);
    return f != nullptr && f->DataType == kFieldString;
}

uint16_t TCursorFilterLink::KeyLength(int16_t fieldNumber) {
    const TFieldDescriptor* f = FCursor.GetFieldDesc(fieldNumber);
    return f == nullptr ? 0 : FieldKeyLength(*f);
}

std::vector<uint8_t> TCursorFilterLink::MakeKey(int16_t fieldNumber, const TFilterNode& value) {
    const TFieldDescriptor* f = FCursor.GetFieldDesc(fieldNumber);
    if (f == nullptr) {
        return {};
    }
    // The stored form of the value, then its key bytes (without the presence byte).
    std::vector<uint8_t> stored(std::max<size_t>(f->DataSize, 1), 0);
    // Short values are padded with zeros and long ones cut: for a 10-byte field, a 4-byte value
    // leaves 6 zero bytes. The buffer has at least one byte even for a field of size 0.
    std::memcpy(stored.data(), value.ValueData(),
                std::min<size_t>(stored.size(), value.ValueSize()));
    std::vector<uint8_t> key(static_cast<size_t>(FieldKeyLength(*f)) + 1, 0);
    // The case flag is the cursor's current one, so the key must be made while the index it will
    // be compared with is selected.
    FieldValueToKey(*f, stored.data(), key.data(), FCursor.GetLocaleID(),
                    FCursor.FIndexCaseInsensitive);
    // FieldValueToKey writes the presence byte first; RangeKey adds its own later, so keeping this
    // one would shift the key by a byte.
    key.erase(key.begin());
    return key;
}

std::vector<uint8_t> TCursorFilterLink::RangeKey(const std::vector<uint8_t>* value) const {
    std::vector<uint8_t> key(kMaxKeySize, 0);
    if (value != nullptr) {
        // The bytes 41 42 become 01 41 42 00 and so on, while NULL stays all zeros. An empty value
        // still gets the 1, which keeps it distinct from NULL.
        key[0] = 1;
        std::copy_n(value->begin(), std::min(value->size(), key.size() - 1), key.begin() + 1);
    }
    return key;
}

void TCursorFilterLink::RangeToBitmap(uint8_t op, const std::vector<uint8_t>* key, int32_t partial,
                                      uint16_t keyLength, TRecordsBitmap& bitmap) {
    const TFieldDescriptor* f = FCursor.GetFieldDesc(FRangeField);
    // Without a descriptor for the field, the bounds are built as for string keys.
    const uint8_t type = f != nullptr ? f->DataType : kFieldString;
    std::vector<uint8_t> low(kMaxKeySize, 0);
    std::vector<uint8_t> high(kMaxKeySize, 0);
    const std::vector<uint8_t> v = RangeKey(key);
    // Both bounds are written through raw pointers, hence the full kMaxKeySize buffers. A null key
    // is also reported by its own flag, and the second value is absent because these operators
    // compare with one value.
    FCursor.BuildKeyRange(op, type, keyLength, partial, v.data(), nullptr, key == nullptr, false,
                          low.data(), high.data());
    FCursor.MarkKeyRange(low.data(), high.data(), bitmap);
}

bool TCursorFilterLink::PrefixRangeIsExact() {
    return FCursor.GetLocaleID() == 0;
}

void TCursorFilterLink::BetweenToBitmap(const std::vector<uint8_t>* lower,
                                        const std::vector<uint8_t>* upper, uint16_t keyLength,
                                        TRecordsBitmap& bitmap) {
    const TFieldDescriptor* f = FCursor.GetFieldDesc(FRangeField);
    const uint8_t type = f != nullptr ? f->DataType : kFieldString;
    std::vector<uint8_t> low(kMaxKeySize, 0);
    std::vector<uint8_t> high(kMaxKeySize, 0);
    const std::vector<uint8_t> a = RangeKey(lower);
    const std::vector<uint8_t> b = RangeKey(upper);
    // The NULL flag is set only when both limits are missing. A single missing limit goes in as an
    // all-zero key, whose presence byte is 0.
    FCursor.BuildKeyRange(filter_codes::kBetween, type, keyLength, 0, a.data(), b.data(),
                          lower == nullptr && upper == nullptr, false, low.data(), high.data());
    FCursor.MarkKeyRange(low.data(), high.data(), bitmap);
}

std::vector<std::string> TCursorFilterLink::TextIndexWords(const std::string& text) {
    // The parameters are fetched before the space and include characters are read for the parser.
    FCursor.GetTextIndexParams();
    std::vector<TTextIndexWord> parsed;
    Engine().ParseTextIndexWords(FCursor.TableName(), {}, true, true,
                                 FCursor.GetTextIndexSpaceChars(),
                                 FCursor.GetTextIndexIncludeChars(), parsed, text);
    std::vector<std::string> words;
    for (const TTextIndexWord& w : parsed) {
        words.push_back(w.Word);
    }
    return words;
}

bool TCursorFilterLink::IsStopWord(const std::string& word) {
    int at = 0;
    // Find also reports a position, which is not needed here.
    return FCursor.GetTextIndexStopWords().Find(word, at);
}

std::string TCursorFilterLink::UpperCase(const std::string& text) {
    return LocaleUpper(FCursor.GetLocaleID(), text);
}

void* TCursorFilterLink::UserObject() {
    // A callback must cast this pointer back to TDataCursor first; casting it straight to a base
    // such as TFieldDataSource could give a wrong address.
    return &FCursor;
}

}  // namespace tarn
