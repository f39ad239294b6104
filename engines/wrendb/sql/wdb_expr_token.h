#pragma once
// `TWDBExprToken`: the one node class of every SQL parse tree of the engine.
//
// The parser builds trees of these nodes; the validator annotates the same nodes with data types
// and bindings, the filter optimizer with scan estimates, the SQL text builder prints them back
// and the evaluator runs them. `Kind` and `SubKind` (codes in wdb_expr_codes.h) decide what the
// other fields and the items mean.
//
// Ownership: a node owns `Left`, `Right`, every item, `Value` and a spare holder; `Parent`,
// `Reference`, `JoinedTable` and `CopiedFrom` are plain links. Destroying a node frees only its
// `Value` and spare holder: a whole tree is freed with FreeTree (or held in a TWDBExprTokenPtr,
// whose deleter calls it).
// Every operation that links a child (SetLeft, SetRight, AddItem, InsertItem, SetItem) sets the
// child's `Parent`. Not thread-safe: a tree belongs to one session at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/wrendb/foundation/wdb_data_type.h"
#include "engines/wrendb/sql/wdb_bound_object.h"

namespace wrendb {

class TWDBExprToken;

// Frees a whole tree (FreeTree); the owning handle of grammar routines and callers.
struct TWDBExprTokenTreeDeleter {
    void operator()(TWDBExprToken* token) const noexcept;
};
using TWDBExprTokenPtr = std::unique_ptr<TWDBExprToken, TWDBExprTokenTreeDeleter>;

class TWDBExprToken {
public:
    // A node with every field zero, empty texts and Number -1.
    TWDBExprToken();
    TWDBExprToken(uint8_t kind, uint16_t subKind);
    // Frees Value only; children and items are freed by FreeTree.
    virtual ~TWDBExprToken();

    TWDBExprToken(const TWDBExprToken&) = delete;
    TWDBExprToken& operator=(const TWDBExprToken&) = delete;

    // Virtual constructor: a new empty node of this node's class.
    virtual TWDBExprToken* Create() const;
    // Instance size, 2 bytes a character of the seven strings, the children's and items' sizes,
    // 4 bytes a capacity slot, and the value's size.
    virtual int64_t GetMemorySize() const;
    // Copies every attribute (Parent, Reference, JoinedTable and Filter included). With
    // withChildren the source's left, right and item nodes themselves are attached here (their
    // Parent now points here; the caller decides which side keeps owning them); without it left
    // and right are cleared, the item count is the source's and every slot is empty. CopiedFrom
    // becomes the source. Value is not copied.
    virtual void Assign(const TWDBExprToken& source, bool withChildren);
    // Equal Kind, SubKind, Options, DataType, SubType, Length, Scale, Collation, PartialLength,
    // and equal DatabaseName, QualifierName, Alias, Name ignoring case; for constants with
    // compareConstantText also equal Text.
    virtual bool IsSameToken(const TWDBExprToken& other, bool compareConstantText) const;

    // --- attributes -------------------------------------------------------------------------
    const std::u16string& Text() const { return FText; }
    void SetText(std::u16string text) { FText = std::move(text); }
    uint8_t Kind() const { return FKind; }
    void SetKind(uint8_t kind) { FKind = kind; }
    uint16_t SubKind() const { return FSubKind; }
    void SetSubKind(uint16_t subKind) { FSubKind = subKind; }
    int32_t Options() const { return FOptions; }
    void SetOptions(int32_t options) { FOptions = options; }

    int32_t DataType() const { return FDataType; }
    int32_t SubType() const { return FSubType; }
    int32_t Length() const { return FLength; }
    int32_t Scale() const { return FScale; }
    int32_t Collation() const { return FCollation; }
    // Each does nothing when the value is unchanged, else applies the foundation's type rules
    // so that attributes the type does not allow are reset.
    void SetDataType(int32_t code);
    void SetTypeQualifier(int32_t qualifier);
    void SetLength(int32_t length);
    void SetScale(int32_t scale);
    void SetCollation(int32_t collation) { FCollation = collation; }
    // Sets the three fields as given, without the type rules: literals keep the length of their
    // text whatever their type.
    void SetLiteralType(int32_t dataType, int32_t subType, int32_t length);
    // Copies DataType, SubType, Length, Scale, Collation; a dynamic parameter declaration
    // taking a variable-length Char or Byte type gets length 0.
    void AssignDataType(const TWDBExprToken& source);
    // A Char node with a fixed or GUID sub-type becomes variable-length.
    void MakeVariableLength();
    bool GetCaseInsensitive() const { return (FCollation & (1 << 20)) != 0; }
    void SetCaseInsensitive(bool flag) { SetCollationBit(20, flag); }
    void SetAccentInsensitive(bool flag) { SetCollationBit(21, flag); }
    void SetKanaInsensitive(bool flag) { SetCollationBit(22, flag); }
    void SetWidthInsensitive(bool flag) { SetCollationBit(23, flag); }
    // Kind 14, no data type and Text "NULL" ignoring case.
    bool IsNullConstant() const;

    int32_t PartialLength() const { return FPartialLength; }
    void SetPartialLength(int32_t n) { FPartialLength = n; }
    int32_t ScanKind() const { return FScanKind; }
    void SetScanKind(int32_t n) { FScanKind = n; }
    int32_t ScanEliminated() const { return FScanEliminated; }
    void SetScanEliminated(int32_t n) { FScanEliminated = n; }
    int32_t RowCount() const { return FRowCount; }
    void SetRowCount(int32_t n) { FRowCount = n; }
    int64_t EstimatedCost() const { return FEstimatedCost; }
    void SetEstimatedCost(int64_t n) { FEstimatedCost = n; }
    const std::u16string& ScanText() const { return FScanText; }
    void SetScanText(std::u16string text) { FScanText = std::move(text); }
    const std::u16string& HintColumns() const { return FHintColumns; }
    void SetHintColumns(std::u16string text) { FHintColumns = std::move(text); }
    int32_t AnalysisState() const { return FAnalysisState; }
    void SetAnalysisState(int32_t n) { FAnalysisState = n; }
    int32_t ConditionDepth() const { return FConditionDepth; }
    void SetConditionDepth(int32_t n) { FConditionDepth = n; }
    bool Parenthesized() const { return FParenthesized; }
    void SetParenthesized(bool flag) { FParenthesized = flag; }

    int32_t Line() const { return FLine; }
    void SetLine(int32_t n) { FLine = n; }
    int32_t Column() const { return FColumn; }
    void SetColumn(int32_t n) { FColumn = n; }
    int32_t Position() const { return FPosition; }
    void SetPosition(int32_t n) { FPosition = n; }
    // Copies Line, Column, Position.
    void AssignPosition(const TWDBExprToken& source);
    bool Breakpoint() const { return FBreakpoint; }
    void SetBreakpoint(bool flag) { FBreakpoint = flag; }

    const std::u16string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(std::u16string name) { FDatabaseName = std::move(name); }
    const std::u16string& QualifierName() const { return FQualifierName; }
    void SetQualifierName(std::u16string name) { FQualifierName = std::move(name); }
    const std::u16string& Name() const { return FName; }
    void SetName(std::u16string name) { FName = std::move(name); }
    const std::u16string& Alias() const { return FAlias; }
    void SetAlias(std::u16string alias) { FAlias = std::move(alias); }
    int32_t Number() const { return FNumber; }
    void SetNumber(int32_t n) { FNumber = n; }
    bool Hidden() const { return FHidden; }
    void SetHidden(bool flag) { FHidden = flag; }

    // --- links (not owned) ------------------------------------------------------------------
    TWDBExprToken* Reference() const { return FReference; }
    void SetReference(TWDBExprToken* token) { FReference = token; }
    TWDBExprToken* JoinedTable() const { return FJoinedTable; }
    void SetJoinedTable(TWDBExprToken* token) { FJoinedTable = token; }
    TWDBExprToken* Parent() const { return FParent; }
    void SetParent(TWDBExprToken* token) { FParent = token; }
    const TWDBExprToken* CopiedFrom() const { return FCopiedFrom; }
    void SetCopiedFrom(const TWDBExprToken* token) { FCopiedFrom = token; }
    uint32_t Filter() const { return FFilter; }
    void SetFilter(uint32_t handle) { FFilter = handle; }

    // --- children (owned) -------------------------------------------------------------------
    TWDBExprToken* Left() const { return FLeft; }
    TWDBExprToken* Right() const { return FRight; }
    // Store the operand (which may be null) and set its Parent. The old operand is not freed.
    void SetLeft(TWDBExprToken* node);
    void SetRight(TWDBExprToken* node);

    int32_t ItemCount() const { return FItemCount; }
    int32_t ItemCapacity() const { return static_cast<int32_t>(FItems.size()); }
    // The item at index (0 <= index < ItemCount); an empty slot gives null.
    TWDBExprToken* Item(int32_t index) const { return FItems[index]; }
    // Sets ItemCount and grows the capacity; slots beyond a shrunk count are cleared (their
    // nodes are not freed).
    void SetItemCount(int32_t n);
    // Capacity grows to n rounded up to a multiple of 8; it never shrinks.
    void EnsureCapacity(int32_t n);
    // Place the node (which may be null) and set its Parent. InsertItem shifts the following
    // items up; SetItem replaces the slot without freeing its old node.
    void AddItem(TWDBExprToken* node);
    void InsertItem(int32_t index, TWDBExprToken* node);
    void SetItem(int32_t index, TWDBExprToken* node);
    // Shifts the following items down and clears the last slot; the removed node is not freed.
    void DeleteItem(int32_t index);

    // --- bound value (owned) ----------------------------------------------------------------
    TWDBBoundObject* Value() const { return FValue.get(); }
    // The bound object as a value (its AsValue, kept at binding: the evaluator asks for it at
    // every node it evaluates), or nullptr.
    TWDBValue* BoundValue() const { return FBoundValue; }
    void SetValue(std::unique_ptr<TWDBBoundObject> value) {
        FValue = std::move(value);
        FBoundValue = FValue != nullptr ? FValue->AsValue() : nullptr;
    }
    std::unique_ptr<TWDBBoundObject> ExtractValue() {
        FBoundValue = nullptr;
        return std::move(FValue);
    }
    // A holder set aside for a later binding of this node (owned; never copied, freed with the
    // node): a routine's variable keeps the one its last activation ended with.
    std::unique_ptr<TWDBBoundObject> TakeSpareValue() { return std::move(FSpareValue); }
    void SetSpareValue(std::unique_ptr<TWDBBoundObject> value) { FSpareValue = std::move(value); }

private:
    void SetCollationBit(int bit, bool flag);
    TWDBTypeInfo TypeInfo() const;
    void TakeTypeInfo(const TWDBTypeInfo& info);

    std::u16string FText;
    uint8_t FKind = 0;
    uint16_t FSubKind = 0;
    int32_t FOptions = 0;
    int32_t FDataType = 0;
    int32_t FSubType = 0;
    int32_t FLength = 0;
    int32_t FScale = 0;
    int32_t FCollation = 0;
    int32_t FPartialLength = 0;
    int32_t FScanKind = 0;
    int32_t FScanEliminated = 0;
    int32_t FRowCount = 0;
    int64_t FEstimatedCost = 0;
    std::u16string FScanText;
    std::u16string FHintColumns;
    int32_t FAnalysisState = 0;
    int32_t FConditionDepth = 0;
    bool FParenthesized = false;
    int32_t FLine = 0;
    int32_t FColumn = 0;
    int32_t FPosition = 0;
    bool FBreakpoint = false;
    std::u16string FDatabaseName;
    std::u16string FQualifierName;
    TWDBExprToken* FReference = nullptr;
    TWDBExprToken* FJoinedTable = nullptr;
    std::u16string FName;
    std::u16string FAlias;
    int32_t FNumber = -1;
    bool FHidden = false;
    TWDBExprToken* FParent = nullptr;
    TWDBExprToken* FLeft = nullptr;
    TWDBExprToken* FRight = nullptr;
    int32_t FItemCount = 0;
    std::vector<TWDBExprToken*> FItems;  // size() is the capacity
    std::unique_ptr<TWDBBoundObject> FValue;
    TWDBValue* FBoundValue = nullptr;
    std::unique_ptr<TWDBBoundObject> FSpareValue;
    uint32_t FFilter = 0;
    const TWDBExprToken* FCopiedFrom = nullptr;
};

// --- tree operations --------------------------------------------------------------------------

// Null stays null; otherwise CloneTree, then RebindCopiedReferences on the copy. The caller owns
// the copy.
TWDBExprTokenPtr CopyTree(const TWDBExprToken* node);
// A new node Assign'ed from node without children, then clones of Left, Right and every item
// (empty items stay empty); each clone's CopiedFrom is its source.
TWDBExprTokenPtr CloneTree(const TWDBExprToken* node);
// At every select-list column and table reference of the copy that has an enclosing query,
// redirects the nodes of that query still pointing at the source node to the copy.
void RebindCopiedReferences(TWDBExprToken* root);
// A node under node whose Reference (or JoinedTable) is oldToken gets newToken.
void ReplaceReferences(TWDBExprToken* node, const TWDBExprToken* oldToken, TWDBExprToken* newToken);
// Same shape and IsSameToken(b, true) on every node pair; two nulls are the same.
bool SameTree(const TWDBExprToken* a, const TWDBExprToken* b);
// Clears the variable, then frees the subtree (left, right, items, then the node). Iterative,
// so a deep tree cannot exhaust the stack.
void FreeTree(TWDBExprToken*& node);
// The depth of the tree (a single node has depth 1), computed without recursion.
int32_t TreeDepth(const TWDBExprToken* node);

}  // namespace wrendb
