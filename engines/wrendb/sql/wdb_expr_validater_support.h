#pragma once
// Small helpers shared by the validator's source files (not part of its interface): the guard
// that restores a mode on every exit, and slot access on query and table reference nodes.

#include <cstdint>

#include "engines/wrendb/sql/wdb_expr_token.h"

namespace wrendb {

// Sets a field for a scope and restores its former value on every exit, an error included.
template <class T>
class TRestore {
public:
    TRestore(T& field, T value) : FField(field), FSaved(field) { FField = value; }
    ~TRestore() { FField = FSaved; }
    TRestore(const TRestore&) = delete;
    TRestore& operator=(const TRestore&) = delete;

private:
    T& FField;
    T FSaved;
};

// The item at index, or null when the node is null or has fewer items.
inline TWDBExprToken* SlotOf(const TWDBExprToken* node, int32_t index) {
    return node != nullptr && index < node->ItemCount() ? node->Item(index) : nullptr;
}

// Query slots.
namespace qs {
constexpr int32_t Parameters = 0, SetTag = 1, SelectList = 2, Values = 3, Source = 4, Into = 5,
                  From = 6, Where = 7, GroupBy = 8, Having = 9, SetPartner = 10, OrderBy = 11,
                  Options = 12;
}  // namespace qs

// The query whose slot 0 holds the dynamic parameter declarations made inside query: the
// statement's query, climbing from a nested, correlated or derived table's query or a set
// operand to the query that holds it, so that one list declares the whole statement's
// parameters.
TWDBExprToken* ParameterOwner(TWDBExprToken* query);

// Select columns that are not hidden.
inline int32_t VisibleColumnCount(const TWDBExprToken* query) {
    const TWDBExprToken* list = SlotOf(query, qs::SelectList);
    int32_t count = 0;
    for (int32_t i = 0; list != nullptr && i < list->ItemCount(); ++i) {
        if (list->Item(i) != nullptr && !list->Item(i)->Hidden()) {
            ++count;
        }
    }
    return count;
}

// The visible select column at position n (0-based), or null.
inline TWDBExprToken* VisibleColumn(const TWDBExprToken* query, int32_t n) {
    const TWDBExprToken* list = SlotOf(query, qs::SelectList);
    for (int32_t i = 0; list != nullptr && i < list->ItemCount(); ++i) {
        TWDBExprToken* column = list->Item(i);
        if (column != nullptr && !column->Hidden() && n-- == 0) {
            return column;
        }
    }
    return nullptr;
}

}  // namespace wrendb
