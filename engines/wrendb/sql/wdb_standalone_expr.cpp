#include "engines/wrendb/sql/wdb_standalone_expr.h"

#include <utility>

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
        case TMode::Routine:
            return u"routine";
        default:
            return u"expression";
    }
}

TWDBExprTokenPtr TWDBStandaloneExpr::Parse() {
    FParser.BeginParse(this);
    switch (FMode) {
        case TMode::Query: {
            TWDBExprTokenPtr query = FParser.ParseQueryExpression(FFlags);
            if (!FParser.IsTokenKind(lx::EndOfText)) {
                FParser.ExpectedError(u"end of expression");
            }
            return query;
        }
        case TMode::Statement:
            return FParser.ParseStatement(FFlags);
        case TMode::Routine: {
            using TGrammar = TWDBExprTokenPtr (TWDBExprParser::*)(uint32_t);
            static constexpr std::pair<std::u16string_view, TGrammar> kGrammars[] = {
                {u"FUNCTION", &TWDBExprParser::ParseFunctionRoutine},
                {u"PROCEDURE", &TWDBExprParser::ParseProcedureRoutine},
                {u"SCRIPT", &TWDBExprParser::ParseScriptRoutine},
                {u"JOB", &TWDBExprParser::ParseJobRoutine},
                {u"TRIGGER", &TWDBExprParser::ParseTriggerRoutine},
            };
            for (const auto& [word, grammar] : kGrammars) {
                if (FParser.IsKeyword(word)) {
                    return (FParser.*grammar)(FFlags);
                }
            }
            FParser.ExpectedError(u"FUNCTION, PROCEDURE, SCRIPT, JOB, TRIGGER");
        }
        default:
            return FParser.ParseExpression(FFlags);
    }
}

std::u16string TWDBStandaloneExpr::BuildText(const TWDBExprToken* token, bool planMode,
                                             bool showParamValues, bool withStatistics) const {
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
