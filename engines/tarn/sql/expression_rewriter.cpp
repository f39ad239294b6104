/*
 * Rewrites SQL expression trees and answers yes-or-no questions about them. Folding walks a tree
 * recursively and returns a separate copy in which column-free operands become constants of the
 * type they meet; comparisons, LIKE, IN and BETWEEN are then simplified from those constants.
 * Merging range bounds works in place instead: it takes over the tree it is given, reuses or frees
 * its nodes, and the caller must go on with the returned root. The remaining helpers search a tree
 * for one kind of node, or mirror, exchange and chain nodes.
 */
#include "engines/tarn/sql/expression_rewriter.h"

// Design notes
//
// FoldConstants builds a new tree node by node; an operand without a column is evaluated once
// (EvaluateToConstant) into a constant of the type it meets, usually a column's type.
//
// Integer columns against constants they cannot hold. Converting 100000 for a SMALLINT column
// clamps it to 32767 and converting 2.7 for an INTEGER column truncates it to 2; comparing with
// the clamped value would be wrong (col = 32767 would match). So a comparison whose constant
// was clamped or lost a fraction is decided from the exact value instead:
//   value above the range:  = never, <> always, < and <= every non-NULL value, > and >= never
//   value below the range:  = never, <> always, > and >= every non-NULL value, < and <= never
//   fraction in range:      = never, <> always, > v and >= v become >= ceil(v),
//                           < v and <= v become <= floor(v)
// "never" is TRUE <> TRUE, "always" TRUE = TRUE, "every non-NULL value" col <> NULL (the tree of
// IS NOT NULL). IN lists drop the items that can never be equal, and BETWEEN bounds move to
// ceil(low) and floor(high), or the predicate is decided when a bound lies beyond the range.

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engines/tarn/core/support_strings.h"
#include "engines/tarn/sql/expression_evaluator.h"

namespace tarn {

namespace {

// Relies on the comparison codes forming one unbroken run from Equal to LessEqual; a code inserted
// between them would be folded as a comparison.
bool IsComparisonCode(uint8_t code) {
    return code >= ec::Equal && code <= ec::LessEqual;
}

// Names the same four types as IntegerRange and must change together with it: a type known only
// here would get Exact from FitOf, and its clamped constants would pass unnoticed.
bool IsIntegral(uint8_t t) {
    return t == vtSmallInt || t == vtInteger || t == vtWord || t == vtLargeInt;
}

// A node like `source` (every attribute, no operands, no arguments).
TExpToken* CopyNode(const TExpToken* source) {
    auto* node = new TExpToken;
    node->Assign(*source);
    // The operands stay with source. Two trees holding the same pointers would both free them, so
    // the folder attaches freshly folded operands instead.
    node->Left = nullptr;
    node->Right = nullptr;
    node->Arguments.clear();
    node->Line = source->Line;
    node->Column = source->Column;
    node->CustomFunction = source->CustomFunction;
    return node;
}

// Turns node into TRUE = TRUE (holds) or TRUE <> TRUE (never), freeing its operands.
void MakeDecided(TExpToken* node, bool holds) {
    // Pointers to the old operands, such as right in FoldComparison, dangle from here on, so
    // callers must not touch them after this call.
    FreeExpTokenTree(node->Left);
    FreeExpTokenTree(node->Right);
    for (TExpToken*& arg : node->Arguments) {
        FreeExpTokenTree(arg);
    }
    node->Arguments.clear();
    node->Kind = tkBinary;
    node->Code = holds ? ec::Equal : ec::NotEqual;
    node->Text = holds ? "=" : "<>";
    node->DataType = vtBoolean;
    node->SubType = stNone;
    node->DataSize = 2;
    node->Scale = 0;
    // The node may have been a string comparison before; both operands are booleans now, so the
    // string settings must go.
    node->PartialLength = 0;
    node->CaseInsensitive = false;
    // Each side gets a constant of its own, because the operands of a node are freed one by one.
    node->Left = NewTrueConstant();
    node->Right = NewTrueConstant();
}

// Turns node into "left <> NULL": true for every non-NULL value of left.
void MakeNotNull(TExpToken* node) {
    // The left operand stays, since the answer still depends on whether it is NULL in the current
    // record; only the constant is replaced.
    FreeExpTokenTree(node->Right);
    node->Kind = tkBinary;
    node->Code = ec::NotEqual;
    node->Text = "IS NOT NULL";
    node->Right = new TExpToken;
    node->Right->Kind = tkConstant;
    node->Right->IsNull = true;
}

// Both limits are inclusive, and have the type ExactValue delivers so that they compare directly.
struct TRange {
    long double Min;
    long double Max;
};

// For a type that is not an integer, range is left untouched and the result is false; FitOf then
// reports Exact and ReadBound refuses the bound.
bool IntegerRange(uint8_t type, TRange& range) {
    switch (type) {
        case vtSmallInt:
            range = {-32768.0L, 32767.0L};
            return true;
        case vtInteger:
            range = {-2147483648.0L, 2147483647.0L};
            return true;
        case vtWord:
            range = {0.0L, 65535.0L};
            return true;
        case vtLargeInt:
            range = {-9223372036854775808.0L, 9223372036854775807.0L};
            return true;
        default:
            return false;
    }
}

// The exact value of a numeric or boolean buffer.
bool ExactValue(uint8_t type, const uint8_t* data, long double& value) {
    // Strings, dates and booleans end in the default branch and have no exact value here;
    // ConvertConstantValue reads a boolean source by itself.
    switch (type) {
        case vtSmallInt:
        case vtInteger:
        case vtWord:
        case vtFloat:
        case vtBcd:
            value = ValueAsFloat(type, data);
            return true;
        // Read straight from the buffer: on a way through double, integers beyond 2^53 such as
        // 9007199254740993 would lose their last digits.
        case vtLargeInt: {
            int64_t v;
            std::memcpy(&v, data, 8);
            value = static_cast<long double>(v);
            return true;
        }
        default:
            return false;
    }
}

// The casts check nothing, so value must be whole and within the range of the constant's type.
// Callers ensure this: the ceil or floor of a fraction inside the range cannot leave it, because
// the limits are whole numbers, and ReadBound refuses a step past a limit.
void StoreInteger(TExpToken* constant, long double value) {
    switch (constant->DataType) {
        case vtSmallInt:
            constant->Set<int16_t>(static_cast<int16_t>(value));
            break;
        case vtInteger:
            constant->Set<int32_t>(static_cast<int32_t>(value));
            break;
        case vtWord:
            constant->Set<uint16_t>(static_cast<uint16_t>(value));
            break;
        default:
            constant->Set<int64_t>(static_cast<int64_t>(value));
            break;
    }
    // The value just stored is meant as it stands, so the mark left by a clamping conversion no
    // longer applies.
    constant->Overflow = false;
}

// How an exact value sits against an integer type.
enum class TFit { Exact, Above, Below, Fraction };

// The range is tested before the fraction, so 40000.5 for a SMALLINT is Above and not Fraction. A
// target type without an integer range always gives Exact, which leaves the comparison as it is.
TFit FitOf(uint8_t targetType, long double value) {
    TRange range{};
    if (!IntegerRange(targetType, range)) {
        return TFit::Exact;
    }
    if (value > range.Max) {
        return TFit::Above;
    }
    if (value < range.Min) {
        return TFit::Below;
    }
    return std::trunc(value) != value ? TFit::Fraction : TFit::Exact;
}

// One folding pass. The fields hold only the evaluation context and options and do not change
// during the pass; the results travel as return values, new trees that belong to the caller. The
// source tree keeps its shape, but evaluating an operand writes the value into its node.
class TFolder {
public:
    TFolder(void* userData, TColumnValueCallback callback, uint32_t locale, bool caseInsensitive,
            bool noPartialCompare)
        : FUserData(userData),
          FCallback(callback),
          FLocale(locale),
          FCaseInsensitive(caseInsensitive),
          FNoPartialCompare(noPartialCompare) {}

    TExpToken* Fold(TExpToken* node);

private:
    // The constant for expression meeting target, with the exact value before conversion.
    TExpToken* ToConstant(TExpToken* target, TExpToken* expression, long double* exact,
                          bool* hasExact);
    // Only the type of target matters here; an operand passed as its own target keeps the type it
    // evaluates to. The operand must not be null: a null tree counts as having no column and would
    // be evaluated.
    TExpToken* FoldOrConstant(TExpToken* target, TExpToken* operand) {
        return ExpTokenTreeHasColumn(operand)
                   ? Fold(operand)
                   : EvaluateToConstant(target, operand, nullptr, FUserData, FCallback, FLocale);
    }
    TExpToken* FoldComparison(TExpToken* node);
    TExpToken* FoldLike(TExpToken* node);
    TExpToken* FoldList(TExpToken* node);
    void ApplyPartial(TExpToken* copy, TExpToken* pattern, const std::string& text);

    void* FUserData;
    TColumnValueCallback FCallback;
    uint32_t FLocale;
    // When set, = and <> against a string constant become a tkStringCompare even without a
    // wildcard.
    bool FCaseInsensitive;
    // When set, trailing asterisks of = and <> stay in the constant and PartialLength stays 0.
    // Folding LIKE does not look at it.
    bool FNoPartialCompare;
};

// Evaluates twice on purpose: the first run leaves the value in expression in its own type, where
// it can be read exactly, and EvaluateToConstant then returns a converted copy. For 100000 against
// a SMALLINT, exact is 100000 while the constant holds 32767. When hasExact comes back false,
// exact must not be used.
TExpToken* TFolder::ToConstant(TExpToken* target, TExpToken* expression, long double* exact,
                               bool* hasExact) {
    EvaluateExpression(expression, nullptr, FUserData, FCallback, FLocale);
    *hasExact = !expression->IsNull && ExactValue(expression->DataType, expression->Data(), *exact);
    return EvaluateToConstant(target, expression, nullptr, FUserData, FCallback, FLocale);
}

// The right side chooses the path. With a column in it, both sides are just folded; otherwise it
// becomes a constant of the left side's type, and first the integer rules, then the string rules
// look at it. A column-free left side is folded but not evaluated as a whole, so 1 + 1 = col keeps
// its addition.
TExpToken* TFolder::FoldComparison(TExpToken* node) {
    // The smart pointer owns the half-built copy until release, so leaving early through an
    // exception does not leak it.
    TExpTokenTree copy(CopyNode(node));
    // The same case function on both sides amounts to a comparison that ignores case. The codes
    // must be equal, because one side in upper and the other in lower case is a different test.
    // The functions themselves stay in the tree.
    if (IsCaseFunctionOfColumn(node->Left) && IsCaseFunction(node->Right) &&
        node->Left->Code == node->Right->Code) {
        copy->CaseInsensitive = true;
    }
    copy->Left = Fold(node->Left);
    if (ExpTokenTreeHasColumn(node->Right)) {
        copy->Right = Fold(node->Right);
        return copy.release();
    }
    long double exact = 0;
    bool hasExact = false;
    copy->Right = ToConstant(node->Left, node->Right, &exact, &hasExact);
    TExpToken* right = copy->Right;
    const uint8_t code = copy->Code;
    // A NULL constant, and a value that is not a number, pass by the integer rules.
    if (hasExact && !right->IsNull && IsIntegral(right->DataType)) {
        switch (FitOf(right->DataType, exact)) {
            case TFit::Exact:
                break;
            case TFit::Above:
            case TFit::Below: {
                const bool above = FitOf(right->DataType, exact) == TFit::Above;
                if (code == ec::Equal || code == ec::NotEqual) {
                    MakeDecided(copy.get(), code == ec::NotEqual);
                } else {
                    const bool lessOp = code == ec::Less || code == ec::LessEqual;
                    // For a SMALLINT, col < 100000 has lessOp and above both true, so each
                    // non-NULL value matches; col > 100000 has false against true and never
                    // matches. Below the range it turns round: col > -100000 has both false and
                    // matches again.
                    if (lessOp == above) {
                        MakeNotNull(copy.get());
                    } else {
                        MakeDecided(copy.get(), false);
                    }
                }
                return copy.release();
            }
            case TFit::Fraction:
                if (code == ec::Equal || code == ec::NotEqual) {
                    MakeDecided(copy.get(), code == ec::NotEqual);
                    return copy.release();
                }
                // Rounding must follow the direction of the operator, not zero. For an INTEGER,
                // col > 2.7 becomes >= 3 and col < -2.7 becomes <= -3; the converted constant was
                // cut to -2, which would wrongly let -2 through.
                if (code == ec::Greater || code == ec::GreaterEqual) {
                    copy->Code = ec::GreaterEqual;
                    copy->Text = ">=";
                    StoreInteger(right, std::ceil(exact));
                } else {
                    copy->Code = ec::LessEqual;
                    copy->Text = "<=";
                    StoreInteger(right, std::floor(exact));
                }
                return copy.release();
        }
    }
    // Only = and <> give the asterisk a meaning; in an ordering comparison it stays an ordinary
    // part of the constant.
    if ((code == ec::Equal || code == ec::NotEqual) && right->Kind == tkConstant &&
        right->DataType == vtString) {
        // A copy is needed because ApplyPartial overwrites or frees the constant that holds the
        // characters.
        std::string text(right->AsText());
        // The '\0' stands for no escape character, so here an asterisk cannot be escaped.
        const bool wildcard = EndsWithWildcard(text, '*', '\0');
        if (FCaseInsensitive || wildcard) {
            copy->Kind = tkStringCompare;
            copy->CaseInsensitive = FCaseInsensitive;
            copy->PartialLength = 0;
            if (wildcard && !FNoPartialCompare) {
                // EndsWithWildcard accepts a run of asterisks, so all of them go: 'abc**' becomes
                // 'abc', and '*' becomes empty, which ApplyPartial then decides.
                while (!text.empty() && text.back() == '*') {
                    text.pop_back();
                }
                ApplyPartial(copy.get(), right, text);
            }
        }
    }
    return copy.release();
}

// The trailing wildcards were removed from text: nothing left decides the node, otherwise a
// partial comparison of the remaining characters.
void TFolder::ApplyPartial(TExpToken* copy, TExpToken* pattern, const std::string& text) {
    if (text.empty()) {
        // The pattern consisted of wildcards alone, so = holds and <> does not. This reads Code as
        // Equal or NotEqual, which is why FoldLike translates its code before calling.
        MakeDecided(copy, copy->Code == ec::Equal);
        return;
    }
    // Counts bytes of the text without its wildcards: 'abc*' gives PartialLength 3 and a DataSize
    // of 4.
    copy->PartialLength = static_cast<int32_t>(text.size());
    pattern->SetText(text);
    pattern->DataSize = static_cast<int32_t>(text.size()) + 1;
}

// Turns LIKE into a comparison of leading characters when the pattern is a constant string whose
// only free part is a run of '%' at the end: LIKE 'ab%' compares the first two characters with
// 'ab'. In all other cases the predicate stays, with its arguments folded, so each early return
// hands back a valid LIKE.
TExpToken* TFolder::FoldLike(TExpToken* node) {
    TExpTokenTree copy(CopyNode(node));
    TExpToken* value = node->GetArgument(0);
    TExpToken* pattern = node->GetArgument(1);
    TExpToken* escapeArg = node->GetArgument(2);
    if (IsCaseFunctionOfColumn(value) && IsCaseFunction(pattern) && value->Code == pattern->Code) {
        copy->CaseInsensitive = true;
    }
    copy->SetArgument(0, Fold(value));
    copy->SetArgument(1, FoldOrConstant(value, pattern));
    char escape = '\0';
    if (escapeArg != nullptr) {
        copy->SetArgument(2, Fold(escapeArg));
        TExpToken* folded = copy->Arguments[2];
        // Only the first character of the escape text counts. An empty text leaves escape at '\0',
        // which switches escaping off in the tests below.
        if (folded != nullptr && folded->Kind == tkConstant && !folded->AsText().empty()) {
            escape = folded->AsText()[0];
        } else if (folded != nullptr && folded->Kind != tkConstant) {
            // An escape that depends on the record keeps the predicate.
            return copy.release();
        }
    }
    TExpToken* folded = copy->Arguments[1];
    if (folded == nullptr || folded->Kind != tkConstant || folded->DataType != vtString) {
        return copy.release();
    }
    std::string text(folded->AsText());
    // An underscore keeps the predicate even when it is escaped, because the search does not look
    // at the character before it.
    if (!EndsWithWildcard(text, '%', escape) || text.find('_') != std::string::npos) {
        return copy.release();
    }
    // Drop the trailing run of '%' from the end; an escaped '%' stays as a literal '%' written
    // over its escape character, and the scan goes on before it.
    size_t p = text.size();
    std::string literals;
    // With '!' as escape, 'ab!%%' runs like this: the last '%' has no escape before it and is
    // dropped, the next one follows '!' and goes to literals while p falls from 4 to 2, and 'b'
    // ends the loop. The kept text is 'ab%' with a PartialLength of 3.
    while (p > 0 && text[p - 1] == '%') {
        if (escape != '\0' && p >= 2 && text[p - 2] == escape) {
            literals += '%';
            p -= 2;
        } else if (literals.empty()) {
            --p;
        } else {
            break;
        }
    }
    // An escape character left before the run would be compared literally: keep the predicate.
    if (escape != '\0' && text.substr(0, p).find(escape) != std::string::npos) {
        return copy.release();
    }
    // The literals were gathered from the end backwards, but as they are all '%' their order makes
    // no difference.
    std::string kept = text.substr(0, p) + literals;
    TExpToken* valueNode = copy->Arguments[0];
    TExpToken* patternNode = copy->Arguments[1];
    // Clearing the list drops the pointers without freeing the nodes. The escape is therefore
    // freed first, while value and pattern live on as Left and Right.
    if (copy->Arguments.size() > 2) {
        FreeExpTokenTree(copy->Arguments[2]);
    }
    copy->Arguments.clear();
    copy->Kind = tkStringCompare;
    copy->Code = node->Code == ec::Like ? ec::Equal : ec::NotEqual;
    copy->Left = valueNode;
    copy->Right = patternNode;
    ApplyPartial(copy.get(), patternNode, kept);
    return copy.release();
}

// Handles IN and BETWEEN with their negations. Argument 0 is the tested value and gives the type
// for the others, which are list items or the low and high bound. The copy is built by appending,
// so a dropped item leaves no gap.
TExpToken* TFolder::FoldList(TExpToken* node) {
    TExpTokenTree copy(CopyNode(node));
    TExpToken* first = node->GetArgument(0);
    bool sameCase = IsCaseFunctionOfColumn(first);
    // One argument without the same case function is enough to keep the comparison sensitive to
    // case.
    for (size_t i = 1; i < node->Arguments.size() && sameCase; ++i) {
        TExpToken* arg = node->Arguments[i];
        sameCase = IsCaseFunction(arg) && arg->Code == first->Code;
    }
    copy->CaseInsensitive = sameCase;
    copy->SetArgument(0, Fold(first));
    const bool isBetween = node->Code == ec::Between || node->Code == ec::NotBetween;
    for (size_t i = 1; i < node->Arguments.size(); ++i) {
        TExpToken* arg = node->Arguments[i];
        if (arg == nullptr) {
            continue;
        }
        if (ExpTokenTreeHasColumn(arg)) {
            copy->SetArgument(copy->Arguments.size(), Fold(arg));
            continue;
        }
        long double exact = 0;
        bool hasExact = false;
        TExpToken* constant = ToConstant(first, arg, &exact, &hasExact);
        TFit fit = (hasExact && !constant->IsNull && IsIntegral(constant->DataType))
                       ? FitOf(constant->DataType, exact)
                       : TFit::Exact;
        if (!isBetween) {
            // For a SMALLINT, IN (1, 2.5, 100000) becomes IN (1). Dropping is right for NOT IN
            // too, since being unequal to such an item excludes no value.
            if (fit != TFit::Exact) {
                // Never equal to any value of the column: the item cannot match.
                FreeExpTokenTree(constant);
                continue;
            }
            copy->SetArgument(copy->Arguments.size(), constant);
            continue;
        }
        const bool low = i == 1;
        // Attached before the bound is examined, so that the copy owns the constant and
        // MakeDecided frees it along with the rest.
        copy->SetArgument(copy->Arguments.size(), constant);
        if (fit == TFit::Exact) {
            continue;
        }
        // A fit other than Exact occurs only for integer types, so the range is sure to be filled
        // in here.
        TRange range{};
        IntegerRange(constant->DataType, range);
        // For a SMALLINT, BETWEEN 40000 AND 50000 has its low bound above 32767 and can never
        // match, so NOT BETWEEN becomes TRUE = TRUE. The high bound is not evaluated any more in
        // that case.
        if ((low && fit == TFit::Above) || (!low && fit == TFit::Below)) {
            // The range lies beyond every value of the column.
            MakeDecided(copy.get(), node->Code == ec::NotBetween);
            return copy.release();
        }
        if (fit == TFit::Fraction) {
            // INTEGER BETWEEN 2.2 AND 2.8 becomes BETWEEN 3 AND 2, an empty range, which is
            // correct as no whole number lies between them.
            StoreInteger(constant, low ? std::ceil(exact) : std::floor(exact));
        } else {
            // A bound beyond the far side excludes nothing: SMALLINT BETWEEN -50000 AND 100 starts
            // at -32768. The conversion clamped it there already; storing it again also clears the
            // Overflow mark.
            StoreInteger(constant, low ? range.Min : range.Max);
        }
    }
    // Just the tested value is left, so no item could match: IN never holds and NOT IN does. The
    // first condition leaves a list that had no items to begin with alone.
    if (!isBetween && node->Arguments.size() > 1 && copy->Arguments.size() == 1) {
        MakeDecided(copy.get(), node->Code == ec::NotIn);
    }
    return copy.release();
}

// Chooses the treatment by Kind and recurses through the helpers. The result is a new tree for the
// caller, or null for null. Kinds without a case, tkStringCompare among them, also give null, so
// the input should be a tree that has not been folded yet.
TExpToken* TFolder::Fold(TExpToken* node) {
    if (node == nullptr) {
        return nullptr;
    }
    switch (node->Kind) {
        case tkColumn:
        case tkConstant:
            return CopyNode(node);
        case tkUnary: {
            if (!ExpTokenTreeHasColumn(node->Left)) {
                // Node is both target and expression, so the whole operation is evaluated and the
                // result keeps its own type: a minus sign before 5 becomes the constant -5.
                return EvaluateToConstant(node, node, nullptr, FUserData, FCallback, FLocale);
            }
            TExpTokenTree copy(CopyNode(node));
            copy->Left = Fold(node->Left);
            return copy.release();
        }
        case tkBinary: {
            if (IsComparisonCode(node->Code)) {
                return FoldComparison(node);
            }
            TExpTokenTree copy(CopyNode(node));
            // Unlike in a comparison, each operand keeps its own type: in col + 2 * 3 the right
            // side becomes the constant 6, whatever the type of col. AND and OR come this way too,
            // so a column-free condition below them becomes a boolean constant.
            copy->Left = FoldOrConstant(node->Left, node->Left);
            copy->Right = FoldOrConstant(node->Right, node->Right);
            return copy.release();
        }
        case tkListPredicate:
            switch (node->Code) {
                case ec::Like:
                case ec::NotLike:
                    return FoldLike(node);
                case ec::InSubQuery:
                case ec::NotInSubQuery: {
                    TExpTokenTree copy(CopyNode(node));
                    // Arguments are folded one for one, without conversion to the type of the
                    // first, so each keeps its position.
                    for (size_t i = 0; i < node->Arguments.size(); ++i) {
                        copy->SetArgument(i, Fold(node->Arguments[i]));
                    }
                    return copy.release();
                }
                default:
                    return FoldList(node);
            }
        case tkFunction: {
            TExpTokenTree copy(CopyNode(node));
            for (size_t i = 0; i < node->Arguments.size(); ++i) {
                TExpToken* arg = node->Arguments[i];
                if (arg == nullptr) {
                    // An omitted argument keeps its place, so that the ones after it do not move
                    // up.
                    copy->SetArgument(i, nullptr);
                } else if (arg->Kind == tkFunction &&
                           (arg->Code == ec::CaseWhenList || arg->Code == ec::CaseThenList)) {
                    // The WHEN and THEN lists only hold the branches of a CASE. Evaluating one as
                    // an operand would replace the whole list by a single constant, so its entries
                    // are folded separately.
                    copy->SetArgument(i, Fold(arg));
                } else {
                    copy->SetArgument(i, FoldOrConstant(arg, arg));
                }
            }
            return copy.release();
        }
        default:
            return nullptr;
    }
}

// Tests the direct operands, not tree itself, and stops at the first hit. The search functions
// below check their own node and pass themselves as pred, which makes the walk cover the levels
// beneath. The tree must not be null.
template <class Pred>
bool AnyOperand(const TExpToken* tree, Pred pred) {
    if (tree->Left != nullptr && pred(tree->Left)) {
        return true;
    }
    if (tree->Right != nullptr && pred(tree->Right)) {
        return true;
    }
    for (const TExpToken* arg : tree->Arguments) {
        if (arg != nullptr && pred(arg)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The caller owns the result and still owns tree, which must stay alive while the Origin links of
// the new constants are in use.
TExpToken* FoldConstants(TExpToken* tree, void* userData, TColumnValueCallback callback,
                         uint32_t locale, bool caseInsensitive, bool noPartialCompare) {
    TFolder folder(userData, callback, locale, caseInsensitive, noPartialCompare);
    return folder.Fold(tree);
}

// Folding passes a null record, which is possible because it calls this only for expressions
// without a column.
TExpToken* EvaluateToConstant(TExpToken* target, TExpToken* expression, const void* record,
                              void* userData, TColumnValueCallback callback, uint32_t locale) {
    TExpTokenTree constant(new TExpToken);
    constant->Kind = tkConstant;
    // Keeps the wording of the expression rather than its value, so 2 * 3 still reads as a product
    // although the constant holds 6.
    constant->Text = expression->Kind == tkConstant ? expression->Text : ExpTokenToText(expression);
    constant->Line = expression->Line;
    constant->Column = expression->Column;
    // Points into the source tree and does not own it.
    constant->Origin = expression;
    constant->Query = expression->Query;
    EvaluateIntoConstant(*constant, target, expression, record, userData, callback, locale);
    return constant.release();
}

// Fills a constant that already exists. A string stays a string whatever the target, and so does a
// value whose type already fits or whose target type is unknown; a NULL takes on the target's type
// without a conversion.
void EvaluateIntoConstant(TExpToken& constant, const TExpToken* target, TExpToken* expression,
                          const void* record, void* userData, TColumnValueCallback callback,
                          uint32_t locale) {
    EvaluateExpression(expression, record, userData, callback, locale);
    constant.AssignValue(*expression);
    if (constant.DataType == vtString || constant.DataType == target->DataType ||
        target->DataType == vtUnknown) {
        return;
    }
    if (!constant.IsNull) {
        // The source bytes are the constant's own data, so the conversion writes to a separate
        // buffer first.
        uint8_t out[64] = {};
        bool overflow = false;
        if (ConvertConstantValue(constant.DataType, constant.Data(), target->DataType,
                                 target->Scale, out, overflow)) {
            // The copy is held to the smaller of the target's size and the buffer; a negative
            // DataSize counts as zero.
            size_t n =
                std::min<size_t>(static_cast<size_t>(std::max(target->DataSize, 0)), sizeof(out));
            std::memcpy(constant.Data(), out, n);
        }
        constant.Overflow = overflow;
    }
    constant.DataType = target->DataType;
    constant.SubType = target->SubType;
    constant.DataSize = target->DataSize;
    constant.Scale = target->Scale;
}

// Returns false, with out unwritten, when there is no conversion between the two types. Overflow
// reports clamping and NaN but not a lost fraction: 2.7 to INTEGER gives 2 with overflow false,
// which is why folding compares with the exact value as well.
bool ConvertConstantValue(uint8_t sourceType, const uint8_t* source, uint8_t targetType,
                          uint8_t targetScale, uint8_t* out, bool& overflow) {
    overflow = false;
    auto readBool = [&]() -> long double {
        uint16_t v;
        std::memcpy(&v, source, 2);
        return v;
    };
    // The source as an exact number: integers exactly, floats and BCD truncated toward zero for
    // integer targets.
    auto sourceValue = [&](bool truncate, long double& value) -> bool {
        if (sourceType == vtBoolean) {
            value = readBool();
            return true;
        }
        if (!ExactValue(sourceType, source, value)) {
            return false;
        }
        // Cutting the fraction comes before the range check, so 32767.9 fits a SMALLINT as 32767
        // without counting as an overflow.
        if (truncate && (sourceType == vtFloat || sourceType == vtBcd)) {
            value = std::trunc(value);
        }
        return true;
    };
    auto clampTo = [&](long double value, long double lo, long double hi) {
        // Has to come first: NaN is neither below lo nor above hi and would otherwise reach the
        // integer cast.
        if (std::isnan(value)) {
            overflow = true;
            return 0.0L;
        }
        if (value < lo) {
            overflow = true;
            return lo;
        }
        if (value > hi) {
            overflow = true;
            return hi;
        }
        return value;
    };
    long double v = 0;
    // Integer targets: truncated, then clamped to the target's range.
    auto storeInteger = [&](auto sample, long double lo, long double hi) {
        if (!sourceValue(true, v)) {
            return false;
        }
        // The value of sample is not used, only its type, which sets both the cast and the number
        // of bytes written.
        auto r = static_cast<decltype(sample)>(clampTo(v, lo, hi));
        std::memcpy(out, &r, sizeof(r));
        return true;
    };
    switch (targetType) {
        case vtDate: {
            if (sourceType != vtTimeStamp) {
                return false;
            }
            double ms;
            std::memcpy(&ms, source, 8);
            long double total = std::nearbyint(static_cast<long double>(ms));
            // Rounding down keeps moments before day zero on the right day: -1 ms belongs to day
            // -1, while cutting toward zero would give day 0.
            long double day = std::floor(total / 86400000.0L);
            int32_t d = static_cast<int32_t>(clampTo(day, -2147483648.0L, 2147483647.0L));
            std::memcpy(out, &d, 4);
            return true;
        }
        case vtTimeStamp: {
            if (sourceType != vtDate) {
                return false;
            }
            int32_t d;
            std::memcpy(&d, source, 4);
            // A date has no time of day, so the result is the start of that day: day 1 gives
            // 86400000 ms.
            double ms = d * 86400000.0;
            std::memcpy(out, &ms, 8);
            return true;
        }
        case vtBoolean: {
            if (!IsIntegral(sourceType) || !sourceValue(false, v)) {
                return false;
            }
            // Any number other than zero counts as true and is stored as 1.
            uint16_t b = v != 0 ? 1 : 0;
            std::memcpy(out, &b, 2);
            return true;
        }
        case vtSmallInt:
            return storeInteger(int16_t{}, -32768.0L, 32767.0L);
        case vtInteger:
            return storeInteger(int32_t{}, -2147483648.0L, 2147483647.0L);
        case vtWord:
            return storeInteger(uint16_t{}, 0.0L, 65535.0L);
        case vtLargeInt: {
            if (!sourceValue(true, v)) {
                return false;
            }
            int64_t r;
            // The limit itself takes this branch too, so the cast below never meets a value it
            // cannot represent, even where long double rounds the limit up to 2^63.
            if (v >= 9223372036854775807.0L) {
                overflow = true;
                r = std::numeric_limits<int64_t>::max();
            } else if (v < -9223372036854775808.0L || std::isnan(v)) {
                overflow = true;
                r = std::numeric_limits<int64_t>::min();
            } else {
                r = static_cast<int64_t>(v);
            }
            std::memcpy(out, &r, 8);
            return true;
        }
        case vtFloat: {
            if (sourceType == vtBoolean || !ExactValue(sourceType, source, v)) {
                return false;
            }
            double d = static_cast<double>(v);
            std::memcpy(out, &d, 8);
            return true;
        }
        case vtBcd: {
            int64_t c = 0;
            if (IsIntegral(sourceType)) {
                // The result needs no check, because ExactValue knows all the types IsIntegral
                // accepts.
                ExactValue(sourceType, source, v);
                // The value is handed on in ten-thousandths, so 12 becomes 120000; the clamp
                // follows the multiplication because that is where it can leave the 64-bit range.
                c = static_cast<int64_t>(
                    clampTo(v * 10000.0L, -9223372036854775807.0L, 9223372036854775807.0L));
            } else if (sourceType == vtFloat) {
                double d;
                std::memcpy(&d, source, 8);
                // Rounded before the cast, since the double nearest to 0.29 lies slightly below
                // it: times 10000 it can come out just under 2900 and would be cut to 2899.
                c = static_cast<int64_t>(
                    clampTo(std::nearbyint(static_cast<long double>(d) * 10000.0L),
                            -9223372036854775807.0L, 9223372036854775807.0L));
            } else {
                return false;
            }
            SetBcdValue(out, targetScale, c);
            return true;
        }
        default:
            return false;
    }
}

namespace {

// One conjunct that bounds a column from one side.
struct TBound {
    // Null marks a conjunct that is no usable bound or has already been merged; Lower means
    // something only while Node is set.
    TExpToken* Node = nullptr;
    bool Lower = false;
};

// Whether `node` bounds a column from below or above (see MergeRangeBounds); a strict bound on an
// integer column becomes inclusive in place (the value stepped by one), anything else is left.
bool ReadBound(TExpToken* node, TBound& bound) {
    // Only reads: the step to an inclusive value waits for MakeInclusive, so a bound that finds no
    // partner keeps its strict form.
    if (node == nullptr || node->Kind != tkBinary || node->CaseInsensitive ||
        node->PartialLength != 0) {
        return false;
    }
    const uint8_t code = node->Code;
    if (code != ec::Greater && code != ec::GreaterEqual && code != ec::Less &&
        code != ec::LessEqual) {
        return false;
    }
    bound.Lower = code == ec::Greater || code == ec::GreaterEqual;
    const bool strict = code == ec::Greater || code == ec::Less;
    const TExpToken* column = node->Left;
    TExpToken* value = node->Right;
    // A clamped constant is refused because its stored value is not the one that was written, and
    // the types must agree because the BETWEEN compares the column with both values directly.
    if (column == nullptr || value == nullptr || column->Kind != tkColumn || column->FieldNo == 0 ||
        value->Kind != tkConstant || value->IsNull || value->Overflow ||
        column->DataType == vtUnknown || value->DataType != column->DataType) {
        return false;
    }
    // BETWEEN includes its ends, so a strict bound needs a next value. Floats and strings have
    // none, and SMALLINT col > 32767 would have to step to 32768. Inclusive bounds need no step
    // and are taken for other types too.
    if (strict) {
        long double exact = 0;
        TRange range{};
        if (!IsIntegral(value->DataType) || !ExactValue(value->DataType, value->Data(), exact) ||
            !IntegerRange(value->DataType, range) ||
            (bound.Lower ? exact >= range.Max : exact <= range.Min)) {
            return false;
        }
    }
    bound.Node = node;
    return true;
}

// Makes a strict integer bound inclusive (ReadBound accepted it, so the step stays in range).
void MakeInclusive(TExpToken* node) {
    // With col > 5 the constant becomes 6, with col < 5 it becomes 4. Code stays as it was,
    // because BetweenOf frees the node right after taking its operands.
    long double exact = 0;
    ExactValue(node->Right->DataType, node->Right->Data(), exact);
    if (node->Code == ec::Greater) {
        StoreInteger(node->Right, exact + 1);
    } else if (node->Code == ec::Less) {
        StoreInteger(node->Right, exact - 1);
    }
}

// The field number alone does not tell columns apart: a.x >= 1 AND b.x <= 5 can have the same
// number in two tables and must not be merged.
bool SameColumn(const TExpToken* a, const TExpToken* b) {
    return a->FieldNo == b->FieldNo && a->SourceTable == b->SourceTable &&
           a->DataType == b->DataType && SameShortText(a->TableName, b->TableName) &&
           SameShortText(a->ColumnName, b->ColumnName);
}

// Flattens nested ANDs from left to right; anything else, an OR for instance, counts as one
// conjunct and is not entered. There is always one conjunct more than there are AND nodes, and
// rebuilding the chain depends on that.
void CollectConjuncts(TExpToken* node, std::vector<TExpToken*>& conjuncts,
                      std::vector<TExpToken*>& ands) {
    if (node->Kind == tkBinary && node->Code == ec::And && node->Left != nullptr &&
        node->Right != nullptr) {
        ands.push_back(node);
        CollectConjuncts(node->Left, conjuncts, ands);
        CollectConjuncts(node->Right, conjuncts, ands);
        return;
    }
    conjuncts.push_back(node);
}

// column BETWEEN low AND high from the two bounds, which give up their operands and go.
TExpToken* BetweenOf(TExpToken* lower, TExpToken* upper) {
    // Must run before the operands move, as it reaches the value through the bound's own node.
    MakeInclusive(lower);
    MakeInclusive(upper);
    auto* node = new TExpToken;
    node->Kind = tkListPredicate;
    node->Code = ec::Between;
    node->Text = "BETWEEN";
    node->DataType = vtBoolean;
    node->DataSize = 2;
    node->Line = lower->Line;
    node->Column = lower->Column;
    node->Depth = 2;
    node->SetArgument(0, lower->Left);
    node->SetArgument(1, lower->Right);
    node->SetArgument(2, upper->Right);
    for (TExpToken* argument : node->Arguments) {
        argument->Parent = node;
    }
    // What moved is detached first, or freeing the bounds would take it along. The Left of upper
    // is left in place on purpose: it is the second copy of the column and goes with its node.
    lower->Left = lower->Right = nullptr;
    upper->Right = nullptr;
    FreeExpTokenTree(lower);
    FreeExpTokenTree(upper);
    return node;
}

}  // namespace

// For an INTEGER a, the tree a >= 1 AND b = 2 AND a < 10 becomes a BETWEEN 1 AND 9 AND b = 2.
// Ownership of tree passes in and the result replaces it. Without an AND at the top, or without a
// matching pair, the same tree comes back unchanged.
TExpToken* MergeRangeBounds(TExpToken* tree) {
    if (tree == nullptr || tree->Kind != tkBinary || tree->Code != ec::And) {
        return tree;
    }
    std::vector<TExpToken*> conjuncts;
    std::vector<TExpToken*> ands;
    CollectConjuncts(tree, conjuncts, ands);
    std::vector<TBound> bounds(conjuncts.size());
    for (size_t i = 0; i < conjuncts.size(); ++i) {
        ReadBound(conjuncts[i], bounds[i]);
    }
    bool merged = false;
    for (size_t i = 0; i < conjuncts.size(); ++i) {
        if (bounds[i].Node == nullptr) {
            continue;
        }
        // Each bound takes the first later one on the other side of the same column. Further
        // bounds stay as they are: a >= 1 AND a >= 3 AND a <= 9 becomes a BETWEEN 1 AND 9 AND a >=
        // 3, which means the same.
        for (size_t j = i + 1; j < conjuncts.size(); ++j) {
            if (bounds[j].Node == nullptr || bounds[j].Lower == bounds[i].Lower ||
                !SameColumn(bounds[i].Node->Left, bounds[j].Node->Left)) {
                continue;
            }
            TExpToken* lower = bounds[i].Lower ? bounds[i].Node : bounds[j].Node;
            TExpToken* upper = bounds[i].Lower ? bounds[j].Node : bounds[i].Node;
            conjuncts[i] = BetweenOf(lower, upper);
            conjuncts[j] = nullptr;
            // BetweenOf has freed both nodes, so neither may be looked at or paired again.
            bounds[i].Node = bounds[j].Node = nullptr;
            merged = true;
            break;
        }
    }
    if (!merged) {
        return tree;
    }
    // The chain is built again from the left with its own AND nodes; those left over go.
    std::erase(conjuncts, nullptr);
    for (TExpToken* node : ands) {
        // The conjuncts are held by the vector now. Without this, freeing a leftover AND would
        // free conditions that are still in use.
        node->Left = node->Right = nullptr;
    }
    TExpToken* chain = conjuncts.front();
    for (size_t i = 1; i < conjuncts.size(); ++i) {
        // There are enough AND nodes, because each merge takes away one conjunct and so leaves one
        // AND over.
        TExpToken* node = ands[i - 1];
        node->Left = chain;
        node->Right = conjuncts[i];
        chain->Parent = node;
        conjuncts[i]->Parent = node;
        chain = node;
    }
    // With three conjuncts, two ANDs and one merge, two conjuncts remain: ands[0] joins them and
    // ands[1] is freed here.
    for (size_t i = conjuncts.size() - 1; i < ands.size(); ++i) {
        FreeExpTokenTree(ands[i]);
    }
    // The node may have been a lower AND before, so its old link upward is cleared.
    chain->Parent = nullptr;
    return chain;
}

// True when the only unescaped wildcards form one run at the end, or the text is nothing but
// wildcards. With '*', 'abc*' and '***' pass, while 'a*b*', '*abc' and an empty text do not. An
// escape of '\0' means that there is none.
bool EndsWithWildcard(std::string_view text, char wildcard, char escape) {
    if (text.empty()) {
        return false;
    }
    if (text[0] == wildcard && text[0] != escape) {
        for (char c : text) {
            if (c != wildcard) {
                return false;
            }
        }
        return true;
    }
    const size_t last = text.size() - 1;
    // A last wildcard with the escape before it is a literal character, so the text has no open
    // end.
    if (text[last] != wildcard || (last > 0 && escape != '\0' && text[last - 1] == escape)) {
        return false;
    }
    for (size_t i = 0; i < last; ++i) {
        if (text[i] != wildcard) {
            continue;
        }
        // Reading one character ahead stays inside the text, as i stops before the last position.
        const bool followedByWildcard = text[i + 1] == wildcard;
        const bool escaped = i > 0 && escape != '\0' && text[i - 1] == escape;
        if (!followedByWildcard && !escaped) {
            return false;
        }
    }
    return true;
}

// Folding rests on this test: false means that the value can be worked out without a record. A
// null tree has no column.
bool ExpTokenTreeHasColumn(const TExpToken* tree) {
    if (tree == nullptr) {
        return false;
    }
    if (tree->Kind == tkColumn) {
        return true;
    }
    if (tree->Kind == tkConstant) {
        return false;
    }
    return AnyOperand(tree, ExpTokenTreeHasColumn);
}

// SUM(a) alone gives false, while SUM(a) + b gives true because of b: the search does not go below
// an aggregate function.
bool ExpTokenTreeHasColumnOutsideAggregate(const TExpToken* tree) {
    if (tree == nullptr) {
        return false;
    }
    if (tree->Kind == tkColumn) {
        return true;
    }
    if (tree->Kind == tkConstant) {
        return false;
    }
    if (tree->Kind == tkFunction && IsAggregateCode(tree->Code)) {
        return false;
    }
    return AnyOperand(tree, ExpTokenTreeHasColumnOutsideAggregate);
}

bool ExpTokenTreeHasConstant(const TExpToken* tree) {
    if (tree == nullptr) {
        return false;
    }
    if (tree->Kind == tkConstant) {
        return true;
    }
    return AnyOperand(tree, ExpTokenTreeHasConstant);
}

bool ExpTokenTreeHasNot(const TExpToken* tree) {
    if (tree == nullptr) {
        return false;
    }
    if (tree->Kind == tkUnary) {
        return tree->Code == ec::Not;
    }
    return AnyOperand(tree, ExpTokenTreeHasNot);
}

bool ExpTokenTreeHasTextSearch(const TExpToken* tree) {
    if (tree == nullptr) {
        return false;
    }
    if (IsTextSearchFunction(tree)) {
        return true;
    }
    return AnyOperand(tree, ExpTokenTreeHasTextSearch);
}

bool ExpTokenTreeHasAggregate(const TExpToken* tree) {
    if (tree == nullptr || tree->Kind == tkStringCompare) {
        return false;
    }
    if (tree->Kind == tkFunction && IsAggregateCode(tree->Code)) {
        return true;
    }
    return AnyOperand(tree, ExpTokenTreeHasAggregate);
}

bool ExpTokenTreeHasSubQuery(const TExpToken* tree) {
    if (tree == nullptr) {
        return false;
    }
    // Looks at Code without checking Kind, so these two codes must not be shared with another kind
    // of node.
    if (tree->Code == ec::InSubQuery || tree->Code == ec::NotInSubQuery) {
        return true;
    }
    return AnyOperand(tree, ExpTokenTreeHasSubQuery);
}

// Finds values that can differ between evaluations although the expression stays the same.
// Functions such as Rand have no column, so ExpTokenTreeHasColumn does not single them out and
// folding would fix their value once.
bool ExpTokenTreeHasVolatileValue(const TExpToken* tree) {
    if (tree == nullptr) {
        return false;
    }
    if (tree->Code == ec::InSubQuery || tree->Code == ec::NotInSubQuery) {
        return true;
    }
    if (tree->Kind == tkFunction) {
        switch (tree->Code) {
            case ec::Rand:
            case ec::LastAutoInc:
            case ec::IdentCurrent:
            case ec::CustomFunction:
            case ec::CurrentDate:
            case ec::CurrentTime:
            case ec::CurrentTimeStamp:
            case ec::CurrentGuid:
                return true;
            default:
                break;
        }
    }
    return AnyOperand(tree, ExpTokenTreeHasVolatileValue);
}

// Adjusts the operator for exchanged operands, which is not the same as negating it: < becomes >
// and not >=. Equal and NotEqual read the same both ways and stay. The operands themselves are not
// moved here.
void MirrorComparison(TExpToken* node) {
    switch (node->Code) {
        case ec::Greater:
            node->Code = ec::Less;
            break;
        case ec::Less:
            node->Code = ec::Greater;
            break;
        case ec::GreaterEqual:
            node->Code = ec::LessEqual;
            break;
        case ec::LessEqual:
            node->Code = ec::GreaterEqual;
            break;
        default:
            break;
    }
}

// Leaves Code alone, so for an ordering comparison this changes the meaning unless
// MirrorComparison is called as well.
TExpToken* SwapOperands(TExpToken* node) {
    std::swap(node->Left, node->Right);
    return node;
}

// Keeps the meaning, since both halves are done together: 5 < col becomes col > 5.
void ReverseComparison(TExpToken* node) {
    MirrorComparison(node);
    SwapOperands(node);
}

void ExchangeExpTokens(TExpToken* a, TExpToken* b) {
    // Both links are found before either changes, so siblings exchange too.
    TExpToken** linkA = nullptr;
    TExpToken** linkB = nullptr;
    if (a->Parent != nullptr) {
        // The node is taken for Right whenever it is not Left, so it must be one of these two
        // operands and not an entry in Arguments.
        linkA = a->Parent->Left == a ? &a->Parent->Left : &a->Parent->Right;
    }
    // If a is Left and b is Right of one parent, a search for b after Left had been set to b would
    // find Left a second time.
    if (b->Parent != nullptr) {
        linkB = b->Parent->Left == b ? &b->Parent->Left : &b->Parent->Right;
    }
    if (linkA != nullptr) {
        *linkA = b;
    }
    if (linkB != nullptr) {
        *linkB = a;
    }
}

// Adding a, b and c gives (a AND b) AND c, the same left-leaning shape MergeRangeBounds builds. A
// first condition becomes the chain by itself, without an AND node. The chain takes over
// condition, so the caller must not free it separately.
void AddConjunct(TExpToken*& chain, TExpToken* condition) {
    if (chain == nullptr) {
        chain = condition;
        return;
    }
    auto* node = new TExpToken;
    node->Kind = tkBinary;
    node->Code = ec::And;
    node->Text = "AND";
    node->DataType = vtBoolean;
    node->DataSize = 2;
    node->Left = chain;
    node->Right = condition;
    chain = node;
}

}  // namespace tarn
