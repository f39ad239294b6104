#include "engines/wrendb/sql/wdb_expr.h"

#include <atomic>

namespace wrendb {

namespace {

// The last tree stamp given out, shared by every expression of the process so that a stamp
// names one tree only (an expression freed and another made at its address never meet an old
// stamp).
std::atomic<uint64_t> GTreeStamps{0};

}  // namespace

void TWDBExpr::TreeChanged() noexcept {
    FTreeStamp = GTreeStamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

TWDBExpr::~TWDBExpr() {
    // Clear is virtual, but a descendant's part is already gone here: free the tree directly
    // when it was taken as owned.
    if (FTokenOwned) {
        FreeTree(FToken);
    }
    FToken = nullptr;
}

void TWDBExpr::RaiseError(const std::u16string&, int32_t, int32_t) {}

void TWDBExpr::SetToken(TWDBExprToken* token) {
    // Copy before clearing: the token may lie inside the tree being cleared.
    const bool owned = OwnsToken();
    TWDBExprTokenPtr copy = owned ? CopyTree(token) : nullptr;
    Clear();
    FTokenOwned = owned;
    FToken = owned ? copy.release() : token;
    TreeChanged();
}

int64_t TWDBExpr::GetMemorySize() const {
    int64_t size = sizeof(TWDBExpr);
    if (OwnsToken() && FToken != nullptr) {
        size += FToken->GetMemorySize();
    }
    return size;
}

void TWDBExpr::Clear() {
    if (FTokenOwned) {
        FreeTree(FToken);
    }
    FToken = nullptr;
    FTokenOwned = false;
    TreeChanged();
}

void TWDBExpr::Assign(const TWDBExpr& source, bool withTree) {
    if (withTree) {
        SetToken(source.Token());
    }
}

bool TWDBExpr::IsEqual(const TWDBExpr& other) const {
    return SameTree(FToken, other.FToken);
}

void TWDBExpr::SaveToStream(TWDBMemoryStream&) const {}

void TWDBExpr::LoadFromStream(TWDBMemoryStream&) {}

}  // namespace wrendb
