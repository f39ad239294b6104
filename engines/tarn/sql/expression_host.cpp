/*
 * Defaults for the expression host's roles. They answer with a null pointer, empty text, a zero
 * count or an empty optional, and the two void hooks and the filter do nothing, so a derived class
 * overrides just what it supports.
 */
#include "engines/tarn/sql/expression_host.h"

namespace tarn {

TExpressionHost::~TExpressionHost() = default;

void TExpressionHost::AddParameter(TExpToken&) {}

TExpressionHost* TExpressionHost::NewInSubQuery() {
    return nullptr;
}

// Leaves the parser's current token untouched. ParseInOperand reaches this through a host returned
// by NewInSubQuery.
void TExpressionHost::ParseSubQuery(TExpressionParser&) {}

std::string TExpressionHost::SubQueryText() const {
    return {};
}

void TExpressionHost::ApplySubQueryFilter(TExpToken&, const void*, void*, TColumnValueCallback,
                                          uint32_t) {}

int64_t TExpressionHost::SubQueryRecordCount() {
    return 0;
}

std::optional<bool> TExpressionHost::TextSearch(int16_t, std::string_view, std::string_view,
                                                std::string_view) {
    return std::nullopt;
}

std::optional<uint32_t> TExpressionHost::TextOccurs(int16_t, std::string_view, std::string_view,
                                                    std::string_view) {
    return std::nullopt;
}

std::optional<int32_t> TExpressionHost::GetLastAutoIncValue() {
    return std::nullopt;
}

TExpressionHost* TExpressionHost::OpenAutoIncTable(const std::string&) {
    return nullptr;
}

TSourceTable* TExpressionHost::AsSourceTable() {
    return nullptr;
}

}  // namespace tarn
