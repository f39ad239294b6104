// The compile cycle of a compiled expression and its whole-tree operations.
//
// Invariants:
//  1. Compiled implies that the tree is present, except after a compile whose Parse returned no
//     tree (an empty text), which still counts as compiled.
//  2. FTextLength equals the length of FText after every operation that changes the text.
//  3. While FCompiling is set, SetCompiled returns at once: a nested compile request made by a
//     hook during parsing or validation is ignored.
//  4. A compile that raises leaves no tree and the compiled flag false.

#include "engines/wrendb/sql/wdb_compiled_expr.h"

#include <algorithm>

#include "engines/wrendb/foundation/wdb_collation.h"
#include "engines/wrendb/foundation/wdb_error_codes.h"
#include "engines/wrendb/foundation/wdb_exception.h"
#include "engines/wrendb/foundation/wdb_literals.h"
#include "engines/wrendb/foundation/wdb_memory_stream.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_codes.h"
#include "engines/wrendb/sql/wdb_expr_tree.h"

namespace wrendb {

namespace {

// Texts without their trailing CR LF pairs.
std::u16string_view WithoutTrailingLineBreaks(std::u16string_view text) {
    while (text.size() >= 2 && text.substr(text.size() - 2) == u"\r\n") {
        text.remove_suffix(2);
    }
    return text;
}

void ReleaseTree(TWDBCompiledExpr& expr, TWDBExprToken* node) {
    if (node == nullptr) {
        return;
    }
    ReleaseTree(expr, node->Left());
    ReleaseTree(expr, node->Right());
    for (int32_t i = 0; i < node->ItemCount(); ++i) {
        ReleaseTree(expr, node->Item(i));
    }
    expr.ReleaseToken(node);
}

// The position after the blanks and comments that start at pos, skipped as the lexer skips
// them between tokens (a qualifier may stand apart from its "." and name).
size_t SkipBlanksAndComments(std::u16string_view text, size_t pos) {
    while (pos < text.size()) {
        const char16_t c = text[pos];
        const char16_t next = pos + 1 < text.size() ? text[pos + 1] : u'\0';
        if (IsBlankChar(c)) {
            ++pos;
        } else if (c == u'-' && next == u'-') {
            while (pos < text.size() && !IsLineBreakChar(text[pos])) {
                ++pos;
            }
        } else if (c == u'/' && next == u'*') {
            const size_t close = text.find(u"*/", pos + 2);
            pos = close == std::u16string_view::npos ? text.size() : close + 2;
        } else {
            break;
        }
    }
    return pos;
}

// True when a name must be double-quoted to be read back as one identifier.
bool NeedsQuotes(std::u16string_view name) {
    if (name.empty() || !IsIdentStartChar(name[0])) {
        return true;
    }
    for (char16_t c : name) {
        if (!IsIdentChar(c)) {
            return true;
        }
    }
    return false;
}

std::u16string QuoteName(std::u16string_view name) {
    return QuoteString(name, u'"');
}

}  // namespace

TWDBCompiledExpr::TWDBCompiledExpr() = default;

TWDBCompiledExpr::~TWDBCompiledExpr() {
    // The tree goes with its ReleaseToken calls; a descendant that releases something there
    // clears in its own destructor, while its override is still in place.
    Clear();
}

void TWDBCompiledExpr::RaiseError(const std::u16string& text, int32_t line, int32_t column) {
    if (FErrorLine != 0) {
        line = FErrorLine;
    }
    if (FErrorColumn != 0) {
        column = FErrorColumn;
    }
    RaiseWDBErrorAt(kErrorSQL, line, column, texts::kSQL,
                    {GetExprType(), IntegerToStr(line), IntegerToStr(column), text});
}

void TWDBCompiledExpr::SetToken(TWDBExprToken* token) {
    std::u16string text = (token != nullptr && token->Parent() != nullptr)
                              ? token->Parent()->Text()
                              : std::u16string();
    TWDBExpr::SetToken(token);
    FText = std::move(text);
    FTextLength = static_cast<int32_t>(FText.size());
    FCompiled = token != nullptr;
}

int64_t TWDBCompiledExpr::GetMemorySize() const {
    return TWDBExpr::GetMemorySize() + 2 * static_cast<int64_t>(FText.size());
}

void TWDBCompiledExpr::Clear() {
    if (OwnsToken() && Token() != nullptr) {
        ReleaseTree(*this, Token());
    }
    TWDBExpr::Clear();
}

void TWDBCompiledExpr::Assign(const TWDBExpr& source, bool withTree) {
    if (!withTree && dynamic_cast<const TWDBCompiledExpr*>(&source) != nullptr) {
        // The text changes: a tree of the old text must not survive beside it.
        Clear();
    }
    TWDBExpr::Assign(source, withTree);
    if (const auto* compiled = dynamic_cast<const TWDBCompiledExpr*>(&source)) {
        FCompiled = withTree ? compiled->FCompiled : false;
        FText = compiled->FText;
        FTextLength = compiled->FTextLength;
    }
}

bool TWDBCompiledExpr::IsEqual(const TWDBExpr& other) const {
    if (TWDBExpr::IsEqual(other)) {
        return true;
    }
    const auto* compiled = dynamic_cast<const TWDBCompiledExpr*>(&other);
    if (compiled == nullptr || (FCompiled && compiled->FCompiled)) {
        return false;
    }
    return EqualTextNoCase(WithoutTrailingLineBreaks(FText),
                           WithoutTrailingLineBreaks(compiled->FText));
}

void TWDBCompiledExpr::SaveToStream(TWDBMemoryStream& stream) const {
    stream.WriteString(FText);
}

void TWDBCompiledExpr::LoadFromStream(TWDBMemoryStream& stream) {
    std::u16string text = stream.ReadString();
    if (text != FText) {
        FText = std::move(text);
        FTextLength = static_cast<int32_t>(FText.size());
        SetCompiled(false);
    }
}

std::u16string TWDBCompiledExpr::GetQueryDatabaseName(const TWDBExprToken* token) const {
    if (token == nullptr || token->Kind() != tk::ColumnReference) {
        return {};
    }
    const TWDBExprToken* table = FirstFromTable(GetEnclosingQuery(token));
    return table != nullptr ? table->DatabaseName() : std::u16string();
}

std::u16string TWDBCompiledExpr::GetQuerySchemaName(const TWDBExprToken* token) const {
    const TWDBExprToken* table =
        token != nullptr ? FirstFromTable(GetEnclosingQuery(token)) : nullptr;
    return table != nullptr ? table->QualifierName() : std::u16string();
}

std::u16string TWDBCompiledExpr::GetQueryTableName(const TWDBExprToken* token) const {
    const TWDBExprToken* table =
        token != nullptr ? FirstFromTable(GetEnclosingQuery(token)) : nullptr;
    return table != nullptr ? table->Name() : std::u16string();
}

void TWDBCompiledExpr::ResolveRowAlias(TWDBExprToken* token) {
    if (token != nullptr) {
        token->SetSubKind(0);
    }
}

void TWDBCompiledExpr::AnalyzeCondition(TWDBExprToken* token) {
    if (token == nullptr) {
        return;
    }
    token->SetScanKind(0);
    token->SetRowCount(0);
    token->SetEstimatedCost(0);
    token->SetScanText(u"");
    token->SetHintColumns(u"");
}

std::u16string TWDBCompiledExpr::BuildText(const TWDBExprToken*, bool, bool, bool) const {
    return {};
}

void TWDBCompiledExpr::SetText(const std::u16string& text) {
    if (text == FText) {
        return;
    }
    FText = text;
    FTextLength = static_cast<int32_t>(FText.size());
    Invalidate();
}

void TWDBCompiledExpr::SetCompiled(bool compiled) {
    if (FCompiling) {
        return;
    }
    FCompiling = true;
    struct TGuard {
        bool& Flag;
        ~TGuard() { Flag = false; }
    } guard{FCompiling};
    if (compiled == FCompiled) {
        return;
    }
    Clear();
    if (compiled) {
        TWDBExprTokenPtr tree = Parse();
        if (tree) {
            AdoptToken(tree.release());
            try {
                Validate();
                AfterCompile();
            } catch (...) {
                Clear();
                throw;
            }
        }
    } else {
        AfterUncompile();
    }
    FCompiled = compiled;
    // Validation completes the adopted tree in place.
    TreeChanged();
}

void TWDBCompiledExpr::RenameIdentifier(uint8_t kind, const std::u16string& oldName,
                                        const std::u16string& newName) {
    SetCompiled(true);
    // The nodes are visited children first, in tree order; the replacements are made in the
    // order of their positions in the text so that the running offset applies to every later
    // position whatever the tree order.
    std::vector<TWDBExprToken*> matches;
    struct TWalker {
        uint8_t Kind;
        const std::u16string& Name;
        std::vector<TWDBExprToken*>& Out;
        void Walk(TWDBExprToken* node) {
            if (node == nullptr) {
                return;
            }
            Walk(node->Left());
            Walk(node->Right());
            for (int32_t i = 0; i < node->ItemCount(); ++i) {
                Walk(node->Item(i));
            }
            if (node->Kind() == Kind && EqualTextNoCase(node->Name(), Name)) {
                Out.push_back(node);
            }
        }
    } walker{kind, oldName, matches};
    walker.Walk(Token());
    std::stable_sort(matches.begin(), matches.end(),
                     [](const TWDBExprToken* a, const TWDBExprToken* b) {
                         return a->Position() < b->Position();
                     });

    int32_t offset = 0;
    for (TWDBExprToken* node : matches) {
        node->SetName(newName);
        // The source text of the name: from the token's position, the qualifiers (each a name,
        // plain or double-quoted, then ".") and the name itself, with its quotes. The scan reads
        // the real text, so quoted names and doubled quotes inside them are replaced whole.
        const int32_t start = node->Position() - 1 + offset;
        if (node->Position() <= 0 || start < 0 || start >= static_cast<int32_t>(FText.size())) {
            continue;
        }
        size_t end = static_cast<size_t>(start);
        size_t lastStart = end;
        bool lastQuoted = false;
        for (;;) {
            lastStart = end;
            if (end < FText.size() && FText[end] == u'"') {
                size_t close = end + 1;
                while (close < FText.size()) {
                    if (FText[close] == u'"') {
                        if (close + 1 < FText.size() && FText[close + 1] == u'"') {
                            close += 2;
                            continue;
                        }
                        break;
                    }
                    ++close;
                }
                end = std::min(close + 1, FText.size());
                lastQuoted = true;
            } else {
                while (end < FText.size() && IsIdentChar(FText[end])) {
                    ++end;
                }
                lastQuoted = false;
            }
            // A qualifier is followed by "." and the next part of the name, with blanks or
            // comments allowed around the ".".
            const size_t dot = SkipBlanksAndComments(FText, end);
            if (dot < FText.size() && FText[dot] == u'.') {
                const size_t part = SkipBlanksAndComments(FText, dot + 1);
                if (part < FText.size() && (FText[part] == u'"' || IsIdentStartChar(FText[part]))) {
                    end = part;
                    continue;
                }
            }
            break;
        }
        // Only the last part is the name; the qualifiers keep their spelling. A node whose
        // position does not hold the old name (a derived table named by its alias) keeps the
        // text as it is.
        std::u16string_view lastPart(FText.data() + lastStart, end - lastStart);
        std::u16string lastValue = lastQuoted && lastPart.size() >= 2
                                       ? UndoubleChar(u'"', lastPart.substr(1, lastPart.size() - 2))
                                       : std::u16string(lastPart);
        if (!EqualTextNoCase(lastValue, oldName)) {
            continue;
        }
        const std::u16string newText =
            (lastQuoted || NeedsQuotes(newName)) ? QuoteName(newName) : newName;
        const auto oldLength = static_cast<int32_t>(end - lastStart);
        FText.replace(lastStart, static_cast<size_t>(oldLength), newText);
        offset += static_cast<int32_t>(newText.size()) - oldLength;
    }
    FTextLength = static_cast<int32_t>(FText.size());
    TreeChanged();
}

void TWDBCompiledExpr::ApplyFilterOptions(bool caseInsensitive, bool noPartialCompare) {
    if (!FCompiled || Token() == nullptr) {
        return;
    }
    struct TApplier {
        bool CaseInsensitive;
        bool NoPartialCompare;

        static bool IsCharacterText(const TWDBExprToken* node) {
            return node->DataType() == TypeCode(TWDBDataType::Char) ||
                   (node->DataType() == TypeCode(TWDBDataType::Blob) &&
                    node->SubType() == kSubTypeCharBlob);
        }
        void MakeCaseInsensitive(TWDBExprToken* node) const {
            if (node != nullptr && !node->GetCaseInsensitive()) {
                node->SetCaseInsensitive(CaseInsensitive);
            }
        }
        void Walk(TWDBExprToken* node) const {
            if (node == nullptr) {
                return;
            }
            switch (node->Kind()) {
                case tk::BinaryOperator: {
                    if (!IsComparisonOperator(node->SubKind()) ||
                        ReferencesColumns(node->Left()) == ReferencesColumns(node->Right())) {
                        Walk(node->Left());
                        Walk(node->Right());
                        return;
                    }
                    if (ReferencesColumns(node->Right())) {
                        CommuteComparison(node);
                    }
                    TWDBExprToken* constant = node->Right();
                    if (constant == nullptr || constant->Kind() != tk::Constant ||
                        (node->SubKind() != op::Equal && node->SubKind() != op::NotEqual) ||
                        !IsCharacterText(constant)) {
                        return;
                    }
                    MakeCaseInsensitive(node->Left());
                    if (node->PartialLength() != 0 || NoPartialCompare ||
                        !IsPrefixPattern(constant->Text(), u'*', 0)) {
                        return;
                    }
                    std::u16string prefix = constant->Text();
                    const int32_t left = StripTrailingWildcards(prefix, u'*', 0);
                    if (left > 0) {
                        node->SetPartialLength(left);
                        constant->SetText(prefix);
                    } else {
                        // Nothing but wildcards: any non-NULL value matches.
                        node->SetKind(tk::Predicate);
                        node->SetSubKind(pr::IsNotNull);
                        TWDBExprToken* operand = node->Left();
                        node->SetLeft(nullptr);
                        node->SetRight(nullptr);
                        node->AddItem(operand);
                        constant->SetLiteralType(0, 0, 0);
                        constant->SetText(u"NULL");
                        node->AddItem(constant);
                    }
                    return;
                }
                case tk::Predicate:
                    if (node->ItemCount() > 0) {
                        MakeCaseInsensitive(node->Item(0));
                    }
                    for (int32_t i = 0; i < node->ItemCount(); ++i) {
                        Walk(node->Item(i));
                    }
                    return;
                case tk::FunctionCall:
                case tk::RowValue:
                case tk::List:
                    for (int32_t i = 0; i < node->ItemCount(); ++i) {
                        Walk(node->Item(i));
                    }
                    return;
                case tk::UnaryOperator:
                    Walk(node->Left());
                    return;
                default:
                    return;
            }
        }
    } applier{caseInsensitive, noPartialCompare};
    applier.Walk(Token());
    TWDBExprToken* root = PushDownNot(Token(), false);
    AdoptToken(root);
    if (root != nullptr) {
        root->SetParent(nullptr);
    }
}

void TWDBCompiledExpr::MarkOuterReferences(const TWDBExprToken* tableReference) {
    if (!FCompiled) {
        return;
    }
    struct TMarker {
        const TWDBExprToken* Table;
        void Walk(TWDBExprToken* node) const {
            if (node == nullptr) {
                return;
            }
            switch (node->Kind()) {
                case tk::BinaryOperator:
                    Walk(node->Left());
                    Walk(node->Right());
                    return;
                case tk::UnaryOperator:
                    Walk(node->Left());
                    return;
                case tk::Predicate:
                case tk::FunctionCall:
                case tk::RowValue:
                case tk::List:
                    for (int32_t i = 0; i < node->ItemCount(); ++i) {
                        Walk(node->Item(i));
                    }
                    return;
                case tk::ColumnReference:
                    // Without a table of its own nothing is outer: the marks are cleared.
                    if (Table != nullptr && node->Reference() != nullptr &&
                        node->Reference() != Table) {
                        node->SetKind(tk::OuterColumnReference);
                    }
                    return;
                case tk::OuterColumnReference:
                    if (node->Reference() == Table || node->Reference() == nullptr ||
                        Table == nullptr) {
                        node->SetKind(tk::ColumnReference);
                    }
                    return;
                default:
                    return;
            }
        }
    } marker{tableReference};
    marker.Walk(Token());
    TreeChanged();
}

const std::vector<TWDBExprToken*>& TWDBCompiledExpr::RowDeclarations() {
    if (FRowDeclarationsStamp != TreeStamp()) {
        FRowDeclarations.clear();
        CollectRowDeclarations(Token(), FRowDeclarations);
        FRowDeclarationsStamp = TreeStamp();
    }
    return FRowDeclarations;
}

std::u16string TWDBCompiledExpr::BuildPlanText() const {
    return BuildText(Token(), true, true, FUseCosts);
}

}  // namespace wrendb
