// The provider interface of TDataSet: the answers of a data set that supports none of it.
// Derived data sets over an engine override what their engine can do.

#include "platform/data/data_set.h"
#include "platform/data/db_error.h"
#include "platform/data/index_def.h"
#include "platform/data/param.h"
#include "platform/text/unicode.h"

namespace platform {

std::u16string TDataSet::PSGetTableName() {
    return {};
}

void TDataSet::PSSetCommandText(std::u16string_view) {}

void TDataSet::PSExecute() {
    DatabaseError(dbtext::SProviderExecuteNotSupported, this);
}

std::unique_ptr<TIndexDef> TDataSet::PSGetDefaultOrder() {
    return nullptr;
}

TParams* TDataSet::PSGetParams() {
    return nullptr;
}

void TDataSet::PSSetParams(const TParams&) {}

EUpdateError TDataSet::PSGetUpdateException(const std::exception& error,
                                            const EUpdateError* previous) {
    const auto* own = dynamic_cast<const Exception*>(&error);
    EUpdateError result(own != nullptr ? own->Message() : text::U16(error.what()),
                        previous != nullptr ? previous->Context() : std::u16string(), 0,
                        previous != nullptr ? previous->ErrorCode() : 0);
    result.SetOriginalException(std::current_exception());
    return result;
}

void TDataSet::PSReset() {
    if (Active()) {
        First();
    }
}

bool TDataSet::PSUpdateRecord(TUpdateKind, TDataSet&) {
    return false;
}

int TDataSet::PSExecuteStatement(std::u16string_view, TParams*, std::unique_ptr<TDataSet>*) {
    DatabaseError(dbtext::SProviderSQLNotSupported, this);
}

}  // namespace platform
