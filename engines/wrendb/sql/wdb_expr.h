#pragma once
// `TWDBExpr`: the small base of every object that owns an SQL text together with its parse tree
// (`TWDBCompiledExpr` and the catalog expression classes derive from it).
//
// The tree (`Token`) is owned when OwnsToken answers true (the default): SetToken then keeps a
// copy and Clear frees it; otherwise the expression only points at a tree someone else owns.
// Destroying the expression clears it. Not thread-safe: an expression belongs to one session at
// a time (the tree stamps come from one process-wide counter and may be taken on any thread).

#include <cstdint>
#include <string>

#include "engines/wrendb/sql/wdb_expr_token.h"

namespace wrendb {

class TWDBMemoryStream;

class TWDBExpr {
public:
    TWDBExpr() { TreeChanged(); }
    virtual ~TWDBExpr();

    TWDBExpr(const TWDBExpr&) = delete;
    TWDBExpr& operator=(const TWDBExpr&) = delete;

    // Text naming this kind of text in messages: "expression" here ("statement",
    // "filter expression", ... in descendants).
    virtual std::u16string GetExprType() const { return u"expression"; }
    virtual bool OwnsToken() const { return true; }
    // Reports an error found in the text; does nothing here (`TWDBCompiledExpr` raises 700).
    virtual void RaiseError(const std::u16string& text, int32_t line, int32_t column);
    // Clear, then keep a copy of the tree (CopyTree) when OwnsToken, else the token itself.
    virtual void SetToken(TWDBExprToken* token);
    // Instance size plus the tree's size when owned and present.
    virtual int64_t GetMemorySize() const;
    // Frees the tree when OwnsToken, else only forgets it.
    virtual void Clear();
    // With withTree, SetToken(source's tree).
    virtual void Assign(const TWDBExpr& source, bool withTree);
    // SameTree of the two trees.
    virtual bool IsEqual(const TWDBExpr& other) const;
    // Persist what the descendant keeps; nothing here.
    virtual void SaveToStream(TWDBMemoryStream& stream) const;
    virtual void LoadFromStream(TWDBMemoryStream& stream);

    TWDBExprToken* Token() const { return FToken; }
    const std::u16string& Text() const { return FText; }
    // Changes whenever the tree is replaced or cleared, or changed through this expression's own
    // operations (compile, rename, filter options, outer references, optimisation); never 0 and
    // never the same for two trees in the process. What is worked out from the tree holds
    // while the stamp it was taken under is current.
    uint64_t TreeStamp() const noexcept { return FTreeStamp; }

protected:
    // Takes the tree as it is (no copy); used by descendants that build the tree themselves.
    void AdoptToken(TWDBExprToken* token) {
        FToken = token;
        FTokenOwned = OwnsToken();
        TreeChanged();
    }
    // A new TreeStamp: called by every operation that changes the tree in place.
    void TreeChanged() noexcept;
    std::u16string FText;

private:
    TWDBExprToken* FToken = nullptr;
    bool FTokenOwned = false;  // whether FToken is freed by Clear and the destructor
    uint64_t FTreeStamp = 0;
};

}  // namespace wrendb
