/*
 * Runs one SQL text through a borrowed parser, validator and builder: Parse makes the token tree,
 * Validate configures and runs the validator, and BuildText turns tokens back into text, with
 * FMode choosing the entry points. FReferencesTaken ties Validate to Clear, so that references are
 * given back before the tree goes.
 */
#include "engines/wrendb/sql/wdb_standalone_expr.h"

namespace wrendb {

TWDBStandaloneExpr::TWDBStandaloneExpr(TWDBExprParser& parser, TWDBExprBuilder& builder, TMode mode,
                                       uint32_t flags)
    : FParser(parser), FBuilder(builder), FMode(mode), FFlags(flags) {}

TWDBStandaloneExpr::~TWDBStandaloneExpr() {
    Clear();
}

void TWDBStandaloneExpr::Validate() {
    if (FValidater == nullptr) {
        return;
    }
    FValidater->SetExpr(this);
    FValidater->SetExpectedType(FExpectedType);
    FValidater->SetExpectedQualifier(FExpectedQualifier);
    FValidater->SetFilterMode(FFilterMode);
    // Set before the call, because a validation that throws halfway may already have taken
    // references, and ReleaseReferences does nothing while the flag is false.
    FReferencesTaken = true;
    try {
        FValidater->Validate();
    } catch (...) {
        ReleaseReferences();
        throw;
    }
}

void TWDBStandaloneExpr::ReleaseReferences() {
    if (FValidater != nullptr && FReferencesTaken) {
        // Lowered first, so that a later call, such as Clear after a failed Validate, releases
        // nothing twice.
        FReferencesTaken = false;
        FValidater->SetExpr(this);
        FValidater->ReleaseReferences();
    }
}

void TWDBStandaloneExpr::Clear() {
    ReleaseReferences();
    TWDBCompiledExpr::Clear();
}

std::u16string TWDBStandaloneExpr::GetExprType() const {
    switch (FMode) {
        case TMode::Query:
            return u"query";
        case TMode::Statement:
            return u"statement";
        default:
            return u"expression";
    }
}

TWDBExprTokenPtr TWDBStandaloneExpr::Parse() {
    FParser.BeginParse(this);
    switch (FMode) {
        case TMode::Query: {
            TWDBExprTokenPtr query = FParser.ParseQueryExpression(FFlags);
            // The query grammar can stop before the end of the text; trailing tokens are rejected
            // here.
            if (!FParser.IsTokenKind(lx::EndOfText)) {
                FParser.ExpectedError(u"end of expression");
            }
            return query;
        }
        case TMode::Statement:
            return FParser.ParseStatement(FFlags);
        default:
            return FParser.ParseExpression(FFlags);
    }
}

std::u16string TWDBStandaloneExpr::BuildText(const TWDBExprToken* token, bool planMode,
                                             bool showParamValues, bool withStatistics) const {
    // Even this const method changes the shared builder, so each call sets its options again and
    // copies the text out before the final Clear.
    FBuilder.Clear();
    FBuilder.SetIndentLevel(-1);
    FBuilder.SetFormatted(false);
    FBuilder.SetPlanMode(planMode);
    FBuilder.SetShowParamValues(showParamValues);
    FBuilder.SetWithStatistics(withStatistics);
    const TWDBExprToken* root = token != nullptr ? token : Token();
    if (FMode == TMode::Statement || (root != nullptr && root->Kind() == tk::Query)) {
        FBuilder.BuildStatement(root);
    } else {
        FBuilder.BuildToken(root);
    }
    std::u16string text = FBuilder.GetText();
    FBuilder.Clear();
    return text;
}

}  // namespace wrendb
