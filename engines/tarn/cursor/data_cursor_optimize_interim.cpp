// The least correct answers of the index optimisation of filters: no condition is answered from
// an index, so every filter is evaluated record by record.

#include "engines/tarn/cursor/data_cursor.h"
#include "engines/tarn/sql/exp_token.h"

namespace tarn {

namespace {

void ClearLevels(TExpToken* node) {
    if (node == nullptr) {
        return;
    }
    node->OptimizeLevel = 0;
    ClearLevels(node->Left);
    ClearLevels(node->Right);
    for (TExpToken* a : node->Arguments) {
        ClearLevels(a);
    }
}

}  // namespace

uint8_t TDataCursor::OptimizeExpression(TExpToken* node, bool /*estimate*/) {
    ClearLevels(node);
    return 0;
}

bool TDataCursor::ReorderAndChain(TExpToken* /*node*/, bool /*estimate*/) {
    return false;
}

bool TDataCursor::SelectIndexForField(int32_t /*fieldNumber*/, bool /*caseInsensitive*/,
                                      bool /*anyCase*/) {
    return false;
}

void TDataCursor::BuildKeyRange(uint8_t /*op*/, uint8_t /*fieldType*/, uint16_t /*keyLength*/,
                                int32_t /*partialLength*/, const uint8_t* /*key*/,
                                const uint8_t* /*otherKey*/, bool /*valueIsNull*/,
                                bool /*keepNulls*/, uint8_t* /*low*/, uint8_t* /*high*/) const {
    RaiseError(TARN_SQLEXEC, {.Database = FDatabaseName,
                              .Table = FTableName,
                              .Message = "Internal error: no index ranges for filters"});
}

int64_t TDataCursor::CountKeysBetween(const uint8_t* /*low*/, const uint8_t* /*high*/) {
    RaiseError(TARN_SQLEXEC, {.Database = FDatabaseName,
                              .Table = FTableName,
                              .Message = "Internal error: no index ranges for filters"});
}

}  // namespace tarn
