#pragma once
// `TWDBCompiledExpr`: the unit in which every SQL text of the engine lives (catalog
// expressions, statements, routines, scripts and cursor filters).
//
// It holds the SQL text, compiles it on demand (Parse, then Validate, both virtual: the
// descendants bind their session's parser and validator), keeps the tree until the text
// changes, reports syntax and validation errors as error 700 with line and column (RaiseError),
// and carries the operations on the tree as a whole: renaming an identifier inside the stored
// text, the filter options (case-insensitive, partial compare) and the marking of outer column
// references. Everything that depends on where the expression lives is reached through the
// virtual hooks below, which do nothing here.
//
// States: uncompiled (text only) and compiled (text plus validated tree). SetText with a new
// text, Invalidate and Uncompile lead to uncompiled; Compile, RenameIdentifier and SetToken with
// a tree lead to compiled. A failed compile leaves the expression uncompiled with no tree.
// Not thread-safe: an expression belongs to one session at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "engines/wrendb/sql/wdb_expr.h"

namespace wrendb {

class TWDBCompiledExpr : public TWDBExpr {
public:
    TWDBCompiledExpr();
    ~TWDBCompiledExpr() override;

    // --- TWDBExpr ------------------------------------------------------------------------------
    // Raises EWDBException 700 "An error was found in the %s at line %s and column %s (%s)"
    // with GetExprType, the line and column (the overrides when set) and text.
    [[noreturn]] void RaiseError(const std::u16string& text, int32_t line, int32_t column) override;
    // Takes a ready tree (copied when owned): the SQL text becomes the Text of the token's
    // Parent (empty without one); compiled = token present. No validation.
    void SetToken(TWDBExprToken* token) override;
    int64_t GetMemorySize() const override;
    // Calls ReleaseToken for every node (children first), then frees the tree.
    void Clear() override;
    // TWDBExpr's assign; from a compiled expression also its text, and its compiled flag when
    // the tree was copied.
    void Assign(const TWDBExpr& source, bool withTree) override;
    // SameTree; failing that, when one of the two is not compiled, the texts without trailing
    // CR LF pairs compared ignoring case.
    bool IsEqual(const TWDBExpr& other) const override;
    // The SQL text as a string with a 4-byte character count.
    void SaveToStream(TWDBMemoryStream& stream) const override;
    // Reads that string; a text that differs becomes the text and uncompiles the expression.
    void LoadFromStream(TWDBMemoryStream& stream) override;

    // --- hooks of the descendants (no behaviour here) -------------------------------------------
    // The new parse tree of the text (null for nothing to parse); the caller owns it.
    virtual TWDBExprTokenPtr Parse() { return nullptr; }
    virtual void Validate() {}
    virtual std::u16string GetQueryDatabaseName(const TWDBExprToken* token) const;
    virtual std::u16string GetQuerySchemaName(const TWDBExprToken* token) const;
    virtual std::u16string GetQueryTableName(const TWDBExprToken* token) const;
    // Name resolution of the validator (TWDBExprValidater). Each resolves against the catalog
    // of the owner and reports a missing object through RaiseError at the node; nothing here.
    // USE in scripts: switch the database names resolve against, and switch it back.
    virtual void BeginTableReference(TWDBExprToken*) {}
    virtual void EndTableReference(TWDBExprToken*) {}
    // Replaces the wildcard select column at `position` of the query's select list by one
    // select column per visible column of tableReference (of every FROM table when null), each
    // holding a column reference bound (Reference = its FROM table reference) and typed, and
    // leaves `position` at the first column after the inserted ones. The replaced column is
    // freed.
    virtual void ExpandAllColumns(TWDBExprToken* /*query*/, TWDBExprToken* /*tableReference*/,
                                  int32_t& /*position*/, TWDBExprToken* /*column*/) {}
    // INSERT without a column list: adds to columnList one column reference per visible column
    // of the target table reference, bound to it and typed.
    virtual void ExpandTableColumns(TWDBExprToken* /*table*/, TWDBExprToken* /*columnList*/) {}
    // Take and give back the reference on the catalog holding the object a table reference or
    // stored routine call names. EndDatabaseReference of a node whose reference was never taken
    // (a validation that failed before it) does nothing.
    virtual void BeginDatabaseReference(TWDBExprToken*) {}
    virtual void EndDatabaseReference(TWDBExprToken*) {}
    // A new node carrying the type attributes of parameter `index` (0-based) of the stored
    // function or procedure, or null past the last parameter; the caller owns it.
    virtual TWDBExprTokenPtr GetFunctionParam(const std::u16string& /*routineName*/,
                                              int32_t /*index*/) {
        return nullptr;
    }
    virtual TWDBExprTokenPtr GetProcedureParam(const std::u16string& /*routineName*/,
                                               int32_t /*index*/) {
        return nullptr;
    }
    // Whether the table a FROM table reference stands for has the column the node names.
    virtual bool ColumnExists(TWDBExprToken* /*tableReference*/, TWDBExprToken* /*column*/) {
        return false;
    }
    // Binds the node to the catalog object of the expected kind (51 table reference, 13
    // column, 11 collation, 26 stored function call, 38 procedure call) and gives it its type
    // attributes (a collation node its Collation); raises 700 when the object does not exist.
    virtual void BindName(TWDBExprToken* /*node*/, uint8_t /*expectedKind*/) {}
    // Called for every node when the tree is cleared.
    virtual void ReleaseToken(TWDBExprToken*) {}
    // Whether a text index with the column's collation exists on the column's table.
    virtual bool HasTextIndex(TWDBExprToken*) { return false; }
    // Lets a trigger resolve NewRow and OldRow; here only sets the token's sub-kind to 0.
    virtual void ResolveRowAlias(TWDBExprToken* token);
    virtual void TableReferenced(TWDBExprToken*) {}
    virtual void ColumnReferenced(TWDBExprToken*) {}
    virtual void FunctionReferenced(TWDBExprToken*) {}
    virtual void ObjectReferenced(TWDBExprToken*) {}
    virtual int64_t GetRowSize() const { return 0; }
    virtual int64_t GetRowCount() const { return 0; }
    virtual std::u16string GetTableName() const { return {}; }
    // Fills a condition's plan annotations; here only clears them.
    virtual void AnalyzeCondition(TWDBExprToken* token);
    // Uncompiles (catalog kinds also mark their owner modified).
    virtual void Invalidate() { SetCompiled(false); }
    virtual void AfterCompile() {}
    virtual void AfterUncompile() {}
    // Asked by the parser before it accepts a table qualifier the parse flags do not allow.
    virtual bool AllowsTableQualifier() const { return false; }
    // SQL text of token (the root when null) through the session's text builder; empty here.
    virtual std::u16string BuildText(const TWDBExprToken* token, bool planMode,
                                     bool showParamValues, bool withStatistics) const;
    virtual void ReleaseReferences() {}

    // --- state -----------------------------------------------------------------------------------
    // A new text (exact comparison) replaces the text and invalidates; the same text keeps the
    // compiled tree.
    void SetText(const std::u16string& text);
    int32_t TextLength() const { return FTextLength; }
    bool Compiled() const { return FCompiled; }
    // The compile cycle: nested requests are ignored; Compiled true parses and validates
    // (a failure clears the tree and passes the exception on, leaving the flag false).
    void SetCompiled(bool compiled);
    void Compile() { SetCompiled(true); }
    void Uncompile() { SetCompiled(false); }
    bool UseCosts() const { return FUseCosts; }
    void SetUseCosts(bool flag) { FUseCosts = flag; }
    char16_t StatementTerminator() const { return FStatementTerminator; }
    void SetStatementTerminator(char16_t ch) { FStatementTerminator = ch; }
    int32_t ErrorLine() const { return FErrorLine; }
    int32_t ErrorColumn() const { return FErrorColumn; }
    // Overrides of the position reported by every error (0 = the position found).
    void SetErrorPosition(int32_t line, int32_t column) {
        FErrorLine = line;
        FErrorColumn = column;
    }

    // Compiles, then renames every node of that kind named oldName (ignoring case) to newName
    // and replaces its whole source text (quotes and qualifiers included) in the SQL text by
    // the new name, double-quoted when the old text was or when the new name needs it.
    void RenameIdentifier(uint8_t kind, const std::u16string& oldName,
                          const std::u16string& newName);
    // Filters only, when compiled: comparisons of a column with a text constant made
    // case-insensitive and, unless noPartialCompare, a trailing "*" turned into a partial
    // compare (or IS NOT NULL when nothing is left); NOT pushed down.
    void ApplyFilterOptions(bool caseInsensitive, bool noPartialCompare);
    // When compiled: column references bound to another table than tableReference become outer
    // references (kind 31); outer references bound to it (or to none) plain ones again. A null
    // tableReference makes every outer reference a plain one.
    void MarkOuterReferences(const TWDBExprToken* tableReference);
    // BuildText of the root in plan mode with parameter values, statistics = UseCosts.
    std::u16string BuildPlanText() const;
    // Filters, when compiled: annotates every condition with its scan kind (and, with
    // UseCosts, rows and cost) through AnalyzeCondition, brings the best condition of each AND
    // chain first and replaces an index scan that costs more than checking the rows the other
    // side of its AND selected by a row scan (wdb_compiled_expr_optimize.cpp).
    void Optimize();

    // CollectRowDeclarations of the tree, worked out once per TreeStamp (a trigger asks at
    // every firing which row declarations its body reads).
    const std::vector<TWDBExprToken*>& RowDeclarations();

private:
    void Analyze(TWDBExprToken* token);
    void SetRowScan(TWDBExprToken* token);
    void MergeScanText(TWDBExprToken* andOr) const;
    TWDBExprToken* BetterCondition(TWDBExprToken* a, TWDBExprToken* b) const;
    TWDBExprToken* FindBestCondition(TWDBExprToken* token) const;
    bool Reorder(TWDBExprToken* token);
    void EliminateIndexScans(TWDBExprToken* token);

    int32_t FTextLength = 0;
    bool FCompiled = false;
    bool FCompiling = false;
    bool FUseCosts = false;
    char16_t FStatementTerminator = u';';
    int32_t FErrorLine = 0;
    int32_t FErrorColumn = 0;
    std::vector<TWDBExprToken*> FRowDeclarations;
    uint64_t FRowDeclarationsStamp = 0;  // the TreeStamp FRowDeclarations were collected under
};

}  // namespace wrendb
