#include "engines/wrendb/catalog/wdb_catalog_expr.h"

#include "engines/wrendb/catalog/wdb_config.h"
#include "engines/wrendb/catalog/wdb_config_object.h"
#include "engines/wrendb/foundation/wdb_string_functions.h"
#include "engines/wrendb/sql/wdb_expr_builder.h"
#include "engines/wrendb/sql/wdb_expr_parser.h"

namespace wrendb {

TWDBCatalogExpr::TWDBCatalogExpr(TWDBConfigObject* ownerObject) : FOwnerObject(ownerObject) {}

TWDBConfig* TWDBCatalogExpr::Config() const {
    return FOwnerObject != nullptr ? FOwnerObject->GetConfig() : nullptr;
}

TWDBExprParser* TWDBCatalogExpr::GetParser() const {
    TWDBConfig* config = Config();
    return config != nullptr ? &config->Parser() : nullptr;
}

TWDBExprBuilder* TWDBCatalogExpr::GetBuilder() const {
    TWDBConfig* config = Config();
    return config != nullptr ? &config->Builder() : nullptr;
}

TWDBExprTokenPtr TWDBCatalogExpr::ParseEntry(TWDBExprParser& parser) {
    return parser.ParseExpression(ParseOptions());
}

TWDBExprTokenPtr TWDBCatalogExpr::Parse() {
    ResetCatalog();
    TWDBExprParser* parser = GetParser();
    if (parser == nullptr) {
        return nullptr;
    }
    parser->BeginParse(this);
    return ParseEntry(*parser);
}

void TWDBCatalogExpr::Validate() {
    ResetCatalog();
}

void TWDBCatalogExpr::Invalidate() {
    TWDBCompiledExpr::Invalidate();
    if (FOwnerObject != nullptr) {
        FOwnerObject->SetModified(true);
    }
}

std::u16string TWDBCatalogExpr::BuildText(const TWDBExprToken* token, bool planMode,
                                          bool showParamValues, bool withStatistics) const {
    TWDBExprBuilder* builder = GetBuilder();
    if (builder == nullptr) {
        return {};
    }
    builder->Clear();
    builder->SetIndentLevel(-1);
    builder->SetFormatted(false);
    builder->SetPlanMode(planMode);
    builder->SetShowParamValues(showParamValues);
    builder->SetWithStatistics(withStatistics);
    builder->BuildToken(token != nullptr ? token : Token());
    std::u16string text = builder->GetText();
    builder->Clear();
    return text;
}

// ---- Statements and routines -----------------------------------------------------------------

TWDBExprTokenPtr TWDBCatalogStatement::ParseEntry(TWDBExprParser& parser) {
    return parser.ParseStatement(ParseOptions());
}

std::u16string TWDBCatalogStatement::BuildText(const TWDBExprToken* token, bool planMode,
                                               bool showParamValues, bool withStatistics) const {
    TWDBExprBuilder* builder = GetBuilder();
    if (builder == nullptr) {
        return {};
    }
    builder->Clear();
    builder->SetIndentLevel(-1);
    builder->SetFormatted(false);
    builder->SetPlanMode(planMode);
    builder->SetShowParamValues(showParamValues);
    builder->SetWithStatistics(withStatistics);
    builder->BuildStatement(token != nullptr ? token : Token());
    std::u16string text = builder->GetText();
    builder->Clear();
    return text;
}

TWDBExprTokenPtr TWDBCatalogRoutine::ParseEntry(TWDBExprParser&) {
    return nullptr;
}

void TWDBCatalogRoutine::RenameRoutine(const std::u16string& newName) {
    const std::u16string& text = Text();
    size_t position = 1;
    std::u16string first;
    std::u16string second;
    GetNextSQLWord(text, position, first);
    GetNextSQLWord(text, position, second);
    const bool quoted = second.size() >= 2 && second.front() == u'"' && second.back() == u'"';
    const std::u16string rest =
        position - 1 < text.size() ? text.substr(position - 1) : std::u16string();
    std::u16string renamed = first + u" ";
    renamed += quoted ? u"\"" + newName + u"\"" : newName;
    renamed += u" " + rest;
    SetText(renamed);
}

}  // namespace wrendb
