/*
 * Implements the node of an expression tree and the operations on whole trees: copying, comparing,
 * freeing, saving to bytes, loading, searching and printing. A node keeps its value as raw bytes
 * in FData, with DataSize saying how many of them count, and links to its children by plain
 * pointers that the tree functions own and free. Saving and loading work in two layers, where the
 * node methods handle one record and the subtree functions decide where each record goes. The
 * comparison by shape and the assignment of constants form a pair: the first must accept two trees
 * before the second copies values between them.
 */
#include "engines/tarn/sql/exp_token.h"

// Design notes: the serialized tree
//
// A node record is 19 pieces; each piece is a 32-bit little-endian length L followed by L
// bytes:
//
//   #   CONTENT                          L
//   1   Text (no terminator)             length of Text
//   2   Kind                             1
//   3   Code                             1
//   4   OptimizeLevel                    1
//   5   ColumnName characters            0..255
//   6   FieldNo (signed 16-bit)          2
//   7   DataSize (signed 32-bit)         4
//   8   the first DataSize bytes of Data DataSize
//   9   IsNull                           1
//   10  PartialLength (signed 32-bit)    4
//   11  CaseInsensitive                  1
//   12  ReservedFlag                     1
//   13  DataType                         1
//   14  SubType                          1
//   15  Scale                            1
//   16  LeftOffset                       4
//   17  RightOffset                      4
//   18  argument count                   4
//   19  ArgumentsOffset                  4
//
// so a record is 111 bytes plus the lengths of Text, ColumnName and the value. A tree is
// written in pre-order from position 0: the node's record, its left subtree, its right subtree,
// then each argument subtree. The offsets are the start positions of the left subtree, the
// right subtree and the first argument (0 when absent); the reader uses them only as presence
// marks and never seeks.
//
// Invariants of the reader (hostile peers send these bytes):
//  1. Every piece length is checked against its field (1, 2 or 4 bytes, at most 255 name
//     characters, exactly DataSize value bytes, DataSize not negative) and against the bytes
//     that remain, before anything is copied.
//  2. An argument count is capped by the bytes that remain (each argument needs at least one
//     111-byte record) before the argument list is allocated.
//  3. Nesting is capped (kMaxLoadDepth), so a crafted chain cannot exhaust the stack.
// Any violation raises TARN_UNCOMPRESS (15002), the code the session's reply reader raises for
// a message that ends early.

#include <algorithm>
#include <cstdlib>

#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/core/tarn_engine_error.h"
#include "platform/base/exception.h"
#include "platform/text/code_page.h"

namespace tarn {

namespace {

// Nineteen 4-byte lengths make 76 bytes and the fixed-size contents 35, hence 111. RecordSize and
// the argument cap in LoadFromBuffer both rest on this number, so a piece added to the record must
// be added here, in the writer and in the reader together.
constexpr int32_t kFixedRecordSize =
    19 * 4 + 1 + 1 + 1 + 2 + 4 + 1 + 4 + 1 + 1 + 1 + 1 + 1 + 4 + 4 + 4 + 4;
static_assert(kFixedRecordSize == 111);
// The root is loaded at depth 0, so a node at depth 512 is still accepted and one at 513 is
// refused.
constexpr int kMaxLoadDepth = 512;

[[noreturn]] void RaiseDamaged() {
    RaiseError(TARN_UNCOMPRESS);
}

// Only ever grows the buffer and fills the new bytes with zero. SaveSubtree relies on this:
// children are written first, and the gap left before them is filled when their parent's record is
// written.
void EnsureSize(std::vector<uint8_t>& buffer, size_t end) {
    if (buffer.size() < end) {
        buffer.resize(end, 0);
    }
}

// The length is written byte by byte, so the result does not depend on the byte order of the
// machine. On return pos stands just past the content, where the next piece starts.
void PutPiece(std::vector<uint8_t>& buffer, int32_t& pos, const void* data, uint32_t length) {
    EnsureSize(buffer, static_cast<size_t>(pos) + 4 + length);
    uint8_t* p = buffer.data() + pos;
    p[0] = static_cast<uint8_t>(length);
    p[1] = static_cast<uint8_t>(length >> 8);
    p[2] = static_cast<uint8_t>(length >> 16);
    p[3] = static_cast<uint8_t>(length >> 24);
    // An empty piece may come with a null data pointer, which memcpy must not be given.
    if (length > 0) {
        std::memcpy(p + 4, data, length);
    }
    pos += 4 + static_cast<int32_t>(length);
}

// Writes the value as a piece of exactly sizeof(T) bytes, lowest byte first: a uint16_t of 0x0102
// becomes the length 2 followed by 02 01. The template argument therefore fixes the format, and
// GetValue must be called with a type of the same width.
template <class T>
void PutValue(std::vector<uint8_t>& buffer, int32_t& pos, T value) {
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    }
    PutPiece(buffer, pos, bytes, sizeof(T));
}

// Reads one piece header and checks that its bytes are there.
uint32_t GetPieceLength(std::span<const uint8_t> buffer, int32_t& pos) {
    if (pos < 0 || static_cast<size_t>(pos) + 4 > buffer.size()) {
        RaiseDamaged();
    }
    const uint8_t* p = buffer.data() + pos;
    uint32_t length = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                      (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    pos += 4;
    // Comparing with the bytes that remain, instead of adding length to pos, keeps a huge length
    // from wrapping round and passing. The subtraction cannot go below zero because the check
    // above has proved that the four header bytes exist.
    if (length > buffer.size() - static_cast<size_t>(pos)) {
        RaiseDamaged();
    }
    return length;
}

template <class T>
T GetValue(std::span<const uint8_t> buffer, int32_t& pos) {
    // A piece of another width is refused even when it is shorter, since reading on would put
    // every later field out of step.
    if (GetPieceLength(buffer, pos) != sizeof(T)) {
        RaiseDamaged();
    }
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        v |= static_cast<uint64_t>(buffer[pos + i]) << (8 * i);
    }
    pos += sizeof(T);
    return static_cast<T>(v);
}

// maxLength is the field's own limit and comes on top of the check against the remaining bytes. A
// text over the limit raises an error and is not cut.
std::string GetTextPiece(std::span<const uint8_t> buffer, int32_t& pos, uint32_t maxLength) {
    uint32_t length = GetPieceLength(buffer, pos);
    if (length > maxLength) {
        RaiseDamaged();
    }
    std::string s(reinterpret_cast<const char*>(buffer.data() + pos), length);
    pos += static_cast<int32_t>(length);
    return s;
}

}  // namespace

// The buffer starts at the minimum size and zeroed, so a new node can take a small value before
// any size is set.
TExpToken::TExpToken() : FData(kExpTokenMinBuffer, 0) {}

// Frees the node alone. Left, Right and Arguments are plain pointers, so a whole tree must go
// through FreeExpTokenTree or its children leak.
TExpToken::~TExpToken() = default;

// Zero releases the memory, a size up to the minimum brings the buffer back to exactly the
// minimum, and a larger size only grows it. A request between the minimum and the current size
// changes nothing, so FData may be longer than the value and its length must not be taken for
// DataSize.
void TExpToken::SetBufferSize(uint32_t size) {
    if (size == 0) {
        FData.clear();
        FData.shrink_to_fit();
    } else if (size <= kExpTokenMinBuffer) {
        FData.resize(kExpTokenMinBuffer, 0);
        FData.shrink_to_fit();
    } else if (size > FData.size()) {
        FData.resize(size, 0);
    }
}

// Does nothing when the size is unchanged, even if the buffer is shorter than that size;
// SaveToBuffer and LoadFromBuffer check the buffer themselves for this reason. A negative size
// empties the buffer but is stored as given, which is why readers of DataSize clamp it at 0.
[[gnu::hot]] void TExpToken::SetDataSize(int32_t size) {
    if (size != DataSize) {
        SetBufferSize(static_cast<uint32_t>(std::max(size, 0)));
        DataSize = size;
    }
}

// Zeroes the bytes in place; the buffer length, DataSize and IsNull stay as they are.
void TExpToken::ClearData() {
    std::fill(FData.begin(), FData.end(), 0);
}

// A shallow copy: afterwards both nodes point to the same children, so freeing both as trees would
// free those children twice. CopyExpTokenTree cuts the links right after the call. Line, Column,
// Origin and the save offsets are not carried over.
void TExpToken::Assign(const TExpToken& source) {
    Text = source.Text;
    Kind = source.Kind;
    Code = source.Code;
    OptimizeLevel = source.OptimizeLevel;
    EstimatedCount = source.EstimatedCount;
    EstimatedCost = source.EstimatedCost;
    Depth = source.Depth;
    ColumnName = source.ColumnName;
    FieldNo = source.FieldNo;
    TableName = source.TableName;
    SourceTable = source.SourceTable;
    Query = source.Query;
    FData = source.FData;
    IsNull = source.IsNull;
    Overflow = source.Overflow;
    PartialLength = source.PartialLength;
    CaseInsensitive = source.CaseInsensitive;
    ReservedFlag = source.ReservedFlag;
    DataType = source.DataType;
    SubType = source.SubType;
    DataSize = source.DataSize;
    Scale = source.Scale;
    Parent = source.Parent;
    Left = source.Left;
    Right = source.Right;
    Arguments = source.Arguments;
}

// Takes over the value and its type only. Kind, Text, the column identity, the comparison flags
// and the tree links stay those of the target, so a constant can get a new value while remaining
// in its place in the tree.
void TExpToken::AssignValue(const TExpToken& source) {
    if (this == &source) {
        return;
    }
    FData = source.FData;
    IsNull = source.IsNull;
    Overflow = source.Overflow;
    DataType = source.DataType;
    SubType = source.SubType;
    DataSize = source.DataSize;
    Scale = source.Scale;
}

// An index past the end gives null, which lets ExpTokenToText print a missing argument as empty
// text.
TExpToken* TExpToken::GetArgument(size_t n) const {
    return n < Arguments.size() ? Arguments[n] : nullptr;
}

// Grows the list when needed and fills skipped places with null. A node already at the index is
// overwritten without being freed, so the caller must have dealt with it.
void TExpToken::SetArgument(size_t n, TExpToken* node) {
    if (n >= Arguments.size()) {
        Arguments.resize(n + 1, nullptr);
    }
    Arguments[n] = node;
}

// Compares this node only, not its children; SameExpTokenTree adds the recursion. Text and the
// optimizer's estimates are left out, so nodes that differ only in their spelling or cost are
// still the same.
bool TExpToken::SameAs(const TExpToken& other) const {
    if (Kind != other.Kind || Code != other.Code || !SameShortText(ColumnName, other.ColumnName) ||
        !SameShortText(TableName, other.TableName) || PartialLength != other.PartialLength ||
        CaseInsensitive != other.CaseInsensitive || ReservedFlag != other.ReservedFlag ||
        DataType != other.DataType || SubType != other.SubType || DataSize != other.DataSize ||
        Scale != other.Scale) {
        return false;
    }
    // Only a constant's value belongs to its identity; in other nodes the bytes in FData are
    // ignored.
    if (Kind == tkConstant) {
        if (IsNull != other.IsNull) {
            return false;
        }
        size_t n = static_cast<size_t>(std::max(DataSize, 0));
        // The count is held to both buffers, since either may be shorter than DataSize.
        n = std::min({n, FData.size(), other.FData.size()});
        return std::memcmp(FData.data(), other.FData.data(), n) == 0;
    }
    return true;
}

namespace {
// A string's DataSize includes its terminator, so 513 means 512 characters and stays a string,
// while 514 means 513 characters and is presented as a blob. The three type getters and
// GetCallValue all ask this one function, so the type, size and bytes they report agree.
bool PresentedAsBlob(const TExpToken& t) {
    return t.DataType == vtBlob || (t.DataType == vtString && t.DataSize - 1 > 512);
}
}  // namespace

uint8_t TExpToken::GetCallDataType() const {
    return PresentedAsBlob(*this) ? vtBlob : DataType;
}

uint8_t TExpToken::GetCallSubType() const {
    return PresentedAsBlob(*this) ? stMemo : SubType;
}

int32_t TExpToken::GetCallDataSize() const {
    // Eight bytes are the 4-byte length and the 4-byte handle that GetCallValue writes for a blob.
    return PresentedAsBlob(*this) ? 8 : DataSize;
}

// For a blob, dest receives a length and the caller's handle, not the content: a string with
// DataSize 600 gives the length 599. Otherwise the value bytes are copied. Either way dest must
// have room for GetCallDataSize bytes, and handle is ignored for values that are not blobs.
void TExpToken::GetCallValue(uint8_t* dest, uint32_t handle) const {
    if (PresentedAsBlob(*this)) {
        uint32_t length = static_cast<uint32_t>(std::max(DataSize - 1, 0));
        std::memcpy(dest, &length, 4);
        std::memcpy(dest + 4, &handle, 4);
        return;
    }
    size_t n = std::min(static_cast<size_t>(std::max(DataSize, 0)), FData.size());
    std::memcpy(dest, FData.data(), n);
}

// The text ends at the first zero byte or at the end of the buffer, so a missing terminator does
// not lead past it. The view points into FData and is valid only until the buffer is resized or
// replaced.
std::string_view TExpToken::AsText() const {
    if (FData.empty()) {
        return {};
    }
    const char* p = reinterpret_cast<const char*>(FData.data());
    return std::string_view(p, strnlen(p, FData.size()));
}

// Writes the characters and a terminator but leaves DataSize, IsNull and the type to the caller.
// The text must not be a view into this node's own buffer, because resizing may move the bytes
// before they are copied.
void TExpToken::SetText(std::string_view text) {
    SetBufferSize(static_cast<uint32_t>(text.size() + 1));
    if (FData.size() < text.size() + 1) {
        FData.resize(text.size() + 1, 0);
    }
    std::memcpy(FData.data(), text.data(), text.size());
    FData[text.size()] = 0;
}

// Must give exactly the number of bytes SaveToBuffer writes, because SaveSubtree places the first
// child at this distance. With a Text of 2 characters, a ColumnName of 2 and a DataSize of 4 it is
// 111 + 2 + 2 + 4 = 119. The cut at 255 name characters is the same in both.
int32_t TExpToken::RecordSize() const {
    return kFixedRecordSize + static_cast<int32_t>(Text.size()) +
           static_cast<int32_t>(std::min<size_t>(ColumnName.size(), 255)) + std::max(DataSize, 0);
}

// Writes this node's record only and returns the position after it. The three offsets are written
// as they stand, so SaveSubtree must have set them first.
int32_t TExpToken::SaveToBuffer(std::vector<uint8_t>& buffer, int32_t position) {
    int32_t pos = position;
    PutPiece(buffer, pos, Text.data(), static_cast<uint32_t>(Text.size()));
    PutValue<uint8_t>(buffer, pos, Kind);
    PutValue<uint8_t>(buffer, pos, Code);
    PutValue<uint8_t>(buffer, pos, OptimizeLevel);
    PutPiece(buffer, pos, ColumnName.data(),
             static_cast<uint32_t>(std::min<size_t>(ColumnName.size(), 255)));
    PutValue<uint16_t>(buffer, pos, static_cast<uint16_t>(FieldNo));
    int32_t size = std::max(DataSize, 0);
    PutValue<uint32_t>(buffer, pos, static_cast<uint32_t>(size));
    // The value piece is read straight from FData, so a buffer shorter than DataSize is filled up
    // with zeros first.
    if (FData.size() < static_cast<size_t>(size)) {
        FData.resize(size, 0);
    }
    PutPiece(buffer, pos, FData.data(), static_cast<uint32_t>(size));
    PutValue<uint8_t>(buffer, pos, IsNull ? 1 : 0);
    PutValue<uint32_t>(buffer, pos, static_cast<uint32_t>(PartialLength));
    PutValue<uint8_t>(buffer, pos, CaseInsensitive ? 1 : 0);
    PutValue<uint8_t>(buffer, pos, ReservedFlag);
    PutValue<uint8_t>(buffer, pos, DataType);
    PutValue<uint8_t>(buffer, pos, SubType);
    PutValue<uint8_t>(buffer, pos, Scale);
    PutValue<uint32_t>(buffer, pos, static_cast<uint32_t>(LeftOffset));
    PutValue<uint32_t>(buffer, pos, static_cast<uint32_t>(RightOffset));
    PutValue<uint32_t>(buffer, pos, static_cast<uint32_t>(Arguments.size()));
    PutValue<uint32_t>(buffer, pos, static_cast<uint32_t>(ArgumentsOffset));
    WritePos = pos;
    return pos;
}

// Reads one record into this node and returns the position after it. Children are not read here:
// the offsets are kept as marks and Arguments gets empty places, both of which LoadSubtree then
// works through. An error leaves the node partly filled but still fit to be freed.
int32_t TExpToken::LoadFromBuffer(std::span<const uint8_t> buffer, int32_t position) {
    int32_t pos = position;
    // Text has no limit of its own, so the buffer size is passed and only the remaining bytes
    // bound it.
    Text = GetTextPiece(buffer, pos, static_cast<uint32_t>(buffer.size()));
    Kind = GetValue<uint8_t>(buffer, pos);
    Code = GetValue<uint8_t>(buffer, pos);
    OptimizeLevel = GetValue<uint8_t>(buffer, pos);
    ColumnName = GetTextPiece(buffer, pos, 255);
    FieldNo = static_cast<int16_t>(GetValue<uint16_t>(buffer, pos));
    int32_t size = static_cast<int32_t>(GetValue<uint32_t>(buffer, pos));
    if (size < 0) {
        RaiseDamaged();
    }
    if (GetPieceLength(buffer, pos) != static_cast<uint32_t>(size)) {
        RaiseDamaged();
    }
    SetDataSize(size);
    // SetDataSize does nothing when the node already has this DataSize, so the buffer may still be
    // too short for the copy below.
    if (FData.size() < static_cast<size_t>(size)) {
        FData.resize(size, 0);
    }
    if (size > 0) {
        std::memcpy(FData.data(), buffer.data() + pos, size);
    }
    pos += size;
    IsNull = GetValue<uint8_t>(buffer, pos) != 0;
    PartialLength = static_cast<int32_t>(GetValue<uint32_t>(buffer, pos));
    CaseInsensitive = GetValue<uint8_t>(buffer, pos) != 0;
    ReservedFlag = GetValue<uint8_t>(buffer, pos);
    DataType = GetValue<uint8_t>(buffer, pos);
    SubType = GetValue<uint8_t>(buffer, pos);
    Scale = GetValue<uint8_t>(buffer, pos);
    LeftOffset = static_cast<int32_t>(GetValue<uint32_t>(buffer, pos));
    RightOffset = static_cast<int32_t>(GetValue<uint32_t>(buffer, pos));
    uint32_t count = GetValue<uint32_t>(buffer, pos);
    ArgumentsOffset = static_cast<int32_t>(GetValue<uint32_t>(buffer, pos));
    // Each argument needs a record of its own: cap the count by what is left.
    size_t remaining = buffer.size() - static_cast<size_t>(pos);
    // With 250 bytes left, 250 / 111 allows at most 2 arguments, so a count of 3 is refused before
    // any list is allocated.
    if (count > remaining / kFixedRecordSize) {
        RaiseDamaged();
    }
    Arguments.assign(count, nullptr);
    ReadPos = pos;
    return pos;
}

// Frees the children before the node and sets the caller's pointer to null through the reference,
// so calling it again on the same pointer is harmless. Null children and null arguments are
// skipped.
void FreeExpTokenTree(TExpToken*& tree) {
    if (tree == nullptr) {
        return;
    }
    FreeExpTokenTree(tree->Left);
    FreeExpTokenTree(tree->Right);
    for (auto& arg : tree->Arguments) {
        FreeExpTokenTree(arg);
    }
    delete tree;
    tree = nullptr;
}

TExpToken* CopyExpTokenTree(const TExpToken* tree) {
    if (tree == nullptr) {
        return nullptr;
    }
    TExpTokenTree copy(new TExpToken);
    copy->Assign(*tree);
    // The links copied by Assign still lead to the source's nodes. They are cleared before the
    // recursion, so that if an allocation fails there, freeing the unfinished copy cannot reach
    // the source tree.
    copy->Left = nullptr;
    copy->Right = nullptr;
    for (auto& arg : copy->Arguments) {
        arg = nullptr;
    }
    copy->Left = CopyExpTokenTree(tree->Left);
    copy->Right = CopyExpTokenTree(tree->Right);
    for (size_t i = 0; i < tree->Arguments.size(); ++i) {
        copy->Arguments[i] = CopyExpTokenTree(tree->Arguments[i]);
    }
    return copy.release();
}

// Two null trees are the same, and a null tree differs from any other. The test is on position:
// the same operands in swapped order count as different.
bool SameExpTokenTree(const TExpToken* a, const TExpToken* b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    if (!SameExpTokenTree(a->Left, b->Left) || !SameExpTokenTree(a->Right, b->Right) ||
        a->Arguments.size() != b->Arguments.size()) {
        return false;
    }
    for (size_t i = 0; i < a->Arguments.size(); ++i) {
        if (!SameExpTokenTree(a->Arguments[i], b->Arguments[i])) {
            return false;
        }
    }
    return a->SameAs(*b);
}

// Like SameExpTokenTree, except that constants need only agree in type, subtype and scale, not in
// value, null state or length. ID = 5 and ID = 70 have the same shape, and so have two strings of
// different length. RebindWhereFilter uses it to decide whether a kept filter can take new
// constants.
bool SameExpTokenShape(const TExpToken* a, const TExpToken* b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    if (a->Kind != b->Kind || a->Arguments.size() != b->Arguments.size()) {
        return false;
    }
    if (a->Kind == tkConstant) {
        return a->DataType == b->DataType && a->SubType == b->SubType && a->Scale == b->Scale &&
               a->Left == nullptr && b->Left == nullptr && a->Right == nullptr &&
               b->Right == nullptr && a->Arguments.empty();
    }
    if (!a->SameAs(*b) || !SameExpTokenShape(a->Left, b->Left) ||
        !SameExpTokenShape(a->Right, b->Right)) {
        return false;
    }
    for (size_t i = 0; i < a->Arguments.size(); ++i) {
        if (!SameExpTokenShape(a->Arguments[i], b->Arguments[i])) {
            return false;
        }
    }
    return true;
}

// Walks both trees in step and copies the value of each constant. Call it only after
// SameExpTokenShape has accepted the pair: the kind of the source node is not checked here, so
// with unlike trees a constant could take the value of some other node.
void AssignExpTokenConstants(TExpToken* target, const TExpToken* source) {
    if (target == nullptr || source == nullptr) {
        return;
    }
    if (target->Kind == tkConstant) {
        target->AssignValue(*source);
        target->Origin = nullptr;
        return;
    }
    AssignExpTokenConstants(target->Left, source->Left);
    AssignExpTokenConstants(target->Right, source->Right);
    const size_t n = std::min(target->Arguments.size(), source->Arguments.size());
    for (size_t i = 0; i < n; ++i) {
        AssignExpTokenConstants(target->Arguments[i], source->Arguments[i]);
    }
}

namespace {

// Lays out a subtree from position and returns the position after it. If the root record takes 130
// bytes and its left subtree 120, the left starts at 130 and the right at 250. No child can start
// at 0, because its parent's record comes first, so 0 is free to mean absent.
int32_t SaveSubtree(TExpToken* node, std::vector<uint8_t>& buffer, int32_t position) {
    int32_t pos = position + node->RecordSize();
    node->LeftOffset = 0;
    node->RightOffset = 0;
    node->ArgumentsOffset = 0;
    if (node->Left != nullptr) {
        node->LeftOffset = pos;
        pos = SaveSubtree(node->Left, buffer, pos);
    }
    if (node->Right != nullptr) {
        node->RightOffset = pos;
        pos = SaveSubtree(node->Right, buffer, pos);
    }
    if (!node->Arguments.empty()) {
        node->ArgumentsOffset = pos;
        for (TExpToken* arg : node->Arguments) {
            pos = SaveSubtree(arg, buffer, pos);
        }
    }
    // The record is written last because its offsets are known only once the subtrees have been
    // placed. It fills the gap of RecordSize bytes left at position.
    node->SaveToBuffer(buffer, position);
    return pos;
}

// Reads a subtree in the order SaveSubtree laid it out, each child starting where the one before
// it ended. The new node is stored in the caller's slot before its record is read, so after an
// error everything built so far hangs from the root and LoadExpTokenTree can free it.
int32_t LoadSubtree(std::span<const uint8_t> buffer, int32_t position, TExpToken*& tree,
                    int depth) {
    if (depth > kMaxLoadDepth) {
        RaiseDamaged();
    }
    tree = new TExpToken;
    int32_t pos = tree->LoadFromBuffer(buffer, position);
    if (tree->LeftOffset != 0) {
        pos = LoadSubtree(buffer, pos, tree->Left, depth + 1);
    }
    if (tree->RightOffset != 0) {
        pos = LoadSubtree(buffer, pos, tree->Right, depth + 1);
    }
    if (tree->ArgumentsOffset != 0) {
        for (size_t i = 0; i < tree->Arguments.size(); ++i) {
            TExpToken* arg = nullptr;
            try {
                pos = LoadSubtree(buffer, pos, arg, depth + 1);
            } catch (...) {
                // The argument was loaded into a local pointer, so a partly built one must be
                // attached before the error goes on, or it would be lost to the cleanup at the
                // root.
                tree->SetArgument(i, arg);
                throw;
            }
            tree->SetArgument(i, arg);
        }
    } else if (!tree->Arguments.empty()) {
        // A count without the offset that marks the arguments as present.
        RaiseDamaged();
    }
    return pos;
}

// Changes Kind in place between the current numbers and an older set; kinds not listed keep their
// number in both directions. One switch per node maps each value once, so a result that equals
// another case is not mapped again. Convert a tree exactly once each way, and turn it back before
// using functions that decide by Kind.
void RenumberKinds(TExpToken* tree, bool toOld) {
    if (tree == nullptr) {
        return;
    }
    RenumberKinds(tree->Left, toOld);
    RenumberKinds(tree->Right, toOld);
    for (TExpToken* arg : tree->Arguments) {
        RenumberKinds(arg, toOld);
    }
    if (toOld) {
        switch (tree->Kind) {
            case tkListPredicate:
                tree->Kind = 12;
                break;
            case tkColumn:
                tree->Kind = 4;
                break;
            case tkConstant:
                tree->Kind = 5;
                break;
            case tkReserved:
                tree->Kind = 6;
                break;
            case tkFunction:
                tree->Kind = 10;
                break;
            default:
                break;
        }
    } else {
        switch (tree->Kind) {
            case 12:
                tree->Kind = tkListPredicate;
                break;
            case 4:
                tree->Kind = tkColumn;
                break;
            case 5:
                tree->Kind = tkConstant;
                break;
            case 6:
                tree->Kind = tkReserved;
                break;
            case 10:
                tree->Kind = tkFunction;
                break;
            default:
                break;
        }
    }
}

// Strictly later in the source text, by line and then by column; equal positions give false.
bool Later(const TExpToken* a, const TExpToken* b) {
    return a->Line > b->Line || (a->Line == b->Line && a->Column > b->Column);
}

}  // namespace

// Writes from position 0 and returns the number of bytes used. The buffer is neither cleared nor
// shortened, so when it is reused the returned count, not its size, tells where the tree ends. A
// null tree returns 0 and leaves the buffer alone.
uint32_t SaveExpTokenTree(TExpToken* tree, std::vector<uint8_t>& buffer) {
    if (tree == nullptr) {
        return 0;
    }
    return static_cast<uint32_t>(SaveSubtree(tree, buffer, 0));
}

// Returns the number of bytes read; bytes after the tree are allowed and left to the caller. The
// caller's pointer is set only on success, so it keeps its old value on an empty buffer or an
// error, and a tree it already held is not freed.
uint32_t LoadExpTokenTree(std::span<const uint8_t> buffer, TExpToken*& tree) {
    if (buffer.empty()) {
        return 0;
    }
    TExpToken* result = nullptr;
    try {
        int32_t end = LoadSubtree(buffer, 0, result, 0);
        tree = result;
        return static_cast<uint32_t>(end);
    } catch (...) {
        FreeExpTokenTree(result);
        throw;
    }
}

void ExpTokenTreeToOldKinds(TExpToken* tree) {
    RenumberKinds(tree, true);
}

void ExpTokenTreeFromOldKinds(TExpToken* tree) {
    RenumberKinds(tree, false);
}

// Searches depth first, left before right and arguments in order, and returns the node itself,
// still owned by the tree. Null means that no column was found.
TExpToken* FirstColumnToken(TExpToken* tree) {
    if (tree == nullptr) {
        return nullptr;
    }
    switch (tree->Kind) {
        case tkUnary:
            return FirstColumnToken(tree->Left);
        case tkBinary:
        case tkStringCompare: {
            TExpToken* found = FirstColumnToken(tree->Left);
            return found != nullptr ? found : FirstColumnToken(tree->Right);
        }
        case tkListPredicate:
        case tkFunction:
            for (TExpToken* arg : tree->Arguments) {
                if (TExpToken* found = FirstColumnToken(arg)) {
                    return found;
                }
            }
            return nullptr;
        case tkColumn:
            return tree;
        default:
            return nullptr;
    }
}

TExpToken* LastPositionToken(TExpToken* tree) {
    if (tree == nullptr) {
        return nullptr;
    }
    switch (tree->Kind) {
        case tkUnary:
            return tree->Left != nullptr ? LastPositionToken(tree->Left) : tree;
        case tkBinary:
        case tkStringCompare: {
            TExpToken* left = LastPositionToken(tree->Left);
            TExpToken* right = LastPositionToken(tree->Right);
            if (right == nullptr) {
                return left != nullptr ? left : tree;
            }
            if (left != nullptr && Later(left, right)) {
                return left;
            }
            return right;
        }
        default:
            return tree;
    }
}

// Returns 0 for a name that is not an aggregate, so 0 must not be used as the code of one.
uint8_t AggregateFunctionCode(std::string_view name) {
    struct Entry {
        const char* name;
        uint8_t code;
    };
    static constexpr Entry kAggregates[] = {
        {"SUM", ec::Sum}, {"RUNSUM", ec::RunSum}, {"COUNT", ec::Count},   {"MIN", ec::Min},
        {"MAX", ec::Max}, {"AVG", ec::Avg},       {"STDDEV", ec::StdDev}, {"LIST", ec::List}};
    for (const Entry& e : kAggregates) {
        if (CompareShortText(name, e.name) == 0) {
            return e.code;
        }
    }
    return 0;
}

// List is tested by itself because it lies outside the run from Sum to StdDev. A code added inside
// that run counts as an aggregate.
bool IsAggregateCode(uint8_t code) {
    return (code >= ec::Sum && code <= ec::StdDev) || code == ec::List;
}

bool IsCaseFunction(const TExpToken* node) {
    return node != nullptr && node->Kind == tkFunction &&
           (node->Code == ec::Upper || node->Code == ec::Lower);
}

bool IsCaseFunctionOfColumn(const TExpToken* node) {
    return IsCaseFunction(node) && node->Arguments.size() == 1 && node->Arguments[0] != nullptr &&
           node->Arguments[0]->Kind == tkColumn;
}

bool IsTextSearchFunction(const TExpToken* node) {
    return node != nullptr && node->Kind == tkFunction && node->Code == ec::TextSearch;
}

// Builds the text recursively from each node's own Text and its operands; the WHERE plan prints
// its conditions with it. A null tree or a missing argument gives empty text.
std::string ExpTokenToText(const TExpToken* tree) {
    if (tree == nullptr) {
        return {};
    }
    auto arg = [tree](size_t i) { return ExpTokenToText(tree->GetArgument(i)); };
    switch (tree->Kind) {
        case tkUnary:
            if (tree->Code == ec::Not) {
                return tree->Text + " " + ExpTokenToText(tree->Left);
            }
            return tree->Text;
        case tkBinary:
        case tkStringCompare:
            return ExpTokenToText(tree->Left) + " " + tree->Text + " " +
                   ExpTokenToText(tree->Right);
        case tkListPredicate: {
            std::string s = arg(0) + " " + tree->Text;
            switch (tree->Code) {
                case ec::Like:
                case ec::NotLike:
                case ec::InSubQuery:
                case ec::NotInSubQuery:
                    for (size_t i = 1; i < tree->Arguments.size(); ++i) {
                        s += " " + arg(i);
                    }
                    break;
                case ec::In:
                case ec::NotIn:
                    // Argument 0 is the tested expression, already printed, so the list starts at
                    // 1: an IN over 1 and 2 gives ID IN (1 , 2).
                    s += " (";
                    for (size_t i = 1; i < tree->Arguments.size(); ++i) {
                        if (i > 1) {
                            s += " , ";
                        }
                        s += arg(i);
                    }
                    s += ")";
                    break;
                case ec::Between:
                case ec::NotBetween:
                    s += " " + arg(1);
                    for (size_t i = 2; i < tree->Arguments.size(); ++i) {
                        s += " AND " + arg(i);
                    }
                    break;
                default:
                    break;
            }
            return s;
        }
        case tkFunction: {
            std::string s = tree->Text + "(";
            if (tree->Code >= ec::LTrim && tree->Code <= ec::AllTrim) {
                static const char* const kWhere[] = {"LEADING", "TRAILING", "BOTH"};
                // The code's distance from LTrim picks the word, so the trim codes must stay
                // consecutive and in the order of this table.
                s += std::string(kWhere[tree->Code - ec::LTrim]) + " " + arg(0) + "," + arg(1);
            } else if (tree->Code == ec::Cast) {
                s += arg(0) + "," +
                     FieldTypeSqlText(tree->DataType, tree->SubType, tree->DataSize, tree->Scale);
            } else if (tree->Code >= ec::ExtractYear && tree->Code <= ec::ExtractMSecond) {
                static const char* const kParts[] = {"YEAR",      "MONTH",     "WEEK", "DAY",
                                                     "DAYOFWEEK", "DAYOFYEAR", "HOUR", "MINUTE",
                                                     "SECOND",    "MSECOND"};
                // The same scheme over ten codes: the first, ExtractYear, gives YEAR and the
                // tenth, ExtractMSecond, gives MSECOND. A new part needs its code and its word at
                // the same place.
                s += std::string(kParts[tree->Code - ec::ExtractYear]) + "," + arg(0);
            } else {
                for (size_t i = 0; i < tree->Arguments.size(); ++i) {
                    if (i > 0) {
                        s += ",";
                    }
                    s += arg(i);
                }
            }
            return s + ")";
        }
        default:
            return tree->Text;
    }
}

// The caller owns the new node. The value is a 16-bit 1, matching the two bytes in DataSize and
// the 16-bit read by which EvaluateScanCondition tests a result.
TExpToken* NewTrueConstant() {
    auto* t = new TExpToken;
    t->Kind = tkConstant;
    t->Text = "TRUE";
    t->DataType = vtBoolean;
    t->DataSize = 2;
    t->Set<uint16_t>(1);
    return t;
}

// The block must come from malloc or its relatives, because it goes to free. Null is accepted, and
// the caller's pointer is cleared before the memory is released.
void FreeMemAndNil(void*& p) {
    void* block = p;
    p = nullptr;
    std::free(block);
}

// Always throws. Each %s takes the next argument and %% gives one percent sign, so "%s: 5%%" with
// ab becomes "ab: 5%". A %s with no argument left disappears, surplus arguments are ignored, and
// any other percent sign, also one at the very end, is kept as it is. Inserted arguments are not
// searched for further marks.
void RaiseConvertError(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string message;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 's') {
                if (next != args.end()) {
                    message.append(*next++);
                }
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                message.push_back('%');
                ++i;
                continue;
            }
        }
        message.push_back(format[i]);
    }
    throw platform::EConvertError(platform::text::CodePageToUtf16(
        message, platform::text::kCodePageWestern, platform::text::ConversionMode::Replacing));
}

}  // namespace tarn
