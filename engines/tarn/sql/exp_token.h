#pragma once
// Expression trees of the Tarn engine: the node `TExpToken`, its value storage, and the tree
// routines (deep copy, structural equality, freeing, the serialized wire form, the renumbering
// of node kinds for old peers, the display text and a few searches).
//
// Every expression of the engine is such a tree: filter expressions of table cursors, every
// expression and condition of an SQL statement, and the condition trees that record searches
// and ranges build. The parser makes trees, the verifier types them, the evaluator computes
// them, the rewriting routines transform them, and the cursor's filter code optimizes them.
//
// Ownership: a node owns its `Left`, `Right` and `Arguments` (raw pointers, freed only by
// `FreeExpTokenTree`, which walks the whole tree); every other link (`Parent`, `Origin`,
// `SourceTable`, `Query`, `CustomFunction`) is borrowed. `TExpToken`'s destructor frees the
// node's own storage and never its operands, because `TExpToken::Assign` copies operand links
// shallowly (a node and its assigned copy may share operands until one of them is re-linked).
// Callers that hold a whole tree use `TExpTokenTree` (a unique_ptr whose deleter is
// `FreeExpTokenTree`).
//
// Threads: a tree is used by one thread at a time (its owner's); nothing here locks.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tarn/core/field_types.h"

namespace tarn {

class TExpressionHost;
struct TCustomFunctionDecl;

// Node kinds (`TExpToken::Kind`).
constexpr uint8_t tkUnary = 1;          // Left = operand
constexpr uint8_t tkBinary = 2;         // Left, Right
constexpr uint8_t tkStringCompare = 3;  // Left column side, Right constant; codes = and <>
constexpr uint8_t tkListPredicate = 4;  // Arguments: tested value, then the other operands
constexpr uint8_t tkColumn = 5;         // ColumnName, TableName; also an IN sub-query holder
constexpr uint8_t tkConstant = 6;       // value in Data
constexpr uint8_t tkReserved = 7;       // only ever read from old peers
constexpr uint8_t tkFunction = 8;       // Arguments

// Value types (`DataType`): the field type codes of the table files.
constexpr uint8_t vtUnknown = 0;
constexpr uint8_t vtString = kFieldString;
constexpr uint8_t vtDate = kFieldDate;
constexpr uint8_t vtBlob = kFieldBlob;
constexpr uint8_t vtBoolean = kFieldBoolean;
constexpr uint8_t vtSmallInt = kFieldSmallInt;
constexpr uint8_t vtInteger = kFieldInteger;
constexpr uint8_t vtFloat = kFieldFloat;
constexpr uint8_t vtBcd = kFieldBCD;
constexpr uint8_t vtBytes = kFieldBytes;
constexpr uint8_t vtTime = kFieldTime;
constexpr uint8_t vtTimeStamp = kFieldTimeStamp;
constexpr uint8_t vtWord = kFieldWord;
constexpr uint8_t vtVarBytes = kFieldVarBytes;
constexpr uint8_t vtLargeInt = kFieldLargeInt;

// The width in the value buffer of a number or a boolean, 0 for any other type. Every reader of
// a value of such a type takes it from the buffer's first bytes at this width and never further
// (a copy of the node keeps the type, a conversion reads the source at its width), so bytes
// past the width need no clearing when such a value is copied in.
constexpr uint32_t FixedValueWidth(uint8_t type) {
    switch (type) {
        case vtBoolean:
        case vtSmallInt:
        case vtWord:
        case vtInteger:
        case vtLargeInt:
        case vtFloat:
            return FieldPhysicalSize(type, 0, 0);
        default:
            return 0;
    }
}

// Value subtypes (`SubType`).
constexpr uint8_t stNone = 0;
constexpr uint8_t stMoney = kSubtypeMoney;
constexpr uint8_t stMemo = kSubtypeMemo;
constexpr uint8_t stGraphic = kSubtypeGraphic;
constexpr uint8_t stAutoInc = kSubtypeAutoInc;
constexpr uint8_t stFixedChar = kSubtypeFixedChar;
constexpr uint8_t stWideChar = kSubtypeWideChar;
constexpr uint8_t stGuid = kSubtypeGuid;

// Operator and function codes (`Code`).
namespace ec {
constexpr uint8_t Equal = 3, NotEqual = 4, Greater = 5, Less = 6, GreaterEqual = 7, LessEqual = 8,
                  Not = 9, And = 10, Or = 11, Minus = 15, Plus = 16, Add = 17, Subtract = 18,
                  Multiply = 19, Divide = 20;
constexpr uint8_t Sum = 21, RunSum = 22, Count = 23, Min = 24, Max = 25, Avg = 26, StdDev = 27;
constexpr uint8_t Like = 28, In = 29, InSubQuery = 30, Upper = 31, Lower = 32, Between = 33,
                  NotBetween = 34, NotLike = 35, NotIn = 36, NotInSubQuery = 37;
constexpr uint8_t Substring = 38, Replace = 39, Pos = 40, Occurs = 41, LTrim = 42, RTrim = 43,
                  AllTrim = 44, Length = 45, Left = 46, Right = 47, Repeat = 48, Concat = 49,
                  Cast = 50;
constexpr uint8_t ExtractYear = 51, ExtractMonth = 52, ExtractWeek = 53, ExtractDay = 54,
                  ExtractDayOfWeek = 55, ExtractDayOfYear = 56, ExtractHour = 57,
                  ExtractMinute = 58, ExtractSecond = 59, ExtractMSecond = 60;
constexpr uint8_t YearsFromMSecs = 61, DaysFromMSecs = 62, HoursFromMSecs = 63, MinsFromMSecs = 64,
                  SecsFromMSecs = 65, MSecsFromMSecs = 66;
constexpr uint8_t If = 67, Coalesce = 68, IfNull = 69, Abs = 70, Round = 71, Mod = 72, ACos = 73,
                  ASin = 74, ATan = 75, ATan2 = 76, Ceiling = 77, Cos = 78, Cot = 79, Degrees = 80,
                  Exp = 81, Floor = 82, Log = 83, Log10 = 84, Pi = 85, Power = 86, Radians = 87,
                  Rand = 88, Sign = 89, Sin = 90, Sqrt = 91, Tan = 92, Truncate = 93;
constexpr uint8_t TextSearch = 94, TextOccurs = 95, LastAutoInc = 96, IdentCurrent = 97,
                  CustomFunction = 98, CurrentDate = 99, CurrentTime = 100, CurrentTimeStamp = 101,
                  CurrentGuid = 102, NullIf = 105, Case = 106, CaseWhenList = 107,
                  CaseThenList = 108, List = 109;
}  // namespace ec

// The value buffer never shrinks below this many bytes.
constexpr uint32_t kExpTokenMinBuffer = 1024;

class TExpToken {
public:
    // A node with every field zero, no arguments and a value buffer of 1024 bytes.
    TExpToken();
    // Frees the value buffer only; operands are freed by FreeExpTokenTree.
    ~TExpToken();
    TExpToken(const TExpToken&) = delete;
    TExpToken& operator=(const TExpToken&) = delete;

    std::string Text;           // source text of the token, printed by ExpTokenToText
    uint8_t Kind = 0;           // tk* constants
    uint8_t Code = 0;           // ec:: codes; 0 for columns and constants
    uint8_t OptimizeLevel = 0;  // 0 not, 1 partly, 2 fully answered from indexes
    int32_t EstimatedCount = 0;
    int64_t EstimatedCost = 0;
    int32_t Depth = 0;
    std::string ColumnName;  // at most 255 characters; "*" for a star
    int16_t FieldNo = 0;
    std::string TableName;                   // at most 255 characters
    TExpressionHost* SourceTable = nullptr;  // borrowed
    TExpressionHost* Query = nullptr;        // borrowed
    bool IsNull = false;
    bool Overflow = false;
    int32_t PartialLength = 0;
    bool CaseInsensitive = false;
    uint8_t ReservedFlag = 0;
    uint8_t DataType = vtUnknown;
    uint8_t SubType = stNone;
    int32_t DataSize = 0;
    uint8_t Scale = 0;
    int32_t Line = 0;
    int32_t Column = 0;
    TExpToken* Parent = nullptr;        // borrowed
    TExpToken* Left = nullptr;          // owned (see the header comment)
    TExpToken* Right = nullptr;         // owned
    TExpToken* Origin = nullptr;        // borrowed
    std::vector<TExpToken*> Arguments;  // owned; entries may be nil
    int32_t LeftOffset = 0;
    int32_t RightOffset = 0;
    int32_t ArgumentsOffset = 0;
    int32_t WritePos = 0;
    int32_t ReadPos = 0;
    const TCustomFunctionDecl* CustomFunction = nullptr;  // borrowed, looked up on first use

    // The value buffer.
    uint8_t* Data() { return FData.data(); }
    const uint8_t* Data() const { return FData.data(); }
    uint32_t BufferSize() const { return static_cast<uint32_t>(FData.size()); }
    // 1..1024 makes the buffer exactly 1024 bytes; above 1024 grows it (never shrinks); 0 frees
    // it. New bytes are zero.
    void SetBufferSize(uint32_t size);
    // When `size` differs from DataSize: SetBufferSize(size) and DataSize := size.
    void SetDataSize(int32_t size);
    // Zero-fills the whole value buffer.
    void ClearData();
    // Before `size` bytes of a value of `type` are copied to the start of the buffer: clears it
    // whole (ClearData), unless they cover a number or boolean at its full width
    // (FixedValueWidth), which no reader takes further than that.
    void ClearForValue(uint8_t type, uint32_t size) {
        const uint32_t width = FixedValueWidth(type);
        if (width == 0 || size < width) {
            ClearData();
        }
    }

    // Copies every attribute but Line, Column, Origin, the serialization fields and
    // CustomFunction; operand links and argument entries are copied shallowly.
    void Assign(const TExpToken& source);
    // Copies the value only: buffer, IsNull, Overflow, DataType, SubType, DataSize, Scale.
    void AssignValue(const TExpToken& source);

    // Argument n (0-based), nullptr when n is not below the argument count.
    TExpToken* GetArgument(size_t n) const;
    // Stores node at n, extending the list with nil entries up to n. Does not free a node
    // that was stored there before.
    void SetArgument(size_t n, TExpToken* node);
    size_t ArgumentCount() const { return Arguments.size(); }

    // Structural equality of this node alone (operands are not visited).
    bool SameAs(const TExpToken& other) const;

    // The value as presented to a custom function: BLOBs and texts longer than 512 characters
    // are presented as memo BLOB of size 8 (32-bit length, 32-bit reference); see
    // GetCallValue for the reference.
    uint8_t GetCallDataType() const;
    uint8_t GetCallSubType() const;
    int32_t GetCallDataSize() const;
    // Writes GetCallDataSize() bytes to dest. For a BLOB presentation the second word is a
    // 32-bit handle the custom-function layer resolves (never a pointer), see
    // TExpToken::CallValueHandle.
    void GetCallValue(uint8_t* dest, uint32_t handle = 0) const;

    // Typed access to the first bytes of the value buffer (little-endian, unaligned).
    template <class T>
    T Get() const {
        T v{};
        if (FData.size() >= sizeof(T)) {
            std::memcpy(&v, FData.data(), sizeof(T));
        }
        return v;
    }
    template <class T>
    void Set(T v) {
        if (FData.size() < sizeof(T)) {
            SetBufferSize(sizeof(T));
        }
        std::memcpy(FData.data(), &v, sizeof(T));
    }
    // The zero-terminated text of a string or BLOB value.
    std::string_view AsText() const;
    // Stores a text (no zero inside) with its terminator, growing the buffer when needed;
    // DataSize is left alone.
    void SetText(std::string_view text);

    // Serialization of one node record (see the .cpp for the layout).
    int32_t SaveToBuffer(std::vector<uint8_t>& buffer, int32_t position);
    int32_t LoadFromBuffer(std::span<const uint8_t> buffer, int32_t position);
    // Size in bytes of this node's record.
    int32_t RecordSize() const;

private:
    std::vector<uint8_t> FData;
};

// Frees the tree under `tree` (operands, arguments, then the node) and sets it to nullptr.
void FreeExpTokenTree(TExpToken*& tree);

struct TExpTokenTreeDeleter {
    void operator()(TExpToken* tree) const { FreeExpTokenTree(tree); }
};
// A whole tree held by its owner.
using TExpTokenTree = std::unique_ptr<TExpToken, TExpTokenTreeDeleter>;

// Deep copy; nullptr for nullptr. Parent links of the copy still point into the source tree;
// Line and Column are 0.
TExpToken* CopyExpTokenTree(const TExpToken* tree);
bool SameExpTokenTree(const TExpToken* a, const TExpToken* b);
// Whether two trees are equal but for the values of their constants (null or not, size and
// bytes); a constant's kind, type, subtype and scale must still agree.
bool SameExpTokenShape(const TExpToken* a, const TExpToken* b);
// For trees of the same shape: each constant of `target` takes the value of its counterpart in
// `source` (TExpToken::AssignValue) and loses its Origin, so that nothing evaluates it again.
void AssignExpTokenConstants(TExpToken* target, const TExpToken* source);

// Serializes the tree into buffer (grown as needed, new bytes zero, never shrunk) and returns
// the number of bytes; 0 and no change for nullptr.
uint32_t SaveExpTokenTree(TExpToken* tree, std::vector<uint8_t>& buffer);
// Builds a new tree from buffer and returns the number of bytes read; 0 and tree unchanged for
// an empty buffer. Raises TARN_UNCOMPRESS (15002) for a cut or malformed buffer; the nodes made
// so far are freed first and tree is left nullptr.
uint32_t LoadExpTokenTree(std::span<const uint8_t> buffer, TExpToken*& tree);

// Kind renumbering for peers of engine version 4.05 (40500) and older.
void ExpTokenTreeToOldKinds(TExpToken* tree);
void ExpTokenTreeFromOldKinds(TExpToken* tree);
constexpr uint32_t kOldKindsMaxVersion = 40500;

TExpToken* FirstColumnToken(TExpToken* tree);
TExpToken* LastPositionToken(TExpToken* tree);
// 21..27 and 109 for the aggregate names (without case), else 0.
uint8_t AggregateFunctionCode(std::string_view name);
bool IsAggregateCode(uint8_t code);
bool IsCaseFunction(const TExpToken* node);
bool IsCaseFunctionOfColumn(const TExpToken* node);
bool IsTextSearchFunction(const TExpToken* node);
// The display text of a tree (plan texts, names of hidden aggregate result fields).
std::string ExpTokenToText(const TExpToken* tree);

// A new boolean constant TRUE (Text "TRUE", size 2, value 1); owned by the caller.
TExpToken* NewTrueConstant();

// Frees the block and sets p to nullptr (also when freeing raises).
void FreeMemAndNil(void*& p);

// Raises platform::EConvertError with the 8-bit format text (code page 1252) whose "%s"
// placeholders take the arguments in order ("%%" is a percent sign).
[[noreturn]] void RaiseConvertError(std::string_view format,
                                    std::initializer_list<std::string_view> args);

}  // namespace tarn
