/*
 * Links SQL parse nodes into trees, adjusts their type attributes, and copies, compares, measures
 * and frees whole trees. The type setters gather five attributes into one record, let a foundation
 * rule adjust it and write all five back. Copying takes two passes: the first clones the nodes and
 * records each source in CopiedFrom, the second uses that record to turn Reference and JoinedTable
 * links towards the copy. The methods that link or unlink children free nothing, so whoever
 * replaces or removes a node must still release it through FreeTree.
 */
#include "engines/wrendb/sql/wdb_expr_token.h"

#include <utility>

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_data_type.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"

namespace wrendb {

namespace {

// Type rules are applied in the Unicode character set: the parse tree carries no storage size,
// and the character set only changes sizes.
constexpr int32_t kTreeCharSet = 1;

}  // namespace

// FreeTree nulls the variable it is given, which here is only the local parameter.
void TWDBExprTokenTreeDeleter::operator()(TWDBExprToken* token) const noexcept {
    FreeTree(token);
}

TWDBExprToken::TWDBExprToken() = default;

TWDBExprToken::TWDBExprToken(uint8_t kind, uint16_t subKind) : FKind(kind), FSubKind(subKind) {}

TWDBExprToken::~TWDBExprToken() = default;

// CloneNode builds each copy through this call, so a subclass has to override it for its nodes to
// be cloned as their own class.
TWDBExprToken* TWDBExprToken::Create() const {
    return new TWDBExprToken();
}

int64_t TWDBExprToken::GetMemorySize() const {
    int64_t size = sizeof(TWDBExprToken);
    size += 2 * static_cast<int64_t>(FText.size() + FScanText.size() + FHintColumns.size() +
                                     FDatabaseName.size() + FQualifierName.size() + FName.size() +
                                     FAlias.size());
    if (FLeft != nullptr) {
        size += FLeft->GetMemorySize();
    }
    if (FRight != nullptr) {
        size += FRight->GetMemorySize();
    }
    for (int32_t i = 0; i < FItemCount; ++i) {
        if (FItems[i] != nullptr) {
            size += FItems[i]->GetMemorySize();
        }
    }
    // Counts reserved slots, not used ones: nine items added one by one occupy 16 slots and add 64
    // bytes.
    size += 4 * static_cast<int64_t>(FItems.size());
    if (FValue) {
        size += FValue->GetMemorySize();
    }
    return size;
}

// Overwrites the child links without freeing what this node held before, so attached children must
// be released or moved elsewhere first.
void TWDBExprToken::Assign(const TWDBExprToken& source, bool withChildren) {
    FText = source.FText;
    FKind = source.FKind;
    FSubKind = source.FSubKind;
    FOptions = source.FOptions;
    FDataType = source.FDataType;
    FSubType = source.FSubType;
    FLength = source.FLength;
    FScale = source.FScale;
    FCollation = source.FCollation;
    FPartialLength = source.FPartialLength;
    FScanKind = source.FScanKind;
    FScanEliminated = source.FScanEliminated;
    FRowCount = source.FRowCount;
    FEstimatedCost = source.FEstimatedCost;
    FScanText = source.FScanText;
    FHintColumns = source.FHintColumns;
    FAnalysisState = source.FAnalysisState;
    FConditionDepth = source.FConditionDepth;
    FParenthesized = source.FParenthesized;
    FLine = source.FLine;
    FColumn = source.FColumn;
    FPosition = source.FPosition;
    FBreakpoint = source.FBreakpoint;
    FDatabaseName = source.FDatabaseName;
    FQualifierName = source.FQualifierName;
    FReference = source.FReference;
    FJoinedTable = source.FJoinedTable;
    FName = source.FName;
    FAlias = source.FAlias;
    FNumber = source.FNumber;
    FHidden = source.FHidden;
    FParent = source.FParent;
    FFilter = source.FFilter;
    if (withChildren) {
        // From here both nodes list the same children. Freeing both trees in that state would
        // delete those children twice.
        SetLeft(source.FLeft);
        SetRight(source.FRight);
        FItems.assign(source.FItems.begin(), source.FItems.end());
        FItemCount = source.FItemCount;
        for (int32_t i = 0; i < FItemCount; ++i) {
            if (FItems[i] != nullptr) {
                FItems[i]->FParent = this;
            }
        }
    } else {
        FLeft = nullptr;
        FRight = nullptr;
        // Keeps as many slots as the source has, all null, so CloneNode can fill them by index
        // with SetItem, which does not grow the vector.
        FItems.assign(source.FItems.size(), nullptr);
        FItemCount = source.FItemCount;
    }
    FCopiedFrom = &source;
}

// Position, Number, Parenthesized, the scan estimates and the links are not compared, so the same
// expression found at two places in a statement can match.
bool TWDBExprToken::IsSameToken(const TWDBExprToken& other, bool compareConstantText) const {
    if (FKind != other.FKind || FSubKind != other.FSubKind || FOptions != other.FOptions ||
        FDataType != other.FDataType || FSubType != other.FSubType || FLength != other.FLength ||
        FScale != other.FScale || FCollation != other.FCollation ||
        FPartialLength != other.FPartialLength) {
        return false;
    }
    if (!EqualTextNoCase(FDatabaseName, other.FDatabaseName) ||
        !EqualTextNoCase(FQualifierName, other.FQualifierName) ||
        !EqualTextNoCase(FAlias, other.FAlias) || !EqualTextNoCase(FName, other.FName)) {
        return false;
    }
    if (FKind == tk::Constant && compareConstantText) {
        // This comparison is exact, so constants 'a' and 'A' differ although names differing only
        // in case are equal.
        return FText == other.FText;
    }
    return true;
}

TWDBTypeInfo TWDBExprToken::TypeInfo() const {
    TWDBTypeInfo info;
    info.DataType = static_cast<TWDBDataType>(FDataType);
    info.SubType = FSubType;
    info.Length = FLength;
    info.Scale = FScale;
    info.Collation = FCollation;
    return info;
}

// Writes the fields directly and takes all five, because a rule applied for one attribute may have
// changed the others.
void TWDBExprToken::TakeTypeInfo(const TWDBTypeInfo& info) {
    FDataType = static_cast<int32_t>(info.DataType);
    FSubType = info.SubType;
    FLength = info.Length;
    FScale = info.Scale;
    FCollation = info.Collation;
}

void TWDBExprToken::SetDataType(int32_t code) {
    // An unchanged code skips the rules, so a length stored by SetLiteralType survives setting the
    // same type again.
    if (code == FDataType) {
        return;
    }
    TWDBTypeInfo info = TypeInfo();
    NormalizeDataType(kTreeCharSet, static_cast<TWDBDataType>(code), info);
    TakeTypeInfo(info);
}

void TWDBExprToken::SetTypeQualifier(int32_t qualifier) {
    if (qualifier == FSubType) {
        return;
    }
    TWDBTypeInfo info = TypeInfo();
    NormalizeSubType(kTreeCharSet, qualifier, info);
    TakeTypeInfo(info);
}

void TWDBExprToken::SetLength(int32_t length) {
    if (length == FLength) {
        return;
    }
    TWDBTypeInfo info = TypeInfo();
    NormalizeLength(kTreeCharSet, length, false, info);
    TakeTypeInfo(info);
}

void TWDBExprToken::SetScale(int32_t scale) {
    if (scale == FScale) {
        return;
    }
    TWDBTypeInfo info = TypeInfo();
    NormalizeScale(scale, info);
    TakeTypeInfo(info);
}

// Scale and Collation keep whatever values the node had before.
void TWDBExprToken::SetLiteralType(int32_t dataType, int32_t subType, int32_t length) {
    FDataType = dataType;
    FSubType = subType;
    FLength = length;
}

void TWDBExprToken::AssignDataType(const TWDBExprToken& source) {
    FDataType = source.FDataType;
    FSubType = source.FSubType;
    FLength = source.FLength;
    FScale = source.FScale;
    FCollation = source.FCollation;
    // Tests the fields just copied, so the source's type decides. Other kinds of node keep the
    // source's length.
    if (FKind == tk::DynamicParameterDeclaration &&
        (FDataType == TypeCode(TWDBDataType::Char) || FDataType == TypeCode(TWDBDataType::Byte)) &&
        FSubType == 0) {
        FLength = 0;
    }
}

void TWDBExprToken::MakeVariableLength() {
    if (FDataType == TypeCode(TWDBDataType::Char) && FSubType != 0) {
        FSubType = 0;
    }
}

// Changes one flag and leaves the rest of the collation value intact; bit 20, for example, is the
// mask 0x100000.
void TWDBExprToken::SetCollationBit(int bit, bool flag) {
    if (flag) {
        FCollation |= (1 << bit);
    } else {
        FCollation &= ~(1 << bit);
    }
}

bool TWDBExprToken::IsNullConstant() const {
    // The data type test keeps a typed constant whose text happens to be NULL, such as a character
    // literal, from being taken for the null constant.
    return FKind == tk::Constant && FDataType == 0 && EqualTextNoCase(FText, u"NULL");
}

void TWDBExprToken::AssignPosition(const TWDBExprToken& source) {
    FLine = source.FLine;
    FColumn = source.FColumn;
    FPosition = source.FPosition;
}

// A child that was here before keeps its Parent link to this node until it is linked elsewhere or
// freed.
void TWDBExprToken::SetLeft(TWDBExprToken* node) {
    FLeft = node;
    if (node != nullptr) {
        node->FParent = this;
    }
}

void TWDBExprToken::SetRight(TWDBExprToken* node) {
    FRight = node;
    if (node != nullptr) {
        node->FParent = this;
    }
}

// Only adds null slots and leaves FItemCount alone. A request for 9 gives 16 slots, while a
// request for 8 gives 8.
void TWDBExprToken::EnsureCapacity(int32_t n) {
    if (n > static_cast<int32_t>(FItems.size())) {
        FItems.resize(static_cast<size_t>(RoundUpToGranularity(n, 8)), nullptr);
    }
}

void TWDBExprToken::SetItemCount(int32_t n) {
    if (n == FItemCount) {
        return;
    }
    EnsureCapacity(n);
    // Slots past the count must stay null, since a later growth within the capacity exposes them
    // as empty items. Shrinking from 5 to 3 clears slots 3 and 4.
    for (int32_t i = n; i < FItemCount; ++i) {
        FItems[i] = nullptr;
    }
    FItemCount = n;
}

void TWDBExprToken::AddItem(TWDBExprToken* node) {
    EnsureCapacity(FItemCount + 1);
    FItems[FItemCount++] = node;
    if (node != nullptr) {
        node->FParent = this;
    }
}

// The index may run from 0 to ItemCount, where the latter appends.
void TWDBExprToken::InsertItem(int32_t index, TWDBExprToken* node) {
    EnsureCapacity(FItemCount + 1);
    // Runs from the top down so that no item is overwritten before it has moved. With 3 items and
    // index 1, slot 2 goes to 3, slot 1 to 2, and slot 1 takes the node.
    for (int32_t i = FItemCount; i > index; --i) {
        FItems[i] = FItems[i - 1];
    }
    FItems[index] = node;
    ++FItemCount;
    if (node != nullptr) {
        node->FParent = this;
    }
}

// The slot must already exist, because the index is not checked and the count does not change.
void TWDBExprToken::SetItem(int32_t index, TWDBExprToken* node) {
    FItems[index] = node;
    if (node != nullptr) {
        node->FParent = this;
    }
}

// Needs at least one item and an index below ItemCount. With 4 items and index 1, slots 2 and 3
// move down, slot 3 becomes null and the count drops to 3. Fetch the node first if it is still
// needed.
void TWDBExprToken::DeleteItem(int32_t index) {
    for (int32_t i = index; i + 1 < FItemCount; ++i) {
        FItems[i] = FItems[i + 1];
    }
    FItems[FItemCount - 1] = nullptr;
    --FItemCount;
}

// --- tree operations --------------------------------------------------------------------------

namespace {

TWDBExprToken* CloneNode(const TWDBExprToken* node) {
    if (node == nullptr) {
        return nullptr;
    }
    // The owning pointer frees the partly built copy if a later allocation throws. Assign without
    // children has cleared the child links by then, so the source's nodes are not reached.
    TWDBExprTokenPtr copy(node->Create());
    copy->Assign(*node, false);
    // Assign also copied the source's Parent. The root of the copy must not point into the old
    // tree; deeper copies get their new Parent when they are linked below.
    copy->SetParent(nullptr);
    copy->SetLeft(CloneNode(node->Left()));
    copy->SetRight(CloneNode(node->Right()));
    for (int32_t i = 0; i < node->ItemCount(); ++i) {
        copy->SetItem(i, CloneNode(node->Item(i)));
    }
    return copy.release();
}

// Starts at the parent, so a query node yields the query around it and not itself. The nearest one
// wins.
TWDBExprToken* EnclosingQuery(TWDBExprToken* node) {
    for (TWDBExprToken* p = node->Parent(); p != nullptr; p = p->Parent()) {
        if (p->Kind() == tk::Query) {
            return p;
        }
    }
    return nullptr;
}

// After cloning, a column bound to table node T still points at T. When the walk reaches the copy
// of T, it redirects such links throughout the enclosing query. Links to nodes outside the copied
// tree match no copied source and keep their target.
void RebindWalk(TWDBExprToken* node) {
    if (node == nullptr) {
        return;
    }
    // The CopiedFrom test matters: a null source would match every unset link in the query and
    // bind it to this node.
    if ((node->Kind() == tk::SelectColumn || node->Kind() == tk::TableReference) &&
        node->CopiedFrom() != nullptr) {
        if (TWDBExprToken* query = EnclosingQuery(node)) {
            ReplaceReferences(query, node->CopiedFrom(), node);
        }
    }
    RebindWalk(node->Left());
    RebindWalk(node->Right());
    for (int32_t i = 0; i < node->ItemCount(); ++i) {
        RebindWalk(node->Item(i));
    }
}

}  // namespace

TWDBExprTokenPtr CloneTree(const TWDBExprToken* node) {
    return TWDBExprTokenPtr(CloneNode(node));
}

TWDBExprTokenPtr CopyTree(const TWDBExprToken* node) {
    TWDBExprTokenPtr copy = CloneTree(node);
    // Must follow the complete clone, since finding the enclosing query relies on the Parent
    // links, which are set as each clone returns.
    RebindCopiedReferences(copy.get());
    return copy;
}

void RebindCopiedReferences(TWDBExprToken* root) {
    RebindWalk(root);
}

// Matches by address, and oldToken is never dereferenced. The starting node's own links are
// replaced too.
void ReplaceReferences(TWDBExprToken* node, const TWDBExprToken* oldToken,
                       TWDBExprToken* newToken) {
    if (node == nullptr) {
        return;
    }
    if (node->Reference() == oldToken) {
        node->SetReference(newToken);
    }
    if (node->JoinedTable() == oldToken) {
        node->SetJoinedTable(newToken);
    }
    ReplaceReferences(node->Left(), oldToken, newToken);
    ReplaceReferences(node->Right(), oldToken, newToken);
    for (int32_t i = 0; i < node->ItemCount(); ++i) {
        ReplaceReferences(node->Item(i), oldToken, newToken);
    }
}

bool SameTree(const TWDBExprToken* a, const TWDBExprToken* b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    // Comparing the counts first keeps the item loop below within range for both nodes. Items are
    // compared by position, so the same items in another order do not match.
    if (a->ItemCount() != b->ItemCount() || !a->IsSameToken(*b, true)) {
        return false;
    }
    if (!SameTree(a->Left(), b->Left()) || !SameTree(a->Right(), b->Right())) {
        return false;
    }
    for (int32_t i = 0; i < a->ItemCount(); ++i) {
        if (!SameTree(a->Item(i), b->Item(i))) {
            return false;
        }
    }
    return true;
}

// Each node must be linked only once in the tree, or it would be deleted twice. A parent outside
// the subtree keeps its link unless the caller clears that slot.
void FreeTree(TWDBExprToken*& node) {
    TWDBExprToken* root = node;
    node = nullptr;
    if (root == nullptr) {
        return;
    }
    // Children are collected before their parent is deleted, so the order of deletion does not
    // matter for correctness; an explicit stack keeps deep trees off the call stack.
    std::vector<TWDBExprToken*> stack{root};
    while (!stack.empty()) {
        TWDBExprToken* current = stack.back();
        stack.pop_back();
        if (current->Left() != nullptr) {
            stack.push_back(current->Left());
        }
        if (current->Right() != nullptr) {
            stack.push_back(current->Right());
        }
        for (int32_t i = 0; i < current->ItemCount(); ++i) {
            if (current->Item(i) != nullptr) {
                stack.push_back(current->Item(i));
            }
        }
        // Its children are already on the stack, and the node is not touched again.
        delete current;
    }
}

int32_t TreeDepth(const TWDBExprToken* node) {
    if (node == nullptr) {
        return 0;
    }
    int32_t deepest = 0;
    // Each entry carries its own depth, so the visiting order does not affect the result. A root
    // whose left child has a left child gives 1, 2, 3 and returns 3.
    std::vector<std::pair<const TWDBExprToken*, int32_t>> stack{{node, 1}};
    while (!stack.empty()) {
        // Copies the entry out, because the pop and the pushes below would invalidate a reference
        // into the vector.
        auto [current, depth] = stack.back();
        stack.pop_back();
        if (depth > deepest) {
            deepest = depth;
        }
        if (current->Left() != nullptr) {
            stack.push_back({current->Left(), depth + 1});
        }
        if (current->Right() != nullptr) {
            stack.push_back({current->Right(), depth + 1});
        }
        for (int32_t i = 0; i < current->ItemCount(); ++i) {
            if (current->Item(i) != nullptr) {
                stack.push_back({current->Item(i), depth + 1});
            }
        }
    }
    return deepest;
}

}  // namespace wrendb
